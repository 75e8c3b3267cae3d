// SPDX-License-Identifier: GPL-3.0-or-later
// The stage's OpenGL side: switching acceleration on and off, the hand-over of the frame, the clock
// and the custom shader source to the OpenGL thread, and the context callbacks that drive the pipeline.
#include "core/Parameters.h"
#include "core/VisualModes.h"
#include "visual/VisualizerCanvas.h"

namespace gwk
{
void VisualizerCanvas::setOpenGLAccelerationEnabled (bool enabled)
{
    if (enabled == openGLEnabled.load())
        return;

    // Set before the context is touched, because renderOpenGL reads it on the OpenGL thread: when
    // switching off, a callback that starts during the detach returns early; when switching on,
    // the first callback finds it already true.
    openGLEnabled = enabled;

    if (! enabled)
    {
        // Detaching leads to openGLContextClosing, where the pipeline gives up its GL objects.
        openGLContext.detach();
        return;
    }

    publishToOpenGLThread(); // the first frames see the current size, frame and source
    // JUCE wants the renderer and the required version set before attachTo, which starts the
    // rendering.
    openGLContext.setRenderer (this);
    openGLContext.setComponentPaintingEnabled (true);
    // Without continuous repainting, a GL frame is drawn only when a repaint is triggered, not in
    // a free-running loop.
    openGLContext.setContinuousRepainting (false);
    openGLContext.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2); // the shaders are GLSL 1.50 core
    openGLContext.attachTo (*this);
}

void VisualizerCanvas::publishToOpenGLThread()
{
    // One lock spans all the fields, so the OpenGL thread can't pair a new frame with an old clock
    // or size.
    const std::lock_guard<std::mutex> guard (glHandOver.lock);
    glHandOver.frame = processor.analyzer.getCurrentFrame();
    glHandOver.animationTime = animationTime;
    glHandOver.width = getWidth();
    glHandOver.height = getHeight();
    // The version moves only when the text differs; raising it on every tick would make
    // renderOpenGL recompile each time.
    if (glHandOver.customSource != shaderLibrary.customFragmentSource)
    {
        glHandOver.customSource = shaderLibrary.customFragmentSource;
        ++glHandOver.sourceVersion;
    }
}

//==============================================================================
void VisualizerCanvas::newOpenGLContextCreated()
{
    {
        // The lock ends with this block, before the pipeline starts up. Taking the version along
        // with the source keeps the first renderOpenGL from seeing that source as new.
        const std::lock_guard<std::mutex> guard (glHandOver.lock);
        glThreadLibrary.customFragmentSource = glHandOver.customSource;
        glCompiledSourceVersion = glHandOver.sourceVersion;
    }
    glPipeline.initializeOnGLThread (openGLContext, glThreadLibrary);
}

void VisualizerCanvas::openGLContextClosing()
{
    glPipeline.releaseOnGLThread (openGLContext);
}

void VisualizerCanvas::renderOpenGL()
{
    if (! openGLEnabled)
        return;

    // Returning here leaves the hand-over and any recompile request untouched, so both are picked
    // up on the first frame after the blackout.
    if (plain ("blackout") > 0.5f)
    {
        juce::OpenGLHelpers::clear (juce::Colours::black);
        return;
    }

    double time = 0.0;
    int width = 1, height = 1;
    bool sourceMoved = false;
    {
        // Only copies are made under the lock; compiling and drawing come after it, so they don't
        // hold up the message thread's next tick.
        const std::lock_guard<std::mutex> guard (glHandOver.lock);
        glThreadFrame = glHandOver.frame;
        time = glHandOver.animationTime;
        width = glHandOver.width;
        height = glHandOver.height;
        if (glHandOver.sourceVersion != glCompiledSourceVersion)
        {
            glThreadLibrary.customFragmentSource = glHandOver.customSource;
            glCompiledSourceVersion = glHandOver.sourceVersion;
            sourceMoved = true;
        }
    }

    // A request always recompiles; a source that moved on since the last compile is built as well,
    // so a request raised just before its source was handed over still ends with that source.
    if (shaderRecompilePending.exchange (false) || sourceMoved)
        glPipeline.compileCustomSceneShader (openGLContext, glThreadLibrary.customFragmentSource);

    // Custom source is compiled before this category check, so it is kept current even while a
    // mode without a GL scene is selected.
    const int mode = (int) plain ("visual_mode");
    const int category = juce::jlimit (0, kNumVisualCategories - 1, mode / kModesPerCategory);
    if (category != 7 && category != 9)
        return;
    const int subMode = mode % kModesPerCategory;

    // Parameters are read live here, while the audio frame and clock come from the hand-over copy.
    const auto offsets = modulationMatrix.evaluate (processor.parameters, glThreadFrame, time);

    const float hueShift = plain ("color_pitch_to_hue") * glThreadFrame.spectralCentroid + plain ("color_hue_shift")
                           + offsets[modTargetHueShift];
    const auto palette = PresetManager::getPalette ((int) plain ("palette_index"), hueShift,
                                                    plain ("color_saturation", 1.0f), plain ("color_brightness", 1.0f));

    Camera3DSettings camera;
    camera.yaw = plain ("cam_yaw", camera.yaw) + 90.0f * offsets[modTargetCameraYaw];
    camera.pitch = plain ("cam_pitch", camera.pitch) + 45.0f * offsets[modTargetCameraPitch];
    camera.roll = plain ("cam_roll", camera.roll) + 90.0f * offsets[modTargetCameraRoll];
    // The offset is subtracted, so a positive one moves the camera closer: distance 1.5 with
    // offset 0.5 gives 0.5, which is held at 1.1.
    camera.distance = juce::jlimit (1.1f, 14.0f,
                                    plain ("cam_distance", camera.distance) - 2.0f * offsets[modTargetCameraDistance]);

    PostFXSettings post;
    // Modulation is added before the limit: 0.8 plus an offset of 0.5 ends at 1.0. The settings
    // from crt down take their parameter without modulation.
    post.bloom = juce::jlimit (0.0f, 1.0f, plain ("fx_bloom") + offsets[modTargetBloom]);
    post.glitch = juce::jlimit (0.0f, 1.0f, plain ("fx_glitch") + offsets[modTargetGlitch]);
    post.chromatic = juce::jlimit (0.0f, 1.0f, plain ("fx_chromatic") + offsets[modTargetChromatic]);
    post.crt = plain ("fx_crt_scanlines");
    post.kaleidoscope = (int) plain ("fx_kaleidoscope", (float) post.kaleidoscope);
    post.mirror = (int) plain ("fx_mirror_mode");
    post.pixelate = plain ("fx_pixelate");
    post.feedback = plain ("fx_feedback_trail");
    post.vignette = plain ("fx_vignette");

    // The hand-over size is in logical pixels: 800 x 450 at scale 1.5 renders at 1200 x 675. The
    // minimum of 1 keeps an empty component from asking for a zero-sized target.
    const double scale = openGLContext.getRenderingScale();
    const int targetWidth = std::max (1, juce::roundToInt (width * scale));
    const int targetHeight = std::max (1, juce::roundToInt (height * scale));

    glPipeline.renderMultiPassFBO (openGLContext, glThreadLibrary, targetWidth, targetHeight, subMode, time,
                                   glThreadFrame, camera, post, palette);
}
} // namespace gwk
