// SPDX-License-Identifier: GPL-3.0-or-later
// The in-editor export overlay: settings from the project, a real export driven tick by tick,
// cancel, a failed start, the posted completion with its alerts, and the editor going away.
#include "delivery/ExportProgressOverlay.h"

#include "CloudTestSupport.h"
#include "DeliveryTestSupport.h"
#include "core/PluginProcessor.h"
#include "visual/VisualizerCanvas.h"

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <vector>

using gwk::ExportOverlayHost;
using gwk::ExportProgressOverlay;
using gwk::InEditorExport;
using gwk::VideoExportSettings;

namespace
{
/** Stands in for the editor: a component with the chooser and overlay slots. */
struct FakeEditor : juce::Component
{
    // host() hands this slot to the code under test by reference, so a chooser launched through it
    // lives as long as the editor does and goes when a test resets the editor.
    std::unique_ptr<juce::FileChooser> importChooser;
    // Members are destroyed before the component base, so an overlay still in this slot goes while
    // its parent component exists.
    std::unique_ptr<ExportProgressOverlay> exportOverlay;
};

// One alert as host()'s showAlert received it. The strings are kept by value, so they can be
// compared after the overlay that raised the alert has gone.
struct Shown
{
    juce::MessageBoxIconType icon;
    juce::String title, text;
};

// The member order matters: the editor is declared after the processor and the stage, so at the
// end of a test it is destroyed first, and a running overlay goes with it while both objects it
// works on are still alive.
struct ExportOverlayTest : ::testing::Test
{
    gwk::test::cloud::TemporaryUser user;
    gwk::GlowdeckProcessor processor; // the demo project: 16 s
    gwk::VisualizerCanvas stage { processor };
    // Held by pointer so that a test can destroy the editor in the middle of an export, or make a
    // second one, while the processor and the stage live on.
    std::unique_ptr<FakeEditor> editor = std::make_unique<FakeEditor>();
    std::vector<Shown> alerts;
    std::vector<juce::File> replaceQuestions;
    // Read when the question is asked, not when host() is called, so a test sets it before
    // handleChosenFile().
    bool replaceAnswer = false;
    int transportStops = 0;

    void SetUp() override
    {
        // The stage must not draw on its own timer while pumpMessages() runs the message loop.
        stage.stopTimer();
        // The panel position expected further down follows from this size, as the overlay fills
        // the editor.
        editor->setSize (1340, 680);
    }

    // Builds a new host for each call. It refers to the current editor and its slots, so after a
    // test replaces the editor it must call this again. The callbacks capture the fixture and not
    // the editor, so an alert shown after the editor has gone would still be recorded.
    ExportOverlayHost host()
    {
        // 100 x 100 at 12 fps lies below each lower limit of makeSettings(), so an export begun
        // through handleChosenFile() runs at 320 x 240 and 24 fps. The three empty callbacks are
        // filled in below.
        ExportOverlayHost h { *editor, processor, stage, editor->importChooser, editor->exportOverlay, 100, 100, 12, {}, {}, {} };
        h.stopTransport = [this] { ++transportStops; };
        h.showAlert = [this] (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text) {
            alerts.push_back ({ icon, title, text });
        };
        // Answers before it returns, so handleChosenFile() has already acted on the answer when it
        // comes back to the test.
        h.askToReplace = [this] (const juce::File& target, std::function<void (bool)> onAnswer) {
            replaceQuestions.push_back (target);
            onAnswer (replaceAnswer);
        };
        return h;
    }

    /** Drives the overlay's ticks directly until it has finished (bounded). */
    static void tickToEnd (ExportProgressOverlay& overlay)
    {
        // A stopped timer is the sign that the overlay has finished. No messages are pumped here,
        // so the completion it posted is still queued when this returns.
        for (int i = 0; i < 10000 && overlay.isTimerRunning(); ++i)
            overlay.tick();
    }

    /** Drives the overlay's ticks until its first frame is in (the first ticks wait for the
        mixdown); bounded by a minute as a hang guard. */
    static void tickToFirstFrame (ExportProgressOverlay& overlay)
    {
        const auto giveUp = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        // Also ends when the overlay stops by itself, for example on a failure, so a caller that
        // needs a frame has to check frameIndex or the status text afterwards.
        while (overlay.getSession().frameIndex == 0 && overlay.isTimerRunning()
               && juce::Time::getMillisecondCounterHiRes() < giveUp)
            overlay.tick();
    }
};
} // namespace

// Width, height and rate are limited one by one: 7680 x 4320 at 240 fps becomes 3840 x 2160 at
// 120, and 100 x 100 at 12 fps becomes 320 x 240 at 24. The extension is replaced, or added to a
// name without one, and ".MP4" becomes lower case.
TEST (InEditorExportSettings, ProjectValuesAreClampedAndTheFileBecomesAnMp4)
{
    struct Case { int w, h, fps; double duration; const char* chosen; int ew, eh, efps; double end; const char* output; };
    const Case cases[] = {
        { 7680, 4320, 240, 16.0, "/v/a.mp4", 3840, 2160, 120, 16.0, "/v/a.mp4" },
        { 100, 100, 12, 0.2, "/v/clip.mov", 320, 240, 24, 1.0, "/v/clip.mp4" },
        { 1920, 1080, 60, 42.5, "/v/noext", 1920, 1080, 60, 42.5, "/v/noext.mp4" },
        { 1080, 1920, 30, 16.0, "/v/UPPER.MP4", 1080, 1920, 30, 16.0, "/v/UPPER.mp4" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen);
        const auto s = InEditorExport::makeSettings (juce::File (c.chosen), c.w, c.h, c.fps, c.duration);
        EXPECT_EQ (s.width, c.ew);
        EXPECT_EQ (s.height, c.eh);
        EXPECT_EQ (s.fps, c.efps);
        EXPECT_DOUBLE_EQ (s.startSeconds, 0.0);
        // The end is the project's duration but at least one second, so 0.2 s becomes 1.0.
        EXPECT_DOUBLE_EQ (s.endSeconds, c.end);
        EXPECT_TRUE (s.includeAudio);
        EXPECT_EQ (s.encoderPreset, gwk::Auto);
        EXPECT_EQ (s.outputFile.getFullPathName(), c.output);
    }
    EXPECT_EQ (InEditorExport::chooserTitle (16.0), "Deliver / Export Full Auralith Timeline (16.0s) to MP4 Video");
    // The title gives the duration to one decimal, so 42.26 is shown as 42.3.
    EXPECT_EQ (InEditorExport::chooserTitle (42.26), "Deliver / Export Full Auralith Timeline (42.3s) to MP4 Video");
}

// Cancelled takes precedence over success: the second row has both flags set and still gets the
// cancel alert. With an empty error the failure text ends in a full stop rather than a colon and
// nothing after it.
TEST (InEditorExportSettings, EachOutcomeHasItsAlert)
{
    const juce::File out ("/videos/final cut.mp4");
    struct Case { bool ok, cancelled; juce::String error; juce::MessageBoxIconType icon; const char* title; juce::String text; };
    const juce::String decodeError = "Could not decode the video /media/clip.mp4 at 2.000 s: Invalid data found when processing input";
    const Case cases[] = {
        { false, true, "Stopped", juce::MessageBoxIconType::InfoIcon, "MP4 Export Cancelled", "Video export was cancelled." },
        { true, true, {}, juce::MessageBoxIconType::InfoIcon, "MP4 Export Cancelled", "Video export was cancelled." },
        { true, false, {}, juce::MessageBoxIconType::InfoIcon, "MP4 Export Complete",
          "Exported full 16.0s timeline to:\n/videos/final cut.mp4" },
        // A failure says the session's own reason, not a guess about disk space or codecs.
        { false, false, decodeError, juce::MessageBoxIconType::WarningIcon, "MP4 Export Failed",
          "The video could not be exported: " + decodeError },
        { false, false, {}, juce::MessageBoxIconType::WarningIcon, "MP4 Export Failed", "The video could not be exported." },
    };
    for (const auto& c : cases)
    {
        const auto a = InEditorExport::describeOutcome (c.ok, c.cancelled, 16.0, out, c.error);
        EXPECT_EQ (a.icon, c.icon);
        EXPECT_EQ (a.title, c.title);
        EXPECT_EQ (a.text, c.text);
    }
}

// Follows one export through the real encoder. The order of the checks matters: the panel before
// any tick, the status after the first frame, the finished overlay before messages are pumped, and
// the alert and the file after that.
TEST_F (ExportOverlayTest, ExportRunsBehindThePanelAndReportsOnceThroughThePostedMessage)
{
    // The name ends in .mov, so the overlay has to change it. No timeline.mp4 exists yet, which is
    // why no replace question is expected.
    const auto chosen = user.root / "timeline.mov";
    InEditorExport::handleChosenFile (host(), chosen);
    ASSERT_NE (editor->exportOverlay, nullptr);
    auto& overlay = *editor->exportOverlay;
    EXPECT_EQ (transportStops, 1);
    EXPECT_TRUE (replaceQuestions.empty());
    EXPECT_EQ (overlay.getParentComponent(), editor.get());
    EXPECT_EQ (overlay.getBounds(), editor->getLocalBounds());
    // JUCE draws the last child on top, so this index puts the panel in front of everything else
    // in the editor.
    EXPECT_EQ (editor->getIndexOfChildComponent (&overlay), editor->getNumChildComponents() - 1);
    EXPECT_TRUE (overlay.isVisible());
    ASSERT_TRUE (overlay.hasStarted());
    EXPECT_EQ (overlay.getStatusText(), "Mixing down master audio & starting FFmpeg...");
    // An export that started ticks every millisecond; one that failed to start ticks every 50, as
    // a later test checks.
    EXPECT_EQ (overlay.getTimerInterval(), 1);

    const auto& s = overlay.getSettings();
    EXPECT_EQ (s.outputFile, user.root / "timeline.mp4");
    EXPECT_EQ (s.width, 320);
    EXPECT_EQ (s.height, 240);
    EXPECT_EQ (s.fps, 24);
    // 16 s at 24 fps make 384 frames.
    EXPECT_EQ (overlay.getSession().totalFrames, 384);

    // Centred in the 1340 x 680 editor: (1340 - 460) / 2 = 440 and (680 - 178) / 2 = 251. The
    // button's right edge, 884, lies 16 pixels inside the panel's 900.
    EXPECT_EQ (overlay.getPanelBounds(), juce::Rectangle<int> (440, 251, 460, 178));
    EXPECT_EQ (overlay.cancelButton.getBounds(), juce::Rectangle<int> (774, 393, 110, 24));
    EXPECT_EQ (overlay.cancelButton.getButtonText(), "Cancel Export");

    tickToFirstFrame (overlay);
    // The frame number is captured rather than fixed, so the test does not depend on how many
    // frames one tick brings in. The three escaped bytes are an em dash in UTF-8.
    const std::regex format ("Rendering frame ([0-9]+) / 384 \\(([0-9]+)%\\)  \xe2\x80\x94  320x240 @ 24 FPS  "
                             "\\[Ultra-Fast CPU H\\.264 \\(superfast / CRF 18\\)\\]");
    std::smatch m;
    const auto text = overlay.getStatusText().toStdString();
    ASSERT_TRUE (std::regex_match (text, m, format)) << text;
    const int frames = std::stoi (m[1]);
    EXPECT_GE (frames, 1);
    // The percentage is rounded, not cut: 1 frame of 384 gives 0.26 and shows 0, while 2 frames
    // give 0.52 and show 1.
    EXPECT_EQ (std::stoi (m[2]), juce::roundToInt (frames * 100.0 / 384.0));
    gwk::test::savePng (overlay.createComponentSnapshot (overlay.getLocalBounds()), "export_overlay_running.png");

    tickToEnd (overlay);
    EXPECT_FALSE (overlay.isTimerRunning());
    EXPECT_TRUE (alerts.empty()); // never from inside the overlay's own callback
    // The overlay outlives its last tick, since its removal waits in the message queue together
    // with the alert.
    ASSERT_NE (editor->exportOverlay, nullptr);

    editor->exportOverlay->finishNow (true); // a late click reports nothing more
    // Delivering the posted completion empties the overlay slot, so the reference taken above must
    // not be used from here on.
    gwk::test::pumpMessages (200);
    EXPECT_EQ (editor->exportOverlay, nullptr);
    ASSERT_EQ (alerts.size(), 1u);
    EXPECT_EQ (alerts[0].title, "MP4 Export Complete");
    EXPECT_EQ (alerts[0].text, "Exported full 16.0s timeline to:\n" + (user.root / "timeline.mp4").getFullPathName());
    // Asks about the file itself: the video stream must be H.264 at the clamped size.
    EXPECT_EQ (gwk::test::probeStream (user.root / "timeline.mp4", "v:0", "codec_name,width,height"),
               "codec_name=h264\nwidth=320\nheight=240");
}

// The clicks are made by calling onClick directly, so the export has ended by the time each call
// returns and only the alert is left for the message loop.
TEST_F (ExportOverlayTest, CancelInTheFirstTickDeletesThePartialFileAndReportsOnce)
{
    InEditorExport::startOverlay (host(), InEditorExport::makeSettings (user.root / "cut.mp4", 1920, 1080, 60, 16.0));
    ASSERT_NE (editor->exportOverlay, nullptr);
    auto& overlay = *editor->exportOverlay;
    ASSERT_TRUE (overlay.hasStarted());
    tickToFirstFrame (overlay);
    // tickToFirstFrame() also returns on a failure or a timeout, so this makes sure that frames
    // were under way when cancel was clicked.
    ASSERT_GT (overlay.getSession().frameIndex, 0);

    overlay.cancelButton.onClick();
    // A second click before the completion is delivered must not queue a second alert.
    overlay.cancelButton.onClick();
    EXPECT_FALSE (overlay.isTimerRunning());
    gwk::test::pumpMessages (200);
    ASSERT_EQ (alerts.size(), 1u);
    EXPECT_EQ (alerts[0].title, "MP4 Export Cancelled");
    EXPECT_EQ (alerts[0].icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ (editor->exportOverlay, nullptr);
    EXPECT_FALSE ((user.root / "cut.mp4").exists());
    // Looks for the name anywhere in the entry, so hidden temporary files that carry the output's
    // name count as leftovers too.
    for (const auto& name : gwk::test::listFolder (user.root.get()))
        EXPECT_FALSE (name.contains ("cut")) << name;
}

// A failed start still puts an overlay into the slot. The failure is reported from its tick, by
// the same posted message as any other ending.
TEST_F (ExportOverlayTest, AStartThatFailsReportsTheFailureAtTheFirstTick)
{
    // An output folder that does not exist: nothing can be written there.
    const auto output = (user.root / "missing").getChildFile ("x.mp4");
    InEditorExport::startOverlay (host(), InEditorExport::makeSettings (output, 320, 240, 24, 16.0));
    ASSERT_NE (editor->exportOverlay, nullptr);
    EXPECT_FALSE (editor->exportOverlay->hasStarted());
    EXPECT_EQ (editor->exportOverlay->getTimerInterval(), 50);
    gwk::test::savePng (editor->exportOverlay->createComponentSnapshot (editor->getLocalBounds()), "export_overlay_starting.png");

    editor->exportOverlay->tick();
    gwk::test::pumpMessages (200);
    ASSERT_EQ (alerts.size(), 1u);
    EXPECT_EQ (alerts[0].title, "MP4 Export Failed");
    EXPECT_EQ (alerts[0].icon, juce::MessageBoxIconType::WarningIcon);
    // The text ends with the system's own wording for a path that does not exist.
    EXPECT_EQ (alerts[0].text, "The video could not be exported: Could not create a file in the output folder "
                                   + output.getParentDirectory().getFullPathName() + ": No such file or directory");
    EXPECT_EQ (editor->exportOverlay, nullptr);
}

TEST_F (ExportOverlayTest, AFailureAfterTheMixdownSaysTheSessionsOwnReason)
{
    // No ffmpeg on the search path: the soundtrack is mixed down, then the encoder cannot start.
    gwk::test::cloud::ScopedEnvironment path;
    // This folder is not created, so a search of PATH finds no program at all.
    path.set ("PATH", (user.root / "empty-bin").getFullPathName());
    InEditorExport::startOverlay (host(), InEditorExport::makeSettings (user.root / "x.mp4", 320, 240, 24, 16.0));
    ASSERT_NE (editor->exportOverlay, nullptr);
    // The start still succeeds, because the encoder is launched after the mixdown and not by the
    // start.
    ASSERT_TRUE (editor->exportOverlay->hasStarted());
    tickToEnd (*editor->exportOverlay);
    gwk::test::pumpMessages (200);
    ASSERT_EQ (alerts.size(), 1u);
    EXPECT_EQ (alerts[0].title, "MP4 Export Failed");
    EXPECT_TRUE (alerts[0].text.startsWith ("The video could not be exported: Could not start the encoder: ")) << alerts[0].text;
    EXPECT_EQ (editor->exportOverlay, nullptr);
    // The dot covers the hidden temporary files, whose names begin with a dot and then the
    // output's name.
    for (const auto& name : gwk::test::listFolder (user.root.get()))
        EXPECT_FALSE (name.startsWith ("x") || name.startsWith (".x")) << name;
}

TEST_F (ExportOverlayTest, CancelDuringAnHoursMixdownEndsTheExportWithNothingLeft)
{
    // An hour-long timeline: a mixdown of about 1 GB. The ticks come back while it is written
    // (the studio stays responsive and Cancel Export usable); the stand-in encoder notes whether
    // it was ever started.
    {
        // The lock is held just for the edit and released at the end of this block, before the
        // export begins to read the timeline.
        const juce::ScopedLock sl (processor.timelineModel.lock);
        auto& clips = processor.timelineModel.sceneClips;
        ASSERT_FALSE (clips.empty());
        // A clip ends at start plus duration, so this makes the last clip, and with it the
        // timeline, end at 3600 s.
        clips.back().duration = 3600.0 - clips.back().start;
    }
    const auto bin = user.root / "bin";
    ASSERT_TRUE (bin.createDirectory());
    const auto encoderStarted = user.root / "encoder.started";
    // Looked up before the search path changes and written into the script as a full path, so the
    // script runs the real program and not itself.
    const auto realFFmpeg = gwk::test::findProgram ("ffmpeg");
    ASSERT_NE (realFFmpeg, juce::File());
    // The marker file is made when the first argument is -y, as it is in an encoding call. Other
    // calls pass straight through, so they do not count as a start of the encoder.
    gwk::test::writeScript (bin, "ffmpeg", "[ \"$1\" = -y ] && touch '" + encoderStarted.getFullPathName() + "'\nexec '"
                                               + realFFmpeg.getFullPathName() + "' \"$@\"");
    const gwk::test::ScopedSearchPath path (bin, false);

    const auto output = user.root / "hour.mp4";
    InEditorExport::startOverlay (host(), InEditorExport::makeSettings (output, 320, 240, 24, 3600.0));
    ASSERT_NE (editor->exportOverlay, nullptr);
    auto& overlay = *editor->exportOverlay;
    ASSERT_TRUE (overlay.hasStarted());
    // Gives the size of the largest matching temporary file, or 0 while there is none, so the loop
    // below can wait until audio has really reached the disk.
    const auto mixdownBytes = [this]
    {
        juce::int64 bytes = 0;
        for (const auto& f : user.root.get().findChildFiles (juce::File::findFiles, false, ".hour_mixdown.part-*.wav"))
            bytes = std::max (bytes, f.getSize());
        return bytes;
    };
    const auto giveUp = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    while (mixdownBytes() == 0 && overlay.isTimerRunning() && juce::Time::getMillisecondCounterHiRes() < giveUp)
        overlay.tick();
    ASSERT_GT (mixdownBytes(), 0);
    // One more tick, so that the status text is built while the mixdown is known to be under way.
    overlay.tick();
    EXPECT_TRUE (overlay.getStatusText().startsWith ("Mixing down master audio (")) << overlay.getStatusText();

    // The time is printed for information; no limit is checked, so a slow machine does not fail
    // the test.
    const auto clicked = juce::Time::getMillisecondCounterHiRes();
    overlay.cancelButton.onClick();
    const auto ended = juce::Time::getMillisecondCounterHiRes();
    std::cout << "[ MEASURE  ] in-editor export, an hour's mixdown: Cancel Export to the end (mixdown stopped, files removed) "
              << (ended - clicked) / 1000.0 << " s" << std::endl;
    gwk::test::pumpMessages (200);
    ASSERT_EQ (alerts.size(), 1u);
    EXPECT_EQ (alerts[0].title, "MP4 Export Cancelled");
    EXPECT_EQ (editor->exportOverlay, nullptr);
    EXPECT_FALSE (encoderStarted.exists()) << "the encoder started: the mixdown was complete before Cancel";
    EXPECT_FALSE (output.exists());
    for (const auto& name : gwk::test::listFolder (user.root.get()))
        EXPECT_FALSE (name.contains ("hour")) << name;
    EXPECT_FALSE (stage.isExportRenderingActive());
}

// The user agreed to the name in the chooser, take.mov, but the export writes take.mp4. If that
// file exists, it needs a question of its own.
TEST_F (ExportOverlayTest, ForcingMp4AsksBeforeReplacingAnotherExistingFile)
{
    const auto existing = user.root / "take.mp4";
    ASSERT_TRUE (existing.replaceWithText ("keep me"));

    InEditorExport::handleChosenFile (host(), juce::File()); // chooser dismissed
    EXPECT_EQ (editor->exportOverlay, nullptr);
    EXPECT_EQ (transportStops, 0);

    replaceAnswer = false;
    InEditorExport::handleChosenFile (host(), user.root / "take.mov");
    ASSERT_EQ (replaceQuestions.size(), 1u);
    // The question names the file that would be lost, not the one picked.
    EXPECT_EQ (replaceQuestions[0], existing);
    EXPECT_EQ (editor->exportOverlay, nullptr);
    EXPECT_EQ (existing.loadFileAsString(), "keep me");

    replaceAnswer = true;
    InEditorExport::handleChosenFile (host(), user.root / "take.mov");
    EXPECT_EQ (replaceQuestions.size(), 2u);
    ASSERT_NE (editor->exportOverlay, nullptr);
    EXPECT_EQ (editor->exportOverlay->getSettings().outputFile, existing);
    // Ends this export and releases the stage, so that the next one can start.
    editor->exportOverlay.reset();

    // The chooser itself asked about a chosen ".mp4" name.
    InEditorExport::handleChosenFile (host(), existing);
    // The count stays at 2: the picked name is already the output name, so no second question is
    // asked.
    EXPECT_EQ (replaceQuestions.size(), 2u);
    EXPECT_NE (editor->exportOverlay, nullptr);
}

TEST_F (ExportOverlayTest, EditorGoingAwayEndsTheExportAndShowsNothing)
{
    // Destroyed mid-export: the export ends as cancelled, no file, no alert.
    InEditorExport::startOverlay (host(), InEditorExport::makeSettings (user.root / "gone.mp4", 320, 240, 24, 16.0));
    ASSERT_TRUE (editor->exportOverlay->hasStarted());
    editor->exportOverlay->tick();
    editor.reset();
    gwk::test::pumpMessages (200);
    EXPECT_TRUE (alerts.empty());
    // Shows that the listing is of the right folder and not empty; otherwise the loop below would
    // pass without checking anything.
    EXPECT_TRUE (gwk::test::listFolder (user.root.get()).contains ("home"));
    for (const auto& name : gwk::test::listFolder (user.root.get()))
        EXPECT_FALSE (name.startsWith ("gone")) << name;

    // Destroyed while the completion message is queued: nothing is shown.
    editor = std::make_unique<FakeEditor>();
    editor->setSize (800, 600);
    InEditorExport::startOverlay (host(), InEditorExport::makeSettings (user.root / "late.mp4", 320, 240, 24, 16.0));
    // Ends the export and queues its completion. The editor is destroyed before any message is
    // pumped, so the message arrives when the overlay and its slots no longer exist.
    editor->exportOverlay->finishNow (true);
    editor.reset();
    gwk::test::pumpMessages (200);
    EXPECT_TRUE (alerts.empty());
}

TEST_F (ExportOverlayTest, SaveChooserOpensWithItsTitleAndGoesWithTheEditor)
{
    if (! gwk::test::hasDisplay())
        GTEST_SKIP() << "needs a display";

    // The window is a top-level desktop component and not a child of the editor, so it is searched
    // for by type among all desktop components. Gives null when none is open.
    const auto findChooserWindow = [] () -> juce::Component* {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent (i); dynamic_cast<juce::FileChooserDialogBox*> (c) != nullptr)
                return c;
        return nullptr;
    };

    editor->setVisible (true);
    editor->addToDesktop (0);
    InEditorExport::launchChooser (host());
    ASSERT_NE (editor->importChooser, nullptr);
    gwk::test::pumpMessages (300);
    auto* window = findChooserWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Deliver / Export Full Auralith Timeline (16.0s) to MP4 Video");
    gwk::test::savePng (window->createComponentSnapshot (window->getLocalBounds()), "export_overlay_chooser.png");

    // The chooser belongs to the editor: deleting the editor closes it, and no answer follows.
    editor.reset();
    gwk::test::pumpMessages (200);
    EXPECT_EQ (findChooserWindow(), nullptr);
    // handleChosenFile() stops the transport when it starts an export, so a count of zero shows
    // that no answer led to one.
    EXPECT_EQ (transportStops, 0);
}
