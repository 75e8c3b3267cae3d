// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/PluginEditor.h"
#include "look/PopUpLook.h"
#include "editor/ProjectFileChoosers.h"
#include "visual/ProjectInputs.h"
#include "visual/ScriptFonts.h"
#include "core/VisualModes.h"

namespace gwk
{
namespace
{
// Runs the studio's editor: it lays out header, stage, side panels, timeline and footer tabs, and
// routes what the user does in one part to the others and to the processor. Replacing a project
// goes through one gate: the action is parked in pendingReplace, the save question sets it free,
// and Save moves it on to afterSave until the file is written. The header refresh takes up
// sessions a host restored and the unsaved work they displaced. Keyboard focus is tracked so that
// keys return to the studio after dialogs. Chooser and alert answers arrive later, through
// SafePointers.
constexpr const char* projectPlaceholder = "Project";
constexpr const char* newTrackPlaceholder = "+ New Track";
constexpr const char* gpuOnText = "GPU: OpenGL Active";
constexpr const char* gpuOffText = "GPU: Hybrid 3D";
// The standalone start and the demo branch of startNewProject both use this name, so the start-up
// hub and the header agree on what is loaded.
constexpr const char* demoProjectName = "Auralith Demo Project";

/** Cuts a strip of min(amount, what is left) off one side. */
juce::Rectangle<int> takeLeft (juce::Rectangle<int>& r, int amount) { return r.removeFromLeft (juce::jmin (amount, r.getWidth())); }
juce::Rectangle<int> takeRight (juce::Rectangle<int>& r, int amount) { return r.removeFromRight (juce::jmin (amount, r.getWidth())); }

// Mouse buttons are masked out, so a key pressed while a button is held still counts as alone.
// Shift, Ctrl, Alt or Command make it false, so Shift+Space does not toggle playback.
bool isAlone (const juce::KeyPress& key) { return key.getModifiers().withoutMouseButtons() == juce::ModifierKeys(); }

// Takes the value in the parameter's own units and converts it, because setValueNotifyingHost
// expects 0 to 1. Passing 1.0 for "grid_rows" therefore means one row, not the top of the range.
// An id the state does not know is skipped.
void setPlainParameter (juce::AudioProcessorValueTreeState& state, const char* id, float plainValue)
{
    if (auto* p = state.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

// For values already between 0 and 1, which reach the host without conversion. Mixing this up with
// setPlainParameter would turn a plain 1 into the parameter's maximum.
void setNormalisedParameter (juce::AudioProcessorValueTreeState& state, const char* id, float value)
{
    if (auto* p = state.getParameter (id))
        p->setValueNotifyingHost (value);
}
} // namespace

//==============================================================================
StudioLayout StudioLayout::compute (int w, int h, bool showEffectsPool, bool showInspector, bool showTimeline)
{
    // Every strip is cut off what the previous ones left, so the order of the cuts decides which
    // part shrinks first when space runs out. Sizes below zero count as zero, and a part that gets
    // no room ends up with an empty rectangle.
    StudioLayout l;
    auto area = juce::Rectangle<int> (0, 0, juce::jmax (0, w), juce::jmax (0, h));

    // Header row.
    auto header = area.removeFromTop (juce::jmin (area.getHeight(), 36));
    auto row = header;
    // The four edge moves are clamped against the opposite edge, so a header narrower than 16 or
    // lower than 10 pixels collapses to an empty row instead of turning inside out. At full height
    // the row is 36 - 5 - 5 = 26 pixels high.
    row.setLeft (juce::jmin (row.getRight(), row.getX() + 8));
    row.setRight (juce::jmax (row.getX(), row.getRight() - 8));
    row.setTop (juce::jmin (row.getBottom(), row.getY() + 5));
    row.setBottom (juce::jmax (row.getY(), row.getBottom() - 5));
    l.title = takeLeft (row, 152);
    takeLeft (row, 8);
    l.projectMenu = takeLeft (row, 96);
    takeLeft (row, 6);
    l.newTrackMenu = takeLeft (row, 110);
    takeLeft (row, 8);
    l.effectsPoolButton = takeLeft (row, 94);
    // The right-hand buttons are cut from the outer edge inwards, so settings ends up rightmost
    // and the inspector button innermost. They come after the left-hand ones, so in a narrow
    // window the right side runs out of room first.
    l.settingsButton = takeRight (row, 72);
    takeRight (row, 6);
    l.popoutButton = takeRight (row, 102);
    takeRight (row, 6);
    l.gpuButton = takeRight (row, 114);
    takeRight (row, 6);
    l.inspectorButton = takeRight (row, 84);
    takeLeft (row, 8);
    takeRight (row, 8);
    // The project name takes whatever lies between the two button groups, less 8 pixels on either
    // side, and is the first part to vanish as the window narrows.
    l.projectName = row;

    // Footer tabs, centred as a group.
    auto footer = area.removeFromBottom (juce::jmin (area.getHeight(), 30));
    const int tabY = footer.getY() + (footer.getHeight() - 22) / 2;
    // The group is 560 wide: four tabs of 105 with gaps of 8 give the step of 113, and the last
    // tab starts at 452 and is 108 wide. In a window 1000 wide the first tab starts at 220 and the
    // last one ends at 780.
    const int tabX = (w - 560) / 2;
    const int offsets[] = { 0, 113, 226, 339, 452 };
    for (size_t i = 0; i < l.tabs.size(); ++i)
        l.tabs[i] = { tabX + offsets[i], tabY, i == 4 ? 108 : 105, 22 };

    // Content.
    auto content = area;
    if (showTimeline)
    {
        const int a = content.getHeight();
        // Below 667 pixels of content the timeline gets a fixed 240, or all there is when that is
        // less. From 667 on it takes 36 percent up to 310: 667 gives 240, so there is no jump at
        // the switch, 800 gives 288, and 862 or more gives 310.
        const int strip = juce::jmin (a, a < 667 ? 240 : juce::jmin (a * 36 / 100, 310));
        auto t = content.removeFromBottom (strip);
        t.setLeft (juce::jmin (t.getRight(), t.getX() + 4));
        t.setRight (juce::jmax (t.getX(), t.getRight() - 4));
        t.setTop (juce::jmin (t.getBottom(), t.getY() + 2));
        t.setBottom (juce::jmax (t.getY(), t.getBottom() - 2));
        l.timeline = t;
    }

    // The side panels are cut from what the timeline left, so they end above it instead of running
    // down to the footer. Hiding the timeline makes them and the stage taller.
    auto rest = content;
    rest.setLeft (juce::jmin (rest.getRight(), rest.getX() + 4));
    rest.setRight (juce::jmax (rest.getX(), rest.getRight() - 4));
    rest.setTop (juce::jmin (rest.getBottom(), rest.getY() + 4));
    rest.setBottom (juce::jmax (rest.getY(), rest.getBottom() - 4));
    if (showEffectsPool)
    {
        // A panel takes its width plus a gap of 4, and only when it is shown. With both panels out
        // the stage loses 255 + 4 + 265 + 4 = 528 pixels of width, and hiding one gives its share
        // back to the stage.
        l.effectsPool = takeLeft (rest, 255);
        takeLeft (rest, 4);
    }
    if (showInspector)
    {
        l.inspector = takeRight (rest, 265);
        takeRight (rest, 4);
    }
    l.stage = rest;

    // The export dialog keeps 16 pixels free on each side and stops growing at 680 by 440. A
    // window of 1280 by 720 puts it at 300, 140; one of 600 by 400 shrinks it to 568 by 368.
    const int dw = juce::jmin (w, 712) - 32, dh = juce::jmin (h, 472) - 32;
    l.dialog = { (w - dw) / 2, (h - dh) / 2, dw, dh };
    return l;
}

//==============================================================================
GlowdeckEditor::GlowdeckEditor (GlowdeckProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      mainCanvas (p),
      effectsPool (p.parameters),
      inspector (p.parameters),
      timelineEditor (p),
      projectHub (p, mainCanvas)
{
    // The editor's own look, which its children inherit; its pop-ups take it from the component that
    // opens them (see PopUpLook.h). The process-wide default is left alone: other editors share it.
    setLookAndFeel (&lookAndFeel);
    // Lets the editor itself hold the keys. returnKeyFocusToStudio falls back to it when neither
    // the export dialog, the hub nor the timeline is showing.
    setWantsKeyboardFocus (true);

    titleLabel.setText ("AURALITH STUDIO", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (14.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xffe4e4e7));
    addAndMakeVisible (titleLabel);

    projectNameLabel.setFont (withScriptFallback (juce::Font (13.0f)));
    projectNameLabel.setJustificationType (juce::Justification::centred);
    projectNameLabel.setMinimumHorizontalScale (0.7f);
    // Clicks on the name pass through to the editor behind it.
    projectNameLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (projectNameLabel);

    setupHeaderDropdownMenus();
    wireHeader();

    mainCanvas.setProjectFrameSize (projectSettings.width, projectSettings.height); // the stage shows the project's frame
    addAndMakeVisible (mainCanvas);
    addAndMakeVisible (effectsPool);
    addAndMakeVisible (inspector);
    addAndMakeVisible (timelineEditor);

    wireEffectsPool();
    wireInspector();
    wireTimelineEditor();

    // The timeline may have no selected track, or an index that its track list does not cover, so
    // the index is checked against the model before the inspector is filled.
    const int selected = timelineEditor.selectedTrackIndex;
    if (selected >= 0 && selected < (int) processorRef.timelineModel.tracks.size())
        showTrackInInspector (selected);

    // The tabs come before the hub on purpose: children added later lie in front, so the hub
    // covers the whole studio, tabs included. It is added hidden and shown only in standalone
    // start-up or on request.
    wireFooterTabs();
    addChildComponent (projectHub);
    // Escape over the settings reaches the editor from the hub and from its name box, which hides it.
    projectHub.setWantsKeyboardFocus (true);
    // Without this the name box would swallow Escape, and the editor's own key handler could not
    // hide the hub while the user is typing in it.
    projectHub.titleEditor.setEscapeAndReturnKeysConsumed (false);
    wireProjectHub();

    if (isStandalone())
    {
        // The standalone studio starts on the demo project the processor was built with, and the
        // start-up hub's title names it, so launching the editor from there opens what it says.
        if (processorRef.currentProjectFile.isEmpty())
            projectSettings.name = demoProjectName;
        // The hub gets the name before it becomes visible, and the start-up mode is set after the
        // page, so the hub opens over a studio that is already laid out.
        projectHub.setProjectSettings (projectSettings);
        processorRef.ensureStandaloneAudioOutputInitialized();
        setWorkspacePage (StudioWorkspacePage::EditAndTimeline);
        projectHub.setStartupMode (true);
        projectHub.refreshAudioDeviceList();
        projectHub.setVisible (true);
        projectHub.toFront (false);
    }
    else
    {
        setWorkspacePage (StudioWorkspacePage::FxAndColorLab);
    }

    setResizable (true, false);
    // The limits are in force before setSize below, so the first size is held to the same range as
    // later resizing by the user.
    setResizeLimits (minimumWidth, minimumHeight, 3840, 2160);
    // The starting height depends on the wrapper. In a host this size is used as it stands; in the
    // standalone it is only a wish that is cut down to the display below.
    juce::Point<int> size (defaultWidth, isStandalone() ? standaloneHeight : hostHeight);
    if (isStandalone())
    {
        // The standalone window opens around the editor at this size: small enough for the display.
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            size = fitFirstWindow (size, { standaloneFrameWidth, standaloneFrameHeight }, display->userArea).editorSize;
        // The editor has no window around it while it is being constructed, so the look sharing
        // and the exact fit wait for the message loop. The SafePointer covers an editor deleted
        // before the call runs.
        juce::MessageManager::callAsync ([self = juce::Component::SafePointer<GlowdeckEditor> (this)] {
            if (self != nullptr)
            {
                self->shareLookWithStandaloneWindow();
                self->fitStandaloneWindowToDisplay();
            }
        });
    }
    // Triggers resized(), which places all the child components, so it has to follow their
    // creation and the choice of the page.
    setSize (size.x, size.y);

    // Walks the children that exist at this moment. Components added later, such as the export
    // dialog, are not listened to directly; their unused keys climb to the editor because it is
    // their parent.
    attachGlobalKeyListeners (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    addMouseListener (this, true); // clicks on any part tell where the keys went with them

    // The project the processor holds keeps its name and frame when a window opens on it again (a
    // restarted Standalone, a host reopening the editor).
    ++processorRef.openStudioWindows;
    // Remembers the restore count as it stands, so that refreshProjectHeader does not take a
    // restore from before this window for a new one. What that restore brought is picked up from
    // sessionProject just below.
    seenRestoredSessions = processorRef.restoredSessions.load();
    if (const auto& session = processorRef.sessionProject; session.known)
    {
        projectSettings.name = session.name;
        projectSettings.width = session.width;
        projectSettings.height = session.height;
        projectSettings.fps = session.fps;
        projectHub.setProjectSettings (projectSettings);
    }

    // The project as the editor finds it counts as it is; the header follows its changes.
    savedProjectSettings = projectSettings;
    // The baseline has to be set first: the refresh compares the current settings with
    // savedProjectSettings and writes the result into the processor's session. Without it the
    // untouched project could show as changed.
    refreshProjectHeader();
    headerRefreshTimer.startTimerHz (4);
}

// Takes the editor apart from the outside in: first whatever could still call into it or point at
// its look, then the windows and choosers it owns. Listeners go while the children still exist,
// since detaching walks the same tree that attaching did. Lent looks are taken back because the
// components around the editor may outlive it, and entries already deleted read as null.
GlowdeckEditor::~GlowdeckEditor()
{
    for (auto& lent : lookLentTo)
        if (lent != nullptr)
            lent->setLookAndFeel (nullptr);
    headerRefreshTimer.stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    detachGlobalKeyListeners (this);
    exportOverlay.reset(); // ends a running export as cancelled
    popoutWindow.reset();
    // Comes after the pop-out window is gone, as that window uses the same look. JUCE requires
    // that no component still refers to a look when it is destroyed.
    setLookAndFeel (nullptr);
    // The choosers go with their slots, before anything they could answer into.
    importChooser.reset();
    projectChooser.reset();
    // Work a restore replaced and nobody answered for stays with the processor for the next window.
    if (replacedWork != nullptr && processorRef.replacedUnsavedWork == nullptr)
        processorRef.replacedUnsavedWork = std::move (replacedWork->state);
    // Balances the increment in the constructor, after the replaced work has been handed back to
    // the processor.
    --processorRef.openStudioWindows;
}

// The standalone differs from a host in several places here: it opens with the hub in front, fits
// its own window to the display and sets up audio output itself.
bool GlowdeckEditor::isStandalone() const noexcept
{
    return processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

//==============================================================================
void GlowdeckEditor::setupHeaderDropdownMenus()
{
    // The item ids are the contract with handleProjectMenuSelection and
    // handleNewTrackMenuSelection. In the track menu they do not follow the displayed order, so an
    // item can move freely, but its number must change in both places at once.
    projectMenu.setTextWhenNothingSelected (projectPlaceholder);
    AuralithLookAndFeel::styleAsMenuButton (projectMenu);
    AuralithLookAndFeel::styleAsMenuButton (newTrackMenu);
    projectMenu.addItem ("New Blank Project", 1);
    projectMenu.addItem ("Load Demo Project", 2);
    projectMenu.addSeparator();
    projectMenu.addItem ("Open Project... (Ctrl+O)", 3);
    projectMenu.addItem ("Save Project (Ctrl+S)", 4);
    projectMenu.addItem ("Save Project As...", 5);
    projectMenu.addSeparator();
    projectMenu.addItem ("Project & Audio Settings...", 6);
    projectMenu.addItem ("Deliver / Export MP4...", 7);

    newTrackMenu.setTextWhenNothingSelected (newTrackPlaceholder);
    newTrackMenu.addItem ("Duplicate Selected Track", 100);
    newTrackMenu.addSeparator();
    newTrackMenu.addItem ("Add Video / Scene Track (V)", 1);
    newTrackMenu.addItem ("Add Title / Lyric Track (T)", 2);
    newTrackMenu.addItem ("Add Media Track (Video / Image) (M)", 6);
    newTrackMenu.addItem ("Add Snap Filter Track (FX)", 7);
    newTrackMenu.addSeparator();
    newTrackMenu.addItem ("Add Audio Track (Import Audio) (A)", 3);
    newTrackMenu.addItem ("Add Audio Track (Test Synth Loop)", 4);

    // Both boxes work as menus: act on the choice, then show the placeholder again.
    auto asMenu = [this] (juce::ComboBox& box, const char* placeholder, void (GlowdeckEditor::*handler) (int)) {
        // Setting the id back to 0 after the handler makes the box behave as a menu: a ComboBox
        // reports only changes of its selection, so choosing "Save Project" twice in a row would
        // otherwise work once. The reset sends no notification, and the test for ids below 1 drops
        // any change that leaves nothing selected.
        box.onChange = [this, &box, placeholder, handler] {
            const int id = box.getSelectedId();
            if (id < 1)
                return;
            (this->*handler) (id);
            box.setSelectedId (0, juce::dontSendNotification);
            box.setTextWhenNothingSelected (placeholder);
        };
    };
    asMenu (projectMenu, projectPlaceholder, &GlowdeckEditor::handleProjectMenuSelection);
    asMenu (newTrackMenu, newTrackPlaceholder, &GlowdeckEditor::handleNewTrackMenuSelection);

    addAndMakeVisible (projectMenu);
    addAndMakeVisible (newTrackMenu);
}

// Each panel button flips one of the show flags, mirrors it in its own toggle state and in the
// panel's visibility, then lays out again so the stage takes or gives up the space.
// setWorkspacePage writes the same flags, so choosing a page overrides what was toggled here.
void GlowdeckEditor::wireHeader()
{
    effectsPoolButton.onClick = [this] {
        showEffectsPool = ! showEffectsPool;
        effectsPoolButton.setToggleState (showEffectsPool, juce::dontSendNotification);
        effectsPool.setVisible (showEffectsPool);
        resized();
    };
    effectsPoolButton.setToggleState (true, juce::dontSendNotification);
    addAndMakeVisible (effectsPoolButton);

    inspectorButton.onClick = [this] {
        showInspector = ! showInspector;
        inspectorButton.setToggleState (showInspector, juce::dontSendNotification);
        inspector.setVisible (showInspector);
        resized();
    };
    inspectorButton.setToggleState (true, juce::dontSendNotification);
    addAndMakeVisible (inspectorButton);

    gpuButton.onClick = [this] {
        // The main canvas holds the state that counts. The new value is derived from it once and
        // then applied to the pop-out stage as well, so the two never toggle against each other.
        const bool on = ! mainCanvas.openGLEnabled.load();
        mainCanvas.setOpenGLAccelerationEnabled (on);
        if (popoutWindow != nullptr && popoutWindow->stageCanvas != nullptr)
            popoutWindow->stageCanvas->setOpenGLAccelerationEnabled (on);
        gpuButton.setButtonText (on ? gpuOnText : gpuOffText);
        gpuButton.setToggleState (on, juce::dontSendNotification);
    };
    addAndMakeVisible (gpuButton);

    popoutButton.onClick = [this] { togglePopoutWindow(); };
    addAndMakeVisible (popoutButton);

    settingsButton.onClick = [this] { showHubSettingsMode(); };
    addAndMakeVisible (settingsButton);
}

void GlowdeckEditor::wireEffectsPool()
{
    effectsPool.onImportVideo = [this] { openCustomVideoFileChooser(); };
    effectsPool.onImportAudio = [this] { openCustomAudioFileChooser(); };
    effectsPool.onImportModel = [this] (const juce::String& patterns, const juce::String& title) {
        openCustomModelFileChooser (patterns, title);
    };
    effectsPool.onImportObjModel = [this] { openCustomObjFileChooser(); };
    effectsPool.onImportShader = [this] { openCustomFragFileChooser(); };
    effectsPool.onImportLogo = [this] { openCustomLogoFileChooser(); };
    // Picking a mode also switches the base grid on for times without a scene, and then hands the
    // mode to the scene that is active or selected. The flag is the same one the live preview
    // switch sets.
    effectsPool.onVisualModeSelected = [this] (int mode) {
        processorRef.baseGridWhenNoScene = true;
        timelineEditor.assignVisualModeToActiveOrSelectedScene (mode);
        mainCanvas.repaint();
    };
    effectsPool.onLivePreviewChanged = [this] (bool on) {
        processorRef.baseGridWhenNoScene = on;
        mainCanvas.repaint();
    };
    effectsPool.onGridSizeChanged = [this] (int rows, int cols) { timelineEditor.assignGridSizeToActiveOrSelectedScene (rows, cols); };
}

// Connects the inspector's edits to their owners. The overlay text goes to two places: the
// processor's copy is the one syncUiAfterProjectLoad reads back into the text box, and the
// renderer's copy is what the stage draws now. Parameter edits made by hand are passed to the
// timeline so its automation can follow them.
void GlowdeckEditor::wireInspector()
{
    inspector.onOverlayTextChanged = [this] (const juce::String& text) {
        processorRef.overlayTitleText = text;
        mainCanvas.overlayRenderer.titleText = text;
        mainCanvas.repaint();
    };
    inspector.onParameterEditedByHand = [this] (const juce::String& id, float value) {
        processorRef.timelineModel.syncManualParameterChangeToAutomation (id, value);
    };
    inspector.onImportModel = [this] (const juce::String& patterns, const juce::String& title) {
        openCustomModelFileChooser (patterns, title);
    };
    inspector.onImportObjModel = [this] { openCustomObjFileChooser(); };
    inspector.onImportShader = [this] { openCustomFragFileChooser(); };
    inspector.onImportLogo = [this] { openCustomLogoFileChooser(); };
    inspector.onLogoToMediaTrack = [this] { logoToMediaTrack(); };
    inspector.onClearLogo = [this] { clearLogo(); };
}

void GlowdeckEditor::wireTimelineEditor()
{
    timelineEditor.onTrackSelected = [this] (int index) { showTrackInInspector (index); };
    timelineEditor.onExportRequested = [this] { exportVideoInteractive(); };
    timelineEditor.onOpenProjectHub = [this] { showHubSettingsMode(); };
}

// Two of the five tabs open something instead of switching the page: the project tab shows the hub
// and the deliver tab starts the export. They leave currentWorkspacePage alone, so the page
// underneath stays as it was.
void GlowdeckEditor::wireFooterTabs()
{
    projectTab.onClick = [this] { showHubSettingsMode(); };
    editTimelineTab.onClick = [this] { setWorkspacePage (StudioWorkspacePage::EditAndTimeline); };
    fxColorLabTab.onClick = [this] { setWorkspacePage (StudioWorkspacePage::FxAndColorLab); };
    stageViewTab.onClick = [this] { setWorkspacePage (StudioWorkspacePage::StageView); };
    deliverTab.onClick = [this] { exportVideoInteractive(); };
    for (auto* tab : { &projectTab, &editTimelineTab, &fxColorLabTab, &stageViewTab, &deliverTab })
        addAndMakeVisible (*tab);
}

// The hub replaces projects by itself, so it has to pass through the same save question as the
// menu: it hands over the replacing step as a callback, which runs only when nothing is unsaved or
// the user has agreed.
void GlowdeckEditor::wireProjectHub()
{
    projectHub.onToggleMaximize = [this] { toggleWindowMaximize(); };
    projectHub.onClose = [this] {
        projectHub.setVisible (false);
        returnKeyFocusToStudio();
    };
    projectHub.onApplySettings = [this] (const ProjectSettings& s) { applyHubSettings (s); };
    projectHub.beforeReplacingProject = [this] (std::function<void()> replace) {
        replaceProjectAfterAsking (std::move (replace));
    };
    projectHub.onProjectMatchesFile = [this] { markProjectUnchanged(); };
}

//==============================================================================
void GlowdeckEditor::setWorkspacePage (StudioWorkspacePage page)
{
    // A page is a preset of the three show flags. The flags are chosen first, then copied to the
    // header buttons and the panels' visibility, and resized() comes last because it reads them. A
    // page without a case of its own keeps the panels as they are.
    currentWorkspacePage = page;
    editTimelineTab.setToggleState (page == StudioWorkspacePage::EditAndTimeline, juce::dontSendNotification);
    fxColorLabTab.setToggleState (page == StudioWorkspacePage::FxAndColorLab, juce::dontSendNotification);
    stageViewTab.setToggleState (page == StudioWorkspacePage::StageView, juce::dontSendNotification);

    switch (page)
    {
        case StudioWorkspacePage::EditAndTimeline: showEffectsPool = showInspector = showTimeline = true; break;
        case StudioWorkspacePage::FxAndColorLab:
            showEffectsPool = showInspector = true;
            showTimeline = false;
            inspector.setActiveInspectorTab (FXRackPanel::colorAndFxTab); // the page is named after it
            break;
        case StudioWorkspacePage::StageView: showEffectsPool = showInspector = showTimeline = false; break;
        default: break;
    }

    effectsPoolButton.setToggleState (showEffectsPool, juce::dontSendNotification);
    inspectorButton.setToggleState (showInspector, juce::dontSendNotification);
    effectsPool.setVisible (showEffectsPool);
    inspector.setVisible (showInspector);
    timelineEditor.setVisible (showTimeline);

    resized();
    repaint();
}

// Settings are filled in before the hub becomes visible, and the focus is requested after it,
// because returnKeyFocusToStudio chooses the hub only once it is showing. An open export dialog
// still takes precedence for the keys.
void GlowdeckEditor::openSettingsModal (bool startupMode)
{
    // The hub shows the settings in force: an edit closed without Apply is not shown as if it held.
    projectHub.setProjectSettings (projectSettings);
    projectHub.setStartupMode (startupMode);
    projectHub.refreshAudioDeviceList();
    projectHub.setVisible (true);
    projectHub.toFront (false);
    returnKeyFocusToStudio(); // Escape closes it, wherever it was opened from
}

void GlowdeckEditor::showHubSettingsMode() { openSettingsModal (false); }

// Registers the editor on a component and, recursively, on everything below it. JUCE asks a
// component's key listeners before its own keyPressed, which is how Space reaches the transport
// even while a button that would react to it has the focus.
void GlowdeckEditor::attachGlobalKeyListeners (juce::Component* component)
{
    if (component == nullptr)
        return;
    component->addKeyListener (this);
    for (auto* child : component->getChildren())
        attachGlobalKeyListeners (child);
}

// Mirror image of attachGlobalKeyListeners. It must run while the children are alive, or their
// listener lists would keep a pointer to the deleted editor.
void GlowdeckEditor::detachGlobalKeyListeners (juce::Component* component)
{
    if (component == nullptr)
        return;
    component->removeKeyListener (this);
    for (auto* child : component->getChildren())
        detachGlobalKeyListeners (child);
}

// Gives the keys to the frontmost working part: export dialog, then hub, then timeline, then the
// editor itself. It does nothing while the editor is off screen or something modal is open. When
// the target or one of its children already has the focus, it is left there, so a text box inside
// the hub is not interrupted.
void GlowdeckEditor::returnKeyFocusToStudio()
{
    if (! isShowing() || juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
        return;
    juce::Component* target = this;
    if (exportDialog != nullptr && exportDialog->isShowing())
        target = exportDialog.get();
    else if (projectHub.isShowing())
        target = &projectHub;
    else if (timelineEditor.isShowing())
        target = &timelineEditor;
    if (! target->hasKeyboardFocus (true))
        target->grabKeyboardFocus();
}

void GlowdeckEditor::focusOfChildComponentChanged (FocusChangeType) { noteWhereTheKeysAre(); }
void GlowdeckEditor::focusGained (FocusChangeType) { noteWhereTheKeysAre(); }
void GlowdeckEditor::focusLost (FocusChangeType) { noteWhereTheKeysAre(); }

void GlowdeckEditor::noteWhereTheKeysAre()
{
    // Told at once when the keys come into the editor or leave it, before a dialog can close or the
    // window take them back in the same breath; moves inside the editor are seen in globalFocusChanged.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr)
        return;
    // lastFocusInStudio records children only. When the editor itself has the keys the earlier
    // child stays remembered, so globalFocusChanged can still return to it. The two flags say
    // where the keys were last seen: in this window, or in a modal dialog opened from it.
    if (focused == this || isParentOf (focused))
    {
        if (focused != this)
            lastFocusInStudio = focused;
        keysWereInThisWindow = true;
        keysWentToADialog = false;
    }
    else if (auto* window = focused->getTopLevelComponent(); window != getTopLevelComponent() && window->isCurrentlyModal (false))
    {
        keysWentToADialog = true; // a chooser or an alert opened from the studio
    }
}

void GlowdeckEditor::mouseDown (const juce::MouseEvent&)
{
    // Heard after the clicked part took the click (and the keys, when it wants them).
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && isParentOf (focused))
        lastFocusInStudio = focused;
}

void GlowdeckEditor::globalFocusChanged (juce::Component* focused)
{
    auto* window = getTopLevelComponent();
    // Focus landed inside the studio, which settles the matter: any dialog is over as far as the
    // keys are concerned, and this control is the one to return to later.
    if (focused != nullptr && (focused == this || isParentOf (focused)))
    {
        if (focused != this)
            lastFocusInStudio = focused;
        keysWereInThisWindow = true;
        keysWentToADialog = false;
        return;
    }

    if (focused == nullptr)
    {
        // The keys went nowhere: a dialog that had them closed, or a panel that had them went (the
        // export dialog), or the app went to the background (the window then has no focus: left alone;
        // so is a dialog still up, which decides when it closes).
        if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
            return;
        const auto* peer = getPeer();
        // The exchange comes first in the condition, so the dialog flag is cleared even when the
        // keys were not in this window before. Example: an alert opens and sets the flag, it
        // closes and the focus becomes null, both flags are true and the studio takes the keys.
        // The next null focus, say from switching to another application, finds the flag cleared.
        const bool dialogClosed = std::exchange (keysWentToADialog, false) && keysWereInThisWindow;
        if (dialogClosed || (keysWereInThisWindow && peer != nullptr && peer->isFocused()))
            returnKeyFocusToStudio();
        return;
    }

    auto* focusedWindow = focused->getTopLevelComponent();
    // Another window has the keys. The order of the tests matters: a window that is no longer
    // modal is still treated as the closing dialog while keysWentToADialog is set, and only
    // otherwise does the studio give up its claim.
    if (focusedWindow != window)
    {
        // A chooser or an alert holds the keys while it is up (it may be closing by the time this is
        // heard: noteWhereTheKeysAre saw it take them); any other window takes them for good.
        if (focusedWindow->isCurrentlyModal (false))
            keysWentToADialog = true;
        else if (! keysWentToADialog)
            keysWereInThisWindow = false;
        return;
    }

    // The window around the editor took the keys itself (it does when the system gives it the focus
    // back): they go back to where they were in the studio, or to the timeline. A control of the
    // window's own that the user chose keeps them.
    keysWereInThisWindow = true;
    keysWentToADialog = false;
    if (focused != window)
        return;
    // The remembered control is used only if it still exists, still sits inside the editor, is on
    // screen and accepts keys, with nothing modal open. A control in a panel hidden meanwhile
    // fails this test, and the usual order of targets applies instead.
    auto* last = lastFocusInStudio.getComponent();
    if (last != nullptr && isParentOf (last) && last->isShowing() && last->getWantsKeyboardFocus()
        && juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0)
        last->grabKeyboardFocus();
    else
        returnKeyFocusToStudio();
}

GlowdeckEditor::FirstWindowFit GlowdeckEditor::fitFirstWindow (juce::Point<int> wanted, juce::Point<int> frame,
                                                               juce::Rectangle<int> area)
{
    // The editor gets the wanted size less whatever the area cannot hold once the frame is added,
    // but never less than the minimum. With a frame of 16 by 40, an area of 1920 by 1040 and 1200
    // by 700 wanted, and minimums below that, the window is 1216 by 740 and sits at 352, 150.
    FirstWindowFit fit;
    fit.editorSize = { juce::jmax (minimumWidth, juce::jmin (wanted.x, area.getWidth() - frame.x)),
                       juce::jmax (minimumHeight, juce::jmin (wanted.y, area.getHeight() - frame.y)) };
    const int w = fit.editorSize.x + frame.x, h = fit.editorSize.y + frame.y;
    // The offset is not allowed below 0. When even the minimum size is larger than the area, the
    // window starts at the area's top left corner and runs over at the right or bottom, which
    // keeps its title bar on screen.
    fit.windowBounds = { area.getX() + juce::jmax (0, (area.getWidth() - w) / 2),
                         area.getY() + juce::jmax (0, (area.getHeight() - h) / 2), w, h };
    return fit;
}

// The constructor had to assume a frame size; here the real window exists, so the frame is
// measured as window minus editor and the fit is computed again. It leaves a full-screen window
// alone, and does nothing in a window that is not a DocumentWindow.
void GlowdeckEditor::fitStandaloneWindowToDisplay()
{
    auto* window = dynamic_cast<juce::DocumentWindow*> (getTopLevelComponent());
    if (window == nullptr || window->isFullScreen())
        return;
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds());
    if (display == nullptr)
        return;

    const auto area = display->userArea;
    if (area.contains (window->getScreenBounds()))
        return; // it fits where it is

    // Has to be measured before setSize below, since the editor and the window change size there
    // and the difference might not hold at every moment in between.
    const juce::Point<int> frame (window->getWidth() - getWidth(), window->getHeight() - getHeight());
    const auto fit = fitFirstWindow ({ getWidth(), getHeight() }, frame, area);
    if (fit.editorSize != juce::Point<int> (getWidth(), getHeight()))
        setSize (fit.editorSize.x, fit.editorSize.y); // the window follows its content
    // Only the position is set. The size has already followed from the editor, and setting the
    // window's bounds as well would resize it a second time.
    window->setTopLeftPosition (fit.windowBounds.getPosition());
}

void GlowdeckEditor::shareLookWithStandaloneWindow()
{
    // Each component around the editor that is not one of its parents takes the look, not the window as
    // a whole: a look set on the window would be sent down into the editor, whose sliders would then
    // remake their value boxes in other colours.
    if (! lookLentTo.empty())
        return;
    // Climbs from the editor to the top and, at each level, lends the look to the siblings of the
    // branch that contains the editor. With an editor inside a content holder inside a window,
    // that means the holder's other children and the window's other children, such as its buttons.
    for (auto* parent = getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        for (auto* child : parent->getChildren())
            if (child != this && ! child->isParentOf (this))
            {
                child->setLookAndFeel (&lookAndFeel);
                // The list serves two purposes: the destructor uses it to take the look back
                // before it is destroyed, and a list with entries makes a later call return at
                // once.
                lookLentTo.emplace_back (child);
            }
}

void GlowdeckEditor::toggleWindowMaximize()
{
    auto* top = getTopLevelComponent();
    if (top == nullptr)
        return;

    if (auto* window = dynamic_cast<juce::DocumentWindow*> (top))
    {
        window->setFullScreen (! window->isFullScreen());
        // Read back from the window instead of assumed, so the flag matches what the window
        // reports after the request.
        windowMaximized = window->isFullScreen();
        return;
    }

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr)
        return;

    // In a window that is not a DocumentWindow, maximising is imitated with bounds. The old bounds
    // are saved before the window grows, and windowMaximized decides whether the next call
    // restores them or saves new ones.
    if (windowMaximized)
    {
        top->setBounds (restoreBounds);
        windowMaximized = false;
    }
    else
    {
        restoreBounds = top->getBounds();
        top->setBounds (display->userArea);
        windowMaximized = true;
    }
}

//==============================================================================
void GlowdeckEditor::resized()
{
    // All positions come from one compute call based on the current size and the three show flags.
    // Hidden panels keep their old bounds, so whoever shows one has to call resized() afterwards,
    // as the header buttons and setWorkspacePage do.
    const auto l = StudioLayout::compute (getWidth(), getHeight(), showEffectsPool, showInspector, showTimeline);
    titleLabel.setBounds (l.title);
    projectNameLabel.setBounds (l.projectName);
    projectMenu.setBounds (l.projectMenu);
    newTrackMenu.setBounds (l.newTrackMenu);
    effectsPoolButton.setBounds (l.effectsPoolButton);
    settingsButton.setBounds (l.settingsButton);
    popoutButton.setBounds (l.popoutButton);
    gpuButton.setBounds (l.gpuButton);
    inspectorButton.setBounds (l.inspectorButton);

    // Must be in the order in which StudioLayout fills its tabs, from left to right, because the
    // two are paired by index.
    juce::TextButton* tabs[] = { &projectTab, &editTimelineTab, &fxColorLabTab, &stageViewTab, &deliverTab };
    for (size_t i = 0; i < l.tabs.size(); ++i)
        tabs[i]->setBounds (l.tabs[i]);

    if (showEffectsPool)
        effectsPool.setBounds (l.effectsPool);
    if (showInspector)
        inspector.setBounds (l.inspector);
    if (showTimeline)
        timelineEditor.setBounds (l.timeline);
    mainCanvas.setBounds (l.stage);

    projectHub.setBounds (getLocalBounds());
    if (exportOverlay != nullptr)
        exportOverlay->setBounds (getLocalBounds());
    if (exportDialog != nullptr)
    {
        // The dialog is laid out and raised again on each pass, so it stays centred and in front
        // while the window is resized or panels are toggled behind it.
        exportDialog->setBounds (l.dialog);
        exportDialog->toFront (false);
    }
}

void GlowdeckEditor::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colour (0xff111114));

    // The bars must match the strips that StudioLayout::compute cuts off: 36 at the top and 30 at
    // the bottom. The dark line under the header is the first row of the content area, while the
    // footer's line is the footer's own first row.
    const int header = juce::jmin (h, 36);
    g.setColour (juce::Colour (0xff1e1e24));
    g.fillRect (0, 0, w, header);
    g.setColour (juce::Colour (0xff0d0d10));
    g.fillRect (0, header, w, 1);

    const int footer = juce::jmin (h, 30);
    g.setColour (juce::Colour (0xff1b1b20));
    g.fillRect (0, h - footer, w, footer);
    g.setColour (juce::Colour (0xff0d0d10));
    g.fillRect (0, h - footer, w, 1);
}

void GlowdeckEditor::paintOverChildren (juce::Graphics& g)
{
    if (exportDialog == nullptr)
        return;
    // Everything but the dialog is dimmed.
    juce::Graphics::ScopedSaveState state (g);
    // Drawn after the children, so the dimming covers them as well. Cutting the dialog's rectangle
    // out of the clip keeps it at full brightness, and the saved state puts the clip back
    // afterwards.
    g.excludeClipRegion (exportDialog->getBounds());
    g.fillAll (juce::Colours::black.withAlpha (0.6f));
}

//==============================================================================
bool GlowdeckEditor::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    // The listener form of keyPressed, heard before the focused component handles the key itself.
    // It claims only plain Space; in a text box it declines, so the space is typed. All other
    // shortcuts wait for the form below, which sees just the keys nobody nearer the focus has
    // used.
    if (key.getKeyCode() == juce::KeyPress::spaceKey && isAlone (key)
        && dynamic_cast<juce::TextEditor*> (originatingComponent) == nullptr)
    {
        timelineEditor.togglePlayPause();
        return true;
    }
    return false;
}

bool GlowdeckEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    // Ctrl and Command are treated alike on all platforms. Shift is not looked at in the letter
    // shortcuts that follow, so Ctrl+Shift+S saves just as Ctrl+S does.
    const bool command = mods.isCtrlDown() || mods.isCommandDown();

    if (code == juce::KeyPress::spaceKey && isAlone (key))
    {
        timelineEditor.togglePlayPause();
        return true;
    }
    if (command && (code == 'O' || code == 'o'))
    {
        openProjectInteractive();
        return true;
    }
    if (command && (code == 'S' || code == 's'))
    {
        saveProjectToOwnFile();
        return true;
    }
    if (code == juce::KeyPress::F11Key && isAlone (key))
    {
        toggleWindowMaximize();
        return true;
    }
    // Escape is offered to the export dialog before the hub. If the dialog declines it the key is
    // reported as unused, and the hub behind it stays open.
    if (code == juce::KeyPress::escapeKey && isAlone (key) && exportDialog != nullptr)
        return exportDialog->keyPressed (key); // closes it unless it renders
    if (code == juce::KeyPress::escapeKey && isAlone (key) && projectHub.isVisible())
    {
        projectHub.setVisible (false);
        returnKeyFocusToStudio();
        return true;
    }
    // Delete removes the timeline's selection from wherever the keys are in the studio, as undo does
    // (text boxes keep their own).
    if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && isAlone (key)
        && timelineEditor.isVisible())
        return timelineEditor.keyPressed (key);
    // Undo and redo of the timeline work wherever the focus is (text boxes keep their own): after a
    // menu or a dialog the focus may come back to another control than the timeline panel.
    if (command && (code == 'Z' || code == 'z' || code == 'Y' || code == 'y') && timelineEditor.isVisible())
        return timelineEditor.keyPressed (juce::KeyPress (juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) code),
                                                          mods, key.getTextCharacter()));
    // The pool's answer is passed on: at the first or last effect it returns false, so the key
    // counts as unused. The list box of the pool forwards its own arrow keys, which is how they
    // arrive here when the list has the focus.
    if (code == juce::KeyPress::upKey && isAlone (key))
        return effectsPool.selectNextVisualMode (-1);
    if (code == juce::KeyPress::downKey && isAlone (key))
        return effectsPool.selectNextVisualMode (+1);
    return false;
}

//==============================================================================
void GlowdeckEditor::showTrackInInspector (int trackIndex)
{
    // An index outside the track list leaves the inspector on the track it shows. The code sent
    // along is asked from the model by position, so it belongs to the track's present place in the
    // list.
    auto& model = processorRef.timelineModel;
    if (trackIndex < 0 || trackIndex >= (int) model.tracks.size())
        return;
    const auto& track = model.tracks[(size_t) trackIndex];
    inspector.setSelectedTrackInfo (trackIndex, model.getTrackCode (trackIndex), track.name, (int) track.type);
}

// Brings the button in line with the canvas, for cases where acceleration was changed by something
// other than the button. It is called when the hub's settings are applied.
void GlowdeckEditor::updateGpuButton()
{
    const bool on = mainCanvas.openGLEnabled.load();
    gpuButton.setButtonText (on ? gpuOnText : gpuOffText);
    gpuButton.setToggleState (on, juce::dontSendNotification);
}

// The settings are stored first because each later step reads them: syncUiAfterProjectLoad passes
// them to the hub and the stages, and refreshProjectHeader compares them with the saved ones. The
// baseline is left alone, so a new name, size or frame rate shows as an unsaved change.
void GlowdeckEditor::applyHubSettings (const ProjectSettings& settings)
{
    projectSettings = settings;
    projectHub.setVisible (false);
    updateGpuButton();
    setWorkspacePage (settings.openTimelineEditor ? StudioWorkspacePage::EditAndTimeline
                                                  : StudioWorkspacePage::FxAndColorLab);
    if (isStandalone())
        processorRef.ensureStandaloneAudioOutputInitialized();
    syncUiAfterProjectLoad();
    refreshProjectHeader();
    returnKeyFocusToStudio(); // on the page just chosen
}

// Pushes the state held by the processor and projectSettings into every view, including an open
// pop-out stage. Callers must therefore update both before calling it. Restored sessions and
// reinstated work pass true, which the timeline receives as keepParameterValues; open, new project
// and hub settings use the default. The text box is filled without a notification, so it does not
// report the loaded text as an edit.
void GlowdeckEditor::syncUiAfterProjectLoad (bool keepParameterValues)
{
    projectHub.setProjectSettings (projectSettings);
    inspector.liveTextBox.setText (processorRef.overlayTitleText, juce::dontSendNotification);
    mainCanvas.syncCustomAssetsFromProcessor();
    mainCanvas.setProjectFrameSize (projectSettings.width, projectSettings.height);
    if (popoutWindow != nullptr && popoutWindow->stageCanvas != nullptr)
    {
        popoutWindow->stageCanvas->setProjectFrameSize (projectSettings.width, projectSettings.height);
        popoutWindow->stageCanvas->syncCustomAssetsFromProcessor();
        popoutWindow->stageCanvas->repaint();
    }
    timelineEditor.notifyProjectLoaded (keepParameterValues);
    effectsPool.syncWithStage();
    mainCanvas.repaint();
    timelineEditor.repaint();
}

//==============================================================================
void GlowdeckEditor::startNewProject (bool demo)
{
    // The whole reset is wrapped in a callback, since it may have to wait for the save question.
    // It runs right away when nothing is unsaved, and not at all when the user cancels or a save
    // fails.
    replaceProjectAfterAsking ([this, demo] {
        auto& p = processorRef;
        if (demo)
        {
            p.timelineModel.resetToDefaultDemoProject();
        }
        else
        {
            // Parameters go back to their baseline before the grid is set, so the 1 by 1 grid
            // below is what remains.
            p.resetParametersToBlankProjectBaseline();
            // A blank project shows one stage, not the previous project's tile wall.
            setPlainParameter (p.parameters, "grid_rows", 1.0f);
            setPlainParameter (p.parameters, "grid_cols", 1.0f);
            p.timelineModel.resetToBlankProject();
        }
        // Shared by both kinds of project: tile overrides, overlay text and imported files belong
        // to the project being left and would otherwise show up in the new one.
        p.clearAllTileOverrides();
        p.overlayTitleText = {};
        p.logoFile = juce::File();
        p.objFile = juce::File();
        p.fragFile = juce::File();
        if (demo)
        {
            setNormalisedParameter (p.parameters, "overlay_show_emblem", 0.0f);
            switchOverlayOn (p.parameters); // the demo's lyric lines show
        }
        // A new project has no file of its own yet: saving it never overwrites the one before.
        p.currentProjectFile = {};
        projectSettings.name = demo ? demoProjectName : "New Blank Project";
        syncUiAfterProjectLoad();
        // Has to be the last step. The resets above change parameters and the timeline, and
        // marking the project unchanged any earlier could leave a new project looking edited.
        markProjectUnchanged();
    });
}

void GlowdeckEditor::handleProjectMenuSelection (int itemId)
{
    switch (itemId)
    {
        case 1:
        case 2: startNewProject (itemId == 2); break;
        case 3: openProjectInteractive(); break;
        case 4: saveProjectToOwnFile(); break;
        case 5: saveProjectInteractive(); break;
        case 6: showHubSettingsMode(); break;
        case 7: exportVideoInteractive(); break;
        default: break;
    }
}

void GlowdeckEditor::handleNewTrackMenuSelection (int itemId)
{
    auto& model = processorRef.timelineModel;
    // The playhead is read once, so the new clip starts at one fixed time even if playback moves
    // on while the track is being added.
    const double t = model.playheadSeconds.load();
    int newTrack = -1;
    auto newClipKind = SelectedClipKind::None;

    switch (itemId)
    {
        // Cases that return have nothing to select here: they duplicate, or open a chooser whose
        // answer comes later. Cases that break have made a track and a clip, and go on to the
        // selection at the end.
        case 100: timelineEditor.duplicateSelectedTrack(); return;
        case 1:
            newTrack = model.addTrack (TimelineTrackType::Scene);
            // The scene runs from the playhead to the end of the show but lasts at least 4
            // seconds. In a show of 60 seconds, a playhead at 20 gives a clip of 40 seconds; at 58
            // only 2 would be left, so it gets 4.
            model.addSceneClip (getVisualModeNames()[0], t, juce::jmax (model.getTotalDurationSeconds() - t, 4.0), -1,
                                0, newTrack, 1, 1);
            newClipKind = SelectedClipKind::Scene;
            break;
        case 2:
            newTrack = model.addTrack (TimelineTrackType::Lyrics);
            // A lyric clip is given its end time, t + 4, whereas the snap filter below is given a
            // length of 4. Swapping the two conventions would make the clip's length depend on the
            // playhead.
            model.addLyricClip (t, t + 4.0, "DOUBLE-CLICK TO EDIT TITLE", newTrack);
            switchOverlayOn (processorRef.parameters);
            newClipKind = SelectedClipKind::Lyric;
            break;
        case 6: openCustomVideoFileChooser(); return;
        case 7:
            newTrack = model.addTrack (TimelineTrackType::FX);
            model.addFXClip ("Snap Filter", FXFilterType::Glitch, t, 4.0, newTrack, 1.0f);
            newClipKind = SelectedClipKind::FX;
            break;
        case 3: openCustomAudioFileChooser(); return;
        case 4:
        {
            newTrack = model.addTrack (TimelineTrackType::Audio);
            // The sample rate can still be 0 while no audio device has prepared the processor, so
            // 48000 stands in and the clip can be generated anyway.
            const double rate = processorRef.getSampleRate();
            model.addGeneratedDemoClip (16.0, rate > 0.0 ? rate : 48000.0, newTrack);
            newClipKind = SelectedClipKind::Audio;
            break;
        }
        default: return;
    }

    // The track is selected before its clip. selectNewestClip needs only the kind, because the
    // clip was added just above.
    timelineEditor.setSelectedTrackIndex (newTrack);
    timelineEditor.selectNewestClip (newClipKind); // what was just made is the selection
    timelineEditor.repaint();
}

//==============================================================================
// Project files.

juce::String GlowdeckEditor::toDefaultSaveName (const juce::String& projectName)
{
    // The two strings are paired by position, ten characters each, so a character added to the
    // first needs an underscore in the second. "Live: Set/2" becomes "Live__Set_2.alproj".
    return projectName.replaceCharacters (" /\\:?*\"<>|", "__________") + ".alproj";
}

// Suggests the project's own file when it has one, otherwise its name in the home folder. The path
// is tested for being absolute because juce::File expects that of the string it is built from.
juce::File GlowdeckEditor::getProposedSaveFile() const
{
    const auto& current = processorRef.currentProjectFile;
    if (current.isNotEmpty() && juce::File::isAbsolutePath (current))
        return juce::File (current);
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (toDefaultSaveName (projectSettings.name));
}

juce::File GlowdeckEditor::getOpenChooserStartFolder() const
{
    const auto& current = processorRef.currentProjectFile;
    if (current.isNotEmpty() && juce::File::isAbsolutePath (current))
    {
        // The folder may have gone since the project was opened, for example with a removed drive,
        // so it is used only while it exists.
        const auto folder = juce::File (current).getParentDirectory();
        if (folder.isDirectory())
            return folder;
    }
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

// An empty File is the answer for "no file yet", and saveProjectToOwnFile turns that into a Save
// As.
juce::File GlowdeckEditor::getOwnProjectFile() const
{
    const auto& current = processorRef.currentProjectFile;
    if (current.isNotEmpty() && juce::File::isAbsolutePath (current))
        return juce::File (current);
    return {};
}

// Writes straight to the project's file, without asking to overwrite it. Whatever waits in
// afterSave runs only on success and is dropped on failure. With no file it stays in place while
// the chooser is up, and saveProjectChosen or saveOverwriteAnswered settles it.
void GlowdeckEditor::saveProjectToOwnFile()
{
    const auto own = getOwnProjectFile();
    if (own == juce::File())
    {
        saveProjectInteractive();
        return;
    }
    if (writeProjectFile (own))
        runAfterSave();
    else
        afterSave = nullptr;
}

void GlowdeckEditor::saveProjectInteractive()
{
    juce::Component::SafePointer<GlowdeckEditor> self (this);
    launchProjectSaveChooser (projectChooser, "Save Auralith Project (.alproj)", getProposedSaveFile(),
                              [self] (const juce::File& chosen) {
                                  if (auto* editor = self.getComponent())
                                      editor->saveProjectChosen (chosen);
                              });
}

void GlowdeckEditor::saveProjectChosen (const juce::File& chosen)
{
    if (chosen == juce::File())
    {
        afterSave = nullptr; // cancelled: nothing was saved, so nothing waiting on the save goes ahead
        savingReplacedWork = false;
        return;
    }

    // There are three ways on. A target that needs confirmation leaves afterSave and
    // savingReplacedWork as they are until saveOverwriteAnswered; a finished write runs the
    // waiting action; a failed one drops it.
    const auto target = resolveProjectSaveTarget (chosen);
    if (target.askFirst)
        askToOverwrite (target.file);
    else if (writeProjectFile (target.file))
        runAfterSave();
    else
        afterSave = nullptr;
}

void GlowdeckEditor::saveOverwriteAnswered (const juce::File& target, bool replace)
{
    if (replace && writeProjectFile (target))
        runAfterSave();
    else
        afterSave = nullptr;
    // Needed for the refusal: writeProjectFile clears this flag itself, but it is not called when
    // the user declines. A flag left standing would send the next save to the replaced work
    // instead of the current project.
    savingReplacedWork = false;
}

// Common end of all saves. The flag decides which project is written, the one on screen or the
// work a restore displaced, and is cleared as it is read, so it holds for one write only. The
// project counts as unchanged only after the processor reports success; on failure the user is
// told and false keeps the waiting action from running.
bool GlowdeckEditor::writeProjectFile (const juce::File& target)
{
    if (std::exchange (savingReplacedWork, false))
        return writeReplacedWork (target);
    if (! processorRef.saveProjectToFile (target, projectSettings.name, projectSettings.width, projectSettings.height,
                                          projectSettings.fps))
    {
        showFailure ("Could not save the project",
                     target.getFullPathName() + "\n\n" + describeProjectSaveFailure (target)
                         + "\n\nThe project has not been saved.");
        return false;
    }
    markProjectUnchanged();
    return true;
}

void GlowdeckEditor::runAfterSave()
{
    // The slot is emptied before the action runs, so an action that itself leads to another save
    // can fill it again without being overwritten or run twice.
    if (auto next = std::exchange (afterSave, nullptr))
        next();
}

//==============================================================================
// Changed work is never replaced without asking.

bool GlowdeckEditor::hasUnsavedChanges() const
{
    // Name, frame size and frame rate are compared with the last saved ones, and anything else
    // counts through the processor's change tracking. A name changed and then changed back is
    // therefore no longer a change, and the hub's choice of opening page does not count.
    return projectSettings.name != savedProjectSettings.name || projectSettings.width != savedProjectSettings.width
           || projectSettings.height != savedProjectSettings.height || projectSettings.fps != savedProjectSettings.fps
           || processorRef.projectChanges.hasChanges();
}

// Both sources of change are reset together, because hasUnsavedChanges looks at both. The header
// is refreshed last, so the mark disappears at once and the session kept by the processor says
// unchanged too.
void GlowdeckEditor::markProjectUnchanged()
{
    processorRef.projectChanges.markUnchanged();
    savedProjectSettings = projectSettings;
    refreshProjectHeader();
}

juce::String GlowdeckEditor::projectHeaderText (const juce::String& name, bool changed)
{
    // A filled dot before the name, as the changed mark.
    return changed ? juce::String (juce::CharPointer_UTF8 ("\xe2\x97\x8f ")) + name + "  (changed)" : name;
}

void GlowdeckEditor::refreshProjectHeader()
{
    // A host restored a session while the window was open (a DAW reloading its song): the window
    // shows that project, as after an Open, instead of writing its own name and frame over it.
    processorRef.takeUpRestoredSession(); // one a host made on another thread just now
    if (const auto restored = processorRef.restoredSessions.load(); restored != seenRestoredSessions)
    {
        // Copied before the restored session overwrites the settings, since the replaced work may
        // need its old name. Example: the window last saw restore 3 and the count is now 5. Work
        // displaced by restore 4 is what was on screen and takes this copy; work displaced by
        // restore 5 was never shown, so takeReplacedWork names it from its own session.
        const auto earlier = projectSettings;
        // The window's own name and frame are those of the work replaced only when that work is
        // what it showed: replaced by the first restore since it last looked. Work a later restore
        // replaced (one it never showed) is named as that work's session names it.
        const bool replacedWhatItShowed = processorRef.replacedUnsavedWorkRestore == seenRestoredSessions + 1;
        // Set before the views are brought up to date, so this restore is handled once however
        // often the refresh is called afterwards.
        seenRestoredSessions = restored;
        if (const auto& session = processorRef.sessionProject; session.known)
        {
            projectSettings.name = session.name;
            projectSettings.width = session.width;
            projectSettings.height = session.height;
            projectSettings.fps = session.fps;
        }
        // The restored name and frame become the baseline, so they do not count as edits by
        // themselves. Changes tracked by the processor still do.
        savedProjectSettings = projectSettings;
        syncUiAfterProjectLoad (true);
        if (replacedWork == nullptr && processorRef.replacedUnsavedWork != nullptr)
            takeReplacedWork (replacedWhatItShowed ? &earlier : nullptr);
    }
    // Covers work that was waiting without a new restore being seen, such as work an earlier
    // window handed back when it closed. The window never showed it, so no settings are passed
    // along.
    if (replacedWork == nullptr && processorRef.replacedUnsavedWork != nullptr)
        takeReplacedWork (nullptr);
    // The waveforms, thumbnails and pictures of a restored session arrive after it.
    if (const auto arrivals = processorRef.timelineModel.mediaArrivals.load(); arrivals != seenMediaArrivals)
    {
        seenMediaArrivals = arrivals;
        timelineEditor.repaint();
        mainCanvas.repaint();
        // A restored session (the Standalone's restart, a host reopening its song) says which of
        // its files could not be read, as Open does; once per session, whichever window is open.
        auto& timeline = processorRef.timelineModel;
        // The record of what was told lives in the timeline model and not in the editor, so a
        // second window, or one opened later, does not repeat the message for the same arrival.
        if (timeline.unreadToldForArrival != arrivals)
        {
            timeline.unreadToldForArrival = arrivals;
            if (const auto unread = timeline.findUnreadInputsInUse(); ! unread.empty())
                showFailure (kUnreadProjectFilesTitle, describeUnreadProjectInputsForUser (unread));
        }
    }
    // The question waits until nothing else competes with it: no question about this work is up,
    // no save of it is under way, no quit is being confirmed and no export is rendering. The work
    // stays in replacedWork meanwhile, so a later refresh asks.
    if (replacedWork != nullptr && ! askingAboutReplacedWork && ! savingReplacedWork && ! isAskingBeforeQuitting()
        && ! mainCanvas.isExportRenderingActive())
    {
        askingAboutReplacedWork = true;
        askToSaveChanges (replacedWork->settings.name);
    }

    const bool changed = hasUnsavedChanges();
    // Hands the window's view of the project back to the processor. A window opened later takes
    // its name, frame and frame rate from here, and the known flag tells it that these values were
    // really set.
    auto& session = processorRef.sessionProject;
    session.name = projectSettings.name;
    session.width = projectSettings.width;
    session.height = projectSettings.height;
    session.fps = projectSettings.fps;
    session.known = true;
    session.settingsChanged = projectSettings.name != savedProjectSettings.name
                              || projectSettings.width != savedProjectSettings.width
                              || projectSettings.height != savedProjectSettings.height
                              || projectSettings.fps != savedProjectSettings.fps;
    session.changed = changed;

    const auto text = projectHeaderText (projectSettings.name, changed);
    // The text is set only when it differs, as this method is called again and again while most
    // calls find nothing new.
    if (projectNameLabel.getText() != text)
        projectNameLabel.setText (text, juce::dontSendNotification);
    projectNameLabel.setColour (juce::Label::textColourId, changed ? juce::Colour (0xfff5b454) : juce::Colour (0xffa1a1aa));
    projectNameLabel.setTooltip (changed ? "This project has changes that are not saved (Ctrl+S saves them)" : juce::String());
}

// The gate for replacing the open project. A running export refuses outright, an unchanged project
// is replaced immediately, and otherwise the action is parked while the question is up. The
// callback may thus run before this method returns, much later, or not at all.
void GlowdeckEditor::replaceProjectAfterAsking (std::function<void()> replace)
{
    if (mainCanvas.isExportRenderingActive())
    {
        showFailure (exportRunningTitle, exportRunningMessage);
        return;
    }
    if (! hasUnsavedChanges())
    {
        replace();
        return;
    }
    pendingReplace = std::move (replace);
    pendingIsQuit = false;
    askToSaveChanges (projectSettings.name);
}

// Works like replaceProjectAfterAsking, but a running export does not hold it back, and a second
// request while the question is up is ignored so that it cannot replace the first. pendingIsQuit
// lets the answer, and a restore arriving meanwhile, tell the two cases apart.
void GlowdeckEditor::quitAfterAsking (std::function<void()> quit)
{
    if (quit == nullptr || isAskingBeforeQuitting())
        return;
    if (! hasUnsavedChanges())
    {
        quit();
        return;
    }
    pendingReplace = std::move (quit);
    pendingIsQuit = true;
    askToSaveChanges (projectSettings.name);
}

void GlowdeckEditor::saveChangesAnswered (SaveChangesAnswer answer)
{
    // One question serves two purposes, and this flag says which work the answer is about. It is
    // cleared as it is read, so the next answer goes to the open project again.
    if (std::exchange (askingAboutReplacedWork, false))
    {
        replacedWorkAnswered (answer);
        return;
    }
    // Both slots are emptied before the answer is looked at, so Cancel drops the parked action and
    // no later question can set it off.
    auto replace = std::exchange (pendingReplace, nullptr);
    const bool quitting = std::exchange (pendingIsQuit, false);
    if (replace == nullptr || answer == SaveChangesAnswer::cancel)
        return;
    if (! quitting && mainCanvas.isExportRenderingActive()) // an export started while the question was up
    {
        showFailure (exportRunningTitle, exportRunningMessage);
        return;
    }
    if (answer == SaveChangesAnswer::dontSave)
    {
        replace();
        return;
    }
    // Save: the project is replaced only once it is saved; a failed or cancelled save keeps it.
    afterSave = std::move (replace);
    // A project with a file is written at once and afterSave runs inside this call. One without a
    // file opens the chooser, and the action waits for its answer.
    saveProjectToOwnFile();
}

void GlowdeckEditor::takeReplacedWork (const ProjectSettings* earlier)
{
    // Needs the processor to be holding replaced work, which both call sites check. Moving it out
    // empties the processor's slot, so the next restore can leave work there while the user is
    // still being asked about this one.
    auto work = std::make_unique<ReplacedWork>();
    work->state = std::move (processorRef.replacedUnsavedWork);
    const auto* session = work->state->getChildByName (GlowdeckProcessor::sessionTag);
    if (earlier != nullptr)
    {
        work->settings = *earlier;
    }
    else if (session != nullptr && session->hasAttribute ("name"))
    {
        // Used when the window never showed this work. A session that lacks width, height or fps
        // keeps the default for that value.
        work->settings.name = session->getStringAttribute ("name");
        work->settings.width = session->getIntAttribute ("width", work->settings.width);
        work->settings.height = session->getIntAttribute ("height", work->settings.height);
        work->settings.fps = session->getIntAttribute ("fps", work->settings.fps);
    }
    if (session != nullptr)
        if (const auto path = session->getStringAttribute ("projectFile"); juce::File::isAbsolutePath (path))
            work->file = juce::File (path);
    replacedWork = std::move (work);

    // What waited on the project the restore replaced is now about this work: a question that is
    // up answers for it, a Save As under way saves it, and what was to replace it is dropped.
    if (afterSave != nullptr && projectChooser != nullptr)
        savingReplacedWork = true;
    // Actions meant to follow the save were aimed at a project that is no longer open, so they are
    // dropped. A pending quit is kept, because leaving still makes sense whichever project is
    // loaded.
    afterSave = nullptr;
    if (pendingReplace != nullptr && ! pendingIsQuit)
    {
        pendingReplace = nullptr;
        askingAboutReplacedWork = true;
    }
}

void GlowdeckEditor::replacedWorkAnswered (SaveChangesAnswer answer)
{
    if (replacedWork == nullptr)
        return;
    switch (answer)
    {
        case SaveChangesAnswer::dontSave:
            // The only answer that discards the work without a trace in memory or on disk.
            replacedWork.reset();
            break;

        case SaveChangesAnswer::cancel:
        {
            if (mainCanvas.isExportRenderingActive())
            {
                showFailure (exportRunningTitle, exportRunningMessage); // asked again once it is over
                return;
            }
            // Moved out before anything else, so that the refresh at the end of this case finds no
            // replaced work and does not ask again about the project it has just brought back.
            const auto work = std::move (replacedWork);
            processorRef.reinstateReplacedWork (*work->state);
            // The count is read again after the reinstatement, so that if this raised it, the next
            // refresh does not take the user's own work for another restored session.
            seenRestoredSessions = processorRef.restoredSessions.load();
            projectSettings = work->settings;
            savedProjectSettings = work->settings; // it counts as changed until saved (see reinstateReplacedWork)
            syncUiAfterProjectLoad (true);
            refreshProjectHeader();
            break;
        }

        case SaveChangesAnswer::save:
            if (replacedWork->file != juce::File())
            {
                // The work has its own file, so no chooser is needed. The result can be ignored
                // here: a failed write has told the user and kept replacedWork, and a later
                // refresh asks again.
                writeReplacedWork (replacedWork->file);
                break;
            }
            // Marks the save about to happen as one of the replaced work. The chosen file then
            // travels through saveProjectChosen to writeProjectFile, which reads the flag and
            // turns to writeReplacedWork. Until then the flag also stops refreshProjectHeader from
            // asking a second time.
            savingReplacedWork = true;
            {
                juce::Component::SafePointer<GlowdeckEditor> self (this);
                launchProjectSaveChooser (projectChooser, "Save Auralith Project (.alproj)",
                                          juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                              .getChildFile (toDefaultSaveName (replacedWork->settings.name)),
                                          [self] (const juce::File& chosen) {
                                              if (auto* editor = self.getComponent())
                                                  editor->saveProjectChosen (chosen);
                                          });
            }
            break;
    }
}

bool GlowdeckEditor::writeReplacedWork (const juce::File& target)
{
    if (replacedWork == nullptr)
        return false;
    // A reference into replacedWork, so the reset at the end must come after its last use. The
    // processor writes the stored state here, not the project that is open now.
    const auto& work = *replacedWork;
    if (! processorRef.saveStateAsProjectFile (*work.state, target, work.settings.name, work.settings.width,
                                               work.settings.height, work.settings.fps))
    {
        showFailure ("Could not save the project",
                     target.getFullPathName() + "\n\n" + describeProjectSaveFailure (target)
                         + "\n\n" + work.settings.name + " has not been saved.");
        return false; // kept: asked about again
    }
    replacedWork.reset();
    return true;
}

// The save question comes before the chooser, not after a file is picked. Cancelling the chooser
// afterwards therefore leaves the current project open.
void GlowdeckEditor::openProjectInteractive()
{
    replaceProjectAfterAsking ([this] { launchOpenProjectChooser(); });
}

void GlowdeckEditor::launchOpenProjectChooser()
{
    // The chooser lives in a member because launchAsync returns immediately and the object must
    // last until the user answers. An earlier one is destroyed before its successor is created.
    projectChooser.reset();
    projectChooser = std::make_unique<juce::FileChooser> ("Open Auralith Project (.alproj)",
                                                          getOpenChooserStartFolder(), kProjectFilePatterns);
    juce::Component::SafePointer<GlowdeckEditor> self (this);
    projectChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                 [self] (const juce::FileChooser& chooser) {
                                     if (auto* editor = self.getComponent())
                                         editor->openProjectChosen (chooser.getResult());
                                 });
}

void GlowdeckEditor::openProjectChosen (const juce::File& chosen)
{
    if (chosen == juce::File())
        return; // cancelled

    // The processor fills in the settings only when the whole load succeeds; a failed open changes
    // nothing and tells the user why.
    if (! chosen.existsAsFile()
        || ! processorRef.loadProjectFromFile (chosen, &projectSettings.name, &projectSettings.width,
                                               &projectSettings.height, &projectSettings.fps))
    {
        showFailure (kProjectOpenFailureTitle, describeProjectOpenFailureForUser (chosen));
        return;
    }
    // The views are updated first and the project is marked unchanged afterwards, so changes
    // caused by loading do not count as edits. Media that could not be read does not undo the
    // open; it is reported once the project is in place.
    syncUiAfterProjectLoad();
    markProjectUnchanged();
    if (const auto unread = findUnreadProjectInputs (processorRef); ! unread.empty())
        showFailure (kUnreadProjectFilesTitle, describeUnreadProjectInputsForUser (unread));
}

//==============================================================================
// Pop-out stage and export.

void GlowdeckEditor::togglePopoutWindow()
{
    if (popoutWindow != nullptr)
    {
        closePopoutWindow();
        return;
    }

    // The window asks to be closed; it is deleted once its own call has returned, and only if it is
    // still the open one by then.
    juce::Component::SafePointer<GlowdeckEditor> self (this);
    // The window is identified by pointer at the time it asks to close. If the user closes it and
    // opens a new one before the posted call runs, the old pointer reads as null and the new
    // window stays.
    popoutWindow = std::make_unique<PopoutWindow> (processorRef, mainCanvas, [self] {
        if (auto* editor = self.getComponent())
        {
            juce::Component::SafePointer<PopoutWindow> window (editor->popoutWindow.get());
            juce::MessageManager::callAsync ([self, window] {
                auto* e = self.getComponent();
                if (e != nullptr && window != nullptr && e->popoutWindow.get() == window.getComponent())
                    e->closePopoutWindow();
            });
        }
    });
    popoutWindow->setLookAndFeel (&lookAndFeel); // its stage's menus open in the studio's look
    popoutButton.setButtonText ("Close Stage");
    popoutButton.setToggleState (true, juce::dontSendNotification);
}

void GlowdeckEditor::closePopoutWindow()
{
    popoutWindow.reset();
    popoutButton.setButtonText ("Pop-Out Stage");
    popoutButton.setToggleState (false, juce::dontSendNotification);
}

void GlowdeckEditor::exportVideoInteractive()
{
    // The same command opens and closes: a second press with the dialog up closes it, while an
    // export running in the overlay makes the command do nothing.
    if (exportOverlay != nullptr)
        return; // an in-editor export runs
    if (exportDialog != nullptr)
    {
        closeExportDialog();
        return;
    }

    auto& model = processorRef.timelineModel;
    // Playback is stopped before the dialog is built, and the timeline is repainted so its
    // transport shows the stop.
    if (model.isPlaying.load())
    {
        model.isPlaying = false;
        timelineEditor.repaint();
    }

    // The dialog asks to be closed; it is deleted once its own call has returned, and only if it is
    // still the open one by then.
    exportDialog = std::make_unique<CloudRenderDialog> (processorRef, mainCanvas);
    exportDialog->setProjectFormat (projectSettings.width, projectSettings.height, projectSettings.fps);
    juce::Component::SafePointer<GlowdeckEditor> self (this);
    juce::Component::SafePointer<CloudRenderDialog> dialog (exportDialog.get());
    exportDialog->onClose = [self, dialog] {
        juce::MessageManager::callAsync ([self, dialog] {
            auto* e = self.getComponent();
            if (e != nullptr && dialog != nullptr && e->exportDialog.get() == dialog.getComponent())
                e->closeExportDialog();
        });
    };
    addAndMakeVisible (*exportDialog);
    // Places the dialog, since resized() is what gives it its bounds, and the repaint draws the
    // dimming around it.
    resized();
    repaint();
    returnKeyFocusToStudio(); // Escape closes it
}

void GlowdeckEditor::closeExportDialog()
{
    // Destroyed before the focus is handed on, so returnKeyFocusToStudio no longer finds the
    // dialog and picks the hub or the timeline. The repaint removes the dimming.
    exportDialog.reset();
    resized();
    repaint();
    returnKeyFocusToStudio();
}

ExportOverlayHost GlowdeckEditor::makeExportOverlayHost()
{
    // The overlay shows its own alerts; stopping the transport is the editor's.
    ExportOverlayHost host { *this, processorRef, mainCanvas, importChooser, exportOverlay,
                             projectSettings.width, projectSettings.height, projectSettings.fps, {}, {}, {} };
    juce::Component::SafePointer<GlowdeckEditor> self (this);
    // Set after the aggregate is built, whose callback slots start out empty. It captures a
    // SafePointer, so a call arriving after the editor is gone does nothing.
    host.stopTransport = [self] {
        if (auto* e = self.getComponent())
        {
            e->processorRef.timelineModel.isPlaying = false;
            e->timelineEditor.repaint();
        }
    };
    return host;
}

void GlowdeckEditor::launchVideoExportChooser() { InEditorExport::launchChooser (makeExportOverlayHost()); }

//==============================================================================
void GlowdeckEditor::showFailure (const juce::String& title, const juce::String& message)
{
    // A free-standing alert, not tied to the editor: it may outlive it.
    showAlertInLookOf (*this, juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (title)
                                      .withMessage (message)
                                      .withButton ("OK"),
                                  std::function<void (int)> {});
}

juce::MessageBoxOptions GlowdeckEditor::makeSaveChangesQuestion (const juce::String& projectName)
{
    // The order of the buttons is part of the contract with askToSaveChanges, which maps result 1
    // to the first and 2 to the second. Reordering them here would swap saving and discarding.
    return juce::MessageBoxOptions()
        .withIconType (juce::MessageBoxIconType::QuestionIcon)
        .withTitle ("Save changes to " + projectName + "?")
        .withMessage ("Your changes will be lost if you don't save them.")
        .withButton ("Save")
        .withButton ("Don't Save")
        .withButton ("Cancel");
}

void GlowdeckEditor::askToSaveChanges (const juce::String& projectName)
{
    juce::Component::SafePointer<GlowdeckEditor> self (this);
    showAlertInLookOf (*this, makeSaveChangesQuestion (projectName),
                                  [self] (int result) {
                                      // Three buttons answer 1, 2 and 0 (Escape and Cancel).
                                      if (auto* editor = self.getComponent())
                                          editor->saveChangesAnswered (result == 1   ? SaveChangesAnswer::save
                                                                       : result == 2 ? SaveChangesAnswer::dontSave
                                                                                     : SaveChangesAnswer::cancel);
                                  });
}

void GlowdeckEditor::askToOverwrite (const juce::File& target)
{
    // The target is copied into the callback, as the caller's reference is gone by the time the
    // user answers. Only result 1, the Replace button, allows the write; Cancel and Escape count
    // as a refusal.
    juce::Component::SafePointer<GlowdeckEditor> self (this);
    showAlertInLookOf (*this, juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle ("Replace the existing project?")
                                      .withMessage (target.getFullPathName()
                                                    + "\n\nalready exists. Do you want to replace it?")
                                      .withButton ("Replace")
                                      .withButton ("Cancel"),
                                  [self, target] (int result) {
                                      if (auto* editor = self.getComponent())
                                          editor->saveOverwriteAnswered (target, result == 1);
                                  });
}

} // namespace gwk
