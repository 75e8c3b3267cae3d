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

/** What tells one clip from another whatever track it moved to (a new track can move the others):
    a scene clip's own identity, for the other kinds their place in time and what they hold. */
juce::String identity (const SceneClip& c) { return "scene " + juce::String (c.id); }
juce::String identity (const LyricClip& c) { return c.text + " " + juce::String (c.start) + "-" + juce::String (c.end); }
juce::String identity (const AudioClip& c)
{
    return c.name + " " + juce::String (c.timelineStart) + "+" + juce::String (c.duration) + " "
           + juce::String::toHexString ((juce::pointer_sized_int) c.buffer.get());
}
juce::String identity (const FXClip& c)
{
    return c.name + " " + juce::String (c.start) + "+" + juce::String (c.duration) + " " + juce::String ((int) c.filterType);
}
juce::String identity (const LogoClip& c) { return c.name + " " + c.sourceFile + " " + juce::String (c.start); }
juce::String identity (const MediaClip& c) { return c.name + " " + c.sourceFile + " " + juce::String (c.timelineStart); }

/** Every clip of the model, by value. */
struct Clips
{
    std::vector<AudioClip> audio;
    std::vector<SceneClip> scene;
    std::vector<LyricClip> lyric;
    std::vector<LogoClip> logo;
    std::vector<MediaClip> media;
    std::vector<FXClip> fx;

    static Clips of (const TimelineModel& m)
    {
        return { m.audioClips, m.sceneClips, m.lyricClips, m.logoClips, m.mediaClips, m.fxClips };
    }
    bool operator== (const Clips&) const = default;

    template <typename Fn>
    auto withList (Kind kind, Fn&& fn)
    {
        switch (kind)
        {
            case Kind::Audio: return fn (audio);
            case Kind::Scene: return fn (scene);
            case Kind::Logo:  return fn (logo);
            case Kind::Media: return fn (media);
            case Kind::FX:    return fn (fx);
            case Kind::Lyric:
            case Kind::None:  break;
        }
        return fn (lyric);
    }

    /** The indices of the clips of `kind` here that `earlier` did not have. */
    std::vector<int> addedSince (Clips earlier, Kind kind)
    {
        return withList (kind, [&] (auto& now)
        {
            return earlier.withList (kind, [&] (auto& before)
            {
                juce::StringArray left;
                for (const auto& c : before)
                    left.add (identity (c));
                std::vector<int> added;
                for (int i = 0; i < (int) now.size(); ++i)
                {
                    const int at = left.indexOf (identity (now[(size_t) i]));
                    if (at >= 0)
                        left.remove (at);
                    else
                        added.push_back (i);
                }
                return added;
            });
        });
    }

    /** These clips without the one at `index` of `kind`. */
    Clips without (Kind kind, int index) const
    {
        auto copy = *this;
        copy.withList (kind, [index] (auto& list)
        {
            if (index >= 0 && index < (int) list.size())
                list.erase (list.begin() + index);
            return 0;
        });
        return copy;
    }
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
        const auto clipsBefore = Clips::of (m);

        c.make (*this);
        ASSERT_EQ (totalClips(), before + 1) << c.what;
        // The selection is the clip just made, whichever place in its list it took.
        auto made = Clips::of (m);
        const auto added = made.addedSince (clipsBefore, c.kind);
        ASSERT_EQ (added.size(), 1u) << c.what;
        EXPECT_EQ (panel->selectedClipKind, c.kind) << c.what;
        EXPECT_EQ (panel->selectedClipIndex, added[0]) << c.what;
        if (c.selectsItsTrack)
        {
            EXPECT_EQ (panel->selectedTrackIndex, panel->getClipTrack (c.kind, panel->selectedClipIndex)) << c.what;
        }

        // Delete removes that clip and no other: every other clip is there as it was.
        const auto expected = made.without (c.kind, added[0]);
        EXPECT_TRUE (pressDelete());
        EXPECT_EQ (totalClips(), before) << c.what;
        EXPECT_TRUE (Clips::of (m) == expected) << c.what << ": Delete removed another clip than the new one";
        pressDelete();
        EXPECT_EQ (totalClips(), before) << c.what;
        EXPECT_TRUE (Clips::of (m) == expected) << c.what;
    }
}
