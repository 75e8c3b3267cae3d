// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AudioFeatureFrame.h"
#include "core/PresetManager.h"
#include <juce_graphics/juce_graphics.h>

namespace gwk
{
/** Tile renderers of the first three visual categories: spectrum analysers (modes 0..7),
    oscilloscopes and waves (8..15) and stereo meters (16..23).

    Each draws one tile as a pure function of its arguments: no state between frames, no
    clipping and no background of its own. A variant outside 0..7 draws variant 0, and a
    tile without area draws nothing.

    Line widths are given in reference pixels and, with every other size the tiles draw in pixels,
    multiplied by pixelScale: frame pixels per reference pixel (framePixelScale in Mesh3D.h). */
void render2DSpectrumTile (juce::Graphics& g, juce::Rectangle<float> area, int variant, const AudioFeatureFrame& frame,
                           const ColorPalette& palette, float lineWidth, float faceOpacity, float pixelScale = 1.0f);

void render2DOscilloscopeTile (juce::Graphics& g, juce::Rectangle<float> area, int variant,
                               const AudioFeatureFrame& frame, const ColorPalette& palette, float lineWidth,
                               double time, float pixelScale = 1.0f);

void renderMeteringAndGoniometerTile (juce::Graphics& g, juce::Rectangle<float> area, int variant,
                                      const AudioFeatureFrame& frame, const ColorPalette& palette, float lineWidth,
                                      float pixelScale = 1.0f);
} // namespace gwk
