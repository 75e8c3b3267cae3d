// SPDX-License-Identifier: GPL-3.0-or-later
// Play without an audio output, the clip menus' shortcut labels, scene-mode picks that keep a
// user's clip name, an empty new lyric taken back by Escape, and popup clicks on empty lanes.
#include "TimelineEditorTestSupport.h"

#include "core/VisualModes.h"
#include "support/FakeAudioDevices.h"
#include "support/TestSupport.h"

namespace gwk::test
{
namespace
{
using Kind = SelectedClipKind;

int xAt (double t) { return 178 + (int) std::lround (72.0 * t); }

/** The fake audio device type with these outputs ("Broken Output" refuses to open). */
std::unique_ptr<juce::AudioIODeviceType> fakeOutputs (const juce::StringArray& names)
{
    auto audio = std::make_shared<FakeAudio>();
    audio->outputs = names;
    return std::make_unique<FakeDeviceType> (audio);
}

using PanelTransport = PanelFixture;
using PanelTraps = PanelFixture;
} // namespace

TEST_F (PanelTransport, PlayWithoutAnOpenOutputSaysWhyAndDoesNotPlay)
{
    const auto settingsPage = juce::String::fromUTF8 ("Settings \xe2\x80\xba Speaker & Audio");
    auto& m = model();
    auto* dm = &processor.standaloneDeviceManager;

    // In a host the host's audio moves the transport: play starts as ever.
    EXPECT_TRUE (panel->getReasonPlayCannotStart().isEmpty());
    panel->togglePlayPause();
    EXPECT_TRUE (m.isPlaying.load());
    panel->togglePlayPause();
    EXPECT_FALSE (m.isPlaying.load());

    // The studio's own output in use, its only device refusing to open: every way to press Play
    // says so, points at the settings page and leaves the transport stopped.
    dm->addAudioDeviceType (fakeOutputs ({ "Broken Output" }));
    processor.ensureStandaloneAudioOutputInitialized();
    ASSERT_TRUE (processor.isStandaloneOutputActive());
    ASSERT_EQ (dm->getCurrentAudioDevice(), nullptr);

    const std::function<void()> presses[] = {
        [this] { panel->togglePlayPause(); },
        [this] { panel->handleToolbarClick (TimelineEditorUI::PlayPause, panel->playPauseRect.getCentre()); },
        [this] { panel->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)); },
    };
    for (size_t i = 0; i < std::size (presses); ++i)
    {
        SCOPED_TRACE ("press " + juce::String ((int) i));
        notices.clear();
        presses[i]();
        EXPECT_FALSE (m.isPlaying.load()) << "no playing state";
        ASSERT_EQ (notices.size(), 1);
        EXPECT_TRUE (notices[0].startsWith ("Cannot Play: The timeline cannot play: no audio output is open (")) << notices[0];
        EXPECT_TRUE (notices[0].endsWith ("Choose an output in " + settingsPage + ".")) << notices[0];
    }
    writeRender (render(), "play_refused_without_output");

    // A transport already running (started before the output went) can still be stopped.
    m.isPlaying = true;
    notices.clear();
    panel->togglePlayPause();
    EXPECT_FALSE (m.isPlaying.load());
    EXPECT_TRUE (notices.isEmpty());
}

// An output device that was open and goes away while the timeline plays (a JACK server stopped: the
// device stops calling back, or closes): the transport does not stand there playing. It stops and
// says why, pointing at the settings page.
TEST_F (PanelTransport, PlayStopsAndSaysWhyWhenTheOutputDeviceGoesAway)
{
    const auto settingsPage = juce::String::fromUTF8 ("Settings \xe2\x80\xba Speaker & Audio");
    auto& m = model();
    auto audio = std::make_shared<FakeAudio>();
    audio->outputs = { "Fake Speakers" };
    processor.standaloneDeviceManager.addAudioDeviceType (std::make_unique<FakeDeviceType> (audio));
    processor.ensureStandaloneAudioOutputInitialized();
    ASSERT_NE (audio->current, nullptr);

    // Ticks of the panel's timer, a little apart, until the transport stops (or a hang guard).
    auto tickUntilStopped = [&] (std::function<void()> betweenTicks) {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        while (m.isPlaying.load() && juce::Time::getMillisecondCounterHiRes() - start < 20000.0)
        {
            betweenTicks();
            panel->timerCallback();
            juce::Thread::sleep (20);
        }
    };

    // While the device calls back, the playhead moves and the transport plays on, however long.
    panel->togglePlayPause();
    ASSERT_TRUE (m.isPlaying.load());
    const auto start = juce::Time::getMillisecondCounterHiRes();
    while (juce::Time::getMillisecondCounterHiRes() - start < 2500.0)
    {
        audio->current->pull (512);
        panel->timerCallback();
        juce::Thread::sleep (20);
    }
    EXPECT_TRUE (m.isPlaying.load());
    EXPECT_TRUE (notices.isEmpty()) << notices.joinIntoString ("\n");
    EXPECT_GT (m.playheadSeconds.load(), 0.0);

    // The device stops calling back: the transport stops, and the notice names the device.
    tickUntilStopped ([] {});
    EXPECT_FALSE (m.isPlaying.load());
    ASSERT_EQ (notices.size(), 1);
    EXPECT_TRUE (notices[0].startsWith ("Playback Stopped: ")) << notices[0];
    EXPECT_TRUE (notices[0].contains ("\"Fake Speakers\"")) << notices[0];
    EXPECT_TRUE (notices[0].endsWith ("Choose an output in " + settingsPage + ".")) << notices[0];
    const double stoppedAt = m.playheadSeconds.load();
    panel->timerCallback();
    EXPECT_EQ (notices.size(), 1) << "said once";

    // Play pressed again at a device that still does not call back: the same, once more.
    notices.clear();
    panel->togglePlayPause();
    tickUntilStopped ([] {});
    EXPECT_EQ (notices.size(), 1);
    EXPECT_EQ (m.playheadSeconds.load(), stoppedAt);

    // The device closes under a playing transport (the server went away): stopped at the next tick,
    // and the notice is the one Play gives without an open output.
    notices.clear();
    panel->togglePlayPause();
    audio->current->pull (512);
    panel->timerCallback();
    ASSERT_TRUE (m.isPlaying.load());
    audio->current->close();
    panel->timerCallback();
    EXPECT_FALSE (m.isPlaying.load());
    ASSERT_EQ (notices.size(), 1);
    EXPECT_TRUE (notices[0].startsWith ("Playback Stopped: The timeline cannot play: no audio output is open (")) << notices[0];
    EXPECT_TRUE (notices[0].endsWith ("Choose an output in " + settingsPage + ".")) << notices[0];
}

TEST_F (PanelTransport, TheReasonNamesWhatIsMissing)
{
    struct Case
    {
        const char* what;
        juce::StringArray outputs;
        const char* reason; // empty: play starts
    };
    const Case cases[] = {
        { "no device at all", {}, "no output device was found" },
        { "a device that opens", { "Fake Speakers" }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        GlowdeckProcessor own;
        TimelineEditorUI ui (own);
        juce::StringArray shown;
        ui.showNotice = [&] (const juce::String&, const juce::String& message) { shown.add (message); };
        own.standaloneDeviceManager.addAudioDeviceType (fakeOutputs (c.outputs));
        own.ensureStandaloneAudioOutputInitialized();

        ui.togglePlayPause();
        const juce::String expected (c.reason);
        if (expected.isEmpty())
        {
            EXPECT_TRUE (own.timelineModel.isPlaying.load());
            EXPECT_TRUE (shown.isEmpty());
            ui.togglePlayPause();
            EXPECT_FALSE (own.timelineModel.isPlaying.load());
        }
        else
        {
            EXPECT_FALSE (own.timelineModel.isPlaying.load());
            ASSERT_EQ (shown.size(), 1);
            EXPECT_TRUE (shown[0].contains ("(" + expected + ")")) << shown[0];
        }
    }
}

//==============================================================================
TEST_F (PanelTraps, ClipMenusNameTheKeysThatDoWhatTheySay)
{
    // Ctrl+V pastes and S splits (B picks the Blade tool), in every clip menu.
    const std::vector<std::vector<MenuEntry>> menus = {
        flatten (panel->buildSceneClipMenu (0)),
        flatten (panel->buildClipContextMenu (Kind::Lyric, 0)),
        flatten (panel->buildClipContextMenu (Kind::Audio, 0)),
    };
    for (const auto& items : menus)
    {
        SCOPED_TRACE (items.front().text);
        juce::StringArray texts;
        for (const auto& e : items)
            texts.add (e.text);
        EXPECT_TRUE (texts.contains ("Paste Clip [Ctrl+V]")) << texts.joinIntoString (" | ");
        EXPECT_TRUE (texts.contains ("Blade / Split Clip Here [S]")) << texts.joinIntoString (" | ");
        EXPECT_FALSE (texts.joinIntoString ("|").contains ("[Ctrl+P]"));
        EXPECT_FALSE (texts.joinIntoString ("|").contains ("[B]"));
    }

    // And the keys do so: Ctrl+V pastes a copied clip, S splits the selected one, B picks the blade.
    auto& m = model();
    panel->selectedClipKind = Kind::Lyric;
    panel->selectedClipIndex = 0;
    ASSERT_TRUE (panel->keyPressed (juce::KeyPress ('c', juce::ModifierKeys::ctrlModifier, 'c')));
    const auto lyrics = m.lyricClips.size();
    ASSERT_TRUE (panel->keyPressed (juce::KeyPress ('v', juce::ModifierKeys::ctrlModifier, 'v')));
    EXPECT_EQ (m.lyricClips.size(), lyrics + 1);
    panel->selectedClipKind = Kind::Scene;
    panel->selectedClipIndex = 0;
    m.playheadSeconds = 2.0;
    const auto scenes = m.sceneClips.size();
    ASSERT_TRUE (panel->keyPressed (juce::KeyPress ('s', {}, 's')));
    EXPECT_EQ (m.sceneClips.size(), scenes + 1);
    ASSERT_TRUE (panel->keyPressed (juce::KeyPress ('b', {}, 'b')));
    EXPECT_EQ (panel->currentTool, TimelineTool::Blade);
}

TEST_F (PanelTraps, AnEmptyLanesCaptionPromisesNoDoubleClick)
{
    // With the Select tool a double-click on a Media lane opens the import chooser and on a Scene
    // lane adds a clip, so the caption states the lane's state and promises no gesture.
    const auto caption = panel->getEmptyLaneCaption ("track_opacity");
    EXPECT_TRUE (caption.startsWith ("AUTO: ")) << caption;
    EXPECT_TRUE (caption.endsWith (" (No Keyframes)")) << caption;
    EXPECT_FALSE (caption.containsIgnoreCase ("double-click")) << caption;

    // A keyframe is added with the Keyframe tool's double-click on the selected lane.
    auto& m = model();
    m.setAllTrackHeights (42);
    panel->setSelectedTrackIndex (2);
    writeRender (render(), "empty_lane_caption");
    panel->setToolMode (TimelineTool::Keyframe);
    Gesture mouse { *panel, {}, {} };
    mouse.doubleClick (xAt (13), 55 + 2 * 42 + 21);
    EXPECT_EQ (m.tracks[2].points.size(), 1u);
}

TEST_F (PanelTraps, AModePickKeepsANameTheUserGave)
{
    auto& m = model();
    const auto names = getVisualModeNames();
    ASSERT_EQ (m.sceneClips[0].name, "Intro: 3D Geodesic Core");

    struct Case
    {
        const char* before;
        int mode;
        juce::String after, afterNext; // after `mode`, after `mode + 1`
    };
    const Case cases[] = {
        { "Mine", 42, "Mine", "Mine" },                                 // the user's own name
        { "Intro: 3D Geodesic Core", 42, "Intro: " + names[42], "Intro: " + names[43] }, // a section names what it draws
        { "", 42, names[42], names[43] },                               // no name: the mode's
        { names[7].toRawUTF8(), 42, names[42], names[43] },             // named after its old mode: the new one's
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.before);
        m.sceneClips[0].name = c.before;

        // A pick in the pool (or Up/Down) with the clip selected.
        panel->clearMultiSelection();
        panel->selectedClipKind = Kind::Scene;
        panel->selectedClipIndex = 0;
        panel->assignVisualModeToActiveOrSelectedScene (c.mode);
        EXPECT_EQ (m.sceneClips[0].visualMode, c.mode);
        EXPECT_EQ (m.sceneClips[0].name, c.after);

        // The same through the clip's own menu.
        m.sceneClips[0].name = c.before;
        panel->handleSceneClipMenuResult (0, 1.0, 1000 + c.mode + 1);
        EXPECT_EQ (m.sceneClips[0].visualMode, c.mode + 1);
        EXPECT_EQ (m.sceneClips[0].name, c.afterNext);
    }

    // Several selected clips: each keeps its own.
    m.sceneClips[0].name = "Mine";
    m.sceneClips[1].name = names[3];
    panel->multiSelection = { { Kind::Scene, 0 }, { Kind::Scene, 1 } };
    panel->assignVisualModeToActiveOrSelectedScene (50);
    EXPECT_EQ (m.sceneClips[0].name, "Mine");
    EXPECT_EQ (m.sceneClips[1].name, names[50]);
}

TEST_F (PanelTraps, APickWithNoClipSelectedGoesToTheSceneAtThePlayhead)
{
    auto& m = model();
    panel->clearMultiSelection();
    panel->selectedClipKind = Kind::None;
    panel->selectedClipIndex = -1;
    m.playheadSeconds = 5.0; // inside the demo's second clip (4 to 8 s)
    const auto before = m.sceneClips;

    panel->assignVisualModeToActiveOrSelectedScene (66);
    EXPECT_EQ (plain ("visual_mode"), 66.0f);
    EXPECT_EQ (m.sceneClips[1].visualMode, 66);
    EXPECT_EQ (m.sceneClips[1].factoryPreset, before[1].factoryPreset) << "only the mode is replaced";
    EXPECT_EQ (m.sceneClips[1].name, "Drop: " + getVisualModeNames()[66]) << "the demo's section is kept, naming what is drawn";
    for (size_t i : { 0u, 2u, 3u })
        EXPECT_EQ (m.sceneClips[i].visualMode, before[i].visualMode) << "only the clip at the playhead changes";
    EXPECT_EQ (m.undoManager.getUndoDescription(), "Change Scene Visual Mode");

    // Outside every scene clip only the parameter changes.
    m.removeSceneClip (3);
    m.playheadSeconds = 13.0;
    const auto kept = m.sceneClips;
    panel->assignVisualModeToActiveOrSelectedScene (12);
    EXPECT_EQ (plain ("visual_mode"), 12.0f);
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ (m.sceneClips[i].visualMode, kept[i].visualMode);
}

TEST_F (PanelTraps, EscapeOnANewLyricTakesItBack)
{
    auto& m = model();
    Gesture mouse { *panel, {}, {} };
    m.setAllTrackHeights (42);
    const int lyricTrack = m.getFirstTrackOfType (TimelineTrackType::Lyrics);
    ASSERT_EQ (lyricTrack, 3);
    const int y = 55 + 3 * 42 + 21;
    const auto lyrics = m.lyricClips.size();
    const auto firstText = m.lyricClips[0].text;

    // Escape right after the double-click: the placeholder line goes.
    mouse.doubleClick (xAt (12), y);
    ASSERT_EQ (m.lyricClips.size(), lyrics + 1);
    EXPECT_EQ (m.lyricClips.back().text, "TYPE LYRIC HERE");
    EXPECT_TRUE (panel->inlineLyricEditor.isVisible());
    panel->inlineLyricEditor.onEscapeKey();
    EXPECT_EQ (m.lyricClips.size(), lyrics);
    EXPECT_FALSE (panel->inlineLyricEditor.isVisible());
    EXPECT_FALSE (panel->isClipSelected (Kind::Lyric, (int) lyrics)) << "nothing selected names the removed clip";

    // Return on an emptied new line: it goes too.
    mouse.doubleClick (xAt (12), y);
    panel->inlineLyricEditor.setText ("   ", juce::dontSendNotification);
    panel->inlineLyricEditor.onReturnKey();
    EXPECT_EQ (m.lyricClips.size(), lyrics);

    // Typed words on a new line stay.
    mouse.doubleClick (xAt (12), y);
    panel->inlineLyricEditor.setText ("NEW LINE", juce::dontSendNotification);
    panel->inlineLyricEditor.onReturnKey();
    ASSERT_EQ (m.lyricClips.size(), lyrics + 1);
    EXPECT_EQ (m.lyricClips.back().text, "NEW LINE");

    // Escape in an existing line keeps it as it was, and an emptied existing line is not removed.
    panel->openInlineLyricEditor (0);
    panel->inlineLyricEditor.setText ("changed", juce::dontSendNotification);
    panel->inlineLyricEditor.onEscapeKey();
    EXPECT_EQ (m.lyricClips[0].text, firstText);
    panel->openInlineLyricEditor ((int) m.lyricClips.size() - 1);
    panel->inlineLyricEditor.setText ({}, juce::dontSendNotification);
    panel->inlineLyricEditor.onReturnKey();
    EXPECT_EQ (m.lyricClips.size(), lyrics + 1);
}

TEST_F (PanelTraps, PopupClickOnAnEmptyLaneOpensItsMenuAndLeavesThePlayhead)
{
    if (! hasDisplay())
        GTEST_SKIP() << "a pop-up menu needs a display";

    auto& m = model();
    Gesture mouse { *panel, {}, {} };
    m.setAllTrackHeights (42);
    ASSERT_TRUE (m.removeSceneClip (3)); // 12 to 16 s of the scene lane are empty
    m.playheadSeconds = 3.0;
    const int y = 55 + 2 * 42 + 21;

    // The lane's menu (its track menu) opens; the playhead stays. The menu is dismissed at once:
    // one left open while messages run can close itself when the window manager moves the focus.
    mouse.click (xAt (14), y, Gesture::right());
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "a menu is shown";
    pumpMessages (50);
    EXPECT_DOUBLE_EQ (m.playheadSeconds.load(), 3.0) << "a popup click does not scrub";
    EXPECT_EQ (panel->selectedTrackIndex, 2);
    EXPECT_EQ (m.sceneClips.size(), 3u);

    // A plain click there still moves the playhead, and shows no menu.
    mouse.click (xAt (14), y);
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_NEAR (m.playheadSeconds.load(), 14.0, 0.02);
}
} // namespace gwk::test
