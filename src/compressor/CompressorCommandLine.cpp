// SPDX-License-Identifier: GPL-3.0-or-later
#include "compressor/CompressorCommandLine.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <limits>
#include <ostream>

namespace gwk
{
namespace
{
juce::File resolvePath (const juce::String& path, const juce::File& workingDirectory)
{
    return CompressorEngine::resolvePath (path, workingDirectory);
}

juce::String format1 (const char* pattern, double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), pattern, value);
    return text;
}

const juce::StringArray& codecNames()
{
    static const juce::StringArray names { "h265", "hevc", "x265", "av1", "svtav1", "h264" };
    return names;
}

bool isAv1 (const juce::String& codec)
{
    return codec.equalsIgnoreCase ("av1") || codec.equalsIgnoreCase ("svtav1");
}

const juce::StringArray& presetNames()
{
    static const juce::StringArray names { "ultrafast", "superfast", "veryfast", "faster", "fast",
                                           "medium",    "slow",      "slower",   "veryslow", "placebo" };
    return names;
}

/** `text` as a whole number from 0 to `max`; -1 when it is not one. */
int parseWholeNumber (const juce::String& text, int max)
{
    if (text.isEmpty() || text.length() > 3 || ! text.containsOnly ("0123456789"))
        return -1;
    const int value = text.getIntValue();
    return value <= max ? value : -1;
}

/** Why the parsed values cannot be used; empty when they can. */
juce::String checkValues (const CompressionConfig& config, const juce::String& crfText)
{
    const bool av1 = isAv1 (config.codec);
    const int maxCrf = av1 ? 63 : 51;
    if (parseWholeNumber (crfText, maxCrf) < 0)
        return "Error: --crf takes a whole number from 0 to 51 (0 to 63 for av1), not '" + crfText + "'";

    // The AV1 encoder has speeds 0 to 13; the H.264/H.265 names stand for the speeds that
    // come closest, so the presets the help lists work with every codec.
    if (av1 && ! presetNames().contains (config.preset) && parseWholeNumber (config.preset, 13) < 0)
        return "Error: unknown preset '" + config.preset + "' for --preset with -c " + config.codec
               + "; accepted values: 0 (slowest) to 13 (fastest), or " + presetNames().joinIntoString (", ");
    if (! av1 && ! presetNames().contains (config.preset))
        return "Error: unknown preset '" + config.preset + "' for --preset; accepted values: "
               + presetNames().joinIntoString (", ") + ", or 0 to 13 for av1";
    return {};
}

/** The handlers' record of a signal; written by the handler (and reset before it is
    installed), read by the thread that runs a job and by the window's timer. */
std::atomic<int> caughtSignal { 0 };
static_assert (std::atomic<int>::is_always_lock_free, "written from a signal handler");

extern "C" void rememberSignal (int signalNumber)
{
    int none = 0;
    caughtSignal.compare_exchange_strong (none, signalNumber);
}

const juce::StringArray& optionsWithValues()
{
    static const juce::StringArray names { "-o", "-c", "--crf", "--preset" };
    return names;
}

/** Where the input file stands among the arguments: the one argument that is neither an option
    nor an option's value, wherever it stands ("-c h264 in.mp4" as well as "in.mp4 -c h264");
    after "--", whatever follows. An argument that begins with "-" but is no option of ours and
    names a file ("-clip.mp4") is the input too. -1 when there is none. */
int findInput (const juce::StringArray& arguments)
{
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& arg = arguments[i];
        if (arg == "--")
            return i + 1 < arguments.size() ? i + 1 : -1;
        if (optionsWithValues().contains (arg))
        {
            ++i;
            continue;
        }
        if (arg == "--replace" || arg == "--gui")
            continue;
        if (! arg.startsWith ("-") || juce::File::getCurrentWorkingDirectory().getChildFile ("./" + arg).exists())
            return i;
    }
    return -1;
}

// SIGPIPE: the reader of our output went away (as "| head" does); like a SIGTERM, it stops
// the job and removes what it wrote, instead of ending the program on the spot.
constexpr int interruptSignals[] = { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE };
} // namespace

//==============================================================================
struct CompressorInterruptSignals::Saved
{
    struct sigaction previous[std::size (interruptSignals)] {};
    bool installed[std::size (interruptSignals)] {};
};

CompressorInterruptSignals::CompressorInterruptSignals()
    : saved (std::make_unique<Saved>())
{
    caughtSignal.store (0);
    for (size_t i = 0; i < std::size (interruptSignals); ++i)
    {
        const int sig = interruptSignals[i];
        if (::sigaction (sig, nullptr, &saved->previous[i]) != 0)
            continue;
        // Started under nohup: hanging up is meant not to stop the program. An ignored
        // SIGPIPE likewise stays ignored (writes then just fail).
        if ((sig == SIGHUP || sig == SIGPIPE) && saved->previous[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = rememberSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        saved->installed[i] = ::sigaction (sig, &action, nullptr) == 0;
    }
}

CompressorInterruptSignals::~CompressorInterruptSignals()
{
    for (size_t i = 0; i < std::size (interruptSignals); ++i)
        if (saved->installed[i])
            ::sigaction (interruptSignals[i], &saved->previous[i], nullptr);
}

int CompressorInterruptSignals::caught() noexcept
{
    return caughtSignal.load();
}

juce::String CompressorInterruptSignals::nameOf (int signalNumber)
{
    switch (signalNumber)
    {
        case SIGTERM: return "SIGTERM";
        case SIGINT:  return "SIGINT";
        case SIGHUP:  return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        case SIGPIPE: return "SIGPIPE";
        default:      return "signal " + juce::String (signalNumber);
    }
}

CompressorStartMode chooseCompressorStartMode (const juce::StringArray& arguments)
{
    if (arguments.contains ("--help") || arguments.contains ("-h"))
        return CompressorStartMode::help;
    if (arguments.isEmpty() || arguments.contains ("--gui"))
        return CompressorStartMode::window;
    // Options are read wherever they stand: with an input among the arguments this is a job.
    return findInput (arguments) >= 0 ? CompressorStartMode::commandLine : CompressorStartMode::window;
}

juce::String describeNonUtf8Argument (int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        if (arg == nullptr || juce::CharPointer_UTF8::isValidString (arg, std::numeric_limits<int>::max()))
            continue;
        juce::String shown;
        for (const auto* p = reinterpret_cast<const unsigned char*> (arg); *p != 0; ++p)
        {
            if (*p >= 0x20 && *p < 0x7f)
                shown << (char) *p;
            else
                shown << "\\x" << juce::String::toHexString ((int) *p).paddedLeft ('0', 2);
        }
        return "Error: the argument " + shown + " is not UTF-8 text, so the file it names cannot be opened here; "
               "rename the file, or reach it through a link whose name is UTF-8";
    }
    return {};
}

void printCompressorHelp (std::ostream& out)
{
    out << "Auralith Compressor (v00.00.01)\n"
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
    out.flush();
}

CompressionConfig parseCompressorCommandLine (const juce::StringArray& arguments, const juce::File& workingDirectory,
                                              juce::String* error)
{
    CompressionConfig config;
    const int inputAt = std::max (0, findInput (arguments));
    config.inputFile = resolvePath (arguments[inputAt], workingDirectory);
    config.codec = "h265";
    config.crf = 24;
    config.preset = "medium";
    config.copyAudio = true;
    config.replaceIfSmaller = false;
    config.outputFile = CompressorEngine::defaultOutputFor (config.inputFile);

    juce::String problem, crfText;
    bool crfGiven = false;
    for (int i = 0; i < arguments.size() && problem.isEmpty(); ++i)
    {
        const auto& arg = arguments[i];
        // The input itself, and the "--" that stands right before it.
        if (i == inputAt || (arg == "--" && i + 1 == inputAt))
            continue;
        const bool takesValue = arg == "-o" || arg == "-c" || arg == "--crf" || arg == "--preset";
        if (takesValue && i + 1 >= arguments.size())
        {
            problem = "Error: " + arg + " needs a value after it";
            break;
        }

        if (arg == "-o")
        {
            const auto& path = arguments[++i];
            if (path.isEmpty())
                problem = "Error: -o needs an output file path, not an empty text";
            else
                config.outputFile = resolvePath (path, workingDirectory);
        }
        else if (arg == "-c")
        {
            config.codec = arguments[++i];
            if (! codecNames().contains (config.codec, true))
                problem = "Error: unknown codec '" + config.codec + "' for -c; accepted values: "
                          + codecNames().joinIntoString (", ");
        }
        else if (arg == "--crf")
        {
            crfText = arguments[++i];
            crfGiven = true;
            config.crf = crfText.getIntValue();
        }
        else if (arg == "--preset")
        {
            config.preset = arguments[++i];
        }
        else if (arg == "--replace")
        {
            config.replaceIfSmaller = true;
        }
        else
        {
            problem = "Error: unknown argument '" + arg
                      + "'; accepted options: -o <path>, -c <codec>, --crf <value>, --preset <preset>, --replace";
        }
    }

    // Unless chosen, each codec's own default quality (the window's too).
    if (! crfGiven)
    {
        config.crf = CompressorEngine::defaultCrfFor (config.codec);
        crfText = juce::String (config.crf);
    }
    if (problem.isEmpty())
        problem = checkValues (config, crfText);
    if (error != nullptr)
        *error = problem;
    return config;
}

int runCompressorCommandLine (const juce::StringArray& arguments, std::ostream& out, std::ostream& err,
                              ProcessLauncher& launcher)
{
    // From here on a signal stops the encoder and removes its file instead of
    // leaving the encoder running without us.
    const CompressorInterruptSignals signals;

    juce::String problem;
    const auto config = parseCompressorCommandLine (arguments, juce::File::getCurrentWorkingDirectory(), &problem);
    if (problem.isNotEmpty())
    {
        err << problem << std::endl;
        return 2;
    }

    if (config.inputFile.isDirectory())
    {
        err << "Error: The input is a folder, not a video file: " << config.inputFile.getFullPathName() << std::endl;
        return 1;
    }
    if (! config.inputFile.existsAsFile())
    {
        err << "Error: File not found: " << config.inputFile.getFullPathName() << std::endl;
        return 1;
    }

    // --replace touches no file but the original: a file that happens to be at the
    // default output name is not the user's choice of output, so it is kept.
    if (config.replaceIfSmaller && ! arguments.contains ("-o") && config.outputFile.exists())
    {
        err << "Failed: A file is already at the default output name " << config.outputFile.getFullPathName()
            << "; it is kept. Name another output with -o <path>." << std::endl;
        return 1;
    }

    // Files that cannot be used are refused before anything runs.
    if (const auto fileProblem = CompressorEngine::checkFiles (config); fileProblem.isNotEmpty())
    {
        err << "Failed: " << fileProblem << std::endl;
        return 1;
    }

    out << "Auralith Compressor CLI\n"
        << "Input:  " << config.inputFile.getFullPathName() << " ("
        << CompressorEngine::formatBytes (config.inputFile.getSize()) << ")\n"
        << "Output: " << config.outputFile.getFullPathName() << "\n"
        << "Codec:  " << config.codec << " | CRF: " << config.crf << "\n"
        << "Compressing..." << std::endl;

    CompressorEngine engine (launcher);
    CompressionResult result;
    const bool ok = engine.compress (
        config,
        [&out] (float, const juce::String& status)
        {
            out << "\r" << status;
            out.flush();
        },
        [] { return CompressorInterruptSignals::caught() != 0; },
        result);
    out << std::endl;

    if (ok && result.success)
    {
        out << "Finished in " << format1 ("%.1fs", result.elapsedSeconds) << "\n"
            << "Original size:   " << CompressorEngine::formatBytes (result.originalSize) << "\n"
            << "Compressed size: " << CompressorEngine::formatBytes (result.compressedSize) << "\n"
            << "Reduction:       " << CompressorEngine::describeSaving (result.originalSize, result.compressedSize) << "\n";
        if (result.replacedOriginal)
            out << "Replaced the original with the compressed video: " << config.inputFile.getFullPathName() << "\n";
        else if (config.replaceIfSmaller && result.compressedSize >= result.originalSize)
            out << "Original kept: the compressed file is not smaller, so it did not replace the original; nothing was written\n";
        out.flush();
        return 0;
    }

    if (const int signalNumber = CompressorInterruptSignals::caught(); signalNumber != 0)
    {
        err << "Interrupted by " << CompressorInterruptSignals::nameOf (signalNumber)
            << ": compression stopped, no file was changed" << std::endl;
        return 128 + signalNumber;
    }

    err << "Failed: " << result.errorMessage << std::endl;
    return 1;
}
} // namespace gwk
