// SPDX-License-Identifier: GPL-3.0-or-later
// auralith-headless: renders a saved project's whole timeline to an MP4 file without a window
// or a display.
//
//   auralith-headless --project P --output O --width W --height H --fps F --codec libx264 --crf C [--audio A]
//   auralith-headless --save-demo-project P
//   auralith-headless --help
//
// Progress goes to standard output as "[PROGRESS] N%" lines, problems as "[ERROR] ..." lines;
// the exit code is 0 only when the output file is complete. SIGTERM, SIGINT, SIGHUP, SIGQUIT and
// SIGPIPE stop a render in any phase: the encoder is ended, the temporary files are removed and
// the output is left as it was.
#include "core/ActiveSceneClip.h"
#include "core/PluginProcessor.h"
#include "core/SafeXmlAttributes.h"
#include "core/SafeXmlReader.h"
#include "delivery/VideoExporter.h"
#include "shared/RegularFiles.h"
#include "visual/ProjectInputs.h"
#include "visual/ScriptFonts.h"
#include "visual/VisualizerCanvas.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::atomic<int> stopSignal { 0 }; // the first stop signal received, 0 while none

void requestStop (int signalNumber)
{
    int none = 0;
    stopSignal.compare_exchange_strong (none, signalNumber);
}

bool stopRequested() { return stopSignal.load() != 0; }

void installStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE })
        ::sigaction (s, &action, nullptr);
}

/** One line of output: control characters in it (a newline in a file name, say) are written as
    escapes, so every message stays on its own line. */
void printLine (const juce::String& line, std::FILE* to = stdout)
{
    juce::String text;
    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '\n')
            text << "\\n";
        else if (c == '\r')
            text << "\\r";
        else if (c == '\t')
            text << "\\t";
        else if (c < 0x20 || c == 0x7f)
            text << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            text << juce::String::charToString (c);
    }
    std::fputs ((text + "\n").toRawUTF8(), to);
    std::fflush (to);
}

int fail (const juce::String& message, int exitCode = 1)
{
    printLine ("[ERROR] " + message);
    return exitCode;
}

int stopped()
{
    const int s = stopSignal.load();
    const char* name = s == SIGTERM ? "SIGTERM" : s == SIGINT ? "SIGINT" : s == SIGHUP ? "SIGHUP"
                     : s == SIGQUIT ? "SIGQUIT" : s == SIGPIPE ? "SIGPIPE" : "a signal";
    return fail (juce::String ("Rendering stopped by ") + name + "; the output was left as it was");
}

constexpr const char* usage =
    "usage: auralith-headless --project FILE --output FILE [--width W] [--height H] [--fps F]"
    " [--codec libx264] [--crf C] [--audio FILE] | --save-demo-project FILE | --help";

constexpr const char* help =
    "usage: auralith-headless --project FILE --output FILE [--width W] [--height H] [--fps F]\n"
    "                         [--codec libx264] [--crf C] [--audio FILE]\n"
    "       auralith-headless --save-demo-project FILE\n"
    "       auralith-headless --help\n"
    "\n"
    "Renders the whole timeline of an Auralith project to an H.264/AAC MP4 file, without a window\n"
    "or a display. The soundtrack is the project's own audio mixdown.\n"
    "\n"
    "  --project FILE   the project file (.alproj) to render\n"
    "  --output FILE    the video to write; its name must end in .mp4 or .m4v (the file is MP4\n"
    "                   either way). An existing regular file there is replaced, keeping its\n"
    "                   permissions, only by a complete render; anything else at that path, the\n"
    "                   project and the files it uses are never replaced\n"
    "  --width W        frame width in pixels, 2 to 8192 (default: the project's own)\n"
    "  --height H       frame height in pixels, 2 to 8192 (default: the project's own); odd\n"
    "                   sizes are rounded down to even ones. A frame holds at most 8192 x 4320\n"
    "                   pixels in all (35,389,440: the most the H.264 encoder takes, level 6.2)\n"
    "  --fps F          frames per second, 1 to 240 (default: the project's own)\n"
    "                   A project that states no size renders at 1280 x 720 and 30 fps.\n"
    "  --codec libx264  the only encoder (the default)\n"
    "  --crf C          H.264 quality, 0 (best) to 51 (default 18)\n"
    "  --audio FILE     accepted and unused: the file must exist, but the soundtrack is always the\n"
    "                   project's own mixdown, so the video equals a local export of the project\n"
    "  --save-demo-project FILE\n"
    "                   writes the built-in demo project, as the studio shows it when it starts,\n"
    "                   to FILE (a new or regular file, never through a link) and exits\n"
    "  --help, -h       prints this text and exits\n"
    "\n"
    "Progress goes to standard output as \"[PROGRESS] N%\" lines, problems as \"[ERROR] ...\" lines.\n"
    "A project is rendered only when every file it names can be read: otherwise one line names\n"
    "each file that cannot, and why. Relative paths in a project are read against its folder.\n"
    "The project's custom shader is drawn through an offscreen OpenGL 3.2 context (EGL, no display\n"
    "needed); a render that shows it is refused, naming the shader and why, where no such context\n"
    "can be made or the shader does not compile.\n"
    "The audio mixdown is written beside the output first; a render whose mixdown does not fit in\n"
    "the output folder's free space is refused before anything is written.\n"
    "Exit code: 0 when the output file is complete, 2 for a wrong command line, 1 otherwise.\n"
    "SIGTERM, SIGINT, SIGHUP, SIGQUIT and SIGPIPE stop a render at any point: the encoder is ended,\n"
    "the temporary files are removed, the output is left as it was and the exit code is 1.\n";

/** A whole number from `low` to `high`. */
bool parseInt (const juce::String& text, int low, int high, int& out)
{
    const auto t = text.trim();
    if (t.isEmpty() || t.length() > 12 || ! t.containsOnly ("0123456789"))
        return false;
    const auto value = t.getLargeIntValue();
    if (value < low || value > high)
        return false;
    out = (int) value;
    return true;
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat x {}, y {};
    return ::stat (a.getFullPathName().toRawUTF8(), &x) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &y) == 0
           && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

/** True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values beyond
    U+10FFFF). */
bool isWellFormedUtf8 (const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    while (*p != 0)
    {
        const unsigned c = *p;
        int extra = 0;
        unsigned low = 0x80, high = 0xbf; // the range of the first continuation byte
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xc2 && c <= 0xdf)
            extra = 1;
        else if (c >= 0xe0 && c <= 0xef)
        {
            extra = 2;
            low = c == 0xe0 ? 0xa0 : 0x80;
            high = c == 0xed ? 0x9f : 0xbf;
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            extra = 3;
            low = c == 0xf0 ? 0x90 : 0x80;
            high = c == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;
        ++p;
        for (int i = 0; i < extra; ++i, ++p)
            if (*p < (i == 0 ? low : 0x80u) || *p > (i == 0 ? high : 0xbfu))
                return false;
    }
    return true;
}

/** A path that is not UTF-8 as the user can read it: its ASCII as it is, every other byte as \xHH. */
juce::String showBytes (const char* text)
{
    juce::String shown;
    for (const auto* p = reinterpret_cast<const unsigned char*> (text); *p != 0; ++p)
        shown << (*p < 0x80 ? juce::String::charToString ((juce::juce_wchar) *p)
                            : "\\x" + juce::String::toHexString ((int) *p).toUpperCase().paddedLeft ('0', 2));
    return shown;
}

/** Why a path given on the command line cannot be used: every name the studio handles is UTF-8
    text, so a path that is not (a folder named in another encoding) would name another file.
    Empty when the path, and for a relative one the current folder, are UTF-8. */
juce::String checkPathIsUtf8 (const char* option, const char* path)
{
    const juce::String what = std::strcmp (option, "--project") == 0 ? "the project"
                            : std::strcmp (option, "--output") == 0 ? "the output"
                            : std::strcmp (option, "--audio") == 0 ? "the audio file"
                                                                    : "the file";
    const char* const advice = " is not UTF-8 text (the bytes shown as \\x): the studio names files only in UTF-8,"
                               " so it cannot read or write there; rename it";
    if (! isWellFormedUtf8 (path))
        return "Cannot use " + what + " " + showBytes (path) + ": its path" + advice;
    if (path[0] != '/')
    {
        std::vector<char> folder (4096);
        if (::getcwd (folder.data(), folder.size()) != nullptr && ! isWellFormedUtf8 (folder.data()))
            return "Cannot use " + what + " " + showBytes (path) + " in the current folder " + showBytes (folder.data())
                   + ": the folder's path" + advice;
    }
    return {};
}

/** Why a project file that did not load was refused. */
juce::String describeUnloadableProject (const juce::File& file, const char* parameterStateTag)
{
    if (const auto why = gwk::describeUnopenableFile (file); why.isNotEmpty())
        return why;
    juce::String whyRefused;
    const auto xml = gwk::parseXmlFileSafely (file, &whyRefused);
    if (xml == nullptr && whyRefused.isNotEmpty())
        return whyRefused;
    if (xml == nullptr)
        return "it is damaged (not well-formed XML, or too large or deep to read)";
    if (! xml->hasTagName (gwk::GlowdeckProcessor::projectRootTag) && ! xml->hasTagName (parameterStateTag))
        return "it is not an Auralith project (its root element is <" + xml->getTagName() + ">, not <"
               + gwk::GlowdeckProcessor::projectRootTag + ">)";
    return "it could not be read as a project";
}

/** Why a file could not be written in its folder, from the error of the failed write. */
juce::String describeWriteFailure (const juce::File& file, int error)
{
    const auto folder = file.getParentDirectory();
    struct stat info {};
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return "its folder " + folder.getFullPathName() + " does not exist";
    if (! S_ISDIR (info.st_mode))
        return folder.getFullPathName() + " is not a folder";
    if (::faccessat (AT_FDCWD, folder.getFullPathName().toRawUTF8(), W_OK | X_OK, AT_EACCESS) != 0)
        return "its folder " + folder.getFullPathName() + " cannot be written to";
    return error != 0 ? juce::String (std::strerror (error)) : juce::String ("the file could not be written");
}

int saveDemoProject (const juce::File& file)
{
    // Only a regular file is replaced, never through a link, as with --output.
    struct stat info {};
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
        return fail ("Could not write the demo project to " + file.getFullPathName()
                     + ": it exists and is not a regular file (only a regular file is replaced, never a link)");

    // A fresh processor holds the built-in demo project.
    gwk::GlowdeckProcessor processor;
    gwk::switchOverlayOn (processor.parameters); // the demo's lyric lines show
    // The studio shows a new demo at its first scene, with that scene's preset applied: the file
    // holds those values and names the scene as the one they belong to.
    gwk::applyActiveSceneClip (processor, 0.0, processor.appliedSceneClipId, true);
    errno = 0;
    if (! processor.saveProjectToFile (file, "Auralith Demo", 1920, 1080, 60))
        return fail ("Could not write the demo project to " + file.getFullPathName() + ": "
                     + describeWriteFailure (file, errno));
    printLine ("Demo project saved to " + file.getFullPathName());
    return 0;
}

/** Why a tool (ffmpeg or ffprobe) cannot be run, once the availability test said it cannot: not on the search path,
    not executable, no descriptors or memory left to start it, or it fails when it runs. */
juce::String describeWhyToolCannotRun (const juce::String& tool)
{
    juce::String error;
    auto child = gwk::ProcessLauncher::getSystem().launch ({ tool, "-version" },
                                                           gwk::ProcessOptions::captureOutputAndErrors(), error);
    if (child == nullptr)
    {
        if (error.contains (std::strerror (ENOENT)))
            return tool + " was not found on the search path";
        if (error.contains (std::strerror (EACCES)))
            return tool + " on the search path cannot be run (" + error + "): is it executable?";
        return tool + " could not be started: " + error;
    }
    juce::MemoryBlock output;
    char buffer[4096];
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    while (! child->hasOutputEnded() && juce::Time::getMillisecondCounterHiRes() < deadline && ! stopRequested())
        if (child->waitForOutput (50))
            for (int n; (n = child->readOutput (buffer, (int) sizeof (buffer))) > 0;)
                output.append (buffer, (size_t) n);
    if (! child->waitForExit (1000))
    {
        child->kill();
        return tool + " -version did not end";
    }
    const auto status = child->getExitStatus();
    if (status.succeeded())
        return tool + " -version did not answer in time";
    juce::StringArray lines;
    lines.addLines (output.toString());
    lines.removeEmptyStrings();
    return tool + " does not run (" + tool + " -version: " + status.describe() + ")"
           + (lines.isEmpty() ? juce::String() : ": " + lines[lines.size() - 1].trim());
}

/** The folders above a path that do not exist yet, the outermost first. */
juce::Array<juce::File> missingFoldersOf (const juce::File& folder)
{
    juce::Array<juce::File> missing;
    for (auto f = folder; ! f.exists() && f.getParentDirectory() != f; f = f.getParentDirectory())
        missing.insert (0, f);
    return missing;
}

/** The nearest existing folder at or above `folder`. */
juce::File nearestExistingFolder (juce::File folder)
{
    while (! folder.exists() && folder.getParentDirectory() != folder)
        folder = folder.getParentDirectory();
    return folder;
}

/** The output's folders that this run creates, removed again (when still empty) unless the
    render succeeded. */
class CreatedFolders
{
public:
    bool create (const juce::File& folder)
    {
        for (const auto& f : missingFoldersOf (folder))
        {
            if (! f.createDirectory().wasOk())
                return false;
            created.add (f);
        }
        return true;
    }
    void keep() { created.clear(); }
    ~CreatedFolders()
    {
        for (int i = created.size(); --i >= 0;)
            ::rmdir (created[i].getFullPathName().toRawUTF8()); // only an empty folder goes
    }

private:
    juce::Array<juce::File> created;
};

/** Why the output cannot be written, found before anything is rendered: its folder cannot take
    a new file, or an existing file there cannot be replaced by this user. Empty when it can. */
juce::String checkOutputIsWritable (const juce::File& output)
{
    const auto folder = nearestExistingFolder (output.getParentDirectory());
    struct stat folderInfo {};
    if (::stat (folder.getFullPathName().toRawUTF8(), &folderInfo) != 0 || ! S_ISDIR (folderInfo.st_mode)
        || ::faccessat (AT_FDCWD, folder.getFullPathName().toRawUTF8(), W_OK | X_OK, AT_EACCESS) != 0)
        return "Cannot write to the output folder " + folder.getFullPathName();

    struct stat existing {};
    if (folder == output.getParentDirectory() && ::lstat (output.getFullPathName().toRawUTF8(), &existing) == 0)
    {
        // In a folder with the sticky bit (like /tmp) only the owner of a file, or of the folder,
        // may replace it.
        const auto user = ::geteuid();
        if ((folderInfo.st_mode & S_ISVTX) != 0 && user != 0 && user != existing.st_uid && user != folderInfo.st_uid)
            return "The output " + output.getFullPathName()
                   + " belongs to another user in a folder where only a file's owner may replace it";
    }
    return {};
}

/** Whether ffmpeg and ffprobe run (answer -version), asked side by side in the background: each
    takes a moment to start, which the project's load and the stage's set-up fill. */
class ToolAnswers
{
public:
    ToolAnswers()
    {
        try
        {
            ffmpegRuns = std::async (std::launch::async, ask, juce::String ("ffmpeg"));
            ffprobeRuns = std::async (std::launch::async, ask, juce::String ("ffprobe"));
        }
        catch (const std::system_error&)
        {
            // No thread to be had: asked one after the other when the answers are wanted.
        }
    }

    /** Waits for both answers: the run's exit code when a tool does not run (said, ffmpeg's
        answer first) or a stop came meanwhile; nothing when both run. */
    std::optional<int> failure()
    {
        const bool ffmpeg = answer (ffmpegRuns, "ffmpeg");
        const bool ffprobe = answer (ffprobeRuns, "ffprobe");
        if (ffmpeg && ffprobe)
            return std::nullopt;
        if (stopRequested())
            return stopped();
        // ffprobe checks the finished video (its picture and its soundtrack): without it nothing
        // would be saved after the whole render, so its absence is told before anything is rendered.
        return ! ffmpeg ? fail (describeWhyToolCannotRun ("ffmpeg"))
                        : fail (describeWhyToolCannotRun ("ffprobe") + "; it checks the finished video, so nothing was rendered");
    }

private:
    static bool ask (const juce::String& tool)
    {
        return gwk::VideoExporter::isToolAvailable (tool, gwk::ProcessLauncher::getSystem(), stopRequested);
    }

    static bool answer (std::future<bool>& asked, const char* tool)
    {
        return asked.valid() ? asked.get() : ask (tool);
    }

    std::future<bool> ffmpegRuns, ffprobeRuns;
};

/** Why the output cannot be written because it is a file the project reads (a clip, an asset, a
    model's buffer file); empty when it is none. */
juce::String checkOutputIsNoInput (const gwk::GlowdeckProcessor& processor, const juce::File& output)
{
    for (const auto& input : gwk::listProjectInputFiles (processor))
        if (sameFile (output, input))
            return "The output " + output.getFullPathName() + " is " + input.getFullPathName()
                   + ", a file the render reads (the project or one of its media files)";
    return {};
}

/** The files the project names that its load could not read, one line each; true when there
    were any. */
bool reportUnreadInputs (const std::vector<gwk::UnreadInput>& unread, const juce::File& projectFile)
{
    for (const auto& input : unread)
        printLine ("[ERROR] " + input.describe());
    if (unread.empty())
        return false;
    printLine ("[ERROR] The project " + projectFile.getFullPathName() + " was not rendered: "
               + juce::String ((int) unread.size()) + (unread.size() == 1 ? " file it uses cannot" : " files it uses cannot")
               + " be read");
    return true;
}

/** The frame of the render: the project's own size and rate unless the command line gives them.
    Empty when it is one the encoder takes, else why not. */
juce::String chooseFrame (const std::map<juce::String, juce::String>& options, int projectWidth, int projectHeight,
                          int projectFps, gwk::VideoExportSettings& settings)
{
    using Session = gwk::VideoExportSession;
    const auto fromProject = [&options] (const char* option, int value, int low, int high, const char* what,
                                         int& target) -> juce::String
    {
        if (options.count (option) != 0)
            return {};
        if (value < low || value > high)
            return "The project's " + juce::String (what) + " " + juce::String (value) + " is not one the encoder takes ("
                   + juce::String (low) + " to " + juce::String (high) + "); give " + option;
        target = value;
        return {};
    };
    for (const auto& why : { fromProject ("--width", projectWidth, 2, Session::maxFrameSide, "width", settings.width),
                             fromProject ("--height", projectHeight, 2, Session::maxFrameSide, "height", settings.height),
                             fromProject ("--fps", projectFps, 1, 240, "frame rate", settings.fps) })
        if (why.isNotEmpty())
            return why;
    if (! Session::isFrameSizeSupported (settings.width, settings.height))
        return "The frame size " + juce::String (settings.width) + " x " + juce::String (settings.height)
               + " is more than the encoder takes: at most 8192 x 4320 pixels in all (35,389,440)";
    return {};
}

int run (const juce::StringArray& args)
{
    static const juce::StringArray known { "--project", "--output", "--width", "--height", "--fps",
                                           "--codec", "--crf", "--audio", "--save-demo-project" };
    std::map<juce::String, juce::String> options;
    for (int i = 1; i < args.size(); i += 2)
    {
        if (args[i] == "--help" || args[i] == "-h")
        {
            std::fputs (help, stdout);
            std::fflush (stdout);
            return 0;
        }
        if (! known.contains (args[i]))
            return fail ("Unknown argument \"" + args[i] + "\"; " + usage, 2);
        if (i + 1 >= args.size())
            return fail ("Missing value after " + args[i] + "; " + usage, 2);
        options[args[i]] = args[i + 1];
    }

    const auto option = [&options] (const char* name) -> juce::String
    { const auto it = options.find (name); return it != options.end() ? it->second : juce::String(); };
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    if (options.count ("--save-demo-project") != 0)
        return saveDemoProject (cwd.getChildFile (option ("--save-demo-project")));

    if (option ("--project").isEmpty() || option ("--output").isEmpty())
        return fail (juce::String ("--project and --output are required; ") + usage, 2);

    gwk::VideoExportSettings settings;
    settings.width = 1280;
    settings.height = 720;
    settings.fps = 30;
    settings.cpuH264Crf = 18;
    using Session = gwk::VideoExportSession;
    const auto number = [&] (const char* name, int low, int high, int& value) -> bool
    { return options.count (name) == 0 || parseInt (option (name), low, high, value); };
    const auto invalid = [&] (const char* name, int low, int high)
    {
        return fail ("Invalid " + juce::String (name) + " \"" + option (name) + "\" (a whole number from "
                     + juce::String (low) + " to " + juce::String (high) + ")", 2);
    };
    if (! number ("--width", 2, Session::maxFrameSide, settings.width))
        return invalid ("--width", 2, Session::maxFrameSide);
    if (! number ("--height", 2, Session::maxFrameSide, settings.height))
        return invalid ("--height", 2, Session::maxFrameSide);
    if (! number ("--fps", 1, 240, settings.fps))
        return invalid ("--fps", 1, 240);
    if (! number ("--crf", 0, 51, settings.cpuH264Crf))
        return invalid ("--crf", 0, 51);
    if (options.count ("--codec") != 0 && option ("--codec") != "libx264")
        return fail ("Unsupported codec \"" + option ("--codec") + "\" (only libx264 is supported)", 2);
    if (options.count ("--width") != 0 && options.count ("--height") != 0
        && ! Session::isFrameSizeSupported (settings.width, settings.height))
        return fail ("The frame size " + juce::String (settings.width) + " x " + juce::String (settings.height)
                     + " is more than the encoder takes: at most 8192 x 4320 pixels in all (35,389,440)", 2);

    const auto projectFile = cwd.getChildFile (option ("--project"));
    const auto audioFile = options.count ("--audio") != 0 ? cwd.getChildFile (option ("--audio")) : juce::File();
    if (audioFile != juce::File() && ! audioFile.existsAsFile())
        return fail ("Audio file not found: " + audioFile.getFullPathName());

    const auto output = cwd.getChildFile (option ("--output"));
    if (! output.hasFileExtension ("mp4;m4v"))
        return fail ("The output " + output.getFullPathName()
                     + " must be named .mp4 or .m4v: the render is always one MP4 file", 2);
    if (output.isDirectory())
        return fail ("Output is a folder: " + output.getFullPathName());
    struct stat existing {};
    if (::lstat (output.getFullPathName().toRawUTF8(), &existing) == 0 && ! S_ISREG (existing.st_mode))
        return fail ("The output " + output.getFullPathName()
                     + " exists and is not a regular file (a device, pipe or link is never replaced)");
    if (sameFile (output, projectFile))
        return fail ("The output " + output.getFullPathName() + " is the project file itself");
    if (audioFile != juce::File() && sameFile (output, audioFile))
        return fail ("The output " + output.getFullPathName() + " is the --audio file");
    // Found before anything is rendered; its folders are made only once the project is known good.
    if (const auto why = checkOutputIsWritable (output); why.isNotEmpty())
        return fail (why);

    if (stopRequested())
        return stopped();
    // A tool that does not run is told before anything about the project.
    ToolAnswers tools;
    const auto failAfterTools = [&tools] (auto&& report) -> int
    {
        if (const auto failure = tools.failure())
            return *failure;
        return report();
    };

    gwk::GlowdeckProcessor processor;
    // The project's media, audio and model files are read with the stop in view, and each audio
    // file only as far as its clips play it.
    processor.shouldStopLoading = stopRequested;
    processor.timelineModel.decodeOnlyPlayedAudio = true;
    int projectWidth = 1280, projectHeight = 720, projectFps = 30;
    if (stopRequested())
        return failAfterTools (stopped);
    if (! processor.loadProjectFromFile (projectFile, nullptr, &projectWidth, &projectHeight, &projectFps))
        return failAfterTools ([&]
        {
            return stopRequested() ? stopped()
                                   : fail ("Could not load the project " + projectFile.getFullPathName() + ": "
                                           + describeUnloadableProject (projectFile, processor.parameters.state.getType().toString().toRawUTF8()));
        });
    if (stopRequested())
        return failAfterTools (stopped);
    if (const auto why = checkOutputIsNoInput (processor, output); why.isNotEmpty())
        return failAfterTools ([&] { return fail (why); });
    const auto unread = gwk::findUnreadProjectInputs (processor); // reads the custom model, with the stop in view
    if (stopRequested())
        return failAfterTools (stopped);
    if (! unread.empty())
        return failAfterTools ([&] { return reportUnreadInputs (unread, projectFile) ? 1 : 0; });
    if (options.count ("--fps") == 0)
        if (const auto why = gwk::describeUnusableFrameRate (processor.projectFrameRateText); why.isNotEmpty())
            return failAfterTools ([&] { return fail (why + "; give --fps"); });
    if (const auto why = chooseFrame (options, projectWidth, projectHeight, projectFps, settings); why.isNotEmpty())
        return failAfterTools ([&] { return fail (why); });

    gwk::VisualizerCanvas stage (processor); // reads the project's custom model
    stage.stopTimer(); // frames are driven by the export alone
    if (stopRequested())
        return failAfterTools (stopped);

    CreatedFolders folders;
    if (! folders.create (output.getParentDirectory()) || ! output.getParentDirectory().hasWriteAccess())
        return failAfterTools ([&] { return fail ("Cannot write to the output folder " + output.getParentDirectory().getFullPathName()); });

    settings.outputFile = output;
    settings.startSeconds = 0.0;
    settings.endSeconds = processor.timelineModel.getTotalDurationSeconds();
    settings.includeAudio = true;
    settings.encoderPreset = gwk::CpuH264Fast;

    // The encoder starts while the tools still answer (its own start takes as long); no frame is
    // drawn before they have, and a tool that does not run ends the export unrendered.
    Session session;
    session.shouldStop = stopRequested;
    const bool begun = session.begin (processor, stage, settings);
    if (const auto failure = tools.failure())
        return *failure;
    if (! begun)
        return stopRequested() ? stopped() : fail (session.getErrorText());

    // Characters no installed font draws show as boxes: the film is still made, and said so.
    for (const auto& sentence : gwk::describeTextNoFontDraws (processor))
        printLine ("[WARNING] " + sentence);

    printLine ("[PROGRESS] 0%");
    int lastPercent = 0;
    bool more = true;
    while (more && ! stopRequested())
    {
        more = session.renderNextFrame();
        // 100% is printed only once the file is complete.
        const int percent = std::min (99, (int) ((juce::int64) session.frameIndex * 100 / std::max (1, session.totalFrames)));
        if (percent > lastPercent)
        {
            lastPercent = percent;
            printLine ("[PROGRESS] " + juce::String (percent) + "%");
        }
    }

    // A stop that comes once the finished file is in place no longer changes anything.
    if (! session.finish (stopRequested()))
        return stopRequested() ? stopped() : fail (session.getErrorText());

    folders.keep();
    printLine ("[PROGRESS] 100%");
    printLine ("Saved to " + output.getFullPathName());
    for (const auto& line : session.shortSources)
        printLine ("[WARNING] " + line, stderr);
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Past a file size limit (ulimit -f) a write fails instead of killing the renderer, which then
    // says so and removes its temporary files. The encoder keeps the default: it dies of it, and
    // that failure is reported the same way.
    ::signal (SIGXFSZ, SIG_IGN);
    installStopHandlers();

    juce::StringArray args;
    for (int i = 0; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    for (int i = 1; i + 1 < argc; ++i)
        for (const char* option : { "--project", "--output", "--audio", "--save-demo-project" })
            if (std::strcmp (argv[i], option) == 0)
                if (const auto why = checkPathIsUtf8 (option, argv[i + 1]); why.isNotEmpty())
                    return fail (why);

    const juce::ScopedJuceInitialiser_GUI juce;
    installStopHandlers(); // again: the message manager takes SIGINT for itself

    const int code = run (args);
    juce::DeletedAtShutdown::deleteAll();
    return code;
}
