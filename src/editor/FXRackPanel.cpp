// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/FXRackPanel.h"
#include "core/Parameters.h"
#include "visual/ScriptFonts.h"
#include <cmath>

namespace gwk
{
namespace
{
// The header strip's height is shared by paint, which draws it, and resized, which keeps the tabs
// below it.
constexpr int kHeaderHeight = 28;
constexpr int kLabelWidth = 86;
constexpr int kTabTextPadding = 4;
constexpr int kScrollBarWidth = 8;
constexpr int kToggleTickSize = 14;
// Left margin, tick box and gap: 4 + 14 + 6 = 24. The 4 is the x at which paintButton draws the
// tick box, so the two must change together.
constexpr int kToggleTextX = 4 + kToggleTickSize + 6;
const juce::Colour kRowLabelColour (0xffd4d4d8);
const juce::Colour kSectionLabelColour (0xff9ca3af);

// Cuts a strip off the top of area and shrinks area to match. It takes no more than is left, so in
// a panel that is too low the later strips get height 0 instead of running past the bottom.
juce::Rectangle<int> takeTop (juce::Rectangle<int>& area, int h) { return area.removeFromTop (juce::jmin (h, area.getHeight())); }
juce::Rectangle<int> takeLeft (juce::Rectangle<int>& area, int w)
{
    // Limited at both ends: a negative width counts as 0, and one beyond the area takes all of it.
    return area.removeFromLeft (juce::jlimit (0, area.getWidth(), w));
}

/** Lays a label and its control side by side in a strip: the label takes the left 86 pixels. */
void layOutPair (juce::Rectangle<int> strip, juce::Component& label, juce::Component& control)
{
    // The strip is a copy, so cutting the label off leaves the caller's rectangle alone. In a
    // strip of 86 pixels or less the control gets no width.
    label.setBounds (takeLeft (strip, kLabelWidth));
    control.setBounds (strip);
}
} // namespace

//==============================================================================
juce::Font FXRackPanel::TabButton::getTabFont() { return juce::Font (11.0f, juce::Font::bold); }

int FXRackPanel::TabButton::getWidthNeeded() const
{
    // Rounded up so that a fraction of a pixel cannot cut the text: a text 50.2 pixels wide needs
    // 51 + 2 * 4 = 59. tabsInTwoRows compares this with the room each tab gets.
    return (int) std::ceil (getTabFont().getStringWidthFloat (getButtonText())) + 2 * kTabTextPadding;
}

void FXRackPanel::TabButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool on = getToggleState();
    // The look draws the background, but the text is drawn here in getTabFont, the font
    // getWidthNeeded measures; with another font the choice of one or two rows would no longer fit
    // the text.
    getLookAndFeel().drawButtonBackground (g, *this, findColour (on ? buttonOnColourId : buttonColourId), highlighted, down);
    g.setFont (getTabFont());
    g.setColour (findColour (on ? textColourOnId : textColourOffId).withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
    g.drawText (getButtonText(), getLocalBounds().reduced (kTabTextPadding, 0), juce::Justification::centred, true);
}

//==============================================================================
juce::Font FXRackPanel::InspectorToggle::getToggleFont() { return juce::Font (12.0f, juce::Font::plain); }

int FXRackPanel::InspectorToggle::getWidthNeeded() const
{
    // The counterpart of the text area in paintButton: 24 pixels before the text and 2 after it.
    return kToggleTextX + (int) std::ceil (getToggleFont().getStringWidthFloat (getButtonText())) + 2;
}

void FXRackPanel::InspectorToggle::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float tick = (float) kToggleTickSize;
    // Centred vertically: in a toggle 22 pixels high the 14 pixel box starts at (22 - 14) / 2 = 4.
    getLookAndFeel().drawTickBox (g, *this, 4.0f, ((float) getHeight() - tick) * 0.5f, tick, tick, getToggleState(),
                                  isEnabled(), highlighted, down);
    g.setColour (findColour (textColourId).withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
    g.setFont (getToggleFont());
    g.drawText (getButtonText(), getLocalBounds().withTrimmedLeft (kToggleTextX).withTrimmedRight (2),
                juce::Justification::centredLeft, true);
}

juce::Font FXRackPanel::InspectorComboBox::getComboFont() { return juce::Font (12.5f, juce::Font::plain); }

void FXRackPanel::InspectorComboBox::resized()
{
    juce::ComboBox::resized(); // the look-and-feel places and sizes the text
    // The box's text label is reached by searching the children. This must follow the base call,
    // in which the look sets its own font and would overwrite this one.
    for (auto* child : getChildren())
        if (auto* text = dynamic_cast<juce::Label*> (child))
        {
            text->setFont (getComboFont());
            // A scale of 1 forbids squeezing the letters together when the text is too wide.
            text->setMinimumHorizontalScale (1.0f);
        }
}

//==============================================================================
void FXRackPanel::HandSlider::mouseDown (const juce::MouseEvent& e)
{
    // The flag is up only while the base class handles the event, and the setter restores it on
    // every way out. Value changes sent in that span count as made by hand; those from automation
    // or a preset arrive outside it. An event that began on a child component does not raise it.
    const juce::ScopedValueSetter<bool> hand (movingByHand, e.eventComponent == this);
    juce::Slider::mouseDown (e);
}

void FXRackPanel::HandSlider::mouseDrag (const juce::MouseEvent& e)
{
    // Raised anew for each drag event, so a change from elsewhere between two events is not taken
    // for the user's.
    const juce::ScopedValueSetter<bool> hand (movingByHand, e.eventComponent == this);
    juce::Slider::mouseDrag (e);
}

void FXRackPanel::HandSlider::mouseUp (const juce::MouseEvent& e)
{
    // A value the slider sends on release still counts as made by hand.
    const juce::ScopedValueSetter<bool> hand (movingByHand, e.eventComponent == this);
    juce::Slider::mouseUp (e);
}

//==============================================================================
FXRackPanel::FXRackPanel (juce::AudioProcessorValueTreeState& state) : parameterState (state)
{
    // The number is the tab, in the order of tabNames below. For tabs 0, 1 and 3 the order of
    // these calls is also the order from top to bottom, because layOutActiveTab walks through
    // rows.
    addInspectorRow (camDistanceRow, 0, "Camera Zoom", "cam_distance");
    addInspectorRow (camAutoOrbitRow, 0, "Auto-Orbit", "cam_auto_orbit");
    addInspectorRow (camYawRow, 0, "Camera Yaw", "cam_yaw");
    addInspectorRow (camPitchRow, 0, "Camera Pitch", "cam_pitch");
    addInspectorRow (meshDeformRow, 0, "Vertex Deform", "mesh_deform_amount");
    addInspectorRow (kickPunchRow, 0, "Kick Punch", "cam_kick_zoom_punch");
    addInspectorRow (depthFogRow, 0, "Depth Fog", "cam_depth_fog");
    addInspectorRow (lineWidthRow, 0, "Line Width", "line_thickness");
    addInspectorRow (surfaceFillRow, 0, "Surface Fill", "fill_opacity");
    addInspectorRow (gridRowsRow, 0, "Grid Rows", "grid_rows");
    addInspectorRow (gridColsRow, 0, "Grid Columns", "grid_cols");

    addInspectorRow (hueShiftRow, 1, "Hue Shift", "color_hue_shift");
    addInspectorRow (saturationRow, 1, "Saturation", "color_saturation");
    addInspectorRow (pitchToHueRow, 1, "Pitch -> Hue", "color_pitch_to_hue");
    addInspectorRow (bloomRow, 1, "Bloom Glow", "fx_bloom");
    addInspectorRow (trailRow, 1, "Motion Trail", "fx_feedback_trail");
    addInspectorRow (glitchRow, 1, "Beat Glitch", "fx_glitch");
    addInspectorRow (chromaticRow, 1, "Chromatic", "fx_chromatic");
    addInspectorRow (crtRow, 1, "CRT Lines", "fx_crt_scanlines");
    addInspectorRow (kaleidoscopeRow, 1, "Kaleidoscope", "fx_kaleidoscope");
    addInspectorRow (vignetteRow, 1, "Vignette", "fx_vignette");

    // These rows are placed by name in layOutActiveTab, so their order here does not set their
    // position, and a new row for this tab needs a place there too.
    addInspectorRow (textSizeRow, 2, "Text Size", "overlay_text_scale");
    addInspectorRow (textBounceRow, 2, "Text Bounce", "overlay_text_bounce");
    addInspectorRow (textPosYRow, 2, "Text Pos Y", "overlay_text_pos_y");
    addInspectorRow (logoFxAmountRow, 2, "Logo FX Amt", "overlay_logo_fx_amount");
    addInspectorRow (logoScaleRow, 2, "Logo Scale", "overlay_logo_scale");
    addInspectorRow (logoOpacityRow, 2, "Logo Opacity", "overlay_logo_opacity");
    addInspectorRow (logoPosXRow, 2, "Logo Pos X", "overlay_logo_pos_x");
    addInspectorRow (logoPosYRow, 2, "Logo Pos Y", "overlay_logo_pos_y");
    addInspectorRow (logoRotateRow, 2, "Logo Rotate", "overlay_logo_rotation");

    addInspectorRow (inputGainRow, 3, "Input Gain dB", "master_gain");
    addInspectorRow (reactivityRow, 3, "Reactivity", "master_reactivity");
    addInspectorRow (smoothingRow, 3, "Smoothing", "smoothing");
    addInspectorRow (beatSensRow, 3, "Beat Sens.", "beat_sensitivity");
    addInspectorRow (animSpeedRow, 3, "Anim Speed", "anim_speed");
    addInspectorRow (subRow, 3, "Sub 20-60Hz", "band_sub_gain");
    addInspectorRow (bassRow, 3, "Bass 60-250", "band_bass_gain");
    addInspectorRow (lowMidRow, 3, "Low-Mid", "band_lowmid_gain");
    addInspectorRow (highMidRow, 3, "High-Mid", "band_highmid_gain");
    addInspectorRow (airRow, 3, "Air 6k-20k", "band_air_gain");
    addInspectorRow (avSyncRow, 3, "A/V Sync ms", "av_sync_offset_ms");

    // Combo boxes: item n shows choice n - 1 of the parameter.
    auto fill = [] (juce::ComboBox& box, const juce::StringArray& items) { box.addItemList (items, 1); };
    using ComboAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    // The items go in before the attachment is made: it selects the parameter's current choice at
    // once, which needs the item to exist. The same holds for the two boxes below.
    fill (paletteBox, getPaletteChoiceNames());
    paletteAttachment = std::make_unique<ComboAttachment> (parameterState, "palette_index", paletteBox);
    fill (textStyleBox, getOverlayTextStyleNames());
    textStyleAttachment = std::make_unique<ComboAttachment> (parameterState, "overlay_text_style", textStyleBox);
    fill (logoEffectBox, getLogoEffectNames());
    logoEffectAttachment = std::make_unique<ComboAttachment> (parameterState, "overlay_logo_fx_mode", logoEffectBox);
    wireframeAttachment = std::make_unique<ButtonAttachment> (parameterState, "mesh_wireframe", wireframeToggle);
    emblemAttachment = std::make_unique<ButtonAttachment> (parameterState, "overlay_show_emblem", emblemToggle);
    overlayAttachment = std::make_unique<ButtonAttachment> (parameterState, "overlay_enabled", overlayToggle);

    paletteLabel.setText ("Theme Palette", juce::dontSendNotification);
    paletteLabel.setFont (juce::Font (11.0f, juce::Font::plain));

    auto sectionLabel = [] (juce::Label& label, const juce::String& text) {
        label.setText (text, juce::dontSendNotification);
        label.setFont (juce::Font (10.0f, juce::Font::bold));
        label.setColour (juce::Label::textColourId, kSectionLabelColour);
    };
    sectionLabel (liveTextLabel, "LIVE TITLE / LYRIC OVERLAY");
    sectionLabel (logoSectionLabel, "LOGO REACTIVE EFFECTS");
    textStyleLabel.setText ("Text Style", juce::dontSendNotification);
    textStyleLabel.setFont (juce::Font (11.0f, juce::Font::plain));
    textStyleLabel.setColour (juce::Label::textColourId, kRowLabelColour);

    liveTextBox.setMultiLine (false);
    liveTextBox.setFont (withScriptFallback (liveTextBox.getFont()));
    liveTextBox.setTextToShowWhenEmpty ("Type live overlay text (or leave empty for timeline)...", juce::Colour (0xff71717a));
    // Typing any text switches the overlay on, but emptying the box does not switch it off. The
    // callback gets the empty text as well.
    liveTextBox.onTextChange = [this] {
        if (liveTextBox.getText().isNotEmpty())
            enableOverlay();
        if (onOverlayTextChanged)
            onOverlayTextChanged (liveTextBox.getText());
    };

    centerButton.onClick = [this] { centerLogo(); };
    // The callback is looked up at the click, not here, so the owner can set it after
    // construction; unset, the button does nothing.
    loadPngButton.onClick = [this] {
        if (onImportLogo)
            onImportLogo();
    };
    mediaTrackButton.onClick = [this] {
        if (onLogoToMediaTrack)
            onLogoToMediaTrack();
    };
    clearButton.onClick = [this] {
        if (onClearLogo)
            onClearLogo();
    };

    static const char* const tabNames[4] = { "3D & Scene", "Color & FX", "Text & Logo", "Audio & EQ" };
    for (int i = 0; i < 4; ++i)
    {
        tabButtons[i].setButtonText (tabNames[i]);
        // The index is captured by value, as the loop variable is gone when the click comes.
        tabButtons[i].onClick = [this, i] { selectTab (i); };
        addAndMakeVisible (tabButtons[i]);
    }
    // Added hidden, as are the rows; updateTabVisibility then shows what belongs to the active
    // tab. A control missing from its lists would stay invisible.
    for (auto* c : std::initializer_list<juce::Component*> { &wireframeToggle, &paletteLabel, &paletteBox, &overlayToggle,
                                                             &liveTextLabel, &liveTextBox, &textStyleLabel, &textStyleBox,
                                                             &logoSectionLabel, &logoEffectBox, &emblemToggle, &centerButton,
                                                             &loadPngButton, &mediaTrackButton, &clearButton })
        tabContent.addChildComponent (c);

    // False because tabContent belongs to this panel and the viewport must not delete it.
    tabViewport.setViewedComponent (&tabContent, false);
    tabViewport.setScrollBarsShown (true, false);
    tabViewport.setScrollBarThickness (kScrollBarWidth);
    addAndMakeVisible (tabViewport);

    // Brings the panel to the state selectTab (0) gives, with visibility and layout following the
    // active tab from the start.
    activeTab = 0;
    for (int i = 0; i < 4; ++i)
        tabButtons[i].setToggleState (i == 0, juce::dontSendNotification);
    updateTabVisibility();
    resized();
    repaint();
}

FXRackPanel::~FXRackPanel()
{
    // Attachments go before the controls they drive.
    for (auto* row : rows)
        row->attachment.reset();
    wireframeAttachment.reset();
    paletteAttachment.reset();
    textStyleAttachment.reset();
    logoEffectAttachment.reset();
    emblemAttachment.reset();
    overlayAttachment.reset();
}

// Sets up one label and slider, binds the slider to its parameter and registers the row. The rows
// list and the slider's callback keep the row's address, so a row must stay where it is for as
// long as the panel lives.
void FXRackPanel::addInspectorRow (InspectorRow& row, int tab, const juce::String& labelText, const juce::String& parameterId)
{
    row.tab = tab;
    row.parameterId = parameterId;

    row.label.setText (labelText, juce::dontSendNotification);
    row.label.setFont (juce::Font (11.0f, juce::Font::plain));
    row.label.setColour (juce::Label::textColourId, kRowLabelColour);
    row.label.setJustificationType (juce::Justification::centredLeft);
    tabContent.addChildComponent (row.label);

    row.slider.setSliderStyle (juce::Slider::LinearHorizontal);
    row.slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 48, 18);
    // The wheel scrolls the panel (the slider hands it on); it never changes a value unnoticed.
    row.slider.setScrollWheelEnabled (false);
    tabContent.addChildComponent (row.slider);

    // Any earlier attachment goes first, so that two never drive the slider at once.
    row.attachment.reset();
    row.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameterState, parameterId, row.slider);

    auto* r = &row;
    // Set after the attachment, whose first update of the slider therefore reports nothing. Later
    // updates from the parameter also arrive here and are held back by the hand test.
    row.slider.onValueChange = [this, r] {
        if (r->slider.isBeingMovedByHand())
            reportHandEdit (*r);
    };
    rows.push_back (&row);
}

void FXRackPanel::reportHandEdit (const InspectorRow& row)
{
    // Passes on the parameter's normalised value (0 to 1), not the slider's own figure. The slider
    // tells its listeners, the attachment among them, before it calls onValueChange, so the
    // parameter already holds the new value.
    if (! onParameterEditedByHand)
        return;
    if (auto* parameter = parameterState.getParameter (row.parameterId))
        onParameterEditedByHand (row.parameterId, parameter->getValue());
}

// Returns the first row bound to this id, or nullptr when no row is; callers must test for that.
FXRackPanel::InspectorRow* FXRackPanel::findRow (const juce::String& parameterId) const
{
    for (auto* row : rows)
        if (row->parameterId == parameterId)
            return row;
    return nullptr;
}

void FXRackPanel::centerLogo()
{
    // The positions are given as plain values, while the emblem switch below takes a normalised
    // one, where 1 is on.
    setPlainParameterValue (parameterState, "overlay_logo_pos_x", 0.5f);
    setPlainParameterValue (parameterState, "overlay_logo_pos_y", 0.5f);
    if (auto* emblem = parameterState.getParameter ("overlay_show_emblem"))
        emblem->setValueNotifyingHost (1.0f);
    // Centring also turns on the emblem and the overlay, so the button changes more than the two
    // positions.
    enableOverlay();
}

void FXRackPanel::enableOverlay()
{
    switchOverlayOn (parameterState);
}


//==============================================================================
void FXRackPanel::selectTab (int tab)
{
    // The tab is taken as given: the buttons pass 0 to 3, and setActiveInspectorTab limits its
    // argument first. It is set before the steps below because both visibility and layout read
    // activeTab.
    activeTab = tab;
    // Each tab opens at its top; the scroll offset of the tab just left would mean nothing here.
    tabViewport.setViewPosition (0, 0);
    for (int i = 0; i < 4; ++i)
        tabButtons[i].setToggleState (i == tab, juce::dontSendNotification);
    updateTabVisibility();
    resized();
    repaint();
}

// Limited to the four tabs: -2 opens the first and 7 the last.
void FXRackPanel::setActiveInspectorTab (int tab) { selectTab (juce::jlimit (0, 3, tab)); }

void FXRackPanel::updateTabVisibility()
{
    // Rows carry their own tab number; the other controls are assigned to a tab by hand below.
    for (auto* row : rows)
    {
        const bool shown = row->tab == activeTab;
        row->label.setVisible (shown);
        row->slider.setVisible (shown);
    }
    wireframeToggle.setVisible (activeTab == 0);
    paletteLabel.setVisible (activeTab == 1);
    paletteBox.setVisible (activeTab == 1);
    for (auto* c : std::initializer_list<juce::Component*> { &overlayToggle, &liveTextLabel, &liveTextBox, &textStyleLabel, &textStyleBox,
                                                             &logoSectionLabel, &logoEffectBox, &emblemToggle, &centerButton,
                                                             &loadPngButton, &mediaTrackButton, &clearButton })
        c->setVisible (activeTab == 2);
}

// Stores what the badge in the header shows and, depending on the track type, moves to a fitting
// tab. newTab stays -1 when the open tab may remain, which also keeps its scroll position.
void FXRackPanel::setSelectedTrackInfo (int trackIndex, const juce::String& trackCode, const juce::String& trackName, int trackType)
{
    shownTrackIndex = trackIndex;
    // Placeholders stand in for empty texts; paint would leave the badge out if the code were
    // empty.
    shownTrackCode = trackCode.isEmpty() ? juce::String ("V1") : trackCode;
    shownTrackName = trackName.isEmpty() ? juce::String ("Track") : trackName;
    shownTrackType = trackType;

    int newTab = -1;
    switch (trackType)
    {
        // Type 0 goes to the audio tab every time, so the view returns to the top even when that
        // tab is already open.
        case 0: newTab = 3; break;
        // Both the scene and the colour tab suit type 1, so only the other two are left, for tab
        // 0.
        case 1:
            if (activeTab == 2 || activeTab == 3)
                newTab = 0;
            break;
        // Types 2 and 3 share the text and logo tab; if it is open already nothing moves.
        case 2:
        case 3:
            if (activeTab != 2)
                newTab = 2;
            break;
        default: break;
    }
    if (newTab >= 0)
    {
        activeTab = newTab;
        tabViewport.setViewPosition (0, 0);
        for (int i = 0; i < 4; ++i)
            tabButtons[i].setToggleState (i == newTab, juce::dontSendNotification);
        updateTabVisibility();
        resized();
    }
    repaint();
}

juce::Colour FXRackPanel::badgeColourForType (int trackType)
{
    // Type 3 has no case of its own and takes the default colour, as does any unknown type.
    switch (trackType)
    {
        case 0: return juce::Colour (0xff1e6b54);
        case 1: return juce::Colour (0xff36588f);
        case 2: return juce::Colour (0xff854d0e);
        default: return juce::Colour (0xff7c3aed);
    }
}

//==============================================================================
void FXRackPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    // In a panel lower than the header, the header shrinks to the panel's height.
    const float headerH = juce::jmin (h, (float) kHeaderHeight);

    g.setColour (juce::Colour (0xff1b1b1f));
    g.fillRect (bounds);
    g.setColour (juce::Colour (0xff232329));
    g.fillRect (x, y, w, headerH);
    g.setColour (juce::Colour (0xff111114));
    g.fillRect (0.0f, y + headerH, w, 1.0f);

    g.setColour (juce::Colour (0xffe4e4e7));
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.drawText ("INSPECTOR", juce::Rectangle<float> (x + 10.0f, y, juce::jmax (0.0f, w - 20.0f), headerH),
                juce::Justification::centredLeft, false);

    if (shownTrackCode.isNotEmpty())
    {
        const auto c = badgeColourForType (shownTrackType);
        // Placed from the right edge with 8 pixels to spare: in a panel 300 wide it runs from 190
        // to 292.
        const juce::Rectangle<float> badge (x + w - 110.0f, y + 4.0f, 102.0f, 20.0f);
        g.setColour (c.withAlpha (0.25f));
        g.fillRoundedRectangle (badge, 4.0f);
        g.setColour (c);
        g.drawRoundedRectangle (badge, 4.0f, 1.2f);
        const juce::Rectangle<float> code (badge.getX(), badge.getY(), 26.0f, 20.0f);
        g.fillRoundedRectangle (code, 3.0f);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        g.drawText (shownTrackCode, code, juce::Justification::centred, false);
        g.setColour (juce::Colour (0xfff4f4f5));
        // The name starts 4 pixels after the 26 pixel code field and ends 4 before the badge does
        // (30 + 68 = 98 of 102); a longer name is cut with an ellipsis.
        g.drawText (shownTrackName, juce::Rectangle<float> (badge.getX() + 30.0f, badge.getY(), 68.0f, 20.0f),
                    juce::Justification::centredLeft, true);
    }

    g.setColour (juce::Colour (0xff2a2a32));
    g.drawRect (bounds, 1.0f);
}

bool FXRackPanel::tabsInTwoRows() const
{
    // One row when every text fits its quarter of the row; else two rows of two.
    const int w = getWidth() - 16;
    // The same sum resized uses for its single row: 16 for the two side margins and 9 for three
    // gaps of 3. A panel 300 wide gives 284, so each tab gets 275 / 4 = 68 pixels.
    const int oneRow = juce::jmax (0, (w - 9) / 4);
    for (const auto& b : tabButtons)
        if (b.getWidthNeeded() > oneRow)
            return true;
    return false;
}

void FXRackPanel::resized()
{
    auto area = getLocalBounds();
    // Every strip is cut from the same shrinking rectangle, so the order of these calls is the
    // order on screen, and moving one shifts all that follow.
    takeTop (area, kHeaderHeight);
    area.removeFromLeft (juce::jmin (8, area.getWidth()));
    area.removeFromRight (juce::jmin (8, area.getWidth()));
    takeTop (area, 6);
    area.removeFromBottom (juce::jmin (6, area.getHeight()));
    const int W = area.getWidth();

    // Tabs 0 and 1 go in the first row, 2 and 3 in the second.
    if (tabsInTwoRows() && W > 0)
    {
        for (int r = 0; r < 2; ++r)
        {
            if (r > 0)
                takeTop (area, 3);
            auto tabRow = takeTop (area, 22);
            tabButtons[2 * r].setBounds (takeLeft (tabRow, juce::jmax (0, (W - 3) / 2)));
            takeLeft (tabRow, 3);
            // The right tab takes what is left, including the odd pixel: of 284 the left one gets
            // 140, the gap 3 and this one 141.
            tabButtons[2 * r + 1].setBounds (tabRow);
        }
    }
    else
    {
        auto tabRow = takeTop (area, 24);
        const int tabW = juce::jmax (0, (W - 9) / 4);
        for (int i = 0; i < 3; ++i)
        {
            tabButtons[i].setBounds (takeLeft (tabRow, tabW));
            takeLeft (tabRow, 3);
        }
        // Also takes the remainder of the division: with 284 the first three get 68 each, and this
        // one gets 284 - 3 * 71 = 71.
        tabButtons[3].setBounds (tabRow);
    }
    takeTop (area, 8);

    // The tab's controls scroll when they are taller than what is left.
    tabViewport.setBounds (area);
    int contentW = W;
    // Laid out first at full width to learn the height. Only if that is too tall is it done again,
    // narrower, to keep the controls clear of the scroll bar: 284 becomes 284 - 8 - 2 = 274. The
    // width test keeps the second width above zero.
    int contentH = layOutActiveTab (contentW);
    if (contentH > area.getHeight() && W > kScrollBarWidth + 2)
    {
        contentW = W - kScrollBarWidth - 2;
        contentH = layOutActiveTab (contentW);
    }
    // At least as high as the viewport, so a short tab fills it and has nothing to scroll.
    tabContent.setSize (contentW, juce::jmax (contentH, area.getHeight()));
}

// Places the active tab's controls at width W and returns the height they take. It may run twice
// in one resized, so it must do nothing but set bounds.
int FXRackPanel::layOutActiveTab (int W)
{
    // Far taller than any tab, so takeTop never has to shorten a strip and the height used comes
    // out true.
    auto area = juce::Rectangle<int> (0, 0, juce::jmax (0, W), 100000);

    auto layOutRows = [&] (int tab, int height, int gap) {
        bool first = true;
        for (auto* row : rows)
            if (row->tab == tab)
            {
                // The gap goes between rows, not before the first. The eleven rows of tab 0 take
                // 11 * 26 + 10 * 3 = 316 pixels.
                if (! first)
                    takeTop (area, gap);
                first = false;
                layOutPair (takeTop (area, height), row->label, row->slider);
            }
    };

    switch (activeTab)
    {
        case 0:
            layOutRows (0, 26, 3);
            takeTop (area, 7);
            wireframeToggle.setBounds (takeTop (area, 22));
            break;
        case 1:
            layOutPair (takeTop (area, 26), paletteLabel, paletteBox);
            takeTop (area, 6);
            layOutRows (1, 26, 3);
            break;
        case 3: layOutRows (3, 26, 3); break;
        // Any other tab number would be laid out like tab 2.
        case 2:
        default:
        {
            overlayToggle.setBounds (takeTop (area, 22));
            takeTop (area, 6);
            liveTextLabel.setBounds (takeTop (area, 14));
            takeTop (area, 2);
            liveTextBox.setBounds (takeTop (area, 22));
            takeTop (area, 3);
            layOutPair (takeTop (area, 22), textStyleLabel, textStyleBox);
            takeTop (area, 3);
            layOutPair (takeTop (area, 22), textSizeRow.label, textSizeRow.slider);
            takeTop (area, 2);
            layOutPair (takeTop (area, 22), textBounceRow.label, textBounceRow.slider);
            takeTop (area, 2);
            layOutPair (takeTop (area, 22), textPosYRow.label, textPosYRow.slider);
            takeTop (area, 6);
            logoSectionLabel.setBounds (takeTop (area, 14));
            takeTop (area, 2);
            logoEffectBox.setBounds (takeTop (area, 22));
            takeTop (area, 3);
            {
                auto strip = takeTop (area, 22);
                // Two halves with a gap of 4: at W = 284 both buttons get 140.
                loadPngButton.setBounds (takeLeft (strip, juce::jmin (W, (W - 4) / 2)));
                takeLeft (strip, 4);
                mediaTrackButton.setBounds (strip);
            }
            takeTop (area, 3);
            {
                auto strip = takeTop (area, 22);
                emblemToggle.setBounds (takeLeft (strip, juce::jmin (W, 112)));
                takeLeft (strip, 4);
                // Measured after the toggle and its gap are gone: 284 - 112 - 4 = 168, which
                // leaves 82 for each of the two buttons.
                const int R = strip.getWidth();
                centerButton.setBounds (takeLeft (strip, juce::jmin (R, (R - 4) / 2)));
                takeLeft (strip, 4);
                clearButton.setBounds (strip);
            }
            takeTop (area, 4);
            // The order of this array is the order on screen.
            InspectorRow* logoRows[] = { &logoFxAmountRow, &logoScaleRow, &logoOpacityRow, &logoPosXRow, &logoPosYRow, &logoRotateRow };
            for (int i = 0; i < 6; ++i)
            {
                if (i > 0)
                    takeTop (area, 2);
                layOutPair (takeTop (area, 22), logoRows[i]->label, logoRows[i]->slider);
            }
            break;
        }
    }
    // The area began at 0 and each strip moved its top down, so the top is now the height used.
    return area.getY();
}
} // namespace gwk
