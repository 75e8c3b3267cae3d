// SPDX-License-Identifier: GPL-3.0-or-later
// auralith-compressor run as a real program on small generated films of many kinds: each run
// leaves the original's bytes as they were, or a result that is the whole film, and nothing else.
#include "CompressorTestSupport.h"
#include "shared/JsonParsing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/statvfs.h>

using gwk::test::ScopedTempDir;

namespace
{
/** The program under test: the one built beside this test, unless AURALITH_COMPRESSOR_UNDER_TEST
    names another build of it (to show what an earlier build does with the same cases). */
juce::String programUnderTest()
{
    // A variable set to an empty string counts as unset, so the run falls back to the program
    // built beside the test.
    if (const char* other = std::getenv ("AURALITH_COMPRESSOR_UNDER_TEST"); other != nullptr && *other != 0)
        return other;
    return AURALITH_COMPRESSOR_PROGRAM;
}

// What one run of the program leaves for the checks. The output holds both streams together, so a
// case can look for its message without knowing which stream it was printed to.
struct ProgramRun
{
    int exitCode = -1;
    bool timedOut = false;
    juce::String output;
};

// Puts the program in front of the arguments and waits for it to end. The working directory is the
// folder the caller will list afterwards, so a stray file written to a relative path shows up in
// that listing.
ProgramRun runCompressor (const juce::StringArray& args, const juce::File& cwd)
{
    juce::StringArray argv { programUnderTest() };
    argv.addArray (args);
    gwk::ProcessOptions options = gwk::ProcessOptions::captureOutputAndErrors();
    options.workingDirectory = cwd;
    // A hang guard (every case here takes a few seconds at most).
    const auto run = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(), argv, options, 240000);
    return { run.status.exitCode, run.timedOut, run.getOutputText() };
}

// Runs ffmpeg on options written as one line of text. Relative names resolve in `folder`, so a
// plain file name at the end of the options makes the file there. A failure is recorded here with
// the full command, and the returned bool lets the caller stop the test.
bool ffmpegMakes (const juce::String& options, const juce::File& folder)
{
    // -y and -nostdin keep ffmpeg from stopping to ask or reading the terminal, and the log level
    // keeps the captured text down to real errors.
    juce::StringArray args { "ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error" };
    // Splits at spaces, except inside double quotes. Only the double quote is given as a quote
    // character, so the single quotes within a filter expression reach ffmpeg untouched.
    args.addTokens (options, " ", "\"");
    // Two spaces in a row would give an empty argument, which ffmpeg would take for an output
    // name.
    args.removeEmptyStrings();
    // The split keeps the quotes around a token. No shell is there to remove them, so they would
    // become part of the path.
    for (auto& a : args)
        a = a.unquoted();
    gwk::ProcessOptions o = gwk::ProcessOptions::captureOutputAndErrors();
    o.workingDirectory = folder;
    const auto run = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(), args, o, 120000);
    EXPECT_TRUE (run.succeeded()) << args.joinIntoString (" ") << "\n" << run.getOutputText();
    return run.succeeded();
}

/** What a film holds, as a player would find it. */
struct Film
{
    // Stays false when ffprobe fails, and then the other fields keep their defaults and mean
    // nothing.
    bool readable = false;
    int frames = -1;           // decoded frames of the first video that is not a cover
    juce::String kinds;        // "video audio audio subtitle attachment picture" (an MP4's chapter/timecode tracks left out)
    juce::String creationTime; // up to the seconds
    juce::String pixelFormat, timecode;
    int width = 0, height = 0, chapters = 0;
    int indexedFrames = -1;    // the frames the container's index lists for that video (-1: it lists none)
};

/** A tag's value, whatever the case of its name (an MKV writes them in capitals). */
juce::String tagOf (const juce::var& owner, const char* name)
{
    // No tags, or no tag of that name, gives an empty string. A film without a date or timecode
    // therefore compares equal to a result that has none either.
    if (auto* tags = owner.getProperty ("tags", {}).getDynamicObject())
        for (const auto& tag : tags->getProperties())
            if (tag.name.toString().equalsIgnoreCase (name))
                return tag.value.toString();
    return {};
}

// Has ffprobe decode the whole file and sorts its JSON answer into a Film. Because of
// -count_frames, nb_read_frames is what really decoded, while nb_frames is only what the container
// claims; the two are kept apart so they can be compared.
Film filmOf (const juce::File& file)
{
    Film film;
    // Only standard output is captured here, since error text mixed into it would spoil the JSON.
    const auto run = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(),
                                         { "ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                           "format_tags=creation_time:stream=index,codec_type,codec_tag_string,pix_fmt,width,height,"
                                           "nb_frames,nb_read_frames:stream_disposition=attached_pic:stream_tags=timecode:chapter=id",
                                           "-of", "json", file.getFullPathName() },
                                         gwk::ProcessOptions::captureOutput(), 120000);
    if (! run.succeeded())
        return film;
    const auto json = gwk::parseJson (run.getOutputText());
    film.readable = true;
    // Nineteen characters reach to the end of the seconds: 2021-02-03T04:05:06.000000Z becomes
    // 2021-02-03T04:05:06, so containers that write fractions differently still compare equal.
    film.creationTime = tagOf (json.getProperty ("format", {}), "creation_time").substring (0, 19);
    if (const auto* chapters = json.getProperty ("chapters", {}).getArray())
        film.chapters = chapters->size();
    juce::StringArray kinds;
    if (const auto* streams = json.getProperty ("streams", {}).getArray())
    {
        for (const auto& s : *streams)
        {
            auto type = s.getProperty ("codec_type", {}).toString();
            const auto tag = s.getProperty ("codec_tag_string", {}).toString();
            // A cover is reported as a video stream. It has to be renamed before the check for the
            // first video below, or a cover listed first would be measured as if it were the film.
            if ((int) s.getProperty ("disposition", {}).getProperty ("attached_pic", 0) != 0)
                type = "picture";
            // The writer's own timecode and chapter tracks (the chapter track shows as a data stream
            // where the chapters point to it; a text track nothing points to is a subtitle).
            if (tag == "tmcd" || (tag == "text" && type == "data" && film.chapters > 0))
                continue;
            // Kinds are added in stream order, so a result with the same streams in another order
            // does not match.
            kinds.add (type);
            // frames is still negative only until the first real video is met, so later videos add
            // their kind but do not overwrite the measurements.
            if (type == "video" && film.frames < 0)
            {
                // A missing count reads as 0, which the test's check for more than zero frames
                // then catches in the input.
                film.frames = s.getProperty ("nb_read_frames", {}).toString().getIntValue();
                film.pixelFormat = s.getProperty ("pix_fmt", {}).toString();
                film.width = (int) s.getProperty ("width", 0);
                film.height = (int) s.getProperty ("height", 0);
                film.timecode = tagOf (s, "timecode");
                // Some containers give no count, and the field is then absent or not a number.
                // indexedFrames stays -1 in that case, and the comparison with the index is left
                // out.
                const auto indexed = s.getProperty ("nb_frames", {}).toString();
                if (indexed.isNotEmpty() && indexed.containsOnly ("0123456789"))
                    film.indexedFrames = indexed.getIntValue();
            }
        }
    }
    film.kinds = kinds.joinIntoString (" ");
    return film;
}

/** A small RAM file system mounted for the test (as root), unmounted at the end. */
struct ScopedTmpfs
{
    // Members are destroyed after the destructor's body has run, so the mount is gone before the
    // folder that holds its mount point is.
    ScopedTempDir holder;
    juce::File dir;
    bool mounted = false;
    juce::String why;

    // Tries the mount once and records the result without failing the test. The caller must look
    // at `mounted` before using `dir`, which is otherwise an ordinary folder with no size limit.
    explicit ScopedTmpfs (const juce::String& size)
    {
        dir = holder / "mnt";
        dir.createDirectory();
        const auto run = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(),
                                             { "mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir.getFullPathName() },
                                             gwk::ProcessOptions::captureOutputAndErrors(), 60000);
        mounted = run.succeeded();
        // Uses mount's own words if it ran, or the launcher's error if it could not be started.
        why = run.started ? run.getOutputText().trim() : run.errorText;
    }
    ~ScopedTmpfs()
    {
        // Without this check a failed mount would be followed by an umount of a plain folder.
        if (mounted)
            gwk::runAndCapture (gwk::ProcessLauncher::getSystem(), { "umount", dir.getFullPathName() },
                                gwk::ProcessOptions::captureOutputAndErrors(), 60000);
    }

    /** Fills the file system so that only about `bytes` stay free. */
    bool leaveFree (juce::int64 bytes) const
    {
        // Measures the free space and writes one file of zeros over all but `bytes` of it.
        // Whatever the test needs on the file system must be there already, because anything added
        // later eats into the part left free.
        struct statvfs info {};
        if (::statvfs (dir.getFullPathName().toRawUTF8(), &info) != 0)
            return false;
        // f_bavail counts blocks of f_frsize bytes. Both are widened before multiplying so that
        // the product cannot overflow a narrower type.
        const auto freeBytes = (juce::int64) info.f_bavail * (juce::int64) info.f_frsize;
        // With no more than `bytes` free there is nothing to fill, and the wanted state cannot be
        // reached.
        if (freeBytes <= bytes)
            return false;
        juce::FileOutputStream out (dir.getChildFile ("filler"));
        juce::HeapBlock<char> zeros (65536, true);
        // Writes 64 KiB at a time and then the remainder: for 100000 bytes to fill, one write of
        // 65536 and one of 34464.
        for (auto left = freeBytes - bytes; left > 0; left -= 65536)
            out.write (zeros, (size_t) juce::jmin ((juce::int64) 65536, left));
        // The stream buffers its writes, so an error in the last of them may only appear in the
        // status after the flush.
        out.flush();
        return out.getStatus().wasOk();
    }
};

// Fifteen frames of 160x120, the picture most cases start from.
const juce::String video1s ("-f lavfi -i testsrc=size=160x120:rate=15:duration=1");
// Lossless sources are large for what they show, which leaves room for a compressed result to be
// smaller. A result that is not smaller is not kept, so a tightly packed source would change a
// case's outcome.
const juce::String lossless ("-c:v libx264 -preset ultrafast -qp 0");
} // namespace

// Builds the shared ingredients, then takes each case through the same steps: make the input,
// measure it, run the program, and compare film, bytes and folder listings with the state before.
// A failed ASSERT ends the whole test, later cases included, so it is used for the preparation;
// the program's own behaviour is checked with EXPECT.
TEST (CompressorFilm, EachRunKeepsTheOriginalOrMakesTheWholeFilmAndLeavesNothingElse)
{
    ScopedTempDir sources;
    (sources / "lines.srt").replaceWithText ("1\n00:00:00,000 --> 00:00:00,500\nhello\n\n");
    (sources / "font.ttf").replaceWithText ("not really a font");
    (sources / "chapters.txt").replaceWithText (";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=One\n"
                                                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Two\n");
    ASSERT_TRUE (ffmpegMakes ("-f lavfi -i color=red:size=64x64:duration=0.1 -frames:v 1 cover.jpg", sources.get()));
    // A sensor track's samples, and a film with a key frame each second to cut from.
    (sources / "sensors.bin").replaceWithText (juce::String::repeatedString ("GPMD sample ", 300));
    // Key frames fall at 0, 1 and 2 s. The case that cuts at 1.5 s without re-encoding must
    // therefore carry the frames from 1 s on, and its edit list hides the first half second.
    ASSERT_TRUE (ffmpegMakes ("-f lavfi -i testsrc=size=160x120:rate=25:duration=3 -f lavfi -i sine=duration=3 -c:v libx264 "
                              "-preset ultrafast -qp 0 -g 25 -c:a aac gop.mp4",
                              sources.get()));
    // With a key frame every 50 frames at 25 fps, the next one after the start is due at 2 s. The
    // case that drops the first second thus begins between key frames.
    ASSERT_TRUE (ffmpegMakes ("-f lavfi -i testsrc=size=160x120:rate=25:duration=4 -c:v libx264 -preset veryfast -g 50 gop.ts",
                              sources.get()));
    // Quoted because ffmpegMakes splits at spaces, and the temporary folder's path may contain
    // one.
    const auto src = [&] (const char* name) { return (sources / name).getFullPathName().quoted(); };

    // Each outcome fixes what must be true of the input's bytes, of the output and of both folder
    // listings; the checks after the run branch on it.
    enum class Outcome
    {
        wholeFilmAtOutput, // exit 0, the original's bytes kept, the output is the whole film
        replaced,          // exit 0, the original is now the whole film, compressed
        keptNothingWritten // the original's bytes kept, nothing else there (exit 0: not smaller; 1: refused or failed)
    };
    // Rows fill these fields by position, and trailing ones may be left out. A new field belongs
    // at the end with a default, or the values in the existing rows shift onto the wrong members.
    struct Case
    {
        const char* name;
        juce::String file;      // the input's name
        juce::String make;      // ffmpeg options that make it (the input's name follows)
        juce::StringArray args; // after the input; "$OUT" is a folder for outputs
        Outcome outcome;
        // Empty means that the printed text is not checked.
        juce::String said = {}; // part of what the program prints
        int exitCode = 0;
        // For example, 0.9 leaves free nine tenths of the size that a trial run of the same film
        // produced.
        double leaveFreeOfResult = 0.0; // > 0: on a small file system with this part of the result's size free
        // When true, the input stays in the ordinary folder and only the output goes to the small
        // file system; otherwise the input itself lies there.
        bool outputOnTheSmallDisk = false;
        // The format expected of the result, not of the source: RGB and 4:2:2 inputs are expected
        // to come out as 4:2:0.
        juce::String pixelFormat = "yuv420p";
    };
    // Parts at 60, 20, 60 and 15 fps with a 1 s gap before the third: 360 frames over 12 s, of which a rate
    // guessed from the whole (about 30 fps) keeps only part of the 60 fps stretches.
    const juce::String vfr = "-f lavfi -i testsrc=size=160x120:rate=60:duration=6 -vf "
                             "\"setpts='if(lt(N,120),N/60,if(lt(N,180),2+(N-120)/20,if(lt(N,300),6+(N-180)/60,8+(N-300)/15)))/TB',"
                             "settb=1/1000\" -fps_mode passthrough -r 2400/79 -enc_time_base -1 -frames:v 360 -c:v libx264 "
                             "-preset ultrafast -pix_fmt yuv420p";
    // Has to be detailed enough for its compressed result to pass the minimum size checked below,
    // yet small enough to fit on the 4 MB file system.
    const juce::String noisyMkv = "-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -f lavfi -i sine=duration=2 "
                                  "-c:v libx264 -preset ultrafast -qp 10 -c:a aac";
    const juce::StringArray fastH264 { "-c", "h264", "--preset", "ultrafast", "--crf", "30" };
    // Takes the list by value and appends the fast H.264 settings, so a row's own options come
    // first. The trial run relies on this order to find the path after "-o" at index 1.
    const auto with = [&] (juce::StringArray a) { a.addArray (fastH264); return a; };

    // Rows that do not go through with() get the program's default codec, which the h265.avi row
    // expects to be H.265, unless they pass -c themselves. A row with neither "-o" nor "--replace"
    // expects its output beside the input.
    const Case cases[] = {
        { "disk full near the end of a --replace", "full.mkv", noisyMkv, with ({ "--replace" }), Outcome::keptNothingWritten,
          "the disk is full", 1, 0.9 },
        { "disk full half way through a --replace", "half.mkv", noisyMkv, with ({ "--replace" }), Outcome::keptNothingWritten,
          "the disk is full", 1, 0.5 },
        { "disk full at the end of an MP4 output", "tomp4.mkv", noisyMkv, with ({ "-o", "$SMALL/out.mp4" }),
          Outcome::keptNothingWritten, "the disk is full", 1, 0.9, true },
        { "a variable frame rate MKV", "vfr.mkv", vfr, with ({ "-o", "$OUT/vfr.mkv" }), Outcome::wholeFilmAtOutput },
        { "a variable frame rate MKV replaced", "vfr-r.mkv", vfr, { "--replace", "--preset", "ultrafast" }, Outcome::replaced },
        { "a phone's MP4 with its recording date", "phone.mp4",
          video1s + " " + lossless + " -metadata creation_time=2021-02-03T04:05:06Z", with ({}), Outcome::wholeFilmAtOutput },
        { "a MOV with its recording date, replaced", "phone.mov",
          video1s + " " + lossless + " -metadata creation_time=2021-02-03T04:05:06Z", with ({ "--replace" }), Outcome::replaced },
        { "an MKV with its recording date", "phone.mkv",
          video1s + " " + lossless + " -metadata creation_time=2021-02-03T04:05:06Z", with ({}), Outcome::wholeFilmAtOutput },
        { "an MP4 with subtitles", "subs.mp4", video1s + " -i " + src ("lines.srt") + " " + lossless + " -c:s mov_text",
          with ({}), Outcome::wholeFilmAtOutput },
        { "an MKV with two audios, two subtitles and a font", "many.mkv",
          video1s + " -f lavfi -i sine=duration=1 -f lavfi -i sine=f=300:duration=1 -i " + src ("lines.srt") + " -i "
              + src ("lines.srt") + " -map 0 -map 1 -map 2 -map 3 -map 4 " + lossless + " -c:a flac -c:s srt -attach "
              + src ("font.ttf") + " -metadata:s:t:0 mimetype=application/x-truetype-font",
          with ({}), Outcome::wholeFilmAtOutput },
        { "an MKV with a font and a cover, replaced", "cover.mkv",
          video1s + " -f lavfi -i sine=duration=1 -i " + src ("lines.srt") + " -map 0 -map 1 -map 2 " + lossless
              + " -c:a flac -attach " + src ("font.ttf") + " -metadata:s:t:0 mimetype=application/x-truetype-font -attach "
              + src ("cover.jpg") + " -metadata:s:t:1 mimetype=image/jpeg -metadata:s:t:1 filename=cover.jpg",
          with ({ "--replace" }), Outcome::replaced },
        { "AV1 into a MOV", "clip.mp4", video1s + " " + lossless, { "-o", "$OUT/clip.mov", "-c", "av1" },
          Outcome::keptNothingWritten, "AV1 video, which a mov file cannot hold", 1 },
        { "an MP4 with a cover, replaced", "cover.mp4",
          video1s + " -i " + src ("cover.jpg") + " -map 0 -map 1 -c:v:0 libx264 -preset ultrafast -qp 0 -c:v:1 mjpeg "
              "-disposition:v:1 attached_pic",
          with ({ "--replace" }), Outcome::replaced },
        { "an MP4 with a timecode and chapters, replaced", "timed.mp4",
          video1s + " -f ffmetadata -i " + src ("chapters.txt") + " -map 0 -map_chapters 1 " + lossless
              + " -timecode 01:00:00:00",
          with ({ "--replace" }), Outcome::replaced },
        { "an RGB source", "rgb.mkv", video1s + " -c:v libx264rgb -preset ultrafast -qp 0", { "--preset", "ultrafast" },
          Outcome::wholeFilmAtOutput },
        { "a 4:2:2 source", "p422.mp4", video1s + " " + lossless + " -pix_fmt yuv422p", { "--preset", "ultrafast" },
          Outcome::wholeFilmAtOutput },
        { "a 10-bit 4:2:2 source into H.265", "deep.mkv", video1s + " -c:v ffv1 -pix_fmt yuv422p10le", { "--preset", "ultrafast" },
          Outcome::wholeFilmAtOutput, {}, 0, 0.0, false, "yuv420p10le" },
        { "641 x 361 in H.264", "odd.mkv", "-f lavfi -i testsrc=size=641x361:rate=15:duration=1 -c:v ffv1",
          with ({ "-o", "$OUT/odd264.mkv" }), Outcome::wholeFilmAtOutput },
        { "641 x 361 in AV1", "odd1.mkv", "-f lavfi -i testsrc=size=641x361:rate=15:duration=1 -c:v ffv1",
          { "-o", "$OUT/oddav1.mkv", "-c", "av1", "--preset", "12" }, Outcome::wholeFilmAtOutput },
        { "an MPEG-TS recording (its times begin at 1.4 s) into an MP4", "rec.ts",
          video1s + " -f lavfi -i sine=duration=1 -c:v libx264 -preset ultrafast -qp 0 -c:a mp2", with ({ "-o", "$OUT/rec.mp4" }),
          Outcome::wholeFilmAtOutput },
        { "an MPEG-TS recording that begins without a key frame", "midway.ts",
          "-i " + src ("gop.ts") + " -ss 1 -map 0 -c copy -copyinkf -f mpegts", with ({ "-o", "$OUT/midway.mp4" }),
          Outcome::keptNothingWritten, "cannot be decoded in the original either: it begins without a key frame", 1 },
        { "an MP4 whose times begin 3 s in, replaced", "late.mp4", video1s + " " + lossless + " -output_ts_offset 3",
          with ({ "--replace" }), Outcome::replaced },
        { "an MP4 cut by its edit list (frames before the cut kept for decoding)", "cut.mp4",
          "-ss 1.5 -i " + src ("gop.mp4") + " -c copy", with ({}), Outcome::wholeFilmAtOutput },
        { "H.264 with B-frames in an AVI, replaced", "bframes.avi",
          video1s + " -f lavfi -i sine=duration=1 -c:v libx264 -preset veryfast -bf 3 -qp 0 -c:a mp3", with ({ "--replace" }),
          Outcome::replaced },
        { "HEVC in an AVI into an MP4", "hevc.avi",
          video1s + " -c:v libx265 -preset ultrafast -x265-params lossless=1:log-level=error -tag:v hvc1", with ({ "-o", "$OUT/hevc.mp4" }),
          Outcome::wholeFilmAtOutput },
        { "an MKV into an AVI", "toavi.mkv", video1s + " -f lavfi -i sine=duration=1 " + lossless + " -c:a mp3",
          with ({ "-o", "$OUT/toavi.avi" }), Outcome::wholeFilmAtOutput },
        { "an AVI replaced with H.265, which AVI cannot hold", "h265.avi", video1s + " " + lossless,
          { "--replace", "--preset", "ultrafast" }, Outcome::keptNothingWritten, "H.265 video, which an avi file cannot hold", 1 },
        { "an MP4 with a timecode into an MKV", "tc.mp4", video1s + " " + lossless + " -timecode 01:02:03:04",
          with ({ "-o", "$OUT/tc.mkv" }), Outcome::wholeFilmAtOutput },
        { "a GoPro-style MOV with a sensor track, replaced", "gopro.mov",
          video1s + " -f data -i " + src ("sensors.bin") + " -map 0 -map 1 " + lossless + " -c:d copy -tag:d gpmd",
          with ({ "--replace" }), Outcome::replaced },
        { "a GoPro-style MOV into an MP4, which cannot hold its sensor track", "gopro2.mov",
          video1s + " -f data -i " + src ("sensors.bin") + " -map 0 -map 1 " + lossless + " -c:d copy -tag:d gpmd",
          with ({ "-o", "$OUT/gopro.mp4" }), Outcome::keptNothingWritten, "1 data stream (GoPro MET gpmd), which a mp4 file cannot hold", 1 },
        { "an MKV with PCM and FLAC audio into an MP4", "pcm.mkv",
          video1s + " -f lavfi -i sine=duration=1 -f lavfi -i sine=f=300:duration=1 -map 0 -map 1 -map 2 " + lossless
              + " -c:a:0 pcm_s16le -c:a:1 flac",
          with ({ "-o", "$OUT/pcm.mp4" }), Outcome::keptNothingWritten,
          "2 audio streams (pcm_s16le, flac), which a mp4 file cannot hold", 1 },
        { "an already small H.265 file, replaced", "small.mp4",
          video1s + " -c:v libx265 -preset ultrafast -crf 40 -x265-params log-level=error",
          { "--replace", "--preset", "ultrafast", "--crf", "20" }, Outcome::keptNothingWritten, "larger by " },
    };

    // Cases that need a mount the machine does not allow are gathered here, so the others still
    // run.
    juce::String skipped;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // New folders for each case, so nothing left by one run can appear in the listings of the
        // next.
        ScopedTempDir work, outputs;
        auto args = c.args;
        // Owned by the loop body, so the file system is unmounted at the end of each case, also
        // when the case leaves early.
        std::unique_ptr<ScopedTmpfs> small;
        auto folder = work.get();
        if (c.leaveFreeOfResult > 0.0)
        {
            small = std::make_unique<ScopedTmpfs> ("4m");
            if (! small->mounted)
            {
                skipped << c.name << " (a small file system cannot be mounted here: " << small->why << ")\n";
                continue;
            }
            if (! c.outputOnTheSmallDisk)
                folder = small->dir;
        }
        // The table is built before these folders exist, so its placeholders are filled in now, on
        // this case's own copy of the arguments.
        for (auto& a : args)
            a = a.replace ("$OUT", outputs.get().getFullPathName())
                    .replace ("$SMALL", small != nullptr ? small->dir.getFullPathName() : juce::String());

        const auto input = folder.getChildFile (c.file);
        // The input is made among the sources, where its ingredients lie, and then moved, so
        // ffmpeg leaves nothing in the folder that is checked later.
        ASSERT_TRUE (ffmpegMakes (c.make + " " + c.file.quoted(), sources.get()));
        ASSERT_TRUE ((sources / c.file).moveFileTo (input));
        const auto before = filmOf (input);
        // Without this, two unreadable films would compare equal field by field and a case could
        // pass without showing anything.
        ASSERT_TRUE (before.readable && before.frames > 0);
        // Read before the run, since the program may write a new film under the same name.
        juce::MemoryBlock bytesBefore;
        input.loadFileAsData (bytesBefore);

        if (small != nullptr)
        {
            // How large the result is, found on a roomy disk; then the small one keeps only part of that free.
            ScopedTempDir dry;
            const auto dryInput = dry / c.file;
            ASSERT_TRUE (input.copyFileTo (dryInput));
            // The result keeps the input's extension, dot included (full.mkv gives result.mkv),
            // because the container affects the size.
            auto dryArgs = with ({ "-o", (dry / ("result" + c.file.fromLastOccurrenceOf (".", true, false))).getFullPathName() });
            // The one output on the small disk is an MP4, so the trial must write an MP4 too. This
            // comes before the input is inserted at the front, which moves every index up by one.
            if (c.outputOnTheSmallDisk)
                dryArgs.set (1, (dry / "result.mp4").getFullPathName());
            dryArgs.insert (0, dryInput.getFullPathName());
            const auto dryRun = runCompressor (dryArgs, dry.get());
            ASSERT_EQ (dryRun.exitCode, 0) << dryRun.output;
            juce::int64 resultSize = 0;
            for (const auto& name : gwk::test::listFolder (dry.get()))
                if (name.startsWith ("result"))
                    resultSize = dry.get().getChildFile (name).getSize();
            // File systems hand out space in whole blocks, so with a very small result the part
            // held back could vanish in the rounding. With a 100000-byte result and 0.9, about
            // 10000 bytes are missing.
            ASSERT_GT (resultSize, 16384);
            // The input is already in place, so its own size is not counted as free.
            ASSERT_TRUE (small->leaveFree ((juce::int64) ((double) resultSize * c.leaveFreeOfResult)));
        }
        // Listed after the input and any filler file are there, so both belong to the expected
        // contents.
        const auto folderBefore = gwk::test::listFolder (folder);
        const auto outputsBefore = gwk::test::listFolder (outputs.get());

        auto argv = args;
        argv.insert (0, input.getFullPathName());
        const auto run = runCompressor (argv, folder);
        EXPECT_FALSE (run.timedOut);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        if (c.said.isNotEmpty())
        {
            EXPECT_TRUE (run.output.contains (c.said)) << run.output;
        }

        // The whole film, wherever it is now: its frames, streams, date, chapters, timecode, and 4:2:0 at even sizes.
        const auto expectWholeFilm = [&] (const juce::File& f)
        {
            // Decodes the film again and holds it against the measurements of the input. Only the
            // pixel format is compared with the case instead, since it may change on purpose.
            const auto film = filmOf (f);
            EXPECT_TRUE (film.readable) << f.getFullPathName();
            EXPECT_EQ (film.frames, before.frames);
            EXPECT_EQ (film.kinds, before.kinds);
            EXPECT_EQ (film.creationTime, before.creationTime);
            EXPECT_EQ (film.chapters, before.chapters);
            EXPECT_EQ (film.timecode, before.timecode);
            EXPECT_EQ (film.pixelFormat, c.pixelFormat);
            // Every frame the container's index lists is one a player shows, but for the empty one an AVI
            // writer puts before B-frames.
            if (film.indexedFrames >= 0)
            {
                // For 15 decoded frames an index of 16 passes and one of 17 does not.
                EXPECT_LE (film.indexedFrames, film.frames + 1);
            }
            // An odd size has to grow to an even one: 641 x 361 may become 642 x 362, while 640 x
            // 360 fails because it loses a column and a row of the picture.
            EXPECT_TRUE (film.width % 2 == 0 && film.height % 2 == 0 && film.width >= before.width && film.height >= before.height)
                << film.width << " x " << film.height;
        };
        juce::MemoryBlock bytesAfter;
        // If the input has vanished the block stays empty. That differs from the bytes before, so
        // the kept cases fail here and the replaced ones fail when the film is probed.
        input.loadFileAsData (bytesAfter);
        if (c.outcome == Outcome::replaced)
        {
            EXPECT_FALSE (bytesAfter == bytesBefore) << "not replaced";
            expectWholeFilm (input);
            // The same names as before mean that the new film took over the old name and no
            // working file stayed beside it.
            EXPECT_EQ (gwk::test::listFolder (folder), folderBefore);
            EXPECT_EQ (gwk::test::listFolder (outputs.get()), outputsBefore);
            continue;
        }

        EXPECT_TRUE (bytesAfter == bytesBefore) << "the original's bytes changed";
        // Grows by one name only when the output belongs beside the input; otherwise the folder
        // must be just as it was.
        auto expectedFolder = folderBefore;
        juce::File output;
        if (c.outcome == Outcome::wholeFilmAtOutput)
        {
            // Without "-o" the name is derived from the input: phone.mp4 gives
            // phone_compressed.mp4 in the same folder.
            output = args.contains ("-o") ? juce::File (args[args.indexOf ("-o") + 1])
                                               : folder.getChildFile (input.getFileNameWithoutExtension() + "_compressed"
                                                                      + input.getFileExtension());
            EXPECT_TRUE (output.existsAsFile()) << run.output;
            // A missing output has been reported already, and probing it would only add a string
            // of further failures.
            if (output.existsAsFile())
                expectWholeFilm (output);
            if (output.getParentDirectory() == folder)
            {
                expectedFolder.add (output.getFileName());
                // String arrays are compared position by position, so the added name must be
                // sorted into place to match the listing.
                expectedFolder.sort (false);
            }
            else
            {
                // An output sent elsewhere must be alone in its folder, with no partial or
                // temporary file next to it.
                EXPECT_EQ (gwk::test::listFolder (outputs.get()), juce::StringArray { output.getFileName() });
            }
        }
        EXPECT_EQ (gwk::test::listFolder (folder), expectedFolder);
        if (c.outcome != Outcome::wholeFilmAtOutput)
        {
            EXPECT_EQ (gwk::test::listFolder (outputs.get()), outputsBefore);
        }
        if (small != nullptr && c.outputOnTheSmallDisk)
        {
            // The small disk is not the input's folder in this case, so it needs its own check
            // that the failed output was removed. Where the input lies on it, the folder
            // comparison above already covers this.
            EXPECT_EQ (gwk::test::listFolder (small->dir), juce::StringArray { "filler" });
        }
    }

    // Marks the test as skipped even though the remaining cases ran, so the gap is visible.
    // Failures recorded earlier still make it count as failed.
    if (skipped.isNotEmpty())
        GTEST_SKIP() << "not run:\n" << skipped;
}
