// SPDX-License-Identifier: GPL-3.0-or-later
// The pop-out stage window, alone and opened and closed through the studio window (under a display).
#include "EditorTestSupport.h"

using namespace gwk;
using namespace gwk::test;
using namespace gwk::test::studio;

namespace
{
struct PopoutStage : EditorFixture
{
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display";
    }
};

TEST_F (PopoutStage, ShowsASecondStageInPhaseWithTheMainOneWithoutHud)
{
    auto& main = editor->mainCanvas;
    main.animationTime = 12.5;
    main.hudEnabled = true;
    int closeRequests = 0;
    PopoutWindow window (*processor, main, [&] { ++closeRequests; });

    EXPECT_EQ (window.getName(), "Auralith Studio // Live Stage Output (F11 for Fullscreen)");
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_TRUE (window.isResizable());
    EXPECT_EQ (window.getBackgroundColour(), juce::Colours::black);
    EXPECT_EQ (window.getWidth(), 1280);
    EXPECT_EQ (window.getHeight(), 720);

    ASSERT_NE (window.stageCanvas, nullptr);
    EXPECT_EQ (window.getContentComponent(), window.stageCanvas);
    EXPECT_NE (window.stageCanvas, &main);
    EXPECT_FALSE (window.stageCanvas->hudEnabled);
    EXPECT_TRUE (window.stageCanvas->secondaryView);
    EXPECT_DOUBLE_EQ (window.stageCanvas->animationTime, 12.5);
    EXPECT_FALSE (window.stageCanvas->openGLEnabled.load());

    // The close button only asks; the window stays until its owner deletes it.
    window.closeButtonPressed();
    window.closeButtonPressed();
    EXPECT_EQ (closeRequests, 2);
    EXPECT_TRUE (window.isOnDesktop());

    // Without a close function the close button does nothing.
    window.onClose = nullptr;
    window.closeButtonPressed();
    EXPECT_TRUE (window.isOnDesktop());
}

TEST_F (PopoutStage, F11AndEscapeSwitchFullScreenAndBack)
{
    PopoutWindow window (*processor, editor->mainCanvas, {});
    pumpMessages (50);
    const auto windowed = window.getBounds();

    // Escape and F11 both toggle; two presses give the windowed size and place back.
    for (const int code : { (int) juce::KeyPress::F11Key, (int) juce::KeyPress::escapeKey })
    {
        EXPECT_TRUE (window.keyPressed (key (code)));
        EXPECT_TRUE (window.isFullScreen());
        pumpMessages (50);
        EXPECT_TRUE (window.keyPressed (key (code)));
        EXPECT_FALSE (window.isFullScreen());
        pumpMessages (50);
        EXPECT_EQ (window.getBounds(), windowed);
    }

    // Other keys, and these keys with a modifier, are not consumed; Space plays nothing here.
    EXPECT_FALSE (window.keyPressed (key ('a')));
    EXPECT_FALSE (window.keyPressed (key (juce::KeyPress::F11Key, juce::ModifierKeys::shiftModifier)));
    EXPECT_FALSE (window.keyPressed (key (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (processor->timelineModel.isPlaying.load());
    EXPECT_FALSE (window.isFullScreen());
}

TEST_F (PopoutStage, ItsStageMenuOpensInTheLookOfTheEditorThatOpenedIt)
{
    // The pop-out is a window of its own, outside the editor: it is given the editor's look, and the
    // process-wide default stays as it was.
    auto* const defaultLook = &juce::LookAndFeel::getDefaultLookAndFeel();
    auto& e = *editor;
    click (e.popoutButton);
    ASSERT_NE (e.popoutWindow, nullptr);
    auto& stage = *e.popoutWindow->stageCanvas;
    EXPECT_EQ (&stage.getLookAndFeel(), &e.lookAndFeel);

    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);
    stage.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 40.0f, 40.0f }, right,
                                       1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &stage, &stage, juce::Time::getCurrentTime(),
                                       { 40.0f, 40.0f }, juce::Time::getCurrentTime(), 1, false));
    auto* manager = juce::ModalComponentManager::getInstance();
    ASSERT_GT (manager->getNumModalComponents(), 0);
    auto* menu = manager->getModalComponent (0);
    EXPECT_EQ (&menu->getLookAndFeel(), &e.lookAndFeel);
    savePng (menu->createComponentSnapshot (menu->getLocalBounds(), true, 1.0f), "popout_stage_menu.png");
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages (20);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), defaultLook);
    click (e.popoutButton);
}

TEST_F (PopoutStage, TheStudioOpensAndClosesItThroughItsButtonAndTheWindowsCloseButton)
{
    auto& e = *editor;
    e.mainCanvas.setOpenGLAccelerationEnabled (true);

    click (e.popoutButton);
    ASSERT_NE (e.popoutWindow, nullptr);
    EXPECT_EQ (e.popoutButton.getButtonText(), "Close Stage");
    EXPECT_TRUE (e.popoutButton.getToggleState());
    // The second stage starts on the renderer the main stage uses...
    EXPECT_TRUE (e.popoutWindow->stageCanvas->openGLEnabled.load());
    // ...and the GPU button switches both.
    click (e.gpuButton);
    EXPECT_FALSE (e.mainCanvas.openGLEnabled.load());
    EXPECT_FALSE (e.popoutWindow->stageCanvas->openGLEnabled.load());

    // The button closes it again.
    juce::Component::SafePointer<PopoutWindow> first (e.popoutWindow.get());
    click (e.popoutButton);
    EXPECT_EQ (e.popoutWindow, nullptr);
    EXPECT_EQ (first.getComponent(), nullptr);
    EXPECT_EQ (e.popoutButton.getButtonText(), "Pop-Out Stage");
    EXPECT_FALSE (e.popoutButton.getToggleState());

    // Reopened, it starts windowed at its default size; its own close button has the editor delete it
    // once the button's call has returned.
    click (e.popoutButton);
    ASSERT_NE (e.popoutWindow, nullptr);
    EXPECT_FALSE (e.popoutWindow->isFullScreen());
    EXPECT_EQ (e.popoutWindow->getWidth(), 1280);
    juce::Component::SafePointer<PopoutWindow> second (e.popoutWindow.get());
    e.popoutWindow->closeButtonPressed();
    EXPECT_NE (second.getComponent(), nullptr); // still alive inside its own call
    pumpMessages (50);
    EXPECT_EQ (second.getComponent(), nullptr);
    EXPECT_EQ (e.popoutWindow, nullptr);
    EXPECT_EQ (e.popoutButton.getButtonText(), "Pop-Out Stage");
    EXPECT_FALSE (e.popoutButton.getToggleState());

    // A close request that arrives after the user already closed and reopened the stage leaves the
    // new window alone.
    click (e.popoutButton);
    auto* stale = e.popoutWindow.get();
    stale->closeButtonPressed();
    click (e.popoutButton); // closed by hand first
    click (e.popoutButton); // and reopened
    pumpMessages (50);
    EXPECT_NE (e.popoutWindow, nullptr);

    // A project load re-syncs the pop-out's stage with the project's assets.
    const auto obj = home.get().getChildFile ("tri.obj");
    ASSERT_TRUE (obj.replaceWithText ("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    processor->objFile = obj;
    e.syncUiAfterProjectLoad();
    EXPECT_TRUE (e.popoutWindow->stageCanvas->mesh3DRenderer.hasCustomModel());

    // The editor deletes an open pop-out with itself; a close request still queued goes nowhere.
    juce::Component::SafePointer<PopoutWindow> third (e.popoutWindow.get());
    e.popoutWindow->closeButtonPressed();
    editor.reset();
    EXPECT_EQ (third.getComponent(), nullptr);
    pumpMessages (50);
}
} // namespace
