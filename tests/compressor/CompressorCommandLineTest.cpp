// SPDX-License-Identifier: GPL-3.0-or-later
// auralith-compressor run as a real program.
#include "compressor/CompressorCommandLine.h"
#include "CompressorTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using gwk::test::CompressorFixtures;
using gwk::test::ScopedTempDir;

namespace
{
const juce::String helpText =
    "Auralith Compressor (v00.00.01)\n"
    "Dedicated post-export video optimization utility for MP4s.\n"
    "\n"
    "Usage:\n"
    "  auralith-compressor                     Launch interactive GUI studio\n"
    "  auralith-compressor <input.mp4> [opts]  Compress video via CLI\n"
    "\n"
    "Options:\n"
    "  -o <path>          Destination output video path\n"
    "  -c <codec>         Video codec: h265 (default), av1, or h264\n"
    "  --crf <val>        Constant Rate Factor (default: 24 for H.265)\n"
    "  --preset <preset>  Encoding speed: fast, medium (default), slow\n"
    "  --replace          Replace original file if compressed version is smaller\n"
    "  --gui              Open in GUI window with the specified file loaded\n"
    "  -h, --help         Show this help information\n";

struct ProgramRun
{
    int exitCode = -1;
    juce::String out, err;
};

/** Runs the program in `cwd` with its standard error kept apart (through a file). */
ProgramRun runProgram (const juce::StringArray& args, const juce::File& cwd, const juce::String& path = {})
{
    ScopedTempDir errDir;
    const auto errFile = errDir / "stderr.txt";
    juce::StringArray argv { "sh", "-c", "exec \"$0\" \"$@\" 2>\"$AURALITH_TEST_STDERR\"", AURALITH_COMPRESSOR_PROGRAM };
    argv.addArray (args);

    gwk::ProcessOptions options;
    options.workingDirectory = cwd;
    options.environmentOverrides.set ("AURALITH_TEST_STDERR", errFile.getFullPathName());
    if (path.isNotEmpty())
        options.environmentOverrides.set ("PATH", path);

    const auto run = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(), argv, options, 60000);
    EXPECT_TRUE (run.started && ! run.timedOut) << run.errorText;
    EXPECT_EQ (run.status.kind, gwk::ProcessExitStatus::Kind::exited);
    return { run.status.exitCode, run.getOutputText(), errFile.loadFileAsString() };
}

/** A folder for PATH holding only the named programs (links to the real ones). */
juce::File toolFolder (const ScopedTempDir& tmp, const juce::StringArray& programs)
{
    const auto bin = tmp / "bin";
    bin.createDirectory();
    for (const auto& p : programs)
        juce::File ("/usr/bin/" + p).createSymbolicLink (bin.getChildFile (p), true);
    return bin;
}
} // namespace

TEST (CompressorProgram, HelpText)
{
    ScopedTempDir tmp;
    const auto input = gwk::test::CompressorFixtures::get().withoutAudio;
    for (const auto& args : { juce::StringArray { "-h" }, juce::StringArray { "--help" },
                              juce::StringArray { input.getFullPathName(), "-h" },
                              juce::StringArray { "--gui", "--help" } })
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto r = runProgram (args, tmp.get());
        EXPECT_EQ (r.exitCode, 0);
        EXPECT_EQ (r.out, helpText);
        EXPECT_EQ (r.err, "");
    }
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray());
    EXPECT_FALSE (input.getSiblingFile ("without_audio_compressed.mp4").exists());

    std::ostringstream out;
    gwk::printCompressorHelp (out);
    EXPECT_EQ (juce::String (out.str()), helpText);
}

TEST (CompressorProgram, StartModes)
{
    using gwk::CompressorStartMode;
    const std::pair<juce::StringArray, CompressorStartMode> cases[] = {
        { {}, CompressorStartMode::window },
        { { "in.mp4" }, CompressorStartMode::commandLine },
        { { "in.mp4", "--gui" }, CompressorStartMode::window },
        { { "--gui", "in.mp4" }, CompressorStartMode::window },
        { { "-o", "out.mp4", "in.mp4" }, CompressorStartMode::window },
        { { "in.mp4", "-h" }, CompressorStartMode::help },
        { { "--help", "in.mp4" }, CompressorStartMode::help },
        { { "in.mp4", "-H" }, CompressorStartMode::commandLine },
        { { "in.mp4", "--GUI" }, CompressorStartMode::commandLine },
    };
    for (const auto& [args, mode] : cases)
        EXPECT_EQ (gwk::chooseCompressorStartMode (args), mode) << args.joinIntoString (" ");

    // Window-mode arguments compress nothing: without a display the program says so
    // and ends with 1 ...
    ScopedTempDir tmp;
    CompressorFixtures::get().withoutAudio.copyFileTo (tmp / "in.mp4");
    {
        gwk::ProcessOptions options = gwk::ProcessOptions::captureOutputAndErrors();
        options.workingDirectory = tmp.get();
        options.environmentOverrides.set ("DISPLAY", "");
        const auto run = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(),
                                             { AURALITH_COMPRESSOR_PROGRAM, "-o", "out.mp4", "in.mp4" }, options, 60000);
        EXPECT_EQ (run.status.getShellStyleCode(), 1);
        EXPECT_TRUE (run.getOutputText().startsWith ("Error: no display is available for the window")) << run.getOutputText();
    }
    // ... and with one the window opens and stays until it is closed.
    if (gwk::test::hasDisplay())
    {
        gwk::ProcessOptions options;
        options.standardOutput = gwk::ProcessOptions::Stream::discard;
        options.workingDirectory = tmp.get();
        juce::String error;
        auto child = gwk::ProcessLauncher::getSystem().launch ({ AURALITH_COMPRESSOR_PROGRAM, "-o", "out.mp4", "in.mp4" },
                                                               options, error);
        ASSERT_NE (child, nullptr) << error;
        EXPECT_FALSE (child->waitForExit (1500)) << child->getExitStatus().describe();
        child->kill();
    }
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray { "in.mp4" });
}

TEST (CompressorProgram, OptionParsingTable)
{
    // Run with no ffmpeg on the search path: the summary shows what was parsed, then the run fails.
    ScopedTempDir tmp;
    const auto bin = toolFolder (tmp, {});
    ASSERT_TRUE ((tmp / "clip.mp4").replaceWithText ("video"));
    ASSERT_TRUE ((tmp / "noext").replaceWithText ("video"));
    const auto dir = tmp.get().getFullPathName();

    struct Case { juce::StringArray args; juce::String output; juce::String codecLine; };
    const Case cases[] = {
        { { "clip.mp4" }, dir + "/clip_compressed.mp4", "h265 | CRF: 24" },
        { { "clip.mp4", "-o" }, dir + "/clip_compressed.mp4", "h265 | CRF: 24" },
        { { "clip.mp4", "--crf", "30", "--crf", "20" }, dir + "/clip_compressed.mp4", "h265 | CRF: 20" },
        { { "clip.mp4", "-c", "AV1", "--crf", "abc" }, dir + "/clip_compressed.mp4", "AV1 | CRF: 0" },
        { { "clip.mp4", "-o", "sub/out.mkv", "-c", "h264", "--preset", "slow", "--replace" }, dir + "/sub/out.mkv", "h264 | CRF: 24" },
        { { "clip.mp4", "-o", "/elsewhere/x.mp4", "-o", "y.mp4" }, dir + "/y.mp4", "h265 | CRF: 24" },
        { { "clip.mp4", "--bogus", "-x", "--crf" }, dir + "/clip_compressed.mp4", "h265 | CRF: 24" },
        { { dir + "/clip.mp4", "-c", "" }, dir + "/clip_compressed.mp4", " | CRF: 24" },
        { { "noext" }, dir + "/noext_compressed", "h265 | CRF: 24" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto r = runProgram (c.args, tmp.get(), bin.getFullPathName());
        const auto inputName = c.args[0].startsWith ("/") ? c.args[0] : dir + "/" + c.args[0];
        EXPECT_EQ (r.out, "Auralith Compressor CLI\n"
                          "Input:  " + inputName + " (5.00 B)\n"
                          "Output: " + c.output + "\n"
                          "Codec:  " + c.codecLine + "\n"
                          "Compressing...\n"
                          "\n");
        EXPECT_EQ (r.err, "Failed: Failed to launch FFmpeg process.\n");
        EXPECT_EQ (r.exitCode, 1);
    }

    // The values reach the job unchanged (the engine decides what they mean).
    const auto config = gwk::parseCompressorCommandLine ({ "~/v.mov", "-c", "X265", "--preset", "slow", "--replace", "--crf", "-3" },
                                                         tmp.get());
    EXPECT_EQ (config.inputFile, juce::File ("~/v.mov"));
    EXPECT_EQ (config.outputFile, juce::File ("~/v_compressed.mov"));
    EXPECT_EQ (config.codec, "X265");
    EXPECT_EQ (config.preset, "slow");
    EXPECT_EQ (config.crf, -3);
    EXPECT_TRUE (config.replaceIfSmaller);
    EXPECT_TRUE (config.copyAudio);
}

TEST (CompressorProgram, CompressesAClipAndPrintsTheResult)
{
    ScopedTempDir tmp;
    CompressorFixtures::get().withAudio.copyFileTo (tmp / "clip.mp4");
    const auto r = runProgram ({ "clip.mp4", "-c", "h264", "--crf", "30", "--preset", "ultrafast" }, tmp.get());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.err, "");

    const auto input = tmp / "clip.mp4";
    const auto output = tmp / "clip_compressed.mp4";
    ASSERT_TRUE (output.existsAsFile());

    juce::StringArray lines;
    lines.addTokens (r.out, "\n", "");
    ASSERT_EQ (lines.size(), 11) << r.out; // 5 summary lines, the progress line, 4 results, the final empty token
    EXPECT_EQ (lines[0], "Auralith Compressor CLI");
    EXPECT_EQ (lines[1], "Input:  " + input.getFullPathName() + " (" + gwk::CompressorEngine::formatBytes (input.getSize()) + ")");
    EXPECT_EQ (lines[2], "Output: " + output.getFullPathName());
    EXPECT_EQ (lines[3], "Codec:  h264 | CRF: 30");
    EXPECT_EQ (lines[4], "Compressing...");
    EXPECT_TRUE (lines[5].startsWith ("\rEncoding: ")) << lines[5];
    EXPECT_TRUE (lines[5].endsWith ("\rCompleted")) << lines[5];
    EXPECT_TRUE (lines[6].startsWith ("Finished in ") && lines[6].endsWith ("s"));
    EXPECT_EQ (lines[7], "Original size:   " + gwk::CompressorEngine::formatBytes (input.getSize()));
    EXPECT_EQ (lines[8], "Compressed size: " + gwk::CompressorEngine::formatBytes (output.getSize()));
    const auto saved = input.getSize() - output.getSize();
    char percent[32];
    std::snprintf (percent, sizeof (percent), "%.1f%%", (double) saved / (double) input.getSize() * 100.0);
    EXPECT_EQ (lines[9], "Reduction:       " + gwk::CompressorEngine::formatBytes (saved) + " (" + juce::String (percent) + " saved)");
    EXPECT_EQ (lines[10], "");
}

TEST (CompressorProgram, ReplaceAndNotSmaller)
{
    ScopedTempDir tmp;
    CompressorFixtures::get().tiny.copyFileTo (tmp / "tiny.mp4");
    const auto before = (tmp / "tiny.mp4").loadFileAsString();
    const auto r = runProgram ({ "tiny.mp4", "-c", "h264", "--crf", "0", "--preset", "ultrafast", "--replace" }, tmp.get());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // Larger than its input: a saving of 0.00 B beside a negative percentage; both files stay.
    EXPECT_TRUE (r.out.contains ("Reduction:       0.00 B (-")) << r.out;
    EXPECT_EQ ((tmp / "tiny.mp4").loadFileAsString(), before);
    EXPECT_TRUE ((tmp / "tiny_compressed.mp4").existsAsFile());

    CompressorFixtures::get().withAudio.copyFileTo (tmp / "big.mp4");
    const auto big = runProgram ({ "big.mp4", "-c", "h264", "--crf", "35", "--preset", "ultrafast", "--replace" }, tmp.get());
    ASSERT_EQ (big.exitCode, 0) << big.err;
    EXPECT_FALSE ((tmp / "big_compressed.mp4").exists());
    EXPECT_TRUE (big.out.contains ("Compressed size: " + gwk::CompressorEngine::formatBytes ((tmp / "big.mp4").getSize())));
}

TEST (CompressorProgram, FailuresExitWithOne)
{
    ScopedTempDir tmp;
    CompressorFixtures::get().withoutAudio.copyFileTo (tmp / "clip.mp4");
    CompressorFixtures::get().notAVideo.copyFileTo (tmp / "broken.mp4");

    // A missing input.
    auto r = runProgram ({ "missing.mp4", "-c", "h264" }, tmp.get());
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.out, "");
    EXPECT_EQ (r.err, "Error: File not found: " + (tmp / "missing.mp4").getFullPathName() + "\n");

    // A folder is not a file.
    r = runProgram ({ "." }, tmp.get());
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err, "Error: File not found: " + tmp.get().getFullPathName() + "\n");

    // ffmpeg fails: its explanation is shown, an earlier output survives.
    (tmp / "broken_compressed.mp4").replaceWithText ("keep me");
    r = runProgram ({ "broken.mp4", "-c", "h264" }, tmp.get());
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (r.err.startsWith ("Failed: FFmpeg process failed with exit code: ")) << r.err;
    EXPECT_EQ ((tmp / "broken_compressed.mp4").loadFileAsString(), "keep me");

    // The output names the input.
    const auto before = (tmp / "clip.mp4").getSize();
    r = runProgram ({ "clip.mp4", "-o", "./clip.mp4", "--replace" }, tmp.get());
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err, "Failed: Output file is the same as the input file: " + (tmp / "clip.mp4").getFullPathName() + "\n");
    EXPECT_EQ ((tmp / "clip.mp4").getSize(), before);

    EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "broken.mp4", "broken_compressed.mp4", "clip.mp4" }));
}

TEST (CompressorProgram, WithoutFFprobeOnlyCompletedIsReported)
{
    // ffmpeg on the search path but not ffprobe: no duration, no audio, just the final report.
    ScopedTempDir tmp;
    const auto bin = toolFolder (tmp, { "ffmpeg" });
    CompressorFixtures::get().withoutAudio.copyFileTo (tmp / "clip.mp4");
    const auto r = runProgram ({ "clip.mp4", "-c", "h264", "--preset", "ultrafast" }, tmp.get(), bin.getFullPathName());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (r.out.contains ("Compressing...\n\rCompleted\nFinished in ")) << r.out;
}
