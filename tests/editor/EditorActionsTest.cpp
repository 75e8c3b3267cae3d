// SPDX-License-Identifier: GPL-3.0-or-later
// The studio window's actions: wiring of the children, menus, project files and asset imports.
#include "EditorTestSupport.h"
#include "core/VisualModes.h"
#include "look/PopUpLook.h"
#include "editor/ProjectFileChoosers.h"
#include "shared/ProcessRunner.h"
#include <chrono>
#include <sys/stat.h>

using namespace gwk;
using namespace gwk::test;
using namespace gwk::test::studio;

namespace
{
// Fixture for driving the studio editor through the same callbacks and handlers its buttons, menus
// and file choosers use. The chooser handlers (saveProjectChosen, openProjectChosen and the import
// ones) are called directly with a file, so a test needs no open dialog. Alerts and overwrite
// questions are read back from the editor's failures and overwriteQuestions lists. GoogleTest
// builds a new fixture for each test, so a test starts from the demo project and with an empty
// folder, whatever ran before it.
struct StudioActions : EditorFixture
{
    // As a member of the derived fixture this is destroyed before the base's processor and editor,
    // so nothing they do while being torn down may count on these files.
    ScopedTempDir dir;

    // Writes a 32 x 16 opaque orange image. The stream closes as the method returns, so the caller
    // gets a complete file. A juce::FileOutputStream on an existing file starts writing at its
    // end, so use a new name for each image within a test, as logo.png and logo2.png do.
    juce::File writePng (const juce::String& name)
    {
        juce::Image img (juce::Image::ARGB, 32, 16, true);
        img.clear (img.getBounds(), juce::Colours::orange);
        const auto file = dir / name;
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (img, out);
        return file;
    }

    // Writes 16-bit stereo at 48 kHz: a sine of peak 0.25 on the left channel, silence on the
    // right. The length is 48000 times the seconds, cut to a whole sample: 0.5 s gives 24000
    // samples and 2.0 s gives 96000, a count the renamed-folder test relies on.
    juce::File writeWav (const juce::String& name, double seconds)
    {
        const auto file = dir / name;
        juce::WavAudioFormat wav;
        // The writer takes over the stream and goes away when this method returns. That is what
        // completes the length fields in the WAV header, so the file must not be read before then.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));
        EXPECT_NE (writer, nullptr);
        juce::AudioBuffer<float> buffer (2, (int) (48000 * seconds));
        // The step of 0.05 radians per sample is a tone of about 382 Hz at 48 kHz. A new
        // AudioBuffer does not clear its samples, so the right channel has to be written as zeros
        // rather than left alone.
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, 0.25f * std::sin ((float) i * 0.05f)), buffer.setSample (1, i, 0.0f);
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    // Replaces the whole content, so a name may be reused. An empty text leaves a file of zero
    // bytes that does exist, which lets the tests tell an empty file from one that is gone.
    juce::File writeText (const juce::String& name, const juce::String& text)
    {
        const auto file = dir / name;
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    /** A one-second QuickTime movie made by ffmpeg. */
    juce::File writeMovie (const juce::String& name)
    {
        // Needs ffmpeg to be installed. The generated picture is 64 x 48 at 15 frames a second for
        // one second, so 15 frames, and there is no audio stream in it. If ffmpeg fails, its own
        // output becomes the failure message.
        const auto file = dir / name;
        const auto run = runAndCapture (ProcessLauncher::getSystem(),
                                        { "ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                          "testsrc=size=64x48:rate=15:duration=1", "-c:v", "mjpeg",
                                          file.getFullPathName() },
                                        ProcessOptions::captureOutputAndErrors(), 30000);
        EXPECT_TRUE (run.succeeded()) << run.getOutputText();
        return file;
    }

    // Joins the root tag and its name attribute so that one comparison checks both the kind of
    // document and which project was written, for example "AuralithProject/Saved Set". A file that
    // is absent or does not parse gives an empty string, which equals none of the expected values.
    juce::String rootOf (const juce::File& file)
    {
        auto xml = juce::parseXML (file);
        return xml == nullptr ? juce::String() : xml->getTagName() + "/" + xml->getStringAttribute ("name");
    }

    // Takes the value in the parameter's own units, not the host's 0 to 1 range, so 3.0f for
    // visual_mode means mode 3. ASSERT_TRUE leaves this helper only: with an unknown id the test
    // is marked as failed but carries on with its next line.
    void setPlain (const char* id, float v) { ASSERT_TRUE (setPlainParameterValue (processor->parameters, id, v)) << id; }
};

TEST_F (StudioActions, EveryChildCallbackIsFilled)
{
    auto& e = *editor;
    auto& pool = e.effectsPool;
    auto& insp = e.inspector;
    // The && chain turns each std::function into a bool, which is false while it is empty. The
    // list is kept by hand, so a callback added to the pool has to be added here too, or nothing
    // checks that the editor fills it.
    const bool poolFilled = pool.onImportVideo && pool.onImportAudio && pool.onImportObjModel && pool.onImportModel
                            && pool.onImportShader && pool.onImportLogo && pool.onVisualModeSelected
                            && pool.onLivePreviewChanged && pool.onGridSizeChanged;
    EXPECT_TRUE (poolFilled);
    const bool inspectorFilled = insp.onOverlayTextChanged && insp.onParameterEditedByHand && insp.onImportModel
                                 && insp.onImportObjModel && insp.onImportShader && insp.onImportLogo
                                 && insp.onLogoToMediaTrack && insp.onClearLogo;
    EXPECT_TRUE (inspectorFilled);
    EXPECT_TRUE (e.projectHub.onApplySettings && e.projectHub.onToggleMaximize && e.projectHub.onClose);
    for (auto* b : std::initializer_list<juce::Button*> { &e.effectsPoolButton, &e.inspectorButton, &e.gpuButton,
                                                          &e.popoutButton, &e.settingsButton, &e.projectTab,
                                                          &e.editTimelineTab, &e.fxColorLabTab, &e.stageViewTab,
                                                          &e.deliverTab })
    {
        EXPECT_TRUE (b->onClick != nullptr) << b->getButtonText();
        // The editor sets the toggle state itself, as the GPU button's test shows. If a click also
        // flipped the state, the button would change twice and could show the opposite of what is
        // active.
        EXPECT_FALSE (b->getClickingTogglesState()) << b->getButtonText();
    }
    EXPECT_TRUE (e.projectMenu.onChange && e.newTrackMenu.onChange);
    EXPECT_TRUE (e.timelineEditor.onTrackSelected && e.timelineEditor.onExportRequested
                 && e.timelineEditor.onOpenProjectHub);
}

TEST_F (StudioActions, PoolAndInspectorCallbacksReachProcessorStageAndTimeline)
{
    auto& e = *editor;

    // Live preview and a picked mode drive the base grid.
    e.effectsPool.onLivePreviewChanged (false);
    // Turning live preview off clears the flag first, so the next check shows that picking a mode
    // sets it again by itself.
    EXPECT_FALSE (processor->baseGridWhenNoScene.load());
    e.effectsPool.onVisualModeSelected (12);
    EXPECT_TRUE (processor->baseGridWhenNoScene.load());

    // The live title goes to the project and to the stage's overlay at once.
    e.inspector.onOverlayTextChanged ("LIVE AT DAWN");
    EXPECT_EQ (processor->overlayTitleText, "LIVE AT DAWN");
    EXPECT_EQ (e.mainCanvas.overlayRenderer.titleText, "LIVE AT DAWN");

    // A hand edit lands in the automation of that parameter.
    model().automationLanes.push_back ({ "bloom_amount", { { 1.0, 0.1f, 0.0f } } });
    // The lane starts with one keyframe, value 0.1 at 1.0 s. The edit names its parameter by id,
    // and that id is what leads it to this lane, whose first keyframe must then read 0.7.
    e.inspector.onParameterEditedByHand ("bloom_amount", 0.7f);
    EXPECT_FLOAT_EQ (model().automationLanes.back().keyframes[0].val, 0.7f);

    // Clearing the logo forgets the file, the image and the emblem.
    processor->logoFile = writePng ("logo.png");
    // Assigning logoFile just records a path. The image is loaded here by hand so that the overlay
    // really holds one, and the check after onClearLogo proves that it was dropped.
    e.mainCanvas.overlayRenderer.loadLogoImage (processor->logoFile);
    ASSERT_TRUE (e.mainCanvas.overlayRenderer.logoImage.isValid());
    setPlain ("overlay_show_emblem", 1.0f);
    e.inspector.onClearLogo();
    EXPECT_EQ (processor->logoFile, juce::File());
    EXPECT_FALSE (e.mainCanvas.overlayRenderer.logoImage.isValid());
    EXPECT_EQ (plain ("overlay_show_emblem"), 0.0f);

    // The logo goes onto a new media track "M" at the playhead.
    processor->logoFile = writePng ("logo2.png");
    model().playheadSeconds = 3.0;
    // The count before the call is also the index the new track will get, because a media track is
    // appended at the end. With 5 tracks before, the new one is index 5, which is what the clip's
    // track must be.
    const auto tracks = model().tracks.size();
    const auto media = model().mediaClips.size();
    e.inspector.onLogoToMediaTrack();
    ASSERT_EQ (model().tracks.size(), tracks + 1);
    EXPECT_EQ (model().tracks.back().type, TimelineTrackType::Media);
    EXPECT_EQ (model().tracks.back().name, "M");
    EXPECT_EQ (model().tracks.back().activeAutomationParamID, "track_opacity");
    ASSERT_EQ (model().mediaClips.size(), media + 1);
    EXPECT_EQ (model().mediaClips.back().track, (int) tracks);
    EXPECT_DOUBLE_EQ (model().mediaClips.back().timelineStart, 3.0);
}

TEST_F (StudioActions, TimelinePanelCallbacksAndTheModesPickedInThePool)
{
    auto& e = *editor;

    // A selected track shows in the inspector; indices outside the track list change nothing.
    const int sceneTrack = model().getFirstTrackOfType (TimelineTrackType::Scene);
    const int lyricTrack = model().getFirstTrackOfType (TimelineTrackType::Lyrics);
    ASSERT_GE (lyricTrack, 0);
    e.timelineEditor.onTrackSelected (lyricTrack);
    EXPECT_EQ (e.inspector.shownTrackIndex, lyricTrack);
    EXPECT_EQ (e.inspector.shownTrackCode, model().getTrackCode (lyricTrack));
    EXPECT_EQ (e.inspector.shownTrackType, (int) TimelineTrackType::Lyrics);
    // The second value, the list's size, is the first index past the end. The inspector already
    // shows the lyric track, so any of these three that got through would be seen as a change of
    // shownTrackIndex.
    for (const int bad : { -1, (int) model().tracks.size(), 999 })
    {
        e.timelineEditor.onTrackSelected (bad);
        EXPECT_EQ (e.inspector.shownTrackIndex, lyricTrack) << bad;
    }

    // The timeline's project-hub request opens the hub in settings mode.
    e.timelineEditor.onOpenProjectHub();
    EXPECT_TRUE (e.projectHub.isVisible());
    EXPECT_FALSE (e.projectHub.isStartupMode());

    // A mode and a grid size picked in the pool go to the scene clip the timeline panel has selected.
    ASSERT_GE (sceneTrack, 0);
    // The test selects scene clip 1, so there have to be at least two. Using the second clip also
    // catches a handler that ignores the selection and writes to the first.
    ASSERT_GE (model().sceneClips.size(), 2u);
    // The selection is a pair: the kind says which clip list is meant and the index is a position
    // in that list. Set both together, since index 1 would mean another clip under another kind.
    e.timelineEditor.selectedClipKind = SelectedClipKind::Scene;
    e.timelineEditor.selectedClipIndex = 1;
    e.effectsPool.onVisualModeSelected (21);
    EXPECT_EQ (model().sceneClips[1].visualMode, 21);
    EXPECT_EQ (plain ("visual_mode"), 21.0f);
    // The arguments are rows, then columns. They differ so that a swap between the callback and
    // the clip would show.
    e.effectsPool.onGridSizeChanged (3, 2);
    EXPECT_EQ (model().sceneClips[1].gridRows, 3);
    EXPECT_EQ (model().sceneClips[1].gridCols, 2);

    // "Duplicate Selected Track" copies the selected track.
    const auto tracks = model().tracks.size();
    pick (e.newTrackMenu, 100);
    EXPECT_EQ (model().tracks.size(), tracks + 1);
}

TEST_F (StudioActions, HeaderButtonsTabsAndHubCallbacks)
{
    auto& e = *editor;

    // Settings button and PROJECT tab open the hub in settings mode; the hub's Close hides it.
    for (auto* opener : { static_cast<juce::Button*> (&e.settingsButton), static_cast<juce::Button*> (&e.projectTab) })
    {
        // The hub is put in startup mode before each click, so finding it in settings mode
        // afterwards proves that the click changed it and that it was not simply left that way by
        // the previous opener.
        e.projectHub.setStartupMode (true);
        click (*opener);
        EXPECT_TRUE (e.projectHub.isVisible());
        EXPECT_FALSE (e.projectHub.isStartupMode());
        e.projectHub.onClose();
        EXPECT_FALSE (e.projectHub.isVisible());
    }

    // The GPU button switches the stage's renderer and says which one runs.
    click (e.gpuButton);
    EXPECT_TRUE (e.mainCanvas.openGLEnabled.load());
    EXPECT_EQ (e.gpuButton.getButtonText(), "GPU: OpenGL Active");
    EXPECT_TRUE (e.gpuButton.getToggleState());
    click (e.gpuButton);
    EXPECT_FALSE (e.mainCanvas.openGLEnabled.load());
    EXPECT_EQ (e.gpuButton.getButtonText(), "GPU: Hybrid 3D");
    EXPECT_FALSE (e.gpuButton.getToggleState());

    // Applying the hub's settings copies them, hides the hub, picks the page and resyncs the children.
    e.mainCanvas.setOpenGLAccelerationEnabled (true);
    // The renderer and the title are changed behind the widgets' backs: neither the GPU button nor
    // the inspector's text box is told. Both are expected to be right after onApplySettings, so
    // that call has to refresh them from the canvas and the processor.
    processor->overlayTitleText = "FROM THE HUB";
    click (e.settingsButton);
    ProjectSettings s;
    s.name = "Night Drive";
    s.width = 1080;
    s.height = 1920;
    s.fps = 30;
    s.aspectLabel = "9:16 Vertical";
    // This flag decides the page that applying the settings leads to: false gives the FX and
    // colour page, true, tried at the end of the test, the timeline page.
    s.openTimelineEditor = false;
    e.projectHub.onApplySettings (s);
    EXPECT_EQ (e.projectSettings.name, "Night Drive");
    EXPECT_EQ (e.projectSettings.width, 1080);
    EXPECT_EQ (e.projectSettings.aspectLabel, "9:16 Vertical");
    EXPECT_FALSE (e.projectSettings.openTimelineEditor);
    EXPECT_FALSE (e.projectHub.isVisible());
    EXPECT_EQ (e.currentWorkspacePage, StudioWorkspacePage::FxAndColorLab);
    EXPECT_EQ (e.gpuButton.getButtonText(), "GPU: OpenGL Active");
    EXPECT_EQ (e.projectHub.getSettings().name, "Night Drive");
    EXPECT_EQ (e.inspector.liveTextBox.getText(), "FROM THE HUB");

    s.openTimelineEditor = true;
    e.projectHub.onApplySettings (s);
    EXPECT_EQ (e.currentWorkspacePage, StudioWorkspacePage::EditAndTimeline);
    e.mainCanvas.setOpenGLAccelerationEnabled (false);
}

TEST_F (StudioActions, ProjectMenuStartsBlankAndDemoProjectsKeepingTheFormat)
{
    auto& e = *editor;
    // What the two menu commands should reset is first given a value of its own here, because a
    // field still at its default would pass the checks even if nothing had reset it.
    processor->currentProjectFile = (dir / "kept.alproj").getFullPathName();
    processor->overlayTitleText = "OLD TITLE";
    processor->logoFile = dir / "a.png";
    processor->objFile = dir / "a.obj";
    processor->fragFile = dir / "a.frag";
    e.projectSettings.width = 1080;
    e.projectSettings.fps = 24;
    setPlain ("overlay_show_emblem", 1.0f);
    setPlain ("overlay_enabled", 0.0f);
    // The demo project leaves this gain alone and a blank project sets it back to 0. The demo has
    // to be loaded first: after a blank project the 6.0 would be gone and its survival could not
    // be checked.
    setPlain ("master_gain", 6.0f);
    processor->setTileOverride (3, true, 12, 2);

    pick (e.projectMenu, 2); // Load Demo Project
    EXPECT_EQ (e.projectSettings.name, "Auralith Demo Project");
    EXPECT_EQ (plain ("overlay_show_emblem"), 0.0f);
    EXPECT_EQ (plain ("overlay_enabled"), 1.0f); // the demo's lyric lines show
    EXPECT_EQ (plain ("master_gain"), 6.0f); // other parameters keep their values
    EXPECT_TRUE (processor->overlayTitleText.isEmpty());
    EXPECT_EQ (processor->logoFile, juce::File());
    EXPECT_EQ (processor->objFile, juce::File());
    EXPECT_EQ (processor->fragFile, juce::File());
    EXPECT_FALSE (processor->getTileOverride (3).enabled);
    EXPECT_EQ (model().sceneClips.size(), 4u);
    EXPECT_EQ (e.projectHub.getSettings().name, "Auralith Demo Project");

    // The demo load has just emptied the title, so it is filled again to give the blank project
    // something to clear.
    processor->overlayTitleText = "AGAIN";
    pick (e.projectMenu, 1); // New Blank Project
    EXPECT_EQ (e.projectSettings.name, "New Blank Project");
    EXPECT_EQ (plain ("master_gain"), 0.0f);
    EXPECT_TRUE (processor->overlayTitleText.isEmpty());
    EXPECT_TRUE (e.inspector.liveTextBox.isEmpty());
    EXPECT_EQ (model().lyricClips.size(), 0u);

    // A new project has no file of its own, so saving it never overwrites the one before; the
    // delivery format stays as it was.
    EXPECT_TRUE (processor->currentProjectFile.isEmpty());
    EXPECT_EQ (e.projectSettings.width, 1080);
    EXPECT_EQ (e.projectSettings.fps, 24);

    // Unknown ids do nothing.
    const auto tracks = model().tracks;
    // Id 0 is what a juce::ComboBox reports when nothing is selected, so the handler has to accept
    // it quietly. The tracks were copied by value beforehand, so the comparison covers the full
    // list and not just its length.
    e.handleProjectMenuSelection (0);
    e.handleProjectMenuSelection (8);
    EXPECT_EQ (model().tracks, tracks);
}

TEST_F (StudioActions, NewTrackMenuAddsTracksWithTheirFirstClipAtThePlayhead)
{
    auto& e = *editor;
    ASSERT_DOUBLE_EQ (model().getTotalDurationSeconds(), 16.0);

    // A scene track runs from the playhead to the end of the timeline, at least 4 seconds.
    struct SceneCase
    {
        double playhead, expectedDuration;
    };
    // The duration is the larger of 4 s and what is left of the 16 s timeline. From 2 s that is 16
    // - 2 = 14. From 14 s just 2 s are left, so it becomes 4 and the clip ends at 18 s. The order
    // matters: the first clip ends exactly at 16 s and leaves the total unchanged for the second
    // case.
    for (const auto c : { SceneCase { 2.0, 14.0 }, SceneCase { 14.0, 4.0 } })
    {
        model().playheadSeconds = c.playhead;
        const auto n = model().tracks.size();
        pick (e.newTrackMenu, 1);
        ASSERT_EQ (model().tracks.size(), n + 1);
        EXPECT_EQ (model().tracks.back().type, TimelineTrackType::Scene);
        // This reference points into the vector and is good until the next clip is added, so it is
        // taken anew in each round, after the pick.
        const auto& clip = model().sceneClips.back();
        EXPECT_EQ (clip.track, (int) n);
        EXPECT_EQ (clip.name, getVisualModeNames()[0]);
        EXPECT_DOUBLE_EQ (clip.start, c.playhead);
        EXPECT_DOUBLE_EQ (clip.duration, c.expectedDuration);
        EXPECT_EQ (clip.visualMode, 0);
        EXPECT_EQ (clip.factoryPreset, -1);
        EXPECT_EQ (clip.gridRows, 1);
        EXPECT_EQ (clip.gridCols, 1);
        // The new track is selected in the timeline panel and shown in the inspector.
        EXPECT_EQ (e.timelineEditor.selectedTrackIndex, (int) n);
        EXPECT_EQ (e.inspector.shownTrackIndex, (int) n);
    }

    model().playheadSeconds = 5.0;
    auto n = model().tracks.size();
    // Switched off first so that the check below shows the menu command switching it on. Otherwise
    // the new title would sit on the timeline without being drawn on the stage.
    setPlain ("overlay_enabled", 0.0f);
    pick (e.newTrackMenu, 2);
    ASSERT_EQ (model().tracks.size(), n + 1);
    EXPECT_EQ (model().tracks.back().type, TimelineTrackType::Lyrics);
    EXPECT_EQ (plain ("overlay_enabled"), 1.0f);
    EXPECT_EQ (model().lyricClips.back().text, "DOUBLE-CLICK TO EDIT TITLE");
    EXPECT_DOUBLE_EQ (model().lyricClips.back().start, 5.0);
    EXPECT_DOUBLE_EQ (model().lyricClips.back().end, 9.0);
    EXPECT_EQ (model().lyricClips.back().track, (int) n);
    EXPECT_EQ (e.timelineEditor.selectedTrackIndex, (int) n);

    n = model().tracks.size();
    pick (e.newTrackMenu, 7);
    ASSERT_EQ (model().tracks.size(), n + 1);
    EXPECT_EQ (model().tracks.back().type, TimelineTrackType::FX);
    EXPECT_EQ (model().fxClips.back().name, "Snap Filter");
    EXPECT_EQ (model().fxClips.back().filterType, FXFilterType::Glitch);
    EXPECT_DOUBLE_EQ (model().fxClips.back().duration, 4.0);
    EXPECT_FLOAT_EQ (model().fxClips.back().intensity, 1.0f);
    EXPECT_EQ (model().fxClips.back().track, (int) n);
    EXPECT_EQ (e.inspector.shownTrackIndex, (int) n);

    // The synth loop before the host prepared the processor: 48000 Hz.
    ASSERT_EQ (processor->getSampleRate(), 0.0);
    n = model().tracks.size();
    // Audio tracks fill the first indices, so a new one goes in right after them and pushes the
    // visual tracks down by one. With 1 audio track it becomes index 1. Its index is therefore
    // read before the pick, and neither tracks.back() nor the old track count would find it.
    const int newAudioTrack = model().getNumAudioTracks(); // audio tracks stay above the visual ones
    pick (e.newTrackMenu, 4);
    ASSERT_EQ (model().tracks.size(), n + 1);
    EXPECT_EQ (model().tracks[(size_t) newAudioTrack].type, TimelineTrackType::Audio);
    EXPECT_EQ (model().audioClips.back().track, newAudioTrack);
    EXPECT_DOUBLE_EQ (model().audioClips.back().sampleRate, 48000.0);
    EXPECT_NEAR (model().audioClips.back().duration, 16.0, 0.01);
    EXPECT_EQ (e.timelineEditor.selectedTrackIndex, newAudioTrack);
    EXPECT_EQ (e.inspector.shownTrackIndex, newAudioTrack);

    // Id 5 and ids the menu does not have add nothing.
    const auto tracks = model().tracks;
    e.handleNewTrackMenuSelection (5);
    e.handleNewTrackMenuSelection (42);
    EXPECT_EQ (model().tracks, tracks);
}

TEST_F (StudioActions, SaveNamesAndTheFileWritten)
{
    auto& e = *editor;
    struct NameCase
    {
        const char* project;
        const char* file;
    };
    // A space and each character that file systems reserve become one underscore apiece, and runs
    // are not merged: the colon and the space in "Set: A/B" give two in a row, hence "Set__A_B".
    // The extension is added afterwards.
    for (const auto c : { NameCase { "Set: A/B", "Set__A_B.alproj" },
                          NameCase { "Untitled Auralith Project", "Untitled_Auralith_Project.alproj" },
                          NameCase { "a\\b?c*d\"e<f>g|h", "a_b_c_d_e_f_g_h.alproj" } })
        EXPECT_EQ (GlowdeckEditor::toDefaultSaveName (c.project), c.file) << c.project;

    // The proposal: the current project file when there is one, else the name in the home folder.
    e.projectSettings.name = "Set: A/B";
    // No project file is set yet, so the proposal is built from the project's name. Once a save
    // has set one, the same call returns that file and the open chooser starts in its folder, as
    // checked after the loop.
    EXPECT_EQ (e.getProposedSaveFile(), home.get().getChildFile ("Set__A_B.alproj"));
    EXPECT_EQ (e.getOpenChooserStartFolder(), home.get());

    // Whatever extension was chosen, an ".alproj" file is written and becomes the current project.
    struct SaveCase
    {
        const char* chosen;
        const char* written;
    };
    e.projectSettings.name = "Saved Set";
    // The three written names differ and none exists beforehand, so no overwrite question may come
    // up. The last save decides the current project file, and the checks after the loop rely on
    // that being take.alproj.
    for (const auto c : { SaveCase { "song.xml", "song.alproj" }, SaveCase { "plain", "plain.alproj" },
                          SaveCase { "take.alproj", "take.alproj" } })
    {
        e.saveProjectChosen (dir / c.chosen);
        EXPECT_EQ (rootOf (dir / c.written), "AuralithProject/Saved Set") << c.chosen;
        EXPECT_EQ (processor->currentProjectFile, (dir / c.written).getFullPathName());
    }
    // The extension is replaced, not appended, and nothing is left under the name that was typed.
    EXPECT_FALSE ((dir / "song.xml").exists());
    EXPECT_EQ (e.getProposedSaveFile(), dir / "take.alproj");
    EXPECT_EQ (e.getOpenChooserStartFolder(), dir.get());
    EXPECT_TRUE (e.overwriteQuestions.empty());
    EXPECT_TRUE (e.failures.empty());

    // A cancelled chooser does nothing.
    e.saveProjectChosen (juce::File());
    EXPECT_EQ (processor->currentProjectFile, (dir / "take.alproj").getFullPathName());
}

TEST_F (StudioActions, ForcingTheExtensionOntoAnExistingFileAsksFirst)
{
    auto& e = *editor;
    const auto existing = writeText ("song.alproj", "<AuralithProject name=\"Keep Me\"/>");
    e.projectSettings.name = "New Take";

    // A file chooser can ask about replacing the name the user picked, but song.xml does not
    // exist. The clash appears once the extension has become .alproj, so the editor has to ask for
    // itself, and it writes nothing until the answer arrives in saveOverwriteAnswered.
    e.saveProjectChosen (dir / "song.xml");
    ASSERT_EQ (e.overwriteQuestions.size(), 1u);
    EXPECT_EQ (e.overwriteQuestions[0], existing);
    EXPECT_EQ (rootOf (existing), "AuralithProject/Keep Me");

    // A refusal must leave two things alone: the file on disk and the current project path. If the
    // path were set here, the next plain save would go to the very file the user wanted to keep.
    e.saveOverwriteAnswered (existing, false);
    EXPECT_EQ (rootOf (existing), "AuralithProject/Keep Me");
    EXPECT_TRUE (processor->currentProjectFile.isEmpty());

    e.saveOverwriteAnswered (existing, true);
    EXPECT_EQ (rootOf (existing), "AuralithProject/New Take");
    EXPECT_EQ (processor->currentProjectFile, existing.getFullPathName());
}

TEST_F (StudioActions, AFailedSaveShowsAnAlertAndKeepsTheCurrentFile)
{
    auto& e = *editor;
    processor->currentProjectFile = (dir / "before.alproj").getFullPathName();

    // The parent folder is absent and saving must not create it. The alert has to carry both the
    // full path and the reason, and the project keeps pointing at the file it had before.
    const auto nowhere = (dir / "missing folder").getChildFile ("set.alproj");
    e.saveProjectChosen (nowhere);
    ASSERT_EQ (e.failures.size(), 1u);
    EXPECT_EQ (e.failures[0].title, "Could not save the project");
    EXPECT_TRUE (e.failures[0].message.contains (nowhere.getFullPathName()));
    EXPECT_TRUE (e.failures[0].message.contains ("folder does not exist"));
    EXPECT_FALSE (nowhere.exists());
    EXPECT_EQ (processor->currentProjectFile, (dir / "before.alproj").getFullPathName());

    // A folder in the way of the file.
    ASSERT_TRUE ((dir / "blocked.alproj").createDirectory().wasOk());
    e.saveProjectChosen (dir / "blocked.xml");
    // The answer is yes, but a file cannot take the place of a folder, so the save still fails
    // after the question. The failures list was not cleared in between, which is why 2 are
    // expected.
    e.saveOverwriteAnswered (dir / "blocked.alproj", true);
    ASSERT_EQ (e.failures.size(), 2u);
    EXPECT_EQ (processor->currentProjectFile, (dir / "before.alproj").getFullPathName());
}

TEST_F (StudioActions, OpeningAProjectFillsTheSettingsAndResyncsTheChildren)
{
    auto& e = *editor;
    processor->overlayTitleText = "SAVED TITLE";
    // Saves one known state, then the title is changed and the current file cleared. Without those
    // changes a successful open could not be told from one that did nothing, nor a failed open
    // from one that loaded half the project.
    ASSERT_TRUE (processor->saveProjectToFile (dir / "show.alproj", "Show Night", 1280, 720, 30));
    processor->overlayTitleText = "CHANGED";
    processor->currentProjectFile.clear();

    // Missing files and failed loads change nothing and tell the user which file and why, as the
    // hub does; a cancelled chooser says nothing.
    const auto tracks = model().captureSnapshot();
    const auto mode = plain ("visual_mode");
    struct FailedOpen
    {
        juce::File file;
        const char* reason;
    };
    // Four ways to fail: no such file, text that is not XML, well-formed XML with a foreign root
    // tag, and a file of zero bytes. The second and third give the user the same reason. The list
    // is cleared in each round, so the count of 1 is per file.
    for (const auto& f : { FailedOpen { dir / "gone.alproj", "does not exist" },
                           FailedOpen { writeText ("broken.alproj", "not xml at all"), "not an Auralith project" },
                           FailedOpen { writeText ("foreign.alproj", "<Other/>"), "not an Auralith project" },
                           FailedOpen { writeText ("empty.alproj", ""), "empty" } })
    {
        e.failures.clear();
        e.openProjectChosen (f.file);
        ASSERT_EQ (e.failures.size(), 1u) << f.file.getFullPathName();
        EXPECT_EQ (e.failures[0].title, "Could not open the project");
        EXPECT_TRUE (e.failures[0].message.contains (f.file.getFullPathName())) << e.failures[0].message;
        EXPECT_TRUE (e.failures[0].message.contains (f.reason)) << e.failures[0].message;
    }
    e.failures.clear();
    e.openProjectChosen (juce::File());
    EXPECT_TRUE (e.failures.empty());
    EXPECT_EQ (e.projectSettings.name, "Untitled Auralith Project");
    EXPECT_EQ (e.projectSettings.width, 1920);
    EXPECT_EQ (processor->overlayTitleText, "CHANGED");
    EXPECT_TRUE (processor->currentProjectFile.isEmpty());
    EXPECT_TRUE (model().captureSnapshot() == tracks);
    EXPECT_EQ (plain ("visual_mode"), mode);

    // Applying the hub's settings picks a page, opening a project must not. The stage page is set
    // first because neither choice of the hub leads to it, so a page change would show.
    e.setWorkspacePage (StudioWorkspacePage::StageView);
    e.openProjectChosen (dir / "show.alproj");
    EXPECT_EQ (e.projectSettings.name, "Show Night");
    EXPECT_EQ (e.projectSettings.width, 1280);
    EXPECT_EQ (e.projectSettings.height, 720);
    EXPECT_EQ (e.projectSettings.fps, 30);
    EXPECT_EQ (e.projectHub.getSettings().name, "Show Night");
    EXPECT_EQ (e.inspector.liveTextBox.getText(), "SAVED TITLE");
    EXPECT_EQ (processor->currentProjectFile, (dir / "show.alproj").getFullPathName());
    EXPECT_EQ (e.currentWorkspacePage, StudioWorkspacePage::StageView); // the page stays
}

TEST_F (StudioActions, OpeningAProjectWithUnreadFilesSaysWhichInOneAlertAndKeepsTheReferences)
{
    auto& e = *editor;
    // After four filler bytes the text has "ftyp" and "M4A ", the way an MP4 container begins,
    // though no audio follows. The alert is expected to name that format instead of just calling
    // the file unreadable.
    const auto song = writeText ("song.m4a", "....ftypM4A not audio the studio reads");
    processor->objFile = writeText ("shape.obj", "no vertex at all");
    {
        const juce::ScopedLock sl (model().lock);
        // The clips are put into the model by hand because an import refuses audio it cannot read
        // and adds nothing, as a later test checks. The lock is held while the lists change, since
        // worker threads use them too, and the braces release it before the project is saved.
        AudioClip clip;
        clip.sourceFile = song.getFullPathName();
        clip.duration = 4.0;
        clip.sampleRate = 48000.0;
        model().audioClips.push_back (clip);
        MediaClip video;
        video.sourceFile = (dir / "gone.mp4").getFullPathName();
        model().mediaClips.push_back (video);
    }
    ASSERT_TRUE (processor->saveProjectToFile (dir / "unread.alproj", "Unread", 1280, 720, 30));

    e.failures.clear();
    e.openProjectChosen (dir / "unread.alproj");
    ASSERT_EQ (e.failures.size(), 1u);
    EXPECT_EQ (e.failures[0].title, "Some files of the project could not be read");
    // The message is split into lines and each expected text must equal a full line. That pins
    // down one line per unread file, with the kind of input, its path and its reason, and leaves
    // the order of the lines open.
    juce::StringArray lines;
    lines.addLines (e.failures[0].message);
    EXPECT_TRUE (lines.contains ("Cannot read the audio clip " + song.getFullPathName()
                                 + ": M4A audio (MP4 container) is a format the studio does not read")) << e.failures[0].message;
    EXPECT_TRUE (lines.contains ("Cannot read the video clip " + (dir / "gone.mp4").getFullPathName() + ": it does not exist"))
        << e.failures[0].message;
    EXPECT_TRUE (lines.contains ("Cannot read the 3D model " + (dir / "shape.obj").getFullPathName()
                                 + ": it is damaged, holds no geometry, or is too large to load as a 3D model")) << e.failures[0].message;

    // The project is open and keeps every reference, so saving it loses none.
    EXPECT_EQ (processor->currentProjectFile, (dir / "unread.alproj").getFullPathName());
    EXPECT_EQ (processor->objFile, dir / "shape.obj");
    const auto saved = model().saveToXml();
    EXPECT_TRUE (saved->toString().contains (song.getFullPathName()));
    EXPECT_TRUE (saved->toString().contains ((dir / "gone.mp4").getFullPathName()));

    // A project whose files all read opens without an alert.
    processor->objFile = juce::File();
    {
        // A single unread reference would bring the alert back, so both clip lists are emptied as
        // well as the model file cleared just before.
        const juce::ScopedLock sl (model().lock);
        model().audioClips.clear();
        model().mediaClips.clear();
    }
    ASSERT_TRUE (processor->saveProjectToFile (dir / "whole.alproj", "Whole", 1280, 720, 30));
    e.failures.clear();
    e.openProjectChosen (dir / "whole.alproj");
    EXPECT_TRUE (e.failures.empty());
}

TEST_F (StudioActions, MediaAndAudioImportsFromGeneratedFiles)
{
    auto& e = *editor;
    model().playheadSeconds = 2.5;

    // An image becomes a media clip at the playhead.
    auto media = model().mediaClips.size();
    e.videoImportChosen (writePng ("still.png"));
    ASSERT_EQ (model().mediaClips.size(), media + 1);
    EXPECT_DOUBLE_EQ (model().mediaClips.back().timelineStart, 2.5);
    EXPECT_TRUE (model().mediaClips.back().sourceFile.endsWith ("still.png"));

    // A WAV file goes on a new Audio track named after it.
    auto tracks = model().tracks.size();
    const int newTrack = model().getNumAudioTracks();
    e.audioImportChosen (writeWav ("kick loop.wav", 0.5));
    ASSERT_EQ (model().tracks.size(), tracks + 1);
    EXPECT_EQ (model().tracks[(size_t) newTrack].type, TimelineTrackType::Audio);
    EXPECT_EQ (model().tracks[(size_t) newTrack].name, "kick loop");
    // The clip is looked up by name, so the test does not depend on where in the list an import
    // puts it. The iterator is used before the next import, which may move the list's storage.
    const auto clip = std::find_if (model().audioClips.begin(), model().audioClips.end(),
                                    [] (const AudioClip& c) { return c.name.startsWith ("kick loop"); });
    ASSERT_NE (clip, model().audioClips.end());
    EXPECT_EQ (clip->track, newTrack);
    EXPECT_DOUBLE_EQ (clip->timelineStart, 2.5);

    // A media file chosen in the audio chooser becomes a media clip; no Audio track is added.
    tracks = model().tracks.size();
    media = model().mediaClips.size();
    const auto audioTracks = model().getNumAudioTracks();
    // The movie has no sound, so it could not become an audio clip. The unchanged number of audio
    // tracks shows that none was made for it and left empty.
    e.audioImportChosen (writeMovie ("clip.mov"));
    EXPECT_EQ (model().mediaClips.size(), media + 1);
    EXPECT_EQ (model().getNumAudioTracks(), audioTracks);

    // Files that are gone and cancelled choosers change nothing.
    const auto before = model().tracks;
    media = model().mediaClips.size();
    for (const auto& f : { dir / "gone.png", juce::File() })
    {
        e.videoImportChosen (f);
        e.audioImportChosen (f);
        e.logoImportChosen (f);
    }
    EXPECT_EQ (model().tracks, before);
    EXPECT_EQ (model().mediaClips.size(), media);
    EXPECT_EQ (processor->logoFile, juce::File());
    EXPECT_EQ (plain ("overlay_enabled"), 0.0f) << "no logo, nothing turned on";

    // A named pipe chosen as a logo is refused at once (opening it would wait for a writer).
    const auto fifo = dir / "pipe.png";
    // The pipe exists and has an image's extension, so neither a check for existence nor one on
    // the name turns it away. It has to be recognised as something other than a regular file
    // before it is opened.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    e.logoImportChosen (fifo);
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (10)); // a hang guard
    EXPECT_EQ (processor->logoFile, juce::File());
    EXPECT_EQ (model().mediaClips.size(), media);
}

// Importing a file that is not audio (text named .wav, a JPEG named .mp3) adds nothing, leaves Undo
// with nothing to undo and says why.
TEST_F (StudioActions, AnAudioImportThatFailsAddsNothingAndSaysWhy)
{
    auto& e = *editor;
    juce::StringArray notices;
    // Import failures are told through the timeline's showNotice and not through the editor's
    // failures list, so that function is replaced by one that records. It refers to the local list
    // above and must not be called once this test has ended.
    e.timelineEditor.showNotice = [&] (const juce::String& title, const juce::String& message) {
        notices.add (title + ": " + message);
    };
    const auto jpeg = dir / "notreally.mp3";
    {
        juce::Image img (juce::Image::RGB, 32, 16, true);
        // The surrounding braces close the stream, so the JPEG is complete on disk before the
        // import reads it.
        juce::FileOutputStream out (jpeg);
        ASSERT_TRUE (juce::JPEGImageFormat().writeImageToStream (img, out));
    }
    // Starting from an empty history makes canUndo a direct answer to whether the failed import
    // left a step behind.
    model().undoManager.clearUndoHistory();
    const auto before = model().captureSnapshot();

    for (const auto& file : { writeText ("fake.wav", "not a sound at all"), jpeg })
    {
        SCOPED_TRACE (file.getFileName());
        notices.clear();
        e.audioImportChosen (file);
        EXPECT_TRUE (model().captureSnapshot() == before) << "no empty track named after the file";
        EXPECT_FALSE (model().undoManager.canUndo());
        e.keyPressed (key ('z', juce::ModifierKeys::commandModifier));
        EXPECT_TRUE (model().captureSnapshot() == before) << "Undo has nothing to take back";
        // An undo that took something back would have made a redo possible. Together with the
        // unchanged snapshot this shows that the shortcut found nothing to do.
        EXPECT_FALSE (model().undoManager.canRedo());
        ASSERT_EQ (notices.size(), 1);
        EXPECT_TRUE (notices[0].startsWith ("Import Audio: \"" + file.getFileName() + "\" was not imported: ")) << notices[0];
    }
}

// A track imported above the selected one leaves the timeline's highlight, the inspector and the
// stage's drop target on the track the user clicked; so does a track removed above it.
TEST_F (StudioActions, TheSelectedTrackStaysSelectedWhenATrackGoesInAboveIt)
{
    standalone(); // the studio page, with the timeline laid out
    auto& e = *editor;
    auto& t = e.timelineEditor;
    const int lyricTrack = model().getFirstTrackOfType (TimelineTrackType::Lyrics);
    ASSERT_GE (lyricTrack, 0);
    ASSERT_FALSE (model().lyricClips.empty());
    const auto& lyric = model().lyricClips.front();
    ASSERT_EQ (lyric.track, lyricTrack);
    const auto lyricName = model().tracks[(size_t) lyricTrack].name;

    // A click on the lyric clip selects its track.
    const int x = juce::roundToInt (t.timeSecondsToX (lyric.start + 0.5 * (lyric.end - lyric.start)));
    leftDrag (t, { x, t.trackIndexToY (lyricTrack) + 12 }, {});
    ASSERT_EQ (t.selectedTrackIndex, lyricTrack);
    ASSERT_EQ (e.inspector.shownTrackName, lyricName);

    // Runs the pending messages first, so that whatever the track change posted has arrived. The
    // track's index is then looked up afresh, because it moves with each change above it. The
    // selection is held in several places, in the timeline panel, the model and the inspector, and
    // they must agree on that new index while the name stays the same.
    auto expectOnTheLyricTrack = [&] (const juce::String& after) {
        SCOPED_TRACE (after);
        pumpMessages (50);
        const int now = model().getFirstTrackOfType (TimelineTrackType::Lyrics);
        EXPECT_EQ (t.selectedTrackIndex, now);
        EXPECT_EQ (model().selectedTrackIndex.load(), now);
        EXPECT_EQ (t.selectedTracks, std::set<int> { now });
        EXPECT_EQ (e.inspector.shownTrackIndex, now);
        EXPECT_EQ (e.inspector.shownTrackName, lyricName);
        EXPECT_EQ (e.inspector.shownTrackCode, model().getTrackCode (now));
    };

    // The new audio track goes in at index 1, above the lyric track, whose index grows by one. A
    // selection kept as a bare number would now point at the track before it.
    e.audioImportChosen (writeWav ("a.wav", 1.0));
    ASSERT_EQ (model().tracks[1].name, "a");
    expectOnTheLyricTrack ("an audio file imported onto a new track");

    // The first argument is the track's index and the second the chosen menu entry, which here
    // removes the track. M1 returns to index 1 and the lyric track's index drops by one again, so
    // the selection has to follow in this direction too.
    t.handleTrackHeaderMenuResult (1, 2, {});
    ASSERT_EQ (model().tracks[1].name, "M1");
    expectOnTheLyricTrack ("the new track removed again");
}

TEST_F (StudioActions, ModelShaderAndLogoImports)
{
    auto& e = *editor;
    // Mode 3 is a marker: it is neither of the custom slots, 74 for a model and 72 for a shader,
    // so an import that failed but still switched the mode would be noticed.
    setPlain ("visual_mode", 3.0f);

    // Models that fail to load change nothing.
    e.modelImportChosen (writeText ("broken.obj", "this is not a model"));
    e.modelImportChosen (dir / "gone.obj");
    EXPECT_EQ (plain ("visual_mode"), 3.0f);
    EXPECT_EQ (processor->objFile, juce::File());

    // A loading model becomes the custom model and the mode switches to the custom model slot.
    const auto obj = writeText ("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // With scene clip 0 selected, the new mode has to reach that clip as well as the parameter.
    // The selection stays in place for the shader import further down, which is checked on the
    // same clip.
    e.timelineEditor.selectedClipKind = SelectedClipKind::Scene;
    e.timelineEditor.selectedClipIndex = 0;
    e.modelImportChosen (obj);
    EXPECT_EQ (processor->objFile, obj);
    EXPECT_EQ (plain ("visual_mode"), 74.0f);
    EXPECT_EQ (model().sceneClips[0].visualMode, 74);

    // A shader that cannot be loaded changes nothing.
    setPlain ("visual_mode", 3.0f);
    e.shaderImportChosen (writeText ("empty.frag", ""));
    e.shaderImportChosen (dir / "gone.frag");
    EXPECT_EQ (plain ("visual_mode"), 3.0f);
    EXPECT_EQ (processor->fragFile, juce::File());
    EXPECT_FALSE (e.mainCanvas.shaderRecompilePending.load());

    // A shader that loads becomes the custom shader, due for recompiling, and the mode its slot.
    const auto frag = writeText ("glow.frag", "void mainImage (out vec4 fragColor, in vec2 fragCoord)\n"
                                              "{ fragColor = vec4 (fragCoord.x / iResolution.x, 0.2, 0.8, 1.0); }\n");
    // An accepted shader is not compiled by the import itself: it sets a flag for the stage to act
    // on later. The two refused shaders above must leave that flag down.
    e.shaderImportChosen (frag);
    EXPECT_EQ (processor->fragFile, frag);
    EXPECT_TRUE (e.mainCanvas.shaderRecompilePending.load());
    EXPECT_EQ (plain ("visual_mode"), 72.0f);
    EXPECT_EQ (model().sceneClips[0].visualMode, 72);

    // A logo is the overlay's image and a media clip at the playhead, and switches the overlay on;
    // the emblem is not touched.
    setPlain ("overlay_show_emblem", 0.0f);
    // The overlay and the emblem both start at 0, so the checks can tell them apart: the import
    // has to raise the first and leave the second.
    setPlain ("overlay_enabled", 0.0f);
    model().playheadSeconds = 1.0;
    const auto media = model().mediaClips.size();
    const auto logo = writePng ("logo.png");
    ASSERT_EQ (plain ("overlay_enabled"), 0.0f);
    e.logoImportChosen (logo);
    EXPECT_EQ (plain ("overlay_enabled"), 1.0f) << "an imported logo is shown";
    EXPECT_TRUE (e.inspector.overlayToggle.getToggleState());
    EXPECT_EQ (processor->logoFile, logo);
    EXPECT_TRUE (e.mainCanvas.overlayRenderer.logoImage.isValid());
    ASSERT_EQ (model().mediaClips.size(), media + 1);
    EXPECT_DOUBLE_EQ (model().mediaClips.back().timelineStart, 1.0);
    EXPECT_EQ (plain ("overlay_show_emblem"), 0.0f);
    EXPECT_EQ (plain ("overlay_enabled"), 1.0f);
}

TEST_F (StudioActions, ChoosersLiveInTheirSlotsAndAnswerOnlyALiveEditor)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    auto& e = *editor;
    auto* modal = juce::ModalComponentManager::getInstance();

    e.saveProjectInteractive();
    ASSERT_NE (e.getProjectChooser(), nullptr);
    // Saving and opening share one slot, so the save chooser closes as this one opens. The
    // messages are pumped before counting, since dialogs come and go through the message queue,
    // and 1 modal window must be left.
    e.openProjectInteractive(); // replaces the save chooser
    pumpMessages (50);
    EXPECT_EQ (modal->getNumModalComponents(), 1);

    // Import commands share one slot; a second import replaces the first.
    for (auto* cb : { &e.effectsPool.onImportVideo, &e.effectsPool.onImportAudio, &e.effectsPool.onImportObjModel,
                      &e.effectsPool.onImportShader, &e.effectsPool.onImportLogo })
        (*cb)();
    // This callback takes a file pattern and a title, so it cannot join the loop over the
    // callbacks without arguments. After it the count is 2: one chooser in the project slot and
    // the latest one in the import slot.
    e.effectsPool.onImportModel ("*.glb", "Pick a model");
    pumpMessages (50);
    ASSERT_NE (e.getImportChooser(), nullptr);
    EXPECT_EQ (modal->getNumModalComponents(), 2);

    // "+ Media Track" with a logo whose file was deleted opens the video chooser instead.
    processor->logoFile = dir / "deleted.png";
    const auto tracks = model().tracks.size();
    // The logo's path is set but its file is gone, so no track may be added. The video chooser
    // takes the import slot from the model chooser, which is why the count stays at 2.
    e.inspector.onLogoToMediaTrack();
    EXPECT_EQ (model().tracks.size(), tracks);
    pumpMessages (50);
    EXPECT_EQ (modal->getNumModalComponents(), 2);

    // An editor that goes while its choosers are open takes them with it.
    editor.reset();
    pumpMessages (50);
    EXPECT_EQ (modal->getNumModalComponents(), 0);
}

TEST_F (StudioActions, ThePlainEditorShowsItsSaveFailureInAnAlert)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    // The fixture's editor records its failures instead of showing them. This one is the plain
    // class on the same processor, so that the real alert window is opened.
    GlowdeckEditor plainEditor (*processor);
    plainEditor.saveProjectChosen ((dir / "missing folder").getChildFile ("x.alproj"));
    pumpMessages (50);
    auto* alert = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Could not save the project");
    // Closes the alert and lets the messages run so that the window is gone. Left open, it would
    // still count as modal for a later test in the same program.
    alert->exitModalState (0);
    pumpMessages (50);
}
} // namespace

TEST_F (StudioActions, ARestoredSessionWhoseFilesCannotBeReadSaysSoNamingThemOnce)
{
    // A session saved with a song and a photo, both deleted since (a renamed project folder).
    const auto song = writeWav ("song.wav", 0.5);
    const auto photo = writePng ("photo.png");
    juce::MemoryBlock state;
    {
        // A separate processor makes the session, so the fixture's own one has never loaded these
        // files and must read them from disk on restore. It is gone by the time the files are
        // deleted.
        GlowdeckProcessor source;
        source.timelineModel.resetToBlankProject();
        ASSERT_TRUE (source.timelineModel.importAudioFile (song, 0.0, -1));
        ASSERT_TRUE (source.timelineModel.importVideoFile (photo, 0.0, -1, false));
        source.getStateInformation (state);
    }
    ASSERT_TRUE (song.deleteFile());
    ASSERT_TRUE (photo.deleteFile());

    // Files are read in the background and the warning is raised on the message thread, so
    // messages have to be pumped while waiting. It stops once loading is over and a failure is
    // recorded, or after 6000 rounds of 10 ms, about a minute. In that case the check that follows
    // reports the empty list.
    const auto waitForWarning = [] (RecordingEditor& e, GlowdeckProcessor& p) {
        for (int i = 0; i < 6000 && (p.timelineModel.isLoadingMedia() || e.failures.empty()); ++i)
            pumpMessages (10);
    };
    const auto expectNamed = [&] (const RecordingEditor& e) {
        ASSERT_EQ (e.failures.size(), 1u);
        EXPECT_EQ (e.failures[0].title, "Some files of the project could not be read");
        juce::StringArray lines;
        lines.addLines (e.failures[0].message);
        EXPECT_TRUE (lines.contains ("Cannot read the audio clip " + song.getFullPathName() + ": it does not exist"))
            << e.failures[0].message;
        EXPECT_TRUE (lines.contains ("Cannot read the image clip " + photo.getFullPathName() + ": it does not exist"))
            << e.failures[0].message;
    };

    // A host reopening its song with the window open.
    editor->failures.clear();
    processor->setStateInformation (state.getData(), (int) state.getSize());
    waitForWarning (*editor, *processor);
    expectNamed (*editor);

    // The Standalone's restart: the session is back before its window opens. A window opened
    // again later on the same session does not say it again.
    standalone();
    processor->setStateInformation (state.getData(), (int) state.getSize());
    // The new editor is built before the assignment deletes the old one, so for a moment both are
    // attached to the processor. Its failures list starts empty, so what it holds later was said
    // by this window.
    editor = std::make_unique<RecordingEditor> (*processor);
    // An editor made in the test body has its stage timer stopped by hand, so the stage does not
    // keep ticking while messages are pumped.
    editor->mainCanvas.stopTimer();
    waitForWarning (*editor, *processor);
    expectNamed (*editor);
    editor = std::make_unique<RecordingEditor> (*processor);
    editor->mainCanvas.stopTimer();
    // That something does not happen can be checked only by giving it time to: a repeated warning
    // would arrive through the message queue within these pumps.
    pumpMessages (300);
    EXPECT_TRUE (editor->failures.empty());

    // What the user sees.
    showAlertInLookOf (*editor, juce::MessageBoxOptions()
                                    .withIconType (juce::MessageBoxIconType::WarningIcon)
                                    .withTitle ("Some files of the project could not be read")
                                    .withMessage (describeUnreadProjectInputsForUser (processor->timelineModel.findUnreadInputsInUse()))
                                    .withButton ("OK"),
                       std::function<void (int)> {});
    auto* manager = juce::ModalComponentManager::getInstance();
    auto* alert = manager->getNumModalComponents() > 0 ? dynamic_cast<juce::AlertWindow*> (manager->getModalComponent (0)) : nullptr;
    ASSERT_NE (alert, nullptr);
    // Keeps a picture of the alert for a person to look at. The alert is closed afterwards so that
    // no modal window outlives the test.
    savePng (alert->createComponentSnapshot (alert->getLocalBounds(), true, 1.0f), "restored_session_unread_files.png");
    alert->exitModalState (0);
    pumpMessages (20);
}

TEST_F (StudioActions, AProjectWhoseFolderWasRenamedOpensWithItsSongAndPhoto)
{
    // Saved in "Band" with its song and photo beside it; the folder is "Band Final" now.
    const auto band = dir / "Band";
    // The folder has to exist before the song and photo are written, because an output stream does
    // not create the folders in its path.
    ASSERT_TRUE (band.createDirectory());
    const auto song = writeWav ("Band/song.wav", 2.0);
    const auto photo = writePng ("Band/photo.png");
    model().resetToBlankProject();
    ASSERT_TRUE (model().importAudioFile (song, 0.0, -1));
    ASSERT_TRUE (model().importVideoFile (photo, 0.0, -1, false));
    ASSERT_TRUE (processor->saveProjectToFile (band.getChildFile ("show.alproj"), "Show", 1280, 720, 30));
    const auto moved = dir / "Band Final";
    // From here on the paths the clips had when the project was saved lead nowhere. What still
    // holds is that the files lie beside the project file, and opening has to find them from that.
    ASSERT_TRUE (band.moveFileTo (moved));

    editor->failures.clear();
    editor->openProjectChosen (moved.getChildFile ("show.alproj"));
    EXPECT_TRUE (editor->failures.empty()) << (editor->failures.empty() ? juce::String() : editor->failures[0].message);
    {
        const juce::ScopedLock sl (model().lock);
        ASSERT_EQ (model().audioClips.size(), 1u);
        EXPECT_EQ (model().audioClips[0].sourceFile, moved.getChildFile ("song.wav").getFullPathName());
        ASSERT_NE (model().audioClips[0].buffer, nullptr);
        // The song was written as 2.0 s at 48 kHz, so 2 x 48000 = 96000 samples. The number proves
        // that the sound itself was read again, which the corrected path alone would not.
        EXPECT_EQ (model().audioClips[0].buffer->getNumSamples(), 96000) << "the song, not the stand-in loop";
        ASSERT_EQ (model().mediaClips.size(), 1u);
        EXPECT_TRUE (model().mediaClips[0].staticImage.isValid());
    }
    EXPECT_TRUE (model().findUnreadInputsInUse().empty());
    auto& timeline = editor->timelineEditor;
    // A panel on a page that was never shown has no size, and a snapshot of an empty area would
    // hold no picture, so it is given one first.
    if (timeline.getWidth() == 0 || timeline.getHeight() == 0)
        timeline.setSize (900, 260); // on a page not shown: laid out for the picture
    savePng (timeline.createComponentSnapshot (timeline.getLocalBounds(), true, 1.0f), "moved_project_folder_timeline.png");
}
