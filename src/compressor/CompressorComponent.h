// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "compressor/CompressorEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace gwk
{
/** The compressor's main panel (720 x 680): pick or drop a video, choose codec,
    quality, CRF, speed and audio handling, and compress it on a worker thread
    with progress, cancel and a size summary.

    Threads: the engine runs on `WorkerThread`; the worker shares only an atomic
    cancel flag with the panel and reports through messages posted to the message
    thread, each of which checks through a weak reference that the panel still
    exists. A worker is never destroyed while its thread runs. */
class CompressorComponent : public juce::Component,
                            public juce::FileDragAndDropTarget,
                            public juce::Button::Listener,
                            public juce::ComboBox::Listener,
                            public juce::Slider::Listener
{
public:
    /** Time limit of the probes the panel runs on the message thread
        ("ffprobe" for a picked file's duration, "ffmpeg -version" before a job). */
    static constexpr int defaultProbeTimeoutMs = 5000;

    /** How long a cancel waits for the worker before leaving it to end on its own. */
    static constexpr int defaultCancelWaitMs = 4000;

    explicit CompressorComponent (ProcessLauncher& launcher = ProcessLauncher::getSystem(),
                                  int probeTimeoutMs = defaultProbeTimeoutMs,
                                  int cancelWaitMs = defaultCancelWaitMs);
    ~CompressorComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void sliderValueChanged (juce::Slider*) override;

    /** Takes a new input video; paths that are not existing files are ignored. */
    void setInputFile (const juce::File& file);

    /** Derives the default output path (the input's name + "_compressed") from the input. */
    void updateOutputTarget();

    /** Checks the input, ffmpeg and the output path, then starts a job on a new worker. */
    void startCompression();

    /** Stops a running job: the encoder is killed, the controls return to idle at once. */
    void cancelCompression();

    /** Sets the CRF slider from the codec and quality profile. */
    void updateQualityFromProfile();

    /** The CRF for a codec id (1 H.265, 2 AV1, 3 or other H.264) and quality profile id. */
    static int crfFor (int codecId, int profileId);

    /** The worker that runs one job. Its settings are fixed before it starts. */
    class WorkerThread : public juce::Thread
    {
    public:
        WorkerThread (CompressorComponent& owner, const CompressionConfig& config, int jobId);
        /** Waits for the thread to end (it is never force-killed). */
        ~WorkerThread() override;

        void run() override;

    private:
        juce::Component::SafePointer<CompressorComponent> owner; // dereferenced on the message thread only
        CompressionConfig config;
        const int jobId;
        ProcessLauncher& launcher;
        std::atomic<bool>& cancelRequested;

        JUCE_DECLARE_NON_COPYABLE (WorkerThread)
    };

private:
    friend struct CompressorComponentTestAccess;

    void chooseOutputFile (const juce::File& file);
    void showStatus (const juce::String& text, juce::Colour colour);
    /** Starts the job whose settings were checked. */
    void beginJob (const CompressionConfig& config);
    void openWithSystem (const juce::File& target);
    void reapFinishedWorkers();
    void reapOpenedProcesses();
    void handleProgress (int jobId, float fraction, const juce::String& text);
    void handleCompletion (int jobId, bool returned, const CompressionResult& result);
    void setIdleControls();

    ProcessLauncher& launcher;
    const int probeTimeoutMs;
    const int cancelWaitMs;

    juce::Label titleLabel, subtitleLabel;
    juce::GroupComponent inputGroup;
    juce::Label inputInfoLabel;
    juce::TextButton browseButton;
    juce::GroupComponent settingsGroup;
    juce::Label codecLabel;
    juce::ComboBox codecCombo;
    juce::Label profileLabel;
    juce::ComboBox profileCombo;
    juce::Label crfLabel;
    juce::Slider crfSlider;
    juce::Label presetLabel;
    juce::ComboBox presetCombo;
    juce::ToggleButton keepAudioToggle, replaceToggle;
    juce::GroupComponent outputGroup;
    juce::Label outputLabel;
    juce::TextEditor outputPathEditor;
    juce::TextButton changeOutputButton;
    juce::TextButton compressButton, cancelButton;
    double progressValue = 0.0; // before the bar, which reads it as it is built
    juce::ProgressBar progressBar { progressValue };
    juce::Label statusLabel;
    juce::GroupComponent resultsGroup;
    juce::Label resultsLabel;
    juce::TextButton showButton, playButton;

    juce::File inputFile, outputFile;
    bool isCompressing = false;
    std::atomic<bool> cancelRequested { false };
    std::unique_ptr<WorkerThread> workerThread;

    /** Workers a cancel gave up waiting for: they were told to stop and are joined
        once they have ended (at the latest when the panel goes). */
    std::vector<std::unique_ptr<WorkerThread>> finishingWorkers;

    /** The job whose messages may still change the controls. */
    int currentJobId = 0;
    bool currentJobReplaces = false; // the running job puts a smaller result in place of its input

    std::unique_ptr<juce::FileChooser> browseChooser, outputChooser;

    /** "xdg-open" runs started by Show and Play, reaped once they end. */
    std::vector<std::unique_ptr<Subprocess>> openedProcesses;
    struct Reaper : juce::Timer
    {
        std::function<void()> onTick;
        void timerCallback() override { onTick(); }
    } reaper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorComponent)
};
} // namespace gwk
