// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaReaderTestSupport.h"
#include "TimelineTestHelpers.h"
#include "support/TestSupport.h"
#include <webp/encode.h>
#include <cstring>
#include <string_view>

using namespace gwk;
using namespace gwk::test;
using TT = TimelineTrackType;

namespace
{
/** The few media files these tests need, made once per test process. */
struct ClipFixtures
{
    ScopedTempDir dir;
    juce::File folder, video, png, garbage, garbagePng, emptyFile, missing;

    ClipFixtures()
    {
        folder = dir.get();
        video = dir / "pattern.mp4";
        png = dir / "still.png";
        garbage = dir / "garbage.mp4";
        garbagePng = dir / "garbage.png";
        emptyFile = dir / "empty.mp4";
        missing = dir / "missing.mp4";

        // 64 x 48 at 15 fps, 4 s: red, green, blue and white for one second each; a 440 Hz tone.
        juce::StringArray args { "ffmpeg", "-y", "-hide_banner", "-loglevel", "error" };
        for (auto* colour : { "red", "lime", "blue", "white" })
            args.addArray ({ "-f", "lavfi", "-i", juce::String ("color=c=") + colour + ":s=64x48:r=15:d=1" });
        args.addArray ({ "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=4",
                         "-filter_complex", "[0][1][2][3]concat=n=4:v=1:a=0[v]", "-map", "[v]", "-map", "4:a",
                         "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.getFullPathName() });
        runTool (args);

        juce::Image picture (juce::Image::ARGB, 36, 22, false);
        picture.clear (picture.getBounds(), juce::Colours::orange);
        juce::FileOutputStream out (png);
        juce::PNGImageFormat().writeImageToStream (picture, out);
        out.flush();

        juce::MemoryBlock noise (4096);
        juce::Random random (7);
        for (size_t i = 0; i < noise.getSize(); ++i)
            noise[i] = (char) random.nextInt (256);
        garbage.replaceWithData (noise.getData(), noise.getSize());
        garbagePng.replaceWithData (noise.getData(), noise.getSize());
        emptyFile.create();
    }

    static const ClipFixtures& get()
    {
        static ClipFixtures fixtures;
        return fixtures;
    }
};

MediaClip clipOn (int track, double start, double duration, const juce::String& name = "clip")
{
    MediaClip c;
    c.name = name;
    c.track = track;
    c.timelineStart = start;
    c.duration = duration;
    return c;
}

std::vector<juce::String> names (const std::vector<MediaClip>& clips)
{
    std::vector<juce::String> out;
    for (const auto& c : clips)
        out.push_back (c.name);
    return out;
}

juce::Image solidImage (int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, w, h, false);
    image.clear (image.getBounds(), colour);
    return image;
}
} // namespace

//==============================================================================
TEST (MediaClipImport, VideoClipFromAProbedFile)
{
    const auto& fx = ClipFixtures::get();
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Media, TT::Scene, TT::Media });

    ASSERT_TRUE (m.importVideoFile (fx.video, 2.5, 3, false));
    ASSERT_EQ (m.mediaClips.size(), 1u);
    const auto& c = m.mediaClips[0];
    EXPECT_EQ (c.name, "pattern");
    EXPECT_EQ (c.sourceFile, fx.video.getFullPathName());
    EXPECT_EQ (c.track, 3);
    EXPECT_DOUBLE_EQ (c.timelineStart, 2.5);
    EXPECT_NEAR (c.duration, 4.0, 0.1);
    EXPECT_DOUBLE_EQ (c.videoDuration, c.duration);
    EXPECT_DOUBLE_EQ (c.sourceOffset, 0.0);
    EXPECT_EQ (c.videoWidth, 64);
    EXPECT_EQ (c.videoHeight, 48);
    EXPECT_NEAR (c.videoFps, 15.0, 0.01);
    EXPECT_FALSE (c.isStaticImage);
    EXPECT_TRUE (c.looping);
    EXPECT_FLOAT_EQ (c.opacity, 1.0f);
    EXPECT_FLOAT_EQ (c.playbackSpeed, 1.0f);
    EXPECT_FLOAT_EQ (c.posX, 0.5f);
    EXPECT_FLOAT_EQ (c.scaleY, 1.0f);
    EXPECT_EQ (c.thumbnail.getWidth(), 160);
    EXPECT_EQ (c.thumbnail.getHeight(), 90);
    EXPECT_FALSE (c.staticImage.isValid());
    EXPECT_EQ (lastUndoName (m), "Import Video Clip");
    EXPECT_EQ (undoCount (m), 1);

    // The import starts the first burst of frames from 0 s.
    EXPECT_TRUE (waitUntil ([&] {
        juce::String path;
        int index = -1;
        return m.videoReader.isFrameCached (fx.video.getFullPathName(), 0)
               || (m.videoReader.getPendingRequest (path, index) && path == fx.video.getFullPathName() && index == 0);
    }, 10000));
}

TEST (MediaClipImport, SoundtrackOptionAddsAnAudioClip)
{
    const auto& fx = ClipFixtures::get();
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Media });
    {
        const juce::ScopedLock sl (m.lock);
        m.audioClips.push_back ({});
        m.audioClips.back().track = 0;
        m.audioClips.back().duration = 30.0;
    }
    const auto wav = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("pattern_extracted_audio.wav");

    // Off (as every caller passes it): no audio clip.
    ASSERT_TRUE (m.importVideoFile (fx.video, 1.0, 1, false));
    EXPECT_EQ (m.audioClips.size(), 1u);

    ASSERT_TRUE (m.importVideoFile (fx.video, 1.0, 1, true));
    ASSERT_EQ (m.audioClips.size(), 2u);
    const auto& audio = m.audioClips.back();
    EXPECT_EQ (audio.sourceFile, wav.getFullPathName());
    EXPECT_DOUBLE_EQ (audio.timelineStart, 1.0);
    EXPECT_NEAR (audio.duration, 4.0, 0.1);
    EXPECT_EQ (audio.track, 1); // A1 is taken: a new Audio track at the end of the audio block
    EXPECT_EQ (m.tracks[1].type, TT::Audio);
    EXPECT_EQ (m.mediaClips.back().track, 2); // renumbered with the new Audio track
    EXPECT_EQ (lastUndoName (m), "Import Audio Clip");
    m.undo();
    EXPECT_EQ (lastUndoName (m), "Import Video Clip");
    wav.deleteFile();
}

TEST (MediaClipImport, StillImageClip)
{
    const auto& fx = ClipFixtures::get();
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Media });

    ASSERT_TRUE (m.importVideoFile (fx.png, -4.0, 1, false));
    ASSERT_EQ (m.mediaClips.size(), 1u);
    const auto& c = m.mediaClips[0];
    EXPECT_EQ (c.name, "still");
    EXPECT_TRUE (c.isStaticImage);
    EXPECT_DOUBLE_EQ (c.timelineStart, 0.0); // a negative start is stored as 0
    EXPECT_DOUBLE_EQ (c.duration, 8.0);
    EXPECT_EQ (c.videoWidth, 36);
    EXPECT_EQ (c.videoHeight, 22);
    EXPECT_DOUBLE_EQ (c.videoFps, 0.0);
    ASSERT_TRUE (c.staticImage.isValid());
    EXPECT_EQ (c.staticImage.getWidth(), 36);
    EXPECT_TRUE (c.thumbnail.isValid());
    EXPECT_EQ (lastUndoName (m), "Import Image Clip");

    // No frames are asked for.
    juce::String path;
    int index = -1;
    EXPECT_FALSE (m.videoReader.getPendingRequest (path, index));
    EXPECT_EQ (m.videoReader.getNumCachedFrames(), 0u);
}

TEST (MediaClipImport, AudioImportHandsVideosAndPicturesToTheMediaImport)
{
    const auto& fx = ClipFixtures::get();
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Media });

    // The audio import never decodes a video's soundtrack itself: the file becomes a media clip
    // on a Media track of the model's choosing, and no audio clip is added.
    ASSERT_TRUE (m.importAudioFile (fx.video, 1.0, 0));
    ASSERT_TRUE (m.importAudioFile (fx.png, 6.0, 0));
    EXPECT_TRUE (m.audioClips.empty());
    ASSERT_EQ (m.mediaClips.size(), 2u);
    EXPECT_EQ (names (m.mediaClips), (std::vector<juce::String> { "pattern", "still" }));
    for (const auto& c : m.mediaClips)
        EXPECT_EQ (m.tracks[(size_t) c.track].type, TT::Media);
    EXPECT_DOUBLE_EQ (m.mediaClips[0].timelineStart, 1.0);
    EXPECT_TRUE (m.mediaClips[1].isStaticImage);

    // An unprobeable "video" is refused through this path too.
    EXPECT_FALSE (m.importAudioFile (fx.garbage, 0.0, 0));
    EXPECT_EQ (m.mediaClips.size(), 2u);
}

TEST (MediaClipImport, UnprobeableVideosAndMissingFilesAddNothing)
{
    const auto& fx = ClipFixtures::get();
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Media });
    const auto before = m.captureSnapshot();

    ScopedTempDir dir;
    auto text = dir / "notes.mov";
    text.replaceWithText ("this is not a video");
    auto plain = dir / "readme.txt";
    plain.replaceWithText ("no media at all");

    for (const auto& f : { fx.garbage, fx.emptyFile, fx.missing, text, plain, fx.folder })
    {
        // Track -1 would otherwise find or add a Media track of its own.
        EXPECT_FALSE (m.importVideoFile (f, 0.0, -1, false)) << f.getFileName();
        EXPECT_EQ (m.captureSnapshot(), before) << f.getFileName();
        EXPECT_EQ (undoCount (m), 0) << f.getFileName();
    }
}

TEST (MediaClipImport, AVideoClaimingToLastForYearsEndsAtTheTimelinesLimit)
{
    // A Matroska file whose header says it lasts 10^12 s (its pictures last one second).
    ScopedTempDir dir;
    const auto honest = dir / "honest.mkv";
    ASSERT_TRUE (runTool ({ "ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                            "testsrc=size=64x48:rate=10", "-t", "1", "-c:v", "mpeg4", honest.getFullPathName() }));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (honest.loadFileAsData (bytes));
    auto* data = static_cast<juce::uint8*> (bytes.getData());
    const auto header = std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize());
    const auto duration = header.find ("\x44\x89\x88"); // the segment's duration, an 8-byte float (in ms)
    ASSERT_NE (duration, std::string_view::npos);
    const double claimed = 1.0e15;
    juce::uint64 bits;
    std::memcpy (&bits, &claimed, sizeof (bits));
    for (int k = 0; k < 8; ++k)
        data[duration + 3 + (size_t) k] = (juce::uint8) (bits >> (56 - 8 * k));
    const auto lying = dir / "lying.mkv";
    ASSERT_TRUE (lying.replaceWithData (bytes.getData(), bytes.getSize()));

    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Media });
    ASSERT_TRUE (m.importVideoFile (lying, 10.5, 1, false));
    const auto& c = m.mediaClips.at (0);
    EXPECT_DOUBLE_EQ (c.timelineStart, 10.5);
    EXPECT_LE (c.timelineStart + c.duration, TimelineModel::kMaxClipTimeSeconds);
    EXPECT_NEAR (c.duration, TimelineModel::kMaxClipTimeSeconds - 10.5, 1e-6);
    EXPECT_LE (m.getTotalDurationSeconds(), TimelineModel::kMaxClipTimeSeconds);

    // Saved and opened again, the clip is the same.
    const auto again = reopened (m);
    ASSERT_NE (again, nullptr);
    ASSERT_EQ (again->mediaClips.size(), 1u);
    EXPECT_EQ (again->mediaClips[0].timelineStart, c.timelineStart);
    EXPECT_EQ (again->mediaClips[0].duration, c.duration);

    // The honest file keeps its own length.
    ASSERT_TRUE (m.importVideoFile (honest, 2.0, 1, false));
    EXPECT_NEAR (m.mediaClips.back().duration, 1.0, 0.15);
}

TEST (MediaClipImport, UndecodableImageStillImportsWithThePlaceholder)
{
    const auto& fx = ClipFixtures::get();
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Media });

    ASSERT_TRUE (m.importVideoFile (fx.garbagePng, 1.0, 1, false));
    const auto& c = m.mediaClips.at (0);
    EXPECT_TRUE (c.isStaticImage);
    EXPECT_EQ (c.videoWidth, 1920);
    EXPECT_EQ (c.videoHeight, 1080);
    EXPECT_DOUBLE_EQ (c.duration, 8.0);
    EXPECT_DOUBLE_EQ (c.videoDuration, 8.0);
    EXPECT_DOUBLE_EQ (c.videoFps, 0.0);
    EXPECT_FALSE (c.staticImage.isValid());
    EXPECT_EQ (c.thumbnail.getWidth(), 160); // the drawn placeholder
    EXPECT_EQ (lastUndoName (m), "Import Image Clip");
}

TEST (MediaClipImport, TrackChoice)
{
    const auto& fx = ClipFixtures::get();
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Media, TT::Scene });
    {
        const juce::ScopedLock sl (m.lock);
        m.mediaClips.push_back (clipOn (1, 0.0, 20.0, "occupant"));
    }

    // An Audio track, a Scene track or no track: a free Media track, here a new one.
    ASSERT_TRUE (m.importVideoFile (fx.png, 0.0, 0, false));
    EXPECT_EQ (m.tracks.size(), 4u);
    EXPECT_EQ (m.tracks[3].type, TT::Media);
    EXPECT_EQ (m.mediaClips.back().track, 3);

    ASSERT_TRUE (m.importVideoFile (fx.png, 30.0, 2, false)); // M1 is free after 20 s
    EXPECT_EQ (m.mediaClips.back().track, 1);
    ASSERT_TRUE (m.importVideoFile (fx.png, 5.0, 99, false)); // M2 is taken over 0..8, M1 over 0..20
    EXPECT_EQ (m.mediaClips.back().track, 4);

    // Undoing an import takes back the track it created.
    m.undo();
    EXPECT_EQ (m.tracks.size(), 4u);
}

//==============================================================================
TEST (MediaClipFrames, SourceTimeMapping)
{
    struct Case
    {
        double offset;
        float speed;
        double start;
        bool looping;
        double videoDuration;
        double t;
        double expected;
    };
    const Case cases[] = {
        { 2.0, 1.5f, 10.0, false, 4.0, 12.0, 5.0 },
        { 2.0, 1.5f, 10.0, true, 4.0, 12.0, 1.0 },
        { 0.0, 1.0f, 0.0, true, 4.0, 4.0, 0.0 },
        { 0.0, 1.0f, 0.0, true, 4.0, 9.5, 1.5 },
        { 0.0, 1.0f, 0.0, true, 0.05, 9.5, 9.5 }, // too short to wrap
        { 0.0, 1.0f, 0.0, true, 0.0, 3.0, 3.0 },
        { 0.0, 1.0f, 5.0, true, 4.0, 2.0, -3.0 },  // the remainder keeps the sign
        { 1.0, 0.5f, 0.0, false, 4.0, 10.0, 6.0 },
    };
    for (const auto& c : cases)
    {
        auto clip = clipOn (1, c.start, 20.0);
        clip.sourceOffset = c.offset;
        clip.playbackSpeed = c.speed;
        clip.looping = c.looping;
        clip.videoDuration = c.videoDuration;
        EXPECT_NEAR (TimelineModel::getMediaSourceTimeForClip (clip, c.t), c.expected, 1.0e-9) << c.t;
    }
}

TEST (MediaClipFrames, ActiveClipsAndClipUnderEdit)
{
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Media, TT::Scene, TT::Media, TT::Media });
    {
        const juce::ScopedLock sl (m.lock);
        m.mediaClips = { clipOn (3, 0.0, 5.0, "m3a"), clipOn (1, 0.0, 5.0, "m1"), clipOn (3, 2.0, 5.0, "m3b"),
                         clipOn (4, 0.0, 5.0, "muted"), clipOn (12, 0.0, 5.0, "stray") };
    }
    m.setTrackMuted (4, true);

    m.visualLayeringMode = 1;
    EXPECT_EQ (names (m.getActiveMediaClipsAtTime (3.0)), (std::vector<juce::String> { "stray", "m3a", "m3b", "m1" }));
    m.visualLayeringMode = 0;
    EXPECT_EQ (names (m.getActiveMediaClipsAtTime (3.0)), (std::vector<juce::String> { "m1", "m3a", "m3b", "stray" }));

    // At a clip's end the clip is still under edit but no longer composited.
    EXPECT_EQ (names (m.getActiveMediaClipsAtTime (5.0)), (std::vector<juce::String> { "m3b" }));
    EXPECT_EQ (m.getActiveMediaClipIndexAtTime (5.0, -1), 0);
    EXPECT_EQ (m.getActiveMediaClipIndexAtTime (5.0, 1), 1);
    EXPECT_EQ (m.getActiveMediaClipIndexAtTime (6.0, 3), 2);
    EXPECT_EQ (m.getActiveMediaClipIndexAtTime (6.0, 1), 2); // none on track 1: the first on any track
    EXPECT_EQ (m.getActiveMediaClipIndexAtTime (1.0, 4), 0); // muted track: never picked
    EXPECT_EQ (m.getActiveMediaClipIndexAtTime (1.0, 12), 4);
    EXPECT_EQ (m.getActiveMediaClipIndexAtTime (8.0, -1), -1);

    EXPECT_FALSE (m.getActiveMediaFrameAtTime (8.0, 64, 36, false).isValid());
}

TEST (MediaClipFrames, StillImagesAndThumbnailFallbacks)
{
    const auto& fx = ClipFixtures::get();
    ScopedTempDir dir;
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Media });

    auto png = dir / "copy.png";
    ASSERT_TRUE (fx.png.copyFileTo (png));
    auto video = dir / "copy.mp4";
    ASSERT_TRUE (fx.video.copyFileTo (video));
    ASSERT_TRUE (m.importVideoFile (png, 0.0, 1, false));
    const auto image = m.mediaClips[0];
    auto clip = clipOn (1, 0.0, 4.0);
    clip.sourceFile = video.getFullPathName();
    clip.videoDuration = 4.0;
    clip.thumbnail = solidImage (16, 9, juce::Colours::gold);

    // Deleted files: the stored picture, or the thumbnail.
    ASSERT_TRUE (png.deleteFile());
    ASSERT_TRUE (video.deleteFile());
    EXPECT_EQ (m.getMediaFrameForClip (image, 1.0, 64, 36, false), image.staticImage);
    EXPECT_EQ (m.getMediaFrameForClip (clip, 1.0, 64, 36, true), clip.thumbnail);

    // An image clip without its picture loads it from the file, else shows its thumbnail.
    auto noPicture = image;
    noPicture.staticImage = {};
    noPicture.sourceFile = fx.png.getFullPathName();
    const auto loaded = m.getMediaFrameForClip (noPicture, 1.0, 64, 36, false);
    ASSERT_TRUE (loaded.isValid());
    EXPECT_EQ (loaded.getWidth(), 36);
    noPicture.sourceFile = (dir / "gone.png").getFullPathName();
    noPicture.thumbnail = solidImage (8, 8, juce::Colours::hotpink);
    EXPECT_EQ (m.getMediaFrameForClip (noPicture, 1.0, 64, 36, true), noPicture.thumbnail);
    // The deleted file's picture is still kept with the clip imported from it.
    noPicture.sourceFile = png.getFullPathName();
    EXPECT_EQ (m.getMediaFrameForClip (noPicture, 1.0, 64, 36, true), image.staticImage);

    // A clip marked as a still picture never asks the reader for frames, and outside an export
    // its picture is loaded only by the framework's own decoders (none reads a video).
    auto marked = clipOn (1, 0.0, 4.0);
    marked.sourceFile = fx.video.getFullPathName();
    marked.isStaticImage = true;
    marked.thumbnail = solidImage (8, 8, juce::Colours::teal);
    m.videoReader.clearCache();
    EXPECT_EQ (m.getMediaFrameForClip (marked, 1.0, 64, 36, false), marked.thumbnail);
    juce::String pendingPath;
    int pendingIndex = -1;
    EXPECT_FALSE (m.videoReader.getPendingRequest (pendingPath, pendingIndex));
    EXPECT_EQ (m.videoReader.getNumCachedFrames(), 0u);
}

TEST (MediaClipFrames, VideoFramesFollowSpeedOffsetAndLooping)
{
    const auto& fx = ClipFixtures::get();
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Media });
    auto clip = clipOn (1, 10.0, 8.0);
    clip.sourceFile = fx.video.getFullPathName();
    clip.sourceOffset = 0.5;
    clip.playbackSpeed = 2.0f;
    clip.videoDuration = 4.0;
    clip.thumbnail = solidImage (16, 9, juce::Colours::hotpink);
    {
        const juce::ScopedLock sl (m.lock);
        m.mediaClips.push_back (clip);
    }

    struct Case
    {
        double t;
        juce::Colour colour;
    };
    // The pattern is red, green, blue and white for one second each.
    const Case cases[] = {
        { 10.5, juce::Colours::lime },   // source 1.5
        { 11.5, juce::Colours::white },  // source 3.5
        { 12.0, juce::Colours::red },    // source 4.5, looped to 0.5
    };
    // An export waits for each frame, however long its decoder takes.
    m.beginExportDecoding (30.0);
    for (const auto& c : cases)
    {
        const auto frame = m.getMediaFrameForClip (clip, c.t, 64, 48, true);
        ASSERT_TRUE (frame.isValid()) << c.t;
        ASSERT_NE (frame, clip.thumbnail) << c.t;
        EXPECT_EQ (frame.getWidth(), 64);
        EXPECT_TRUE (nearColour (centreColour (frame), c.colour)) << c.t << " " << centreColour (frame).toDisplayString (false);
    }
    EXPECT_TRUE (m.videoReader.takeExportDecodeError().isEmpty());
    m.endExportDecoding();

    // Outside an export the cache answers at once: with nothing cached yet, the thumbnail.
    m.videoReader.clearCache();
    EXPECT_EQ (m.getActiveMediaFrameAtTime (12.0, 64, 48, false), clip.thumbnail);
}

TEST (MediaClipFrames, AStillWithoutItsPictureIsDecodedOnceAndKeptWithItsClips)
{
    ScopedTempDir dir;
    juce::Image picture (juce::Image::ARGB, 40, 30, false);
    picture.clear (picture.getBounds(), juce::Colours::orange);

    // One picture in each format the in-process decoders read.
    const auto pngFile = dir / "still.png", jpegFile = dir / "still.jpg", webpFile = dir / "still.webp";
    for (const auto& [file, writeJpeg] : { std::pair { pngFile, false }, std::pair { jpegFile, true } })
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        if (writeJpeg)
            juce::JPEGImageFormat().writeImageToStream (picture, out);
        else
            juce::PNGImageFormat().writeImageToStream (picture, out);
    }
    {
        const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);
        std::vector<std::uint8_t> rgba;
        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
            {
                const auto c = pixels.getPixelColour (x, y);
                rgba.insert (rgba.end(), { c.getRed(), c.getGreen(), c.getBlue(), c.getAlpha() });
            }
        std::uint8_t* encoded = nullptr;
        const auto size = WebPEncodeLosslessRGBA (rgba.data(), picture.getWidth(), picture.getHeight(),
                                                  picture.getWidth() * 4, &encoded);
        ASSERT_GT (size, 0u);
        ASSERT_TRUE (webpFile.replaceWithData (encoded, size));
        WebPFree (encoded);
    }

    for (const auto& file : { pngFile, jpegFile, webpFile })
    {
        SCOPED_TRACE (file.getFileName());
        TimelineModel m;
        setTracks (m, { TT::Audio, TT::Media });
        auto clip = clipOn (1, 0.0, 8.0);
        clip.sourceFile = file.getFullPathName();
        clip.isStaticImage = true;
        clip.thumbnail = solidImage (8, 8, juce::Colours::teal);
        {
            const juce::ScopedLock sl (m.lock);
            m.mediaClips = { clip, clip };
            m.mediaClips[1].timelineStart = 8.0; // a second part of the same picture
        }

        // The first frame decodes the file; its picture is kept with both clips.
        const auto first = m.getMediaFrameForClip (clip, 0.5, 64, 36, false);
        ASSERT_TRUE (first.isValid());
        EXPECT_EQ (first.getWidth(), 40);
        EXPECT_EQ (first.getHeight(), 30);
        EXPECT_TRUE (first.getPixelAt (20, 15).getRed() > 200 && first.getPixelAt (20, 15).getBlue() < 60);
        for (const auto& kept : m.getActiveMediaClipsAtTime (0.5))
            EXPECT_EQ (kept.staticImage, first);
        EXPECT_EQ (m.mediaClips[1].staticImage, first);

        // Later frames, even those drawn from a copy taken before, never read the file again.
        ASSERT_TRUE (file.deleteFile());
        for (int frame = 1; frame < 100; ++frame)
            ASSERT_EQ (m.getMediaFrameForClip (clip, frame / 30.0, 64, 36, false), first) << frame;
    }

    // A still that cannot be decoded shows its thumbnail and is not tried again on every frame;
    // an export tries once more with every decoder it has.
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Media });
    const auto broken = dir / "broken.png";
    ASSERT_TRUE (broken.replaceWithText ("not a picture"));
    auto clip = clipOn (1, 0.0, 8.0);
    clip.sourceFile = broken.getFullPathName();
    clip.isStaticImage = true;
    clip.thumbnail = solidImage (8, 8, juce::Colours::teal);
    {
        const juce::ScopedLock sl (m.lock);
        m.mediaClips = { clip };
    }
    EXPECT_EQ (m.getMediaFrameForClip (clip, 0.5, 64, 36, false), clip.thumbnail);
    {
        juce::FileOutputStream out (broken);
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (picture, out);
    }
    for (int frame = 1; frame < 10; ++frame)
        EXPECT_EQ (m.getMediaFrameForClip (clip, frame / 30.0, 64, 36, false), clip.thumbnail);
    const auto exported = m.getMediaFrameForClip (clip, 0.5, 64, 36, true);
    ASSERT_TRUE (exported.isValid());
    EXPECT_EQ (exported.getWidth(), 40);
}
