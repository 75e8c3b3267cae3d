// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "compressor/CompressorCommandLine.h"
#include "compressor/CompressorComponent.h"
#include "editor/AuralithLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace gwk
{
/** auralith-compressor: one compression on the console when started with an input
    path (and no "--gui"), otherwise the compressor window. */
class CompressorApplication : public juce::JUCEApplication
{
public:
    /** The program's only window: the compressor panel, fixed at its size. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& title);
        ~MainWindow() override;

        void closeButtonPressed() override;

        CompressorComponent& getCompressor();

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    CompressorApplication() = default;
    ~CompressorApplication() override;

    const juce::String getApplicationName() override { return "Auralith Compressor"; }
    const juce::String getApplicationVersion() override { return "00.00.01"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** Writes the usage text to standard output. */
    static void printHelp();

    /** Runs one compression on the console, then asks to quit with exit code 0 or 1. */
    void runCliMode (const juce::StringArray& arguments);

    /** The start-up choice (help, command line or window) for the given arguments;
        `initialise` calls it with the program's own arguments. */
    void start (const juce::StringArray& arguments);

    /** The argument window mode loads as its input: the first one other than
        "--gui", unless it begins with "-"; empty when there is none. */
    static juce::String getWindowInputArgument (const juce::StringArray& arguments);

    MainWindow* getMainWindow() const noexcept { return mainWindow.get(); }

private:
    /** Deletes the window, then the look-and-feel it draws with (clearing the default first
        while it is ours). */
    void closeWindow();

    /** In window mode, SIGTERM, SIGINT, SIGHUP and SIGQUIT close the window as its close
        button does (which stops a running job and its encoder) and end the program with
        128 + the signal number. */
    struct SignalWatch : juce::Timer
    {
        explicit SignalWatch (CompressorApplication& a) : app (a) { startTimer (50); }
        void timerCallback() override;
        CompressorApplication& app;
        CompressorInterruptSignals signals;
    };

    std::unique_ptr<AuralithLookAndFeel> lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<SignalWatch> signalWatch;
};
} // namespace gwk
