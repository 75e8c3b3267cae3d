// SPDX-License-Identifier: GPL-3.0-or-later
// The studio window's export and deliver dialog and in-editor export overlay: opening, closing,
// dimming and the studio going away in the middle of an export.
#include "EditorTestSupport.h"

using namespace gwk;
using namespace gwk::test;
using namespace gwk::test::studio;

namespace
{
struct StudioExport : EditorFixture
{
    ScopedTempDir dir;

    StudioExport() { editor->setSize (1340, 840); }

    /** Starts the in-editor export of the first seconds of the timeline into a small MP4. */
    void startOverlayExport (const juce::File& output, double seconds)
    {
        auto settings = InEditorExport::makeSettings (output, 320, 240, 24, seconds);
        InEditorExport::startOverlay (editor->makeExportOverlayHost(), settings);
    }
};

TEST_F (StudioExport, DeliverOpensTheDialogOverADimmedStudioAndClosesItAgain)
{
    auto& e = *editor;
    model().isPlaying = true;

    click (e.deliverTab);
    ASSERT_NE (e.exportDialog, nullptr);
    EXPECT_FALSE (model().isPlaying.load()); // the transport stops before the dialog opens
    EXPECT_TRUE (e.exportDialog->isVisible());
    EXPECT_EQ (e.exportDialog->getParentComponent(), &e);
    EXPECT_EQ (e.getChildren().getLast(), e.exportDialog.get());
    EXPECT_EQ (e.exportDialog->getBounds(), juce::Rectangle<int> (330, 200, 680, 440));

    // The same size, centred, at the smallest size the limits allow.
    e.setSize (1024, 620);
    EXPECT_EQ (e.exportDialog->getBounds(), juce::Rectangle<int> (172, 90, 680, 440));
    e.setSize (1340, 840);

    // Everything but the dialog is dimmed.
    juce::Image img (juce::Image::ARGB, 1340, 840, true);
    {
        juce::Graphics g (img);
        e.paint (g);
        e.paintOverChildren (g);
    }
    savePng (img, "studio_dimmed.png");
    const auto dimmedHeader = juce::Colour (0xff1e1e24).interpolatedWith (juce::Colours::black, 0.6f);
    EXPECT_TRUE (colourNear (img.getPixelAt (10, 10), dimmedHeader));
    EXPECT_TRUE (colourNear (img.getPixelAt (600, 400), juce::Colour (0xff111114))); // under the dialog: not dimmed

    // Pressed again, it closes; playback stays stopped.
    click (e.deliverTab);
    EXPECT_EQ (e.exportDialog, nullptr);
    EXPECT_FALSE (model().isPlaying.load());
    juce::Image after (juce::Image::ARGB, 1340, 840, true);
    {
        juce::Graphics g (after);
        e.paint (g);
        e.paintOverChildren (g);
    }
    EXPECT_TRUE (colourNear (after.getPixelAt (10, 10), juce::Colour (0xff1e1e24)));

    // The Project menu's item and the timeline panel's request toggle the same dialog.
    pick (e.projectMenu, 7);
    EXPECT_NE (e.exportDialog, nullptr);
    e.timelineEditor.onExportRequested();
    EXPECT_EQ (e.exportDialog, nullptr);
}

TEST_F (StudioExport, TheDialogsCloseButtonHasTheStudioDeleteItAfterTheCallReturns)
{
    auto& e = *editor;
    click (e.deliverTab);
    ASSERT_NE (e.exportDialog, nullptr);
    juce::Component::SafePointer<CloudRenderDialog> dialog (e.exportDialog.get());

    e.exportDialog->closeOrCancel(); // what its Close button does while nothing renders
    EXPECT_NE (dialog.getComponent(), nullptr); // still alive inside its own call
    pumpMessages (50);
    EXPECT_EQ (dialog.getComponent(), nullptr);
    EXPECT_EQ (e.exportDialog, nullptr);

    // A close request still queued when the user has closed and reopened the dialog leaves the new one.
    click (e.deliverTab);
    e.exportDialog->closeOrCancel();
    click (e.deliverTab);
    click (e.deliverTab);
    pumpMessages (50);
    EXPECT_NE (e.exportDialog, nullptr);
}

TEST_F (StudioExport, WhileAnInEditorExportRunsTheDeliverCommandDoesNothing)
{
    auto& e = *editor;
    model().isPlaying = true;
    startOverlayExport (dir / "running.mp4", 1.0);
    ASSERT_NE (e.exportOverlay, nullptr);
    EXPECT_FALSE (model().isPlaying.load());
    EXPECT_EQ (e.exportOverlay->getBounds(), e.getLocalBounds());
    EXPECT_EQ (e.getChildren().getLast(), e.exportOverlay.get());

    click (e.deliverTab);
    pick (e.projectMenu, 7);
    EXPECT_EQ (e.exportDialog, nullptr);

    // The overlay follows the studio's size.
    e.setSize (1500, 900);
    EXPECT_EQ (e.exportOverlay->getBounds(), juce::Rectangle<int> (0, 0, 1500, 900));
    // Cancelled: the overlay goes once its completion arrives, and the outcome is shown.
    e.exportOverlay->finishNow (true);
    pumpMessages (100);
    EXPECT_EQ (e.exportOverlay, nullptr);
    if (hasDisplay())
    {
        auto* modal = juce::ModalComponentManager::getInstance();
        auto* alert = dynamic_cast<juce::AlertWindow*> (modal->getModalComponent (0));
        ASSERT_NE (alert, nullptr);
        alert->exitModalState (0);
        pumpMessages (50);
    }
}

TEST_F (StudioExport, ClosingTheStudioInTheMiddleOfAnExportCancelsItCleanly)
{
    // In-editor export: a few ticks in, the encoder runs and its output is being written. The studio
    // goes: the overlay first, its export ending as cancelled without a completion or a later alert.
    const auto overlayOutput = dir / "overlay.mp4";
    ASSERT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    startOverlayExport (overlayOutput, 4.0);
    ASSERT_NE (editor->exportOverlay, nullptr);
    // The first ticks wait for the soundtrack's mixdown; then frames go to the encoder.
    for (int i = 0; i < 1000 && editor->exportOverlay->getSession().frameIndex < 3; ++i)
        editor->exportOverlay->tick();
    ASSERT_TRUE (editor->exportOverlay->hasStarted());
    editor.reset();
    pumpMessages (100);
    EXPECT_FALSE (overlayOutput.exists());
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    // The export and deliver dialog rendering through the main stage: it goes before the stage.
    editor = std::make_unique<RecordingEditor> (*processor);
    editor->mainCanvas.stopTimer();
    click (editor->deliverTab);
    ASSERT_NE (editor->exportDialog, nullptr);
    const auto dialogOutput = dir / "dialog.mp4";
    editor->exportDialog->pathEditor.setText (dialogOutput.getFullPathName(), false);
    editor->exportDialog->startLocalExport();
    ASSERT_TRUE (editor->exportDialog->isRendering());
    for (int i = 0; i < 1000 && editor->exportDialog->getSession().frameIndex < 3; ++i)
        editor->exportDialog->tick();
    editor.reset();
    pumpMessages (100);
    EXPECT_FALSE (dialogOutput.exists());

    // Nothing is left behind, and the processor goes on.
    EXPECT_EQ (dir.get().getNumberOfChildFiles (juce::File::findFiles), 0) << "temporary files left behind";
    editor = std::make_unique<RecordingEditor> (*processor);
    EXPECT_FALSE (editor->mainCanvas.isExportRenderingActive());
}
} // namespace
