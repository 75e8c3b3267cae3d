// SPDX-License-Identifier: GPL-3.0-or-later
// Clicks, drags, hover, wheel and double-clicks of the timeline panel.
#include "timeline_editor/TimelineEditorUI.h"

#include "core/VisualModes.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace gwk
{
namespace
{
// Turns pointer input on the timeline panel into selection, seeking, drags and model edits.
// mouseDown routes a press by area to toolbar, scrollbar, track headers, ruler or lanes, and the
// handler it reaches may leave a dragMode behind. mouseDrag acts on that mode, using the start
// values saved at the press, and mouseUp closes the gesture and resets the mode. Edits made during
// a drag are bracketed by armDragUndo and commitDragUndo, so a whole drag becomes one undo entry.
// Hover, wheel and double-click handlers sit beside this cycle and share its coordinate
// conversions and hit tests.
constexpr int kToolbarBand = 34;
// Width in pixels of the header column, so x from 0 to 175 belongs to the headers. mouseDrag tests
// the same border as a literal 175; change the two together.
constexpr int kHeaderColumn = 176;

// Links a track to the kind of clip it holds. A type without a case gives None, which callers
// treat as having no clips to hit.
SelectedClipKind kindForTrackType (TimelineTrackType type)
{
    switch (type)
    {
        case TimelineTrackType::Audio:  return SelectedClipKind::Audio;
        case TimelineTrackType::Scene:  return SelectedClipKind::Scene;
        case TimelineTrackType::Lyrics: return SelectedClipKind::Lyric;
        case TimelineTrackType::Logo:   return SelectedClipKind::Logo;
        case TimelineTrackType::Media:  return SelectedClipKind::Media;
        case TimelineTrackType::FX:     return SelectedClipKind::FX;
        default:                        return SelectedClipKind::None;
    }
}

// Sends a move to the model method for the clip's kind, so that the single and group drags share
// one path. None is refused with false and leaves the model alone.
bool moveClip (TimelineModel& m, SelectedClipKind kind, int index, double start, int track)
{
    switch (kind)
    {
        // moveAudioClip takes its flag before the track, while the other five take the track
        // first. Since bool and int convert silently in C++, swapped arguments would still
        // compile.
        case SelectedClipKind::Audio: return m.moveAudioClip (index, start, false, track);
        case SelectedClipKind::Scene: return m.moveSceneClip (index, start, track, false);
        case SelectedClipKind::Lyric: return m.moveLyricClip (index, start, track, false);
        case SelectedClipKind::Logo:  return m.moveLogoClip (index, start, track, false);
        case SelectedClipKind::Media: return m.moveMediaClip (index, start, track, false);
        case SelectedClipKind::FX:    return m.moveFXClip (index, start, track, false);
        case SelectedClipKind::None:
        default:                      return false;
    }
}
} // namespace

// Scans the clips of the track's own kind and returns the lowest index whose span holds t. Both
// ends count as inside, so with clips at 0 to 4 and 4 to 8, a time of exactly 4 finds whichever
// has the lower index. A bad track or a miss gives an empty item, which callers recognise by its
// None kind.
ClipSelectionItem TimelineEditorUI::findClipAt (int track, double t) const
{
    if (track < 0 || track >= numTracks())
        return {};
    const auto kind = kindForTrackType (model().tracks[(size_t) track].type);
    for (int i = 0; i < getClipCount (kind); ++i)
    {
        double start = 0.0, end = 0.0;
        if (getClipTrack (kind, i) == track && getClipSpan (kind, i, start, end) && start <= t && t <= end)
            return { kind, i };
    }
    return {};
}

//==============================================================================
void TimelineEditorUI::armDragUndo (const juce::String& actionName)
{
    dragUndoBefore = model().captureSnapshot();
    dragUndoName = actionName;
}

// Ends a gesture by recording at most one undo entry. Without an armed snapshot it does nothing,
// so mouseUp can call it after any kind of press.
void TimelineEditorUI::commitDragUndo()
{
    if (! dragUndoBefore.has_value())
        return;
    auto before = std::move (*dragUndoBefore);
    // Moving out of the optional's value leaves the optional engaged, so it has to be reset
    // explicitly or a later call would commit the moved-from snapshot.
    dragUndoBefore.reset();
    // A press that changed nothing, such as a click on a clip without a drag, leaves equal
    // snapshots and adds no undo entry.
    if (! (model().captureSnapshot() == before))
        model().commitUndoableEdit (dragUndoName, std::move (before));
}

// Centres the visible window on the clicked fraction of the document. With 100 s of content and 20
// s visible, a click at the middle gives 0.5 * 100 - 10 = 40 s; a click at the far right gives 90,
// held to 80 so the view ends with the document.
void TimelineEditorUI::scrollBarJumpTo (int x)
{
    const auto bar = getHorizontalScrollBarBounds();
    // The width is raised to at least 1 to avoid dividing by zero when the bar has no extent.
    const double f = juce::jlimit (0.0, 1.0, (double) (x - bar.getX()) / (double) std::max (bar.getWidth(), 1));
    const double length = std::max (documentTotalSeconds(), 1.0);
    const double visible = getVisibleDurationSeconds();
    scrollSeconds = juce::jlimit (0.0, std::max (length - visible, 0.0), f * length - visible / 2.0);
}

//==============================================================================
void TimelineEditorUI::mouseDown (const juce::MouseEvent& e)
{
    // An open lyric edit is finished first, before this press can change the selection or take an
    // undo snapshot.
    commitInlineLyricEdit();
    grabKeyboardFocus();
    // Each press starts without a mode or a snapshot, so nothing left from an earlier gesture can
    // steer this drag or be committed by its mouseUp.
    dragMode = TimelineDragMode::None;
    dragUndoBefore.reset();

    const auto pos = e.getPosition();
    const bool popup = e.mods.isPopupMenu();
    const bool shift = e.mods.isShiftDown();
    const int toolbar = std::min (getHeight(), kToolbarBand);

    // A press in the band that hits no control falls through to the tests below instead of being
    // swallowed.
    if (pos.y < kToolbarBand)
    {
        const auto zone = hitTestToolbar (pos);
        if (zone != NoHit)
        {
            handleToolbarClick (zone, pos);
            return;
        }
    }

    if (getHorizontalScrollBarBounds().contains (pos))
    {
        dragMode = TimelineDragMode::ScrollbarThumb;
        scrollBarJumpTo (pos.x);
        repaint();
        return;
    }

    // The header column stops 12 pixels above the panel's bottom edge and begins below the toolbar
    // band.
    if (pos.x < kHeaderColumn && pos.y >= kToolbarBand && pos.y < getHeight() - 12)
    {
        mouseDownOnTrackHeader (pos, popup, shift);
        return;
    }

    if (! getTrackAreaBounds().contains (pos))
        return;

    const double t = xToTimeSeconds ((float) pos.x);
    // The ruler is the 21 pixels under the toolbar, so with a full band the lanes begin at y = 55.
    // mouseMove and mouseDoubleClick repeat this sum and must agree with it.
    if (pos.y < toolbar + 21)
    {
        // The ruler: the playhead follows the pointer.
        dragMode = TimelineDragMode::ScrubPlayhead;
        model().playheadSeconds = std::max (t, 0.0);
        applySceneClipAtPlayhead (t, true);
        repaint();
        return;
    }

    mouseDownOnLanes (pos, t, popup, shift);
}

// Handles a press in the header column, testing the resize border first, then the row, then the
// controls inside it. A plain press selects the row before acting on it, so menus and the mute
// toggle work on a track that is already selected.
void TimelineEditorUI::mouseDownOnTrackHeader (juce::Point<int> pos, bool popup, bool shift)
{
    auto& m = model();
    if (! popup)
    {
        // The border is tested before the row because it lies against rows that would otherwise
        // claim the press. A popup click skips it and opens a menu.
        const int border = findTrackResizeBorderAtY (pos.y);
        if (border >= 0)
        {
            dragMode = TimelineDragMode::ResizeTrack;
            resizeTrackIndex = border;
            // Pointer position and height at the press are both kept, so that mouseDrag can
            // compute the height from the total movement rather than add up small steps.
            resizeStartY = pos.y;
            resizeStartHeight = getTrackHeight (border);
            armDragUndo ("Resize Track");
            return;
        }
    }

    const int r = yToTrackIndex (pos.y);
    if (r < 0 || r >= numTracks())
    {
        // A popup click beside the existing rows offers to add a track; other presses there do
        // nothing.
        if (popup)
            showAddTrackPopupMenu();
        return;
    }

    if (shift && ! popup)
    {
        // dragMode stays None here. A later Shift drag sees that dragStartPos lies in the header
        // column and extends the selection over rows instead of drawing a marquee.
        dragStartPos = dragCurrentPos = pos;
        selectAllClipsOnTrack (r);
        repaint();
        return;
    }

    multiSelection.clear();
    selectedTracks.clear();
    multiDragInitialStarts.clear();
    selectedTrackIndex = r;
    // The selected track is held both in the panel and in the model, and the two are written
    // together.
    m.selectedTrackIndex = r;
    selectedTracks.insert (r);
    if (onTrackSelected)
        onTrackSelected (r);

    // The order settles overlaps: the automation dropdown wins over the mute zone, which is the
    // part from x = 148 rightwards in the row's top 22 pixels. What remains starts a reorder,
    // provided there are at least two tracks.
    if (popup)
        showTrackHeaderMenu (r);
    else if (getTrackAutoDropdownBounds (r).contains (pos))
        showTrackAutomationPopupMenu (r);
    else if (pos.x >= 148 && pos.y - trackIndexToY (r) <= 22)
        m.setTrackMuted (r, ! m.tracks[(size_t) r].muted);
    else if (numTracks() >= 2)
    {
        dragMode = TimelineDragMode::ReorderTrack;
        // Source and target start equal, which mouseUp reads as no move, so a simple click on a
        // header reorders nothing.
        reorderSourceTrack = reorderTargetTrack = r;
    }
    repaint();
}

// Sorts out a press below the ruler. Keyframes are tested before clips, because a keyframe can be
// drawn over a clip; the clip test is reached only when the Keyframe tool is off.
void TimelineEditorUI::mouseDownOnLanes (juce::Point<int> pos, double t, bool popup, bool shift)
{
    auto& m = model();
    const int r = yToTrackIndex (pos.y);
    if (r < 0 || r >= numTracks())
    {
        // Outside the rows, Shift begins a marquee and keeps the current selection, while a plain
        // press clears it.
        if (shift)
        {
            dragMode = TimelineDragMode::Marquee;
            dragStartPos = dragCurrentPos = pos;
        }
        else
        {
            clearMultiSelection();
        }
        repaint();
        return;
    }

    selectedTrackIndex = r;
    m.selectedTrackIndex = r;
    if (onTrackSelected)
        onTrackSelected (r);

    int keyTrack = -1, keyIndex = -1;
    // A popup click near a keyframe edits its value under any tool, so this comes before the tool
    // check.
    if (popup && findKeyframeNearPosition (pos, keyTrack, keyIndex))
    {
        selectedTrackIndex = keyTrack;
        selectedKeyframeTrack = keyTrack;
        selectedKeyframeIndex = keyIndex;
        repaint();
        promptEditKeyframeValue (keyTrack, keyIndex);
        return;
    }

    if (currentTool == TimelineTool::Keyframe)
    {
        // The hit may be on another track than the row under the pointer. mouseDrag requires
        // selectedTrackIndex and selectedKeyframeTrack to match, so both are set from the hit.
        if (findKeyframeNearPosition (pos, keyTrack, keyIndex))
        {
            selectedTrackIndex = keyTrack;
            selectedKeyframeTrack = keyTrack;
            selectedKeyframeIndex = keyIndex;
            dragMode = TimelineDragMode::DragKeyframe;
            armDragUndo ("Move Automation Keyframe");
        }
        else
        {
            selectedKeyframeTrack = selectedKeyframeIndex = -1;
        }
        repaint();
        return;
    }

    const auto hit = findClipAt (r, t);
    if (hit.kind == SelectedClipKind::None)
        mouseDownOnEmptyLane (pos, r, t, popup, shift);
    else
        mouseDownOnClip (pos, hit, r, t, popup, shift);
}

// Handles a press on a lane where no clip lies under the pointer: a popup opens a menu, Shift
// starts a marquee that adds this row to the selected tracks, and a plain press selects the row
// and seeks.
void TimelineEditorUI::mouseDownOnEmptyLane (juce::Point<int> pos, int r, double t, bool popup, bool shift)
{
    auto& m = model();
    if (popup)
    {
        // A popup click on an empty stretch of a lane opens that lane's menu (an FX lane's
        // offers its snap filters); the playhead stays where it is.
        if (m.tracks[(size_t) r].type == TimelineTrackType::FX)
        {
            showSnapFilterMenu (r, t);
            return;
        }
        clearMultiSelection();
        selectedTracks = { r };
        repaint();
        showTrackHeaderMenu (r);
        return;
    }
    if (shift)
    {
        dragMode = TimelineDragMode::Marquee;
        dragStartPos = dragCurrentPos = pos;
        selectedTracks.insert (r);
    }
    else
    {
        clearMultiSelection();
        selectedTracks = { r };
        selectedTrackIndex = r;
        m.playheadSeconds = std::max (t, 0.0);
        applySceneClipAtPlayhead (t, true);
    }
    repaint();
}

// Settles the selection first, then moves the playhead, then lets the popup, the Blade tool or a
// drag take the press. The order matters because the drag start reads the selection made here.
void TimelineEditorUI::mouseDownOnClip (juce::Point<int> pos, ClipSelectionItem hit, int r, double t, bool popup,
                                        bool shift)
{
    auto& m = model();
    const auto kind = hit.kind;
    const int i = hit.index;
    // Shift changes the selection without arming a drag or moving the playhead. As dragMode
    // remains None, dragging on from here turns into a marquee.
    if (shift)
    {
        dragStartPos = dragCurrentPos = pos;
        multiDragAnchorTime = t;
        addOrToggleClipSelection (kind, i, r, true);
        snapshotMultiDragInitialStarts();
        repaint();
        return;
    }

    // Pressing a member of a group of two or more keeps the group, so it can be dragged together.
    // A clip outside the group, or a lone one, becomes the sole selection.
    if (isClipSelected (kind, i) && multiSelection.size() >= 2)
    {
        selectedClipKind = kind;
        selectedClipIndex = i;
        multiDragAnchorTime = t;
        snapshotMultiDragInitialStarts();
    }
    else
    {
        multiSelection.clear();
        selectedTracks.clear();
        multiDragInitialStarts.clear();
        selectedClipKind = kind;
        selectedClipIndex = i;
        multiSelection.push_back ({ kind, i });
        selectedTracks.insert (r);
        multiDragAnchorTime = t;
        // The snapshot must follow the change of selection: applyClipDrag pairs start times with
        // selected clips by position and needs both lists to have equal length.
        snapshotMultiDragInitialStarts();
    }

    m.playheadSeconds = std::max (t, 0.0);
    applySceneClipAtPlayhead (t, true);

    if (popup)
    {
        if (kind == SelectedClipKind::Scene)
            showSceneClipMenu (i, t);
        else
            showClipContextMenu (kind, i, t);
        return;
    }

    if (currentTool == TimelineTool::Blade)
    {
        // The blade cuts at the pressed time and returns before beginClipDrag, so holding the
        // button afterwards drags nothing.
        splitClipOfKind (m, kind, i, t);
        if (kind == SelectedClipKind::Scene)
            resyncSceneClipAtPlayhead();
        repaint();
        return;
    }

    beginClipDrag (pos, kind, i, r, t);
    repaint();
}

// Picks move, trim or fade from the pointer's distance in pixels to the clip's handles, and
// records the clip's original span. applyClipDrag works from these saved values, so the results
// depend on where the pointer is and not on how many drag events arrived.
void TimelineEditorUI::beginClipDrag (juce::Point<int> pos, SelectedClipKind kind, int i, int r, double t)
{
    auto& m = model();
    double start = 0.0, end = 0.0;
    getClipSpan (kind, i, start, end);
    // The distance from clip start to pointer keeps the clip from jumping to the cursor. A clip at
    // 2 s grabbed at 3.5 s stores 1.5, so a pointer at 6 s puts its start at 4.5 s.
    dragGrabOffset = t - start;
    dragInitialStart = start;
    dragInitialDuration = end - start;
    const float x = (float) pos.x;
    const float x0 = timeSecondsToX (start), x1 = timeSecondsToX (end);
    if (kind == SelectedClipKind::Audio)
    {
        // An audio clip's top edge holds its fade handles; its ends trim it.
        const auto& clip = m.audioClips[(size_t) i];
        dragInitialSourceOffset = clip.sourceOffset;
        dragMode = TimelineDragMode::MoveClip;
        bool fade = false;
        // Fade handles are live only in the top 10 pixels of the row and are tested before the
        // trim edges. With no fade-in the handle sits on the clip's start, so a press at the top
        // corner fades and one lower down trims.
        if (pos.y - trackIndexToY (r) < 10)
        {
            if (std::abs (x - timeSecondsToX (start + clip.fadeIn)) < 10.0f)
            {
                dragMode = TimelineDragMode::FadeIn;
                fade = true;
            }
            else if (std::abs (x - timeSecondsToX (end - clip.fadeOut)) < 10.0f)
            {
                dragMode = TimelineDragMode::FadeOut;
                fade = true;
            }
        }
        if (! fade)
        {
            if (std::abs (x - x0) < 8.0f)
                dragMode = TimelineDragMode::TrimClipStart;
            else if (std::abs (x - x1) < 8.0f)
                dragMode = TimelineDragMode::TrimClipEnd;
        }
    }
    else
    {
        // The start edge wins when both are in reach. Inside a clip 10 pixels wide or less, a
        // press therefore trims the start.
        if (std::abs (x - x0) <= 10.0f)
            dragMode = TimelineDragMode::TrimClipStart;
        else if (std::abs (x - x1) <= 10.0f)
            dragMode = TimelineDragMode::TrimClipEnd;
        else
            dragMode = TimelineDragMode::MoveClip;
    }

    // The snapshot is taken once the mode is known, since the mode supplies the undo name, and
    // before any drag event has edited the model.
    switch (dragMode)
    {
        case TimelineDragMode::MoveClip:
            armDragUndo (multiSelection.size() >= 2 ? "Move Clips" : "Move Clip");
            break;
        case TimelineDragMode::TrimClipStart:
        case TimelineDragMode::TrimClipEnd:
            armDragUndo ("Trim Clip");
            break;
        case TimelineDragMode::FadeIn:
        case TimelineDragMode::FadeOut:
            armDragUndo ("Adjust Clip Fades");
            break;
        default:
            break;
    }
}

//==============================================================================
void TimelineEditorUI::mouseDrag (const juce::MouseEvent& e)
{
    auto& m = model();
    const auto pos = e.getPosition();

    // Five pixels of travel are needed, so a slightly shaky Shift click stays a click.
    if (e.mods.isShiftDown() && dragMode == TimelineDragMode::None && e.getDistanceFromDragStart() >= 5)
    {
        if (dragStartPos.x <= 175)
        {
            // Clamps to the existing rows, so dragging past the first or last header still gives
            // valid ends for the range. The loop below then runs from the smaller to the larger
            // row, whichever way the pointer went.
            auto rowAt = [this] (int y) {
                const int n = numTracks();
                return juce::jlimit (0, std::max (n - 1, 0), yToTrackIndex (y));
            };
            const int a = rowAt (dragStartPos.y), b = rowAt (pos.y);
            for (int track = std::min (a, b); track <= std::max (a, b); ++track)
                selectAllClipsOnTrack (track);
            repaint();
            return;
        }
        dragMode = TimelineDragMode::Marquee;
    }

    if (dragMode == TimelineDragMode::Marquee)
    {
        dragCurrentPos = pos;
        // The rectangle is built from minimum and absolute values, because the pointer may be left
        // of or above the start point and a width or height must not be negative.
        updateMarqueeSelection ({ std::min (dragStartPos.x, pos.x), std::min (dragStartPos.y, pos.y),
                                  std::abs (pos.x - dragStartPos.x), std::abs (pos.y - dragStartPos.y) });
        repaint();
        return;
    }

    const double t = xToTimeSeconds ((float) pos.x);
    switch (dragMode)
    {
        case TimelineDragMode::ScrubPlayhead:
            m.playheadSeconds = std::max (t, 0.0);
            applySceneClipAtPlayhead (t, true);
            break;
        case TimelineDragMode::ScrollbarThumb:
            scrollBarJumpTo (pos.x);
            break;
        case TimelineDragMode::ZoomSlider:
            if (zoomSliderRect.getWidth() >= 5)
                updateZoomFromSliderX (pos.x);
            return;
        case TimelineDragMode::ReorderTrack:
        {
            const int n = numTracks();
            if (n < 2)
                return;
            const int first = firstVisualTrackOf();
            const int row = yToTrackIndex (pos.y);
            // Rows before firstVisualTrackOf and rows from it onwards are separate groups, and a
            // track stays within its own. With the border at 2 and six tracks, source 1 can land
            // on 0 to 1 and source 4 on 2 to 5; a row of -1 gives 2 for the latter.
            if (reorderSourceTrack < first)
                reorderTargetTrack = std::min (std::max (row, 0), std::max (first - 1, 0));
            else
                reorderTargetTrack = juce::jlimit (first, std::max (n - 1, first), row < 0 ? first : row);
            break;
        }
        case TimelineDragMode::ResizeTrack:
        {
            if (resizeTrackIndex < 0 || resizeTrackIndex >= numTracks())
                return;
            // Measured from the press: a height of 60 grabbed at y = 200 becomes 90 when the
            // pointer reaches 230. Shift gives that height to all tracks.
            const int height = pos.y - resizeStartY + resizeStartHeight;
            if (e.mods.isShiftDown())
                m.setAllTrackHeights (height);
            else
                m.setTrackHeight (resizeTrackIndex, height);
            // Shrinking tracks can leave the old scroll position beyond the new content, so it is
            // clamped again.
            verticalScrollPixels = juce::jlimit (0, std::max (getTotalTracksHeight() - getTrackAreaBounds().getHeight() + 20, 0),
                                                 verticalScrollPixels);
            break;
        }
        case TimelineDragMode::DragKeyframe:
        {
            const int track = selectedKeyframeTrack;
            if (track < 0 || track >= numTracks() || track != selectedTrackIndex || selectedKeyframeIndex < 0)
                return;
            const int h = getTrackHeight (track);
            const int usable = h < 19 ? 10 : h - 8;
            // Maps y to a value from 1 at 4 pixels below the row's top down to 0 at the foot of
            // the usable height. In a 60 pixel row, 52 are usable, so 30 pixels down gives 1 - 26
            // / 52 = 0.5. mouseDoubleClick uses the same formula, so a new keyframe does not jump
            // when it is dragged.
            const double v = juce::jlimit (0.0, 1.0, 1.0 - (double) (pos.y - (trackIndexToY (track) + 4)) / (double) std::max (usable, 1));
            // The index returned by the model replaces the old one, as the next drag event uses it
            // to address the same keyframe.
            selectedKeyframeIndex = m.moveTrackKeyframe (track, selectedKeyframeIndex, t, (float) v, false);
            m.applyTimelineAutomationToAPVTS (processor.parameters, m.playheadSeconds.load());
            break;
        }
        case TimelineDragMode::MoveClip:
        case TimelineDragMode::TrimClipStart:
        case TimelineDragMode::TrimClipEnd:
        case TimelineDragMode::FadeIn:
        case TimelineDragMode::FadeOut:
            applyClipDrag (e, t);
            break;
        case TimelineDragMode::None:
        case TimelineDragMode::Marquee:
        default:
            break;
    }
    repaint();
}

// Moves, trims or fades the grabbed clip, or moves the whole group. Positions come from the values
// saved at the press, and the flag passed as false to each edit leaves the undo entry to
// commitDragUndo at mouseUp.
void TimelineEditorUI::applyClipDrag (const juce::MouseEvent& e, double t)
{
    auto& m = model();

    if (dragMode == TimelineDragMode::MoveClip && multiSelection.size() >= 2
        && multiDragInitialStarts.size() == multiSelection.size())
    {
        // The group moves as one: the earliest member stops at 0 and the others keep their spacing.
        double delta = t - multiDragAnchorTime;
        double earliest = std::numeric_limits<double>::max();
        for (size_t k = 0; k < multiSelection.size(); ++k)
            if (multiSelection[k].kind != SelectedClipKind::None && multiSelection[k].index >= 0
                && multiSelection[k].index < getClipCount (multiSelection[k].kind))
                earliest = std::min (earliest, multiDragInitialStarts[k]);
        // Limits the shift for the group as a whole. Starts of 2 and 5 with an anchor at 4 and the
        // pointer at 1 give -3, which would put the first at -1; the shift becomes -2 and the
        // clips land on 0 and 3.
        if (earliest != std::numeric_limits<double>::max() && earliest + delta < 0.0)
            delta = -earliest;

        for (size_t k = 0; k < multiSelection.size(); ++k)
        {
            const auto& item = multiSelection[k];
            if (item.kind == SelectedClipKind::None || item.index < 0 || item.index >= getClipCount (item.kind))
                continue;
            // Group members get -1 instead of the pointer's row, which a single clip's move passes
            // on.
            moveClip (m, item.kind, item.index, std::max (multiDragInitialStarts[k] + delta, 0.0), -1);
        }
        resyncSceneClipAtPlayhead();
        return;
    }

    const auto kind = selectedClipKind;
    const int i = selectedClipIndex;
    if (i < 0 || i >= getClipCount (kind))
        return;

    const int row = yToTrackIndex (e.getPosition().y);
    const double e0 = dragInitialStart + dragInitialDuration;
    // A start trim keeps the original end e0 fixed and leaves at least 0.1 s. For a clip from 2 to
    // 5 s, a pointer at 4.95 s gives a start of 4.9 s.
    const double s = t < 0.0 ? 0.0 : std::min (t, e0 - 0.1);
    // The matching length for an end trim, where the start stays fixed: from 2 s, a pointer at 6 s
    // gives 4 s, and a pointer left of the start gives 0.1 s.
    const double d = std::max (t - dragInitialStart, 0.1);

    switch (dragMode)
    {
        case TimelineDragMode::MoveClip:
            moveClip (m, kind, i, std::max (t - dragGrabOffset, 0.0), row);
            break;
        case TimelineDragMode::TrimClipStart:
            switch (kind)
            {
                case SelectedClipKind::Audio:
                    // The source offset moves with the start so that the remaining audio keeps its
                    // place in time. Trimming from 2 to 3 s with an offset of 1 s gives an offset
                    // of 2 s.
                    m.trimAudioClip (i, s, e0 - s, std::max (s - dragInitialStart + dragInitialSourceOffset, 0.0), false);
                    break;
                case SelectedClipKind::Scene: m.trimSceneClip (i, s, e0 - s, false); break;
                // Lyric clips take an end time where the other kinds take a duration, so e0 is
                // passed unchanged.
                case SelectedClipKind::Lyric: m.trimLyricClip (i, s, e0, false); break;
                case SelectedClipKind::Logo:  m.trimLogoClip (i, s, e0 - s, false); break;
                case SelectedClipKind::Media: m.trimMediaClip (i, s, e0 - s, -1.0, false); break;
                case SelectedClipKind::FX:    m.trimFXClip (i, s, e0 - s, false); break;
                case SelectedClipKind::None:
                default: break;
            }
            break;
        case TimelineDragMode::TrimClipEnd:
            switch (kind)
            {
                case SelectedClipKind::Audio: m.trimAudioClip (i, dragInitialStart, d, dragInitialSourceOffset, false); break;
                case SelectedClipKind::Scene: m.trimSceneClip (i, dragInitialStart, d, false); break;
                case SelectedClipKind::Lyric:
                    m.trimLyricClip (i, dragInitialStart, std::max (t, dragInitialStart + 0.1), false);
                    break;
                case SelectedClipKind::Logo:  m.trimLogoClip (i, dragInitialStart, d, false); break;
                case SelectedClipKind::Media: m.trimMediaClip (i, dragInitialStart, d, -1.0, false); break;
                case SelectedClipKind::FX:    m.trimFXClip (i, dragInitialStart, d, false); break;
                case SelectedClipKind::None:
                default: break;
            }
            break;
        case TimelineDragMode::FadeIn:
            if (kind == SelectedClipKind::Audio)
            {
                const auto& c = m.audioClips[(size_t) i];
                // The fade length is the pointer's distance from the clip's edge, never below
                // zero. In a clip from 2 to 10 s, a pointer at 3.5 s fades in over 1.5 s; for the
                // fade-out, a pointer at 8 s gives 2 s.
                m.setAudioClipFades (i, std::max (t - c.timelineStart, 0.0), c.fadeOut, false);
            }
            break;
        case TimelineDragMode::FadeOut:
            if (kind == SelectedClipKind::Audio)
            {
                const auto& c = m.audioClips[(size_t) i];
                m.setAudioClipFades (i, c.fadeIn, std::max (c.timelineStart + c.duration - t, 0.0), false);
            }
            break;
        default:
            break;
    }

    if (kind == SelectedClipKind::Scene)
    {
        resyncSceneClipAtPlayhead();
    }
}

// Finishes the gesture. A reorder reaches the model here and not during the drag; other edits are
// already in place and just need their undo entry.
void TimelineEditorUI::mouseUp (const juce::MouseEvent&)
{
    auto& m = model();
    if (dragMode == TimelineDragMode::ReorderTrack && reorderSourceTrack >= 0 && reorderTargetTrack >= 0
        && reorderSourceTrack != reorderTargetTrack)
    {
        // The selection follows the track to its new row only if the model accepted the move.
        if (m.moveTrack (reorderSourceTrack, reorderTargetTrack))
        {
            selectedTrackIndex = reorderTargetTrack;
            m.selectedTrackIndex = reorderTargetTrack;
            resyncSceneClipAtPlayhead();
        }
    }
    // The snapshot is compared after the last edit. A header press arms none for a reorder, so
    // this returns early in that case.
    commitDragUndo();
    reorderSourceTrack = reorderTargetTrack = -1;
    resizeTrackIndex = -1;
    dragMode = TimelineDragMode::None;
    repaint();
}

//==============================================================================
void TimelineEditorUI::mouseMove (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();
    const auto oldToolbar = hoveredToolbarId;
    const int oldDropdown = hoveredAutoDropdownTrack, oldKeyTrack = hoveredKeyframeTrack,
              oldKeyIndex = hoveredKeyframeIndex, oldClip = hoveredClipIndex, oldEdge = hoveredClipEdge;
    const auto oldKind = hoveredClipKind;

    hoveredToolbarId = hitTestToolbar (pos);

    hoveredAutoDropdownTrack = -1;
    for (int i = 0; i < numTracks(); ++i)
        if (getTrackAutoDropdownBounds (i).contains (pos))
        {
            hoveredAutoDropdownTrack = i;
            break;
        }

    int keyTrack = -1, keyIndex = -1;
    // Both indices are put back to -1 on a miss, whatever the search may have written to them.
    if (! findKeyframeNearPosition (pos, keyTrack, keyIndex))
        keyTrack = keyIndex = -1;
    hoveredKeyframeTrack = keyTrack;
    hoveredKeyframeIndex = keyIndex;

    hoveredClipKind = SelectedClipKind::None;
    hoveredClipIndex = -1;
    hoveredClipEdge = 0;
    const auto area = getTrackAreaBounds();
    if (currentTool == TimelineTool::Select && area.contains (pos) && pos.y >= std::min (getHeight(), kToolbarBand) + 21)
    {
        const int r = yToTrackIndex (pos.y);
        if (r >= 0 && r < numTracks())
        {
            const auto kind = kindForTrackType (model().tracks[(size_t) r].type);
            // Audio clips are left out of clip hover, so their edges do not change the cursor
            // here.
            if (kind != SelectedClipKind::Audio && kind != SelectedClipKind::None)
            {
                const float x = (float) pos.x;
                for (int i = 0; i < getClipCount (kind); ++i)
                {
                    double start = 0.0, end = 0.0;
                    if (getClipTrack (kind, i) != r || ! getClipSpan (kind, i, start, end))
                        continue;
                    const float x0 = timeSecondsToX (start), x1 = timeSecondsToX (end);
                    // Hover reaches 4 pixels past each end, which makes very short clips easier to
                    // point at.
                    if (x0 - 4.0f <= x && x <= x1 + 4.0f)
                    {
                        hoveredClipKind = kind;
                        hoveredClipIndex = i;
                        // The edge is -1 for the start, 1 for the end and 0 for the body, with the
                        // start tested first as in beginClipDrag.
                        hoveredClipEdge = std::abs (x - x0) <= 10.0f ? -1 : (std::abs (x - x1) <= 10.0f ? 1 : 0);
                        break;
                    }
                }
            }
        }
    }

    if (pos.x < kHeaderColumn && findTrackResizeBorderAtY (pos.y) >= 0)
        setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    else if (hoveredClipEdge != 0)
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);

    if (oldToolbar != hoveredToolbarId || oldDropdown != hoveredAutoDropdownTrack || oldKeyTrack != hoveredKeyframeTrack
        || oldKeyIndex != hoveredKeyframeIndex || oldKind != hoveredClipKind || oldClip != hoveredClipIndex
        || oldEdge != hoveredClipEdge)
        repaint();
}

// Restores the same idle values that mouseMove uses for a miss. If nothing was hovered it returns
// at once and saves a repaint.
void TimelineEditorUI::mouseExit (const juce::MouseEvent&)
{
    if (hoveredToolbarId == NoHit && hoveredAutoDropdownTrack == -1 && hoveredKeyframeIndex == -1
        && hoveredClipKind == SelectedClipKind::None)
        return;
    hoveredToolbarId = NoHit;
    hoveredAutoDropdownTrack = -1;
    hoveredKeyframeTrack = -1;
    hoveredKeyframeIndex = -1;
    hoveredClipKind = SelectedClipKind::None;
    hoveredClipIndex = -1;
    hoveredClipEdge = 0;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

// Chooses among track height, zoom, horizontal and vertical scrolling. The order of the tests is
// the priority, so Alt beats Command or Ctrl, and these beat Shift.
void TimelineEditorUI::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    auto& m = model();
    const bool command = e.mods.isCommandDown() || e.mods.isCtrlDown();
    const auto x = e.getPosition().x;
    const int areaHeight = getTrackAreaBounds().getHeight();

    if (e.mods.isAltDown() || (command && x < kHeaderColumn))
    {
        m.scaleAllTrackHeights (wheel.deltaY > 0.0f ? 6 : -6);
        verticalScrollPixels = juce::jlimit (0, std::max (getTotalTracksHeight() - areaHeight + 20, 0), verticalScrollPixels);
        repaint();
        return;
    }
    if (command)
    {
        // The time under the pointer is passed as the zoom's anchor. The factors 1.25 and 0.8 are
        // reciprocals, so one step in and one step out cancel.
        setHorizontalZoom (horizontalZoom * (wheel.deltaY > 0.0f ? 1.25 : 0.8), xToTimeSeconds ((float) x));
        return;
    }
    if (e.mods.isShiftDown() || std::abs (wheel.deltaX) > std::abs (wheel.deltaY))
    {
        // Uses the axis with the larger movement, which lets Shift with an ordinary vertical wheel
        // scroll sideways.
        const double d = std::abs (wheel.deltaY) < std::abs (wheel.deltaX) ? wheel.deltaX : wheel.deltaY;
        const double visible = getVisibleDurationSeconds();
        // A full unit scrolls a quarter of the visible time, so the step follows the zoom: a delta
        // of 0.5 with 20 s visible moves 2.5 s, towards the start when positive.
        scrollSeconds = juce::jlimit (0.0, std::max (std::max (documentTotalSeconds(), 1.0) - visible, 0.0),
                                      scrollSeconds - 0.25 * d * visible);
        repaint();
        return;
    }
    // One wheel unit is 120 pixels, so a delta of 0.25 scrolls 30 pixels up. The extra 20 pixels
    // leave some room below the last track.
    verticalScrollPixels = juce::jlimit (0, std::max (getTotalTracksHeight() + 20 - areaHeight, 0),
                                         verticalScrollPixels - (int) (wheel.deltaY * 120.0f));
    repaint();
}

//==============================================================================
void TimelineEditorUI::launchMediaChooser (int track, double startSeconds)
{
    // The panel may be destroyed before a file is chosen. The SafePointer then yields null and the
    // callback does nothing; capturing this directly would leave it dangling.
    juce::Component::SafePointer<TimelineEditorUI> safe (this);
    launchChooser (mediaChooserTitle, mediaChooserPatterns, [safe, track, startSeconds] (const juce::File& file) {
        if (auto* panel = safe.getComponent())
            panel->handleMediaFileChosen (file, track, startSeconds);
    });
}

// Adds or opens something at the pressed time, depending on the tool and the track type. The
// toolbar, the ruler and the space outside the rows are ignored.
void TimelineEditorUI::mouseDoubleClick (const juce::MouseEvent& e)
{
    auto& m = model();
    const auto pos = e.getPosition();
    if (! getTrackAreaBounds().contains (pos) || pos.y < std::min (getHeight(), kToolbarBand) + 21)
        return;
    const int r = yToTrackIndex (pos.y);
    if (r < 0 || r >= numTracks())
        return;
    const double t = xToTimeSeconds ((float) pos.x);
    // New clips get a quarter of the visible time, between 0.5 and 4 s: 10 s visible gives 2.5 s,
    // and 60 s visible gives 4 s.
    const double len = juce::jlimit (0.5, 4.0, getVisibleDurationSeconds() / 4.0);

    if (currentTool == TimelineTool::Keyframe)
    {
        if (r != selectedTrackIndex)
            return;
        const int h = getTrackHeight (r);
        const int usable = h < 19 ? 10 : h - 8;
        const double v = juce::jlimit (0.0, 1.0, 1.0 - (double) (pos.y - (trackIndexToY (r) + 4)) / (double) std::max (usable, 1));
        m.addOrUpdateTrackKeyframe (r, t, (float) v, 0.0f, true);
        int keyTrack = -1, keyIndex = -1;
        // Looks the keyframe up again by position to learn its index, so that the new or updated
        // one becomes the selected one.
        if (findKeyframeNearPosition (pos, keyTrack, keyIndex))
        {
            selectedKeyframeTrack = keyTrack;
            selectedKeyframeIndex = keyIndex;
        }
        dragMode = TimelineDragMode::None;
        repaint();
        return;
    }

    switch (m.tracks[(size_t) r].type)
    {
        case TimelineTrackType::Scene:
        {
            // A double-click on a clip is a click on that clip (selected by its mouse-down), not a
            // request for an overlapping copy.
            if (findClipAt (r, t).kind != SelectedClipKind::None)
                break;
            // A new scene clip takes the mode currently set in the visual_mode parameter; the
            // clamp keeps the name lookup inside the list.
            const int mode = (int) getParameterPlainValue ("visual_mode", 0.0f);
            m.addSceneClip (getVisualModeNames()[clampVisualMode (mode)], t, len, -1, mode, r, 1, 1);
            selectNewestClip (SelectedClipKind::Scene);
            resyncSceneClipAtPlayhead();
            repaint();
            break;
        }
        case TimelineTrackType::Media:
            launchMediaChooser (r, t);
            break;
        case TimelineTrackType::Lyrics:
        {
            for (int i = 0; i < (int) m.lyricClips.size(); ++i)
            {
                const auto& c = m.lyricClips[(size_t) i];
                // Both ends are inclusive, as in findClipAt. A hit opens that lyric for editing
                // and returns before a new one could be added over it.
                if (c.track == r && c.start <= t && t <= c.end)
                {
                    dragMode = TimelineDragMode::None;
                    openInlineLyricEditor (i);
                    return;
                }
            }
            m.addLyricClip (t, t + len, "TYPE LYRIC HERE", r);
            selectNewestClip (SelectedClipKind::Lyric);
            switchOverlayOn (processor.parameters);
            // Takes the last entry as the new clip, which holds as long as addLyricClip puts new
            // clips at the end.
            openInlineLyricEditorOnNewClip ((int) m.lyricClips.size() - 1);
            break;
        }
        case TimelineTrackType::Audio:
        case TimelineTrackType::Logo:
        case TimelineTrackType::FX:
        default:
            break;
    }
}
} // namespace gwk
