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
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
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
    own (TimelineCompositor.cpp).

    With OpenGL acceleration on, the ray-marched and custom-shader categories also run the
    multi-pass shader pipeline on the context's OpenGL thread; the stage's own painting is drawn
    over it. */
class VisualizerCanvas : public juce::Component,
                         public juce::OpenGLRenderer,
                         public juce::FileDragAndDropTarget,
                         public juce::DragAndDropTarget,
                         public juce::Timer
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

    /** The project's frame size. The stage shows the frame at this aspect ratio, as large as it
        fits and centred, with the rest of the panel dark; 0 x 0 (a stage told of no project) lets
        the frame fill the panel. */
    void setProjectFrameSize (int width, int height);
    juce::Point<int> getProjectFrameSize() const noexcept { return projectFrameSize; }
    /** Where in the stage the frame is shown, in the stage's own coordinates. */
    juce::Rectangle<int> getFrameBounds() const;

    /** Draws one whole frame into g at bounds. The HUD is left out of exported frames. */
    void renderFrameToGraphics (juce::Graphics& g, juce::Rectangle<float> bounds, double time,
                                const juce::String& lyricText, bool exporting);

    /** An export session brackets its frames with these: while an export runs the stage leaves
        the analyser to the export, and exported frames never share state with the live stage.
        Videos are read at the export's frame rate; `shouldStop` ends a wait for a video frame. */
    void beginExportRendering (double framesPerSecond = 30.0, std::function<bool()> shouldStop = {});
    void endExportRendering();
    bool isExportRenderingActive() const noexcept { return exportRenderingActive; }

    /** Why an exported frame drawn since the last call (or since beginExportRendering) is not the
        picture the project asks for, once; empty when every one is. Today that is a custom shader
        that cannot be drawn: "The custom shader `<file>` cannot be drawn: <reason>". */
    juce::String takeExportDrawError();

    /** The modes whose scene is the custom shader once one is loaded (72, 73, 76, 77, 78): it is
        drawn where the software ray-marched scene stands in without one. */
    static bool modeDrawsCustomShader (int visualMode) noexcept;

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

    /** The mode a tile of the wall (the grid drawn with tile overrides) showed in the live stage's
        last frame; -1 for a tile that frame did not draw. Exported frames leave it alone. */
    int getLastDrawnTileMode (int tileIndex) const noexcept;
    /** The telemetry line the live stage drew last (empty before its first HUD). */
    const juce::String& getLastHudText() const noexcept { return lastHudText; }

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
    int dragHoverTile = -1;          // tile under an effect drag, outlined in cyan (never in exported frames)
    std::atomic<bool> shaderRecompilePending { false };

    double animationTime = 0.0;      // seconds, handed to every renderer
    ModulationMatrix modulationMatrix;
    ShaderLibrary shaderLibrary;     // shader sources, the custom fragment shader, the audio image
    OpenGLShaderPipeline glPipeline; // GL objects: touched only on the OpenGL thread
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
        bool frameImageIsTarget = false; // frameImage is the caller's image, drawn into straight
        PostProcessingFX postFX;
        std::vector<Particle3D> particles;
        double lastParticleTime = 0.0;
    };
    const ExportCompositorState* getExportState() const noexcept { return exportState.get(); }

    //==============================================================================
    // Layer gizmo: the scene clip, media clip, title or logo under edit, its rectangle and handles.

    enum LayerKind { NoLayer = 0, MediaClipLayer = 1, SceneClipLayer = 2, TitleOverlay = 3, LogoOverlay = 4 };
    enum TransformHandle
    {
        NoHandle = 0, Body = 1, TopLeft = 2, Top = 3, TopRight = 4,
        Left = 5, Right = 6, BottomLeft = 7, Bottom = 8, BottomRight = 9
    };

    /** One layer of the picture with its normalised geometry (centre 0.5, 0.5 and size 1, 1 is the
        full frame) and its rectangle on the stage. */
    struct ActiveLayerInfo
    {
        int kind = NoLayer;
        int clipIndex = -1;       // index in mediaClips or sceneClips; -1 for the overlays
        int trackIndex = -1;      // the clip's track, or the selected track for the overlays
        juce::String label;
        float centreX = 0.5f, centreY = 0.5f;
        float width = 1.0f, height = 1.0f;
        int sourceWidth = 1920, sourceHeight = 1080;
        juce::Rectangle<float> screenBounds;
    };

    /** A normalised layer geometry. */
    struct LayerGeometry
    {
        float centreX = 0.5f, centreY = 0.5f, width = 1.0f, height = 1.0f;
        bool operator== (const LayerGeometry&) const = default;
    };

    /** The layer under edit: the one a drag holds, else the selected track's, else the first
        active media or scene clip. */
    ActiveLayerInfo resolveActiveTransformLayer (juce::Rectangle<float> bounds) const;
    /** The layer a click at the point takes hold of. */
    ActiveLayerInfo pickLayerAtCanvasPoint (juce::Point<float> point, juce::Rectangle<float> bounds) const;
    /** The handle (a TransformHandle) within 11 px of the point, Body inside, else NoHandle. */
    int hitTestTransformHandles (juce::Point<float> point, juce::Rectangle<float> rectangle) const;
    /** Writes a geometry back to the layer's clip or overlay parameters. */
    void applyLayerTransform (const ActiveLayerInfo& layer, float centreX, float centreY, float width, float height,
                              bool recordUndo);
    juce::Rectangle<float> computeLayerScreenBounds (juce::Rectangle<float> bounds, float centreX, float centreY,
                                                     float width, float height) const;
    /** Frame, crosshair, handles and label of the layer under edit. */
    void drawTransformGizmo (juce::Graphics& g, juce::Rectangle<float> bounds);
    /** The gizmo's label line for a layer. */
    static juce::String buildGizmoLabelText (const ActiveLayerInfo& layer, bool fineTune);

    /** Where a drag of a handle by delta pixels (from the drag's start) puts the layer: 5 % size
        snapping, centre snap, 20 px minimum and aspect locks, or the fine-tune rules. */
    static LayerGeometry computeDragGeometry (int handle, LayerGeometry start, juce::Rectangle<float> startScreen,
                                              juce::Point<float> delta, bool fineTune, bool shiftHeld, float stageWidth,
                                              float stageHeight);

    //==============================================================================
    // Pointer input and file drops.
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    //==============================================================================
    // Effect drops from the effects pool and the stage's context menu.

    /** The tile of the global grid under a point (the whole stage in equal cells, gaps ignored). */
    int getTileIndexAtPoint (juce::Point<int> point) const;
    /** The visual mode of a "GWK_MODE:" drag description, clamped to 0..79; -1 without the prefix. */
    static int parseModeDragDescription (const juce::String& description);

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragMove (const SourceDetails& details) override;
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;

    /** What a context menu works on, taken when it opens. */
    struct CanvasMenuContext
    {
        int tileIndex = 0;
        TileOverride tile;        // the tile's override record when the menu opened
        int shownMode = 0;        // the mode the tile showed then
        ActiveLayerInfo layer;    // the layer under edit then
    };
    CanvasMenuContext makeCanvasMenuContext (juce::Point<int> position) const;
    juce::PopupMenu buildCanvasMenu (const CanvasMenuContext& context) const;
    void handleCanvasMenuResult (int resultId, const CanvasMenuContext& context);
    void showCanvasRightClickMenu (const juce::MouseEvent& e);

    // Pointer and drag state.
    bool mouseOverStage = false;
    bool layerDragActive = false;
    bool altAtDragStart = false;
    bool fineTuneActive = false;
    int activeHandle = NoHandle;
    int hoverHandle = NoHandle;
    ActiveLayerInfo dragLayer;
    juce::Point<float> dragStartMouse;
    LayerGeometry dragStartGeometry;
    juce::Rectangle<float> dragStartScreenBounds;

private:
    /** The images and post state a frame is composed into: the stage's own, or an export's. */
    struct CompositorTargets
    {
        juce::Image& frameImage;
        juce::Image& layerImage;
        PostProcessingFX& postFX;
        bool* frameImageIsTarget = nullptr; // an export's: frameImage may be the caller's image
    };

    /** The timeline at one moment composed into targets and drawn into g at bounds. */
    struct TimelineFrame;
    void composeTimelineFrame (juce::Graphics& g, juce::Rectangle<float> bounds, double time, bool exporting,
                               CompositorTargets targets);
    /** What the stage shows while an export runs: its last live frame, held still. */
    void paintExportStill (juce::Graphics& g);
    std::unique_ptr<ExportCompositorState> makeExportState() const;
    TileGridFrameValues buildFrameValues (const AudioFeatureFrame& frame, double time,
                                          const ModulationOffsets& offsets) const;


    float plain (const char* id, float fallback = 0.0f) const;

    std::array<int, kNumTileOverrides> lastDrawnTileModes; // see getLastDrawnTileMode
    juce::String lastHudText;                              // see getLastHudText


    // Asset hand-over to the renderers that hold them.
    void applyOverlayTitleText (const juce::String& text);
    void applyLogoFile (const juce::File& file);
    void applyCustomModelFile (const juce::File& file);
    bool applyCustomShaderFile (const juce::File& file);
    void updateShaderAudioImage (const AudioFeatureFrame& frame);
    bool customShaderFileChanged();
    juce::String getShaderPipelineError() const;

    /** Draws the loaded custom shader as a tile of a mode that shows it, with what the mode draws
        over it (an imported model, the hybrid's mesh). False, drawing nothing, when no shader is
        loaded, the mode shows none or the shader cannot be drawn (then an exported frame records
        why, and the live stage shows the error marker). */
    bool drawCustomShaderTile (juce::Graphics& g, juce::Rectangle<float> area, int mode,
                               const AudioFeatureFrame& frame, const Camera3DSettings& camera,
                               const ColorPalette& palette, double time);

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
    juce::Point<int> projectFrameSize;
    juce::String cachedTitleText;
    juce::File cachedLogoFile;
    juce::File cachedModelFile;
    juce::File cachedShaderFile;
    bool exportRenderingActive = false;

    // The custom shader in software frames (drawCustomShaderTile).
    bool drawingExportedFrame = false;         // within renderFrameToGraphics for an exported frame
    std::function<bool()> exportShouldStop;    // the bracketed export's stop
    juce::String exportDrawError;              // see takeExportDrawError
    juce::String liveShaderError;              // why the live stage could not draw the shader last
    juce::File lastDrawnShaderFile;            // the live stage's last shader drawn, kept while an
    juce::String lastDrawnShaderSource;        // edit of the same file does not compile
    juce::Image shaderPicture;                 // the shader's picture of one tile
    std::unique_ptr<TimelineModel::TimelineSnapshot> dragStartDocument; // the timeline when a clip drag began
    juce::Image layerImage;
    std::unique_ptr<ExportCompositorState> exportState;
    std::vector<Particle3D> initialParticles; // the swarm as a new stage starts it; each export starts from it
    double lastTickSeconds = 0.0;
    float smoothedFps = 60.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VisualizerCanvas)
};
} // namespace gwk
