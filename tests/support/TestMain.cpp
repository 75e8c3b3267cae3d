// SPDX-License-Identifier: GPL-3.0-or-later
// Test entry point shared by every test executable.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <X11/Xlib.h>

namespace
{
// Xlib's default error handler ends the process; under a bare Xvfb (no window
// manager) harmless requests such as unknown atoms would kill the test run.
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    XSetErrorHandler (ignoreXErrors);

    juce::ScopedJuceInitialiser_GUI juce;
    if (std::getenv ("DISPLAY") != nullptr)
    {
        juce::Desktop::getInstance().getDisplays(); // makes JUCE connect and install its own handlers
        XSetErrorHandler (ignoreXErrors);
    }

    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
