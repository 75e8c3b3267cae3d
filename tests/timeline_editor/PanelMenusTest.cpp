// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimelineEditorTestSupport.h"

#include "core/VisualModes.h"
#include "support/TestSupport.h"

namespace gwk::test
{
namespace
{
using Kind = SelectedClipKind;
using Panel = TimelineEditorUI;

// Checks the timeline panel's popup menus and prompts by splitting each interaction in two: a
// build method whose menu is flattened into a list and inspected, and a result method called with
// the item id a click would have returned. Both halves share the fixture's panel and model, so a
// result is judged by the model's tracks, clips, undo description and the panel's selection, or by
// building the menu again. Steps within a test depend on the state left by earlier ones, so
// reordering them changes the expected indices and counts. Only the last test opens real windows,
// and it is skipped without a display.
class PanelMenus : public PanelFixture
{
protected:
    // The result handlers take this list along with the item id, and id 100 + p stands for entry
    // p. The list must therefore come from the type of the track being handled, or the same id
    // would select a different parameter.
    std::vector<Panel::TrackAutomationOption> optionsOf (int track)
    {
        return Panel::getAutomationOptionsForTrackType (model().tracks[(size_t) track].type);
    }

    // Keeps the headers in menu order, so in an automation menu index 0 is the title with the
    // track's name and the section headings start at index 1.
    static std::vector<juce::String> headers (const std::vector<MenuEntry>& entries)
    {
        std::vector<juce::String> out;
        for (const auto& e : entries)
            if (e.header)
                out.push_back (e.text);
        return out;
    }
};

TEST_F (PanelMenus, AutomationItemsPerTrackType)
{
    // Audio (A1 targets "master_gain"): two sections, eleven options, the target ticked.
    auto items = flatten (panel->buildTrackAutomationMenu (0));
    EXPECT_EQ (headers (items), (std::vector<juce::String> { model().tracks[0].name + " Automation Target",
                                                             "-- Audio & Reactivity --", "-- Audio EQ Bands --" }));
    // ASSERT rather than EXPECT, because the lines below dereference items from this range and a
    // missing one would crash the test.
    for (int p = 0; p < 11; ++p)
        ASSERT_NE (findItem (items, 100 + p), nullptr) << p;
    EXPECT_TRUE (findItem (items, 100)->ticked);
    EXPECT_FALSE (findItem (items, 101)->ticked);
    // Ids 220 and 221 clear the current target's lane and all lanes of the track. They are left
    // out of the menu, not disabled, while there is nothing to clear.
    EXPECT_EQ (findItem (items, 220), nullptr) << "no clearing items without keyframes";
    EXPECT_EQ (findItem (items, 221), nullptr);

    // Scene (V1) with keyframes on two parameters.
    auto& m = model();
    // The first call names no parameter and writes to the track's current target, while the second
    // names its lane. Two lanes then exist although only one is the target, which is what the "(2
    // active)" count checks.
    ASSERT_TRUE (m.addOrUpdateTrackKeyframe (2, 1.0, 0.3f, 0.0f, false)); // mesh_deform_amount
    ASSERT_TRUE (m.addOrUpdateTrackKeyframeForParam (2, "fx_bloom", 1.0, 0.3f, 0.0f, false));
    items = flatten (panel->buildTrackAutomationMenu (2));
    EXPECT_EQ (headers (items)[1], "-- 3D & Scene Controls --");
    EXPECT_EQ (findItem (items, 101)->text, "3D Vertex Deform [Automated]");
    EXPECT_EQ (findItem (items, 112)->text, "FX Bloom / Glow [Automated]");
    // Option 2 has no keyframes, so its text must stay free of the "[Automated]" suffix that
    // options 1 and 12 carry.
    EXPECT_EQ (findItem (items, 102)->text, "3D Camera Zoom/Distance");
    EXPECT_EQ (findItem (items, 220)->text, "Clear 3D Deform Automation");
    EXPECT_EQ (findItem (items, 221)->text, "Clear ALL Automation on this Track (2 active)");

    // Picking an option retargets the track; clearing removes lanes.
    const auto options = optionsOf (2);
    // Id 112 is option 12, fx_bloom. Choosing it also swaps the track's points to that lane, so
    // the size of 1 below is the bloom keyframe added above.
    panel->handleTrackAutomationMenuResult (2, 112, options);
    EXPECT_EQ (m.tracks[2].automationParamID, "fx_bloom");
    EXPECT_EQ (m.activeAutomationParamID, "fx_bloom");
    EXPECT_EQ (m.tracks[2].points.size(), 1u);
    // Item 220 acts on whatever is the target now, which has become fx_bloom. The deform lane
    // survives this step and leaves something for item 221 to clear.
    panel->handleTrackAutomationMenuResult (2, 220, options);
    EXPECT_FALSE (m.hasTrackAutomation (2, "fx_bloom"));
    EXPECT_EQ (findItem (flatten (panel->buildTrackAutomationMenu (2)), 112)->text, "FX Bloom / Glow");
    panel->handleTrackAutomationMenuResult (2, 221, options);
    EXPECT_EQ (findItem (flatten (panel->buildTrackAutomationMenu (2)), 221), nullptr);

    // Lyrics: the text and logo sections.
    items = flatten (panel->buildTrackAutomationMenu (3));
    EXPECT_EQ (headers (items)[1], "-- Text & Caption Controls --");
    EXPECT_EQ (headers (items)[2], "-- Logo Overlay Controls --");
}

TEST_F (PanelMenus, FxRoutesInTheAutomationMenu)
{
    // The track order fixes the route ids used below: 500 is the master and 501 + index is a
    // track. Scene at index 1 gives 502, Media at index 3 gives 504, while 501 (Audio) and 505
    // (the FX track itself) must be missing.
    setTracks ({ TimelineTrackType::Audio, TimelineTrackType::Scene, TimelineTrackType::Lyrics,
                 TimelineTrackType::Media, TimelineTrackType::FX });
    auto& m = model();
    auto items = flatten (panel->buildTrackAutomationMenu (4));
    EXPECT_TRUE (findItem (items, 500)->ticked);
    EXPECT_EQ (findItem (items, 500)->text, "Route -> Master (All Visuals)");
    EXPECT_EQ (findItem (items, 502)->text, "Route -> V1 (V1)");
    ASSERT_NE (findItem (items, 504), nullptr);
    EXPECT_EQ (findItem (items, 501), nullptr) << "audio tracks are no targets";
    EXPECT_EQ (findItem (items, 505), nullptr) << "nor FX tracks";
    EXPECT_EQ (findItem (items, 100)->text, "Target Track Route (V, T, M, L)");

    // 504 - 501 = 3, the index stored as the route target.
    panel->handleTrackAutomationMenuResult (4, 504, optionsOf (4));
    EXPECT_EQ (m.tracks[4].targetRouteTrack, 3);
    EXPECT_EQ (m.undoManager.getUndoDescription(), "Change FX Track Target Route");
    // The menu is a snapshot of the model when it was built, so it has to be built again to see
    // the tick move from the master to the chosen track.
    items = flatten (panel->buildTrackAutomationMenu (4));
    EXPECT_TRUE (findItem (items, 504)->ticked);
    EXPECT_FALSE (findItem (items, 500)->ticked);
}

TEST_F (PanelMenus, TrackHeaderMenuItems)
{
    // Two audio tracks followed by three visual ones, so that the border between the groups falls
    // between index 1 and 2.
    setTracks ({ TimelineTrackType::Audio, TimelineTrackType::Audio, TimelineTrackType::Scene,
                 TimelineTrackType::Media, TimelineTrackType::Scene });
    auto& m = model();
    // Items 3 and 4 move a track up and down, but only inside its own group: track 1 has a
    // neighbour below, yet cannot go down because that neighbour is visual, and track 2 cannot go
    // up past the audio tracks. Item 14 belongs to Media tracks and the layering items to visual
    // tracks.
    struct { int track; bool up, down, media, layering; } cases[] = {
        { 0, false, true, false, false }, { 1, true, false, false, false }, { 2, false, true, false, true },
        { 3, true, true, true, true },    { 4, true, false, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.track);
        const auto items = flatten (panel->buildTrackHeaderMenu (c.track));
        EXPECT_EQ (findItem (items, 3)->enabled, c.up);
        EXPECT_EQ (findItem (items, 4)->enabled, c.down);
        EXPECT_EQ (findItem (items, 14) != nullptr, c.media);
        EXPECT_EQ (findItem (items, 300) != nullptr, c.layering);
        if (c.layering)
        {
            // Ids 300 and 301 are the two layering modes. Differing ticks mean that exactly one of
            // them is marked.
            EXPECT_NE (findItem (items, 300)->ticked, findItem (items, 301)->ticked);
        }
        EXPECT_TRUE (findItem (items, 2)->enabled);
        EXPECT_EQ (findItem (items, 1)->text, "Mute Track");
        EXPECT_NE (findItem (items, 100), nullptr) << "the automation submenu";
    }

    // Heights: exactly one size ticked.
    struct { int height, ticked; } sizes[] = { { 18, 700 }, { 28, 701 }, { 42, 702 }, { 55, 703 }, { 111, 704 } };
    // Ticks follow height ranges, not exact matches: 55 marks item 703 although picking 703 sets a
    // height of 80. Counting the ticks as well as checking the id catches both overlapping ranges
    // and a height that falls in none.
    for (const auto& s : sizes)
    {
        m.setTrackHeight (0, s.height);
        int ticked = 0;
        for (const auto& e : flatten (panel->buildTrackHeaderMenu (0)))
            if (e.id >= 700 && e.id <= 704 && e.ticked)
            {
                ++ticked;
                EXPECT_EQ (e.id, s.ticked) << s.height;
            }
        EXPECT_EQ (ticked, 1);
    }

    m.setTrackMuted (0, true);
    EXPECT_EQ (findItem (flatten (panel->buildTrackHeaderMenu (0)), 1)->text, "Unmute Track");
    // With a single track left, item 2 (delete) is disabled, so the menu cannot empty the
    // timeline.
    setTracks ({ TimelineTrackType::Scene });
    EXPECT_FALSE (findItem (flatten (panel->buildTrackHeaderMenu (0)), 2)->enabled);
}

TEST_F (PanelMenus, TrackHeaderMenuResults)
{
    auto& m = model();
    // Taken once for the Scene type and reused, since the results up to the last step are not
    // automation items and do not look up an option.
    const auto options = optionsOf (2);
    std::vector<int> reported;
    // Records each callback, which lets the test tell a selection that is reported to the listener
    // from one that only changes the panel's own index.
    panel->onTrackSelected = [&] (int t) { reported.push_back (t); };

    // New scene track: from the playhead to the end of the timeline, at least 4 s; no selection change.
    m.playheadSeconds = 20.0;
    panel->handleTrackHeaderMenuResult (2, 10, options);
    EXPECT_DOUBLE_EQ (m.sceneClips.back().start, 20.0);
    EXPECT_DOUBLE_EQ (m.sceneClips.back().duration, 4.0);
    m.playheadSeconds = 2.0;
    panel->handleTrackHeaderMenuResult (2, 10, options);
    EXPECT_DOUBLE_EQ (m.sceneClips.back().duration, 24.0 - 2.0);
    // Still 1 after two additions, so adding a scene track through this menu must not move the
    // selection.
    EXPECT_EQ (panel->selectedTrackIndex, 1);

    // Snap filter track: selected, its clip primary.
    panel->handleTrackHeaderMenuResult (2, 16, options);
    EXPECT_EQ (m.tracks[(size_t) panel->selectedTrackIndex].type, TimelineTrackType::FX);
    EXPECT_EQ (panel->selectedClipKind, Kind::FX);
    // The new filter track became the selected one, but without a call to onTrackSelected.
    EXPECT_TRUE (reported.empty());

    // Move up and down, sizes, layering, mute, duplicate, delete.
    panel->handleTrackHeaderMenuResult (3, 3, options); // T1 up: swaps with V1
    EXPECT_EQ (m.tracks[2].type, TimelineTrackType::Lyrics);
    EXPECT_EQ (panel->selectedTrackIndex, 2);
    // The track above is audio, so the handler itself refuses the move and does not rely on the
    // menu item being disabled.
    panel->handleTrackHeaderMenuResult (1, 3, options); // first visual track: refused
    EXPECT_EQ (m.tracks[1].type, TimelineTrackType::Media);
    panel->handleTrackHeaderMenuResult (0, 703, options);
    EXPECT_EQ (m.tracks[0].height, 80);
    // Called on track 0 but checked on track 3, because item 708 sets the height of other tracks
    // too, unlike 703 just before.
    panel->handleTrackHeaderMenuResult (0, 708, options);
    EXPECT_EQ (m.tracks[3].height, 42);
    panel->handleTrackHeaderMenuResult (2, 300, options);
    EXPECT_EQ (m.visualLayeringMode.load(), 0);
    panel->handleTrackHeaderMenuResult (2, 301, options);
    EXPECT_EQ (m.visualLayeringMode.load(), 1);
    panel->handleTrackHeaderMenuResult (0, 1, options);
    EXPECT_TRUE (m.tracks[0].muted);
    const auto tracks = m.tracks.size();
    // The copy of track 3 lands at index 4 and is reported. As this is the only entry in the list,
    // none of the earlier moves, sizes or additions fired the callback.
    panel->handleTrackHeaderMenuResult (3, 6, options);
    EXPECT_EQ (m.tracks.size(), tracks + 1);
    EXPECT_EQ (reported, std::vector<int> { 4 });
    // Removes the copy again, which brings the count back to the value saved before duplicating.
    panel->handleTrackHeaderMenuResult (4, 2, options);
    EXPECT_EQ (m.tracks.size(), tracks);
    EXPECT_EQ (m.undoManager.getUndoDescription(), "Remove Track");

    // An automation item through the submenu.
    panel->handleTrackHeaderMenuResult (3, 112, optionsOf (3));
    EXPECT_EQ (m.tracks[3].automationParamID, "fx_bloom");
}

TEST_F (PanelMenus, SceneClipMenu)
{
    auto& m = model();
    // Mode ids start at 1000, so mode 42 must show up as the one ticked item, 1042.
    m.sceneClips[1].visualMode = 42;
    auto items = flatten (panel->buildSceneClipMenu (1));
    EXPECT_EQ (items.front().text, "Video/Scene Clip: " + m.sceneClips[1].name);
    int modes = 0, ticked = 0, categories = 0;
    for (const auto& e : items)
    {
        // The 80 modes take ids 1000 to 1079, and each text is compared with the name at the same
        // index. This breaks if the menu's grouping into categories ever renumbers a mode.
        if (e.id >= 1000 && e.id < 1080)
        {
            ++modes;
            EXPECT_EQ (e.text, getVisualModeNames()[e.id - 1000]);
            ticked += e.ticked ? 1 : 0;
        }
        // Depth 1 is one level inside a top-level submenu, where the mode categories sit.
        if (e.submenu && e.depth == 1)
            ++categories;
    }
    EXPECT_EQ (modes, 80);
    EXPECT_EQ (categories, 10);
    EXPECT_EQ (ticked, 1);
    EXPECT_TRUE (findItem (items, 1042)->ticked);
    EXPECT_TRUE (findItem (items, 10)->ticked);
    EXPECT_FALSE (findItem (items, 31)->enabled) << "nothing copied yet";
    EXPECT_TRUE (findItem (flatten (panel->buildSceneClipMenu (3)), 12)->ticked) << "the 3 x 3 outro";

    // A mode: pushed to the parameter at once; the clip keeps its section ("Drop: ...") and names
    // the mode it now draws, while a clip named after its mode takes the new mode's name.
    m.playheadSeconds = 6.0;
    panel->handleSceneClipMenuResult (1, 6.0, 1000 + 17);
    EXPECT_EQ (m.sceneClips[1].visualMode, 17);
    EXPECT_EQ (m.sceneClips[1].name, "Drop: " + getVisualModeNames()[17]);
    EXPECT_EQ ((int) plain ("visual_mode"), 17);
    // Makes the clip's name equal to its mode's name, the case in which the whole name is
    // replaced. The earlier name had a section in front, of which "Drop: " was kept.
    m.sceneClips[1].name = getVisualModeNames()[17];
    panel->handleSceneClipMenuResult (1, 6.0, 1000 + 18);
    EXPECT_EQ (m.sceneClips[1].name, getVisualModeNames()[18]);
    panel->handleSceneClipMenuResult (1, 6.0, 1000 + 17);

    // Grid, copy and paste, split.
    panel->handleSceneClipMenuResult (1, 6.0, 13);
    EXPECT_EQ (m.sceneClips[1].gridRows, 4);
    panel->selectedClipKind = Kind::Scene;
    panel->selectedClipIndex = 1;
    // Item 30 copies the clip, and a menu built afterwards must offer the paste item 31, which was
    // disabled at the start.
    panel->handleSceneClipMenuResult (1, 6.0, 30);
    EXPECT_TRUE (findItem (flatten (panel->buildSceneClipMenu (1)), 31)->enabled);
    // Splits at 6 s, strictly inside the clip, so four clips become five. The delete further down
    // returns to four.
    panel->handleSceneClipMenuResult (1, 6.0, 20);
    EXPECT_EQ (m.sceneClips.size(), 5u);

    // Dismissal still re-pushes the scene under the playhead.
    m.playheadSeconds = 13.0;
    // Resets the processor's record of the applied scene clip before the dismissal, so that a push
    // of the clip at 13 s is not mistaken for one already done.
    processor.appliedSceneClipId = 0;
    panel->handleSceneClipMenuResult (1, 6.0, 0);
    // Three rows belong to the clip under the playhead, not to clip 1, which was just given four.
    // The push follows the playhead and not the clip the menu was opened on.
    EXPECT_EQ ((int) plain ("grid_rows"), 3);

    // Delete: the selection is cleared, so no other clip is shown selected or deleted next.
    panel->selectedClipKind = Kind::Scene;
    // Both the primary selection and the multi-selection point at clip 0. After its removal index
    // 0 would mean another clip, so both have to be cleared.
    panel->selectedClipIndex = 0;
    panel->multiSelection = { { Kind::Scene, 0 } };
    panel->handleSceneClipMenuResult (0, 1.0, 21);
    EXPECT_EQ (m.sceneClips.size(), 4u);
    EXPECT_EQ (panel->selectedClipKind, Kind::None);
    EXPECT_TRUE (panel->multiSelection.empty());
    const auto sizeBefore = m.sceneClips.size();
    panel->deleteSelection();
    EXPECT_EQ (m.sceneClips.size(), sizeBefore) << "a Delete key press right after removes nothing else";
}

TEST_F (PanelMenus, ClipMenusOfOtherKinds)
{
    auto& m = model();
    // The track is passed as -1 and the model decides where the clip goes, so the test reads the
    // track back from the clip later on.
    m.addFXClip ({}, FXFilterType::BloomGlow, 0.0, 4.0, -1, 0.77f);
    const int fx = (int) m.fxClips.size() - 1;

    auto items = flatten (panel->buildClipContextMenu (Kind::FX, fx));
    EXPECT_EQ (items.front().text, "Snap Filter: Bloom Glow");
    // Filter items are 1000 + the filter's index: Bloom Glow is 1001 and Noir Monochrome is 1010.
    EXPECT_TRUE (findItem (items, 1001)->ticked);
    EXPECT_EQ (findItem (items, 1011)->text, "Beat Strobe Flash");
    EXPECT_TRUE (findItem (items, 2001)->ticked) << "0.77 is within 0.05 of 75 %";
    // 0.70 is right at the 0.05 limit from 75 % and 0.20 away from 50 %, so no intensity preset
    // may be ticked.
    m.fxClips[(size_t) fx].intensity = 0.70f;
    items = flatten (panel->buildClipContextMenu (Kind::FX, fx));
    for (int id = 2000; id <= 2003; ++id)
        EXPECT_FALSE (findItem (items, id)->ticked);

    // Changing the filter also renames the clip to the new filter's name.
    panel->handleClipContextMenuResult (Kind::FX, fx, 1.0, 1010);
    EXPECT_EQ (m.fxClips[(size_t) fx].filterType, FXFilterType::NoirMonochrome);
    EXPECT_EQ (m.fxClips[(size_t) fx].name, "Noir Monochrome");
    panel->handleClipContextMenuResult (Kind::FX, fx, 1.0, 2002);
    EXPECT_FLOAT_EQ (m.fxClips[(size_t) fx].intensity, 0.5f);

    // Headers of the other kinds; no filter items on them.
    EXPECT_EQ (flatten (panel->buildClipContextMenu (Kind::Lyric, 0)).front().text,
               "Lyric Clip: \"" + m.lyricClips[0].text + "\"");
    EXPECT_EQ (flatten (panel->buildClipContextMenu (Kind::Audio, 0)).front().text, "Audio Clip: " + m.audioClips[0].name);
    // An index without a clip behind it gets the bare title "Clip", so building the menu must
    // tolerate a stale index.
    EXPECT_EQ (flatten (panel->buildClipContextMenu (Kind::Audio, 9)).front().text, "Clip");
    EXPECT_EQ (findItem (flatten (panel->buildClipContextMenu (Kind::Audio, 0)), 1000), nullptr);

    // Split and delete of a lyric clip; deletion clears the selection.
    panel->handleClipContextMenuResult (Kind::Lyric, 0, 2.0, 4);
    EXPECT_EQ (m.lyricClips.size(), 3u);
    EXPECT_EQ (m.undoManager.getUndoDescription(), "Split Lyric Clip");
    panel->selectedClipKind = Kind::Lyric;
    panel->selectedClipIndex = 1;
    panel->handleClipContextMenuResult (Kind::Lyric, 1, 2.0, 5);
    EXPECT_EQ (m.lyricClips.size(), 2u);
    EXPECT_EQ (panel->selectedClipKind, Kind::None);

    // The snap-filter menu of an empty FX row.
    const int fxTrack = m.fxClips[(size_t) fx].track;
    items = flatten (panel->buildSnapFilterMenu (fxTrack));
    EXPECT_EQ (items.front().text, "FX Track: " + m.tracks[(size_t) fxTrack].name);
    for (int f = 0; f < 12; ++f)
        EXPECT_EQ (findItem (items, 100 + f)->text, getFXFilterDisplayName (f));
    // Here filters are numbered from 100, not from 1000 as in the clip menu, so 110 is filter 10.
    // The new clip starts at the clicked time and lasts 4 s.
    panel->handleSnapFilterMenuResult (fxTrack, 9.0, 110);
    EXPECT_EQ (m.fxClips.back().filterType, FXFilterType::NoirMonochrome);
    EXPECT_DOUBLE_EQ (m.fxClips.back().start, 9.0);
    EXPECT_DOUBLE_EQ (m.fxClips.back().duration, 4.0);
    EXPECT_EQ (m.fxClips.back().track, fxTrack);
    const auto count = m.fxClips.size();
    // Result 0 means the menu was dismissed, and no clip may be added.
    panel->handleSnapFilterMenuResult (fxTrack, 9.0, 0);
    EXPECT_EQ (m.fxClips.size(), count);
}

TEST_F (PanelMenus, RenamePromptParsing)
{
    auto& m = model();
    const auto original = m.tracks[0].name;
    // The arguments are the track, the button result (1 confirms, 0 cancels) and the raw text. The
    // text is trimmed first, so spaces alone count as empty and leave the name as it was.
    panel->applyRenamePromptResult (0, 1, "   ");
    EXPECT_EQ (m.tracks[0].name, original);
    panel->applyRenamePromptResult (0, 0, "Ignored");
    EXPECT_EQ (m.tracks[0].name, original);
    panel->applyRenamePromptResult (0, 1, "  Bass Line \t");
    EXPECT_EQ (m.tracks[0].name, "Bass Line");
    EXPECT_EQ (m.undoManager.getUndoDescription(), "Rename Track");
}

TEST_F (PanelMenus, KeyframePromptParsing)
{
    auto& m = model();
    // A parameter whose range is neither 0..1 nor 0..100 ("cam_distance", 1.2 to 12): both fields.
    ASSERT_TRUE (m.setTrackAutomationParamID (2, "cam_distance"));
    // Keyframe values are stored normalised from 0 to 1, so 0.25 is shown as "25.00" percent,
    // while the exact field uses the parameter's own units.
    ASSERT_TRUE (m.addOrUpdateTrackKeyframe (2, 2.0, 0.25f, 0.0f, false));
    Panel::KeyframePrompt prompt;
    ASSERT_TRUE (panel->makeKeyframePrompt (2, 0, prompt));
    EXPECT_TRUE (prompt.showNative);
    EXPECT_EQ (prompt.percentText, "25.00");
    EXPECT_EQ (prompt.timeText, "2.00");
    EXPECT_TRUE (prompt.message.startsWith ("Track: V1 (" + m.tracks[2].name + ")  |  Parameter: 3D Cam Zoom\n"));
    EXPECT_TRUE (prompt.message.contains ("(1.2 to 12.0)"));
    // Keyframe 5 does not exist; the return value tells the caller that there is no prompt to
    // show.
    EXPECT_FALSE (panel->makeKeyframePrompt (2, 5, prompt));

    // A null native stands for an exact field left as shown, which differs from an empty string, a
    // field the user has cleared. The value is the expected normalised result and at is the
    // expected time in seconds.
    struct Case { const char* native; const char* percent; const char* time; float value; double at; };
    const auto range = processor.parameters.getParameter ("cam_distance");
    ASSERT_TRUE (panel->makeKeyframePrompt (2, 0, prompt));
    // The rows run on the same keyframe one after another. The second has an empty time and
    // therefore keeps the 12.5 s set by the first, so the order of the rows matters.
    const Case cases[] = {
        { nullptr, "50 %", "12.5 s", 0.5f, 12.5 },                                      // only the percentage edited
        { "6.6", "80", "", range->convertTo0to1 (6.6f), 12.5 },                         // both edited: exact value wins
        { "99", "", "-4", 1.0f, 0.0 },                                                  // clamped to the range; time to 0
        { "", "abc", "3", 0.0f, 3.0 },                                                  // exact field emptied: reads 0 -> clamped to start
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (panel->makeKeyframePrompt (2, 0, prompt));
        // Passing the prompt's own text back is how an untouched exact field is recognised. Only
        // then does the percentage decide the value.
        panel->applyKeyframePromptResult (prompt, 2, 0, 1, c.native != nullptr ? juce::String (c.native) : prompt.nativeText,
                                          c.percent, c.time);
        // An edited time must move the point, not leave the old one behind beside a new one.
        ASSERT_EQ (m.tracks[2].points.size(), 1u);
        EXPECT_NEAR (m.tracks[2].points[0].val, c.value, 1e-3) << (c.native != nullptr ? c.native : "(as shown)") << " / " << c.percent;
        EXPECT_DOUBLE_EQ (m.tracks[2].points[0].time, c.at);
        EXPECT_EQ (m.undoManager.getUndoDescription(), "Move Automation Keyframe");
    }

    // A 0..1 parameter shows only the percentage; letters read as 0.
    ASSERT_TRUE (m.setTrackAutomationParamID (2, "fx_bloom"));
    // Retargeting switched the track to the bloom lane, so index 0 is now this new point at 1 s
    // and not the camera point edited above.
    ASSERT_TRUE (m.addOrUpdateTrackKeyframe (2, 1.0, 0.6f, 0.0f, false));
    ASSERT_TRUE (panel->makeKeyframePrompt (2, 0, prompt));
    EXPECT_FALSE (prompt.showNative);
    EXPECT_TRUE (prompt.message.endsWith ("\nEnter an exact value (0 to 100%):"));
    panel->applyKeyframePromptResult (prompt, 2, 0, 1, {}, "xyz", "");
    EXPECT_NEAR (m.tracks[2].points[0].val, 0.0f, 1e-6);
    EXPECT_DOUBLE_EQ (m.tracks[2].points[0].time, 1.0);

    // Cancel changes nothing; Delete Point removes it.
    ASSERT_TRUE (panel->makeKeyframePrompt (2, 0, prompt));
    // Result 0 cancels, so neither the 90 % nor the time of 5 s may reach the point.
    panel->applyKeyframePromptResult (prompt, 2, 0, 0, {}, "90", "5");
    EXPECT_NEAR (m.tracks[2].points[0].val, 0.0f, 1e-6);
    // The point about to be deleted is made the selected one, to check that its removal resets the
    // index to -1 and leaves no index into an empty list.
    panel->selectedKeyframeTrack = 2;
    panel->selectedKeyframeIndex = 0;
    panel->applyKeyframePromptResult (prompt, 2, 0, 2, {}, {}, {});
    EXPECT_TRUE (m.tracks[2].points.empty());
    EXPECT_EQ (panel->selectedKeyframeIndex, -1);
}

TEST_F (PanelMenus, RealMenuAndPromptUnderXvfb)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    juce::DocumentWindow window ("timeline", juce::Colours::black, 0);
    // The window does not take ownership: the fixture keeps the panel, which is what allows the
    // test to destroy it by itself further down.
    window.setContentNonOwned (panel.get(), true);
    window.setVisible (true);
    window.addToDesktop();
    pumpMessages (100);

    // A real menu, dismissed: nothing changes.
    auto& m = model();
    const auto before = m.captureSnapshot();
    // The menu's window exists as soon as it is shown; it is dismissed straight away, since a menu
    // left open while messages run can close itself when the window manager moves the focus.
    panel->showAddTrackPopupMenu();
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    // Menu results arrive through the message loop, so it has to run before the model is compared,
    // or a late change would go unnoticed.
    pumpMessages (200);
    EXPECT_TRUE (m.captureSnapshot() == before);

    // A real prompt: answer it through its own text field and button result.
    panel->promptRenameTrack (0);
    // The prompt is opened asynchronously, and it can only be looked up as the current modal
    // component once messages have run.
    pumpMessages (200);
    auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (alert, nullptr);
    ASSERT_NE (alert->getTextEditor ("trackName"), nullptr);
    EXPECT_EQ (alert->getTextEditorContents ("trackName"), m.tracks[0].name);
    alert->getTextEditor ("trackName")->setText ("  Renamed  ");
    // Ends the modal state with the confirming result, as the button would. The callback that
    // applies the name runs later, during the pumping below.
    alert->exitModalState (1);
    pumpMessages (200);
    EXPECT_EQ (m.tracks[0].name, "Renamed");
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

    // A prompt whose panel is gone changes nothing (its window still goes).
    panel->promptRenameTrack (1);
    pumpMessages (200);
    alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (alert, nullptr);
    // A copy taken while the panel is alive, to compare with after the prompt has been confirmed.
    const auto name1 = m.tracks[1].name;
    alert->getTextEditor ("trackName")->setText ("Gone");
    // The window lets go of the panel before the panel is destroyed, while the prompt is still
    // open. The confirmation that follows then reaches a callback whose panel no longer exists,
    // which must not touch it.
    window.clearContentComponent();
    panel.reset();
    alert->exitModalState (1);
    pumpMessages (200);
    // The model is read after the panel's destruction, so it has to outlive the panel.
    EXPECT_EQ (m.tracks[1].name, name1);
}
} // namespace
} // namespace gwk::test
