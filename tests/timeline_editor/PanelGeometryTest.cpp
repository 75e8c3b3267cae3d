// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimelineEditorTestSupport.h"

#include <cmath>

namespace gwk::test
{
namespace
{
using Panel = TimelineEditorUI;

// Checks the timeline panel's geometry: layout rectangles at several sizes, conversion between
// rows and y and between time and x, zoom with its anchor and slider, and the ruler and keyframe
// texts. The tests set size, scroll and zoom through setters or directly in the fields, then
// compare the queries with worked pixel numbers. Steps inside a test build on the scroll, zoom and
// size left by earlier ones, so their order matters. GoogleTest builds a new fixture for each
// TEST_F, so that state does not carry over between tests.
struct GeometryCase
{
    int w, h;
    juce::Rectangle<int> trackArea, scrollBar;
    int toolGroupX;
};

class PanelGeometry : public PanelFixture {};

TEST_F (PanelGeometry, LayoutTableAtSeveralSizes)
{
    // The track area is the panel less 180 px in width and 48 px in height: 1332 - 180 = 1152, 274
    // - 48 = 226. The tool group is centred, (1332 - 156) / 2 = 588, but goes no further left than
    // 428; at 600 px the centre would give 222. At 100 x 20 the sizes stop at 0 instead of turning
    // negative.
    const GeometryCase cases[] = {
        { 1332, 274, { 178, 35, 1152, 226 }, { 178, 264, 1150, 8 }, 588 },
        { 600, 200, { 178, 35, 420, 152 }, { 178, 190, 418, 8 }, 428 },
        { 1400, 300, { 178, 35, 1220, 252 }, { 178, 290, 1218, 8 }, 622 },
        { 100, 20, { 102, 21, 0, 0 }, { 100, 10, 0, 8 }, 428 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        panel->setSize (c.w, c.h);
        EXPECT_EQ (panel->getTrackAreaBounds(), c.trackArea);
        EXPECT_EQ (panel->getHorizontalScrollBarBounds(), c.scrollBar);
        EXPECT_EQ (panel->toolGroupRect, juce::Rectangle<int> (c.toolGroupX, 5, 156, 24));
        EXPECT_EQ (panel->selectToolRect, juce::Rectangle<int> (c.toolGroupX + 1, 6, 29, 22));
        EXPECT_EQ (panel->redoRect, juce::Rectangle<int> (c.toolGroupX + 123, 6, 28, 22));
        // The zoom controls hang on the right edge with no lower limit: at width 100 the slider
        // starts at x = -30.
        EXPECT_EQ (panel->zoomSliderRect, juce::Rectangle<int> (c.w - 130, 7, 96, 20));
        EXPECT_EQ (panel->zoomInRect, juce::Rectangle<int> (c.w - 32, 7, 22, 20));
        EXPECT_EQ (panel->addTrackRect, juce::Rectangle<int> (146, 7, 22, 20));
    }
}

TEST_F (PanelGeometry, RowsAndDropdowns)
{
    // Demo project: four 42 px tracks; rows start below the 34 px toolbar and the 21 px ruler.
    ASSERT_EQ (model().tracks.size(), 4u);
    EXPECT_EQ (panel->trackIndexToY (0), 55);
    EXPECT_EQ (panel->trackIndexToY (2), 139);
    // Index 6 lies past the four tracks; the two rows that do not exist count as 42 px each.
    EXPECT_EQ (panel->trackIndexToY (6), 55 + 4 * 42 + 2 * 42);
    EXPECT_EQ (panel->yToTrackIndex (54), -1);
    EXPECT_EQ (panel->yToTrackIndex (55), 0);
    // A row's bottom is exclusive: 55 + 41 = 96 is the last pixel of row 0.
    EXPECT_EQ (panel->yToTrackIndex (96), 0);
    EXPECT_EQ (panel->yToTrackIndex (97), 1);
    EXPECT_EQ (panel->yToTrackIndex (55 + 168), 4) << "below the last row gives the track count";
    EXPECT_EQ (panel->getTotalTracksHeight(), 168);

    // Resize borders: within 4 px of a row's bottom edge, only inside the rows band.
    EXPECT_EQ (panel->findTrackResizeBorderAtY (97), 0);
    // 93 and 101 are exactly 4 px from the border at 97 and still count; 92 and 102 are 5 px away.
    EXPECT_EQ (panel->findTrackResizeBorderAtY (93), 0);
    EXPECT_EQ (panel->findTrackResizeBorderAtY (92), -1);
    EXPECT_EQ (panel->findTrackResizeBorderAtY (101), 0);
    EXPECT_EQ (panel->findTrackResizeBorderAtY (102), -1);
    EXPECT_EQ (panel->findTrackResizeBorderAtY (135), 1);
    EXPECT_EQ (panel->findTrackResizeBorderAtY (20), -1);

    panel->verticalScrollPixels = 30;
    // 97 - 30 = 67, while y 55 now shows what lies 30 px down in row 0.
    EXPECT_EQ (panel->trackIndexToY (1), 67);
    EXPECT_EQ (panel->yToTrackIndex (55), 0);
    EXPECT_EQ (panel->yToTrackIndex (67), 1);
    panel->verticalScrollPixels = 0;

    EXPECT_EQ (panel->getTrackAutoDropdownBounds (0), juce::Rectangle<int> (36, 76, 134, 19));
    // The dropdown starts 21 px below the row's top and leaves 2 px under it: 42 - 21 - 2 = 19. A
    // 34 px row still has 11 px; one pixel less and it is gone.
    model().setTrackHeight (1, 33);
    EXPECT_TRUE (panel->getTrackAutoDropdownBounds (1).isEmpty());
    model().setTrackHeight (1, 34);
    EXPECT_EQ (panel->getTrackAutoDropdownBounds (1), juce::Rectangle<int> (36, 97 + 21, 134, 11));
    EXPECT_EQ (panel->getTrackHeight (99), 42);
}

TEST_F (PanelGeometry, EmptyDocumentQueries)
{
    setTracks ({});
    // With no rows the track count is 0, so index 0 here does not mean that a track exists.
    EXPECT_EQ (panel->yToTrackIndex (55), 0);
    EXPECT_EQ (panel->yToTrackIndex (250), 0);
    // -7 is neither a valid index nor the usual -1, so a write to the output would show.
    int track = -7, index = -7;
    EXPECT_FALSE (panel->findKeyframeNearPosition ({ 400, 100 }, track, index));
    EXPECT_EQ (track, -7);
    int selected = 0;
    panel->onTrackSelected = [&] (int) { ++selected; };
    panel->setSelectedTrackIndex (0);
    panel->selectAllClipsOnTrack (0);
    EXPECT_EQ (selected, 0);
    EXPECT_EQ (panel->selectedTrackIndex, 1) << "unchanged";
}

TEST_F (PanelGeometry, TimeToXAndBack)
{
    // 16 s across 1152 px: 72 px per second.
    EXPECT_DOUBLE_EQ (panel->getVisibleDurationSeconds(), 16.0);
    EXPECT_FLOAT_EQ (panel->timeSecondsToX (4.0), 178.0f + 288.0f);
    EXPECT_FLOAT_EQ (panel->timeSecondsToX (-1.0), 178.0f - 72.0f) << "not clamped";
    EXPECT_DOUBLE_EQ (panel->xToTimeSeconds (466.0f), 4.0);
    EXPECT_DOUBLE_EQ (panel->xToTimeSeconds (0.0f), 0.0) << "clamped to the view";
    EXPECT_DOUBLE_EQ (panel->xToTimeSeconds (5000.0f), 16.0);

    panel->scrollSeconds = 2.0;
    EXPECT_DOUBLE_EQ (panel->xToTimeSeconds (178.0f), 2.0);

    // 179 - 180 leaves no width to divide by, so the view's start, 2 s, comes back.
    panel->setSize (179, 274); // track area not wider than 1 px
    EXPECT_DOUBLE_EQ (panel->xToTimeSeconds (500.0f), 2.0);
}

TEST_F (PanelGeometry, ZoomClampsAndKeepsTheAnchorInPlace)
{
    panel->setHorizontalZoom (0.5, 3.0);
    EXPECT_EQ (panel->horizontalZoom, 1.0);
    panel->setHorizontalZoom (100.0, 3.0);
    EXPECT_EQ (panel->horizontalZoom, 32.0);
    EXPECT_DOUBLE_EQ (panel->getVisibleDurationSeconds(), 0.5);

    // The anchor stays under the same x.
    panel->setHorizontalZoom (1.0, 0.0);
    const float before = panel->timeSecondsToX (5.0);
    panel->setHorizontalZoom (2.0, 5.0);
    EXPECT_NEAR (panel->timeSecondsToX (5.0), before, 1e-3);
    // 5 s sits at 5/16 of the view; at zoom 2 the view is 8 s long, so it starts at 5 - 0.3125 * 8
    // = 2.5.
    EXPECT_DOUBLE_EQ (panel->scrollSeconds, 2.5);

    // A negative anchor means the playhead.
    model().playheadSeconds = 6.0;
    const float playheadX = panel->timeSecondsToX (6.0);
    panel->setHorizontalZoom (4.0, -1.0);
    EXPECT_NEAR (panel->timeSecondsToX (6.0), playheadX, 1e-3);

    // An anchor left of the view behaves as fraction 0; limits win over the anchor.
    panel->horizontalZoom = 2.0;
    panel->scrollSeconds = 8.0;
    panel->setHorizontalZoom (4.0, 2.0);
    // The view was 8 to 16 s, so the fraction for 2 s would be -0.75; taken as 0, it makes the new
    // view start at the anchor itself.
    EXPECT_DOUBLE_EQ (panel->scrollSeconds, 2.0);
    panel->setHorizontalZoom (1.0, 15.0);
    EXPECT_DOUBLE_EQ (panel->scrollSeconds, 0.0) << "the whole timeline is in view";
}

TEST_F (PanelGeometry, ZoomSliderMapping)
{
    const auto s = panel->zoomSliderRect;
    struct { int x; double zoom; } cases[] = {
        { s.getX(), 1.0 }, { s.getX() + s.getWidth() / 2, std::pow (2.0, 2.5) },
        { s.getRight(), 32.0 }, { s.getRight() + 50, 32.0 }, { s.getX() - 10, 1.0 },
    };
    // Zoom grows exponentially along the slider, 32 to the power of the fraction, so the middle
    // gives 2^2.5, about 5.66; positions beyond the ends are clamped.
    for (const auto& c : cases)
    {
        panel->updateZoomFromSliderX (c.x);
        EXPECT_NEAR (panel->horizontalZoom, c.zoom, 1e-9) << c.x;
    }

    panel->horizontalZoom = 3.0;
    panel->zoomSliderRect = panel->zoomSliderRect.withWidth (4);
    // At this x a usable slider would give zoom 32, so the unchanged 3.0 shows the click was
    // ignored.
    panel->updateZoomFromSliderX (panel->zoomSliderRect.getRight());
    EXPECT_EQ (panel->horizontalZoom, 3.0) << "a slider of 4 px or less ignores clicks";
}

TEST_F (PanelGeometry, RulerSpacingAndLabels)
{
    // The pairs 2.5 / 2.51 and 25 / 25.01 pin the upper bounds as inclusive.
    struct { double visible, major, minor; } spacing[] = {
        { 0.5, 0.1, 0.02 }, { 2.5, 0.1, 0.02 }, { 2.51, 0.25, 0.05 }, { 6.0, 0.25, 0.05 },
        { 12.0, 0.5, 0.1 }, { 25.0, 1.0, 0.25 }, { 25.01, 2.0, 0.5 }, { 120.0, 2.0, 0.5 },
    };
    for (const auto& c : spacing)
    {
        const auto [major, minor] = Panel::getRulerSpacing (c.visible);
        EXPECT_EQ (major, c.major) << c.visible;
        EXPECT_EQ (minor, c.minor) << c.visible;
    }

    // The decimals follow the major spacing as well as the time; the summed 0.1s also carry a
    // rounding error that must not reach the label.
    struct { double t, major; const char* text; } labels[] = {
        { 0.1 + 0.1 + 0.1, 0.1, "0.30s" }, { 1.5, 0.5, "1.5s" }, { 0.5, 0.25, "0.5s" },
        { 12.0, 1.0, "12s" }, { 0.0, 2.0, "0s" }, { 4.0, 2.0, "4s" },
    };
    for (const auto& c : labels)
        EXPECT_EQ (Panel::formatRulerLabel (c.t, c.major), juce::String (c.text));

    // Percentages round to one decimal and drop a trailing zero: 29.96 becomes 30.0 and prints as
    // 30%.
    struct { float v; double t; const char* text; } values[] = {
        { 0.5f, 1.25, "50% @ 1.25s" }, { 0.333f, 2.0, "33.3% @ 2.00s" }, { 0.2996f, 0.0, "30% @ 0.00s" },
        { 1.0f, 16.0, "100% @ 16.00s" },
    };
    for (const auto& c : values)
        EXPECT_EQ (Panel::formatKeyframeValueText (c.v, c.t), juce::String (c.text));
}
} // namespace
} // namespace gwk::test
