// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace gwk
{
/* Pop-up menus and alert boxes open in windows of their own, outside the component that opens them, so
   they do not inherit its look: left alone they take the process-wide default. The studio never changes
   that default (a host may run several editors in one process, each with its own look), so every pop-up
   it opens is given the look of the component that opens it. Combo box menus do this by themselves. */

/** The menu, set to show in the look of the component that opens it (its sub-menus follow). */
juce::PopupMenu inLookOf (const juce::Component& opener, juce::PopupMenu menu);

/** As juce::AlertWindow::showAsync (same buttons, same results), with the box in the opener's look. The
    box is tied to the opener only if the options name an associated component: otherwise it may outlive
    the opener, and then draws in the default look. */
void showAlertInLookOf (const juce::Component& opener, const juce::MessageBoxOptions& options,
                        std::function<void (int)> onResult);
} // namespace gwk
