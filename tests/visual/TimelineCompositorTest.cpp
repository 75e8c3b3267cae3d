// SPDX-License-Identifier: GPL-3.0-or-later
// The stage's timeline frames: layers, media lanes, routing, overlays, blackout and the HUD.
#include "CompositorTestSupport.h"
#include <functional>
#include <optional>

using namespace gwk;
using namespace gwk::test;

namespace
{
constexpr int W = 320, H = 180;
const juce::Colour blue (0xff0000ffu), red (0xffff0000u);

struct CompositorTest : CompositorFixture
{
    juce::Colour backdrop()
    {
        const float darkness = getPlainParameterValue (processor.parameters, "color_bg_darkness");
        const int palette = (int) getPlainParameterValue (processor.parameters, "palette_index");
        return PresetManager::getPalette (palette, 0.0f, 1.0f, 1.0f).background.darker (darkness);
    }

    int addInvertTrack (int route)
    {
        const int fx = model.addTrack (TimelineTrackType::FX, "FX1");
        model.addFXClip ("Invert", FXFilterType::InvertColors, 0.0, 10.0, fx, 1.0f);
        EXPECT_TRUE (model.setFXTrackTargetRoute (fx, route));
        return fx;
    }

    static int brightPixels (const juce::Image& img, juce::Rectangle<int> area)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += img.getPixelAt (x, y).getBrightness() > 0.7f ? 1 : 0;
        return n;
    }
};

// A probe: the expected colour (nullopt: the frame's backdrop) within a tolerance.
struct Probe
{
    int x, y;
    std::optional<juce::Colour> colour;
    int tolerance = 3;
};

struct MediaCase
{
    const char* name;
    std::function<void (CompositorTest&, int clip)> setup;
    std::vector<Probe> probes;
    float centroid = 0.0f;
    bool invertedBackdrop = false; // an Invert filter covers the whole frame
};

juce::Colour over (juce::Colour base, juce::Colour veil, float alpha)
{
    return base.interpolatedWith (veil, alpha);
}
} // namespace

// One blue still clip (scale 0.5, centred: pixels 80..240 x 45..135) on the front media track,
// shaped by the track's lanes. Silent audio, camera punch and shake off, so the zoom is 1.
TEST_F (CompositorTest, MediaClipLanesAndMotion)
{
    const auto tint03 = over (blue, juce::Colour::fromHSV (0.3f, 1.0f, 1.0f, 1.0f), 0.3f * 0.45f);
    const auto invertedBackdrop = [this] { return over (backdrop(), juce::Colours::white, 0.85f); };
    auto setClip = [] (CompositorTest& f, int clip, auto&& change) {
        const juce::ScopedLock sl (f.model.lock);
        change (f.model.mediaClips[(size_t) clip]);
    };

    const MediaCase cases[] = {
        { "no lanes", nullptr,
          { { 160, 90, blue }, { 82, 47, blue }, { 77, 90, {} }, { 160, 40, {} }, { 2, 2, {} } } },
        { "scaleX 10 is drawn 4 x W wide", [&] (CompositorTest& f, int c) { setClip (f, c, [] (MediaClip& m) { m.scaleX = 10.0f; }); },
          { { 1, 90, blue }, { 318, 90, blue }, { 160, 40, {} } } },
        { "logo x lane moves the clip", [] (CompositorTest& f, int) { f.lane (mediaTrack, "overlay_logo_pos_x", 0.75f); },
          { { 300, 90, blue }, { 170, 90, blue }, { 150, 90, {} } } },
        { "logo scale lane", [] (CompositorTest& f, int) { f.lane (mediaTrack, "overlay_logo_scale", 1.5f); },
          { { 44, 90, blue }, { 276, 90, blue }, { 36, 90, {} } } },
        { "distance lane zooms by 4.2 / distance", [] (CompositorTest& f, int) { f.lane (mediaTrack, "cam_distance", 8.4f); },
          { { 160, 90, blue }, { 124, 90, blue }, { 116, 90, {} } } },
        { "brightness 0.5: black veil", [] (CompositorTest& f, int) { f.lane (mediaTrack, "color_brightness", 0.5f); },
          { { 160, 90, over (blue, juce::Colours::black, 0.5f) }, { 2, 2, {} } } },
        { "brightness 2: white veil at 0.55", [] (CompositorTest& f, int) { f.lane (mediaTrack, "color_brightness", 2.0f); },
          { { 160, 90, over (blue, juce::Colours::white, 0.55f) } } },
        { "saturation 0: grey veil", [] (CompositorTest& f, int) { f.lane (mediaTrack, "color_saturation", 0.0f); },
          { { 160, 90, over (blue, juce::Colour (0xff808080u), 0.55f) } } },
        { "hue 0.3 tints", [] (CompositorTest& f, int) { f.lane (mediaTrack, "color_hue_shift", 0.3f); },
          { { 160, 90, tint03 } } },
        { "hue sum 1.3 tints with hue 0.3",
          [] (CompositorTest& f, int) {
              f.lane (mediaTrack, "color_hue_shift", 1.0f);
              f.lane (mediaTrack, "color_pitch_to_hue", 1.0f);
          },
          { { 160, 90, tint03 } }, 0.3f },
        { "hue sum 1.0 does not tint", [] (CompositorTest& f, int) { f.lane (mediaTrack, "color_hue_shift", 1.0f); },
          { { 160, 90, blue } } },
        { "rotation 90 turns the clip, not the frame",
          [&] (CompositorTest& f, int c) {
              setClip (f, c, [] (MediaClip& m) { m.scaleY = 0.25f; });
              f.lane (mediaTrack, "overlay_logo_rotation", 90.0f);
          },
          { { 160, 15, blue }, { 160, 165, blue }, { 100, 90, {} }, { 220, 90, {} } } },
        { "vignette lane darkens the clip's corners", [] (CompositorTest& f, int) { f.lane (mediaTrack, "fx_vignette", 1.0f); },
          { { 160, 90, blue }, { 81, 46, juce::Colour (0xff000020u), 32 }, { 77, 47, {} } } },
        { "clip opacity 0: no clip and no lane filter",
          [] (CompositorTest& f, int) {
              f.lane (mediaTrack, "overlay_logo_opacity", 0.0f);
              f.lane (mediaTrack, "fx_vignette", 1.0f);
          },
          { { 160, 90, {} }, { 81, 46, {} } } },
        { "track opacity 0: no clip and no track filter",
          [] (CompositorTest& f, int) {
              f.lane (mediaTrack, TimelineModel::trackOpacityLaneID, 0.0f);
              f.addInvertTrack (mediaTrack);
          },
          { { 160, 90, {} }, { 2, 2, {} } } },
        { "track filter over the whole frame", [] (CompositorTest& f, int) { f.addInvertTrack (mediaTrack); },
          { { 160, 90, over (blue, juce::Colours::white, 0.85f) }, { 2, 2, {} } }, 0.0f, true },
        { "no active clip still gets the track filter",
          [&] (CompositorTest& f, int c) {
              setClip (f, c, [] (MediaClip& m) { m.timelineStart = 20.0; });
              f.addInvertTrack (mediaTrack);
          },
          { { 160, 90, {} }, { 2, 2, {} } }, 0.0f, true },
    };

    for (const auto& mc : cases)
    {
        SCOPED_TRACE (mc.name);
        resetToQuietBlank();
        auto frame = makeSilentFrame();
        frame.spectralCentroid = mc.centroid;
        processor.analyzer.currentFrame = frame;
        const int clip = addStill (blue, mediaTrack);
        if (mc.setup)
            mc.setup (*this, clip);

        const auto img = render (W, H, 1.0);
        writeRender (img, "media_lane_" + juce::String (mc.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 ")
                                                .replaceCharacter (' ', '_') + ".png");
        const auto bg = mc.invertedBackdrop ? invertedBackdrop() : backdrop();
        for (const auto& p : mc.probes)
        {
            const auto want = p.colour.value_or (bg);
            const auto got = img.getPixelAt (p.x, p.y);
            EXPECT_LE (channelDistance (got, want), p.tolerance)
                << "at " << p.x << "," << p.y << " got " << got.toDisplayString (true) << " want "
                << want.toDisplayString (true);
        }
    }
}

// A media clip fades in from its start and out to its end, linearly, as an audio clip does.
TEST_F (CompositorTest, MediaClipsFadeInFromTheirStartAndOutToTheirEnd)
{
    const struct { const char* what; double fadeIn, fadeOut, duration, time; float alpha; } cases[] = {
        { "no fades", 0.0, 0.0, 10.0, 1.0, 1.0f },
        { "a quarter into a 4 s fade-in", 4.0, 0.0, 10.0, 1.0, 0.25f },
        { "half-way through a 1 s fade-out", 0.0, 1.0, 1.5, 1.0, 0.5f },
        { "between its fades", 2.0, 2.0, 10.0, 5.0, 1.0f },
        { "in both fades at once", 4.0, 4.0, 2.0, 1.0, 0.0625f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        resetToQuietBlank();
        processor.analyzer.currentFrame = makeSilentFrame();
        const int clip = addStill (blue, mediaTrack);
        {
            const juce::ScopedLock sl (model.lock);
            auto& m = model.mediaClips[(size_t) clip];
            m.fadeIn = c.fadeIn;
            m.fadeOut = c.fadeOut;
            m.duration = c.duration;
        }
        const auto want = over (backdrop(), blue, c.alpha);
        const auto got = render (W, H, c.time).getPixelAt (160, 90);
        EXPECT_LE (channelDistance (got, want), 3) << "got " << got.toDisplayString (true) << " want " << want.toDisplayString (true);
    }
}

// The front layer covers its own rectangle with its backdrop and shows exactly as it would alone;
// outside it the back layer is untouched.
TEST_F (CompositorTest, TwoSceneLayersKeepTheirOwnRectangles)
{
    processor.analyzer.currentFrame = makeSyntheticFrame (1.0f);
    const int back = model.addTrack (TimelineTrackType::Scene, "V2"); // last track: the back layer
    auto addBack = [&] { model.addSceneClip ("Back", 0.0, 10.0, -1, 8, back, 1, 1); };
    auto addFront = [&] {
        model.addSceneClip ("Front", 0.0, 10.0, -1, 0, sceneTrack, 1, 1);
        const juce::ScopedLock sl (model.lock);
        for (auto& c : model.sceneClips)
            if (c.name == "Front")
                c.posX = 0.7f, c.posY = 0.4f, c.scaleX = 0.35f, c.scaleY = 0.5f;
    };
    auto clearScenes = [&] { const juce::ScopedLock sl (model.lock); model.sceneClips.clear(); };

    addBack();
    const auto backOnly = render (W, H, 1.0);
    clearScenes();
    addFront();
    const auto frontOnly = render (W, H, 1.0);
    addBack();
    const auto both = render (W, H, 1.0);
    writeRender (both, "compositor_two_layers.png");

    // Front rectangle: x 168..280, y 27..117.
    const juce::Rectangle<int> front (168, 27, 112, 90);
    int worst = 0, differs = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            const juce::Point<int> p (x, y);
            if (front.reduced (1).contains (p))
                worst = std::max (worst, channelDistance (both.getPixelAt (x, y), frontOnly.getPixelAt (x, y)));
            else if (! front.expanded (1).contains (p))
            {
                ASSERT_EQ (both.getPixelAt (x, y), backOnly.getPixelAt (x, y)) << x << "," << y;
            }
            if (front.reduced (1).contains (p) && backOnly.getPixelAt (x, y) != frontOnly.getPixelAt (x, y))
                ++differs;
        }
    EXPECT_LE (worst, 2);
    EXPECT_GT (differs, 1000); // the two layers really differ there
}

// Without a scene clip the base grid takes the first scene track's place in the compositing
// order: a media track in front of it covers it, one behind it is covered.
TEST_F (CompositorTest, BaseGridTakesTheSceneTracksPlace)
{
    set ("grid_rows", 2);
    set ("grid_cols", 2);
    addStill (red, mediaTrack, 0.5f, 0.5f, 1.0f, 1.0f);
    const juce::Point<int> tileCentre (W / 4, H / 4);

    processor.baseGridWhenNoScene = false;
    const auto noGrid = render (W, H, 1.0);
    EXPECT_EQ (noGrid.getPixelAt (tileCentre.x, tileCentre.y), red);

    processor.baseGridWhenNoScene = true;
    model.visualLayeringMode = 1; // M1 above V1: media in front
    EXPECT_EQ (render (W, H, 1.0).getPixelAt (tileCentre.x, tileCentre.y), red);

    model.visualLayeringMode = 0; // V1 in front of M1: the grid's tiles cover the media
    const auto covered = render (W, H, 1.0);
    EXPECT_NE (covered.getPixelAt (tileCentre.x, tileCentre.y), red);
    EXPECT_EQ (covered.getPixelAt (1, 1), red); // the grid's outer gap shows what lies behind

    // A timeline without visual tracks draws the grid over the whole frame.
    {
        const juce::ScopedLock sl (model.lock);
        model.mediaClips.clear();
    }
    for (int t = (int) model.tracks.size() - 1; t > 0; --t)
        model.removeTrack (t);
    const auto gridOnly = render (W, H, 1.0);
    EXPECT_NE (gridOnly.getPixelAt (tileCentre.x, tileCentre.y), backdrop());
    EXPECT_EQ (gridOnly.getPixelAt (1, 1), backdrop());
}

// A track route filters only what lies behind the track's place; the master route filters all.
TEST_F (CompositorTest, TrackRouteVersusMasterRoute)
{
    addStill (red, mediaTrack); // M1 is the front layer
    const auto white85 = [] (juce::Colour c) { return over (c, juce::Colours::white, 0.85f); };

    const int fx = addInvertTrack (lyricsTrack); // T1 lies behind M1
    const auto toTrack = render (W, H, 1.0);
    EXPECT_LE (channelDistance (toTrack.getPixelAt (2, 2), white85 (backdrop())), 3);
    EXPECT_EQ (toTrack.getPixelAt (160, 90), red);

    ASSERT_TRUE (model.setFXTrackTargetRoute (fx, TimelineModel::masterRoute));
    const auto toMaster = render (W, H, 1.0);
    EXPECT_LE (channelDistance (toMaster.getPixelAt (2, 2), white85 (backdrop())), 3);
    EXPECT_LE (channelDistance (toMaster.getPixelAt (160, 90), white85 (red)), 3);

    // A route to a scene track without a clip: that track draws nothing and takes no filters.
    ASSERT_TRUE (model.setFXTrackTargetRoute (fx, sceneTrack));
    EXPECT_EQ (render (W, H, 1.0).getPixelAt (2, 2), backdrop());
}

// Lyric lines come from the lyric tracks (on the stage at the A/V-shifted time), logos from the logo tracks;
// both need the overlays switched on.
TEST_F (CompositorTest, LyricsAndLogoDrawn)
{
    model.addLyricClip (1.0, 3.0, "HELLO WORLD", lyricsTrack);
    const int logoTrack = model.addTrack (TimelineTrackType::Logo, "L1");
    const auto logoFile = solidPng ("logo.png", red);
    model.addLogoClip ("Logo", 0.0, 10.0, logoTrack, logoFile);
    processor.logoFile = logoFile;
    stage.syncCustomAssetsFromProcessor();
    ASSERT_TRUE (stage.overlayRenderer.logoImage.isValid());
    set ("overlay_logo_fx_mode", 1.0f);
    set ("overlay_logo_opacity", 1.0f);

    const juce::Rectangle<int> textBand (0, (int) (0.86f * H) - 12, W, 24);
    const auto logoCentre = juce::Point<int> ((int) (0.86f * W), (int) (0.16f * H));
    auto redLogo = [&] (const juce::Image& img) {
        const auto c = img.getPixelAt (logoCentre.x, logoCentre.y);
        return c.getRed() > 200 && c.getGreen() < 60 && c.getBlue() < 60;
    };

    const auto off = render (W, H, 2.0);
    EXPECT_EQ (brightPixels (off, textBand), 0);
    EXPECT_FALSE (redLogo (off));

    set ("overlay_enabled", 1.0f);
    const auto on = render (W, H, 2.0);
    writeRender (on, "compositor_lyrics_logo.png");
    EXPECT_GT (brightPixels (on, textBand), 40);
    EXPECT_TRUE (redLogo (on));

    // Just after the lyric clip no line; with a 150 ms A/V offset, the stage at 3.1 s reads the lyric
    // at 2.95 s. An export draws the lines at their own times whatever the offset.
    EXPECT_EQ (brightPixels (render (W, H, 3.1), textBand), 0);
    EXPECT_EQ (brightPixels (render (W, H, 3.1, false), textBand), 0);
    set ("av_sync_offset_ms", 150.0f);
    EXPECT_GT (brightPixels (render (W, H, 3.1, false), textBand), 40);
    EXPECT_EQ (brightPixels (render (W, H, 3.1), textBand), 0);
    EXPECT_GT (brightPixels (render (W, H, 2.9), textBand), 40);
    set ("av_sync_offset_ms", 0.0f);

    model.setTrackMuted (logoTrack, true);
    EXPECT_FALSE (redLogo (render (W, H, 4.0)));
}

// Each logo clip shows the picture it names; a clip that names none, or a picture the studio cannot
// read, shows the project's logo.
TEST_F (CompositorTest, EachLogoClipShowsItsOwnPicture)
{
    const juce::Colour green (0xff00ff00u);
    const int logoTrack = model.addTrack (TimelineTrackType::Logo, "L1");
    const auto redFile = solidPng ("first-logo.png", red);
    const auto greenFile = solidPng ("second-logo.png", green);
    auto broken = redFile.getSiblingFile ("broken-logo.png");
    broken.replaceWithText ("not a picture");
    model.addLogoClip ("First", 0.0, 2.0, logoTrack, redFile);
    model.addLogoClip ("Second", 3.0, 2.0, logoTrack, greenFile);
    model.addLogoClip ("Broken", 6.0, 2.0, logoTrack, broken);
    model.addLogoClip ("No file", 9.0, 2.0, logoTrack, juce::File());
    processor.logoFile = redFile; // the project's logo: the first clip's picture
    stage.syncCustomAssetsFromProcessor();
    set ("overlay_enabled", 1.0f);
    set ("overlay_logo_fx_mode", 1.0f);
    set ("overlay_logo_opacity", 1.0f);

    const auto logoCentre = juce::Point<int> ((int) (0.86f * W), (int) (0.16f * H));
    const struct { double time; juce::Colour expected; } cases[] = {
        { 1.0, red }, { 4.0, green }, { 7.0, red }, { 10.0, red }, { 4.5, green },
    };
    for (const auto& c : cases)
    {
        const auto frame = render (W, H, c.time);
        const auto seen = frame.getPixelAt (logoCentre.x, logoCentre.y);
        EXPECT_TRUE (std::abs (seen.getRed() - c.expected.getRed()) < 60 && std::abs (seen.getGreen() - c.expected.getGreen()) < 60
                     && std::abs (seen.getBlue() - c.expected.getBlue()) < 60)
            << "at " << c.time << " s: " << seen.toDisplayString (true) << ", expected " << c.expected.toDisplayString (true);
        if (c.time == 4.0)
            writeRender (frame, "compositor_second_logo_clip.png");
    }
}

// Blackout: plain black, and nothing else of the frame happens (no trail capture, no VJ file,
// no HUD). Otherwise the HUD shows on the stage's frames only.
TEST_F (CompositorTest, BlackoutAndHud)
{
    stage.vjOutput.frameFile = temp / "vj_frame.bin";
    stage.vjOutput.enabled = true;
    set ("blackout", 1.0f);
    for (bool exporting : { false, true })
    {
        const auto img = render (W, H, 1.0, exporting);
        for (int y = 0; y < H; y += 5)
            for (int x = 0; x < W; x += 5)
                ASSERT_EQ (img.getPixelAt (x, y).getARGB(), 0xff000000u);
    }
    EXPECT_FALSE (stage.vjOutput.frameFile.exists());
    EXPECT_FALSE (stage.postFX.feedbackImage.isValid());
    EXPECT_FALSE (stage.getFrameImage().isValid());

    set ("blackout", 0.0f);
    const auto live = render (640, 360, 1.0, false);
    const auto exported = render (640, 360, 1.0, true);
    EXPECT_NE (live.getPixelAt (14, 14), exported.getPixelAt (14, 14)); // the HUD box
    EXPECT_EQ (exported.getPixelAt (14, 14), backdrop());
    EXPECT_TRUE (stage.postFX.feedbackImage.isValid());
}

TEST_F (CompositorTest, ZeroSizedBoundsGiveAOnePixelFrame)
{
    juce::Image img (juce::Image::ARGB, 4, 4, true);
    juce::Graphics g (img);
    stage.renderFrameToGraphics (g, { 1.0f, 1.0f, 0.0f, 0.0f }, 0.0, {}, false);
    EXPECT_EQ (stage.getFrameImage().getBounds(), juce::Rectangle<int> (0, 0, 1, 1));
    EXPECT_EQ (img.getPixelAt (1, 1), backdrop());
}

// A scene clip without its own mode shows its factory preset's mode, without a preset the global one.
TEST_F (CompositorTest, SceneClipModeFallbacks)
{
    processor.analyzer.currentFrame = makeSyntheticFrame (1.0f);
    const auto& presets = processor.presetManager.getFactoryPresets();
    ASSERT_GT (presets.size(), 3u);
    const int presetMode = presets[3].visualMode;
    const int otherMode = presetMode == 0 ? 8 : 0;

    auto sceneWith = [&] (int preset, int mode) {
        {
            const juce::ScopedLock sl (model.lock);
            model.sceneClips.clear();
        }
        model.addSceneClip ("S", 0.0, 10.0, preset, mode, sceneTrack, 1, 1);
        return render (W, H, 1.0);
    };

    set ("visual_mode", (float) otherMode);
    const auto byPreset = sceneWith (3, -1);
    const auto byMode = sceneWith (-1, presetMode);
    EXPECT_TRUE (sameBytes (byPreset, byMode));
    const auto byGlobal = sceneWith (-1, -1);
    EXPECT_TRUE (sameBytes (byGlobal, sceneWith (-1, otherMode)));
    EXPECT_FALSE (sameBytes (byGlobal, byPreset));
}

// An animated GIF clip plays its frames on the stage as in an export: a quarter of a second each,
// red, lime, blue and white, and again from the start.
TEST_F (CompositorTest, AnAnimatedPictureClipPlaysItsFramesOnTheStageAndInAnExport)
{
    const juce::Colour colours[] = { red, juce::Colours::lime, blue, juce::Colours::white };
    for (int i = 0; i < 4; ++i)
        solidPng ("frame" + juce::String (i + 1) + ".png", colours[i], 64, 48);
    const auto gif = temp / "anim.gif";
    const auto run = runAndCapture (ProcessLauncher::getSystem(),
                                    { "ffmpeg", "-v", "error", "-y", "-framerate", "4", "-i", (temp / "frame%d.png").getFullPathName(),
                                      "-loop", "0", gif.getFullPathName() },
                                    ProcessOptions::captureOutputAndErrors(), 30000);
    ASSERT_TRUE (run.succeeded()) << run.getOutputText();
    model.addMediaClip ("anim", gif, 0.0, 10.0, mediaTrack, 64, 48, 0.0, 8.0, {});
    {
        const juce::ScopedLock sl (model.lock);
        model.mediaClips.back().isStaticImage = true;
    }
    const struct { double t; juce::Colour colour; } cases[] = {
        { 0.1, red }, { 0.35, juce::Colours::lime }, { 0.6, blue }, { 0.85, juce::Colours::white }, { 1.1, red }, { 7.4, juce::Colours::lime },
    };
    for (const auto& c : cases)
        for (const bool exporting : { false, true })
        {
            const auto frame = render (W, H, c.t, exporting);
            if (c.t == 0.35 && ! exporting)
                writeRender (frame, "compositor_animated_gif_stage_0.35s.png");
            const auto seen = frame.getPixelAt (W / 2, H / 2);
            EXPECT_LE (std::abs (seen.getRed() - c.colour.getRed()) + std::abs (seen.getGreen() - c.colour.getGreen())
                           + std::abs (seen.getBlue() - c.colour.getBlue()), 30)
                << (exporting ? "export" : "stage") << " at " << c.t << " s: " << seen.toDisplayString (false);
        }
}
