// SPDX-License-Identifier: GPL-3.0-or-later
// Offscreen drawing of fragment shaders: an EGL context of our own on a thread of our own.
#include "visual/OffscreenShaderDrawing.h"
#include "visual/ShaderLibrary.h"

// Draws a fragment shader into a picture without a window. The public functions at the end fill a
// Job and pass it to DrawingThread::run, which waits while a single long-lived thread carries it
// out with its Drawer. The Drawer opens an EGL context on the first job, keeps recently built
// programs, renders a full-target quad into its own frame buffer and reads the pixels into
// readBack. The waiting caller then copies those rows into its image before another job can
// overwrite them. EGL_NO_X11 has to be defined before the EGL headers, which otherwise pull in the
// X11 ones.
#define EGL_NO_X11 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace gwk::offscreenshader
{
namespace
{
//==============================================================================
/** The EGL entry points, from libEGL.so.1 opened at run time. */
struct EglFunctions
{
    // The first ten are looked up with dlsym and are all required; openContext gives up when one
    // of them is missing.
    PFNEGLGETPROCADDRESSPROC getProcAddress = nullptr;
    PFNEGLQUERYSTRINGPROC queryString = nullptr;
    PFNEGLGETDISPLAYPROC getDisplay = nullptr;
    PFNEGLINITIALIZEPROC initialize = nullptr;
    PFNEGLBINDAPIPROC bindAPI = nullptr;
    PFNEGLCHOOSECONFIGPROC chooseConfig = nullptr;
    PFNEGLCREATECONTEXTPROC createContext = nullptr;
    PFNEGLCREATEPBUFFERSURFACEPROC createPbufferSurface = nullptr;
    PFNEGLMAKECURRENTPROC makeCurrent = nullptr;
    PFNEGLGETERRORPROC getError = nullptr;
    // An extension function that may stay null. It is used only when the client extension string
    // also names the surfaceless platform.
    PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplay = nullptr;
};

/** The OpenGL entry points the drawing needs, through eglGetProcAddress. */
struct GlFunctions
{
    // Null until loadGlFunctions has run. One missing function makes openContext fail, and draw
    // stops there, so the drawing code calls these without null checks.
    PFNGLGETSTRINGPROC GetString = nullptr;
    PFNGLGETINTEGERVPROC GetIntegerv = nullptr;
    PFNGLGETERRORPROC GetError = nullptr;
    PFNGLCREATESHADERPROC CreateShader = nullptr;
    PFNGLSHADERSOURCEPROC ShaderSource = nullptr;
    PFNGLCOMPILESHADERPROC CompileShader = nullptr;
    PFNGLGETSHADERIVPROC GetShaderiv = nullptr;
    PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog = nullptr;
    PFNGLDELETESHADERPROC DeleteShader = nullptr;
    PFNGLCREATEPROGRAMPROC CreateProgram = nullptr;
    PFNGLATTACHSHADERPROC AttachShader = nullptr;
    PFNGLLINKPROGRAMPROC LinkProgram = nullptr;
    PFNGLGETPROGRAMIVPROC GetProgramiv = nullptr;
    PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog = nullptr;
    PFNGLDELETEPROGRAMPROC DeleteProgram = nullptr;
    PFNGLUSEPROGRAMPROC UseProgram = nullptr;
    PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation = nullptr;
    PFNGLGETATTRIBLOCATIONPROC GetAttribLocation = nullptr;
    PFNGLUNIFORM1IPROC Uniform1i = nullptr;
    PFNGLUNIFORM1FPROC Uniform1f = nullptr;
    PFNGLUNIFORM2FPROC Uniform2f = nullptr;
    PFNGLUNIFORM3FPROC Uniform3f = nullptr;
    PFNGLGENTEXTURESPROC GenTextures = nullptr;
    PFNGLDELETETEXTURESPROC DeleteTextures = nullptr;
    PFNGLBINDTEXTUREPROC BindTexture = nullptr;
    PFNGLTEXIMAGE2DPROC TexImage2D = nullptr;
    PFNGLTEXPARAMETERIPROC TexParameteri = nullptr;
    PFNGLACTIVETEXTUREPROC ActiveTexture = nullptr;
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus = nullptr;
    PFNGLGENVERTEXARRAYSPROC GenVertexArrays = nullptr;
    PFNGLBINDVERTEXARRAYPROC BindVertexArray = nullptr;
    PFNGLGENBUFFERSPROC GenBuffers = nullptr;
    PFNGLBINDBUFFERPROC BindBuffer = nullptr;
    PFNGLBUFFERDATAPROC BufferData = nullptr;
    PFNGLENABLEVERTEXATTRIBARRAYPROC EnableVertexAttribArray = nullptr;
    PFNGLVERTEXATTRIBPOINTERPROC VertexAttribPointer = nullptr;
    PFNGLVIEWPORTPROC Viewport = nullptr;
    PFNGLCLEARCOLORPROC ClearColor = nullptr;
    PFNGLCLEARPROC Clear = nullptr;
    PFNGLDRAWARRAYSPROC DrawArrays = nullptr;
    PFNGLPIXELSTOREIPROC PixelStorei = nullptr;
    PFNGLREADPIXELSPROC ReadPixels = nullptr;
};

// Triangle strip over the whole target: x, y, u, v per vertex (as the stage's pipeline draws).
constexpr float kFullscreenQuad[16] = {
    -1.0f, -1.0f, 0.0f, 0.0f,
     1.0f, -1.0f, 1.0f, 0.0f,
    -1.0f,  1.0f, 0.0f, 1.0f,
     1.0f,  1.0f, 1.0f, 1.0f,
};

constexpr size_t kKeptPrograms = 8; // sources whose programs (or errors) are kept
constexpr int kLogLines = 4;        // lines of a driver's log told to the user

/** A driver's log as one line for the user: its first few non-empty lines, joined. */
juce::String summariseLog (const juce::String& log)
{
    juce::StringArray lines;
    lines.addLines (log);
    lines.trim();
    lines.removeEmptyStrings();
    juce::StringArray kept;
    for (int i = 0; i < lines.size() && i < kLogLines; ++i)
        kept.add (lines[i]);
    auto text = kept.joinIntoString ("; ");
    // With six non-empty lines the text holds the first four joined by "; " and then "; ..."; with
    // four or fewer nothing is added.
    if (lines.size() > kLogLines)
        text << "; ...";
    return text.isNotEmpty() ? text : juce::String ("the driver gave no reason");
}

//==============================================================================
/** The context and everything drawn with it; used on the drawing thread only. */
class Drawer
{
public:
    /** Empty when the context is up; else why it could not be made (tried once). */
    const juce::String& open()
    {
        if (! opened)
        {
            // Set before the attempt, so a failure is remembered as well: later jobs get the same
            // openError back at once instead of trying the set-up again.
            opened = true;
            openError = openContext();
            if (openError.isNotEmpty())
                openError = "no OpenGL 3.2 renderer could be opened here (" + openError + ")";
        }
        return openError;
    }

    /** Draws into readBack (w x h BGRA bytes, OpenGL's bottom row first). */
    bool draw (const juce::String& source, const SceneShaderInputs& in, juce::String& whyNot)
    {
        if (const auto& why = open(); why.isNotEmpty())
        {
            whyNot = why;
            return false;
        }

        // The reference points into the programs list and holds until a later programFor call
        // evicts that entry, so it must not be kept beyond this drawing.
        const auto& entry = programFor (source);
        if (entry.program == 0)
        {
            whyNot = entry.error;
            return false;
        }

        // A width or height of zero or less becomes 1. The free draw function clamps in the same
        // way, and both must agree because it works out the row length of readBack from its own
        // values.
        const int w = std::max (1, in.width), h = std::max (1, in.height);
        if (! ensureTarget (w, h, whyNot))
            return false;

        library.updateAudioFFTTextureImage (in.frame);
        {
            // Image row 0 (the spectrum) first: the lower half of the texture's v range.
            const juce::Image::BitmapData pixels (library.audioImage, juce::Image::BitmapData::readOnly);
            // Rows are copied one by one into a tightly packed buffer because an image line can be
            // followed by padding, while the upload below expects exactly width * 4 bytes per row.
            std::vector<juce::uint8> rows ((size_t) pixels.width * (size_t) pixels.height * 4);
            for (int y = 0; y < pixels.height; ++y)
                std::memcpy (rows.data() + (size_t) y * (size_t) pixels.width * 4, pixels.getLinePointer (y),
                             (size_t) pixels.width * 4);
            // Unit 0 is the one uAudioFFTTexture is pointed at below. The binding comes after
            // ensureTarget, since that function leaves texture 0 bound when it makes or resizes
            // the target.
            gl.ActiveTexture (GL_TEXTURE0);
            gl.BindTexture (GL_TEXTURE_2D, audioTexture);
            gl.PixelStorei (GL_UNPACK_ALIGNMENT, 1);
            gl.TexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, pixels.width, pixels.height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                           rows.data());
        }

        // From here until the binding is reset, clearing, drawing and reading back all act on the
        // off-screen target. The viewport is set for each picture because the size can change
        // between jobs.
        gl.BindFramebuffer (GL_FRAMEBUFFER, frameBuffer);
        gl.Viewport (0, 0, w, h);
        const auto& bg = in.palette.background;
        gl.ClearColor (bg.getFloatRed(), bg.getFloatGreen(), bg.getFloatBlue(), bg.getFloatAlpha());
        gl.Clear (GL_COLOR_BUFFER_BIT);

        const GLuint p = entry.program;
        gl.UseProgram (p);
        // OpenGL gives location -1 for a name the program does not use and ignores values sent to
        // -1. A shader can therefore declare just the uniforms it needs, and no lookup has to be
        // checked.
        const auto uniform = [&] (const char* name) { return gl.GetUniformLocation (p, name); };
        const auto colour = [&] (const char* name, juce::Colour c)
        { gl.Uniform3f (uniform (name), c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue()); };
        gl.Uniform1i (uniform ("uAudioFFTTexture"), 0);
        gl.Uniform2f (uniform ("uResolution"), (float) w, (float) h);
        gl.Uniform1f (uniform ("uTime"), (float) in.time);
        gl.Uniform1f (uniform ("uSub"), in.frame.bandSub);
        gl.Uniform1f (uniform ("uBass"), in.frame.bandBass);
        gl.Uniform1f (uniform ("uMid"), in.frame.bandLowMid);
        gl.Uniform1f (uniform ("uHigh"), in.frame.bandHighMid);
        gl.Uniform1f (uniform ("uBeat"), in.frame.beatEnvelope);
        gl.Uniform1f (uniform ("uCamYaw"), in.camera.yaw);
        gl.Uniform1f (uniform ("uCamPitch"), in.camera.pitch);
        gl.Uniform1f (uniform ("uCamRoll"), in.camera.roll);
        gl.Uniform1f (uniform ("uCamDist"), in.camera.distance);
        gl.Uniform1i (uniform ("uSubMode"), in.subMode);
        colour ("uPrimaryColor", in.palette.primary);
        colour ("uSecondaryColor", in.palette.secondary);
        colour ("uAccentColor", in.palette.accent);
        // A uniform the shader declares with another type is not set, as on the stage; its
        // error is no failure of the drawing.
        for (int i = 0; i < 16 && gl.GetError() != GL_NO_ERROR; ++i)
        {
        }

        gl.BindVertexArray (vertexArray);
        gl.BindBuffer (GL_ARRAY_BUFFER, quadBuffer);
        constexpr GLsizei stride = 4 * sizeof (float);
        // A shader that does not use this input has location -1, which must not reach the unsigned
        // parameter. The pointers are set for each drawing because programs can place their inputs
        // at different locations.
        if (entry.positionAttribute >= 0)
        {
            gl.EnableVertexAttribArray ((GLuint) entry.positionAttribute);
            gl.VertexAttribPointer ((GLuint) entry.positionAttribute, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
        }
        if (entry.uvAttribute >= 0)
        {
            gl.EnableVertexAttribArray ((GLuint) entry.uvAttribute);
            // The texture coordinates follow two position floats, so they start at byte 8 of each
            // 16-byte vertex. The second vertex has its position at byte 16 and its u, v at byte
            // 24, which reads 1, 0.
            gl.VertexAttribPointer ((GLuint) entry.uvAttribute, 2, GL_FLOAT, GL_FALSE, stride,
                                    (const void*) (2 * sizeof (float)));
        }
        gl.DrawArrays (GL_TRIANGLE_STRIP, 0, 4);

        // OpenGL's rows, bottom row first; the caller turns them into its picture.
        readBack.resize ((size_t) w * (size_t) h * 4);
        gl.PixelStorei (GL_PACK_ALIGNMENT, 1);
        // Reading waits for the drawing to complete and must come before the frame buffer is
        // unbound. The bytes arrive as blue, green, red, alpha, the order in which the caller's
        // copy loop picks them apart.
        gl.ReadPixels (0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, readBack.data());
        gl.UseProgram (0);
        gl.BindFramebuffer (GL_FRAMEBUFFER, 0);
        // The uniform errors were drained before the quad was bound, so what shows up here
        // normally stems from the geometry, the draw call or the read-back.
        if (const auto error = gl.GetError(); error != GL_NO_ERROR)
        {
            whyNot = "the OpenGL driver reported error 0x" + juce::String::toHexString ((int) error)
                     + " while drawing it";
            return false;
        }
        return true;
    }

private:
    // One cache entry per shader source. A failed build is kept too, with program 0 and its error,
    // so asking again for a broken source returns the message without compiling it again.
    struct Program
    {
        juce::String source;
        GLuint program = 0;
        GLint positionAttribute = -1, uvAttribute = -1;
        juce::String error; // why it did not build, when program is 0
    };

    juce::String openContext()
    {
        // RTLD_NOW makes unresolved symbols fail here rather than at a later call, and RTLD_LOCAL
        // keeps the library's symbols out of the process-wide lookup. The handle stays open
        // because the function pointers in egl point into the library.
        eglLibrary = dlopen ("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (eglLibrary == nullptr)
        {
            // dlerror reports the latest failure and clears it, so it is read before another dl
            // call. It can return null, hence the fallback text.
            const char* why = dlerror();
            return "libEGL.so.1 could not be loaded: " + juce::String (why != nullptr ? why : "unknown reason");
        }

        const auto symbol = [this] (const char* name) { return dlsym (eglLibrary, name); };
        egl.getProcAddress = (PFNEGLGETPROCADDRESSPROC) symbol ("eglGetProcAddress");
        egl.queryString = (PFNEGLQUERYSTRINGPROC) symbol ("eglQueryString");
        egl.getDisplay = (PFNEGLGETDISPLAYPROC) symbol ("eglGetDisplay");
        egl.initialize = (PFNEGLINITIALIZEPROC) symbol ("eglInitialize");
        egl.bindAPI = (PFNEGLBINDAPIPROC) symbol ("eglBindAPI");
        egl.chooseConfig = (PFNEGLCHOOSECONFIGPROC) symbol ("eglChooseConfig");
        egl.createContext = (PFNEGLCREATECONTEXTPROC) symbol ("eglCreateContext");
        egl.createPbufferSurface = (PFNEGLCREATEPBUFFERSURFACEPROC) symbol ("eglCreatePbufferSurface");
        egl.makeCurrent = (PFNEGLMAKECURRENTPROC) symbol ("eglMakeCurrent");
        egl.getError = (PFNEGLGETERRORPROC) symbol ("eglGetError");
        if (egl.getProcAddress == nullptr || egl.queryString == nullptr || egl.getDisplay == nullptr
            || egl.initialize == nullptr || egl.bindAPI == nullptr || egl.chooseConfig == nullptr
            || egl.createContext == nullptr || egl.createPbufferSurface == nullptr || egl.makeCurrent == nullptr
            || egl.getError == nullptr)
            return "libEGL.so.1 lacks the EGL 1.4 functions";

        // eglGetError describes the most recent EGL call on this thread, so this has to be used
        // directly after the call that failed, with no other EGL call in between.
        const auto eglError = [this] (const char* what)
        { return juce::String (what) + " failed (EGL error 0x" + juce::String::toHexString ((int) egl.getError()) + ")"; };

        // Mesa's surfaceless platform needs no display server; elsewhere the default display.
        const juce::String clientExtensions (egl.queryString (EGL_NO_DISPLAY, EGL_EXTENSIONS));
        egl.getPlatformDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC) egl.getProcAddress ("eglGetPlatformDisplayEXT");
        EGLint major = 0, minor = 0;
        bool surfaceless = false;
        if (egl.getPlatformDisplay != nullptr && clientExtensions.contains ("EGL_MESA_platform_surfaceless"))
        {
            display = egl.getPlatformDisplay (EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            surfaceless = display != EGL_NO_DISPLAY && egl.initialize (display, &major, &minor);
        }
        // Reached when the surfaceless platform is missing or when its display did not initialise.
        // That first failure is not reported; only a failure of the default display ends the
        // attempt.
        if (! surfaceless)
        {
            display = egl.getDisplay (EGL_DEFAULT_DISPLAY);
            if (display == EGL_NO_DISPLAY)
                return "libEGL found no display: no EGL driver is installed, or none works here";
            if (! egl.initialize (display, &major, &minor))
                return eglError ("eglInitialize");
        }

        // EGL creates contexts for the API currently bound on the thread, and that starts out as
        // OpenGL ES. Without this call the context request below would not be for desktop OpenGL.
        if (! egl.bindAPI (EGL_OPENGL_API))
            return eglError ("eglBindAPI (OpenGL)");

        // The renderable type must be named because EGL looks for OpenGL ES configurations by
        // default. A pbuffer-capable one is asked for even if no surface is made in the end, as
        // the fallback below uses the same configuration. EGL_NONE ends the list.
        const EGLint configAttributes[] = { EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                            EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE };
        EGLConfig config = nullptr;
        EGLint configs = 0;
        // eglChooseConfig can succeed with no match at all, so the count is tested as well as the
        // return value.
        if (! egl.chooseConfig (display, configAttributes, &config, 1, &configs) || configs < 1)
            return "no EGL configuration for OpenGL with a pbuffer";

        const EGLint contextAttributes[] = { EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2,
                                             EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                             EGL_NONE };
        context = egl.createContext (display, config, EGL_NO_CONTEXT, contextAttributes);
        if (context == EGL_NO_CONTEXT)
            return eglError ("eglCreateContext (OpenGL 3.2 core)");

        // The drawing goes to a frame buffer of our own: no surface is needed where the display
        // allows that, else a 1 x 1 pbuffer stands in.
        const juce::String displayExtensions (egl.queryString (display, EGL_EXTENSIONS));
        EGLSurface surface = EGL_NO_SURFACE;
        if (! displayExtensions.contains ("EGL_KHR_surfaceless_context"))
        {
            const EGLint pbufferAttributes[] = { EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE };
            surface = egl.createPbufferSurface (display, config, pbufferAttributes);
            if (surface == EGL_NO_SURFACE)
                return eglError ("eglCreatePbufferSurface");
        }
        // The context becomes current on the calling thread only. The OpenGL calls of this class
        // depend on that, which is why open and draw must run on the same thread.
        if (! egl.makeCurrent (display, surface, surface, context))
            return eglError ("eglMakeCurrent");

        // Done once a context is current, and before the first OpenGL call, since the version
        // query below already goes through these pointers.
        if (! loadGlFunctions())
            return "the OpenGL library lacks functions of OpenGL 3.2";

        GLint glMajor = 0, glMinor = 0;
        gl.GetIntegerv (GL_MAJOR_VERSION, &glMajor);
        gl.GetIntegerv (GL_MINOR_VERSION, &glMinor);
        // The version is tested even though the functions were found, because eglGetProcAddress
        // may return a pointer for a function the context does not support. 3.1 is refused; 3.2
        // and 4.0 pass.
        if (glMajor < 3 || (glMajor == 3 && glMinor < 2))
        {
            const auto* version = gl.GetString (GL_VERSION);
            return "the driver gives OpenGL " + juce::String (version != nullptr ? (const char*) version : "?");
        }

        // A core profile has no default vertex array, so one must be bound before vertex
        // attributes can be set or anything drawn. This one serves all programs.
        gl.GenVertexArrays (1, &vertexArray);
        gl.BindVertexArray (vertexArray);
        gl.GenBuffers (1, &quadBuffer);
        gl.BindBuffer (GL_ARRAY_BUFFER, quadBuffer);
        gl.BufferData (GL_ARRAY_BUFFER, (GLsizeiptr) sizeof (kFullscreenQuad), kFullscreenQuad, GL_STATIC_DRAW);

        gl.GenTextures (1, &audioTexture);
        gl.BindTexture (GL_TEXTURE_2D, audioTexture);
        // The default minifying filter expects mipmaps. This texture has only level 0, so without
        // a plain filter it would count as incomplete and would not deliver its contents to the
        // shader.
        gl.TexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.TexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.TexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.BindTexture (GL_TEXTURE_2D, 0);

        // OpenGL keeps an error until it is asked for, so one test here covers the set-up calls
        // above. It also leaves no old error behind for the first drawing.
        if (const auto error = gl.GetError(); error != GL_NO_ERROR)
            return "setting up the drawing failed (OpenGL error 0x" + juce::String::toHexString ((int) error) + ")";
        return {};
    }

    bool loadGlFunctions()
    {
        bool all = true;
        const auto load = [&] (auto& function, const char* name)
        {
            // The parameter is a reference to the member, so its type with the reference removed
            // is exactly the function pointer type to cast to. Each entry gets its own signature
            // without naming it twice.
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (egl.getProcAddress (name));
            // Loading goes on after a miss and the flag stays false from then on.
            all = all && function != nullptr;
        };
        load (gl.GetString, "glGetString");
        load (gl.GetIntegerv, "glGetIntegerv");
        load (gl.GetError, "glGetError");
        load (gl.CreateShader, "glCreateShader");
        load (gl.ShaderSource, "glShaderSource");
        load (gl.CompileShader, "glCompileShader");
        load (gl.GetShaderiv, "glGetShaderiv");
        load (gl.GetShaderInfoLog, "glGetShaderInfoLog");
        load (gl.DeleteShader, "glDeleteShader");
        load (gl.CreateProgram, "glCreateProgram");
        load (gl.AttachShader, "glAttachShader");
        load (gl.LinkProgram, "glLinkProgram");
        load (gl.GetProgramiv, "glGetProgramiv");
        load (gl.GetProgramInfoLog, "glGetProgramInfoLog");
        load (gl.DeleteProgram, "glDeleteProgram");
        load (gl.UseProgram, "glUseProgram");
        load (gl.GetUniformLocation, "glGetUniformLocation");
        load (gl.GetAttribLocation, "glGetAttribLocation");
        load (gl.Uniform1i, "glUniform1i");
        load (gl.Uniform1f, "glUniform1f");
        load (gl.Uniform2f, "glUniform2f");
        load (gl.Uniform3f, "glUniform3f");
        load (gl.GenTextures, "glGenTextures");
        load (gl.DeleteTextures, "glDeleteTextures");
        load (gl.BindTexture, "glBindTexture");
        load (gl.TexImage2D, "glTexImage2D");
        load (gl.TexParameteri, "glTexParameteri");
        load (gl.ActiveTexture, "glActiveTexture");
        load (gl.GenFramebuffers, "glGenFramebuffers");
        load (gl.DeleteFramebuffers, "glDeleteFramebuffers");
        load (gl.BindFramebuffer, "glBindFramebuffer");
        load (gl.FramebufferTexture2D, "glFramebufferTexture2D");
        load (gl.CheckFramebufferStatus, "glCheckFramebufferStatus");
        load (gl.GenVertexArrays, "glGenVertexArrays");
        load (gl.BindVertexArray, "glBindVertexArray");
        load (gl.GenBuffers, "glGenBuffers");
        load (gl.BindBuffer, "glBindBuffer");
        load (gl.BufferData, "glBufferData");
        load (gl.EnableVertexAttribArray, "glEnableVertexAttribArray");
        load (gl.VertexAttribPointer, "glVertexAttribPointer");
        load (gl.Viewport, "glViewport");
        load (gl.ClearColor, "glClearColor");
        load (gl.Clear, "glClear");
        load (gl.DrawArrays, "glDrawArrays");
        load (gl.PixelStorei, "glPixelStorei");
        load (gl.ReadPixels, "glReadPixels");
        return all;
    }

    /** The compiled program of a source, built on first use; the error when it does not build. */
    const Program& programFor (const juce::String& source)
    {
        for (auto it = programs.begin(); it != programs.end(); ++it)
        {
            // The key is the complete source text as the caller gave it, before wrapping, so a
            // change of a single character counts as a new shader.
            if (it->source == source)
            {
                programs.splice (programs.begin(), programs, it); // most recently used first
                return programs.front();
            }
        }

        // Room is made before the new entry goes in, so the list never holds more than eight. The
        // last entry is the one unused for longest. A failed build has no OpenGL program to
        // delete.
        if (programs.size() >= kKeptPrograms)
        {
            if (programs.back().program != 0)
                gl.DeleteProgram (programs.back().program);
            programs.pop_back();
        }

        Program entry;
        entry.source = source;
        // Wrapping happens on a miss only, and the entry is stored whether or not the build
        // succeeds. On failure build returns 0 and has filled entry.error.
        entry.program = build (ShaderLibrary::wrapShadertoySourceIfNeeded (source), entry.error);
        if (entry.program != 0)
        {
            // Locations are fixed once a program is linked, so they are asked for here and reused
            // by each drawing with this entry.
            entry.positionAttribute = gl.GetAttribLocation (entry.program, "aPos");
            entry.uvAttribute = gl.GetAttribLocation (entry.program, "aUV");
        }
        programs.push_front (std::move (entry));
        return programs.front();
    }

    GLuint compile (GLenum type, const juce::String& text, juce::String& error)
    {
        const GLuint shader = gl.CreateShader (type);
        // The pointer belongs to text and is needed only during the next call, as OpenGL copies
        // the source. The null length array means the string is read up to its terminating zero.
        const char* chars = text.toRawUTF8();
        gl.ShaderSource (shader, 1, &chars, nullptr);
        gl.CompileShader (shader);
        GLint ok = GL_FALSE;
        gl.GetShaderiv (shader, GL_COMPILE_STATUS, &ok);
        if (ok == GL_TRUE)
            return shader;
        GLint length = 0;
        gl.GetShaderiv (shader, GL_INFO_LOG_LENGTH, &length);
        // The buffer is filled with zeros and one byte larger than the driver is told, so the log
        // is terminated whatever is written. For a length of 120 it has 121 bytes; for a length of
        // 0 it still has 2.
        std::vector<char> log ((size_t) std::max (1, length) + 1, 0);
        gl.GetShaderInfoLog (shader, (GLsizei) log.size() - 1, nullptr, log.data());
        error = "it does not compile: " + summariseLog (juce::String::fromUTF8 (log.data()));
        gl.DeleteShader (shader);
        return 0;
    }

    // Compiles the shared vertex shader and the given fragment shader and links them. It returns 0
    // with error filled when a step fails, and each way out deletes the shader objects made so
    // far.
    GLuint build (const juce::String& fragmentSource, juce::String& error)
    {
        const GLuint vertex = compile (GL_VERTEX_SHADER, ShaderLibrary::getDefaultVertexShader(), error);
        if (vertex == 0)
            return 0;
        const GLuint fragment = compile (GL_FRAGMENT_SHADER, fragmentSource, error);
        if (fragment == 0)
        {
            gl.DeleteShader (vertex);
            return 0;
        }
        const GLuint program = gl.CreateProgram();
        gl.AttachShader (program, vertex);
        gl.AttachShader (program, fragment);
        gl.LinkProgram (program);
        // Deleting an attached shader only marks it; OpenGL frees it together with the program.
        // Doing this before the link result is read means neither outcome has shader objects left
        // to look after.
        gl.DeleteShader (vertex);
        gl.DeleteShader (fragment);
        GLint ok = GL_FALSE;
        gl.GetProgramiv (program, GL_LINK_STATUS, &ok);
        if (ok == GL_TRUE)
            return program;
        GLint length = 0;
        gl.GetProgramiv (program, GL_INFO_LOG_LENGTH, &length);
        std::vector<char> log ((size_t) std::max (1, length) + 1, 0);
        gl.GetProgramInfoLog (program, (GLsizei) log.size() - 1, nullptr, log.data());
        error = "it does not link: " + summariseLog (juce::String::fromUTF8 (log.data()));
        gl.DeleteProgram (program);
        return 0;
    }

    bool ensureTarget (int w, int h, juce::String& whyNot)
    {
        // Successive pictures of the same size reuse the target. The test for frameBuffer covers
        // the first call, when nothing has been made yet.
        if (frameBuffer != 0 && w == targetWidth && h == targetHeight)
            return true;

        // The limit is checked before the target is touched, so after a refusal the existing
        // target and its recorded size still belong together and serve the next picture of that
        // size.
        GLint largest = 0;
        gl.GetIntegerv (GL_MAX_TEXTURE_SIZE, &largest);
        if (w > largest || h > largest)
        {
            whyNot = "the OpenGL driver draws pictures of at most " + juce::String (largest) + " pixels a side, not "
                     + juce::String (w) + " x " + juce::String (h);
            return false;
        }

        // The two objects are made once. A change of size only gives the same texture new storage
        // through glTexImage2D, and the old contents are dropped.
        if (frameBuffer == 0)
        {
            gl.GenFramebuffers (1, &frameBuffer);
            gl.GenTextures (1, &targetTexture);
        }
        gl.BindTexture (GL_TEXTURE_2D, targetTexture);
        gl.TexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl.TexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.TexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.BindTexture (GL_TEXTURE_2D, 0);
        gl.BindFramebuffer (GL_FRAMEBUFFER, frameBuffer);
        gl.FramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, targetTexture, 0);
        const auto status = gl.CheckFramebufferStatus (GL_FRAMEBUFFER);
        gl.BindFramebuffer (GL_FRAMEBUFFER, 0);
        if (status != GL_FRAMEBUFFER_COMPLETE)
        {
            // Zero never equals a requested size, since draw clamps to at least 1. The next call
            // therefore sets the target up again instead of taking the incomplete one for ready.
            targetWidth = targetHeight = 0;
            whyNot = "the OpenGL driver could not make a " + juce::String (w) + " x " + juce::String (h)
                     + " picture to draw it into";
            return false;
        }
        targetWidth = w;
        targetHeight = h;
        return true;
    }

    bool opened = false;
    juce::String openError;
    void* eglLibrary = nullptr;
    EglFunctions egl;
    GlFunctions gl;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint vertexArray = 0, quadBuffer = 0, audioTexture = 0, frameBuffer = 0, targetTexture = 0;
    int targetWidth = 0, targetHeight = 0;
    // A list, because entries can be moved to the front or removed at the back without disturbing
    // references to the others.
    std::list<Program> programs;
    ShaderLibrary library; // fills the audio image

public:
    // Overwritten by the next drawing and sized for that picture. DrawingThread::run passes it to
    // the caller only while the drawing thread waits for work.
    std::vector<juce::uint8> readBack; // the last picture drawn
};

//==============================================================================
/** The drawing thread and its one job slot. Made on first use and never destroyed: the context
    stays with the process (ending it would race the driver's own clean-up at exit). */
class DrawingThread
{
public:
    static DrawingThread& get()
    {
        // The language guarantees that a local static is initialised once even when several
        // threads arrive together, so there is one thread and one context.
        static DrawingThread* const instance = new DrawingThread();
        return *instance;
    }

    // The fields up to justOpen are the request, the rest is the answer. With justOpen set, the
    // thread only opens the context and ignores source and inputs.
    struct Job
    {
        juce::String source;
        SceneShaderInputs inputs;
        bool justOpen = false;
        // Results.
        bool ok = false;
        juce::String whyNot;
    };

    /** Runs a job on the drawing thread and waits for it; then, when it drew, hands its picture
        (the drawer's read-back rows) to `takePicture` before the next job can start. False with
        the job's whyNot when it failed or was given up. */
    bool run (Job& job, const std::function<bool()>& shouldStop,
              const std::function<void (const std::vector<juce::uint8>&)>& takePicture = {})
    {
        // Held until this function returns, including the picture copy, so callers take turns and
        // the single job slot never has to hold two requests.
        const std::lock_guard<std::mutex> oneCaller (callerLock);
        std::unique_lock<std::mutex> lock (stateLock);
        // Other callers are shut out by callerLock, so busy can be set here only when an earlier
        // caller gave up on a job the thread had already taken. It clears once that job ends.
        if (busy)
        {
            job.whyNot = "an earlier shader drawing has not ended";
            return false;
        }
        // The thread works on a copy. A caller that gives up can return and let its own Job go out
        // of scope while the drawing is still running.
        pending = std::make_shared<Job> (job);
        taken = false;
        busy = true;
        wake.notify_all();
        while (busy)
        {
            // Waiting releases stateLock, which lets the thread take the job and report its end.
            // Every 50 ms without a result shouldStop is asked, with both locks held again, so it
            // must not start another drawing itself.
            if (finished.wait_for (lock, std::chrono::milliseconds (50), [this] { return ! busy; }))
                break;
            if (shouldStop && shouldStop())
            {
                job.whyNot = "stopped while it was drawn";
                // taken decides who clears the slot. A job not yet begun is removed here, and with
                // busy false the thread finds nothing to do; a job in progress keeps busy set
                // until the thread is done with it.
                if (! taken)
                {
                    // Not begun: withdrawn.
                    pending.reset();
                    busy = false;
                }
                return false; // else the thread finishes it on its own and drops it
            }
        }
        job.ok = pending->ok;
        job.whyNot = pending->whyNot;
        pending.reset();
        // Runs on the caller's thread with both locks held, which keeps readBack unchanged during
        // the copy. The callback must therefore not call run, or it would wait for itself.
        if (job.ok && takePicture)
            takePicture (drawer->readBack); // the thread is idle until the next job
        return job.ok;
    }

private:
    // Detached because loop does not return; the thread simply ends with the process.
    DrawingThread() : worker ([this] { loop(); }) { worker.detach(); }

    void loop()
    {
        // Lives on this thread's stack, so its context is opened and used here alone. The pointer
        // published below stays valid because the loop has no way out.
        Drawer ownDrawer;
        std::unique_lock<std::mutex> lock (stateLock);
        drawer = &ownDrawer;
        for (;;)
        {
            // A withdrawn job leaves busy false and pending null, so a late wake-up starts
            // nothing. The condition is also tested before sleeping, so a job posted before the
            // thread got here is not missed.
            wake.wait (lock, [this] { return busy && pending != nullptr && ! taken; });
            const auto job = pending; // shared: a caller that gives up leaves it to this thread
            // Marked under the lock, then the lock is released for the drawing itself. Otherwise
            // the caller could not wake from its timed wait to ask shouldStop.
            taken = true;
            lock.unlock();

            if (job->justOpen)
            {
                job->whyNot = ownDrawer.open();
                job->ok = job->whyNot.isEmpty();
            }
            else
            {
                job->ok = ownDrawer.draw (job->source, job->inputs, job->whyNot);
            }

            lock.lock();
            // Also reached for a job whose caller has left. Clearing busy is what lets the next
            // caller in, and the unread result goes away when the slot is refilled.
            busy = false;
            finished.notify_all();
        }
    }

    std::mutex callerLock;
    std::mutex stateLock;
    std::condition_variable wake, finished;
    std::shared_ptr<Job> pending;
    bool busy = false, taken = false;
    Drawer* drawer = nullptr;
    // Declared last on purpose of order: members are constructed in sequence, so the mutexes,
    // conditions and flags exist before the thread starts to use them.
    std::thread worker;
};
} // namespace

// Hands the job to the drawing thread and blocks until it is drawn, fails or is stopped. The
// picture is written only after a successful drawing, and whyNot only after a failure, so each
// keeps its old value in the other case.
bool draw (const juce::String& source, const SceneShaderInputs& inputs, juce::Image& picture, juce::String& whyNot,
           const std::function<bool()>& shouldStop)
{
    DrawingThread::Job job;
    job.source = source;
    job.inputs = inputs;
    const int w = std::max (1, inputs.width), h = std::max (1, inputs.height);
    const auto take = [&] (const std::vector<juce::uint8>& rows)
    {
        // A picture that already has the right size and format is reused. A new one is created
        // without clearing, because the loop below writes every pixel.
        if (! picture.isValid() || picture.getWidth() != w || picture.getHeight() != h
            || picture.getFormat() != juce::Image::ARGB)
            picture = juce::Image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
        // The picture top row first; opaque, as the stage's passes after the scene write alpha 1.
        const juce::Image::BitmapData out (picture, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
        {
            // Turns the picture over: with h = 3, output row 0 takes source row 2 and output row 2
            // takes source row 0. The cast comes first so that the products are computed in
            // size_t.
            const auto* src = rows.data() + (size_t) (h - 1 - y) * (size_t) w * 4;
            auto* dst = reinterpret_cast<juce::PixelARGB*> (out.getLinePointer (y));
            // Each source pixel is blue, green, red, alpha, so red is src[2]. The alpha byte is
            // ignored, and with alpha 255 premultiplied and plain colour values are the same.
            for (int x = 0; x < w; ++x, src += 4)
                dst[x].setARGB (255, src[2], src[1], src[0]);
        }
    };
    if (! DrawingThread::get().run (job, shouldStop, take))
    {
        whyNot = job.whyNot;
        return false;
    }
    return true;
}

// Sends an open-only job, so the first call may do the whole EGL set-up and later ones get the
// remembered outcome. An empty result means drawing is possible. It waits without a stop test, and
// a drawing left behind by an earlier caller is reported as a reason as well.
juce::String whyUnavailable()
{
    DrawingThread::Job job;
    job.justOpen = true;
    DrawingThread::get().run (job, {});
    return job.ok ? juce::String() : job.whyNot;
}
} // namespace gwk::offscreenshader
