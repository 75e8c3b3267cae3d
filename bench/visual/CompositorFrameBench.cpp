// SPDX-License-Identifier: GPL-3.0-or-later
// Whole-frame cost of the timeline compositor on the demo project with its default effects, on
// one thread: the stage's frame (HUD included) and an exported frame, at the editor's stage size
// and at 1080p. Each run walks through the whole 16 s show at 60 frames a second, so every scene
// (geodesic core, outrun terrain, fractal tunnel, 3 x 3 wall) and both lyric lines take their share.
#include "core/PluginProcessor.h"
#include "visual/VisualizerCanvas.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>

namespace
{
gwk::AudioFeatureFrame benchFrame (float phase)
{
    gwk::AudioFeatureFrame f;
    std::memset (&f, 0, sizeof (f));
    const float beat = 0.5f + 0.5f * std::sin (phase);
    f.bandSub = 0.7f * beat; f.bandBass = 0.9f * beat; f.bandLowMid = 0.5f; f.bandHighMid = 0.4f; f.bandAir = 0.25f;
    f.rms = 0.35f; f.loudnessDb = -12.0f; f.correlation = 0.4f; f.beatEnvelope = beat; f.spectralCentroid = 0.3f;
    for (int i = 0; i < gwk::AudioFeatureFrame::numBars; ++i)
    {
        f.spectrum[i] = 0.5f + 0.45f * std::sin ((float) i * 0.21f + phase);
        f.spectrumPeaks[i] = std::min (1.0f, f.spectrum[i] + 0.08f);
    }
    for (int i = 0; i < gwk::AudioFeatureFrame::waveformSize; ++i)
    {
        f.waveformLeft[i] = 0.6f * std::sin ((float) i * 0.0368f + phase);
        f.waveformRight[i] = 0.5f * std::sin ((float) i * 0.0368f + 1.1f + phase);
    }
    return f;
}

void BM_DemoProjectFrame (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI runtime;
    const int w = (int) state.range (0), h = (int) state.range (1);
    const bool exporting = state.range (2) != 0;

    gwk::GlowdeckProcessor processor; // starts with the demo project and default parameters
    gwk::VisualizerCanvas stage (processor);
    stage.stopTimer();
    if (exporting)
        stage.beginExportRendering();

    const double show = processor.timelineModel.getTotalDurationSeconds();
    juce::Image target (juce::Image::ARGB, w, h, true);
    int frameIndex = 0;
    for (auto _ : state)
    {
        const double t = std::fmod (frameIndex / 60.0, show > 0.0 ? show : 16.0);
        processor.timelineModel.playheadSeconds = t;
        processor.analyzer.currentFrame = benchFrame ((float) frameIndex * 0.13f);
        juce::Graphics g (target);
        stage.renderFrameToGraphics (g, { 0.0f, 0.0f, (float) w, (float) h }, t, {}, exporting);
        ++frameIndex;
    }
    if (exporting)
        stage.endExportRendering();
    state.SetLabel (exporting ? "exported frame" : "stage frame with HUD");
}
BENCHMARK (BM_DemoProjectFrame)
    ->Args ({ 1340, 680, 0 })->Args ({ 1920, 1080, 0 })
    ->Args ({ 1340, 680, 1 })->Args ({ 1920, 1080, 1 })
    ->Iterations (960)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
