// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimelineTestHelpers.h"
#include "core/PluginProcessor.h"
#include <future>

using namespace gwk;
using namespace gwk::test;
using TT = TimelineTrackType;

namespace
{
// The parameter type fixes the element type, so nested braces become keyframes and auto can hold
// the resulting vector. The braces give time, value and tension, in that order.
std::vector<KeyframePoint> keys (std::initializer_list<KeyframePoint> k) { return k; }

// Strips keyframes down to their times, so that one exact vector comparison checks their number
// and their order together.
std::vector<double> times (const std::vector<KeyframePoint>& k)
{
    std::vector<double> t;
    for (const auto& p : k)
        t.push_back (p.time);
    return t;
}

// Finds the first lane with this id, or null. The pointer goes into the model's own vector, so
// adding or removing lanes can leave it dangling. A track index out of range throws from at()
// instead of giving null.
const AutomationLane* trackLane (const TimelineModel& m, int track, const juce::String& id)
{
    for (const auto& lane : m.tracks.at ((size_t) track).lanes)
        if (lane.paramID == id)
            return &lane;
    return nullptr;
}
} // namespace

//==============================================================================
TEST (AutomationTargets, AllowedIdsPerTrackType)
{
    struct Case
    {
        TT type;
        const char* id;
        bool allowed;
    };
    // The empty id is refused for each of the six named types. In these rows fx_target_route is
    // accepted for FX alone, and FX accepts nothing else. The cast value 9 shows what a type
    // number beyond the six tested by name gets: track_opacity but not fx_target_route.
    const Case cases[] = {
        { TT::Audio, "", false },           { TT::Scene, "", false },
        { TT::Lyrics, "", false },          { TT::Logo, "", false },
        { TT::Media, "", false },           { TT::FX, "", false },
        { TT::FX, "fx_target_route", true }, { TT::FX, "track_opacity", false },
        { TT::FX, "master_gain", false },   { TT::Audio, "fx_target_route", false },
        { TT::Scene, "fx_target_route", false }, { TT::Media, "fx_target_route", false },
        { TT::Lyrics, "fx_target_route", false }, { TT::Scene, "overlay_text_bounce", false },
        { TT::Scene, "mesh_deform_amount", true }, { TT::Scene, "track_opacity", true },
        { TT::Scene, "color_pitch_to_hue", true }, { TT::Media, "anim_speed", true },
        { TT::Media, "overlay_logo_rotation", true }, { TT::Media, "mesh_deform_amount", false },
        { TT::Audio, "master_gain", true }, { TT::Audio, "band_air_gain", true },
        { TT::Audio, "track_opacity", false }, { TT::Lyrics, "overlay_text_pos_y", true },
        { TT::Logo, "overlay_logo_opacity", true }, { TT::Logo, "fx_bloom", false },
        { (TT) 9, "track_opacity", true },  { (TT) 9, "fx_target_route", false },
        { TT::Scene, "Track_Opacity", false }, // compared exactly
    };
    // The loop runs all rows through one line, so the streamed type and id are what tells a
    // failing row from the others.
    for (const auto& c : cases)
        EXPECT_EQ (TimelineModel::isAutomationParamAllowedForTrackType (c.type, c.id), c.allowed)
            << "type " << (int) c.type << " id '" << c.id << "'";
}

// Follows three things that must stay in step on a track: the target id, the lanes, and points,
// which holds the target lane's keyframes.
TEST (AutomationTargets, SettingTheTargetCreatesNoLaneAndRefusesDisallowedIds)
{
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Scene, TT::FX });

    // The last argument asks for an undo step. It is false here, so that the count of 0 at the end
    // also proves that changing targets records nothing.
    EXPECT_TRUE (m.addOrUpdateTrackKeyframeForParam (1, "fx_bloom", 1.0, 0.3f, 0.0f, false));
    EXPECT_TRUE (m.setTrackAutomationParamID (1, "cam_yaw"));
    EXPECT_EQ (m.tracks[1].activeAutomationParamID, "cam_yaw");
    EXPECT_EQ (m.tracks[1].automationParamID, "cam_yaw");
    // No lane exists for cam_yaw yet, so points must be empty and must not keep showing fx_bloom's
    // keyframe. The single lane is still the one fx_bloom got above.
    EXPECT_TRUE (m.tracks[1].points.empty());
    EXPECT_EQ (m.tracks[1].lanes.size(), 1u);

    // The first keyframe creates the lane, and points mirror it.
    EXPECT_TRUE (m.addOrUpdateTrackKeyframe (1, 2.0, 0.8f, 0.0f, false));
    // This has to be an ASSERT: the next lines index lanes[1], and an EXPECT would carry on and
    // read past the end.
    ASSERT_EQ (m.tracks[1].lanes.size(), 2u);
    EXPECT_EQ (m.tracks[1].lanes[1].paramID, "cam_yaw");
    EXPECT_EQ (m.tracks[1].points, m.tracks[1].lanes[1].keyframes);

    // Going back to an id that already has a lane must refill points from that lane, here with its
    // one keyframe of value 0.3.
    EXPECT_TRUE (m.setTrackAutomationParamID (1, "fx_bloom"));
    ASSERT_EQ (m.tracks[1].points.size(), 1u);
    EXPECT_FLOAT_EQ (m.tracks[1].points[0].val, 0.3f);

    // A copy of the whole track, not a reference, so that the comparison after the two refused
    // calls catches a change to the ids, the points or the lanes.
    const auto scene = m.tracks[1];
    EXPECT_FALSE (m.setTrackAutomationParamID (1, "fx_target_route"));
    EXPECT_FALSE (m.setTrackAutomationParamID (1, ""));
    EXPECT_EQ (m.tracks[1], scene);
    EXPECT_FALSE (m.setTrackAutomationParamID (2, "track_opacity"));
    EXPECT_TRUE (m.setTrackAutomationParamID (2, "fx_target_route"));
    // There are three tracks, so index 7 is out of range: the setter returns false and the getter
    // below gives an empty string.
    EXPECT_FALSE (m.setTrackAutomationParamID (7, "fx_target_route"));
    EXPECT_EQ (m.getTrackActiveAutomationParamID (1), "fx_bloom");
    EXPECT_EQ (m.getTrackActiveAutomationParamID (7), "");
    EXPECT_EQ (undoCount (m), 0);
}

//==============================================================================
TEST (AutomationCurve, TensionCurveAtDocumentedValues)
{
    struct Case
    {
        float tension;
        double t;
        float expected;
    };
    // The expected values follow progress ^ (2.5 ^ -tension), with progress running from 0 to 1
    // along the segment. At 1 s of 2 s progress is 0.5: tension 1 gives 0.5 ^ 0.4 = 0.7579,
    // tension -1 gives 0.5 ^ 2.5 = 0.1768, and tension 0 is a straight line. Times before the
    // first or after the last keyframe hold the end values.
    const Case cases[] = {
        { 0.0f, 1.0, 0.5f },     { 1.0f, 1.0, 0.7579f }, { -1.0f, 1.0, 0.1768f },
        { 0.0f, 0.5, 0.25f },    { 1.0f, 0.0, 0.0f },    { -1.0f, 2.0, 1.0f },
        { 0.0f, -3.0, 0.0f },    { 0.0f, 9.0, 1.0f },    { 0.5f, 1.0, std::pow (0.5f, std::pow (2.5f, -0.5f)) },
    };
    for (const auto& c : cases)
    {
        // The default passed below is -5, a value no point of this curve can have, so falling back
        // to it by mistake would show at once.
        const auto k = keys ({ { 0.0, 0.0f, c.tension }, { 2.0, 1.0f, 0.0f } });
        EXPECT_NEAR (TimelineModel::evaluatePointsWithTension (k, c.t, -5.0f), c.expected, 1.0e-4f)
            << "tension " << c.tension << " at " << c.t;
    }

    // The left keyframe's tension shapes the segment; a falling segment bends the same way.
    const auto falling = keys ({ { 0.0, 1.0f, 1.0f }, { 2.0, 0.0f, -1.0f } });
    // The curve's progress is applied to the difference: 1 + (0 - 1) * 0.7579 = 0.2421. Taking the
    // right keyframe's tension of -1 instead would give about 0.823.
    EXPECT_NEAR (TimelineModel::evaluatePointsWithTension (falling, 1.0, 0.0f), 1.0f - 0.7579f, 1.0e-4f);
}

TEST (AutomationCurve, EmptySingleAndCoincidentKeyframes)
{
    EXPECT_FLOAT_EQ (TimelineModel::evaluatePointsWithTension ({}, 1.0, 0.42f), 0.42f);
    // With one keyframe there is no segment to interpolate, so its value holds before, at and
    // after its time.
    const auto single = keys ({ { 3.0, 0.6f, 0.0f } });
    for (double t : { -1.0, 0.0, 3.0, 100.0 })
        EXPECT_FLOAT_EQ (TimelineModel::evaluatePointsWithTension (single, t, 0.0f), 0.6f);

    // Two keyframes at one time: the span floor keeps the value finite, the first segment in
    // list order gives it.
    const auto twin = keys ({ { 0.0, 0.0f, 0.0f }, { 1.0, 0.2f, 0.0f }, { 1.0, 0.9f, 0.0f }, { 2.0, 1.0f, 0.0f } });
    const float at1 = TimelineModel::evaluatePointsWithTension (twin, 1.0, -1.0f);
    EXPECT_TRUE (std::isfinite (at1));
    EXPECT_FLOAT_EQ (at1, 0.2f);
    // Past the shared time, the second of the pair starts the segment: halfway from 0.9 to 1.0 is
    // 0.95. Starting from the first one would give 0.6.
    EXPECT_FLOAT_EQ (TimelineModel::evaluatePointsWithTension (twin, 1.5, -1.0f), 0.95f);

    // A time that is not a number brackets nothing: the default.
    EXPECT_FLOAT_EQ (TimelineModel::evaluatePointsWithTension (twin, std::nan (""), -1.0f), -1.0f);
}

// The track lane and the timeline-wide lane share an id and values but have opposite tensions, so
// an evaluator that read the wrong lane would return 0.1768 in place of 0.7579, or the reverse.
TEST (AutomationCurve, EveryEvaluatorUsesTheSameCurve)
{
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Scene });
    m.addOrUpdateTrackKeyframeForParam (1, "fx_bloom", 0.0, 0.0f, 1.0f, false);
    m.addOrUpdateTrackKeyframeForParam (1, "fx_bloom", 2.0, 1.0f, 0.0f, false);
    m.addOrUpdateKeyframe ("fx_bloom", 0.0, 0.0f, -1.0f, false);
    m.addOrUpdateKeyframe ("fx_bloom", 2.0, 1.0f, 0.0f, false);

    EXPECT_NEAR (m.evaluateTrackAutomation (1, "fx_bloom", 1.0, 0.0f), 0.7579f, 1.0e-4f);
    EXPECT_NEAR (m.evaluateAutomation ("fx_bloom", 1.0, 0.0f), 0.1768f, 1.0e-4f);
    // A missing lane and a missing track both give the caller's default, without an error to tell
    // them apart.
    EXPECT_FLOAT_EQ (m.evaluateTrackAutomation (1, "cam_yaw", 1.0, 0.33f), 0.33f);
    EXPECT_FLOAT_EQ (m.evaluateTrackAutomation (9, "fx_bloom", 1.0, 0.33f), 0.33f);
    EXPECT_FLOAT_EQ (m.evaluateAutomation ("cam_yaw", 1.0, 0.33f), 0.33f);

    // The active-lane overload follows the track's target.
    m.setTrackAutomationParamID (1, "fx_bloom");
    EXPECT_NEAR (m.evaluateTrackAutomation (1, 1.0, 0.0f), 0.7579f, 1.0e-4f);
    m.setTrackAutomationParamID (1, "cam_yaw");
    // The fx_bloom lane is still on the track, but the target has no lane, so the default must
    // come back and not fx_bloom's value.
    EXPECT_FLOAT_EQ (m.evaluateTrackAutomation (1, 1.0, 0.25f), 0.25f);
}

//==============================================================================
TEST (AutomationKeyframes, AddUpdatesWithinTheMergeWindowAndKeepsOrder)
{
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Scene });
    m.setTrackAutomationParamID (1, "cam_yaw");

    EXPECT_TRUE (m.addOrUpdateTrackKeyframe (1, 5.0, 0.2f, 0.0f, true));
    EXPECT_EQ (lastUndoName (m), "Edit Track Automation Keyframe");
    EXPECT_TRUE (m.addOrUpdateTrackKeyframe (1, 5.1, 0.9f, 0.5f, true)); // 0.1 s away: updates
    ASSERT_EQ (m.tracks[1].points.size(), 1u);
    // An update takes the new value and tension but keeps the old time. The next add depends on
    // this: 5.12 is 0.12 s from 5.0 and becomes a new keyframe, while from 5.1 it would be only
    // 0.02 s away and would merge.
    EXPECT_DOUBLE_EQ (m.tracks[1].points[0].time, 5.0);
    EXPECT_FLOAT_EQ (m.tracks[1].points[0].val, 0.9f);
    EXPECT_FLOAT_EQ (m.tracks[1].points[0].tension, 0.5f);

    EXPECT_TRUE (m.addOrUpdateTrackKeyframe (1, 5.12, 0.4f, 0.0f, false)); // 0.12 s away: a second one
    EXPECT_TRUE (m.addOrUpdateTrackKeyframe (1, 1.0, 3.0f, -7.0f, false)); // clamped, sorted in front
    EXPECT_TRUE (m.addOrUpdateTrackKeyframe (1, -4.0, -1.0f, 0.0f, false)); // time clamped to 0
    EXPECT_EQ (times (m.tracks[1].points), (std::vector<double> { 0.0, 1.0, 5.0, 5.12 }));
    // The add passed value 3 and tension -7. Values are held to 0..1 and tension to no less than
    // -1.
    EXPECT_FLOAT_EQ (m.tracks[1].points[1].val, 1.0f);
    EXPECT_FLOAT_EQ (m.tracks[1].points[1].tension, -1.0f);
    EXPECT_FLOAT_EQ (m.tracks[1].points[0].val, 0.0f);
    EXPECT_EQ (undoCount (m), 2);

    // These calls ask for an undo step and fail, so the unchanged count below shows that a refused
    // edit leaves no empty step behind.
    EXPECT_FALSE (m.addOrUpdateTrackKeyframe (5, 1.0, 0.5f, 0.0f, true));
    EXPECT_FALSE (m.addOrUpdateTrackKeyframeForParam (1, "", 1.0, 0.5f, 0.0f, true));
    EXPECT_EQ (undoCount (m), 2);

    // Undo takes back one keyframe edit.
    m.undo();
    // The step was taken before the edit at 5.1, so undoing it also drops the three later
    // keyframes that were added without steps of their own. What remains is the first keyframe
    // with its first value, 0.2.
    ASSERT_EQ (m.tracks[1].points.size(), 1u);
    EXPECT_FLOAT_EQ (m.tracks[1].points[0].val, 0.2f);
}

TEST (AutomationKeyframes, TimelineWideLanes)
{
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Scene });
    EXPECT_EQ (m.getAutomationLaneForParam ("fx_glitch"), nullptr);

    m.addOrUpdateKeyframe ("fx_glitch", 4.0, 0.5f, 0.0f, true);
    EXPECT_EQ (lastUndoName (m), "Edit Automation Keyframe");
    // Timeline-wide lanes merge nearby times as track lanes do: 4.05 updates the keyframe at 4.0
    // and leaves its time alone.
    m.addOrUpdateKeyframe ("fx_glitch", 4.05, 0.7f, 0.2f, false);
    m.addOrUpdateKeyframe ("fx_glitch", 1.0, 0.1f, 0.0f, false);
    // An empty id is ignored even though a step is asked for, so no nameless lane appears and the
    // count stays at 1.
    m.addOrUpdateKeyframe ("", 1.0, 0.1f, 0.0f, true);
    EXPECT_EQ (undoCount (m), 1);

    const auto* lane = m.getAutomationLaneForParam ("fx_glitch");
    ASSERT_NE (lane, nullptr);
    EXPECT_EQ (m.automationLanes.size(), 1u);
    EXPECT_EQ (times (lane->keyframes), (std::vector<double> { 1.0, 4.0 }));
    EXPECT_FLOAT_EQ (lane->keyframes[1].val, 0.7f);

    m.setActiveAutomationParamID ("cam_roll");
    // An empty id leaves the active one as it was. The id set before it needs no lane to be
    // accepted.
    m.setActiveAutomationParamID ("");
    EXPECT_EQ (m.activeAutomationParamID, "cam_roll");
}

TEST (AutomationKeyframes, MoveKeepsTimeOrderByNeighbourSwaps)
{
    struct Case
    {
        int point;
        double time;
        int expectedIndex;
        std::vector<double> expectedTimes;
    };
    // Each case starts from keyframes at 1, 2 and 3 s. Moving point 0 to 9.0 passes both
    // neighbours and ends at index 2. Moving it to 2.0 only ties with its neighbour, so it stays
    // at 0. A time of -3 is first clamped to 0, then sorted to the front.
    const Case cases[] = {
        { 0, 2.5, 1, { 2.0, 2.5, 3.0 } },
        { 0, 2.0, 0, { 2.0, 2.0, 3.0 } }, // equal times never swap
        { 0, 9.0, 2, { 2.0, 3.0, 9.0 } },
        { 2, 0.5, 0, { 0.5, 1.0, 2.0 } },
        { 2, 2.0, 2, { 1.0, 2.0, 2.0 } },
        { 1, -3.0, 0, { 0.0, 1.0, 3.0 } },
        { 1, 2.2, 1, { 1.0, 2.2, 3.0 } },
    };
    for (const auto& c : cases)
    {
        // A new model for each case, since every move changes the list that the next case's
        // indices refer to.
        TimelineModel m;
        setTracks (m, { TT::Audio, TT::Scene });
        m.setTrackAutomationParamID (1, "cam_yaw");
        for (double t : { 1.0, 2.0, 3.0 })
            m.addOrUpdateTrackKeyframe (1, t, (float) t / 10.0f, 0.25f, false);

        // The return value is the moved keyframe's new index, and the checks below use it to find
        // the point again. The value 2 is clamped to 1, while the tension of 0.25 travels with the
        // point.
        EXPECT_EQ (m.moveTrackKeyframe (1, c.point, c.time, 2.0f, true), c.expectedIndex) << c.point << " -> " << c.time;
        EXPECT_EQ (times (m.tracks[1].points), c.expectedTimes);
        EXPECT_FLOAT_EQ (m.tracks[1].points[(size_t) c.expectedIndex].val, 1.0f);
        EXPECT_FLOAT_EQ (m.tracks[1].points[(size_t) c.expectedIndex].tension, 0.25f);
        EXPECT_EQ (lastUndoName (m), "Move Automation Keyframe");
    }
}

TEST (AutomationKeyframes, MoveAndRemoveFailuresRecordNothing)
{
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Scene });
    m.setTrackAutomationParamID (1, "cam_yaw");
    m.addOrUpdateTrackKeyframe (1, 1.0, 0.5f, 0.0f, false);
    m.addOrUpdateTrackKeyframe (1, 2.0, 0.6f, 0.0f, false);

    // Two keyframes exist, so index 2 is the first one past the end. Moves report failure as -1
    // because 0 is a valid index.
    EXPECT_EQ (m.moveTrackKeyframe (1, 2, 1.0, 0.5f, true), -1);
    EXPECT_EQ (m.moveTrackKeyframe (1, -1, 1.0, 0.5f, true), -1);
    EXPECT_EQ (m.moveTrackKeyframe (4, 0, 1.0, 0.5f, true), -1);
    EXPECT_FALSE (m.removeTrackKeyframe (1, 2));
    EXPECT_FALSE (m.removeTrackKeyframe (-1, 0));
    // Point indices refer to the active target's lane. The cam_yaw lane still has two keyframes,
    // but index 0 must not reach them while cam_pitch is the target.
    m.setTrackAutomationParamID (1, "cam_pitch"); // no lane for the active id
    EXPECT_EQ (m.moveTrackKeyframe (1, 0, 1.0, 0.5f, true), -1);
    EXPECT_FALSE (m.removeTrackKeyframe (1, 0));
    EXPECT_EQ (undoCount (m), 0);

    // A drag moves without an undo step.
    m.setTrackAutomationParamID (1, "cam_yaw");
    // The keyframe at 2.0 goes to 0.2, in front of the one at 1.0, so its index changes from 1 to
    // 0. The removal below then takes out this moved one and leaves 1.0.
    EXPECT_EQ (m.moveTrackKeyframe (1, 1, 0.2, 0.1f, false), 0);
    EXPECT_EQ (undoCount (m), 0);

    EXPECT_TRUE (m.removeTrackKeyframe (1, 0));
    EXPECT_EQ (lastUndoName (m), "Delete Automation Keyframe");
    EXPECT_EQ (times (m.tracks[1].points), (std::vector<double> { 1.0 }));
}

TEST (AutomationKeyframes, ClearAndQueries)
{
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Scene });
    m.addOrUpdateTrackKeyframeForParam (1, "cam_yaw", 1.0, 0.5f, 0.0f, false);
    m.addOrUpdateTrackKeyframeForParam (1, "fx_bloom", 1.0, 0.5f, 0.0f, false);
    m.addOrUpdateTrackKeyframeForParam (1, "cam_roll", 1.0, 0.5f, 0.0f, false);
    {
        // The test writes to the lanes directly, so it holds the model's lock itself. The braces
        // release it before the queries that follow.
        const juce::ScopedLock sl (m.lock);
        m.tracks[1].lanes.push_back ({ "fx_glitch", {} }); // an empty lane
    }
    // Only lanes with keyframes count as automation: three here, though the track holds four
    // lanes. The ids come back in the order the lanes were made, not sorted.
    EXPECT_EQ (m.getTrackActiveAutomationCount (1), 3);
    EXPECT_EQ (m.getTrackAutomatedParamIDs (1), (juce::StringArray { "cam_yaw", "fx_bloom", "cam_roll" }));
    EXPECT_TRUE (m.hasTrackAutomation (1, "fx_bloom"));
    EXPECT_FALSE (m.hasTrackAutomation (1, "fx_glitch"));
    EXPECT_FALSE (m.hasTrackAutomation (3, "fx_bloom"));
    EXPECT_EQ (m.getTrackActiveAutomationCount (3), 0);
    EXPECT_TRUE (m.getTrackAutomatedParamIDs (-1).isEmpty());

    EXPECT_TRUE (m.clearTrackAutomation (1, "fx_bloom"));
    EXPECT_EQ (m.getTrackAutomatedParamIDs (1), (juce::StringArray { "cam_yaw", "cam_roll" }));
    EXPECT_EQ (lastUndoName (m), "Clear Track Automation");

    // An id without a lane still records its step.
    EXPECT_TRUE (m.clearTrackAutomation (1, "color_saturation"));
    EXPECT_EQ (undoCount (m), 2);

    // Fills points from the cam_roll lane, so that the clear below has something to empty there
    // too.
    m.setTrackAutomationParamID (1, "cam_roll");
    EXPECT_EQ (m.tracks[1].points.size(), 1u);
    // For clearing, an empty id means the whole track: every lane goes, the one without keyframes
    // included, and points with them.
    EXPECT_TRUE (m.clearTrackAutomation (1, ""));
    EXPECT_TRUE (m.tracks[1].lanes.empty());
    EXPECT_TRUE (m.tracks[1].points.empty());
    EXPECT_FALSE (m.clearTrackAutomation (8, ""));
    EXPECT_EQ (undoCount (m), 3);
}

//==============================================================================
TEST (AutomationOpacity, TrackAndOverlayOpacities)
{
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Scene, TT::Lyrics, TT::Logo, TT::Lyrics });

    EXPECT_FLOAT_EQ (m.getTrackOpacityAtTime (1, 1.0), 1.0f); // no lane
    EXPECT_FLOAT_EQ (m.getTrackOpacityAtTime (42, 1.0), 1.0f);
    {
        const juce::ScopedLock sl (m.lock);
        m.tracks[1].lanes.push_back ({ "track_opacity", {} }); // an empty lane
    }
    EXPECT_FLOAT_EQ (m.getTrackOpacityAtTime (1, 1.0), 1.0f);
    m.addOrUpdateTrackKeyframeForParam (1, "track_opacity", 0.0, 0.2f, 0.0f, false);
    m.addOrUpdateTrackKeyframeForParam (1, "track_opacity", 2.0, 0.6f, 0.0f, false);
    // Halfway between the two keyframes: 0.2 + 0.5 * (0.6 - 0.2) = 0.4. The media query must agree
    // with the general one.
    EXPECT_NEAR (m.getTrackOpacityAtTime (1, 1.0), 0.4f, 1.0e-5f);
    EXPECT_NEAR (m.getMediaTrackOpacityAtTime (1, 1.0), 0.4f, 1.0e-5f);
    {
        // A lane loaded with out-of-range values is clamped when evaluated.
        const juce::ScopedLock sl (m.lock);
        // Writing the keyframes directly goes round the clamp that adding applies, which is the
        // only way to get 1.7 into the lane here.
        m.tracks[1].lanes[0].keyframes = keys ({ { 0.0, 1.7f, 0.0f } });
    }
    EXPECT_FLOAT_EQ (m.getTrackOpacityAtTime (1, 1.0), 1.0f);
    m.setTrackMuted (1, true);
    EXPECT_FLOAT_EQ (m.getTrackOpacityAtTime (1, 1.0), 0.0f);

    // Lyric overlay: the largest opacity among the tracks of shown lyric clips.
    EXPECT_FLOAT_EQ (m.getActiveLyricOpacityAtTime (1.0), 1.0f);
    {
        const juce::ScopedLock sl (m.lock);
        m.lyricClips.push_back ({ 2, 0.0, 4.0, "" }); // empty text: never shown
    }
    m.addOrUpdateTrackKeyframeForParam (2, "track_opacity", 0.0, 0.3f, 0.0f, false);
    m.addOrUpdateTrackKeyframeForParam (4, "track_opacity", 0.0, 0.5f, 0.0f, false);
    // Both lyric tracks now have opacity lanes, but no clip is shown, so the answer stays at 1 and
    // does not become 0.3 or 0.5.
    EXPECT_FLOAT_EQ (m.getActiveLyricOpacityAtTime (1.0), 1.0f);
    {
        const juce::ScopedLock sl (m.lock);
        m.lyricClips.push_back ({ 2, 0.0, 4.0, "a" });
        m.lyricClips.push_back ({ 4, 0.0, 4.0, "b" });
    }
    // Both clips are shown at 1 s, on tracks with opacity 0.3 and 0.5, and the larger one wins.
    EXPECT_FLOAT_EQ (m.getActiveLyricOpacityAtTime (1.0), 0.5f);
    EXPECT_FLOAT_EQ (m.getActiveLyricOpacityAtTime (4.0), 0.5f); // end included
    m.setTrackMuted (2, true);
    m.setTrackMuted (4, true);
    EXPECT_FLOAT_EQ (m.getActiveLyricOpacityAtTime (1.0), 0.0f); // shown clips, all on muted tracks

    // Logo overlay.
    EXPECT_FLOAT_EQ (m.getLogoTrackOpacityAtTime (1.0), 1.0f);
    m.addOrUpdateTrackKeyframeForParam (3, "track_opacity", 0.0, 0.25f, 0.0f, false);
    {
        const juce::ScopedLock sl (m.lock);
        // The last two numbers are start and length, so this clip runs from 1 s to 3 s. The checks
        // below sit on its end, which still counts, and just past it, where the overlay returns to
        // full opacity.
        m.logoClips.push_back ({ "Logo", "", 3, 1.0, 2.0 });
    }
    EXPECT_FLOAT_EQ (m.getLogoTrackOpacityAtTime (3.0), 0.25f);
    EXPECT_FLOAT_EQ (m.getLogoTrackOpacityAtTime (3.01), 1.0f);
}

//==============================================================================
TEST (AutomationHandMove, WritesBackIntoLanesAtThePlayhead)
{
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Scene, TT::Scene, TT::Media });
    m.playheadSeconds = 5.0;

    // Track 1: two keyframes far from the playhead: both take the value.
    for (double t : { 1.0, 9.0 })
        m.addOrUpdateTrackKeyframeForParam (1, "cam_yaw", t, 0.1f, 0.0f, false);
    // Track 2 (muted): three far keyframes: a fourth at the playhead.
    for (double t : { 1.0, 2.0, 9.0 })
        m.addOrUpdateTrackKeyframeForParam (2, "cam_yaw", t, 0.1f, 0.5f, false);
    // Muting stops a track's lanes from being applied, but a hand move must still be written into
    // them.
    m.setTrackMuted (2, true);
    // Making cam_yaw the target means that points mirrors this lane, so the inserted keyframe has
    // to show up there as well.
    m.setTrackAutomationParamID (2, "cam_yaw");
    // Track 3: one keyframe inside the window: only it changes.
    for (double t : { 1.0, 5.2, 9.0 })
        m.addOrUpdateTrackKeyframeForParam (3, "cam_yaw", t, 0.1f, 0.0f, false);
    // Timeline-wide: three far keyframes change nothing; a two-keyframe lane changes wholly.
    for (double t : { 1.0, 2.0, 9.0 })
        m.addOrUpdateKeyframe ("cam_yaw", t, 0.1f, 0.0f, false);
    for (double t : { 1.0, 9.0 })
        m.addOrUpdateKeyframe ("cam_pitch", t, 0.1f, 0.0f, false);

    // 1.5 is above the range, so the keyframes that take this value are expected to hold 1.
    m.syncManualParameterChangeToAutomation ("cam_yaw", 1.5f);
    m.syncManualParameterChangeToAutomation ("cam_pitch", 0.7f);
    m.syncManualParameterChangeToAutomation ("", 0.7f);

    for (const auto& k : trackLane (m, 1, "cam_yaw")->keyframes)
        EXPECT_FLOAT_EQ (k.val, 1.0f);

    const auto& muted = trackLane (m, 2, "cam_yaw")->keyframes;
    // The new keyframe is inserted at its place in time, at index 2. It gets tension 0 and does
    // not copy the 0.5 of its neighbours.
    EXPECT_EQ (times (muted), (std::vector<double> { 1.0, 2.0, 5.0, 9.0 }));
    EXPECT_FLOAT_EQ (muted[2].val, 1.0f);
    EXPECT_FLOAT_EQ (muted[2].tension, 0.0f);
    EXPECT_FLOAT_EQ (muted[1].val, 0.1f);
    EXPECT_EQ (m.tracks[2].points, muted); // resynchronised

    // The keyframe at 5.2 lies 0.2 s from the playhead and is still the one changed. This window
    // is wider than the one for adding, where 0.12 s already made a second keyframe.
    const auto& near = trackLane (m, 3, "cam_yaw")->keyframes;
    EXPECT_FLOAT_EQ (near[0].val, 0.1f);
    EXPECT_FLOAT_EQ (near[1].val, 1.0f);
    EXPECT_FLOAT_EQ (near[2].val, 0.1f);

    // Unlike the track lane with the same three times, the timeline-wide lane must not gain a
    // keyframe at the playhead either, so all its values stay at 0.1.
    for (const auto& k : m.getAutomationLaneForParam ("cam_yaw")->keyframes)
        EXPECT_FLOAT_EQ (k.val, 0.1f);
    for (const auto& k : m.getAutomationLaneForParam ("cam_pitch")->keyframes)
        EXPECT_FLOAT_EQ (k.val, 0.7f);

    // No lane is created, and nothing is recorded.
    m.syncManualParameterChangeToAutomation ("fx_bloom", 0.7f);
    EXPECT_EQ (m.getAutomationLaneForParam ("fx_bloom"), nullptr);
    EXPECT_EQ (trackLane (m, 1, "fx_bloom"), nullptr);
    EXPECT_EQ (undoCount (m), 0);
}

//==============================================================================
namespace
{
/** Records, for every parameter change, whether another thread could take the model's lock then. */
struct LockProbe final : juce::AudioProcessorParameter::Listener
{
    explicit LockProbe (TimelineModel& m) : model (m) {}

    void parameterValueChanged (int index, float value) override
    {
        changes.push_back ({ index, value });
        // The attempt must come from another thread, because a JUCE critical section lets the
        // thread that holds it enter again, and a try from here would succeed even inside the
        // lock. The async launch policy matters for the same reason: a deferred task would run on
        // this thread in get().
        auto other = std::async (std::launch::async, [this] {
            const bool got = model.lock.tryEnter();
            if (got)
                model.lock.exit();
            return got;
        });
        // get() waits for the other thread, so the answer is about the lock as it stands during
        // this very notification.
        if (! other.get())
            ++changesInsideLock;
    }
    void parameterGestureChanged (int, bool) override {}

    TimelineModel& model;
    // Filled without a lock of its own, so changes must be reported by one thread at a time.
    std::vector<std::pair<int, float>> changes;
    int changesInsideLock = 0;
};

// Reads the value in its 0..1 form, the scale keyframes use. An unknown id gives a null parameter,
// which is dereferenced here, so pass only ids that exist.
float normalised (GlowdeckProcessor& p, const char* id) { return p.parameters.getParameter (id)->getValue(); }
} // namespace

TEST (AutomationApply, OrderSkipsAndNoListenerInsideTheLock)
{
    GlowdeckProcessor processor;
    auto& m = processor.timelineModel;
    setTracks (m, { TT::Audio, TT::Scene, TT::Scene, TT::FX, TT::Media });
    auto& state = processor.parameters;

    // Taken before any lane exists, to show at the end that the empty lane and the muted lane left
    // these two parameters alone.
    const float deformBefore = normalised (processor, "mesh_deform_amount");
    const float rollBefore = normalised (processor, "cam_roll");

    // cam_yaw: timeline-wide 0.2, track 1 0.4, track 2 0.6: the track further down wins.
    m.addOrUpdateKeyframe ("cam_yaw", 0.0, 0.2f, 0.0f, false);
    m.addOrUpdateTrackKeyframeForParam (1, "cam_yaw", 0.0, 0.4f, 0.0f, false);
    m.addOrUpdateTrackKeyframeForParam (2, "cam_yaw", 0.0, 0.6f, 0.0f, false);
    // fx_bloom: timeline-wide only, on a ramp.
    m.addOrUpdateKeyframe ("fx_bloom", 0.0, 0.0f, 0.0f, false);
    m.addOrUpdateKeyframe ("fx_bloom", 4.0, 1.0f, 0.0f, false);
    // Muted track lanes are not applied.
    m.addOrUpdateTrackKeyframeForParam (4, "cam_roll", 0.0, 0.9f, 0.0f, false);
    m.setTrackMuted (4, true);
    // Lane-only ids and unknown ids never reach the parameters.
    m.addOrUpdateTrackKeyframeForParam (1, "track_opacity", 0.0, 0.1f, 0.0f, false);
    m.addOrUpdateTrackKeyframeForParam (3, "fx_target_route", 0.0, 0.5f, 0.0f, false);
    m.addOrUpdateTrackKeyframeForParam (1, "no_such_param", 0.0, 0.5f, 0.0f, false);
    m.addOrUpdateKeyframe ("track_opacity", 0.0, 0.3f, 0.0f, false);
    {
        const juce::ScopedLock sl (m.lock);
        m.tracks[2].lanes.push_back ({ "mesh_deform_amount", {} }); // empty lanes are skipped
    }

    // Collecting only lists the writes and sets no parameter. The timeline-wide lanes come first,
    // then the tracks from top to bottom.
    const auto writes = m.collectAutomationValues (state, 1.0);
    ASSERT_EQ (writes.size(), 4u);
    EXPECT_EQ (writes[0].parameter, state.getParameter ("cam_yaw"));
    EXPECT_FLOAT_EQ (writes[0].normalisedValue, 0.2f);
    EXPECT_EQ (writes[1].parameter, state.getParameter ("fx_bloom"));
    // At 1 s of the 4 s ramp from 0 to 1 the value is 0.25.
    EXPECT_FLOAT_EQ (writes[1].normalisedValue, 0.25f);
    // cam_yaw is listed three times, as 0.2, 0.4 and 0.6, and not merged. The last write wins, so
    // the order of this list decides the result.
    EXPECT_FLOAT_EQ (writes[2].normalisedValue, 0.4f);
    EXPECT_FLOAT_EQ (writes[3].normalisedValue, 0.6f);

    LockProbe probe (m);
    for (auto* p : processor.getParameters())
        p->addListener (&probe);

    m.applyTimelineAutomationToAPVTS (state, 1.0);

    // The probe is a local that is destroyed before the processor, so it has to be detached or the
    // parameters would keep pointers to a dead listener.
    for (auto* p : processor.getParameters())
        p->removeListener (&probe);

    EXPECT_EQ (probe.changesInsideLock, 0);
    // Without at least one recorded change, the count of 0 above would prove nothing.
    EXPECT_FALSE (probe.changes.empty());
    EXPECT_NEAR (normalised (processor, "cam_yaw"), 0.6f, 1.0e-3f);
    EXPECT_NEAR (normalised (processor, "fx_bloom"), 0.25f, 1.0e-2f);
    EXPECT_FLOAT_EQ (normalised (processor, "mesh_deform_amount"), deformBefore);
    EXPECT_FLOAT_EQ (normalised (processor, "cam_roll"), rollBefore);
    // The lane-only id must not turn up in the saved parameter state either, nor exist as a
    // parameter.
    EXPECT_EQ (state.state.getChildWithProperty ("id", "track_opacity").isValid(), false);
    EXPECT_EQ (state.getParameter ("track_opacity"), nullptr);
    EXPECT_EQ (state.getParameter ("fx_target_route"), nullptr);
}
