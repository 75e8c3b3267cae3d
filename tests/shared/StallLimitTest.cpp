// SPDX-License-Identifier: GPL-3.0-or-later
// Time limits on children that count only the time in which a child makes no progress, so that a
// run is not cut off because the machine is busy, while a hung child still is.
#include "shared/ProcessRunner.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using gwk::ProcessLauncher;
using gwk::ProcessOptions;
using gwk::StallLimit;
using gwk::Subprocess;

/** A child that only reports the processor time it is told to. */
class CountedChild final : public Subprocess
{
public:
    juce::int64 processorMs = 0;
    bool advanceOnEveryLook = false;

    pid_t getProcessId() const override { return 4242; }
    int readOutput (void*, int) override { return 0; }
    bool hasOutputEnded() const override { return false; }
    bool waitForOutput (int) override { return false; }
    bool writeInput (const void*, size_t, int) override { return false; }
    void closeInput() override {}
    bool isRunning() override { return true; }
    bool waitForExit (int) override { return false; }
    void kill() override {}
    gwk::ProcessExitStatus getExitStatus() override { return {}; }
    juce::int64 getProcessorTimeMs() override
    {
        if (advanceOnEveryLook)
            ++processorMs;
        return processorMs;
    }
};

/** Waits (with a hang guard far beyond the limits used here) until the limit passes. */
bool passesWithin (StallLimit& limit, int guardMs = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (guardMs);
    while (! limit.passed())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (limit.remainingMs (5)));
    }
    return true;
}

TEST (StallLimit, PassesForAQuietChildAndNeverForOneThatKeepsWorking)
{
    // No output and no processor time: the limit passes.
    CountedChild idle;
    StallLimit idleLimit (idle, 20);
    EXPECT_TRUE (passesWithin (idleLimit));

    // A child whose processor time cannot be told is judged by its output alone.
    CountedChild unknown;
    unknown.processorMs = -1;
    StallLimit unknownLimit (unknown, 20);
    EXPECT_TRUE (passesWithin (unknownLimit));

    // A child that used processor time since the last look gets another limit, every time: many
    // looks, each one a whole limit after the last, never see it stalled.
    CountedChild working;
    working.advanceOnEveryLook = true;
    StallLimit workingLimit (working, 5);
    for (int look = 0; look < 20; ++look)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (6));
        EXPECT_FALSE (workingLimit.passed()) << "look " << look;
    }

    // ...until it has used its whole processor budget.
    working.processorMs = 5 * StallLimit::processorBudgetFactor;
    EXPECT_TRUE (passesWithin (workingLimit));

    // No limit never passes.
    CountedChild none;
    StallLimit noLimit (none, -1);
    EXPECT_FALSE (noLimit.passed());
    EXPECT_EQ (noLimit.remainingMs (7), 7);
}

TEST (StallLimit, RealChildrenWorkingSlowlyAreWaitedForAndHungOnesAreNot)
{
    auto options = ProcessOptions::captureOutputAndErrors();
    options.limitStallsOnly = true;

    // Three seconds of pure computation with no output, under a one-second limit on stalls: on any
    // machine, however busy, the child keeps using processor time and runs to its end.
    const juce::StringArray busy { "bash", "-c",
        "end=$(( ${EPOCHREALTIME/./} + 3000000 )); while (( ${EPOCHREALTIME/./} < end )); do :; done; echo done" };
    const auto worked = gwk::runAndCapture (ProcessLauncher::getSystem(), busy, options, 1000);
    EXPECT_TRUE (worked.succeeded()) << worked.status.describe() << " timed out: " << worked.timedOut;
    EXPECT_EQ (worked.getOutputText().trim(), "done");

    // A child that waits and uses no processor time is ended by the same limit.
    const auto hung = gwk::runAndCapture (ProcessLauncher::getSystem(), { "sleep", "600" }, options, 300);
    EXPECT_TRUE (hung.timedOut);
    EXPECT_FALSE (hung.succeeded());
    EXPECT_TRUE (hung.status.hasEnded());

    // The real runner reports the processor time its child has used.
    gwk::ProcessRunner spinner;
    auto discard = ProcessOptions::captureOutput();
    discard.standardOutput = ProcessOptions::Stream::discard;
    ASSERT_TRUE (spinner.start ({ "bash", "-c", "while :; do :; done" }, discard));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (spinner.getProcessorTimeMs() <= 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_GT (spinner.getProcessorTimeMs(), 0);
    spinner.kill();
    EXPECT_EQ (spinner.getProcessorTimeMs(), -1);
}
} // namespace
