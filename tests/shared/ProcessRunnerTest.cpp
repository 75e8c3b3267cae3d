// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/ProcessRunner.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using gwk::CapturedRun;
using gwk::ProcessExitStatus;
using gwk::ProcessLauncher;
using gwk::ProcessOptions;
using gwk::ProcessRunner;

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point t)
{
    return std::chrono::duration<double> (Clock::now() - t).count();
}

/** A short job; its time limit is a hang guard only (a job that should time out is given its own). */
CapturedRun run (const juce::StringArray& args, ProcessOptions options = {}, int timeoutMs = 60000)
{
    return gwk::runAndCapture (ProcessLauncher::getSystem(), args, options, timeoutMs);
}

/** While this process ignores SIGPIPE and blocks SIGUSR1, a child started with `options` must
    do neither. */
void expectDefaultSignalsInChild (const ProcessOptions& options)
{
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ (::sigaction (SIGPIPE, &ignore, &previous), 0);
    sigset_t usr1, oldMask;
    sigemptyset (&usr1);
    sigaddset (&usr1, SIGUSR1);
    pthread_sigmask (SIG_BLOCK, &usr1, &oldMask);

    const auto r = run ({ "grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status" }, options);

    pthread_sigmask (SIG_SETMASK, &oldMask, nullptr);
    ::sigaction (SIGPIPE, &previous, nullptr);

    ASSERT_TRUE (r.succeeded()) << r.getOutputText();
    juce::StringArray lines;
    lines.addLines (r.getOutputText().trim());
    ASSERT_EQ (lines.size(), 2);
    for (const auto& line : lines)
    {
        const auto mask = (juce::uint64) line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64();
        EXPECT_EQ (mask & (1ull << (SIGPIPE - 1)), 0u) << line;
        EXPECT_EQ (mask & (1ull << (SIGUSR1 - 1)), 0u) << line;
    }
}

/** While this process holds descriptors without close-on-exec (as third-party code may), a child
    started with `options` (and a writable input) must have only the standard streams. */
void expectOnlyStandardStreamsInChild (ProcessOptions options)
{
    const int leaky = ::open ("/dev/null", O_RDONLY);
    ASSERT_GE (leaky, 0);
    const int leakyHigh = ::fcntl (leaky, F_DUPFD, 57);
    ASSERT_GE (leakyHigh, 57);

    options.writableInput = true;
    const auto r = run ({ "ls", "/proc/self/fd" }, options);
    ::close (leaky);
    ::close (leakyHigh);

    ASSERT_TRUE (r.succeeded());
    juce::StringArray fds;
    fds.addTokens (r.getOutputText(), " \n", "");
    fds.removeEmptyStrings();
    // 0, 1, 2 and the one ls opened to list the folder.
    EXPECT_TRUE (fds.contains ("0") && fds.contains ("1") && fds.contains ("2"));
    EXPECT_LE (fds.size(), 4) << r.getOutputText();
    EXPECT_FALSE (fds.contains (juce::String (leaky)));
    EXPECT_FALSE (fds.contains (juce::String (leakyHigh)));
}

/** True when `pid` names no process at all (reaped: neither running nor a zombie). */
/** True when `pid` is no child of this process any more, not even an unreaped one (looking
    reaps a zombie, which then counts as left behind). */
bool wasReaped (pid_t pid)
{
    return ::waitpid (pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

/** The system's launcher, remembering the id of every child it started. */
struct PidRecordingLauncher final : ProcessLauncher
{
    std::vector<pid_t> pids;

    std::unique_ptr<gwk::Subprocess> launch (const juce::StringArray& arguments, const ProcessOptions& options,
                                             juce::String& errorText) override
    {
        auto child = ProcessLauncher::getSystem().launch (arguments, options, errorText);
        if (child != nullptr)
            pids.push_back (child->getProcessId());
        return child;
    }
};
} // namespace

TEST (ProcessRunner, ProgramsThatCannotStartAreReportedAsFailures)
{
    gwk::test::ScopedTempDir tmp;
    const auto notExecutable = tmp / "plain.txt";
    ASSERT_TRUE (notExecutable.replaceWithText ("echo hi\n"));

    struct Case { juce::StringArray args; const char* errorFragment; };
    const Case cases[] = {
        { { "auralith-no-such-program-xyz" }, "No such file" },
        { { "/nonexistent/dir/ffmpeg", "-version" }, "No such file" },
        { { notExecutable.getFullPathName() }, "Permission denied" },
        { { tmp.get().getFullPathName() }, "Permission denied" }, // a folder
        { {}, "No program" },
        { { "" }, "No program" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        ProcessRunner runner;
        EXPECT_FALSE (runner.start (c.args));
        EXPECT_TRUE (runner.getStartError().contains (c.errorFragment)) << runner.getStartError();
        EXPECT_EQ (runner.getExitStatus().kind, ProcessExitStatus::Kind::notStarted);
        EXPECT_FALSE (runner.getExitStatus().succeeded());

        juce::String error;
        EXPECT_EQ (ProcessLauncher::getSystem().launch (c.args, {}, error), nullptr);
        EXPECT_FALSE (error.isEmpty());

        const auto r = run (c.args);
        EXPECT_FALSE (r.started);
        EXPECT_FALSE (r.succeeded());
    }
}

TEST (ProcessRunner, ExitCodesAndSignalsAreReportedHonestly)
{
    struct Case { const char* script; ProcessExitStatus::Kind kind; int code; int signal; int shellCode; };
    const Case cases[] = {
        { "exit 0", ProcessExitStatus::Kind::exited, 0, 0, 0 },
        { "exit 3", ProcessExitStatus::Kind::exited, 3, 0, 3 },
        { "exit 255", ProcessExitStatus::Kind::exited, 255, 0, 255 },
        { "kill -TERM $$", ProcessExitStatus::Kind::signalled, -1, SIGTERM, 128 + SIGTERM },
        { "kill -USR1 $$", ProcessExitStatus::Kind::signalled, -1, SIGUSR1, 128 + SIGUSR1 },
        { "kill -KILL $$", ProcessExitStatus::Kind::signalled, -1, SIGKILL, 128 + SIGKILL },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.script);
        const auto r = run ({ "sh", "-c", c.script });
        ASSERT_TRUE (r.started);
        EXPECT_FALSE (r.timedOut);
        EXPECT_EQ (r.status.kind, c.kind);
        if (c.kind == ProcessExitStatus::Kind::exited)
            EXPECT_EQ (r.status.exitCode, c.code);
        else
            EXPECT_EQ (r.status.signalNumber, c.signal);
        EXPECT_EQ (r.status.getShellStyleCode(), c.shellCode);
        EXPECT_EQ (r.succeeded(), c.shellCode == 0);
        EXPECT_FALSE (r.status.describe().isEmpty());
    }
}

TEST (ProcessRunner, ArgumentsArePassedVerbatimWithoutAShell)
{
    // Empty arguments survive, and shell syntax in an argument is plain text.
    const juce::StringArray args { "printf", "[%s]", "", "a b", "", "$(echo hacked); rm -rf /tmp/x", "'\"*", "" };
    const auto r = run (args);
    ASSERT_TRUE (r.succeeded()) << r.errorText;
    EXPECT_EQ (r.getOutputText(), "[][a b][][$(echo hacked); rm -rf /tmp/x]['\"*][]");

    // Non-ASCII text goes through as UTF-8.
    const auto u = run ({ "printf", "%s", juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x99\xab")) });
    EXPECT_EQ (u.getOutputText(), juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x99\xab")));
}

TEST (ProcessRunner, StandardErrorIsDiscardedOrMerged)
{
    const juce::StringArray args { "sh", "-c", "echo out; echo err 1>&2" };

    const auto separate = run (args, ProcessOptions::captureOutput());
    EXPECT_EQ (separate.getOutputText(), "out\n");

    const auto merged = run (args, ProcessOptions::captureOutputAndErrors());
    EXPECT_EQ (merged.getOutputText(), "out\nerr\n");

    ProcessOptions discardAll;
    discardAll.standardOutput = ProcessOptions::Stream::discard;
    const auto none = run (args, discardAll);
    EXPECT_TRUE (none.succeeded());
    EXPECT_EQ (none.output.getSize(), 0u);
}

TEST (ProcessRunner, WritableStandardInputReachesTheChild)
{
    ProcessOptions options;
    options.writableInput = true;

    // A large input (far beyond a pipe buffer) counted by the child.
    ProcessRunner counter;
    ASSERT_TRUE (counter.start ({ "wc", "-c" }, options));
    juce::MemoryBlock big (4 * 1024 * 1024 + 7, true);
    EXPECT_TRUE (counter.writeInput (big.getData(), big.getSize(), 60000)); // limits here are hang guards
    counter.closeInput();
    counter.closeInput(); // harmless twice
    ASSERT_TRUE (counter.waitForOutput (60000));
    ASSERT_TRUE (counter.waitForExit (60000));
    char buffer[64] = {};
    const int n = counter.readOutput (buffer, sizeof (buffer) - 1);
    EXPECT_EQ (juce::String (buffer, (size_t) n).trim(), juce::String ((int) big.getSize()));
    EXPECT_TRUE (counter.getExitStatus().succeeded());

    // Without a writable input the child reads end-of-file at once (not our terminal).
    const auto r = run ({ "wc", "-c" });
    EXPECT_EQ (r.getOutputText().trim(), "0");

    // Writing to a closed input or to a child that has stopped reading fails cleanly,
    // without SIGPIPE taking the test process down.
    ProcessRunner quitter;
    ASSERT_TRUE (quitter.start ({ "true" }, options));
    ASSERT_TRUE (quitter.waitForExit (60000));
    EXPECT_FALSE (quitter.writeInput (big.getData(), big.getSize(), 1000));
    EXPECT_FALSE (quitter.writeInput ("x", 1, 1000));

    ProcessRunner noInput;
    ASSERT_TRUE (noInput.start ({ "true" }));
    EXPECT_FALSE (noInput.writeInput ("x", 1, 100));
}

TEST (ProcessRunner, LentInputReachesTheChildWholeAndTheLimitIsItsPipe)
{
    ProcessOptions options;
    options.writableInput = true;
    options.inputPipeBytes = 1 << 17;

    // Far beyond the pipe, lent in parts and compared by the child with the same bytes in a file.
    juce::MemoryBlock big (4 * 1024 * 1024 + 7, false);
    auto* data = static_cast<juce::uint8*> (big.getData());
    for (size_t i = 0; i < big.getSize(); ++i)
        data[i] = (juce::uint8) ((i * 2654435761u) >> 13);
    const juce::TemporaryFile expected;
    ASSERT_TRUE (expected.getFile().replaceWithData (big.getData(), big.getSize()));

    ProcessRunner comparer;
    ASSERT_TRUE (comparer.start ({ "cmp", "-", expected.getFile().getFullPathName() }, options));
    EXPECT_EQ (comparer.getInputLendingLimit(), (size_t) 1 << 17);
    for (size_t done = 0; done < big.getSize();)
    {
        const long n = comparer.lendSomeInput (data + done, big.getSize() - done, 60000); // a hang guard
        ASSERT_GT (n, 0);
        done += (size_t) n;
    }
    comparer.closeInput();
    EXPECT_EQ (comparer.getInputLendingLimit(), 0u);
    ASSERT_TRUE (comparer.waitForExit (60000));
    EXPECT_TRUE (comparer.getExitStatus().succeeded()) << comparer.getExitStatus().describe();

    // A child that stopped reading fails the lending cleanly, without SIGPIPE.
    ProcessRunner quitter;
    ASSERT_TRUE (quitter.start ({ "true" }, options));
    ASSERT_TRUE (quitter.waitForExit (60000));
    EXPECT_EQ (quitter.lendSomeInput (data, big.getSize(), 1000), -1);
}

TEST (ProcessRunner, WritesToAChildThatDoesNotReadTimeOut)
{
    ProcessOptions options;
    options.writableInput = true;
    ProcessRunner sleeper;
    ASSERT_TRUE (sleeper.start ({ "sleep", "600" }, options));
    juce::MemoryBlock big (4 * 1024 * 1024, true);
    const auto t0 = Clock::now();
    EXPECT_FALSE (sleeper.writeInput (big.getData(), big.getSize(), 200));
    const double took = secondsSince (t0);
    EXPECT_GE (took, 0.15); // it waited for the time-out, however busy the machine
    EXPECT_LT (took, 60.0); // a hang guard only: it did not wait for the child
}

TEST (ProcessRunner, ReadsNeverBlock)
{
    // The children sleep far longer than any bound here: a call that waited for one would hit the
    // bound (a hang guard, not a speed figure).
    constexpr double hangGuardSeconds = 60.0;
    ProcessRunner silent;
    ASSERT_TRUE (silent.start ({ "sleep", "600" }));
    char buffer[256];

    auto t0 = Clock::now();
    EXPECT_EQ (silent.readOutput (buffer, sizeof (buffer)), 0);
    EXPECT_LT (secondsSince (t0), hangGuardSeconds);
    EXPECT_FALSE (silent.hasOutputEnded());

    t0 = Clock::now();
    EXPECT_FALSE (silent.waitForOutput (100));
    EXPECT_GE (secondsSince (t0), 0.09);
    EXPECT_LT (secondsSince (t0), hangGuardSeconds);

    t0 = Clock::now();
    EXPECT_FALSE (silent.waitForExit (100));
    EXPECT_GE (secondsSince (t0), 0.09);
    EXPECT_LT (secondsSince (t0), hangGuardSeconds);
    EXPECT_TRUE (silent.isRunning());

    // A partial line arrives as soon as it is written, not when a buffer fills.
    ProcessRunner talker;
    ASSERT_TRUE (talker.start ({ "sh", "-c", "printf abc; sleep 600" }));
    ASSERT_TRUE (talker.waitForOutput (60000));
    EXPECT_EQ (talker.readOutput (buffer, sizeof (buffer)), 3);
    EXPECT_EQ (talker.readOutput (buffer, sizeof (buffer)), 0);
}

TEST (ProcessRunner, TimeLimitKillsAndReaps)
{
    // The limit leaves the shell ample time to print even on a busy machine; the bound on the whole
    // run is a hang guard (the child alone would take ten minutes).
    const auto t0 = Clock::now();
    const auto r = run ({ "sh", "-c", "echo started; exec sleep 600" }, {}, 5000);
    EXPECT_LT (secondsSince (t0), 120.0);
    EXPECT_TRUE (r.started);
    EXPECT_TRUE (r.timedOut);
    EXPECT_FALSE (r.succeeded());
    EXPECT_EQ (r.status.kind, ProcessExitStatus::Kind::signalled);
    EXPECT_EQ (r.getOutputText(), "started\n");

    // A stop request ends the run early the same way.
    int asked = 0;
    const auto s = gwk::runAndCapture (ProcessLauncher::getSystem(), { "sleep", "600" }, {}, -1,
                                       [&] { return ++asked > 2; });
    EXPECT_TRUE (s.stopped);
    EXPECT_FALSE (s.timedOut);
    EXPECT_FALSE (s.succeeded());
}

TEST (ProcessRunner, KillReportsASignalAndLeavesNoZombie)
{
    pid_t pid = -1;
    {
        ProcessRunner runner;
        ASSERT_TRUE (runner.start ({ "sleep", "600" }));
        pid = runner.getProcessId();
        ASSERT_GT (pid, 0);
        EXPECT_TRUE (runner.isRunning());
        runner.kill();
        EXPECT_FALSE (runner.isRunning());
        const auto st = runner.getExitStatus();
        EXPECT_EQ (st.kind, ProcessExitStatus::Kind::signalled);
        EXPECT_EQ (st.signalNumber, SIGKILL);
        EXPECT_NE (st.getShellStyleCode(), 0);
        EXPECT_TRUE (wasReaped (pid));
        runner.kill(); // again: nothing happens
    }

    // Destroying a runner whose child still runs kills and reaps it.
    {
        auto runner = std::make_unique<ProcessRunner>();
        ASSERT_TRUE (runner->start ({ "sleep", "600" }));
        pid = runner->getProcessId();
        runner.reset();
        EXPECT_TRUE (wasReaped (pid));
    }

    // A child that ends by itself is reaped as soon as its end is noticed.
    {
        ProcessRunner runner;
        ASSERT_TRUE (runner.start ({ "true" }));
        pid = runner.getProcessId();
        ASSERT_TRUE (runner.waitForExit (60000));
        EXPECT_TRUE (wasReaped (pid));
    }

    // Many short runs leave none of their children behind. Each is looked at by its own id: this
    // program has children the runner never started (JUCE's display set-up asks gsettings for
    // the desktop's theme, gives up after 200 ms on a busy machine and never reaps it).
    PidRecordingLauncher launcher;
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE (gwk::runAndCapture (launcher, { "true" }, {}, 60000).succeeded());
    ASSERT_EQ (launcher.pids.size(), 50u);
    for (const auto child : launcher.pids)
        EXPECT_TRUE (wasReaped (child)) << child;
}

TEST (ProcessRunner, LargeOutputIsCapturedWhole)
{
    const auto r = run ({ "head", "-c", "12000000", "/dev/zero" }, {}, 10000);
    ASSERT_TRUE (r.succeeded());
    EXPECT_EQ (r.output.getSize(), 12000000u);

    // Many small writes interleaved from both streams, merged.
    const auto noisy = run ({ "sh", "-c", "i=0; while [ $i -lt 2000 ]; do echo line$i; echo err$i 1>&2; i=$((i+1)); done" },
                           ProcessOptions::captureOutputAndErrors(), 10000);
    ASSERT_TRUE (noisy.succeeded());
    juce::StringArray lines;
    lines.addLines (noisy.getOutputText().trimEnd());
    EXPECT_EQ (lines.size(), 4000);
    EXPECT_EQ (lines[0], "line0");
    EXPECT_EQ (lines[3999], "err1999");
}

TEST (ProcessRunner, AShortJobReadsTheTextItIsGivenThenItsInputEnds)
{
    // What a job must not see in its arguments reaches it on its standard input, which then ends
    // (cat would otherwise wait for more); without a writable input the text goes nowhere.
    ProcessOptions withInput;
    withInput.writableInput = true;
    withInput.inputText = "url = \"http://127.0.0.1/a?sig=x\"\n";
    const auto given = run ({ "cat" }, withInput, 10000);
    EXPECT_TRUE (given.succeeded());
    EXPECT_EQ (given.getOutputText(), withInput.inputText);

    ProcessOptions notWritable;
    notWritable.inputText = "ignored";
    const auto ignored = run ({ "cat" }, notWritable, 10000);
    EXPECT_TRUE (ignored.succeeded());
    EXPECT_TRUE (ignored.getOutputText().isEmpty());
}

TEST (ProcessRunner, OutputBeyondTheCapEndsTheRunAsFailed)
{
    ProcessOptions capped;
    capped.maxCapturedBytes = 100000;

    // A child that never stops writing is killed once it passes the cap, long before its time limit.
    const auto t0 = Clock::now();
    const auto endless = run ({ "cat", "/dev/zero" }, capped, 60000);
    EXPECT_LT (secondsSince (t0), 30.0);
    EXPECT_TRUE (endless.outputTooLarge);
    EXPECT_FALSE (endless.timedOut);
    EXPECT_FALSE (endless.succeeded());
    EXPECT_EQ (endless.output.getSize(), 100000u);
    EXPECT_EQ (endless.status.kind, ProcessExitStatus::Kind::signalled);

    // One byte over fails even when the child ends by itself; exactly the cap is a whole output.
    struct Case { const char* bytes; bool fits; };
    const Case cases[] = { { "100001", false }, { "100000", true }, { "0", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes);
        const auto r = run ({ "head", "-c", c.bytes, "/dev/zero" }, capped);
        EXPECT_EQ (r.succeeded(), c.fits);
        EXPECT_EQ (r.outputTooLarge, ! c.fits);
        EXPECT_EQ (r.output.getSize(), (size_t) juce::jmin (100000, juce::String (c.bytes).getIntValue()));
    }
}

TEST (ProcessRunner, ChildGetsDefaultSigpipeAndNoBlockedSignals)
{
    // Even when this process ignores SIGPIPE and blocks SIGUSR1, the child must not.
    expectDefaultSignalsInChild ({});

    // And so a writer into a closed pipe dies of SIGPIPE rather than spinning on EPIPE.
    const auto pipeline = run ({ "sh", "-c", "yes | head -n 1 > /dev/null; echo done" });
    EXPECT_TRUE (pipeline.succeeded());
    EXPECT_EQ (pipeline.getOutputText(), "done\n");
}

TEST (ProcessRunner, NoDescriptorOfOursLeaksIntoTheChild)
{
    expectOnlyStandardStreamsInChild ({});
}

TEST (ProcessRunner, WorkingDirectoryAndEnvironmentOverrides)
{
    gwk::test::ScopedTempDir tmp;
    ProcessOptions options;
    options.workingDirectory = tmp.get();
    options.environmentOverrides.set ("AURALITH_RUNNER_TEST", "value with spaces");
    options.environmentOverrides.set ("HOME", "/nowhere");

    const auto r = run ({ "sh", "-c", "pwd; echo \"$AURALITH_RUNNER_TEST\"; echo \"$HOME\"" }, options);
    ASSERT_TRUE (r.succeeded());
    juce::StringArray lines;
    lines.addLines (r.getOutputText().trim());
    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (juce::File (lines[0]).getFullPathName(), tmp.get().getFullPathName());
    EXPECT_EQ (lines[1], "value with spaces");
    EXPECT_EQ (lines[2], "/nowhere");

    // A working folder that does not exist is a failure to start.
    options.workingDirectory = tmp / "missing";
    EXPECT_FALSE (run ({ "true" }, options).started);
}

TEST (ProcessRunner, AChildTiedToItsThreadEndsWhenThatThreadEnds)
{
    struct Case { int deathSignal; bool ends; };
    const Case cases[] = { { SIGKILL, true }, { SIGTERM, true }, { 0, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.deathSignal);
        // The runner outlives the thread that starts the child, so only the tie can end it.
        ProcessRunner child;
        ProcessOptions options;
        options.parentDeathSignal = c.deathSignal;
        bool started = false;
        std::thread starter ([&] { started = child.start ({ "sleep", "600" }, options); });
        starter.join();
        ASSERT_TRUE (started) << child.getStartError();

        if (c.ends)
        {
            // A hang guard only: the signal comes as the thread ends.
            ASSERT_TRUE (child.waitForExit (30000));
            const auto status = child.getExitStatus();
            EXPECT_EQ (status.kind, ProcessExitStatus::Kind::signalled) << status.describe();
            EXPECT_EQ (status.signalNumber, c.deathSignal);
        }
        else
        {
            EXPECT_FALSE (child.waitForExit (500)) << "an untied child does not end with the thread";
            child.kill();
        }
    }
}

TEST (ProcessRunner, AChildTiedToItsThreadStartsLikeAnyOther)
{
    gwk::test::ScopedTempDir tmp;
    const auto notExecutable = tmp / "plain.txt";
    ASSERT_TRUE (notExecutable.replaceWithText ("echo hi\n"));
    ProcessOptions tied;
    tied.parentDeathSignal = SIGKILL;

    // Programs that cannot start.
    struct Failure { juce::StringArray args; const char* errorFragment; };
    const Failure failures[] = {
        { { "auralith-no-such-program-xyz" }, "No such file" },
        { { "/nonexistent/dir/ffmpeg", "-version" }, "No such file" },
        { { notExecutable.getFullPathName() }, "Permission denied" },
        { { tmp.get().getFullPathName() }, "Permission denied" },
    };
    for (const auto& f : failures)
    {
        SCOPED_TRACE (f.args.joinIntoString (" "));
        ProcessRunner runner;
        EXPECT_FALSE (runner.start (f.args, tied));
        EXPECT_TRUE (runner.getStartError().contains (f.errorFragment)) << runner.getStartError();
        EXPECT_EQ (runner.getExitStatus().kind, ProcessExitStatus::Kind::notStarted);
    }
    auto missingFolder = tied;
    missingFolder.workingDirectory = tmp / "missing";
    EXPECT_FALSE (run ({ "true" }, missingFolder).started);

    // Arguments verbatim, found on the search path, exit codes.
    const auto printed = run ({ "printf", "[%s]", "", "a b", "$(echo hacked)" }, tied);
    EXPECT_TRUE (printed.succeeded()) << printed.errorText;
    EXPECT_EQ (printed.getOutputText(), "[][a b][$(echo hacked)]");
    EXPECT_EQ (run ({ "sh", "-c", "exit 3" }, tied).status.exitCode, 3);

    // Standard error merged or discarded; standard input written or empty.
    auto merged = tied;
    merged.standardError = ProcessOptions::Stream::mergeIntoOutput;
    EXPECT_EQ (run ({ "sh", "-c", "echo out; echo err 1>&2" }, merged).getOutputText(), "out\nerr\n");
    EXPECT_EQ (run ({ "sh", "-c", "echo out; echo err 1>&2" }, tied).getOutputText(), "out\n");
    auto withInput = tied;
    withInput.writableInput = true;
    withInput.inputText = "given text";
    EXPECT_EQ (run ({ "cat" }, withInput).getOutputText(), "given text");
    EXPECT_EQ (run ({ "wc", "-c" }, tied).getOutputText().trim(), "0");

    // Working folder and environment.
    auto placed = tied;
    placed.workingDirectory = tmp.get();
    placed.environmentOverrides.set ("AURALITH_RUNNER_TEST", "value with spaces");
    juce::StringArray lines;
    lines.addLines (run ({ "sh", "-c", "pwd; echo \"$AURALITH_RUNNER_TEST\"" }, placed).getOutputText().trim());
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (juce::File (lines[0]).getFullPathName(), tmp.get().getFullPathName());
    EXPECT_EQ (lines[1], "value with spaces");

    // Default SIGPIPE and no blocked signals, even when this process ignores or blocks them;
    // no descriptor of ours but the standard streams.
    expectDefaultSignalsInChild (tied);
    expectOnlyStandardStreamsInChild (tied);
}

TEST (ProcessRunner, AChildInItsOwnGroupTakesWhatItStartedWithIt)
{
    // A wrapper that starts a long job of its own and prints its id: once the wrapper is killed,
    // or ends by itself, the job must not live on, re-parented, out of our reach.
    const auto isAlive = [] (pid_t p)
    {
        const auto stat = juce::File ("/proc/" + juce::String (p) + "/stat").loadFileAsString();
        return stat.isNotEmpty() && ! stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
    };

    struct Case { const char* what; const char* script; bool killIt; bool ownGroup; };
    const Case cases[] = {
        { "killed wrapper", "sleep 600 & echo $!; wait", true, true },
        { "wrapper that ends by itself", "sleep 600 & echo $!", false, true },
        { "without a group of its own the job is left behind", "sleep 600 & echo $!", false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProcessOptions options;
        options.ownProcessGroup = c.ownGroup;
        ProcessRunner wrapper;
        ASSERT_TRUE (wrapper.start ({ "sh", "-c", c.script }, options)) << wrapper.getStartError();
        EXPECT_EQ (::getpgid (wrapper.getProcessId()), c.ownGroup ? wrapper.getProcessId() : ::getpgid (0));

        juce::String text;
        char buffer[64];
        const auto giveUp = Clock::now() + std::chrono::seconds (30); // a hang guard only
        while (! text.containsChar ('\n') && Clock::now() < giveUp)
        {
            wrapper.waitForOutput (100);
            const int n = wrapper.readOutput (buffer, sizeof (buffer));
            text += juce::String::fromUTF8 (buffer, juce::jmax (0, n));
        }
        const pid_t job = (pid_t) text.trim().getIntValue();
        ASSERT_GT (job, 0) << text;

        if (c.killIt)
            wrapper.kill();
        else
            ASSERT_TRUE (wrapper.waitForExit (30000));

        // A killed job is gone (at most a zombie until its new parent reaps it); the wait is a hang guard only.
        const auto deadline = Clock::now() + std::chrono::seconds (60);
        while (c.ownGroup && isAlive (job) && Clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        const bool alive = isAlive (job);
        if (alive)
            ::kill (job, SIGKILL);
        EXPECT_EQ (alive, ! c.ownGroup);
    }
}

TEST (ProcessRunner, PartialWritesReportWhatWentInAndKillEndsTheChildsWholeGroup)
{
    // A child whose helper holds the input open without reading: a part of a write goes in (what
    // the pipe holds), the rest times out; kill() ends the helper too, and the pipe then breaks.
    for (const bool tiedToThread : { false, true })
    {
        ProcessOptions options;
        options.writableInput = true;
        options.ownProcessGroup = true;
        options.parentDeathSignal = tiedToThread ? SIGKILL : 0;
        ProcessRunner child;
        ASSERT_TRUE (child.start ({ "sh", "-c", "exec 3<&0\nsleep 600 <&3 &\necho $!\nexec 3<&-\nwait" }, options));
        juce::String text;
        char buffer[64];
        while (! text.containsChar ('\n') && child.waitForOutput (10000))
            if (const int n = child.readOutput (buffer, (int) sizeof (buffer)); n > 0)
                text += juce::String (buffer, (size_t) n);
        const auto helper = (pid_t) text.trim().getIntValue();
        ASSERT_GT (helper, 0) << text;
        EXPECT_EQ (::getpgid (helper), child.getProcessId());

        juce::MemoryBlock big (4 * 1024 * 1024, true);
        const long taken = child.writeSomeInput (big.getData(), big.getSize(), 100);
        EXPECT_GT (taken, 0);
        EXPECT_LT (taken, (long) big.getSize());
        EXPECT_EQ (child.writeSomeInput (big.getData(), big.getSize(), 50), 0) << "the pipe is full";

        child.kill();
        // Gone, or a zombie left to whoever adopted it (SIGKILL lands at once; the wait is a hang guard).
        const auto helperRuns = [helper]
        {
            const auto stat = juce::File ("/proc/" + juce::String (helper) + "/stat").loadFileAsString();
            return stat.isNotEmpty() && ! stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
        };
        const auto giveUp = Clock::now() + std::chrono::seconds (60);
        while (helperRuns() && Clock::now() < giveUp)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        EXPECT_FALSE (helperRuns()) << "the helper outlived the kill";
        EXPECT_EQ (child.writeSomeInput (big.getData(), 1, 50), -1);
    }
}
