// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimelineTestHelpers.h"
#include <functional>
#include <map>

using namespace gwk;
using namespace gwk::test;
using TT = TimelineTrackType;

namespace
{
/** For every clip of the six lists (in list order) the name of the track it names, and for
    every FX track the name of its route target ("master" for -1). */
std::vector<juce::String> trackReferences (TimelineModel& m)
{
    // Held for the whole walk, so the clip lists, the track list and the indices joining them are
    // read as one consistent state.
    const juce::ScopedLock sl (m.lock);
    std::vector<juce::String> refs;
    // An index outside the track list becomes text such as "<invalid 9>" instead of an
    // out-of-bounds read, so a stale index shows up as a readable mismatch when two lists are
    // compared.
    auto nameOf = [&] (int t) {
        return t >= 0 && t < (int) m.tracks.size() ? m.tracks[(size_t) t].name : juce::String ("<invalid " + juce::String (t) + ">");
    };
    for (auto& c : m.audioClips) refs.push_back ("audio:" + c.name + "@" + nameOf (c.track));
    for (auto& c : m.sceneClips) refs.push_back ("scene:" + c.name + "@" + nameOf (c.track));
    for (auto& c : m.lyricClips) refs.push_back ("lyric:" + c.text + "@" + nameOf (c.track));
    for (auto& c : m.logoClips) refs.push_back ("logo:" + c.name + "@" + nameOf (c.track));
    for (auto& c : m.mediaClips) refs.push_back ("media:" + c.name + "@" + nameOf (c.track));
    for (auto& c : m.fxClips) refs.push_back ("fx:" + c.name + "@" + nameOf (c.track));
    // Routes come after all clip entries, and any negative target reads as master. Since names and
    // not indices are stored, a track may shift position without changing the result.
    for (auto& t : m.tracks)
        if (t.type == TT::FX)
            refs.push_back ("route:" + t.name + "->" + (t.targetRouteTrack < 0 ? juce::String ("master") : nameOf (t.targetRouteTrack)));
    return refs;
}

// One pass with a flag: once a non-audio track has been seen, every later audio track fails. A, M,
// A fails at the third entry; a list with no audio track passes.
void expectAudioBlockOnTop (TimelineModel& m)
{
    bool seenOther = false;
    for (auto& t : m.tracks)
    {
        if (t.type != TT::Audio)
            seenOther = true;
        else
            EXPECT_FALSE (seenOther) << "an Audio track below a non-audio track";
    }
}

/** A, A, M, V, T, L, FX, V with one clip of each kind per matching track and FX routes to V1. */
void buildRichDocument (TimelineModel& m)
{
    // The tracks must exist before the clips, because each clip below is given a literal index
    // into this list.
    setTracks (m, { TT::Audio, TT::Audio, TT::Media, TT::Scene, TT::Lyrics, TT::Logo, TT::FX, TT::Scene });
    // Indices: 0 A1, 1 A2, 2 M1, 3 V1, 4 T1, 5 L1, 6 FX1, 7 V2
    appendAudioClip (m, 0, 0.0, 4.0, "a0");
    appendAudioClip (m, 1, 1.0, 4.0, "a1");
    const juce::ScopedLock sl (m.lock);
    m.addMediaClip ("m", juce::File ("/nonexistent/clip.mp4"), 0.0, 4.0, 2, 0, 0, 0.0, 0.0, {});
    // The sixth argument is the track: s1 goes on 3 (V1) and s2 on 7 (V2). They cover the same
    // four seconds on different tracks, so removing or moving one scene track can be told apart
    // from the other.
    m.addSceneClip ("s1", 0.0, 4.0, 0, 3, 3, 1, 1);
    m.addSceneClip ("s2", 0.0, 4.0, 0, 3, 7, 1, 1);
    m.addLyricClip (0.0, 4.0, "words", 4);
    m.addLogoClip ("logo", 0.0, 4.0, 5, juce::File ("/nonexistent/logo.png"));
    m.addFXClip ("fx", FXFilterType::Glitch, 0.0, 4.0, 6, 1.0f);
    // Written straight into the track, under the lock taken above. It gives the document one index
    // that is held by a track and not by a clip, which track operations must remap as well.
    m.tracks[6].targetRouteTrack = 3;
    // Tests rely on an empty history here: undo() returning false, or the name of the last step,
    // then speaks only for the operation under test.
    m.undoManager.clearUndoHistory();
}
} // namespace

TEST (TimelineDocument, StartsWithFourTracksAndTransportDefaults)
{
    TimelineModel m;
    const std::vector<std::tuple<TT, const char*, const char*>> expected = {
        { TT::Audio, "A1", "master_gain" },
        { TT::Media, "M1", "track_opacity" },
        { TT::Scene, "V1", "mesh_deform_amount" },
        { TT::Lyrics, "T1", "overlay_text_bounce" },
    };
    // A fatal check, because the loop below indexes m.tracks by the size of the expected list.
    ASSERT_EQ (m.tracks.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& [type, name, target] = expected[i];
        EXPECT_EQ (m.tracks[i].type, type);
        EXPECT_EQ (m.tracks[i].name, name);
        EXPECT_EQ (m.tracks[i].automationParamID, target);
        EXPECT_EQ (m.tracks[i].activeAutomationParamID, target);
        EXPECT_EQ (m.tracks[i].height, 42);
        EXPECT_FALSE (m.tracks[i].muted);
    }
    EXPECT_FALSE (m.isPlaying.load());
    EXPECT_TRUE (m.loopPlayback.load());
    EXPECT_EQ (m.playheadSeconds.load(), 0.0);
    EXPECT_EQ (m.selectedTrackIndex.load(), 1);
    EXPECT_EQ (m.visualLayeringMode.load(), 0); // the demo's text track (the lowest) in front
    EXPECT_EQ (m.activeAutomationParamID, "mesh_deform_amount");
    EXPECT_FALSE (m.undo());
    // Both values must be atomics that never fall back to a hidden lock, so that reading or
    // writing them cannot block a thread such as the audio thread.
    EXPECT_TRUE (m.isPlaying.is_always_lock_free && m.playheadSeconds.is_always_lock_free);
}

TEST (TimelineDocument, AddTrackNamesTargetsAndPlacement)
{
    TimelineModel m; // A1, M1, V1, T1
    struct Case
    {
        TT type;
        juce::String name, id;
        int expectedIndex;
        juce::String expectedName, expectedTarget;
    };
    // The cases share one model, so their order matters. Starting from four tracks, the seven
    // non-audio ones append at 4 to 10; the audio ones then go in at 1 and 2, right behind the
    // existing audio. Default names count tracks of the same type: T1 is the first, so the next is
    // "Lyrics 2". A given name keeps its spaces, and a given parameter id replaces the default
    // target.
    const Case cases[] = {
        { TT::Scene, "", "", 4, "Scene 2", "track_opacity" },
        { TT::Lyrics, "", "", 5, "Lyrics 2", "overlay_text_scale" },
        { TT::Lyrics, "", "", 6, "Lyrics 3", "overlay_text_bounce" },
        { TT::FX, "", "master_gain", 7, "FX 1", "fx_target_route" },
        { TT::Logo, "", "", 8, "Logo 1", "overlay_logo_fx_amount" },
        { TT::Media, "", "", 9, "Media 2", "track_opacity" },
        { TT::Media, "  My Media ", "fx_bloom", 10, "  My Media ", "fx_bloom" },
        { TT::Audio, "", "", 1, "Audio 2", "master_gain" },
        { TT::Audio, "", "anim_speed", 2, "Audio 3", "anim_speed" },
    };
    for (const auto& c : cases)
    {
        const int index = m.addTrack (c.type, c.name, c.id);
        EXPECT_EQ (index, c.expectedIndex) << c.expectedName;
        // Fatal, since a bad index would make the access on the next line read outside the list.
        ASSERT_TRUE (index >= 0 && index < (int) m.tracks.size());
        const auto& t = m.tracks[(size_t) index];
        EXPECT_EQ (t.type, c.type);
        EXPECT_EQ (t.name, c.expectedName);
        EXPECT_EQ (t.automationParamID, c.expectedTarget);
        EXPECT_EQ (t.activeAutomationParamID, c.expectedTarget);
        EXPECT_EQ (t.targetRouteTrack, -1);
        EXPECT_TRUE (t.lanes.empty());
        expectAudioBlockOnTop (m);
    }
    EXPECT_FALSE (m.undo()) << "adding tracks records no undo step";
}

TEST (TimelineDocument, ANewLyricsTrackGoesInFrontOfThePictures)
{
    // With the topmost visual track in front (a blank project), to the top of the visual tracks.
    TimelineModel m;
    // This matters for the placement: a blank project has the topmost visual track in front, while
    // a freshly constructed model uses mode 0, where the end of the list is in front.
    m.resetToBlankProject(); // A1, M1, V1, T1
    const int fx = m.addTrack (TT::FX);
    m.tracks[(size_t) fx].targetRouteTrack = 2; // V1
    m.addSceneClip ("s", 0, 4, 0, 1, 2, 1, 1);
    m.addLyricClip (0, 4, "t", 3);
    // Together with the route and the two clips, this covers each kind of index that an insertion
    // has to move. Inserting at 1 turns V1 from 2 into 3, T1 from 3 into 4 and the FX track from 4
    // into 5, which the checks below follow.
    m.selectedTrackIndex = 3;

    EXPECT_EQ (m.addTrack (TT::Lyrics), 1);
    EXPECT_EQ (m.tracks[1].name, "Lyrics 2");
    // The compositing order runs from base to front, so back() is the layer drawn last.
    EXPECT_EQ (m.getVisualTracksInCompositingOrder().back(), 1);
    EXPECT_EQ (m.sceneClips[0].track, 3);
    EXPECT_EQ (m.lyricClips[0].track, 4);
    EXPECT_EQ (m.tracks[5].targetRouteTrack, 3);
    EXPECT_EQ (m.selectedTrackIndex.load(), 4);
    expectAudioBlockOnTop (m);

    // A lyric clip that finds no free Lyrics track makes its new track in front as well.
    m.addLyricClip (0, 4, "u", 1);
    // Track -1 asks the model to choose. Seconds 1 to 3 collide with "u" on track 1 and with "t"
    // on track 4, so no Lyrics track is free and a new one goes in at 1.
    m.addLyricClip (1, 3, "v", -1);
    EXPECT_EQ (m.lyricClips.back().track, 1);
    EXPECT_EQ (m.tracks[1].name, "Lyrics 3");

    // With the topmost visual track as the base, the end of the list is the front.
    m.visualLayeringMode = 0;
    const int last = m.addTrack (TT::Lyrics);
    EXPECT_EQ (last, (int) m.tracks.size() - 1);
    EXPECT_EQ (m.getVisualTracksInCompositingOrder().back(), last);
}

TEST (TimelineDocument, TrackOperationsKeepEveryClipAndRouteOnItsTrack)
{
    // Each operation, applied to the rich document, must leave every clip and every FX route
    // naming the same track as before (by name).
    struct Case
    {
        // Each op also checks its own return value, the new index or success, so a wrong placement
        // fails even when all references survive.
        const char* what;
        std::function<bool (TimelineModel&)> op;
    };
    // Duplicates are made without clips because copied clips would add entries to the reference
    // list. Moving V1 from 3 to 4 is the densest case: s1 and the FX route must follow to 4 while
    // the lyric clip on T1 drops from 4 to 3.
    const Case cases[] = {
        { "add audio track", [] (TimelineModel& m) { return m.addTrack (TT::Audio) == 2; } },
        { "add scene track", [] (TimelineModel& m) { return m.addTrack (TT::Scene) == 8; } },
        { "duplicate A1 without clips", [] (TimelineModel& m) { return m.duplicateTrack (0, false, false) == 1; } },
        { "duplicate M1 without clips", [] (TimelineModel& m) { return m.duplicateTrack (2, false, false) == 3; } },
        { "move V2 to the top of the visual block", [] (TimelineModel& m) { return m.moveTrack (7, 2); } },
        { "move M1 to the bottom", [] (TimelineModel& m) { return m.moveTrack (2, 7); } },
        { "move V1 down by one", [] (TimelineModel& m) { return m.moveTrack (3, 4); } },
        { "move FX1 up", [] (TimelineModel& m) { return m.moveTrack (6, 3); } },
        { "swap the audio tracks", [] (TimelineModel& m) { return m.moveTrack (1, 0); } },
    };
    for (const auto& c : cases)
    {
        // A fresh document for each case, so the indices written in the ops always refer to the
        // layout that buildRichDocument sets up.
        TimelineModel m;
        buildRichDocument (m);
        const auto before = trackReferences (m);
        EXPECT_TRUE (c.op (m)) << c.what;
        EXPECT_EQ (trackReferences (m), before) << c.what;
        expectAudioBlockOnTop (m);
    }
}

TEST (TimelineDocument, AddingAnAudioTrackShiftsTheIndicesOfTheVisualBlock)
{
    TimelineModel m; // A1, M1, V1, T1
    const int fx = m.addTrack (TT::FX);
    m.tracks[(size_t) fx].targetRouteTrack = 2; // V1
    m.addSceneClip ("s", 0, 4, 0, 1, 2, 1, 1);
    m.addLyricClip (0, 4, "t", 3);
    // The new track takes index 1, behind A1. V1 moves from 2 to 3, T1 from 3 to 4 and the FX
    // track from 4 to 5, so the clips and the route must each grow by one.
    EXPECT_EQ (m.addTrack (TT::Audio), 1);
    EXPECT_EQ (m.sceneClips[0].track, 3);
    EXPECT_EQ (m.lyricClips[0].track, 4);
    EXPECT_EQ (m.tracks[5].targetRouteTrack, 3);
    // The code counts tracks of the same type from the top, so V1 stays "V1" although its index
    // changed.
    EXPECT_EQ (m.getTrackCode (3), "V1");
}

// The selected track index names the same track after a track goes in or out above it, and the
// listeners hear of each insertion and removal (moves and new documents are not reported).
TEST (TimelineDocument, SelectedTrackIndexStaysOnItsTrack)
{
    TimelineModel m; // A1, M1, V1, T1
    // Writes each callback as "+index" or "-index", so a step's whole notification sequence can be
    // compared as one string.
    struct Recorder : TimelineModel::TrackListListener
    {
        juce::StringArray log;
        void trackInserted (int i) override { log.add ("+" + juce::String (i)); }
        void trackRemoved (int i) override { log.add ("-" + juce::String (i)); }
    } recorder;
    m.addTrackListListener (&recorder);
    m.selectedTrackIndex = 3;
    // A selection outside the list is shown as "<index>", which lets the steps below expect a
    // dangling index without reading past the end.
    auto selected = [&] {
        const int s = m.selectedTrackIndex.load();
        return s >= 0 && s < (int) m.tracks.size() ? m.tracks[(size_t) s].name : "<" + juce::String (s) + ">";
    };

    struct Step
    {
        const char* what;
        std::function<void()> run;
        const char* selected;
        const char* log;
    };
    // The steps build on each other. T1 starts at 3 and goes to 4 (audio added), 5 (copy of A1), 4
    // (track 2 removed), then 5 again when a third audio track goes in at 2. Removing T1 itself
    // leaves the index at 5, now one past the end, and a new document does not touch it either.
    // Moves and new documents leave the log empty.
    const Step steps[] = {
        { "an audio track goes in above", [&] { m.addTrack (TT::Audio, "kick"); }, "T1", "+1" },
        { "a visual track goes in below", [&] { m.addTrack (TT::Scene); }, "T1", "+5" },
        { "a copy of a track above", [&] { m.duplicateTrack (0, true, true); }, "T1", "+1" },
        { "a track above is removed", [&] { m.removeTrack (2); }, "T1", "-2" },
        { "a track below is removed", [&] { m.removeTrack (5); }, "T1", "-5" },
        { "a track moves above it", [&] { m.moveTrack (1, 0); }, "T1", "" },
        { "a free track is found or made for a clip", [&] { m.findOrCreateNonOverlappingTrack (TT::Audio, 0.0, 4.0); },
          "T1", "+2" },
        { "the selected track is removed", [&] { m.removeTrack (5); }, "<5>", "-5" },
        { "a new document", [&] { m.resetToDefaultDemoProject(); }, "<5>", "" },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        // Cleared before each step, so the log holds the callbacks of that step alone.
        recorder.log.clear();
        step.run();
        EXPECT_EQ (selected(), juce::String (step.selected));
        EXPECT_EQ (recorder.log.joinIntoString (" "), juce::String (step.log));
    }
    // The recorder is declared after the model and so is destroyed first; it is taken off the list
    // while both still exist.
    m.removeTrackListListener (&recorder);
    m.addTrack (TT::FX);
    EXPECT_TRUE (recorder.log.isEmpty());
}

TEST (TimelineDocument, RemoveTrackDropsItsClipsAndRoutes)
{
    TimelineModel m;
    buildRichDocument (m);
    const auto before = trackReferences (m);
    ASSERT_TRUE (m.removeTrack (3)); // V1
    EXPECT_EQ (lastUndoName (m), "Remove Track");

    std::vector<juce::String> expected;
    for (auto r : before)
    {
        if (r.startsWith ("scene:s1@"))
            continue; // went with its track
        // Changes the route entry only, as no clip entry contains that text. The FX track outlives
        // its target and falls back to master.
        expected.push_back (r.replace ("FX1->V1", "FX1->master"));
    }
    EXPECT_EQ (trackReferences (m), expected);
    // FX1 moved from 6 to 5 when V1 went; its own target is reset instead of being left on
    // whatever track now has index 3.
    EXPECT_EQ (m.tracks[5].targetRouteTrack, -1);
    EXPECT_EQ (m.sceneClips.size(), 1u);
    // The survivor is s2, whose track V2 moved up from 7 to 6.
    EXPECT_EQ (m.sceneClips[0].track, 6);

    // Refusals: invalid indices and the last remaining track.
    for (int bad : { -1, 7, 100 })
        EXPECT_FALSE (m.removeTrack (bad)) << bad;
    // The last track cannot be removed, so a document keeps at least one, and the refusal leaves
    // nothing to undo.
    TimelineModel one;
    setTracks (one, { TT::Scene });
    EXPECT_FALSE (one.removeTrack (0));
    EXPECT_FALSE (one.undo());
}

TEST (TimelineDocument, MoveTrackRefusesBlockCrossingsAndBadIndices)
{
    TimelineModel m;
    buildRichDocument (m); // A1 A2 | M1 V1 T1 L1 FX1 V2
    const auto before = m.captureSnapshot();
    // The first four pairs cross the border between the audio block (0 and 1) and the rest, in
    // both directions. { 3, 3 } goes nowhere, and the others have an end outside 0 to 7.
    const std::pair<int, int> refused[] = { { 1, 2 }, { 0, 7 }, { 2, 1 }, { 7, 0 }, { 3, 3 }, { -1, 2 },
                                            { 1, -1 }, { 0, -5 }, { 2, 8 }, { 8, 2 } };
    for (auto [from, to] : refused)
        EXPECT_FALSE (m.moveTrack (from, to)) << from << " -> " << to;
    // One comparison after all ten attempts is enough, since a refused move must leave the whole
    // document as it was.
    EXPECT_TRUE (m.captureSnapshot() == before);
    EXPECT_FALSE (m.undo());

    // The second argument is the index the track ends up at, so V2 lands on 2 and M1 is pushed to
    // 3.
    ASSERT_TRUE (m.moveTrack (7, 2));
    EXPECT_EQ (lastUndoName (m), "Reorder Track");
    EXPECT_EQ (m.tracks[2].name, "V2");
    EXPECT_EQ (m.tracks[3].name, "M1");
}

TEST (TimelineDocument, DuplicateTrackCopiesClipsAndAutomationOnRequest)
{
    TimelineModel m; // A1, M1, V1, T1
    m.resetToBlankProject();
    m.addLyricClip (0.5, 4.5, "one", 3);
    m.addLyricClip (5.0, 9.5, "two", 3);
    m.addSceneClip ("scene", 0, 4, 0, 1, 2, 1, 1);
    {
        const juce::ScopedLock sl (m.lock);
        // The lanes are written directly, hence the lock, and points is then set to the first
        // lane's keyframes. The copy is expected to reproduce that pairing.
        m.tracks[3].lanes = { { "overlay_text_bounce", { { 0.0, 0.2f, 0.0f }, { 2.0, 0.8f, 0.5f } } },
                              { "track_opacity", { { 1.0, 1.0f, 0.0f } } } };
        m.tracks[3].points = m.tracks[3].lanes[0].keyframes;
        m.tracks[3].height = 77;
        m.tracks[3].muted = true;
    }

    EXPECT_EQ (m.duplicateTrack (3, true, true), 4);
    EXPECT_EQ (lastUndoName (m), "Duplicate Track");
    // This reference is good only until the next duplicateTrack call, which puts another track at
    // index 4. The later checks therefore read m.tracks[4] again.
    const auto& copy = m.tracks[4];
    EXPECT_EQ (copy.name, "T1 (Copy)");
    EXPECT_EQ (copy.type, TT::Lyrics);
    EXPECT_EQ (copy.height, 77);
    EXPECT_TRUE (copy.muted);
    EXPECT_EQ (copy.lanes, m.tracks[3].lanes);
    EXPECT_EQ (copy.points, m.tracks[3].lanes[0].keyframes);
    // Copied clips are appended behind the originals in their source order, so the copies of "one"
    // and "two" are entries 2 and 3.
    ASSERT_EQ (m.lyricClips.size(), 4u);
    EXPECT_EQ (m.lyricClips[2].text, "one");
    EXPECT_EQ (m.lyricClips[2].track, 4);
    EXPECT_EQ (m.lyricClips[3].text, "two");
    EXPECT_EQ (m.lyricClips[3].track, 4);
    EXPECT_EQ (m.sceneClips.size(), 1u) << "only the source kind's list is copied";

    // The copy again goes right below its source, which pushes the first copy from 4 to 5.
    EXPECT_EQ (m.duplicateTrack (3, false, false), 4);
    EXPECT_TRUE (m.tracks[4].lanes.empty());
    EXPECT_TRUE (m.tracks[4].points.empty());
    EXPECT_EQ (m.lyricClips.size(), 4u);
    EXPECT_EQ (m.lyricClips[2].track, 5) << "the earlier copy's clips moved down with their track";

    // Audio copies stay inside the audio block and share the samples.
    appendAudioClip (m, 0, 0.0, 4.0);
    // The address is taken before the duplication adds to audioClips; comparing it afterwards
    // proves that the copy refers to the same buffer and not to an equal one.
    const auto* samples = m.audioClips[0].buffer.get();
    EXPECT_EQ (m.duplicateTrack (0, true, false), 1);
    EXPECT_EQ (m.tracks[1].type, TT::Audio);
    ASSERT_EQ (m.audioClips.size(), 2u);
    EXPECT_EQ (m.audioClips[1].track, 1);
    EXPECT_EQ (m.audioClips[1].buffer.get(), samples);
    expectAudioBlockOnTop (m);

    EXPECT_EQ (m.duplicateTrack (-1, true, true), -1);
    EXPECT_EQ (m.duplicateTrack (99, true, true), -1);
}

TEST (TimelineDocument, RenameTrimsAndRefusesBlankNames)
{
    TimelineModel m;
    // Only spaces, so nothing is left after trimming and the name is refused.
    EXPECT_FALSE (m.renameTrack (1, "   "));
    EXPECT_FALSE (m.renameTrack (9, "Name"));
    EXPECT_FALSE (m.renameTrack (-1, "Name"));
    // None of the three refusals may leave an undo step behind.
    EXPECT_FALSE (m.undo());
    EXPECT_TRUE (m.renameTrack (1, "  Video Wall  "));
    EXPECT_EQ (m.tracks[1].name, "Video Wall");
    EXPECT_EQ (lastUndoName (m), "Rename Track");
}

TEST (TimelineDocument, HeightsAreClampedOnEveryPath)
{
    TimelineModel m;
    // Pairs of requested and stored height. The limits 18 and 320 are themselves allowed, and
    // negative input lands on the lower one.
    const std::pair<int, int> cases[] = { { 5, 18 }, { 1000, 320 }, { 100, 100 }, { -50, 18 }, { 18, 18 }, { 320, 320 } };
    for (auto [in, out] : cases)
    {
        m.setTrackHeight (1, in);
        EXPECT_EQ (m.getTrackHeight (1), out) << in;
        m.setAllTrackHeights (in);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (m.tracks[(size_t) i].height, out) << in;
    }
    m.setAllTrackHeights (42);
    m.scaleAllTrackHeights (-100);
    EXPECT_EQ (m.tracks[0].height, 18);
    // With the extreme int values the height must still land on a limit, so the arithmetic must
    // not overflow before the clamp.
    m.scaleAllTrackHeights (std::numeric_limits<int>::max());
    EXPECT_EQ (m.tracks[0].height, 320);
    m.scaleAllTrackHeights (std::numeric_limits<int>::min());
    EXPECT_EQ (m.tracks[0].height, 18);
    // An index without a track reads as the default height of 42.
    EXPECT_EQ (m.getTrackHeight (-1), 42);
    EXPECT_EQ (m.getTrackHeight (4), 42);
    m.setTrackHeight (99, 200); // ignored
    {
        const juce::ScopedLock sl (m.lock);
        m.tracks[2].height = 9999; // as a careless writer might leave it
    }
    // The getter clamps as well, so a value written past the setters, here 9999, still reads as
    // 320.
    EXPECT_EQ (m.getTrackHeight (2), 320);
    // Height changes are not undoable.
    EXPECT_FALSE (m.undo());
}

TEST (TimelineDocument, TrackCodesAndQueries)
{
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Logo, TT::FX, TT::Logo, TT::Scene, TT::Media });
    // Numbers count within one type from the top: the Logo tracks at 1 and 3 are L1 and L2,
    // although an FX track lies between them. An invalid index gives an empty code.
    const std::pair<int, const char*> codes[] = { { 0, "A1" }, { 1, "L1" }, { 2, "FX1" }, { 3, "L2" },
                                                  { 4, "V1" }, { 5, "M1" }, { -1, "" }, { 6, "" } };
    for (auto [index, code] : codes)
        EXPECT_EQ (m.getTrackCode (index), code) << index;

    EXPECT_EQ (m.getFirstTrackOfType (TT::Logo), 1);
    EXPECT_EQ (m.getFirstTrackOfType (TT::Lyrics), -1);
    EXPECT_EQ (m.getNumAudioTracks(), 1);
    EXPECT_EQ (m.getFirstVisualTrackIndex(), 1);
    // This counts everything below the audio block, FX included, so it is 5 here even though
    // isVisualTrack refuses the FX track at index 2.
    EXPECT_EQ (m.getNumVisualTracks(), 5);
    EXPECT_TRUE (m.isAudioTrack (0));
    EXPECT_FALSE (m.isAudioTrack (1));
    EXPECT_FALSE (m.isAudioTrack (-1));
    EXPECT_TRUE (m.isVisualTrack (1));
    EXPECT_FALSE (m.isVisualTrack (2)) << "FX tracks are not visual layers";
    EXPECT_FALSE (m.isVisualTrack (0));
    EXPECT_FALSE (m.isVisualTrack (6));
    EXPECT_EQ (m.getVisualLayerNumberForTrack (2), 2) << "FX tracks are numbered like the others";
    EXPECT_EQ (m.getVisualLayerNumberForTrack (0), -1);
    EXPECT_EQ (m.getVisualLayerNumberForTrack (6), -1);
}

TEST (TimelineDocument, UnknownTrackTypesNeverIndexPastATable)
{
    // A project written by a newer version may carry a type this one does not know.
    TimelineModel m;
    m.visualLayeringMode = 1;
    // A value the model has no name or code for. Naming, labels, duplication and the free track
    // search must all fall back instead of using it as a table index.
    const auto unknown = (TimelineTrackType) 9;
    const int index = m.addTrack (unknown);
    EXPECT_EQ (index, 4);
    EXPECT_EQ (m.tracks[4].name, "Track 1");
    EXPECT_EQ (m.getTrackCode (4), "?1");
    EXPECT_FALSE (m.isVisualTrack (4));
    EXPECT_FALSE (m.isAudioTrack (4));
    // The unknown track is numbered and labelled as the fourth one below the audio block, yet the
    // next check shows that it is left out of the compositing order.
    EXPECT_EQ (m.getVisualLayerLabelForTrack (4), "L4 [Base]");
    EXPECT_EQ (m.getVisualTracksInCompositingOrder(), (std::vector<int> { 3, 2, 1 }));
    EXPECT_EQ (m.duplicateTrack (4, true, true), 5);
    // Tracks 4 and 5 both have this type and no clips; the search takes the first.
    EXPECT_EQ (m.findOrCreateNonOverlappingTrack (unknown, 0, 1), 4);
    {
        const juce::ScopedLock sl (m.lock);
        // A negative value would read in front of a table, so it is tried besides the too large
        // one. It is the only track of this type, hence "?1".
        m.tracks[1].type = (TimelineTrackType) -3;
    }
    EXPECT_EQ (m.getTrackCode (1), "?1");
    EXPECT_TRUE (m.removeTrack (1));
}

TEST (TimelineDocument, CompositingOrderAndLayerLabels)
{
    TimelineModel m;
    m.resetToBlankProject(); // A1, M1, V1, T1
    // Base first, front last: T1 at the bottom of the list is the base and M1 is in front.
    EXPECT_EQ (m.getVisualTracksInCompositingOrder(), (std::vector<int> { 3, 2, 1 }));
    const std::pair<int, const char*> labels1[] = { { 0, "" }, { 1, "L1 [Front]" }, { 2, "L2" }, { 3, "L3 [Base]" }, { 4, "" } };
    for (auto [i, label] : labels1)
        EXPECT_EQ (m.getVisualLayerLabelForTrack (i), label) << i;

    m.visualLayeringMode = 0;
    EXPECT_EQ (m.getVisualTracksInCompositingOrder(), (std::vector<int> { 1, 2, 3 }));
    // Layer numbers still run from top to bottom; only the Front and Base tags change ends with
    // the mode.
    const std::pair<int, const char*> labels0[] = { { 1, "L1 [Base]" }, { 2, "L2" }, { 3, "L3 [Front]" } };
    for (auto [i, label] : labels0)
        EXPECT_EQ (m.getVisualLayerLabelForTrack (i), label) << i;

    m.visualLayeringMode = 7; // any value but 0 counts as 1
    EXPECT_EQ (m.getVisualTracksInCompositingOrder(), (std::vector<int> { 3, 2, 1 }));

    // FX tracks are left out of the order but labelled.
    m.visualLayeringMode = 1;
    m.addTrack (TT::FX);
    EXPECT_EQ (m.getVisualTracksInCompositingOrder(), (std::vector<int> { 3, 2, 1 }));
    // The label goes by position below the audio block, so the FX track gets the Base tag although
    // T1 is still the first entry of the compositing order.
    EXPECT_EQ (m.getVisualLayerLabelForTrack (4), "L4 [Base]");

    TimelineModel single;
    setTracks (single, { TT::Audio, TT::Scene });
    single.visualLayeringMode = 1;
    // A lone layer is both front and base. The mode decides which tag it gets: the topmost track
    // is Front in mode 1 and Base in mode 0.
    EXPECT_EQ (single.getVisualLayerLabelForTrack (1), "L1 [Front]");
    single.visualLayeringMode = 0;
    EXPECT_EQ (single.getVisualLayerLabelForTrack (1), "L1 [Base]");
}

TEST (TimelineDocument, FreeTrackSearchToleratesTouchingClips)
{
    struct Case
    {
        double start, end;
        int expected;
    };
    // The existing clip covers 0 to 4. An overlap of 0.005 s at either end still counts as free
    // and returns V1 (2), while one of 0.02 s does not and makes a new track at 4.
    const Case cases[] = { { 4.0, 8.0, 2 }, { 3.995, 8.0, 2 }, { 3.98, 8.0, 4 }, { -2.0, 0.005, 2 },
                           { -2.0, 0.02, 4 } };
    for (const auto& c : cases)
    {
        // Built anew for each case, because a failed search adds a track that the next search
        // would find free.
        TimelineModel m; // A1, M1, V1, T1
        m.resetToBlankProject();
        m.addSceneClip ("s", 0.0, 4.0, 0, 1, 2, 1, 1);
        EXPECT_EQ (m.findOrCreateNonOverlappingTrack (TT::Scene, c.start, c.end), c.expected) << c.start;
        if (c.expected == 4)
        {
            EXPECT_EQ (m.tracks[4].name, "Scene 2");
            EXPECT_EQ (m.tracks[4].automationParamID, "track_opacity");
        }
    }

    // Lyric clips block by their end; a muted track still counts.
    TimelineModel m;
    m.resetToBlankProject();
    m.addLyricClip (1.0, 6.0, "x", 3);
    m.setTrackMuted (3, true);
    // The clip ends at 6, so a search from 6 only touches it. Had 6.0 been taken as a length, the
    // clip would run to 7 and block this.
    EXPECT_EQ (m.findOrCreateNonOverlappingTrack (TT::Lyrics, 6.0, 7.0), 3);
    EXPECT_EQ (m.findOrCreateNonOverlappingTrack (TT::Lyrics, 5.0, 7.0), 1); // a new one, in front of the pictures
    EXPECT_EQ (m.tracks[4].name, "T1");
    EXPECT_EQ (m.findOrCreateNonOverlappingTrack (TT::Audio, 0.0, 1.0), 0);
    // The lyric search above added a fifth track, so the new FX track is appended at 5.
    EXPECT_EQ (m.findOrCreateNonOverlappingTrack (TT::FX, 0.0, 1.0), 5) << "no FX track yet: one is made";
}

TEST (TimelineDocument, TotalDurationIsTheLatestClipEndAtLeast16)
{
    TimelineModel m;
    EXPECT_EQ (m.getTotalDurationSeconds(), 16.0);
    // Scene clips take a length, so this one ends at 15 and the minimum of 16 still wins.
    m.addSceneClip ("s", 10.0, 5.0, 0, 1, 2, 1, 1);
    EXPECT_EQ (m.getTotalDurationSeconds(), 16.0);
    // Lyric clips take an end time instead, so the total is 20.5 and not 38.5.
    m.addLyricClip (18.0, 20.5, "late", 3);
    EXPECT_EQ (m.getTotalDurationSeconds(), 20.5);
    // 20 + 2.25 gives 22.25. The times used here are exact in binary, which is why plain equality
    // works.
    appendAudioClip (m, 0, 20.0, 2.25);
    EXPECT_EQ (m.getTotalDurationSeconds(), 22.25);
    m.addMediaClip ("v", juce::File ("/nonexistent/v.mp4"), 23.0, 1.0, 1, 0, 0, 0, 0, {});
    EXPECT_EQ (m.getTotalDurationSeconds(), 24.0);
    m.addFXClip ({}, FXFilterType::Glitch, 24.0, 1.5, -1, 1.0f);
    EXPECT_EQ (m.getTotalDurationSeconds(), 25.5);
    m.addLogoClip ({}, 26.0, 1.0, -1, {});
    EXPECT_EQ (m.getTotalDurationSeconds(), 27.0);
}

TEST (TimelineDocument, TransportBlockAdvancesWrapsAndStops)
{
    TimelineModel m;
    m.resetToBlankProject();
    juce::AudioBuffer<float> block (2, 1024);

    struct Case
    {
        bool loop;
        double playhead, expectedPlayhead;
        bool expectedPlaying;
    };
    // A block lasts 1024 / 48000, about 0.0213 s, and an empty document ends at 16. From 15.99 the
    // playhead would reach 16.0113: looping wraps it to 0.0113, otherwise it is held at 16 and
    // playback stops.
    const Case cases[] = {
        { true, 0.0, 1024.0 / 48000.0, true },
        { true, 15.99, std::fmod (15.99 + 1024.0 / 48000.0, 16.0), true },
        { false, 15.99, 16.0, false },
    };
    for (const auto& c : cases)
    {
        block.applyGain (0.0f);
        // A leftover sample in the buffer. The project has no audio, so the silence checked below
        // shows that the render call overwrites what the block held before.
        block.setSample (0, 10, 0.5f);
        m.loopPlayback = c.loop;
        m.playheadSeconds = c.playhead;
        m.isPlaying = true;
        m.renderTransportAudioBlock (block, 48000.0);
        EXPECT_NEAR (m.playheadSeconds.load(), c.expectedPlayhead, 1.0e-9);
        EXPECT_EQ (m.isPlaying.load(), c.expectedPlaying);
        EXPECT_EQ (block.getMagnitude (0, 1024), 0.0f);
    }
    // Checks the expected value itself, to be sure that the second case really wraps instead of
    // landing just below 16.
    EXPECT_NEAR (std::fmod (15.99 + 1024.0 / 48000.0, 16.0), 0.0113, 1.0e-4);

    // The end follows the document; stopped or without a rate nothing happens.
    m.addSceneClip ("s", 0.0, 20.0, 0, 1, 2, 1, 1);
    m.loopPlayback = false;
    // Past the minimum of 16 but inside the 20 s clip, so playback goes on only if the end is
    // taken from the document.
    m.playheadSeconds = 17.0;
    m.isPlaying = true;
    m.renderTransportAudioBlock (block, 48000.0);
    EXPECT_TRUE (m.isPlaying.load());
    m.isPlaying = false;
    block.setSample (0, 3, 0.25f);
    m.renderTransportAudioBlock (block, 48000.0);
    // While stopped the block is left as it came and not cleared.
    EXPECT_EQ (block.getSample (0, 3), 0.25f);
    m.isPlaying = true;
    // A rate of 0 gives a block no usable length, so the call leaves both the samples and the
    // playhead alone.
    m.renderTransportAudioBlock (block, 0.0);
    EXPECT_EQ (block.getSample (0, 3), 0.25f);
    // Only the first of the three calls moved the playhead, by a single block.
    EXPECT_NEAR (m.playheadSeconds.load(), 17.0 + 1024.0 / 48000.0, 1.0e-9);
}
