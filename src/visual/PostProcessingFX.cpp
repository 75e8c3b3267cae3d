// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/PostProcessingFX.h"
#include "visual/SoftwarePixels.h"

#include <cmath>

namespace gwk
{
namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;

float clamp01 (float v) { return juce::jlimit (0.0f, 1.0f, v); }

// Replaces the colour's own alpha rather than multiplying it, so a palette colour's transparency
// plays no part. The clamp keeps the value within the 0 to 1 that Colour::withAlpha expects.
juce::Colour withAlpha (juce::Colour c, float alpha) { return c.withAlpha (clamp01 (alpha)); }

/** The fractional part with the sign of u. */
double signedFrac (double u) { return u >= 0.0 ? u - std::floor (u) : u - std::ceil (u); }

/** The time slot that seeds the glitch bars: one slot per 1/60 s. */
juce::int64 glitchSeed (double timeSeconds) { return static_cast<juce::int64> (timeSeconds * 60.0); }

void drawStretched (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> target)
{
    // Written as negated comparisons so that a NaN size is turned away along with zero and
    // negative ones.
    if (image.isNull() || ! (target.getWidth() > 0.0f) || ! (target.getHeight() > 0.0f))
        return;
    // The direct pixel path reports whether it did the drawing; only when it did not does JUCE
    // draw the image, at the opacity now set on g.
    if (! softpixels::drawImageStretched (g, image, target))
        g.drawImage (image, target, juce::RectanglePlacement::stretchToFit, false);
}

/** A wash of one colour over the bounds. */
void fillWash (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour)
{
    // Set before the direct fill is tried because the fillRect fallback paints with it. It stays
    // selected afterwards, which is why the public methods end by setting the opacity back to 1.
    g.setColour (colour);
    if (! softpixels::fillRectWithColour (g, bounds, colour))
        g.fillRect (bounds);
}

/** Draws an image stretched into a rectangle at an opacity, then sets the opacity back to 1. */
void drawStretchedAtOpacity (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> target,
                             float opacity)
{
    g.setOpacity (clamp01 (opacity));
    drawStretched (g, image, target);
    g.setOpacity (1.0f);
}

/** Fills the bounds with a radial gradient from (cx, cy) to the point 'edge', with one stop in between.
    Where the gradient ends in transparent black only the square it reaches is filled: outside that
    square the fill adds nothing. */
void fillRadial (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Point<float> centre,
                 juce::Colour inner, juce::Point<float> edge, juce::Colour outer, double stopPosition,
                 juce::Colour stopColour)
{
    // The last argument makes the gradient radial: its radius is the distance from the centre to
    // 'edge', and beyond that the outer colour carries on. A visible outer colour therefore needs
    // the whole bounds filled, as the vignettes do.
    juce::ColourGradient gradient (inner, centre, outer, edge, true);
    gradient.addColour (stopPosition, stopColour);
    g.setGradientFill (gradient);

    auto area = bounds;
    if (outer.getAlpha() == 0)
    {
        const auto radius = centre.getDistanceFrom (edge);
        // The extra pixel on each side keeps the rim of the circle inside the filled area. The
        // intersection keeps the fill from spilling out of the bounds.
        area = bounds.getIntersection (juce::Rectangle<float> (centre.x - radius, centre.y - radius,
                                                               2.0f * radius, 2.0f * radius)
                                           .expanded (1.0f));
    }
    if (! area.isEmpty() && ! softpixels::fillRectWithRadialGradient (g, area, gradient))
        g.fillRect (area);
}

/** Vertical then horizontal lines 'width' pixels wide every 'step' pixels across the bounds, each
    starting at a whole pixel. */
void drawPixelGrid (juce::Graphics& g, juce::Rectangle<float> bounds, float step, float width, juce::Colour colour)
{
    // A step of 0 would never bring x or y to the far side, so the loops below rely on this test
    // to end; it rejects NaN as well.
    if (! (step > 0.0f))
        return;
    g.setColour (colour);
    const float bx = bounds.getX(), by = bounds.getY(), right = bounds.getRight(), bottom = bounds.getBottom();
    for (int i = 0;; ++i)
    {
        // Worked out from the index instead of adding step each time, so rounding errors do not
        // build up across a wide frame. With step 10.5 and bounds starting at 0 the lines land on
        // 0, 10, 21 and 31.
        const float x = bx + (float) i * step;
        if (! (x < right))
            break;
        g.fillRect (juce::Rectangle<float> ((float) (int) x, by, width, bottom - by));
    }
    for (int i = 0;; ++i)
    {
        const float y = by + (float) i * step;
        if (! (y < bottom))
            break;
        // Crossings are painted by both passes, so with a translucent colour they come out darker
        // than the lines.
        g.fillRect (juce::Rectangle<float> (bx, (float) (int) y, right - bx, width));
    }
}

/** Rows of height 'lineHeight' every 'pitch' pixels from the top of the bounds. */
void drawScanlines (juce::Graphics& g, juce::Rectangle<float> bounds, float lineHeight, float pitch, juce::Colour colour)
{
    // The pitch has to be positive, as the loop ends only once y reaches the bottom. Rows are not
    // snapped to whole pixels, unlike the lines of drawPixelGrid.
    g.setColour (colour);
    const float bottom = bounds.getBottom();
    for (int i = 0;; ++i)
    {
        const float y = bounds.getY() + pitch * (float) i;
        if (! (y < bottom))
            break;
        g.fillRect (juce::Rectangle<float> (bounds.getX(), y, bounds.getWidth(), lineHeight));
    }
}

/** Horizontal glitch bars: count bars, each shifted sideways and coloured primary/accent alternately;
    heights in reference pixels, times px. */
void drawGlitchBars (juce::Graphics& g, juce::Rectangle<float> bounds, double timeSeconds, int count,
                     float shiftScale, float heightScale, float alpha, const ColorPalette& palette, float px)
{
    // Seeding from the time slot makes the bars repeatable: times 2.0 and 2.01 both fall in slot
    // 120 and get the same bars, while 2.02 falls in slot 121 and gets new ones.
    juce::Random random (glitchSeed (timeSeconds));
    const auto primary = withAlpha (palette.primary, alpha);
    const auto accent = withAlpha (palette.accent, alpha);
    for (int i = 0; i < count; ++i)
    {
        // Each bar takes three numbers in this fixed order. Changing the order changes the whole
        // pattern, while a larger count only adds bars after the existing ones.
        const float row = random.nextFloat();
        const float height = random.nextFloat();
        const float shift = random.nextFloat();
        g.setColour ((i % 2) == 0 ? primary : accent);
        // The shift is centred on 0: a shiftScale of 0.25 moves a bar by up to 12.5% of the width
        // either way. Bars keep the full width, so a shifted one overhangs one side and leaves a
        // gap at the other. The added 2 keeps even the thinnest bar visible.
        g.fillRect (juce::Rectangle<float> (bounds.getX() + (shift - 0.5f) * bounds.getWidth() * shiftScale,
                                            bounds.getY() + row * bounds.getHeight(), bounds.getWidth(),
                                            (height * heightScale + 2.0f) * px));
    }
}

/** The rectangle inset by d on every side; its size never goes below 0. */
juce::Rectangle<float> insetBy (juce::Rectangle<float> b, float d)
{
    return { b.getX() + d, b.getY() + d, juce::jmax (0.0f, b.getWidth() - 2.0f * d),
             juce::jmax (0.0f, b.getHeight() - 2.0f * d) };
}

void outline (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour colour, float width)
{
    // insetBy collapses to size 0 when the inset is more than half the rectangle, and such an
    // outline is dropped here.
    if (r.getWidth() <= 0.0f || r.getHeight() <= 0.0f)
        return;
    g.setColour (colour);
    g.drawRect (r, width);
}

/** The right half of the bounds, from the centre line. */
juce::Rectangle<float> rightHalf (juce::Rectangle<float> b)
{
    // Callers stretch the whole captured frame into this half, so it appears at half its width.
    const float cx = b.getCentreX();
    return { cx, b.getY(), juce::jmax (0.0f, b.getRight() - cx), b.getHeight() };
}

juce::Rectangle<float> bottomHalf (juce::Rectangle<float> b)
{
    const float cy = b.getCentreY();
    return { b.getX(), cy, b.getWidth(), juce::jmax (0.0f, b.getBottom() - cy) };
}
} // namespace

void PostProcessingFX::renderFeedbackTrailUnderlay (juce::Graphics& g, juce::Rectangle<float> bounds, float amount)
{
    // Nothing is drawn until captureFrameForFeedback has stored a frame. The image shown is the
    // last one captured, so this belongs under the new frame's drawing.
    if (feedbackImage.isNull() || ! (amount > 0.02f))
        return;

    const float bw = bounds.getWidth(), bh = bounds.getHeight();
    // Enlarges the old frame by 0.8% of the size on each side: at 1000 pixels wide it runs from -8
    // to 1008. If the captured frames contain this underlay, the trail grows outwards with each
    // pass.
    const juce::Rectangle<float> target (bounds.getX() - 0.008f * bw, bounds.getY() - 0.008f * bh,
                                         juce::jmax (0.0f, 1.016f * bw), juce::jmax (0.0f, 1.016f * bh));
    // The cap holds the opacity to about 0.73 (0.94 * 0.78), so an old frame is never laid down at
    // full strength and repeated passes fade. An amount of 0.5 gives 0.39.
    drawStretchedAtOpacity (g, feedbackImage, target, juce::jmin (amount, 0.94f) * 0.78f);
}

void PostProcessingFX::captureFrameForFeedback (const juce::Image& frame)
{
    // A null frame leaves the previous capture in place.
    if (frame.isNull())
        return;

    // Half size keeps the copy and later stretches cheap, with a floor of 64 pixels a side: 1920 x
    // 1080 is stored as 960 x 540, and 100 x 100 as 64 x 64. The image is reallocated only when
    // this size changes.
    const int width = juce::jmax (frame.getWidth() / 2, 64);
    const int height = juce::jmax (frame.getHeight() / 2, 64);
    if (feedbackImage.isNull() || feedbackImage.getWidth() != width || feedbackImage.getHeight() != height)
        feedbackImage = juce::Image (juce::Image::ARGB, width, height, true);

    juce::Graphics g (feedbackImage);
    drawStretched (g, frame, { 0.0f, 0.0f, (float) width, (float) height });
}

void PostProcessingFX::applyPostFX (juce::Graphics& g, juce::Rectangle<float> bounds, const PostFXSettings& settings,
                                    const AudioFeatureFrame& frame, const ColorPalette& palette, double timeSeconds)
{
    const float bx = bounds.getX(), by = bounds.getY(), bw = bounds.getWidth(), bh = bounds.getHeight();
    // Frames of 2 pixels or less, or of NaN size, are left as they are.
    if (! (bw > 2.0f) || ! (bh > 2.0f))
        return;
    // The effects below are painted straight onto g in a fixed order, so each one covers those
    // before it; moving a block changes the look. Apart from the kaleidoscope and mirror modes,
    // each is skipped below a small threshold, which saves fills too faint to matter.
    const juce::Point<float> centre (bx + bw * 0.5f, by + bh * 0.5f);
    const float t = (float) timeSeconds;
    // Line widths, insets and pitches are multiplied by this so they keep their proportion to the
    // frame; lengths taken from the bounds already scale.
    const float px = settings.pixelScale;

    // 1. Bloom: two radial glows from the centre.
    if (settings.bloom > 0.02f)
    {
        // The constant 0.28 keeps a glow during silence, where full bloom gives the primary an
        // alpha of about 0.1. With beatEnvelope 1 and rms 0.5, e is 0.955 and that alpha rises to
        // about 0.33. The limits cap what louder input can add.
        const float e = settings.bloom * (frame.beatEnvelope * 0.4f + frame.rms * 0.55f + 0.28f);
        fillRadial (g, bounds, centre, withAlpha (palette.primary, juce::jlimit (0.0f, 0.38f, 0.35f * e)),
                    centre + juce::Point<float> (0.48f * bw, 0.48f * bh), juce::Colours::transparentBlack, 0.45,
                    withAlpha (palette.secondary, juce::jlimit (0.0f, 0.25f, 0.22f * e)));
        const auto accent = withAlpha (palette.accent, juce::jlimit (0.0f, 0.32f, 0.28f * e));
        // The stop at 0 repeats the inner colour, so this is a plain fade from accent to nothing.
        // Its radius is 0.22 of the frame's diagonal, against 0.48 for the glow beneath it.
        fillRadial (g, bounds, centre, accent, centre + juce::Point<float> (0.22f * bw, 0.22f * bh),
                    juce::Colours::transparentBlack, 0.0, accent);
    }

    // 2. Kaleidoscope: 2n spectrum-driven spokes from the centre.
    if (settings.kaleidoscope >= 2)
    {
        // The count is even, so the two colours alternate all the way round without two alike
        // meeting at the seam. A setting of 6 gives 12 spokes, 30 degrees apart.
        const int lines = 2 * settings.kaleidoscope;
        const auto even = withAlpha (palette.primary, 0.32f), odd = withAlpha (palette.secondary, 0.32f);
        for (int i = 0; i < lines; ++i)
        {
            // The spokes turn by 0.35 radians a second, a full turn in about 18 seconds.
            const float angle = (float) i * twoPi / (float) lines + 0.35f * t;
            // Steps through the spectrum six bars at a time, so neighbouring spokes show different
            // parts of it; the remainder keeps the index inside the array. A bar at 0 still gives
            // 35% of the full length, and a bar at 1 gives 48% of the shorter side.
            const float length = juce::jmin (bw, bh) * 0.48f
                                 * (frame.spectrum[(6 * i) % AudioFeatureFrame::numBars] * 0.65f + 0.35f);
            g.setColour ((i % 2) == 0 ? even : odd);
            g.drawLine (centre.x, centre.y, centre.x + std::cos (angle) * length,
                        centre.y + std::sin (angle) * length, 1.5f * px);
        }
    }

    // 3. Mirror ghosts of the last captured frame.
    if (settings.mirror > 0 && feedbackImage.isValid())
    {
        // The opacity covers both draws below, because drawStretched neither sets nor resets it.
        // Mode 3 draws both halves, which overlap in the bottom right quarter.
        g.setOpacity (0.32f);
        if (settings.mirror == 1 || settings.mirror == 3)
            drawStretched (g, feedbackImage, rightHalf (bounds));
        if (settings.mirror == 2 || settings.mirror == 3)
            drawStretched (g, feedbackImage, bottomHalf (bounds));
        g.setOpacity (1.0f);
    }

    // 4. Chromatic frames: red and cyan outlines pushed inwards by the beat.
    if (settings.chromatic > 0.02f)
    {
        // With chromatic 0.5, beatEnvelope 1 and px 1 the offset is 6, so the red outline sits 6
        // pixels in and the cyan one 12. Without a beat they sit at 1.5 and 3.
        const float o = settings.chromatic * (frame.beatEnvelope * 9.0f + 3.0f) * px;
        const float alpha = 0.24f * settings.chromatic;
        outline (g, insetBy (bounds, o), withAlpha (juce::Colour (0xffff0044), alpha), 2.0f * px);
        outline (g, insetBy (bounds, 2.0f * o), withAlpha (juce::Colour (0xff00ffff), alpha), 2.0f * px);
    }

    // 5. Glitch bars.
    const float glitch = (frame.bandHighMid * 0.5f + frame.beatEnvelope * 0.7f + 0.3f) * settings.glitch;
    // The threshold applies to the setting times the audio, so a low setting shows bars only on
    // loud input: 0.1 gives 0.03 in silence, which draws nothing. A glitch of 0.5 gives 6 bars,
    // shifted by up to 6.25% of the width and at most 9 reference pixels high.
    if (glitch > 0.05f)
        drawGlitchBars (g, bounds, timeSeconds, (int) (10.0f * glitch) + 1, 0.25f * glitch, 14.0f * glitch,
                        0.28f * glitch, palette, px);

    // 6. Retro pixel grid.
    if (settings.pixelate > 0.04f)
        drawPixelGrid (g, bounds, (22.0f * settings.pixelate + 6.0f) * px, px,
                       withAlpha (juce::Colours::black, 0.35f * settings.pixelate));

    // 7. CRT scanlines.
    if (settings.crt > 0.02f)
        drawScanlines (g, bounds, 1.5f * px, 4.0f * px, withAlpha (juce::Colours::black, 0.42f * settings.crt));

    // 8. Vignette: darkens towards the corners.
    if (settings.vignette > 0.02f)
        fillRadial (g, bounds, centre, juce::Colours::transparentBlack, bounds.getTopLeft(),
                    withAlpha (juce::Colours::black, juce::jmin (0.85f * settings.vignette, 0.88f)), 0.55,
                    juce::Colours::transparentBlack);

    // The washes leave translucent colours selected; later image draws must be opaque.
    g.setOpacity (1.0f);
}

void PostProcessingFX::applySnapFilter (juce::Graphics& g, juce::Rectangle<float> bounds, int filter, float intensity,
                                        const AudioFeatureFrame& frame, const ColorPalette& palette,
                                        double timeSeconds, float px)
{
    const float bw = bounds.getWidth(), bh = bounds.getHeight();
    // The range test has to come before the cast below, so that the switch sees only numbers under
    // kNumFXFilterTypes. These early returns leave g untouched, so they need no opacity reset.
    if (! (bw > 2.0f) || ! (bh > 2.0f) || ! (intensity > 0.001f) || filter < 0 || filter >= kNumFXFilterTypes)
        return;

    // Intensities above 1 count as 1, which bounds the sizes and alphas derived from k.
    const float k = juce::jmin (intensity, 1.0f);
    const auto centre = bounds.getCentre();

    switch (static_cast<FXFilterType> (filter))
    {
        case FXFilterType::Glitch:
        {
            // The 0.35 keeps bars on screen without any sound: at full intensity silence still
            // gives 6 bars, while beatEnvelope and bandHighMid both at 1 give 19.
            const float kk = k * (frame.bandHighMid * 0.45f + frame.beatEnvelope * 0.65f + 0.35f);
            drawGlitchBars (g, bounds, timeSeconds, (int) (12.0f * kk) + 2, 0.35f * kk, 16.0f * kk, 0.38f * kk,
                            palette, px);
            break;
        }
        case FXFilterType::BloomGlow:
        {
            // The accent is at the centre and the primary at the stop, where the bloom of
            // applyPostFX starts from the primary. In silence at full intensity kk is 0.45, for a
            // centre alpha of about 0.19.
            const float kk = k * (frame.beatEnvelope * 0.4f + frame.rms * 0.45f + 0.45f);
            fillRadial (g, bounds, centre, withAlpha (palette.accent, juce::jlimit (0.0f, 0.48f, 0.42f * kk)),
                        centre + juce::Point<float> (0.45f * bw, 0.45f * bh), juce::Colours::transparentBlack, 0.4,
                        withAlpha (palette.primary, juce::jlimit (0.0f, 0.32f, 0.28f * kk)));
            break;
        }
        case FXFilterType::ChromaticAberration:
        {
            // At full intensity the red outline moves from 4 reference pixels in during silence to
            // 16 on a full beat, and the cyan one from 7.2 to 28.8.
            const float o = (frame.beatEnvelope * 12.0f + 4.0f) * k * px;
            outline (g, insetBy (bounds, o), withAlpha (juce::Colour (0xffff0044), 0.35f * k), 2.5f * px);
            outline (g, insetBy (bounds, 1.8f * o), withAlpha (juce::Colour (0xff00ffff), 0.35f * k), 2.5f * px);
            break;
        }
        case FXFilterType::CrtScanlines:
            // Only the darkness follows the intensity; the rows keep covering 1.6 of every 4
            // reference pixels.
            drawScanlines (g, bounds, 1.6f * px, 4.0f * px, withAlpha (juce::Colours::black, 0.52f * k));
            break;
        case FXFilterType::Pixelate8Bit:
            // Intensity widens the cells as well as darkening the lines: 0.5 gives a step of 19
            // reference pixels, 1 gives 32.
            drawPixelGrid (g, bounds, (26.0f * k + 6.0f) * px, px, withAlpha (juce::Colours::black, 0.45f * k));
            break;
        case FXFilterType::InvertColors:
            fillWash (g, bounds, withAlpha (juce::Colours::white, 0.85f * k));
            break;
        case FXFilterType::MirrorSymmetry:
            // Without a captured frame there is nothing to show, and the filter leaves the picture
            // alone.
            if (feedbackImage.isValid())
                drawStretchedAtOpacity (g, feedbackImage, rightHalf (bounds), 0.45f * k);
            break;
        case FXFilterType::FeedbackTrails:
            if (feedbackImage.isValid())
            {
                // Up to 6% larger around the centre: at full intensity a 1000 pixel wide frame is
                // drawn 1060 wide, overhanging 30 pixels on each side.
                const float z = 1.0f + 0.06f * k;
                drawStretchedAtOpacity (g, feedbackImage,
                                        juce::Rectangle<float> (z * bw, z * bh).withCentre (centre), 0.38f * k);
            }
            break;
        case FXFilterType::CinemaVignette:
            // The gradient's edge is a corner, so full darkness is reached exactly there and the
            // inner half of the radius stays clear. At 1920 x 1080 the radius is about 1101: the
            // middle of the top edge, 540 away, is still clear, while the middle of a side, 960
            // away, is already darkened.
            fillRadial (g, bounds, centre, juce::Colours::transparentBlack, bounds.getTopLeft(),
                        withAlpha (juce::Colours::black, juce::jlimit (0.0f, 0.92f, 0.9f * k)), 0.5,
                        juce::Colours::transparentBlack);
            break;
        case FXFilterType::HueSpectrumShift:
            // The hue goes round once every 4 seconds; at 5 seconds it is 0.25. The fraction is
            // taken in double before the cast, so the colour still moves smoothly late in a long
            // session.
            fillWash (g, bounds, juce::Colour::fromHSV ((float) signedFrac (0.25 * timeSeconds), 0.85f, 0.95f,
                                                        clamp01 (0.28f * k)));
            break;
        case FXFilterType::NoirMonochrome:
            // Blending towards near-black, at an alpha of up to 0.38, mutes the colours beneath;
            // the faint white outline then marks the frame's border.
            fillWash (g, bounds, withAlpha (juce::Colour (0xff18181b), 0.38f * k));
            outline (g, bounds, withAlpha (juce::Colours::white, 0.12f * k), 1.5f * px);
            break;
        case FXFilterType::BeatStrobeFlash:
            // Cuts off the tail of the envelope, so the flash ends instead of lingering as a weak
            // haze. At full intensity the wash has an alpha of 0.65 on a full beat and stops at
            // about 0.1.
            if (frame.beatEnvelope > 0.15f)
            {
                fillWash (g, bounds, withAlpha (juce::Colours::white, k * frame.beatEnvelope * 0.65f));
            }
            break;
    }
    // Most filters leave a translucent colour or gradient selected, which would otherwise carry
    // over into whatever the caller draws next.
    g.setOpacity (1.0f);
}
} // namespace gwk
