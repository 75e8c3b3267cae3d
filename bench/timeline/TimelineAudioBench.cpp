// SPDX-License-Identifier: GPL-3.0-or-later
// Timeline audio costs: the mix of one 512-sample block (what the audio thread pays per callback),
// and how long common edits hold the model's lock, which is how long a mix may have to wait. The
// hold is measured exactly: this program wraps pthread_mutex_lock/unlock and times every outermost
// hold of the watched model's lock (reported as worst_lock_hold_us and mean_lock_hold_us). Times
// include any preemption of the editing thread while it holds the lock, so a loaded machine shows
// larger worst cases than an idle one.
#include "timeline/TimelineModel.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <vector>
#include <dlfcn.h>
#include <pthread.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>

namespace
{
std::atomic<const void*> watchedMutex { nullptr };
std::atomic<juce::int64> worstHoldNs { 0 }, totalHoldNs { 0 }, holds { 0 };
std::vector<juce::uint32> holdSamplesNs (1u << 20); // preallocated: the wrapper must not allocate
std::atomic<size_t> numHoldSamples { 0 };

/** Times the holds of one model's lock while this is alive. */
struct ScopedHoldWatch
{
    explicit ScopedHoldWatch (const gwk::TimelineModel& m)
    {
        worstHoldNs = 0;
        totalHoldNs = 0;
        holds = 0;
        numHoldSamples = 0;
        watchedMutex = static_cast<const void*> (&m.lock); // the section's only member is its pthread mutex
    }
    ~ScopedHoldWatch() { watchedMutex = nullptr; }

    static void report (benchmark::State& state)
    {
        state.counters["worst_lock_hold_us"] = (double) worstHoldNs.load() / 1000.0;
        const size_t n = std::min (numHoldSamples.load(), holdSamplesNs.size());
        if (n > 0)
        {
            std::vector<juce::uint32> sorted (holdSamplesNs.begin(), holdSamplesNs.begin() + (std::ptrdiff_t) n);
            std::sort (sorted.begin(), sorted.end());
            state.counters["p99_lock_hold_us"] = (double) sorted[std::min (n - 1, n * 99 / 100)] / 1000.0;
        }
        state.counters["mean_lock_hold_us"] = holds.load() > 0 ? (double) totalHoldNs.load() / (double) holds.load() / 1000.0 : 0.0;
    }
};
} // namespace

// Sanitizer runtimes intercept these functions themselves; there the holds are not measured.
#if ! (defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__))
namespace
{
using MutexFn = int (*) (pthread_mutex_t*);
MutexFn realLock = nullptr;
MutexFn realUnlock = nullptr;
thread_local int watchedDepth = 0;
thread_local std::chrono::steady_clock::time_point heldSince;
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (realLock == nullptr)
        realLock = reinterpret_cast<MutexFn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    const int result = realLock (mutex);
    if (result == 0 && mutex == watchedMutex.load (std::memory_order_relaxed) && watchedDepth++ == 0)
        heldSince = std::chrono::steady_clock::now();
    return result;
}

extern "C" int pthread_mutex_unlock (pthread_mutex_t* mutex)
{
    if (realUnlock == nullptr)
        realUnlock = reinterpret_cast<MutexFn> (dlsym (RTLD_NEXT, "pthread_mutex_unlock"));
    if (mutex == watchedMutex.load (std::memory_order_relaxed) && watchedDepth > 0 && --watchedDepth == 0)
    {
        const auto ns = (juce::int64) std::chrono::duration_cast<std::chrono::nanoseconds> (
                            std::chrono::steady_clock::now() - heldSince).count();
        totalHoldNs += ns;
        ++holds;
        if (const size_t slot = numHoldSamples++; slot < holdSamplesNs.size())
            holdSamplesNs[slot] = (juce::uint32) std::min<juce::int64> (ns, 0xffffffff);
        if (ns > worstHoldNs.load (std::memory_order_relaxed))
            worstHoldNs.store (ns, std::memory_order_relaxed);
    }
    return realUnlock (mutex);
}
#endif

namespace
{
struct JuceRuntime
{
    juce::ScopedJuceInitialiser_GUI init;
};

void keepJuceAlive()
{
    // Left alive until the process ends: shutting JUCE down from a static destructor races other statics.
    static auto* runtime = new JuceRuntime();
    juce::ignoreUnused (runtime);
}

juce::File benchFolder()
{
    struct Folder
    {
        juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("auralith_timeline_audio_bench_" + juce::String (juce::Time::currentTimeMillis()));
        std::string path = dir.getFullPathName().toStdString();
        Folder() { dir.createDirectory(); }
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all (path, ignored);
        }
    };
    static Folder folder;
    return folder.dir;
}

/** A 10 s stereo 44.1 kHz WAV, written once. */
juce::File tenSecondWav()
{
    static const juce::File file = [] {
        auto f = benchFolder().getChildFile ("ten_seconds.wav");
        auto stream = std::make_unique<juce::FileOutputStream> (f);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 2, 24, {}, 0));
        if (writer != nullptr)
        {
            stream.release();
            juce::AudioBuffer<float> b (2, 441000);
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                b.setSample (0, i, 0.3f * (float) std::sin (0.0627 * i));
                b.setSample (1, i, 0.3f * (float) std::sin (0.0313 * i));
            }
            writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        }
        return f;
    }();
    return file;
}

/** The demo project plus seven more clips of the 10 s file at 44.1 kHz, overlapping the loop. */
void buildBusyProject (gwk::TimelineModel& m)
{
    m.resetToDefaultDemoProject();
    for (int i = 0; i < 7; ++i)
        m.importAudioFile (tenSecondWav(), 0.5 * i, -1);
    m.undoManager.clearUndoHistory();
}

void runMix (benchmark::State& state, bool busy)
{
    keepJuceAlive();
    gwk::TimelineModel m;
    if (busy)
        buildBusyProject (m);
    m.loopPlayback = true;
    m.playheadSeconds = 1.0;
    m.isPlaying = true;
    juce::AudioBuffer<float> block (2, 512);
    for (auto _ : state)
    {
        m.renderTransportAudioBlock (block, 48000.0);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * 512);
    juce::ScopedLock sl (m.lock);
    state.counters["clips"] = (double) m.audioClips.size();
}

void BM_MixBlock512_DemoLoop (benchmark::State& s) { runMix (s, false); }
void BM_MixBlock512_EightClipsResampled (benchmark::State& s) { runMix (s, true); }

/** Runs `edit` per iteration on a busy project and reports how long it held the model's lock.
    `restore`, when given, runs between iterations, untimed and unwatched. */
void runEdit (benchmark::State& state, const std::function<void (gwk::TimelineModel&, int)>& edit,
              const std::function<void (gwk::TimelineModel&)>& restore = {})
{
    keepJuceAlive();
    gwk::TimelineModel m;
    buildBusyProject (m);

    int n = 0;
    {
        ScopedHoldWatch watch (m);
        for (auto _ : state)
        {
            edit (m, n++);
            if (restore)
            {
                state.PauseTiming();
                watchedMutex = nullptr;
                restore (m);
                watchedMutex = static_cast<const void*> (&m.lock);
                state.ResumeTiming();
            }
        }
    }
    ScopedHoldWatch::report (state);
}

void BM_Edit_MoveClipWhileDragging (benchmark::State& s)
{
    runEdit (s, [] (gwk::TimelineModel& m, int n) { m.moveAudioClip (1, 0.5 + 0.01 * (n % 100), false, -1); });
}

void BM_Edit_TrimClipWithUndoStep (benchmark::State& s)
{
    runEdit (s, [] (gwk::TimelineModel& m, int n) { m.trimAudioClip (2, 1.0, 2.0 + 0.01 * (n % 100), 0.1, true); });
}

void BM_Edit_SplitClipThenUndo (benchmark::State& s)
{
    runEdit (s, [] (gwk::TimelineModel& m, int) {
        m.splitAudioClipAtTime (0, 8.0);
        m.undo();
    });
}

void BM_Edit_DuplicateClipThenUndo (benchmark::State& s)
{
    runEdit (s, [] (gwk::TimelineModel& m, int) {
        m.duplicateAudioClip (3, -1, -1.0);
        m.undo();
    });
}

void BM_Edit_UndoRedo (benchmark::State& s)
{
    runEdit (s, [] (gwk::TimelineModel& m, int n) {
        if (n == 0)
            m.trimAudioClip (2, 1.0, 3.0, 0.0, true);
        m.undo();
        m.redo();
    });
}

void BM_Edit_ImportTenSecondWavThenUndo (benchmark::State& s)
{
    runEdit (s, [] (gwk::TimelineModel& m, int) {
        m.importAudioFile (tenSecondWav(), 2.0, -1);
        m.undo();
    });
}

void BM_Edit_AddDemoLoopAtHostRateThenUndo (benchmark::State& s)
{
    // A rate no model holds a loop of yet, so every add synthesises 16 s anew (outside the lock).
    runEdit (s, [] (gwk::TimelineModel& m, int n) {
        m.addGeneratedDemoClip (16.0, 44100.0 + (n % 1000), -1);
        m.undo();
    });
}

void BM_Edit_ResetToDemoProject (benchmark::State& s)
{
    runEdit (s, [] (gwk::TimelineModel& m, int) { m.resetToDefaultDemoProject(); });
}

void BM_Edit_ResetToBlankProject (benchmark::State& s)
{
    runEdit (s, [] (gwk::TimelineModel& m, int) { m.resetToBlankProject(); }, buildBusyProject);
}

void BM_Edit_WavMixdownOfSixteenSeconds (benchmark::State& s)
{
    const auto file = benchFolder().getChildFile ("mixdown.wav");
    runEdit (s, [file] (gwk::TimelineModel& m, int) { m.exportAudioMixdownToWavFile (file, 0.0, 16.0, 48000.0); });
}
} // namespace

BENCHMARK (BM_MixBlock512_DemoLoop);
BENCHMARK (BM_MixBlock512_EightClipsResampled);
BENCHMARK (BM_Edit_MoveClipWhileDragging);
BENCHMARK (BM_Edit_TrimClipWithUndoStep);
BENCHMARK (BM_Edit_SplitClipThenUndo);
BENCHMARK (BM_Edit_DuplicateClipThenUndo);
BENCHMARK (BM_Edit_UndoRedo);
BENCHMARK (BM_Edit_ImportTenSecondWavThenUndo)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Edit_AddDemoLoopAtHostRateThenUndo)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Edit_ResetToDemoProject)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Edit_ResetToBlankProject)->Unit (benchmark::kMillisecond)->Iterations (60);
BENCHMARK (BM_Edit_WavMixdownOfSixteenSeconds)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
