// SPDX-License-Identifier: GPL-3.0-or-later
#include "compressor/CompressorComponent.h"

#include <algorithm>
#include <cstdio>

namespace gwk
{
namespace
{
// These three carry meaning on the status line: blue for ready and starting, green for a finished
// job, red for a refusal or a failure. A cancelled job is shown in neutral grey, so that it does
// not look like an error.
const juce::Colour accentBlue (0xff38bdf8);
const juce::Colour successGreen (0xff10b981);
const juce::Colour failureRed (0xffef4444);

// The pattern must contain exactly one floating-point conversion, since a single double is passed.
// With ", %.1fs" and 12.34 the text is ", 12.3s". snprintf cuts the text off at 63 characters plus
// the terminator rather than running past the buffer.
juce::String formatNumber (const char* pattern, double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), pattern, value);
    return text;
}

void setUpGroup (juce::GroupComponent& group, const juce::String& title, juce::Colour titleColour)
{
    group.setText (title);
    group.setColour (juce::GroupComponent::outlineColourId, juce::Colour (0xff27272a));
    group.setColour (juce::GroupComponent::textColourId, titleColour);
}

void setUpButton (juce::TextButton& button, const juce::String& text, juce::Colour colour)
{
    button.setButtonText (text);
    button.setColour (juce::TextButton::buttonColourId, colour);
}

void setUpLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
}

void setUpLabel (juce::Label& label, const juce::String& text, const juce::Font& font, juce::Colour colour)
{
    setUpLabel (label, text);
    label.setFont (font);
    label.setColour (juce::Label::textColourId, colour);
}

// Both the drag filter and the Browse dialog use this list, so a new type is added here once. The
// entries are lower case with the leading dot: the drag filter lowers a path's extension before
// the lookup, and the dialog builds its wildcards from them.
const juce::StringArray& videoExtensions()
{
    static const juce::StringArray extensions { ".mp4", ".mov", ".mkv", ".webm", ".avi", ".m4v" };
    return extensions;
}
} // namespace

//==============================================================================
CompressorComponent::WorkerThread::WorkerThread (CompressorComponent& ownerToUse, const CompressionConfig& configToUse,
                                                 int jobIdToUse)
    : juce::Thread ("CompressorWorker"),
      owner (&ownerToUse),
      config (configToUse),
      jobId (jobIdToUse),
      launcher (ownerToUse.launcher),
      cancelRequested (ownerToUse.cancelRequested)
{
}

// This wait has no time limit, so destroying a worker that still runs blocks the caller until it
// ends. cancelCompression() therefore parks slow workers in finishingWorkers instead of destroying
// them.
CompressorComponent::WorkerThread::~WorkerThread()
{
    // Joined, never killed: the engine sees a cancel within a few milliseconds
    // and kills its encoder itself.
    waitForThreadToExit (-1);
}

// Runs on the worker thread and touches no control. Progress and the final result are posted to
// the message thread, where handleProgress() and handleCompletion() do the work. The cancel test
// given to the engine combines the panel's shared flag with this thread's own exit flag, and
// either one stops the job.
void CompressorComponent::WorkerThread::run()
{
    // Each message carries its own copy of the weak reference; the panel is only
    // looked at once the message runs on the message thread.
    const auto target = owner;
    // Copied to a local so that the posted messages do not capture the worker itself: it may
    // already be destroyed by the time they run.
    const int job = jobId;

    CompressorEngine engine (launcher);
    CompressionResult result;
    const bool returned = engine.compress (
        config,
        [target, job] (float fraction, const juce::String& text)
        {
            // The text and fraction are captured by value because the references given to this
            // callback may not outlive the call, while the message runs later on another thread.
            juce::MessageManager::callAsync ([target, job, fraction, text]
                                             {
                                                 // The weak reference gives null once the panel has
                                                 // been deleted, and the message then does nothing.
                                                 if (auto* c = target.getComponent())
                                                     c->handleProgress (job, fraction, text);
                                             });
        },
        [this] { return cancelRequested.load() || threadShouldExit(); },
        result);

    // Posted on failure and cancel as well as on success, because the panel leaves its busy state
    // here unless cancelCompression() already did so. The message takes a copy of the result,
    // since the local one ends with this function.
    juce::MessageManager::callAsync ([target, job, returned, result]
                                     {
                                         if (auto* c = target.getComponent())
                                             c->handleCompletion (job, returned, result);
                                     });
}

//==============================================================================
CompressorComponent::CompressorComponent (ProcessLauncher& launcherToUse, int probeTimeout, int cancelWait)
    : launcher (launcherToUse), probeTimeoutMs (probeTimeout), cancelWaitMs (cancelWait)
{
    // The controls get their texts and starting values before the listeners are attached further
    // down, and without notifications, so that setting up runs none of the change handlers.
    setUpLabel (titleLabel, "AURALITH MEDIA COMPRESSOR", juce::Font (22.0f, juce::Font::bold), juce::Colour (0xfff4f4f5));
    setUpLabel (subtitleLabel, "Visually transparent video compression utility for post-export MP4s",
                juce::Font (13.0f, juce::Font::plain), juce::Colour (0xffa1a1aa));

    setUpGroup (inputGroup, "1. Input Video", accentBlue);
    setUpLabel (inputInfoLabel, "Drag and drop an .mp4 file here, or click Browse...",
                juce::Font (14.0f, juce::Font::italic), juce::Colour (0xffd4d4d8));
    inputInfoLabel.setJustificationType (juce::Justification::centred);
    setUpButton (browseButton, "Browse Video...", juce::Colour (0xff27272a));

    setUpGroup (settingsGroup, "2. Compression Settings", accentBlue);
    setUpLabel (codecLabel, "Target Codec:");
    // Item ids count up from 1 in list order, and crfFor() and startCompression() depend on that:
    // 1 is H.265, 2 is AV1, 3 is H.264. Reordering the items means changing both of those methods.
    codecCombo.addItemList ({ "H.265 / HEVC (Recommended - Modern & Efficient)", "AV1 (Maximum Compression - Next-Gen)",
                              "H.264 / AVC (Universal Compatibility)" },
                            1);
    codecCombo.setSelectedId (1, juce::dontSendNotification);
    setUpLabel (profileLabel, "Quality Profile:");
    // The ids 1, 2 and 3 select the columns of the offset table in crfFor(), so this order has to
    // match that table.
    profileCombo.addItemList ({ "Visually Lossless (Transparent Detail)", "Balanced (Default Recommended)",
                                "High Compression (Aggressive Size Savings)" },
                              1);
    profileCombo.setSelectedId (2, juce::dontSendNotification);
    setUpLabel (crfLabel, "CRF Factor (Quality):");
    crfSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    // Whole steps from 16 to 36, which lets startCompression() turn the value into an int without
    // losing anything. The slider also holds values set by updateQualityFromProfile() to this
    // range.
    crfSlider.setRange (16.0, 36.0, 1.0);
    crfSlider.setValue (24.0, juce::dontSendNotification);
    crfSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 50, 20);
    setUpLabel (presetLabel, "Speed Preset:");
    // startCompression() maps these ids to preset names: 1 to "fast", 2 to "medium" and 3 to
    // "slow".
    presetCombo.addItemList ({ "Fast", "Medium (Recommended)", "Slow (Better Compression)" }, 1);
    presetCombo.setSelectedId (2, juce::dontSendNotification);
    keepAudioToggle.setButtonText ("Keep Original Audio (100% Lossless Passthrough)");
    keepAudioToggle.setToggleState (true, juce::dontSendNotification);
    keepAudioToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (0xffd4d4d8));
    replaceToggle.setButtonText ("Replace original file if smaller");
    replaceToggle.setToggleState (false, juce::dontSendNotification);
    replaceToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (0xffd4d4d8));

    setUpGroup (outputGroup, "3. Output Destination", accentBlue);
    setUpLabel (outputLabel, "Output Path:");
    outputPathEditor.setMultiLine (false);
    outputPathEditor.setReadOnly (false);
    outputPathEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff18181b));
    setUpButton (changeOutputButton, "Change...", juce::Colour (0xff27272a));

    setUpButton (compressButton, "COMPRESS VIDEO", juce::Colour (0xff0284c7));
    compressButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    setUpButton (cancelButton, "Cancel", juce::Colour (0xff7f1d1d));
    cancelButton.setEnabled (false);
    progressBar.setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xff0ea5e9));
    progressBar.setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xff18181b));
    setUpLabel (statusLabel, "Ready. Drop or select a video to begin.", juce::Font (13.0f, juce::Font::plain),
                juce::Colour (0xffa1a1aa));
    statusLabel.setJustificationType (juce::Justification::centred);

    setUpGroup (resultsGroup, "Results & Summary", successGreen);
    setUpLabel (resultsLabel, "No compression job run yet.", juce::Font (13.0f, juce::Font::plain),
                juce::Colour (0xffe4e4e7));
    setUpButton (showButton, "Show in File Manager", juce::Colour (0xff27272a));
    showButton.setEnabled (false);
    setUpButton (playButton, "Play Video", juce::Colour (0xff27272a));
    playButton.setEnabled (false);

    for (auto* child : std::initializer_list<juce::Component*> {
             &titleLabel, &subtitleLabel, &inputGroup, &inputInfoLabel, &browseButton, &settingsGroup, &codecLabel,
             &codecCombo, &profileLabel, &profileCombo, &crfLabel, &crfSlider, &presetLabel, &presetCombo,
             &keepAudioToggle, &replaceToggle, &outputGroup, &outputLabel, &outputPathEditor, &changeOutputButton,
             &compressButton, &cancelButton, &progressBar, &statusLabel, &resultsGroup, &resultsLabel, &showButton,
             &playButton })
        addAndMakeVisible (child);

    for (auto* button : { &browseButton, &changeOutputButton, &compressButton, &cancelButton, &showButton, &playButton })
        button->addListener (this);
    // The preset box gets no listener, because a preset does not alter the CRF. Its choice is read
    // when a job starts.
    codecCombo.addListener (this);
    profileCombo.addListener (this);
    crfSlider.addListener (this);

    // The callback uses this panel, so the destructor stops the timer before the members go.
    reaper.onTick = [this] { reapOpenedProcesses(); };

    // Comes last because a change of size calls resized(), which places the children added above.
    setSize (720, 680);
}

// Workers go first: they use the panel's cancel flag and launcher, so each has to be joined while
// those members still exist. After that the timer is stopped and the opened processes are dealt
// with.
CompressorComponent::~CompressorComponent()
{
    // Returns at once when no job runs. Otherwise it waits up to the cancel limit, and a worker
    // that needs longer moves to finishingWorkers, where the clear below joins it without a limit.
    cancelCompression();
    // A worker whose job ended normally is still held here, as completion does not destroy it.
    workerThread.reset();
    finishingWorkers.clear(); // each joins its thread, which was told to stop

    reaper.stopTimer();
    reapOpenedProcesses();
    // Whatever "xdg-open" started (a file manager, a player) belongs to the user:
    // it is left running rather than killed with the window. The system adopts it
    // when this program ends.
    for (auto& p : openedProcesses)
        p.release();
}

//==============================================================================
void CompressorComponent::paint (juce::Graphics& g)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff121214), 0.0f, 0.0f, juce::Colour (0xff18181b), 0.0f,
                                             (float) getHeight(), false));
    g.fillAll();
    g.setColour (juce::Colour (0xff0284c7));
    g.fillRect (0, 0, getWidth(), 3);
}

// Heights and vertical positions are fixed, and extra width goes to the stretching controls. In
// the settings and output groups those end 31 pixels from the right edge: at a width of 720 the
// preset box covers 486 to 689 and the CRF slider 526 to 689. The groups are 10 pixels apart or
// separated by the button and progress rows, so a taller group means moving everything below it.
void CompressorComponent::resized()
{
    const int w = getWidth();
    titleLabel.setBounds (16, 20, w - 32, 28);
    subtitleLabel.setBounds (16, 48, w - 32, 18);
    inputGroup.setBounds (16, 74, w - 32, 95);
    inputInfoLabel.setBounds (28, 100, w - 192, 48);
    browseButton.setBounds (w - 156, 110, 128, 32);
    settingsGroup.setBounds (16, 179, w - 32, 155);
    codecLabel.setBounds (30, 205, 110, 26);
    codecCombo.setBounds (146, 205, 220, 26);
    presetLabel.setBounds (381, 205, 100, 26);
    presetCombo.setBounds (486, 205, w - 517, 26);
    profileLabel.setBounds (30, 239, 110, 26);
    profileCombo.setBounds (146, 239, 220, 26);
    crfLabel.setBounds (381, 239, 140, 26);
    crfSlider.setBounds (526, 239, w - 557, 26);
    keepAudioToggle.setBounds (30, 275, 340, 24);
    replaceToggle.setBounds (381, 275, 300, 24);
    outputGroup.setBounds (16, 344, w - 32, 75);
    outputLabel.setBounds (30, 374, 90, 26);
    outputPathEditor.setBounds (121, 374, w - 272, 26);
    changeOutputButton.setBounds (w - 141, 374, 110, 26);
    compressButton.setBounds (16, 429, w - 162, 38);
    cancelButton.setBounds (w - 136, 429, 120, 38);
    progressBar.setBounds (16, 473, w - 32, 20);
    statusLabel.setBounds (16, 497, w - 32, 20);
    resultsGroup.setBounds (16, 523, w - 32, 75);
    resultsLabel.setBounds (30, 547, w - 302, 38);
    showButton.setBounds (w - 266, 551, 115, 30);
    playButton.setBounds (w - 141, 551, 110, 30);
}

//==============================================================================
bool CompressorComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One matching file is enough to accept the drag. The extension is lowered first, so
    // "CLIP.MP4" matches ".mp4".
    for (const auto& path : files)
        if (videoExtensions().contains (juce::File (path).getFileExtension().toLowerCase()))
            return true;
    return false;
}

void CompressorComponent::filesDropped (const juce::StringArray& files, int, int)
{
    // A drop may carry several files, but the panel holds one input, so the first is taken.
    // setInputFile() checks it and reports a problem on the status line.
    if (! files.isEmpty())
        setInputFile (juce::File (files[0]));
}

// Shared by drops and the Browse dialog. A rejected file leaves the earlier input and output as
// they were, while an accepted one also replaces the output path with the default for the new
// input. The duration probe runs on the calling thread, so the window waits for it up to the
// probe's time limit.
void CompressorComponent::setInputFile (const juce::File& file)
{
    // Only regular files: probing a FIFO or a device would wait for data that may never come.
    if (! CompressorEngine::isRegularFile (file))
    {
        // Nothing is loaded, but the user learns why (a path from the command line may
        // name a folder, a FIFO or nothing at all).
        if (file != juce::File())
            showStatus ("Cannot open " + file.getFullPathName() + ": "
                            + (! file.exists() ? juce::String ("no such file")
                               : file.isDirectory() ? juce::String ("it is a folder, not a video file")
                                                    : juce::String ("it is not a regular file")),
                        failureRed);
        return;
    }

    // Set before updateOutputTarget() is called, because the default output name is derived from
    // this member.
    inputFile = file;
    const auto size = CompressorEngine::formatBytes (file.getSize());
    // A probe that hangs (a stalled network mount, a broken file) is given up after
    // the time limit rather than freezing the window.
    const double duration = CompressorEngine::getVideoDurationSeconds (file, launcher, probeTimeoutMs);

    juce::String info = file.getFileName() + " (" + size;
    // A duration that is zero or negative is left out. A 90-second file reads "name (size,
    // 90.0s)", and one without a known length reads "name (size)".
    if (duration > 0.0)
        info << formatNumber (", %.1fs", duration);
    info << ")";
    inputInfoLabel.setText (info, juce::dontSendNotification);
    inputInfoLabel.setFont (juce::Font (14.0f, juce::Font::bold));

    updateOutputTarget();
    showStatus ("Ready to compress " + file.getFileName(), accentBlue);
}

// Overwrites whatever stood in the output field, including a path the user typed or chose for the
// previous input.
void CompressorComponent::updateOutputTarget()
{
    if (! inputFile.exists())
        return;
    outputFile = CompressorEngine::defaultOutputFor (inputFile);
    // The false argument suppresses the editor's change message; outputFile already holds the same
    // path.
    outputPathEditor.setText (outputFile.getFullPathName(), false);
}

// Takes the result of the save dialog. An empty file means the dialog was cancelled, and both that
// and a refused choice keep the previous output. startCompression() tests for the input file
// again, since a path typed into the field does not pass through here.
void CompressorComponent::chooseOutputFile (const juce::File& file)
{
    if (file == juce::File())
        return;
    if (inputFile != juce::File() && CompressorEngine::isSameFile (file, inputFile))
    {
        showStatus ("The output cannot be the input file itself. Choose another output path.", failureRed);
        return;
    }
    outputFile = file;
    outputPathEditor.setText (outputFile.getFullPathName(), false);
}

//==============================================================================
void CompressorComponent::buttonClicked (juce::Button* button)
{
    // The dialogs return at once and call back later, when the panel may be gone. Their callbacks
    // therefore hold this weak reference instead of a plain pointer.
    juce::Component::SafePointer<CompressorComponent> self (this);

    if (button == &browseButton)
    {
        const auto start = inputFile.existsAsFile() ? inputFile.getParentDirectory()
                                                    : juce::File::getSpecialLocation (juce::File::userMoviesDirectory);
        // Joining with ";*" and putting "*" in front turns the list into "*.mp4;*.mov;*.mkv" and
        // so on.
        browseChooser = std::make_unique<juce::FileChooser> ("Select Video to Compress", start,
                                                             "*" + videoExtensions().joinIntoString (";*"), true);
        // The chooser lives in its slot until a later Browse replaces it or the panel
        // goes, which also stops its callback from ever reaching a deleted panel.
        browseChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                    [self] (const juce::FileChooser& chooser)
                                    {
                                        if (auto* c = self.getComponent())
                                        {
                                            // A cancelled dialog gives an empty file, which fails
                                            // the test below and leaves the current input alone.
                                            const auto picked = chooser.getResult();
                                            if (picked.existsAsFile())
                                                c->setInputFile (picked);
                                        }
                                    });
    }
    else if (button == &changeOutputButton)
    {
        // The dialog opens at the present output if that file exists, otherwise in the input's
        // folder. With neither, the empty file leaves the starting place to the framework.
        auto start = juce::File();
        if (outputFile.exists())
            start = outputFile;
        else if (inputFile.exists())
            start = inputFile.getParentDirectory();
        outputChooser = std::make_unique<juce::FileChooser> ("Save Compressed Video As...", start, "*.mp4;*.mov;*.mkv",
                                                             true);
        outputChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                    [self] (const juce::FileChooser& chooser)
                                    {
                                        if (auto* c = self.getComponent())
                                            c->chooseOutputFile (chooser.getResult());
                                    });
    }
    else if (button == &compressButton)
    {
        startCompression();
    }
    else if (button == &cancelButton)
    {
        cancelCompression();
    }
    else if (button == &showButton)
    {
        // After a successful job outputFile names the place of the finished video, so this opens
        // the right folder even when the original was replaced. The file is looked up again
        // because it may have been moved or deleted since.
        if (outputFile.exists())
            openWithSystem (outputFile.getParentDirectory());
    }
    else if (button == &playButton)
    {
        if (outputFile.exists())
            openWithSystem (outputFile);
    }
}

// The launched process is kept in openedProcesses, because nobody waits for it here. The timer
// then drops each entry once its process has ended.
void CompressorComponent::openWithSystem (const juce::File& target)
{
    // Started from an argument vector: whatever the file is called, no shell ever
    // reads its name.
    auto options = ProcessOptions::captureOutput();
    // Both streams are discarded because nothing here reads them.
    options.standardOutput = ProcessOptions::Stream::discard;
    options.standardError = ProcessOptions::Stream::discard;

    juce::String error;
    auto child = launcher.launch ({ "xdg-open", target.getFullPathName() }, options, error);
    if (child == nullptr)
    {
        showStatus ("Could not open " + target.getFullPathName() + ": " + error, failureRed);
        return;
    }
    openedProcesses.push_back (std::move (child));
    // Starting a running timer again would restart its interval, so it is left alone when it is
    // already ticking.
    if (! reaper.isTimerRunning())
        reaper.startTimer (500);
}

// Called on each timer tick and once more from the destructor. The timer stops itself when the
// list is empty, and the next openWithSystem() starts it again.
void CompressorComponent::reapOpenedProcesses()
{
    openedProcesses.erase (std::remove_if (openedProcesses.begin(), openedProcesses.end(),
                                           [] (const std::unique_ptr<Subprocess>& p) { return ! p->isRunning(); }),
                           openedProcesses.end());
    if (openedProcesses.empty())
        reaper.stopTimer();
}

void CompressorComponent::comboBoxChanged (juce::ComboBox* combo)
{
    if (combo == &codecCombo || combo == &profileCombo)
        updateQualityFromProfile();
}

// The listener interface requires this method, but there is nothing to do: startCompression()
// reads the slider when a job begins.
void CompressorComponent::sliderValueChanged (juce::Slider*) {}

// Adds a profile offset to the codec's default CRF. A lower CRF means higher quality, so the first
// profile subtracts and the third adds. For AV1 (id 2) with the first profile, row 1 and column 0
// give the AV1 default minus 4. An id other than 1 or 2, including 0 for no selection, falls into
// the last row or column.
int CompressorComponent::crfFor (int codecId, int profileId)
{
    // The middle column is each codec's default, the command line's too.
    const int row = codecId == 1 ? 0 : codecId == 2 ? 1 : 2;
    const int balanced = CompressorEngine::defaultCrfFor (row == 0 ? "h265" : row == 1 ? "av1" : "h264");
    // Rows are H.265, AV1 and H.264; columns are the three quality profiles in the order of the
    // combo box.
    static const int offsets[3][3] = { { -3, 0, 4 }, { -4, 0, 4 }, { -2, 0, 3 } };
    const int column = profileId == 1 ? 0 : profileId == 2 ? 1 : 2;
    return balanced + offsets[row][column];
}

// Picking a codec or a profile discards a CRF the user set by hand. A value adjusted afterwards
// stays until the next pick.
void CompressorComponent::updateQualityFromProfile()
{
    crfSlider.setValue (crfFor (codecCombo.getSelectedId(), profileCombo.getSelectedId()), juce::dontSendNotification);
}

// Sets text and colour together, so a red failure does not tint the next message. Progress and
// "Cancelling..." change the text alone and keep the colour already shown.
void CompressorComponent::showStatus (const juce::String& text, juce::Colour colour)
{
    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, colour);
}

//==============================================================================
void CompressorComponent::startCompression()
{
    // One job at a time: the progress display, the cancel flag and currentJobId describe a single
    // current job.
    if (isCompressing)
        return;

    // Tested again at this point, because the file may have been deleted or moved since it was
    // loaded.
    if (! inputFile.existsAsFile())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "No File Selected",
                                                "Please select or drop an MP4 video file first.");
        return;
    }

    if (! CompressorEngine::isFFmpegAvailable (launcher, probeTimeoutMs))
    {
        juce::AlertWindow::showMessageBoxAsync (
            juce::MessageBoxIconType::WarningIcon, "FFmpeg Required",
            "FFmpeg binary was not found in system PATH.\nPlease install ffmpeg (e.g., sudo apt install ffmpeg).");
        return;
    }

    // Text in the output field wins over outputFile, as the user may have edited it without using
    // Change. An empty field, or one with just spaces, falls back to outputFile, and a relative
    // path is taken from the working directory.
    const auto typed = outputPathEditor.getText().trim();
    auto target = outputFile;
    if (typed.isNotEmpty())
        target = CompressorEngine::resolvePath (typed, juce::File::getCurrentWorkingDirectory());

    // Encoding onto the input would destroy the only copy of the video.
    if (target == juce::File() || CompressorEngine::isSameFile (target, inputFile))
    {
        showStatus ("The output cannot be the input file itself. Choose another output path.", failureRed);
        return;
    }
    // The settings are copied into a config here, so later changes to the controls do not affect
    // this job, even while the replace question is still open.
    CompressionConfig config;
    config.inputFile = inputFile;
    config.outputFile = target;
    const int codecId = codecCombo.getSelectedId();
    config.codec = codecId == 1 ? "h265" : codecId == 2 ? "av1" : "h264";
    config.crf = (int) crfSlider.getValue();
    const int presetId = presetCombo.getSelectedId();
    config.preset = presetId == 1 ? "fast" : presetId == 2 ? "medium" : "slow";
    config.copyAudio = keepAudioToggle.getToggleState();
    config.replaceIfSmaller = replaceToggle.getToggleState();

    // As on the command line: with Replace, a file that happens to be at the default output
    // name is not the user's choice of output, so it is kept.
    if (config.replaceIfSmaller && target == CompressorEngine::defaultOutputFor (inputFile) && target.exists())
    {
        showStatus ("A file is already at the default output name " + target.getFullPathName()
                        + "; it is kept. Choose another output.",
                    failureRed);
        return;
    }

    // What cannot work (a WebM output for H.265, a write-protected original ...) is said
    // before anything runs.
    if (const auto problem = CompressorEngine::checkFiles (config); problem.isNotEmpty())
    {
        showStatus (problem, failureRed);
        return;
    }

    // A file the user has at the output name is only replaced when the user says so.
    if (target.exists())
    {
        juce::Component::SafePointer<CompressorComponent> self (this);
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::WarningIcon)
                                          .withTitle ("File already exists")
                                          .withMessage (target.getFullPathName() + "\nalready exists. Do you want to replace it?")
                                          .withButton ("Replace")
                                          .withButton ("Cancel")
                                          .withAssociatedComponent (this),
                                      [self, config] (int button)
                                      {
                                          // The question is answered later, so the panel may have
                                          // gone or another job may have started by then; both are
                                          // tested again. Button 1 is Replace, the first one
                                          // added, and any other answer leaves the existing file
                                          // alone.
                                          if (self != nullptr && button == 1 && ! self->isCompressing)
                                              self->beginJob (config);
                                      });
        return;
    }
    beginJob (config);
}

// Reached once the checks in startCompression() have passed, directly or through the replace
// question. The shared state is reset before the thread starts, because the worker reads the
// cancel flag and its messages are matched against currentJobId.
void CompressorComponent::beginJob (const CompressionConfig& config)
{
    outputFile = config.outputFile;

    isCompressing = true;
    // Clearing the shared flag does not revive an earlier worker that is still stopping:
    // cancelCompression() also set that thread's own exit flag, which stays set.
    cancelRequested.store (false);
    progressValue = 0.0;
    compressButton.setEnabled (false);
    cancelButton.setEnabled (true);
    browseButton.setEnabled (false);
    showButton.setEnabled (false);
    playButton.setEnabled (false);
    showStatus ("Starting compression...", accentBlue);

    reapFinishedWorkers();
    workerThread.reset(); // the last job's worker has ended; this joins it
    // Kept separately because the Replace box can be toggled while the job runs, and
    // handleCompletion() needs the setting the job started with.
    currentJobReplaces = config.replaceIfSmaller;
    // The new number makes any late message from an earlier worker stale, so both handlers ignore
    // it.
    workerThread = std::make_unique<WorkerThread> (*this, config, ++currentJobId);
    workerThread->startThread();
}

// Used by the Cancel button and by the destructor. It blocks the message thread for at most
// cancelWaitMs, then frees the controls even if the worker is still stopping. The final
// "Cancelled" text comes from handleCompletion(), when the worker's last message arrives.
void CompressorComponent::cancelCompression()
{
    if (! isCompressing)
        return;

    cancelRequested.store (true);
    statusLabel.setText ("Cancelling...", juce::dontSendNotification);

    if (workerThread != nullptr)
    {
        // Needed besides the shared flag, which the next beginJob() clears. Without it, a worker
        // that outlived the wait could miss its cancel.
        workerThread->signalThreadShouldExit();
        if (workerThread->waitForThreadToExit (cancelWaitMs))
            workerThread.reset();
        else
            finishingWorkers.push_back (std::move (workerThread)); // told to stop; joined once it has ended
    }

    setIdleControls();
}

// Leaves Show and Play alone: beginJob() disables them, and a successful completion turns them on
// again.
void CompressorComponent::setIdleControls()
{
    isCompressing = false;
    compressButton.setEnabled (true);
    cancelButton.setEnabled (false);
    browseButton.setEnabled (true);
}

// Destroys just the workers whose threads have ended, so the join in their destructor does not
// hold up the window. The others stay for a later call.
void CompressorComponent::reapFinishedWorkers()
{
    finishingWorkers.erase (std::remove_if (finishingWorkers.begin(), finishingWorkers.end(),
                                            [] (const std::unique_ptr<WorkerThread>& w) { return ! w->isThreadRunning(); }),
                            finishingWorkers.end());
}

void CompressorComponent::handleProgress (int jobId, float fraction, const juce::String& text)
{
    // A report that was on its way when the job was cancelled must not cover the
    // cancel; one from an earlier job must not touch the current one.
    if (jobId != currentJobId || ! isCompressing)
        return;
    progressValue = fraction;
    statusLabel.setText (text, juce::dontSendNotification);
}

// Runs on the message thread when a worker has finished. A result from an earlier job is dropped
// after the reaping. For the current job the outcome is tested in the order success, cancelled,
// failure.
void CompressorComponent::handleCompletion (int jobId, bool returned, const CompressionResult& result)
{
    reapFinishedWorkers();
    if (jobId != currentJobId)
        return;

    // Comes before the outcome is shown, so the controls are usable again whichever branch
    // follows. After a cancel this repeats what was already done, without harm.
    setIdleControls();

    if (returned && result.success)
    {
        progressValue = 1.0;
        showButton.setEnabled (true);
        playButton.setEnabled (true);

        resultsLabel.setText ("Original: " + CompressorEngine::formatBytes (result.originalSize) + " -> Compressed: "
                                  + CompressorEngine::formatBytes (result.compressedSize) + "\nSaved: "
                                  + CompressorEngine::describeSaving (result.originalSize, result.compressedSize)
                                  + " in " + formatNumber ("%.1fs", result.elapsedSeconds),
                              juce::dontSendNotification);
        // Show and Play lead to where the video now is: the original's place when it was
        // replaced, or kept because the result was not smaller (nothing else was written).
        if (result.resultFile != juce::File())
            outputFile = result.resultFile;
        // Asked to replace the original: say whether it was.
        showStatus (result.replacedOriginal ? "Compression Complete! The original was replaced by the smaller compressed video."
                    : currentJobReplaces && result.compressedSize >= result.originalSize
                        ? "Compression Complete! The original was kept: the result is not smaller."
                        : "Compression Complete!",
                    successGreen);
    }
    else if (result.cancelled)
    {
        // Asked for, so no failure.
        showStatus ("Cancelled: compression cancelled by user. No file was changed.", juce::Colour (0xffa1a1aa));
    }
    else
    {
        // The cause on the status line; what the encoder said after it, in the results.
        const auto cause = result.errorMessage.upToFirstOccurrenceOf ("\n", false, false);
        // The message splits at its first line break: "A\nB\nC" gives the cause "A" and the
        // details "B\nC". Without a line break the details are empty, and the results box keeps
        // its earlier text.
        const auto details = result.errorMessage.fromFirstOccurrenceOf ("\n", false, false).trim();
        showStatus ("Failed: " + cause, failureRed);
        if (details.isNotEmpty())
        {
            juce::StringArray lines;
            lines.addLines (details);
            // With 10 lines the first 6 are removed and 4 remain. With 3 lines the count is -1,
            // and removeRange then removes nothing.
            lines.removeRange (0, lines.size() - 4); // what fits; the last lines name the cause
            resultsLabel.setText ("Encoder messages:\n" + lines.joinIntoString ("\n"), juce::dontSendNotification);
        }
    }
}
} // namespace gwk
