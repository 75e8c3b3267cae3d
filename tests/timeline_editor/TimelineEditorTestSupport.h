// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/PluginProcessor.h"
#include "timeline/TimelineTestHelpers.h"
#include "timeline_editor/TimelineEditorUI.h"
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace gwk::test
{
/** A processor holding the demo project and a panel on it, sized like the editor's timeline. */
struct PanelFixture : public ::testing::Test
{
    // The callback captures this and files each notice as "title: message", so a test can match
    // both parts with one startsWith, as in "Cannot Play: ...". Setting it here keeps notices in
    // the list from the first test step on.
    PanelFixture()
    {
        panel = std::make_unique<TimelineEditorUI> (processor);
        panel->setSize (1332, 274);
        panel->showNotice = [this] (const juce::String& title, const juce::String& message) {
            notices.add (title + ": " + message);
        };
    }

    TimelineModel& model() { return processor.timelineModel; }

    // Gives the parameter in its own units, not 0 to 1: after mode 66 is picked, "visual_mode"
    // reads 66.0f. The lookup is dereferenced unchecked, so the id must exist.
    float plain (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    // setValueNotifyingHost takes a normalised value, so the plain one is converted through the
    // parameter's own range first.
    void setPlain (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    /** Replaces the document with tracks of the given types, named by their codes, no undo history. */
    void setTracks (std::initializer_list<TimelineTrackType> types) { gwk::test::setTracks (model(), types); }

    // Paints the panel with its child components into a cleared image of the panel's current size,
    // with no window needed.
    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true);
        juce::Graphics g (image);
        panel->paintEntireComponent (g, true);
        return image;
    }

    // Declared before the panel, which is built on it: members are destroyed in reverse order, so
    // the panel goes while its processor still exists.
    GlowdeckProcessor processor;
    std::unique_ptr<TimelineEditorUI> panel;
    // Grows until a test clears it; clear it before a step whose notices are to be counted.
    juce::StringArray notices;
};

/** Mouse gestures sent straight to a component: press, drags and release. */
struct Gesture
{
    juce::Component& target;
    // Where the last press happened. Every event carries it as the mouse-down position, so drag
    // distances are measured from here.
    juce::Point<float> down;
    juce::ModifierKeys mods;

    static juce::ModifierKeys left (int extra = 0) { return juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | extra); }
    static juce::ModifierKeys right (int extra = 0) { return juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier | extra); }

    juce::MouseEvent event (juce::Point<float> at, juce::ModifierKeys m, int clicks = 1, bool dragged = false) const
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, m, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &target, &target, juce::Time::getCurrentTime(), down, juce::Time::getCurrentTime(),
                                 clicks, dragged);
    }

    // The press point is stored before the event is built, because event() reads it; the modifiers
    // are kept for the drags and release that follow.
    Gesture& press (int x, int y, juce::ModifierKeys m = left())
    {
        down = { (float) x, (float) y };
        mods = m;
        target.mouseDown (event (down, m));
        return *this;
    }
    Gesture& drag (int x, int y)
    {
        target.mouseDrag (event ({ (float) x, (float) y }, mods, 1, true));
        return *this;
    }
    Gesture& release (int x, int y)
    {
        // The button flags are dropped but keys such as Shift stay, as held since the press.
        target.mouseUp (event ({ (float) x, (float) y }, mods.withoutMouseButtons(), 1, true));
        return *this;
    }
    Gesture& click (int x, int y, juce::ModifierKeys m = left())
    {
        press (x, y, m);
        return release (x, y);
    }
    // A full click runs first, so whatever the target does on press and release has already
    // happened when the double-click handler is called.
    void doubleClick (int x, int y, juce::ModifierKeys m = left())
    {
        click (x, y, m);
        target.mouseDoubleClick (event ({ (float) x, (float) y }, m, 2));
    }
    void move (int x, int y) { target.mouseMove (event ({ (float) x, (float) y }, {})); }
    void wheel (int x, int y, juce::ModifierKeys m, float dx, float dy)
    {
        juce::MouseWheelDetails w;
        w.deltaX = dx;
        w.deltaY = dy;
        w.isReversed = false;
        w.isSmooth = false;
        w.isInertial = false;
        target.mouseWheelMove (event ({ (float) x, (float) y }, m), w);
    }
};

/** One item of a pop-up menu, flattened. */
struct MenuEntry
{
    int id = 0;
    juce::String text;
    bool enabled = true, ticked = false, header = false, separator = false, submenu = false;
    int depth = 0;
};

// Depth first: an item with a submenu is added before its children, which follow directly with
// depth one higher.
inline void flattenMenu (const juce::PopupMenu& menu, std::vector<MenuEntry>& out, int depth = 0)
{
    // The iterator stays on this level by default, so the recursion below visits each submenu item
    // once.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        MenuEntry e;
        e.id = item.itemID;
        e.text = item.text;
        e.enabled = item.isEnabled;
        e.ticked = item.isTicked;
        e.header = item.isSectionHeader;
        e.separator = item.isSeparator;
        e.submenu = item.subMenu != nullptr;
        e.depth = depth;
        out.push_back (e);
        if (item.subMenu != nullptr)
            flattenMenu (*item.subMenu, out, depth + 1);
    }
}

inline std::vector<MenuEntry> flatten (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> out;
    flattenMenu (menu, out);
    return out;
}

// Returns the first match in menu order, or null. The pointer refers into the vector passed in, so
// keep that vector alive and unchanged while using it.
inline const MenuEntry* findItem (const std::vector<MenuEntry>& entries, int id)
{
    for (const auto& e : entries)
        if (e.id == id && ! e.header && ! e.separator)
            return &e;
    return nullptr;
}

/** Writes a rendered panel under the build folder for a look. */
inline juce::File writeRender (const juce::Image& image, const juce::String& name)
{
    juce::File dir (AURALITH_TEST_RENDER_DIR);
    dir.createDirectory();
    auto file = dir.getChildFile (name + ".png");
    // FileOutputStream appends to an existing file, so an earlier render has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

/** Whether two colours match within a small per-channel tolerance. */
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    // Channels are widened to int before subtracting, so 10 against 13 gives -3 and matches at the
    // default tolerance, while 10 against 14 does not. Alpha is not compared.
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}
} // namespace gwk::test
