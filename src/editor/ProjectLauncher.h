// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/PluginProcessor.h"
#include "visual/VisualizerCanvas.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>
#include <memory>

namespace gwk
{
/** The project's title and delivery format, and which workspace page to open after applying.
    The hub and the editor each keep a copy. */
struct ProjectSettings
{
    juce::String name = "Untitled Auralith Project";
    int width = 1920;
    int height = 1080;
    int fps = 60;
    juce::String aspectLabel = "16:9 Landscape HD (1920x1080)";
    bool openTimelineEditor = true; // true: the edit and timeline page; false: the FX and colour lab
};

/** The project hub: the start chooser of the standalone app (blank, demo or saved project) and the
    "PROJECT & SYSTEM SETTINGS" modal, with four category pages (project, speaker and audio, video and
    display, project state) in a centred 740 x 510 panel that dims whatever lies beneath.

    It works directly on the processor, its timeline model and the main stage, and reports upward only
    through its three callbacks. Every handler below is public so that it can be driven directly; the
    file choosers and prompts are launched by one function and answered by another, and a chooser's
    answer never reaches a deleted hub. */
class ProjectLauncher : public juce::Component
{
public:
    ProjectLauncher (GlowdeckProcessor& processor, VisualizerCanvas& stage);
    ~ProjectLauncher() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** A project was started or the settings were applied; receives the hub's own settings. */
    std::function<void (const ProjectSettings&)> onApplySettings;
    /** "Maximize / Restore Studio Window". */
    std::function<void()> onToggleMaximize;
    /** Either Close button. */
    std::function<void()> onClose;
    /** Asked before anything that replaces the project (a new blank or demo project, opening or
        loading a file): it runs the replacement (now, later or never). Without it the hub replaces
        at once. */
    std::function<void (std::function<void()> replace)> beforeReplacingProject;
    /** The project now is what a file (or a new start) holds: after a start, a load or a save. */
    std::function<void()> onProjectMatchesFile;

    //==============================================================================
    /** Start-up hub (true) or settings modal (false); returns to the first page. */
    void setStartupMode (bool shouldBeStartup);
    /** Rebuilds the output device list from the processor's own device manager. */
    void refreshAudioDeviceList();
    /** Takes over all the settings and shows the matching title, resolution and frame-rate items. */
    void setProjectSettings (const ProjectSettings& newSettings);
    /** Shows category page 0..3 (clamped). */
    void setActiveCategory (int category);
    /** Shows the controls of the active page and hides the others. */
    void updateCategoryVisibility();
    /** Width, height and aspect label from a resolution item id 1..5; other ids change nothing. */
    void applyAspectPreset (int itemId);

    const ProjectSettings& getSettings() const noexcept { return settings; }
    int getActiveCategory() const noexcept { return activeCategory; }
    bool isStartupMode() const noexcept { return startupMode; }

    /** The panel's top-left corner for the current size (negative when the hub is smaller than it). */
    juce::Point<int> getPanelOrigin() const noexcept;
    static constexpr int panelWidth = 740, panelHeight = 510;

    //==============================================================================
    // What the controls do.

    void startBlankProject();
    void startDemoProject();
    void applyFromFooter (bool openTimelineEditor);
    void frameRateItemChosen (int itemId);
    void outputDeviceChosen();
    void sampleRateItemChosen (int itemId);
    void playSpeakerTestTone();
    void resetTileOverrides();
    void resetParametersToFactoryPreset();

    /** Project files: each launch replaces the hub's chooser; the handlers take the chosen file, or
        none when the chooser was cancelled. */
    void launchOpenProjectChooser();
    void launchLoadStateChooser();
    void launchSaveStateChooser();
    void openProjectChosen (const juce::File& chosen);
    void loadStateChosen (const juce::File& chosen);
    void saveStateChosen (const juce::File& chosen);
    /** The answer to the question whether to replace an existing project file. */
    void overwriteAnswered (const juce::File& target, bool replace);

    /** The folder the open choosers start in, and the file the save chooser proposes. */
    juce::File getChooserStartFolder() const;
    juce::File getProposedSaveFile() const;
    /** The project name as a file name: blanks and characters that file systems refuse become "_". */
    static juce::String toSafeFileName (const juce::String& projectName);

    const juce::FileChooser* getCurrentChooser() const noexcept { return fileChooser.get(); }

    //==============================================================================
    // The controls, in the order they are created.
    juce::TextButton headerCloseButton { "Close" }, footerCloseButton { "Close" };
    juce::Label startHeading;
    juce::TextButton newBlankButton { "New Blank Project" }, openDemoButton { "Open Demo Project" },
        openSavedButton { "Open Saved Project (.alproj)" };
    juce::Label newBlankDescription, openDemoDescription, openSavedDescription;
    std::array<juce::TextButton, 4> categoryButtons;
    juce::Label titleLabel;
    juce::TextEditor titleEditor;
    juce::Label resolutionLabel;
    juce::ComboBox resolutionCombo;
    juce::Label frameRateLabel;
    juce::ComboBox frameRateCombo;
    juce::Label deviceLabel;
    juce::ComboBox deviceCombo;
    juce::Label sampleRateLabel;
    juce::ComboBox sampleRateCombo;
    juce::TextButton testToneButton { "Play Speaker Test Tone" };
    juce::Label outputLabel;
    juce::ToggleButton openGLToggle { "Enable OpenGL 3.3 Core Multi-Pass FBO Pipeline" };
    juce::ToggleButton hudToggle { "Show Viewer Telemetry HUD Overlay" };
    juce::ToggleButton vjToggle { "Enable Live VJ Shared-Memory Frame Output Bridge" };
    juce::TextButton maximizeButton { "Maximize / Restore Studio Window" };
    juce::TextButton saveStateButton { "Save Project State (.alproj)..." };
    juce::TextButton loadStateButton { "Load Project State (.alproj)..." };
    juce::TextButton resetTilesButton { "Reset All 36 Modular Grid Tile Overrides" };
    juce::TextButton resetParametersButton { "Reset Parameters to Factory Preset 1" };
    juce::TextButton openLabButton { "Open FX & Color Lab" };
    juce::TextButton applyButton { "Apply & Open Edit Timeline" };

protected:
    /** Tells the user that something failed. Shows an alert; a derived hub may show it otherwise. */
    virtual void showFailure (const juce::String& title, const juce::String& message);
    /** Asks whether an existing file may be replaced; the answer goes to overwriteAnswered. */
    virtual void askToOverwrite (const juce::File& target);

private:
    void selectCategory (int category);
    void showOutput (const juce::String& text, bool working);
    /** Shows the rate the open output device runs at in the sample-rate box (nothing without one). */
    void showDeviceSampleRate();
    void launchProjectChooser (const juce::String& title, bool applyAsStartedProject);
    void projectFileChosen (const juce::File& chosen, bool applyAsStartedProject);
    void writeProjectFile (const juce::File& target);
    void clearCustomAssets();
    void notifyApply();
    void replaceAfterAsking (std::function<void()> replace);
    void replaceWithBlankProject();
    void replaceWithDemoProject();
    void notifyProjectMatchesFile();

    GlowdeckProcessor& processor;
    VisualizerCanvas& stage;
    ProjectSettings settings;
    int activeCategory = 0;
    bool startupMode = true;
    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProjectLauncher)
};
} // namespace gwk
