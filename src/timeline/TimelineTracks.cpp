// SPDX-License-Identifier: GPL-3.0-or-later
// The track list of the timeline document: adding, duplicating, renaming, removing and reordering
// tracks, their mute and heights, the listeners told of tracks going in and out, a free track for
// a new clip, and what a track is (its kind, height and code).
#include "TimelineModel.h"
#include "TimelineModelDetail.h"
#include <algorithm>
#include <optional>
#include <type_traits>

namespace gwk
{
using namespace timelinemodel::detail;

namespace
{
// Guards the letter and word tables below, which are indexed by the raw enum value.
bool isKnownTrackType (TimelineTrackType type) noexcept
{
    const auto v = (int) type;
    return v >= 0 && v < kNumTimelineTrackTypes;
}

/** Code letter of a track type ("A", "V", ...); "?" for a type this version does not know. */
juce::String trackCodeLetter (TimelineTrackType type)
{
    // The order must follow the enum's values, since the type is the index. The same holds for the
    // words in trackKindWord.
    static const char* const letters[kNumTimelineTrackTypes] = { "A", "V", "T", "L", "M", "FX" };
    return isKnownTrackType (type) ? juce::String (letters[(int) type]) : juce::String ("?");
}

/** The word a new track's default name starts with ("Audio ", "Scene ", ...). */
juce::String trackKindWord (TimelineTrackType type)
{
    static const char* const words[kNumTimelineTrackTypes] = { "Audio ", "Scene ", "Lyrics ", "Logo ", "Media ", "FX " };
    return isKnownTrackType (type) ? juce::String (words[(int) type]) : juce::String ("Track ");
}

// ordinal counts from 1 among tracks of the same type. Lyrics tracks alternate: the first gets the
// bounce, the second the scale, the third the bounce again.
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
    // Reached when type holds a value outside the enum's named cases.
    return "track_opacity";
}

/** Calls fn (int& trackIndex) for the track of every clip of the six lists. */
template <typename Fn>
void forEachClipTrack (TimelineModel& m, Fn&& fn)
{
    // fn receives the field itself, so assigning to it renumbers the clip. A list left out here
    // would keep its old track numbers when tracks are inserted or moved.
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
    // The route field of other track types is neither read nor changed here.
    for (auto& t : m.tracks)
        if (t.type == TimelineTrackType::FX)
            fn (t.targetRouteTrack);
}

// Clips of other tracks are ignored, so a track without clips is free for any span.
template <typename Clip>
bool trackIsFreeOver (const std::vector<Clip>& clips, int track, double start, double end)
{
    for (const auto& c : clips)
    {
        if (c.track != track)
            continue;
        const double s = ClipKind<Clip>::start (c), e = ClipKind<Clip>::end (c);
        // Each comparison gives way by the tolerance. Against a clip from 0 to 10, a span from
        // 9.995 to 12 counts as free because 9.995 is not below 9.99, while one from 9.9 to 12 is
        // refused.
        if (s + kOverlapTolerance < end && start < e - kOverlapTolerance)
            return false;
    }
    return true;
}

/** Appends to its list a copy of every clip on `track`, moved onto `copyIndex` (a track of the
    same kind); a scene clip's copy takes a new id (inside the lock). */
void copyClipsOfTrack (TimelineModel& m, int track, int copyIndex)
{
    auto copyClips = [track, copyIndex] (auto& list) {
        // The size is fixed before the loop so that appended copies are not visited, and indices
        // are used because push_back may move the list's storage.
        const size_t n = list.size();
        for (size_t i = 0; i < n; ++i)
        {
            if (list[i].track == track)
            {
                auto c = list[i];
                c.track = copyIndex;
                // Ids must stay distinct: findSceneClipById returns the first match, so a copy
                // sharing its source's id would not be found.
                if constexpr (std::is_same_v<std::decay_t<decltype (c)>, SceneClip>)
                    c.id = TimelineModel::newSceneClipId();
                list.push_back (std::move (c));
            }
        }
    };
    // Needs the new track to be in place at copyIndex already. Its type picks the one list to
    // search, as a track's clips are of its own kind.
    switch (m.tracks[(size_t) copyIndex].type)
    {
        case TimelineTrackType::Audio:  copyClips (m.audioClips); break;
        case TimelineTrackType::Scene:  copyClips (m.sceneClips); break;
        case TimelineTrackType::Lyrics: copyClips (m.lyricClips); break;
        case TimelineTrackType::Logo:   copyClips (m.logoClips); break;
        case TimelineTrackType::Media:  copyClips (m.mediaClips); break;
        case TimelineTrackType::FX:     copyClips (m.fxClips); break;
    }
}

} // namespace

//==============================================================================
void TimelineModel::resynchroniseTrack (TimelineTrackInfo& track)
{
    // Brings the track's two parameter ids into agreement and rebuilds points from the active
    // lane. The active id wins, and the other one serves only when it is empty.
    if (track.activeAutomationParamID.isEmpty())
        track.activeAutomationParamID = track.automationParamID;
    track.automationParamID = track.activeAutomationParamID;
    // Clearing first means that a track with no lane for the active parameter ends up without
    // points instead of keeping those of another parameter.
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

// Renumbers clips and FX routes from index `from` upwards, to make room for a track about to be
// inserted. References to the new track must be written afterwards, or they would be shifted too.
// An unset route of -1 stays, as it lies below `from`.
void TimelineModel::shiftTrackReferences (int from, int delta)
{
    auto shift = [from, delta] (int& t) {
        if (t >= from)
            t += delta;
    };
    forEachClipTrack (*this, shift);
    forEachFXRoute (*this, shift);
}

// Gives the new index of a track after one insertion or removal at `changed`. With an insertion at
// 2, index 2 becomes 3; with a removal at 2, index 3 becomes 2, while index 2 stays and now means
// the track that followed.
int TimelineModel::followTrackIndex (int track, int changed, bool inserted, int numTracksNow) noexcept
{
    // numTracksNow is the count after the change, so the old count is worked out to tell whether
    // track was valid then. Values outside that range, such as -1, come back unchanged.
    const int numTracksBefore = inserted ? numTracksNow - 1 : numTracksNow + 1;
    if (track < 0 || track >= numTracksBefore)
        return track;
    if (inserted)
        return track >= changed ? track + 1 : track;
    return track > changed ? track - 1 : track;
}

void TimelineModel::trackListChanged (int index, bool inserted)
{
    // Relies on tracks having been changed already, because its present size is passed as the
    // count after the change.
    selectedTrackIndex = followTrackIndex (selectedTrackIndex.load(), index, inserted, (int) tracks.size());

    const auto listeners = trackListListeners; // a listener may remove itself meanwhile
    for (auto* l : listeners)
    {
        // The loop runs over a copy, so a pointer in it may have been removed by an earlier
        // callback. Looking it up in the live list, without dereferencing it, keeps such a
        // listener from being called. One added during a callback is not told of this change.
        if (std::find (trackListListeners.begin(), trackListListeners.end(), l) == trackListListeners.end())
            continue;
        if (inserted)
            l->trackInserted (index);
        else
            l->trackRemoved (index);
    }
}

// Null and repeated registrations are ignored, so a listener hears of each change once. The list
// holds plain pointers, so a listener has to be removed before it is destroyed.
void TimelineModel::addTrackListListener (TrackListListener* listener)
{
    if (listener != nullptr && std::find (trackListListeners.begin(), trackListListeners.end(), listener) == trackListListeners.end())
        trackListListeners.push_back (listener);
}

void TimelineModel::removeTrackListListener (TrackListListener* listener)
{
    std::erase (trackListListeners, listener);
}

// Adds the track without recording an undo step and returns its final index. Listeners are called
// with the lock held.
int TimelineModel::addTrack (TimelineTrackType type, const juce::String& name, const juce::String& automationParamId)
{
    const juce::ScopedLock sl (lock);
    int index = insertTrack (type, name, automationParamId);

    // A new text track goes in front of the pictures. With the topmost visual track in front that
    // is the top of the visual tracks; with the topmost as the base, the end of the list is the front.
    if (type == TimelineTrackType::Lyrics && visualLayeringMode.load() != 0)
    {
        // The audio tracks come first, so their count is the index of the topmost visual track.
        const int front = getNumAudioTracks();
        if (index > front)
        {
            // The new track sits at the end and has no clips yet, so taking it out renumbers
            // nothing; only its return at front shifts the others. With two audio tracks and a
            // scene track at 2, new lyrics move from 3 to 2 and the scene clips go from 2 to 3.
            auto track = std::move (tracks[(size_t) index]);
            tracks.erase (tracks.begin() + index);
            shiftTrackReferences (front, 1);
            tracks.insert (tracks.begin() + front, std::move (track));
            index = front;
        }
    }

    // Told only after the possible move, so that listeners and the selection see the final index.
    trackListChanged (index, true);
    return index;
}

// Places the track and renumbers references, but leaves telling the listeners to the caller, which
// may still move it.
int TimelineModel::insertTrack (TimelineTrackType type, const juce::String& name, const juce::String& automationParamId)
{
    // Counts the tracks of this type plus one, for the default name and target: with two audio
    // tracks present the next is "Audio 3". A name can recur after a track in between is removed.
    int ordinal = 1;
    for (const auto& t : tracks)
        if (t.type == type)
            ++ordinal;

    TimelineTrackInfo track;
    track.type = type;
    track.name = name.isNotEmpty() ? name : trackKindWord (type) + juce::String (ordinal);

    juce::String target = defaultAutomationTarget (type, ordinal);
    // An FX track keeps its default target whatever the caller passes.
    if (type != TimelineTrackType::FX && automationParamId.isNotEmpty())
        target = automationParamId;
    track.automationParamID = target;
    track.activeAutomationParamID = target;
    track.targetRouteTrack = -1;
    resynchroniseTrack (track);

    // Audio tracks are kept as one block at the front. A new one goes to the end of that block and
    // pushes all visual tracks up by one, so their clips and routes are shifted first.
    if (type == TimelineTrackType::Audio)
    {
        const int index = getNumAudioTracks();
        shiftTrackReferences (index, 1);
        tracks.insert (tracks.begin() + index, std::move (track));
        return index;
    }

    // Appending leaves existing indices as they are, so no references need shifting.
    tracks.push_back (std::move (track));
    return (int) tracks.size() - 1;
}

// Puts the copy directly after its source, which also keeps an audio copy inside the audio block.
// Returns the copy's index, or -1 for an invalid track.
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

        // This reference points into tracks, and the insertion below may move its storage, so it
        // must not be used after that.
        const auto& source = tracks[(size_t) track];
        TimelineTrackInfo copy;
        copy.type = source.type;
        copy.muted = source.muted;
        copy.height = source.height;
        copy.automationParamID = source.automationParamID;
        copy.activeAutomationParamID = source.activeAutomationParamID;
        copy.name = source.name + " (Copy)";
        // The copy starts without a route, even when the source is an FX track that has one.
        copy.targetRouteTrack = -1;
        // Without automation the copy keeps the parameter ids but has no lanes or points.
        if (withAutomation)
        {
            copy.lanes = source.lanes;
            resynchroniseTrack (copy);
        }

        // Existing clips are shifted before the source's clips are copied. Duplicating track 1
        // first moves clips from 2 to 3, then puts the copies on 2; in the other order the copies
        // would be shifted as well.
        shiftTrackReferences (copyIndex, 1);
        tracks.insert (tracks.begin() + copyIndex, std::move (copy));
        trackListChanged (copyIndex, true);

        if (withClips)
            copyClipsOfTrack (*this, track, copyIndex);
    }
    // Committed after the lock is released, as in editClip, with the state captured before the
    // change.
    commitUndoableEdit ("Duplicate Track", std::move (*before));
    return copyIndex;
}

bool TimelineModel::renameTrack (int track, const juce::String& name)
{
    // Surrounding spaces are dropped, and a name of nothing but spaces is refused without an undo
    // step.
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
        // The last remaining track cannot be removed, so a removal never leaves the list empty.
        if (! isValidTrack (track) || tracks.size() < 2)
            return false;
        before = captureSnapshot();

        tracks.erase (tracks.begin() + track);
        // Clips of the removed track must go before the rest are renumbered. When track 1 is
        // removed, a clip on track 2 becomes 1 and would be erased too if the steps were swapped.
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
        // A route to the removed track is unset, while routes to later tracks follow their target
        // down by one.
        forEachFXRoute (*this, [track] (int& route) {
            if (route == track)
                route = -1;
            else if (route > track)
                --route;
        });
        // Comes after all clips and routes are renumbered, so listeners find them matching the new
        // list.
        trackListChanged (track, false);
    }
    commitUndoableEdit ("Remove Track", std::move (*before));
    return true;
}

// `to` is the index the track has after the move, not a gap between tracks. Equal or out-of-range
// indices return false without an undo step.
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
        // Both indices must lie on the same side of the audio block's end. getNumAudioTracks is
        // used as an insertion index elsewhere, which works only while the block is unbroken.
        if ((from < numAudio) != (to < numAudio))
            return false; // never across the border of the audio block

        before = captureSnapshot();
        auto moved = std::move (tracks[(size_t) from]);
        tracks.erase (tracks.begin() + from);
        tracks.insert (tracks.begin() + to, std::move (moved));

        // Moves each reference along with its track. From 1 to 3, index 1 becomes 3, 2 becomes 1
        // and 3 becomes 2; from 3 to 1, index 3 becomes 1, 1 becomes 2 and 2 becomes 3. Indices
        // outside that span stay, as does a route of -1.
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

// Muting, like the height setters below, records no undo step and ignores an invalid track.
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
    // The sum is formed in 64 bits so that a very large delta cannot overflow int before the
    // limits apply.
    for (auto& t : tracks)
        t.height = (int) juce::jlimit ((juce::int64) kMinTrackHeight, (juce::int64) kMaxTrackHeight,
                                       (juce::int64) t.height + delta);
}

// Returns the lowest track of the type with room for the span, or adds one. The lock covers both
// search and addition. Adding can renumber other tracks, so indices the caller held before may no
// longer fit.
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
    // The empty name and target make insertTrack choose its defaults.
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

// Also serves as the index of the first visual track, because audio tracks form a block at the
// front.
int TimelineModel::getNumAudioTracks() const
{
    const juce::ScopedLock sl (lock);
    int n = 0;
    for (const auto& t : tracks)
        if (t.type == TimelineTrackType::Audio)
            ++n;
    return n;
}

bool TimelineModel::isAudioTrack (int track) const
{
    const juce::ScopedLock sl (lock);
    return trackHasType (track, TimelineTrackType::Audio);
}

int TimelineModel::getTrackHeight (int track) const
{
    const juce::ScopedLock sl (lock);
    // An invalid index gives the default height; a stored one is limited again on reading.
    if (! isValidTrack (track))
        return kDefaultTrackHeight;
    return juce::jlimit (kMinTrackHeight, kMaxTrackHeight, tracks[(size_t) track].height);
}

// The number counts within the type: in a list of audio, audio, scene, track 1 is "A2" and track 2
// is "V1". Codes follow the order, so they change when tracks are moved or removed. An invalid
// track gives an empty string.
juce::String TimelineModel::getTrackCode (int track) const
{
    const juce::ScopedLock sl (lock);
    if (! isValidTrack (track))
        return {};
    return trackCodeLetter (tracks[(size_t) track].type) + juce::String (trackTypeOrdinal (tracks, track));
}

// Needs a valid index, as the list is read unchecked. The track counts itself, so the result
// starts at 1.
int TimelineModel::trackTypeOrdinal (const std::vector<TimelineTrackInfo>& list, int track)
{
    const auto type = list[(size_t) track].type;
    int ordinal = 0;
    for (int i = 0; i <= track; ++i)
        if (list[(size_t) i].type == type)
            ++ordinal;
    return ordinal;
}
} // namespace gwk
