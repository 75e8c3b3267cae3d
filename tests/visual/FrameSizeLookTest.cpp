// SPDX-License-Identifier: GPL-3.0-or-later
// A frame looks alike at every size: every mode rendered at 640 x 360 and at 1920 x 1080 (the
// export path, fixed features, time and particles), both brought to 320 x 180 by averaging whole
// blocks of pixels (2 x 2 and 6 x 6), must agree within the error that resampling alone leaves.
//
// Tolerance, derived rather than fitted: the control drawing below is made of the renderers' own
// kinds of marks (thin and thick strokes, dots, rounded bars, a soft disc, small text), denser than
// any mode, with every size relative to the frame's shorter side, so it is size-free by
// construction; what differs between its two reduced renders is resampling error only
// (anti-aliased edges rasterised on a 2 x 2 and on a 6 x 6 grid of samples per reduced pixel, path
// flattening, glyph hinting, rounding). A case may differ by at most that measured mean (about a
// third of a level), and at its worst pixel by at most kMaxDifference: half of a full-contrast
// edge, what one edge leaves when it lands half a reduced pixel apart, the most the two sample
// grids can move it (the control's own worst pixel stays under it, checked first).
// A mark drawn in fixed pixels misses both: at 1920 x 1080 it is a third of its 640 x 360 size
// relative to the frame, so its reduced coverage, and every pixel along it, differ by about two
// thirds of its contrast (today's code before sizes followed the frame: every mode that draws
// anything was over both, by 0.6 to 24 levels mean and 137 to 252 at the worst pixel).
#include "CompositorTestSupport.h"
#include "support/ControlDrawing.h"
#include "core/VisualModes.h"
#include "visual/FrameScale.h"
#include "visual/ImageCompareSupport.h"

#include <cmath>

namespace
{
using namespace gwk;
using namespace gwk::test;

constexpr int kSmallW = 640, kSmallH = 360, kLargeW = 1920, kLargeH = 1080, kOutW = 320, kOutH = 180;

/** The synthetic features with a spectrum history too (the terrains draw it). */
AudioFeatureFrame featuresWithHistory()
{
    auto f = makeSyntheticFrame (1.0f);
    for (int r = 0; r < AudioFeatureFrame::historyRows; ++r)
        for (int c = 0; c < AudioFeatureFrame::historyCols; ++c)
            f.spectrumHistory[r][c] = 0.5f + 0.4f * std::sin (0.23f * (float) c + 0.7f * (float) r);
    return f;
}

/** The image reduced to w x h by averaging whole blocks of pixels (its size a whole multiple). */
juce::Image areaAverage (const juce::Image& src, int w, int h)
{
    const int fx = src.getWidth() / w, fy = src.getHeight() / h;
    juce::Image out (juce::Image::ARGB, w, h, false);
    const juce::Image::BitmapData s (src, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData d (out, juce::Image::BitmapData::writeOnly);
    const int n = fx * fy;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            int sum[4] = {};
            for (int yy = 0; yy < fy; ++yy)
            {
                const auto* p = s.getPixelPointer (x * fx, y * fy + yy);
                for (int xx = 0; xx < fx; ++xx, p += s.pixelStride)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += p[c];
            }
            auto* q = d.getPixelPointer (x, y);
            for (int c = 0; c < 4; ++c)
                q[c] = (juce::uint8) ((sum[c] + n / 2) / n);
        }
    return out;
}

struct Difference
{
    double mean = 0.0; // mean absolute difference over every colour channel of every pixel, levels
    int max = 0;       // the largest channel difference of any pixel, levels
};

Difference compare (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    Difference d;
    double total = 0.0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto* p = da.getPixelPointer (x, y);
            const auto* q = db.getPixelPointer (x, y);
            for (int c = 0; c < 3; ++c)
            {
                const int e = std::abs ((int) p[c] - (int) q[c]);
                total += e;
                d.max = std::max (d.max, e);
            }
        }
    d.mean = total / (3.0 * a.getWidth() * a.getHeight());
    return d;
}

/** Small and large reduced side by side, for looking at. */
void writeSideBySide (const juce::Image& small, const juce::Image& large, const juce::String& name)
{
    juce::Image both (juce::Image::ARGB, kOutW * 2 + 4, kOutH, true);
    {
        juce::Graphics g (both);
        g.fillAll (juce::Colours::white);
        g.drawImageAt (small, 0, 0);
        g.drawImageAt (large, kOutW + 4, 0);
    }
    writeRender (both, name + ".png");
}

/** The control: the renderers' kinds of marks, every size a fraction of the shorter side. */
juce::Image drawControl (int w, int h)
{
    juce::Image img (juce::Image::ARGB, w, h, true);
    juce::Graphics g (img);
    g.fillAll (juce::Colour (0xff05060c));
    const float u = (float) std::min (w, h) / 450.0f; // one pixel of an 800 x 450 frame
    juce::Random random (7);
    gwk::test::drawControlStrokesAndDots (g, w, h, u, random);
    for (int i = 0; i < 32; ++i)
    {
        g.setColour (juce::Colours::orange.withAlpha (0.8f));
        g.fillRoundedRectangle ((float) w * (0.1f + 0.8f * (float) i / 32.0f), (float) h * 0.6f,
                                (float) w * 0.8f / 32.0f - 3.0f * u, (float) h * 0.3f * random.nextFloat() + 2.0f * u,
                                2.5f * u);
    }
    juce::ColourGradient glow (juce::Colours::cyan.withAlpha (0.6f), (float) w * 0.3f, (float) h * 0.3f,
                               juce::Colours::transparentBlack, (float) w * 0.3f + 80.0f * u, (float) h * 0.3f, true);
    g.setGradientFill (glow);
    g.fillEllipse ((float) w * 0.3f - 80.0f * u, (float) h * 0.3f - 80.0f * u, 160.0f * u, 160.0f * u);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (14.0f * u, juce::Font::bold));
    g.drawText ("SUB BASS L-MID 0.42 LUFS", juce::Rectangle<float> (0.05f * (float) w, 0.05f * (float) h,
                                                                  0.6f * (float) w, 20.0f * u),
                juce::Justification::centredLeft, false);
    return img;
}

// The worst pixel's budget (levels of 255, see the top of the file); the mean's is the control's.
constexpr int kMaxDifference = 128;

struct FrameSizeLook : CompositorFixture
{
    Difference measureControl()
    {
        const auto small = areaAverage (drawControl (kSmallW, kSmallH), kOutW, kOutH);
        const auto large = areaAverage (drawControl (kLargeW, kLargeH), kOutW, kOutH);
        writeSideBySide (small, large, "size_control");
        return compare (small, large);
    }

    /** The control laid out as a wall: drawn whole into every tile of a rows x columns grid with
        the gap given in reference pixels, so it has the wall's density of marks. */
    static juce::Image drawControlWall (int w, int h, int rows, int columns, float gap)
    {
        juce::Image img (juce::Image::ARGB, w, h, true);
        juce::Graphics g (img);
        g.fillAll (juce::Colour (0xff05060c));
        TileGridFrameValues values;
        values.gap = gap * framePixelScale ((float) w, (float) h);
        for (const auto& tile : layoutTileGrid ({ 0.0f, 0.0f, (float) w, (float) h }, rows, columns, 0, values, {}))
        {
            const auto r = tile.bounds.toNearestInt();
            g.drawImageAt (drawControl (r.getWidth(), r.getHeight()), r.getX(), r.getY());
        }
        return img;
    }

    Difference measureControlWall (int rows, int columns, float gap)
    {
        const auto small = areaAverage (drawControlWall (kSmallW, kSmallH, rows, columns, gap), kOutW, kOutH);
        const auto large = areaAverage (drawControlWall (kLargeW, kLargeH, rows, columns, gap), kOutW, kOutH);
        writeSideBySide (small, large, "size_control_wall");
        return compare (small, large);
    }

    /** A quiet blank project showing one mode on the base grid, with the features fixed and the
        meshes deformed by them. */
    void showMode (int mode)
    {
        resetToQuietBlank();
        processor.baseGridWhenNoScene = true;
        processor.analyzer.currentFrame = featuresWithHistory();
        set ("visual_mode", (float) mode);
        set ("mesh_deform_amount", 1.0f);
    }

    /** The frame as it stands, at both sizes, reduced; the small one from the live stage when asked
        (the HUD off), else both exported. */
    std::pair<juce::Image, juce::Image> renderBoth (int largeW, int largeH, bool smallFromStage)
    {
        stage.hudEnabled = false;
        const auto small = areaAverage (render (kSmallW, kSmallH, 3.0, ! smallFromStage), kOutW, kOutH);
        const auto large = areaAverage (render (largeW, largeH, 3.0), kOutW, kOutH);
        return { small, large };
    }

    /** Compares the frame's two sizes against the budget; false (reported) when over it. */
    bool expectAlike (const juce::String& name, double meanBudget, bool writePicture, int largeW = kLargeW,
                      int largeH = kLargeH, bool smallFromStage = false)
    {
        const auto [small, large] = renderBoth (largeW, largeH, smallFromStage);
        const auto d = compare (small, large);
        std::cout << name << ": mean " << d.mean << ", max " << d.max << std::endl;
        if (writePicture)
            writeSideBySide (small, large, "size_" + name.toLowerCase().replaceCharacter (' ', '_').retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789_"));
        if (d.mean <= meanBudget && d.max <= kMaxDifference)
            return true;
        ADD_FAILURE() << name << " differs by mean " << d.mean << " (budget " << meanBudget << "), max " << d.max
                      << " (budget " << kMaxDifference << ")";
        return false;
    }

    double meanBudget()
    {
        const auto control = measureControl();
        EXPECT_LE (control.max, kMaxDifference) << "the control drawing itself";
        std::cout << "control: mean " << control.mean << ", max " << control.max << std::endl;
        return control.mean;
    }
};
} // namespace

TEST_F (FrameSizeLook, EveryModeLooksAlikeAtASmallAndALargeFrame)
{
    const double budget = meanBudget();
    juce::StringArray failing;
    for (int mode = 0; mode < kNumVisualModes; ++mode)
    {
        showMode (mode);
        const juce::String name = "mode_" + juce::String (mode) + " " + getVisualModeShortName (mode);
        const bool look = mode % 8 == 0 || mode == 18 || mode == 50 || mode == 51 || mode == 60 || mode == 67;
        if (! expectAlike (name, budget, look))
            failing.add (name);
    }
    std::cout << "modes that differ: " << failing.joinIntoString (", ") << std::endl;
}

TEST_F (FrameSizeLook, PostEffectsSnapFiltersOverlaysAndWallsLookAlikeAtASmallAndALargeFrame)
{
    // Over a line mode (the flower of life), each post effect, each snap filter on the master,
    // the text and the emblem logo in every animation, and a wall of tiles with gaps and outlines.
    const double budget = meanBudget();
    constexpr int baseMode = 24;

    const std::pair<const char*, float> effects[] = {
        { "fx_bloom", 0.8f },       { "fx_glitch", 0.7f },   { "fx_chromatic", 0.6f },  { "fx_crt_scanlines", 0.6f },
        { "fx_kaleidoscope", 6.0f }, { "fx_pixelate", 0.5f }, { "fx_vignette", 0.7f },   { "fx_mirror_mode", 3.0f },
    };
    for (const auto& [id, value] : effects)
    {
        showMode (baseMode);
        set (id, value);
        expectAlike (juce::String ("post_") + id, budget, juce::String (id) == "fx_crt_scanlines");
    }

    for (int filter = 0; filter < kNumFXFilterTypes; ++filter)
    {
        showMode (baseMode);
        const int fx = model.addTrack (TimelineTrackType::FX, "FX1");
        model.addFXClip ("Filter", (FXFilterType) filter, 0.0, 10.0, fx, 0.8f);
        ASSERT_TRUE (model.setFXTrackTargetRoute (fx, TimelineModel::masterRoute));
        expectAlike ("snap_" + juce::String (filter) + " " + kFXFilterDisplayNames[filter], budget, filter == 3);
    }

    for (int logoFx = 0; logoFx < 6; ++logoFx)
    {
        showMode (baseMode);
        model.addLyricClip (1.0, 5.0, "ONE LOOK AT EVERY SIZE", lyricsTrack);
        const int logoTrack = model.addTrack (TimelineTrackType::Logo, "L1");
        model.addLogoClip ("Logo", 0.0, 10.0, logoTrack, {});
        set ("overlay_enabled", 1.0f);
        set ("overlay_show_emblem", 1.0f);
        set ("overlay_logo_opacity", 1.0f);
        set ("overlay_logo_fx_mode", (float) logoFx);
        set ("overlay_logo_fx_amount", 0.8f);
        expectAlike ("overlay_logo_fx_" + juce::String (logoFx), budget, logoFx == 2);
    }

    // A wall whose tiles start and end on whole pixels at both sizes (2 x 4 tiles, a gap of 5 reference
    // pixels: 4 and 12 frame pixels), as each tile's clip does: the test is about sizes, not about
    // where a clip rounds an edge to. Eight small tiles hold far more marks per pixel than one
    // frame, so its mean's budget is the control's laid out the same way.
    const auto wallControl = measureControlWall (2, 4, 5.0f);
    EXPECT_LE (wallControl.max, kMaxDifference) << "the control wall itself";
    std::cout << "control wall: mean " << wallControl.mean << ", max " << wallControl.max << std::endl;
    showMode (baseMode);
    set ("grid_rows", 2.0f);
    set ("grid_cols", 4.0f);
    set ("grid_gap", 5.0f);
    set ("grid_independent", 1.0f);
    set ("grid_mode_spread", 5.0f);
    expectAlike ("wall_2x4", wallControl.mean, true);
}

TEST_F (FrameSizeLook, TheLiveStageAtItsSizeAndA4KExportLookAlike)
{
    // The stage draws through the same compositor with the same scale as an export: its own frame
    // at 640 x 360 (live particles, live post state) against a 3840 x 2160 export (reduced from
    // 12 x 12 pixels a sample): particles, text, the emblem and post effects.
    const double budget = meanBudget();
    for (const int mode : { 48, 18, 60, 0 })
    {
        showMode (mode);
        model.addLyricClip (1.0, 5.0, "ONE LOOK AT EVERY SIZE", lyricsTrack);
        const int logoTrack = model.addTrack (TimelineTrackType::Logo, "L1");
        model.addLogoClip ("Logo", 0.0, 10.0, logoTrack, {});
        set ("overlay_enabled", 1.0f);
        set ("overlay_show_emblem", 1.0f);
        set ("fx_chromatic", 0.5f);
        set ("fx_crt_scanlines", 0.4f);
        stage.mesh3DRenderer.particles = Mesh3DRenderer().particles; // the swarm as a new stage starts it
        stage.mesh3DRenderer.lastParticleTime = 0.0;
        expectAlike ("stage_vs_4k_mode_" + juce::String (mode), budget, mode == 48, 3840, 2160, true);
    }
}
