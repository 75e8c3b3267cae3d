// SPDX-License-Identifier: GPL-3.0-or-later
#include "compressor/CompressorApplication.h"
#include "compressor/CompressorCommandLine.h"

#include <iostream>

namespace gwk
{
CompressorApplication::MainWindow::MainWindow (const juce::String& title)
    : juce::DocumentWindow (title, juce::Colour (0xff111114), juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new CompressorComponent(), true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

CompressorApplication::MainWindow::~MainWindow()
{
    // The panel cancels a running job (killing its encoder) as it goes.
    clearContentComponent();
}

void CompressorApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

CompressorComponent& CompressorApplication::MainWindow::getCompressor()
{
    return *static_cast<CompressorComponent*> (getContentComponent());
}

//==============================================================================
CompressorApplication::~CompressorApplication()
{
    closeWindow();
}

void CompressorApplication::SignalWatch::timerCallback()
{
    if (const int signalNumber = CompressorInterruptSignals::caught(); signalNumber != 0)
    {
        stopTimer();
        app.setApplicationReturnValue (128 + signalNumber);
        app.systemRequestedQuit();
    }
}

void CompressorApplication::closeWindow()
{
    mainWindow.reset();
    signalWatch.reset(); // after the window: a signal meanwhile is only remembered
    if (lookAndFeel != nullptr && &juce::LookAndFeel::getDefaultLookAndFeel() == lookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    lookAndFeel.reset();
}

} // namespace gwk

namespace juce
{
extern int juce_argc;                  // the program's own arguments, kept by the framework
extern const char* const* juce_argv;
} // namespace juce

namespace gwk
{
void CompressorApplication::initialise (const juce::String&)
{
    // Read as UTF-8 by the framework, any other name would reach us altered.
    if (const auto problem = describeNonUtf8Argument (juce::juce_argc, juce::juce_argv); problem.isNotEmpty())
    {
        std::cerr << problem << std::endl;
        setApplicationReturnValue (1);
        quit();
        return;
    }
    start (getCommandLineParameterArray());
}

void CompressorApplication::start (const juce::StringArray& arguments)
{
    switch (chooseCompressorStartMode (arguments))
    {
        case CompressorStartMode::help:
            printHelp();
            setApplicationReturnValue (0);
            quit();
            return;

        case CompressorStartMode::commandLine:
            runCliMode (arguments);
            return;

        case CompressorStartMode::window:
            break;
    }

    // Window mode. Without a display the framework cannot make a window at all.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cerr << "Error: no display is available for the window; use the command line (see --help)." << std::endl;
        setApplicationReturnValue (1);
        quit();
        return;
    }

    // The window goes before the look-and-feel it draws with.
    closeWindow();
    lookAndFeel = std::make_unique<AuralithLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());

    mainWindow = std::make_unique<MainWindow> (getApplicationName());
    signalWatch = std::make_unique<SignalWatch> (*this);
    const auto file = getWindowInputArgument (arguments);
    if (file.isNotEmpty())
        mainWindow->getCompressor().setInputFile (CompressorEngine::resolvePath (file, juce::File::getCurrentWorkingDirectory()));
}

juce::String CompressorApplication::getWindowInputArgument (const juce::StringArray& arguments)
{
    // "--gui" says how to open, not what: "--gui clip.mp4" loads clip.mp4 just as
    // "clip.mp4 --gui" does. Anything else that begins with "-" (such as "-o out.mp4
    // in.mp4") opens the window empty.
    for (const auto& argument : arguments)
        if (argument != "--gui")
            return argument.startsWith ("-") ? juce::String() : argument;
    return {};
}

void CompressorApplication::shutdown()
{
    closeWindow();
}

void CompressorApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    juce::StringArray tokens;
    tokens.addTokens (commandLine, true);
    tokens.removeEmptyStrings();
    if (tokens.isEmpty() || mainWindow == nullptr)
        return;

    // The framework quotes a path that holds spaces; the quotes are not part of it.
    mainWindow->getCompressor().setInputFile (
        CompressorEngine::resolvePath (tokens[0].unquoted(), juce::File::getCurrentWorkingDirectory()));
    mainWindow->toFront (true);
}

void CompressorApplication::systemRequestedQuit()
{
    quit();
}

void CompressorApplication::printHelp()
{
    printCompressorHelp (std::cout);
}

void CompressorApplication::runCliMode (const juce::StringArray& arguments)
{
    setApplicationReturnValue (runCompressorCommandLine (arguments, std::cout, std::cerr));
    quit();
}
} // namespace gwk
