// SPDX-License-Identifier: GPL-3.0-or-later
// The Standalone quitting with a changed project asks "Save changes?" as New and Open do; a parameter
// state of an earlier version, once opened, is never overwritten by a save: Save asks for a file.
#include "EditorTestSupport.h"

using namespace gwk;
using namespace gwk::test;
using namespace gwk::test::studio;

namespace
{
using Answer = GlowdeckEditor::SaveChangesAnswer;

struct StudioClose : EditorFixture
{
    ScopedTempDir dir;
    int quits = 0;
    std::function<void()> quit = [this] { ++quits; };

    void change() { ASSERT_TRUE (model().updateLyricClipText (0, "MY TYPED LINE")); }

    /** A parameter state as earlier versions wrote it. */
    juce::File legacyState()
    {
        const auto file = dir / "old preset.xml";
        file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<AuralithState><PARAM id=\"visual_mode\" value=\"12\"/>"
                              "<PARAM id=\"fx_bloom\" value=\"0.25\"/></AuralithState>\n");
        return file;
    }
};
} // namespace

TEST_F (StudioClose, QuittingWithChangesAsksFirstAndQuitsOnlyAsAnswered)
{
    struct Case
    {
        const char* name;
        bool changed;
        std::optional<Answer> answer;
        bool quits, savedIntoTheFile;
    };
    const Case cases[] = {
        { "unchanged: quits at once", false, std::nullopt, true, false },
        { "changed, Cancel: stays", true, Answer::cancel, false, false },
        { "changed, Don't Save: quits, file untouched", true, Answer::dontSave, true, false },
        { "changed, Save: saves, then quits", true, Answer::save, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        standalone();
        quits = 0;
        auto& e = *editor;
        e.autoAnswer.reset();
        const auto mine = dir / "mine.alproj";
        mine.deleteFile();
        e.projectSettings.name = "Mine";
        e.saveProjectChosen (mine);
        ASSERT_FALSE (e.hasUnsavedChanges());
        if (c.changed)
            change();

        e.quitAfterAsking (quit);
        if (! c.changed)
        {
            EXPECT_TRUE (e.saveChangesQuestions.empty());
            EXPECT_EQ (quits, 1);
            continue;
        }
        ASSERT_EQ (e.saveChangesQuestions.size(), 1u);
        EXPECT_EQ (e.saveChangesQuestions[0], "Mine");
        EXPECT_TRUE (e.isAskingBeforeQuitting());
        e.quitAfterAsking (quit); // the close button again while the question is up
        EXPECT_EQ (e.saveChangesQuestions.size(), 1u);
        EXPECT_EQ (quits, 0);

        e.saveChangesAnswered (*c.answer);
        EXPECT_FALSE (e.isAskingBeforeQuitting());
        EXPECT_EQ (quits, c.quits ? 1 : 0);
        EXPECT_EQ (mine.loadFileAsString().contains ("MY TYPED LINE"), c.savedIntoTheFile);
        EXPECT_EQ (model().lyricClips[0].text, "MY TYPED LINE") << "the project is never replaced by a quit";
        if (! c.quits)
        {
            // Asked again on the next request.
            e.quitAfterAsking (quit);
            EXPECT_EQ (e.saveChangesQuestions.size(), 2u);
        }
    }
}

TEST_F (StudioClose, SaveOnQuitWithoutAFileQuitsOnlyOnceTheChooserSaved)
{
    standalone();
    auto& e = *editor;
    e.autoAnswer = Answer::save;
    ASSERT_TRUE (processor->currentProjectFile.isEmpty());
    change();

    e.quitAfterAsking (quit);
    ASSERT_NE (e.getProjectChooser(), nullptr);
    e.saveProjectChosen (juce::File()); // cancelled
    EXPECT_EQ (quits, 0);

    e.quitAfterAsking (quit);
    const auto file = dir / "chosen.alproj";
    e.saveProjectChosen (file);
    EXPECT_TRUE (file.loadFileAsString().contains ("MY TYPED LINE"));
    EXPECT_EQ (quits, 1);
}

TEST_F (StudioClose, SavingAfterOpeningAnEarlierParameterStateAsksForAFile)
{
    auto& e = *editor;
    const auto legacy = legacyState();
    const auto original = legacy.loadFileAsString();
    processor->currentProjectFile = (dir / "before.alproj").getFullPathName();

    e.openProjectChosen (legacy);
    ASSERT_TRUE (e.failures.empty());
    EXPECT_EQ (e.projectSettings.name, "old preset");
    EXPECT_TRUE (processor->currentProjectFile.isEmpty());
    EXPECT_FALSE (e.hasUnsavedChanges());

    // Ctrl+S, the menu's Save and the question's Save all ask for a file; the state stays as it was.
    EXPECT_TRUE (e.keyPressed (key ('s', juce::ModifierKeys::ctrlModifier)));
    EXPECT_NE (e.getProjectChooser(), nullptr);
    e.saveProjectChosen (juce::File());
    pick (e.projectMenu, 4);
    EXPECT_NE (e.getProjectChooser(), nullptr);
    e.saveProjectChosen (juce::File());

    change();
    e.autoAnswer = Answer::save;
    pick (e.projectMenu, 1); // New Blank Project: "Save changes?" Save
    ASSERT_EQ (e.saveChangesQuestions.size(), 1u);
    EXPECT_NE (e.getProjectChooser(), nullptr);
    e.saveProjectChosen (juce::File()); // cancelled: the project stays
    EXPECT_EQ (model().lyricClips[0].text, "MY TYPED LINE");
    EXPECT_EQ (legacy.loadFileAsString(), original);
    EXPECT_EQ (e.overwriteQuestions.size(), 0u);

    // The name chosen in the chooser is saved as a project beside it; from then on that is the own file.
    e.saveProjectChosen (legacy);
    const auto project = dir / "old preset.alproj";
    EXPECT_EQ (legacy.loadFileAsString(), original);
    ASSERT_TRUE (project.existsAsFile());
    EXPECT_TRUE (project.loadFileAsString().contains ("AuralithProject"));
    EXPECT_EQ (processor->currentProjectFile, project.getFullPathName());

    // The hub's open does the same.
    e.projectHub.openProjectChosen (legacy);
    EXPECT_TRUE (processor->currentProjectFile.isEmpty());
}
