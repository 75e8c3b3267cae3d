// SPDX-License-Identifier: GPL-3.0-or-later
// The timeline panel's toolbar: its layout, hit test and clicks.
#include "timeline_editor/TimelineEditorUI.h"

#include "timeline_editor/TimelineEditorLayout.h"

#include <algorithm>

namespace gwk
{
// Lays out the toolbar's rectangles, finds the one under a point and carries out its action.
// Layout has to run first, since the hit test reads the stored rectangles, and the identifier it
// returns selects the case in the click handler. Transport, tool and undo buttons hand over to
// other methods, while loop and zoom fit change their state directly.
void TimelineEditorUI::resized()
{
    const int w = getWidth();
    // Centres the 156 pixel tool group but never lets it start left of 428, clear of the time
    // display that ends at 412. A width of 1200 gives 522; 800 would give 322, so 428 is used.
    const int c = std::max (428, (w - 156) / 2);
    addTrackRect = { 146, 7, 22, 20 };
    returnToZeroRect = { 186, 6, 26, 22 };
    playPauseRect = { 214, 6, 30, 22 };
    loopRect = { 246, 6, 26, 22 };
    timeDisplayRect = { 280, 6, 132, 22 };
    toolGroupRect = { c, 5, 156, 24 };
    selectToolRect = { c + 1, 6, 29, 22 };
    bladeToolRect = { c + 30, 6, 29, 22 };
    keyframeToolRect = { c + 59, 6, 29, 22 };
    undoRect = { c + 94, 6, 28, 22 };
    redoRect = { c + 123, 6, 28, 22 };
    zoomFitRect = { w - 182, 7, 24, 20 };
    zoomOutRect = { w - 154, 7, 22, 20 };
    zoomSliderRect = { w - 130, 7, 96, 20 };
    zoomInRect = { w - 32, 7, 22, 20 };
}

TimelineEditorUI::ToolbarHitID TimelineEditorUI::hitTestToolbar (juce::Point<int> p) const
{
    if (p.y < 0 || p.y >= kToolbarHeight)
        return NoHit;
    // The order must follow ToolbarHitID from value 1, because the position in this array plus one
    // becomes the result. Adding a button means changing the array, the enum and the loop count
    // together.
    const juce::Rectangle<int>* zones[] = { &addTrackRect, &returnToZeroRect, &playPauseRect, &loopRect,
                                            &selectToolRect, &bladeToolRect, &keyframeToolRect, &undoRect,
                                            &redoRect, &zoomFitRect, &zoomOutRect, &zoomSliderRect, &zoomInRect };
    for (int i = 0; i < 13; ++i)
        if (zones[i]->contains (p))
            return (ToolbarHitID) (i + 1);
    return NoHit;
}

void TimelineEditorUI::handleToolbarClick (ToolbarHitID id, juce::Point<int> position)
{
    auto& m = model();
    switch (id)
    {
        case AddTrack:
            showAddTrackPopupMenu();
            break;
        case ReturnToZero:
            returnToZero();
            break;
        case PlayPause:
            togglePlayPause();
            break;
        case Loop:
            m.loopPlayback = ! m.loopPlayback.load();
            repaint();
            break;
        case ToolSelect:   setToolMode (TimelineTool::Select); break;
        case ToolBlade:    setToolMode (TimelineTool::Blade); break;
        case ToolKeyframe: setToolMode (TimelineTool::Keyframe); break;
        case Undo: undoOrRedo (false); break;
        case Redo: undoOrRedo (true); break;
        case ZoomFit:
            horizontalZoom = 1.0;
            scrollSeconds = 0.0;
            repaint();
            break;
        case ZoomOut:
            setHorizontalZoom (horizontalZoom / 1.5, m.playheadSeconds.load());
            break;
        case ZoomSlider:
            // Set even if the slider is too narrow to update, so the press still begins a slider
            // drag.
            dragMode = TimelineDragMode::ZoomSlider;
            if (zoomSliderRect.getWidth() >= 5)
                updateZoomFromSliderX (position.x);
            break;
        case ZoomIn:
            setHorizontalZoom (horizontalZoom * 1.5, m.playheadSeconds.load());
            break;
        case NoHit:
        default:
            break;
    }
}
} // namespace gwk
