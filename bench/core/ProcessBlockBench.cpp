// SPDX-License-Identifier: GPL-3.0-or-later
// processBlock cost for a 512-sample stereo block, transport stopped and playing.
#include "core/PluginProcessor.h"
#include <benchmark/benchmark.h>

namespace
{
struct JuceRuntime
{
    juce::ScopedJuceInitialiser_GUI init;
};

void fillNoise (juce::AudioBuffer<float>& b)
{
    juce::Random r (42);
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, r.nextFloat() * 2.0f - 1.0f);
}

void runProcessBlock (benchmark::State& state, bool playing, float gainDb)
{
    // Left alive until the process ends: shutting JUCE down from a static destructor
    // races the destruction of other statics at exit.
    static auto* runtime = new JuceRuntime();
    juce::ignoreUnused (runtime);
    gwk::GlowdeckProcessor proc;
    proc.prepareToPlay (48000.0, 512);
    gwk::setPlainParameterValue (proc.parameters, "master_gain", gainDb);
    juce::AudioBuffer<float> source (2, 512), buffer (2, 512);
    fillNoise (source);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    proc.timelineModel.loopPlayback = true;
    proc.timelineModel.isPlaying = playing;
    int blocks = 0;
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        proc.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        // The stage drains the FIFO 60 times a second; drain often enough that it never fills.
        if (++blocks % 8 == 0)
        {
            state.PauseTiming();
            proc.analyzer.processNextVisualFrame (1, 0.75f, 1, 1, 1, 1, 1, 1, 0);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed (state.iterations() * 512);
}

void BM_ProcessBlock_Stopped_UnityGain (benchmark::State& s) { runProcessBlock (s, false, 0.0f); }
void BM_ProcessBlock_Stopped_Gain (benchmark::State& s) { runProcessBlock (s, false, -6.0f); }
void BM_ProcessBlock_Playing (benchmark::State& s) { runProcessBlock (s, true, -6.0f); }
} // namespace

BENCHMARK (BM_ProcessBlock_Stopped_UnityGain);
BENCHMARK (BM_ProcessBlock_Stopped_Gain);
BENCHMARK (BM_ProcessBlock_Playing);
BENCHMARK_MAIN();
