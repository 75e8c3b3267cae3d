// SPDX-License-Identifier: GPL-3.0-or-later
// The Standalone app: the framework's standalone window around the studio, except that quitting (the
// window's close button, or the system asking the app to quit) with a changed project first asks
// "Save changes?" as New and Open do. The session is stored as the app quits, as before, so a restart
// brings it back whatever the answer was.
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "editor/PluginEditor.h"

namespace gwk
{
namespace
{
/** The framework's standalone window; its close button asks the app to quit instead of quitting. */
class StandaloneWindow final : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;

    void closeButtonPressed() override
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }
};
} // namespace

class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        settings.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        window = std::make_unique<StandaloneWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings.getUserSettings(), false, juce::String(), nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts>());
        window->setVisible (true);
    }

    void shutdown() override
    {
        window = nullptr;
        settings.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        auto* studio = findStudio();
        if (studio != nullptr && studio->isAskingBeforeQuitting())
            return; // the question is up: its answer decides

        // Open choosers and alerts are cancelled first (each answers as cancelled), then it is asked again.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }

        if (studio == nullptr)
        {
            quitNow();
            return;
        }
        studio->quitAfterAsking ([] {
            if (auto* app = dynamic_cast<StandaloneApp*> (juce::JUCEApplicationBase::getInstance()))
                app->quitNow();
        });
    }

private:
    GlowdeckEditor* findStudio() const
    {
        if (window == nullptr)
            return nullptr;
        auto* processor = window->getAudioProcessor();
        return processor != nullptr ? dynamic_cast<GlowdeckEditor*> (processor->getActiveEditor()) : nullptr;
    }

    void quitNow()
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();
        quit();
    }

    juce::ApplicationProperties settings;
    std::unique_ptr<StandaloneWindow> window;
};
} // namespace gwk

JUCE_CREATE_APPLICATION_DEFINE (gwk::StandaloneApp)
