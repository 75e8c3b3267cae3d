// SPDX-License-Identifier: GPL-3.0-or-later
// The export session against a scripted encoder: settings checks and rounding, the encoder
// command and its fallback, the bytes written per frame, the scene clip and analyser
// handling, and what happens to the files on cancel, failure and destruction.
#include "DeliveryTestSupport.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "delivery/VideoExporter.h"
#include "shared/FakeProcessLauncher.h"
#include "visual/VisualizerCanvas.h"

#include <gtest/gtest.h>

using namespace gwk;
using namespace gwk::test;

namespace
{
struct ExportSessionTest : ::testing::Test
{
    GlowdeckProcessor processor;
    VisualizerCanvas stage { processor };
    FakeProcessLauncher launcher;
    HardwareCodecRecommendation probe; // no GPU family
    ScopedTempDir dir;

    void SetUp() override { stage.stopTimer(); }

    VideoExportSettings small (double seconds = 0.5, int fps = 10)
    {
        VideoExportSettings s;
        s.outputFile = dir / "out.mp4";
        s.width = 32;
        s.height = 24;
        s.fps = fps;
        s.startSeconds = 0.0;
        s.endSeconds = seconds;
        return s;
    }

    juce::StringArray encoderCall() const
    {
        for (const auto& l : launcher.launches)
            if (l.arguments[1] == "-y")
                return l.arguments;
        return {};
    }

    float plain (const char* id) { return getPlainParameterValue (processor.parameters, id); }
};

juce::String afterOption (const juce::StringArray& args, const juce::String& option)
{
    const int i = args.indexOf (option);
    return i >= 0 ? args[i + 1] : juce::String();
}
} // namespace

TEST_F (ExportSessionTest, InvalidSettingsFailBeforeAnythingRuns)
{
    struct Case { const char* what; int w, h, fps; double start, end; juce::File output; };
    const auto out = dir / "out.mp4";
    const Case cases[] = {
        { "width 1 rounds to 0", 1, 240, 30, 0.0, 1.0, out },
        { "width 0", 0, 240, 30, 0.0, 1.0, out },
        { "negative height", 320, -2, 30, 0.0, 1.0, out },
        { "no frame rate", 320, 240, 0, 0.0, 1.0, out },
        { "empty range", 320, 240, 30, 2.0, 2.0, out },
        { "reversed range", 320, 240, 30, 3.0, 1.0, out },
        { "no output file", 320, 240, 30, 0.0, 1.0, {} },
        { "output is a folder", 320, 240, 30, 0.0, 1.0, dir.get() },
        { "output folder missing", 320, 240, 30, 0.0, 1.0, (dir / "missing").getChildFile ("out.mp4") },
    };
    for (const auto& c : cases)
    {
        VideoExportSession session (launcher, &probe);
        auto s = small();
        s.width = c.w; s.height = c.h; s.fps = c.fps; s.startSeconds = c.start; s.endSeconds = c.end;
        s.outputFile = c.output;
        EXPECT_FALSE (session.begin (processor, stage, s)) << c.what;
        EXPECT_TRUE (session.hasFailed()) << c.what;
        EXPECT_FALSE (session.renderNextFrame()) << c.what;
    }
    EXPECT_TRUE (launcher.launches.empty());
    EXPECT_TRUE (listFolder (dir.get()).isEmpty());
    EXPECT_FALSE (stage.isExportRenderingActive());
}

TEST_F (ExportSessionTest, ASecondSessionOnABusyStageIsRefused)
{
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    VideoExportSession first (launcher, &probe), second (launcher, &probe);
    ASSERT_TRUE (first.begin (processor, stage, small()));
    EXPECT_FALSE (second.begin (processor, stage, small())); // returns instead of waiting for the analyser
    EXPECT_TRUE (second.hasFailed());
    EXPECT_EQ (launcher.launches.size(), 1u);
    EXPECT_TRUE (first.renderNextFrame());
    first.finish (true);
    EXPECT_TRUE (second.begin (processor, stage, small()));
    second.finish (true);
}

TEST_F (ExportSessionTest, SizesFramesAndAudioSlicesAreRounded)
{
    struct Case { const char* what; int w, h, fps; double seconds, rate; int frames, samples; const char* size; };
    const Case cases[] = {
        { "odd size", 1921, 1081, 30, 1.0, 48000.0, 30, 1600, "1920x1080" },
        { "short range", 64, 48, 30, 0.01, 48000.0, 1, 1600, "64x48" },
        { "ten seconds", 64, 48, 60, 10.0, 48000.0, 600, 800, "64x48" },
        { "44.1 kHz at 120 fps", 64, 48, 120, 1.0, 44100.0, 120, 367, "64x48" },
    };
    for (const auto& c : cases)
    {
        processor.timelineModel.resetToBlankProject();
        processor.timelineModel.addGeneratedDemoClip (4.0, c.rate, 0);

        VideoExportSession session (launcher, &probe);
        auto s = small (c.seconds, c.fps);
        s.width = c.w; s.height = c.h;
        ASSERT_TRUE (session.begin (processor, stage, s)) << c.what;
        EXPECT_EQ (session.totalFrames, c.frames) << c.what;
        EXPECT_EQ (session.samplesPerFrame, c.samples) << c.what;
        EXPECT_EQ (juce::String (session.settings.width) + "x" + juce::String (session.settings.height), c.size) << c.what;
        const auto call = encoderCall();
        EXPECT_EQ (afterOption (call, "-video_size"), c.size) << c.what;
        EXPECT_EQ (afterOption (call, "-ar"), juce::String ((int) c.rate)) << c.what;
        session.finish (true);
        launcher.launches.clear();
    }
}

TEST_F (ExportSessionTest, AudioOnAndOffAndTheFilesBesideTheOutput)
{
    const auto existing = dir / "out.mp4";
    existing.replaceWithText ("the user's earlier film");

    for (const bool audio : { true, false })
    {
        launcher.launches.clear();
        VideoExportSession session (launcher, &probe);
        auto s = small();
        s.includeAudio = audio;
        ASSERT_TRUE (session.begin (processor, stage, s));
        const auto call = encoderCall();
        const auto partial = session.getPartialOutputFile();

        // Frames go to a claimed name beside the output, never to the output itself.
        EXPECT_EQ (call[call.size() - 1], partial.getFullPathName());
        EXPECT_EQ (partial.getParentDirectory(), dir.get());
        EXPECT_TRUE (partial.getFileName().startsWith ("out_partial_") && partial.hasFileExtension ("mp4"));
        EXPECT_EQ (call[call.size() - 3], "-movflags");
        EXPECT_EQ (call[call.size() - 2], "+faststart");

        if (audio)
        {
            const auto mixdown = session.getTemporaryMixdownFile();
            EXPECT_TRUE (mixdown.getFileName().startsWith ("out_temp_mixdown_")) << mixdown.getFileName();
            EXPECT_TRUE (mixdown.existsAsFile());
            EXPECT_EQ (call.indexOf (mixdown.getFullPathName()), call.indexOf ("-i", false, call.indexOf ("-i") + 1) + 1);
            EXPECT_TRUE (call.contains ("-shortest"));
            EXPECT_EQ (afterOption (call, "-c:a"), "aac");
            EXPECT_EQ (afterOption (call, "-b:a"), "320k");
        }
        else
        {
            EXPECT_EQ (call.indexOf ("-i", false, call.indexOf ("-i") + 1), -1);
            EXPECT_FALSE (call.contains ("-shortest"));
        }
        EXPECT_FALSE (session.finish (true));
        EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("out.mp4"));
        EXPECT_EQ (existing.loadFileAsString(), "the user's earlier film");
    }
}

TEST_F (ExportSessionTest, EncoderStartFallsBackOnceToCpuH264)
{
    HardwareCodecRecommendation nvenc;
    nvenc.hasNvenc = true;
    nvenc.recommendedPreset = GpuH264;

    launcher.script = [] (const juce::StringArray& args)
    {
        FakeProcessScript s;
        s.failToStart = args.contains ("h264_nvenc");
        s.neverExits = true;
        return s;
    };
    VideoExportSession session (launcher, &nvenc);
    ASSERT_TRUE (session.begin (processor, stage, small()));
    ASSERT_EQ (launcher.launches.size(), 2u);
    EXPECT_TRUE (launcher.launches[0].arguments.contains ("h264_nvenc"));
    EXPECT_EQ (afterOption (launcher.launches[1].arguments, "-c:v"), "libx264");
    EXPECT_EQ (afterOption (launcher.launches[1].arguments, "-preset"), "superfast");
    EXPECT_EQ (session.encoderLabel, "Ultra-Fast CPU H.264 (superfast / CRF 18)");
    EXPECT_FALSE (session.finish (true));

    // Neither start works (no ffmpeg at all): nothing is left beside the output.
    launcher.launches.clear();
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.failToStart = true; return s; };
    EXPECT_FALSE (session.begin (processor, stage, small()));
    EXPECT_EQ (launcher.launches.size(), 2u);
    EXPECT_TRUE (listFolder (dir.get()).isEmpty());
    EXPECT_FALSE (stage.isExportRenderingActive());
}

TEST_F (ExportSessionTest, EachFrameIsWrittenWholeAsBgraRowsTopFirst)
{
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    VideoExportSession session (launcher, &probe);
    ASSERT_TRUE (session.begin (processor, stage, small (0.5, 10)));
    EXPECT_TRUE (stage.isExportRenderingActive());

    int calls = 0;
    while (session.renderNextFrame())
        ++calls;
    EXPECT_EQ (calls + 1, 5);
    EXPECT_EQ (session.frameIndex, 5);
    EXPECT_FALSE (session.renderNextFrame()); // drained
    EXPECT_TRUE (session.waitForPendingFrames());

    const auto& written = launcher.launches[0].process->getWrittenInput();
    const size_t frameSize = 32 * 24 * 4;
    ASSERT_EQ (written.getSize(), 5 * frameSize);

    // The last frame's bytes are the image's pixels: B, G, R, A, top row first.
    const auto& image = session.getFrameImage();
    const auto* last = static_cast<const juce::uint8*> (written.getData()) + 4 * frameSize;
    for (const auto& [x, y] : { std::pair { 0, 0 }, { 31, 0 }, { 5, 7 }, { 0, 23 }, { 31, 23 } })
    {
        const auto c = image.getPixelAt (x, y);
        const auto* p = last + ((size_t) y * 32 + (size_t) x) * 4;
        EXPECT_EQ (p[0], c.getBlue());
        EXPECT_EQ (p[1], c.getGreen());
        EXPECT_EQ (p[2], c.getRed());
        EXPECT_EQ (p[3], c.getAlpha());
    }
    EXPECT_FALSE (session.finish (true));
    EXPECT_FALSE (stage.isExportRenderingActive());
}

TEST_F (ExportSessionTest, SceneClipUnderThePlayheadSetsModeAndGrid)
{
    auto& timeline = processor.timelineModel;
    ASSERT_GE (timeline.sceneClips.size(), 2u);
    // Demo clip 0 covers the start; give it a preset-less clip with a broken preset index.
    timeline.sceneClips[0].visualMode = -1;
    timeline.sceneClips[0].factoryPreset = 99;
    timeline.sceneClips[0].gridRows = 3;
    timeline.sceneClips[0].gridCols = 2;
    ASSERT_TRUE (setPlainParameterValue (processor.parameters, "visual_mode", 13.0f));

    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    VideoExportSession session (launcher, &probe);
    ASSERT_TRUE (session.begin (processor, stage, small (0.5, 10)));
    session.renderNextFrame();
    EXPECT_EQ ((int) plain ("visual_mode"), 13);
    EXPECT_EQ ((int) plain ("grid_rows"), 3);
    EXPECT_EQ ((int) plain ("grid_cols"), 2);
    EXPECT_DOUBLE_EQ (timeline.playheadSeconds.load(), 0.0);

    // A clip with a factory preset takes the preset's mode and category.
    timeline.sceneClips[0].factoryPreset = 6;
    const int presetMode = processor.presetManager.getFactoryPresets()[6].visualMode;
    session.renderNextFrame();
    EXPECT_EQ ((int) plain ("visual_mode"), presetMode);
    EXPECT_EQ ((int) plain ("visual_category"), presetMode / 8);
    EXPECT_DOUBLE_EQ (timeline.playheadSeconds.load(), 0.1);
    session.finish (true);
}

TEST_F (ExportSessionTest, EncoderThatEndedFailsTheExportAndKeepsTheUsersFile)
{
    const auto existing = dir / "out.mp4";
    existing.replaceWithText ("keep me");
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.exitCode = 1; return s; }; // ends at once

    VideoExportSession session (launcher, &probe);
    ASSERT_TRUE (session.begin (processor, stage, small()));
    // The first frame's write fails in the background; the next call stops the export.
    int calls = 0;
    while (session.renderNextFrame())
        ++calls;
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (session.hasFailed());
    EXPECT_EQ (session.frameIndex, 1);
    EXPECT_FALSE (session.renderNextFrame());
    EXPECT_FALSE (session.finish (false));
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("out.mp4"));
}

TEST_F (ExportSessionTest, OutputIsReplacedOnlyByACompleteExport)
{
    const auto existing = dir / "out.mp4";
    struct Case { const char* what; int exitCode; bool renderAll, cancel; bool replaced; };
    const Case cases[] = {
        { "complete", 0, true, false, true },
        { "encoder error", 1, true, false, false },
        { "stopped early without cancel", 0, false, false, false },
        { "cancelled", 0, false, true, false },
        { "cancelled after the last frame", 0, true, true, false },
    };
    for (const auto& c : cases)
    {
        existing.replaceWithText ("earlier");
        // The stand-in encoder ends with its code a second after it started (or when killed).
        launcher.script = [&c] (const juce::StringArray&) { FakeProcessScript s; s.exitCode = c.exitCode; s.exitAfterMs = 1000; return s; };

        VideoExportSession session (launcher, &probe);
        auto s = small (0.2, 10);
        ASSERT_TRUE (session.begin (processor, stage, s)) << c.what;
        if (c.renderAll)
            while (session.renderNextFrame()) {}
        else
            session.renderNextFrame();
        const auto partial = session.getPartialOutputFile();
        partial.replaceWithText ("new film"); // what the encoder would have written
        EXPECT_EQ (session.finish (c.cancel), c.replaced) << c.what;
        EXPECT_EQ (existing.loadFileAsString(), c.replaced ? "new film" : "earlier") << c.what;
        EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("out.mp4")) << c.what;
    }
}

TEST_F (ExportSessionTest, DestroyingARunningSessionLeavesNothingBehind)
{
    const auto existing = dir / "out.mp4";
    existing.replaceWithText ("keep me");
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    {
        VideoExportSession session (launcher, &probe);
        ASSERT_TRUE (session.begin (processor, stage, small()));
        session.renderNextFrame();
        EXPECT_EQ (listFolder (dir.get()).size(), 3); // output, partial output, mixdown
    }
    EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("out.mp4"));
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    EXPECT_FALSE (stage.isExportRenderingActive());

    // The analyser is free again for the audio threads.
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    juce::MidiBuffer midi;
    const int before = processor.analyzer.getFifo().abstractFifo.getNumReady();
    processor.processBlock (block, midi);
    EXPECT_EQ (processor.analyzer.getFifo().abstractFifo.getNumReady(), before + 256);
}

TEST_F (ExportSessionTest, SameProjectGivesTheSameBytesWhateverTheStageDoes)
{
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    processor.prepareToPlay (48000.0, 512);
    juce::Random random (7);
    juce::AudioBuffer<float> noise (2, 512);
    juce::MidiBuffer midi;
    const auto liveActivity = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                noise.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
        processor.processBlock (noise, midi); // the host keeps playing
        stage.tick (juce::Time::getMillisecondCounterHiRes() / 1000.0);
        juce::Image live (juce::Image::ARGB, 40, 30, true);
        juce::Graphics g (live);
        stage.paint (g);
    };

    const auto exportOnce = [&] (bool busyStage)
    {
        launcher.launches.clear();
        VideoExportSession session (launcher, &probe);
        auto s = small (1.0, 10);
        s.width = 64; s.height = 48;
        EXPECT_TRUE (session.begin (processor, stage, s));
        while (true)
        {
            if (busyStage)
                liveActivity();
            if (! session.renderNextFrame())
                break;
        }
        EXPECT_TRUE (session.waitForPendingFrames());
        juce::MemoryBlock bytes (launcher.launches[0].process->getWrittenInput());
        session.finish (true);
        return bytes;
    };

    const auto first = exportOnce (false);
    for (int i = 0; i < 10; ++i)
        liveActivity(); // the live stage runs between the exports
    const auto second = exportOnce (true);
    ASSERT_EQ (first.getSize(), (size_t) 10 * 64 * 48 * 4);
    EXPECT_TRUE (first == second);
}

TEST_F (ExportSessionTest, ADragHoverOnTheStageNeverReachesTheExportedFrames)
{
    // An effect drag over the live stage (the export dialog is not modal) outlines a tile there;
    // exported frames are the same bytes with or without it, on a single tile and on a wall.
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    const auto exportOnce = [&] (int hoverTile)
    {
        stage.dragHoverTile = hoverTile;
        launcher.launches.clear();
        VideoExportSession session (launcher, &probe);
        auto s = small (0.3, 10);
        s.width = 64; s.height = 48;
        s.includeAudio = false;
        EXPECT_TRUE (session.begin (processor, stage, s));
        while (session.renderNextFrame()) {}
        EXPECT_TRUE (session.waitForPendingFrames());
        juce::MemoryBlock bytes (launcher.launches[0].process->getWrittenInput());
        session.finish (true);
        stage.dragHoverTile = -1;
        return bytes;
    };

    for (const int gridSize : { 1, 3 })
    {
        SCOPED_TRACE (gridSize);
        {
            const juce::ScopedLock sl (processor.timelineModel.lock);
            processor.timelineModel.sceneClips[0].gridRows = processor.timelineModel.sceneClips[0].gridCols = gridSize;
        }
        const auto plainFrames = exportOnce (-1);
        const auto hovered = exportOnce (0);
        ASSERT_EQ (plainFrames.getSize(), (size_t) 3 * 64 * 48 * 4);
        EXPECT_TRUE (plainFrames == hovered);
    }

    // The live stage still shows it.
    stage.setSize (64, 48);
    const auto live = [&] (int hoverTile) {
        stage.dragHoverTile = hoverTile;
        juce::Image image (juce::Image::ARGB, 64, 48, true);
        juce::Graphics g (image);
        stage.paint (g);
        stage.dragHoverTile = -1;
        return image;
    };
    const auto withHover = live (0), without = live (-1);
    bool differs = false;
    for (int y = 0; y < 48 && ! differs; ++y)
        for (int x = 0; x < 64 && ! differs; ++x)
            differs = withHover.getPixelAt (x, y) != without.getPixelAt (x, y);
    EXPECT_TRUE (differs);
}

TEST_F (ExportSessionTest, AFarOutClipExportsABoundedFrameCountOrIsRefused)
{
    // A project whose clip ends at 1e9 s: the reader brings it within its limit, so exporting the
    // whole timeline counts a bounded number of frames.
    auto xml = juce::parseXML ("<Timeline><Tracks><Track type='1'/></Tracks>"
                               "<SceneClips><SceneClip track='0' start='0' duration='1e9'/></SceneClips></Timeline>");
    ASSERT_NE (xml, nullptr);
    processor.timelineModel.loadFromXml (*xml);
    const double total = processor.timelineModel.getTotalDurationSeconds();
    EXPECT_EQ (total, TimelineModel::kMaxClipTimeSeconds);
    {
        VideoExportSession session (launcher, &probe);
        auto s = small (total, 60);
        s.includeAudio = false;
        ASSERT_TRUE (session.begin (processor, stage, s));
        EXPECT_EQ (session.totalFrames, (int) (TimelineModel::kMaxClipTimeSeconds * 60));
        session.finish (true);
    }

    // A range whose frames no frame counter holds is refused before anything runs.
    launcher.launches.clear();
    for (const double end : { 1.0e9, 1.0e300 })
    {
        VideoExportSession session (launcher, &probe);
        auto s = small (end, 60);
        s.includeAudio = false;
        EXPECT_FALSE (session.begin (processor, stage, s)) << end;
        EXPECT_TRUE (session.hasFailed());
    }
    EXPECT_TRUE (launcher.launches.empty());
    EXPECT_FALSE (stage.isExportRenderingActive());
}

TEST_F (ExportSessionTest, OneCallExportReportsItsStatuses)
{
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.exitAfterMs = 50; return s; };
    juce::StringArray statuses;
    std::vector<float> progress;
    auto s = small (0.5, 10);
    s.encoderPreset = CpuH264Fast;

    // Cancelled at once: no frame, no finalising.
    EXPECT_FALSE (VideoExporter::exportTimelineToVideo (processor, stage, s, [&] (float p) { progress.push_back (p); },
                                                        [] { return true; },
                                                        [&] (const juce::String& t) { statuses.add (t); }, launcher));
    EXPECT_EQ (statuses, juce::StringArray ("Mixing down timeline master audio..."));
    EXPECT_TRUE (progress.empty());
    EXPECT_EQ (launcher.launches.size(), 1u);
    EXPECT_FALSE ((dir / "out.mp4").exists());
}

TEST_F (ExportSessionTest, OneCallExportRunsToTheEnd)
{
    // The stand-in encoder ends with status 0 a second and a half after it started.
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.exitAfterMs = 1500; return s; };
    juce::StringArray statuses;
    std::vector<float> progress;
    auto s = small (0.5, 10);
    s.encoderPreset = CpuH264Fast;
    EXPECT_TRUE (VideoExporter::exportTimelineToVideo (processor, stage, s, [&] (float p) { progress.push_back (p); },
                                                       [] { return false; },
                                                       [&] (const juce::String& t) { statuses.add (t); }, launcher));
    EXPECT_EQ (progress, (std::vector<float> { 0.2f, 0.4f, 0.6f, 0.8f, 1.0f }));
    EXPECT_EQ (statuses, juce::StringArray ({ "Mixing down timeline master audio...", "Rendering frame 4 / 5 (80%)",
                                              "Rendering frame 5 / 5 (100%)", "Finalizing H.264 / AAC MP4 container..." }));
    EXPECT_TRUE ((dir / "out.mp4").existsAsFile());
}
