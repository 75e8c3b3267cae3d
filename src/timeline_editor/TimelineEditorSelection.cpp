// SPDX-License-Identifier: GPL-3.0-or-later
// Selection in the timeline panel: tracks, clips (one or many, by click, track or marquee), the
// newest clip, and the keyframe near a point.
#include "timeline_editor/TimelineEditorUI.h"

#include "timeline_editor/TimelineEditorLayout.h"

#include <algorithm>

namespace gwk
{
// Keeps the selection at two levels: one primary clip and track, and a list of clips with a set of
// tracks for multi-selection. Selecting the newest clip resets both clip levels, while additive
// clicks and the marquee build the list and then make one of its members primary. The queries
// accept either level, so a clip can count as selected while the list is empty. Recorded drag
// starts match the list by position, so they go stale once it changes. The keyframe search looks
// at the primary track alone.
void TimelineEditorUI::selectAndRevealLatestMediaClip()
{
    const auto& media = model().mediaClips;
    if (media.empty())
    {
        repaint();
        return;
    }

    const int m = (int) media.size() - 1;
    const int t = media.back().track;
    multiSelection.clear();
    selectedTracks.clear();
    multiDragInitialStarts.clear();
    selectedTrackIndex = t;
    model().selectedTrackIndex = t;
    selectedClipKind = SelectedClipKind::Media;
    selectedClipIndex = m;
    multiSelection.push_back ({ SelectedClipKind::Media, m });
    selectedTracks.insert (t);

    const int toolbar = std::min (getHeight(), kToolbarHeight);
    const int band = std::min (getHeight() - toolbar, 12);
    const int visibleRows = std::max (getHeight() - toolbar - band - 2, 62);
    int top = 0;
    for (int i = 0; i < t && i < numTracks(); ++i)
        top += getTrackHeight (i);
    const int bottom = top + getTrackHeight (t);
    // Scrolls only when the row is out of view, keeping 20 pixels spare below it. With 200 visible
    // pixels, no scroll and a row from 240 to 300, 300 exceeds 180, so the scroll becomes 120.
    if (top < verticalScrollPixels)
        verticalScrollPixels = top;
    else if (bottom > verticalScrollPixels + visibleRows - 20)
        verticalScrollPixels = std::max (0, bottom - visibleRows + 20);

    if (onTrackSelected)
        onTrackSelected (t);
    repaint();
}

// Takes the highest index of the kind as the newest clip. Nothing changes when the kind has no
// clips, and the track selection stays put unless selectItsTrack is set and the clip's track
// exists.
void TimelineEditorUI::selectNewestClip (SelectedClipKind kind, bool selectItsTrack)
{
    const int count = getClipCount (kind);
    if (count <= 0)
        return;
    const int index = count - 1;
    multiSelection.clear();
    multiDragInitialStarts.clear();
    selectedClipKind = kind;
    selectedClipIndex = index;
    multiSelection.push_back ({ kind, index });

    const int track = getClipTrack (kind, index);
    if (selectItsTrack && track >= 0 && track < numTracks())
    {
        // Compared before the index is overwritten, so the callback runs only on a real change of
        // track.
        const bool otherTrack = track != selectedTrackIndex;
        selectedTracks = { track };
        selectedTrackIndex = track;
        model().selectedTrackIndex = track;
        if (otherTrack && onTrackSelected)
            onTrackSelected (track);
    }
    repaint();
}

// Reduces the track set to this one track but leaves the clip selection as it was. An index out of
// range is ignored.
void TimelineEditorUI::setSelectedTrackIndex (int track)
{
    if (track < 0 || track >= numTracks())
        return;
    selectedTrackIndex = track;
    model().selectedTrackIndex = track;
    selectedTracks = { track };
    applySceneClipAtPlayhead (model().playheadSeconds.load(), true);
    if (onTrackSelected)
        onTrackSelected (track);
    repaint();
}

bool TimelineEditorUI::isClipSelected (SelectedClipKind kind, int index) const
{
    if (kind == selectedClipKind && index == selectedClipIndex)
        return true;
    return std::find (multiSelection.begin(), multiSelection.end(), ClipSelectionItem { kind, index })
           != multiSelection.end();
}

bool TimelineEditorUI::isTrackSelected (int track) const
{
    return track == selectedTrackIndex || selectedTracks.count (track) > 0;
}

// The primary clip and track survive this, so isClipSelected and isTrackSelected still answer true
// for them.
void TimelineEditorUI::clearMultiSelection()
{
    multiSelection.clear();
    selectedTracks.clear();
    multiDragInitialStarts.clear();
}

void TimelineEditorUI::snapshotMultiDragInitialStarts()
{
    multiDragInitialStarts.clear();
    for (const auto& item : multiSelection)
    {
        double start = 0.0, end = 0.0;
        // A clip without a span still gets an entry, 0.0, because skipping it would shift every
        // later start onto the wrong clip.
        multiDragInitialStarts.push_back (getClipSpan (item.kind, item.index, start, end) ? start : 0.0);
    }
}

void TimelineEditorUI::addOrToggleClipSelection (SelectedClipKind kind, int index, int track, bool toggle)
{
    // A plain selection may exist only as the primary clip. It joins the list first, so adding
    // Media 0 to a primary Audio 2 gives both clips instead of dropping the audio one.
    if (multiSelection.empty() && selectedClipKind != SelectedClipKind::None && selectedClipIndex >= 0)
    {
        multiSelection.push_back ({ selectedClipKind, selectedClipIndex });
        if (selectedTrackIndex >= 0)
            selectedTracks.insert (selectedTrackIndex);
    }

    const ClipSelectionItem item { kind, index };
    auto it = std::find (multiSelection.begin(), multiSelection.end(), item);
    if (it != multiSelection.end())
    {
        // Toggling never empties the list: a lone clip stays selected. With two clips, toggling
        // the first removes it and the second becomes primary.
        if (toggle && multiSelection.size() >= 2)
        {
            multiSelection.erase (it);
            selectedClipKind = multiSelection.back().kind;
            selectedClipIndex = multiSelection.back().index;
            return;
        }
    }
    else
    {
        multiSelection.push_back (item);
    }

    selectedClipKind = kind;
    selectedClipIndex = index;
    if (track >= 0)
    {
        selectedTrackIndex = track;
        selectedTracks.insert (track);
        if (onTrackSelected)
            onTrackSelected (track);
    }
}

// Adds to the current selection instead of replacing it. Toggle is false so that clips already in
// the list stay there, and the last clip added, in the order of the kinds below, ends up primary.
void TimelineEditorUI::selectAllClipsOnTrack (int track)
{
    if (track < 0 || track >= numTracks())
        return;
    selectedTracks.insert (track);
    selectedTrackIndex = track;
    if (onTrackSelected)
        onTrackSelected (track);

    for (auto kind : { SelectedClipKind::Audio, SelectedClipKind::Scene, SelectedClipKind::Lyric,
                       SelectedClipKind::Logo, SelectedClipKind::Media, SelectedClipKind::FX })
        for (int i = 0; i < getClipCount (kind); ++i)
            if (getClipTrack (kind, i) == track)
                addOrToggleClipSelection (kind, i, track, false);
}

// Rebuilds the list and the track set from nothing on each call, so clips drop out again as the
// rectangle shrinks. Touching edges count as overlap.
void TimelineEditorUI::updateMarqueeSelection (juce::Rectangle<int> rect)
{
    multiSelection.clear();
    selectedTracks.clear();

    const int rectTop = rect.getY(), rectBottom = rect.getBottom();
    const int rectLeft = rect.getX(), rectRight = rect.getRight();

    for (int i = 0; i < numTracks(); ++i)
    {
        const int top = trackIndexToY (i), bottom = top + getTrackHeight (i);
        if (bottom >= rectTop && top <= rectBottom)
            selectedTracks.insert (i);
    }

    for (auto kind : { SelectedClipKind::Audio, SelectedClipKind::Scene, SelectedClipKind::Lyric,
                       SelectedClipKind::Logo, SelectedClipKind::Media, SelectedClipKind::FX })
    {
        for (int i = 0; i < getClipCount (kind); ++i)
        {
            const int track = getClipTrack (kind, i);
            double start = 0.0, end = 0.0;
            getClipSpan (kind, i, start, end);
            // The clip body is inset by 2 pixels, so a rectangle can touch a track and miss its
            // clips: a row from 100 to 160 has its body from 102 to 158.
            const int bodyTop = trackIndexToY (track) + 2;
            const int bodyBottom = trackIndexToY (track) + getTrackHeight (track) - 2;
            if (bodyTop > rectBottom || bodyBottom < rectTop)
                continue;
            const float x0 = timeSecondsToX (start);
            // Very short clips are tested as 8 pixels wide, so they can still be caught when
            // zoomed far out.
            const float x1 = std::max (timeSecondsToX (end), x0 + 8.0f);
            if (x0 > (float) rectRight || x1 < (float) rectLeft)
                continue;
            multiSelection.push_back ({ kind, i });
        }
    }

    // A marquee that catches no clip leaves the primary clip unchanged.
    if (! multiSelection.empty())
    {
        selectedClipKind = multiSelection.back().kind;
        selectedClipIndex = multiSelection.back().index;
    }
    if (! selectedTracks.empty())
        selectedTrackIndex = *selectedTracks.rbegin();
}

// Writes track and index only when it returns true; otherwise the caller's values stay untouched.
bool TimelineEditorUI::findKeyframeNearPosition (juce::Point<int> p, int& track, int& index) const
{
    const auto area = getTrackAreaBounds();
    if (! area.contains (p) || p.y < std::min (getHeight(), kToolbarHeight) + 21)
        return false;
    const int t = selectedTrackIndex;
    if (t < 0 || t >= numTracks())
        return false;
    const auto& points = model().tracks[(size_t) t].points;
    if (points.empty())
        return false;

    const double visible = getVisibleDurationSeconds();
    const int h = getTrackHeight (t);
    const float curveTop = (float) trackIndexToY (t) + 4.0f;
    const float curveHeight = (float) (std::max (h, 18) - 8);
    const float curveBottom = curveTop + curveHeight;

    // Squared distance, so the reach is 11 pixels inclusive: offsets of 6 and 9 give 117 and hit,
    // 8 and 8 give 128 and miss. On a tie the later point wins.
    float best = 121.0f;
    int found = -1;
    for (int i = 0; i < (int) points.size(); ++i)
    {
        const auto& kp = points[(size_t) i];
        if (kp.time < scrollSeconds - 0.5 || kp.time > scrollSeconds + visible + 0.5)
            continue;
        const float dx = timeSecondsToX (kp.time) - (float) p.x;
        // Values grow upwards from the bottom of the curve: in a 60 pixel row the curve is 52
        // high, so 0.25 lies 13 pixels above its bottom.
        const float dy = curveBottom - kp.val * curveHeight - (float) p.y;
        const float d = dx * dx + dy * dy;
        if (d <= best)
        {
            best = d;
            found = i;
        }
    }
    if (found < 0)
        return false;
    track = t;
    index = found;
    return true;
}
} // namespace gwk
