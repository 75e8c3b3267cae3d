// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AudioFeatureFrame.h"
#include "core/ModulationMatrix.h"
#include "core/PluginProcessor.h"
#include "core/PresetManager.h"
#include "visual/Mesh3DRenderer.h"
#include "visual/OpenGLShaderPipeline.h"
#include "visual/OverlayRenderer.h"
#include "visual/PostProcessingFX.h"
#include "visual/ShaderLibrary.h"
#include "visual/VJOutputBridge.h"
#include "visual/StageCamera.h"
#include "visual/TileGrid.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>
#include <atomic>
#include <mutex>

namespace gwk
{
/** The stage: the component that shows the plug-in's picture.

    A 60 Hz timer steps the audio analyser (the main stage only; a secondary, pop-out stage
    shows the frame the main stage produced), advances the animation clock and keeps the
    stage's copies of the project's custom assets in step with the processor. Painting draws
    the frame: background, the tile wall with every visual mode dispatched to its category's
    renderer, and the telemetry HUD.

    With OpenGL acceleration on, the ray-marched and custom-shader categories also run the
    multi-pass shader pipeline on the context's OpenGL thread; the stage's own painting is drawn
    over it. */
class VisualizerCanvas : public juce::Component, public juce::OpenGLRenderer, public juce::Timer
{
public:
    explicit VisualizerCanvas (GlowdeckProcessor& processorToShow);
    ~VisualizerCanvas() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // OpenGL thread (juce::OpenGLRenderer).
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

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
    juce::OpenGLContext openGLContext;  // attached only while OpenGL acceleration is on

    /** Attaches (true) or detaches (false) the stage's OpenGL context; a repeated call is a no-op. */
    void setOpenGLAccelerationEnabled (bool enabled);

    std::atomic<bool> openGLEnabled { false }; // OpenGL acceleration on (read by the OpenGL thread)
    bool hudEnabled = true;          // draw the telemetry HUD on frames that are not exported
    bool secondaryView = false;      // a pop-out copy: never steps the analyser
    int dragHoverTile = -1;          // tile under an effect drag, outlined in cyan
    std::atomic<bool> shaderRecompilePending { false };

    double animationTime = 0.0;      // seconds, handed to every renderer
    ModulationMatrix modulationMatrix;
    ShaderLibrary shaderLibrary;     // shader sources, the custom fragment shader, the audio image
    OpenGLShaderPipeline glPipeline; // GL objects: touched only on the OpenGL thread
    Mesh3DRenderer mesh3DRenderer;   // categories 5-8 and the custom-model slot
    PostProcessingFX postFX;         // post effects, snap filters and the feedback frame
    OverlayRenderer overlayRenderer; // logo, emblem and title text
    VJOutputBridge vjOutput;         // the live VJ frame file (disabled until switched on)

private:
    float plain (const char* id, float fallback = 0.0f) const;


    // Asset hand-over to the renderers that hold them.
    void applyOverlayTitleText (const juce::String& text);
    void applyLogoFile (const juce::File& file);
    void applyCustomModelFile (const juce::File& file);
    bool applyCustomShaderFile (const juce::File& file);
    void updateShaderAudioImage (const AudioFeatureFrame& frame);
    bool customShaderFileChanged();
    juce::String getShaderPipelineError() const;

    /** Copies the current feature frame, the animation clock, the custom shader source and the
        stage's size for the OpenGL thread (message thread, every tick). */
    void publishToOpenGLThread();

    // What the message thread hands to the OpenGL thread; each field is written and read under
    // the lock, as a whole.
    struct OpenGLHandOver
    {
        std::mutex lock;
        AudioFeatureFrame frame {};
        double animationTime = 0.0;
        juce::String customSource;
        juce::uint64 sourceVersion = 0; // moves on whenever customSource changes
        int width = 1, height = 1;       // component size in logical pixels
    };
    OpenGLHandOver glHandOver;

    // The OpenGL thread's own copies: its library (audio image and custom source) and frame.
    ShaderLibrary glThreadLibrary;
    AudioFeatureFrame glThreadFrame {};
    juce::uint64 glCompiledSourceVersion = 0;

    juce::Image frameImage;
    juce::String cachedTitleText;
    juce::File cachedLogoFile;
    juce::File cachedModelFile;
    juce::File cachedShaderFile;
    bool exportRenderingActive = false;
    double lastTickSeconds = 0.0;
    float smoothedFps = 60.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VisualizerCanvas)
};
} // namespace gwk
