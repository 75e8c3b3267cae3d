// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/PluginProcessor.h"
#include "editor/ProjectLauncher.h"
#include "support/TestSupport.h"
#include "visual/VisualizerCanvas.h"
#include <gtest/gtest.h>
#include <vector>

namespace gwk::test::hub
{
/** A hub that keeps its alerts and overwrite questions instead of showing them. */
struct RecordingHub : ProjectLauncher
{
    using ProjectLauncher::ProjectLauncher;

    struct Failure
    {
        juce::String title, message;
    };
    std::vector<Failure> failures;
    std::vector<juce::File> overwriteQuestions;

    void showFailure (const juce::String& title, const juce::String& message) override
    {
        failures.push_back ({ title, message });
    }
    void askToOverwrite (const juce::File& target) override { overwriteQuestions.push_back (target); }
};

/** A processor, its main stage (timer stopped) and a hub whose callbacks are recorded. */
struct HubFixture : ::testing::Test
{
    GlowdeckProcessor processor;
    VisualizerCanvas stage { processor };
    RecordingHub hub { processor, stage };
    std::vector<ProjectSettings> applied;
    int closes = 0, maximizes = 0;

    HubFixture()
    {
        stage.stopTimer();
        hub.onApplySettings = [this] (const ProjectSettings& s) { applied.push_back (s); };
        hub.onClose = [this] { ++closes; };
        hub.onToggleMaximize = [this] { ++maximizes; };
        hub.setSize (1340, 840);
    }
};

/** Does what a user's click does: a toggle flips and then reports; a button just reports. */
inline void click (juce::Button& b)
{
    if (b.getClickingTogglesState())
        b.setToggleState (! b.getToggleState(), juce::sendNotificationSync);
    else if (b.onClick)
        b.onClick();
}

/** Picks a combo item as a user would (with change notification). */
inline void pick (juce::ComboBox& combo, int itemId) { combo.setSelectedId (itemId, juce::sendNotificationSync); }
} // namespace gwk::test::hub
