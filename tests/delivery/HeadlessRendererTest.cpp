// SPDX-License-Identifier: GPL-3.0-or-later
// auralith-headless run as a real process with no display: a saved demo project rendered to a
// file with rising progress lines, and the errors that end it with a non-zero code.
#include "DeliveryTestSupport.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace gwk;
using namespace gwk::test;

namespace
{
const juce::String program (AURALITH_HEADLESS_PROGRAM);

/** Runs the renderer without DISPLAY (through env, which unsets it). */
CapturedRun runHeadless (const juce::StringArray& args, const juce::StringPairArray& environment = {})
{
    juce::StringArray command { "env", "-u", "DISPLAY", program };
    command.addArray (args);
    return runProgram (command, environment);
}

juce::File savedDemo (const ScopedTempDir& dir)
{
    const auto project = dir / "demo.alproj";
    const auto run = runHeadless ({ "--save-demo-project", project.getFullPathName() });
    EXPECT_TRUE (run.succeeded()) << run.getOutputText();
    return project;
}
} // namespace

TEST (HeadlessRenderer, RendersTheWholeDemoTimelineWithRisingProgress)
{
    const ScopedTempDir dir;
    const auto project = savedDemo (dir);
    {
        // The saved demo draws its lyric lines: the overlay is on.
        GlowdeckProcessor saved;
        ASSERT_TRUE (saved.loadProjectFromFile (project, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ (getPlainParameterValue (saved.parameters, "overlay_enabled"), 1.0f);
    }
    const auto output = (dir / "renders").getChildFile ("Auralith_AWS_Cloud_aws_g5_1234abcd.mp4");
    const auto audio = dir / "stem.wav";
    audio.replaceWithText ("not looked into, only checked for");

    const auto run = runHeadless ({ "--project", project.getFullPathName(), "--audio", audio.getFullPathName(),
                                    "--output", output.getFullPathName(), "--width", "160", "--height", "90",
                                    "--fps", "8", "--codec", "libx264", "--crf", "28" });
    const auto text = run.getOutputText();
    ASSERT_TRUE (run.succeeded()) << text;

    juce::StringArray lines;
    lines.addLines (text);
    int last = -1, count = 0;
    for (const auto& line : lines)
    {
        EXPECT_FALSE (line.contains ("[ERROR]")) << line;
        if (! line.startsWith ("[PROGRESS] "))
            continue;
        const int percent = line.fromFirstOccurrenceOf ("] ", false, false).upToFirstOccurrenceOf ("%", false, false).getIntValue();
        EXPECT_GT (percent, last) << line;
        last = percent;
        ++count;
    }
    EXPECT_EQ (last, 100);
    EXPECT_GT (count, 10);

    // The whole timeline (16 s of demo) at 8 fps with the timeline's own audio.
    EXPECT_EQ (probeStream (output, "v:0", "codec_name,width,height,nb_read_frames"),
               "codec_name=h264\nwidth=160\nheight=90\nnb_read_frames=128");
    EXPECT_EQ (probeStream (output, "a:0", "codec_name"), "codec_name=aac");
    EXPECT_EQ (listFolder (output.getParentDirectory()), juce::StringArray (output.getFileName()));
}

TEST (HeadlessRenderer, ProblemsEndWithAnErrorLineAndNonZeroCode)
{
    const ScopedTempDir dir;
    const auto project = savedDemo (dir);
    const auto corrupt = dir / "corrupt.alproj";
    corrupt.replaceWithText ("<AuralithProject version=\"1.0\"><Timeline");
    const auto notAFolder = dir / "plain.txt";
    notAFolder.replaceWithText ("x");
    const ScopedTempDir noPrograms;
    const auto out = (dir / "out.mp4").getFullPathName();

    struct Case { const char* what; juce::StringArray args; juce::StringPairArray environment; juce::String error; };
    juce::StringPairArray bareSearchPath;
    bareSearchPath.set ("PATH", noPrograms.get().getFullPathName());
    const std::vector<Case> cases = {
        { "corrupt project", { "--project", corrupt.getFullPathName(), "--output", out }, {}, "Could not load the project" },
        { "missing project", { "--project", (dir / "gone.alproj").getFullPathName(), "--output", out }, {}, "Could not load the project" },
        { "unwritable output", { "--project", project.getFullPathName(), "--output", notAFolder.getChildFile ("out.mp4").getFullPathName() }, {}, "Cannot write to the output folder" },
        { "missing audio", { "--project", project.getFullPathName(), "--output", out, "--audio", (dir / "none.wav").getFullPathName() }, {}, "Audio file not found" },
        { "no ffmpeg", { "--project", project.getFullPathName(), "--output", out }, bareSearchPath, "ffmpeg was not found" },
        { "bad number", { "--project", project.getFullPathName(), "--output", out, "--width", "wide" }, {}, "Invalid --width" },
        { "unknown option", { "--project", project.getFullPathName(), "--output", out, "--bitrate", "9" }, {}, "Unknown argument" },
    };
    for (const auto& c : cases)
    {
        const auto run = runHeadless (c.args, c.environment);
        EXPECT_TRUE (run.started) << c.what;
        EXPECT_NE (run.status.getShellStyleCode(), 0) << c.what;
        EXPECT_TRUE (run.getOutputText().contains ("[ERROR] " + c.error)) << c.what << ": " << run.getOutputText();
        EXPECT_FALSE ((dir / "out.mp4").exists()) << c.what;
    }
}

TEST (HeadlessRenderer, StoppedBySigtermLeavesNothingBehind)
{
    const ScopedTempDir dir;
    const auto project = savedDemo (dir);
    const auto renders = dir / "renders";
    renders.createDirectory();
    const auto output = renders.getChildFile ("stopped.mp4");

    juce::String error;
    auto child = ProcessLauncher::getSystem().launch ({ program, "--project", project.getFullPathName(),
                                                        "--output", output.getFullPathName(), "--width", "320",
                                                        "--height", "240", "--fps", "30" },
                                                      ProcessOptions::captureOutputAndErrors(), error);
    ASSERT_NE (child, nullptr) << error;

    // Wait until frames are being written, then ask it to stop.
    juce::String text;
    char buffer[4096];
    while (! text.contains ("[PROGRESS] 2%") && ! child->hasOutputEnded())
        if (child->waitForOutput (60000))
            for (int n; (n = child->readOutput (buffer, (int) sizeof (buffer))) > 0;)
                text += juce::String::fromUTF8 (buffer, n);
    ASSERT_TRUE (text.contains ("[PROGRESS] 2%")) << text;
    ::kill (child->getProcessId(), SIGTERM);

    while (! child->hasOutputEnded())
        if (child->waitForOutput (60000))
            for (int n; (n = child->readOutput (buffer, (int) sizeof (buffer))) > 0;)
                text += juce::String::fromUTF8 (buffer, n);
    ASSERT_TRUE (child->waitForExit (60000));
    EXPECT_EQ (child->getExitStatus().getShellStyleCode(), 1);
    EXPECT_TRUE (text.contains ("[ERROR] Rendering stopped")) << text;
    EXPECT_FALSE (text.contains ("[PROGRESS] 100%"));
    EXPECT_TRUE (listFolder (renders).isEmpty());
}
