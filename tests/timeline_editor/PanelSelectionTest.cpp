// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimelineEditorTestSupport.h"

#include "core/VisualModes.h"
#include "support/TestSupport.h"

namespace gwk::test
{
namespace
{
using Kind = SelectedClipKind;

class PanelSelection : public PanelFixture {};

TEST_F (PanelSelection, ToggleRules)
{
    std::vector<int> reported;
    panel->onTrackSelected = [&] (int t) { reported.push_back (t); };

    // The primary clip (Audio 0 at start) joins the list first; adding a scene clip makes it primary.
    panel->addOrToggleClipSelection (Kind::Scene, 1, 2, true);
    ASSERT_EQ (panel->multiSelection.size(), 2u);
    EXPECT_EQ (panel->multiSelection[0], (ClipSelectionItem { Kind::Audio, 0 }));
    EXPECT_EQ (panel->selectedClipKind, Kind::Scene);
    EXPECT_EQ (panel->selectedTrackIndex, 2);
    EXPECT_EQ (panel->selectedTracks, (std::set<int> { 1, 2 }));
    EXPECT_EQ (reported, std::vector<int> { 2 });
    EXPECT_EQ (model().selectedTrackIndex.load(), 1) << "the model's selected track is not written";

    // Toggling one of two removes it; the remaining entry becomes primary, no callback.
    panel->addOrToggleClipSelection (Kind::Scene, 1, 2, true);
    ASSERT_EQ (panel->multiSelection.size(), 1u);
    EXPECT_EQ (panel->selectedClipKind, Kind::Audio);
    EXPECT_EQ (panel->selectedClipIndex, 0);
    EXPECT_EQ (reported.size(), 1u);

    // Toggling the only entry leaves it selected.
    panel->addOrToggleClipSelection (Kind::Audio, 0, 0, true);
    EXPECT_EQ (panel->multiSelection.size(), 1u);
    EXPECT_TRUE (panel->isClipSelected (Kind::Audio, 0));
    EXPECT_FALSE (panel->isClipSelected (Kind::Scene, 1));

    panel->clearMultiSelection();
    EXPECT_TRUE (panel->multiSelection.empty());
    EXPECT_TRUE (panel->isClipSelected (Kind::Audio, 0)) << "the primary clip stays";
    EXPECT_TRUE (panel->isTrackSelected (0));
}

TEST_F (PanelSelection, SelectAllClipsOnTrackAndMarquee)
{
    panel->selectedClipKind = Kind::None;
    panel->selectedClipIndex = -1;
    panel->selectAllClipsOnTrack (2); // V1: the four demo scene clips
    ASSERT_EQ (panel->multiSelection.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (panel->multiSelection[(size_t) i], (ClipSelectionItem { Kind::Scene, i }));
    EXPECT_EQ (panel->selectedClipIndex, 3);
    panel->snapshotMultiDragInitialStarts();
    EXPECT_EQ (panel->multiDragInitialStarts, (std::vector<double> { 0.0, 4.0, 8.0, 12.0 }));

    // A marquee touching row 1 (rows 97..139) by one pixel selects that track; clip bodies end 2 px
    // inside their rows, so no clip of row 1 or row 2 is touched by y 139..139.
    panel->updateMarqueeSelection ({ 200, 139, 100, 0 });
    EXPECT_EQ (panel->selectedTracks, (std::set<int> { 1, 2 }));
    EXPECT_TRUE (panel->multiSelection.empty());
    EXPECT_EQ (panel->selectedTrackIndex, 2) << "the largest selected track";

    // A clip shorter than 8 px on screen is hit over 8 px.
    model().sceneClips[0].duration = 0.05; // 3.6 px
    panel->updateMarqueeSelection ({ 184, 150, 4, 10 }); // x 184..188, clip starts at 178
    ASSERT_EQ (panel->multiSelection.size(), 1u);
    EXPECT_EQ (panel->multiSelection[0], (ClipSelectionItem { Kind::Scene, 0 }));
    panel->updateMarqueeSelection ({ 187, 150, 4, 10 });
    EXPECT_TRUE (panel->multiSelection.empty());
}

TEST_F (PanelSelection, KeyframePickingDistanceAndTies)
{
    // V1 (track 2): curve area from y 143, 34 px high; 72 px per second.
    panel->selectedTrackIndex = 2;
    ASSERT_TRUE (model().addOrUpdateTrackKeyframe (2, 4.0, 0.5f, 0.0f, false));
    ASSERT_TRUE (model().addOrUpdateTrackKeyframe (2, 4.25, 0.5f, 0.0f, false));
    const int kx = 178 + 288, ky = 177 - 17; // keyframe 0 at (466, 160); keyframe 1 at (484, 160)

    struct { juce::Point<int> p; bool found; int index; } cases[] = {
        { { kx, ky }, true, 0 },
        { { kx - 11, ky }, true, 0 },           // 11 px: still picked
        { { kx - 11, ky + 1 }, false, -1 },     // just over 11 px
        { { kx + 9, ky }, true, 1 },            // equal distance: the later keyframe wins
        { { kx, 40 }, false, -1 },              // ruler band
    };
    for (const auto& c : cases)
    {
        int track = -1, index = -1;
        EXPECT_EQ (panel->findKeyframeNearPosition (c.p, track, index), c.found) << c.p.toString();
        EXPECT_EQ (index, c.index) << c.p.toString();
        if (c.found)
        {
            EXPECT_EQ (track, 2);
        }
    }

    // Only the selected track is searched.
    panel->selectedTrackIndex = 3;
    int track = -1, index = -1;
    EXPECT_FALSE (panel->findKeyframeNearPosition ({ kx, ky }, track, index));
}

TEST_F (PanelSelection, ScenePushUsesPresetsAndHonoursTheForceFlag)
{
    const auto& presets = processor.presetManager.getFactoryPresets();
    const int presetMode0 = presets[0].visualMode;

    panel->applySceneClipAtPlayhead (1.0, true);
    EXPECT_EQ ((int) plain ("visual_mode"), presetMode0);
    EXPECT_EQ ((int) plain ("visual_category"), presetMode0 / 8);
    EXPECT_EQ (processor.appliedSceneClipId, model().sceneClips[0].id);

    // The same clip again is not pushed unless forced.
    setPlain ("visual_mode", 50.0f);
    panel->applySceneClipAtPlayhead (2.0, false);
    EXPECT_EQ ((int) plain ("visual_mode"), 50);
    panel->applySceneClipAtPlayhead (2.0, true);
    EXPECT_EQ ((int) plain ("visual_mode"), presetMode0);

    // The outro clip is a 3 x 3 wall; leaving every clip keeps the last values.
    panel->applySceneClipAtPlayhead (13.0, false);
    EXPECT_EQ ((int) plain ("grid_rows"), 3);
    EXPECT_EQ ((int) plain ("grid_cols"), 3);
    panel->applySceneClipAtPlayhead (40.0, true);
    EXPECT_EQ ((int) plain ("grid_rows"), 3);
    EXPECT_EQ (processor.appliedSceneClipId, model().sceneClips[3].id);

    // A clip's own mode wins over its preset; a clip with neither leaves the mode, sets the grid.
    model().sceneClips[1].visualMode = 71;
    panel->applySceneClipAtPlayhead (5.0, true);
    EXPECT_EQ ((int) plain ("visual_mode"), 71);
    EXPECT_EQ ((int) plain ("visual_category"), 8);
    model().sceneClips[2].visualMode = -1;
    model().sceneClips[2].factoryPreset = -1;
    model().sceneClips[2].gridRows = 2;
    panel->applySceneClipAtPlayhead (9.0, true);
    EXPECT_EQ ((int) plain ("visual_mode"), 71);
    EXPECT_EQ ((int) plain ("grid_rows"), 2);
}

TEST_F (PanelSelection, DistinctSceneMode)
{
    const int taken = processor.presetManager.getFactoryPresets()[0].visualMode;
    setPlain ("visual_mode", (float) ((taken + 1) % 80));
    EXPECT_EQ (panel->pickDistinctSceneMode (1.0), (taken + 1) % 80) << "a free mode is kept";
    setPlain ("visual_mode", (float) taken);
    EXPECT_EQ (panel->pickDistinctSceneMode (1.0), (taken + 9) % 80);

    // Ten active clips on m, m + 9, ...: the tenth step is returned unchecked.
    setTracks ({ TimelineTrackType::Scene });
    const int m = 5;
    for (int k = 0; k < 10; ++k)
    {
        const int track = k == 0 ? 0 : model().addTrack (TimelineTrackType::Scene);
        model().addSceneClip ("c", 0.0, 8.0, -1, (m + 9 * k) % 80, track, 1, 1);
    }
    ASSERT_EQ (model().getActiveSceneClipsAtTime (1.0).size(), 10u);
    setPlain ("visual_mode", (float) m);
    EXPECT_EQ (panel->pickDistinctSceneMode (1.0), (m + 90) % 80);
}

TEST_F (PanelSelection, EditorOperations)
{
    std::vector<int> reported;
    panel->onTrackSelected = [&] (int t) { reported.push_back (t); };

    panel->setSelectedTrackIndex (2);
    EXPECT_EQ (panel->selectedTrackIndex, 2);
    EXPECT_EQ (model().selectedTrackIndex.load(), 2);
    EXPECT_EQ (panel->selectedTracks, std::set<int> { 2 });
    panel->setSelectedTrackIndex (9);
    EXPECT_EQ (reported, std::vector<int> { 2 });

    // A mode assigned to the primary scene clip replaces only the mode: its preset stays; the clip
    // keeps its section ("Drop: Outrun 3D Terrain") and names the mode it draws.
    panel->selectedClipKind = Kind::Scene;
    panel->selectedClipIndex = 1;
    panel->assignVisualModeToActiveOrSelectedScene (120);
    EXPECT_EQ (model().sceneClips[1].visualMode, 79);
    EXPECT_EQ (model().sceneClips[1].factoryPreset, 1);
    EXPECT_EQ (model().sceneClips[1].name, "Drop: " + getVisualModeNames()[79]);
    EXPECT_EQ ((int) plain ("visual_mode"), 79);
    EXPECT_EQ (processor.appliedSceneClipId, model().sceneClips[1].id);

    // Grid sizes go to every selected scene clip, else the primary one, else the one under the playhead.
    panel->multiSelection = { { Kind::Scene, 0 }, { Kind::Scene, 2 }, { Kind::Audio, 0 } };
    panel->assignGridSizeToActiveOrSelectedScene (2, 9);
    EXPECT_EQ (model().sceneClips[0].gridCols, 6);
    EXPECT_EQ (model().sceneClips[2].gridRows, 2);
    EXPECT_EQ (model().sceneClips[1].gridRows, 1);
    panel->multiSelection.clear();
    panel->selectedClipKind = Kind::Audio;
    model().playheadSeconds = 13.0;
    panel->assignGridSizeToActiveOrSelectedScene (4, 4);
    EXPECT_EQ (model().sceneClips[3].gridRows, 4);

    // A project load clears the selection and re-pushes the scene, keeping zoom and track.
    panel->horizontalZoom = 3.0;
    panel->scrollSeconds = 5.0;
    panel->multiSelection = { { Kind::Scene, 0 } };
    panel->notifyProjectLoaded();
    EXPECT_EQ (panel->selectedClipKind, Kind::None);
    EXPECT_TRUE (panel->multiSelection.empty());
    EXPECT_EQ (panel->scrollSeconds, 0.0);
    EXPECT_EQ (panel->horizontalZoom, 3.0);
    EXPECT_EQ (panel->selectedTrackIndex, 2);
    EXPECT_EQ (processor.appliedSceneClipId, model().sceneClips[3].id);
}

// The selection stays on the tracks the user selected when a track goes in or out above them, and
// the selected track is reported again (for the inspector) once the edit is done.
TEST_F (PanelSelection, SelectionStaysOnItsTracksWhenTracksGoInOrOutAbove)
{
    std::vector<int> reported;
    panel->onTrackSelected = [&] (int t) { reported.push_back (t); };
    // The demo (A1, M1, V1, T1) with T1 selected, V1 and T1 in the set and a keyframe of T1 picked.
    panel->setSelectedTrackIndex (3);
    panel->selectedTracks = { 2, 3 };
    panel->selectedKeyframeTrack = 3;
    panel->selectedKeyframeIndex = 0;
    pumpMessages (20);
    reported.clear();

    auto names = [&] (const std::set<int>& tracks) {
        juce::StringArray out;
        for (int t : tracks)
            out.add (t >= 0 && t < (int) model().tracks.size() ? model().tracks[(size_t) t].name : "<" + juce::String (t) + ">");
        return out.joinIntoString (" ");
    };
    struct Step
    {
        const char* what;
        std::function<void()> run;
        const char* selected;
        const char* set;
        const char* keyframeTrack;
        bool reported;
    };
    const Step steps[] = {
        { "an audio track goes in above", [&] { model().addTrack (TimelineTrackType::Audio, "a"); }, "T1", "V1 T1", "T1", true },
        { "the track menu adds an audio track", [&] { panel->handleTrackHeaderMenuResult (0, 13, {}); }, "T1", "V1 T1", "T1", true },
        { "a visual track goes in below", [&] { model().addTrack (TimelineTrackType::Scene); }, "T1", "V1 T1", "T1", false },
        { "the track menu removes a track above", [&] { panel->handleTrackHeaderMenuResult (1, 2, {}); }, "T1", "V1 T1", "T1", true },
        { "the track menu removes a track below", [&] { panel->handleTrackHeaderMenuResult (5, 2, {}); }, "T1", "V1 T1", "T1", false },
        { "the track menu removes a track of the set", [&] { panel->handleTrackHeaderMenuResult (3, 2, {}); }, "T1", "T1", "T1", true },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.run();
        const int selected = panel->selectedTrackIndex;
        EXPECT_EQ (names ({ selected }), juce::String (step.selected));
        EXPECT_EQ (model().selectedTrackIndex.load(), selected);
        EXPECT_EQ (names (panel->selectedTracks), juce::String (step.set));
        EXPECT_EQ (names ({ panel->selectedKeyframeTrack }), juce::String (step.keyframeTrack));
        EXPECT_TRUE (reported.empty()) << "reported while the edit runs";
        pumpMessages (20);
        EXPECT_EQ (reported, step.reported ? std::vector<int> { selected } : std::vector<int> {});
        reported.clear();
    }
    writeRender (render(), "selection_after_tracks_went_in_and_out");

    // The selected track itself going: the index stays on the track that takes its place, which is
    // reported; its keyframe is no longer picked.
    const int selected = panel->selectedTrackIndex;
    model().addTrack (TimelineTrackType::Lyrics, "below");
    panel->handleTrackHeaderMenuResult (selected, 2, {});
    EXPECT_EQ (panel->selectedTrackIndex, selected);
    EXPECT_EQ (names ({ selected }), "below");
    EXPECT_TRUE (panel->selectedTracks.empty());
    EXPECT_EQ (panel->selectedKeyframeTrack, -1);
    EXPECT_EQ (panel->selectedKeyframeIndex, -1);
    pumpMessages (20);
    EXPECT_EQ (reported, std::vector<int> { selected });
}

TEST_F (PanelSelection, RevealLatestMediaClipScrollsItsTrackIntoView)
{
    // Twelve 42 px tracks in a 274 px panel: the rows band shows about five of them.
    setTracks ({ TimelineTrackType::Audio, TimelineTrackType::Scene, TimelineTrackType::Scene,
                 TimelineTrackType::Scene, TimelineTrackType::Scene, TimelineTrackType::Scene,
                 TimelineTrackType::Scene, TimelineTrackType::Scene, TimelineTrackType::Scene,
                 TimelineTrackType::Scene, TimelineTrackType::Media, TimelineTrackType::Media });
    int reported = -1;
    panel->onTrackSelected = [&] (int t) { reported = t; };
    panel->selectAndRevealLatestMediaClip();
    EXPECT_EQ (reported, -1) << "no media clip: only a repaint";

    model().addMediaClip ("a", {}, 0.0, 4.0, 11, 160, 90, 30.0, 4.0, {});
    panel->selectAndRevealLatestMediaClip();
    EXPECT_EQ (reported, 11);
    EXPECT_EQ (panel->selectedClipKind, Kind::Media);
    EXPECT_EQ (panel->selectedClipIndex, 0);
    EXPECT_EQ (model().selectedTrackIndex.load(), 11);
    // bottom = 12 x 42 = 504; V = 274 - 34 - 12 - 2 = 226; scroll = 504 - 226 + 20.
    EXPECT_EQ (panel->verticalScrollPixels, 298);

    // Scrolled past the track: its top edge comes to the top of the rows.
    panel->verticalScrollPixels = 600;
    panel->selectAndRevealLatestMediaClip();
    EXPECT_EQ (panel->verticalScrollPixels, 11 * 42);
}

TEST_F (PanelSelection, InlineLyricEditorGeometryAndCommit)
{
    // A 40 px wide clip still gets a 180 px editor; an 18 px track gives a 16 px editor.
    model().lyricClips[0].end = model().lyricClips[0].start + 40.0 / 72.0;
    model().setTrackHeight (3, 18);
    panel->openInlineLyricEditor (0);
    EXPECT_TRUE (panel->inlineLyricEditor.isVisible());
    EXPECT_EQ (panel->inlineLyricEditor.getBounds(),
               juce::Rectangle<int> (juce::roundToInt (panel->timeSecondsToX (0.5)), 55 + 126 + 2, 180, 16));

    panel->inlineLyricEditor.setText ("NEW WORDS", juce::dontSendNotification);
    panel->commitInlineLyricEdit();
    EXPECT_EQ (model().lyricClips[0].text, "NEW WORDS");
    EXPECT_FALSE (panel->inlineLyricEditor.isVisible());
    EXPECT_EQ (model().undoManager.getUndoDescription(), "Edit Lyric Text");

    panel->openInlineLyricEditor (7); // out of range: ignored
    EXPECT_FALSE (panel->inlineLyricEditor.isVisible());
}
} // namespace
} // namespace gwk::test
