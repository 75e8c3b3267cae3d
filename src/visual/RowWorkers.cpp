// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/SoftwarePixelsDetail.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

#if JUCE_LINUX
 #include <sched.h>
#endif

namespace gwk::softpixels
{
using namespace detail;

namespace
{
std::atomic<int> rowThreadLimit { 0 };
std::atomic<int> rowThreadMinimum { 0 };

/** A few threads that take bands of rows of one pass at a time.

    A pass hands out its bands through one counter tagged with the pass's number, so a worker
    still looking at a finished pass can never take a band of the next one. */
class RowWorkers
{
public:
    RowWorkers()
    {
        const int hardware = (int) std::thread::hardware_concurrency();
        numThreads = juce::jlimit (1, 4, hardware > 1 ? hardware / 2 : 1);

        // Wide passes (an export's frames) take half the cores the process is allowed to run on:
        // they are drawn beside the export's encoder, which needs the rest and is the slower of the
        // two; a pass spread wider waits on threads the encoder holds up and leaves it less.
        int allowed = hardware;
       #if JUCE_LINUX
        cpu_set_t set;
        CPU_ZERO (&set);
        if (sched_getaffinity (0, sizeof (set), &set) == 0)
            allowed = CPU_COUNT (&set);
       #endif
        numWideThreads = juce::jlimit (numThreads, 16, allowed / 2);
        // At least one worker is kept, so a pass can always be shared (see setMinimumRowThreads).
        numPoolThreads = juce::jmax (2, numWideThreads);

        for (int i = 0; i < numPoolThreads; ++i)
            workerSignals.push_back (std::make_unique<std::condition_variable>());
        for (int i = 1; i < numPoolThreads; ++i)
            threads.emplace_back ([this, i] { workerLoop (i); });
    }

    ~RowWorkers()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }
        for (auto& signal : workerSignals)
            signal->notify_all();
        for (auto& t : threads)
            t.join();
    }

    int getNumThreads() const noexcept { return numThreads; }
    int getMaxThreads() const noexcept { return numWideThreads; }
    int getPoolThreads() const noexcept { return numPoolThreads; }

    /** The threads a pass started now is shared out to (the caller included). */
    int getThreadsToUse() const noexcept
    {
        const int share = widePasses.load() > 0 ? numWideThreads : numThreads;
        const int base = juce::jmax (share, juce::jmin (rowThreadMinimum.load(), numPoolThreads));
        const int limit = rowThreadLimit.load();
        return limit > 0 ? juce::jmin (limit, base) : base;
    }

    std::atomic<int> widePasses { 0 };

    void run (int numRows, int minRowsPerBand, void (*body) (void*, int, int), void* context)
    {
        if (numRows <= 0)
            return;

        const int threadsToUse = getThreadsToUse();
        const int bands = juce::jlimit (1, 4 * threadsToUse, numRows / juce::jmax (1, minRowsPerBand));
        std::unique_lock<std::mutex> exclusive (passMutex, std::try_to_lock);
        if (bands == 1 || threadsToUse == 1 || ! exclusive.owns_lock())
        {
            body (context, 0, numRows);
            return;
        }

        // Only as many workers as there are bands beyond the caller's first take part.
        const bool wide = widePasses.load() > 0;
        Job pass { body, context, numRows, bands, juce::jmin (threadsToUse, bands) - 1, wide };
        std::uint32_t number = 0;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            job = pass;
            number = ++passNumber;
            bandsLeft.store (bands);
            ticket.store ((std::uint64_t) number << 32);
            publishedPass.store (number);
        }
        // Each helper has a signal of its own, so the workers sitting this pass out stay asleep; a
        // helper still waiting for work after its last pass needs no signal at all.
        for (int i = 1; i <= pass.numHelpers; ++i)
            workerSignals[(size_t) i]->notify_one();

        doBands (pass, number);

        if (wide)
            spinWhile ([this] { return bandsLeft.load() != 0; });
        std::unique_lock<std::mutex> lock (mutex);
        finished.wait (lock, [this] { return bandsLeft.load() == 0; });
    }

private:
    struct Job
    {
        void (*body) (void*, int, int) = nullptr;
        void* context = nullptr;
        int numRows = 0, numBands = 0;
        int numHelpers = 0; // workers 1..numHelpers take bands; the others sit this pass out
        bool wide = false;  // an export's pass: its helpers wait a moment for the next one before sleeping
    };

    /** Waits while the condition holds, for at most a few tens of microseconds, without giving up the
        core: an export's frame runs passes back to back, and putting a thread to sleep and waking
        it again between them costs more than the wait. */
    template <typename Condition>
    static void spinWhile (Condition&& condition) noexcept
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (50);
        for (int i = 0; condition(); ++i)
        {
           #if defined(__SSE2__)
            _mm_pause();
           #endif
            if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until)
                return;
        }
    }

    void doBands (const Job& pass, std::uint32_t number)
    {
        int done = 0;
        for (;;)
        {
            auto current = ticket.load();
            if ((std::uint32_t) (current >> 32) != number || (int) (current & 0xffffffffu) >= pass.numBands)
                break;
            if (! ticket.compare_exchange_weak (current, current + 1))
                continue;

            const int band = (int) (current & 0xffffffffu);
            const int begin = (int) ((juce::int64) pass.numRows * band / pass.numBands);
            const int end = (int) ((juce::int64) pass.numRows * (band + 1) / pass.numBands);
            if (end > begin)
                pass.body (pass.context, begin, end);
            ++done;
        }

        if (done > 0)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (bandsLeft.fetch_sub (done) == done)
                finished.notify_all();
        }
    }

    void workerLoop (int index)
    {
        std::uint32_t seen = 0;
        bool lastWasWide = false;
        auto& signal = *workerSignals[(size_t) index];
        for (;;)
        {
            if (lastWasWide)
                spinWhile ([&] { return publishedPass.load() == seen; });

            Job pass;
            {
                std::unique_lock<std::mutex> lock (mutex);
                signal.wait (lock, [&] { return quit || (passNumber != seen && index <= job.numHelpers); });
                if (quit)
                    return;
                seen = passNumber;
                pass = job;
            }
            lastWasWide = pass.wide;
            doBands (pass, seen);
        }
    }

    int numThreads = 1;     // a pass's share on the live stage
    int numWideThreads = 1; // a wide pass's share
    int numPoolThreads = 2; // the number of threads kept (the caller's slot included)
    std::vector<std::thread> threads;
    std::mutex passMutex, mutex;
    std::vector<std::unique_ptr<std::condition_variable>> workerSignals; // one per worker (slot 0 unused)
    std::condition_variable finished;
    Job job;                                  // the current pass (guarded by mutex)
    std::atomic<std::uint64_t> ticket { 0 };  // pass number << 32 | next band
    std::atomic<int> bandsLeft { 0 };         // written under mutex
    std::uint32_t passNumber = 0;             // guarded by mutex
    std::atomic<std::uint32_t> publishedPass { 0 }; // passNumber, for the workers waiting a moment without the lock
    bool quit = false;
};

RowWorkers& rowWorkers()
{
    static RowWorkers workers;
    return workers;
}
} // namespace

int getMaxRowBands() noexcept { return 4 * rowWorkers().getPoolThreads(); }

int getNumRowThreads() noexcept { return rowWorkers().getThreadsToUse(); }

int getNumWideRowThreads() noexcept
{
    const int limit = rowThreadLimit.load();
    const int wide = rowWorkers().getMaxThreads();
    return limit > 0 ? juce::jmin (limit, wide) : wide;
}

ScopedWideRowPasses::ScopedWideRowPasses() { ++rowWorkers().widePasses; }
ScopedWideRowPasses::~ScopedWideRowPasses() { --rowWorkers().widePasses; }

void setRowThreadLimit (int maxThreads) noexcept { rowThreadLimit.store (juce::jmax (0, maxThreads)); }

void setMinimumRowThreads (int minThreads) noexcept { rowThreadMinimum.store (juce::jmax (0, minThreads)); }

void forEachRowBand (int numRows, int minRowsPerBand, void (*body) (void*, int, int), void* context)
{
    rowWorkers().run (numRows, minRowsPerBand, body, context);
}

} // namespace gwk::softpixels
