// SPDX-License-Identifier: GPL-3.0-or-later
// An export starts from the studio's record of the scene clip it applied: the clip the user is in
// keeps the values the user gave it, so the first exported frame is the stage's; any other clip
// active at the start brings its preset as it would on the stage.
#include "ExportSessionFixture.h"
#include "StageTestSupport.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "delivery/VideoExporter.h"
#include "shared/FakeProcessLauncher.h"
#include "timeline_editor/TimelineEditorUI.h"
#include "visual/VisualizerCanvas.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace gwk;
using namespace gwk::test;

namespace
{
struct ExportSceneRecordTest : ExportSessionFixture
{
    void SetUp() override
    {
        ExportSessionFixture::SetUp();
        launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    }

    VideoExportSettings from (double t)
    {
        VideoExportSettings s;
        s.outputFile = dir / "out.mp4";
        s.width = 96;
        s.height = 54;
        s.fps = 10;
        s.startSeconds = t;
        s.endSeconds = t + 0.1;
        return s;
    }

    void set (const char* id, float v) { ASSERT_TRUE (setPlainParameterValue (processor.parameters, id, v)) << id; }

    /** The stage as it draws time t now, from the given analysis, on a stage as fresh as an export's. */
    juce::Image stageAt (double t, const AudioFeatureFrame& feature, int w, int h)
    {
        return drawStageAsExport (stage, processor, t, feature, w, h);
    }
};
} // namespace

TEST_F (ExportSceneRecordTest, TheFirstFrameIsTheStageWithTheUsersValues)
{
    // In the studio, inside the demo's first clip (preset 0): its preset, then the user's palette
    // and bloom.
    constexpr double t = 1.0;
    auto& timeline = processor.timelineModel;
    {
        TimelineEditorUI panel (processor);
        timeline.playheadSeconds = t;
        panel.applySceneClipAtPlayhead (t, true);
    }
    set ("palette_index", 7.0f);
    set ("fx_bloom", 0.05f);
    const auto record = processor.appliedSceneClipId;
    ASSERT_EQ (record, timeline.sceneClips[0].id);

    const auto s = from (t);
    VideoExportSession session (launcher, &probe);
    ASSERT_TRUE (session.begin (processor, stage, s));
    session.renderNextFrame();
    EXPECT_EQ ((int) plain ("palette_index"), 7);
    EXPECT_NEAR (plain ("fx_bloom"), 0.05f, 1e-4f);
    const auto exported = session.getFrameImage().createCopy();
    const auto feature = processor.analyzer.currentFrame;
    session.finish (true);

    // The studio is as the export found it, record included.
    EXPECT_EQ ((int) plain ("palette_index"), 7);
    EXPECT_NEAR (plain ("fx_bloom"), 0.05f, 1e-4f);
    EXPECT_EQ (processor.appliedSceneClipId, record);
    EXPECT_DOUBLE_EQ (timeline.playheadSeconds.load(), t);

    const auto live = stageAt (t, feature, s.width, s.height);
    savePng (exported, "scene-record-exported.png");
    savePng (live, "scene-record-stage.png");
    EXPECT_TRUE (samePixels (exported, live)) << "mean difference " << meanDifference (exported, live);
}

TEST_F (ExportSceneRecordTest, AnotherClipAtTheStartOrLaterBringsItsPreset)
{
    auto& timeline = processor.timelineModel;
    {
        TimelineEditorUI panel (processor);
        timeline.playheadSeconds = 1.0;
        panel.applySceneClipAtPlayhead (1.0, true);
    }
    set ("palette_index", 7.0f);

    // Starting in the second clip (preset 1, palette 4): the studio never applied it.
    {
        VideoExportSession session (launcher, &probe);
        ASSERT_TRUE (session.begin (processor, stage, from (5.0)));
        session.renderNextFrame();
        EXPECT_EQ ((int) plain ("palette_index"), 4);
        session.finish (true);
    }
    EXPECT_EQ ((int) plain ("palette_index"), 7);

    // Starting in the studio's clip and running into the next one.
    {
        auto s = from (3.8);
        s.endSeconds = 4.35;
        VideoExportSession session (launcher, &probe);
        ASSERT_TRUE (session.begin (processor, stage, s));
        session.renderNextFrame();
        EXPECT_EQ ((int) plain ("palette_index"), 7);
        while (session.frameIndex < 4)
            ASSERT_TRUE (session.renderNextFrame());
        EXPECT_EQ ((int) plain ("palette_index"), 4);
        session.finish (true);
    }
    EXPECT_EQ ((int) plain ("palette_index"), 7);
}
