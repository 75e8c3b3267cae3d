// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Child processes for every external program of Auralith (ffmpeg, ffprobe,
// curl, the headless renderer). Programs are started from an argument vector
// (never through a shell), found on the search path.
//
//  - `Subprocess` is one started child: non-blocking reads of its output, an
//    optional writable standard input, waits with a time limit, kill and reap.
//  - `ProcessLauncher` starts children. Code that runs programs takes a
//    `ProcessLauncher&` (default: `ProcessLauncher::getSystem()`) so its tests
//    can check the exact argument vectors and script slow, silent, noisy or
//    failing children.
//  - `ProcessRunner` is the real child process behind the system launcher.
//  - `runAndCapture` runs a short job to the end and collects its output.

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sys/types.h>

namespace gwk
{
/** How a child ended (or that it has not ended yet). */
struct ProcessExitStatus
{
    enum class Kind
    {
        notStarted, // never ran
        running,    // started, not reaped yet
        exited,     // ended through exit(); `exitCode` holds its code
        signalled   // killed by a signal; `signalNumber` holds it
    };

    Kind kind = Kind::notStarted;
    int exitCode = -1;     // valid when kind == exited
    int signalNumber = 0;  // valid when kind == signalled

    bool hasEnded() const noexcept { return kind == Kind::exited || kind == Kind::signalled; }

    /** True only for a normal exit with code 0. Death by a signal is never success. */
    bool succeeded() const noexcept { return kind == Kind::exited && exitCode == 0; }

    /** The code a shell would report: the exit code, 128 + signal for a killed child,
        -1 while running or when never started. Never 0 unless the child exited with 0. */
    int getShellStyleCode() const noexcept
    {
        switch (kind)
        {
            case Kind::exited:    return exitCode;
            case Kind::signalled: return 128 + signalNumber;
            default:              return -1;
        }
    }

    juce::String describe() const;
};

/** What to connect to the child's standard streams. */
struct ProcessOptions
{
    enum class Stream
    {
        capture,  // a pipe read through Subprocess::readOutput
        discard,  // /dev/null
        inherit,  // the parent's own stream
        mergeIntoOutput // standard error only: same pipe as standard output
    };

    Stream standardOutput = Stream::capture;   // capture, discard or inherit
    Stream standardError = Stream::discard;    // discard, inherit or mergeIntoOutput (capture = merge)
    bool writableInput = false;                // false: the child reads /dev/null

    /** With writableInput: the capacity asked for the input pipe, in bytes (0 keeps the system's
        default). The system may round it or refuse it; the pipe then keeps its default size. */
    int inputPipeBytes = 0;

    /** Where the child starts; the parent's working folder when this is the default File(). */
    juce::File workingDirectory;

    /** Variables set (or replaced) in the child's environment, on top of the parent's.
        The program itself is still looked up on the parent's search path. */
    juce::StringPairArray environmentOverrides;

    /** A signal the child gets when the thread that started it ends, whatever ends it (even
        SIGKILL of the whole program, which no handler sees); 0 (the default) for none. The tie is
        to that *thread*, not to the program: set it only where the starting thread outlives the
        child (it waits for the child, or lives as long as what owns the child), or the child is
        signalled as soon as a short-lived thread returns. */
    int parentDeathSignal = 0;

    /** The child leads a process group of its own (so a terminal's signals do not reach it), and
        whatever is left in that group when the child ends, or is killed, is killed with it: a
        wrapper script's own children, or a helper holding its standard input, never outlive it. */
    bool ownProcessGroup = false;

    /** runAndCapture only: the most output bytes kept (0 = no limit). A child that writes more
        is killed, and the run reports `outputTooLarge` and counts as failed. */
    size_t maxCapturedBytes = 0;

    /** runAndCapture only, with writableInput: a short text written to the child's standard
        input before it is closed. For what must not show in the argument list, which every
        local user can read. */
    juce::String inputText;

    /** runAndCapture only: the time limit counts only the time in which the child makes no
        progress (see StallLimit), so that it does not depend on how busy the machine is. */
    bool limitStallsOnly = false;

    // Convenience builders.
    static ProcessOptions captureOutput()           { return {}; }
    static ProcessOptions captureOutputAndErrors()  { ProcessOptions o; o.standardError = Stream::mergeIntoOutput; return o; }
};

/** One started child process. Not thread-safe: use it from one thread at a time. */
class Subprocess
{
public:
    virtual ~Subprocess() = default;

    /** The child's process id (or a fake's stand-in). */
    virtual pid_t getProcessId() const = 0;

    /** Reads what is available now, without blocking: returns the number of bytes read
        (0 when nothing is waiting or the output has ended). */
    virtual int readOutput (void* destBuffer, int maxBytes) = 0;

    /** True once every byte of the output has been read and the child closed it
        (or output is not captured). */
    virtual bool hasOutputEnded() const = 0;

    /** Waits up to `timeoutMs` (monotonic clock, < 0 = no limit) until output can be read
        or has ended. Returns true when readOutput would return data or the output ended. */
    virtual bool waitForOutput (int timeoutMs) = 0;

    /** Writes all bytes to the child's standard input, waiting at most `timeoutMs` in all
        (< 0 = no limit). Returns false when the input is not writable or was closed, the
        child stopped reading (broken pipe), or time ran out; never raises SIGPIPE. */
    virtual bool writeInput (const void* data, size_t numBytes, int timeoutMs) = 0;

    /** Writes bytes to the child's standard input until all are in or `timeoutMs` has passed
        (< 0 = no limit): the number of bytes written (0 when none went in in time), or -1 when
        the input is not writable or was closed, or the child stopped reading. Never raises
        SIGPIPE. Lets a writer look up between the parts of a large write (to give up, say). */
    virtual long writeSomeInput (const void* data, size_t numBytes, int timeoutMs)
    {
        return writeInput (data, numBytes, timeoutMs) ? (long) numBytes : -1;
    }

    /** As writeSomeInput, but where the input is a pipe that takes them (see
        getInputLendingLimit) the bytes are lent to it rather than copied: the child reads them
        from the caller's memory, which must stay unchanged until it has. */
    virtual long lendSomeInput (const void* data, size_t numBytes, int timeoutMs)
    {
        return writeSomeInput (data, numBytes, timeoutMs);
    }

    /** How many lent bytes the child may still have to read at any moment: the bytes lent are
        read once this many more have been lent after them, or the child has ended. 0 when bytes
        are never lent (lendSomeInput copies them). */
    virtual size_t getInputLendingLimit() const { return 0; }

    /** Closes the child's standard input (end of file for the child). Safe to repeat. */
    virtual void closeInput() = 0;

    /** True until the child has ended (reaps it when it has). */
    virtual bool isRunning() = 0;

    /** Waits up to `timeoutMs` (monotonic, < 0 = no limit) for the child to end and reaps it.
        Does not read the output: a child blocked on a full output pipe will not end.
        Returns true when the child has ended. */
    virtual bool waitForExit (int timeoutMs) = 0;

    /** Kills the child (SIGKILL; with ownProcessGroup its whole group while the child is not yet
        reaped) and reaps it. Safe to call when it has already ended. */
    virtual void kill() = 0;

    /** How the child ended, or Kind::running. */
    virtual ProcessExitStatus getExitStatus() = 0;

    /** Processor time the child has used so far (user and system, all its threads), in
        milliseconds; -1 when that cannot be told (the child is gone, or this is no real process). */
    virtual juce::int64 getProcessorTimeMs() { return -1; }
};

/** A time limit that runs only while a child makes no progress: it passes once `limitMs` go by in
    which the child wrote no output (as reported by noteOutput) and used no processor time, or once
    the child has used `limitMs` times `processorBudgetFactor` of processor time in all. A child that
    works, only slowly because the machine is busy, is not cut off; one that hangs (waits on a dead
    mount, a pipe, a lock) still is, after between one and two limits; one that spins without end is
    stopped by the budget. A child whose processor time cannot be told is judged by its output alone.
    A negative limit never passes. */
class StallLimit
{
public:
    static constexpr int processorBudgetFactor = 25;

    StallLimit (Subprocess& child, int limitMs);

    /** The child's output moved on. */
    void noteOutput();

    /** True once the child has stalled for the limit, or used up its processor budget. */
    bool passed();

    /** Milliseconds to the next look at the child, for poll(): -1 without a limit, at most `cap`
        when cap >= 0. */
    int remainingMs (int cap = -1) const;

private:
    Subprocess& child;
    int limitMs;
    juce::int64 lastProgressMs;
    juce::int64 processorMs;
};

/** Starts child processes. */
class ProcessLauncher
{
public:
    virtual ~ProcessLauncher() = default;

    /** Starts `arguments[0]` (looked up on the search path unless it holds a '/') with the
        whole vector as its arguments; empty arguments are passed as they are.
        Returns nullptr and fills `errorText` when the program cannot be started
        (for example, it does not exist or is not executable). */
    virtual std::unique_ptr<Subprocess> launch (const juce::StringArray& arguments,
                                                const ProcessOptions& options,
                                                juce::String& errorText) = 0;

    /** The launcher that starts real processes. */
    static ProcessLauncher& getSystem();

    /** For tests: when set, called with the arguments of every program the system launcher is
        about to start, on the thread that starts it. */
    using LaunchObserver = void (*) (const juce::StringArray& arguments);
    static std::atomic<LaunchObserver> launchObserverForTests;
};

/** A real child process (posix_spawnp, no shell). Destroying a running one kills and reaps it. */
class ProcessRunner final : public Subprocess
{
public:
    ProcessRunner();
    ~ProcessRunner() override;

    /** Starts the program; false (with getStartError()) when it cannot be started.
        Can be called once per object. */
    bool start (const juce::StringArray& arguments, const ProcessOptions& options = {});

    /** Why start() failed, e.g. "ffmpeg: No such file or directory". */
    const juce::String& getStartError() const noexcept { return startError; }

    pid_t getProcessId() const override { return pid; }
    int readOutput (void* destBuffer, int maxBytes) override;
    bool hasOutputEnded() const override;
    bool waitForOutput (int timeoutMs) override;
    bool writeInput (const void* data, size_t numBytes, int timeoutMs) override;
    long writeSomeInput (const void* data, size_t numBytes, int timeoutMs) override;
    long lendSomeInput (const void* data, size_t numBytes, int timeoutMs) override;
    size_t getInputLendingLimit() const override { return inputPipeCapacity; }
    void closeInput() override;
    bool isRunning() override;
    bool waitForExit (int timeoutMs) override;
    void kill() override;
    ProcessExitStatus getExitStatus() override;
    juce::int64 getProcessorTimeMs() override;

private:
    bool reap (bool block);
    void closeOutput();
    long putSomeInput (const void* data, size_t numBytes, int timeoutMs, bool lend);

    pid_t pid = -1;
    bool leadsGroup = false;
    int outputFd = -1;
    int inputFd = -1;
    size_t inputPipeCapacity = 0; // the input pipe's size, where bytes may be lent to it
    int pidFd = -1;
    bool outputEnded = true;
    ProcessExitStatus status;
    juce::String startError;

    JUCE_DECLARE_NON_COPYABLE (ProcessRunner)
};

/** The launcher behind ProcessLauncher::getSystem(). */
class SystemProcessLauncher final : public ProcessLauncher
{
public:
    std::unique_ptr<Subprocess> launch (const juce::StringArray& arguments,
                                        const ProcessOptions& options,
                                        juce::String& errorText) override;
};

/** The outcome of runAndCapture. */
struct CapturedRun
{
    bool started = false;    // false: the program could not be started (see errorText)
    bool timedOut = false;   // the time limit ran out and the child was killed
    bool stopped = false;    // shouldStop asked for the end and the child was killed
    bool outputTooLarge = false; // wrote more than maxCapturedBytes and was killed; output holds the first ones
    ProcessExitStatus status;
    juce::MemoryBlock output;
    juce::String errorText;

    /** Started, ended by itself with exit code 0, all its output kept. */
    bool succeeded() const noexcept { return started && ! timedOut && ! stopped && ! outputTooLarge && status.succeeded(); }
    juce::String getOutputText() const { return output.toString(); }
};

/** Runs a program to its end, collecting its captured output, for at most `timeoutMs`
    (monotonic, < 0 = no limit; with `options.limitStallsOnly`, of no progress); when time runs
    out the child is killed and reaped.
    `shouldStop`, when set, is asked about every 20 ms and ends the run early the same way, as
    does output beyond `options.maxCapturedBytes`. */
CapturedRun runAndCapture (ProcessLauncher& launcher,
                           const juce::StringArray& arguments,
                           const ProcessOptions& options,
                           int timeoutMs,
                           const std::function<bool()>& shouldStop = {});
} // namespace gwk
