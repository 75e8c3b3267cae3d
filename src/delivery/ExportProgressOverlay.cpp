// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/ExportProgressOverlay.h"
#include "look/PopUpLook.h"

#include "core/PluginProcessor.h"
#include "visual/VisualizerCanvas.h"

namespace gwk
{
namespace
{
const juce::String emDashSeparator = juce::String::fromUTF8 ("  \xe2\x80\x94  ");

constexpr int panelWidth = 460;
constexpr int panelHeight = 178;

// The share of frames rendered, for the bar: 450 of 1800 gives 0.25. A session without frames
// gives 0 instead of dividing by zero.
double progressOf (const VideoExportSession& session)
{
    if (session.totalFrames < 1)
        return 0.0;
    return juce::jlimit (0.0, 1.0, (double) session.frameIndex / (double) session.totalFrames);
}
} // namespace

ExportProgressOverlay::ExportProgressOverlay (GlowdeckProcessor& p, VisualizerCanvas& s, const VideoExportSettings& st,
                                              Completion done)
    : processor (p), stage (s), settings (st), onFinished (std::move (done))
{
    cancelButton.setButtonText ("Cancel Export");
    cancelButton.onClick = [this] {
        // Set before finishNow, so a session wait that asks shouldStop while the export ends
        // already hears the cancel.
        cancelAsked = true;
        finishNow (true);
    };
    addAndMakeVisible (cancelButton);

    // Every wait of the export (a video's decoder, the mixdown, the encoder) asks the stop, and
    // none outlasts a tick's budget, so Cancel Export is heard between them.
    session.shouldStop = [this] { return cancelAsked.load(); };
    session.frameWaitMs = tickBudgetMs;
    statusText = "Mixing down master audio & starting FFmpeg...";
    // The mixdown is written on a thread of its own; the ticks wait for it in turns of their budget.
    started = session.start (processor, stage, settings);
    startTimer (started ? 1 : 50); // a failed start is reported at the first tick
}

ExportProgressOverlay::~ExportProgressOverlay()
{
    stopTimer();
    // `false` searches the whole modal stack, so the state is left even when another modal
    // component lies in front.
    if (isCurrentlyModal (false))
        exitModalState (0);
    if (session.isRunning())
        session.finish (true);
}

// The single way to a reported end, reached from Cancel Export, a failed start and the last frame.
// The timer stops first, so no further tick touches a session that is ending.
void ExportProgressOverlay::finishNow (bool cancelled)
{
    stopTimer();
    // A session that never started is not finished; its result is false, which is reported as a
    // failure with the session's error text.
    const bool result = started && session.finish (cancelled);
    started = false; // a second call finds nothing left to end
    if (isCurrentlyModal (false))
        exitModalState (0);

    // Taken out of the member before the call, so a finishNow from inside the callback reports
    // nothing twice. A moved-from std::function has an unspecified value, hence the explicit
    // nullptr.
    auto done = std::move (onFinished);
    onFinished = nullptr;
    // The output file is passed by reference to this overlay's own settings, so a callback that
    // defers its work must copy it, as the one in startOverlay does.
    if (done)
        done (result && ! cancelled, cancelled, settings.outputFile, session.getErrorText());
}

// Does nothing after a failed start or when already modal. The argument asks for keyboard focus,
// which JUCE can give only to a component that is showing.
void ExportProgressOverlay::holdTheStudio()
{
    // The render draws the studio's own project on its stage: while it runs the studio takes no
    // click, key or menu, so the video is the project as it was when the export started.
    if (started && ! isCurrentlyModal (false))
        enterModalState (isShowing());
}

bool ExportProgressOverlay::keyPressed (const juce::KeyPress&)
{
    return started; // no key reaches the studio behind a running export
}

void ExportProgressOverlay::timerCallback()
{
    pacer.run ([this] { tick(); });
}

void ExportProgressOverlay::tick()
{
    // Reached after a failed start, which is reported as failed, not cancelled. A tick after the
    // end also lands here and finds the completion function already gone.
    if (! started)
    {
        finishNow (false);
        return;
    }

    // The clock is read before each frame, not during it, so a tick can overrun by one frame. With
    // 20 ms frames, they start at 0, 20, 40 and 60 ms and the loop ends near 80 ms.
    const auto tickStart = juce::Time::getMillisecondCounterHiRes();
    bool drained = false;
    while (juce::Time::getMillisecondCounterHiRes() - tickStart <= tickBudgetMs)
    {
        // A false result alone does not mean the export is complete: the mixdown check below comes
        // first, and only past it does `drained` lead to the wait for the encoder.
        if (! session.renderNextFrame())
        {
            drained = true;
            break;
        }
    }

    // Returning here keeps a tick that is still waiting for the soundtrack from going on to end
    // the export.
    if (session.isMixingDown())
    {
        statusText = "Mixing down master audio (" + juce::String (juce::roundToInt (session.getMixdownProgress() * 100.0))
                     + "%)...";
        repaint();
        return;
    }

    // Rounded, and counted in frames: 1795 of 1800 already shows 100%, and it stays there while
    // the encoder finishes the file.
    const int percent = session.totalFrames > 0
                            ? juce::roundToInt ((double) session.frameIndex / (double) session.totalFrames * 100.0)
                            : 0;
    statusText = "Rendering frame " + juce::String (session.frameIndex) + " / " + juce::String (session.totalFrames) + " ("
                 + juce::String (percent) + "%)" + emDashSeparator + juce::String (settings.width) + "x"
                 + juce::String (settings.height) + " @ " + juce::String (settings.fps) + " FPS  ["
                 + session.encoderLabel + "]";
    repaint();

    // Every frame is in; the encoder finishes the file. The wait stays within the tick's budget,
    // so a slow or stuck encoder never freezes the editor and Cancel Export stays usable.
    if (drained && session.waitForEncoderToEnd (tickBudgetMs))
        finishNow (false);
}

// Both paint and resized place their parts from this rectangle. In a 1280 x 720 overlay it starts
// at (410, 271); an overlay smaller than the panel gives a negative origin, so the panel is cut
// off evenly on both sides.
juce::Rectangle<int> ExportProgressOverlay::getPanelBounds() const
{
    return { (getWidth() - panelWidth) / 2, (getHeight() - panelHeight) / 2, panelWidth, panelHeight };
}

void ExportProgressOverlay::paint (juce::Graphics& g)
{
    // The alpha 0xba is 186 of 255, about 73%, so the editor stays dimly visible behind the panel.
    g.fillAll (juce::Colour (0xba0b0b0e));

    const auto panel = getPanelBounds();
    const auto panelF = panel.toFloat();
    g.setColour (juce::Colour (0xff1e1e24));
    g.fillRoundedRectangle (panelF, 6.0f);
    g.setColour (juce::Colour (0xff383844));
    g.drawRoundedRectangle (panelF, 6.0f, 1.2f);

    g.setColour (juce::Colour (0xff25252d));
    g.fillRoundedRectangle (panelF.withHeight (34.0f), 6.0f);

    g.setColour (juce::Colour (0xfff4f4f5));
    g.setFont (juce::Font (13.0f, juce::Font::bold));
    g.drawText (juce::String::fromUTF8 ("DELIVER MP4  \xe2\x80\x94  EXPORTING TIMELINE"),
                juce::Rectangle<int> (panel.getX() + 14, panel.getY(), 432, 34), juce::Justification::centredLeft, false);

    g.setColour (juce::Colour (0xffd4d4d8));
    g.setFont (juce::Font (11.5f));
    g.drawText (statusText, juce::Rectangle<int> (panel.getX() + 18, panel.getY() + 46, 424, 22),
                juce::Justification::centredLeft, true);

    // 424 is the panel's width less 18 on each side; the status and file name lines use the same
    // margins.
    const juce::Rectangle<float> bar ((float) panel.getX() + 18.0f, (float) panel.getY() + 76.0f, 424.0f, 18.0f);
    const auto p = progressOf (session);
    g.setColour (juce::Colour (0xff121216));
    g.fillRoundedRectangle (bar, 4.0f);
    // No fill is drawn at zero; at 0.25 it is 106 pixels wide.
    if (p > 0.0)
    {
        g.setColour (juce::Colour (0xffe15a3e));
        g.fillRoundedRectangle (bar.withWidth (424.0f * (float) p), 4.0f);
    }
    g.setColour (juce::Colour (0xff3b3b46));
    g.drawRoundedRectangle (bar, 4.0f, 1.0f);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (10.5f, juce::Font::bold));
    g.drawText (juce::String (juce::roundToInt (p * 100.0)) + "%", bar, juce::Justification::centred, false);

    g.setColour (juce::Colour (0xff8e8e98));
    g.setFont (juce::Font (10.0f));
    g.drawText (settings.outputFile.getFileName(), juce::Rectangle<int> (panel.getX() + 18, panel.getY() + 102, 424, 16),
                juce::Justification::centredLeft, true);
}

void ExportProgressOverlay::resized()
{
    // The offsets leave 16 pixels to the panel's right edge (460 - 334 - 110) and 12 to its bottom
    // (178 - 142 - 24).
    const auto panel = getPanelBounds();
    cancelButton.setBounds (panel.getX() + 334, panel.getY() + 142, 110, 24);
}

//==============================================================================
juce::String InEditorExport::chooserTitle (double durationSeconds)
{
    return "Deliver / Export Full Auralith Timeline (" + juce::String (durationSeconds, 1) + "s) to MP4 Video";
}

double InEditorExport::exportDuration (const GlowdeckProcessor& processor)
{
    // An empty timeline still gives a one second export, so the frame range is never empty.
    return std::max (1.0, processor.timelineModel.getTotalDurationSeconds());
}

VideoExportSettings InEditorExport::makeSettings (const juce::File& chosen, int projectWidth, int projectHeight,
                                                  int projectFps, double durationSeconds)
{
    VideoExportSettings s;
    // Replaces the last extension or adds one: "clip.mov" and "clip" both become "clip.mp4". The
    // result can therefore differ from the file the chooser asked about, which handleChosenFile
    // checks.
    s.outputFile = chosen.withFileExtension (".mp4");
    // Each side is clamped on its own, so a size out of range can change its aspect ratio: 5120 x
    // 2160 becomes 3840 x 2160.
    s.width = juce::jlimit (320, 3840, projectWidth);
    s.height = juce::jlimit (240, 2160, projectHeight);
    s.fps = juce::jlimit (24, 120, projectFps);
    s.startSeconds = 0.0;
    // The floor is repeated here because a caller may pass a duration that did not come from
    // exportDuration.
    s.endSeconds = std::max (1.0, durationSeconds);
    s.includeAudio = true;
    s.encoderPreset = Auto;
    return s;
}

InEditorExport::Alert InEditorExport::describeOutcome (bool succeeded, bool cancelled, double durationSeconds,
                                                       const juce::File& output, const juce::String& sessionError)
{
    // Tested first: a cancelled export also arrives with `succeeded` false and would otherwise be
    // described as a failure.
    if (cancelled)
        return { juce::MessageBoxIconType::InfoIcon, "MP4 Export Cancelled", "Video export was cancelled." };
    if (succeeded)
        return { juce::MessageBoxIconType::InfoIcon, "MP4 Export Complete",
                 "Exported full " + juce::String (durationSeconds, 1) + "s timeline to:\n" + output.getFullPathName() };
    // The session's own reason: a guess about disk space or codecs would mislead for a decode
    // error, a stall or an output that is an input.
    return { juce::MessageBoxIconType::WarningIcon, "MP4 Export Failed",
             sessionError.isNotEmpty() ? "The video could not be exported: " + sessionError
                                       : juce::String ("The video could not be exported.") };
}

void InEditorExport::launchChooser (const ExportOverlayHost& host)
{
    const auto duration = exportDuration (host.processor);
    // The chooser lives in the editor's slot because it must exist until its asynchronous answer
    // arrives; filling the slot deletes an earlier chooser.
    host.chooserSlot = std::make_unique<juce::FileChooser> (
        chooserTitle (duration),
        juce::File::getSpecialLocation (juce::File::userMoviesDirectory).getChildFile ("auralith_export.mp4"), "*.mp4");

    // The callback copies `host`, but that copy still holds references to the editor and its
    // slots. They are valid only while the editor lives, so this pointer is tested before any of
    // them is used.
    juce::Component::SafePointer<juce::Component> editor (&host.editor);
    host.chooserSlot->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                       | juce::FileBrowserComponent::warnAboutOverwriting,
                                   [host, editor] (const juce::FileChooser& chooser) {
                                       if (editor != nullptr)
                                           handleChosenFile (host, chooser.getResult());
                                   });
}

void askToReplaceVideo (juce::Component& opener, const juce::File& target, std::function<void (bool replace)> onAnswer)
{
    // Only button 1 counts as Replace; every other result answers false, so the existing file is
    // kept.
    showAlertInLookOf (opener,
                       juce::MessageBoxOptions()
                           .withIconType (juce::MessageBoxIconType::WarningIcon)
                           .withTitle ("File already exists")
                           .withMessage (target.getFullPathName() + "\nalready exists. Do you want to replace it?")
                           .withButton ("Replace")
                           .withButton ("Cancel")
                           .withAssociatedComponent (&opener),
                       [onAnswer = std::move (onAnswer)] (int button) { onAnswer (button == 1); });
}

void InEditorExport::handleChosenFile (const ExportOverlayHost& host, const juce::File& chosen)
{
    // The chooser returns an empty File when it is dismissed without a choice.
    if (chosen == juce::File())
        return;

    // The duration is read again after the chooser closed, so the export covers the timeline as it
    // is now, even if the title showed another length.
    const auto settings = makeSettings (chosen, host.projectWidth, host.projectHeight, host.projectFps,
                                        exportDuration (host.processor));

    // The chooser asked about the name the user typed; a different name made by forcing ".mp4"
    // is asked about here before it is replaced.
    if (settings.outputFile != chosen && settings.outputFile.exists())
    {
        juce::Component::SafePointer<juce::Component> editor (&host.editor);
        // The settings are captured by value because the answer may come long after this function
        // returned. A refusal simply starts nothing.
        auto onAnswer = [host, editor, settings] (bool replace) {
            if (editor != nullptr && replace)
                startOverlay (host, settings);
        };

        // Both ways of asking must return afterwards: going on to the last line would start the
        // export before the answer.
        if (host.askToReplace)
        {
            host.askToReplace (settings.outputFile, onAnswer);
            return;
        }
        askToReplaceVideo (host.editor, settings.outputFile, onAnswer);
        return;
    }

    startOverlay (host, settings);
}

void InEditorExport::startOverlay (const ExportOverlayHost& host, const VideoExportSettings& settings)
{
    // Must come before the overlay is built, since its constructor already starts the session.
    if (host.stopTransport)
        host.stopTransport();

    juce::Component::SafePointer<juce::Component> editor (&host.editor);
    // The end equals the duration because makeSettings starts every export at 0.
    const double duration = settings.endSeconds;
    // Posted, never run inside the overlay's own callback: the message deletes the overlay.
    auto completion = [host, editor, duration] (bool succeeded, bool cancelled, const juce::File& output,
                                                const juce::String& error) {
        if (editor == nullptr)
            return;
        // The editor is tested again when the message runs, because it can be deleted between
        // posting and delivery. The output and error are copied into the message, as the overlay
        // they came from may be gone by then.
        juce::MessageManager::callAsync ([host, editor, succeeded, cancelled, duration, output, error] {
            if (editor != nullptr)
                deliverOutcome (host, succeeded, cancelled, duration, output, error);
        });
    };

    // Cleared first so that an earlier overlay ends its export before the new one starts.
    // Assignment alone would build the new overlay, session included, while the old one still ran.
    host.overlaySlot.reset();
    host.overlaySlot = std::make_unique<ExportProgressOverlay> (host.processor, host.stage, settings, completion);
    host.editor.addAndMakeVisible (*host.overlaySlot);
    host.overlaySlot->setBounds (host.editor.getLocalBounds());
    host.overlaySlot->toFront (false);
    // Comes last because holdTheStudio asks whether the overlay is showing, which needs it on the
    // editor.
    host.overlaySlot->holdTheStudio();
}

void InEditorExport::deliverOutcome (const ExportOverlayHost& host, bool succeeded, bool cancelled,
                                     double durationSeconds, const juce::File& output, const juce::String& sessionError)
{
    // The overlay goes before the alert appears, so `output` and `sessionError` must not refer to
    // its members; the posted message passes its own copies.
    host.overlaySlot.reset();

    const auto alert = describeOutcome (succeeded, cancelled, durationSeconds, output, sessionError);
    // A host with its own showAlert replaces the default box entirely.
    if (host.showAlert)
    {
        host.showAlert (alert.icon, alert.title, alert.text);
        return;
    }
    showAlertInLookOf (host.editor,
                       juce::MessageBoxOptions()
                           .withIconType (alert.icon)
                           .withTitle (alert.title)
                           .withMessage (alert.text)
                           .withButton ("OK")
                           .withAssociatedComponent (&host.editor),
                       {});
}
} // namespace gwk
