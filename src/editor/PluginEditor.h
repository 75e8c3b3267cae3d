// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/PluginProcessor.h"
#include "visual/VisualizerCanvas.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace gwk
{
/** The studio's editor window. */
class GlowdeckEditor : public juce::AudioProcessorEditor
{
public:
    explicit GlowdeckEditor (GlowdeckProcessor& processor);
    ~GlowdeckEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    GlowdeckProcessor& getProcessor() noexcept { return processorRef; }
    VisualizerCanvas& getMainCanvas() noexcept { return mainCanvas; }

private:
    GlowdeckProcessor& processorRef;
    VisualizerCanvas mainCanvas { processorRef }; // the main stage, filling the window

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlowdeckEditor)
};
} // namespace gwk
