// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "compressor/CompressorEngine.h"

#include <iosfwd>

namespace gwk
{
/** What the program does with its arguments. */
enum class CompressorStartMode
{
    help,        // "-h" or "--help" anywhere
    commandLine, // an input path first, no "--gui"
    window       // everything else
};

/** Chooses the mode from the program's arguments (without the program's own name). */
CompressorStartMode chooseCompressorStartMode (const juce::StringArray& arguments);

/** Writes the usage text. */
void printCompressorHelp (std::ostream& out);

/** The job the command line describes: the input (first argument) and the options
    after it. Relative paths are taken from `workingDirectory`. */
CompressionConfig parseCompressorCommandLine (const juce::StringArray& arguments,
                                              const juce::File& workingDirectory = juce::File::getCurrentWorkingDirectory());

/** Runs one compression on the console and returns the exit code (0 or 1). */
int runCompressorCommandLine (const juce::StringArray& arguments,
                              std::ostream& out,
                              std::ostream& err,
                              ProcessLauncher& launcher = ProcessLauncher::getSystem());
} // namespace gwk
