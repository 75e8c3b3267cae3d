// SPDX-License-Identifier: GPL-3.0-or-later
// One full paint of the timeline panel into an image: the demo project, and a large document
// (40 tracks, 2,000 clips). The panel repaints on its 30 Hz timer while the transport runs, on the
// same thread as the stage, so a paint should stay well under 4 ms.
#include "core/PluginProcessor.h"
#include "timeline_editor/TimelineEditorUI.h"

#include <benchmark/benchmark.h>
#include <memory>

namespace
{
using namespace gwk;

/** 40 tracks (4 audio, then scene, lyrics, media and FX in turn) with 50 clips each over 200 s. */
void buildLargeDocument (TimelineModel& m)
{
    // Held while the whole document is built, so another thread taking the same lock sees no
    // half-built state. A juce::CriticalSection is re-entrant, so calls made here may take it
    // again.
    const juce::ScopedLock sl (m.lock);
    m.resetToBlankProject();
    // Clearing the tracks makes the first one added index 0, so the clips below can use the loop
    // index as their track.
    m.tracks.clear();
    const TimelineTrackType visual[] = { TimelineTrackType::Scene, TimelineTrackType::Lyrics,
                                         TimelineTrackType::Media, TimelineTrackType::FX };
    // Track 4 gets visual[0], a scene track; the 36 visual tracks come to nine of each type.
    for (int i = 0; i < 40; ++i)
        m.addTrack (i < 4 ? TimelineTrackType::Audio : visual[i % 4]);

    auto peaks = std::vector<float> (TimelineModel::kNumWaveformPeaks, 0.6f);
    for (int t = 0; t < 40; ++t)
    {
        const auto type = m.tracks[(size_t) t].type;
        for (int k = 0; k < 50; ++k)
        {
            // One clip every 4 s leaves a gap of 0.5 s, so clips on a track do not overlap. The
            // last (k = 49) runs from 196 to 199.5 s.
            const double start = k * 4.0, length = 3.5;
            switch (type)
            {
                case TimelineTrackType::Audio:
                {
                    AudioClip c;
                    c.name = "Clip " + juce::String (k);
                    c.track = t;
                    c.timelineStart = start;
                    c.duration = length;
                    c.waveformPeaks = peaks;
                    m.audioClips.push_back (c);
                    break;
                }
                case TimelineTrackType::Scene:
                    m.sceneClips.push_back ({ "Scene " + juce::String (k), t, start, length, -1, k % 80, 1, 1 });
                    break;
                case TimelineTrackType::Lyrics:
                    // Lyric clips take an end time where the others take a length: k = 2 gives 8.0
                    // and 11.5.
                    m.lyricClips.push_back ({ t, start, start + length, "Line " + juce::String (k) });
                    break;
                case TimelineTrackType::Media:
                {
                    MediaClip c;
                    c.name = "Video " + juce::String (k);
                    c.track = t;
                    c.timelineStart = start;
                    c.duration = length;
                    c.thumbnail = juce::Image (juce::Image::RGB, 160, 90, true);
                    m.mediaClips.push_back (c);
                    break;
                }
                case TimelineTrackType::FX:
                case TimelineTrackType::Logo:
                default:
                    m.fxClips.push_back ({ "Snap", t, start, length, FXFilterType::Glitch, 1.0f });
                    break;
            }
        }
    }
    // Track 4 is the first scene track and the one the large-document runs select.
    m.addOrUpdateTrackKeyframe (4, 0.0, 0.2f, 0.0f, false);
    m.addOrUpdateTrackKeyframe (4, 20.0, 0.9f, 0.0f, false);
    m.undoManager.clearUndoHistory();
}

// The set-up before the loop stays out of the timing; only creating the Graphics, the paint and
// one pixel read are measured.
void paintPanel (benchmark::State& state, bool large)
{
    GlowdeckProcessor processor;
    if (large)
        buildLargeDocument (processor.timelineModel);
    else
        processor.timelineModel.resetToDefaultDemoProject();
    processor.timelineModel.playheadSeconds = 6.0;

    // Declared after the processor it is built on, so it is destroyed first.
    TimelineEditorUI panel (processor);
    panel.setSize (1332, 274);
    panel.setSelectedTrackIndex (large ? 4 : 2);
    if (large)
        panel.setHorizontalZoom (8.0, 6.0); // 25 s in view, as a user working on a long project would

    // Same size as the panel, and reused by each iteration so that allocating it is not timed.
    juce::Image image (juce::Image::ARGB, 1332, 274, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        // Paints the child components too; true ignores the panel's own alpha. The panel needs no
        // window for this.
        panel.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (600, 100));
    }
    // The large document gives 200 audio clips and 450 of each other kind, 2,000 in all.
    state.counters["clips"] = (double) (processor.timelineModel.audioClips.size() + processor.timelineModel.sceneClips.size()
                                        + processor.timelineModel.lyricClips.size() + processor.timelineModel.mediaClips.size()
                                        + processor.timelineModel.fxClips.size());
    state.counters["tracks"] = (double) processor.timelineModel.tracks.size();
}

void BM_PaintDemoProject (benchmark::State& state) { paintPanel (state, false); }
void BM_PaintLargeDocument (benchmark::State& state) { paintPanel (state, true); }
// Unlike paintPanel with the large document, this leaves the zoom and playhead as they start out
// and reports no counters.
void BM_PaintLargeDocumentWholeView (benchmark::State& state)
{
    GlowdeckProcessor processor;
    buildLargeDocument (processor.timelineModel);
    TimelineEditorUI panel (processor);
    panel.setSize (1332, 274);
    panel.setSelectedTrackIndex (4);
    juce::Image image (juce::Image::ARGB, 1332, 274, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        panel.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (600, 100));
    }
}
} // namespace

BENCHMARK (BM_PaintDemoProject)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PaintLargeDocument)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PaintLargeDocumentWholeView)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // Must outlive the benchmarks, since they create JUCE components.
    juce::ScopedJuceInitialiser_GUI runtime;
    benchmark::Initialize (&argc, argv);
    // Initialize has already removed the flags it knows, so whatever is left over ends the run
    // with exit code 1.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
