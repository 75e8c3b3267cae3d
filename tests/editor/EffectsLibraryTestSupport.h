// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for the panel tests: a private home folder for the effects library, a processor for the
// parameter state, mouse events for list clicks and pixel probes.
#pragma once

#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "core/VisualModes.h"
#include "editor/ModularGridPanel.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <optional>
#include <string>

namespace gwk::test
{
/** Points HOME at a fresh temporary folder (and drops XDG_CONFIG_HOME) for its lifetime, so the
    effects library is read and written there and never in the real configuration. */
class ScopedHome
{
public:
    ScopedHome()
    {
        save ("HOME", oldHome);
        save ("XDG_CONFIG_HOME", oldXdg);
        ::setenv ("HOME", dir.get().getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
    }
    ~ScopedHome()
    {
        restore ("HOME", oldHome);
        restore ("XDG_CONFIG_HOME", oldXdg);
    }
    const juce::File& get() const noexcept { return dir.get(); }
    /** Where the pool must keep its library under this home. */
    juce::File libraryFile() const { return dir / ".config/Auralith Studio/effects_library.xml"; }

private:
    static void save (const char* name, std::optional<std::string>& into)
    {
        if (const char* v = std::getenv (name))
            into = v;
    }
    static void restore (const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    ScopedTempDir dir;
    std::optional<std::string> oldHome, oldXdg;
};

/** A processor (for its real parameter state) under a private home. */
struct PanelFixture : public ::testing::Test
{
    ScopedHome home;
    GlowdeckProcessor processor;
    juce::AudioProcessorValueTreeState& state = processor.parameters;

    float plain (const char* id) const { return getPlainParameterValue (state, id, -999.0f); }
    void setPlain (const char* id, float v) { ASSERT_TRUE (setPlainParameterValue (state, id, v)) << id; }
    void writeLibrary (const juce::String& text)
    {
        ASSERT_TRUE (home.libraryFile().getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (home.libraryFile().replaceWithText (text));
    }
};

/** A mouse event on a component: a plain left click, or a pop-up (right button) click. */
inline juce::MouseEvent clickOn (juce::Component& c, bool popup = false)
{
    const auto mods = popup ? juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)
                            : juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, { 5.0f, 5.0f },
                             now, 1, false);
}

/** Writes an image as PNG under the build folder, for looking at. */
inline juce::File savePng (const juce::Image& img, const juce::String& name)
{
    const auto dir = renderOutputFolder ("panel_pngs");
    const auto file = dir.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (img, out);
    return file;
}

/** True when every channel of two colours is within the tolerance. */
inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };
    if (near (actual.getRed(), expected.getRed()) && near (actual.getGreen(), expected.getGreen())
        && near (actual.getBlue(), expected.getBlue()) && near (actual.getAlpha(), expected.getAlpha()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString (true) << " is not " << expected.toDisplayString (true);
}
} // namespace gwk::test
