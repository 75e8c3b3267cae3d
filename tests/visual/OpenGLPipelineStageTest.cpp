// SPDX-License-Identifier: GPL-3.0-or-later
#include "OpenGLPipelineTestSupport.h"
#include "StageTestFrames.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "visual/VisualizerCanvas.h"
#include <gtest/gtest.h>

using namespace gwk;

namespace
{
const char* const kBrokenScene = "#version 150 core\nout vec4 fragColor;\nvoid main() { fragColor = vec4(1.0) }\n";

// Red follows the sub-mode, green is fixed.
const char* const kSubModeScene = "#version 150 core\nin vec2 vUV;\nout vec4 fragColor;\nuniform int uSubMode;\n"
                                  "void main() { fragColor = vec4(float(uSubMode) / 7.0, 0.25, 0.0, 1.0); }\n";

struct OpenGLStageTest : ::testing::Test
{
    GlowdeckProcessor processor;
    std::unique_ptr<VisualizerCanvas> stage = std::make_unique<VisualizerCanvas> (processor);
    test::ScopedTempDir dir;

    void SetUp() override
    {
        if (const auto why = test::openGLCoreUnavailableReason(); why.isNotEmpty())
            GTEST_SKIP() << "OpenGL 3.2 core context unavailable: " << why.toStdString();

        stage->stopTimer(); // the tests drive the ticks
        stage->setBounds (0, 0, 160, 100);
        stage->addToDesktop (0);
        stage->setVisible (true);
        set ("visual_mode", 56.0f);
    }

    void set (const char* id, float value) { ASSERT_TRUE (setPlainParameterValue (processor.parameters, id, value)); }

    void tick() { stage->tick (stage->getLastTickSeconds() + 1.0 / 60.0); }

    /** Runs f on the stage's OpenGL thread and waits for it. */
    template <typename Fn>
    void onGL (Fn&& f)
    {
        stage->openGLContext.executeOnGLThread ([&f] (juce::OpenGLContext&) { f(); }, true);
    }

    /** One render callback on the OpenGL thread; returns the context's target as it left it. */
    juce::Image renderOnce (juce::Colour clearFirst = {})
    {
        juce::Image image;
        onGL ([&] {
            if (! clearFirst.isTransparent())
            {
                juce::gl::glBindFramebuffer (juce::gl::GL_FRAMEBUFFER, stage->openGLContext.getFrameBufferID());
                juce::gl::glViewport (0, 0, 160, 100);
                juce::OpenGLHelpers::clear (clearFirst);
            }
            stage->renderOpenGL();
            image = readTarget();
        });
        return image;
    }

    juce::Image readTarget()
    {
        using namespace juce::gl;
        juce::Image image (juce::Image::ARGB, 160, 100, false, juce::SoftwareImageType());
        std::vector<juce::uint8> rgba (160 * 100 * 4);
        glBindFramebuffer (GL_FRAMEBUFFER, stage->openGLContext.getFrameBufferID());
        glPixelStorei (GL_PACK_ALIGNMENT, 1);
        glReadPixels (0, 0, 160, 100, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 160; ++x)
            {
                const auto* p = rgba.data() + ((size_t) (99 - y) * 160 + (size_t) x) * 4;
                image.setPixelAt (x, y, juce::Colour (p[0], p[1], p[2], p[3]));
            }
        return image;
    }

    int frameBufferWidth()
    {
        int w = -1;
        onGL ([&] { w = stage->glPipeline.fboWidth; });
        return w;
    }

    juce::File writeShader (const juce::String& name, const juce::String& text, juce::Time stamp)
    {
        const auto file = dir / name;
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
        EXPECT_TRUE (file.setLastModificationTime (stamp));
        return file;
    }
};
} // namespace

TEST_F (OpenGLStageTest, SwitchesOnAndOffTwiceAndIsDestroyedWhileOn)
{
    for (int round = 0; round < 2; ++round)
    {
        stage->setOpenGLAccelerationEnabled (true);
        stage->setOpenGLAccelerationEnabled (true); // a no-op
        ASSERT_TRUE (stage->openGLContext.isAttached());
        tick();
        const auto picture = renderOnce();
        EXPECT_TRUE (stage->glPipeline.isReady);
        EXPECT_EQ (frameBufferWidth(), 160);
        EXPECT_GT (test::countLitPixels (picture), 160 * 100 / 10);
        if (round == 0)
            test::savePng (picture, "stage_gl_pass_mode56");

        stage->setOpenGLAccelerationEnabled (false);
        EXPECT_FALSE (stage->openGLContext.isAttached());
        EXPECT_FALSE (stage->glPipeline.isReady) << "released when the context closed";
        EXPECT_EQ (stage->glPipeline.fboWidth, 0);
        stage->setOpenGLAccelerationEnabled (false); // detaches once only
        EXPECT_FALSE (stage->openGLEnabled);
    }

    stage->setOpenGLAccelerationEnabled (true);
    tick();
    renderOnce();
    test::pumpMessages (50); // let the context's own repaint run as well
    stage.reset();           // destroyed while on: the context detaches first
}

TEST_F (OpenGLStageTest, RecompileRequestsReachTheOpenGLThread)
{
    stage->setOpenGLAccelerationEnabled (true);
    tick();
    renderOnce();
    ASSERT_TRUE (stage->glPipeline.isReady);

    // A broken shader file: loaded, so a recompile is requested.
    processor.fragFile = writeShader ("scene.frag", kBrokenScene, juce::Time (2024, 2, 1, 9, 0, 0));
    set ("blackout", 1.0f);
    tick();
    ASSERT_TRUE (stage->shaderRecompilePending);
    const auto black = renderOnce();
    EXPECT_TRUE (stage->shaderRecompilePending) << "a blacked-out frame leaves the request waiting";
    EXPECT_EQ (test::countLitPixels (black, 0), 0);

    // Outside the shader categories the request is still taken up, and nothing is drawn.
    set ("blackout", 0.0f);
    set ("visual_mode", 10.0f);
    const auto untouched = renderOnce (juce::Colours::magenta);
    EXPECT_FALSE (stage->shaderRecompilePending);
    EXPECT_TRUE (stage->glPipeline.getLastError().isNotEmpty());
    EXPECT_EQ (untouched.getPixelAt (80, 50), juce::Colours::magenta);
    EXPECT_EQ (untouched.getPixelAt (3, 97), juce::Colours::magenta);

    // The picture keeps a scene, and the error is shown.
    set ("visual_mode", 72.0f);
    EXPECT_GT (test::countLitPixels (renderOnce()), 160 * 100 / 10);
    EXPECT_TRUE (stage->glPipeline.getLastError().isNotEmpty());

    // The file is corrected in an outside editor: the next tick reloads it and the error clears.
    writeShader ("scene.frag", kSubModeScene, juce::Time (2024, 2, 1, 9, 0, 10));
    tick();
    auto picture = renderOnce();
    EXPECT_TRUE (stage->glPipeline.getLastError().isEmpty()) << stage->glPipeline.getLastError();
    EXPECT_NEAR (picture.getPixelAt (80, 50).getRed(), 0, 1);
    EXPECT_NEAR (picture.getPixelAt (80, 50).getGreen(), 64, 1);

    // Category 7 draws the same custom shader, its sub-mode following the mode.
    set ("visual_mode", 61.0f);
    picture = renderOnce();
    EXPECT_NEAR (picture.getPixelAt (80, 50).getRed(), 182, 1);
}

TEST_F (OpenGLStageTest, BrokenShaderBeforeTheContextStillGivesAPicture)
{
    processor.fragFile = writeShader ("broken.frag", kBrokenScene, juce::Time (2024, 2, 1, 9, 0, 0));
    set ("visual_mode", 72.0f);
    tick();

    stage->setOpenGLAccelerationEnabled (true);
    const auto picture = renderOnce();
    EXPECT_TRUE (stage->glPipeline.isReady) << "the built-in scene stands in for the broken one";
    EXPECT_TRUE (stage->glPipeline.getLastError().isNotEmpty());
    EXPECT_GT (test::countLitPixels (picture), 160 * 100 / 10);
    test::savePng (picture, "stage_gl_fallback_scene");
}

TEST_F (OpenGLStageTest, ARequestRaisedBeforeItsSourceIsHandedOverStillEndsWithThatSource)
{
    set ("visual_mode", 72.0f);
    stage->setOpenGLAccelerationEnabled (true);
    tick();
    renderOnce();

    // As the editor does after an import: load into the library, raise the request; an OpenGL
    // frame may come before the next tick hands the new source over.
    const auto file = writeShader ("import.frag", kSubModeScene, juce::Time (2024, 3, 1, 9, 0, 0));
    ASSERT_TRUE (stage->shaderLibrary.loadCustomFragmentShaderFromFile (file));
    stage->shaderRecompilePending = true;
    renderOnce();
    EXPECT_FALSE (stage->shaderRecompilePending);

    tick();
    const auto picture = renderOnce();
    EXPECT_NEAR (picture.getPixelAt (80, 50).getRed(), 0, 1);
    EXPECT_NEAR (picture.getPixelAt (80, 50).getGreen(), 64, 1) << "the imported shader is drawn";
    EXPECT_TRUE (stage->glPipeline.getLastError().isEmpty());
}
