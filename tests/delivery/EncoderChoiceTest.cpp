// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder table: which row each preset takes for the probe's family flags, and the
// whole ffmpeg argument list of an export.
#include "delivery/VideoExporter.h"
#include "shared/ProcessRunner.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace gwk;

namespace
{
// Five bool arguments stand side by side, so their order decides: NVENC, VideoToolbox, VAAPI, AMF,
// QuickSync. Only the automatic case with a GPU passes `recommended`; the others leave it at 1.
HardwareCodecRecommendation flags (bool nvenc, bool videoToolbox, bool vaapi, bool amf, bool quickSync, int recommended = 1)
{
    HardwareCodecRecommendation r;
    r.hasNvenc = nvenc;
    r.hasVideoToolbox = videoToolbox;
    r.hasVaapi = vaapi;
    r.hasAmf = amf;
    r.hasQuickSync = quickSync;
    r.recommendedPreset = recommended;
    return r;
}

// The bar parts the input prefix from the encoder arguments. Without a prefix the text starts with
// a blank, which trim removes, so such a row begins with "| -c:v".
juce::String joined (const EncoderChoice& c) { return (c.inputPrefix + " | " + c.encoderArguments.joinIntoString (" ")).trim(); }
} // namespace

TEST (EncoderChoice, EachPresetTakesItsFirstQualifyingRow)
{
    const auto none = flags (false, false, false, false, false);
    // The row that the fallback cases expect: GPU presets without a usable encoder, the automatic
    // choice without a GPU, and preset numbers outside the table.
    const juce::String cpuFast = "| -c:v libx264 -pix_fmt yuv420p -preset superfast -crf 18 -threads 0";
    const juce::String cpuFastLabel = "Ultra-Fast CPU H.264 (superfast / CRF 18)";
    // These two take the place of a trial encode, so the table is tested without a GPU or ffmpeg.
    const auto pass = [] (const juce::String&, const juce::StringArray&) { return true; };
    const auto refuse = [] (const juce::String&, const juce::StringArray&) { return false; };

    struct Case
    {
        const char* what;
        int preset;
        HardwareCodecRecommendation probe;
        bool hevcTestPasses;
        juce::String expected;
        juce::String label;
    };
    // The preset 4 rows with flags drop one flag after another from the left, which shows the
    // order of the rows: with all five set NVENC wins, without it VideoToolbox, and so on to
    // QuickSync. Preset 5 also depends on a trial, so a failing one gives the CPU row despite the
    // flag. Preset 0 with a recommendation of 4 yields the same row as preset 4 itself.
    const Case cases[] = {
        { "cpu fast", 1, none, true, cpuFast, cpuFastLabel },
        { "archival", 2, none, true, "| -c:v libx264 -pix_fmt yuv420p -preset veryfast -crf 16 -threads 0", "Studio Archival CPU H.264 (CRF 16)" },
        { "cpu hevc", 3, none, true, "| -c:v libx265 -pix_fmt yuv420p -preset superfast -crf 20 -tag:v hvc1", "High-Efficiency CPU H.265/HEVC (CRF 20)" },
        { "gpu h264 without flags", 4, none, true, cpuFast, cpuFastLabel },
        { "gpu h264 nvenc first", 4, flags (true, true, true, true, true), true, "| -c:v h264_nvenc -preset p4 -cq 18 -pix_fmt yuv420p", "NVIDIA NVENC GPU H.264 (CQ 18)" },
        { "gpu h264 videotoolbox", 4, flags (false, true, true, true, true), true, "| -c:v h264_videotoolbox -q:v 68 -pix_fmt yuv420p", "Apple VideoToolbox GPU H.264" },
        { "gpu h264 vaapi", 4, flags (false, false, true, true, true), true, "-vaapi_device /dev/dri/renderD128 | -vf format=nv12,hwupload -c:v h264_vaapi -qp 18", "AMD/Mesa VAAPI GPU H.264 (QP 18)" },
        { "gpu h264 amf", 4, flags (false, false, false, true, true), true, "| -c:v h264_amf -rc cqp -qp_i 18 -qp_p 18 -pix_fmt yuv420p", "AMD AMF GPU H.264 (CQP 18)" },
        { "gpu h264 quicksync", 4, flags (false, false, false, false, true), true, "| -c:v h264_qsv -global_quality 18 -pix_fmt nv12", "Intel QuickSync GPU H.264 (ICQ 18)" },
        { "gpu hevc nvenc", 5, flags (true, false, false, false, false), true, "| -c:v hevc_nvenc -preset p4 -cq 19 -pix_fmt yuv420p -tag:v hvc1", "NVIDIA NVENC GPU HEVC/H.265 (CQ 19)" },
        { "gpu hevc nvenc failing its test", 5, flags (true, false, false, false, false), false, cpuFast, cpuFastLabel },
        { "gpu hevc vaapi", 5, flags (false, false, true, false, false), true, "-vaapi_device /dev/dri/renderD128 | -vf format=nv12,hwupload -c:v hevc_vaapi -qp 19 -tag:v hvc1", "AMD/Mesa VAAPI GPU HEVC/H.265 (QP 19)" },
        { "gpu hevc has no quicksync row", 5, flags (false, false, false, false, true), true, cpuFast, cpuFastLabel },
        { "auto with a gpu", 0, flags (true, false, false, false, false, 4), true, "| -c:v h264_nvenc -preset p4 -cq 18 -pix_fmt yuv420p", "NVIDIA NVENC GPU H.264 (CQ 18)" },
        { "auto without", 0, none, true, cpuFast, cpuFastLabel },
        { "unknown preset", 17, flags (true, true, true, true, true), true, cpuFast, cpuFastLabel },
        { "negative preset", -3, none, true, cpuFast, cpuFastLabel },
    };

    for (const auto& c : cases)
    {
        // The two lambdas have different types, so each is wrapped in std::function to give the ?:
        // operator one common type.
        const auto choice = VideoExportSession::chooseEncoder (c.preset, c.probe, c.hevcTestPasses ? std::function (pass) : std::function (refuse));
        EXPECT_EQ (joined (choice), c.expected.trim()) << c.what;
        EXPECT_EQ (choice.label, c.label) << c.what;
    }
    // The VAAPI filter stays one argument.
    EXPECT_TRUE (VideoExportSession::chooseEncoder (4, flags (false, false, true, false, false), {}).encoderArguments.contains ("format=nv12,hwupload"));
}

// Refusing each trial makes chooseEncoder walk through all the flagged HEVC encoders before it
// falls back, so the recorded list shows both the order and the arguments of the trials.
TEST (EncoderChoice, HevcTestsRunWithoutTheTagAndWithTheVaapiPrefix)
{
    std::vector<std::pair<juce::String, juce::String>> tests;
    const auto record = [&tests] (const juce::String& prefix, const juce::StringArray& args)
    {
        tests.emplace_back (prefix, args.joinIntoString (" "));
        return false;
    };
    const auto choice = VideoExportSession::chooseEncoder (5, flags (true, true, true, true, false), record);
    EXPECT_EQ (choice.label, "Ultra-Fast CPU H.264 (superfast / CRF 18)");
    ASSERT_EQ (tests.size(), 4u);
    // The chosen row ends in -tag:v hvc1, as the table test expects for NVENC, but the trial must
    // come without it.
    EXPECT_EQ (tests[0].second, "-c:v hevc_nvenc -preset p4 -cq 19 -pix_fmt yuv420p");
    EXPECT_EQ (tests[1].second, "-c:v hevc_videotoolbox -q:v 68 -pix_fmt yuv420p");
    // hwupload needs the device that this prefix opens, so the trial has to receive it along with
    // the arguments.
    EXPECT_EQ (tests[2].first, "-vaapi_device /dev/dri/renderD128");
    EXPECT_EQ (tests[2].second, "-vf format=nv12,hwupload -c:v hevc_vaapi -qp 19");
    EXPECT_EQ (tests[3].second, "-c:v hevc_amf -rc cqp -qp_i 19 -qp_p 19 -pix_fmt yuv420p");
}

TEST (EncoderChoice, CommandWithAndWithoutAudio)
{
    const gwk::test::ScopedTempDir dir;
    const auto mixdown = dir / "mix.wav";
    // Only the file's presence counts: the command is built in this test and not run, so the
    // content need not be sound.
    mixdown.replaceWithText ("x");
    const auto output = dir / "out.mp4";
    const auto args = splitArguments ("-c:v libx264 -crf 18");
    const juce::String colourTags = " -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv";

    // The rate of 44100.7 must reach ffmpeg as the whole number 44100; a rounded 44101 would fail
    // the comparison.
    const auto withAudio = VideoExportSession::buildEncoderCommand ({}, args, 1920, 1080, 60, mixdown, 44100.7, output);
    EXPECT_EQ (withAudio.joinIntoString (" "),
               "ffmpeg -y -nostats -loglevel error -f rawvideo -pixel_format bgra -video_size 1920x1080 -framerate 60 -i - -i "
                   + mixdown.getFullPathName() + " -vf scale=out_color_matrix=bt709:out_range=tv -c:v libx264 -crf 18" + colourTags + " -c:a aac -b:a 320k -ar 44100"
                   " -movflags +faststart -f mp4 " + output.getFullPathName());

    // A mixdown that is named but does not exist must be treated like no mixdown: a single input
    // and no audio options.
    const auto missingMixdown = VideoExportSession::buildEncoderCommand ({}, args, 320, 240, 30, dir / "gone.wav", 48000, output);
    // The device prefix has to land before the raw video's input options, not among the encoder's.
    const auto withoutAudio = VideoExportSession::buildEncoderCommand ("-vaapi_device /dev/dri/renderD128", args, 320, 240, 30, {}, 48000, output);
    EXPECT_EQ (missingMixdown.joinIntoString (" "),
               "ffmpeg -y -nostats -loglevel error -f rawvideo -pixel_format bgra -video_size 320x240 -framerate 30 -i -"
               " -vf scale=out_color_matrix=bt709:out_range=tv -c:v libx264 -crf 18" + colourTags + " -movflags +faststart -f mp4 " + output.getFullPathName());
    EXPECT_EQ (withoutAudio.joinIntoString (" "),
               "ffmpeg -y -nostats -loglevel error -vaapi_device /dev/dri/renderD128 -f rawvideo -pixel_format bgra -video_size 320x240 -framerate 30"
               " -i - -vf scale=out_color_matrix=bt709:out_range=tv -c:v libx264 -crf 18" + colourTags
                   + " -movflags +faststart -f mp4 " + output.getFullPathName());

    // A path with blanks stays one argument.
    const auto spaced = VideoExportSession::buildEncoderCommand ({}, args, 2, 2, 1, {}, 48000, dir / "my film.mp4");
    // A joined string would look the same if the path were split at its blank, so the last
    // argument is checked alone.
    EXPECT_EQ (spaced[spaced.size() - 1], (dir / "my film.mp4").getFullPathName());
}

// The film's colours are encoded with the BT.709 matrix and tagged so: a player that reads the tags
// (as every player reads HD video) shows the colours the studio drew.
TEST (EncoderChoice, FramesAreEncodedAndTaggedAsBt709)
{
    const gwk::test::ScopedTempDir dir;
    const auto output = dir / "green.mp4";
    constexpr int w = 64, h = 36;
    // A low CRF of 10 keeps the coding loss small, which lets the colour check at the end be
    // narrow.
    const auto command = VideoExportSession::buildEncoderCommand (
        {}, splitArguments ("-c:v libx264 -pix_fmt yuv420p -preset superfast -crf 10"), w, h, 10, {}, 48000, output);

    gwk::ProcessRunner encoder;
    auto options = gwk::ProcessOptions::captureOutputAndErrors();
    // The command reads raw video from standard input (-i -), so the child is started with an
    // input that writeInput can feed.
    options.writableInput = true;
    ASSERT_TRUE (encoder.start (command, options)) << encoder.getStartError();
    // One frame is 64 x 36 x 4 = 9216 bytes; raw video has no headers, so ffmpeg cuts frames by
    // this count alone.
    std::vector<juce::uint8> frame ((size_t) w * h * 4);
    for (size_t i = 0; i < frame.size(); i += 4)
    {
        frame[i] = 0; frame[i + 1] = 128; frame[i + 2] = 0; frame[i + 3] = 255; // BGRA (0, 128, 0)
    }
    for (int f = 0; f < 5; ++f)
        ASSERT_TRUE (encoder.writeInput (frame.data(), frame.size(), 60000));
    // Closing the pipe is ffmpeg's end of file. Without it ffmpeg would wait for more frames and
    // waitForExit would run out of time.
    encoder.closeInput();
    ASSERT_TRUE (encoder.waitForExit (120000));
    ASSERT_TRUE (encoder.getExitStatus().succeeded());

    const auto tags = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(),
                                          { "ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "stream=color_space,color_primaries,color_transfer,color_range",
                                            "-of", "default=noprint_wrappers=1", output.getFullPathName() },
                                          gwk::ProcessOptions::captureOutput(), 120000);
    ASSERT_TRUE (tags.succeeded());
    juce::StringArray lines;
    lines.addLines (tags.getOutputText().trim());
    // ffprobe prints the fields in its own order, not the one asked for: color_range was named
    // last and comes first.
    EXPECT_EQ (lines.joinIntoString (" "), "color_range=tv color_space=bt709 color_transfer=bt709 color_primaries=bt709");

    // Read back through the BT.709 matrix the tags name: the colour the studio drew.
    const auto decoded = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(),
                                             { "ffmpeg", "-v", "error", "-i", output.getFullPathName(), "-frames:v", "1",
                                               "-vf", "scale=in_color_matrix=bt709:in_range=tv", "-f", "rawvideo",
                                               "-pix_fmt", "rgb24", "-" },
                                             gwk::ProcessOptions::captureOutput(), 120000);
    ASSERT_TRUE (decoded.succeeded());
    // rgb24 has three bytes a pixel, so one frame is 64 x 36 x 3 = 6912 bytes; the check also
    // guards the read below.
    ASSERT_EQ (decoded.output.getSize(), (size_t) w * h * 3);
    // The pixel at x 32, y 18, away from the edges: (18 * 64 + 32) * 3 = 3552 bytes in.
    const auto* rgb = static_cast<const juce::uint8*> (decoded.output.getData()) + ((h / 2) * w + w / 2) * 3;
    EXPECT_NEAR (rgb[0], 0, 3);
    EXPECT_NEAR (rgb[1], 128, 3);
    EXPECT_NEAR (rgb[2], 0, 3);

    // A GPU encoder's own filter chain follows the conversion.
    const auto gpu = VideoExportSession::buildEncoderCommand ({}, splitArguments ("-vf format=nv12,hwupload -c:v h264_vaapi"),
                                                             w, h, 10, {}, 48000, output);
    // Both chains must sit in one argument: ffmpeg takes a single -vf for an output stream, so a
    // second one would displace the first.
    EXPECT_EQ (gpu[gpu.indexOf ("-vf") + 1], "scale=out_color_matrix=bt709:out_range=tv,format=nv12,hwupload");
    EXPECT_EQ (gpu.indexOf ("-vf", false, gpu.indexOf ("-vf") + 1), -1);
}
