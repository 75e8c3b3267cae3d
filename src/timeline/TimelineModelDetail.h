// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the timeline document's own files share for their clip and track edits: the common shape
// of the six clip kinds and of a single-clip edit. For the timeline's own files only.

#include "timeline/TimelineModel.h"

#include <optional>
#include <vector>

namespace gwk::timelinemodel::detail
{
using Snapshot = TimelineModel::TimelineSnapshot;

/** Clips of one track that overlap by less than this do not count as overlapping. */
constexpr double kOverlapTolerance = 0.01;

//==============================================================================
// What the six clip kinds have in common: their list, their track type and their span.
template <typename Clip> struct ClipKind;

template <> struct ClipKind<AudioClip>
{
    static constexpr auto type = TimelineTrackType::Audio;
    static std::vector<AudioClip>& list (TimelineModel& m) { return m.audioClips; }
    static double start (const AudioClip& c) { return c.timelineStart; }
    static double end (const AudioClip& c) { return c.timelineStart + c.duration; }
    static void place (AudioClip& c, double s, double) { c.timelineStart = s; }
};

template <> struct ClipKind<SceneClip>
{
    static constexpr auto type = TimelineTrackType::Scene;
    static std::vector<SceneClip>& list (TimelineModel& m) { return m.sceneClips; }
    static double start (const SceneClip& c) { return c.start; }
    static double end (const SceneClip& c) { return c.start + c.duration; }
    static void place (SceneClip& c, double s, double) { c.start = s; }
};

template <> struct ClipKind<LyricClip>
{
    static constexpr auto type = TimelineTrackType::Lyrics;
    static std::vector<LyricClip>& list (TimelineModel& m) { return m.lyricClips; }
    static double start (const LyricClip& c) { return c.start; }
    static double end (const LyricClip& c) { return c.end; }
    static void place (LyricClip& c, double s, double length)
    {
        c.start = s;
        c.end = s + length;
    }
};

template <> struct ClipKind<LogoClip>
{
    static constexpr auto type = TimelineTrackType::Logo;
    static std::vector<LogoClip>& list (TimelineModel& m) { return m.logoClips; }
    static double start (const LogoClip& c) { return c.start; }
    static double end (const LogoClip& c) { return c.start + c.duration; }
    static void place (LogoClip& c, double s, double) { c.start = s; }
};

template <> struct ClipKind<MediaClip>
{
    static constexpr auto type = TimelineTrackType::Media;
    static std::vector<MediaClip>& list (TimelineModel& m) { return m.mediaClips; }
    static double start (const MediaClip& c) { return c.timelineStart; }
    static double end (const MediaClip& c) { return c.timelineStart + c.duration; }
    static void place (MediaClip& c, double s, double) { c.timelineStart = s; }
};

template <> struct ClipKind<FXClip>
{
    static constexpr auto type = TimelineTrackType::FX;
    static std::vector<FXClip>& list (TimelineModel& m) { return m.fxClips; }
    static double start (const FXClip& c) { return c.start; }
    static double end (const FXClip& c) { return c.start + c.duration; }
    static void place (FXClip& c, double s, double) { c.start = s; }
};

//==============================================================================
// The shape of every single-clip edit: lock, check the index, snapshot when recording,
// change, release, commit.
template <typename Clip, typename Fn>
bool editClip (TimelineModel& m, int index, bool recordUndo, const char* undoName, Fn&& change)
{
    std::optional<Snapshot> before;
    {
        const juce::ScopedLock sl (m.lock);
        auto& list = ClipKind<Clip>::list (m);
        if (index < 0 || index >= (int) list.size())
            return false;
        if (recordUndo)
            before = m.captureSnapshot();
        change (list[(size_t) index]);
    }
    if (before)
        m.commitUndoableEdit (undoName, std::move (*before));
    return true;
}
} // namespace gwk::timelinemodel::detail
