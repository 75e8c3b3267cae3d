// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimelineTestHelpers.h"
#include "core/VisualModes.h"

using namespace gwk;
using namespace gwk::test;
using TT = TimelineTrackType;

namespace
{
/** A1 | V1 V2 V3 (indices 1, 2, 3 are Scene tracks). */
void threeSceneTracks (TimelineModel& m) { setTracks (m, { TT::Audio, TT::Scene, TT::Scene, TT::Scene }); }

// The three literals after the duration are the preset, an explicit mode and, after the track, a
// 1x1 grid. These tests tell clips apart by name, so every clip can share the same look.
void addScene (TimelineModel& m, const juce::String& name, double start, double duration, int track)
{
    m.addSceneClip (name, start, duration, 0, 1, track, 1, 1);
}

// Turns the index lookup into a name that can be compared. A negative index means that no clip is
// active and becomes "none", so no test clip may carry that name. The default track of -1 searches
// all tracks.
juce::String activeName (TimelineModel& m, double t, int track = -1)
{
    const int i = m.getActiveSceneClipIndexAtTime (t, track);
    return i >= 0 ? m.sceneClips[(size_t) i].name : juce::String ("none");
}

std::vector<juce::String> namesOf (const std::vector<SceneClip>& clips)
{
    std::vector<juce::String> names;
    for (auto& c : clips)
        names.push_back (c.name);
    return names;
}
} // namespace

TEST (SceneClips, FrontTrackWinsByLayeringMode)
{
    TimelineModel m;
    threeSceneTracks (m);
    // With mode 1 the lower track index is in front, so "on2" beats "on3"; with mode 0 the order
    // is reversed. The clips are added with track 3 first, so insertion order alone cannot explain
    // both results.
    m.visualLayeringMode = 1;
    addScene (m, "on3", 0, 8, 3);
    addScene (m, "on2", 0, 8, 2);

    EXPECT_EQ (activeName (m, 4.0), "on2");
    // The list runs from back to front: its last entry is the clip that the single lookup returns.
    EXPECT_EQ (namesOf (m.getActiveSceneClipsAtTime (4.0)), (std::vector<juce::String> { "on3", "on2" }));
    m.visualLayeringMode = 0;
    EXPECT_EQ (activeName (m, 4.0), "on3");
    EXPECT_EQ (namesOf (m.getActiveSceneClipsAtTime (4.0)), (std::vector<juce::String> { "on2", "on3" }));

    // Asking for one track only looks at that track.
    EXPECT_EQ (activeName (m, 4.0, 2), "on2");
    EXPECT_EQ (activeName (m, 4.0, 1), "none");
}

TEST (SceneClips, OnOneTrackTheLatestStartWins)
{
    TimelineModel m;
    threeSceneTracks (m);
    addScene (m, "long", 0, 8, 1);
    addScene (m, "inner", 4, 2, 1);
    addScene (m, "twinA", 10, 2, 1);
    addScene (m, "twinB", 10, 2, 1);

    // A clip covers its start but not its end. "long" spans 0 to 8 and "inner" 4 to 6, so 4.0
    // gives "inner", 6.0 falls back to "long" and 8.0 gives nothing. The twins start together at
    // 10, and the one added later wins.
    const std::pair<double, const char*> cases[] = { { 0.0, "long" }, { 3.99, "long" }, { 4.0, "inner" }, { 5.0, "inner" },
                                                      { 6.0, "long" }, { 7.0, "long" }, { 8.0, "none" }, { 10.5, "twinB" },
                                                      { 12.0, "none" }, { -1.0, "none" } };
    // Layering only ranks different tracks, so both modes must give the same answers on a single
    // track.
    for (int mode : { 1, 0 })
    {
        m.visualLayeringMode = mode;
        for (auto [t, name] : cases)
            EXPECT_EQ (activeName (m, t), name) << "t=" << t << " mode " << mode;
    }
    // Within one track the list is ordered by start, which again puts the winning clip last.
    EXPECT_EQ (namesOf (m.getActiveSceneClipsAtTime (5.0)), (std::vector<juce::String> { "long", "inner" }));
    EXPECT_EQ (m.getActiveSceneClipsAtTime (8.0).size(), 0u) << "the end is not covered";
}

TEST (SceneClips, MutedTracksAreNeverActiveAndStrayIndicesAre)
{
    TimelineModel m;
    threeSceneTracks (m);
    addScene (m, "top", 0, 8, 1);
    addScene (m, "below", 0, 8, 2);
    m.setTrackMuted (1, true);
    EXPECT_EQ (activeName (m, 1.0), "below");
    EXPECT_EQ (activeName (m, 1.0, 1), "none") << "also when the muted track is asked for";
    EXPECT_EQ (namesOf (m.getActiveSceneClipsAtTime (1.0)), (std::vector<juce::String> { "below" }));

    {
        // The clip record is changed directly rather than through a model method, so the test
        // takes the model's lock itself.
        const juce::ScopedLock sl (m.lock);
        m.sceneClips[1].track = 42; // as a project file may leave it
    }
    EXPECT_EQ (activeName (m, 1.0), "below") << "a clip naming no track is a candidate";
    EXPECT_EQ (activeName (m, 1.0, 42), "below");
    // Only "below" is left: "top" still sits on muted track 1, while index 42 has no track whose
    // mute flag could apply.
    EXPECT_EQ (m.getActiveSceneClipsAtTime (1.0).size(), 1u);
}

TEST (SceneClips, PresetAndModeQueries)
{
    TimelineModel m;
    threeSceneTracks (m);
    m.addSceneClip ("preset", 0, 4, 6, -1, 1, 1, 1);
    m.addSceneClip ("mode", 4, 4, 2, 33, 1, 1, 1);
    EXPECT_EQ (m.getActiveScenePresetAtTime (1.0, -1), 6);
    // Here -1 means that the active clip sets no mode, yet the same value comes back when no clip
    // is active, as for track 2 below. The preset query tells the two apart: it gives 6 at this
    // time.
    EXPECT_EQ (m.getActiveSceneModeAtTime (1.0, -1), -1);
    EXPECT_EQ (m.getActiveScenePresetAtTime (5.0, 1), 2);
    EXPECT_EQ (m.getActiveSceneModeAtTime (5.0, 1), 33);
    EXPECT_EQ (m.getActiveScenePresetAtTime (9.0, -1), -1);
    EXPECT_EQ (m.getActiveSceneModeAtTime (5.0, 2), -1);
}

TEST (SceneClips, NewClipGridAndModeRules)
{
    struct Case
    {
        int preset, mode, rows, cols;
        int expectedMode, expectedRows, expectedCols;
    };
    // Modes are limited to -1..79 and grid sides to 1..6. A preset's own grid applies only if no
    // mode is given and the limited request is 1x1. Preset 5 with 0 by -4 is first limited to 1x1
    // and then becomes 2x2, while preset 6 keeps a requested 2x1, and preset 11 with mode 5 stays
    // 1x1.
    const Case cases[] = {
        { 11, -1, 1, 1, -1, 6, 6 },  { 11, 5, 1, 1, 5, 1, 1 },    { 6, -1, 2, 1, -1, 2, 1 },  { 6, -1, 1, 1, -1, 3, 3 },
        { 5, -1, 0, -4, -1, 2, 2 },  { 8, -1, 1, 1, -1, 1, 1 },   { 12, -1, 1, 1, -1, 1, 1 }, { -1, -1, 1, 1, -1, 1, 1 },
        { 0, 3, 9, -2, 3, 6, 1 },    { 0, 85, 1, 1, 79, 1, 1 },   { 0, -7, 1, 1, -1, 1, 1 },  { 0, 0, 7, 7, 0, 6, 6 },
    };
    for (const auto& c : cases)
    {
        TimelineModel m;
        m.resetToBlankProject();
        m.addSceneClip ("s", 0, 4, c.preset, c.mode, 2, c.rows, c.cols);
        // This must stop the test on failure, because the next line indexes the first element.
        ASSERT_EQ (m.sceneClips.size(), 1u);
        const auto& s = m.sceneClips[0];
        EXPECT_EQ (s.visualMode, c.expectedMode) << c.preset << "/" << c.mode;
        EXPECT_EQ (s.gridRows, c.expectedRows) << c.preset << "/" << c.mode << " " << c.rows << "x" << c.cols;
        EXPECT_EQ (s.gridCols, c.expectedCols) << c.preset << "/" << c.mode << " " << c.rows << "x" << c.cols;
        EXPECT_EQ (s.factoryPreset, c.preset);
        EXPECT_EQ (s.posX, 0.5f);
        EXPECT_EQ (s.scaleY, 1.0f);
    }
}

TEST (SceneClips, GridAndModeSetters)
{
    TimelineModel m;
    m.resetToBlankProject();
    m.addSceneClip ("s", 0, 4, 3, -1, 2, 1, 1);
    const auto names = getVisualModeNames();

    // Each side is limited separately: 0 rows become 1 and 9 columns become 6, and the call still
    // succeeds. Only a clip index outside the list is refused.
    EXPECT_TRUE (m.setSceneClipGridSize (0, 0, 9));
    EXPECT_EQ (m.sceneClips[0].gridRows, 1);
    EXPECT_EQ (m.sceneClips[0].gridCols, 6);
    EXPECT_FALSE (m.setSceneClipGridSize (1, 2, 2));

    // Only the mode is replaced: the clip keeps its preset, whose other values stay its look.
    EXPECT_TRUE (m.setSceneClipVisualMode (0, 85, {}));
    EXPECT_EQ (m.sceneClips[0].visualMode, 79);
    EXPECT_EQ (m.sceneClips[0].factoryPreset, 3);
    // An empty label takes the name of the limited mode, so 85 is named after entry 79.
    EXPECT_EQ (m.sceneClips[0].name, names[79]);
    // Unlike adding a clip, which keeps -1 as "no mode", the setter raises negative values to 0.
    EXPECT_TRUE (m.setSceneClipVisualMode (0, -3, {}));
    EXPECT_EQ (m.sceneClips[0].visualMode, 0);
    EXPECT_EQ (m.sceneClips[0].name, names[0]);
    EXPECT_TRUE (m.setSceneClipVisualMode (0, 12, "My Look"));
    EXPECT_EQ (m.sceneClips[0].visualMode, 12);
    EXPECT_EQ (m.sceneClips[0].name, "My Look");
    EXPECT_FALSE (m.setSceneClipVisualMode (-1, 12, {}));

    // The label names what is drawn; a section name keeps its section.
    m.sceneClips[0].name = "Intro: 3D Geodesic Core";
    EXPECT_TRUE (m.setSceneClipVisualMode (0, 5, {}));
    // The text up to the colon survives and only the part after it is replaced.
    EXPECT_EQ (m.sceneClips[0].name, "Intro: " + names[5]);
    EXPECT_EQ (m.sceneClips[0].factoryPreset, 3);
}

TEST (SceneClips, SingleModeReplacesTheVisualProgram)
{
    const auto names = getVisualModeNames();
    {
        TimelineModel m; // A1, M1, V1, T1
        // The clip that ends last is added first, so the expected length of 30 (10 + 20) has to
        // come from the latest end, not from the last clip in the list.
        appendAudioClip (m, 0, 10.0, 20.0);
        appendAudioClip (m, 0, 0.0, 5.0);
        m.addSceneClip ("a", 0, 4, 0, -1, 2, 1, 1);
        // A second Scene track shows that clips on all Scene tracks are replaced, not just those
        // on the track that receives the new clip.
        m.addSceneClip ("b", 4, 4, 0, -1, m.addTrack (TT::Scene), 1, 1);
        m.addLyricClip (0, 40, "long lyric does not count", 3);

        m.applySingleVisualModeToSceneTrack (12, 2, 2);
        ASSERT_EQ (m.sceneClips.size(), 1u);
        const auto& s = m.sceneClips[0];
        EXPECT_EQ (s.name, names[12]);
        EXPECT_EQ (s.track, 2);
        EXPECT_EQ (s.start, 0.0);
        EXPECT_EQ (s.duration, 30.0);
        EXPECT_EQ (s.visualMode, 12);
        EXPECT_EQ (s.factoryPreset, -1);
        EXPECT_EQ (s.gridRows, 2);
        EXPECT_EQ (s.gridCols, 2);
        EXPECT_FALSE (m.undo()) << "the history is cleared";
    }
    {
        TimelineModel m;
        setTracks (m, { TT::Audio, TT::Lyrics });
        // With no Scene track present, one is appended at index 2. The arguments are limited as
        // elsewhere: mode 200 to 79, 9 rows to 6 and 0 columns to 1.
        m.applySingleVisualModeToSceneTrack (200, 9, 0);
        ASSERT_EQ (m.tracks.size(), 3u);
        EXPECT_EQ (m.tracks[2].type, TT::Scene);
        EXPECT_EQ (m.tracks[2].name, "Scene 1");
        EXPECT_EQ (m.tracks[2].automationParamID, "mesh_deform_amount");
        ASSERT_EQ (m.sceneClips.size(), 1u);
        EXPECT_EQ (m.sceneClips[0].track, 2);
        EXPECT_EQ (m.sceneClips[0].duration, 16.0);
        EXPECT_EQ (m.sceneClips[0].visualMode, 79);
        EXPECT_EQ (m.sceneClips[0].gridRows, 6);
        EXPECT_EQ (m.sceneClips[0].gridCols, 1);
        EXPECT_FALSE (m.undo());
    }
}
