// SPDX-License-Identifier: GPL-3.0-or-later
// Scene clips of the timeline document: the factory presets' grid sizes, a clip's grid size and
// visual mode, one visual mode over the whole scene track, scene clip ids, and the scene clips
// active at a time.
#include "TimelineModel.h"
#include "TimelineModelDetail.h"
#include "core/VisualModes.h"
#include <algorithm>
#include <atomic>

namespace gwk
{
using namespace timelinemodel::detail;

//==============================================================================
int TimelineModel::getFactoryPresetGridSize (int factoryPreset) noexcept
{
    // Presets not listed here, and the -1 of a clip without one, give a grid size of 1.
    switch (factoryPreset)
    {
        case 5:  return 2;
        case 6:  return 3;
        case 11: return 6;
        default: return 1;
    }
}

//==============================================================================
juce::String TimelineModel::sceneClipNameForMode (const juce::String& name, int mode)
{
    const auto names = getVisualModeNames();
    // The mode is clamped before it is used as an index, so an out-of-range mode still yields a
    // name from the list.
    const auto modeName = names[clampVisualMode (mode)];
    // "Intro: 3D Geodesic Core" keeps its section and names the new mode; a bare name is the mode's.
    const int colon = name.indexOf (": ");
    // A colon at position 0 leaves no section to keep, and a name that is itself a mode's name is
    // replaced whole even if it contains ": ". With "Intro: Old", colon is 5 and "Intro" goes in
    // front of the new mode name.
    if (colon > 0 && ! names.contains (name))
        return name.substring (0, colon) + ": " + modeName;
    return modeName;
}

// Returns false for a bad clip index, before a snapshot is taken. Sizes are clamped rather than
// refused: 0 rows are stored as 1.
bool TimelineModel::setSceneClipGridSize (int clip, int rows, int cols)
{
    return editClip<SceneClip> (*this, clip, true, "Set Scene Grid Size", [&] (SceneClip& c) {
        c.gridRows = juce::jlimit (1, kMaxGridSize, rows);
        c.gridCols = juce::jlimit (1, kMaxGridSize, cols);
    });
}

bool TimelineModel::setSceneClipVisualMode (int clip, int mode, const juce::String& name)
{
    // Only the mode is replaced: the clip keeps its factory preset, whose other values stay its look.
    return editClip<SceneClip> (*this, clip, true, "Change Scene Visual Mode", [&] (SceneClip& c) {
        c.visualMode = clampVisualMode (mode);
        // c.name still holds the old name when it is passed on, which is how its section survives.
        c.name = name.isNotEmpty() ? name : sceneClipNameForMode (c.name, c.visualMode);
    });
}

// Replaces the clips of all scene tracks, not just the first one, with a single clip that starts
// at 0.
void TimelineModel::applySingleVisualModeToSceneTrack (int mode, int rows, int cols)
{
    const juce::ScopedLock sl (lock);
    mode = clampVisualMode (mode);
    const auto names = getVisualModeNames();
    const juce::String name = mode < names.size() ? names[mode] : juce::String ("Custom Visualizer");

    // addTrack takes the same lock again, which works because a JUCE critical section is
    // re-entrant. Its listeners are told while the old scene clips are still in place.
    int sceneTrack = getFirstTrackOfType (TimelineTrackType::Scene);
    if (sceneTrack < 0)
        sceneTrack = addTrack (TimelineTrackType::Scene, "Scene 1", "mesh_deform_amount");

    // The clip lasts until the last audio clip ends, but at least 16: audio ending at 9 gives 16,
    // audio ending at 42.5 gives 42.5.
    double length = 16.0;
    for (const auto& c : audioClips)
        length = std::max (length, c.timelineStart + c.duration);

    SceneClip c;
    c.id = newSceneClipId();
    c.name = name;
    c.track = sceneTrack;
    c.start = 0.0;
    c.duration = length;
    c.factoryPreset = -1;
    c.visualMode = mode;
    c.gridRows = juce::jlimit (1, kMaxGridSize, rows);
    c.gridCols = juce::jlimit (1, kMaxGridSize, cols);
    sceneClips.clear();
    sceneClips.push_back (std::move (c));

    // No undo step is recorded for this change and the earlier ones are dropped, so undo cannot
    // step back across it.
    undoManager.clearUndoHistory();
}

namespace
{
// One counter serves all models in the process. The first id handed out is 1, which lets
// findSceneClipById reject 0 and below.
std::atomic<juce::int64> lastSceneClipId { 0 };
}

juce::int64 TimelineModel::newSceneClipId() noexcept { return ++lastSceneClipId; }

void TimelineModel::reserveSceneClipIds (juce::int64 id) noexcept
{
    // Raises the counter to id but never lowers it. With the counter at 7, reserving 12 makes the
    // next new id 13, and reserving 5 changes nothing. A failed exchange reloads last, so the loop
    // also ends once another thread has gone past id.
    auto last = lastSceneClipId.load();
    while (last < id && ! lastSceneClipId.compare_exchange_weak (last, id))
    {
    }
}

int TimelineModel::findSceneClipById (juce::int64 id) const
{
    if (id <= 0)
        return -1;
    const juce::ScopedLock sl (lock);
    for (size_t i = 0; i < sceneClips.size(); ++i)
        if (sceneClips[i].id == id)
            return (int) i;
    return -1;
}

// A negative track searches all unmuted tracks for the frontmost clip. The result is an index into
// sceneClips, so it holds only until that list changes.
int TimelineModel::getActiveSceneClipIndexAtTime (double t, int track) const
{
    const juce::ScopedLock sl (lock);
    if (track >= 0 && isMutedTrack (track))
        return -1;

    const bool topInFront = visualLayeringMode.load() != 0;
    int best = -1;
    int bestTrack = topInFront ? 1000000 : -1;
    double bestStart = -1.0;

    for (int i = 0; i < (int) sceneClips.size(); ++i)
    {
        const auto& c = sceneClips[(size_t) i];
        // The end is exclusive: with clips 0 to 4 and 4 to 8, time 4 belongs to the second alone.
        if (! (c.start <= t && t < c.start + c.duration))
            continue;
        if (track >= 0 ? c.track != track : isMutedTrack (c.track))
            continue;

        const bool inFront = topInFront ? c.track < bestTrack : c.track > bestTrack;
        // On one track the later start wins, and >= lets the later list entry win between equal
        // starts.
        if (best < 0 || inFront || (c.track == bestTrack && c.start >= bestStart))
        {
            best = i;
            bestTrack = c.track;
            bestStart = c.start;
        }
    }
    return best;
}

std::vector<SceneClip> TimelineModel::getActiveSceneClipsAtTime (double t) const
{
    const juce::ScopedLock sl (lock);
    std::vector<SceneClip> active;
    for (const auto& c : sceneClips)
        if (c.start <= t && t < c.start + c.duration && ! isMutedTrack (c.track))
            active.push_back (c);

    const bool topInFront = visualLayeringMode.load() != 0;
    // Sorts back to front, so the last element is the clip getActiveSceneClipIndexAtTime picks for
    // all tracks. The stable sort keeps list order for equal starts, which matches the >= there.
    std::stable_sort (active.begin(), active.end(), [topInFront] (const SceneClip& a, const SceneClip& b) {
        if (a.track != b.track)
            return topInFront ? a.track > b.track : a.track < b.track;
        return a.start < b.start;
    });
    return active;
}

int TimelineModel::getActiveScenePresetAtTime (double t, int track) const
{
    // The lock is held across both steps so that the index still fits the list when it is used. A
    // result of -1 can mean no active clip or a clip whose preset is -1.
    const juce::ScopedLock sl (lock);
    const int i = getActiveSceneClipIndexAtTime (t, track);
    return i >= 0 ? sceneClips[(size_t) i].factoryPreset : -1;
}

int TimelineModel::getActiveSceneModeAtTime (double t, int track) const
{
    const juce::ScopedLock sl (lock);
    const int i = getActiveSceneClipIndexAtTime (t, track);
    return i >= 0 ? sceneClips[(size_t) i].visualMode : -1;
}

} // namespace gwk
