// SPDX-License-Identifier: GPL-3.0-or-later
// Exports of the demo project through the real ffmpeg: the file's streams, one frame decoded
// back against the stage's image, and the user's file at the output path surviving a cancel,
// an encoder killed mid-export and a missing ffmpeg.
#include "DeliveryTestSupport.h"
#include "core/PluginProcessor.h"
#include "delivery/VideoExporter.h"
#include "visual/VisualizerCanvas.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace gwk;
using namespace gwk::test;

namespace
{
struct RealExportTest : ::testing::Test
{
    GlowdeckProcessor processor; // holds the demo project
    VisualizerCanvas stage { processor };
    HardwareCodecRecommendation probe; // CPU only, as this machine's probe finds
    ScopedTempDir dir;

    void SetUp() override { stage.stopTimer(); }

    VideoExportSettings demo (double seconds)
    {
        VideoExportSettings s;
        s.outputFile = dir / "demo export.mp4";
        s.width = 320;
        s.height = 240;
        s.fps = 30;
        s.startSeconds = 0.0;
        s.endSeconds = seconds;
        s.encoderPreset = Auto;
        return s;
    }
};

juce::Image flipped (const juce::Image& src)
{
    juce::Image out (juce::Image::ARGB, src.getWidth(), src.getHeight(), false);
    for (int y = 0; y < src.getHeight(); ++y)
        for (int x = 0; x < src.getWidth(); ++x)
            out.setPixelAt (x, src.getHeight() - 1 - y, src.getPixelAt (x, y));
    return out;
}

juce::Image swappedRedBlue (const juce::Image& src)
{
    juce::Image out (juce::Image::ARGB, src.getWidth(), src.getHeight(), false);
    for (int y = 0; y < src.getHeight(); ++y)
        for (int x = 0; x < src.getWidth(); ++x)
        {
            const auto c = src.getPixelAt (x, y);
            out.setPixelAt (x, y, juce::Colour (c.getBlue(), c.getGreen(), c.getRed(), c.getAlpha()));
        }
    return out;
}
} // namespace

TEST_F (RealExportTest, DemoProjectExportsToAPlayableMp4)
{
    VideoExportSession session (ProcessLauncher::getSystem(), &probe);
    ASSERT_TRUE (session.begin (processor, stage, demo (2.0)));
    EXPECT_EQ (session.encoderLabel, "Ultra-Fast CPU H.264 (superfast / CRF 18)");

    constexpr int checkedFrame = 45;
    juce::Image rendered;
    while (true)
    {
        const bool more = session.renderNextFrame();
        if (session.frameIndex == checkedFrame + 1)
            rendered = session.getFrameImage().createCopy();
        if (! more)
            break;
    }
    ASSERT_FALSE (session.hasFailed());
    ASSERT_TRUE (session.finish (false));

    const auto file = dir / "demo export.mp4";
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("demo export.mp4"));
    EXPECT_EQ (probeStream (file, "v:0", "codec_name,width,height,r_frame_rate,nb_read_frames"),
               "codec_name=h264\nwidth=320\nheight=240\nr_frame_rate=30/1\nnb_read_frames=60");
    EXPECT_EQ (probeStream (file, "a:0", "codec_name,sample_rate,channels"),
               "codec_name=aac\nsample_rate=48000\nchannels=2");

    // The frame decoded back is the stage's image for that time, right way up and in colour order.
    const auto decoded = decodeFrame (file, checkedFrame, 320, 240);
    ASSERT_TRUE (decoded.isValid());
    savePng (rendered, "export_frame_rendered.png");
    savePng (decoded, "export_frame_decoded.png");
    // The demo's first scene is a dense wireframe of thin coloured lines, which lose most of their
    // colour to H.264's 4:2:0 chroma; a flipped or red-blue swapped frame still differs far more.
    const double same = meanDifference (rendered, decoded);
    EXPECT_LT (same, 12.0);
    EXPECT_GT (meanDifference (flipped (rendered), decoded), same * 2.0);
    EXPECT_GT (meanDifference (swappedRedBlue (rendered), decoded), same * 2.0);
}

TEST_F (RealExportTest, UsersFileSurvivesCancelAKilledEncoderAndMissingFFmpeg)
{
    const auto existing = dir / "demo export.mp4";

    enum class Ending { cancel, encoderKilled, noFFmpeg };
    for (const auto ending : { Ending::cancel, Ending::encoderKilled, Ending::noFFmpeg })
    {
        existing.replaceWithText ("the user's earlier film");
        RecordingSystemLauncher launcher;
        VideoExportSession session (launcher, &probe);

        if (ending == Ending::noFFmpeg)
        {
            const ScopedTempDir emptyFolder;
            const ScopedSearchPath path (emptyFolder.get(), true);
            EXPECT_FALSE (session.begin (processor, stage, demo (1.0)));
            EXPECT_EQ (launcher.launches.size(), 2u); // the chosen preset, then CPU H.264 once more
        }
        else
        {
            ASSERT_TRUE (session.begin (processor, stage, demo (1.0)));
            for (int i = 0; i < 5; ++i)
                ASSERT_TRUE (session.renderNextFrame());

            if (ending == Ending::encoderKilled)
            {
                ASSERT_EQ (launcher.launches.size(), 1u);
                ASSERT_TRUE (session.waitForPendingFrames());
                ::kill (launcher.launches[0].pid, SIGKILL);
                // The next frame's write fails (in the background, without a crash) and the
                // call after it stops the export.
                session.renderNextFrame();
                EXPECT_FALSE (session.renderNextFrame());
                EXPECT_TRUE (session.hasFailed());
                EXPECT_EQ (session.frameIndex, 6);
            }
            EXPECT_FALSE (session.finish (ending == Ending::cancel));
        }

        EXPECT_EQ (existing.loadFileAsString(), "the user's earlier film");
        EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("demo export.mp4"));
        EXPECT_FALSE (stage.isExportRenderingActive());
    }
}
