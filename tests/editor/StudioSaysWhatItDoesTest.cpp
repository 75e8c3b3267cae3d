// SPDX-License-Identifier: GPL-3.0-or-later
// What the studio says matches what it does: a mode picked inside a scene clip is what the stage
// draws and what its readout names; the export dialog opens at the project's format; the tabs, the
// hub's title and buttons and the progress text say what they show.
#include "EditorTestSupport.h"
#include "core/VisualModes.h"
#include "editor/AuralithLookAndFeel.h"

namespace gwk::test::studio
{
namespace
{
struct StudioSaysWhatItDoes : EditorFixture
{
    juce::Image drawStage()
    {
        auto& stage = editor->mainCanvas;
        juce::Image image (juce::Image::ARGB, stage.getWidth(), stage.getHeight(), true);
        juce::Graphics g (image);
        stage.paintEntireComponent (g, true);
        return image;
    }

    /** The mode the stage drew in its (single) tile and the mode its readout names. */
    void expectDrawnAndNamed (int mode, const juce::String& clipName, int clip)
    {
        drawStage();
        const auto names = getVisualModeNames();
        EXPECT_EQ (editor->mainCanvas.getLastDrawnTileMode (0), mode);
        EXPECT_TRUE (editor->mainCanvas.getLastHudText().startsWith (names[mode] + "  |  Grid: 1x1"))
            << editor->mainCanvas.getLastHudText() << "\nnot naming " << names[mode];
        EXPECT_EQ (model().sceneClips[(size_t) clip].name, clipName);
    }
};
} // namespace

TEST_F (StudioSaysWhatItDoes, APickInsideASceneClipIsDrawnAndNamedAlike)
{
    auto& e = *editor;
    auto& m = model();
    e.mainCanvas.hudEnabled = true;
    e.mainCanvas.setSize (320, 180);

    // Nothing selected, the playhead inside the demo's first clip (a preset clip, 0 to 4 s).
    auto& panel = e.timelineEditor;
    panel.clearMultiSelection();
    panel.selectedClipKind = SelectedClipKind::None;
    panel.selectedClipIndex = -1;
    m.playheadSeconds = 1.0;
    panel.applySceneClipAtPlayhead (1.0, true);
    // The clip keeps its section ("Intro: ...") and its label names the mode it draws.
    const auto intro = m.sceneClips[0].name.upToFirstOccurrenceOf (": ", true, false);
    ASSERT_EQ (intro, "Intro: ");
    const auto secondMode = m.sceneClips[1].visualMode >= 0
                                ? m.sceneClips[1].visualMode
                                : processor->presetManager.getFactoryPresets()[(size_t) m.sceneClips[1].factoryPreset].visualMode;

    // Picks by a click in the pool, by the Down key and by Up: each is drawn and named.
    const std::function<void()> picks[] = {
        [&] { e.effectsPool.onVisualModeSelected (45); setPlainParameterValue (processor->parameters, "visual_mode", 45.0f); },
        [&] { ASSERT_TRUE (e.keyPressed (key (juce::KeyPress::downKey))); },
        [&] { ASSERT_TRUE (e.keyPressed (key (juce::KeyPress::downKey))); },
        [&] { ASSERT_TRUE (e.keyPressed (key (juce::KeyPress::upKey))); },
    };
    for (size_t i = 0; i < std::size (picks); ++i)
    {
        SCOPED_TRACE ("pick " + juce::String ((int) i));
        picks[i]();
        const int picked = (int) plain ("visual_mode");
        EXPECT_EQ (m.sceneClips[0].visualMode, picked);
        expectDrawnAndNamed (picked, intro + getVisualModeNames()[picked], 0);
    }
    const int picked = m.sceneClips[0].visualMode;
    savePng (drawStage(), "stage_pick_inside_scene_clip.png");

    // The next clip brings its own mode when the playhead reaches it, as the playing timer pushes it.
    m.playheadSeconds = 5.0;
    panel.applySceneClipAtPlayhead (5.0, false);
    expectDrawnAndNamed (secondMode, m.sceneClips[1].name, 1);

    // Back in the first clip the pick is its mode.
    m.playheadSeconds = 1.0;
    panel.applySceneClipAtPlayhead (1.0, false);
    expectDrawnAndNamed (picked, intro + getVisualModeNames()[picked], 0);

    // The readout names the drawn clip even when "visual_mode" says otherwise (automation, the host).
    setPlainParameterValue (processor->parameters, "visual_mode", 3.0f);
    drawStage();
    EXPECT_TRUE (e.mainCanvas.getLastHudText().startsWith (getVisualModeNames()[picked])) << e.mainCanvas.getLastHudText();

    // With no scene at the playhead the readout names the base grid's mode.
    m.removeSceneClip (3);
    m.playheadSeconds = 13.0;
    drawStage();
    EXPECT_TRUE (e.mainCanvas.getLastHudText().startsWith (getVisualModeNames()[3])) << e.mainCanvas.getLastHudText();
}

TEST_F (StudioSaysWhatItDoes, TheExportDialogOpensAtTheProjectsFormat)
{
    auto& e = *editor;
    struct Case { int width, height, fps; const char* resolution; const char* frameRate; };
    const Case cases[] = {
        { 1920, 1080, 60, "1080p Full HD (1920x1080)", "60 FPS (Recommended)" }, // the default project
        { 1080, 1920, 30, "9:16 Vertical Short (1080x1920)", "30 FPS" },
        { 1080, 1080, 24, "Project Size (1080x1080)", "24 FPS (Project)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.resolution);
        e.projectSettings.width = c.width;
        e.projectSettings.height = c.height;
        e.projectSettings.fps = c.fps;
        click (e.deliverTab);
        ASSERT_NE (e.exportDialog, nullptr);
        EXPECT_EQ (e.exportDialog->resolutionBox.getText(), c.resolution);
        EXPECT_EQ (e.exportDialog->frameRateBox.getText(), c.frameRate);
        click (e.deliverTab); // closes it
        ASSERT_EQ (e.exportDialog, nullptr);
    }
}

TEST_F (StudioSaysWhatItDoes, TheFxAndColorLabTabShowsColorAndFx)
{
    auto& e = *editor;
    e.inspector.setActiveInspectorTab (0);
    click (e.editTimelineTab);
    click (e.fxColorLabTab);
    EXPECT_EQ (e.currentWorkspacePage, StudioWorkspacePage::FxAndColorLab);
    EXPECT_EQ (e.inspector.getActiveTab(), FXRackPanel::colorAndFxTab);
    EXPECT_EQ (e.inspector.tabButtons[FXRackPanel::colorAndFxTab].getButtonText(), "Color & FX");

    // The other pages leave the inspector's tab to the user.
    e.inspector.setActiveInspectorTab (3);
    click (e.editTimelineTab);
    EXPECT_EQ (e.inspector.getActiveTab(), 3);
}

TEST_F (StudioSaysWhatItDoes, TheStartUpHubNamesTheProjectItLaunches)
{
    standalone();
    auto& hub = editor->projectHub;
    ASSERT_TRUE (hub.isVisible());
    ASSERT_TRUE (hub.isStartupMode());
    EXPECT_EQ (hub.titleEditor.getText(), "Auralith Demo Project") << "the standalone studio starts on the demo";
    EXPECT_EQ (hub.applyButton.getButtonText(), "Launch Timeline Editor");

    click (hub.applyButton);
    EXPECT_FALSE (hub.isVisible());
    EXPECT_EQ (editor->projectSettings.name, "Auralith Demo Project");
    EXPECT_EQ (model().sceneClips[0].name, "Intro: 3D Geodesic Core") << "what was launched is the demo";

    // A blank project started from the untouched start-up title is not named after the demo.
    standalone();
    click (editor->projectHub.newBlankButton);
    EXPECT_EQ (editor->projectSettings.name, "New Blank Project");
}

TEST_F (StudioSaysWhatItDoes, ClosingTheHubDropsItsUnappliedEdits)
{
    auto& e = *editor;
    auto& hub = e.projectHub;
    e.projectSettings.name = "Applied Name";
    e.projectSettings.width = 1920;
    e.projectSettings.height = 1080;

    struct Case { const char* how; std::function<void()> close; };
    const Case cases[] = {
        { "header Close", [&] { click (hub.headerCloseButton); } },
        { "footer Close", [&] { click (hub.footerCloseButton); } },
        { "Escape", [&] { ASSERT_TRUE (e.keyPressed (key (juce::KeyPress::escapeKey))); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        click (e.settingsButton);
        ASSERT_TRUE (hub.isVisible());
        EXPECT_EQ (hub.titleEditor.getText(), "Applied Name");
        hub.titleEditor.setText ("Typed But Not Applied", true);
        pick (hub.resolutionCombo, 3); // 9:16
        c.close();
        EXPECT_FALSE (hub.isVisible());
        EXPECT_EQ (e.projectSettings.name, "Applied Name");

        // Opened again, the hub shows what is in force, and applying it keeps it.
        click (e.settingsButton);
        EXPECT_EQ (hub.titleEditor.getText(), "Applied Name");
        EXPECT_EQ (hub.resolutionCombo.getSelectedId(), 1);
        click (hub.applyButton);
        EXPECT_EQ (e.projectSettings.name, "Applied Name");
        EXPECT_EQ (e.projectSettings.width, 1920);
        EXPECT_EQ (e.projectSettings.height, 1080);
    }

    // An applied edit is what the hub shows next time.
    click (e.settingsButton);
    hub.titleEditor.setText ("Second Name", true);
    click (hub.applyButton);
    click (e.settingsButton);
    EXPECT_EQ (hub.titleEditor.getText(), "Second Name");
}

TEST_F (StudioSaysWhatItDoes, ProgressTextIsReadableOnTheBarAndOffIt)
{
    AuralithLookAndFeel lookAndFeel;
    for (const double progress : { 1.0, 0.5, 0.0 })
    {
        SCOPED_TRACE (progress);
        double value = progress;
        juce::ProgressBar bar (value);
        bar.setLookAndFeel (&lookAndFeel);
        bar.setSize (300, 18);
        juce::Image image (juce::Image::ARGB, 300, 18, true);
        {
            // Drawn as the bar draws itself once it has caught up with its value.
            juce::Graphics g (image);
            g.fillAll (juce::Colour (0xff18181b));
            lookAndFeel.drawProgressBar (g, bar, 300, 18, progress,
                                         juce::String (juce::roundToInt (progress * 100.0)) + "%");
        }
        // The text's own pixels (the brightest ones, at the centre) stand out from the fill and the groove.
        float brightest = 0.0f;
        for (int y = 2; y < 16; ++y)
            for (int x = 120; x < 180; ++x)
                brightest = std::max (brightest, image.getPixelAt (x, y).getBrightness());
        EXPECT_GT (brightest, 0.95f);
        const auto fill = juce::Colour (lookAndFeel.findColour (juce::ProgressBar::foregroundColourId));
        EXPECT_GE (AuralithLookAndFeel::contrastRatio (juce::Colours::white, fill), 3.0);
        if (progress == 1.0)
            savePng (image, "progress_bar_finished.png");
        bar.setLookAndFeel (nullptr);
    }
}

TEST_F (StudioSaysWhatItDoes, TheFormatsLineIsWrappedNotShrunk)
{
    auto& e = *editor;
    e.setWorkspacePage (StudioWorkspacePage::FxAndColorLab);
    auto& label = e.effectsPool.formatsLabel;
    ASSERT_TRUE (label.isVisible());
    const auto font = label.getFont();
    EXPECT_GE (font.getHeight(), AuralithLookAndFeel::minimumTextHeight);
    EXPECT_EQ (label.getMinimumHorizontalScale(), 1.0f);

    // The line laid out as the label draws it: the lines it needs fit its height at the full font.
    const auto area = e.getLookAndFeel().getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, label.getText(), 0.0f, 0.0f, (float) area.getWidth(), (float) area.getHeight(),
                          label.getJustificationType(), std::max (1, (int) ((float) area.getHeight() / font.getHeight())),
                          1.0f);
    const auto bounds = glyphs.getBoundingBox (0, -1, true);
    EXPECT_LE (bounds.getWidth(), (float) area.getWidth() + 0.5f);
    // Every glyph kept its full size: the fitted text is as tall as the font's lines need.
    int lines = 1;
    for (int i = 1; i < glyphs.getNumGlyphs(); ++i)
        if (glyphs.getGlyph (i).getBaselineY() > glyphs.getGlyph (i - 1).getBaselineY() + 0.5f)
            ++lines;
    EXPECT_NEAR (glyphs.getGlyph (0).getBounds().getHeight(), font.getHeight(), 0.5f) << lines << " lines";
    savePng (e.effectsPool.createComponentSnapshot (e.effectsPool.getLocalBounds(), true, 1.0f), "pool_formats_line.png");
}
} // namespace gwk::test::studio
