// SPDX-License-Identifier: GPL-3.0-or-later
#include "compressor/CompressorStreams.h"
#include "shared/JsonParsing.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace gwk::mediarules
{
// Cuts the longest plain decimal off the front of the text and converts just that part, so
// ffprobe's "12.5 s" gives 12.5, "-.5" gives -0.5 and "N/A" or an empty text gives 0. A caller
// cannot tell a real 0 from a text without a number; the probes below treat both as "not stated".
double leadingDecimal (const juce::String& text)
{
    const auto s = text.trimStart().toStdString();
    size_t i = 0;
    // One sign is taken at most: "--5" stops at the second sign, finds no digit and gives 0.
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    const size_t digitsStart = i;
    while (i < s.size() && std::isdigit ((unsigned char) s[i]))
        ++i;
    bool anyDigits = i > digitsStart;
    if (i < s.size() && s[i] == '.')
    {
        // The increment steps over the point before the digits are counted, so "5." and ".5" both
        // pass, while a lone "." leaves anyDigits false.
        const size_t fractionStart = ++i;
        while (i < s.size() && std::isdigit ((unsigned char) s[i]))
            ++i;
        anyDigits = anyDigits || i > fractionStart;
    }
    if (! anyDigits)
        return 0.0;
    // strtod sees the scanned prefix and not the whole text. By itself it would also read
    // exponents, hexadecimal and "inf"; here "1e3" gives 1 and "0x1F" gives 0.
    const double value = std::strtod (s.substr (0, i).c_str(), nullptr);
    // A run of digits too long for a double becomes infinity in strtod. Returning 0 keeps
    // infinities out of the sums and comparisons made with these values later.
    return std::isfinite (value) ? value : 0.0;
}

// Works on its own copy of the options and overwrites these three settings whatever the caller had
// put in them. The three probes below pass their capture options through it, so they live and end
// by the same rules.
ProcessOptions childOptions (ProcessOptions options)
{
    options.parentDeathSignal = SIGKILL;
    // A wrapper's own children (an ffmpeg behind a script) end with it.
    options.ownProcessGroup = true;
    // A probe of a long film works for a long time: only a child that stops making progress
    // (no output, no processor time) runs out of time.
    options.limitStallsOnly = true;
    return options;
}

/** A tag's value, whatever the case of its name: an MKV writes every name in capitals. */
juce::String tagOf (const juce::var& tags, const char* name)
{
    // Anything that is not a JSON object, such as a missing "tags" section, gives a null pointer
    // here and so an empty string. A tag with an empty value looks the same to the caller as a tag
    // that is absent; of two names differing in case, the first one wins.
    if (auto* object = tags.getDynamicObject())
        for (const auto& tag : object->getProperties())
            if (tag.name.toString().equalsIgnoreCase (name))
                return tag.value.toString();
    return {};
}

namespace
{
/** One box of an MP4/MOV file: where its contents begin and end. */
struct Box
{
    // `start` is the first byte after the header and `end` is one past the last byte, so the pair
    // can be handed straight back to boxesIn to list the boxes inside.
    juce::int64 start = 0, end = 0;
    // Four characters and a zero that the initialiser puts there. boxesIn copies exactly four
    // bytes, so the last one stays zero and strcmp can be used on it.
    char type[5] {};
};

/** The boxes between `from` and `to`, read from their headers only. */
std::vector<Box> boxesIn (juce::FileInputStream& in, juce::int64 from, juce::int64 to)
{
    // A damaged or cut-off box ends the walk, but the boxes found before it are still returned.
    // The caller gets a shorter list and no sign of an error.
    std::vector<Box> boxes;
    // A header needs 8 bytes, so a shorter rest at the end is ignored. The limit on the count
    // bounds time and memory for a file made of a huge number of tiny boxes.
    for (juce::int64 at = from; at + 8 <= to && boxes.size() < 100000;)
    {
        unsigned char header[16];
        // Seeking to each header skips the contents, so a box with gigabytes of film data costs
        // one short read. It also makes the function independent of where an earlier read left the
        // stream.
        if (! in.setPosition (at) || in.read (header, 8) != 8)
            break;
        // The size is big-endian and includes the header: bytes 00 00 00 14 mean 20, so 8 bytes of
        // header and 12 of contents. The bytes are widened before the shift because a first byte
        // of 0x80 or more would not fit a 32-bit int.
        juce::int64 size = ((juce::int64) header[0] << 24) | ((juce::int64) header[1] << 16) | ((juce::int64) header[2] << 8) | header[3];
        juce::int64 headerSize = 8;
        // A size of 1 says that the real size is in the 8 bytes after the type, as for boxes
        // beyond 4 GB. The contents then begin 16 bytes after the start of the box, not 8.
        if (size == 1)
        {
            if (in.read (header + 8, 8) != 8)
                break;
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | header[i];
            headerSize = 16;
        }
        else if (size == 0)
        {
            size = to - at; // to the end
        }
        // Guarantees that `at` moves forward by at least a header in each round, so the loop
        // cannot hang on a size such as 3, and that a box does not reach beyond the range of its
        // parent.
        if (size < headerSize || at + size > to)
            break;
        Box box;
        box.start = at + headerSize;
        box.end = at + size;
        std::memcpy (box.type, header + 4, 4);
        boxes.push_back (box);
        at += size;
    }
    return boxes;
}

// Reads at the stream's current position and moves it on by 4 bytes; chapterTrackIds relies on
// that to read a list. Bytes missing at the end of the file count as 0, because the buffer starts
// zeroed.
juce::uint32 readBigEndian32 (juce::FileInputStream& in)
{
    unsigned char b[4] {};
    in.read (b, 4);
    return ((juce::uint32) b[0] << 24) | ((juce::uint32) b[1] << 16) | ((juce::uint32) b[2] << 8) | b[3];
}

/** The ids of the tracks that an MP4/MOV file's chapters are in: those a track's "chap"
    reference points to. Empty when there are none or the file's boxes cannot be read. */
std::vector<int> chapterTrackIds (const juce::File& file)
{
    std::vector<int> ids;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return ids;
    // Descends moov, trak, tref, chap. boxesIn returns a finished list, so the inner calls may
    // move the shared stream's position without disturbing the outer loops.
    for (const auto& moov : boxesIn (in, 0, in.getTotalLength()))
    {
        if (std::strcmp (moov.type, "moov") != 0)
            continue;
        for (const auto& trak : boxesIn (in, moov.start, moov.end))
        {
            if (std::strcmp (trak.type, "trak") != 0)
                continue;
            for (const auto& tref : boxesIn (in, trak.start, trak.end))
            {
                if (std::strcmp (tref.type, "tref") != 0)
                    continue;
                for (const auto& reference : boxesIn (in, tref.start, tref.end))
                {
                    // The seek is needed because listing the boxes left the stream behind the last
                    // header it read, not at this box's contents.
                    if (std::strcmp (reference.type, "chap") != 0 || ! in.setPosition (reference.start))
                        continue;
                    // `at` merely counts; the reads themselves move the stream. Contents of 12
                    // bytes give three ids, and a rest of fewer than 4 bytes is ignored. Ids named
                    // twice are kept twice, which does no harm as probeMedia just looks whether an
                    // id is in the list.
                    for (auto at = reference.start; at + 4 <= reference.end; at += 4)
                        ids.push_back ((int) readBigEndian32 (in));
                }
            }
        }
    }
    return ids;
}
} // namespace

// Gets format, streams, tags and chapters from a single ffprobe run, then sorts the streams into
// the kinds that fateOf and checkResult work with. The outcome has three levels: `answered` false
// (not started, stopped or out of time, with `why` filled), `answered` without `readable` (ffprobe
// refused the file or gave no format), and `readable`.
MediaInfo probeMedia (ProcessLauncher& launcher, const juce::File& file, int timeoutMs,
                      const std::function<bool()>& shouldStop, bool* stopped)
{
    MediaInfo info;
    const auto run = runAndCapture (launcher,
                                    { "ffprobe", "-v", "error", "-format_whitelist", CompressorEngine::inputFormatWhitelist,
                                      "-show_entries",
                                      "format=format_name,duration:format_tags"
                                      ":stream=index,id,codec_type,codec_name,codec_tag_string,pix_fmt,width,height,avg_frame_rate,"
                                      "field_order,color_transfer:stream_disposition=attached_pic:stream_tags:chapter=id",
                                      "-of", "json", file.getFullPathName() },
                                    childOptions (ProcessOptions::captureOutput()), timeoutMs, shouldStop);
    // Set before the early returns, so the caller learns of a stop on each path. It is also what
    // tells a stop from a timeout, since both get the same text in `why`.
    if (stopped != nullptr)
        *stopped = run.stopped;
    if (! run.started)
    {
        info.why = run.errorText;
        return info;
    }
    if (run.timedOut || run.stopped)
    {
        info.why = "ffprobe gave no answer in time";
        return info;
    }
    // From here on ffprobe has spoken about the file: a failing exit status means that the file is
    // no usable media, not that the probe went wrong.
    info.answered = true;
    if (! run.status.succeeded())
        return info;

    const auto json = parseJson (run.getOutputText());
    // The raw pointer stays valid as long as `json` lives, because that holds the reference to the
    // object; the var returned by getProperty is gone after this line.
    const auto* format = json.getProperty ("format", {}).getDynamicObject();
    if (format == nullptr)
        return info;
    info.readable = true;
    info.duration = leadingDecimal (format->getProperty ("duration").toString());
    info.creationTime = tagOf (format->getProperty ("tags"), "creation_time");
    // Collects the file-level tags with QuickTime-style reverse-domain names, value included.
    // checkResult later demands each of them from the result again.
    if (auto* tags = format->getProperty ("tags").getDynamicObject())
        for (const auto& tag : tags->getProperties())
            if (const auto name = tag.name.toString(); name.startsWithIgnoreCase ("com."))
                info.keyedTags[name] = tag.value.toString();
    if (const auto* chapters = json.getProperty ("chapters", {}).getArray())
        info.chapters = chapters->size();
    // ffprobe names this reader by a comma list that begins with "mov" for MP4 as well as MOV, so
    // a test of the start covers both.
    const bool movFamily = format->getProperty ("format_name").toString().startsWith ("mov");
    // The chapter track is the one the chapters point to, whatever ffmpeg's reader made of it
    // (a data stream, or a subtitle when it did not follow the reference).
    const auto chapterTracks = movFamily && info.chapters > 0 ? chapterTrackIds (file) : std::vector<int>();
    if (const auto* streams = json.getProperty ("streams", {}).getArray())
    {
        for (const auto& s : *streams)
        {
            CompressorStream stream;
            stream.index = (int) s.getProperty ("index", 0);
            stream.type = s.getProperty ("codec_type", {}).toString();
            stream.codec = s.getProperty ("codec_name", {}).toString();
            stream.tag = s.getProperty ("codec_tag_string", {}).toString();
            stream.pixelFormat = s.getProperty ("pix_fmt", {}).toString();
            stream.width = (int) s.getProperty ("width", 0);
            stream.height = (int) s.getProperty ("height", 0);
            const auto tags = s.getProperty ("tags", {});
            stream.timecode = tagOf (tags, "timecode");
            stream.fileName = tagOf (tags, "filename");
            stream.mimeType = tagOf (tags, "mimetype");
            stream.handlerName = tagOf (tags, "handler_name");
            // Compared in capitals by prefix, so a name with a language behind it ("BPS-eng") is
            // found too. The name is stored as it was written, because buildFFmpegArguments clears
            // the tag by that exact name.
            if (auto* all = tags.getDynamicObject())
                for (const auto& tag : all->getProperties())
                    if (const auto name = tag.name.toString().toUpperCase();
                        name.startsWith ("BPS") || name.startsWith ("NUMBER_OF_FRAMES") || name.startsWith ("NUMBER_OF_BYTES")
                        || name.startsWith ("_STATISTICS_"))
                        stream.statisticsTags.add (tag.name.toString());
            // Judged by the start of the format's name: "yuva420p" and "ya8" have alpha, "yuv420p"
            // has not. A true result makes whatTheEncoderWouldLose refuse the job, whatever the
            // codec.
            const auto pixelFormat = stream.pixelFormat;
            stream.alpha = pixelFormat.startsWith ("yuva") || pixelFormat.startsWith ("rgba") || pixelFormat.startsWith ("bgra")
                           || pixelFormat.startsWith ("argb") || pixelFormat.startsWith ("abgr") || pixelFormat.startsWith ("gbrap")
                           || pixelFormat.startsWith ("ya") || pixelFormat.startsWith ("ayuv")
                           // VP8/VP9 in WebM carry their alpha beside the picture.
                           || tagOf (tags, "alpha_mode") == "1";
            // Values such as "progressive" or "unknown" leave the stream progressive and
            // fieldOrder empty. The second letter is the one the encoder setup reads: "tb" ends in
            // b, so x264 is given bff=1 (bottom field shown first), and "bt" gives tff=1.
            const auto fieldOrder = s.getProperty ("field_order", {}).toString();
            stream.interlaced = fieldOrder == "tt" || fieldOrder == "bb" || fieldOrder == "tb" || fieldOrder == "bt";
            if (stream.interlaced)
                stream.fieldOrder = fieldOrder;
            stream.colourTransfer = s.getProperty ("color_transfer", {}).toString();
            const bool picture = (int) s.getProperty ("disposition", {}).getProperty ("attached_pic", 0) != 0;
            // Has to come before the frame rate is read and before the stream is stored: ffprobe
            // reports a cover as a video, and left as one it would be encoded like a film.
            if (stream.type == "video" && picture)
                stream.type = "picture";
            // An MP4/MOV's chapter and timecode tracks: its writer makes them again from the
            // chapters and from the video's timecode.
            if (movFamily && stream.tag == "tmcd")
                stream.type = "timecode";
            // A text track of subtitles stays one. Where the references cannot be read, the
            // track ffmpeg's reader took for the chapters' (it makes that one a data stream) is.
            const auto id = s.getProperty ("id", {}).toString();
            // ffprobe writes the track id in hexadecimal for MP4/MOV ("0x1f" is 31), while the
            // "chap" list holds plain numbers. Both must be in the same form for the search below.
            const int trackId = id.startsWithIgnoreCase ("0x") ? id.substring (2).getHexValue32() : id.getIntValue();
            // With a chapter list naming track 3, a subtitle stream with id 0x3 becomes "chapters"
            // and one with id 0x4 stays a subtitle. With no list, a stream tagged "text" has to be
            // a data stream as well, so real text subtitles are not taken for chapters and
            // dropped.
            if (movFamily && info.chapters > 0 && (stream.type == "subtitle" || stream.type == "data")
                && (chapterTracks.empty() ? stream.tag == "text" && stream.type == "data"
                                          : std::find (chapterTracks.begin(), chapterTracks.end(), trackId) != chapterTracks.end()))
                stream.type = "chapters";
            // The first video with a usable rate decides. "30000/1001" gives about 29.97; "0/0"
            // gives 0, which leaves the question open for the next video. checkResult turns the
            // rate into its tolerance for the length.
            if (stream.type == "video" && info.frameRate <= 0.0)
            {
                const auto rate = s.getProperty ("avg_frame_rate", {}).toString();
                const double num = leadingDecimal (rate.upToFirstOccurrenceOf ("/", false, false));
                const double den = rate.containsChar ('/') ? leadingDecimal (rate.fromFirstOccurrenceOf ("/", false, false)) : 1.0;
                info.frameRate = num > 0.0 && den > 0.0 ? num / den : 0.0;
            }
            info.streams.push_back (stream);
        }
    }
    return info;
}

// Lists the packets of one stream to get their number and the time span they cover. With `decode`
// ffprobe also decodes the whole stream, which takes far longer but shows how many frames really
// come out of it.
StreamTiming probeTiming (ProcessLauncher& launcher, const juce::File& file, int streamIndex, bool decode,
                          int timeoutMs, const std::function<bool()>& shouldStop, bool* stopped)
{
    StreamTiming timing;
    juce::StringArray args { "ffprobe", "-v", "error", "-format_whitelist", CompressorEngine::inputFormatWhitelist };
    if (decode)
        args.add ("-count_frames");
    args.addArray ({ "-select_streams", juce::String (streamIndex),
                     "-show_entries", "packet=pts_time,dts_time,duration_time,flags:stream=nb_read_frames",
                     "-of", "compact", file.getFullPathName() });
    const auto run = runAndCapture (launcher, args, childOptions (ProcessOptions::captureOutput()), timeoutMs, shouldStop);
    if (stopped != nullptr)
        *stopped = run.stopped;
    if (! run.succeeded())
    {
        // The order of the tests matters: a program that did not start has its own error text, and
        // a stopped or timed-out run must not be reported as a file that cannot be read.
        timing.why = ! run.started ? run.errorText : run.timedOut || run.stopped ? "ffprobe gave no answer in time"
                                                                                  : "ffprobe could not read it";
        return timing;
    }
    juce::StringArray lines;
    lines.addLines (run.getOutputText());
    bool anyTime = false;
    for (const auto& line : lines)
    {
        // A line such as "packet|pts_time=0.080000|duration_time=0.040000|flags=K__" becomes name
        // and value pairs. The first word has no "=" and is left out; the branches below test it
        // on the line itself.
        juce::StringPairArray fields;
        for (const auto& field : juce::StringArray::fromTokens (line, "|", {}))
            if (field.containsChar ('='))
                fields.set (field.upToFirstOccurrenceOf ("=", false, false), field.fromFirstOccurrenceOf ("=", false, false));
        if (line.startsWith ("packet|"))
        {
            // Left out by an edit list: read only to decode the frames after it.
            if (fields["flags"].containsChar ('D'))
                continue;
            // Counted before the time is looked at, so a packet without a time still counts as a
            // frame but does not move the start or the end.
            ++timing.packets;
            // An AVI's packets have no presentation time, only their decoding order's.
            auto time = fields["pts_time"];
            if (time.isEmpty() || time == "N/A")
                time = fields["dts_time"];
            if (time.isEmpty() || time == "N/A")
                continue;
            const double t = leadingDecimal (time), endOfFrame = t + leadingDecimal (fields["duration_time"]);
            // Packets come in decoding order, so with B-frames the times may run 0, 0.12, 0.04,
            // 0.08. The first and last lines are therefore not the edges, and the minimum and
            // maximum have to be kept. A missing duration adds 0.
            timing.start = anyTime ? std::min (timing.start, t) : t;
            timing.end = anyTime ? std::max (timing.end, endOfFrame) : endOfFrame;
            anyTime = true;
        }
        else if (line.startsWith ("stream|") && fields.containsKey ("nb_read_frames"))
        {
            // Without counting, ffprobe gives no number here; the value then stays as it was, and
            // the `known` test below accepts a count of 0 or more when decoding was asked for.
            const auto n = fields["nb_read_frames"];
            if (n.containsOnly ("0123456789") && n.isNotEmpty())
                timing.decodedFrames = n.getIntValue();
        }
    }
    // A listing without packets is not known even though ffprobe succeeded. checkResult refuses a
    // result whose timing is not known and quotes `why`.
    timing.known = timing.packets > 0 && (! decode || timing.decodedFrames >= 0);
    if (! timing.known)
        timing.why = "ffprobe found no frames in it";
    return timing;
}

// Selects the videos for which the extra decoder run pays off: the container's word on field order
// or HDR is not enough there. A picture that is not read stays `known == false`, which
// lostFromThePicture takes as nothing to compare.
bool needsFirstPicture (const CompressorStream& s)
{
    return s.type == "video" && (s.interlaced || s.colourTransfer == "smpte2084" || s.colourTransfer == "arib-std-b67");
}

// Decodes just the beginning of the stream (the interval ends after one packet), so the time
// needed does not grow with the film. Unlike the other probes it gives no reason on failure: the
// caller gets a Picture with `known` false.
CompressorStream::Picture probeFirstPicture (ProcessLauncher& launcher, const juce::File& file, int streamIndex, int timeoutMs,
                                             const std::function<bool()>& shouldStop, bool* stopped)
{
    CompressorStream::Picture picture;
    const auto run = runAndCapture (launcher,
                                    { "ffprobe", "-v", "error", "-format_whitelist", CompressorEngine::inputFormatWhitelist,
                                      "-select_streams", juce::String (streamIndex), "-read_intervals", "%+#1",
                                      "-show_entries", "frame=interlaced_frame,top_field_first:frame_side_data",
                                      "-of", "json", file.getFullPathName() },
                                    childOptions (ProcessOptions::captureOutput()), timeoutMs, shouldStop);
    if (stopped != nullptr)
        *stopped = run.stopped;
    if (! run.succeeded())
        return picture;
    const auto json = parseJson (run.getOutputText());
    const auto* frames = json.getProperty ("frames", {}).getArray();
    if (frames == nullptr || frames->isEmpty())
        return picture;
    const auto& frame = frames->getReference (0);
    picture.known = true;
    picture.interlaced = (int) frame.getProperty ("interlaced_frame", 0) != 0;
    picture.topFieldFirst = (int) frame.getProperty ("top_field_first", 0) != 0;
    // ffprobe writes these values as fractions: "34000/50000" gives 0.68. A plain number is
    // divided by 1, and a zero denominator gives 0 and not an infinity.
    const auto ratio = [] (const juce::var& v)
    {
        const auto text = v.toString();
        const double num = leadingDecimal (text.upToFirstOccurrenceOf ("/", false, false));
        const double den = text.containsChar ('/') ? leadingDecimal (text.fromFirstOccurrenceOf ("/", false, false)) : 1.0;
        return den > 0.0 ? num / den : 0.0;
    };
    if (const auto* sideData = frame.getProperty ("side_data_list", {}).getArray())
    {
        for (const auto& d : *sideData)
        {
            const auto type = d.getProperty ("side_data_type", {}).toString();
            // A record that has luminance but no primaries is passed over, since the encoders'
            // strings need the colour points as well.
            if (type == "Mastering display metadata" && d.hasProperty ("red_x"))
            {
                picture.masteringDisplay = true;
                // The order green, blue, red, white point is a contract with buildFFmpegArguments,
                // which reads primaries[0] to [7] by position. Another order here would write
                // swapped colours into the new file without an error.
                const char* const keys[] = { "green_x", "green_y", "blue_x", "blue_y", "red_x", "red_y", "white_point_x", "white_point_y" };
                for (int i = 0; i < 8; ++i)
                    picture.primaries[i] = ratio (d.getProperty (keys[i], {}));
                picture.maxLuminance = ratio (d.getProperty ("max_luminance", {}));
                picture.minLuminance = ratio (d.getProperty ("min_luminance", {}));
            }
            else if (type == "Content light level metadata")
            {
                picture.contentLight = true;
                picture.maxContentLight = (int) d.getProperty ("max_content", 0);
                picture.maxAverageLight = (int) d.getProperty ("max_average", 0);
            }
        }
    }
    return picture;
}

// Gives the first reason why this video cannot go through the chosen encoder, or an empty string.
// Each text begins with "its ..." so that it fits into the caller's sentence about what would be
// lost. The HDR test depends on firstPicture having been read beforehand.
juce::String whatTheEncoderWouldLose (const CompressionConfig& config, const CompressorStream& video)
{
    const auto family = familyOf (config.codec);
    const auto encoder = family == CodecFamily::h265 ? juce::String ("H.265") : family == CodecFamily::av1 ? "AV1" : "H.264";
    const auto size = juce::String (video.width) + "x" + juce::String (video.height);
    if (video.alpha)
        return "its alpha channel (the transparency of its " + video.codec + " " + video.pixelFormat
               + " video), which none of the encoders here (H.265, AV1, H.264) keeps";
    // One short side is enough: 1920x48 is refused, 64x64 is taken. A size ffprobe did not state
    // (0) passes, as nothing is known against it.
    if (family == CodecFamily::av1 && video.width > 0 && video.height > 0 && (video.width < 64 || video.height < 64))
        return "its " + size + " video, which the AV1 encoder cannot take (it needs at least 64x64 pixels; choose H.264)";
    if (video.interlaced && family != CodecFamily::h264)
        return "its interlaced fields, which the " + encoder + " encoder here would make progressive (choose H.264, which keeps them)";
    const auto& picture = video.firstPicture;
    if ((picture.masteringDisplay || picture.contentLight) && family == CodecFamily::h264)
        return "its HDR brightness records (mastering display, content light level), which the H.264 encoder here cannot "
               "write (choose H.265 or AV1, which keep them)";
    return {};
}

// Compares what the decoders report for the first pictures of both files, not what the containers
// claim. An original that was not read has nothing to lose; a result that was not read fails as
// soon as the original had one of these properties.
juce::String lostFromThePicture (const CompressorStream::Picture& original, const CompressorStream::Picture& result)
{
    if (! original.known)
        return {};
    if (original.interlaced && ! (result.interlaced && result.topFieldFirst == original.topFieldFirst))
        return "the compressed file's pictures are no longer interlaced as the original's are";
    // The peak luminance may differ by 1% plus 0.001, because the encoders store it in different
    // fixed-point steps: for 1000 cd/m², 992 passes and 980 does not. The light levels below are
    // whole numbers and have to match exactly.
    if (original.masteringDisplay
        && ! (result.masteringDisplay && std::abs (result.maxLuminance - original.maxLuminance) <= 0.01 * original.maxLuminance + 0.001))
        return "the compressed file lost the original's HDR mastering display record";
    if (original.contentLight
        && ! (result.contentLight && result.maxContentLight == original.maxContentLight
              && result.maxAverageLight == original.maxAverageLight))
        return "the compressed file lost the original's HDR content light level record";
    return {};
}

juce::String describeStreams (const std::vector<CompressorStream>& streams, const juce::String& kind)
{
    // Codec names are listed once, but the streams are counted separately: two aac tracks and one
    // dts track give "3 audio streams (aac, dts)".
    juce::StringArray codecs;
    for (const auto& s : streams)
    {
        if (s.type != kind)
            continue;
        // A data track's codec says nothing ("bin_data"): its tag and the name its writer gave it do.
        auto name = s.codec.isNotEmpty() && s.codec != "bin_data" && s.codec != "none" ? s.codec
                    : s.tag.isNotEmpty() && ! s.tag.startsWith ("[") ? s.tag : juce::String ("unknown");
        // Puts the writer's name in front of the tag, as in "GoPro MET gpmd", so that the user can
        // recognise the track.
        if (kind == "data" && s.handlerName.isNotEmpty())
            name = s.handlerName.trim() + " " + name;
        codecs.addIfNotAlreadyThere (name);
    }
    int n = 0;
    for (const auto& s : streams)
        n += s.type == kind ? 1 : 0;
    const auto noun = kind == "attachment" ? juce::String ("attachment")
                      : kind == "picture"  ? juce::String ("cover picture")
                                           : kind + " stream";
    return juce::String (n) + " " + noun + (n == 1 ? "" : "s") + " (" + codecs.joinIntoString (", ") + ")";
}

// These can be converted into one another as text. Subtitles stored as pictures are not in the
// list, so fateOf either copies them or reports that they do not fit.
bool isTextSubtitle (const juce::String& codec)
{
    return codec == "subrip" || codec == "srt" || codec == "ass" || codec == "ssa" || codec == "webvtt"
           || codec == "mov_text" || codec == "text";
}

// An empty result means that the cover cannot be attached to an MKV; fateOf uses it as that test.
// The extension also serves to choose the MIME type and a file name when the input gave none.
juce::String coverExtension (const CompressorStream& s)
{
    return s.codec == "mjpeg" ? ".jpg" : s.codec == "png" ? ".png" : juce::String();
}

// The one table that says what becomes of a stream: "encode", "copy", "attach", "drop" (made again
// by the writer), a subtitle codec to convert to, or empty when the container cannot hold it. The
// refusal, the ffmpeg arguments and the expected stream counts are all derived from it, so a
// change here reaches the three together.
juce::String fateOf (const CompressorStream& s, const juce::String& container)
{
    const bool movFamily = container == "mp4" || container == "mov";
    if (s.type == "video")
        return "encode";
    if (s.type == "chapters" || s.type == "timecode")
        return "drop";
    // ffmpeg writes a cover back as a cover into MP4/MOV; into an MKV it would become a
    // one-frame video track, so there it is attached again from a file of its own.
    if (s.type == "picture")
        return movFamily ? "copy" : container == "matroska" && coverExtension (s).isNotEmpty() ? "attach" : "";
    // Answers for audio that is copied. When audio is re-encoded an empty answer does not count:
    // whatTheOutputCannotHold and expectedKinds both make that exception.
    if (s.type == "audio")
    {
        if (container == "webm")
            return s.codec == "opus" || s.codec == "vorbis" ? "copy" : "";
        // FLAC and TrueHD in MP4 are still experimental to ffmpeg 5.1's writer; FLAC and Opus go
        // into MP4 only, not MOV.
        if (container == "mp4")
        {
            static const juce::StringArray mp4Audio { "aac", "mp3", "mp2", "ac3", "eac3", "opus", "alac", "dts", "vorbis" };
            return mp4Audio.contains (s.codec) ? "copy" : "";
        }
        if (container == "mov")
            return s.codec.startsWith ("pcm_") || s.codec == "aac" || s.codec == "mp3" || s.codec == "alac" || s.codec == "ac3"
                           || s.codec == "eac3"
                       ? "copy" : "";
        if (container == "avi")
        {
            static const juce::StringArray aviAudio { "mp2", "mp3", "aac", "ac3", "eac3", "dts", "wmav1", "wmav2" };
            return s.codec.startsWith ("pcm_") || s.codec.startsWith ("adpcm_") || aviAudio.contains (s.codec) ? "copy" : "";
        }
        // Matroska takes any audio codec here, and so does a container name that none of the tests
        // above knows.
        return "copy";
    }
    if (s.type == "subtitle")
    {
        // MP4's own text format is rewritten as "srt" for MKV, while the other text formats and
        // the listed picture subtitles are copied. The returned word is handed to ffmpeg as the
        // codec name, so it must be one ffmpeg knows.
        if (container == "matroska")
            return s.codec == "mov_text" || s.codec == "text" ? "srt"
                   : isTextSubtitle (s.codec) || s.codec == "dvd_subtitle" || s.codec == "dvb_subtitle"
                           || s.codec == "hdmv_pgs_subtitle"
                       ? "copy"
                       : "";
        if (movFamily)
            return s.codec == "mov_text" ? "copy" : isTextSubtitle (s.codec) ? "mov_text" : "";
        if (container == "webm")
            return s.codec == "webvtt" ? "copy" : isTextSubtitle (s.codec) ? "webvtt" : "";
        return "";
    }
    if (s.type == "attachment")
        return container == "matroska" ? "copy" : "";
    // A camera's sensor track (GoPro's "GoPro MET"): MOV's writer keeps it, MP4's cannot.
    if (s.type == "data" && s.tag == "gpmd")
        return container == "mov" ? "copy" : "";
    return "";
}

// Counts per kind what the result must contain. A video, an AAC track and a timecode track going
// into MP4 give one video and one audio; the timecode is left out because it is not carried over
// as a stream.
std::map<juce::String, int> expectedKinds (const std::vector<CompressorStream>& streams, const juce::String& container,
                                           bool audioReEncoded)
{
    std::map<juce::String, int> kinds;
    // Re-encoded audio counts even if its original codec does not fit: FLAC going into MP4 has no
    // fate as a copy, but arrives as AAC.
    for (const auto& s : streams)
        if (const auto fate = fateOf (s, container); (fate.isNotEmpty() && fate != "drop") || (s.type == "audio" && audioReEncoded))
            ++kinds[s.type];
    return kinds;
}

// Ignores case and has no error value: a misspelt codec name is encoded as H.264.
CodecFamily familyOf (const juce::String& codec)
{
    const auto c = codec.toLowerCase();
    if (c == "h265" || c == "hevc" || c == "x265")
        return CodecFamily::h265;
    if (c == "av1" || c == "svtav1")
        return CodecFamily::av1;
    return CodecFamily::h264;
}

// SVT-AV1 takes numbers for its presets where x264 and x265 take names. "slow" becomes "4", a text
// of digits such as "8" goes through unchanged, and an unknown or empty name gets the same "6" as
// "medium".
juce::String av1Speed (const juce::String& preset)
{
    if (preset.isNotEmpty() && preset.containsOnly ("0123456789"))
        return preset;
    static const std::pair<const char*, const char*> names[] = {
        { "ultrafast", "12" }, { "superfast", "11" }, { "veryfast", "10" }, { "faster", "9" }, { "fast", "8" },
        { "medium", "6" },     { "slow", "4" },       { "slower", "3" },    { "veryslow", "2" }, { "placebo", "1" },
    };
    for (const auto& [name, speed] : names)
        if (preset.equalsIgnoreCase (name))
            return speed;
    return "6";
}

bool isDeep (const juce::String& pixelFormat)
{
    return pixelFormat.contains ("10") || pixelFormat.contains ("12") || pixelFormat.contains ("16");
}

// Returns the first difference found as a text for the user, or an empty string when the result
// passes. resultTiming has to come from a probe with `decode`, since its count of decoded frames
// is used; for the input the packet count is enough.
juce::String checkResult (const MediaInfo& input, const StreamTiming& inputTiming, const MediaInfo& result,
                          const StreamTiming& resultTiming, const juce::String& container, bool audioReEncoded)
{
    if (! result.readable)
        return "the compressed file cannot be read back as a video";

    juce::StringArray missing;
    const auto expected = expectedKinds (input.streams, container, audioReEncoded);
    // Chapters and timecode are not in this list because they are not expected as streams; they
    // are checked by number and by value further down.
    for (const auto* kind : { "video", "picture", "audio", "subtitle", "attachment", "data" })
    {
        // A kind that is not expected counts as 0, so a surplus is refused as well: a cover that
        // came out as a film track reads "video 2 of 1" and "picture 0 of 1".
        const auto it = expected.find (kind);
        const int want = it != expected.end() ? it->second : 0;
        if (result.count (kind) != want)
            missing.add (juce::String (kind) + " " + juce::String (result.count (kind)) + " of " + juce::String (want));
    }
    if (missing.size() > 0)
        return "the compressed file does not hold the original's streams (" + missing.joinIntoString (", ") + ")";

    if (input.chapters != result.chapters)
        return "the compressed file has " + juce::String (result.chapters) + " of the original's " + juce::String (input.chapters)
               + " chapters";
    // The first 19 characters hold the date and time to the second ("YYYY-MM-DDThh:mm:ss"). What
    // follows, such as fractions of a second, may be written differently without the date being
    // lost.
    if (input.creationTime.isNotEmpty() && result.creationTime.substring (0, 19) != input.creationTime.substring (0, 19))
        return "the compressed file lost the recording date (" + input.creationTime + ")";
    // Names are compared without regard to case, values exactly; extra tags in the result are
    // accepted. The captures are spelt out with "=" because structured bindings cannot be captured
    // directly before C++20.
    for (const auto& [key, value] : input.keyedTags)
        if (std::none_of (result.keyedTags.begin(), result.keyedTags.end(),
                          [&key = key, &value = value] (const auto& kept) { return kept.first.equalsIgnoreCase (key) && kept.second == value; }))
            return "the compressed file lost the original's " + key + " tag";
    const auto* inVideo = input.mainVideo();
    const auto* outVideo = result.mainVideo();
    if (inVideo != nullptr && outVideo != nullptr && inVideo->timecode.isNotEmpty() && outVideo->timecode != inVideo->timecode)
        return "the compressed file lost the timecode (" + inVideo->timecode + ")";

    if (! resultTiming.known)
        return "the compressed file's frames cannot be read (" + resultTiming.why + ")";
    // One packet of the input is taken as one frame. Comparing it with frames that were really
    // decoded also catches a result whose packets are there but damaged.
    if (resultTiming.decodedFrames != inputTiming.packets)
        return "the compressed file has " + juce::String (resultTiming.decodedFrames) + " of the original's "
               + juce::String (inputTiming.packets) + " frames";
    // Each from its first frame: an input whose times begin later (a broadcast recording, a
    // cut) becomes a film whose times begin at 0.
    const double frame = input.frameRate > 0.0 ? 1.0 / input.frameRate : 0.05;
    // Two frames of tolerance plus a millisecond for rounding: 0.081 s at 25 frames per second,
    // and 0.101 s when the rate is unknown and a frame is taken as 0.05 s.
    if (std::abs (resultTiming.length() - inputTiming.length()) > 2.0 * frame + 0.001)
    {
        char text[200];
        std::snprintf (text, sizeof (text), "the compressed file ends at %.3f s, the original at %.3f s", resultTiming.length(),
                       inputTiming.length());
        return text;
    }
    return {};
}
} // namespace gwk::mediarules

namespace gwk
{
using namespace mediarules;

juce::String CompressorEngine::whatTheOutputCannotHold (const CompressionConfig& config,
                                                        const std::vector<CompressorStream>& streams)
{
    // These pairs of codec and container are tested first because fateOf answers "encode" for a
    // video whatever the container, so the stream check below would not notice them.
    const auto container = containerForName (config.outputFile);
    if (familyOf (config.codec) == CodecFamily::av1 && container == "mov")
        return "its AV1 video, which a mov file cannot hold (choose .mp4, .mkv or .webm)";
    if (familyOf (config.codec) != CodecFamily::av1 && container == "webm")
        return "its H.264/H.265 video, which a webm file cannot hold (choose AV1, or .mp4, .mkv or .mov)";
    if (familyOf (config.codec) == CodecFamily::h265 && container == "avi")
        return "its H.265 video, which an avi file cannot hold here (choose H.264 or AV1, or .mp4, .mkv or .mov)";
    for (const auto& s : streams)
        if (s.type == "video")
            if (const auto why = whatTheEncoderWouldLose (config, s); why.isNotEmpty())
                return why;
    std::vector<CompressorStream> lost;
    for (const auto& s : streams)
        if (fateOf (s, container).isEmpty())
            lost.push_back (s);
    // With re-encoding, the audio arrives as AAC or Opus, so its old codec is no reason to refuse.
    if (! config.copyAudio)
        lost.erase (std::remove_if (lost.begin(), lost.end(), [] (const CompressorStream& s) { return s.type == "audio"; }),
                    lost.end());
    juce::StringArray parts;
    // The fixed order of kinds keeps the message stable whatever the order in the file, as in "2
    // subtitle streams (dvd_subtitle), 1 attachment (ttf), which a mp4 file cannot hold".
    for (const auto* kind : { "picture", "audio", "subtitle", "attachment", "data" })
        if (std::any_of (lost.begin(), lost.end(), [kind] (const CompressorStream& s) { return s.type == kind; }))
            parts.add (describeStreams (lost, kind));
    if (parts.isEmpty())
        return {};
    return parts.joinIntoString (", ") + ", which a " + config.outputFile.getFileExtension().substring (1).toLowerCase()
           + " file cannot hold";
}

// Builds the command in an order that ffmpeg depends on: input options, the input, stream
// selection, "copy" for everything, then overrides per stream, and the output last. `streams` must
// be in the input's order, because the output indices are counted along the way. Nothing is
// refused here; that is the task of whatTheOutputCannotHold.
juce::StringArray CompressorEngine::buildFFmpegArguments (const CompressionConfig& config,
                                                          const juce::File& encoderOutput,
                                                          const std::vector<CompressorStream>& streams,
                                                          const std::map<int, juce::File>& coverFiles,
                                                          bool keyedMetadata)
{
    // The whitelist stands before "-i" because options apply to the file named after them.
    // "-progress pipe:1" puts machine-readable progress on standard output, and "-nostdin" keeps
    // ffmpeg from reading the terminal.
    juce::StringArray args { "ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "warning", "-progress", "pipe:1",
                             "-format_whitelist", inputFormatWhitelist, "-i", config.inputFile.getFullPathName() };

    // The container follows the output's name, never a guess from the content or a
    // muxer that writes more than one file.
    auto container = containerForName (config.outputFile);
    if (container.isEmpty())
        container = containerForName (encoderOutput);
    const bool movFamily = container == "mp4" || container == "mov";

    // Every stream, with the recording date and the other tags (which ffmpeg otherwise drops
    // in part). The tracks an MP4/MOV writer makes itself (chapters, timecode) are made again
    // from the chapters and the video's timecode tag rather than copied as well.
    args.addArray ({ "-map", "0" });
    // A negative map takes a stream out again after "-map 0" selected everything: "-map -0:3"
    // removes stream 3. Audio without a fate is left in, since with re-encoding it is still
    // needed.
    for (const auto& s : streams)
        if (fateOf (s, container) == "drop" || fateOf (s, container) == "attach"
            || (fateOf (s, container).isEmpty() && s.type == "data"))
            args.addArray ({ "-map", "-0:" + juce::String (s.index) });
    // The general "-c copy" comes first; the later options for single streams override it. A
    // stream that gets no option of its own is thus copied.
    args.addArray ({ "-map_metadata", "0", "-c", "copy" });

    const auto family = familyOf (config.codec);
    const auto crf = juce::String (config.crf);
    // These count output streams of a kind, not input indices. Video at 0, cover at 1 and audio at
    // 2 become v:0, v:1 and a:0 in an MP4. An attached cover does not advance the video count,
    // because its stream was taken out above.
    int videoIndex = 0, audioIndex = 0, subtitleIndex = 0;
    for (const auto& s : streams)
    {
        const auto fate = fateOf (s, container);
        if (s.type == "picture" && fate == "attach")
        {
            // Attached again after the attachments the input had.
            const auto it = coverFiles.find (s.index);
            // The caller has to extract each such cover beforehand: its stream is no longer
            // mapped, so without a file here the output has no cover.
            if (it == coverFiles.end())
                continue;
            // The output index is the number of the input's attachments plus the covers attached
            // earlier. With two fonts and covers at streams 4 and 6, the covers become t:2 and
            // t:3. A wrong number would put the name and type on another attachment.
            int attachments = 0;
            for (const auto& other : streams)
                attachments += other.type == "attachment" ? 1 : 0;
            for (const auto& [index, file] : coverFiles)
                attachments += index < s.index ? 1 : 0;
            const auto t = juce::String (attachments);
            const auto extension = coverExtension (s);
            args.addArray ({ "-attach", it->second.getFullPathName(),
                             "-metadata:s:t:" + t, "mimetype=" + (s.mimeType.isNotEmpty() ? s.mimeType
                                                                  : extension == ".png" ? juce::String ("image/png")
                                                                                        : juce::String ("image/jpeg")),
                             "-metadata:s:t:" + t, "filename=" + (s.fileName.isNotEmpty() ? s.fileName : "cover" + extension) });
        }
        else if (s.type == "picture")
        {
            // A cover is copied as it is (never encoded as a one-frame film).
            args.addArray ({ "-c:v:" + juce::String (videoIndex++), "copy" });
        }
        else if (s.type == "video")
        {
            // Shared by the options of this one video below. It is taken once because the
            // increment must happen once per stream; a second one would shift the following
            // streams.
            const auto k = juce::String (videoIndex++);
            if (family == CodecFamily::h265)
                args.addArray ({ "-c:v:" + k, "libx265", "-crf:v:" + k, crf, "-preset:v:" + k, config.preset });
            else if (family == CodecFamily::av1)
                args.addArray ({ "-c:v:" + k, "libsvtav1", "-crf:v:" + k, crf, "-preset:v:" + k, av1Speed (config.preset) });
            else
                args.addArray ({ "-c:v:" + k, "libx264", "-crf:v:" + k, crf, "-preset:v:" + k, config.preset });
            // 4:2:0, as every player takes it, keeping a deeper source's bits.
            args.addArray ({ "-pix_fmt:v:" + k, isDeep (s.pixelFormat) ? "yuv420p10le" : "yuv420p" });
            // Fields stay fields, in the original's order: the encoder is told which field is shown
            // first (it would make every picture top field first) and the container says it again.
            if (s.interlaced && family == CodecFamily::h264)
                args.addArray ({ "-flags:v:" + k, "+ildct+ilme", "-x264-params:v:" + k,
                                 s.fieldOrder.endsWith ("b") ? "bff=1" : "tff=1", "-field_order:v:" + k, s.fieldOrder });
            // The HDR records the original's pictures carry, written into the new stream.
            const auto& picture = s.firstPicture;
            // Collected first and passed as a single option, as a second "-x265-params" for the
            // same stream would replace the first. For H.264 the list is not used, and
            // whatTheEncoderWouldLose refuses such a job.
            juce::StringArray hdr;
            if (picture.masteringDisplay)
            {
                const auto& p = picture.primaries;
                char text[256];
                // x265 wants whole numbers: colour points in steps of 0.00002 and luminance in
                // steps of 0.0001 cd/m², so 0.265 becomes 13250 and 1000 cd/m² becomes 10000000.
                // Rounding matters, since 0.68 * 50000 may come out just below 34000 and would be
                // cut to 33999. SVT-AV1 takes the plain decimals.
                if (family == CodecFamily::h265)
                    std::snprintf (text, sizeof (text), "master-display=G(%d,%d)B(%d,%d)R(%d,%d)WP(%d,%d)L(%lld,%lld)",
                                   (int) std::lround (p[0] * 50000), (int) std::lround (p[1] * 50000), (int) std::lround (p[2] * 50000),
                                   (int) std::lround (p[3] * 50000), (int) std::lround (p[4] * 50000), (int) std::lround (p[5] * 50000),
                                   (int) std::lround (p[6] * 50000), (int) std::lround (p[7] * 50000),
                                   (long long) std::llround (picture.maxLuminance * 10000), (long long) std::llround (picture.minLuminance * 10000));
                else
                    std::snprintf (text, sizeof (text), "mastering-display=G(%.4f,%.4f)B(%.4f,%.4f)R(%.4f,%.4f)WP(%.4f,%.4f)L(%.4f,%.4f)",
                                   p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], picture.maxLuminance, picture.minLuminance);
                hdr.add (text);
            }
            if (picture.contentLight)
                hdr.add ((family == CodecFamily::h265 ? "max-cll=" : "content-light=") + juce::String (picture.maxContentLight) + ","
                         + juce::String (picture.maxAverageLight));
            // Both encoders separate their parameters with ":", giving for example
            // "master-display=...:max-cll=1000,400".
            if (! hdr.isEmpty() && family != CodecFamily::h264)
                args.addArray ({ (family == CodecFamily::h265 ? "-x265-params:v:" : "-svtav1-params:v:") + k, hdr.joinIntoString (":") });
            // What a writer counted of the old stream is wrong for the new one.
            for (const auto& name : s.statisticsTags)
                args.addArray ({ "-metadata:s:v:" + k, name + "=" });
            // 4:2:0 needs even sizes: an odd one gets a black line more, no picture is lost.
            if (s.width % 2 != 0 || s.height % 2 != 0)
                args.addArray ({ "-filter:v:" + k, "pad=ceil(iw/2)*2:ceil(ih/2)*2" });
            // ffmpeg marks H.265 in MP4 as "hev1" unless told otherwise, which Apple's players do
            // not open; "hvc1" is the tag they accept.
            if (family == CodecFamily::h265 && movFamily)
                args.addArray ({ "-tag:v:" + k, "hvc1" });
        }
        else if (s.type == "audio")
        {
            // Advanced for copied tracks too, so that the number stays in step with the output
            // even though a copied track needs no option.
            const auto k = juce::String (audioIndex++);
            // Re-encoded audio is AAC, or Opus where AAC cannot go (WebM).
            if (! config.copyAudio)
            {
                args.addArray ({ "-c:a:" + k, container == "webm" ? "libopus" : "aac", "-b:a:" + k, "128k" });
                for (const auto& name : s.statisticsTags)
                    args.addArray ({ "-metadata:s:a:" + k, name + "=" });
            }
        }
        else if (s.type == "subtitle")
        {
            const auto k = juce::String (subtitleIndex++);
            // The remaining fates are codec names ("srt", "mov_text", "webvtt"), so the word
            // itself is the argument. "copy" needs none, being the default set above.
            if (fate.isNotEmpty() && fate != "copy")
                args.addArray ({ "-c:s:" + k, fate });
        }
    }

    // Each frame keeps its own time, in the input's own time base: a gap in the timestamps
    // stays a gap (not filled with copies of the last frame), and no frame is dropped to fit
    // a rate guessed from the timestamps.
    // An AVI has one frame rate, and an index entry for every tick of it: there the encoder
    // counts in frames (the input's time base, often a millisecond, would make most entries
    // empty ones).
    args.addArray ({ "-fps_mode", "passthrough" });
    if (container != "avi")
        args.addArray ({ "-enc_time_base:v", "-1" });

    // A phone's keyed tags (location, make, model ...) are written back as keys.
    if (movFamily)
        args.addArray ({ "-movflags", keyedMetadata ? "+faststart+use_metadata_tags" : "+faststart" });
    // Names the container outright, so the name of the temporary file the encoder writes to does
    // not matter.
    if (container.isNotEmpty())
        args.addArray ({ "-f", container });
    args.add (encoderOutput.getFullPathName());
    return args;
}
} // namespace gwk
