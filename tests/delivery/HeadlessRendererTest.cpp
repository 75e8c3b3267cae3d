// SPDX-License-Identifier: GPL-3.0-or-later
// auralith-headless run as a real process with no display: a saved demo project rendered to a
// file with rising progress lines, and the errors that end it with a non-zero code.
#include "DeliveryTestSupport.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace gwk;
using namespace gwk::test;

namespace
{
// The renderer binary under test, named by a macro that the build has to define. Some tests run it
// to its end through runHeadless and then check exit code, printed lines and folder contents.
// Tests that signal or kill it launch it themselves, because they need the process while it still
// runs. A failed or stopped render is judged by the same two things in either case: what is left
// in the folder, and whether the earlier output kept its bytes.
const juce::String program (AURALITH_HEADLESS_PROGRAM);

/** Runs the renderer without DISPLAY (through env, which unsets it). */
CapturedRun runHeadless (const juce::StringArray& args, const juce::StringPairArray& environment = {})
{
    juce::StringArray command { "env", "-u", "DISPLAY", program };
    command.addArray (args);
    return runProgram (command, environment);
}

// The project is written by the renderer's own --save-demo-project, so the tests that use it
// depend on that option working. A failure here is recorded with EXPECT and the caller goes on
// with the returned path, since gtest's ASSERT macros cannot be used in a function that returns a
// value.
juce::File savedDemo (const ScopedTempDir& dir)
{
    const auto project = dir / "demo.alproj";
    const auto run = runHeadless ({ "--save-demo-project", project.getFullPathName() });
    EXPECT_TRUE (run.succeeded()) << run.getOutputText();
    return project;
}

/** A folder "renders" in dir, made, for the outputs of a test. */
juce::File rendersFolder (const ScopedTempDir& dir)
{
    const auto renders = dir / "renders";
    renders.createDirectory();
    return renders;
}

/** Renders the project at 32 x 24, 4 fps onto dir/out.mp4, which holds "the earlier film" before,
    with an encoder stand-in (`script`) first on the search path as ffmpeg. */
CapturedRun renderOverAnEarlierFilm (const ScopedTempDir& dir, const juce::File& project, const juce::String& script)
{
    // The bin folder lies inside dir, so a caller that lists dir afterwards has to expect "bin"
    // beside the project and out.mp4.
    const auto bin = dir / "bin";
    bin.createDirectory();
    writeScript (bin, "ffmpeg", script);
    const auto output = dir / "out.mp4";
    output.replaceWithText ("the earlier film");
    juce::StringPairArray environment;
    environment.set ("PATH", bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {}));
    return runHeadless ({ "--project", project.getFullPathName(), "--output", output.getFullPathName(),
                          "--width", "32", "--height", "24", "--fps", "4" }, environment);
}

// The S_IFMT part of the mode, or 0 when the file cannot be examined, which equals none of the
// S_IF constants compared against. It uses lstat, so a symbolic link is reported as S_IFLNK and
// not as the type of the file it points to.
mode_t fileType (const juce::File& f)
{
    struct stat info {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// The permission bits including set-id and sticky (mask 07777), or 0 if stat fails. Unlike
// fileType this follows symbolic links.
mode_t permissions (const juce::File& f)
{
    struct stat info {};
    return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The spelling has to be the one the renderer prints after "Rendering stopped by ", because the
// stop test builds its expected line from it. A signal added to that test's loop needs a case
// here, or the test would look for "?".
const char* signalName (int s)
{
    switch (s)
    {
        case SIGTERM: return "SIGTERM";
        case SIGINT:  return "SIGINT";
        case SIGHUP:  return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        case SIGPIPE: return "SIGPIPE";
        default:      return "?";
    }
}

/** True once the process catches `signalNumber` (its handler is installed). */
bool catchesSignal (pid_t pid, int signalNumber)
{
    juce::StringArray lines;
    // For a process that is gone the text holds no SigCgt line and the answer is false, so a
    // caller can go on polling without a special case.
    lines.addLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString());
    // SigCgt is a hexadecimal mask in which signal n is bit n - 1. With 0000000000004002, SIGTERM
    // (15) shifts right by 14 and leaves 1, so it is caught; SIGHUP (1) shifts by 0 and the lowest
    // bit of 2 is 0, so it is not.
    for (const auto& line : lines)
        if (line.startsWith ("SigCgt:"))
            return (line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64() >> (signalNumber - 1)) & 1;
    return false;
}
} // namespace

// Renders once from start to end and checks three things in turn: the printed progress, the
// streams that ffprobe finds in the film, and that the output folder holds nothing but the film.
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
    // The renders folder is not made here, so the run also shows that the renderer makes a missing
    // output folder.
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
    // Starting at -1 lets a first line of 0% pass the strict comparison below, while a repeated or
    // falling percentage fails it.
    int last = -1, count = 0;
    for (const auto& line : lines)
    {
        EXPECT_FALSE (line.contains ("[ERROR]")) << line;
        if (! line.startsWith ("[PROGRESS] "))
            continue;
        // Takes the digits between "] " and the percent sign: "[PROGRESS] 42%" gives 42.
        const int percent = line.fromFirstOccurrenceOf ("] ", false, false).upToFirstOccurrenceOf ("%", false, false).getIntValue();
        EXPECT_GT (percent, last) << line;
        last = percent;
        ++count;
    }
    // As the values rise strictly, a last value of 100 also means that 100% was printed once and
    // after the other progress lines.
    EXPECT_EQ (last, 100);
    EXPECT_GT (count, 10);

    // The whole timeline (16 s of demo) at 8 fps with the timeline's own audio.
    EXPECT_EQ (probeStream (output, "v:0", "codec_name,width,height,nb_read_frames"),
               "codec_name=h264\nwidth=160\nheight=90\nnb_read_frames=128");
    // The stem given with --audio is plain text that cannot be decoded, so the sound in the film
    // has to come from the timeline.
    EXPECT_EQ (probeStream (output, "a:0", "codec_name"), "codec_name=aac");
    // The mixdown and the encoder's temporary file lie in this folder during a render; both have
    // to be gone once it succeeds.
    EXPECT_EQ (listFolder (output.getParentDirectory()), juce::StringArray (output.getFileName()));
}

// A table of failing command lines run one after another against a single folder. Each has to
// start, end with a non-zero code, print its own error and leave the folder's listing as it was.
TEST (HeadlessRenderer, ProblemsEndWithAnErrorLineAndNonZeroCode)
{
    const ScopedTempDir dir;
    const auto project = savedDemo (dir);
    const auto corrupt = dir / "corrupt.alproj";
    // The text breaks off inside a tag, so it does not parse as XML. The foreign file below is
    // well-formed and differs by its root element, which has to give another message than damage
    // does.
    corrupt.replaceWithText ("<AuralithProject version=\"1.0\"><Timeline");
    const auto foreign = dir / "foreign.alproj";
    foreign.replaceWithText ("<SomethingElse version=\"1.0\"/>");
    const auto folderProject = dir / "folder.alproj";
    folderProject.createDirectory();
    const auto notAFolder = dir / "plain.txt";
    notAFolder.replaceWithText ("x");
    // A folder with nothing in it, used as the whole search path in the "no ffmpeg" case so that
    // the lookup finds no program there.
    const ScopedTempDir noPrograms;
    const auto out = (dir / "out.mp4").getFullPathName();

    // The label in what goes into the failure messages, as the cases share one loop. The error is
    // matched as the start of the text after "[ERROR] ", so an entry may leave out the end of a
    // long message.
    struct Case { const char* what; juce::StringArray args; juce::StringPairArray environment; juce::String error; };
    juce::StringPairArray bareSearchPath;
    bareSearchPath.set ("PATH", noPrograms.get().getFullPathName());
    // The sizes are chosen to tell two checks apart. 16384 x 16384 breaks the limit of a single
    // side, and the width is the one reported although the height is too large as well. 8192 x
    // 8192 passes the limit of 8192 for each side but has 67,108,864 pixels against the 35,389,440
    // of 8192 x 4320, so it is refused for the frame as a whole.
    const std::vector<Case> cases = {
        { "corrupt project", { "--project", corrupt.getFullPathName(), "--output", out }, {},
          "Could not load the project " + corrupt.getFullPathName() + ": it is damaged" },
        { "missing project", { "--project", (dir / "gone.alproj").getFullPathName(), "--output", out }, {},
          "Could not load the project " + (dir / "gone.alproj").getFullPathName() + ": it does not exist" },
        { "project is a folder", { "--project", folderProject.getFullPathName(), "--output", out }, {},
          "Could not load the project " + folderProject.getFullPathName() + ": it is a folder" },
        { "foreign root", { "--project", foreign.getFullPathName(), "--output", out }, {},
          "Could not load the project " + foreign.getFullPathName() + ": it is not an Auralith project (its root element is <SomethingElse>" },
        { "frame rate out of range", { "--project", project.getFullPathName(), "--output", out, "--fps", "1000" }, {},
          "Invalid --fps \"1000\" (a whole number from 1 to 240)" },
        { "width above the encoder's", { "--project", project.getFullPathName(), "--output", out, "--width", "16384", "--height", "16384" }, {},
          "Invalid --width \"16384\" (a whole number from 2 to 8192)" },
        { "frame above the encoder's", { "--project", project.getFullPathName(), "--output", out, "--width", "8192", "--height", "8192" }, {},
          "The frame size 8192 x 8192 is more than the encoder takes: at most 8192 x 4320 pixels" },
        { "segmented stream name", { "--project", project.getFullPathName(), "--output", (dir / "out.mpd").getFullPathName() }, {},
          "The output " + (dir / "out.mpd").getFullPathName() + " must be named .mp4 or .m4v: the render is always one MP4 file" },
        { "text name", { "--project", project.getFullPathName(), "--output", (dir / "out.txt").getFullPathName() }, {},
          "The output " + (dir / "out.txt").getFullPathName() + " must be named .mp4 or .m4v: the render is always one MP4 file" },
        { "unwritable output", { "--project", project.getFullPathName(), "--output", notAFolder.getChildFile ("out.mp4").getFullPathName() }, {}, "Cannot write to the output folder" },
        { "missing audio", { "--project", project.getFullPathName(), "--output", out, "--audio", (dir / "none.wav").getFullPathName() }, {}, "Audio file not found" },
        { "no ffmpeg", { "--project", project.getFullPathName(), "--output", out }, bareSearchPath, "ffmpeg was not found" },
        { "bad number", { "--project", project.getFullPathName(), "--output", out, "--width", "wide" }, {}, "Invalid --width" },
        { "unknown option", { "--project", project.getFullPathName(), "--output", out, "--bitrate", "9" }, {}, "Unknown argument" },
    };
    // Taken after the fixtures are made and before the first case. No case may add or remove a
    // file, so one listing serves the whole loop and a case cannot disturb the next.
    const auto before = listFolder (dir.get());
    for (const auto& c : cases)
    {
        const auto run = runHeadless (c.args, c.environment);
        EXPECT_TRUE (run.started) << c.what;
        EXPECT_NE (run.status.getShellStyleCode(), 0) << c.what;
        EXPECT_TRUE (run.getOutputText().contains ("[ERROR] " + c.error)) << c.what << ": " << run.getOutputText();
        EXPECT_EQ (listFolder (dir.get()), before) << c.what;
    }

    // A folder where no file can be made says why, not just that the encoder did not start.
    const auto proc = runHeadless ({ "--project", project.getFullPathName(), "--output", "/proc/x.mp4" });
    // /proc exists as a folder but takes no new files, even from root. The refusal may come from
    // the check of the folder or from the attempt to make a file in it, so both wordings are
    // accepted below.
    EXPECT_EQ (proc.status.getShellStyleCode(), 1);
    const auto text = proc.getOutputText();
    EXPECT_TRUE (text.contains ("[ERROR] Could not create a file in the output folder /proc: ")
                 || text.contains ("[ERROR] Cannot write to the output folder /proc")) << text;
}

TEST (HeadlessRenderer, HelpPrintsTheUsageAndExitsWithZero)
{
    for (const auto* option : { "--help", "-h" })
    {
        const auto run = runHeadless ({ option });
        EXPECT_TRUE (run.succeeded()) << option;
        const auto text = run.getOutputText();
        EXPECT_TRUE (text.startsWith ("usage: auralith-headless --project FILE --output FILE")) << text;
        // The newline in front limits the search to lines that begin with the tag, so the usage
        // text may still mention [ERROR] within a line.
        EXPECT_FALSE (text.contains ("\n[ERROR]"));
        EXPECT_TRUE (text.contains ("--audio FILE     accepted and unused")) << text;
        // These are the same limits that the size errors quote in the test of problems above; a
        // change of one has to reach the usage text too.
        EXPECT_TRUE (text.contains ("2 to 8192") && text.contains ("8192 x 4320")) << text;
        EXPECT_TRUE (text.contains ("SIGTERM, SIGINT, SIGHUP, SIGQUIT and SIGPIPE")) << text;
    }
}

// Sets up outputs that must not be overwritten (special files, links, and files that the render
// itself reads), tries to render onto each, and then checks that they kept their type and their
// contents.
TEST (HeadlessRenderer, NothingButARegularFileIsEverReplaced)
{
    const ScopedTempDir dir;
    const auto project = savedDemo (dir);
    const auto projectText = project.loadFileAsString();

    // Opening a pipe for writing blocks until someone reads from it, so the renderer has to look
    // at the type of the output before it opens it. Otherwise this case would hang instead of
    // failing.
    const auto fifo = dir / "pipe.mp4";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    // A device node like /dev/null (only root may make one; the case is skipped otherwise).
    const auto device = dir / "null.mp4";
    const bool haveDevice = ::mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) == 0;
    const auto target = dir / "target.mp4";
    target.replaceWithText ("linked film");
    const auto link = dir / "link.mp4";
    ASSERT_TRUE (target.createSymbolicLink (link, true));
    // The project needs a copy with an .mp4 name, because an output with another ending is refused
    // for its name before the clash with the project could show.
    const auto projectNamedMp4 = dir / "p.mp4";
    ASSERT_TRUE (project.copyFileTo (projectNamedMp4));
    // A second name for the same file. The two paths differ, so a comparison of paths alone would
    // miss that writing here destroys the project.
    const auto hardLink = dir / "hard.mp4";
    ASSERT_EQ (::link (project.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);
    const auto stem = dir / "stem.mp4";
    stem.replaceWithText ("stem");

    // A project whose logo is the file named as the output.
    const auto logo = dir / "logo.mp4";
    logo.replaceWithText ("logo art");
    const auto logoProject = dir / "logo.alproj";
    {
        GlowdeckProcessor processor;
        // The logo is known only from inside the saved project and appears nowhere on the command
        // line as an input, so the refusal depends on the renderer reading the project's own file
        // references before it writes.
        processor.logoFile = logo;
        ASSERT_TRUE (processor.saveProjectToFile (logoProject, "Logo", 1920, 1080, 60));
    }

    struct Case { const char* what; juce::StringArray args; juce::String error; };
    // The extra arguments go after the common ones; the call for the --audio case uses this to
    // name the output file a second time, as an input.
    const auto render = [&] (const juce::File& p, const juce::File& o, juce::StringArray extra = {})
    {
        juce::StringArray args { "--project", p.getFullPathName(), "--output", o.getFullPathName(), "--width", "32", "--height", "24" };
        args.addArray (extra);
        return args;
    };
    std::vector<Case> cases = {
        { "fifo", render (project, fifo), "exists and is not a regular file" },
        { "symbolic link", render (project, link), "exists and is not a regular file" },
        { "the project itself", render (projectNamedMp4, projectNamedMp4), "is the project file itself" },
        { "a hard link to the project", render (project, hardLink), "is the project file itself" },
        { "the --audio file", render (project, stem, { "--audio", stem.getFullPathName() }), "is the --audio file" },
        { "the project's logo", render (logoProject, logo), "a file the render reads" },
        { "demo project onto a fifo", { "--save-demo-project", fifo.getFullPathName() }, "it exists and is not a regular file" },
    };
    if (haveDevice)
    {
        cases.push_back ({ "device", render (project, device), "exists and is not a regular file" });
        cases.push_back ({ "demo project onto a device", { "--save-demo-project", device.getFullPathName() },
                           "it exists and is not a regular file" });
    }

    const auto before = listFolder (dir.get());
    for (const auto& c : cases)
    {
        const auto run = runHeadless (c.args);
        EXPECT_NE (run.status.getShellStyleCode(), 0) << c.what;
        // Tag and reason are searched for separately, because the path and other words may stand
        // between them.
        EXPECT_TRUE (run.getOutputText().contains ("[ERROR] ") && run.getOutputText().contains (c.error))
            << c.what << ": " << run.getOutputText();
        EXPECT_EQ (listFolder (dir.get()), before) << c.what;
    }
    // The listings above compare names, so a pipe or link replaced by a regular film of the same
    // name would pass them. The types and contents checked from here on are what shows a
    // replacement.
    EXPECT_EQ (fileType (fifo), S_IFIFO);
    if (haveDevice)
    {
        EXPECT_EQ (fileType (device), S_IFCHR);
    }
    EXPECT_EQ (fileType (link), S_IFLNK);
    // The link's target is checked as well as the link, since writing through the link would leave
    // it in place and still destroy the linked film.
    EXPECT_EQ (target.loadFileAsString(), "linked film");
    EXPECT_EQ (projectNamedMp4.loadFileAsString(), projectText);
    EXPECT_EQ (project.loadFileAsString(), projectText);
    EXPECT_EQ (stem.loadFileAsString(), "stem");
    EXPECT_EQ (logo.loadFileAsString(), "logo art");
}

// Covers what carries over when an existing film is replaced, with a file name that also holds a
// line break and an ending in capitals, which has to be accepted like .m4v.
TEST (HeadlessRenderer, AReplacedOutputKeepsItsPermissionsAndItsNameStaysOnOneLine)
{
    const ScopedTempDir dir;
    const auto project = savedDemo (dir);
    const auto output = dir / "my\nfilm.M4V";
    output.replaceWithText ("the earlier film");
    // Set to a mode that a newly made file would not get by chance: with the common umask of 022 a
    // new file ends up as 0644. Finding 0640 after the render means that the mode was carried over
    // to the new film.
    ASSERT_EQ (::chmod (output.getFullPathName().toRawUTF8(), 0640), 0);

    const auto run = runHeadless ({ "--project", project.getFullPathName(), "--output", output.getFullPathName(),
                                    "--width", "32", "--height", "24", "--fps", "2" });
    const auto text = run.getOutputText();
    ASSERT_TRUE (run.succeeded()) << text;
    juce::StringArray lines;
    lines.addLines (text);
    // The expected text holds a backslash and the letter n, not a line break. The comparison is
    // with a whole line, so a name printed raw would be split in two and match neither half.
    EXPECT_TRUE (lines.contains ("Saved to " + dir.get().getFullPathName() + "/my\\nfilm.M4V")) << text;
    EXPECT_EQ (permissions (output), 0640);
    EXPECT_EQ (probeStream (output, "v:0", "codec_name,width,height"), "codec_name=h264\nwidth=32\nheight=24");
    EXPECT_EQ (listFolder (dir.get()), juce::StringArray ({ "demo.alproj", "my\nfilm.M4V" }));
}

TEST (HeadlessRenderer, AFailingEncoderIsReportedWithItsLastErrorLine)
{
    const ScopedTempDir dir;
    const auto project = savedDemo (dir);
    const auto realFFmpeg = findProgram ("ffmpeg");
    ASSERT_NE (realFFmpeg, juce::File());
    // The renderer first calls ffmpeg with -version, and that call is handed to the real program
    // so that the probe succeeds. For other arguments the test in brackets is false and the shell
    // goes on to the failing part that each case appends.
    const auto version = "[ \"$1\" = -version ] && exec '" + realFFmpeg.getFullPathName() + "' \"$@\"\n";

    struct Case { const char* what; juce::String encoder; juce::String errorStart, errorEnd; };
    // The first encoder quits without reading its input, so the failure may show while a frame is
    // written or when the encoder is waited for; the message is therefore checked in two pieces.
    // The second reads everything and exits with 0, which leaves the empty file as the sole sign
    // of failure.
    const Case cases[] = {
        { "an ffmpeg built without the H.264 encoder", "echo \"Unknown encoder 'libx264'\" >&2\nexit 1",
          "[ERROR] The encoder", ": Unknown encoder 'libx264'" }, // failed at a frame or at the end
        { "an encoder that takes every frame and ends well without writing the video", "cat > /dev/null\nexit 0",
          "[ERROR] The encoder ended without writing the video (its file is empty)", "" },
    };
    for (const auto& c : cases)
    {
        const auto run = renderOverAnEarlierFilm (dir, project, version + c.encoder);
        const auto output = dir / "out.mp4";
        const auto text = run.getOutputText();
        EXPECT_EQ (run.status.getShellStyleCode(), 1) << c.what << ": " << text;
        EXPECT_TRUE (text.contains (c.errorStart) && text.contains (c.errorEnd)) << c.what << ": " << text;
        // 100% has to stand for a finished film, so it may not be printed before the encoder's
        // result has been accepted.
        EXPECT_FALSE (text.contains ("[PROGRESS] 100%")) << c.what;
        EXPECT_EQ (output.loadFileAsString(), "the earlier film") << c.what;
        EXPECT_EQ (listFolder (dir.get()), juce::StringArray ({ "bin", "demo.alproj", "out.mp4" })) << c.what;
    }
}

TEST (HeadlessRenderer, AMixdownThatDoesNotFitIsRefusedBeforeAnythingIsWritten)
{
    const ScopedTempDir dir;
    const auto project = savedDemo (dir);
    const ScopedSmallVolume small (dir / "small", 1024);
    // Mounting usually needs rights that an ordinary test user lacks, so the test is skipped there
    // and not failed.
    if (! small.isMounted())
        GTEST_SKIP() << "cannot mount a small volume here";

    // The demo's 16 s mixdown takes about 4.4 MB.
    const auto run = runHeadless ({ "--project", project.getFullPathName(), "--output",
                                    small.get().getChildFile ("out.mp4").getFullPathName(), "--width", "32", "--height", "24" });
    const auto text = run.getOutputText();
    EXPECT_EQ (run.status.getShellStyleCode(), 1) << text;
    EXPECT_TRUE (text.contains ("[ERROR] The audio mixdown needs 4.4 MB but the output folder " + small.get().getFullPathName()
                                + " has only 1.0 MB free")) << text;
    // The size is known before the mixdown starts, so the refusal has to come before a temporary
    // file is made, not after one has filled the volume.
    EXPECT_TRUE (listFolder (small.get()).isEmpty());
}

TEST (HeadlessRenderer, StoppedBySigtermLeavesNothingBehind)
{
    const ScopedTempDir dir;
    const auto project = savedDemo (dir);
    const auto renders = rendersFolder (dir);
    const auto output = renders.getChildFile ("stopped.mp4");

    juce::String error;
    // Started through the launcher and not through runHeadless, which returns only when the
    // process has ended, while this test has to signal it midway.
    auto child = ProcessLauncher::getSystem().launch ({ program, "--project", project.getFullPathName(),
                                                        "--output", output.getFullPathName(), "--width", "320",
                                                        "--height", "240", "--fps", "30" },
                                                      ProcessOptions::captureOutputAndErrors(), error);
    ASSERT_NE (child, nullptr) << error;

    // Wait until frames are being written, then ask it to stop.
    juce::String text;
    char buffer[4096];
    // The bracket and space in the searched text keep 12% or 22% from matching. At 30 fps the
    // demo's 16 s are 480 frames, so 2% is reached at about frame 10, with nearly the whole render
    // still to come. The loop also ends if the renderer does, and the assertion below then shows
    // what it printed.
    while (! text.contains ("[PROGRESS] 2%") && ! child->hasOutputEnded())
        if (child->waitForOutput (60000))
            for (int n; (n = child->readOutput (buffer, (int) sizeof (buffer))) > 0;)
                text += juce::String::fromUTF8 (buffer, n);
    ASSERT_TRUE (text.contains ("[PROGRESS] 2%")) << text;
    ::kill (child->getProcessId(), SIGTERM);

    // The output is read on to its end before the exit is waited for. A child with a full pipe and
    // no reader would block in its write and never exit.
    while (! child->hasOutputEnded())
        if (child->waitForOutput (60000))
            for (int n; (n = child->readOutput (buffer, (int) sizeof (buffer))) > 0;)
                text += juce::String::fromUTF8 (buffer, n);
    ASSERT_TRUE (child->waitForExit (60000));
    EXPECT_EQ (child->getExitStatus().getShellStyleCode(), 1);
    EXPECT_TRUE (text.contains ("[ERROR] Rendering stopped")) << text;
    EXPECT_FALSE (text.contains ("[PROGRESS] 100%"));
    // There was no earlier film in this test, so an interrupted render has to leave the folder
    // empty, without a partial film under the output's name.
    EXPECT_TRUE (listFolder (renders).isEmpty());
}

// Runs each of the six phases with each of the five signals, thirty renders in all. A run is
// started, watched until its phase is reached, signalled, and then read to its end; the same
// checks follow for each combination.
TEST (HeadlessRenderer, EveryStopSignalInEveryPhaseEndsTheRenderAndLeavesNothing)
{
    const ScopedTempDir dir;
    const auto demo = savedDemo (dir);
    // Half an hour of timeline: its mixdown takes seconds, so a stop lands while it is written.
    const auto longProject = dir / "long.alproj";
    {
        GlowdeckProcessor processor;
        ASSERT_FALSE (processor.timelineModel.sceneClips.empty());
        // At the demo's rate of about 4.4 MB for 16 s, 1800 s come to roughly 495 MB of mixdown.
        processor.timelineModel.sceneClips[0].duration = 1800.0;
        ASSERT_TRUE (processor.saveProjectToFile (longProject, "Long", 1920, 1080, 60));
    }

    // Stand-ins around the real ffmpeg: one that hangs when asked for its version, one that
    // lingers after it wrote the file, one that prints far more than a pipe holds and then never
    // reads a frame. Each leaves its process id in the marker once there.
    const auto realFFmpeg = findProgram ("ffmpeg").getFullPathName();
    ASSERT_TRUE (realFFmpeg.isNotEmpty());
    const auto marker = dir / "marker";
    // The process id is written under another name and then renamed, so a marker that exists is
    // complete when the test reads it. The exec after it keeps the shell's process id, so the
    // number in the marker is that of the sleeping process itself.
    const juce::String markIt = "echo $$ > '" + marker.getFullPathName() + ".new' && mv '" + marker.getFullPathName()
                                + ".new' '" + marker.getFullPathName() + "'\n";
    const auto probeBin = dir / "probe-bin";
    const auto finalBin = dir / "final-bin";
    const auto stallBin = dir / "stall-bin";
    probeBin.createDirectory();
    finalBin.createDirectory();
    stallBin.createDirectory();
    writeScript (probeBin, "ffmpeg", "if [ \"$1\" = -version ]; then\n" + markIt + "exec sleep 30\nfi\nexec '" + realFFmpeg + "' \"$@\"");
    // Here the real ffmpeg runs to its end as a child, and the marker comes after it. The film is
    // then complete but the encoder has not exited, which holds the renderer in its final wait.
    writeScript (finalBin, "ffmpeg", "[ \"$1\" = -version ] && exec '" + realFFmpeg + "' \"$@\"\n'" + realFFmpeg + "' \"$@\"\n"
                                         + markIt + "exec sleep 30");
    // The 3000 lines come to about 200,000 bytes, while a Linux pipe holds 64 KiB by default. The
    // marker follows the last line, so the phase is reached only if the renderer goes on reading
    // the encoder's messages while its own frame is stuck.
    writeScript (stallBin, "ffmpeg", "[ \"$1\" = -version ] && exec '" + realFFmpeg + "' \"$@\"\n"
                                     "i=0\nwhile [ $i -lt 3000 ]; do\n"
                                     "  echo \"line $i of a chatty encoder that will never read what it is sent\" >&2\n"
                                     "  i=$((i+1))\ndone\n" + markIt + "exec sleep 30");

    const auto renders = dir / "renders";
    const auto output = renders.getChildFile ("out.mp4");
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});

    struct Phase
    {
        const char* name;
        juce::File project;
        // Width, height and frame rate, in this order, as command line text. 320 x 240 is 76,800
        // pixels, more than a 64 KiB pipe holds even at one byte a pixel; 32 x 24 is 768 pixels
        // and keeps the other phases short.
        juce::StringArray size;
        // A default File means that the search path is left alone and the real ffmpeg is used.
        juce::File bin;
        // Given the process id, the signal about to be sent and the text read so far. It is called
        // repeatedly and once more after the wait, so it has to have no side effects and stay true
        // for as long as the phase lasts.
        std::function<bool (pid_t, int, const juce::String&)> reached;
        bool framesBegun; // stopped before or after the first frame
    };
    const auto hasMarker = [&] (pid_t, int, const juce::String&) { return marker.existsAsFile(); };
    const Phase phases[] = {
        { "start", demo, { "32", "24", "4" }, {}, [] (pid_t pid, int s, const juce::String&) { return catchesSignal (pid, s); }, false },
        { "encoder probe", demo, { "32", "24", "4" }, probeBin, hasMarker, false },
        { "mixdown", longProject, { "32", "24", "1" }, {},
          [&] (pid_t, int, const juce::String&)
          {
              // The mixdown is recognised by its temporary name, and a size above 0 shows that
              // writing has begun and not just that the file was made.
              for (const auto& f : renders.findChildFiles (juce::File::findFiles, false, "*_mixdown.part-*"))
                  if (f.getSize() > 0)
                      return true;
              return false;
          }, false },
        { "frames", demo, { "320", "240", "30" }, {}, [] (pid_t, int, const juce::String& text) { return text.contains ("[PROGRESS] 2%"); }, true },
        { "final wait", demo, { "32", "24", "4" }, finalBin, hasMarker, true },
        // Frames larger than the pipe, so the first one cannot go in.
        { "stalled encoder", demo, { "320", "240", "30" }, stallBin, hasMarker, true },
    };

    for (const auto& phase : phases)
    {
        for (const int s : { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE })
        {
            const auto what = juce::String (phase.name) + ", " + signalName (s);
            // Each run starts from a fresh folder, so what one run left cannot be blamed on the
            // next. The marker has to go too: an old one would make hasMarker true at once and the
            // signal would arrive before the phase.
            renders.deleteRecursively();
            renders.createDirectory();
            output.replaceWithText ("the earlier film");
            marker.deleteFile();

            auto options = ProcessOptions::captureOutputAndErrors();
            if (phase.bin != juce::File())
                options.environmentOverrides.set ("PATH", phase.bin.getFullPathName() + ":" + path);
            juce::String error;
            auto child = ProcessLauncher::getSystem().launch ({ "env", "-u", "DISPLAY", program,
                                                                "--project", phase.project.getFullPathName(),
                                                                "--output", output.getFullPathName(), "--width", phase.size[0],
                                                                "--height", phase.size[1], "--fps", phase.size[2] },
                                                              options, error);
            ASSERT_NE (child, nullptr) << error;
            // env replaces itself with the renderer instead of starting a child, so this id
            // belongs to the renderer once env is done. Handlers do not survive an exec, so a
            // caught signal seen under this id in the "start" phase is one the renderer installed.
            const auto pid = child->getProcessId();

            juce::String text;
            char buffer[4096];
            const auto read = [&]
            {
                for (int n; (n = child->readOutput (buffer, (int) sizeof (buffer))) > 0;)
                    text += juce::String::fromUTF8 (buffer, n);
            };
            // One deadline of 60 s covers both the wait for the phase and the wait for the end of
            // the output.
            const auto guard = juce::Time::getMillisecondCounterHiRes() + 60000.0;
            // Polls about every 2 ms, as some phases are short. The output is read on each turn,
            // both because reached may look at the text and because an unread pipe could stall the
            // renderer.
            while (! phase.reached (pid, s, text) && ! child->hasOutputEnded() && juce::Time::getMillisecondCounterHiRes() < guard)
            {
                child->waitForOutput (2);
                read();
            }
            ASSERT_TRUE (phase.reached (pid, s, text)) << what << ": " << text;
            const auto lingering = marker.existsAsFile() ? (pid_t) marker.loadFileAsString().trim().getIntValue() : (pid_t) 0;

            const auto signalled = juce::Time::getMillisecondCounterHiRes();
            // A result of 0 also confirms that the process still existed, so the render had not
            // already ended by itself.
            ASSERT_EQ (::kill (pid, s), 0) << what;
            while (! child->hasOutputEnded() && juce::Time::getMillisecondCounterHiRes() < guard)
            {
                child->waitForOutput (100);
                read();
            }
            ASSERT_TRUE (child->waitForExit (60000)) << what;
            const auto seconds = (juce::Time::getMillisecondCounterHiRes() - signalled) / 1000.0;

            // A process killed by the signal's default action would give 128 plus its number in
            // shell style, for example 143 for SIGTERM. A code of 1 shows that the renderer
            // handled the signal and exited by itself.
            EXPECT_EQ (child->getExitStatus().getShellStyleCode(), 1) << what << ": " << text;
            EXPECT_TRUE (text.contains (juce::String ("[ERROR] Rendering stopped by ") + signalName (s))) << what << ": " << text;
            EXPECT_FALSE (text.contains ("[PROGRESS] 100%")) << what;
            // The 0% line marks the start of the frames: it has to be missing in the first three
            // phases and present in the last three.
            EXPECT_EQ (text.contains ("[PROGRESS] 0%"), phase.framesBegun) << what << ": " << text;
            EXPECT_EQ (listFolder (renders), juce::StringArray ("out.mp4")) << what;
            EXPECT_EQ (output.loadFileAsString(), "the earlier film") << what;
            EXPECT_FALSE (isAlive (lingering)) << what << ": the stand-in encoder still runs";
            // A hang guard only: the stand-ins linger for 30 s.
            EXPECT_LT (seconds, 15.0) << what;
        }
    }
}

TEST (HeadlessRenderer, AReaderThatGoesAwayStopsTheRender)
{
    const ScopedTempDir dir;
    const auto project = savedDemo (dir);
    const auto renders = rendersFolder (dir);
    const auto output = renders.getChildFile ("out.mp4");
    output.replaceWithText ("the earlier film");

    // The first line is read, then the pipe closes: the next line raises SIGPIPE.
    const juce::String command = "env -u DISPLAY '" + program + "' --project '" + project.getFullPathName() + "' --output '"
                                 + output.getFullPathName() + "' --width 320 --height 240 --fps 30 | head -n 1; "
                                 "echo \"status ${PIPESTATUS[0]}\"";
    // bash and not sh, because PIPESTATUS is not part of the POSIX shell. Element 0 is the
    // renderer's code; the plain status of the pipeline would be that of head.
    const auto run = runProgram ({ "bash", "-c", command });
    const auto text = run.getOutputText();
    EXPECT_TRUE (text.startsWith ("[PROGRESS] 0%")) << text;
    EXPECT_TRUE (text.contains ("status 1")) << text;
    EXPECT_EQ (listFolder (renders), juce::StringArray ("out.mp4"));
    EXPECT_EQ (output.loadFileAsString(), "the earlier film");
}

TEST (HeadlessRenderer, AFileSizeLimitFailsTheRenderWhichRemovesItsFiles)
{
    // Under ulimit -f the mixdown's write fails (SIGXFSZ is ignored): an error line, exit code 1,
    // nothing left beside the output.
    const ScopedTempDir dir;
    const auto project = savedDemo (dir);
    const auto renders = rendersFolder (dir);
    const auto output = renders.getChildFile ("limited.mp4");
    // After sh -c and its command the next argument becomes $0, here the program, and the rest
    // become "$@", so paths need no quoting. The limit of 256 blocks is 256 KiB at most, far below
    // the 4.4 MB of the demo's mixdown. exec hands the limit and the exit code straight through.
    const auto run = runProgram ({ "sh", "-c", "ulimit -f 256 && exec env -u DISPLAY \"$0\" \"$@\"", program,
                                   "--project", project.getFullPathName(), "--output", output.getFullPathName(),
                                   "--width", "32", "--height", "24", "--fps", "4" });
    const auto text = run.getOutputText();
    EXPECT_EQ (run.status.getShellStyleCode(), 1) << text;
    EXPECT_TRUE (text.contains ("[ERROR] Could not write the audio mixdown ") && text.contains ("File too large")) << text;
    EXPECT_TRUE (listFolder (renders).isEmpty()) << listFolder (renders).joinIntoString (", ");
}

TEST (HeadlessRenderer, TheNextRunToAnOutputRemovesWhatAKilledRunLeftBeside)
{
    const ScopedTempDir dir;
    const auto project = savedDemo (dir);
    const auto renders = rendersFolder (dir);
    const auto output = renders.getChildFile ("film.mp4");
    // Used for both runs. The direct launch needs the program as the first entry, the later call
    // through runHeadless must not have it.
    const juce::StringArray args { program, "--project", project.getFullPathName(), "--output",
                                   output.getFullPathName(), "--width", "32", "--height", "24", "--fps", "4" };

    // A run whose encoder takes nothing, killed outright once its files are there.
    const auto bin = dir / "bin";
    bin.createDirectory();
    const auto realFFmpeg = findProgram ("ffmpeg");
    ASSERT_NE (realFFmpeg, juce::File());
    writeScript (bin, "ffmpeg", "[ \"$1\" = -version ] && exec '" + realFFmpeg.getFullPathName() + "' \"$@\"\nexec sleep 600");
    auto options = ProcessOptions::captureOutputAndErrors();
    options.environmentOverrides.set ("PATH", bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {}));
    juce::String error;
    auto killed = ProcessLauncher::getSystem().launch (args, options, error);
    ASSERT_NE (killed, nullptr) << error;
    const auto end = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    while (listFolder (renders).size() < 2 && juce::Time::getMillisecondCounterHiRes() < end)
        juce::Thread::sleep (20);
    killed->kill();
    const auto leftovers = listFolder (renders);
    ASSERT_EQ (leftovers.size(), 2) << leftovers.joinIntoString (", ");
    EXPECT_TRUE (leftovers[0].startsWith (".film.part-") || leftovers[1].startsWith (".film.part-"));
    // The leftover of a render to other.mp4, which might still be running. The next run to
    // film.mp4 has to clear files by its own output's name and leave this one in place.
    renders.getChildFile (".other.part-0123456789abcdef.mp4").replaceWithText ("another output's");

    auto again = args;
    again.remove (0); // the program, which runHeadless puts first itself
    const auto run = runHeadless (again);
    EXPECT_TRUE (run.succeeded()) << run.getOutputText();
    EXPECT_EQ (listFolder (renders), juce::StringArray ({ ".other.part-0123456789abcdef.mp4", "film.mp4" }));
}

TEST (HeadlessRenderer, TheFilmIsOnTheDiskBeforeItsNameAndItsNameAfter)
{
    // The calls the renderer makes, seen through strace: the finished temporary file is synced,
    // then renamed onto the output, then the output's folder is synced.
    const auto strace = findProgram ("strace");
    if (strace == juce::File())
        GTEST_SKIP() << "strace is not installed";
    const ScopedTempDir dir;
    const auto project = savedDemo (dir);
    const auto renders = rendersFolder (dir);
    const auto output = renders.getChildFile ("film.mp4");
    ASSERT_TRUE (output.replaceWithText ("the earlier film"));
    const auto trace = dir / "calls.txt";
    // -f follows threads and child processes, so the encoder's calls are in the trace as well; the
    // searches below have to pick the renderer's calls by path, descriptor and order. The trace
    // goes to its own file, outside the renders folder that is listed afterwards.
    const auto run = runProgram ({ "env", "-u", "DISPLAY", strace.getFullPathName(), "-f", "-qq", "-o", trace.getFullPathName(),
                                   "-e", "trace=openat,fsync,rename,renameat,renameat2", program,
                                   "--project", project.getFullPathName(), "--output", output.getFullPathName(),
                                   "--width", "32", "--height", "24", "--fps", "4" });
    ASSERT_TRUE (run.succeeded()) << run.getOutputText();
    EXPECT_EQ (probeStream (output, "v:0", "codec_name"), "codec_name=h264");
    EXPECT_EQ (listFolder (renders), juce::StringArray ("film.mp4"));

    // strace writes one line per call (a call another thread interrupts comes in two parts, both
    // with the call's pid first; only the whole calls matter here).
    juce::StringArray lines;
    lines.addLines (trace.loadFileAsString());
    // Gives the index of the first matching line at or after from, or -1. The order of calls is
    // checked by comparing these indexes, so a call that is missing has to be told apart from
    // index 0.
    const auto find = [&lines] (int from, const std::function<bool (const juce::String&)>& matches)
    {
        for (int i = std::max (0, from); i < lines.size(); ++i)
            if (matches (lines[i]))
                return i;
        return -1;
    };
    // The number after the last "= " is the call's result: a line ending in ") = 7" gives 7, and
    // one ending in "= -1 ENOENT (No such file or directory)" gives -1, which the callers reject
    // by asking for more than 0.
    const auto descriptorOf = [] (const juce::String& line) { return line.fromLastOccurrenceOf ("= ", false, false).getIntValue(); };
    const auto quoted = [] (const juce::File& f) { return "\"" + f.getFullPathName() + "\""; };
    // Builds a test for a successful fsync of one descriptor. The closing bracket is part of the
    // searched text, so 7 does not match a call on 70.
    const auto synced = [] (int descriptor)
    {
        return [descriptor] (const juce::String& l)
        { return l.contains ("fsync(" + juce::String (descriptor) + ")") && l.trimEnd().endsWith ("= 0"); };
    };

    // The output's path has to be the last argument and the result 0, so a rename away from the
    // output or a failed one does not match.
    const int renamed = find (0, [&] (const juce::String& l)
                              { return l.contains ("rename") && l.contains (quoted (output) + ") = 0"); });
    ASSERT_GE (renamed, 0) << "no rename onto the output:\n" << lines.joinIntoString ("\n");
    // The first quoted text on the line is the source of the rename, that is, the temporary file.
    const auto temporary = lines[renamed].fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    EXPECT_TRUE (juce::File (temporary).getFileName().startsWith (".film.part-")) << lines[renamed];

    // The last opening of the temporary before the rename, and its fsync before the rename too.
    int opened = -1;
    // Searched backwards from the rename, because the file is opened earlier too and descriptor
    // numbers are reused. Only the last opening tells which number the sync has to be made on.
    for (int i = renamed; --i >= 0;)
        if (lines[i].contains ("openat(") && lines[i].contains ("\"" + temporary + "\"") && descriptorOf (lines[i]) > 0)
        {
            opened = i;
            break;
        }
    ASSERT_GE (opened, 0) << "the finished file was never opened to be synced";
    const int fileSynced = find (opened, synced (descriptorOf (lines[opened])));
    EXPECT_TRUE (fileSynced > opened && fileSynced < renamed) << "the film was not synced before its rename";

    // The search starts at the rename, as syncing the folder earlier would not cover the new name.
    // It is this second sync that makes the rename itself last through a crash.
    const int folderOpened = find (renamed, [&] (const juce::String& l)
                                   { return l.contains ("openat(") && l.contains (quoted (renders)) && l.contains ("O_DIRECTORY")
                                            && descriptorOf (l) > 0; });
    ASSERT_GT (folderOpened, renamed) << "the folder was not opened after the rename";
    EXPECT_GT (find (folderOpened, synced (descriptorOf (lines[folderOpened]))), folderOpened)
        << "the folder was not synced after the rename";
}

TEST (HeadlessRenderer, AnEncoderResultThatIsNotTheVideoNeverReplacesTheOutput)
{
    // Stand-ins that take every frame and end with 0, having written garbage or a video of
    // another size.
    const ScopedTempDir dir;
    const auto project = savedDemo (dir);
    const auto realFFmpeg = findProgram ("ffmpeg").getFullPathName();
    ASSERT_TRUE (realFFmpeg.isNotEmpty());
    // The loop over the arguments leaves the last one in out, which is the file the encoder was
    // asked to write. cat then takes the frames to their end, so the renderer sees no write error
    // and has to judge by the file alone.
    const auto version = "[ \"$1\" = -version ] && exec '" + realFFmpeg + "' \"$@\"\nfor a; do out=$a; done\ncat > /dev/null\n";
    struct Case { const char* what; juce::String writes; juce::String reason; };
    // Neither file is empty, so the check for an empty file does not catch them. The second is a
    // readable H.264 film of 16 s at 4 fps, as asked for, and differs in its size of 64 x 48, so
    // it fails only if the picture itself is compared.
    const Case cases[] = {
        { "garbage", "head -c 20000 /dev/urandom > \"$out\"\nexit 0", "ffprobe cannot read it" },
        { "a video of another size",
          "'" + realFFmpeg + "' -v error -y -f lavfi -i color=c=red:s=64x48:r=4 -t 16 -c:v libx264 -f mp4 \"$out\"\nexit 0",
          "its picture is 64 x 48, not 32 x 24" },
    };
    for (const auto& c : cases)
    {
        const auto run = renderOverAnEarlierFilm (dir, project, version + c.writes);
        const auto output = dir / "out.mp4";
        const auto text = run.getOutputText();
        EXPECT_EQ (run.status.getShellStyleCode(), 1) << c.what << ": " << text;
        EXPECT_TRUE (text.contains ("[ERROR] The encoder's file is not the video asked for (" + c.reason
                                    + "); nothing was replaced")) << c.what << ": " << text;
        EXPECT_EQ (output.loadFileAsString(), "the earlier film") << c.what;
        EXPECT_EQ (listFolder (dir.get()), juce::StringArray ({ "bin", "demo.alproj", "out.mp4" })) << c.what;
    }
}

TEST (HeadlessRenderer, AStopDuringALongMixdownEndsWithoutWaitingForItsRemoval)
{
    // An hour-long timeline: a mixdown of about 1 GB. Stopped once more than 100 MB are written,
    // the renderer ends at once and the mixdown still goes (removed by a process of its own).
    const ScopedTempDir dir;
    const auto project = savedDemo (dir);
    auto xml = juce::parseXML (project);
    ASSERT_NE (xml, nullptr);
    auto* clip = xml->getChildByName ("Timeline") != nullptr
                     ? xml->getChildByName ("Timeline")->getChildByName ("SceneClips")->getChildByName ("SceneClip")
                     : nullptr;
    ASSERT_NE (clip, nullptr);
    // The saved file is edited directly. At the demo's rate of 4.4 MB for 16 s, 3600 s give about
    // 990 MB, so the 100 MB waited for below are reached after roughly a tenth of the mixdown.
    clip->setAttribute ("duration", 3600.0);
    ASSERT_TRUE (xml->writeTo (project));

    const auto renders = rendersFolder (dir);
    juce::String error;
    auto child = ProcessLauncher::getSystem().launch ({ program, "--project", project.getFullPathName(), "--output",
                                                        renders.getChildFile ("hour.mp4").getFullPathName(),
                                                        "--width", "32", "--height", "24", "--fps", "4" },
                                                      ProcessOptions::captureOutputAndErrors(), error);
    ASSERT_NE (child, nullptr) << error;
    // The size of the largest WAV file in the folder, or 0 while there is none, so it can be
    // polled from the start.
    const auto mixdownSize = [&]
    {
        juce::int64 size = 0;
        for (const auto& f : renders.findChildFiles (juce::File::findFiles, false, "*.wav"))
            size = std::max (size, f.getSize());
        return size;
    };
    const auto end = juce::Time::getMillisecondCounterHiRes() + 120000.0;
    // Ends at 100 MB, at the renderer's own exit or after two minutes. The assertion that follows
    // tells whether the renderer is still there to be stopped.
    while (mixdownSize() < 100 * 1024 * 1024 && child->isRunning() && juce::Time::getMillisecondCounterHiRes() < end)
        juce::Thread::sleep (20);
    ASSERT_TRUE (child->isRunning()) << "the mixdown did not grow past 100 MB";

    // Taken just before the signal, for the printed measurement; the file may still grow a little
    // until the renderer reacts.
    const auto writtenMegabytes = mixdownSize() / (1024 * 1024);
    const auto stoppedAt = juce::Time::getMillisecondCounterHiRes();
    ::kill (child->getProcessId(), SIGTERM);
    juce::String text;
    char buffer[4096];
    while (! child->hasOutputEnded())
        if (child->waitForOutput (60000))
            for (int n; (n = child->readOutput (buffer, (int) sizeof (buffer))) > 0;)
                text += juce::String::fromUTF8 (buffer, n);
    ASSERT_TRUE (child->waitForExit (60000));
    const auto exitSeconds = (juce::Time::getMillisecondCounterHiRes() - stoppedAt) / 1000.0;
    std::cout << "[ MEASURE  ] stop during a " << writtenMegabytes << " MB mixdown: the renderer ended "
              << exitSeconds << " s after SIGTERM" << std::endl;
    EXPECT_EQ (child->getExitStatus().getShellStyleCode(), 1);
    EXPECT_TRUE (text.contains ("[ERROR] Rendering stopped by SIGTERM")) << text;
    EXPECT_LT (exitSeconds, 30.0); // a hang guard; the figure above is the one that counts

    // The removal runs on its own; it ends soon after.
    const auto removed = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    // The renderer has already exited here, so an empty folder cannot be expected at once. The
    // listing is polled until the separate removal is done, for up to 60 s.
    while (! listFolder (renders).isEmpty() && juce::Time::getMillisecondCounterHiRes() < removed)
        juce::Thread::sleep (20);
    EXPECT_TRUE (listFolder (renders).isEmpty()) << listFolder (renders).joinIntoString (", ");
}
