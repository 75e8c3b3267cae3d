// SPDX-License-Identifier: GPL-3.0-or-later
// What the studio pays to know whether the project changed (the header asks four times a second) and
// to save it, for projects with long automation lanes: 8 lanes of 1,200 points and one of 20,000.
#include "core/PluginProcessor.h"
#include <benchmark/benchmark.h>

namespace
{
struct JuceRuntime
{
    juce::ScopedJuceInitialiser_GUI init;
};

/** The demo project plus `lanes` timeline-wide lanes of `points` keyframes each, saved (unchanged). */
std::unique_ptr<gwk::GlowdeckProcessor> makeProject (int lanes, int points)
{
    // Left alive until the process ends: shutting JUCE down from a static destructor races the
    // destruction of other statics at exit.
    static auto* runtime = new JuceRuntime();
    juce::ignoreUnused (runtime);

    auto proc = std::make_unique<gwk::GlowdeckProcessor>();
    {
        auto& model = proc->timelineModel;
        const juce::ScopedLock sl (model.lock);
        int made = 0;
        for (auto* p : proc->getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            if (ranged == nullptr || made == lanes)
                continue;
            gwk::AutomationLane lane { ranged->getParameterID(), {} };
            for (int i = 0; i < points; ++i)
                lane.keyframes.push_back ({ i * 0.25, (float) ((i * 37) % 101) / 100.0f, 0.0f });
            model.automationLanes.push_back (std::move (lane));
            ++made;
        }
    }
    proc->projectChanges.markUnchanged();
    return proc;
}

void runChangedCheck (benchmark::State& state)
{
    auto proc = makeProject ((int) state.range (0), (int) state.range (1));
    for (auto _ : state)
        benchmark::DoNotOptimize (proc->projectChanges.hasChanges());
}

void runSave (benchmark::State& state)
{
    auto proc = makeProject ((int) state.range (0), (int) state.range (1));
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("project-change-bench", ".auralith");
    for (auto _ : state)
        benchmark::DoNotOptimize (proc->saveProjectToFile (file, "Bench", 1920, 1080, 30));
    file.deleteFile();
}

void runHostState (benchmark::State& state)
{
    auto proc = makeProject ((int) state.range (0), (int) state.range (1));
    juce::MemoryBlock block;
    for (auto _ : state)
    {
        block.reset();
        proc->getStateInformation (block);
        benchmark::DoNotOptimize (block.getData());
    }
}
} // namespace

BENCHMARK (runChangedCheck)->Name ("ChangedCheck")->Args ({ 8, 1200 })->Args ({ 1, 20000 })->Unit (benchmark::kMillisecond);
BENCHMARK (runSave)->Name ("SaveProject")->Args ({ 8, 1200 })->Args ({ 1, 20000 })->Unit (benchmark::kMillisecond);
BENCHMARK (runHostState)->Name ("HostState")->Args ({ 8, 1200 })->Args ({ 1, 20000 })->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
