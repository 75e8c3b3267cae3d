// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimelineTestHelpers.h"
#include <functional>

using namespace gwk;
using namespace gwk::test;
using TT = TimelineTrackType;

namespace
{
// Drives a timeline model through seeded random edits, many with out-of-range arguments, and
// checks that the document stays well formed and that its history replays exactly. The checker
// takes the model's lock and tests track order, value ranges and the match between each clip and
// its track; the test calls it after each edit and again after each undo. Snapshots taken at the
// start and after each recorded step are the states that full undo and full redo must reach. A
// failed assertion in the checker only leaves the checker, so the edit loop has to ask for fatal
// failures itself.
void expectInvariants (TimelineModel& m, const juce::String& context)
{
    const juce::ScopedLock sl (m.lock);
    const int n = (int) m.tracks.size();
    ASSERT_GE (n, 1) << context;

    // Latches at the first non-audio track, so the order Audio, Scene, Audio fails on the third
    // track.
    bool seenOther = false;
    for (const auto& t : m.tracks)
    {
        if (t.type == TT::Audio)
        {
            ASSERT_FALSE (seenOther) << context << ": Audio tracks form the top block";
        }
        else
        {
            seenOther = true;
        }
        ASSERT_TRUE (t.height >= 18 && t.height <= 320) << context;
        ASSERT_EQ (t.automationParamID, t.activeAutomationParamID) << context;
        if (t.type == TT::FX)
        {
            // Routes are track indices, so they must stay below the track count even after a
            // removal; -1 is the only other value accepted.
            ASSERT_TRUE (t.targetRouteTrack >= -1 && t.targetRouteTrack < n) << context << ": route " << t.targetRouteTrack;
        }
    }

    // A failed assertion returns from this lambda only, so the remaining clip kinds are still
    // checked.
    auto check = [&] (const auto& list, TT type, const char* kind) {
        for (const auto& c : list)
        {
            // Must come before the type check: failing here returns before a bad index reaches the
            // tracks vector.
            ASSERT_TRUE (c.track >= 0 && c.track < n) << context << ": " << kind << " clip on track " << c.track;
            ASSERT_EQ (m.tracks[(size_t) c.track].type, type) << context << ": " << kind << " clip on a track of another kind";
        }
    };
    check (m.audioClips, TT::Audio, "audio");
    check (m.sceneClips, TT::Scene, "scene");
    check (m.lyricClips, TT::Lyrics, "lyric");
    check (m.logoClips, TT::Logo, "logo");
    check (m.mediaClips, TT::Media, "media");
    check (m.fxClips, TT::FX, "fx");

    for (const auto& c : m.sceneClips)
    {
        // The edits ask for modes from -20 to 99, so the model has to bring them into this range
        // or refuse them.
        ASSERT_TRUE (c.visualMode == -1 || (c.visualMode >= 0 && c.visualMode <= 79)) << context;
        ASSERT_TRUE (c.gridRows >= 1 && c.gridRows <= 6 && c.gridCols >= 1 && c.gridCols <= 6) << context;
        ASSERT_TRUE (c.start >= 0.0 && c.duration > 0.0) << context;
    }
    for (const auto& c : m.lyricClips)
        ASSERT_TRUE (c.start >= 0.0 && c.end > c.start) << context;
    for (const auto& c : m.audioClips)
        ASSERT_TRUE (c.timelineStart >= 0.0 && c.duration > 0.0 && c.fadeIn >= 0.0 && c.fadeOut >= 0.0) << context;
}
} // namespace

TEST (TimelineProperties, RandomEditsKeepTheInvariantsAndUndoToTheStart)
{
    // Fixed seeds let a failure be replayed from the seed and edit number in its message.
    for (int seed : { 1, 2, 3, 4, 5, 6 })
    {
        juce::Random rng (seed);
        TimelineModel m;
        appendAudioClip (m, 0, 0.0, 8.0, "Loop");
        m.addSceneClip ("Intro", 0, 4, 0, -1, 2, 1, 1);
        m.addLyricClip (1, 3, "words", 3);
        m.addFXClip ({}, FXFilterType::Glitch, 0, 2, -1, 1.0f);
        m.addLogoClip ({}, 0, 4, -1, {});
        m.addMediaClip ("v", juce::File ("/n/v.mp4"), 0, 4, 1, 0, 0, 0, 0, {});
        // Drops any steps recorded while building the document, so undo cannot go back past it.
        m.undoManager.clearUndoHistory();

        // The upper bound is exclusive: with 3 tracks this yields -2 to 4, so -2, -1, 3 and 4 are
        // invalid on purpose.
        auto anyTrack = [&] { return rng.nextInt (juce::Range<int> (-2, (int) m.tracks.size() + 2)); };
        // With an empty list this gives -1 or 0, both invalid, so edits on absent clips are
        // exercised too.
        auto anyClip = [&] (size_t size) { return rng.nextInt (juce::Range<int> (-1, (int) size + 1)); };
        // Spans -5 up to just under 35, so negative times occur, and two independent draws may put
        // an end before its start.
        auto anyTime = [&] { return rng.nextDouble() * 40.0 - 5.0; };
        auto anyType = [&] { return (TT) rng.nextInt (6); };

        // The position in this list is the "kind" printed on failure. Inserting, removing or
        // reordering entries changes which edits each seed runs. Sizes are read through references
        // when an edit runs, not when the list is built.
        const std::vector<std::function<void()>> edits = {
            [&] { m.addTrack (anyType()); },
            [&] { m.duplicateTrack (anyTrack(), rng.nextBool(), rng.nextBool()); },
            [&] { m.removeTrack (anyTrack()); },
            [&] { m.moveTrack (anyTrack(), anyTrack()); },
            [&] { m.renameTrack (anyTrack(), "R" + juce::String (rng.nextInt (100))); },
            [&] { m.setTrackMuted (anyTrack(), rng.nextBool()); },
            [&] { m.setTrackHeight (anyTrack(), rng.nextInt (juce::Range<int> (-100, 600))); },
            [&] { m.addSceneClip ("S", anyTime(), rng.nextDouble() * 6, rng.nextInt (14) - 1, rng.nextInt (100) - 10, anyTrack(),
                                  rng.nextInt (10) - 2, rng.nextInt (10) - 2); },
            [&] { m.addLyricClip (anyTime(), anyTime(), "L", anyTrack()); },
            [&] { m.addFXClip ({}, (FXFilterType) rng.nextInt (14), anyTime(), rng.nextDouble() * 4, anyTrack(), rng.nextFloat() * 2); },
            [&] { m.addLogoClip ({}, anyTime(), rng.nextDouble() * 4, anyTrack(), {}); },
            [&] { m.addMediaClip ({}, juce::File ("/n/x.mov"), anyTime(), rng.nextDouble() * 9, anyTrack(), 0, 0, 0, 0, {}); },
            [&] { m.moveAudioClip (anyClip (m.audioClips.size()), anyTime(), rng.nextBool(), anyTrack()); },
            [&] { m.moveSceneClip (anyClip (m.sceneClips.size()), anyTime(), anyTrack(), rng.nextBool()); },
            [&] { m.moveLyricClip (anyClip (m.lyricClips.size()), anyTime(), anyTrack(), rng.nextBool()); },
            [&] { m.moveMediaClip (anyClip (m.mediaClips.size()), anyTime(), anyTrack(), rng.nextBool()); },
            [&] { m.moveFXClip (anyClip (m.fxClips.size()), anyTime(), anyTrack(), rng.nextBool()); },
            [&] { m.trimAudioClip (anyClip (m.audioClips.size()), anyTime(), anyTime(), anyTime(), rng.nextBool()); },
            [&] { m.trimSceneClip (anyClip (m.sceneClips.size()), anyTime(), anyTime(), rng.nextBool()); },
            [&] { m.trimLyricClip (anyClip (m.lyricClips.size()), anyTime(), anyTime(), rng.nextBool()); },
            [&] { m.setAudioClipFades (anyClip (m.audioClips.size()), anyTime(), anyTime(), rng.nextBool()); },
            [&] { m.splitAudioClipAtTime (anyClip (m.audioClips.size()), anyTime()); },
            [&] { m.splitSceneClipAtTime (anyClip (m.sceneClips.size()), anyTime()); },
            [&] { m.splitLyricClipAtTime (anyClip (m.lyricClips.size()), anyTime()); },
            [&] { m.splitMediaClipAtTime (anyClip (m.mediaClips.size()), anyTime()); },
            [&] { m.splitFXClipAtTime (anyClip (m.fxClips.size()), anyTime()); },
            [&] { m.removeSceneClip (anyClip (m.sceneClips.size())); },
            [&] { m.removeLogoClip (anyClip (m.logoClips.size())); },
            [&] { m.duplicateAudioClip (anyClip (m.audioClips.size()), anyTrack(), rng.nextBool() ? -1.0 : anyTime()); },
            [&] { m.duplicateSceneClip (anyClip (m.sceneClips.size()), anyTrack(), rng.nextBool() ? -1.0 : anyTime()); },
            [&] { m.duplicateLyricClip (anyClip (m.lyricClips.size()), anyTrack(), rng.nextBool() ? -1.0 : anyTime()); },
            [&] { m.duplicateLogoClip (anyClip (m.logoClips.size()), anyTrack(), rng.nextBool() ? -1.0 : anyTime()); },
            [&] { m.duplicateMediaClip (anyClip (m.mediaClips.size()), anyTrack(), rng.nextBool() ? -1.0 : anyTime()); },
            [&] { m.duplicateFXClip (anyClip (m.fxClips.size()), anyTrack(), rng.nextBool() ? -1.0 : anyTime()); },
            [&] { m.setSceneClipGridSize (anyClip (m.sceneClips.size()), rng.nextInt (12) - 3, rng.nextInt (12) - 3); },
            [&] { m.setSceneClipVisualMode (anyClip (m.sceneClips.size()), rng.nextInt (120) - 20, {}); },
            [&] { m.setSceneClipTransform (anyClip (m.sceneClips.size()), rng.nextFloat() * 8 - 4, 0, 9, -1, rng.nextBool()); },
            [&] { m.setFXClipFilterType (anyClip (m.fxClips.size()), (FXFilterType) rng.nextInt (12)); },
            [&] {
                // Writes the routes directly, so no undo step is recorded. Unlike the other track
                // arguments, the range holds only valid values: -1 up to the last track.
                const juce::ScopedLock sl (m.lock);
                for (auto& t : m.tracks)
                    if (t.type == TT::FX)
                        t.targetRouteTrack = rng.nextInt (juce::Range<int> (-1, (int) m.tracks.size()));
            },
        };

        // Start with a recorded edit, so that undoing everything lands exactly on `start`.
        const auto start = m.captureSnapshot();
        ASSERT_TRUE (m.renameTrack (0, "First"));
        auto lastRecorded = m.captureSnapshot();
        // Counts the rename above, the only step since the history was cleared.
        int steps = 1;
        for (int i = 0; i < 70; ++i)
        {
            const int which = rng.nextInt ((int) edits.size());
            edits[(size_t) which]();
            expectInvariants (m, "seed " + juce::String (seed) + " edit " + juce::String (i) + " kind " + juce::String (which));
            // Stops the whole test, later seeds included, since further edits on a broken document
            // would only add noise.
            if (HasFatalFailure())
                return;
            // An unchanged count is accepted, as when an edit is refused or writes routes
            // directly. Otherwise the count must rise by exactly one, say from 5 to 6, and the
            // snapshot moves on to that state.
            if (undoCount (m) != steps)
            {
                ASSERT_EQ (undoCount (m), steps + 1) << "one edit, at most one step";
                steps = undoCount (m);
                lastRecorded = m.captureSnapshot();
            }
        }

        // Checks every intermediate state on the way back, not just the final one.
        while (m.undo())
            expectInvariants (m, "undoing, seed " + juce::String (seed));
        EXPECT_TRUE (m.captureSnapshot() == start) << "seed " << seed;
        while (m.redo())
        {
        }
        // Compared with the state after the last recorded step, not the state before undoing,
        // because route writes made after that step are not in the history and redo cannot bring
        // them back.
        EXPECT_TRUE (m.captureSnapshot() == lastRecorded) << "seed " << seed;
    }
}
