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
#include "core/PluginProcessor.h"
#include "core/SafeXmlReader.h"
#include "delivery/VideoExporter.h"
#include "visual/VisualizerCanvas.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>
#include <sys/stat.h>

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
void printLine (const juce::String& line)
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
    std::fputs ((text + "\n").toRawUTF8(), stdout);
    std::fflush (stdout);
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
    "  --width W        frame width in pixels, 2 to 8192 (default 1280)\n"
    "  --height H       frame height in pixels, 2 to 8192 (default 720); odd sizes are rounded\n"
    "                   down to even ones. A frame holds at most 8192 x 4320 pixels in all\n"
    "                   (35,389,440: the most the H.264 encoder takes, level 6.2)\n"
    "  --fps F          frames per second, 1 to 240 (default 30)\n"
    "  --codec libx264  the only encoder (the default)\n"
    "  --crf C          H.264 quality, 0 (best) to 51 (default 18)\n"
    "  --audio FILE     accepted and unused: the file must exist, but the soundtrack is always the\n"
    "                   project's own mixdown, so the video equals a local export of the project\n"
    "  --save-demo-project FILE\n"
    "                   writes the built-in demo project to FILE (a new or regular file) and exits\n"
    "  --help, -h       prints this text and exits\n"
    "\n"
    "Progress goes to standard output as \"[PROGRESS] N%\" lines, problems as \"[ERROR] ...\" lines.\n"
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

/** Why a project file that did not load was refused. */
juce::String describeUnloadableProject (const juce::File& file, const char* parameterStateTag)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return errno == ENOENT ? "it does not exist" : "it cannot be read: " + juce::String (std::strerror (errno));
    if (S_ISDIR (info.st_mode))
        return "it is a folder";
    if (! S_ISREG (info.st_mode))
        return "it is not a regular file";
    if (! file.hasReadAccess())
        return "it cannot be read (no permission)";
    if (info.st_size == 0)
        return "it is empty";
    const auto xml = gwk::parseXmlFileSafely (file);
    if (xml == nullptr)
        return "it is damaged (not well-formed XML, or too large or deep to read)";
    if (! xml->hasTagName (gwk::GlowdeckProcessor::projectRootTag) && ! xml->hasTagName (parameterStateTag))
        return "it is not an Auralith project (its root element is <" + xml->getTagName() + ">, not <"
               + gwk::GlowdeckProcessor::projectRootTag + ">)";
    return "it could not be read as a project";
}

int saveDemoProject (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
        return fail ("Could not write the demo project to " + file.getFullPathName()
                     + ": it exists and is not a regular file (only a regular file is replaced)");

    // A fresh processor holds the built-in demo project.
    gwk::GlowdeckProcessor processor;
    gwk::switchOverlayOn (processor.parameters); // the demo's lyric lines show
    if (! processor.saveProjectToFile (file, "Auralith Demo", 1920, 1080, 60))
        return fail ("Could not write the demo project to " + file.getFullPathName());
    printLine ("Demo project saved to " + file.getFullPathName());
    return 0;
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
    if (! Session::isFrameSizeSupported (settings.width, settings.height))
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
    const auto folder = output.getParentDirectory();
    if (! folder.createDirectory().wasOk() || ! folder.hasWriteAccess())
        return fail ("Cannot write to the output folder " + folder.getFullPathName());

    if (stopRequested())
        return stopped();
    if (! gwk::VideoExporter::isFFmpegAvailable (gwk::ProcessLauncher::getSystem(), stopRequested))
        return stopRequested() ? stopped() : fail ("ffmpeg was not found on the search path");

    gwk::GlowdeckProcessor processor;
    int width = settings.width, height = settings.height, fps = settings.fps;
    if (stopRequested())
        return stopped();
    if (! processor.loadProjectFromFile (projectFile, nullptr, &width, &height, &fps))
        return fail ("Could not load the project " + projectFile.getFullPathName() + ": "
                     + describeUnloadableProject (projectFile, processor.parameters.state.getType().toString().toRawUTF8()));
    if (stopRequested())
        return stopped();

    gwk::VisualizerCanvas stage (processor);
    stage.stopTimer(); // frames are driven by the export alone

    settings.outputFile = output;
    settings.startSeconds = 0.0;
    settings.endSeconds = processor.timelineModel.getTotalDurationSeconds();
    settings.includeAudio = true;
    settings.encoderPreset = gwk::CpuH264Fast;

    Session session;
    session.shouldStop = stopRequested;
    if (! session.begin (processor, stage, settings))
        return stopRequested() ? stopped() : fail (session.getErrorText());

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

    printLine ("[PROGRESS] 100%");
    printLine ("Saved to " + output.getFullPathName());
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

    const juce::ScopedJuceInitialiser_GUI juce;
    installStopHandlers(); // again: the message manager takes SIGINT for itself

    const int code = run (args);
    juce::DeletedAtShutdown::deleteAll();
    return code;
}
