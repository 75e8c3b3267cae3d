// SPDX-License-Identifier: GPL-3.0-or-later
// Exported frames against the live stage: own images, post state and particles; the demo show;
// the stage's renderers wired to the processor's assets.
#include "CompositorTestSupport.h"
#include "visual/VJOutputBridge.h"

using namespace gwk;
using namespace gwk::test;

namespace
{
struct StageExportTest : CompositorFixture
{
    /** The stage as the message thread drives it: one tick and one paint at 640 x 360. */
    juce::Image tickAndPaint (double& clock)
    {
        if (stage.getWidth() == 0)
            stage.setSize (640, 360);
        clock += 1.0 / 60.0;
        stage.tick (clock);
        juce::Image img (juce::Image::ARGB, 640, 360, true);
        juce::Graphics g (img);
        stage.paint (g);
        return img;
    }

    /** One export of frames 0..n-1 at 30 fps and 320 x 180, as the export session drives it:
        playhead and analyser frame set, then the frame rendered. */
    std::vector<juce::Image> exportFrames (int n, bool stagePaintsBetween)
    {
        std::vector<juce::Image> frames;
        double clock = stage.getLastTickSeconds();
        stage.beginExportRendering();
        for (int i = 0; i < n; ++i)
        {
            const double t = i / 30.0;
            processor.analyzer.currentFrame = makeSyntheticFrame (0.6f + 0.05f * (float) (i % 9));
            frames.push_back (render (320, 180, t, true));
            if (stagePaintsBetween)
                for (int k = 0; k < 3; ++k)
                    tickAndPaint (clock);
        }
        stage.endExportRendering();
        return frames;
    }

    /** A show that leans on state between frames: a particle swarm, motion trail, mirror ghosts
        from the master route and a trail filter on the scene track. */
    void buildStatefulShow()
    {
        model.addSceneClip ("Swarm", 0.0, 10.0, -1, 49, sceneTrack, 1, 1);
        set ("fx_feedback_trail", 0.7f);
        set ("fx_mirror_mode", 1.0f);
        const int fx = model.addTrack (TimelineTrackType::FX, "FX1");
        model.addFXClip ("Mirror", FXFilterType::MirrorSymmetry, 0.0, 10.0, fx, 1.0f);
        model.setFXTrackTargetRoute (fx, TimelineModel::masterRoute);
        const int fx2 = model.addTrack (TimelineTrackType::FX, "FX2");
        model.addFXClip ("Trails", FXFilterType::FeedbackTrails, 0.0, 10.0, fx2, 1.0f);
        model.setFXTrackTargetRoute (fx2, sceneTrack);
    }
};

std::vector<Vec3> positionsOf (const std::vector<Particle3D>& particles)
{
    std::vector<Vec3> p;
    for (const auto& q : particles)
        p.push_back (q.position);
    return p;
}

bool samePositions (const std::vector<Vec3>& a, const std::vector<Vec3>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z)
            return false;
    return true;
}
} // namespace

// The same timeline exported twice gives the same bytes, although the stage ran and painted live
// frames before, between and during the exports; and the exports leave the stage's own frame,
// trail frame and particles as they were.
TEST_F (StageExportTest, ExportsAreByteIdenticalAndLeaveTheStageAlone)
{
    buildStatefulShow();
    const int n = 24;

    const auto first = exportFrames (n, false);

    double clock = stage.getLastTickSeconds();
    juce::Image lastLive;
    for (int k = 0; k < 20; ++k)
        lastLive = tickAndPaint (clock);
    const auto liveFrame = stage.getFrameImage().createCopy();
    const auto liveTrail = stage.postFX.feedbackImage.createCopy();
    const auto liveParticles = positionsOf (stage.mesh3DRenderer.particles);
    const double liveParticleTime = stage.mesh3DRenderer.lastParticleTime;
    const double liveClock = stage.animationTime;
    ASSERT_TRUE (liveFrame.isValid());
    ASSERT_TRUE (liveTrail.isValid());

    const auto second = exportFrames (n, true);

    ASSERT_EQ (first.size(), second.size());
    for (int i = 0; i < n; ++i)
        EXPECT_TRUE (sameBytes (first[(size_t) i], second[(size_t) i])) << "frame " << i;
    EXPECT_FALSE (sameBytes (first[1], first[n - 1])); // the show moves

    EXPECT_TRUE (sameBytes (stage.getFrameImage(), liveFrame));
    EXPECT_TRUE (sameBytes (stage.postFX.feedbackImage, liveTrail));
    EXPECT_TRUE (samePositions (positionsOf (stage.mesh3DRenderer.particles), liveParticles));
    EXPECT_EQ (stage.mesh3DRenderer.lastParticleTime, liveParticleTime);
    EXPECT_EQ (stage.animationTime, liveClock); // the stage's clock stood still during the export
    EXPECT_EQ (stage.getExportState(), nullptr);

    writeRender (first[n - 1], "export_isolation_last.png");
}

// While an export runs the stage's tick leaves the analyser to the export and its paint shows the
// last live frame, held still; an exported frame outside a bracketed export uses a state of its own.
TEST_F (StageExportTest, StageHoldsStillWhileAnExportRuns)
{
    buildStatefulShow();
    double clock = stage.getLastTickSeconds();
    const auto live = tickAndPaint (clock);

    stage.beginExportRendering();
    ASSERT_NE (stage.getExportState(), nullptr);
    std::vector<float> data (1024, 0.25f);
    processor.analyzer.getFifo().pushStereoSamples (data.data(), data.data(), 1024);
    const auto held = tickAndPaint (clock);
    EXPECT_EQ (processor.analyzer.getFifo().abstractFifo.getNumReady(), 1024);
    EXPECT_TRUE (sameBytes (held, stage.getFrameImage()));
    EXPECT_FALSE (sameBytes (live, stage.getFrameImage())); // the live paint had the HUD on top

    // Exported frames go to the export's own images, at the export's size.
    render (320, 180, 0.5, true);
    EXPECT_EQ (stage.getExportState()->frameImage.getWidth(), 320);
    EXPECT_TRUE (stage.getExportState()->postFX.feedbackImage.isValid());
    EXPECT_EQ (stage.getFrameImage().getWidth(), 640);
    stage.endExportRendering();
    EXPECT_EQ (stage.getExportState(), nullptr);

    // Without begin: each exported frame stands alone and the stage's state is untouched.
    const auto trailBefore = stage.postFX.feedbackImage.createCopy();
    const auto a = render (320, 180, 0.5, true);
    const auto b = render (320, 180, 0.5, true);
    EXPECT_TRUE (sameBytes (a, b));
    EXPECT_TRUE (sameBytes (stage.postFX.feedbackImage, trailBefore));
    EXPECT_EQ (stage.getFrameImage().getWidth(), 640);
    EXPECT_EQ (stage.getExportState(), nullptr);
}

// The demo project played as a show at 1280 x 720, one PNG per time and a contact sheet.
TEST_F (StageExportTest, DemoProjectShow)
{
    model.resetToDefaultDemoProject();
    set ("overlay_enabled", 1.0f);
    processor.baseGridWhenNoScene = true;
    const double times[] = { 0.0, 2.5, 7.75, 13.0 };

    juce::Image sheet (juce::Image::RGB, 1280, 720, true);
    std::vector<juce::Image> frames;
    stage.beginExportRendering();
    for (size_t i = 0; i < std::size (times); ++i)
    {
        processor.analyzer.currentFrame = makeSyntheticFrame (0.8f + 0.1f * (float) i);
        frames.push_back (render (1280, 720, times[i], true));
        writeRender (frames.back(), "demo_" + juce::String (times[i], 2) + "s.png");
        juce::Graphics sg (sheet);
        sg.drawImage (frames.back(), { 640.0f * (float) (i % 2), 360.0f * (float) (i / 2), 640.0f, 360.0f });
    }
    stage.endExportRendering();
    writeRender (sheet, "demo_contact_sheet.png");

    for (size_t i = 0; i < frames.size(); ++i)
    {
        SCOPED_TRACE (times[i]);
        for (int y = 0; y < 720; y += 53)
            for (int x = 0; x < 1280; x += 61)
                ASSERT_EQ (frames[i].getPixelAt (x, y).getAlpha(), 255);
        if (i > 0)
        {
            EXPECT_FALSE (sameBytes (frames[i], frames[i - 1]));
        }
    }
    // 13 s is in the outro's 3 x 3 wall: nine tiles with gaps of backdrop between them.
    const auto wall = frames[3];
    EXPECT_NE (wall.getPixelAt (1, 360), wall.getPixelAt (640, 360));
}

// The stage hands the processor's title text and logo to its overlay renderer (an empty logo
// path clears the logo on the next tick), and its VJ output publishes while switched on and
// takes its frame file away with the stage.
TEST_F (StageExportTest, RenderersWiredThroughTheStage)
{
    processor.overlayTitleText = "NIGHT DRIVE";
    processor.logoFile = solidPng ("logo.png", juce::Colours::orange, 40, 20);
    double clock = stage.getLastTickSeconds();
    stage.tick (clock += 0.016);
    EXPECT_EQ (stage.overlayRenderer.titleText, "NIGHT DRIVE");
    ASSERT_TRUE (stage.overlayRenderer.logoImage.isValid());
    EXPECT_EQ (stage.overlayRenderer.logoImage.getWidth(), 40);

    processor.logoFile = juce::File();
    stage.tick (clock += 0.016);
    EXPECT_FALSE (stage.overlayRenderer.logoImage.isValid());

    const auto vjFile = temp / "vj_frame.bin";
    {
        VisualizerCanvas other (processor);
        other.stopTimer();
        other.vjOutput.frameFile = vjFile;
        juce::Image img (juce::Image::ARGB, 200, 100, true);
        {
            juce::Graphics g (img);
            other.renderFrameToGraphics (g, { 0.0f, 0.0f, 200.0f, 100.0f }, 0.0, {}, false);
        }
        EXPECT_FALSE (vjFile.exists()); // off until switched on

        other.vjOutput.enabled = true;
        for (int i = 0; i < 2; ++i)
        {
            juce::Graphics g (img);
            other.renderFrameToGraphics (g, { 0.0f, 0.0f, 200.0f, 100.0f }, 0.0, {}, false);
        }
        VJFrameHeader header;
        ASSERT_TRUE (other.vjOutput.readPublishedHeader (header));
        EXPECT_EQ (header.width, 200);
        EXPECT_EQ (header.height, 100);
        EXPECT_EQ (header.frameCounter, 2u);
        EXPECT_EQ (vjFile.getSize(), (juce::int64) (VJOutputBridge::headerSize + 200 * 100 * 4));
    }
    EXPECT_FALSE (vjFile.exists());
}
