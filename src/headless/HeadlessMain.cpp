// SPDX-License-Identifier: GPL-3.0-or-later
// auralith-headless: renders a saved project's whole timeline to an MP4 file without a window
// or a display.
//
//   auralith-headless --project P --output O --width W --height H --fps F --codec libx264 --crf C [--audio A]
//   auralith-headless --save-demo-project P
//
// Progress goes to standard output as "[PROGRESS] N%" lines, problems as "[ERROR] ..." lines;
// the exit code is 0 only when the output file is complete.
#include "core/PluginProcessor.h"
#include "delivery/VideoExporter.h"
#include "visual/VisualizerCanvas.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>

namespace
{
std::atomic<bool> stopRequested { false };

void requestStop (int) { stopRequested = true; }

void printLine (const juce::String& line)
{
    std::fputs ((line + "\n").toRawUTF8(), stdout);
    std::fflush (stdout);
}

int fail (const juce::String& message, int exitCode = 1)
{
    printLine ("[ERROR] " + message);
    return exitCode;
}

constexpr const char* usage =
    "usage: auralith-headless --project FILE --output FILE [--width W] [--height H] [--fps F]"
    " [--codec libx264] [--crf C] [--audio FILE] | --save-demo-project FILE";

bool parseInt (const juce::String& text, int low, int high, int& out)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789"))
        return false;
    const auto value = t.getLargeIntValue();
    if (value < low || value > high)
        return false;
    out = (int) value;
    return true;
}

int run (const juce::StringArray& args)
{
    static const juce::StringArray known { "--project", "--output", "--width", "--height", "--fps",
                                           "--codec", "--crf", "--audio", "--save-demo-project" };
    std::map<juce::String, juce::String> options;
    for (int i = 1; i < args.size(); i += 2)
    {
        if (! known.contains (args[i]))
            return fail ("Unknown argument \"" + args[i] + "\"; " + usage, 2);
        if (i + 1 >= args.size())
            return fail ("Missing value after " + args[i] + "; " + usage, 2);
        options[args[i]] = args[i + 1];
    }

    const auto option = [&options] (const char* name) -> juce::String
    { const auto it = options.find (name); return it != options.end() ? it->second : juce::String(); };
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    // A fresh processor holds the built-in demo project.
    if (options.count ("--save-demo-project") != 0)
    {
        gwk::GlowdeckProcessor processor;
        gwk::switchOverlayOn (processor.parameters); // the demo's lyric lines show
        const auto file = cwd.getChildFile (option ("--save-demo-project"));
        if (! processor.saveProjectToFile (file, "Auralith Demo", 1920, 1080, 60))
            return fail ("Could not write the demo project to " + file.getFullPathName());
        printLine ("Demo project saved to " + file.getFullPathName());
        return 0;
    }

    if (option ("--project").isEmpty() || option ("--output").isEmpty())
        return fail (juce::String ("--project and --output are required; ") + usage, 2);

    gwk::VideoExportSettings settings;
    settings.width = 1280;
    settings.height = 720;
    settings.fps = 30;
    settings.cpuH264Crf = 18;
    if (options.count ("--width") != 0 && ! parseInt (option ("--width"), 2, 16384, settings.width))
        return fail ("Invalid --width \"" + option ("--width") + "\"", 2);
    if (options.count ("--height") != 0 && ! parseInt (option ("--height"), 2, 16384, settings.height))
        return fail ("Invalid --height \"" + option ("--height") + "\"", 2);
    if (options.count ("--fps") != 0 && ! parseInt (option ("--fps"), 1, 240, settings.fps))
        return fail ("Invalid --fps \"" + option ("--fps") + "\"", 2);
    if (options.count ("--crf") != 0 && ! parseInt (option ("--crf"), 0, 51, settings.cpuH264Crf))
        return fail ("Invalid --crf \"" + option ("--crf") + "\"", 2);
    if (options.count ("--codec") != 0 && option ("--codec") != "libx264")
        return fail ("Unsupported codec \"" + option ("--codec") + "\" (only libx264 is supported)", 2);

    const auto projectFile = cwd.getChildFile (option ("--project"));
    if (options.count ("--audio") != 0 && ! cwd.getChildFile (option ("--audio")).existsAsFile())
        return fail ("Audio file not found: " + cwd.getChildFile (option ("--audio")).getFullPathName());

    const auto output = cwd.getChildFile (option ("--output"));
    if (output.isDirectory())
        return fail ("Output is a folder: " + output.getFullPathName());
    const auto folder = output.getParentDirectory();
    if (! folder.createDirectory().wasOk() || ! folder.hasWriteAccess())
        return fail ("Cannot write to the output folder " + folder.getFullPathName());

    if (! gwk::VideoExporter::isFFmpegAvailable())
        return fail ("ffmpeg was not found on the search path");

    gwk::GlowdeckProcessor processor;
    int width = settings.width, height = settings.height, fps = settings.fps;
    if (! projectFile.existsAsFile()
        || ! processor.loadProjectFromFile (projectFile, nullptr, &width, &height, &fps))
        return fail ("Could not load the project " + projectFile.getFullPathName());

    gwk::VisualizerCanvas stage (processor);
    stage.stopTimer(); // frames are driven by the export alone

    settings.outputFile = output;
    settings.startSeconds = 0.0;
    settings.endSeconds = processor.timelineModel.getTotalDurationSeconds();
    settings.includeAudio = true;
    settings.encoderPreset = gwk::CpuH264Fast;

    gwk::VideoExportSession session;
    if (! session.begin (processor, stage, settings))
        return fail ("Could not start the encoder for " + output.getFullPathName());

    printLine ("[PROGRESS] 0%");
    int lastPercent = 0;
    bool more = true;
    while (more && ! stopRequested)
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

    if (stopRequested)
    {
        session.finish (true);
        return fail ("Rendering stopped");
    }
    if (session.hasFailed())
    {
        session.finish (true);
        return fail ("The encoder stopped before every frame was written");
    }
    if (! session.finish (false))
        return fail ("Encoding failed; no file was written to " + output.getFullPathName());

    printLine ("[PROGRESS] 100%");
    printLine ("Saved to " + output.getFullPathName());
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    std::signal (SIGTERM, requestStop);
    std::signal (SIGINT, requestStop);

    juce::StringArray args;
    for (int i = 0; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const juce::ScopedJuceInitialiser_GUI juce;
    const int code = run (args);
    juce::DeletedAtShutdown::deleteAll();
    return code;
}
