// SPDX-License-Identifier: GPL-3.0-or-later
// auralith-hostcheck <bundle.vst3>: loads a VST3 plug-in the way a DAW does and prints what it sees.
#include "hostcheck/PluginHost.h"
#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "Usage: auralith-hostcheck <plugin.vst3>\n";
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    auto plugin = gwk::host::loadVst3 (bundle);
    std::cout << gwk::host::describe (plugin) << std::flush;
    const bool ok = plugin.instance != nullptr;
    plugin.instance.reset();
    return ok ? 0 : 1;
}
