// SPDX-License-Identifier: GPL-3.0-or-later
// Titles and lyrics sit relative to the frame: alike on the stage and in exports of every size, a
// line too wide for the frame wrapped or set smaller and never cut. The stage shows the project's
// frame. Text tracks stand in front of the pictures and apart from each other.
#include "CompositorTestSupport.h"

using namespace gwk;
using namespace gwk::test;

namespace
{
const juce::String demoLine = "DRAG EDGES TO RESIZE CLIPS OR ADD INFINITE TRACKS";

bool nearWhite (juce::Colour c, int floor = 235)
{
    return c.getRed() >= floor && c.getGreen() >= floor && c.getBlue() >= floor;
}

/** The box of the text's white core inside an area of an image, as fractions of that area. */
juce::Rectangle<float> inkBox (const juce::Image& img, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData data (img, juce::Image::BitmapData::readOnly);
    int left = area.getRight(), right = area.getX() - 1, top = area.getBottom(), bottom = area.getY() - 1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (nearWhite (data.getPixelColour (x, y)))
            {
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }
    if (right < left)
        return {};
    const auto w = (float) area.getWidth(), h = (float) area.getHeight();
    return { (float) (left - area.getX()) / w, (float) (top - area.getY()) / h, (float) (right + 1 - left) / w,
             (float) (bottom + 1 - top) / h };
}

/** The runs of rows of an image that hold near-white pixels, as [first, last] row pairs. */
std::vector<std::pair<int, int>> inkRowBands (const juce::Image& img)
{
    const juce::Image::BitmapData data (img, juce::Image::BitmapData::readOnly);
    std::vector<std::pair<int, int>> bands;
    for (int y = 0; y < img.getHeight(); ++y)
    {
        bool ink = false;
        for (int x = 0; x < img.getWidth() && ! ink; ++x)
            ink = nearWhite (data.getPixelColour (x, y));
        if (! ink)
            continue;
        if (! bands.empty() && bands.back().second == y - 1)
            bands.back().second = y;
        else
            bands.emplace_back (y, y);
    }
    return bands;
}

/** Two boxes in frame fractions agree to within the given number of pixels of a frame of the given size. */
void expectSameRelativeBox (juce::Rectangle<float> a, juce::Rectangle<float> b, juce::Point<int> frame, float pixels,
                            const juce::String& what)
{
    const float tx = pixels / (float) frame.x, ty = pixels / (float) frame.y;
    EXPECT_NEAR (a.getX(), b.getX(), tx) << what;
    EXPECT_NEAR (a.getRight(), b.getRight(), tx) << what;
    EXPECT_NEAR (a.getY(), b.getY(), ty) << what;
    EXPECT_NEAR (a.getBottom(), b.getBottom(), ty) << what;
}

struct StageText : CompositorFixture
{
    void SetUp() override
    {
        CompositorFixture::SetUp();
        set ("overlay_enabled", 1.0f);
        set ("overlay_text_bounce", 0.0f);
    }
};
} // namespace

TEST_F (StageText, TheSameLineSitsAlikeAtThreeExportSizesAndOnTheStage)
{
    model.addLyricClip (0.0, 10.0, demoLine, lyricsTrack);

    const auto full = render (1920, 1080, 1.0);
    const auto reference = inkBox (full, full.getBounds());
    ASSERT_FALSE (reference.isEmpty());
    writeRender (full, "text_layout_1920x1080");

    // The whole line shows: at 1080p it is as wide as the font makes it, and no ellipsis stands in.
    const auto layout = OverlayRenderer::layoutText (demoLine, { 0.0f, 0.0f, 1920.0f, 1080.0f }, {}, makeSilentFrame());
    ASSERT_EQ (layout.lines, juce::StringArray (demoLine));
    EXPECT_NEAR (reference.getWidth() * 1920.0f, layout.lineWidths[0], 6.0f);

    for (const auto size : { juce::Point<int> (1280, 720), juce::Point<int> (640, 360) })
    {
        const auto img = render (size.x, size.y, 1.0);
        writeRender (img, "text_layout_" + juce::String (size.x) + "x" + juce::String (size.y));
        expectSameRelativeBox (inkBox (img, img.getBounds()), reference, size, 2.5f,
                               "export " + juce::String (size.x) + " x " + juce::String (size.y));
    }

    // The stage in a panel of another shape: the 16:9 frame in its middle, the text alike within it.
    stage.setProjectFrameSize (1920, 1080);
    const auto shown = paintStage (900, 600, 1.0);
    writeRender (shown, "text_layout_stage_900x600");
    const auto frameArea = stage.getFrameBounds();
    EXPECT_EQ (frameArea, juce::Rectangle<int> (0, 47, 900, 506));
    expectSameRelativeBox (inkBox (shown, frameArea), reference, { 900, 506 }, 2.5f, "stage");
}

TEST_F (StageText, LinesTooWideForTheFrameAreWrappedOrSetSmallerAlikeAtEverySize)
{
    struct Case
    {
        const char* what;
        juce::String text;
        float textScale;
        int style;
        juce::Point<int> big, small;
        int lines;
    };
    const Case cases[] = {
        { "a large line in a portrait frame wraps", demoLine, 2.5f, 0, { 1080, 1920 }, { 540, 960 }, 2 },
        { "the pill style wraps inside its pill", demoLine, 2.5f, 3, { 1080, 1920 }, { 405, 720 }, 3 },
        { "a long title in a landscape frame wraps", demoLine + " " + demoLine + " " + demoLine, 2.0f, 1,
          { 1920, 1080 }, { 640, 360 }, 3 },
        { "one word too wide for any line is set smaller", "SUPERCALIFRAGILISTICEXPIALIDOCIOUSNESSES", 3.0f, 0,
          { 1080, 1920 }, { 360, 640 }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        resetToQuietBlank();
        set ("overlay_enabled", 1.0f);
        set ("overlay_text_bounce", 0.0f);
        set ("overlay_text_scale", c.textScale);
        set ("overlay_text_style", (float) c.style);
        model.addLyricClip (0.0, 10.0, c.text, lyricsTrack);

        OverlaySettings settings;
        settings.textScale = c.textScale;
        settings.textBounce = 0.0f;
        settings.textStyle = c.style;
        const auto layout = OverlayRenderer::layoutText (c.text, { 0.0f, 0.0f, (float) c.big.x, (float) c.big.y },
                                                         settings, makeSilentFrame());
        EXPECT_EQ (layout.lines.size(), c.lines);
        EXPECT_EQ (layout.lines.joinIntoString (" "), c.text); // every word, none cut
        for (float w : layout.lineWidths)
            EXPECT_LE (w, (float) c.big.x - 48.0f * layout.scale + 1.0f);

        const auto big = render (c.big.x, c.big.y, 1.0);
        const auto small = render (c.small.x, c.small.y, 1.0);
        writeRender (small, "text_fit_" + juce::String (c.style) + "_" + juce::String (c.small.x) + "x"
                                + juce::String (c.small.y));
        const auto bigBox = inkBox (big, big.getBounds());
        ASSERT_FALSE (bigBox.isEmpty());
        // Inside the frame's margins, nothing running off its sides.
        EXPECT_GT (bigBox.getX(), 0.0f);
        EXPECT_LT (bigBox.getRight(), 1.0f);
        expectSameRelativeBox (inkBox (small, small.getBounds()), bigBox, c.small, 3.0f, "small export");
    }
}

// A line far longer than any frame can show (a whole file pasted as one lyric) is set from its first
// maxCharacters characters, ended by an ellipsis: its frames cost what a frame of ordinary text does.
TEST_F (StageText, ALineBeyondWhatAnyFrameShowsIsSetFromItsBeginningWithAnEllipsis)
{
    juce::String huge;
    for (int i = 0; huge.length() < 200000; ++i)
        huge << "word" << i << " ";

    OverlaySettings settings;
    settings.textBounce = 0.0f;
    const auto layout = OverlayRenderer::layoutText (huge, { 0.0f, 0.0f, 1920.0f, 1080.0f }, settings, makeSilentFrame());
    const auto shown = layout.lines.joinIntoString (" ");
    EXPECT_LE (layout.lines.size(), TextOverlayLayout::maxLines);
    EXPECT_LE (shown.length(), TextOverlayLayout::maxCharacters + 1);
    EXPECT_TRUE (shown.endsWith (juce::String::fromUTF8 ("\xe2\x80\xa6")));
    EXPECT_TRUE (huge.startsWith (shown.dropLastCharacters (1)));

    // Drawn on a frame as a lyric, the beginning of the line shows.
    model.addLyricClip (0.0, 10.0, huge, lyricsTrack);
    const auto frame = render (640, 360, 1.0);
    writeRender (frame, "text_beyond_budget_640x360.png");
    EXPECT_FALSE (inkBox (frame, frame.getBounds()).isEmpty());

    // Text within the budget is never cut.
    const auto atBudget = huge.substring (0, TextOverlayLayout::maxCharacters).trimEnd();
    EXPECT_EQ (OverlayRenderer::layoutText (atBudget, { 0.0f, 0.0f, 1920.0f, 1080.0f }, settings, makeSilentFrame())
                   .lines.joinIntoString (" "),
               atBudget);
}

TEST_F (StageText, TheStageShowsAPortraitProjectsFrameWithTheRestDark)
{
    model.addLyricClip (0.0, 10.0, demoLine, lyricsTrack);
    set ("grid_rows", 3.0f);
    set ("grid_cols", 3.0f);

    // A stage told of no project fills its panel.
    stage.setSize (800, 450);
    EXPECT_EQ (stage.getFrameBounds(), stage.getLocalBounds());

    stage.setProjectFrameSize (1080, 1920);
    EXPECT_EQ (stage.getFrameBounds(), juce::Rectangle<int> (273, 0, 253, 450));
    const auto shown = paintStage (800, 450, 1.0);
    writeRender (shown, "stage_portrait_frame");

    const juce::Colour outside (0xff060608);
    for (const auto p : { juce::Point<int> (10, 10), juce::Point<int> (200, 300), juce::Point<int> (790, 440) })
        EXPECT_EQ (shown.getPixelAt (p.x, p.y), outside) << p.toString();
    EXPECT_NE (shown.getPixelAt (400, 20), outside);
    EXPECT_EQ (stage.getFrameImage().getBounds(), juce::Rectangle<int> (0, 0, 253, 450));

    // Pointer positions count within the frame: the top-right tile of the 3 x 3 grid.
    EXPECT_EQ (stage.getTileIndexAtPoint ({ 273 + 253 * 5 / 6, 450 / 6 }), 2);
    EXPECT_EQ (stage.getTileIndexAtPoint ({ 273 + 5, 450 - 5 }), 6);

    // The text in the stage's frame sits as in a 1080 x 1920 export.
    const auto exported = render (1080, 1920, 1.0);
    expectSameRelativeBox (inkBox (shown, stage.getFrameBounds()), inkBox (exported, exported.getBounds()),
                           { 253, 450 }, 2.5f, "portrait stage");
}

TEST_F (StageText, TheDemosTextStandsInFrontOfItsVisuals)
{
    model.resetToDefaultDemoProject();
    const int t1 = model.getFirstTrackOfType (TimelineTrackType::Lyrics);
    const int v1 = model.getFirstTrackOfType (TimelineTrackType::Scene);
    ASSERT_EQ (model.getVisualTracksInCompositingOrder().back(), t1);
    EXPECT_EQ (model.getVisualLayerLabelForTrack (t1), "L3 [Front]");

    // Where the line's white core shows over a plain backdrop, it shows just as white over the terrain.
    model.setTrackMuted (v1, true);
    const auto plainFrame = render (1280, 720, 6.0);
    model.setTrackMuted (v1, false);
    const auto overMesh = render (1280, 720, 6.0);
    writeRender (overMesh, "demo_lyric_over_the_terrain");

    int core = 0, covered = 0;
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; ++x)
            if (nearWhite (plainFrame.getPixelAt (x, y), 245))
            {
                ++core;
                covered += nearWhite (overMesh.getPixelAt (x, y), 240) ? 0 : 1;
            }
    EXPECT_GT (core, 500);
    EXPECT_EQ (covered, 0);

    // The first line over the geodesic mesh, landscape and portrait, to look at.
    writeRender (render (1280, 720, 2.0), "demo_lyric_over_the_mesh_1280x720");
    writeRender (render (720, 1280, 2.0), "demo_lyric_over_the_mesh_720x1280");
}

TEST_F (StageText, ANewTextTrackGoesInFrontAndStandsClearOfTheLinesThere)
{
    model.resetToDefaultDemoProject();
    const int v1 = model.getFirstTrackOfType (TimelineTrackType::Scene);
    model.setTrackMuted (v1, true); // a plain backdrop, so that only the text is white

    const auto before = render (1280, 720, 6.0);
    const auto demoBands = inkRowBands (before);
    ASSERT_FALSE (demoBands.empty());

    const int added = model.addTrack (TimelineTrackType::Lyrics);
    EXPECT_EQ (model.getVisualTracksInCompositingOrder().back(), added); // in front of everything
    model.addLyricClip (5.0, 9.0, "A TITLE ADDED ON TOP", added);

    const auto after = render (1280, 720, 6.0);
    writeRender (after, "two_text_tracks_apart");
    const auto bands = inkRowBands (after);
    ASSERT_GE (bands.size(), 2u);
    // The demo's line keeps its place, the new one stands above it with rows of backdrop between.
    EXPECT_EQ (bands.back(), demoBands.back());
    EXPECT_LT (bands[bands.size() - 2].second + 4, demoBands.front().first);

    // A title shows the same on every text track: set once at the text's place.
    processor.overlayTitleText = "ONE TITLE";
    stage.syncCustomAssetsFromProcessor();
    const auto titled = inkRowBands (render (1280, 720, 6.0));
    ASSERT_EQ (titled.size(), 1u);
}
