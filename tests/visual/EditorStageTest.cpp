// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include <gtest/gtest.h>

using namespace gwk;

// Until the studio layout arrives, the editor's window is the main stage, filling it at every size.
TEST (EditorStage, MainStageFillsTheWindow)
{
    GlowdeckProcessor processor;
    GlowdeckEditor editor (processor);
    auto& stage = editor.getMainCanvas();
    EXPECT_EQ (stage.getParentComponent(), &editor);
    EXPECT_TRUE (stage.isVisible());
    EXPECT_EQ (stage.getBounds(), editor.getLocalBounds());
    EXPECT_EQ (editor.getWidth(), 1340);

    editor.setSize (1920, 1080);
    EXPECT_EQ (stage.getBounds(), juce::Rectangle<int> (0, 0, 1920, 1080));
    EXPECT_FALSE (stage.secondaryView);
}
