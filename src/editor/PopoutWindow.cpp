// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/PopoutWindow.h"

namespace gwk
{
PopoutWindow::PopoutWindow (GlowdeckProcessor& processor, VisualizerCanvas& mainStage,
                            std::function<void()> onCloseRequested)
    : juce::DocumentWindow ("Auralith Studio // Live Stage Output (F11 for Fullscreen)", juce::Colours::black,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::maximiseButton
                                | juce::DocumentWindow::closeButton,
                            true),
      onClose (std::move (onCloseRequested))
{
    setUsingNativeTitleBar (true);

    // A secondary stage leaves the analyser to the main stage and draws no HUD; it starts in phase
    // with the main stage and with the same assets and renderer.
    auto stage = std::make_unique<VisualizerCanvas> (processor);
    stage->hudEnabled = false;
    stage->secondaryView = true;
    stage->animationTime = mainStage.animationTime;
    stage->setProjectFrameSize (mainStage.getProjectFrameSize().x, mainStage.getProjectFrameSize().y);
    stage->syncCustomAssetsFromProcessor();
    stage->setOpenGLAccelerationEnabled (mainStage.openGLEnabled.load());

    stageCanvas = stage.get();
    setContentOwned (stage.release(), false);

    setResizable (true, true);
    centreWithSize (defaultWidth, defaultHeight);
    setVisible (true);
}

PopoutWindow::~PopoutWindow()
{
    onClose = nullptr;
    stageCanvas = nullptr;
    clearContentComponent(); // deletes the owned stage, which stops its timer and OpenGL context
}

bool PopoutWindow::keyPressed (const juce::KeyPress& key)
{
    const bool alone = key.getModifiers().withoutMouseButtons() == juce::ModifierKeys();
    if (alone && (key.getKeyCode() == juce::KeyPress::F11Key || key.getKeyCode() == juce::KeyPress::escapeKey))
    {
        setFullScreen (! isFullScreen());
        return true;
    }
    return juce::DocumentWindow::keyPressed (key);
}

void PopoutWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}
} // namespace gwk
