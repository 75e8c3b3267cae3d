// SPDX-License-Identifier: GPL-3.0-or-later
// The media reader's file-level operations: extension tests, command lines, probing, frames,
// still images, thumbnails, soundtracks, and children that fail, stall or say too little.
#include "MediaReaderTestSupport.h"

#include "shared/FakeProcessLauncher.h"
#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
using gwk::VideoMediaReader;
using gwk::VideoMetadata;
using gwk::test::FakeProcessLauncher;
using gwk::test::FakeProcessScript;
using gwk::test::MediaFixtures;
using gwk::test::msSince;
using Clock = std::chrono::steady_clock;

// Builds the script of a child that writes all its bytes in one piece, atMs milliseconds in. The
// other script fields keep their defaults, so callers set an exit code or a stall on the returned
// copy.
FakeProcessScript outputBytes (const juce::MemoryBlock& bytes, int atMs = 0)
{
    FakeProcessScript s;
    s.output.push_back ({ atMs, bytes });
    return s;
}

// Returns width x height pixels of one colour as raw bytes, the layout a child asked for rawvideo
// would write. A 4 x 2 frame is 32 bytes.
juce::MemoryBlock solidFrame (int width, int height, juce::Colour c)
{
    // The cast comes first so that the whole product is computed in size_t, not in int.
    juce::MemoryBlock block ((size_t) width * height * 4);
    auto* p = static_cast<juce::uint8*> (block.getData());
    for (size_t i = 0; i < block.getSize(); i += 4)
    {
        // Blue comes first, to match the "-pix_fmt bgra" on the reader's command lines. Any other
        // order would swap channels in the decoded image.
        p[i] = c.getBlue(); p[i + 1] = c.getGreen(); p[i + 2] = c.getRed(); p[i + 3] = c.getAlpha();
    }
    return block;
}

//==============================================================================
TEST (MediaReaderFiles, ExtensionTestsIgnoreCaseAndNeedNoFile)
{
    struct Case { const char* name; bool image, video; };
    // The last three rows set the limits: "mp4" is a bare name without an extension, and only the
    // last extension counts, so "archive.mp4.zip" is a zip. The mixed-case rows need a comparison
    // that ignores case.
    const Case cases[] = {
        { "clip.MP4", false, true },     { "photo.JPEG", true, false },   { "a.png", true, false },
        { "a.jpg", true, false },        { "a.webp", true, false },       { "a.Bmp", true, false },
        { "a.gif", true, false },        { "a.mov", false, true },        { "a.webm", false, true },
        { "a.avi", false, true },        { "a.mkv", false, true },        { "a.m4v", false, true },
        { "notes.txt", false, false },   { "noextension", false, false }, { "mp4", false, false },
        { "archive.mp4.zip", false, false },
    };
    // This folder is never created, so a test that looked at the disk instead of the name would
    // fail on the supported rows.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no_such_folder_xyz");
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (c.name);
        EXPECT_EQ (VideoMediaReader::isSupportedImageFile (file), c.image) << c.name;
        EXPECT_EQ (VideoMediaReader::isSupportedVideoFile (file), c.video) << c.name;
        // The media test has to be exactly the union of the other two, so an extension added to
        // one list but not to the combined check shows up here.
        EXPECT_EQ (VideoMediaReader::isSupportedMediaFile (file), c.image || c.video) << c.name;
    }
}

TEST (MediaReaderFiles, CacheKeysAndTheFifteenFrameGrid)
{
    // The key is the full path, an @ sign and the frame index on the 15 fps grid, so two frames of
    // one file never share a key.
    EXPECT_EQ (VideoMediaReader::makeCacheKey ("/m/clip.mp4", 15), "/m/clip.mp4@15");

    struct Case { double seconds; int index; };
    // The index is seconds x 15, rounded to nearest: 1.0333 gives 15.4995 and so 15, while 1.0334
    // gives 15.501 and so 16. Negative times and NaN both land on frame 0.
    const Case cases[] = {
        { 1.0, 15 }, { 1.0333, 15 }, { 1.0334, 16 }, { 0.0, 0 }, { -3.0, 0 },
        { 1.0 / 30.0 + 1e-9, 1 }, { 1.5, 23 } /* 22.5 rounds away from zero */, { 2.0 + 1.0 / 15.0, 31 },
        { std::numeric_limits<double>::quiet_NaN(), 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (VideoMediaReader::frameIndexForTime (c.seconds), c.index) << c.seconds;

    // Absurd times stay on the grid without overflowing the look-ahead arithmetic.
    EXPECT_GT (VideoMediaReader::frameIndexForTime (1e300), 0);
    // The margin of 1000 below the largest int leaves room for code that adds a number of frames
    // to the index.
    EXPECT_LT (VideoMediaReader::frameIndexForTime (1e300), std::numeric_limits<int>::max() - 1000);
}

TEST (MediaReaderFiles, CommandLinesAreExact)
{
    const auto& fx = MediaFixtures::get();
    const auto path = fx.video.getFullPathName();
    // Without a script the fake children deliver no picture. That is enough here, since the test
    // reads only the recorded launches and ignores the returned images.
    FakeProcessLauncher launcher;

    // The three calls cover the clamping: a negative time becomes 0.000 and a zero size becomes
    // 640x360, 1920 x 1080 is cut to 1280x720, and 12.34567 is rounded to 12.346 with its size
    // left alone.
    VideoMediaReader::decodeFrameAtTime (fx.video, -2.0, 0, 0, launcher);
    VideoMediaReader::decodeFrameAtTime (fx.video, 1.5, 1920, 1080, launcher);
    VideoMediaReader::decodeFrameAtTime (fx.video, 12.34567, 320, 200, launcher);
    ASSERT_EQ (launcher.launches.size(), 3u);

    // Builds the whole expected command so that order is compared too. In ffmpeg an option applies
    // to the next file named, so "-ss" has to stand before "-i" to seek in the input, and "-s"
    // after it to size the output.
    auto frameArgs = [&] (const char* ss, const char* size)
    {
        return juce::StringArray { "ffmpeg", "-hide_banner", "-loglevel", "error", "-ss", ss, "-i", path,
                                   "-frames:v", "1", "-s", size, "-f", "rawvideo", "-pix_fmt", "bgra", "-" };
    };
    EXPECT_EQ (launcher.launches[0].arguments, frameArgs ("0.000", "640x360"));
    EXPECT_EQ (launcher.launches[1].arguments, frameArgs ("1.500", "1280x720"));
    EXPECT_EQ (launcher.launches[2].arguments, frameArgs ("12.346", "320x200"));
    // Standard error stays out of the pixel stream.
    EXPECT_EQ (launcher.launches[0].options.standardOutput, gwk::ProcessOptions::Stream::capture);
    // The pixels are raw bytes without any framing, so a single warning mixed into them would
    // shift every pixel after it.
    EXPECT_EQ (launcher.launches[0].options.standardError, gwk::ProcessOptions::Stream::discard);

    // The launch list grows with each call; clearing it lets index 0 mean the first launch of the
    // next operation.
    launcher.launches.clear();
    VideoMediaReader::probeVideoFile (fx.garbage, launcher);
    // At least one launch, not exactly one: a probe may start further children, and only the
    // ffprobe command is fixed here.
    ASSERT_GE (launcher.launches.size(), 1u);
    EXPECT_EQ (launcher.launches[0].arguments,
               (juce::StringArray { "ffprobe", "-v", "quiet", "-print_format", "json", "-show_format",
                                    "-show_streams", fx.garbage.getFullPathName() }));
    EXPECT_EQ (launcher.launches[0].options.standardError, gwk::ProcessOptions::Stream::mergeIntoOutput);

    launcher.launches.clear();
    // The command must carry this path as its last argument, since ffmpeg takes the bare name at
    // the end as its output file.
    const auto wav = fx.folder.getChildFile ("args/out.wav");
    VideoMediaReader::extractAudioTrackToWav (fx.video, wav, launcher);
    ASSERT_EQ (launcher.launches.size(), 1u);
    EXPECT_EQ (launcher.launches[0].arguments,
               (juce::StringArray { "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-vn",
                                    "-acodec", "pcm_s16le", "-ar", "48000", "-ac", "2", wav.getFullPathName() }));

    // Bursts: start index / 15 and count / 15 with three decimals, 15 fps at 640 x 360.
    gwk::test::RecordingLauncher recording;
    // A frame script makes the recording launcher hand out a synthetic stream. Without one it
    // would start a real ffmpeg.
    recording.frameScript = [] (const juce::StringArray&) { return gwk::test::FrameStreamScript {}; };
    {
        // The second argument starts the reader's threads. This one drops the job and returns an
        // empty std::thread, so no background decode adds a launch, and the one record below comes
        // from the direct call.
        VideoMediaReader reader (recording, [] (std::function<void()>) { return std::thread(); });
        // Frame 23 starts at 23 / 15 = 1.5333 s, written as 1.533, and 45 frames last 45 / 15 =
        // 3.000 s.
        reader.decodeBurstIntoCache (fx.video, 23, 45);
    }
    const auto records = recording.getRecords();
    ASSERT_EQ (records.size(), 1u);
    EXPECT_EQ (records[0].arguments,
               (juce::StringArray { "ffmpeg", "-hide_banner", "-loglevel", "error", "-ss", "1.533", "-i", path,
                                    "-t", "3.000", "-vf", "fps=15:start_time=0", "-s", "640x360", "-f", "rawvideo",
                                    "-pix_fmt", "bgra", "-" }));
    EXPECT_EQ (records[0].options.standardError, gwk::ProcessOptions::Stream::discard);
}

TEST (MediaReaderFiles, SingleFrameFromChildOutput)
{
    const auto& fx = MediaFixtures::get();
    FakeProcessLauncher launcher;

    // Exactly width x height x 4 bytes, BGRA, top row first, arriving in pieces.
    auto top = juce::Colour (0xff204080), bottom = juce::Colour (0xff80ff10);
    // The frame starts as two rows of the top colour, 32 bytes in all. One row is 4 x 4 = 16
    // bytes, so copying 16 bytes to offset 16 replaces exactly the second row.
    auto frame = solidFrame (4, 2, top);
    auto lower = solidFrame (4, 1, bottom);
    frame.copyFrom (lower.getData(), 16, 16);
    launcher.script = [&] (const juce::StringArray&)
    {
        FakeProcessScript s;
        // The first piece stops after 5 bytes, one byte into the second pixel, and the other 27
        // follow 20 ms later. The reader has to gather bytes until it has 32 and may not assume
        // that a read ends on a pixel or row boundary.
        s.output.push_back ({ 0, juce::MemoryBlock (frame.getData(), 5) });
        s.output.push_back ({ 20, juce::MemoryBlock (static_cast<const char*> (frame.getData()) + 5, 27) });
        s.exitAfterMs = 30;
        return s;
    };
    const auto image = VideoMediaReader::decodeFrameAtTime (fx.video, 0.0, 4, 2, launcher);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (image.getWidth(), 4);
    EXPECT_EQ (image.getHeight(), 2);
    // The last pixel of the top row and the first of the bottom row are neighbours in the byte
    // stream, so a wrong row length or a flipped image fails here. Red, green and blue differ
    // within each colour, so swapped channels fail as well.
    EXPECT_EQ (image.getPixelAt (3, 0).getARGB(), top.getARGB());
    EXPECT_EQ (image.getPixelAt (0, 1).getARGB(), bottom.getARGB());
}

TEST (MediaReaderFiles, FailingShortAndSilentChildrenGiveNothing)
{
    const auto& fx = MediaFixtures::get();
    FakeProcessLauncher launcher;

    // Cannot start.
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.failToStart = true; return s; };
    EXPECT_FALSE (VideoMediaReader::decodeFrameAtTime (fx.video, 0.0, 4, 2, launcher).isValid());
    // A probe whose child cannot start still returns a usable record: not valid, but with the
    // default rate of 30 fps, so code that divides by the rate does not meet zero.
    const auto unstarted = VideoMediaReader::probeVideoFile (fx.video, launcher);
    EXPECT_FALSE (unstarted.valid);
    EXPECT_EQ (unstarted.fps, 30.0);
    EXPECT_FALSE (VideoMediaReader::extractAudioTrackToWav (fx.video, fx.folder.getChildFile ("x.wav"), launcher));

    // Ends one byte short.
    launcher.script = [] (const juce::StringArray&) { return outputBytes (juce::MemoryBlock (31)); };
    EXPECT_FALSE (VideoMediaReader::decodeFrameAtTime (fx.video, 0.0, 4, 2, launcher).isValid());

    // Ends with exit code 1 after a full frame's worth of bytes is still a frame (ffmpeg wrote it all).
    launcher.script = [] (const juce::StringArray&) { auto s = outputBytes (solidFrame (4, 2, juce::Colours::red)); s.exitCode = 1; return s; };
    EXPECT_TRUE (VideoMediaReader::decodeFrameAtTime (fx.video, 0.0, 4, 2, launcher).isValid());

    // Silent and never ending: killed after the 1200 ms limit.
    launcher.launches.clear();
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    auto start = Clock::now();
    EXPECT_FALSE (VideoMediaReader::decodeFrameAtTime (fx.video, 0.0, 4, 2, launcher).isValid());
    // Only the lower bound is checked, because a loaded machine may take longer. It proves that
    // the reader waited out its limit and did not give up at the first empty read.
    EXPECT_GE (msSince (start), VideoMediaReader::singleFrameTimeoutMs);
    // One launch means that a timeout is not answered with a second try, which would double the
    // wait.
    ASSERT_EQ (launcher.launches.size(), 1u);

    // A probe that never finishes is killed at 2000 ms and its output is not used.
    launcher.launches.clear();
    // Only ffprobe stalls. Any other command gets an empty script, so the time measured below
    // comes from the probe and not from a hanging thumbnail decode.
    launcher.script = [] (const juce::StringArray& args)
    {
        FakeProcessScript s;
        if (args[0] == "ffprobe")
        {
            // The text is complete, valid JSON for a 64 x 48 video. If it were parsed the width
            // would be 64, so the zero below shows that the timeout discards output that looks
            // good.
            s.addOutput (R"({"streams":[{"codec_type":"video","width":64,"height":48}]})");
            s.neverExits = true;
        }
        return s;
    };
    start = Clock::now();
    const auto stalled = VideoMediaReader::probeVideoFile (fx.video, launcher);
    EXPECT_GE (msSince (start), VideoMediaReader::probeTimeoutMs);
    EXPECT_FALSE (stalled.valid);
    EXPECT_EQ (stalled.width, 0);
}

TEST (MediaReaderFiles, ProbeOutputParsing)
{
    const auto& fx = MediaFixtures::get();
    struct Case
    {
        const char* json;
        bool valid; int width, height; double fps, duration;
        const char* videoCodec; const char* audioCodec; bool hasAudio;
    };
    // The rates "0/0" and "500/1" both fall back to 30, while "25" without a divisor is accepted.
    // The stream's duration comes first, then the format's if the stream has none or zero, then 8
    // s for a valid video. An invalid result keeps 0, as in the row with width 0. With several
    // streams the first video counts, but the last audio codec: "vp9" at 8 x 6 beside "opus", not
    // "mp3".
    const Case cases[] = {
        { R"({"streams":[{"codec_type":"video","codec_name":"h264","width":1920,"height":1080,"r_frame_rate":"30000/1001","duration":"12.4"}]})",
          true, 1920, 1080, 30000.0 / 1001.0, 12.4, "h264", "", false },
        { R"({"streams":[{"codec_type":"video","width":64,"height":48,"r_frame_rate":"0/0"}],"format":{"duration":"7.5"}})",
          true, 64, 48, 30.0, 7.5, "", "", false },
        { R"({"streams":[{"codec_type":"video","width":64,"height":48,"r_frame_rate":"500/1"}]})",
          true, 64, 48, 30.0, 8.0, "", "", false },
        { R"({"streams":[{"codec_type":"VIDEO","width":64,"height":48,"r_frame_rate":"25"}]})",
          true, 64, 48, 25.0, 8.0, "", "", false },
        { R"({"streams":[{"codec_type":"audio","codec_name":"mp3"},{"codec_type":"video","codec_name":"vp9","width":8,"height":6,"r_frame_rate":"24/1","duration":"0"},
              {"codec_type":"video","codec_name":"h264","width":99,"height":99},{"codec_type":"audio","codec_name":"opus"}],"format":{"duration":"3.25"}})",
          true, 8, 6, 24.0, 3.25, "vp9", "opus", true },
        { R"({"streams":[{"codec_type":"audio","codec_name":"aac"}],"format":{"duration":"5"}})",
          false, 0, 0, 30.0, 5.0, "", "aac", true },
        { R"({"streams":[7,"x",{"codec_type":"video","width":0,"height":10}]})", false, 0, 10, 30.0, 0.0, "", "", false },
        { R"([1,2,3])", false, 0, 0, 30.0, 0.0, "", "", false },
        { "not json at all", false, 0, 0, 30.0, 0.0, "", "", false },
        { "", false, 0, 0, 30.0, 0.0, "", "", false },
    };

    for (const auto& c : cases)
    {
        // Each row gets its own launcher, since the script holds references to that row and must
        // not outlive it.
        FakeProcessLauncher launcher;
        launcher.script = [&] (const juce::StringArray& args)
        {
            FakeProcessScript s;
            // Only ffprobe answers. The ffmpeg call for the thumbnail receives no bytes, which
            // forces the placeholder in every valid row.
            if (args[0] == "ffprobe")
                s.addOutput (c.json, 5);
            return s;
        };
        const auto m = VideoMediaReader::probeVideoFile (fx.garbage, launcher);
        SCOPED_TRACE (c.json);
        EXPECT_EQ (m.valid, c.valid);
        // The path is filled in even when the probe fails, so a caller can still tell which file
        // the result belongs to.
        EXPECT_EQ (m.path, fx.garbage.getFullPathName());
        EXPECT_EQ (m.width, c.width);
        EXPECT_EQ (m.height, c.height);
        EXPECT_NEAR (m.fps, c.fps, 1e-9);
        EXPECT_NEAR (m.duration, c.duration, 1e-9);
        EXPECT_EQ (m.videoCodec, c.videoCodec);
        EXPECT_EQ (m.audioCodec, c.audioCodec);
        EXPECT_EQ (m.hasAudio, c.hasAudio);
        // A valid probe always carries a thumbnail (here the drawn placeholder: no frame came).
        EXPECT_EQ (m.thumbnail.isValid(), c.valid);
        if (c.valid)
        {
            EXPECT_EQ (m.thumbnail.getWidth(), 160);
            EXPECT_EQ (m.thumbnail.getHeight(), 90);
        }
    }

    // Output nested far deeper than any probe writes is refused whole, as not JSON, instead of
    // taking the parser down the stack.
    const auto deep = juce::String::repeatedString ("[", 200000) + juce::String::repeatedString ("]", 200000);
    gwk::VideoMetadata m;
    // Width and height stand before the deep value, so a parser that kept what it had read so far
    // would leave 64 here. Zero shows that nothing is taken from a refused document.
    VideoMediaReader::parseProbeOutput (R"({"streams":[{"codec_type":"video","width":64,"height":48,"x":)" + deep + "}]}", m);
    EXPECT_EQ (m.width, 0);
    // The same unknown key with three levels must pass, so the limit does not reject ordinary
    // nesting. The call reuses m, whose width the check above has shown to be still 0.
    VideoMediaReader::parseProbeOutput (R"({"streams":[{"codec_type":"video","width":64,"height":48,"x":[[[]]]}]})", m);
    EXPECT_EQ (m.width, 64);
}

TEST (MediaReaderFiles, ProbesRealVideos)
{
    const auto& fx = MediaFixtures::get();

    const auto video = VideoMediaReader::probeVideoFile (fx.video);
    EXPECT_TRUE (video.valid);
    EXPECT_EQ (video.width, 160);
    EXPECT_EQ (video.height, 120);
    EXPECT_NEAR (video.fps, 30.0, 1e-6);
    // The four colour clips last one second each. The tolerance allows for the container rounding
    // its length to whole audio or video frames.
    EXPECT_NEAR (video.duration, 4.0, 0.1);
    EXPECT_EQ (video.videoCodec, "h264");
    EXPECT_EQ (video.audioCodec, "aac");
    EXPECT_TRUE (video.hasAudio);
    ASSERT_TRUE (video.thumbnail.isValid());
    // The source is 160 x 120, yet the thumbnail is 160 x 90: its size is fixed and does not
    // follow the shape of the video.
    EXPECT_EQ (video.thumbnail.getWidth(), 160);
    EXPECT_EQ (video.thumbnail.getHeight(), 90);
    // Red fills only the first second, so the probe's thumbnail has to come from there. Encoding
    // to yuv420p shifts colours a little, hence a near match and not an exact one.
    EXPECT_TRUE (gwk::test::nearColour (gwk::test::centreColour (video.thumbnail), juce::Colours::red))
        << gwk::test::centreColour (video.thumbnail).toDisplayString (false);

    // This file is a copy of the same video stream without its sound, so a difference from the
    // result above comes from the container and the lack of audio.
    const auto silent = VideoMediaReader::probeVideoFile (fx.silentVideo);
    EXPECT_TRUE (silent.valid);
    EXPECT_FALSE (silent.hasAudio);
    EXPECT_TRUE (silent.audioCodec.isEmpty());
    EXPECT_NEAR (silent.duration, 4.0, 0.1); // Matroska keeps the length in the format only

    const auto ntsc = VideoMediaReader::probeVideoFile (fx.ntscVideo);
    EXPECT_TRUE (ntsc.valid);
    // The rate is stored as 30000/1001, about 29.97003. A reader that rounded it to 30 would be
    // off by 0.03, well over the tolerance of 0.005.
    EXPECT_NEAR (ntsc.fps, 29.97, 0.005);

    // ffprobe's answer here is several pipe buffers long; it is read while the probe runs.
    ASSERT_GT (fx.manyTagsProbeBytes, (size_t) 2 * 65536);
    const auto tagged = VideoMediaReader::probeVideoFile (fx.manyTags);
    EXPECT_TRUE (tagged.valid);
    EXPECT_EQ (tagged.width, 64);
    EXPECT_EQ (tagged.height, 48);
    EXPECT_NEAR (tagged.fps, 15.0, 1e-6);
}

TEST (MediaReaderFiles, StillImagesKeepTheirSize)
{
    const auto& fx = MediaFixtures::get();
    struct Case { juce::File file; int width, height; juce::Colour colour; };
    const Case cases[] = {
        { fx.png, 36, 22, juce::Colours::orange }, // ffmpeg's colour source rounds to even sizes
        { fx.webp, 50, 30, juce::Colours::red },
        // The framework has no BMP codec: BMP goes through ffmpeg as one 1280 x 720 frame.
        { fx.bmp, 1280, 720, juce::Colours::blue },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        const auto image = VideoMediaReader::loadStaticImageFile (c.file);
        // A fatal check inside the loop: the pixel and size checks below make no sense for an
        // invalid image.
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getFormat(), juce::Image::ARGB);
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // Pixel (2, 2) lies in the opaque left half of the WebP picture, so one position serves
        // all three files. The tolerance of 8 covers the colour conversion on the way through
        // ffmpeg.
        EXPECT_TRUE (gwk::test::nearColour (image.getPixelAt (2, 2), c.colour, 8))
            << image.getPixelAt (2, 2).toDisplayString (true);

        // A still passes through the same probe as a video. It is valid with a rate of 0, a length
        // of 8 s and the codec name "image", so code that divides by the rate has to handle stills
        // first.
        const auto m = VideoMediaReader::probeVideoFile (c.file);
        EXPECT_TRUE (m.valid);
        EXPECT_EQ (m.width, c.width);
        EXPECT_EQ (m.height, c.height);
        EXPECT_EQ (m.fps, 0.0);
        EXPECT_EQ (m.duration, 8.0);
        EXPECT_EQ (m.videoCodec, "image");
        EXPECT_FALSE (m.hasAudio);
        EXPECT_EQ (m.thumbnail.getWidth(), 160);
        EXPECT_EQ (m.thumbnail.getHeight(), 90);
    }

    // WebP transparency survives (premultiplied, as the framework draws it).
    const auto webp = VideoMediaReader::loadStaticImageFile (fx.webp);
    // The picture is 50 wide and opaque for x from 0 to 24, so x = 5 is in the solid half and x =
    // 45 in the transparent one.
    EXPECT_EQ (webp.getPixelAt (5, 5).getAlpha(), 255);
    EXPECT_EQ (webp.getPixelAt (45, 5).getAlpha(), 0);
}

TEST (MediaReaderFiles, HostileFilesGiveDefaults)
{
    const auto& fx = MediaFixtures::get();
    // The list has an empty file, random bytes under a video and an image name, a FIFO, a path
    // with nothing behind it and a folder. Nothing writes to the FIFO, so opening it for a plain
    // read would hang the test instead of failing it.
    for (const auto& file : { fx.emptyFile, fx.garbage, fx.garbagePng, fx.fifo, fx.missing, fx.folder })
    {
        SCOPED_TRACE (file.getFileName());
        const auto m = VideoMediaReader::probeVideoFile (file);
        EXPECT_FALSE (m.valid);
        EXPECT_EQ (m.width, 0);
        if (file != fx.garbagePng) // ffprobe reports a sizeless 25 fps image stream for it
        {
            EXPECT_EQ (m.fps, 30.0);
            EXPECT_EQ (m.duration, 0.0);
        }
        EXPECT_FALSE (m.thumbnail.isValid());
        // Each operation is tried on each file by itself, because a caller may use it without
        // probing first.
        EXPECT_FALSE (VideoMediaReader::decodeFrameAtTime (file, 0.0, 64, 36).isValid());
        EXPECT_FALSE (VideoMediaReader::loadStaticImageFile (file).isValid());
        EXPECT_FALSE (VideoMediaReader::extractAudioTrackToWav (file, fx.folder.getChildFile ("hostile.wav")));
    }
    // A file that exists but cannot be read gets the drawn placeholder; nothing at all for a
    // missing file or anything that is not a regular file (a FIFO would block its reader).
    EXPECT_TRUE (VideoMediaReader::extractThumbnail (fx.garbage, 0.5, 160, 90).isValid());
    EXPECT_TRUE (VideoMediaReader::extractThumbnail (fx.emptyFile, 0.5, 160, 90).isValid());
    EXPECT_FALSE (VideoMediaReader::extractThumbnail (fx.missing, 0.5, 160, 90).isValid());
    EXPECT_FALSE (VideoMediaReader::extractThumbnail (fx.fifo, 0.5, 160, 90).isValid());
}

TEST (MediaReaderFiles, DecodedFramesShowTheColourAtTheirTime)
{
    const auto& fx = MediaFixtures::get();
    struct Case { double seconds; juce::Colour colour; };
    // Each time is the middle of a one-second colour, half a second from the nearest cut, so a
    // seek that is off by a frame or two still lands in the right colour.
    const Case cases[] = {
        { 0.5, juce::Colours::red }, { 1.5, juce::Colours::lime }, { 2.5, juce::Colours::blue }, { 3.5, juce::Colours::white },
    };
    for (const auto& c : cases)
    {
        const auto frame = VideoMediaReader::decodeFrameAtTime (fx.video, c.seconds, 64, 36);
        ASSERT_TRUE (frame.isValid()) << c.seconds;
        EXPECT_EQ (frame.getWidth(), 64);
        EXPECT_EQ (frame.getHeight(), 36);
        EXPECT_TRUE (gwk::test::nearColour (gwk::test::centreColour (frame), c.colour))
            << c.seconds << " " << gwk::test::centreColour (frame).toDisplayString (false);
    }

    // Zero and negative sizes both count as "not given" and select 640 x 360.
    const auto defaultSize = VideoMediaReader::decodeFrameAtTime (fx.video, 0.2, 0, -5);
    EXPECT_EQ (defaultSize.getWidth(), 640);
    EXPECT_EQ (defaultSize.getHeight(), 360);
    const auto capped = VideoMediaReader::decodeFrameAtTime (fx.video, 0.2, 1920, 1080);
    EXPECT_EQ (capped.getWidth(), 1280);
    EXPECT_EQ (capped.getHeight(), 720);
    // Past the end there is no frame.
    EXPECT_FALSE (VideoMediaReader::decodeFrameAtTime (fx.video, 60.0, 64, 36).isValid());
}

TEST (MediaReaderFiles, ThumbnailsAndTheDrawnPlaceholder)
{
    const auto& fx = MediaFixtures::get();

    // A thumbnail has its own default size: 0 x 0 gives 160 x 90 here, not the 640 x 360 of a
    // decoded frame. The time 1.5 s falls in the lime second.
    const auto videoThumb = VideoMediaReader::extractThumbnail (fx.video, 1.5, 0, 0);
    ASSERT_TRUE (videoThumb.isValid());
    EXPECT_EQ (videoThumb.getWidth(), 160);
    EXPECT_EQ (videoThumb.getHeight(), 90);
    EXPECT_TRUE (gwk::test::nearColour (gwk::test::centreColour (videoThumb), juce::Colours::lime));

    // A still takes the same call, and the 36 x 22 picture is scaled to the 80 x 45 asked for.
    const auto pngThumb = VideoMediaReader::extractThumbnail (fx.png, 0.0, 80, 45);
    EXPECT_EQ (pngThumb.getWidth(), 80);
    EXPECT_EQ (pngThumb.getHeight(), 45);
    EXPECT_TRUE (gwk::test::nearColour (gwk::test::centreColour (pngThumb), juce::Colours::orange, 8));

    const auto placeholder = VideoMediaReader::extractThumbnail (fx.garbage, 0.5, 160, 90);
    ASSERT_TRUE (placeholder.isValid());
    EXPECT_EQ (placeholder.getWidth(), 160);
    EXPECT_EQ (placeholder.getHeight(), 90);
    {
        juce::PNGImageFormat png;
        // The placeholder is saved so that a person can look at it. No check depends on the file,
        // and the test goes on if it cannot be opened.
        juce::FileOutputStream out (gwk::test::renderOutputFolder ("media").getChildFile ("placeholder.png"));
        if (out.openedOk())
        {
            // A juce::FileOutputStream opens an existing file at its end. Without the rewind and
            // the truncation, a second run would append a new PNG behind the old one.
            out.setPosition (0);
            out.truncate();
            png.writeImageToStream (placeholder, out);
        }
    }
    const auto border = juce::Colour (0xff9333eau), fill = juce::Colour (0xff18181bu);
    // The border points are two opposite corners and x = 1 on the left edge, and (3, 3) is already
    // fill, so the frame is at least two pixels wide on the left but does not reach the fourth.
    EXPECT_EQ (placeholder.getPixelAt (0, 0), border);
    EXPECT_EQ (placeholder.getPixelAt (1, 45), border);
    EXPECT_EQ (placeholder.getPixelAt (159, 89), border);
    EXPECT_EQ (placeholder.getPixelAt (3, 3), fill);

    // White text: "MEDIA CLIP" in the upper area, the file name in the strip at the bottom.
    auto countLight = [&] (int y0, int y1)
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 2; x < 158; ++x)
                n += placeholder.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
        return n;
    };
    // The counts are low minimums, not exact values, because the shape of the letters depends on
    // the fonts of the machine.
    EXPECT_GT (countLight (25, 50), 20);
    EXPECT_GT (countLight (72, 86), 10);
    // The empty band near the top guards the two checks above: if the whole picture were bright
    // they would pass, but this one would fail.
    EXPECT_EQ (countLight (2, 20), 0);
}

TEST (MediaReaderFiles, ExtractsTheSoundtrackAsWav)
{
    const auto& fx = MediaFixtures::get();
    // The destination lies two folders deep, and ffmpeg does not create folders for its output, so
    // the extraction has to make them itself.
    const auto destination = fx.folder.getChildFile ("sound/nested/track.wav");
    // Removes a file left by an earlier pass in the same folder, so the first extraction cannot
    // succeed on old data.
    destination.deleteRecursively();
    ASSERT_TRUE (VideoMediaReader::extractAudioTrackToWav (fx.video, destination));

    juce::WavAudioFormat wav;
    // With true as the second argument the stream is deleted if opening fails. On success the
    // reader owns it, so nothing else may delete it.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (destination), true));
    ASSERT_NE (reader, nullptr);
    // The source sound is a 44100 Hz sine, so 48000 Hz shows that the track was resampled and not
    // just copied.
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_FALSE (reader->usesFloatingPointData);
    EXPECT_NEAR ((double) reader->lengthInSamples / 48000.0, 4.0, 0.1);
    // Closes the file before the next extraction deals with the same path.
    reader.reset();

    // A video without sound fails, and the old destination does not survive as a false success.
    ASSERT_TRUE (destination.existsAsFile());
    EXPECT_FALSE (VideoMediaReader::extractAudioTrackToWav (fx.silentVideo, destination));
    // The file may be gone or hold little more than a header. Above 100 bytes it could be the
    // four-second track from before, which a caller would take for the new result.
    EXPECT_FALSE (destination.existsAsFile() && destination.getSize() > 100);
    EXPECT_FALSE (VideoMediaReader::extractAudioTrackToWav (fx.missing, destination));
}
// On the stage, a video asked for past its end (a clip that starts there) shows its last frame,
// white, not nothing; the export's decoder does the same.
TEST (MediaReaderFiles, AVideoAskedForPastItsEndShowsItsLastFrame)
{
    // The pattern video lasts 4 s, which is 60 frames on the 15 fps grid, so each time asked for
    // below lies past its end. White is its last colour.
    const auto& fx = MediaFixtures::get();
    {
        // The real system launcher is used, but the thread starter returns an empty thread.
        // Nothing is decoded in the background, so the burst has to be run by hand before frames
        // are asked for.
        VideoMediaReader reader (gwk::ProcessLauncher::getSystem(), [] (std::function<void()>) { return std::thread(); });
        // 6.0 s is grid frame 90, 30 frames beyond the end, so a decode that starts there finds no
        // picture of its own to show.
        reader.decodeBurstIntoCache (fx.video, VideoMediaReader::frameIndexForTime (6.0), VideoMediaReader::burstFrameCount);
        for (const double seconds : { 6.0, 9.5 })
        {
            const auto image = reader.getCachedFrame (fx.video, seconds, 160, 120, false);
            ASSERT_TRUE (image.isValid()) << seconds;
            EXPECT_TRUE (gwk::test::nearColour (gwk::test::centreColour (image), juce::Colours::white))
                << seconds << " s: " << gwk::test::centreColour (image).toDisplayString (false);
        }
    }
    // A second reader with an empty cache, so the export path cannot be served by frames that the
    // burst above left behind.
    VideoMediaReader reader (gwk::ProcessLauncher::getSystem(), [] (std::function<void()>) { return std::thread(); });
    // Export decoding has to begin before the first frame is asked for with true as the last
    // argument, and it ends after the last one. The times rise, as they would in an export.
    reader.beginExportDecoding (10.0);
    for (const double seconds : { 6.0, 6.1, 9.5 })
    {
        const auto image = reader.getCachedFrame (fx.video, seconds, 160, 120, true);
        ASSERT_TRUE (image.isValid()) << seconds;
        EXPECT_TRUE (gwk::test::nearColour (gwk::test::centreColour (image), juce::Colours::white))
            << "export at " << seconds << " s: " << gwk::test::centreColour (image).toDisplayString (false);
    }
    // An empty error shows that running past the end counts as normal, not as a failed decode. It
    // is read before the export decoding is ended.
    EXPECT_EQ (reader.takeExportDecodeError(), "");
    reader.endExportDecoding();
}
} // namespace
