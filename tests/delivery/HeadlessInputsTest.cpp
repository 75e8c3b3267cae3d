// SPDX-License-Identifier: GPL-3.0-or-later
// auralith-headless on the smaller kinds of input: the A/V offset a project stores, a clip that
// starts past its video's end, animated pictures, videos with an alpha channel, turned photos, a
// 3D model whose buffer cannot be read and a project in a folder whose name is not UTF-8. Each is
// rendered as the studio shows it, or refused with its reason.
#include "DeliveryTestSupport.h"

#include <gtest/gtest.h>

using namespace gwk;
using namespace gwk::test;

namespace
{
const juce::String program (AURALITH_HEADLESS_PROGRAM);

CapturedRun render (const juce::File& project, const juce::File& output)
{
    return runProgram ({ "env", "-u", "DISPLAY", program, "--project", project.getFullPathName(), "--output",
                         output.getFullPathName() });
}

juce::String xmlText (const juce::String& text) { return text.replace ("&", "&amp;").replace ("\"", "&quot;").replace ("<", "&lt;"); }

/** A project file: its frame, its parameter values (PARAM elements), its timeline's children and
    its custom assets. */
juce::File writeProject (const juce::File& file, const juce::String& frame, const juce::String& timeline,
                         const juce::String& parameters = {}, const juce::String& assets = {})
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AuralithProject version=\"1.0\" name=\"Inputs\" " + frame
                          + ">\n  <AuralithState>" + parameters + "</AuralithState>\n  <CustomAssets " + assets
                          + "/>\n  <Timeline visualLayeringMode=\"1\">" + timeline + "</Timeline>\n</AuralithProject>\n");
    return file;
}

/** One media track with one clip of a file (a video, or a picture when `image`). */
juce::String mediaClipXml (const juce::String& path, double duration, bool image, const juce::String& more = {})
{
    return "<Tracks><Track type=\"4\" name=\"M1\"/></Tracks><MediaClips><MediaClip track=\"0\" sourceFile=\"" + xmlText (path)
           + "\" duration=\"" + juce::String (duration) + "\" looping=\"0\" isStaticImage=\"" + (image ? "1" : "0") + "\" "
           + more + "/></MediaClips>";
}

void makeMedia (const juce::StringArray& ffmpegArguments)
{
    juce::StringArray command { "ffmpeg", "-v", "error", "-y" };
    command.addArray (ffmpegArguments);
    const auto run = runProgram (command);
    ASSERT_TRUE (run.succeeded()) << command.joinIntoString (" ") << ": " << run.getOutputText();
}

/** A video of solid colours, one after the other, each `seconds` long, at 10 fps. */
void makeColourVideo (const juce::File& file, const juce::StringArray& colours, double seconds, const juce::StringArray& codec)
{
    juce::StringArray arguments;
    juce::String graph;
    for (int i = 0; i < colours.size(); ++i)
    {
        arguments.addArray ({ "-f", "lavfi", "-i", "color=c=" + colours[i] + ":s=64x48:r=10:d=" + juce::String (seconds) });
        graph << "[" << i << ":v]";
    }
    arguments.addArray ({ "-filter_complex", graph + "concat=n=" + juce::String (colours.size()) + ":v=1:a=0[v]", "-map", "[v]" });
    arguments.addArray (codec);
    arguments.add (file.getFullPathName());
    makeMedia (arguments);
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 40)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
           && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

juce::String show (juce::Colour c) { return c.toDisplayString (false); }

juce::StringArray errorLines (const CapturedRun& run)
{
    juce::StringArray lines;
    lines.addLines (run.getOutputText().trim());
    juce::StringArray errors;
    for (const auto& line : lines)
        if (line.startsWith ("[ERROR] "))
            errors.add (line);
    return errors;
}
} // namespace

// The A/V offset makes up for the delay of the sound the studio plays: a film carries its own sync,
// so the offset a project stores moves nothing in it (neither its lyric lines nor its reaction to
// the soundtrack), and lines come at their own times.
TEST (HeadlessInputs, TheAvOffsetAProjectStoresLeavesItsFilmAsItIs)
{
    const ScopedTempDir dir;
    makeMedia ({ "-f", "lavfi", "-i", "sine=f=220:r=48000:d=2,volume='if(lt(mod(t,0.5),0.1),1,0)':eval=frame",
                 "-c:a", "pcm_s16le", (dir / "beats.wav").getFullPathName() });
    const juce::String timeline = "<Tracks><Track type=\"0\" name=\"A1\"/><Track type=\"2\" name=\"Lyrics\"/></Tracks>"
                                  "<AudioClips><AudioClip track=\"0\" sourceFile=\"beats.wav\" duration=\"2\"/></AudioClips>"
                                  "<LyricClips><LyricClip track=\"1\" start=\"0.5\" end=\"1.5\" text=\"HELLO WORLD\"/></LyricClips>";
    const auto parameters = [] (int offset)
    {
        return "<PARAM id=\"overlay_enabled\" value=\"1\"/><PARAM id=\"av_sync_offset_ms\" value=\"" + juce::String (offset) + "\"/>";
    };
    const auto frame = "width=\"320\" height=\"180\" fps=\"20\"";
    const auto plain = writeProject (dir / "plain.alproj", frame, timeline, parameters (0));
    const auto offset = writeProject (dir / "offset.alproj", frame, timeline, parameters (150));
    for (const auto& project : { plain, offset })
    {
        const auto run = render (project, project.withFileExtension ("mp4"));
        ASSERT_TRUE (run.succeeded()) << run.getOutputText();
    }

    const juce::Rectangle<int> textBand (0, (int) (0.86f * 180) - 14, 320, 28);
    const auto textDifference = [&textBand] (const juce::Image& a, const juce::Image& b)
    { return meanDifference (a.getClippedImage (textBand), b.getClippedImage (textBand)); };
    for (int i = 0; i < 40; ++i)
    {
        const auto a = decodeFrame (plain.withFileExtension ("mp4"), i, 320, 180);
        const auto b = decodeFrame (offset.withFileExtension ("mp4"), i, 320, 180);
        ASSERT_TRUE (a.isValid() && b.isValid()) << i;
        EXPECT_LT (meanDifference (a, b), 0.05) << "frame " << i << " differs with the offset";
        EXPECT_LT (textDifference (a, b), 0.05) << "frame " << i << " differs with the offset";
        if (i == 10)
            savePng (b, "headless-av-offset-150-frame-10.png");
    }
    // The line shows from its first frame (0.5 s) in the film with the offset too.
    const auto before = decodeFrame (offset.withFileExtension ("mp4"), 9, 320, 180);
    const auto first = decodeFrame (offset.withFileExtension ("mp4"), 10, 320, 180);
    EXPECT_GT (textDifference (before, first), 2.0) << "no lyric line at 0.5 s";
}

// A clip whose start lies past its video's end holds the video's last frame, as a clip that plays
// past the end does; neither shows the thumbnail (made from the start).
TEST (HeadlessInputs, AClipStartingPastItsVideosEndShowsTheLastFrame)
{
    const ScopedTempDir dir;
    makeColourVideo (dir / "red-then-blue.mp4", { "red", "blue" }, 0.5, { "-c:v", "libx264", "-g", "600", "-pix_fmt", "yuv420p" });
    const std::pair<const char*, double> clips[] = { { "starting past the end", 3.0 }, { "running past the end", 0.6 } };
    for (const auto& [what, offset] : clips)
    {
        const auto project = writeProject (dir / "past.alproj", "width=\"64\" height=\"48\" fps=\"10\"",
                                           mediaClipXml ("red-then-blue.mp4", 1.0, false,
                                                         "sourceOffset=\"" + juce::String (offset) + "\" videoDuration=\"1\""));
        const auto output = dir / "past.mp4";
        const auto run = render (project, output);
        ASSERT_TRUE (run.succeeded()) << what << ": " << run.getOutputText();
        for (const int i : { 0, 5, 9 })
        {
            const auto image = decodeFrame (output, i, 64, 48);
            ASSERT_TRUE (image.isValid()) << what << ", frame " << i;
            if (i == 5)
                savePng (image, "headless-clip-" + juce::String (what).replace (" ", "-") + ".png");
            const auto seen = image.getPixelAt (6, 6); // away from the visual drawn in the middle
            EXPECT_TRUE (near (seen, juce::Colours::blue)) << what << ", frame " << i << ": " << show (seen);
        }
    }
}

// An animated GIF or WebP plays its frames as the file times them (a quarter of a second each,
// repeated for ever); the still frame of a WebP animation is no longer taken for a damaged file.
TEST (HeadlessInputs, AnimatedPicturesPlayTheirFramesAtTheFilesTimes)
{
    const ScopedTempDir dir;
    const juce::StringArray colours { "red", "lime", "blue", "white" };
    for (int i = 0; i < colours.size(); ++i)
        makeMedia ({ "-f", "lavfi", "-i", "color=c=" + colours[i] + ":s=64x48", "-frames:v", "1",
                     (dir / ("frame" + juce::String (i + 1) + ".png")).getFullPathName() });
    const auto frames = (dir / "frame%d.png").getFullPathName();
    makeMedia ({ "-framerate", "4", "-i", frames, "-loop", "0", (dir / "anim.gif").getFullPathName() });
    makeMedia ({ "-framerate", "4", "-i", frames, "-c:v", "libwebp_anim", "-lossless", "1", "-loop", "0",
                 (dir / "anim.webp").getFullPathName() });

    const juce::Colour expected[] = { juce::Colours::red, juce::Colours::lime, juce::Colours::blue, juce::Colours::white };
    for (const auto* name : { "anim.gif", "anim.webp" })
    {
        const auto project = writeProject (dir / "anim.alproj", "width=\"64\" height=\"48\" fps=\"8\"", mediaClipXml (name, 2.0, true));
        const auto output = dir / "anim.mp4";
        const auto run = render (project, output);
        ASSERT_TRUE (run.succeeded()) << name << ": " << run.getOutputText();
        // At 8 fps each picture frame shows for two film frames; the second second repeats the first.
        for (int i = 0; i < 16; ++i)
        {
            const auto image = decodeFrame (output, i, 64, 48);
            ASSERT_TRUE (image.isValid()) << name << ", frame " << i;
            if (i == 3)
                savePng (image, juce::String ("headless-animated-") + name + "-frame-3.png");
            const auto seen = image.getPixelAt (6, 6); // away from the visual drawn in the middle
            const auto want = expected[(i / 2) % 4];
            EXPECT_TRUE (near (seen, want)) << name << ", film frame " << i << ": " << show (seen) << ", expected " << show (want);
        }
    }
}

// VP8 and VP9 videos with an alpha channel (WebM) are drawn with their transparency: the
// transparent half shows what lies behind the clip, as in a project without the clip.
TEST (HeadlessInputs, VideosWithAnAlphaChannelAreDrawnWithTheirTransparency)
{
    const ScopedTempDir dir;
    // Left half opaque lime, right half fully transparent red.
    const juce::String source = "color=c=black:s=64x48:r=10:d=1,format=rgba,geq=r='if(lt(X\\,32)\\,0\\,255)'"
                                ":g='if(lt(X\\,32)\\,255\\,0)':b=0:a='if(lt(X\\,32)\\,255\\,0)'";
    makeMedia ({ "-f", "lavfi", "-i", source, "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-auto-alt-ref", "0",
                 (dir / "alpha-vp9.webm").getFullPathName() });
    makeMedia ({ "-f", "lavfi", "-i", source, "-c:v", "libvpx", "-pix_fmt", "yuva420p", "-auto-alt-ref", "0",
                 (dir / "alpha-vp8.webm").getFullPathName() });

    const auto frame = "width=\"64\" height=\"48\" fps=\"10\"";
    const auto empty = writeProject (dir / "empty.alproj", frame, "<Tracks><Track type=\"4\" name=\"M1\"/></Tracks>");
    ASSERT_TRUE (render (empty, dir / "empty.mp4").succeeded());
    const auto behind = decodeFrame (dir / "empty.mp4", 5, 64, 48);
    ASSERT_TRUE (behind.isValid());

    for (const auto* name : { "alpha-vp9.webm", "alpha-vp8.webm" })
    {
        const auto project = writeProject (dir / "alpha.alproj", frame, mediaClipXml (name, 1.0, false, "videoDuration=\"1\""));
        const auto output = dir / "alpha.mp4";
        const auto run = render (project, output);
        ASSERT_TRUE (run.succeeded()) << name << ": " << run.getOutputText();
        const auto image = decodeFrame (output, 5, 64, 48);
        ASSERT_TRUE (image.isValid()) << name;
        savePng (image, juce::String ("headless-") + name + ".png");
        // Away from the middle, where the stage draws its visual over the clip.
        EXPECT_TRUE (near (image.getPixelAt (4, 4), juce::Colours::lime)) << name << ": " << show (image.getPixelAt (4, 4));
        EXPECT_TRUE (near (image.getPixelAt (4, 44), juce::Colours::lime)) << name << ": " << show (image.getPixelAt (4, 44));
        for (const auto& p : { juce::Point<int> (60, 4), juce::Point<int> (60, 44), juce::Point<int> (52, 4) })
            EXPECT_TRUE (near (image.getPixelAt (p.x, p.y), behind.getPixelAt (p.x, p.y), 12))
                << name << " at " << p.toString() << ": " << show (image.getPixelAt (p.x, p.y)) << ", behind "
                << show (behind.getPixelAt (p.x, p.y));
    }
}

namespace
{
/** A JPEG with an EXIF block stating `orientation`, inserted after its start marker. */
void addExifOrientation (const juce::File& jpeg, int orientation)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (jpeg.loadFileAsData (bytes));
    const juce::uint8 exif[] = { 0xff, 0xe1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,        // APP1, 34 bytes
                                 'M', 'M', 0, 42, 0, 0, 0, 8,                              // big-endian TIFF
                                 0, 1,                                                     // one entry
                                 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, (juce::uint8) orientation, 0, 0, // Orientation
                                 0, 0, 0, 0 };                                             // no next directory
    juce::MemoryOutputStream out;
    out.write (bytes.getData(), 2);
    out.write (exif, sizeof (exif));
    out.write (static_cast<const char*> (bytes.getData()) + 2, bytes.getSize() - 2);
    ASSERT_TRUE (jpeg.replaceWithData (out.getData(), out.getDataSize()));
}
} // namespace

// A photo is shown the way up its EXIF orientation says (a quarter turn clockwise here: its top
// edge, red, comes to the right).
TEST (HeadlessInputs, APhotosExifOrientationIsHonoured)
{
    const ScopedTempDir dir;
    // 48 x 64 stored: the top third red, the rest blue; shown turned as 64 x 48.
    makeMedia ({ "-f", "lavfi", "-i", "color=c=blue:s=48x64,drawbox=x=0:y=0:w=48:h=20:color=red:t=fill", "-frames:v", "1",
                 "-q:v", "2", (dir / "turned.jpg").getFullPathName() });
    addExifOrientation (dir / "turned.jpg", 6);
    const auto project = writeProject (dir / "photo.alproj", "width=\"64\" height=\"48\" fps=\"4\"", mediaClipXml ("turned.jpg", 1.0, true));
    const auto output = dir / "photo.mp4";
    const auto run = render (project, output);
    ASSERT_TRUE (run.succeeded()) << run.getOutputText();
    const auto image = decodeFrame (output, 1, 64, 48);
    ASSERT_TRUE (image.isValid());
    savePng (image, "headless-exif-orientation-6.png");
    EXPECT_TRUE (near (image.getPixelAt (60, 24), juce::Colours::red)) << show (image.getPixelAt (60, 24));
    EXPECT_TRUE (near (image.getPixelAt (20, 24), juce::Colours::blue)) << show (image.getPixelAt (20, 24));
    EXPECT_TRUE (near (image.getPixelAt (20, 4), juce::Colours::blue)) << show (image.getPixelAt (20, 4));
}

// A glTF model whose buffer is missing, cut short or a broken data: URI is refused naming that
// buffer, not as the document being damaged.
TEST (HeadlessInputs, AModelWhoseBufferCannotBeReadIsRefusedNamingTheBuffer)
{
    const ScopedTempDir dir;
    // One triangle: three float positions (36 bytes).
    juce::MemoryOutputStream triangle;
    for (const float v : { 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f })
        triangle.writeFloat (v);
    const juce::String base64 = juce::Base64::toBase64 (triangle.getData(), triangle.getDataSize());
    (dir / "short.bin").replaceWithData (triangle.getData(), 20);
    (dir / "whole.bin").replaceWithData (triangle.getData(), triangle.getDataSize());
    const auto gltf = [] (const juce::String& uri)
    {
        return "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"uri\":\"" + uri + "\",\"byteLength\":36}],"
               "\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],"
               "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}],"
               "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}]}";
    };
    const struct { const char* name; juce::String uri, reason; } cases[] = {
        { "missing.gltf", "gone.bin", "its buffer " + (dir / "gone.bin").getFullPathName() + " does not exist" },
        { "short.gltf", "short.bin", "its buffer " + (dir / "short.bin").getFullPathName() + " holds 20 bytes, fewer than the 36 the model states" },
        { "broken-uri.gltf", "data:application/octet-stream;base64," + base64.substring (0, 12) + "!!" + base64.substring (12),
          "its buffer 0 (a data: URI) holds 9 bytes, fewer than the 36 the model states"
          " (its Base64 text is broken off by a character outside the alphabet)" },
        { "no-data.gltf", "data:application/octet-stream;base64", "its buffer 0 (a data: URI) holds no data (no comma before it)" },
    };
    for (const auto& c : cases)
    {
        const auto model = dir / c.name;
        model.replaceWithText (gltf (c.uri));
        const auto project = writeProject (dir / "model.alproj", "width=\"32\" height=\"24\" fps=\"2\"", {}, {},
                                           "objFile=\"" + xmlText (c.name) + "\"");
        const auto run = render (project, dir / "model.mp4");
        EXPECT_EQ (run.status.getShellStyleCode(), 1) << c.name << ": " << run.getOutputText();
        EXPECT_TRUE (errorLines (run).contains ("[ERROR] Cannot read the 3D model " + model.getFullPathName() + ": " + c.reason))
            << c.name << ": " << run.getOutputText();
        EXPECT_FALSE ((dir / "model.mp4").exists()) << c.name;
    }

    // The same document with its whole buffer renders.
    (dir / "whole.gltf").replaceWithText (gltf ("whole.bin"));
    const auto project = writeProject (dir / "model.alproj", "width=\"32\" height=\"24\" fps=\"2\"", {}, {}, "objFile=\"whole.gltf\"");
    const auto run = render (project, dir / "model.mp4");
    EXPECT_TRUE (run.succeeded()) << run.getOutputText();
}

// A project in a folder whose name is not UTF-8 (made in another encoding) is refused saying so,
// with the name readable, whether the path is given whole or from inside that folder.
TEST (HeadlessInputs, AProjectInAFolderWhoseNameIsNotUtf8IsRefusedSayingSo)
{
    const ScopedTempDir dir;
    writeProject (dir / "plain.alproj", "width=\"32\" height=\"24\" fps=\"2\"", {});
    // The folder "café" in Latin-1 (one byte 0xE9), made and used by a script: the test's own
    // strings are UTF-8 only.
    const auto script = writeScript (dir.get(), "run-in-latin1-folder",
        "cd \"$1\" && mkdir -p $'caf\\xe9' && cp plain.alproj $'caf\\xe9/p.alproj' || exit 99\n"
        "if [ \"$2\" = whole ]; then exec env -u DISPLAY \"$3\" --project \"$PWD/\"$'caf\\xe9/p.alproj' --output \"$PWD/out.mp4\"; fi\n"
        "cd $'caf\\xe9' && exec env -u DISPLAY \"$3\" --project p.alproj --output ../out.mp4\n");
    const auto folder = dir.get().getFullPathName() + "/caf\\xE9";
    const struct { const char* how; juce::String line; } cases[] = {
        { "whole", "[ERROR] Cannot use the project " + folder + "/p.alproj: its path is not UTF-8 text (the bytes shown as \\x):"
                   " the studio names files only in UTF-8, so it cannot read or write there; rename it" },
        { "inside", "[ERROR] Cannot use the project p.alproj in the current folder " + folder + ": the folder's path is not"
                    " UTF-8 text (the bytes shown as \\x): the studio names files only in UTF-8, so it cannot read or write there;"
                    " rename it" },
    };
    for (const auto& c : cases)
    {
        const auto run = runProgram ({ "bash", script.getFullPathName(), dir.get().getFullPathName(), c.how, program });
        EXPECT_EQ (run.status.getShellStyleCode(), 1) << c.how << ": " << run.getOutputText();
        EXPECT_EQ (errorLines (run), juce::StringArray (c.line)) << c.how << ": " << run.getOutputText();
        EXPECT_FALSE ((dir / "out.mp4").exists()) << c.how;
    }
}
