// SPDX-License-Identifier: GPL-3.0-or-later
// The custom shader in the stage's own (software) frames, which the studio's export and
// auralith-headless draw as well: the modes that show it draw it with the stage's uniforms, the
// others do not; a shader that cannot be drawn is refused for exported frames and marked on the
// live stage; and a project opened after one with a shader shows none.
#include "CompositorTestSupport.h"
#include "ImageCompareSupport.h"
#include "core/VisualModes.h"
#include "visual/OffscreenShaderDrawing.h"

using namespace gwk;
using namespace gwk::test;

namespace
{
constexpr int W = 96, H = 54;

// Red follows the sub-mode, green and blue are fixed.
const char* const kSubModeShader = "#version 150 core\nin vec2 vUV;\nout vec4 fragColor;\nuniform int uSubMode;\n"
                                   "void main() { fragColor = vec4(float(uSubMode) / 7.0, 0.25, 1.0, 1.0); }\n";

struct CustomShaderTile : CompositorFixture
{
    void SetUp() override
    {
        CompositorFixture::SetUp();
        if (const auto why = offscreenshader::whyUnavailable(); why.isNotEmpty())
            GTEST_SKIP() << "no offscreen OpenGL here: " << why.toStdString();
        processor.baseGridWhenNoScene = true; // the base grid shows "visual_mode"
    }

    juce::File shaderFile (const juce::String& name, const juce::String& text)
    {
        const auto file = temp / name;
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
        return file;
    }

    /** The processor names the file as its shader; the stage takes it up as after a project load. */
    void useShader (const juce::File& file)
    {
        processor.fragFile = file;
        stage.syncCustomAssetsFromProcessor();
    }

    /** One exported frame at time t, as an export draws it; its draw error goes to `error`. */
    juce::Image exported (double t = 1.0, juce::String* error = nullptr)
    {
        juce::Image image (juce::Image::ARGB, W, H, true);
        stage.beginExportRendering (30.0);
        {
            juce::Graphics g (image);
            stage.renderFrameToGraphics (g, { 0.0f, 0.0f, (float) W, (float) H }, t, {}, true);
        }
        const auto why = stage.takeExportDrawError();
        stage.endExportRendering();
        if (error != nullptr)
            *error = why;
        else
            EXPECT_TRUE (why.isEmpty()) << why;
        return image;
    }

    /** The live stage's frame at time t (no HUD). */
    juce::Image live (double t = 1.0)
    {
        stage.hudEnabled = false;
        juce::Image image (juce::Image::ARGB, W, H, true);
        juce::Graphics g (image);
        stage.renderFrameToGraphics (g, { 0.0f, 0.0f, (float) W, (float) H }, t, {}, false);
        return image;
    }

    /** The HUD line the live stage draws now. */
    juce::String hudText()
    {
        stage.hudEnabled = true;
        juce::Image image (juce::Image::ARGB, 800, 450, true);
        juce::Graphics g (image);
        stage.renderFrameToGraphics (g, image.getBounds().toFloat(), 1.0, {}, false);
        return stage.getLastHudText();
    }

    /** The same frame from a stage that never had a shader. */
    juce::Image withoutShader (int mode)
    {
        const auto shader = processor.fragFile;
        processor.fragFile = juce::File();
        VisualizerCanvas plain (processor);
        plain.stopTimer();
        set ("visual_mode", (float) mode);
        juce::Image image (juce::Image::ARGB, W, H, true);
        {
            juce::Graphics g (image);
            plain.renderFrameToGraphics (g, { 0.0f, 0.0f, (float) W, (float) H }, 1.0, {}, true);
        }
        processor.fragFile = shader;
        return image;
    }
};

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

void expectColourNear (juce::Colour actual, int r, int g, int b, const std::string& where, int tolerance = 1)
{
    EXPECT_NEAR (actual.getRed(), r, tolerance) << where;
    EXPECT_NEAR (actual.getGreen(), g, tolerance) << where;
    EXPECT_NEAR (actual.getBlue(), b, tolerance) << where;
}
} // namespace

TEST_F (CustomShaderTile, TheModesOfTheShaderDrawItWithTheirSubModeAndTheOthersDoNot)
{
    useShader (shaderFile ("submode.frag", kSubModeShader));
    const auto names = getVisualModeNames();

    struct Case { int mode; bool drawsShader; };
    const Case cases[] = { { 72, true }, { 73, true }, { 74, false }, { 75, false }, { 76, true },
                           { 77, true }, { 78, true }, { 79, false }, { 56, false }, { 60, false } };
    for (const auto& c : cases)
    {
        const std::string what = names[c.mode].toStdString();
        SCOPED_TRACE (what);
        EXPECT_EQ (VisualizerCanvas::modeDrawsCustomShader (c.mode), c.drawsShader);
        const auto none = withoutShader (c.mode);
        set ("visual_mode", (float) c.mode);
        const auto frame = exported();
        testimages::savePng ("custom_shader_renders", frame, "mode-" + juce::String (c.mode));
        if (! c.drawsShader)
        {
            EXPECT_TRUE (samePixels (frame, none)) << "a mode that shows no shader changed with one loaded";
            continue;
        }
        EXPECT_FALSE (samePixels (frame, none));
        // The corner is the shader's own (the hybrid draws its mesh in the middle).
        const int red = juce::roundToInt ((float) (c.mode % 8) / 7.0f * 255.0f);
        expectColourNear (frame.getPixelAt (3, 3), red, 64, 255, what);
        if (c.mode != 77)
            expectColourNear (frame.getPixelAt (W / 2, H / 2), red, 64, 255, what);
        else
            EXPECT_NE (frame.getPixelAt (W / 2, H / 2), frame.getPixelAt (3, 3)) << "the hybrid's mesh is drawn over it";
    }
}

TEST_F (CustomShaderTile, TheShaderSeesTheStagesCoordinatesClockAndSound)
{
    auto frame = makeSyntheticFrame();
    frame.spectrum[0] = 0.5f; // the audio image's first texel of the spectrum row
    frame.bandBass = 0.75f;
    processor.analyzer.currentFrame = frame;
    set ("visual_mode", 72.0f);
    set ("grid_gap", 0.0f); // the one tile is the whole frame

    // A mainImage body (wrapped as the stage wraps it) and a plain shader with uniforms of its own.
    struct Case { const char* name; const char* text; };
    const Case shaders[] = {
        { "coordinates.glsl",
          "void mainImage (out vec4 c, in vec2 p) {\n"
          "    vec2 uv = p / iResolution.xy;\n"
          "    c = vec4 (uv.x, uv.y, texture (iChannel0, vec2 (0.0, 0.25)).r, 0.2);\n"
          "}\n" },
        { "clock.frag",
          "#version 150 core\nin vec2 vUV;\nout vec4 fragColor;\nuniform float uTime;\nuniform float uBass;\n"
          "uniform vec2 uResolution;\n"
          "void main() { fragColor = vec4 (uTime / 10.0, uBass, uResolution.x / 255.0, 1.0); }\n" },
    };

    useShader (shaderFile (shaders[0].name, shaders[0].text));
    const auto coordinates = exported (5.0);
    testimages::savePng ("custom_shader_renders", coordinates, "coordinates");
    // Origin bottom left, as on the stage's OpenGL pass; opaque whatever the shader's alpha.
    const auto topLeft = coordinates.getPixelAt (0, 0), bottomRight = coordinates.getPixelAt (W - 1, H - 1);
    EXPECT_LE (topLeft.getRed(), 3);
    EXPECT_GE (topLeft.getGreen(), 252);
    EXPECT_GE (bottomRight.getRed(), 252);
    EXPECT_LE (bottomRight.getGreen(), 3);
    EXPECT_EQ (topLeft.getAlpha(), 255);
    EXPECT_NEAR (topLeft.getBlue(), 127, 1) << "the spectrum's first bar through iChannel0";

    useShader (shaderFile (shaders[1].name, shaders[1].text));
    const auto clock = exported (5.0);
    expectColourNear (clock.getPixelAt (W / 2, H / 2), 127, 191, W, "uTime 5, uBass 0.75, uResolution.x 96");
}

TEST_F (CustomShaderTile, AShaderThatDoesNotCompileIsRefusedForExportsAndMarkedOnTheStage)
{
    set ("visual_mode", 72.0f);
    const auto standIn = withoutShader (72);
    const auto file = shaderFile ("edited.frag", "#version 150 core\nout vec4 fragColor;\nvoid main() { fragColor = vec4 (1.0) }\n");
    useShader (file);

    juce::String error;
    exported (1.0, &error);
    EXPECT_TRUE (error.startsWith ("The custom shader `" + file.getFullPathName() + "` cannot be drawn: it does not compile: "))
        << error;
    EXPECT_TRUE (error.containsIgnoreCase ("error")) << "the driver's log is told: " << error;
    EXPECT_FALSE (error.containsChar ('\n'));
    EXPECT_TRUE (stage.takeExportDrawError().isEmpty()) << "told once";

    // The live stage shows the stand-in and the error marker.
    EXPECT_TRUE (samePixels (live(), standIn));
    EXPECT_TRUE (hudText().contains ("[GLSL ERR]")) << stage.getLastHudText();

    // Corrected, it draws and the marker goes.
    file.replaceWithText ("#version 150 core\nout vec4 fragColor;\nvoid main() { fragColor = vec4 (0.0, 1.0, 0.0, 1.0); }\n");
    file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));
    stage.tick (stage.getLastTickSeconds() + 1.0 / 60.0);
    expectColourNear (live().getPixelAt (W / 2, H / 2), 0, 255, 0, "corrected");
    EXPECT_FALSE (hudText().contains ("[GLSL ERR]")) << stage.getLastHudText();

    // Broken again while being edited: the stage keeps the file as it last drew, with the marker;
    // an export is refused.
    file.replaceWithText ("#version 150 core\nout vec4 fragColor;\nvoid main() { fragColor = vec4 (0.0, 0.0, 1.0 }\n");
    file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (10));
    stage.tick (stage.getLastTickSeconds() + 1.0 / 60.0);
    expectColourNear (live().getPixelAt (W / 2, H / 2), 0, 255, 0, "kept while the edit does not compile");
    EXPECT_TRUE (hudText().contains ("[GLSL ERR]")) << stage.getLastHudText();
    exported (1.0, &error);
    EXPECT_TRUE (error.contains ("cannot be drawn: it does not compile")) << error;

    // A project without a shader: the stand-in, and no marker.
    useShader (juce::File());
    EXPECT_TRUE (samePixels (live(), standIn));
    EXPECT_FALSE (hudText().contains ("[GLSL ERR]")) << stage.getLastHudText();
}

TEST_F (CustomShaderTile, AProjectOpenedAfterOneWithAShaderShowsNone)
{
    const auto red = shaderFile ("red.glsl", "void mainImage (out vec4 c, in vec2 p) { c = vec4 (1.0, 0.0, 0.0, 1.0); }\n");
    const auto projectWith = temp / "with-shader.alproj";
    const auto projectWithout = temp / "without-shader.alproj";
    const auto projectMissing = temp / "missing-shader.alproj";
    set ("visual_mode", 72.0f);
    model.addSceneClip ("Shader", 0.0, 10.0, -1, 72, sceneTrack, 1, 1);
    processor.fragFile = red;
    ASSERT_TRUE (processor.saveProjectToFile (projectWith, "With", W, H, 30));
    processor.fragFile = juce::File();
    ASSERT_TRUE (processor.saveProjectToFile (projectWithout, "Without", W, H, 30));
    processor.fragFile = temp / "gone.frag";
    ASSERT_TRUE (processor.saveProjectToFile (projectMissing, "Missing", W, H, 30));

    // As the studio opens a project: load, then the stage takes up its assets.
    const auto open = [this] (const juce::File& project)
    {
        EXPECT_TRUE (processor.loadProjectFromFile (project, nullptr, nullptr, nullptr, nullptr));
        stage.syncCustomAssetsFromProcessor();
        return exported();
    };
    const auto standIn = [this] (const juce::File& project)
    {
        GlowdeckProcessor fresh;
        EXPECT_TRUE (fresh.loadProjectFromFile (project, nullptr, nullptr, nullptr, nullptr));
        VisualizerCanvas freshStage (fresh);
        freshStage.stopTimer();
        juce::Image image (juce::Image::ARGB, W, H, true);
        fresh.analyzer.currentFrame = processor.analyzer.currentFrame;
        freshStage.beginExportRendering (30.0);
        {
            juce::Graphics g (image);
            freshStage.renderFrameToGraphics (g, { 0.0f, 0.0f, (float) W, (float) H }, 1.0, {}, true);
        }
        freshStage.endExportRendering();
        return image;
    };

    expectColourNear (open (projectWith).getPixelAt (W / 2, H / 2), 255, 0, 0, "the project with the shader");
    for (const auto& next : { projectWithout, projectMissing })
    {
        SCOPED_TRACE (next.getFileName().toStdString());
        const auto frame = open (next);
        EXPECT_TRUE (samePixels (frame, standIn (next))) << "the earlier project's shader stayed";
        EXPECT_NE (frame.getPixelAt (W / 2, H / 2), juce::Colours::red);
        open (projectWith); // back to the shader before the next one
    }
}
