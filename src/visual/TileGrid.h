// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AudioFeatureFrame.h"
#include "core/PluginProcessor.h"
#include "core/PresetManager.h"
#include "visual/StageCamera.h"
#include <juce_graphics/juce_graphics.h>
#include <functional>
#include <vector>

namespace gwk
{
/** The values a frame prepares once and hands to every tile grid it draws. */
struct TileGridFrameValues
{
    float gap = 4.0f;                 // "grid_gap", frame pixels (the compositor scales the parameter's reference pixels)
    bool independentModes = true;     // "grid_independent" above 0.5
    int modeSpread = 7;               // "grid_mode_spread"
    float hueShift = 0.0f;            // palette inputs of the frame
    float saturation = 1.0f;
    float brightness = 1.0f;
    ColorPalette framePalette;        // the frame's palette
    const AudioFeatureFrame* frame = nullptr;
    Camera3DSettings camera;          // line width, face opacity and the frame's pixel scale included
    double time = 0.0;                // the stage's animation time
    bool exported = false;            // a frame of an export: nothing of the live stage's pointer state shows
};

/** One laid-out tile of a grid. */
struct TileSlot
{
    int index = 0;                    // row × columns + column
    juce::Rectangle<float> bounds;    // may be empty or negative when the gap eats the cell
    int mode = 0;
    ColorPalette palette;
    bool overridden = false;
};

/** Looks up the wall's override for a tile index (the processor's tile overrides). */
using TileOverrideLookup = std::function<TileOverride (int)>;

/** Lays out a rows × columns grid inside area, with the gap around every tile (outer border
    included), and picks each tile's mode and palette. Without a lookup the overrides are not
    consulted at all. Returns nothing when rows or columns is below 1. */
std::vector<TileSlot> layoutTileGrid (juce::Rectangle<float> area, int rows, int columns, int baseMode,
                                      const TileGridFrameValues& values, const TileOverrideLookup& overrides);

/** True when a grid of that size shows more than one tile. */
constexpr bool isTileWall (int rows, int columns) noexcept { return rows != 1 || columns >= 2; }

/** Backdrop of a wall tile: rounded, corner 6 reference pixels (times pixelScale), the palette
    background brightened a little. */
void drawTileBackground (juce::Graphics& g, const TileSlot& tile, float pixelScale = 1.0f);

/** Outline of a wall tile: cyan and thick while an effect drag hovers it, brighter when overridden;
    widths and corner in reference pixels, times pixelScale. */
void drawTileOutline (juce::Graphics& g, const TileSlot& tile, bool dragHover, float pixelScale = 1.0f);

/** The telemetry line of the HUD. */
juce::String buildHudText (const AudioFeatureFrame& frame, int visualMode, int gridRows, int gridColumns,
                           float smoothedFps, bool shaderError);

/** The HUD box in the stage's top-left corner and the text rectangle inside it. */
struct HudLayout
{
    juce::Rectangle<float> box;
    juce::Rectangle<float> text;
};
/** The box is as wide as the text needs (textWidth plus its margins) within the stage and the 850-pixel
    cap; a negative textWidth asks for the widest box. */
HudLayout computeHudLayout (juce::Rectangle<float> stage, float textWidth = -1.0f);
/** The width the HUD line takes when drawn, the beat tag's place always included. */
float measureHudTextWidth (const juce::String& text);

/** Draws the HUD box and its telemetry text. */
void drawHudTelemetryBox (juce::Graphics& g, juce::Rectangle<float> stage, const juce::String& text,
                          const ColorPalette& palette);
} // namespace gwk
