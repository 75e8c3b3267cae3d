// SPDX-License-Identifier: GPL-3.0-or-later
// Software render cost of the 2D visual modes and of a full stage frame with a 6 x 6 wall.
// AURALITH_ROW_THREADS=1 keeps every pass on the benchmark's own thread; AURALITH_DIRECT_PASSES=0
// draws everything through juce::Graphics (the slow path the direct passes are compared with).
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "core/VisualModes.h"
#include "visual/Renderer2DFields.h"
#include "visual/Renderer2DSpectra.h"
#include "visual/SoftwarePixels.h"
#include "visual/VisualizerCanvas.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
// BENCHMARK_MAIN supplies main, so the environment is read while this constant is initialised,
// before the benchmarks run. The value itself carries nothing. An unset variable leaves its
// default in place.
const bool passSettings = []
{
    if (const char* threads = std::getenv ("AURALITH_ROW_THREADS"))
        gwk::softpixels::setRowThreadLimit (std::atoi (threads));
    if (const char* direct = std::getenv ("AURALITH_DIRECT_PASSES"))
        gwk::softpixels::setDirectPassesEnabled (std::atoi (direct) != 0);
    return true;
}();

// The memset zeroes the fields not set below. Bars range from 0.05 to 0.95, and each peak sits
// 0.08 higher but is capped at 1: a bar of 0.5 peaks at 0.58, one of 0.95 at 1.0. The two
// waveforms share a frequency but differ in phase by 0.7 radians and in height, so left and right
// are not identical.
gwk::AudioFeatureFrame benchFrame()
{
    gwk::AudioFeatureFrame f;
    std::memset (&f, 0, sizeof (f));
    f.bandSub = 0.7f; f.bandBass = 0.9f; f.bandLowMid = 0.5f; f.bandHighMid = 0.4f; f.bandAir = 0.25f;
    f.rms = 0.35f; f.loudnessDb = -12.0f; f.correlation = 0.4f; f.beatEnvelope = 0.5f; f.spectralCentroid = 0.3f;
    for (int i = 0; i < gwk::AudioFeatureFrame::numBars; ++i)
    {
        f.spectrum[i] = 0.5f + 0.45f * std::sin ((float) i * 0.21f + 1.0f);
        f.spectrumPeaks[i] = std::min (1.0f, f.spectrum[i] + 0.08f);
    }
    for (int i = 0; i < gwk::AudioFeatureFrame::waveformSize; ++i)
    {
        f.waveformLeft[i] = 0.6f * std::sin ((float) i * 0.0368f + 0.4f);
        f.waveformRight[i] = 0.5f * std::sin ((float) i * 0.0368f + 1.1f);
    }
    return f;
}

// Splits the mode number into a family (mode / 8) and a variant (mode % 8): mode 15 is family 1,
// variant 7, an oscilloscope tile. Families from 4 up all take the default branch, so mode 67
// draws plasma and Voronoi variant 3.
void drawMode (juce::Graphics& g, juce::Rectangle<float> r, int mode, const gwk::AudioFeatureFrame& f,
               const gwk::ColorPalette& pal, double t)
{
    const int v = mode % 8;
    switch (mode / 8)
    {
        case 0: gwk::render2DSpectrumTile (g, r, v, f, pal, 2.0f, 0.45f); break;
        case 1: gwk::render2DOscilloscopeTile (g, r, v, f, pal, 2.0f, t); break;
        case 2: gwk::renderMeteringAndGoniometerTile (g, r, v, f, pal, 2.0f); break;
        case 3: gwk::render2DSacredGeometryTile (g, r, v, f, pal, 2.0f, t); break;
        default: gwk::renderPlasmaAndVoronoiTile (g, r, v, f, pal, t); break;
    }
}

// One tile of one mode filling the frame: background fill plus the mode's drawing.
void BM_Mode (benchmark::State& state)
{
    // The three arguments arrive in the order modeArgs lists them: mode, width, height.
    const int mode = (int) state.range (0), w = (int) state.range (1), h = (int) state.range (2);
    const auto frame = benchFrame();
    const auto pal = gwk::PresetManager::getPalette (0, 0.0f, 1.0f, 1.0f);
    juce::Image img (juce::Image::ARGB, w, h, true);
    double t = 0.0;
    for (auto _ : state)
    {
        juce::Graphics g (img);
        // Refilled inside the timed loop, so each iteration starts from the plain background and
        // the figure includes the fill.
        g.fillAll (pal.background);
        drawMode (g, { 0.0f, 0.0f, (float) w, (float) h }, mode, frame, pal, t);
        t += 1.0 / 60.0;
    }
    state.SetLabel (gwk::getVisualModeNames()[mode].toStdString());
}

// Registers modes 0 to 31 and 64 to 71 at both sizes, 40 modes each and 80 runs in all. Modes 32
// to 63 are left out; drawMode has no case of its own for them.
void modeArgs (benchmark::internal::Benchmark* b)
{
    for (auto size : { std::pair { 1340, 680 }, std::pair { 1920, 1080 } })
    {
        for (int m = 0; m < 32; ++m)
            b->Args ({ m, size.first, size.second });
        for (int m = 64; m < 72; ++m)
            b->Args ({ m, size.first, size.second });
    }
}
BENCHMARK (BM_Mode)->Apply (modeArgs)->Unit (benchmark::kMillisecond);

// A whole stage frame (background, the wall with backdrops and outlines, the HUD) at 1280 x 720.
void BM_StageFrame (benchmark::State& state)
{
    // Static, so JUCE starts once, before the first processor is built, and stays up however often
    // the library calls this function.
    static juce::ScopedJuceInitialiser_GUI runtime;
    gwk::GlowdeckProcessor processor;
    // The synthetic frame is put straight into the analyzer, so no audio has to be processed.
    processor.analyzer.currentFrame = benchFrame();
    const int n = (int) state.range (0), mode = (int) state.range (1);
    gwk::setPlainParameterValue (processor.parameters, "grid_rows", (float) n);
    gwk::setPlainParameterValue (processor.parameters, "grid_cols", (float) n);
    gwk::setPlainParameterValue (processor.parameters, "visual_mode", (float) mode);
    gwk::setPlainParameterValue (processor.parameters, "grid_independent", 1.0f);
    // A wall steps through modes from tile to tile; a single tile needs no spread.
    gwk::setPlainParameterValue (processor.parameters, "grid_mode_spread", n > 1 ? 1.0f : 0.0f);

    gwk::VisualizerCanvas stage (processor);
    // The loop below drives the stage itself, so animationTime should advance only by its 1/60 s
    // step and not from the timer as well.
    stage.stopTimer();
    juce::Image img (juce::Image::ARGB, 1280, 720, true);
    for (auto _ : state)
    {
        juce::Graphics g (img);
        stage.renderFrameToGraphics (g, { 0.0f, 0.0f, 1280.0f, 720.0f }, stage.animationTime, {}, false);
        stage.animationTime += 1.0 / 60.0;
    }
    state.SetLabel (n > 1 ? "wall, modes from " + std::to_string (mode) + " spread 1" : gwk::getVisualModeNames()[mode].toStdString());
}
// Each pair is the grid side and the mode: five single-tile runs, then two walls of 36 tiles
// starting from modes 0 and 64.
BENCHMARK (BM_StageFrame)
    ->Args ({ 1, 0 })->Args ({ 1, 15 })->Args ({ 1, 24 })->Args ({ 1, 64 })->Args ({ 1, 67 })
    ->Args ({ 6, 0 })->Args ({ 6, 64 })
    ->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
