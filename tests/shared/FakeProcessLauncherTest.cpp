// SPDX-License-Identifier: GPL-3.0-or-later
// The scripted launcher other tests use in place of real programs.
#include "shared/FakeProcessLauncher.h"

#include <gtest/gtest.h>

using gwk::test::FakeProcessLauncher;
using gwk::test::FakeProcessScript;

// Runs four scripted children through runAndCapture, picked by first argument, and checks the
// recorded launch, joined output, failed start, timeout and death by signal.
TEST (FakeProcessLauncher, RecordsArgumentsAndPlaysBackScripts)
{
    FakeProcessLauncher launcher;
    launcher.script = [] (const juce::StringArray& args)
    {
        FakeProcessScript s;
        if (args[0] == "missing")
            s.failToStart = true;
        else if (args[0] == "hang")
            s.neverExits = true;
        else if (args[0] == "crash")
            s.killedBySignal = SIGSEGV;
        else
            s.addOutput ("hello ", 0).addOutput ("world", 30).exitCode = 2;
        return s;
    };

    // The second chunk is due at 30 ms, so the child ends then although exitAfterMs is 0; the
    // empty argument must stay in the recorded vector.
    const auto ok = gwk::runAndCapture (launcher, { "talk", "", "x" }, gwk::ProcessOptions::captureOutputAndErrors(), 2000);
    EXPECT_TRUE (ok.started);
    EXPECT_EQ (ok.getOutputText(), "hello world");
    EXPECT_EQ (ok.status.exitCode, 2);
    ASSERT_EQ (launcher.launches.size(), 1u);
    EXPECT_EQ (launcher.launches[0].arguments, (juce::StringArray { "talk", "", "x" }));
    EXPECT_EQ (launcher.launches[0].options.standardError, gwk::ProcessOptions::Stream::mergeIntoOutput);

    EXPECT_FALSE (gwk::runAndCapture (launcher, { "missing" }, {}, 1000).started);

    // With neverExits set, only kill() ends this child, so a signalled status shows it was killed
    // after the timeout.
    const auto hung = gwk::runAndCapture (launcher, { "hang" }, {}, 100);
    EXPECT_TRUE (hung.timedOut);
    EXPECT_EQ (hung.status.kind, gwk::ProcessExitStatus::Kind::signalled);

    const auto crashed = gwk::runAndCapture (launcher, { "crash" }, {}, 1000);
    EXPECT_FALSE (crashed.succeeded());
    // Shells report death by signal n as 128 + n, so SIGSEGV (11) gives 139.
    EXPECT_EQ (crashed.status.getShellStyleCode(), 128 + SIGSEGV);
}
