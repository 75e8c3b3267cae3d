// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AudioFeatureFrame.h"
#include "core/PresetManager.h"
#include <juce_graphics/juce_graphics.h>

namespace gwk
{
/** Tile renderers of the sacred geometry (modes 24..31) and the plasma, Voronoi and cyber grid
    (modes 64..71) categories. Pure functions of their arguments: no state, no clipping, no
    background; everything that moves follows the time argument. A tile without area draws nothing.

    Out-of-range variants: the geometry family draws its flower with (variant % 5) × 2 + 6 petals
    (none when that is negative), the field family draws variant 1.

    Line widths are given in reference pixels and, with every other size the tiles draw in pixels,
    multiplied by pixelScale: frame pixels per reference pixel (framePixelScale in Mesh3D.h). */
void render2DSacredGeometryTile (juce::Graphics& g, juce::Rectangle<float> area, int variant,
                                 const AudioFeatureFrame& frame, const ColorPalette& palette, float lineWidth,
                                 double time, float pixelScale = 1.0f);

void renderPlasmaAndVoronoiTile (juce::Graphics& g, juce::Rectangle<float> area, int variant,
                                 const AudioFeatureFrame& frame, const ColorPalette& palette, double time,
                                 float pixelScale = 1.0f);
} // namespace gwk
