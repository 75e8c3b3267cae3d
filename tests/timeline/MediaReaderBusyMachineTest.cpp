// SPDX-License-Identifier: GPL-3.0-or-later
// The media reader's time limits do not depend on how busy the machine is: an ffmpeg that is
// slow to answer because it is working is waited for, one that hangs is not.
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
} // namespace
