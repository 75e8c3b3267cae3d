// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/Renderer2DFields.h"
#include "visual/SoftwarePixels.h"
#include <algorithm>
#include <cmath>

namespace gwk
{
namespace
{
// Draws animated 2D patterns into a tile, shaped by the audio frame's spectrum and band levels,
// coloured from the palette and moved by the time. The two public functions at the end refuse an
// empty area, convert the time and pick one drawing function by variant. Nothing is kept between
// calls, so a picture depends only on the arguments. Ring, star and spiral layouts scale with the
// tile's shorter side, while sizes multiplied by px are reference pixels turned into frame pixels.
constexpr float kTwoPi = 6.2831853f;
constexpr float kPi = 3.1415927f;
constexpr float kDegToRad = 0.017453292f;

inline juce::Colour blend (juce::Colour a, juce::Colour b, float t) { return a.interpolatedWith (b, t); }

// Converts a centre and radius into the bounding box that drawEllipse takes.
inline void outlineCircle (juce::Graphics& g, float cx, float cy, float radius, float thickness)
{
    g.drawEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius, thickness);
}

//==============================================================================
void drawFlower (juce::Graphics& g, juce::Rectangle<float> r, int variant, const AudioFeatureFrame& f,
                 const ColorPalette& pal, float lw, float t)
{
    // The central circle's radius r0 is also the distance of the petals from the centre, so bass
    // widens the whole figure: 0.18 of the shorter side at level 0, 0.26 at level 1.
    const float cx = r.getCentreX(), cy = r.getCentreY(), m = std::min (r.getWidth(), r.getHeight());
    const float r0 = m * (f.bandBass * 0.08f + 0.18f);
    g.setColour (pal.primary.withAlpha (0.75f));
    outlineCircle (g, cx, cy, r0, lw);

    // Variants 0 and 5 give 6 petals, 7 gives 10 and 3 gives 12. The remainder is at most 4, so
    // there are never more than 14 petals and the highest spectrum bin read below is 78.
    const int n = (variant % 5) * 2 + 6;
    const float rho = 0.45f * t;
    for (int i = 0; i < n; ++i)
    {
        const float a = (float) i * kTwoPi / (float) n + rho;
        // A petal grows from 0.85 to 1.5 times r0 as its bin goes from 0 to 1. At about 0.23 its
        // radius equals r0 and it passes through the tile's centre.
        const float pr = (f.spectrum[6 * i] * 0.65f + 0.85f) * r0;
        g.setColour (blend (pal.primary, pal.secondary, (float) i / (float) n).withAlpha (0.75f));
        outlineCircle (g, cx + std::cos (a) * r0, cy + std::sin (a) * r0, pr, 0.85f * lw);
    }
}

// Places 13 points, the centre and two rings of six, joins them all with faint lines and puts a
// circle on each point.
void drawMetatron (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
                   float lw, float t)
{
    const float cx = r.getCentreX(), cy = r.getCentreY(), R = 0.42f * std::min (r.getWidth(), r.getHeight());
    const float rho = 0.3f * t;
    const float pulse = f.bandBass * 0.15f + 1.0f;
    juce::Point<float> pts[13];
    pts[0] = { cx, cy };
    for (int k = 0; k < 6; ++k)
    {
        // Steps of 60 degrees. Both rings use the same angle, so an outer point lies on the ray
        // through its inner one, at twice the distance.
        const float a = rho + (float) k * kPi / 3.0f;
        pts[1 + k] = { cx + std::cos (a) * pulse * 0.45f * R, cy + std::sin (a) * pulse * 0.45f * R };
        pts[7 + k] = { cx + std::cos (a) * pulse * 0.9f * R, cy + std::sin (a) * pulse * 0.9f * R };
    }

    g.setColour (pal.secondary.withAlpha (0.32f));
    // Starting b at a + 1 draws each pair once, 13 * 12 / 2 = 78 lines. Lines along the same ray
    // overlap and look denser, as the colour is translucent. They come before the circles so that
    // the outlines stay on top.
    for (int a = 0; a < 13; ++a)
        for (int b = a + 1; b < 13; ++b)
            g.drawLine (juce::Line<float> (pts[a], pts[b]), 0.6f * lw);

    // The circles follow the sub band while their spacing follows the bass. At sub 1 and bass 0
    // the radius is 0.225 R, half the spacing on the inner ring, so neighbours just touch.
    const float cr = (f.bandSub * 0.25f + 1.0f) * R * 0.18f;
    g.setColour (pal.primary);
    for (const auto& p : pts)
        outlineCircle (g, p.x, p.y, cr, lw);
}

// Sets 139 dots on a spiral, each turned about 137.5 degrees, the golden angle, from the one
// before, so that they do not line up in spokes.
void drawFibonacci (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
                    float t, float px)
{
    const float cx = r.getCentreX(), cy = r.getCentreY(), R = 0.42f * std::min (r.getWidth(), r.getHeight());
    for (int k = 1; k <= 139; ++k)
    {
        const float q = (float) k / 140.0f;
        const float a = (float) k * 2.3999631f + 0.6f * t;
        // The square root keeps the dots evenly dense, as area grows with the radius squared: dot
        // 35 has q = 0.25 and sits at half the radius. The mask wraps the bin, so dot 130 reads
        // bin 2.
        const float d = (f.spectrum[k & 127] * 0.35f + 0.85f) * std::sqrt (q) * R;
        // The radius runs from about 2 reference pixels at the centre to about 9 at the rim on a
        // full beat, whatever the tile's size.
        const float dot = (f.beatEnvelope * 2.5f + q * 4.5f + 2.0f) * px;
        g.setColour (blend (pal.primary, pal.accent, q));
        g.fillEllipse (cx + std::cos (a) * d - dot, cy + std::sin (a) * d - dot, 2.0f * dot, 2.0f * dot);
    }
}

// Draws a twelve-pointed star in one stroke by joining every fifth vertex.
void drawStarPolygon (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f,
                      const ColorPalette& pal, float lw, float t)
{
    const float cx = r.getCentreX(), cy = r.getCentreY(), R = 0.42f * std::min (r.getWidth(), r.getHeight());
    const float rho = 0.4f * t;
    // A vertex depends only on its number within one call, so the last line ends exactly where the
    // path began.
    auto vertex = [&] (int v)
    {
        const float a = (float) v * kTwoPi / 12.0f + rho;
        const float rad = (f.spectrum[8 * v] * 0.35f + 0.75f) * R;
        return juce::Point<float> (cx + std::cos (a) * rad, cy + std::sin (a) * rad);
    };
    juce::Path p;
    p.startNewSubPath (vertex (0));
    // 5 and 12 share no factor, so the path visits 0, 5, 10, 3, 8, 1, 6, 11, 4, 9, 2, 7 and
    // returns to 0, touching each vertex once on the way. A step of 4 would close after three.
    for (int j = 1; j <= 12; ++j)
        p.lineTo (vertex ((5 * j) % 12));
    g.setColour (pal.primary);
    g.strokePath (p, juce::PathStrokeType (1.3f * lw));
}

// Draws a rose curve of five petals; t shifts the cosine's phase, which turns the figure by a
// fifth of that angle.
void drawRose (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
               float lw, float t)
{
    const float cx = r.getCentreX(), cy = r.getCentreY(), R = 0.42f * std::min (r.getWidth(), r.getHeight());
    const float k = f.bandBass * 0.35f + 0.75f;
    juce::Path p;
    // This is the loop's formula at angle 0, where the sine is 0, so the curve's end meets its
    // start.
    p.startNewSubPath (cx + std::cos (t) * R * k, cy);
    for (int i = 1; i <= 240; ++i)
    {
        const float th = (float) i * kTwoPi / 240.0f;
        // A negative radius puts the point on the opposite side of the centre. With the odd factor
        // 5, the second half turn therefore retraces the first.
        const float rad = std::cos (5.0f * th + t) * R * k;
        p.lineTo (cx + rad * std::cos (th), cy + rad * std::sin (th));
    }
    g.setColour (pal.primary);
    g.strokePath (p, juce::PathStrokeType (1.4f * lw));
}

//==============================================================================
void drawCellField (juce::Graphics& g, juce::Rectangle<float> r, int variant, const AudioFeatureFrame& f,
                    const ColorPalette& pal, float t, float px)
{
    // The grid has 14 columns and 9 rows with one spectrum bin per cell, the last being 14 * 8 +
    // 13 = 125. A larger grid would need the bin index limited.
    const float x = r.getX(), y = r.getY();
    const float cw = r.getWidth() / 14.0f, ch = r.getHeight() / 9.0f, mm = std::min (cw, ch);
    softpixels::SolidPathBatch cells (g);
    for (int row = 0; row < 9; ++row)
    {
        const float wr = std::cos (0.6f * (float) row - 1.7f * t);
        for (int i = 0; i < 14; ++i)
        {
            const float v = f.spectrum[14 * row + i];
            // The product of the two waves lies between -1 and 1, so d stays between 0 and 1 and
            // can serve as a blend position.
            const float d = std::sin (0.6f * (float) i + 2.2f * t) * 0.5f * wr + 0.5f;
            // The weights add up to 1.2, so the sum needs the limit: above 1 the inset would turn
            // negative and cells would grow into their neighbours. With d = 0.5 and v = 0.6, e is
            // 0.675.
            const float e = juce::jlimit (0.0f, 1.0f, d * 0.45f + v * 0.75f);
            const auto colour = blend (pal.primary, pal.secondary, d).interpolatedWith (pal.accent, v).withAlpha (e * 0.65f + 0.25f);
            const float inset = (1.0f - e) * mm * 0.3f;
            // The floor of two reference pixels keeps a quiet cell visible in a small tile.
            const juce::Rectangle<float> cell (x + (float) i * cw + inset, y + (float) row * ch + inset,
                                               std::max (cw - 2.0f * inset, 2.0f * px),
                                               std::max (ch - 2.0f * inset, 2.0f * px));
            if (variant == 2)
                cells.fillEllipse (cell, colour);
            else
                cells.fillRoundedRectangle (cell, 4.0f * px, colour);
        }
    }
}

// Draws 18 drifting, overlapping discs with a dot at each centre; no borders between cells are
// worked out.
void drawVoronoi (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
                  float t, float px)
{
    const float cx = r.getCentreX(), cy = r.getCentreY(), w = r.getWidth(), h = r.getHeight();
    for (int i = 0; i < 18; ++i)
    {
        // The centres keep within 0.38 of the width and height from the middle. The differing
        // factors for x and y spread the discs out and keep them from moving in step.
        const float cx0 = cx + std::sin (1.7f * (float) i + 0.9f * t) * 0.38f * w;
        const float cy0 = cy + std::cos (2.3f * (float) i + 1.1f * t) * 0.38f * h;
        const float rad = (f.spectrum[6 * i] * 55.0f + 25.0f) * px;
        const auto c = blend (pal.primary, pal.secondary, (float) i / 18.0f);
        const juce::Rectangle<float> circle (cx0 - rad, cy0 - rad, 2.0f * rad, 2.0f * rad);
        g.setColour (c.withAlpha (0.28f));
        g.fillEllipse (circle);
        g.setColour (c);
        g.drawEllipse (circle, 1.8f * px);
        g.fillEllipse (cx0 - 3.0f * px, cy0 - 3.0f * px, 6.0f * px, 6.0f * px);
    }
}

// Fills the tile with rows of hexagons, each sized and coloured by one spectrum bin.
void drawHoneycomb (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
                    float px)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    // A shorter side of 400 gives s = 34, so rows lie 51 apart and cells in a row about 59.
    const float s = 0.085f * std::min (w, h);
    // A cell under one pixel would take millions of steps to cross the tile.
    if (! (s >= 1.0f))
        return;

    int n = 0;
    for (float rowY = y + s; rowY < y + h - s; rowY += 1.5f * s)
    {
        // The first rows give 0.67, 1.67 and 2.67 before truncation. Being well away from whole
        // numbers, they keep the right parity although rowY gathers rounding errors. Odd rows
        // shift by half a cell's spacing.
        const int q = (int) ((rowY - y) / (1.5f * s));
        const float shift = (q % 2) != 0 ? 0.866f * s : 0.0f;
        for (float hx = x + s + shift; hx < x + w - s; hx += 1.732f * s, ++n)
        {
            // n runs on across the rows, so neighbouring cells read bins three apart and the index
            // wraps within 128.
            const float v = f.spectrum[(3 * n) % 128];
            const float hr = (v * 0.52f + 0.45f) * s;
            juce::Path hex;
            for (int k = 0; k < 6; ++k)
            {
                const float a = (float) (k * 60) * kDegToRad;
                const juce::Point<float> pt (hx + hr * std::cos (a), rowY + hr * std::sin (a));
                if (k == 0)
                    hex.startNewSubPath (pt);
                else
                    hex.lineTo (pt);
            }
            hex.closeSubPath();
            const auto c = pal.primary.interpolatedWith (pal.accent, v);
            g.setColour (c.withAlpha (v * 0.65f + 0.22f));
            g.fillPath (hex);
            g.setColour (c);
            g.strokePath (hex, juce::PathStrokeType (1.4f * px));
        }
    }
}

// Draws 20 traces, each with one diagonal jog, and a dot that moves along each trace's starting
// height.
void drawCircuit (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
                  float t, float px)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    for (int i = 0; i < 20; ++i)
    {
        const float v = f.spectrum[6 * i];
        // Dividing by 21 leaves an equal gap above the first trace and below the last.
        const float yi = y + (float) (i + 1) / 21.0f * h;
        const float kx = x + (std::sin (1.3f * (float) i) * 0.5f + 0.25f) * w;
        // The jog is 22 reference pixels both across and up or down, so it runs at 45 degrees,
        // with the direction alternating from trace to trace.
        const float d = ((i % 2) == 0 ? 22.0f : -22.0f) * px;
        juce::Path p;
        p.startNewSubPath (x + 16.0f * px, yi);
        p.lineTo (kx, yi);
        p.lineTo (kx + 22.0f * px, yi + d);
        p.lineTo (x + w - 16.0f * px, yi + d);
        g.setColour (blend (pal.primary, pal.secondary, (float) i / 20.0f).withAlpha (v * 0.65f + 0.35f));
        g.strokePath (p, juce::PathStrokeType (2.0f * px));

        const float dotX = x + std::fmod (((v * 220.0f + 180.0f) * t + 45.0f * (float) i) * px, w);
        g.setColour (pal.accent);
        g.fillEllipse (dotX - 4.0f * px, yi - 4.0f * px, 8.0f * px, 8.0f * px);
    }
}

// Draws 14 nested rings, rippled ellipses that follow the tile's proportions.
void drawTopography (juce::Graphics& g, juce::Rectangle<float> r, const AudioFeatureFrame& f, const ColorPalette& pal,
                     float t, float px)
{
    const float cx = r.getCentreX(), cy = r.getCentreY(), w = r.getWidth(), h = r.getHeight();
    for (int j = 1; j <= 14; ++j)
    {
        const float u = (float) j / 14.0f;
        const float rx = 0.45f * w * u, ry = 0.45f * h * u;
        juce::Path p;
        for (int k = 0; k <= 48; ++k)
        {
            const float th = (float) k * kTwoPi / 48.0f;
            // The angle is multiplied by whole numbers only, so points 0 and 48 coincide and the
            // ring closes without closeSubPath. The u term shifts the ripple from ring to ring. At
            // a bass level of 1 the factor is still at least 0.63, so a ring does not fold through
            // the centre.
            const float fk = 1.0f + 0.22f * std::sin (4.0f * u + 3.0f * th + 1.5f * t)
                             + 0.15f * std::cos (5.0f * th - 2.0f * t) * f.bandBass;
            const juce::Point<float> pt (cx + fk * rx * std::cos (th), cy + fk * ry * std::sin (th));
            if (k == 0)
                p.startNewSubPath (pt);
            else
                p.lineTo (pt);
        }
        g.setColour (blend (pal.primary, pal.secondary, u));
        g.strokePath (p, juce::PathStrokeType (1.6f * px));
    }
}
} // namespace

//==============================================================================
void render2DSacredGeometryTile (juce::Graphics& g, juce::Rectangle<float> area, int variant,
                                 const AudioFeatureFrame& frame, const ColorPalette& palette, float lineWidth,
                                 double time, float pixelScale)
{
    // Written as a negated test so that a NaN size is refused along with zero and negative ones.
    if (! (area.getWidth() > 0.0f && area.getHeight() > 0.0f))
        return;
    const float t = (float) time;
    // The line width is scaled here once; the functions that take lw must not multiply it by the
    // pixel scale again.
    const float lw = lineWidth * pixelScale;
    switch (variant)
    {
        case 1: drawMetatron (g, area, frame, palette, lw, t); break;
        case 2: drawFibonacci (g, area, frame, palette, t, pixelScale); break;
        case 4: drawStarPolygon (g, area, frame, palette, lw, t); break;
        case 6: drawRose (g, area, frame, palette, lw, t); break;
        default: drawFlower (g, area, variant, frame, palette, lw, t); break; // 0, 3, 5, 7 and out of range
    }
}

void renderPlasmaAndVoronoiTile (juce::Graphics& g, juce::Rectangle<float> area, int variant,
                                 const AudioFeatureFrame& frame, const ColorPalette& palette, double time,
                                 float pixelScale)
{
    // The cell sizes and the wrap of the circuit's dots divide by or depend on the tile's size, so
    // an empty area must not get past this point.
    if (! (area.getWidth() > 0.0f && area.getHeight() > 0.0f))
        return;
    const float t = (float) time;
    const float px = pixelScale;
    switch (variant)
    {
        case 0: drawVoronoi (g, area, frame, palette, t, px); break;
        // The cell field only asks whether the number is 2: that gives ellipses, and the 1 passed
        // in the default case gives rounded rectangles.
        case 2: drawCellField (g, area, 2, frame, palette, t, px); break;
        case 3: drawHoneycomb (g, area, frame, palette, px); break;
        case 5: drawCircuit (g, area, frame, palette, t, px); break;
        case 7: drawTopography (g, area, frame, palette, t, px); break;
        default: drawCellField (g, area, 1, frame, palette, t, px); break; // 1, 4, 6 and out of range
    }
}
} // namespace gwk
