// SPDX-License-Identifier: GPL-3.0-or-later
// The per-character font fallback: what the studio's font has is drawn exactly as before, a line in
// another script is the installed font's own drawing, a mixed line is both, and the characters no
// installed font has are found and named.
#include "visual/ScriptFonts.h"

#include "CompositorTestSupport.h"
#include "support/InkCompare.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace gwk;
using namespace gwk::test;

namespace
{
// A plain char pointer given to juce::String is taken as ASCII, so text beyond that has to be
// marked as UTF-8. The escapes keep the bytes independent of the encoding the compiler assumes for
// the source.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

const juce::String japanese = utf8 ("\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf"); // こんにちは

/** The text drawn as the studio draws a label: into a box, centred, with an ellipsis when too long. */
juce::Image drawInBox (const juce::String& text, const juce::Font& font, juce::Rectangle<float> box, bool fitted = false)
{
    juce::Image image (juce::Image::ARGB, 420, 120, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff202024));
    g.setColour (juce::Colours::white.withAlpha (0.9f));
    g.setFont (font);
    // Two layout paths are covered: one line that is cut with an ellipsis, and fitted text that
    // may use two lines. Both rely on the font's measured widths, so a wrong width would show as a
    // shifted or differently cut line.
    if (fitted)
        g.drawFittedText (text, box.toNearestInt(), juce::Justification::centredLeft, 2);
    else
        g.drawText (text, box, juce::Justification::centred, true);
    return image;
}

/** The text drawn from a baseline at (6, 80). */
juce::Image drawOnBaseline (const juce::String& text, const juce::Font& font)
{
    juce::Image image (juce::Image::ARGB, 420, 120, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::white);
    juce::GlyphArrangement arrangement;
    // No box, wrapping or ellipsis takes part here, so where each glyph lands follows from the
    // start at x = 6 and the advances alone. The mixed-line test depends on that to compute its
    // split.
    arrangement.addLineOfText (font, text, 6.0f, 80.0f);
    arrangement.draw (g);
    return image;
}

void save (const juce::Image& image, const juce::String& name)
{
    auto file = renderOutputFolder ("script_fonts").getChildFile (name + ".png");
    // An existing file would be appended to, so the old picture is removed before the stream
    // opens.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

TEST (ScriptFonts, TextTheFontDrawsWholeIsDrawnExactlyAsTheFontDrawsIt)
{
    juce::Font scaled (18.0f, juce::Font::bold);
    // Horizontal scale and extra kerning are properties of the font rather than of its typeface.
    // These two fonts check that they survive when the fallback is put in.
    scaled.setHorizontalScale (0.8f);
    juce::Font kerned (16.0f);
    kerned.setExtraKerningFactor (0.06f);
    const juce::Font fonts[] { juce::Font (10.0f, juce::Font::bold), juce::Font (14.0f), juce::Font (28.0f, juce::Font::bold),
                               juce::Font (96.0f, juce::Font::bold), scaled, kerned };
    const juce::String texts[] { "DRAG EDGES TO RESIZE CLIPS",
                                 utf8 ("Caf\xc3\xa9 na\xc3\xafve \xc3\x9f \xc3\x85ngstr\xc3\xb6m, 0123456789!?"),
                                 "A line much too long for its little box, so that an ellipsis ends it",
                                 utf8 ("\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1 \xd0\x9f\xd1\x80\xd0\xb8"
                                       "\xd0\xb2\xd0\xb5\xd1\x82") }; // Greek and Cyrillic, which the font has
    for (const auto& font : fonts)
        for (const auto& text : texts)
        {
            const auto fallback = withScriptFallback (font);
            const auto what = text + " at " + juce::String (font.getHeight()) + " " + font.getTypefaceStyle();
            // Widths are compared exactly, not within a tolerance, since even a tiny difference
            // could move a centred line or change where the ellipsis falls.
            EXPECT_EQ (fallback.getStringWidthFloat (text), font.getStringWidthFloat (text)) << what;
            EXPECT_EQ (fallback.getAscent(), font.getAscent()) << what;
            EXPECT_EQ (fallback, font) << what;
            // The corner lies between whole pixels, so the unfitted drawing is also compared at a
            // fractional position. The fitted one rounds the box first.
            const juce::Rectangle<float> box (10.5f, 8.25f, 300.0f, 90.0f);
            EXPECT_TRUE (sameBytes (drawInBox (text, fallback, box), drawInBox (text, font, box))) << what;
            EXPECT_TRUE (sameBytes (drawInBox (text, fallback, box, true), drawInBox (text, font, box, true))) << what;
        }
    // A font made again is the same font.
    const auto once = withScriptFallback (juce::Font (20.0f));
    // Comparing the typeface pointers shows that a second call does not wrap the fallback in
    // another one.
    EXPECT_EQ (withScriptFallback (once).getTypefacePtr(), once.getTypefacePtr());
}

TEST (ScriptFonts, ALineInAnotherScriptIsTheInstalledFontsOwnDrawing)
{
    const auto cjk = installedCjkTypeface();
    // Stops the test here, because the font built next needs a typeface.
    ASSERT_NE (cjk, nullptr) << "the CJK font is missing: install fonts-wqy-microhei (scripts/setup.sh does)";
    juce::Font cjkFont (cjk);
    // A font made from a typeface starts at the default height, so it is set to the 40 of the
    // plain font; otherwise neither pictures nor widths could match.
    cjkFont.setHeight (40.0f);
    // The plain font is bold while the CJK font is made straight from its typeface. The fallback
    // therefore has to draw the installed glyphs as they are, without thickening them to match.
    const juce::Font plain (40.0f, juce::Font::bold);

    const auto fallback = drawOnBaseline (japanese, withScriptFallback (plain));
    const auto cjkItself = drawOnBaseline (japanese, cjkFont);
    const auto boxes = drawOnBaseline (japanese, plain);
    // The pictures are saved before the checks, so they are there to look at when a comparison
    // fails.
    save (fallback, "japanese_with_fallback");
    save (cjkItself, "japanese_cjk_font_itself");
    save (boxes, "japanese_plain_font_boxes");
    EXPECT_TRUE (sameBytes (fallback, cjkItself));
    // The counter-check: the plain font alone draws something else, so the match above can only
    // come from the fallback.
    EXPECT_FALSE (sameBytes (boxes, cjkItself));
    EXPECT_EQ (withScriptFallback (plain).getStringWidthFloat (japanese), cjkFont.getStringWidthFloat (japanese));
}

TEST (ScriptFonts, AMixedLineDrawsEachRunWithItsOwnFont)
{
    const auto cjk = installedCjkTypeface();
    ASSERT_NE (cjk, nullptr);
    juce::Font cjkFont (cjk);
    cjkFont.setHeight (40.0f);
    const juce::Font plain (40.0f, juce::Font::bold);
    const auto fallback = withScriptFallback (plain);

    const juce::String latin = "Love ";
    const auto mixed = drawOnBaseline (latin + japanese, fallback);
    save (mixed, "mixed_line");
    // The x position where the Japanese run has to begin: the start at 6 plus the width of the
    // Latin run, with its trailing space included.
    const float split = 6.0f + plain.getStringWidthFloat (latin);
    // Two sums of floats may differ in their last bits depending on the order of adding, hence the
    // comparison within a few units of precision instead of an exact one.
    EXPECT_FLOAT_EQ (fallback.getStringWidthFloat (latin + japanese),
                     plain.getStringWidthFloat (latin) + cjkFont.getStringWidthFloat (japanese));

    // Left of the split the Latin run as the font draws it; right of it the CJK font's drawing.
    const auto latinAlone = drawOnBaseline (latin, plain);
    // Drawn by hand because drawOnBaseline starts at x = 6, while this run has to start at the
    // split. Size, colours and baseline must stay the same as in that helper or the pixels cannot
    // match.
    juce::Image japaneseAlone (juce::Image::ARGB, 420, 120, true);
    {
        juce::Graphics g (japaneseAlone);
        g.fillAll (juce::Colours::black);
        g.setColour (juce::Colours::white);
        juce::GlyphArrangement arrangement;
        arrangement.addLineOfText (cjkFont, japanese, split, 80.0f);
        arrangement.draw (g);
    }
    const int splitColumn = (int) split;
    for (int y = 0; y < mixed.getHeight(); ++y)
        for (int x = 0; x < mixed.getWidth(); ++x)
        {
            // The three columns around the split are compared with the mixed image itself and so
            // pass, because edges of both runs may blend there. With a split at 100.4, columns up
            // to 98 are held to the Latin drawing and those from 102 on to the Japanese one.
            const auto& expected = x < splitColumn - 1 ? latinAlone : x > splitColumn + 1 ? japaneseAlone : mixed;
            // Stops at the first wrong pixel, which keeps a shifted line from reporting thousands
            // of the 50400 pixels.
            ASSERT_EQ (mixed.getPixelAt (x, y), expected.getPixelAt (x, y)) << "at " << x << ", " << y;
        }
}

TEST (ScriptFonts, InvisibleFormatCharactersDrawNothing)
{
    const juce::Font plain (40.0f, juce::Font::bold);
    const auto fallback = withScriptFallback (plain);
    // A heart with the emoji variation selector, and joiners around letters: the selector and the
    // joiners are neither drawn nor counted as missing.
    const auto heart = utf8 ("\xe2\x9d\xa4");
    // The expected picture is the bare heart in the plain font, so the selector must neither add a
    // mark nor make the heart come from another font.
    EXPECT_TRUE (sameBytes (drawOnBaseline (heart + utf8 ("\xef\xb8\x8f"), fallback), drawOnBaseline (heart, plain)));
    EXPECT_EQ (fallback.getStringWidthFloat (utf8 ("A\xe2\x80\x8d")), plain.getStringWidthFloat ("A"));
}

TEST (ScriptFonts, CharactersNoInstalledFontHasAreFoundAndNamed)
{
    struct Case
    {
        juce::String text;
        // In order of first appearance and without repeats, since comparing the arrays also
        // compares the order.
        juce::Array<juce::juce_wchar> missing;
    };
    // Some literals are split before a "b" because a hex escape takes every hex digit that
    // follows: "\x8db" would be read as one escape instead of a byte and a letter.
    const Case cases[] {
        { "PLAIN LATIN", {} },
        { japanese + utf8 (" \xec\x95\x88\xeb\x85\x95 \xe4\xbd\xa0\xe5\xa5\xbd"), {} },               // Japanese, Korean, Chinese
        { utf8 ("\xe2\x9d\xa4\xef\xb8\x8f a\xe2\x80\x8d" "b\ttab\nline"), {} },                       // joiner, selector, controls
        { utf8 ("Love \xf0\x9f\x8e\xb5 and \xf0\x9f\x8e\xb5"), { 0x1f3b5 } },                          // an emoji no font has, once
        { utf8 ("a\xcd\xb8" "b \xf0\x9f\x94\xa5 ") + japanese, { 0x378, 0x1f525 } },                   // unassigned, then an emoji
    };
    for (const auto& c : cases)
        EXPECT_EQ (findCharactersNoFontHas (c.text), c.missing) << c.text;

    // Code points have at least four hex digits, so 0x378 becomes U+0378 while 0x1f3b5 keeps its
    // five. The entries keep the order of the input.
    EXPECT_EQ (describeCharacters ({ 0x1f3b5, 0x378 }),
               utf8 ("U+1F3B5 \"\xf0\x9f\x8e\xb5\", U+0378 \"\xcd\xb8\""));
    // A control character has no visible form, so the quoted character is left off.
    EXPECT_EQ (describeCharacters ({ 0x7 }), "U+0007");
}

TEST (ScriptFonts, TheSetUpFamiliesAreTriedFirstInTheirOrder)
{
    const auto preferred = preferredFallbackFamilies();
    const auto installed = installedFallbackFamilies();
    // Checked first so that the loop has an installed entry to compare for each preferred family.
    // More families may follow after those, and their order is not tested.
    ASSERT_GE (installed.size(), preferred.size());
    for (int i = 0; i < preferred.size(); ++i)
        EXPECT_EQ (installed[i], preferred[i]) << "scripts/setup.sh installs " << preferred[i];
}
