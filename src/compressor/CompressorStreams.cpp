// SPDX-License-Identifier: GPL-3.0-or-later
#include "compressor/CompressorStreams.h"
#include "shared/JsonParsing.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace gwk::mediarules
{
double leadingDecimal (const juce::String& text)
{
    const auto s = text.trimStart().toStdString();
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    const size_t digitsStart = i;
    while (i < s.size() && std::isdigit ((unsigned char) s[i]))
        ++i;
    bool anyDigits = i > digitsStart;
    if (i < s.size() && s[i] == '.')
    {
        const size_t fractionStart = ++i;
        while (i < s.size() && std::isdigit ((unsigned char) s[i]))
            ++i;
        anyDigits = anyDigits || i > fractionStart;
    }
    if (! anyDigits)
        return 0.0;
    const double value = std::strtod (s.substr (0, i).c_str(), nullptr);
    return std::isfinite (value) ? value : 0.0;
}

ProcessOptions childOptions (ProcessOptions options)
{
    options.parentDeathSignal = SIGKILL;
    // A wrapper's own children (an ffmpeg behind a script) end with it.
    options.ownProcessGroup = true;
    return options;
}

/** A tag's value, whatever the case of its name: an MKV writes every name in capitals. */
juce::String tagOf (const juce::var& tags, const char* name)
{
    if (auto* object = tags.getDynamicObject())
        for (const auto& tag : object->getProperties())
            if (tag.name.toString().equalsIgnoreCase (name))
                return tag.value.toString();
    return {};
}

MediaInfo probeMedia (ProcessLauncher& launcher, const juce::File& file, int timeoutMs,
                      const std::function<bool()>& shouldStop, bool* stopped)
{
    MediaInfo info;
    const auto run = runAndCapture (launcher,
                                    { "ffprobe", "-v", "error", "-format_whitelist", CompressorEngine::inputFormatWhitelist,
                                      "-show_entries",
                                      "format=format_name,duration:format_tags=creation_time"
                                      ":stream=index,codec_type,codec_name,codec_tag_string,pix_fmt,width,height,avg_frame_rate"
                                      ":stream_disposition=attached_pic:stream_tags=timecode,filename,mimetype,handler_name:chapter=id",
                                      "-of", "json", file.getFullPathName() },
                                    childOptions (ProcessOptions::captureOutput()), timeoutMs, shouldStop);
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
    info.answered = true;
    if (! run.status.succeeded())
        return info;

    const auto json = parseJson (run.getOutputText());
    const auto* format = json.getProperty ("format", {}).getDynamicObject();
    if (format == nullptr)
        return info;
    info.readable = true;
    info.duration = leadingDecimal (format->getProperty ("duration").toString());
    info.creationTime = tagOf (format->getProperty ("tags"), "creation_time");
    if (const auto* chapters = json.getProperty ("chapters", {}).getArray())
        info.chapters = chapters->size();
    const bool movFamily = format->getProperty ("format_name").toString().startsWith ("mov");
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
            const bool picture = (int) s.getProperty ("disposition", {}).getProperty ("attached_pic", 0) != 0;
            if (stream.type == "video" && picture)
                stream.type = "picture";
            // An MP4/MOV's chapter and timecode tracks: its writer makes them again from the
            // chapters and from the video's timecode.
            if (movFamily && stream.tag == "tmcd")
                stream.type = "timecode";
            if (movFamily && stream.tag == "text" && info.chapters > 0 && (stream.type == "subtitle" || stream.type == "data"))
                stream.type = "chapters";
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
        timing.why = ! run.started ? run.errorText : run.timedOut || run.stopped ? "ffprobe gave no answer in time"
                                                                                  : "ffprobe could not read it";
        return timing;
    }
    juce::StringArray lines;
    lines.addLines (run.getOutputText());
    bool anyTime = false;
    for (const auto& line : lines)
    {
        juce::StringPairArray fields;
        for (const auto& field : juce::StringArray::fromTokens (line, "|", {}))
            if (field.containsChar ('='))
                fields.set (field.upToFirstOccurrenceOf ("=", false, false), field.fromFirstOccurrenceOf ("=", false, false));
        if (line.startsWith ("packet|"))
        {
            // Left out by an edit list: read only to decode the frames after it.
            if (fields["flags"].containsChar ('D'))
                continue;
            ++timing.packets;
            // An AVI's packets have no presentation time, only their decoding order's.
            auto time = fields["pts_time"];
            if (time.isEmpty() || time == "N/A")
                time = fields["dts_time"];
            if (time.isEmpty() || time == "N/A")
                continue;
            const double t = leadingDecimal (time), endOfFrame = t + leadingDecimal (fields["duration_time"]);
            timing.start = anyTime ? std::min (timing.start, t) : t;
            timing.end = anyTime ? std::max (timing.end, endOfFrame) : endOfFrame;
            anyTime = true;
        }
        else if (line.startsWith ("stream|") && fields.containsKey ("nb_read_frames"))
        {
            const auto n = fields["nb_read_frames"];
            if (n.containsOnly ("0123456789") && n.isNotEmpty())
                timing.decodedFrames = n.getIntValue();
        }
    }
    timing.known = timing.packets > 0 && (! decode || timing.decodedFrames >= 0);
    if (! timing.known)
        timing.why = "ffprobe found no frames in it";
    return timing;
}

juce::String describeStreams (const std::vector<CompressorStream>& streams, const juce::String& kind)
{
    juce::StringArray codecs;
    for (const auto& s : streams)
    {
        if (s.type != kind)
            continue;
        // A data track's codec says nothing ("bin_data"): its tag and the name its writer gave it do.
        auto name = s.codec.isNotEmpty() && s.codec != "bin_data" && s.codec != "none" ? s.codec
                    : s.tag.isNotEmpty() && ! s.tag.startsWith ("[") ? s.tag : juce::String ("unknown");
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

bool isTextSubtitle (const juce::String& codec)
{
    return codec == "subrip" || codec == "srt" || codec == "ass" || codec == "ssa" || codec == "webvtt"
           || codec == "mov_text" || codec == "text";
}

juce::String coverExtension (const CompressorStream& s)
{
    return s.codec == "mjpeg" ? ".jpg" : s.codec == "png" ? ".png" : juce::String();
}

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
        return "copy";
    }
    if (s.type == "subtitle")
    {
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

std::map<juce::String, int> expectedKinds (const std::vector<CompressorStream>& streams, const juce::String& container,
                                           bool audioReEncoded)
{
    std::map<juce::String, int> kinds;
    for (const auto& s : streams)
        if (const auto fate = fateOf (s, container); (fate.isNotEmpty() && fate != "drop") || (s.type == "audio" && audioReEncoded))
            ++kinds[s.type];
    return kinds;
}

CodecFamily familyOf (const juce::String& codec)
{
    const auto c = codec.toLowerCase();
    if (c == "h265" || c == "hevc" || c == "x265")
        return CodecFamily::h265;
    if (c == "av1" || c == "svtav1")
        return CodecFamily::av1;
    return CodecFamily::h264;
}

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

juce::String checkResult (const MediaInfo& input, const StreamTiming& inputTiming, const MediaInfo& result,
                          const StreamTiming& resultTiming, const juce::String& container, bool audioReEncoded)
{
    if (! result.readable)
        return "the compressed file cannot be read back as a video";

    juce::StringArray missing;
    const auto expected = expectedKinds (input.streams, container, audioReEncoded);
    for (const auto* kind : { "video", "picture", "audio", "subtitle", "attachment", "data" })
    {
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
    if (input.creationTime.isNotEmpty() && result.creationTime.substring (0, 19) != input.creationTime.substring (0, 19))
        return "the compressed file lost the recording date (" + input.creationTime + ")";
    const auto* inVideo = input.mainVideo();
    const auto* outVideo = result.mainVideo();
    if (inVideo != nullptr && outVideo != nullptr && inVideo->timecode.isNotEmpty() && outVideo->timecode != inVideo->timecode)
        return "the compressed file lost the timecode (" + inVideo->timecode + ")";

    if (! resultTiming.known)
        return "the compressed file's frames cannot be read (" + resultTiming.why + ")";
    if (resultTiming.decodedFrames != inputTiming.packets)
        return "the compressed file has " + juce::String (resultTiming.decodedFrames) + " of the original's "
               + juce::String (inputTiming.packets) + " frames";
    // Each from its first frame: an input whose times begin later (a broadcast recording, a
    // cut) becomes a film whose times begin at 0.
    const double frame = input.frameRate > 0.0 ? 1.0 / input.frameRate : 0.05;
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
    const auto container = containerForName (config.outputFile);
    if (familyOf (config.codec) == CodecFamily::av1 && container == "mov")
        return "its AV1 video, which a mov file cannot hold (choose .mp4, .mkv or .webm)";
    if (familyOf (config.codec) != CodecFamily::av1 && container == "webm")
        return "its H.264/H.265 video, which a webm file cannot hold (choose AV1, or .mp4, .mkv or .mov)";
    if (familyOf (config.codec) == CodecFamily::h265 && container == "avi")
        return "its H.265 video, which an avi file cannot hold here (choose H.264 or AV1, or .mp4, .mkv or .mov)";
    std::vector<CompressorStream> lost;
    for (const auto& s : streams)
        if (fateOf (s, container).isEmpty())
            lost.push_back (s);
    if (! config.copyAudio)
        lost.erase (std::remove_if (lost.begin(), lost.end(), [] (const CompressorStream& s) { return s.type == "audio"; }),
                    lost.end());
    juce::StringArray parts;
    for (const auto* kind : { "picture", "audio", "subtitle", "attachment", "data" })
        if (std::any_of (lost.begin(), lost.end(), [kind] (const CompressorStream& s) { return s.type == kind; }))
            parts.add (describeStreams (lost, kind));
    if (parts.isEmpty())
        return {};
    return parts.joinIntoString (", ") + ", which a " + config.outputFile.getFileExtension().substring (1).toLowerCase()
           + " file cannot hold";
}

juce::StringArray CompressorEngine::buildFFmpegArguments (const CompressionConfig& config,
                                                          const juce::File& encoderOutput,
                                                          const std::vector<CompressorStream>& streams,
                                                          const std::map<int, juce::File>& coverFiles)
{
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
    for (const auto& s : streams)
        if (fateOf (s, container) == "drop" || fateOf (s, container) == "attach"
            || (fateOf (s, container).isEmpty() && s.type == "data"))
            args.addArray ({ "-map", "-0:" + juce::String (s.index) });
    args.addArray ({ "-map_metadata", "0", "-c", "copy" });

    const auto family = familyOf (config.codec);
    const auto crf = juce::String (config.crf);
    int videoIndex = 0, audioIndex = 0, subtitleIndex = 0;
    for (const auto& s : streams)
    {
        const auto fate = fateOf (s, container);
        if (s.type == "picture" && fate == "attach")
        {
            // Attached again after the attachments the input had.
            const auto it = coverFiles.find (s.index);
            if (it == coverFiles.end())
                continue;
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
            const auto k = juce::String (videoIndex++);
            if (family == CodecFamily::h265)
                args.addArray ({ "-c:v:" + k, "libx265", "-crf:v:" + k, crf, "-preset:v:" + k, config.preset });
            else if (family == CodecFamily::av1)
                args.addArray ({ "-c:v:" + k, "libsvtav1", "-crf:v:" + k, crf, "-preset:v:" + k, av1Speed (config.preset) });
            else
                args.addArray ({ "-c:v:" + k, "libx264", "-crf:v:" + k, crf, "-preset:v:" + k, config.preset });
            // 4:2:0, as every player takes it, keeping a deeper source's bits where the codec can.
            args.addArray ({ "-pix_fmt:v:" + k, family != CodecFamily::h264 && isDeep (s.pixelFormat) ? "yuv420p10le" : "yuv420p" });
            // 4:2:0 needs even sizes: an odd one gets a black line more, no picture is lost.
            if (s.width % 2 != 0 || s.height % 2 != 0)
                args.addArray ({ "-filter:v:" + k, "pad=ceil(iw/2)*2:ceil(ih/2)*2" });
            if (family == CodecFamily::h265 && movFamily)
                args.addArray ({ "-tag:v:" + k, "hvc1" });
        }
        else if (s.type == "audio")
        {
            const auto k = juce::String (audioIndex++);
            // Re-encoded audio is AAC, or Opus where AAC cannot go (WebM).
            if (! config.copyAudio)
                args.addArray ({ "-c:a:" + k, container == "webm" ? "libopus" : "aac", "-b:a:" + k, "128k" });
        }
        else if (s.type == "subtitle")
        {
            const auto k = juce::String (subtitleIndex++);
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

    if (movFamily)
        args.addArray ({ "-movflags", "+faststart" });
    if (container.isNotEmpty())
        args.addArray ({ "-f", container });
    args.add (encoderOutput.getFullPathName());
    return args;
}
} // namespace gwk
