// SPDX-License-Identifier: GPL-3.0-or-later
// Geometry of the timeline panel: track rows and their heights, the track area, time to x and back,
// and the horizontal zoom.
#include "timeline_editor/TimelineEditorUI.h"

#include "timeline_editor/TimelineEditorLayout.h"

#include <algorithm>
#include <cmath>

namespace gwk
{
// Converts between the model's tracks and seconds and the panel's pixels, in both directions.
// Vertically, clamped row heights are stacked below the toolbar and shifted by
// verticalScrollPixels; drawing position and hit test add up the same heights from the same
// origin, so they must change together. Horizontally, scrollSeconds is the time at the left edge
// of the track area, and the visible span follows from document length and horizontalZoom.
// setHorizontalZoom changes both of these together and keeps the scroll within the document.
int TimelineEditorUI::getTrackHeight (int track) const
{
    const auto& tracks = model().tracks;
    if (track < 0 || track >= (int) tracks.size())
        return TimelineModel::kDefaultTrackHeight;
    return juce::jlimit (TimelineModel::kMinTrackHeight, TimelineModel::kMaxTrackHeight, tracks[(size_t) track].height);
}

// Rows past the last track continue at the default height, so an index of n gives the y just below
// the existing rows. Unscrolled, with the whole 34-pixel toolbar showing, row 0 starts at 55.
int TimelineEditorUI::trackIndexToY (int track) const
{
    const int n = numTracks();
    int y = std::min (getHeight(), kToolbarHeight) + 21 - verticalScrollPixels;
    for (int i = 0; i < std::min (track, n); ++i)
        y += getTrackHeight (i);
    y += TimelineModel::kDefaultTrackHeight * std::max (0, track - n);
    return y;
}

// Inverse of trackIndexToY: -1 above the first row and the track count below the last, so callers
// must expect both.
int TimelineEditorUI::yToTrackIndex (int y) const
{
    const int a = y + verticalScrollPixels - std::min (getHeight(), kToolbarHeight) - 21;
    if (a < 0)
        return -1;
    const int n = numTracks();
    int bottom = 0;
    for (int i = 0; i < n; ++i)
    {
        bottom += getTrackHeight (i);
        // A row owns its top pixel but not its bottom one: if the first row is 40 high, an offset
        // of 39 is row 0 and 40 is row 1.
        if (bottom > a)
            return i;
    }
    return n;
}

int TimelineEditorUI::findTrackResizeBorderAtY (int y) const
{
    const int toolbar = std::min (getHeight(), kToolbarHeight);
    const auto area = getTrackAreaBounds();
    if (y < toolbar + 21 || y > toolbar + 1 + area.getHeight())
        return -1;
    for (int i = 0; i < numTracks(); ++i)
    {
        const int edge = trackIndexToY (i) + getTrackHeight (i);
        // The border can be grabbed up to 4 pixels to either side; the upper row wins if two
        // borders are in reach.
        if (std::abs (edge - y) < 5)
            return i;
    }
    return -1;
}

int TimelineEditorUI::getTotalTracksHeight() const
{
    int total = 0;
    for (int i = 0; i < numTracks(); ++i)
        total += getTrackHeight (i);
    return total;
}

// A panel of 1000 by 400 gives x 178, y 35, width 820 and height 352. The zero limits keep a tiny
// panel from producing negative sizes.
juce::Rectangle<int> TimelineEditorUI::getTrackAreaBounds() const
{
    const int w = getWidth(), h = getHeight();
    const int toolbar = std::min (h, kToolbarHeight);
    const int header = std::min (w, kHeaderWidth);
    const int band = std::min (h - toolbar, 12);
    return { header + 2, toolbar + 1, std::max (0, w - header - 4), std::max (0, h - toolbar - band - 2) };
}

juce::Rectangle<int> TimelineEditorUI::getTrackAutoDropdownBounds (int track) const
{
    const int h = getTrackHeight (track);
    if (h < 34)
        return {};
    // The height follows the row, from 11 pixels in a row of 34 up to 19 from 42 onwards.
    return { 36, trackIndexToY (track) + 21, 134, std::min (h - 23, 19) };
}

juce::Rectangle<int> TimelineEditorUI::getHorizontalScrollBarBounds() const
{
    const int w = getWidth(), h = getHeight();
    const int x = std::min (w, 178);
    return { x, h - std::min (h, 12) + 2, std::max (0, w - x - std::min (w - x, 4)), std::max (0, std::min (h, 12) - 4) };
}

// A 16-second document at zoom 4 shows 4 seconds. The lower limit keeps the span positive, which
// timeSecondsToX relies on when dividing by it.
double TimelineEditorUI::getVisibleDurationSeconds() const
{
    return std::max (0.5, std::max (documentTotalSeconds(), 1.0) / juce::jlimit (1.0, 32.0, horizontalZoom));
}

// Not clamped: times outside the view give an x outside the track area, whereas xToTimeSeconds
// holds its answer to the visible span.
float TimelineEditorUI::timeSecondsToX (double timeSeconds) const
{
    const auto area = getTrackAreaBounds();
    return (float) (area.getX() + (timeSeconds - scrollSeconds) / getVisibleDurationSeconds() * area.getWidth());
}

double TimelineEditorUI::xToTimeSeconds (float x) const
{
    const auto area = getTrackAreaBounds();
    if (area.getWidth() <= 1)
        return scrollSeconds;
    const double f = juce::jlimit (0.0, 1.0, ((double) x - area.getX()) / (double) area.getWidth());
    return scrollSeconds + f * getVisibleDurationSeconds();
}

// Zooms while keeping the anchor time at the same x. From scroll 0 and 16 visible seconds, zoom 2
// around second 4 (a quarter across) shows 8 seconds from second 2. A negative anchor means the
// playhead.
void TimelineEditorUI::setHorizontalZoom (double zoom, double anchorTimeSeconds)
{
    const double anchor = anchorTimeSeconds < 0.0 ? model().playheadSeconds.load() : anchorTimeSeconds;
    // Must be read before horizontalZoom changes, as the span is computed from it.
    const double oldVisible = getVisibleDurationSeconds();
    horizontalZoom = juce::jlimit (1.0, 32.0, zoom);
    const double f = juce::jlimit (0.0, 1.0, (anchor - scrollSeconds) / oldVisible);
    const double newVisible = getVisibleDurationSeconds();
    const double length = std::max (documentTotalSeconds(), 1.0);
    scrollSeconds = anchor - f * newVisible;
    if (scrollSeconds < 0.0)
        scrollSeconds = 0.0;
    // Stops the view at the document's end; at zoom 1 the whole length is visible, so the scroll
    // returns to 0.
    if (scrollSeconds > std::max (0.0, length - newVisible))
        scrollSeconds = std::max (0.0, length - newVisible);
    repaint();
}

void TimelineEditorUI::updateZoomFromSliderX (int x)
{
    if (zoomSliderRect.getWidth() <= 4)
        return;
    const double f = (double) (x - zoomSliderRect.getX()) / (double) zoomSliderRect.getWidth();
    // Exponential, so equal slider steps multiply the zoom equally: the left end gives 1, the
    // middle about 5.7, the right end 32.
    const double zoom = f < 0.0 ? 1.0 : std::pow (2.0, 5.0 * std::min (f, 1.0));
    setHorizontalZoom (zoom, model().playheadSeconds.load());
}
} // namespace gwk
