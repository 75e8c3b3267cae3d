// SPDX-License-Identifier: GPL-3.0-or-later
// The analyser's spectrum step (Hann window + magnitude FFT of 2048 samples) through juce::dsp::FFT.
// The same source is built twice: against the JUCE library the product ships (FFTW behind
// juce::dsp::FFT when the build enables it) and against a JUCE build with only JUCE's own
// fallback engine (FftEngineBench_JuceFallback), so both engines run the identical code.
#include <juce_dsp/juce_dsp.h>
#include <benchmark/benchmark.h>
#include <vector>

#ifndef AURALITH_FFT_ENGINE_LABEL
 #define AURALITH_FFT_ENGINE_LABEL "product build"
#endif

namespace
{
constexpr int analyserFftOrder = 11; // the analyser's 2048-point transform

std::vector<float> noise (int n)
{
    std::vector<float> v ((size_t) n);
    juce::Random r (7);
    for (auto& x : v)
        x = r.nextFloat() * 2.0f - 1.0f;
    return v;
}

void BM_FFT_FrequencyOnlyForward (benchmark::State& state)
{
    const int order = (int) state.range (0);
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window ((size_t) size, juce::dsp::WindowingFunction<float>::hann, true, 0.0f);
    const auto input = noise (size);
    std::vector<float> data ((size_t) size * 2);

    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), data.begin());
        window.multiplyWithWindowingTable (data.data(), (size_t) size);
        fft.performFrequencyOnlyForwardTransform (data.data());
        benchmark::DoNotOptimize (data.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel (AURALITH_FFT_ENGINE_LABEL);
    state.SetItemsProcessed (state.iterations() * size);
}
BENCHMARK (BM_FFT_FrequencyOnlyForward)->Arg (analyserFftOrder)->ArgName ("order");
} // namespace

BENCHMARK_MAIN();
