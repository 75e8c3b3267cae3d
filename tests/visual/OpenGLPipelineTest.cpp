// SPDX-License-Identifier: GPL-3.0-or-later
#include "OpenGLPipelineTestSupport.h"
#include "StageTestFrames.h"
#include "visual/OpenGLShaderPipeline.h"
#include <gtest/gtest.h>

using namespace gwk;

namespace
{
// A plain custom scene of one flat colour.
juce::String flatScene (float r, float g, float b)
{
    // Three decimals put a decimal point into each number, so 1.0f becomes 1.000 and GLSL reads a
    // float literal.
    return juce::String ("#version 150 core\nin vec2 vUV;\nout vec4 fragColor;\nvoid main() { fragColor = vec4(")
           + juce::String (r, 3) + ", " + juce::String (g, 3) + ", " + juce::String (b, 3) + ", 1.0); }\n";
}

// White until time 0.5, black afterwards.
const char* const kFlashScene = "#version 150 core\nin vec2 vUV;\nout vec4 fragColor;\nuniform float uTime;\n"
                                "void main() { fragColor = vec4(vec3(uTime < 0.5 ? 1.0 : 0.0), 1.0); }\n";

// A left-to-right ramp with a bright stripe, so that any shift of the picture shows.
const char* const kRampScene = "#version 150 core\nin vec2 vUV;\nout vec4 fragColor;\n"
                               "void main() { float s = step(0.45, vUV.x) * step(vUV.x, 0.55);\n"
                               "  fragColor = vec4(vUV.x, vUV.y, s, 1.0); }\n";

// The semicolon after vec4(1.0) is left out on purpose, so this source must fail to compile.
const char* const kBrokenScene = "#version 150 core\nout vec4 fragColor;\nvoid main() { fragColor = vec4(1.0) }\n";

// googletest builds a new fixture for each test, so no compiled shader or feedback history passes
// from one test to the next. The window is declared first and therefore destroyed last, after the
// pipeline.
struct OpenGLPipelineTest : ::testing::Test
{
    // The window must be at least as large as any frame a test reads back, since readBack copies
    // from its lower-left corner. The largest frame here is 128 x 72.
    test::GLTestWindow window { 160, 100 };
    ShaderLibrary library;
    OpenGLShaderPipeline pipeline;
    Camera3DSettings camera;
    ColorPalette palette = test::testPalette();
    // Stays false when SetUp skips, because googletest calls TearDown even then and there would be
    // no context to release on.
    bool glAvailable = false;

    void SetUp() override
    {
        // The macro returns from SetUp when no 3.2 core context runs, so the lines below it and
        // the test body are not reached.
        AURALITH_REQUIRE_GL_CORE (window);
        glAvailable = true;
        RecordProperty ("gl_version", window.describe().toStdString());
    }

    void TearDown() override
    {
        // GL objects have to be freed on the GL thread while the context is still attached. The
        // window detaches it only later, in its destructor.
        if (glAvailable)
            window.run ([this] { pipeline.releaseOnGLThread (window.context); });
    }

    // Draws one frame and reads it back within a single work item, so nothing else can run on the
    // GL thread between the two. run waits for the item, which keeps the captured references
    // valid. Each call also advances the feedback history that the trail tests rely on.
    juce::Image render (int w, int h, int subMode, double time, const AudioFeatureFrame& frame,
                        const PostFXSettings& post = {})
    {
        juce::Image image;
        window.run ([&] {
            pipeline.renderMultiPassFBO (window.context, library, w, h, subMode, time, frame, camera, post, palette);
            image = window.readBack (w, h);
        });
        return image;
    }

    // Compiles the source directly, without storing it in the library. The result comes back
    // through a captured local, which works because run blocks until the GL thread is done.
    bool compile (const juce::String& source)
    {
        bool ok = false;
        window.run ([&] { ok = pipeline.compileCustomSceneShader (window.context, source); });
        return ok;
    }

    static juce::Colour centre (const juce::Image& image)
    {
        return image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
    }
};

// The tolerance is inclusive and alpha is not compared, so a test that cares about opacity has to
// check it separately.
void expectColourNear (juce::Colour actual, int r, int g, int b, int tolerance, const char* what)
{
    EXPECT_NEAR (actual.getRed(), r, tolerance) << what;
    EXPECT_NEAR (actual.getGreen(), g, tolerance) << what;
    EXPECT_NEAR (actual.getBlue(), b, tolerance) << what;
}
} // namespace

TEST_F (OpenGLPipelineTest, RayMarchedSubModesDrawAndFollowTheAudio)
{
    // Both frames are drawn at the same time value, 1.3, so a difference between the two pictures
    // comes from the audio and not from movement.
    const auto quiet = test::makeSyntheticFrame (0.4f);
    const auto loud = test::makeSyntheticFrame (1.6f);
    // One column for each sub-mode, with the quiet frame above and the loud one below.
    juce::Image sheet (juce::Image::ARGB, 128 * 8, 72 * 2, true);
    std::vector<juce::Image> bySubMode;

    for (int subMode = 0; subMode < 8; ++subMode)
    {
        const auto a = render (128, 72, subMode, 1.3, quiet);
        const auto b = render (128, 72, subMode, 1.3, loud);
        ASSERT_TRUE (pipeline.isReady);
        // At least a tenth of the 9216 pixels (921) must be lit, and a twentieth (460) must change
        // with the audio.
        EXPECT_GT (test::countLitPixels (a), 128 * 72 / 10) << "sub-mode " << subMode << " is blank";
        EXPECT_GT (test::countDifferentPixels (a, b), 128 * 72 / 20) << "sub-mode " << subMode << " ignores the audio";
        juce::Graphics g (sheet);
        g.drawImageAt (a, subMode * 128, 0);
        g.drawImageAt (b, subMode * 128, 72);
        bySubMode.push_back (a);
    }
    test::savePng (sheet, "raymarched_submodes");

    // Metaballs and lattice are scenes of their own; every other sub-mode is the tunnel.
    EXPECT_GT (test::countDifferentPixels (bySubMode[0], bySubMode[1]), 500);
    EXPECT_GT (test::countDifferentPixels (bySubMode[0], bySubMode[2]), 500);
    EXPECT_GT (test::countDifferentPixels (bySubMode[1], bySubMode[2]), 500);
    // Sub-modes 3 to 7 must match sub-mode 0 with a tolerance of 2 per channel, stricter than the
    // default of 8 used for the scenes that should differ.
    for (int subMode = 3; subMode < 8; ++subMode)
        EXPECT_EQ (test::countDifferentPixels (bySubMode[0], bySubMode[subMode], 2), 0) << subMode;
}

TEST_F (OpenGLPipelineTest, CustomShadersSeeTheAudioTextureAndBands)
{
    // Spectrum row read at v = 0.25 and waveform row at v = 0.75, through both shader styles.
    library.setCustomFragmentShaderSource (
        "void mainImage(out vec4 c, in vec2 p) {\n"
        "  c = vec4(uBass * 0.5, texture(iChannel0, vec2(p.x / iResolution.x, 0.25)).r,\n"
        "           texture(iChannel0, vec2(0.5, 0.75)).r, 0.3); }\n");

    // Each colour channel carries one input: red is half the bass, green the spectrum row and blue
    // the waveform row. The centre pixel therefore shows all three values at once.
    auto f = test::makeSilentFrame();
    for (int i = 0; i < AudioFeatureFrame::numBars; ++i)
        f.spectrum[i] = 0.8f;
    f.bandBass = 0.6f;
    const auto a = render (128, 72, 0, 0.0, f);
    EXPECT_TRUE (pipeline.getLastError().isEmpty()) << pipeline.getLastError();
    // 0.6 * 0.5 * 255 = 76.5 for the bass and 0.8 * 255 = 204 for the spectrum. A silent waveform
    // sample is expected at mid-scale, about 127, not at 0.
    expectColourNear (centre (a), 77, 204, 127, 2, "bass, spectrum row, silent waveform");
    // The shader writes an alpha of 0.3, yet the finished picture has to be opaque.
    EXPECT_EQ (centre (a).getAlpha(), 255);

    // A bass above 1 must reach the shader unclipped: 1.6 * 0.5 * 255 = 204, whereas a value
    // limited to 1 would give only about 127.
    f.bandBass = 1.6f;
    for (int i = 0; i < AudioFeatureFrame::numBars; ++i)
        f.spectrum[i] = 0.2f;
    // Both channels get full scale, so the expected blue of 255 does not depend on how left and
    // right are combined.
    for (int j = 0; j < AudioFeatureFrame::waveformSize; ++j)
        f.waveformLeft[j] = f.waveformRight[j] = 1.0f;
    const auto b = render (128, 72, 0, 0.0, f);
    expectColourNear (centre (b), 204, 51, 255, 2, "louder bass, lower spectrum, full waveform");

    // A plain custom shader sees the scene uniforms it declares itself.
    ASSERT_TRUE (compile ("#version 150 core\nin vec2 vUV;\nout vec4 fragColor;\nuniform int uSubMode;\n"
                          "uniform vec3 uAccentColor;\n"
                          "void main() { fragColor = vec4(float(uSubMode) / 7.0, uAccentColor.g, 0.0, 1.0); }\n"));
    // Sub-mode 7 gives 7 / 7 = 1, hence full red.
    const auto c = render (128, 72, 7, 0.0, f);
    expectColourNear (centre (c), 255, palette.accent.getGreen(), 0, 2, "sub-mode and palette uniforms");
    test::savePng (a, "custom_mainimage");
}

// The shader writes uResolution / 255 as its colour, so the bytes read back are the width and
// height the scene was drawn at.
TEST_F (OpenGLPipelineTest, SmallTargetsKeep64PixelBuffersAndAPostPassAtTheirOwnSize)
{
    library.setCustomFragmentShaderSource ("#version 150 core\nin vec2 vUV;\nout vec4 fragColor;\nuniform vec2 uResolution;\n"
                                           "void main() { fragColor = vec4(uResolution / 255.0, 0.0, 1.0); }\n");
    juce::Image image;
    window.run ([&] {
        using namespace juce::gl;
        // The whole target is painted magenta first, so pixels that the pipeline leaves alone can
        // be recognised. Clearing, drawing and reading share one work item.
        glBindFramebuffer (GL_FRAMEBUFFER, window.context.getFrameBufferID());
        glViewport (0, 0, 160, 100);
        juce::OpenGLHelpers::clear (juce::Colours::magenta);
        pipeline.renderMultiPassFBO (window.context, library, 50, 30, 0, 0.0, test::makeSilentFrame(), camera, {},
                                     palette);
        image = window.readBack (60, 40); // the target's lower-left corner, shown top row first
    });
    // Both sides of the 50 x 30 target are below the minimum and are raised to 64 separately,
    // without keeping the aspect ratio.
    EXPECT_EQ (pipeline.fboWidth, 64);
    EXPECT_EQ (pipeline.fboHeight, 64);
    // In the 60 x 40 read-back the target fills columns 0 to 49 and rows 10 to 39, because GL
    // counts rows from the bottom. Row 5 is GL row 34, just above the 30 target rows.
    expectColourNear (image.getPixelAt (25, 25), 64, 64, 0, 1, "scene drawn at 64 x 64 inside the 50 x 30 target");
    expectColourNear (image.getPixelAt (49, 39), 64, 64, 0, 1, "last column of the target");
    expectColourNear (image.getPixelAt (55, 25), 255, 0, 255, 0, "right of the target untouched");
    expectColourNear (image.getPixelAt (25, 5), 255, 0, 255, 0, "above the target untouched");

    // Both sides are above 64 here, so the buffers take the size as it is.
    render (128, 72, 0, 0.0, test::makeSilentFrame());
    EXPECT_EQ (pipeline.fboWidth, 128);
    EXPECT_EQ (pipeline.fboHeight, 72);
}

TEST_F (OpenGLPipelineTest, FeedbackTrailsFadeByTheDecayAndAResizeErasesThem)
{
    library.setCustomFragmentShaderSource (kFlashScene);
    const auto frame = test::makeSilentFrame();
    PostFXSettings trails;
    trails.feedback = 1.0f; // limited to 0.96

    // The first frame fills the history with white. The next two are drawn at time 1.0, where the
    // scene is black, so what remains visible is the faded history.
    expectColourNear (centre (render (96, 64, 0, 0.0, frame, trails)), 255, 255, 255, 0, "white scene");
    const auto firstFade = centre (render (96, 64, 0, 1.0, frame, trails)).getRed();
    const auto secondFade = centre (render (96, 64, 0, 1.0, frame, trails)).getRed();
    // One fade leaves 0.96 * 255 = 244.8, and two leave 0.9216 * 255 = 235.
    EXPECT_NEAR (firstFade, 0.96 * 255, 2);
    EXPECT_NEAR (secondFade, 0.96 * 0.96 * 255, 2);

    PostFXSettings none;
    none.feedback = -0.2f; // no trails at all
    // The white frame comes first so that the black one would show a trail if a negative feedback
    // were not limited to 0.
    render (96, 64, 0, 0.0, frame, none);
    EXPECT_EQ (centre (render (96, 64, 0, 1.0, frame, none)).getRed(), 0);

    // White at one size, then black at another: the new history starts black.
    render (96, 64, 0, 0.0, frame, trails);
    // Only the width changes, from 96 to 100, and that must be enough to drop the old history.
    EXPECT_EQ (centre (render (100, 64, 0, 1.0, frame, trails)).getRed(), 0);
}

// Uses no fixture, because computePassAmounts is called without a pipeline or a context. It
// therefore runs without a display too.
TEST (OpenGLPipelinePassAmounts, FeedbackGlitchAndChromaticScaling)
{
    // The first five values are inputs and the last four the expected results. In the table,
    // glitch is scaled by 0.35 without a beat and by 1 on a full beat, and chromatic by 1 and 2.5.
    // Vertical bloom is 0.65 of the horizontal one: 0.4 gives 0.26.
    struct Case { float feedback, glitch, chromatic, bloom, beat; float decay, uGlitch, uChromatic, vBloom; };
    const Case cases[] = {
        { 1.0f, 0.5f, 0.5f, 0.4f, 0.0f, 0.96f, 0.175f, 0.5f, 0.26f },
        { -0.2f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0.5f, 1.25f, 0.0f },
        { 0.5f, 0.0f, 0.0f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.65f },
    };
    for (const auto& c : cases)
    {
        auto frame = test::makeSilentFrame();
        frame.beatEnvelope = c.beat;
        PostFXSettings post;
        post.feedback = c.feedback;
        post.glitch = c.glitch;
        post.chromatic = c.chromatic;
        post.bloom = c.bloom;
        const auto a = OpenGLShaderPipeline::computePassAmounts (frame, post);
        EXPECT_FLOAT_EQ (a.feedbackDecay, c.decay) << c.feedback;
        EXPECT_FLOAT_EQ (a.glitch, c.uGlitch);
        EXPECT_FLOAT_EQ (a.chromatic, c.uChromatic);
        EXPECT_FLOAT_EQ (a.bloomHorizontal, c.bloom);
        EXPECT_FLOAT_EQ (a.bloomVertical, c.vBloom);
    }
}

TEST_F (OpenGLPipelineTest, ZeroPostSettingsPassTheSceneThroughAndEachEffectChangesIt)
{
    library.setCustomFragmentShaderSource (kRampScene);
    auto frame = test::makeSilentFrame();
    // A full beat brings the beat-scaled effects to their strongest, and the plain picture must
    // still stay untouched by it.
    frame.beatEnvelope = 1.0f;
    // Image row 36 is GL row 71 - 36 = 35, so green is 35.5 / 72 * 255 = 126. Column 10 lies
    // outside the stripe, so blue is 0.
    const auto plain = render (128, 72, 0, 0.25, frame);
    // Pixel centres of a 128-wide ramp: x = (i + 0.5) / 128.
    expectColourNear (plain.getPixelAt (10, 36), 21, 126, 0, 1, "untouched scene"); // (10.5/128, 35.5/72)

    struct Effect { const char* name; std::function<void (PostFXSettings&)> apply; };
    const Effect effects[] = {
        { "bloom", [] (PostFXSettings& p) { p.bloom = 1.0f; } },
        { "glitch", [] (PostFXSettings& p) { p.glitch = 1.0f; } },
        { "chromatic", [] (PostFXSettings& p) { p.chromatic = 1.0f; } },
        { "crt", [] (PostFXSettings& p) { p.crt = 1.0f; } },
        { "pixelate", [] (PostFXSettings& p) { p.pixelate = 1.0f; } },
        { "vignette", [] (PostFXSettings& p) { p.vignette = 1.0f; } },
        { "kaleidoscope", [] (PostFXSettings& p) { p.kaleidoscope = 6; } },
        { "mirror", [] (PostFXSettings& p) { p.mirror = 3; } },
    };
    for (const auto& e : effects)
    {
        // Fresh settings in each round keep the effects apart, so a difference belongs to the
        // named one alone. Time and audio match the plain picture.
        PostFXSettings post;
        e.apply (post);
        const auto changed = render (128, 72, 0, 0.25, frame, post);
        EXPECT_GT (test::countDifferentPixels (plain, changed, 3), 100) << e.name;
        test::savePng (changed, juce::String ("post_") + e.name);
    }
}

TEST_F (OpenGLPipelineTest, BrokenCustomShaderKeepsTheWorkingPictureUntilFixed)
{
    library.setCustomFragmentShaderSource (flatScene (0.0f, 0.5f, 1.0f));
    const auto frame = test::makeSilentFrame();
    expectColourNear (centre (render (64, 64, 0, 0.0, frame)), 0, 128, 255, 1, "working shader");

    // A failed compile must report an error but leave the running program in place, so the
    // pipeline stays ready and the next frame looks as before.
    EXPECT_FALSE (compile (kBrokenScene));
    EXPECT_TRUE (pipeline.getLastError().isNotEmpty());
    EXPECT_TRUE (pipeline.isReady);
    expectColourNear (centre (render (64, 64, 0, 0.0, frame)), 0, 128, 255, 1, "old picture kept");

    EXPECT_TRUE (compile (flatScene (1.0f, 0.5f, 0.0f)));
    // A successful compile clears the error left by the broken source.
    EXPECT_TRUE (pipeline.getLastError().isEmpty());
    expectColourNear (centre (render (64, 64, 0, 0.0, frame)), 255, 128, 0, 1, "corrected shader");
}

TEST_F (OpenGLPipelineTest, BrokenCustomShaderAtStartFallsBackToTheBuiltInScene)
{
    library.setCustomFragmentShaderSource (kBrokenScene);
    // Initialises explicitly instead of through the first render, so the state can be checked
    // before anything is drawn.
    window.run ([&] { pipeline.initializeOnGLThread (window.context, library); });
    EXPECT_TRUE (pipeline.isReady) << "the built-in scene stands in";
    EXPECT_TRUE (pipeline.getLastError().isNotEmpty()) << "and the custom shader's error stays";

    const auto frame = test::makeSyntheticFrame();
    const auto fallback = render (128, 72, 0, 1.3, frame);
    EXPECT_GT (test::countLitPixels (fallback), 128 * 72 / 10);
    EXPECT_TRUE (pipeline.getLastError().isNotEmpty());

    // A fixed source replaces the stand-in.
    EXPECT_TRUE (compile (flatScene (1.0f, 1.0f, 0.0f)));
    // The library still holds the broken source, so yellow can only come from the source compiled
    // just now.
    expectColourNear (centre (render (128, 72, 0, 1.3, frame)), 255, 255, 0, 1, "custom shader after the fix");
}

TEST_F (OpenGLPipelineTest, ReleaseLeavesItNotReadyUntilTheNextInitialisation)
{
    const auto frame = test::makeSyntheticFrame();
    render (128, 72, 2, 0.5, frame);
    // Leaves an error behind on purpose, to show further down that a release does not clear it.
    EXPECT_FALSE (compile (kBrokenScene));
    ASSERT_TRUE (pipeline.isReady);

    // Release must reset the sizes and handles as well as the ready flag, since objects of the old
    // context mean nothing in the next one.
    window.run ([&] { pipeline.releaseOnGLThread (window.context); });
    EXPECT_FALSE (pipeline.isReady);
    EXPECT_EQ (pipeline.fboWidth, 0);
    EXPECT_EQ (pipeline.fboHeight, 0);
    EXPECT_EQ (pipeline.quadBuffer, 0u);
    EXPECT_EQ (pipeline.sceneProgram, nullptr);
    EXPECT_TRUE (pipeline.getLastError().isNotEmpty()) << "the error survives a release";

    // A new context starts over.
    window.context.detach();
    window.context.attachTo (window);
    // Nothing initialises the pipeline explicitly here, so render has to rebuild its GL objects in
    // the new context by itself.
    const auto again = render (128, 72, 2, 0.5, frame);
    EXPECT_TRUE (pipeline.isReady);
    EXPECT_GT (test::countLitPixels (again), 128 * 72 / 10);
}
