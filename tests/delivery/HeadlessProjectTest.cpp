// SPDX-License-Identifier: GPL-3.0-or-later
// auralith-headless run as a real process on small projects written here: it renders what the
// project says (its videos frame by frame, its soundtrack, its own frame) or refuses it, naming
// every file it cannot read; and the checks that find an unusable output before anything is drawn.
#include "DeliveryTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace gwk;
using namespace gwk::test;

namespace
{
const juce::String program (AURALITH_HEADLESS_PROGRAM);

// Only builds a path and touches nothing on disk, so a test has to make the folders it wants. It
// groups from the left: dir / "a" / "b" / "out.mp4" goes down one folder per step.
juce::File operator/ (const juce::File& folder, const juce::String& name) { return folder.getChildFile (name); }

// Expected values to hold against listFolder or the lines of a run. Two StringArrays are equal
// only when they have the same strings in the same order, so a missing, extra or misplaced entry
// fails the comparison. The element type is juce::String so that literals and computed paths can
// stand in one list.
juce::StringArray names (std::initializer_list<juce::String> items)
{
    juce::StringArray array;
    for (const auto& item : items)
        array.add (item);
    return array;
}

CapturedRun runHeadless (const juce::StringArray& args, const juce::StringPairArray& environment = {})
{
    // env -u takes DISPLAY out of the child's environment, so a render here cannot lean on the X
    // server of the desktop the tests are started from.
    juce::StringArray command { "env", "-u", "DISPLAY", program };
    command.addArray (args);
    return runProgram (command, environment);
}

// The ampersand has to go first: replaced last, it would also hit the entities just written, and a
// quote would end up as &amp;quot; in the file. The apostrophe and > may stand as they are inside
// a double-quoted attribute.
juce::String xmlText (const juce::String& text) { return text.replace ("&", "&amp;").replace ("\"", "&quot;").replace ("<", "&lt;"); }

/** A project file written by hand: the frame it states, its custom assets and its timeline's
    tracks and clips (XML text). */
juce::File writeProject (const juce::File& file, const juce::String& frameAttributes, const juce::String& timelineChildren,
                         const juce::String& assetAttributes = {})
{
    // A test may name a folder that does not exist yet, as "projects" in the keyframe test.
    file.getParentDirectory().createDirectory();
    // The three strings go into the XML unescaped, so they must be well formed already; clip paths
    // get that from xmlText. An existing file is replaced, which lets a loop write the same
    // project name again for each case.
    file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AuralithProject version=\"1.0\" name=\"Test\" "
                          + frameAttributes + ">\n  <CustomAssets " + assetAttributes + "/>\n  <Timeline visualLayeringMode=\"1\">"
                          + timelineChildren + "</Timeline>\n</AuralithProject>\n");
    return file;
}

// One clip of four seconds on track 0, the first in the list. A relative path is looked up from
// the project's folder, not from the folder the test runs in.
juce::String audioClipXml (const juce::String& path)
{
    return "<Tracks><Track type=\"0\" name=\"A1\"/><Track type=\"1\" name=\"V1\"/></Tracks>"
           "<AudioClips><AudioClip track=\"0\" sourceFile=\"" + xmlText (path) + "\" duration=\"4\"/></AudioClips>";
}

// The clip lasts exactly as long as the video is said to last and does not loop, so each moment of
// the clip stands for one moment of the source. With image set, the same element describes a still
// picture instead.
juce::String mediaClipXml (const juce::String& path, double duration, bool image = false)
{
    return "<Tracks><Track type=\"4\" name=\"M1\"/></Tracks><MediaClips><MediaClip track=\"0\" sourceFile=\"" + xmlText (path)
           + "\" duration=\"" + juce::String (duration) + "\" videoDuration=\"" + juce::String (duration)
           + "\" looping=\"0\" isStaticImage=\"" + (image ? "1" : "0") + "\"/></MediaClips>";
}

// ASSERT_TRUE needs a function that returns void, and on failure it leaves this helper, not the
// test that called it: the test is marked as failed but goes on to its next line. The message
// carries the whole command and what ffmpeg printed.
void makeMedia (const juce::StringArray& ffmpegArguments)
{
    juce::StringArray command { "ffmpeg", "-v", "error", "-y" };
    command.addArray (ffmpegArguments);
    const auto run = runProgram (command);
    ASSERT_TRUE (run.succeeded()) << command.joinIntoString (" ") << ": " << run.getOutputText();
}

/** A PATH with the stand-ins of `bin` in front of the real programs. */
juce::StringPairArray searchPathWith (const juce::File& bin)
{
    juce::StringPairArray environment;
    // The real search path stays behind bin, since the scripts still need sleep, head and mv from
    // it, while a script named ffmpeg is found before the installed one.
    environment.set ("PATH", bin.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {}));
    return environment;
}

/** The colour near the top left corner, where the stage draws nothing over a full-frame clip. */
juce::Colour cornerColour (const juce::Image& image) { return image.getPixelAt (6, 6); }

// Sum of the differences in red, green and blue, from 0 to 765; alpha does not count. For (10, 20,
// 30) and (15, 18, 30) it is 5 + 2 + 0 = 7.
int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) + std::abs ((int) a.getGreen() - (int) b.getGreen())
           + std::abs ((int) a.getBlue() - (int) b.getBlue());
}
} // namespace

// Compares colours rather than frame counts: the source and the film are decoded by the same
// helper, and each exported frame must look like the source frame with its own number. Project and
// clip both run at 10 fps, so frame i of one belongs to frame i of the other.
TEST (HeadlessProject, ALongKeyframeIntervalVideoUnderASlowDecoderRendersItsRealFramesAtTheirTimes)
{
    const ScopedTempDir dir;
    // Thirty frames at 10 fps, each its own colour, one keyframe for the whole clip.
    const auto clip = dir / "media" / "clip.mp4";
    // ffmpeg does not create missing folders for the file it writes.
    clip.getParentDirectory().createDirectory();
    // Each channel steps by its own amount and wraps at 256, which keeps neighbouring frames far
    // apart: frame 0 is (0, 90, 30), frame 1 is (83, 137, 161), frame 4 is (76, 22, 42). The
    // commas are escaped because a bare one would end the filter. Without B-frames the frames are
    // stored in the order they are shown, and the low crf keeps the colours close to these values.
    makeMedia ({ "-f", "lavfi", "-i", "color=c=black:s=64x48:r=10:d=3", "-vf",
                 "geq=r='mod(N*83\\,256)':g='mod(N*47+90\\,256)':b='mod(N*131+30\\,256)'",
                 "-c:v", "libx264", "-g", "600", "-bf", "0", "-crf", "4", "-pix_fmt", "yuv420p", clip.getFullPathName() });

    // A decoder that needs longer for every seek than the studio gives a single frame.
    const auto bin = dir / "bin";
    bin.createDirectory();
    // The full path is taken from the test's own search path. Called by its bare name, ffmpeg
    // would lead the script back to itself.
    const auto realFFmpeg = findProgram ("ffmpeg").getFullPathName();
    // The loop looks through the arguments and sleeps when one of them is -ss, so a call that
    // seeks is held up by 1.6 s and a call without it, such as a version check, is not. exec then
    // puts the real ffmpeg in the place of the shell, so that exit code and signals are those of
    // the real program.
    writeScript (bin, "ffmpeg", "for a; do [ \"$a\" = -ss ] && sleep 1.6; done\nexec '" + realFFmpeg + "' \"$@\"");

    // The clip by a path relative to the project's folder.
    const auto project = writeProject (dir / "projects" / "long-gop.alproj", "width=\"64\" height=\"48\" fps=\"10\"",
                                       mediaClipXml ("../media/clip.mp4", 3.0));
    const auto output = dir / "out.mp4";
    const auto run = runHeadless ({ "--project", project.getFullPathName(), "--output", output.getFullPathName() },
                                  searchPathWith (bin));
    ASSERT_TRUE (run.succeeded()) << run.getOutputText();

    // One colour per source frame, at the index of that frame. They are read back from the encoded
    // clip instead of computed from the formula, so what the clip's own encoding did to them does
    // not count against the renderer.
    std::vector<juce::Colour> source;
    for (int i = 0; i < 30; ++i)
    {
        const auto frame = decodeFrame (clip, i, 64, 48);
        ASSERT_TRUE (frame.isValid()) << i;
        source.push_back (cornerColour (frame));
    }
    // Every exported frame of the clip's span shows the source frame of its time.
    for (int i = 0; i < 30; ++i)
    {
        const auto frame = decodeFrame (output, i, 64, 48);
        ASSERT_TRUE (frame.isValid()) << i;
        if (i == 0 || i == 10 || i == 29)
            savePng (frame, "headless-long-gop-frame-" + juce::String (i) + ".png");
        const auto shown = cornerColour (frame);
        // Search for the source frame that comes closest. A frame shown too early, too late or
        // twice is closest to some other index, even if encoding has shifted its colour a little.
        int nearest = 0;
        for (int j = 1; j < (int) source.size(); ++j)
            if (colourDistance (shown, source[(size_t) j]) < colourDistance (shown, source[(size_t) nearest]))
                nearest = j;
        EXPECT_EQ (nearest, i) << "exported frame " << i;
        // Being closest is not enough, since a quite wrong colour is also closest to something.
        // The limit of 60 out of 765 leaves room for two lossy encodings.
        EXPECT_LT (colourDistance (shown, source[(size_t) i]), 60) << "exported frame " << i;
    }
}

// The broken input passes as a file that exists and has content, so the failure comes from
// decoding. The test then looks at what a failed render leaves behind: the message, the exit code,
// the old output and the folder.
TEST (HeadlessProject, AVideoFrameThatCannotBeDecodedFailsTheRenderNamingTheFileAndTime)
{
    const ScopedTempDir dir;
    // Starts as an MP4 should and breaks off: the file is there, its frames are not.
    const auto clip = dir / "broken.mp4";
    makeMedia ({ "-f", "lavfi", "-i", "color=c=red:s=64x48:r=10:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                 (dir / "whole.mp4").getFullPathName() });
    juce::MemoryBlock bytes;
    ASSERT_TRUE ((dir / "whole.mp4").loadFileAsData (bytes));
    // ffmpeg by default writes the index of an MP4 at its end, so the first 64 bytes keep the
    // file's opening but neither the index nor a usable frame.
    clip.replaceWithData (bytes.getData(), 64);

    const auto project = writeProject (dir / "broken.alproj", "width=\"64\" height=\"48\" fps=\"4\"", mediaClipXml ("broken.mp4", 2.0));
    const auto output = dir / "out.mp4";
    // Stands in the place of the output beforehand, to show that a failed render does not cost the
    // user the film already there.
    output.replaceWithText ("the earlier film");
    const auto run = runHeadless ({ "--project", project.getFullPathName(), "--output", output.getFullPathName() });
    const auto text = run.getOutputText();
    EXPECT_EQ (run.status.getShellStyleCode(), 1) << text;
    EXPECT_TRUE (text.contains ("[ERROR] Could not decode the video " + clip.getFullPathName() + " at 0.000 s: ")) << text;
    EXPECT_EQ (output.loadFileAsString(), "the earlier film");
    // No temporary file may remain beside the output. whole.mp4 is in the list because this test
    // made it as the source of the broken clip.
    EXPECT_EQ (listFolder (dir.get()), names ({ "broken.alproj", "broken.mp4", "out.mp4", "whole.mp4" }));
}

TEST (HeadlessProject, EveryInputThatCannotBeReadRefusesTheProjectWithItsOwnLine)
{
    const ScopedTempDir dir;
    const auto media = dir / "media";
    media.createDirectory();
    (media / "empty.wav").create();
    // Three files of proper sound, each in a form that the expected message names. They show that
    // such a file is refused for its format and not reported as damaged.
    makeMedia ({ "-f", "lavfi", "-i", "sine=f=440:r=48000:d=1", "-c:a", "pcm_f64le", (media / "double.wav").getFullPathName() });
    makeMedia ({ "-f", "lavfi", "-i", "sine=f=440:r=48000:d=1", "-c:a", "aac", (media / "song.m4a").getFullPathName() });
    makeMedia ({ "-f", "lavfi", "-i", "sine=f=440:r=48000:d=1", "-c:a", "libopus", (media / "song.opus").getFullPathName() });
    (media / "folder.wav").createDirectory();
    (media / "scribble.png").replaceWithText ("not a picture");
    (media / "broken.obj").replaceWithText ("this is no model\nat all\n");
    (media / "broken.glb").replaceWithText ("glTX and nothing else");
    // A shader file of 6 GB that takes no room on the disk: refused for its size, never read.
    (media / "huge.frag").replaceWithText ("void mainImage (out vec4 c, in vec2 p) { c = vec4 (1.0); }\n");
    // truncate here makes the file longer: the gap after the text reads as zeros and takes no
    // blocks. The cast comes before the shift because 6 << 30 is 6442450944, too large for an int.
    // The shader text at the start is valid, which leaves the size as the reason for the refusal.
    ASSERT_EQ (::truncate ((media / "huge.frag").getFullPathName().toRawUTF8(), (off_t) 6 << 30), 0);

    // A case puts its unusable file in the timeline or in the assets and leaves the other empty,
    // so the run has exactly one thing to complain about. The line is stored without its [ERROR]
    // prefix, and what labels a failed check.
    struct Case { const char* what; juce::String timeline, assets; juce::String line; };
    // Gives the absolute path. Several cases name their file relatively in the project but expect
    // this form, so they also check that the message shows the path as it was resolved.
    const auto path = [&media] (const char* name) { return media.getChildFile (name).getFullPathName(); };
    // The check of several files below picks its lines from this list by position: 4 is the M4A, 6
    // the missing video and 9 the damaged OBJ model. New cases belong at the end, or those numbers
    // have to move along.
    const std::vector<Case> cases = {
        { "missing soundtrack", audioClipXml ("media/gone.wav"), {}, "Cannot read the audio clip " + path ("gone.wav") + ": it does not exist" },
        { "empty soundtrack", audioClipXml (path ("empty.wav")), {}, "Cannot read the audio clip " + path ("empty.wav") + ": it is empty" },
        { "soundtrack that is a folder", audioClipXml (path ("folder.wav")), {}, "Cannot read the audio clip " + path ("folder.wav") + ": it is a folder" },
        { "64-bit float WAV", audioClipXml (path ("double.wav")), {},
          "Cannot read the audio clip " + path ("double.wav") + ": 64-bit float WAV is a format the studio does not read" },
        { "M4A", audioClipXml (path ("song.m4a")), {},
          "Cannot read the audio clip " + path ("song.m4a") + ": M4A audio (MP4 container) is a format the studio does not read" },
        { "Opus", audioClipXml (path ("song.opus")), {}, "Cannot read the audio clip " + path ("song.opus") + ": Opus audio is a format the studio does not read" },
        { "missing video", mediaClipXml ("media/gone.mp4", 4.0), {}, "Cannot read the video clip " + path ("gone.mp4") + ": it does not exist" },
        { "missing image", mediaClipXml (path ("gone.png"), 4.0, true), {}, "Cannot read the image clip " + path ("gone.png") + ": it does not exist" },
        { "damaged image", mediaClipXml (path ("scribble.png"), 4.0, true), {},
          "Cannot read the image clip " + path ("scribble.png") + ": it is damaged or not a picture the studio reads" },
        { "damaged OBJ model", {}, "objFile=\"media/broken.obj\"",
          "Cannot read the 3D model " + path ("broken.obj") + ": it is damaged, holds no geometry, or is too large to load as a 3D model" },
        { "damaged GLB model", {}, "objFile=\"" + path ("broken.glb") + "\"",
          "Cannot read the 3D model " + path ("broken.glb") + ": it is damaged, holds no geometry, or is too large to load as a 3D model" },
        { "missing logo", {}, "logoFile=\"media/gone-logo.png\"", "Cannot read the logo " + path ("gone-logo.png") + ": it does not exist" },
        { "missing shader", {}, "fragFile=\"media/gone.frag\"", "Cannot read the custom shader " + path ("gone.frag") + ": it does not exist" },
        { "shader beyond the budget", {}, "fragFile=\"media/huge.frag\"",
          "Cannot read the custom shader " + path ("huge.frag") + ": it is larger than the 4 MB a shader may be" },
    };
    for (const auto& c : cases)
    {
        const auto project = writeProject (dir / "project.alproj", "width=\"32\" height=\"24\" fps=\"2\"", c.timeline, c.assets);
        // Its folders are not made for a project that is refused.
        const auto output = dir / "renders" / "out.mp4";
        const auto run = runHeadless ({ "--project", project.getFullPathName(), "--output", output.getFullPathName() });
        const auto text = run.getOutputText();
        EXPECT_EQ (run.status.getShellStyleCode(), 1) << c.what << ": " << text;
        // Split into lines because contains on a StringArray compares whole entries, while on a
        // String it would accept a part. Extra words before or after the expected sentence
        // therefore fail the check.
        juce::StringArray lines;
        lines.addLines (text.trim());
        EXPECT_TRUE (lines.contains ("[ERROR] " + c.line)) << c.what << ": " << text;
        EXPECT_TRUE (lines.contains ("[ERROR] The project " + project.getFullPathName() + " was not rendered: 1 file it uses cannot be read"))
            << c.what << ": " << text;
        // A progress line would mean that rendering had begun before the inputs were checked.
        EXPECT_FALSE (text.contains ("[PROGRESS]")) << c.what;
        EXPECT_FALSE ((dir / "renders").exists()) << c.what;
    }

    // Several at once: one line each, in the project's order; clips that name no file are no inputs.
    const auto project = writeProject (dir / "many.alproj", "width=\"32\" height=\"24\" fps=\"2\"",
                                       "<Tracks><Track type=\"0\"/><Track type=\"4\"/></Tracks><AudioClips>"
                                       "<AudioClip track=\"0\" sourceFile=\"media/song.m4a\"/><AudioClip track=\"0\" sourceFile=\"\"/>"
                                       "<AudioClip track=\"0\" sourceFile=\"media/song.m4a\" timelineStart=\"5\"/></AudioClips>"
                                       "<MediaClips><MediaClip track=\"1\" sourceFile=\"media/gone.mp4\"/><MediaClip track=\"1\"/></MediaClips>",
                                       "objFile=\"media/broken.obj\"");
    const auto run = runHeadless ({ "--project", project.getFullPathName(), "--output", (dir / "out.mp4").getFullPathName() });
    juce::StringArray lines;
    lines.addLines (run.getOutputText().trim());
    EXPECT_EQ (run.status.getShellStyleCode(), 1);
    // The project has five clips and a model but three unreadable files: song.m4a is used twice
    // and counts once, and the two clips without a file are passed over. Comparing the complete
    // list also fixes the order, sound before video before model, and leaves no room for any other
    // output.
    EXPECT_EQ (lines, names ({ "[ERROR] " + cases[4].line, "[ERROR] " + cases[6].line, "[ERROR] " + cases[9].line,
                                           "[ERROR] The project " + project.getFullPathName() + " was not rendered: 3 files it uses cannot be read" }));
}

// Checks the sound itself as well as the rate in the header. If samples at 192 kHz were merely
// labelled as 96 kHz, the header would look right, but the tone would drop to 500 Hz and give
// about 1000 crossings instead of 2000.
TEST (HeadlessProject, ASoundtrackAtAStudioRateAacDoesNotTakeIsResampled)
{
    const ScopedTempDir dir;
    // A 1 kHz tone at 192 kHz beside the project, named relatively.
    makeMedia ({ "-f", "lavfi", "-i", "sine=f=1000:r=192000:d=3", "-c:a", "pcm_s24le", (dir / "tone.wav").getFullPathName() });
    const auto project = writeProject (dir / "tone.alproj", "width=\"32\" height=\"24\" fps=\"2\"", audioClipXml ("tone.wav"));
    const auto output = dir / "out.mp4";
    const auto run = runHeadless ({ "--project", project.getFullPathName(), "--output", output.getFullPathName() });
    ASSERT_TRUE (run.succeeded()) << run.getOutputText();
    // Down to the highest rate AAC takes, band-limited (never a lower one: that would fold the band).
    EXPECT_EQ (probeStream (output, "a:0", "codec_name,sample_rate"), "codec_name=aac\nsample_rate=96000");

    // Still a 1 kHz tone: about 2000 zero crossings in its second second.
    const auto pcm = runProgram ({ "ffmpeg", "-v", "error", "-i", output.getFullPathName(), "-ss", "1", "-t", "1", "-ac", "1",
                                   "-f", "s16le", "-acodec", "pcm_s16le", "-" });
    ASSERT_TRUE (pcm.succeeded());
    const auto* samples = static_cast<const juce::int16*> (pcm.output.getData());
    // Two bytes per sample and one channel, so half the byte count is the number of samples. One
    // second at the film's own rate has to give 96000 of them, since the command asks for no other
    // rate.
    const int n = (int) (pcm.output.getSize() / 2);
    EXPECT_EQ (n, 96000);
    int crossings = 0;
    // A sample of exactly zero counts as positive, so a wave that touches zero on its way through
    // is counted once, not twice.
    for (int i = 1; i < n; ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    // A wave crosses zero twice per cycle, so 1000 cycles make 2000 crossings. The margin of 20
    // allows for the cut at both ends and for what the lossy encoding does to samples near zero.
    EXPECT_NEAR (crossings, 2000, 20);
    EXPECT_EQ (listFolder (dir.get()), names ({ "out.mp4", "tone.alproj", "tone.wav" }));
}

// The frame counts tie the rate to the length: 64 frames at 4 fps and 32 frames at 2 fps are both
// 16 s. Changing the rate must change the number of frames and not how long the film runs.
TEST (HeadlessProject, TheProjectsOwnFrameIsTheDefaultAndOptionsOverrideIt)
{
    const ScopedTempDir dir;
    const auto portrait = writeProject (dir / "portrait.alproj", "width=\"90\" height=\"160\" fps=\"4\"",
                                        "<Tracks><Track type=\"1\" name=\"V1\"/></Tracks>");
    const auto output = dir / "portrait.mp4";
    auto run = runHeadless ({ "--project", portrait.getFullPathName(), "--output", output.getFullPathName() });
    ASSERT_TRUE (run.succeeded()) << run.getOutputText();
    EXPECT_EQ (probeStream (output, "v:0", "width,height,r_frame_rate,nb_read_frames"),
               "width=90\nheight=160\nr_frame_rate=4/1\nnb_read_frames=64");

    // Width is left out on purpose, and the result keeps the project's 90: an option replaces its
    // own value and leaves the others as the project states them. The output of the first run is
    // still there and is replaced.
    run = runHeadless ({ "--project", portrait.getFullPathName(), "--output", output.getFullPathName(), "--height", "60", "--fps", "2" });
    ASSERT_TRUE (run.succeeded()) << run.getOutputText();
    EXPECT_EQ (probeStream (output, "v:0", "width,height,r_frame_rate,nb_read_frames"),
               "width=90\nheight=60\nr_frame_rate=2/1\nnb_read_frames=32");

    // A frame the project states but the encoder does not take is refused unless an option replaces it.
    const auto odd = writeProject (dir / "odd.alproj", "width=\"0\" height=\"100000\" fps=\"4\"", {});
    run = runHeadless ({ "--project", odd.getFullPathName(), "--output", (dir / "odd.mp4").getFullPathName() });
    EXPECT_EQ (run.status.getShellStyleCode(), 1);
    EXPECT_TRUE (run.getOutputText().contains ("[ERROR] The project's width 0 is not one the encoder takes (2 to 8192); give --width"))
        << run.getOutputText();
    // The same project, with options for all three values. That it renders shows that the stated
    // frame is judged after the options have been applied, not while the project is read.
    run = runHeadless ({ "--project", odd.getFullPathName(), "--output", (dir / "odd.mp4").getFullPathName(), "--width", "32",
                         "--height", "24", "--fps", "1" });
    EXPECT_TRUE (run.succeeded()) << run.getOutputText();
}

// The project names model.gltf and nothing else, so the clash shows up only if the files that the
// model itself refers to are counted among the inputs. The message has the same path twice, once
// as the output and once as the file that is read.
TEST (HeadlessProject, AFileAModelReadsIsNeverTheOutput)
{
    const ScopedTempDir dir;
    // A triangle whose positions live in a buffer file named like a video.
    const float positions[] = { 0, 0, 0, 1, 0, 0, 0, 1, 0 };
    const auto buffer = dir / "mesh.mp4";
    // Nine floats of four bytes are 36 bytes, the byteLength stated in the model below; three VEC3
    // positions of type 5126, float in glTF, need exactly that many. A change to the array has to
    // be carried over into the JSON.
    buffer.replaceWithData (positions, sizeof (positions));
    (dir / "model.gltf").replaceWithText (R"({"asset":{"version":"2.0"},"buffers":[{"uri":"mesh.mp4","byteLength":36}],)"
                                          R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
                                          R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],)"
                                          R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}]})");
    const auto project = writeProject (dir / "model.alproj", "width=\"32\" height=\"24\" fps=\"2\"", {}, "objFile=\"model.gltf\"");
    const auto before = listFolder (dir.get());

    const auto run = runHeadless ({ "--project", project.getFullPathName(), "--output", buffer.getFullPathName() });
    EXPECT_EQ (run.status.getShellStyleCode(), 1);
    EXPECT_TRUE (run.getOutputText().contains ("[ERROR] The output " + buffer.getFullPathName() + " is " + buffer.getFullPathName()
                                               + ", a file the render reads")) << run.getOutputText();
    juce::MemoryBlock after;
    ASSERT_TRUE (buffer.loadFileAsData (after));
    // Compared byte by byte, since a file of the same name and size could still have been written
    // over.
    EXPECT_EQ (after, juce::MemoryBlock (positions, sizeof (positions)));
    EXPECT_EQ (listFolder (dir.get()), before);
}

// A row of separate situations in one temporary folder, each cleaning up what would disturb the
// next. The part that needs root stands last, because skipping ends the test at that point and the
// checks before it have already run.
TEST (HeadlessProject, AnOutputThatCannotBeUsedIsFoundBeforeRendering)
{
    const ScopedTempDir dir;
    const auto project = writeProject (dir / "p.alproj", "width=\"32\" height=\"24\" fps=\"2\"", {});

    // A name as long as names go: the temporaries beside it still fit.
    const auto longName = dir / (juce::String::repeatedString ("n", 236) + ".mp4");
    auto run = runHeadless ({ "--project", project.getFullPathName(), "--output", longName.getFullPathName() });
    EXPECT_TRUE (run.succeeded()) << run.getOutputText();
    EXPECT_EQ (listFolder (dir.get()), names ({ longName.getFileName(), "p.alproj" }));
    longName.deleteFile();

    // Folders made for the output go again when the render fails.
    const auto bin = dir / "bin";
    bin.createDirectory();
    const auto realFFmpeg = findProgram ("ffmpeg").getFullPathName();
    // The version check is passed on to the real program, so ffmpeg counts as usable and the
    // failure comes later, from the encoding run, when the folders for the output may already have
    // been made.
    writeScript (bin, "ffmpeg", "[ \"$1\" = -version ] && exec '" + realFFmpeg + "' \"$@\"\necho 'Unknown encoder' >&2\nexit 1");
    run = runHeadless ({ "--project", project.getFullPathName(), "--output", (dir / "a" / "b" / "out.mp4").getFullPathName() },
                       searchPathWith (bin));
    EXPECT_EQ (run.status.getShellStyleCode(), 1) << run.getOutputText();
    // Neither a nor b was there before the run, so the outer folder has to be gone too, not just
    // the one that would have held the film.
    EXPECT_FALSE ((dir / "a").exists());
    bin.deleteRecursively();

    // --save-demo-project replaces no file through a link, and says why a write failed.
    const auto target = dir / "target.alproj";
    target.replaceWithText ("kept");
    const auto link = dir / "link.alproj";
    // Called on the target, with the place of the link as its argument. The error expected below
    // concerns the link itself, although the file it points to is a regular one.
    ASSERT_TRUE (target.createSymbolicLink (link, true));
    run = runHeadless ({ "--save-demo-project", link.getFullPathName() });
    EXPECT_EQ (run.status.getShellStyleCode(), 1);
    EXPECT_TRUE (run.getOutputText().contains ("[ERROR] Could not write the demo project to " + link.getFullPathName()
                                               + ": it exists and is not a regular file")) << run.getOutputText();
    EXPECT_EQ (target.loadFileAsString(), "kept");
    // Unlike the folders of --output, a missing folder is not created for the demo project; the
    // message names the folder as well as the file.
    run = runHeadless ({ "--save-demo-project", (dir / "none" / "demo.alproj").getFullPathName() });
    EXPECT_EQ (run.status.getShellStyleCode(), 1);
    EXPECT_TRUE (run.getOutputText().contains ("[ERROR] Could not write the demo project to " + (dir / "none" / "demo.alproj").getFullPathName()
                                               + ": its folder " + (dir / "none").getFullPathName() + " does not exist")) << run.getOutputText();

    // Another user's file in a folder with the sticky bit cannot be replaced: found at once.
    if (::geteuid() != 0 || findProgram ("setpriv") == juce::File())
        GTEST_SKIP() << "needs root and setpriv to run the renderer as another user";
    const auto shared = dir / "shared";
    shared.createDirectory();
    // The run below has another user id, which needs to pass through this folder and read the
    // project in it.
    ASSERT_EQ (::chmod (dir.get().getFullPathName().toRawUTF8(), 0755), 0);
    // Anyone may create files here, but the leading 1, the sticky bit, lets a file be renamed or
    // removed only by its owner, the folder's owner or root. Write permission for the folder
    // therefore does not tell whether the output can be replaced. chmod sets the mode exactly,
    // whatever the umask is.
    ASSERT_EQ (::chmod (shared.getFullPathName().toRawUTF8(), 01777), 0);
    const auto theirs = shared / "out.mp4";
    theirs.replaceWithText ("their film");
    // Written out instead of using runHeadless because setpriv has to come first and start
    // everything else as user 65534. --clear-groups gives up root's extra groups as well, and HOME
    // points to a folder that this user can write to.
    juce::StringArray command { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-u", "DISPLAY",
                                "HOME=" + shared.getFullPathName(), program, "--project", project.getFullPathName(),
                                "--output", theirs.getFullPathName() };
    run = runProgram (command);
    EXPECT_EQ (run.status.getShellStyleCode(), 1) << run.getOutputText();
    EXPECT_TRUE (run.getOutputText().contains ("[ERROR] The output " + theirs.getFullPathName()
                                               + " belongs to another user in a folder where only a file's owner may replace it"))
        << run.getOutputText();
    EXPECT_FALSE (run.getOutputText().contains ("[PROGRESS]"));
    EXPECT_EQ (theirs.loadFileAsString(), "their film");
}

// Each block brings about one failure and expects the message to tell its cause. The blocks share
// the renders folder and the script in bin, so their order matters: the last one moves renders
// away.
TEST (HeadlessProject, ErrorsNameTheirCause)
{
    const ScopedTempDir dir;
    const auto project = writeProject (dir / "p.alproj", "width=\"320\" height=\"240\" fps=\"10\"", {});
    const auto realFFmpeg = findProgram ("ffmpeg").getFullPathName();
    const auto bin = dir / "bin";
    bin.createDirectory();
    const auto renders = dir / "renders";
    renders.createDirectory();
    const auto output = renders / "out.mp4";

    // An ffmpeg on the search path that may not be run.
    {
        const auto stub = bin / "ffmpeg";
        // Written as plain text and not through writeScript, so it has no execute permission.
        stub.replaceWithText ("#!/bin/sh\nexit 0\n");
        juce::StringPairArray onlyBin;
        // bin alone, without the usual search path behind it: a search goes on past a file it may
        // not run, and would otherwise come to the installed ffmpeg.
        onlyBin.set ("PATH", bin.getFullPathName());
        const auto run = runHeadless ({ "--project", project.getFullPathName(), "--output", output.getFullPathName() }, onlyBin);
        EXPECT_EQ (run.status.getShellStyleCode(), 1);
        EXPECT_TRUE (run.getOutputText().contains ("[ERROR] ffmpeg on the search path cannot be run (ffmpeg: Permission denied)"))
            << run.getOutputText();
        stub.deleteFile();
    }

    // Too few file descriptors, or too little memory, to start ffmpeg: said as such.
    if (findProgram ("prlimit") != juce::File())
    {
        struct Case { const char* limit; const char* error; };
        // --nofile=6:6 leaves three descriptors beside the standard streams, and a pipe takes two
        // at a time. --as limits the address space to 150 MB. The second message ends at the
        // colon, because what follows is the text of the failing ffmpeg and differs between
        // systems.
        for (const auto& c : { Case { "--nofile=6:6", "[ERROR] ffmpeg could not be started: ffmpeg: cannot create a pipe: Too many open files" },
                               Case { "--as=150000000", "[ERROR] ffmpeg does not run (ffmpeg -version: exit code 127): " } })
        {
            // prlimit has to be the outermost command: it sets the limit on itself, and the
            // renderer and the ffmpeg it starts inherit it.
            const auto run = runProgram ({ "prlimit", c.limit, "env", "-u", "DISPLAY", program, "--project", project.getFullPathName(),
                                           "--output", output.getFullPathName() });
            EXPECT_EQ (run.status.getShellStyleCode(), 1) << c.limit;
            EXPECT_TRUE (run.getOutputText().startsWith (c.error)) << c.limit << ": " << run.getOutputText();
        }
    }

    // An encoder killed by a signal while frames go in.
    {
        // Takes 1000 bytes of its input and then kills its own shell. There is no exec in this
        // branch, so $$ is the very process the renderer started, and the renderer sees a death by
        // signal and not an exit code.
        writeScript (bin, "ffmpeg", "[ \"$1\" = -version ] && exec '" + realFFmpeg + "' \"$@\"\nhead -c 1000 > /dev/null\nkill -9 $$");
        const auto run = runHeadless ({ "--project", project.getFullPathName(), "--output", output.getFullPathName() }, searchPathWith (bin));
        EXPECT_EQ (run.status.getShellStyleCode(), 1);
        EXPECT_TRUE (run.getOutputText().contains ("[ERROR] The encoder stopped before every frame was written (killed by signal 9"))
            << run.getOutputText();
        // The folder was there before the run and stays, but no half-written film or temporary may
        // be left in it.
        EXPECT_TRUE (listFolder (renders).isEmpty());
    }

    // The output folder moved away while the encoder wrote: said so, and nothing is left in it.
    {
        // The real ffmpeg runs as a child here, without exec, so that the script is still there to
        // move the folder once encoding has succeeded. The renderer sees the encoder end well and
        // finds the folder gone when the film is due to be put in its place.
        writeScript (bin, "ffmpeg", "[ \"$1\" = -version ] && exec '" + realFFmpeg + "' \"$@\"\n'" + realFFmpeg + "' \"$@\" || exit 1\n"
                                    "mv '" + renders.getFullPathName() + "' '" + renders.getFullPathName() + ".moved'");
        const auto run = runHeadless ({ "--project", project.getFullPathName(), "--output", output.getFullPathName(), "--width", "32",
                                        "--height", "24", "--fps", "2" }, searchPathWith (bin));
        EXPECT_EQ (run.status.getShellStyleCode(), 1);
        EXPECT_TRUE (run.getOutputText().contains ("[ERROR] The output folder " + renders.getFullPathName()
                                                   + " was moved or removed while the video was written")) << run.getOutputText();
        // The old path no longer leads to this folder, so a clean-up that went by path would miss
        // the temporary and leave it here under the new name.
        EXPECT_TRUE (listFolder (dir / "renders.moved").isEmpty());
    }
}

TEST (HeadlessProject, AFrameRateThatIsNoWholeNumberIsRefusedAsWritten)
{
    const ScopedTempDir dir;
    // Four ways to go wrong when a rate is read as a number: a fraction that could be rounded, a
    // comma at which reading could stop with 29, and two words that many parsers accept as
    // floating-point values. The message must quote the text as the project has it, not a
    // converted number.
    for (const juce::String rate : { "29.97", "29,97", "inf", "nan" })
    {
        SCOPED_TRACE (rate);
        const auto project = writeProject (dir / "rate.alproj", "width=\"32\" height=\"24\" fps=\"" + rate + "\"",
                                           "<Tracks><Track type=\"1\" name=\"V1\"/></Tracks>");
        const auto output = dir / "rate.mp4";
        auto run = runHeadless ({ "--project", project.getFullPathName(), "--output", output.getFullPathName() });
        EXPECT_EQ (run.status.getShellStyleCode(), 1);
        EXPECT_TRUE (run.getOutputText().contains ("[ERROR] The project's frame rate \"" + rate
                                                   + "\" is not a whole number of frames per second; give --fps"))
            << run.getOutputText();
        EXPECT_FALSE (output.exists());
    }
}

// A source that is too short does not stop the render: the film is made and a warning tells from
// where it is silent. The second project differs in the clip's duration and shows when the warning
// stays away.
TEST (HeadlessProject, ASourceShorterThanItsClipIsSaidOnStandardError)
{
    // A clip of 2 s on a song of 1 s (a file still being written, a trimmed file).
    const ScopedTempDir dir;
    const auto song = dir / "song.wav";
    makeMedia ({ "-f", "lavfi", "-i", "sine=f=440:r=48000:d=1", "-c:a", "pcm_s16le", song.getFullPathName() });
    const auto project = writeProject (dir / "short.alproj", "width=\"32\" height=\"24\" fps=\"4\"",
                                       "<Tracks><Track type=\"0\" name=\"A1\"/></Tracks><AudioClips><AudioClip track=\"0\" name=\"Song\" sourceFile=\""
                                           + xmlText (song.getFullPathName()) + "\" duration=\"2\"/></AudioClips>");
    const auto output = dir / "short.mp4";
    const auto run = runHeadless ({ "--project", project.getFullPathName(), "--output", output.getFullPathName() });
    ASSERT_TRUE (run.succeeded()) << run.getOutputText();
    // 2.00 s is the end of the clip's span in the source and 1.00 s the length of the file. The
    // clip is named by its name attribute, since several clips may use the same file.
    EXPECT_TRUE (run.getOutputText().contains ("[WARNING] The audio clip \"Song\" plays " + song.getFullPathName()
                                               + " up to 2.00 s, but the file holds 1.00 s: the film is silent there from 1.00 s on"))
        << run.getOutputText();

    // A clip within its source says nothing.
    const auto whole = writeProject (dir / "whole.alproj", "width=\"32\" height=\"24\" fps=\"4\"",
                                     "<Tracks><Track type=\"0\" name=\"A1\"/></Tracks><AudioClips><AudioClip track=\"0\" name=\"Song\" sourceFile=\""
                                         + xmlText (song.getFullPathName()) + "\" duration=\"1\"/></AudioClips>");
    // The clip ends exactly where the file does, 1 s in both, so this is the edge case: reaching
    // the end of the source is not yet going beyond it.
    const auto again = runHeadless ({ "--project", whole.getFullPathName(), "--output", output.getFullPathName() });
    ASSERT_TRUE (again.succeeded()) << again.getOutputText();
    EXPECT_FALSE (again.getOutputText().contains ("[WARNING]")) << again.getOutputText();
}
