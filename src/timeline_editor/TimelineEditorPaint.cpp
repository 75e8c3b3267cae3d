// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing of the timeline panel. Everything here reads the model's records and the panel's state
// and changes nothing; no model lock is taken (all edits happen on this same message thread).
#include "timeline_editor/TimelineEditorUI.h"
#include "visual/ScriptFonts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gwk
{
namespace
{
// Draws the whole timeline panel: toolbar, ruler and scroll bar first, then track rows, clips and
// automation inside nested clip regions, and last the playhead and the marquee on top. Times
// become x positions through timeSecondsToX and rows get their place from trackIndexToY and
// getTrackHeight, which keeps the layers aligned. The text and box of a clip title come from one
// function, used both to draw the title and to find the areas that automation captions and
// keyframe labels try to avoid. The document's length is cached for the span of one paint call.
constexpr juce::uint32 kAccent = 0xffe15a3e;
constexpr juce::uint32 kDim = 0xffa1a1aa;
constexpr juce::uint32 kBright = 0xfff4f4f5;
constexpr juce::uint32 kDisabled = 0xff52525b;
/** The smallest text the panel draws at its usual track height: badges, pills and captions. */
constexpr float kSmallTextHeight = 10.0f;

// The top byte is the alpha: 0xff is opaque, while 0x24ffffff is white at about 14 per cent.
juce::Colour col (juce::uint32 argb) { return juce::Colour (argb); }

// Colours the code badge and the outline of the layer label in the track header. Logo shares its
// colour with any type that has no case of its own.
juce::Colour trackTypeColour (TimelineTrackType type)
{
    switch (type)
    {
        case TimelineTrackType::Audio:  return col (0xff1e6b54);
        case TimelineTrackType::Scene:  return col (0xff36588f);
        case TimelineTrackType::Lyrics: return col (0xff854d0e);
        case TimelineTrackType::Media:  return col (0xff9333ea);
        case TimelineTrackType::FX:     return col (0xffd97706);
        case TimelineTrackType::Logo:
        default:                        return col (0xff7c3aed);
    }
}

void fillTriangle (juce::Graphics& g, float x1, float y1, float x2, float y2, float x3, float y3)
{
    juce::Path p;
    p.addTriangle (x1, y1, x2, y2, x3, y3);
    g.fillPath (p);
}

void drawLine (juce::Graphics& g, float x1, float y1, float x2, float y2, float thickness)
{
    g.drawLine (x1, y1, x2, y2, thickness);
}

/** A percentage for the keyframe value box: whole when within 0.05 of a whole number. */
juce::String formatPercent (float value)
{
    // Examples: 0.5004 is 50.04 per cent and prints 50, while 0.333 prints 33.3.
    const double pct = (double) value * 100.0;
    const double rounded = std::round (pct);
    if (std::abs (pct - rounded) <= 0.05)
        return juce::String ((int) rounded);
    return juce::String (pct, 1);
}
} // namespace

//==============================================================================
juce::Font TimelineEditorUI::fittedSmallFont (const juce::String& text, float width) const
{
    // Rare long texts (a two-digit track code) step down in half pixels instead of being squeezed.
    for (float height = kSmallTextHeight; height > 8.0f; height -= 0.5f)
        if (paintFont (height, true).getStringWidthFloat (text) <= width)
            return paintFont (height, true);
    // The last resort, returned without a width test after 10, 9.5, 9 and 8.5 have failed, so a
    // very long text can still be wider than its box.
    return paintFont (8.0f, true);
}

// Fonts are kept in a map, so the script fallback is set up once for each size and weight and not
// on each draw call. The key holds the height in tenths, doubled, plus one for bold: 10.5 bold
// gives 211 and 10.5 plain gives 210.
juce::Font TimelineEditorUI::paintFont (float height, bool isBold) const
{
    const int key = juce::roundToInt (height * 10.0f) * 2 + (isBold ? 1 : 0);
    auto it = fonts.find (key);
    if (it == fonts.end())
        it = fonts.emplace (key, withScriptFallback (juce::Font (height, isBold ? juce::Font::bold : juce::Font::plain))).first;
    return it->second;
}

// Maps the visible seconds to a labelled and an unlabelled tick spacing; 10 visible seconds give a
// label each 0.5 s and a tick each 0.1 s. The width in pixels is not considered here, so drawRuler
// may widen both.
std::pair<double, double> TimelineEditorUI::getRulerSpacing (double v)
{
    if (v <= 2.5)  return { 0.1, 0.02 };
    if (v <= 6.0)  return { 0.25, 0.05 };
    if (v <= 12.0) return { 0.5, 0.1 };
    if (v <= 25.0) return { 1.0, 0.25 };
    return { 2.0, 0.5 };
}

// The number of decimals depends on the spacing and not on the time itself: 1.5 reads 1.5s at a
// spacing of 0.5, and 12 reads 12s at a spacing of 1 or more.
juce::String TimelineEditorUI::formatRulerLabel (double t, double major)
{
    if (major < 0.2)
        return juce::String (t, 2) + "s";
    if (major < 1.0)
        return juce::String (t, 1) + "s";
    return juce::String ((int) std::round (t)) + "s";
}

// A value of 0.75 at 3.2 seconds gives 75% @ 3.20s.
juce::String TimelineEditorUI::formatKeyframeValueText (float value, double timeSeconds)
{
    return formatPercent (value) + "% @ " + juce::String (timeSeconds, 2) + "s";
}

//==============================================================================
void TimelineEditorUI::paint (juce::Graphics& g)
{
    const int pw = getWidth();
    // A negative value marks the cached length as unset. It is reset before the call so that the
    // length is worked out afresh for this paint.
    paintTotalSeconds = -1.0;
    paintTotalSeconds = documentTotalSeconds();
    // Clears the cache on every way out of this function, so that a length measured for one paint
    // is not left behind after the document changes.
    const juce::ScopeGuard forgetTotal { [this] { paintTotalSeconds = -1.0; } };

    g.fillAll (col (0xff18181c));
    drawToolbar (g);
    drawRuler (g);
    drawScrollBar (g);

    const auto area = getTrackAreaBounds();
    const int rulerTop = area.getY();
    const int areaH = area.getHeight();

    g.saveState();
    // The ruler takes the top 20 pixels of the track area. Starting below it keeps rows that are
    // partly scrolled away from painting over it; the full panel width is kept because the track
    // headers lie left of the track area.
    g.reduceClipRegion (0, rulerTop + 20, pw, areaH - 20);
    for (int i = 0; i < numTracks(); ++i)
        drawTrackRow (g, i);
    // Drawn before the region narrows, because the bar also runs across the headers.
    drawReorderBar (g);

    g.saveState();
    // Narrows the region to the track area, so a clip that begins left of the visible time does
    // not cover the headers. Each saveState needs its restoreState, or the region would stay in
    // force for what is drawn next.
    g.reduceClipRegion (area.getX(), rulerTop + 20, area.getWidth(), std::max (0, areaH - 20));
    drawClips (g);
    drawAutomation (g);
    g.restoreState();
    g.restoreState();

    // Comes after both regions are lifted, because the playhead's head sits on the ruler.
    drawPlayhead (g);

    g.saveState();
    // The marquee needs the narrow region again, since a drag can reach beyond the track area.
    g.reduceClipRegion (area.getX(), rulerTop + 20, area.getWidth(), std::max (0, areaH - 20));
    drawMarquee (g);
    g.restoreState();
}

//==============================================================================
void TimelineEditorUI::drawToolbar (juce::Graphics& g)
{
    const int w = getWidth();
    const int band = std::min (getHeight(), 34);
    auto& m = model();

    g.setColour (col (0xff212126));
    g.fillRect (0, 0, w, band);
    g.setColour (col (0xff101013));
    g.fillRect (0.0f, (float) band - 1.0f, (float) w, 1.0f);
    g.fillRect (176.0f, 0.0f, 1.0f, (float) band);

    g.setColour (col (0xff8e8e98));
    g.setFont (paintFont (10.0f, true));
    g.drawText ("TRACKS", 10, 0, 80, 34, juce::Justification::centredLeft, false);

    // The glyphs are drawn as offsets from the centre of the button's rectangle, so they move with
    // the layout but do not scale with it.
    auto centre = [] (juce::Rectangle<int> r) { return r.toFloat().getCentre(); };

    // Add track.
    {
        // The hovered button is a single id, so at most one toolbar control is highlighted at a
        // time.
        const bool hovered = hoveredToolbarId == AddTrack;
        const auto r = addTrackRect.toFloat();
        g.setColour (col (hovered ? 0xff32323b : 0xff18181c));
        g.fillRoundedRectangle (r, 3.0f);
        g.setColour (col (hovered ? kAccent : 0xff363640));
        g.drawRoundedRectangle (r, 3.0f, 1.0f);
        const auto c = centre (addTrackRect);
        g.setColour (col (hovered ? kBright : kDim));
        drawLine (g, c.x - 4.5f, c.y, c.x + 4.5f, c.y, 1.6f);
        drawLine (g, c.x, c.y - 4.5f, c.x, c.y + 4.5f, 1.6f);
    }

    // Return to zero.
    {
        const bool hovered = hoveredToolbarId == ReturnToZero;
        if (hovered)
        {
            g.setColour (col (0xff2d2d35));
            g.fillRoundedRectangle (returnToZeroRect.toFloat(), 3.0f);
        }
        const auto c = centre (returnToZeroRect);
        g.setColour (col (hovered ? kBright : kDim));
        drawLine (g, c.x - 4.5f, c.y - 4.5f, c.x - 4.5f, c.y + 4.5f, 1.6f);
        fillTriangle (g, c.x - 3.0f, c.y, c.x + 4.5f, c.y - 4.5f, c.x + 4.5f, c.y + 4.5f);
    }

    // Besides the background, this leaves the glyph's colour set in the graphics context, so the
    // glyph must be drawn straight after the call. The on state takes precedence over hovering.
    auto toggleBackground = [&] (juce::Rectangle<int> r, bool on, bool hovered) {
        if (on)
        {
            g.setColour (col (kAccent).withAlpha (0.18f));
            g.fillRoundedRectangle (r.toFloat(), 3.0f);
        }
        else if (hovered)
        {
            g.setColour (col (0xff2d2d35));
            g.fillRoundedRectangle (r.toFloat(), 3.0f);
        }
        g.setColour (col (on ? kAccent : (hovered ? kBright : kDim)));
    };

    // Play / pause.
    {
        // Read once, so that the background and the choice between the two glyphs agree even if
        // playback starts or stops during the paint.
        const bool playing = m.isPlaying.load();
        toggleBackground (playPauseRect, playing, hoveredToolbarId == PlayPause);
        const auto c = centre (playPauseRect);
        if (playing)
        {
            g.fillRoundedRectangle (c.x - 4.5f, c.y - 4.8f, 3.2f, 9.6f, 1.0f);
            g.fillRoundedRectangle (c.x + 1.3f, c.y - 4.8f, 3.2f, 9.6f, 1.0f);
        }
        else
        {
            fillTriangle (g, c.x - 3.8f, c.y - 5.0f, c.x - 3.8f, c.y + 5.0f, c.x + 5.2f, c.y);
        }
    }

    // Loop.
    {
        toggleBackground (loopRect, m.loopPlayback.load(), hoveredToolbarId == Loop);
        const auto c = centre (loopRect);
        juce::Path arc;
        // JUCE measures these angles clockwise from the top. Running from 0.4 to about 5.78 leaves
        // some 0.9 radians open around the top, where the arrowhead goes.
        arc.addCentredArc (c.x, c.y, 4.6f, 4.6f, 0.0f, 0.4f, 5.7831855f, true);
        g.strokePath (arc, juce::PathStrokeType (1.5f));
        fillTriangle (g, c.x + 1.5f, c.y - 5.8f, c.x + 5.8f, c.y - 4.5f, c.x + 3.0f, c.y - 1.8f);
    }

    // Time display.
    {
        const auto r = timeDisplayRect.toFloat();
        g.setColour (col (0xff131316));
        g.fillRoundedRectangle (r, 3.0f);
        g.setColour (col (0xff2c2c34));
        g.drawRoundedRectangle (r, 3.0f, 1.0f);
        g.setColour (col (kAccent));
        g.setFont (paintFont (11.5f, true));
        g.drawText (timeDisplayText, timeDisplayRect, juce::Justification::centred, false);
    }

    // Tool group.
    {
        const auto r = toolGroupRect.toFloat();
        g.setColour (col (0xff16161a));
        g.fillRoundedRectangle (r, 3.5f);
        g.setColour (col (0xff2d2d35));
        g.drawRoundedRectangle (r, 3.5f, 1.0f);
    }

    // Works like toggleBackground: it paints the button's state, leaves the glyph's colour set and
    // returns the centre to draw around. The active tool keeps its look while hovered.
    auto toolButton = [&] (juce::Rectangle<int> rect, ToolbarHitID id, TimelineTool tool) {
        const auto inset = rect.reduced (1).toFloat();
        const bool active = currentTool == tool;
        const bool hovered = hoveredToolbarId == id;
        if (active)
        {
            g.setColour (col (0xff282830));
            g.fillRoundedRectangle (inset, 2.5f);
            g.setColour (col (kAccent));
            // The underline is inset by 5 pixels on either side, so it stays clear of the button's
            // rounded corners.
            g.fillRoundedRectangle (inset.getX() + 5.0f, inset.getBottom() - 2.2f, inset.getWidth() - 10.0f, 2.2f, 1.0f);
            g.setColour (col (kAccent));
        }
        else if (hovered)
        {
            g.setColour (col (0xff23232a));
            g.fillRoundedRectangle (inset, 2.5f);
            g.setColour (col (kBright));
        }
        else
        {
            g.setColour (col (kDim));
        }
        return centre (rect);
    };

    {
        const auto c = toolButton (selectToolRect, ToolSelect, TimelineTool::Select);
        juce::Path arrow;
        arrow.startNewSubPath (c.x - 3.5f, c.y - 5.5f);
        arrow.lineTo (c.x - 3.5f, c.y + 4.8f);
        arrow.lineTo (c.x - 0.5f, c.y + 2.2f);
        arrow.lineTo (c.x + 1.8f, c.y + 6.0f);
        arrow.lineTo (c.x + 3.3f, c.y + 5.2f);
        arrow.lineTo (c.x + 1.0f, c.y + 1.5f);
        arrow.lineTo (c.x + 4.5f, c.y + 1.2f);
        arrow.closeSubPath();
        g.fillPath (arrow);
    }
    {
        const auto c = toolButton (bladeToolRect, ToolBlade, TimelineTool::Blade);
        juce::Path blade;
        blade.startNewSubPath (c.x - 5.5f, c.y - 3.5f);
        blade.lineTo (c.x + 3.5f, c.y - 3.5f);
        blade.lineTo (c.x + 5.8f, c.y + 3.5f);
        blade.lineTo (c.x - 5.5f, c.y + 3.5f);
        blade.closeSubPath();
        g.strokePath (blade, juce::PathStrokeType (1.4f));
        drawLine (g, c.x - 2.5f, c.y, c.x + 1.8f, c.y, 1.3f);
    }
    {
        const auto c = toolButton (keyframeToolRect, ToolKeyframe, TimelineTool::Keyframe);
        juce::Path curve;
        curve.startNewSubPath (c.x - 5.5f, c.y + 3.5f);
        curve.cubicTo (c.x - 1.0f, c.y + 3.5f, c.x + 1.0f, c.y - 3.5f, c.x + 5.5f, c.y - 3.5f);
        g.strokePath (curve, juce::PathStrokeType (1.4f));
        // One diamond near each end of the curve, to suggest its two keyframes.
        for (auto d : { juce::Point<float> (c.x - 5.0f, c.y + 3.2f), juce::Point<float> (c.x + 5.0f, c.y - 3.2f) })
        {
            juce::Path diamond;
            diamond.startNewSubPath (d.x, d.y - 2.6f);
            diamond.lineTo (d.x + 2.6f, d.y);
            diamond.lineTo (d.x, d.y + 2.6f);
            diamond.lineTo (d.x - 2.6f, d.y);
            diamond.closeSubPath();
            g.fillPath (diamond);
        }
    }

    g.setColour (col (0xff2d2d35));
    g.fillRect ((float) (undoRect.getX() - 2), (float) toolGroupRect.getY() + 4.0f, 1.0f,
                (float) toolGroupRect.getHeight() - 8.0f);

    // One glyph serves both buttons: s = -1 flips the horizontal offsets and the arc's angles, so
    // the arrow's tip moves from 5 pixels left of the centre to 5 pixels right of it. An
    // unavailable button gets the disabled colour and no hover background.
    auto undoRedo = [&] (juce::Rectangle<int> rect, ToolbarHitID id, bool available, bool mirrored) {
        const bool hovered = hoveredToolbarId == id;
        if (available && hovered)
        {
            g.setColour (col (0xff23232a));
            g.fillRoundedRectangle (rect.reduced (1).toFloat(), 2.5f);
        }
        g.setColour (col (available ? (hovered ? kBright : kDim) : kDisabled));
        const auto c = centre (rect);
        const float s = mirrored ? -1.0f : 1.0f;
        juce::Path arc;
        arc.addCentredArc (c.x + 0.5f * s, c.y + 1.0f, 4.2f, 4.2f, 0.0f, -1.8f * s, 1.8f * s, true);
        g.strokePath (arc, juce::PathStrokeType (1.4f));
        fillTriangle (g, c.x - 5.0f * s, c.y - 1.5f, c.x - 1.0f * s, c.y - 4.2f, c.x - 1.5f * s, c.y + 0.8f);
    };
    undoRedo (undoRect, Undo, m.undoManager.canUndo(), false);
    undoRedo (redoRect, Redo, m.undoManager.canRedo(), true);

    // Zoom controls.
    {
        const bool hovered = hoveredToolbarId == ZoomFit;
        // The button also looks pressed while the view is already fitted. The limit of 1.01 allows
        // for a zoom that is not exactly 1.
        if (hovered || horizontalZoom <= 1.01)
        {
            g.setColour (col (horizontalZoom > 1.01 ? 0xff25252d : 0xff2b2b34));
            g.fillRoundedRectangle (zoomFitRect.toFloat(), 2.5f);
        }
        const auto c = centre (zoomFitRect);
        g.setColour (col (hovered ? kBright : kDim));
        drawLine (g, c.x - 5.5f, c.y - 4.0f, c.x - 5.5f, c.y + 4.0f, 1.4f);
        drawLine (g, c.x + 5.5f, c.y - 4.0f, c.x + 5.5f, c.y + 4.0f, 1.4f);
        drawLine (g, c.x - 3.5f, c.y, c.x + 3.5f, c.y, 1.3f);
    }
    {
        const auto c = centre (zoomOutRect);
        g.setColour (col (hoveredToolbarId == ZoomOut ? kBright : kDim));
        drawLine (g, c.x - 3.8f, c.y, c.x + 3.8f, c.y, 1.6f);
    }
    {
        const auto r = zoomSliderRect.toFloat();
        const float cy = r.getCentreY();
        g.setColour (col (0xff131317));
        g.fillRoundedRectangle (r.getX(), cy - 2.0f, r.getWidth(), 4.0f, 2.0f);
        // The slider is logarithmic over zooms 1 to 32, so each doubling moves the thumb by a
        // fifth of the track: 1 is at 0, 2 at 0.2 and 32 at 1. Values outside are held at the
        // ends.
        const double f = horizontalZoom < 1.0
                             ? 0.0
                             : juce::jlimit (0.0, 1.0, std::log (std::min (horizontalZoom, 32.0)) / std::log (32.0));
        const float thumbX = r.getX() + (float) f * r.getWidth();
        g.setColour (col (kAccent).withAlpha (0.75f));
        // At least 2 pixels are filled, so the bar does not vanish at the lowest zoom.
        g.fillRoundedRectangle (r.getX(), cy - 1.5f, std::max (thumbX - r.getX(), 2.0f), 3.0f, 1.5f);
        g.setColour (col (hoveredToolbarId == ZoomSlider ? kBright : 0xffd4d4d8));
        g.fillEllipse (thumbX - 4.5f, cy - 4.5f, 9.0f, 9.0f);
    }
    {
        const auto c = centre (zoomInRect);
        g.setColour (col (hoveredToolbarId == ZoomIn ? kBright : kDim));
        drawLine (g, c.x - 3.8f, c.y, c.x + 3.8f, c.y, 1.6f);
        drawLine (g, c.x, c.y - 3.8f, c.x, c.y + 3.8f, 1.6f);
    }
}

//==============================================================================
namespace
{
// Ticks never crowd closer than these, whatever the zoom and however long the timeline.
constexpr double kMinLabelSpacingPixels = 8.0;
// drawRuler divides by this value after casting it to int, so it must not fall below 1.
constexpr double kMinTickSpacingPixels = 2.0;

/** The spacing itself when its ticks lie at least minPixels apart, else the first of 2, 5, 10,
    20, 50... times it whose ticks do. */
double spacingAtLeastPixelsApart (double spacing, double pixelsPerSecond, double minPixels)
{
    // Tries 1, 2 and 5 times each power of ten, from small to large. A spacing of 2 s at 1 pixel
    // per second with a minimum of 8 pixels tries 2, 4 and then 10, and returns 10.
    for (double decade = 1.0; decade <= 1.0e15; decade *= 10.0)
        for (const double step : { 1.0, 2.0, 5.0 })
            if (spacing * decade * step * pixelsPerSecond >= minPixels)
                return spacing * decade * step;
    return std::numeric_limits<double>::infinity(); // no room at all: the first tick only
}
} // namespace

void TimelineEditorUI::drawRuler (juce::Graphics& g)
{
    const auto area = getTrackAreaBounds();
    const int trackX = area.getX(), trackW = area.getWidth(), rulerTop = area.getY();
    const float trackRight = (float) (trackX + trackW);

    g.setColour (col (0xff1d1d22));
    g.fillRect (trackX, rulerTop, trackW, 20);
    g.setColour (col (0xff2b2b33));
    g.drawHorizontalLine (rulerTop + 19, (float) trackX, trackRight);

    const double v = getVisibleDurationSeconds();
    const double s = scrollSeconds;
    const auto [tableMajor, tableMinor] = getRulerSpacing (v);
    // Ties the spacing in seconds to the width in pixels; the spacing tests below depend on it.
    const double pixelsPerSecond = (double) trackW / v;
    // Labelled ticks lie at least a label's width apart (the widest label on show, with a gap), so that
    // labels never run into each other at any length or zoom.
    const auto font = paintFont (10.0f, false);
    // Measures the labels at both ends of the visible span and takes the wider one. The spacing is
    // an argument because it decides how many decimals a label has.
    auto labelRoom = [&] (double spacing) {
        const float widest = std::max (font.getStringWidthFloat (formatRulerLabel (s, spacing)),
                                       font.getStringWidthFloat (formatRulerLabel (s + v, spacing)));
        return std::max (kMinLabelSpacingPixels, (double) widest + 8.0);
    };
    // Spacing and label width depend on each other, as a wider spacing can drop decimals and make
    // labels narrower. So the first guess uses only the small minimum and two passes then refine
    // it. Each pass starts again from the table's spacing, which lets the result shrink as well as
    // grow.
    double major = spacingAtLeastPixelsApart (tableMajor, pixelsPerSecond, kMinLabelSpacingPixels);
    for (int pass = 0; pass < 2 && std::isfinite (major); ++pass)
        major = spacingAtLeastPixelsApart (tableMajor, pixelsPerSecond, labelRoom (major));
    // The table's minor spacing fits only the table's major one. Once the major spacing has been
    // widened, a quarter of it is the starting point, for instance 5 for a major spacing of 20,
    // and that is widened too if the ticks would crowd.
    const double minor = spacingAtLeastPixelsApart (major == tableMajor ? tableMinor : major / 4.0, pixelsPerSecond,
                                                    kMinTickSpacingPixels);
    // With the spacing above no loop runs more than about once per two pixels; the counts also
    // stop a loop whose times no longer advance (spacings far below the times' precision).
    const int maxTicks = trackW / (int) kMinTickSpacingPixels + 2;

    g.setColour (col (0xff34343e));
    if (std::isfinite (minor))
    {
        int ticks = 0;
        // Starts at a multiple of the spacing at or before the left edge, so ticks stay fixed to
        // their times while the view scrolls. At scroll 3.3 with a spacing of 0.5 the loop begins
        // at 3.0, skips it and draws 3.5 first.
        for (double t = std::floor (s / minor) * minor; t <= s + v && ticks++ <= maxTicks; t += minor)
            if (t >= s)
                g.drawVerticalLine ((int) timeSecondsToX (t), (float) rulerTop + 15.0f, (float) rulerTop + 20.0f);
    }

    g.setColour (col (0xffa1a1aa));
    g.setFont (font);
    int labels = 0;
    // The lowest possible value, so the first label passes the test against its predecessor.
    float lastLabelRight = -std::numeric_limits<float>::max();
    // With an infinite spacing the loop begins at the left edge, and the first step then takes t
    // to infinity and ends it after one tick.
    for (double t = std::isfinite (major) ? std::floor (s / major) * major : s; t <= s + v && labels++ <= maxTicks;
         t += major)
    {
        // The millisecond of slack keeps a tick that belongs on the left edge but lands just
        // before it through rounding.
        if (t < s - 0.001)
            continue;
        const int x = (int) timeSecondsToX (t);
        g.drawVerticalLine (x, (float) rulerTop + 2.0f, (float) rulerTop + 20.0f);

        // A label never runs into its neighbours: one moved clear of the playhead's head that would
        // reach the next label, or one that would start inside the previous one, is left out (its tick
        // still shows, and the time display reads the playhead's time).
        const auto text = formatRulerLabel (t, major);
        const int left = rulerLabelLeft (x);
        const float right = (float) left + font.getStringWidthFloat (text);
        const bool moved = left != x + 4;
        const float nextLeft = std::isfinite (major) ? timeSecondsToX (t + major) + 4.0f : std::numeric_limits<float>::max();
        // With the last label ending at 140, one starting at 143 is left out and one starting at
        // 144 is drawn. A skipped label leaves lastLabelRight alone, so the next one is compared
        // with the last label really drawn.
        if ((float) left < lastLabelRight + 4.0f || (moved && right + 4.0f > nextLeft))
            continue;
        g.drawText (text, left, rulerTop, 46, 18, juce::Justification::centredLeft, false);
        lastLabelRight = right;
    }
}

int TimelineEditorUI::rulerLabelLeft (int tickX) const
{
    // A label that would start under the playhead's head (13 wide, centred on the playhead) starts
    // just right of it instead, so the head never hides it.
    const float px = timeSecondsToX (model().playheadSeconds.load());
    const int left = tickX + 4;
    // Treats the first 14 pixels of the label as the part to protect. With the playhead at x =
    // 100, a tick at 98 would put the label at 102, under the head that ends at 106.5, so it moves
    // to 109. A tick at 110 keeps its label at 114.
    if ((float) left < px + 6.5f && (float) left + 14.0f > px - 6.5f)
        return (int) std::ceil (px + 6.5f) + 2;
    return left;
}

void TimelineEditorUI::drawScrollBar (juce::Graphics& g)
{
    const auto bar = getHorizontalScrollBarBounds().toFloat();
    g.setColour (col (0xff121215));
    g.fillRoundedRectangle (bar, 3.0f);

    // At least one second, so an empty document does not lead to a division by zero.
    const double total = std::max (documentTotalSeconds(), 1.0);
    const float thumbX = bar.getX() + (float) (scrollSeconds / total) * bar.getWidth();
    // The thumb is no narrower than 28 pixels, except where that would carry it past the bar's
    // right end. On a bar of 600 pixels, 3 visible seconds out of 120 would give 15 pixels, so 28
    // are used.
    const float thumbW = std::min (bar.getRight() - thumbX,
                                   std::max (28.0f, (float) (getVisibleDurationSeconds() / total) * bar.getWidth()));
    g.setColour (col (0xff3f3f4a));
    g.fillRoundedRectangle (thumbX, bar.getY() + 1.0f, thumbW, bar.getHeight() - 2.0f, 3.0f);
}

//==============================================================================
void TimelineEditorUI::drawTrackRow (juce::Graphics& g, int i)
{
    const auto area = getTrackAreaBounds();
    const int rulerTop = area.getY(), areaH = area.getHeight();
    const int trackX = area.getX(), trackW = area.getWidth();
    const int pw = getWidth();
    const int rowTop = trackIndexToY (i);
    const int h = getTrackHeight (i);
    // Skips rows that lie wholly under the ruler or below the track area.
    if (rowTop + h < rulerTop + 20 || rowTop > rulerTop + areaH)
        return;

    const auto& info = model().tracks[(size_t) i];
    const auto typeColour = trackTypeColour (info.type);
    const bool isSelected = i == selectedTrackIndex;
    // Two kinds of selection meet here: the one selected track and the set of tracks picked
    // together. A row in either has the lighter header, but the thick blue frame belongs to the
    // selected track alone.
    const bool inSet = selectedTracks.count (i) > 0;
    const bool reorderingThis = dragMode == TimelineDragMode::ReorderTrack && i == reorderSourceTrack;

    // The line marks the border between the audio tracks and the visual ones.
    if (i == firstVisualTrackOf())
    {
        g.setColour (col (0xff3b82f6));
        g.drawHorizontalLine (rowTop, 2.0f, (float) pw);
    }

    const juce::Rectangle<int> header (2, rowTop + 1, 170, h - 2);
    g.setColour (col (reorderingThis ? 0xff343440 : ((isSelected || inSet) ? 0xff2d2d3b : 0xff1f1f25)));
    g.fillRect (header);
    if (isSelected)
    {
        g.setColour (col (0xff38bdf8));
        g.drawRect (header, 2);
    }
    else
    {
        // A track in the set gets the accent outline only when the set holds two or more, as a set
        // of one adds nothing to the normal selection.
        g.setColour (col ((reorderingThis || (inSet && selectedTracks.size() >= 2)) ? 0xffe15a3e : 0xff111114));
        g.drawRect (header, 1);
    }

    // The six grip dots need about 12 pixels around the row's middle, so low rows go without them.
    if (h > 23)
    {
        g.setColour (col (0xff71717a).withAlpha (0.6f));
        for (int gx : { 4, 7 })
            for (int dy : { -5, 0, 5 })
                g.fillEllipse ((float) gx, (float) (rowTop + h / 2 + dy), 2.0f, 2.0f);
    }

    const juce::Rectangle<int> badge (10, rowTop + 1, 26, h - 2);
    // A muted track gives up its type colour, so the badge shows the mute state as well as the
    // small M button does.
    g.setColour (info.muted ? col (0xff3f3f46) : typeColour);
    g.fillRect (badge);
    g.setColour (juce::Colours::white);
    g.setFont (paintFont (h < 24 ? 9.5f : 10.5f, true));
    g.drawText (trackCodeOf (i), badge, juce::Justification::centred, false);

    // The name ends before the layer label when there is one, so that both stay readable.
    int nameRight = h > 33 ? 42 + 98 : 41 + 100;
    // Low rows and audio tracks have no layer label. An FX track shows its route instead of a
    // layer, and an empty label leaves the name its full width.
    if (h > 25 && info.type != TimelineTrackType::Audio)
    {
        juce::String label;
        if (info.type == TimelineTrackType::FX)
            label = info.targetRouteTrack == -1 ? juce::String ("ROUTE: ALL") : "ROUTE: " + trackCodeOf (info.targetRouteTrack);
        else
            label = layerLabelOf (i);
        if (label.isNotEmpty())
        {
            // Rows above 33 pixels keep the label near the top; in lower ones it is centred, so a
            // row of 30 places it 8 pixels down.
            const juce::Rectangle<float> pill (82.0f, (float) (rowTop + (h > 33 ? 4 : (h - 13) / 2)), 62.0f, 13.0f);
            g.setColour (col (0xff18181b).withAlpha (0.75f));
            g.fillRoundedRectangle (pill, 2.5f);
            g.setColour (typeColour.withAlpha (0.65f));
            g.drawRoundedRectangle (pill, 2.5f, 1.0f);
            g.setColour (col (0xffd4d4d8));
            g.setFont (fittedSmallFont (label, pill.getWidth() - 2.0f));
            g.drawText (label, pill, juce::Justification::centred, false);
            // Ends the name at x = 78, 4 pixels before the label, and the name is then cut with an
            // ellipsis where it does not fit.
            nameRight = (int) pill.getX() - 4;
        }
    }

    g.setColour (info.muted ? col (0xff808080) : col (0xffe4e4e7));
    g.setFont (paintFont (h < 24 ? 9.5f : 11.0f, true));
    if (h > 33)
        g.drawText (info.name, 42, rowTop + 3, nameRight - 42, 15, juce::Justification::topLeft, true);
    else
        g.drawText (info.name, 41, rowTop + 1, nameRight - 41, std::max (0, h - 2), juce::Justification::centredLeft, true);

    const auto r = getTrackAutoDropdownBounds (i);
    // An empty rectangle means that this row has no dropdown.
    if (! r.isEmpty())
    {
        const bool hovered = hoveredAutoDropdownTrack == i;
        const auto rf = r.toFloat();
        g.setColour (col (hovered ? 0xff25252e : 0xff131317));
        g.fillRoundedRectangle (rf, 3.0f);
        g.setColour (col (hovered ? 0xffe15a3e : 0xff3b3b46));
        g.drawRoundedRectangle (rf, 3.0f, 1.0f);

        const float cy = rf.getY() + rf.getHeight() / 2.0f;
        g.setColour (col (info.type == TimelineTrackType::FX ? 0xfff59e0b : 0xffe15a3e));
        g.fillEllipse (rf.getX() + 6.0f, cy - 3.0f, 6.0f, 6.0f);

        const int n = countActiveLanes (i);
        juce::String text;
        // An FX track without keyframes shows its fixed target here, since there is no automated
        // parameter worth naming yet.
        if (info.type == TimelineTrackType::FX && info.points.empty())
            text = "-> " + (info.targetRouteTrack == -1 ? juce::String ("Master (All)") : trackCodeOf (info.targetRouteTrack));
        else
            text = getFriendlyAutomationName (info.automationParamID);
        g.setColour (col (0xffe4e4e7));
        g.setFont (paintFont (10.0f, false));
        // The text starts after the dot and stops before the arrow, which needs 18 pixels, or 36
        // when the count badge stands beside it.
        g.drawText (text, r.getX() + 16, r.getY(), r.getWidth() - 16 - (n > 1 ? 36 : 18), r.getHeight(),
                    juce::Justification::centredLeft, true);

        // The badge counts the lanes beyond the one named in the dropdown: three active lanes show
        // +2.
        if (n > 1)
        {
            const juce::Rectangle<float> countBadge ((float) r.getRight() - 32.0f, (float) r.getY() + 3.0f, 17.0f, 14.0f);
            g.setColour (col (0xffe15a3e).withAlpha (0.25f));
            g.fillRoundedRectangle (countBadge, 2.0f);
            g.setColour (col (0xffe15a3e));
            g.drawRoundedRectangle (countBadge, 2.0f, 1.0f);
            g.setFont (fittedSmallFont ("+" + juce::String (n - 1), countBadge.getWidth() - 1.0f));
            g.drawText ("+" + juce::String (n - 1), countBadge, juce::Justification::centred, false);
        }

        g.setColour (hovered ? juce::Colours::white : col (0xffa1a1aa));
        const float right = rf.getRight();
        fillTriangle (g, right - 11.5f, cy - 2.0f, right - 4.5f, cy - 2.0f, right - 8.0f, cy + 2.5f);
    }

    {
        // The button shrinks with the row but is at most 15 pixels high: a row of 18 gives 14,
        // placed 2 pixels from the top.
        const int s = std::min (h - 4, 15);
        const int y = h > 33 ? rowTop + 4 : rowTop + (h - s) / 2;
        const juce::Rectangle<float> mute (150.0f, (float) y, 18.0f, (float) s);
        g.setColour (col (info.muted ? 0xffdc2626 : 0xff2e2e36));
        g.fillRoundedRectangle (mute, 2.5f);
        g.setColour (juce::Colours::white);
        g.setFont (paintFont (kSmallTextHeight, true));
        g.drawText ("M", mute, juce::Justification::centred, false);
    }

    // Odd and even rows differ slightly in shade to guide the eye along the lane; selection
    // overrides both.
    g.setColour (col (isSelected ? 0xff1a1e28 : (i % 2 == 1 ? 0xff18181d : 0xff151519)));
    g.fillRect (trackX, rowTop + 1, trackW, h - 2);
    g.setColour (col (isSelected ? 0xff1d3557 : 0xff111114));
    g.drawHorizontalLine (rowTop + h - 1, (float) trackX, (float) (trackX + trackW));
}

void TimelineEditorUI::drawReorderBar (juce::Graphics& g)
{
    if (dragMode != TimelineDragMode::ReorderTrack || reorderSourceTrack < 0 || reorderTargetTrack < 0
        || reorderSourceTrack == reorderTargetTrack)
        return;
    const int target = reorderTargetTrack;
    // The bar marks the edge at which the track will land. Dragging row 1 to row 3 draws it under
    // row 3, while dragging row 3 to row 1 draws it above row 1.
    const int y = reorderSourceTrack < target ? trackIndexToY (target) + getTrackHeight (target) : trackIndexToY (target);
    // The colour depends on whether the dragged track belongs to the audio group or to the visual
    // one.
    g.setColour (col (reorderSourceTrack < firstVisualTrackOf() ? 0xff06b6d4 : 0xffe15a3e));
    g.fillRect (2, y - 2, getWidth() - 6, 3);
}

//==============================================================================
// Clips.

namespace
{
struct ClipStyle
{
    juce::uint32 body, strip, outline;
    float outlineAlpha;
};

ClipStyle clipStyle (SelectedClipKind kind)
{
    switch (kind)
    {
        case SelectedClipKind::Audio: return { 0xff1a4d3e, 0xff13382d, 0xff34d399, 0.6f };
        case SelectedClipKind::Scene: return { 0xff2c4875, 0xff1e3354, 0xff60a5fa, 0.6f };
        case SelectedClipKind::Lyric: return { 0xff6b4216, 0xff4d2e0d, 0xfff59e0b, 0.6f };
        case SelectedClipKind::Logo:  return { 0xff5b21b6, 0xff431687, 0xffc084fc, 0.7f };
        case SelectedClipKind::Media: return { 0xff3b0764, 0xff2e1065, 0xffc084fc, 0.85f };
        case SelectedClipKind::FX:
        case SelectedClipKind::None:
        default:                      return { 0xff451a03, 0xff78350f, 0xfff59e0b, 0.85f };
    }
}

// Draws a bracket at each end, opening towards the middle of the clip. A zone of -1 highlights the
// start edge and 1 the end edge; any other value shows both brackets in their plain form.
void drawEdgeHandles (juce::Graphics& g, float x, float y, float w, float ch, int zone)
{
    auto bracket = [&] (bool startEdge, bool active) {
        if (active)
        {
            g.setColour (col (kAccent).withAlpha (0.28f));
            g.fillRoundedRectangle (startEdge ? x : x + w - 11.0f, y, 11.0f, ch, 3.0f);
        }
        juce::Path p;
        const float inner = startEdge ? x + 8.0f : x + w - 8.0f;
        const float outer = startEdge ? x + 2.5f : x + w - 2.5f;
        p.startNewSubPath (inner, y + 3.0f);
        p.lineTo (outer, y + 3.0f);
        p.lineTo (outer, y + ch - 3.0f);
        p.lineTo (inner, y + ch - 3.0f);
        g.setColour (active ? col (0xffff785a) : juce::Colours::white.withAlpha (0.92f));
        g.strokePath (p, juce::PathStrokeType (active ? 2.4f : 1.9f));
    };
    bracket (true, zone == -1);
    bracket (false, zone == 1);
}
} // namespace

void TimelineEditorUI::drawClips (juce::Graphics& g)
{
    // Kinds are drawn one after the other, so where clips overlap on a row the later kind lies on
    // top, and within a kind the later index. Lyric clips store their end while the others store a
    // duration, so each loop converts to a start and an end. getClipTitleTextAreas repeats these
    // conversions and must agree with them.
    const auto& m = model();
    for (int i = 0; i < (int) m.audioClips.size(); ++i)
    {
        const auto& c = m.audioClips[(size_t) i];
        drawClipBox (g, SelectedClipKind::Audio, i, c.track, c.timelineStart, c.timelineStart + c.duration);
    }
    for (int i = 0; i < (int) m.sceneClips.size(); ++i)
    {
        const auto& c = m.sceneClips[(size_t) i];
        drawClipBox (g, SelectedClipKind::Scene, i, c.track, c.start, c.start + c.duration);
    }
    for (int i = 0; i < (int) m.lyricClips.size(); ++i)
    {
        const auto& c = m.lyricClips[(size_t) i];
        drawClipBox (g, SelectedClipKind::Lyric, i, c.track, c.start, c.end);
    }
    for (int i = 0; i < (int) m.logoClips.size(); ++i)
    {
        const auto& c = m.logoClips[(size_t) i];
        drawClipBox (g, SelectedClipKind::Logo, i, c.track, c.start, c.start + c.duration);
    }
    for (int i = 0; i < (int) m.mediaClips.size(); ++i)
    {
        const auto& c = m.mediaClips[(size_t) i];
        drawClipBox (g, SelectedClipKind::Media, i, c.track, c.timelineStart, c.timelineStart + c.duration);
    }
    for (int i = 0; i < (int) m.fxClips.size(); ++i)
    {
        const auto& c = m.fxClips[(size_t) i];
        drawClipBox (g, SelectedClipKind::FX, i, c.track, c.start, c.start + c.duration);
    }
}

// Paints in layers that must keep their order: body and title strip, then the waveform or
// thumbnail, then the outline, the title and the edge handles. The title comes late so that it
// stays readable over a thumbnail. The index must be valid for the given kind, as it is used
// unchecked.
void TimelineEditorUI::drawClipBox (juce::Graphics& g, SelectedClipKind kind, int index, int track, double start,
                                    double end)
{
    const auto area = getTrackAreaBounds();
    const int rulerTop = area.getY(), areaH = area.getHeight();
    const float trackX = (float) area.getX(), trackRight = (float) area.getRight();

    const int rowTop = trackIndexToY (track);
    const int h = getTrackHeight (track);
    if (rowTop + h < rulerTop + 20 || rowTop > rulerTop + areaH)
        return;
    const float x1 = timeSecondsToX (start), x2 = timeSecondsToX (end);
    // Clips wholly outside the visible time are skipped, and one that only touches the edge is
    // still drawn.
    if (x2 < trackX || x1 > trackRight)
        return;

    const float top = (float) (rowTop + 2);
    // A very short clip, or one seen from far out, is still drawn 8 pixels wide, so it can reach
    // past its true end on screen.
    const float w = std::max (8.0f, x2 - x1);
    // Leaves 2 pixels above and below within the row. getClipTitleTextAreas uses the same formula,
    // so the two must change together.
    const float ch = h < 17 ? 12.0f : (float) (h - 4);
    const auto style = clipStyle (kind);
    const auto& m = model();
    const auto i = (size_t) index;

    g.setColour (col (style.body));
    g.fillRoundedRectangle (x1, top, w, ch, 3.0f);
    const float stripH = kind == SelectedClipKind::Media ? std::max (0.0f, std::min (ch, 14.0f))
                                                         : std::max (0.0f, std::min (ch, 13.0f));
    g.setColour (col (style.strip));
    g.fillRoundedRectangle (x1, top, w, stripH, 3.0f);

    if (kind == SelectedClipKind::Audio)
    {
        const auto& clip = m.audioClips[i];
        const auto& peaks = clip.waveformPeaks;
        if (h > 20 && ! peaks.empty())
        {
            g.setColour (col (0xff6ee7b7).withAlpha (0.75f));
            const int n = (int) peaks.size();
            // The waveform is centred in the space under the 13 pixel title strip. In a row of 42
            // the clip is 38 high, so a peak of 1 reaches 10.2 pixels above and below the centre.
            const float cy = top + 13.0f + (ch - 13.0f) / 2.0f;
            const float scale = (ch - 14.0f) * 0.85f * 0.5f;
            // Peaks that land on the same pixel column are drawn once, at the largest of them.
            int column = std::numeric_limits<int>::min();
            float amplitude = 0.0f;
            // Draws the column collected so far. The smallest int means that no column has been
            // started, which also makes the first call harmless.
            auto flush = [&] {
                if (column != std::numeric_limits<int>::min())
                    g.drawVerticalLine (column, cy - amplitude, cy + amplitude);
            };
            for (int l = 0; l < n; ++l)
            {
                // Peaks are spread evenly over the clip's width. With 1000 peaks on 200 pixels
                // about five share a column, and only the largest of them shows.
                const int px = (int) (x1 + (float) l / (float) n * w);
                if ((float) px < trackX || (float) px > trackRight)
                    continue;
                const float a = peaks[(size_t) l] * scale;
                if (px != column)
                {
                    flush();
                    column = px;
                    amplitude = a;
                }
                else
                {
                    amplitude = std::max (amplitude, a);
                }
            }
            // The loop draws a column only when the next one begins, so the last one has to be
            // drawn here.
            flush();
        }
        g.setColour (juce::Colours::white.withAlpha (0.7f));
        // The fade lines run from the lower corners up to the points where the fades end. A fade
        // of zero length gives an upright line at the clip's edge.
        g.drawLine (x1, top + ch, timeSecondsToX (start + clip.fadeIn), top, 1.3f);
        g.drawLine (timeSecondsToX (start + clip.duration - clip.fadeOut), top, x1 + w, top + ch, 1.3f);
    }
    else if (kind == SelectedClipKind::Media)
    {
        const auto& clip = m.mediaClips[i];
        if (h > 25)
        {
            g.setColour (col (0x35ffffff));
            // Rows of small marks along the top and bottom edges, 14 pixels apart, resembling the
            // holes of a film strip.
            for (float px = x1 + 6.0f; px < x1 + w - 6.0f; px += 14.0f)
            {
                g.fillRoundedRectangle (px, top + 1.5f, 4.0f, 3.0f, 1.0f);
                g.fillRoundedRectangle (px, top + ch - 4.5f, 4.0f, 3.0f, 1.0f);
            }
        }
        if (clip.thumbnail.isValid() && h > 23 && w > 36.0f)
        {
            // The width is the smallest of a 16:9 shape for the row's height, 35 per cent of the
            // clip, and the clip less its margins. For a row of 42 and a clip 200 wide these are
            // about 60.4, 70 and 194, so 60.4 is used.
            const juce::Rectangle<float> box (x1 + 3.0f, top + 3.0f,
                                              std::min ({ (float) (h - 8) * 1.777f, w * 0.35f, std::max (0.0f, w - 6.0f) }),
                                              std::max (0.0f, ch - 6.0f));
            const auto& img = clip.thumbnail;
            // JUCE draws images with the opacity of the current colour, and the film marks above
            // have just set a translucent one.
            g.setOpacity (1.0f);
            // Taking the larger ratio makes the picture fill the box in both directions without
            // distorting it.
            const float scale = std::max (box.getWidth() / (float) img.getWidth(), box.getHeight() / (float) img.getHeight());
            const float iw = (float) img.getWidth() * scale, ih = (float) img.getHeight() * scale;
            g.drawImage (img, juce::Rectangle<float> (box.getCentreX() - iw / 2.0f, box.getCentreY() - ih / 2.0f, iw, ih),
                         juce::RectanglePlacement::stretchToFit);
            g.setColour (col (0x40000000));
            g.drawRect (box, 1.0f);
        }
    }

    if (isClipSelected (kind, index))
    {
        // The light veil shows only when several clips are selected together; a single selection
        // is marked by the thicker outline alone.
        if (multiSelection.size() >= 2)
        {
            g.setColour (col (0x24ffffff));
            g.fillRoundedRectangle (x1, top, w, ch, 3.0f);
        }
        g.setColour (col (kAccent));
        g.drawRoundedRectangle (x1, top, w, ch, 3.0f, 2.2f);
    }
    else
    {
        g.setColour (col (style.outline).withAlpha (style.outlineAlpha));
        g.drawRoundedRectangle (x1, top, w, ch, 3.0f, 1.0f);
    }

    const auto [label, labelBox] = getClipTitle (kind, index, x1, top, w, ch);
    if (labelBox.getWidth() >= 1.0f && labelBox.getHeight() >= 1.0f)
    {
        g.setColour (juce::Colours::white);
        g.setFont (paintFont (10.0f, true));
        g.drawText (label, labelBox, juce::Justification::centredLeft, true);
    }

    // Audio clips get no edge handles. For the other kinds they appear only on the clip under the
    // pointer.
    if (kind != SelectedClipKind::Audio && hoveredClipKind == kind && hoveredClipIndex == index)
        drawEdgeHandles (g, x1, top, w, ch, hoveredClipEdge);
}

//==============================================================================
// Automation, playhead and marquee.

std::pair<juce::String, juce::Rectangle<float>> TimelineEditorUI::getClipTitle (SelectedClipKind kind, int index,
                                                                                float x1, float top, float w,
                                                                                float ch) const
{
    // The single source of a title's text and box, used by drawClipBox to paint it and by
    // getClipTitleTextAreas to keep other labels off it. The caller supplies the clip's geometry
    // and a valid index.
    const auto& m = model();
    const auto i = (size_t) index;
    juce::String label;
    juce::Rectangle<float> labelBox (x1 + 10.0f, top, std::max (0.0f, w - 20.0f), ch);
    switch (kind)
    {
        case SelectedClipKind::Audio:
            label = m.audioClips[i].name;
            // Audio titles stay inside the top strip because the waveform fills the space below;
            // the other kinds use the clip's full height.
            labelBox = { x1 + 5.0f, top, std::max (0.0f, w - 10.0f), std::max (0.0f, std::min (ch, 13.0f)) };
            break;
        case SelectedClipKind::Scene:
        {
            const auto& c = m.sceneClips[i];
            label = "[" + juce::String (c.gridRows) + "x" + juce::String (c.gridCols) + "] " + c.name;
            break;
        }
        case SelectedClipKind::Lyric:
            label = m.lyricClips[i].text;
            break;
        case SelectedClipKind::Logo:
            label = "LOGO: " + m.logoClips[i].name;
            break;
        case SelectedClipKind::Media:
        {
            const auto& c = m.mediaClips[i];
            // A clip still named after its file shows the file's whole name: two pictures "photo.png" and
            // "photo.jpg" are told apart.
            const juce::File source (juce::File::isAbsolutePath (c.sourceFile) ? c.sourceFile : juce::String());
            // A clip named photo whose file is photo.png shows photo.png, while a renamed clip
            // keeps its own name. The test for an absolute path comes first because a JUCE File
            // must not be built from a relative one; such a source leaves the file empty and the
            // clip's name is used.
            const auto name = source != juce::File() && source.getFileNameWithoutExtension() == c.name ? source.getFileName()
                                                                                                      : c.name;
            label = (c.isStaticImage ? "IMAGE: " : "VIDEO: ") + name + " (" + juce::String (c.duration, 1) + "s)";
            break;
        }
        case SelectedClipKind::FX:
        {
            const auto& c = m.fxClips[i];
            // The route can be automated and may change during the clip; the title shows the one
            // in force at the clip's start.
            const int route = fxRouteAtTime (c.track, c.start);
            label = "[FX] " + getFXFilterDisplayName (c.filterType) + " -> "
                    + (route == -1 ? juce::String ("Master") : trackCodeOf (route)) + " ("
                    + juce::String (c.duration, 1) + "s)";
            labelBox = { x1 + 8.0f, top, std::max (0.0f, w - 16.0f), ch };
            break;
        }
        case SelectedClipKind::None:
        default:
            break;
    }
    return { label, labelBox };
}

namespace
{
// Whether a label placed at `box` leaves every clip title in `titles` readable.
bool coversNoTitle (const std::vector<juce::Rectangle<float>>& titles, juce::Rectangle<float> box)
{
    // True for an empty list. Rectangles that merely touch do not count as overlapping.
    return std::none_of (titles.begin(), titles.end(), [&] (const auto& t) { return t.intersects (box); });
}
} // namespace

std::vector<juce::Rectangle<float>> TimelineEditorUI::getClipTitleTextAreas (int track) const
{
    std::vector<juce::Rectangle<float>> areas;
    if (track < 0 || track >= numTracks())
        return areas;
    const auto& m = model();
    // The geometry from here on repeats drawClipBox, with the same offset of 2, the same height
    // rule, the least width of 8 and the bold font of 10. If one side changes alone, labels avoid
    // places where no title is.
    const float top = (float) (trackIndexToY (track) + 2);
    const int h = getTrackHeight (track);
    const float ch = h < 17 ? 12.0f : (float) (h - 4);
    const auto font = paintFont (10.0f, true);
    auto add = [&] (SelectedClipKind kind, int index, int clipTrack, double start, double end) {
        if (clipTrack != track)
            return;
        const float x1 = timeSecondsToX (start);
        const float w = std::max (8.0f, timeSecondsToX (end) - x1);
        const auto [label, box] = getClipTitle (kind, index, x1, top, w, ch);
        // A text longer than its box is cut off when drawn, so the covered width is the smaller of
        // the two.
        const float textW = std::min (box.getWidth(), font.getStringWidthFloat (label));
        if (textW >= 1.0f)
            areas.push_back (box.withWidth (textW).withSizeKeepingCentre (textW, std::min (box.getHeight(), 14.0f))
                                 .withX (box.getX()));
    };
    for (int i = 0; i < (int) m.audioClips.size(); ++i)
        add (SelectedClipKind::Audio, i, m.audioClips[(size_t) i].track, m.audioClips[(size_t) i].timelineStart,
             m.audioClips[(size_t) i].timelineStart + m.audioClips[(size_t) i].duration);
    for (int i = 0; i < (int) m.sceneClips.size(); ++i)
        add (SelectedClipKind::Scene, i, m.sceneClips[(size_t) i].track, m.sceneClips[(size_t) i].start,
             m.sceneClips[(size_t) i].start + m.sceneClips[(size_t) i].duration);
    for (int i = 0; i < (int) m.lyricClips.size(); ++i)
        add (SelectedClipKind::Lyric, i, m.lyricClips[(size_t) i].track, m.lyricClips[(size_t) i].start,
             m.lyricClips[(size_t) i].end);
    for (int i = 0; i < (int) m.logoClips.size(); ++i)
        add (SelectedClipKind::Logo, i, m.logoClips[(size_t) i].track, m.logoClips[(size_t) i].start,
             m.logoClips[(size_t) i].start + m.logoClips[(size_t) i].duration);
    for (int i = 0; i < (int) m.mediaClips.size(); ++i)
        add (SelectedClipKind::Media, i, m.mediaClips[(size_t) i].track, m.mediaClips[(size_t) i].timelineStart,
             m.mediaClips[(size_t) i].timelineStart + m.mediaClips[(size_t) i].duration);
    for (int i = 0; i < (int) m.fxClips.size(); ++i)
        add (SelectedClipKind::FX, i, m.fxClips[(size_t) i].track, m.fxClips[(size_t) i].start,
             m.fxClips[(size_t) i].start + m.fxClips[(size_t) i].duration);
    return areas;
}

juce::String TimelineEditorUI::getEmptyLaneCaption (const juce::String& paramID) const
{
    // It states what the lane holds and promises no gesture: a double-click adds a keyframe only with
    // the Keyframe tool, and with the others it adds a clip or opens an import (the lane's own kind).
    return "AUTO: " + getFriendlyAutomationName (paramID) + " (No Keyframes)";
}

juce::Rectangle<float> TimelineEditorUI::getAutomationCaptionBounds (int track, float maxWidth) const
{
    const auto area = getTrackAreaBounds();
    const float trackX = (float) area.getX(), trackW = (float) area.getWidth(), trackRight = trackX + trackW;
    // Keeps 6 pixels free at either side, which narrows the caption on a small panel.
    const float wc = std::min (maxWidth, trackW - 12.0f);
    juce::Rectangle<float> box (trackRight - wc - 6.0f, (float) trackIndexToY (track) + 4.0f, wc, 15.0f);

    // At the lane's right end unless a clip's title shows there; otherwise in the free stretch between
    // titles nearest to that end, narrowed (not below 110 pixels) when no stretch takes it whole.
    const auto titles = getClipTitleTextAreas (track);
    auto isFree = [&] (juce::Rectangle<float> b) { return coversNoTitle (titles, b); };
    if (isFree (box))
        return box;

    const float minX = trackX + 6.0f, maxRight = trackRight - 6.0f;
    // A free stretch can begin at the lane's left margin or just after a title, so these are the
    // only starting points tried.
    std::vector<float> starts { minX };
    for (const auto& t : titles)
        starts.push_back (t.getRight() + 4.0f);
    juce::Rectangle<float> best;
    for (const float x : starts)
    {
        if (x < minX || x >= maxRight)
            continue;
        // The stretch from x to the next title that the caption's band meets (or the lane's end).
        float right = maxRight;
        // Only titles that share the caption's height limit the stretch; one that lies lower in a
        // tall row does not.
        for (const auto& t : titles)
            if (t.getX() >= x && t.getY() < box.getBottom() && t.getBottom() > box.getY())
                right = std::min (right, t.getX() - 4.0f);
        const float room = right - x;
        // For a lane from 200 to 1000 and a caption of 185, the usual place is 809 to 994. A title
        // from 850 to 950 blocks it: the stretch after the title has 40 pixels and is refused
        // here, while the one before it ends at 846 and takes the caption at 661.
        if (room < std::min (wc, 110.0f))
            continue;
        const float width = std::min (wc, room);
        const juce::Rectangle<float> candidate (right - width, box.getY(), width, 15.0f);
        // The stretch was cut only by titles that begin at or after x. One that begins earlier and
        // reaches across it is caught by this test.
        if (! isFree (candidate))
            continue;
        // Prefer the full width, then the place nearest the lane's right end.
        if (best.isEmpty() || width > best.getWidth() || (width == best.getWidth() && candidate.getX() > best.getX()))
            best = candidate;
    }
    // When no stretch is wide enough, the caption stays at the right end, even over a title.
    return best.isEmpty() ? box : best;
}

juce::Rectangle<float> TimelineEditorUI::getKeyframeLabelBounds (int track, float cx, float cy) const
{
    const auto area = getTrackAreaBounds();
    const float trackX = (float) area.getX(), trackRight = (float) area.getRight();
    const float rowTop = (float) trackIndexToY (track), rowBottom = rowTop + (float) getTrackHeight (track);
    auto at = [&] (float x, float y) {
        // Keeps the box of 82 x 15 pixels 4 pixels inside the lane. The inner max stops the upper
        // limit from dropping below the lower one on a very narrow lane, which jlimit does not
        // allow.
        return juce::Rectangle<float> (juce::jlimit (trackX + 4.0f, std::max (trackX + 4.0f, trackRight - 86.0f), x), y,
                                       82.0f, 15.0f);
    };
    // Above and below leave 7 and 9 pixels between the label and the point's centre, while level
    // puts the label's middle at the height of the point.
    const float above = cy - 22.0f, below = cy + 9.0f, level = cy - 7.5f;

    // Centred over the point (under it near the row's top), unless a clip's title shows there; then
    // the place nearest the point, within the row, that leaves every title readable.
    const auto usual = at (cx - 41.0f, above > rowTop + 2.0f ? above : below);
    const auto titles = getClipTitleTextAreas (track);
    auto isFree = [&] (juce::Rectangle<float> b) { return coversNoTitle (titles, b); };
    if (isFree (usual))
        return usual;

    // Tries the label centred on the point, then 10 pixels to its right or left; -92 is the
    // label's width of 82 plus those 10. The places beside the titles, 4 pixels away from each,
    // are added below.
    std::vector<float> xs { cx - 41.0f, cx + 10.0f, cx - 92.0f };
    for (const auto& t : titles)
    {
        xs.push_back (t.getX() - 86.0f);
        xs.push_back (t.getRight() + 4.0f);
    }
    juce::Rectangle<float> best;
    float bestDistance = std::numeric_limits<float>::max();
    // Besides the three heights around the point, the row's top and bottom edges are tried, which
    // helps when the titles run through the middle.
    for (const float y : { above, below, level, rowTop + 1.0f, rowBottom - 16.0f })
        for (const float x : xs)
        {
            const auto box = at (x, y);
            // A place is refused if it leaves the row, hides the point itself or covers a title.
            if (box.getY() < rowTop + 1.0f || box.getBottom() > rowBottom - 1.0f || box.contains (cx, cy) || ! isFree (box))
                continue;
            const float distance = box.getCentre().getDistanceFrom ({ cx, cy });
            // The strict comparison means that on a tie the place tried first wins, so the order
            // of both lists matters.
            if (distance < bestDistance)
                best = box, bestDistance = distance;
        }
    if (! best.isEmpty())
        return best;
    // No free place was found: the label goes to its usual spot and lies over a title.
    return usual;
}

void TimelineEditorUI::drawAutomation (juce::Graphics& g)
{
    // Automation is shown for the selected track alone; the other rows show just their clips.
    const int track = selectedTrackIndex;
    if (track < 0 || track >= numTracks())
        return;

    const auto area = getTrackAreaBounds();
    const int rulerTop = area.getY(), areaH = area.getHeight();
    const float trackX = (float) area.getX(), trackW = (float) area.getWidth();
    const int rowTop = trackIndexToY (track);
    const int h = getTrackHeight (track);
    if (rowTop + h < rulerTop + 20 || rowTop > rulerTop + areaH)
        return;

    const auto& info = model().tracks[(size_t) track];
    const float top = (float) rowTop + 4.0f;
    // The height of the value range, leaving 4 pixels above and below. In a row of 42 it is 34, so
    // a value of 1 lies at rowTop + 4 and 0 at rowTop + 38. Curves and points use the same
    // mapping, which puts the points on the curve's scale.
    const float A = h < 19 ? 10.0f : (float) (h - 8);
    const float bottom = top + A;
    const double s = scrollSeconds, v = getVisibleDurationSeconds();

    // Samples the visible span at 97 evenly spaced times, whatever the number of keyframes. With
    // 12 seconds on show the samples lie 0.125 s apart.
    auto curvePath = [&] (const std::vector<KeyframePoint>& keyframes) {
        juce::Path p;
        for (int k = 0; k <= 96; ++k)
        {
            const double t = s + (double) k / 96.0 * v;
            const float y = bottom - TimelineModel::evaluatePointsWithTension (keyframes, t, 0.5f) * A;
            if (k == 0)
                p.startNewSubPath (timeSecondsToX (t), y);
            else
                p.lineTo (timeSecondsToX (t), y);
        }
        return p;
    };

    for (const auto& lane : info.lanes)
    {
        // The active lane is left out because it is drawn solid below; the other lanes with
        // keyframes appear as faint dashed curves behind it.
        if (lane.paramID == info.activeAutomationParamID || lane.keyframes.empty())
            continue;
        const auto path = curvePath (lane.keyframes);
        juce::Path dashed;
        const float dashes[] = { 4.0f, 4.0f };
        juce::PathStrokeType (1.1f).createDashedStroke (dashed, path, dashes, 2);
        g.setColour (col (0xff94a3b8).withAlpha (0.25f));
        g.fillPath (dashed);
    }

    const auto captionBox = [&] (float maxWidth) { return getAutomationCaptionBounds (track, maxWidth); };

    if (! info.points.empty())
    {
        // The active lane is the one of the track's active id (its point list is a copy of it).
        const std::vector<KeyframePoint>* active = nullptr;
        for (const auto& lane : info.lanes)
            if (lane.paramID == info.activeAutomationParamID)
            {
                active = &lane.keyframes;
                break;
            }
        // Stands in when no lane has the active id, so the curve is still evaluated on a valid, if
        // empty, list.
        static const std::vector<KeyframePoint> none;
        g.setColour (col (kAccent).withAlpha (0.95f));
        g.strokePath (curvePath (active != nullptr ? *active : none), juce::PathStrokeType (1.6f));

        for (int i = 0; i < (int) info.points.size(); ++i)
        {
            const auto& p = info.points[(size_t) i];
            // The curve covers exactly the visible span, and points outside it are skipped to
            // match.
            if (p.time < s || p.time > s + v)
                continue;
            const float cx = timeSecondsToX (p.time);
            const float cy = bottom - p.val * A;
            // A point under the pointer and the selected point look the same: larger, with a halo
            // and a box that shows value and time.
            const bool emphasised = (hoveredKeyframeTrack == track && hoveredKeyframeIndex == i)
                                    || (selectedKeyframeTrack == track && selectedKeyframeIndex == i);
            const float r = emphasised ? 5.0f : 3.5f;
            const float alpha = emphasised ? 1.0f : 0.95f;
            if (emphasised)
            {
                g.setColour (col (kAccent).withAlpha (0.35f));
                g.fillEllipse (cx - 8.0f, cy - 8.0f, 16.0f, 16.0f);
            }
            g.setColour (juce::Colours::white.withAlpha (alpha));
            g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
            g.setColour (col (kAccent).withAlpha (alpha));
            g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.5f);

            if (emphasised)
            {
                const juce::String text = formatKeyframeValueText (p.val, p.time);
                const auto box = getKeyframeLabelBounds (track, cx, cy);
                g.setColour (col (0xff111114).withAlpha (0.92f));
                g.fillRoundedRectangle (box, 3.0f);
                g.setColour (col (kAccent));
                g.drawRoundedRectangle (box, 3.0f, 1.0f);
                g.setColour (juce::Colours::white);
                g.setFont (paintFont (kSmallTextHeight, true));
                g.drawText (text, box, juce::Justification::centred, false);
            }
        }

        const int n = countActiveLanes (track);
        // The percentage in the caption is the lane's value at the playhead, so it changes during
        // playback, unlike the fixed value in a point's box.
        const float value = laneValueAt (track, info.activeAutomationParamID, model().playheadSeconds.load(), 0.5f);
        juce::String caption = "AUTO: " + getFriendlyAutomationName (info.automationParamID) + " ("
                               + juce::String ((int) std::round (value * 100.0f)) + "%)";
        // Counts the active lanes beyond the one shown: three give [+2].
        if (n > 1)
            caption << " [+" << (n - 1) << "]";
        const auto box = captionBox (185.0f);
        g.setColour (col (0xff111114).withAlpha (0.78f));
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (col (kAccent).withAlpha (0.85f));
        g.drawRoundedRectangle (box, 3.0f, 0.9f);
        g.setColour (col (0xfff4f4f5));
        g.setFont (paintFont (kSmallTextHeight, true));
        g.drawText (caption, box.getX() + 5.0f, box.getY(), std::max (0.0f, box.getWidth() - 10.0f), 15.0f,
                    juce::Justification::centred, true);
    }
    else
    {
        // Without keyframes a dashed line is drawn at half height. It is a placeholder and does
        // not show the parameter's value.
        const float y = top + A / 2.0f;
        juce::Path line;
        line.startNewSubPath (trackX, y);
        line.lineTo (trackX + trackW, y);
        juce::Path dashed;
        const float dashes[] = { 3.0f, 3.0f };
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, line, dashes, 2);
        g.setColour (col (kAccent).withAlpha (0.2f));
        g.fillPath (dashed);

        const auto caption = getEmptyLaneCaption (info.automationParamID);
        const auto font = paintFont (kSmallTextHeight, true);
        // The box grows with the measured caption so that longer parameter names fit, with 12
        // pixels added to cover the 5 pixel margins on both sides. getAutomationCaptionBounds may
        // still narrow it.
        const auto box = captionBox (std::max (210.0f, std::ceil (font.getStringWidthFloat (caption)) + 12.0f));
        g.setColour (col (0xff111114).withAlpha (0.78f));
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (col (kAccent).withAlpha (0.6f));
        g.drawRoundedRectangle (box, 3.0f, 0.9f);
        g.setColour (col (0xffa1a1aa));
        g.setFont (font);
        g.drawText (caption, box.getX() + 5.0f, box.getY(), std::max (0.0f, box.getWidth() - 10.0f), 15.0f,
                    juce::Justification::centred, true);
    }
}

void TimelineEditorUI::drawPlayhead (juce::Graphics& g)
{
    const auto area = getTrackAreaBounds();
    const float rulerTop = (float) area.getY();
    const float px = timeSecondsToX (model().playheadSeconds.load());
    // Nothing is drawn when the playhead is scrolled out of view. This test takes the place of a
    // clip region, as none is set while it is drawn.
    if (px < (float) area.getX() || px > (float) area.getRight())
        return;

    g.setColour (col (kAccent));
    g.drawLine (px, rulerTop, px, rulerTop + (float) area.getHeight(), 1.8f);

    juce::Path head;
    // The head is 13 pixels wide and 16 high. rulerLabelLeft uses the same half width of 6.5 to
    // move labels clear of it, so the two must change together.
    head.startNewSubPath (px - 6.5f, rulerTop);
    head.lineTo (px + 6.5f, rulerTop);
    head.lineTo (px + 6.5f, rulerTop + 8.0f);
    head.lineTo (px, rulerTop + 16.0f);
    head.lineTo (px - 6.5f, rulerTop + 8.0f);
    head.closeSubPath();
    g.fillPath (head);
    g.setColour (juce::Colours::white);
    g.strokePath (head, juce::PathStrokeType (1.2f));

    g.setColour (col (0xff111114));
    g.fillEllipse (px - 2.0f, rulerTop + 5.0f, 4.0f, 4.0f);
}

void TimelineEditorUI::drawMarquee (juce::Graphics& g)
{
    if (dragMode != TimelineDragMode::Marquee)
        return;
    const int dx = std::abs (dragCurrentPos.x - dragStartPos.x);
    const int dy = std::abs (dragCurrentPos.y - dragStartPos.y);
    // Movements of up to 2 pixels in both directions draw nothing, so a plain click with a
    // slightly unsteady hand shows no box.
    if (dx <= 2 && dy <= 2)
        return;
    // Taking the smaller coordinates lets the drag run in any direction: from (100, 80) to (60,
    // 120) the box starts at (60, 80) and measures 40 by 40.
    const juce::Rectangle<int> r (std::min (dragStartPos.x, dragCurrentPos.x), std::min (dragStartPos.y, dragCurrentPos.y),
                                  dx, dy);
    g.setColour (col (0x2ce15a3e));
    g.fillRect (r);
    g.setColour (col (kAccent));
    g.drawRect (r, 1);
}
} // namespace gwk
