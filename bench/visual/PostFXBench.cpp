// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the software post pass and the VJ frame output per frame (the budget at 60 fps is 16.7 ms):
// the whole post pass with every global effect on, each global effect alone, each snap filter,
// and one VJ frame publish.
// Full-frame passes share their rows out to a few threads; AURALITH_ROW_THREADS=1 keeps them on
// the benchmark's own thread (the "rowThreads" counter says which); AURALITH_DIRECT_PASSES=0 draws
// everything through juce::Graphics.
#include "visual/PostProcessingFX.h"
#include "visual/SoftwarePixels.h"
#include "visual/VJOutputBridge.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace
{
struct Size { int w, h; };
constexpr Size sizes[] = { { 1280, 720 }, { 1340, 680 }, { 1920, 1080 } };

// Fields not set here stay zero from the empty braces. The bars follow 0.5 + 0.5 * sin, so they
// stay within 0 to 1: bar 0 is 0.5 and bar 4 about 0.998. The input is the same on each run, which
// keeps timings comparable.
gwk::AudioFeatureFrame busyFrame()
{
    gwk::AudioFeatureFrame f {};
    f.bandBass = 0.9f;
    f.bandHighMid = 0.7f;
    f.rms = 0.6f;
    f.beatEnvelope = 0.8f;
    for (int i = 0; i < gwk::AudioFeatureFrame::numBars; ++i)
        f.spectrum[i] = 0.5f + 0.5f * std::sin ((float) i * 0.37f);
    return f;
}

// The image is created without being cleared, so the fill must cover the whole frame. Both
// gradient colours are opaque, and the gradient runs from the top left to the bottom right corner.
juce::Image makeFrame (Size s)
{
    juce::Image image (juce::Image::ARGB, s.w, s.h, false);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff102040), 0.0f, 0.0f, juce::Colour (0xffc04080),
                                             (float) s.w, (float) s.h, false));
    g.fillAll();
    return image;
}

// These are the same strengths main gives the single-effect runs, so the combined cost can be set
// against the separate ones. Change a value in both places.
gwk::PostFXSettings allEffects()
{
    gwk::PostFXSettings s;
    s.bloom = 0.8f;
    s.glitch = 0.7f;
    s.chromatic = 0.6f;
    s.crt = 0.5f;
    s.kaleidoscope = 12;
    s.mirror = 3;
    s.pixelate = 0.5f;
    s.feedback = 0.9f;
    s.vignette = 0.7f;
    return s;
}

/** The whole post pass of one frame: trail underlay, capture, then every global effect. */
void postPassAllEffects (benchmark::State& state, Size size)
{
    state.counters["rowThreads"] = gwk::softpixels::getNumRowThreads();
    const auto palette = gwk::PresetManager::getPalette (0, 0.0f, 1.0f, 1.0f);
    const auto features = busyFrame();
    const auto settings = allEffects();
    auto frame = makeFrame (size);
    gwk::PostProcessingFX fx;
    // A capture before the loop gives the first iteration's trail underlay an earlier frame to
    // draw from.
    fx.captureFrameForFeedback (frame);
    const auto bounds = frame.getBounds().toFloat();
    double t = 0.0;
    for (auto _ : state)
    {
        {
            // The inner block ends this Graphics before the capture below reads the same image.
            juce::Graphics g (frame);
            fx.renderFeedbackTrailUnderlay (g, bounds, settings.feedback);
        }
        // Captured after the underlay and before this iteration's effects. The image is not
        // refilled between iterations, so it still carries the effects drawn by earlier ones.
        fx.captureFrameForFeedback (frame);
        juce::Graphics g (frame);
        fx.applyPostFX (g, bounds, settings, features, palette, t);
        // Effect time moves by a fixed 1/60 s per iteration, however long the iteration took:
        // after 60 iterations t is about 1.0.
        t += 1.0 / 60.0;
    }
}

// Times one effect: `set` changes a single field of otherwise default settings before the loop.
// The one capture also happens before the loop, so its cost is not in these figures; captureOnly
// measures it.
void oneGlobalEffect (benchmark::State& state, Size size, std::function<void (gwk::PostFXSettings&)> set)
{
    state.counters["rowThreads"] = gwk::softpixels::getNumRowThreads();
    const auto palette = gwk::PresetManager::getPalette (0, 0.0f, 1.0f, 1.0f);
    const auto features = busyFrame();
    gwk::PostFXSettings settings;
    set (settings);
    auto frame = makeFrame (size);
    gwk::PostProcessingFX fx;
    fx.captureFrameForFeedback (frame);
    const auto bounds = frame.getBounds().toFloat();
    double t = 0.0;
    for (auto _ : state)
    {
        juce::Graphics g (frame);
        // The feedback entry is timed through the trail underlay alone and skips applyPostFX; an
        // entry that leaves feedback at zero takes the other branch.
        if (settings.feedback > 0.0f)
            fx.renderFeedbackTrailUnderlay (g, bounds, settings.feedback);
        else
            fx.applyPostFX (g, bounds, settings, features, palette, t);
        t += 1.0 / 60.0;
    }
}

// Times the capture step by itself, the part that postPassAllEffects repeats inside its loop and
// the other runs do once beforehand.
void captureOnly (benchmark::State& state, Size size)
{
    state.counters["rowThreads"] = gwk::softpixels::getNumRowThreads();
    auto frame = makeFrame (size);
    gwk::PostProcessingFX fx;
    for (auto _ : state)
        fx.captureFrameForFeedback (frame);
}

// Times one filter by its index, which main counts from 0 up to kNumFXFilterTypes - 1. The same
// 0.8 is passed for each filter, so their costs can be compared.
void snapFilter (benchmark::State& state, Size size, int filter)
{
    state.counters["rowThreads"] = gwk::softpixels::getNumRowThreads();
    const auto palette = gwk::PresetManager::getPalette (0, 0.0f, 1.0f, 1.0f);
    const auto features = busyFrame();
    auto frame = makeFrame (size);
    gwk::PostProcessingFX fx;
    fx.captureFrameForFeedback (frame);
    const auto bounds = frame.getBounds().toFloat();
    double t = 0.0;
    for (auto _ : state)
    {
        juce::Graphics g (frame);
        fx.applySnapFilter (g, bounds, filter, 0.8f, features, palette, t);
        t += 1.0 / 60.0;
    }
}

void vjPublish (benchmark::State& state, Size size)
{
    const auto frame = makeFrame (size);
    gwk::VJOutputBridge bridge;
    // A fresh temporary name replaces whatever file the bridge would use by default, and it must
    // be set before the first publish.
    bridge.frameFile = juce::File::createTempFile ("vjbench");
    bridge.enabled = true;
    for (auto _ : state)
        if (! bridge.publishFrame (frame))
            state.SkipWithError ("publishFrame failed");
    // Each iteration counts 16 bytes plus four per pixel: 1280 x 720 gives 3,686,416. The cast
    // widens the width first, so the product is computed in 64 bits.
    state.SetBytesProcessed (state.iterations() * (16 + (int64_t) size.w * size.h * 4));
}

juce::String sizeName (Size s) { return juce::String (s.w) + "x" + juce::String (s.h); }
} // namespace

// Registers the benchmarks at run time, because their names and number come from the size table,
// the effect list and the filter count. The environment settings are applied first, so they hold
// for each run.
int main (int argc, char** argv)
{
    // Must outlive the runs below, which create images and graphics contexts.
    juce::ScopedJuceInitialiser_GUI juce;
    if (const char* threads = std::getenv ("AURALITH_ROW_THREADS"))
        gwk::softpixels::setRowThreadLimit (std::atoi (threads));
    // Unset keeps the default. Text that is not a number reads as 0 and so turns the direct passes
    // off, just as "0" does.
    if (const char* direct = std::getenv ("AURALITH_DIRECT_PASSES"))
        gwk::softpixels::setDirectPassesEnabled (std::atoi (direct) != 0);

    // Each entry pairs a benchmark name with the one setting it changes.
    const std::pair<const char*, std::function<void (gwk::PostFXSettings&)>> globals[] = {
        { "bloom", [] (auto& s) { s.bloom = 0.8f; } },
        { "glitch", [] (auto& s) { s.glitch = 0.7f; } },
        { "chromatic", [] (auto& s) { s.chromatic = 0.6f; } },
        { "crt", [] (auto& s) { s.crt = 0.5f; } },
        { "kaleidoscope12", [] (auto& s) { s.kaleidoscope = 12; } },
        { "mirrorQuad", [] (auto& s) { s.mirror = 3; } },
        { "pixelate", [] (auto& s) { s.pixelate = 0.5f; } },
        { "vignette", [] (auto& s) { s.vignette = 0.7f; } },
        { "feedbackTrailUnderlay", [] (auto& s) { s.feedback = 0.9f; } },
    };

    for (auto size : sizes)
    {
        // Ends each name with the size, such as "/1280x720", so a name filter can pick out one
        // resolution.
        const auto suffix = "/" + sizeName (size);
        benchmark::RegisterBenchmark (("PostPass_AllGlobalEffects" + suffix).toRawUTF8(), postPassAllEffects, size)
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("FeedbackCapture" + suffix).toRawUTF8(), captureOnly, size)
            ->Unit (benchmark::kMillisecond);
        for (const auto& [name, set] : globals)
            benchmark::RegisterBenchmark (("Global_" + juce::String (name) + suffix).toRawUTF8(), oneGlobalEffect,
                                          size, set)
                ->Unit (benchmark::kMillisecond);
        // The index is padded to two digits, so filter 3 starts with "Snap_03_" and names sort in
        // index order. Spaces and hyphens are dropped from the display name to keep the benchmark
        // name in one piece.
        for (int filter = 0; filter < gwk::kNumFXFilterTypes; ++filter)
            benchmark::RegisterBenchmark (("Snap_" + juce::String (filter).paddedLeft ('0', 2) + "_"
                                           + gwk::getFXFilterDisplayName (filter).removeCharacters (" -") + suffix)
                                              .toRawUTF8(),
                                          snapFilter, size, filter)
                ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("VJPublish" + suffix).toRawUTF8(), vjPublish, size)
            ->Unit (benchmark::kMillisecond);
    }

    // Reads the benchmark flags, such as a name filter, and so has to come before the run.
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
