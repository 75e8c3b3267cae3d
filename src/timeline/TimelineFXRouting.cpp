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
    return fxRouteAtTime (track, getValidTargetTracksForFX(), t);
}

int TimelineModel::fxRouteAtTime (int track, const std::vector<int>& targets, double t) const
{
    const auto& info = tracks[(size_t) track];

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
    const auto all = getActiveFXFiltersOfAllTracksAtTime (t);
    const auto slot = (size_t) target + 1;
    return target >= masterRoute && slot < all.size() ? all[slot] : std::vector<ActiveFilterInstance>();
}

std::vector<std::vector<TimelineModel::ActiveFilterInstance>>
    TimelineModel::getActiveFXFiltersOfAllTracksAtTime (double t) const
{
    const juce::ScopedLock sl (lock);
    const auto numTracks = tracks.size();
    std::vector<std::vector<ActiveFilterInstance>> byTarget (numTracks + 1);

    // Each unmuted FX track's route, worked out once; then its active clips, kept per track so that
    // the filters come in track order and, within a track, in clip order.
    const auto targets = getValidTargetTracksForFX();
    std::vector<int> routeOfTrack (numTracks, masterRoute - 1);
    bool anyRoute = false;
    for (size_t i = 0; i < numTracks; ++i)
    {
        if (tracks[i].type == TimelineTrackType::FX && ! tracks[i].muted)
        {
            routeOfTrack[i] = fxRouteAtTime ((int) i, targets, t);
            anyRoute = true;
        }
    }
    if (! anyRoute)
        return byTarget;

    std::vector<std::vector<ActiveFilterInstance>> byFXTrack (numTracks);
    for (const auto& c : fxClips)
        if (c.track >= 0 && (size_t) c.track < numTracks && routeOfTrack[(size_t) c.track] >= masterRoute
            && fxClipActiveAt (c, t))
            byFXTrack[(size_t) c.track].push_back ({ c.filterType, c.intensity });

    for (size_t i = 0; i < numTracks; ++i)
    {
        const int route = routeOfTrack[i];
        if (route < masterRoute || byFXTrack[i].empty())
            continue;
        auto& list = byTarget[(size_t) (route + 1)];
        list.insert (list.end(), byFXTrack[i].begin(), byFXTrack[i].end());
    }
    return byTarget;
}
} // namespace gwk
