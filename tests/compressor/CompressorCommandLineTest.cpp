// SPDX-License-Identifier: GPL-3.0-or-later
// auralith-compressor run as a real program.
#include "compressor/CompressorCommandLine.h"
#include "CompressorTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using gwk::test::CompressorFixtures;
using gwk::test::ScopedTempDir;

namespace
{
// Compared character for character with the program's standard output and with what
// printCompressorHelp writes, so a change of wording, spacing or line ends in the help needs the
// same change here. The default qualities it names (24, 28 and 20) are checked separately by the
// codec lines in OptionParsingTable.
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
    "  --crf <val>        Constant Rate Factor (default: 24 for H.265, 28 for AV1, 20 for H.264)\n"
    "  --preset <preset>  Encoding speed: fast, medium (default), slow\n"
    "  --replace          Replace original file if compressed version is smaller\n"
    "  --gui              Open in GUI window with the specified file loaded\n"
    "  -h, --help         Show this help information\n";

struct ProgramRun
{
    // A process cannot exit with -1 (exit codes run from 0 to 255), so a result nobody filled in
    // cannot pass for a real exit code of 0, 1 or 2.
    int exitCode = -1;
    juce::String out, err;
};

/** The program's command line for a launch that keeps its standard error apart (see runProgram). */
juce::StringArray programCommand (const juce::StringArray& args)
{
    // With sh -c the first word after the script becomes $0 and the rest "$@", so the program's
    // path is $0 and its arguments keep their spaces and empty texts. The exec makes the program
    // take over the shell's process: the ID the launcher holds is then the compressor's own, which
    // the signal tests rely on for kill and childrenOf. The caller must set AURALITH_TEST_STDERR,
    // as the shell opens that file before the program starts.
    juce::StringArray argv { "sh", "-c", "exec \"$0\" \"$@\" 2>\"$AURALITH_TEST_STDERR\"", AURALITH_COMPRESSOR_PROGRAM };
    argv.addArray (args);
    return argv;
}

/** Runs the program in `cwd` with its standard error kept apart (through a file). */
ProgramRun runProgram (const juce::StringArray& args, const juce::File& cwd, const juce::String& path = {})
{
    // A folder of its own, not `cwd`: several tests compare the complete listing of their working
    // folder, and a stderr.txt there would spoil it. It lasts until the return value has been
    // built, which is when the file is read.
    ScopedTempDir errDir;
    const auto errFile = errDir / "stderr.txt";
    const auto argv = programCommand (args);

    gwk::ProcessOptions options;
    options.workingDirectory = cwd;
    options.environmentOverrides.set ("AURALITH_TEST_STDERR", errFile.getFullPathName());
    // An empty `path` leaves the inherited PATH in place. A non-empty one replaces it completely,
    // which is how a test takes ffmpeg or ffprobe away from the program.
    if (path.isNotEmpty())
        options.environmentOverrides.set ("PATH", path);

    const auto run = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(), argv, options, 60000);
    // These are EXPECTs because a fatal ASSERT can stand only in a function that returns void.
    // After a failure the caller still gets a ProgramRun and its own checks go on.
    EXPECT_TRUE (run.started && ! run.timedOut) << run.errorText;
    // The exit code says something only for a program that ended by itself, so a crash by signal
    // is reported here and not left to show up as an odd number in the caller.
    EXPECT_EQ (run.status.kind, gwk::ProcessExitStatus::Kind::exited);
    return { run.status.exitCode, run.getOutputText(), errFile.loadFileAsString() };
}

/** The processes whose parent is `parent`, with their names. */
std::vector<std::pair<pid_t, juce::String>> childrenOf (pid_t parent)
{
    // One look through /proc, not a watch: a child started a moment later is missed, so the
    // callers ask again in a loop. A process that ends between the listing and the reading gives
    // an empty stat text, hence no fields, and is left out.
    std::vector<std::pair<pid_t, juce::String>> children;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();
        if (! name.containsOnly ("0123456789"))
            continue;
        // "pid (name) state ppid ..."
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // The name in brackets may itself hold spaces or brackets, so the text is cut after the
        // last ")". For "4242 (ffmpeg) S 4200 ..." that leaves "S 4200 ...", where field 0 is the
        // state and field 1 the parent, 4200. Splitting the whole line would shift the fields for
        // a name such as "a b".
        juce::StringArray fields;
        fields.addTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        if (fields.size() > 1 && fields[1].getIntValue() == parent)
            children.emplace_back ((pid_t) name.getIntValue(),
                                   stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false));
    }
    return children;
}

bool isFifo (const juce::File& f)
{
    // lstat looks at the entry itself, so a link that leads to a FIFO does not count as one. If
    // the call fails the answer is false, which makes a vanished pipe fail the test too.
    struct stat info {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
}

int modeOf (const juce::File& f)
{
    // stat follows links, unlike the lstat in isFifo, so this gives the mode of the file a link
    // leads to. The mask drops the file type and the special bits: 0100600 becomes 0600. A file
    // that cannot be read gives -1, which equals no mode.
    struct stat info {};
    return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
}

/** A folder for PATH holding only the named programs (links to the real ones). */
juce::File toolFolder (const ScopedTempDir& tmp, const juce::StringArray& programs)
{
    // With an empty list the folder exists and holds nothing, so a search through it finds no
    // program at all. It lies inside the test's own folder, so "bin" turns up in that folder's
    // listing.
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
    // The shared fixture is named by its full path and not copied. Help must win before anything
    // is compressed, so the file is only named here and must come to no harm.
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
    // The default output name is formed beside the input, not in the working folder, so the empty
    // listing above would not reveal a compression that ran by mistake. That has to be looked for
    // next to the fixture.
    EXPECT_FALSE (input.getSiblingFile ("without_audio_compressed.mp4").exists());

    // The same text straight from the function, without a process, which ties the printed help to
    // printCompressorHelp.
    std::ostringstream out;
    gwk::printCompressorHelp (out);
    EXPECT_EQ (juce::String (out.str()), helpText);
}

TEST (CompressorProgram, StartModes)
{
    using gwk::CompressorStartMode;
    // The rows fix an order of precedence: a help option wins over everything beside it, then
    // --gui, then an input file means the command line, and with no input the window opens. The
    // value of an option is not an input, so { "-o", "out.mp4" } still means the window. Options
    // are matched in their exact case: "-H" is no help request, and the launch stays on the
    // command line.
    const std::pair<juce::StringArray, CompressorStartMode> cases[] = {
        { {}, CompressorStartMode::window },
        { { "in.mp4" }, CompressorStartMode::commandLine },
        { { "in.mp4", "--gui" }, CompressorStartMode::window },
        { { "--gui", "in.mp4" }, CompressorStartMode::window },
        // Options are read wherever they stand.
        { { "-o", "out.mp4", "in.mp4" }, CompressorStartMode::commandLine },
        { { "-c", "h264", "--replace", "in.mp4" }, CompressorStartMode::commandLine },
        { { "-o", "out.mp4" }, CompressorStartMode::window },
        { { "--replace" }, CompressorStartMode::window },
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
        // An empty DISPLAY overrides the one the test run may have, so this part gives the same
        // result on a desktop and on a machine without a screen.
        options.environmentOverrides.set ("DISPLAY", "");
        const auto run = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(),
                                             { AURALITH_COMPRESSOR_PROGRAM, "-o", "out.mp4" }, options, 60000);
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
        auto child = gwk::ProcessLauncher::getSystem().launch ({ AURALITH_COMPRESSOR_PROGRAM, "-o", "out.mp4" },
                                                               options, error);
        ASSERT_NE (child, nullptr) << error;
        // False means the wait ran out with the program still running, which is the wanted result:
        // a window that failed to open would have ended the process within this time.
        EXPECT_FALSE (child->waitForExit (1500)) << child->getExitStatus().describe();
        // A signal closes it as its close button does, and says which one it was.
        ASSERT_EQ (::kill (child->getProcessId(), SIGTERM), 0);
        EXPECT_TRUE (child->waitForExit (30000));
        // The shell's way of telling a signal: 128 plus its number, so 143 for SIGTERM (15).
        EXPECT_EQ (child->getExitStatus().getShellStyleCode(), 128 + SIGTERM) << child->getExitStatus().describe();
        // The checks before this do not stop the test when they fail, so a window that ignored the
        // signal gets here and is ended, not left on the screen.
        child->kill();
    }
    // The folder still holds nothing but the copied clip: neither launch made the out.mp4 that its
    // -o named.
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray { "in.mp4" });
}

TEST (CompressorProgram, OptionParsingTable)
{
    // Run with no ffmpeg on the search path: the summary shows what was parsed, then the run fails.
    ScopedTempDir tmp;
    const auto bin = toolFolder (tmp, {});
    // Five bytes of text are enough, since the run fails at the missing ffprobe before the content
    // matters. They are also the "(5.00 B)" in the expected summary.
    ASSERT_TRUE ((tmp / "clip.mp4").replaceWithText ("video"));
    ASSERT_TRUE ((tmp / "noext").replaceWithText ("video"));
    const auto dir = tmp.get().getFullPathName();

    // Nothing is encoded whose result could not be checked.
    const juce::String noProbe ("Failed: Cannot check what the input holds (ffprobe: No such file or directory), so a result could not be checked either: ");
    // The first argument must be the input: the loop builds the expected input path from args[0].
    // Rows with options in front of the input therefore do not fit this table and are checked in
    // the block after it. The codec line shows the codec as typed, next to the quality in force.
    struct Case { juce::StringArray args; juce::String output; juce::String codecLine; };
    // A repeated option takes its last value: --crf 30 then --crf 20 prints 20, and y.mp4 wins
    // over /elsewhere/x.mp4. Relative outputs are joined to the working folder. Without -o the
    // name gets "_compressed" before its extension, so clip.mp4 becomes clip_compressed.mp4. Codec
    // spelling stays as given ("AV1", "HEVC") while the default quality follows the codec: 24, 28
    // or 20.
    const Case cases[] = {
        { { "clip.mp4" }, dir + "/clip_compressed.mp4", "h265 | CRF: 24" },
        { { "clip.mp4", "--crf", "30", "--crf", "20" }, dir + "/clip_compressed.mp4", "h265 | CRF: 20" },
        { { "clip.mp4", "-c", "AV1", "--crf", "63", "--preset", "12" }, dir + "/clip_compressed.mp4", "AV1 | CRF: 63" },
        // Each codec's own default quality.
        { { "clip.mp4", "-o", "sub/out.mp4", "-c", "h264", "--preset", "slow", "--replace" }, dir + "/sub/out.mp4", "h264 | CRF: 20" },
        { { "clip.mp4", "-o", "sub/out.mkv", "-c", "h264", "--preset", "slow" }, dir + "/sub/out.mkv", "h264 | CRF: 20" },
        { { "clip.mp4", "-c", "av1" }, dir + "/clip_compressed.mp4", "av1 | CRF: 28" },
        { { "clip.mp4", "-o", "/elsewhere/x.mp4", "-o", "y.mp4" }, dir + "/y.mp4", "h265 | CRF: 24" },
        { { dir + "/clip.mp4", "-c", "HEVC", "--crf", "0" }, dir + "/clip_compressed.mp4", "HEVC | CRF: 0" },
        { { "noext", "-o", "named.mov" }, dir + "/named.mov", "h265 | CRF: 24" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto r = runProgram (c.args, tmp.get(), bin.getFullPathName());
        const auto inputName = c.args[0].startsWith ("/") ? c.args[0] : dir + "/" + c.args[0];
        // The complete output, so the summary must come before the failure and the failure must
        // not mix into it. The text ends with an empty line after "Compressing...", and the reason
        // for stopping goes to standard error.
        EXPECT_EQ (r.out, "Auralith Compressor CLI\n"
                          "Input:  " + inputName + " (5.00 B)\n"
                          "Output: " + c.output + "\n"
                          "Codec:  " + c.codecLine + "\n"
                          "Compressing...\n"
                          "\n");
        EXPECT_EQ (r.err, noProbe + inputName + "\n");
        EXPECT_EQ (r.exitCode, 1);
    }

    // Options before the input are read as after it.
    {
        // The text put in beforehand shows that a successful parse empties the error string, and
        // does not merely leave it alone. A caller may therefore reuse one string for several
        // parses.
        juce::String error ("not cleared");
        const auto before = gwk::parseCompressorCommandLine ({ "-c", "h264", "--crf", "30", "-o", "sub/x.mkv", "--replace", "clip.mp4" },
                                                             tmp.get(), &error);
        EXPECT_EQ (error, "");
        EXPECT_EQ (before.inputFile, tmp / "clip.mp4");
        EXPECT_EQ (before.outputFile, tmp / "sub/x.mkv");
        EXPECT_EQ (before.codec, "h264");
        EXPECT_EQ (before.crf, 30);
        EXPECT_TRUE (before.replaceIfSmaller);
        const auto r = runProgram ({ "-c", "h264", "clip.mp4" }, tmp.get(), bin.getFullPathName());
        EXPECT_TRUE (r.out.startsWith ("Auralith Compressor CLI\nInput:  " + dir + "/clip.mp4")) << r.out << r.err;
        EXPECT_TRUE (r.out.contains ("Codec:  h264 | CRF: 20")) << r.out;
        EXPECT_EQ (r.exitCode, 1);
    }

    // The values reach the job unchanged (the engine decides what they mean).
    juce::String error ("not cleared");
    // "~/" at the start means the home folder, so `tmp`, passed as the working folder, plays no
    // part in either path. The default output keeps the input's extension: v.mov gives
    // v_compressed.mov. "X265" comes back in its typed case.
    const auto config = gwk::parseCompressorCommandLine ({ "~/v.mov", "-c", "X265", "--preset", "slow", "--replace", "--crf", "51" },
                                                         tmp.get(), &error);
    EXPECT_EQ (error, "");
    EXPECT_EQ (config.inputFile, juce::File ("~/v.mov"));
    EXPECT_EQ (config.outputFile, juce::File ("~/v_compressed.mov"));
    EXPECT_EQ (config.codec, "X265");
    EXPECT_EQ (config.preset, "slow");
    EXPECT_EQ (config.crf, 51);
    EXPECT_TRUE (config.replaceIfSmaller);
    // No argument above mentions audio, so this is the default: the sound is copied unless
    // something else changes the setting.
    EXPECT_TRUE (config.copyAudio);
}

TEST (CompressorProgram, CompressesAClipAndPrintsTheResult)
{
    ScopedTempDir tmp;
    CompressorFixtures::get().withAudio.copyFileTo (tmp / "clip.mp4");
    const auto r = runProgram ({ "clip.mp4", "-c", "h264", "--crf", "30", "--preset", "ultrafast" }, tmp.get());
    // Fatal, because everything below reads the output file or indexes into lines that exist only
    // after a successful run.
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
    // Progress updates begin with a carriage return and no newline, so splitting at "\n" leaves
    // all of them in one token. It starts with the first update and ends with "\rCompleted",
    // however many updates came between.
    EXPECT_TRUE (lines[5].startsWith ("\rEncoding: ")) << lines[5];
    EXPECT_TRUE (lines[5].endsWith ("\rCompleted")) << lines[5];
    EXPECT_TRUE (lines[6].startsWith ("Finished in ") && lines[6].endsWith ("s"));
    EXPECT_EQ (lines[7], "Original size:   " + gwk::CompressorEngine::formatBytes (input.getSize()));
    EXPECT_EQ (lines[8], "Compressed size: " + gwk::CompressorEngine::formatBytes (output.getSize()));
    // Without --replace the input is still the original here, so both sizes can be taken from the
    // disk after the run. With 2,000,000 bytes in and 500,000 out, 1,500,000 are saved and the
    // text is "75.0%". The cast to double comes before the division, which in whole numbers would
    // give 0.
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
    // Quality 0 on a clip this small makes a result larger than the input, which is the case where
    // --replace has to hold back. The run still counts as a success and exits with 0.
    const auto r = runProgram ({ "tiny.mp4", "-c", "h264", "--crf", "0", "--preset", "ultrafast", "--replace" }, tmp.get());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // Larger than its input: said as such; the original stays and nothing is left beside it.
    EXPECT_TRUE (r.out.contains ("Reduction:       none: larger by ")) << r.out;
    EXPECT_TRUE (r.out.endsWith (" more)\nOriginal kept: the compressed file is not smaller, so it did not replace the original; "
                                 "nothing was written\n"))
        << r.out;
    // The content is compared and not just the size, so a rewritten file of equal length would be
    // noticed as well.
    EXPECT_EQ ((tmp / "tiny.mp4").loadFileAsString(), before);
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray { "tiny.mp4" });

    CompressorFixtures::get().withAudio.copyFileTo (tmp / "big.mp4");
    const auto big = runProgram ({ "big.mp4", "-c", "h264", "--crf", "35", "--preset", "ultrafast", "--replace" }, tmp.get());
    ASSERT_EQ (big.exitCode, 0) << big.err;
    EXPECT_FALSE ((tmp / "big_compressed.mp4").exists());
    EXPECT_FALSE (big.out.contains ("Original kept"));
    // After the replacement big.mp4 is the compressed file, so its size now must match the printed
    // compressed size. Together with the missing big_compressed.mp4 this shows the result went
    // into the original's place.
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
    // Problems with naming the input (missing, or a folder) are reported as "Error: ", while the
    // refusals further down, which come from the compression job, begin with "Failed: ". Both
    // kinds exit with 1.
    EXPECT_EQ (r.err, "Error: File not found: " + (tmp / "missing.mp4").getFullPathName() + "\n");

    // A folder is not a file.
    r = runProgram ({ "." }, tmp.get());
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err, "Error: The input is a folder, not a video file: " + tmp.get().getFullPathName() + "\n");

    // Not a video: nothing is encoded, an earlier output survives.
    (tmp / "broken_compressed.mp4").replaceWithText ("keep me");
    r = runProgram ({ "broken.mp4", "-c", "h264" }, tmp.get());
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (r.err.startsWith ("Failed: The input is not a video that can be compressed")) << r.err;
    EXPECT_EQ ((tmp / "broken_compressed.mp4").loadFileAsString(), "keep me");

    // The output names the input.
    const auto before = (tmp / "clip.mp4").getSize();
    // The two spellings differ as text, so the check must compare resolved paths. Even --replace
    // does not make the input acceptable as its own output, and the message shows the path without
    // the "./".
    r = runProgram ({ "clip.mp4", "-o", "./clip.mp4", "--replace" }, tmp.get());
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err, "Failed: Output file is the same as the input file: " + (tmp / "clip.mp4").getFullPathName() + "\n");
    EXPECT_EQ ((tmp / "clip.mp4").getSize(), before);

    EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "broken.mp4", "broken_compressed.mp4", "clip.mp4" }));
}

TEST (CompressorProgram, WithoutFFprobeNothingIsEncoded)
{
    // ffmpeg on the search path but not ffprobe: a result could not be checked, so none is made.
    ScopedTempDir tmp;
    const auto bin = toolFolder (tmp, { "ffmpeg" });
    CompressorFixtures::get().withoutAudio.copyFileTo (tmp / "clip.mp4");
    const auto r = runProgram ({ "clip.mp4", "-c", "h264", "--preset", "ultrafast" }, tmp.get(), bin.getFullPathName());
    EXPECT_EQ (r.exitCode, 1);
    // Just the beginning is compared, since the rest of the message goes on to name the cause and
    // the file.
    EXPECT_TRUE (r.err.startsWith ("Failed: Cannot check what the input holds")) << r.err;
    // "bin" is the tool folder made above. What matters is that no clip_compressed.mp4 stands
    // beside it, although ffmpeg itself could be found.
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "bin", "clip.mp4" }));
}

TEST (CompressorProgram, BadOptionValuesAreRefusedWithExitCodeTwo)
{
    ScopedTempDir tmp;
    // A text file will do as the input: each case must end at its options, before anyone looks
    // into the file.
    ASSERT_TRUE ((tmp / "clip.mp4").replaceWithText ("video"));

    // This text stops after the opening quote, so each row adds the value and the closing quote.
    // The `options` text below works the other way round and begins with the closing quote, so its
    // rows add just the argument.
    const juce::String crf ("Error: --crf takes a whole number from 0 to 51 (0 to 63 for av1), not '");
    const juce::String codecs ("; accepted values: h265, hevc, x265, av1, svtav1, h264");
    const juce::String presets ("; accepted values: ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, veryslow, placebo, or 0 to 13 for av1");
    const juce::String av1Presets ("; accepted values: 0 (slowest) to 13 (fastest), or ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, veryslow, placebo");
    const juce::String options ("'; accepted options: -o <path>, -c <codec>, --crf <value>, --preset <preset>, --replace");

    // The allowed range depends on the codec wherever -c stands: --crf 60 before -c h264 is
    // refused, while the same 60 before -c av1 is accepted further down. Numbers as presets belong
    // to AV1, so 6 fails for the default H.265 and 14 fails for AV1, whose last is 13. Codec names
    // match in any case, preset names do not: "SVTAV1" passes but "Slow" is refused. Messages
    // repeat the value as typed.
    const std::pair<juce::StringArray, juce::String> cases[] = {
        { { "--crf", "abc" }, crf + "abc'" },
        { { "--crf", "" }, crf + "'" },
        { { "--crf", "99999999999" }, crf + "99999999999'" },
        { { "--crf", "-3" }, crf + "-3'" },
        { { "--crf", "2.5" }, crf + "2.5'" },
        { { "--crf", "52" }, crf + "52'" },
        { { "-c", "av1", "--crf", "64" }, crf + "64'" },
        { { "--crf", "60", "-c", "h264" }, crf + "60'" },
        { { "-c", "vp9xyz" }, "Error: unknown codec 'vp9xyz' for -c" + codecs },
        { { "-c", "" }, "Error: unknown codec '' for -c" + codecs },
        { { "--preset", "foo" }, "Error: unknown preset 'foo' for --preset" + presets },
        { { "--preset", "" }, "Error: unknown preset '' for --preset" + presets },
        { { "--preset", "6" }, "Error: unknown preset '6' for --preset" + presets },
        { { "-c", "av1", "--preset", "14" }, "Error: unknown preset '14' for --preset with -c av1" + av1Presets },
        { { "-c", "SVTAV1", "--preset", "Slow" }, "Error: unknown preset 'Slow' for --preset with -c SVTAV1" + av1Presets },
        { { "--bogus" }, "Error: unknown argument '--bogus" + options },
        { { "-x", "1" }, "Error: unknown argument '-x" + options },
        { { "other.mp4" }, "Error: unknown argument 'other.mp4" + options },
        { { "-o", "" }, "Error: -o needs an output file path, not an empty text" },
        { { "-o" }, "Error: -o needs a value after it" },
        { { "-c" }, "Error: -c needs a value after it" },
        { { "--crf", "30", "--crf" }, "Error: --crf needs a value after it" },
        { { "--preset" }, "Error: --preset needs a value after it" },
    };

    for (const auto& [options, message] : cases)
    {
        juce::StringArray args { "clip.mp4" };
        // The row's arguments follow "clip.mp4", so in the row { "other.mp4" } that name is a
        // second input, and it is refused like an unknown option.
        args.addArray (options);
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto r = runProgram (args, tmp.get());
        // Exit code 2 is for a command line that cannot be used, which sets it apart from the 1 of
        // a file or a compression that failed. Standard output stays empty: not even the summary
        // is printed.
        EXPECT_EQ (r.exitCode, 2);
        EXPECT_EQ (r.out, "");
        EXPECT_EQ (r.err, message + "\n");
    }

    // The options are judged first, even when the input is missing too.
    const auto r = runProgram ({ "missing.mp4", "-c", "vp9" }, tmp.get());
    EXPECT_EQ (r.exitCode, 2);
    EXPECT_EQ (r.err, "Error: unknown codec 'vp9' for -c" + codecs + "\n");
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray { "clip.mp4" });

    // The edges of what is accepted.
    for (const auto& args : { juce::StringArray { "v.mp4", "--crf", "0" }, juce::StringArray { "v.mp4", "--crf", "51" },
                              juce::StringArray { "v.mp4", "-c", "AV1", "--crf", "63" },
                              juce::StringArray { "v.mp4", "--crf", "60", "-c", "av1" },
                              juce::StringArray { "v.mp4", "-c", "svtav1", "--preset", "0" },
                              juce::StringArray { "v.mp4", "-c", "av1", "--preset", "13" },
                              juce::StringArray { "v.mp4", "-c", "av1", "--preset", "medium" },
                              // The presets the help lists work with every codec.
                              juce::StringArray { "v.mp4", "-c", "av1", "--preset", "slow" },
                              juce::StringArray { "v.mp4", "-c", "svtav1", "--preset", "placebo" },
                              juce::StringArray { "v.mp4", "-c", "AV1", "--preset", "fast" },
                              juce::StringArray { "v.mp4", "-c", "H264", "--preset", "ultrafast" },
                              juce::StringArray { "v.mp4", "-c", "x265", "--preset", "placebo", "-o", "-odd name.mp4" } })
    {
        juce::String error ("not cleared");
        // No v.mp4 exists in the folder, and the parser accepts it: whether the input is there is
        // judged later by the program. The last row shows that the word after -o is taken as its
        // value even when it begins with a dash.
        gwk::parseCompressorCommandLine (args, tmp.get(), &error);
        EXPECT_EQ (error, "") << args.joinIntoString (" ");
    }
}

TEST (CompressorProgram, FilesThatCannotBeUsedAreRefusedBeforeEncoding)
{
    ScopedTempDir tmp;
    CompressorFixtures::get().withoutAudio.copyFileTo (tmp / "clip.mp4");
    CompressorFixtures::get().withoutAudio.copyFileTo (tmp / "noext");
    // A FIFO has a name and looks like a file in a listing, but opening it waits for someone at
    // the other end. One serves as an output and the other as an input.
    ASSERT_EQ (::mkfifo ((tmp / "pipe.mp4").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::mkfifo ((tmp / "in.mp4").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE ((tmp / "folder.mp4").createDirectory());
    const auto dir = tmp.get().getFullPathName();
    const auto before = gwk::test::listFolder (tmp.get());

    const juce::String notReplaced ("; only regular files are replaced");
    // The two texts are used differently: `notReplaced` goes after a path, `noExtension` before
    // one. The "noext" row shows that the rule covers the default name as well, since "noext"
    // turns into "noext_compressed", still without an extension.
    const juce::String noExtension ("Failed: The output file name has no extension (such as .mp4) to choose the video format from: ");
    const std::pair<juce::StringArray, juce::String> cases[] = {
        // A FIFO input would block the encoder for ever.
        { { "in.mp4" }, "Failed: The input is a FIFO (named pipe), not a regular file: " + dir + "/in.mp4" },
        { { "/dev/zero" }, "Failed: The input is a character device, not a regular file: /dev/zero" },
        { { "clip.mp4", "-o", "pipe.mp4" }, "Failed: The output is a FIFO (named pipe), not a regular file: " + dir + "/pipe.mp4" + notReplaced },
        { { "clip.mp4", "-o", "/dev/null" }, "Failed: The output is a character device, not a regular file: /dev/null" + notReplaced },
        { { "clip.mp4", "-o", "folder.mp4" }, "Failed: The output is a folder, not a regular file: " + dir + "/folder.mp4" },
        { { "clip.mp4", "-o", "out" }, noExtension + dir + "/out" },
        { { "noext" }, noExtension + dir + "/noext_compressed" },
    };

    for (const auto& [args, message] : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto r = runProgram (args, tmp.get());
        EXPECT_EQ (r.exitCode, 1);
        // An empty standard output means the refusal came before the summary, unlike the missing
        // ffprobe in OptionParsingTable, where the summary is printed first.
        EXPECT_EQ (r.out, "");
        EXPECT_EQ (r.err, message + "\n");
    }

    EXPECT_EQ (gwk::test::listFolder (tmp.get()), before);
    // The listing compares names alone, so a pipe that had been replaced by a regular file of the
    // same name would pass it. These checks look at the kind of each entry, and at the inside of
    // the folder that was named as an output.
    EXPECT_TRUE (isFifo (tmp / "pipe.mp4") && isFifo (tmp / "in.mp4"));
    EXPECT_TRUE ((tmp / "folder.mp4").isDirectory());
    EXPECT_TRUE (gwk::test::listFolder (tmp / "folder.mp4").isEmpty());
}

TEST (CompressorProgram, AnAudioOnlyInputIsNamedAsSuch)
{
    ScopedTempDir tmp;
    ASSERT_TRUE (gwk::test::makeAudioOnlyClip (tmp / "song.mp4"));
    const auto r = runProgram ({ "song.mp4" }, tmp.get());
    EXPECT_EQ (r.exitCode, 1);
    // An MP4 with sound but no picture gets a message of its own, different from the "not a video
    // that can be compressed" given for broken.mp4 in FailuresExitWithOne.
    EXPECT_EQ (r.err, "Failed: The input has no video stream to compress: " + (tmp / "song.mp4").getFullPathName() + "\n");
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray { "song.mp4" });
}

TEST (CompressorProgram, LinksStayLinks)
{
    const auto& fx = CompressorFixtures::get();
    ScopedTempDir tmp;
    fx.withAudio.copyFileTo (tmp / "clip.mp4");

    // The output is a link: the file it leads to gets the video and keeps its permissions.
    const auto real = tmp / "real.mp4";
    // Text in place of a video, and then mode 0600, which new files do not usually get. A result
    // that arrived with a fresh file's permissions, or never arrived, is thus told apart from one
    // that took over the old file's mode.
    ASSERT_TRUE (real.replaceWithText ("an earlier file"));
    ::chmod (real.getFullPathName().toRawUTF8(), 0600);
    // createSymbolicLink is called on the target and takes the link's path, so link.mp4 leads to
    // real.mp4.
    ASSERT_TRUE (real.createSymbolicLink (tmp / "link.mp4", true));
    auto r = runProgram ({ "clip.mp4", "-o", "link.mp4", "-c", "h264", "--preset", "ultrafast" }, tmp.get());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE ((tmp / "link.mp4").isSymbolicLink());
    // Reading a duration of about one second from real.mp4 itself shows that the video went
    // through the link, since the earlier text has no duration. The margin of 0.15 allows for
    // rounding to whole frames.
    EXPECT_NEAR (gwk::CompressorEngine::getVideoDurationSeconds (real), 1.0, 0.15);
    EXPECT_EQ (modeOf (real), 0600);

    // --replace on a linked input: the file the link leads to is compressed, and the
    // sizes printed are that file's.
    const auto data = tmp / "data.mp4";
    fx.withAudio.copyFileTo (data);
    ::chmod (data.getFullPathName().toRawUTF8(), 0640);
    // Taken before the run, because afterwards this path holds the compressed video and the old
    // size can no longer be read.
    const auto originalSize = data.getSize();
    ASSERT_TRUE (data.createSymbolicLink (tmp / "in.mp4", true));
    r = runProgram ({ "in.mp4", "--replace", "-c", "h264", "--crf", "35", "--preset", "ultrafast" }, tmp.get());
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE ((tmp / "in.mp4").isSymbolicLink());
    EXPECT_LT (data.getSize(), originalSize);
    EXPECT_EQ (modeOf (data), 0640);
    EXPECT_NEAR (gwk::CompressorEngine::getVideoDurationSeconds (data), 1.0, 0.15);
    // The three lines are compared as one piece, so their order counts too. A size taken from the
    // link instead of its target would not match.
    EXPECT_TRUE (r.out.contains ("Original size:   " + gwk::CompressorEngine::formatBytes (originalSize) + "\n"
                                 "Compressed size: " + gwk::CompressorEngine::formatBytes (data.getSize()) + "\n"
                                 "Reduction:       " + gwk::CompressorEngine::formatBytes (originalSize - data.getSize())))
        << r.out;
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "clip.mp4", "data.mp4", "in.mp4", "link.mp4", "real.mp4" }));
}

TEST (CompressorProgram, EachSignalStopsTheEncoderAndLeavesNoFile)
{
    // A clip long enough that the slowest H.265 preset is still busy when the signal comes.
    ScopedTempDir tmp;
    const auto clip = tmp / "clip.mp4";
    // Lossless coding at the fastest preset makes the clip quick to produce yet heavy to compress
    // again with veryslow.
    ASSERT_TRUE (gwk::test::makeClip (clip, true, { "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p" }, 30.0));
    const auto clipSize = clip.getSize();
    const auto output = tmp / "out.mp4";
    ASSERT_TRUE (output.replaceWithText ("an earlier output"));
    ScopedTempDir errDir;
    const auto errFile = errDir / "stderr.txt";

    // All rounds share the clip, the earlier output and the error file. That works because each
    // round must leave the first two as they were, and the shell's redirection empties the error
    // file at every launch.
    for (const int signalNumber : { SIGTERM, SIGINT, SIGHUP, SIGQUIT })
    {
        SCOPED_TRACE (::strsignal (signalNumber));
        gwk::ProcessOptions options;
        options.standardOutput = gwk::ProcessOptions::Stream::discard;
        options.workingDirectory = tmp.get();
        options.environmentOverrides.set ("AURALITH_TEST_STDERR", errFile.getFullPathName());
        juce::String error;
        auto program = gwk::ProcessLauncher::getSystem().launch (
            programCommand ({ "clip.mp4", "-o", "out.mp4", "--preset", "veryslow" }), options, error);
        ASSERT_NE (program, nullptr) << error;

        // Wait until the encoder runs (generously: this is only a hang guard); the signal then finds it at work.
        pid_t encoder = 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        // The loop ends when the encoder is found, when the program ends early or when the time is
        // up. In the last two cases `encoder` stays 0 and the assertion below stops the test, so
        // no signal goes to process 0, which would mean the test's own process group.
        while (encoder == 0 && program->isRunning() && std::chrono::steady_clock::now() < giveUp)
        {
            for (const auto& [pid, name] : childrenOf (program->getProcessId()))
                if (name == "ffmpeg")
                    encoder = pid;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        ASSERT_NE (encoder, 0) << "the encoder never started";

        ASSERT_EQ (::kill (program->getProcessId(), signalNumber), 0);
        ASSERT_TRUE (program->waitForExit (60000));
        const auto status = program->getExitStatus();
        // The kind must be "exited", not ended by a signal: the program catches the signal, stops
        // its encoder, writes its message and then exits by itself with 128 plus the number. That
        // is 143 for SIGTERM, 130 for SIGINT, 129 for SIGHUP and 131 for SIGQUIT.
        EXPECT_EQ (status.kind, gwk::ProcessExitStatus::Kind::exited) << status.describe();
        EXPECT_EQ (status.exitCode, 128 + signalNumber);
        EXPECT_EQ (errFile.loadFileAsString(),
                   "Interrupted by " + gwk::CompressorInterruptSignals::nameOf (signalNumber)
                       + ": compression stopped, no file was changed\n");

        // The encoder was ended and reaped with it; the original and the earlier output are as they were.
        EXPECT_EQ (::kill (encoder, 0), -1);
        EXPECT_EQ (errno, ESRCH);
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "clip.mp4", "out.mp4" }));
        EXPECT_EQ (output.loadFileAsString(), "an earlier output");
        EXPECT_EQ (clip.getSize(), clipSize);
    }
}

TEST (CompressorProgram, AKilledCompressorTakesItsEncoderWithIt)
{
    // A clip long enough that the slowest H.265 preset is still busy long after the kill.
    ScopedTempDir tmp;
    const auto clip = tmp / "clip.mp4";
    ASSERT_TRUE (gwk::test::makeClip (clip, true, { "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p" }, 30.0));
    ScopedTempDir errDir;

    // The real encoder reports its progress often and so notices soon that nobody reads it; this
    // stand-in works on without printing anything.
    const auto realFFmpeg = juce::File ("/usr/bin/ffmpeg");
    ASSERT_TRUE (realFFmpeg.existsAsFile());
    const auto quietBin = tmp / "quiet-bin";
    const auto quiet = quietBin.getChildFile ("ffmpeg");
    quietBin.createDirectory();
    // Asked for its version, the script hands over to the real ffmpeg, so the compressor accepts
    // it as one. Otherwise it turns into "sleep 600" under the same process ID. The last argument
    // keeps plain "\n" line ends: JUCE writes "\r\n" by default, and a "\r" after /bin/sh would
    // name an interpreter that does not exist.
    ASSERT_TRUE (quiet.replaceWithText ("#!/bin/sh\n[ \"$1\" = -version ] && exec '" + realFFmpeg.getFullPathName()
                                        + "' \"$@\"\nexec sleep 600\n",
                                        false, false, "\n"));
    ASSERT_TRUE (quiet.setExecutePermission (true));

    struct Case { const char* what; juce::File bin; };
    // An empty File stands for the inherited PATH, and so for the real encoder.
    const Case cases[] = { { "the real encoder", {} }, { "an encoder that prints nothing while it works", quietBin } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        gwk::ProcessOptions options;
        options.standardOutput = gwk::ProcessOptions::Stream::discard;
        options.workingDirectory = tmp.get();
        options.environmentOverrides.set ("AURALITH_TEST_STDERR", (errDir / "stderr.txt").getFullPathName());
        // The folder goes in front of the inherited PATH: its ffmpeg is found first, while ffprobe
        // and the shell still come from the usual places.
        if (c.bin != juce::File())
            options.environmentOverrides.set ("PATH", c.bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {}));
        juce::String error;
        auto program = gwk::ProcessLauncher::getSystem().launch (
            programCommand ({ "clip.mp4", "-o", "out.mp4", "--preset", "veryslow" }), options, error);
        ASSERT_NE (program, nullptr) << error;

        // The encoding ffmpeg, not the short "ffmpeg -version" before it.
        const auto isEncoder = [] (pid_t pid)
        {
            // The arguments in /proc/<pid>/cmdline are separated by zero bytes, so the file is
            // read as raw data and given its length explicitly. Text functions would stop after
            // the first argument.
            juce::MemoryBlock data;
            juce::File ("/proc/" + juce::String (pid) + "/cmdline").loadFileAsData (data);
            const std::string arguments (static_cast<const char*> (data.getData()), data.getSize());
            // The 10 counts both zero bytes around the eight characters of "-version", so the word
            // matches as a whole argument. Without the length the search text would end at its
            // first zero byte and be empty, and an empty text is found everywhere. No arguments at
            // all means the process has ended, so it is not taken for the encoder.
            return ! arguments.empty() && arguments.find (std::string ("\0-version\0", 10)) == std::string::npos;
        };
        pid_t encoder = 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60); // a hang guard only
        while (encoder == 0 && program->isRunning() && std::chrono::steady_clock::now() < giveUp)
        {
            for (const auto& [pid, name] : childrenOf (program->getProcessId()))
                if ((name == "ffmpeg" || name == "sleep") && isEncoder (pid))
                    encoder = pid;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        ASSERT_NE (encoder, 0) << "the encoder never started";

        // SIGKILL: no handler of the compressor runs, nothing of it can stop the encoder.
        ASSERT_EQ (::kill (program->getProcessId(), SIGKILL), 0);
        ASSERT_TRUE (program->waitForExit (60000));
        // Here the status must show a death by signal, unlike the orderly exit in the test before:
        // SIGKILL cannot be caught, so no cleanup code ran.
        EXPECT_EQ (program->getExitStatus().signalNumber, SIGKILL);

        // The encoder, no longer our child, ends with it (a zombie left to its new parent counts as ended).
        const auto encoderRuns = [encoder]
        {
            // The state is the first letter after the name: "4242 (sleep) Z 1 ..." leaves "Z 1
            // ...", a zombie. An empty text means the process is gone. Asking with signal 0 would
            // count a zombie as running, and when its new parent collects it is not in this test's
            // hands.
            const auto stat = juce::File ("/proc/" + juce::String (encoder) + "/stat").loadFileAsString();
            return stat.isNotEmpty() && ! stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30); // a hang guard only
        while (encoderRuns() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        // The answer is kept before the cleanup, as the kill below would otherwise turn a failure
        // into a pass.
        const bool leftRunning = encoderRuns();
        if (leftRunning)
            ::kill (encoder, SIGKILL); // no orphan outlives the test
        EXPECT_FALSE (leftRunning) << "the encoder kept running after the compressor was killed";
    }
}

TEST (CompressorProgram, PathsAreReadAsTheShellMeansThem)
{
    // Each case in a fresh folder holding clip.mp4 (a video), photo.jpg, broken.mp4 (text),
    // deep/clip.mp4 (another video) and the link proj -> deep/inner: proj/../clip.mp4 is
    // deep/clip.mp4 to the kernel and the shell, and would be clip.mp4 read letter by letter.
    struct Case
    {
        const char* name;
        juce::StringArray args;
        int exitCode;
        // Compared just for cases that expect a failure. A successful run is judged by the files
        // it leaves.
        juce::String err;              // "$D" stands for the folder
        // The list has a second use: names in it that end in "clip.mp4" are put into the folder
        // before the run, as inputs. The remaining names must come from the program or from the
        // special case below.
        juce::StringArray filesAfter;  // besides the ones that were there
        // The same in every row: whatever happens to deep/clip.mp4, no temporary file or second
        // video may be left beside it.
        juce::StringArray deepAfter = { "clip.mp4", "inner" };
    };
    const juce::StringArray fast { "-c", "h264", "--preset", "ultrafast", "--crf", "35" };
    // Adds the quick settings to rows that really encode. The list is taken by value, so the row's
    // own arguments stay as written. In the row with "--" these options and --replace come after
    // the input and still count: its listing has no -clip_compressed.mp4.
    auto with = [&fast] (juce::StringArray args) { args.addArray (fast); return args; };
    const juce::String notAContainer ("Failed: The output must be a video file named .mp4, .m4v, .mov, .mkv, .webm or .avi, not ");
    // The failing rows also check what is not left behind. The run into new/deeper/out.mp4 lists
    // no extra files, so a folder "new" remaining after the failure would fail the test. In the
    // row for the default output name, --replace gives no right to overwrite a file that was
    // already at clip_compressed.mp4.
    const Case cases[] = {
        { "a link, then ..: the folder above where the link leads", with ({ "proj/../clip.mp4", "--replace" }), 0, "", {} },
        { "a name beginning with ~ is a name", with ({ "~clip.mp4" }), 0, "", { "~clip.mp4", "~clip_compressed.mp4" } },
        { "a name beginning with - is the input", with ({ "-clip.mp4" }), 0, "", { "-clip.mp4", "-clip_compressed.mp4" } },
        { "-- ends the options", with ({ "--", "-clip.mp4", "--replace" }), 0, "", { "-clip.mp4" } },
        { "a folder", { "." }, 1, "Error: The input is a folder, not a video file: $D", {} },
        { "a playlist output", { "clip.mp4", "-o", "list.m3u8", "--replace" }, 1, notAContainer + ".m3u8: $D/list.m3u8", {} },
        { "a manifest output", { "clip.mp4", "-o", "stream.mpd" }, 1, notAContainer + ".mpd: $D/stream.mpd", {} },
        { "a picture, replaced", { "photo.jpg", "--replace" }, 1, notAContainer + ".jpg: $D/photo_compressed.jpg", {} },
        { "a picture, replaced through a video name", { "photo.jpg", "-o", "photo.mp4", "--replace" }, 1,
          "Failed: --replace only replaces videos named .mp4, .m4v, .mov, .mkv, .webm or .avi: $D/photo.jpg", {} },
        { "a picture", { "photo.jpg" }, 1, notAContainer + ".jpg: $D/photo_compressed.jpg", {} },
        { "WebM for H.265", { "clip.mp4", "-o", "clip.webm" }, 1,
          "Failed: A WebM file holds only AV1 video here: choose AV1, or an output named .mp4, .mkv or .mov: $D/clip.webm", {} },
        { "a file at the default output name", { "clip.mp4", "--replace" }, 1,
          "Failed: A file is already at the default output name $D/clip_compressed.mp4; it is kept. Name another output with -o <path>.",
          { "clip_compressed.mp4" } },
        { "a failed run into new folders", { "broken.mp4", "-o", "new/deeper/out.mp4" }, 1,
          "Failed: The input is not a video that can be compressed (only MP4, MOV, MKV, WebM, AVI and similar video files are read; "
          "not pictures, playlists or lists of other files): $D/broken.mp4", {} },
    };

    const auto& fx = CompressorFixtures::get();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedTempDir tmp;
        fx.withoutAudio.copyFileTo (tmp / "clip.mp4");
        fx.notAVideo.copyFileTo (tmp / "broken.mp4");
        ASSERT_TRUE ((tmp / "photo.jpg").replaceWithText ("\xff\xd8\xff not much of a picture"));
        ASSERT_TRUE ((tmp / "deep/inner").createDirectory());
        fx.withAudio.copyFileTo (tmp / "deep/clip.mp4");
        ASSERT_TRUE ((tmp / "deep/inner").createSymbolicLink (tmp / "proj", true));
        // "~clip.mp4" and "-clip.mp4" end this way and are created as inputs;
        // "~clip_compressed.mp4" does not and is left to the program. The path is joined as text
        // because JUCE takes a child name beginning with "~" for an absolute path and would leave
        // the folder.
        for (const auto& name : c.filesAfter)
            if (name.endsWith ("clip.mp4"))
                fx.withoutAudio.copyFileTo (juce::File (tmp.get().getFullPathName() + "/" + name)); // "~..." is a name here
        // Found by its name, here and again after the run, so renaming that row in the table means
        // changing both places.
        if (juce::String (c.name) == "a file at the default output name")
        {
            ASSERT_TRUE ((tmp / "clip_compressed.mp4").replaceWithText ("someone else's file"));
        }
        // The clip at the top must come out unchanged in every case. For proj/../clip.mp4 this is
        // the proof that the wrong file was not touched.
        const auto topClip = (tmp / "clip.mp4").loadFileAsString();
        const auto deepSize = (tmp / "deep/clip.mp4").getSize();

        const auto r = runProgram (c.args, tmp.get());
        EXPECT_EQ (r.exitCode, c.exitCode) << r.err;
        if (c.exitCode != 0)
        {
            EXPECT_EQ (r.err, c.err.replace ("$D", tmp.get().getFullPathName()) + "\n");
        }

        juce::StringArray expected { "broken.mp4", "clip.mp4", "deep", "photo.jpg", "proj" };
        for (const auto& name : c.filesAfter)
            expected.addIfNotAlreadyThere (name);
        // A case-sensitive sort, to match the listing's order: "-clip.mp4" comes before the
        // letters and "~clip.mp4" after them.
        expected.sort (false);
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), expected);
        EXPECT_EQ (gwk::test::listFolder (tmp / "deep"), c.deepAfter);
        EXPECT_EQ ((tmp / "clip.mp4").loadFileAsString(), topClip);
        if (c.args[0] == "proj/../clip.mp4")
        {
            // The clip the shell means was replaced, the one the path spells lexically was not.
            EXPECT_LT ((tmp / "deep/clip.mp4").getSize(), deepSize);
            EXPECT_TRUE (r.out.contains ("Replaced the original with the compressed video: " + (tmp / "deep/clip.mp4").getFullPathName()))
                << r.out;
        }
        if (juce::String (c.name) == "a file at the default output name")
        {
            EXPECT_EQ ((tmp / "clip_compressed.mp4").loadFileAsString(), "someone else's file");
        }
    }

    // A name that is not UTF-8 would reach the program altered (and name another file): it is
    // refused, shown byte by byte, and nothing is written.
    ScopedTempDir tmp;
    gwk::ProcessOptions options = gwk::ProcessOptions::captureOutputAndErrors();
    options.workingDirectory = tmp.get();
    // The shell makes the name, because a juce::String holds Unicode text and cannot carry the
    // lone byte 0xff. printf turns \377 into that byte, cp puts a real video under the name, and
    // exec starts the program with it. As above, $0 is the program and $1 the fixture.
    const auto run = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(),
                                         { "sh", "-c", "name=$(printf 'clip\\377.mp4'); cp \"$1\" \"$name\" && exec \"$0\" \"$name\" --replace",
                                           AURALITH_COMPRESSOR_PROGRAM, fx.withoutAudio.getFullPathName() },
                                         options, 60000);
    EXPECT_EQ (run.status.getShellStyleCode(), 1);
    EXPECT_EQ (run.getOutputText(), "Error: the argument clip\\xff.mp4 is not UTF-8 text, so the file it names cannot be opened here; "
                                    "rename the file, or reach it through a link whose name is UTF-8\n");
    // The number of entries is compared, as the name itself cannot be written as a juce::String.
    // The one entry is the copy made by the shell.
    EXPECT_EQ (gwk::test::listFolder (tmp.get()).size(), 1);
}

TEST (CompressorProgram, SignalsEndTheWholeEncoderAndLeaveNoFile)
{
    // The encoder is a wrapper whose real work runs in a child of its own; the compressor is
    // ended by SIGTERM, or by SIGPIPE when the reader of its output goes (as "| head" does).
    ScopedTempDir tmp;
    const auto pids = tmp / "pids.txt";
    const auto bin = tmp / "bin";
    gwk::test::writeScript (bin.getChildFile ("ffmpeg"),
                            "[ \"$1\" = -version ] && exec /usr/bin/ffmpeg -version\n"
                            "echo $$ >> '" + pids.getFullPathName() + "'\n"
                            "sleep 600 &\necho $! >> '" + pids.getFullPathName() + "'\n"
                            "while :; do printf 'frame=1\\nout_time_us=100000\\n'; sleep 0.1; done\n");
    // Apart from `tmp`, which holds the wrapper, the ID list and the status files, so that the
    // listing at the end can demand clip.mp4 alone.
    ScopedTempDir work;
    CompressorFixtures::get().withoutAudio.copyFileTo (work / "clip.mp4");
    const auto rcFile = tmp / "rc.txt";
    const auto errFile = tmp / "stderr.txt";

    struct Case { const char* name; int signalNumber; juce::StringArray command; };
    // In the pipe case the program runs in a subshell without exec, so the shell survives to write
    // its status to the RC file; the pipeline's own status would be head's. The summary is five
    // lines long, so head leaves after it and the next progress output meets a closed pipe.
    const Case cases[] = {
        { "SIGTERM", SIGTERM, programCommand ({ "clip.mp4", "--replace" }) },
        { "SIGPIPE from | head -n 5", SIGPIPE,
          { "sh", "-c", "( \"$0\" \"$@\" 2>\"$AURALITH_TEST_STDERR\"; echo $? > \"$RC\" ) | head -n 5 > /dev/null",
            AURALITH_COMPRESSOR_PROGRAM, "clip.mp4", "--replace" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Lines from the round before would end the wait below at once, and the signal would then
        // come before the new encoder runs.
        pids.deleteFile();
        rcFile.deleteFile();
        const auto before = (work / "clip.mp4").loadFileAsString();
        gwk::ProcessOptions options;
        options.standardOutput = gwk::ProcessOptions::Stream::discard;
        options.workingDirectory = work.get();
        options.environmentOverrides.set ("AURALITH_TEST_STDERR", errFile.getFullPathName());
        options.environmentOverrides.set ("RC", rcFile.getFullPathName());
        options.environmentOverrides.set ("PATH", bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {}));
        juce::String error;
        auto program = gwk::ProcessLauncher::getSystem().launch (c.command, options, error);
        ASSERT_NE (program, nullptr) << error;

        if (c.signalNumber == SIGTERM)
        {
            // Once the encoder's own child runs (a hang guard only).
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
            // After trimming, a newline remains only between two lines: "4301\n" has none left,
            // "4301\n4302" has one. So the wait lasts until the wrapper has written its child's ID
            // as well as its own.
            while (pids.loadFileAsString().trim().indexOfChar ('\n') < 0 && program->isRunning() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            ASSERT_EQ (::kill (program->getProcessId(), SIGTERM), 0);
        }
        ASSERT_TRUE (program->waitForExit (60000));
        // In the SIGTERM case the launched process is the compressor itself. In the pipe case it
        // is the outer shell, so the code comes from the RC file. The expected values are 143 and
        // 141, for signals 15 and 13.
        const int exitCode = c.signalNumber == SIGTERM ? program->getExitStatus().getShellStyleCode()
                                                       : rcFile.loadFileAsString().trim().getIntValue();
        EXPECT_EQ (exitCode, 128 + c.signalNumber);
        EXPECT_EQ (errFile.loadFileAsString(), "Interrupted by " + gwk::CompressorInterruptSignals::nameOf (c.signalNumber)
                                                   + ": compression stopped, no file was changed\n");

        // The wrapper and its child are gone; only the untouched original is there.
        juce::StringArray ids;
        ids.addLines (pids.loadFileAsString().trim());
        // Exactly one wrapper and one child. Fewer would mean that the compressor ended before the
        // encoder was at work, and the checks below would have too little to look at.
        EXPECT_EQ (ids.size(), 2); // the signal came while the encoder worked
        for (const auto& id : ids)
        {
            const auto pid = (pid_t) id.getIntValue();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10); // a hang guard only
            // The ends of the two processes may show a little after the compressor's own exit, so
            // they are given time. Only one still there at the deadline counts as a failure, and
            // it is then killed so that its 600 seconds of sleep do not outlast the test.
            while (gwk::test::isProcessAlive (pid) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            const bool alive = gwk::test::isProcessAlive (pid);
            if (alive)
                ::kill (pid, SIGKILL);
            EXPECT_FALSE (alive) << "process " << id << " outlived the compressor";
        }
        EXPECT_EQ (gwk::test::listFolder (work.get()), juce::StringArray { "clip.mp4" });
        EXPECT_EQ ((work / "clip.mp4").loadFileAsString(), before);
    }
}
