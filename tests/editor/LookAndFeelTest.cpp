// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/AuralithLookAndFeel.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>

using gwk::AuralithLookAndFeel;

namespace
{
// Starts fully transparent by default, so a pixel that the tested drawing code did not touch keeps
// alpha 0 and can be recognised.
juce::Image blank (int w, int h, juce::Colour fill = juce::Colours::transparentBlack)
{
    juce::Image img (juce::Image::ARGB, w, h, true);
    juce::Graphics (img).fillAll (fill);
    return img;
}

// Compares the four channels separately, alpha included. The default of 2 absorbs rounding in
// blending; callers pass more where the sampled pixel lies on a smoothed edge.
void expectColourNear (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getAlpha(), expected.getAlpha(), tolerance) << actual.toString() << " vs " << expected.toString();
}

// Hands over the plain button colour whatever the button's state, so the look has to work out the
// toggled and disabled colours from the button itself. The button needs a size first, as the image
// takes its dimensions from it.
juce::Image paintButton (AuralithLookAndFeel& lf, juce::TextButton& b, bool highlighted, bool down)
{
    auto img = blank (b.getWidth(), b.getHeight());
    juce::Graphics g (img);
    lf.drawButtonBackground (g, b, b.findColour (juce::TextButton::buttonColourId), highlighted, down);
    return img;
}
} // namespace

// Checks the colours at two levels: a few against values written out here, then the whole table
// against what the look really returns.
TEST (LookAndFeel, ColourTable)
{
    AuralithLookAndFeel lf;
    const auto& table = AuralithLookAndFeel::getColourTable();
    ASSERT_GE (table.size(), 24u);
    // Fixed samples are needed beside the loop below: the loop compares the look with its own
    // table, so a wrong value in the table would pass there.
    const std::pair<int, juce::uint32> spot[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff111114 }, { juce::TextButton::buttonOnColourId, 0xffe15a3e },
        { juce::ComboBox::arrowColourId, 0xff9ca3af },             { juce::PopupMenu::highlightedBackgroundColourId, 0xffe15a3e },
        { juce::Slider::textBoxOutlineColourId, 0xff27272e },     { juce::Label::textColourId, 0xffa1a1aa },
    };
    for (const auto& [id, argb] : spot)
        EXPECT_EQ (lf.findColour (id).getARGB(), argb) << std::hex << id;
    for (const auto& [id, argb] : table)
        EXPECT_EQ (lf.findColour (id).getARGB(), argb) << std::hex << id;
    // Colours outside the table keep the base class's defaults.
    juce::LookAndFeel_V4 base;
    EXPECT_EQ (lf.findColour (juce::ScrollBar::thumbColourId), base.findColour (juce::ScrollBar::thumbColourId));
}

// Paints one button in each combination of toggled, enabled, hovered and pressed and samples its
// body, its outline and a corner.
TEST (LookAndFeel, ButtonStates)
{
    AuralithLookAndFeel lf;
    juce::TextButton b ("x");
    b.setLookAndFeel (&lf);
    b.setSize (60, 24);
    const auto off = juce::Colour (0xff26262c), on = juce::Colour (0xffe15a3e);

    struct Case
    {
        const char* what;
        bool toggled, enabled, highlighted, down;
        // The fill expected in the middle of the button. As the image starts transparent, the
        // disabled cases keep their alpha of 0.45 in the result instead of being mixed with a
        // background.
        juce::Colour body;
    };
    const Case cases[] = {
        { "plain", false, true, false, false, off },
        { "hover", false, true, true, false, off.brighter (0.12f) },
        { "down", false, true, false, true, off.darker (0.15f) },
        { "down wins over hover", false, true, true, true, off.darker (0.15f) },
        { "on", true, true, false, false, on },
        { "on + hover", true, true, true, false, on.brighter (0.12f) },
        { "disabled", false, false, false, false, off.withAlpha (0.45f) },
        { "on + disabled", true, false, false, false, on.withAlpha (0.45f) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        b.setToggleState (c.toggled, juce::dontSendNotification);
        b.setEnabled (c.enabled);
        const auto img = paintButton (lf, b, c.highlighted, c.down);
        // The middle of the 60 x 24 button; it has to be compared with the alpha, since that is
        // what fading changes.
        expectColourNear (img.getPixelAt (30, 12), c.body);
        // Outline along the top edge's middle: fixed colour when off, the faded base brightened when on.
        const auto outline = img.getPixelAt (30, 0);
        // For a toggled button the outline is derived from the body colour of the same case, so
        // hover and fading carry over to it. An untoggled button has the same outline in each of
        // its states.
        const auto expectedOutline = c.toggled ? c.body.brighter (0.25f) : juce::Colour (AuralithLookAndFeel::buttonOutlineColour);
        // Alpha is left out and the tolerance is wide, because the outline covers the edge pixels
        // only in part.
        expectColourNear (outline.withAlpha (1.0f), expectedOutline.withAlpha (1.0f), 40);
        // Rounded corners: the very corner pixel is (almost) untouched.
        EXPECT_LT (img.getPixelAt (0, 0).getAlpha(), 140);
    }
    b.setLookAndFeel (nullptr);
}

// Draws the box with different button areas and looks for the arrow column by column, to show that
// its place depends on the box's width alone.
TEST (LookAndFeel, ComboArrowSitsFifteenFromTheRightWhateverTheButtonArea)
{
    AuralithLookAndFeel lf;
    juce::ComboBox box;
    box.setLookAndFeel (&lf);
    for (const auto& [w, h] : { std::pair { 200, 28 }, std::pair { 120, 40 } })
    {
        // Three quite different left edges for the button area: 0, 20 px from the right, and 5.
        // The arrow must not follow any of them.
        for (const auto buttonX : { 0, w - 20, 5 })
        {
            auto img = blank (w, h);
            juce::Graphics g (img);
            lf.drawComboBox (g, w, h, true, buttonX, 0, 20, h, box);
            // The chevron is grey-blue (0xff9ca3af) over the dark body: find the brightest pixel per column.
            auto brightestInColumn = [&] (int col)
            {
                // The first and last pixel rows are left out, so that the box's outline is not
                // mistaken for the arrow. Blue separates the two well: 175 in the arrow and 26 in
                // the body, with the limits of 120 and 40 in between.
                int best = 0;
                for (int row = 1; row < h - 1; ++row)
                    best = juce::jmax (best, (int) img.getPixelAt (col, row).getBlue());
                return best;
            };
            // For a box 200 wide the tip is expected at 185. Columns 182 and 188 still cut through
            // the arrow, while 177 and 193 lie outside it.
            const int cx = w - 15;
            EXPECT_GT (brightestInColumn (cx), 120) << "arrow tip column, width " << w << ", button x " << buttonX;
            EXPECT_GT (brightestInColumn (cx - 3), 120);
            EXPECT_GT (brightestInColumn (cx + 3), 120);
            EXPECT_LT (brightestInColumn (cx - 8), 40) << "nothing of the arrow beyond its 3.5 half-width";
            EXPECT_LT (brightestInColumn (cx + 8), 40);
            // A third of the way in, at mid height, there is just the body, so its fill can be
            // compared exactly.
            expectColourNear (img.getPixelAt (w / 3, h / 2), juce::Colour (0xff16161a));
        }
    }
    box.setLookAndFeel (nullptr);
}

// Paints the track at, between and beyond its ends to check the fill, the thumb's limits and the
// empty space around them.
TEST (LookAndFeel, SliderTrackFillAndThumb)
{
    AuralithLookAndFeel lf;
    juce::Slider slider;
    slider.setLookAndFeel (&lf);
    const int x = 10, y = 0, w = 200, h = 30;
    const int cy = 15;
    const auto bg = juce::Colour (0xff121215), track = juce::Colour (0xff3b82f6), thumb = juce::Colour (0xffe4e4e7);

    // The image has 10 px to spare on both sides of the track, so anything drawn past an end
    // becomes visible. The position is given in pixels, as JUCE passes it, not as a value.
    auto paint = [&] (float pos, juce::Slider::SliderStyle style)
    {
        auto img = blank (x + w + 10, h);
        juce::Graphics g (img);
        lf.drawLinearSlider (g, x, y, w, h, pos, 0, 0, style, slider);
        return img;
    };

    // At the minimum: only the background track and the thumb 5.5 inside the left end.
    for (float pos : { (float) x, x + 1.0f, x - 30.0f })
    {
        // Positions 10, 11 and -20 must give the same picture: the thumb's centre is held at 10 +
        // 5.5 = 15.5, so that it does not stick out of the track.
        const auto img = paint (pos, juce::Slider::LinearHorizontal);
        expectColourNear (img.getPixelAt (x + 5, cy), thumb, 30);
        expectColourNear (img.getPixelAt (x + 100, cy), bg);
        expectColourNear (img.getPixelAt (x + 12, cy), bg, 30); // past the 1-unit dark ring
    }
    // Half way: fill up to the position, thumb centred on it with its dark ring.
    {
        const auto img = paint (x + 100.0f, juce::Slider::LinearHorizontal);
        // The position is 110, so pixel 60 lies in the filled part and pixel 160 in the rest. The
        // ring is sampled 6 px right of the centre, with a wide tolerance for its smoothed edge.
        expectColourNear (img.getPixelAt (x + 50, cy), track);
        expectColourNear (img.getPixelAt (x + 150, cy), bg);
        expectColourNear (img.getPixelAt (x + 100, cy), thumb);
        expectColourNear (img.getPixelAt (x + 100 + 6, cy), juce::Colour (AuralithLookAndFeel::thumbRingColour), 40);
        EXPECT_EQ (img.getPixelAt (x + 50, cy - 8).getAlpha(), 0) << "track is only 4 high";
    }
    // At or past the maximum: thumb 5.5 inside the right end, track filled to the end.
    for (float pos : { (float) (x + w), x + w + 50.0f })
    {
        const auto img = paint (pos, juce::Slider::LinearHorizontal);
        // The mirror image of the left end: the centre is held at 210 - 5.5 = 204.5, also for a
        // position 50 px too far. Pixel 213 lies beyond the track and has to stay untouched.
        expectColourNear (img.getPixelAt (x + w - 5, cy), thumb, 30);
        expectColourNear (img.getPixelAt (x + w - 20, cy), track);
        EXPECT_EQ (img.getPixelAt (x + w + 3, cy).getAlpha(), 0);
    }
    // A vertical style is still a horizontal track through the middle.
    {
        // The style argument changes nothing: the fill still runs along the middle row, and row 2,
        // which a vertical track would pass through, stays empty.
        const auto img = paint (x + 100.0f, juce::Slider::LinearVertical);
        expectColourNear (img.getPixelAt (x + 50, cy), track);
        EXPECT_EQ (img.getPixelAt (x + 50, 2).getAlpha(), 0);
    }
    slider.setLookAndFeel (nullptr);
}

// The other tests call the drawing functions directly; this one lets real widgets find the look
// through JUCE's default and paint themselves.
TEST (LookAndFeel, DrawsRealWidgetsThroughTheDefaultLookAndFeel)
{
    AuralithLookAndFeel lf;
    // The inner block destroys the widgets before the default is reset and before lf goes out of
    // scope, so nothing that uses the look outlives it.
    juce::LookAndFeel::setDefaultLookAndFeel (&lf);
    {
        juce::Component root;
        root.setSize (300, 120);
        juce::TextButton button ("Compress");
        juce::ComboBox combo;
        combo.addItem ("H.265", 1);
        combo.setSelectedId (1);
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setRange (0, 1);
        slider.setValue (0.5);
        root.addAndMakeVisible (button);
        root.addAndMakeVisible (combo);
        root.addAndMakeVisible (slider);
        button.setBounds (10, 10, 120, 28);
        combo.setBounds (150, 10, 140, 28);
        slider.setBounds (10, 60, 280, 30);
        auto img = root.createComponentSnapshot (root.getLocalBounds());
        // Near the button's left edge, clear of its centred text, so that the plain fill is
        // sampled.
        expectColourNear (img.getPixelAt (20, 14), juce::Colour (0xff26262c));
        expectColourNear (img.getPixelAt (155, 24), juce::Colour (0xff16161a));
        // At value 0.5 the thumb stands near the slider's middle, at about x = 150, so x = 40 is
        // in the filled half; y = 75 is the centre line of a slider 30 high that starts at 60.
        expectColourNear (img.getPixelAt (40, 75), juce::Colour (0xff3b82f6), 10);
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

// Menus, drop-down lists, the file browser and dialog boxes share one palette: dark surfaces, light
// text and the orange accent for what is picked.
TEST (LookAndFeel, PopUpsShareTheStudioPalette)
{
    AuralithLookAndFeel lf;
    const juce::Colour accent (0xffe15a3e);
    struct Surface
    {
        const char* what;
        // Ids of colours, not colours: the values are looked up in the look, so a surface that the
        // look does not set would be tested with the base class's default.
        int background, text;
    };
    const Surface surfaces[] = {
        { "menu", juce::PopupMenu::backgroundColourId, juce::PopupMenu::textColourId },
        { "dialog box", juce::AlertWindow::backgroundColourId, juce::AlertWindow::textColourId },
        { "file list", juce::ListBox::backgroundColourId, juce::DirectoryContentsDisplayComponent::textColourId },
        { "path box", juce::FileBrowserComponent::currentPathBoxBackgroundColourId,
          juce::FileBrowserComponent::currentPathBoxTextColourId },
        { "file name box", juce::FileBrowserComponent::filenameBoxBackgroundColourId,
          juce::FileBrowserComponent::filenameBoxTextColourId },
    };
    for (const auto& s : surfaces)
    {
        SCOPED_TRACE (s.what);
        // Both conditions are needed: a dark background alone would allow dark text, and contrast
        // alone would allow dark text on a light surface.
        EXPECT_LT (lf.findColour (s.background).getPerceivedBrightness(), 0.15f);
        EXPECT_GE (AuralithLookAndFeel::contrastRatio (lf.findColour (s.text), lf.findColour (s.background)), 7.0);
    }
    EXPECT_EQ (lf.findColour (juce::PopupMenu::highlightedBackgroundColourId), accent);
    EXPECT_EQ (lf.findColour (juce::DirectoryContentsDisplayComponent::highlightColourId), accent);

    // A highlighted menu item, as a drop-down list or a right-click menu draws it.
    auto img = blank (200, 24);
    {
        juce::Graphics g (img);
        // The flags ask for an item that is no separator, is active and highlighted, and has
        // neither a tick nor a submenu.
        lf.drawPopupMenuItem (g, { 0, 0, 200, 24 }, false, true, true, false, false, "Load Demo Project", {}, nullptr,
                              nullptr);
    }
    // Close to the left edge and before the text, so that the highlight itself is sampled.
    expectColourNear (img.getPixelAt (4, 12), accent);
}

TEST (LookAndFeel, ProgressBarFillsInTheAccentOverADarkerTrack)
{
    AuralithLookAndFeel lf;
    // The bar keeps a reference to this variable, so it is declared first and outlives the bar. It
    // stays 0: the tested amount goes straight to drawProgressBar.
    double value = 0.0;
    juce::ProgressBar bar (value);
    bar.setLookAndFeel (&lf);
    bar.setSize (300, 18);
    auto paintAt = [&] (double progress) {
        auto img = blank (300, 18);
        juce::Graphics g (img);
        lf.drawProgressBar (g, bar, 300, 18, progress, {});
        return img;
    };
    // The same pixel of the full and the empty bar gives the fill and the track colour. At one
    // half the edge lies near x = 150, so 60 must show the fill and 240 the track.
    const auto full = paintAt (1.0), empty = paintAt (0.0), half = paintAt (0.5);
    const auto fill = full.getPixelAt (150, 9), track = empty.getPixelAt (150, 9);
    expectColourNear (fill, juce::Colour (0xffe15a3e), 3);
    EXPECT_GT (fill.getPerceivedBrightness(), track.getPerceivedBrightness() + 0.2f) << "a full bar must not look empty";
    expectColourNear (half.getPixelAt (60, 9), fill, 3);
    expectColourNear (half.getPixelAt (240, 9), track, 3);
    bar.setLookAndFeel (nullptr);
}

// Swapping the colours must give the same ratio, which therefore lies between 1 for equal colours
// and 21 for black and white: (1 + 0.05) / (0 + 0.05) = 21.
TEST (LookAndFeel, ContrastRatio)
{
    EXPECT_NEAR (AuralithLookAndFeel::contrastRatio (juce::Colours::white, juce::Colours::black), 21.0, 0.01);
    EXPECT_NEAR (AuralithLookAndFeel::contrastRatio (juce::Colours::black, juce::Colours::white), 21.0, 0.01);
    EXPECT_NEAR (AuralithLookAndFeel::contrastRatio (juce::Colour (0xff777777), juce::Colours::white), 4.48, 0.01);
    EXPECT_DOUBLE_EQ (AuralithLookAndFeel::contrastRatio (juce::Colour (0xff1d1d22), juce::Colour (0xff1d1d22)), 1.0);
}

// A text too wide for its button or combo box gets a smaller font, never below 10 px, instead of
// being squeezed; a text that fits keeps the usual size.
TEST (LookAndFeel, TextsAreFittedToTheirBoxesNotSqueezed)
{
    AuralithLookAndFeel lf;
    struct Case
    {
        const char* text;
        int width, height;
        // Whether the font should become smaller. It is compared for equality, so a text that
        // shrinks without need fails just like one that does not shrink when it must.
        bool shrinks;
    };
    const Case buttons[] = {
        { "GPU: Hybrid 3D", 114, 26, true },   { "GPU: OpenGL Active", 114, 26, true },
        { "Effects Pool", 94, 26, true },       { "Close", 68, 30, false },
        { "Open FX & Color Lab", 155, 30, true }, { "1x1", 43, 24, false },
    };
    for (const auto& c : buttons)
    {
        SCOPED_TRACE (c.text);
        juce::TextButton b (c.text);
        b.setSize (c.width, c.height);
        // The qualified call bypasses the override and gives the font JUCE would use, as the size
        // to compare with.
        const auto base = lf.LookAndFeel_V4::getTextButtonFont (b, c.height);
        const auto font = lf.getTextButtonFont (b, c.height);
        EXPECT_GE (font.getHeight(), AuralithLookAndFeel::minimumTextHeight);
        EXPECT_LE (font.getStringWidthFloat (c.text), AuralithLookAndFeel::getTextButtonTextWidth (b, font));
        EXPECT_EQ (font.getHeight() < base.getHeight(), c.shrinks) << font.getHeight() << " from " << base.getHeight();
    }

    // Combo boxes: the placeholder of a header menu, and a long item in a narrow box.
    const Case combos[] = { { "+ New Track", 110, 26, true }, { "Project", 96, 26, false },
                            { "1080 x 1920 Vertical HD (9:16 TikTok / Reels / Shorts)", 365, 26, true } };
    for (const auto& c : combos)
    {
        SCOPED_TRACE (c.text);
        juce::ComboBox box;
        box.setLookAndFeel (&lf);
        box.addItem ("x", 1);
        // Nothing is selected, so the long text is the box's placeholder and the label itself is
        // empty. For the font to shrink, getLabelFont has to take the placeholder from the box
        // around the label.
        box.setTextWhenNothingSelected (c.text);
        box.setSize (c.width, c.height);
        auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
        ASSERT_NE (label, nullptr);
        const auto font = lf.getLabelFont (*label);
        // The width left for the text after the border that the look reserves inside the label.
        const auto area = lf.getLabelBorderSize (*label).subtractedFrom (label->getLocalBounds());
        EXPECT_GE (font.getHeight(), AuralithLookAndFeel::minimumTextHeight);
        EXPECT_LE (font.getStringWidthFloat (c.text), (float) area.getWidth());
        EXPECT_EQ (font.getHeight() < label->getFont().getHeight(), c.shrinks)
            << font.getHeight() << " from " << label->getFont().getHeight();
        box.setLookAndFeel (nullptr);
    }
}

// The warning, question and information icons of a dialog are drawn whole, inside the box: none of
// their tint reaches the box's top or left edge (the base look lets them run off the corner).
TEST (LookAndFeel, DialogIconsAreWholeInsideTheirBox)
{
    AuralithLookAndFeel lf;
    const auto background = lf.findColour (juce::AlertWindow::backgroundColourId);
    struct Case
    {
        const char* name;
        juce::MessageBoxIconType icon;
        int buttons;
    };
    for (const auto& c : { Case { "warning", juce::MessageBoxIconType::WarningIcon, 1 },
                           Case { "question", juce::MessageBoxIconType::QuestionIcon, 3 },
                           Case { "info", juce::MessageBoxIconType::InfoIcon, 1 } })
    {
        SCOPED_TRACE (c.name);
        // Rendered with a long message and, in one case, three buttons, so that the icon is
        // checked beside realistic contents. The picture is also saved for viewing.
        juce::AlertWindow box ("Replace \"small_compressed.mp4\"?",
                               "A file of that name is there already. Replacing it overwrites what it holds.", c.icon);
        box.setLookAndFeel (&lf);
        for (int i = 0; i < c.buttons; ++i)
            box.addButton (juce::StringArray { "Replace", "Keep Both", "Cancel" }[i], i);
        box.setSize (box.getWidth(), box.getHeight()); // laid out by the look
        const auto image = box.createComponentSnapshot (box.getLocalBounds(), true, 1.0f);
        const auto file = gwk::test::renderOutputFolder ("look").getChildFile (juce::String ("alert_") + c.name + ".png");
        // FileOutputStream appends to an existing file, so one from an earlier run has to go
        // first, or the new picture would land behind the old.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);

        const auto icon = lf.getAlertIconBounds (box.getLocalBounds().reduced (1));
        // The bounds the look reports have to keep 6 px from the box's edges; the pixel count
        // below then checks what was really painted.
        EXPECT_TRUE (box.getLocalBounds().reduced (6).toFloat().contains (icon)) << icon.toString();

        // Tinted pixels (the icon's) near the top and left edges: none.
        auto tinted = [&] (int x, int y) {
            // Adds up the differences of red, green and blue from the background. Eight steps in
            // each channel make 24 and still count as background, so slight rounding does not pass
            // for tint.
            const auto p = image.getPixelAt (x, y);
            return std::abs (p.getRed() - background.getRed()) + std::abs (p.getGreen() - background.getGreen())
                       + std::abs (p.getBlue() - background.getBlue())
                   > 24;
        };
        // Counts tinted pixels in the top left corner, starting at 3 to leave out the box's own
        // outline. Columns and rows 3 to 7 count as the edge, the rest as inside.
        int atTheEdges = 0, inside = 0;
        for (int y = 3; y < 90 && y < image.getHeight(); ++y)
            for (int x = 3; x < 80; ++x)
                if (tinted (x, y))
                    (y < 8 || x < 8 ? atTheEdges : inside) += 1;
        EXPECT_EQ (atTheEdges, 0);
        // Without this an icon that is not drawn at all would pass, since it leaves no tint at the
        // edges either.
        EXPECT_GT (inside, 200) << "the icon is drawn";
    }
}
