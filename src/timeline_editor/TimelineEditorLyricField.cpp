// SPDX-License-Identifier: GPL-3.0-or-later
// The in-place lyric editor: a text field over a lyric clip, committed on Return or focus loss and
// cancelled on Escape.
#include "timeline_editor/TimelineEditorUI.h"

#include <algorithm>
#include <utility>

namespace gwk
{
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
} // namespace gwk
