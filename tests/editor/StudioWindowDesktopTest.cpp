// SPDX-License-Identifier: GPL-3.0-or-later
// The studio window on a real desktop: maximising, keys through the window's focus, and a picture.
#include "EditorTestSupport.h"

using namespace gwk;
using namespace gwk::test;
using namespace gwk::test::studio;

namespace
{
struct StudioDesktop : EditorFixture
{
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display";
    }

    /** Sends a key as the window system would: to the focused component, through its key listeners. */
    bool pressInWindow (const juce::KeyPress& k)
    {
        auto* peer = editor->getTopLevelComponent()->getPeer();
        return peer != nullptr && peer->handleKeyPress (k);
    }
};

TEST_F (StudioDesktop, F11TwiceRestoresTheBoundsOfAHostWindow)
{
    // In a host the editor's top-level component is not a document window: its bounds are switched.
    auto& e = *editor;
    e.setTopLeftPosition (60, 70);
    e.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    e.setVisible (true);
    pumpMessages (50);
    const auto before = e.getBounds();

    EXPECT_TRUE (e.keyPressed (key (juce::KeyPress::F11Key)));
    EXPECT_TRUE (e.windowMaximized);
    EXPECT_EQ (e.restoreBounds, before);
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    EXPECT_EQ (e.getBounds(), display->userArea);

    EXPECT_TRUE (e.keyPressed (key (juce::KeyPress::F11Key)));
    EXPECT_FALSE (e.windowMaximized);
    EXPECT_EQ (e.getBounds(), before);

    // The hub's "Maximize / Restore Studio Window" does the same.
    e.projectHub.onToggleMaximize();
    EXPECT_TRUE (e.windowMaximized);
    e.projectHub.onToggleMaximize();
    EXPECT_EQ (e.getBounds(), before);
    e.removeFromDesktop();
}

TEST_F (StudioDesktop, F11InADocumentWindowSwitchesItsFullScreen)
{
    // Under the standalone wrapper the editor sits in a document window, which goes full screen.
    juce::DocumentWindow window ("Auralith Studio", juce::Colours::black, juce::DocumentWindow::allButtons);
    window.setContentNonOwned (editor.get(), true);
    window.setTopLeftPosition (40, 40);
    window.setVisible (true);
    pumpMessages (50);
    const auto before = window.getBounds();

    editor->toggleWindowMaximize();
    EXPECT_TRUE (window.isFullScreen());
    EXPECT_TRUE (editor->windowMaximized);
    editor->toggleWindowMaximize();
    EXPECT_FALSE (window.isFullScreen());
    EXPECT_FALSE (editor->windowMaximized);
    pumpMessages (50);
    EXPECT_EQ (window.getBounds(), before);
    window.clearContentComponent();
}

TEST_F (StudioDesktop, AStandaloneWindowTooBigForTheDisplayIsFittedOntoItOnce)
{
    // As the standalone wrapper opened it on a small screen: larger than the display, partly off it.
    standalone();
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    const auto area = display->userArea;
    editor->setSize (area.getWidth() + 200, area.getHeight() + 150);
    juce::DocumentWindow window ("Auralith Studio", juce::Colours::black, juce::DocumentWindow::allButtons);
    window.setResizable (true, false);
    window.setContentNonOwned (editor.get(), true);
    window.setTopLeftPosition (area.getX() - 31, area.getY() - 89);
    window.setVisible (true);
    pumpMessages (50);

    editor->fitStandaloneWindowToDisplay();
    pumpMessages (50);
    EXPECT_TRUE (area.contains (window.getBounds())) << window.getBounds().toString() << " in " << area.toString();
    EXPECT_GE (editor->getWidth(), GlowdeckEditor::minimumWidth);
    EXPECT_GE (editor->getHeight(), GlowdeckEditor::minimumHeight);

    // A size the user then chooses is theirs: a later call leaves a window that fits alone.
    window.setBounds (window.getBounds().withSizeKeepingCentre (window.getWidth() - 100, window.getHeight() - 60));
    pumpMessages (20);
    const auto chosen = window.getBounds();
    editor->fitStandaloneWindowToDisplay();
    EXPECT_EQ (window.getBounds(), chosen);
    window.clearContentComponent();
}

TEST_F (StudioDesktop, TheStandaloneWrappersControlsTakeTheEditorsLookWhileTheEditorIsThere)
{
    // As the standalone wrapper holds it: a document window with an Options button in its title bar and
    // a content that holds the editor beside a bar with a Settings button. Those buttons draw in the
    // studio's look; the process-wide default and the window's own look are not touched, and the
    // editor's controls are not remade.
    auto* const defaultLook = &juce::LookAndFeel::getDefaultLookAndFeel();
    standalone();
    juce::DocumentWindow window ("Auralith Studio", juce::Colours::black,
                                 juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton);
    juce::TextButton options ("Options"), settings ("Settings...");
    window.Component::addAndMakeVisible (options);
    juce::Component content;
    content.addAndMakeVisible (settings);
    content.addAndMakeVisible (*editor);
    settings.setBounds (0, 0, 80, 24);
    editor->setTopLeftPosition (0, 30);
    content.setSize (editor->getWidth(), editor->getHeight() + 30);
    window.setContentNonOwned (&content, true);
    options.setBounds (8, 6, 60, window.getTitleBarHeight() - 8);
    window.setVisible (true);

    ASSERT_FALSE (editor->inspector.getRows().empty());
    auto& slider = editor->inspector.getRows().front()->slider;
    ASSERT_GT (slider.getNumChildComponents(), 0);
    juce::Component::SafePointer<juce::Component> valueBox (slider.getChildComponent (0));
    pumpMessages (50);

    EXPECT_EQ (&options.getLookAndFeel(), &editor->lookAndFeel);
    EXPECT_EQ (&settings.getLookAndFeel(), &editor->lookAndFeel);
    EXPECT_EQ (&window.getLookAndFeel(), defaultLook);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), defaultLook);
    EXPECT_NE (valueBox.getComponent(), nullptr);
    savePng (window.createComponentSnapshot ({ 0, 0, window.getWidth(), 60 }, true, 1.0f), "standalone_title_bar.png");

    // The editor goes (the wrapper's reset, or its window closing): the buttons return to the default.
    editor.reset();
    EXPECT_EQ (&options.getLookAndFeel(), defaultLook);
    EXPECT_EQ (&settings.getLookAndFeel(), defaultLook);
    window.clearContentComponent();
}

TEST_F (StudioDesktop, KeysReachTheEditorFromFocusedChildrenButSpaceStaysInTextBoxes)
{
    auto& e = *editor;
    e.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    e.setVisible (true);
    pumpMessages (50);

    // The live text box takes a typed space; the editor's Space handling stays out of it.
    e.inspector.setActiveInspectorTab (2); // "Text & Logo"
    e.inspector.liveTextBox.setText ("AB", juce::dontSendNotification);
    e.inspector.liveTextBox.grabKeyboardFocus();
    e.inspector.liveTextBox.moveCaretToEnd();
    ASSERT_TRUE (e.inspector.liveTextBox.hasKeyboardFocus (false));
    EXPECT_TRUE (pressInWindow (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' ')));
    EXPECT_EQ (e.inspector.liveTextBox.getText(), "AB ");

    // Space with the timeline panel focused plays, and again stops: once per press.
    e.setWorkspacePage (StudioWorkspacePage::EditAndTimeline);
    e.timelineEditor.grabKeyboardFocus();
    ASSERT_TRUE (e.timelineEditor.hasKeyboardFocus (true));
    ASSERT_FALSE (model().isPlaying.load());
    EXPECT_TRUE (pressInWindow (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' ')));
    EXPECT_TRUE (model().isPlaying.load());
    EXPECT_TRUE (pressInWindow (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' ')));
    EXPECT_FALSE (model().isPlaying.load());

    // Ctrl+S from the focused timeline panel reaches the editor's save.
    ASSERT_EQ (e.getProjectChooser(), nullptr);
    EXPECT_TRUE (pressInWindow (key ('s', juce::ModifierKeys::ctrlModifier)));
    EXPECT_NE (e.getProjectChooser(), nullptr);
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpMessages (50);

    // From a focused child, a key no child uses travels up to the editor: Escape hides the hub.
    click (e.settingsButton);
    e.gpuButton.grabKeyboardFocus();
    EXPECT_TRUE (pressInWindow (key (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (e.projectHub.isVisible());
    e.removeFromDesktop();
}

TEST_F (StudioDesktop, StandaloneStudioWithTheDemoProjectShowsEveryPanel)
{
    standalone();
    auto& e = *editor;
    e.projectHub.startDemoProject(); // what the start-up hub's "Open Demo Project" does
    ASSERT_FALSE (e.projectHub.isVisible());
    ASSERT_EQ (e.currentWorkspacePage, StudioWorkspacePage::EditAndTimeline);

    e.addToDesktop (0);
    e.setVisible (true);
    for (int i = 0; i < 30; ++i)
        e.mainCanvas.tick (juce::Time::getMillisecondCounterHiRes() * 0.001 + i / 60.0);
    const auto shot = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    const auto file = gwk::test::savePng (shot, "standalone_demo.png");
    ASSERT_TRUE (file.existsAsFile());

    // Each panel draws something other than the window's background where it sits.
    auto differsFromBackground = [&] (juce::Rectangle<int> r) {
        const auto c = shot.getPixelAt (r.getCentreX(), r.getCentreY());
        return c != juce::Colour (0xff111114);
    };
    for (auto* c : std::initializer_list<juce::Component*> { &e.mainCanvas, &e.effectsPool, &e.inspector,
                                                             &e.timelineEditor })
    {
        EXPECT_TRUE (c->isShowing());
        EXPECT_TRUE (differsFromBackground (c->getBounds())) << typeid (*c).name();
    }
    e.removeFromDesktop();
}
} // namespace

TEST_F (StudioDesktop, AtTheSizeFittedTo1280By720TheStageShowsTheProjectsFrame)
{
    standalone();
    auto& e = *editor;
    e.projectHub.startDemoProject();
    const auto fit = GlowdeckEditor::fitFirstWindow ({ GlowdeckEditor::defaultWidth, GlowdeckEditor::standaloneHeight },
                                                     { GlowdeckEditor::standaloneFrameWidth,
                                                       GlowdeckEditor::standaloneFrameHeight },
                                                     { 0, 0, 1280, 720 });
    e.setSize (fit.editorSize.x, fit.editorSize.y);
    e.addToDesktop (0);
    e.setVisible (true);
    model().playheadSeconds = 2.0;
    for (int i = 0; i < 10; ++i)
        e.mainCanvas.tick (juce::Time::getMillisecondCounterHiRes() * 0.001 + i / 60.0);
    gwk::test::savePng (e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f), "studio_fitted_1280x720_demo.png");
    const auto landscape = e.mainCanvas.getFrameBounds();
    EXPECT_NEAR ((double) landscape.getWidth() / landscape.getHeight(), 16.0 / 9.0, 0.01);

    // A portrait project: the stage shows a 9:16 frame, dark at its sides.
    auto settings = e.projectSettings;
    settings.width = 1080;
    settings.height = 1920;
    e.applyHubSettings (settings);
    e.mainCanvas.tick (juce::Time::getMillisecondCounterHiRes() * 0.001 + 0.5);
    const auto shot = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    gwk::test::savePng (shot, "studio_fitted_1280x720_portrait.png");
    const auto frame = e.mainCanvas.getFrameBounds() + e.mainCanvas.getPosition();
    EXPECT_LT (frame.getWidth(), frame.getHeight());
    EXPECT_EQ (shot.getPixelAt (e.mainCanvas.getX() + 3, e.mainCanvas.getBounds().getCentreY()), juce::Colour (0xff060608));
    e.removeFromDesktop();
}
