// SPDX-License-Identifier: GPL-3.0-or-later
// The timeline panel's life (construction, teardown) and the document operations the editor calls:
// loading, undo and redo, following the track list, and scene edits.
#include "timeline_editor/TimelineEditorUI.h"

#include "core/VisualModes.h"
#include "look/PopUpLook.h"
#include <algorithm>
#include "visual/ScriptFonts.h"

namespace gwk
{
TimelineEditorUI::TimelineEditorUI (GlowdeckProcessor& p) : processor (p)
{
    setWantsKeyboardFocus (true);

    inlineLyricEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff141417));
    inlineLyricEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xffe15a3e));
    inlineLyricEditor.setFont (withScriptFallback (inlineLyricEditor.getFont()));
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
// Operations the editor calls.

void TimelineEditorUI::notifyProjectLoaded (bool keepParameterValues)
{
    scrollSeconds = 0.0;
    verticalScrollPixels = 0;
    selectedClipKind = SelectedClipKind::None;
    selectedClipIndex = -1;
    multiSelection.clear();
    selectedTracks.clear();
    multiDragInitialStarts.clear();
    resyncAfterDocumentChange (true, keepParameterValues);
}

void TimelineEditorUI::resyncAfterDocumentChange (bool newDocument, bool keepParameterValues)
{
    // A project read from a file comes with its record (the clip at the playhead counts as
    // applied), so it opens with the values it stored; a new blank or demo document's clip brings
    // its preset. A session a host restored keeps every value it holds: the host has them as
    // they are, and a value written now would reach it as the user's edit.
    if (keepParameterValues)
    {
        // The session's own record of the clip whose look its values are stays as restored.
    }
    else if (newDocument)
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
    // A clip named after a visual mode, or "Section: <what it draws>", is renamed with its mode
    // (by the model); any other name is the user's own.
    const auto& name = model().sceneClips[(size_t) clip].name;
    return name.isEmpty() || getVisualModeNames().contains (name) || name.indexOf (": ") > 0 ? juce::String() : name;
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
} // namespace gwk
