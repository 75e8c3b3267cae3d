// SPDX-License-Identifier: GPL-3.0-or-later
// Analyser costs: one visual step after an 800-sample push (one 60 Hz frame at 48 kHz), a 512-sample push
// at unity and at a scaled gain, and processBlock plus one analyser step per 512-sample block.
#include "core/PluginProcessor.h"
#include <benchmark/benchmark.h>

namespace
{
struct JuceRuntime
{
    juce::ScopedJuceInitialiser_GUI init;
};

void fillNoise (juce::AudioBuffer<float>& b, int seed = 42)
{
    juce::Random r (seed);
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, r.nextFloat() * 2.0f - 1.0f);
}

void BM_Analyzer_Step_After800SamplePush (benchmark::State& state)
{
    auto analyzer = std::make_unique<gwk::AudioAnalyzer>();
    analyzer->prepare (48000.0);
    juce::AudioBuffer<float> block (2, 800);
    fillNoise (block);
    for (auto _ : state)
    {
        analyzer->pushAudioBlock (block, 1.0f);
        const auto& f = analyzer->processNextVisualFrame (1.0f, 0.75f, 1.0f, 1.2f, 1.0f, 1.0f, 1.0f, 1.0f,
                                                          state.range (0) != 0 ? 50.0f : 0.0f);
        benchmark::DoNotOptimize (f.spectrum[0]);
    }
}
BENCHMARK (BM_Analyzer_Step_After800SamplePush)->Arg (0)->Arg (1)->ArgName ("avOffset50ms");

void BM_Analyzer_Push512 (benchmark::State& state)
{
    auto analyzer = std::make_unique<gwk::AudioAnalyzer>();
    juce::AudioBuffer<float> block (2, 512);
    fillNoise (block);
    const float gain = state.range (0) != 0 ? 0.5f : 1.0f;
    int pushes = 0;
    for (auto _ : state)
    {
        analyzer->pushAudioBlock (block, gain);
        if (++pushes % 32 == 0) // keep the FIFO from filling (a full FIFO would measure dropping)
        {
            state.PauseTiming();
            auto& fifo = analyzer->getFifo().abstractFifo;
            fifo.finishedRead (fifo.getNumReady());
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed (state.iterations() * 512);
}
BENCHMARK (BM_Analyzer_Push512)->Arg (0)->Arg (1)->ArgName ("scaledGain");

void BM_ProcessBlockPlusAnalyzerStep_512 (benchmark::State& state)
{
    // Left alive until the process ends: shutting JUCE down from a static destructor
    // races the destruction of other statics at exit.
    static auto* runtime = new JuceRuntime();
    juce::ignoreUnused (runtime);
    auto proc = std::make_unique<gwk::GlowdeckProcessor>();
    proc->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> source (2, 512), buffer (2, 512);
    fillNoise (source);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        proc->processBlock (buffer, midi);
        const auto& f = proc->analyzer.processNextVisualFrame (1.0f, 0.75f, 1.0f, 1.2f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f);
        benchmark::DoNotOptimize (f.rms);
    }
    state.SetItemsProcessed (state.iterations() * 512);
}
BENCHMARK (BM_ProcessBlockPlusAnalyzerStep_512);
} // namespace

BENCHMARK_MAIN();
