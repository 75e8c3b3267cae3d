// SPDX-License-Identifier: GPL-3.0-or-later
// Pasting clip records held outside the document.
#include "timeline/TimelineModel.h"

namespace gwk
{
namespace
{
// Inserts a clip passed in by the caller as a new last entry of its kind's list and returns its
// index. The public methods adjust the name or id of a copy, then pasteCopy picks a track, pushes
// the clip past overlaps and commits one undo step. The small overloads hide which fields each
// kind uses for its span.
constexpr double kPasteOverlapTolerance = 0.01;

double clipStart (const AudioClip& c) { return c.timelineStart; }
double clipStart (const MediaClip& c) { return c.timelineStart; }
// Fallback for kinds with a plain start; the exact overloads above win for audio and media.
template <typename C> double clipStart (const C& c) { return c.start; }

double clipEnd (const AudioClip& c) { return c.timelineStart + c.duration; }
double clipEnd (const MediaClip& c) { return c.timelineStart + c.duration; }
double clipEnd (const LyricClip& c) { return c.end; }
template <typename C> double clipEnd (const C& c) { return c.start + c.duration; }

void placeAt (AudioClip& c, double t, double) { c.timelineStart = t; }
void placeAt (MediaClip& c, double t, double) { c.timelineStart = t; }
// Only lyrics need the length, because they store an end; the other kinds keep their duration.
void placeAt (LyricClip& c, double t, double length) { c.start = t; c.end = t + length; }
template <typename C> void placeAt (C& c, double t, double) { c.start = t; }

// The clip comes by value, so it may even be an element of the list that push_back reallocates.
template <typename Clip>
int pasteCopy (TimelineModel& m, std::vector<Clip>& list, Clip copy, TimelineTrackType type, int track, double time,
               bool freeTrackForOtherKinds, const char* undoName)
{
    auto fits = [&m, type] (int t) {
        return t >= 0 && t < (int) m.tracks.size() && m.tracks[(size_t) t].type == type;
    };

    auto before = m.captureSnapshot();
    int newIndex = -1;
    {
        const juce::ScopedLock sl (m.lock);
        const double length = clipEnd (copy) - clipStart (copy);
        // A negative time pastes right behind the span recorded in the clip.
        double candidate = time >= 0.0 ? time : clipEnd (copy);

        // The clip's recorded track is checked too, since the tracks may have changed after it was
        // copied. If it no longer fits, a free track is used even when the flag is false.
        int target = copy.track;
        if (fits (track))
            target = track;
        else if (freeTrackForOtherKinds || ! fits (target))
            target = m.findOrCreateNonOverlappingTrack (type, candidate, candidate + length);

        // Ends because the candidate only grows and no clip can push it twice. Against a clip at 2
        // to 5, a candidate of 3 moves to 5, while 4.995 stays, being within the tolerance.
        for (bool moved = true; moved;)
        {
            moved = false;
            for (const auto& c : list)
            {
                if (c.track != target)
                    continue;
                const double s = clipStart (c), e = clipEnd (c);
                if (candidate < e - kPasteOverlapTolerance && candidate + length > s + kPasteOverlapTolerance)
                {
                    candidate = e;
                    moved = true;
                }
            }
        }

        copy.track = target;
        placeAt (copy, candidate, length);
        list.push_back (std::move (copy));
        newIndex = (int) list.size() - 1;
    }
    m.commitUndoableEdit (undoName, std::move (before));
    return newIndex;
}
} // namespace

int TimelineModel::pasteAudioClipCopy (const AudioClip& clip, int track, double time)
{
    auto copy = clip;
    copy.name += " (Copy)";
    return pasteCopy (*this, audioClips, copy, TimelineTrackType::Audio, track, time, false, "Duplicate/Paste Audio Clip");
}

int TimelineModel::pasteSceneClipCopy (const SceneClip& clip, int track, double time)
{
    auto copy = clip;
    // Needed because the original may still be in the document with the old id.
    copy.id = newSceneClipId();
    return pasteCopy (*this, sceneClips, copy, TimelineTrackType::Scene, track, time, false, "Duplicate/Paste Scene Clip");
}

int TimelineModel::pasteLyricClipCopy (const LyricClip& clip, int track, double time)
{
    return pasteCopy (*this, lyricClips, clip, TimelineTrackType::Lyrics, track, time, false, "Duplicate/Paste Lyric Clip");
}

int TimelineModel::pasteLogoClipCopy (const LogoClip& clip, int track, double time)
{
    return pasteCopy (*this, logoClips, clip, TimelineTrackType::Logo, track, time, false, "Duplicate/Paste Logo Clip");
}

int TimelineModel::pasteMediaClipCopy (const MediaClip& clip, int track, double time)
{
    auto copy = clip;
    copy.name += " (Copy)";
    // The true flag sends the copy to a free track unless the requested one fits, even if its
    // recorded track still would.
    return pasteCopy (*this, mediaClips, copy, TimelineTrackType::Media, track, time, true, "Duplicate Media Clip");
}

int TimelineModel::pasteFXClipCopy (const FXClip& clip, int track, double time)
{
    auto copy = clip;
    copy.name += " (Copy)";
    return pasteCopy (*this, fxClips, copy, TimelineTrackType::FX, track, time, true, "Duplicate Snap Filter Clip");
}
} // namespace gwk
