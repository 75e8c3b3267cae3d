// SPDX-License-Identifier: GPL-3.0-or-later
#include "look/PopUpLook.h"

namespace gwk
{
juce::PopupMenu inLookOf (const juce::Component& opener, juce::PopupMenu menu)
{
    menu.setLookAndFeel (&opener.getLookAndFeel());
    return menu;
}

void showAlertInLookOf (const juce::Component& opener, const juce::MessageBoxOptions& options,
                        std::function<void (int)> onResult)
{
    // What juce::AlertWindow::showAsync does with the opener's look where it would take the default's; a
    // look's own alert window does not take that look itself, so it is set on the box here.
    auto& look = opener.getLookAndFeel();
    std::unique_ptr<juce::AlertWindow> box (look.createAlertWindow (
        options.getTitle(), options.getMessage(), options.getButtonText (0), options.getButtonText (1),
        options.getButtonText (2), options.getIconType(), options.getNumButtons(), options.getAssociatedComponent()));
    box->setLookAndFeel (&look);
    box->enterModalState (true, juce::ModalCallbackFunction::create (std::move (onResult)), true);
    box.release(); // deleted when dismissed
}
} // namespace gwk
