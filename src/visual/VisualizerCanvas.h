// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AudioFeatureFrame.h"
#include "core/ModulationMatrix.h"
#include "core/PluginProcessor.h"
#include "core/PresetManager.h"
#include "visual/Mesh3DRenderer.h"
#include "visual/OverlayRenderer.h"
#include "visual/PostProcessingFX.h"
#include "visual/VJOutputBridge.h"
#include "visual/StageCamera.h"
#include "visual/TileGrid.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <memory>
#include <vector>

namespace gwk
{
/** The stage: the component that shows the plug-in's picture.

    A 60 Hz timer steps the audio analyser (the main stage only; a secondary, pop-out stage
    shows the frame the main stage produced), advances the animation clock and keeps the
    stage's copies of the project's custom assets in step with the processor. Painting draws
    the timeline at the playhead: automation, the visual tracks back to front (scene layers as
    tile walls, media clips, lyrics, logos), snap filters, post effects, the VJ output and the
    telemetry HUD. An export renders its frames through the same compositor into state of its
    own (TimelineCompositor.cpp). */
class VisualizerCanvas : public juce::Component, public juce::Timer
{
public:
    explicit VisualizerCanvas (GlowdeckProcessor& processorToShow);
    ~VisualizerCanvas() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /** One stage tick at the given time (seconds on the high-resolution clock); the timer
        calls it with the current time. */
    void tick (double nowSeconds);

    /** Brings the stage's title text, logo, custom model and custom shader in line with the
        processor's asset paths. */
    void syncCustomAssetsFromProcessor();

    /** Draws one whole frame into g at bounds. The HUD is left out of exported frames. */
    void renderFrameToGraphics (juce::Graphics& g, juce::Rectangle<float> bounds, double time,
                                const juce::String& lyricText, bool exporting);

    /** An export session brackets its frames with these: while an export runs the stage leaves
        the analyser to the export, and exported frames never share state with the live stage. */
    void beginExportRendering();
    void endExportRendering();
    bool isExportRenderingActive() const noexcept { return exportRenderingActive; }

    /** Lays out and draws a grid of tiles; with tile overrides in use, the wall's per-tile
        overrides, backdrops and outlines apply. */
    void renderTileGrid (juce::Graphics& g, juce::Rectangle<float> area, int rows, int columns, int baseMode,
                         bool useTileOverrides, const TileGridFrameValues& values);

    /** Draws one tile of any visual mode (clamped to 0..79) with its category's renderer. */
    void renderSingleTile (juce::Graphics& g, juce::Rectangle<float> area, int visualMode,
                           const AudioFeatureFrame& frame, const Camera3DSettings& camera,
                           const ColorPalette& palette, double time);

    /** The one-line telemetry box in the stage's top-left corner. */
    void drawHudTelemetry (juce::Graphics& g, juce::Rectangle<float> stage, const AudioFeatureFrame& frame,
                           const ColorPalette& palette, int visualMode, int gridRows, int gridColumns);

    /** The per-frame grid values built from the parameters and the given feature frame. */
    TileGridFrameValues buildFrameValues (const AudioFeatureFrame& frame, double time) const;

    double getLastTickSeconds() const noexcept { return lastTickSeconds; }
    float getSmoothedFps() const noexcept { return smoothedFps; }

    GlowdeckProcessor& processor;

    /** Attaches (true) or detaches (false) the stage's OpenGL context; a repeated call is a no-op. */
    void setOpenGLAccelerationEnabled (bool enabled);

    std::atomic<bool> openGLEnabled { false }; // OpenGL acceleration on (read by the OpenGL thread)
    bool hudEnabled = true;          // draw the telemetry HUD on frames that are not exported
    bool secondaryView = false;      // a pop-out copy: never steps the analyser
    int dragHoverTile = -1;          // tile under an effect drag, outlined in cyan
    std::atomic<bool> shaderRecompilePending { false };

    double animationTime = 0.0;      // seconds, handed to every renderer
    ModulationMatrix modulationMatrix;
    Mesh3DRenderer mesh3DRenderer;   // categories 5-8 and the custom-model slot
    PostProcessingFX postFX;         // post effects, snap filters and the feedback frame
    OverlayRenderer overlayRenderer; // logo, emblem and title text
    VJOutputBridge vjOutput;         // the live VJ frame file (disabled until switched on)

    /** The live stage's composed frame and its scratch layer (null until the first frame). An
        export composes into images of its own and never into these. */
    const juce::Image& getFrameImage() const noexcept { return frameImage; }
    const juce::Image& getLayerImage() const noexcept { return layerImage; }

    /** What one export composes into, created by beginExportRendering and dropped by
        endExportRendering: its own frame and layer images, its own post-processing (with the
        feedback frame) and its own particle swarm, which follows the exported frame times. */
    struct ExportCompositorState
    {
        juce::Image frameImage, layerImage;
        PostProcessingFX postFX;
        std::vector<Particle3D> particles;
        double lastParticleTime = 0.0;
    };
    const ExportCompositorState* getExportState() const noexcept { return exportState.get(); }

private:
    /** The images and post state a frame is composed into: the stage's own, or an export's. */
    struct CompositorTargets
    {
        juce::Image& frameImage;
        juce::Image& layerImage;
        PostProcessingFX& postFX;
    };

    /** The timeline at one moment composed into targets and drawn into g at bounds. */
    void composeTimelineFrame (juce::Graphics& g, juce::Rectangle<float> bounds, double time, bool exporting,
                               CompositorTargets targets);
    /** What the stage shows while an export runs: its last live frame, held still. */
    void paintExportStill (juce::Graphics& g);
    std::unique_ptr<ExportCompositorState> makeExportState() const;
    TileGridFrameValues buildFrameValues (const AudioFeatureFrame& frame, double time,
                                          const ModulationOffsets& offsets) const;


    float plain (const char* id, float fallback = 0.0f) const;


    // Asset hand-over to the renderers that hold them.
    void applyOverlayTitleText (const juce::String& text);
    void applyLogoFile (const juce::File& file);
    void applyCustomModelFile (const juce::File& file);
    bool applyCustomShaderFile (const juce::File& file);
    void updateShaderAudioImage (const AudioFeatureFrame& frame);
    bool customShaderFileChanged();
    juce::String getShaderPipelineError() const;

    juce::Image frameImage;
    juce::String cachedTitleText;
    juce::File cachedLogoFile;
    juce::File cachedModelFile;
    juce::File cachedShaderFile;
    bool exportRenderingActive = false;
    juce::Image layerImage;
    std::unique_ptr<ExportCompositorState> exportState;
    std::vector<Particle3D> initialParticles; // the swarm as a new stage starts it; each export starts from it
    double lastTickSeconds = 0.0;
    float smoothedFps = 60.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VisualizerCanvas)
};
} // namespace gwk
