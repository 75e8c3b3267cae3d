// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/TileGrid.h"
#include "core/VisualModes.h"
#include "visual/SoftwarePixels.h"
#include <cmath>

namespace gwk
{
// Places the tiles of a grid and picks each one's mode and palette, paints a tile's backdrop and
// outline, and builds, measures and draws the HUD line. The drawing functions take finished tiles,
// so the layout has to run first. For the HUD, the line is split at its sync item, the widths of
// its pieces give the box, and the pieces are then drawn one after another. That split searches
// for the same literal text the builder writes, so the two must change together. Nothing is kept
// between calls.
std::vector<TileSlot> layoutTileGrid (juce::Rectangle<float> area, int rows, int columns, int baseMode,
                                      const TileGridFrameValues& values, const TileOverrideLookup& overrides)
{
    std::vector<TileSlot> tiles;
    // Also keeps the divisions by rows and columns below away from zero.
    if (rows <= 0 || columns <= 0)
        return tiles;

    const float gap = values.gap;
    // One gap more than there are columns, for the outer border: width 100, gap 4 and 3 columns
    // give (100 - 16) / 3 = 28, with tiles starting at 4, 36 and 68.
    const float cellW = (area.getWidth() - gap * (float) (columns + 1)) / (float) columns;
    const float cellH = (area.getHeight() - gap * (float) (rows + 1)) / (float) rows;
    tiles.reserve ((size_t) (rows * columns));

    for (int r = 0; r < rows; ++r)
    {
        for (int c = 0; c < columns; ++c)
        {
            TileSlot tile;
            tile.index = r * columns + c;
            tile.bounds = { area.getX() + gap + (float) c * (cellW + gap), area.getY() + gap + (float) r * (cellH + gap),
                            cellW, cellH };

            // Calling an empty std::function throws, so the lookup is tested first.
            const TileOverride ov = overrides ? overrides (tile.index) : TileOverride {};
            if (overrides && ov.enabled)
            {
                // An override's mode is taken as it stands, without the wrap used below.
                tile.mode = ov.mode;
                tile.palette = ov.palette >= 0 ? PresetManager::getPalette (ov.palette, values.hueShift,
                                                                            values.saturation, values.brightness)
                                               : values.framePalette;
                tile.overridden = true;
            }
            else
            {
                tile.mode = baseMode;
                // Without independent modes every tile that is not overridden shows baseMode,
                // unwrapped.
                if (values.independentModes)
                {
                    // Modulo that stays in 0..79 for negative spreads or modes too.
                    const long long m = ((long long) values.modeSpread * tile.index + baseMode) % kNumVisualModes;
                    // The remainder takes the sign of the dividend: spread -7, index 3 and base 5
                    // give -16, which becomes 64. The product is formed in long long so that it
                    // cannot overflow an int.
                    tile.mode = (int) (m < 0 ? m + kNumVisualModes : m);
                }
                tile.palette = values.framePalette;
            }
            tiles.push_back (std::move (tile));
        }
    }
    return tiles;
}

void drawTileBackground (juce::Graphics& g, const TileSlot& tile, float pixelScale)
{
    const auto colour = tile.palette.background.brighter (0.05f).withAlpha (0.75f);
    juce::Path shape;
    shape.addRoundedRectangle (tile.bounds, 6.0f * pixelScale);
    softpixels::SolidPathBatch (g).fillPath (std::move (shape), colour); // in bands of rows
}

// The drag highlight wins over the override look when both apply.
void drawTileOutline (juce::Graphics& g, const TileSlot& tile, bool dragHover, float pixelScale)
{
    // One shape, its edge table worked out in bands of rows.
    softpixels::SolidPathBatch outline (g);
    const float corner = 6.0f * pixelScale;
    if (dragHover)
        outline.drawRoundedRectangle (tile.bounds, corner, 3.0f * pixelScale, juce::Colours::cyan);
    else if (tile.overridden)
        outline.drawRoundedRectangle (tile.bounds, corner, 1.6f * pixelScale, tile.palette.primary.withAlpha (0.65f));
    else
        outline.drawRoundedRectangle (tile.bounds, corner, 1.0f * pixelScale, tile.palette.primary.withAlpha (0.28f));
}

juce::String buildHudText (const AudioFeatureFrame& frame, int visualMode, int gridRows, int gridColumns,
                           float smoothedFps, bool shaderError)
{
    // A mode outside the list of names gets a generic title instead of an index out of range.
    const auto names = getVisualModeNames();
    juce::String text = juce::isPositiveAndBelow (visualMode, names.size()) ? names[visualMode]
                                                                            : juce::String ("Visual Mode");
    text << "  |  Grid: " << gridRows << "x" << gridColumns;
    text << "  |  LUFS: " << juce::String (frame.loudnessDb, 1);
    text << "  |  Sub: " << juce::String (frame.bandSub, 2) << "  Bass: " << juce::String (frame.bandBass, 2);
    text << "  |  Corr: " << juce::String (frame.correlation, 2);
    // The cast cuts the fraction off: 59.9 reads as 59.
    text << "  |  " << (int) smoothedFps << " FPS";
    // The tag has to come directly before the sync item, as splitHudText looks for it only there.
    if (frame.beatEnvelope > 0.4f)
        text << "  |  [BEAT]";

    const int sync = (int) std::round (frame.avSyncOffsetMs); // half away from zero
    // Only a plus is added by hand; a negative number brings its own minus and zero shows no sign.
    text << "  |  Sync: " << (sync > 0 ? "+" : "") << sync << "ms";
    if (shaderError)
        text << "  |  [GLSL ERR]";
    return text;
}

namespace
{
// Both strings must match what buildHudText writes, spaces included, or the line is no longer
// split.
const juce::String hudBeatTag ("  |  [BEAT]");
const juce::String hudSyncItem ("  |  Sync: ");

juce::Font hudFont() { return juce::Font (12.0f, juce::Font::bold); }

/** The HUD line in three pieces: what comes before the beat tag, the tag (empty off the beat) and the
    rest. The tag's place stays reserved, so the items after it hold still while the beat comes and goes. */
struct HudPieces
{
    juce::String before, beat, after;
};

HudPieces splitHudText (const juce::String& text)
{
    const int sync = text.indexOf (hudSyncItem);
    // Text without a sync item stays whole in the first piece, and drawHudTelemetryBox then draws
    // it as one plain line.
    if (sync < 0)
        return { text, {}, {} };
    auto before = text.substring (0, sync);
    juce::String beat;
    if (before.endsWith (hudBeatTag))
    {
        before = before.dropLastCharacters (hudBeatTag.length());
        beat = hudBeatTag;
    }
    return { before, beat, text.substring (sync) };
}

/** The pieces of a HUD line with their widths, measured once for both the backing and the text. */
struct HudLine
{
    HudPieces pieces;
    float beforeWidth = 0.0f, tagWidth = 0.0f, afterWidth = 0.0f;

    float width() const { return beforeWidth + tagWidth + afterWidth; }
};

HudLine measureHudLine (const juce::String& text)
{
    const auto font = hudFont();
    HudLine line { splitHudText (text) };
    line.beforeWidth = font.getStringWidthFloat (line.pieces.before);
    line.afterWidth = font.getStringWidthFloat (line.pieces.after);
    // The tag's width counts even when the beat is off, so the box keeps its width; text that was
    // not split reserves nothing.
    if (line.pieces.after.isNotEmpty() || line.pieces.beat.isNotEmpty())
        line.tagWidth = font.getStringWidthFloat (hudBeatTag);
    return line;
}
} // namespace

float measureHudTextWidth (const juce::String& text)
{
    return measureHudLine (text).width();
}

HudLayout computeHudLayout (juce::Rectangle<float> stage, float textWidth)
{
    const float w = stage.getWidth() - 24.0f;
    const float h = stage.getHeight() - 24.0f;
    HudLayout layout;
    // The backing ends a text margin past the line (the beat tag's place included), within the stage.
    const float boxWidth = textWidth < 0.0f ? 850.0f : std::ceil (textWidth) + 16.0f;
    layout.box = { stage.getX() + 12.0f, stage.getY() + 12.0f, std::max (0.0f, std::min ({ w, 850.0f, boxWidth })),
                   h > 0.0f ? std::min (h, 24.0f) : 0.0f };
    // The text's width comes from the stage, not from the box, so neither the box's fit nor its
    // cap shortens the line.
    layout.text = { layout.box.getX() + 8.0f, layout.box.getY(), std::max (0.0f, w - 16.0f), layout.box.getHeight() };
    return layout;
}

void drawHudTelemetryBox (juce::Graphics& g, juce::Rectangle<float> stage, const juce::String& text,
                          const ColorPalette& palette)
{
    const auto line = measureHudLine (text);
    const auto layout = computeHudLayout (stage, line.width());
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillRoundedRectangle (layout.box, 5.0f);

    g.setColour (palette.primary.brighter (0.3f));
    const auto font = hudFont();
    g.setFont (font);
    const auto& pieces = line.pieces;
    // The width includes the tag's place, so the beat alone doesn't switch a line between the two
    // ways of drawing.
    if (line.width() > layout.text.getWidth() || pieces.after.isEmpty())
    {
        // Too long for the stage: one line, shortened at its end.
        g.drawText (text, layout.text, juce::Justification::centredLeft, true);
        return;
    }
    // drawSingleLineText places text by its baseline, hence the ascent on top of the centring
    // offset.
    const float baseline = layout.text.getY() + (layout.text.getHeight() - font.getHeight()) * 0.5f + font.getAscent();
    float x = layout.text.getX();
    g.drawSingleLineText (pieces.before, juce::roundToInt (x), juce::roundToInt (baseline));
    // x stays unrounded and is rounded only for drawing, so rounding errors don't add up across
    // the pieces.
    x += line.beforeWidth;
    if (pieces.beat.isNotEmpty())
        g.drawSingleLineText (pieces.beat, juce::roundToInt (x), juce::roundToInt (baseline));
    // Advances whether or not the tag was drawn, which holds the last piece still.
    x += line.tagWidth;
    g.drawSingleLineText (pieces.after, juce::roundToInt (x), juce::roundToInt (baseline));
}
} // namespace gwk
