// SPDX-License-Identifier: GPL-3.0-or-later
// The processor's window is the studio editor. It is made here, beside the editor, so that the
// processor itself (core/ and timeline/) builds and links without any of the studio's windows.
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"

namespace gwk
{
juce::AudioProcessorEditor* GlowdeckProcessor::createEditor() { return new GlowdeckEditor (*this); }
} // namespace gwk
