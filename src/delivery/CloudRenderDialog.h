// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "delivery/CloudRenderClient.h"
#include "delivery/VideoExporter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

namespace gwk
{
class GlowdeckProcessor;
class VisualizerCanvas;

/** The export and deliver panel: renders the whole timeline to an MP4 on this machine (one frame
    per tick of a 60 Hz timer through an export session) or submits the project to the cloud
    render service and polls the job twice a second.

    The owner shows it, fills onClose and deletes it when onClose is called; the dialog never
    deletes itself. Destroying it cancels whatever runs: a local export is aborted (its partial
    output and mixdown are removed, an earlier file at the path stays) and a local fallback
    renderer is stopped. Message thread only. */
class CloudRenderDialog : public juce::Component, public juce::Timer
{
public:
    CloudRenderDialog (GlowdeckProcessor& processor, VisualizerCanvas& stage);
    ~CloudRenderDialog() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Called by Close while nothing renders. */
    std::function<void()> onClose;

    /** Shows the widgets of the current mode and lays out again. */
    void updateModeLayout();

    /** Switches between local (0) and cloud (1) mode; ignored while a render runs. A new mode starts
        without the message and progress of a render started in the other one. */
    void setMode (int mode);

    /** Selects the project's size and frame rate, adding an item for a value no fixed item names. */
    void setProjectFormat (int width, int height, int fps);

    /** Greys out the GPU encoder rows whose families the probe did not find working. */
    void setEncoderAvailability (const HardwareCodecRecommendation& probe);

    /** Asks whether an existing `target` may be replaced and calls `onAnswer` with the answer
        (default: an asynchronous Replace / Cancel box over the dialog); tests replace it. */
    std::function<void (const juce::File& target, std::function<void (bool replace)> onAnswer)> askToReplace;

    /** The actions of the two start buttons. Start Local asks before an existing file at the path
        is replaced; Cancel keeps it and starts nothing. */
    void startLocalExport();
    void startCloudExport();

    /** The render timer: one tick, after a short turn of the message loop when the previous
        tick took long. */
    void timerCallback() override;

    /** One tick's work: a cloud poll or a local frame (public so a test can drive the export step
        by step). */
    void tick();

    /** What Close does: cancels a running render, otherwise calls onClose. */
    void closeOrCancel();

    /** Opens the save chooser of Browse; `applyBrowseResult` is its result handler. */
    void launchBrowseChooser();
    void applyBrowseResult (const juce::File& chosen);

    /** The export preset the encoder box stands for (item id -> ExportEncoderPreset). */
    static int encoderPresetForItem (int itemId);

    bool isRendering() const noexcept { return rendering; }
    int getCloudMode() const noexcept { return cloudMode; }
    const CloudJobStatus& getJobStatus() const noexcept { return jobStatus; }
    double getProgressValue() const noexcept { return progressValue; }
    const juce::File& getLastCloudProjectFile() const noexcept { return lastCloudProjectFile; }
    const VideoExportSession& getSession() const noexcept { return session; }

    /** What a key in the dialog does: while a render runs, nothing (it is taken, so it reaches
        neither a setting nor the studio behind); when idle, Escape closes the dialog. */
    bool handleKey (const juce::KeyPress& key);
    bool keyPressed (const juce::KeyPress& key) override;

    /** What the status line says about a local export that failed: the session's own reason. */
    static juce::String describeLocalFailure (const juce::String& sessionError);

private:
    void finishRender (const juce::String& status);
    void beginLocalExport (const VideoExportSettings& settings);
    void setRendering (bool on);

    /** Puts every key of the dialog's widgets through handleKey before the widget sees it. */
    struct KeyGuard final : public juce::KeyListener
    {
        explicit KeyGuard (CloudRenderDialog& d) : dialog (d) {}
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override { return dialog.handleKey (key); }
        CloudRenderDialog& dialog;
    };
    KeyGuard keyGuard { *this };

    GlowdeckProcessor& processor;
    VisualizerCanvas& stage;
    int cloudMode = 0; // 0 local, 1 cloud

public:
    // The widgets (public so the owner's tests and screenshots can reach them).
    juce::Label headingLabel;
    juce::TextButton localModeButton, cloudModeButton;
    juce::Label resolutionLabel;
    juce::ComboBox resolutionBox;
    juce::Label frameRateLabel;
    juce::ComboBox frameRateBox;
    juce::Label encoderCaption;
    juce::ComboBox encoderBox;
    juce::Label pathLabel;
    juce::TextEditor pathEditor;
    juce::TextButton browseButton, startLocalButton;
    juce::Label cloudInfoLabel, speedupLabel, endpointLabel;
    juce::TextEditor endpointEditor;
    juce::TextButton submitButton;

private:
    double progressValue = 0.0;

public:
    juce::ProgressBar progressBar { progressValue };
    juce::Label statusLabel;
    juce::TextButton closeButton;

private:
    VideoExportSession session;
    std::atomic<bool> cancelAsked { false }; // the session's stop: set by Cancel, heard by every wait
    CloudRenderClient client;
    CloudJobStatus jobStatus;
    bool rendering = false;
    ExportTickPacer pacer;
    static constexpr int tickWaitMs = 100; // the longest a tick waits for the encoder
    juce::Point<int> projectSize; // the project's own format, offered by its own items when no fixed one names it
    int projectFps = 0;

    std::unique_ptr<juce::FileChooser> browseChooser;
    juce::File lastCloudProjectFile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CloudRenderDialog)
};
} // namespace gwk
