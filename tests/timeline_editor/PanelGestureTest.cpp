// SPDX-License-Identifier: GPL-3.0-or-later
// Gesture scripts over the demo document: each drag that changes the document is one undo step
// recorded at release; undo restores the document from before the drag, redo re-applies it.
#include "TimelineEditorTestSupport.h"

namespace gwk::test
{
namespace
{
using Kind = SelectedClipKind;
using Mode = TimelineEditorUI::TimelineDragMode;

// Demo document at 1332 x 274: rows A1 55..97, M1 97..139, V1 139..181, T1 181..223; x = 178 + 72 t.
int xAt (double t) { return 178 + (int) std::lround (72.0 * t); }

class PanelGestures : public PanelFixture
{
protected:
    Gesture mouse { *panel, {}, {} };

    int undoSteps() { return model().undoManager.getUndoDescriptions().size(); }

    /** Runs a drag and checks that it left exactly one undo step that undo and redo replay. */
    void expectOneUndoStep (const std::function<void()>& gesture, const juce::String& name)
    {
        const auto before = model().captureSnapshot();
        const int steps = undoSteps();
        gesture();
        const auto after = model().captureSnapshot();
        ASSERT_FALSE (after == before) << "the drag changed nothing";
        ASSERT_EQ (undoSteps(), steps + 1);
        EXPECT_EQ (model().undoManager.getUndoDescription(), name);
        ASSERT_TRUE (model().undo());
        EXPECT_TRUE (model().captureSnapshot() == before) << "undo restores the document from before the drag";
        ASSERT_TRUE (model().redo());
        EXPECT_TRUE (model().captureSnapshot() == after) << "redo re-applies the drag";
    }
};

TEST_F (PanelGestures, ClipMovesTrimsAndFadesAreOneUndoStepEach)
{
    auto& m = model();

    // Move: grab the second scene clip at 6 s, drop 1 s later.
    expectOneUndoStep ([&] {
        mouse.press (xAt (6), 160);
        EXPECT_EQ (panel->dragMode, Mode::MoveClip);
        EXPECT_EQ (undoSteps(), 0) << "nothing recorded while the drag runs";
        mouse.drag (xAt (6.5), 160).drag (xAt (7), 160);
        EXPECT_EQ (undoSteps(), 0);
        mouse.release (xAt (7), 160);
        EXPECT_DOUBLE_EQ (m.sceneClips[1].start, 5.0);
    }, "Move Clip");

    // Trim the start (within 10 px of a scene clip's edge) and the end.
    expectOneUndoStep ([&] {
        mouse.press (xAt (5) + 6, 160);
        EXPECT_EQ (panel->dragMode, Mode::TrimClipStart);
        mouse.drag (xAt (5.5), 160).release (xAt (5.5), 160);
        EXPECT_DOUBLE_EQ (m.sceneClips[1].start, 5.5);
        EXPECT_DOUBLE_EQ (m.sceneClips[1].duration, 3.5);
    }, "Trim Clip");
    expectOneUndoStep ([&] {
        mouse.press (xAt (9) - 6, 160);
        EXPECT_EQ (panel->dragMode, Mode::TrimClipEnd);
        mouse.drag (xAt (10), 160).release (xAt (10), 160);
        EXPECT_DOUBLE_EQ (m.sceneClips[1].start, 5.5);
        EXPECT_DOUBLE_EQ (m.sceneClips[1].duration, 4.5);
    }, "Trim Clip");

    // Trimming a start past the recorded end stops 0.1 s before it (the model then keeps 0.2 s).
    mouse.press (xAt (5.5) + 2, 160).drag (xAt (15), 160).release (xAt (15), 160);
    EXPECT_NEAR (m.sceneClips[1].start, 9.9, 1e-9);
    EXPECT_GE (m.sceneClips[1].duration, 0.2 - 1e-9);

    // Fade in: the handle sits in the audio row's top 10 px at start + fadeIn.
    expectOneUndoStep ([&] {
        mouse.press (xAt (0.08), 58);
        EXPECT_EQ (panel->dragMode, Mode::FadeIn);
        mouse.drag (xAt (1), 58).release (xAt (1), 58);
        EXPECT_NEAR (m.audioClips[0].fadeIn, 1.0, 1e-9);
    }, "Adjust Clip Fades");

    // An audio trim moves the source offset by the same amount.
    expectOneUndoStep ([&] {
        mouse.press (xAt (0) + 3, 80);
        EXPECT_EQ (panel->dragMode, Mode::TrimClipStart);
        mouse.drag (xAt (2), 80).release (xAt (2), 80);
        EXPECT_DOUBLE_EQ (m.audioClips[0].timelineStart, 2.0);
        EXPECT_NEAR (m.audioClips[0].sourceOffset, 2.0, 1e-9);
    }, "Trim Clip");
}

TEST_F (PanelGestures, DragsThatChangeNothingRecordNothing)
{
    mouse.press (xAt (6), 160).drag (xAt (6), 160).release (xAt (6), 160);
    mouse.press (xAt (6), 160).drag (xAt (7), 160).drag (xAt (6), 160).release (xAt (6), 160);
    mouse.press (100, 97).release (100, 97); // height border, no movement
    EXPECT_EQ (undoSteps(), 0);
    EXPECT_EQ (panel->dragMode, Mode::None);
}

TEST_F (PanelGestures, KeyframeDragHeightDragAndReorder)
{
    auto& m = model();
    panel->selectedTrackIndex = 2;
    ASSERT_TRUE (m.addOrUpdateTrackKeyframe (2, 4.0, 0.5f, 0.0f, false));
    m.undoManager.clearUndoHistory();
    panel->setToolMode (TimelineTool::Keyframe);

    expectOneUndoStep ([&] {
        mouse.press (xAt (4), 160);
        EXPECT_EQ (panel->dragMode, Mode::DragKeyframe);
        mouse.drag (xAt (5), 150).release (xAt (5), 150);
        ASSERT_EQ (m.tracks[2].points.size(), 1u);
        EXPECT_DOUBLE_EQ (m.tracks[2].points[0].time, 5.0);
        EXPECT_NEAR (m.tracks[2].points[0].val, 1.0f - 7.0f / 34.0f, 1e-4);
    }, "Move Automation Keyframe");

    // With the keyframe tool a click away from keyframes only clears the picked one.
    mouse.click (xAt (12), 160, Gesture::right());
    EXPECT_EQ (panel->selectedKeyframeIndex, -1);
    panel->setToolMode (TimelineTool::Select);

    // Height: drag a row's bottom border in the header column.
    expectOneUndoStep ([&] {
        mouse.press (100, 97);
        EXPECT_EQ (panel->dragMode, Mode::ResizeTrack);
        mouse.drag (100, 117).release (100, 117);
        EXPECT_EQ (m.tracks[0].height, 62);
    }, "Resize Track");

    // Reorder: one step, the model's own.
    const int steps = undoSteps();
    mouse.press (100, 210); // T1 header name area (row 3 now starts at 201)
    EXPECT_EQ (panel->dragMode, Mode::ReorderTrack);
    mouse.drag (100, 125);
    EXPECT_EQ (panel->reorderTargetTrack, 1);
    mouse.release (100, 125);
    EXPECT_EQ (undoSteps(), steps + 1);
    EXPECT_EQ (m.undoManager.getUndoDescription(), "Reorder Track");
    EXPECT_EQ (m.tracks[1].type, TimelineTrackType::Lyrics);
    EXPECT_EQ (panel->selectedTrackIndex, 1);

    // An audio track stays in the audio block; releasing on itself records nothing.
    mouse.press (100, 70).drag (100, 250);
    EXPECT_EQ (panel->reorderTargetTrack, 0);
    mouse.release (100, 250);
    EXPECT_EQ (undoSteps(), steps + 1);
}

TEST_F (PanelGestures, GroupMoveIsClampedAsAGroup)
{
    auto& m = model();
    mouse.click (xAt (6), 160);                                    // scene clip 1 (4..8 s)
    mouse.click (xAt (10), 160, Gesture::left (juce::ModifierKeys::shiftModifier)); // add clip 2 (8..12 s)
    ASSERT_EQ (panel->multiSelection.size(), 2u);
    EXPECT_DOUBLE_EQ (m.playheadSeconds.load(), 6.0) << "a Shift-click does not move the playhead";

    const int steps = undoSteps();
    mouse.press (xAt (6), 160);
    EXPECT_EQ (panel->multiSelection.size(), 2u) << "clicking a member keeps the group";
    mouse.drag (xAt (3), 160).drag (xAt (0), 160).release (xAt (0), 160);
    EXPECT_DOUBLE_EQ (m.sceneClips[1].start, 0.0);
    EXPECT_DOUBLE_EQ (m.sceneClips[2].start, 4.0) << "the group keeps its spacing";
    EXPECT_EQ (undoSteps(), steps + 1);
    EXPECT_EQ (m.undoManager.getUndoDescription(), "Move Clips");
    ASSERT_TRUE (m.undo());
    EXPECT_DOUBLE_EQ (m.sceneClips[1].start, 4.0);
    EXPECT_DOUBLE_EQ (m.sceneClips[2].start, 8.0);
}

TEST_F (PanelGestures, ZonesOfMouseDown)
{
    auto& m = model();
    std::vector<int> reported;
    panel->onTrackSelected = [&] (int t) { reported.push_back (t); };

    // Toolbar zone: the play button.
    mouse.click (panel->playPauseRect.getCentreX(), panel->playPauseRect.getCentreY());
    EXPECT_TRUE (m.isPlaying.load());
    m.isPlaying = false;

    // Ruler: scrub.
    mouse.press (xAt (6), 45);
    EXPECT_EQ (panel->dragMode, Mode::ScrubPlayhead);
    mouse.drag (xAt (7), 45).release (xAt (7), 45);
    EXPECT_DOUBLE_EQ (m.playheadSeconds.load(), 7.0);

    // Scrollbar: the view centres on the pointer's fraction of the bar.
    panel->horizontalZoom = 2.0;
    const auto bar = panel->getHorizontalScrollBarBounds();
    mouse.click (bar.getX() + bar.getWidth() / 2, bar.getCentreY());
    EXPECT_NEAR (panel->scrollSeconds, 8.0 - 4.0, 1e-9);
    panel->horizontalZoom = 1.0;
    panel->scrollSeconds = 0.0;

    // Header: the mute button toggles mute without arming a reorder and records nothing.
    mouse.press (155, 60);
    EXPECT_TRUE (m.tracks[0].muted);
    EXPECT_EQ (panel->dragMode, Mode::None);
    mouse.release (155, 60);
    EXPECT_EQ (reported.back(), 0);
    EXPECT_EQ (m.selectedTrackIndex.load(), 0);

    // Empty lane space: selects the row and moves the playhead.
    mouse.click (xAt (3), 120);
    EXPECT_EQ (panel->selectedTrackIndex, 1);
    EXPECT_DOUBLE_EQ (m.playheadSeconds.load(), 3.0);

    // Clip hit by time, ends inclusive, earlier in the list wins.
    EXPECT_EQ (panel->findClipAt (2, 8.0), (ClipSelectionItem { Kind::Scene, 1 }));
    EXPECT_EQ (panel->findClipAt (1, 8.0), (ClipSelectionItem {}));

    // Blade: one click splits the scene clip at the pointer.
    panel->setToolMode (TimelineTool::Blade);
    mouse.click (xAt (6), 160);
    EXPECT_EQ (m.sceneClips.size(), 5u);
    EXPECT_EQ (m.undoManager.getUndoDescription(), "Split Scene Clip");
    panel->setToolMode (TimelineTool::Select);

    EXPECT_EQ (m.undoManager.getUndoDescriptions().size(), 1) << "only the split recorded a step";
}

TEST_F (PanelGestures, ShiftDragsSelectRowsAndMarquee)
{
    // From the header column: every clip of every row crossed.
    mouse.press (100, 70, Gesture::left (juce::ModifierKeys::shiftModifier));
    mouse.drag (100, 160);
    EXPECT_EQ (panel->dragMode, Mode::None);
    int scenes = 0, audio = 0;
    for (const auto& item : panel->multiSelection)
    {
        scenes += item.kind == Kind::Scene ? 1 : 0;
        audio += item.kind == Kind::Audio ? 1 : 0;
    }
    EXPECT_EQ (scenes, 4);
    EXPECT_EQ (audio, 1);
    mouse.drag (100, 70);
    EXPECT_GE (panel->multiSelection.size(), 5u) << "rows left again stay selected";
    mouse.release (100, 70);

    // From a clip: a Shift-click toggles, dragging on by 5 px becomes a marquee replacing the selection.
    mouse.press (xAt (2), 200, Gesture::left (juce::ModifierKeys::shiftModifier)); // lyric clip 0
    mouse.drag (xAt (2) + 2, 202);
    EXPECT_EQ (panel->dragMode, Mode::None);
    mouse.drag (xAt (7), 210);
    EXPECT_EQ (panel->dragMode, Mode::Marquee);
    ASSERT_EQ (panel->multiSelection.size(), 2u);
    EXPECT_EQ (panel->multiSelection[0], (ClipSelectionItem { Kind::Lyric, 0 }));
    EXPECT_EQ (panel->multiSelection[1], (ClipSelectionItem { Kind::Lyric, 1 }));
    mouse.release (xAt (7), 210);
    EXPECT_EQ (panel->dragMode, Mode::None);
}

TEST_F (PanelGestures, HoverWheelAndDoubleClick)
{
    auto& m = model();

    // Hover: a scene clip's start edge, an audio clip (never), another tool (never).
    mouse.move (xAt (4) + 3, 160);
    EXPECT_EQ (panel->hoveredClipKind, Kind::Scene);
    EXPECT_EQ (panel->hoveredClipIndex, 0) << "the first clip whose span widened by 4 px holds x";
    EXPECT_EQ (panel->hoveredClipEdge, 1);
    mouse.move (xAt (4) + 8, 160);
    EXPECT_EQ (panel->hoveredClipIndex, 1);
    EXPECT_EQ (panel->hoveredClipEdge, -1);
    mouse.move (xAt (6), 160);
    EXPECT_EQ (panel->hoveredClipIndex, 1);
    EXPECT_EQ (panel->hoveredClipEdge, 0);
    mouse.move (xAt (8) - 9, 160);
    EXPECT_EQ (panel->hoveredClipEdge, 1);
    mouse.move (xAt (3), 80);
    EXPECT_EQ (panel->hoveredClipKind, Kind::None);
    panel->setToolMode (TimelineTool::Blade);
    mouse.move (xAt (6), 160);
    EXPECT_EQ (panel->hoveredClipKind, Kind::None);
    panel->setToolMode (TimelineTool::Select);
    mouse.move (panel->undoRect.getCentreX(), 15);
    EXPECT_EQ (panel->hoveredToolbarId, TimelineEditorUI::Undo);
    panel->mouseExit (mouse.event ({ 0, 0 }, {}));
    EXPECT_EQ (panel->hoveredToolbarId, TimelineEditorUI::NoHit);

    // Wheel: Ctrl over the header grows all tracks; Ctrl over lanes zooms (out when deltaY is 0);
    // a mostly horizontal movement scrolls time; plain wheel scrolls rows.
    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    mouse.wheel (100, 120, ctrl, 0.0f, 0.5f);
    EXPECT_EQ (m.tracks[0].height, 48);
    panel->horizontalZoom = 2.0;
    mouse.wheel (700, 120, ctrl, 0.0f, 0.0f);
    EXPECT_DOUBLE_EQ (panel->horizontalZoom, 1.6);
    mouse.wheel (700, 120, {}, -0.4f, 0.1f);
    EXPECT_NEAR (panel->scrollSeconds, 0.25 * 0.4 * 10.0, 1e-6);
    mouse.wheel (700, 120, {}, 0.0f, -0.5f);
    EXPECT_EQ (panel->verticalScrollPixels, std::max (0, 4 * 48 + 20 - 226));

    // Double-click a scene row: over a clip it only selects that clip (no overlapping copy); on
    // an empty stretch it adds a clip of a quarter of the view (at most 4 s).
    panel->horizontalZoom = 1.0;
    panel->scrollSeconds = 0.0;
    panel->verticalScrollPixels = 0;
    m.setAllTrackHeights (42);
    auto scenes = m.sceneClips.size();
    mouse.doubleClick (xAt (6), 160);
    EXPECT_EQ (m.sceneClips.size(), scenes);
    EXPECT_EQ (panel->selectedClipKind, Kind::Scene);
    EXPECT_EQ (panel->selectedClipIndex, 1) << "the clip from 4 to 8 s";
    ASSERT_TRUE (m.removeSceneClip (3)); // the last 4 s of the row are empty now
    scenes = m.sceneClips.size();
    mouse.doubleClick (xAt (13), 160);
    ASSERT_EQ (m.sceneClips.size(), scenes + 1);
    EXPECT_DOUBLE_EQ (m.sceneClips.back().start, 13.0);
    EXPECT_DOUBLE_EQ (m.sceneClips.back().duration, 4.0);
    EXPECT_EQ (m.undoManager.getUndoDescription(), "Add Scene Clip");
    ASSERT_TRUE (m.removeSceneClip ((int) scenes)); // the timeline is 16 s long again

    // Lyrics row: inside a clip edits it in place; beside one adds a placeholder and edits that.
    mouse.doubleClick (xAt (1), 200);
    EXPECT_EQ (panel->inlineLyricClipIndex, 0);
    panel->inlineLyricEditor.setVisible (false);
    panel->inlineLyricClipIndex = -1;
    setPlain ("overlay_enabled", 0.0f);
    mouse.doubleClick (xAt (12), 200);
    EXPECT_EQ (m.lyricClips.back().text, "TYPE LYRIC HERE");
    EXPECT_EQ (plain ("overlay_enabled"), 1.0f);
    EXPECT_EQ (panel->inlineLyricClipIndex, (int) m.lyricClips.size() - 1);

    // Keyframe tool on the selected track: adds a keyframe under the pointer.
    panel->inlineLyricEditor.setVisible (false);
    panel->inlineLyricClipIndex = -1;
    panel->setToolMode (TimelineTool::Keyframe);
    mouse.doubleClick (xAt (2), 160);
    EXPECT_EQ (panel->selectedTrackIndex, 2);
    ASSERT_EQ (m.tracks[2].points.size(), 1u);
    EXPECT_DOUBLE_EQ (m.tracks[2].points[0].time, 2.0);
    EXPECT_EQ (panel->selectedKeyframeIndex, 0);
    EXPECT_EQ (m.undoManager.getUndoDescription(), "Edit Track Automation Keyframe");
}
} // namespace
} // namespace gwk::test
