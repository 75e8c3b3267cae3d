// SPDX-License-Identifier: GPL-3.0-or-later
// The export session against a scripted encoder: settings checks and rounding, the encoder
// command and its fallback, the bytes written per frame, the scene clip and analyser
// handling, and what happens to the files on cancel, failure and destruction.
#include "ExportSessionFixture.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "delivery/VideoExporter.h"
#include "shared/FakeProcessLauncher.h"
#include "timeline_editor/TimelineEditorUI.h"
#include "visual/VisualizerCanvas.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace gwk;
using namespace gwk::test;

namespace
{
// Adds what these tests share: a small export whose frame count and byte count are easy to work
// out, and a way to find the encoder among the recorded launches.
struct ExportSessionTest : ExportSessionFixture
{
    // The defaults give 0.5 s x 10 fps = 5 frames of 32 x 24 x 4 = 3072 bytes. Sound stays on, so
    // a mixdown file is written beside the output unless a test turns it off.
    VideoExportSettings small (double seconds = 0.5, int fps = 10)
    {
        VideoExportSettings s;
        s.outputFile = dir / "out.mp4";
        s.width = 32;
        s.height = 24;
        s.fps = fps;
        s.startSeconds = 0.0;
        s.endSeconds = seconds;
        return s;
    }

    // The encoder is the first launch with "-y" as its second argument, which sets it apart from
    // an ffprobe call. The list is returned by value and stays valid after the launches are
    // cleared. It is empty when no encoder was launched. A test that runs several exports clears
    // the launches between them, or it would get the first call again.
    juce::StringArray encoderCall() const
    {
        for (const auto& l : launcher.launches)
            if (l.arguments[1] == "-y")
                return l.arguments;
        return {};
    }
};

/** ffprobe's JSON answer about a file: its container and one stream, followed by a soundtrack
    when the stream is a video `withSound`. */
FakeProcessScript probeAnswer (const juce::String& formatName, const juce::String& codecType, int width, int height,
                               const juce::String& duration, bool withSound = true)
{
    FakeProcessScript s;
    // Sound is added for a video stream only, so an "audio" answer describes a file with one
    // stream and no picture.
    const juce::String sound = codecType == "video" && withSound ? ", { \"codec_type\": \"audio\" }" : "";
    // The duration is written for both the stream and the container, so the result is the same
    // whichever of the two a reader uses.
    s.addOutput ("{ \"streams\": [ { \"codec_type\": \"" + codecType + "\", \"width\": " + juce::String (width)
                 + ", \"height\": " + juce::String (height) + ", \"duration\": \"" + duration + "\" }" + sound + " ],"
                 " \"format\": { \"format_name\": \"" + formatName + "\", \"duration\": \"" + duration + "\" } }");
    return s;
}

/** What ffprobe says about the MP4 an export of `seconds` at 32 x 24 should give. */
FakeProcessScript probeOfTheVideo (double seconds)
{
    // Six decimals, so 0.2 s is written as "0.200000". The list of names is what ffprobe reports
    // for the MP4 family.
    return probeAnswer ("mov,mp4,m4a,3gp,3g2,mj2", "video", 32, 24, juce::String (seconds, 6));
}

// Gives the argument after the first occurrence of the option. When the option is missing, or is
// the last argument, the result is an empty string, so a comparison fails instead of reading past
// the end.
juce::String afterOption (const juce::StringArray& args, const juce::String& option)
{
    const int i = args.indexOf (option);
    return i >= 0 ? args[i + 1] : juce::String();
}
} // namespace

// Each row breaks one setting, and begin() has to refuse it before it launches a program, creates
// a file or takes the stage. The checks after the loop cover all rows together.
TEST_F (ExportSessionTest, InvalidSettingsFailBeforeAnythingRuns)
{
    struct Case { const char* what; int w, h, fps; double start, end; juce::File output; };
    const auto out = dir / "out.mp4";
    // Width 1 is refused because sizes are rounded down to even numbers, which leaves 0. The
    // folder row gives an existing directory as the output, and the last row an output whose
    // parent folder does not exist.
    const Case cases[] = {
        { "width 1 rounds to 0", 1, 240, 30, 0.0, 1.0, out },
        { "width 0", 0, 240, 30, 0.0, 1.0, out },
        { "negative height", 320, -2, 30, 0.0, 1.0, out },
        { "no frame rate", 320, 240, 0, 0.0, 1.0, out },
        { "empty range", 320, 240, 30, 2.0, 2.0, out },
        { "reversed range", 320, 240, 30, 3.0, 1.0, out },
        { "no output file", 320, 240, 30, 0.0, 1.0, {} },
        { "output is a folder", 320, 240, 30, 0.0, 1.0, dir.get() },
        { "output folder missing", 320, 240, 30, 0.0, 1.0, (dir / "missing").getChildFile ("out.mp4") },
    };
    for (const auto& c : cases)
    {
        VideoExportSession session (launcher, &probe);
        auto s = small();
        s.width = c.w; s.height = c.h; s.fps = c.fps; s.startSeconds = c.start; s.endSeconds = c.end;
        s.outputFile = c.output;
        EXPECT_FALSE (session.begin (processor, stage, s)) << c.what;
        EXPECT_TRUE (session.hasFailed()) << c.what;
        // After a refused begin() a frame call must return false, so that a caller's render loop
        // ends at once.
        EXPECT_FALSE (session.renderNextFrame()) << c.what;
    }
    EXPECT_TRUE (launcher.launches.empty());
    EXPECT_TRUE (listFolder (dir.get()).isEmpty());
    EXPECT_FALSE (stage.isExportRenderingActive());
}

// The stage belongs to one session at a time. The second session is refused while the first runs,
// and the same object can begin once the first has finished.
TEST_F (ExportSessionTest, ASecondSessionOnABusyStageIsRefused)
{
    // This encoder runs until it is killed, so the first session stays active for as long as the
    // test needs it.
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    VideoExportSession first (launcher, &probe), second (launcher, &probe);
    ASSERT_TRUE (first.begin (processor, stage, small()));
    EXPECT_FALSE (second.begin (processor, stage, small())); // returns instead of waiting for the analyser
    EXPECT_TRUE (second.hasFailed());
    // The one launch is the first session's; the refused session did not get as far as its
    // encoder.
    EXPECT_EQ (launcher.launches.size(), 1u);
    EXPECT_TRUE (first.renderNextFrame());
    first.finish (true);
    EXPECT_TRUE (second.begin (processor, stage, small()));
    second.finish (true);
}

// Rounding rules with their numbers: 1921 x 1081 becomes 1920 x 1080. 0.01 s at 30 fps would be
// 0.3 of a frame and gives 1. 48000 / 60 is 800 samples a frame, and 44100 / 120 = 367.5 is cut to
// 367.
TEST_F (ExportSessionTest, SizesFramesAndAudioSlicesAreRounded)
{
    struct Case { const char* what; int w, h, fps; double seconds, rate; int frames, samples; const char* size; };
    const Case cases[] = {
        { "odd size", 1921, 1081, 30, 1.0, 48000.0, 30, 1600, "1920x1080" },
        { "short range", 64, 48, 30, 0.01, 48000.0, 1, 1600, "64x48" },
        { "ten seconds", 64, 48, 60, 10.0, 48000.0, 600, 800, "64x48" },
        { "44.1 kHz at 120 fps", 64, 48, 120, 1.0, 44100.0, 120, 367, "64x48" },
    };
    for (const auto& c : cases)
    {
        processor.timelineModel.resetToBlankProject();
        // The demo clip is made at the row's sample rate in an otherwise blank project, so the
        // rate of the export, and with it -ar, follows from the audio in the timeline.
        processor.timelineModel.addGeneratedDemoClip (4.0, c.rate, 0);

        VideoExportSession session (launcher, &probe);
        auto s = small (c.seconds, c.fps);
        s.width = c.w; s.height = c.h;
        ASSERT_TRUE (session.begin (processor, stage, s)) << c.what;
        EXPECT_EQ (session.totalFrames, c.frames) << c.what;
        EXPECT_EQ (session.samplesPerFrame, c.samples) << c.what;
        EXPECT_EQ (juce::String (session.settings.width) + "x" + juce::String (session.settings.height), c.size) << c.what;
        const auto call = encoderCall();
        EXPECT_EQ (afterOption (call, "-video_size"), c.size) << c.what;
        EXPECT_EQ (afterOption (call, "-ar"), juce::String ((int) c.rate)) << c.what;
        session.finish (true);
        // Without this, encoderCall() would return the first row's command for each later row.
        launcher.launches.clear();
    }
}

// Runs the same export with and without sound and checks the whole command, then cancels. The
// user's earlier out.mp4 must survive both runs, and the folder must end with that file alone.
TEST_F (ExportSessionTest, AudioOnAndOffAndTheFilesBesideTheOutput)
{
    const auto existing = dir / "out.mp4";
    existing.replaceWithText ("the user's earlier film");

    for (const bool audio : { true, false })
    {
        launcher.launches.clear();
        VideoExportSession session (launcher, &probe);
        auto s = small();
        s.includeAudio = audio;
        ASSERT_TRUE (session.begin (processor, stage, s));
        const auto call = encoderCall();
        const auto partial = session.getPartialOutputFile();

        // Frames go to a claimed name beside the output, never to the output itself.
        EXPECT_EQ (call[call.size() - 1], partial.getFullPathName());
        EXPECT_EQ (partial.getParentDirectory(), dir.get());
        EXPECT_TRUE (partial.getFileName().startsWith (".out.part-") && partial.hasFileExtension ("mp4"));
        // Counted from the end, because the options before these depend on the encoder and the
        // sound. The last five arguments are -movflags, +faststart, -f, mp4 and the file.
        EXPECT_EQ (call[call.size() - 5], "-movflags");
        EXPECT_EQ (call[call.size() - 4], "+faststart");
        EXPECT_EQ (call[call.size() - 3], "-f"); // MP4 whatever the name
        EXPECT_EQ (call[call.size() - 2], "mp4");

        if (audio)
        {
            const auto mixdown = session.getTemporaryMixdownFile();
            EXPECT_TRUE (mixdown.getFileName().startsWith (".out_mixdown.part-")) << mixdown.getFileName();
            EXPECT_TRUE (mixdown.existsAsFile());
            struct stat info {};
            ASSERT_EQ (::stat (mixdown.getFullPathName().toRawUTF8(), &info), 0);
            // The mixdown can be read and written by its owner only, whatever the process's umask
            // allows.
            EXPECT_EQ (info.st_mode & 0777, 0600u);
            // 24-bit stereo takes 6 bytes per sample frame, so half a second is 48000 x 6 / 2 =
            // 144000 bytes. The header makes the file larger than that.
            EXPECT_GT (info.st_size, 48000 * 6 / 2); // half a second, written in place
            // The first -i is the picture input. The search for the second starts one place after
            // it, and the argument that follows the second has to be the mixdown.
            EXPECT_EQ (call.indexOf (mixdown.getFullPathName()), call.indexOf ("-i", false, call.indexOf ("-i") + 1) + 1);
            EXPECT_FALSE (call.contains ("-shortest")); // the whole soundtrack, never cut at the last frame
            EXPECT_EQ (afterOption (call, "-c:a"), "aac");
            EXPECT_EQ (afterOption (call, "-b:a"), "320k");
        }
        else
        {
            // Without sound the picture is the only input, so there is no second -i.
            EXPECT_EQ (call.indexOf ("-i", false, call.indexOf ("-i") + 1), -1);
            EXPECT_FALSE (call.contains ("-shortest"));
        }
        // A cancelled finish returns false and removes both the partial output and the mixdown,
        // when there was one.
        EXPECT_FALSE (session.finish (true));
        EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("out.mp4"));
        EXPECT_EQ (existing.loadFileAsString(), "the user's earlier film");
    }
}

// When the recommended hardware encoder does not start, the session tries the CPU encoder once and
// gives up if that fails too.
TEST_F (ExportSessionTest, EncoderStartFallsBackOnceToCpuH264)
{
    HardwareCodecRecommendation nvenc;
    nvenc.hasNvenc = true;
    nvenc.recommendedPreset = GpuH264;

    launcher.script = [] (const juce::StringArray& args)
    {
        FakeProcessScript s;
        // Only a command that names the hardware encoder fails, so the second launch succeeds and
        // runs until it is cancelled.
        s.failToStart = args.contains ("h264_nvenc");
        s.neverExits = true;
        return s;
    };
    VideoExportSession session (launcher, &nvenc);
    ASSERT_TRUE (session.begin (processor, stage, small()));
    ASSERT_EQ (launcher.launches.size(), 2u);
    EXPECT_TRUE (launcher.launches[0].arguments.contains ("h264_nvenc"));
    EXPECT_EQ (afterOption (launcher.launches[1].arguments, "-c:v"), "libx264");
    EXPECT_EQ (afterOption (launcher.launches[1].arguments, "-preset"), "superfast");
    // The label names the encoder that really runs, not the one that was tried first.
    EXPECT_EQ (session.encoderLabel, "Ultra-Fast CPU H.264 (superfast / CRF 18)");
    EXPECT_FALSE (session.finish (true));

    // Neither start works (no ffmpeg at all): nothing is left beside the output.
    launcher.launches.clear();
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.failToStart = true; return s; };
    EXPECT_FALSE (session.begin (processor, stage, small()));
    // Two launches, hardware and then CPU, and no third attempt. The same session object is used
    // again after its first export was finished.
    EXPECT_EQ (launcher.launches.size(), 2u);
    EXPECT_TRUE (listFolder (dir.get()).isEmpty());
    EXPECT_FALSE (stage.isExportRenderingActive());
}

// Reads back what the encoder was given and compares pixels of the last frame with the session's
// image, which still holds that frame when rendering is done.
TEST_F (ExportSessionTest, EachFrameIsWrittenWholeAsBgraRowsTopFirst)
{
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    VideoExportSession session (launcher, &probe);
    ASSERT_TRUE (session.begin (processor, stage, small (0.5, 10)));
    EXPECT_TRUE (stage.isExportRenderingActive());

    int calls = 0;
    while (session.renderNextFrame())
        ++calls;
    // The call that renders the last frame already returns false, so the loop counts 4 for 5
    // frames.
    EXPECT_EQ (calls + 1, 5);
    EXPECT_EQ (session.frameIndex, 5);
    EXPECT_FALSE (session.renderNextFrame()); // drained
    // Frames may still be on their way to the encoder after the last call. The bytes must not be
    // read before this returns.
    EXPECT_TRUE (session.waitForPendingFrames());

    const auto& written = launcher.launches[0].process->getWrittenInput();
    const size_t frameSize = 32 * 24 * 4;
    ASSERT_EQ (written.getSize(), 5 * frameSize);

    // The last frame's bytes are the image's pixels: B, G, R, A, top row first.
    const auto& image = session.getFrameImage();
    // Skips four whole frames to reach the fifth.
    const auto* last = static_cast<const juce::uint8*> (written.getData()) + 4 * frameSize;
    // The corners would show a picture that is upside down or mirrored, and the inner point one
    // whose rows have the wrong length.
    for (const auto& [x, y] : { std::pair { 0, 0 }, { 31, 0 }, { 5, 7 }, { 0, 23 }, { 31, 23 } })
    {
        const auto c = image.getPixelAt (x, y);
        // Four bytes a pixel and no padding between rows: (5, 7) lies at (7 x 32 + 5) x 4 = 916.
        const auto* p = last + ((size_t) y * 32 + (size_t) x) * 4;
        EXPECT_EQ (p[0], c.getBlue());
        EXPECT_EQ (p[1], c.getGreen());
        EXPECT_EQ (p[2], c.getRed());
        EXPECT_EQ (p[3], c.getAlpha());
    }
    EXPECT_FALSE (session.finish (true));
    EXPECT_FALSE (stage.isExportRenderingActive());
}

TEST_F (ExportSessionTest, FramesLentToASlowEncoderReachItAsTheyWereDrawn)
{
    // The same export twice: its frames copied into the encoder's input, and lent to a pipe that
    // holds nearly a frame and is read slowly and as late as a pipe allows, so the writer keeps
    // frames in flight and the images are drawn into again and again while the encoder reads them.
    const auto framesTaken = [this] (size_t lendingPipeBytes)
    {
        // Runs one export and returns every byte the encoder read. A size of 0 makes the scripted
        // encoder take copies; any other size gives it a pipe of that many bytes into which the
        // frames are lent.
        launcher.launches.clear();
        launcher.script = [lendingPipeBytes] (const juce::StringArray&)
        {
            FakeProcessScript s;
            s.neverExits = true;
            s.lendingPipeBytes = lendingPipeBytes;
            s.lendingCallMs = 2;
            return s;
        };
        juce::MemoryBlock taken;
        VideoExportSession session (launcher, &probe);
        EXPECT_TRUE (session.begin (processor, stage, small (3.0, 10)));
        while (session.renderNextFrame()) {}
        EXPECT_TRUE (session.waitForPendingFrames());
        // ASSERT macros cannot be used in a lambda that returns a value, so a missing launch is
        // guarded against here. It gives an empty block, and the size check below reports it.
        if (! launcher.launches.empty())
        {
            auto* encoder = launcher.launches[0].process;
            encoder->closeInput(); // the end of its input: it reads what is left in the pipe
            taken = encoder->getWrittenInput();
        }
        EXPECT_FALSE (session.finish (true));
        return taken;
    };

    const size_t frameSize = 32 * 24 * 4;
    const auto copied = framesTaken (0);
    // 3072 - 72 = 3000 bytes, so a whole frame does not fit. Its tail has to wait until the
    // encoder has read some of the pipe, and the frame's memory stays in use meanwhile.
    const auto lent = framesTaken (frameSize - 72);
    ASSERT_EQ (copied.getSize(), 30 * frameSize);
    ASSERT_EQ (lent.getSize(), copied.getSize());

    // The frames change as the film goes on (so an image drawn into too early would show) and
    // the encoder read each as it was drawn.
    const auto* bytes = static_cast<const char*> (copied.getData());
    // Counts the frames that differ from the one before, out of 29 pairs. If most frames were
    // alike, an image drawn into too early would carry the same bytes and the comparison below
    // could not show it.
    int changes = 0;
    for (int i = 1; i < 30; ++i)
        changes += std::memcmp (bytes + (size_t) i * frameSize, bytes + (size_t) (i - 1) * frameSize, frameSize) != 0;
    EXPECT_GE (changes, 20);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ (std::memcmp (static_cast<const char*> (lent.getData()) + (size_t) i * frameSize, bytes + (size_t) i * frameSize,
                                frameSize), 0) << "frame " << i;
}

// First a clip that names no usable mode or preset, then one that takes its mode from a preset. In
// both cases the frame call has to move the playhead and apply the clip to the parameters.
TEST_F (ExportSessionTest, SceneClipUnderThePlayheadSetsModeAndGrid)
{
    auto& timeline = processor.timelineModel;
    ASSERT_GE (timeline.sceneClips.size(), 2u);
    // Demo clip 0 covers the start; give it a preset-less clip with a broken preset index.
    timeline.sceneClips[0].visualMode = -1;
    // An index beyond the preset list must be ignored and not looked up. As the clip has no mode
    // of its own either, the mode set below has to stay, while the clip's 3 x 2 grid still
    // applies.
    timeline.sceneClips[0].factoryPreset = 99;
    timeline.sceneClips[0].gridRows = 3;
    timeline.sceneClips[0].gridCols = 2;
    ASSERT_TRUE (setPlainParameterValue (processor.parameters, "visual_mode", 13.0f));

    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    VideoExportSession session (launcher, &probe);
    ASSERT_TRUE (session.begin (processor, stage, small (0.5, 10)));
    session.renderNextFrame();
    EXPECT_EQ ((int) plain ("visual_mode"), 13);
    EXPECT_EQ ((int) plain ("grid_rows"), 3);
    EXPECT_EQ ((int) plain ("grid_cols"), 2);
    EXPECT_DOUBLE_EQ (timeline.playheadSeconds.load(), 0.0);

    // Ends the first export before the clip is changed, so the second begin() starts from the new
    // values.
    session.finish (true);

    // A clip with a factory preset takes the preset's mode and category.
    timeline.sceneClips[0].factoryPreset = 6;
    const int presetMode = processor.presetManager.getFactoryPresets()[6].visualMode;
    ASSERT_TRUE (session.begin (processor, stage, small (0.5, 10)));
    session.renderNextFrame();
    session.renderNextFrame();
    EXPECT_EQ ((int) plain ("visual_mode"), presetMode);
    // A category spans eight modes, so it is the mode divided by 8 without the remainder: mode 33
    // lies in category 4.
    EXPECT_EQ ((int) plain ("visual_category"), presetMode / 8);
    // The second frame is at 1 / 10 s, so the playhead stands at 0.1 after two calls.
    EXPECT_DOUBLE_EQ (timeline.playheadSeconds.load(), 0.1);
    session.finish (true);
}

// Runs one table of steps twice, through the live timeline panel and through an export, and
// expects the same parameters from both. A clip writes its values once, when it becomes active, so
// edits the user makes during the clip hold until the next one starts.
TEST_F (ExportSessionTest, SceneClipsApplyOnceWhenTheyBecomeActiveLiveAndInExports)
{
    // The demo: presets 0, 1, 2 and 6 over 0-4, 4-8, 8-12 and 12-16 s. The third clip gets a mode of
    // its own (it replaces only its preset's mode) and a 2 x 3 grid.
    auto& timeline = processor.timelineModel;
    ASSERT_EQ (timeline.sceneClips.size(), 4u);
    timeline.sceneClips[2].visualMode = 12;
    timeline.sceneClips[2].gridRows = 2;
    timeline.sceneClips[2].gridCols = 3;
    // A program that differs from the preset the clips begin with, so a clip that changed it would
    // be noticed in both runs.
    processor.presetManager.setCurrentPresetIndex (3);

    using Values = std::vector<std::pair<const char*, float>>;
    // One moment in the film: the user's edits are made first, then time t is applied, and after
    // that the listed parameters must have the expected values. Parameters that are not listed are
    // not checked.
    struct Step { const char* what; double t; Values edits, expected; };
    const Values preset0 { { "visual_mode", 32 }, { "visual_category", 4 }, { "palette_index", 0 }, { "grid_rows", 1 },
                           { "grid_cols", 1 }, { "cam_distance", 3.4f }, { "cam_auto_orbit", 0.45f },
                           { "mesh_deform_amount", 0.85f }, { "fx_bloom", 0.6f }, { "fx_glitch", 0.12f },
                           { "fx_chromatic", 0.3f }, { "fx_kaleidoscope", 1 } };
    // At 8 s the edit sets fx_glitch to 0.5 just before the clip starts, and 0.2 is expected, so
    // the preset overwrites it. At 3.9 s there is no edit, and the values from 1.0 s must still be
    // there.
    const Step steps[] = {
        { "a preset clip brings all of its preset", 0.0, {}, preset0 },
        { "an edit during the clip holds", 1.0, { { "mesh_deform_amount", 0.2f }, { "palette_index", 7 } },
          { { "mesh_deform_amount", 0.2f }, { "palette_index", 7 }, { "visual_mode", 32 } } },
        { "... to the clip's end", 3.9, {}, { { "mesh_deform_amount", 0.2f }, { "palette_index", 7 } } },
        { "the next preset clip", 4.0, {},
          { { "visual_mode", 40 }, { "visual_category", 5 }, { "palette_index", 4 }, { "mesh_deform_amount", 0.9f },
            { "cam_distance", 4.2f }, { "fx_bloom", 0.65f } } },
        { "a clip with its own mode brings its preset with that mode", 8.0, { { "fx_glitch", 0.5f } },
          { { "visual_mode", 12 }, { "visual_category", 1 }, { "grid_rows", 2 }, { "grid_cols", 3 },
            { "palette_index", 1 }, { "mesh_deform_amount", 0.8f }, { "fx_bloom", 0.7f }, { "fx_glitch", 0.2f },
            { "cam_distance", 3.0f } } },
        { "a preset clip with its own grid", 12.0, {},
          { { "visual_mode", 33 }, { "palette_index", 0 }, { "grid_rows", 3 }, { "grid_cols", 3 },
            { "mesh_deform_amount", 0.8f }, { "cam_distance", 4.0f } } },
    };

    // These starting values differ from what the first step expects of the same parameters, so a
    // clip that wrote nothing would fail there. They are set again before the export so that both
    // runs begin alike.
    const Values before { { "visual_mode", 5 }, { "visual_category", 0 }, { "palette_index", 9 }, { "grid_rows", 2 },
                          { "grid_cols", 2 }, { "mesh_deform_amount", 0.0f }, { "fx_bloom", 0.0f }, { "fx_glitch", 0.0f } };
    const auto setAll = [this] (const Values& values)
    {
        for (const auto& [id, v] : values)
            ASSERT_TRUE (setPlainParameterValue (processor.parameters, id, v)) << id;
    };
    const auto check = [this] (const Step& step, const char* path)
    {
        // The tolerance allows for the conversion between plain values and the parameters' own
        // range.
        for (const auto& [id, v] : step.expected)
            EXPECT_NEAR (plain (id), v, 1e-4f) << path << ", " << step.what << ": " << id;
    };

    // Live: the timeline panel's timer while the transport plays.
    setAll (before);
    {
        // The panel lives in this block only, so it is gone before the export starts and cannot
        // apply clips during it.
        TimelineEditorUI panel (processor);
        timeline.isPlaying = true;
        for (const auto& step : steps)
        {
            // The order matters: the edit comes before the playhead moves and the timer runs, as
            // if the user had made it just before that moment.
            setAll (step.edits);
            timeline.playheadSeconds = step.t;
            panel.timerCallback();
            check (step, "live");
        }
        timeline.isPlaying = false;
    }
    EXPECT_EQ (processor.getCurrentProgram(), 3); // the host's program is not the clip's business

    // Export: the same steps as frames at 10 fps.
    setAll (before);
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    VideoExportSession session (launcher, &probe);
    // 12.5 s at 10 fps are 125 frames, enough to reach the last step at 12 s, which is frame 120.
    ASSERT_TRUE (session.begin (processor, stage, small (12.5, 10)));
    for (const auto& step : steps)
    {
        // Renders the frames before the step's own. For t = 3.9 that is up to frame 38, so the
        // edits are in place when frame 39 is drawn.
        while (session.frameIndex < juce::roundToInt (step.t * 10.0))
            ASSERT_TRUE (session.renderNextFrame());
        setAll (step.edits);
        session.renderNextFrame();
        check (step, "export");
    }
    session.finish (true);
    EXPECT_EQ (processor.getCurrentProgram(), 3);
}

TEST_F (ExportSessionTest, ALiveFrameAndTheExportedFrameOfOneTimeAreTheSame)
{
    // 5 s lies in the demo's second scene (preset 1); the live stage got there by playing from the
    // first one, the export starts there.
    constexpr double t = 5.0;
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    // An export of a single frame: from 5.0 to 5.1 s at 10 fps.
    auto s = small (t + 0.1, 10);
    s.startSeconds = t;
    s.width = 96;
    s.height = 54;

    VideoExportSession session (launcher, &probe);
    ASSERT_TRUE (session.begin (processor, stage, s));
    session.renderNextFrame();
    const auto exported = session.getFrameImage().createCopy();
    // Copied before finish(), because the live drawing below needs the analysis this frame was
    // drawn from.
    const auto feature = processor.analyzer.currentFrame;
    // Preset 1's value, so the export applied the clip at its start even though it did not pass
    // through the clip's beginning.
    EXPECT_NEAR (plain ("mesh_deform_amount"), 0.9f, 1e-4f);
    session.finish (true);
    EXPECT_NEAR (plain ("mesh_deform_amount"), 0.0f, 1e-4f); // back as it was

    auto& timeline = processor.timelineModel;
    TimelineEditorUI panel (processor);
    timeline.isPlaying = true;
    // Plays in half-second steps from 0 to 5 s. The timer sees the first clip and then the change
    // at 4 s. The small margin keeps rounding from dropping the last step.
    for (double p = 0.0; p <= t + 1e-9; p += 0.5)
    {
        timeline.playheadSeconds = p;
        panel.timerCallback();
    }
    timeline.isPlaying = false;

    // The live frame from the same analysis, on a stage as fresh as the export's.
    juce::Image live (juce::Image::ARGB, s.width, s.height, true);
    stage.beginExportRendering();
    // Put in place after the stage was prepared and just before it draws, so the live picture uses
    // exactly the analysis of the exported frame.
    processor.analyzer.currentFrame = feature;
    {
        juce::Graphics g (live);
        stage.renderFrameToGraphics (g, { 0.0f, 0.0f, (float) s.width, (float) s.height }, t,
                                     timeline.getActiveLyricAtTime (t), true);
    }
    stage.endExportRendering();
    savePng (exported, "export-vs-live-exported.png");
    savePng (live, "export-vs-live-live.png");

    const juce::Image::BitmapData a (exported, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (live, juce::Image::BitmapData::readOnly);
    bool same = true;
    // Compared row by row through the line pointers, since an image may pad its rows. Only the
    // width x 4 bytes of pixels are compared, and the loop stops at the first row that differs.
    for (int y = 0; y < s.height && same; ++y)
        same = std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) s.width * 4) == 0;
    EXPECT_TRUE (same) << "mean difference " << meanDifference (exported, live);
}

// An export hears the soundtrack as the stage does: through the project's input gain.
TEST_F (ExportSessionTest, TheInputGainReachesTheExportsAnalysisAsItReachesTheStages)
{
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    // Lies far below any real peak and marks the first round, which has nothing to compare with.
    float previousPeak = -1000.0f;
    // The gains rise by 24 and then by 12 dB, and the check asks for more than 6 dB each time, so
    // it does not depend on an exact level.
    for (const float gainDb : { -24.0f, 0.0f, 12.0f })
    {
        setPlainParameterValue (processor.parameters, "master_gain", gainDb);
        auto s = small (5.2, 10);
        s.startSeconds = 5.0;
        VideoExportSession session (launcher, &probe);
        ASSERT_TRUE (session.begin (processor, stage, s));
        session.renderNextFrame();
        // Read while the export still runs, because finish() puts the studio back.
        const float peak = processor.analyzer.currentFrame.peakDb;
        session.finish (true);

        // The peak of the same slice moves with the gain, decibel for decibel.
        if (previousPeak > -1000.0f)
            EXPECT_GT (peak, previousPeak + 6.0f) << "at " << gainDb << " dB";
        previousPeak = peak;
    }
}

// Each row ends an export in another way: completed, cancelled, failed, and the first two again
// through the one-call function. Afterwards the playhead, the transport state and every parameter
// must be as they were, although clips and automation wrote to them on the way.
TEST_F (ExportSessionTest, AnExportLeavesTheStudioAsItFoundIt)
{
    // Scene clips and an automation lane write parameters on the way; the playhead sits mid-song.
    auto& timeline = processor.timelineModel;
    // The lane runs from 0.9 to 0.1 during the first second, so the export writes fx_glitch away
    // from the 0.25 set below.
    timeline.addOrUpdateKeyframe ("fx_glitch", 0.0, 0.9f, 0.0f, false);
    timeline.addOrUpdateKeyframe ("fx_glitch", 1.0, 0.1f, 0.0f, false);
    ASSERT_TRUE (setPlainParameterValue (processor.parameters, "fx_glitch", 0.25f));
    ASSERT_TRUE (setPlainParameterValue (processor.parameters, "cam_distance", 5.5f));

    enum class End { finished, cancelled, encoderFailed, oneCallFinished, oneCallCancelled };
    struct Case { const char* what; End end; bool playing; };
    const Case cases[] = {
        { "finished", End::finished, false },
        { "cancelled", End::cancelled, true },
        { "encoder failed", End::encoderFailed, false },
        { "one-call export finished", End::oneCallFinished, true },
        { "one-call export cancelled", End::oneCallCancelled, false },
    };
    for (const auto& c : cases)
    {
        timeline.playheadSeconds = 6.25;
        timeline.isPlaying = c.playing;
        // The parameters' own normalised values are kept, so the comparison at the end can be
        // exact with no conversion in between.
        std::vector<float> before;
        for (auto* parameter : processor.getParameters())
            before.push_back (parameter->getValue());

        launcher.script = [&c] (const juce::StringArray&)
        {
            FakeProcessScript script;
            if (c.end == End::encoderFailed)
                script.exitCode = 1; // ends at once: the first frame's write fails
            else
                script.exitAfterMs = 1000;
            // A failing encoder must not wait for its input, or it would not end at once. The
            // others read everything they are given, so a finished export is a complete one.
            script.takesItsWholeInput = c.end != End::encoderFailed;
            return script;
        };
        auto s = small (1.2, 10);
        // The one-call export is given no probe. Naming a CPU encoder makes both paths ask for the
        // same one, whatever hardware the machine has.
        s.encoderPreset = CpuH264Fast;
        bool changedOnTheWay = false;
        // Notes that the export really touched the studio: preset 0's 0.85 is in place and the
        // playhead is below 2 s, while the studio's own stands at 6.25. Without this, an export
        // that did nothing would pass the checks below.
        const auto sawChanges = [&]
        {
            changedOnTheWay = changedOnTheWay
                              || (std::abs (plain ("mesh_deform_amount") - 0.85f) < 1e-4f
                                  && timeline.playheadSeconds.load() < 2.0);
        };

        if (c.end == End::oneCallFinished || c.end == End::oneCallCancelled)
        {
            int polls = 0;
            // The cancel question answers yes from the fifth time on, so this export has begun its
            // work before it is stopped.
            VideoExporter::exportTimelineToVideo (
                processor, stage, s, [&] (float) { sawChanges(); },
                [&] { return c.end == End::oneCallCancelled && ++polls > 4; }, {}, launcher);
        }
        else
        {
            VideoExportSession session (launcher, &probe);
            ASSERT_TRUE (session.begin (processor, stage, s)) << c.what;
            // 1.2 s at 10 fps are 12 frames; the cancelled row stops after 5 of them.
            const int frames = c.end == End::cancelled ? 5 : session.totalFrames;
            for (int i = 0; i < frames && session.renderNextFrame(); ++i)
                sawChanges();
            // When the encoder fails, the first frame call already returns false and the loop body
            // does not run, so the state is looked at once more here, before finish() restores it.
            sawChanges();
            session.finish (c.end == End::cancelled);
        }
        EXPECT_TRUE (changedOnTheWay) << c.what;

        // Compared exactly: the old position has to be put back as it was, not computed again from
        // frames.
        EXPECT_EQ (timeline.playheadSeconds.load(), 6.25) << c.what;
        EXPECT_EQ (timeline.isPlaying.load(), c.playing) << c.what;
        const auto& parameters = processor.getParameters();
        for (int i = 0; i < parameters.size(); ++i)
            EXPECT_EQ (parameters[i]->getValue(), before[(size_t) i])
                << c.what << ": " << parameters[i]->getName (64);
        // Checks the two values set at the top by name. The loop above would also pass if an
        // earlier row had left other values for this one to start from.
        EXPECT_NEAR (plain ("fx_glitch"), 0.25f, 1e-5f) << c.what;
        EXPECT_NEAR (plain ("cam_distance"), 5.5f, 1e-5f) << c.what;
    }
}

// The earlier file has to survive an encoder that stops by itself, not just one that is cancelled.
TEST_F (ExportSessionTest, EncoderThatEndedFailsTheExportAndKeepsTheUsersFile)
{
    const auto existing = dir / "out.mp4";
    existing.replaceWithText ("keep me");
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.exitCode = 1; return s; }; // ends at once

    VideoExportSession session (launcher, &probe);
    ASSERT_TRUE (session.begin (processor, stage, small()));
    // An encoder that has ended is handed no frame: the first call stops the export, whether or
    // not a write has failed yet.
    int calls = 0;
    while (session.renderNextFrame())
        ++calls;
    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (session.hasFailed());
    EXPECT_TRUE (session.getErrorText().startsWith ("The encoder stopped before every frame was written"))
        << session.getErrorText();
    // No frame is counted, because none was handed over.
    EXPECT_EQ (session.frameIndex, 0);
    EXPECT_FALSE (session.renderNextFrame());
    // The export was not cancelled, yet finish() must report failure, because the frames are
    // incomplete.
    EXPECT_FALSE (session.finish (false));
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("out.mp4"));
}

// The earlier file is replaced in one case alone: every frame was rendered, the encoder ended with
// code 0, it left a video, and nobody cancelled. Each of the other rows takes one of these
// conditions away.
TEST_F (ExportSessionTest, OutputIsReplacedOnlyByACompleteExport)
{
    const auto existing = dir / "out.mp4";
    struct Case { const char* what; int exitCode; bool renderAll, cancel; bool replaced; bool writesVideo = true; };
    const Case cases[] = {
        { "complete", 0, true, false, true },
        { "encoder error", 1, true, false, false },
        { "stopped early without cancel", 0, false, false, false },
        { "cancelled", 0, false, true, false },
        { "cancelled after the last frame", 0, true, true, false },
        { "ended well without writing the video", 0, true, false, false, false },
    };
    for (const auto& c : cases)
    {
        existing.replaceWithText ("earlier");
        // Permissions that differ from the 0600 of a temporary file, so the check below can tell
        // whether they were carried over to the new film.
        ASSERT_EQ (::chmod (existing.getFullPathName().toRawUTF8(), 0640), 0);
        // The stand-in encoder ends with its code once it has its whole input, a second after it
        // started at the earliest (or when killed).
        launcher.script = [&c] (const juce::StringArray& args)
        {
            // The check of the finished file goes through the same launcher, so the script has to
            // tell the two programs apart by their first argument.
            if (args[0] == "ffprobe")
                return probeOfTheVideo (0.2);
            FakeProcessScript s;
            s.exitCode = c.exitCode;
            s.exitAfterMs = 1000;
            s.takesItsWholeInput = true;
            return s;
        };

        VideoExportSession session (launcher, &probe);
        auto s = small (0.2, 10);
        ASSERT_TRUE (session.begin (processor, stage, s)) << c.what;
        if (c.renderAll)
            while (session.renderNextFrame()) {}
        else
            session.renderNextFrame();
        // Taken before finish(), while the session still has its partial file. In the last row
        // nothing is written to it, so the encoder ends well but leaves no film.
        const auto partial = session.getPartialOutputFile();
        if (c.writesVideo)
            partial.replaceWithText ("new film"); // what the encoder would have written
        EXPECT_EQ (session.finish (c.cancel), c.replaced) << c.what;
        EXPECT_EQ (existing.loadFileAsString(), c.replaced ? "new film" : "earlier") << c.what;
        EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("out.mp4")) << c.what;
        struct stat info {};
        ASSERT_EQ (::stat (existing.getFullPathName().toRawUTF8(), &info), 0);
        // The mask takes in the special bits as well, so a replacement that gained one of them
        // would be noticed.
        EXPECT_EQ (info.st_mode & 07777, 0640u) << c.what; // a replaced file keeps its permissions
        // An unreplaced file comes with a reason each time, for a cancel as well.
        EXPECT_EQ (session.getErrorText().isEmpty(), c.replaced) << c.what << ": " << session.getErrorText();
    }
}

TEST_F (ExportSessionTest, DestroyingARunningSessionLeavesNothingBehind)
{
    const auto existing = dir / "out.mp4";
    existing.replaceWithText ("keep me");
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    {
        // The destructor is what is tested: the session leaves this block while it is running,
        // without a call to finish().
        VideoExportSession session (launcher, &probe);
        ASSERT_TRUE (session.begin (processor, stage, small()));
        session.renderNextFrame();
        EXPECT_EQ (listFolder (dir.get()).size(), 3); // output, partial output, mixdown
    }
    EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("out.mp4"));
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    EXPECT_FALSE (stage.isExportRenderingActive());

    // The analyser is free again for the audio threads.
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    juce::MidiBuffer midi;
    // The number of samples waiting for the analyser. It has to grow by the whole block of 256,
    // which shows that the audio thread can feed it again; if the export still held the analyser,
    // the samples would not arrive.
    const int before = processor.analyzer.getFifo().abstractFifo.getNumReady();
    processor.processBlock (block, midi);
    EXPECT_EQ (processor.analyzer.getFifo().abstractFifo.getNumReady(), before + 256);
}

// Exports once on a quiet stage and once with audio, ticks and painting between the frames, and
// compares all bytes. Anything of the live stage's state that leaks into an export shows up as a
// difference.
TEST_F (ExportSessionTest, SameProjectGivesTheSameBytesWhateverTheStageDoes)
{
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    processor.prepareToPlay (48000.0, 512);
    // A fixed seed, so each run of the test plays the same noise.
    juce::Random random (7);
    juce::AudioBuffer<float> noise (2, 512);
    juce::MidiBuffer midi;
    // One step of what a busy studio does: a block of noise from the host, a tick of the stage and
    // a paint into an image of another size.
    const auto liveActivity = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                noise.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
        processor.processBlock (noise, midi); // the host keeps playing
        stage.tick (juce::Time::getMillisecondCounterHiRes() / 1000.0);
        juce::Image live (juce::Image::ARGB, 40, 30, true);
        juce::Graphics g (live);
        stage.paint (g);
    };

    const auto exportOnce = [&] (bool busyStage)
    {
        launcher.launches.clear();
        VideoExportSession session (launcher, &probe);
        auto s = small (1.0, 10);
        s.width = 64; s.height = 48;
        EXPECT_TRUE (session.begin (processor, stage, s));
        while (true)
        {
            // Runs before each frame call, the first one included, so live activity falls between
            // all the exported frames.
            if (busyStage)
                liveActivity();
            if (! session.renderNextFrame())
                break;
        }
        EXPECT_TRUE (session.waitForPendingFrames());
        // Copied while the session and its encoder still exist, as finish() ends both.
        juce::MemoryBlock bytes (launcher.launches[0].process->getWrittenInput());
        session.finish (true);
        return bytes;
    };

    const auto first = exportOnce (false);
    for (int i = 0; i < 10; ++i)
        liveActivity(); // the live stage runs between the exports
    const auto second = exportOnce (true);
    // 10 frames of 64 x 48 x 4 = 12288 bytes. The size is checked first, so two empty outputs
    // cannot pass as equal.
    ASSERT_EQ (first.getSize(), (size_t) 10 * 64 * 48 * 4);
    EXPECT_TRUE (first == second);
}

TEST_F (ExportSessionTest, ADragHoverOnTheStageNeverReachesTheExportedFrames)
{
    // An effect drag over the live stage (the export dialog is not modal) outlines a tile there;
    // exported frames are the same bytes with or without it, on a single tile and on a wall.
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    const auto exportOnce = [&] (int hoverTile)
    {
        // Set before begin(), so the hover is there from the first frame on. -1 means no tile, and
        // the value is put back before returning so that the next run starts without it.
        stage.dragHoverTile = hoverTile;
        launcher.launches.clear();
        VideoExportSession session (launcher, &probe);
        auto s = small (0.3, 10);
        s.width = 64; s.height = 48;
        s.includeAudio = false;
        EXPECT_TRUE (session.begin (processor, stage, s));
        while (session.renderNextFrame()) {}
        EXPECT_TRUE (session.waitForPendingFrames());
        juce::MemoryBlock bytes (launcher.launches[0].process->getWrittenInput());
        session.finish (true);
        stage.dragHoverTile = -1;
        return bytes;
    };

    for (const int gridSize : { 1, 3 })
    {
        SCOPED_TRACE (gridSize);
        {
            // The lock is released before the exports, which read the timeline themselves.
            const juce::ScopedLock sl (processor.timelineModel.lock);
            processor.timelineModel.sceneClips[0].gridRows = processor.timelineModel.sceneClips[0].gridCols = gridSize;
        }
        const auto plainFrames = exportOnce (-1);
        const auto hovered = exportOnce (0);
        // 3 frames of 64 x 48 x 4 bytes, so both comparisons are of complete exports.
        ASSERT_EQ (plainFrames.getSize(), (size_t) 3 * 64 * 48 * 4);
        EXPECT_TRUE (plainFrames == hovered);
    }

    // The live stage still shows it.
    stage.setSize (64, 48);
    // Paints the live stage into an image instead of exporting. The hover is taken away again
    // after the paint, so the two pictures differ in that alone.
    const auto live = [&] (int hoverTile) {
        stage.dragHoverTile = hoverTile;
        juce::Image image (juce::Image::ARGB, 64, 48, true);
        juce::Graphics g (image);
        stage.paint (g);
        stage.dragHoverTile = -1;
        return image;
    };
    const auto withHover = live (0), without = live (-1);
    // The counterpart of the checks above: if the outline were not drawn here either, equal
    // exports would prove nothing. The search stops at the first pixel that differs.
    bool differs = false;
    for (int y = 0; y < 48 && ! differs; ++y)
        for (int x = 0; x < 64 && ! differs; ++x)
            differs = withHover.getPixelAt (x, y) != without.getPixelAt (x, y);
    EXPECT_TRUE (differs);
}

TEST_F (ExportSessionTest, AFarOutClipExportsABoundedFrameCountOrIsRefused)
{
    // A project whose clip ends at 1e9 s: the reader brings it within its limit, so exporting the
    // whole timeline counts a bounded number of frames.
    auto xml = juce::parseXML ("<Timeline><Tracks><Track type='1'/></Tracks>"
                               "<SceneClips><SceneClip track='0' start='0' duration='1e9'/></SceneClips></Timeline>");
    ASSERT_NE (xml, nullptr);
    processor.timelineModel.loadFromXml (*xml);
    const double total = processor.timelineModel.getTotalDurationSeconds();
    EXPECT_EQ (total, TimelineModel::kMaxClipTimeSeconds);
    {
        VideoExportSession session (launcher, &probe);
        auto s = small (total, 60);
        // Without sound no mixdown of this great length has to be written; the frame count is all
        // that matters here.
        s.includeAudio = false;
        ASSERT_TRUE (session.begin (processor, stage, s));
        // The longest timeline at 60 fps still gives a number of frames that an int holds.
        EXPECT_EQ (session.totalFrames, (int) (TimelineModel::kMaxClipTimeSeconds * 60));
        session.finish (true);
    }

    // A range whose frames no frame counter holds is refused before anything runs.
    launcher.launches.clear();
    // 1e9 s at 60 fps are 6e10 frames, far beyond the 2147483647 an int holds. For 1e300 a
    // conversion to int would be undefined, so the range has to be checked before the conversion.
    for (const double end : { 1.0e9, 1.0e300 })
    {
        VideoExportSession session (launcher, &probe);
        auto s = small (end, 60);
        s.includeAudio = false;
        EXPECT_FALSE (session.begin (processor, stage, s)) << end;
        EXPECT_TRUE (session.hasFailed());
    }
    EXPECT_TRUE (launcher.launches.empty());
    EXPECT_FALSE (stage.isExportRenderingActive());
}

TEST_F (ExportSessionTest, OneCallExportReportsItsStatuses)
{
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.exitAfterMs = 50; return s; };
    juce::StringArray statuses;
    std::vector<float> progress;
    auto s = small (0.5, 10);
    s.encoderPreset = CpuH264Fast;

    // Cancelled at once: no frame, no finalising.
    EXPECT_FALSE (VideoExporter::exportTimelineToVideo (processor, stage, s, [&] (float p) { progress.push_back (p); },
                                                        [] { return true; },
                                                        [&] (const juce::String& t) { statuses.add (t); }, launcher));
    // The mixdown's status is the only one. No frame was rendered, so no progress was reported,
    // and the finalising step was not reached.
    EXPECT_EQ (statuses, juce::StringArray ("Mixing down timeline master audio..."));
    EXPECT_TRUE (progress.empty());
    // The encoder had already been launched when the cancel took effect, so one launch is right,
    // but its output must not become out.mp4.
    EXPECT_EQ (launcher.launches.size(), 1u);
    EXPECT_FALSE ((dir / "out.mp4").exists());
}

TEST_F (ExportSessionTest, OneCallExportRunsToTheEnd)
{
    // The stand-in encoder writes its file (the last argument) and ends with status 0 once it
    // has every frame, a second and a half after it started at the earliest.
    launcher.script = [] (const juce::StringArray& args)
    {
        if (args[0] == "ffprobe")
            return probeOfTheVideo (0.5);
        // Written at launch, so the file is there whenever the session looks for it. The last
        // argument is the partial output's path, not out.mp4.
        juce::File (args[args.size() - 1]).replaceWithText ("new film");
        FakeProcessScript s;
        s.exitAfterMs = 1500;
        s.takesItsWholeInput = true;
        return s;
    };
    juce::StringArray statuses;
    std::vector<float> progress;
    auto s = small (0.5, 10);
    s.encoderPreset = CpuH264Fast;
    EXPECT_TRUE (VideoExporter::exportTimelineToVideo (processor, stage, s, [&] (float p) { progress.push_back (p); },
                                                       [] { return false; },
                                                       [&] (const juce::String& t) { statuses.add (t); }, launcher));
    // Progress is reported after each of the 5 frames as the share done, and ends at exactly 1.
    EXPECT_EQ (progress, (std::vector<float> { 0.2f, 0.4f, 0.6f, 0.8f, 1.0f }));
    // Fewer status lines than progress values: five frames give two rendering lines, the last of
    // them for the final frame, and then the finalising line.
    EXPECT_EQ (statuses, juce::StringArray ({ "Mixing down timeline master audio...", "Rendering frame 4 / 5 (80%)",
                                              "Rendering frame 5 / 5 (100%)", "Finalizing H.264 / AAC MP4 container..." }));
    EXPECT_EQ ((dir / "out.mp4").loadFileAsString(), "new film");
}

// begin() refuses an output that is not a regular file and one that the export itself would read:
// the project file, an audio clip's source or a media clip's source. Nothing may be launched,
// created or changed.
TEST_F (ExportSessionTest, OnlyARegularFileThatTheRenderDoesNotReadIsReplaced)
{
    const auto target = dir / "target.mp4";
    target.replaceWithText ("linked film");
    const auto fifo = dir / "pipe.mp4";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    const auto link = dir / "link.mp4";
    // The link points to a regular file, yet it must be refused: the entry itself is looked at,
    // not what it leads to.
    ASSERT_TRUE (target.createSymbolicLink (link, true));
    const auto project = dir / "project.mp4";
    project.replaceWithText ("<AuralithProject/>");
    const auto stem = dir / "stem.mp4";
    stem.replaceWithText ("stem");
    const auto clip = dir / "clip.mp4";
    clip.replaceWithText ("clip");

    // Makes project.mp4 the open project, so exporting to that name would overwrite the user's
    // work.
    processor.currentProjectFile = project.getFullPathName();
    {
        auto& timeline = processor.timelineModel;
        // The clips are changed under the timeline's lock, which is released before the sessions
        // begin.
        const juce::ScopedLock sl (timeline.lock);
        ASSERT_FALSE (timeline.audioClips.empty());
        timeline.audioClips[0].sourceFile = stem.getFullPathName();
        MediaClip media;
        media.sourceFile = clip.getFullPathName();
        timeline.mediaClips.push_back (media);
    }

    struct Case { juce::File output; const char* error; };
    const Case cases[] = {
        { fifo, "exists and is not a regular file" },
        { link, "exists and is not a regular file" },
        { project, "a file the render reads" },
        { stem, "a file the render reads" },
        { clip, "a file the render reads" },
    };
    // The folder's content before the attempts, so the comparison after them shows any file that a
    // refused export left or removed.
    const auto before = listFolder (dir.get());
    for (const auto& c : cases)
    {
        VideoExportSession session (launcher, &probe);
        auto s = small();
        s.outputFile = c.output;
        EXPECT_FALSE (session.begin (processor, stage, s)) << c.output.getFileName();
        EXPECT_TRUE (session.getErrorText().contains (c.error)) << session.getErrorText();
    }
    EXPECT_TRUE (launcher.launches.empty());
    EXPECT_EQ (listFolder (dir.get()), before);
    EXPECT_EQ (target.loadFileAsString(), "linked film");
    EXPECT_EQ (project.loadFileAsString(), "<AuralithProject/>");
    EXPECT_EQ (stem.loadFileAsString(), "stem");
}

TEST_F (ExportSessionTest, FramesLargerThanTheEncoderTakesAreRefused)
{
    // Two limits apply together: 8192 pixels a side and 8192 x 4320 = 35389440 pixels in all. 8192
    // x 8192 keeps the first and breaks the second, 8194 x 2 breaks the first alone, and either
    // orientation is allowed. Width 1 is too small, as it rounds to 0.
    struct Case { int w, h; bool supported; };
    for (const auto& c : { Case { 8192, 4320, true }, Case { 4320, 8192, true }, Case { 8192, 2, true },
                           Case { 8192, 8192, false }, Case { 16384, 16384, false }, Case { 8194, 2, false },
                           Case { 2, 8194, false }, Case { 1, 2, false } })
        EXPECT_EQ (VideoExportSession::isFrameSizeSupported (c.w, c.h), c.supported) << c.w << " x " << c.h;

    VideoExportSession session (launcher, &probe);
    auto s = small();
    s.width = 16384;
    s.height = 16384;
    EXPECT_FALSE (session.begin (processor, stage, s));
    EXPECT_EQ (session.getErrorText(), "The frame size 16384 x 16384 is larger than the encoder takes"
                                       " (at most 8192 pixels a side and 8192 x 4320 pixels in all)");
    EXPECT_TRUE (launcher.launches.empty());
    EXPECT_TRUE (listFolder (dir.get()).isEmpty());
}

// Someone swaps the mixdown's name for a link while it is being written. The samples must not
// reach the file behind the link, and the export must fail instead of encoding what now has that
// name.
TEST_F (ExportSessionTest, TheMixdownGoesIntoTheFileItCreatedOrTheExportFails)
{
    const auto victim = dir / "victim.wav";
    victim.replaceWithText ("someone else's file");

    // The first time the mixdown asks whether to stop, its name is swapped for a link.
    juce::File planted;
    VideoExportSession session (launcher, &probe);
    // The question is used as a hook into the middle of the mixdown. It acts once, as planted is
    // set by then, and answers no each time, so the session has to notice the swap by itself.
    session.shouldStop = [&]
    {
        if (planted == juce::File())
            for (const auto& f : dir.get().findChildFiles (juce::File::findFiles, false, ".out_mixdown.part-*"))
            {
                planted = f;
                EXPECT_TRUE (f.deleteFile());
                EXPECT_TRUE (victim.createSymbolicLink (f, true));
            }
        return false;
    };
    EXPECT_FALSE (session.begin (processor, stage, small()));
    ASSERT_NE (planted, juce::File());
    EXPECT_EQ (session.getErrorText(), "The audio mixdown " + planted.getFullPathName() + " was replaced while it was written");
    EXPECT_EQ (victim.loadFileAsString(), "someone else's file");
    EXPECT_TRUE (launcher.launches.empty());
    // The planted link is not the session's to delete; its own files are gone.
    juce::StringArray left { planted.getFileName(), "victim.wav" };
    // Both names are expected to stay: the link and the file behind it. They are sorted to match
    // the order of the folder listing.
    left.sort (false);
    EXPECT_EQ (listFolder (dir.get()), left);
}

// Two ways for a mixdown to end early, a stop and a failed write. In both, no encoder may start,
// the temporary files go and the earlier film stays.
TEST_F (ExportSessionTest, AMixdownStopsWhenAskedAndOneThatCannotBeWrittenFailsTheExport)
{
    const auto existing = dir / "out.mp4";
    existing.replaceWithText ("keep me");

    // Asked before every block: a stop ends it after the third.
    int asked = 0;
    VideoExportSession session (launcher, &probe);
    // Answers no three times and yes the fourth, so exactly 4 questions show that none follows a
    // yes. The range of 600 s makes sure that blocks are still left at that point.
    session.shouldStop = [&] { return ++asked > 3; };
    EXPECT_FALSE (session.begin (processor, stage, small (600.0)));
    EXPECT_EQ (asked, 4);
    EXPECT_EQ (session.getErrorText(), "Stopped while the audio was mixed down");
    EXPECT_TRUE (launcher.launches.empty());
    EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("out.mp4"));

    // A file size limit makes every write past 64 KB fail, as a full disk would.
    session.shouldStop = {};
    struct rlimit before {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &before), 0);
    // Going over the limit raises a signal that ends the process by default. With the signal
    // ignored, the write fails with an error instead, which is what the test needs.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit small64k = before;
    // Only the soft limit is lowered, so the process can raise it again afterwards.
    small64k.rlim_cur = 65536;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small64k), 0);
    // The limit applies to the whole process, so the result is kept and the limit and the handler
    // are put back before any check can write output. 2 s of sound are 576000 bytes, well over
    // 65536.
    const bool began = session.begin (processor, stage, small (2.0));
    ::setrlimit (RLIMIT_FSIZE, &before);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (began);
    EXPECT_TRUE (session.getErrorText().startsWith ("Could not write the audio mixdown " + dir.get().getFullPathName()))
        << session.getErrorText();
    EXPECT_TRUE (session.getErrorText().endsWith (": File too large")) << session.getErrorText();
    EXPECT_TRUE (launcher.launches.empty()); // no video without its soundtrack
    EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("out.mp4"));
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
}

// Holds the mixdown's thread at a known point to show that start() returns without waiting for it,
// that frame calls come back meanwhile, and that a stop ends everything. Then the same session
// runs an export that is not stopped.
TEST_F (ExportSessionTest, TheMixdownIsWrittenOffTheCallersThreadAndAStopThenLeavesNothing)
{
    const auto existing = dir / "out.mp4";
    existing.replaceWithText ("keep me");
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };

    // A mixdown that never ends by itself: its thread is held at its first stop question until the
    // export is stopped (as a stalled file system would hold it, but here it can still be asked).
    const auto caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    bool mixdownHeld = false, stop = false;
    VideoExportSession session (launcher, &probe);
    // Called from two threads. On the caller's own it answers at once; on the mixdown's it reports
    // that it has arrived and sleeps until the stop. The wait gives up the mutex while it sleeps,
    // so the caller can still ask and can set the flag.
    session.shouldStop = [&]
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (std::this_thread::get_id() != caller)
        {
            mixdownHeld = true;
            changed.notify_all();
            changed.wait (lock, [&] { return stop; });
        }
        return stop;
    };
    // start() comes back with the mixdown under way; each frame call waits for it within its limit.
    session.frameWaitMs = 20;
    ASSERT_TRUE (session.start (processor, stage, small (600.0))) << session.getErrorText();
    {
        std::unique_lock<std::mutex> lock (mutex);
        // From here on the mixdown is known to be inside its question, so the checks that follow
        // do not depend on timing.
        changed.wait (lock, [&] { return mixdownHeld; });
    }
    EXPECT_TRUE (session.isRunning());
    EXPECT_TRUE (session.isMixingDown());
    EXPECT_TRUE (stage.isExportRenderingActive()) << "the studio is held during the mixdown too";
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (session.renderNextFrame());
    // The three calls returned true, meaning that the export goes on, but no frame could be drawn
    // without the soundtrack.
    EXPECT_EQ (session.frameIndex, 0);
    EXPECT_TRUE (launcher.launches.empty()) << "no encoder before its soundtrack is complete";
    EXPECT_TRUE (session.getTemporaryMixdownFile().existsAsFile());

    // The stop: the next frame call hears it, and the export ends with nothing left.
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Changed under the mutex, so the sleeping thread cannot miss it between its check and its
        // wait.
        stop = true;
    }
    changed.notify_all();
    // This call hears the stop and ends the export; after it the mixdown's thread has ended too,
    // which is why the flag can be cleared below without the mutex.
    EXPECT_FALSE (session.renderNextFrame());
    EXPECT_FALSE (session.isMixingDown());
    EXPECT_FALSE (session.finish (true));
    EXPECT_TRUE (session.getErrorText().startsWith ("Stopped")) << session.getErrorText();
    EXPECT_TRUE (launcher.launches.empty());
    EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("out.mp4"));
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    EXPECT_FALSE (stage.isExportRenderingActive());

    // Without a stop, the frames start once the mixdown is written: the encoder gets the whole file.
    stop = false;
    session.shouldStop = {};
    ASSERT_TRUE (session.start (processor, stage, small (0.5)));
    // Calls return true during the mixdown as well, so the loop goes on until a frame is counted
    // or the export fails.
    while (session.frameIndex == 0 && session.renderNextFrame()) {}
    EXPECT_EQ (session.frameIndex, 1) << session.getErrorText();
    ASSERT_EQ (launcher.launches.size(), 1u);
    const auto mixdown = session.getTemporaryMixdownFile();
    EXPECT_TRUE (launcher.launches[0].arguments.contains (mixdown.getFullPathName()));
    EXPECT_GT (mixdown.getSize(), 24000 * 6); // half a second of 24-bit stereo, and its header
    // The size worked out in advance must not be smaller than the file that is really written,
    // since the check for free space relies on such a figure.
    EXPECT_LE (mixdown.getSize(), TimelineModel::getMixdownFileSize (0.0, 0.5, 48000.0));
    EXPECT_DOUBLE_EQ (session.getMixdownProgress(), 1.0);
    session.finish (true);
    EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("out.mp4"));
}

// The space is compared with the mixdown's size before a file is created, so the folder stays
// empty after the refusal. The same export without sound then runs on the same small volume.
TEST_F (ExportSessionTest, AMixdownThatCannotFitIsRefusedBeforeAnythingIsWritten)
{
    const ScopedSmallVolume volume (dir / "small", 512);
    // Mounting a volume is not allowed everywhere; where it is not, there is nothing to test.
    if (! volume.isMounted())
        GTEST_SKIP() << "cannot mount a small volume here";

    VideoExportSession session (launcher, &probe);
    auto s = small (2.0); // 48 kHz, 24-bit stereo: about 0.55 MB
    s.outputFile = volume.get().getChildFile ("out.mp4");
    EXPECT_FALSE (session.begin (processor, stage, s));
    EXPECT_EQ (session.getErrorText(), "The audio mixdown needs 0.6 MB but the output folder "
                                           + volume.get().getFullPathName() + " has only 0.5 MB free");
    EXPECT_TRUE (launcher.launches.empty());
    EXPECT_TRUE (listFolder (volume.get()).isEmpty());

    // Without audio there is no mixdown to fit.
    s.includeAudio = false;
    EXPECT_TRUE (session.begin (processor, stage, s));
    session.finish (true);
    EXPECT_TRUE (listFolder (volume.get()).isEmpty());
}

// The error text quotes what the encoder printed, in two cases: it ends before taking the frames,
// and it takes them all but reports a failure at the end.
TEST_F (ExportSessionTest, EncoderFailuresCarryItsLastErrorLine)
{
    // Ends at once, having said why: the frames cannot be written.
    launcher.script = [] (const juce::StringArray&)
    { FakeProcessScript s; s.addOutput ("[vost#0:0 @ 0x1] Unknown encoder 'libx264'\n"); s.exitCode = 1; return s; };
    {
        VideoExportSession session (launcher, &probe);
        ASSERT_TRUE (session.begin (processor, stage, small()));
        while (session.renderNextFrame()) {}
        EXPECT_FALSE (session.finish (false));
        EXPECT_EQ (session.getErrorText(),
                   "The encoder stopped before every frame was written: [vost#0:0 @ 0x1] Unknown encoder 'libx264'");
    }

    // Takes every frame, then fails writing the file.
    launcher.script = [] (const juce::StringArray&)
    {
        FakeProcessScript s;
        // The second output comes 300 ms after the start, 100 ms before the exit, and ends with an
        // empty line. The message must quote the last line that has text, so neither the blank
        // line nor the first complaint appears in it.
        s.addOutput ("first complaint\n", 0).addOutput ("/x/.out.part-1.mp4: No space left on device\n\n", 300);
        s.exitCode = 1;
        s.exitAfterMs = 400;
        s.takesItsWholeInput = true;
        return s;
    };
    VideoExportSession session (launcher, &probe);
    ASSERT_TRUE (session.begin (processor, stage, small (0.2)));
    while (session.renderNextFrame()) {}
    EXPECT_FALSE (session.finish (false));
    EXPECT_EQ (session.getErrorText(), "The encoder failed (exit code 1): /x/.out.part-1.mp4: No space left on device");
    EXPECT_TRUE (listFolder (dir.get()).isEmpty());
}

TEST_F (ExportSessionTest, AStopWhileTheEncoderFinishesKeepsTheEarlierFile)
{
    const auto existing = dir / "out.mp4";
    existing.replaceWithText ("keep me");
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };

    // The session reads this flag through the callback, so setting it later works as a stop from
    // outside.
    bool stop = false;
    VideoExportSession session (launcher, &probe);
    session.shouldStop = [&] { return stop; };
    ASSERT_TRUE (session.begin (processor, stage, small (0.2)));
    while (session.renderNextFrame()) {}
    // The film is in place before the stop, so the stop is the only thing that can keep it from
    // replacing the earlier one.
    session.getPartialOutputFile().replaceWithText ("new film");
    stop = true; // asked while finish() waits for the encoder that never ends by itself
    EXPECT_FALSE (session.finish (false));
    EXPECT_EQ (session.getErrorText(), "Stopped");
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("out.mp4"));
}

// waitForEncoderToEnd() returns true once the export has ended, well or not, and false when its
// limit passes first. A caller can thus keep asking without being blocked by an encoder that
// hangs.
TEST_F (ExportSessionTest, WaitingForTheEncoderAtTheEndComesBackWithinItsLimit)
{
    const auto existing = dir / "out.mp4";
    struct Case { const char* what; bool endsByItself; bool stopWhileWaiting; bool replaced; };
    const Case cases[] = {
        { "encoder that finishes the file", true, false, true },
        { "encoder stuck at the end, then cancelled", false, false, false },
        { "encoder stuck at the end, stop asked while waiting", false, true, false },
    };
    for (const auto& c : cases)
    {
        existing.replaceWithText ("earlier");
        launcher.script = [&c] (const juce::StringArray& args)
        {
            if (args[0] == "ffprobe")
                return probeOfTheVideo (0.2);
            FakeProcessScript s;
            // With neverExits the encoder stays after its last frame. Otherwise it ends once it
            // has its whole input, 600 ms after its start at the earliest, so the first waits of
            // 50 ms can run out.
            s.neverExits = ! c.endsByItself;
            s.exitAfterMs = 600;
            s.takesItsWholeInput = true;
            return s;
        };
        bool stop = false;
        VideoExportSession session (launcher, &probe);
        session.shouldStop = [&] { return stop; };
        ASSERT_TRUE (session.begin (processor, stage, small (0.2))) << c.what;
        while (session.renderNextFrame()) {}
        session.getPartialOutputFile().replaceWithText ("new film");

        bool ended = false;
        if (c.endsByItself)
        {
            const auto giveUp = juce::Time::getMillisecondCounterHiRes() + 60000.0; // a hang guard only
            while (! ended && juce::Time::getMillisecondCounterHiRes() < giveUp)
                ended = session.waitForEncoderToEnd (50);
            EXPECT_TRUE (ended) << c.what;
        }
        else
        {
            for (int i = 0; i < 3; ++i)
            {
                const auto start = juce::Time::getMillisecondCounterHiRes();
                // Three waits in a row run out without ending the export: running into the limit
                // is not a failure.
                EXPECT_FALSE (session.waitForEncoderToEnd (50)) << c.what;
                // A hang guard only: the wait comes back near its limit.
                EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 10000.0) << c.what;
            }
            if (c.stopWhileWaiting)
            {
                stop = true;
                // True here means ended, not succeeded: the stop was heard, and hasFailed() tells
                // the two apart.
                EXPECT_TRUE (session.waitForEncoderToEnd (50)) << c.what;
                EXPECT_TRUE (session.hasFailed()) << c.what;
            }
        }
        // Only the second row is ended by a cancel. The third passes false, because the stop it
        // asked for has already ended the export. Both give the same error, "Stopped".
        const bool cancel = ! c.endsByItself && ! c.stopWhileWaiting;
        EXPECT_EQ (session.finish (cancel), c.replaced) << c.what;
        EXPECT_EQ (existing.loadFileAsString(), c.replaced ? "new film" : "earlier") << c.what;
        EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("out.mp4")) << c.what;
        EXPECT_EQ (session.getErrorText(), c.replaced ? juce::String() : juce::String ("Stopped")) << c.what;
    }
}

TEST_F (ExportSessionTest, OnlyAFileThatProbesAsTheVideoAskedForReplacesTheOutput)
{
    // The encoder ends with status 0 every time; what ffprobe says about its file decides.
    const auto existing = dir / "out.mp4";
    const juce::String mp4 ("mov,mp4,m4a,3gp,3g2,mj2");
    struct Case { const char* what; FakeProcessScript probe; juce::String error; };
    // ffprobe runs but ends with an error, unlike the next script, where it cannot be started at
    // all. The two must give different reasons.
    FakeProcessScript probeFails;
    probeFails.exitCode = 1;
    FakeProcessScript probeMissing;
    probeMissing.failToStart = true;
    // The request is 2 s of 32 x 24 with sound. A length of 2.1 s is accepted, while 0.5 and 9 s
    // are refused. Each of the other rows changes one property and expects the message to name it.
    const Case cases[] = {
        { "the video asked for", probeOfTheVideo (2.0), {} },
        { "a little longer, as its sound may make it", probeAnswer (mp4, "video", 32, 24, "2.1"), {} },
        { "unreadable", probeFails, "ffprobe cannot read it" },
        { "no ffprobe", probeMissing, "it could not be checked: fake: No such file or directory" },
        { "another container", probeAnswer ("matroska,webm", "video", 32, 24, "2.0"), "it is not an MP4 file" },
        { "sound only", probeAnswer (mp4, "audio", 0, 0, "2.0"), "it holds no video" },
        { "no soundtrack", probeAnswer (mp4, "video", 32, 24, "2.0", false), "it holds no soundtrack" },
        { "another size", probeAnswer (mp4, "video", 1920, 1080, "2.0"), "its picture is 1920 x 1080, not 32 x 24" },
        { "far too short", probeAnswer (mp4, "video", 32, 24, "0.5"), "it lasts 0.50 s, not 2.00 s" },
        { "far too long", probeAnswer (mp4, "video", 32, 24, "9"), "it lasts 9.00 s, not 2.00 s" },
    };
    for (const auto& c : cases)
    {
        existing.replaceWithText ("earlier");
        launcher.script = [&c] (const juce::StringArray& args)
        {
            if (args[0] == "ffprobe")
                return c.probe;
            // The encoder does its part the same way in every row, so the probe's answer is all
            // that differs.
            juce::File (args[args.size() - 1]).replaceWithText ("new film");
            FakeProcessScript s;
            s.exitAfterMs = 300;
            s.takesItsWholeInput = true; // it ends once it has every frame, however long they take
            return s;
        };
        VideoExportSession session (launcher, &probe);
        ASSERT_TRUE (session.begin (processor, stage, small (2.0))) << c.what;
        while (session.renderNextFrame()) {}
        // An empty error in the row stands for the accepted case: finish() returns true, the file
        // is replaced and the error text stays empty.
        const bool replaced = c.error.isEmpty();
        EXPECT_EQ (session.finish (false), replaced) << c.what << ": " << session.getErrorText();
        EXPECT_EQ (existing.loadFileAsString(), replaced ? "new film" : "earlier") << c.what;
        EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("out.mp4")) << c.what;
        EXPECT_EQ (session.getErrorText(),
                   replaced ? juce::String() : "The encoder's file is not the video asked for (" + c.error + "); nothing was replaced")
            << c.what;
        // The probe has to be the last launch, after the encoder's. Both programs get the file as
        // their last argument, and the two paths must be equal.
        EXPECT_EQ (launcher.launches.back().arguments[0], "ffprobe") << c.what;
        EXPECT_EQ (launcher.launches.back().arguments[launcher.launches.back().arguments.size() - 1],
                   launcher.launches[launcher.launches.size() - 2].arguments[launcher.launches[launcher.launches.size() - 2].arguments.size() - 1])
            << c.what << ": the file probed is the one the encoder wrote";
    }
}

// Two kinds of temporary file lie beside the output, with the same form of name: those whose run
// is dead and those still in use by another session. The first must go and the second must stay.
TEST_F (ExportSessionTest, TemporaryFilesOfAKilledRunAreRemovedAndThoseOfARunningOneKept)
{
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };

    // Left beside the output by runs that were killed: removed by the next export to that output.
    // A file of another output's export, or of another kind, stays.
    const juce::StringArray leftovers { ".out.part-0123456789abcdef.mp4", ".out_mixdown.part-fedcba9876543210.wav" };
    // One belongs to another output, one has no such digits after "part-", and one is an ordinary
    // file that merely shares the name's stem.
    const juce::StringArray others { ".other.part-0123456789abcdef.mp4", ".out.part-notours.mp4", "out.wav" };
    for (const auto& name : leftovers)
        (dir / name).replaceWithText ("left by a killed run");
    for (const auto& name : others)
        (dir / name).replaceWithText ("not an export's temporary file");

    // Another studio exporting to the same output meanwhile: its files are held, and stay.
    GlowdeckProcessor otherProcessor;
    VisualizerCanvas otherStage { otherProcessor };
    otherStage.stopTimer();
    VideoExportSession running (launcher, &probe);
    // This is an export to the same output too, so it may already remove the leftovers. What the
    // later session adds is the test that these files, which are in use, are kept.
    ASSERT_TRUE (running.begin (otherProcessor, otherStage, small()));
    const auto runningFiles = juce::StringArray (running.getPartialOutputFile().getFileName(),
                                                 running.getTemporaryMixdownFile().getFileName());

    VideoExportSession session (launcher, &probe);
    ASSERT_TRUE (session.begin (processor, stage, small()));
    auto names = listFolder (dir.get());
    for (const auto& name : leftovers)
        EXPECT_FALSE (names.contains (name)) << name;
    for (const auto& name : others)
        EXPECT_TRUE (names.contains (name)) << name;
    for (const auto& name : runningFiles)
        EXPECT_TRUE (names.contains (name)) << name;
    EXPECT_TRUE (names.contains (session.getPartialOutputFile().getFileName()));
    EXPECT_TRUE (names.contains (session.getTemporaryMixdownFile().getFileName()));

    EXPECT_FALSE (session.finish (true));
    EXPECT_FALSE (running.finish (true));
    // After both sessions have ended, just the unrelated files are left. Both lists are sorted so
    // that the comparison does not depend on their order.
    names = listFolder (dir.get());
    names.sort (false);
    auto expected = others;
    expected.sort (false);
    EXPECT_EQ (names, expected);
}

// A host may load another project while an export is mixing down. The export must end with its own
// reason, and the usual restoring of values must not happen, or project A's parameters would be
// written over project B.
TEST_F (ExportSessionTest, ARestoreByTheHostDuringTheMixdownEndsTheExportAndKeepsTheRestoredProject)
{
    const auto existing = dir / "out.mp4";
    existing.replaceWithText ("keep me");
    launcher.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    const auto bloom = [this] { return plain ("fx_bloom"); };

    // Two sessions a host may hold: A (the project being exported) and B.
    juce::MemoryBlock sessionB;
    {
        // A second processor writes project B's state, so the one under test has not seen it
        // before the restore.
        GlowdeckProcessor other;
        other.timelineModel.resetToBlankProject();
        other.timelineModel.addLyricClip (0.0, 2.0, "project B", -1);
        setPlainParameterValue (other.parameters, "fx_bloom", 0.9f);
        other.getStateInformation (sessionB);
    }
    processor.timelineModel.resetToDefaultDemoProject();
    // Differs from project B's 0.9, so the value at the end shows which project the parameters
    // belong to.
    setPlainParameterValue (processor.parameters, "fx_bloom", 0.2f);

    // The mixdown's thread is held at its first question until the host's restore is done.
    const auto caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    bool mixdownHeld = false, restored = false;
    VideoExportSession session (launcher, &probe);
    session.frameWaitMs = 20;
    session.shouldStop = [&]
    {
        std::unique_lock<std::mutex> lock (mutex);
        // Holds the mixdown's thread until the restore is done, and lets later questions through
        // at once. It answers no each time, so the export does not end because of a stop.
        if (std::this_thread::get_id() != caller && ! restored)
        {
            mixdownHeld = true;
            changed.notify_all();
            changed.wait_for (lock, std::chrono::seconds (60), [&] { return restored; }); // a hang guard
        }
        return false;
    };
    // start() is used and not begin(), which would wait here for a mixdown that is being held.
    ASSERT_TRUE (session.start (processor, stage, small (8.0))) << session.getErrorText();
    {
        std::unique_lock<std::mutex> lock (mutex);
        ASSERT_TRUE (changed.wait_for (lock, std::chrono::seconds (60), [&] { return mixdownHeld; }));
    }
    ASSERT_TRUE (session.isMixingDown());

    // Runs while the mixdown is held in the middle of its work, so the export is sure to be under
    // way when the project changes.
    processor.setStateInformation (sessionB.getData(), (int) sessionB.getSize());
    {
        const std::lock_guard<std::mutex> lock (mutex);
        restored = true;
    }
    changed.notify_all();

    // Bounded at 6000 calls of about 20 ms each, roughly two minutes, so a session that missed the
    // restore cannot hang the test.
    for (int i = 0; i < 6000 && session.renderNextFrame(); ++i) {}
    // Finished without cancel, so the failure comes from the restore alone.
    EXPECT_FALSE (session.finish (false));
    EXPECT_EQ (session.getErrorText(), VideoExportSession::projectReplacedText);
    EXPECT_TRUE (launcher.launches.empty()) << "no film of either project was encoded";
    EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("out.mp4"));
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    EXPECT_FALSE (stage.isExportRenderingActive());

    // The restored project stands: its values are not put back to those the export began with.
    EXPECT_NEAR (bloom(), 0.9f, 1.0e-4f);
    // The lyric clips are read under the timeline's lock. There must be exactly the one clip of
    // project B and nothing of the demo.
    const juce::ScopedLock sl (processor.timelineModel.lock);
    ASSERT_EQ (processor.timelineModel.lyricClips.size(), 1u);
    EXPECT_EQ (processor.timelineModel.lyricClips[0].text, "project B");
}

TEST_F (ExportSessionTest, AProjectWhoseMediaCouldNotBeReadIsRefusedNamingTheFiles)
{
    // A photo and a song that were deleted: the film would show nothing and play the stand-in loop.
    const auto photo = (dir / "media").getChildFile ("photo.png").getFullPathName();
    // The media folder is not created, so neither of the two files exists.
    const auto song = (dir / "media").getChildFile ("song.wav").getFullPathName();
    const auto xml = juce::parseXML ("<Timeline><AudioClips><AudioClip sourceFile='" + song + "' duration='2'/></AudioClips>"
                                     "<MediaClips><MediaClip sourceFile='" + photo + "' duration='2'/></MediaClips></Timeline>");
    ASSERT_NE (xml, nullptr);
    // Loading succeeds although the files are missing: a project with lost media can be opened,
    // and it is the export that refuses it.
    ASSERT_TRUE (processor.timelineModel.loadFromXml (*xml));

    VideoExportSession session (launcher, &probe);
    EXPECT_FALSE (session.begin (processor, stage, small()));
    // Both files must be named in the one error, not just the first that was found missing.
    EXPECT_TRUE (session.getErrorText().contains (photo)) << session.getErrorText();
    EXPECT_TRUE (session.getErrorText().contains (song)) << session.getErrorText();
    EXPECT_TRUE (session.getErrorText().contains ("stand-ins")) << session.getErrorText();
    EXPECT_TRUE (launcher.launches.empty());
    EXPECT_TRUE (listFolder (dir.get()).isEmpty());

    // Once the clips are gone, the project exports.
    {
        const juce::ScopedLock sl (processor.timelineModel.lock);
        processor.timelineModel.audioClips.clear();
        processor.timelineModel.mediaClips.clear();
    }
    // The same session object can start once the clips that need the missing files are gone.
    EXPECT_TRUE (session.start (processor, stage, small())) << session.getErrorText();
    session.finish (true);
}
