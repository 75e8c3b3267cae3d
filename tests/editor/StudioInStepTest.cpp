// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's panels after the document changes under them (undo, redo, a new, demo or opened
// project): the pool and the HUD name the mode the stage shows, the quick grid buttons light the grid
// in use, the inspector's badge names a track that exists; and the first drag after a load is undoable.
#include "EditorTestSupport.h"

using namespace gwk;
using namespace gwk::test;
using namespace gwk::test::studio;

namespace
{
struct StudioInStep : EditorFixture
{
    ScopedTempDir dir;

    /** The mode and grid the stage draws at the playhead: the active scene clip's, else the
        parameters' (the base grid). */
    struct StageView
    {
        int mode, rows, cols;
    };
    StageView stageView()
    {
        const int clip = model().getActiveSceneClipIndexAtTime (model().playheadSeconds.load(), -1);
        if (clip < 0)
            return { (int) plain ("visual_mode"), (int) plain ("grid_rows"), (int) plain ("grid_cols") };
        const auto& c = model().sceneClips[(size_t) clip];
        int mode = c.visualMode;
        if (mode < 0)
            mode = processor->presetManager.getFactoryPresets()[(size_t) c.factoryPreset].visualMode;
        return { mode, c.gridRows, c.gridCols };
    }

    void expectInStep (const juce::String& after)
    {
        SCOPED_TRACE ("after " + after);
        auto& e = *editor;
        const auto stage = stageView();

        // The HUD line is built from these parameters.
        EXPECT_EQ ((int) plain ("visual_mode"), stage.mode);
        EXPECT_EQ ((int) plain ("grid_rows"), stage.rows);
        EXPECT_EQ ((int) plain ("grid_cols"), stage.cols);

        const int row = e.effectsPool.effectsList.getSelectedRow();
        ASSERT_GE (row, 0) << "the pool names no effect";
        ASSERT_LT (row, (int) e.effectsPool.rows.size());
        EXPECT_EQ (e.effectsPool.rows[(size_t) row].mode, stage.mode);

        const juce::TextButton* buttons[] = { &e.effectsPool.grid1Button, &e.effectsPool.grid2Button,
                                              &e.effectsPool.grid3Button, &e.effectsPool.grid4Button,
                                              &e.effectsPool.grid6Button };
        const int sizes[] = { 1, 2, 3, 4, 6 };
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (buttons[i]->getToggleState(), stage.rows == sizes[i] && stage.cols == sizes[i])
                << buttons[i]->getButtonText();

        const int shown = e.inspector.shownTrackIndex;
        ASSERT_GE (shown, 0);
        ASSERT_LT (shown, (int) model().tracks.size()) << "the badge names a track that is gone";
        EXPECT_EQ (e.inspector.shownTrackCode, model().getTrackCode (shown));
        EXPECT_EQ (e.inspector.shownTrackName, model().tracks[(size_t) shown].name);
        EXPECT_EQ (e.inspector.shownTrackType, (int) model().tracks[(size_t) shown].type);
    }

    /** Drags the demo's second scene clip from 6 s to 7 s on the timeline panel. */
    void dragSecondSceneClip()
    {
        auto& t = editor->timelineEditor;
        const int track = model().getFirstTrackOfType (TimelineTrackType::Scene);
        ASSERT_GE (track, 0);
        const int y = t.trackIndexToY (track) + 12;
        auto x = [&] (double s) { return juce::roundToInt (t.timeSecondsToX (s)); };
        leftDrag (t, { x (6.0), y }, { { x (6.5), y }, { x (7.0), y } });
    }

    void pressUndo()
    {
        editor->timelineEditor.keyPressed (key ('Z', juce::ModifierKeys::commandModifier));
    }
};

TEST_F (StudioInStep, TheFirstClipDragAfterEachKindOfProjectLoadIsOneUndoStep)
{
    standalone();
    auto& e = *editor;
    ASSERT_TRUE (processor->saveProjectToFile (dir / "demo.alproj", "Saved Demo", 1920, 1080, 60));

    struct Load
    {
        const char* name;
        std::function<void()> run;
    };
    const Load loads[] = {
        { "the hub's Open Demo Project", [&] { click (e.projectHub.openDemoButton); } },
        { "the menu's Load Demo Project", [&] { pick (e.projectMenu, 2); } },
        { "opening a saved project", [&] { e.openProjectChosen (dir / "demo.alproj"); } },
        { "the hub's Open Saved Project", [&] { e.projectHub.openProjectChosen (dir / "demo.alproj"); } },
    };
    for (const auto& load : loads)
    {
        SCOPED_TRACE (load.name);
        load.run();
        ASSERT_EQ (model().sceneClips.size(), 4u);
        ASSERT_FALSE (model().undoManager.canUndo());
        const auto before = model().captureSnapshot();

        dragSecondSceneClip();
        EXPECT_DOUBLE_EQ (model().sceneClips[1].start, 5.0);
        ASSERT_TRUE (model().undoManager.canUndo()) << "the first drag left no undo step";
        EXPECT_EQ (model().undoManager.getUndoDescriptions().size(), 1);
        EXPECT_EQ (model().undoManager.getUndoDescription(), "Move Clip");

        // Ctrl+Z undoes it wherever the focus came back to (here: the editor, not the timeline).
        EXPECT_TRUE (e.keyPressed (key ('Z', juce::ModifierKeys::commandModifier)));
        EXPECT_TRUE (model().captureSnapshot() == before);
        EXPECT_TRUE (e.keyPressed (key ('Y', juce::ModifierKeys::commandModifier)));
        EXPECT_DOUBLE_EQ (model().sceneClips[1].start, 5.0);
    }
    EXPECT_TRUE (e.failures.empty());
}

TEST_F (StudioInStep, UndoAndRedoBringThePoolHudGridButtonsAndBadgeBackInStep)
{
    auto& e = *editor;
    auto& t = e.timelineEditor;
    model().playheadSeconds = 1.0; // inside the first scene clip (a factory preset)
    t.notifyProjectLoaded();
    expectInStep ("the demo at 1 s");

    // A mode picked in the pool goes to the clip under the playhead; undo gives the clip its preset
    // back, and everything that names the mode follows.
    const auto clipMode = stageView().mode;
    const int other = clipMode == 3 ? 4 : 3;
    t.selectedClipKind = SelectedClipKind::Scene;
    t.selectedClipIndex = 0;
    e.effectsPool.effectsList.selectRow (other);
    e.effectsPool.listBoxItemClicked (other, juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {},
                                                               {}, 0, 0, 0, 0, 0, &e.effectsPool.effectsList,
                                                               &e.effectsPool.effectsList, juce::Time(), {},
                                                               juce::Time(), 1, false));
    ASSERT_EQ (model().sceneClips[0].visualMode, other);
    expectInStep ("picking a mode");
    pressUndo();
    EXPECT_EQ (stageView().mode, clipMode);
    expectInStep ("undoing the mode");
    t.keyPressed (key ('Y', juce::ModifierKeys::commandModifier));
    EXPECT_EQ (stageView().mode, other);
    expectInStep ("redoing the mode");

    // A quick grid button sizes the clip; undo lights the grid the clip has again.
    click (e.effectsPool.grid3Button);
    ASSERT_EQ (model().sceneClips[0].gridRows, 3);
    expectInStep ("a 3x3 grid");
    pressUndo();
    EXPECT_EQ (stageView().rows, 1);
    expectInStep ("undoing the grid");

    // A new track shows in the badge; undo removes it, and the badge names a track that exists.
    const auto tracks = model().tracks.size();
    pick (e.newTrackMenu, 7); // Add Snap Filter Track (FX)
    ASSERT_EQ (model().tracks.size(), tracks + 1);
    EXPECT_EQ (e.inspector.shownTrackCode, "FX1");
    pressUndo(); // the track's first clip
    pressUndo(); // the track
    ASSERT_EQ (model().tracks.size(), tracks);
    EXPECT_NE (e.inspector.shownTrackCode, "FX1");
    expectInStep ("undoing the new track");
}

TEST_F (StudioInStep, EveryProjectChangeBringsThePanelsInStep)
{
    standalone();
    auto& e = *editor;
    auto& t = e.timelineEditor;

    // A saved project whose one scene clip shows mode 21 on a 2x2 wall.
    model().applySingleVisualModeToSceneTrack (21, 2, 2);
    ASSERT_TRUE (processor->saveProjectToFile (dir / "wall.alproj", "Wall", 1920, 1080, 60));

    // Each change starts from the demo's last clip (a 3x3 wall) with the last track selected.
    auto atTheOutro = [&] {
        pick (e.projectMenu, 2);
        model().playheadSeconds = 13.0;
        t.applySceneClipAtPlayhead (13.0, true);
        t.setSelectedTrackIndex ((int) model().tracks.size() - 1);
        pick (e.newTrackMenu, 7); // one more track, so the selection lies past a blank project's four
        ASSERT_EQ (plain ("grid_rows"), 3.0f);
        expectInStep ("the demo's outro");
    };

    struct Change
    {
        const char* name;
        std::function<void()> run;
    };
    const Change changes[] = {
        { "the menu's New Blank Project", [&] { pick (e.projectMenu, 1); } },
        { "the hub's New Blank Project", [&] { click (e.projectHub.newBlankButton); } },
        { "the menu's Load Demo Project", [&] { pick (e.projectMenu, 2); } },
        { "the hub's Open Demo Project", [&] { click (e.projectHub.openDemoButton); } },
        { "opening a project", [&] { e.openProjectChosen (dir / "wall.alproj"); } },
        { "the hub's Load Project State", [&] { e.projectHub.loadStateChosen (dir / "wall.alproj"); } },
    };
    for (const auto& change : changes)
    {
        atTheOutro();
        change.run();
        expectInStep (change.name);
    }

    // The opened project's own mode and wall.
    EXPECT_EQ ((int) plain ("visual_mode"), 21);
    EXPECT_TRUE (e.effectsPool.grid2Button.getToggleState());

    // A blank project starts on one stage, not on the previous project's wall.
    atTheOutro();
    pick (e.projectMenu, 1);
    EXPECT_EQ (plain ("grid_rows"), 1.0f);
    EXPECT_EQ (plain ("grid_cols"), 1.0f);
    EXPECT_TRUE (e.effectsPool.grid1Button.getToggleState());
}
} // namespace
