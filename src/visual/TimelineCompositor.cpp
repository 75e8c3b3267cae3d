// SPDX-License-Identifier: GPL-3.0-or-later
// The stage's timeline frame: automation, per-frame settings, the visual tracks back to front,
// snap filters, feedback capture, post-processing, the VJ output and the HUD.
#include "core/Parameters.h"
#include "core/VisualModes.h"
#include "visual/SoftwarePixels.h"
#include "visual/VisualizerCanvas.h"
#include <cmath>
#include <map>

namespace gwk
{
namespace
{
juce::Rectangle<int> toWholePixels (juce::Rectangle<float> r)
{
    return { juce::roundToInt (r.getX()), juce::roundToInt (r.getY()), juce::roundToInt (r.getWidth()),
             juce::roundToInt (r.getHeight()) };
}

/** A layer rectangle from a normalised centre and size (the size clamped to 0.05..4) in a W x H frame. */
juce::Rectangle<float> layerRectangle (float centreX, float centreY, float sizeX, float sizeY, int W, int H)
{
    const float w = juce::jlimit (0.05f, 4.0f, sizeX) * (float) W;
    const float h = juce::jlimit (0.05f, 4.0f, sizeY) * (float) H;
    return { centreX * (float) W - w * 0.5f, centreY * (float) H - h * 0.5f, w, h };
}

/** Lends an export's particle swarm to the stage's 3D renderer for one frame. */
struct ScopedParticleLoan
{
    ScopedParticleLoan (Mesh3DRenderer& r, VisualizerCanvas::ExportCompositorState& s) : renderer (r), state (s)
    {
        swapIn();
    }
    ~ScopedParticleLoan() { swapIn(); }
    void swapIn()
    {
        std::swap (renderer.particles, state.particles);
        std::swap (renderer.lastParticleTime, state.lastParticleTime);
    }
    Mesh3DRenderer& renderer;
    VisualizerCanvas::ExportCompositorState& state;

    JUCE_DECLARE_NON_COPYABLE (ScopedParticleLoan)
};

/** The lane values and motion a media track applies to all of its clips in one frame. */
struct MediaTrackMotion
{
    float logoOpacity = 1.0f, speed = 1.0f, saturation = 1.0f, tintSaturation = 1.0f;
    float hueSum = 0.0f, fxAmount = 0.0f, scale = 1.0f, angle = 0.0f;
    int fxMode = 0;
    juce::Point<float> offset;   // lane offset + jitter + drift, normalised
    juce::Colour veilColour;
    float veilStrength = 0.0f, veilCap = 0.0f;
    bool hasVeil = false;
};

/** A media clip's fades at time t: linear ramps up from its start and down to its end, as an audio
    clip's (both may apply). */
float mediaClipFade (const MediaClip& clip, double t)
{
    float gain = 1.0f;
    const double sinceStart = t - clip.timelineStart;
    const double toEnd = clip.timelineStart + clip.duration - t;
    if (clip.fadeIn > 0.001 && sinceStart < clip.fadeIn)
        gain *= (float) juce::jlimit (0.0, 1.0, sinceStart / clip.fadeIn);
    if (clip.fadeOut > 0.001 && toEnd < clip.fadeOut)
        gain *= (float) juce::jlimit (0.0, 1.0, toEnd / clip.fadeOut);
    return gain;
}
} // namespace

//==============================================================================
void VisualizerCanvas::renderFrameToGraphics (juce::Graphics& g, juce::Rectangle<float> bounds, double time,
                                              const juce::String&, bool exporting)
{
    if (! exporting)
    {
        composeTimelineFrame (g, bounds, time, false, { frameImage, layerImage, postFX });
        return;
    }

    // An exported frame never touches the live stage's images, post state or particles. Outside
    // a bracketed export each exported frame gets a state of its own that goes with the call.
    std::unique_ptr<ExportCompositorState> oneShot;
    ExportCompositorState* state = exportState.get();
    if (state == nullptr)
    {
        oneShot = makeExportState();
        state = oneShot.get();
    }

    const ScopedParticleLoan loan (mesh3DRenderer, *state);
    const juce::ScopedValueSetter<bool> exported (drawingExportedFrame, true);
    const softpixels::ScopedWideRowPasses widePasses; // an export draws on its share of the cores, beside its encoder
    composeTimelineFrame (g, bounds, time, true,
                          { state->frameImage, state->layerImage, state->postFX, &state->frameImageIsTarget });
}

/** One frame of the timeline as its tracks are drawn into it, back to front: what every kind of
    track reads, and what the tracks leave for the frame's end (whether a layer was drawn, what the
    readout names). */
struct VisualizerCanvas::TimelineFrame
{
    VisualizerCanvas& canvas;
    TimelineModel& model;
    juce::AudioProcessorValueTreeState& params;
    juce::Graphics& fg;
    CompositorTargets& targets;
    const AudioFeatureFrame& frame;
    const TileGridFrameValues& values;
    const OverlaySettings& overlay;
    const std::vector<SceneClip>& activeScenes;
    const std::vector<MediaClip>& activeMedia;
    const std::vector<std::vector<TimelineModel::ActiveFilterInstance>>& filtersByTarget;
    const std::vector<FactoryPreset>& presets;
    double t = 0.0, tau = 0.0, lyricTime = 0.0;
    bool exporting = false;
    int W = 1, H = 1;
    juce::Rectangle<float> full;
    float pixelScale = 1.0f;
    juce::Colour backdrop;
    int rows = 1, columns = 1, baseMode = 0, numVisualTracks = 0;
    bool baseGridWanted = false;

    // Left by the tracks for the frame's end.
    bool layerDrawn = false;
    int shownMode = 0, shownRows = 1, shownColumns = 1;

    /** The snap filters routed to a layer (a track, or the master route), inside area. */
    void applyFilters (int target, juce::Rectangle<float> area)
    {
        const auto slot = (size_t) (target + 1);
        if (target < TimelineModel::masterRoute || slot >= filtersByTarget.size())
            return;
        for (const auto& f : filtersByTarget[slot])
            targets.postFX.applySnapFilter (fg, area, (int) f.filterType, f.intensity, frame, values.framePalette, t,
                                            pixelScale);
    }

    void drawBaseGrid (float opacity)
    {
        juce::Graphics::ScopedSaveState saved (fg);
        fg.setOpacity (std::min (1.0f, opacity));
        canvas.renderTileGrid (fg, full, rows, columns, baseMode, true, values);
        fg.setOpacity (1.0f);
    }

    /** A track lane's plain value at t, or the default without a lane. */
    float trackValue (int track, const char* id, float fallback) const
    {
        if (! model.hasTrackAutomation (track, id))
            return fallback;
        auto* parameter = params.getParameter (id);
        if (parameter == nullptr)
            return fallback;
        const float v = model.evaluateTrackAutomation (track, id, t, parameter->getValue());
        return parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, v));
    }

    void drawSceneTrack (int track);
    void drawLyricsTrack (int track, const juce::String& text, float alpha, float offsetY);
    void drawLogoTrack (int track);
    void drawMediaTrack (int track);
};

void VisualizerCanvas::TimelineFrame::drawSceneTrack (int track)
{
    const float opacity = model.getTrackOpacityAtTime (track, t);
    if (opacity <= 0.001f)
        return;

    std::vector<SceneClip> clips;
    for (const auto& c : activeScenes)
        if (c.track == track)
            clips.push_back (c);
    if (clips.empty() && activeScenes.size() == 1 && numVisualTracks == 1)
        clips.push_back (activeScenes.front());

    if (clips.empty())
    {
        if (baseGridWanted && ! layerDrawn)
        {
            drawBaseGrid (opacity);
            layerDrawn = true;
        }
        return;
    }

    for (const auto& clip : clips)
    {
        const auto rect = layerRectangle (clip.posX, clip.posY, clip.scaleX, clip.scaleY, W, H);
        int mode = baseMode;
        if (clip.visualMode >= 0)
            mode = std::min (clip.visualMode, kNumVisualModes - 1);
        else if (clip.factoryPreset >= 0 && clip.factoryPreset < (int) presets.size())
            mode = clampVisualMode (presets[(size_t) clip.factoryPreset].visualMode);
        const int clipRows = juce::jlimit (1, 6, clip.gridRows);
        const int clipCols = juce::jlimit (1, 6, clip.gridCols);
        shownMode = mode;
        shownRows = clipRows;
        shownColumns = clipCols;

        if (! layerDrawn)
        {
            juce::Graphics::ScopedSaveState saved (fg);
            fg.reduceClipRegion (toWholePixels (rect));
            fg.setOpacity (std::min (1.0f, opacity));
            canvas.renderTileGrid (fg, rect, clipRows, clipCols, mode, true, values);
            fg.setOpacity (1.0f);
        }
        else
        {
            // A later layer covers its rectangle with its own backdrop, drawn apart
            // so that its opacity applies to the layer as a whole.
            auto& layer = targets.layerImage;
            if (! layer.isValid() || layer.getWidth() != W || layer.getHeight() != H)
                layer = juce::Image (juce::Image::ARGB, W, H, true);
            softpixels::clearImage (layer);
            {
                juce::Graphics lg (layer);
                lg.reduceClipRegion (toWholePixels (rect));
                lg.setColour (backdrop);
                lg.fillRect (rect);
                canvas.renderTileGrid (lg, rect, clipRows, clipCols, mode, false, values);
            }
            fg.setOpacity (std::min (1.0f, opacity));
            if (! softpixels::drawImageAt (fg, layer, 0, 0))
                fg.drawImageAt (layer, 0, 0);
            fg.setOpacity (1.0f);
        }
        layerDrawn = true;
    }
    applyFilters (track, full);
}

void VisualizerCanvas::TimelineFrame::drawLyricsTrack (int track, const juce::String& text, float alpha, float offsetY)
{
    if (text.isNotEmpty() && alpha > 0.001f && overlay.enabled)
    {
        auto settings = overlay;
        settings.enabled = true;
        settings.lyric = text;
        settings.textOpacity = alpha;
        settings.textOffsetY = offsetY;
        canvas.overlayRenderer.renderLyricOverlay (fg, full, settings, frame, values.framePalette);
    }
    applyFilters (track, full);
}

void VisualizerCanvas::TimelineFrame::drawLogoTrack (int track)
{
    const bool visible = model.isLogoVisibleAtTimeOnTrack (track, lyricTime);
    const float alpha = overlay.logoOpacity * model.getLogoTrackOpacityAtTime (lyricTime)
                        * model.getTrackOpacityAtTime (track, lyricTime);
    if (visible && alpha > 0.001f && overlay.enabled)
    {
        auto settings = overlay;
        settings.enabled = true;
        settings.logoEnabled = true;
        settings.logoOpacity = alpha;
        // A clip that names a picture of its own shows it; one without shows the project's logo.
        auto& overlayRenderer = canvas.overlayRenderer;
        const auto picture = overlayRenderer.clipLogoPicture (model.getLogoSourceAtTimeOnTrack (track, lyricTime));
        overlayRenderer.renderLogoOverlay (fg, full, settings, frame, values.framePalette, tau, &picture);
    }
    applyFilters (track, full);
}

void VisualizerCanvas::TimelineFrame::drawMediaTrack (int track)
{
    const float opacity = model.getMediaTrackOpacityAtTime (track, t);
    if (opacity <= 0.001f)
        return;

    bool anyClip = false;
    for (const auto& c : activeMedia)
        anyClip = anyClip || c.track == track;
    if (! anyClip)
    {
        applyFilters (track, full);
        return;
    }

    const Camera3DSettings& camera = values.camera;
    const ColorPalette& palette = values.framePalette;

    // Lane values and motion, once for the track.
    const bool hasKickLane = model.hasTrackAutomation (track, "cam_kick_zoom_punch");
    const float kick = trackValue (track, "cam_kick_zoom_punch", camera.beatZoom);
    const float shake = trackValue (track, "cam_shake", camera.shake);
    const float orbit = trackValue (track, "cam_auto_orbit", 0.0f);
    const float distance = trackValue (track, "cam_distance", 4.2f);
    const float roll = trackValue (track, "cam_roll", 0.0f);
    MediaTrackMotion m;
    const float logoScale = trackValue (track, "overlay_logo_scale", 1.0f);
    m.logoOpacity = trackValue (track, "overlay_logo_opacity", 1.0f);
    const float offsetX = model.hasTrackAutomation (track, "overlay_logo_pos_x")
                              ? trackValue (track, "overlay_logo_pos_x", 0.5f) - 0.5f : 0.0f;
    const float offsetY = model.hasTrackAutomation (track, "overlay_logo_pos_y")
                              ? trackValue (track, "overlay_logo_pos_y", 0.5f) - 0.5f : 0.0f;
    const float rotation = trackValue (track, "overlay_logo_rotation", 0.0f);
    m.fxAmount = trackValue (track, "overlay_logo_fx_amount", 0.0f);
    m.speed = trackValue (track, "anim_speed", 1.0f);
    const float brightness = trackValue (track, "color_brightness", 1.0f);
    m.saturation = trackValue (track, "color_saturation", 1.0f);
    const float hue = trackValue (track, "color_hue_shift", 0.0f);
    const float pitchToHue = trackValue (track, "color_pitch_to_hue", 0.0f);
    m.fxMode = overlay.logoFxMode;

    const float ft = (float) tau;
    const float energy = 0.4f * frame.bandBass + 0.55f * frame.beatEnvelope + 0.25f * frame.bandSub
                         + 0.2f * frame.rms;
    float pulse;
    if (energy < 0.02f)
    {
        const float s = 0.5f * std::sin (7.85f * ft) + 0.5f;
        pulse = s * s * 0.28f + (hasKickLane ? 0.25f : 0.0f);
    }
    else
    {
        pulse = energy + (hasKickLane ? 0.18f : 0.0f);
    }
    const float jm = 0.04f * frame.bandBass + 0.03f * frame.beatEnvelope + 0.015f;
    const juce::Point<float> jitter (shake * jm * std::sin (43.0f * ft), shake * jm * std::cos (37.0f * ft));
    const float e = m.fxMode == 4 ? m.fxAmount : 0.0f;
    const juce::Point<float> drift ((0.06f * orbit + e * 0.04f) * std::sin (2.2f * ft),
                                    (0.03f * orbit + e * 0.025f) * std::cos (4.4f * ft));
    const float breathe = m.fxMode == 0
                              ? (0.35f * frame.bandBass + 0.55f * frame.beatEnvelope) * m.fxAmount
                              : 0.0f;
    const float zoom = juce::jlimit (0.25f, 4.0f, 4.2f / std::max (distance, 1.0f))
                       * (1.0f + kick * pulse + breathe);
    m.scale = logoScale * zoom;
    m.angle = roll + rotation + (m.fxMode == 3 ? 90.0f * ft * m.fxAmount : 0.0f);
    m.offset = { offsetX + jitter.x + drift.x, offsetY + jitter.y + drift.y };
    if (brightness < 0.99f)
    {
        m.hasVeil = true;
        m.veilColour = juce::Colours::black;
        m.veilStrength = 1.0f - brightness;
        m.veilCap = 0.9f;
    }
    else if (brightness > 1.01f)
    {
        m.hasVeil = true;
        m.veilColour = juce::Colours::white;
        m.veilStrength = (brightness - 1.0f) * 0.55f;
        m.veilCap = 0.7f;
    }
    m.tintSaturation = juce::jlimit (0.25f, 1.0f, m.saturation);
    m.hueSum = frame.spectralCentroid * pitchToHue + hue;

    static constexpr std::pair<const char*, FXFilterType> laneFilters[] = {
        { "fx_glitch", FXFilterType::Glitch },
        { "fx_bloom", FXFilterType::BloomGlow },
        { "fx_chromatic", FXFilterType::ChromaticAberration },
        { "fx_crt_scanlines", FXFilterType::CrtScanlines },
        { "fx_pixelate", FXFilterType::Pixelate8Bit },
        { "fx_feedback_trail", FXFilterType::FeedbackTrails },
        { "fx_vignette", FXFilterType::CinemaVignette },
    };

    for (const auto& clip : activeMedia)
    {
        if (clip.track != track)
            continue;
        const float a = juce::jlimit (0.0f, 1.0f, clip.opacity * opacity * m.logoOpacity * mediaClipFade (clip, t));
        if (a <= 0.001f)
            continue;

        auto timed = clip;
        timed.playbackSpeed = juce::jlimit (0.1f, 4.0f, clip.playbackSpeed * m.speed);
        const auto image = model.getMediaFrameForClip (timed, t, W, H, exporting);
        if (! image.isValid())
            continue;

        const auto rect = layerRectangle (clip.posX + m.offset.x, clip.posY + m.offset.y,
                                          clip.scaleX * m.scale, clip.scaleY * m.scale, W, H);

        if (m.fxMode == 5 && m.fxAmount > 0.02f)
        {
            const float spread = (0.18f * frame.bandBass + 0.14f) * m.fxAmount;
            const std::pair<float, float> echoes[] = { { 3.0f, 0.06f }, { 2.0f, 0.09f }, { 1.0f, 0.18f } };
            for (const auto& [steps, weight] : echoes)
            {
                const float k = 1.0f + spread * steps;
                fg.setOpacity (a * weight * m.fxAmount);
                fg.drawImage (image, rect.withSizeKeepingCentre (rect.getWidth() * k,
                                                                 rect.getHeight() * k));
            }
            fg.setOpacity (1.0f);
        }

        {
            juce::Graphics::ScopedSaveState saved (fg);
            if (std::abs (m.angle) > 0.1f)
                fg.addTransform (juce::AffineTransform::rotation (
                    m.angle * juce::MathConstants<float>::pi / 180.0f, rect.getCentreX(),
                    rect.getCentreY()));
            fg.setOpacity (a);
            fg.drawImage (image, rect);
            fg.setOpacity (1.0f);
        }

        if (m.hasVeil)
        {
            fg.setColour (m.veilColour.withAlpha (juce::jlimit (0.0f, m.veilCap, m.veilStrength * a)));
            fg.fillRect (rect);
        }
        if (m.saturation < 0.98f)
        {
            fg.setColour (juce::Colour (0xff808080).withAlpha (
                juce::jlimit (0.0f, 0.65f, (1.0f - m.saturation) * 0.55f * a)));
            fg.fillRect (rect);
        }
        const float f = m.hueSum - std::trunc (m.hueSum);
        if (f > 0.01f)
        {
            fg.setColour (juce::Colour::fromHSV (f, m.tintSaturation, 1.0f,
                                                 juce::jlimit (0.0f, 0.42f, f * 0.45f * a)));
            fg.fillRect (rect);
        }

        for (const auto& [id, filter] : laneFilters)
            if (model.hasTrackAutomation (track, id))
                targets.postFX.applySnapFilter (fg, rect, (int) filter, trackValue (track, id, 0.0f),
                                                frame, palette, t, pixelScale);
    }
    applyFilters (track, full);
}

void VisualizerCanvas::composeTimelineFrame (juce::Graphics& g, juce::Rectangle<float> bounds, double time,
                                             bool exporting, CompositorTargets targets)
{
    auto& model = processor.timelineModel;
    auto& params = processor.parameters;
    const double t = exporting ? time : model.playheadSeconds.load();
    const double tau = time;

    model.applyTimelineAutomationToAPVTS (params, t);
    if (! exporting)
        lastDrawnTileModes.fill (-1); // this frame records afresh what its wall tiles show

    if (plain ("blackout") > 0.5f)
    {
        g.setColour (juce::Colours::black);
        g.fillRect (bounds);
        return;
    }

    const AudioFeatureFrame& frame = processor.analyzer.getCurrentFrame();
    // The shaders' audio image feeds the live OpenGL pass only; exported frames leave it alone.
    if (! exporting)
        updateShaderAudioImage (frame);

    const int W = std::max (1, juce::roundToInt (bounds.getWidth()));
    const int H = std::max (1, juce::roundToInt (bounds.getHeight()));
    const juce::Rectangle<float> full (0.0f, 0.0f, (float) W, (float) H);

    // Sizes in pixels are the reference frame's, scaled to this frame: the stage and an export of
    // any size show the same picture.
    const float pixelScale = framePixelScale ((float) W, (float) H);

    // Per-frame values, every parameter read once.
    const auto offsets = modulationMatrix.evaluate (params, frame, tau);
    const TileGridFrameValues values = [&] {
        auto v = buildFrameValues (frame, tau, offsets);
        v.exported = exporting;
        v.camera.pixelScale = pixelScale;
        v.gap *= pixelScale;
        return v;
    }();
    const ColorPalette& palette = values.framePalette;
    const auto backdrop = palette.background.darker (plain ("color_bg_darkness", 0.88f));

    PostFXSettings post;
    post.bloom = juce::jlimit (0.0f, 1.0f, plain ("fx_bloom") + offsets[modTargetBloom]);
    post.glitch = juce::jlimit (0.0f, 1.0f, plain ("fx_glitch") + offsets[modTargetGlitch]);
    post.chromatic = juce::jlimit (0.0f, 1.0f, plain ("fx_chromatic") + offsets[modTargetChromatic]);
    post.crt = plain ("fx_crt_scanlines");
    post.kaleidoscope = (int) plain ("fx_kaleidoscope", 1.0f);
    post.mirror = (int) plain ("fx_mirror_mode");
    post.pixelate = plain ("fx_pixelate");
    post.feedback = plain ("fx_feedback_trail");
    post.vignette = plain ("fx_vignette");
    post.pixelScale = pixelScale;

    const int rows = juce::jlimit (1, 6, (int) plain ("grid_rows", 1.0f));
    const int columns = juce::jlimit (1, 6, (int) plain ("grid_cols", 1.0f));
    const int baseMode = (int) plain ("visual_mode");

    // An exported frame is composed straight into the caller's image when that image is exactly
    // the frame: its final copy would be a plain blend of opaque pixels (the backdrop is opaque and
    // every later step blends onto it), that is the frame's own bytes.
    auto& frameImg = targets.frameImage;
    bool drawnIntoTarget = false;
    if (targets.frameImageIsTarget != nullptr)
    {
        softpixels::Surface surface;
        const juce::Point<int> origin (juce::roundToInt (bounds.getX()), juce::roundToInt (bounds.getY()));
        if (backdrop.isOpaque() && softpixels::findSurface (g, surface) && surface.fillAlpha == 255
            && surface.image.getWidth() == W && surface.image.getHeight() == H && surface.offset + origin == juce::Point<int>()
            && ! surface.clipEmpty && surface.clip == surface.image.getBounds())
        {
            frameImg = surface.image;
            drawnIntoTarget = true;
        }
        else if (*targets.frameImageIsTarget)
        {
            frameImg = {}; // never compose into an image the caller drew into before
        }
        *targets.frameImageIsTarget = drawnIntoTarget;
    }
    if (! frameImg.isValid() || frameImg.getWidth() != W || frameImg.getHeight() != H)
        frameImg = juce::Image (juce::Image::ARGB, W, H, true);

    const auto activeScenes = model.getActiveSceneClipsAtTime (t);
    // The A/V offset makes up for the delay of the sound the user hears from the studio: the stage
    // shows its lines and logos that much later, as its analysis does. A film carries its own sync,
    // so an export draws them at their times (as it analyses without the offset).
    const double lyricTime = exporting ? std::max (0.0, t) : std::max (0.0, t - (double) plain ("av_sync_offset_ms") / 1000.0);

    OverlaySettings overlay;
    overlay.enabled = plain ("overlay_enabled", 1.0f) > 0.5f;
    overlay.textScale = plain ("overlay_text_scale", 1.0f);
    overlay.textBounce = plain ("overlay_text_bounce");
    overlay.textPosY = plain ("overlay_text_pos_y", 0.86f);
    overlay.textStyle = (int) plain ("overlay_text_style");
    overlay.logoScale = plain ("overlay_logo_scale", 1.0f);
    overlay.logoOpacity = plain ("overlay_logo_opacity", 0.85f);
    overlay.logoFxMode = (int) plain ("overlay_logo_fx_mode");
    overlay.logoFxAmount = plain ("overlay_logo_fx_amount");
    overlay.logoPosX = plain ("overlay_logo_pos_x", 0.86f);
    overlay.logoPosY = plain ("overlay_logo_pos_y", 0.16f);
    overlay.logoRotation = plain ("overlay_logo_rotation");
    overlay.showEmblem = plain ("overlay_show_emblem") > 0.5f;

    const auto activeMedia = model.getActiveMediaClipsAtTime (t);
    const bool baseGridWanted = activeScenes.empty() && processor.baseGridWhenNoScene.load();

    // The readout names what is drawn: the front scene layer's mode and grid, else the base grid's.
    int shownMode = baseMode, shownRows = rows, shownColumns = columns;

    // What the frame needs of the track list, copied under the model's lock in one go.
    struct TrackEntry { int index; TimelineTrackType type; };
    std::vector<TrackEntry> visualTracks;
    int numVisualTracks = 0;
    {
        const auto order = model.getVisualTracksInCompositingOrder();
        const juce::ScopedLock sl (model.lock);
        numVisualTracks = model.getNumVisualTracks();
        for (int index : order)
            if (index >= 0 && index < (int) model.tracks.size() && ! model.tracks[(size_t) index].muted)
                visualTracks.push_back ({ index, model.tracks[(size_t) index].type });
    }

    const auto& presets = processor.presetManager.getFactoryPresets();

    // The text tracks' lines of this frame. Lines of several tracks shown at once are set apart: the
    // rearmost text track keeps the text's place and each one in front of it stands clear of the
    // lines behind it (above them when the text sits in the lower half, else below them), so a text
    // track added in front never covers the lines already there.
    struct TrackText { juce::String text; float alpha = 0.0f; float offsetY = 0.0f; };
    std::map<int, TrackText> trackTexts;
    {
        std::vector<int> textTracks;
        for (const auto& entry : visualTracks)
            if (entry.type == TimelineTrackType::Lyrics)
                textTracks.push_back (entry.index); // back to front

        const bool stacked = overlayRenderer.titleText.isEmpty(); // a title shows alike on every text track
        const float direction = juce::jlimit (0.08f, 0.92f, overlay.textPosY) >= 0.5f ? -1.0f : 1.0f;
        float nextEdge = 0.0f; // where the next block may begin, as a fraction of the height
        bool first = true;
        for (int track : textTracks)
        {
            TrackText tt;
            tt.text = model.getActiveLyricAtTimeOnTrack (track, lyricTime);
            tt.alpha = model.getActiveLyricOpacityAtTime (lyricTime) * model.getTrackOpacityAtTime (track, lyricTime);
            if (stacked && tt.text.isNotEmpty() && tt.alpha > 0.001f && overlay.enabled)
            {
                auto settings = overlay;
                settings.lyric = tt.text;
                const auto layout = OverlayRenderer::layoutText (tt.text, full, settings, frame);
                const float half = layout.block.getHeight() * 0.5f / (float) H;
                const float gap = 0.25f * layout.fontHeight / (float) H;
                if (! first)
                    tt.offsetY = nextEdge + direction * (gap + half);
                nextEdge = tt.offsetY + direction * half;
                first = false;
            }
            trackTexts[track] = tt;
        }
    }

    {
        juce::Graphics fg (frameImg);
        if (! softpixels::fillRectWithColour (fg, full, backdrop))
            fg.fillAll (backdrop);
        targets.postFX.renderFeedbackTrailUnderlay (fg, full, post.feedback);

        // Every layer's snap filters, routed once for the frame.
        const auto filtersByTarget = model.getActiveFXFiltersOfAllTracksAtTime (t);
        TimelineFrame tracks { .canvas = *this, .model = model, .params = params, .fg = fg, .targets = targets,
                               .frame = frame, .values = values, .overlay = overlay, .activeScenes = activeScenes,
                               .activeMedia = activeMedia, .filtersByTarget = filtersByTarget, .presets = presets,
                               .t = t, .tau = tau, .lyricTime = lyricTime, .exporting = exporting, .W = W, .H = H,
                               .full = full, .pixelScale = pixelScale, .backdrop = backdrop, .rows = rows,
                               .columns = columns, .baseMode = baseMode, .numVisualTracks = numVisualTracks,
                               .baseGridWanted = baseGridWanted, .layerDrawn = false, .shownMode = baseMode,
                               .shownRows = rows, .shownColumns = columns };

        for (const auto& entry : visualTracks)
        {
            const int track = entry.index;
            switch (entry.type)
            {
                case TimelineTrackType::Scene: tracks.drawSceneTrack (track); break;
                case TimelineTrackType::Lyrics:
                {
                    const auto& line = trackTexts[track];
                    tracks.drawLyricsTrack (track, line.text, line.alpha, line.offsetY);
                    break;
                }
                case TimelineTrackType::Logo: tracks.drawLogoTrack (track); break;
                case TimelineTrackType::Media: tracks.drawMediaTrack (track); break;
                case TimelineTrackType::Audio:
                case TimelineTrackType::FX:
                default:
                    break;
            }
        }

        if (baseGridWanted && ! tracks.layerDrawn)
            tracks.drawBaseGrid (1.0f);

        tracks.applyFilters (TimelineModel::masterRoute, full);
        shownMode = tracks.shownMode;
        shownRows = tracks.shownRows;
        shownColumns = tracks.shownColumns;
    }

    // The next frame's trail is taken before the post effects.
    targets.postFX.captureFrameForFeedback (frameImg);
    {
        juce::Graphics pg (frameImg);
        targets.postFX.applyPostFX (pg, full, post, frame, palette, tau);
    }

    if (vjOutput.enabled)
        vjOutput.publishFrame (frameImg);

    if (! drawnIntoTarget)
    {
        const int x = juce::roundToInt (bounds.getX()), y = juce::roundToInt (bounds.getY());
        if (! softpixels::drawImageAt (g, frameImg, x, y))
            g.drawImageAt (frameImg, x, y);
    }

    if (! exporting && hudEnabled)
        drawHudTelemetry (g, bounds, frame, palette, shownMode, shownRows, shownColumns);
}
} // namespace gwk
