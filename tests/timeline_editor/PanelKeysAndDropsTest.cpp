// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimelineEditorTestSupport.h"

#include "core/VisualModes.h"
#include "shared/ProcessRunner.h"
#include "support/TestSupport.h"

namespace gwk::test
{
namespace
{
using Kind = SelectedClipKind;
using Panel = TimelineEditorUI;

// Checks the panel's keyboard commands, its clipboard and deletion rules, and what drag-and-drop
// or a chosen file does to the document. Tests set the selection and playhead, send a key or a
// drop, then read the model, the panel's selection, the undo history and the notices. Where
// nothing may happen, a snapshot taken beforehand is compared with one taken afterwards. Drop
// positions are panel pixels: x = 178 + 72 * seconds, and y picks the row, in the demo document
// audio, media, scene and lyrics from top to bottom.
constexpr int kCmd = juce::ModifierKeys::commandModifier;
constexpr int kShift = juce::ModifierKeys::shiftModifier;

// Builds a key press from key code, modifier flags and typed character; a text of 0 stands for a
// press without a character, as with many Ctrl/Cmd combinations.
juce::KeyPress key (int code, int mods = 0, juce::juce_wchar text = 0)
{
    return juce::KeyPress (code, juce::ModifierKeys (mods), text);
}

class PanelKeys : public PanelFixture
{
protected:
    // Writes the primary selection straight into the panel's fields, so neither multiSelection nor
    // the model's selected track is updated here. The index must be that of an existing scene
    // clip, since the track is read from it unchecked.
    void selectScene (int index)
    {
        panel->selectedClipKind = Kind::Scene;
        panel->selectedClipIndex = index;
        panel->selectedTrackIndex = model().sceneClips[(size_t) index].track;
    }
};

TEST_F (PanelKeys, CommandLettersTheTimelineDoesNotListGoToTheEditor)
{
    auto& m = model();
    selectScene (1);
    // Clip 1 runs from 4 to 8 s, so the playhead is inside it. If Ctrl/Cmd+S were taken for a
    // plain "s", the clip would be split and the snapshots would differ.
    m.playheadSeconds = 6.0;
    const auto before = m.captureSnapshot();

    // Ctrl/Cmd with S, O, A, 0, N, E: not the timeline's; the document, tool and zoom stay.
    for (auto k : { key ('S', kCmd, 's'), key ('s', kCmd, 's'), key ('O', kCmd), key ('A', kCmd, 'a'),
                    key ('0', kCmd, '0'), key ('N', kCmd), key ('E', kCmd | kShift), key ('=', kCmd, '=') })
        EXPECT_FALSE (panel->keyPressed (k)) << k.getTextDescription();
    EXPECT_TRUE (m.captureSnapshot() == before);
    EXPECT_EQ (panel->currentTool, TimelineTool::Select);
    EXPECT_EQ (panel->horizontalZoom, 1.0);

    // Plain "s" splits the primary clip at the playhead.
    EXPECT_TRUE (panel->keyPressed (key ('S', 0, 's')));
    // Same selection and playhead as above, so the missing modifier alone makes the difference:
    // four clips become five.
    EXPECT_EQ (m.sceneClips.size(), 5u);
    EXPECT_EQ (m.undoManager.getUndoDescription(), "Split Scene Clip");
}

TEST_F (PanelKeys, KeyTable)
{
    auto& m = model();
    // One key press, whether the panel must report it as used, and a check to run straight after
    // it.
    struct Case { juce::KeyPress k; bool used; std::function<void()> check; };
    const Case cases[] = {
        { key ('+', kShift, '+'), true, [&] { EXPECT_DOUBLE_EQ (panel->horizontalZoom, 1.5); } },
        { key ('-', 0, '-'), true, [&] { EXPECT_DOUBLE_EQ (panel->horizontalZoom, 1.0); } },
        { key ('=', 0, '='), true, [&] { EXPECT_DOUBLE_EQ (panel->horizontalZoom, 1.5); } },
        { key ('0', 0, '0'), true, [&] { EXPECT_EQ (panel->horizontalZoom, 1.0); EXPECT_EQ (panel->scrollSeconds, 0.0); } },
        { key ('B', 0, 'b'), true, [&] { EXPECT_EQ (panel->currentTool, TimelineTool::Blade); } },
        { key ('K', kShift, 'K'), true, [&] { EXPECT_EQ (panel->currentTool, TimelineTool::Keyframe); } },
        { key ('A', 0, 'a'), true, [&] { EXPECT_EQ (panel->currentTool, TimelineTool::Select); } },
        { key (juce::KeyPress::spaceKey, 0, ' '), true, [&] { EXPECT_TRUE (m.isPlaying.load()); } },
        { key (juce::KeyPress::spaceKey, kShift, ' '), false, [&] { EXPECT_TRUE (m.isPlaying.load()); } },
        { key (juce::KeyPress::deleteKey, kShift), false, [&] { EXPECT_EQ (m.sceneClips.size(), 4u); } },
        { key ('Q', 0, 'q'), false, [] {} },
    };
    // The rows run in order on one panel and depend on each other: zoom goes 1, 1.5, 1, 1.5 and
    // back to 1, and Shift+Space must leave the playback that Space started running.
    for (const auto& c : cases)
    {
        EXPECT_EQ (panel->keyPressed (c.k), c.used) << c.k.getTextDescription();
        c.check();
    }
    // The Space row left playback on.
    m.isPlaying = false;

    // Undo and redo with their exact combinations.
    ASSERT_TRUE (m.renameTrack (0, "Drums"));
    EXPECT_TRUE (panel->keyPressed (key ('Z', kCmd)));
    EXPECT_NE (m.tracks[0].name, "Drums");
    EXPECT_TRUE (panel->keyPressed (key ('Z', kCmd | kShift)));
    EXPECT_EQ (m.tracks[0].name, "Drums");
    // Undone once more so that Cmd+Y has something to redo; otherwise the name would already be
    // "Drums" and the check would prove nothing.
    EXPECT_TRUE (panel->keyPressed (key ('Z', kCmd)));
    EXPECT_TRUE (panel->keyPressed (key ('Y', kCmd)));
    EXPECT_EQ (m.tracks[0].name, "Drums");
    // An extra Alt makes it another combination, which the panel must leave unused.
    EXPECT_FALSE (panel->keyPressed (key ('Z', kCmd | juce::ModifierKeys::altModifier)));

    // Cmd+D without a primary clip duplicates the selected track.
    panel->selectedClipKind = Kind::None;
    panel->selectedClipIndex = -1;
    panel->selectedTrackIndex = 2;
    EXPECT_TRUE (panel->keyPressed (key ('D', kCmd)));
    EXPECT_EQ (m.tracks.size(), 5u);
    // The copy of track 2 goes in directly below it and becomes the selected track.
    EXPECT_EQ (panel->selectedTrackIndex, 3);
}

TEST_F (PanelKeys, ClipboardHoldsACopyOfTheClip)
{
    auto& m = model();
    selectScene (1);
    // A copy by value, because the clip is deleted from the list before the comparison.
    const auto copied = m.sceneClips[1];
    EXPECT_TRUE (panel->keyPressed (key ('C', kCmd)));

    // Delete the copied clip: the clip after it moves into its index; nothing stays selected.
    EXPECT_TRUE (panel->keyPressed (key (juce::KeyPress::deleteKey)));
    ASSERT_EQ (m.sceneClips.size(), 3u);
    EXPECT_EQ (panel->selectedClipIndex, -1);

    // Paste at 20 s: the copy, not whatever clip now has index 1.
    m.playheadSeconds = 20.0;
    EXPECT_TRUE (panel->keyPressed (key ('V', kCmd)));
    ASSERT_EQ (m.sceneClips.size(), 4u);
    // Refers into the vector, so it may be used just until the list of clips changes again.
    const auto& pasted = m.sceneClips.back();
    EXPECT_EQ (pasted.name, copied.name);
    EXPECT_EQ (pasted.factoryPreset, copied.factoryPreset);
    EXPECT_EQ (pasted.track, copied.track);
    EXPECT_DOUBLE_EQ (pasted.start, 20.0);
    EXPECT_DOUBLE_EQ (pasted.duration, copied.duration);
    EXPECT_EQ (m.undoManager.getUndoDescription(), "Duplicate/Paste Scene Clip");
    // Pasting appends the clip, so the last of four has index 3, and the selection moves to it.
    EXPECT_EQ (panel->selectedClipIndex, 3);
    ASSERT_EQ (panel->multiSelection.size(), 1u);

    // The clipboard survives undo and a new document; an audio copy shares its samples.
    panel->selectedClipKind = Kind::Audio;
    panel->selectedClipIndex = 0;
    panel->copySelectedClip();
    // Kept before the reset empties the document; comparing it later shows that the paste reuses
    // this buffer.
    const auto buffer = m.audioClips[0].buffer;
    m.resetToBlankProject();
    // Told after the model has been replaced, so that the panel does its reload work on the new
    // document; the copied clip must outlast this call too.
    panel->notifyProjectLoaded();
    m.playheadSeconds = 2.0;
    panel->pasteCopiedClip();
    ASSERT_EQ (m.audioClips.size(), 1u);
    EXPECT_EQ (m.audioClips[0].buffer, buffer);
    EXPECT_EQ (m.audioClips[0].name, juce::String (TimelineModel::kDemoLoopName) + " (Copy)");
    // The track is looked up through the clip, so the check does not depend on the index at which
    // the audio track ends up.
    EXPECT_EQ (m.tracks[(size_t) m.audioClips[0].track].type, TimelineTrackType::Audio);
    EXPECT_TRUE (m.undo());
    EXPECT_TRUE (m.audioClips.empty());

    // Cmd+P pastes too; with the playhead inside an existing clip the copy moves past it.
    m.playheadSeconds = 0.0;
    EXPECT_TRUE (panel->keyPressed (key ('P', kCmd)));
    EXPECT_TRUE (panel->keyPressed (key ('P', kCmd)));
    ASSERT_EQ (m.audioClips.size(), 2u);
    // The first paste lands at the playhead, 0 s; the second finds that copy there and starts at
    // its end, 16 s.
    EXPECT_DOUBLE_EQ (m.audioClips[1].timelineStart, 16.0);
}

TEST_F (PanelKeys, DuplicateAndDeletionRules)
{
    auto& m = model();
    selectScene (3);
    EXPECT_TRUE (panel->keyPressed (key ('D', kCmd)));
    ASSERT_EQ (m.sceneClips.size(), 5u);
    // Clip 3 fills 12 to 16 s, so its duplicate starts at 16 s, whatever the playhead says.
    EXPECT_DOUBLE_EQ (m.sceneClips[4].start, 16.0) << "right after its source";
    EXPECT_EQ (panel->selectedClipIndex, 4);

    // Single deletion: nothing stays selected, so a second Delete removes nothing.
    selectScene (3);
    EXPECT_TRUE (panel->keyPressed (key (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (panel->selectedClipKind, Kind::None);
    EXPECT_EQ (panel->selectedClipIndex, -1);
    const auto left = m.sceneClips.size();
    // The key still counts as used although there is nothing to delete; without the cleared
    // selection it would hit the clip that moved into index 3.
    EXPECT_TRUE (panel->keyPressed (key (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (m.sceneClips.size(), left);
    EXPECT_EQ (m.undoManager.getUndoDescription(), "Delete Scene Clip");

    // A group: highest index first per list, audio before scene; nothing stays selected.
    setTracks ({ TimelineTrackType::Audio, TimelineTrackType::Scene });
    // Pushed straight into the list, a0 to a5 start 2 s apart and last 1 s, so they do not overlap
    // and the names show which ones remain.
    for (int i = 0; i < 6; ++i)
    {
        AudioClip c;
        c.name = "a" + juce::String (i);
        c.track = 0;
        c.timelineStart = i * 2.0;
        c.duration = 1.0;
        m.audioClips.push_back (c);
    }
    m.addSceneClip ("s0", 0.0, 2.0, -1, 1, 1, 1, 1);
    m.addSceneClip ("s1", 3.0, 2.0, -1, 1, 1, 1, 1);
    // Emptied so that the count of undo steps below covers the group deletion alone.
    m.undoManager.clearUndoHistory();
    // Out of order and with audio clip 2 listed twice, to show that deletion sorts the items and
    // drops duplicates.
    panel->multiSelection = { { Kind::Audio, 2 }, { Kind::Scene, 1 }, { Kind::Audio, 5 }, { Kind::Audio, 2 } };
    EXPECT_TRUE (panel->keyPressed (key (juce::KeyPress::deleteKey)));
    juce::StringArray names;
    for (const auto& c : m.audioClips)
        names.add (c.name);
    // Clip 5 must go before clip 2: the other way round, a5 would already have moved to index 4.
    // Removing index 2 a second time would take a3 as well.
    EXPECT_EQ (names.joinIntoString (","), "a0,a1,a3,a4");
    ASSERT_EQ (m.sceneClips.size(), 1u);
    EXPECT_EQ (m.sceneClips[0].name, "s0");
    // One step per distinct clip: a5, a2 and s1.
    EXPECT_EQ (m.undoManager.getUndoDescriptions().size(), 3);
    EXPECT_EQ (panel->selectedClipKind, Kind::None);
    EXPECT_TRUE (panel->multiSelection.empty());

    // Keyframe tool: Delete removes the picked keyframe; with none picked the primary clip goes.
    ASSERT_TRUE (m.addOrUpdateTrackKeyframe (1, 1.0, 0.5f, 0.0f, false));
    panel->setToolMode (TimelineTool::Keyframe);
    // A keyframe is picked by track and index together; track 1 is the Scene track made above.
    panel->selectedKeyframeTrack = 1;
    panel->selectedKeyframeIndex = 0;
    EXPECT_TRUE (panel->keyPressed (key (juce::KeyPress::deleteKey)));
    EXPECT_TRUE (m.tracks[1].points.empty());
    EXPECT_EQ (panel->selectedKeyframeIndex, -1);
    selectScene (0);
    // The pick was cleared by the previous Delete, so this one falls through to the primary clip
    // although the keyframe tool is still active.
    EXPECT_TRUE (panel->keyPressed (key (juce::KeyPress::deleteKey)));
    EXPECT_TRUE (m.sceneClips.empty());
}

//==============================================================================
TEST (ModeDragDescription, ParsingAndClamping)
{
    // -1 means the text is not a mode drag: the prefix must stand at the very start, in this exact
    // case. After it the leading number counts, clamped to 0..79, so 95 gives 79 and "7abc" gives
    // 7; no number at all gives 0.
    const std::pair<const char*, int> cases[] = {
        { "GWK_MODE:12", 12 }, { "GWK_MODE:95", 79 }, { "GWK_MODE:-3", 0 }, { "GWK_MODE:", 0 },
        { "GWK_MODE:7abc", 7 }, { "gwk_mode:5", -1 }, { "X GWK_MODE:5", -1 }, { "", -1 },
    };
    for (const auto& [text, mode] : cases)
        EXPECT_EQ (Panel::parseVisualModeDragDescription (text), mode) << text;
}

TEST_F (PanelKeys, VisualModeDrops)
{
    auto& m = model();
    using Details = juce::DragAndDropTarget::SourceDetails;
    EXPECT_TRUE (panel->isInterestedInDragSource (Details ("GWK_MODE:3", nullptr, {})));
    EXPECT_FALSE (panel->isInterestedInDragSource (Details ("FILE:3", nullptr, {})));

    // Exactly on the end of the second scene clip (8 s): that clip changes.
    panel->itemDropped (Details ("GWK_MODE:95", nullptr, { 178 + 8 * 72, 160 }));
    EXPECT_EQ (m.sceneClips[1].visualMode, 79);
    EXPECT_EQ (m.sceneClips[1].factoryPreset, 1); // only the mode is replaced: the Drop's preset stays its look
    EXPECT_EQ (m.sceneClips[1].name, getVisualModeNames()[79]);
    EXPECT_EQ (panel->selectedClipIndex, 1);
    EXPECT_EQ (panel->selectedTrackIndex, 2);
    EXPECT_DOUBLE_EQ (m.playheadSeconds.load(), 8.0);
    // The live parameter follows the drop as well as the clip, so the new mode shows at once.
    EXPECT_EQ ((int) plain ("visual_mode"), 79);

    // On another kind of row: a 4 s clip at the drop time on a free or new Scene track.
    panel->itemDropped (Details ("GWK_MODE:12", nullptr, { 178 + 2 * 72, 200 }));
    ASSERT_EQ (m.sceneClips.size(), 5u);
    const auto& added = m.sceneClips.back();
    EXPECT_EQ (added.visualMode, 12);
    EXPECT_DOUBLE_EQ (added.start, 2.0);
    EXPECT_DOUBLE_EQ (added.duration, 4.0);
    EXPECT_EQ (m.tracks[(size_t) added.track].type, TimelineTrackType::Scene);
    // Compared with the clip's own track, because the drop may have picked an existing Scene track
    // or made one.
    EXPECT_EQ (panel->selectedTrackIndex, added.track);
    EXPECT_EQ (panel->selectedClipIndex, 4);
}

TEST_F (PanelKeys, FileDropsGoToTheirImports)
{
    ScopedTempDir dir;
    auto& m = model();

    const auto wav = dir / "beat.wav";
    {
        juce::WavAudioFormat format;
        // The writer takes over the stream and completes the WAV header when it is destroyed, so
        // this block has to end before the file is imported.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (wav), 44100.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> samples (2, 22050);
        // AudioBuffer does not zero its memory on construction; the buffer is silent but for one
        // sample and lasts 22050 / 44100 = 0.5 s.
        samples.clear();
        samples.setSample (0, 100, 0.5f);
        writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    }
    const auto text = dir / "notes.txt";
    text.replaceWithText ("hello");
    const auto png = dir / "still.png";
    {
        juce::Image image (juce::Image::RGB, 40, 20, true);
        // Closed at the end of the block, which flushes the picture to disk before it is read.
        juce::FileOutputStream out (png);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
    const auto mp4 = dir / "clip.mp4";
    // Makes a real two-second video, so this test needs an ffmpeg that can be found and run.
    const auto run = runAndCapture (ProcessLauncher::getSystem(),
                                    { "ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "testsrc=size=160x90:rate=25:duration=2", "-pix_fmt", "yuv420p",
                                      mp4.getFullPathName() },
                                    ProcessOptions::captureOutputAndErrors(), 60000);
    // Stops here with ffmpeg's own output, since the video import below would fail without the
    // file.
    ASSERT_TRUE (run.succeeded()) << run.getOutputText();
    const auto lrc = dir / "words.lrc";
    lrc.replaceWithText ("[00:01.00] one\n[00:03.00] two\n");
    const auto srt = dir / "subs.srt";
    srt.replaceWithText ("1\n00:00:01,000 --> 00:00:02,000\nHello\n");

    EXPECT_FALSE (panel->isInterestedInFileDrag ({ text.getFullPathName() }));
    // One importable file is enough for the panel to accept the whole drag.
    EXPECT_TRUE (panel->isInterestedInFileDrag ({ text.getFullPathName(), wav.getFullPathName() }));
    // Judged by the extension alone, in either case; the file itself is not opened.
    EXPECT_TRUE (panel->isInterestedInFileDrag ({ "/x/Y.JPEG" }));

    // Timed lyrics onto the lyrics row; a subtitle file without timed lines adds nothing and says so.
    const auto lyricsBefore = m.lyricClips.size();
    // Turned off first so that the 1.0 below can come from nothing but the import.
    setPlain ("overlay_enabled", 0.0f);
    panel->filesDropped ({ lrc.getFullPathName() }, 300, 200);
    ASSERT_EQ (m.lyricClips.size(), lyricsBefore + 2);
    EXPECT_EQ (plain ("overlay_enabled"), 1.0f) << "the overlay that draws lyrics goes on";
    EXPECT_EQ (m.lyricClips.back().track, 3);
    const auto tracks = m.tracks.size();
    const auto before = m.captureSnapshot();
    panel->filesDropped ({ srt.getFullPathName() }, 300, 200);
    // y 70 is in the audio row: there the import might have made a Lyrics track for its clips, and
    // with no clips it must not.
    panel->filesDropped ({ srt.getFullPathName() }, 300, 70);
    EXPECT_EQ (m.tracks.size(), tracks) << "no empty Lyrics track";
    EXPECT_TRUE (m.captureSnapshot() == before);
    // One notice per subtitle drop, which also shows that the successful .lrc import reported
    // nothing.
    ASSERT_EQ (notices.size(), 2);
    EXPECT_TRUE (notices[0].contains ("subs.srt"));

    // A video and a picture onto the media row: the newest is selected.
    panel->filesDropped ({ mp4.getFullPathName(), png.getFullPathName() }, 178 + 1 * 72, 120);
    ASSERT_EQ (m.mediaClips.size(), 2u);
    EXPECT_FALSE (m.mediaClips[0].isStaticImage);
    EXPECT_TRUE (m.mediaClips[1].isStaticImage);
    EXPECT_DOUBLE_EQ (m.mediaClips[0].timelineStart, 1.0);
    EXPECT_EQ (m.mediaClips[0].track, 1);
    EXPECT_EQ (panel->selectedClipKind, Kind::Media);
    EXPECT_EQ (panel->selectedClipIndex, 1);
    // Taken from the clip instead of a fixed row, since the picture may not share the video's
    // track.
    EXPECT_EQ (panel->selectedTrackIndex, m.mediaClips[1].track);

    // Text and WAV onto the audio row at 2 s: the text imports nothing, the WAV lands there.
    const auto audioBefore = m.audioClips.size();
    // The unsupported text file comes first and must not stop the WAV behind it from being
    // imported.
    panel->filesDropped ({ text.getFullPathName(), wav.getFullPathName() }, 178 + 2 * 72, 70);
    ASSERT_EQ (m.audioClips.size(), audioBefore + 1);
    // The clip is named after the file without its extension.
    EXPECT_EQ (m.audioClips.back().name, "beat");
    EXPECT_DOUBLE_EQ (m.audioClips.back().timelineStart, 2.0);
    EXPECT_EQ (m.tracks[(size_t) m.audioClips.back().track].type, TimelineTrackType::Audio);
    EXPECT_EQ (panel->selectedClipKind, Kind::Audio) << "the imported audio is the selection";
    EXPECT_EQ (panel->selectedClipIndex, (int) m.audioClips.size() - 1);
}
// A file that does not read as audio, chosen or dropped, adds nothing: no track, no clip, nothing for
// Undo, the selection where it was; a notice names the file and says why.
TEST_F (PanelKeys, AFileThatIsNotAudioAddsNothingAndSaysWhy)
{
    ScopedTempDir dir;
    auto& m = model();
    const auto fakeWav = dir / "fake.wav";
    ASSERT_TRUE (fakeWav.replaceWithText ("this is text, not a sound"));
    // A valid picture under an audio extension: the name gets it as far as the audio import, and
    // the content must then turn it down.
    const auto jpegAsMp3 = dir / "notreally.mp3";
    {
        juce::Image image (juce::Image::RGB, 40, 20, true);
        juce::FileOutputStream out (jpegAsMp3);
        ASSERT_TRUE (juce::JPEGImageFormat().writeImageToStream (image, out));
    }

    // Starts with an empty history, so that canUndo() shows whether the import recorded anything.
    m.undoManager.clearUndoHistory();
    // The panel and the model each hold a selected track; both are set to 2 so that a change in
    // either shows.
    panel->selectedTrackIndex = m.selectedTrackIndex = 2;
    const auto before = m.captureSnapshot();
    // Row 0 starts at 55, so y 65 is in the audio row; 200 is in the lyrics row, 181 to 223.
    const int audioRowY = panel->trackIndexToY (0) + 10, lyricsRowY = 200;
    for (const auto& file : { fakeWav, jpegAsMp3 })
    {
        struct Way
        {
            const char* what;
            std::function<void()> import;
        };
        // Three ways in for each of the two files; the refusal and its notice must be the same for
        // all six.
        const Way ways[] = {
            { "chosen", [&] { panel->handleAudioOrLyricFileChosen (file); } },
            { "dropped on an audio row", [&] { panel->filesDropped ({ file.getFullPathName() }, 400, audioRowY); } },
            { "dropped on the lyrics row", [&] { panel->filesDropped ({ file.getFullPathName() }, 400, lyricsRowY); } },
        };
        for (const auto& way : ways)
        {
            SCOPED_TRACE (file.getFileName() + " " + way.what);
            // Cleared before each import, so the count of 1 below belongs to this way alone.
            notices.clear();
            way.import();
            EXPECT_TRUE (m.captureSnapshot() == before) << "no track, no clip";
            EXPECT_FALSE (m.undoManager.canUndo()) << "nothing for Undo";
            EXPECT_EQ (panel->selectedTrackIndex, 2);
            EXPECT_EQ (m.selectedTrackIndex.load(), 2);
            ASSERT_EQ (notices.size(), 1);
            EXPECT_TRUE (notices[0].startsWith ("Import Audio: \"" + file.getFileName() + "\" was not imported: ")) << notices[0];
            EXPECT_TRUE (notices[0].contains ("not audio the studio reads")) << notices[0];
        }
    }
}

// A SubRip file says that SubRip is not read and what is; an .lrc file without timed lines says it has none.
TEST_F (PanelKeys, ASubRipFileSaysItIsNotReadAndLrcIs)
{
    ScopedTempDir dir;
    auto& m = model();
    const auto srt = dir / "song.srt";
    srt.replaceWithText ("1\n00:00:01,000 --> 00:00:03,000\nHello\n\n2\n00:00:04,000 --> 00:00:05,000\nWorld\n");
    const auto untimed = dir / "words.lrc";
    // Right extension but no time stamps, so the file is accepted as lyrics and turns out to have
    // no usable line.
    untimed.replaceWithText ("Hello\nWorld\n");
    const auto before = m.captureSnapshot();

    panel->handleAudioOrLyricFileChosen (srt);
    panel->filesDropped ({ srt.getFullPathName() }, 300, 200);
    panel->handleAudioOrLyricFileChosen (untimed);
    // Both files in one drop give a single notice that holds both messages, so four imports leave
    // four notices.
    panel->filesDropped ({ srt.getFullPathName(), untimed.getFullPathName() }, 300, 200);
    EXPECT_TRUE (m.captureSnapshot() == before);
    ASSERT_EQ (notices.size(), 4);

    // Just the start of the notice is fixed, so further advice may follow it.
    const juce::String subRip = "Import Lyrics: \"song.srt\" was not imported: SubRip (.srt) files are not read. "
                                "Lyrics are imported from .lrc files";
    for (const int i : { 0, 1 })
    {
        EXPECT_TRUE (notices[i].startsWith (subRip)) << notices[i];
        // The refusal must name the format as the reason, not suggest that the file was read and
        // found without timed lines.
        EXPECT_FALSE (notices[i].contains ("No timed lyric lines")) << notices[i];
    }
    EXPECT_EQ (notices[2], "Import Lyrics: No timed lyric lines were found in \"words.lrc\"; nothing was imported from it.");
    // The messages follow the order of the dropped files: the .srt opens the notice and the .lrc
    // ends it.
    EXPECT_TRUE (notices[3].startsWith (subRip)) << notices[3];
    EXPECT_TRUE (notices[3].endsWith ("No timed lyric lines were found in \"words.lrc\"; nothing was imported from it."))
        << notices[3];
}

} // namespace
} // namespace gwk::test
