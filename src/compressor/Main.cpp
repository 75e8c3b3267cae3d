// SPDX-License-Identifier: GPL-3.0-or-later
// auralith-compressor: re-encodes one video with ffmpeg from the command line.
#include "compressor/CompressorCommandLine.h"

#include <iostream>

namespace
{
/** The window mode's entry point. The window is not part of this program yet, so
    it explains the command line instead and reports that nothing was done. */
int runCompressorWindow (const juce::StringArray&)
{
    std::cerr << "auralith-compressor: the window is not available in this build; use the command line.\n\n";
    gwk::printCompressorHelp (std::cerr);
    return 1;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String (juce::CharPointer_UTF8 (argv[i])));

    switch (gwk::chooseCompressorStartMode (arguments))
    {
        case gwk::CompressorStartMode::help:
            gwk::printCompressorHelp (std::cout);
            return 0;
        case gwk::CompressorStartMode::commandLine:
            return gwk::runCompressorCommandLine (arguments, std::cout, std::cerr);
        case gwk::CompressorStartMode::window:
            return runCompressorWindow (arguments);
    }
    return 1;
}
