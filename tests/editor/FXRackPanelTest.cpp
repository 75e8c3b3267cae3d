// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter inspector: its rows against the parameter layout, tabs, badge, buttons, live text,
// hand-edit reporting (with a real mouse drag under Xvfb) and a look at every tab.
#include "editor/AuralithLookAndFeel.h"
#include "editor/EffectsLibraryTestSupport.h"
#include "editor/FXRackPanel.h"
#include <dlfcn.h>

using gwk::FXRackPanel;
using gwk::test::colourNear;
using gwk::test::PanelFixture;

// Xlib, declared here rather than included: its macros (KeyPress, None, Bool...) clash with JUCE's names.
extern "C"
{
// Left incomplete on purpose: the test handles the display through a pointer and passes it back to
// Xlib, so the struct's contents are not needed. The signatures have to match the C library's own,
// since extern "C" linkage carries no parameter types that a linker could check.
struct _XDisplay;
_XDisplay* XOpenDisplay (const char*);
int XCloseDisplay (_XDisplay*);
int XSync (_XDisplay*, int);
}

namespace
{
// One expected inspector row: the tab that shows it (0 to 3), the text of its label and the id of
// the parameter its slider controls.
struct ExpectedRow
{
    int tab;
    const char* label;
    const char* id;
};

// RowsMatchTheParameterLayout compares this table with getRows() index by index, so the order
// counts as much as the contents. The tabs hold 11, 10, 9 and 11 rows, 41 together. A row added
// to, moved in or renamed in the panel needs the same change here.
const ExpectedRow kRows[] = {
    { 0, "Camera Zoom", "cam_distance" },        { 0, "Auto-Orbit", "cam_auto_orbit" },
    { 0, "Camera Yaw", "cam_yaw" },              { 0, "Camera Pitch", "cam_pitch" },
    { 0, "Vertex Deform", "mesh_deform_amount" }, { 0, "Kick Punch", "cam_kick_zoom_punch" },
    { 0, "Depth Fog", "cam_depth_fog" },          { 0, "Line Width", "line_thickness" },
    { 0, "Surface Fill", "fill_opacity" },        { 0, "Grid Rows", "grid_rows" },
    { 0, "Grid Columns", "grid_cols" },           { 1, "Hue Shift", "color_hue_shift" },
    { 1, "Saturation", "color_saturation" },      { 1, "Pitch -> Hue", "color_pitch_to_hue" },
    { 1, "Bloom Glow", "fx_bloom" },              { 1, "Motion Trail", "fx_feedback_trail" },
    { 1, "Beat Glitch", "fx_glitch" },            { 1, "Chromatic", "fx_chromatic" },
    { 1, "CRT Lines", "fx_crt_scanlines" },       { 1, "Kaleidoscope", "fx_kaleidoscope" },
    { 1, "Vignette", "fx_vignette" },             { 2, "Text Size", "overlay_text_scale" },
    { 2, "Text Bounce", "overlay_text_bounce" },  { 2, "Text Pos Y", "overlay_text_pos_y" },
    { 2, "Logo FX Amt", "overlay_logo_fx_amount" }, { 2, "Logo Scale", "overlay_logo_scale" },
    { 2, "Logo Opacity", "overlay_logo_opacity" }, { 2, "Logo Pos X", "overlay_logo_pos_x" },
    { 2, "Logo Pos Y", "overlay_logo_pos_y" },    { 2, "Logo Rotate", "overlay_logo_rotation" },
    { 3, "Input Gain dB", "master_gain" },        { 3, "Reactivity", "master_reactivity" },
    { 3, "Smoothing", "smoothing" },              { 3, "Beat Sens.", "beat_sensitivity" },
    { 3, "Anim Speed", "anim_speed" },            { 3, "Sub 20-60Hz", "band_sub_gain" },
    { 3, "Bass 60-250", "band_bass_gain" },       { 3, "Low-Mid", "band_lowmid_gain" },
    { 3, "High-Mid", "band_highmid_gain" },       { 3, "Air 6k-20k", "band_air_gain" },
    { 3, "A/V Sync ms", "av_sync_offset_ms" },
};

// Builds a fresh panel on the fixture's parameter state for each test. As the state belongs to the
// base class, it is constructed before the panel and destroyed after it, which the panel's
// attachments rely on.
struct Inspector : PanelFixture
{
    std::unique_ptr<FXRackPanel> panel = std::make_unique<FXRackPanel> (state);
    juce::StringArray reports;

    // Logs each hand-edit report as id=value with four decimals, for example "fx_bloom=0.2500". A
    // test has to call this itself; until then the callback is unset and nothing is collected.
    void recordHandEdits()
    {
        panel->onParameterEditedByHand = [this] (const juce::String& id, float v) { reports.add (id + "=" + juce::String (v, 4)); };
    }
    // Looks a row up by parameter id. The result is a reference, so the id has to be one that the
    // panel really has a row for, in practice one from kRows.
    FXRackPanel::InspectorRow& row (const char* id)
    {
        auto* r = panel->findRow (id);
        EXPECT_NE (r, nullptr) << id;
        return *r;
    }
    // The parameter's 0 to 1 value in the four-decimal format that recordHandEdits uses, so that
    // the two can be compared as strings.
    juce::String normalised (const char* id) { return juce::String (state.getParameter (id)->getValue(), 4); }
};

/** Visible state of the controls that belong to one tab only. */
juce::String visibleSet (FXRackPanel& p)
{
    // Collects one word per visible group and joins them with spaces, giving "rows1 palette" for
    // tab 1. Rows of two tabs showing at once would add a second "rows" word, and the comparison
    // with the expected string would fail.
    juce::StringArray out;
    for (auto* r : p.getRows())
    {
        // A row's label and slider must be shown and hidden together; checking it here lets the
        // rest of the function look at the slider alone.
        EXPECT_EQ (r->label.isVisible(), r->slider.isVisible()) << r->parameterId;
        if (r->slider.isVisible())
            out.addIfNotAlreadyThere ("rows" + juce::String (r->tab));
    }
    if (p.wireframeToggle.isVisible())
        out.add ("wireframe");
    if (p.paletteBox.isVisible() && p.paletteLabel.isVisible())
        out.add ("palette");
    // Two flags tell the three cases apart: the whole group visible, none of it, or a mixture. The
    // mixture yields "text&logo partly", which matches no expected string, so a single forgotten
    // control makes the test fail.
    bool all2 = true, any2 = false;
    for (juce::Component* c : { (juce::Component*) &p.liveTextLabel, (juce::Component*) &p.liveTextBox, (juce::Component*) &p.textStyleLabel,
                                (juce::Component*) &p.textStyleBox, (juce::Component*) &p.logoSectionLabel, (juce::Component*) &p.logoEffectBox,
                                (juce::Component*) &p.emblemToggle, (juce::Component*) &p.centerButton, (juce::Component*) &p.loadPngButton,
                                (juce::Component*) &p.mediaTrackButton, (juce::Component*) &p.clearButton })
    {
        all2 = all2 && c->isVisible();
        any2 = any2 || c->isVisible();
    }
    if (all2)
        out.add ("text&logo");
    else if (any2)
        out.add ("text&logo partly");
    // The tab buttons belong to no tab and have to stay visible whichever one is active.
    for (auto& b : p.tabButtons)
        EXPECT_TRUE (b.isVisible());
    return out.joinIntoString (" ");
}

// Writes the four toggle states as digits, tab 0 first: "0001" means that tab 3 alone is lit. No
// lit tab, or two of them, shows up just as clearly.
juce::String toggledTabs (FXRackPanel& p)
{
    juce::String s;
    for (int i = 0; i < 4; ++i)
        s << (p.tabButtons[i].getToggleState() ? "1" : "0");
    return s;
}
} // namespace

// Walks the panel's rows beside kRows, then does the same for the combo boxes and toggles,
// changing values from both ends to prove that control and parameter are linked.
TEST_F (Inspector, RowsMatchTheParameterLayout)
{
    const auto& rows = panel->getRows();
    // Has to be fatal: the loop below uses the index for both lists, and with different lengths it
    // could read past the end of kRows.
    ASSERT_EQ (rows.size(), std::size (kRows));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE (kRows[i].id);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (state.getParameter (kRows[i].id));
        ASSERT_NE (parameter, nullptr) << "the inspector names a parameter id that does not exist: " << kRows[i].id;
        EXPECT_EQ (rows[i]->tab, kRows[i].tab);
        EXPECT_EQ (rows[i]->label.getText(), kRows[i].label);
        EXPECT_EQ (rows[i]->parameterId, kRows[i].id);
        ASSERT_NE (rows[i]->attachment, nullptr);

        // The attachment gives the slider its parameter's range and keeps the two in step both ways.
        auto& slider = rows[i]->slider;
        const auto range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ ((float) slider.getMinimum(), range.start);
        EXPECT_FLOAT_EQ ((float) slider.getMaximum(), range.end);
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearHorizontal);
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxRight);
        EXPECT_EQ (slider.getTextBoxWidth(), 48);
        EXPECT_EQ (slider.getTextBoxHeight(), 18);
        EXPECT_TRUE (slider.isTextBoxEditable());
        // The slider is read straight after the write, with no messages pumped, so the attachment
        // must update it synchronously on this thread. The expected value is taken back from the
        // parameter instead of assuming 0.25, because a parameter with steps snaps to its nearest
        // one.
        parameter->setValueNotifyingHost (0.25f);
        EXPECT_NEAR (slider.getValue(), range.convertFrom0to1 (parameter->getValue()), 1e-4);
        // The opposite direction: the slider works in the parameter's real units, so 0.75 is
        // converted through the range first. Comparing with the slider's value afterwards again
        // leaves room for snapping.
        slider.setValue (range.convertFrom0to1 (0.75f), juce::sendNotificationSync);
        EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getValue()), slider.getValue(), 1e-3);
    }

    // The combo boxes and toggles: item n is choice n - 1; the toggles follow their parameters.
    const struct
    {
        // The box, the id of the choice parameter behind it and the names it should offer, in
        // order.
        juce::ComboBox* box;
        const char* id;
        juce::StringArray items;
    } combos[] = { { &panel->paletteBox, "palette_index", gwk::getPaletteChoiceNames() },
                   { &panel->textStyleBox, "overlay_text_style", gwk::getOverlayTextStyleNames() },
                   { &panel->logoEffectBox, "overlay_logo_fx_mode", gwk::getLogoEffectNames() } };
    for (const auto& c : combos)
    {
        SCOPED_TRACE (c.id);
        ASSERT_EQ (c.box->getNumItems(), c.items.size());
        for (int i = 0; i < c.items.size(); ++i)
        {
            // Item ids start at 1 because JUCE's ComboBox uses 0 for "nothing selected". This is
            // where the shift by one between item id and choice index comes from.
            EXPECT_EQ (c.box->getItemId (i), i + 1);
            EXPECT_EQ (c.box->getItemText (i), c.items[i]);
        }
        // Both directions of that shift: choice 3 has to select item id 4, and picking item id 2
        // has to store choice 1.
        setPlain (c.id, 3.0f);
        EXPECT_EQ (c.box->getSelectedId(), 4);
        c.box->setSelectedId (2, juce::sendNotificationSync);
        EXPECT_EQ (plain (c.id), 1.0f);
    }
    // The loop compares the box with the list returned by getPaletteChoiceNames(), so it would
    // accept a list of another length. This pins the number of palettes itself.
    EXPECT_EQ (panel->paletteBox.getNumItems(), 10);
    setPlain ("mesh_wireframe", 0.0f);
    EXPECT_FALSE (panel->wireframeToggle.getToggleState());
    setPlain ("overlay_show_emblem", 1.0f);
    EXPECT_TRUE (panel->emblemToggle.getToggleState());
}

// Goes through the tabs by button and then by direct call, checking the active index, the lit
// button and the visible controls against one another.
TEST_F (Inspector, TabsAndVisibility)
{
    EXPECT_EQ (panel->getActiveTab(), 0);
    EXPECT_EQ (toggledTabs (*panel), "1000");
    EXPECT_EQ (visibleSet (*panel), "rows0 wireframe");

    // What visibleSet returns for each tab. The wireframe toggle, the palette box and the text and
    // logo controls each belong to one tab, while tab 3 has nothing besides its rows.
    const char* expected[4] = { "rows0 wireframe", "rows1 palette", "rows2 text&logo", "rows3" };
    for (int t = 0; t < 4; ++t)
    {
        // Runs the button's handler directly, so no window or mouse is needed; the handler must
        // have been set by the panel.
        panel->tabButtons[t].onClick();
        EXPECT_EQ (panel->getActiveTab(), t);
        EXPECT_EQ (visibleSet (*panel), expected[t]);
    }
    // Out-of-range indices are clamped, not ignored. The loop ended on tab 3, so -2 has to move to
    // 0, and 5 then has to move from 0 to 3; a call that was ignored would fail both checks.
    panel->setActiveInspectorTab (-2);
    EXPECT_EQ (panel->getActiveTab(), 0);
    EXPECT_EQ (toggledTabs (*panel), "1000");
    panel->setActiveInspectorTab (5);
    EXPECT_EQ (panel->getActiveTab(), 3);
    EXPECT_EQ (toggledTabs (*panel), "0001");
    EXPECT_EQ (visibleSet (*panel), "rows3");
}

// Selecting a track may switch the inspector's tab, depending on the track's type and, for type 1,
// on the tab that was open.
TEST_F (Inspector, SelectedTrackPicksTheTab)
{
    const struct
    {
        // The tab open beforehand, the type of the selected track and the tab expected afterwards.
        // Type 0 leads to tab 3 and types 2 and 3 to tab 2 from wherever the panel was. Type 1
        // stays on tab 1 but goes to 0 from tabs 2 and 3. The remaining types, -1 included, leave
        // the tab alone.
        int from, type, to;
    } cases[] = {
        { 0, 0, 3 }, { 3, 0, 3 }, { 1, 0, 3 },                       // Audio: always "Audio & EQ"
        { 1, 1, 1 }, { 0, 1, 0 }, { 2, 1, 0 }, { 3, 1, 0 },          // Scene
        { 0, 2, 2 }, { 2, 2, 2 }, { 3, 3, 2 }, { 1, 3, 2 },          // Lyrics, Logo
        { 1, 4, 1 }, { 3, 5, 3 }, { 2, 7, 2 }, { 0, -1, 0 },         // Media, FX, others
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " + type " + juce::String (c.type));
        // The starting tab is set anew for each case, since the previous case has left the panel
        // on its own result.
        panel->setActiveInspectorTab (c.from);
        panel->setSelectedTrackInfo (4, "X2", "Name", c.type);
        EXPECT_EQ (panel->getActiveTab(), c.to);
        // Puts a single 1 at the expected position, so tab 2 gives "0010", the format that
        // toggledTabs returns.
        juce::String toggles ("0000");
        toggles = toggles.replaceSection (c.to, 1, "1");
        EXPECT_EQ (toggledTabs (*panel), toggles);
        // Row 0 is a tab 0 row, so its slider tells whether the controls followed the tab and not
        // just the index.
        EXPECT_TRUE (panel->getRows()[0]->slider.isVisible() == (c.to == 0));
    }
    EXPECT_EQ (panel->shownTrackIndex, 4);
    EXPECT_EQ (panel->shownTrackCode, "X2");

    // An empty code falls back to "V1" and an empty name to "Track", replacing what the earlier
    // selection left there. The type is kept as given, even one that selects no tab.
    panel->setSelectedTrackInfo (2, "", "", 7);
    EXPECT_EQ (panel->shownTrackCode, "V1");
    EXPECT_EQ (panel->shownTrackName, "Track");
    EXPECT_EQ (panel->shownTrackType, 7);
}

// Paints the panel into an image and reads single pixels to check the header's colours for
// different track types.
TEST_F (Inspector, HeaderBadge)
{
    panel->setSize (265, 606);
    const int w = 265;
    auto shot = [&] { return panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f); };

    // Starts as "V1" / "Scene 1" in the Scene colour.
    EXPECT_EQ (panel->shownTrackCode, "V1");
    EXPECT_EQ (panel->shownTrackName, "Scene 1");
    // Type 1 comes first because it is the state a new panel starts in, and the loop checks it
    // without selecting a track. Type 7 shares the colour of type 3.
    const struct
    {
        int type;
        juce::uint32 colour;
    } cases[] = { { 1, 0xff36588f }, { 0, 0xff1e6b54 }, { 2, 0xff854d0e }, { 3, 0xff7c3aed }, { 7, 0xff7c3aed } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        if (c.type != 1)
            panel->setSelectedTrackInfo (0, "", "", c.type);
        const auto img = shot();
        const auto colour = juce::Colour (c.colour);
        // The code's block is filled with the colour; the rest of the badge with it at 25 % over the header.
        EXPECT_TRUE (colourNear (img.getPixelAt (w - 110 + 3, 14), colour));
        // The badge starts 110 px from the right edge, at x = 155. The samples lie at x = 158, in
        // the code's block, and at x = 254, near the badge's far end. For type 1 the red channel
        // there goes from 35 in the header to about 35 + 0.25 * (54 - 35) = 40.
        EXPECT_TRUE (colourNear (img.getPixelAt (w - 110 + 99, 14), juce::Colour (0xff232329).overlaidWith (colour.withAlpha (0.25f))));
    }
    const auto img = shot();
    // Rows 27 and 28 straddle the header's lower edge: the first still has the header's fill and
    // the second the separating line. A header one pixel higher or lower fails one of the two.
    EXPECT_TRUE (colourNear (img.getPixelAt (60, 27), juce::Colour (0xff232329))) << "header";
    EXPECT_TRUE (colourNear (img.getPixelAt (60, 28), juce::Colour (0xff111114))) << "header line";
    EXPECT_TRUE (colourNear (img.getPixelAt (0, 300), juce::Colour (0xff2a2a32))) << "border";
}

// Covers the centre button's effect on the parameters, which callback each logo button runs, and
// when the live text box reports a change.
TEST_F (Inspector, LogoButtonsAndLiveText)
{
    // Off centre and with the emblem hidden, so that the centre button has to change all three
    // values to pass.
    setPlain ("overlay_logo_pos_x", 0.9f);
    setPlain ("overlay_logo_pos_y", 0.1f);
    setPlain ("overlay_show_emblem", 0.0f);
    panel->centerButton.onClick(); // works without callbacks
    EXPECT_NEAR (plain ("overlay_logo_pos_x"), 0.5f, 1e-4);
    EXPECT_NEAR (plain ("overlay_logo_pos_y"), 0.5f, 1e-4);
    EXPECT_EQ (plain ("overlay_show_emblem"), 1.0f);
    EXPECT_TRUE (panel->emblemToggle.getToggleState());

    // No callback is set yet. Calling an empty std::function throws, so the panel's handlers have
    // to test for one before they call it.
    panel->loadPngButton.onClick();
    panel->mediaTrackButton.onClick();
    panel->clearButton.onClick();
    juce::StringArray log;
    panel->onImportLogo = [&] { log.add ("logo"); };
    panel->onLogoToMediaTrack = [&] { log.add ("media"); };
    panel->onClearLogo = [&] { log.add ("clear"); };
    panel->onImportModel = [&] (const juce::String&, const juce::String&) { log.add ("model"); };
    // These callbacks and onImportModel belong to none of the buttons clicked below. They log
    // words that must not appear, so a button wired to the wrong callback is noticed.
    panel->onImportObjModel = panel->onImportShader = [&] { log.add ("other"); };
    // The centre button is clicked as well but adds no word, so the log holds three entries for
    // four clicks.
    for (auto* b : { &panel->loadPngButton, &panel->mediaTrackButton, &panel->clearButton, &panel->centerButton })
        b->onClick();
    EXPECT_EQ (log.joinIntoString (" "), "logo media clear");

    // Every text change reports the whole text, an empty one included.
    juce::StringArray texts;
    // The brackets make an empty text visible in the log: without them, a report of "" could not
    // be told from a missing one in the joined string.
    panel->onOverlayTextChanged = [&] (const juce::String& t) { texts.add ("[" + t + "]"); };
    EXPECT_EQ (panel->liveTextBox.getTextToShowWhenEmpty(), "Type live overlay text (or leave empty for timeline)...");
    // JUCE's TextEditor delivers its change notification through the message queue, so the report
    // comes after setText returns. The loop pumps messages until it arrives and gives up after 200
    // rounds. Waiting before the next change also keeps the two from merging into one report.
    panel->liveTextBox.setText ("Hello", true);
    for (int i = 0; i < 200 && texts.isEmpty(); ++i)
        gwk::test::pumpMessages (5);
    panel->liveTextBox.setText ("", true);
    for (int i = 0; i < 200 && texts.size() < 2; ++i)
        gwk::test::pumpMessages (5);
    EXPECT_EQ (texts.joinIntoString (" "), "[Hello] []");
    panel->liveTextBox.setText ("quiet", false); // the editor's write after a project load
    // Gives an unwanted report time to arrive before the count is checked; without the pumping the
    // check would pass even if one were still queued.
    gwk::test::pumpMessages (20);
    EXPECT_EQ (texts.size(), 2);
}

// The counterpart of the drag test: a changed value, whatever route it takes here, must not count
// as a hand edit, because no mouse is dragging the slider.
TEST_F (Inspector, ValuesFromElsewhereAreNotHandEdits)
{
    recordHandEdits();
    auto& bloom = row ("fx_bloom");
    state.getParameter ("fx_bloom")->setValueNotifyingHost (0.6f); // host automation
    EXPECT_NEAR (bloom.slider.getValue(), plain ("fx_bloom"), 1e-4);
    bloom.slider.setValue (0.3, juce::sendNotificationSync); // what the value box does with typed text
    EXPECT_NEAR (plain ("fx_bloom"), 0.3f, 1e-3);
    // A gesture on the parameter, as another control would make, is no hand edit of this slider
    // either, so the panel cannot use parameter gestures as its sign.
    state.getParameter ("fx_bloom")->beginChangeGesture();
    state.getParameter ("fx_bloom")->setValueNotifyingHost (0.1f);
    state.getParameter ("fx_bloom")->endChangeGesture();
    EXPECT_TRUE (reports.isEmpty()) << reports.joinIntoString (", ");
}

// Drives the real pointer through the X server's XTest extension, so that JUCE sees genuine press,
// drag and release events. It follows one slider through a drag, a host write during that drag,
// the release and a typed value.
TEST_F (Inspector, RealMouseDragReportsEachStep)
{
    if (! gwk::test::hasDisplay())
        GTEST_SKIP() << "needs an X display (the test script runs the suite under Xvfb)";
    // Loaded at run time, so the test program itself does not have to link against the library. A
    // missing display skips the test, but a missing library fails it.
    void* xtst = dlopen ("libXtst.so.6", RTLD_NOW);
    ASSERT_NE (xtst, nullptr) << "libXtst (libxtst6) is needed to drive the pointer";
    using MotionFn = int (*) (_XDisplay*, int, int, int, unsigned long);
    using ButtonFn = int (*) (_XDisplay*, unsigned int, int, unsigned long);
    // The casts have to match the XTest prototypes, as dlsym returns an untyped pointer. The last
    // argument of both functions is a delay in milliseconds, which the helpers below leave at 0.
    auto fakeMotion = (MotionFn) dlsym (xtst, "XTestFakeMotionEvent");
    auto fakeButton = (ButtonFn) dlsym (xtst, "XTestFakeButtonEvent");
    ASSERT_TRUE (fakeMotion != nullptr && fakeButton != nullptr);
    // A connection of the test's own, separate from the one JUCE uses; a null name takes the
    // display from the DISPLAY environment variable.
    _XDisplay* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    // Local to the test while the panel belongs to the fixture and lives longer, so the panel has
    // to let go of it before the test returns.
    gwk::AuralithLookAndFeel lf;
    panel->setLookAndFeel (&lf);
    // Bottom right of the 1920 x 1200 test screen, away from where other tests put their windows.
    panel->setBounds (1600, 560, 265, 606);
    panel->addToDesktop (0);
    panel->setVisible (true);
    // The bloom slider belongs to tab 1; on another tab it would be hidden and the pointer could
    // not reach it.
    panel->setActiveInspectorTab (1);
    recordHandEdits();

    auto& bloom = row ("fx_bloom");
    // Pumps messages until the condition holds and returns its final state. The limit is 6000
    // rounds of 10 ms, that is 60 seconds, but a condition that comes true ends the wait at once.
    auto pumpUntil = [] (auto condition) {
        for (int i = 0; i < 6000 && ! condition(); ++i) // a minute at least: a hang guard only
            gwk::test::pumpMessages (10);
        return condition();
    };
    // Screen -1 stands for the screen the pointer is on. XSync sends the request and waits until
    // the server has handled it; without it the event could sit in Xlib's output buffer while the
    // test waits for its effect.
    auto moveTo = [&] (juce::Point<int> p) {
        fakeMotion (display, -1, p.x, p.y, 0);
        XSync (display, 0);
    };
    auto button = [&] (bool down) {
        fakeButton (display, 1, down ? 1 : 0, 0);
        XSync (display, 0);
    };
    auto underMouse = [] { return juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(); };

    // Wait until the window is on screen and the pointer over the slider's track.
    const auto track = bloom.slider.getScreenBounds().withTrimmedRight (48).reduced (10, 0);
    // The strip leaves out the 48 px value box on the right and 10 px at both ends. A slider 163
    // wide, as LayoutAndLook expects for a row, leaves 163 - 48 - 20 = 95 px. The drag starts 10
    // px in and ends at 10 + 5 * 14 = 80, so it stays on the strip.
    const juce::Point<int> start (track.getX() + 10, track.getCentreY());
    // The pointer is sent again on every try, since a move made before the window is on screen
    // would not be seen by it.
    ASSERT_TRUE (pumpUntil ([&] {
        moveTo (start);
        gwk::test::pumpMessages (10);
        return underMouse() == &bloom.slider;
    }));

    // Press and drag in five steps: each step is one report, of the parameter's value at that moment.
    button (true);
    ASSERT_TRUE (pumpUntil ([&] { return juce::Desktop::getInstance().getMainMouseSource().isDragging() || reports.size() > 0; }));
    // The result is not checked: a press that leaves the value unchanged is allowed, and then
    // there is simply no report from it.
    pumpUntil ([&] { return reports.size() > 0; });
    juce::StringArray expected;
    // Whether the press changes the value depends on where the thumb was, so both outcomes are
    // accepted. The expected list gets an entry for the press only if it was reported.
    if (reports.size() == 1) // the press itself moved the thumb
        expected.add ("fx_bloom=" + normalised ("fx_bloom"));
    for (int step = 1; step <= 5; ++step)
    {
        const int before = reports.size();
        moveTo ({ start.x + step * 14, start.y });
        // Waiting for the report before the next move keeps the steps apart; moves sent in quick
        // succession could be merged into one event and give fewer reports than steps.
        ASSERT_TRUE (pumpUntil ([&] { return reports.size() > before; })) << "step " << step;
        // Read from the parameter right after the report, so the final comparison proves that the
        // reported value was the one already stored. It also proves that a step gave a single
        // report.
        expected.add ("fx_bloom=" + normalised ("fx_bloom"));
    }
    EXPECT_EQ (reports.joinIntoString (", "), expected.joinIntoString (", "));
    EXPECT_GE (reports.size(), 5);

    // While the button is still held, a host write moves the slider and reports nothing.
    const int whileHeld = reports.size();
    // The hard case for the panel: the slider changes while the mouse button is down, but the
    // mouse is not what changed it. The held button alone is therefore not enough to call a change
    // a hand edit.
    state.getParameter ("fx_bloom")->setValueNotifyingHost (0.95f);
    gwk::test::pumpMessages (30);
    EXPECT_NEAR (bloom.slider.getValue(), plain ("fx_bloom"), 1e-4);
    EXPECT_EQ (reports.size(), whileHeld);
    button (false);
    ASSERT_TRUE (pumpUntil ([] { return ! juce::Desktop::getInstance().getMainMouseSource().isDragging(); }));
    // Letting go must not repeat the last value as another report.
    EXPECT_EQ (reports.size(), whileHeld);

    // A click on the value box opens its editor; typing a value there reports nothing.
    const auto valueBoxCentre = bloom.slider.getScreenBounds().removeFromRight (48).getCentre();
    moveTo (valueBoxCentre);
    button (true);
    button (false);
    juce::Label* valueBox = nullptr;
    // The slider's value box is a Label among its children. It is found by type, since Slider
    // gives no direct access to it.
    for (auto* child : bloom.slider.getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (child))
            valueBox = l;
    ASSERT_NE (valueBox, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return valueBox->getCurrentTextEditor() != nullptr; }));
    // Fills the editor without a change message and then presses Return, which is what commits the
    // text to the slider.
    valueBox->getCurrentTextEditor()->setText ("0.25", false);
    valueBox->getCurrentTextEditor()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    gwk::test::pumpMessages (30);
    EXPECT_NEAR (plain ("fx_bloom"), 0.25f, 1e-3);
    EXPECT_EQ (reports.size(), whileHeld) << reports.joinIntoString (", ");

    // The panel leaves the desktop and drops the look while lf still exists. The X connection is
    // closed before the library that was used with it is unloaded.
    panel->removeFromDesktop();
    panel->setLookAndFeel (nullptr);
    XCloseDisplay (display);
    dlclose (xtst);
}

// The wheel over the inspector scrolls the panel, wherever the pointer is in it: over a slider, its
// value box, a label, a combo box or a toggle, no value changes and nothing is reported as a hand edit.
TEST_F (Inspector, TheWheelScrollsThePanelAndChangesNoValue)
{
    recordHandEdits();
    // At full height the tab fits and there would be nothing to scroll, so the assertion on the
    // scroll bar guards the premise of the whole test.
    panel->setBounds (0, 0, 265, 260); // short: the Text & Logo tab scrolls
    panel->setActiveInspectorTab (2);
    auto& viewport = panel->tabViewport;
    ASSERT_TRUE (viewport.getVerticalScrollBar().isVisible());

    auto& logoFx = row ("overlay_logo_fx_amount");
    // Well away from both ends of the range, so a wheel step in either direction would show as a
    // change.
    state.getParameter ("overlay_logo_fx_amount")->setValueNotifyingHost (0.65f);
    juce::StringArray values;
    // A snapshot of the rows on all four tabs, hidden ones included, to be compared as one string
    // after the wheel events.
    for (auto* r : panel->getRows())
        values.add (r->parameterId + "=" + normalised (r->parameterId.toRawUTF8()));
    const auto choices = juce::String (panel->textStyleBox.getSelectedId()) + "/" + juce::String (panel->logoEffectBox.getSelectedId());

    const std::pair<const char*, juce::Component*> targets[] = {
        { "a slider", &logoFx.slider },        { "its label", &logoFx.label },
        { "a combo box", &panel->textStyleBox },
        { "another combo box", &panel->logoEffectBox }, { "a toggle", &panel->emblemToggle },
    };
    for (const auto& [what, target] : targets)
    {
        SCOPED_TRACE (what);
        ASSERT_NE (target, nullptr);
        // Back to the top for each target, so that a position above 0 can come from this target's
        // event alone.
        viewport.setViewPosition (0, 0);
        // Built by hand with the target as both event and originating component and the pointer at
        // its centre, so the test needs neither a window nor a real mouse.
        const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(),
                                      target->getLocalBounds().getCentre().toFloat(), juce::ModifierKeys(), 1.0f, 0.0f,
                                      0.0f, 0.0f, 0.0f, target, target, juce::Time::getCurrentTime(),
                                      target->getLocalBounds().getCentre().toFloat(), juce::Time::getCurrentTime(), 0,
                                      false);
        juce::MouseWheelDetails down {};
        // A negative deltaY scrolls towards the end of the content, which raises the view position
        // from 0. The braces set the other fields to zero or false.
        down.deltaY = -0.5f;
        // Handed straight to the control under the pointer. The view can move only if that control
        // passes the event on to its parents instead of using it to change its own value.
        target->mouseWheelMove (event, down);
        EXPECT_GT (viewport.getViewPositionY(), 0) << "the panel scrolled";
    }

    juce::StringArray after;
    for (auto* r : panel->getRows())
        after.add (r->parameterId + "=" + normalised (r->parameterId.toRawUTF8()));
    EXPECT_EQ (after.joinIntoString (", "), values.joinIntoString (", "));
    EXPECT_EQ (juce::String (panel->textStyleBox.getSelectedId()) + "/" + juce::String (panel->logoEffectBox.getSelectedId()), choices);
    EXPECT_TRUE (reports.isEmpty()) << reports.joinIntoString (", ");
}

// Pins the pixel layout of the tabs at 265 x 606, saves a picture of each and then tries a panel
// too narrow for any content. A deliberate change of spacing in the panel has to be repeated in
// these numbers.
TEST_F (Inspector, LayoutAndLook)
{
    gwk::AuralithLookAndFeel lf;
    panel->setLookAndFeel (&lf);
    panel->setBounds (0, 0, 265, 606);

    // The four tab texts do not fit one row at a readable size: two rows of two, each text on one line.
    using R = juce::Rectangle<int>;
    ASSERT_TRUE (panel->tabsInTwoRows());
    // With 8 px margins 265 - 16 = 249 px remain, and two buttons with a 3 px gap get (249 - 3) /
    // 2 = 123 each. The second column starts at 8 + 123 + 3 = 134 and the second row at 34 + 22 +
    // 3 = 59.
    EXPECT_EQ (panel->tabButtons[0].getBounds(), R (8, 34, 123, 22));
    EXPECT_EQ (panel->tabButtons[1].getBounds(), R (134, 34, 123, 22));
    EXPECT_EQ (panel->tabButtons[2].getBounds(), R (8, 59, 123, 22));
    EXPECT_EQ (panel->tabButtons[3].getBounds(), R (134, 59, 123, 22));
    for (auto& b : panel->tabButtons)
        EXPECT_LE (b.getWidthNeeded(), b.getWidth()) << b.getButtonText();

    // The tab's controls lie in the scrolled area below the tabs; at this height nothing scrolls.
    const int top = 89;
    // The second tab row ends at 59 + 22 = 81, and 8 px below it the content starts at 89. With 6
    // px left free at the bottom the viewport is 606 - 89 - 6 = 511 high.
    EXPECT_EQ (panel->tabViewport.getBounds(), R (8, top, 249, 606 - top - 6));
    // The controls sit in the scrolled content, so their own bounds are relative to that. This
    // converts them to panel coordinates, which match the numbers below as long as the view is not
    // scrolled.
    auto at = [&] (juce::Component& c) { return panel->getLocalArea (&c, c.getLocalBounds()); };
    EXPECT_EQ (at (row ("cam_distance").label), R (8, top, 86, 26));
    // Label and slider share the width: 8 + 86 = 94 is where the slider starts, and 94 + 163 = 257
    // is the right edge of the 249 px content.
    EXPECT_EQ (at (row ("cam_distance").slider), R (94, top, 163, 26));
    EXPECT_EQ (at (row ("cam_auto_orbit").slider).getY(), top + 29);
    // Below the eleven rows of tab 0, which follow each other at 29 px, with 4 px extra: 89 + 319
    // + 4 = 412.
    EXPECT_EQ (at (panel->wireframeToggle), R (8, top + 11 * 29 + 4, 249, 22));
    EXPECT_FALSE (panel->tabViewport.getVerticalScrollBar().isVisible());

    panel->setActiveInspectorTab (1);
    EXPECT_EQ (at (panel->paletteBox), R (94, top, 163, 26));
    // The palette box takes the first place on this tab, so the rows begin one 32 px step further
    // down.
    EXPECT_EQ (at (row ("color_hue_shift").slider).getY(), top + 32);

    panel->setActiveInspectorTab (2);
    EXPECT_EQ (at (panel->overlayToggle), R (8, top, 249, 22));
    const int text = top + 28;
    // Offsets on this tab are counted from below the overlay toggle, at 89 + 28 = 117, so moving
    // the toggle shifts the whole group without touching the other numbers.
    EXPECT_EQ (at (panel->liveTextLabel), R (8, text, 249, 14));
    EXPECT_EQ (at (panel->liveTextBox), R (8, text + 16, 249, 22));
    EXPECT_EQ (at (panel->textStyleBox), R (94, text + 41, 163, 22));
    EXPECT_EQ (at (row ("overlay_text_pos_y").slider).getY(), text + 114);
    EXPECT_EQ (at (panel->logoEffectBox), R (8, text + 158, 249, 22));
    EXPECT_EQ (at (panel->loadPngButton), R (8, text + 183, 122, 22));
    EXPECT_EQ (at (panel->mediaTrackButton), R (134, text + 183, 123, 22));
    // Three controls with 4 px gaps fill the line: 8 + 112 + 4 = 124, 124 + 64 + 4 = 192 and 192 +
    // 65 = 257, the content's right edge.
    EXPECT_EQ (at (panel->emblemToggle), R (8, text + 208, 112, 22));
    EXPECT_EQ (at (panel->centerButton), R (124, text + 208, 64, 22));
    EXPECT_EQ (at (panel->clearButton), R (192, text + 208, 65, 22));
    EXPECT_EQ (at (row ("overlay_logo_fx_amount").slider).getY(), text + 234);
    // The six logo rows are 24 px apart and rotation is the last, hence five steps: 117 + 234 +
    // 120 = 471, still inside a viewport that ends at 600.
    EXPECT_EQ (at (row ("overlay_logo_rotation").slider).getY(), text + 234 + 5 * 24);
    EXPECT_FALSE (panel->tabViewport.getVerticalScrollBar().isVisible());

    // Every tab, painted for a look.
    panel->setSelectedTrackInfo (2, "A1", "Kick & Bass Stem", 0);
    for (int t = 0; t < 4; ++t)
    {
        panel->setActiveInspectorTab (t);
        const auto img = panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);
        EXPECT_TRUE (gwk::test::savePng (img, "inspector_tab" + juce::String (t) + "_265x606.png").existsAsFile());
    }

    // Narrower than 16 pixels: the content area has width 0, and so has every control.
    panel->setBounds (0, 0, 12, 606);
    for (int t = 0; t < 4; ++t)
    {
        panel->setActiveInspectorTab (t);
        // A copy of the child list, because auto drops the reference. Adding the content's
        // children therefore leaves the panel's own list untouched.
        auto children = panel->getChildren();
        children.addArray (panel->tabContent.getChildren());
        for (auto* c : children)
        {
            // Controls of the other tabs are skipped; they are hidden and may keep bounds from an
            // earlier layout.
            if (c->isVisible())
            {
                EXPECT_EQ (c->getWidth(), 0) << c->getName() << " on tab " << t;
            }
        }
    }
    panel->setLookAndFeel (nullptr);
}

namespace
{
// Checks the link between the overlay toggle and its parameter, and which actions switch the
// overlay on by themselves.
TEST_F (Inspector, TheOverlaySwitchAndWhatTurnsItOn)
{
    // The toggle follows the parameter both ways.
    EXPECT_EQ (panel->overlayToggle.getButtonText(), "Enable Text/Logo Overlay");
    // The starting state has to be off, or the toggle's first change below would prove nothing.
    ASSERT_EQ (plain ("overlay_enabled"), 0.0f);
    EXPECT_FALSE (panel->overlayToggle.getToggleState());
    panel->overlayToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (plain ("overlay_enabled"), 1.0f);
    setPlain ("overlay_enabled", 0.0f);
    EXPECT_FALSE (panel->overlayToggle.getToggleState());

    // What the user asks to see turns it on; an emptied title box does not.
    struct Case
    {
        // The name shown on failure, the action to run and the value overlay_enabled should have
        // afterwards.
        const char* what;
        std::function<void()> act;
        float expected;
    };
    // The order matters: emptying the title is a change only because the case before it left
    // "HELLO" in the box. The text cases pump messages since the editor reports asynchronously,
    // while the button's handler acts at once.
    const Case cases[] = {
        { "typing a title", [&] { panel->liveTextBox.setText ("HELLO", true); gwk::test::pumpMessages (20); }, 1.0f },
        { "emptying the title", [&] { panel->liveTextBox.setText ({}, true); gwk::test::pumpMessages (20); }, 0.0f },
        { "Center", [&] { panel->centerButton.onClick(); }, 1.0f },
    };
    for (const auto& c : cases)
    {
        // Switched off before each action, so that a 1 afterwards can come from that action alone.
        setPlain ("overlay_enabled", 0.0f);
        c.act();
        EXPECT_EQ (plain ("overlay_enabled"), c.expected) << c.what;
    }
    // On stays on.
    setPlain ("overlay_enabled", 1.0f);
    panel->liveTextBox.setText ("AGAIN", true);
    gwk::test::pumpMessages (20);
    EXPECT_EQ (plain ("overlay_enabled"), 1.0f);
}
} // namespace

namespace
{
// Measures the texts on all tabs at both heights and compares them with the room their controls
// have, so a longer label or a narrower control fails here instead of being squeezed on screen.
TEST_F (Inspector, NoTextIsSqueezedOrTinyAtTheDefaultSizes)
{
    gwk::AuralithLookAndFeel lf;
    panel->setLookAndFeel (&lf);
    for (const int height : { 488, 606 }) // the studio's default standalone and host sizes
    {
        panel->setBounds (0, 0, 265, height);
        for (auto& b : panel->tabButtons)
        {
            EXPECT_LE (b.getWidthNeeded(), b.getWidth()) << b.getButtonText();
            EXPECT_GE (FXRackPanel::TabButton::getTabFont().getHeight(), 10.0f);
        }
        for (int t = 0; t < 4; ++t)
        {
            panel->setActiveInspectorTab (t);
            for (auto* c : panel->tabContent.getChildren())
            {
                if (! c->isVisible())
                    continue;
                // The kinds of control are told apart by type, as each has its own way of giving
                // the room it needs. Hidden controls were skipped above, so each text is measured
                // on the tab that shows it.
                if (auto* l = dynamic_cast<juce::Label*> (c))
                {
                    // The text's width plus the label's own left and right border must fit,
                    // because the border is taken off before the text is drawn.
                    const auto need = l->getFont().getStringWidthFloat (l->getText()) + (float) l->getBorderSize().getLeftAndRight();
                    EXPECT_LE (need, (float) l->getWidth()) << l->getText();
                    EXPECT_GE (l->getFont().getHeight(), 10.0f) << l->getText();
                }
                else if (auto* toggle = dynamic_cast<FXRackPanel::InspectorToggle*> (c))
                {
                    EXPECT_LE (toggle->getWidthNeeded(), toggle->getWidth()) << toggle->getButtonText();
                }
                else if (auto* button = dynamic_cast<juce::TextButton*> (c))
                {
                    const auto font = lf.getTextButtonFont (*button, button->getHeight());
                    // The text needs 16 px of spare width in the button, measured in the font that
                    // the look picks for that button and height.
                    EXPECT_LE (font.getStringWidthFloat (button->getButtonText()) + 16.0f, (float) button->getWidth())
                        << button->getButtonText();
                }
                else if (auto* combo = dynamic_cast<juce::ComboBox*> (c))
                {
                    // A long choice ends in "..." rather than being squeezed.
                    ASSERT_NE (dynamic_cast<FXRackPanel::InspectorComboBox*> (combo), nullptr);
                    for (auto* child : combo->getChildren())
                        if (auto* text = dynamic_cast<juce::Label*> (child))
                        {
                            // A minimum scale of 1 forbids the label to compress its text
                            // horizontally, which leaves shortening as the way to fit a long
                            // choice.
                            EXPECT_EQ (text->getMinimumHorizontalScale(), 1.0f);
                            EXPECT_GE (text->getFont().getHeight(), 10.0f);
                        }
                }
            }
        }
    }
    panel->setLookAndFeel (nullptr);
}
} // namespace
