// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's record of the scene clip it applied follows the clip itself: whatever re-syncs the
// stage with the document (undo, redo, opening the project, edits of other clips, track and
// transport operations) keeps the values the user set inside a preset clip; only another clip
// becoming active brings its preset.
#include "TimelineEditorTestSupport.h"
#include "core/Parameters.h"
#include "support/TestSupport.h"
#include <functional>
#include <set>

using namespace gwk;
using namespace gwk::test;

namespace
{
using Panel = TimelineEditorUI;
using Kind = SelectedClipKind;

struct Studio
{
    GlowdeckProcessor processor;
    std::unique_ptr<TimelineEditorUI> panel = std::make_unique<TimelineEditorUI> (processor);

    TimelineModel& model() { return processor.timelineModel; }
    float plain (const char* id) { return getPlainParameterValue (processor.parameters, id, -1.0f); }
    void set (const char* id, float v) { ASSERT_TRUE (setPlainParameterValue (processor.parameters, id, v)) << id; }

    /** Inside the demo's first clip (preset 0) at 1 s, its preset applied, then the user's own
        palette and bloom. */
    Studio()
    {
        panel->setSize (1332, 274);
        model().playheadSeconds = 1.0;
        panel->applySceneClipAtPlayhead (1.0, true);
        set ("palette_index", 7.0f);
        set ("fx_bloom", 0.05f);
        set ("visual_mode", 3.0f); // the re-sync writes the clip's mode again
    }
};
} // namespace

TEST (SceneClipRecord, ReSyncsInsideAPresetClipKeepTheUsersValues)
{
    ScopedTempDir dir;
    const int presetMode = GlowdeckProcessor().presetManager.getFactoryPresets()[0].visualMode;

    struct Case
    {
        const char* what;
        std::function<void (Studio&)> run;
        bool writesModeAgain = true; // a re-sync writes the clip's mode again; playing on does not
    };
    const Case cases[] = {
        { "undo of a move of another clip", [] (Studio& s) {
              ASSERT_TRUE (s.model().moveSceneClip (2, 9.0, -1, true));
              s.panel->handleToolbarClick (Panel::Undo, {});
          } },
        { "redo of that move", [] (Studio& s) {
              ASSERT_TRUE (s.model().moveSceneClip (2, 9.0, -1, true));
              s.panel->handleToolbarClick (Panel::Undo, {});
              s.panel->handleToolbarClick (Panel::Redo, {});
          } },
        { "Ctrl+Z after a rename", [] (Studio& s) {
              ASSERT_TRUE (s.model().renameTrack (0, "Drums"));
              EXPECT_TRUE (s.panel->keyPressed (juce::KeyPress ('Z', juce::ModifierKeys::commandModifier, 0)));
          } },
        { "opening the project saved here", [&dir] (Studio& s) {
              const auto file = dir / "inside.alproj";
              ASSERT_TRUE (s.processor.saveProjectToFile (file, "Inside", 1920, 1080, 60));
              s.model().playheadSeconds = 1.0;
              int w = 1920, h = 1080, fps = 60;
              ASSERT_TRUE (s.processor.loadProjectFromFile (file, nullptr, &w, &h, &fps));
              s.panel->notifyProjectLoaded();
          } },
        { "opening it in a new studio", [&dir] (Studio& s) {
              const auto file = dir / "fresh.alproj";
              ASSERT_TRUE (s.processor.saveProjectToFile (file, "Fresh", 1920, 1080, 60));
              s.panel.reset();
              s.processor.appliedSceneClipId = 0;
              s.model().resetToBlankProject();
              int w = 1920, h = 1080, fps = 60;
              ASSERT_TRUE (s.processor.loadProjectFromFile (file, nullptr, &w, &h, &fps));
              s.panel = std::make_unique<TimelineEditorUI> (s.processor);
              s.panel->notifyProjectLoaded();
              s.model().isPlaying = true;
              s.model().playheadSeconds = 2.0;
              s.panel->timerCallback();
              s.model().isPlaying = false;
          } },
        { "duplicating the track", [] (Studio& s) {
              s.panel->setSelectedTrackIndex (2);
              s.panel->duplicateSelectedTrack();
          } },
        { "the track menu's duplicate", [] (Studio& s) { s.panel->handleTrackHeaderMenuResult (2, 6, {}); } },
        { "splitting the clip at the playhead", [] (Studio& s) {
              s.panel->selectedClipKind = Kind::Scene;
              s.panel->selectedClipIndex = 0;
              EXPECT_TRUE (s.panel->keyPressed (juce::KeyPress ('s', 0, 's')));
              ASSERT_EQ (s.model().sceneClips.size(), 5u);
          } },
        { "switching the layering order", [] (Studio& s) { s.panel->handleTrackHeaderMenuResult (2, 300, {}); } },
        { "selecting a track", [] (Studio& s) { s.panel->setSelectedTrackIndex (3); } },
        { "returning to zero", [] (Studio& s) { s.panel->returnToZero(); } },
        { "playing on inside the clip", [] (Studio& s) {
              s.model().isPlaying = true;
              s.model().playheadSeconds = 3.5;
              s.panel->timerCallback();
              s.model().isPlaying = false;
          }, false },
        { "deleting another clip", [] (Studio& s) {
              s.panel->selectedClipKind = Kind::Scene;
              s.panel->selectedClipIndex = 2;
              s.panel->multiSelection = { { Kind::Scene, 2 } };
              s.panel->deleteSelection();
          } },
    };

    for (const auto& c : cases)
    {
        Studio s;
        ASSERT_NE (presetMode, 3);
        c.run (s);
        EXPECT_EQ ((int) s.plain ("palette_index"), 7) << c.what;
        EXPECT_NEAR (s.plain ("fx_bloom"), 0.05f, 1e-4f) << c.what;
        EXPECT_EQ ((int) s.plain ("visual_mode"), c.writesModeAgain ? presetMode : 3) << c.what;
        EXPECT_EQ ((int) s.plain ("grid_rows"), 1) << c.what;
    }
}

TEST (SceneClipRecord, AnotherClipBecomingActiveStillBringsItsPreset)
{
    Studio s;
    const auto& preset1 = s.processor.presetManager.getFactoryPresets()[1];

    // Playing into the second clip.
    s.model().isPlaying = true;
    s.model().playheadSeconds = 4.5;
    s.panel->timerCallback();
    s.model().isPlaying = false;
    EXPECT_EQ ((int) s.plain ("palette_index"), 4);
    EXPECT_EQ ((int) s.plain ("visual_mode"), preset1.visualMode);
    EXPECT_EQ (s.processor.appliedSceneClipId, s.model().sceneClips[1].id);

    // Back into the first one by a click on the ruler: it is another clip again.
    s.set ("palette_index", 7.0f);
    s.model().playheadSeconds = 1.0;
    s.panel->applySceneClipAtPlayhead (1.0, true);
    EXPECT_EQ ((int) s.plain ("palette_index"), 0);

    // A new demo is a new document: its first clip brings its preset.
    s.set ("palette_index", 7.0f);
    s.model().resetToDefaultDemoProject();
    s.panel->notifyProjectLoaded();
    EXPECT_EQ ((int) s.plain ("palette_index"), 0);
}

TEST (SceneClipRecord, ClipIdsAreStableUniqueAndTravelWithTheProject)
{
    ScopedTempDir dir;
    GlowdeckProcessor processor;
    auto& m = processor.timelineModel;
    std::set<juce::int64> ids;
    for (const auto& c : m.sceneClips)
    {
        EXPECT_GT (c.id, 0);
        ids.insert (c.id);
    }
    EXPECT_EQ (ids.size(), m.sceneClips.size());

    // A move and its undo keep the id; a split, a duplicate and a paste make new ones.
    const auto first = m.sceneClips[0].id;
    ASSERT_TRUE (m.moveSceneClip (0, 0.5, -1, true));
    EXPECT_EQ (m.sceneClips[0].id, first);
    ASSERT_TRUE (m.undo());
    EXPECT_EQ (m.sceneClips[0].id, first);
    ASSERT_TRUE (m.splitSceneClipAtTime (0, 2.0));
    EXPECT_EQ (m.sceneClips[0].id, first);
    EXPECT_FALSE (ids.count (m.sceneClips[1].id));
    const int copy = m.duplicateSceneClip (0, -1, -1.0);
    const int pasted = m.pasteSceneClipCopy (m.sceneClips[0], -1, 20.0);
    std::set<juce::int64> all;
    for (const auto& c : m.sceneClips)
        all.insert (c.id);
    EXPECT_EQ (all.size(), m.sceneClips.size());
    EXPECT_NE (m.sceneClips[(size_t) copy].id, first);
    EXPECT_NE (m.sceneClips[(size_t) pasted].id, first);

    // Saved and read back with their ids.
    auto xml = m.saveToXml();
    TimelineModel other;
    ASSERT_TRUE (other.loadFromXml (*xml));
    ASSERT_EQ (other.sceneClips.size(), m.sceneClips.size());
    for (size_t i = 0; i < m.sceneClips.size(); ++i)
        EXPECT_EQ (other.sceneClips[i].id, m.sceneClips[i].id);

    // A file without ids, or with ids that are not usable, still loads: every clip gets its own.
    for (auto* e : xml->getChildByName ("SceneClips")->getChildIterator())
        e->removeAttribute ("id");
    auto* clips = xml->getChildByName ("SceneClips");
    clips->getChildElement (1)->setAttribute ("id", "-4");
    clips->getChildElement (2)->setAttribute ("id", "12abc");
    clips->getChildElement (3)->setAttribute ("id", "99999999999999999999999");
    clips->getChildElement (4)->setAttribute ("id", "777");
    clips->getChildElement (5)->setAttribute ("id", "777");
    TimelineModel older;
    ASSERT_TRUE (older.loadFromXml (*xml));
    std::set<juce::int64> loaded;
    for (const auto& c : older.sceneClips)
    {
        EXPECT_GT (c.id, 0);
        loaded.insert (c.id);
    }
    EXPECT_EQ (loaded.size(), older.sceneClips.size());
    EXPECT_EQ (older.sceneClips[4].id, 777);
    EXPECT_GT (TimelineModel::newSceneClipId(), 777);
}
