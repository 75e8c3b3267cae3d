// SPDX-License-Identifier: GPL-3.0-or-later
// The media reader's time limits do not depend on how busy the machine is: an ffmpeg that is
// slow to answer because it is working is waited for, one that hangs is not. And a video whose
// first frames cannot be decoded keeps its later frames at their times.
#include "MediaReaderTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using gwk::ProcessLauncher;
using gwk::ProcessOptions;
using gwk::Subprocess;
using gwk::VideoMediaReader;
using gwk::test::MediaFixtures;

/** Starts the given stand-in in place of every ffmpeg and ffprobe, with the same arguments. */
class StandInLauncher final : public ProcessLauncher
{
public:
    explicit StandInLauncher (juce::File script) : standIn (std::move (script)) {}

    std::unique_ptr<Subprocess> launch (const juce::StringArray& arguments, const ProcessOptions& options,
                                        juce::String& errorText) override
    {
        auto redirected = arguments;
        redirected.insert (1, arguments[0]);
        redirected.set (0, standIn.getFullPathName());
        return ProcessLauncher::getSystem().launch (redirected, options, errorText);
    }

private:
    juce::File standIn;
};

juce::File writeStandIn (const juce::String& name, const juce::String& body)
{
    auto script = MediaFixtures::get().folder.getChildFile (name);
    script.replaceWithText ("#!/bin/bash\n" + body, false, false, "\n");
    script.setExecutePermission (true);
    return script;
}

TEST (MediaReaderFiles, AFrameAndAProbeThatTakeLongBecauseTheDecoderIsWorkingAreWaitedFor)
{
    const auto& fx = MediaFixtures::get();

    // Three seconds of computation before the real program starts, with no output: more than any
    // of the reader's limits, as on a machine busy many times over. The stand-in keeps using the
    // processor, so the reader waits for it.
    StandInLauncher slow (writeStandIn ("slow-start",
        "end=$(( ${EPOCHREALTIME/./} + 3000000 )); while (( ${EPOCHREALTIME/./} < end )); do :; done\n"
        "program=\"$1\"; shift; exec \"$program\" \"$@\"\n"));

    const auto frame = VideoMediaReader::decodeFrameAtTime (fx.video, 0.5, 64, 48, slow);
    ASSERT_TRUE (frame.isValid());
    EXPECT_TRUE (gwk::test::nearColour (gwk::test::centreColour (frame), juce::Colours::red));

    const auto probe = VideoMediaReader::probeVideoFile (fx.video, slow);
    EXPECT_TRUE (probe.valid);
    EXPECT_EQ (probe.width, 160);

    // One that waits without working is still given up on.
    StandInLauncher hung (writeStandIn ("hung", "exec sleep 600\n"));
    EXPECT_FALSE (VideoMediaReader::decodeFrameAtTime (fx.video, 0.5, 64, 48, hung).isValid());
    EXPECT_FALSE (VideoMediaReader::probeVideoFile (fx.video, hung).valid);
}

// An export's decoder that computes without output for longer than the stall limit (a long group
// of pictures on a busy machine) is waited for; one that neither delivers nor works is ended after
// the limit, naming the file, the time and the limit.
TEST (MediaReaderFiles, AnExportsDecoderThatWorksWithoutOutputIsNotCutOffAndAHungOneIs)
{
    const auto& fx = MediaFixtures::get();
    StandInLauncher slow (writeStandIn ("slow-export-start",
        "end=$(( ${EPOCHREALTIME/./} + 2000000 )); while (( ${EPOCHREALTIME/./} < end )); do :; done\n"
        "program=\"$1\"; shift; exec \"$program\" \"$@\"\n"));
    {
        VideoMediaReader reader (slow, [] (std::function<void()>) { return std::thread(); });
        reader.setExportStallLimit (500);
        reader.beginExportDecoding (30.0);
        // Asked for bit by bit, as the studio's export asks once per tick.
        while (! reader.prepareExportFrame (fx.video, 0.5, 64, 48, 100)) {}
        const auto frame = reader.getCachedFrame (fx.video, 0.5, 64, 48, true);
        EXPECT_EQ (reader.takeExportDecodeError(), "");
        ASSERT_TRUE (frame.isValid());
        EXPECT_TRUE (gwk::test::nearColour (gwk::test::centreColour (frame), juce::Colours::red));
        reader.endExportDecoding();
    }

    StandInLauncher hung (writeStandIn ("hung-export", "exec sleep 600\n"));
    VideoMediaReader reader (hung, [] (std::function<void()>) { return std::thread(); });
    reader.setExportStallLimit (500);
    reader.beginExportDecoding (30.0);
    EXPECT_FALSE (reader.getCachedFrame (fx.video, 0.5, 64, 48, true).isValid());
    EXPECT_EQ (reader.takeExportDecodeError(), "Could not decode the video " + fx.video.getFullPathName()
                                                  + " at 0.500 s: the decoder (ffmpeg) delivered nothing for 500 ms and was ended");
    reader.endExportDecoding();
}

/** Red, lime, blue and white for one second each at 30 fps, a group of pictures a second, with the
    data of the whole first group overwritten: its frames cannot be decoded. */
juce::File makeVideoWithADamagedFirstGroup()
{
    const auto folder = MediaFixtures::get().folder;
    const auto file = folder.getChildFile ("damaged-first-gop.mkv");
    if (file.existsAsFile())
        return file;
    const auto whole = folder.getChildFile ("whole-gops.mkv");
    EXPECT_TRUE (gwk::test::runTool ({ "ffmpeg", "-y", "-hide_banner", "-loglevel", "error",
                                       "-f", "lavfi", "-i", "color=c=red:s=160x120:r=30:d=1",
                                       "-f", "lavfi", "-i", "color=c=lime:s=160x120:r=30:d=1",
                                       "-f", "lavfi", "-i", "color=c=blue:s=160x120:r=30:d=1",
                                       "-f", "lavfi", "-i", "color=c=white:s=160x120:r=30:d=1",
                                       "-filter_complex", "[0:v][1:v][2:v][3:v]concat=n=4:v=1:a=0[v]", "-map", "[v]",
                                       "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                       "-g", "30", "-keyint_min", "30", "-sc_threshold", "0", whole.getFullPathName() }));
    juce::String packets;
    EXPECT_TRUE (gwk::test::runTool ({ "ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "packet=pos,size", "-of", "compact=p=0", whole.getFullPathName() }, &packets));
    juce::MemoryBlock bytes;
    EXPECT_TRUE (whole.loadFileAsData (bytes));
    juce::StringArray lines;
    lines.addLines (packets.trim());
    EXPECT_GE (lines.size(), 120);
    juce::Random noise (7);
    auto* data = static_cast<juce::uint8*> (bytes.getData());
    for (int i = 0; i < 30 && i < lines.size(); ++i)
    {
        juce::StringPairArray fields; // "size=683|pos=577"
        for (const auto& field : juce::StringArray::fromTokens (lines[i], "|", {}))
            fields.set (field.upToFirstOccurrenceOf ("=", false, false), field.fromFirstOccurrenceOf ("=", false, false));
        const auto pos = (size_t) fields["pos"].getLargeIntValue(), size = (size_t) fields["size"].getLargeIntValue();
        for (size_t b = pos + 4; b < pos + size && b < bytes.getSize(); ++b)
            data[b] = (juce::uint8) noise.nextInt (256);
    }
    EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    return file;
}

TEST (MediaReaderFiles, AVideoWhoseFirstFramesCannotBeDecodedKeepsItsLaterFramesAtTheirTimes)
{
    const auto video = makeVideoWithADamagedFirstGroup();
    const struct { double seconds; juce::Colour colour; } cases[] = {
        { 1.5, juce::Colours::lime }, { 2.5, juce::Colours::blue }, { 3.5, juce::Colours::white },
        { 0.5, juce::Colours::lime }, // the damaged second shows the first frame that can be decoded
    };

    // The export's decoder, one frame per export frame.
    {
        VideoMediaReader reader (ProcessLauncher::getSystem(), [] (std::function<void()>) { return std::thread(); });
        reader.beginExportDecoding (30.0);
        for (int frame = 0; frame < 120; ++frame)
        {
            const auto image = reader.getCachedFrame (video, frame / 30.0, 160, 120, true);
            for (const auto& c : cases)
                if (std::abs (c.seconds * 30.0 - frame) < 0.01)
                    EXPECT_TRUE (gwk::test::nearColour (gwk::test::centreColour (image), c.colour))
                        << "export frame at " << c.seconds << " s: " << gwk::test::centreColour (image).toDisplayString (false);
        }
        reader.endExportDecoding();
    }

    // The stage's bursts into the cache.
    {
        VideoMediaReader reader (ProcessLauncher::getSystem(), [] (std::function<void()>) { return std::thread(); });
        reader.decodeBurstIntoCache (video, 0, 60);
        for (const auto& c : cases)
        {
            const auto index = VideoMediaReader::frameIndexForTime (c.seconds);
            ASSERT_TRUE (reader.isFrameCached (video.getFullPathName(), index)) << c.seconds;
            const auto image = reader.getCachedFrame (video, c.seconds, 160, 120, false);
            EXPECT_TRUE (gwk::test::nearColour (gwk::test::centreColour (image), c.colour))
                << "stage frame at " << c.seconds << " s: " << gwk::test::centreColour (image).toDisplayString (false);
        }
    }
}
} // namespace
