// SPDX-License-Identifier: GPL-3.0-or-later
#include "compressor/CompressorCommandLine.h"

#include <cstdio>
#include <ostream>

namespace gwk
{
namespace
{
juce::File resolvePath (const juce::String& path, const juce::File& workingDirectory)
{
    // getChildFile keeps absolute paths and expands a leading "~".
    return workingDirectory.getChildFile (path);
}

juce::String format1 (const char* pattern, double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), pattern, value);
    return text;
}
} // namespace

CompressorStartMode chooseCompressorStartMode (const juce::StringArray& arguments)
{
    if (arguments.contains ("--help") || arguments.contains ("-h"))
        return CompressorStartMode::help;
    if (! arguments.isEmpty() && ! arguments.contains ("--gui") && ! arguments[0].startsWith ("-"))
        return CompressorStartMode::commandLine;
    return CompressorStartMode::window;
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
           "  --crf <val>        Constant Rate Factor (default: 24 for H.265)\n"
           "  --preset <preset>  Encoding speed: fast, medium (default), slow\n"
           "  --replace          Replace original file if compressed version is smaller\n"
           "  --gui              Open in GUI window with the specified file loaded\n"
           "  -h, --help         Show this help information\n";
    out.flush();
}

CompressionConfig parseCompressorCommandLine (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    CompressionConfig config;
    config.inputFile = resolvePath (arguments[0], workingDirectory);
    config.codec = "h265";
    config.crf = 24;
    config.preset = "medium";
    config.copyAudio = true;
    config.replaceIfSmaller = false;
    config.outputFile = config.inputFile.getSiblingFile (config.inputFile.getFileNameWithoutExtension() + "_compressed"
                                                         + config.inputFile.getFileExtension());

    for (int i = 1; i < arguments.size(); ++i)
    {
        const auto& arg = arguments[i];
        const bool hasValue = i + 1 < arguments.size();

        if (arg == "-o" && hasValue)
            config.outputFile = resolvePath (arguments[++i], workingDirectory);
        else if (arg == "-c" && hasValue)
            config.codec = arguments[++i];
        else if (arg == "--crf" && hasValue)
            config.crf = arguments[++i].getIntValue();
        else if (arg == "--preset" && hasValue)
            config.preset = arguments[++i];
        else if (arg == "--replace")
            config.replaceIfSmaller = true;
    }
    return config;
}

int runCompressorCommandLine (const juce::StringArray& arguments, std::ostream& out, std::ostream& err,
                              ProcessLauncher& launcher)
{
    const auto config = parseCompressorCommandLine (arguments);

    if (! config.inputFile.existsAsFile())
    {
        err << "Error: File not found: " << config.inputFile.getFullPathName() << std::endl;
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
        [] { return false; },
        result);
    out << std::endl;

    if (ok && result.success)
    {
        const auto saved = result.compressedSize < result.originalSize ? result.originalSize - result.compressedSize
                                                                       : (juce::int64) 0;
        const double percent = result.originalSize > 0
                                   ? (double) (result.originalSize - result.compressedSize) / (double) result.originalSize * 100.0
                                   : 0.0;
        out << "Finished in " << format1 ("%.1fs", result.elapsedSeconds) << "\n"
            << "Original size:   " << CompressorEngine::formatBytes (result.originalSize) << "\n"
            << "Compressed size: " << CompressorEngine::formatBytes (result.compressedSize) << "\n"
            << "Reduction:       " << CompressorEngine::formatBytes (saved) << " ("
            << format1 ("%.1f%%", percent) << " saved)\n";
        out.flush();
        return 0;
    }

    err << "Failed: " << result.errorMessage << std::endl;
    return 1;
}
} // namespace gwk
