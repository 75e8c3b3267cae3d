// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimelineModel.h"
#include "core/VisualModes.h"
#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>

namespace gwk
{
namespace
{
using Snapshot = TimelineModel::TimelineSnapshot;

constexpr double kOverlapTolerance = 0.01;
constexpr double kSplitMargin = 0.05;


bool isKnownTrackType (TimelineTrackType type) noexcept
{
    const auto v = (int) type;
    return v >= 0 && v < kNumTimelineTrackTypes;
}

/** Code letter of a track type ("A", "V", ...); "?" for a type this version does not know. */
juce::String trackCodeLetter (TimelineTrackType type)
{
    static const char* const letters[kNumTimelineTrackTypes] = { "A", "V", "T", "L", "M", "FX" };
    return isKnownTrackType (type) ? juce::String (letters[(int) type]) : juce::String ("?");
}

/** The word a new track's default name starts with ("Audio ", "Scene ", ...). */
juce::String trackKindWord (TimelineTrackType type)
{
    static const char* const words[kNumTimelineTrackTypes] = { "Audio ", "Scene ", "Lyrics ", "Logo ", "Media ", "FX " };
    return isKnownTrackType (type) ? juce::String (words[(int) type]) : juce::String ("Track ");
}

juce::String defaultAutomationTarget (TimelineTrackType type, int ordinal)
{
    switch (type)
    {
        case TimelineTrackType::Audio:  return "master_gain";
        case TimelineTrackType::Scene:  return ordinal <= 1 ? "mesh_deform_amount" : "track_opacity";
        case TimelineTrackType::Lyrics: return (ordinal % 2) != 0 ? "overlay_text_bounce" : "overlay_text_scale";
        case TimelineTrackType::Logo:   return "overlay_logo_fx_amount";
        case TimelineTrackType::Media:  return "track_opacity";
        case TimelineTrackType::FX:     return "fx_target_route";
    }
    return "track_opacity";
}

bool isCompositedType (TimelineTrackType type) noexcept
{
    return type == TimelineTrackType::Scene || type == TimelineTrackType::Lyrics || type == TimelineTrackType::Logo
           || type == TimelineTrackType::Media;
}

/** Start times are never negative (a NaN start also becomes 0). */
double nonNegative (double t) noexcept { return t > 0.0 ? t : 0.0; }

double atLeast (double value, double minimum) noexcept { return value > minimum ? value : minimum; }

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

bool trackFits (const TimelineModel& m, int track, TimelineTrackType type)
{
    return track >= 0 && track < (int) m.tracks.size() && m.tracks[(size_t) track].type == type;
}

/** Calls fn (int& trackIndex) for the track of every clip of the six lists. */
template <typename Fn>
void forEachClipTrack (TimelineModel& m, Fn&& fn)
{
    for (auto& c : m.audioClips) fn (c.track);
    for (auto& c : m.sceneClips) fn (c.track);
    for (auto& c : m.lyricClips) fn (c.track);
    for (auto& c : m.logoClips) fn (c.track);
    for (auto& c : m.mediaClips) fn (c.track);
    for (auto& c : m.fxClips) fn (c.track);
}

/** Calls fn (int& route) for the stored route of every FX track. */
template <typename Fn>
void forEachFXRoute (TimelineModel& m, Fn&& fn)
{
    for (auto& t : m.tracks)
        if (t.type == TimelineTrackType::FX)
            fn (t.targetRouteTrack);
}

template <typename Clip>
bool trackIsFreeOver (const std::vector<Clip>& clips, int track, double start, double end)
{
    for (const auto& c : clips)
    {
        if (c.track != track)
            continue;
        const double s = ClipKind<Clip>::start (c), e = ClipKind<Clip>::end (c);
        if (s + kOverlapTolerance < end && start < e - kOverlapTolerance)
            return false;
    }
    return true;
}

//==============================================================================
/** Waveform peaks of an audio clip as an edit will leave it, computed before the edit takes the
    model's lock: scanning a long clip would otherwise keep the audio thread's mix waiting. The
    edit takes them only when the clip it finds under the lock still has the samples and span they
    were made for, and computes them itself otherwise. */
struct PrecomputedPeaks
{
    SharedAudioBuffer buffer;
    double sampleRate = 0.0, sourceOffset = 0.0, duration = 0.0;
    std::vector<float> peaks;

    /** The peaks of `shaped`, a copy of the clip with the edit already applied. */
    static PrecomputedPeaks of (AudioClip shaped)
    {
        TimelineModel::computeWaveformPeaks (shaped);
        return { shaped.buffer, shaped.sampleRate, shaped.sourceOffset, shaped.duration,
                 std::move (shaped.waveformPeaks) };
    }

    void applyTo (AudioClip& c)
    {
        if (! peaks.empty() && c.buffer == buffer && c.sampleRate == sampleRate && c.sourceOffset == sourceOffset
            && c.duration == duration)
            c.waveformPeaks = std::move (peaks);
        else
            TimelineModel::computeWaveformPeaks (c);
    }
};

/** A copy of audio clip `index` (none for an invalid index), taken under the lock. */
std::optional<AudioClip> copyOfAudioClip (const TimelineModel& m, int index)
{
    const juce::ScopedLock sl (m.lock);
    if (index < 0 || index >= (int) m.audioClips.size())
        return std::nullopt;
    return m.audioClips[(size_t) index];
}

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

template <typename Clip>
bool moveClip (TimelineModel& m, int index, double start, int track, bool recordUndo, const char* undoName)
{
    return editClip<Clip> (m, index, recordUndo, undoName, [&] (Clip& c) {
        ClipKind<Clip>::place (c, nonNegative (start), ClipKind<Clip>::end (c) - ClipKind<Clip>::start (c));
        if (trackFits (m, track, ClipKind<Clip>::type))
            c.track = track;
    });
}

template <typename Clip>
bool removeClip (TimelineModel& m, int index, const char* undoName)
{
    std::optional<Snapshot> before;
    {
        const juce::ScopedLock sl (m.lock);
        auto& list = ClipKind<Clip>::list (m);
        if (index < 0 || index >= (int) list.size())
            return false;
        before = m.captureSnapshot();
        list.erase (list.begin() + index);
    }
    m.commitUndoableEdit (undoName, std::move (*before));
    return true;
}

/** Splits clip `index` at t. shape (first, second) adjusts both parts; the second part goes
    right after the first or to the end of the list. */
template <typename Clip, typename Fn>
bool splitClip (TimelineModel& m, int index, double t, bool secondRightAfter, const char* undoName, Fn&& shape)
{
    std::optional<Snapshot> before;
    {
        const juce::ScopedLock sl (m.lock);
        auto& list = ClipKind<Clip>::list (m);
        if (index < 0 || index >= (int) list.size())
            return false;
        const auto& clip = list[(size_t) index];
        if (! (t > ClipKind<Clip>::start (clip) + kSplitMargin && t < ClipKind<Clip>::end (clip) - kSplitMargin))
            return false;

        before = m.captureSnapshot();
        Clip second = clip;
        shape (list[(size_t) index], second);
        if (secondRightAfter)
            list.insert (list.begin() + index + 1, std::move (second));
        else
            list.push_back (std::move (second));
    }
    m.commitUndoableEdit (undoName, std::move (*before));
    return true;
}

/** Duplicates clip `index` onto `track` (or the fallback track) at `time` (or right after the
    source), pushed past every clip it overlaps on the target track. */
template <typename Clip, typename Fn>
int duplicateClip (TimelineModel& m, int index, int track, double time, bool findFreeTrack, const char* undoName,
                   Fn&& finish)
{
    std::optional<Snapshot> before;
    int newIndex = -1;
    {
        const juce::ScopedLock sl (m.lock);
        auto& list = ClipKind<Clip>::list (m);
        if (index < 0 || index >= (int) list.size())
            return -1;
        before = m.captureSnapshot();

        const Clip source = list[(size_t) index];
        const double length = ClipKind<Clip>::end (source) - ClipKind<Clip>::start (source);
        double candidate = time >= 0.0 ? time : ClipKind<Clip>::end (source);

        int target = source.track;
        if (trackFits (m, track, ClipKind<Clip>::type))
            target = track;
        else if (findFreeTrack)
            target = m.findOrCreateNonOverlappingTrack (ClipKind<Clip>::type, candidate, candidate + length);

        for (bool moved = true; moved;)
        {
            moved = false;
            for (const auto& c : list)
            {
                if (c.track != target)
                    continue;
                const double s = ClipKind<Clip>::start (c), e = ClipKind<Clip>::end (c);
                if (candidate < e - kOverlapTolerance && candidate + length > s + kOverlapTolerance)
                {
                    candidate = e;
                    moved = true;
                }
            }
        }

        Clip copy = source;
        copy.track = target;
        ClipKind<Clip>::place (copy, candidate, length);
        finish (copy);
        list.push_back (std::move (copy));
        newIndex = (int) list.size() - 1;
    }
    m.commitUndoableEdit (undoName, std::move (*before));
    return newIndex;
}

/** Adds a clip built by make (start, track) on `track`, or on a free track of its kind. */
template <typename Clip, typename Fn>
void addClip (TimelineModel& m, double start, double end, int track, const char* undoName, Fn&& make)
{
    auto before = m.captureSnapshot();
    {
        const juce::ScopedLock sl (m.lock);
        if (! trackFits (m, track, ClipKind<Clip>::type))
            track = m.findOrCreateNonOverlappingTrack (ClipKind<Clip>::type, start, end);
        ClipKind<Clip>::list (m).push_back (make (track));
    }
    m.commitUndoableEdit (undoName, std::move (before));
}

} // namespace

//==============================================================================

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
TimelineModel::TimelineModel()
{
    formatManager.registerBasicFormats();
    resetToDefaultDemoProject();
}

TimelineModel::~TimelineModel() = default;

void TimelineModel::resetToBlankProject()
{
    // The four tracks of a blank project; the demo content builds on them. The transport stops
    // before the lock is taken, so the audio thread stops mixing instead of waiting for the swap,
    // and the old document (possibly the last owner of large sample buffers) is freed after the
    // lock is released.
    isPlaying = false;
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
    }
    undoManager.clearUndoHistory();
}

//==============================================================================
TimelineModel::TimelineSnapshot TimelineModel::captureSnapshot() const
{
    const juce::ScopedLock sl (lock);
    return { tracks, audioClips, sceneClips, lyricClips, logoClips, mediaClips, fxClips, automationLanes };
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
}

void TimelineModel::commitUndoableEdit (const juce::String& actionName, TimelineSnapshot before)
{
    undoManager.beginNewTransaction (actionName);
    auto after = captureSnapshot();
    undoManager.perform (new SnapshotUndoAction (*this, std::move (before), std::move (after)), actionName);
}

bool TimelineModel::undo() { return undoManager.undo(); }

bool TimelineModel::redo() { return undoManager.redo(); }

//==============================================================================
void TimelineModel::resynchroniseTrack (TimelineTrackInfo& track)
{
    if (track.activeAutomationParamID.isEmpty())
        track.activeAutomationParamID = track.automationParamID;
    track.automationParamID = track.activeAutomationParamID;
    track.points.clear();
    for (const auto& lane : track.lanes)
    {
        if (lane.paramID == track.activeAutomationParamID)
        {
            track.points = lane.keyframes;
            break;
        }
    }
}

void TimelineModel::shiftTrackReferences (int from, int delta)
{
    auto shift = [from, delta] (int& t) {
        if (t >= from)
            t += delta;
    };
    forEachClipTrack (*this, shift);
    forEachFXRoute (*this, shift);
}

int TimelineModel::followTrackIndex (int track, int changed, bool inserted, int numTracksNow) noexcept
{
    const int numTracksBefore = inserted ? numTracksNow - 1 : numTracksNow + 1;
    if (track < 0 || track >= numTracksBefore)
        return track;
    if (inserted)
        return track >= changed ? track + 1 : track;
    return track > changed ? track - 1 : track;
}

void TimelineModel::trackListChanged (int index, bool inserted)
{
    selectedTrackIndex = followTrackIndex (selectedTrackIndex.load(), index, inserted, (int) tracks.size());

    const auto listeners = trackListListeners; // a listener may remove itself meanwhile
    for (auto* l : listeners)
    {
        if (std::find (trackListListeners.begin(), trackListListeners.end(), l) == trackListListeners.end())
            continue;
        if (inserted)
            l->trackInserted (index);
        else
            l->trackRemoved (index);
    }
}

void TimelineModel::addTrackListListener (TrackListListener* listener)
{
    if (listener != nullptr && std::find (trackListListeners.begin(), trackListListeners.end(), listener) == trackListListeners.end())
        trackListListeners.push_back (listener);
}

void TimelineModel::removeTrackListListener (TrackListListener* listener)
{
    std::erase (trackListListeners, listener);
}

int TimelineModel::addTrack (TimelineTrackType type, const juce::String& name, const juce::String& automationParamId)
{
    const juce::ScopedLock sl (lock);
    int index = insertTrack (type, name, automationParamId);

    // A new text track goes in front of the pictures. With the topmost visual track in front that
    // is the top of the visual tracks; with the topmost as the base, the end of the list is the front.
    if (type == TimelineTrackType::Lyrics && visualLayeringMode.load() != 0)
    {
        const int front = getNumAudioTracks();
        if (index > front)
        {
            auto track = std::move (tracks[(size_t) index]);
            tracks.erase (tracks.begin() + index);
            shiftTrackReferences (front, 1);
            tracks.insert (tracks.begin() + front, std::move (track));
            index = front;
        }
    }

    trackListChanged (index, true);
    return index;
}

int TimelineModel::insertTrack (TimelineTrackType type, const juce::String& name, const juce::String& automationParamId)
{
    int ordinal = 1;
    for (const auto& t : tracks)
        if (t.type == type)
            ++ordinal;

    TimelineTrackInfo track;
    track.type = type;
    track.name = name.isNotEmpty() ? name : trackKindWord (type) + juce::String (ordinal);

    juce::String target = defaultAutomationTarget (type, ordinal);
    if (type != TimelineTrackType::FX && automationParamId.isNotEmpty())
        target = automationParamId;
    track.automationParamID = target;
    track.activeAutomationParamID = target;
    track.targetRouteTrack = -1;
    resynchroniseTrack (track);

    if (type == TimelineTrackType::Audio)
    {
        const int index = getNumAudioTracks();
        shiftTrackReferences (index, 1);
        tracks.insert (tracks.begin() + index, std::move (track));
        return index;
    }

    tracks.push_back (std::move (track));
    return (int) tracks.size() - 1;
}

int TimelineModel::duplicateTrack (int track, bool withClips, bool withAutomation)
{
    std::optional<TimelineSnapshot> before;
    int copyIndex = -1;
    {
        const juce::ScopedLock sl (lock);
        if (! isValidTrack (track))
            return -1;
        before = captureSnapshot();
        copyIndex = track + 1;

        const auto& source = tracks[(size_t) track];
        TimelineTrackInfo copy;
        copy.type = source.type;
        copy.muted = source.muted;
        copy.height = source.height;
        copy.automationParamID = source.automationParamID;
        copy.activeAutomationParamID = source.activeAutomationParamID;
        copy.name = source.name + " (Copy)";
        copy.targetRouteTrack = -1;
        if (withAutomation)
        {
            copy.lanes = source.lanes;
            resynchroniseTrack (copy);
        }

        shiftTrackReferences (copyIndex, 1);
        tracks.insert (tracks.begin() + copyIndex, std::move (copy));
        trackListChanged (copyIndex, true);

        if (withClips)
        {
            auto copyClips = [track, copyIndex] (auto& list) {
                const size_t n = list.size();
                for (size_t i = 0; i < n; ++i)
                {
                    if (list[i].track == track)
                    {
                        auto c = list[i];
                        c.track = copyIndex;
                        if constexpr (std::is_same_v<std::decay_t<decltype (c)>, SceneClip>)
                            c.id = newSceneClipId();
                        list.push_back (std::move (c));
                    }
                }
            };
            switch (tracks[(size_t) copyIndex].type)
            {
                case TimelineTrackType::Audio:  copyClips (audioClips); break;
                case TimelineTrackType::Scene:  copyClips (sceneClips); break;
                case TimelineTrackType::Lyrics: copyClips (lyricClips); break;
                case TimelineTrackType::Logo:   copyClips (logoClips); break;
                case TimelineTrackType::Media:  copyClips (mediaClips); break;
                case TimelineTrackType::FX:     copyClips (fxClips); break;
            }
        }
    }
    commitUndoableEdit ("Duplicate Track", std::move (*before));
    return copyIndex;
}

bool TimelineModel::renameTrack (int track, const juce::String& name)
{
    const auto trimmed = name.trim();
    if (trimmed.isEmpty() || track < 0)
        return false;

    std::optional<TimelineSnapshot> before;
    {
        const juce::ScopedLock sl (lock);
        if (! isValidTrack (track))
            return false;
        before = captureSnapshot();
        tracks[(size_t) track].name = trimmed;
    }
    commitUndoableEdit ("Rename Track", std::move (*before));
    return true;
}

bool TimelineModel::removeTrack (int track)
{
    std::optional<TimelineSnapshot> before;
    {
        const juce::ScopedLock sl (lock);
        if (! isValidTrack (track) || tracks.size() < 2)
            return false;
        before = captureSnapshot();

        tracks.erase (tracks.begin() + track);
        auto dropAndRenumber = [track] (auto& list) {
            std::erase_if (list, [track] (const auto& c) { return c.track == track; });
            for (auto& c : list)
                if (c.track > track)
                    --c.track;
        };
        dropAndRenumber (audioClips);
        dropAndRenumber (sceneClips);
        dropAndRenumber (lyricClips);
        dropAndRenumber (logoClips);
        dropAndRenumber (mediaClips);
        dropAndRenumber (fxClips);
        forEachFXRoute (*this, [track] (int& route) {
            if (route == track)
                route = -1;
            else if (route > track)
                --route;
        });
        trackListChanged (track, false);
    }
    commitUndoableEdit ("Remove Track", std::move (*before));
    return true;
}

bool TimelineModel::moveTrack (int from, int to)
{
    if (from < 0 || to < 0 || from == to)
        return false;

    std::optional<TimelineSnapshot> before;
    {
        const juce::ScopedLock sl (lock);
        const int n = (int) tracks.size();
        if (from >= n || to >= n)
            return false;
        const int numAudio = getNumAudioTracks();
        if ((from < numAudio) != (to < numAudio))
            return false; // never across the border of the audio block

        before = captureSnapshot();
        auto moved = std::move (tracks[(size_t) from]);
        tracks.erase (tracks.begin() + from);
        tracks.insert (tracks.begin() + to, std::move (moved));

        auto remap = [from, to] (int& t) {
            if (t == from)
                t = to;
            else if (to < from && t >= to && t < from)
                ++t;
            else if (from < to && t > from && t <= to)
                --t;
        };
        forEachClipTrack (*this, remap);
        forEachFXRoute (*this, remap);
    }
    commitUndoableEdit ("Reorder Track", std::move (*before));
    return true;
}

void TimelineModel::setTrackMuted (int track, bool muted)
{
    const juce::ScopedLock sl (lock);
    if (isValidTrack (track))
        tracks[(size_t) track].muted = muted;
}

void TimelineModel::setTrackHeight (int track, int height)
{
    const juce::ScopedLock sl (lock);
    if (isValidTrack (track))
        tracks[(size_t) track].height = juce::jlimit (kMinTrackHeight, kMaxTrackHeight, height);
}

void TimelineModel::setAllTrackHeights (int height)
{
    const juce::ScopedLock sl (lock);
    for (auto& t : tracks)
        t.height = juce::jlimit (kMinTrackHeight, kMaxTrackHeight, height);
}

void TimelineModel::scaleAllTrackHeights (int delta)
{
    const juce::ScopedLock sl (lock);
    for (auto& t : tracks)
        t.height = (int) juce::jlimit ((juce::int64) kMinTrackHeight, (juce::int64) kMaxTrackHeight,
                                       (juce::int64) t.height + delta);
}

int TimelineModel::findOrCreateNonOverlappingTrack (TimelineTrackType type, double start, double end)
{
    const juce::ScopedLock sl (lock);
    for (int i = 0; i < (int) tracks.size(); ++i)
    {
        if (tracks[(size_t) i].type != type)
            continue;
        bool free = true;
        switch (type)
        {
            case TimelineTrackType::Audio:  free = trackIsFreeOver (audioClips, i, start, end); break;
            case TimelineTrackType::Scene:  free = trackIsFreeOver (sceneClips, i, start, end); break;
            case TimelineTrackType::Lyrics: free = trackIsFreeOver (lyricClips, i, start, end); break;
            case TimelineTrackType::Logo:   free = trackIsFreeOver (logoClips, i, start, end); break;
            case TimelineTrackType::Media:  free = trackIsFreeOver (mediaClips, i, start, end); break;
            case TimelineTrackType::FX:     free = trackIsFreeOver (fxClips, i, start, end); break;
        }
        if (free)
            return i;
    }
    return addTrack (type, {}, {});
}

//==============================================================================
int TimelineModel::getFirstTrackOfType (TimelineTrackType type) const
{
    const juce::ScopedLock sl (lock);
    for (int i = 0; i < (int) tracks.size(); ++i)
        if (tracks[(size_t) i].type == type)
            return i;
    return -1;
}

int TimelineModel::getNumAudioTracks() const
{
    const juce::ScopedLock sl (lock);
    int n = 0;
    for (const auto& t : tracks)
        if (t.type == TimelineTrackType::Audio)
            ++n;
    return n;
}

int TimelineModel::getFirstVisualTrackIndex() const { return getNumAudioTracks(); }

int TimelineModel::getNumVisualTracks() const
{
    const juce::ScopedLock sl (lock);
    return (int) tracks.size() - getNumAudioTracks();
}

bool TimelineModel::isAudioTrack (int track) const
{
    const juce::ScopedLock sl (lock);
    return trackHasType (track, TimelineTrackType::Audio);
}

bool TimelineModel::isVisualTrack (int track) const
{
    const juce::ScopedLock sl (lock);
    return isValidTrack (track) && isCompositedType (tracks[(size_t) track].type);
}

int TimelineModel::getTrackHeight (int track) const
{
    const juce::ScopedLock sl (lock);
    if (! isValidTrack (track))
        return kDefaultTrackHeight;
    return juce::jlimit (kMinTrackHeight, kMaxTrackHeight, tracks[(size_t) track].height);
}

juce::String TimelineModel::getTrackCode (int track) const
{
    const juce::ScopedLock sl (lock);
    if (! isValidTrack (track))
        return {};
    const auto type = tracks[(size_t) track].type;
    int ordinal = 0;
    for (int i = 0; i <= track; ++i)
        if (tracks[(size_t) i].type == type)
            ++ordinal;
    return trackCodeLetter (type) + juce::String (ordinal);
}

std::vector<int> TimelineModel::getVisualTracksInCompositingOrder() const
{
    const juce::ScopedLock sl (lock);
    const int first = getNumAudioTracks();
    const int n = (int) tracks.size();
    std::vector<int> order;
    order.reserve ((size_t) std::max (0, n - first));
    auto consider = [&] (int i) {
        if (isCompositedType (tracks[(size_t) i].type))
            order.push_back (i);
    };
    if (visualLayeringMode.load() != 0)
        for (int i = n - 1; i >= first; --i)
            consider (i);
    else
        for (int i = first; i < n; ++i)
            consider (i);
    return order;
}

int TimelineModel::getVisualLayerNumberForTrack (int track) const
{
    const juce::ScopedLock sl (lock);
    const int first = getNumAudioTracks();
    if (track < first || track >= (int) tracks.size())
        return -1;
    return track - first + 1;
}

juce::String TimelineModel::getVisualLayerLabelForTrack (int track) const
{
    const juce::ScopedLock sl (lock);
    const int first = getNumAudioTracks();
    const int n = (int) tracks.size();
    if (track < first || track >= n)
        return {};

    const bool topInFront = visualLayeringMode.load() != 0;
    juce::String label = "L" + juce::String (track - first + 1);
    if (track == first)
        label << (topInFront ? " [Front]" : " [Base]");
    else if (track == n - 1)
        label << (topInFront ? " [Base]" : " [Front]");
    return label;
}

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
    double total = 16.0;
    for (const auto& c : audioClips) total = std::max (total, c.timelineStart + c.duration);
    for (const auto& c : mediaClips) total = std::max (total, c.timelineStart + c.duration);
    for (const auto& c : sceneClips) total = std::max (total, c.start + c.duration);
    for (const auto& c : logoClips) total = std::max (total, c.start + c.duration);
    for (const auto& c : fxClips) total = std::max (total, c.start + c.duration);
    for (const auto& c : lyricClips) total = std::max (total, c.end);
    return total;
}

//==============================================================================
int TimelineModel::getFactoryPresetGridSize (int factoryPreset) noexcept
{
    switch (factoryPreset)
    {
        case 5:  return 2;
        case 6:  return 3;
        case 11: return 6;
        default: return 1;
    }
}

void TimelineModel::addSceneClip (const juce::String& name, double start, double duration, int factoryPreset,
                                  int visualMode, int track, int gridRows, int gridCols)
{
    start = nonNegative (start);
    duration = atLeast (duration, 0.2);
    addClip<SceneClip> (*this, start, start + duration, track, "Add Scene Clip", [&] (int chosenTrack) {
        SceneClip c;
        c.id = newSceneClipId();
        c.name = name;
        c.track = chosenTrack;
        c.start = start;
        c.duration = duration;
        c.factoryPreset = factoryPreset;
        c.visualMode = visualMode < 0 ? -1 : clampVisualMode (visualMode);
        if (visualMode >= 0 || gridRows >= 2 || gridCols >= 2)
        {
            c.gridRows = juce::jlimit (1, kMaxGridSize, gridRows);
            c.gridCols = juce::jlimit (1, kMaxGridSize, gridCols);
        }
        else
        {
            c.gridRows = c.gridCols = getFactoryPresetGridSize (factoryPreset);
        }
        c.posX = c.posY = 0.5f;
        c.scaleX = c.scaleY = 1.0f;
        return c;
    });
}

void TimelineModel::addLyricClip (double start, double end, const juce::String& text, int track)
{
    start = nonNegative (start);
    end = atLeast (end, start + 0.2);
    addClip<LyricClip> (*this, start, end, track, "Add Lyric Clip", [&] (int chosenTrack) {
        LyricClip c;
        c.track = chosenTrack;
        c.start = start;
        c.end = end;
        c.text = text;
        return c;
    });
}

void TimelineModel::addLogoClip (const juce::String& name, double start, double duration, int track,
                                 const juce::File& file)
{
    start = nonNegative (start);
    duration = atLeast (duration, 0.25);
    addClip<LogoClip> (*this, start, start + duration, track, "Add Logo Clip", [&] (int chosenTrack) {
        LogoClip c;
        c.name = name.isNotEmpty() ? name : juce::String ("Logo");
        c.sourceFile = file.getFullPathName();
        c.track = chosenTrack;
        c.start = start;
        c.duration = duration;
        return c;
    });
}

void TimelineModel::addMediaClip (const juce::String& name, const juce::File& file, double start, double duration,
                                  int track, int videoWidth, int videoHeight, double videoFps, double videoDuration,
                                  const juce::Image& thumbnail)
{
    start = nonNegative (start);
    duration = atLeast (duration, 0.25);

    // Pictures are read before the lock is taken.
    const bool isImage = VideoMediaReader::isSupportedImageFile (file);
    const juce::Image still = isImage ? VideoMediaReader::loadStaticImageFile (file) : juce::Image();
    juce::Image thumb = thumbnail;
    if (! thumb.isValid() && still.isValid())
        thumb = still.rescaled (160, 90, juce::Graphics::mediumResamplingQuality);

    addClip<MediaClip> (*this, start, start + duration, track, "Add Media Clip", [&] (int chosenTrack) {
        MediaClip c;
        c.name = name.isNotEmpty() ? name : file.getFileNameWithoutExtension();
        c.sourceFile = file.getFullPathName();
        c.track = chosenTrack;
        c.timelineStart = start;
        c.duration = duration;
        c.isStaticImage = isImage;
        c.videoWidth = videoWidth > 0 ? videoWidth : 1920;
        c.videoHeight = videoHeight > 0 ? videoHeight : 1080;
        c.videoFps = videoFps > 0.0 ? videoFps : 30.0;
        c.videoDuration = videoDuration > 0.0 ? videoDuration : duration;
        c.thumbnail = thumb;
        c.staticImage = still;
        return c;
    });
}

void TimelineModel::addFXClip (const juce::String& name, FXFilterType filterType, double start, double duration,
                               int track, float intensity)
{
    start = nonNegative (start);
    duration = atLeast (duration, 0.25);
    addClip<FXClip> (*this, start, start + duration, track, "Add Snap Filter Clip", [&] (int chosenTrack) {
        FXClip c;
        c.name = name.isNotEmpty() ? name : getFXFilterDisplayName (filterType);
        c.track = chosenTrack;
        c.start = start;
        c.duration = duration;
        c.filterType = filterType;
        c.intensity = juce::jlimit (0.0f, 1.0f, intensity);
        return c;
    });
}

//==============================================================================
bool TimelineModel::moveAudioClip (int clip, double start, bool recordUndo, int track)
{
    return moveClip<AudioClip> (*this, clip, start, track, recordUndo, "Move Audio Clip");
}

bool TimelineModel::moveSceneClip (int clip, double start, int track, bool recordUndo)
{
    return moveClip<SceneClip> (*this, clip, start, track, recordUndo, "Move Scene Clip");
}

bool TimelineModel::moveLyricClip (int clip, double start, int track, bool recordUndo)
{
    return editClip<LyricClip> (*this, clip, recordUndo, "Move Lyric Clip", [&] (LyricClip& c) {
        const double length = atLeast (c.end - c.start, 0.2);
        c.start = nonNegative (start);
        c.end = c.start + length;
        if (trackFits (*this, track, TimelineTrackType::Lyrics))
            c.track = track;
    });
}

bool TimelineModel::moveLogoClip (int clip, double start, int track, bool recordUndo)
{
    return moveClip<LogoClip> (*this, clip, start, track, recordUndo, "Move Logo Clip");
}

bool TimelineModel::moveMediaClip (int clip, double start, int track, bool recordUndo)
{
    return moveClip<MediaClip> (*this, clip, start, track, recordUndo, "Move Media Clip");
}

bool TimelineModel::moveFXClip (int clip, double start, int track, bool recordUndo)
{
    return moveClip<FXClip> (*this, clip, start, track, recordUndo, "Move Snap Filter Clip");
}

bool TimelineModel::trimAudioClip (int clip, double start, double duration, double sourceOffset, bool recordUndo)
{
    const auto trim = [&] (AudioClip& c) {
        c.timelineStart = nonNegative (start);
        c.duration = atLeast (duration, 0.1);
        if (sourceOffset >= 0.0)
            c.sourceOffset = sourceOffset;
    };

    PrecomputedPeaks peaks;
    if (auto shaped = copyOfAudioClip (*this, clip))
    {
        trim (*shaped);
        peaks = PrecomputedPeaks::of (std::move (*shaped));
    }

    return editClip<AudioClip> (*this, clip, recordUndo, "Trim Audio Clip", [&] (AudioClip& c) {
        trim (c);
        peaks.applyTo (c);
    });
}

bool TimelineModel::trimSceneClip (int clip, double start, double duration, bool recordUndo)
{
    return editClip<SceneClip> (*this, clip, recordUndo, "Resize Scene Clip", [&] (SceneClip& c) {
        c.start = nonNegative (start);
        c.duration = atLeast (duration, 0.2);
    });
}

bool TimelineModel::trimLyricClip (int clip, double start, double end, bool recordUndo)
{
    return editClip<LyricClip> (*this, clip, recordUndo, "Resize Lyric Clip", [&] (LyricClip& c) {
        c.start = nonNegative (start);
        c.end = atLeast (end, c.start + 0.2);
    });
}

bool TimelineModel::trimLogoClip (int clip, double start, double duration, bool recordUndo)
{
    return editClip<LogoClip> (*this, clip, recordUndo, "Trim Logo Clip", [&] (LogoClip& c) {
        c.start = nonNegative (start);
        c.duration = atLeast (duration, 0.1);
    });
}

bool TimelineModel::trimMediaClip (int clip, double start, double duration, double sourceOffset, bool recordUndo)
{
    return editClip<MediaClip> (*this, clip, recordUndo, "Trim Media Clip", [&] (MediaClip& c) {
        c.timelineStart = nonNegative (start);
        c.duration = atLeast (duration, 0.1);
        if (sourceOffset >= 0.0)
            c.sourceOffset = sourceOffset;
    });
}

bool TimelineModel::trimFXClip (int clip, double start, double duration, bool recordUndo)
{
    return editClip<FXClip> (*this, clip, recordUndo, "Trim Snap Filter Clip", [&] (FXClip& c) {
        c.start = nonNegative (start);
        c.duration = atLeast (duration, 0.1);
    });
}

bool TimelineModel::setAudioClipFades (int clip, double fadeIn, double fadeOut, bool recordUndo)
{
    return editClip<AudioClip> (*this, clip, recordUndo, "Adjust Clip Fades", [&] (AudioClip& c) {
        const double maxFade = std::max (0.0, c.duration * 0.5);
        c.fadeIn = juce::jlimit (0.0, maxFade, nonNegative (fadeIn));
        c.fadeOut = juce::jlimit (0.0, maxFade, nonNegative (fadeOut));
    });
}

//==============================================================================
bool TimelineModel::splitAudioClipAtTime (int clip, double t)
{
    const auto split = [t] (AudioClip& a, AudioClip& b) {
        const double end = a.timelineStart + a.duration;
        b.timelineStart = t;
        b.duration = end - t;
        b.sourceOffset = a.sourceOffset + (t - a.timelineStart);
        b.name = a.name + " (Part 2)";
        a.duration = t - a.timelineStart;
    };

    PrecomputedPeaks firstPeaks, secondPeaks;
    if (auto first = copyOfAudioClip (*this, clip))
    {
        auto second = *first;
        split (*first, second);
        firstPeaks = PrecomputedPeaks::of (std::move (*first));
        secondPeaks = PrecomputedPeaks::of (std::move (second));
    }

    return splitClip<AudioClip> (*this, clip, t, true, "Razor Split Audio Clip", [&] (AudioClip& a, AudioClip& b) {
        split (a, b);
        firstPeaks.applyTo (a);
        secondPeaks.applyTo (b);
    });
}

bool TimelineModel::splitSceneClipAtTime (int clip, double t)
{
    return splitClip<SceneClip> (*this, clip, t, true, "Split Scene Clip", [t] (SceneClip& a, SceneClip& b) {
        b.id = newSceneClipId();
        b.start = t;
        b.duration = a.start + a.duration - t;
        a.duration = t - a.start;
    });
}

bool TimelineModel::splitLyricClipAtTime (int clip, double t)
{
    return splitClip<LyricClip> (*this, clip, t, true, "Split Lyric Clip", [t] (LyricClip& a, LyricClip& b) {
        b.start = t;
        a.end = t;
    });
}

bool TimelineModel::splitLogoClipAtTime (int clip, double t)
{
    return splitClip<LogoClip> (*this, clip, t, true, "Split Logo Clip", [t] (LogoClip& a, LogoClip& b) {
        b.start = t;
        b.duration = a.start + a.duration - t;
        a.duration = t - a.start;
    });
}

bool TimelineModel::splitMediaClipAtTime (int clip, double t)
{
    return splitClip<MediaClip> (*this, clip, t, false, "Split Media Clip", [t] (MediaClip& a, MediaClip& b) {
        b.timelineStart = t;
        b.duration = a.timelineStart + a.duration - t;
        b.sourceOffset = a.sourceOffset + (t - a.timelineStart) * (double) a.playbackSpeed;
        b.name = a.name + " (Split)";
        a.duration = t - a.timelineStart;
    });
}

bool TimelineModel::splitFXClipAtTime (int clip, double t)
{
    return splitClip<FXClip> (*this, clip, t, false, "Split Snap Filter Clip", [t] (FXClip& a, FXClip& b) {
        b.start = t;
        b.duration = a.start + a.duration - t;
        a.duration = t - a.start;
    });
}

//==============================================================================
bool TimelineModel::removeAudioClip (int clip) { return removeClip<AudioClip> (*this, clip, "Delete Audio Clip"); }
bool TimelineModel::removeSceneClip (int clip) { return removeClip<SceneClip> (*this, clip, "Delete Scene Clip"); }
bool TimelineModel::removeLyricClip (int clip) { return removeClip<LyricClip> (*this, clip, "Delete Lyric Clip"); }
bool TimelineModel::removeLogoClip (int clip) { return removeClip<LogoClip> (*this, clip, "Delete Logo Clip"); }
bool TimelineModel::removeMediaClip (int clip) { return removeClip<MediaClip> (*this, clip, "Delete Media Clip"); }
bool TimelineModel::removeFXClip (int clip) { return removeClip<FXClip> (*this, clip, "Remove Snap Filter Clip"); }

//==============================================================================
int TimelineModel::duplicateAudioClip (int clip, int track, double time)
{
    // The copy plays the same samples over the same span as its source.
    PrecomputedPeaks peaks;
    if (auto source = copyOfAudioClip (*this, clip))
        peaks = PrecomputedPeaks::of (std::move (*source));

    return duplicateClip<AudioClip> (*this, clip, track, time, false, "Duplicate/Paste Audio Clip", [&] (AudioClip& c) {
        c.name += " (Copy)";
        peaks.applyTo (c);
    });
}

int TimelineModel::duplicateSceneClip (int clip, int track, double time)
{
    return duplicateClip<SceneClip> (*this, clip, track, time, false, "Duplicate/Paste Scene Clip",
                                     [] (SceneClip& c) { c.id = newSceneClipId(); });
}

int TimelineModel::duplicateLyricClip (int clip, int track, double time)
{
    return duplicateClip<LyricClip> (*this, clip, track, time, false, "Duplicate/Paste Lyric Clip", [] (LyricClip&) {});
}

int TimelineModel::duplicateLogoClip (int clip, int track, double time)
{
    return duplicateClip<LogoClip> (*this, clip, track, time, false, "Duplicate/Paste Logo Clip", [] (LogoClip&) {});
}

int TimelineModel::duplicateMediaClip (int clip, int track, double time)
{
    return duplicateClip<MediaClip> (*this, clip, track, time, true, "Duplicate Media Clip",
                                     [] (MediaClip& c) { c.name += " (Copy)"; });
}

int TimelineModel::duplicateFXClip (int clip, int track, double time)
{
    return duplicateClip<FXClip> (*this, clip, track, time, true, "Duplicate Snap Filter Clip",
                                  [] (FXClip& c) { c.name += " (Copy)"; });
}

//==============================================================================
bool TimelineModel::setFXClipFilterType (int clip, FXFilterType filterType)
{
    return editClip<FXClip> (*this, clip, true, "Change Snap Filter Mode", [&] (FXClip& c) {
        c.filterType = filterType;
        c.name = getFXFilterDisplayName (filterType);
    });
}

bool TimelineModel::setFXClipIntensity (int clip, float intensity)
{
    return editClip<FXClip> (*this, clip, true, "Change Snap Filter Intensity",
                             [&] (FXClip& c) { c.intensity = juce::jlimit (0.0f, 1.0f, intensity); });
}

bool TimelineModel::setSceneClipTransform (int clip, float posX, float posY, float scaleX, float scaleY,
                                           bool recordUndo)
{
    return editClip<SceneClip> (*this, clip, recordUndo, "Transform Scene Layer", [&] (SceneClip& c) {
        c.posX = juce::jlimit (-1.0f, 2.0f, posX);
        c.posY = juce::jlimit (-1.0f, 2.0f, posY);
        c.scaleX = juce::jlimit (0.05f, 4.0f, scaleX);
        c.scaleY = juce::jlimit (0.05f, 4.0f, scaleY);
    });
}

bool TimelineModel::setMediaClipTransform (int clip, float posX, float posY, float scaleX, float scaleY,
                                           bool recordUndo)
{
    return editClip<MediaClip> (*this, clip, recordUndo, "Transform Media Layer", [&] (MediaClip& c) {
        c.posX = juce::jlimit (-1.0f, 2.0f, posX);
        c.posY = juce::jlimit (-1.0f, 2.0f, posY);
        c.scaleX = juce::jlimit (0.05f, 4.0f, scaleX);
        c.scaleY = juce::jlimit (0.05f, 4.0f, scaleY);
    });
}

//==============================================================================
bool TimelineModel::setSceneClipGridSize (int clip, int rows, int cols)
{
    return editClip<SceneClip> (*this, clip, true, "Set Scene Grid Size", [&] (SceneClip& c) {
        c.gridRows = juce::jlimit (1, kMaxGridSize, rows);
        c.gridCols = juce::jlimit (1, kMaxGridSize, cols);
    });
}

bool TimelineModel::setSceneClipVisualMode (int clip, int mode, const juce::String& name)
{
    return editClip<SceneClip> (*this, clip, true, "Change Scene Visual Mode", [&] (SceneClip& c) {
        c.visualMode = clampVisualMode (mode);
        c.factoryPreset = -1;
        if (name.isNotEmpty())
            c.name = name;
        else if (const auto names = getVisualModeNames(); c.visualMode < names.size())
            c.name = names[c.visualMode];
    });
}

void TimelineModel::applySingleVisualModeToSceneTrack (int mode, int rows, int cols)
{
    const juce::ScopedLock sl (lock);
    mode = clampVisualMode (mode);
    const auto names = getVisualModeNames();
    const juce::String name = mode < names.size() ? names[mode] : juce::String ("Custom Visualizer");

    int sceneTrack = getFirstTrackOfType (TimelineTrackType::Scene);
    if (sceneTrack < 0)
        sceneTrack = addTrack (TimelineTrackType::Scene, "Scene 1", "mesh_deform_amount");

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

    undoManager.clearUndoHistory();
}

namespace
{
std::atomic<juce::int64> lastSceneClipId { 0 };
}

juce::int64 TimelineModel::newSceneClipId() noexcept { return ++lastSceneClipId; }

void TimelineModel::reserveSceneClipIds (juce::int64 id) noexcept
{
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
        if (! (c.start <= t && t < c.start + c.duration))
            continue;
        if (track >= 0 ? c.track != track : isMutedTrack (c.track))
            continue;

        const bool inFront = topInFront ? c.track < bestTrack : c.track > bestTrack;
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
    std::stable_sort (active.begin(), active.end(), [topInFront] (const SceneClip& a, const SceneClip& b) {
        if (a.track != b.track)
            return topInFront ? a.track > b.track : a.track < b.track;
        return a.start < b.start;
    });
    return active;
}

int TimelineModel::getActiveScenePresetAtTime (double t, int track) const
{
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
