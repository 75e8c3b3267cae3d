// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/PluginEditor.h"

namespace gwk
{
GlowdeckEditor::GlowdeckEditor (GlowdeckProcessor& p) : juce::AudioProcessorEditor (p), processorRef (p)
{
    const bool standalone = p.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    if (standalone)
        processorRef.ensureStandaloneAudioOutputInitialized();

    addAndMakeVisible (mainCanvas);

    setResizable (true, true);
    setResizeLimits (1024, 620, 3840, 2160);
    setSize (1340, standalone ? 840 : 680);
}

GlowdeckEditor::~GlowdeckEditor() = default;

void GlowdeckEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xff0b0d12)); }

void GlowdeckEditor::resized() { mainCanvas.setBounds (getLocalBounds()); }
} // namespace gwk
