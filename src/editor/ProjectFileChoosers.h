// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "timeline/TimelineModel.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <vector>

namespace gwk
{
/** What the project choosers list: project files, and XML files that may be older projects. */
inline constexpr const char* kProjectFilePatterns = "*.alproj;*.xml";

/** Why a project file could not be written, as far as the file system tells. */
juce::String describeProjectSaveFailure (const juce::File& target);

/** Why a project file could not be opened, as far as can be told from outside the loader. */
juce::String describeProjectOpenFailure (const juce::File& file);

/** The alert shown wherever a project fails to open: its title, and a text naming the file and
    the reason. */
inline constexpr const char* kProjectOpenFailureTitle = "Could not open the project";
juce::String describeProjectOpenFailureForUser (const juce::File& file);

/** The one alert shown when an opened project names files that could not be read: its title,
    and a text naming each file and why. */
inline constexpr const char* kUnreadProjectFilesTitle = "Some files of the project could not be read";
juce::String describeUnreadProjectInputsForUser (const std::vector<UnreadInput>& unread);

/** Launches a save chooser for a project file in the given slot (replacing what it held). The
    chooser warns about the file it shows; the result (an empty file when cancelled) goes to
    onChosen, which must check that its owner still exists. */
void launchProjectSaveChooser (std::unique_ptr<juce::FileChooser>& slot, const juce::String& title,
                               const juce::File& proposed, std::function<void (const juce::File&)> onChosen);

/** Where a chosen save name is written: always with ".alproj". askFirst is set when that extension
    turns the name into another file that already exists, which the chooser did not ask about. */
struct ProjectSaveTarget
{
    juce::File file;
    bool askFirst = false;
};
ProjectSaveTarget resolveProjectSaveTarget (const juce::File& chosen);
} // namespace gwk
