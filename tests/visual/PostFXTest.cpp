// SPDX-License-Identifier: GPL-3.0-or-later
// The software post pass: feedback capture and trail, the global effects and the snap filters.
#include "visual/PostProcessingFX.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>

namespace
{
using gwk::AudioFeatureFrame;
using gwk::ColorPalette;
using gwk::PostFXSettings;
using gwk::PostProcessingFX;

// The feature values stay at their defaults, with no band, level or beat set. The exact pixel
// expectations below rely on that, since audio would move offsets and strengths: a bloom on a live
// frame is brighter than on this one.
AudioFeatureFrame quietFrame()
{
    AudioFeatureFrame f {};
    return f;
}

// Feature values are fixed so two renders at the same time can be compared byte for byte. The beat
// envelope of 0.6 lies above the 0.15 gate of the strobe filter, so that filter also draws with
// this frame.
AudioFeatureFrame liveFrame()
{
    AudioFeatureFrame f {};
    f.bandBass = 0.8f;
    f.bandHighMid = 0.6f;
    f.rms = 0.5f;
    f.beatEnvelope = 0.6f;
    // The sine is shifted and scaled to stay within 0 to 1 while neighbouring bars differ; bar 0
    // is exactly 0.5.
    for (int i = 0; i < AudioFeatureFrame::numBars; ++i)
        f.spectrum[i] = 0.5f + 0.5f * std::sin ((float) i * 0.3f);
    return f;
}

/** Pure red, green and blue, so a probe can tell which palette colour reached a pixel. */
ColorPalette rgbPalette()
{
    return { "Test", juce::Colour (0xffff0000), juce::Colour (0xff00ff00), juce::Colour (0xff0000ff),
             juce::Colour (0xff000000) };
}

juce::Image solidImage (int w, int h, juce::Colour c)
{
    // The last argument skips the initial wipe, which is harmless because the next call writes
    // every pixel.
    juce::Image image (juce::Image::ARGB, w, h, false);
    image.clear (image.getBounds(), c);
    return image;
}

/** A picture with structure: left half orange, right half blue, a white bar across the middle. */
juce::Image patternImage (int w, int h)
{
    auto image = solidImage (w, h, juce::Colour (0xffff8000));
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xff2040ff));
    // The width is w - w / 2, not w / 2, so an odd width leaves no orange column at the right
    // edge.
    g.fillRect (w / 2, 0, w - w / 2, h);
    g.setColour (juce::Colours::white);
    // The bar takes eight rows around the middle: rows 116 to 123 at height 240. Probes of ghosted
    // copies must map to source rows outside it to see pure orange or blue.
    g.fillRect (0, h / 2 - 4, w, 8);
    return image;
}

// An exact comparison with no tolerance, alpha included. Sizes are checked first so that the loops
// never read outside the second image.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                return false;
    return true;
}

void savePng (const juce::Image& image, const juce::String& name)
{
    const auto dir = gwk::test::renderOutputFolder ("postfx");
    auto file = dir.getChildFile (name + ".png");
    // A JUCE file stream opens an existing file at its end, so without the delete a second run
    // would append a new PNG behind the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // A file that cannot be opened is passed over without failing the test, because the pictures
    // are extra output and not part of any check.
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

// Alpha is not compared. The three checks are non-fatal, so one bad colour reports all the
// channels that are off.
void expectNear (juce::Colour c, int r, int g, int b, int tolerance = 3)
{
    EXPECT_NEAR (c.getRed(), r, tolerance);
    EXPECT_NEAR (c.getGreen(), g, tolerance);
    EXPECT_NEAR (c.getBlue(), b, tolerance);
}

// A grey of level 64 is neither black nor white, so washes that darken and washes that lighten
// both leave a visible change on it.
constexpr juce::uint32 greyArgb = 0xff404040;
} // namespace

TEST (PostFX, CaptureKeepsHalfSizeAtLeast64)
{
    struct Case { int w, h, expectedW, expectedH; };
    // The expected size is max (64, side / 2) for each side on its own, with whole-number
    // division: 129 gives 64, 1341 gives 670, and 100x60 would give 50x30 but is raised to 64x64.
    // The minimum therefore does not keep the aspect ratio.
    const Case cases[] = { { 100, 60, 64, 64 }, { 1920, 1080, 960, 540 }, { 129, 300, 64, 150 },
                           { 1, 1, 64, 64 }, { 1341, 681, 670, 340 } };
    for (const auto& c : cases)
    {
        // A new object for each case, so no size can be left over from the capture before it.
        PostProcessingFX fx;
        fx.captureFrameForFeedback (solidImage (c.w, c.h, juce::Colours::red));
        ASSERT_TRUE (fx.feedbackImage.isValid());
        EXPECT_EQ (fx.feedbackImage.getWidth(), c.expectedW) << c.w << "x" << c.h;
        EXPECT_EQ (fx.feedbackImage.getHeight(), c.expectedH) << c.w << "x" << c.h;
        EXPECT_EQ (fx.feedbackImage.getFormat(), juce::Image::ARGB);
        // Scaling a plain opaque colour must give back exactly that colour, so the middle pixel is
        // compared without tolerance.
        EXPECT_EQ (fx.feedbackImage.getPixelAt (fx.feedbackImage.getWidth() / 2, fx.feedbackImage.getHeight() / 2)
                       .getARGB(),
                   0xffff0000u);
    }
}

TEST (PostFX, CaptureReusesTheImageUntilTheSizeChangesAndIgnoresNull)
{
    PostProcessingFX fx;
    // A null image before any capture must leave the feedback image null rather than create an
    // empty 64x64 one.
    fx.captureFrameForFeedback ({});
    EXPECT_TRUE (fx.feedbackImage.isNull());

    fx.captureFrameForFeedback (solidImage (200, 100, juce::Colours::red));
    // The address of the pixel data identifies the buffer, so an equal address after the next
    // capture shows that nothing was reallocated.
    const auto* firstPixels = fx.feedbackImage.getPixelData();
    fx.captureFrameForFeedback (solidImage (200, 100, juce::Colours::blue));
    EXPECT_EQ (fx.feedbackImage.getPixelData(), firstPixels);
    // Reusing the buffer must not mean keeping its contents: the 100x50 capture has to be blue at
    // its centre after the second call.
    EXPECT_EQ (fx.feedbackImage.getPixelAt (50, 25).getARGB(), 0xff0000ffu);

    // A null image after a valid capture is ignored as well, so the last good picture stays
    // available to the trail and the mirror.
    fx.captureFrameForFeedback ({});
    EXPECT_EQ (fx.feedbackImage.getPixelData(), firstPixels);

    fx.captureFrameForFeedback (solidImage (400, 300, juce::Colours::green));
    EXPECT_NE (fx.feedbackImage.getPixelData(), firstPixels);
    EXPECT_EQ (fx.feedbackImage.getWidth(), 200);
    EXPECT_EQ (fx.feedbackImage.getHeight(), 150);
}

TEST (PostFX, TrailUnderlayOpacityThresholdAndEnlargement)
{
    PostProcessingFX fx;
    auto frame = solidImage (200, 100, juce::Colours::black);
    {
        juce::Graphics g (frame);
        fx.renderFeedbackTrailUnderlay (g, frame.getBounds().toFloat(), 0.9f); // nothing captured yet
    }
    EXPECT_EQ (frame.getPixelAt (100, 50).getARGB(), 0xff000000u);

    fx.captureFrameForFeedback (solidImage (200, 100, juce::Colours::white));

    struct Case { float amount; int expected; };
    // White at opacity a over black reads 255 * a. The opacity is 0.78 times the amount, with the
    // amount capped at 0.94: 0.5 gives 99, while 0.95 and 3.0 both give 187. An amount of 0.02 is
    // still at the threshold and draws nothing.
    const Case cases[] = { { 0.0f, 0 }, { 0.02f, 0 }, { 0.5f, (int) std::lround (0.5 * 0.78 * 255) },
                           { 0.95f, (int) std::lround (0.94 * 0.78 * 255) }, { 3.0f, (int) std::lround (0.94 * 0.78 * 255) } };
    for (const auto& c : cases)
    {
        // The target is made anew for each amount, because the underlay blends over what is there
        // and would otherwise add up from case to case.
        auto target = solidImage (200, 100, juce::Colours::black);
        juce::Graphics g (target);
        fx.renderFeedbackTrailUnderlay (g, target.getBounds().toFloat(), c.amount);
        // The enlarged copy covers the whole frame, corners included.
        for (auto p : { juce::Point<int> (100, 50), juce::Point<int> (0, 0), juce::Point<int> (199, 99) })
            EXPECT_NEAR (target.getPixelAt (p.x, p.y).getRed(), c.expected, 4) << "amount " << c.amount;
    }

    // A marker in the captured frame drifts outwards: a column near the right edge lands about
    // 0.8 % of the width further right (x = 390 of 400 maps to 393).
    auto marked = solidImage (400, 200, juce::Colours::black);
    // Two columns wide and starting on an even one, the marker fills exactly column 195 of the
    // half-size capture and keeps its full brightness.
    marked.clear ({ 390, 0, 2, 200 }, juce::Colours::white);
    // This replaces the white capture used above; its different size also makes the feedback image
    // change size.
    fx.captureFrameForFeedback (marked);
    auto target = solidImage (400, 200, juce::Colours::black);
    {
        juce::Graphics g (target);
        fx.renderFeedbackTrailUnderlay (g, target.getBounds().toFloat(), 0.95f);
    }
    // If no pixel is lit the position stays at -1 and the lower bound below fails, so a missing
    // trail cannot pass. Among equally bright columns the leftmost one wins.
    int brightest = 0, brightestX = -1;
    for (int x = 370; x < 400; ++x)
        if (target.getPixelAt (x, 100).getRed() > brightest)
            brightest = target.getPixelAt (x, 100).getRed(), brightestX = x;
    // The copy grows by 3.2 pixels on each side, from 400 to 406.4 wide, so x lands at x * 1.016 -
    // 3.2. The marker's edges 390 and 392 land at about 393.0 and 395.1, and the bounds allow a
    // pixel of smoothing to the left.
    EXPECT_GE (brightestX, 392);
    EXPECT_LE (brightestX, 395);
}

TEST (PostFX, GlobalEffectsDrawNothingAtOrBelowTheirThresholds)
{
    struct Case
    {
        const char* name;
        // The first setter picks a value at or just under the point where the effect starts and
        // must leave the picture untouched; the second must change it. The second may be empty,
        // and is then skipped.
        std::function<void (PostFXSettings&)> atThreshold, above;
    };
    // Most entries sit right on their threshold. The glitch entry sits just below instead: 0.05 /
    // 0.3 - 0.001 is about 0.166, and 0.3 times that is 0.0497, which stays under 0.05 whatever
    // the float rounding.
    const Case cases[] = {
        { "bloom", [] (auto& s) { s.bloom = 0.02f; }, [] (auto& s) { s.bloom = 0.6f; } },
        { "glitch", [] (auto& s) { s.glitch = 0.05f / 0.3f - 0.001f; }, [] (auto& s) { s.glitch = 0.6f; } },
        { "chromatic", [] (auto& s) { s.chromatic = 0.02f; }, [] (auto& s) { s.chromatic = 0.6f; } },
        { "crt", [] (auto& s) { s.crt = 0.02f; }, [] (auto& s) { s.crt = 0.6f; } },
        { "kaleidoscope", [] (auto& s) { s.kaleidoscope = 1; }, [] (auto& s) { s.kaleidoscope = 6; } },
        { "mirror", [] (auto& s) { s.mirror = 0; }, [] (auto& s) { s.mirror = 3; } },
        { "pixelate", [] (auto& s) { s.pixelate = 0.04f; }, [] (auto& s) { s.pixelate = 0.6f; } },
        { "vignette", [] (auto& s) { s.vignette = 0.02f; }, [] (auto& s) { s.vignette = 0.6f; } },
        { "feedback (not part of this pass)", [] (auto& s) { s.feedback = 0.0f; }, nullptr },
    };

    const auto untouched = solidImage (240, 136, juce::Colour (greyArgb));
    for (const auto& c : cases)
    {
        PostProcessingFX fx;
        // The mirror draws from the captured frame, so without this its \"above\" case would
        // change nothing and fail.
        fx.captureFrameForFeedback (patternImage (240, 136));
        const auto render = [&] (const PostFXSettings& s)
        {
            // A juce::Image is a shared handle, so a plain assignment would let the effect paint
            // into the reference picture itself; createCopy gives separate pixels.
            auto image = untouched.createCopy();
            juce::Graphics g (image);
            fx.applyPostFX (g, image.getBounds().toFloat(), s, quietFrame(), rgbPalette(), 1.0);
            return image;
        };
        PostFXSettings s;
        c.atThreshold (s);
        EXPECT_TRUE (samePixels (render (s), untouched)) << c.name << " at its threshold";
        if (c.above)
        {
            PostFXSettings on;
            c.above (on);
            EXPECT_FALSE (samePixels (render (on), untouched)) << c.name << " above its threshold";
        }
    }

    // The motion-trail amount belongs to the underlay only.
    PostProcessingFX fx;
    fx.captureFrameForFeedback (patternImage (240, 136));
    auto image = untouched.createCopy();
    {
        juce::Graphics g (image);
        PostFXSettings s;
        // A strong amount, a live frame and a valid capture are all present, so the only reason
        // for an unchanged picture is that this pass ignores the setting.
        s.feedback = 0.95f;
        fx.applyPostFX (g, image.getBounds().toFloat(), s, liveFrame(), rgbPalette(), 1.0);
    }
    EXPECT_TRUE (samePixels (image, untouched));

    // Mirror ghosts need a captured frame; bounds of 2 pixels or less draw nothing.
    PostProcessingFX empty;
    image = untouched.createCopy();
    {
        juce::Graphics g (image);
        PostFXSettings s;
        s.mirror = 3;
        // The mirror is on, but this object has never captured a frame, so it has nothing to
        // ghost.
        empty.applyPostFX (g, image.getBounds().toFloat(), s, liveFrame(), rgbPalette(), 1.0);
        PostFXSettings all;
        all.bloom = all.glitch = all.chromatic = all.crt = all.pixelate = all.vignette = 1.0f;
        all.kaleidoscope = 12;
        all.mirror = 3;
        // This object does hold a capture and all its effects are at full strength, so only the
        // 2-pixel side can stop the drawing. Width and height are tried separately, and the single
        // comparison below covers all three calls.
        fx.applyPostFX (g, { 10.0f, 10.0f, 2.0f, 200.0f }, all, liveFrame(), rgbPalette(), 1.0);
        fx.applyPostFX (g, { 10.0f, 10.0f, 200.0f, 2.0f }, all, liveFrame(), rgbPalette(), 1.0);
    }
    EXPECT_TRUE (samePixels (image, untouched));
}

TEST (PostFX, GlobalEffectGeometryAndColours)
{
    const auto palette = rgbPalette();
    // Each render starts from a new effect object and a new background, so results depend only on
    // the arguments. The capture is always the 400x240 pattern, which only the mirror probes make
    // use of.
    const auto render = [&] (std::function<void (PostFXSettings&)> set, juce::Colour background,
                             const AudioFeatureFrame& frame, double time = 1.0)
    {
        PostProcessingFX fx;
        fx.captureFrameForFeedback (patternImage (400, 240));
        auto image = solidImage (400, 240, background);
        juce::Graphics g (image);
        PostFXSettings s;
        set (s);
        fx.applyPostFX (g, image.getBounds().toFloat(), s, frame, palette, time);
        return image;
    };

    // Scanlines: 1.5-pixel dark rows every 4 pixels.
    auto crt = render ([] (auto& s) { s.crt = 1.0f; }, juce::Colours::white, quietFrame());
    // Black at 0.42 over white leaves 148. A band starting at row 0 covers row 0 fully and row 1
    // by half, so rows 1 and 5 are left out of the probes, and row 236 is the start of the 60th
    // band.
    const int dark = (int) std::lround (255 * (1 - 0.42));
    for (int y : { 0, 4, 8, 236 })
        EXPECT_NEAR (crt.getPixelAt (10, y).getRed(), dark, 2) << "row " << y;
    for (int y : { 2, 3, 6, 7, 238 })
        EXPECT_EQ (crt.getPixelAt (10, y).getRed(), 255) << "row " << y;

    // Pixel grid: step 22 * 0.5 + 6 = 17 pixels.
    auto grid = render ([] (auto& s) { s.pixelate = 0.5f; }, juce::Colours::white, quietFrame());
    // Lines at 0.35 * 0.5 opacity over white leave 210. Column 391 is 23 * 17, so it shows that
    // the spacing does not drift across the frame, and row 10 lies clear of the horizontal lines.
    const int gridDark = (int) std::lround (255 * (1 - 0.35 * 0.5));
    for (int x : { 0, 17, 34, 391 })
        EXPECT_NEAR (grid.getPixelAt (x, 10).getRed(), gridDark, 2) << "column " << x;
    // Columns 18 and 33 are direct neighbours of the lines at 17 and 34, so they also prove the
    // lines are one pixel wide and sit on whole pixels.
    for (int x : { 8, 18, 33 })
        EXPECT_EQ (grid.getPixelAt (x, 10).getRed(), 255) << "column " << x;
    // Column 10 is between two vertical lines, so only a horizontal line can have darkened this
    // pixel.
    EXPECT_NEAR (grid.getPixelAt (10, 17).getRed(), gridDark, 2);

    // Vignette: the centre stays, the corners darken to 1 - 0.85 * amount.
    auto vignette = render ([] (auto& s) { s.vignette = 1.0f; }, juce::Colours::white, quietFrame());
    EXPECT_EQ (vignette.getPixelAt (200, 120).getRed(), 255);
    // 255 * 0.15 is 38. The tolerance is wider than elsewhere because the gradient is still
    // falling at the corner and a pixel's centre lies slightly inside it.
    EXPECT_NEAR (vignette.getPixelAt (0, 0).getRed(), (int) std::lround (255 * 0.15), 6);
    EXPECT_LT (vignette.getPixelAt (399, 239).getRed(), 60);

    // Bloom: the primary colour glows at the centre, a bright frame glows more.
    auto bloomQuiet = render ([] (auto& s) { s.bloom = 1.0f; }, juce::Colours::black, quietFrame());
    auto bloomLive = render ([] (auto& s) { s.bloom = 1.0f; }, juce::Colours::black, liveFrame());
    const auto centreQuiet = bloomQuiet.getPixelAt (200, 120), centreLive = bloomLive.getPixelAt (200, 120);
    // The palette's primary is pure red and the background black, so the red channel measures the
    // glow alone.
    EXPECT_GT (centreQuiet.getRed(), 10);
    EXPECT_GT (centreLive.getRed(), centreQuiet.getRed());
    EXPECT_EQ (bloomQuiet.getPixelAt (0, 0).getRed(), 0);

    // Chromatic frames: with a quiet frame o = 3, red outline at inset 3, cyan at inset 6.
    auto chroma = render ([] (auto& s) { s.chromatic = 1.0f; }, juce::Colours::black, quietFrame());
    EXPECT_GT (chroma.getPixelAt (3, 120).getRed(), 40);
    // Zero green separates the two outlines: cyan would add green and blue here, so this pixel is
    // covered by the red one only.
    EXPECT_EQ (chroma.getPixelAt (3, 120).getGreen(), 0);
    EXPECT_GT (chroma.getPixelAt (6, 120).getGreen(), 40);
    EXPECT_GT (chroma.getPixelAt (6, 120).getBlue(), 40);
    EXPECT_EQ (chroma.getPixelAt (1, 120).getARGB(), 0xff000000u);
    EXPECT_EQ (chroma.getPixelAt (200, 120).getARGB(), 0xff000000u);

    // Mirror 1 ghosts the captured frame into the right half only; mode 2 into the bottom half.
    auto mirror1 = render ([] (auto& s) { s.mirror = 1; }, juce::Colours::black, quietFrame());
    EXPECT_EQ (mirror1.getPixelAt (100, 60).getARGB(), 0xff000000u);
    // The whole captured frame is squeezed into the right half, so x = 250 shows source column
    // 100, in the orange half, and row 60 is clear of the white bar. At opacity 0.32, orange (255,
    // 128, 0) over black gives (82, 41, 0).
    expectNear (mirror1.getPixelAt (250, 60), (int) std::lround (255 * 0.32), (int) std::lround (128 * 0.32), 0);
    auto mirror2 = render ([] (auto& s) { s.mirror = 2; }, juce::Colours::black, quietFrame());
    EXPECT_EQ (mirror2.getPixelAt (350, 60).getARGB(), 0xff000000u);
    // In the bottom half, row 200 shows source row 160, below the white bar, and column 350 is in
    // the blue half. Blue at 0.32 gives 82, well above the limit.
    EXPECT_GT (mirror2.getPixelAt (350, 200).getBlue(), 60);

    // Glitch bars: identical within one 1/60 s slot, different in another.
    const auto glitch = [] (auto& s) { s.glitch = 1.0f; };
    // Times 60, the three moments are 120.0, 120.72 and 121.06: the first two share slot 120 and
    // the last is in slot 121. The extra 0.001 keeps it from being rounded back across the
    // boundary.
    auto slotA = render (glitch, juce::Colours::black, liveFrame(), 2.0);
    auto slotA2 = render (glitch, juce::Colours::black, liveFrame(), 2.0 + 0.012);
    auto slotB = render (glitch, juce::Colours::black, liveFrame(), 2.0 + 1.0 / 60.0 + 0.001);
    EXPECT_TRUE (samePixels (slotA, slotA2));
    EXPECT_FALSE (samePixels (slotA, slotB));
}

TEST (PostFX, KaleidoscopeDrawsTwoLinesPerSegment)
{
    AudioFeatureFrame frame = quietFrame();
    // With all bars at full level the lines reach past the circle of radius 120 that is walked
    // below, so none is missed for being too short.
    for (auto& s : frame.spectrum)
        s = 1.0f;

    for (int segments : { 1, 2, 5, 12 })
    {
        // No frame is captured here, as the kaleidoscope draws without the feedback image.
        PostProcessingFX fx;
        auto image = solidImage (400, 400, juce::Colours::black);
        {
            juce::Graphics g (image);
            PostFXSettings s;
            s.kaleidoscope = segments;
            fx.applyPostFX (g, image.getBounds().toFloat(), s, frame, rgbPalette(), 0.0);
        }
        // Walk a circle of radius 120 around the centre and count the lit runs it crosses.
        int runs = 0;
        // A run is counted where a dark sample is followed by a lit one. The state starts as dark,
        // so a line already lit at the first sample is counted too.
        bool wasLit = false, firstLit = false;
        // The circle is about 754 pixels long, so there are nearly five samples per pixel and a
        // thin line cannot slip between two of them.
        const int samples = 3600;
        for (int i = 0; i < samples; ++i)
        {
            const double a = 2.0 * juce::MathConstants<double>::pi * (i + 0.5) / samples;
            const auto px = image.getPixelAt ((int) std::lround (200 + 120 * std::cos (a)),
                                              (int) std::lround (200 + 120 * std::sin (a)));
            const bool lit = px.getRed() > 8 || px.getGreen() > 8;
            if (i == 0)
                firstLit = lit;
            if (lit && ! wasLit)
                ++runs;
            wasLit = lit;
        }
        // A line lying across angle 0 is lit at both the first and the last sample. It was counted
        // at the start and again near the end, so one count is taken back.
        if (firstLit && wasLit)
            --runs; // the run that wraps around the start
        // Twelve segments must give 24 crossings and two must give 4, while a single segment is
        // below the minimum and gives none.
        EXPECT_EQ (runs, segments >= 2 ? 2 * segments : 0) << segments << " segments";
        if (segments == 12)
            savePng (image, "global_kaleidoscope_12");
    }
}

TEST (PostFX, SnapFiltersGatingAndIntensityClamp)
{
    const auto untouched = solidImage (240, 136, juce::Colour (greyArgb));
    auto frame = liveFrame();
    const auto palette = gwk::PresetManager::getPalette (0, 0.0f, 1.0f, 1.0f);

    // The valid filters are 0 to 11; -1 and 12 are the first values outside on either side and
    // must draw nothing.
    for (int filter = -1; filter <= 12; ++filter)
    {
        const auto render = [&] (float intensity, juce::Rectangle<float> area)
        {
            PostProcessingFX fx;
            fx.captureFrameForFeedback (patternImage (240, 136));
            auto image = untouched.createCopy();
            juce::Graphics g (image);
            fx.applySnapFilter (g, area, filter, intensity, frame, palette, 1.5);
            return image;
        };
        const auto full = untouched.getBounds().toFloat();
        const bool valid = filter >= 0 && filter <= 11;
        const auto name = gwk::getFXFilterDisplayName (filter);

        // Intensities at or close to zero, and negative ones, must leave the picture untouched for
        // valid and invalid filters alike.
        for (float none : { 0.0f, 0.001f, -1.0f })
            EXPECT_TRUE (samePixels (render (none, full), untouched)) << name << " at " << none;
        EXPECT_TRUE (samePixels (render (1.0f, { 0, 0, 2, 136 }), untouched)) << name;
        EXPECT_TRUE (samePixels (render (1.0f, { 0, 0, 240, 2 }), untouched)) << name;

        const auto atOne = render (1.0f, full);
        // One check covers both cases: a valid filter has to change the picture, an invalid one
        // has to leave it as it was.
        EXPECT_EQ (samePixels (atOne, untouched), ! valid) << name;
        // Intensity is capped at 1, so 4.0 must give the same bytes. For the invalid filters this
        // holds because both renders are untouched.
        EXPECT_TRUE (samePixels (render (4.0f, full), atOne)) << name << ": above 1 draws like 1";
        if (valid)
        {
            // Without this, a filter that ignored its intensity altogether would pass the cap
            // check above.
            EXPECT_FALSE (samePixels (render (0.3f, full), atOne)) << name << ": intensity matters";
            for (float k : { 0.3f, 1.0f })
                savePng (render (k, full), juce::String::formatted ("filter_%02d_", filter)
                                               + name.replaceCharacter (' ', '_') + juce::String::formatted ("_%d", (int) (k * 100)));
        }
    }
    // Out-of-range numbers get a general name instead of an empty one or an array overrun; this is
    // also the name used in the failure messages above.
    EXPECT_EQ (gwk::getFXFilterDisplayName (12), "Video FX Filter");
    EXPECT_EQ (gwk::getFXFilterDisplayName (-1), "Video FX Filter");
    EXPECT_EQ (gwk::getFXFilterDisplayName (gwk::FXFilterType::ChromaticAberration), "Chromatic Prism");
}

TEST (PostFX, SnapFilterColoursAndGeometry)
{
    const auto palette = rgbPalette();
    const auto render = [&] (int filter, float k, juce::Colour background, const AudioFeatureFrame& frame,
                             double time = 1.0, bool withFeedback = true)
    {
        PostProcessingFX fx;
        if (withFeedback)
            fx.captureFrameForFeedback (patternImage (400, 240));
        auto image = solidImage (400, 240, background);
        juce::Graphics g (image);
        fx.applySnapFilter (g, image.getBounds().toFloat(), filter, k, frame, palette, time);
        return image;
    };
    using F = gwk::FXFilterType;
    const auto id = [] (F f) { return static_cast<int> (f); };

    // "Invert Colors" is a white wash of 0.85 k over the picture.
    expectNear (render (id (F::InvertColors), 1.0f, juce::Colour (greyArgb), quietFrame()).getPixelAt (200, 120),
                226, 226, 226);
    // White at 0.85 * 0.5 over black gives 108. The grey case above checks the blend with an
    // existing picture: 64 + 0.85 * 191 is 226.
    expectNear (render (id (F::InvertColors), 0.5f, juce::Colours::black, quietFrame()).getPixelAt (10, 10),
                108, 108, 108);

    // "Noir Monochrome" is a dark zinc wash (0xff18181b at 0.38 k) with a faint white frame line.
    auto noir = render (id (F::NoirMonochrome), 1.0f, juce::Colours::white, quietFrame());
    // White keeps 62 % and the wash adds 38 % of (24, 24, 27), giving about (167, 167, 168). On
    // black only the wash's share is left, which is the (9, 9, 10) below.
    expectNear (noir.getPixelAt (200, 120), 167, 167, 168, 2);
    auto noirDark = render (id (F::NoirMonochrome), 1.0f, juce::Colours::black, quietFrame());
    expectNear (noirDark.getPixelAt (200, 120), 9, 9, 10, 2);
    // Column 0 lies on the frame line and the centre does not, so the difference between them is
    // the line alone.
    EXPECT_GT (noirDark.getPixelAt (0, 120).getRed(), noirDark.getPixelAt (200, 120).getRed() + 15);

    // "CRT Scanlines": 1.6-pixel rows every 4 pixels at 0.52 k.
    auto crt = render (id (F::CrtScanlines), 1.0f, juce::Colours::white, quietFrame());
    // Black at 0.52 leaves 122. A band covers its first row fully and the second by 0.6, so row 2
    // is the first one that must stay pure white.
    EXPECT_NEAR (crt.getPixelAt (50, 0).getRed(), (int) std::lround (255 * 0.48), 2);
    EXPECT_NEAR (crt.getPixelAt (50, 8).getRed(), (int) std::lround (255 * 0.48), 2);
    EXPECT_EQ (crt.getPixelAt (50, 2).getRed(), 255);

    // "8-Bit Pixelate": step 26 k + 6 = 32 at k 1.
    auto pix = render (id (F::Pixelate8Bit), 1.0f, juce::Colours::white, quietFrame());
    // Lines at 0.45 opacity leave 140. Each probe stays off the lines of the other direction, so a
    // vertical and a horizontal line are tested separately.
    EXPECT_NEAR (pix.getPixelAt (32, 10).getRed(), (int) std::lround (255 * 0.55), 2);
    EXPECT_NEAR (pix.getPixelAt (10, 64).getRed(), (int) std::lround (255 * 0.55), 2);
    EXPECT_EQ (pix.getPixelAt (16, 10).getRed(), 255);

    // "Cinema Vignette": centre untouched, corner at 1 - 0.9 k.
    auto vig = render (id (F::CinemaVignette), 1.0f, juce::Colours::white, quietFrame());
    EXPECT_EQ (vig.getPixelAt (200, 120).getRed(), 255);
    EXPECT_NEAR (vig.getPixelAt (0, 0).getRed(), (int) std::lround (255 * 0.1), 6);

    // "Chromatic Prism": o = 4 at a quiet frame; red line at inset 4, cyan at inset 7.2.
    auto prism = render (id (F::ChromaticAberration), 1.0f, juce::Colours::black, quietFrame());
    EXPECT_GT (prism.getPixelAt (5, 120).getRed(), 50);
    EXPECT_EQ (prism.getPixelAt (5, 120).getGreen(), 0);
    EXPECT_GT (prism.getPixelAt (8, 120).getBlue(), 50);
    EXPECT_EQ (prism.getPixelAt (2, 120).getARGB(), 0xff000000u);

    // "Hue Spectrum Shift": red at time 0, a full turn every 4 seconds.
    auto hue0 = render (id (F::HueSpectrumShift), 1.0f, juce::Colours::black, quietFrame(), 0.0);
    expectNear (hue0.getPixelAt (200, 120), 68, 10, 10, 2);
    // At 4 seconds the hue has made one full turn and must match time 0 byte for byte; at 1 second
    // it is a quarter turn away.
    EXPECT_TRUE (samePixels (hue0, render (id (F::HueSpectrumShift), 1.0f, juce::Colours::black, quietFrame(), 4.0)));
    EXPECT_FALSE (samePixels (hue0, render (id (F::HueSpectrumShift), 1.0f, juce::Colours::black, quietFrame(), 1.0)));

    // "Beat Strobe Flash": nothing while the beat envelope is at most 0.15, however strong.
    auto frame = quietFrame();
    // The gate looks at the envelope alone: at exactly 0.15 even an intensity of 50 must draw
    // nothing, so strength cannot lift a weak beat over it.
    frame.beatEnvelope = 0.15f;
    EXPECT_EQ (render (id (F::BeatStrobeFlash), 50.0f, juce::Colours::black, frame).getPixelAt (9, 9).getARGB(),
               0xff000000u);
    frame.beatEnvelope = 1.0f;
    // A full envelope at intensity 1 gives white at about 0.65 opacity, which is 166 over black.
    expectNear (render (id (F::BeatStrobeFlash), 1.0f, juce::Colours::black, frame).getPixelAt (9, 9), 166, 166, 166);

    // "Mirror Symmetry": the captured frame in the right half only, at 0.45 k; none without a capture.
    auto mirror = render (id (F::MirrorSymmetry), 1.0f, juce::Colours::black, quietFrame());
    EXPECT_EQ (mirror.getPixelAt (150, 40).getARGB(), 0xff000000u);
    expectNear (mirror.getPixelAt (250, 40), (int) std::lround (255 * 0.45), (int) std::lround (128 * 0.45), 0);
    // Column 380 shows source column 360, in the blue half, so the copy is squeezed and not
    // flipped: a flipped one would show orange here. Blue at 0.45 gives 115.
    EXPECT_GT (mirror.getPixelAt (380, 40).getBlue(), 90);
    EXPECT_EQ (render (id (F::MirrorSymmetry), 1.0f, juce::Colours::black, quietFrame(), 1.0, false)
                   .getPixelAt (250, 40).getARGB(),
               0xff000000u);

    // "Feedback Trails": the captured frame over everything at 0.38 k, enlarged by 6 % k.
    auto trails = render (id (F::FeedbackTrails), 1.0f, juce::Colours::black, quietFrame());
    // At 0.38 opacity, orange gives (97, 49, 0). The probe is far enough from the colour edge and
    // the white bar that the enlargement does not move either onto it.
    expectNear (trails.getPixelAt (50, 40), (int) std::lround (255 * 0.38), (int) std::lround (128 * 0.38), 0);
    EXPECT_EQ (render (id (F::FeedbackTrails), 1.0f, juce::Colours::black, quietFrame(), 1.0, false)
                   .getPixelAt (50, 40).getARGB(),
               0xff000000u);

    // "Bloom Glow": accent (blue) at the centre, nothing at the corners.
    auto bloom = render (id (F::BloomGlow), 1.0f, juce::Colours::black, quietFrame());
    EXPECT_GT (bloom.getPixelAt (200, 120).getBlue(), 30);
    EXPECT_EQ (bloom.getPixelAt (0, 0).getARGB(), 0xff000000u);

    // "Glitch": same bars within one 1/60 s slot.
    EXPECT_TRUE (samePixels (render (id (F::Glitch), 1.0f, juce::Colours::black, liveFrame(), 3.0),
                             render (id (F::Glitch), 1.0f, juce::Colours::black, liveFrame(), 3.01)));
}

TEST (PostFX, OperationsLeaveOpacityAtOneAndTheTransformUnchanged)
{
    // One capture serves all the operations, so those that draw the feedback image really do draw,
    // and really set an opacity they could leave behind.
    PostProcessingFX fx;
    fx.captureFrameForFeedback (patternImage (200, 120));
    const auto stamp = solidImage (4, 4, juce::Colours::white);

    const std::function<void (juce::Graphics&, juce::Rectangle<float>)> operations[] = {
        [&] (auto& g, auto b) { fx.renderFeedbackTrailUnderlay (g, b, 0.9f); },
        [&] (auto& g, auto b)
        {
            PostFXSettings s;
            s.mirror = 3;
            s.bloom = s.vignette = 1.0f;
            fx.applyPostFX (g, b, s, liveFrame(), rgbPalette(), 1.0);
        },
        [&] (auto& g, auto b) { fx.applySnapFilter (g, b, 6, 0.5f, liveFrame(), rgbPalette(), 1.0); },
        [&] (auto& g, auto b) { fx.applySnapFilter (g, b, 7, 0.5f, liveFrame(), rgbPalette(), 1.0); },
    };
    for (const auto& op : operations)
    {
        auto image = solidImage (200, 120, juce::Colours::black);
        juce::Graphics g (image);
        g.setOrigin (10, 10);
        // The bounds start at -10 to cancel the shifted origin, so each operation still covers the
        // whole 200x120 image.
        op (g, { -10.0f, -10.0f, 200.0f, 120.0f });
        // drawImageAt uses the context's current opacity and transform. The stamp must land on
        // pixels 10 to 13 in pure white: a leftover opacity could dim it and a leftover transform
        // could move it away from the probe at (11, 11).
        g.drawImageAt (stamp, 0, 0);
        EXPECT_EQ (image.getPixelAt (11, 11).getARGB(), 0xffffffffu);
    }
}

TEST (PostFX, RenderedExamplesForReview)
{
    // Every global effect at once on a real palette, and the trail of a moving block.
    const auto palette = gwk::PresetManager::getPalette (4, 0.0f, 1.0f, 1.0f);
    PostProcessingFX fx;
    juce::Image frame (juce::Image::ARGB, 480, 270, true);
    for (int step = 0; step < 12; ++step)
    {
        juce::Graphics g (frame);
        // The underlay is translucent, so without this fill the previous step's picture would
        // remain beneath it at full strength.
        g.fillAll (palette.background);
        fx.renderFeedbackTrailUnderlay (g, frame.getBounds().toFloat(), 0.9f);
        g.setColour (palette.primary);
        g.fillEllipse (40.0f + (float) step * 30.0f, 100.0f, 60.0f, 60.0f);
        // The capture comes after both the underlay and the new disc, so each step carries the
        // older trail forward and the trail builds up over the twelve steps.
        fx.captureFrameForFeedback (frame);
    }
    savePng (frame, "trail_underlay");

    PostFXSettings all;
    all.bloom = 0.8f;
    all.glitch = 0.5f;
    all.chromatic = 0.6f;
    all.crt = 0.4f;
    all.kaleidoscope = 6;
    // The mirror shows the capture of the last trail step, the same picture that the effects are
    // now drawn over.
    all.mirror = 1;
    all.pixelate = 0.3f;
    all.vignette = 0.7f;
    {
        juce::Graphics g (frame);
        fx.applyPostFX (g, frame.getBounds().toFloat(), all, liveFrame(), palette, 2.0);
    }
    savePng (frame, "global_all_effects");
    // The effects' look is not asserted here; the two saved pictures are meant to be looked at.
    EXPECT_TRUE (frame.isValid());
}
