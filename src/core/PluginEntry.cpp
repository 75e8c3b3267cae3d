// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/PluginProcessor.h"

// The only place where the framework's plug-in wrappers bind to our code.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new gwk::GlowdeckProcessor();
}
