// SPDX-License-Identifier: GPL-3.0-or-later
// The custom shader in films: the studio's export and auralith-headless draw the project's shader
// in the modes that show it (a red one, a green one and none give three different films, each of
// its own colour), and a shader that cannot be drawn refuses the render with its reason, leaving
// no film behind.
#include "DeliveryTestSupport.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "delivery/VideoExporter.h"
#include "visual/OffscreenShaderDrawing.h"
#include "visual/VisualizerCanvas.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace gwk;
using namespace gwk::test;

namespace
{
// The export settings, the saved projects, the renderer's arguments and decodeFrame all take the
// size from here and must agree: decodeFrame accepts exactly 320 x 180 x 4 = 230400 bytes. At 10
// frames a second, two seconds come to 20 frames, so frame 10 lies at 1.0 s, well inside the film.
constexpr int frameWidth = 320, frameHeight = 180, frameRate = 10;
constexpr double seconds = 2.0;

juce::File operator/ (const juce::File& folder, const juce::String& name) { return folder.getChildFile (name); }

const char* const kRedShader = "#version 150 core\nin vec2 vUV;\nout vec4 fragColor;\n"
                               "void main() { fragColor = vec4 (1.0, 0.0, 0.0, 1.0); }\n";
// Has neither a #version line nor a main(), unlike the red shader, so the green case also covers
// sources that define only mainImage.
const char* const kGreenShader = "void mainImage (out vec4 c, in vec2 p) { c = vec4 (0.0, 1.0, 0.0, 1.0); }\n";
// The missing semicolon after vec4 (1.0) is what makes this one fail to compile.
const char* const kBrokenShader = "#version 150 core\nout vec4 fragColor;\nvoid main() { fragColor = vec4 (1.0) }\n";

void makeWithFFmpeg (const juce::StringArray& arguments)
{
    juce::StringArray all { "ffmpeg", "-v", "error", "-y" };
    all.addArray (arguments);
    const auto run = runProgram (all);
    ASSERT_TRUE (run.succeeded()) << run.getOutputText();
}

/** The studio holding a project of one scene in mode 72 over a sound, with `shader` (none when
    it does not exist) as its custom shader; the stage takes it up as after opening the project. */
struct ShaderStudio
{
    GlowdeckProcessor processor;
    std::unique_ptr<VisualizerCanvas> stage;

    // The order matters: the model is emptied first, then filled, and the shader is set before the
    // stage is built from the processor. The check uses EXPECT because the fatal ASSERT macros
    // cannot return from a constructor.
    ShaderStudio (const juce::File& sound, const juce::File& shader)
    {
        auto& m = processor.timelineModel;
        m.resetToBlankProject();
        EXPECT_TRUE (m.importAudioFile (sound, 0.0, -1));
        m.addSceneClip ("Shader", 0.0, seconds, -1, 72, m.addTrack (TimelineTrackType::Scene), 1, 1);
        setPlainParameterValue (processor.parameters, "visual_mode", 72.0f);
        processor.fragFile = shader.existsAsFile() ? shader : juce::File();
        stage = std::make_unique<VisualizerCanvas> (processor);
        // With the timer stopped, no timer callback runs on the stage between the frames that the
        // export asks for.
        stage->stopTimer();
    }

    VideoExportSettings settings (const juce::File& output) const
    {
        VideoExportSettings s;
        s.outputFile = output;
        s.width = frameWidth;
        s.height = frameHeight;
        s.fps = frameRate;
        s.startSeconds = 0.0;
        s.endSeconds = seconds;
        s.includeAudio = true;
        s.encoderPreset = CpuH264Fast;
        return s;
    }

    /** The studio's export through the real ffmpeg; its error text, empty when it saved. */
    juce::String exportTo (const juce::File& output)
    {
        HardwareCodecRecommendation probe; // CPU only
        VideoExportSession session (ProcessLauncher::getSystem(), &probe);
        if (! session.begin (processor, *stage, settings (output)))
            return session.getErrorText();
        // A false from renderNextFrame only ends the loop; whether the film was saved is known
        // from finish, and the error text is read after it.
        while (session.renderNextFrame())
        {
        }
        const bool saved = session.finish (false);
        return saved ? juce::String() : session.getErrorText();
    }
};

/** The renderer under test; AURALITH_HEADLESS_UNDER_TEST names another build's. */
juce::String headlessProgram()
{
    // A variable that is set but empty counts as unset.
    if (const char* other = std::getenv ("AURALITH_HEADLESS_UNDER_TEST"); other != nullptr && *other != 0)
        return other;
    return AURALITH_HEADLESS_PROGRAM;
}

CapturedRun renderHeadless (const juce::File& project, const juce::File& output, const juce::StringPairArray& environment = {})
{
    // env removes DISPLAY for the renderer alone, so it must draw without an X display; the
    // overrides in `environment` go to env and pass on to the program it starts.
    return runProgram ({ "env", "-u", "DISPLAY", headlessProgram(), "--project", project.getFullPathName(),
                         "--output", output.getFullPathName(), "--width", juce::String (frameWidth), "--height",
                         juce::String (frameHeight), "--fps", juce::String (frameRate) },
                       environment);
}

/** The mean colour of the middle quarter of a frame. */
juce::Colour middleColour (const juce::Image& image)
{
    // For 320 x 180 the loops cover x 80..239 and y 45..134, so n ends at 14400. The image needs
    // at least two pixels each way, or n stays 0 and cannot divide the sums; the caller checks
    // isValid first.
    juce::int64 sum[3] {};
    int n = 0;
    for (int y = image.getHeight() / 4; y < image.getHeight() * 3 / 4; ++y)
        for (int x = image.getWidth() / 4; x < image.getWidth() * 3 / 4; ++x, ++n)
        {
            const auto c = image.getPixelAt (x, y);
            sum[0] += c.getRed();
            sum[1] += c.getGreen();
            sum[2] += c.getBlue();
        }
    return juce::Colour ((juce::uint8) (sum[0] / n), (juce::uint8) (sum[1] / n), (juce::uint8) (sum[2] / n));
}

struct CustomShaderFilm : ::testing::Test
{
    ScopedTempDir dir;
    juce::File sound = dir / "sound.wav";

    void SetUp() override
    {
        // Skipping here returns from SetUp before ffmpeg runs, and GoogleTest then leaves out the
        // test body.
        if (const auto why = offscreenshader::whyUnavailable(); why.isNotEmpty())
            GTEST_SKIP() << "no offscreen OpenGL here: " << why.toStdString();
        makeWithFFmpeg ({ "-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000", "-t", juce::String (seconds),
                          "-ac", "2", sound.getFullPathName() });
    }

    juce::File shaderFile (const juce::String& name, const juce::String& text)
    {
        const auto file = dir / name;
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
        return file;
    }
};
} // namespace

TEST_F (CustomShaderFilm, RedGreenAndNoShaderInMode72GiveThreeFilmsOfTheirOwnColour)
{
    struct Case { const char* name; juce::File shader; int red, green; };
    // A red of -1 marks the case without a fixed colour. no-shader.frag is never written, so
    // ShaderStudio sets an empty file as the shader.
    const Case cases[] = {
        { "red", shaderFile ("red.frag", kRedShader), 255, 0 },
        { "green", shaderFile ("green.glsl", kGreenShader), 0, 255 },
        { "none", dir / "no-shader.frag", -1, -1 },
    };

    // Holds whole frames, two per case in the order studio, headless: red at 0 and 1, green at 2
    // and 3, none at 4 and 5. The comparisons below rely on these places.
    std::vector<juce::Image> middles;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ShaderStudio studio (sound, c.shader);
        const auto exported = dir / (juce::String (c.name) + "-studio.mp4");
        ASSERT_EQ (studio.exportTo (exported), juce::String());
        const auto project = dir / (juce::String (c.name) + ".alproj");
        ASSERT_TRUE (studio.processor.saveProjectToFile (project, c.name, frameWidth, frameHeight, frameRate));
        const auto headless = dir / (juce::String (c.name) + "-headless.mp4");
        const auto run = renderHeadless (project, headless);
        ASSERT_TRUE (run.succeeded()) << run.getOutputText();

        for (const auto& film : { exported, headless })
        {
            const auto frame = decodeFrame (film, 10, frameWidth, frameHeight);
            ASSERT_TRUE (frame.isValid()) << film.getFileName();
            savePng (frame, "custom-shader-film-" + film.getFileNameWithoutExtension() + ".png");
            const auto middle = middleColour (frame);
            if (c.red >= 0)
            {
                // The margin of 4 allows for the loss of H.264 and the conversion to YUV and back.
                EXPECT_NEAR (middle.getRed(), c.red, 4) << film.getFileName();
                EXPECT_NEAR (middle.getGreen(), c.green, 4) << film.getFileName();
                EXPECT_LE (middle.getBlue(), 4) << film.getFileName();
            }
            else
            {
                // The software ray-marched scene stands in: neither of the shaders' colours.
                EXPECT_FALSE (middle.getRed() > 200 && middle.getGreen() < 50) << film.getFileName();
                EXPECT_FALSE (middle.getGreen() > 200 && middle.getRed() < 50) << film.getFileName();
            }
            middles.push_back (frame);
        }
        // The last two entries are this case's pair, so the bound of 3 out of 255 compares the two
        // programs and not two shaders.
        EXPECT_LT (meanDifference (middles[middles.size() - 2], middles.back()), 3.0)
            << "the studio's export and auralith-headless differ";
    }
    // Three different films.
    EXPECT_GT (meanDifference (middles[0], middles[2]), 60.0);
    // Pure red against pure green differs by (255 + 255 + 0) / 3 = 170, far above 60; the film
    // without a shader has no fixed colour, so its bounds are lower.
    EXPECT_GT (meanDifference (middles[0], middles[4]), 20.0);
    EXPECT_GT (meanDifference (middles[2], middles[4]), 20.0);
}

TEST_F (CustomShaderFilm, AShaderThatCannotBeDrawnRefusesTheRenderWithItsReasonAndLeavesNoFilm)
{
    const auto broken = shaderFile ("broken.frag", kBrokenShader);
    const auto red = shaderFile ("red.frag", kRedShader);
    juce::StringPairArray noOpenGL;
    // The variable names the EGL driver files to load, and this one is never written, so the
    // renderer finds no driver even on a machine that has one.
    noOpenGL.set ("__EGL_VENDOR_LIBRARY_FILENAMES", (dir / "no-vendor.json").getFullPathName());

    // `studio` is false where the failure comes from the environment: the override reaches only
    // the child process, while the export runs in this one.
    struct Case { const char* what; juce::File shader; juce::StringPairArray environment; juce::String reason; bool studio; };
    const Case cases[] = {
        { "a shader that does not compile", broken, {}, "it does not compile: ", true },
        { "no OpenGL on the machine", red, noOpenGL, "no OpenGL 3.2 renderer could be opened here (", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Only the start of the message is compared: the reason ends in an open colon or bracket,
        // and the details after it are left free.
        const auto prefix = "The custom shader `" + c.shader.getFullPathName() + "` cannot be drawn: " + c.reason;
        ShaderStudio studio (sound, c.shader);
        const auto project = dir / "project.alproj";
        ASSERT_TRUE (studio.processor.saveProjectToFile (project, "Shader", frameWidth, frameHeight, frameRate));

        // auralith-headless: into a new folder, and over an earlier film, which stays as it was.
        const auto renders = dir / "renders";
        const auto run = renderHeadless (project, renders / "out.mp4", c.environment);
        EXPECT_EQ (run.status.getShellStyleCode(), 1) << run.getOutputText();
        juce::StringArray lines;
        lines.addLines (run.getOutputText().trim());
        EXPECT_TRUE (lines[lines.size() - 1].startsWith ("[ERROR] " + prefix)) << run.getOutputText();
        EXPECT_FALSE (run.getOutputText().contains ("Saved"));
        // Not even the folder may remain, as it did not exist before the render.
        EXPECT_FALSE (renders.exists()) << listFolder (renders).joinIntoString (", ");

        const auto earlier = dir / "earlier.mp4";
        ASSERT_TRUE (earlier.replaceWithText ("an earlier film"));
        // Taken after the project and the earlier film are written, so an equal list later means
        // that the render added and removed nothing; listFolder shows hidden files too.
        const auto before = listFolder (dir.get());
        const auto over = renderHeadless (project, earlier, c.environment);
        EXPECT_EQ (over.status.getShellStyleCode(), 1) << over.getOutputText();
        EXPECT_EQ (earlier.loadFileAsString(), "an earlier film");
        EXPECT_EQ (listFolder (dir.get()), before) << "something was left beside the output";

        // The studio's export (in this process, where OpenGL is there): the same line.
        if (c.studio)
        {
            const auto output = dir / "studio" / "out.mp4";
            output.getParentDirectory().createDirectory();
            EXPECT_TRUE (studio.exportTo (output).startsWith (prefix));
            // The test made this folder itself, so here it may stay but must be empty.
            EXPECT_EQ (listFolder (output.getParentDirectory()), juce::StringArray()) << "nothing is left";
        }
    }
}
