// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's keys after its dialogs, in a window on the virtual display: after any chooser or alert
// closes, Space, Delete and Ctrl+Z work at once; a click on a clip keeps the keys even when the window
// takes them back; Escape closes the settings and the export dialog; Ctrl+S after opening an earlier
// parameter state goes through the save chooser; the Standalone's question on quitting is a window whose
// Cancel gives the keys back. Keys go in as the window system sends them: to the window's focused
// component, through its key listeners and parents.
#include "editor/EditorTestSupport.h"

using namespace gwk;
using namespace gwk::test;
using namespace gwk::test::studio;

namespace
{
struct StudioKeys : EditorFixture
{
    std::unique_ptr<juce::DocumentWindow> window;

    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display";
        open();
    }
    void TearDown() override { close(); }

    /** The editor in a document window, as the Standalone holds it, on screen. */
    void open()
    {
        window = std::make_unique<juce::DocumentWindow> ("Auralith Studio", juce::Colours::black,
                                                         juce::DocumentWindow::allButtons);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (20, 20);
        window->setVisible (true);
        editor->projectHub.setVisible (false);
        editor->setWorkspacePage (StudioWorkspacePage::EditAndTimeline);
        pumpMessages (50);
    }
    void close()
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pumpMessages (20);
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
    }

    juce::ComponentPeer& peer() { return *window->getPeer(); }
    bool press (const juce::KeyPress& k) { return peer().handleKeyPress (k); }
    bool pressSpace() { return press (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' ')); }

    /** A left click sent to the window at a point of one of its components, as the window system sends it. */
    void clickAt (juce::Component& c, juce::Point<int> p)
    {
        const auto at = window->getLocalPoint (&c, p).toFloat();
        const auto t = juce::Time::getMillisecondCounter();
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, t);
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, 0.0f, 0.0f, t + 10);
    }

    size_t sceneCount()
    {
        const juce::ScopedLock sl (model().lock);
        return model().sceneClips.size();
    }

    /** Where the first scene clip is drawn in the timeline panel. */
    juce::Point<int> firstSceneClipPoint()
    {
        SceneClip clip;
        {
            const juce::ScopedLock sl (model().lock);
            clip = model().sceneClips.front();
        }
        auto& tl = editor->timelineEditor;
        return { (int) tl.timeSecondsToX (clip.start + 0.5), tl.trackIndexToY (clip.track) + 12 };
    }

    /** Space plays and stops, Delete removes the selected clip, Ctrl+Z brings it back: all through the window. */
    void expectStudioKeysWork (const juce::String& after)
    {
        SCOPED_TRACE (after.toStdString());
        ASSERT_FALSE (model().isPlaying.load());
        EXPECT_TRUE (pressSpace());
        EXPECT_TRUE (model().isPlaying.load());
        EXPECT_TRUE (pressSpace());
        EXPECT_FALSE (model().isPlaying.load());

        editor->timelineEditor.selectNewestClip (SelectedClipKind::Scene, false);
        const auto before = sceneCount();
        EXPECT_TRUE (press (key (juce::KeyPress::deleteKey)));
        EXPECT_EQ (sceneCount(), before - 1);
        EXPECT_TRUE (press (key ('z', juce::ModifierKeys::ctrlModifier)));
        EXPECT_EQ (sceneCount(), before);
    }

    /** The chooser window just launched, once it holds the keys as a user sees it (the window system
        gives it the focus when it shows it). */
    juce::FileChooserDialogBox* openChooserWindow();
};

juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

/** Runs the message loop until `done` holds (dialogs close and focus moves through posted messages);
    false after a hang guard of 20 s. */
bool waitFor (const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pumpMessages (5);
    }
    return true;
}

juce::FileChooserDialogBox* StudioKeys::openChooserWindow()
{
    auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
    return box != nullptr && waitFor ([box] { return box->hasKeyboardFocus (true); }) ? box : nullptr;
}

/** Waits until no dialog is up and the keys are on `c`. */
bool keysReach (juce::Component& c)
{
    return waitFor ([&] { return juce::Component::getCurrentlyModalComponent() == nullptr && focused() == &c; });
}

template <typename T>
T* findChild (juce::Component& root)
{
    if (auto* t = dynamic_cast<T*> (&root))
        return t;
    for (auto* c : root.getChildren())
        if (auto* found = findChild<T> (*c))
            return found;
    return nullptr;
}
} // namespace

TEST_F (StudioKeys, SpaceDeleteAndUndoWorkAtOnceAfterAnyChooserCloses)
{
    auto& e = *editor;
    struct Case
    {
        const char* name;
        std::function<void()> launch;
    };
    const Case cases[] = {
        { "Import Media Asset", [&] { e.effectsPool.onImportVideo(); } },
        { "Import Audio", [&] { e.effectsPool.onImportAudio(); } },
        { "Load Logo", [&] { e.inspector.onImportLogo(); } },
        { "Load Shader", [&] { e.inspector.onImportShader(); } },
        { "Load 3D Model", [&] { e.inspector.onImportObjModel(); } },
        { "Open Project", [&] { e.openProjectInteractive(); } },
        { "Save Project As", [&] { e.saveProjectInteractive(); } },
        { "Export MP4", [&] { e.launchVideoExportChooser(); } },
        { "Timeline's Add Media Track", [&] { e.timelineEditor.handleAddTrackMenuResult (6, -1); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The keys start on a control of the studio (the button that opens the chooser, say).
        e.gpuButton.grabKeyboardFocus();
        c.launch();
        auto* chooser = openChooserWindow();
        ASSERT_NE (chooser, nullptr) << "a chooser window with the keys";
        chooser->exitModalState (0);
        ASSERT_TRUE (keysReach (e.timelineEditor));
        expectStudioKeysWork (juce::String ("after ") + c.name);
    }
}

TEST_F (StudioKeys, KeysComeBackAfterAnAlertAndTheHubsChooserGivesThemToTheHub)
{
    // A Standalone without an output device: Space answers with an alert; once it is closed, the keys are back.
    close();
    standalone();
    open();
    auto& e = *editor;
    e.timelineEditor.grabKeyboardFocus();
    pressSpace();
    auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    if (alert != nullptr) // the machine may have an output device after all
    {
        ASSERT_TRUE (waitFor ([alert] { return alert->hasKeyboardFocus (true); }));
        EXPECT_EQ (alert->getName(), "Cannot Play");
        alert->exitModalState (0);
        EXPECT_TRUE (keysReach (e.timelineEditor));
        EXPECT_TRUE (press (key ('z', juce::ModifierKeys::ctrlModifier)));
    }

    // A chooser opened from the settings gives the keys back to the settings: Escape closes them.
    e.openSettingsModal (false);
    e.projectHub.launchOpenProjectChooser();
    auto* chooser = openChooserWindow();
    ASSERT_NE (chooser, nullptr);
    chooser->exitModalState (0);
    EXPECT_TRUE (keysReach (e.projectHub));
    EXPECT_TRUE (press (key (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (e.projectHub.isVisible());
    EXPECT_EQ (focused(), &e.timelineEditor);
}

TEST_F (StudioKeys, AClickOnAClipKeepsTheKeysWhenTheWindowTakesThemBack)
{
    auto& e = *editor;
    e.openCustomVideoFileChooser();
    auto* chooser = openChooserWindow();
    ASSERT_NE (chooser, nullptr);
    chooser->exitModalState (0);
    ASSERT_TRUE (keysReach (e.timelineEditor));
    e.gpuButton.grabKeyboardFocus(); // the keys went to another control meanwhile
    ASSERT_TRUE (keysReach (e.gpuButton));

    // The click selects the clip and gives the panel the keys; then the window system gives the window
    // the focus back, which hands the keys to the window itself when it has no record of where they were.
    clickAt (e.timelineEditor, firstSceneClipPoint());
    ASSERT_EQ (e.timelineEditor.selectedClipKind, SelectedClipKind::Scene);
    EXPECT_EQ (focused(), &e.timelineEditor);
    peer().handleFocusGain();
    EXPECT_TRUE (keysReach (e.timelineEditor));
    const auto before = sceneCount();
    EXPECT_TRUE (press (key (juce::KeyPress::deleteKey)));
    EXPECT_EQ (sceneCount(), before - 1);

    // A click on another control of the studio while the window had the keys, then the window taking
    // them back: they return to that control.
    e.inspector.setActiveInspectorTab (2);
    window->grabKeyboardFocus();
    e.inspector.liveTextBox.grabKeyboardFocus();
    ASSERT_EQ (focused(), &e.inspector.liveTextBox);
    window->grabKeyboardFocus();
    EXPECT_TRUE (keysReach (e.inspector.liveTextBox));

    // Delete from any control of the studio but a text box removes the timeline's selection.
    e.timelineEditor.selectNewestClip (SelectedClipKind::Scene, false);
    e.gpuButton.grabKeyboardFocus();
    EXPECT_TRUE (press (key (juce::KeyPress::deleteKey)));
    EXPECT_EQ (sceneCount(), before - 2);
    e.inspector.liveTextBox.grabKeyboardFocus();
    e.inspector.liveTextBox.setText ("AB", juce::dontSendNotification);
    e.inspector.liveTextBox.moveCaretToEnd();
    e.timelineEditor.selectNewestClip (SelectedClipKind::Scene, false);
    EXPECT_TRUE (press (key (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (e.inspector.liveTextBox.getText(), "A");
    EXPECT_EQ (sceneCount(), before - 2);
}

TEST_F (StudioKeys, EscapeClosesTheSettingsAndTheExportDialog)
{
    auto& e = *editor;
    struct Opener
    {
        const char* name;
        std::function<void()> open;
    };
    const Opener settings[] = {
        { "Settings button", [&] { click (e.settingsButton); } },
        { "PROJECT tab", [&] { click (e.projectTab); } },
        { "Project menu", [&] { pick (e.projectMenu, 6); } },
    };
    for (const auto& o : settings)
    {
        SCOPED_TRACE (o.name);
        window->grabKeyboardFocus(); // the keys are anywhere, even on the window itself
        o.open();
        ASSERT_TRUE (e.projectHub.isVisible());
        EXPECT_TRUE (press (key (juce::KeyPress::escapeKey)));
        EXPECT_FALSE (e.projectHub.isVisible());
        EXPECT_EQ (focused(), &e.timelineEditor);
    }

    // Applied, they give the keys to the page they choose.
    click (e.settingsButton);
    auto applied = e.projectSettings;
    applied.openTimelineEditor = true;
    e.projectHub.onApplySettings (applied);
    EXPECT_FALSE (e.projectHub.isVisible());
    EXPECT_EQ (focused(), &e.timelineEditor);

    // From the settings' name box too.
    click (e.settingsButton);
    e.projectHub.titleEditor.grabKeyboardFocus();
    ASSERT_TRUE (e.projectHub.titleEditor.hasKeyboardFocus (false));
    EXPECT_TRUE (press (key (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (e.projectHub.isVisible());

    const Opener exports[] = {
        { "DELIVER MP4 tab", [&] { click (e.deliverTab); } },
        { "Project menu", [&] { pick (e.projectMenu, 7); } },
    };
    for (const auto& o : exports)
    {
        SCOPED_TRACE (o.name);
        e.timelineEditor.grabKeyboardFocus();
        o.open();
        ASSERT_NE (e.exportDialog, nullptr);
        EXPECT_TRUE (e.exportDialog->hasKeyboardFocus (true));
        savePng (window->createComponentSnapshot (window->getLocalBounds()), "keys-export-dialog-open.png");
        EXPECT_TRUE (press (key (juce::KeyPress::escapeKey)));
        EXPECT_TRUE (waitFor ([&] { return e.exportDialog == nullptr; }));
        EXPECT_TRUE (keysReach (e.timelineEditor));
    }

    // With the keys left on a studio control behind the dialog, Escape closes it too.
    click (e.deliverTab);
    e.gpuButton.grabKeyboardFocus();
    EXPECT_TRUE (press (key (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (waitFor ([&] { return e.exportDialog == nullptr; }));
    ASSERT_TRUE (keysReach (e.timelineEditor));
    expectStudioKeysWork ("after the export dialog");
}

TEST_F (StudioKeys, CtrlSAfterOpeningAnEarlierParameterStateAsksThroughTheSaveChooser)
{
    auto& e = *editor;
    ScopedTempDir dir;
    const auto legacy = dir / "old preset.xml";
    ASSERT_TRUE (legacy.replaceWithText ("<AuralithState><PARAM id=\"visual_mode\" value=\"12\"/></AuralithState>\n"));
    const auto original = legacy.loadFileAsString();
    e.openProjectChosen (legacy);
    ASSERT_TRUE (e.failures.empty());

    // Ctrl+S, pressed in the window, opens the save chooser instead of writing over the file.
    e.timelineEditor.grabKeyboardFocus();
    EXPECT_TRUE (press (key ('s', juce::ModifierKeys::ctrlModifier)));
    auto* chooser = openChooserWindow();
    ASSERT_NE (chooser, nullptr);
    EXPECT_EQ (chooser->getName(), "Save Auralith Project (.alproj)");
    savePng (chooser->createComponentSnapshot (chooser->getLocalBounds()), "legacy-save-asks-for-a-file.png");
    EXPECT_EQ (legacy.loadFileAsString(), original);

    // Answered with the old file's name: the project goes beside it, the old file stays as it was.
    auto* browser = findChild<juce::FileBrowserComponent> (*chooser);
    ASSERT_NE (browser, nullptr);
    browser->setRoot (dir.get());
    browser->setFileName (legacy.getFileName());
    chooser->exitModalState (1);
    EXPECT_TRUE (keysReach (e.timelineEditor));
    EXPECT_EQ (legacy.loadFileAsString(), original);
    const auto project = dir / "old preset.alproj";
    EXPECT_TRUE (project.loadFileAsString().contains ("AuralithProject"));
    EXPECT_EQ (processor->currentProjectFile, project.getFullPathName());
}

TEST_F (StudioKeys, QuittingTheStandaloneWithChangesAsksInAWindowAndCancelGivesTheKeysBack)
{
    // The studio as it shows its alerts (not the recording one), under the standalone wrapper, in a window.
    close();
    editor.reset();
    {
        ScopedWrapperType standaloneWrapper (juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<GlowdeckProcessor>();
    }
    GlowdeckEditor studio (*processor);
    studio.mainCanvas.stopTimer();
    window = std::make_unique<juce::DocumentWindow> ("Auralith Studio", juce::Colours::black,
                                                     juce::DocumentWindow::allButtons);
    window->setContentNonOwned (&studio, true);
    window->setVisible (true);
    studio.projectHub.setVisible (false);
    studio.timelineEditor.grabKeyboardFocus(); // the user was working in the studio
    ASSERT_TRUE (keysReach (studio.timelineEditor));
    ASSERT_TRUE (model().updateLyricClipText (0, "MY TYPED LINE"));

    int quits = 0;
    auto answerWith = [&] (const juce::String& buttonText) {
        studio.quitAfterAsking ([&] { ++quits; }); // what the window's close button does; the alert is up at once
        auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (alert, nullptr);
        ASSERT_TRUE (waitFor ([alert] { return alert->hasKeyboardFocus (true); }));
        EXPECT_EQ (alert->getName(), "Save changes to " + studio.projectSettings.name + "?");
        ASSERT_EQ (alert->getNumButtons(), 3);
        if (buttonText == "Cancel")
            savePng (alert->createComponentSnapshot (alert->getLocalBounds()), "quit-save-changes-question.png");
        juce::Button* button = nullptr;
        for (auto* child : alert->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == buttonText)
                button = b;
        ASSERT_NE (button, nullptr) << buttonText;
        button->triggerClick();
        EXPECT_TRUE (waitFor ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
    };

    answerWith ("Cancel");
    EXPECT_EQ (quits, 0);
    EXPECT_FALSE (studio.isAskingBeforeQuitting());
    EXPECT_TRUE (keysReach (studio.timelineEditor)) << "the keys are back";
    answerWith ("Don't Save");
    EXPECT_EQ (quits, 1);
    window->clearContentComponent();
    window.reset();
}
