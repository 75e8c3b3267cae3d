// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/ProjectFileChoosers.h"

namespace gwk
{
// Turns failed saves and opens into reasons a user can read, and settles where a project is
// written. The describing functions examine the file system afresh after the failure and return at
// the first test that fits, so the order of the tests decides which reason is shown, with a
// general sentence as the last resort. The save chooser passes its result on unfiltered; the
// resolver then fixes the extension and tells whether a further question is needed.
juce::String describeProjectSaveFailure (const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        return "The folder does not exist: " + folder.getFullPathName();
    if (target.isDirectory())
        return "A folder of that name is in the way.";
    // Only an existing file can be write-protected; a new name goes on to the folder test below.
    if (target.existsAsFile() && ! target.hasWriteAccess())
        return "The file is write-protected.";
    if (! folder.hasWriteAccess())
        return "The folder is not writable.";
    return "The file could not be written completely (the disk may be full).";
}

juce::String describeProjectOpenFailure (const juce::File& file)
{
    if (! file.existsAsFile())
        return "The file does not exist.";
    if (file.getSize() <= 0)
        return "The file is empty.";
    // Opening it for reading tells a file that cannot be accessed from one whose content the
    // loader refused. The stream closes itself on return.
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return "The file cannot be read.";
    return "The file is not an Auralith project (damaged, unreadable or of another kind).";
}

juce::String describeProjectOpenFailureForUser (const juce::File& file)
{
    return file.getFullPathName() + "\n\n" + describeProjectOpenFailure (file)
           + "\n\nThe current project and its settings are unchanged.";
}

juce::String describeUnreadProjectInputsForUser (const std::vector<UnreadInput>& unread)
{
    juce::String text ("The project is open, but it names files that could not be read. It keeps its "
                       "references to them; audio clips play a stand-in loop until their files can be read.\n");
    for (const auto& input : unread)
        text << "\n" << input.describe();
    return text;
}

void launchProjectSaveChooser (std::unique_ptr<juce::FileChooser>& slot, const juce::String& title,
                               const juce::File& proposed, std::function<void (const juce::File&)> onChosen)
{
    slot.reset();
    slot = std::make_unique<juce::FileChooser> (title, proposed, kProjectFilePatterns);
    slot->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                           | juce::FileBrowserComponent::warnAboutOverwriting,
                       [onChosen = std::move (onChosen)] (const juce::FileChooser& chooser) {
                           onChosen (chooser.getResult());
                       });
}

ProjectSaveTarget resolveProjectSaveTarget (const juce::File& chosen)
{
    // The chooser asked about the file it showed; a name that only becomes an existing file once it
    // gets its ".alproj" is asked about by the caller.
    const auto target = chosen.withFileExtension (".alproj");
    // With "song.alproj" on disk, choosing "song" or "song.xml" gives that file and askFirst true;
    // choosing "song.alproj" itself gives false, because the chooser has already warned about it.
    return { target, target != chosen && target.exists() };
}
} // namespace gwk
