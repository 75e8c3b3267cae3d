// SPDX-License-Identifier: GPL-3.0-or-later
// Small generated originals whose streams, tags, pictures and permissions the compressor
// must keep, or refuse before it encodes: for each, the original's bytes are unchanged or the
// result holds what the original held, and nothing else is left.
#include "compressor/CompressorEngine.h"
#include "CompressorTestSupport.h"
#include "shared/JsonParsing.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using gwk::CompressionConfig;
using gwk::CompressionResult;
using gwk::CompressorEngine;
using gwk::ProcessLauncher;
using gwk::ProcessOptions;
using gwk::test::ScopedTempDir;

namespace
{
// Films are generated with ffmpeg, put through the compressor and read back with ffprobe, getfacl
// and getfattr as lists and strings that can be compared. The main test walks a table: a row
// builds its film in a fresh folder, the film's bytes and permissions are recorded, the engine
// runs, and the outcome is judged as a refusal, a replacement or a separate output. The recording
// has to come after the film is built and before the engine starts, since a replacement puts new
// content under the same name. The second test runs the compressor program as another user and
// needs root.
juce::String run (const juce::StringArray& args, bool* ok = nullptr)
{
    const auto r = gwk::runAndCapture (ProcessLauncher::getSystem(), args, ProcessOptions::captureOutputAndErrors(), 120000);
    if (ok != nullptr)
        *ok = r.succeeded();
    return r.getOutputText();
}

/** Runs ffmpeg to make a fixture; fails the test when it fails. */
void ffmpeg (juce::StringArray args)
{
    juce::StringArray all { "ffmpeg", "-y", "-hide_banner", "-loglevel", "error" };
    all.addArray (args);
    args = all;
    bool ok = false;
    const auto text = run (args, &ok);
    // ASSERT_TRUE returns from this helper alone and its caller carries on, which is why the table
    // test asks HasFatalFailure after building a film.
    ASSERT_TRUE (ok) << args.joinIntoString (" ") << "\n" << text;
}

juce::var probe (const juce::File& f, const juce::StringArray& extra)
{
    juce::StringArray args { "ffprobe", "-v", "error" };
    args.addArray (extra);
    args.addArray ({ "-of", "json", f.getFullPathName() });
    // Standard output alone is captured here, unlike in run(), so that ffprobe's error messages
    // cannot end up in the middle of the JSON.
    const auto r = gwk::runAndCapture (ProcessLauncher::getSystem(), args, ProcessOptions::captureOutput(), 120000);
    return gwk::parseJson (r.getOutputText());
}

/** "video hevc", "subtitle mov_text", ... and "chapters N". */
juce::StringArray holdings (const juce::File& f)
{
    // The JSON stays in a local variable because the array pointers below point into data it keeps
    // alive.
    const auto json = probe (f, { "-show_entries", "stream=codec_type,codec_name:chapter=id" });
    juce::StringArray out;
    if (const auto* streams = json.getProperty ("streams", {}).getArray())
        for (const auto& s : *streams)
            out.add (s.getProperty ("codec_type", {}).toString() + " " + s.getProperty ("codec_name", {}).toString());
    const auto* chapters = json.getProperty ("chapters", {}).getArray();
    // The chapter count is added even when it is zero, so a film with one H.265 stream and no
    // chapters gives "video hevc", "chapters 0", and a file without readable streams still gives
    // one entry.
    out.add ("chapters " + juce::String (chapters != nullptr ? chapters->size() : 0));
    return out;
}

juce::var formatTags (const juce::File& f)
{
    // These are the tags of the container as a whole; tags of a single stream come from
    // firstVideoStream(). If a level of the JSON is absent, the result is an empty var, on which
    // later lookups return their defaults.
    return probe (f, { "-show_entries", "format_tags" }).getProperty ("format", {}).getProperty ("tags", {});
}

juce::var firstVideoStream (const juce::File& f)
{
    const auto json = probe (f, { "-select_streams", "v:0", "-show_entries", "stream=pix_fmt,field_order:stream_tags" });
    const auto* streams = json.getProperty ("streams", {}).getArray();
    // The element is returned as a var of its own, which shares ownership of the object, so it
    // outlives the local JSON. A file with no video stream gives an empty var instead of an
    // out-of-range access.
    return streams != nullptr && ! streams->isEmpty() ? streams->getReference (0) : juce::var();
}

/** The first decoded picture of the first video stream. */
juce::var firstFrame (const juce::File& f)
{
    // The interval "%+#1" ends reading after one packet from the start, so ffprobe does not decode
    // the rest of the film.
    const auto json = probe (f, { "-select_streams", "v:0", "-read_intervals", "%+#1", "-show_entries",
                                  "frame=interlaced_frame,top_field_first:frame_side_data" });
    const auto* frames = json.getProperty ("frames", {}).getArray();
    return frames != nullptr && ! frames->isEmpty() ? frames->getReference (0) : juce::var();
}

juce::StringArray sideDataTypes (const juce::var& frame)
{
    // A frame without side data, or the empty var from firstFrame(), leads to an empty list, so a
    // check with contains() then fails as it should.
    juce::StringArray types;
    if (const auto* list = frame.getProperty ("side_data_list", {}).getArray())
        for (const auto& d : *list)
            types.add (d.getProperty ("side_data_type", {}).toString());
    return types;
}

juce::String permissionsOf (const juce::File& f)
{
    // The -c option leaves out getfacl's header, so owner, group and the setgid bit are taken from
    // stat below. Numeric ids (-n) keep the text independent of user names, and --absolute-names
    // avoids getfattr's notice about removed leading slashes, which run() would capture too.
    return run ({ "getfacl", "-c", "-n", f.getFullPathName() }) + run ({ "getfattr", "-d", "--absolute-names", f.getFullPathName() })
           + [&]
           {
               struct stat st {};
               ::stat (f.getFullPathName().toRawUTF8(), &st);
               // The mask 07777 keeps the setuid, setgid and sticky bits along with the nine
               // permission bits. The value is written in hexadecimal, so mode 02664 (octal)
               // appears as 5b4; that is enough here because the text is only compared with
               // another text from this function.
               return "owner " + juce::String ((int) st.st_uid) + " group " + juce::String ((int) st.st_gid) + " mode "
                      + juce::String::toHexString ((int) (st.st_mode & 07777));
           }();
}

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return mb;
}

/** A film whose re-encode is smaller than it (lossless H.264), with optional extra inputs. */
juce::StringArray losslessFilm (const juce::String& size = "64x64", const juce::String& filter = {})
{
    // Just the input half of the command line is built: ten pictures (10 per second for 1 s). The
    // lossless encoder settings and the output name come from the caller. The filter text is glued
    // to the end of the source description, so it must start with a comma, as in ",setfield=bff".
    juce::StringArray args { "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=10:duration=1" + filter };
    return args;
}

/** An HDR10 H.265 film with mastering-display and content-light records inside the stream. */
void makeHdr10Film (const juce::File& f, bool lossless)
{
    auto args = losslessFilm();
    // Both prefixes end in a colon because the x265 options are one colon-separated string. The
    // luminance pair is in units of 0.0001 cd/m², so L(10000000,1) means a peak of 1000 cd/m² and
    // a minimum of 0.0001 cd/m². The lossless form serves the jobs that must succeed, the other
    // one the job that is refused.
    args.addArray ({ "-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params",
                     juce::String (lossless ? "log-level=error:lossless=1:" : "log-level=error:")
                         + "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)"
                           "L(10000000,1):max-cll=1000,400:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc",
                     f.getFullPathName() });
    ffmpeg (args);
}

/** The result's first picture still carries both HDR brightness records. */
void expectHdrRecords (const juce::File& result)
{
    // The names must match ffprobe's wording exactly. Presence is what is tested; the numbers
    // inside the records are not compared, and the whole frame is printed when a record is absent.
    const auto frame = firstFrame (result);
    EXPECT_TRUE (sideDataTypes (frame).contains ("Mastering display metadata")) << juce::JSON::toString (frame);
    EXPECT_TRUE (sideDataTypes (frame).contains ("Content light level metadata")) << juce::JSON::toString (frame);
}

void writeText (const juce::File& f, const juce::String& text)
{
    ASSERT_TRUE (f.replaceWithText (text));
}

// With a time base of 1/1000 the times are milliseconds: the chapters cover 0 to 0.5 s and 0.5 to
// 1 s, which together fill the one-second film.
const char* const chapterList = ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=One\n"
                                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Two\n";
// The single cue runs from 0.1 s to 0.8 s and so lies inside the one-second film.
const char* const subtitleText = "1\n00:00:00,100 --> 00:00:00,800\nHello there\n";

/** A film `f` with `subtitleTracks` copies of a subtitle track in `subtitleCodec` and two chapters, as
    ffmpeg writes them by default (in a MOV both tracks are tagged "text"). */
void makeFilmWithSubtitlesAndChapters (const juce::File& dir, const juce::File& f, int subtitleTracks,
                                       const juce::String& subtitleCodec)
{
    const auto srt = dir.getChildFile ("s.srt"), chapters = dir.getChildFile ("chapters.txt");
    writeText (srt, subtitleText);
    writeText (chapters, chapterList);
    auto args = losslessFilm();
    // Input numbers follow the order of the -i options: 0 is the generated picture, 1 the
    // subtitles, 2 the chapter list. Once -map is used, ffmpeg no longer picks streams by itself,
    // so the video has to be mapped explicitly as well.
    args.addArray ({ "-i", srt.getFullPathName(), "-i", chapters.getFullPathName(), "-map", "0" });
    // Mapping input 1 repeatedly makes separate tracks out of the same text: a count of 2 gives
    // "-map 1 -map 1" and two subtitle streams.
    for (int i = 0; i < subtitleTracks; ++i)
        args.addArray ({ "-map", "1" });
    args.addArray ({ "-map_chapters", "2", "-c:v", "libx264", "-qp", "0", "-c:s", subtitleCodec, f.getFullPathName() });
    ffmpeg (args);
    // The helper files have to go before the job starts, because the test later expects the folder
    // to hold nothing but the film and, where one is named, the output.
    srt.deleteFile();
    chapters.deleteFile();
}

/** An interlaced H.264 film whose pictures show their bottom field first. */
void makeBottomFieldFirstFilm (const juce::File& f)
{
    // The order is stated twice: setfield marks the pictures leaving the filter, and bff=1 tells
    // the encoder to code them that way. The +ildct+ilme flags switch on interlaced coding.
    auto args = losslessFilm ("64x64", ",setfield=bff");
    args.addArray ({ "-flags", "+ildct+ilme", "-c:v", "libx264", "-qp", "0", "-x264-params", "bff=1", f.getFullPathName() });
    ffmpeg (args);
}

/** The field order the container states for its first video ("tt", "bb", ...; "progressive"). */
juce::String fieldOrderOf (const juce::File& f)
{
    return firstVideoStream (f).getProperty ("field_order", {}).toString();
}

// The rows below fill this struct by position, so a field that is added or moved shifts the
// meaning of the values in the existing rows.
struct Case
{
    const char* name;
    juce::String original, output; // output empty: --replace
    juce::String codec;
    // Builds the film at the given path. Other files it needs must be removed again or kept
    // outside the folder, or the folder listing at the end of the case fails.
    std::function<void (const juce::File& folder, const juce::File& original)> make;
    /** Empty: the job is to succeed. Else a part of the refusal that must be named. */
    juce::String refusal;
    // Extra checks for a job that succeeds; may be empty when the common checks are enough, as for
    // the ACL row. For a replacement both arguments name the same file, so the old content can no
    // longer be read through the first one.
    std::function<void (const juce::File& original, const juce::File& result)> check;
    // Empty means an engine on the system launcher with its default limits; the row with the slow
    // listing supplies its own.
    std::function<CompressorEngine()> engine;
};
} // namespace

// The rows share one test body, so a film that cannot be built ends the test and the later rows do
// not run, whereas a failed EXPECT lets the remaining rows go on.
TEST (CompressorKeeps, EveryStreamTagPictureAndPermissionOrRefusesFirst)
{
    const std::vector<Case> cases = {
        // MOV as ffmpeg writes it by default: subtitles and the chapter track are both "text".
        { "default MOV with subtitles and chapters, replaced", "film.mov", {}, "h265",
          [] (const juce::File& dir, const juce::File& f) { makeFilmWithSubtitlesAndChapters (dir, f, 1, "mov_text"); },
          {},
          [] (const juce::File&, const juce::File& result)
          { EXPECT_EQ (holdings (result), (juce::StringArray { "video hevc", "subtitle mov_text", "data bin_data", "chapters 2" })); },
          {} },
        { "default MOV with subtitles and chapters, to MKV", "film.mov", "out.mkv", "h265",
          [] (const juce::File& dir, const juce::File& f) { makeFilmWithSubtitlesAndChapters (dir, f, 1, "mov_text"); },
          {},
          [] (const juce::File&, const juce::File& result)
          { EXPECT_EQ (holdings (result), (juce::StringArray { "video hevc", "subtitle subrip", "chapters 2" })); },
          {} },
        { "MKV with subtitles and chapters, to MOV", "film.mkv", "out.mov", "h264",
          [] (const juce::File& dir, const juce::File& f) { makeFilmWithSubtitlesAndChapters (dir, f, 2, "srt"); },
          {},
          [] (const juce::File&, const juce::File& result)
          {
              // Both subtitle tracks must arrive, converted to the text format MOV uses. The data
              // stream is the track in which MOV stores chapter titles; the MKV result in the row
              // above has no such stream.
              EXPECT_EQ (holdings (result),
                         (juce::StringArray { "video h264", "subtitle mov_text", "subtitle mov_text", "data bin_data", "chapters 2" }));
          },
          {} },

        // Transparency no encoder here keeps: refused, naming it.
        { "PNG RGBA MOV, replaced", "alpha.mov", {}, "h265",
          [] (const juce::File&, const juce::File& f)
          {
              // The alpha expression makes columns 0 to 31 transparent and columns 32 to 63
              // opaque: X=31 gives 0, X=32 gives 255. The inner quotes keep the commas of the
              // expressions from being read as separators between filters.
              auto args = losslessFilm ("64x64", ",format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,32),0,255)'");
              args.addArray ({ "-c:v", "png", f.getFullPathName() });
              ffmpeg (args);
          },
          "alpha channel", {}, {} },
        { "FFV1 yuva MKV", "alpha.mkv", "out.mkv", "h265",
          [] (const juce::File&, const juce::File& f)
          {
              // The test picture has no transparent parts, so the alpha plane is opaque
              // throughout. The refusal therefore has to follow from the presence of the plane and
              // not from its content.
              auto args = losslessFilm ("64x64", ",format=yuva420p");
              args.addArray ({ "-c:v", "ffv1", f.getFullPathName() });
              ffmpeg (args);
          },
          "alpha channel", {}, {} },
        { "VP9 with alpha in WebM, to AV1", "alpha.webm", "out.webm", "av1",
          [] (const juce::File&, const juce::File& f)
          {
              // WebM stores the alpha of VP9 apart from the main picture data, so the pixel format
              // reported for the stream need not reveal it.
              auto args = losslessFilm ("64x64", ",format=yuva420p");
              args.addArray ({ "-c:v", "libvpx-vp9", "-lossless", "1", f.getFullPathName() });
              ffmpeg (args);
          },
          "alpha channel", {}, {} },

        // A phone's keyed QuickTime tags.
        { "MOV with mdta keys, replaced", "phone.mov", {}, "h265",
          [] (const juce::File&, const juce::File& f)
          {
              auto args = losslessFilm();
              // Without use_metadata_tags, ffmpeg's MOV writer would leave out keys it has no
              // fixed place for, and the film would lack the very tags this row is about.
              args.addArray ({ "-c:v", "libx264", "-qp", "0", "-movflags", "use_metadata_tags",
                               "-metadata", "com.apple.quicktime.location.ISO6709=+52.5200+013.4050+034.000/",
                               "-metadata", "com.apple.quicktime.make=Apple", "-metadata", "com.apple.quicktime.model=iPhone 12",
                               "-metadata", "com.apple.quicktime.creationdate=2024-05-01T10:00:00+0200",
                               "-metadata", "creation_time=2024-05-01T08:00:00Z", f.getFullPathName() });
              ffmpeg (args);
          },
          {},
          [] (const juce::File&, const juce::File& result)
          {
              const auto tags = formatTags (result);
              EXPECT_EQ (tags.getProperty ("com.apple.quicktime.location.ISO6709", {}).toString(), "+52.5200+013.4050+034.000/");
              EXPECT_EQ (tags.getProperty ("com.apple.quicktime.make", {}).toString(), "Apple");
              EXPECT_EQ (tags.getProperty ("com.apple.quicktime.model", {}).toString(), "iPhone 12");
              EXPECT_EQ (tags.getProperty ("com.apple.quicktime.creationdate", {}).toString(), "2024-05-01T10:00:00+0200");
              // Only the beginning is compared because ffprobe prints fractions of a second after
              // it. The creationdate above names the same moment with an offset: 10:00 at +0200 is
              // 08:00 UTC.
              EXPECT_TRUE (tags.getProperty ("creation_time", {}).toString().startsWith ("2024-05-01T08:00:00"));
          },
          {} },

        // What a writer counted of the old video is not copied onto the new one.
        { "MKV with statistics tags", "counted.mkv", "out.mkv", "h265",
          [] (const juce::File&, const juce::File& f)
          {
              auto args = losslessFilm();
              // The numbers are deliberately not those of the film, so they cannot be mistaken for
              // fresh counts. The _STATISTICS_TAGS entry lists the names of the other counting
              // tags.
              args.addArray ({ "-c:v", "libx264", "-qp", "0", "-metadata:s:v:0", "BPS=123456", "-metadata:s:v:0",
                               "NUMBER_OF_BYTES=999", "-metadata:s:v:0", "_STATISTICS_TAGS=BPS NUMBER_OF_BYTES",
                               "-metadata:s:v:0", "title=Main", f.getFullPathName() });
              ffmpeg (args);
          },
          {},
          [] (const juce::File&, const juce::File& result)
          {
              const auto tags = firstVideoStream (result).getProperty ("tags", {});
              EXPECT_FALSE (tags.hasProperty ("BPS"));
              EXPECT_FALSE (tags.hasProperty ("NUMBER_OF_BYTES"));
              EXPECT_FALSE (tags.hasProperty ("_STATISTICS_TAGS"));
              // The title shows that the counting tags were taken out selectively. It also guards
              // the three checks above, which would pass on an empty tag list too.
              EXPECT_EQ (tags.getProperty ("title", {}).toString(), "Main");
          },
          {} },

        // Who may read and write it: an extra user's write entry, a user who is denied, user attributes.
        { "file with an ACL deny entry and user attributes, replaced", "shared.mp4", {}, "h265",
          [] (const juce::File&, const juce::File& f)
          {
              auto args = losslessFilm();
              args.addArray ({ "-c:v", "libx264", "-qp", "0", f.getFullPathName() });
              ffmpeg (args);
              bool ok = false;
              // The owning group gets r-- while the mask is rw-, so the file's mode shows group
              // write although the owning group may not write. A copy of the mode bits alone would
              // lose that difference along with the entries for the two named users.
              const auto said = run ({ "setfacl", "-m", "u:nobody:---,u:daemon:rw-,g::r--,m::rw-", f.getFullPathName() }, &ok);
              ASSERT_TRUE (ok) << said;
              run ({ "setfattr", "-n", "user.origin", "-v", "camera-7", f.getFullPathName() }, &ok);
              ASSERT_TRUE (ok);
              run ({ "setfattr", "-n", "user.xdg.tags", "-v", "holiday,beach", f.getFullPathName() }, &ok);
              ASSERT_TRUE (ok);
              // On a file with an extended ACL the group digit of chmod sets the mask and leaves
              // the owning group's entry alone, so 6 keeps the mask at rw-. The leading 2 adds the
              // setgid bit, which must survive the replacement as well.
              ASSERT_EQ (::chmod (f.getFullPathName().toRawUTF8(), 02664), 0);
          },
          {}, {}, {} },

        // HDR10: mastering display and content light level records inside the H.265 stream.
        { "HDR10 H.265 with in-stream records, to H.265", "hdr.mp4", "out.mp4", "h265",
          [] (const juce::File&, const juce::File& f) { makeHdr10Film (f, true); },
          {},
          [] (const juce::File&, const juce::File& result)
          {
              expectHdrRecords (result);
              // The 10-bit format must stay; the brightness records alone would not show a drop to
              // 8 bits.
              EXPECT_EQ (firstVideoStream (result).getProperty ("pix_fmt", {}).toString(), "yuv420p10le");
          },
          {} },
        { "HDR10 H.265 with in-stream records, to AV1", "hdr.mp4", "out.mkv", "av1",
          [] (const juce::File&, const juce::File& f) { makeHdr10Film (f, true); },
          {},
          [] (const juce::File&, const juce::File& result)
          {
              expectHdrRecords (result);
          },
          {} },
        { "HDR10 H.265 with in-stream records, to H.264", "hdr.mp4", "out.mp4", "h264",
          [] (const juce::File&, const juce::File& f) { makeHdr10Film (f, false); },
          "HDR brightness records", {}, {} },

        // Interlaced: the fields stay fields, or the run refuses.
        { "interlaced H.264, to H.264", "fields.mp4", "out.mkv", "h264",
          [] (const juce::File&, const juce::File& f)
          {
              auto args = losslessFilm ("64x64", ",setfield=tff");
              args.addArray ({ "-flags", "+ildct+ilme", "-c:v", "libx264", "-qp", "0", f.getFullPathName() });
              ffmpeg (args);
          },
          {},
          [] (const juce::File& original, const juce::File& result)
          {
              const auto frame = firstFrame (result);
              EXPECT_EQ ((int) frame.getProperty ("interlaced_frame", 0), 1) << juce::JSON::toString (frame);
              // The expected value is read from the original instead of being fixed. The two
              // defaults differ (0 for the result, -1 for the original), so a property absent from
              // both files fails the comparison.
              EXPECT_EQ ((int) frame.getProperty ("top_field_first", 0), (int) firstFrame (original).getProperty ("top_field_first", -1))
                  << juce::JSON::toString (frame);
          },
          {} },
        // Bottom field first stays bottom field first (the encoder on its own makes every picture
        // top field first), in the container's own record too.
        { "interlaced H.264 bottom field first, to H.264 MKV", "fields.mp4", "out.mkv", "h264",
          [] (const juce::File&, const juce::File& f) { makeBottomFieldFirstFilm (f); },
          {},
          [] (const juce::File&, const juce::File& result) { EXPECT_EQ (fieldOrderOf (result), "bb"); },
          {} },
        { "interlaced H.264 bottom field first, replaced", "fields.mp4", {}, "h264",
          [] (const juce::File&, const juce::File& f) { makeBottomFieldFirstFilm (f); },
          {},
          [] (const juce::File&, const juce::File& result) { EXPECT_EQ (fieldOrderOf (result), "bb"); },
          {} },
        { "interlaced H.264, to H.265", "fields.mp4", "out.mp4", "h265",
          [] (const juce::File&, const juce::File& f)
          {
              auto args = losslessFilm ("64x64", ",setfield=tff");
              args.addArray ({ "-flags", "+ildct+ilme", "-c:v", "libx264", "-qp", "0", f.getFullPathName() });
              ffmpeg (args);
          },
          "interlaced", {}, {} },

        // Smaller than the AV1 encoder takes: said before anything runs.
        { "3x3 video, to AV1", "tiny.mp4", "out.mp4", "av1",
          [] (const juce::File&, const juce::File& f)
          {
              auto args = losslessFilm ("3x3");
              // The container is named with -f because ffmpeg would otherwise choose one from the
              // .mp4 ending.
              args.addArray ({ "-c:v", "ffv1", "-f", "mov", f.getFullPathName() });
              ffmpeg (args);
          },
          "64x64", {}, {} },

        // A packet listing that keeps working (it says something at least every 0.2 s) for longer
        // than the probe limit (2 s here) in all.
        { "slow ffprobe listing", "film.mp4", "out.mp4", "h265",
          [] (const juce::File&, const juce::File& f)
          {
              auto args = losslessFilm();
              args.addArray ({ "-c:v", "libx264", "-qp", "0", f.getFullPathName() });
              ffmpeg (args);
          },
          {}, {},
          []
          {
              // These objects are static because the returned engine runs after this lambda has
              // ended and still needs the launcher and the script. The script has a folder of its
              // own, so it does not show up in the listing of the case's folder.
              static ScopedTempDir scripts;
              static gwk::test::StandInLauncher launcher;
              // Calls that ask for packets get a background loop printing a line every 0.2 s,
              // while ffprobe's own lines are passed on 0.4 s apart. One line for each of the ten
              // pictures already takes 10 × 0.4 = 4 s, twice the limit of 2 s. Other calls go
              // straight to ffprobe.
              static const auto slow = gwk::test::writeScript (scripts / "slow-ffprobe",
                                                               "case \"$*\" in\n"
                                                               "  *packet=*)\n"
                                                               "    ( while :; do echo '# working'; sleep 0.2; done ) & alive=$!\n"
                                                               "    ffprobe \"$@\" | while IFS= read -r line; do\n"
                                                               "      printf '%s\\n' \"$line\"; sleep 0.4; done\n"
                                                               "    kill $alive ;;\n"
                                                               "  *) exec ffprobe \"$@\" ;;\n"
                                                               "esac\n");
              // The launcher swaps the program when the first argument is "ffprobe". The script
              // starts ffprobe through the shell and not through this launcher, so it does not
              // call itself.
              launcher.standIns["ffprobe"] = { slow.getFullPathName() };
              return CompressorEngine (launcher, 2000);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedTempDir tmp;
        const auto original = tmp / c.original;
        c.make (tmp.get(), original);
        // A failed ASSERT inside make() ends just that function; without this check the engine
        // would run on a film that is absent or incomplete.
        if (::testing::Test::HasFatalFailure())
            return;
        const auto bytesBefore = bytesOf (original);
        const auto permissionsBefore = permissionsOf (original);

        CompressionConfig job;
        job.inputFile = original;
        job.replaceIfSmaller = c.output.isEmpty();
        // A replacement still needs an output name, for which the engine's default beside the
        // original is used; the listing below then proves that no file of that name is left.
        job.outputFile = c.output.isEmpty() ? CompressorEngine::defaultOutputFor (original) : tmp / c.output;
        job.codec = c.codec;
        // Such a low quality makes the result far smaller than a losslessly coded film, which a
        // job with replaceIfSmaller depends on.
        job.crf = 40;
        job.preset = "ultrafast";
        if (c.codec == "av1")
            job.preset = "12";

        auto engine = c.engine ? c.engine() : CompressorEngine (ProcessLauncher::getSystem());
        CompressionResult result;
        const bool ok = engine.compress (job, {}, {}, result);

        if (c.refusal.isNotEmpty())
        {
            EXPECT_FALSE (ok);
            EXPECT_TRUE (result.errorMessage.contains (c.refusal)) << result.errorMessage;
            EXPECT_TRUE (bytesOf (original) == bytesBefore);
            // The folder must hold the original alone, so a partial output or a temporary file
            // counts as a failure even if the refusal itself was right.
            EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray { c.original });
            continue;
        }

        EXPECT_TRUE (ok) << result.errorMessage;
        // Without a result there is nothing to probe, and the checks below would only add
        // follow-up failures to the one just reported.
        if (! ok)
            continue;
        const auto resultFile = job.replaceIfSmaller ? original : job.outputFile;
        if (job.replaceIfSmaller)
        {
            EXPECT_TRUE (result.replacedOriginal);
            // The content has to differ, or a job that merely claims to have replaced the file
            // would pass.
            EXPECT_FALSE (bytesOf (original) == bytesBefore);
            EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray { c.original });
            // Who may read and write it is as it was (owner, group, mode, ACL, attributes).
            EXPECT_EQ (permissionsOf (original), permissionsBefore);
        }
        else
        {
            EXPECT_TRUE (bytesOf (original) == bytesBefore);
            auto names = juce::StringArray { c.original, c.output };
            // listFolder() returns its names in case-sensitive order, so the expected names are
            // sorted by the same rule.
            names.sort (false);
            EXPECT_EQ (gwk::test::listFolder (tmp.get()), names);
        }
        if (c.check)
            c.check (original, resultFile);
    }
}

// Run by a member of the original's group who is not its owner, a replacement would give the
// file to that member: the original is kept as it is, and the result beside it, saying why.
TEST (CompressorKeeps, AReplaceByAGroupMemberWhoIsNotTheOwnerKeepsTheOriginal)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the compressor as another user";

    ScopedTempDir tmp;
    const auto original = tmp / "ours.mp4";
    auto args = losslessFilm();
    // The film is made while still root; ownership and mode are changed afterwards, and the
    // snapshots follow once both are final.
    args.addArray ({ "-c:v", "libx264", "-qp", "0", original.getFullPathName() });
    ffmpeg (args);
    // Owned by "daemon", writable by the group "nogroup", whose member "nobody" runs the job,
    // in a folder that group may write.
    const auto folder = tmp.get().getFullPathName();
    ASSERT_EQ (::chown (folder.toRawUTF8(), 0, 65534), 0);
    // The group may create files in the folder, and the setgid bit gives new files the folder's
    // group. The job can thus write its result, and what stands in the way is the owner of the
    // original.
    ASSERT_EQ (::chmod (folder.toRawUTF8(), 02775), 0);
    ASSERT_EQ (::chown (original.getFullPathName().toRawUTF8(), 1, 65534), 0);
    // Group write is granted on purpose, so plain lack of access cannot be the reason why the
    // original is kept.
    ASSERT_EQ (::chmod (original.getFullPathName().toRawUTF8(), 0664), 0);
    const auto bytesBefore = bytesOf (original);
    const auto permissionsBefore = permissionsOf (original);

    auto options = ProcessOptions::captureOutputAndErrors();
    // The program is given the bare name "ours.mp4", which is looked up in this folder.
    options.workingDirectory = tmp.get();
    // setpriv changes to user and group 65534, drops the supplementary groups and then becomes the
    // compressor, so the exit code read below is the compressor's own. A process without root
    // rights cannot give a new file to user 1.
    const auto r = gwk::runAndCapture (ProcessLauncher::getSystem(),
                                       { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                         AURALITH_COMPRESSOR_PROGRAM, "ours.mp4", "--replace", "--preset", "ultrafast" },
                                       options, 300000);
    const auto said = r.getOutputText();
    // The exit code is 1 although a compressed file was made, because the requested replacement
    // did not take place.
    EXPECT_EQ (r.status.getShellStyleCode(), 1) << said;
    EXPECT_TRUE (said.contains ("The original was kept")) << said;
    // The text contains the name as well as the number, so the system running the test must know
    // user 1 as "daemon".
    EXPECT_TRUE (said.contains ("belongs to daemon (1)")) << said;

    EXPECT_TRUE (bytesOf (original) == bytesBefore);
    EXPECT_EQ (permissionsOf (original), permissionsBefore);
    // The expected order is that of listFolder(): "." sorts before "_", so the original comes
    // first.
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "ours.mp4", "ours_compressed.mp4" }));
    // No codec is passed on the command line, so this also fixes H.265 as the program's default.
    EXPECT_EQ (holdings (tmp / "ours_compressed.mp4"), (juce::StringArray { "video hevc", "chapters 0" }));
}
