// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "compressor/CompressorEngine.h"

#include <iosfwd>
#include <memory>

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

/** An error text for the first of the raw arguments (without the program's own name) that is
    not UTF-8, showing its other bytes as \xNN; empty when all are UTF-8. The framework reads
    arguments as UTF-8, so such a file name would reach us altered and name another file. */
juce::String describeNonUtf8Argument (int argc, const char* const* argv);

/** Writes the usage text. */
void printCompressorHelp (std::ostream& out);

/** The job the command line describes: the input (first argument) and the options
    after it. Relative paths are taken from `workingDirectory`. An unknown option, an
    option without its value or a value that is not accepted puts a one-line
    explanation (listing what is accepted) into `error` when it is given. */
CompressionConfig parseCompressorCommandLine (const juce::StringArray& arguments,
                                              const juce::File& workingDirectory = juce::File::getCurrentWorkingDirectory(),
                                              juce::String* error = nullptr);

/** While one of these exists, SIGTERM, SIGINT, SIGHUP and SIGQUIT no longer end the
    program at once: the signal is remembered (see caught()) so that a running job can
    stop its encoder and remove what it wrote. The earlier handling returns when it
    goes. A SIGHUP that was already ignored (as under nohup) stays ignored. */
class CompressorInterruptSignals
{
public:
    CompressorInterruptSignals();
    ~CompressorInterruptSignals();

    /** The first of the signals that arrived, or 0. */
    static int caught() noexcept;

    /** "SIGTERM", "SIGINT" ... */
    static juce::String nameOf (int signalNumber);

private:
    struct Saved;
    std::unique_ptr<Saved> saved;

    JUCE_DECLARE_NON_COPYABLE (CompressorInterruptSignals)
};

/** Runs one compression on the console and returns the exit code: 0 on success, 1 when
    the compression failed, 2 for arguments that are not understood, 128 + the signal
    number when a signal stopped it. */
int runCompressorCommandLine (const juce::StringArray& arguments,
                              std::ostream& out,
                              std::ostream& err,
                              ProcessLauncher& launcher = ProcessLauncher::getSystem());
} // namespace gwk
