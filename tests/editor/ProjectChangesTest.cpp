// SPDX-License-Identifier: GPL-3.0-or-later
// Changed work is never replaced without asking: the project knows whether it changed since it was
// started, opened or saved; the header shows its name and a changed mark; replacing a changed
// project asks "Save changes to <name>?"; Ctrl+S saves into the project's own file; nothing
// replaces the project while an export renders; a restarted Standalone gets its session back.
#include "EditorTestSupport.h"
#include "core/Parameters.h"
#include "delivery/VideoExporter.h"
#include "shared/FakeProcessLauncher.h"
#include <thread>

using namespace gwk;
using namespace gwk::test;
using namespace gwk::test::studio;

namespace
{
using Answer = GlowdeckEditor::SaveChangesAnswer;

/** A DAW's saved song: a blank project named "Host Song" with one lyric, saved as it is (or saved
    while it had changes its own file does not hold). */
juce::MemoryBlock hostSong (const juce::String& name = "Host Song", bool withUnsavedChanges = false)
{
    juce::MemoryBlock state;
    GlowdeckProcessor other;
    other.timelineModel.resetToBlankProject();
    other.timelineModel.addLyricClip (0.0, 2.0, "FROM THE HOST", 3);
    other.sessionProject.name = name;
    other.sessionProject.width = 1280;
    other.sessionProject.height = 720;
    other.sessionProject.fps = 30;
    other.sessionProject.known = true;
    other.projectChanges.markUnchanged();
    if (withUnsavedChanges)
        other.projectChanges.markChanged();
    other.getStateInformation (state);
    return state;
}

struct ProjectChanges : EditorFixture
{
    ScopedTempDir dir;

    juce::String firstLyric() { return model().lyricClips.empty() ? juce::String() : model().lyricClips[0].text; }
    juce::String fileText (const juce::File& f) { return f.loadFileAsString(); }

    /** A blank project named "Other" on disk, to be opened. */
    juce::File otherProject()
    {
        GlowdeckProcessor other;
        other.timelineModel.resetToBlankProject();
        other.timelineModel.addLyricClip (0.0, 2.0, "FROM THE OTHER FILE", 3);
        const auto file = dir / "other.alproj";
        EXPECT_TRUE (other.saveProjectToFile (file, "Other", 1280, 720, 30));
        return file;
    }

    /** A one-second export of a tiny frame into the test's folder. */
    VideoExportSettings smallExportSettings()
    {
        VideoExportSettings settings;
        settings.outputFile = dir / "out.mp4";
        settings.width = 32;
        settings.height = 24;
        settings.fps = 10;
        settings.endSeconds = 1.0;
        return settings;
    }

    juce::Image paintHeader (const juce::String& png)
    {
        auto image = editor->createComponentSnapshot ({ 0, 0, editor->getWidth(), 36 }, true);
        juce::FileOutputStream out (renderOutputFolder ("studio").getChildFile (png));
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
        return image;
    }
};
} // namespace

TEST_F (ProjectChanges, AskBeforeReplacingOnlyAChangedProject)
{
    const auto other = otherProject();
    enum class Action { newBlank, demo, open };
    const std::pair<Action, const char*> actions[] = { { Action::newBlank, "New Blank" },
                                                       { Action::demo, "Demo" },
                                                       { Action::open, "Open" } };
    const std::pair<Answer, const char*> answers[] = { { Answer::save, "Save" },
                                                       { Answer::dontSave, "Don't Save" },
                                                       { Answer::cancel, "Cancel" } };

    for (const auto& [action, actionName] : actions)
        for (const bool changed : { true, false })
            for (const auto& [answer, answerName] : answers)
            {
                const auto what = juce::String (actionName) + (changed ? ", changed, " : ", unchanged, ") + answerName;
                build (juce::AudioProcessor::wrapperType_VST3);
                auto& e = *editor;
                e.autoAnswer.reset();

                // The demo project saved as "Mine", then (or not) a typed lyric.
                const auto mine = dir / "mine.alproj";
                mine.deleteFile();
                e.projectSettings.name = "Mine";
                e.saveProjectChosen (mine); // as Save As does with the file chosen
                ASSERT_TRUE (mine.existsAsFile()) << what;
                ASSERT_FALSE (e.hasUnsavedChanges()) << what;
                if (changed)
                {
                    ASSERT_TRUE (model().updateLyricClipText (0, "MY TYPED LINE"));
                    ASSERT_TRUE (e.hasUnsavedChanges()) << what;
                }

                switch (action)
                {
                    case Action::newBlank: pick (e.projectMenu, 1); break;
                    case Action::demo:     pick (e.projectMenu, 2); break;
                    case Action::open:     e.keyPressed (key ('O', juce::ModifierKeys::ctrlModifier)); break;
                }

                if (! changed)
                {
                    EXPECT_TRUE (e.saveChangesQuestions.empty()) << what << ": an unchanged project is not asked about";
                }
                else
                {
                    ASSERT_EQ (e.saveChangesQuestions, std::vector<juce::String> { "Mine" }) << what;
                    EXPECT_EQ (firstLyric(), "MY TYPED LINE") << what << ": nothing is replaced before the answer";
                    EXPECT_EQ (e.getProjectChooser(), nullptr) << what;
                    e.saveChangesAnswered (answer);
                }

                const bool replaced = ! changed || answer != Answer::cancel;
                if (action == Action::open && replaced)
                {
                    ASSERT_NE (e.getProjectChooser(), nullptr) << what;
                    e.openProjectChosen (other);
                }

                // What is on disk: the typed line only when the user said Save.
                EXPECT_EQ (fileText (mine).contains ("MY TYPED LINE"), changed && answer == Answer::save) << what;

                if (! replaced)
                {
                    EXPECT_EQ (firstLyric(), "MY TYPED LINE") << what;
                    EXPECT_EQ (e.projectSettings.name, "Mine") << what;
                    EXPECT_TRUE (e.hasUnsavedChanges()) << what;
                    EXPECT_EQ (e.getProjectChooser(), nullptr) << what;
                    continue;
                }
                switch (action)
                {
                    case Action::newBlank:
                        EXPECT_TRUE (model().lyricClips.empty()) << what;
                        EXPECT_EQ (e.projectSettings.name, "New Blank Project") << what;
                        EXPECT_TRUE (processor->currentProjectFile.isEmpty()) << what << ": a new project has no file";
                        break;
                    case Action::demo:
                        EXPECT_EQ (firstLyric(), "AURALITH STUDIO // DOUBLE-CLICK LYRIC TO EDIT") << what;
                        EXPECT_EQ (e.projectSettings.name, "Auralith Demo Project") << what;
                        EXPECT_TRUE (processor->currentProjectFile.isEmpty()) << what;
                        break;
                    case Action::open:
                        EXPECT_EQ (firstLyric(), "FROM THE OTHER FILE") << what;
                        EXPECT_EQ (e.projectSettings.name, "Other") << what;
                        EXPECT_EQ (processor->currentProjectFile, other.getFullPathName()) << what;
                        break;
                }
                EXPECT_FALSE (e.hasUnsavedChanges()) << what << ": the new project is as it started";
            }
}

TEST_F (ProjectChanges, SaveWithoutAFileGoesThroughTheChooserAndReplacesOnlyOnceSaved)
{
    auto& e = *editor;
    e.autoAnswer.reset();
    ASSERT_TRUE (processor->currentProjectFile.isEmpty());
    ASSERT_TRUE (model().updateLyricClipText (0, "MY TYPED LINE"));

    // Cancelling the chooser keeps the project.
    pick (e.projectMenu, 1);
    e.saveChangesAnswered (Answer::save);
    ASSERT_NE (e.getProjectChooser(), nullptr);
    e.saveProjectChosen (juce::File());
    EXPECT_EQ (firstLyric(), "MY TYPED LINE");

    // A chosen file is written, then the project is replaced.
    pick (e.projectMenu, 1);
    e.saveChangesAnswered (Answer::save);
    const auto file = dir / "first.alproj";
    e.saveProjectChosen (file);
    EXPECT_TRUE (fileText (file).contains ("MY TYPED LINE"));
    EXPECT_TRUE (model().lyricClips.empty());
    EXPECT_FALSE (e.hasUnsavedChanges());

    // The answer to a question whose project is no longer there does nothing.
    e.saveChangesAnswered (Answer::dontSave);
    EXPECT_EQ (e.projectSettings.name, "New Blank Project");
}

TEST_F (ProjectChanges, HeaderShowsTheNameAndTheChangedMarkAndCtrlSSavesIntoTheOwnFile)
{
    auto& e = *editor;
    e.setSize (1340, 680);
    e.projectSettings.name = "Night Drive";
    const auto file = dir / "night.alproj";
    e.saveProjectChosen (file);
    e.refreshProjectHeader();
    EXPECT_EQ (e.projectNameLabel.getText(), "Night Drive");
    EXPECT_TRUE (e.projectNameLabel.isVisible());
    EXPECT_GT (e.projectNameLabel.getWidth(), 200);
    paintHeader ("studio-header-saved.png");

    // A hand-moved parameter is a change; moved back, it is none.
    const float bloom = plain ("fx_bloom");
    ASSERT_TRUE (setPlainParameterValue (processor->parameters, "fx_bloom", 0.33f));
    EXPECT_TRUE (e.hasUnsavedChanges());
    ASSERT_TRUE (setPlainParameterValue (processor->parameters, "fx_bloom", bloom));
    EXPECT_FALSE (e.hasUnsavedChanges());

    // Playing through preset clips and their automation is no edit.
    model().addOrUpdateKeyframe ("fx_glitch", 0.0, 0.9f, 0.0f, false);
    model().addOrUpdateKeyframe ("fx_glitch", 16.0, 0.1f, 0.0f, false);
    e.saveProjectChosen (file);
    model().isPlaying = true;
    for (double t = 0.0; t < 16.0; t += 0.5)
    {
        model().playheadSeconds = t;
        e.timelineEditor.timerCallback();
    }
    model().isPlaying = false;
    e.refreshProjectHeader();
    EXPECT_FALSE (e.hasUnsavedChanges());
    EXPECT_EQ (e.projectNameLabel.getText(), "Night Drive");

    // A typed lyric is a change, shown in the header; undoing it is none.
    ASSERT_TRUE (model().updateLyricClipText (0, "MY TYPED LINE"));
    e.refreshProjectHeader();
    EXPECT_EQ (e.projectNameLabel.getText(), GlowdeckEditor::projectHeaderText ("Night Drive", true));
    EXPECT_TRUE (e.projectNameLabel.getText().contains ("Night Drive"));
    EXPECT_NE (e.projectNameLabel.getText(), "Night Drive");
    paintHeader ("studio-header-changed.png");
    ASSERT_TRUE (model().undo());
    EXPECT_FALSE (e.hasUnsavedChanges());
    ASSERT_TRUE (model().redo());

    // Ctrl+S writes the project's own file without a chooser; the mark goes.
    EXPECT_TRUE (e.keyPressed (key ('S', juce::ModifierKeys::ctrlModifier)));
    EXPECT_EQ (e.getProjectChooser(), nullptr);
    EXPECT_TRUE (fileText (file).contains ("MY TYPED LINE"));
    e.refreshProjectHeader();
    EXPECT_EQ (e.projectNameLabel.getText(), "Night Drive");

    // So does the menu's Save; Save As always asks for a file.
    ASSERT_TRUE (model().updateLyricClipText (0, "SECOND LINE"));
    pick (e.projectMenu, 4);
    EXPECT_EQ (e.getProjectChooser(), nullptr);
    EXPECT_TRUE (fileText (file).contains ("SECOND LINE"));
    pick (e.projectMenu, 5);
    EXPECT_NE (e.getProjectChooser(), nullptr);

    // A renamed project counts as changed until saved.
    e.projectSettings.name = "Night Drive II";
    EXPECT_TRUE (e.hasUnsavedChanges());
}

TEST_F (ProjectChanges, NothingReplacesTheProjectWhileAnExportRenders)
{
    auto& e = *editor;
    FakeProcessLauncher launcher;
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    HardwareCodecRecommendation probe;
    const auto settings = smallExportSettings();

    VideoExportSession session (launcher, &probe);
    ASSERT_TRUE (session.begin (*processor, e.mainCanvas, settings));
    session.renderNextFrame();

    const auto other = otherProject();
    const auto tracks = model().tracks;
    const std::pair<const char*, std::function<void()>> attempts[] = {
        { "New Blank", [&] { pick (e.projectMenu, 1); } },
        { "Load Demo", [&] { pick (e.projectMenu, 2); } },
        { "Open from the menu", [&] { pick (e.projectMenu, 3); } },
        { "Ctrl+O", [&] { e.keyPressed (key ('O', juce::ModifierKeys::ctrlModifier)); } },
        { "the hub's blank project", [&] { e.projectHub.startBlankProject(); } },
        { "the hub's demo", [&] { e.projectHub.startDemoProject(); } },
        { "the hub's open", [&] { e.projectHub.launchOpenProjectChooser(); } },
        { "the hub's load", [&] { e.projectHub.launchLoadStateChooser(); } },
    };
    for (const auto& [what, attempt] : attempts)
    {
        e.failures.clear();
        attempt();
        ASSERT_EQ (e.failures.size(), 1u) << what;
        EXPECT_EQ (e.failures[0].title, GlowdeckEditor::exportRunningTitle) << what;
        EXPECT_EQ (e.failures[0].message, GlowdeckEditor::exportRunningMessage) << what;
        EXPECT_EQ (model().tracks, tracks) << what;
        EXPECT_EQ (e.getProjectChooser(), nullptr) << what;
        EXPECT_TRUE (e.saveChangesQuestions.empty()) << what;
    }

    // A question asked before the export started is refused too when answered during it.
    session.finish (true);
    ASSERT_TRUE (model().updateLyricClipText (0, "MY TYPED LINE"));
    e.autoAnswer.reset();
    pick (e.projectMenu, 1);
    ASSERT_EQ (e.saveChangesQuestions.size(), 1u);
    ASSERT_TRUE (session.begin (*processor, e.mainCanvas, settings));
    e.failures.clear();
    e.saveChangesAnswered (Answer::dontSave);
    EXPECT_EQ (e.failures.size(), 1u);
    EXPECT_EQ (firstLyric(), "MY TYPED LINE");
    session.finish (true);

    // Once the export is over, the project can be replaced again.
    e.autoAnswer = Answer::dontSave;
    pick (e.projectMenu, 1);
    EXPECT_TRUE (model().lyricClips.empty());
}

TEST_F (ProjectChanges, ARestartedStandaloneGetsItsWholeSessionBack)
{
    // A session: the demo with a typed lyric, a picture on a media track, a title, a name and a
    // frame of its own, saved once and changed since.
    standalone();
    juce::Image picture (juce::Image::RGB, 64, 36, true);
    picture.clear (picture.getBounds(), juce::Colours::teal);
    const auto png = dir / "still.png";
    {
        juce::FileOutputStream out (png);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }
    auto& e = *editor;
    e.projectSettings.name = "Night Drive";
    e.projectSettings.width = 1080;
    e.projectSettings.height = 1920;
    e.projectSettings.fps = 30;
    e.saveProjectChosen (dir / "night.alproj");
    ASSERT_TRUE (model().importVideoFile (png, 2.0, -1, false));
    ASSERT_TRUE (model().updateLyricClipText (0, "MY TYPED LINE"));
    processor->overlayTitleText = "TITLE";
    ASSERT_TRUE (setPlainParameterValue (processor->parameters, "palette_index", 6.0f));
    e.refreshProjectHeader();
    ASSERT_TRUE (e.hasUnsavedChanges());

    // Closing the window saves the plug-in state; a new start restores it into a new processor.
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    const auto tracks = model().tracks;
    const auto media = model().mediaClips;
    const auto scenes = model().sceneClips;
    editor.reset();
    processor.reset();

    processor = std::make_unique<GlowdeckProcessor>();
    processor->setStateInformation (state.getData(), (int) state.getSize());
    editor = std::make_unique<RecordingEditor> (*processor);
    editor->mainCanvas.stopTimer();

    EXPECT_EQ (model().tracks, tracks);
    ASSERT_EQ (model().mediaClips.size(), media.size());
    EXPECT_EQ (model().mediaClips.back().sourceFile, png.getFullPathName());
    for (int i = 0; i < 6000 && model().isLoadingMedia(); ++i) // the picture is read after the restore
        pumpMessages (10);
    EXPECT_TRUE (model().mediaClips.back().staticImage.isValid());
    EXPECT_DOUBLE_EQ (model().mediaClips.back().timelineStart, 2.0);
    ASSERT_EQ (model().sceneClips.size(), scenes.size());
    for (size_t i = 0; i < scenes.size(); ++i)
        EXPECT_EQ (model().sceneClips[i].id, scenes[i].id);
    EXPECT_EQ (firstLyric(), "MY TYPED LINE");
    EXPECT_EQ (processor->overlayTitleText, "TITLE");
    EXPECT_EQ ((int) plain ("palette_index"), 6);
    EXPECT_EQ (processor->currentProjectFile, (dir / "night.alproj").getFullPathName());
    EXPECT_EQ (editor->projectSettings.name, "Night Drive");
    EXPECT_EQ (editor->projectSettings.width, 1080);
    EXPECT_EQ (editor->projectSettings.height, 1920);
    EXPECT_EQ (editor->projectSettings.fps, 30);
    EXPECT_EQ (editor->projectHub.getSettings().name, "Night Drive");

    // What was not saved before is still not saved: replacing it asks.
    EXPECT_TRUE (editor->hasUnsavedChanges());
    editor->refreshProjectHeader();
    EXPECT_EQ (editor->projectNameLabel.getText(), GlowdeckEditor::projectHeaderText ("Night Drive", true));
    editor->autoAnswer.reset();
    editor->projectHub.startBlankProject();
    EXPECT_EQ (editor->saveChangesQuestions, std::vector<juce::String> { "Night Drive" });
    editor->saveChangesAnswered (Answer::cancel);
    EXPECT_EQ (firstLyric(), "MY TYPED LINE");

    // A state from before sessions were kept leaves the project as it is.
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    xml->deleteAllChildElementsWithTagName (GlowdeckProcessor::sessionTag);
    juce::MemoryBlock older;
    juce::AudioProcessor::copyXmlToBinary (*xml, older);
    GlowdeckProcessor fresh;
    fresh.setStateInformation (older.getData(), (int) older.getSize());
    EXPECT_EQ (fresh.timelineModel.lyricClips[0].text, "AURALITH STUDIO // DOUBLE-CLICK LYRIC TO EDIT");
    EXPECT_EQ ((int) getPlainParameterValue (fresh.parameters, "palette_index", -1.0f), 6);
    EXPECT_FALSE (fresh.parameters.state.getChildWithName (GlowdeckProcessor::sessionTag).isValid());
}

TEST_F (ProjectChanges, TheQuestionNamesTheProjectAndOffersSaveDontSaveAndCancel)
{
    const auto options = GlowdeckEditor::makeSaveChangesQuestion ("Night Drive");
    EXPECT_EQ (options.getTitle(), "Save changes to Night Drive?");
    ASSERT_EQ (options.getNumButtons(), 3);
    EXPECT_EQ (options.getButtonText (0), "Save");
    EXPECT_EQ (options.getButtonText (1), "Don't Save");
    EXPECT_EQ (options.getButtonText (2), "Cancel");

    // As the studio's look-and-feel draws it.
    std::unique_ptr<juce::AlertWindow> alert (editor->lookAndFeel.createAlertWindow (
        options.getTitle(), options.getMessage(), options.getButtonText (0), options.getButtonText (1),
        options.getButtonText (2), options.getIconType(), options.getNumButtons(), nullptr));
    ASSERT_NE (alert, nullptr);
    alert->setLookAndFeel (&editor->lookAndFeel);
    EXPECT_EQ (alert->getNumButtons(), 3);
    const auto image = alert->createComponentSnapshot (alert->getLocalBounds());
    juce::FileOutputStream out (renderOutputFolder ("studio").getChildFile ("save-changes-question.png"));
    out.setPosition (0);
    out.truncate();
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    alert->setLookAndFeel (nullptr);
}

TEST_F (ProjectChanges, AnOpenWindowFollowsASessionTheHostRestores)
{
    // A DAW reloading its song while the studio window is open: the window shows the restored
    // project (its name, frame and timeline, nothing selected in it, nothing changed) instead of
    // writing its own over it.
    standalone();
    auto& e = *editor;
    e.projectSettings.name = "Open Before";
    e.refreshProjectHeader();

    const auto state = hostSong();
    processor->setStateInformation (state.getData(), (int) state.getSize());
    e.refreshProjectHeader(); // what the window's own refresh does, a few times a second

    EXPECT_EQ (e.projectSettings.name, "Host Song");
    EXPECT_EQ (e.projectSettings.width, 1280);
    EXPECT_EQ (e.projectSettings.height, 720);
    EXPECT_EQ (e.projectSettings.fps, 30);
    EXPECT_EQ (processor->sessionProject.name, "Host Song");
    EXPECT_EQ (firstLyric(), "FROM THE HOST");
    EXPECT_EQ (e.timelineEditor.selectedClipIndex, -1);
    EXPECT_FALSE (e.hasUnsavedChanges());
}

namespace
{

/** Hears what the processor tells its host. */
struct HostEar : juce::AudioProcessorListener
{
    int projectChanged = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++projectChanged;
    }
};
} // namespace

TEST_F (ProjectChanges, ARestoreThatReplacedUnsavedWorkAsksAboutThatWorkAfterwards)
{
    // A DAW reloads its song while the studio window is open on work that is not saved. setState
    // cannot wait for the user: the work is replaced at once, and the window then asks about it.
    enum class Case { saveOwnFile, saveUntitled, untitledChooserCancelled, dontSave, cancel, openQuestionWasUp, unchanged };
    const std::pair<Case, const char*> cases[] = {
        { Case::saveOwnFile, "Save into its own file" },
        { Case::saveUntitled, "Save, untitled, through the chooser" },
        { Case::untitledChooserCancelled, "Save, untitled, chooser cancelled" },
        { Case::dontSave, "Don't Save" },
        { Case::cancel, "Cancel" },
        { Case::openQuestionWasUp, "Open's question up when the restore came, then Cancel" },
        { Case::unchanged, "nothing unsaved" },
    };
    const auto song = hostSong();

    for (const auto& [which, what] : cases)
    {
        build (juce::AudioProcessor::wrapperType_VST3);
        auto& e = *editor;
        e.autoAnswer.reset();
        const bool untitled = which == Case::saveUntitled || which == Case::untitledChooserCancelled;
        const auto mine = dir / "mine.alproj";
        mine.deleteFile();
        e.projectSettings.name = untitled ? "Sketch" : "Mine";
        if (! untitled)
            e.saveProjectChosen (mine);
        if (which != Case::unchanged)
            ASSERT_TRUE (model().updateLyricClipText (0, "MY TYPED LINE")) << what;
        e.refreshProjectHeader();
        if (which == Case::openQuestionWasUp)
        {
            e.keyPressed (key ('O', juce::ModifierKeys::ctrlModifier));
            ASSERT_EQ (e.saveChangesQuestions.size(), 1u) << what;
        }

        processor->setStateInformation (song.getData(), (int) song.getSize());
        e.refreshProjectHeader(); // the window's own refresh, a few times a second

        // The restored song is the project at once; the window asks about the work it replaced.
        EXPECT_EQ (firstLyric(), "FROM THE HOST") << what;
        EXPECT_EQ (e.projectSettings.name, "Host Song") << what;
        if (which == Case::unchanged)
        {
            EXPECT_TRUE (e.saveChangesQuestions.empty()) << what;
            EXPECT_FALSE (e.isAskingAboutReplacedWork()) << what;
            continue;
        }
        ASSERT_EQ (e.saveChangesQuestions, std::vector<juce::String> { untitled ? "Sketch" : "Mine" }) << what;
        ASSERT_TRUE (e.isAskingAboutReplacedWork()) << what;

        HostEar host;
        processor->addListener (&host);
        switch (which)
        {
            case Case::saveOwnFile:
            {
                e.saveChangesAnswered (Answer::save);
                EXPECT_EQ (e.getProjectChooser(), nullptr) << what;
                // The file holds the replaced work, as a project that opens again.
                GlowdeckProcessor reopened;
                juce::String name;
                ASSERT_TRUE (reopened.loadProjectFromFile (mine, &name, nullptr, nullptr, nullptr)) << what;
                EXPECT_EQ (name, "Mine") << what;
                EXPECT_EQ (reopened.timelineModel.lyricClips[0].text, "MY TYPED LINE") << what;
                break;
            }
            case Case::saveUntitled:
            case Case::untitledChooserCancelled:
            {
                e.saveChangesAnswered (Answer::save);
                ASSERT_NE (e.getProjectChooser(), nullptr) << what;
                if (which == Case::untitledChooserCancelled)
                {
                    // Nothing saved: the window asks again, and the answer now drops the work.
                    e.saveProjectChosen (juce::File());
                    e.refreshProjectHeader();
                    EXPECT_EQ (e.saveChangesQuestions, (std::vector<juce::String> { "Sketch", "Sketch" })) << what;
                    e.saveChangesAnswered (Answer::dontSave);
                    break;
                }
                const auto rescued = dir / "rescued";
                e.saveProjectChosen (rescued);
                GlowdeckProcessor reopened;
                juce::String name;
                ASSERT_TRUE (reopened.loadProjectFromFile (dir / "rescued.alproj", &name, nullptr, nullptr, nullptr)) << what;
                EXPECT_EQ (name, "Sketch") << what;
                EXPECT_EQ (reopened.timelineModel.lyricClips[0].text, "MY TYPED LINE") << what;
                (dir / "rescued.alproj").deleteFile();
                break;
            }
            case Case::dontSave:
                e.saveChangesAnswered (Answer::dontSave);
                break;
            case Case::cancel:
            case Case::openQuestionWasUp:
                e.saveChangesAnswered (Answer::cancel);
                break;
            case Case::unchanged:
                break;
        }
        e.refreshProjectHeader();
        processor->removeListener (&host);
        EXPECT_FALSE (e.isAskingAboutReplacedWork()) << what;
        EXPECT_EQ (e.saveChangesQuestions.size(), which == Case::untitledChooserCancelled ? 2u : 1u) << what << ": asked once";

        if (which == Case::cancel || which == Case::openQuestionWasUp)
        {
            // The earlier work is the project again, still unsaved, in its own file; the host is told.
            EXPECT_EQ (firstLyric(), "MY TYPED LINE") << what;
            EXPECT_EQ (e.projectSettings.name, "Mine") << what;
            EXPECT_EQ (processor->currentProjectFile, mine.getFullPathName()) << what;
            EXPECT_TRUE (e.hasUnsavedChanges()) << what;
            EXPECT_EQ (e.projectNameLabel.getText(), GlowdeckEditor::projectHeaderText ("Mine", true)) << what;
            EXPECT_GE (host.projectChanged, 1) << what;
            EXPECT_EQ (e.getProjectChooser(), nullptr) << what << ": the Open that was asked about does not go ahead";
            juce::MemoryBlock saved;
            processor->getStateInformation (saved);
            const auto savedXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
            ASSERT_NE (savedXml, nullptr) << what;
            EXPECT_TRUE (savedXml->toString().contains ("MY TYPED LINE")) << what << ": a save by the host now keeps it";
            if (which == Case::cancel)
                paintHeader ("studio-header-replaced-work-back.png");
            continue;
        }

        // Otherwise the host's song stays the project, unchanged, and the work went where it was told.
        EXPECT_EQ (firstLyric(), "FROM THE HOST") << what;
        EXPECT_EQ (e.projectSettings.name, "Host Song") << what;
        EXPECT_FALSE (e.hasUnsavedChanges()) << what;
        EXPECT_TRUE (processor->currentProjectFile.isEmpty()) << what;
        EXPECT_EQ (host.projectChanged, 0) << what;
        if (! untitled)
            EXPECT_EQ (fileText (mine).contains ("MY TYPED LINE"), which == Case::saveOwnFile) << what;
    }
}

TEST_F (ProjectChanges, AnExportRightAfterARestoreIsRefusedUntilTheSessionsAudioIsRead)
{
    const auto wav = dir / "song.wav";
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (wav), 48000.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> b (2, 48000);
        for (int i = 0; i < b.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample (ch, i, 0.5f * std::sin ((float) i * 0.05f));
        writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }
    juce::MemoryBlock state;
    {
        GlowdeckProcessor other;
        other.timelineModel.resetToBlankProject();
        ASSERT_TRUE (other.timelineModel.importAudioFile (wav, 0.0, -1));
        other.getStateInformation (state);
    }

    FakeProcessLauncher launcher;
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    HardwareCodecRecommendation probe;
    const auto settings = smallExportSettings();
    VideoExportSession session (launcher, &probe);

    processor->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (model().isLoadingMedia());
    EXPECT_FALSE (session.begin (*processor, editor->mainCanvas, settings));
    EXPECT_EQ (session.getErrorText(), VideoExportSession::mediaStillLoadingText);
    EXPECT_FALSE ((dir / "out.mp4").exists());

    for (int i = 0; i < 6000 && model().isLoadingMedia(); ++i) // a hang guard
        pumpMessages (10);
    ASSERT_FALSE (model().isLoadingMedia());

    // Now the export starts, and its soundtrack is the song, not silence.
    ASSERT_TRUE (session.begin (*processor, editor->mainCanvas, settings)) << session.getErrorText();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::FileInputStream (session.getTemporaryMixdownFile()), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> mix (2, 24000);
    ASSERT_TRUE (reader->read (&mix, 0, mix.getNumSamples(), 0, true, true));
    EXPECT_GT (mix.getMagnitude (0, 0, mix.getNumSamples()), 0.3f);
    reader.reset();
    session.finish (true);
}

TEST_F (ProjectChanges, TwoRestoresInARowAskAboutTheWorkTheSecondReplaced)
{
    // A DAW restores a song that had unsaved changes and, before the window had its turn, another
    // one (an undo of two state changes, an A/B compare): the work the second replaced is the first
    // song's, and the question names it, whether the host restored on the message thread or on a
    // worker of its own.
    const auto changedSong = hostSong ("Changed Song", true);
    const auto otherSong = hostSong ("Other Song");
    for (const bool onWorker : { false, true })
    {
        SCOPED_TRACE (onWorker ? "restored on a worker" : "restored on the message thread");
        build (juce::AudioProcessor::wrapperType_VST3);
        auto& e = *editor;
        e.autoAnswer.reset();
        e.projectSettings.name = "Open Before";
        e.refreshProjectHeader();
        e.markProjectUnchanged();
        ASSERT_FALSE (e.hasUnsavedChanges());

        const auto restoreBoth = [&] {
            processor->setStateInformation (changedSong.getData(), (int) changedSong.getSize());
            processor->setStateInformation (otherSong.getData(), (int) otherSong.getSize());
        };
        if (onWorker)
        {
            pumpMessages (200); // the window was open a while: the host's saves see it as it is
            std::thread (restoreBoth).join();
        }
        else
            restoreBoth();
        e.refreshProjectHeader(); // the window's own refresh, a few times a second

        EXPECT_EQ (e.projectSettings.name, "Other Song");
        EXPECT_EQ (e.saveChangesQuestions, std::vector<juce::String> { "Changed Song" });
        EXPECT_TRUE (e.isAskingAboutReplacedWork());
        e.saveChangesAnswered (Answer::dontSave);
    }
}
