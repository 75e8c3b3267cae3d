// SPDX-License-Identifier: GPL-3.0-or-later
// A host restoring a plug-in state of about 1 MB made of one element repeated 40000 times (where the
// plug-in looks for and drops such elements), on the host's thread: the budget is under a second.
#include "core/PluginProcessor.h"
#include <benchmark/benchmark.h>

namespace
{
struct JuceRuntime
{
    juce::ScopedJuceInitialiser_GUI init;
};

juce::MemoryBlock hostileState (const char* repeated)
{
    gwk::GlowdeckProcessor source;
    juce::MemoryBlock good;
    source.getStateInformation (good);
    auto xml = juce::AudioProcessor::getXmlFromBinary (good.getData(), (int) good.getSize());
    // Written as text: adding the elements one by one would search the list of children each time.
    const juce::String tag (repeated);
    const auto element = "<" + tag + " id=\"" + juce::String::repeatedString ("x", juce::jmax (1, 17 - tag.length())) + "\"/>";
    auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const auto end = text.lastIndexOf ("</");
    juce::MemoryOutputStream out;
    out << text.substring (0, end);
    for (int i = 0; i < 40000; ++i)
        out << element;
    out << text.substring (end);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (out.toString()), block);
    return block;
}

void restoreHostileState (benchmark::State& state, const char* repeated)
{
    // Left alive until the process ends: shutting JUCE down from a static destructor
    // races the destruction of other statics at exit.
    static auto* runtime = new JuceRuntime();
    juce::ignoreUnused (runtime);
    const auto block = hostileState (repeated);
    gwk::GlowdeckProcessor proc;
    for (auto _ : state)
        proc.setStateInformation (block.getData(), (int) block.getSize());
    state.counters["bytes"] = (double) block.getSize();
}
} // namespace

BENCHMARK_CAPTURE (restoreHostileState, tile_overrides_40k, "ModularTileOverrides")->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (restoreHostileState, sessions_40k, "AuralithSession")->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (restoreHostileState, params_40k, "PARAM")->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_MAIN();
