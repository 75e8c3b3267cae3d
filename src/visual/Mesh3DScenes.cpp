// SPDX-License-Identifier: GPL-3.0-or-later
// Vector sketches of the ray-marched scenes, drawn by the software 3D renderer.
#include "visual/Mesh3DDrawing.h"

namespace gwk
{
using namespace mesh3d;

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
}

// All motion is computed from time and the current frame, and nothing is kept between calls, so
// the same arguments give the same picture. Modes 2, 3, 5 and the default share the tunnel lambda
// and differ only in its three arguments. Mode 0, like a number outside 1 to 7, ends in the
// default.
void Mesh3DRenderer::render3DRaymarchedScene (juce::Graphics& g, juce::Rectangle<float> bounds, int mode,
                                              const AudioFeatureFrame& f, const Camera3DSettings& camera,
                                              const ColorPalette& palette, double time) const
{
    const auto c = inFramePixels (camera);
    // c.lineWidth is used below as it is, while sizes written as plain pixel numbers must be
    // multiplied by px, or they would not follow the frame size.
    const float px = c.pixelScale;
    const auto basis = makeBasis (bounds, c, f, time);
    const float t = (float) time;
    // The shorter side decides, so shapes keep their proportions in wide or tall tiles: 400 by 300
    // gives 165.
    const float baseRadius = std::min (bounds.getWidth(), bounds.getHeight()) * 0.55f;
    // The metaballs draw through g alone and the other cases through this batch alone. A case
    // mixing both would have to mind which of the two reaches the image first.
    softpixels::SolidPathBatch shapes (g); // the solid shapes, drawn together (the metaballs' gradients are not)

    // Draws 28 rings spread along z. Only each ring's centre goes through the camera; the ring
    // itself is a flat polygon built around it in screen space, so it always faces the viewer.
    auto tunnel = [&] (int sides, float twist, float wobble)
    {
        for (int j = 27; j >= 0; --j)
        {
            // Neighbouring rings are 1/28 of the cycle apart, and bass raises the rate. At t = 0,
            // ring 14 has fr = 0.5 and so z = 1.45.
            const float fr = frac ((f.bandBass * 0.2f + 0.25f) * (-t) + (float) j / 28.0f);
            const float z = 6.5f * fr - 1.8f;
            const float rot = twist * fr + 0.8f * t;
            // The sway shrinks to nothing as fr nears 1, which keeps that end of the tunnel on the
            // axis.
            const auto centre = project (basis, { (1.0f - fr) * wobble * std::sin (rot),
                                                  (1.0f - fr) * wobble * std::cos (rot), z });
            if (! centre.visible)
                continue;

            // Dividing by depth gives the perspective the flat ring lacks. The floor of 0.5 stops
            // a ring close to the camera from growing without limit. With baseRadius 165, a silent
            // bin and depth 2 the radius is 115.5.
            const float r = (f.spectrum[4 * j] * 0.45f * c.deform + 1.0f) * 1.4f * baseRadius
                            / std::max (centre.depth, 0.5f);
            if (! isFinite (r))
                continue;

            juce::Path ring;
            ring.startNewSubPath (centre.screen + juce::Point<float> (r * std::cos (rot), r * std::sin (rot)));
            // m runs up to sides inclusive, so the last point falls on the first one and closes
            // the outline: four sides take five points.
            for (int m = 1; m <= sides; ++m)
            {
                const float a = rot + (float) m * twoPi / (float) sides;
                ring.lineTo (centre.screen + juce::Point<float> (r * std::cos (a), r * std::sin (a)));
            }

            // Opacity falls with fr, but the lower limit keeps the faintest rings visible: fr =
            // 0.95 would give 0.045 and is raised to 0.08.
            const float alpha = juce::jlimit (0.08f, 0.95f, 0.9f * (1.0f - fr));
            shapes.strokePath (ring, juce::PathStrokeType ((1.3f - 0.8f * fr) * c.lineWidth),
                               palette.primary.interpolatedWith (palette.secondary, fr)
                                   .interpolatedWith (palette.accent, f.beatEnvelope * 0.4f)
                                   .withAlpha (alpha));
        }
    };

    switch (mode)
    {
        case 1: // liquid chrome metaballs
        {
            for (int k = 0; k < 8; ++k)
            {
                // The three axes below use different multiples of this angle, so a blob wanders
                // instead of circling. The 0.9 step keeps the eight blobs apart on that path.
                const float a = 0.9f * (float) k + 1.1f * t;
                const auto p = project (basis, { std::sin (1.3f * a) * (f.bandBass * 0.5f + 1.1f),
                                                 std::cos (0.9f * a) * (f.bandSub * 0.4f + 0.8f),
                                                 std::sin (0.7f * a) });
                if (! p.visible)
                    continue;

                // The divisor stays at 0.8 for depths under about 1.78, so a blob stops growing
                // when it comes closer than that.
                const float r = (f.spectrum[12 * k] * 0.8f + 1.0f) * 0.38f * baseRadius / std::max (0.45f * p.depth, 0.8f);
                if (! (isFinite (r) && r > 0.0f))
                    continue;

                const float sx = p.screen.x, sy = p.screen.y;
                // The radial gradient starts a quarter radius up and to the left of the blob's
                // middle, which puts the highlight off centre. It reaches full transparency near
                // the rim, so overlapping blobs blend without hard edges.
                juce::ColourGradient glow (palette.accent.withAlpha (0.85f), sx - 0.25f * r, sy - 0.25f * r,
                                           palette.primary.withAlpha (0.0f), sx, sy + r, true);
                glow.addColour (0.5, palette.secondary.withAlpha (0.55f));
                g.setGradientFill (glow);
                g.fillEllipse (sx - r, sy - r, 2.0f * r, 2.0f * r);
            }
            break;
        }

        case 2: tunnel (4, 3.2f, 0.3f); break;
        case 3: tunnel (24, 6.0f, 0.65f); break;

        case 4: // bioluminescent tendrils
        {
            for (int k = 0; k < 8; ++k)
            {
                const float baseAngle = (float) k * twoPi / 8.0f + 0.35f * t;
                // Arms start 8 bins apart but hold 14 dots, so the last six dots of one arm read
                // the same bins as the first six of the next.
                for (int n = 0; n < 14; ++n)
                {
                    const float u = (float) n / 13.0f;
                    const float rho = (f.bandBass * 0.5f + 1.8f) * u;
                    // The sine bends the arm by up to 0.35 radians either way, and its -3t term
                    // makes the bend travel from the root to the tip.
                    const float angle = 0.35f * std::sin (5.0f * u - 3.0f * t) + baseAngle;
                    const auto p = project (basis, { rho * std::cos (angle), rho * std::sin (angle),
                                                     0.8f * std::sin (3.14f * u + t) });
                    if (! p.visible)
                        continue;

                    // Dots keep their size in the frame at any camera distance.
                    const float r = (f.spectrum[8 * k + n] + 1.0f) * (1.0f - 0.65f * u) * 18.0f * px;
                    // With a silent bin and px = 1 the radius goes from 18 at the root down to 6.3
                    // at the tip.
                    if (! (isFinite (r) && r > 0.0f))
                        continue;
                    shapes.fillEllipse ({ p.screen.x - r, p.screen.y - r, 2.0f * r, 2.0f * r },
                                        palette.primary.interpolatedWith (palette.accent, u).withAlpha (0.8f));
                }
            }
            break;
        }

        case 5: tunnel (6, 3.2f, 0.3f); break;

        case 6: // figure-eight of rings
        {
            for (int j = 0; j < 32; ++j)
            {
                const float a = (float) j * twoPi / 32.0f + 0.8f * t;
                const float sa = std::sin (a), ca = std::cos (a);
                // This divisor turns the circle into a figure of eight: a = 0 gives x = 1.6, and a
                // quarter turn gives x = y = 0. z is also 0 there, so both strands really meet at
                // the crossing.
                const float denom = 1.0f + sa * sa;
                const auto p = project (basis, { 1.6f * ca / denom, 1.6f * sa * ca / denom, 0.65f * std::sin (2.0f * a) });
                if (! p.visible)
                    continue;

                // Depths under 2 share the divisor 0.8, which limits the size of near rings. At
                // depth 2, a silent bin and px = 1 give a radius of 35.
                const float r = (f.spectrum[4 * j] * 32.0f + 28.0f) * px / std::max (0.4f * p.depth, 0.8f);
                if (! (isFinite (r) && r > 0.0f))
                    continue;
                shapes.drawEllipse ({ p.screen.x - r, p.screen.y - r, 2.0f * r, 2.0f * r }, c.lineWidth,
                                    palette.primary.interpolatedWith (palette.secondary, (float) j / 32.0f).withAlpha (0.82f));
            }
            break;
        }

        case 7: // volumetric light rays, in screen space
        {
            // The rays never pass through projectPoint's camera path, so orbit, zoom and shake
            // leave them alone; they turn with time only.
            const juce::Point<float> centre (bounds.getX() + bounds.getWidth() / 2.0f,
                                             bounds.getY() + bounds.getHeight() / 2.0f);
            for (int j = 0; j < 32; ++j)
            {
                const float a = (float) j * twoPi / 32.0f + 0.25f * t;
                const float len = (f.spectrum[4 * j] * 0.9f + 0.4f) * baseRadius;
                // Each ray is 0.08 radians wide while rays start about 0.196 apart, so there are
                // gaps between them.
                const juce::Point<float> p1 = centre + juce::Point<float> (len * std::cos (a - 0.04f), len * std::sin (a - 0.04f));
                const juce::Point<float> p2 = centre + juce::Point<float> (len * std::cos (a + 0.04f), len * std::sin (a + 0.04f));
                if (! (isFinite (p1) && isFinite (p2)))
                    continue;

                juce::Path ray;
                ray.addTriangle (centre, p1, p2);
                shapes.fillPath (std::move (ray), palette.primary.interpolatedWith (palette.accent, (float) j / 32.0f).withAlpha (0.32f));
            }
            break;
        }

        default: tunnel (8, 3.2f, 0.3f); break;
    }
}
} // namespace gwk
