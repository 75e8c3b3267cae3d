// SPDX-License-Identifier: GPL-3.0-or-later
#include "StageTestFrames.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "core/VisualModes.h"
#include "visual/TileGrid.h"
#include "visual/VisualizerCanvas.h"
#include <gtest/gtest.h>

using namespace gwk;

namespace
{
// Checks the tile wall in two layers. The plain tests call the layout and HUD functions directly
// and compare rectangles, modes, palettes and text with hand-computed values. The fixture tests
// draw through a real canvas into transparent images and then read pixels back, so any alpha above
// zero means something was painted. Both layers take their settings from valuesWith, and the
// clipping test feeds the same values to the layout and the renderer so that the computed
// rectangles can be held against the picture. Layout values need neither a frame nor a time;
// renderGrid fills those in before it draws.
TileGridFrameValues valuesWith (float gap, bool independent, int spread)
{
    TileGridFrameValues v;
    v.gap = gap;
    v.independentModes = independent;
    v.modeSpread = spread;
    v.framePalette = test::testPalette();
    return v;
}

// Compares exact colours, alpha included, and stops at the first difference. The loops run over
// the size of a alone, so both pictures must have the same size, as two results of renderTile do.
bool imagesEqual (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Looks at alpha alone, so opaque black counts as drawn. This works because the images under test
// are created cleared to full transparency.
bool isBlank (const juce::Image& img)
{
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            if (img.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}

// Owns a processor and a canvas bound to it. GoogleTest builds a new fixture for each test, so an
// override, a hovered tile or an edited frame set in one test does not reach the next.
struct StageFixture : ::testing::Test
{
    // Must stay declared before the canvas, which is constructed from it: members are built in
    // declaration order and destroyed in reverse.
    GlowdeckProcessor processor;
    VisualizerCanvas stage { processor };
    AudioFeatureFrame frame = test::makeSyntheticFrame (1.0f);

    // With the timer stopped, no tick can change the canvas between two renders that a test
    // compares.
    void SetUp() override { stage.stopTimer(); }

    // Draws a whole grid over a w by h image at a fixed time. The overrides flag decides whether
    // the processor's tile overrides take part, so the same values can be rendered with and
    // without them.
    juce::Image renderGrid (int w, int h, int rows, int cols, int mode, bool overrides, const TileGridFrameValues& v)
    {
        juce::Image img (juce::Image::ARGB, w, h, true);
        juce::Graphics g (img);
        // Works on a copy, since the caller's values are const and still lack a frame and a time.
        // The frame pointer refers to the fixture's member, which outlives the call.
        auto values = v;
        values.frame = &frame;
        values.time = 0.75;
        stage.renderTileGrid (g, { 0.0f, 0.0f, (float) w, (float) h }, rows, cols, mode, overrides, values);
        return img;
    }

    // Draws one mode directly, without the grid around it. Size, time, camera and palette are
    // constant, so two calls can differ only through the mode or through changes to the fixture's
    // frame.
    juce::Image renderTile (int mode)
    {
        juce::Image img (juce::Image::ARGB, 160, 100, true);
        juce::Graphics g (img);
        Camera3DSettings camera;
        camera.deform = 1.0f; // without deformation the terrains lie flat
        stage.renderSingleTile (g, { 0.0f, 0.0f, 160.0f, 100.0f }, mode, frame, camera, test::testPalette(), 0.75);
        return img;
    }
};
} // namespace

TEST (TileGridTest, LayoutPlacesCellsWithGapAroundEveryTile)
{
    // Expected sizes follow (extent - (count + 1) * gap) / count. For 300 x 200 with gap 10 and 2
    // x 3 tiles that is (300 - 40) / 3 = 86.67 wide and (200 - 30) / 2 = 85 high. Tile 4 is row 1,
    // column 1, so its top is 10 + 85 + 10 = 105. In the last case (40 - 72) / 2 = -16: the
    // negative size is kept, not clamped to zero.
    struct Case { float x, y, w, h, gap; int rows, cols, index; juce::Rectangle<float> expected; };
    const Case cases[] = {
        { 0, 0, 300, 200, 10, 2, 3, 0, { 10.0f, 10.0f, 260.0f / 3.0f, 85.0f } },
        { 0, 0, 300, 200, 10, 2, 3, 4, { 10.0f + 260.0f / 3.0f + 10.0f, 105.0f, 260.0f / 3.0f, 85.0f } },
        { 50, 20, 100, 100, 0, 1, 1, 0, { 50.0f, 20.0f, 100.0f, 100.0f } },
        { 0, 0, 120, 60, 4, 6, 6, 35, { 4.0f + 5 * (92.0f / 6.0f + 4.0f), 4.0f + 5 * (32.0f / 6.0f + 4.0f), 92.0f / 6.0f, 32.0f / 6.0f } },
        { 0, 0, 40, 40, 24, 1, 2, 1, { 32.0f, 24.0f, -16.0f, -8.0f } }, // the gap eats the cells
    };
    for (const auto& c : cases)
    {
        const auto tiles = layoutTileGrid ({ c.x, c.y, c.w, c.h }, c.rows, c.cols, 0, valuesWith (c.gap, false, 0), {});
        // Asserts instead of expecting, because the next line indexes the vector and a short one
        // would be read out of bounds.
        ASSERT_EQ ((int) tiles.size(), c.rows * c.cols);
        const auto& t = tiles[(size_t) c.index];
        EXPECT_EQ (t.index, c.index);
        EXPECT_NEAR (t.bounds.getX(), c.expected.getX(), 1e-3);
        EXPECT_NEAR (t.bounds.getY(), c.expected.getY(), 1e-3);
        EXPECT_NEAR (t.bounds.getWidth(), c.expected.getWidth(), 1e-3);
        EXPECT_NEAR (t.bounds.getHeight(), c.expected.getHeight(), 1e-3);
    }
    // A zero or negative row or column count yields an empty list, not a failure.
    EXPECT_TRUE (layoutTileGrid ({ 0, 0, 100, 100 }, 0, 3, 0, valuesWith (4, false, 0), {}).empty());
    EXPECT_TRUE (layoutTileGrid ({ 0, 0, 100, 100 }, 3, -1, 0, valuesWith (4, false, 0), {}).empty());
    // A wall needs more than one tile, and one extra row or column is enough.
    EXPECT_FALSE (isTileWall (1, 1));
    EXPECT_TRUE (isTileWall (1, 2));
    EXPECT_TRUE (isTileWall (2, 1));
}

TEST (TileGridTest, ModeSpreadOverTheWall)
{
    // With independent modes a tile shows (base + spread * index) % 80, counted row by row. Base
    // 70 with spread 15 gives 70, then 85 which wraps to 5, then 100 which wraps to 20. Without
    // independent modes the spread is ignored and the base mode fills the wall.
    struct Case { bool independent; int spread, base, rows, cols; std::vector<int> expected; };
    const Case cases[] = {
        { true, 7, 3, 3, 3, { 3, 10, 17, 24, 31, 38, 45, 52, 59 } },
        { true, 0, 3, 3, 3, { 3, 3, 3, 3, 3, 3, 3, 3, 3 } },
        { false, 7, 12, 2, 2, { 12, 12, 12, 12 } },
        { true, 15, 70, 1, 3, { 70, 5, 20 } }, // wraps modulo 80
    };
    for (const auto& c : cases)
    {
        const auto tiles = layoutTileGrid ({ 0, 0, 600, 400 }, c.rows, c.cols, c.base,
                                           valuesWith (4, c.independent, c.spread), {});
        std::vector<int> modes;
        for (const auto& t : tiles)
            modes.push_back (t.mode);
        EXPECT_EQ (modes, c.expected) << "spread " << c.spread << " base " << c.base;
    }
}

TEST (TileGridTest, OverridesFollowTheTileIndexAsTheWallIsResized)
{
    GlowdeckProcessor processor;
    // The arguments are tile index, enabled, mode and palette. Palette -1 means no palette of its
    // own.
    processor.setTileOverride (4, true, 20, 2);
    processor.setTileOverride (5, true, 66, -1);
    processor.setTileOverride (6, false, 70, 3); // disabled: ignored
    const TileOverrideLookup lookup = [&] (int i) { return processor.getTileOverride (i); };
    auto values = valuesWith (4, true, 7);
    // A hue shift other than zero shows that an override's palette is built with the frame's shift
    // and not taken unshifted.
    values.hueShift = 0.1f;

    // The index is row * cols + col, so tile 4 moves as the column count changes: row 1, column 1
    // with three columns, but row 0, column 4 with six.
    struct Case { int rows, cols; int overriddenIndex, row, col; };
    const Case cases[] = { { 3, 3, 4, 1, 1 }, { 2, 3, 4, 1, 1 }, { 6, 6, 4, 0, 4 }, { 1, 6, 4, 0, 4 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rows) + "x" + juce::String (c.cols));
        const auto tiles = layoutTileGrid ({ 0, 0, 600, 600 }, c.rows, c.cols, 1, values, lookup);
        const auto& t = tiles[(size_t) (c.row * c.cols + c.col)];
        EXPECT_TRUE (t.overridden);
        EXPECT_EQ (t.mode, 20);
        const auto expectedPalette = PresetManager::getPalette (2, 0.1f, 1.0f, 1.0f);
        EXPECT_EQ (t.palette.primary, expectedPalette.primary);
    }

    // Palette -1 follows the frame palette but the tile still counts as overridden.
    const auto tiles = layoutTileGrid ({ 0, 0, 600, 600 }, 3, 3, 1, values, lookup);
    EXPECT_TRUE (tiles[5].overridden);
    EXPECT_EQ (tiles[5].mode, 66);
    EXPECT_EQ (tiles[5].palette.primary, values.framePalette.primary);
    EXPECT_FALSE (tiles[6].overridden);
    // The disabled override asks for mode 70, but the tile keeps its spread mode, 7 * 6 + 1 = 43.
    EXPECT_EQ (tiles[6].mode, (7 * 6 + 1) % 80);

    // A 2x2 wall has no tile 4; without overrides in use none apply.
    for (const auto& t : layoutTileGrid ({ 0, 0, 600, 600 }, 2, 2, 1, values, lookup))
        EXPECT_FALSE (t.overridden);
    for (const auto& t : layoutTileGrid ({ 0, 0, 600, 600 }, 3, 3, 1, values, {}))
        EXPECT_FALSE (t.overridden);
}

TEST (TileGridTest, HudText)
{
    auto f = test::makeSilentFrame();
    f.loudnessDb = -14.3f;
    f.bandSub = 0.5f;
    f.bandBass = 1.234f;
    f.correlation = -0.25f;
    // Pins the complete line, including the order of the items and their rounding: 1.234 is shown
    // as 1.23, while 59.7 frames per second is cut down to 59.
    EXPECT_EQ (buildHudText (f, 0, 3, 3, 59.7f, false),
               "1.1 Neon FFT Bars  |  Grid: 3x3  |  LUFS: -14.3  |  Sub: 0.50  Bass: 1.23  |  Corr: -0.25  |  59 FPS"
               "  |  Sync: 0ms");

    // The beat tag needs an envelope strictly above 0.4, so 0.41 shows it and 0.4 does not. Sync
    // is rounded to whole milliseconds with halves going away from zero, and the sign follows the
    // rounded value: 12.5 gives +13ms, while 0.4 and -0.4 both give a bare 0ms. Modes outside 0 to
    // 79 get a generic name.
    struct Case { float beat, sync; int mode; bool glsl; const char* contains; const char* absent; };
    const Case cases[] = {
        { 0.5f, 0.0f, 8, false, "2.1 Classic Phosphor Scope  |", "GLSL" },
        { 0.41f, 0.0f, 0, false, "  |  [BEAT]  |  Sync: 0ms", nullptr },
        { 0.4f, 0.0f, 0, false, "FPS  |  Sync: 0ms", "[BEAT]" },
        { 0.0f, -12.5f, 0, false, "  |  Sync: -13ms", "+" },
        { 0.0f, 0.4f, 0, false, "  |  Sync: 0ms", "+" },
        { 0.0f, -0.4f, 0, false, "  |  Sync: 0ms", "-0ms" },
        { 0.0f, 40.0f, 0, false, "  |  Sync: +40ms", nullptr },
        { 0.0f, 12.5f, 0, true, "  |  Sync: +13ms  |  [GLSL ERR]", nullptr },
        { 0.0f, 0.0f, 80, false, "Visual Mode  |  Grid", nullptr },
        { 0.0f, 0.0f, -1, false, "Visual Mode  |  Grid", nullptr },
    };
    for (const auto& c : cases)
    {
        // The frame is reused, so both fields are set on each pass; the loudness, band and
        // correlation values from above stay in place.
        f.beatEnvelope = c.beat;
        f.avSyncOffsetMs = c.sync;
        const auto text = buildHudText (f, c.mode, 2, 5, 60.0f, c.glsl);
        EXPECT_TRUE (text.contains (c.contains)) << text;
        if (c.absent != nullptr)
        {
            EXPECT_FALSE (text.contains (c.absent)) << text;
        }
    }
}

TEST (TileGridTest, HudBoxFollowsTheStage)
{
    // The box sits 12 px inside the stage: 100 x 30 leaves 76 x 6, and a 20 px stage would leave
    // -4, which becomes 0. Its size is capped at 850 x 24. The text width comes from the stage and
    // not from the capped box: 1340 - 24 - 16 = 1300.
    struct Case { juce::Rectangle<float> stage, box; float textWidth; };
    const Case cases[] = {
        { { 0, 0, 100, 30 }, { 12, 12, 76, 6 }, 60 },
        { { 0, 0, 1340, 680 }, { 12, 12, 850, 24 }, 1300 },
        { { 10, 20, 20, 20 }, { 22, 32, 0, 0 }, 0 },
    };
    for (const auto& c : cases)
    {
        const auto layout = computeHudLayout (c.stage);
        EXPECT_EQ (layout.box, c.box) << c.stage.toString();
        EXPECT_FLOAT_EQ (layout.text.getWidth(), c.textWidth);
        EXPECT_FLOAT_EQ (layout.text.getX(), c.box.getX() + 8.0f);
    }
}

// Every index dispatches to a renderer that draws; out-of-range modes clamp.
TEST_F (StageFixture, DispatchOfAllModes)
{
    // The terrains rise from the spectrum history: give them some.
    for (auto& row : frame.spectrumHistory)
        for (auto& v : row)
            v = 0.5f;
    for (int mode = 0; mode < kNumVisualModes; ++mode)
        EXPECT_FALSE (isBlank (renderTile (mode))) << getVisualModeNames()[mode];
    // Clamping goes to the nearest end and does not wrap: 200 draws as 79, whereas 200 % 80 would
    // be 40.
    EXPECT_TRUE (imagesEqual (renderTile (200), renderTile (79)));
    EXPECT_TRUE (imagesEqual (renderTile (-3), renderTile (0)));
    EXPECT_FALSE (imagesEqual (renderTile (1), renderTile (0)));
    // The 3D categories reach their own variants (gyroscope rings, crystal and helix are not the sphere).
    for (int mode : { 37, 38, 39 })
        EXPECT_FALSE (imagesEqual (renderTile (mode), renderTile (32))) << getVisualModeNames()[mode];

    // Tiles with no area must leave no pixel behind in any mode. The modes share one image, as a
    // single stray pixel from any of them fails the check.
    juce::Image img (juce::Image::ARGB, 40, 40, true);
    juce::Graphics g (img);
    for (int mode = 0; mode < kNumVisualModes; ++mode)
        stage.renderSingleTile (g, { 5.0f, 5.0f, 0.0f, -20.0f }, mode, frame, {}, test::testPalette(), 1.0);
    EXPECT_TRUE (isBlank (img));
}

// The grid clips each tile: renderers that overflow their tile (the field circles) leave the gaps alone.
TEST_F (StageFixture, GridClipsEveryTileAndLeavesGapsUntouched)
{
    const auto values = valuesWith (20, false, 0);
    // With gap 20 the cells are (600 - 80) / 3 = 173.33 wide and (400 - 80) / 3 = 106.67 high.
    const auto img = renderGrid (600, 400, 3, 3, 64, false, values);
    juce::RectangleList<int> tileClips;
    // Rebuilds the clip areas from the same values, rounded to whole pixels. Position and size are
    // rounded separately, so a tile at 213.33 covers 173 pixels from 213.
    for (const auto& t : layoutTileGrid ({ 0.0f, 0.0f, 600.0f, 400.0f }, 3, 3, 64, values, {}))
        tileClips.addWithoutMerging ({ juce::roundToInt (t.bounds.getX()), juce::roundToInt (t.bounds.getY()),
                                       juce::roundToInt (t.bounds.getWidth()), juce::roundToInt (t.bounds.getHeight()) });
    int inside = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x)
        {
            if (! tileClips.containsPoint ({ x, y }))
                ASSERT_EQ (img.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
            else
                inside += img.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        }
    // Guards against passing with an empty picture, whose gaps would be untouched too.
    EXPECT_GT (inside, 10000);
}

// A 1x1 grid with overrides draws no backdrop and no outline, unless an effect drag hovers it.
TEST_F (StageFixture, SingleTileOutlineOnlyWhileDragHovers)
{
    const auto values = valuesWith (0, false, 0);
    const auto plain = renderGrid (200, 120, 1, 1, 40, true, values);
    // With gap 0 the single tile fills the image, so row 0 is its top edge.
    EXPECT_NE (plain.getPixelAt (100, 0).getARGB(), juce::Colours::cyan.getARGB());
    // The hovered tile is named by its index, and 0 is the only tile of a 1 x 1 grid.
    stage.dragHoverTile = 0;
    const auto hovered = renderGrid (200, 120, 1, 1, 40, true, values);
    EXPECT_EQ (hovered.getPixelAt (100, 0).getARGB(), juce::Colours::cyan.getARGB());
    EXPECT_EQ (hovered.getPixelAt (100, 60), plain.getPixelAt (100, 60)) << "only the outline changes";
}

// A wall with overrides in use draws backdrops and outlines; the overridden tile's outline is brighter.
TEST_F (StageFixture, WallBackdropsAndOutlines)
{
    // Palette -1 keeps the frame's colours, so the override's own palette cannot be what makes its
    // outline brighter.
    processor.setTileOverride (1, true, 44, -1);
    const auto values = valuesWith (10, false, 0);
    // The tiles are (310 - 40) / 3 = 90 px square and start at x 10, 110 and 210. Columns 55 and
    // 155 are therefore the middles of tiles 0 and 1, and y 10 is their top row.
    const auto img = renderGrid (310, 110, 1, 3, 40, true, values);
    const auto pal = values.framePalette;
    const auto expected = pal.background.brighter (0.05f);
    EXPECT_EQ (img.getPixelAt (5, 55).getAlpha(), 0); // the gap

    // Outline strength on the top edge of a plain tile (0) and the overridden one (1).
    const int plainEdge = img.getPixelAt (55, 10).getGreen(), overriddenEdge = img.getPixelAt (155, 10).getGreen();
    EXPECT_GT (plainEdge, expected.getGreen() + 10);
    EXPECT_GT (overriddenEdge, plainEdge + 50);

    // Without overrides in use: no outline, overrides ignored.
    const auto without = renderGrid (310, 110, 1, 3, 40, false, values);
    EXPECT_LT (without.getPixelAt (155, 10).getGreen(), overriddenEdge);
}

// A gap that eats the cells, even for the honeycomb in a narrow layer, returns promptly.
TEST_F (StageFixture, NegativeCellsAndNarrowHoneycombReturn)
{
    const auto values = valuesWith (24, false, 0);
    // Only the width goes negative here: (30 - 7 * 24) / 6 = -23, while the height stays at (400 -
    // 168) / 6 = 38.67. One bad dimension must be enough to draw nothing.
    EXPECT_TRUE (isBlank (renderGrid (30, 400, 6, 6, 67, true, values)));
    EXPECT_TRUE (isBlank (renderGrid (30, 400, 6, 6, 67, false, values)));
    const auto narrow = renderGrid (60, 4000, 1, 1, 67, false, valuesWith (24, false, 0)); // 12 px wide: 1.02 px cells
    EXPECT_FALSE (isBlank (narrow));
    // The single tile is 56 - 48 = 8 px wide. In proportion to the 1.02 px cells at 12 px, its
    // cells would be 0.68 px.
    EXPECT_TRUE (isBlank (renderGrid (56, 4000, 1, 1, 67, false, valuesWith (24, false, 0)))); // 8 px: under one pixel
}

// The HUD's backing ends a margin past its line, and the beat tag coming and going leaves the items
// after it where they are.
TEST (TileGridTest, HudBoxEndsWithItsLineAndTheBeatKeepsItsPlace)
{
    // The two lines differ only in the envelope, 0 and 0.9, on either side of the 0.4 threshold
    // for the tag.
    auto f = test::makeSilentFrame();
    f.beatEnvelope = 0.0f;
    const auto offBeat = buildHudText (f, 0, 3, 3, 60.0f, false);
    f.beatEnvelope = 0.9f;
    const auto onBeat = buildHudText (f, 0, 3, 3, 60.0f, false);
    ASSERT_TRUE (onBeat.contains ("[BEAT]"));

    const juce::Rectangle<float> stage (0, 0, 1340, 680);
    const float width = measureHudTextWidth (offBeat);
    EXPECT_FLOAT_EQ (measureHudTextWidth (onBeat), width) << "the tag's place is counted either way";
    const auto layout = computeHudLayout (stage, width);
    // The line is rounded up to whole pixels and given 8 px on each side. The check below that it
    // stays under 850 shows that the cap is not what sets the width.
    EXPECT_FLOAT_EQ (layout.box.getWidth(), std::ceil (width) + 16.0f);
    EXPECT_LT (layout.box.getWidth(), 850.0f);
    // A stage too narrow for the line: the box stays within it.
    EXPECT_FLOAT_EQ (computeHudLayout ({ 0, 0, 300, 200 }, width).box.getWidth(), 276.0f);

    ColorPalette palette;
    palette.primary = juce::Colours::white;
    auto draw = [&] (const juce::String& text) {
        juce::Image img (juce::Image::ARGB, 1340, 60, true);
        juce::Graphics g (img);
        drawHudTelemetryBox (g, stage, text, palette);
        return img;
    };
    const auto off = draw (offBeat), on = draw (onBeat);

    const int boxRight = (int) layout.box.getRight();
    // Three pixels inside the right edge lies within the 8 px margin after the text, so the alpha
    // there comes from the backing and not from a letter.
    EXPECT_GT (off.getPixelAt (boxRight - 3, 24).getAlpha(), 100) << "the backing reaches the line's end";
    EXPECT_EQ (off.getPixelAt (boxRight + 3, 24).getAlpha(), 0) << "and stops there";

    // Where the tag goes, the two pictures differ; everything after it is the same picture.
    const juce::Font font (12.0f, juce::Font::bold);
    const auto before = offBeat.upToFirstOccurrenceOf ("  |  Sync: ", false, false);
    // The tag's place is measured from the text in front of the sync item, so this font has to
    // match the one the HUD draws with; otherwise the two compared regions shift.
    const int tagStart = (int) (layout.text.getX() + font.getStringWidthFloat (before));
    const int tagEnd = tagStart + (int) font.getStringWidthFloat ("  |  [BEAT]");
    int differing = 0;
    for (int y = 12; y < 36; ++y)
        for (int x = tagStart; x < tagEnd; ++x)
            differing += on.getPixelAt (x, y) != off.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 20);
    // Starts 2 px after the tag to allow for cut-off fractions and soft glyph edges, and runs 4 px
    // past the box so that a shifted right edge would also show.
    for (int y = 12; y < 36; ++y)
        for (int x = tagEnd + 2; x < boxRight + 4; ++x)
            ASSERT_EQ (on.getPixelAt (x, y), off.getPixelAt (x, y)) << "at " << x << ", " << y;
}
