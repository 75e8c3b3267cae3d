// SPDX-License-Identifier: GPL-3.0-or-later
// Time of one four-pass OpenGL frame (scene, two blur passes, post effects) at the editor's stage
// size, 1340 x 680, measured on the OpenGL thread up to glFinish. Needs an X display with an
// OpenGL 3.2 core context, e.g. under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe.
#include "visual/OpenGLShaderPipeline.h"
#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <dlfcn.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr int kWidth = 1340, kHeight = 680;

void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

gwk::AudioFeatureFrame benchFrame()
{
    gwk::AudioFeatureFrame f;
    std::memset (&f, 0, sizeof (f));
    f.bandSub = 0.7f; f.bandBass = 0.9f; f.bandLowMid = 0.5f; f.bandHighMid = 0.4f; f.bandAir = 0.25f;
    f.beatEnvelope = 0.5f;
    for (int i = 0; i < gwk::AudioFeatureFrame::numBars; ++i)
    {
        f.spectrum[i] = 0.5f + 0.45f * std::sin ((float) i * 0.21f + 1.0f);
        f.spectrumPeaks[i] = std::min (1.0f, f.spectrum[i] + 0.08f);
    }
    for (int i = 0; i < gwk::AudioFeatureFrame::waveformSize; ++i)
    {
        f.waveformLeft[i] = 0.6f * std::sin ((float) i * 0.0368f + 0.4f);
        f.waveformRight[i] = 0.5f * std::sin ((float) i * 0.0368f + 1.1f);
    }
    return f;
}

/** A window of the stage's size with a 3.2 core context; work runs on its OpenGL thread. */
struct BenchWindow : juce::Component, juce::OpenGLRenderer
{
    BenchWindow()
    {
        setOpaque (true);
        setSize (kWidth, kHeight);
        context.setRenderer (this);
        context.setComponentPaintingEnabled (false);
        context.setContinuousRepainting (false);
        context.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        addToDesktop (0);
        setTopLeftPosition (0, 0);
        setVisible (true);
        context.attachTo (*this);
        for (int waited = 0; waited < 15000 && ! created.wait (0); waited += 10)
            pumpMessages (10);
    }
    ~BenchWindow() override { context.detach(); }

    void newOpenGLContextCreated() override
    {
        using namespace juce::gl;
        GLint major = 0, minor = 0, mask = 0;
        glGetIntegerv (GL_MAJOR_VERSION, &major);
        glGetIntegerv (GL_MINOR_VERSION, &minor);
        glGetIntegerv (GL_CONTEXT_PROFILE_MASK, &mask);
        if (const auto* text = glGetString (GL_RENDERER))
            renderer = (const char*) text;
        core = (major > 3 || (major == 3 && minor >= 2)) && (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
        created.signal();
    }
    void renderOpenGL() override {}
    void openGLContextClosing() override {}

    juce::OpenGLContext context;
    juce::WaitableEvent created { true };
    juce::String renderer;
    bool core = false;
};

void BM_FourPassFrame_1340x680 (benchmark::State& state)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError ("no X display: run under xvfb-run");
        return;
    }

    BenchWindow window;
    if (! window.created.wait (0) || ! window.core)
    {
        state.SkipWithError ("no OpenGL 3.2 core context");
        return;
    }

    gwk::ShaderLibrary library;
    gwk::OpenGLShaderPipeline pipeline;
    const auto frame = benchFrame();
    const gwk::Camera3DSettings camera;
    gwk::PostFXSettings post;
    post.bloom = 0.5f;
    post.feedback = 0.6f;
    post.chromatic = 0.3f;
    post.vignette = 0.5f;
    const auto palette = gwk::PresetManager::getPalette (0, 0.0f, 1.0f, 1.0f);
    const int subMode = (int) state.range (0);
    double time = 0.0;

    auto renderOne = [&] {
        using namespace juce::gl;
        const auto start = std::chrono::steady_clock::now();
        pipeline.renderMultiPassFBO (window.context, library, kWidth, kHeight, subMode, time, frame, camera, post,
                                     palette);
        glFinish();
        time += 1.0 / 60.0;
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    };

    // The first frame compiles the programs and allocates the buffers: not part of the figure.
    window.context.executeOnGLThread ([&] (juce::OpenGLContext&) { renderOne(); }, true);

    for (auto _ : state)
    {
        double seconds = 0.0;
        window.context.executeOnGLThread ([&] (juce::OpenGLContext&) { seconds = renderOne(); }, true);
        state.SetIterationTime (seconds);
    }

    window.context.executeOnGLThread ([&] (juce::OpenGLContext&) { pipeline.releaseOnGLThread (window.context); },
                                      true);
    state.SetLabel ((window.renderer + (subMode == 1 ? ", metaballs" : subMode == 2 ? ", lattice" : ", tunnel"))
                        .toStdString());
}
BENCHMARK (BM_FourPassFrame_1340x680)->Arg (0)->Arg (1)->Arg (2)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

// Xlib's default error handler ends the process on harmless requests under a bare Xvfb (no window
// manager). JUCE loads libX11 itself, so the handler is swapped through the loaded library.
static int ignoreXErrors (void*, void*) { return 0; }

static void ignoreXErrorsWhenConnected()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return;
    juce::Desktop::getInstance().getDisplays(); // connects, and installs JUCE's own handlers
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
    {
        using Handler = int (*) (void*, void*);
        if (auto* setHandler = (Handler (*) (Handler)) dlsym (x11, "XSetErrorHandler"))
            setHandler (ignoreXErrors);
        dlclose (x11);
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    ignoreXErrorsWhenConnected();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}
