// SPDX-License-Identifier: GPL-3.0-or-later
// The Add-Track menu and the file choosers it opens.
#include "timeline_editor/TimelineEditorUI.h"

#include "core/VisualModes.h"
#include "look/PopUpLook.h"
#include <algorithm>

namespace gwk
{
// Adds tracks from a popup menu: it builds the menu, shows it without blocking, and turns the
// chosen item id into a change of the model or a file chooser. The ids are the only link between
// the menu and its handler, so both must change together. Choosers also answer later, and their
// callbacks check the file before importing it. New clips start at the playhead as read when the
// choice is handled, unless a media file comes with a start time of its own. After a change, the
// panel's selection and the model's are moved to the new track or clip.
juce::PopupMenu TimelineEditorUI::buildAddTrackMenu (int track) const
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Track Operations");
    // The item names the track it will copy, so the index must be valid before the name is read.
    // With no track selected, or an index past the end, the menu simply lacks this item.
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
    // The index is taken when the menu opens and handed to the handler, so the track copied is the
    // one the menu named even if the selection moves meanwhile. The panel may be deleted while the
    // menu is open; the safe pointer then reads null and the result is dropped.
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

    // The selected track is kept both in the panel and in the model, and the two must be set
    // together or they would disagree about it.
    auto selectNewTrack = [this, &m] (int track) {
        selectedTrackIndex = track;
        m.selectedTrackIndex = track;
    };

    switch (result)
    {
        case 100:
        {
            // A negative index means no copy was made; returning at once leaves the selection
            // alone and tells no listener.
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
            // The mode is picked before the new track and clip exist. It serves both as the index
            // of the clip's name and as the clip's mode, so it must be a valid index into the
            // names.
            const int mode = pickDistinctSceneMode (p);
            const int track = m.addTrack (TimelineTrackType::Scene);
            const double total = m.getTotalDurationSeconds();
            // The clip fills the rest of the timeline but is at least 4 seconds long: with a total
            // of 30, a playhead at 10 gives 20 seconds, while one at 28 leaves 2 and gives 4.
            m.addSceneClip (getVisualModeNames()[mode], p, std::max (total - p, 4.0), -1, mode, track, 1, 1);
            selectNewTrack (track);
            selectNewestClip (SelectedClipKind::Scene);
            return;
        }
        case 2:
        {
            const int track = m.addTrack (TimelineTrackType::Lyrics);
            // This call takes a start and an end, unlike the FX clip below, which is given its
            // length: at a playhead of 10 it passes 10 and 14.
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
            // The processor reports a rate of 0 until the host has prepared it, so 48000 stands in
            // until then.
            const double rate = processor.getSampleRate();
            m.addGeneratedDemoClip (16.0, rate > 0.0 ? rate : 48000.0, track);
            selectNewTrack (track);
            selectNewestClip (SelectedClipKind::Audio);
            return;
        }
        case 6:
            // No track is added in this case, so cancelling the chooser leaves no empty one
            // behind. A negative start is what handleMediaFileChosen takes to mean the playhead.
            launchMediaChooser (-1, -1.0);
            return;
        case 7:
        {
            const int track = m.addTrack (TimelineTrackType::FX);
            m.addFXClip ("Snap Filter", FXFilterType::Glitch, p, 4.0, track, 1.0f);
            selectNewTrack (track);
            selectNewestClip (SelectedClipKind::FX);
            return;
        }
        // Closing the menu without a choice reports 0, which ends here and changes nothing.
        default:
            return;
    }
}

void TimelineEditorUI::launchChooser (const juce::String& title, const juce::String& patterns,
                                      std::function<void (const juce::File&)> onChosen)
{
    // The launch returns at once, so the chooser is held in a member to stay alive until its
    // callback runs. Launching another replaces and destroys the previous one.
    fileChooser = std::make_unique<juce::FileChooser> (title, juce::File(), patterns, true);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [onChosen = std::move (onChosen)] (const juce::FileChooser& chooser) {
                                  // A cancelled chooser calls back too, with an empty file, so
                                  // each handler has to check that the file exists.
                                  onChosen (chooser.getResult());
                              });
}

void TimelineEditorUI::handleAudioOrLyricFileChosen (const juce::File& file)
{
    if (! file.existsAsFile())
        return;
    auto& m = model();
    const double p = m.playheadSeconds.load();

    // The test takes a list split by semicolons and ignores case, so "SONG.LRC" matches. SubRip
    // files are let in here so that a failed import can explain itself, instead of their being
    // tried as audio.
    if (file.hasFileExtension (".lrc;.srt"))
    {
        // A file without timed lines adds nothing; say so rather than leave the user guessing.
        if (m.importLyricsFromFile (file, -1))
        {
            switchOverlayOn (processor.parameters);
            selectNewestClip (SelectedClipKind::Lyric);
        }
        else if (showNotice)
            showNotice ("Import Lyrics", describeLyricFilesWithoutLines ({ file.getFileName() }));
        repaint();
        return;
    }

    // Media is tested before audio because the audio import is the fallback for whatever is left;
    // it reports files it cannot read.
    if (VideoMediaReader::isSupportedMediaFile (file))
    {
        m.importVideoFile (file, p, -1, false);
        selectAndRevealLatestMediaClip();
        return;
    }

    importAudioFileOnNewTrack (file, p, true);
}

bool TimelineEditorUI::importAudioFileOnNewTrack (const juce::File& file, double startSeconds, bool selectTrack)
{
    auto& m = model();
    // The new track is only there for the clip: a file that does not read as audio takes it away
    // again, so that a failed import leaves the document, the selection and the undo history as
    // they were, and says why.
    auto before = m.captureSnapshot();
    const int selectedBefore = m.selectedTrackIndex.load();
    const int track = m.addTrack (TimelineTrackType::Audio, file.getFileNameWithoutExtension());
    if (! m.importAudioFile (file, startSeconds, track))
    {
        m.restoreSnapshot (before);
        // Set after the restore, so that it overrides whatever adding the track or restoring the
        // snapshot did to the selection.
        m.selectedTrackIndex = selectedBefore;
        followTrackList (track, false);
        if (showNotice)
            showNotice ("Import Audio", "\"" + file.getFileName() + "\" was not imported: "
                                            + m.describeUnreadableAudioFile (file) + ".");
        repaint();
        return false;
    }

    if (selectTrack)
    {
        selectedTrackIndex = track;
        m.selectedTrackIndex = track;
    }
    selectNewestClip (SelectedClipKind::Audio, selectTrack);
    repaint();
    return true;
}

juce::String TimelineEditorUI::describeLyricFilesWithoutLines (const juce::StringArray& fileNames)
{
    // Lyrics are read from lines that begin with a [minutes:seconds] time. SubRip files time their
    // lines otherwise, so none of their lines is read: that, not a file without timings, is why.
    juce::StringArray subRip, other;
    // The choice yields a reference to one of the two lists, so the name is added to that list
    // itself. Each group becomes its own paragraph: "a.srt" with "b.lrc" gives two, and an empty
    // input gives an empty text.
    for (const auto& name : fileNames)
        (name.endsWithIgnoreCase (".srt") ? subRip : other).add ("\"" + name + "\"");

    juce::StringArray parts;
    if (! subRip.isEmpty())
        parts.add (subRip.joinIntoString (", ") + (subRip.size() > 1 ? " were" : " was")
                   + " not imported: SubRip (.srt) files are not read. Lyrics are imported from .lrc files, "
                     "whose lines begin with their time, as in [01:23.45] A line of the song.");
    if (! other.isEmpty())
        parts.add ("No timed lyric lines were found in " + other.joinIntoString (", ") + "; nothing was imported from "
                   + (other.size() > 1 ? "them." : "it."));
    return parts.joinIntoString ("\n\n");
}

void TimelineEditorUI::handleMediaFileChosen (const juce::File& file, int track, double startSeconds)
{
    if (! file.existsAsFile())
        return;
    // Only a negative start is replaced by the playhead; 0.0 is a real time and places the clip at
    // the very beginning.
    model().importVideoFile (file, startSeconds < 0.0 ? model().playheadSeconds.load() : startSeconds, track, false);
    selectAndRevealLatestMediaClip();
}
} // namespace gwk
