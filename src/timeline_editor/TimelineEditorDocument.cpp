// SPDX-License-Identifier: GPL-3.0-or-later
// The document as the timeline panel reads it, without the model's lock: track codes and layers,
// FX routes, lane values and the clip lists by kind; and the clip edits by kind.
#include "timeline_editor/TimelineEditorUI.h"

#include <algorithm>
#include <cmath>

namespace gwk
{
namespace
{
// Answers the panel's questions by walking the model's track and clip vectors directly, and turns
// an edit on "a clip of some kind" into the model call for that kind. A clip index has meaning
// only together with its kind, because each kind has its own vector. Queries that index into a
// vector check the range first and answer with a neutral value, such as an empty string, the
// master route or -1, so a stale selection can be asked about. Results are worked out afresh on
// each call, except the document length, which may come from the paint-time value.
bool isFxOrAudio (TimelineTrackType type) noexcept
{
    return type == TimelineTrackType::Audio || type == TimelineTrackType::FX;
}

// Logo shares its letter with the default case, so a type without a case of its own also reads as
// "L".
juce::String trackCodeLetter (TimelineTrackType type)
{
    switch (type)
    {
        case TimelineTrackType::Audio:  return "A";
        case TimelineTrackType::Scene:  return "V";
        case TimelineTrackType::Lyrics: return "T";
        case TimelineTrackType::Media:  return "M";
        case TimelineTrackType::FX:     return "FX";
        case TimelineTrackType::Logo:
        default:                        return "L";
    }
}
} // namespace

// The index counts within the list of the given kind. None makes no model call and gives false, so
// the s key can pass the current selection on even when nothing is selected.
bool splitClipOfKind (TimelineModel& m, SelectedClipKind kind, int index, double t)
{
    switch (kind)
    {
        case SelectedClipKind::Audio: return m.splitAudioClipAtTime (index, t);
        case SelectedClipKind::Scene: return m.splitSceneClipAtTime (index, t);
        case SelectedClipKind::Lyric: return m.splitLyricClipAtTime (index, t);
        case SelectedClipKind::Logo:  return m.splitLogoClipAtTime (index, t);
        case SelectedClipKind::Media: return m.splitMediaClipAtTime (index, t);
        case SelectedClipKind::FX:    return m.splitFXClipAtTime (index, t);
        case SelectedClipKind::None:
        default:                      return false;
    }
}

// Removal shifts the later clips of the same list down by one, so a caller removing several must
// go from the highest index to the lowest, as deleteSelection does.
bool removeClipOfKind (TimelineModel& m, SelectedClipKind kind, int index)
{
    switch (kind)
    {
        case SelectedClipKind::Audio: return m.removeAudioClip (index);
        case SelectedClipKind::Scene: return m.removeSceneClip (index);
        case SelectedClipKind::Lyric: return m.removeLyricClip (index);
        case SelectedClipKind::Logo:  return m.removeLogoClip (index);
        case SelectedClipKind::Media: return m.removeMediaClip (index);
        case SelectedClipKind::FX:    return m.removeFXClip (index);
        case SelectedClipKind::None:
        default:                      return false;
    }
}

//==============================================================================
// Reading the document without the model's lock.

int TimelineEditorUI::numTracks() const noexcept
{
    return (int) model().tracks.size();
}

// Length that zoom and scrolling are measured against: the latest clip end over all six lists, but
// at least 16 seconds. Clips ending at 12 still give 16; a clip starting at 20 and lasting 5 gives
// 25.
double TimelineEditorUI::documentTotalSeconds() const
{
    // A value of zero or more stands in for the scan and is returned as it is, without the
    // 16-second minimum; a negative one means the clips have to be walked.
    if (paintTotalSeconds >= 0.0)
        return paintTotalSeconds;
    const auto& m = model();
    double total = 16.0;
    for (const auto& c : m.audioClips) total = std::max (total, c.timelineStart + c.duration);
    for (const auto& c : m.mediaClips) total = std::max (total, c.timelineStart + c.duration);
    for (const auto& c : m.sceneClips) total = std::max (total, c.start + c.duration);
    for (const auto& c : m.logoClips) total = std::max (total, c.start + c.duration);
    for (const auto& c : m.fxClips) total = std::max (total, c.start + c.duration);
    // Lyric clips store their end time rather than a duration, so nothing is added here.
    for (const auto& c : m.lyricClips) total = std::max (total, c.end);
    return total;
}

// The number is the track's ordinal as the model counts it, not its index in the list.
juce::String TimelineEditorUI::trackCodeOf (int track) const
{
    const auto& tracks = model().tracks;
    if (track < 0 || track >= (int) tracks.size())
        return {};
    return trackCodeLetter (tracks[(size_t) track].type) + juce::String (TimelineModel::trackTypeOrdinal (tracks, track));
}

// Counts the Audio tracks. The count serves as an index because Audio tracks are taken to lead the
// list: two of them at 0 and 1 put the first visual track at 2. With Audio tracks alone it equals
// numTracks().
int TimelineEditorUI::firstVisualTrackOf() const
{
    int count = 0;
    for (const auto& t : model().tracks)
        if (t.type == TimelineTrackType::Audio)
            ++count;
    return count;
}

// The layering mode is an atomic number; the label only distinguishes zero from non-zero.
juce::String TimelineEditorUI::layerLabelOf (int track) const
{
    return TimelineModel::visualLayerLabel (track, firstVisualTrackOf(), numTracks(),
                                            model().visualLayeringMode.load() != 0);
}

// Finds where an FX track sends its effect at time t. Keyframes on the route lane win over the
// track's fixed route, and a track that is not FX, or a project without visual tracks, gives the
// master route.
int TimelineEditorUI::fxRouteAtTime (int track, double t) const
{
    const auto& tracks = model().tracks;
    if (track < 0 || track >= (int) tracks.size() || tracks[(size_t) track].type != TimelineTrackType::FX)
        return TimelineModel::masterRoute;

    // Visual tracks in list order. The lane value picks a position in this list, not a track
    // index: for Audio, Audio, Scene, Media, FX the list is {2, 3}, so position 1 means track 3.
    std::vector<int> targets;
    for (int i = 0; i < (int) tracks.size(); ++i)
        if (! isFxOrAudio (tracks[(size_t) i].type))
            targets.push_back (i);

    const auto& info = tracks[(size_t) track];
    for (const auto& lane : info.lanes)
    {
        if (lane.paramID != TimelineModel::fxTargetRouteLaneID)
            continue;
        // A route lane without keyframes counts as no automation, so control drops to the fixed
        // route below.
        if (lane.keyframes.empty() || targets.empty())
            break;
        // The upper limit stays just under 1 so that the full value still falls on the last
        // target: with three targets 1.0 becomes 2.9997 and floors to 2, and 0.5 becomes 1.5 and
        // floors to 1.
        const float v = juce::jlimit (0.0f, 0.9999f, TimelineModel::evaluatePointsWithTension (lane.keyframes, t, 0.0f));
        const int n = (int) targets.size();
        return targets[(size_t) juce::jlimit (0, n - 1, (int) std::floor (v * (float) n))];
    }

    const int route = info.targetRouteTrack;
    // The master route is settled before the range test, so that its number is never treated as a
    // track index.
    if (route == TimelineModel::masterRoute || targets.empty())
        return TimelineModel::masterRoute;
    // A route that no longer names a visual track, for instance after tracks were removed, goes to
    // the first visual track. The list cannot be empty here, since the test above has returned.
    if (route < 0 || route >= (int) tracks.size() || isFxOrAudio (tracks[(size_t) route].type))
        return targets.front();
    return route;
}

// The first lane with this ID decides. The default answers for a bad track index or a missing
// lane, and is also handed to the evaluator as its own fallback.
float TimelineEditorUI::laneValueAt (int track, const juce::String& paramID, double t, float defaultValue) const
{
    const auto& tracks = model().tracks;
    if (track < 0 || track >= (int) tracks.size())
        return defaultValue;
    for (const auto& lane : tracks[(size_t) track].lanes)
        if (lane.paramID == paramID)
            return TimelineModel::evaluatePointsWithTension (lane.keyframes, t, defaultValue);
    return defaultValue;
}

// A lane counts as active once it holds at least one keyframe.
int TimelineEditorUI::countActiveLanes (int track) const
{
    const auto& tracks = model().tracks;
    if (track < 0 || track >= (int) tracks.size())
        return 0;
    int n = 0;
    for (const auto& lane : tracks[(size_t) track].lanes)
        if (! lane.keyframes.empty())
            ++n;
    return n;
}

// None gives 0, which makes the range checks in getClipSpan and getClipTrack reject every index
// for it.
int TimelineEditorUI::getClipCount (SelectedClipKind kind) const
{
    const auto& m = model();
    switch (kind)
    {
        case SelectedClipKind::Audio: return (int) m.audioClips.size();
        case SelectedClipKind::Scene: return (int) m.sceneClips.size();
        case SelectedClipKind::Lyric: return (int) m.lyricClips.size();
        case SelectedClipKind::Logo:  return (int) m.logoClips.size();
        case SelectedClipKind::Media: return (int) m.mediaClips.size();
        case SelectedClipKind::FX:    return (int) m.fxClips.size();
        case SelectedClipKind::None:
        default:                      return 0;
    }
}

// On false, start and end keep whatever the caller had in them, so the result must be checked
// before they are used.
bool TimelineEditorUI::getClipSpan (SelectedClipKind kind, int index, double& start, double& end) const
{
    if (index < 0 || index >= getClipCount (kind))
        return false;
    const auto& m = model();
    const auto i = (size_t) index;
    switch (kind)
    {
        case SelectedClipKind::Audio: start = m.audioClips[i].timelineStart; end = start + m.audioClips[i].duration; return true;
        case SelectedClipKind::Scene: start = m.sceneClips[i].start; end = start + m.sceneClips[i].duration; return true;
        case SelectedClipKind::Lyric: start = m.lyricClips[i].start; end = m.lyricClips[i].end; return true;
        case SelectedClipKind::Logo:  start = m.logoClips[i].start; end = start + m.logoClips[i].duration; return true;
        case SelectedClipKind::Media: start = m.mediaClips[i].timelineStart; end = start + m.mediaClips[i].duration; return true;
        case SelectedClipKind::FX:    start = m.fxClips[i].start; end = start + m.fxClips[i].duration; return true;
        case SelectedClipKind::None:
        default:                      return false;
    }
}

// Gives -1 when there is no such clip.
int TimelineEditorUI::getClipTrack (SelectedClipKind kind, int index) const
{
    if (index < 0 || index >= getClipCount (kind))
        return -1;
    const auto& m = model();
    const auto i = (size_t) index;
    switch (kind)
    {
        case SelectedClipKind::Audio: return m.audioClips[i].track;
        case SelectedClipKind::Scene: return m.sceneClips[i].track;
        case SelectedClipKind::Lyric: return m.lyricClips[i].track;
        case SelectedClipKind::Logo:  return m.logoClips[i].track;
        case SelectedClipKind::Media: return m.mediaClips[i].track;
        case SelectedClipKind::FX:    return m.fxClips[i].track;
        case SelectedClipKind::None:
        default:                      return -1;
    }
}

// The host interface takes values normalised to 0..1, hence the conversion from the plain value.
// An unknown ID is ignored.
void TimelineEditorUI::setParameterPlainValue (const juce::String& paramID, float plainValue)
{
    if (auto* param = processor.parameters.getParameter (paramID))
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

// The raw value is already in plain units, so it needs no conversion and matches what
// setParameterPlainValue accepts.
float TimelineEditorUI::getParameterPlainValue (const juce::String& paramID, float fallback) const
{
    if (auto* raw = processor.parameters.getRawParameterValue (paramID))
        return raw->load();
    return fallback;
}
} // namespace gwk
