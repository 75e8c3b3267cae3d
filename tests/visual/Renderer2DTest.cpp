// SPDX-License-Identifier: GPL-3.0-or-later
#include "StageTestFrames.h"
#include "core/VisualModes.h"
#include "support/TestSupport.h"
#include "visual/Renderer2DFields.h"
#include "visual/Renderer2DSpectra.h"
#include <gtest/gtest.h>

using namespace gwk;

namespace
{
// The pixel checks below derive their sample points from this size: 32 LED columns are 320 / 32 =
// 10 pixels wide and 16 rows are 200 / 16 = 12.5 pixels high. A change of size moves every derived
// position, and the fixed margins in the checks have to be looked at again.
constexpr int kW = 320, kH = 200;
// One fixed time for repeated drawings, so that the modes that move with time can be compared byte
// for byte.
constexpr double kTime = 1.25;

// The 2D modes: spectra, scopes, meters, sacred geometry and the fields.
std::vector<int> twoDModes()
{
    // Gives 32 + 8 = 40 modes. The numbers 32 to 63 are left out because drawMode has no case for
    // them and would leave the image blank.
    std::vector<int> modes;
    for (int m = 0; m < 32; ++m)
        modes.push_back (m);
    for (int m = 64; m < 72; ++m)
        modes.push_back (m);
    return modes;
}

void drawMode (juce::Graphics& g, juce::Rectangle<float> r, int mode, const AudioFeatureFrame& f,
               const ColorPalette& pal, double time, float lw = 2.0f, float fo = 0.45f)
{
    // A mode number is family * 8 + variant: mode 67 is family 67 / 8 = 8 with variant 67 % 8 = 3.
    // Through this function a mode from the list can only reach variants 0 to 7.
    const int v = mode % 8;
    switch (mode / 8)
    {
        case 0: render2DSpectrumTile (g, r, v, f, pal, lw, fo); break;
        case 1: render2DOscilloscopeTile (g, r, v, f, pal, lw, time); break;
        case 2: renderMeteringAndGoniometerTile (g, r, v, f, pal, lw); break;
        case 3: render2DSacredGeometryTile (g, r, v, f, pal, lw, time); break;
        case 8: renderPlasmaAndVoronoiTile (g, r, v, f, pal, time); break;
        // Families 4 to 7 end here and leave the image untouched.
        default: break;
    }
}

// Renders onto a transparent image, so whatever shows was drawn by the renderer.
template <typename Fn>
juce::Image renderToImage (Fn&& fn, int w = kW, int h = kH)
{
    juce::Image img (juce::Image::ARGB, w, h, true);
    juce::Graphics g (img);
    // The callback gets the whole image as its tile, but it may ignore that rectangle and draw
    // into one of its own, as the test of empty tiles does.
    fn (g, juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h));
    return img;
}

juce::Image renderMode (int mode, const AudioFeatureFrame& f, double time = kTime)
{
    return renderToImage ([&] (juce::Graphics& g, juce::Rectangle<float> r) { drawMode (g, r, mode, f, test::testPalette(), time); });
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    // Both images must have the same pixel format, because the pixel stride of the first is used
    // for both. The helpers here create ARGB images only.
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    // Rows are compared one at a time over width * pixelStride bytes, since a line in memory may
    // be longer than its pixels and the padding says nothing about the picture.
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
            return false;
    return true;
}

// With the default threshold a pixel counts as soon as it is not fully transparent, so faint
// guides and antialiased edges count too.
int countDrawnPixels (const juce::Image& img, juce::uint8 minAlpha = 1)
{
    int n = 0;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            n += img.getPixelAt (x, y).getAlpha() >= minAlpha ? 1 : 0;
    return n;
}

int maxAlpha (const juce::Image& img, juce::Rectangle<int> region)
{
    int m = 0;
    // Clipping keeps the pixel reads inside the image. A region wholly outside gives 0, which
    // would satisfy a "nothing here" check without testing anything, so regions have to be chosen
    // inside the tile.
    region = region.getIntersection (img.getBounds());
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            m = std::max (m, (int) img.getPixelAt (x, y).getAlpha());
    return m;
}

juce::File outputFolder() { return gwk::test::renderOutputFolder ("2d"); }

void writePng (const juce::Image& img, const juce::String& name)
{
    auto file = outputFolder().getChildFile (name);
    // juce::FileOutputStream continues at the end of an existing file, so an old picture has to go
    // first or the new PNG would be appended to it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // The assertion leaves only this helper. The calling test is marked as failed but goes on with
    // its next mode.
    ASSERT_TRUE (out.openedOk() && png.writeImageToStream (img, out)) << name;
}
} // namespace

// Every 2D mode draws something, draws it the same way twice and follows the audio.
TEST (Renderer2DTest, EveryModeIsVisibleDeterministicAndAudioReactive)
{
    const auto frameA = test::makeSyntheticFrame (1.0f);
    // Only the argument of the synthetic frame differs from frameA. Both are drawn at the same
    // time, so a difference between the pictures has to come from the audio frame.
    const auto frameB = test::makeSyntheticFrame (1.6f);
    const auto names = getVisualModeNames();
    const auto modes = twoDModes();

    const int cols = 8, tileW = 240, tileH = 150, label = 16;
    // Rounds up to whole rows: 40 modes in 8 columns give (40 + 7) / 8 = 5 rows, and a last row
    // that is only partly filled would still get its space.
    const int rowsOfSheet = ((int) modes.size() + cols - 1) / cols;
    juce::Image sheet (juce::Image::ARGB, cols * tileW, rowsOfSheet * (tileH + label), true);
    juce::Graphics sg (sheet);
    sg.fillAll (test::testPalette().background);

    for (size_t k = 0; k < modes.size(); ++k)
    {
        const int mode = modes[k];
        // The names are indexed by mode number, not by position in the list: position 32 holds
        // mode 64.
        SCOPED_TRACE (names[mode]);
        const auto a = renderMode (mode, frameA);
        const auto again = renderMode (mode, frameA);
        const auto b = renderMode (mode, frameB);

        // More than one percent of the tile, 640 of 64000 pixels, must be touched, so a few stray
        // dots do not pass as a drawing.
        EXPECT_GT (countDrawnPixels (a), kW * kH / 100) << "blank";
        EXPECT_TRUE (sameImage (a, again)) << "not deterministic";
        EXPECT_FALSE (sameImage (a, b)) << "does not follow the frame";

        // The render itself is transparent. It is laid over the palette's background for the saved
        // pictures only, after the checks have looked at the bare drawing.
        juce::Image onBackground (juce::Image::ARGB, kW, kH, true);
        {
            juce::Graphics g (onBackground);
            g.fillAll (test::testPalette().background);
            g.drawImageAt (a, 0, 0);
        }
        writePng (onBackground, juce::String::formatted ("mode_%02d.png", mode));

        // Position 10 lands in column 2 of row 1, at x = 480 and y = 166. The label strip takes
        // the top 16 pixels of the cell and the picture starts below it, scaled by 0.75 both ways
        // from 320 x 200 to 240 x 150.
        const int cx = ((int) k % cols) * tileW, cy = ((int) k / cols) * (tileH + label);
        sg.drawImage (onBackground, cx, cy + label, tileW, tileH, 0, 0, kW, kH);
        sg.setColour (juce::Colours::white);
        sg.setFont (12.0f);
        sg.drawText (names[mode], cx + 4, cy, tileW - 8, label, juce::Justification::centredLeft, true);
    }
    writePng (sheet, "contact_sheet_2d.png");
}

// Variants that the tables give the same drawing, and variants outside 0..7.
TEST (Renderer2DTest, SharedAndOutOfRangeVariantsDrawTheirTwins)
{
    const auto f = test::makeSyntheticFrame (1.0f);
    const auto pal = test::testPalette();
    using Fn = std::function<void (juce::Graphics&, juce::Rectangle<float>, int)>;
    struct Case { const char* family; Fn draw; int variant, twin; };

    // The tile functions are called directly because drawMode reduces its variant to 0..7 and
    // could not pass on 8, 99 or -1. The lambdas hold f and pal by reference, so both must outlive
    // the cases.
    const Fn spectrum = [&] (auto& g, auto r, int v) { render2DSpectrumTile (g, r, v, f, pal, 2.0f, 0.45f); };
    const Fn scope = [&] (auto& g, auto r, int v) { render2DOscilloscopeTile (g, r, v, f, pal, 2.0f, kTime); };
    const Fn meter = [&] (auto& g, auto r, int v) { renderMeteringAndGoniometerTile (g, r, v, f, pal, 2.0f); };
    const Fn sacred = [&] (auto& g, auto r, int v) { render2DSacredGeometryTile (g, r, v, f, pal, 2.0f, kTime); };
    const Fn field = [&] (auto& g, auto r, int v) { renderPlasmaAndVoronoiTile (g, r, v, f, pal, kTime); };

    // Out-of-range numbers do not simply wrap by 8: scope 99 must match variant 0, although 99 % 8
    // is 3. The sacred family goes by the remainder of 5 instead, so 5 matches 0.
    const Case cases[] = {
        { "meter", meter, 4, 0 },    { "meter", meter, 6, 0 },   { "field", field, 4, 1 },
        { "field", field, 6, 1 },    { "sacred", sacred, 5, 0 }, { "spectrum", spectrum, 8, 0 },
        { "spectrum", spectrum, -1, 0 }, { "scope", scope, 99, 0 }, { "meter", meter, -5, 0 },
        { "field", field, 12, 1 },   { "sacred", sacred, 8, 3 },  // 8 % 5 = 3: twelve petals like the mandala
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.family) + " variant " + juce::String (c.variant));
        const auto a = renderToImage ([&] (auto& g, auto r) { c.draw (g, r, c.variant); });
        const auto b = renderToImage ([&] (auto& g, auto r) { c.draw (g, r, c.twin); });
        EXPECT_TRUE (sameImage (a, b));
    }

    // A variant whose remainder by 5 is below -2 draws the flower without petals: only the centre circle.
    const auto bare = renderToImage ([&] (auto& g, auto r) { sacred (g, r, -4); });
    // In C++ the remainder keeps the sign of the dividend, so -4 % 5 is -4 and not 1. That is how
    // the variant above gets below -2, while variant 0 serves as the full flower to measure it
    // against.
    const auto flower = renderToImage ([&] (auto& g, auto r) { sacred (g, r, 0); });
    EXPECT_GT (countDrawnPixels (bare), 0);
    EXPECT_LT (countDrawnPixels (bare) * 2, countDrawnPixels (flower));
}

// Tiles without area, and a honeycomb cell under one pixel, draw nothing and return at once.
TEST (Renderer2DTest, EmptyTilesAndSubPixelHoneycombDrawNothing)
{
    const auto f = test::makeSyntheticFrame (1.0f);
    const auto pal = test::testPalette();
    // The first four have a zero or negative side. The last has an area, but is so narrow for its
    // height that the honeycomb cell shrinks below a pixel.
    const juce::Rectangle<float> rects[] = {
        { 10.0f, 10.0f, 0.0f, 50.0f }, { 10.0f, 10.0f, 50.0f, 0.0f }, { 10.0f, 10.0f, -30.0f, 80.0f },
        { 10.0f, 10.0f, 80.0f, -1.0e6f }, { 10.0f, 10.0f, 8.0f, 100000.0f }, // last: cell of 0.68 px
    };
    for (const auto& r : rects)
    {
        SCOPED_TRACE (r.toString());
        for (int mode : twoDModes())
        {
            // The tiles without area are tried with all the modes. On the narrow last tile only
            // mode 67, the honeycomb, has to stay blank, so the other modes are skipped there.
            if (mode == 67 || r.getWidth() <= 0.0f || r.getHeight() <= 0.0f)
            {
                // The lambda draws into r and ignores the tile it is given. The corner (10, 10)
                // lies inside the 120 x 120 image, so stray drawing around it would be seen.
                const auto img = renderToImage ([&] (auto& g, auto) { drawMode (g, r, mode, f, pal, kTime); }, 120, 120);
                EXPECT_EQ (countDrawnPixels (img), 0) << "mode " << mode;
            }
        }
    }
}

// What silence looks like, and the LED matrix's lit rows.
TEST (Renderer2DTest, SilenceAndLedLevels)
{
    const auto silent = test::makeSilentFrame();
    const auto pal = test::testPalette();

    // Bars: 2-pixel stubs at the baseline (h - 6) with the caps 2 pixels above; nothing higher.
    const auto bars = renderToImage ([&] (auto& g, auto r) { render2DSpectrumTile (g, r, 0, silent, pal, 2.0f, 0.45f); });
    EXPECT_GT (maxAlpha (bars, { 0, kH - 6, kW, 2 }), 150);          // bar stubs
    EXPECT_GT (maxAlpha (bars, { 0, kH - 8, kW, 2 }), 150);          // peak caps
    // Covers rows 0 to 189. The caps start at row 192, and the two rows between are left out to
    // give their soft edges room.
    EXPECT_EQ (maxAlpha (bars, { 0, 0, kW, kH - 10 }), 0);           // nothing above

    // LED matrix: every cell unlit at alpha 0.08.
    const auto leds = renderToImage ([&] (auto& g, auto r) { render2DSpectrumTile (g, r, 4, silent, pal, 2.0f, 0.45f); });
    // Alpha 0.08 is 0.08 * 255 = 20.4, so 22 leaves a little room for rounding.
    EXPECT_LE (maxAlpha (leds, { 0, 0, kW, kH }), 22);
    EXPECT_GT (countDrawnPixels (leds), kW * kH / 3);

    // Level 0.5 lights rows 0..7 of its column, level 1 all sixteen.
    auto half = silent;
    half.spectrum[0] = 0.5f;
    // Bin 4 is expected to light column 1, so neighbouring columns lie four spectrum bins apart
    // here.
    half.spectrum[4] = 1.0f;
    const auto lit = renderToImage ([&] (auto& g, auto r) { render2DSpectrumTile (g, r, 4, half, pal, 2.0f, 0.45f); });
    const float rh = kH / 16.0f, cw = kW / 32.0f;
    auto cellAlpha = [&] (int column, int row)
    {
        // Rows count upwards from the bottom and the sample is the cell's middle: column 0, row 7
        // is read at x = 5, y = 200 - 7.5 * 12.5 = 106.25, cut to 106. Row 8 is read at y = 93.
        return lit.getPixelAt ((int) (column * cw + cw * 0.5f), (int) (kH - (row + 0.5f) * rh)).getAlpha();
    };
    EXPECT_EQ (cellAlpha (0, 7), 255);
    EXPECT_LT (cellAlpha (0, 8), 30);
    EXPECT_EQ (cellAlpha (1, 15), 255);

    // Scope: a straight line through the centre line.
    const auto scope = renderToImage ([&] (auto& g, auto r) { render2DOscilloscopeTile (g, r, 0, silent, pal, 2.0f, 0.0); });
    EXPECT_GT (maxAlpha (scope, { 0, kH / 2 - 1, kW, 2 }), 200);
    // Rows 0 to 96 here and 103 to 199 below must be empty. The rows next to the line are not
    // checked, as antialiasing may touch them.
    EXPECT_EQ (maxAlpha (scope, { 0, 0, kW, kH / 2 - 3 }), 0);
    EXPECT_EQ (maxAlpha (scope, { 0, kH / 2 + 3, kW, kH / 2 - 3 }), 0);
}

TEST (Renderer2DTest, StereoScopeOfMonoIsVerticalAndCorrelationDotFollowsSign)
{
    auto mono = test::makeSyntheticFrame (1.0f);
    // Equal channels have no side signal, which leaves the trace no horizontal extent. The size is
    // taken from the left buffer, so the right one must be at least as large.
    std::memcpy (mono.waveformRight, mono.waveformLeft, sizeof (mono.waveformLeft));
    // Set against the waveforms on purpose: identical channels would correlate at +1, so a dot on
    // the left shows that the meter reads this field.
    mono.correlation = -0.8f;
    const auto pal = test::testPalette();
    const auto img = renderToImage ([&] (auto& g, auto r) { renderMeteringAndGoniometerTile (g, r, 0, mono, pal, 2.0f); });

    const int cx = kW / 2, cy = kH / 2;
    const int R = (int) (0.38f * kH);
    // The trace runs up and down the vertical axis at alpha 0.88; off the axis only the faint guides show.
    EXPECT_GT (maxAlpha (img, { cx - 1, cy - R / 2, 3, R / 4 }), 150);
    // With R = 76 this is the 68 x 68 square to the upper right of the axis, and the next one
    // mirrors it to the left. Both keep 4 pixels away from the axis so that the trace's edge stays
    // out.
    EXPECT_LT (maxAlpha (img, { cx + 4, cy - R + 4, R - 8, R - 8 }), 70);
    EXPECT_LT (maxAlpha (img, { cx - R + 4, cy - R + 4, R - 8, R - 8 }), 70);

    // Negative correlation: the dot sits left of the bar's middle, in orange-red.
    const float bw = kW - 32.0f, bh = 20.0f;
    // Worked through, bw is 288 and dotX is 16 + 144 - 110.6 = 49.4, cut to 49, against a middle
    // of 160; dotY is 174. The factor 0.48 instead of 0.5 keeps the dot's centre inside the bar
    // even at a correlation of -1 or 1.
    const int dotX = (int) (16.0f + bw * 0.5f - 0.8f * 0.48f * bw), dotY = (int) (kH - 16.0f - bh * 0.5f);
    const auto dot = img.getPixelAt (dotX, dotY);
    EXPECT_EQ (dot.getARGB(), juce::Colours::orangered.getARGB());
}

TEST (Renderer2DTest, CircuitDotsStartAt45PixelSteps)
{
    const auto silent = test::makeSilentFrame();
    const auto pal = test::testPalette();
    // Time 0 with a silent frame shows the dots at their starting places.
    const auto img = renderToImage ([&] (auto& g, auto r) { renderPlasmaAndVoronoiTile (g, r, 5, silent, pal, 0.0); });
    for (int i : { 1, 3, 6 })
    {
        // Trace 1 is read at (45, 19), trace 3 at (135, 38) and trace 6 at (270, 66). The
        // remainder matters only from trace 8 on, where 360 % 320 gives 40.
        const int x = (45 * i) % kW;
        const int y = (int) ((i + 1) / 21.0f * kH);
        EXPECT_EQ (img.getPixelAt (x, y).getARGB(), pal.accent.getARGB()) << "trace " << i;
    }
}
