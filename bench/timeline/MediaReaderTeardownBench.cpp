// SPDX-License-Identifier: GPL-3.0-or-later
// How soon a media reader is gone once it is destroyed (a clip removed, a project closed): idle,
// during a real 45-frame burst, and during a burst from a decoder that never writes a byte (the
// reader must not sit out the frame's read limit). The time is that of the destruction alone.
#include "MediaReaderBenchSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

struct Fixture : media_reader_bench::ClipFixture
{
    Fixture() : ClipFixture ("auralith_media_teardown_bench_") {}

    static Fixture& get()
    {
        static Fixture f;
        return f;
    }
};

/** The system's launcher, counting launches; the decoder can be a program that never writes. */
struct CountingLauncher final : gwk::ProcessLauncher
{
    bool silentDecoder = false;
    std::atomic<int> launches { 0 };

    std::unique_ptr<gwk::Subprocess> launch (const juce::StringArray& arguments, const gwk::ProcessOptions& options,
                                             juce::String& errorText) override
    {
        auto child = gwk::ProcessLauncher::getSystem().launch (silentDecoder ? juce::StringArray { "sleep", "600" } : arguments,
                                                               options, errorText);
        ++launches;
        return child;
    }
};

bool waitFor (const std::function<bool()>& condition)
{
    const auto giveUp = Clock::now() + std::chrono::minutes (1);
    while (! condition())
    {
        if (Clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

void BM_DestroyReader (benchmark::State& state)
{
    auto& f = Fixture::get();
    if (! f.ok)
        return state.SkipWithError ("ffmpeg could not make the fixture");
    const int kind = (int) state.range (0); // 0 idle, 1 during a real burst, 2 during a silent decoder's burst

    for (auto _ : state)
    {
        CountingLauncher launcher;
        launcher.silentDecoder = kind == 2;
        auto reader = std::make_unique<gwk::VideoMediaReader> (launcher);
        if (kind == 0)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20)); // the thread waits for work
        }
        else
        {
            reader->requestPrefetch (f.video, 0.0);
            if (! waitFor ([&] { return launcher.launches.load() > 0; })
                || (kind == 1 && ! waitFor ([&] { return reader->getNumCachedFrames() >= 2; })))
            {
                state.SkipWithError ("the burst did not start");
                break;
            }
        }

        const auto start = Clock::now();
        reader.reset();
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
    }
    state.SetLabel (kind == 0 ? "idle" : kind == 1 ? "during a real burst" : "during a silent decoder's burst");
}
} // namespace

BENCHMARK (BM_DestroyReader)->Arg (0)->Arg (1)->Arg (2)->UseManualTime()->Iterations (20)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
