// SPDX-License-Identifier: GPL-3.0-or-later
// How soon a cancel ends a compression: the time from the moment another thread raises the cancel
// (as the window's Cancel button does) to compress() returning with the encoder ended and its
// partial output removed. 0: the real ffmpeg at work on an H.265 encode (the cancel comes once it
// has reported progress); 1: an encoder that prints nothing and never ends (the cancel comes as it
// starts).
#include "CompressorBenchSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

const juce::File& benchFolder() { return compressor_bench::benchFolder ("auralith-compressor-cancel-bench-"); }
const juce::File& benchInput() { return compressor_bench::benchInput (benchFolder()); }

/** The system's launcher; the encoder (ffmpeg with an input) can be replaced by a silent program
    that never ends, and its start is announced. */
struct EncoderWatchingLauncher final : gwk::ProcessLauncher
{
    bool silentEncoder = false;
    std::mutex mutex;
    std::condition_variable changed;
    bool encoderStarted = false;

    std::unique_ptr<gwk::Subprocess> launch (const juce::StringArray& arguments, const gwk::ProcessOptions& options,
                                             juce::String& errorText) override
    {
        const bool encoder = arguments[0] == "ffmpeg" && arguments.contains ("-i");
        auto child = gwk::ProcessLauncher::getSystem().launch (encoder && silentEncoder ? juce::StringArray { "sleep", "600" }
                                                                                         : arguments,
                                                               options, errorText);
        if (encoder && child != nullptr)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            encoderStarted = true;
            changed.notify_all();
        }
        return child;
    }
};

void BM_CancelToReturn (benchmark::State& state)
{
    const bool silent = state.range (0) == 1;
    gwk::CompressionConfig config;
    config.inputFile = benchInput();
    config.outputFile = benchFolder().getChildFile ("cancelled.mp4");
    config.codec = "h265";
    config.preset = "veryslow";
    config.crf = 24;

    for (auto _ : state)
    {
        EncoderWatchingLauncher launcher;
        launcher.silentEncoder = silent;
        std::atomic<bool> progressSeen { false }, cancel { false };
        Clock::time_point cancelledAt {};

        std::thread canceller ([&]
        {
            std::unique_lock<std::mutex> lock (launcher.mutex);
            launcher.changed.wait_for (lock, std::chrono::minutes (2), [&] { return launcher.encoderStarted; });
            lock.unlock();
            // The real encoder is at work once it has reported progress.
            for (int i = 0; ! silent && ! progressSeen && i < 120000; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            cancelledAt = Clock::now();
            cancel = true;
        });

        gwk::CompressionResult result;
        gwk::CompressorEngine engine (launcher);
        const bool ok = engine.compress (config, [&] (float fraction, const juce::String&)
                                         { if (fraction > 0.0f) progressSeen = true; },
                                         [&] { return cancel.load(); }, result);
        const auto returnedAt = Clock::now();
        canceller.join();

        if (ok || result.errorMessage != "Compression cancelled by user.")
        {
            state.SkipWithError (("not cancelled: " + result.errorMessage).toRawUTF8());
            break;
        }
        state.SetIterationTime (std::chrono::duration<double> (returnedAt - cancelledAt).count());
    }
    state.SetLabel (silent ? "silent encoder that never ends" : "ffmpeg encoding H.265");
}
} // namespace

BENCHMARK (BM_CancelToReturn)->Arg (0)->Arg (1)->UseManualTime()->Iterations (20)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchFolder().deleteRecursively();
    return 0;
}
