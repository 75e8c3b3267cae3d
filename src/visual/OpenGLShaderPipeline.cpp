// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/OpenGLShaderPipeline.h"

namespace gwk
{
using namespace juce::gl;

namespace
{
// Triangle strip over the whole target: x, y, u, v per vertex.
constexpr float kFullscreenQuad[16] = {
    -1.0f, -1.0f, 0.0f, 0.0f,
     1.0f, -1.0f, 1.0f, 0.0f,
    -1.0f,  1.0f, 0.0f, 1.0f,
     1.0f,  1.0f, 1.0f, 1.0f,
};
// Each side of the offscreen targets is raised to this separately, so a 1920 x 40 stage renders
// into 1920 x 64 buffers and a 0 x 0 one into 64 x 64. The texel steps 1 / fw and 1 / fh therefore
// never divide by zero.
constexpr int kMinFrameBufferSize = 64;

// Alpha is dropped. The values go to whichever program is current, so program.use() has to come
// first.
void setColourUniform (juce::OpenGLShaderProgram& program, const char* name, juce::Colour c)
{
    program.setUniform (name, c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue());
}
} // namespace

// The vertex buffer behind quadBuffer is deleted only in releaseOnGLThread, which therefore has to
// run while the context is still active.
OpenGLShaderPipeline::~OpenGLShaderPipeline() = default;

// Reads nothing but its arguments, so it needs no OpenGL context. The beat scales two effects: as
// beatEnvelope goes from 0 to 1, glitch rises from 0.35 to 1.0 times its setting and chromatic
// from 1.0 to 2.5 times.
OpenGLShaderPipeline::PassAmounts OpenGLShaderPipeline::computePassAmounts (const AudioFeatureFrame& frame,
                                                                            const PostFXSettings& post) noexcept
{
    PassAmounts a;
    // The result stays within 0 to 0.96: a setting of 1.0 becomes 0.96, and a negative one becomes
    // 0.
    a.feedbackDecay = post.feedback > 0.0f ? std::min (post.feedback, 0.96f) : 0.0f;
    a.bloomHorizontal = post.bloom;
    // The vertical pass blurs what the horizontal one already brightened and gets a smaller share:
    // a bloom of 0.8 gives 0.8 across and 0.52 down.
    a.bloomVertical = post.bloom * 0.65f;
    a.glitch = (frame.beatEnvelope * 0.65f + 0.35f) * post.glitch;
    a.chromatic = (frame.beatEnvelope * 1.5f + 1.0f) * post.chromatic;
    return a;
}

juce::String OpenGLShaderPipeline::getLastError() const
{
    // The text is copied while the lock is held, so the caller's string doesn't change when a
    // later compile stores another message.
    const std::lock_guard<std::mutex> guard (errorLock);
    return lastError;
}

void OpenGLShaderPipeline::setLastError (const juce::String& text)
{
    const std::lock_guard<std::mutex> guard (errorLock);
    lastError = text;
}

//==============================================================================
std::unique_ptr<juce::OpenGLShaderProgram> OpenGLShaderPipeline::buildProgram (juce::OpenGLContext& context,
                                                                               const juce::String& fragmentSource,
                                                                               juce::String& errorLog)
{
    // The && chain stops at the first step that fails, so the log read below belongs to that step.
    // A program that fails is destroyed on return and the caller gets null.
    auto program = std::make_unique<juce::OpenGLShaderProgram> (context);
    if (program->addVertexShader (ShaderLibrary::getDefaultVertexShader())
        && program->addFragmentShader (fragmentSource) && program->link())
        return program;

    errorLog = program->getLastError();
    // Gives every failure some text, because an empty lastError is what a successful scene compile
    // leaves behind.
    if (errorLog.isEmpty())
        errorLog = "Shader program could not be built.";
    return nullptr;
}

// May run again after a partial failure: an existing vertex buffer is kept, and a program is
// replaced only once its successor has linked. Must be called with the context active.
void OpenGLShaderPipeline::initializeOnGLThread (juce::OpenGLContext& context, ShaderLibrary& library)
{
    // OpenGL never hands out buffer name 0, so 0 can mark "not created yet".
    if (quadBuffer == 0)
    {
        GLuint buffer = 0;
        glGenBuffers (1, &buffer);
        glBindBuffer (GL_ARRAY_BUFFER, buffer);
        glBufferData (GL_ARRAY_BUFFER, (GLsizeiptr) sizeof (kFullscreenQuad), kFullscreenQuad, GL_STATIC_DRAW);
        glBindBuffer (GL_ARRAY_BUFFER, 0);
        quadBuffer = buffer;
    }

    if (! compileCustomSceneShader (context, library.customFragmentSource) && sceneProgram == nullptr)
    {
        // A custom scene that does not build would leave this context without any picture and
        // retry the whole initialisation on every frame: the built-in scene stands in until a
        // new shader file or a recompile request brings a working custom source. Its error stays.
        juce::String ignored;
        // Goes through buildProgram directly, since compileCustomSceneShader would clear the
        // stored error of the custom source on success.
        sceneProgram = buildProgram (context, ShaderLibrary::getRaymarchedSDFShader(), ignored);
    }

    juce::String ignored;
    if (auto blur = buildProgram (context, ShaderLibrary::getFeedbackAndGaussianBlurShader(), ignored))
        blurProgram = std::move (blur);
    if (auto post = buildProgram (context, ShaderLibrary::getPostFXUberShader(), ignored))
        postProgram = std::move (post);

    // renderMultiPassFBO dereferences all three programs without a null check and relies on this
    // flag. While it is false, each frame tries the initialisation again and draws nothing if that
    // fails.
    isReady = sceneProgram != nullptr && blurProgram != nullptr && postProgram != nullptr;
}

// The running scene program is swapped only after the new one has linked, so a source with a
// mistake leaves the previous picture on screen and only records its error.
bool OpenGLShaderPipeline::compileCustomSceneShader (juce::OpenGLContext& context, const juce::String& source)
{
    juce::String errorLog;
    auto program = buildProgram (context, ShaderLibrary::wrapShadertoySourceIfNeeded (source), errorLog);
    if (program == nullptr)
    {
        setLastError (errorLog);
        return false;
    }

    sceneProgram = std::move (program);
    setLastError ({});
    return true;
}

// Returns the object to its uninitialised state, so the next render rebuilds everything, possibly
// in a new context. The last error text is kept.
void OpenGLShaderPipeline::releaseOnGLThread (juce::OpenGLContext&)
{
    sceneProgram.reset();
    blurProgram.reset();
    postProgram.reset();
    sceneFrameBuffer.release();
    blurFrameBuffer.release();
    historyFrameBuffer.release();
    audioTexture.release();

    if (quadBuffer != 0)
    {
        GLuint buffer = quadBuffer;
        glDeleteBuffers (1, &buffer);
        quadBuffer = 0;
    }

    // The clamped size is at least 64, so zero can't match it and the next frame has to allocate
    // again.
    fboWidth = 0;
    fboHeight = 0;
    isReady = false;
}

void OpenGLShaderPipeline::ensureFramebuffersAllocated (juce::OpenGLContext& context, int width, int height)
{
    const int w = std::max (width, kMinFrameBufferSize);
    const int h = std::max (height, kMinFrameBufferSize);

    // Validity is tested along with size, so a failed allocation is tried again next frame even if
    // the stage hasn't been resized.
    if (w == fboWidth && h == fboHeight && sceneFrameBuffer.isValid() && blurFrameBuffer.isValid()
        && historyFrameBuffer.isValid())
        return;

    fboWidth = w;
    fboHeight = h;

    for (auto* buffer : { &sceneFrameBuffer, &blurFrameBuffer, &historyFrameBuffer })
    {
        buffer->initialise (context, w, h);
        if (buffer->isValid())
        {
            glBindTexture (GL_TEXTURE_2D, buffer->getTextureID());
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            // Without clamping, samples taken past an edge would wrap around and bring in colour
            // from the opposite side.
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
    }
    glBindTexture (GL_TEXTURE_2D, 0);

    // New buffers erase the trails.
    for (auto* buffer : { &blurFrameBuffer, &historyFrameBuffer })
    {
        // Pass 2 reads the history before pass 3 has first written it, so it has to start from a
        // known black. The scene buffer needs no such step because pass 1 clears it every frame.
        if (buffer->makeCurrentRenderingTarget())
        {
            juce::OpenGLHelpers::clear (juce::Colours::black);
            buffer->releaseAsRenderingTarget();
        }
    }
}

// Expects the program to be in use already, with its textures and uniforms set.
void OpenGLShaderPipeline::drawFullscreenQuad (juce::OpenGLContext&, juce::OpenGLShaderProgram& program)
{
    glBindBuffer (GL_ARRAY_BUFFER, quadBuffer);

    // Locations are looked up per draw because each program may place them differently. A location
    // is -1 when the linked shader doesn't use that attribute, which is then skipped.
    const GLint pos = glGetAttribLocation (program.getProgramID(), "aPos");
    const GLint uv = glGetAttribLocation (program.getProgramID(), "aUV");
    constexpr GLsizei stride = 4 * sizeof (float);

    if (pos >= 0)
    {
        glEnableVertexAttribArray ((GLuint) pos);
        glVertexAttribPointer ((GLuint) pos, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    }
    if (uv >= 0)
    {
        glEnableVertexAttribArray ((GLuint) uv);
        // With a buffer bound, the pointer argument is a byte offset: each vertex takes 16 bytes,
        // with the position at 0 and the texture coordinates at 8.
        glVertexAttribPointer ((GLuint) uv, 2, GL_FLOAT, GL_FALSE, stride, (const void*) (2 * sizeof (float)));
    }

    glDrawArrays (GL_TRIANGLE_STRIP, 0, 4);

    if (pos >= 0)
        glDisableVertexAttribArray ((GLuint) pos);
    if (uv >= 0)
        glDisableVertexAttribArray ((GLuint) uv);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
}

//==============================================================================
void OpenGLShaderPipeline::renderMultiPassFBO (juce::OpenGLContext& context, ShaderLibrary& library, int width,
                                               int height, int subMode, double time, const AudioFeatureFrame& frame,
                                               const Camera3DSettings& camera, const PostFXSettings& post,
                                               const ColorPalette& palette)
{
    if (! isReady)
    {
        initializeOnGLThread (context, library);
        if (! isReady)
            return;
    }

    // Has to precede every use of fboWidth and fboHeight below, which hold the clamped size rather
    // than the width and height passed in.
    ensureFramebuffersAllocated (context, width, height);

    // Image row 0 (the spectrum) goes in first, so it fills the lower half of the texture's v range.
    library.updateAudioFFTTextureImage (frame);
    {
        const juce::Image::BitmapData pixels (library.audioImage, juce::Image::BitmapData::readOnly);
        // The upload stays inside this block because the pixel pointer is only good while the
        // BitmapData lives. No line stride is passed, so the rows must be tightly packed.
        audioTexture.loadARGB (reinterpret_cast<const juce::PixelARGB*> (pixels.data), pixels.width, pixels.height);
    }

    const auto amounts = computePassAmounts (frame, post);
    const auto fw = (float) fboWidth, fh = (float) fboHeight;
    const auto t = (float) time;

    // Pass 1: the scene.
    if (sceneFrameBuffer.makeCurrentRenderingTarget())
    {
        glViewport (0, 0, fboWidth, fboHeight);
        juce::OpenGLHelpers::clear (palette.background);
        auto& p = *sceneProgram;
        p.use();
        glActiveTexture (GL_TEXTURE0);
        glBindTexture (GL_TEXTURE_2D, audioTexture.getTextureID());
        // A sampler uniform takes the texture unit's index, not the texture's ID.
        p.setUniform ("uAudioFFTTexture", (GLint) 0);
        p.setUniform ("uResolution", fw, fh);
        p.setUniform ("uTime", t);
        p.setUniform ("uSub", frame.bandSub);
        p.setUniform ("uBass", frame.bandBass);
        // uMid and uHigh are fed from the low-mid and high-mid bands.
        p.setUniform ("uMid", frame.bandLowMid);
        p.setUniform ("uHigh", frame.bandHighMid);
        p.setUniform ("uBeat", frame.beatEnvelope);
        p.setUniform ("uCamYaw", camera.yaw);
        p.setUniform ("uCamPitch", camera.pitch);
        p.setUniform ("uCamRoll", camera.roll);
        p.setUniform ("uCamDist", camera.distance);
        p.setUniform ("uSubMode", (GLint) subMode);
        setColourUniform (p, "uPrimaryColor", palette.primary);
        setColourUniform (p, "uSecondaryColor", palette.secondary);
        setColourUniform (p, "uAccentColor", palette.accent);
        drawFullscreenQuad (context, p);
        sceneFrameBuffer.releaseAsRenderingTarget();
    }

    // A pass must not sample the texture it is drawing into. Hence the scene and the old history
    // go into the blur buffer first, and the blur buffer then goes into the history; that second
    // call supplies the blur texture for both samplers, as the history is its target.
    auto runBlurPass = [&] (juce::OpenGLFrameBuffer& target, GLuint current, GLuint history, float stepX, float stepY,
                            float decay, float bloom)
    {
        if (! target.makeCurrentRenderingTarget())
            return;
        glViewport (0, 0, fboWidth, fboHeight);
        auto& p = *blurProgram;
        p.use();
        glActiveTexture (GL_TEXTURE0);
        glBindTexture (GL_TEXTURE_2D, current);
        glActiveTexture (GL_TEXTURE1);
        glBindTexture (GL_TEXTURE_2D, history);
        p.setUniform ("uCurrentTex", (GLint) 0);
        p.setUniform ("uHistoryTex", (GLint) 1);
        p.setUniform ("uTexelStep", stepX, stepY);
        p.setUniform ("uFeedbackDecay", decay);
        p.setUniform ("uBloomWeight", bloom);
        drawFullscreenQuad (context, p);
        target.releaseAsRenderingTarget();
    };

    // Pass 2: horizontal blur of the scene with the previous history mixed in.
    runBlurPass (blurFrameBuffer, sceneFrameBuffer.getTextureID(), historyFrameBuffer.getTextureID(), 1.0f / fw, 0.0f,
                 amounts.feedbackDecay, amounts.bloomHorizontal);
    // Pass 3: vertical blur into the history.
    runBlurPass (historyFrameBuffer, blurFrameBuffer.getTextureID(), blurFrameBuffer.getTextureID(), 0.0f, 1.0f / fh,
                 0.0f, amounts.bloomVertical);

    // Pass 4: post effects into the context's own target at its real size.
    {
        // From here on the real stage size applies: a 40 x 40 stage shows its 64 x 64 buffers
        // scaled down.
        glViewport (0, 0, width, height);
        auto& p = *postProgram;
        p.use();
        glActiveTexture (GL_TEXTURE0);
        // The history holds the finished blur of this frame. Post effects are drawn from it but
        // never written back, so glitch or pixelation doesn't build up in the trails.
        glBindTexture (GL_TEXTURE_2D, historyFrameBuffer.getTextureID());
        glActiveTexture (GL_TEXTURE1);
        glBindTexture (GL_TEXTURE_2D, audioTexture.getTextureID());
        p.setUniform ("uSceneTex", (GLint) 0);
        p.setUniform ("uAudioFFTTexture", (GLint) 1);
        p.setUniform ("uResolution", (float) width, (float) height);
        p.setUniform ("uTime", t);
        p.setUniform ("uBloom", post.bloom);
        p.setUniform ("uGlitch", amounts.glitch);
        p.setUniform ("uChromatic", amounts.chromatic);
        p.setUniform ("uCRT", post.crt);
        p.setUniform ("uPixelate", post.pixelate);
        p.setUniform ("uVignette", post.vignette);
        p.setUniform ("uKaleidoscope", (GLint) post.kaleidoscope);
        p.setUniform ("uMirrorMode", (GLint) post.mirror);
        drawFullscreenQuad (context, p);
    }

    // Unit 0 is handled last so that it is left as the active unit, OpenGL's default, for whatever
    // draws next in this context.
    glActiveTexture (GL_TEXTURE1);
    glBindTexture (GL_TEXTURE_2D, 0);
    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, 0);
}
} // namespace gwk
