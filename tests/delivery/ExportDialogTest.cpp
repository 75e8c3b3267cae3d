// SPDX-License-Identifier: GPL-3.0-or-later
// The export and deliver dialog: its widgets and layout, a real local export through ffmpeg
// driven tick by tick, cancel, and cloud jobs against the loopback service and renderer scripts.
#include "delivery/CloudRenderDialog.h"

#include "CloudTestSupport.h"
#include "DeliveryTestSupport.h"
#include "LoopbackHttpServer.h"
#include "core/PluginProcessor.h"
#include "editor/AuralithLookAndFeel.h"
#include "visual/VisualizerCanvas.h"

#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <future>
#include <iostream>
#include <thread>
#include <unistd.h>

using gwk::CloudJobState;
using gwk::CloudRenderDialog;
using gwk::test::LoopbackHttpServer;
using gwk::test::cloud::waitUntil;
using gwk::test::cloud::writeShellScript;
using Response = LoopbackHttpServer::Response;

namespace
{
struct ExportDialogTest : ::testing::Test
{
    gwk::test::cloud::TemporaryUser user; // before the dialog: it reads HOME for its default path
    gwk::GlowdeckProcessor processor;     // holds the demo project
    gwk::VisualizerCanvas stage { processor };
    gwk::AuralithLookAndFeel lookAndFeel; // the studio's, as in the editor
    std::unique_ptr<CloudRenderDialog> dialog;
    int closes = 0;
    juce::Array<juce::File> askedToReplace;
    bool replaceAnswer = true;

    void SetUp() override
    {
        stage.stopTimer();
        dialog = std::make_unique<CloudRenderDialog> (processor, stage);
        dialog->setSize (680, 440);
        dialog->setLookAndFeel (&lookAndFeel);
        dialog->onClose = [this] { ++closes; };
        // The replace question, answered as the test says (by default: replace).
        dialog->askToReplace = [this] (const juce::File& target, std::function<void (bool)> onAnswer) {
            askedToReplace.add (target);
            onAnswer (replaceAnswer);
        };
    }

    void TearDown() override
    {
        if (dialog != nullptr)
            dialog->setLookAndFeel (nullptr);
        dialog.reset();
    }

    /** Clicks as a user would: a toggling button flips and reports, others report. */
    static void click (juce::Button& b)
    {
        if (b.getClickingTogglesState())
            b.setToggleState (! b.getToggleState(), juce::sendNotificationSync);
        else if (b.onClick)
            b.onClick();
    }

    juce::String status() const { return dialog->statusLabel.getText(); }

    /** Runs the message loop (the render timer's ticks among its events) until `done`; false when
        it is still not done after `limitMs` (a hang guard). */
    static bool pumpUntil (const std::function<bool()>& done, double limitMs)
    {
        const auto giveUp = juce::Time::getMillisecondCounterHiRes() + limitMs;
        while (! done())
        {
            if (juce::Time::getMillisecondCounterHiRes() > giveUp)
                return false;
            gwk::test::pumpMessages (10);
        }
        return true;
    }

    /** Runs the render timer's ticks directly until the render ends (bounded). */
    /** Ticks until the render ends; false when it still runs after five minutes (a hang guard:
        how many ticks a render takes depends on how fast the encoder takes its frames). */
    bool tickUntilDone()
    {
        const auto giveUp = juce::Time::getMillisecondCounterHiRes() + 5 * 60 * 1000.0;
        while (dialog->isRendering() && juce::Time::getMillisecondCounterHiRes() < giveUp)
            dialog->tick();
        return ! dialog->isRendering();
    }

    void snapshot (const juce::String& name)
    {
        gwk::test::pumpMessages (60); // lets the progress bar catch up with its value
        gwk::test::savePng (dialog->createComponentSnapshot (dialog->getLocalBounds()), name);
    }

    /** Starts a local export (1080p, 30 fps) over an earlier export at the output path; returns
        that path. */
    juce::File startExportOverAnEarlierFile()
    {
        const auto output = (user.root / "out").getChildFile ("delivered.mp4");
        output.getParentDirectory().createDirectory();
        EXPECT_TRUE (output.replaceWithText ("an earlier export"));
        dialog->pathEditor.setText (output.getFullPathName());
        dialog->resolutionBox.setSelectedId (1);
        dialog->frameRateBox.setSelectedId (1);
        click (dialog->startLocalButton);
        return output;
    }

    /** startExportOverAnEarlierFile through a stand-in encoder running `script`, put first on the
        search path for the rest of the test. */
    juce::File startExportThroughStandIn (const juce::String& script)
    {
        const auto bin = user.root / "bin";
        bin.createDirectory();
        gwk::test::writeScript (bin, "ffmpeg", script);
        standInPath = std::make_unique<gwk::test::ScopedSearchPath> (bin, false);

        const auto output = startExportOverAnEarlierFile();
        EXPECT_TRUE (dialog->isRendering()) << status();
        return output;
    }

    std::unique_ptr<gwk::test::ScopedSearchPath> standInPath;
};

/** Writes half a second of a quiet tone as a 16-bit stereo WAV file. */
void writeWav (const juce::File& file)
{
    juce::AudioBuffer<float> buffer (2, 24000);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, 0.1f * std::sin ((float) i * 0.05f));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

std::vector<juce::Component*> cloudWidgets (CloudRenderDialog& d)
{
    return { &d.cloudInfoLabel, &d.endpointLabel, &d.endpointEditor, &d.submitButton };
}

std::vector<juce::Component*> localWidgets (CloudRenderDialog& d)
{
    return { &d.encoderCaption, &d.encoderBox, &d.pathLabel, &d.pathEditor, &d.browseButton, &d.startLocalButton };
}

/** A byte on a pipe, read by the message loop as the window system's events are: a stand-in for
    a click that comes from another thread. `press` runs on the message thread when the first byte
    is heard; when it came, was heard and was handled are noted. */
struct PipedClick
{
    explicit PipedClick (std::function<void()> pressToRun) : press (std::move (pressToRun))
    {
        ok = ::pipe (fds) == 0;
        if (ok)
            juce::LinuxEventLoop::registerFdCallback (fds[0], [this] (int fd) {
                char byte;
                if (::read (fd, &byte, 1) != 1 || heardAt > 0.0)
                    return;
                heardAt = juce::Time::getMillisecondCounterHiRes();
                press();
                handledAt = juce::Time::getMillisecondCounterHiRes();
            });
    }

    ~PipedClick()
    {
        if (! ok)
            return;
        juce::LinuxEventLoop::unregisterFdCallback (fds[0]);
        ::close (fds[0]);
        ::close (fds[1]);
    }

    PipedClick (const PipedClick&) = delete;
    PipedClick& operator= (const PipedClick&) = delete;

    /** Sends the click (from any thread). */
    void send()
    {
        clickedAt = juce::Time::getMillisecondCounterHiRes();
        [[maybe_unused]] const auto written = ::write (fds[1], "c", 1);
    }

    std::function<void()> press;
    int fds[2] { -1, -1 };
    bool ok = false;
    std::atomic<double> clickedAt { 0.0 };
    double heardAt = 0.0, handledAt = 0.0;
};
} // namespace

TEST_F (ExportDialogTest, OpensInLocalModeWithItsDefaultsAndSwitchesModes)
{
    EXPECT_EQ (dialog->getCloudMode(), 0);
    EXPECT_TRUE (dialog->localModeButton.getToggleState());
    EXPECT_FALSE (dialog->cloudModeButton.getToggleState());
    // Without a project's format: the default project's, 1080p at 60 fps.
    EXPECT_EQ (dialog->resolutionBox.getText(), "1080p Full HD (1920x1080)");
    EXPECT_EQ (dialog->frameRateBox.getText(), "60 FPS (Recommended)");
    EXPECT_EQ (dialog->encoderBox.getText(), "Auto-Detect Best Hardware Encoder");
    EXPECT_EQ (dialog->encoderBox.getNumItems(), 5);
    EXPECT_EQ (dialog->encoderBox.getTooltip(), gwk::VideoExporter::getHardwareCodecRecommendation().description);
    EXPECT_EQ (dialog->pathEditor.getText(), user.videos().getChildFile ("Auralith_Export.mp4").getFullPathName());
    EXPECT_EQ (dialog->endpointEditor.getText(), gwk::kDefaultCloudServiceAddress);
    EXPECT_EQ (status(), "Ready to render.");
    EXPECT_EQ (dialog->closeButton.getButtonText(), "Close");
    EXPECT_FALSE (dialog->progressBar.isVisible());
    for (auto* c : localWidgets (*dialog))
        EXPECT_TRUE (c->isVisible());
    for (auto* c : cloudWidgets (*dialog))
        EXPECT_FALSE (c->isVisible());

    // Local layout at 680 x 440.
    EXPECT_EQ (dialog->headingLabel.getBounds(), juce::Rectangle<int> (16, 16, 250, 32));
    EXPECT_EQ (dialog->localModeButton.getBounds(), juce::Rectangle<int> (16, 60, 320, 28));
    EXPECT_EQ (dialog->cloudModeButton.getBounds(), juce::Rectangle<int> (344, 60, 320, 28));
    EXPECT_EQ (dialog->resolutionBox.getBounds(), juce::Rectangle<int> (106, 104, 220, 26));
    EXPECT_EQ (dialog->frameRateBox.getBounds(), juce::Rectangle<int> (422, 104, 242, 26));
    EXPECT_EQ (dialog->encoderBox.getBounds(), juce::Rectangle<int> (146, 144, 518, 26));
    EXPECT_EQ (dialog->browseButton.getBounds(), juce::Rectangle<int> (584, 180, 80, 26));
    EXPECT_EQ (dialog->pathEditor.getBounds(), juce::Rectangle<int> (106, 180, 470, 26));
    EXPECT_EQ (dialog->startLocalButton.getBounds(), juce::Rectangle<int> (16, 224, 648, 36));
    EXPECT_EQ (dialog->progressBar.getBounds(), juce::Rectangle<int> (16, 276, 648, 18));
    EXPECT_EQ (dialog->closeButton.getBounds(), juce::Rectangle<int> (584, 300, 80, 26));
    EXPECT_EQ (dialog->statusLabel.getBounds(), juce::Rectangle<int> (16, 300, 556, 26));
    snapshot ("export_dialog_local.png");

    click (dialog->cloudModeButton);
    EXPECT_EQ (dialog->getCloudMode(), 1);
    EXPECT_FALSE (dialog->localModeButton.getToggleState());
    for (auto* c : localWidgets (*dialog))
        EXPECT_FALSE (c->isVisible());
    for (auto* c : cloudWidgets (*dialog))
        EXPECT_TRUE (c->isVisible());
    EXPECT_TRUE (dialog->resolutionBox.isVisible());
    EXPECT_TRUE (dialog->frameRateBox.isVisible());
    EXPECT_FALSE (dialog->speedupLabel.isVisible()) << "no estimate is shown";
    EXPECT_EQ (dialog->cloudInfoLabel.getBounds(), juce::Rectangle<int> (16, 144, 648, 84));
    EXPECT_EQ (dialog->endpointEditor.getBounds(), juce::Rectangle<int> (141, 236, 523, 24));
    EXPECT_EQ (dialog->submitButton.getBounds(), juce::Rectangle<int> (16, 270, 648, 36));
    EXPECT_EQ (dialog->closeButton.getBounds(), juce::Rectangle<int> (584, 346, 80, 26));
    snapshot ("export_dialog_cloud.png");

    click (dialog->localModeButton);
    EXPECT_EQ (dialog->getCloudMode(), 0);
    EXPECT_TRUE (dialog->startLocalButton.isVisible());

    // Close while nothing renders asks the owner to close; Browse's answer fills the path.
    click (dialog->closeButton);
    EXPECT_EQ (closes, 1);
    dialog->applyBrowseResult (user.root / "picked.mp4");
    EXPECT_EQ (dialog->pathEditor.getText(), (user.root / "picked.mp4").getFullPathName());
    dialog->applyBrowseResult (juce::File());
    EXPECT_EQ (dialog->pathEditor.getText(), (user.root / "picked.mp4").getFullPathName());
}

TEST_F (ExportDialogTest, EncoderBoxChoosesTheLocalPreset)
{
    struct Case { int item; int preset; const char* label; };
    const Case cases[] = {
        { 1, gwk::Auto, "Ultra-Fast CPU H.264 (superfast / CRF 18)" }, // this machine's probe finds no GPU
        { 2, gwk::GpuH264, "Ultra-Fast CPU H.264 (superfast / CRF 18)" },
        { 3, gwk::GpuH264, "Ultra-Fast CPU H.264 (superfast / CRF 18)" },
        { 4, gwk::CpuH264Fast, "Ultra-Fast CPU H.264 (superfast / CRF 18)" },
        { 5, gwk::CpuHevc, "High-Efficiency CPU H.265/HEVC (CRF 20)" },
    };
    dialog->pathEditor.setText ((user.root / "enc.mp4").getFullPathName());
    dialog->resolutionBox.setSelectedId (1);
    dialog->frameRateBox.setSelectedId (1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item);
        EXPECT_EQ (CloudRenderDialog::encoderPresetForItem (c.item), c.preset);
        dialog->encoderBox.setSelectedId (c.item);
        click (dialog->startLocalButton);
        ASSERT_TRUE (dialog->isRendering()) << status();
        EXPECT_EQ (dialog->getSession().settings.encoderPreset, c.preset);
        // The encoder is chosen and started at a tick once the soundtrack is mixed down.
        for (int i = 0; i < 1000 && dialog->getSession().isMixingDown(); ++i)
            dialog->tick();
        ASSERT_TRUE (dialog->isRendering()) << status();
        EXPECT_EQ (dialog->getSession().encoderLabel, c.label);
        click (dialog->closeButton); // cancel
        EXPECT_EQ (status(), "Export cancelled.");
    }
}

TEST_F (ExportDialogTest, OpensAtTheProjectsFormat)
{
    struct Case { int width, height, fps; const char* resolution; const char* frameRate; };
    const Case cases[] = {
        { 1920, 1080, 60, "1080p Full HD (1920x1080)", "60 FPS (Recommended)" },
        { 3840, 2160, 30, "4K Ultra HD (3840x2160)", "30 FPS" },
        { 1080, 1920, 120, "9:16 Vertical Short (1080x1920)", "120 FPS High-Speed" },
        { 1080, 1080, 24, "Project Size (1080x1080)", "24 FPS (Project)" }, // no fixed item names them
        { 1280, 720, 25, "Project Size (1280x720)", "25 FPS (Project)" },
    };
    dialog->pathEditor.setText ((user.root / "format.mp4").getFullPathName());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height) + "@" + juce::String (c.fps));
        dialog->setProjectFormat (c.width, c.height, c.fps);
        EXPECT_EQ (dialog->resolutionBox.getText(), c.resolution);
        EXPECT_EQ (dialog->frameRateBox.getText(), c.frameRate);
        EXPECT_EQ (dialog->resolutionBox.getNumItems(), c.resolution[0] == 'P' ? 5 : 4) << "one project item at most";

        // What is shown is what a render is started with.
        click (dialog->startLocalButton);
        ASSERT_TRUE (dialog->isRendering()) << status();
        EXPECT_EQ (dialog->getSession().settings.width, c.width);
        EXPECT_EQ (dialog->getSession().settings.height, c.height);
        EXPECT_EQ (dialog->getSession().settings.fps, c.fps);
        click (dialog->closeButton); // cancel
    }

    // A fixed item picked by hand over a project item still renders at the item's size.
    dialog->resolutionBox.setSelectedId (2);
    dialog->frameRateBox.setSelectedId (1);
    click (dialog->startLocalButton);
    ASSERT_TRUE (dialog->isRendering()) << status();
    EXPECT_EQ (dialog->getSession().settings.width, 3840);
    EXPECT_EQ (dialog->getSession().settings.fps, 30);
    click (dialog->closeButton);
}

TEST_F (ExportDialogTest, OffersOnlyEncodersWhoseTestEncodePassed)
{
    const auto itemIndex = [this] (int id) {
        for (int i = 0; i < dialog->encoderBox.getNumItems(); ++i)
            if (dialog->encoderBox.getItemId (i) == id)
                return i;
        return -1;
    };
    const auto enabled = [this] (int id) { return dialog->encoderBox.isItemEnabled (id); };

    // This machine's probe: what it found is what is offered.
    const auto& probe = gwk::VideoExporter::getHardwareCodecRecommendation();
    EXPECT_EQ (enabled (2), probe.hasNvenc);
    EXPECT_EQ (enabled (3), probe.hasVaapi);

    struct Case { bool nvenc, vaapi; };
    for (const auto c : { Case { false, false }, Case { true, false }, Case { false, true }, Case { true, true } })
    {
        SCOPED_TRACE (juce::String ("nvenc ") + (c.nvenc ? "yes" : "no") + ", vaapi " + (c.vaapi ? "yes" : "no"));
        dialog->encoderBox.setSelectedId (2);
        gwk::HardwareCodecRecommendation found;
        found.hasNvenc = c.nvenc;
        found.hasVaapi = c.vaapi;
        dialog->setEncoderAvailability (found);
        EXPECT_EQ (enabled (2), c.nvenc);
        EXPECT_EQ (enabled (3), c.vaapi);
        EXPECT_EQ (dialog->encoderBox.getItemText (itemIndex (2)).contains ("unavailable"), ! c.nvenc);
        EXPECT_EQ (dialog->encoderBox.getItemText (itemIndex (3)).contains ("unavailable"), ! c.vaapi);
        EXPECT_EQ (dialog->encoderBox.getSelectedId(), c.nvenc ? 2 : 1) << "an unavailable encoder is not left chosen";
        for (int id : { 1, 4, 5 })
            EXPECT_TRUE (enabled (id)) << "the automatic choice and the CPU encoders stay";
    }
}

TEST_F (ExportDialogTest, CloudModeSaysWhatItDoesAndStartsWithoutAnEarlierMessage)
{
    // A start in local mode that fails leaves its message...
    dialog->pathEditor.setText ("/proc/self/no/such/folder/out.mp4");
    click (dialog->startLocalButton);
    ASSERT_FALSE (dialog->isRendering());
    EXPECT_TRUE (status().startsWith ("Could not start the local export: Could not create a file in the output folder /proc/self/no/such/folder")) << status();

    // ... which the cloud mode does not take over.
    click (dialog->cloudModeButton);
    EXPECT_EQ (status(), "Ready to render.");
    EXPECT_FALSE (dialog->progressBar.isVisible());

    // Every text the cloud mode shows: what happens, and nothing of a provider, a GPU, an
    // estimate or a download.
    juce::StringArray texts { dialog->cloudModeButton.getButtonText(), dialog->submitButton.getButtonText(),
                              dialog->endpointLabel.getText(), dialog->cloudInfoLabel.getText(), status() };
    if (dialog->speedupLabel.isVisible())
        texts.add (dialog->speedupLabel.getText());
    const auto all = texts.joinIntoString ("\n");
    for (const char* claim : { "AWS", "EC2", "S3", "A10G", "NVIDIA", "NVENC", "GPU", "Elastic", "Batch", "~", "Speedup",
                               "Estimate", "automatic download" })
        EXPECT_FALSE (all.containsIgnoreCase (claim)) << "claims " << claim << " in:\n" << all;
    EXPECT_TRUE (dialog->cloudInfoLabel.getText().contains ("render service at the address below"));
    EXPECT_TRUE (dialog->cloudInfoLabel.getText().contains ("auralith-headless"));
    EXPECT_TRUE (dialog->cloudInfoLabel.getText().contains ("not downloaded"));
    EXPECT_EQ (dialog->submitButton.getButtonText(), "Send to Render Service");
    EXPECT_EQ (dialog->endpointLabel.getText(), "Service Address:");
    snapshot ("export_dialog_cloud_mode.png");

    // Back in local mode a message of the cloud mode goes the same way.
    dialog->statusLabel.setText ("No answer from the render service, and auralith-headless was not found to render here",
                                 juce::dontSendNotification);
    click (dialog->localModeButton);
    EXPECT_EQ (status(), "Ready to render.");
    // Choosing the mode already shown keeps what it says.
    dialog->statusLabel.setText ("kept", juce::dontSendNotification);
    click (dialog->localModeButton);
    click (dialog->localModeButton);
    EXPECT_EQ (dialog->getCloudMode(), 0);
    EXPECT_TRUE (dialog->localModeButton.getToggleState());
    EXPECT_EQ (status(), "kept");
}

TEST_F (ExportDialogTest, LocalExportRunsTickByTickToACompleteFile)
{
    const auto output = (user.root / "out").getChildFile ("delivered.mp4");
    dialog->pathEditor.setText (output.getFullPathName());
    dialog->resolutionBox.setSelectedId (1);
    dialog->frameRateBox.setSelectedId (1);

    click (dialog->startLocalButton);
    ASSERT_TRUE (dialog->isRendering()) << status();
    EXPECT_EQ (status(), "Rendering locally on workstation...");
    EXPECT_TRUE (dialog->progressBar.isVisible());
    EXPECT_EQ (dialog->closeButton.getButtonText(), "Cancel");
    EXPECT_TRUE (dialog->isTimerRunning());
    EXPECT_EQ (dialog->getTimerInterval(), 16); // 60 Hz
    // The mode cannot change under a running render, nor can another render start.
    EXPECT_FALSE (dialog->localModeButton.isEnabled());
    EXPECT_FALSE (dialog->cloudModeButton.isEnabled());
    EXPECT_FALSE (dialog->startLocalButton.isEnabled());
    EXPECT_FALSE (dialog->submitButton.isEnabled());

    const auto& session = dialog->getSession();
    EXPECT_EQ (session.settings.width, 1920);
    EXPECT_EQ (session.settings.height, 1080);
    EXPECT_EQ (session.settings.fps, 30);
    EXPECT_DOUBLE_EQ (session.settings.endSeconds, processor.timelineModel.getTotalDurationSeconds());
    EXPECT_EQ (session.totalFrames, 480);

    for (int i = 0; i < 5000 && session.frameIndex < 240; ++i)
        dialog->tick();
    EXPECT_EQ (status(), "Rendering Frame 240/480");
    EXPECT_DOUBLE_EQ (dialog->getProgressValue(), 0.5);
    snapshot ("export_dialog_rendering.png");

    // Whatever the boxes show by the end, the message tells what the file holds.
    dialog->resolutionBox.setSelectedId (3);
    dialog->frameRateBox.setSelectedId (3);
    ASSERT_TRUE (tickUntilDone());
    EXPECT_EQ (status(), "Local export completed successfully! 1920 x 1080 at 30 FPS, saved to:\n" + output.getFullPathName());
    EXPECT_DOUBLE_EQ (dialog->getProgressValue(), 1.0);
    EXPECT_EQ (dialog->closeButton.getButtonText(), "Close");
    EXPECT_FALSE (dialog->isTimerRunning());
    EXPECT_TRUE (dialog->localModeButton.isEnabled());
    EXPECT_TRUE (dialog->cloudModeButton.isEnabled());
    EXPECT_TRUE (dialog->startLocalButton.isEnabled());
    EXPECT_EQ (gwk::test::probeStream (output, "v:0", "codec_name,width,height"), "codec_name=h264\nwidth=1920\nheight=1080");
    EXPECT_EQ (gwk::test::listFolder (output.getParentDirectory()), juce::StringArray ("delivered.mp4"));
    snapshot ("export_dialog_done.png");
}

TEST_F (ExportDialogTest, AFilmWithCharactersNoFontDrawsSaysSoWhenItIsDone)
{
    // A short project whose lyric holds an emoji no installed font has; its Japanese is drawn.
    auto& m = processor.timelineModel;
    m.resetToBlankProject();
    m.addLyricClip (0.0, 0.5, juce::String (juce::CharPointer_UTF8 ("Love \xf0\x9f\x8e\xb5 \xe3\x81\x93\xe3\x82\x93")),
                    m.getFirstTrackOfType (gwk::TimelineTrackType::Lyrics));
    dialog->setProjectFormat (64, 48, 10);
    const auto output = (user.root / "out").getChildFile ("emoji.mp4");
    dialog->pathEditor.setText (output.getFullPathName());
    click (dialog->startLocalButton);
    ASSERT_TRUE (dialog->isRendering()) << status();
    ASSERT_TRUE (tickUntilDone());
    EXPECT_TRUE (output.existsAsFile());
    EXPECT_EQ (status(), "Local export completed, but a character no installed font draws shows as a box in the film: U+1F3B5 \""
                             + juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb5")) + "\". Saved to:\n"
                             + output.getFullPathName());
}

TEST_F (ExportDialogTest, CancelOrDestructionMidExportLeavesTheEarlierFileAndNoPartialOne)
{
    const auto output = startExportOverAnEarlierFile();
    ASSERT_EQ (output.loadFileAsString(), "an earlier export");
    ASSERT_TRUE (dialog->isRendering()) << status();
    // Ticks until a few frames are in (the first ones wait for the mixdown).
    for (int i = 0; i < 5000 && dialog->getSession().frameIndex < 5 && dialog->isRendering(); ++i)
        dialog->tick();
    EXPECT_GT (dialog->getProgressValue(), 0.0);
    EXPECT_FALSE (dialog->startLocalButton.isEnabled());
    snapshot ("export_dialog_before_cancel.png");
    click (dialog->closeButton);
    EXPECT_EQ (status(), "Export cancelled.");
    EXPECT_DOUBLE_EQ (dialog->getProgressValue(), 0.0) << "the bar starts again from empty";
    EXPECT_TRUE (dialog->startLocalButton.isEnabled());
    snapshot ("export_dialog_cancelled.png");
    EXPECT_FALSE (dialog->isRendering());
    EXPECT_FALSE (dialog->isTimerRunning());
    EXPECT_EQ (dialog->closeButton.getButtonText(), "Close");
    EXPECT_EQ (closes, 0); // cancelling does not close
    EXPECT_EQ (output.loadFileAsString(), "an earlier export");
    EXPECT_EQ (gwk::test::listFolder (output.getParentDirectory()), juce::StringArray ("delivered.mp4"));

    // The dialog closed in the middle of an export.
    click (dialog->startLocalButton);
    ASSERT_TRUE (dialog->isRendering()) << status();
    for (int i = 0; i < 5000 && dialog->getSession().frameIndex < 5 && dialog->isRendering(); ++i)
        dialog->tick();
    dialog.reset();
    EXPECT_EQ (output.loadFileAsString(), "an earlier export");
    EXPECT_EQ (gwk::test::listFolder (output.getParentDirectory()), juce::StringArray ("delivered.mp4"));
}

TEST_F (ExportDialogTest, AnEncoderStuckAtTheEndLeavesCancelUsable)
{
    // A stand-in encoder that takes every frame, then never ends.
    const auto pidFile = user.root / "encoder.pid";
    const auto output = startExportThroughStandIn ("echo $$ > '" + pidFile.getFullPathName() + "'\ncat > /dev/null\nexec sleep 600");
    ASSERT_TRUE (dialog->isRendering());
    const auto& session = dialog->getSession();
    // The encoder starts at a tick once the soundtrack is mixed down.
    const auto giveUp = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    while (pidFile.loadFileAsString().trim().getIntValue() <= 0 && dialog->isRendering()
           && juce::Time::getMillisecondCounterHiRes() < giveUp)
        dialog->tick();
    ASSERT_GT (pidFile.loadFileAsString().trim().getIntValue(), 0) << status();
    const auto encoderPid = (pid_t) pidFile.loadFileAsString().trim().getIntValue();

    {
        // A hang guard only: a tick that waits for the encoder without a limit ends when it is killed.
        // A tick hands over at most one frame, and none while the encoder has not yet taken the
        // one before (however long that takes on a busy machine), so the ticks go on until every
        // frame is in; then a few more wait for the end that does not come.
        const gwk::test::ChildKillGuard guard (encoderPid, 300.0);
        while (session.frameIndex < session.totalFrames && dialog->isRendering() && ! guard.fired())
            dialog->tick();
        for (int i = 0; i < 3; ++i)
            dialog->tick();
        EXPECT_FALSE (guard.fired()) << "a tick waited for the encoder without a limit";
    }
    EXPECT_EQ (session.frameIndex, session.totalFrames);
    EXPECT_TRUE (dialog->isRendering()) << status();
    EXPECT_EQ (dialog->closeButton.getButtonText(), "Cancel");

    click (dialog->closeButton);
    EXPECT_EQ (status(), "Export cancelled.");
    EXPECT_FALSE (dialog->isRendering());
    EXPECT_FALSE (dialog->isTimerRunning());
    EXPECT_FALSE (gwk::test::isAlive (encoderPid));
    EXPECT_EQ (output.loadFileAsString(), "an earlier export");
    EXPECT_EQ (gwk::test::listFolder (output.getParentDirectory()), juce::StringArray ("delivered.mp4"));
}

TEST_F (ExportDialogTest, AnEncoderThatEndsWellWithoutWritingTheVideoIsAFailure)
{
    // A stand-in encoder that takes every frame and ends with 0, having written nothing.
    const auto output = startExportThroughStandIn ("cat > /dev/null\nexit 0");
    ASSERT_TRUE (dialog->isRendering());
    ASSERT_TRUE (tickUntilDone());
    EXPECT_EQ (dialog->getSession().getErrorText(), "The encoder ended without writing the video (its file is empty)");
    EXPECT_EQ (status(), "The local export failed: The encoder ended without writing the video (its file is empty)");
    EXPECT_EQ (output.loadFileAsString(), "an earlier export");
    EXPECT_EQ (gwk::test::listFolder (output.getParentDirectory()), juce::StringArray ("delivered.mp4"));
}

TEST_F (ExportDialogTest, CloudJobThroughTheServiceCompletesWithoutTouchingTheUsersProjectFile)
{
    LoopbackHttpServer server;
    server.script ("POST", "/v1/render/submit",
                   { Response::json ("{\"jobId\": \"svc-1\", \"uploadUrls\": {\"project\": \"" + server.url ("/up/project")
                                     + "\", \"audio\": \"" + server.url ("/up/audio") + "\"}}") });
    server.script ("PUT", "/up/project", { Response::json ("") });
    server.script ("PUT", "/up/audio", { Response::json ("") });
    server.script ("GET", "/v1/render/status",
                   { Response::json ("{\"status\": \"PROCESSING\"}"),
                     Response::json ("{\"status\": \"COMPLETED\", \"downloadUrl\": \"" + server.url ("/v.mp4") + "\"}") });

    processor.currentProjectFile = (user.root / "mine.alproj").getFullPathName();
    click (dialog->cloudModeButton);
    dialog->endpointEditor.setText ("  " + server.url ("/v1/render") + "  ");
    dialog->resolutionBox.setSelectedId (4);
    dialog->frameRateBox.setSelectedId (3);
    click (dialog->submitButton);

    ASSERT_TRUE (dialog->isRendering()) << status();
    EXPECT_EQ (status(), "The render service took the job.");
    EXPECT_EQ (dialog->getTimerInterval(), 500); // 2 Hz
    EXPECT_FALSE (dialog->localModeButton.isEnabled());
    EXPECT_EQ (processor.currentProjectFile, (user.root / "mine.alproj").getFullPathName());

    // The temporary project: in the temporary folder, saved under the session name and size.
    const auto project = dialog->getLastCloudProjectFile();
    EXPECT_EQ (project.getParentDirectory(), user.tmp);
    EXPECT_EQ (project.getFileExtension(), ".alproj");
    const auto xml = juce::parseXML (project);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("name"), "CloudRenderSession");
    EXPECT_EQ (xml->getIntAttribute ("width"), 1080);
    EXPECT_EQ (xml->getIntAttribute ("height"), 1920);
    EXPECT_EQ (xml->getIntAttribute ("fps"), 120);

    const auto requests = server.getRequests();
    ASSERT_GE (requests.size(), 2u);
    EXPECT_EQ (requests[0].bodyText(), "{\"width\": 1080, \"height\": 1920, \"fps\": 120, \"codec\": \"hevc_nvenc\", \"crf\": 18}");
    EXPECT_EQ (requests[1].target, "/up/project");
    EXPECT_EQ (requests[1].bodyText(), project.loadFileAsString());
    // The demo project's audio is generated: no stem exists, so the audio address is skipped.
    EXPECT_EQ (server.countRequests ("PUT", "/up/audio"), 0);

    dialog->tick();
    EXPECT_EQ (status(), "The render service is rendering the job...");
    EXPECT_DOUBLE_EQ (dialog->getProgressValue(), 0.5);
    dialog->tick();
    EXPECT_EQ (status(), "The render service reports the job completed. Its video is not downloaded.");
    EXPECT_DOUBLE_EQ (dialog->getProgressValue(), 1.0);
    EXPECT_FALSE (dialog->isRendering());
    EXPECT_FALSE (dialog->isTimerRunning());
    EXPECT_EQ (dialog->closeButton.getButtonText(), "Close");
    EXPECT_EQ (server.countRequests ("GET", "/v.mp4"), 0); // a service job is not downloaded
}

TEST_F (ExportDialogTest, CloudFallbackRendersLocallyAndShowsWhereTheVideoWent)
{
    writeShellScript (user.localBin().getChildFile ("auralith-headless"),
                      "OUT=\"\"; prev=\"\"; for a in \"$@\"; do [ \"$prev\" = --output ] && OUT=\"$a\"; prev=\"$a\"; done\n"
                      "echo '[PROGRESS] 50%'\n"
                      "head -c 300 /dev/zero > \"$OUT\"\n"
                      "exit 0");
    LoopbackHttpServer server;
    server.script ("POST", "/v1/render/submit", { Response::html ("<html>Internal Server Error</html>", 500) });

    click (dialog->cloudModeButton);
    dialog->endpointEditor.setText (server.url ("/v1/render"));
    click (dialog->submitButton);
    ASSERT_TRUE (dialog->isRendering()) << status();
    // The status says why the service was not used.
    EXPECT_TRUE (status().startsWith ("The render service did not take the job (it answered with HTTP status 500): "
                                      "rendering on this machine with auralith-headless (job local_")) << status();
    snapshot ("export_dialog_cloud_fallback_reason.png");
    dialog->tick();
    if (dialog->isRendering())
        EXPECT_TRUE (status().endsWith ("(the render service did not take the job: it answered with HTTP status 500)")) << status();

    ASSERT_TRUE (waitUntil ([&] {
        dialog->tick();
        return ! dialog->isRendering();
    }));
    // The film's name says where it was rendered.
    const auto video = user.videos().getChildFile ("Auralith_Export_" + dialog->getJobStatus().jobId + ".mp4");
    EXPECT_TRUE (dialog->getJobStatus().jobId.startsWith ("local_"));
    EXPECT_EQ (status(), "Rendered on this machine with auralith-headless. Saved to:\n" + video.getFullPathName());
    EXPECT_TRUE (video.existsAsFile());
    snapshot ("export_dialog_cloud_fallback.png");
}

TEST_F (ExportDialogTest, CloudWithoutServiceOrRendererFailsAtOnce)
{
    // A search path whose curl records where it was sent and answers nothing, and no renderer:
    // so the default address is never looked up.
    const auto bin = user.root / "bin";
    const auto curlLog = user.root / "curl-args.txt";
    writeShellScript (bin.getChildFile ("curl"), "printf '%s\\n' \"$@\" >> \"" + curlLog.getFullPathName() + "\"\nexit 6");
    gwk::test::cloud::ScopedEnvironment path;
    path.set ("PATH", bin.getFullPathName());
    if (juce::File ("/usr/local/bin/auralith-headless").exists())
        GTEST_SKIP() << "a renderer is installed system-wide";

    click (dialog->cloudModeButton);
    dialog->endpointEditor.setText ("   ");
    click (dialog->submitButton);

    EXPECT_FALSE (dialog->isRendering());
    EXPECT_FALSE (dialog->isTimerRunning());
    EXPECT_EQ (status(), "No answer from the render service, and auralith-headless was not found to render here");
    EXPECT_EQ (dialog->getJobStatus().state, CloudJobState::Failed);
    EXPECT_TRUE (dialog->localModeButton.isEnabled());
    // An empty endpoint means the default service address.
    const auto args = juce::StringArray::fromLines (curlLog.loadFileAsString().trimEnd());
    EXPECT_EQ (args[args.size() - 1], juce::String (gwk::kDefaultCloudServiceAddress) + "/submit");
}

TEST_F (ExportDialogTest, CloseDuringAFallbackRenderStopsTheRenderer)
{
    writeShellScript (user.localBin().getChildFile ("auralith-headless"),
                      "echo $$ > \"" + (user.root / "pid.txt").getFullPathName() + "\"\nwhile true; do sleep 0.02; done");
    LoopbackHttpServer server;
    server.script ("POST", "/v1/render/submit", { Response::json ("") });
    click (dialog->cloudModeButton);
    dialog->endpointEditor.setText (server.url ("/v1/render"));
    click (dialog->submitButton);
    ASSERT_TRUE (dialog->isRendering());
    ASSERT_TRUE (waitUntil ([&] { return gwk::test::cloud::readPid (user.root / "pid.txt") > 0; }));
    const auto pid = gwk::test::cloud::readPid (user.root / "pid.txt");

    click (dialog->closeButton);
    EXPECT_EQ (status(), "Export cancelled.");
    EXPECT_FALSE (gwk::test::cloud::processExists (pid));
    EXPECT_EQ (closes, 0);

    // And destroying the dialog stops one too.
    (user.root / "pid.txt").deleteFile();
    click (dialog->submitButton);
    ASSERT_TRUE (waitUntil ([&] { return gwk::test::cloud::readPid (user.root / "pid.txt") > 0; }));
    const auto second = gwk::test::cloud::readPid (user.root / "pid.txt");
    dialog.reset();
    EXPECT_FALSE (gwk::test::cloud::processExists (second));
}

TEST_F (ExportDialogTest, CloudJobUploadsTheFirstAudioClipWhoseFileExists)
{
    const auto gone = user.root / "gone.wav";
    const auto stem = user.root / "stem.wav";
    writeWav (gone);
    writeWav (stem);
    ASSERT_TRUE (processor.timelineModel.importAudioFile (gone, 0.0, 0));
    ASSERT_TRUE (processor.timelineModel.importAudioFile (stem, 4.0, 0));
    ASSERT_TRUE (gone.deleteFile());

    LoopbackHttpServer server;
    server.script ("POST", "/v1/render/submit",
                   { Response::json ("{\"jobId\": \"a\", \"uploadUrls\": {\"project\": \"\", \"audio\": \""
                                     + server.url ("/up/audio") + "\"}}") });
    server.script ("PUT", "/up/audio", { Response::json ("") });
    click (dialog->cloudModeButton);
    dialog->endpointEditor.setText (server.url ("/v1/render"));
    click (dialog->submitButton);
    ASSERT_TRUE (dialog->isRendering()) << status();

    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[1].target, "/up/audio");
    juce::MemoryBlock expected;
    ASSERT_TRUE (stem.loadFileAsData (expected));
    EXPECT_EQ (requests[1].body, expected);
    click (dialog->closeButton);
    EXPECT_EQ (status(), "Export cancelled.");
}

TEST_F (ExportDialogTest, BrowseOpensASaveChooserAtThePathAndGoesWithTheDialog)
{
    if (! gwk::test::hasDisplay())
        GTEST_SKIP() << "needs a display";
    const auto findChooserWindow = [] () -> juce::FileChooserDialogBox* {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i)))
                return box;
        return nullptr;
    };

    const auto folder = user.root / "renders";
    folder.createDirectory();
    dialog->pathEditor.setText (folder.getChildFile ("final.mp4").getFullPathName());
    dialog->addToDesktop (0);
    dialog->setVisible (true);
    click (dialog->browseButton);
    gwk::test::pumpMessages (300);
    auto* window = findChooserWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Select Export MP4 Location");
    gwk::test::savePng (window->createComponentSnapshot (window->getLocalBounds()), "export_dialog_browse.png");

    dialog.reset();
    gwk::test::pumpMessages (200);
    EXPECT_EQ (findChooserWindow(), nullptr);
}

TEST_F (ExportDialogTest, ARunningRenderTakesNoSettingOrKeyAndEscapeClosesOnlyWhenIdle)
{
    if (! gwk::test::hasDisplay())
        GTEST_SKIP() << "needs a display";
    dialog->addToDesktop (0);
    dialog->setVisible (true);
    auto* peer = dialog->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto press = [&] (int keyCode, juce::ModifierKeys mods = {})
    { return peer->handleKeyPress (juce::KeyPress (keyCode, mods, 0)); };

    // The user had the resolution box focused when the render began (a stand-in encoder that
    // takes every frame and keeps the render going).
    dialog->resolutionBox.grabKeyboardFocus();
    const auto output = startExportThroughStandIn ("cat > /dev/null\nexec sleep 600");
    ASSERT_TRUE (dialog->isRendering());
    for (int i = 0; i < 3; ++i)
        dialog->tick();

    for (auto* c : std::initializer_list<juce::Component*> { &dialog->localModeButton, &dialog->cloudModeButton,
                                                             &dialog->resolutionBox, &dialog->frameRateBox,
                                                             &dialog->encoderBox, &dialog->pathEditor,
                                                             &dialog->browseButton, &dialog->endpointEditor,
                                                             &dialog->startLocalButton, &dialog->submitButton })
        EXPECT_FALSE (c->isEnabled()) << c->getName() << " " << c->getComponentID();
    EXPECT_TRUE (dialog->closeButton.isEnabled());
    snapshot ("export_dialog_locked.png");

    // Keys go nowhere: not into a setting, not to the studio behind, and Escape neither closes
    // nor cancels a render.
    for (const int key : { (int) juce::KeyPress::downKey, (int) juce::KeyPress::downKey, (int) juce::KeyPress::upKey,
                           (int) juce::KeyPress::spaceKey, (int) juce::KeyPress::escapeKey, (int) 'x' })
        EXPECT_TRUE (press (key)) << key;
    EXPECT_TRUE (press ('o', juce::ModifierKeys::ctrlModifier));
    EXPECT_EQ (dialog->resolutionBox.getSelectedId(), 1);
    EXPECT_EQ (dialog->pathEditor.getText(), output.getFullPathName());
    EXPECT_TRUE (dialog->isRendering());
    EXPECT_EQ (closes, 0);
    EXPECT_FALSE (processor.timelineModel.isPlaying.load());

    click (dialog->closeButton);
    EXPECT_EQ (status(), "Export cancelled.");
    for (auto* c : std::initializer_list<juce::Component*> { &dialog->resolutionBox, &dialog->frameRateBox,
                                                             &dialog->encoderBox, &dialog->pathEditor,
                                                             &dialog->startLocalButton })
        EXPECT_TRUE (c->isEnabled());

    // Idle: Escape closes the dialog, wherever the focus is in it; other keys reach the widgets.
    dialog->pathEditor.grabKeyboardFocus();
    EXPECT_TRUE (press (juce::KeyPress::escapeKey));
    EXPECT_EQ (closes, 1);
    dialog->resolutionBox.grabKeyboardFocus();
    press (juce::KeyPress::downKey);
    EXPECT_EQ (dialog->resolutionBox.getSelectedId(), 2) << "an idle dialog's box takes its keys";
    EXPECT_TRUE (press (juce::KeyPress::escapeKey));
    EXPECT_EQ (closes, 2);
}

TEST_F (ExportDialogTest, CancelDuringAnEightKRenderIsHeardAndEndsTheEncoderAtOnce)
{
    // Each tick of an 8K render takes longer than the timer's period. A byte on a pipe, read by
    // the message loop as the window system's events are, stands in for the click on Cancel: it
    // must get its turn between the ticks.
    const auto realFFmpeg = gwk::test::findProgram ("ffmpeg");
    ASSERT_NE (realFFmpeg, juce::File());
    const auto pidFile = user.root / "encoder.pid";
    const auto bin = user.root / "bin";
    bin.createDirectory();
    gwk::test::writeScript (bin, "ffmpeg", "echo $$ > '" + pidFile.getFullPathName() + "'\nexec '"
                                               + realFFmpeg.getFullPathName() + "' \"$@\"");
    const gwk::test::ScopedSearchPath path (bin, false);

    const auto output = (user.root / "out").getChildFile ("delivered.mp4");
    output.getParentDirectory().createDirectory();
    ASSERT_TRUE (output.replaceWithText ("an earlier export"));
    dialog->pathEditor.setText (output.getFullPathName());
    dialog->resolutionBox.setSelectedId (3); // 8K Cinema Master (7680x4320)
    dialog->frameRateBox.setSelectedId (1);
    click (dialog->startLocalButton);
    ASSERT_TRUE (dialog->isRendering()) << status();
    ASSERT_EQ (dialog->getSession().settings.width, 7680);
    // The encoder starts at a tick once the soundtrack is mixed down.
    ASSERT_TRUE (pumpUntil ([&] { return pidFile.loadFileAsString().trim().getIntValue() > 0; }, 60000));
    const auto encoderPid = (pid_t) pidFile.loadFileAsString().trim().getIntValue();

    PipedClick cancelClick ([&] { click (dialog->closeButton); });
    ASSERT_TRUE (cancelClick.ok);

    {
        // A hang guard only: with the message loop taken by the ticks, the click is never heard;
        // ending the encoder after two minutes then ends the render.
        const gwk::test::ChildKillGuard guard (encoderPid, 300.0);
        // The click comes from another thread, at whatever point of a tick it lands, once a few
        // 8K frames are in (however long they took).
        std::promise<void> framesIn;
        std::thread clicker ([&, ready = framesIn.get_future()] {
            ready.wait();
            cancelClick.send();
        });
        bool clickAsked = false;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        while (dialog->isRendering() && juce::Time::getMillisecondCounterHiRes() - start < 330000.0)
        {
            gwk::test::pumpMessages (20);
            if (! clickAsked && dialog->getSession().frameIndex >= 2)
            {
                clickAsked = true;
                framesIn.set_value();
            }
        }
        if (! clickAsked)
            framesIn.set_value(); // the render ended first: the check below tells
        clicker.join();
        EXPECT_FALSE (guard.fired()) << "the click was not heard while the render ran";
    }
    ASSERT_GT (cancelClick.heardAt, 0.0);
    EXPECT_GT (dialog->getSession().frameIndex, 0);
    std::cout << "[ MEASURE  ] 8K dialog: click heard " << (cancelClick.heardAt - cancelClick.clickedAt.load()) / 1000.0
              << " s after it came; cancel (encoder ended, files removed) took " << (cancelClick.handledAt - cancelClick.heardAt) / 1000.0
              << " s" << std::endl;
    // Hang guards only (the figures above are the ones that count): the click waits for the tick
    // under way, a second or so; the whole render would take far longer.
    EXPECT_LT ((cancelClick.heardAt - cancelClick.clickedAt.load()) / 1000.0, 60.0);
    EXPECT_LT ((cancelClick.handledAt - cancelClick.heardAt) / 1000.0, 60.0);
    EXPECT_EQ (status(), "Export cancelled.");
    EXPECT_FALSE (dialog->isTimerRunning());
    EXPECT_FALSE (gwk::test::isAlive (encoderPid));
    EXPECT_EQ (output.loadFileAsString(), "an earlier export");
    EXPECT_EQ (gwk::test::listFolder (output.getParentDirectory()), juce::StringArray ("delivered.mp4"));
}

namespace
{
/** A video clip over the whole timeline, of a file that only a stand-in decoder reads. */
juce::File addVideoClipOverTheWholeTimeline (gwk::GlowdeckProcessor& processor, const juce::File& folder)
{
    const auto video = folder.getChildFile ("clip.mp4");
    EXPECT_TRUE (video.replaceWithText ("read only by the stand-in decoder"));
    gwk::MediaClip clip;
    clip.name = "clip";
    clip.sourceFile = video.getFullPathName();
    clip.timelineStart = 0.0;
    clip.duration = processor.timelineModel.getTotalDurationSeconds();
    clip.looping = false;
    clip.videoDuration = clip.duration;
    const juce::ScopedLock sl (processor.timelineModel.lock);
    processor.timelineModel.mediaClips.push_back (clip);
    return video;
}

/** A stand-in ffmpeg whose export decoder (the run reading a video's frames as raw pixels, the
    only one given "-dn") runs `decoder`; every other run goes to the real ffmpeg. */
juce::String decoderStandIn (const juce::String& decoder)
{
    const auto realFFmpeg = gwk::test::findProgram ("ffmpeg");
    EXPECT_NE (realFFmpeg, juce::File());
    return "case \" $* \" in *\" -dn \"*)\n" + decoder + "\n;;\nesac\nexec '" + realFFmpeg.getFullPathName() + "' \"$@\"";
}
} // namespace

TEST_F (ExportDialogTest, CancelIsHeardWhileAVideosDecoderNeverAnswers)
{
    // The decoder of the clip's video starts and never delivers a byte (a stalled mount, a hung
    // decoder). The dialog's render timer runs as in the studio; a byte on a pipe, read by the
    // message loop as the window system's events are, stands in for the click on Cancel.
    const auto pidFile = user.root / "decoder.pid";
    addVideoClipOverTheWholeTimeline (processor, user.root.get());
    const auto output = startExportThroughStandIn (
        decoderStandIn ("echo $$ > '" + pidFile.getFullPathName() + "'\nexec sleep 600"));
    ASSERT_TRUE (dialog->isRendering()) << status();

    PipedClick cancelClick ([&] { click (dialog->closeButton); });
    ASSERT_TRUE (cancelClick.ok);

    pid_t decoderPid = 0;
    {
        // The click comes once the decoder is waited for: its pid is written.
        std::atomic<bool> ended { false };
        std::thread clicker ([&] {
            waitUntil ([&] { return pidFile.loadFileAsString().trim().getIntValue() > 0; }, 120000);
            cancelClick.send();
            // A hang guard only: a tick that waits for the decoder without end ends when it is killed.
            const auto pid = (pid_t) pidFile.loadFileAsString().trim().getIntValue();
            if (pid > 0)
            {
                const gwk::test::ChildKillGuard guard (pid, 120.0);
                waitUntil ([&] { return ended.load(); }, 150000);
            }
        });
        // A hang guard only (minutes): the click is not heard while a tick waits for the decoder.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        while (dialog->isRendering() && juce::Time::getMillisecondCounterHiRes() - start < 180000.0)
            gwk::test::pumpMessages (20);
        ended = true;
        clicker.join();
        decoderPid = (pid_t) pidFile.loadFileAsString().trim().getIntValue();
    }
    ASSERT_GT (decoderPid, 0) << "the decoder never started";
    ASSERT_GT (cancelClick.heardAt, 0.0) << "the click on Cancel was not heard: " << status();
    std::cout << "[ MEASURE  ] hung decoder: click heard " << (cancelClick.heardAt - cancelClick.clickedAt.load()) / 1000.0
              << " s after it came; cancel (decoder and encoder ended, files removed) took "
              << (cancelClick.handledAt - cancelClick.heardAt) / 1000.0 << " s" << std::endl;
    EXPECT_EQ (status(), "Export cancelled.");
    EXPECT_FALSE (dialog->isRendering());
    EXPECT_EQ (dialog->getSession().frameIndex, 0) << "no frame was drawn without its video";
    EXPECT_FALSE (gwk::test::isAlive (decoderPid)) << "the decoder was left running";
    EXPECT_EQ (output.loadFileAsString(), "an earlier export");
    EXPECT_EQ (gwk::test::listFolder (output.getParentDirectory()), juce::StringArray ("delivered.mp4"));
}

TEST_F (ExportDialogTest, CancelIsHeardWhileAnHoursSoundtrackIsMixedDown)
{
    // An hour-long timeline: a mixdown of about 1 GB. The click on Cancel comes once the mixdown
    // has begun to grow; the render timer runs as in the studio, and the stand-in encoder notes
    // whether it was ever started.
    {
        const juce::ScopedLock sl (processor.timelineModel.lock);
        auto& clips = processor.timelineModel.sceneClips;
        ASSERT_FALSE (clips.empty());
        clips.back().duration = 3600.0 - clips.back().start;
    }
    ASSERT_DOUBLE_EQ (processor.timelineModel.getTotalDurationSeconds(), 3600.0);
    const auto encoderStarted = user.root / "encoder.started";
    const auto realFFmpeg = gwk::test::findProgram ("ffmpeg");
    ASSERT_NE (realFFmpeg, juce::File());
    const auto output = startExportThroughStandIn ("[ \"$1\" = -y ] && touch '" + encoderStarted.getFullPathName()
                                                   + "'\nexec '" + realFFmpeg.getFullPathName() + "' \"$@\"");
    ASSERT_TRUE (dialog->isRendering()) << status();
    const auto folder = output.getParentDirectory();

    bool mixingWhenHeard = false;
    PipedClick cancelClick ([&] {
        mixingWhenHeard = dialog->getSession().isMixingDown();
        click (dialog->closeButton);
    });
    ASSERT_TRUE (cancelClick.ok);
    {
        // The click comes once the dialog shows the mixdown under way.
        std::atomic<bool> mixdownShown { false }, ended { false };
        std::thread clicker ([&] {
            waitUntil ([&] { return mixdownShown.load() || ended.load(); }, 120000);
            cancelClick.send();
        });
        // A hang guard only (minutes).
        const auto start = juce::Time::getMillisecondCounterHiRes();
        while (dialog->isRendering() && juce::Time::getMillisecondCounterHiRes() - start < 180000.0)
        {
            gwk::test::pumpMessages (20);
            // (or frames were drawn: then the mixdown was over before Cancel could come, which the
            // checks below report)
            if (status().startsWith ("Mixing down the soundtrack (") || dialog->getSession().frameIndex > 0)
                mixdownShown = true;
        }
        ended = true;
        clicker.join();
    }
    ASSERT_GT (cancelClick.heardAt, 0.0) << "the click on Cancel was not heard: " << status();
    std::cout << "[ MEASURE  ] an hour's mixdown: click heard " << (cancelClick.heardAt - cancelClick.clickedAt.load()) / 1000.0
              << " s after it came; cancel (mixdown stopped, files removed) took "
              << (cancelClick.handledAt - cancelClick.heardAt) / 1000.0 << " s" << std::endl;
    EXPECT_TRUE (mixingWhenHeard);
    EXPECT_EQ (status(), "Export cancelled.");
    EXPECT_FALSE (dialog->isRendering());
    EXPECT_FALSE (dialog->getSession().isRunning());
    EXPECT_FALSE (encoderStarted.exists()) << "the encoder started: the mixdown was complete before Cancel was heard";
    EXPECT_EQ (output.loadFileAsString(), "an earlier export");
    EXPECT_EQ (gwk::test::listFolder (folder), juce::StringArray ("delivered.mp4"));
}

TEST_F (ExportDialogTest, AFailedExportSaysTheSessionsOwnReason)
{
    // A video whose decoder fails: the status line names the file and what the decoder said, not
    // a guess about disk space or codecs.
    const auto video = addVideoClipOverTheWholeTimeline (processor, user.root.get());
    const auto output = startExportThroughStandIn (decoderStandIn ("echo 'clip.mp4: Invalid data found when processing input' >&2\nexit 1"));
    ASSERT_TRUE (tickUntilDone());
    const auto& error = dialog->getSession().getErrorText();
    EXPECT_TRUE (error.startsWith ("Could not decode the video " + video.getFullPathName() + " at 0.000 s: ")) << error;
    EXPECT_TRUE (error.endsWith ("Invalid data found when processing input")) << error;
    EXPECT_EQ (status(), "The local export failed: " + error);
    EXPECT_DOUBLE_EQ (dialog->getProgressValue(), 0.0) << "a failed render shows nothing done";
    snapshot ("export_dialog_failed_decode.png");
    EXPECT_EQ (output.loadFileAsString(), "an earlier export");
    EXPECT_EQ (gwk::test::listFolder (output.getParentDirectory()), juce::StringArray ("delivered.mp4"));
}

TEST_F (ExportDialogTest, ADecoderThatStallsEndsTheExportWithAnErrorNamingIt)
{
    // The same decoder that never answers, with nobody to cancel: the export gives up on it once
    // it waited the stall limit without a byte (a limit on silence, not on the export's time).
    dialog.reset();
    const auto pidFile = user.root / "decoder.pid";
    const auto video = addVideoClipOverTheWholeTimeline (processor, user.root.get());
    const auto bin = user.root / "bin";
    bin.createDirectory();
    gwk::test::writeScript (bin, "ffmpeg", decoderStandIn ("echo $$ > '" + pidFile.getFullPathName() + "'\nexec sleep 600"));
    const gwk::test::ScopedSearchPath path (bin, false);

    const auto output = (user.root / "out").getChildFile ("stalled.mp4");
    output.getParentDirectory().createDirectory();
    gwk::VideoExportSession session;
    session.stallLimitMs = 500;
    gwk::VideoExportSettings settings;
    settings.outputFile = output;
    settings.width = 320;
    settings.height = 180;
    settings.fps = 10;
    settings.endSeconds = 1.0;
    settings.encoderPreset = gwk::CpuH264Fast;
    ASSERT_TRUE (session.begin (processor, stage, settings)) << session.getErrorText();
    ASSERT_TRUE (waitUntil ([&] { return session.renderNextFrame() == false || pidFile.exists(); }, 120000));
    const auto decoderPid = (pid_t) pidFile.loadFileAsString().trim().getIntValue();
    ASSERT_GT (decoderPid, 0);
    {
        const gwk::test::ChildKillGuard guard (decoderPid, 120.0); // a hang guard only
        while (session.renderNextFrame()) {}
        EXPECT_FALSE (guard.fired()) << "the stalled decoder was waited for without a limit";
    }
    EXPECT_EQ (session.frameIndex, 0);
    EXPECT_EQ (session.getErrorText(), "Could not decode the video " + video.getFullPathName()
                                           + " at 0.000 s: the decoder (ffmpeg) delivered nothing for 500 ms and was ended");
    EXPECT_FALSE (gwk::test::isAlive (decoderPid));
    EXPECT_FALSE (session.finish (false));
    EXPECT_FALSE (output.exists());
    EXPECT_TRUE (gwk::test::listFolder (output.getParentDirectory()).isEmpty());
}

TEST_F (ExportDialogTest, AnExistingVideoIsReplacedOnlyWhenTheUserSaysSo)
{
    const auto output = (user.root / "out").getChildFile ("delivered.mp4");
    output.getParentDirectory().createDirectory();
    dialog->pathEditor.setText (output.getFullPathName());
    dialog->frameRateBox.setSelectedId (1);

    // No file there: nothing to ask.
    click (dialog->startLocalButton);
    EXPECT_TRUE (askedToReplace.isEmpty());
    ASSERT_TRUE (dialog->isRendering()) << status();
    click (dialog->closeButton);

    // A file there: asked about it; Cancel keeps it and starts nothing.
    ASSERT_TRUE (output.replaceWithText ("an earlier export"));
    replaceAnswer = false;
    click (dialog->startLocalButton);
    EXPECT_EQ (askedToReplace, juce::Array<juce::File> (output));
    EXPECT_FALSE (dialog->isRendering());
    EXPECT_EQ (status(), "Export cancelled.") << "the status is the earlier one";
    EXPECT_EQ (output.loadFileAsString(), "an earlier export");
    EXPECT_EQ (gwk::test::listFolder (output.getParentDirectory()), juce::StringArray ("delivered.mp4"));

    // Replace: the export runs.
    replaceAnswer = true;
    click (dialog->startLocalButton);
    EXPECT_EQ (askedToReplace.size(), 2);
    EXPECT_TRUE (dialog->isRendering()) << status();
    click (dialog->closeButton);
    EXPECT_EQ (output.loadFileAsString(), "an earlier export");
}
