// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/CloudRenderDialog.h"

#include "core/PluginProcessor.h"
#include "delivery/ExportProgressOverlay.h"
#include "look/PopUpLook.h"
#include "visual/ScriptFonts.h"
#include "visual/VisualizerCanvas.h"

namespace gwk
{
namespace
{
// Both mode buttons carry this id. JUCE lets only one button of a group under the same parent be
// on, so the number must not be reused for another group of the dialog.
constexpr int modeRadioGroup = 1001;
constexpr const char* readyText = "Ready to render.";
constexpr juce::uint32 captionColour = 0xffa1a1aa;

juce::Font boldFont (float height) { return juce::Font (height, juce::Font::bold); }
juce::Font plainFont (float height) { return juce::Font (height, juce::Font::plain); }

// The id is the combo box item id. It must not be 0, which JUCE uses for "nothing selected", nor
// projectItemId. The constructor, selectedSize and setProjectFormat all walk the table, so a new
// size needs only a new row with an unused id.
struct ResolutionItem { int id; const char* text; int width, height; };
constexpr ResolutionItem resolutionItems[] = {
    { 1, "1080p Full HD (1920x1080)", 1920, 1080 },
    { 2, "4K Ultra HD (3840x2160)", 3840, 2160 },
    { 3, "8K Cinema Master (7680x4320)", 7680, 4320 },
    { 4, "9:16 Vertical Short (1080x1920)", 1080, 1920 },
};

// Same rules as for ResolutionItem. The constructor preselects id 2, the 60 FPS row, which is also
// the rate selectedFps falls back to.
struct FrameRateItem { int id; const char* text; int fps; };
constexpr FrameRateItem frameRateItems[] = {
    { 1, "30 FPS", 30 },
    { 2, "60 FPS (Recommended)", 60 },
    { 3, "120 FPS High-Speed", 120 },
};

// The order matters: the constructor gives row i the item id i + 1, encoderPresetForItem switches
// on those ids, and setEncoderAvailability addresses rows 2 and 3 by number. Moving a row means
// changing both functions.
constexpr const char* encoderItems[] = {
    "Auto-Detect Best Hardware Encoder",
    "NVIDIA NVENC Hardware (H.264/HEVC)",
    "AMD / Linux VAAPI Hardware",
    "CPU libx264 Ultra-Fast (CRF 18)",
    "CPU libx265 High-Efficiency (CRF 20)",
};

// The item added for a project size or frame rate that no fixed item names.
constexpr int projectItemId = 100;

juce::String projectSizeText (int width, int height)
{
    return "Project Size (" + juce::String (width) + "x" + juce::String (height) + ")";
}

/** The selected resolution: a fixed item's, the project's own (its item), or `fallback` when no
    item is selected. */
juce::Point<int> selectedSize (const juce::ComboBox& box, juce::Point<int> projectSize, juce::Point<int> fallback)
{
    for (const auto& item : resolutionItems)
        if (item.id == box.getSelectedId())
            return { item.width, item.height };
    // With nothing selected the id is 0, which matches neither a row nor projectItemId, so the
    // caller's fallback applies: 1280x720 for a local export, 3840x2160 for a cloud job.
    return box.getSelectedId() == projectItemId ? projectSize : fallback;
}

// Works as selectedSize does, but with a fixed fallback of 60 when no item is selected.
int selectedFps (const juce::ComboBox& box, int projectFps)
{
    for (const auto& item : frameRateItems)
        if (item.id == box.getSelectedId())
            return item.fps;
    return box.getSelectedId() == projectItemId ? projectFps : 60;
}

void styleCaption (juce::Label& label, const juce::String& text, float height)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (plainFont (height));
    label.setColour (juce::Label::textColourId, juce::Colour (captionColour));
}

void styleActionButton (juce::TextButton& button, juce::uint32 colour)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (colour));
    // JUCE picks the text colour by toggle state, so both are set to keep the text white either
    // way.
    button.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
}
} // namespace

// Creates the controls of both modes once; afterwards updateModeLayout only shows, hides and
// places them. A start button leads to startLocalExport or startCloudExport, which switch on the
// rendering state and a timer; tick then moves the render forward until finishRender stops both.
// Initial values are set without notifications, so no handler runs during construction.
CloudRenderDialog::CloudRenderDialog (GlowdeckProcessor& p, VisualizerCanvas& s) : processor (p), stage (s)
{
    headingLabel.setText ("EXPORT & DELIVER ENGINE", juce::dontSendNotification);
    headingLabel.setFont (boldFont (15.0f));
    headingLabel.setColour (juce::Label::textColourId, juce::Colour (0xfff4f4f5));

    localModeButton.setButtonText ("Local Workstation (Free & Offline)");
    cloudModeButton.setButtonText ("Render Service (Your Address)");
    for (auto* b : { &localModeButton, &cloudModeButton })
    {
        b->setClickingTogglesState (true);
        b->setRadioGroupId (modeRadioGroup, juce::dontSendNotification);
    }
    localModeButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff065f46));
    cloudModeButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff1e40af));
    localModeButton.setToggleState (true, juce::dontSendNotification);
    localModeButton.onClick = [this] { setMode (0); };
    cloudModeButton.onClick = [this] { setMode (1); };

    styleCaption (resolutionLabel, "Resolution:", 12.0f);
    for (const auto& item : resolutionItems)
        resolutionBox.addItem (item.text, item.id);
    // Full HD and, below, 60 FPS stand only until setProjectFormat rebuilds both lists around the
    // project's own values.
    resolutionBox.setSelectedId (1, juce::dontSendNotification);

    styleCaption (frameRateLabel, "Framerate:", 12.0f);
    for (const auto& item : frameRateItems)
        frameRateBox.addItem (item.text, item.id);
    frameRateBox.setSelectedId (2, juce::dontSendNotification);

    styleCaption (encoderCaption, "Local Encoder:", 12.0f);
    for (int i = 0; i < (int) std::size (encoderItems); ++i)
        encoderBox.addItem (encoderItems[i], i + 1);
    encoderBox.setSelectedId (1, juce::dontSendNotification);
    const auto& probe = VideoExporter::getHardwareCodecRecommendation();
    encoderBox.setTooltip (probe.description);
    // Must come after the rows are added and one is selected, because it rewrites row texts and
    // reads the current selection.
    setEncoderAvailability (probe);

    styleCaption (pathLabel, "Export Path:", 12.0f);
    // The false means no change message is sent. The folder need not exist yet; startLocalExport
    // creates it.
    pathEditor.setText (juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                            .getChildFile ("Videos")
                            .getChildFile ("Auralith_Export.mp4")
                            .getFullPathName(),
                        false);
    browseButton.setButtonText ("Browse...");
    browseButton.onClick = [this] { launchBrowseChooser(); };

    startLocalButton.setButtonText ("Start Local Workstation Render");
    styleActionButton (startLocalButton, 0xff059669);
    startLocalButton.onClick = [this] { startLocalExport(); };

    cloudInfoLabel.setText ("Sends the project and its audio to the render service at the address below.\n"
                            "When the service does not take the job, the project renders on this machine with\n"
                            "auralith-headless into your Videos folder. A video the service finishes is not downloaded.",
                            juce::dontSendNotification);
    cloudInfoLabel.setFont (plainFont (12.5f));
    cloudInfoLabel.setColour (juce::Label::textColourId, juce::Colour (0xffd4d4d8));
    cloudInfoLabel.setJustificationType (juce::Justification::topLeft);

    // No estimate is given: how long the service takes is the service's own.
    speedupLabel.setText ({}, juce::dontSendNotification);

    styleCaption (endpointLabel, "Service Address:", 11.0f);
    endpointEditor.setFont (plainFont (11.0f));
    endpointEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff27272a));
    endpointEditor.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    endpointEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff3f3f46));
    endpointEditor.setText (kDefaultCloudServiceAddress, false);

    submitButton.setButtonText ("Send to Render Service");
    styleActionButton (submitButton, 0xff2563eb);
    submitButton.onClick = [this] { startCloudExport(); };

    statusLabel.setText (readyText, juce::dontSendNotification);
    statusLabel.setFont (plainFont (11.0f));
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (captionColour));

    closeButton.setButtonText ("Close");
    closeButton.onClick = [this] { closeOrCancel(); };

    // JUCE asks a component's key listeners before the component itself, so keyGuard sees a key
    // before the focused control does. A new control belongs in this list, or its keys bypass the
    // guard.
    for (auto* c : std::initializer_list<juce::Component*> {
             &headingLabel, &localModeButton, &cloudModeButton, &resolutionLabel, &resolutionBox, &frameRateLabel,
             &frameRateBox, &encoderCaption, &encoderBox, &pathLabel, &pathEditor, &browseButton, &startLocalButton,
             &cloudInfoLabel, &speedupLabel, &endpointLabel, &endpointEditor, &submitButton, &progressBar,
             &statusLabel, &closeButton })
    {
        addAndMakeVisible (c);
        c->addKeyListener (&keyGuard);
    }
    // The loop above made every control visible, so the bar is hidden again here and
    // updateModeLayout then hides the controls of the other mode. Both have to follow the loop.
    progressBar.setVisible (false);
    setWantsKeyboardFocus (true);
    updateModeLayout();

    // Every wait of the export (a video's decoder, the mixdown, the encoder) asks this.
    session.shouldStop = [this] { return cancelAsked.load(); };
}

CloudRenderDialog::~CloudRenderDialog()
{
    // The timer goes first so that no tick can run while the dialog is being taken apart.
    stopTimer();
    if (isCurrentlyModal (false))
        exitModalState (0);
    // The controls hold plain pointers to keyGuard. Removing them here, while all members are
    // still alive, means the order in which the members are destroyed does not matter.
    for (auto* c : getChildren())
        c->removeKeyListener (&keyGuard);
    // The client's destructor stops a fallback renderer; the session's aborts a local export.
}

// Turns an encoder row's id into an export preset. Row 5 gives CpuHevc, for example; row 1, no
// selection (0) and any unknown id give Auto.
int CloudRenderDialog::encoderPresetForItem (int itemId)
{
    switch (itemId)
    {
        case 2: return GpuH264;     // NVIDIA NVENC
        case 3: return GpuH264;     // VAAPI: the GPU H.264 row picks the family the probe found
        case 4: return CpuH264Fast;
        case 5: return CpuHevc;
        default: return Auto;
    }
}

// Refused while rendering, because tick decides by cloudMode which render it serves: a change
// halfway would leave the running one without its ticks.
void CloudRenderDialog::setMode (int mode)
{
    if (rendering)
        return;
    // Choosing the mode that is already shown keeps the last result and its bar on screen; only a
    // real change clears them.
    if (mode != cloudMode)
    {
        // What an earlier start said belongs to that mode, not to this one.
        statusLabel.setText (readyText, juce::dontSendNotification);
        progressValue = 0.0;
        progressBar.setVisible (false);
    }
    cloudMode = mode;
    updateModeLayout();
}

// May be called again with another probe: each text is built afresh from encoderItems, so the
// "unavailable" suffix never piles up and a row can become available again.
void CloudRenderDialog::setEncoderAvailability (const HardwareCodecRecommendation& probe)
{
    // Only encoders whose test encode passed are offered; the others stay listed, greyed out,
    // so the list says what this machine lacks. VAAPI has no test encode, so it is never offered.
    int selected = encoderBox.getSelectedId();
    // Each pair is an item id and whether that row can be used. The CPU rows and Auto are not
    // listed and so stay enabled.
    const std::pair<int, bool> gpuRows[] = { { 2, probe.hasNvenc }, { 3, probe.hasVaapi } };
    for (const auto& [id, available] : gpuRows)
    {
        const juce::String text (encoderItems[id - 1]);
        encoderBox.changeItemText (id, available ? text : text + " - unavailable here");
        encoderBox.setItemEnabled (id, available);
        // A greyed-out row must not stay selected. If row 2 was chosen and NVENC is missing, the
        // selection moves to row 1, Auto.
        if (! available && selected == id)
            selected = 1;
    }
    encoderBox.setSelectedId (selected, juce::dontSendNotification); // shows the row's text as it is now
}

// Rebuilds both lists and selects the project's format, replacing whatever the user had picked. A
// project of 1920x1080 at 25 FPS selects resolution row 1 and adds no size item, while 25 matches
// no rate, so "25 FPS (Project)" is added with id 100 and selected. A zero or negative value
// leaves everything as it was.
void CloudRenderDialog::setProjectFormat (int width, int height, int fps)
{
    if (width <= 0 || height <= 0 || fps <= 0)
        return;
    // Kept for selectedSize and selectedFps: the project item carries only its id, so its numbers
    // are read from here.
    projectSize = { width, height };
    projectFps = fps;

    resolutionBox.clear (juce::dontSendNotification);
    // Starts as "no match"; a fixed row with the same width and height replaces it in the loop.
    // Only if it is still projectItemId afterwards is the extra item added.
    int resolutionId = projectItemId;
    for (const auto& item : resolutionItems)
    {
        resolutionBox.addItem (item.text, item.id);
        if (item.width == width && item.height == height)
            resolutionId = item.id;
    }
    if (resolutionId == projectItemId)
        resolutionBox.addItem (projectSizeText (width, height), projectItemId);
    resolutionBox.setSelectedId (resolutionId, juce::dontSendNotification);

    frameRateBox.clear (juce::dontSendNotification);
    int frameRateId = projectItemId;
    for (const auto& item : frameRateItems)
    {
        frameRateBox.addItem (item.text, item.id);
        if (item.fps == fps)
            frameRateId = item.id;
    }
    if (frameRateId == projectItemId)
        frameRateBox.addItem (juce::String (fps) + " FPS (Project)", projectItemId);
    frameRateBox.setSelectedId (frameRateId, juce::dontSendNotification);
}

void CloudRenderDialog::updateModeLayout()
{
    // Set without notification, so that the buttons' onClick does not call setMode again from
    // inside this method.
    localModeButton.setToggleState (cloudMode == 0, juce::dontSendNotification);
    cloudModeButton.setToggleState (cloudMode == 1, juce::dontSendNotification);

    const bool local = cloudMode == 0;
    for (auto* c : std::initializer_list<juce::Component*> { &encoderCaption, &encoderBox, &pathLabel, &pathEditor,
                                                             &browseButton, &startLocalButton })
        c->setVisible (local);
    for (auto* c : std::initializer_list<juce::Component*> { &cloudInfoLabel, &endpointLabel, &endpointEditor,
                                                             &submitButton })
        c->setVisible (! local);
    speedupLabel.setVisible (false);
    // The two modes place different controls in the same area, so the bounds are worked out again
    // even though the dialog's size has not changed.
    resized();
    repaint();
}

void CloudRenderDialog::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (juce::Colour (0xff18181b));
    g.fillRoundedRectangle (bounds, 8.0f);
    g.setColour (juce::Colour (0xff27272a));
    // The line is drawn centred on its path, so moving in by 0.75, half of its 1.5 thickness,
    // keeps the whole outline inside the component.
    g.drawRoundedRectangle (bounds.reduced (0.75f), 8.0f, 1.5f);

    g.setColour (juce::Colour (0xff222226));
    g.fillRoundedRectangle (bounds.withHeight (std::min (44.0f, bounds.getHeight())), 8.0f);
}

// Each removeFrom call cuts a strip off the remaining area, so the order of the calls is the
// layout from top to bottom and changing one height moves everything beneath it.
void CloudRenderDialog::resized()
{
    auto area = getLocalBounds().reduced (16);

    headingLabel.setBounds (area.removeFromTop (32).removeFromLeft (250));

    area.removeFromTop (12);
    {
        auto row = area.removeFromTop (28);
        // The 8 is the gap between the two buttons. A dialog 560 wide leaves 528 after the
        // margins, so each button gets (528 - 8) / 2 = 260.
        localModeButton.setBounds (row.removeFromLeft ((row.getWidth() - 8) / 2));
        row.removeFromLeft (8);
        cloudModeButton.setBounds (row);
    }

    area.removeFromTop (16);
    {
        auto row = area.removeFromTop (26);
        resolutionLabel.setBounds (row.removeFromLeft (90));
        resolutionBox.setBounds (row.removeFromLeft (220));
        row.removeFromLeft (16);
        frameRateLabel.setBounds (row.removeFromLeft (80));
        frameRateBox.setBounds (row);
    }

    area.removeFromTop (14);
    if (cloudMode == 1)
    {
        cloudInfoLabel.setBounds (area.removeFromTop (84)); // the rows an estimate once took included
        speedupLabel.setBounds ({});
        area.removeFromTop (8);
        auto row = area.removeFromTop (24);
        endpointLabel.setBounds (row.removeFromLeft (125));
        endpointEditor.setBounds (row);
        area.removeFromTop (10);
        submitButton.setBounds (area.removeFromTop (36));
    }
    else
    {
        auto row = area.removeFromTop (26);
        encoderCaption.setBounds (row.removeFromLeft (130));
        encoderBox.setBounds (row);
        area.removeFromTop (10);
        row = area.removeFromTop (26);
        pathLabel.setBounds (row.removeFromLeft (90));
        browseButton.setBounds (row.removeFromRight (80));
        row.removeFromRight (8);
        pathEditor.setBounds (row);
        area.removeFromTop (18);
        startLocalButton.setBounds (area.removeFromTop (36));
    }

    // What follows is shared by both modes but starts lower in cloud mode: its rows take 84 + 8 +
    // 24 + 10 + 36 = 162 pixels against 26 + 10 + 26 + 18 + 36 = 116 for the local ones.
    area.removeFromTop (16);
    progressBar.setBounds (area.removeFromTop (18));
    area.removeFromTop (6);
    auto row = area.removeFromTop (26);
    closeButton.setBounds (row.removeFromRight (80));
    row.removeFromRight (12);
    statusLabel.setBounds (row);
}

// The one place that switches between idle and rendering, so the flag, the locked controls, the
// Cancel/Close text and the modal state stay in step. Callers start and stop the timer themselves.
void CloudRenderDialog::setRendering (bool on)
{
    rendering = on;
    // Nothing a running render was started with can change under it: the mode (the timer serves
    // the mode shown), the size, rate, encoder, path and service address, and neither render can
    // be started again.
    for (auto* c : std::initializer_list<juce::Component*> { &localModeButton, &cloudModeButton, &resolutionBox,
                                                             &frameRateBox, &encoderBox, &pathEditor, &browseButton,
                                                             &endpointEditor, &startLocalButton, &submitButton })
        c->setEnabled (! on);
    closeButton.setButtonText (on ? "Cancel" : "Close");
    if (on)
    {
        // Not hidden again when the render ends, so the final progress stays visible beside the
        // result until the mode changes.
        progressBar.setVisible (true);
        // The keys come to the dialog, which keeps them from the settings and the studio behind.
        if (isShowing())
            grabKeyboardFocus();
    }

    // A local render draws the studio's own project on its own stage: while it runs the studio
    // behind takes no click, key or menu, so the video is the project as it was at Start. (A cloud
    // job renders a copy saved at Submit and leaves the studio free.)
    if (on && cloudMode == 0 && ! isCurrentlyModal (false))
        enterModalState (isShowing());
    else if (! on && isCurrentlyModal (false))
        exitModalState (0);
}

// True means the key is used up. While rendering that holds for every key, so Escape neither
// closes nor cancels then; cancelling goes through the button. When idle, only Escape without
// modifiers is taken.
bool CloudRenderDialog::handleKey (const juce::KeyPress& key)
{
    if (rendering)
        return true;
    if (key.isKeyCode (juce::KeyPress::escapeKey) && ! key.getModifiers().isAnyModifierKeyDown())
    {
        closeOrCancel();
        return true;
    }
    return false;
}

// Applies the same rule when the dialog itself has the keyboard focus, as after setRendering has
// grabbed it.
bool CloudRenderDialog::keyPressed (const juce::KeyPress& key)
{
    return handleKey (key);
}

// The common end of finished, failed and cancelled renders. Stopping the timer first ensures no
// further tick polls or draws for a render that is over.
void CloudRenderDialog::finishRender (const juce::String& status)
{
    stopTimer();
    setRendering (false);
    statusLabel.setText (status, juce::dontSendNotification);
}

void CloudRenderDialog::startLocalExport()
{
    VideoExportSettings settings;
    // An absolute path is taken as it is; a relative one such as "clips/a.mp4" is resolved against
    // the current working directory.
    settings.outputFile = juce::File::getCurrentWorkingDirectory().getChildFile (pathEditor.getText().trim());
    const auto size = selectedSize (resolutionBox, projectSize, { 1280, 720 });
    settings.width = size.x;
    settings.height = size.y;
    settings.fps = selectedFps (frameRateBox, projectFps);
    settings.startSeconds = 0.0;
    settings.endSeconds = processor.timelineModel.getTotalDurationSeconds();
    settings.includeAudio = true;
    settings.encoderPreset = encoderPresetForItem (encoderBox.getSelectedId());

    // The default path lies in ~/Videos, which a fresh account may not have yet.
    settings.outputFile.getParentDirectory().createDirectory();

    // An existing video is replaced only when the user says so.
    if (settings.outputFile.exists())
    {
        // The answer may arrive after the dialog is gone; the safe pointer is null by then and the
        // answer is dropped.
        juce::Component::SafePointer<CloudRenderDialog> self (this);
        // The settings are captured by value, so the export uses what the boxes showed when Start
        // was pressed. The check of rendering covers a render started while the question was still
        // open.
        auto onAnswer = [self, settings] (bool replace) {
            if (self != nullptr && replace && ! self->rendering)
                self->beginLocalExport (settings);
        };
        // When askToReplace is set it takes the place of the built-in question and receives the
        // same callback.
        if (askToReplace)
        {
            askToReplace (settings.outputFile, onAnswer);
            return;
        }
        askToReplaceVideo (*this, settings.outputFile, onAnswer);
        return;
    }
    beginLocalExport (settings);
}

juce::String CloudRenderDialog::describeLocalFailure (const juce::String& sessionError)
{
    if (sessionError.isEmpty())
        return "The local export failed.";
    return "The local export failed: " + sessionError;
}

void CloudRenderDialog::beginLocalExport (const VideoExportSettings& settings)
{
    // A tick hands its frame over or comes back soon: the window answers Cancel and its close
    // within about one frame's drawing, at any size.
    session.frameWaitMs = tickWaitMs;
    // Cleared before the session starts: session.shouldStop reads this flag, and one left set by
    // an earlier cancel would tell the new export to stop.
    cancelAsked = false;
    // The mixdown is written on a thread of its own; the ticks wait for it in turns of tickWaitMs.
    if (! session.start (processor, stage, settings))
    {
        statusLabel.setText ("Could not start the local export: " + session.getErrorText(), juce::dontSendNotification);
        return;
    }

    progressValue = 0.0;
    setRendering (true);
    statusLabel.setText ("Rendering locally on workstation...", juce::dontSendNotification);
    // This is the pace of the ticks, not of the video. A tick asks for one frame at most, so the
    // export takes as long as its frames need, whatever FPS was chosen.
    startTimerHz (60);
}

// Saves a copy of the project to a temporary file, looks for an audio file and hands both to the
// client. The submission runs on the message thread, so the window waits until it returns.
void CloudRenderDialog::startCloudExport()
{
    CloudRenderJobRequest request;
    const auto size = selectedSize (resolutionBox, projectSize, { 3840, 2160 });
    request.width = size.x;
    request.height = size.y;
    request.fps = selectedFps (frameRateBox, projectFps);
    request.codec = "hevc_nvenc";
    request.crf = 18;
    request.apiBase = endpointEditor.getText().trim();
    if (request.apiBase.isEmpty())
        request.apiBase = kDefaultCloudServiceAddress;

    // The cloud copy is a side file: the user's own project file stays the one Save writes to.
    request.projectFile = juce::File::createTempFile (".alproj");
    // Read before the save and put back after it; the two lines belong around saveProjectToFile.
    const auto currentProject = processor.currentProjectFile;
    processor.saveProjectToFile (request.projectFile, "CloudRenderSession", request.width, request.height, request.fps);
    processor.currentProjectFile = currentProject;
    lastCloudProjectFile = request.projectFile;

    {
        // Held for the whole loop, so the list of clips cannot change under it by way of other
        // code that takes this lock.
        const juce::ScopedLock sl (processor.timelineModel.lock);
        // Only the first clip whose source is an absolute path to an existing file is sent. With
        // the sources "", "a.wav" and an existing "/music/b.wav", the third is taken. If none
        // fits, audioFile stays empty, which the request allows.
        for (const auto& clip : processor.timelineModel.audioClips)
            if (clip.sourceFile.isNotEmpty() && juce::File::isAbsolutePath (clip.sourceFile)
                && juce::File (clip.sourceFile).existsAsFile())
            {
                request.audioFile = juce::File (clip.sourceFile);
                break;
            }
    }

    progressValue = 0.02;
    // True also when the local renderer took the job instead of the service; jobStatus.message
    // tells the user which it is.
    if (client.submitJob (request, jobStatus))
    {
        setRendering (true);
        statusLabel.setText (jobStatus.message, juce::dontSendNotification);
        // Two polls a second are enough here, since each one runs on the message thread and may
        // block it up to the client's time limit.
        startTimerHz (2);
    }
    else
    {
        statusLabel.setText (jobStatus.message, juce::dontSendNotification);
    }
}

void CloudRenderDialog::timerCallback()
{
    pacer.run ([this] { tick(); });
}

// One step of the running render. In cloud mode it polls the job once; in local mode it waits for
// the mixdown, renders a frame, or, when all frames are in, waits for the encoder and closes the
// file. Returning without finishRender means that the timer brings the next step.
void CloudRenderDialog::tick()
{
    if (cloudMode == 1)
    {
        // The return value is not needed, because the outcome is read from jobStatus.state below.
        // States other than Failed and Completed leave the timer running.
        client.pollJobStatus (jobStatus.jobId, jobStatus);
        progressValue = jobStatus.progress;
        statusLabel.setText (jobStatus.message, juce::dontSendNotification);

        if (jobStatus.state == CloudJobState::Failed)
            finishRender (jobStatus.message);
        else if (jobStatus.state == CloudJobState::Completed)
        {
            progressValue = 1.0;
            juce::String text;
            // A local path that names an existing file shows the video was made on this machine.
            // The check for an absolute path comes first because juce::File expects one.
            if (jobStatus.localOutputPath.isNotEmpty() && juce::File::isAbsolutePath (jobStatus.localOutputPath)
                && juce::File (jobStatus.localOutputPath).existsAsFile())
                text << "Rendered on this machine with auralith-headless. Saved to:\n" << jobStatus.localOutputPath;
            else
                text << "The render service reports the job completed. Its video is not downloaded.";
            finishRender (text);
        }
        return;
    }

    if (! rendering)
        return;

    // True means the session still has work before the last frame is in: either the mixdown goes
    // on or frames are being rendered.
    if (session.renderNextFrame())
    {
        if (session.isMixingDown())
        {
            statusLabel.setText ("Mixing down the soundtrack ("
                                     + juce::String (juce::roundToInt (session.getMixdownProgress() * 100.0)) + "%)...",
                                 juce::dontSendNotification);
            return;
        }
        // Frame 150 of 600 gives 0.25. The cast prevents integer division, which would stay at 0
        // until the end, and the test avoids dividing by zero.
        progressValue = session.totalFrames > 0 ? (double) session.frameIndex / (double) session.totalFrames : 0.0;
        statusLabel.setText ("Rendering Frame " + juce::String (session.frameIndex) + "/" + juce::String (session.totalFrames),
                             juce::dontSendNotification);
        return;
    }

    // Every frame is in (renderNextFrame is false again at once from here on); the encoder
    // finishes the file. The wait comes back to the message loop now and then, so a slow or stuck
    // encoder never freezes the window and Cancel stays usable meanwhile.
    if (! session.waitForEncoderToEnd (tickWaitMs))
        return;

    // Called only once the encoder has ended, so it does not hold up the message loop. False here
    // means "not cancelled"; closeOrCancel passes true.
    const bool ok = session.finish (false);
    progressValue = ok ? 1.0 : 0.0; // a failed render leaves nothing done
    // What the file holds, from the settings this render used (not the boxes, which may show
    // something else by now).
    const auto& used = session.settings;
    auto done = "Local export completed successfully! " + juce::String (used.width) + " x " + juce::String (used.height)
                + " at " + juce::String (used.fps) + " FPS, saved to:\n" + used.outputFile.getFullPathName();
    // Characters no installed font draws are boxes in the film: said in place of the plain success.
    if (const auto boxes = summariseTextNoFontDraws (processor); boxes.isNotEmpty())
        done = "Local export completed, but " + boxes + ". Saved to:\n" + used.outputFile.getFullPathName();
    if (! session.shortSources.isEmpty())
        done << "\n\n" << session.shortSources.joinIntoString ("\n");
    // The success text is put together either way but shown only when finish succeeded; otherwise
    // the session's own error is reported.
    finishRender (ok ? done : describeLocalFailure (session.getErrorText()));
}

// Serves the Close button, which reads "Cancel" during a render, and the Escape key, which gets
// here only when idle.
void CloudRenderDialog::closeOrCancel()
{
    if (rendering)
    {
        // Stops a renderer running on this machine. The service is not told, so a job it has
        // accepted is merely no longer followed.
        if (cloudMode == 1)
            client.cancel();
        else
        {
            // Set before finish, so that any wait inside the session that asks shouldStop sees the
            // cancel and ends.
            cancelAsked = true;
            session.finish (true);
        }
        progressValue = 0.0; // a cancelled render leaves nothing done
        finishRender ("Export cancelled.");
        return;
    }
    // The dialog does not remove itself; whoever shows it does so through onClose. Calling an
    // empty std::function would throw, hence the test.
    if (onClose)
        onClose();
}

void CloudRenderDialog::launchBrowseChooser()
{
    // Kept in a member because launchAsync returns at once and the chooser has to live until its
    // callback has run.
    browseChooser = std::make_unique<juce::FileChooser> (
        "Select Export MP4 Location", juce::File::getCurrentWorkingDirectory().getChildFile (pathEditor.getText().trim()),
        "*.mp4");
    juce::Component::SafePointer<CloudRenderDialog> self (this);
    // The chooser warns about an existing file itself, but startLocalExport checks again at Start,
    // since the path can be typed by hand and the disk can change in between.
    browseChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                    | juce::FileBrowserComponent::warnAboutOverwriting,
                                [self] (const juce::FileChooser& chooser) {
                                    if (self != nullptr)
                                        self->applyBrowseResult (chooser.getResult());
                                });
}

void CloudRenderDialog::applyBrowseResult (const juce::File& chosen)
{
    // A dismissed chooser returns an empty File; the path already in the box is then kept.
    if (chosen != juce::File())
        pathEditor.setText (chosen.getFullPathName(), false);
}
} // namespace gwk
