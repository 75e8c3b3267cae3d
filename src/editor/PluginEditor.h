// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/PluginProcessor.h"
#include "delivery/CloudRenderDialog.h"
#include "delivery/ExportProgressOverlay.h"
#include "editor/AuralithLookAndFeel.h"
#include "editor/FXRackPanel.h"
#include "editor/MenuComboBox.h"
#include "editor/ModularGridPanel.h"
#include "editor/PopoutWindow.h"
#include "editor/ProjectLauncher.h"
#include "timeline_editor/TimelineEditorUI.h"
#include "visual/VisualizerCanvas.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace gwk
{
/** The workspace pages behind the footer tabs. */
enum class StudioWorkspacePage : std::int32_t
{
    EditAndTimeline = 0, // pool, inspector and timeline around the stage
    FxAndColorLab = 1,   // pool and inspector around the stage
    StageView = 2        // the stage alone
};

/** Where every part of the studio goes for a given size and set of shown panels. */
struct StudioLayout
{
    juce::Rectangle<int> title, projectMenu, newTrackMenu, effectsPoolButton, inspectorButton, gpuButton,
        popoutButton, settingsButton;
    juce::Rectangle<int> projectName; // the project's name and changed mark, between the button groups
    std::array<juce::Rectangle<int>, 5> tabs; // PROJECT, EDIT & TIMELINE, FX & COLOR LAB, STAGE VIEW, DELIVER MP4
    juce::Rectangle<int> timeline, effectsPool, inspector, stage; // empty when the panel is not shown
    juce::Rectangle<int> dialog;                                   // the export dialog, when it is open

    static StudioLayout compute (int width, int height, bool showEffectsPool, bool showInspector, bool showTimeline);
};

/** The studio window: header menus and buttons, the stage with the effects pool, the inspector and the
    timeline panel arranged by workspace page, the footer tabs and the project hub above them all; on
    demand the pop-out stage window.

    It builds, owns and wires every visible part: children report upward through their callbacks, which
    the constructor fills; the editor talks downward through their public methods. Every action is
    public so that it can be driven directly; the file choosers are launched by one function and
    answered by another, and a chooser's answer never reaches a deleted editor. */
class GlowdeckEditor : public juce::AudioProcessorEditor,
                       public juce::DragAndDropContainer,
                       public juce::KeyListener,
                       private juce::FocusChangeListener
{
public:
    /** The in-editor export's progress panel over the whole studio. */
    using ExportProgressOverlay = ::gwk::ExportProgressOverlay;

    explicit GlowdeckEditor (GlowdeckProcessor& processor);
    ~GlowdeckEditor() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    /** The listener on the editor and its children: Space outside a text box plays and stops. */
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;

    GlowdeckProcessor& getProcessor() noexcept { return processorRef; }
    VisualizerCanvas& getMainCanvas() noexcept { return mainCanvas; }

    //==============================================================================
    // Window and pages.
    void setupHeaderDropdownMenus();
    void setWorkspacePage (StudioWorkspacePage page);
    void openSettingsModal (bool startupMode);
    void attachGlobalKeyListeners (juce::Component* component);
    /** Gives the keys back to the studio: to the export dialog or the settings when one of them is
        open, else to the timeline panel when it is shown, else to the editor. Nothing while another
        dialog is up or the editor is not on screen. It happens by itself when a chooser or an alert
        closes, and when the studio's window itself takes the keys (as it does when the system gives
        the window the focus back), so Space, Delete and Ctrl+Z work at once. */
    void returnKeyFocusToStudio();
    void detachGlobalKeyListeners (juce::Component* component);
    void toggleWindowMaximize();
    bool isStandalone() const noexcept;

    //==============================================================================
    // Actions.
    /** Save As: always asks for a file. */
    void saveProjectInteractive();
    /** Save (Ctrl/Cmd+S): into the project's own file when it has one, else as Save As. */
    void saveProjectToOwnFile();
    /** Open (Ctrl/Cmd+O): asks first when the project has changes (see replaceProjectAfterAsking). */
    void openProjectInteractive();
    /** Starts a new blank or demo project, asking first when the project has changes. */
    void startNewProject (bool demo);

    /** Runs `replace` (something that replaces the project: new, demo, open) unless an export is
        rendering (then it is refused with a short message). When the project has changes, it first
        asks "Save changes to <name>?": Save saves (to the project's own file, else through Save
        As) and replaces once saved, Don't Save replaces, Cancel changes nothing. */
    void replaceProjectAfterAsking (std::function<void()> replace);
    /** The question asked before a changed project is replaced: Save, Don't Save, Cancel. */
    static juce::MessageBoxOptions makeSaveChangesQuestion (const juce::String& projectName);
    /** The answers to the question above. */
    enum class SaveChangesAnswer { save, dontSave, cancel };
    void saveChangesAnswered (SaveChangesAnswer answer);
    /** The Standalone app quitting (its window's close button, the system asking it to): runs `quit`
        at once when the project has no changes; otherwise asks the same question as New and Open:
        Save quits once the project is saved (a cancelled or failed save keeps the app), Don't Save
        quits, Cancel keeps the app. An export that renders does not stop the quit (it is cancelled
        as the editor goes). While the question is up, another request does nothing. */
    void quitAfterAsking (std::function<void()> quit);
    /** Whether the question asked by quitAfterAsking waits for its answer. */
    bool isAskingBeforeQuitting() const noexcept { return pendingIsQuit && pendingReplace != nullptr; }
    /** Whether the question about work that a host's restore replaced waits for its answer. A
        restore cannot wait for the user, so the window asks afterwards, with the same question as
        before an Open, about that work (GlowdeckProcessor::replacedUnsavedWork): Save writes it to
        its own file (through Save As when it has none), Don't Save drops it, Cancel puts it back as
        the current project, still changed, and tells the host its project changed. A question up
        when the restore came becomes this one, and so does a Save As it had started. A cancelled or
        failed save, or a Cancel refused during an export, keeps the work: the window asks again. */
    bool isAskingAboutReplacedWork() const noexcept { return askingAboutReplacedWork; }
    /** Whether the project changed since it was created, opened or saved. */
    bool hasUnsavedChanges() const;
    /** The project as it is now counts as unchanged (after a save, an open, a new project). */
    void markProjectUnchanged();
    /** Shows the project's name and, when it has changes, the changed mark in the header. */
    void refreshProjectHeader();
    /** The header's text for a project name and changed state. */
    static juce::String projectHeaderText (const juce::String& name, bool changed);
    /** The message shown when a project load is refused during an export. */
    static constexpr const char* exportRunningTitle = "Export in progress";
    static constexpr const char* exportRunningMessage =
        "A video is being exported. Let it finish or cancel it before opening or starting another project.";
    /** Shows the project the processor now holds. `keepParameterValues`: a session a host restored,
        whose values stand (nothing is written to the parameters). */
    void syncUiAfterProjectLoad (bool keepParameterValues = false);
    void togglePopoutWindow();
    void exportVideoInteractive();
    void openCustomVideoFileChooser();
    void openCustomAudioFileChooser();
    void openCustomModelFileChooser (const juce::String& filePatterns, const juce::String& title);
    void openCustomObjFileChooser();
    void openCustomFragFileChooser();
    void openCustomLogoFileChooser();
    void handleProjectMenuSelection (int itemId);
    void handleNewTrackMenuSelection (int itemId);
    void logoToMediaTrack();
    void clearLogo();
    void applyHubSettings (const ProjectSettings& settings);
    void closePopoutWindow();
    void closeExportDialog();
    /** Asks for an MP4 file and exports the whole timeline into it under a progress overlay. */
    void launchVideoExportChooser();
    /** What the in-editor export needs of the studio (its chooser and overlay slots among them). */
    ExportOverlayHost makeExportOverlayHost();

    /** Chooser answers; an empty file (a cancelled chooser) does nothing. */
    void saveProjectChosen (const juce::File& chosen);
    void openProjectChosen (const juce::File& chosen);
    void videoImportChosen (const juce::File& chosen);
    void audioImportChosen (const juce::File& chosen);
    void modelImportChosen (const juce::File& chosen);
    void shaderImportChosen (const juce::File& chosen);
    void logoImportChosen (const juce::File& chosen);
    /** The answer to the question whether to replace an existing project file. */
    void saveOverwriteAnswered (const juce::File& target, bool replace);

    /** The file the save chooser proposes, and the folder the open chooser starts in. */
    juce::File getProposedSaveFile() const;
    juce::File getOpenChooserStartFolder() const;
    /** The project name as a file name: blanks and characters that file systems refuse become "_". */
    static juce::String toDefaultSaveName (const juce::String& projectName);

    const juce::FileChooser* getProjectChooser() const noexcept { return projectChooser.get(); }
    const juce::FileChooser* getImportChooser() const noexcept { return importChooser.get(); }

    static constexpr int hostHeight = 680, standaloneHeight = 840, defaultWidth = 1340;
    static constexpr int minimumWidth = 1024, minimumHeight = 620;

    /** What the standalone wrapper's window adds around the editor: its borders, title bar and the
        bar that says the audio input is muted. */
    static constexpr int standaloneFrameWidth = 8, standaloneFrameHeight = 64;

    /** The standalone window's first size and place on a display: the editor at the wanted size,
        shrunk (never below the minimum) until the window around it fits the display's usable area,
        and the window centred on that area (at its top-left corner when even the minimum is too big,
        so that the title bar shows). */
    struct FirstWindowFit
    {
        juce::Point<int> editorSize;
        juce::Rectangle<int> windowBounds;
    };
    static FirstWindowFit fitFirstWindow (juce::Point<int> wantedEditorSize, juce::Point<int> windowFrame,
                                          juce::Rectangle<int> usableArea);

    /** Once, right after the standalone window opens: a window that does not fit the display it is on
        is fitted and placed on it, by its real frame. Sizes chosen later are left alone. */
    void fitStandaloneWindowToDisplay();

    /** The standalone wrapper's controls around the editor (its Options button, the muted-input bar's
        Settings button) draw in the editor's look while the editor is there; the menu the Options button
        opens has no component to take a look from and keeps the default one. */
    void shareLookWithStandaloneWindow();

    //==============================================================================
    // Members, in construction order.
private:
    GlowdeckProcessor& processorRef;

public:
    AuralithLookAndFeel lookAndFeel;

private:
    std::unique_ptr<juce::FileChooser> projectChooser;

public:
    juce::Label titleLabel;
    juce::Label projectNameLabel;
    MenuComboBox projectMenu, newTrackMenu;
    juce::TextButton effectsPoolButton { "Effects Pool" }, inspectorButton { "Inspector" },
        gpuButton { "GPU: Hybrid 3D" }, popoutButton { "Pop-Out Stage" }, settingsButton { "Settings" };

    VisualizerCanvas mainCanvas;
    ModularGridPanel effectsPool;
    FXRackPanel inspector;
    TimelineEditorUI timelineEditor;
    ProjectLauncher projectHub;

    juce::TextButton projectTab { "PROJECT" }, editTimelineTab { "EDIT & TIMELINE" },
        fxColorLabTab { "FX & COLOR LAB" }, stageViewTab { "STAGE VIEW" }, deliverTab { "DELIVER MP4" };

    std::unique_ptr<PopoutWindow> popoutWindow;

private:
    std::vector<juce::Component::SafePointer<juce::Component>> lookLentTo; // the standalone wrapper's controls
    std::unique_ptr<juce::FileChooser> importChooser;

public:
    std::unique_ptr<ExportProgressOverlay> exportOverlay;
    std::unique_ptr<CloudRenderDialog> exportDialog;

    StudioWorkspacePage currentWorkspacePage = StudioWorkspacePage::EditAndTimeline;
    bool showEffectsPool = true;
    bool showInspector = true;
    bool showTimeline = true;
    bool windowMaximized = false;
    juce::Rectangle<int> restoreBounds;
    ProjectSettings projectSettings;

protected:
    /** Tells the user that something failed. Shows an alert; a derived editor may show it otherwise. */
    virtual void showFailure (const juce::String& title, const juce::String& message);
    /** Asks whether an existing file may be replaced; the answer goes to saveOverwriteAnswered. */
    virtual void askToOverwrite (const juce::File& target);
    /** Asks "Save changes to <name>?"; the answer goes to saveChangesAnswered. */
    virtual void askToSaveChanges (const juce::String& projectName);

private:
    void wireHeader();
    void wireEffectsPool();
    void wireInspector();
    void wireTimelineEditor();
    void wireFooterTabs();
    void wireProjectHub();
    void showHubSettingsMode();
    void showTrackInInspector (int trackIndex);
    void updateGpuButton();
    void setVisualModeFromImport (int mode);
    void importMediaAtPlayhead (const juce::File& file);
    bool writeProjectFile (const juce::File& target);
    void launchOpenProjectChooser();
    /** The project's own file: where it was opened from or last saved to; none for a new project. */
    juce::File getOwnProjectFile() const;
    void runAfterSave();

    // What waits for the answer to "Save changes?", and what waits for a Save As to finish.
    std::function<void()> pendingReplace, afterSave;
    bool pendingIsQuit = false; // what waits is the app quitting, which an export does not hold up

    // Work a host's restore replaced, with the name and frame it had here and its own file.
    struct ReplacedWork
    {
        std::unique_ptr<juce::XmlElement> state;
        ProjectSettings settings;
        juce::File file;
    };
    std::unique_ptr<ReplacedWork> replacedWork;
    bool askingAboutReplacedWork = false; // the question about it is up
    bool savingReplacedWork = false;      // the save chooser is up for it
    /** Takes the processor's replaced work; `earlier` is the window's name and frame from before the restore. */
    void takeReplacedWork (const ProjectSettings* earlier);
    void replacedWorkAnswered (SaveChangesAnswer answer);
    bool writeReplacedWork (const juce::File& target);

    // Where the keys were, so that they come back after a dialog (see returnKeyFocusToStudio).
    void globalFocusChanged (juce::Component* focusedComponent) override;
    void focusOfChildComponentChanged (FocusChangeType cause) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    void noteWhereTheKeysAre();
    void mouseDown (const juce::MouseEvent& event) override; // any click in the studio (see the constructor)
    juce::Component::SafePointer<juce::Component> lastFocusInStudio; // the last of the editor's components with the keys
    bool keysWereInThisWindow = false;                                   // the last window with the keys was the editor's
    bool keysWentToADialog = false;                                      // since then, a modal dialog took them
    ProjectSettings savedProjectSettings; // the name and frame as saved, opened or started
    juce::uint32 seenRestoredSessions = 0; // the processor's restoredSessions this window has taken up
    juce::uint32 seenMediaArrivals = 0;    // the timeline's mediaArrivals last drawn

    struct HeaderRefreshTimer : juce::Timer
    {
        explicit HeaderRefreshTimer (GlowdeckEditor& e) : editor (e) {}
        void timerCallback() override { editor.refreshProjectHeader(); }
        GlowdeckEditor& editor;
    };
    HeaderRefreshTimer headerRefreshTimer { *this };
    void launchImportChooser (const juce::String& title, const juce::String& patterns,
                              void (GlowdeckEditor::*answer) (const juce::File&));


    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlowdeckEditor)
};
} // namespace gwk
