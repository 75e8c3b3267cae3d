// SPDX-License-Identifier: GPL-3.0-or-later
// What the user just made is the selection, so Delete removes that and only that; after a delete
// nothing is selected and a second Delete removes nothing.
#include "TimelineEditorTestSupport.h"

using namespace gwk;
using namespace gwk::test;

namespace
{
using Kind = SelectedClipKind;
using Track = TimelineTrackType;

struct PanelCreateDelete : PanelFixture
{
    int totalClips()
    {
        const auto& m = model();
        return (int) (m.audioClips.size() + m.sceneClips.size() + m.lyricClips.size() + m.logoClips.size()
                      + m.mediaClips.size() + m.fxClips.size());
    }
    bool pressDelete() { return panel->keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)); }
    int rowY (int track) { return panel->trackIndexToY (track) + panel->getTrackHeight (track) / 2; }
    int xAt (double t) { return juce::roundToInt (panel->timeSecondsToX (t)); }
};
} // namespace

TEST_F (PanelCreateDelete, ANewLyricOnEitherOfTwoLyricTracksIsWhatDeleteRemoves)
{
    for (const int target : { 1, 2 })
    {
        setTracks ({ Track::Audio, Track::Lyrics, Track::Lyrics });
        auto& m = model();
        m.addLyricClip (1.0, 3.0, "OLD ONE", 1);
        m.addLyricClip (1.0, 3.0, "OLD TWO", 2);
        // The older clip on the first lyric track is selected, as after a click on it.
        panel->selectedClipKind = Kind::Lyric;
        panel->selectedClipIndex = 0;
        panel->multiSelection = { { Kind::Lyric, 0 } };
        panel->selectedTrackIndex = 1;

        // Double-click an empty part of the target track, type a line, Enter.
        Gesture { *panel }.doubleClick (xAt (8.0), rowY (target));
        ASSERT_EQ (m.lyricClips.size(), 3u) << target;
        ASSERT_TRUE (panel->inlineLyricEditor.isVisible());
        panel->inlineLyricEditor.setText ("MY NEW LINE", false);
        panel->inlineLyricEditor.onReturnKey();
        EXPECT_FALSE (panel->inlineLyricEditor.isVisible());
        EXPECT_EQ (m.lyricClips[2].text, "MY NEW LINE");
        EXPECT_EQ (m.lyricClips[2].track, target);
        EXPECT_EQ (panel->selectedClipKind, Kind::Lyric);
        EXPECT_EQ (panel->selectedClipIndex, 2);
        EXPECT_EQ (panel->selectedTrackIndex, target);
        EXPECT_EQ (panel->multiSelection, (std::vector<ClipSelectionItem> { { Kind::Lyric, 2 } }));

        // Delete removes the new line only; nothing stays selected, so Delete again removes nothing.
        EXPECT_TRUE (pressDelete());
        ASSERT_EQ (m.lyricClips.size(), 2u);
        EXPECT_EQ (m.lyricClips[0].text, "OLD ONE");
        EXPECT_EQ (m.lyricClips[1].text, "OLD TWO");
        EXPECT_EQ (panel->selectedClipKind, Kind::None);
        EXPECT_EQ (panel->selectedClipIndex, -1);
        EXPECT_TRUE (panel->multiSelection.empty());
        EXPECT_EQ (panel->selectedTrackIndex, target);
        for (int i = 0; i < 3; ++i)
            pressDelete();
        EXPECT_EQ (m.lyricClips.size(), 2u) << target;
    }
}

TEST_F (PanelCreateDelete, EveryWayOfMakingAClipSelectsIt)
{
    struct Case
    {
        const char* what;
        Kind kind;
        std::function<void (PanelCreateDelete&)> make;
        bool selectsItsTrack = true; // the track header's menu keeps the tracks selected as they were
    };
    const Case cases[] = {
        { "double-click on a scene track", Kind::Scene,
          [] (PanelCreateDelete& f) { Gesture { *f.panel }.doubleClick (f.xAt (3.0), f.rowY (2)); } },
        { "a snap filter from the FX row's menu", Kind::FX,
          [] (PanelCreateDelete& f) { f.panel->handleSnapFilterMenuResult (4, 20.0, 103); } },
        { "a new title track", Kind::Lyric, [] (PanelCreateDelete& f) { f.panel->handleAddTrackMenuResult (2, 1); } },
        { "a new scene track", Kind::Scene, [] (PanelCreateDelete& f) { f.panel->handleAddTrackMenuResult (1, 1); } },
        { "a new snap filter track", Kind::FX, [] (PanelCreateDelete& f) { f.panel->handleAddTrackMenuResult (7, 1); } },
        { "a test synth loop track", Kind::Audio, [] (PanelCreateDelete& f) { f.panel->handleAddTrackMenuResult (4, 1); } },
        { "the track header's new title track", Kind::Lyric,
          [] (PanelCreateDelete& f) { f.panel->handleTrackHeaderMenuResult (1, 11, {}); }, false },
        { "a paste", Kind::Lyric, [] (PanelCreateDelete& f) {
              f.panel->selectedClipKind = Kind::Lyric;
              f.panel->selectedClipIndex = 0;
              f.panel->copySelectedClip();
              f.panel->selectedClipIndex = 1;
              f.model().playheadSeconds = 30.0;
              f.panel->pasteCopiedClip();
          } },
        { "a duplicate", Kind::Lyric, [] (PanelCreateDelete& f) {
              f.panel->selectedClipKind = Kind::Lyric;
              f.panel->selectedClipIndex = 0;
              f.panel->duplicateSelectedClip();
          } },
    };

    for (const auto& c : cases)
    {
        setTracks ({ Track::Audio, Track::Lyrics, Track::Scene, Track::Lyrics, Track::FX });
        auto& m = model();
        m.addLyricClip (1.0, 3.0, "OLD ONE", 1);
        m.addLyricClip (1.0, 3.0, "OLD TWO", 3);
        m.addSceneClip ("Scene", 0.0, 1.0, -1, 5, 2, 1, 1);
        m.playheadSeconds = 0.0;
        panel->selectedClipKind = Kind::Lyric;
        panel->selectedClipIndex = 1;
        panel->multiSelection = { { Kind::Lyric, 1 } };
        const int before = totalClips();

        c.make (*this);
        ASSERT_EQ (totalClips(), before + 1) << c.what;
        EXPECT_EQ (panel->selectedClipKind, c.kind) << c.what;
        EXPECT_EQ (panel->selectedClipIndex, panel->getClipCount (c.kind) - 1) << c.what;
        if (c.selectsItsTrack)
            EXPECT_EQ (panel->selectedTrackIndex, panel->getClipTrack (c.kind, panel->selectedClipIndex)) << c.what;

        EXPECT_TRUE (pressDelete());
        EXPECT_EQ (totalClips(), before) << c.what;
        EXPECT_EQ (m.lyricClips[0].text, "OLD ONE") << c.what;
        EXPECT_EQ (m.lyricClips[1].text, "OLD TWO") << c.what;
        pressDelete();
        EXPECT_EQ (totalClips(), before) << c.what;
    }
}
