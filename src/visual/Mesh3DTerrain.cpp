// SPDX-License-Identifier: GPL-3.0-or-later
// Spectrum-history terrains of the software 3D renderer.
#include "visual/Mesh3DDrawing.h"

namespace gwk
{
using namespace mesh3d;

// Mode 2 draws bars and returns. Every other mode ends in the history rows at the bottom: mode 0
// first puts a disc behind them, mode 6 adds hoops, modes 1, 3 and 5 reshape the heights, and mode
// 4 adds a second, mirrored surface.
void Mesh3DRenderer::render3DWaterfallTerrain (juce::Graphics& g, juce::Rectangle<float> bounds, int mode,
                                               const AudioFeatureFrame& f, const Camera3DSettings& camera,
                                               const ColorPalette& palette, double time)
{
    // Terrains orbit at 15 % of the speed of the other 3D modes.
    auto c = inFramePixels (camera);
    // c is a local copy, so the caller's camera keeps its speed. The change has to come before
    // makeBasis, which takes its constants from c.
    c.autoRotate *= 0.15f;
    const auto basis = makeBasis (bounds, c, f, time);
    const float t = (float) time;

    if (mode == 2)
    {
        // Isometric cityscape: one bar per history cell, back rows first.
        softpixels::SolidPathBatch bars (g);
        // The 11 rows run from z = 3.5 down to z = -1, so that later, nearer bars cover earlier
        // ones.
        for (int r = 10; r >= 0; --r)
        {
            const float z = 0.45f * (float) r - 1.0f;
            for (int i = 0; i < 16; ++i)
            {
                const float x = ((float) i / 15.0f - 0.5f) * 4.2f;
                // Every fourth bin is taken, so 16 bars span bins 0 to 60.
                const float h = f.spectrumHistory[r][4 * i];
                const auto base = project (basis, { x, -0.9f, z });
                // Both ends share x and z, so the bar stands upright on y = -0.9. A height of 0.5
                // with deform 1 puts its top at -0.1, and a silent cell has no length.
                const auto top = project (basis, { x, 1.6f * h * c.deform - 0.9f, z });
                if (! (base.visible && top.visible))
                    continue;
                bars.drawLine ({ base.screen, top.screen }, 3.2f * c.lineWidth,
                               palette.primary.interpolatedWith (palette.secondary, (float) i / 15.0f).withAlpha (0.85f));
            }
        }
        return;
    }

    if (mode == 0)
    {
        // The disc is placed in screen space, 30 % down the tile, and does not follow the camera.
        // It is filled before the line batch exists, so the terrain lies over it. In a 400 by 300
        // tile its radius is 60 without bass and 72 at bass 1.
        const float radius = (f.bandBass * 0.04f + 0.2f) * std::min (bounds.getWidth(), bounds.getHeight());
        const float cx = bounds.getX() + 0.5f * bounds.getWidth();
        const float cy = bounds.getY() + 0.3f * bounds.getHeight();
        if (isFinite (radius) && radius > 0.0f)
        {
            g.setGradientFill (juce::ColourGradient (palette.accent, cx, cy - radius,
                                                     palette.secondary, cx, cy + radius, false));
            g.fillEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
        }
    }

    // Everything from here on is solid lines, drawn together.
    softpixels::SolidPathBatch lines (g);
    if (mode == 6)
    {
        // Highway hoops rushing towards the camera.
        const float halfWidth = f.bandBass * 0.3f + 1.8f;
        for (int m = 16; m >= 0; --m)
        {
            // Hoops are 1/16 of the cycle apart, and the minus sign makes fr fall with time,
            // carrying z from 4.1 towards -1.4.
            const float fr = frac ((float) m * 0.0625f - 0.45f * t);
            const float top = f.spectrum[6 * m] * 0.8f + 1.2f;
            const float z = 5.5f * fr - 1.4f;
            const auto a = project (basis, { -halfWidth, -0.85f, z });
            const auto b = project (basis, { -0.7f * halfWidth, top, z });
            const auto cc = project (basis, { 0.7f * halfWidth, top, z });
            const auto d = project (basis, { halfWidth, -0.85f, z });
            // A hoop with one corner out of view is dropped whole, since the remaining corners
            // would join into a wrong shape.
            if (! (a.visible && b.visible && cc.visible && d.visible))
                continue;

            juce::Path hoop;
            hoop.startNewSubPath (a.screen);
            hoop.lineTo (b.screen);
            hoop.lineTo (cc.screen);
            hoop.lineTo (d.screen);
            // A hoop gains opacity on its way in, from 0.25 at fr = 1 to full at fr = 0, so new
            // ones do not pop up at the far end.
            lines.strokePath (hoop, juce::PathStrokeType (1.4f * c.lineWidth),
                              palette.primary.interpolatedWith (palette.accent, 1.0f - fr).withAlpha (1.0f - 0.75f * fr));
        }
    }

    // Rows of the history, oldest (farthest) first.
    for (int r = 31; r >= 0; --r)
    {
        const float v = (float) r / 31.0f;
        const float z = 5.2f * v - 1.2f;
        // With depthShade 1 the last row fades to 0.1, with depthShade 0 to 0.45. The clamp keeps
        // rows visible for larger settings.
        const float fade = juce::jlimit (0.1f, 1.0f, 1.0f - (0.35f * c.depthShade + 0.55f) * v);

        PolylineBuilder row, mirrored;
        for (int i = 0; i < 64; ++i)
        {
            const float u = (float) i / 63.0f - 0.5f;
            const float x = 4.4f * u;
            const float history = f.spectrumHistory[r][i];
            float h;
            switch (mode)
            {
                // Makes a valley: the factor is 1.05 at both edges and close to 0.15 in the
                // middle.
                case 1: h = history * (1.8f * std::abs (u) + 0.15f); break;
                // The added waves reach 0.25 either way whatever the sound does, so this surface
                // moves even in silence.
                case 3: h = history + 0.25f * std::sin (2.2f * x + 3.2f * t) * std::cos (1.5f * z - 2.0f * t); break;
                // Rings run outwards from x = 0, z = 1.2. The history is not used; bass alone sets
                // the height, with peaks of 0.28 at bass 0 and 0.98 at bass 1.
                case 5: h = (std::sin (3.5f * std::sqrt (x * x + (z - 1.2f) * (z - 1.2f)) - 5.0f * t) + 1.0f)
                              * 0.35f * (f.bandBass + 0.4f); break;
                default: h = history; break;
            }

            row.add (project (basis, { x, 1.45f * h * c.deform - 0.85f, z }));
            // The second surface starts from y = 0.85 and its peaks point towards the first one,
            // with a smaller factor (1.1 against 1.45).
            if (mode == 4)
                mirrored.add (project (basis, { x, 0.85f - 1.1f * h * c.deform, z }));
        }

        if (row.hasPoint())
        {
            lines.strokePath (row.path, juce::PathStrokeType ((1.1f - 0.5f * v) * c.lineWidth),
                              palette.primary.interpolatedWith (palette.secondary, v).withAlpha (fade));
        }
        // Points are added to this line in mode 4 only, so it stays empty and is skipped in the
        // others.
        if (mirrored.hasLine())
        {
            lines.strokePath (mirrored.path, juce::PathStrokeType ((0.9f - 0.4f * v) * c.lineWidth),
                              palette.accent.withAlpha (0.65f * fade));
        }
    }
}
} // namespace gwk
