// SPDX-License-Identifier: GPL-3.0-or-later
// For programs that build the processor alone (core/ and timeline/), without the studio's windows:
// the sanitizer stress test and the project file fuzz target. They never open the editor.
#include "core/PluginProcessor.h"

namespace gwk
{
juce::AudioProcessorEditor* GlowdeckProcessor::createEditor() { return nullptr; }
} // namespace gwk
