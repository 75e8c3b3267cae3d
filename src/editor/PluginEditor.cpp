// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/PluginEditor.h"

namespace gwk
{
GlowdeckEditor::GlowdeckEditor (GlowdeckProcessor& p) : juce::AudioProcessorEditor (p), processorRef (p)
{
    const bool standalone = p.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    if (standalone)
        processorRef.ensureStandaloneAudioOutputInitialized();

    setResizable (true, true);
    setResizeLimits (1024, 620, 3840, 2160);
    setSize (1340, standalone ? 840 : 680);
}

GlowdeckEditor::~GlowdeckEditor() = default;

void GlowdeckEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0b0d12));
    g.setColour (juce::Colours::white.withAlpha (0.85f));
    g.setFont (22.0f);
    g.drawText ("Auralith Studio", getLocalBounds().removeFromTop (60), juce::Justification::centred);
}

void GlowdeckEditor::resized() {}
} // namespace gwk
