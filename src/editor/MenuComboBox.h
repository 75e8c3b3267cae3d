// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gwk
{
/** A combo box that works as a menu: every choice runs an action, after which the box shows its
    placeholder again. It never takes the keyboard focus and leaves every key to its parents, so an
    arrow key can never pick (and run) an item the user did not choose; the keys go on to the
    studio as when nothing is focused. */
class MenuComboBox : public juce::ComboBox
{
public:
    MenuComboBox() { refuseKeyboardFocus(); }

    bool keyPressed (const juce::KeyPress&) override { return false; }

    void lookAndFeelChanged() override
    {
        juce::ComboBox::lookAndFeelChanged();
        refuseKeyboardFocus();
    }

private:
    void refuseKeyboardFocus()
    {
        setWantsKeyboardFocus (false);
        setMouseClickGrabsKeyboardFocus (false);
    }
};
} // namespace gwk
