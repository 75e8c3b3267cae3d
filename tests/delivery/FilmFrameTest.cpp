// SPDX-License-Identifier: GPL-3.0-or-later
// A film holds its project, every frame of it: the look before the first scene is the project's
// whatever the studio showed when the export began; a short sound anywhere in a frame's stretch
// reaches that frame at any frame rate and sample rate; the film is as long as the project, its
// last frame and the song's end included; a lyric line hands over to the next without a frame
// that shows both.
#include "DeliveryTestSupport.h"
#include "StageTestSupport.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "delivery/VideoExporter.h"
#include "shared/FakeProcessLauncher.h"
#include "timeline_editor/TimelineEditorUI.h"
#include "visual/VisualizerCanvas.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>

using namespace gwk;
using namespace gwk::test;

namespace
{
constexpr int smallWidth = 160, smallHeight = 90;

/** The renderer under test; AURALITH_HEADLESS_UNDER_TEST names another build's. */
juce::String headlessProgram()
{
    if (const char* other = std::getenv ("AURALITH_HEADLESS_UNDER_TEST"); other != nullptr && *other != 0)
        return other;
    return AURALITH_HEADLESS_PROGRAM;
}

/** A stereo 24-bit WAV of `seconds` at `rate`: a quiet hum, and a 20 ms burst of noise at each
    of `clicks` (seconds). */
juce::File writeSong (const juce::File& file, double rate, double seconds, const std::vector<double>& clicks)
{
    const int n = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> buffer (2, n);
    juce::Random random (3);
    for (int i = 0; i < n; ++i)
    {
        const float hum = 0.02f * std::sin (2.0f * juce::MathConstants<float>::pi * 110.0f * (float) i / (float) rate);
        buffer.setSample (0, i, hum);
        buffer.setSample (1, i, hum);
    }
    for (const double click : clicks)
    {
        const int first = (int) std::lround (click * rate), length = (int) std::lround (0.02 * rate);
        for (int i = first; i < std::min (n, first + length); ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, random.nextFloat() * 1.6f - 0.8f);
    }
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    EXPECT_TRUE (writer != nullptr);
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (buffer, 0, n);
    return file;
}

/** Every frame an export of [0, seconds) draws, at `fps`, through an encoder that takes them all,
    and the analysis each was drawn with (when `features` is given). */
std::vector<juce::Image> exportedFrames (GlowdeckProcessor& processor, VisualizerCanvas& stage, const juce::File& folder,
                                         int fps, double seconds, std::vector<AudioFeatureFrame>* features = nullptr)
{
    FakeProcessLauncher launcher;
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.takesItsWholeInput = true; return s; };
    HardwareCodecRecommendation probe;
    VideoExportSettings s;
    s.outputFile = folder.getChildFile ("frames.mp4");
    s.width = smallWidth;
    s.height = smallHeight;
    s.fps = fps;
    s.startSeconds = 0.0;
    s.endSeconds = seconds;
    s.encoderPreset = CpuH264Fast;
    VideoExportSession session (launcher, &probe);
    std::vector<juce::Image> frames;
    EXPECT_TRUE (session.begin (processor, stage, s)) << session.getErrorText();
    for (bool more = true; more;)
    {
        more = session.renderNextFrame();
        if ((int) frames.size() < session.frameIndex)
        {
            frames.push_back (session.getFrameImage().createCopy());
            if (features != nullptr)
                features->push_back (processor.analyzer.currentFrame);
        }
    }
    EXPECT_FALSE (session.hasFailed()) << session.getErrorText();
    session.finish (true);
    return frames;
}

/** Images side by side, left to right, for looking at. */
void saveSideBySide (const std::vector<juce::Image>& images, const juce::String& name)
{
    if (images.empty())
        return;
    const int w = images.front().getWidth(), h = images.front().getHeight();
    juce::Image out (juce::Image::ARGB, w * (int) images.size() + 4 * ((int) images.size() - 1), h, true);
    juce::Graphics g (out);
    g.fillAll (juce::Colours::white);
    for (size_t i = 0; i < images.size(); ++i)
        if (images[i].isValid())
            g.drawImageAt (images[i], (int) i * (w + 4), 0);
    savePng (out, name);
}

/** The studio: a project, its stage (driven by the test) and its timeline panel, which applies
    the scene clip at the playhead as a click on the ruler does. */
struct Studio
{
    GlowdeckProcessor processor;
    VisualizerCanvas stage { processor };
    std::unique_ptr<TimelineEditorUI> panel;

    Studio()
    {
        stage.stopTimer();
        panel = std::make_unique<TimelineEditorUI> (processor);
    }

    void scrubTo (double t)
    {
        processor.timelineModel.playheadSeconds = t;
        panel->applySceneClipAtPlayhead (t, true);
        processor.timelineModel.applyTimelineAutomationToAPVTS (processor.parameters, t);
    }
};

/** A project whose first scene starts at 0.35 s: two scenes of factory presets with other
    palettes, modes and grids; nothing but the base grid before the first. */
void buildLateScenes (TimelineModel& m, const juce::File& song)
{
    m.resetToBlankProject();
    ASSERT_TRUE (m.importAudioFile (song, 0.0, -1));
    const int scenes = m.addTrack (TimelineTrackType::Scene);
    m.addSceneClip ("Verse", 0.35, 0.65, 2, -1, scenes, 1, 1);
    m.addSceneClip ("Hook", 1.0, 1.0, 6, -1, scenes, 1, 1);
}

/** Runs auralith-headless on a project at the small size. */
void renderHeadless (const juce::File& project, const juce::File& output, int fps)
{
    const auto run = runProgram ({ headlessProgram(), "--project", project.getFullPathName(), "--output",
                                   output.getFullPathName(), "--width", juce::String (smallWidth), "--height",
                                   juce::String (smallHeight), "--fps", juce::String (fps) });
    ASSERT_TRUE (run.succeeded()) << run.getOutputText();
}

/** ffprobe's duration of a file's first stream of a kind ("a" or "v"), and the video's frame count. */
double streamDuration (const juce::File& film, const juce::String& kind)
{
    const auto run = runProgram ({ "ffprobe", "-v", "error", "-select_streams", kind + ":0", "-show_entries",
                                   "stream=duration", "-of", "csv=p=0", film.getFullPathName() });
    EXPECT_TRUE (run.succeeded()) << run.getOutputText();
    return run.getOutputText().trim().getDoubleValue();
}

int videoFrameCount (const juce::File& film)
{
    const auto run = runProgram ({ "ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                   "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", film.getFullPathName() });
    EXPECT_TRUE (run.succeeded()) << run.getOutputText();
    return run.getOutputText().trim().getIntValue();
}

/** The film's soundtrack decoded as mono floats at `rate`. */
std::vector<float> decodeSoundtrack (const juce::File& film, double rate)
{
    const auto raw = film.getSiblingFile (film.getFileNameWithoutExtension() + "-sound.f32");
    const auto run = runProgram ({ "ffmpeg", "-v", "error", "-y", "-i", film.getFullPathName(), "-vn", "-af", "pan=mono|c0=c0", "-ar",
                                   juce::String ((int) rate), "-f", "f32le", raw.getFullPathName() });
    EXPECT_TRUE (run.succeeded()) << run.getOutputText();
    juce::MemoryBlock bytes;
    raw.loadFileAsData (bytes);
    std::vector<float> samples (bytes.getSize() / sizeof (float));
    std::memcpy (samples.data(), bytes.getData(), samples.size() * sizeof (float));
    return samples;
}

float rmsOf (const std::vector<float>& samples, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < std::min (samples.size(), from + count); ++i)
        sum += (double) samples[i] * samples[i];
    return (float) std::sqrt (sum / (double) std::max<size_t> (1, count));
}
} // namespace

//==============================================================================
TEST (FilmFrames, TheLookBeforeTheFirstSceneIsTheProjectsWhereverThePlayheadWas)
{
    ScopedTempDir dir;
    const auto song = writeSong (dir / "song.wav", 48000.0, 2.0, {});
    constexpr int fps = 10;
    constexpr int framesBeforeTheFirstScene = 4; // 0, 0.1, 0.2 and 0.3 s

    // The studio's export, started with the playhead at 0 and with it in the second scene (the
    // studio then shows that scene's look).
    std::vector<std::vector<juce::Image>> films;
    std::vector<AudioFeatureFrame> features;
    std::vector<juce::File> savedFiles;
    for (const double playhead : { 0.0, 1.5, 0.7 })
    {
        Studio studio;
        buildLateScenes (studio.processor.timelineModel, song);
        studio.scrubTo (playhead);
        features.clear();
        films.push_back (exportedFrames (studio.processor, studio.stage, dir.get(), fps, 0.5, &features));
        ASSERT_EQ (films.back().size(), 5u);
        const auto file = dir / ("at-" + juce::String (playhead, 1) + ".alproj");
        ASSERT_TRUE (studio.processor.saveProjectToFile (file, "Late scenes", smallWidth, smallHeight, fps));
        savedFiles.push_back (file);

        // The stage sought to a time before the first scene shows what the films show there.
        studio.scrubTo (0.2);
        const auto stage = drawStageAsExport (studio.stage, studio.processor, 0.2, features[2], smallWidth,
                                              smallHeight, fps);
        const auto exported = films.front()[2];
        std::cout << "playhead " << playhead << ": the stage at 0.2 s differs from the film by "
                  << meanDifference (stage, exported) << std::endl;
        EXPECT_LT (meanDifference (stage, exported), 2.0) << "playhead " << playhead;
    }
    saveSideBySide ({ films[0][1], films[1][1], films[2][1], films[0][4] }, "film-before-first-scene-playhead-0-1.5-0.7.png");
    for (size_t film = 1; film < films.size(); ++film)
        for (int f = 0; f < framesBeforeTheFirstScene; ++f)
            EXPECT_TRUE (samePixels (films[0][(size_t) f], films[film][(size_t) f]))
                << "frame " << f << " of the export started at playhead " << (film == 1 ? "1.5" : "0.7") << " differs by "
                << meanDifference (films[0][(size_t) f], films[film][(size_t) f]);

    // auralith-headless of the files saved at those playheads.
    std::vector<std::vector<juce::Image>> rendered;
    for (size_t i = 0; i < savedFiles.size(); ++i)
    {
        const auto output = dir / ("headless-" + juce::String ((int) i) + ".mp4");
        renderHeadless (savedFiles[i], output, fps);
        rendered.emplace_back();
        for (int f = 0; f < framesBeforeTheFirstScene; ++f)
        {
            rendered.back().push_back (decodeFrame (output, f, smallWidth, smallHeight));
            ASSERT_TRUE (rendered.back().back().isValid());
        }
    }
    saveSideBySide ({ rendered[0][1], rendered[1][1], rendered[2][1] }, "film-before-first-scene-headless.png");
    for (size_t i = 1; i < rendered.size(); ++i)
        for (int f = 0; f < framesBeforeTheFirstScene; ++f)
            EXPECT_LT (meanDifference (rendered[0][(size_t) f], rendered[i][(size_t) f]), 0.5)
                << "headless frame " << f << " of file " << i;
    // ... and they are the studio's film, within the encoder's loss on these busy little frames.
    for (int f = 0; f < framesBeforeTheFirstScene; ++f)
    {
        std::cout << "frame " << f << ": headless against the studio's film " << meanDifference (rendered[0][(size_t) f], films[0][(size_t) f])
                  << ", the studio's films at playheads 0 and 1.5 " << meanDifference (films[0][(size_t) f], films[1][(size_t) f])
                  << std::endl;
        EXPECT_LT (meanDifference (rendered[0][(size_t) f], films[0][(size_t) f]), 6.0) << "frame " << f;
    }
}

//==============================================================================
TEST (FilmFrames, AShortClickReachesTheFrameThatHoldsItAtLowFrameRatesAndHighSampleRates)
{
    struct Case { int fps; double rate; };
    // Each click starts where a frame starts or early in its stretch, which the newest 2048
    // samples of a frame of more than 2048 never reach.
    const std::vector<double> clicks { 0.5, 1.01, 1.75 };
    for (const auto& c : { Case { 12, 48000.0 }, Case { 24, 96000.0 }, Case { 7, 48000.0 }, Case { 1, 44100.0 },
                           Case { 30, 48000.0 } })
    {
        SCOPED_TRACE (juce::String (c.fps) + " fps at " + juce::String ((int) c.rate) + " Hz");
        ScopedTempDir dir;
        const double seconds = 2.5;
        std::vector<std::vector<juce::Image>> films;
        for (const bool withClicks : { false, true })
        {
            GlowdeckProcessor processor;
            VisualizerCanvas stage { processor };
            stage.stopTimer();
            auto& m = processor.timelineModel;
            m.resetToBlankProject();
            const auto song = writeSong (dir / (withClicks ? "clicks.wav" : "hum.wav"), c.rate, seconds,
                                         withClicks ? clicks : std::vector<double> {});
            ASSERT_TRUE (m.importAudioFile (song, 0.0, -1));
            const int scenes = m.addTrack (TimelineTrackType::Scene);
            m.addSceneClip ("Spectrum", 0.0, seconds, -1, 0, scenes, 1, 1); // the spectrum bars
            films.push_back (exportedFrames (processor, stage, dir.get(), c.fps, seconds));
        }
        ASSERT_EQ (films[0].size(), films[1].size());
        for (const double click : clicks)
        {
            const auto f = (size_t) std::floor (click * c.fps + 1.0e-9);
            ASSERT_LT (f, films[0].size());
            // Nothing before the first click differs; the frame holding each click does.
            if (f > 0 && click == clicks.front())
            {
                EXPECT_TRUE (samePixels (films[0][f - 1], films[1][f - 1])) << "click at " << click;
            }
            EXPECT_FALSE (samePixels (films[0][f], films[1][f])) << "the click at " << click << " s does not reach frame " << f;
            EXPECT_GT (meanDifference (films[0][f], films[1][f]), 0.5) << "click at " << click;
            if (c.fps == 12 && click == clicks[1])
                saveSideBySide ({ films[0][f], films[1][f] }, "film-click-12fps-without-and-with.png");
            if (c.fps == 24 && click == clicks[1])
                saveSideBySide ({ films[0][f], films[1][f] }, "film-click-24fps-96k-without-and-with.png");
        }
    }
}

//==============================================================================
TEST (FilmFrames, TheFrameCountIsTheProjectsLengthTimesTheRateRounded)
{
    struct Case { double seconds; int fps; int frames; };
    ScopedTempDir dir;
    GlowdeckProcessor processor;
    VisualizerCanvas stage { processor };
    stage.stopTimer();
    FakeProcessLauncher launcher;
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    HardwareCodecRecommendation probe;
    for (const auto& c : { Case { 16.4, 30, 492 }, Case { 16.4, 25, 410 }, Case { 16.4, 60, 984 }, Case { 16.5, 1, 17 },
                           Case { 20.08, 25, 502 }, Case { 10.0, 60, 600 }, Case { 0.01, 30, 1 }, Case { 16.45, 1, 16 } })
    {
        VideoExportSettings s;
        s.outputFile = dir / "count.mp4";
        s.width = smallWidth;
        s.height = smallHeight;
        s.fps = c.fps;
        s.endSeconds = c.seconds;
        s.includeAudio = false;
        VideoExportSession session (launcher, &probe);
        ASSERT_TRUE (session.begin (processor, stage, s)) << session.getErrorText();
        EXPECT_EQ (session.totalFrames, c.frames) << c.seconds << " s at " << c.fps << " fps";
        session.finish (true);
    }
}

TEST (FilmFrames, TheFilmHoldsTheLastFrameAndTheWholeSong)
{
    struct Case { double seconds; int fps; int frames; };
    for (const auto& c : { Case { 16.4, 30, 492 }, Case { 16.5, 1, 17 } })
    {
        SCOPED_TRACE (juce::String (c.seconds) + " s at " + juce::String (c.fps) + " fps");
        ScopedTempDir dir;
        const auto song = writeSong (dir / "song.wav", 48000.0, c.seconds, {});
        GlowdeckProcessor processor;
        VisualizerCanvas stage { processor };
        stage.stopTimer();
        auto& m = processor.timelineModel;
        m.resetToBlankProject();
        ASSERT_TRUE (m.importAudioFile (song, 0.0, -1));
        ASSERT_NEAR (m.getTotalDurationSeconds(), c.seconds, 1.0e-9);

        VideoExportSettings s;
        s.outputFile = dir / "film.mp4";
        s.width = 64;
        s.height = 36;
        s.fps = c.fps;
        s.endSeconds = m.getTotalDurationSeconds();
        s.encoderPreset = CpuH264Fast;
        HardwareCodecRecommendation probe;
        VideoExportSession session (ProcessLauncher::getSystem(), &probe);
        ASSERT_TRUE (session.begin (processor, stage, s)) << session.getErrorText();
        while (session.renderNextFrame()) {}
        ASSERT_TRUE (session.finish (false)) << session.getErrorText();

        EXPECT_EQ (videoFrameCount (s.outputFile), c.frames);
        const double sound = streamDuration (s.outputFile, "a");
        EXPECT_GE (sound, c.seconds - 0.001);
        EXPECT_LE (sound, c.seconds + 0.05);
        // The song's end is in the film: its last tenth of a second sounds as the song does there.
        const auto samples = decodeSoundtrack (s.outputFile, 48000.0);
        const auto songEnd = (size_t) std::lround ((c.seconds - 0.1) * 48000.0);
        ASSERT_GE (samples.size(), songEnd + 4800);
        EXPECT_GT (rmsOf (samples, songEnd, 4800), 0.5f * 0.02f / std::sqrt (2.0f));
        std::cout << c.seconds << " s at " << c.fps << " fps: " << videoFrameCount (s.outputFile) << " frames, "
                  << sound << " s of sound" << std::endl;
    }
}

//==============================================================================
TEST (FilmFrames, ALyricLineHandsOverToTheNextWithoutAFrameShowingBoth)
{
    ScopedTempDir dir;
    const auto lrc = dir / "song.lrc";
    ASSERT_TRUE (lrc.replaceWithText ("[00:01.00]FIRST LINE\n[00:02.00]SECOND LINE\n[00:03.00]THIRD LINE\n"));
    GlowdeckProcessor processor;
    VisualizerCanvas stage { processor };
    stage.stopTimer();
    switchOverlayOn (processor.parameters);
    auto& m = processor.timelineModel;
    m.resetToBlankProject();
    // A line on a track of its own, ending where the second line begins, still shows with it.
    m.addLyricClip (1.5, 2.0, "ASIDE", m.addTrack (TimelineTrackType::Lyrics));
    ASSERT_TRUE (m.importLyricsFromFile (lrc, -1));
    ASSERT_EQ (m.lyricClips.size(), 4u);
    const int other = m.lyricClips.front().track; // the tracks as they are now
    const int lyrics = m.lyricClips.back().track;
    ASSERT_NE (other, lyrics);

    for (const int fps : { 30, 25, 24, 60 })
        for (int f = 0; f < 5 * fps; ++f)
        {
            const double t = (double) f / (double) fps;
            const auto line = m.getActiveLyricAtTimeOnTrack (lyrics, t);
            EXPECT_FALSE (line.contains ("//")) << "frame " << f << " at " << fps << " fps shows \"" << line << "\"";
        }
    // The hand-over: the next line alone, on its track and in the frame's text; the end of a line
    // that nothing follows is still shown; a line of another track is not cut short.
    EXPECT_EQ (m.getActiveLyricAtTimeOnTrack (lyrics, 2.0), "SECOND LINE");
    EXPECT_EQ (m.getActiveLyricAtTimeOnTrack (lyrics, 3.0), "THIRD LINE");
    EXPECT_EQ (m.getActiveLyricAtTimeOnTrack (lyrics, 7.0), "THIRD LINE");
    EXPECT_EQ (m.getActiveLyricAtTimeOnTrack (other, 2.0), "ASIDE");
    EXPECT_FALSE (m.getActiveLyricAtTime (2.0).contains ("FIRST LINE"));
    EXPECT_TRUE (m.getActiveLyricAtTime (2.0).contains ("ASIDE"));

    // The frames of a 30 fps film around the hand-over at 2 s, for looking at.
    std::vector<juce::Image> frames;
    for (const int f : { 59, 60, 61 })
        frames.push_back (drawStageAsExport (stage, processor, f / 30.0, AudioFeatureFrame {}, 320, 180, 30.0));
    saveSideBySide (frames, "film-lyric-hand-over-frames-59-60-61.png");
}
