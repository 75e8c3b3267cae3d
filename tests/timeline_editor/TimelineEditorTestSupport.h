// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/PluginProcessor.h"
#include "timeline_editor/TimelineEditorUI.h"
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace gwk::test
{
/** A processor holding the demo project and a panel on it, sized like the editor's timeline. */
struct PanelFixture : public ::testing::Test
{
    PanelFixture()
    {
        panel = std::make_unique<TimelineEditorUI> (processor);
        panel->setSize (1332, 274);
        panel->showNotice = [this] (const juce::String& title, const juce::String& message) {
            notices.add (title + ": " + message);
        };
    }

    TimelineModel& model() { return processor.timelineModel; }

    float plain (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    void setPlain (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    /** Replaces the document with tracks of the given types, named by their codes, no undo history. */
    void setTracks (std::initializer_list<TimelineTrackType> types)
    {
        auto& m = model();
        m.tracks.clear();
        m.audioClips.clear();
        m.sceneClips.clear();
        m.lyricClips.clear();
        m.logoClips.clear();
        m.mediaClips.clear();
        m.fxClips.clear();
        m.automationLanes.clear();
        for (auto t : types)
            m.addTrack (t);
        for (int i = 0; i < (int) m.tracks.size(); ++i)
            m.tracks[(size_t) i].name = m.getTrackCode (i);
        m.undoManager.clearUndoHistory();
    }

    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true);
        juce::Graphics g (image);
        panel->paintEntireComponent (g, true);
        return image;
    }

    GlowdeckProcessor processor;
    std::unique_ptr<TimelineEditorUI> panel;
    juce::StringArray notices;
};

/** One item of a pop-up menu, flattened. */
struct MenuEntry
{
    int id = 0;
    juce::String text;
    bool enabled = true, ticked = false, header = false, separator = false, submenu = false;
    int depth = 0;
};

inline void flattenMenu (const juce::PopupMenu& menu, std::vector<MenuEntry>& out, int depth = 0)
{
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
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

/** Whether two colours match within a small per-channel tolerance. */
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}
} // namespace gwk::test
