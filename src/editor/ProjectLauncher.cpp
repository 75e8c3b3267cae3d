// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/ProjectLauncher.h"
#include "look/PopUpLook.h"
#include "editor/ProjectFileChoosers.h"
#include "visual/ProjectInputs.h"
#include "visual/ScriptFonts.h"
#include "core/Parameters.h"

namespace gwk
{
namespace
{
// Presents the project hub and settings panel: the controls are built once, then shown and laid
// out by category. Title, resolution and frame rate take effect only when a footer button, a new
// project or a load passes the settings to onApplySettings, while device and display controls act
// at once. Replacing a project goes through beforeReplacingProject, then changes the processor,
// then calls notifyApply and last notifyProjectMatchesFile. One chooser slot serves both loading
// and saving, and its answers are dropped if the hub is gone.
constexpr const char* defaultProjectName = "Untitled Auralith Project";
constexpr const char* demoProjectName = "Auralith Demo Project";
constexpr const char* outputLabelPrefix = "Active Speaker Output: ";
constexpr const char* noOutputText = "No speaker output is open: choose an output device above.";
constexpr const char* noDeviceFoundText = "No speaker output is open: no output device was found.";
constexpr juce::uint32 outputOkColour = 0xff34d399, outputFailedColour = 0xfff43f5e;
constexpr juce::uint32 descriptionColour = 0xffa1a1aa;

juce::Font boldFont (float height) { return juce::Font (height, juce::Font::bold); }
juce::Font plainFont (float height) { return juce::Font (height, juce::Font::plain); }

void styleLabel (juce::Label& label, const juce::String& text, juce::Font font)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setEditable (false, false, false);
}

void styleLabel (juce::Label& label, const juce::String& text, juce::Font font, juce::uint32 colour)
{
    styleLabel (label, text, font);
    label.setColour (juce::Label::textColourId, juce::Colour (colour));
}

struct AspectPreset
{
    int width, height;
    const char* label;
};

// The order must match the items of resolutionCombo: item id n is entry n - 1. Both
// resolutionItemFor and applyAspectPreset count on this, so a new or moved entry has to change in
// the list and here together.
constexpr AspectPreset aspectPresets[] = {
    { 1920, 1080, "16:9 Landscape (1080p)" },       { 3840, 2160, "16:9 Landscape (4K UHD)" },
    { 1080, 1920, "9:16 Vertical (Shorts/Reels)" }, { 1080, 1080, "1:1 Square (1080x1080)" },
    { 2560, 1080, "21:9 Ultrawide (2560x1080)" },
};

// Finds the combo item for a frame size. Item 1 is missing from the search because it is also the
// answer when nothing fits: 1080 x 1080 gives 4, while both 1920 x 1080 and an unlisted 1280 x 720
// give 1. No size occurs twice in the table, so the search order does not affect the result.
int resolutionItemFor (int width, int height)
{
    for (int id : { 3, 4, 5, 2 })
        if (aspectPresets[id - 1].width == width && aspectPresets[id - 1].height == height)
            return id;
    return 1;
}

// The inverse of frameRateItemChosen. Item 3, the 60 FPS one, also stands in for a rate that has
// no item of its own.
int frameRateItemFor (int fps)
{
    switch (fps)
    {
        case 24: return 1;
        case 30: return 2;
        case 120: return 4;
        default: return 3;
    }
}

} // namespace

//==============================================================================
ProjectLauncher::ProjectLauncher (GlowdeckProcessor& processorToUse, VisualizerCanvas& stageToUse)
    : processor (processorToUse), stage (stageToUse)
{
    for (auto* close : { &headerCloseButton, &footerCloseButton })
    {
        close->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2a2a34));
        // The callback is looked up at the click and not here, so the owner can set onClose after
        // construction. Only this is captured; the loop variable would be gone by then.
        close->onClick = [this] {
            if (onClose)
                onClose();
        };
    }
    headerCloseButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xfff43f5e));
    footerCloseButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffa1a1aa));

    styleLabel (startHeading, "CHOOSE HOW TO START YOUR SESSION:", boldFont (11.0f), 0xfffb923c);
    newBlankButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff27272e));
    openDemoButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff27272e));
    openSavedButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffe15a3e));
    newBlankButton.onClick = [this] { startBlankProject(); };
    openDemoButton.onClick = [this] { startDemoProject(); };
    openSavedButton.onClick = [this] { launchOpenProjectChooser(); };
    // The descriptions are grey enough to sit back, yet readable on the panel (contrast above 4.5:1).
    styleLabel (newBlankDescription, "Completely blank timeline with empty A1, V1, T1, M1 tracks and no automations",
                plainFont (10.0f), descriptionColour);
    styleLabel (openDemoDescription, "16s demo song with multi-scene visualizer cuts & lyrics", plainFont (10.0f),
                descriptionColour);
    styleLabel (openSavedDescription, "Open an existing saved .alproj project file from disk", plainFont (10.0f),
                descriptionColour);

    const char* categoryNames[] = { "Project Hub", "Speaker & Audio", "Video & Display", "Project & State" };
    for (int i = 0; i < 4; ++i)
    {
        categoryButtons[(size_t) i].setButtonText (categoryNames[i]);
        categoryButtons[(size_t) i].onClick = [this, i] {
            // The device list is read on each click on this category, so it shows what is present
            // at that moment. Only the click does this: setActiveCategory goes straight to
            // selectCategory and leaves the list as it is.
            if (i == 1)
                refreshAudioDeviceList();
            selectCategory (i);
        };
    }

    styleLabel (titleLabel, "Project Title", boldFont (11.5f));
    titleEditor.setMultiLine (false);
    titleEditor.setFont (withScriptFallback (titleEditor.getFont()));
    titleEditor.setText (settings.name, false);

    styleLabel (resolutionLabel, "Timeline Resolution & Aspect Ratio", boldFont (11.5f));
    resolutionCombo.addItemList ({ "1920 x 1080 HD (16:9 Landscape - YouTube / Stage)",
                                   "3840 x 2160 4K UHD (16:9 Master Export)",
                                   "1080 x 1920 Vertical HD (9:16 TikTok / Reels / Shorts)",
                                   "1080 x 1080 Square (1:1 Album Canvas / Feed)",
                                   "2560 x 1080 Ultrawide (21:9 Cinema Stage)" },
                                 1);
    resolutionCombo.setSelectedId (1, juce::dontSendNotification);
    resolutionCombo.onChange = [this] { applyAspectPreset (resolutionCombo.getSelectedId()); };

    styleLabel (frameRateLabel, "Timeline Playback & Deliver Frame Rate", boldFont (11.5f));
    // Ids count from 1 in list order. frameRateItemChosen turns them into rates and
    // frameRateItemFor turns rates back into ids, so all three have to change together.
    frameRateCombo.addItemList ({ "24 FPS (True Cinema)", "30 FPS (Standard Broadcast)",
                                  "60 FPS (Smooth High Frame Rate)", "120 FPS (Ultra-Responsive Live Stage)" },
                                1);
    frameRateCombo.setSelectedId (3, juce::dontSendNotification);
    frameRateCombo.onChange = [this] { frameRateItemChosen (frameRateCombo.getSelectedId()); };

    styleLabel (deviceLabel, "Speaker / Audio Monitoring Output Device", boldFont (11.5f));
    deviceCombo.onChange = [this] { outputDeviceChosen(); };

    styleLabel (sampleRateLabel, "Audio Engine Sample Rate", boldFont (11.5f));
    sampleRateCombo.addItemList ({ "44100 Hz (Standard Audio)", "48000 Hz (Video & Film Standard)" }, 1);
    sampleRateCombo.setSelectedId (2, juce::dontSendNotification);
    sampleRateCombo.onChange = [this] { sampleRateItemChosen (sampleRateCombo.getSelectedId()); };

    testToneButton.onClick = [this] { playSpeakerTestTone(); };
    styleLabel (outputLabel, juce::String (outputLabelPrefix) + "System Default (PipeWire / ALSA)", plainFont (11.0f),
                outputOkColour);

    // The toggles take their first state from the stage, silently, so that showing it does not run
    // their click handlers. From then on the changes go from toggle to stage.
    openGLToggle.setToggleState (stage.openGLEnabled.load(), juce::dontSendNotification);
    hudToggle.setToggleState (stage.hudEnabled, juce::dontSendNotification);
    vjToggle.setToggleState (stage.vjOutput.enabled, juce::dontSendNotification);
    openGLToggle.onClick = [this] { stage.setOpenGLAccelerationEnabled (openGLToggle.getToggleState()); };
    hudToggle.onClick = [this] {
        stage.hudEnabled = hudToggle.getToggleState();
        stage.repaint();
    };
    vjToggle.onClick = [this] { stage.vjOutput.enabled = vjToggle.getToggleState(); };
    maximizeButton.onClick = [this] {
        if (onToggleMaximize)
            onToggleMaximize();
    };

    saveStateButton.onClick = [this] { launchSaveStateChooser(); };
    loadStateButton.onClick = [this] { launchLoadStateChooser(); };
    resetTilesButton.onClick = [this] { resetTileOverrides(); };
    resetParametersButton.onClick = [this] { resetParametersToFactoryPreset(); };

    openLabButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff27272e));
    applyButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffe15a3e));
    openLabButton.onClick = [this] { applyFromFooter (false); };
    applyButton.onClick = [this] { applyFromFooter (true); };

    // These stay visible in every category and in both modes, so they are shown once and
    // updateCategoryVisibility leaves them alone.
    for (auto& b : categoryButtons)
        addAndMakeVisible (b);
    addAndMakeVisible (openLabButton);
    addAndMakeVisible (applyButton);

    // These are added without being shown. updateCategoryVisibility decides about them by
    // category, except for the two close buttons, which stay hidden until setStartupMode (false)
    // is called.
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &headerCloseButton, &footerCloseButton, &startHeading, &newBlankButton, &openDemoButton,
             &openSavedButton, &newBlankDescription, &openDemoDescription, &openSavedDescription, &titleLabel,
             &titleEditor, &resolutionLabel, &resolutionCombo, &frameRateLabel, &frameRateCombo, &deviceLabel,
             &deviceCombo, &sampleRateLabel, &sampleRateCombo, &testToneButton, &outputLabel, &openGLToggle,
             &hudToggle, &vjToggle, &maximizeButton, &saveStateButton, &loadStateButton, &resetTilesButton,
             &resetParametersButton })
        addChildComponent (c);

    selectCategory (0);
}

ProjectLauncher::~ProjectLauncher()
{
    // A chooser still open must never answer a hub that is going.
    fileChooser.reset();
}

//==============================================================================
void ProjectLauncher::selectCategory (int category)
{
    // Must be set first: the visibility update and the layout below both read it.
    activeCategory = category;
    for (int i = 0; i < 4; ++i)
        categoryButtons[(size_t) i].setToggleState (i == category, juce::dontSendNotification);
    updateCategoryVisibility();
    // Called by hand because the hub's size has not changed, so JUCE would not call it. The layout
    // places only the active category's controls, and without this call the newly shown ones would
    // keep old or empty bounds.
    resized();
    repaint();
}

// Out-of-range numbers are clamped, so -1 selects category 0 and 7 selects category 3. Without the
// clamp no button would be lit and the content area would be empty.
void ProjectLauncher::setActiveCategory (int category) { selectCategory (juce::jlimit (0, 3, category)); }

void ProjectLauncher::setStartupMode (bool shouldBeStartup)
{
    startupMode = shouldBeStartup;
    // At startup the hub offers no close button; the user leaves it by starting, opening or
    // applying a project.
    headerCloseButton.setVisible (! startupMode);
    footerCloseButton.setVisible (! startupMode);
    categoryButtons[0].setButtonText (startupMode ? "Project Hub" : "Master Settings");
    applyButton.setButtonText (startupMode ? "Launch Timeline Editor" : "Apply & Return");
    // Goes back to the first category because that is where the two modes differ in content.
    // startupMode has to be set by now, since visibility, layout and painting all read it.
    selectCategory (0);
}

void ProjectLauncher::updateCategoryVisibility()
{
    const int a = activeCategory;
    // The first category holds two groups: the ways to start a session, shown only at startup, and
    // the project fields below, shown in both modes.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &startHeading, &newBlankButton,
                                                                        &openDemoButton, &openSavedButton,
                                                                        &newBlankDescription, &openDemoDescription,
                                                                        &openSavedDescription })
        c->setVisible (a == 0 && startupMode);
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &titleLabel, &titleEditor, &resolutionLabel, &resolutionCombo, &frameRateLabel, &frameRateCombo })
        c->setVisible (a == 0);
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &deviceLabel, &deviceCombo, &sampleRateLabel, &sampleRateCombo, &testToneButton, &outputLabel })
        c->setVisible (a == 1);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &openGLToggle, &hudToggle, &vjToggle,
                                                                        &maximizeButton })
        c->setVisible (a == 2);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &saveStateButton, &loadStateButton,
                                                                        &resetTilesButton, &resetParametersButton })
        c->setVisible (a == 3);
}

void ProjectLauncher::setProjectSettings (const ProjectSettings& newSettings)
{
    settings = newSettings;
    titleEditor.setText (settings.name, false);
    // Silent on purpose. A size of 1280 x 720 has no item and shows as item 1; with a notification
    // applyAspectPreset would run and overwrite the loaded size with 1920 x 1080.
    resolutionCombo.setSelectedId (resolutionItemFor (settings.width, settings.height), juce::dontSendNotification);
    frameRateCombo.setSelectedId (frameRateItemFor (settings.fps), juce::dontSendNotification);
}

void ProjectLauncher::applyAspectPreset (int itemId)
{
    // Keeps the table index within 0 to 4. A combo without a selection reports id 0, which would
    // otherwise read entry -1.
    if (itemId < 1 || itemId > 5)
        return;
    // Item 4, for example, reads entry 3 and sets 1080 x 1080. Only the hub's settings change
    // here; the owner learns of the new size at the next notifyApply.
    const auto& preset = aspectPresets[itemId - 1];
    settings.width = preset.width;
    settings.height = preset.height;
    settings.aspectLabel = preset.label;
}

void ProjectLauncher::refreshAudioDeviceList()
{
    deviceCombo.clear (juce::dontSendNotification);
    auto& manager = processor.standaloneDeviceManager;
    const auto setup = manager.getAudioDeviceSetup();

    if (auto* type = manager.getCurrentDeviceTypeObject())
    {
        // The argument false asks for output devices rather than inputs.
        const auto names = type->getDeviceNames (false);
        // Zero can mean "no match" because the item ids start at 1; a ComboBox keeps id 0 for
        // "nothing selected".
        int matching = 0;
        for (int i = 0; i < names.size(); ++i)
        {
            deviceCombo.addItem (names[i], i + 1);
            if (names[i] == setup.outputDeviceName)
                matching = i + 1;
        }
        // If the configured device is not in the list, the first name is shown instead. The
        // selection is silent, so showing it does not run outputDeviceChosen and opens nothing.
        if (names.size() > 0)
            deviceCombo.setSelectedId (matching > 0 ? matching : 1, juce::dontSendNotification);
    }

    // The label and the rate tell what is really open, never a device that is not.
    if (auto* device = manager.getCurrentAudioDevice())
        showOutput (outputLabelPrefix + device->getName(), true);
    else
        showOutput (deviceCombo.getNumItems() > 0 ? noOutputText : noDeviceFoundText, false);
    showDeviceSampleRate();
}

void ProjectLauncher::showDeviceSampleRate()
{
    auto* device = processor.standaloneDeviceManager.getCurrentAudioDevice();
    // With no open device there is no rate to report, and the combo keeps what it showed.
    if (device == nullptr)
        return;
    const double rate = device->getCurrentSampleRate();
    // Shows the rate the device really runs at. The two listed rates are whole numbers that a
    // double holds exactly, so plain comparison works. Another positive rate, such as 96000, has
    // no item and appears as the text "96000 Hz (Device Rate)". Each update is silent, because a
    // notification would run sampleRateItemChosen and set up the device again.
    if (rate == 44100.0)
        sampleRateCombo.setSelectedId (1, juce::dontSendNotification);
    else if (rate == 48000.0)
        sampleRateCombo.setSelectedId (2, juce::dontSendNotification);
    else if (rate > 0.0)
        sampleRateCombo.setText (juce::String (juce::roundToInt (rate)) + " Hz (Device Rate)", juce::dontSendNotification);
}

void ProjectLauncher::showOutput (const juce::String& text, bool working)
{
    outputLabel.setText (text, juce::dontSendNotification);
    // Text and colour are set together, so a failure message never keeps the colour of a working
    // output.
    outputLabel.setColour (juce::Label::textColourId, juce::Colour (working ? outputOkColour : outputFailedColour));
}

//==============================================================================
juce::Point<int> ProjectLauncher::getPanelOrigin() const noexcept
{
    const auto b = getLocalBounds();
    // Centres the fixed-size panel in the hub. In a hub 100 pixels narrower than the panel, x
    // becomes -50 and the panel is cut equally on both sides.
    return { b.getX() + (b.getWidth() - panelWidth) / 2, b.getY() + (b.getHeight() - panelHeight) / 2 };
}

void ProjectLauncher::resized()
{
    const auto o = getPanelOrigin();
    // Positions are given relative to the panel's top left corner, the same origin paint uses, so
    // controls and frame move together. The numbers must fit the bands drawn there: a header 38
    // high, a sidebar 175 wide and a footer starting at 462.
    auto place = [o] (juce::Component& c, int x, int y, int w, int h) { c.setBounds (o.x + x, o.y + y, w, h); };

    place (headerCloseButton, 666, 4, 68, 30);
    place (openLabButton, 361, 471, 155, 30);
    place (applyButton, 526, 471, 200, 30);
    if (! startupMode)
        place (footerCloseButton, 14, 471, 100, 30);
    for (int i = 0; i < 4; ++i)
        place (categoryButtons[(size_t) i], 10, 50 + 38 * i, 155, 32);

    switch (activeCategory)
    {
        case 0:
            // At startup the start buttons and their descriptions fill the rows down to 216, so
            // the project fields begin at 226 and sit closer together. Without them the same
            // fields begin at 52 with more space between the rows.
            if (startupMode)
            {
                place (startHeading, 195, 52, 525, 18);
                place (newBlankButton, 195, 76, 525, 28);
                place (newBlankDescription, 195, 104, 525, 16);
                place (openDemoButton, 195, 124, 525, 28);
                place (openDemoDescription, 195, 152, 525, 16);
                place (openSavedButton, 195, 172, 525, 28);
                place (openSavedDescription, 195, 200, 525, 16);
                // Each caption above its field: beside it, the longer captions had no room.
                place (titleLabel, 195, 226, 525, 18);
                place (titleEditor, 195, 244, 525, 26);
                place (resolutionLabel, 195, 276, 525, 18);
                place (resolutionCombo, 195, 294, 525, 26);
                place (frameRateLabel, 195, 326, 525, 18);
                place (frameRateCombo, 195, 344, 525, 26);
            }
            else
            {
                place (titleLabel, 195, 52, 525, 20);
                place (titleEditor, 195, 76, 525, 30);
                place (resolutionLabel, 195, 120, 525, 20);
                place (resolutionCombo, 195, 144, 525, 30);
                place (frameRateLabel, 195, 188, 525, 20);
                place (frameRateCombo, 195, 212, 525, 30);
            }
            break;
        case 1:
            place (deviceLabel, 195, 52, 525, 20);
            place (deviceCombo, 195, 76, 525, 30);
            place (sampleRateLabel, 195, 120, 525, 20);
            place (sampleRateCombo, 195, 144, 525, 30);
            place (testToneButton, 195, 192, 210, 32);
            place (outputLabel, 195, 238, 525, 22);
            break;
        case 2:
            place (openGLToggle, 195, 52, 525, 28);
            place (hudToggle, 195, 88, 525, 28);
            place (vjToggle, 195, 124, 525, 28);
            place (maximizeButton, 195, 170, 260, 32);
            break;
        case 3:
            place (saveStateButton, 195, 52, 280, 32);
            place (loadStateButton, 195, 94, 280, 32);
            place (resetTilesButton, 195, 144, 280, 32);
            place (resetParametersButton, 195, 186, 280, 32);
            break;
        default: break;
    }
}

void ProjectLauncher::paint (juce::Graphics& g)
{
    const auto o = getPanelOrigin().toFloat();
    const float L = o.x, T = o.y, W = (float) panelWidth, H = (float) panelHeight;
    const juce::Colour divider (0xff111114);

    // The alpha of 0xd8 is about 85 percent, so what lies behind the hub shows faintly around the
    // panel, while the panel itself is painted opaque over it.
    g.fillAll (juce::Colour (0xd80c0c0f));

    g.setColour (juce::Colour (0xff1d1d22));
    g.fillRoundedRectangle (L, T, W, H, 6.0f);

    g.setColour (juce::Colour (0xff25252c));
    g.fillRoundedRectangle (L, T, W, 38.0f, 6.0f);
    g.setColour (divider);
    g.drawLine (L, T + 38.0f, L + W, T + 38.0f, 1.0f);

    g.setColour (juce::Colour (0xffe4e4e7));
    g.setFont (boldFont (13.0f));
    g.drawText (startupMode ? "AURALITH STUDIO // PROJECT HUB" : "PROJECT & SYSTEM SETTINGS",
                juce::Rectangle<float> (L + 16.0f, T, 708.0f, 38.0f), juce::Justification::centredLeft, false);

    g.setColour (juce::Colour (0xff16161a));
    // The sidebar spans from the header's lower edge at 38 to the footer at 462, hence the height
    // of 424. A change to either band has to change this height, the divider beside it and the
    // positions in resized.
    g.fillRect (L, T + 38.0f, 175.0f, 424.0f);
    g.setColour (divider);
    g.drawLine (L + 175.0f, T + 38.0f, L + 175.0f, T + 462.0f, 1.0f);

    g.setColour (juce::Colour (0xff16161a));
    g.fillRoundedRectangle (L, T + 462.0f, W, 48.0f, 6.0f);
    g.setColour (divider);
    g.drawLine (L, T + 462.0f, L + W, T + 462.0f, 1.0f);

    // The outline comes last, because the header, sidebar and footer fills reach the panel's edge
    // and would cover it.
    g.setColour (juce::Colour (0xff34343e));
    g.drawRoundedRectangle (L, T, W, H, 6.0f, 1.0f);
}

//==============================================================================
void ProjectLauncher::notifyApply()
{
    if (onApplySettings)
        onApplySettings (settings);
}

void ProjectLauncher::clearCustomAssets()
{
    // Resets only what the processor holds. Both callers run notifyApply afterwards, so the owner
    // is told once everything is reset and not halfway through.
    processor.overlayTitleText = {};
    processor.logoFile = juce::File();
    processor.objFile = juce::File();
    processor.fragFile = juce::File();
}

void ProjectLauncher::replaceAfterAsking (std::function<void()> replace)
{
    // With a hook set, the owner decides whether and when the replacement runs, possibly after
    // this call has returned. Callers therefore put all of their work into the function they pass
    // and do nothing after it. Without a hook the replacement runs at once.
    if (beforeReplacingProject)
        beforeReplacingProject (std::move (replace));
    else
        replace();
}

void ProjectLauncher::notifyProjectMatchesFile()
{
    if (onProjectMatchesFile)
        onProjectMatchesFile();
}

void ProjectLauncher::startBlankProject()
{
    replaceAfterAsking ([this] { replaceWithBlankProject(); });
}

void ProjectLauncher::replaceWithBlankProject()
{
    // The baseline comes first; after the grid values it could overwrite the single-stage layout
    // they set.
    processor.resetParametersToBlankProjectBaseline();
    // A blank project shows one stage, not the previous project's tile wall.
    setPlainParameterValue (processor.parameters, "grid_rows", 1.0f);
    setPlainParameterValue (processor.parameters, "grid_cols", 1.0f);
    processor.timelineModel.resetToBlankProject();
    processor.clearAllTileOverrides();
    clearCustomAssets();

    // Trimming makes a title of nothing but spaces count as empty. "  Tour  " names the project
    // "Tour", while an empty field or "Auralith Demo Project" gives "New Blank Project".
    const auto title = titleEditor.getText().trim();
    // A title the user did not type (the default, or the demo's own) does not name a blank project.
    settings.name = (title.isEmpty() || title == defaultProjectName || title == demoProjectName)
                        ? juce::String ("New Blank Project")
                        : title;
    settings.openTimelineEditor = true;
    processor.currentProjectFile = {}; // a new project has no file of its own yet
    // The owner applies the settings before the project is reported as matching, because applying
    // may still change state that the report has to cover.
    notifyApply();
    notifyProjectMatchesFile();
}

void ProjectLauncher::startDemoProject()
{
    replaceAfterAsking ([this] { replaceWithDemoProject(); });
}

void ProjectLauncher::replaceWithDemoProject()
{
    processor.timelineModel.resetToDefaultDemoProject();
    processor.clearAllTileOverrides();
    clearCustomAssets();
    // This call takes a normalised value, where 0.0 is the low end of the parameter's range. The
    // lookup returns null for an unknown id, hence the test.
    if (auto* emblem = processor.parameters.getParameter ("overlay_show_emblem"))
        emblem->setValueNotifyingHost (0.0f);
    switchOverlayOn (processor.parameters); // the demo's lyric lines show

    settings.name = demoProjectName;
    // The field shows the demo's name too. replaceWithBlankProject compares the field with that
    // name, so a blank project started later does not inherit it.
    titleEditor.setText (settings.name, false);
    settings.openTimelineEditor = true;
    processor.currentProjectFile = {}; // a new project has no file of its own yet
    notifyApply();
    notifyProjectMatchesFile();
}

void ProjectLauncher::applyFromFooter (bool openTimelineEditor)
{
    // Typing does not touch the settings; the title is picked up only here. Both footer buttons
    // apply the same values and differ only in the flag that asks for the timeline editor.
    settings.name = titleEditor.getText();
    settings.openTimelineEditor = openTimelineEditor;
    notifyApply();
}

void ProjectLauncher::frameRateItemChosen (int itemId)
{
    switch (itemId)
    {
        case 1: settings.fps = 24; break;
        case 2: settings.fps = 30; break;
        case 4: settings.fps = 120; break;
        // Covers item 3 and also id 0, which a combo without a selection reports, so the rate is
        // always one of the four offered.
        default: settings.fps = 60; break;
    }
}

void ProjectLauncher::outputDeviceChosen()
{
    const auto name = deviceCombo.getText();
    // The text is empty when nothing is selected; an empty device name must not reach the setup.
    if (name.isEmpty())
        return;

    auto& manager = processor.standaloneDeviceManager;
    // Starting from the current setup changes the output alone and keeps the input device, the
    // buffer size and the rest as they are.
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = name;
    // Lets the manager pick the channels for the new device, since the channel selection made for
    // the previous one may not fit it.
    setup.useDefaultOutputChannels = true;
    // The true marks the setup as the user's own choice, so the manager includes it in the state
    // it saves. An empty string means success; anything else is the error text.
    const auto error = manager.setAudioDeviceSetup (setup, true);

    // A device that refused to open is reported as such, never as the active output.
    if (error.isEmpty())
    {
        showOutput (outputLabelPrefix + name, true);
    }
    else
    {
        // The error may span several lines but the label is one line high, so "Busy", an empty
        // line and "Try again" become "Busy Try again".
        auto lines = juce::StringArray::fromLines (error);
        lines.trim();
        lines.removeEmptyStrings();
        showOutput ("Speaker Output Failed: " + name + " - " + lines.joinIntoString (" "), false);
    }
}

void ProjectLauncher::sampleRateItemChosen (int itemId)
{
    auto& manager = processor.standaloneDeviceManager;
    auto setup = manager.getAudioDeviceSetup();
    // Item 1 means 44100; whatever else arrives is taken as 48000.
    setup.sampleRate = itemId == 1 ? 44100.0 : 48000.0;
    manager.setAudioDeviceSetup (setup, true);
    // If 44100 was asked for and the device stays at 48000, the combo goes back to item 2. That
    // update is silent, so it does not lead back into this method.
    showDeviceSampleRate(); // the device may run at another rate than the one asked for
}

void ProjectLauncher::playSpeakerTestTone()
{
    // Has to come before the test below: the output may not have been opened yet, and a missing
    // device means failure only after this attempt.
    processor.ensureStandaloneAudioOutputInitialized();
    if (processor.standaloneDeviceManager.getCurrentAudioDevice() == nullptr)
    {
        showOutput ("Cannot play the test tone: no speaker output is open.", false);
        return;
    }
    processor.standaloneDeviceManager.playTestSound();
}

void ProjectLauncher::resetTileOverrides()
{
    processor.clearAllTileOverrides();
    // Clearing the overrides changes only the processor; the stage has to be asked to draw again.
    stage.repaint();
}

void ProjectLauncher::resetParametersToFactoryPreset()
{
    processor.clearAllTileOverrides();
    processor.presetManager.loadFactoryPreset (0);
    stage.repaint();
}

//==============================================================================
juce::File ProjectLauncher::getChooserStartFolder() const
{
    // The project file is kept as a string and may be empty. juce::File expects an absolute path,
    // so anything else falls through to the home folder.
    if (processor.currentProjectFile.isNotEmpty() && juce::File::isAbsolutePath (processor.currentProjectFile))
    {
        const auto folder = juce::File (processor.currentProjectFile).getParentDirectory();
        // The folder may have been moved or deleted since the project was opened or saved; then
        // the chooser starts in the home folder.
        if (folder.isDirectory())
            return folder;
    }
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::String ProjectLauncher::toSafeFileName (const juce::String& projectName)
{
    // Each character of the first string is replaced by the one at the same position in the
    // second, so both must keep the same length, here ten. "Set 1: A/B" becomes "Set_1__A_B".
    return projectName.replaceCharacters (" /\\:?*\"<>|", "__________");
}

juce::File ProjectLauncher::getProposedSaveFile() const
{
    // A project that already has a file is proposed under its own path, so saving again aims at
    // the same file.
    if (processor.currentProjectFile.isNotEmpty() && juce::File::isAbsolutePath (processor.currentProjectFile))
        return juce::File (processor.currentProjectFile);
    // A project without a file gets one proposed from its name: "Live Set" becomes Live_Set.alproj
    // in the home folder. A title typed but not yet applied does not count here.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (toSafeFileName (settings.name) + ".alproj");
}

void ProjectLauncher::launchOpenProjectChooser()
{
    // The owner's question comes before the chooser, so a picked file loads without a further one.
    // Cancelling the chooser afterwards still leaves the project as it was.
    replaceAfterAsking ([this] { launchProjectChooser ("Open Auralith Project (.alproj)", true); });
}

void ProjectLauncher::launchLoadStateChooser()
{
    replaceAfterAsking ([this] { launchProjectChooser ("Load Auralith Project State", false); });
}

void ProjectLauncher::launchProjectChooser (const juce::String& title, bool applyAsStartedProject)
{
    // The save chooser uses the same slot, so opening this one closes a save dialog that is still
    // waiting, and its answer never comes.
    fileChooser.reset();
    fileChooser = std::make_unique<juce::FileChooser> (title, getChooserStartFolder(), kProjectFilePatterns);
    juce::Component::SafePointer<ProjectLauncher> self (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [self, applyAsStartedProject] (const juce::FileChooser& chooser) {
                                  if (auto* hub = self.getComponent())
                                      hub->projectFileChosen (chooser.getResult(), applyAsStartedProject);
                              });
}

// This and loadStateChosen take a file directly and follow the same path as a chooser's answer,
// but without going through replaceAfterAsking; a caller has to see to that question itself.
void ProjectLauncher::openProjectChosen (const juce::File& chosen) { projectFileChosen (chosen, true); }

void ProjectLauncher::loadStateChosen (const juce::File& chosen) { projectFileChosen (chosen, false); }

void ProjectLauncher::projectFileChosen (const juce::File& chosen, bool applyAsStartedProject)
{
    if (chosen == juce::File())
        return; // cancelled

    // The processor writes these only when the whole load succeeds.
    auto loaded = settings;
    // The values go into the copy, so the hub's settings survive a failed load. The failure text
    // is worked out afterwards from the file itself, as the loader reports only success or
    // failure.
    if (! chosen.existsAsFile()
        || ! processor.loadProjectFromFile (chosen, &loaded.name, &loaded.width, &loaded.height, &loaded.fps))
    {
        showFailure (kProjectOpenFailureTitle, describeProjectOpenFailureForUser (chosen));
        return;
    }
    // Unreadable inputs do not fail the load: the user is told which files are concerned, and the
    // project is still taken over below.
    if (const auto unread = findUnreadProjectInputs (processor); ! unread.empty())
        showFailure (kUnreadProjectFilesTitle, describeUnreadProjectInputsForUser (unread));

    // Replaces the settings as a whole, so it has to come before the flag is set below; the other
    // way round the flag would be lost.
    setProjectSettings (loaded);
    // Opening a project also asks for the timeline editor. Loading a state leaves the flag at its
    // earlier value, which came along in the copy, and redraws the stage instead.
    if (applyAsStartedProject)
        settings.openTimelineEditor = true;
    else
        stage.repaint();
    notifyApply();
    notifyProjectMatchesFile();
}

void ProjectLauncher::launchSaveStateChooser()
{
    // The chooser helper does not check whether its owner still exists, so the callback does it
    // through this pointer.
    juce::Component::SafePointer<ProjectLauncher> self (this);
    launchProjectSaveChooser (fileChooser, "Save Auralith Project State", getProposedSaveFile(),
                              [self] (const juce::File& chosen) {
                                  if (auto* hub = self.getComponent())
                                      hub->saveStateChosen (chosen);
                              });
}

void ProjectLauncher::saveStateChosen (const juce::File& chosen)
{
    if (chosen == juce::File())
        return; // cancelled

    // From here on only the resolved target is used, both for the question and for the writing, so
    // the file the user agrees to replace is the one that is written.
    const auto target = resolveProjectSaveTarget (chosen);
    if (target.askFirst)
        askToOverwrite (target.file);
    else
        writeProjectFile (target.file);
}

void ProjectLauncher::overwriteAnswered (const juce::File& target, bool replace)
{
    if (replace)
        writeProjectFile (target);
}

void ProjectLauncher::writeProjectFile (const juce::File& target)
{
    // A title in the field wins over the applied name, and a blank field falls back to that name.
    // If the field says "Set B" while the settings still say "Set A", the file gets "Set B" but
    // the project is not reported as matching it, because the open project still bears the other
    // name.
    const auto typed = titleEditor.getText().trim();
    const auto name = typed.isNotEmpty() ? typed : settings.name;
    // The reason for a failure is looked up after the attempt, so it describes the folder and file
    // as the failed save left them.
    if (! processor.saveProjectToFile (target, name, settings.width, settings.height, settings.fps))
        showFailure ("Could not save the project",
                     target.getFullPathName() + "\n\n" + describeProjectSaveFailure (target)
                         + "\n\nThe project has not been saved.");
    else if (name == settings.name)
        notifyProjectMatchesFile();
}

//==============================================================================
// The alerts are free-standing windows, not tied to the hub: one may outlive it.
void ProjectLauncher::showFailure (const juce::String& title, const juce::String& message)
{
    // The callback is empty because nothing depends on the answer; callers carry on or return
    // without waiting for it.
    showAlertInLookOf (*this, juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (title)
                                      .withMessage (message)
                                      .withButton ("OK"),
                                  std::function<void (int)> {});
}

void ProjectLauncher::askToOverwrite (const juce::File& target)
{
    // The answer comes after this method has returned and perhaps after the hub is gone. The
    // callback therefore holds this pointer and its own copy of the target, as the reference may
    // no longer be valid.
    juce::Component::SafePointer<ProjectLauncher> self (this);
    showAlertInLookOf (*this, juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle ("Replace the existing project?")
                                      .withMessage (target.getFullPathName()
                                                    + "\n\nalready exists. Do you want to replace it?")
                                      .withButton ("Replace")
                                      .withButton ("Cancel"),
                                  [self, target] (int result) {
                                      // Only 1, the first button, means "Replace". Any other
                                      // result leaves the existing file untouched.
                                      if (auto* hub = self.getComponent())
                                          hub->overwriteAnswered (target, result == 1);
                                  });
}
} // namespace gwk
