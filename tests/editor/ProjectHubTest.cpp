// SPDX-License-Identifier: GPL-3.0-or-later
// The project hub's panel: its settings record, pages, layout and painting.
#include "ProjectHubTestSupport.h"
#include "editor/AuralithLookAndFeel.h"

using namespace gwk;
using namespace gwk::test::hub;

namespace
{
using ProjectHubPanel = HubFixture;

// Pointers into the hub, so the result must not outlive it. expectPageShown holds these seven to
// one rule: shown in start-up mode on page 0, hidden otherwise.
std::vector<juce::Component*> startChoices (ProjectLauncher& h)
{
    return { &h.startHeading,        &h.newBlankButton,      &h.openDemoButton,      &h.openSavedButton,
             &h.newBlankDescription, &h.openDemoDescription, &h.openSavedDescription };
}

// The outer position is the page number as setActiveCategory takes it, so the order of the four
// groups matters. Each group starts with the control placed highest on its page, which the PNG
// test picks with front().
std::vector<std::vector<juce::Component*>> pageControls (ProjectLauncher& h)
{
    return {
        { &h.titleLabel, &h.titleEditor, &h.resolutionLabel, &h.resolutionCombo, &h.frameRateLabel, &h.frameRateCombo },
        { &h.deviceLabel, &h.deviceCombo, &h.sampleRateLabel, &h.sampleRateCombo, &h.testToneButton, &h.outputLabel },
        { &h.openGLToggle, &h.hudToggle, &h.vjToggle, &h.maximizeButton },
        { &h.saveStateButton, &h.loadStateButton, &h.resetTilesButton, &h.resetParametersButton },
    };
}

/** Checks which controls show for a mode and page, and that the always-shown ones do. */
void expectPageShown (ProjectLauncher& h, bool startup, int page)
{
    SCOPED_TRACE (juce::String ("startup ") + (startup ? "on" : "off") + ", page " + juce::String (page));
    EXPECT_EQ (h.getActiveCategory(), page);
    for (auto* c : startChoices (h))
        EXPECT_EQ (c->isVisible(), startup && page == 0) << c->getName();
    // The controls of all four pages are checked, so one left over from the page before fails just
    // like a missing one.
    const auto pages = pageControls (h);
    for (int p = 0; p < 4; ++p)
        for (auto* c : pages[(size_t) p])
            EXPECT_EQ (c->isVisible(), p == page) << "control of page " << p;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (h.categoryButtons[(size_t) i].isVisible());
        EXPECT_EQ (h.categoryButtons[(size_t) i].getToggleState(), i == page) << "category button " << i;
    }
    EXPECT_TRUE (h.openLabButton.isVisible());
    EXPECT_TRUE (h.applyButton.isVisible());
    EXPECT_EQ (h.headerCloseButton.isVisible(), ! startup);
    EXPECT_EQ (h.footerCloseButton.isVisible(), ! startup);
}

juce::String renderFolder()
{
    auto dir = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile (
        "editor_renders");
    dir.createDirectory();
    return dir.getFullPathName();
}

// Returns void because the ASSERT macros leave a function with a plain return. A failure ends just
// this helper: the calling test is marked as failed but goes on to the next picture.
void writePng (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (renderFolder()).getChildFile (name);
    // juce::FileOutputStream appends to a file that exists, so without this a second run would put
    // the new picture behind the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

// Calls paint() directly, so child controls are left out and the pixels are the hub's own
// background, bars and title. The colour beneath takes the place of whatever would lie behind the
// hub, which makes the dimming measurable. The hub must have its size first, since the image takes
// it.
juce::Image paintPanelOnly (ProjectLauncher& h, juce::Colour beneath)
{
    juce::Image img (juce::Image::ARGB, h.getWidth(), h.getHeight(), true);
    juce::Graphics g (img);
    g.fillAll (beneath);
    h.paint (g);
    return img;
}

// Compares red, green and blue each within the tolerance and leaves alpha out. The channels are
// unsigned bytes but widen to int in the subtraction, so a negative difference reaches std::abs
// intact. A point outside the image reads as transparent black, so a wrong position shows up as a
// colour mismatch.
void expectPixel (const juce::Image& img, int x, int y, juce::uint32 argb, int tolerance = 1)
{
    const auto actual = img.getPixelAt (x, y);
    const auto expected = juce::Colour (argb);
    const bool near = std::abs (actual.getRed() - expected.getRed()) <= tolerance
                      && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
                      && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
    EXPECT_TRUE (near) << "at (" << x << ", " << y << "): " << actual.toString() << " vs " << expected.toString();
}
} // namespace

TEST_F (ProjectHubPanel, FreshHubHasDefaultsAndStartsOnTheFirstPageInStartupMode)
{
    const auto& s = hub.getSettings();
    EXPECT_EQ (s.name, "Untitled Auralith Project");
    EXPECT_EQ (s.width, 1920);
    EXPECT_EQ (s.height, 1080);
    EXPECT_EQ (s.fps, 60);
    // The default label is not the one preset 1 sets for the same size, "16:9 Landscape (1080p)";
    // it stays until a preset or another record replaces it.
    EXPECT_EQ (s.aspectLabel, "16:9 Landscape HD (1920x1080)");
    EXPECT_TRUE (s.openTimelineEditor);

    EXPECT_TRUE (hub.isStartupMode());
    expectPageShown (hub, true, 0);
    EXPECT_EQ (hub.titleEditor.getText(), "Untitled Auralith Project");
    EXPECT_EQ (hub.resolutionCombo.getSelectedId(), 1);
    EXPECT_EQ (hub.frameRateCombo.getSelectedId(), 3);
    EXPECT_EQ (hub.sampleRateCombo.getSelectedId(), 2);
    EXPECT_EQ (hub.deviceCombo.getNumItems(), 0);
    EXPECT_EQ (hub.resolutionCombo.getNumItems(), 5);
    EXPECT_EQ (hub.frameRateCombo.getItemText (3), "120 FPS (Ultra-Responsive Live Stage)");
    EXPECT_EQ (hub.outputLabel.getText(), "Active Speaker Output: System Default (PipeWire / ALSA)");
    // A hub just built has a text of its own here. setStartupMode replaces it, even for the mode
    // the hub is already in.
    EXPECT_EQ (hub.applyButton.getButtonText(), "Apply & Open Edit Timeline");
    EXPECT_EQ (hub.categoryButtons[0].getButtonText(), "Project Hub");
    EXPECT_FALSE (hub.isVisible()) << "the editor shows the hub";
    EXPECT_EQ (hub.getCurrentChooser(), nullptr);
}

TEST_F (ProjectHubPanel, ToggleStatesComeFromTheStageOnceWhenTheHubIsBuilt)
{
    EXPECT_FALSE (hub.openGLToggle.getToggleState());
    EXPECT_TRUE (hub.hudToggle.getToggleState());
    EXPECT_FALSE (hub.vjToggle.getToggleState());

    // All three are turned to the opposite of what the first hub read, so the second can pass only
    // by reading the stage itself.
    stage.openGLEnabled = true;
    stage.hudEnabled = false;
    stage.vjOutput.enabled = true;
    RecordingHub second (processor, stage);
    EXPECT_TRUE (second.openGLToggle.getToggleState());
    EXPECT_FALSE (second.hudToggle.getToggleState());
    EXPECT_TRUE (second.vjToggle.getToggleState());

    // Later changes on the stage are not read back.
    EXPECT_TRUE (hub.hudToggle.getToggleState());
}

TEST_F (ProjectHubPanel, StartupModeSwitchesTextsAndCloseButtonsAndReturnsToTheFirstPage)
{
    // Twelve passes: the hub starts in start-up mode, so the first pass of each mode is a real
    // switch and the three after it repeat the mode already set. Those must return to page 0 too.
    for (const bool startup : { false, true, false })
        for (int from = 0; from < 4; ++from)
        {
            hub.setActiveCategory (from);
            hub.setStartupMode (startup);
            expectPageShown (hub, startup, 0);
            EXPECT_EQ (hub.categoryButtons[0].getButtonText(), startup ? "Project Hub" : "Master Settings");
            EXPECT_EQ (hub.applyButton.getButtonText(), startup ? "Launch Timeline Editor" : "Apply & Return");
        }
}

TEST_F (ProjectHubPanel, EachPageShowsItsOwnControlsInBothModesAndCategoriesClamp)
{
    for (const bool startup : { true, false })
    {
        hub.setStartupMode (startup);
        for (int page = 0; page < 4; ++page)
        {
            hub.setActiveCategory (page);
            expectPageShown (hub, startup, page);
        }
        // Out-of-range pages go to the nearest end: -1 gives 0 and 9 gives 3. The page before each
        // call is at the other end, 3 and then 0, so an ignored call would fail.
        hub.setActiveCategory (-1);
        expectPageShown (hub, startup, 0);
        hub.setActiveCategory (9);
        expectPageShown (hub, startup, 3);
    }

    // The category buttons switch pages themselves and never toggle on their own.
    hub.setStartupMode (false);
    // setStartupMode left page 0 active, so in this order each click goes to a page other than the
    // current one.
    for (int page : { 2, 3, 0, 1 })
    {
        click (hub.categoryButtons[(size_t) page]);
        expectPageShown (hub, false, page);
    }
    // Page 1 is already active. A button that toggled itself on a click would go off here.
    click (hub.categoryButtons[1]);
    expectPageShown (hub, false, 1);
}

TEST_F (ProjectHubPanel, SetProjectSettingsSelectsMatchingItemsWithoutFiringChanges)
{
    int comboChanges = 0;
    // Assigning onChange replaces whatever handler was there, so a change fired by mistake is
    // counted and does not reach the settings.
    hub.resolutionCombo.onChange = [&] { ++comboChanges; };
    hub.frameRateCombo.onChange = [&] { ++comboChanges; };
    hub.setActiveCategory (2);

    struct Case
    {
        int width, height, fps, resolutionItem, frameRateItem;
    };
    // The last two numbers are item ids. A size has to match in both width and height and a rate
    // exactly; failing that, items 1 (1920x1080) and 3 (60 FPS) are shown. So 25 FPS gives item 3,
    // although 24 is nearer, and 2160x3840, which is 4K turned upright, gives item 1 and not 2.
    const Case cases[] = {
        { 1080, 1920, 30, 3, 2 }, { 1280, 720, 25, 1, 3 }, { 3840, 2160, 24, 2, 1 }, { 1080, 1080, 120, 4, 4 },
        { 2560, 1080, 60, 5, 3 }, { 1920, 1080, 59, 1, 3 }, { 1920, 1200, 0, 1, 3 },  { 2160, 3840, -30, 1, 3 },
    };
    for (const auto& c : cases)
    {
        ProjectSettings s;
        s.name = "Show " + juce::String (c.width);
        s.width = c.width;
        s.height = c.height;
        s.fps = c.fps;
        // Neither this label nor the false below is a default, so the record must be taken over
        // whole and not rebuilt from the shown item.
        s.aspectLabel = "custom";
        s.openTimelineEditor = false;
        hub.setProjectSettings (s);

        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height) + "@" + juce::String (c.fps));
        EXPECT_EQ (hub.resolutionCombo.getSelectedId(), c.resolutionItem);
        EXPECT_EQ (hub.frameRateCombo.getSelectedId(), c.frameRateItem);
        EXPECT_EQ (hub.titleEditor.getText(), s.name);
        const auto& now = hub.getSettings();
        EXPECT_EQ (now.width, c.width); // the shown item does not rewrite the settings
        EXPECT_EQ (now.height, c.height);
        EXPECT_EQ (now.fps, c.fps);
        EXPECT_EQ (now.aspectLabel, "custom");
        EXPECT_FALSE (now.openTimelineEditor);
    }
    EXPECT_EQ (comboChanges, 0);
    EXPECT_EQ (hub.getActiveCategory(), 2);
    EXPECT_TRUE (applied.empty());
}

TEST_F (ProjectHubPanel, AspectPresetsSetSizeAndLabelAndIgnoreUnknownIds)
{
    struct Case
    {
        int id, width, height;
        const char* label;
    };
    // The order carries meaning, since one hub goes through the cases. Id 2 comes first because
    // preset 1 has the size the hub starts with. The unknown ids 0, 6 and -3 come after 5 and
    // expect its size and label to stay.
    const Case cases[] = {
        { 2, 3840, 2160, "16:9 Landscape (4K UHD)" },      { 1, 1920, 1080, "16:9 Landscape (1080p)" },
        { 3, 1080, 1920, "9:16 Vertical (Shorts/Reels)" }, { 4, 1080, 1080, "1:1 Square (1080x1080)" },
        { 5, 2560, 1080, "21:9 Ultrawide (2560x1080)" },   { 0, 2560, 1080, "21:9 Ultrawide (2560x1080)" },
        { 6, 2560, 1080, "21:9 Ultrawide (2560x1080)" },   { -3, 2560, 1080, "21:9 Ultrawide (2560x1080)" },
    };
    for (const auto& c : cases)
    {
        hub.applyAspectPreset (c.id);
        EXPECT_EQ (hub.getSettings().width, c.width) << "id " << c.id;
        EXPECT_EQ (hub.getSettings().height, c.height) << "id " << c.id;
        EXPECT_EQ (hub.getSettings().aspectLabel, c.label) << "id " << c.id;
    }
}

TEST_F (ProjectHubPanel, LayoutPlacesEveryPageInTheCentredPanelForBothModes)
{
    using R = juce::Rectangle<int>;
    // Bounds here are relative to the panel's top-left corner; checkAt moves them by the panel's
    // place in the hub, so one table serves all sizes.
    struct Placed
    {
        juce::Component* control;
        R bounds;
    };
    const auto checkAt = [&] (juce::Point<int> o, const std::vector<Placed>& placed, const juce::String& what) {
        for (const auto& p : placed)
            EXPECT_EQ (p.control->getBounds(), p.bounds.translated (o.x, o.y))
                << what << ": " << p.control->getBounds().toString() << " (panel at " << o.toString() << ")";
    };

    // left and top are half of what the hub leaves beside a 740x510 panel: (1340 - 740) / 2 = 300
    // and (840 - 510) / 2 = 165. For 739x509 the difference is -1, and -1 / 2 is 0 in C++, not -1;
    // for 600x400 it is -140 / 2 = -70 and -110 / 2 = -55.
    struct Size
    {
        int w, h, left, top;
    };
    // Odd differences and a hub smaller than the panel: division truncates toward zero.
    const Size sizes[] = { { 1340, 840, 300, 165 }, { 741, 511, 0, 0 }, { 739, 509, 0, 0 }, { 600, 400, -70, -55 } };

    for (const auto& size : sizes)
    {
        // A new hub for each size. The footer Close check below needs one that has not been in
        // settings mode yet, so start-up mode also has to be tested first.
        RecordingHub h (processor, stage);
        h.setSize (size.w, size.h);
        const juce::Point<int> o { size.left, size.top };
        ASSERT_EQ (h.getPanelOrigin(), o);
        const juce::String where = juce::String (size.w) + "x" + juce::String (size.h);

        const std::vector<Placed> always = {
            { &h.headerCloseButton, { 666, 4, 68, 30 } },    { &h.openLabButton, { 361, 471, 155, 30 } },
            { &h.applyButton, { 526, 471, 200, 30 } },       { &h.categoryButtons[0], { 10, 50, 155, 32 } },
            { &h.categoryButtons[1], { 10, 88, 155, 32 } },  { &h.categoryButtons[2], { 10, 126, 155, 32 } },
            { &h.categoryButtons[3], { 10, 164, 155, 32 } },
        };

        h.setStartupMode (true);
        checkAt (o, always, where + " start-up");
        EXPECT_TRUE (h.footerCloseButton.getBounds().isEmpty()) << "the footer Close is placed in settings mode only";
        // Each start choice takes 48: a 28 high button, a 16 high description and a gap of 4. The
        // project fields below are packed tighter than in settings mode, 50 a row: label 18, field
        // 26, gap 6.
        checkAt (o,
                 { { &h.startHeading, { 195, 52, 525, 18 } },
                   { &h.newBlankButton, { 195, 76, 525, 28 } },
                   { &h.newBlankDescription, { 195, 104, 525, 16 } },
                   { &h.openDemoButton, { 195, 124, 525, 28 } },
                   { &h.openDemoDescription, { 195, 152, 525, 16 } },
                   { &h.openSavedButton, { 195, 172, 525, 28 } },
                   { &h.openSavedDescription, { 195, 200, 525, 16 } },
                   { &h.titleLabel, { 195, 226, 525, 18 } },
                   { &h.titleEditor, { 195, 244, 525, 26 } },
                   { &h.resolutionLabel, { 195, 276, 525, 18 } },
                   { &h.resolutionCombo, { 195, 294, 525, 26 } },
                   { &h.frameRateLabel, { 195, 326, 525, 18 } },
                   { &h.frameRateCombo, { 195, 344, 525, 26 } } },
                 where + " start-up page 0");

        h.setStartupMode (false);
        checkAt (o, always, where + " settings");
        checkAt (o, { { &h.footerCloseButton, { 14, 471, 100, 30 } } }, where + " settings");
        // The same six controls as above move up and grow once the start choices are gone. A row
        // is now 68: label 20, gap 4, field 30, gap 14.
        checkAt (o,
                 { { &h.titleLabel, { 195, 52, 525, 20 } },
                   { &h.titleEditor, { 195, 76, 525, 30 } },
                   { &h.resolutionLabel, { 195, 120, 525, 20 } },
                   { &h.resolutionCombo, { 195, 144, 525, 30 } },
                   { &h.frameRateLabel, { 195, 188, 525, 20 } },
                   { &h.frameRateCombo, { 195, 212, 525, 30 } } },
                 where + " settings page 0");
        // The start choices are not re-placed in settings mode: they keep their start-up bounds.
        checkAt (o, { { &h.newBlankButton, { 195, 76, 525, 28 } } }, where + " hidden start choice");

        h.setActiveCategory (1);
        checkAt (o,
                 { { &h.deviceLabel, { 195, 52, 525, 20 } },
                   { &h.deviceCombo, { 195, 76, 525, 30 } },
                   { &h.sampleRateLabel, { 195, 120, 525, 20 } },
                   { &h.sampleRateCombo, { 195, 144, 525, 30 } },
                   { &h.testToneButton, { 195, 192, 210, 32 } },
                   { &h.outputLabel, { 195, 238, 525, 22 } } },
                 where + " page 1");
        h.setActiveCategory (2);
        checkAt (o,
                 { { &h.openGLToggle, { 195, 52, 525, 28 } },
                   { &h.hudToggle, { 195, 88, 525, 28 } },
                   { &h.vjToggle, { 195, 124, 525, 28 } },
                   { &h.maximizeButton, { 195, 170, 260, 32 } } },
                 where + " page 2");
        h.setActiveCategory (3);
        checkAt (o,
                 { { &h.saveStateButton, { 195, 52, 280, 32 } },
                   { &h.loadStateButton, { 195, 94, 280, 32 } },
                   { &h.resetTilesButton, { 195, 144, 280, 32 } },
                   { &h.resetParametersButton, { 195, 186, 280, 32 } } },
                 where + " page 3");
    }
}

TEST_F (ProjectHubPanel, ControlsCarryTheirFontsAndColours)
{
    // Colours are compared as whole ARGB values, alpha first. findColour falls back to the look
    // and feel where a component has no colour of its own, so this checks what would be drawn.
    EXPECT_EQ (hub.headerCloseButton.findColour (juce::TextButton::buttonColourId).getARGB(), 0xff2a2a34u);
    EXPECT_EQ (hub.headerCloseButton.findColour (juce::TextButton::textColourOffId).getARGB(), 0xfff43f5eu);
    EXPECT_EQ (hub.footerCloseButton.findColour (juce::TextButton::textColourOffId).getARGB(), 0xffa1a1aau);
    EXPECT_EQ (hub.newBlankButton.findColour (juce::TextButton::buttonColourId).getARGB(), 0xff27272eu);
    EXPECT_EQ (hub.openSavedButton.findColour (juce::TextButton::buttonColourId).getARGB(), 0xffe15a3eu);
    EXPECT_EQ (hub.openLabButton.findColour (juce::TextButton::buttonColourId).getARGB(), 0xff27272eu);
    EXPECT_EQ (hub.applyButton.findColour (juce::TextButton::buttonColourId).getARGB(), 0xffe15a3eu);
    EXPECT_EQ (hub.startHeading.findColour (juce::Label::textColourId).getARGB(), 0xfffb923cu);
    for (auto* description : { &hub.newBlankDescription, &hub.openDemoDescription, &hub.openSavedDescription })
        EXPECT_EQ (description->findColour (juce::Label::textColourId).getARGB(), 0xffa1a1aau);
    EXPECT_EQ (hub.outputLabel.findColour (juce::Label::textColourId).getARGB(), 0xff34d399u);

    struct FontCase
    {
        juce::Label* label;
        float height;
        bool bold;
    };
    const FontCase fonts[] = { { &hub.startHeading, 11.0f, true },      { &hub.newBlankDescription, 10.0f, false },
                               { &hub.titleLabel, 11.5f, true },        { &hub.deviceLabel, 11.5f, true },
                               { &hub.outputLabel, 11.0f, false },      { &hub.sampleRateLabel, 11.5f, true } };
    for (const auto& f : fonts)
    {
        EXPECT_FLOAT_EQ (f.label->getFont().getHeight(), f.height) << f.label->getText();
        EXPECT_EQ (f.label->getFont().isBold(), f.bold) << f.label->getText();
        EXPECT_FALSE (f.label->isEditable());
    }
}

TEST_F (ProjectHubPanel, PaintDimsBeneathAndDrawsPanelBarsAndTitle)
{
    hub.setSize (1000, 700);
    const auto o = hub.getPanelOrigin();
    ASSERT_EQ (o, juce::Point<int> (130, 95));
    const int L = o.x, T = o.y;

    hub.setStartupMode (false);
    const auto settingsImg = paintPanelOnly (hub, juce::Colours::white);
    hub.setStartupMode (true);
    const auto startImg = paintPanelOnly (hub, juce::Colours::white);

    for (const auto* img : { &settingsImg, &startImg })
    {
        // White beneath, dimmed by 0xd80c0c0f: 255 * 39/255 + 12 * 216/255 ~ 49 (blue: 15 gives 52).
        expectPixel (*img, 5, 5, 0xff313134, 2);
        expectPixel (*img, L + 400, T + 300, 0xff1d1d22); // panel body
        expectPixel (*img, L + 600, T + 20, 0xff25252c);  // title bar right of the title
        expectPixel (*img, L + 80, T + 300, 0xff16161a);  // sidebar
        expectPixel (*img, L + 400, T + 490, 0xff16161a); // footer
        expectPixel (*img, L + 173, T + 200, 0xff16161a); // sidebar right edge, left of its divider
        // The dividers and the outline are darker than the areas beside them.
        EXPECT_LT (img->getPixelAt (L + 175, T + 200).getBrightness(), img->getPixelAt (L + 177, T + 200).getBrightness());
        EXPECT_LT (img->getPixelAt (L + 400, T + 462).getBrightness(), img->getPixelAt (L + 400, T + 465).getBrightness());
        // Here the comparison turns round: the outline's row must be brighter than the title bar
        // row below it.
        EXPECT_GT (img->getPixelAt (L + 400, T).getBrightness(), img->getPixelAt (L + 400, T + 1).getBrightness())
            << "outline";
    }

    // The title differs by mode and is drawn in light text inside the title bar.
    const auto titleDiffers = [&] {
        // The title bar is taken as the 38 rows from T. The columns start at 16 and end at 299,
        // which keeps the panel's left edge out of the search, and the first differing pixel
        // settles it.
        for (int y = T; y < T + 38; ++y)
            for (int x = L + 16; x < L + 300; ++x)
                if (settingsImg.getPixelAt (x, y) != startImg.getPixelAt (x, y))
                    return true;
        return false;
    }();
    EXPECT_TRUE (titleDiffers);
    float brightest = 0.0f;
    // Looks for the brightest pixel and not for a fixed one, since where the strokes fall depends
    // on the font. The bar itself, 0xff25252c, has a brightness of 44 / 255, about 0.17, so a
    // value over 0.8 must come from the text.
    for (int y = T; y < T + 38; ++y)
        for (int x = L + 16; x < L + 300; ++x)
            brightest = std::max (brightest, startImg.getPixelAt (x, y).getBrightness());
    EXPECT_GT (brightest, 0.8f);
    // Nothing of the title spills below the bar.
    expectPixel (startImg, L + 100, T + 45, 0xff16161a);
}

TEST_F (ProjectHubPanel, SmallHubClipsThePanelInsteadOfScalingIt)
{
    hub.setSize (600, 400);
    const auto img = paintPanelOnly (hub, juce::Colours::white);
    // Panel at (-70, -55): the sidebar's right divider at x = 105, the footer's top at y = 407 (off the image).
    expectPixel (img, 50, 200, 0xff16161a);  // sidebar
    expectPixel (img, 300, 200, 0xff1d1d22); // body
    EXPECT_LT (img.getPixelAt (105, 200).getBrightness(), img.getPixelAt (107, 200).getBrightness());
    // y = 395 is panel row 450, above the footer's edge at 462. A panel scaled to fit 400 rows
    // would have its footer here.
    expectPixel (img, 300, 395, 0xff1d1d22); // still body: the footer lies below the hub
}

TEST_F (ProjectHubPanel, EveryPageRendersToAPng)
{
    AuralithLookAndFeel lookAndFeel;
    hub.setLookAndFeel (&lookAndFeel);
    hub.setSize (900, 600);
    hub.setVisible (true);

    struct Shot
    {
        bool startup;
        int page;
        const char* file;
    };
    const Shot shots[] = { { true, 0, "hub_startup_page0.png" },  { false, 0, "hub_settings_page0.png" },
                           { false, 1, "hub_settings_page1.png" }, { false, 2, "hub_settings_page2.png" },
                           { false, 3, "hub_settings_page3.png" } };
    for (const auto& shot : shots)
    {
        // The mode goes first: setStartupMode returns to page 0 and would undo the page choice.
        hub.setStartupMode (shot.startup);
        hub.setActiveCategory (shot.page);
        const auto img = hub.createComponentSnapshot (hub.getLocalBounds(), true, 1.0f);
        writePng (img, shot.file);
        // Something of the page's first control shows where it was placed.
        const auto first = pageControls (hub)[(size_t) shot.page].front()->getBounds();
        // contains asks for the whole rectangle. At 900x600 the panel starts at (80, 45), so in
        // settings mode a page's first control begins at (275, 97), well inside the hub.
        EXPECT_TRUE (hub.getLocalBounds().contains (first)) << shot.file;
    }
    hub.setLookAndFeel (nullptr);
}
