// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimelineTestHelpers.h"
#include "support/TestSupport.h"
#include <functional>

using namespace gwk;
using namespace gwk::test;
using TT = TimelineTrackType;

namespace
{
/** The edit family of one clip kind, so that one table of cases runs over all six. */
struct Kind
{
    // Streamed into failure messages, since one assertion serves all six kinds and its line alone
    // does not say which kind broke.
    const char* name;
    TT type;
    // Appends a clip labelled "clip" plus the list's size before the add, so clips made in order
    // read clip0, clip1, clip2. Tests use these labels to see where a clip ended up after indices
    // shift.
    std::function<void (TimelineModel&, double start, double length, int track)> add;
    std::function<size_t (TimelineModel&)> count;
    // Lyric clips store an end while the other kinds store a duration; reading both through start
    // and end lets one assertion cover either form.
    std::function<double (TimelineModel&, int)> start, end;
    std::function<int (TimelineModel&, int)> track;
    std::function<juce::String (TimelineModel&, int)> label;
    // Arguments are index, start, track and whether to record an undo step. moveAudioClip takes
    // the flag before the track, so its table entry swaps the two.
    std::function<bool (TimelineModel&, int, double, int, bool)> move;
    std::function<bool (TimelineModel&, int, double)> split;
    std::function<bool (TimelineModel&, int)> remove;
    // Arguments are index, target track and start; a track of -1 names none and a start of -1.0
    // means right after the source. Returns the index of the copy, or -1 when the source index is
    // invalid.
    std::function<int (TimelineModel&, int, int, double)> duplicate;
    // True when a split inserts the second part at index + 1, which shifts later clips; false when
    // it is appended at the end of the list.
    bool secondPartRightAfter;
    // True when a copy without a usable target track looks for a track of its kind that is free at
    // the wanted time, and makes one if there is none. Otherwise the copy stays on the source's
    // track and moves later in time.
    bool duplicateSeeksFreeTrack;
};

template <typename Clip>
Clip& at (std::vector<Clip>& list, int i)
{
    // The checked at() throws for a bad index, and a negative one turns into a huge size_t and
    // throws too, so a wrong expectation fails the test instead of reading outside the list.
    return list.at ((size_t) i);
}

const std::vector<Kind>& kinds()
{
    // Entries are filled by position, so they must follow the field order of Kind. Several
    // neighbouring fields share a signature, such as start and end, and swapping those would still
    // compile.
    static const std::vector<Kind> all = {
        { "audio", TT::Audio,
          [] (auto& m, double s, double l, int t) { appendAudioClip (m, t, s, l, "clip" + juce::String (m.audioClips.size())); },
          [] (auto& m) { return m.audioClips.size(); },
          [] (auto& m, int i) { return at (m.audioClips, i).timelineStart; },
          [] (auto& m, int i) { return at (m.audioClips, i).timelineStart + at (m.audioClips, i).duration; },
          [] (auto& m, int i) { return at (m.audioClips, i).track; },
          [] (auto& m, int i) { return at (m.audioClips, i).name; },
          [] (auto& m, int i, double s, int t, bool u) { return m.moveAudioClip (i, s, u, t); },
          [] (auto& m, int i, double t) { return m.splitAudioClipAtTime (i, t); },
          [] (auto& m, int i) { return m.removeAudioClip (i); },
          [] (auto& m, int i, int t, double s) { return m.duplicateAudioClip (i, t, s); }, true, false },
        { "scene", TT::Scene,
          [] (auto& m, double s, double l, int t) { m.addSceneClip ("clip" + juce::String (m.sceneClips.size()), s, l, 0, 1, t, 1, 1); },
          [] (auto& m) { return m.sceneClips.size(); },
          [] (auto& m, int i) { return at (m.sceneClips, i).start; },
          [] (auto& m, int i) { return at (m.sceneClips, i).start + at (m.sceneClips, i).duration; },
          [] (auto& m, int i) { return at (m.sceneClips, i).track; },
          [] (auto& m, int i) { return at (m.sceneClips, i).name; },
          [] (auto& m, int i, double s, int t, bool u) { return m.moveSceneClip (i, s, t, u); },
          [] (auto& m, int i, double t) { return m.splitSceneClipAtTime (i, t); },
          [] (auto& m, int i) { return m.removeSceneClip (i); },
          [] (auto& m, int i, int t, double s) { return m.duplicateSceneClip (i, t, s); }, true, false },
        { "lyric", TT::Lyrics,
          [] (auto& m, double s, double l, int t) { m.addLyricClip (s, s + l, "clip" + juce::String (m.lyricClips.size()), t); },
          [] (auto& m) { return m.lyricClips.size(); },
          [] (auto& m, int i) { return at (m.lyricClips, i).start; },
          [] (auto& m, int i) { return at (m.lyricClips, i).end; },
          [] (auto& m, int i) { return at (m.lyricClips, i).track; },
          [] (auto& m, int i) { return at (m.lyricClips, i).text; },
          [] (auto& m, int i, double s, int t, bool u) { return m.moveLyricClip (i, s, t, u); },
          [] (auto& m, int i, double t) { return m.splitLyricClipAtTime (i, t); },
          [] (auto& m, int i) { return m.removeLyricClip (i); },
          [] (auto& m, int i, int t, double s) { return m.duplicateLyricClip (i, t, s); }, true, false },
        { "logo", TT::Logo,
          [] (auto& m, double s, double l, int t) { m.addLogoClip ("clip" + juce::String (m.logoClips.size()), s, l, t, {}); },
          [] (auto& m) { return m.logoClips.size(); },
          [] (auto& m, int i) { return at (m.logoClips, i).start; },
          [] (auto& m, int i) { return at (m.logoClips, i).start + at (m.logoClips, i).duration; },
          [] (auto& m, int i) { return at (m.logoClips, i).track; },
          [] (auto& m, int i) { return at (m.logoClips, i).name; },
          [] (auto& m, int i, double s, int t, bool u) { return m.moveLogoClip (i, s, t, u); },
          [] (auto& m, int i, double t) { return m.splitLogoClipAtTime (i, t); },
          [] (auto& m, int i) { return m.removeLogoClip (i); },
          [] (auto& m, int i, int t, double s) { return m.duplicateLogoClip (i, t, s); }, true, false },
        { "media", TT::Media,
          [] (auto& m, double s, double l, int t) {
              // The path need not exist: these cases look only at the clip's place, length and
              // name. The zeros leave the video's size, rate and length unspecified.
              m.addMediaClip ("clip" + juce::String (m.mediaClips.size()), juce::File ("/nonexistent/v.mp4"), s, l, t, 0, 0, 0, 0, {});
          },
          [] (auto& m) { return m.mediaClips.size(); },
          [] (auto& m, int i) { return at (m.mediaClips, i).timelineStart; },
          [] (auto& m, int i) { return at (m.mediaClips, i).timelineStart + at (m.mediaClips, i).duration; },
          [] (auto& m, int i) { return at (m.mediaClips, i).track; },
          [] (auto& m, int i) { return at (m.mediaClips, i).name; },
          [] (auto& m, int i, double s, int t, bool u) { return m.moveMediaClip (i, s, t, u); },
          [] (auto& m, int i, double t) { return m.splitMediaClipAtTime (i, t); },
          [] (auto& m, int i) { return m.removeMediaClip (i); },
          [] (auto& m, int i, int t, double s) { return m.duplicateMediaClip (i, t, s); }, false, true },
        { "fx", TT::FX,
          [] (auto& m, double s, double l, int t) { m.addFXClip ("clip" + juce::String (m.fxClips.size()), FXFilterType::Glitch, s, l, t, 1.0f); },
          [] (auto& m) { return m.fxClips.size(); },
          [] (auto& m, int i) { return at (m.fxClips, i).start; },
          [] (auto& m, int i) { return at (m.fxClips, i).start + at (m.fxClips, i).duration; },
          [] (auto& m, int i) { return at (m.fxClips, i).track; },
          [] (auto& m, int i) { return at (m.fxClips, i).name; },
          [] (auto& m, int i, double s, int t, bool u) { return m.moveFXClip (i, s, t, u); },
          [] (auto& m, int i, double t) { return m.splitFXClipAtTime (i, t); },
          [] (auto& m, int i) { return m.removeFXClip (i); },
          [] (auto& m, int i, int t, double s) { return m.duplicateFXClip (i, t, s); }, false, true },
    };
    return all;
}

/** Two tracks of every kind: A1 A2 | V1 V2 T1 T2 L1 L2 M1 M2 FX1 FX2. */
void twoTracksOfEach (TimelineModel& m)
{
    // The resulting indices are Audio 0-1, Scene 2-3, Lyrics 4-5, Logo 6-7, Media 8-9 and FX
    // 10-11. Tests below use these numbers directly, and the first track made later gets index 12,
    // so changing the order breaks them.
    setTracks (m, { TT::Audio, TT::Audio, TT::Scene, TT::Scene, TT::Lyrics, TT::Lyrics, TT::Logo, TT::Logo,
                    TT::Media, TT::Media, TT::FX, TT::FX });
}

int firstOf (TimelineModel& m, TT type) { return m.getFirstTrackOfType (type); }
} // namespace

TEST (ClipEditing, MoveClampsTheStartAndOnlyChangesToTracksOfItsKind)
{
    for (const auto& k : kinds())
    {
        TimelineModel m;
        twoTracksOfEach (m);
        // home + 1 is the second track of the same kind only because twoTracksOfEach places each
        // pair side by side.
        const int home = firstOf (m, k.type), other = home + 1;
        // Track 0 is an Audio track and so foreign to the other five kinds; audio itself uses
        // track 2, a Scene track.
        const int foreign = k.type == TT::Audio ? 2 : 0;
        k.add (m, 2.0, 3.0, home);
        ASSERT_EQ (k.count (m), 1u) << k.name;
        ASSERT_EQ (k.track (m, 0), home) << k.name;
        // Emptying the history first means that a later undo() returning true could only come from
        // the moves under test.
        m.undoManager.clearUndoHistory();

        struct Case
        {
            double start;
            int track;
            double expectedStart;
            int expectedTrack;
        };
        // The cases run in order on the same clip and build on each other: the third leaves it on
        // the second track, which is why the fourth expects that track and not home.
        const Case cases[] = {
            { -3.0, -1, 0.0, home },       // negative start clamps; negative track keeps it
            { 1.5, foreign, 1.5, home },   // a track of another kind is ignored
            { 4.0, other, 4.0, other },    // a track of its kind is taken
            { 5.0, 99, 5.0, other },       // a track that does not exist is ignored
        };
        for (const auto& c : cases)
        {
            EXPECT_TRUE (k.move (m, 0, c.start, c.track, false)) << k.name;
            EXPECT_DOUBLE_EQ (k.start (m, 0), c.expectedStart) << k.name << " " << c.start;
            EXPECT_DOUBLE_EQ (k.end (m, 0) - k.start (m, 0), 3.0) << k.name << ": the length stays";
            EXPECT_EQ (k.track (m, 0), c.expectedTrack) << k.name << " " << c.start;
        }
        EXPECT_FALSE (m.undo()) << k.name << ": drags record nothing";
        // Index 1 is just past the only clip. The undo flag is true here, so the undo() check that
        // follows also proves that a refused move records no empty step.
        EXPECT_FALSE (k.move (m, 1, 0.0, -1, true)) << k.name;
        EXPECT_FALSE (k.move (m, -1, 0.0, -1, true)) << k.name;
        EXPECT_FALSE (m.undo()) << k.name;
    }
}

TEST (ClipEditing, SplitRefusesTheEdgesAndPlacesTheSecondPart)
{
    for (const auto& k : kinds())
    {
        TimelineModel m;
        twoTracksOfEach (m);
        const int home = firstOf (m, k.type);
        k.add (m, 10.0, 4.0, home);
        k.add (m, 20.0, 4.0, home);
        k.add (m, 30.0, 4.0, home);
        m.undoManager.clearUndoHistory();

        // The clip spans 10 to 14. Besides the edges and times outside it, points 0.05 s from
        // either edge are refused, while 10.06 is accepted below.
        for (double t : { 10.0, 10.05, 13.95, 14.0, 9.0, 15.0 })
            EXPECT_FALSE (k.split (m, 0, t)) << k.name << " at " << t;
        // 12.0 lies inside clip 0, so only the index, one past the three clips, can be the cause
        // of the refusal.
        EXPECT_FALSE (k.split (m, 3, 12.0)) << k.name;
        EXPECT_FALSE (m.undo()) << k.name;

        const auto firstLabel = k.label (m, 0);
        ASSERT_TRUE (k.split (m, 0, 10.06)) << k.name;
        ASSERT_EQ (k.count (m), 4u);
        // With three clips before the split, the new part is at 1 when inserted after its source
        // and at 3 when appended.
        const int second = k.secondPartRightAfter ? 1 : 3;
        EXPECT_DOUBLE_EQ (k.start (m, 0), 10.0);
        EXPECT_DOUBLE_EQ (k.end (m, 0), 10.06);
        EXPECT_DOUBLE_EQ (k.start (m, second), 10.06);
        EXPECT_DOUBLE_EQ (k.end (m, second), 14.0);
        EXPECT_EQ (k.track (m, second), home);
        EXPECT_EQ (k.label (m, 0), firstLabel);
        // Callers that hold clip indices across a split depend on this difference: insertion turns
        // old index 1 into 2, whereas appending leaves old indices valid.
        if (k.secondPartRightAfter)
        {
            EXPECT_EQ (k.label (m, 2), "clip1") << k.name << ": later clips move down";
            EXPECT_EQ (k.label (m, 3), "clip2");
        }
        else
        {
            EXPECT_EQ (k.label (m, 1), "clip1") << k.name << ": the other clips keep their index";
        }
    }
}

TEST (ClipEditing, SecondPartNames)
{
    TimelineModel m;
    twoTracksOfEach (m);
    appendAudioClip (m, 0, 0.0, 4.0, "Beat");
    m.addSceneClip ("Scene", 0, 4, 0, 1, 2, 1, 1);
    m.addLyricClip (0, 4, "Sing", 4);
    m.addLogoClip ("Mark", 0, 4, 6, {});
    m.addMediaClip ("Film", juce::File ("/n/f.mp4"), 0, 4, 8, 0, 0, 0, 0, {});
    m.addFXClip ("Flash", FXFilterType::BeatStrobeFlash, 0, 4, 10, 1.0f);
    // Each list holds a single clip, so its second part is at index 1 whether the kind inserts or
    // appends.
    ASSERT_TRUE (m.splitAudioClipAtTime (0, 2));
    ASSERT_TRUE (m.splitSceneClipAtTime (0, 2));
    ASSERT_TRUE (m.splitLyricClipAtTime (0, 2));
    ASSERT_TRUE (m.splitLogoClipAtTime (0, 2));
    ASSERT_TRUE (m.splitMediaClipAtTime (0, 2));
    ASSERT_TRUE (m.splitFXClipAtTime (0, 2));
    // Only audio and media mark the second part, each with its own suffix; the other four kinds
    // repeat the name or text unchanged.
    EXPECT_EQ (m.audioClips[1].name, "Beat (Part 2)");
    EXPECT_EQ (m.sceneClips[1].name, "Scene");
    EXPECT_EQ (m.lyricClips[1].text, "Sing");
    EXPECT_EQ (m.logoClips[1].name, "Mark");
    EXPECT_EQ (m.mediaClips[1].name, "Film (Split)");
    EXPECT_EQ (m.fxClips[1].name, "Flash");
    EXPECT_EQ (m.fxClips[1].filterType, FXFilterType::BeatStrobeFlash);
}

TEST (ClipEditing, AudioSplitKeepsTheSourcePositionFadesAndSamples)
{
    TimelineModel m;
    m.resetToBlankProject();
    appendAudioClip (m, 0, 2.0, 6.0, "Beat", 1000.0, 20000);
    {
        // The test writes clip fields directly, without a model method that could take the lock
        // for it, so it holds the model's lock itself.
        const juce::ScopedLock sl (m.lock);
        m.audioClips[0].sourceOffset = 1.5;
        m.audioClips[0].fadeIn = 0.3;
        m.audioClips[0].fadeOut = 0.4;
        m.audioClips[0].gainLinear = 0.7f;
    }
    // A copy, not a reference, because the split shortens this clip in place and inserts another
    // into the vector.
    const auto whole = m.audioClips[0];
    // Maps a timeline time to a position in the source. At 6.3 the whole clip gives 1.5 + 4.3 =
    // 5.8; the second part starts at 5.0 with offset 1.5 + 3.0 = 4.5 and gives 4.5 + 1.3 = 5.8, so
    // playback continues unbroken across the cut.
    auto sourcePos = [] (const AudioClip& c, double t) { return c.sourceOffset + (t - c.timelineStart); };

    ASSERT_TRUE (m.splitAudioClipAtTime (0, 5.0));
    // References are taken only after the split, since inserting into the vector may move its
    // elements.
    const auto& a = m.audioClips[0];
    const auto& b = m.audioClips[1];
    for (double t : { 5.0, 6.3, 7.99 })
        EXPECT_DOUBLE_EQ (sourcePos (b, t), sourcePos (whole, t)) << t;
    for (double t : { 2.0, 4.9 })
        EXPECT_DOUBLE_EQ (sourcePos (a, t), sourcePos (whole, t)) << t;
    EXPECT_DOUBLE_EQ (a.duration, 3.0);
    EXPECT_DOUBLE_EQ (b.duration, 3.0);
    for (const auto* part : { &a, &b })
    {
        // Both parts keep both fade lengths, including those at the new cut; the split does not
        // divide or clear them.
        EXPECT_EQ (part->fadeIn, 0.3);
        EXPECT_EQ (part->fadeOut, 0.4);
        EXPECT_EQ (part->gainLinear, 0.7f);
        // Comparing pointers shows that the parts share one sample buffer rather than each holding
        // a copy.
        EXPECT_EQ (part->buffer.get(), whole.buffer.get());
        EXPECT_EQ (part->waveformPeaks.size(), 256u);
    }
    EXPECT_NE (a.waveformPeaks, whole.waveformPeaks) << "peaks follow the shorter span";
}

TEST (ClipEditing, AudioEditsLeaveEveryClipWithThePeaksOfItsOwnSpan)
{
    // The edits work their peaks out before they take the model's lock; whatever the route, each
    // clip must end with exactly the peaks of the samples it now plays.
    TimelineModel m;
    m.resetToBlankProject();
    appendAudioClip (m, 0, 2.0, 6.0, "Beat", 1000.0, 20000);
    // Recomputes the peaks on a copy of each clip and compares them with the stored ones. Working
    // on a copy keeps the check from repairing stale peaks in the model, which would hide a
    // failure in a later step.
    const auto expectOwnPeaks = [&m] (const char* step) {
        const juce::ScopedLock sl (m.lock);
        for (const auto& c : m.audioClips)
        {
            auto fresh = c;
            TimelineModel::computeWaveformPeaks (fresh);
            EXPECT_EQ (c.waveformPeaks, fresh.waveformPeaks) << step << ": " << c.name;
        }
    };

    const auto original = m.audioClips[0].waveformPeaks;
    // Arguments are index, start, duration, source offset and the undo flag. The clip now covers 3
    // to 7 and reads its source from 2.5, so both the length and the beginning of the span change.
    ASSERT_TRUE (m.trimAudioClip (0, 3.0, 4.0, 2.5, true));
    expectOwnPeaks ("trim with an offset");
    EXPECT_NE (m.audioClips[0].waveformPeaks, original);
    // A negative offset keeps 2.5 and only the length changes. The clip then covers 3 to 6, which
    // puts the split at 4.0 safely inside it.
    ASSERT_TRUE (m.trimAudioClip (0, 3.0, 3.0, -1.0, false));
    expectOwnPeaks ("trim keeping the offset");
    ASSERT_TRUE (m.splitAudioClipAtTime (0, 4.0));
    expectOwnPeaks ("split");
    // The parts play different stretches of the source, so equal peaks would mean that one of them
    // still carried the peaks of the other or of the whole.
    EXPECT_NE (m.audioClips[0].waveformPeaks, m.audioClips[1].waveformPeaks);
    ASSERT_GE (m.duplicateAudioClip (1, 0, -1.0), 0);
    expectOwnPeaks ("duplicate");
    // Clips brought back by undo must also carry peaks matching their restored spans, not those of
    // the state just left.
    ASSERT_TRUE (m.undo());
    ASSERT_TRUE (m.undo());
    expectOwnPeaks ("undo");

    // An index without a clip must be refused even though peaks are prepared ahead of the edit:
    // trim and split return false, duplicate returns -1.
    EXPECT_FALSE (m.trimAudioClip (9, 0.0, 1.0, 0.0, true));
    EXPECT_FALSE (m.splitAudioClipAtTime (9, 1.0));
    EXPECT_EQ (m.duplicateAudioClip (9, 0, -1.0), -1);
}

TEST (ClipEditing, MediaSplitAdvancesTheSourceBySpeed)
{
    TimelineModel m;
    m.addMediaClip ("Film", juce::File ("/n/f.mp4"), 4.0, 10.0, 1, 1280, 720, 25.0, 60.0, {});
    {
        // addMediaClip has no parameters for speed, offset or opacity, so they are set on the
        // stored clip under the lock.
        const juce::ScopedLock sl (m.lock);
        m.mediaClips[0].playbackSpeed = 2.0f;
        m.mediaClips[0].sourceOffset = 1.0;
        m.mediaClips[0].opacity = 0.4f;
    }
    ASSERT_TRUE (m.splitMediaClipAtTime (0, 7.0));
    const auto& b = m.mediaClips[1];
    // The cut is 3 s into the clip and at double speed that uses 6 s of source: 1.0 + (7.0 - 4.0)
    // * 2 = 7.0. That this equals the start and the duration (4 + 10 - 7) checked next is a
    // coincidence of the numbers.
    EXPECT_DOUBLE_EQ (b.sourceOffset, 7.0);
    EXPECT_DOUBLE_EQ (b.timelineStart, 7.0);
    EXPECT_DOUBLE_EQ (b.duration, 7.0);
    EXPECT_EQ (b.opacity, 0.4f);
    EXPECT_EQ (b.videoWidth, 1280);
    EXPECT_EQ (b.videoDuration, 60.0);
    EXPECT_DOUBLE_EQ (m.mediaClips[0].sourceOffset, 1.0);
}

TEST (ClipEditing, RemoveShiftsLaterClipsDown)
{
    for (const auto& k : kinds())
    {
        TimelineModel m;
        twoTracksOfEach (m);
        const int home = firstOf (m, k.type);
        for (int i = 0; i < 3; ++i)
            k.add (m, i * 5.0, 4.0, home);
        // Both refusals come before the successful removal, so the count of 2 below also shows
        // that they removed nothing.
        EXPECT_FALSE (k.remove (m, 3)) << k.name;
        EXPECT_FALSE (k.remove (m, -1)) << k.name;
        ASSERT_TRUE (k.remove (m, 0)) << k.name;
        ASSERT_EQ (k.count (m), 2u);
        EXPECT_EQ (k.label (m, 0), "clip1") << k.name;
        EXPECT_EQ (k.label (m, 1), "clip2") << k.name;
    }
}

TEST (ClipEditing, DuplicateLandsAfterTheSourceAndPastOverlaps)
{
    for (const auto& k : kinds())
    {
        // Audio, media and FX copies are marked in their name; scene, lyric and logo copies are
        // indistinguishable by label, so the test finds copies by returned index.
        const juce::String suffix = (k.type == TT::Audio || k.type == TT::Media || k.type == TT::FX) ? " (Copy)" : "";
        {
            // Right after the source; clips that follow without gaps push the copy past them.
            TimelineModel m;
            twoTracksOfEach (m);
            const int home = firstOf (m, k.type);
            k.add (m, 0.0, 2.0, home);
            k.add (m, 2.0, 2.0, home);
            k.add (m, 4.0, 2.0, home);
            k.add (m, 10.0, 1.0, home + 1); // another track does not push
            // The copy wants to start at 2.0. On its own track the clip at 2-4 pushes it to 4 and
            // the clip at 4-6 pushes it to 6. Copies are appended for all kinds, so with four
            // clips present the result is index 4, even for kinds whose split inserts.
            EXPECT_EQ (k.duplicate (m, 0, -1, -1.0), 4) << k.name;
            if (k.duplicateSeeksFreeTrack)
            {
                // No track named: the first track of its kind free over [2, 4] is the second one.
                EXPECT_EQ (k.track (m, 4), home + 1) << k.name;
                // The second track holds only the clip at 10-11, so the copy fits there at 2-4 and
                // need not move in time.
                EXPECT_DOUBLE_EQ (k.start (m, 4), 2.0) << k.name;
            }
            else
            {
                EXPECT_EQ (k.track (m, 4), home) << k.name;
                EXPECT_DOUBLE_EQ (k.start (m, 4), 6.0) << k.name;
                EXPECT_DOUBLE_EQ (k.end (m, 4), 8.0) << k.name;
            }
            EXPECT_EQ (k.label (m, 4), "clip0" + suffix) << k.name;
            EXPECT_EQ (k.duplicate (m, 9, -1, -1.0), -1) << k.name;
        }
        {
            // An overlap of 0.01 s or less does not push; a larger one does.
            TimelineModel m;
            twoTracksOfEach (m);
            const int home = firstOf (m, k.type);
            k.add (m, 0.0, 2.0, home);
            k.add (m, 3.995, 2.0, home);
            // The copy spans 2.0 to 4.0 and overlaps the clip at 3.995 by 0.005 s, which is
            // tolerated. Naming the home track keeps media and FX on it as well, so all six kinds
            // follow the same pushing rule here.
            EXPECT_EQ (k.duplicate (m, 0, home, 2.0), 2);
            EXPECT_DOUBLE_EQ (k.start (m, 2), 2.0) << k.name;
            EXPECT_EQ (k.duplicate (m, 0, home, 2.5), 3);
            // The copy wanted 2.5 to 4.5, which collides both with the copy at 2.0-4.0 and with
            // the clip at 3.995. It ends up at that clip's end, 3.995 + 2.0 = 5.995.
            EXPECT_DOUBLE_EQ (k.start (m, 3), 5.995) << k.name << ": pushed past the second clip";
        }
        {
            // Pasting onto a track of its kind, or of another kind.
            TimelineModel m;
            twoTracksOfEach (m);
            const int home = firstOf (m, k.type);
            k.add (m, 0.0, 2.0, home);
            // The same time as the source is allowed, because overlaps count only within one
            // track.
            EXPECT_EQ (k.duplicate (m, 0, home + 1, 0.0), 1);
            EXPECT_EQ (k.track (m, 1), home + 1) << k.name;
            EXPECT_DOUBLE_EQ (k.start (m, 1), 0.0) << k.name;

            const int foreign = k.type == TT::Audio ? 2 : 0;
            EXPECT_EQ (k.duplicate (m, 0, foreign, 0.0), 2);
            if (k.duplicateSeeksFreeTrack)
            {
                // The source fills its own track over 0-2 and the previous copy fills the second
                // one, so nothing is free at 0.0. Twelve tracks exist, so the new one is index 12
                // and the copy keeps its start.
                EXPECT_EQ (k.track (m, 2), 12) << k.name << ": both tracks of its kind are taken, a new one is made";
                EXPECT_EQ (m.tracks[12].type, k.type) << k.name;
                EXPECT_DOUBLE_EQ (k.start (m, 2), 0.0) << k.name;
            }
            else
            {
                EXPECT_EQ (k.track (m, 2), home) << k.name << ": the source's track";
                // The unsuitable target is replaced by the source's track, where the wanted start
                // 0.0 collides with the source at 0-2 and is pushed to 2.0.
                EXPECT_DOUBLE_EQ (k.start (m, 2), 2.0) << k.name;
            }
        }
    }
}

TEST (ClipEditing, MediaAndFXDuplicatesMakeATrackWhenNoneIsFree)
{
    TimelineModel m; // A1, M1, V1, T1
    m.addMediaClip ("Film", juce::File ("/n/f.mp4"), 0, 4, 1, 0, 0, 0, 0, {});
    m.addMediaClip ("Other", juce::File ("/n/g.mp4"), 4, 4, 1, 0, 0, 0, 0, {});
    // The only Media track is taken over 4-8 by "Other", so the copy cannot stay at 4.0 there; a
    // track is added at index 4 rather than the start being moved.
    EXPECT_EQ (m.duplicateMediaClip (0, -1, 4.0), 2);
    ASSERT_EQ (m.tracks.size(), 5u);
    EXPECT_EQ (m.tracks[4].type, TT::Media);
    EXPECT_EQ (m.mediaClips[2].track, 4);
    EXPECT_DOUBLE_EQ (m.mediaClips[2].timelineStart, 4.0);
    ASSERT_TRUE (m.undo());
    EXPECT_EQ (m.tracks.size(), 4u) << "the made track belongs to the duplicate's undo step";
}

TEST (ClipEditing, TrimsClampPerKind)
{
    TimelineModel m;
    twoTracksOfEach (m);
    appendAudioClip (m, 0, 1.0, 4.0, "Beat", 1000.0, 20000);
    m.addSceneClip ("s", 0, 4, 0, 1, 2, 1, 1);
    m.addLyricClip (0, 4, "t", 4);
    m.addLogoClip ("l", 0, 4, 6, {});
    m.addMediaClip ("m", juce::File ("/n/m.mp4"), 0, 4, 8, 0, 0, 0, 0, {});
    m.addFXClip ("f", FXFilterType::Glitch, 0, 4, 10, 1.0f);
    {
        // New media clips start with offset 0, so a distinct value is needed to tell a kept offset
        // from one that was reset.
        const juce::ScopedLock sl (m.lock);
        m.mediaClips[0].sourceOffset = 3.0;
    }
    m.undoManager.clearUndoHistory();

    // Each kind has its own shortest length: scene 0.2, logo, FX and audio 0.1. The result is the
    // limit itself, so exact comparison works, and a negative length as in the FX case is treated
    // like a short one.
    EXPECT_TRUE (m.trimSceneClip (0, -1, 0.05, false));
    EXPECT_EQ (m.sceneClips[0].start, 0.0);
    EXPECT_EQ (m.sceneClips[0].duration, 0.2);
    EXPECT_TRUE (m.trimLogoClip (0, 1, 0.05, false));
    EXPECT_EQ (m.logoClips[0].duration, 0.1);
    EXPECT_TRUE (m.trimFXClip (0, 1, -2, false));
    EXPECT_EQ (m.fxClips[0].duration, 0.1);
    // Lyric trims take a start and an end, not a length. An end before the start does not swap the
    // two; the start wins and the end becomes 3 + 0.2.
    EXPECT_TRUE (m.trimLyricClip (0, 3, 2, false));
    EXPECT_EQ (m.lyricClips[0].start, 3.0);
    EXPECT_DOUBLE_EQ (m.lyricClips[0].end, 3.2);
    EXPECT_TRUE (m.trimMediaClip (0, 1.5, 2, -1, false));
    EXPECT_EQ (m.mediaClips[0].sourceOffset, 3.0) << "offset -1 keeps the offset";
    EXPECT_EQ (m.mediaClips[0].timelineStart, 1.5);

    const auto oldPeaks = m.audioClips[0].waveformPeaks;
    EXPECT_TRUE (m.trimAudioClip (0, 2.0, 0.01, 1.0, false));
    EXPECT_EQ (m.audioClips[0].duration, 0.1);
    EXPECT_EQ (m.audioClips[0].sourceOffset, 1.0);
    EXPECT_NE (m.audioClips[0].waveformPeaks, oldPeaks);
    // Negative offsets other than -1 also mean "keep": -0.5 leaves the 1.0 set by the trim before
    // it.
    EXPECT_TRUE (m.trimAudioClip (0, 2.0, 3.0, -0.5, false));
    EXPECT_EQ (m.audioClips[0].sourceOffset, 1.0);
    EXPECT_EQ (m.audioClips[0].fadeIn, 0.08) << "trims leave the fades";

    EXPECT_FALSE (m.trimSceneClip (1, 0, 1, true));
    // Covers the whole test: the successful trims all passed false for the undo flag, and the
    // refused one passed true but must not leave a step either.
    EXPECT_FALSE (m.undo());
}

TEST (ClipEditing, LyricMoveKeepsItsLengthAtLeastTheMinimum)
{
    TimelineModel m;
    m.resetToBlankProject();
    {
        const juce::ScopedLock sl (m.lock);
        // Written straight into the list because addLyricClip would lengthen it. The stored length
        // is 0.05 s, so the move has to raise it to 0.2 and end at 2.0 + 0.2 instead of 2.05.
        m.lyricClips.push_back ({ 3, 1.0, 1.05, "short" }); // as a project file may bring it
    }
    ASSERT_TRUE (m.moveLyricClip (0, 2.0, -1, false));
    EXPECT_EQ (m.lyricClips[0].start, 2.0);
    EXPECT_DOUBLE_EQ (m.lyricClips[0].end, 2.2);
}

TEST (ClipEditing, FadesTransformsAndFilters)
{
    TimelineModel m;
    twoTracksOfEach (m);
    appendAudioClip (m, 0, 0.0, 4.0);
    // A fade-in longer than the 4 s clip is cut to 2.0 and a negative fade-out becomes 0, so the
    // call succeeds with adjusted values instead of being refused.
    EXPECT_TRUE (m.setAudioClipFades (0, 10, -1, false));
    EXPECT_EQ (m.audioClips[0].fadeIn, 2.0);
    EXPECT_EQ (m.audioClips[0].fadeOut, 0.0);
    EXPECT_FALSE (m.setAudioClipFades (1, 1, 1, true));

    m.addSceneClip ("s", 0, 4, 0, 1, 2, 1, 1);
    m.addMediaClip ("m", juce::File ("/n/m.mp4"), 0, 4, 8, 0, 0, 0, 0, {});
    // Each value lies outside its range, and together they touch both ends: position 3 becomes 2
    // and -2 becomes -1, scale 0 becomes 0.05 and 9 becomes 4. The lower scale limit keeps a clip
    // from collapsing to no size.
    EXPECT_TRUE (m.setSceneClipTransform (0, 3, -2, 0, 9, false));
    EXPECT_TRUE (m.setMediaClipTransform (0, 3, -2, 0, 9, false));
    // The values are copied into tuples so that the same four assertions hold scene and media
    // clips to identical limits.
    for (auto [x, y, sx, sy] : { std::tuple (m.sceneClips[0].posX, m.sceneClips[0].posY, m.sceneClips[0].scaleX, m.sceneClips[0].scaleY),
                                 std::tuple (m.mediaClips[0].posX, m.mediaClips[0].posY, m.mediaClips[0].scaleX, m.mediaClips[0].scaleY) })
    {
        EXPECT_EQ (x, 2.0f);
        EXPECT_EQ (y, -1.0f);
        EXPECT_EQ (sx, 0.05f);
        EXPECT_EQ (sy, 4.0f);
    }

    m.addFXClip ("Custom", FXFilterType::Glitch, 0, 4, 10, 3.0f);
    EXPECT_EQ (m.fxClips[0].intensity, 1.0f);
    // Changing the filter replaces the clip's name, even a custom one, with the filter's display
    // name. Values outside 0 to 11 are stored as given and get the generic name, so code reading
    // filterType must cope with unknown values.
    const std::pair<int, const char*> filters[] = { { 3, "CRT Scanlines" }, { 0, "Glitch" }, { 11, "Beat Strobe Flash" },
                                                    { 12, "Video FX Filter" }, { -1, "Video FX Filter" } };
    for (auto [value, name] : filters)
    {
        EXPECT_TRUE (m.setFXClipFilterType (0, (FXFilterType) value));
        EXPECT_EQ (m.fxClips[0].name, name) << value;
        EXPECT_EQ ((int) m.fxClips[0].filterType, value);
    }
    EXPECT_TRUE (m.setFXClipIntensity (0, -0.5f));
    EXPECT_EQ (m.fxClips[0].intensity, 0.0f);
    EXPECT_TRUE (m.setFXClipIntensity (0, 0.25f));
    EXPECT_EQ (m.fxClips[0].intensity, 0.25f);
}

TEST (ClipEditing, AddsClampAndPickTracks)
{
    TimelineModel m; // A1, M1, V1, T1
    m.resetToBlankProject();
    // The 0.1 s length is raised to 0.2 by moving the end. With no track named, the clip lands on
    // T1 at index 3, which is still empty.
    m.addLyricClip (5, 5.1, "hello", -1);
    ASSERT_EQ (m.lyricClips.size(), 1u);
    EXPECT_EQ (m.lyricClips[0].start, 5.0);
    EXPECT_DOUBLE_EQ (m.lyricClips[0].end, 5.2);
    EXPECT_EQ (m.lyricClips[0].track, 3);
    // "hello" occupies T1 from 5.0 to 5.2, so a clip from 5.1 does not fit there. A track is
    // inserted at index 1, which moves T1 from 3 to 4, and the first clip's stored track number
    // must follow.
    m.addLyricClip (5.1, 6, "", 2); // a Scene track does not fit: a free Lyrics track is sought
    EXPECT_EQ (m.lyricClips[1].track, 1); // made in front of the pictures
    EXPECT_EQ (m.tracks[1].type, TT::Lyrics);
    EXPECT_EQ (m.lyricClips[0].track, 4);
    EXPECT_EQ (m.lyricClips[1].text, "");

    m.addLogoClip ({}, -4, 0.1, -1, juce::File ("/logos/brand.png"));
    ASSERT_EQ (m.logoClips.size(), 1u);
    EXPECT_EQ (m.logoClips[0].name, "Logo");
    EXPECT_EQ (m.logoClips[0].start, 0.0);
    // Adding has a longer minimum than trimming for logos and FX: 0.25 s here against the 0.1 s a
    // trim allows.
    EXPECT_EQ (m.logoClips[0].duration, 0.25);
    EXPECT_EQ (m.logoClips[0].sourceFile, "/logos/brand.png");
    // The track is looked up through the clip's own index, because adding may have created and
    // inserted it.
    EXPECT_EQ (m.tracks[(size_t) m.logoClips[0].track].type, TT::Logo);

    m.addFXClip ({}, FXFilterType::HueSpectrumShift, 1, 0.1, -1, -2.0f);
    // An empty name falls back to the filter's display name, where a logo falls back to the fixed
    // word "Logo".
    EXPECT_EQ (m.fxClips[0].name, "Hue Spectrum Shift");
    EXPECT_EQ (m.fxClips[0].duration, 0.25);
    EXPECT_EQ (m.fxClips[0].intensity, 0.0f);

    m.addSceneClip ("s", -1, 0.1, 0, 1, 0, 1, 1); // Audio track does not fit
    EXPECT_EQ (m.sceneClips[0].start, 0.0);
    EXPECT_EQ (m.sceneClips[0].duration, 0.2);
    EXPECT_EQ (m.sceneClips[0].track, 3);
    // Two lyrics, a logo, an FX and a scene clip make five steps: making a track or adjusting
    // values does not add a step of its own.
    EXPECT_EQ (undoCount (m), 5);
}

TEST (ClipEditing, AddMediaClipBuildsTheRecord)
{
    ScopedTempDir dir;
    // A real image file is needed, since the clip is expected to hold the decoded picture and a
    // thumbnail drawn from it.
    const auto png = dir / "still.png";
    {
        // The inner scope closes the output stream before the model opens the file; otherwise
        // buffered bytes might not be on disk yet.
        juce::Image image (juce::Image::RGB, 64, 48, true);
        image.clear (image.getBounds(), juce::Colours::orange);
        juce::FileOutputStream out (png);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    TimelineModel m;
    // Every argument needs a fallback here: empty name, negative start, too short a length, a
    // Scene track, and no positive width, height, rate or source length.
    m.addMediaClip ({}, png, -1, 0.1, 2, 0, -1, 0, 0, {});
    ASSERT_EQ (m.mediaClips.size(), 1u);
    const auto& still = m.mediaClips[0];
    // An empty name is replaced by the file name without its extension.
    EXPECT_EQ (still.name, "still");
    EXPECT_EQ (still.sourceFile, png.getFullPathName());
    EXPECT_EQ (still.track, 1) << "V1 is not a Media track; M1 is free";
    EXPECT_EQ (still.timelineStart, 0.0);
    EXPECT_EQ (still.duration, 0.25);
    EXPECT_TRUE (still.isStaticImage);
    ASSERT_TRUE (still.staticImage.isValid());
    EXPECT_EQ (still.staticImage.getWidth(), 64);
    ASSERT_TRUE (still.thumbnail.isValid());
    // The thumbnail has a fixed size of 160 by 90, whatever the picture's own 64 by 48.
    EXPECT_EQ (still.thumbnail.getWidth(), 160);
    EXPECT_EQ (still.thumbnail.getHeight(), 90);
    // Width and height were given as 0 and -1. The fallback is 1920 by 1080, not the size of the
    // decoded picture.
    EXPECT_EQ (still.videoWidth, 1920);
    EXPECT_EQ (still.videoHeight, 1080);
    EXPECT_EQ (still.videoFps, 30.0);
    // Without a source length the clip's own length is used, after it was raised from 0.1 to 0.25.
    EXPECT_EQ (still.videoDuration, 0.25);
    EXPECT_EQ (lastUndoName (m), "Add Media Clip");

    juce::Image thumb (juce::Image::ARGB, 160, 90, true);
    // The file does not exist, yet the clip is added with the details passed in. The extension is
    // not that of a still, so no picture is loaded.
    m.addMediaClip ("Film", juce::File ("/missing/film.MOV"), 8, 12, 1, 1280, 720, 24, 30, thumb);
    // Taken anew after the second add: growing the vector may move its elements, and the earlier
    // reference must not be used from here on.
    const auto& film = m.mediaClips[1];
    EXPECT_EQ (film.name, "Film");
    EXPECT_FALSE (film.isStaticImage);
    EXPECT_FALSE (film.staticImage.isValid());
    // Comparing juce::Image objects compares the pixel data they share, so this shows that the
    // passed thumbnail was kept and not redrawn.
    EXPECT_TRUE (film.thumbnail == thumb);
    EXPECT_EQ (film.videoWidth, 1280);
    EXPECT_EQ (film.videoFps, 24.0);
    EXPECT_EQ (film.videoDuration, 30.0);
    EXPECT_EQ (film.sourceOffset, 0.0);
    EXPECT_EQ (film.playbackSpeed, 1.0f);
    EXPECT_TRUE (film.looping);
}

TEST (ClipEditing, WaveformPeaksFollowTheClipSpan)
{
    AudioClip c;
    c.sampleRate = 100.0;
    // 100 samples at 100 per second make 1 s of source. The values are negative so that the test
    // notices peaks taken without the absolute value, and the last one exceeds 1 to reach the
    // clipping.
    c.buffer = makeBuffer (100, [] (int i) { return i == 99 ? 1.5f : -0.005f * (float) i; });
    c.duration = 5.0; // longer than the 1 s source
    TimelineModel::computeWaveformPeaks (c);
    ASSERT_EQ (c.waveformPeaks.size(), 256u);
    // The span stops at the end of the source, leaving 100 samples for 256 peaks, so each sample
    // gets a peak of its own: sample 40 is -0.2 and peak 40 is 0.2.
    for (int i = 0; i < 99; ++i)
        ASSERT_FLOAT_EQ (c.waveformPeaks[(size_t) i], 0.005f * (float) i) << i;
    EXPECT_EQ (c.waveformPeaks[99], 1.0f) << "clipped at 1";
    // Peaks beyond the available samples stay 0; the 100 values are not stretched over the clip's
    // 5 s.
    for (int i = 100; i < 256; ++i)
        ASSERT_EQ (c.waveformPeaks[(size_t) i], 0.0f) << i;

    // 50 s is sample 5000 of 100. The start is held at sample 99, whose 1.5 shows up as the
    // clipped 1.0 in the first peak.
    c.sourceOffset = 50.0; // beyond the end: only the last sample
    TimelineModel::computeWaveformPeaks (c);
    EXPECT_EQ (c.waveformPeaks[0], 1.0f);
    for (int i = 1; i < 256; ++i)
        ASSERT_EQ (c.waveformPeaks[(size_t) i], 0.0f) << i;

    // A clip without samples still gets 256 zeros. This also proves that the peaks of the previous
    // call are overwritten, so code that draws them can count on the size.
    c.buffer = nullptr;
    TimelineModel::computeWaveformPeaks (c);
    EXPECT_EQ (c.waveformPeaks, std::vector<float> (256, 0.0f));
}
