// SPDX-License-Identifier: GPL-3.0-or-later
#include "timeline_editor/TimelineEditorUI.h"

#include "core/ActiveSceneClip.h"
#include "core/VisualModes.h"
#include "editor/PopUpLook.h"
#include <algorithm>
#include <cmath>

namespace gwk
{
namespace
{
constexpr int kToolbarHeight = 34;
constexpr int kHeaderWidth = 176;
constexpr int kRulerHeight = 20;

bool isFxOrAudio (TimelineTrackType type) noexcept
{
    return type == TimelineTrackType::Audio || type == TimelineTrackType::FX;
}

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
TimelineEditorUI::TimelineEditorUI (GlowdeckProcessor& p) : processor (p)
{
    setWantsKeyboardFocus (true);

    inlineLyricEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff141417));
    inlineLyricEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xffe15a3e));
    inlineLyricEditor.onReturnKey = [this] { commitInlineLyricEdit(); };
    inlineLyricEditor.onFocusLost = [this] { commitInlineLyricEdit(); };
    inlineLyricEditor.onEscapeKey = [this] { cancelInlineLyricEdit(); };
    addChildComponent (inlineLyricEditor);

    showNotice = [this] (const juce::String& title, const juce::String& message) {
        showAlertInLookOf (*this,
                           juce::MessageBoxOptions()
                               .withIconType (juce::MessageBoxIconType::InfoIcon)
                               .withTitle (title)
                               .withMessage (message)
                               .withButton ("OK"),
                           {});
    };

    model().addTrackListListener (this);
    startTimerHz (30);
}

TimelineEditorUI::~TimelineEditorUI()
{
    model().removeTrackListListener (this);
    cancelPendingUpdate();
    stopTimer();
    fileChooser.reset();
    // The in-place editor may lose the focus while the panel goes; nothing may be committed then.
    inlineLyricEditor.onReturnKey = nullptr;
    inlineLyricEditor.onFocusLost = nullptr;
    inlineLyricEditor.onEscapeKey = nullptr;
}

//==============================================================================
// Reading the document without the model's lock.

int TimelineEditorUI::numTracks() const noexcept
{
    return (int) model().tracks.size();
}

double TimelineEditorUI::documentTotalSeconds() const
{
    if (paintTotalSeconds >= 0.0)
        return paintTotalSeconds;
    const auto& m = model();
    double total = 16.0;
    for (const auto& c : m.audioClips) total = std::max (total, c.timelineStart + c.duration);
    for (const auto& c : m.mediaClips) total = std::max (total, c.timelineStart + c.duration);
    for (const auto& c : m.sceneClips) total = std::max (total, c.start + c.duration);
    for (const auto& c : m.logoClips) total = std::max (total, c.start + c.duration);
    for (const auto& c : m.fxClips) total = std::max (total, c.start + c.duration);
    for (const auto& c : m.lyricClips) total = std::max (total, c.end);
    return total;
}

juce::String TimelineEditorUI::trackCodeOf (int track) const
{
    const auto& tracks = model().tracks;
    if (track < 0 || track >= (int) tracks.size())
        return {};
    const auto type = tracks[(size_t) track].type;
    int ordinal = 0;
    for (int i = 0; i <= track; ++i)
        if (tracks[(size_t) i].type == type)
            ++ordinal;
    return trackCodeLetter (type) + juce::String (ordinal);
}

int TimelineEditorUI::firstVisualTrackOf() const
{
    int count = 0;
    for (const auto& t : model().tracks)
        if (t.type == TimelineTrackType::Audio)
            ++count;
    return count;
}

juce::String TimelineEditorUI::layerLabelOf (int track) const
{
    const int first = firstVisualTrackOf();
    const int n = numTracks();
    if (track < first || track >= n)
        return {};
    const bool topInFront = model().visualLayeringMode.load() != 0;
    juce::String label = "L" + juce::String (track - first + 1);
    if (track == first)
        label << (topInFront ? " [Front]" : " [Base]");
    else if (track == n - 1)
        label << (topInFront ? " [Base]" : " [Front]");
    return label;
}

int TimelineEditorUI::fxRouteAtTime (int track, double t) const
{
    const auto& tracks = model().tracks;
    if (track < 0 || track >= (int) tracks.size() || tracks[(size_t) track].type != TimelineTrackType::FX)
        return TimelineModel::masterRoute;

    std::vector<int> targets;
    for (int i = 0; i < (int) tracks.size(); ++i)
        if (! isFxOrAudio (tracks[(size_t) i].type))
            targets.push_back (i);

    const auto& info = tracks[(size_t) track];
    for (const auto& lane : info.lanes)
    {
        if (lane.paramID != TimelineModel::fxTargetRouteLaneID)
            continue;
        if (lane.keyframes.empty() || targets.empty())
            break;
        const float v = juce::jlimit (0.0f, 0.9999f, TimelineModel::evaluatePointsWithTension (lane.keyframes, t, 0.0f));
        const int n = (int) targets.size();
        return targets[(size_t) juce::jlimit (0, n - 1, (int) std::floor (v * (float) n))];
    }

    const int route = info.targetRouteTrack;
    if (route == TimelineModel::masterRoute || targets.empty())
        return TimelineModel::masterRoute;
    if (route < 0 || route >= (int) tracks.size() || isFxOrAudio (tracks[(size_t) route].type))
        return targets.front();
    return route;
}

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

void TimelineEditorUI::setParameterPlainValue (const juce::String& paramID, float plainValue)
{
    if (auto* param = processor.parameters.getParameter (paramID))
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

float TimelineEditorUI::getParameterPlainValue (const juce::String& paramID, float fallback) const
{
    if (auto* raw = processor.parameters.getRawParameterValue (paramID))
        return raw->load();
    return fallback;
}

//==============================================================================
// Operations the editor calls.

void TimelineEditorUI::togglePlayPause()
{
    auto& m = model();
    if (! m.isPlaying.load())
        if (const auto reason = getReasonPlayCannotStart(); reason.isNotEmpty())
        {
            // Nothing would move the playhead: say so instead of showing a transport that stands still.
            if (showNotice)
                showNotice ("Cannot Play", reason);
            repaint();
            return;
        }
    m.isPlaying = ! m.isPlaying.load();
    repaint();
}

juce::String TimelineEditorUI::getReasonPlayCannotStart() const
{
    // In a host the host's audio moves the transport; the studio's own output only counts once it
    // was asked for (the standalone studio, or the hub's test tone).
    if (! processor.isStandaloneOutputActive())
        return {};
    auto& devices = processor.standaloneDeviceManager;
    if (auto* device = devices.getCurrentAudioDevice(); device != nullptr && device->isOpen())
        return {};

    juce::String why = "no output device was found";
    if (auto* type = devices.getCurrentDeviceTypeObject(); type != nullptr && ! type->getDeviceNames (false).isEmpty())
    {
        const auto name = devices.getAudioDeviceSetup().outputDeviceName;
        why = name.isNotEmpty() ? "the output device \"" + name + "\" could not be opened"
                                : juce::String ("no output device is chosen");
    }
    return "The timeline cannot play: no audio output is open (" + why + "). Choose an output in "
           + juce::String::fromUTF8 ("Settings \xe2\x80\xba Speaker & Audio.");
}

void TimelineEditorUI::notifyProjectLoaded()
{
    scrollSeconds = 0.0;
    verticalScrollPixels = 0;
    selectedClipKind = SelectedClipKind::None;
    selectedClipIndex = -1;
    multiSelection.clear();
    selectedTracks.clear();
    multiDragInitialStarts.clear();
    resyncAfterDocumentChange (true);
}

void TimelineEditorUI::resyncAfterDocumentChange (bool newDocument)
{
    // A project read from a file comes with its record (the clip at the playhead counts as
    // applied), so it opens with the values it stored; a new blank or demo document's clip brings
    // its preset.
    if (newDocument)
        applySceneClipAtPlayhead (model().playheadSeconds.load(), true);
    else
        resyncSceneClipAtPlayhead();

    const int n = numTracks();
    if (n > 0)
    {
        selectedTrackIndex = juce::jlimit (0, n - 1, selectedTrackIndex);
        model().selectedTrackIndex = selectedTrackIndex;
        std::erase_if (selectedTracks, [n] (int t) { return t < 0 || t >= n; });
        if (onTrackSelected)
            onTrackSelected (selectedTrackIndex);
    }
    repaint();
}

void TimelineEditorUI::trackInserted (int index) { followTrackList (index, true); }

void TimelineEditorUI::trackRemoved (int index) { followTrackList (index, false); }

void TimelineEditorUI::followTrackList (int index, bool inserted)
{
    const int n = numTracks();
    auto follow = [index, inserted, n] (int track) { return TimelineModel::followTrackIndex (track, index, inserted, n); };
    const int before = selectedTrackIndex;
    selectedTrackIndex = follow (selectedTrackIndex);
    if (! inserted && selectedKeyframeTrack == index)
        selectedKeyframeTrack = selectedKeyframeIndex = -1;
    else
        selectedKeyframeTrack = follow (selectedKeyframeTrack);
    std::set<int> tracks;
    for (int t : selectedTracks)
        if (inserted || t != index)
            tracks.insert (follow (t));
    selectedTracks = std::move (tracks);

    // The selected track itself going leaves the index on the track that took its place, which
    // is reported then.
    if (inserted ? selectedTrackIndex != before : (before >= index && before <= n))
        triggerAsyncUpdate();
}

void TimelineEditorUI::handleAsyncUpdate()
{
    if (selectedTrackIndex >= 0 && selectedTrackIndex < numTracks() && onTrackSelected)
        onTrackSelected (selectedTrackIndex);
    repaint();
}

bool TimelineEditorUI::undoOrRedo (bool redo)
{
    if (! (redo ? model().redo() : model().undo()))
        return false;
    resyncAfterDocumentChange();
    return true;
}

void TimelineEditorUI::selectAndRevealLatestMediaClip()
{
    const auto& media = model().mediaClips;
    if (media.empty())
    {
        repaint();
        return;
    }

    const int m = (int) media.size() - 1;
    const int t = media.back().track;
    multiSelection.clear();
    selectedTracks.clear();
    multiDragInitialStarts.clear();
    selectedTrackIndex = t;
    model().selectedTrackIndex = t;
    selectedClipKind = SelectedClipKind::Media;
    selectedClipIndex = m;
    multiSelection.push_back ({ SelectedClipKind::Media, m });
    selectedTracks.insert (t);

    const int toolbar = std::min (getHeight(), kToolbarHeight);
    const int band = std::min (getHeight() - toolbar, 12);
    const int visibleRows = std::max (getHeight() - toolbar - band - 2, 62);
    int top = 0;
    for (int i = 0; i < t && i < numTracks(); ++i)
        top += getTrackHeight (i);
    const int bottom = top + getTrackHeight (t);
    if (top < verticalScrollPixels)
        verticalScrollPixels = top;
    else if (bottom > verticalScrollPixels + visibleRows - 20)
        verticalScrollPixels = std::max (0, bottom - visibleRows + 20);

    if (onTrackSelected)
        onTrackSelected (t);
    repaint();
}

void TimelineEditorUI::selectNewestClip (SelectedClipKind kind, bool selectItsTrack)
{
    const int count = getClipCount (kind);
    if (count <= 0)
        return;
    const int index = count - 1;
    multiSelection.clear();
    multiDragInitialStarts.clear();
    selectedClipKind = kind;
    selectedClipIndex = index;
    multiSelection.push_back ({ kind, index });

    const int track = getClipTrack (kind, index);
    if (selectItsTrack && track >= 0 && track < numTracks())
    {
        const bool otherTrack = track != selectedTrackIndex;
        selectedTracks = { track };
        selectedTrackIndex = track;
        model().selectedTrackIndex = track;
        if (otherTrack && onTrackSelected)
            onTrackSelected (track);
    }
    repaint();
}

void TimelineEditorUI::setSelectedTrackIndex (int track)
{
    if (track < 0 || track >= numTracks())
        return;
    selectedTrackIndex = track;
    model().selectedTrackIndex = track;
    selectedTracks = { track };
    applySceneClipAtPlayhead (model().playheadSeconds.load(), true);
    if (onTrackSelected)
        onTrackSelected (track);
    repaint();
}

void TimelineEditorUI::assignVisualModeToActiveOrSelectedScene (int mode)
{
    mode = clampVisualMode (mode);
    setParameterPlainValue ("visual_mode", (float) mode);

    bool changedAny = false;
    for (const auto& item : multiSelection)
        if (item.kind == SelectedClipKind::Scene && item.index >= 0 && item.index < (int) model().sceneClips.size())
            changedAny = model().setSceneClipVisualMode (item.index, mode, keptSceneClipName (item.index)) || changedAny;

    if (changedAny)
    {
        repaint();
        return;
    }

    if (selectedClipKind == SelectedClipKind::Scene && selectedClipIndex >= 0
        && selectedClipIndex < (int) model().sceneClips.size())
    {
        model().setSceneClipVisualMode (selectedClipIndex, mode, keptSceneClipName (selectedClipIndex));
        processor.appliedSceneClipId = model().sceneClips[(size_t) selectedClipIndex].id;
        repaint();
        return;
    }

    // No scene clip selected: the pick goes to the scene the stage draws at the playhead, as the
    // quick grid buttons do, so the stage shows what was picked (the parameter alone would only
    // rename the readout). The next clip the playhead reaches brings its own mode as before.
    const int active = model().getActiveSceneClipIndexAtTime (model().playheadSeconds.load(), -1);
    if (active >= 0 && active < (int) model().sceneClips.size())
    {
        model().setSceneClipVisualMode (active, mode, keptSceneClipName (active));
        repaint();
    }
}

juce::String TimelineEditorUI::keptSceneClipName (int clip) const
{
    if (clip < 0 || clip >= (int) model().sceneClips.size())
        return {};
    // A clip named after a visual mode is renamed with its mode; any other name is the user's own.
    const auto& name = model().sceneClips[(size_t) clip].name;
    return name.isEmpty() || getVisualModeNames().contains (name) ? juce::String() : name;
}

void TimelineEditorUI::assignGridSizeToActiveOrSelectedScene (int rows, int cols)
{
    bool changedAny = false;
    for (const auto& item : multiSelection)
        if (item.kind == SelectedClipKind::Scene && item.index >= 0 && item.index < (int) model().sceneClips.size())
            changedAny = model().setSceneClipGridSize (item.index, rows, cols) || changedAny;

    if (changedAny)
    {
        repaint();
        return;
    }

    int target = -1;
    if (selectedClipKind == SelectedClipKind::Scene && selectedClipIndex >= 0
        && selectedClipIndex < (int) model().sceneClips.size())
        target = selectedClipIndex;
    else
        target = model().getActiveSceneClipIndexAtTime (model().playheadSeconds.load(), -1);

    if (target < 0)
        return;
    model().setSceneClipGridSize (target, rows, cols);
    repaint();
}

void TimelineEditorUI::duplicateSelectedTrack()
{
    if (selectedTrackIndex < 0 || selectedTrackIndex >= numTracks())
        return;
    const int copy = model().duplicateTrack (selectedTrackIndex, true, true);
    if (copy < 0)
        return;
    selectedTrackIndex = copy;
    model().selectedTrackIndex = copy;
    resyncSceneClipAtPlayhead();
    if (onTrackSelected)
        onTrackSelected (copy);
    repaint();
}

//==============================================================================
// Tools, transport and the scene under the playhead.

void TimelineEditorUI::setToolMode (TimelineTool tool)
{
    currentTool = tool;
    repaint();
}

void TimelineEditorUI::returnToZero()
{
    model().isPlaying = false;
    model().playheadSeconds = 0.0;
    scrollSeconds = 0.0;
    applySceneClipAtPlayhead (0.0, true);
    repaint();
}

namespace
{
/** The visual mode a scene clip shows: its own, else its factory preset's; -1 for none. */
int sceneClipMode (const SceneClip& clip, const std::vector<FactoryPreset>& presets)
{
    if (clip.visualMode >= 0)
        return clip.visualMode;
    if (clip.factoryPreset >= 0 && clip.factoryPreset < (int) presets.size()
        && presets[(size_t) clip.factoryPreset].visualMode >= 0)
        return presets[(size_t) clip.factoryPreset].visualMode;
    return -1;
}
} // namespace

void TimelineEditorUI::applySceneClipAtPlayhead (double timeSeconds, bool force)
{
    applyActiveSceneClip (processor, timeSeconds, processor.appliedSceneClipId, force);
}

void TimelineEditorUI::resyncSceneClipAtPlayhead()
{
    resyncActiveSceneClip (processor, model().playheadSeconds.load(), processor.appliedSceneClipId);
}

int TimelineEditorUI::pickDistinctSceneMode (double timeSeconds) const
{
    int m = juce::jlimit (0, kNumVisualModes - 1, (int) getParameterPlainValue ("visual_mode", 0.0f));
    const auto active = model().getActiveSceneClipsAtTime (timeSeconds);
    const auto& presets = processor.presetManager.getFactoryPresets();

    auto taken = [&] (int candidate) {
        for (const auto& clip : active)
            if (sceneClipMode (clip, presets) == candidate)
                return true;
        return false;
    };

    for (int step = 0; step < 10 && taken (m); ++step)
        m = (m + 9) % kNumVisualModes;
    return m;
}

//==============================================================================
// Geometry.

int TimelineEditorUI::getTrackHeight (int track) const
{
    const auto& tracks = model().tracks;
    if (track < 0 || track >= (int) tracks.size())
        return TimelineModel::kDefaultTrackHeight;
    return juce::jlimit (TimelineModel::kMinTrackHeight, TimelineModel::kMaxTrackHeight, tracks[(size_t) track].height);
}

int TimelineEditorUI::trackIndexToY (int track) const
{
    const int n = numTracks();
    int y = std::min (getHeight(), kToolbarHeight) + 21 - verticalScrollPixels;
    for (int i = 0; i < std::min (track, n); ++i)
        y += getTrackHeight (i);
    y += TimelineModel::kDefaultTrackHeight * std::max (0, track - n);
    return y;
}

int TimelineEditorUI::yToTrackIndex (int y) const
{
    const int a = y + verticalScrollPixels - std::min (getHeight(), kToolbarHeight) - 21;
    if (a < 0)
        return -1;
    const int n = numTracks();
    int bottom = 0;
    for (int i = 0; i < n; ++i)
    {
        bottom += getTrackHeight (i);
        if (bottom > a)
            return i;
    }
    return n;
}

int TimelineEditorUI::findTrackResizeBorderAtY (int y) const
{
    const int toolbar = std::min (getHeight(), kToolbarHeight);
    const auto area = getTrackAreaBounds();
    if (y < toolbar + 21 || y > toolbar + 1 + area.getHeight())
        return -1;
    for (int i = 0; i < numTracks(); ++i)
    {
        const int edge = trackIndexToY (i) + getTrackHeight (i);
        if (std::abs (edge - y) < 5)
            return i;
    }
    return -1;
}

int TimelineEditorUI::getTotalTracksHeight() const
{
    int total = 0;
    for (int i = 0; i < numTracks(); ++i)
        total += getTrackHeight (i);
    return total;
}

juce::Rectangle<int> TimelineEditorUI::getTrackAreaBounds() const
{
    const int w = getWidth(), h = getHeight();
    const int toolbar = std::min (h, kToolbarHeight);
    const int header = std::min (w, kHeaderWidth);
    const int band = std::min (h - toolbar, 12);
    return { header + 2, toolbar + 1, std::max (0, w - header - 4), std::max (0, h - toolbar - band - 2) };
}

juce::Rectangle<int> TimelineEditorUI::getTrackAutoDropdownBounds (int track) const
{
    const int h = getTrackHeight (track);
    if (h < 34)
        return {};
    return { 36, trackIndexToY (track) + 21, 134, std::min (h - 23, 19) };
}

juce::Rectangle<int> TimelineEditorUI::getHorizontalScrollBarBounds() const
{
    const int w = getWidth(), h = getHeight();
    const int x = std::min (w, 178);
    return { x, h - std::min (h, 12) + 2, std::max (0, w - x - std::min (w - x, 4)), std::max (0, std::min (h, 12) - 4) };
}

double TimelineEditorUI::getVisibleDurationSeconds() const
{
    return std::max (0.5, std::max (documentTotalSeconds(), 1.0) / juce::jlimit (1.0, 32.0, horizontalZoom));
}

float TimelineEditorUI::timeSecondsToX (double timeSeconds) const
{
    const auto area = getTrackAreaBounds();
    return (float) (area.getX() + (timeSeconds - scrollSeconds) / getVisibleDurationSeconds() * area.getWidth());
}

double TimelineEditorUI::xToTimeSeconds (float x) const
{
    const auto area = getTrackAreaBounds();
    if (area.getWidth() <= 1)
        return scrollSeconds;
    const double f = juce::jlimit (0.0, 1.0, ((double) x - area.getX()) / (double) area.getWidth());
    return scrollSeconds + f * getVisibleDurationSeconds();
}

void TimelineEditorUI::setHorizontalZoom (double zoom, double anchorTimeSeconds)
{
    const double anchor = anchorTimeSeconds < 0.0 ? model().playheadSeconds.load() : anchorTimeSeconds;
    const double oldVisible = getVisibleDurationSeconds();
    horizontalZoom = juce::jlimit (1.0, 32.0, zoom);
    const double f = juce::jlimit (0.0, 1.0, (anchor - scrollSeconds) / oldVisible);
    const double newVisible = getVisibleDurationSeconds();
    const double length = std::max (documentTotalSeconds(), 1.0);
    scrollSeconds = anchor - f * newVisible;
    if (scrollSeconds < 0.0)
        scrollSeconds = 0.0;
    if (scrollSeconds > std::max (0.0, length - newVisible))
        scrollSeconds = std::max (0.0, length - newVisible);
    repaint();
}

void TimelineEditorUI::updateZoomFromSliderX (int x)
{
    if (zoomSliderRect.getWidth() <= 4)
        return;
    const double f = (double) (x - zoomSliderRect.getX()) / (double) zoomSliderRect.getWidth();
    const double zoom = f < 0.0 ? 1.0 : std::pow (2.0, 5.0 * std::min (f, 1.0));
    setHorizontalZoom (zoom, model().playheadSeconds.load());
}

//==============================================================================
// Selection.

bool TimelineEditorUI::isClipSelected (SelectedClipKind kind, int index) const
{
    if (kind == selectedClipKind && index == selectedClipIndex)
        return true;
    return std::find (multiSelection.begin(), multiSelection.end(), ClipSelectionItem { kind, index })
           != multiSelection.end();
}

bool TimelineEditorUI::isTrackSelected (int track) const
{
    return track == selectedTrackIndex || selectedTracks.count (track) > 0;
}

void TimelineEditorUI::clearMultiSelection()
{
    multiSelection.clear();
    selectedTracks.clear();
    multiDragInitialStarts.clear();
}

void TimelineEditorUI::snapshotMultiDragInitialStarts()
{
    multiDragInitialStarts.clear();
    for (const auto& item : multiSelection)
    {
        double start = 0.0, end = 0.0;
        multiDragInitialStarts.push_back (getClipSpan (item.kind, item.index, start, end) ? start : 0.0);
    }
}

void TimelineEditorUI::addOrToggleClipSelection (SelectedClipKind kind, int index, int track, bool toggle)
{
    if (multiSelection.empty() && selectedClipKind != SelectedClipKind::None && selectedClipIndex >= 0)
    {
        multiSelection.push_back ({ selectedClipKind, selectedClipIndex });
        if (selectedTrackIndex >= 0)
            selectedTracks.insert (selectedTrackIndex);
    }

    const ClipSelectionItem item { kind, index };
    auto it = std::find (multiSelection.begin(), multiSelection.end(), item);
    if (it != multiSelection.end())
    {
        if (toggle && multiSelection.size() >= 2)
        {
            multiSelection.erase (it);
            selectedClipKind = multiSelection.back().kind;
            selectedClipIndex = multiSelection.back().index;
            return;
        }
    }
    else
    {
        multiSelection.push_back (item);
    }

    selectedClipKind = kind;
    selectedClipIndex = index;
    if (track >= 0)
    {
        selectedTrackIndex = track;
        selectedTracks.insert (track);
        if (onTrackSelected)
            onTrackSelected (track);
    }
}

void TimelineEditorUI::selectAllClipsOnTrack (int track)
{
    if (track < 0 || track >= numTracks())
        return;
    selectedTracks.insert (track);
    selectedTrackIndex = track;
    if (onTrackSelected)
        onTrackSelected (track);

    for (auto kind : { SelectedClipKind::Audio, SelectedClipKind::Scene, SelectedClipKind::Lyric,
                       SelectedClipKind::Logo, SelectedClipKind::Media, SelectedClipKind::FX })
        for (int i = 0; i < getClipCount (kind); ++i)
            if (getClipTrack (kind, i) == track)
                addOrToggleClipSelection (kind, i, track, false);
}

void TimelineEditorUI::updateMarqueeSelection (juce::Rectangle<int> rect)
{
    multiSelection.clear();
    selectedTracks.clear();

    const int rectTop = rect.getY(), rectBottom = rect.getBottom();
    const int rectLeft = rect.getX(), rectRight = rect.getRight();

    for (int i = 0; i < numTracks(); ++i)
    {
        const int top = trackIndexToY (i), bottom = top + getTrackHeight (i);
        if (bottom >= rectTop && top <= rectBottom)
            selectedTracks.insert (i);
    }

    for (auto kind : { SelectedClipKind::Audio, SelectedClipKind::Scene, SelectedClipKind::Lyric,
                       SelectedClipKind::Logo, SelectedClipKind::Media, SelectedClipKind::FX })
    {
        for (int i = 0; i < getClipCount (kind); ++i)
        {
            const int track = getClipTrack (kind, i);
            double start = 0.0, end = 0.0;
            getClipSpan (kind, i, start, end);
            const int bodyTop = trackIndexToY (track) + 2;
            const int bodyBottom = trackIndexToY (track) + getTrackHeight (track) - 2;
            if (bodyTop > rectBottom || bodyBottom < rectTop)
                continue;
            const float x0 = timeSecondsToX (start);
            const float x1 = std::max (timeSecondsToX (end), x0 + 8.0f);
            if (x0 > (float) rectRight || x1 < (float) rectLeft)
                continue;
            multiSelection.push_back ({ kind, i });
        }
    }

    if (! multiSelection.empty())
    {
        selectedClipKind = multiSelection.back().kind;
        selectedClipIndex = multiSelection.back().index;
    }
    if (! selectedTracks.empty())
        selectedTrackIndex = *selectedTracks.rbegin();
}

bool TimelineEditorUI::findKeyframeNearPosition (juce::Point<int> p, int& track, int& index) const
{
    const auto area = getTrackAreaBounds();
    if (! area.contains (p) || p.y < std::min (getHeight(), kToolbarHeight) + 21)
        return false;
    const int t = selectedTrackIndex;
    if (t < 0 || t >= numTracks())
        return false;
    const auto& points = model().tracks[(size_t) t].points;
    if (points.empty())
        return false;

    const double visible = getVisibleDurationSeconds();
    const int h = getTrackHeight (t);
    const float curveTop = (float) trackIndexToY (t) + 4.0f;
    const float curveHeight = (float) (std::max (h, 18) - 8);
    const float curveBottom = curveTop + curveHeight;

    float best = 121.0f;
    int found = -1;
    for (int i = 0; i < (int) points.size(); ++i)
    {
        const auto& kp = points[(size_t) i];
        if (kp.time < scrollSeconds - 0.5 || kp.time > scrollSeconds + visible + 0.5)
            continue;
        const float dx = timeSecondsToX (kp.time) - (float) p.x;
        const float dy = curveBottom - kp.val * curveHeight - (float) p.y;
        const float d = dx * dx + dy * dy;
        if (d <= best)
        {
            best = d;
            found = i;
        }
    }
    if (found < 0)
        return false;
    track = t;
    index = found;
    return true;
}

//==============================================================================
// The in-place lyric editor.

void TimelineEditorUI::openInlineLyricEditor (int lyricClip)
{
    if (lyricClip < 0 || lyricClip >= (int) model().lyricClips.size())
        return;
    const auto& clip = model().lyricClips[(size_t) lyricClip];
    inlineLyricClipIndex = lyricClip;
    inlineLyricClipIsNew = false;
    const int x1 = juce::roundToInt (timeSecondsToX (clip.start));
    const int x2 = juce::roundToInt (timeSecondsToX (clip.end));
    const int th = getTrackHeight (clip.track);
    inlineLyricEditor.setBounds (x1, trackIndexToY (clip.track) + 2, std::max (x2 - x1, 180), th <= 20 ? 16 : th - 4);
    inlineLyricEditor.setText (clip.text, juce::dontSendNotification);
    inlineLyricEditor.setVisible (true);
    inlineLyricEditor.grabKeyboardFocus();
    inlineLyricEditor.selectAll();
}

void TimelineEditorUI::openInlineLyricEditorOnNewClip (int lyricClip)
{
    openInlineLyricEditor (lyricClip);
    inlineLyricClipIsNew = inlineLyricClipIndex == lyricClip;
}

void TimelineEditorUI::commitInlineLyricEdit()
{
    if (inlineLyricClipIndex < 0 || ! inlineLyricEditor.isVisible())
        return;
    const int clip = inlineLyricClipIndex;
    const bool isNew = std::exchange (inlineLyricClipIsNew, false);
    inlineLyricClipIndex = -1;
    // Typing ended: the keys (Delete among them) go to the timeline again.
    const bool hadFocus = inlineLyricEditor.hasKeyboardFocus (true);
    inlineLyricEditor.setVisible (false);
    // A line just made and left empty is no lyric: it goes rather than render its placeholder.
    if (isNew && inlineLyricEditor.getText().trim().isEmpty())
        removeAbandonedLyricClip (clip);
    else
        model().updateLyricClipText (clip, inlineLyricEditor.getText());
    if (hadFocus && isShowing())
        grabKeyboardFocus();
    repaint();
}

void TimelineEditorUI::cancelInlineLyricEdit()
{
    const int clip = inlineLyricClipIndex;
    const bool isNew = std::exchange (inlineLyricClipIsNew, false);
    inlineLyricClipIndex = -1;
    inlineLyricEditor.setVisible (false);
    // Escape on a line just made takes it back; on an existing line it keeps the line as it was.
    if (isNew && clip >= 0)
        removeAbandonedLyricClip (clip);
    repaint();
}

void TimelineEditorUI::removeAbandonedLyricClip (int clip)
{
    if (! model().removeLyricClip (clip))
        return;
    // Nothing stays selected that named the removed clip or now names the one after it.
    const auto isGone = [clip] (const ClipSelectionItem& item) {
        return item.kind == SelectedClipKind::Lyric && item.index >= clip;
    };
    const auto firstGone = std::remove_if (multiSelection.begin(), multiSelection.end(), isGone);
    if (firstGone != multiSelection.end())
    {
        multiSelection.erase (firstGone, multiSelection.end());
        multiDragInitialStarts.clear(); // taken again when the next group drag starts
    }
    if (selectedClipKind == SelectedClipKind::Lyric && selectedClipIndex >= clip)
    {
        selectedClipKind = SelectedClipKind::None;
        selectedClipIndex = -1;
    }
}

//==============================================================================
// Toolbar layout, hit test and clicks.

void TimelineEditorUI::resized()
{
    const int w = getWidth();
    const int c = std::max (428, (w - 156) / 2);
    addTrackRect = { 146, 7, 22, 20 };
    returnToZeroRect = { 186, 6, 26, 22 };
    playPauseRect = { 214, 6, 30, 22 };
    loopRect = { 246, 6, 26, 22 };
    timeDisplayRect = { 280, 6, 132, 22 };
    toolGroupRect = { c, 5, 156, 24 };
    selectToolRect = { c + 1, 6, 29, 22 };
    bladeToolRect = { c + 30, 6, 29, 22 };
    keyframeToolRect = { c + 59, 6, 29, 22 };
    undoRect = { c + 94, 6, 28, 22 };
    redoRect = { c + 123, 6, 28, 22 };
    zoomFitRect = { w - 182, 7, 24, 20 };
    zoomOutRect = { w - 154, 7, 22, 20 };
    zoomSliderRect = { w - 130, 7, 96, 20 };
    zoomInRect = { w - 32, 7, 22, 20 };
}

TimelineEditorUI::ToolbarHitID TimelineEditorUI::hitTestToolbar (juce::Point<int> p) const
{
    if (p.y < 0 || p.y >= kToolbarHeight)
        return NoHit;
    const juce::Rectangle<int>* zones[] = { &addTrackRect, &returnToZeroRect, &playPauseRect, &loopRect,
                                            &selectToolRect, &bladeToolRect, &keyframeToolRect, &undoRect,
                                            &redoRect, &zoomFitRect, &zoomOutRect, &zoomSliderRect, &zoomInRect };
    for (int i = 0; i < 13; ++i)
        if (zones[i]->contains (p))
            return (ToolbarHitID) (i + 1);
    return NoHit;
}

void TimelineEditorUI::handleToolbarClick (ToolbarHitID id, juce::Point<int> position)
{
    auto& m = model();
    switch (id)
    {
        case AddTrack:
            showAddTrackPopupMenu();
            break;
        case ReturnToZero:
            returnToZero();
            break;
        case PlayPause:
            togglePlayPause();
            break;
        case Loop:
            m.loopPlayback = ! m.loopPlayback.load();
            repaint();
            break;
        case ToolSelect:   setToolMode (TimelineTool::Select); break;
        case ToolBlade:    setToolMode (TimelineTool::Blade); break;
        case ToolKeyframe: setToolMode (TimelineTool::Keyframe); break;
        case Undo: undoOrRedo (false); break;
        case Redo: undoOrRedo (true); break;
        case ZoomFit:
            horizontalZoom = 1.0;
            scrollSeconds = 0.0;
            repaint();
            break;
        case ZoomOut:
            setHorizontalZoom (horizontalZoom / 1.5, m.playheadSeconds.load());
            break;
        case ZoomSlider:
            dragMode = TimelineDragMode::ZoomSlider;
            if (zoomSliderRect.getWidth() >= 5)
                updateZoomFromSliderX (position.x);
            break;
        case ZoomIn:
            setHorizontalZoom (horizontalZoom * 1.5, m.playheadSeconds.load());
            break;
        case NoHit:
        default:
            break;
    }
}

//==============================================================================
// Timer.

juce::String TimelineEditorUI::formatTimeDisplay (double playheadSeconds, double totalSeconds)
{
    auto format = [] (double t) {
        // Whole seconds as a 64-bit count, so that no length converts out of range.
        t = std::isfinite (t) ? juce::jlimit (-1.0e15, 1.0e15, t) : 0.0;
        const long long minutes = (long long) t / 60;
        const double seconds = std::fmod (t, 60.0);
        return juce::String::formatted ("%02lld:%05.2f", minutes, seconds);
    };
    return format (playheadSeconds) + "  /  " + format (totalSeconds);
}

void TimelineEditorUI::timerCallback()
{
    auto& m = model();
    const double t = m.playheadSeconds.load();
    const double length = std::max (documentTotalSeconds(), 1.0);
    const double visible = getVisibleDurationSeconds();
    scrollSeconds = juce::jlimit (0.0, std::max (0.0, length - visible), scrollSeconds);

    const auto text = formatTimeDisplay (t, length);
    if (text != timeDisplayText)
    {
        timeDisplayText = text;
        repaint (0, 0, getWidth(), kToolbarHeight);
    }

    if (! m.isPlaying.load())
        return;

    if (horizontalZoom > 1.01 && (t > scrollSeconds + 0.92 * visible || t < scrollSeconds))
        scrollSeconds = juce::jlimit (0.0, std::max (0.0, length - visible), t - 0.15 * visible);

    applySceneClipAtPlayhead (t, false);
    m.applyTimelineAutomationToAPVTS (processor.parameters, t);
    repaint();
}

//==============================================================================
// The Add-Track menu and its choosers.

juce::PopupMenu TimelineEditorUI::buildAddTrackMenu (int track) const
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Track Operations");
    if (track >= 0 && track < numTracks())
    {
        menu.addItem (100, "Duplicate Selected Track [" + trackCodeOf (track) + ": "
                               + model().tracks[(size_t) track].name + "]");
        menu.addSeparator();
    }
    menu.addItem (1, "Add Video / Scene Track (V)");
    menu.addItem (2, "Add Title / Lyric Track (T)");
    menu.addItem (6, "Add Media Track (Import Video / Image...) (M)");
    menu.addItem (7, "Add Snap Filter Track (FX)");
    menu.addSeparator();
    menu.addItem (3, "Add Audio Track (Import Audio / LRC File...) (A)");
    menu.addItem (4, "Add Audio Track (Test Synth Loop)");
    return menu;
}

void TimelineEditorUI::showAddTrackPopupMenu()
{
    const int captured = selectedTrackIndex;
    juce::Component::SafePointer<TimelineEditorUI> safe (this);
    inLookOf (*this, buildAddTrackMenu (captured))
        .showMenuAsync (juce::PopupMenu::Options(), [safe, captured] (int result) {
            if (auto* panel = safe.getComponent())
                panel->handleAddTrackMenuResult (result, captured);
        });
}

void TimelineEditorUI::handleAddTrackMenuResult (int result, int capturedTrack)
{
    auto& m = model();
    const double p = m.playheadSeconds.load();

    auto selectNewTrack = [this, &m] (int track) {
        selectedTrackIndex = track;
        m.selectedTrackIndex = track;
    };

    switch (result)
    {
        case 100:
        {
            const int copy = m.duplicateTrack (capturedTrack, true, true);
            if (copy < 0)
                return;
            selectNewTrack (copy);
            resyncSceneClipAtPlayhead();
            if (onTrackSelected)
                onTrackSelected (copy);
            repaint();
            return;
        }
        case 1:
        {
            const int mode = pickDistinctSceneMode (p);
            const int track = m.addTrack (TimelineTrackType::Scene);
            const double total = m.getTotalDurationSeconds();
            m.addSceneClip (getVisualModeNames()[mode], p, std::max (total - p, 4.0), -1, mode, track, 1, 1);
            selectNewTrack (track);
            selectNewestClip (SelectedClipKind::Scene);
            return;
        }
        case 2:
        {
            const int track = m.addTrack (TimelineTrackType::Lyrics);
            m.addLyricClip (p, p + 4.0, "DOUBLE-CLICK TO EDIT TITLE", track);
            switchOverlayOn (processor.parameters);
            selectNewTrack (track);
            selectNewestClip (SelectedClipKind::Lyric);
            return;
        }
        case 3:
        {
            juce::Component::SafePointer<TimelineEditorUI> safe (this);
            launchChooser (audioOrLyricChooserTitle, audioOrLyricChooserPatterns, [safe] (const juce::File& f) {
                if (auto* panel = safe.getComponent())
                    panel->handleAudioOrLyricFileChosen (f);
            });
            return;
        }
        case 4:
        {
            const int track = m.addTrack (TimelineTrackType::Audio);
            const double rate = processor.getSampleRate();
            m.addGeneratedDemoClip (16.0, rate > 0.0 ? rate : 48000.0, track);
            selectNewTrack (track);
            selectNewestClip (SelectedClipKind::Audio);
            return;
        }
        case 6:
        {
            juce::Component::SafePointer<TimelineEditorUI> safe (this);
            launchChooser (mediaChooserTitle, mediaChooserPatterns, [safe] (const juce::File& f) {
                if (auto* panel = safe.getComponent())
                    panel->handleMediaFileChosen (f, -1);
            });
            return;
        }
        case 7:
        {
            const int track = m.addTrack (TimelineTrackType::FX);
            m.addFXClip ("Snap Filter", FXFilterType::Glitch, p, 4.0, track, 1.0f);
            selectNewTrack (track);
            selectNewestClip (SelectedClipKind::FX);
            return;
        }
        default:
            return;
    }
}

void TimelineEditorUI::launchChooser (const juce::String& title, const juce::String& patterns,
                                      std::function<void (const juce::File&)> onChosen)
{
    fileChooser = std::make_unique<juce::FileChooser> (title, juce::File(), patterns, true);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [onChosen = std::move (onChosen)] (const juce::FileChooser& chooser) {
                                  onChosen (chooser.getResult());
                              });
}

void TimelineEditorUI::handleAudioOrLyricFileChosen (const juce::File& file)
{
    if (! file.existsAsFile())
        return;
    auto& m = model();
    const double p = m.playheadSeconds.load();

    if (file.hasFileExtension (".lrc;.srt"))
    {
        // A file without timed lines adds nothing; say so rather than leave the user guessing.
        if (m.importLyricsFromFile (file, -1))
        {
            switchOverlayOn (processor.parameters);
            selectNewestClip (SelectedClipKind::Lyric);
        }
        else if (showNotice)
            showNotice ("Import Lyrics", "No timed lyric lines were found in \"" + file.getFileName()
                                             + "\"; nothing was imported.");
        repaint();
        return;
    }

    if (VideoMediaReader::isSupportedMediaFile (file))
    {
        m.importVideoFile (file, p, -1, false);
        selectAndRevealLatestMediaClip();
        return;
    }

    const int track = m.addTrack (TimelineTrackType::Audio, file.getFileNameWithoutExtension());
    selectedTrackIndex = track;
    m.selectedTrackIndex = track;
    if (m.importAudioFile (file, p, track))
        selectNewestClip (SelectedClipKind::Audio);
    repaint();
}

void TimelineEditorUI::handleMediaFileChosen (const juce::File& file, int track)
{
    if (! file.existsAsFile())
        return;
    model().importVideoFile (file, model().playheadSeconds.load(), track, false);
    selectAndRevealLatestMediaClip();
}
} // namespace gwk
