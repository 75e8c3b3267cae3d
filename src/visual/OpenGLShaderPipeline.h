// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AudioFeatureFrame.h"
#include "core/PresetManager.h"
#include "visual/Mesh3D.h"
#include "visual/PostProcessingFX.h"
#include "visual/ShaderLibrary.h"
#include <juce_opengl/juce_opengl.h>
#include <memory>
#include <mutex>

namespace gwk
{
/** The multi-pass OpenGL picture: the scene shader into an offscreen frame buffer, a horizontal
    blur that mixes in the zoomed previous picture (feedback trails), a vertical blur into the
    history buffer, and the post effects from the history into the current render target.

    Everything except construction, destruction and getLastError runs on the OpenGL thread of the
    owning stage's context, inside its callbacks. Needs an OpenGL 3.2 core context. */
class OpenGLShaderPipeline
{
public:
    /** The per-frame values the blur and post passes derive from the frame and the post settings. */
    struct PassAmounts
    {
        float feedbackDecay; // horizontal pass: history persistence, 0..0.96
        float bloomHorizontal, bloomVertical;
        float glitch, chromatic; // post pass, scaled by the beat
    };
    static PassAmounts computePassAmounts (const AudioFeatureFrame& frame, const PostFXSettings& post) noexcept;

    OpenGLShaderPipeline() = default;
    ~OpenGLShaderPipeline();

    /** Creates the quad buffer (once) and the three programs. When the library's scene source does
        not build and no scene program exists yet, the built-in ray-marched scene stands in for this
        context, with the custom source's error kept in the last error. */
    void initializeOnGLThread (juce::OpenGLContext& context, ShaderLibrary& library);

    /** Builds a new scene program from the source (wrapped when it is a mainImage body). On success
        it replaces the scene program and clears the last error; on failure the old program stays
        and the last error holds the driver's log. */
    bool compileCustomSceneShader (juce::OpenGLContext& context, const juce::String& source);

    /** Deletes every GL object; the pipeline is not ready afterwards. The last error stays. */
    void releaseOnGLThread (juce::OpenGLContext& context);

    /** (Re)creates the three frame buffers at width x height (at least 64 x 64) when the size
        changed or one is missing; the blur and history buffers start black. */
    void ensureFramebuffersAllocated (juce::OpenGLContext& context, int width, int height);

    void drawFullscreenQuad (juce::OpenGLContext& context, juce::OpenGLShaderProgram& program);

    /** One picture of width x height device pixels into the current render target. */
    void renderMultiPassFBO (juce::OpenGLContext& context, ShaderLibrary& library, int width, int height,
                             int subMode, double time, const AudioFeatureFrame& frame,
                             const Camera3DSettings& camera, const PostFXSettings& post,
                             const ColorPalette& palette);

    /** The log of the last failed scene compile, empty after a successful one. Any thread. */
    juce::String getLastError() const;

    // Read and written on the OpenGL thread only.
    bool isReady = false;
    int fboWidth = 0, fboHeight = 0;
    juce::uint32 quadBuffer = 0;
    juce::OpenGLTexture audioTexture;
    juce::OpenGLFrameBuffer sceneFrameBuffer;
    juce::OpenGLFrameBuffer blurFrameBuffer;
    juce::OpenGLFrameBuffer historyFrameBuffer;
    std::unique_ptr<juce::OpenGLShaderProgram> sceneProgram;
    std::unique_ptr<juce::OpenGLShaderProgram> blurProgram;
    std::unique_ptr<juce::OpenGLShaderProgram> postProgram;

private:
    std::unique_ptr<juce::OpenGLShaderProgram> buildProgram (juce::OpenGLContext& context,
                                                             const juce::String& fragmentSource,
                                                             juce::String& errorLog);
    void setLastError (const juce::String& text);

    mutable std::mutex errorLock;
    juce::String lastError;

    JUCE_DECLARE_NON_COPYABLE (OpenGLShaderPipeline)
};
} // namespace gwk
