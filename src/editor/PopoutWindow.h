// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/PluginProcessor.h"
#include "visual/VisualizerCanvas.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace gwk
{
/** The live stage output: a separate desktop window (for a second screen or a projector) showing a
    second stage that draws the same project as the editor's main stage.

    The editor creates, owns and deletes it; the window never deletes itself. Its close button only
    calls onClose. F11 or Escape switch full screen on and off. */
class PopoutWindow : public juce::DocumentWindow
{
public:
    PopoutWindow (GlowdeckProcessor& processor, VisualizerCanvas& mainStage, std::function<void()> onCloseRequested);
    ~PopoutWindow() override;

    bool keyPressed (const juce::KeyPress& key) override;
    void closeButtonPressed() override;

    /** The window's own stage, owned as its content component. */
    VisualizerCanvas* stageCanvas = nullptr;
    /** Called when the user presses the window's close button. */
    std::function<void()> onClose;

    static constexpr int defaultWidth = 1280, defaultHeight = 720;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopoutWindow)
};
} // namespace gwk
