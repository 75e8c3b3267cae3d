// SPDX-License-Identifier: GPL-3.0-or-later
// Keyboard shortcuts, the clip clipboard, deletion, and drops of visual modes and files.
#include "timeline_editor/TimelineEditorUI.h"

#include "core/VisualModes.h"
#include <algorithm>

namespace gwk
{
namespace
{
// Turns key presses and drops into model edits and keeps the panel's selection in step with them.
// An edit usually runs in one order: change the model, move the selection to the result, bring the
// scene at the playhead up to date if scene clips may have changed, then repaint. The clipboard
// holds a whole clip record, which paste hands back to the model with the selected track and
// playhead time. Drops get their time and row from the panel's pixel conversions, and a visual
// mode travels in a drag as text behind this prefix.
constexpr const char* kModeDragPrefix = "GWK_MODE:";

// Judges by name alone, ignoring case. It only decides whether a drag is welcome; filesDropped
// makes its own choice of importer.
bool isDroppableFileName (const juce::String& path)
{
    static const char* const extensions[] = { ".wav", ".mp3", ".flac", ".ogg", ".aiff", ".lrc", ".srt",
                                              ".mp4", ".mov", ".webm", ".avi", ".mkv", ".m4v", ".png",
                                              ".jpg", ".jpeg", ".webp", ".bmp", ".gif" };
    for (auto* ext : extensions)
        if (path.endsWithIgnoreCase (ext))
            return true;
    return false;
}
} // namespace

//==============================================================================
bool TimelineEditorUI::keyPressed (const juce::KeyPress& key)
{
    auto& m = model();
    const auto mods = key.getModifiers();
    // The raw flags also carry mouse buttons. Masking them out lets the exact comparisons below
    // work while a button is held.
    const int flags = mods.getRawFlags() & juce::ModifierKeys::allKeyboardModifiers;
    // Ctrl or Cmd combinations belong to the editor's menus (save, open, ...) unless listed below.
    const bool commandHeld = mods.isCommandDown() || mods.isCtrlDown();
    const auto ch = key.getTextCharacter();
    // Upper-cased key code, used for the command shortcuts because the text character may be a
    // control character while Ctrl is held.
    const auto code = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());

    // These go by the typed character, so "+" works wherever the keyboard layout puts it. "=" is
    // accepted too, which spares the Shift key on layouts where the two share a key.
    if (! commandHeld)
    {
        if (ch == '+' || ch == '=')
        {
            setHorizontalZoom (horizontalZoom * 1.5, m.playheadSeconds.load());
            return true;
        }
        if (ch == '-')
        {
            setHorizontalZoom (horizontalZoom / 1.5, m.playheadSeconds.load());
            return true;
        }
        if (ch == '0')
        {
            // Zoom 1 shows the whole document, so the scroll ends at 0.
            setHorizontalZoom (1.0, 0.0);
            return true;
        }
        if (ch == 'a' || ch == 'A') { setToolMode (TimelineTool::Select); return true; }
        if (ch == 'b' || ch == 'B') { setToolMode (TimelineTool::Blade); return true; }
        if (ch == 'k' || ch == 'K') { setToolMode (TimelineTool::Keyframe); return true; }
    }

    const int command = juce::ModifierKeys::commandModifier;
    const int commandShift = command | juce::ModifierKeys::shiftModifier;
    // Compared for equality, so an additional modifier makes it a different shortcut: with Shift
    // added, Z falls through to redo below.
    if (flags == command && code == 'Z')
    {
        undoOrRedo (false);
        return true;
    }
    if ((flags == command && code == 'Y') || (flags == commandShift && code == 'Z'))
    {
        undoOrRedo (true);
        return true;
    }
    if (flags == command && code == 'C')
    {
        copySelectedClip();
        return true;
    }
    if (flags == command && (code == 'P' || code == 'V'))
    {
        pasteCopiedClip();
        return true;
    }
    if (flags == command && code == 'D')
    {
        // Without a selected clip the same shortcut duplicates the selected track.
        if (selectedClipKind != SelectedClipKind::None && selectedClipIndex >= 0)
            duplicateSelectedClip();
        else
            duplicateSelectedTrack();
        return true;
    }

    if (! commandHeld && (ch == 's' || ch == 'S'))
    {
        // The result is not looked at: the key counts as handled even if nothing was split. The
        // scene is refreshed because a split may have changed which scene clip lies under the
        // playhead.
        splitClipOfKind (m, selectedClipKind, selectedClipIndex, m.playheadSeconds.load());
        resyncSceneClipAtPlayhead();
        repaint();
        return true;
    }

    if (flags == 0 && (key.getKeyCode() == juce::KeyPress::deleteKey || key.getKeyCode() == juce::KeyPress::backspaceKey))
    {
        deleteSelection();
        return true;
    }

    if (flags == 0 && key.getKeyCode() == juce::KeyPress::spaceKey)
    {
        togglePlayPause();
        return true;
    }
    // False tells JUCE the key was not used, so it can be offered to the parent component.
    return false;
}

// Tries three cases in order: a selected keyframe while the keyframe tool is active, then the
// single selected clip, then the whole multi-selection.
void TimelineEditorUI::deleteSelection()
{
    auto& m = model();
    // The removal is the last part of the condition, so if the model removes no keyframe, the key
    // goes on to act on the clips.
    if (currentTool == TimelineTool::Keyframe && selectedKeyframeTrack >= 0 && selectedKeyframeIndex >= 0
        && m.removeTrackKeyframe (selectedKeyframeTrack, selectedKeyframeIndex))
    {
        selectedKeyframeIndex = -1;
        repaint();
        return;
    }

    // One entry or none counts as a single selection, and then selectedClipKind and
    // selectedClipIndex decide what goes, not the multi-selection.
    if (multiSelection.size() <= 1)
    {
        // What was removed was the selection: nothing is selected afterwards, so another Delete
        // removes nothing else.
        if (removeClipOfKind (m, selectedClipKind, selectedClipIndex))
        {
            selectedClipKind = SelectedClipKind::None;
            selectedClipIndex = -1;
        }
        clearMultiSelection();
        resyncSceneClipAtPlayhead();
        repaint();
        return;
    }

    // Highest index first within each list, so no removal shifts an index still to come.
    for (auto kind : { SelectedClipKind::Audio, SelectedClipKind::Scene, SelectedClipKind::Lyric,
                       SelectedClipKind::Logo, SelectedClipKind::Media, SelectedClipKind::FX })
    {
        // Each kind is handled on its own, since indices of different kinds refer to different
        // lists.
        std::vector<int> indices;
        for (const auto& item : multiSelection)
            if (item.kind == kind)
                indices.push_back (item.index);
        std::sort (indices.begin(), indices.end(), std::greater<int>());
        // A clip listed twice must go only once: 5, 2, 5 sorts to 5, 5, 2 and becomes 5, 2. A
        // second removal at 5 would take the clip that had moved down from 6. Sorting first
        // matters, as unique only drops neighbours that are equal.
        indices.erase (std::unique (indices.begin(), indices.end()), indices.end());
        for (int index : indices)
            removeClipOfKind (m, kind, index);
    }
    clearMultiSelection();
    selectedClipKind = SelectedClipKind::None;
    selectedClipIndex = -1;
    resyncSceneClipAtPlayhead();
    repaint();
}

//==============================================================================
void TimelineEditorUI::copySelectedClip()
{
    // The selection may point past the end of a list that has since become shorter. Returning here
    // leaves the earlier clipboard content in place.
    if (selectedClipKind == SelectedClipKind::None || selectedClipIndex < 0
        || selectedClipIndex >= getClipCount (selectedClipKind))
        return;

    // A copy of the record, not its index: later edits, deletions, undo or a project load cannot
    // change what will be pasted.
    const auto& m = model();
    const auto i = (size_t) selectedClipIndex;
    ClipboardContent content;
    // The kind tells paste which of the record members was filled in.
    content.kind = selectedClipKind;
    switch (selectedClipKind)
    {
        case SelectedClipKind::Audio: content.audio = m.audioClips[i]; break;
        case SelectedClipKind::Scene: content.scene = m.sceneClips[i]; break;
        case SelectedClipKind::Lyric: content.lyric = m.lyricClips[i]; break;
        case SelectedClipKind::Logo:  content.logo = m.logoClips[i]; break;
        case SelectedClipKind::Media: content.media = m.mediaClips[i]; break;
        case SelectedClipKind::FX:    content.fx = m.fxClips[i]; break;
        case SelectedClipKind::None:
        default:                      return;
    }
    // Replaced only once the new content is complete.
    clipboard = std::move (content);
}

// Pastes onto the selected track at the playhead. The clipboard is not emptied, so the same clip
// can be pasted repeatedly.
void TimelineEditorUI::pasteCopiedClip()
{
    if (! hasClipboardClip())
        return;
    auto& m = model();
    const double p = m.playheadSeconds.load();
    int index = -1;
    switch (clipboard.kind)
    {
        case SelectedClipKind::Audio: index = m.pasteAudioClipCopy (clipboard.audio, selectedTrackIndex, p); break;
        case SelectedClipKind::Scene: index = m.pasteSceneClipCopy (clipboard.scene, selectedTrackIndex, p); break;
        case SelectedClipKind::Lyric: index = m.pasteLyricClipCopy (clipboard.lyric, selectedTrackIndex, p); break;
        case SelectedClipKind::Logo:  index = m.pasteLogoClipCopy (clipboard.logo, selectedTrackIndex, p); break;
        case SelectedClipKind::Media: index = m.pasteMediaClipCopy (clipboard.media, selectedTrackIndex, p); break;
        case SelectedClipKind::FX:    index = m.pasteFXClipCopy (clipboard.fx, selectedTrackIndex, p); break;
        case SelectedClipKind::None:
        default:                      return;
    }
    // A negative index means the model added nothing; the selection then stays as it was.
    if (index < 0)
        return;

    selectNewestClip (clipboard.kind);
    // Only scene clips affect what is applied at the playhead, so the other kinds need just the
    // repaint.
    if (clipboard.kind == SelectedClipKind::Scene)
        resyncSceneClipAtPlayhead();
    repaint();
}

// Works from the selected clip in the model rather than through the clipboard, so an earlier copy
// stays ready to paste.
void TimelineEditorUI::duplicateSelectedClip()
{
    if (selectedClipKind == SelectedClipKind::None || selectedClipIndex < 0)
        return;
    auto& m = model();
    // Kept in a local because selectNewestClip changes the selection while the kind is still
    // needed after it.
    const auto kind = selectedClipKind;
    const int track = selectedTrackIndex;
    int index = -1;
    switch (kind)
    {
        case SelectedClipKind::Audio: index = m.duplicateAudioClip (selectedClipIndex, track, -1.0); break;
        case SelectedClipKind::Scene: index = m.duplicateSceneClip (selectedClipIndex, track, -1.0); break;
        case SelectedClipKind::Lyric: index = m.duplicateLyricClip (selectedClipIndex, track, -1.0); break;
        case SelectedClipKind::Logo:  index = m.duplicateLogoClip (selectedClipIndex, track, -1.0); break;
        case SelectedClipKind::Media: index = m.duplicateMediaClip (selectedClipIndex, track, -1.0); break;
        case SelectedClipKind::FX:    index = m.duplicateFXClip (selectedClipIndex, track, -1.0); break;
        case SelectedClipKind::None:
        default:                      return;
    }
    if (index < 0)
        return;

    selectNewestClip (kind);
    if (kind == SelectedClipKind::Scene)
        resyncSceneClipAtPlayhead();
    repaint();
}

//==============================================================================
int TimelineEditorUI::parseVisualModeDragDescription (const juce::String& description)
{
    if (! description.startsWith (kModeDragPrefix))
        return -1;
    // Text without digits after the prefix reads as 0; the clamp then brings the number into the
    // range of known modes, which itemDropped needs when it indexes the mode names.
    return clampVisualMode (description.fromFirstOccurrenceOf (kModeDragPrefix, false, false).getIntValue());
}

bool TimelineEditorUI::isInterestedInDragSource (const SourceDetails& details)
{
    // Same prefix test as in the parser, so a drag accepted here is one that itemDropped can read.
    return details.description.toString().startsWith (kModeDragPrefix);
}

// A mode dropped on a scene clip changes that clip; dropped anywhere else it creates a new scene
// clip. Either way the clip becomes selected and the playhead moves to the drop time.
void TimelineEditorUI::itemDropped (const SourceDetails& details)
{
    const int mode = parseVisualModeDragDescription (details.description.toString());
    if (mode < 0)
        return;
    auto& m = model();
    const double t = xToTimeSeconds ((float) details.localPosition.x);
    const int r = yToTrackIndex (details.localPosition.y);
    const auto name = getVisualModeNames()[mode];

    int target = -1;
    for (int i = 0; i < (int) m.sceneClips.size(); ++i)
    {
        const auto& c = m.sceneClips[(size_t) i];
        // Both ends are included, so where one clip ends and the next begins, the one earlier in
        // the list takes the drop. At second 4 that can be either 0 to 4 or 4 to 8, depending on
        // list order.
        if (c.track == r && c.start <= t && c.start + c.duration >= t)
        {
            target = i;
            break;
        }
    }

    if (target >= 0)
    {
        m.setSceneClipVisualMode (target, mode, name);
        selectedClipKind = SelectedClipKind::Scene;
        selectedClipIndex = target;
    }
    else
    {
        m.addSceneClip (name, t, 4.0, -1, mode, r, 1, 1);
        selectNewestClip (SelectedClipKind::Scene);
    }
    // The track is read back from the clip instead of reusing r, which can be -1 or the track
    // count when the drop lands outside the rows.
    if (selectedClipIndex >= 0 && selectedClipIndex < (int) m.sceneClips.size())
        selectedTrackIndex = m.sceneClips[(size_t) selectedClipIndex].track;

    m.playheadSeconds = std::max (t, 0.0);
    applySceneClipAtPlayhead (t, true);
    // Sets the parameter as well, so it shows the same mode as the clip just applied.
    setParameterPlainValue ("visual_mode", (float) mode);
    repaint();
}

// One suitable file is enough to accept the whole drag, so filesDropped can also receive files
// with other extensions.
bool TimelineEditorUI::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& f : files)
        if (isDroppableFileName (f))
            return true;
    return false;
}

// Imports the files one by one, choosing by extension for lyrics, then by the media reader, with
// audio for whatever is left. Failures of lyric and audio imports are gathered and reported after
// the loop, so a large drop raises at most one notice of each sort.
void TimelineEditorUI::filesDropped (const juce::StringArray& files, int x, int y)
{
    auto& m = model();
    const double t = xToTimeSeconds ((float) x);
    const int r = yToTrackIndex (y);
    if (files.isEmpty())
    {
        repaint();
        return;
    }

    bool importedMedia = false;
    juce::StringArray lyricFilesWithoutLines, unreadAudio;
    for (const auto& path : files)
    {
        const juce::File file (path);
        if (path.endsWithIgnoreCase (".lrc") || path.endsWithIgnoreCase (".srt"))
        {
            // Lyrics get the row but not the drop time, unlike media and audio.
            if (m.importLyricsFromFile (file, r))
            {
                switchOverlayOn (processor.parameters);
                selectNewestClip (SelectedClipKind::Lyric);
            }
            else
                lyricFilesWithoutLines.add (file.getFileName());
        }
        else if (VideoMediaReader::isSupportedMediaFile (file))
        {
            // The import stands left of the || on purpose: the other way round, the first success
            // would short-circuit the expression and skip the import of every later media file.
            importedMedia = m.importVideoFile (file, t, r, false) || importedMedia;
        }
        else
        {
            // Also reached by files of unknown type, which then end up in the notice if they
            // cannot be read as audio.
            if (m.importAudioFile (file, t, r))
                selectNewestClip (SelectedClipKind::Audio);
            else
                unreadAudio.add ("\"" + file.getFileName() + "\" was not imported: " + m.describeUnreadableAudioFile (file) + ".");
        }
    }

    // The notice callback may be unset, in which case failures pass without a message.
    if (! unreadAudio.isEmpty() && showNotice)
        showNotice ("Import Audio", unreadAudio.joinIntoString ("\n"));

    if (! lyricFilesWithoutLines.isEmpty() && showNotice)
        showNotice ("Import Lyrics", describeLyricFilesWithoutLines (lyricFilesWithoutLines));

    // Done after the loop, so in a mixed drop the media clip ends up selected even if lyrics or
    // audio were imported after it.
    if (importedMedia)
        selectAndRevealLatestMediaClip();
    else
        repaint();
}
} // namespace gwk
