// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace gwk::test
{
/** A fresh, empty folder under the system temporary folder, deleted when this goes. */
class ScopedTempDir
{
public:
    ScopedTempDir();
    ~ScopedTempDir();
    const juce::File& get() const noexcept { return dir; }
    juce::File operator/ (const juce::String& name) const { return dir.getChildFile (name); }

private:
    juce::File dir;
};

/** Runs the message loop for the given time (for timers and async callbacks in tests). */
void pumpMessages (int milliseconds);

/** A folder for the pictures tests draw, under the build folder (created when missing), so
    that they can be looked at after a run wherever the tests were started from. */
juce::File renderOutputFolder (const juce::String& subfolder = {});

/** True when an X display is available (tests that need windows run under Xvfb). */
bool hasDisplay();
} // namespace gwk::test
