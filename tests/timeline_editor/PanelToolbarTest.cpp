// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimelineEditorTestSupport.h"

#include "core/VisualModes.h"
#include "support/TestSupport.h"

namespace gwk::test
{
namespace
{
using Panel = TimelineEditorUI;
using Kind = SelectedClipKind;

// Adds nothing to the fixture; it gives these tests a suite name of their own while they share its
// panel, model and processor.
class PanelToolbar : public PanelFixture {};

TEST_F (PanelToolbar, HitTestFollowsTheLayoutAndTheFixedBand)
{
    const auto centreOf = [] (juce::Rectangle<int> r) { return r.getCentre(); };
    // Each rectangle is copied out of the panel here, so the change to undoRect further down does
    // not alter this table.
    const std::pair<juce::Rectangle<int>, Panel::ToolbarHitID> zones[] = {
        { panel->addTrackRect, Panel::AddTrack },     { panel->returnToZeroRect, Panel::ReturnToZero },
        { panel->playPauseRect, Panel::PlayPause },   { panel->loopRect, Panel::Loop },
        { panel->selectToolRect, Panel::ToolSelect }, { panel->bladeToolRect, Panel::ToolBlade },
        { panel->keyframeToolRect, Panel::ToolKeyframe }, { panel->undoRect, Panel::Undo },
        { panel->redoRect, Panel::Redo },             { panel->zoomFitRect, Panel::ZoomFit },
        { panel->zoomOutRect, Panel::ZoomOut },       { panel->zoomSliderRect, Panel::ZoomSlider },
        { panel->zoomInRect, Panel::ZoomIn },
    };
    for (const auto& [rect, id] : zones)
    {
        // Three points per zone pin a half-open rectangle: the centre and the top left corner
        // belong to it, while getBottomRight() is one pixel past its last column and row.
        EXPECT_EQ (panel->hitTestToolbar (centreOf (rect)), id);
        EXPECT_EQ (panel->hitTestToolbar (rect.getPosition()), id) << "left and top edges are inside";
        // Only this zone's id is ruled out, not every hit, because the corner point may already
        // belong to a neighbouring button.
        EXPECT_NE (panel->hitTestToolbar (rect.getBottomRight()), id) << "right and bottom edges are outside";
    }
    // The time display has a rectangle in the layout but is no click target, so even its centre
    // gives NoHit.
    EXPECT_EQ (panel->hitTestToolbar (centreOf (panel->timeDisplayRect)), Panel::NoHit);

    // The band is 34 px whatever the rectangles say.
    panel->undoRect = panel->undoRect.withHeight (40);
    // With undoRect made 40 px high, y 34 still lies inside the rectangle, so only the band's own
    // limit can turn that click away. Rows 0 to 33 are the band, which makes 33 the last row that
    // hits.
    EXPECT_EQ (panel->hitTestToolbar ({ panel->undoRect.getX() + 2, 33 }), Panel::Undo);
    EXPECT_EQ (panel->hitTestToolbar ({ panel->undoRect.getX() + 2, 34 }), Panel::NoHit);
    EXPECT_EQ (panel->hitTestToolbar ({ panel->undoRect.getX() + 2, -1 }), Panel::NoHit);
}

// The handler is given hit ids directly, so these checks do not depend on where the buttons are
// laid out.
TEST_F (PanelToolbar, ClicksDriveTransportToolsUndoAndZoom)
{
    auto& m = model();
    // Stays at the origin: the buttons are judged by their id alone, and only the slider click at
    // the end passes a real position.
    const juce::Point<int> p;

    panel->handleToolbarClick (Panel::PlayPause, p);
    EXPECT_TRUE (m.isPlaying.load());
    panel->handleToolbarClick (Panel::PlayPause, p);
    EXPECT_FALSE (m.isPlaying.load());
    // The loop state is read first and compared afterwards, so the check holds whichever way the
    // model starts.
    const bool loop = m.loopPlayback.load();
    panel->handleToolbarClick (Panel::Loop, p);
    EXPECT_NE (m.loopPlayback.load(), loop);

    panel->handleToolbarClick (Panel::ToolBlade, p);
    EXPECT_EQ (panel->currentTool, TimelineTool::Blade);
    panel->handleToolbarClick (Panel::ToolKeyframe, p);
    EXPECT_EQ (panel->currentTool, TimelineTool::Keyframe);
    panel->handleToolbarClick (Panel::ToolSelect, p);
    EXPECT_EQ (panel->currentTool, TimelineTool::Select);

    // Return to zero stops, rewinds, scrolls home and re-pushes the first scene.
    m.isPlaying = true;
    // 9 s lies in scene clip 2 (8 to 12 s). Clip 0 can therefore only be the one pushed below if
    // the rewind to 0 comes before the push.
    m.playheadSeconds = 9.0;
    panel->scrollSeconds = 3.0;
    panel->handleToolbarClick (Panel::ReturnToZero, p);
    EXPECT_FALSE (m.isPlaying.load());
    EXPECT_EQ (m.playheadSeconds.load(), 0.0);
    EXPECT_EQ (panel->scrollSeconds, 0.0);
    EXPECT_EQ (processor.appliedSceneClipId, m.sceneClips[0].id);

    // Undo and redo push the scene under the playhead (clip 0 at 0 s) again only when they did something.
    processor.appliedSceneClipId = m.sceneClips[2].id;
    // Nothing has been edited yet, so this undo has no step to take back. The id of clip 2 serves
    // as a marker: a push at 0 s would replace it with the id of clip 0.
    panel->handleToolbarClick (Panel::Undo, p);
    EXPECT_EQ (processor.appliedSceneClipId, m.sceneClips[2].id);
    ASSERT_TRUE (m.renameTrack (0, "Drums"));
    panel->handleToolbarClick (Panel::Undo, p);
    EXPECT_NE (m.tracks[0].name, "Drums");
    EXPECT_EQ (processor.appliedSceneClipId, m.sceneClips[0].id);
    // The marker is set again because the undo has just stored clip 0; without this the check
    // after the redo would pass even if the redo pushed nothing.
    processor.appliedSceneClipId = m.sceneClips[2].id;
    panel->handleToolbarClick (Panel::Redo, p);
    EXPECT_EQ (m.tracks[0].name, "Drums");
    EXPECT_EQ (processor.appliedSceneClipId, m.sceneClips[0].id);

    // Zoom in and out anchor at the playhead; fit goes back to the whole timeline.
    m.playheadSeconds = 8.0;
    panel->handleToolbarClick (Panel::ZoomIn, p);
    EXPECT_DOUBLE_EQ (panel->horizontalZoom, 1.5);
    // At zoom 1 a second is 72 px, so 8 s stands at 178 + 8 x 72 = 754. At zoom 1.5 it is 108 px,
    // and the playhead keeps that x only if the scroll moves to 8 - 576 / 108, about 2.67 s.
    EXPECT_NEAR (panel->timeSecondsToX (8.0), 178.0f + 576.0f, 1e-3);
    panel->handleToolbarClick (Panel::ZoomOut, p);
    EXPECT_DOUBLE_EQ (panel->horizontalZoom, 1.0);
    // Both values are moved off their defaults so that the fit has to reset each of them.
    panel->horizontalZoom = 4.0;
    panel->scrollSeconds = 6.0;
    panel->handleToolbarClick (Panel::ZoomFit, p);
    EXPECT_EQ (panel->horizontalZoom, 1.0);
    EXPECT_EQ (panel->scrollSeconds, 0.0);

    // The slider arms its drag and takes the zoom from the click's x.
    panel->handleToolbarClick (Panel::ZoomSlider, { panel->zoomSliderRect.getRight(), 15 });
    // Arming the drag lets later mouse movement go on changing the zoom. The right edge of the
    // slider is the top of its range, 32.
    EXPECT_EQ (panel->dragMode, Panel::TimelineDragMode::ZoomSlider);
    EXPECT_EQ (panel->horizontalZoom, 32.0);
}

TEST_F (PanelToolbar, TimerTextAndFollowRule)
{
    EXPECT_EQ (Panel::formatTimeDisplay (75.5, 120.0), "01:15.50  /  02:00.00");
    EXPECT_EQ (Panel::formatTimeDisplay (0.0, 16.0), "00:00.00  /  00:16.00");
    // Minutes are not carried into hours: 3725.25 s is 62 x 60 + 5.25.
    EXPECT_EQ (Panel::formatTimeDisplay (3725.25, 3725.25), "62:05.25  /  62:05.25");
    // Lengths beyond what an int holds in seconds still count their minutes.
    EXPECT_EQ (Panel::formatTimeDisplay (0.0, 1.0e12), "00:00.00  /  16666666666:40.00");

    auto& m = model();
    m.playheadSeconds = 3.0;
    // A scene push at 3 s would write clip 0's mode over this value; the timer may update the text
    // while stopped, but not the parameters.
    setPlain ("visual_mode", 42.0f);
    // The callback is called directly, so each tick happens exactly where the test wants it and no
    // message loop has to run.
    panel->timerCallback();
    EXPECT_EQ (panel->timeDisplayText, "00:03.00  /  00:16.00");
    EXPECT_EQ ((int) plain ("visual_mode"), 42) << "a stopped transport changes no parameter";

    // The total never shows less than the model's 16 s minimum.
    setTracks ({ TimelineTrackType::Scene });
    m.playheadSeconds = 0.0;
    panel->timerCallback();
    EXPECT_EQ (panel->timeDisplayText, "00:00.00  /  00:16.00");
}

TEST_F (PanelToolbar, FollowsThePlayheadOnlyWhenZoomedIn)
{
    auto& m = model();
    m.isPlaying = true;

    // Zoom 1: never scrolls.
    m.playheadSeconds = 15.5;
    // 15.5 s is beyond 92 % of the 16 s view (14.72 s), yet at zoom 1 the whole timeline is
    // already visible and the scroll stays at 0.
    panel->timerCallback();
    EXPECT_EQ (panel->scrollSeconds, 0.0);

    // Zoom 2 (8 s in view): passing 92 % jumps so the playhead sits at 15 %.
    panel->horizontalZoom = 2.0;
    panel->scrollSeconds = 0.0;
    // 92 % of the 8 s view is 7.36 s, so 7.3 s is just short of the jump and 7.5 s just past it.
    m.playheadSeconds = 7.3;
    panel->timerCallback();
    EXPECT_EQ (panel->scrollSeconds, 0.0);
    m.playheadSeconds = 7.5;
    panel->timerCallback();
    // The playhead lands 15 % into the view: 7.5 - 1.2 = 6.3 s of scroll.
    EXPECT_NEAR (panel->scrollSeconds, 7.5 - 0.15 * 8.0, 1e-9);

    // Left of the view also jumps; the end of the timeline limits the scroll.
    m.playheadSeconds = 1.0;
    // The view starts at 6.3 s, so 1.0 s is off its left side. The same 15 % rule gives 1.0 - 1.2
    // = -0.2, which is held at 0.
    panel->timerCallback();
    EXPECT_EQ (panel->scrollSeconds, 0.0);
    m.playheadSeconds = 15.9;
    panel->timerCallback();
    // 15.9 - 1.2 would be 14.7, but with 8 s in view of a 16 s timeline the scroll can go no
    // further than 8.
    EXPECT_EQ (panel->scrollSeconds, 8.0);
    m.isPlaying = false;
}

TEST_F (PanelToolbar, PlayingTimerPushesChangedScenesAndAutomation)
{
    auto& m = model();
    m.isPlaying = true;
    ASSERT_TRUE (m.setTrackAutomationParamID (2, "fx_bloom"));
    // The only keyframe is at 0 s, so at 5 s its value has to hold past the last key rather than
    // come from between two keys.
    ASSERT_TRUE (m.addOrUpdateTrackKeyframe (2, 0.0, 0.25f, 0.0f, false));

    m.playheadSeconds = 5.0;
    panel->timerCallback();
    EXPECT_EQ (processor.appliedSceneClipId, m.sceneClips[1].id);
    // getValue() is normalised to 0..1, the same scale as the keyframe's value, so no range
    // conversion is needed.
    EXPECT_NEAR (processor.parameters.getParameter ("fx_bloom")->getValue(), 0.25f, 1e-4);

    // Same clip, not forced: a hand-set mode stays until the clip changes.
    setPlain ("visual_mode", 33.0f);
    // 6 s is still in clip 1 (4 to 8 s), whose id is already the applied one; 9 s is in clip 2,
    // and that change of id brings the next push.
    m.playheadSeconds = 6.0;
    panel->timerCallback();
    EXPECT_EQ ((int) plain ("visual_mode"), 33);
    m.playheadSeconds = 9.0;
    panel->timerCallback();
    EXPECT_EQ ((int) plain ("visual_mode"), processor.presetManager.getFactoryPresets()[2].visualMode);
    m.isPlaying = false;
}

//==============================================================================
TEST_F (PanelToolbar, AddTrackMenuItems)
{
    const auto withTrack = flatten (panel->buildAddTrackMenu (2));
    // front() on an empty list would be undefined, so this has to stop the test rather than just
    // record a failure.
    ASSERT_FALSE (withTrack.empty());
    EXPECT_TRUE (withTrack.front().header);
    // The pointer refers to an entry inside withTrack, so that list has to live as long as dup is
    // used.
    const auto* dup = findItem (withTrack, 100);
    ASSERT_NE (dup, nullptr);
    EXPECT_EQ (dup->text, "Duplicate Selected Track [V1: " + model().tracks[2].name + "]");

    std::vector<std::pair<int, juce::String>> items;
    for (const auto& e : withTrack)
        if (! e.header && ! e.separator)
        {
            items.emplace_back (e.id, e.text);
            EXPECT_TRUE (e.enabled);
            EXPECT_FALSE (e.ticked);
        }
    const std::vector<std::pair<int, juce::String>> expected = {
        { 100, dup->text },
        { 1, "Add Video / Scene Track (V)" },
        { 2, "Add Title / Lyric Track (T)" },
        { 6, "Add Media Track (Import Video / Image...) (M)" },
        { 7, "Add Snap Filter Track (FX)" },
        { 3, "Add Audio Track (Import Audio / LRC File...) (A)" },
        { 4, "Add Audio Track (Test Synth Loop)" },
    };
    // Comparing whole vectors fixes the order as well as the pairs. The ids do not follow the menu
    // order, and handleAddTrackMenuResult acts on the id, so moving an item must not renumber it.
    EXPECT_EQ (items, expected);

    const auto noTrack = flatten (panel->buildAddTrackMenu (-1));
    EXPECT_EQ (findItem (noTrack, 100), nullptr);
    // Index 4 is one past the demo's four tracks, so an out-of-range track is treated like none.
    // The temporary list is enough here because the pointer is only compared with null.
    EXPECT_EQ (findItem (flatten (panel->buildAddTrackMenu (4)), 100), nullptr);
}

TEST_F (PanelToolbar, AddTrackMenuResults)
{
    auto& m = model();
    int reported = -1;
    panel->onTrackSelected = [&] (int t) { reported = t; };

    // Scene track: a distinct mode, from the playhead to the end of the timeline (at least 4 s).
    m.playheadSeconds = 2.0;
    // Asked before the item is chosen: afterwards the new clip itself is active at 2 s and its
    // mode would count as taken.
    const int mode = panel->pickDistinctSceneMode (2.0);
    panel->handleAddTrackMenuResult (1, 1);
    ASSERT_EQ (m.tracks.size(), 5u);
    // This reference points into the model's vector, and adding another scene clip may move the
    // elements, so it must not be used after the next handler call.
    const auto& scene = m.sceneClips.back();
    EXPECT_EQ (scene.track, 4);
    EXPECT_EQ (scene.visualMode, mode);
    EXPECT_EQ (scene.name, getVisualModeNames()[mode]);
    EXPECT_DOUBLE_EQ (scene.start, 2.0);
    // The timeline ends at 16 s, which leaves 16 - 2 = 14 s from the playhead.
    EXPECT_DOUBLE_EQ (scene.duration, 14.0);
    EXPECT_EQ (panel->selectedTrackIndex, 4);
    EXPECT_EQ (m.selectedTrackIndex.load(), 4);
    EXPECT_EQ (reported, -1) << "only the duplicate reports the track";

    // 20 s lies beyond the end at 16 s, so nothing is left to fill and the 4 s minimum applies.
    // The clip then moves the end of the timeline to 24 s.
    m.playheadSeconds = 20.0;
    panel->handleAddTrackMenuResult (1, 1);
    EXPECT_DOUBLE_EQ (m.sceneClips.back().duration, 4.0);

    // Lyrics track with a placeholder title, made the primary clip; the overlay that draws it goes on.
    setPlain ("overlay_enabled", 0.0f);
    panel->handleAddTrackMenuResult (2, 1);
    EXPECT_EQ (m.lyricClips.back().text, "DOUBLE-CLICK TO EDIT TITLE");
    EXPECT_EQ (plain ("overlay_enabled"), 1.0f);
    // The playhead is still at 20 s, and both the remaining length and the minimum are now 4 s,
    // giving 24.
    EXPECT_DOUBLE_EQ (m.lyricClips.back().end, 24.0);
    EXPECT_EQ (panel->selectedClipKind, Kind::Lyric);
    EXPECT_EQ (panel->selectedClipIndex, (int) m.lyricClips.size() - 1);

    // Snap filter track: a 4 s Glitch clip.
    panel->handleAddTrackMenuResult (7, 1);
    EXPECT_EQ (m.tracks[(size_t) panel->selectedTrackIndex].type, TimelineTrackType::FX);
    EXPECT_EQ (m.fxClips.back().name, "Snap Filter");
    EXPECT_EQ (m.fxClips.back().filterType, FXFilterType::Glitch);
    EXPECT_EQ (panel->selectedClipKind, Kind::FX);

    // Synth loop: a new audio track in the audio block.
    panel->handleAddTrackMenuResult (4, 1);
    // The new track goes in right after the first audio track instead of at the end, so every
    // track from index 1 on moves down by one.
    EXPECT_EQ (panel->selectedTrackIndex, 1);
    EXPECT_EQ (m.tracks[1].type, TimelineTrackType::Audio);
    EXPECT_EQ (m.audioClips.back().track, 1);

    // Duplicate uses the track captured when the menu opened.
    const auto tracksBefore = m.tracks.size();
    // The selection is set to 0 while the menu result carries 3, so a copy arriving at 4 shows
    // that the captured track was duplicated and not the selected one.
    panel->selectedTrackIndex = 0;
    panel->handleAddTrackMenuResult (100, 3);
    EXPECT_EQ (m.tracks.size(), tracksBefore + 1);
    EXPECT_EQ (panel->selectedTrackIndex, 4);
    EXPECT_EQ (reported, 4);
    EXPECT_TRUE (m.tracks[4].name.endsWith (" (Copy)"));

    // Dismissed or unknown: nothing.
    const auto snapshot = m.captureSnapshot();
    // 0 is what a JUCE popup menu returns when it is dismissed; 55 is no item's id, and 99 is a
    // duplicate of a track that does not exist.
    panel->handleAddTrackMenuResult (0, 1);
    panel->handleAddTrackMenuResult (55, 1);
    panel->handleAddTrackMenuResult (100, 99);
    EXPECT_TRUE (m.captureSnapshot() == snapshot);
}

TEST_F (PanelToolbar, ChosenFilesGoToTheirImports)
{
    ScopedTempDir dir;
    auto& m = model();
    m.playheadSeconds = 1.0;

    // A timed lyric file makes a Lyrics track named after the file and switches the overlay on.
    const auto lrc = dir / "chorus.lrc";
    lrc.replaceWithText ("[00:02.00] first line\n[00:05.50] second line\n");
    // The overlay is switched off first so that finding it on afterwards can only be the import's
    // doing.
    setPlain ("overlay_enabled", 0.0f);
    panel->handleAudioOrLyricFileChosen (lrc);
    ASSERT_EQ (m.tracks.back().name, "chorus");
    EXPECT_EQ (m.tracks.back().type, TimelineTrackType::Lyrics);
    EXPECT_TRUE (notices.isEmpty());
    EXPECT_EQ (plain ("overlay_enabled"), 1.0f);
    // Off again, so that the next import, which brings in nothing, can be seen to leave it alone.
    setPlain ("overlay_enabled", 0.0f);

    // A subtitle file without timed lines imports nothing, adds no empty track, and says so.
    const auto srt = dir / "subs.srt";
    srt.replaceWithText ("1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    const auto before = m.captureSnapshot();
    // The undo steps are counted as well because a recorded step with no change in it would not
    // show up in the snapshot.
    const int undoSteps = m.undoManager.getUndoDescriptions().size();
    panel->handleAudioOrLyricFileChosen (srt);
    EXPECT_TRUE (m.captureSnapshot() == before);
    EXPECT_EQ (plain ("overlay_enabled"), 0.0f);
    EXPECT_EQ (m.undoManager.getUndoDescriptions().size(), undoSteps);
    ASSERT_EQ (notices.size(), 1);
    EXPECT_TRUE (notices[0].contains ("subs.srt"));

    // A WAV file: a new Audio track named after the file, the clip at the playhead.
    const auto wav = dir / "kick.wav";
    {
        juce::WavAudioFormat format;
        // The writer takes over the stream once it is created. The enclosing block destroys the
        // writer before the import, which completes the WAV header and closes the file; without
        // that the import could read an unfinished file.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (wav), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        // 4410 samples at 44.1 kHz make a clip of 0.1 s.
        juce::AudioBuffer<float> samples (1, 4410);
        for (int i = 0; i < samples.getNumSamples(); ++i)
            samples.setSample (0, i, 0.5f * std::sin ((float) i * 0.1f));
        writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    }
    panel->handleAudioOrLyricFileChosen (wav);
    // The index is taken from the selection because a new audio track joins the audio block, so
    // tracks.back() would be a different track.
    const int track = panel->selectedTrackIndex;
    EXPECT_EQ (m.tracks[(size_t) track].name, "kick");
    EXPECT_EQ (m.tracks[(size_t) track].type, TimelineTrackType::Audio);
    EXPECT_EQ (m.audioClips.back().track, track);
    EXPECT_DOUBLE_EQ (m.audioClips.back().timelineStart, 1.0);

    // A file that is not audio adds no track (and says why); a missing file does nothing.
    const auto junk = dir / "notes.ogg";
    // The extension is one for audio but the content is plain text, so the import can only fail
    // once the file is opened.
    junk.replaceWithText ("not audio");
    const auto tracks = m.tracks.size();
    panel->handleAudioOrLyricFileChosen (junk);
    EXPECT_EQ (m.tracks.size(), tracks);
    panel->handleAudioOrLyricFileChosen (dir / "missing.wav");
    EXPECT_EQ (m.tracks.size(), tracks);

    // A picture from the media chooser becomes a selected media clip.
    const auto png = dir / "still.png";
    {
        juce::Image image (juce::Image::RGB, 32, 18, true);
        image.clear (image.getBounds(), juce::Colours::red);
        // The stream is closed at the end of this block, so the picture is fully on disk before it
        // is imported.
        juce::FileOutputStream out (png);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
    // No start time is passed, so the clip begins at the playhead, 1 s.
    panel->handleMediaFileChosen (png, -1);
    ASSERT_FALSE (m.mediaClips.empty());
    EXPECT_EQ (panel->selectedClipKind, Kind::Media);
    EXPECT_EQ (panel->selectedClipIndex, (int) m.mediaClips.size() - 1);
    EXPECT_DOUBLE_EQ (m.mediaClips.back().timelineStart, 1.0);

    // From a lane's menu or a double-click the clip starts where the user pointed, not at the playhead.
    panel->handleMediaFileChosen (png, -1, 3.5);
    // Importing the same picture again adds a second clip instead of reusing the first. The
    // playhead is still at 1 s, so a start of 3.5 can only come from the argument.
    EXPECT_EQ (panel->selectedClipIndex, (int) m.mediaClips.size() - 1);
    EXPECT_DOUBLE_EQ (m.mediaClips.back().timelineStart, 3.5);
}

//==============================================================================
TEST (AutomationCatalogue, ListsPerTrackType)
{
    // The count with the first and last id catches an entry added, dropped or moved at either end
    // without repeating the whole list. The cast value 9 has to get the same count and ends as
    // Lyrics and Logo.
    struct { TimelineTrackType type; size_t count; const char* first; const char* last; } cases[] = {
        { TimelineTrackType::Audio, 11, "master_gain", "band_air_gain" },
        { TimelineTrackType::Scene, 23, "track_opacity", "color_pitch_to_hue" },
        { TimelineTrackType::Lyrics, 10, "track_opacity", "overlay_logo_rotation" },
        { TimelineTrackType::Logo, 10, "track_opacity", "overlay_logo_rotation" },
        { TimelineTrackType::Media, 24, "track_opacity", "anim_speed" },
        { TimelineTrackType::FX, 1, "fx_target_route", "fx_target_route" },
        { (TimelineTrackType) 9, 10, "track_opacity", "overlay_logo_rotation" },
    };
    for (const auto& c : cases)
    {
        const auto list = Panel::getAutomationOptionsForTrackType (c.type);
        // Ends the test on a wrong count, which keeps front() and back() off an empty list and
        // makes the fixed indices further down valid.
        ASSERT_EQ (list.size(), c.count) << (int) c.type;
        EXPECT_EQ (list.front().paramID, c.first);
        EXPECT_EQ (list.back().paramID, c.last);
    }

    const auto lyrics = Panel::getAutomationOptionsForTrackType (TimelineTrackType::Lyrics);
    const auto logo = Panel::getAutomationOptionsForTrackType (TimelineTrackType::Logo);
    // One index serves both lists because the table above has already required 10 entries of each.
    for (size_t i = 0; i < lyrics.size(); ++i)
    {
        EXPECT_EQ (lyrics[i].paramID, logo[i].paramID);
        EXPECT_EQ (lyrics[i].label, logo[i].label);
        EXPECT_EQ (lyrics[i].shortLabel, logo[i].shortLabel);
    }

    const auto scene = Panel::getAutomationOptionsForTrackType (TimelineTrackType::Scene);
    // These two indices fix an order in the middle of the Scene list that the first and last ids
    // cannot show.
    EXPECT_EQ (scene[10].paramID, "line_thickness");
    EXPECT_EQ (scene[11].paramID, "fill_opacity");
}

TEST_F (PanelToolbar, FriendlyNamesTakeTheFirstCatalogue)
{
    // An id listed for several track types, such as track_opacity, still has a single name. An id
    // without a label comes back unchanged, the empty one included, and the capitals in
    // CAM_DISTANCE show that matching is case-sensitive.
    const std::pair<const char*, const char*> cases[] = {
        { "cam_distance", "3D Cam Zoom" }, { "overlay_logo_scale", "Logo Scale" }, { "anim_speed", "Speed" },
        { "fx_target_route", "Route Target" }, { "track_opacity", "Visibility" }, { "fx_glitch", "FX Glitch" },
        { "color_hue_shift", "Color Hue" }, { "cam_pitch", "3D Cam Pitch" }, { "master_gain", "Input Gain" },
        { "overlay_text_bounce", "Text Bounce" }, { "palette_index", "palette_index" }, { "", "" },
        { "CAM_DISTANCE", "CAM_DISTANCE" },
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ (panel->getFriendlyAutomationName (id), juce::String (name)) << id;
}

TEST (AutomationCatalogue, AgreesWithTheModelsWhitelist)
{
    // Every id any catalogue names, plus the two Media ids only the model accepts.
    juce::StringArray ids { "cam_yaw", "cam_pitch", "palette_index" };
    // The ids of all track types are pooled so that each type is also asked about ids it does not
    // offer.
    for (int t = 0; t < kNumTimelineTrackTypes; ++t)
        for (const auto& o : Panel::getAutomationOptionsForTrackType ((TimelineTrackType) t))
            ids.addIfNotAlreadyThere (o.paramID);

    for (int t = 0; t < kNumTimelineTrackTypes; ++t)
    {
        const auto type = (TimelineTrackType) t;
        juce::StringArray offered;
        for (const auto& o : Panel::getAutomationOptionsForTrackType (type))
            offered.add (o.paramID);
        for (const auto& id : ids)
        {
            const bool allowed = TimelineModel::isAutomationParamAllowedForTrackType (type, id);
            const bool mediaExtra = type == TimelineTrackType::Media && (id == "cam_yaw" || id == "cam_pitch");
            // Equality checks both directions: an id that is offered but refused by the model
            // fails, and so does one the model accepts but no menu offers, apart from the two
            // Media extras.
            EXPECT_EQ (allowed, offered.contains (id) || mediaExtra) << t << " " << id;
        }
    }
}
} // namespace
} // namespace gwk::test
