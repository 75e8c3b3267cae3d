// SPDX-License-Identifier: GPL-3.0-or-later
// One picture for "the frame at time t": the stage of the studio scrubbed to t, the studio's own
// export, auralith-headless of the file the studio saved and auralith-headless of the demo it
// saves itself agree, for the demo and for a small project with a picture, a video, a title and a
// sound file. A scene clip whose mode changed keeps its look whatever the order the studio
// visited the clips in, and an export is the project as it was at Start.
//
// Every comparison is at one size (320 x 180, the export's). The tolerance is the encoder's own
// loss on the frame compared: the mean difference between the frame the export drew and the same
// frame decoded from its file. Two encodings of one picture differ by at most twice that (each is
// at most that far from the picture), and a picture drawn in the process is at most that far from
// its encoding. The stage is drawn at the export's size and also at twice it, brought down by
// averaging 2 x 2 blocks: that one may differ from the export's file by the encoder's loss plus
// what resampling alone leaves, measured on a drawing whose every size follows the frame.
#include "DeliveryTestSupport.h"
#include "StageTestSupport.h"
#include "support/ControlDrawing.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "core/PresetManager.h"
#include "core/VisualModes.h"
#include "delivery/CloudRenderDialog.h"
#include "delivery/ExportProgressOverlay.h"
#include "delivery/VideoExporter.h"
#include "shared/FakeProcessLauncher.h"
#include "timeline_editor/TimelineEditorUI.h"
#include "visual/OffscreenShaderDrawing.h"
#include "visual/VisualizerCanvas.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <map>

using namespace gwk;
using namespace gwk::test;

namespace
{
constexpr int frameWidth = 320, frameHeight = 180, frameRate = 10;
constexpr double checkedTimes[] = { 0.5, 2.0, 6.0, 10.0, 14.0 };

int frameAt (double t) { return (int) std::lround (t * frameRate); }

/** The renderer under test; AURALITH_HEADLESS_UNDER_TEST names another build's (to check that
    this test tells an older renderer's frames apart). */
juce::String headlessProgram()
{
    if (const char* other = std::getenv ("AURALITH_HEADLESS_UNDER_TEST"); other != nullptr && *other != 0)
        return other;
    return AURALITH_HEADLESS_PROGRAM;
}

/** An image brought down by `factor` by averaging whole blocks of pixels. */
juce::Image reduced (const juce::Image& image, int factor)
{
    juce::Image out (juce::Image::ARGB, image.getWidth() / factor, image.getHeight() / factor, true);
    for (int y = 0; y < out.getHeight(); ++y)
        for (int x = 0; x < out.getWidth(); ++x)
        {
            int sum[4] {};
            for (int dy = 0; dy < factor; ++dy)
                for (int dx = 0; dx < factor; ++dx)
                {
                    const auto c = image.getPixelAt (x * factor + dx, y * factor + dy);
                    sum[0] += c.getRed(); sum[1] += c.getGreen(); sum[2] += c.getBlue(); sum[3] += c.getAlpha();
                }
            const int n = factor * factor;
            out.setPixelAt (x, y, juce::Colour ((juce::uint8) (sum[0] / n), (juce::uint8) (sum[1] / n),
                                                (juce::uint8) (sum[2] / n), (juce::uint8) (sum[3] / n)));
        }
    return out;
}

/** A drawing whose every size follows the frame's shorter side: thin and thick strokes, dots,
    a soft disc and text. */
juce::Image drawControl (int w, int h)
{
    juce::Image img (juce::Image::ARGB, w, h, true);
    juce::Graphics g (img);
    g.fillAll (juce::Colour (0xff05060c));
    const float u = (float) std::min (w, h) / 450.0f;
    juce::Random random (7);
    gwk::test::drawControlStrokesAndDots (g, w, h, u, random);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (14.0f * u, juce::Font::bold));
    g.drawText ("SUB BASS L-MID 0.42", juce::Rectangle<float> (0.05f * (float) w, 0.05f * (float) h, 0.6f * (float) w, 20.0f * u),
                juce::Justification::centredLeft, false);
    return img;
}

/** What drawing at twice the size and reducing leaves against drawing at the size, on a drawing
    with no size of its own: resampling error only. */
double controlResampling()
{
    return meanDifference (reduced (drawControl (2 * frameWidth, 2 * frameHeight), 2), drawControl (frameWidth, frameHeight));
}

/** Images side by side, left to right, for looking at. */
void saveSideBySide (const std::vector<juce::Image>& images, const juce::String& name)
{
    juce::Image out (juce::Image::ARGB, frameWidth * (int) images.size() + 4 * ((int) images.size() - 1), frameHeight, true);
    juce::Graphics g (out);
    g.fillAll (juce::Colours::white);
    for (size_t i = 0; i < images.size(); ++i)
        if (images[i].isValid())
            g.drawImageAt (images[i], (int) i * (frameWidth + 4), 0);
    savePng (out, name);
}

/** The studio: the project, its stage (driven by the test, not its timer) and its timeline panel,
    which applies the scene clip at the playhead as a click on the ruler does. */
struct Studio
{
    GlowdeckProcessor processor; // holds the demo project
    VisualizerCanvas stage { processor };
    std::unique_ptr<TimelineEditorUI> panel;

    Studio()
    {
        stage.stopTimer();
        switchOverlayOn (processor.parameters); // as the studio shows the demo
        panel = std::make_unique<TimelineEditorUI> (processor);
    }

    void scrubTo (double t)
    {
        processor.timelineModel.playheadSeconds = t;
        panel->applySceneClipAtPlayhead (t, true);
        processor.timelineModel.applyTimelineAutomationToAPVTS (processor.parameters, t);
    }

    /** The stage drawing time t now from the given analysis, on state as fresh as an export's. */
    juce::Image stageAt (double t, const AudioFeatureFrame& feature, int scale = 1)
    {
        return drawStageAsExport (stage, processor, t, feature, frameWidth * scale, frameHeight * scale, (double) frameRate);
    }
};

/** What the studio's export drew at the checked frames, and the analysis each was drawn with. */
struct ExportedFrames
{
    std::map<int, juce::Image> drawn;
    std::map<int, AudioFeatureFrame> features;
};

/** The studio's export of the whole timeline through the real ffmpeg, as the export dialog runs
    it; `duringFrame` is called once the frame it names is in. */
ExportedFrames exportThroughStudio (Studio& studio, const juce::File& output, double seconds,
                                    const std::function<void (int)>& duringFrame = {})
{
    VideoExportSettings s;
    s.outputFile = output;
    s.width = frameWidth;
    s.height = frameHeight;
    s.fps = frameRate;
    s.startSeconds = 0.0;
    s.endSeconds = seconds;
    s.includeAudio = true;
    s.encoderPreset = CpuH264Fast;
    s.cpuH264Crf = 18; // auralith-headless's default

    HardwareCodecRecommendation probe; // CPU only
    VideoExportSession session (ProcessLauncher::getSystem(), &probe);
    ExportedFrames frames;
    EXPECT_TRUE (session.begin (studio.processor, studio.stage, s)) << session.getErrorText();
    int seen = 0;
    for (bool more = true; more;)
    {
        more = session.renderNextFrame();
        for (; seen < session.frameIndex; ++seen)
        {
            for (const double t : checkedTimes)
                if (frameAt (t) == seen)
                {
                    frames.drawn[seen] = session.getFrameImage().createCopy();
                    frames.features[seen] = studio.processor.analyzer.currentFrame;
                }
            if (duringFrame)
                duringFrame (seen);
        }
    }
    EXPECT_FALSE (session.hasFailed()) << session.getErrorText();
    EXPECT_TRUE (session.finish (false)) << session.getErrorText();
    return frames;
}

/** auralith-headless of a project file at the test's frame. */
void renderHeadless (const juce::File& project, const juce::File& output)
{
    const auto run = runProgram ({ headlessProgram(), "--project", project.getFullPathName(), "--output",
                                   output.getFullPathName(), "--width", juce::String (frameWidth), "--height",
                                   juce::String (frameHeight), "--fps", juce::String (frameRate) });
    ASSERT_TRUE (run.succeeded()) << run.getOutputText();
}

/** Compares every source with the studio's export at the checked times, within the encoder's
    loss on that frame, and writes them side by side: the stage at the export's size, the stage at
    twice it brought down, the export's file, headless of the studio's file, headless of its own
    demo (when given). */
void expectOneFrameAtEachTime (Studio& studio, const ExportedFrames& exported, const juce::File& studioExport,
                               const std::vector<std::pair<juce::String, juce::File>>& renders, const juce::String& name)
{
    for (const double t : checkedTimes)
    {
        const int f = frameAt (t);
        SCOPED_TRACE ("t = " + juce::String (t, 1).toStdString() + " s");
        ASSERT_EQ (exported.drawn.count (f), 1u);
        const auto& drawn = exported.drawn.at (f);
        const auto encoded = decodeFrame (studioExport, f, frameWidth, frameHeight);
        ASSERT_TRUE (encoded.isValid());
        const double loss = meanDifference (drawn, encoded);

        // (a) the stage of the studio scrubbed to t.
        studio.scrubTo (t);
        const auto stage = studio.stageAt (t, exported.features.at (f));
        std::vector<juce::Image> row { stage, encoded };
        const double stageDifference = meanDifference (stage, drawn);
        EXPECT_LE (stageDifference, loss) << "the stage differs from the export's frame by " << stageDifference
                                          << " (encoder loss " << loss << ")";

        // (c), (d): auralith-headless of saved files.
        for (const auto& [what, file] : renders)
        {
            const auto frame = decodeFrame (file, f, frameWidth, frameHeight);
            ASSERT_TRUE (frame.isValid()) << what;
            row.push_back (frame);
            const double difference = meanDifference (frame, encoded);
            EXPECT_LE (difference, 2.0 * loss) << what << " differs from the studio's export by " << difference
                                               << " (encoder loss " << loss << ")";
        }
        // The stage at twice the size, brought down to the export's: against the export's file, within
        // the encoder's loss and the resampling error of a drawing with no size of its own.
        const auto large = reduced (studio.stageAt (t, exported.features.at (f), 2), 2);
        const double resampling = controlResampling();
        const double largeDifference = meanDifference (large, encoded);
        EXPECT_LE (largeDifference, loss + resampling) << "the stage at twice the size differs from the export's file by "
                                                       << largeDifference << " (encoder loss " << loss
                                                       << ", resampling " << resampling << ")";
        row.insert (row.begin() + 1, large);
        std::cout << name << " t=" << t << " s: encoder loss " << loss << ", resampling " << resampling
                  << "; stage " << stageDifference << ", stage at twice the size " << largeDifference;
        for (size_t i = 3; i < row.size(); ++i)
            std::cout << ", " << renders[i - 3].first << " " << meanDifference (row[i], encoded);
        std::cout << std::endl;
        saveSideBySide (row, name + "-" + juce::String (t, 1) + "s.png");
    }
}

/** A fixture made by ffmpeg; fails the test when ffmpeg does. */
void makeWithFFmpeg (const juce::StringArray& arguments)
{
    juce::StringArray all { "ffmpeg", "-v", "error", "-y" };
    all.addArray (arguments);
    const auto run = runProgram (all);
    ASSERT_TRUE (run.succeeded()) << run.getOutputText();
}
} // namespace

TEST (FrameAtTime, TheDemoIsOnePictureOnTheStageInTheExportAndHeadless)
{
    ScopedTempDir dir;
    Studio studio;
    const auto studioExport = dir / "studio.mp4";
    const auto exported = exportThroughStudio (studio, studioExport, 16.0);

    // The studio saves the demo where the user left it (in the last scene); auralith-headless
    // saves its own.
    studio.scrubTo (14.0);
    const auto studioFile = dir / "studio.alproj";
    ASSERT_TRUE (studio.processor.saveProjectToFile (studioFile, "Demo", frameWidth, frameHeight, frameRate));
    const auto demoFile = dir / "demo.alproj";
    const auto saved = runProgram ({ headlessProgram(), "--save-demo-project", demoFile.getFullPathName() });
    ASSERT_TRUE (saved.succeeded()) << saved.getOutputText();

    // The studio opening the file it saved shows the first scene's look at once, as before.
    {
        Studio reopened;
        ASSERT_TRUE (reopened.processor.loadProjectFromFile (studioFile, nullptr, nullptr, nullptr, nullptr));
        reopened.panel->notifyProjectLoaded();
        const int f = frameAt (checkedTimes[0]);
        const auto stage = reopened.stageAt (checkedTimes[0], exported.features.at (f));
        saveSideBySide ({ stage, exported.drawn.at (f) }, "frame-at-time-demo-reopened-0.5s.png");
        EXPECT_TRUE (samePixels (stage, exported.drawn.at (f))) << meanDifference (stage, exported.drawn.at (f));
    }

    renderHeadless (studioFile, dir / "headless-studio.mp4");
    renderHeadless (demoFile, dir / "headless-demo.mp4");
    expectOneFrameAtEachTime (studio, exported, studioExport,
                              { { "auralith-headless of the studio's file", dir / "headless-studio.mp4" },
                                { "auralith-headless of --save-demo-project", dir / "headless-demo.mp4" } },
                              "frame-at-time-demo");
}

TEST (FrameAtTime, ASmallProjectIsOnePictureOnTheStageInTheExportAndHeadless)
{
    ScopedTempDir dir;
    const auto picture = dir / "picture.png";
    const auto video = dir / "clip.mp4";
    const auto sound = dir / "sound.wav";
    makeWithFFmpeg ({ "-f", "lavfi", "-i", "testsrc=size=160x90:rate=1", "-frames:v", "1", picture.getFullPathName() });
    makeWithFFmpeg ({ "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-t", "4", "-pix_fmt", "yuv420p",
                      "-c:v", "libx264", "-g", "10", video.getFullPathName() });
    makeWithFFmpeg ({ "-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000", "-t", "16", "-ac", "2",
                      sound.getFullPathName() });

    Studio studio;
    auto& m = studio.processor.timelineModel;
    m.resetToBlankProject();
    ASSERT_TRUE (m.importAudioFile (sound, 0.0, -1));
    const int scenes = m.addTrack (TimelineTrackType::Scene);
    m.addSceneClip ("Verse: Mandala", 0.0, 8.0, 7, -1, scenes, 1, 1);
    m.addSceneClip ("Hook: Hive", 8.0, 8.0, 10, -1, scenes, 1, 1);
    ASSERT_TRUE (m.importVideoFile (picture, 0.0, -1, false));
    ASSERT_TRUE (m.importVideoFile (video, 5.0, -1, false));
    ASSERT_EQ (m.mediaClips.size(), 2u);
    // Both small, in two corners, so the scenes behind them show.
    m.setMediaClipTransform (0, 0.22f, 0.25f, 0.35f, 0.35f, false);
    m.setMediaClipTransform (1, 0.78f, 0.7f, 0.35f, 0.35f, false);
    m.addLyricClip (0.0, 15.0, "ONE PICTURE", m.getFirstTrackOfType (TimelineTrackType::Lyrics));
    switchOverlayOn (studio.processor.parameters);
    studio.scrubTo (0.0); // the studio back at the start: the clip there is applied

    const auto studioExport = dir / "studio.mp4";
    const auto exported = exportThroughStudio (studio, studioExport, 16.0);
    studio.scrubTo (10.0);
    const auto studioFile = dir / "small.alproj";
    ASSERT_TRUE (studio.processor.saveProjectToFile (studioFile, "Small", frameWidth, frameHeight, frameRate));
    renderHeadless (studioFile, dir / "headless-small.mp4");
    expectOneFrameAtEachTime (studio, exported, studioExport,
                              { { "auralith-headless of the studio's file", dir / "headless-small.mp4" } },
                              "frame-at-time-small");
}

TEST (FrameAtTime, ACustomShaderProjectIsOnePictureOnTheStageInTheExportAndHeadless)
{
    if (const auto why = offscreenshader::whyUnavailable(); why.isNotEmpty())
        GTEST_SKIP() << "no offscreen OpenGL here: " << why.toStdString();

    ScopedTempDir dir;
    const auto sound = dir / "sound.wav";
    makeWithFFmpeg ({ "-f", "lavfi", "-i", "sine=frequency=110:sample_rate=48000:beep_factor=4", "-t", "16", "-ac", "2",
                      sound.getFullPathName() });
    // Moves with the clock and the sound: rings from the centre, the spectrum across, the bass in blue.
    const auto shader = dir / "rings.glsl";
    ASSERT_TRUE (shader.replaceWithText ("void mainImage (out vec4 c, in vec2 p) {\n"
                                         "    vec2 uv = p / iResolution.xy;\n"
                                         "    float bar = texture (iChannel0, vec2 (uv.x, 0.25)).r;\n"
                                         "    float ring = 0.5 + 0.5 * sin (length (uv - 0.5) * 18.0 - iTime * 4.0);\n"
                                         "    c = vec4 (ring * uv.x, bar, 0.4 + 0.6 * uBass, 1.0);\n"
                                         "}\n"));

    Studio studio;
    auto& m = studio.processor.timelineModel;
    m.resetToBlankProject();
    ASSERT_TRUE (m.importAudioFile (sound, 0.0, -1));
    const int scenes = m.addTrack (TimelineTrackType::Scene);
    m.addSceneClip ("Shader", 0.0, 8.0, -1, 72, scenes, 1, 1);
    m.addSceneClip ("Hybrid wall", 8.0, 8.0, -1, 77, scenes, 2, 2); // the shader in every tile, a mesh over it
    m.addLyricClip (0.0, 15.0, "ONE SHADER", m.getFirstTrackOfType (TimelineTrackType::Lyrics));
    switchOverlayOn (studio.processor.parameters);
    studio.processor.fragFile = shader;
    studio.stage.syncCustomAssetsFromProcessor(); // as after an import
    studio.scrubTo (0.0);

    const auto studioExport = dir / "studio.mp4";
    const auto exported = exportThroughStudio (studio, studioExport, 16.0);
    const auto studioFile = dir / "shader.alproj";
    ASSERT_TRUE (studio.processor.saveProjectToFile (studioFile, "Shader", frameWidth, frameHeight, frameRate));
    renderHeadless (studioFile, dir / "headless-shader.mp4");
    expectOneFrameAtEachTime (studio, exported, studioExport,
                              { { "auralith-headless of the studio's file", dir / "headless-shader.mp4" } },
                              "frame-at-time-shader");

    // The shader is what is drawn: the export differs from the same project without it.
    const int f = frameAt (2.0);
    studio.processor.fragFile = juce::File();
    studio.stage.syncCustomAssetsFromProcessor();
    studio.scrubTo (2.0);
    const auto without = studio.stageAt (2.0, exported.features.at (f));
    EXPECT_GT (meanDifference (without, exported.drawn.at (f)), 20.0);
}

TEST (FrameAtTime, AClipWhoseModeChangedLooksTheSameWhicheverClipWasVisitedBefore)
{
    Studio studio;
    auto& m = studio.processor.timelineModel;
    const auto names = getVisualModeNames();
    constexpr double intro = 1.0, drop = 6.0, bridge = 10.0;
    const int mode = 21;

    // Timeline > Change Visual Mode on the Intro clip, with the playhead in it.
    studio.scrubTo (intro);
    studio.panel->handleSceneClipMenuResult (0, intro, 1000 + mode);
    EXPECT_EQ (m.sceneClips[0].name, "Intro: " + names[mode]); // the label names what is drawn
    EXPECT_EQ (m.sceneClips[0].factoryPreset, 0);

    const AudioFeatureFrame quiet {};
    const auto lookAfter = [&] (double before) {
        studio.scrubTo (before);
        studio.scrubTo (intro);
        std::vector<float> values;
        for (const auto* id : PresetManager::getPresetParameterIds())
            values.push_back (getPlainParameterValue (studio.processor.parameters, id));
        return std::make_pair (values, studio.stageAt (intro, quiet));
    };
    const auto [afterDrop, dropFrame] = lookAfter (drop);
    const auto [afterBridge, bridgeFrame] = lookAfter (bridge);
    saveSideBySide ({ dropFrame, bridgeFrame }, "mode-change-intro-after-drop-and-after-bridge.png");
    EXPECT_EQ (afterDrop, afterBridge);
    EXPECT_EQ ((int) getPlainParameterValue (studio.processor.parameters, "visual_mode"), mode);
    EXPECT_TRUE (samePixels (dropFrame, bridgeFrame)) << meanDifference (dropFrame, bridgeFrame);

    // Its export, started while the studio shows the Bridge, draws the Intro the same way.
    studio.scrubTo (bridge);
    ScopedTempDir dir;
    FakeProcessLauncher launcher;
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    HardwareCodecRecommendation probe;
    VideoExportSettings s;
    s.outputFile = dir / "intro.mp4";
    s.width = frameWidth;
    s.height = frameHeight;
    s.fps = frameRate;
    s.startSeconds = intro;
    s.endSeconds = intro + 0.1;
    VideoExportSession session (launcher, &probe);
    ASSERT_TRUE (session.begin (studio.processor, studio.stage, s));
    session.renderNextFrame();
    const auto exported = session.getFrameImage().createCopy();
    const auto feature = studio.processor.analyzer.currentFrame;
    session.finish (true);
    studio.scrubTo (intro);
    const auto stage = studio.stageAt (intro, feature);
    saveSideBySide ({ stage, exported }, "mode-change-intro-stage-and-export.png");
    EXPECT_TRUE (samePixels (stage, exported)) << meanDifference (stage, exported);
}

TEST (FrameAtTime, AClipDeletedWhileTheDialogRendersDoesNotReachTheFile)
{
    ScopedTempDir dir;
    const double seconds = 8.0;

    // The untouched project's export.
    const auto untouched = dir / "untouched.mp4";
    {
        Studio studio;
        exportThroughStudio (studio, untouched, seconds);
    }

    // The same export from the export dialog beside the studio's stage and timeline, in one
    // window; at frame 26 the user clicks the Drop clip in the timeline and presses Delete.
    Studio studio;
    juce::Component window;
    window.setSize (1400, 700);
    window.addAndMakeVisible (studio.stage);
    window.addAndMakeVisible (*studio.panel);
    studio.stage.setBounds (0, 450, 680, 250);
    studio.panel->setBounds (700, 0, 700, 700);
    CloudRenderDialog dialog (studio.processor, studio.stage);
    window.addAndMakeVisible (dialog);
    dialog.setBounds (0, 0, 680, 440);
    window.addToDesktop (0);
    window.setVisible (true);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    auto& m = studio.processor.timelineModel;
    const int clips = (int) m.sceneClips.size();
    const auto dropInWindow = studio.panel->getPosition().toFloat()
                              + juce::Point<float> (studio.panel->timeSecondsToX (6.0),
                                                    (float) studio.panel->trackIndexToY (m.sceneClips[1].track) + 12.0f);
    const auto clickTheDrop = [&] {
        const auto now = juce::Time::currentTimeMillis();
        for (const auto& [buttons, when] : { std::pair { (int) juce::ModifierKeys::leftButtonModifier, now },
                                             std::pair { 0, now + 20 } })
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, dropInWindow,
                                    juce::ModifierKeys (buttons), juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, when);
    };
    const auto pressDelete = [&] {
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::deleteKey));
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::backspaceKey));
    };
    // Selected already, so a key that got through would delete it even if the click did not.
    studio.panel->selectedClipKind = SelectedClipKind::Scene;
    studio.panel->selectedClipIndex = 1;

    const auto output = dir / "dialog.mp4";
    dialog.pathEditor.setText (output.getFullPathName());
    dialog.setProjectFormat (frameWidth, frameHeight, frameRate);
    dialog.encoderBox.setSelectedId (4); // the CPU's H.264, as the untouched export
    dialog.startLocalButton.onClick();
    ASSERT_TRUE (dialog.isRendering()) << dialog.statusLabel.getText();
    ASSERT_EQ (dialog.getSession().settings.width, frameWidth);

    bool pressed = false;
    for (int tick = 0; tick < 100000 && dialog.isRendering(); ++tick)
    {
        dialog.tick();
        if (! pressed && dialog.getSession().frameIndex >= 26)
        {
            pressed = true;
            clickTheDrop();
            pressDelete();
        }
    }
    ASSERT_TRUE (pressed);
    ASSERT_FALSE (dialog.isRendering());
    EXPECT_EQ ((int) m.sceneClips.size(), clips) << "an edit reached the project while it rendered";

    // The file is the untouched project's, frame for frame after the press too.
    for (const int f : { 20, 40, 60, 79 })
    {
        const auto a = decodeFrame (untouched, f, frameWidth, frameHeight);
        const auto b = decodeFrame (output, f, frameWidth, frameHeight);
        ASSERT_TRUE (a.isValid() && b.isValid()) << f;
        EXPECT_TRUE (samePixels (a, b)) << "frame " << f << ": " << meanDifference (a, b);
        if (f == 60)
            saveSideBySide ({ a, b }, "delete-mid-render-untouched-and-dialog-6s.png");
    }

    // Once it has rendered the studio is the user's again: the same click and key delete the clip.
    clickTheDrop();
    pressDelete();
    ASSERT_EQ ((int) m.sceneClips.size(), clips - 1);
    for (const auto& c : m.sceneClips)
        EXPECT_FALSE (c.name.startsWith ("Drop")) << "the click deleted " << c.name;
    window.removeChildComponent (&dialog);
}

TEST (FrameAtTime, TheInEditorExportTakesTheStudiosKeysUntilItEnds)
{
    // The editor with its timeline, the Drop clip selected and the keys on the timeline; the
    // export's overlay goes over it.
    ScopedTempDir dir;
    Studio studio;
    struct Editor : juce::Component
    {
        std::unique_ptr<juce::FileChooser> importChooser;
        std::unique_ptr<ExportProgressOverlay> exportOverlay;
    } editor;
    editor.setSize (900, 500);
    editor.addAndMakeVisible (*studio.panel);
    studio.panel->setBounds (editor.getLocalBounds());
    editor.addToDesktop (0);
    editor.setVisible (true);
    auto& m = studio.processor.timelineModel;
    const int clips = (int) m.sceneClips.size();
    studio.panel->selectedClipKind = SelectedClipKind::Scene;
    studio.panel->selectedClipIndex = 1;
    studio.panel->grabKeyboardFocus();

    ExportOverlayHost host { editor, studio.processor, studio.stage, editor.importChooser, editor.exportOverlay,
                             frameWidth, frameHeight, frameRate, [] {}, [] (auto, auto&, auto&) {}, {} };
    InEditorExport::startOverlay (host, InEditorExport::makeSettings (dir / "overlay.mp4", frameWidth, frameHeight,
                                                                      frameRate, 16.0));
    ASSERT_NE (editor.exportOverlay, nullptr);
    ASSERT_TRUE (editor.exportOverlay->hasStarted());
    editor.exportOverlay->tick();

    editor.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::deleteKey));
    EXPECT_EQ ((int) m.sceneClips.size(), clips) << "a key reached the timeline behind the running export";

    editor.exportOverlay->finishNow (true);
    studio.panel->grabKeyboardFocus();
    editor.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::deleteKey));
    EXPECT_EQ ((int) m.sceneClips.size(), clips - 1) << "the keys are the studio's again once the export ended";
    editor.exportOverlay.reset();
}
