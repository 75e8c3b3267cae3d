// SPDX-License-Identifier: GPL-3.0-or-later
// Automation lanes and keyframes of the timeline document: which ids a track may automate, the
// keyframe edits, the tension curve, the value and opacity queries and the application of all
// automation to the parameter state.
#include "TimelineModel.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <cmath>
#include <optional>

namespace gwk
{
namespace
{
using Snapshot = TimelineModel::TimelineSnapshot;

/** Keyframes closer than this to an added keyframe's time are updated instead of duplicated. */
constexpr double kKeyframeMergeWindow = 0.12;
/** A hand move changes keyframes closer than this to the playhead. */
constexpr double kManualWriteWindow = 0.25;
/** The shortest span a curve segment is divided by. */
constexpr double kMinSegmentSpan = 0.00001;

const juce::StringArray& allowedIdsFor (TimelineTrackType type)
{
    static const juce::StringArray audio { "master_gain", "master_reactivity", "smoothing", "beat_sensitivity",
                                           "av_sync_offset_ms", "anim_speed", "band_sub_gain", "band_bass_gain",
                                           "band_lowmid_gain", "band_highmid_gain", "band_air_gain" };
    static const juce::StringArray scene { "track_opacity", "mesh_deform_amount", "cam_distance", "cam_yaw",
                                           "cam_pitch", "cam_auto_orbit", "cam_kick_zoom_punch", "cam_depth_fog",
                                           "cam_shake", "cam_roll", "line_thickness", "fill_opacity", "fx_bloom",
                                           "fx_glitch", "fx_chromatic", "fx_pixelate", "fx_feedback_trail",
                                           "fx_crt_scanlines", "fx_vignette", "color_hue_shift", "color_saturation",
                                           "color_brightness", "color_pitch_to_hue" };
    static const juce::StringArray media { "track_opacity", "cam_kick_zoom_punch", "cam_shake", "cam_distance",
                                           "cam_roll", "cam_yaw", "cam_pitch", "cam_auto_orbit",
                                           "overlay_logo_fx_amount", "overlay_logo_scale", "overlay_logo_opacity",
                                           "overlay_logo_pos_x", "overlay_logo_pos_y", "overlay_logo_rotation",
                                           "fx_glitch", "fx_bloom", "fx_chromatic", "fx_pixelate", "fx_crt_scanlines",
                                           "fx_feedback_trail", "fx_vignette", "color_brightness", "color_saturation",
                                           "color_hue_shift", "color_pitch_to_hue", "anim_speed" };
    static const juce::StringArray overlay { "track_opacity", "overlay_text_bounce", "overlay_text_scale",
                                             "overlay_text_pos_y", "overlay_logo_fx_amount", "overlay_logo_scale",
                                             "overlay_logo_opacity", "overlay_logo_pos_x", "overlay_logo_pos_y",
                                             "overlay_logo_rotation" };
    static const juce::StringArray fx { "fx_target_route" };

    switch (type)
    {
        case TimelineTrackType::Audio: return audio;
        case TimelineTrackType::Scene: return scene;
        case TimelineTrackType::Media: return media;
        case TimelineTrackType::FX:    return fx;
        case TimelineTrackType::Lyrics:
        case TimelineTrackType::Logo:
        default:                       return overlay;
    }
}

/** Clamps to 0..1; a value that is not a number becomes 0. */
float clampUnit (float v) noexcept { return v > 0.0f ? std::min (v, 1.0f) : 0.0f; }
float clampTension (float v) noexcept { return v > -1.0f ? std::min (v, 1.0f) : -1.0f; }
double nonNegativeTime (double t) noexcept { return t > 0.0 ? t : 0.0; }

template <typename Lanes>
auto* findLane (Lanes& lanes, const juce::String& id)
{
    for (auto& lane : lanes)
        if (lane.paramID == id)
            return &lane;
    return static_cast<decltype (&lanes[0])> (nullptr);
}

void sortByTime (std::vector<KeyframePoint>& keyframes)
{
    std::stable_sort (keyframes.begin(), keyframes.end(),
                      [] (const KeyframePoint& a, const KeyframePoint& b) { return a.time < b.time; });
}

/** Updates the keyframe within the merge window of time, or appends one and keeps the order. */
void addOrUpdate (std::vector<KeyframePoint>& keyframes, double time, float value, float tension)
{
    for (auto& k : keyframes)
    {
        if (std::abs (k.time - time) < kKeyframeMergeWindow)
        {
            k.val = value;
            k.tension = tension;
            return;
        }
    }
    keyframes.push_back ({ nonNegativeTime (time), value, tension });
    sortByTime (keyframes);
}

bool isLaneOnlyID (const juce::String& id)
{
    return id == TimelineModel::trackOpacityLaneID || id == TimelineModel::fxTargetRouteLaneID;
}
} // namespace

//==============================================================================
bool TimelineModel::isAutomationParamAllowedForTrackType (TimelineTrackType type, const juce::String& paramID)
{
    return paramID.isNotEmpty() && allowedIdsFor (type).contains (paramID);
}

float TimelineModel::evaluatePointsWithTension (const std::vector<KeyframePoint>& k, double t, float defaultValue)
{
    const size_t n = k.size();
    if (n == 0)
        return defaultValue;
    if (t <= k.front().time)
        return k.front().val;
    if (t >= k.back().time)
        return k.back().val;

    for (size_t i = 0; i + 1 < n; ++i)
    {
        const auto& left = k[i];
        const auto& right = k[i + 1];
        if (! (left.time <= t && t <= right.time))
            continue;

        const double span = std::max (right.time - left.time, kMinSegmentSpan);
        const float u = juce::jlimit (0.0f, 1.0f, (float) ((t - left.time) / span));
        const float e = std::pow (2.5f, -left.tension);
        return left.val + (right.val - left.val) * std::pow (u, e);
    }
    return defaultValue;
}

//==============================================================================
bool TimelineModel::setTrackAutomationParamID (int track, const juce::String& paramID)
{
    const juce::ScopedLock sl (lock);
    if (! isValidTrack (track))
        return false;
    auto& info = tracks[(size_t) track];
    if (! isAutomationParamAllowedForTrackType (info.type, paramID))
        return false;
    info.activeAutomationParamID = paramID;
    info.automationParamID = paramID;
    resynchroniseTrack (info);
    return true;
}

juce::String TimelineModel::getTrackActiveAutomationParamID (int track) const
{
    const juce::ScopedLock sl (lock);
    return isValidTrack (track) ? tracks[(size_t) track].activeAutomationParamID : juce::String();
}

bool TimelineModel::hasTrackAutomation (int track, const juce::String& paramID) const
{
    const juce::ScopedLock sl (lock);
    if (! isValidTrack (track))
        return false;
    const auto* lane = findLane (tracks[(size_t) track].lanes, paramID);
    return lane != nullptr && ! lane->keyframes.empty();
}

int TimelineModel::getTrackActiveAutomationCount (int track) const
{
    return getTrackAutomatedParamIDs (track).size();
}

juce::StringArray TimelineModel::getTrackAutomatedParamIDs (int track) const
{
    const juce::ScopedLock sl (lock);
    juce::StringArray ids;
    if (isValidTrack (track))
        for (const auto& lane : tracks[(size_t) track].lanes)
            if (! lane.keyframes.empty())
                ids.add (lane.paramID);
    return ids;
}

bool TimelineModel::clearTrackAutomation (int track, const juce::String& paramID)
{
    std::optional<Snapshot> before;
    {
        const juce::ScopedLock sl (lock);
        if (! isValidTrack (track))
            return false;
        before = captureSnapshot();
        auto& info = tracks[(size_t) track];
        if (paramID.isEmpty())
            info.lanes.clear();
        else
            std::erase_if (info.lanes, [&] (const AutomationLane& lane) { return lane.paramID == paramID; });
        resynchroniseTrack (info);
    }
    commitUndoableEdit ("Clear Track Automation", std::move (*before));
    return true;
}

bool TimelineModel::addOrUpdateTrackKeyframe (int track, double time, float value, float tension, bool recordUndo)
{
    juce::String id;
    {
        const juce::ScopedLock sl (lock);
        if (! isValidTrack (track))
            return false;
        const auto& info = tracks[(size_t) track];
        id = info.activeAutomationParamID.isNotEmpty() ? info.activeAutomationParamID : info.automationParamID;
    }
    return addOrUpdateTrackKeyframeForParam (track, id, time, value, tension, recordUndo);
}

bool TimelineModel::addOrUpdateTrackKeyframeForParam (int track, const juce::String& paramID, double time,
                                                      float value, float tension, bool recordUndo)
{
    if (paramID.isEmpty())
        return false;

    std::optional<Snapshot> before;
    {
        const juce::ScopedLock sl (lock);
        if (! isValidTrack (track))
            return false;
        if (recordUndo)
            before = captureSnapshot();

        auto& info = tracks[(size_t) track];
        auto* lane = findLane (info.lanes, paramID);
        if (lane == nullptr)
        {
            info.lanes.push_back ({ paramID, {} });
            lane = &info.lanes.back();
        }
        addOrUpdate (lane->keyframes, time, clampUnit (value), clampTension (tension));
        resynchroniseTrack (info);
    }
    if (before)
        commitUndoableEdit ("Edit Track Automation Keyframe", std::move (*before));
    return true;
}

int TimelineModel::moveTrackKeyframe (int track, int pointIndex, double time, float value, bool recordUndo)
{
    std::optional<Snapshot> before;
    int index = -1;
    {
        const juce::ScopedLock sl (lock);
        if (! isValidTrack (track))
            return -1;
        auto& info = tracks[(size_t) track];
        auto* lane = findLane (info.lanes, info.activeAutomationParamID);
        if (lane == nullptr || pointIndex < 0 || pointIndex >= (int) lane->keyframes.size())
            return -1;
        if (recordUndo)
            before = captureSnapshot();

        auto& keys = lane->keyframes;
        index = pointIndex;
        keys[(size_t) index].time = nonNegativeTime (time);
        keys[(size_t) index].val = clampUnit (value);

        // Neighbour swaps only: equal times never swap, so a keyframe dropped onto another's time
        // stays on the side it came from.
        while (index > 0 && keys[(size_t) index - 1].time > keys[(size_t) index].time)
        {
            std::swap (keys[(size_t) index - 1], keys[(size_t) index]);
            --index;
        }
        while (index + 1 < (int) keys.size() && keys[(size_t) index + 1].time < keys[(size_t) index].time)
        {
            std::swap (keys[(size_t) index + 1], keys[(size_t) index]);
            ++index;
        }
        resynchroniseTrack (info);
    }
    if (before)
        commitUndoableEdit ("Move Automation Keyframe", std::move (*before));
    return index;
}

bool TimelineModel::removeTrackKeyframe (int track, int pointIndex)
{
    std::optional<Snapshot> before;
    {
        const juce::ScopedLock sl (lock);
        if (! isValidTrack (track))
            return false;
        auto& info = tracks[(size_t) track];
        auto* lane = findLane (info.lanes, info.activeAutomationParamID);
        if (lane == nullptr || pointIndex < 0 || pointIndex >= (int) lane->keyframes.size())
            return false;
        before = captureSnapshot();
        lane->keyframes.erase (lane->keyframes.begin() + pointIndex);
        resynchroniseTrack (info);
    }
    commitUndoableEdit ("Delete Automation Keyframe", std::move (*before));
    return true;
}

float TimelineModel::evaluateTrackAutomation (int track, const juce::String& paramID, double t,
                                              float defaultValue) const
{
    const juce::ScopedLock sl (lock);
    if (! isValidTrack (track))
        return defaultValue;
    const auto* lane = findLane (tracks[(size_t) track].lanes, paramID);
    return lane != nullptr ? evaluatePointsWithTension (lane->keyframes, t, defaultValue) : defaultValue;
}

float TimelineModel::evaluateTrackAutomation (int track, double t, float defaultValue) const
{
    const juce::ScopedLock sl (lock);
    if (! isValidTrack (track))
        return defaultValue;
    return evaluateTrackAutomation (track, tracks[(size_t) track].activeAutomationParamID, t, defaultValue);
}

//==============================================================================
float TimelineModel::getTrackOpacityAtTime (int track, double t) const
{
    const juce::ScopedLock sl (lock);
    if (! isValidTrack (track))
        return 1.0f;
    const auto& info = tracks[(size_t) track];
    if (info.muted)
        return 0.0f;
    const auto* lane = findLane (info.lanes, trackOpacityLaneID);
    if (lane == nullptr || lane->keyframes.empty())
        return 1.0f;
    return clampUnit (evaluatePointsWithTension (lane->keyframes, t, 1.0f));
}

float TimelineModel::getActiveLyricOpacityAtTime (double t) const
{
    const juce::ScopedLock sl (lock);
    float best = -1.0f;
    for (const auto& c : lyricClips)
        if (c.start <= t && t <= c.end && c.text.isNotEmpty())
            best = std::max (best, getTrackOpacityAtTime (c.track, t));
    return best < 0.0f ? 1.0f : best;
}

float TimelineModel::getLogoTrackOpacityAtTime (double t) const
{
    const juce::ScopedLock sl (lock);
    float best = -1.0f;
    for (const auto& c : logoClips)
        if (c.start <= t && t <= c.start + c.duration)
            best = std::max (best, getTrackOpacityAtTime (c.track, t));
    return best < 0.0f ? 1.0f : best;
}

//==============================================================================
void TimelineModel::setActiveAutomationParamID (const juce::String& paramID)
{
    if (paramID.isEmpty())
        return;
    const juce::ScopedLock sl (lock);
    activeAutomationParamID = paramID;
}

AutomationLane* TimelineModel::getAutomationLaneForParam (const juce::String& paramID)
{
    const juce::ScopedLock sl (lock);
    return findLane (automationLanes, paramID);
}

const AutomationLane* TimelineModel::getAutomationLaneForParam (const juce::String& paramID) const
{
    const juce::ScopedLock sl (lock);
    return findLane (automationLanes, paramID);
}

void TimelineModel::addOrUpdateKeyframe (const juce::String& paramID, double time, float value, float tension,
                                         bool recordUndo)
{
    if (paramID.isEmpty())
        return;

    std::optional<Snapshot> before;
    {
        const juce::ScopedLock sl (lock);
        if (recordUndo)
            before = captureSnapshot();
        auto* lane = findLane (automationLanes, paramID);
        if (lane == nullptr)
        {
            automationLanes.push_back ({ paramID, {} });
            lane = &automationLanes.back();
        }
        addOrUpdate (lane->keyframes, time, clampUnit (value), clampTension (tension));
    }
    if (before)
        commitUndoableEdit ("Edit Automation Keyframe", std::move (*before));
}

float TimelineModel::evaluateAutomation (const juce::String& paramID, double t, float defaultValue) const
{
    const juce::ScopedLock sl (lock);
    for (const auto& lane : automationLanes)
        if (lane.paramID == paramID && ! lane.keyframes.empty())
            return evaluatePointsWithTension (lane.keyframes, t, defaultValue);
    return defaultValue;
}

//==============================================================================
std::vector<TimelineModel::AutomationValue>
TimelineModel::collectAutomationValues (juce::AudioProcessorValueTreeState& state, double t) const
{
    std::vector<AutomationValue> writes;
    auto consider = [&] (const AutomationLane& lane) {
        if (lane.keyframes.empty() || lane.paramID.isEmpty() || isLaneOnlyID (lane.paramID))
            return;
        auto* parameter = state.getParameter (lane.paramID);
        if (parameter == nullptr)
            return;
        writes.push_back ({ parameter, evaluatePointsWithTension (lane.keyframes, t, parameter->getValue()) });
    };

    const juce::ScopedLock sl (lock);
    for (const auto& lane : automationLanes)
        consider (lane);
    for (const auto& track : tracks)
        if (! track.muted)
            for (const auto& lane : track.lanes)
                consider (lane);
    return writes;
}

namespace
{
thread_local int timelineParameterWriteDepth = 0;
}

ScopedTimelineParameterWrites::ScopedTimelineParameterWrites() noexcept { ++timelineParameterWriteDepth; }
ScopedTimelineParameterWrites::~ScopedTimelineParameterWrites() { --timelineParameterWriteDepth; }
bool ScopedTimelineParameterWrites::isActive() noexcept { return timelineParameterWriteDepth > 0; }

void TimelineModel::applyTimelineAutomationToAPVTS (juce::AudioProcessorValueTreeState& state, double t)
{
    const ScopedTimelineParameterWrites timelineWrites;
    // Parameter listeners (and the host) run on this call: they never run inside the model's lock,
    // which the audio thread takes for the timeline mix.
    for (const auto& write : collectAutomationValues (state, t))
        write.parameter->setValueNotifyingHost (write.normalisedValue);
}

void TimelineModel::syncManualParameterChangeToAutomation (const juce::String& paramID, float value)
{
    if (paramID.isEmpty())
        return;

    const double playhead = playheadSeconds.load();
    value = clampUnit (value);
    const auto near = [playhead] (const KeyframePoint& k) { return std::abs (k.time - playhead) < kManualWriteWindow; };

    const juce::ScopedLock sl (lock);
    for (auto& lane : automationLanes)
    {
        if (lane.paramID != paramID || lane.keyframes.empty())
            continue;
        const bool fewKeys = lane.keyframes.size() < 3;
        for (auto& k : lane.keyframes)
            if (fewKeys || near (k))
                k.val = value;
    }

    for (auto& track : tracks)
    {
        bool touched = false;
        for (auto& lane : track.lanes)
        {
            if (lane.paramID != paramID || lane.keyframes.empty())
                continue;
            touched = true;
            bool anyNear = false;
            for (auto& k : lane.keyframes)
            {
                if (near (k))
                {
                    k.val = value;
                    anyNear = true;
                }
            }
            if (anyNear)
                continue;
            if (lane.keyframes.size() >= 3)
            {
                lane.keyframes.push_back ({ nonNegativeTime (playhead), value, 0.0f });
                sortByTime (lane.keyframes);
            }
            else
            {
                for (auto& k : lane.keyframes)
                    k.val = value;
            }
        }
        if (touched)
            resynchroniseTrack (track);
    }
}
} // namespace gwk
