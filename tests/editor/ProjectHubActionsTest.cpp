// SPDX-License-Identifier: GPL-3.0-or-later
// What the hub's buttons, combo boxes and toggles do: starting projects, project files, display
// switches, resets and applying the settings.
#include "ProjectHubTestSupport.h"
#include "core/Parameters.h"

using namespace gwk;
using namespace gwk::test::hub;
using gwk::test::ScopedTempDir;

namespace
{
using ProjectHubActions = HubFixture;

// Sorts the names so that comparisons do not depend on the order of tracks in the model.
// Duplicates are kept, so an extra track makes the list differ. The sort is case-sensitive (false
// means case is not ignored).
juce::StringArray trackNames (const GlowdeckProcessor& p)
{
    juce::StringArray names;
    for (const auto& t : p.timelineModel.tracks)
        names.add (t.name);
    names.sort (false);
    return names;
}

// Moves everything that expectCustomAssetsCleared checks away from its cleared value, so a reset
// that forgets one of them is caught. The /tmp paths are only assigned; this helper neither
// creates nor reads those files.
void giveProcessorCustomState (GlowdeckProcessor& p)
{
    p.setTileOverride (7, true, 33, 2);
    p.overlayTitleText = "Live at the Dome";
    p.logoFile = juce::File ("/tmp/logo.png");
    p.objFile = juce::File ("/tmp/model.obj");
    p.fragFile = juce::File ("/tmp/shader.frag");
}

// The cleared state is an empty title, three empty files and, for each tile, disabled with mode 0
// and palette -1. The cleared palette is -1 and not 0, so a tile whose fields were simply zeroed
// fails here. The loop covers the whole override range, so an override left in any tile shows up
// with its number.
void expectCustomAssetsCleared (const GlowdeckProcessor& p)
{
    EXPECT_TRUE (p.overlayTitleText.isEmpty());
    EXPECT_EQ (p.logoFile, juce::File());
    EXPECT_EQ (p.objFile, juce::File());
    EXPECT_EQ (p.fragFile, juce::File());
    for (int i = 0; i < kNumTileOverrides; ++i)
    {
        const auto t = p.getTileOverride (i);
        EXPECT_FALSE (t.enabled) << "tile " << i;
        EXPECT_EQ (t.mode, 0);
        EXPECT_EQ (t.palette, -1);
    }
}

/** A project written by another processor through the project file code: a tile, a title text
    and a scene clip that the loading processor does not have. */
juce::File writeProject (const juce::File& file, const juce::String& name, int w, int h, int fps)
{
    GlowdeckProcessor source;
    source.setTileOverride (11, true, 42, 3);
    source.overlayTitleText = "From disk";
    // Only the timeline is blanked at this point. The tile and title set just before must survive
    // until the save, because the open and load test expects both to come back from disk.
    source.timelineModel.resetToBlankProject();
    // A fatal ASSERT returns without a value and so cannot be used in a function that returns a
    // file. A failed save is therefore reported here and the file is returned regardless.
    EXPECT_TRUE (source.saveProjectToFile (file, name, w, h, fps));
    return file;
}

// Joins root tag and name so that one comparison checks both, as in "AuralithProject/Old". A file
// that is missing or does not parse gives an empty string, which can never equal an expected value
// because those contain a tag and a slash.
juce::String rootName (const juce::File& file)
{
    const auto xml = juce::parseXML (file);
    return xml != nullptr ? xml->getTagName() + "/" + xml->getStringAttribute ("name") : juce::String();
}
} // namespace

// New Blank clears the parameters, timeline, tiles and assets, but keeps the chosen format. It
// also decides the project name from the title editor without writing the result back there.
TEST_F (ProjectHubActions, NewBlankProjectResetsEverythingAndNamesTheProject)
{
    struct Case
    {
        const char* typed;
        const char* expectedName;
    };
    // The typed title is trimmed first; if nothing remains, the fallback name is used. The
    // untitled default counts as nothing typed, also with spaces around it, but the comparison is
    // case-sensitive, so the lower-case spelling is kept as a real name.
    const Case cases[] = {
        { "  Neon Nights  ", "Neon Nights" },
        { "", "New Blank Project" },
        { " \t  ", "New Blank Project" },
        { "Untitled Auralith Project", "New Blank Project" },
        { "  Untitled Auralith Project ", "New Blank Project" },
        { "untitled auralith project", "untitled auralith project" },
    };
    // Preset 3 gives 1080x1920 and rate item 1 gives 24 fps. Both are set once, outside the loop,
    // so each later round also shows that the earlier clicks left the format alone.
    hub.applyAspectPreset (3);
    pick (hub.frameRateCombo, 1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        // The state has to be dirtied again in every round because the click of the round before
        // has cleared it.
        giveProcessorCustomState (processor);
        ASSERT_TRUE (setPlainParameterValue (processor.parameters, "master_gain", -12.0f));
        ASSERT_TRUE (setPlainParameterValue (processor.parameters, "fx_bloom", 0.8f));
        // The demo timeline supplies scene clips to remove. The assertion after it stops the test
        // if there are none, since the emptiness check after the click would then prove nothing.
        processor.timelineModel.resetToDefaultDemoProject();
        ASSERT_FALSE (processor.timelineModel.sceneClips.empty());

        // The false argument sets the text without sending a change notification, so the button
        // has to read the editor itself when it is clicked.
        hub.titleEditor.setText (c.typed, false);
        applied.clear();
        click (hub.newBlankButton);

        EXPECT_EQ (getPlainParameterValue (processor.parameters, "master_gain"), 0.0f);
        EXPECT_EQ (getPlainParameterValue (processor.parameters, "fx_bloom"), 0.0f);
        EXPECT_EQ (trackNames (processor), juce::StringArray ({ "A1", "M1", "T1", "V1" }));
        EXPECT_TRUE (processor.timelineModel.sceneClips.empty());
        EXPECT_TRUE (processor.timelineModel.audioClips.empty());
        expectCustomAssetsCleared (processor);

        ASSERT_EQ (applied.size(), 1u);
        EXPECT_EQ (applied[0].name, c.expectedName);
        EXPECT_TRUE (applied[0].openTimelineEditor);
        // The format chosen on the first page stays; the title editor is left as typed.
        EXPECT_EQ (applied[0].width, 1080);
        EXPECT_EQ (applied[0].height, 1920);
        EXPECT_EQ (applied[0].fps, 24);
        EXPECT_EQ (applied[0].aspectLabel, "9:16 Vertical (Shorts/Reels)");
        EXPECT_EQ (hub.titleEditor.getText(), c.typed);
    }
}

// The demo replaces the timeline and clears tiles and assets, but among the parameters checked it
// changes only the two overlay ones. Bloom is the control value that has to survive.
TEST_F (ProjectHubActions, DemoProjectLoadsTheDemoTimelineAndKeepsOtherParameters)
{
    giveProcessorCustomState (processor);
    // Starting from a blank timeline means that the four scene clips counted later can only come
    // from the button.
    processor.timelineModel.resetToBlankProject();
    // The emblem is turned on and the overlay off, the opposite of what the demo must leave
    // behind, so neither check can pass on a value that was never touched.
    ASSERT_TRUE (setPlainParameterValue (processor.parameters, "overlay_show_emblem", 1.0f));
    ASSERT_TRUE (setPlainParameterValue (processor.parameters, "fx_bloom", 0.8f));
    ASSERT_TRUE (setPlainParameterValue (processor.parameters, "overlay_enabled", 0.0f));
    hub.titleEditor.setText ("Whatever was typed", false);
    hub.applyFromFooter (false); // the last page chosen was the lab: the demo still opens the timeline
    applied.clear();

    click (hub.openDemoButton);

    EXPECT_EQ (processor.timelineModel.sceneClips.size(), 4u);
    EXPECT_FALSE (processor.timelineModel.audioClips.empty());
    // getValue returns the normalised value from 0 to 1, unlike the plain-value helpers used for
    // bloom, so 0 and 1 here mean off and on.
    EXPECT_EQ (processor.parameters.getParameter ("overlay_show_emblem")->getValue(), 0.0f);
    EXPECT_EQ (processor.parameters.getParameter ("overlay_enabled")->getValue(), 1.0f); // its lyric lines show
    EXPECT_NEAR (getPlainParameterValue (processor.parameters, "fx_bloom"), 0.8f, 1e-4f);
    expectCustomAssetsCleared (processor);
    ASSERT_EQ (applied.size(), 1u);
    EXPECT_EQ (applied[0].name, "Auralith Demo Project");
    EXPECT_TRUE (applied[0].openTimelineEditor);
    // Unlike New Blank, which leaves the editor as typed, the demo writes its own name into it.
    EXPECT_EQ (hub.titleEditor.getText(), "Auralith Demo Project");
}

// The footer buttons pass the title on raw: "  Spaced Out  " keeps its spaces and an empty title
// stays empty, with none of the trimming or fallback that New Blank applies. The two buttons
// differ only in the page they ask for.
TEST_F (ProjectHubActions, FooterButtonsApplyTheTitleAsTypedAndChooseThePage)
{
    processor.timelineModel.resetToDefaultDemoProject();
    processor.setTileOverride (3, true, 9, 1);
    const auto clipsBefore = processor.timelineModel.sceneClips.size();

    struct Case
    {
        juce::Button* button;
        const char* typed;
        bool timeline;
    };
    const Case cases[] = { { &hub.openLabButton, "  Spaced Out  ", false },
                           { &hub.openLabButton, "", false },
                           { &hub.applyButton, " Gig ", true },
                           { &hub.applyButton, "", true } };
    for (const auto& c : cases)
    {
        applied.clear();
        hub.titleEditor.setText (c.typed, false);
        click (*c.button);
        ASSERT_EQ (applied.size(), 1u);
        EXPECT_EQ (applied[0].name, c.typed);
        EXPECT_EQ (applied[0].openTimelineEditor, c.timeline);
    }
    // The clip count and tile 3 were set up before the first click. Finding them unchanged after
    // four clicks shows that applying settings does not reset the project.
    EXPECT_EQ (processor.timelineModel.sceneClips.size(), clipsBefore);
    EXPECT_TRUE (processor.getTileOverride (3).enabled);
}

TEST_F (ProjectHubActions, CombosSetFormatAndRateAndCallbacksAreOptional)
{
    pick (hub.resolutionCombo, 5);
    EXPECT_EQ (hub.getSettings().width, 2560);
    EXPECT_EQ (hub.getSettings().aspectLabel, "21:9 Ultrawide (2560x1080)");

    // Pairs of combo item id and frame rate. Item 3 is picked last so that 60 fps is the rate in
    // force when the next loop starts.
    const std::pair<int, int> rates[] = { { 1, 24 }, { 2, 30 }, { 4, 120 }, { 3, 60 } };
    for (auto [item, fps] : rates)
    {
        pick (hub.frameRateCombo, item);
        EXPECT_EQ (hub.getSettings().fps, fps) << "item " << item;
    }
    // Ids 0 and 7 are not in the table above, and JUCE uses 0 for "nothing selected", so the
    // handler is called directly instead of through the combo box. The rate must read 60 after
    // each call.
    for (auto [item, fps] : { std::pair { 0, 60 }, std::pair { 7, 60 } })
    {
        hub.frameRateItemChosen (item);
        EXPECT_EQ (hub.getSettings().fps, fps) << "item " << item;
    }

    // The header and footer close buttons share one callback, hence two closes from two different
    // buttons.
    click (hub.headerCloseButton);
    click (hub.footerCloseButton);
    click (hub.maximizeButton);
    EXPECT_EQ (closes, 2);
    EXPECT_EQ (maximizes, 1);

    // Calling an empty std::function throws, so the clicks that follow pass only if the hub checks
    // each callback before using it. The last check shows that New Blank still updates the
    // settings when nobody listens.
    hub.onApplySettings = nullptr;
    hub.onClose = nullptr;
    hub.onToggleMaximize = nullptr;
    click (hub.applyButton);
    click (hub.headerCloseButton);
    click (hub.maximizeButton);
    click (hub.newBlankButton);
    EXPECT_EQ (hub.getSettings().name, "New Blank Project");
}

// Each toggle is clicked twice to cover both directions. The HUD starts switched on, so its first
// click turns it off, while OpenGL and the VJ output start off.
TEST_F (ProjectHubActions, DisplayTogglesReachTheStage)
{
    click (hub.openGLToggle);
    EXPECT_TRUE (stage.openGLEnabled.load());
    click (hub.hudToggle);
    EXPECT_FALSE (stage.hudEnabled);
    click (hub.vjToggle);
    EXPECT_TRUE (stage.vjOutput.enabled);

    click (hub.openGLToggle);
    click (hub.hudToggle);
    click (hub.vjToggle);
    EXPECT_FALSE (stage.openGLEnabled.load());
    EXPECT_TRUE (stage.hudEnabled);
    EXPECT_FALSE (stage.vjOutput.enabled);
}

// The two resets differ in reach: the tile reset leaves parameters alone, while the parameter
// reset clears the tiles as well and loads factory preset 0.
TEST_F (ProjectHubActions, ResetsClearTheTileWallAndReapplyTheFirstFactoryPreset)
{
    processor.setTileOverride (0, true, 12, 4);
    processor.setTileOverride (35, true, 70, -1);
    ASSERT_TRUE (setPlainParameterValue (processor.parameters, "fx_bloom", 0.9f));
    click (hub.resetTilesButton);
    expectCustomAssetsCleared (processor); // assets were empty: checks the tiles
    EXPECT_NEAR (getPlainParameterValue (processor.parameters, "fx_bloom"), 0.9f, 1e-4f)
        << "the tile reset leaves the parameters alone";

    const auto& preset = processor.presetManager.getFactoryPresets().at (0);
    processor.setTileOverride (20, true, 5, 5);
    // Another preset is loaded first so that the reset has something to undo. The assertion after
    // it stops the test if presets 0 and 4 share a visual mode, because the later comparison would
    // then pass without a reset.
    processor.presetManager.loadFactoryPreset (4);
    ASSERT_NE ((int) getPlainParameterValue (processor.parameters, "visual_mode"), preset.visualMode);
    click (hub.resetParametersButton);
    EXPECT_FALSE (processor.getTileOverride (20).enabled);
    EXPECT_EQ (processor.presetManager.getCurrentPresetIndex(), 0);
    EXPECT_EQ ((int) getPlainParameterValue (processor.parameters, "visual_mode"), preset.visualMode);
    EXPECT_NEAR (getPlainParameterValue (processor.parameters, "fx_bloom"), preset.fxBloom, 1e-4f);
}

TEST_F (ProjectHubActions, OpeningAProjectWithAMissingFileSaysSoInOneAlert)
{
    // A missing asset does not stop the project from opening. The relative path "art/logo.png" is
    // resolved against the folder of the project file, and the processor keeps the resulting path
    // although nothing exists there; the alert is the only sign of the problem.
    ScopedTempDir dir;
    const auto file = dir / "Gig.alproj";
    file.replaceWithText ("<AuralithProject version=\"1.0\" name=\"Gig\" width=\"1280\" height=\"720\" fps=\"30\">"
                          "<CustomAssets logoFile=\"art/logo.png\"/><Timeline/></AuralithProject>");
    hub.openProjectChosen (file);
    ASSERT_EQ (hub.failures.size(), 1u);
    EXPECT_EQ (hub.failures[0].title, "Some files of the project could not be read");
    EXPECT_TRUE (hub.failures[0].message.contains ("Cannot read the logo " + (dir / "art").getChildFile ("logo.png").getFullPathName()
                                               + ": it does not exist")) << hub.failures[0].message;
    EXPECT_EQ (processor.logoFile, (dir / "art").getChildFile ("logo.png"));
    EXPECT_EQ (processor.currentProjectFile, file.getFullPathName());
}

//==============================================================================
TEST_F (ProjectHubActions, OpeningAndLoadingTakeTheFileIntoTheSettingsAndChooseThePage)
{
    ScopedTempDir dir;
    const auto file = writeProject (dir / "Gig.alproj", "Warehouse Gig", 1080, 1920, 30);

    // Both ways in run through the same checks. Tiles, project path and settings are put back at
    // the start of each round so that the second one cannot pass on what the first one loaded.
    for (const bool asOpen : { true, false })
    {
        SCOPED_TRACE (asOpen ? "open saved project" : "load project state");
        processor.clearAllTileOverrides();
        processor.currentProjectFile = {};
        hub.setProjectSettings ({});
        // The lab has to be the last page chosen for the two calls to differ: opening must
        // override it and loading must keep it.
        hub.applyFromFooter (false); // the lab was the last page chosen
        applied.clear();

        asOpen ? hub.openProjectChosen (file) : hub.loadStateChosen (file);

        ASSERT_EQ (applied.size(), 1u);
        EXPECT_EQ (applied[0].name, "Warehouse Gig");
        EXPECT_EQ (applied[0].width, 1080);
        EXPECT_EQ (applied[0].height, 1920);
        EXPECT_EQ (applied[0].fps, 30);
        // Open always goes to the timeline; load keeps the page last chosen.
        EXPECT_EQ (applied[0].openTimelineEditor, asOpen);
        EXPECT_EQ (hub.titleEditor.getText(), "Warehouse Gig");
        // The combo boxes must follow the file: 1080x1920 is resolution item 3 and 30 fps is rate
        // item 2.
        EXPECT_EQ (hub.resolutionCombo.getSelectedId(), 3);
        EXPECT_EQ (hub.frameRateCombo.getSelectedId(), 2);
        EXPECT_EQ (processor.currentProjectFile, file.getFullPathName());
        EXPECT_TRUE (processor.getTileOverride (11).enabled);
        EXPECT_EQ (processor.overlayTitleText, "From disk");
        EXPECT_TRUE (hub.failures.empty());
    }
}

TEST_F (ProjectHubActions, FailedOpenOrLoadTellsTheUserAndChangesNothing)
{
    ScopedTempDir dir;
    // The bad inputs are XML that breaks off, well-formed XML with another root tag, an empty
    // file, a path with no file and a folder. The broken file carries a readable name and width
    // ahead of the break, so settings taken over before parsing has succeeded would show as
    // "Broken" or 640.
    const auto corrupt = dir / "corrupt.alproj";
    ASSERT_TRUE (corrupt.replaceWithText ("<AuralithProject version=\"1.0\" name=\"Broken\" width=\"640\"><Timeline"));
    const auto foreign = dir / "foreign.xml";
    ASSERT_TRUE (foreign.replaceWithText ("<SomethingElse name=\"x\"/>"));
    const auto empty = dir / "empty.alproj";
    ASSERT_TRUE (empty.create());
    const auto missing = dir / "missing.alproj";

    // These values are distinct from those in the bad files, so any partial takeover is visible in
    // the checks after each attempt.
    ProjectSettings before;
    before.name = "Keep Me";
    before.width = 2560;
    before.fps = 120;
    hub.setProjectSettings (before);
    processor.currentProjectFile = "/somewhere/else.alproj";
    processor.setTileOverride (2, true, 3, 4);

    for (const bool asOpen : { true, false })
        for (const auto& f : { corrupt, foreign, empty, missing, dir.get() })
        {
            SCOPED_TRACE (f.getFileName() + (asOpen ? " (open)" : " (load)"));
            // Failures are cleared per attempt so that a size of 1 means exactly one alert each
            // time. The applied list is not cleared, because no attempt may add to it.
            hub.failures.clear();
            asOpen ? hub.openProjectChosen (f) : hub.loadStateChosen (f);

            EXPECT_TRUE (applied.empty());
            ASSERT_EQ (hub.failures.size(), 1u);
            EXPECT_TRUE (hub.failures[0].message.contains (f.getFullPathName()));
            EXPECT_EQ (hub.getSettings().name, "Keep Me");
            EXPECT_EQ (hub.getSettings().width, 2560);
            EXPECT_EQ (hub.getSettings().fps, 120);
            EXPECT_EQ (hub.titleEditor.getText(), "Keep Me");
            EXPECT_EQ (processor.currentProjectFile, "/somewhere/else.alproj");
            EXPECT_TRUE (processor.getTileOverride (2).enabled);
        }
    // The last attempt was loading the folder, so this checks that a folder is reported in the
    // same words as a file that is not there.
    EXPECT_TRUE (hub.failures.back().message.contains ("does not exist")) << hub.failures.back().message;

    // A cancelled chooser is not a failure.
    hub.failures.clear();
    // An empty juce::File is what a chooser returns when the user cancels.
    hub.openProjectChosen ({});
    hub.loadStateChosen ({});
    EXPECT_TRUE (hub.failures.empty());
    EXPECT_TRUE (applied.empty());
}

TEST_F (ProjectHubActions, SaveProposalAndStartFolderFollowTheCurrentProjectFile)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // Each character that is not allowed, and also the space, becomes its own underscore; runs are
    // not merged. In "A/B: C?" the colon and the space give two underscores in a row: "A_B__C_".
    // An empty name stays empty.
    const std::pair<const char*, const char*> names[] = {
        { "A/B: C?", "A_B__C_" },
        { "x\\y*z\"q<r>s|t", "x_y_z_q_r_s_t" },
        { "Plain", "Plain" },
        { "", "" },
    };
    for (auto [name, safe] : names)
        EXPECT_EQ (ProjectLauncher::toSafeFileName (name), safe);

    ProjectSettings s;
    s.name = "A/B: C?";
    hub.setProjectSettings (s);
    // With no current project file, the proposal is the cleaned settings name plus the extension,
    // in the home folder. Once a current file is set, as further down, that file is proposed and
    // the settings name no longer matters.
    EXPECT_EQ (hub.getProposedSaveFile(), home.getChildFile ("A_B__C_.alproj"));
    EXPECT_EQ (hub.getChooserStartFolder(), home);

    ScopedTempDir dir;
    processor.currentProjectFile = (dir / "current.alproj").getFullPathName();
    EXPECT_EQ (hub.getProposedSaveFile(), dir / "current.alproj");
    EXPECT_EQ (hub.getChooserStartFolder(), dir.get());

    // The folder "gone" is never created, so the current file points into a directory that does
    // not exist.
    processor.currentProjectFile = (dir / "gone").getChildFile ("current.alproj").getFullPathName();
    EXPECT_EQ (hub.getChooserStartFolder(), home) << "a folder that no longer exists falls back to home";
}

TEST_F (ProjectHubActions, SaveForcesTheExtensionAndStoresTheTrimmedTitle)
{
    ScopedTempDir dir;
    ProjectSettings s;
    s.name = "Settings Name";
    s.width = 3840;
    s.height = 2160;
    s.fps = 24;
    hub.setProjectSettings (s);

    struct Case
    {
        const char* chosen;
        const char* written;
        const char* typed;
        const char* storedName;
    };
    // Only the part after the last dot is replaced, so "two.dots.txt" becomes "two.dots.alproj",
    // and a name without a dot gets the extension appended. The stored name is the trimmed title,
    // or the settings name when trimming leaves nothing.
    const Case cases[] = {
        { "show.xml", "show.alproj", "  Club Night  ", "Club Night" },
        { "plain", "plain.alproj", "", "Settings Name" },
        { "already.alproj", "already.alproj", "   ", "Settings Name" },
        { "two.dots.txt", "two.dots.alproj", "X", "X" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen);
        hub.titleEditor.setText (c.typed, false);
        hub.saveStateChosen (dir / c.chosen);
        const auto written = dir / c.written;
        ASSERT_TRUE (written.existsAsFile());
        EXPECT_EQ (rootName (written), juce::String ("AuralithProject/") + c.storedName);
        const auto xml = juce::parseXML (written);
        EXPECT_EQ (xml->getIntAttribute ("width"), 3840);
        EXPECT_EQ (xml->getIntAttribute ("fps"), 24);
        EXPECT_EQ (processor.currentProjectFile, written.getFullPathName());
        // When the extension was changed, nothing may be left under the name that was chosen. When
        // both names are equal, that file is the one just written, so the check does not apply.
        if (juce::String (c.chosen) != c.written)
        {
            EXPECT_FALSE ((dir / c.chosen).exists());
        }
    }
    EXPECT_TRUE (hub.failures.empty());
    EXPECT_TRUE (hub.overwriteQuestions.empty());
    EXPECT_TRUE (applied.empty()) << "saving applies nothing";
    // The typed title goes into the file but not into the hub's settings. The second and third
    // cases rely on this: they still fall back to "Settings Name" after "Club Night" was saved.
    EXPECT_EQ (hub.getSettings().name, "Settings Name");

    hub.saveStateChosen ({}); // cancelled
    EXPECT_TRUE (hub.failures.empty());
}

// A chooser can only ask about the name the user picked. When forcing the extension leads to
// another file that exists, the hub has to ask itself. This hub records the question instead of
// showing it, and the test gives the answers by calling overwriteAnswered.
TEST_F (ProjectHubActions, SaveAsksBeforeReplacingAFileTheChooserDidNotShow)
{
    ScopedTempDir dir;
    const auto existing = dir / "gig.alproj";
    ASSERT_TRUE (existing.replaceWithText ("<AuralithProject name=\"Old\"/>"));
    hub.titleEditor.setText ("New", false);

    // "gig.xml" becomes the existing "gig.alproj": ask first, write nothing yet.
    hub.saveStateChosen (dir / "gig.xml");
    ASSERT_EQ (hub.overwriteQuestions.size(), 1u);
    EXPECT_EQ (hub.overwriteQuestions[0], existing);
    EXPECT_EQ (rootName (existing), "AuralithProject/Old");

    // Declining must leave both the file and the current project path as they were; only the
    // confirmed answer after it writes the file and sets the path.
    hub.overwriteAnswered (existing, false);
    EXPECT_EQ (rootName (existing), "AuralithProject/Old");
    EXPECT_TRUE (processor.currentProjectFile.isEmpty());

    hub.overwriteAnswered (existing, true);
    EXPECT_EQ (rootName (existing), "AuralithProject/New");
    EXPECT_EQ (processor.currentProjectFile, existing.getFullPathName());

    // The chooser itself asked about a file it showed: no second question.
    hub.titleEditor.setText ("Newer", false);
    hub.saveStateChosen (existing);
    EXPECT_EQ (hub.overwriteQuestions.size(), 1u);
    EXPECT_EQ (rootName (existing), "AuralithProject/Newer");
    EXPECT_FALSE ((dir / "gig.xml").exists());
}

TEST_F (ProjectHubActions, FailedSaveTellsTheUserWithFileAndReason)
{
    ScopedTempDir dir;
    // A directory that already has the target's name makes the save fail even though its parent
    // folder exists.
    ASSERT_TRUE ((dir / "taken.alproj").createDirectory());
    processor.currentProjectFile = "/previous/project.alproj";

    struct Case
    {
        // The target is the path that the message must name. Both choices already end in .alproj,
        // so here it equals the chosen file.
        juce::File chosen, target;
        const char* reason;
    };
    const Case cases[] = {
        { (dir / "no_such_folder").getChildFile ("x.alproj"), (dir / "no_such_folder").getChildFile ("x.alproj"), "does not exist" },
        { dir / "taken.alproj", dir / "taken.alproj", "folder of that name" },
    };
    for (const auto& c : cases)
    {
        hub.failures.clear();
        hub.saveStateChosen (c.chosen);
        ASSERT_EQ (hub.failures.size(), 1u) << c.chosen.getFullPathName();
        EXPECT_EQ (hub.failures[0].title, "Could not save the project");
        EXPECT_TRUE (hub.failures[0].message.contains (c.target.getFullPathName())) << hub.failures[0].message;
        EXPECT_TRUE (hub.failures[0].message.contains (c.reason)) << hub.failures[0].message;
        // The current project path moves only after a successful save; otherwise the next save
        // proposal would point at a file that was never written.
        EXPECT_EQ (processor.currentProjectFile, "/previous/project.alproj");
    }
    EXPECT_TRUE (applied.empty());
}

//==============================================================================
// The choosers and prompts themselves, driven through their windows under the virtual display.
namespace
{
juce::Component* currentModal() { return juce::Component::getCurrentlyModalComponent(); }

// Depth-first search that tests the root itself before its children and returns the first match in
// child order, or null when there is none. It finds the file browser without depending on how
// deeply the dialog nests it.
template <typename T>
T* findChild (juce::Component& root)
{
    if (auto* t = dynamic_cast<T*> (&root))
        return t;
    for (auto* c : root.getChildren())
        if (auto* found = findChild<T> (*c))
            return found;
    return nullptr;
}

/** Answers the open chooser dialog: picks a file name in a folder and confirms, or cancels. */
void answerChooser (const juce::File& folder, const juce::String& fileName, bool confirm)
{
    // The assertions here leave only this helper, not the calling test, which then goes on to its
    // own checks.
    auto* modal = currentModal();
    ASSERT_NE (modal, nullptr);
    auto* browser = findChild<juce::FileBrowserComponent> (*modal);
    ASSERT_NE (browser, nullptr);
    browser->setRoot (folder);
    browser->setFileName (fileName);
    // JUCE delivers the result of a modal dialog through the message loop, so the hub has not been
    // told yet when this call returns. Pumping messages lets the answer arrive before the caller
    // checks its effects.
    modal->exitModalState (confirm ? 1 : 0);
    gwk::test::pumpMessages (50);
}
} // namespace

TEST_F (ProjectHubActions, ChoosersLiveInTheirSlotAndAnswerOnlyALiveHub)
{
    // The choosers are real windows, so the test is skipped rather than failed where none can be
    // shown.
    if (! gwk::test::hasDisplay())
        GTEST_SKIP() << "needs a display";

    ScopedTempDir dir;
    const auto file = writeProject (dir / "Set.alproj", "Festival Set", 1080, 1080, 120);

    // Open through the real chooser window.
    hub.launchOpenProjectChooser();
    ASSERT_NE (hub.getCurrentChooser(), nullptr);
    answerChooser (dir.get(), "Set.alproj", true);
    ASSERT_EQ (applied.size(), 1u);
    EXPECT_EQ (applied[0].name, "Festival Set");
    EXPECT_EQ (applied[0].fps, 120);

    // A new launch replaces the open chooser; only one dialog is up and it belongs to the new one.
    hub.launchSaveStateChooser();
    hub.launchSaveStateChooser();
    gwk::test::pumpMessages (50);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);
    hub.titleEditor.setText ("Saved Through Chooser", false);
    // The name picked ends in .xml, so the file appears as "through.alproj", just as when
    // saveStateChosen is called directly.
    answerChooser (dir.get(), "through.xml", true);
    EXPECT_EQ (rootName (dir / "through.alproj"), "AuralithProject/Saved Through Chooser");

    // Cancelled: nothing.
    hub.launchLoadStateChooser();
    answerChooser (dir.get(), "Set.alproj", false);
    EXPECT_EQ (applied.size(), 1u);

    // A hub that goes while its chooser is open takes the chooser with it; no answer arrives.
    {
        RecordingHub doomed (processor, stage);
        int calls = 0;
        doomed.onApplySettings = [&] (const ProjectSettings&) { ++calls; };
        doomed.launchOpenProjectChooser();
        // Makes sure that the dialog is really up before the hub is destroyed at the end of the
        // block; otherwise its disappearance afterwards would show nothing.
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);
    }
    // Gives any answer still queued the chance to run now that the hub is gone, and only then
    // counts the dialogs.
    gwk::test::pumpMessages (50);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST_F (ProjectHubActions, AlertsAndTheReplaceQuestionAppearAsWindows)
{
    if (! gwk::test::hasDisplay())
        GTEST_SKIP() << "needs a display";

    // The plain hub shows its failures and its question in alert windows.
    ScopedTempDir dir;
    // The fixture's hub records failures and questions in lists, so this test uses ProjectLauncher
    // directly to reach the code that opens the windows.
    ProjectLauncher plain (processor, stage);
    int calls = 0;
    plain.onApplySettings = [&] (const ProjectSettings&) { ++calls; };

    plain.openProjectChosen (dir / "missing.alproj");
    auto* alert = dynamic_cast<juce::AlertWindow*> (currentModal());
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Could not open the project");
    alert->exitModalState (0);
    gwk::test::pumpMessages (50);

    const auto existing = dir / "old.alproj";
    ASSERT_TRUE (existing.replaceWithText ("<AuralithProject name=\"Old\"/>"));
    plain.titleEditor.setText ("Replaced", false);
    plain.saveStateChosen (dir / "old.xml");
    alert = dynamic_cast<juce::AlertWindow*> (currentModal());
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Replace the existing project?");
    // The result 1 stands for confirming. The replacement happens in the callback, so the file is
    // read only after messages have been pumped.
    alert->exitModalState (1); // "Replace"
    gwk::test::pumpMessages (50);
    EXPECT_EQ (rootName (existing), "AuralithProject/Replaced");
    // Neither the failed open nor the confirmed save may apply settings.
    EXPECT_EQ (calls, 0);

    // The question outlives a hub that goes meanwhile; its answer goes nowhere.
    {
        // This hub is destroyed while its question is open. Unlike a chooser, the alert window
        // stays up, so it can still be answered afterwards.
        ProjectLauncher doomed (processor, stage);
        doomed.titleEditor.setText ("Too Late", false);
        doomed.saveStateChosen (dir / "old.xml");
    }
    alert = dynamic_cast<juce::AlertWindow*> (currentModal());
    ASSERT_NE (alert, nullptr);
    alert->exitModalState (1);
    gwk::test::pumpMessages (50);
    // The late answer was "Replace", yet the file must keep the name from the earlier save and not
    // become "Too Late". The last check shows that the window has closed as well.
    EXPECT_EQ (rootName (existing), "AuralithProject/Replaced");
    EXPECT_EQ (currentModal(), nullptr);
}
