// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A scripted stand-in for real child processes, for tests of code that runs
// external programs through a gwk::ProcessLauncher: it records every argument
// vector and plays back slow, silent, noisy or failing children on a real clock.
//
//   gwk::test::FakeProcessLauncher launcher;
//   launcher.script = [] (const juce::StringArray& args) {
//       gwk::test::FakeProcessScript s;
//       s.addOutput ("out_time_us=1000000\n", 50);   // after 50 ms
//       s.exitCode = 0; s.exitAfterMs = 100;
//       return s;
//   };
//   ... run the code under test with `launcher` ...
//   EXPECT_EQ (launcher.launches[0].arguments, expectedVector);

#include "shared/ProcessRunner.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace gwk::test
{
/** How one fake child behaves. Times are measured from its launch. */
struct FakeProcessScript
{
    bool failToStart = false;                        // launch() returns nullptr
    juce::String startError { "fake: No such file or directory" };

    struct Chunk { int atMs = 0; juce::MemoryBlock bytes; };
    std::vector<Chunk> output;                       // becomes readable at its time

    int exitAfterMs = 0;       // the child ends at this time (after its last chunk at the earliest)
    bool takesItsWholeInput = false; // and not before its input is closed, as an encoder that takes every frame
    bool neverExits = false;   // hangs until killed
    int exitCode = 0;
    int killedBySignal = 0;    // > 0: ends through this signal instead of exiting

    // > 0: input may be lent (lendSomeInput) to a pipe of this many bytes, read as late as a pipe
    // allows: lent bytes are read only once this many more have been lent after them, or the input
    // is closed. Each lending call first waits lendingCallMs, as a slow reader would.
    size_t lendingPipeBytes = 0;
    int lendingCallMs = 0;

    FakeProcessScript& addOutput (const juce::String& text, int atMs = 0)
    {
        output.push_back ({ atMs, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()) });
        return *this;
    }
};

class FakeSubprocess final : public Subprocess
{
public:
    FakeSubprocess (FakeProcessScript s, pid_t fakePid)
        : script (std::move (s)), pidValue (fakePid), started (Clock::now())
    {
        for (const auto& c : script.output)
            lastChunkMs = std::max (lastChunkMs, c.atMs);
    }

    pid_t getProcessId() const override { return pidValue; }

    int readOutput (void* dest, int maxBytes) override
    {
        if (maxBytes <= 0)
            return 0;
        const int now = elapsedMs();
        int written = 0;
        auto* out = static_cast<char*> (dest);
        while (nextChunk < script.output.size() && written < maxBytes)
        {
            const auto& c = script.output[nextChunk];
            if (c.atMs > now && ! killed)
                break;
            if (killed && c.atMs > killedAtMs)
                break;
            const auto n = std::min ((size_t) (maxBytes - written), c.bytes.getSize() - chunkOffset);
            std::memcpy (out + written, static_cast<const char*> (c.bytes.getData()) + chunkOffset, n);
            written += (int) n;
            chunkOffset += n;
            if (chunkOffset == c.bytes.getSize())
            {
                ++nextChunk;
                chunkOffset = 0;
            }
        }
        return written;
    }

    bool hasOutputEnded() const override
    {
        const bool allRead = nextChunk >= script.output.size()
                             || (killed && script.output[nextChunk].atMs > killedAtMs);
        return allRead && const_cast<FakeSubprocess*> (this)->hasEnded();
    }

    bool waitForOutput (int timeoutMs) override
    {
        const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs < 0 ? 1000000 : timeoutMs);
        for (;;)
        {
            if (hasOutputEnded() || outputReady())
                return true;
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    bool writeInput (const void* data, size_t numBytes, int) override
    {
        if (inputClosed || hasEnded())
            return false;
        input.append (data, numBytes);
        return true;
    }

    long lendSomeInput (const void* data, size_t numBytes, int timeoutMs) override
    {
        if (script.lendingPipeBytes == 0)
            return writeSomeInput (data, numBytes, timeoutMs);
        if (inputClosed || hasEnded())
            return -1;
        std::this_thread::sleep_for (std::chrono::milliseconds (script.lendingCallMs));
        const size_t n = std::min (numBytes, script.lendingPipeBytes);
        lent.push_back ({ static_cast<const char*> (data), n });
        lentBytes += n;
        readLentBytes (script.lendingPipeBytes);
        return (long) n;
    }

    size_t getInputLendingLimit() const override { return script.lendingPipeBytes; }

    void closeInput() override
    {
        readLentBytes (0); // what was still in the pipe is read before the end of the input
        inputClosed = true;
    }

    bool isRunning() override { return ! hasEnded(); }

    bool waitForExit (int timeoutMs) override
    {
        const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs < 0 ? 1000000 : timeoutMs);
        while (! hasEnded())
        {
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

    void kill() override
    {
        lent.clear(); // what was still in the pipe is never read
        lentBytes = 0;
        if (! hasEnded())
        {
            killed = true;
            killedAtMs = elapsedMs();
        }
        inputClosed = true;
    }

    ProcessExitStatus getExitStatus() override
    {
        ProcessExitStatus s;
        if (! hasEnded())
            s.kind = ProcessExitStatus::Kind::running;
        else if (killed)
        {
            s.kind = ProcessExitStatus::Kind::signalled;
            s.signalNumber = SIGKILL;
        }
        else if (script.killedBySignal > 0)
        {
            s.kind = ProcessExitStatus::Kind::signalled;
            s.signalNumber = script.killedBySignal;
        }
        else
        {
            s.kind = ProcessExitStatus::Kind::exited;
            s.exitCode = script.exitCode;
        }
        return s;
    }

    bool wasKilled() const noexcept { return killed; }
    const juce::MemoryBlock& getWrittenInput() const noexcept { return input; }

private:
    using Clock = std::chrono::steady_clock;

    int elapsedMs() const
    {
        return (int) std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - started).count();
    }

    bool hasEnded()
    {
        if (killed)
            return true;
        if (script.neverExits || (script.takesItsWholeInput && ! inputClosed))
            return false;
        return elapsedMs() >= std::max (script.exitAfterMs, lastChunkMs);
    }

    /** Reads the oldest lent bytes (copies them from the lender's memory as they are now) until
        at most `keep` are left unread. */
    void readLentBytes (size_t keep)
    {
        while (lentBytes > keep)
        {
            auto& [bytes, size] = lent.front();
            const size_t n = std::min (size, lentBytes - keep);
            input.append (bytes, n);
            bytes += n;
            size -= n;
            lentBytes -= n;
            if (size == 0)
                lent.erase (lent.begin());
        }
    }

    bool outputReady() const
    {
        return nextChunk < script.output.size() && script.output[nextChunk].atMs <= elapsedMs() && ! killed;
    }

    FakeProcessScript script;
    pid_t pidValue;
    Clock::time_point started;
    int lastChunkMs = 0;
    size_t nextChunk = 0, chunkOffset = 0;
    bool killed = false;
    std::atomic<bool> inputClosed { false }; // closed on one thread, looked at by a writing one
    int killedAtMs = 0;
    juce::MemoryBlock input;
    std::vector<std::pair<const char*, size_t>> lent; // lent and not yet read, oldest first
    size_t lentBytes = 0;
};

/** Records every launch and answers it from `script` (a default script: exits 0 at once, silent). */
class FakeProcessLauncher final : public ProcessLauncher
{
public:
    struct Launch
    {
        juce::StringArray arguments;
        ProcessOptions options;
        FakeSubprocess* process = nullptr; // valid while the caller keeps it
    };

    std::function<FakeProcessScript (const juce::StringArray&)> script;
    std::vector<Launch> launches;

    std::unique_ptr<Subprocess> launch (const juce::StringArray& arguments,
                                        const ProcessOptions& options,
                                        juce::String& errorText) override
    {
        auto s = script ? script (arguments) : FakeProcessScript {};
        launches.push_back ({ arguments, options, nullptr });
        if (s.failToStart)
        {
            errorText = s.startError;
            return nullptr;
        }
        errorText.clear();
        auto p = std::make_unique<FakeSubprocess> (std::move (s), (pid_t) (100000 + (int) launches.size()));
        launches.back().process = p.get();
        return p;
    }
};
} // namespace gwk::test
