// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "delivery/VideoExporter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

namespace gwk
{
class GlowdeckProcessor;
class VisualizerCanvas;

/** Asks, in the look of `opener`, whether an existing video may be replaced (Replace / Cancel), and
    calls onAnswer with true for Replace. */
void askToReplaceVideo (juce::Component& opener, const juce::File& target, std::function<void (bool replace)> onAnswer);

/** A dimming panel over the whole editor that drives an export session as fast as a 64 ms
    budget per timer tick allows, shows the progress and offers "Cancel Export". Its completion
    function is called at most once, with (succeeded, cancelled, output file, the session's error).

    Destroying it while the encoder runs ends the export as cancelled (partial output and
    mixdown removed) without calling the completion function. Message thread only. */
class ExportProgressOverlay : public juce::Component, public juce::Timer
{
public:
    using Completion = std::function<void (bool succeeded, bool cancelled, const juce::File& output,
                                           const juce::String& sessionError)>;

    ExportProgressOverlay (GlowdeckProcessor& processor, VisualizerCanvas& stage, const VideoExportSettings& settings,
                           Completion onFinished);
    ~ExportProgressOverlay() override;

    /** Ends the export (as cancelled or not) and reports it through the completion function. */
    void finishNow (bool cancelled);

    /** Makes the overlay modal while its export runs (until it finishes or goes): the studio
        behind takes no click, key or menu. Called once it is on the editor. */
    void holdTheStudio();
    bool keyPressed (const juce::KeyPress&) override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The timer: one tick, after a short turn of the message loop when the previous tick took
        long. */
    void timerCallback() override;

    /** One tick's work (public so a test can drive the export step by step). */
    void tick();

    /** The 460 x 178 panel centred in the overlay. */
    juce::Rectangle<int> getPanelBounds() const;

    const juce::String& getStatusText() const noexcept { return statusText; }
    const VideoExportSettings& getSettings() const noexcept { return settings; }
    const VideoExportSession& getSession() const noexcept { return session; }
    bool hasStarted() const noexcept { return started; }

    static constexpr int tickBudgetMs = 64;

private:
    GlowdeckProcessor& processor;
    VisualizerCanvas& stage;
    VideoExportSettings settings;
    Completion onFinished;
    VideoExportSession session;
    std::atomic<bool> cancelAsked { false }; // the session's stop: set by Cancel Export
    bool started = false;
    juce::String statusText;
    ExportTickPacer pacer;

public:
    juce::TextButton cancelButton;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExportProgressOverlay)
};

/** The editor's side of the in-editor export: the save chooser, the overlay over the editor and
    the alert at the end. The editor builds one of these for each call and keeps the chooser and
    the overlay in its own slots, so deleting the editor deletes both and no answer reaches it. */
struct ExportOverlayHost
{
    juce::Component& editor;
    GlowdeckProcessor& processor;
    VisualizerCanvas& stage;
    std::unique_ptr<juce::FileChooser>& chooserSlot;        // the editor's importChooser
    std::unique_ptr<ExportProgressOverlay>& overlaySlot;    // the editor's exportOverlay
    int projectWidth = 1920, projectHeight = 1080, projectFps = 60;

    /** Stops the transport and repaints the timeline editor. */
    std::function<void()> stopTransport;

    /** Shows an alert with one "OK" button (default: an asynchronous alert owned by the editor);
        the editor's tests replace it to read the alert. */
    std::function<void (juce::MessageBoxIconType, const juce::String& title, const juce::String& text)> showAlert;

    /** Asks whether `target` may be replaced and calls `onAnswer` with the answer (default: an
        asynchronous OK / Cancel box owned by the editor). */
    std::function<void (const juce::File& target, std::function<void (bool replace)> onAnswer)> askToReplace;
};

/** The in-editor export's steps, each callable on its own. */
struct InEditorExport
{
    /** "Deliver / Export Full Auralith Timeline (<d>s) to MP4 Video". */
    static juce::String chooserTitle (double durationSeconds);

    /** The whole timeline's settings for a chosen file: ".mp4" forced, the project's size and
        rate clamped to 320..3840 x 240..2160 at 24..120 fps. */
    static VideoExportSettings makeSettings (const juce::File& chosen, int projectWidth, int projectHeight,
                                             int projectFps, double durationSeconds);

    /** The timeline's duration, at least one second. */
    static double exportDuration (const GlowdeckProcessor& processor);

    struct Alert
    {
        juce::MessageBoxIconType icon;
        juce::String title, text;
    };
    /** A failure's text is the session's own error. */
    static Alert describeOutcome (bool succeeded, bool cancelled, double durationSeconds, const juce::File& output,
                                  const juce::String& sessionError = {});

    /** Opens the save chooser (warning before an existing file is replaced) into the host's
        chooser slot; its answer goes to handleChosenFile. */
    static void launchChooser (const ExportOverlayHost& host);

    /** A chosen file (none: nothing happens). When forcing ".mp4" names another file that
        already exists, asks before replacing it. */
    static void handleChosenFile (const ExportOverlayHost& host, const juce::File& chosen);

    /** Stops the transport and puts a running overlay over the whole editor. */
    static void startOverlay (const ExportOverlayHost& host, const VideoExportSettings& settings);

    /** What the posted completion does once it arrives (the editor still exists): deletes the
        overlay, then shows the outcome's alert. */
    static void deliverOutcome (const ExportOverlayHost& host, bool succeeded, bool cancelled, double durationSeconds,
                                const juce::File& output, const juce::String& sessionError = {});
};
} // namespace gwk
