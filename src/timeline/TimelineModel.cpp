// SPDX-License-Identifier: GPL-3.0-or-later
// The timeline document itself: construction and the blank project, the snapshot undo history,
// and the span of its clips and their time limit.
#include "TimelineModel.h"
#include <algorithm>
#include <cmath>

namespace gwk
{
//==============================================================================
TimelineModel::SnapshotUndoAction::SnapshotUndoAction (TimelineModel& m, TimelineSnapshot b, TimelineSnapshot a)
    : model (m), before (std::move (b)), after (std::move (a))
{
}

TimelineModel::SnapshotUndoAction::~SnapshotUndoAction() = default;

bool TimelineModel::SnapshotUndoAction::perform()
{
    model.restoreSnapshot (after);
    return true;
}

bool TimelineModel::SnapshotUndoAction::undo()
{
    model.restoreSnapshot (before);
    return true;
}

int TimelineModel::SnapshotUndoAction::getSizeInUnits() { return 1; }

//==============================================================================
void TimelineModel::startPlaybackSnapshots()
{
    refreshPlaybackSnapshot();
    playbackRefresher = OutlivingTimer::start (20, [this] { refreshPlaybackSnapshot (false); });
}

TimelineModel::TimelineModel()
{
    formatManager.registerBasicFormats();
    resetToDefaultDemoProject();
    startPlaybackSnapshots();
}

TimelineModel::~TimelineModel()
{
    cancelMediaLoad();
    playbackRefresher.reset();
}

void TimelineModel::resetToBlankProject()
{
    // The four tracks of a blank project; the demo content builds on them. The transport stops
    // before the lock is taken, so the audio thread stops mixing instead of waiting for the swap,
    // and the old document (possibly the last owner of large sample buffers) is freed after the
    // lock is released.
    isPlaying = false;
    cancelMediaLoad();
    TimelineSnapshot old;
    {
        const juce::ScopedLock sl (lock);
        old.tracks.swap (tracks);
        old.audioClips.swap (audioClips);
        old.sceneClips.swap (sceneClips);
        old.lyricClips.swap (lyricClips);
        old.logoClips.swap (logoClips);
        old.mediaClips.swap (mediaClips);
        old.fxClips.swap (fxClips);
        old.automationLanes.swap (automationLanes);
        insertTrack (TimelineTrackType::Audio, "A1", "master_gain");
        insertTrack (TimelineTrackType::Media, "M1", "track_opacity");
        insertTrack (TimelineTrackType::Scene, "V1", "mesh_deform_amount");
        insertTrack (TimelineTrackType::Lyrics, "T1", "overlay_text_bounce");
        visualLayeringMode = 1;
        playheadSeconds = 0.0;
        isPlaying = false;
        ++documentGeneration;
    }
    undoManager.clearUndoHistory();
}

//==============================================================================
TimelineModel::TimelineSnapshot TimelineModel::captureSnapshot() const
{
    const juce::ScopedLock sl (lock);
    return { tracks, audioClips, sceneClips, lyricClips, logoClips, mediaClips, fxClips, automationLanes };
}

bool TimelineModel::documentEquals (const TimelineSnapshot& s) const
{
    const juce::ScopedLock sl (lock);
    return tracks == s.tracks && audioClips == s.audioClips && sceneClips == s.sceneClips && lyricClips == s.lyricClips
           && logoClips == s.logoClips && mediaClips == s.mediaClips && fxClips == s.fxClips
           && automationLanes == s.automationLanes;
}

void TimelineModel::restoreSnapshot (const TimelineSnapshot& s)
{
    const juce::ScopedLock sl (lock);
    tracks = s.tracks;
    audioClips = s.audioClips;
    sceneClips = s.sceneClips;
    lyricClips = s.lyricClips;
    logoClips = s.logoClips;
    mediaClips = s.mediaClips;
    fxClips = s.fxClips;
    automationLanes = s.automationLanes;
    fillPendingMediaLocked(); // a step taken while the media were read gets them back
}

void TimelineModel::commitUndoableEdit (const juce::String& actionName, TimelineSnapshot before)
{
    undoManager.beginNewTransaction (actionName);
    {
        // A clip pasted from a copy taken while the media were read gets them.
        const juce::ScopedLock sl (lock);
        fillPendingMediaLocked();
    }
    auto after = captureSnapshot();
    undoManager.perform (new SnapshotUndoAction (*this, std::move (before), std::move (after)), actionName);
}

bool TimelineModel::undo() { return undoManager.undo(); }

bool TimelineModel::redo() { return undoManager.redo(); }

//==============================================================================
double TimelineModel::durationWithinLimits (double start, double duration) noexcept
{
    if (! (start + duration > kMaxClipTimeSeconds))
        return duration;
    // Ends at the limit, not past it by a rounding of the sum (a reopened project would pull it back).
    double within = std::max (0.0, kMaxClipTimeSeconds - start);
    while (within > 0.0 && start + within > kMaxClipTimeSeconds)
        within = std::nextafter (within, 0.0);
    return within;
}

double TimelineModel::getTotalDurationSeconds() const
{
    const juce::ScopedLock sl (lock);
    return totalDurationSeconds();
}

double TimelineModel::totalDurationSeconds() const noexcept
{
    double total = 16.0;
    for (const auto& c : audioClips) total = std::max (total, c.timelineStart + c.duration);
    for (const auto& c : mediaClips) total = std::max (total, c.timelineStart + c.duration);
    for (const auto& c : sceneClips) total = std::max (total, c.start + c.duration);
    for (const auto& c : logoClips) total = std::max (total, c.start + c.duration);
    for (const auto& c : fxClips) total = std::max (total, c.start + c.duration);
    for (const auto& c : lyricClips) total = std::max (total, c.end);
    return total;
}

} // namespace gwk
