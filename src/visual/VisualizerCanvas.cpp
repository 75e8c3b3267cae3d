// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/VisualizerCanvas.h"
#include "core/Parameters.h"
#include "core/VisualModes.h"
#include "shared/RegularFiles.h"
#include "visual/OffscreenShaderDrawing.h"
#include "visual/Renderer2DFields.h"
#include "visual/Renderer2DSpectra.h"

namespace gwk
{
// Runs the visual stage. A 60 Hz timer drives tick, which takes over changed titles, logos, models
// and shaders from the processor, moves the analysis and the animation clock on, and asks for a
// repaint; paint then fits the project's frame into the component. Grid tiles are drawn one by
// one, the mode number choosing the renderer, and a custom shader is drawn into a picture first
// and then placed in its tile. Calls to beginExportRendering and endExportRendering bracket an
// export, during which ticks leave the analyser and the clock alone and the stage shows a held
// picture.
VisualizerCanvas::VisualizerCanvas (GlowdeckProcessor& processorToShow) : processor (processorToShow)
{
    setOpaque (true);
    lastDrawnTileModes.fill (-1);
    initialParticles = mesh3DRenderer.particles;
    syncCustomAssetsFromProcessor();
    lastTickSeconds = juce::Time::getMillisecondCounterHiRes() * 0.001;
    publishToOpenGLThread();
    startTimerHz (60);
}

VisualizerCanvas::~VisualizerCanvas()
{
    // The timer stops first, so no tick can publish or repaint while the stage is being taken
    // down.
    stopTimer();
    if (openGLEnabled)
        openGLContext.detach(); // the context's closing callback releases the GL objects first
}

float VisualizerCanvas::plain (const char* id, float fallback) const
{
    return getPlainParameterValue (processor.parameters, id, fallback);
}

//==============================================================================
void VisualizerCanvas::timerCallback()
{
    tick (juce::Time::getMillisecondCounterHiRes() * 0.001);
}

// The time comes in as an argument, and all stepping follows from the gap to the previous call.
// Assets are synced before the analysis step, and publishing and repainting come last so that they
// see this tick's state.
void VisualizerCanvas::tick (double nowSeconds)
{
    // The step is held between 1 ms and 100 ms. After a two second stall the animation moves on by
    // 0.1 s instead of leaping, and a zero or negative gap still gives 0.001, which keeps the
    // division below finite.
    const double dt = juce::jlimit (0.001, 0.1, nowSeconds - lastTickSeconds);
    lastTickSeconds = nowSeconds;
    // Each tick contributes a tenth of the new reading: at a smoothed 60, one 50 ms tick (20 per
    // second) gives 54 + 2 = 56. The step limits keep each sample between 10 and 1000.
    smoothedFps = smoothedFps * 0.9f + (float) (1.0 / dt) * 0.1f;

    syncCustomAssetsFromProcessor();

    // While frozen or exporting, neither the analysis nor the animation clock moves, but asset
    // syncing, the shader file check and the repaint below still run.
    if (! exportRenderingActive && ! (plain ("freeze_visuals") > 0.5f))
    {
        // Only the main stage consumes the analyser's FIFO; a pop-out shows what the main stage made.
        const AudioFeatureFrame* frame = &processor.analyzer.getCurrentFrame();
        if (! secondaryView)
            frame = &processor.analyzer.processNextVisualFrame (
                plain ("master_reactivity", 1.0f), plain ("smoothing", 0.75f), plain ("beat_sensitivity", 1.0f),
                plain ("band_sub_gain", 1.0f), plain ("band_bass_gain", 1.0f), plain ("band_lowmid_gain", 1.0f),
                plain ("band_highmid_gain", 1.0f), plain ("band_air_gain", 1.0f), plain ("av_sync_offset_ms"));

        updateShaderAudioImage (*frame);
        // Scaled steps are added up, rather than the total time being multiplied, so a change of
        // speed alters the pace from here on without making the picture jump. At speed 2 a 16 ms
        // tick adds 32 ms.
        animationTime += dt * (double) plain ("anim_speed", 1.0f);
    }

    if (customShaderFileChanged())
    {
        shaderRecompilePending = true;
        liveShaderError.clear(); // the next frame that draws the new text tells
    }

    publishToOpenGLThread();
    repaint();
}

//==============================================================================
void VisualizerCanvas::syncCustomAssetsFromProcessor()
{
    // Only regular files count: a pipe or a device named by a project file is treated as missing.
    auto names = [] (const juce::File& f) { return isRegularFile (f); };

    // This runs on every tick, so each asset is compared with the value last taken over and work
    // is done only on a change. The cached value is stored even when loading fails, which keeps a
    // bad path from being tried again 60 times a second.
    if (processor.overlayTitleText != cachedTitleText)
    {
        applyOverlayTitleText (processor.overlayTitleText);
        cachedTitleText = processor.overlayTitleText;
    }

    if (processor.logoFile != cachedLogoFile)
    {
        // Anything but a regular file is passed on as an empty File, which applyLogoFile takes as
        // the request to clear the logo.
        applyLogoFile (names (processor.logoFile) ? processor.logoFile : juce::File());
        cachedLogoFile = processor.logoFile;
    }

    if (processor.objFile != cachedModelFile)
    {
        if (names (processor.objFile))
            applyCustomModelFile (processor.objFile);
        cachedModelFile = processor.objFile;
    }

    if (processor.fragFile != cachedShaderFile)
    {
        liveShaderError.clear(); // the marker is the new shader's to set
        // The load is tried only for a regular file. If it fails, control reaches the same branch
        // as for a missing file, and a shader still held by the library is cleared.
        if (names (processor.fragFile) && applyCustomShaderFile (processor.fragFile))
        {
            shaderRecompilePending = true;
        }
        else if (shaderLibrary.hasCustomFragmentFile())
        {
            // A project that names no shader (or one that cannot be read) shows none: the shader
            // of the project before it does not stay.
            shaderLibrary.clearCustomFragmentShader();
            shaderRecompilePending = true;
        }
        cachedShaderFile = processor.fragFile;
    }
}

void VisualizerCanvas::applyOverlayTitleText (const juce::String& text) { overlayRenderer.titleText = text; }

void VisualizerCanvas::applyLogoFile (const juce::File& file)
{
    // An empty or missing path clears the logo; a file that does not decode keeps the previous one.
    if (file == juce::File())
        overlayRenderer.logoImage = juce::Image();
    else
        overlayRenderer.loadLogoImage (file);
}
void VisualizerCanvas::applyCustomModelFile (const juce::File& file)
{
    mesh3DRenderer.loadModelFromFile (file, processor.shouldStopLoading);
}
bool VisualizerCanvas::applyCustomShaderFile (const juce::File& file) { return shaderLibrary.loadCustomFragmentShaderFromFile (file); }
void VisualizerCanvas::updateShaderAudioImage (const AudioFeatureFrame& frame) { shaderLibrary.updateAudioFFTTextureImage (frame); }
bool VisualizerCanvas::customShaderFileChanged() { return shaderLibrary.checkAndReloadIfModified(); }
// An error of the GL pipeline takes precedence; the error of the latest live offscreen draw is
// given only when the pipeline has none. Errors met during an export are kept apart, in
// exportDrawError.
juce::String VisualizerCanvas::getShaderPipelineError() const
{
    const auto error = glPipeline.getLastError();
    return error.isNotEmpty() ? error : liveShaderError;
}

void VisualizerCanvas::beginExportRendering (double framesPerSecond, std::function<bool()> shouldStop)
{
    // This copy has to be taken before the callback is moved into beginExportDecoding below,
    // because shouldStop cannot be relied on after that. The shader drawing uses the copy.
    exportShouldStop = shouldStop;
    exportDrawError.clear();
    processor.timelineModel.beginExportDecoding (framesPerSecond, std::move (shouldStop));
    exportState = makeExportState();
    // The flag goes up last, once decoding and the export state are ready, since tick and paint
    // switch their behaviour on it.
    exportRenderingActive = true;
}

// Leaves exportDrawError as it is, so the caller can still fetch it with takeExportDrawError after
// the export has ended.
void VisualizerCanvas::endExportRendering()
{
    processor.timelineModel.endExportDecoding();
    exportRenderingActive = false;
    exportState.reset();
    exportShouldStop = nullptr;
}

// Reading the error also clears it, so one failure is reported once. An empty string means that
// none was recorded since the last call or the start of the export.
juce::String VisualizerCanvas::takeExportDrawError()
{
    auto error = exportDrawError;
    exportDrawError.clear();
    return error;
}

std::unique_ptr<VisualizerCanvas::ExportCompositorState> VisualizerCanvas::makeExportState() const
{
    auto state = std::make_unique<ExportCompositorState>();
    // Each export starts from the particles as they were when the canvas was constructed, not from
    // wherever the live stage has moved them, so earlier live running does not affect its starting
    // point.
    state->particles = initialParticles;
    return state;
}

//==============================================================================
void VisualizerCanvas::resized() {}

// A width or height of zero or less is stored as 0 x 0, which getFrameBounds reads as no project
// frame and answers with the whole component. An unchanged size causes no repaint.
void VisualizerCanvas::setProjectFrameSize (int width, int height)
{
    const juce::Point<int> size = width > 0 && height > 0 ? juce::Point<int> (width, height) : juce::Point<int>();
    if (size == projectFrameSize)
        return;
    projectFrameSize = size;
    repaint();
}

juce::Rectangle<int> VisualizerCanvas::getFrameBounds() const
{
    const auto area = getLocalBounds();
    if (projectFrameSize.x <= 0 || projectFrameSize.y <= 0 || area.isEmpty())
        return area;

    // The smaller ratio makes the whole frame fit. A 1920 x 1080 project in a 960 x 800 component
    // gets min (0.5, 0.74) = 0.5, hence 960 x 540, centred with 130 pixels above and below.
    const double scale = std::min ((double) area.getWidth() / projectFrameSize.x,
                                   (double) area.getHeight() / projectFrameSize.y);
    // Rounding could give 0 for a very narrow frame or overshoot the component, so both sides are
    // held between one pixel and the space there is.
    const int w = juce::jlimit (1, area.getWidth(), juce::roundToInt (projectFrameSize.x * scale));
    const int h = juce::jlimit (1, area.getHeight(), juce::roundToInt (projectFrameSize.y * scale));
    return { (area.getWidth() - w) / 2, (area.getHeight() - h) / 2, w, h };
}

void VisualizerCanvas::paint (juce::Graphics& g)
{
    // While an export feeds the analyser and moves the playhead, the stage holds its last frame.
    if (exportRenderingActive)
    {
        paintExportStill (g);
        return;
    }

    const auto frameArea = getFrameBounds();
    if (frameArea != getLocalBounds())
    {
        // Outside the project's frame the panel stays dark, with a faint line along the frame's edge.
        g.setColour (juce::Colour (0xff060608));
        g.fillRect (getLocalBounds());
        g.setColour (juce::Colour (0xff34343c));
        // Growing the rectangle by one pixel puts the line just outside the frame, where it covers
        // none of the picture.
        g.drawRect (frameArea.expanded (1), 1);
    }

    renderFrameToGraphics (g, frameArea.toFloat(), animationTime, {}, false);

    // The gizmo goes on top of the finished frame and only on the main stage. An active layer drag
    // keeps it visible even when the mouse is no longer over the stage.
    if (! secondaryView && (mouseOverStage || layerDragActive))
        drawTransformGizmo (g, frameArea.toFloat());
}

void VisualizerCanvas::paintExportStill (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    if (! frameImage.isValid())
        return;
    const auto frameArea = getFrameBounds();
    // A held picture of exactly the frame's size is copied without scaling. If the component was
    // resized since, the picture is scaled to fit and centred.
    if (frameImage.getBounds() == frameArea.withZeroOrigin())
        g.drawImageAt (frameImage, frameArea.getX(), frameArea.getY());
    else
        g.drawImage (frameImage, frameArea.toFloat(), juce::RectanglePlacement::centred);
}

// Evaluates the modulation for this frame and time, then hands over to the overload below, which
// serves callers that already hold the offsets.
TileGridFrameValues VisualizerCanvas::buildFrameValues (const AudioFeatureFrame& frame, double time) const
{
    return buildFrameValues (frame, time, modulationMatrix.evaluate (processor.parameters, frame, time));
}

TileGridFrameValues VisualizerCanvas::buildFrameValues (const AudioFeatureFrame& frame, double time,
                                                        const ModulationOffsets& mod) const
{
    TileGridFrameValues v;
    v.gap = plain ("grid_gap", 4.0f);
    v.independentModes = plain ("grid_independent") > 0.5f;
    v.modeSpread = (int) plain ("grid_mode_spread");
    // Three sources add up: the spectral centroid scaled by its amount, the manual shift and the
    // modulation. An amount of 0.5 with a centroid of 0.4, a shift of 0.1 and no modulation gives
    // 0.3. The sum must be ready before the palette is built from it.
    v.hueShift = plain ("color_pitch_to_hue") * frame.spectralCentroid + plain ("color_hue_shift")
                 + mod[modTargetHueShift];
    v.saturation = plain ("color_saturation", 1.0f);
    v.brightness = plain ("color_brightness", 1.0f);
    v.framePalette = PresetManager::getPalette ((int) plain ("palette_index"), v.hueShift, v.saturation, v.brightness);
    // Only the address is kept, so the frame passed in must outlive the returned values.
    v.frame = &frame;

    auto& cam = v.camera;
    // Modulation offsets are scaled to degrees and added to the parameter: an offset of 0.5 turns
    // a yaw of 25 into 70. Pitch gets half the swing of yaw and roll.
    cam.yaw = plain ("cam_yaw", 25.0f) + 90.0f * mod[modTargetCameraYaw];
    cam.pitch = plain ("cam_pitch", 18.0f) + 45.0f * mod[modTargetCameraPitch];
    cam.roll = plain ("cam_roll") + 90.0f * mod[modTargetCameraRoll];
    // The offset is subtracted, so positive modulation brings the camera closer: 3.6 with an
    // offset of 0.5 becomes 2.6. With 1.5 it would be 0.6, which the limit raises to 1.1.
    cam.distance = juce::jlimit (1.1f, 14.0f, plain ("cam_distance", 3.6f) - 2.0f * mod[modTargetCameraDistance]);
    cam.fov = plain ("cam_fov", 65.0f);
    cam.beatZoom = plain ("cam_kick_zoom_punch");
    cam.shake = plain ("cam_shake");
    cam.autoRotate = plain ("cam_auto_orbit");
    cam.depthShade = plain ("cam_depth_fog");
    cam.wireframe = plain ("mesh_wireframe", 1.0f) > 0.5f;
    cam.deform = juce::jlimit (0.0f, 3.0f, plain ("mesh_deform_amount") + mod[modTargetMeshDeformation]);
    cam.lineWidth = plain ("line_thickness", 2.0f);
    cam.faceOpacity = plain ("fill_opacity", 0.45f);

    v.time = time;
    return v;
}

//==============================================================================
void VisualizerCanvas::renderTileGrid (juce::Graphics& g, juce::Rectangle<float> area, int rows, int columns,
                                       int baseMode, bool useTileOverrides, const TileGridFrameValues& values)
{
    // The lookup stays empty when overrides are not wanted, and the layout is then made without
    // asking the processor for any.
    TileOverrideLookup lookup;
    if (useTileOverrides)
        lookup = [this] (int index) { return processor.getTileOverride (index); };

    const auto tiles = layoutTileGrid (area, rows, columns, baseMode, values, lookup);
    const bool wall = isTileWall (rows, columns);
    const AudioFeatureFrame& frame = values.frame != nullptr ? *values.frame : processor.analyzer.getCurrentFrame();

    for (const auto& tile : tiles)
    {
        const juce::Rectangle<int> clip (juce::roundToInt (tile.bounds.getX()), juce::roundToInt (tile.bounds.getY()),
                                         juce::roundToInt (tile.bounds.getWidth()),
                                         juce::roundToInt (tile.bounds.getHeight()));
        if (clip.getWidth() <= 0 || clip.getHeight() <= 0)
            continue; // an empty clip: nothing of this tile can show

        // The clip is narrowed for one tile and restored at the end of the pass. Without that the
        // clips would intersect, and after the first tile its neighbours would have no area left
        // to draw in.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (clip);

        if (useTileOverrides && wall)
            drawTileBackground (g, tile, values.camera.pixelScale);

        renderSingleTile (g, tile.bounds, tile.mode, frame, values.camera, tile.palette, values.time);
        // Only live drawing is recorded, so an export does not change what getLastDrawnTileMode
        // reports. The index check keeps tiles beyond the override slots from writing outside the
        // array.
        if (useTileOverrides && ! values.exported && juce::isPositiveAndBelow (tile.index, kNumTileOverrides))
            lastDrawnTileModes[(size_t) tile.index] = tile.mode;

        // The drag highlight belongs to the live stage and never goes into an exported frame,
        // whereas the outlines of a tile wall do.
        const bool hover = ! values.exported && tile.index == dragHoverTile;
        if (useTileOverrides && (hover || wall))
            drawTileOutline (g, tile, hover, values.camera.pixelScale);
    }
}

// The answer -1 covers both an index out of range and a tile that has not been drawn live yet,
// since the constructor fills the array with -1.
int VisualizerCanvas::getLastDrawnTileMode (int tileIndex) const noexcept
{
    return juce::isPositiveAndBelow (tileIndex, kNumTileOverrides) ? lastDrawnTileModes[(size_t) tileIndex] : -1;
}

void VisualizerCanvas::renderSingleTile (juce::Graphics& g, juce::Rectangle<float> area, int visualMode,
                                         const AudioFeatureFrame& frame, const Camera3DSettings& camera,
                                         const ColorPalette& palette, double time)
{
    // The test is written as a negated "greater than", so a size that is not a number is turned
    // away as well as an empty one.
    if (! (area.getWidth() > 0.0f && area.getHeight() > 0.0f))
        return;

    // The mode is clamped before it is split into a category (the quotient) and a variant (the
    // remainder). Mode 79, with eight modes to a category, is category 9, variant 7.
    const int mode = clampVisualMode (visualMode);
    const int variant = mode % kModesPerCategory;
    const float lw = camera.lineWidth, px = camera.pixelScale;
    switch (mode / kModesPerCategory)
    {
        case 0: render2DSpectrumTile (g, area, variant, frame, palette, lw, camera.faceOpacity, px); break;
        case 1: render2DOscilloscopeTile (g, area, variant, frame, palette, lw, time, px); break;
        case 2: renderMeteringAndGoniometerTile (g, area, variant, frame, palette, lw, px); break;
        case 3: render2DSacredGeometryTile (g, area, variant, frame, palette, lw, time, px); break;
        case 8: renderPlasmaAndVoronoiTile (g, area, variant, frame, palette, time, px); break;
        default:
            // The custom shader gets the first try. When it declines or fails, the software 3D
            // renderer below draws the tile instead.
            if (drawCustomShaderTile (g, area, mode, frame, camera, palette, time))
                break;
            // Categories 5-8 and the custom slots are the software 3D renderer's; the showcase
            // (79 without a model) draws its radial spectrum underneath.
            if (mesh3DRenderer.needsShowcaseSpectrumUnderlay (mode))
                render2DSpectrumTile (g, area, 2, frame, palette, lw, camera.faceOpacity, px);
            mesh3DRenderer.renderSoftware3DTile (g, area, mode, frame, camera, palette, time);
            break;
    }
}

// Judges by the mode number alone; whether a shader is loaded is a separate test in
// drawCustomShaderTile.
bool VisualizerCanvas::modeDrawsCustomShader (int visualMode) noexcept
{
    const int mode = clampVisualMode (visualMode);
    if (mode / kModesPerCategory != 9)
        return false;
    const int variant = mode % kModesPerCategory;
    return variant != 2 && variant != 3 && variant != 7; // not the two model modes nor the showcase
}

// Returns false only before anything has been painted into g, so the caller can go on to draw its
// own picture in the same tile.
bool VisualizerCanvas::drawCustomShaderTile (juce::Graphics& g, juce::Rectangle<float> area, int mode,
                                             const AudioFeatureFrame& frame, const Camera3DSettings& camera,
                                             const ColorPalette& palette, double time)
{
    if (! modeDrawsCustomShader (mode) || ! shaderLibrary.hasCustomFragmentFile())
        return false;

    SceneShaderInputs inputs;
    // A tile narrower than half a pixel rounds to 0, and the picture needs at least one pixel each
    // way.
    inputs.width = std::max (1, juce::roundToInt (area.getWidth()));
    inputs.height = std::max (1, juce::roundToInt (area.getHeight()));
    inputs.subMode = mode % kModesPerCategory;
    inputs.time = time;
    inputs.frame = frame;
    inputs.camera = camera;
    inputs.palette = palette;

    const auto& file = shaderLibrary.customFragmentFile;
    const auto& source = shaderLibrary.customFragmentSource;
    juce::String whyNot;
    if (drawingExportedFrame)
    {
        // An exported frame shows the project's shader or is refused: never a stand-in.
        if (! offscreenshader::draw (source, inputs, shaderPicture, whyNot, exportShouldStop))
        {
            // A draw cut short because the export was stopped is not the shader's fault and leaves
            // no error. Otherwise the first error is kept, and later frames do not overwrite it.
            const bool stopped = exportShouldStop && exportShouldStop();
            if (! stopped && exportDrawError.isEmpty())
                exportDrawError = "The custom shader `" + file.getFullPathName() + "` cannot be drawn: " + whyNot;
            return false;
        }
    }
    else if (offscreenshader::draw (source, inputs, shaderPicture, whyNot))
    {
        liveShaderError.clear();
        // File and text are remembered only after a successful draw, which makes them the fallback
        // for a later edit that fails.
        lastDrawnShaderFile = file;
        lastDrawnShaderSource = source;
    }
    else
    {
        // The stage shows the error marker and, while an edit of the same file does not compile,
        // the file as it last drew.
        liveShaderError = whyNot;
        // The outcome of the fallback draw is discarded, so liveShaderError goes on describing the
        // current text.
        juce::String ignored;
        // The fallback needs the same file and an earlier text that differs from the one that just
        // failed. If text A drew and the edit B does not, A is shown with B's error; after a
        // switch to another file, A is not used.
        if (lastDrawnShaderFile != file || lastDrawnShaderSource.isEmpty() || lastDrawnShaderSource == source
            || ! offscreenshader::draw (lastDrawnShaderSource, inputs, shaderPicture, ignored))
            return false;
    }

    // Over the tile's own rectangle: pixel for pixel when it lies on whole pixels, else fitted to
    // it, so the picture stands where the tile does at any frame size.
    const juce::Rectangle<int> whole (juce::roundToInt (area.getX()), juce::roundToInt (area.getY()), inputs.width,
                                      inputs.height);
    // A tile starting at x = 10.5 differs from its rounded rectangle and takes the fitted path. So
    // does one on whole pixels when the direct copy reports that it could not draw.
    if (whole.toFloat() != area || ! softpixels::drawImageAt (g, shaderPicture, whole.getX(), whole.getY()))
        g.drawImage (shaderPicture, area, juce::RectanglePlacement::stretchToFit);

    // What the mode draws over its scene: an imported model, else the hybrid's mesh.
    const int variant = mode % kModesPerCategory;
    if (mesh3DRenderer.hasCustomModel())
        mesh3DRenderer.render3DMeshMode (g, area, variant, frame, camera, palette, time, true);
    else if (variant == 5)
        mesh3DRenderer.render3DMeshMode (g, area, 0, frame, camera, palette, time, false);
    return true;
}

//==============================================================================
void VisualizerCanvas::drawHudTelemetry (juce::Graphics& g, juce::Rectangle<float> stage,
                                         const AudioFeatureFrame& frame, const ColorPalette& palette, int visualMode,
                                         int gridRows, int gridColumns)
{
    // The rate shown comes from the spacing of ticks, not from counting paint calls. The error
    // flag is set by a pipeline error or a live shader error alike.
    lastHudText = buildHudText (frame, visualMode, gridRows, gridColumns, smoothedFps,
                                getShaderPipelineError().isNotEmpty());
    drawHudTelemetryBox (g, stage, lastHudText, palette);
}
} // namespace gwk
