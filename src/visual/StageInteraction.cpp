// SPDX-License-Identifier: GPL-3.0-or-later
// Shaping the show on the stage: the layer gizmo (pick, hit-test, write-back, drawing), the
// pointer gestures that drive it, file drops, effect drops from the pool and the stage menu.
#include "core/Parameters.h"
#include "core/VisualModes.h"
#include "look/PopUpLook.h"
#include "visual/ModelAssetLoader.h"
#include "visual/ScriptFonts.h"
#include "visual/TileGrid.h"
#include "visual/VisualizerCanvas.h"
#include <cmath>

namespace gwk
{
namespace
{
// Distance in pixels, measured from a handle's centre and inclusive, within which a press grips
// it. The gripping area is thus a circle that reaches past the drawn square, which is 7.5 or 10
// pixels wide.
constexpr float handleReach = 11.0f;
// Least side in pixels that pulling an edge leaves. The snapping and clamping that follow can
// still change it: 20 pixels of a 1000-pixel frame is 0.02, which clampSize raises to 0.05, or 50
// pixels.
constexpr float minimumDragPixels = 20.0f;
// With fine-tuning on, 100 pixels of pointer travel count as 18.
constexpr float fineTuneFactor = 0.18f;
// Measured as a fraction of the frame, so the pull towards the middle reaches 18 pixels to either
// side in a frame 1000 pixels wide.
constexpr float centreSnapDistance = 0.018f;
constexpr float sizeSnapStep = 0.05f;
const juce::Colour gizmoAccent (0xffe15a3eu), gizmoFineTuneAccent (0xff38bdf8u), gizmoDark (0xff111114u);

// Sizes are fractions of the frame, from a twentieth of it to four times its side.
float clampSize (float v) { return juce::jlimit (0.05f, 4.0f, v); }
// A centre may leave the frame by up to one full frame length on either side, so a large layer can
// be pushed partly or wholly out of view.
float clampCentre (float v) { return juce::jlimit (-1.0f, 2.0f, v); }

/** Rounds a normalised size to the nearest multiple of 5 % (halves away from zero). */
float snapSize (float v) { return clampSize (std::round (v / sizeSnapStep) * sizeSnapStep); }

bool isCorner (int h)
{
    using C = VisualizerCanvas;
    return h == C::TopLeft || h == C::TopRight || h == C::BottomLeft || h == C::BottomRight;
}
// A corner answers yes to one horizontal and one vertical test of these four, an edge handle to a
// single one, and Body to none. That lets computeDragGeometry treat the two axes separately.
bool movesLeft (int h) { using C = VisualizerCanvas; return h == C::TopLeft || h == C::Left || h == C::BottomLeft; }
bool movesRight (int h) { using C = VisualizerCanvas; return h == C::TopRight || h == C::Right || h == C::BottomRight; }
bool movesTop (int h) { using C = VisualizerCanvas; return h == C::TopLeft || h == C::Top || h == C::TopRight; }
bool movesBottom (int h) { using C = VisualizerCanvas; return h == C::BottomLeft || h == C::Bottom || h == C::BottomRight; }

/** The eight handle points of a rectangle, in hit-test order. */
std::array<std::pair<int, juce::Point<float>>, 8> handlePoints (juce::Rectangle<float> r)
{
    using C = VisualizerCanvas;
    const float cx = r.getCentreX(), cy = r.getCentreY();
    return { { { C::TopLeft, { r.getX(), r.getY() } },
               { C::TopRight, { r.getRight(), r.getY() } },
               { C::BottomLeft, { r.getX(), r.getBottom() } },
               { C::BottomRight, { r.getRight(), r.getBottom() } },
               { C::Top, { cx, r.getY() } },
               { C::Bottom, { cx, r.getBottom() } },
               { C::Left, { r.getX(), cy } },
               { C::Right, { r.getRight(), cy } } } };
}

/** Inside with the left and top edges inclusive, the right and bottom ones exclusive. */
bool insideHalfOpen (juce::Rectangle<float> r, juce::Point<float> p)
{
    // The half-open edges mean that two rectangles sharing a border do not both claim a point on
    // it, and that an empty rectangle contains no point.
    return p.x >= r.getX() && p.y >= r.getY() && p.x < r.getRight() && p.y < r.getBottom();
}

// buildCanvasMenu indexes this by category number, running to kNumVisualModes / kModesPerCategory,
// so the list needs at least that many entries in mode order.
const char* const categoryMenuNames[] = {
    "1. 2D Spectrum Analyzers",         "2. 2D Oscilloscopes & Waves",      "3. Stereo Goniometer & Meters",
    "4. 2D Sacred Geometry",            "5. 3D Reactive Meshes",            "6. 3D FFT Waterfall Terrain",
    "7. 3D Particle Swarms",            "8. 3D Raymarched Tunnels & SDF",   "9. Plasma, Voronoi & Cyber Grids",
    "10. Custom GLSL & .OBJ 3D Loader"
};

// The position in the list is the palette number: entry p gets menu id 201 + p, and
// handleCanvasMenuResult subtracts 201 again. Reordering the names would attach them to other
// palettes.
const char* const paletteMenuNames[] = {
    "Cyberpunk Neon (Cyan / Magenta)",
    "Solar Flare (Gold / Crimson / Deep Violet)",
    "Matrix Phosphor (Emerald / Lime / Black)",
    "Arctic Aurora (Teal / Violet / Ice White)",
    "Synthwave Sunset (Orange / Hot Pink / Indigo)",
    "Monochrome Studio (Pure White / Slate)",
    "Acid Rave (UV Green / Electric Yellow / Blue)",
    "Deep Ocean Bioluminescence (Aqua / Cobalt / Coral)",
    "Infrared Thermal (Blue / Purple / Red / White)",
    "Rainbow Spectrum (Full HSV Audio Cycle)"
};

// Marks a drag as carrying a visual mode; the mode number follows directly after the colon.
constexpr const char* modeDragPrefix = "GWK_MODE:";
} // namespace

//==============================================================================
juce::Rectangle<float> VisualizerCanvas::computeLayerScreenBounds (juce::Rectangle<float> b, float centreX,
                                                                   float centreY, float width, float height) const
{
    // Turns a centre and size given as fractions of the frame into pixels. In a 1000 x 500 frame
    // at the origin, centre (0.5, 0.5) and size 0.35 x 0.35 give a 350 x 175 rectangle at (325,
    // 162.5). The size is clamped here, the centre is taken as given.
    const float sw = clampSize (width) * b.getWidth();
    const float sh = clampSize (height) * b.getHeight();
    return { b.getX() + centreX * b.getWidth() - sw * 0.5f, b.getY() + centreY * b.getHeight() - sh * 0.5f, sw, sh };
}

// Finds the layer the gizmo belongs to, trying in turn the layer being dragged, what the selected
// track offers at the playhead, then an active media clip and an active scene clip from elsewhere.
// The result carries its own copy of the geometry, so callers can use it after the model's lock is
// released.
VisualizerCanvas::ActiveLayerInfo VisualizerCanvas::resolveActiveTransformLayer (juce::Rectangle<float> bounds) const
{
    auto& model = processor.timelineModel;

    // A clip's placement; with withIdentity also which clip it is (a drag keeps the layer's own).
    auto fromClip = [&] (ActiveLayerInfo layer, const auto& c, LayerKind kind, int i, bool withIdentity) {
        // A drag passes false: kind, index and label stay as they were at the press, while the
        // geometry below is read afresh, so the gizmo follows what applyLayerTransform has just
        // written.
        if (withIdentity)
        {
            layer.kind = kind;
            layer.clipIndex = i;
            layer.trackIndex = c.track;
            layer.label = model.getTrackCode (c.track) + ": " + c.name;
        }
        layer.centreX = c.posX, layer.centreY = c.posY, layer.width = c.scaleX, layer.height = c.scaleY;
        layer.screenBounds = computeLayerScreenBounds (bounds, c.posX, c.posY, c.scaleX, c.scaleY);
        return layer;
    };
    auto fromMedia = [&] (ActiveLayerInfo layer, int i, bool withIdentity) {
        const auto& c = model.mediaClips[(size_t) i];
        layer = fromClip (layer, c, MediaClipLayer, i, withIdentity);
        // A clip without a known video size counts as 1920 x 1080, so the label and the aspect fit
        // have usable numbers.
        layer.sourceWidth = c.videoWidth > 0 ? c.videoWidth : 1920;
        layer.sourceHeight = c.videoHeight > 0 ? c.videoHeight : 1080;
        return layer;
    };
    auto fromScene = [&] (ActiveLayerInfo layer, int i, bool withIdentity) {
        return fromClip (layer, model.sceneClips[(size_t) i], SceneClipLayer, i, withIdentity);
    };
    auto withOverlayGeometry = [&] (ActiveLayerInfo layer) {
        if (layer.kind == TitleOverlay)
        {
            // The title has one scale parameter, so its box is derived from it: scale 1 gives 0.65
            // x 0.14 of the frame. applyLayerTransform divides the width by the same 0.65, so the
            // two factors must change together. The horizontal centre is fixed.
            const float scale = plain ("overlay_text_scale", 1.0f);
            layer.centreX = 0.5f;
            layer.centreY = plain ("overlay_text_pos_y", 0.86f);
            layer.width = juce::jlimit (0.15f, 1.8f, scale * 0.65f);
            layer.height = juce::jlimit (0.06f, 0.8f, scale * 0.14f);
        }
        else
        {
            // The logo's width is 0.22 of the frame's at scale 1. Its height is multiplied by the
            // frame's aspect ratio to make the box square in pixels: in a 1600 x 800 frame, 0.22
            // and 0.44 both come to 352 pixels, as long as neither limit applies.
            const float u = 0.22f * plain ("overlay_logo_scale", 1.0f);
            layer.centreX = plain ("overlay_logo_pos_x", 0.86f);
            layer.centreY = plain ("overlay_logo_pos_y", 0.16f);
            layer.width = juce::jlimit (0.05f, 1.5f, u);
            layer.height = juce::jlimit (0.05f, 1.5f, u * bounds.getWidth() / std::max (bounds.getHeight(), 1.0f));
        }
        layer.screenBounds = computeLayerScreenBounds (bounds, layer.centreX, layer.centreY, layer.width, layer.height);
        return layer;
    };
    auto overlayOf = [&] (int kind, int track) {
        ActiveLayerInfo layer;
        layer.kind = kind;
        layer.trackIndex = track;
        layer.label = model.getTrackCode (track) + (kind == TitleOverlay ? ": Title / Lyrics" : ": Logo Overlay");
        return withOverlayGeometry (layer);
    };

    // Held until the return, because a clip index is valid only as long as the clip and track
    // lists do not change between finding it and reading it.
    const juce::ScopedLock sl (model.lock);

    // The layer gripped at the press stays the target for the whole drag, even when the playhead
    // runs past its clip. The index is checked against the list's current length, and if it no
    // longer fits, the ordinary choice below takes over.
    if (layerDragActive && dragLayer.kind != NoLayer)
    {
        if (dragLayer.kind == MediaClipLayer && juce::isPositiveAndBelow (dragLayer.clipIndex, (int) model.mediaClips.size()))
            return fromMedia (dragLayer, dragLayer.clipIndex, false);
        if (dragLayer.kind == SceneClipLayer && juce::isPositiveAndBelow (dragLayer.clipIndex, (int) model.sceneClips.size()))
            return fromScene (dragLayer, dragLayer.clipIndex, false);
        if (dragLayer.kind == TitleOverlay || dragLayer.kind == LogoOverlay)
            return withOverlayGeometry (dragLayer);
    }

    const int s = model.selectedTrackIndex.load();
    const double t = model.playheadSeconds.load();
    if (juce::isPositiveAndBelow (s, (int) model.tracks.size()))
    {
        // A selected track that yields no layer, such as an audio track or a scene track with no
        // clip at the playhead, leaves the switch and the search goes on without regard to the
        // selection.
        switch (model.tracks[(size_t) s].type)
        {
            case TimelineTrackType::Scene:
                if (const int i = model.getActiveSceneClipIndexAtTime (t, s); i >= 0)
                    return fromScene ({}, i, true);
                break;
            case TimelineTrackType::Lyrics: return overlayOf (TitleOverlay, s);
            case TimelineTrackType::Logo: return overlayOf (LogoOverlay, s);
            case TimelineTrackType::Media:
            {
                // A clip on the selected media track comes first; failing that, the query is
                // repeated with -1 in place of the track.
                int i = model.getActiveMediaClipIndexAtTime (t, s);
                if (i < 0)
                    i = model.getActiveMediaClipIndexAtTime (t, -1);
                if (i >= 0)
                    return fromMedia ({}, i, true);
                break;
            }
            case TimelineTrackType::Audio:
            case TimelineTrackType::FX:
            default: break;
        }
    }

    // Media is tried before scenes, so where both are active at the playhead the gizmo goes to the
    // media clip.
    if (const int i = model.getActiveMediaClipIndexAtTime (t, -1); i >= 0)
        return fromMedia ({}, i, true);
    if (const int i = model.getActiveSceneClipIndexAtTime (t, -1); i >= 0)
        return fromScene ({}, i, true);
    return {};
}

// Chooses the layer for a press or double click. The active layer wins if the point touches it or
// its handles, even where another clip overlaps it; next come the media clips at the playhead. If
// none is hit, the active layer is returned although the point missed it, so a press on empty
// stage can still move it.
VisualizerCanvas::ActiveLayerInfo VisualizerCanvas::pickLayerAtCanvasPoint (juce::Point<float> point,
                                                                            juce::Rectangle<float> bounds) const
{
    auto active = resolveActiveTransformLayer (bounds);
    if (active.kind != NoLayer && hitTestTransformHandles (point, active.screenBounds) != NoHandle)
        return active;

    auto& model = processor.timelineModel;
    const juce::ScopedLock sl (model.lock);
    const double t = model.playheadSeconds.load();
    // Runs from the end of the list, so where clips overlap the later one is picked.
    for (int i = (int) model.mediaClips.size() - 1; i >= 0; --i)
    {
        const auto& c = model.mediaClips[(size_t) i];
        const bool trackKnown = juce::isPositiveAndBelow (c.track, (int) model.tracks.size());
        // A clip whose track index is out of range has no mute state to read and stays pickable.
        if (trackKnown && model.tracks[(size_t) c.track].muted)
            continue;
        // Both ends count: a clip starting at 2 s and lasting 4 s can be picked from 2 s up to and
        // including 6 s.
        if (! (c.timelineStart <= t && t <= c.timelineStart + c.duration))
            continue;
        // The 8-pixel margin helps only in picking; the bounds handed back below are the exact
        // ones. A press in the margin can therefore hit no handle and no body, which mouseDown
        // then treats as Body.
        const auto r = computeLayerScreenBounds (bounds, c.posX, c.posY, c.scaleX, c.scaleY).expanded (8.0f);
        if (insideHalfOpen (r, point))
        {
            ActiveLayerInfo layer;
            layer.kind = MediaClipLayer;
            layer.clipIndex = i;
            layer.trackIndex = c.track;
            layer.label = model.getTrackCode (c.track) + ": " + c.name;
            layer.centreX = c.posX, layer.centreY = c.posY, layer.width = c.scaleX, layer.height = c.scaleY;
            layer.sourceWidth = c.videoWidth > 0 ? c.videoWidth : 1920;
            layer.sourceHeight = c.videoHeight > 0 ? c.videoHeight : 1080;
            layer.screenBounds = computeLayerScreenBounds (bounds, c.posX, c.posY, c.scaleX, c.scaleY);
            return layer;
        }
    }
    return active;
}

int VisualizerCanvas::hitTestTransformHandles (juce::Point<float> point, juce::Rectangle<float> r) const
{
    // Handles are tested before the body, and the first one in reach wins. handlePoints lists the
    // corners first, so on a layer 20 pixels wide, where a top corner and the top handle are 10
    // pixels apart, a point between them grips the corner.
    for (const auto& [handle, p] : handlePoints (r))
        if (p.getDistanceFrom (point) <= handleReach)
            return handle;
    return insideHalfOpen (r, point) ? Body : NoHandle;
}

// Writes a centre and size back to where resolveActiveTransformLayer reads them: clip fields for
// media and scenes, parameters for the overlays. The undo flag reaches the clip setters alone. The
// title ignores the horizontal centre and both overlays ignore the height, since their boxes
// follow from one scale.
void VisualizerCanvas::applyLayerTransform (const ActiveLayerInfo& layer, float centreX, float centreY, float width,
                                            float height, bool recordUndo)
{
    auto& model = processor.timelineModel;
    auto& params = processor.parameters;
    switch (layer.kind)
    {
        case MediaClipLayer:
            if (layer.clipIndex >= 0)
                model.setMediaClipTransform (layer.clipIndex, centreX, centreY, width, height, recordUndo);
            break;
        case SceneClipLayer:
            if (layer.clipIndex >= 0)
                model.setSceneClipTransform (layer.clipIndex, centreX, centreY, width, height, recordUndo);
            break;
        case TitleOverlay:
            setPlainParameterValue (params, "overlay_text_pos_y", juce::jlimit (0.05f, 0.95f, centreY));
            // Inverts the width derived when the overlay is resolved: a width of 1.3 becomes scale
            // 2. The result is held between 0.3 and 3.
            setPlainParameterValue (params, "overlay_text_scale", juce::jlimit (0.3f, 3.0f, width / 0.65f));
            break;
        case LogoOverlay:
            setPlainParameterValue (params, "overlay_logo_pos_x", juce::jlimit (0.0f, 1.0f, centreX));
            setPlainParameterValue (params, "overlay_logo_pos_y", juce::jlimit (0.0f, 1.0f, centreY));
            // Inverse of the 0.22 width factor: a width of 0.44 becomes scale 2.
            setPlainParameterValue (params, "overlay_logo_scale", juce::jlimit (0.1f, 2.5f, width / 0.22f));
            break;
        default: break;
    }
}

// The pixel size shown is the source size times the layer's fraction of the frame, not its size on
// screen: a 1920 x 1080 source at 0.5 x 0.5 reads 960x540 (50.0% x 50.0%).
juce::String VisualizerCanvas::buildGizmoLabelText (const ActiveLayerInfo& layer, bool fineTune)
{
    const juce::String size = "[" + layer.label + "] " + juce::String (juce::roundToInt ((float) layer.sourceWidth * layer.width))
                              + "x" + juce::String (juce::roundToInt ((float) layer.sourceHeight * layer.height)) + " ("
                              + juce::String (layer.width * 100.0f, 1) + "% x " + juce::String (layer.height * 100.0f, 1)
                              + "%)";
    if (fineTune)
        return "[ALT FINE-TUNE SIZE] " + size;
    return size + " [SNAP 5%]  |  Drag: Move  |  Handles: Resize (5% Snap)  |  Alt+Left-Click: Fine-Tune";
}

void VisualizerCanvas::drawTransformGizmo (juce::Graphics& g, juce::Rectangle<float> bounds)
{
    const auto layer = resolveActiveTransformLayer (bounds);
    if (layer.kind == NoLayer)
        return;

    const auto& sb = layer.screenBounds;
    // Drawn one pixel inside the layer's bounds, so that the dark outline, expanded by one pixel
    // again, falls on the bounds themselves. The lower limit of zero keeps a tiny layer from
    // giving a negative size.
    const juce::Rectangle<float> R (sb.getX() + 1.0f, sb.getY() + 1.0f, std::max (0.0f, sb.getWidth() - 2.0f),
                                    std::max (0.0f, sb.getHeight() - 2.0f));
    const auto accent = fineTuneActive ? gizmoFineTuneAccent : gizmoAccent;

    g.setColour (juce::Colours::black.withAlpha (0.65f));
    g.drawRect (R.expanded (1.0f), 2.0f);
    g.setColour (accent);
    g.drawRect (R, 1.8f);

    const auto c = R.getCentre();
    g.setColour (accent.withAlpha (0.75f));
    g.drawLine (c.x - 6.0f, c.y, c.x + 6.0f, c.y, 1.3f);
    g.drawLine (c.x, c.y - 6.0f, c.x, c.y + 6.0f, 1.3f);

    // During a drag the gripped handle stays highlighted wherever the pointer goes; otherwise the
    // one under the pointer is.
    const int marked = layerDragActive ? activeHandle : hoverHandle;
    auto points = handlePoints (R);
    // Handles are painted row by row and looked up by id, because handlePoints keeps them in
    // hit-test order, which must not be changed for the sake of drawing.
    for (int handle : { TopLeft, Top, TopRight, Left, Right, BottomLeft, Bottom, BottomRight })
    {
        juce::Point<float> p;
        for (const auto& [h, q] : points)
            if (h == handle)
                p = q;
        const bool isMarked = handle == marked;
        const float s = isMarked ? 10.0f : 7.5f;
        g.setColour (gizmoDark);
        // Two pixels larger than the coloured square laid over it, which leaves a dark rim of one
        // pixel on each side.
        g.fillRect (juce::Rectangle<float> (s + 2.0f, s + 2.0f).withCentre (p));
        g.setColour (isMarked ? juce::Colours::white : accent);
        g.fillRect (juce::Rectangle<float> (s, s).withCentre (p));
    }

    const auto text = buildGizmoLabelText (layer, fineTuneActive);
    const float boxW = std::min (fineTuneActive ? 350.0f : 560.0f, bounds.getWidth() - 16.0f);
    // The right margin is applied first and the left one last, so the left wins in a narrow frame.
    // In a frame 800 pixels wide with a 560-pixel label, a layer starting at 400 gets its label at
    // 234 instead of 406.
    const float x = std::max (bounds.getX() + 6.0f, std::min (R.getX() + 6.0f, bounds.getRight() - boxW - 6.0f));
    // The label stays clear of the HUD line across the stage's top.
    const auto hud = computeHudLayout (bounds).box;
    const float top = hudEnabled && hud.getHeight() > 0.0f ? hud.getBottom() + 6.0f : bounds.getY() + 6.0f;
    // The label sits above the layer if there is room, else just inside its top edge. With top at
    // 6, a layer edge at 100 puts the 18-pixel box at 78, leaving a gap of 4; an edge at 10 puts
    // it at 16.
    const float y = R.getY() > top + 20.0f ? R.getY() - 22.0f : std::max (R.getY() + 6.0f, top);
    const juce::Rectangle<float> box (x, y, std::max (0.0f, boxW), 18.0f);

    g.setColour (gizmoDark.withAlpha (0.88f));
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (accent);
    g.drawRoundedRectangle (box, 3.0f, 1.0f);
    g.setColour (juce::Colours::white);
    g.setFont (withScriptFallback (juce::Font (10.0f, juce::Font::bold))); // the layer's name is the user's
    const auto textArea = box.withTrimmedLeft (6.0f).withWidth (std::max (0.0f, box.getWidth() - 12.0f));
    g.drawText (text, textArea, juce::Justification::centredLeft, true);
}

//==============================================================================
VisualizerCanvas::LayerGeometry VisualizerCanvas::computeDragGeometry (int handle, LayerGeometry start,
                                                                       juce::Rectangle<float> startScreen,
                                                                       juce::Point<float> delta, bool fineTune,
                                                                       bool shiftHeld, float bw, float bh)
{
    // The result is worked out from the geometry at the press and the whole distance since then,
    // so rounding does not build up from event to event and a snapped value can be left again. For
    // the same reason, pressing Alt in mid-drag rescales all the travel so far, not just what
    // follows.
    const float f = fineTune ? fineTuneFactor : 1.0f;
    const float dx = delta.x * f, dy = delta.y * f;
    LayerGeometry g = start;

    if (handle == Body)
    {
        if (fineTune)
        {
            // Fine-tuning on the body resizes instead of moving: right and up enlarge, and the
            // centre stays. In a 1000-pixel frame, 100 pixels to the right count as 18, so a width
            // of 0.5 becomes 0.518.
            g.width = clampSize (start.width + (dx - dy) / bw);
            // Taken from the clamped width to keep the proportions; a start width near zero has no
            // usable ratio and gives equal fractions instead.
            g.height = clampSize (g.width * (start.width > 0.001f ? start.height / start.width : 1.0f));
            return g;
        }
        // Each axis snaps on its own. A centre dragged from 0.3 by 190 of 1000 pixels lands on
        // 0.49, within 0.018 of the middle, and becomes 0.5.
        auto snapped = [] (float v) { return std::abs (v - 0.5f) <= centreSnapDistance ? 0.5f : v; };
        g.centreX = clampCentre (snapped (start.centreX + dx / bw));
        g.centreY = clampCentre (snapped (start.centreY + dy / bh));
        return g;
    }

    const float x0 = startScreen.getX(), y0 = startScreen.getY();
    const float sw0 = startScreen.getWidth(), sh0 = startScreen.getHeight();
    float left = x0, right = x0 + sw0, top = y0, bottom = y0 + sh0;

    // A moved edge stops 20 pixels short of the opposite one, which stays put, so the rectangle
    // cannot turn inside out. With edges at 100 and 300, dragging the left one by 250 leaves it at
    // 280, not 350.
    if (movesLeft (handle))
        left = std::min (x0 + dx, right - minimumDragPixels);
    if (movesRight (handle))
        right = std::max (right + dx, left + minimumDragPixels);
    if (movesTop (handle))
        top = std::min (y0 + dy, bottom - minimumDragPixels);
    if (movesBottom (handle))
        bottom = std::max (bottom + dy, top + minimumDragPixels);

    if (fineTune)
    {
        // A corner keeps the start's pixel proportions unless Shift is held, taking the height
        // from the width and disregarding the vertical travel: 400 x 200 widened to 418 becomes
        // 209 high. The height test keeps the ratio from dividing by almost nothing.
        if (isCorner (handle) && ! shiftHeld && sh0 > 1.0f)
        {
            const float ratio = std::max (sw0 / sh0, 0.1f);
            const float newHeight = std::max ((right - left) / ratio, minimumDragPixels);
            if (movesTop (handle))
                top = bottom - newHeight;
            else
                bottom = top + newHeight;
        }
    }
    else
    {
        if (movesLeft (handle) || movesRight (handle))
        {
            // Snapped as a fraction of the frame, with the opposite edge as anchor: 437 of 1000
            // pixels is 8.74 steps, rounds to 9 and gives 450 pixels.
            const float width = snapSize ((right - left) / bw) * bw;
            if (movesLeft (handle))
                left = right - width;
            else
                right = left + width;
        }

        if (isCorner (handle) && ! shiftHeld && start.width > 0.001f)
        {
            // The height follows the snapped width in the start's proportions and so need not fall
            // on a 5 % step itself: a 0.4 x 0.3 layer widened to 0.5 becomes 0.375 high.
            const float height = clampSize ((right - left) / bw * start.height / start.width) * bh;
            if (movesTop (handle))
                top = bottom - height;
            else
                bottom = top + height;
        }
        else if (movesTop (handle) || movesBottom (handle))
        {
            // Reached by the top and bottom handles, and by corners with Shift held, where width
            // and height snap independently.
            const float height = snapSize ((bottom - top) / bh) * bh;
            if (movesTop (handle))
                top = bottom - height;
            else
                bottom = top + height;
        }
    }

    g.width = clampSize ((right - left) / bw);
    g.height = clampSize ((bottom - top) / bh);
    g.centreX = clampCentre ((left + right) * 0.5f / bw);
    g.centreY = clampCentre ((top + bottom) * 0.5f / bh);
    return g;
}

//==============================================================================
void VisualizerCanvas::mouseEnter (const juce::MouseEvent&)
{
    mouseOverStage = true;
    repaint();
}

void VisualizerCanvas::mouseExit (const juce::MouseEvent&)
{
    mouseOverStage = false;
    // Reset together with the cursor, because mouseMove sets the cursor only when the handle
    // differs from this one; the two must stay in step.
    hoverHandle = NoHandle;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

void VisualizerCanvas::mouseMove (const juce::MouseEvent& e)
{
    mouseOverStage = true;
    const auto layer = resolveActiveTransformLayer (getFrameBounds().toFloat());
    const int handle = layer.kind != NoLayer ? hitTestTransformHandles (e.position, layer.screenBounds) : NoHandle;
    // Most pointer movement stays on one handle, and returning here saves a repaint for each such
    // event.
    if (handle == hoverHandle)
        return;

    hoverHandle = handle;
    using MC = juce::MouseCursor;
    MC::StandardCursorType cursor = MC::NormalCursor;
    switch (handle)
    {
        // With Alt down a drag on the body resizes the layer, so the cursor shows that instead of
        // the moving hand.
        case Body: cursor = e.mods.isAltDown() ? MC::UpDownLeftRightResizeCursor : MC::DraggingHandCursor; break;
        case TopLeft: cursor = MC::TopLeftCornerResizeCursor; break;
        case TopRight: cursor = MC::TopRightCornerResizeCursor; break;
        case BottomLeft: cursor = MC::BottomLeftCornerResizeCursor; break;
        case BottomRight: cursor = MC::BottomRightCornerResizeCursor; break;
        case Top: case Bottom: cursor = MC::UpDownResizeCursor; break;
        case Left: case Right: cursor = MC::LeftRightResizeCursor; break;
        default: break;
    }
    setMouseCursor (cursor);
    repaint();
}

void VisualizerCanvas::mouseDown (const juce::MouseEvent& e)
{
    // Tested before anything is picked, so a click that opens the menu neither starts a drag nor
    // changes the selected track.
    if (e.mods.isPopupMenu())
    {
        showCanvasRightClickMenu (e);
        return;
    }

    const auto layer = pickLayerAtCanvasPoint (e.position, getFrameBounds().toFloat());
    if (layer.kind == NoLayer)
        return;

    auto& model = processor.timelineModel;
    // Selecting the layer's track lets resolveActiveTransformLayer keep choosing from that track
    // once the drag is over.
    if (layer.trackIndex >= 0)
        model.selectedTrackIndex = layer.trackIndex;

    int handle = hitTestTransformHandles (e.position, layer.screenBounds);
    if (handle == NoHandle)
        handle = Body;

    layerDragActive = true;
    // Alt held at the press is remembered, so fine-tuning lasts until release even if the key is
    // let go earlier.
    altAtDragStart = fineTuneActive = e.mods.isAltDown();
    activeHandle = handle;
    dragLayer = layer;
    dragStartMouse = e.position;
    dragStartGeometry = { layer.centreX, layer.centreY, layer.width, layer.height };
    dragStartScreenBounds = layer.screenBounds;

    // Clip moves become one undo step at release, from the document as it was now.
    dragStartDocument.reset();
    // The snapshot has to be taken before the first mouseDrag writes to the clip. The overlays are
    // parameters, not clips, and leave the pointer null.
    if (layer.kind == MediaClipLayer || layer.kind == SceneClipLayer)
        dragStartDocument = std::make_unique<TimelineModel::TimelineSnapshot> (model.captureSnapshot());
    repaint();
}

void VisualizerCanvas::mouseDrag (const juce::MouseEvent& e)
{
    if (! layerDragActive || dragLayer.kind == NoLayer)
        return;

    fineTuneActive = e.mods.isAltDown() || altAtDragStart;
    const auto frameArea = getFrameBounds();
    // At least one pixel, since computeDragGeometry divides by both.
    const float bw = (float) std::max (frameArea.getWidth(), 1), bh = (float) std::max (frameArea.getHeight(), 1);
    const auto g = computeDragGeometry (activeHandle, dragStartGeometry, dragStartScreenBounds, e.position - dragStartMouse,
                                        fineTuneActive, e.mods.isShiftDown(), bw, bh);
    // Written to the model at once without an undo entry; otherwise each pointer event would
    // become a step of its own.
    applyLayerTransform (dragLayer, g.centreX, g.centreY, g.width, g.height, false);
    repaint();
}

void VisualizerCanvas::mouseUp (const juce::MouseEvent&)
{
    if (layerDragActive && dragLayer.kind != NoLayer)
    {
        // Resolved while layerDragActive is still set, so this is the dragged layer with its
        // latest geometry. Clearing the flags first could return a different layer.
        const auto layer = resolveActiveTransformLayer (getFrameBounds().toFloat());
        const LayerGeometry end { layer.centreX, layer.centreY, layer.width, layer.height };
        const bool isClip = layer.kind == MediaClipLayer || layer.kind == SceneClipLayer;
        applyLayerTransform (layer, end.centreX, end.centreY, end.width, end.height, ! isClip);

        // A click that leaves the geometry equal to the start's adds no undo step. The snapshot is
        // moved out here, after which the pointer is reset.
        if (isClip && dragStartDocument != nullptr && ! (end == dragStartGeometry))
            processor.timelineModel.commitUndoableEdit (layer.kind == MediaClipLayer ? "Transform Media Layer"
                                                                                     : "Transform Scene Layer",
                                                        std::move (*dragStartDocument));
    }

    dragStartDocument.reset();
    layerDragActive = altAtDragStart = fineTuneActive = false;
    activeHandle = NoHandle;
    repaint();
}

void VisualizerCanvas::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto layer = pickLayerAtCanvasPoint (e.position, getFrameBounds().toFloat());
    if (layer.kind == NoLayer)
        return;
    // Puts the layer in the middle at full frame size, as far as its kind allows: for the logo, a
    // width of 1 asks for scale 4.5, which is limited to 2.5.
    applyLayerTransform (layer, 0.5f, 0.5f, 1.0f, 1.0f, true);
    repaint();
}

//==============================================================================
bool VisualizerCanvas::isInterestedInFileDrag (const juce::StringArray& files)
{
    static const char* const extensions[] = { ".png", ".jpg", ".jpeg", ".webp", ".bmp", ".gif", ".obj", ".glb", ".gltf",
                                              ".fbx", ".frag", ".glsl", ".mp4", ".mov", ".webm", ".avi", ".mkv", ".m4v" };
    // One fitting file is enough to accept the whole drop; filesDropped passes over the ones it
    // cannot use.
    for (const auto& path : files)
        for (const char* ext : extensions)
            if (path.endsWithIgnoreCase (ext))
                return true;
    return false;
}

// Sends each file to the first loader that fits. With a logo track selected, PNG and JPEG files
// become the logo; otherwise the media check comes first, then models, then shaders. A logo, model
// or shader is recorded only after loading succeeds, so a failed one leaves the previous file and
// the visual mode in place.
void VisualizerCanvas::filesDropped (const juce::StringArray& files, int, int)
{
    auto& model = processor.timelineModel;
    bool logoTarget = false;
    {
        // The lock covers just the look at the selected track and is released before the file
        // loading begins.
        const juce::ScopedLock sl (model.lock);
        const int s = model.selectedTrackIndex.load();
        logoTarget = juce::isPositiveAndBelow (s, (int) model.tracks.size())
                     && model.tracks[(size_t) s].type == TimelineTrackType::Logo;
    }

    for (const auto& path : files)
    {
        const juce::File file (path);
        if (logoTarget && (path.endsWithIgnoreCase (".png") || path.endsWithIgnoreCase (".jpg")
                           || path.endsWithIgnoreCase (".jpeg")))
        {
            if (overlayRenderer.loadLogoImage (file))
            {
                processor.logoFile = file;
                cachedLogoFile = file;
            }
        }
        else if (VideoMediaReader::isSupportedMediaFile (file))
        {
            model.importVideoFile (file, model.playheadSeconds.load(), -1, false);
        }
        else if (ModelAssetLoader::isSupportedModelFile (file))
        {
            if (mesh3DRenderer.loadModelFromFile (file))
            {
                processor.objFile = file;
                cachedModelFile = file;
                setPlainParameterValue (processor.parameters, "visual_mode", 74.0f);
            }
        }
        else if (path.endsWithIgnoreCase (".frag") || path.endsWithIgnoreCase (".glsl"))
        {
            if (applyCustomShaderFile (file))
            {
                processor.fragFile = file;
                cachedShaderFile = file;
                shaderRecompilePending = true;
                setPlainParameterValue (processor.parameters, "visual_mode", 72.0f);
            }
        }
    }
    repaint();
}

//==============================================================================
int VisualizerCanvas::getTileIndexAtPoint (juce::Point<int> point) const
{
    const int rows = juce::jlimit (1, 6, (int) plain ("grid_rows", 1.0f));
    const int cols = juce::jlimit (1, 6, (int) plain ("grid_cols", 1.0f));
    const auto frameArea = getFrameBounds();
    // Never zero, since the tile calculation divides by it.
    const int W = frameArea.getWidth() < 2 ? 1 : frameArea.getWidth();
    const int H = frameArea.getHeight() < 2 ? 1 : frameArea.getHeight();
    const auto p = point - frameArea.getPosition();
    // Scaled before dividing, so the integer division yields the column: x = 450 in a 900-pixel
    // frame with 3 columns gives 1350 / 900 = 1. Points outside the frame go to the nearest tile.
    const int column = juce::jlimit (0, cols - 1, (cols * p.x) / W);
    const int row = juce::jlimit (0, rows - 1, (rows * p.y) / H);
    // Tiles are numbered row by row: row 1, column 2 of a 3-column grid is tile 5.
    return row * cols + column;
}

// Gives -1 for text without the prefix, which itemDropped takes as nothing to do. After the
// prefix, text without digits reads as 0, and every number goes through clampVisualMode.
int VisualizerCanvas::parseModeDragDescription (const juce::String& description)
{
    if (! description.startsWith (modeDragPrefix))
        return -1;
    return clampVisualMode (description.fromFirstOccurrenceOf (modeDragPrefix, false, false).getIntValue());
}

bool VisualizerCanvas::isInterestedInDragSource (const SourceDetails& details)
{
    return details.description.toString().startsWith (modeDragPrefix);
}

void VisualizerCanvas::itemDragEnter (const SourceDetails& details)
{
    dragHoverTile = getTileIndexAtPoint (details.localPosition);
    repaint();
}

void VisualizerCanvas::itemDragMove (const SourceDetails& details)
{
    const int tile = getTileIndexAtPoint (details.localPosition);
    // Repaints when the highlighted tile changes, not on each movement; -1 stands for no tile.
    if (tile != dragHoverTile)
    {
        dragHoverTile = tile;
        repaint();
    }
}

void VisualizerCanvas::itemDragExit (const SourceDetails&)
{
    dragHoverTile = -1;
    repaint();
}

void VisualizerCanvas::itemDropped (const SourceDetails& details)
{
    dragHoverTile = -1;
    const int mode = parseModeDragDescription (details.description.toString());
    if (mode >= 0)
    {
        // In a grid the mode goes to the tile under the pointer alone, which keeps its palette.
        // Otherwise it becomes the global mode and is also written to the scene clip at the
        // playhead, or to a new clip if there is none.
        if ((int) plain ("grid_rows", 1.0f) > 1 || (int) plain ("grid_cols", 1.0f) > 1)
        {
            const int tile = getTileIndexAtPoint (details.localPosition);
            processor.setTileOverride (tile, true, mode, processor.getTileOverride (tile).palette);
        }
        else
        {
            auto& model = processor.timelineModel;
            setPlainParameterValue (processor.parameters, "visual_mode", (float) mode);
            // The override of the single tile is switched off so that it does not take the place
            // of the mode just set.
            processor.setTileOverride (0, false, 0, -1);
            const double t = model.playheadSeconds.load();
            const auto name = getVisualModeNames()[mode];
            if (const int clip = model.getActiveSceneClipIndexAtTime (t, -1); clip >= 0)
                model.setSceneClipVisualMode (clip, mode, name);
            else
                model.addSceneClip (name, t, 4.0, -1, mode, model.getFirstTrackOfType (TimelineTrackType::Scene), 1, 1);
        }
    }
    repaint();
}

//==============================================================================
VisualizerCanvas::CanvasMenuContext VisualizerCanvas::makeCanvasMenuContext (juce::Point<int> position) const
{
    // Gathers the tile, its override and the layer at the time of the click. The menu answers
    // later, when the playhead may have moved on, and its result must still apply to what was
    // clicked.
    CanvasMenuContext context;
    context.tileIndex = getTileIndexAtPoint (position);
    context.tile = processor.getTileOverride (context.tileIndex);
    context.layer = resolveActiveTransformLayer (getFrameBounds().toFloat());

    // The mode the tile shows when its own override is not in use: the one the stage last drew
    // there (a scene layer's own mode and grid), else the one the global grid gives it.
    if (const int drawn = getLastDrawnTileMode (context.tileIndex); drawn >= 0)
    {
        context.shownMode = drawn;
        return context;
    }
    const int rows = juce::jlimit (1, 6, (int) plain ("grid_rows", 1.0f));
    const int cols = juce::jlimit (1, 6, (int) plain ("grid_cols", 1.0f));
    const int baseMode = (int) plain ("visual_mode");
    const auto values = buildFrameValues (processor.analyzer.getCurrentFrame(), animationTime);
    // Lays out the global grid again just to read the tile's mode from it; an index beyond the
    // result falls back to the clamped global mode.
    const auto tiles = layoutTileGrid (getFrameBounds().toFloat(), rows, cols, baseMode, values, {});
    context.shownMode = juce::isPositiveAndBelow (context.tileIndex, (int) tiles.size())
                            ? tiles[(size_t) context.tileIndex].mode
                            : clampVisualMode (baseMode);
    return context;
}

// Item ids are shared with handleCanvasMenuResult: 1 to 3 for the general items, 10 to 15 for the
// layer, 100 plus the mode, 200 for the global palette and 201 to 210 for the palettes. The mode
// range must end below 200, or it would swallow the palette ids.
juce::PopupMenu VisualizerCanvas::buildCanvasMenu (const CanvasMenuContext& context) const
{
    juce::PopupMenu menu;
    const auto& tile = context.tile;

    if (context.layer.kind != NoLayer)
    {
        menu.addSectionHeader ("Layer Transform (" + context.layer.label + ")");
        menu.addItem (10, "Reset Position & Size (100% Full Screen)");
        menu.addItem (11, "Fit to Source Aspect Ratio");
        menu.addItem (12, "Center Layer on Screen");
        menu.addItem (13, "Picture-in-Picture: Top-Right (35%)");
        menu.addItem (14, "Picture-in-Picture: Bottom-Right (35%)");
        menu.addItem (15, "Picture-in-Picture: Bottom-Left (35%)");
        menu.addSeparator();
    }

    const int cols = juce::jlimit (1, 6, (int) plain ("grid_cols", 1.0f));
    // Reverses the numbering in getTileIndexAtPoint, so the column count must be limited the same
    // way. Tile 5 of 3 columns is row 1, column 2, shown as [2,3].
    const int row = context.tileIndex / cols, column = context.tileIndex % cols;
    menu.addSectionHeader ("Tile [" + juce::String (row + 1) + "," + juce::String (column + 1) + "] Custom Override");

    const auto names = getVisualModeNames();
    for (int category = 0; category < kNumVisualModes / kModesPerCategory; ++category)
    {
        juce::PopupMenu sub;
        for (int m = category * kModesPerCategory; m < (category + 1) * kModesPerCategory; ++m)
            sub.addItem (100 + m, names[m], true, tile.enabled && tile.mode == m);
        menu.addSubMenu (categoryMenuNames[category], sub);
    }

    juce::PopupMenu palettes;
    // A negative palette stands for the global one, which is why choosing this item stores -1.
    palettes.addItem (200, "Use Global Palette", true, tile.palette < 0);
    for (int p = 0; p < 10; ++p)
        palettes.addItem (201 + p, paletteMenuNames[p], true, tile.palette == p);
    menu.addSubMenu ("Tile Color Palette Override", palettes);

    menu.addSeparator();
    menu.addItem (1, "Reset This Tile to Auto Grid", tile.enabled);
    // 36 is the largest grid, 6 x 6.
    menu.addItem (2, "Reset All 36 Tiles to Auto Grid");
    menu.addSeparator();
    menu.addItem (3, "Live VJ Shared-Memory Output Bridge", true, vjOutput.enabled);
    return menu;
}

// Carries out the chosen item on the context stored when the menu opened. Dismissing the menu
// gives id 0, which matches no branch and leads to a repaint alone.
void VisualizerCanvas::handleCanvasMenuResult (int id, const CanvasMenuContext& context)
{
    const auto& layer = context.layer;
    const auto& tile = context.tile;
    // A palette picked for a tile without an enabled override keeps the mode the tile shows.
    const int tileMode = tile.enabled ? tile.mode : context.shownMode;

    if (id >= 10 && id <= 15)
    {
        // Starting from the layer's own values lets an item change part of them: the aspect fit
        // keeps the centre, and centring keeps the size.
        float cx = layer.centreX, cy = layer.centreY, w = layer.width, h = layer.height;
        switch (id)
        {
            case 10: cx = cy = 0.5f; w = h = 1.0f; break;
            case 11:
            {
                // Compares the shapes of source and frame, fills the tighter side and shrinks the
                // other. A 1920 x 1080 source in a square frame gets width 1 and height 0.5625; a
                // source narrower than the frame gets height 1.
                const float a = (float) layer.sourceWidth / (float) std::max (layer.sourceHeight, 1);
                const auto frameArea = getFrameBounds();
                const float s = (float) frameArea.getWidth() / (float) std::max (frameArea.getHeight(), 1);
                if (a > s)
                    w = 1.0f, h = s / a;
                else
                    w = a / s, h = 1.0f;
                break;
            }
            case 12: cx = cy = 0.5f; break;
            // At centre 0.8 and width 0.35 the layer spans 0.625 to 0.975, leaving 2.5 % of the
            // frame free at the edge. The other two corners mirror this.
            case 13: cx = 0.8f, cy = 0.2f, w = h = 0.35f; break;
            case 14: cx = 0.8f, cy = 0.8f, w = h = 0.35f; break;
            case 15: cx = 0.2f, cy = 0.8f, w = h = 0.35f; break;
            default: break;
        }
        applyLayerTransform (layer, cx, cy, w, h, true);
    }
    else if (id >= 100 && id < 100 + kNumVisualModes)
        processor.setTileOverride (context.tileIndex, true, id - 100, tile.palette);
    else if (id == 200)
        processor.setTileOverride (context.tileIndex, true, tileMode, -1);
    else if (id >= 201 && id <= 210)
        processor.setTileOverride (context.tileIndex, true, tileMode, id - 201);
    else if (id == 1)
        processor.setTileOverride (context.tileIndex, false, 0, -1);
    else if (id == 2)
        processor.clearAllTileOverrides();
    else if (id == 3)
        vjOutput.enabled = ! vjOutput.enabled;

    repaint();
}

void VisualizerCanvas::showCanvasRightClickMenu (const juce::MouseEvent& e)
{
    // The menu is shown asynchronously, so this method returns before a choice is made. The
    // callback therefore holds its own copy of the context, and a safe pointer that becomes null
    // if the canvas is deleted while the menu is open.
    const auto context = makeCanvasMenuContext (e.getPosition());
    inLookOf (*this, buildCanvasMenu (context))
        .showMenuAsync (juce::PopupMenu::Options(),
                        [safe = juce::Component::SafePointer<VisualizerCanvas> (this), context] (int id) {
                            if (auto* stage = safe.getComponent())
                                stage->handleCanvasMenuResult (id, context);
                        });
}
} // namespace gwk
