// SPDX-License-Identifier: GPL-3.0-or-later
#include "StageTestFrames.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "support/TestSupport.h"
#include "visual/VisualizerCanvas.h"
#include <gtest/gtest.h>
#include <chrono>
#include <sys/stat.h>

using namespace gwk;

namespace
{
// Each test gets a fresh processor and a stage bound to it. The stage holds on to the processor,
// so it is declared after it and destroyed before it. No audio thread or timer runs here: samples
// enter through pushAudio, time moves only when a test calls tick, and renderStage draws at
// whatever the clock then reads.
struct StageTest : ::testing::Test
{
    GlowdeckProcessor processor;
    VisualizerCanvas stage { processor };

    void SetUp() override { stage.stopTimer(); } // the tests drive the ticks themselves

    // The assertion returns from this helper only: an unknown id fails the test, but the test body
    // carries on.
    void set (const char* id, float value) { ASSERT_TRUE (setPlainParameterValue (processor.parameters, id, value)); }

    // Puts the same constant signal in both channels and returns the total now waiting in the
    // FIFO, not just what this call added, so a caller starting from empty can check that
    // everything fitted.
    int pushAudio (int samples)
    {
        std::vector<float> data ((size_t) samples, 0.25f);
        processor.analyzer.getFifo().pushStereoSamples (data.data(), data.data(), samples);
        return processor.analyzer.getFifo().abstractFifo.getNumReady();
    }
    int fifoReady() { return processor.analyzer.getFifo().abstractFifo.getNumReady(); }

    juce::Image renderStage (int w, int h, bool exporting)
    {
        juce::Image img (juce::Image::ARGB, w, h, true);
        juce::Graphics g (img);
        stage.renderFrameToGraphics (g, { 0.0f, 0.0f, (float) w, (float) h }, stage.animationTime, {}, exporting);
        return img;
    }
};
} // namespace

// tick takes an absolute time and measures the step from the last one, held to 0.001 to 0.1 s. The
// animation clock adds that step times the speed; the frame rate estimate uses the clamped step
// without the speed.
TEST_F (StageTest, TickClampsTheStepAndAdvancesTheClock)
{
    set ("anim_speed", 2.0f);
    const double t0 = stage.getLastTickSeconds();

    struct Step { double after, expectedDt; };
    // The late step of 0.5 counts as 0.1, the zero and backward ones as 0.001. At double speed the
    // clock gains 0.2 for the late step and 0.002 for each of the others.
    const Step steps[] = { { 1.0 / 60.0, 1.0 / 60.0 }, { 0.5, 0.1 }, { 0.0, 0.001 }, { -3.0, 0.001 }, { 0.05, 0.05 } };
    double now = t0, clock = 0.0;
    float fps = 60.0f;
    for (const auto& s : steps)
    {
        now += s.after;
        stage.tick (now);
        clock += s.expectedDt * 2.0;
        // A running average with a tenth of the new rate: 60 stays 60 after the first step, the
        // late one gives 54 + 1 = 55, and the next, at 1000 fps, gives 49.5 + 100 = 149.5.
        fps = fps * 0.9f + (float) (1.0 / s.expectedDt) * 0.1f;
        EXPECT_NEAR (stage.animationTime, clock, 1e-5) << "after " << s.after;
        EXPECT_NEAR (stage.getSmoothedFps(), fps, 1e-2);
        // The raw time is kept even when it went backwards, so the 0.05 step after the -3.0 one is
        // measured from the earlier time and counts in full.
        EXPECT_DOUBLE_EQ (stage.getLastTickSeconds(), now);
    }
}

TEST_F (StageTest, FirstLateTickMovesFpsTowardsTen)
{
    // Two seconds clamp to 0.1 s, a rate of 10: 60 * 0.9 + 10 * 0.1 = 55.
    stage.tick (stage.getLastTickSeconds() + 2.0);
    EXPECT_NEAR (stage.animationTime, 0.1, 1e-6);
    EXPECT_NEAR (stage.getSmoothedFps(), 55.0f, 1e-3);
}

TEST_F (StageTest, MainStageStepsTheAnalyserSecondaryNeverDrains)
{
    // Both views share one processor and so one FIFO; samples drained by the second view would be
    // lost to the main stage. SetUp stops only the fixture's own timer, so this one is stopped
    // here.
    VisualizerCanvas popout { processor };
    popout.stopTimer();
    popout.hudEnabled = false;
    popout.secondaryView = true;

    ASSERT_EQ (pushAudio (1024), 1024);
    popout.tick (popout.getLastTickSeconds() + 0.02);
    EXPECT_EQ (fifoReady(), 1024);
    EXPECT_NEAR (popout.animationTime, 0.02, 1e-9); // its own clock still runs

    set ("av_sync_offset_ms", 25.0f);
    stage.tick (stage.getLastTickSeconds() + 0.02);
    EXPECT_EQ (fifoReady(), 0);
    EXPECT_FLOAT_EQ (processor.analyzer.getCurrentFrame().avSyncOffsetMs, 25.0f);
}

TEST_F (StageTest, FrozenVisualsHoldTheClockAndTheAnalyser)
{
    set ("freeze_visuals", 1.0f);
    pushAudio (512);
    stage.tick (stage.getLastTickSeconds() + 0.05);
    EXPECT_EQ (stage.animationTime, 0.0);
    EXPECT_EQ (fifoReady(), 512);
    EXPECT_NEAR (stage.getSmoothedFps(), 60.0f * 0.9f + 20.0f * 0.1f, 1e-3); // the rate estimate still moves

    set ("freeze_visuals", 0.0f);
    // The frozen 0.05 s is not made up: the clock reads 0.05, not 0.10, while the samples held
    // back are now consumed.
    stage.tick (stage.getLastTickSeconds() + 0.05);
    EXPECT_NEAR (stage.animationTime, 0.05, 1e-9);
    EXPECT_EQ (fifoReady(), 0);
}

TEST_F (StageTest, AssetSyncToleratesMissingAndEmptyPaths)
{
    processor.overlayTitleText = "Night Drive";
    processor.logoFile = juce::File ("/nonexistent/logo.png");
    processor.objFile = juce::File ("/nonexistent/model.obj");
    processor.fragFile = juce::File ("/nonexistent/scene.frag");
    stage.syncCustomAssetsFromProcessor();
    EXPECT_FALSE (stage.shaderRecompilePending.load());
    processor.logoFile = juce::File();
    processor.fragFile = juce::File();
    stage.tick (stage.getLastTickSeconds() + 0.016);
    EXPECT_FALSE (stage.shaderRecompilePending.load());
}

// A project can name a pipe or a device as its logo: opening it would block the message thread.
TEST_F (StageTest, AssetSyncTreatsAPipeOrADeviceAsAMissingLogo)
{
    test::ScopedTempDir dir;
    const auto png = dir / "logo.png";
    {
        // The inner scope closes the stream, so the PNG is complete on disk before the stage loads
        // it.
        juce::Image logo (juce::Image::ARGB, 40, 20, true);
        juce::FileOutputStream out (png);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (logo, out));
    }
    // Nothing ever opens the writing end, so a plain blocking open for reading would wait forever.
    // The .png name keeps the extension from giving the pipe away.
    const auto fifo = dir / "pipe.png";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    for (const auto& hostile : { fifo, juce::File ("/dev/zero"), juce::File ("/dev/tty") })
    {
        SCOPED_TRACE (hostile.getFullPathName());
        // Every round first loads the real logo, so the invalid image at the end shows that the
        // old one was dropped, not that none was ever there.
        processor.logoFile = png;
        stage.syncCustomAssetsFromProcessor();
        ASSERT_EQ (stage.overlayRenderer.logoImage.getWidth(), 40);

        const auto start = std::chrono::steady_clock::now();
        processor.logoFile = hostile;
        stage.syncCustomAssetsFromProcessor();
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (10)); // a hang guard
        EXPECT_FALSE (stage.overlayRenderer.logoImage.isValid());
    }
}

// The 1340 x 680 stage with a 3 x 3 wall and the HUD; exported frames leave the HUD out.
TEST_F (StageTest, StageFrameWithWallAndHud)
{
    processor.analyzer.currentFrame = test::makeSyntheticFrame (1.0f);
    set ("grid_rows", 3);
    set ("grid_cols", 3);
    set ("grid_independent", 1.0f);
    set ("grid_mode_spread", 1);
    set ("visual_mode", 0);
    // Tiles count row by row from 0, so 4 is the centre of the 3 x 3 wall.
    processor.setTileOverride (4, true, 26, 4);
    stage.animationTime = 1.5;

    const auto live = renderStage (1340, 680, false);
    const auto exported = renderStage (1340, 680, true);

    {
        auto file = gwk::test::renderOutputFolder ("stage").getChildFile ("stage_3x3_hud.png");
        // A FileOutputStream appends to an existing file, so an image left by an earlier run has
        // to go first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (live, out));
    }

    // The HUD box darkens the top-left corner; the exported frame has none.
    const auto palette = PresetManager::getPalette (0, 0.2f * 0.3f, 1.15f, 1.0f);
    const auto hudPixel = live.getPixelAt (14, 14), plainPixel = exported.getPixelAt (14, 14);
    // The small tolerance lets equal brightness through; the inequality below is what demands a
    // visible difference.
    EXPECT_LT (hudPixel.getBrightness(), plainPixel.getBrightness() + 1e-4f);
    EXPECT_NE (hudPixel, plainPixel);
    int textPixels = 0;
    for (int y = 12; y < 36; ++y)
        for (int x = 20; x < 400; ++x)
            textPixels += live.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
    EXPECT_GT (textPixels, 100);

    // Below the HUD both frames are the same picture, opaque everywhere.
    for (int y = 60; y < 680; y += 37)
        for (int x = 0; x < 1340; x += 41)
        {
            // A coarse grid of samples stands for the whole picture, and the assertion stops at
            // the first mismatch instead of reporting hundreds.
            ASSERT_EQ (live.getPixelAt (x, y), exported.getPixelAt (x, y));
            ASSERT_EQ (live.getPixelAt (x, y).getAlpha(), 255);
        }
    // Stage background in the outer gap: the palette background darkened by "color_bg_darkness".
    const auto bg = palette.background.darker (0.88f);
    EXPECT_EQ (exported.getPixelAt (1, 300).getARGB(), bg.getARGB());
}

TEST_F (StageTest, BlackoutPaintsPlainBlack)
{
    // The image starts transparent, so opaque black proves that the stage painted it. This is a
    // live frame, so a HUD drawn over the black would fail as well.
    set ("blackout", 1.0f);
    const auto img = renderStage (200, 100, false);
    for (int y = 0; y < 100; y += 7)
        for (int x = 0; x < 200; x += 7)
            ASSERT_EQ (img.getPixelAt (x, y).getARGB(), 0xff000000u);
}
