// SPDX-License-Identifier: GPL-3.0-or-later
// The post pass draws full-frame washes, gradients and feedback copies straight into the frame's
// pixels. Its pictures must not change: every effect and snap filter is compared here, pixel by
// pixel, with the same effect drawn entirely through juce::Graphics (tests/visual/reference), at
// the stage size and the export size, from fixed feature frames and times.
//
// Tolerance: none. The direct passes repeat the software renderer's own arithmetic (lookup
// tables, resampling steps, blending), so every byte must match; a difference of even one level
// means the arithmetic drifted and is reported with its place and size.
#include "visual/FrameScale.h"
#include "visual/PostProcessingFX.h"
#include "visual/SoftwarePixels.h"
#include "visual/ImageCompareSupport.h"
#include "visual/reference/ReferencePostFX.h"

#include <gtest/gtest.h>
#include <optional>
#include <cmath>
#include <functional>

namespace
{
using gwk::AudioFeatureFrame;
using gwk::PostFXSettings;

struct Size { int w, h; };
constexpr Size kSizes[] = { { 1340, 680 }, { 1920, 1080 } };
constexpr double kTimes[] = { 0.0, 1.37, 12.516 };

AudioFeatureFrame quietFrame() { return {}; }

AudioFeatureFrame busyFrame()
{
    AudioFeatureFrame f {};
    f.bandSub = 0.6f;
    f.bandBass = 0.9f;
    f.bandHighMid = 0.7f;
    f.rms = 0.62f;
    f.beatEnvelope = 0.85f;
    for (int i = 0; i < AudioFeatureFrame::numBars; ++i)
        f.spectrum[i] = 0.5f + 0.5f * std::sin ((float) i * 0.37f);
    return f;
}

gwk::ColorPalette palette()
{
    return { "Reference", juce::Colour (0xffff3060), juce::Colour (0xff30a0ff), juce::Colour (0xfff0e040),
             juce::Colour (0xff080810) };
}

/** A frame with detail everywhere, so any resampling or blending slip shows: a diagonal
    gradient, translucent discs and a fine checker strip. */
juce::Image makePicture (Size s, int seed)
{
    juce::Image image (juce::Image::ARGB, s.w, s.h, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff102040), 0.0f, 0.0f, juce::Colour (0xffc04080),
                                             (float) s.w, (float) s.h, false));
    g.fillAll();
    juce::Random random (seed);
    for (int i = 0; i < 40; ++i)
    {
        g.setColour (juce::Colour (random.nextInt()).withAlpha (0.6f));
        const float r = 20.0f + 120.0f * random.nextFloat();
        g.fillEllipse (random.nextFloat() * (float) s.w - r, random.nextFloat() * (float) s.h - r, 2 * r, 2 * r);
    }
    for (int x = 0; x < s.w; x += 2)
    {
        g.setColour ((x / 2) % 2 == 0 ? juce::Colours::white : juce::Colours::black);
        g.fillRect (x, s.h / 3, 1, 9);
    }
    return image;
}

/** One comparison: the same drawing call on the reference and on the stage's post pass, each on
    its own copy of the picture and with the same feedback image. */
struct Pair
{
    gwk::reference::ReferencePostFX reference;
    gwk::PostProcessingFX fx;
    juce::Image expected, actual;

    Pair (const juce::Image& picture, const juce::Image& previous)
    {
        reference.captureFrameForFeedback (previous);
        fx.captureFrameForFeedback (previous);
        expected = picture.createCopy();
        actual = picture.createCopy();
    }

    void draw (const std::function<void (gwk::reference::ReferencePostFX&, juce::Graphics&)>& slow,
               const std::function<void (gwk::PostProcessingFX&, juce::Graphics&)>& fast)
    {
        {
            juce::Graphics g (expected);
            slow (reference, g);
        }
        juce::Graphics g (actual);
        fast (fx, g);
    }
};

PostFXSettings everyEffect()
{
    PostFXSettings s;
    s.bloom = 0.8f;
    s.glitch = 0.7f;
    s.chromatic = 0.6f;
    s.crt = 0.5f;
    s.kaleidoscope = 12;
    s.mirror = 3;
    s.pixelate = 0.5f;
    s.feedback = 0.9f;
    s.vignette = 0.7f;
    return s;
}
} // namespace

TEST (PostFXReference, EveryGlobalEffectMatchesTheGraphicsPathAtBothSizes)
{
    const std::pair<const char*, std::function<void (PostFXSettings&)>> effects[] = {
        { "bloom", [] (auto& s) { s.bloom = 0.8f; } },
        { "bloomFaint", [] (auto& s) { s.bloom = 0.03f; } },
        { "mirrorHorizontal", [] (auto& s) { s.mirror = 1; } },
        { "mirrorVertical", [] (auto& s) { s.mirror = 2; } },
        { "mirrorQuad", [] (auto& s) { s.mirror = 3; } },
        { "vignette", [] (auto& s) { s.vignette = 0.7f; } },
        { "vignetteFull", [] (auto& s) { s.vignette = 1.0f; } },
        { "all", [] (auto& s) { s = everyEffect(); } },
    };

    for (const auto size : kSizes)
    {
        const auto previous = makePicture (size, 7);
        const auto picture = makePicture (size, 11);
        for (const auto& [name, set] : effects)
        {
            PostFXSettings settings;
            set (settings);
            settings.pixelScale = gwk::framePixelScale ((float) size.w, (float) size.h); // the frame's scale
            for (const auto& features : { quietFrame(), busyFrame() })
            {
                for (const double t : kTimes)
                {
                    Pair pair (picture, previous);
                    const auto bounds = picture.getBounds().toFloat();
                    pair.draw ([&] (auto& fx, auto& g) { fx.applyPostFX (g, bounds, settings, features, palette(), t); },
                               [&] (auto& fx, auto& g) { fx.applyPostFX (g, bounds, settings, features, palette(), t); });
                    EXPECT_EQ (gwk::testimages::describeDifference (pair.expected, pair.actual), juce::String())
                        << name << " at " << size.w << "x" << size.h << ", t " << t;
                    if (t == kTimes[1] && features.beatEnvelope > 0.0f)
                        gwk::testimages::savePng ("postfx_reference_png", pair.actual, juce::String ("global_") + name + "_" + juce::String (size.w));
                }
            }
        }
    }
}

TEST (PostFXReference, EverySnapFilterMatchesTheGraphicsPathAtBothSizes)
{
    for (const auto size : kSizes)
    {
        const auto previous = makePicture (size, 3);
        const auto picture = makePicture (size, 5);
        for (int filter = 0; filter < gwk::kNumFXFilterTypes; ++filter)
        {
            for (const float intensity : { 0.3f, 0.8f, 1.4f })
            {
                for (const double t : kTimes)
                {
                    Pair pair (picture, previous);
                    const auto bounds = picture.getBounds().toFloat();
                    const auto features = busyFrame();
                    const float px = gwk::framePixelScale ((float) size.w, (float) size.h);
                    pair.draw ([&] (auto& fx, auto& g) { fx.applySnapFilter (g, bounds, filter, intensity, features, palette(), t, px); },
                               [&] (auto& fx, auto& g) { fx.applySnapFilter (g, bounds, filter, intensity, features, palette(), t, px); });
                    EXPECT_EQ (gwk::testimages::describeDifference (pair.expected, pair.actual), juce::String())
                        << "filter " << filter << " at " << intensity << ", " << size.w << "x" << size.h << ", t " << t;
                    if (intensity == 0.8f && t == kTimes[1])
                        gwk::testimages::savePng ("postfx_reference_png", pair.actual, "snap_" + juce::String (filter) + "_" + juce::String (size.w));
                }
            }
        }
    }
}

TEST (PostFXReference, ConsecutiveFramesWithTrailAndCaptureStayIdentical)
{
    // The stage's order: trail underlay, capture, then the global effects, frame after frame, so
    // the feedback image of each frame feeds the next one.
    for (const auto size : kSizes)
    {
        gwk::reference::ReferencePostFX reference;
        gwk::PostProcessingFX fx;
        const auto settings = everyEffect();
        const auto bounds = juce::Rectangle<float> ((float) size.w, (float) size.h);
        for (int n = 0; n < 4; ++n)
        {
            auto expected = makePicture (size, 20 + n);
            auto actual = expected.createCopy();
            const double t = 2.0 + n / 60.0;
            const auto features = n % 2 == 0 ? busyFrame() : quietFrame();
            {
                juce::Graphics g (expected);
                reference.renderFeedbackTrailUnderlay (g, bounds, settings.feedback);
            }
            reference.captureFrameForFeedback (expected);
            {
                juce::Graphics g (expected);
                reference.applyPostFX (g, bounds, settings, features, palette(), t);
            }
            {
                juce::Graphics g (actual);
                fx.renderFeedbackTrailUnderlay (g, bounds, settings.feedback);
            }
            fx.captureFrameForFeedback (actual);
            {
                juce::Graphics g (actual);
                fx.applyPostFX (g, bounds, settings, features, palette(), t);
            }
            EXPECT_EQ (gwk::testimages::describeDifference (reference.feedbackImage, fx.feedbackImage), juce::String())
                << "capture, frame " << n << " at " << size.w;
            EXPECT_EQ (gwk::testimages::describeDifference (expected, actual), juce::String()) << "frame " << n << " at " << size.w;
            if (n == 3)
                gwk::testimages::savePng ("postfx_reference_png", actual, "pass_" + juce::String (size.w));
        }
    }
}

TEST (PostFXReference, OffsetClippedAndOddSizedTargetsMatchToo)
{
    // A pass drawn into part of a bigger image (an origin and a clip, as in a tile), bounds off the
    // pixel grid, an odd-sized frame and a tiny one below the capture's 64-pixel minimum.
    struct Case { const char* name; Size image; juce::Point<int> origin; juce::Rectangle<int> clip; juce::Rectangle<float> bounds; };
    const Case cases[] = {
        { "origin and clip", { 800, 500 }, { 37, 21 }, { 50, 40, 600, 300 }, { 0.0f, 0.0f, 700.0f, 420.0f } },
        { "fractional bounds", { 640, 360 }, { 0, 0 }, { 0, 0, 640, 360 }, { 10.5f, 7.25f, 601.5f, 330.6f } },
        { "odd size", { 1341, 681 }, { 0, 0 }, { 0, 0, 1341, 681 }, { 0.0f, 0.0f, 1341.0f, 681.0f } },
        { "tiny", { 50, 30 }, { 0, 0 }, { 0, 0, 50, 30 }, { 0.0f, 0.0f, 50.0f, 30.0f } },
    };

    for (const auto& c : cases)
    {
        const auto previous = makePicture (c.image, 1);
        const auto picture = makePicture (c.image, 2);
        const auto features = busyFrame();
        auto drawAll = [&] (auto& fx, juce::Graphics& g)
        {
            g.setOrigin (c.origin);
            g.reduceClipRegion (c.clip - c.origin);
            fx.renderFeedbackTrailUnderlay (g, c.bounds, 0.9f);
            fx.applyPostFX (g, c.bounds, everyEffect(), features, palette(), 0.5);
            for (int filter = 0; filter < gwk::kNumFXFilterTypes; ++filter)
                fx.applySnapFilter (g, c.bounds, filter, 0.6f, features, palette(), 0.5);
        };
        Pair pair (picture, previous);
        pair.draw ([&] (auto& fx, auto& g) { drawAll (fx, g); }, [&] (auto& fx, auto& g) { drawAll (fx, g); });
        EXPECT_EQ (gwk::testimages::describeDifference (pair.expected, pair.actual), juce::String()) << c.name;
    }
}

TEST (PostFXReference, RadialGradientsWithClearPartsMatchTheGraphicsPathWhereverTheirCentre)
{
    // The radial pass leaves out the pixels whose colour is wholly transparent (a vignette's clear
    // middle, a glow's clear outside): the rest must come out as through juce::Graphics, wherever
    // the centre lies (inside, beside or above the area, so a row falls, rises or does both).
    const auto clear = juce::Colours::transparentBlack;
    const auto red = juce::Colour (0xc0ff2040), blue = juce::Colour (0x6020a0ff);
    struct Stops { const char* name; juce::Colour inner, stop, outer; };
    const Stops stops[] = {
        { "clear middle", clear, clear, juce::Colours::black.withAlpha (0.8f) },
        { "clear outside", red, blue, clear },
        { "clear middle and outside", clear, red, clear },
        { "nothing clear", red, blue, juce::Colours::black.withAlpha (0.5f) },
        { "all clear", clear, clear, clear },
    };
    const juce::Point<float> centres[] = { { 320.0f, 180.0f }, { 101.3f, 250.7f }, { -80.0f, 170.0f },
                                           { 700.0f, 40.0f }, { 300.0f, -150.0f } };
    const juce::Rectangle<float> areas[] = { { 0.0f, 0.0f, 640.0f, 360.0f }, { 40.0f, 30.0f, 400.0f, 250.0f } };

    for (const auto& st : stops)
        for (const auto centre : centres)
            for (const auto area : areas)
            {
                juce::ColourGradient gradient (st.inner, centre, st.outer, centre + juce::Point<float> (230.0f, 140.0f), true);
                gradient.addColour (0.55, st.stop);
                auto expected = makePicture ({ 640, 360 }, 3).createCopy();
                auto actual = expected.createCopy();
                {
                    juce::Graphics g (expected);
                    g.setGradientFill (gradient);
                    g.fillRect (area);
                }
                {
                    juce::Graphics g (actual);
                    ASSERT_TRUE (gwk::softpixels::fillRectWithRadialGradient (g, area, gradient)) << st.name;
                }
                EXPECT_EQ (gwk::testimages::describeDifference (expected, actual), juce::String())
                    << st.name << ", centre " << centre.toString() << ", area " << area.toString();
            }
}

TEST (PostFXReference, RowBandsCoverEveryRowOnceWhateverTheCount)
{
    // Many passes back to back, so a worker still finishing one pass while the next starts would
    // show up as a row drawn twice or not at all: on the stage's share, and as an export's wide
    // passes, whose workers wait for the next pass without sleeping. At least two threads share
    // every pass, whatever the machine's share would be (one on a two-core machine).
    const gwk::testimages::ScopedAtLeastTwoRowThreads severalThreads;
    ASSERT_GE (gwk::softpixels::getNumRowThreads(), 2);
    for (const bool wide : { false, true })
    for (int repeat = 0; repeat < 300; ++repeat)
    {
        std::optional<gwk::softpixels::ScopedWideRowPasses> widePasses;
        if (wide)
            widePasses.emplace();
        for (const int rows : { 0, 1, 15, 16, 17, 64, 680, 1081 })
        {
            std::vector<int> hits ((size_t) rows, 0);
            gwk::softpixels::forEachRowBand (rows, 16, [&] (int begin, int end)
            {
                for (int r = begin; r < end; ++r)
                    ++hits[(size_t) r]; // bands never overlap, so no two threads touch one entry
            });
            for (int r = 0; r < rows; ++r)
                ASSERT_EQ (hits[(size_t) r], 1) << "row " << r << " of " << rows << ", pass " << repeat << (wide ? ", wide" : "");
        }
    }
}

TEST (PostFXReference, TheStageFramesTakeTheDirectPasses)
{
    // The comparisons above only mean something if the direct passes drew: on a plain image
    // context every pass of the post effects must report that it did.
    juce::Image frame (juce::Image::ARGB, 1920, 1080, true);
    juce::Image half (juce::Image::ARGB, 960, 540, true);
    const auto bounds = frame.getBounds().toFloat();
    {
        juce::Graphics g (half);
        EXPECT_TRUE (gwk::softpixels::drawImageStretched (g, frame, half.getBounds().toFloat())) << "capture";
    }
    juce::Graphics g (frame);
    EXPECT_TRUE (gwk::softpixels::drawImageStretched (g, half, bounds.expanded (15.36f, 8.64f))) << "trail";
    EXPECT_TRUE (gwk::softpixels::drawImageStretched (g, half, bounds.withTrimmedLeft (960.0f))) << "mirror";
    EXPECT_TRUE (gwk::softpixels::fillRectWithColour (g, bounds, juce::Colours::white.withAlpha (0.5f))) << "wash";
    juce::ColourGradient glow (juce::Colours::red, 960.0f, 540.0f, juce::Colours::transparentBlack, 1881.6f, 1058.4f, true);
    glow.addColour (0.45, juce::Colours::blue.withAlpha (0.2f));
    EXPECT_TRUE (gwk::softpixels::fillRectWithRadialGradient (g, bounds.getIntersection ({ 38.0f, -383.0f, 1844.0f, 1844.0f }), glow))
        << "bloom";

    // Contexts they cannot drive are left to juce::Graphics.
    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::rotation (0.3f));
    EXPECT_FALSE (gwk::softpixels::fillRectWithColour (g, bounds, juce::Colours::white.withAlpha (0.5f)));
    juce::Image rgb (juce::Image::RGB, 64, 64, true);
    juce::Graphics rg (rgb);
    EXPECT_FALSE (gwk::softpixels::fillRectWithColour (rg, { 0.0f, 0.0f, 64.0f, 64.0f }, juce::Colours::white));
}
