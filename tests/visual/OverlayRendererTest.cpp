// SPDX-License-Identifier: GPL-3.0-or-later
// The overlay renderer: built-in emblem, logo size, position and animations, title and lyric text.
#include "visual/OverlayRenderer.h"

#include <gtest/gtest.h>
#include "support/TestSupport.h"
#include <cmath>
#include <functional>

namespace
{
using gwk::AudioFeatureFrame;
using gwk::ColorPalette;
using gwk::OverlayRenderer;
using gwk::OverlaySettings;

// The empty braces initialise the whole frame, so no level is left with an indeterminate value.
AudioFeatureFrame quietFrame()
{
    AudioFeatureFrame f {};
    return f;
}

// A loud frame with a varied spectrum: the sine term keeps each bar between 0 and 1. The pill test
// works out its font height from the bass of 0.9 and the beat of 0.7, so changing either one here
// means changing that calculation.
AudioFeatureFrame liveFrame()
{
    AudioFeatureFrame f {};
    f.bandSub = 0.7f;
    f.bandBass = 0.9f;
    f.bandHighMid = 0.5f;
    f.rms = 0.5f;
    f.beatEnvelope = 0.7f;
    for (int i = 0; i < AudioFeatureFrame::numBars; ++i)
        f.spectrum[i] = 0.5f + 0.5f * std::sin ((float) i * 0.21f);
    return f;
}

// One fixed choice of arguments for the whole file, so pictures compared pixel by pixel are drawn
// with the same palette request.
ColorPalette palette() { return gwk::PresetManager::getPalette (0, 0.0f, 1.0f, 1.0f); }

// The image is created without clearing, because clear fills every pixel straight after.
juce::Image solidImage (int w, int h, juce::Colour c)
{
    juce::Image image (juce::Image::ARGB, w, h, false);
    image.clear (image.getBounds(), c);
    return image;
}

// Compares exact ARGB values with no tolerance and stops at the first difference. The loops follow
// the size of a, so both pictures should have the same size.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                return false;
    return true;
}

/** The box of pixels that differ from the background, or an empty rectangle. */
juce::Rectangle<int> litBounds (const juce::Image& image, juce::Colour background, int threshold = 24)
{
    // The box starts inside out, and x1 stays at -1 when no pixel passes the threshold, which is
    // how the empty case is recognised at the end.
    int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // The sum of the three channel differences, from 0 to 765, with alpha ignored.
            // Thresholds passed by the tests are on this scale: 100 skips faint edge pixels, and
            // 300 on a dark background leaves only bright ones.
            const int d = std::abs (p.getRed() - background.getRed()) + std::abs (p.getGreen() - background.getGreen())
                          + std::abs (p.getBlue() - background.getBlue());
            if (d > threshold)
                x0 = std::min (x0, x), y0 = std::min (y0, y), x1 = std::max (x1, x), y1 = std::max (y1, y);
        }
    // Both corners are inclusive, hence the + 1: columns 10 to 19 give a width of 10.
    return x1 < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// The old file is deleted first because a juce::FileOutputStream appends to an existing one. A
// file that can't be opened is passed over, since the pictures are for looking at and no check
// depends on them.
void savePng (const juce::Image& image, const juce::String& name)
{
    const auto dir = gwk::test::renderOutputFolder ("overlay");
    auto file = dir.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

/** A plain logo pass: no animation, full opacity, centred. */
OverlaySettings plainLogo()
{
    // Mode 99 lies outside the modes 0 to 6 that the animation test runs, and serves as the
    // unanimated reference picture. Scale and rotation keep their defaults.
    OverlaySettings s;
    s.logoFxMode = 99;
    s.logoOpacity = 1.0f;
    s.logoPosX = 0.5f;
    s.logoPosY = 0.5f;
    return s;
}
} // namespace

TEST (Overlay, EmblemIsPaintedAtConstruction)
{
    // Nothing is rendered in this test, so the emblem must come from the constructor alone.
    OverlayRenderer overlay;
    const auto& e = overlay.emblemImage;
    ASSERT_TRUE (e.isValid());
    EXPECT_EQ (e.getWidth(), 256);
    EXPECT_EQ (e.getHeight(), 256);
    EXPECT_EQ (e.getFormat(), juce::Image::ARGB);
    savePng (e, "emblem");

    EXPECT_EQ (e.getPixelAt (2, 2).getAlpha(), 0);          // outside the hexagon
    EXPECT_EQ (e.getPixelAt (20, 128).getAlpha(), 0);
    const auto upper = e.getPixelAt (90, 90);               // hexagon fill near the cyan end
    // The fill is translucent, with an alpha of 0xcc = 204. The margin of 3 leaves room for
    // rounding.
    EXPECT_NEAR (upper.getAlpha(), 0xcc, 3);
    EXPECT_GT (upper.getBlue(), upper.getRed());
    const auto lower = e.getPixelAt (170, 170);             // near the pink end
    EXPECT_GT (lower.getRed(), lower.getGreen());
    const auto edge = e.getPixelAt (128, 31);               // white stroke at the top corner
    EXPECT_GT (edge.getRed(), 200);
    EXPECT_GT (edge.getGreen(), 200);
    const auto triangle = e.getPixelAt (128, 105);          // dark triangle over the hexagon
    EXPECT_LT (triangle.getRed() + triangle.getGreen() + triangle.getBlue(), 120);
    EXPECT_GT (triangle.getAlpha(), 240);
    // The clip is compared with the dark triangle colour. White differs from it by 246 + 242 + 233
    // = 721, far over the threshold of 300, so the box is empty unless bright letters are there.
    const auto monogram = litBounds (e.getClippedImage ({ 96, 120, 64, 32 }), juce::Colour (0xff090d16), 300);
    EXPECT_FALSE (monogram.isEmpty()); // white letters inside the triangle
}

TEST (Overlay, LogoNeedsAnImageAndTheSwitches)
{
    OverlayRenderer overlay;
    const auto background = solidImage (320, 180, juce::Colours::black);
    // The overlay is captured by reference, so a logo set later in the test is used by the same
    // lambda.
    const auto render = [&] (const OverlaySettings& s)
    {
        // createCopy gives the picture its own pixels. A plain copy of a juce::Image shares them,
        // and drawing would then change the background it is compared with.
        auto image = background.createCopy();
        juce::Graphics g (image);
        overlay.renderLogoOverlay (g, image.getBounds().toFloat(), s, quietFrame(), palette(), 0.0);
        return image;
    };

    auto s = plainLogo();
    EXPECT_TRUE (samePixels (render (s), background)); // no logo, no emblem

    s.showEmblem = true;
    auto emblem = render (s);
    const auto box = litBounds (emblem, juce::Colours::black);
    // The square emblem drawn at H = 180 * 0.18 = 32.4 around the centre; the hexagon spans
    // 0.66 of its width and 0.76 of its height (plus the stroke).
    EXPECT_NEAR (box.getWidth(), 22, 3);
    EXPECT_NEAR (box.getHeight(), 26, 3);
    EXPECT_NEAR (box.getCentreX(), 160, 2);
    EXPECT_NEAR (box.getCentreY(), 90, 2);

    for (auto off : std::initializer_list<std::function<void (OverlaySettings&)>> {
             [] (auto& o) { o.enabled = false; }, [] (auto& o) { o.logoEnabled = false; },
             [] (auto& o) { o.logoOpacity = 0.01f; } })
    {
        // A copy for each round, so that one switch at a time is responsible for the empty result.
        // An opacity of 0.01 counts as off and must not leave even a faint trace.
        auto o = s;
        off (o);
        EXPECT_TRUE (samePixels (render (o), background));
    }

    // A loaded logo takes precedence over the emblem, whatever showEmblem says.
    overlay.logoImage = solidImage (100, 100, juce::Colours::red);
    s.showEmblem = false;
    // The logo is opaque and drawn at full opacity, so its centre must be exactly the source red.
    EXPECT_EQ (render (s).getPixelAt (160, 90).getARGB(), 0xffff0000u);
}

TEST (Overlay, LogoSizeAndPositionClamps)
{
    OverlayRenderer overlay;
    overlay.logoImage = solidImage (400, 100, juce::Colours::white);

    // 400 x 100 at scale 1 on 1920 x 1080: H = 194.4, W = 777.6.
    auto big = solidImage (1920, 1080, juce::Colours::black);
    {
        // The inner scope ends the Graphics object before the pixels are measured.
        juce::Graphics g (big);
        overlay.renderLogoOverlay (g, big.getBounds().toFloat(), plainLogo(), quietFrame(), palette(), 0.0);
    }
    // The higher threshold leaves out the faint antialiased border, which would widen the box.
    const auto box = litBounds (big, juce::Colours::black, 100);
    EXPECT_NEAR (box.getWidth(), 777.6, 2.0);
    EXPECT_NEAR (box.getHeight(), 194.4, 2.0);
    EXPECT_NEAR (box.getCentreX(), 960, 1.5);
    EXPECT_NEAR (box.getCentreY(), 540, 1.5);

    // Positions are fractions of the frame, limited to 0.05 to 0.95 on each axis separately: -3
    // becomes 0.05 while the 0.3 beside it stays.
    struct Case { float posX, posY, expectX, expectY; };
    const Case cases[] = { { 0.0f, 0.0f, 0.05f, 0.05f }, { 1.0f, 1.0f, 0.95f, 0.95f },
                           { -3.0f, 0.3f, 0.05f, 0.3f }, { 0.25f, 7.0f, 0.25f, 0.95f } };
    for (const auto& c : cases)
    {
        auto image = solidImage (800, 400, juce::Colours::black);
        auto s = plainLogo();
        s.logoPosX = c.posX;
        s.logoPosY = c.posY;
        // A small logo keeps most of itself inside the frame even at the limits, so that at least
        // one edge on each axis can be measured.
        s.logoScale = 0.3f;
        {
            juce::Graphics g (image);
            overlay.renderLogoOverlay (g, { 0.0f, 0.0f, 800.0f, 400.0f }, s, quietFrame(), palette(), 0.0);
        }
        // Measure the centre of the visible part from the parts that are not cut off by the frame.
        const auto lit = litBounds (image, juce::Colours::black, 100);
        // The logo is 86.4 x 21.6 here. At x = 0.05 its centre is at 40 and its left edge at 40 -
        // 43.2 = -3.2, outside the frame.
        const float w = 400.0f * 0.18f * 0.3f * 4.0f, h = 400.0f * 0.18f * 0.3f;
        // A box that touches column 0 may have lost its left part, so the centre is measured back
        // from the right edge: 83.2 - 43.2 = 40. Otherwise the left edge is the reliable one, also
        // when the frame cuts the right side.
        const float cx = lit.getX() == 0 ? (float) lit.getRight() - w / 2 : (float) lit.getX() + w / 2;
        const float cy = lit.getY() == 0 ? (float) lit.getBottom() - h / 2 : (float) lit.getY() + h / 2;
        EXPECT_NEAR (cx, c.expectX * 800, 2.0) << c.posX;
        EXPECT_NEAR (cy, c.expectY * 400, 2.0) << c.posY;
    }
}

// Uses a live frame and a time of 3.7, so any spin or audio reaction left over at an amount of 0
// would make the two pictures differ.
TEST (Overlay, SpinModeWithoutAmountIsThePlainRotatedLogo)
{
    OverlayRenderer overlay;
    overlay.logoImage = solidImage (400, 100, juce::Colours::white);
    auto s = plainLogo();
    s.logoFxMode = 1;
    s.logoFxAmount = 0.0f;
    s.logoRotation = 90.0f;

    auto spin = solidImage (600, 600, juce::Colours::black);
    auto plain = spin.createCopy();
    {
        juce::Graphics g (spin);
        overlay.renderLogoOverlay (g, spin.getBounds().toFloat(), s, liveFrame(), palette(), 3.7);
    }
    // Only the mode changes between the two pictures; rotation, frame and time stay the same.
    s.logoFxMode = 99;
    {
        juce::Graphics g (plain);
        overlay.renderLogoOverlay (g, plain.getBounds().toFloat(), s, liveFrame(), palette(), 3.7);
    }
    EXPECT_TRUE (samePixels (spin, plain));
    const auto box = litBounds (spin, juce::Colours::black, 100);
    EXPECT_NEAR (box.getWidth(), 108, 2); // 600 * 0.18 = 108 tall, turned on its side
    // The 400 x 100 logo is four times as wide as high, so its width of 4 * 108 = 432 becomes the
    // height after a quarter turn.
    EXPECT_NEAR (box.getHeight(), 432, 2);
}

TEST (Overlay, AnimationsDrawAndRestoreTheContext)
{
    OverlayRenderer overlay;
    overlay.logoImage = solidImage (120, 80, juce::Colour (0xff30c0ff));
    // Drawn after the overlay as a probe: it comes out white and in place only if the renderer
    // gave back the transform, clip and opacity it found.
    const auto stamp = solidImage (4, 4, juce::Colours::white);

    for (int mode = 0; mode <= 6; ++mode)
    {
        auto image = solidImage (480, 270, juce::Colour (0xff101018));
        OverlaySettings s;
        s.logoFxMode = mode;
        s.logoFxAmount = 0.9f;
        s.logoPosX = 0.5f;
        s.logoPosY = 0.5f;
        s.logoScale = 1.4f;
        s.logoRotation = 15.0f;
        {
            juce::Graphics g (image);
            // The origin moves by 5 and the area starts at -5, so the overlay still covers the
            // whole image while the context has a transform of its own that must survive.
            g.setOrigin (5, 5);
            overlay.renderLogoOverlay (g, { -5.0f, -5.0f, 480.0f, 270.0f }, s, liveFrame(), palette(), 1.3);
            g.drawImageAt (stamp, 0, 0);
        }
        // The 4 x 4 stamp covers pixels 5 to 8 in both directions, so (6, 6) lies well inside it.
        EXPECT_EQ (image.getPixelAt (6, 6).getARGB(), 0xffffffffu) << "mode " << mode;
        savePng (image, "logo_mode_" + juce::String (mode));

        // With no animation amount every mode but the sway draws just the plain logo.
        if (mode != 4)
        {
            // Mode 4 is left out of this comparison because it still moves the logo at an amount
            // of 0.
            auto quiet = solidImage (480, 270, juce::Colour (0xff101018));
            auto plain = quiet.createCopy();
            s.logoFxAmount = 0.0f;
            {
                juce::Graphics g (quiet);
                overlay.renderLogoOverlay (g, quiet.getBounds().toFloat(), s, liveFrame(), palette(), 1.3);
            }
            // s is created anew for each mode, so switching it to 99 here does not reach the next
            // round.
            s.logoFxMode = 99;
            {
                juce::Graphics g (plain);
                overlay.renderLogoOverlay (g, plain.getBounds().toFloat(), s, liveFrame(), palette(), 1.3);
            }
            EXPECT_TRUE (samePixels (quiet, plain)) << "mode " << mode;
        }
    }

    // The halo spreads well beyond the logo; the glitch copies sit left and right of it.
    const auto lit = [&] (int mode)
    {
        auto image = solidImage (480, 270, juce::Colours::black);
        OverlaySettings s;
        s.logoFxMode = mode;
        s.logoFxAmount = 1.0f;
        s.logoOpacity = 1.0f;
        s.logoPosX = 0.5f;
        s.logoPosY = 0.5f;
        juce::Graphics g (image);
        overlay.renderLogoOverlay (g, image.getBounds().toFloat(), s, liveFrame(), palette(), 0.0);
        return litBounds (image, juce::Colours::black);
    };
    const auto plainBox = lit (99);
    EXPECT_GT (lit (2).getWidth(), plainBox.getWidth() + 20);
    EXPECT_GT (lit (3).getWidth(), plainBox.getWidth() + 20);
    // The glitch copies are shifted sideways only, so the height must not grow along with the
    // width.
    EXPECT_EQ (lit (3).getHeight(), plainBox.getHeight());
}

// The order of choice is the title, then the lyric, then the fallback text. The test fills them
// from the weakest to the strongest and checks that each one takes over.
TEST (Overlay, TextChoiceAndNothingToDraw)
{
    OverlayRenderer overlay;
    const auto background = solidImage (480, 200, juce::Colours::black);
    const auto render = [&] (const OverlaySettings& s)
    {
        auto image = background.createCopy();
        juce::Graphics g (image);
        overlay.renderLyricOverlay (g, image.getBounds().toFloat(), s, quietFrame(), palette());
        return image;
    };

    OverlaySettings s;
    EXPECT_TRUE (samePixels (render (s), background)); // every text empty

    s.text = "FALLBACK";
    const auto fallback = render (s);
    EXPECT_FALSE (samePixels (fallback, background));
    // The fallback text is still set, so a changed picture shows that the lyric is preferred to
    // it.
    s.lyric = "Lyric line";
    const auto lyric = render (s);
    EXPECT_FALSE (samePixels (lyric, fallback));

    overlay.titleText = "TITLE";
    const auto titled = render (s);
    s.lyric = "Another lyric";
    EXPECT_TRUE (samePixels (render (s), titled)); // the title replaces every lyric line
    s.lyric.clear();
    s.text.clear();
    // With the lyric and the fallback both empty, the title alone must still give the same
    // picture.
    EXPECT_TRUE (samePixels (render (s), titled));

    auto off = s;
    off.enabled = false;
    EXPECT_TRUE (samePixels (render (off), background));
    off = s;
    // An opacity this close to 0 counts as nothing to draw, so the background must stay exact.
    off.textOpacity = 0.001f;
    EXPECT_TRUE (samePixels (render (off), background));
}

TEST (Overlay, FontHeightIsClampedTo14And96)
{
    OverlayRenderer overlay;
    overlay.titleText = "H";
    // Returns the lit height of a single H, a letter without a descender, as a measure of the font
    // height. Beat and bass get the same value so that one number drives the whole bounce.
    const auto glyphHeight = [&] (float scale, float bounce, float beat)
    {
        // Text sizes are those of a frame whose shorter side is 1080 pixels, and scale with the frame.
        auto image = solidImage (1080, 1080, juce::Colours::black);
        OverlaySettings s;
        s.textStyle = 1;
        s.textScale = scale;
        s.textBounce = bounce;
        s.textPosY = 0.5f;
        auto frame = quietFrame();
        frame.beatEnvelope = beat;
        frame.bandBass = beat;
        juce::Graphics g (image);
        overlay.renderLyricOverlay (g, image.getBounds().toFloat(), s, frame, palette());
        return litBounds (image, juce::Colours::black, 200).getHeight();
    };
    // This is the reference for the lower limit. The next check asks for 0.05 * 28 = 1.4, which
    // must be raised to the same 14.
    const int smallest = glyphHeight (0.3f, 0.0f, 0.0f);  // 0.3 * 28 = 8.4 -> 14
    EXPECT_EQ (glyphHeight (0.05f, 0.0f, 0.0f), smallest);
    EXPECT_GT (glyphHeight (0.6f, 0.0f, 0.0f), smallest); // 16.8
    // With full bounce, bass and beat the factor is 1 + 0.25 + 0.35 = 1.6, so 84 would grow to
    // 134.4 and is cut to 96. A scale of 9 asks for 252 without any bounce and must end at the
    // same height.
    const int largest = glyphHeight (3.0f, 1.0f, 1.0f);   // 84 * 1.6 -> 96
    EXPECT_EQ (glyphHeight (9.0f, 0.0f, 0.0f), largest);
    EXPECT_LT (glyphHeight (3.0f, 0.0f, 0.0f), largest);  // 84
    // The ratio should be 96 / 14 = 6.86. The wide margin is for heights measured in whole pixels,
    // where one pixel on the small letter matters.
    EXPECT_NEAR ((double) largest / smallest, 96.0 / 14.0, 0.8);
}

TEST (Overlay, HalfOpacityTextIsOneLayer)
{
    OverlayRenderer overlay;
    overlay.titleText = "Overlap WWW";
    // Mid-grey leaves room for both lighter and darker parts of a text style to show.
    const auto grey = juce::Colour (0xff808080);
    for (int style = 0; style <= 4; ++style)
    {
        const auto render = [&] (float opacity)
        {
            auto image = solidImage (480, 160, grey);
            OverlaySettings s;
            s.textStyle = style;
            s.textOpacity = opacity;
            s.textPosY = 0.5f;
            juce::Graphics g (image);
            overlay.renderLyricOverlay (g, image.getBounds().toFloat(), s, liveFrame(), palette());
            return image;
        };
        // For example, a white letter pixel on grey 128 should be (255 + 128) / 2 = 191 at half
        // opacity. Shadow copies that were each blended at half opacity would be too strong where
        // they overlap.
        const auto full = render (1.0f), half = render (0.5f);
        savePng (full, "text_style_" + juce::String (style));
        // Every pixel of the half-opacity line lies halfway between the background and the full line,
        // so overlapping shadow copies do not add up.
        int worst = 0;
        for (int y = 0; y < full.getHeight(); ++y)
            for (int x = 0; x < full.getWidth(); ++x)
            {
                const auto f = full.getPixelAt (x, y), h = half.getPixelAt (x, y);
                worst = std::max ({ worst, std::abs (h.getRed() - (f.getRed() + grey.getRed()) / 2),
                                    std::abs (h.getGreen() - (f.getGreen() + grey.getGreen()) / 2),
                                    std::abs (h.getBlue() - (f.getBlue() + grey.getBlue()) / 2) });
            }
        // Integer halving and the blending itself each round, so a difference of 2 is accepted.
        EXPECT_LE (worst, 2) << "style " << style;
        // Without this check a style that draws nothing would pass, since the background lies
        // halfway between itself and itself.
        EXPECT_FALSE (samePixels (full, solidImage (480, 160, grey))) << "style " << style;
    }
}

TEST (Overlay, PillBoxStyleAndOverlaysTogether)
{
    OverlayRenderer overlay;
    overlay.titleText = "LOWER THIRD";
    auto image = solidImage (640, 360, juce::Colour (0xff204060));
    OverlaySettings s;
    s.textStyle = 3;
    s.showEmblem = true;
    {
        juce::Graphics g (image);
        // Emblem and text are drawn through the one combined call, so both are looked for in the
        // same picture below.
        overlay.renderOverlays (g, image.getBounds().toFloat(), s, liveFrame(), palette(), 0.5);
    }
    savePng (image, "overlays_pill_and_emblem");
    // The pill (0xcc111116) darkens the area around the text line at 86 % of the height, beside the letters.
    // Sizes are those of a 1080-pixel frame, scaled to this one.
    const double scale = 360.0 / 1080.0;
    // The bass of 0.9 and beat of 0.7 come from liveFrame: 0.225 + 0.245 = 0.47, times the bounce
    // of 0.4 is 0.188, so the font is 28 * 1.188 = 33.3 high, well between the limits.
    const double fontHeight = std::clamp (28.0 * (1 + (0.25 * 0.9 + 0.35 * 0.7) * 0.4), 14.0, 96.0);
    // An estimate for the 11 characters of the title at 0.62 of the font height each, plus 36 for
    // the padding of both sides: (226.9 + 36) / 2 = 131.4, a third of which is 43 whole pixels.
    const int pillHalf = (int) ((11 * 0.62 * fontHeight + 36) / 2 * scale);
    // Three pixels inside the estimated left end, at x = 320 - 43 + 3 = 280, where the padding
    // keeps the letters away.
    const auto insidePill = image.getPixelAt (320 - pillHalf + 3, (int) (360 * 0.86));
    // The pill covers the background at 0xcc / 255 = 0.8, so blue is about 22 * 0.8 + 96 * 0.2 =
    // 37, just under the limit of 40.
    EXPECT_LT (insidePill.getBlue(), 40);
    // Ten pixels beyond the estimated end the background must be exactly unchanged.
    EXPECT_EQ (image.getPixelAt (320 - pillHalf - 10, (int) (360 * 0.86)).getARGB(), 0xff204060u);
    // The emblem at the default place (86 %, 16 %).
    EXPECT_NE (image.getPixelAt ((int) (640 * 0.86), (int) (360 * 0.16)).getARGB(), 0xff204060u);

    auto disabled = solidImage (640, 360, juce::Colour (0xff204060));
    // The one enabled switch has to silence the logo and the text together.
    s.enabled = false;
    {
        juce::Graphics g (disabled);
        overlay.renderOverlays (g, disabled.getBounds().toFloat(), s, liveFrame(), palette(), 0.5);
    }
    EXPECT_TRUE (samePixels (disabled, solidImage (640, 360, juce::Colour (0xff204060))));
}

TEST (Overlay, LoadLogoImage)
{
    gwk::test::ScopedTempDir dir;
    OverlayRenderer overlay;
    // Each failed load must return false and leave the logo null, so nothing half loaded can be
    // drawn.
    EXPECT_FALSE (overlay.loadLogoImage (dir / "missing.png"));
    EXPECT_FALSE (overlay.loadLogoImage (dir.get())); // a folder is not a file
    EXPECT_TRUE (overlay.logoImage.isNull());

    const auto png = dir / "logo.png";
    {
        // The scope closes the stream, so the file is completely written before it is loaded.
        juce::FileOutputStream out (png);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (solidImage (40, 20, juce::Colours::orange), out);
    }
    EXPECT_TRUE (overlay.loadLogoImage (png));
    ASSERT_TRUE (overlay.logoImage.isValid());
    EXPECT_EQ (overlay.logoImage.getWidth(), 40);

    const auto junk = dir / "junk.png";
    // The name ends in .png but the content is plain text, so the load has to fail on the content
    // and not on the name.
    junk.replaceWithText ("not an image at all");
    EXPECT_FALSE (overlay.loadLogoImage (junk));
    EXPECT_EQ (overlay.logoImage.getWidth(), 40); // the previous logo stays
}
