// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/Renderer2DSpectra.h"
#include "visual/SoftwarePixels.h"
#include <algorithm>
#include <cmath>

namespace gwk
{
namespace
{
// Paints one rectangular tile of audio visualisation at a time: spectrum displays, waveform
// displays, and stereo or level meters. The three functions at the end are the entry points; each
// rejects an area without size, scales the line width to frame pixels and switches on the variant
// to a drawing helper. The helpers take levels and samples from the feature frame and colours from
// the palette, and paint straight into the graphics context. They keep nothing between calls, so a
// picture depends on the arguments and on what was already painted underneath. The helpers do not
// repeat the area check and expect line widths that are already scaled.
constexpr float kTwoPi = 6.2831853f;
constexpr float kHalfPi = 1.5707963f;

inline juce::Colour blend (juce::Colour a, juce::Colour b, float t) { return a.interpolatedWith (b, t); }

inline void stroke (juce::Graphics& g, const juce::Path& p, float width)
{
    g.strokePath (p, juce::PathStrokeType (width));
}

// A rounded rectangle whose height or width went negative has no area to show.
inline void fillRounded (juce::Graphics& g, float x, float y, float w, float h, float corner)
{
    if (w > 0.0f && h > 0.0f)
        g.fillRoundedRectangle (x, y, w, h, corner);
}

//==============================================================================
void drawSpectrumBars (juce::Graphics& g, juce::Rectangle<float> r, int variant, const AudioFeatureFrame& f,
                       const ColorPalette& pal, float px)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const int n = variant == 7 ? 24 : 64;
    const float bw = w / (float) n;
    // Variant 1 puts the baseline at mid-height because its bars are mirrored below it. The others
    // stand 6 reference pixels above the bottom edge.
    const float baseline = variant == 1 ? y + h * 0.5f : y + h - 6.0f * px;
    // Bar height for a level of 1. In variant 1 it has to stay under half the tile, as each bar is
    // drawn both up and down.
    const float s = variant == 1 ? 0.45f * h : 0.85f * h;
    // The cap's lower edge sits at offset minus height above the peak: 5 - 4 = 1 reference pixel
    // clear of it in variant 7, and 2 - 2 = 0, touching it, in the others.
    const float capOffset = (variant == 7 ? 5.0f : 2.0f) * px;
    const float capHeight = (variant == 7 ? 4.0f : 2.0f) * px;

    for (int i = 0; i < n; ++i)
    {
        // Multiplying before the integer division spreads the bars over all 128 bins. With 64 bars
        // this is bin 2 * i; with 24 bars it gives 0, 5, 10, 16 and so on up to 122. Bins in
        // between are skipped, not averaged.
        const int k = (128 * i) / n;
        const float v = f.spectrum[k], p = f.spectrumPeaks[k];
        const float bx = x + (float) i * bw + 1.5f * px;
        // The 1.5 pixel inset on either side makes a 3 pixel gap. The floor of 2 pixels keeps bars
        // visible in narrow tiles, at the cost of the gap.
        const float bw2 = std::max (bw - 3.0f * px, 2.0f * px);
        const float bh = v * s;
        const auto c = blend (pal.primary, pal.secondary, (float) i / (float) n);

        g.setColour (c.withAlpha (0.85f));
        // A silent bar still shows as a strip 2 reference pixels high. Its top is at the baseline,
        // so the strip hangs below it, into the 6 pixel margin when the bars stand at the bottom.
        fillRounded (g, bx, baseline - bh, bw2, std::max (bh, 2.0f * px), 2.5f * px);

        if (variant == 1)
        {
            g.setColour (c.withAlpha (0.45f));
            // The reflection starts at the baseline and has the same height as the bar, but is
            // fainter.
            fillRounded (g, bx, baseline, bw2, std::max (bh, 2.0f * px), 2.5f * px);
        }

        g.setColour (pal.accent);
        g.fillRect (juce::Rectangle<float> (bx, baseline - p * s - capOffset, bw2, capHeight));
    }
}

void drawRadialSunburst (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f,
                         const ColorPalette& pal, float lw)
{
    const float cx = r.getCentreX(), cy = r.getCentreY(), m = std::min (r.getWidth(), r.getHeight());
    // Bass pushes the inner ring outwards, and the spokes move with it since their tips are
    // measured from this radius. With no bass and a full bin, a spoke runs from 0.16 to 0.46 of
    // the shorter side.
    const float r0 = (f.bandBass * 0.06f + 0.16f) * m;
    const float len = 0.3f * m;
    softpixels::SolidPathBatch rays (g);
    for (int i = 0; i < 64; ++i)
    {
        // Angle 0 points right and y grows downwards, so the spokes run clockwise: spoke 16 of 64
        // points straight down.
        const float a = (float) i * kTwoPi / 64.0f;
        const float r1 = f.spectrum[2 * i] * len + r0;
        const float ca = std::cos (a), sa = std::sin (a);
        rays.drawLine ({ cx + ca * r0, cy + sa * r0, cx + ca * r1, cy + sa * r1 }, 1.3f * lw,
                       blend (pal.primary, pal.secondary, (float) i / 64.0f));
    }
}

void drawMasteringCurve (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f,
                         const ColorPalette& pal, float lw, float fo, float px)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const float baseline = y + h - 6.0f * px, scale = 0.85f * h, bw = w / 64.0f;
    juce::Path p;
    p.startNewSubPath (x, baseline);
    // Bin 0 is pinned to the left edge so that the outline rises vertically there. The later
    // points sit at the centres of their slots, half a slot further right than the slot's start.
    p.lineTo (x, baseline - f.spectrum[0] * scale);
    for (int i = 1; i < 64; ++i)
        p.lineTo (x + (float) i * bw + bw * 0.5f, baseline - f.spectrum[2 * i] * scale);
    // Dropping to the baseline before closing gives the fill a flat bottom. The stroke below uses
    // the same closed path, so it also draws that baseline.
    p.lineTo (x + w, baseline);
    p.closeSubPath();
    // The face opacity affects only the fill; the outline keeps the palette colour as it is.
    g.setColour (pal.primary.withAlpha (fo * 0.55f));
    g.fillPath (p);
    g.setColour (pal.primary);
    stroke (g, p, lw);
}

void drawLedMatrix (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
                    float px)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const float cw = w / 32.0f, rh = h / 16.0f;
    const float cellW = std::max (cw - 3.0f * px, 2.0f * px), cellH = std::max (rh - 3.0f * px, 2.0f * px);
    for (int c = 0; c < 32; ++c)
    {
        const float v = f.spectrum[4 * c];
        // Number of lit rows, counted from the bottom. A level of 0.5 lights 8 of 16; 0.15625
        // gives 2.5, which rounds to 2.
        const float lit = std::nearbyint (v * 16.0f); // ties to even
        for (int row = 0; row < 16; ++row)
        {
            const float q = (float) row / 15.0f;
            // Row 12 gives exactly 12 / 15 = 0.8 and still belongs to the gradient, so rows 13 to
            // 15 are the accent-coloured top. The colour depends on the row alone, not on the
            // level.
            const auto base = q <= 0.8f ? blend (pal.primary, pal.secondary, q) : pal.accent;
            // Unlit cells are painted too, very faintly, so the whole grid stays visible in
            // silence.
            g.setColour (base.withAlpha ((float) row >= lit ? 0.08f : 1.0f));
            // Row 0 is the lowest; row + 1 turns the row's bottom edge into the top edge the
            // rectangle needs.
            g.fillRoundedRectangle (x + (float) c * cw + 1.5f * px, y + h - (float) (row + 1) * rh + 1.5f * px, cellW,
                                    cellH, 2.0f * px);
        }
    }
}

void drawLiquidMountains (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f,
                          const ColorPalette& pal, float lw)
{
    const float x = r.getX(), w = r.getWidth(), h = r.getHeight();
    const float b = r.getBottom();

    // One mountain range. The offset and mask choose its bins, scale is the height of a full bin
    // and lift the height of a silent one, both as fractions of the tile height. The alpha applies
    // to the fill only.
    struct Layer { int offset, mask; float scale, lift, alpha; juce::Colour colour; };
    // Ordered back to front, since later layers paint over earlier ones. The lift falls towards
    // the front so that the rear ranges show above the nearer ones.
    const Layer layers[] = {
        { 14, 126, 0.45f, 0.24f, 0.35f, pal.accent },
        { 7, 127, 0.61f, 0.12f, 0.55f, pal.secondary },
        { 0, 127, 0.77f, 0.0f, 0.75f, pal.primary },
    };
    for (const auto& layer : layers)
    {
        juce::Path p;
        p.startNewSubPath (x, b);
        for (int i = 0; i < 64; ++i)
        {
            // The mask wraps the shifted index back into 0..127. With offset 14, i = 56 reads bin
            // 126 and i = 57 gives 128, which wraps to bin 0, so the right end of that range shows
            // the lowest bins. Both masks keep bit 0 as it is needed here: with offset 14 the sum
            // is even anyway, with offset 7 it is odd.
            const float v = f.spectrum[(layer.offset + 2 * i) & layer.mask];
            // Dividing by 63, not 64, puts the last point exactly on the right edge.
            p.lineTo (x + ((float) i / 63.0f) * w, b - layer.lift * h - v * layer.scale * h);
        }
        p.lineTo (x + w, b);
        p.closeSubPath();
        g.setColour (layer.colour.withAlpha (layer.alpha));
        g.fillPath (p);
        g.setColour (layer.colour);
        stroke (g, p, lw);
    }
}

void drawSplitFft (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
                   float px)
{
    const float y = r.getY(), w = r.getWidth(), h = r.getHeight(), cx = r.getCentreX();
    const float rh = h / 64.0f;
    const float barH = std::max (rh - 1.5f * px, 1.5f * px);
    for (int i = 0; i < 64; ++i)
    {
        // Half the bar's width, as it grows both ways from the centre line. A full bin covers 0.92
        // of the tile width.
        const float half = f.spectrum[2 * i] * 0.46f * w;
        g.setColour (blend (pal.primary, pal.secondary, (float) i / 64.0f).withAlpha (0.88f));
        // Bin 0 is at the bottom and the bins rise from there. The bar starts at the top of its
        // slot, so the gap lies beneath it.
        g.fillRect (juce::Rectangle<float> (cx - half, y + h - (float) (i + 1) * rh, 2.0f * half, barH));
    }
}

//==============================================================================
void drawScopeTraces (juce::Graphics& g, juce::Rectangle<float> r, int variant, const AudioFeatureFrame& f,
                      const ColorPalette& pal, float lw, float t)
{
    const float x = r.getX(), w = r.getWidth(), h = r.getHeight(), cy = r.getCentreY();
    const float* L = f.waveformLeft;
    int o = 0, n = 512;
    if (variant == 6)
    {
        // Variant 6 shows half of the 512 samples, which leaves room to start the window anywhere
        // in the first half.
        n = 256;
        bool found = false;
        // Finds the first step from zero or below to above zero and starts the trace there, which
        // holds a periodic wave steady from frame to frame. The break leaves only the inner loop;
        // found ends the outer one. The highest sample read is 255. Without a crossing the window
        // starts at sample 0.
        for (int i = 0; i < 255 && ! found; i += 3)
            for (int k = 0; k < 3; ++k)
                if (L[i + k] <= 0.0f && L[i + k + 1] > 0.0f)
                {
                    o = i + k + 1;
                    found = true;
                    break;
                }
    }

    const int layers = variant == 1 ? 4 : 1;
    const float denom = (float) (n - 1);
    softpixels::SolidPathBatch traces (g);
    for (int u = 0; u < layers; ++u)
    {
        juce::Path p;
        for (int j = 0; j < n; j += 2)
        {
            const float q = (float) j / denom;
            float wob = 0.0f;
            // The four layers share the samples and differ only by this ripple's phase. Its height
            // follows the bass, so with no bass all four lie on top of each other.
            if (variant == 1)
                wob = std::sin (q * 10.0f + (float) u * 0.35f + 2.0f * t) * 0.08f * f.bandBass;
            // The start is at most 255 and j at most 254 in variant 6, and 0 and 510 in the
            // others, so the index stays within the 512 samples and the mask leaves it unchanged.
            const juce::Point<float> pt (x + q * w, cy - (L[(o + j) & 511] * 0.42f + wob) * h);
            if (j == 0)
                p.startNewSubPath (pt);
            else
                p.lineTo (pt);
        }
        // The wide translucent stroke has to be added before the thin one so that it lies
        // underneath as a glow.
        if (variant == 4)
            traces.strokePath (p, juce::PathStrokeType (4.0f * lw), pal.accent.withAlpha (0.35f));
        // Later layers are fainter, with opacities 1.0, 0.8, 0.6 and 0.4, and alternate between
        // the two colours.
        traces.strokePath (p, juce::PathStrokeType (lw),
                           ((u % 2) == 0 ? pal.primary : pal.secondary).withAlpha (1.0f - 0.2f * (float) u));
    }
}

void drawOrbitScope (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
                     float lw)
{
    const float cx = r.getCentreX(), cy = r.getCentreY(), m = std::min (r.getWidth(), r.getHeight());
    const float R = 0.28f * m;
    const float* L = f.waveformLeft;
    juce::Path p;
    // Sample 0 lies at angle 0, where the sine is 0, hence the plain centre height. Samples of -1
    // and 1 map to 0.35 and 1.65 times the base radius, so the ring never collapses to the centre
    // within that range.
    p.startNewSubPath (cx + L[0] * 0.65f * R + R, cy);
    // Samples 1 to 511 follow, the last one a 512th of a turn before the start. Closing the path
    // joins it to sample 0.
    for (int i = 0; i <= 510; ++i)
    {
        const float a = (float) (i + 1) * kTwoPi / 512.0f;
        const float rad = L[i + 1] * 0.65f * R + R;
        p.lineTo (cx + rad * std::cos (a), cy + rad * std::sin (a));
    }
    p.closeSubPath();
    g.setColour (pal.primary);
    stroke (g, p, lw);
}

void drawDualLanes (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
                    float lw)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    // The lane centres lie at 0.28 and 0.72 of the height, so full-scale samples reach exactly
    // 0.50 from either side and the lanes meet without crossing.
    const float amp = 0.22f * h;
    auto lane = [&] (const float* samples, float centre, juce::Colour colour)
    {
        juce::Path p;
        p.startNewSubPath (x, centre - samples[0] * amp);
        // Sample 0 is already the path's start, so this continues with samples 2 to 510, every
        // second one.
        for (int j = 0; j <= 508; j += 2)
            p.lineTo (x + ((float) (j + 2) / 511.0f) * w, centre - samples[j + 2] * amp);
        g.setColour (colour);
        stroke (g, p, lw);
    };
    lane (f.waveformLeft, y + 0.28f * h, pal.primary);
    lane (f.waveformRight, y + 0.72f * h, pal.secondary);
}

void drawBraid (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
                float lw, float t)
{
    const float x = r.getX(), w = r.getWidth(), h = r.getHeight(), cy = r.getCentreY();
    const float* L = f.waveformLeft;
    const float phase = 3.0f * t;
    // Swing of the strands as a fraction of the tile height: 0.18 without bass, 0.40 at a bass
    // level of 1. The strands therefore stay apart in silence.
    const float k = f.bandBass * 0.22f + 0.18f;
    // Thirds of a full turn, so the three sine waves cross each other in an even sequence.
    const float offsets[] = { 0.0f, 2.094f, 4.188f };
    const juce::Colour colours[] = { pal.primary, pal.secondary, pal.accent };
    for (int s = 0; s < 3; ++s)
    {
        juce::Path p;
        // The same formula as in the loop at q = 0, where the position term vanishes. The two must
        // be changed together or the line kinks at the left edge.
        p.startNewSubPath (x, cy - (L[0] * 0.25f + k * std::sin (phase + offsets[s])) * h);
        for (int j = 0; j <= 508; j += 2)
        {
            const float q = (float) (j + 2) / 511.0f;
            p.lineTo (x + q * w, cy - (L[j + 2] * 0.25f + k * std::sin (q * 14.0f + phase + offsets[s])) * h);
        }
        g.setColour (colours[s]);
        stroke (g, p, 1.2f * lw);
    }
}

void drawAurora (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
                 float t, float px)
{
    const float x = r.getX(), w = r.getWidth(), h = r.getHeight(), cy = r.getCentreY();
    const float cw = w / 64.0f;
    for (int i = 0; i < 64; ++i)
    {
        const float q = (float) i / 63.0f;
        // Every eighth sample, up to 504, moves a column up or down, on top of a slow wave that
        // travels with time.
        const float yc = cy + (f.waveformLeft[8 * i] * 0.35f + std::sin (q * 8.0f + 2.0f * t) * 0.12f) * h;
        // The spectrum sets the column's height around that centre; a silent bin still leaves 0.22
        // of the tile height.
        const float hh = (f.spectrum[2 * i] * 0.25f + 0.22f) * h;
        g.setColour (blend (pal.primary, pal.secondary, q).withAlpha (0.55f));
        g.fillRect (juce::Rectangle<float> (x + (float) i * cw, yc - hh * 0.5f, cw - 1.0f * px, hh));
    }
}

//==============================================================================
void drawStereoScope (juce::Graphics& g, juce::Rectangle<float> r, int variant, const AudioFeatureFrame& f,
                      const ColorPalette& pal, float lw, float px)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const float cx = r.getCentreX(), cy = r.getCentreY(), R = 0.38f * std::min (w, h);

    g.setColour (pal.primary.withAlpha (0.22f));
    g.drawEllipse (cx - R, cy - R, 2.0f * R, 2.0f * R, px);
    g.drawLine (cx - R, cy, cx + R, cy, px);
    g.drawLine (cx, cy - R, cx, cy + R, px);

    juce::Path p;
    // The dots are painted inside the loop and need their colour beforehand. The line variant sets
    // its own colour afterwards, once the path is complete.
    if (variant == 1)
        g.setColour (pal.primary.withAlpha (0.75f));
    for (int j = 0; j <= 510; j += 2)
    {
        const float l = f.waveformLeft[j], rr = f.waveformRight[j];
        // Rotates the left and right pair by 45 degrees: equal channels give a vertical line,
        // opposite ones a horizontal line. Left 1 and right 0 gives 0.7071 for both, up and to the
        // right on the circle. Two full channels sum to 1.414, which is clamped to 1.
        const float mid = juce::jlimit (-1.0f, 1.0f, (l + rr) * 0.7071f);
        const float side = juce::jlimit (-1.0f, 1.0f, (l - rr) * 0.7071f);
        const juce::Point<float> pt (cx + side * R, cy - mid * R);
        if (variant == 1)
            g.fillEllipse (pt.x - 2.0f * px, pt.y - 2.0f * px, 4.0f * px, 4.0f * px);
        else if (j == 0)
            p.startNewSubPath (pt);
        else
            p.lineTo (pt);
    }
    if (variant != 1)
    {
        g.setColour (pal.primary.withAlpha (0.88f));
        stroke (g, p, 0.85f * lw);
    }

    const float bw = std::max (w - 32.0f * px, 0.0f);
    // The bar is 20 reference pixels high when the tile allows it and shrinks to nothing at a tile
    // height of 32. The bar is then skipped, while the marker is still drawn.
    const float bh = std::min (std::max (h - 32.0f * px, 0.0f), 20.0f * px);
    const float barTop = y + h - 16.0f * px - bh;
    g.setColour (juce::Colours::white.withAlpha (0.15f));
    fillRounded (g, x + 16.0f * px, barTop, bw, bh, 4.0f * px);
    g.setColour (f.correlation >= 0.0f ? pal.primary : juce::Colours::orangered);
    // The marker's centre moves 0.48 of the bar width either way, so correlations of -1 and 1 stay
    // just inside the ends. With a bar width of 300, a correlation of 0.5 puts it 72 right of the
    // middle. Subtracting 5 pixels turns the centre into the corner the ellipse call expects.
    g.fillEllipse (x + 16.0f * px + bw * 0.5f + f.correlation * 0.48f * bw - 5.0f * px, barTop + bh * 0.5f - 5.0f * px,
                   10.0f * px, 10.0f * px);
}

void drawLevelBars (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
                    float px)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    // Same order as the labels. A band fills its track at about 1.43, as 1 / 0.7. Loudness maps
    // -60..0 to 0..1, so -18 gives 0.7.
    const float values[6] = {
        juce::jlimit (0.0f, 1.0f, f.bandSub * 0.7f),     juce::jlimit (0.0f, 1.0f, f.bandBass * 0.7f),
        juce::jlimit (0.0f, 1.0f, f.bandLowMid * 0.7f),  juce::jlimit (0.0f, 1.0f, f.bandHighMid * 0.7f),
        juce::jlimit (0.0f, 1.0f, f.bandAir * 0.7f),     juce::jlimit (0.0f, 1.0f, (f.loudnessDb + 60.0f) / 60.0f),
    };
    static const char* const labels[6] = { "SUB", "BASS", "L-MID", "H-MID", "AIR", "LUFS" };

    const float cw = std::max (w - 48.0f * px, 0.0f) / 6.0f;
    const float barW = cw - 12.0f * px;
    // Leaves 20 reference pixels above the track and 42 below, where the label goes. It turns
    // negative in tiles lower than 62, and fillRounded then skips both track and fill.
    const float th = std::max (h - 40.0f * px, 0.0f) - 22.0f * px;
    const float trackTop = y + 20.0f * px, trackBottom = trackTop + th;
    g.setFont (juce::Font (11.0f * px, juce::Font::bold));
    for (int i = 0; i < 6; ++i)
    {
        const float bx = x + 24.0f * px + (float) i * cw + 6.0f * px;
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        fillRounded (g, bx, trackTop, barW, th, 4.0f * px);
        // Loudness is not a band, so it takes the accent colour and the five bands share the
        // gradient.
        g.setColour (i == 5 ? pal.accent : blend (pal.primary, pal.secondary, (float) i / 5.0f));
        const float vh = values[i] * th;
        fillRounded (g, bx, trackBottom - vh, barW, vh, 4.0f * px);
        // A column narrower than its 12 pixel gap has no room for a label; that happens at tile
        // widths up to 120 reference pixels.
        if (barW > 0.0f)
        {
            g.setColour (juce::Colours::white.withAlpha (0.8f));
            g.drawText (labels[i], juce::Rectangle<float> (bx, trackBottom + 4.0f * px, barW, 18.0f * px),
                        juce::Justification::centred, false);
        }
    }
}

void drawVuNeedles (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
                    float lw, float px)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const float rad = std::min (0.22f * w, 0.48f * h);
    const float bands[2] = { f.bandSub, f.bandBass };
    const float centresX[2] = { x + 0.28f * w, x + 0.72f * w };
    const float centreY = y + 0.68f * h;
    for (int k = 0; k < 2; ++k)
    {
        const float mx = centresX[k];
        juce::Path arc;
        // JUCE measures arc angles clockwise from the top, so this span is symmetrical about the
        // vertical. The needle below uses cosine and sine, which start at the right, hence its
        // quarter-turn correction.
        arc.addCentredArc (mx, centreY, rad, rad, 0.0f, -1.1f, 1.1f, true);
        g.setColour (pal.primary.withAlpha (0.45f));
        stroke (g, arc, 3.0f * px);

        // Both needles share the overall level and differ by their band: sub on the left, bass on
        // the right.
        const float level = f.rms * 1.4f + bands[k] * 0.3f;
        // Levels 0 to 1 sweep from 1.05 radians left of vertical to 1.05 right, just inside the
        // arc. An rms of 0.25 with a band of 0.5 gives 0.35 + 0.15 = 0.5, straight up. The
        // constant is the rest position for level 0, so negative levels stop there.
        const float angle = level < 0.0f ? -2.6207962f : std::min (level, 1.0f) * 2.1f - 1.05f - kHalfPi;
        g.setColour (pal.accent);
        g.drawLine (mx, centreY, mx + 0.95f * rad * std::cos (angle), centreY + 0.95f * rad * std::sin (angle),
                    1.5f * lw);
    }
}

void drawBandRadar (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
                    float lw, float px)
{
    const float cx = r.getCentreX(), cy = r.getCentreY(), R = 0.38f * std::min (r.getWidth(), r.getHeight());
    // Unit vectors 72 degrees apart, clockwise from the top. Their order pairs them with the bands
    // array.
    static const float dirs[5][2] = {
        { 0.0f, -1.0f }, { 0.9510565f, -0.309017f }, { 0.5877852f, 0.809017f },
        { -0.5877852f, 0.809017f }, { -0.9510565f, -0.309017f },
    };
    const float bands[5] = { f.bandSub, f.bandBass, f.bandLowMid, f.bandHighMid, f.bandAir };

    g.setColour (pal.primary.withAlpha (0.25f));
    for (const auto& d : dirs)
        g.drawLine (cx, cy, cx + R * d[0], cy + R * d[1], px);

    juce::Path p;
    for (int i = 0; i < 5; ++i)
    {
        // A silent band sits at 0.2 of the spoke, which keeps the polygon open. The upper limit,
        // reached at a band level of 1.2, lets a corner pass the spoke's end by a tenth.
        const float k = juce::jlimit (0.15f, 1.1f, bands[i] * 0.75f + 0.2f);
        const juce::Point<float> pt (cx + R * k * dirs[i][0], cy + R * k * dirs[i][1]);
        if (i == 0)
            p.startNewSubPath (pt);
        else
            p.lineTo (pt);
    }
    p.closeSubPath();
    g.setColour (pal.primary.withAlpha (0.35f));
    g.fillPath (p);
    g.setColour (pal.accent);
    stroke (g, p, 1.4f * lw);
}

void drawBandArcs (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
                   float lw)
{
    const float cx = r.getCentreX(), cy = r.getCentreY(), R = 0.38f * std::min (r.getWidth(), r.getHeight());
    const float bands[5] = { f.bandSub, f.bandBass, f.bandLowMid, f.bandHighMid, f.bandAir };
    const float radii[5] = { 0.22f, 0.41f, 0.60f, 0.79f, 0.98f };
    for (int i = 0; i < 5; ++i)
    {
        // Length of the arc in radians. A silent band keeps a short arc of 0.2, a band of 1 spans
        // 4.2, and from about 1.5 the ring is closed and grows no further.
        const float s = juce::jlimit (0.2f, kTwoPi, bands[i] * 4.2f);
        const float rad = radii[i] * R;
        juce::Path arc;
        // Half the span on either side of the top, so the arcs open evenly to left and right.
        arc.addCentredArc (cx, cy, rad, rad, 0.0f, -s * 0.5f, s * 0.5f, true);
        g.setColour (blend (pal.primary, pal.secondary, (float) i * 0.25f));
        stroke (g, arc, 2.8f * lw);
    }
}
} // namespace

//==============================================================================
void render2DSpectrumTile (juce::Graphics& g, juce::Rectangle<float> area, int variant, const AudioFeatureFrame& frame,
                           const ColorPalette& palette, float lineWidth, float faceOpacity, float pixelScale)
{
    // Written as a negated test so that a width or height that is not a number is rejected too; a
    // plain comparison with <= 0 would let it through.
    if (! (area.getWidth() > 0.0f && area.getHeight() > 0.0f))
        return;
    // Helpers use px for fixed sizes such as gaps and corners, and lw for strokes that follow the
    // caller's line width. The scale is already in lw and must not be applied to it again.
    const float px = pixelScale, lw = lineWidth * pixelScale;
    switch (variant)
    {
        case 1:
        case 7: drawSpectrumBars (g, area, variant, frame, palette, px); break;
        case 2: drawRadialSunburst (g, area, frame, palette, lw); break;
        case 3: drawMasteringCurve (g, area, frame, palette, lw, faceOpacity, px); break;
        case 4: drawLedMatrix (g, area, frame, palette, px); break;
        case 5: drawLiquidMountains (g, area, frame, palette, lw); break;
        case 6: drawSplitFft (g, area, frame, palette, px); break;
        // Passing 0 instead of the variant gives unlisted values the plain 64 bars.
        default: drawSpectrumBars (g, area, 0, frame, palette, px); break;
    }
}

void render2DOscilloscopeTile (juce::Graphics& g, juce::Rectangle<float> area, int variant,
                               const AudioFeatureFrame& frame, const ColorPalette& palette, float lineWidth,
                               double time, float pixelScale)
{
    if (! (area.getWidth() > 0.0f && area.getHeight() > 0.0f))
        return;
    const float t = (float) time;
    const float px = pixelScale, lw = lineWidth * pixelScale;
    switch (variant)
    {
        case 1:
        case 4:
        case 6: drawScopeTraces (g, area, variant, frame, palette, lw, t); break;
        case 2: drawOrbitScope (g, area, frame, palette, lw); break;
        case 3: drawDualLanes (g, area, frame, palette, lw); break;
        case 5: drawBraid (g, area, frame, palette, lw, t); break;
        case 7: drawAurora (g, area, frame, palette, t, px); break;
        // Variant 0 and unlisted values draw a single full-length trace, without trigger, ripple
        // or glow.
        default: drawScopeTraces (g, area, 0, frame, palette, lw, t); break;
    }
}

void renderMeteringAndGoniometerTile (juce::Graphics& g, juce::Rectangle<float> area, int variant,
                                      const AudioFeatureFrame& frame, const ColorPalette& palette, float lineWidth,
                                      float pixelScale)
{
    if (! (area.getWidth() > 0.0f && area.getHeight() > 0.0f))
        return;
    const float px = pixelScale, lw = lineWidth * pixelScale;
    switch (variant)
    {
        case 1: drawStereoScope (g, area, 1, frame, palette, lw, px); break;
        case 2: drawLevelBars (g, area, frame, palette, px); break;
        case 3: drawVuNeedles (g, area, frame, palette, lw, px); break;
        case 5: drawBandRadar (g, area, frame, palette, lw, px); break;
        case 7: drawBandArcs (g, area, frame, palette, lw); break;
        default: drawStereoScope (g, area, 0, frame, palette, lw, px); break; // 0, 4, 6 and out of range
    }
}
} // namespace gwk
