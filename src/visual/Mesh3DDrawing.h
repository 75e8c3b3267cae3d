// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small drawing helpers shared by the software 3D renderer's source files.

#include "visual/Mesh3DRenderer.h"

#include <cmath>

namespace gwk::mesh3d
{
constexpr float kDegToRad = 0.017453292f;

/** Points at this camera depth or nearer are never drawn. */
constexpr float kNearDepth = 0.15f;

/** The camera with its line width in frame pixels (the reference width times the pixel scale):
    each public draw works with this copy, and scales every other size it draws in pixels by
    pixelScale itself. */
inline Camera3DSettings inFramePixels (const Camera3DSettings& camera) noexcept
{
    auto c = camera;
    c.lineWidth *= c.pixelScale;
    return c;
}

inline float frac (float u) noexcept { return u - std::floor (u); }

inline bool isFinite (float v) noexcept { return std::isfinite (v); }

inline bool isFinite (juce::Point<float> p) noexcept { return std::isfinite (p.x) && std::isfinite (p.y); }

/** Collects the visible points of a projected polyline: the first visible point starts the
    path and every later one extends it with a line; invisible points are left out. */
struct PolylineBuilder
{
    juce::Path path;
    int points = 0;

    void add (const Mesh3DRenderer::ProjectedVertex& v)
    {
        if (! v.visible)
            return;
        if (points++ == 0)
            path.startNewSubPath (v.screen);
        else
            path.lineTo (v.screen);
    }

    bool hasPoint() const noexcept { return points > 0; }
    bool hasLine() const noexcept { return points > 1; }
};
} // namespace gwk::mesh3d
