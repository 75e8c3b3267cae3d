// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimelineTestHelpers.h"
#include <functional>

using namespace gwk;
using namespace gwk::test;
using TT = TimelineTrackType;

namespace
{
/** A document with one clip of every kind: A1 M1 V1 T1 L1 FX1 (indices 0..5). */
void buildOneOfEach (TimelineModel& m)
{
    // The track indices passed to the add calls below depend on this order, so a kind inserted in
    // the middle would shift every later clip onto the wrong track.
    setTracks (m, { TT::Audio, TT::Media, TT::Scene, TT::Lyrics, TT::Logo, TT::FX });
    appendAudioClip (m, 0, 0.0, 4.0);
    m.addMediaClip ("media", juce::File ("/nonexistent/v.mp4"), 0.0, 4.0, 1, 0, 0, 0, 0, {});
    m.addSceneClip ("scene", 0.0, 4.0, 0, 1, 2, 1, 1);
    m.addLyricClip (0.0, 4.0, "words", 3);
    m.addLogoClip ("logo", 0.0, 4.0, 4, {});
    m.addFXClip ("fx", FXFilterType::Glitch, 0.0, 4.0, 5, 1.0f);
    // Adds are recorded edits themselves, so the history is emptied here. Without this, the tests
    // that expect exactly one transaction, or an undo() that returns false, would count the setup
    // steps too.
    m.undoManager.clearUndoHistory();
}
} // namespace

// Runs each recorded edit on its own fresh model, then checks the history entry it leaves and that
// undo and redo restore the document exactly. The names are compared as exact strings, because the
// wording differs between clip kinds: "Trim", "Resize", "Split", "Razor Split", "Delete" and
// "Remove" are all in use.
TEST (Undo, EveryRecordedEditCarriesItsExactName)
{
    struct Case
    {
        const char* name;
        // Returns whether the edit succeeded. The add lambdas end in a plain true, so for them the
        // real proof that something happened is the snapshot comparison in the loop.
        std::function<bool (TimelineModel&)> op;
    };
    // Index 0 is the single clip that buildOneOfEach makes of that kind. The clips span 0 to 4
    // seconds, so the splits at 2.0 fall in the middle, and the new clips start at 5 to stay clear
    // of them.
    const Case cases[] = {
        { "Duplicate Track", [] (auto& m) { return m.duplicateTrack (2, true, false) == 3; } },
        { "Rename Track", [] (auto& m) { return m.renameTrack (2, "x"); } },
        { "Remove Track", [] (auto& m) { return m.removeTrack (4); } },
        { "Reorder Track", [] (auto& m) { return m.moveTrack (1, 2); } },
        { "Add Scene Clip", [] (auto& m) { m.addSceneClip ("s", 5, 4, 0, 1, -1, 1, 1); return true; } },
        { "Add Lyric Clip", [] (auto& m) { m.addLyricClip (5, 6, "t", -1); return true; } },
        { "Add Logo Clip", [] (auto& m) { m.addLogoClip ({}, 5, 4, -1, {}); return true; } },
        { "Add Media Clip", [] (auto& m) { m.addMediaClip ({}, juce::File ("/x/y.mov"), 5, 4, -1, 0, 0, 0, 0, {}); return true; } },
        { "Add Snap Filter Clip", [] (auto& m) { m.addFXClip ({}, FXFilterType::Glitch, 5, 4, -1, 1.0f); return true; } },
        { "Move Audio Clip", [] (auto& m) { return m.moveAudioClip (0, 1.0, true, -1); } },
        { "Move Scene Clip", [] (auto& m) { return m.moveSceneClip (0, 1.0, -1, true); } },
        { "Move Lyric Clip", [] (auto& m) { return m.moveLyricClip (0, 1.0, -1, true); } },
        { "Move Logo Clip", [] (auto& m) { return m.moveLogoClip (0, 1.0, -1, true); } },
        { "Move Media Clip", [] (auto& m) { return m.moveMediaClip (0, 1.0, -1, true); } },
        { "Move Snap Filter Clip", [] (auto& m) { return m.moveFXClip (0, 1.0, -1, true); } },
        { "Trim Audio Clip", [] (auto& m) { return m.trimAudioClip (0, 0.0, 2.0, -1.0, true); } },
        { "Resize Scene Clip", [] (auto& m) { return m.trimSceneClip (0, 0.0, 2.0, true); } },
        { "Resize Lyric Clip", [] (auto& m) { return m.trimLyricClip (0, 0.0, 2.0, true); } },
        { "Trim Logo Clip", [] (auto& m) { return m.trimLogoClip (0, 0.0, 2.0, true); } },
        { "Trim Media Clip", [] (auto& m) { return m.trimMediaClip (0, 0.0, 2.0, -1.0, true); } },
        { "Trim Snap Filter Clip", [] (auto& m) { return m.trimFXClip (0, 0.0, 2.0, true); } },
        { "Adjust Clip Fades", [] (auto& m) { return m.setAudioClipFades (0, 0.5, 0.5, true); } },
        { "Razor Split Audio Clip", [] (auto& m) { return m.splitAudioClipAtTime (0, 2.0); } },
        { "Split Scene Clip", [] (auto& m) { return m.splitSceneClipAtTime (0, 2.0); } },
        { "Split Lyric Clip", [] (auto& m) { return m.splitLyricClipAtTime (0, 2.0); } },
        { "Split Logo Clip", [] (auto& m) { return m.splitLogoClipAtTime (0, 2.0); } },
        { "Split Media Clip", [] (auto& m) { return m.splitMediaClipAtTime (0, 2.0); } },
        { "Split Snap Filter Clip", [] (auto& m) { return m.splitFXClipAtTime (0, 2.0); } },
        { "Delete Audio Clip", [] (auto& m) { return m.removeAudioClip (0); } },
        { "Delete Scene Clip", [] (auto& m) { return m.removeSceneClip (0); } },
        { "Delete Lyric Clip", [] (auto& m) { return m.removeLyricClip (0); } },
        { "Delete Logo Clip", [] (auto& m) { return m.removeLogoClip (0); } },
        { "Delete Media Clip", [] (auto& m) { return m.removeMediaClip (0); } },
        { "Remove Snap Filter Clip", [] (auto& m) { return m.removeFXClip (0); } },
        { "Duplicate/Paste Audio Clip", [] (auto& m) { return m.duplicateAudioClip (0, -1, -1.0) == 1; } },
        { "Duplicate/Paste Scene Clip", [] (auto& m) { return m.duplicateSceneClip (0, -1, -1.0) == 1; } },
        { "Duplicate/Paste Lyric Clip", [] (auto& m) { return m.duplicateLyricClip (0, -1, -1.0) == 1; } },
        { "Duplicate/Paste Logo Clip", [] (auto& m) { return m.duplicateLogoClip (0, -1, -1.0) == 1; } },
        { "Duplicate Media Clip", [] (auto& m) { return m.duplicateMediaClip (0, -1, -1.0) == 1; } },
        { "Duplicate Snap Filter Clip", [] (auto& m) { return m.duplicateFXClip (0, -1, -1.0) == 1; } },
        { "Change Snap Filter Mode", [] (auto& m) { return m.setFXClipFilterType (0, FXFilterType::BloomGlow); } },
        { "Change Snap Filter Intensity", [] (auto& m) { return m.setFXClipIntensity (0, 0.5f); } },
        { "Transform Scene Layer", [] (auto& m) { return m.setSceneClipTransform (0, 0.2f, 0.3f, 1, 1, true); } },
        { "Transform Media Layer", [] (auto& m) { return m.setMediaClipTransform (0, 0.2f, 0.3f, 1, 1, true); } },
        { "Set Scene Grid Size", [] (auto& m) { return m.setSceneClipGridSize (0, 2, 2); } },
        { "Change Scene Visual Mode", [] (auto& m) { return m.setSceneClipVisualMode (0, 4, {}); } },
    };
    for (const auto& c : cases)
    {
        TimelineModel m;
        buildOneOfEach (m);
        const auto before = m.captureSnapshot();
        // A failed ASSERT leaves the whole test, not just this round, so the cases after it do not
        // run. The case name in the message tells which edit stopped it.
        ASSERT_TRUE (c.op (m)) << c.name;
        const auto after = m.captureSnapshot();
        EXPECT_EQ (undoCount (m), 1) << c.name << ": one edit is one transaction";
        EXPECT_EQ (lastUndoName (m), c.name);
        // Guards the checks that follow: if the edit had changed nothing, comparing the snapshots
        // after undo and redo would pass without proving anything.
        EXPECT_FALSE (after == before) << c.name;
        ASSERT_TRUE (m.undo()) << c.name;
        EXPECT_TRUE (m.captureSnapshot() == before) << c.name;
        ASSERT_TRUE (m.redo()) << c.name;
        EXPECT_TRUE (m.captureSnapshot() == after) << c.name;
        // The single redo must have used up the redo side, which shows that the edit was not split
        // over several steps.
        EXPECT_FALSE (m.redo()) << c.name;
    }
}

// Runs the same kinds of edit with the recording flag off, plus three calls that take no flag, and
// checks that the document changes while the history stays as it was.
TEST (Undo, FlaggedEditsWithoutRecordingLeaveTheHistoryAlone)
{
    // The last three entries, mute, height and addTrack, have no flag to pass and are expected
    // never to record. They must still alter the snapshot, so mute state and track height count in
    // its comparison.
    const std::function<bool (TimelineModel&)> ops[] = {
        [] (auto& m) { return m.moveAudioClip (0, 1.0, false, -1); },
        [] (auto& m) { return m.moveSceneClip (0, 1.0, -1, false); },
        [] (auto& m) { return m.moveLyricClip (0, 1.0, -1, false); },
        [] (auto& m) { return m.moveLogoClip (0, 1.0, -1, false); },
        [] (auto& m) { return m.moveMediaClip (0, 1.0, -1, false); },
        [] (auto& m) { return m.moveFXClip (0, 1.0, -1, false); },
        [] (auto& m) { return m.trimAudioClip (0, 0.5, 2.0, 0.5, false); },
        [] (auto& m) { return m.trimSceneClip (0, 0.5, 2.0, false); },
        [] (auto& m) { return m.trimLyricClip (0, 0.5, 2.0, false); },
        [] (auto& m) { return m.trimLogoClip (0, 0.5, 2.0, false); },
        [] (auto& m) { return m.trimMediaClip (0, 0.5, 2.0, 0.5, false); },
        [] (auto& m) { return m.trimFXClip (0, 0.5, 2.0, false); },
        [] (auto& m) { return m.setAudioClipFades (0, 0.5, 0.5, false); },
        [] (auto& m) { return m.setSceneClipTransform (0, 0.1f, 0.1f, 2, 2, false); },
        [] (auto& m) { return m.setMediaClipTransform (0, 0.1f, 0.1f, 2, 2, false); },
        [] (auto& m) { m.setTrackMuted (0, true); return true; },
        [] (auto& m) { m.setTrackHeight (0, 90); return true; },
        [] (auto& m) { return m.addTrack (TT::Scene) >= 0; },
    };
    for (size_t i = 0; i < std::size (ops); ++i)
    {
        TimelineModel m;
        buildOneOfEach (m);
        // Puts one known step on the history first. A stray recording would then show as a count
        // of 2 or as another name, and a wiped history as a count of 0; an empty history could not
        // reveal the latter.
        m.renameTrack (0, "Music");
        const auto before = m.captureSnapshot();
        ASSERT_TRUE (ops[i] (m)) << i;
        EXPECT_FALSE (m.captureSnapshot() == before) << i << ": the edit happened";
        EXPECT_EQ (undoCount (m), 1) << i;
        EXPECT_EQ (lastUndoName (m), "Rename Track") << i;
    }
}

// Each clip list holds one clip, so index 0 is the only valid one, and negative or higher indices
// must be refused without touching the document or the history.
TEST (Undo, FailedEditsRecordNothing)
{
    TimelineModel m;
    buildOneOfEach (m);
    const auto before = m.captureSnapshot();
    EXPECT_FALSE (m.moveSceneClip (5, 1.0, -1, true));
    EXPECT_FALSE (m.moveAudioClip (-1, 1.0, true, -1));
    EXPECT_FALSE (m.trimLogoClip (3, 0, 1, true));
    // The clip runs from 0 to 4 seconds, so this cut lies inside it but only 0.05 s from the
    // start. The next call is the same distance from the end, at 3.95, and the lyric cut at 9.0
    // lies past the end altogether.
    EXPECT_FALSE (m.splitAudioClipAtTime (0, 0.05));
    EXPECT_FALSE (m.splitSceneClipAtTime (0, 3.95));
    EXPECT_FALSE (m.splitLyricClipAtTime (0, 9.0));
    EXPECT_FALSE (m.removeMediaClip (1));
    // Duplicating returns the new clip's index, so failure is reported as -1 rather than false.
    EXPECT_EQ (m.duplicateFXClip (4, -1, -1), -1);
    EXPECT_FALSE (m.setFXClipIntensity (2, 0.3f));
    EXPECT_FALSE (m.setSceneClipGridSize (-2, 2, 2));
    EXPECT_FALSE (m.setSceneClipVisualMode (1, 2, {}));
    EXPECT_FALSE (m.setSceneClipTransform (1, 0, 0, 1, 1, true));
    EXPECT_FALSE (m.renameTrack (9, "x"));
    // Holds only because buildOneOfEach cleared the history; one step recorded by any call above
    // would make this undo succeed.
    EXPECT_FALSE (m.undo());
    EXPECT_TRUE (m.captureSnapshot() == before);
}

TEST (Undo, RenameUndoRedoAndANewEditDropsTheRedo)
{
    TimelineModel m;
    // A default model already has tracks, with "V1" at index 2 and "T1" at index 3, so no setup is
    // needed here.
    ASSERT_TRUE (m.renameTrack (2, "Visuals"));
    ASSERT_TRUE (m.undo());
    EXPECT_EQ (m.tracks[2].name, "V1");
    ASSERT_TRUE (m.redo());
    EXPECT_EQ (m.tracks[2].name, "Visuals");
    EXPECT_FALSE (m.redo());

    ASSERT_TRUE (m.undo());
    // The undone rename of track 2 is still waiting to be redone at this point. Recording a
    // different edit must discard it, otherwise a redo would apply a state that no longer follows
    // from the current one.
    ASSERT_TRUE (m.renameTrack (3, "Words"));
    EXPECT_FALSE (m.redo());
    ASSERT_TRUE (m.undo());
    EXPECT_EQ (m.tracks[3].name, "T1");
    EXPECT_EQ (m.tracks[2].name, "V1");
    // Only the "Words" rename was left on the history, since the "Visuals" step was undone before
    // it and then dropped.
    EXPECT_FALSE (m.undo());
}

TEST (Undo, RemovalUndoBringsBackClipsIndicesAndRoutes)
{
    TimelineModel m;
    buildOneOfEach (m);
    // A second clip on the track to be removed, so the undo has to bring back more than one clip
    // with its place in the list.
    m.addSceneClip ("later", 6.0, 2.0, 0, 1, 2, 1, 1);
    const int fx2 = m.addTrack (TT::FX);
    // The routes hold track indices, so removing a track must fix them up. One route points at the
    // track that goes and the other at a track above it.
    m.tracks[5].targetRouteTrack = 2;
    m.tracks[(size_t) fx2].targetRouteTrack = 3;
    // Taken after the routes are written directly, so that the comparison at the end covers them
    // as well.
    const auto before = m.captureSnapshot();

    ASSERT_TRUE (m.removeTrack (2));
    EXPECT_TRUE (m.sceneClips.empty());
    // Removing track 2 moves the first FX track from index 5 to 4. Its target is gone, so its
    // route becomes -1.
    EXPECT_EQ (m.tracks[4].targetRouteTrack, -1);
    // The second FX track moves from index 6 to 5, and its route drops from 3 to 2 because the
    // lyric track it points at moved down by one.
    EXPECT_EQ (m.tracks[5].targetRouteTrack, 2);
    ASSERT_TRUE (m.undo());
    EXPECT_TRUE (m.captureSnapshot() == before);
}

TEST (Undo, TransportFieldsAreNotPartOfTheDocument)
{
    TimelineModel m;
    ASSERT_TRUE (m.renameTrack (1, "Clips"));
    // These are changed after the step was recorded, so a snapshot that carried them would put the
    // old values back on undo.
    m.playheadSeconds = 7.5;
    m.isPlaying = true;
    m.loopPlayback = false;
    // There are only four tracks, so 9 also shows that undo and redo do not clamp the selection to
    // the existing tracks.
    m.selectedTrackIndex = 9;
    m.visualLayeringMode = 0;
    m.activeAutomationParamID = "fx_bloom";
    ASSERT_TRUE (m.undo());
    // Going both ways applies the state from before the edit as well as the one from after it, and
    // neither may overwrite the fields set above.
    ASSERT_TRUE (m.redo());
    ASSERT_TRUE (m.undo());
    EXPECT_EQ (m.playheadSeconds.load(), 7.5);
    EXPECT_TRUE (m.isPlaying.load());
    EXPECT_FALSE (m.loopPlayback.load());
    EXPECT_EQ (m.selectedTrackIndex.load(), 9);
    EXPECT_EQ (m.visualLayeringMode.load(), 0);
    EXPECT_EQ (m.activeAutomationParamID, "fx_bloom");
}

TEST (Undo, HistoryKeepsTheHundredLatestSteps)
{
    TimelineModel m;
    // One edit more than the history holds. Step i leads from "Name i-1" to "Name i", so losing
    // the oldest step makes "Name 1" the earliest state that can be reached.
    for (int i = 1; i <= 101; ++i)
        ASSERT_TRUE (m.renameTrack (0, "Name " + juce::String (i)));
    EXPECT_EQ (undoCount (m), 100);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (m.undo()) << i;
    EXPECT_FALSE (m.undo());
    EXPECT_EQ (m.tracks[0].name, "Name 1") << "the first step's 'before' was dropped";
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (m.redo()) << i;
    EXPECT_EQ (m.tracks[0].name, "Name 101");
}

TEST (Undo, SnapshotsShareSamplesAndImages)
{
    TimelineModel m;
    buildOneOfEach (m);
    auto picture = juce::Image (juce::Image::ARGB, 160, 90, true);
    m.mediaClips[0].thumbnail = picture;
    // A raw pointer, so that remembering the address does not add to the use count measured on the
    // next line.
    const auto* samples = m.audioClips[0].buffer.get();
    const long usesBefore = m.audioClips[0].buffer.use_count();

    {
        // The snapshot lives only inside this block, so the check after it can see its share of
        // the buffer being released.
        const auto snapshot = m.captureSnapshot();
        EXPECT_EQ (snapshot.audioClips[0].buffer.get(), samples);
        // Exactly one more owner means that the snapshot shares the samples instead of copying
        // them.
        EXPECT_EQ (m.audioClips[0].buffer.use_count(), usesBefore + 1);
        // juce::Image compares whether two images refer to the same underlying pixel data, so an
        // identical copy would not be equal.
        EXPECT_TRUE (snapshot.mediaClips[0].thumbnail == picture) << "same pixel data, not a copy";
    }
    EXPECT_EQ (m.audioClips[0].buffer.use_count(), usesBefore);

    // A deleted clip comes back with its samples.
    std::weak_ptr<const juce::AudioBuffer<float>> watch = m.audioClips[0].buffer;
    ASSERT_TRUE (m.removeAudioClip (0));
    // A weak_ptr does not keep the buffer alive, and the clip that held it has left the model, so
    // another owner must still exist for this to pass.
    EXPECT_FALSE (watch.expired()) << "the undo step still holds the samples";
    ASSERT_TRUE (m.undo());
    ASSERT_EQ (m.audioClips.size(), 1u);
    EXPECT_EQ (m.audioClips[0].buffer.get(), samples);
}

TEST (Undo, ACallerSnapshotMakesADragOneStep)
{
    // The timeline editor takes the snapshot when a drag starts and records one step when it ends.
    TimelineModel m;
    buildOneOfEach (m);
    // An earlier step, so that the count of 2 below shows the drag adding exactly one, and the
    // undo can be seen to take back the drag alone.
    ASSERT_TRUE (m.renameTrack (2, "Layer"));
    auto dragStart = m.captureSnapshot();
    // A separate copy for the comparison, because dragStart is moved into the commit below and
    // must not be read afterwards.
    const auto expectedBefore = dragStart;
    for (double t : { 0.5, 1.0, 1.5, 2.0 })
        ASSERT_TRUE (m.moveSceneClip (0, t, -1, false));
    const auto afterDrag = m.captureSnapshot();
    // The caller supplies the state from before the drag, while the model already stands at its
    // final position. Undo therefore goes from 2.0 straight back to 0.0, skipping 0.5, 1.0 and
    // 1.5.
    m.commitUndoableEdit ("Move Scene Clip", std::move (dragStart));
    EXPECT_EQ (undoCount (m), 2);
    EXPECT_EQ (lastUndoName (m), "Move Scene Clip");

    ASSERT_TRUE (m.undo());
    EXPECT_TRUE (m.captureSnapshot() == expectedBefore);
    EXPECT_EQ (m.sceneClips[0].start, 0.0);
    ASSERT_TRUE (m.redo());
    EXPECT_TRUE (m.captureSnapshot() == afterDrag);
    EXPECT_EQ (m.sceneClips[0].start, 2.0);
}

TEST (Undo, ATrackCreatedByAnAddGoesWithItsUndo)
{
    TimelineModel m; // A1, M1, V1, T1
    // Track -1 names no target, and the default model has no FX track, so the add has to create
    // one at index 4. Both changes belong to one step, so a single undo removes the clip and the
    // track together.
    m.addFXClip ({}, FXFilterType::CrtScanlines, 0, 2, -1, 0.5f);
    ASSERT_EQ (m.tracks.size(), 5u);
    EXPECT_EQ (m.fxClips[0].track, 4);
    ASSERT_TRUE (m.undo());
    EXPECT_EQ (m.tracks.size(), 4u);
    EXPECT_TRUE (m.fxClips.empty());
}
