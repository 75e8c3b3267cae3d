// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's imports: the file choosers of the Import menu and what each chosen file becomes (a media
// or audio clip on the timeline, a 3D model, a fragment shader, the logo).
#include "editor/PluginEditor.h"
#include "core/Parameters.h"
#include "timeline/VideoMediaReader.h"
#include "shared/RegularFiles.h"

namespace gwk
{
namespace
{
// Each opener gives a title, file patterns and a member function to one shared launcher, which
// shows an asynchronous chooser and later calls that function with the picked file. The handlers
// test the file before anything else, so a cancelled chooser, which answers with an empty File,
// changes nothing. Media goes onto the timeline at the playhead, while models, shaders and logos
// are loaded into the canvas and their paths kept in the processor. Model and shader imports also
// switch the visual mode, but only once the load has succeeded.
constexpr int customModelMode = 74;  // "Custom 3D .OBJ Deformer"
constexpr int customShaderMode = 72; // "Custom GLSL Shader Slot 1"
} // namespace

void GlowdeckEditor::launchImportChooser (const juce::String& title, const juce::String& patterns,
                                          void (GlowdeckEditor::*answer) (const juce::File&))
{
    // The old chooser is destroyed before the next is built; assignment alone would construct the
    // new one while the old still existed. The chooser is a member because the dialog outlasts
    // this call and needs its FileChooser alive until the answer comes.
    importChooser.reset();
    importChooser = std::make_unique<juce::FileChooser> (title, juce::File(), patterns);
    // The answer may arrive after the editor is deleted; the pointer is null by then and the
    // answer is dropped.
    juce::Component::SafePointer<GlowdeckEditor> self (this);
    importChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                [self, answer] (const juce::FileChooser& chooser) {
                                    if (auto* editor = self.getComponent())
                                        (editor->*answer) (chooser.getResult());
                                });
}

void GlowdeckEditor::openCustomVideoFileChooser()
{
    launchImportChooser ("Import Video or Image File into Media Track (M)",
                         "*.mp4;*.mov;*.webm;*.avi;*.mkv;*.m4v;*.png;*.jpg;*.jpeg;*.webp;*.bmp;*.gif",
                         &GlowdeckEditor::videoImportChosen);
}

void GlowdeckEditor::openCustomAudioFileChooser()
{
    launchImportChooser ("Import Audio File into New Timeline Track", "*.wav;*.mp3;*.flac;*.ogg;*.aiff",
                         &GlowdeckEditor::audioImportChosen);
}

void GlowdeckEditor::openCustomModelFileChooser (const juce::String& filePatterns, const juce::String& title)
{
    launchImportChooser (title, filePatterns, &GlowdeckEditor::modelImportChosen);
}

void GlowdeckEditor::openCustomObjFileChooser()
{
    openCustomModelFileChooser ("*.obj;*.glb;*.gltf;*.fbx", "Load Custom 3D Model (OBJ, GLB, GLTF, FBX)");
}

void GlowdeckEditor::openCustomFragFileChooser()
{
    launchImportChooser ("Load Custom GLSL / Shadertoy Fragment Shader", "*.frag;*.glsl",
                         &GlowdeckEditor::shaderImportChosen);
}

void GlowdeckEditor::openCustomLogoFileChooser()
{
    launchImportChooser ("Load Image / Overlay into Media Track (M)", "*.png;*.jpg;*.jpeg;*.webp;*.bmp;*.gif",
                         &GlowdeckEditor::logoImportChosen);
}

void GlowdeckEditor::importMediaAtPlayhead (const juce::File& file)
{
    auto& model = processorRef.timelineModel;
    // The -1 names no particular track, whereas logoToMediaTrack passes the track it has just
    // added. Selecting must follow directly, since it picks the latest clip and not this file.
    model.importVideoFile (file, model.playheadSeconds.load(), -1, false);
    timelineEditor.selectAndRevealLatestMediaClip();
}

void GlowdeckEditor::videoImportChosen (const juce::File& chosen)
{
    if (! chosen.existsAsFile())
        return;
    importMediaAtPlayhead (chosen);
    mainCanvas.repaint();
}

void GlowdeckEditor::audioImportChosen (const juce::File& chosen)
{
    if (! chosen.existsAsFile())
        return;
    // A file the media reader accepts takes the media route even when picked in the audio chooser,
    // so this test has to come before the audio import.
    if (VideoMediaReader::isSupportedMediaFile (chosen))
    {
        videoImportChosen (chosen);
        return;
    }
    // The selected track stays; a file that does not read as audio adds nothing and says why.
    timelineEditor.importAudioFileOnNewTrack (chosen, processorRef.timelineModel.playheadSeconds.load(), false);
}

void GlowdeckEditor::setVisualModeFromImport (int mode)
{
    // The mode is written as its plain number, such as 74, and not scaled to 0..1. The scene gets
    // the same number, so the parameter and the timeline agree.
    setPlainParameterValue (processorRef.parameters, "visual_mode", (float) mode);
    timelineEditor.assignVisualModeToActiveOrSelectedScene (mode);
}

void GlowdeckEditor::modelImportChosen (const juce::File& chosen)
{
    // The load runs only for an existing file, and a failed load leaves the stored path and the
    // visual mode as they were.
    if (! chosen.existsAsFile() || ! mainCanvas.mesh3DRenderer.loadModelFromFile (chosen))
        return;
    processorRef.objFile = juce::File (chosen.getFullPathName());
    setVisualModeFromImport (customModelMode);
}

void GlowdeckEditor::shaderImportChosen (const juce::File& chosen)
{
    if (! chosen.existsAsFile() || ! mainCanvas.shaderLibrary.loadCustomFragmentShaderFromFile (chosen))
        return;
    processorRef.fragFile = juce::File (chosen.getFullPathName());
    // Raised only after a successful load, so a rejected file asks for no recompile.
    mainCanvas.shaderRecompilePending = true;
    setVisualModeFromImport (customShaderMode);
}

void GlowdeckEditor::logoImportChosen (const juce::File& chosen)
{
    if (! isRegularFile (chosen))
        return;
    processorRef.logoFile = juce::File (chosen.getFullPathName());
    // Only the overlay switch depends on the image loading; the path is stored and the media clip
    // requested either way.
    if (mainCanvas.overlayRenderer.loadLogoImage (chosen))
        switchOverlayOn (processorRef.parameters); // the user asked to see it
    importMediaAtPlayhead (chosen);
    timelineEditor.repaint();
    mainCanvas.repaint();
}

void GlowdeckEditor::logoToMediaTrack()
{
    const auto logo = processorRef.logoFile;
    if (logo.getFullPathName().isNotEmpty() && logo.existsAsFile())
    {
        auto& model = processorRef.timelineModel;
        const int track = model.addTrack (TimelineTrackType::Media, "M", "track_opacity");
        model.importVideoFile (logo, model.playheadSeconds.load(), track, false);
        timelineEditor.selectAndRevealLatestMediaClip();
    }
    else
    {
        // Without a usable logo the user picks a file instead. That answer comes later through
        // videoImportChosen, which does its own repaint after the ones below have run.
        openCustomVideoFileChooser();
    }
    timelineEditor.repaint();
    mainCanvas.repaint();
}

void GlowdeckEditor::clearLogo()
{
    // Path, decoded image and emblem switch are cleared together, so none of them keeps the logo
    // alive. Timeline clips made from it are not touched here.
    processorRef.logoFile = juce::File();
    mainCanvas.overlayRenderer.logoImage = juce::Image();
    setPlainParameterValue (processorRef.parameters, "overlay_show_emblem", 0.0f);
    mainCanvas.repaint();
}
} // namespace gwk
