// SPDX-License-Identifier: GPL-3.0-or-later
// Snap-filter clips of the timeline document: which FX clips are active, where an FX track's
// filters go at a time, and the filters that one layer (or the master pass) receives.
#include "TimelineModel.h"
#include <algorithm>
#include <cmath>
#include <optional>

namespace gwk
{
namespace
{
bool fxClipActiveAt (const FXClip& c, double t) noexcept { return c.start <= t && t < c.start + c.duration; }

bool isTargetType (TimelineTrackType type) noexcept
{
    return type != TimelineTrackType::Audio && type != TimelineTrackType::FX;
}
} // namespace

std::vector<FXClip> TimelineModel::getActiveFXClipsAtTime (double t) const
{
    const juce::ScopedLock sl (lock);
    std::vector<FXClip> active;
    for (const auto& c : fxClips)
        if (fxClipActiveAt (c, t) && ! isMutedTrack (c.track))
            active.push_back (c);
    return active;
}

std::vector<FXClip> TimelineModel::getActiveFXClipsOnTrackAtTime (int track, double t) const
{
    const juce::ScopedLock sl (lock);
    std::vector<FXClip> active;
    if (! isValidTrack (track) || isMutedTrack (track))
        return active;
    for (const auto& c : fxClips)
        if (c.track == track && fxClipActiveAt (c, t))
            active.push_back (c);
    return active;
}

std::vector<int> TimelineModel::getValidTargetTracksForFX() const
{
    const juce::ScopedLock sl (lock);
    std::vector<int> targets;
    for (int i = 0; i < (int) tracks.size(); ++i)
        if (isTargetType (tracks[(size_t) i].type))
            targets.push_back (i);
    return targets;
}

juce::String TimelineModel::getTargetTrackLabel (int track) const
{
    const juce::ScopedLock sl (lock);
    if (! isValidTrack (track))
        return "Master (All Visuals)";
    return getTrackCode (track) + " (" + tracks[(size_t) track].name + ")";
}

int TimelineModel::getFXTrackTargetRouteAtTime (int track, double t) const
{
    const juce::ScopedLock sl (lock);
    if (! trackHasType (track, TimelineTrackType::FX))
        return masterRoute;

    const auto& info = tracks[(size_t) track];
    const auto targets = getValidTargetTracksForFX();

    // A route lane picks among the visual tracks in equal slices of its value.
    for (const auto& lane : info.lanes)
    {
        if (lane.paramID != fxTargetRouteLaneID)
            continue;
        if (lane.keyframes.empty() || targets.empty())
            break;
        const float v = juce::jlimit (0.0f, 0.9999f, evaluatePointsWithTension (lane.keyframes, t, 0.0f));
        const int n = (int) targets.size();
        const int index = juce::jlimit (0, n - 1, (int) std::floor (v * (float) n));
        return targets[(size_t) index];
    }

    // The stored route: -1 is the master pass over the whole composed frame; a route that names no
    // visual track falls back to the first visual track.
    const int route = info.targetRouteTrack;
    if (route == masterRoute || targets.empty())
        return masterRoute;
    if (! isValidTrack (route) || ! isTargetType (tracks[(size_t) route].type))
        return targets.front();
    return route;
}

bool TimelineModel::setFXTrackTargetRoute (int track, int route)
{
    std::optional<TimelineSnapshot> before;
    {
        const juce::ScopedLock sl (lock);
        if (! trackHasType (track, TimelineTrackType::FX))
            return false;
        before = captureSnapshot();
        tracks[(size_t) track].targetRouteTrack = route;
    }
    commitUndoableEdit ("Change FX Track Target Route", std::move (*before));
    return true;
}

std::vector<TimelineModel::ActiveFilterInstance> TimelineModel::getActiveFXFiltersForTrackAtTime (int target,
                                                                                                 double t) const
{
    const juce::ScopedLock sl (lock);
    std::vector<ActiveFilterInstance> filters;
    for (int i = 0; i < (int) tracks.size(); ++i)
    {
        const auto& info = tracks[(size_t) i];
        if (info.type != TimelineTrackType::FX || info.muted || getFXTrackTargetRouteAtTime (i, t) != target)
            continue;
        for (const auto& c : fxClips)
            if (c.track == i && fxClipActiveAt (c, t))
                filters.push_back ({ c.filterType, c.intensity });
    }
    return filters;
}
} // namespace gwk
