// SPDX-License-Identifier: GPL-3.0-or-later
#include "compressor/CompressorEngine.h"
#include "CompressorTestSupport.h"
#include "shared/FakeProcessLauncher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <utility>
#include <unistd.h>

using gwk::CompressionConfig;
using gwk::CompressionResult;
using gwk::CompressorEngine;
using gwk::test::CompressorFixtures;
using gwk::test::FakeProcessLauncher;
using gwk::test::FakeProcessScript;
using gwk::test::ScopedTempDir;

namespace
{
using Clock = std::chrono::steady_clock;

// Collects the progress reports in the order they arrive, so a test can compare the whole sequence
// of fractions and texts, not just the last one.
struct ProgressLog
{
    std::vector<std::pair<float, juce::String>> calls;
    // The returned function holds a pointer to this log. The log must stay at the same address and
    // outlive the compress call that reports into it.
    CompressorEngine::ProgressCallback callback()
    {
        return [this] (float f, const juce::String& s) { calls.emplace_back (f, s); };
    }
};

/** A fake ffprobe/ffmpeg pair: ffprobe answers `duration`, `audio` and `video` (the stream
    probe lists a video and an audio stream when those are not empty, or answers as for a file
    it cannot read with `probeFails`; `resultStreams` stands in for what the probe of anything
    but the input finds); ffmpeg plays `encoder`, then says `encoderLastWords` (where "$TARGET"
    stands for the path it was told to write) and, when `writeOutput` is set, writes a few
    bytes to that path. */
struct FakeTools
{
    // Kept as text with its newline, the way a command-line probe prints it. streamProbeAnswer
    // trims it into the JSON, and framesProbeAnswer reads it as a number, so one value drives both
    // the stated length and the packet times.
    juce::String duration { "2.000000\n" };
    juce::String audio { "audio\n" };
    juce::String video { "codec_type=video\nDISPOSITION:attached_pic=0\n" };
    // The three ways a probe can go wrong differ in reach. probeCannotStart fails the launch of
    // each ffprobe, probeFails gives exit code 1 for the stream and frame probes of any file, and
    // resultProbeFails does so only when the probed path is not the input.
    bool probeFails = false, probeCannotStart = false, resultProbeFails = false;
    juce::String extraStreams;                  // more streams of the input, as JSON objects
    juce::String resultStreams, resultDuration; // empty: as the input's
    std::function<void()> onEncode;             // runs as the encoder starts
    std::function<void()> onResultCheck;        // runs as the result's frames are counted
    // The plan the fake encoder plays. It is copied at each launch, so the last words added for
    // one run do not pile up in the plan itself.
    FakeProcessScript encoder;
    juce::String encoderLastWords;
    bool writeOutput = true;
    juce::String encodedBytes { "encoded video bytes" };
    // Its script captures this object's address in the constructor, so a FakeTools must be used
    // where it was built and not copied or moved. Tests change the fields after construction, and
    // the script reads their values at launch time.
    FakeProcessLauncher launcher;

    // Builds one stream entry as ffprobe's JSON writer would show it. The rate of 25/1 agrees with
    // the default frame answer, which spreads 50 frames over 2 seconds.
    static juce::String stream (const char* type, const char* codec, int attachedPic = 0)
    {
        return juce::String ("{\"codec_type\":\"") + type + "\",\"codec_name\":\"" + codec
               + "\",\"avg_frame_rate\":\"25/1\",\"disposition\":{\"attached_pic\":" + juce::String (attachedPic) + "}}";
    }

    // Answers the stream probe. Without overrides the result is described exactly like the input,
    // so the engine's check of the result passes by default and a case only has to state what
    // differs.
    juce::String streamProbeAnswer (bool ofTheInput) const
    {
        juce::StringArray streams;
        // An empty string leaves that kind of stream out of the list, which is how a case makes an
        // input without video.
        if (video.isNotEmpty())
            streams.add (stream ("video", "h264"));
        if (audio.isNotEmpty())
            streams.add (stream ("audio", "aac"));
        if (extraStreams.isNotEmpty())
            streams.add (extraStreams);
        auto list = "[" + streams.joinIntoString (",") + "]";
        auto length = duration.trim();
        // resultStreams replaces the whole list and so must bring its own square brackets, whereas
        // extraStreams is joined into the list and must be bare objects separated by commas.
        if (! ofTheInput && resultStreams.isNotEmpty())
            list = resultStreams;
        if (! ofTheInput && resultDuration.isNotEmpty())
            length = resultDuration;
        return "{\"streams\":" + list + ",\"format\":{\"format_name\":\"mov,mp4\",\"duration\":\"" + length + "\"}}";
    }

    /** 50 frames, the last ending at the duration (the result's own, when it has one), of
        which the result decodes `resultFrames`. */
    int resultFrames = 50;
    // Lists packet times in ffprobe's compact form. With a duration of 2.0 each frame lasts 0.04
    // s, so packet 49 starts at 1.96 and ends at 2.0; with a resultDuration of 1.5 each lasts 0.03
    // s and the last ends at 1.5.
    juce::String framesProbeAnswer (bool ofTheInput, bool decode) const
    {
        const double end = leadingNumber (! ofTheInput && resultDuration.isNotEmpty() ? resultDuration : duration);
        juce::String text;
        for (int i = 0; i < 50; ++i)
            text << "packet|pts_time=" << juce::String (end * i / 50.0, 6) << "|duration_time=" << juce::String (end / 50.0, 6) << "\n";
        // The decoded count is only given when the caller asked for -count_frames. For the input
        // it is fixed at 50, so lowering resultFrames makes the result alone look incomplete.
        if (decode)
            text << "stream|nb_read_frames=" << (ofTheInput ? 50 : resultFrames) << "\n";
        return text;
    }
    // Text with no number in front, such as "N/A", reads as 0, which puts the 50 packets at time 0
    // with no length.
    static double leadingNumber (const juce::String& t) { return t.trim().getDoubleValue(); }

    // Tells the input's probes apart from the result's. While it is left unset each probe is
    // answered as for the input, so a test that uses resultFrames, resultDuration, resultStreams,
    // resultProbeFails or onResultCheck has to set it first.
    juce::File input;

    FakeTools()
    {
        // Called once for each launch with the full command line, and returns what that process
        // will do. Anything whose program name is not ffprobe is treated as the encoder.
        launcher.script = [this] (const juce::StringArray& args)
        {
            FakeProcessScript s;
            if (args[0] == "ffprobe")
            {
                // The probed path is the last argument of the command, so comparing it with the
                // input decides which set of answers applies.
                const bool ofTheInput = input == juce::File() || args[args.size() - 1] == input.getFullPathName();
                // The order of these branches matters: a probe that cannot start gives no answer
                // at all, and only then does the output format asked for, json or compact, tell
                // the stream probe from the frame probe.
                if (probeCannotStart)
                    s.failToStart = true;
                else if (args.contains ("json"))
                {
                    if (probeFails || (resultProbeFails && ! ofTheInput))
                        s.exitCode = 1;
                    else
                        s.addOutput (streamProbeAnswer (ofTheInput));
                }
                else if (args.contains ("compact"))
                {
                    // The frame probe of the result comes after the encode and before the result
                    // is put in place, so this hook lets a test act in exactly that gap.
                    if (! ofTheInput && onResultCheck)
                        onResultCheck();
                    // The frames of the input, or those the result decodes to.
                    if (probeFails || (resultProbeFails && ! ofTheInput))
                        s.exitCode = 1;
                    else
                        s.addOutput (framesProbeAnswer (ofTheInput, args.contains ("-count_frames")));
                }
                else
                    s.addOutput (args.contains ("format=duration") ? duration
                                 : args.contains ("stream=codec_type") ? audio : video);
            }
            else
            {
                // Works on a copy of the plan, and the hook runs before the target is written. A
                // hook that changes the original therefore does so before any result exists.
                s = encoder;
                if (onEncode)
                    onEncode();
                const auto target = args[args.size() - 1];
                // The last words get the same time as the last planned output, or 0 when there is
                // none, so they arrive after the progress text and not in the middle of it.
                if (encoderLastWords.isNotEmpty())
                    s.addOutput (encoderLastWords.replace ("$TARGET", target), s.output.empty() ? 0 : s.output.back().atMs);
                // The file is written even when the plan ends in a failing exit code or a signal.
                // The failure cases therefore also show that a half-made file is cleaned up.
                if (writeOutput && ! s.failToStart)
                {
                    // In place, as the encoder does (no temporary name beside a name at the length limit).
                    juce::FileOutputStream out { juce::File (target) };
                    // A JUCE output stream opens an existing file at its end. Without going back
                    // to the start and truncating there, the bytes would be added to whatever the
                    // file already held.
                    out.setPosition (0);
                    out.truncate();
                    // Written without a UTF-16 conversion, byte order mark or change of line
                    // endings, so for plain ASCII text the file size equals the length of the
                    // string, which the size comparisons rely on.
                    out.writeText (encodedBytes, false, false, nullptr);
                }
            }
            return s;
        };
    }

    // Finds the first launch of ffmpeg, or gives nullptr when the encoder was not started; tests
    // use the latter to show that a job was refused early. The pointer leads into the launcher's
    // own record, so take it after the job has ended.
    const juce::StringArray* encoderArgs() const
    {
        for (const auto& l : launcher.launches)
            if (l.arguments[0] == "ffmpeg")
                return &l.arguments;
        return nullptr;
    }
};

// Makes the input file on disk but only names the output. The remaining settings keep their
// defaults, so a test states just the ones it is about.
CompressionConfig jobIn (const juce::File& folder, const juce::String& inputText = "original video")
{
    CompressionConfig c;
    c.inputFile = folder.getChildFile ("in.mp4");
    c.inputFile.replaceWithText (inputText);
    c.outputFile = folder.getChildFile ("out.mp4");
    return c;
}

// A failed copy marks the test as failed but still returns the target, so the helper can be used
// inside an initialiser.
juce::File copyOf (const juce::File& source, const juce::File& target)
{
    EXPECT_TRUE (source.copyFileTo (target));
    return target;
}

juce::MemoryBlock contentsOf (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return mb;
}
} // namespace

//==============================================================================
TEST (CompressorEngine, FormatBytes)
{
    // The cast comes before the shift because 1 << 40 does not fit in a 32-bit int.
    const juce::int64 tb = (juce::int64) 1 << 40;
    // The rows sit on the edges of the units: 1023 stays in bytes while 1024 becomes 1.00 KB, and
    // 5 * 1048576 + 524288 is five and a half megabytes. TB is the last unit, so 2048 TB is not
    // carried further. A negative size keeps its sign and picks its unit by magnitude, as -2048
    // gives -2.00 KB.
    const std::pair<juce::int64, const char*> cases[] = {
        { 0, "0.00 B" }, { 1, "1.00 B" }, { 1023, "1023.00 B" }, { 1024, "1.00 KB" }, { 1536, "1.50 KB" },
        { 1048576, "1.00 MB" }, { 5 * 1048576 + 524288, "5.50 MB" }, { (juce::int64) 1 << 30, "1.00 GB" },
        { tb, "1.00 TB" }, { 2048 * tb, "2048.00 TB" }, { -2048, "-2.00 KB" }, { -5, "-5.00 B" },
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ (CompressorEngine::formatBytes (bytes), text) << bytes;
}

// Checks the command line as a pure function of the settings and the stream list; no file is
// touched and no process runs, so the paths need not exist. Each expected vector is put together
// as head, excluded streams, general copy options, per-stream options and tail, and compared in
// full, so order counts too.
TEST (CompressorEngine, ArgumentVectorsPerCodecFamilyAndPreset)
{
    CompressionConfig c;
    // The space in the name shows that the path stays one argument of the vector, with no quoting
    // added.
    c.inputFile = juce::File ("/videos/in put.mov");
    c.outputFile = juce::File ("/videos/out.mov");
    c.crf = 28;
    // The encoder writes to this path and not to c.outputFile. The path is handed to
    // buildFFmpegArguments separately, while the container is still chosen from the settings.
    const juce::File out ("/videos/.out.part-0123456789abcdef.mov");
    // Only real media containers are opened, whatever the input's name says; every stream
    // and the metadata are kept.
    const juce::StringArray head { "ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "warning", "-progress", "pipe:1",
                                   "-format_whitelist", "mov,matroska,avi,mpegts,mpeg,flv,asf,ogg", "-i", "/videos/in put.mov",
                                   "-map", "0" };
    // Every frame keeps its own time; the container is the output's, named outright.
    const juce::StringArray tail { "-fps_mode", "passthrough", "-enc_time_base:v", "-1",
                                   "-movflags", "+faststart", "-f", "mov", out.getFullPathName() };

    // Makes a stream description with an even picture size. The type is wrapped in a juce::String
    // for the comparison, because comparing two const char pointers would compare addresses and
    // not text.
    const auto stream = [] (int index, const char* type, const char* codec, const char* pixelFormat = "yuv420p", int w = 160, int h = 120)
    {
        gwk::CompressorStream s;
        s.index = index;
        s.type = type;
        s.codec = codec;
        s.pixelFormat = type == juce::String ("video") ? pixelFormat : "";
        s.width = w;
        s.height = h;
        return s;
    };
    // Adds HDR data to a copy of the stream. The primaries are held as x, y pairs in the order
    // green, blue, red, white point. The x265 text expects them in steps of 1/50000, so 0.265
    // becomes 13250, and luminance in steps of 1/10000, so 1000 becomes 10000000 and 0.0001
    // becomes 1.
    const auto hdr = [] (gwk::CompressorStream s)
    {
        auto& p = s.firstPicture;
        p.known = p.masteringDisplay = p.contentLight = true;
        const double primaries[8] = { 0.265, 0.69, 0.15, 0.06, 0.68, 0.32, 0.3127, 0.329 };
        std::copy (std::begin (primaries), std::end (primaries), p.primaries);
        p.maxLuminance = 1000.0;
        p.minLuminance = 0.0001;
        p.maxContentLight = 1000;
        p.maxAverageLight = 400;
        return s;
    };
    const std::vector<gwk::CompressorStream> film { stream (0, "video", "h264"), stream (1, "audio", "aac") };
    // Copying is the default for each stream, and the options for single streams come after it.
    // ffmpeg uses the last option that matches a stream, so placing this after them would turn the
    // encode into a plain copy.
    const juce::StringArray keep { "-map_metadata", "0", "-c", "copy" };

    // The middle member holds only the options for single streams; what is common to the cases is
    // added in the loop. Streams of type chapters or timecode must not appear there, since the
    // loop turns them into negative maps.
    struct Case { const char* codec; const char* preset; bool copyAudio; std::vector<gwk::CompressorStream> streams; juce::StringArray middle; };
    // Shared by three rows, because the codec names h265, HEVC and X265 have to lead to the same
    // command whatever their spelling or case.
    const juce::StringArray x265 { "-c:v:0", "libx265", "-crf:v:0", "28", "-preset:v:0", "medium", "-pix_fmt:v:0", "yuv420p", "-tag:v:0", "hvc1" };
    // In v:1 the number counts video streams of the output, covers included, so a cover in front
    // moves the encoded film from v:0 to v:1. A 641x361 picture is padded to 642x362, since 4:2:0
    // needs even sides. An unknown codec name such as vp9 falls back to libx264. For AV1 a numeric
    // preset passes through, while medium and -1 both become 6.
    const Case cases[] = {
        { "h265", "medium", true, film, x265 },
        { "HEVC", "medium", true, film, x265 },
        { "X265", "medium", true, film, x265 },
        { "hevc", "veryfast", true, film, { "-c:v:0", "libx265", "-crf:v:0", "28", "-preset:v:0", "veryfast", "-pix_fmt:v:0", "yuv420p", "-tag:v:0", "hvc1" } },
        { "av1", "medium", true, film, { "-c:v:0", "libsvtav1", "-crf:v:0", "28", "-preset:v:0", "6", "-pix_fmt:v:0", "yuv420p" } },
        { "SVTAV1", "8", true, film, { "-c:v:0", "libsvtav1", "-crf:v:0", "28", "-preset:v:0", "8", "-pix_fmt:v:0", "yuv420p" } },
        // The window's names mean the AV1 speeds that come closest.
        { "av1", "fast", true, film, { "-c:v:0", "libsvtav1", "-crf:v:0", "28", "-preset:v:0", "8", "-pix_fmt:v:0", "yuv420p" } },
        { "av1", "slow", true, film, { "-c:v:0", "libsvtav1", "-crf:v:0", "28", "-preset:v:0", "4", "-pix_fmt:v:0", "yuv420p" } },
        { "av1", "-1", true, film, { "-c:v:0", "libsvtav1", "-crf:v:0", "28", "-preset:v:0", "6", "-pix_fmt:v:0", "yuv420p" } },
        { "h264", "slow", true, film, { "-c:v:0", "libx264", "-crf:v:0", "28", "-preset:v:0", "slow", "-pix_fmt:v:0", "yuv420p" } },
        { "vp9", "fast", true, film, { "-c:v:0", "libx264", "-crf:v:0", "28", "-preset:v:0", "fast", "-pix_fmt:v:0", "yuv420p" } },
        { "h264", "fast", false, film, { "-c:v:0", "libx264", "-crf:v:0", "28", "-preset:v:0", "fast", "-pix_fmt:v:0", "yuv420p", "-c:a:0", "aac", "-b:a:0", "128k" } },
        // A cover is copied; a deep 4:2:2 source stays deep but 4:2:0; an odd size is padded.
        { "h265", "medium", true,
          { stream (0, "picture", "mjpeg"), stream (1, "video", "prores", "yuv422p10le", 641, 361), stream (2, "audio", "aac"),
            stream (3, "audio", "pcm_s16le") },
          { "-c:v:0", "copy", "-c:v:1", "libx265", "-crf:v:1", "28", "-preset:v:1", "medium", "-pix_fmt:v:1", "yuv420p10le",
            "-filter:v:1", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-tag:v:1", "hvc1" } },
        // H.264 keeps a deep source's bits too (Debian's x264 encodes 10-bit).
        { "h264", "fast", true, { stream (0, "video", "prores", "yuv422p10le") },
          { "-c:v:0", "libx264", "-crf:v:0", "28", "-preset:v:0", "fast", "-pix_fmt:v:0", "yuv420p10le" } },
        // Fields stay fields with H.264; HDR records go into the H.265 and AV1 streams; what an
        // MKV writer counted of the old video is cleared.
        { "h264", "fast", true, { [&] { auto v = stream (0, "video", "h264"); v.interlaced = true; v.fieldOrder = "bb"; return v; }() },
          { "-c:v:0", "libx264", "-crf:v:0", "28", "-preset:v:0", "fast", "-pix_fmt:v:0", "yuv420p", "-flags:v:0", "+ildct+ilme",
            "-x264-params:v:0", "bff=1", "-field_order:v:0", "bb" } },
        { "h264", "fast", true, { [&] { auto v = stream (0, "video", "h264"); v.interlaced = true; v.fieldOrder = "tt"; return v; }() },
          { "-c:v:0", "libx264", "-crf:v:0", "28", "-preset:v:0", "fast", "-pix_fmt:v:0", "yuv420p", "-flags:v:0", "+ildct+ilme",
            "-x264-params:v:0", "tff=1", "-field_order:v:0", "tt" } },
        { "h265", "medium", true, { hdr (stream (0, "video", "hevc", "yuv420p10le")) },
          { "-c:v:0", "libx265", "-crf:v:0", "28", "-preset:v:0", "medium", "-pix_fmt:v:0", "yuv420p10le", "-x265-params:v:0",
            "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400", "-tag:v:0", "hvc1" } },
        { "av1", "8", true, { hdr (stream (0, "video", "hevc", "yuv420p10le")) },
          { "-c:v:0", "libsvtav1", "-crf:v:0", "28", "-preset:v:0", "8", "-pix_fmt:v:0", "yuv420p10le", "-svtav1-params:v:0",
            "mastering-display=G(0.2650,0.6900)B(0.1500,0.0600)R(0.6800,0.3200)WP(0.3127,0.3290)L(1000.0000,0.0001):content-light=1000,400" } },
        { "h264", "fast", false, { [&] { auto v = stream (0, "video", "h264"); v.statisticsTags = { "BPS", "NUMBER_OF_BYTES-eng" }; return v; }(),
                                   [&] { auto a = stream (1, "audio", "aac"); a.statisticsTags = { "BPS" }; return a; }() },
          { "-c:v:0", "libx264", "-crf:v:0", "28", "-preset:v:0", "fast", "-pix_fmt:v:0", "yuv420p", "-metadata:s:v:0", "BPS=",
            "-metadata:s:v:0", "NUMBER_OF_BYTES-eng=", "-c:a:0", "aac", "-b:a:0", "128k", "-metadata:s:a:0", "BPS=" } },
        // Text subtitles become the container's own; its chapter and timecode tracks are made again.
        { "h264", "fast", true,
          { stream (0, "video", "h264"), stream (1, "subtitle", "subrip"), stream (2, "subtitle", "mov_text"),
            stream (3, "chapters", "mov_text"), stream (4, "timecode", "") },
          { "-c:v:0", "libx264", "-crf:v:0", "28", "-preset:v:0", "fast", "-pix_fmt:v:0", "yuv420p", "-c:s:0", "mov_text" } },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (juce::String (k.codec) + " / " + k.preset);
        c.codec = k.codec;
        c.preset = k.preset;
        c.copyAudio = k.copyAudio;
        // A fresh copy for each case, so the arguments of one case do not run on into the next.
        auto expected = head;
        // Negative maps take streams out of what "-map 0" has already selected, so they have to
        // follow it. Streams 3 and 4 of the last case give "-map -0:3 -map -0:4".
        for (const auto& s : k.streams)
            if (s.type == "chapters" || s.type == "timecode")
                expected.addArray ({ "-map", "-0:" + juce::String (s.index) });
        expected.addArray (keep);
        expected.addArray (k.middle);
        expected.addArray (tail);
        EXPECT_EQ (CompressorEngine::buildFFmpegArguments (c, out, k.streams), expected);
    }

    // A phone's keyed QuickTime tags are written back as keys.
    c.codec = "h265";
    c.preset = "medium";
    c.copyAudio = true;
    // The last argument says that the source carries keyed tags. It changes just the value after
    // -movflags, from "+faststart" to "+faststart+use_metadata_tags".
    auto keyed = CompressorEngine::buildFFmpegArguments (c, out, film, {}, true);
    EXPECT_TRUE (keyed.contains ("+faststart+use_metadata_tags")) << keyed.joinIntoString (" ");

    // What the container cannot hold is named; AV1 never goes into a MOV.
    c.codec = "av1";
    // The output is still the .mov set at the top of the test. The answer is a piece of a sentence
    // that callers build into their own message, and an empty string means that nothing would be
    // lost.
    EXPECT_EQ (CompressorEngine::whatTheOutputCannotHold (c, film), "its AV1 video, which a mov file cannot hold (choose .mp4, .mkv or .webm)");
    c.codec = "h264";
    c.outputFile = juce::File ("/videos/out.mp4");
    // Losses are grouped by kind of stream, each with its count and codec, and the clause about
    // the container is said once at the end.
    EXPECT_EQ (CompressorEngine::whatTheOutputCannotHold (c, { stream (0, "video", "h264"), stream (1, "audio", "pcm_s16le"),
                                                               stream (2, "subtitle", "hdmv_pgs_subtitle"), stream (3, "attachment", "ttf") }),
               "1 audio stream (pcm_s16le), 1 subtitle stream (hdmv_pgs_subtitle), 1 attachment (ttf), which a mp4 file cannot hold");
    c.copyAudio = false;
    // The same PCM track is no loss once audio is re-encoded, because it then arrives as a codec
    // the container takes. The answer depends on the settings and not only on the streams.
    EXPECT_EQ (CompressorEngine::whatTheOutputCannotHold (c, { stream (0, "video", "h264"), stream (1, "audio", "pcm_s16le") }), "");

    // Each container by what its writer takes: MP4 no FLAC (experimental to ffmpeg 5.1), MOV no Opus, an MKV no
    // teletext, an AVI neither H.265 nor Opus; a camera's sensor track goes into a MOV only, named by its track name.
    c.copyAudio = true;
    // A data track is described by its handler name together with its tag, so both are filled in
    // here and both turn up in the expected message.
    const auto sensors = [&] { auto s = stream (1, "data", "bin_data"); s.tag = "gpmd"; s.handlerName = "GoPro MET"; return s; }();
    // Each row changes the container, the codec or one stream, so a wrong rule shows up by name.
    // The AAC film goes into an AVI with AV1 but not with H.265, which shows that the video codec
    // is judged apart from the audio.
    const std::tuple<const char*, const char*, std::vector<gwk::CompressorStream>, const char*> holds[] = {
        { "out.mp4", "h264", { stream (0, "video", "h264"), stream (1, "audio", "flac") }, "1 audio stream (flac), which a mp4 file cannot hold" },
        { "out.mov", "h264", { stream (0, "video", "h264"), stream (1, "audio", "opus") }, "1 audio stream (opus), which a mov file cannot hold" },
        { "out.mkv", "h264", { stream (0, "video", "h264"), stream (1, "subtitle", "dvb_teletext"), stream (2, "subtitle", "dvb_subtitle") },
          "1 subtitle stream (dvb_teletext), which a mkv file cannot hold" },
        { "out.avi", "h264", { stream (0, "video", "h264"), stream (1, "audio", "opus"), stream (2, "audio", "mp3") },
          "1 audio stream (opus), which a avi file cannot hold" },
        { "out.avi", "h265", film, "its H.265 video, which an avi file cannot hold here (choose H.264 or AV1, or .mp4, .mkv or .mov)" },
        { "out.avi", "av1", film, "" },
        { "out.mov", "h264", { stream (0, "video", "h264"), sensors }, "" },
        { "out.mp4", "h264", { stream (0, "video", "h264"), sensors }, "1 data stream (GoPro MET gpmd), which a mp4 file cannot hold" },
    };
    for (const auto& [name, codec, streams, lost] : holds)
    {
        // Only the name is set; the container rules follow from its extension and the file is not
        // looked at.
        c.outputFile = juce::File ("/videos").getChildFile (name);
        c.codec = codec;
        EXPECT_EQ (CompressorEngine::whatTheOutputCannotHold (c, streams), lost) << name << " " << codec;
    }

    // Audio that is re-encoded becomes what the container takes: Opus in a WebM, else AAC.
    c.copyAudio = false;
    c.codec = "av1";
    c.outputFile = juce::File ("/videos/out.webm");
    // AV1 is chosen because a WebM does not take H.264. Joining the arguments with spaces lets one
    // search check that the option and its value stand next to each other.
    const auto webm = CompressorEngine::buildFFmpegArguments (c, juce::File ("/videos/.out.part-0123456789abcdef.webm"), film);
    EXPECT_TRUE (webm.joinIntoString (" ").contains ("-c:a:0 libopus -b:a:0 128k")) << webm.joinIntoString (" ");
    c.outputFile = juce::File ("/videos/out.mkv");
    const auto mkv = CompressorEngine::buildFFmpegArguments (c, juce::File ("/videos/.out.part-0123456789abcdef.mkv"), film);
    EXPECT_TRUE (mkv.joinIntoString (" ").contains ("-c:a:0 aac -b:a:0 128k")) << mkv.joinIntoString (" ");
    // An AVI counts in frames: it has one rate and an index entry for each of its ticks.
    c.outputFile = juce::File ("/videos/out.avi");
    // Passing frames through is still asked for, but the encoder's time base is left out, unlike
    // in the tail used for MOV above.
    const auto avi = CompressorEngine::buildFFmpegArguments (c, juce::File ("/videos/.out.part-0123456789abcdef.avi"), film);
    EXPECT_TRUE (avi.contains ("passthrough"));
    EXPECT_FALSE (avi.contains ("-enc_time_base:v"));

    // One default quality per codec.
    EXPECT_EQ (CompressorEngine::defaultCrfFor ("h265"), 24);
    EXPECT_EQ (CompressorEngine::defaultCrfFor ("AV1"), 28);
    EXPECT_EQ (CompressorEngine::defaultCrfFor ("h264"), 20);

    // Each single-file container by its name; anything else has none.
    const std::pair<const char*, const char*> containers[] = {
        { "a.mp4", "mp4" }, { "a.M4V", "mp4" }, { "a.mov", "mov" }, { "a.MKV", "matroska" }, { "a.webm", "webm" },
        { "a.avi", "avi" }, { "a.m3u8", "" }, { "a.mpd", "" }, { "a.jpg", "" }, { "a", "" },
    };
    // The extension is matched without regard to case, so a.M4V counts as mp4. The empty answers
    // cover pictures, names without an extension and playlist formats, whose writers produce
    // several files.
    for (const auto& [name, container] : containers)
        EXPECT_EQ (CompressorEngine::containerForName (juce::File ("/v/" + juce::String (name))), container) << name;
}

// Pins down the order of processes in a successful job and the exact probe commands. The fake
// tools are not told which file is the input, so the result is answered with the same streams and
// frames and passes the check.
TEST (CompressorEngine, RunsProbesThenTheEncoderIntoATemporaryFileBesideTheOutput)
{
    ScopedTempDir tmp;
    FakeTools tools;
    auto job = jobIn (tmp.get());
    job.codec = "h264";
    job.crf = 30;

    CompressorEngine engine (tools.launcher);
    CompressionResult result;
    ASSERT_TRUE (engine.compress (job, {}, {}, result)) << result.errorMessage;

    // What the input holds and its frames, the encode, then the result's streams and decoded frames.
    ASSERT_EQ (tools.launcher.launches.size(), 5u);
    const auto input = job.inputFile.getFullPathName();
    // The whitelist stands before the file name because ffprobe must know it when it opens the
    // input; it is the same constant the engine exposes, so the two cannot drift apart here.
    EXPECT_EQ (tools.launcher.launches[0].arguments,
               (juce::StringArray { "ffprobe", "-v", "error", "-format_whitelist", CompressorEngine::inputFormatWhitelist,
                                    "-show_entries",
                                    "format=format_name,duration:format_tags"
                                    ":stream=index,id,codec_type,codec_name,codec_tag_string,pix_fmt,width,height,avg_frame_rate,"
                                    "field_order,color_transfer:stream_disposition=attached_pic:stream_tags:chapter=id",
                                    "-of", "json", input }));
    // Only the packets of stream 0 are listed and the input is not decoded, as -count_frames is
    // absent. The matching pass over the result does decode, which launch 4 shows below.
    EXPECT_EQ (tools.launcher.launches[1].arguments,
               (juce::StringArray { "ffprobe", "-v", "error", "-format_whitelist", CompressorEngine::inputFormatWhitelist,
                                    "-select_streams", "0", "-show_entries", "packet=pts_time,dts_time,duration_time,flags:stream=nb_read_frames",
                                    "-of", "compact", input }));

    const auto& ffmpeg = tools.launcher.launches[2];
    // Progress goes to standard output and messages go to standard error. Merging them gives the
    // engine a single stream to read, so it has to separate reports from messages by their text.
    EXPECT_EQ (ffmpeg.options.standardError, gwk::ProcessOptions::Stream::mergeIntoOutput);
    // With a group of its own, the encoder can be ended together with any children it has started.
    EXPECT_TRUE (ffmpeg.options.ownProcessGroup);
    const juce::File encoderTarget (ffmpeg.arguments[ffmpeg.arguments.size() - 1]);
    // The temporary file has to be in the output's folder, because a rename only works within one
    // file system. Keeping the extension and differing from the final name are checked next.
    EXPECT_EQ (encoderTarget.getParentDirectory(), job.outputFile.getParentDirectory());
    EXPECT_EQ (encoderTarget.getFileExtension(), ".mp4");
    EXPECT_NE (encoderTarget, job.outputFile);
    EXPECT_TRUE (ffmpeg.arguments.contains ("libx264"));
    EXPECT_EQ (tools.launcher.launches[3].arguments[tools.launcher.launches[3].arguments.size() - 1], encoderTarget.getFullPathName());
    EXPECT_TRUE (tools.launcher.launches[4].arguments.contains ("-count_frames"));

    // The result was renamed onto the output; nothing else is left behind.
    EXPECT_EQ (job.outputFile.loadFileAsString(), "encoded video bytes");
    // The exact folder listing is what proves that no temporary file stayed behind; checking the
    // output alone would not show it.
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "in.mp4", "out.mp4" }));
    EXPECT_TRUE (result.success);
    EXPECT_FALSE (result.replacedOriginal);
    EXPECT_EQ (result.resultFile, job.outputFile);
    EXPECT_EQ (result.originalSize, job.inputFile.getSize());
    EXPECT_EQ (result.compressedSize, job.outputFile.getSize());
    EXPECT_GT (result.elapsedSeconds, 0.0);
    EXPECT_TRUE (result.errorMessage.isEmpty());
}

// Feeds progress in awkward pieces and checks the exact reports that come out. Lines are cut in
// the middle, end in different ways, and carry values that are missing, too large or negative.
TEST (CompressorEngine, ProgressReportsFromSplitLines)
{
    ScopedTempDir tmp;
    FakeTools tools;
    // The key out_time_us arrives as "out_ti" and "me_us=N/A", so the reader has to join chunks
    // before it looks for lines. The first line ends in a carriage return as well, and the last
    // one has no line end at all.
    tools.encoder.addOutput ("frame=1\nout_time_us=500000\r\n", 0)
        .addOutput ("out_ti", 10)
        .addOutput ("me_us=N/A\nout_time_us=1000000\n", 20)
        .addOutput ("bitrate=1kbits/s\nout_time_us=9000000\nout_time_us=-5\nprogress=end", 30);

    ProgressLog progress;
    CompressionResult result;
    CompressorEngine engine (tools.launcher);
    ASSERT_TRUE (engine.compress (jobIn (tmp.get()), progress.callback(), {}, result)) << result.errorMessage;

    // Times are in microseconds: 500000 is 0.5 s of 2.0, so 0.25. N/A counts as 0. The fraction is
    // held between 0 and 1 while the text keeps the time as reported, so 9 s reads "9.0 / 2.0 sec
    // (100%)" and -5 reads "-0.0 / 2.0 sec (0%)".
    const std::vector<std::pair<float, juce::String>> expected {
        { 0.25f, "Encoding: 0.5 / 2.0 sec (25%)" },
        { 0.0f, "Encoding: 0.0 / 2.0 sec (0%)" },
        { 0.5f, "Encoding: 1.0 / 2.0 sec (50%)" },
        { 1.0f, "Encoding: 9.0 / 2.0 sec (100%)" },
        { 0.0f, "Encoding: -0.0 / 2.0 sec (0%)" },
        { 1.0f, "Checking the compressed file..." },
        { 1.0f, "Completed" },
    };
    EXPECT_EQ (progress.calls, expected);

    // Without a duration there is nothing to measure against: only the end is reported.
    for (const juce::String unknown : { "", "N/A\n", "nan\n", "garbage" })
    {
        FakeTools noDuration;
        // Replaces the length in both kinds of probe answer. The job still has to succeed, because
        // input and result are described alike and a missing length alone is no reason to refuse.
        noDuration.duration = unknown;
        noDuration.encoder.addOutput ("out_time_us=500000\n");
        ProgressLog p;
        CompressorEngine e (noDuration.launcher);
        ScopedTempDir t;
        ASSERT_TRUE (e.compress (jobIn (t.get()), p.callback(), {}, result));
        EXPECT_EQ (p.calls, (std::vector<std::pair<float, juce::String>> { { 1.0f, "Checking the compressed file..." },
                                                                          { 1.0f, "Completed" } })) << unknown;
    }
}

// Runs one job for each way to fail and compares the whole error text. For each row it also checks
// what must hold after any failure: the earlier output and the input are intact and no temporary
// file remains.
TEST (CompressorEngine, FailureRows)
{
    struct Case
    {
        const char* name;
        // Called on fresh tools before the job exists, so a row can only change how the tools
        // behave and not the files or settings.
        std::function<void (FakeTools&)> setUp;
        juce::String expectedMessage; // "$IN" and "$OUT" stand for the job's paths
    };
    // Thirty full progress reports, as a running encoder prints them in the same stream as its
    // messages. Rows put them around a real message to check that the key=value lines do not end
    // up in the error text.
    juce::String progressReport;
    for (int i = 0; i < 30; ++i)
        progressReport << "frame=" << i << "\nfps=25\nstream_0_0_q=28.0\nbitrate=   4.2kbits/s\ntotal_size=" << i * 1000
                       << "\nout_time_us=" << i * 40000 << "\nout_time_ms=" << i * 40000 << "\nout_time=00:00:00.0"
                       << "\ndup_frames=0\ndrop_frames=0\nspeed=1.0x\nprogress=continue\n";
    // A general failure reads as the exit code, then the line judged to be the cause, then the log
    // without progress lines. An encoder ended by a signal is reported as 128 plus the signal
    // number, so SIGSEGV, which is 11, gives 139. Known causes such as a full disk get one
    // sentence of their own in place of the log.
    const Case cases[] = {
        { "ffmpeg cannot start", [] (FakeTools& t) { t.encoder.failToStart = true; },
          "Failed to launch FFmpeg process. fake: No such file or directory" },
        { "exit code 1 with log",
          [] (FakeTools& t)
          {
              // The message is indented and followed by a line of spaces only. The expected text
              // has neither, so lines are trimmed and blank ones dropped.
              t.encoder.addOutput ("out_time_us=0\n  Error opening output file\n  \n");
              t.encoder.exitCode = 1;
          },
          "FFmpeg process failed with exit code: 1: Error opening output file\nError opening output file" },
        { "progress lines stay out of the error text",
          [&] (FakeTools& t)
          {
              t.encoder.addOutput (progressReport);
              // The cause stands between progress reports and is followed by a general closing
              // line. The summary takes the cause, and "[libx265 @ 0x5f]" shortens to "libx265:"
              // there while the log keeps the full form.
              t.encoderLastWords = "[libx265 @ 0x5f] frame too large\n" + progressReport + "Conversion failed!\n";
              t.encoder.exitCode = 1;
          },
          "FFmpeg process failed with exit code: 1: libx265: frame too large\n[libx265 @ 0x5f] frame too large\nConversion failed!" },
        { "the temporary file is named as the output",
          [] (FakeTools& t)
          {
              // The temporary name would mean nothing to the user and is gone by then, so it is
              // put back to the output's name in the summary as well as in the log.
              t.encoderLastWords = "[NULL @ 0x1] Unable to find a suitable output format for '$TARGET'\n$TARGET: Invalid argument\n";
              t.encoder.exitCode = 1;
          },
          "FFmpeg process failed with exit code: 1: $OUT: Invalid argument\n"
          "[NULL @ 0x1] Unable to find a suitable output format for '$OUT'\n$OUT: Invalid argument" },
        { "the cause among the lines that follow from it",
          [] (FakeTools& t)
          {
              // The telling line is the second of four. Taking simply the first or the last line
              // would report a side effect and not the reason.
              t.encoderLastWords = "[mp4 @ 0x55] track 1: codec frame size is not set\n"
                                   "[mp4 @ 0x55] flac in MP4 support is experimental, add '-strict -2' if you want to use it.\n"
                                   "Could not write header for output file #0 (incorrect codec parameters ?): Experimental feature\n"
                                   "Error initializing output stream 0:0 -- \n";
              t.encoder.exitCode = 1;
          },
          "FFmpeg process failed with exit code: 1: mp4: flac in MP4 support is experimental, add '-strict -2' if you want to "
          "use it.\n[mp4 @ 0x55] track 1: codec frame size is not set\n"
          "[mp4 @ 0x55] flac in MP4 support is experimental, add '-strict -2' if you want to use it.\n"
          "Could not write header for output file #0 (incorrect codec parameters ?): Experimental feature\n"
          "Error initializing output stream 0:0 --" },
        { "a full disk in one line",
          [&] (FakeTools& t)
          {
              t.encoder.addOutput (progressReport);
              // The same cause shows up in three wordings with progress between them, and the
              // result must still be a single sentence without the log.
              t.encoderLastWords = "[mp4 @ 0x2] Error writing packet: No space left on device\n" + progressReport
                                   + "av_interleaved_write_frame(): No space left on device\n"
                                     "Error writing trailer of $TARGET: No space left on device\n";
              t.encoder.exitCode = 1;
          },
          "Not enough disk space: the disk is full (No space left on device) while writing $OUT; nothing was written." },
        { "a full disk at the trailer, and exit code 0 (as ffmpeg 5.1 does)",
          [&] (FakeTools& t)
          {
              t.encoder.addOutput (progressReport);
              // The exit code stays 0 and a file is written, so neither of them reveals the
              // failure. The engine has to look at the text even after an exit that claims
              // success.
              t.encoderLastWords = "[matroska @ 0x2] Error writing trailer of $TARGET: No space left on device\n";
          },
          "Not enough disk space: the disk is full (No space left on device) while writing $OUT; nothing was written." },
        { "another trailer error, and exit code 0",
          [&] (FakeTools& t) { t.encoderLastWords = "Error writing trailer of $TARGET: Input/output error\n"; },
          "FFmpeg could not finish writing the compressed file: Error writing trailer of $OUT: Input/output error\n"
          "Error writing trailer of $OUT: Input/output error" },
        { "an ffmpeg older than 5.1",
          [&] (FakeTools& t)
          {
              // ffmpeg's own text would not tell the user what to do, so an unknown fps_mode
              // option is turned into a message about the version needed.
              t.encoderLastWords = "Unrecognized option 'fps_mode'.\nError splitting the argument list: Option not found\n";
              t.encoder.exitCode = 1;
          },
          "This ffmpeg is too old: version 5.1 or newer is needed (it does not know -fps_mode)." },
        { "a result that lacks frames", [] (FakeTools& t) { t.resultFrames = 38; },
          "Nothing was written: the compressed file has 38 of the original's 50 frames, so it was removed." },
        { "a result that ends early", [] (FakeTools& t) { t.resultDuration = "1.5"; },
          "Nothing was written: the compressed file ends at 1.500 s, the original at 2.000 s, so it was removed." },
        { "an input without a video stream",
          [] (FakeTools& t) { t.video = ""; },
          "The input has no video stream to compress: $IN" },
        { "exit code 69, no log", [] (FakeTools& t) { t.encoder.exitCode = 69; }, "FFmpeg process failed with exit code: 69" },
        { "killed by a signal", [] (FakeTools& t) { t.encoder.killedBySignal = SIGSEGV; },
          "FFmpeg process failed with exit code: " + juce::String (128 + SIGSEGV) + " (ended by signal "
              + juce::String (SIGSEGV) + ": " + juce::String (::strsignal (SIGSEGV)) + ")" },
        { "the file size limit",
          [] (FakeTools& t) { t.encoder.killedBySignal = SIGXFSZ; },
          "FFmpeg process failed with exit code: " + juce::String (128 + SIGXFSZ) + " (ended by signal " + juce::String (SIGXFSZ)
              + ": " + juce::String (::strsignal (SIGXFSZ))
              + "; the file size limit of this session (ulimit -f) is smaller than the video)" },
        { "exit 0 without output", [] (FakeTools& t) { t.writeOutput = false; }, "Compressed output file was not created." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedTempDir tmp;
        FakeTools tools;
        c.setUp (tools);
        auto job = jobIn (tmp.get());
        // Without this the rows that shorten the result would have no effect, because its probes
        // would be answered as the input's.
        tools.input = job.inputFile;
        // Something already stands at the output in each row. A failure that truncated or removed
        // the output early would show up as lost text.
        job.outputFile.replaceWithText ("a precious earlier file");

        ProgressLog progress;
        CompressionResult result;
        result.elapsedSeconds = 99.0;
        CompressorEngine engine (tools.launcher);
        EXPECT_FALSE (engine.compress (job, progress.callback(), {}, result));
        EXPECT_FALSE (result.success);
        // The placeholders are filled in only here, because the temporary folder and so the paths
        // differ from row to row.
        EXPECT_EQ (result.errorMessage, c.expectedMessage.replace ("$IN", job.inputFile.getFullPathName())
                                                         .replace ("$OUT", job.outputFile.getFullPathName()));
        EXPECT_EQ (result.compressedSize, 0);
        // The failure may come late, after progress has been reported, but the final word must not
        // be sent for a job that failed.
        for (const auto& call : progress.calls)
            EXPECT_NE (call.second, "Completed");

        // The file that was there before survives, the input is untouched, no temporary is left.
        EXPECT_EQ (job.outputFile.loadFileAsString(), "a precious earlier file");
        EXPECT_EQ (job.inputFile.loadFileAsString(), "original video");
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "in.mp4", "out.mp4" }));
    }

    // A missing input runs nothing.
    ScopedTempDir tmp;
    FakeTools tools;
    CompressionConfig job;
    job.inputFile = tmp / "missing.mp4";
    job.outputFile = tmp / "out.mp4";
    CompressionResult result;
    EXPECT_FALSE (CompressorEngine (tools.launcher).compress (job, {}, {}, result));
    EXPECT_EQ (result.errorMessage, "Input file does not exist: " + job.inputFile.getFullPathName());
    // The missing file is noticed before the first probe, so no process is started, and the time
    // taken stays 0.
    EXPECT_TRUE (tools.launcher.launches.empty());
    EXPECT_EQ (result.elapsedSeconds, 0.0);
}

TEST (CompressorEngine, ACancelDuringTheEncodeIsSeenAndKillsTheEncoder)
{
    // An encoder that never ends, silent or printing progress all along: only the cancel, raised
    // from another thread once the encoder runs, ends the job. How soon it is seen is measured by
    // bench/compressor/CompressorCancelBench; the bound here is a hang guard only.
    for (const bool noisy : { false, true })
    {
        SCOPED_TRACE (noisy ? "noisy encoder" : "silent encoder");
        ScopedTempDir tmp;
        FakeTools tools;
        // A process that does not end by itself leaves the cancel as the only way out, so the test
        // cannot pass because the encode happened to finish.
        tools.encoder.neverExits = true;
        // One report each 5 ms for 300 s of playing time, which is longer than the 60 s bound
        // below. The reported time rises by 25 microseconds with each, so the encoder keeps making
        // progress and the stall limit does not end the job first.
        if (noisy)
            for (int ms = 0; ms < 300000; ms += 5)
                tools.encoder.addOutput ("out_time_us=" + juce::String (ms * 5) + "\n", ms);

        auto job = jobIn (tmp.get());
        job.outputFile.replaceWithText ("a precious earlier file");

        std::promise<void> encoderStarted;
        // A promise can be fulfilled once only; a second start of the encoder would throw here.
        tools.onEncode = [&] { encoderStarted.set_value(); };
        std::atomic<bool> cancel { false };
        std::atomic<juce::int64> cancelledAtNs { 0 };
        // The future is moved into the thread's own closure. The thread waits for the encoder to
        // start, so the cancel falls into the encode and not into the probes before it.
        std::thread canceller ([&, started = encoderStarted.get_future()]
        {
            started.wait_for (std::chrono::minutes (2)); // a hang guard only
            // The time is stored before the flag is raised. The measured span therefore includes
            // the whole reaction and cannot begin after the engine has already seen the cancel.
            cancelledAtNs = Clock::now().time_since_epoch().count();
            cancel = true;
        });

        CompressionResult result;
        CompressorEngine engine (tools.launcher);
        const bool ok = engine.compress (job, {}, [&] { return cancel.load(); }, result);
        const auto returnedAt = Clock::now().time_since_epoch().count();
        // The thread uses variables of this block by reference, so it has to be joined before they
        // go away, and before any check that could leave the block.
        canceller.join();

        EXPECT_FALSE (ok);
        EXPECT_EQ (result.errorMessage, "Compression cancelled by user.");
        // A cancelled job reports no time taken, unlike a successful one, which reports more than
        // 0.
        EXPECT_EQ (result.elapsedSeconds, 0.0);
        EXPECT_LT (std::chrono::nanoseconds (returnedAt - cancelledAtNs.load()), std::chrono::seconds (60));
        ASSERT_NE (tools.launcher.launches.back().process, nullptr);
        EXPECT_EQ (job.outputFile.loadFileAsString(), "a precious earlier file");
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "in.mp4", "out.mp4" }));
    }
}

// Runs the installed ffmpeg on a short clip with and without sound, so the options checked as text
// elsewhere are shown to work in practice.
TEST (CompressorEngine, RealEncodeWithAndWithoutAudio)
{
    const auto& fx = CompressorFixtures::get();
    for (const bool audio : { true, false })
    {
        SCOPED_TRACE (audio ? "with audio" : "without audio");
        ScopedTempDir tmp;
        CompressionConfig job;
        job.inputFile = copyOf (audio ? fx.withAudio : fx.withoutAudio, tmp / "clip.mp4");
        // Neither of the two folders exists beforehand. The temporary file lives beside the
        // output, so they have to be made before the encoder starts.
        job.outputFile = tmp / "nested/folder/clip_small.mp4"; // the folder is created
        job.codec = "h264";
        job.crf = 30;
        job.preset = "ultrafast";

        gwk::test::RecordingLauncher launcher;
        ProgressLog progress;
        CompressionResult result;
        ASSERT_TRUE (CompressorEngine (launcher).compress (job, progress.callback(), {}, result)) << result.errorMessage;

        EXPECT_TRUE (result.success);
        EXPECT_EQ (result.originalSize, job.inputFile.getSize());
        EXPECT_EQ (result.compressedSize, job.outputFile.getSize());
        EXPECT_LT (result.compressedSize, result.originalSize);
        EXPECT_GT (result.elapsedSeconds, 0.0);
        ASSERT_FALSE (progress.calls.empty());
        EXPECT_EQ (progress.calls.back(), (std::pair<float, juce::String> { 1.0f, "Completed" }));
        for (const auto& [fraction, text] : progress.calls)
            EXPECT_TRUE (fraction >= 0.0f && fraction <= 1.0f);

        const auto* ffmpeg = launcher.find ("ffmpeg");
        ASSERT_NE (ffmpeg, nullptr);
        EXPECT_TRUE (ffmpeg->contains ("-map")); // every stream, audio or not
        EXPECT_EQ (CompressorEngine::hasAudioStream (job.outputFile), audio);
        // The clip lasts one second; anything from 0.85 to 1.15 passes, which leaves room for
        // audio frames that do not end exactly with the picture.
        EXPECT_NEAR (CompressorEngine::getVideoDurationSeconds (job.outputFile), 1.0, 0.15);
        EXPECT_EQ (gwk::test::listFolder (job.outputFile.getParentDirectory()), juce::StringArray { "clip_small.mp4" });
    }
}

TEST (CompressorEngine, RealEncoderFailureKeepsAnEarlierOutput)
{
    const auto& fx = CompressorFixtures::get();
    ScopedTempDir tmp;
    CompressionConfig job;
    job.inputFile = copyOf (fx.withoutAudio, tmp / "broken.mp4");
    job.outputFile = tmp / "out.mp4";
    job.outputFile.replaceWithText ("a precious earlier file");
    job.codec = "h264";
    // ffmpeg itself starts and the encoder library turns the preset down, so this failure comes
    // from a real process and not from the launch.
    job.preset = "bogus"; // the encoder refuses to start

    CompressionResult result;
    EXPECT_FALSE (CompressorEngine().compress (job, {}, {}, result));
    EXPECT_TRUE (result.errorMessage.startsWith ("FFmpeg process failed with exit code: ")) << result.errorMessage;
    // The line break in front shows that the line is part of the log that follows the summary, and
    // not only of the summary itself.
    EXPECT_TRUE (result.errorMessage.contains ("\nx264 [error]: invalid preset 'bogus'")) << "ffmpeg's own explanation is kept";
    EXPECT_EQ (job.outputFile.loadFileAsString(), "a precious earlier file");
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "broken.mp4", "out.mp4" }));
}

TEST (CompressorEngine, RealCancelKillsFFmpegAndLeavesNothing)
{
    const auto& fx = CompressorFixtures::get();
    ScopedTempDir tmp;
    CompressionConfig job;
    job.inputFile = copyOf (fx.withAudio, tmp / "clip.mp4");
    job.outputFile = tmp / "out.mp4";
    job.codec = "h265";
    // A slow preset keeps the encoder busy, so it is still running when the cancel is noticed.
    job.preset = "veryslow";

    gwk::test::RecordingLauncher launcher;
    // The cancel comes once the encoder has been started (not the check that ffmpeg runs at all).
    CompressionResult result;
    // The cancel looks at the launcher's record and not at a clock, so it does not depend on the
    // speed of the machine. An ffmpeg command with -i is the encode; the version check has none.
    const bool ok = CompressorEngine (launcher).compress (job, {}, [&]
    {
        const auto& launches = launcher.launches;
        return ! launches.empty() && launches.back()[0] == "ffmpeg" && launches.back().contains ("-i");
    }, result);

    EXPECT_FALSE (ok);
    EXPECT_EQ (result.errorMessage, "Compression cancelled by user.");
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray { "clip.mp4" });
}

// Covers both outcomes of a replacement with real encodes. A result that is not smaller is no
// error: the call still succeeds and only the sizes and replacedOriginal tell what happened.
TEST (CompressorEngine, ReplaceOnlyWhenSmaller)
{
    const auto& fx = CompressorFixtures::get();

    // Smaller: the result takes the input's place, keeping its permissions; the output name is gone.
    {
        ScopedTempDir tmp;
        CompressionConfig job;
        job.inputFile = copyOf (fx.withAudio, tmp / "clip.mp4");
        ::chmod (job.inputFile.getFullPathName().toRawUTF8(), 0640);
        job.outputFile = tmp / "clip_compressed.mp4";
        job.codec = "h264";
        job.preset = "ultrafast";
        job.crf = 35;
        job.replaceIfSmaller = true;
        // Has to be read before the run, because afterwards the input's name leads to the
        // compressed file.
        const auto originalSize = job.inputFile.getSize();

        ProgressLog progress;
        CompressionResult result;
        ASSERT_TRUE (CompressorEngine().compress (job, progress.callback(), {}, result)) << result.errorMessage;
        EXPECT_EQ (result.originalSize, originalSize);
        EXPECT_EQ (result.compressedSize, job.inputFile.getSize());
        EXPECT_LT (result.compressedSize, originalSize);
        EXPECT_FALSE (job.outputFile.exists());
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray { "clip.mp4" });
        EXPECT_NEAR (CompressorEngine::getVideoDurationSeconds (job.inputFile), 1.0, 0.15);
        struct stat info {};
        ASSERT_EQ (::stat (job.inputFile.getFullPathName().toRawUTF8(), &info), 0);
        // The new file was made by the encoder with permissions of its own, so 0640 can only be
        // there if the engine carried it over from the original.
        EXPECT_EQ (info.st_mode & 0777, 0640u);
        EXPECT_EQ (progress.calls.back().second, "Completed");
    }

    // Not smaller: both files stay, and the sizes say why.
    {
        ScopedTempDir tmp;
        CompressionConfig job;
        job.inputFile = copyOf (fx.tiny, tmp / "tiny.mp4");
        job.outputFile = tmp / "tiny_compressed.mp4";
        job.codec = "h264";
        job.preset = "ultrafast";
        // A quality of 0 makes x264 encode 8-bit video without loss. Together with a tiny source,
        // that gives a result which is no smaller.
        job.crf = 0;
        job.replaceIfSmaller = true;
        // The full contents are kept, since an equal size alone would not prove that the original
        // was left alone.
        const auto before = contentsOf (job.inputFile);

        CompressionResult result;
        ASSERT_TRUE (CompressorEngine().compress (job, {}, {}, result)) << result.errorMessage;
        EXPECT_GE (result.compressedSize, result.originalSize);
        EXPECT_EQ (contentsOf (job.inputFile), before);
        EXPECT_FALSE (result.replacedOriginal);
        // Nothing is left beside the original.
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray { "tiny.mp4" });
    }
}

TEST (CompressorEngine, ReplaceAcrossFileSystems)
{
    // The original on a small RAM file system of its own, the output on the disk. The result
    // is written beside the original; when the original changed meanwhile, the result goes
    // to the output instead, which rename cannot reach: it is copied beside the output and
    // renamed there. Nothing is left on either side.
    ScopedTempDir holder;
    const auto mountPoint = holder / "ram";
    ASSERT_TRUE (mountPoint.createDirectory());
    // A file system of its own is needed, because two folders on the same disk would let a rename
    // succeed and hide the copying path.
    const auto mount = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(),
                                           { "mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mountPoint.getFullPathName() },
                                           gwk::ProcessOptions::captureOutputAndErrors(), 60000);
    // Mounting needs rights that many machines do not give to tests, so this is a skip and not a
    // failure.
    if (! mount.succeeded())
        GTEST_SKIP() << "a file system cannot be mounted here: " << (mount.started ? mount.getOutputText() : mount.errorText);
    // Unmounts when the test ends in any way, also after a failed assertion. It is declared after
    // the folder that holds the mount point, so it is destroyed first and the folder is empty and
    // free when it is removed.
    struct Unmount
    {
        juce::File dir;
        ~Unmount() { gwk::runAndCapture (gwk::ProcessLauncher::getSystem(), { "umount", dir.getFullPathName() },
                                         gwk::ProcessOptions::captureOutputAndErrors(), 60000); }
    } unmount { mountPoint };
    ScopedTempDir outputDir;

    for (const bool originalChanges : { false, true })
    {
        SCOPED_TRACE (originalChanges ? "the original changed: the result goes to the output" : "the original is replaced");
        FakeTools tools;
        auto job = jobIn (mountPoint, "an original video, much larger than what the encoder makes of it");
        job.outputFile = outputDir / "clip_compressed.mp4";
        job.replaceIfSmaller = true;
        tools.input = job.inputFile;
        // The file object is captured by value, so the hook does not depend on the job. It runs as
        // the encoder starts, after the engine has probed the original, and makes the file longer.
        if (originalChanges)
            tools.onEncode = [f = job.inputFile] { f.appendText (" and more"); };

        CompressionResult result;
        const bool ok = CompressorEngine (tools.launcher).compress (job, {}, {}, result);
        // Keeping the original counts as a failure even though the compressed file was saved,
        // because the replacement that was asked for did not happen.
        EXPECT_EQ (ok, ! originalChanges) << result.errorMessage;
        EXPECT_EQ (gwk::test::listFolder (mountPoint), juce::StringArray { "in.mp4" });
        if (originalChanges)
        {
            EXPECT_EQ (result.errorMessage, "The original was kept: the original changed while it was being compressed. "
                                            "The compressed file is at " + job.outputFile.getFullPathName());
            EXPECT_EQ (job.inputFile.loadFileAsString(), "an original video, much larger than what the encoder makes of it and more");
            EXPECT_EQ (job.outputFile.loadFileAsString(), "encoded video bytes");
            EXPECT_EQ (gwk::test::listFolder (outputDir.get()), juce::StringArray { "clip_compressed.mp4" });
        }
        else
        {
            EXPECT_TRUE (result.replacedOriginal);
            EXPECT_EQ (job.inputFile.loadFileAsString(), "encoded video bytes");
            EXPECT_EQ (gwk::test::listFolder (outputDir.get()), juce::StringArray());
        }
        // Clears the output so that the next round starts from an empty folder; it does nothing
        // when the original was replaced.
        job.outputFile.deleteFile();
    }
}

TEST (CompressorEngine, ACancelAfterTheEncodeIsHonouredUntilTheRename)
{
    // Cancel pressed while the result is being checked: nothing is replaced or written, and
    // the run says it was cancelled. A name too long for the output does not stop a
    // replacement, which never writes there.
    for (const bool replacing : { true, false })
    {
        SCOPED_TRACE (replacing ? "--replace" : "-o");
        ScopedTempDir tmp;
        FakeTools tools;
        auto job = jobIn (tmp.get(), "an original video, much larger than what the encoder makes of it");
        // With replacement the output name is 250 characters plus the 15 of "_compressed.mp4", 265
        // in all and over the limit of 255. The job must get as far as the check of the result all
        // the same.
        job.replaceIfSmaller = replacing;
        if (replacing)
            job.outputFile = tmp / (juce::String::repeatedString ("n", 250) + "_compressed.mp4");
        // Needed for the hook below, which only fires for the frame probe of a file other than the
        // input.
        tools.input = job.inputFile;
        std::atomic<bool> cancel { false };
        // The encode has finished by now and its file is complete, so this covers the last stretch
        // before the rename, where giving up still costs nothing.
        tools.onResultCheck = [&] { cancel = true; };

        CompressionResult result;
        EXPECT_FALSE (CompressorEngine (tools.launcher).compress (job, {}, [&] { return cancel.load(); }, result));
        // The flag tells a cancel from a failure without looking at the message text.
        EXPECT_TRUE (result.cancelled);
        EXPECT_EQ (result.errorMessage, "Compression cancelled by user.");
        EXPECT_EQ (job.inputFile.loadFileAsString(), "an original video, much larger than what the encoder makes of it");
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray { "in.mp4" });
    }
}

// Tries several ways to name the same file as input and output. If one of them got through, the
// rename at the end would put the result over the only copy.
TEST (CompressorEngine, RefusesAnOutputThatNamesTheInput)
{
    ScopedTempDir tmp;
    const auto sub = tmp / "sub";
    ASSERT_TRUE (sub.createDirectory());
    const auto input = tmp / "clip.mp4";
    ASSERT_TRUE (input.replaceWithText ("the only copy of my video"));
    const auto symlink = tmp / "link.mp4";
    ASSERT_TRUE (input.createSymbolicLink (symlink, true));
    const auto hardlink = tmp / "hard.mp4";
    ASSERT_EQ (::link (input.getFullPathName().toRawUTF8(), hardlink.getFullPathName().toRawUTF8()), 0);

    // Cleaning up the path text is enough for the dots and the doubled slash, and following links
    // for the symbolic one. The hard link has a name of its own, so only comparing the files
    // themselves finds it.
    const juce::String spellings[] = {
        input.getFullPathName(),
        tmp.get().getFullPathName() + "/./clip.mp4",
        sub.getFullPathName() + "/../clip.mp4",
        tmp.get().getFullPathName() + "//clip.mp4",
        symlink.getFullPathName(),
        hardlink.getFullPathName(),
    };

    for (const auto& spelling : spellings)
    {
        // The refusal holds with replacement as well: replacing is asked for by its own setting
        // and not by naming the input twice.
        for (const bool replace : { false, true })
        {
            SCOPED_TRACE (spelling);
            FakeTools tools;
            CompressionConfig job;
            job.inputFile = input;
            job.outputFile = juce::File (spelling);
            job.replaceIfSmaller = replace;

            CompressionResult result;
            EXPECT_FALSE (CompressorEngine (tools.launcher).compress (job, {}, {}, result));
            EXPECT_TRUE (result.errorMessage.startsWith ("Output file is the same as the input file: ")) << result.errorMessage;
            // The comparison comes before any probe or encoder, so a refused job costs nothing.
            EXPECT_TRUE (tools.launcher.launches.empty());
            EXPECT_EQ (input.loadFileAsString(), "the only copy of my video");
        }
    }
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "clip.mp4", "hard.mp4", "link.mp4", "sub" }));
    // The other file does not exist, and a name that leads nowhere must not count as the same
    // file.
    EXPECT_FALSE (CompressorEngine::isSameFile (input, tmp / "other.mp4"));
}

TEST (CompressorEngine, ProbesOfRealFilesAndTheirTimeLimit)
{
    const auto& fx = CompressorFixtures::get();
    EXPECT_TRUE (CompressorEngine::isFFmpegAvailable());
    EXPECT_TRUE (CompressorEngine::hasAudioStream (fx.withAudio));
    EXPECT_FALSE (CompressorEngine::hasAudioStream (fx.withoutAudio));
    // A file that is no video gives the plain answers "no audio" and 0 seconds. Callers of these
    // two helpers get no error to handle.
    EXPECT_FALSE (CompressorEngine::hasAudioStream (fx.notAVideo));
    EXPECT_NEAR (CompressorEngine::getVideoDurationSeconds (fx.withAudio), 1.0, 0.15);
    EXPECT_EQ (CompressorEngine::getVideoDurationSeconds (fx.notAVideo), 0.0);
    EXPECT_EQ (CompressorEngine::getVideoDurationSeconds (juce::File ("/nonexistent.mp4")), 0.0);

    // A FIFO with no writer would block ffprobe for ever: only regular files are probed.
    ScopedTempDir tmp;
    const auto fifo = tmp / "stuck.mp4";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    gwk::test::RecordingLauncher recording;
    EXPECT_FALSE (CompressorEngine::hasAudioStream (fifo, recording));
    EXPECT_EQ (CompressorEngine::getVideoDurationSeconds (fifo, recording), 0.0);
    // No process was recorded, so the kind of file is checked before ffprobe is launched and not
    // left to the time limit.
    EXPECT_TRUE (recording.launches.empty());

    // A probe that hangs is given up after its time limit ...
    FakeProcessLauncher hanging;
    hanging.script = [] (const juce::StringArray&) { FakeProcessScript s; s.neverExits = true; return s; };
    // (the bounds here are hang guards: the probes never end by themselves).
    const auto start = Clock::now();
    // The last argument is the time limit in milliseconds. Each of the two calls gives up after
    // about 200 ms and falls back to the answer for an unreadable file.
    EXPECT_FALSE (CompressorEngine::hasAudioStream (fx.withAudio, hanging, 200));
    EXPECT_EQ (CompressorEngine::getVideoDurationSeconds (fx.withAudio, hanging, 200), 0.0);
    EXPECT_LT (Clock::now() - start, std::chrono::seconds (30));

    // ... and a cancel request during the probes ends the job too, long before their time limit.
    const auto probesBefore = hanging.launches.size();
    CompressionConfig job;
    job.inputFile = copyOf (fx.withAudio, tmp / "clip.mp4");
    job.outputFile = tmp / "out.mp4";
    CompressionResult result;
    const auto cancelStart = Clock::now();
    // The probe limit is 120 s and the bound below is 60 s, so a return within the bound can only
    // come from the cancel.
    EXPECT_FALSE (CompressorEngine (hanging, 120000).compress (job, {}, [&] { return hanging.launches.size() > probesBefore; }, result));
    EXPECT_EQ (result.errorMessage, "Compression cancelled by user.");
    EXPECT_LT (Clock::now() - cancelStart, std::chrono::seconds (60));

    // Whether ffmpeg can run at all.
    FakeProcessLauncher fake;
    fake.script = [] (const juce::StringArray&) { FakeProcessScript s; s.failToStart = true; return s; };
    EXPECT_FALSE (CompressorEngine::isFFmpegAvailable (fake));
    // A process that starts is not enough; its output has to name an ffmpeg version, in any letter
    // case. The next script starts just as well and is turned down for its text.
    fake.script = [] (const juce::StringArray&) { FakeProcessScript s; s.addOutput ("FFMPEG VERSION 9\n"); return s; };
    EXPECT_TRUE (CompressorEngine::isFFmpegAvailable (fake));
    fake.script = [] (const juce::StringArray&) { FakeProcessScript s; s.addOutput ("something else\n"); return s; };
    EXPECT_FALSE (CompressorEngine::isFFmpegAvailable (fake));
    EXPECT_EQ (fake.launches.back().arguments, (juce::StringArray { "ffmpeg", "-version" }));
}

TEST (CompressorEngine, AGapInTheTimestampsIsNotFilledWithCopies)
{
    // 15 frames with a jump of 27 hours after the eighth: the encode writes those 15
    // frames at their own times and ends at once, instead of 27 hours of copies.
    ScopedTempDir tmp;
    CompressionConfig job;
    job.inputFile = tmp / "gap.mp4";
    // 97200 s are the 27 hours. Filled at 15 frames a second, for example, the gap would take
    // 1458000 copied frames.
    ASSERT_TRUE (gwk::test::makeTimestampGapClip (job.inputFile, 97200.0));
    job.outputFile = tmp / "gap_small.mp4";
    job.codec = "h264";
    job.preset = "ultrafast";

    const auto start = Clock::now();
    // Passed as the cancel request, so a filled gap would end this test after two minutes with an
    // error and not keep it running.
    const auto hangGuard = [&] { return Clock::now() - start > std::chrono::seconds (120); };
    ProgressLog progress;
    CompressionResult result;
    ASSERT_TRUE (CompressorEngine().compress (job, progress.callback(), hangGuard, result)) << result.errorMessage;

    // The count shows that nothing was filled in, and the duration below shows that the gap is
    // still there. Either check alone would let the other mistake through.
    EXPECT_EQ (gwk::test::countVideoFrames (job.outputFile), 15);
    EXPECT_NEAR (CompressorEngine::getVideoDurationSeconds (job.outputFile), 97201.0, 2.0);
    EXPECT_LT (job.outputFile.getSize(), 100 * 1024);
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "gap.mp4", "gap_small.mp4" }));
}

// Checks what counts as progress. Output alone does not: the encoded time has to move on within
// the stall limit, which is the engine's third constructor argument.
TEST (CompressorEngine, AnEncoderThatStopsMakingProgressIsStopped)
{
    struct Case
    {
        const char* name;
        std::function<void (FakeProcessScript&)> play;
        juce::String expectedMessage; // empty: the job succeeds
    };
    const Case cases[] = {
        { "the same report over and over",
          [] (FakeProcessScript& s)
          {
              s.neverExits = true;
              // A report each 20 ms for 20 s, all with the same time of 120000 microseconds. The
              // engine hears from the encoder all along and must still stop it; 0.12 s shows as
              // 0.1 in the message.
              for (int ms = 0; ms < 20000; ms += 20)
                  s.addOutput ("frame=3\nout_time_us=120000\ndup_frames=0\nprogress=continue\n", ms);
          },
          "FFmpeg stopped making progress: nothing more was encoded for 5 s (at 0.1 of 2.0 sec), so the compression was stopped." },
        { "silence",
          [] (FakeProcessScript& s) { s.neverExits = true; },
          "FFmpeg stopped making progress: nothing more was encoded for 5 s (at 0.0 of 2.0 sec), so the compression was stopped." },
        { "slow but steady",
          [] (FakeProcessScript& s)
          {
              // Twenty reports 60 ms apart, each 0.1 s further on. The last comes at 1140 ms with
              // 1.9 s encoded, and the process ends at 1200 ms, so no pause comes near the limit
              // of 5000 ms.
              for (int i = 0; i < 20; ++i)
                  s.addOutput ("frame=" + juce::String (i) + "\nout_time_us=" + juce::String (i * 100000) + "\n", i * 60);
              s.exitAfterMs = 1200;
          },
          {} },
    };

    // The stall limit is short here (far longer than the steady encoder's pauses, however busy the
    // machine), the default long.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedTempDir tmp;
        FakeTools tools;
        c.play (tools.encoder);
        auto job = jobIn (tmp.get());
        job.outputFile.replaceWithText ("a precious earlier file");

        CompressionResult result;
        // The probe limit keeps its default, so only the encoder's silence is measured against the
        // short value.
        const bool ok = CompressorEngine (tools.launcher, CompressorEngine::defaultProbeTimeoutMs, 5000).compress (job, {}, {}, result);
        EXPECT_EQ (ok, c.expectedMessage.isEmpty());
        EXPECT_EQ (result.errorMessage, c.expectedMessage);
        EXPECT_EQ (job.outputFile.loadFileAsString(), ok ? "encoded video bytes" : "a precious earlier file");
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "in.mp4", "out.mp4" }));
    }
}

// Names that lead to something other than a regular file, or that cannot be used as an output, are
// refused before any process starts. Reading a FIFO could block for ever, and renaming onto a
// device would replace it with a file.
TEST (CompressorEngine, OnlyRegularFilesAreReadOrReplaced)
{
    ScopedTempDir tmp;
    const auto input = tmp / "in.mp4";
    ASSERT_TRUE (input.replaceWithText ("original video"));
    const auto fifo = tmp / "pipe.mp4";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto folder = tmp / "folder.mp4";
    ASSERT_TRUE (folder.createDirectory());
    // The first link points to a name that does not exist yet, and the second one closes the
    // circle. Following them would go round without end.
    ASSERT_TRUE ((tmp / "loop2.mp4").createSymbolicLink (tmp / "loop.mp4", true));
    ASSERT_TRUE ((tmp / "loop.mp4").createSymbolicLink (tmp / "loop2.mp4", true));
    const auto tooLong = tmp / (juce::String::repeatedString ("n", 252) + ".mp4"); // 256 bytes
    // The FIFO, the folder and the links are part of this listing, so the comparison at the end
    // shows that the refused jobs neither removed nor added anything.
    const auto before = gwk::test::listFolder (tmp.get());

    struct Case { juce::File in, out; juce::String message; };
    const juce::String notReplaced ("; only regular files are replaced");
    // Each message says what was found and gives the path. A name that ends in a bare dot is
    // treated like one without an extension, since neither tells which container to write.
    const Case cases[] = {
        { fifo, tmp / "out.mp4", "The input is a FIFO (named pipe), not a regular file: " + fifo.getFullPathName() },
        { juce::File ("/dev/zero"), tmp / "out.mp4", "The input is a character device, not a regular file: /dev/zero" },
        { input, fifo, "The output is a FIFO (named pipe), not a regular file: " + fifo.getFullPathName() + notReplaced },
        { input, juce::File ("/dev/null"), "The output is a character device, not a regular file: /dev/null" + notReplaced },
        { input, folder, "The output is a folder, not a regular file: " + folder.getFullPathName() },
        { input, tmp / "noext",
          "The output file name has no extension (such as .mp4) to choose the video format from: " + (tmp / "noext").getFullPathName() },
        { input, tmp / "dot.",
          "The output file name has no extension (such as .mp4) to choose the video format from: " + (tmp / "dot.").getFullPathName() },
        { input, tmp / "loop.mp4", "The output is a loop of symbolic links: " + (tmp / "loop.mp4").getFullPathName() },
        { input, tooLong, "The output file name is too long (256 bytes; at most 255 are allowed): " + tooLong.getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        FakeTools tools;
        CompressionConfig job;
        job.inputFile = c.in;
        job.outputFile = c.out;
        // The check can be called by itself, and compress must give the same text, so a caller can
        // warn early with the words the job would use.
        EXPECT_EQ (CompressorEngine::checkFiles (job), c.message);
        CompressionResult result;
        EXPECT_FALSE (CompressorEngine (tools.launcher).compress (job, {}, {}, result));
        EXPECT_EQ (result.errorMessage, c.message);
        EXPECT_TRUE (tools.launcher.launches.empty());
    }

    // stat looks at what is really there now: a rename onto the FIFO or the device would have left
    // a regular file under the same name.
    struct stat info {};
    ASSERT_EQ (::stat (fifo.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
    ASSERT_EQ (::stat ("/dev/null", &info), 0);
    EXPECT_TRUE (S_ISCHR (info.st_mode));
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), before);
    EXPECT_TRUE (CompressorEngine::isRegularFile (input));
    EXPECT_FALSE (CompressorEngine::isRegularFile (fifo));
}

TEST (CompressorEngine, ALinkAtTheOutputOrTheOriginalStaysALink)
{
    // Gives only the permission bits, or -1 when the file cannot be examined, so a missing file
    // does not match any expected mode.
    auto modeOf = [] (const juce::File& f)
    {
        struct stat info {};
        return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
    };

    // The output is a link: the file it leads to is replaced, keeping its permissions.
    {
        ScopedTempDir tmp;
        FakeTools tools;
        auto job = jobIn (tmp.get());
        const auto real = tmp / "real.mp4";
        ASSERT_TRUE (real.replaceWithText ("old"));
        ::chmod (real.getFullPathName().toRawUTF8(), 0600);
        // JUCE calls this on the target and passes the place of the link, so out.mp4 leads to
        // real.mp4.
        ASSERT_TRUE (real.createSymbolicLink (job.outputFile, true));

        CompressionResult result;
        ASSERT_TRUE (CompressorEngine (tools.launcher).compress (job, {}, {}, result)) << result.errorMessage;
        // A rename straight onto the output's name would have replaced the link itself and left
        // real.mp4 with its old contents, so the link has to be followed first.
        EXPECT_TRUE (job.outputFile.isSymbolicLink());
        EXPECT_EQ (real.loadFileAsString(), "encoded video bytes");
        EXPECT_EQ (modeOf (real), 0600);
        EXPECT_EQ (result.compressedSize, real.getSize());
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "in.mp4", "out.mp4", "real.mp4" }));
    }

    // A link to a file that does not exist yet: that file is made.
    {
        ScopedTempDir tmp;
        FakeTools tools;
        auto job = jobIn (tmp.get());
        // The folder "later" does not exist either and has to be made. A link to a missing file is
        // thus accepted, while a loop of links is refused.
        ASSERT_TRUE ((tmp / "later/made.mp4").createSymbolicLink (job.outputFile, true));
        CompressionResult result;
        ASSERT_TRUE (CompressorEngine (tools.launcher).compress (job, {}, {}, result)) << result.errorMessage;
        EXPECT_TRUE (job.outputFile.isSymbolicLink());
        EXPECT_EQ ((tmp / "later/made.mp4").loadFileAsString(), "encoded video bytes");
        EXPECT_EQ (gwk::test::listFolder (tmp / "later"), juce::StringArray { "made.mp4" });
    }

    // The original is reached through a link: the smaller result replaces the file the
    // link leads to (keeping its permissions), and the sizes are that file's.
    {
        ScopedTempDir tmp;
        FakeTools tools;
        const auto data = tmp / "data";
        ASSERT_TRUE (data.createDirectory());
        const auto original = data.getChildFile ("original.mp4");
        ASSERT_TRUE (original.replaceWithText ("an original video that is much larger than its result"));
        ::chmod (original.getFullPathName().toRawUTF8(), 0640);
        const auto originalSize = original.getSize();
        CompressionConfig job;
        job.inputFile = tmp / "in.mp4";
        // The input is only a link into another folder. The temporary file and the rename have to
        // happen where the original lives, which the two folder listings below confirm.
        ASSERT_TRUE (original.createSymbolicLink (job.inputFile, true));
        job.outputFile = tmp / "in_compressed.mp4";
        job.replaceIfSmaller = true;

        CompressionResult result;
        ASSERT_TRUE (CompressorEngine (tools.launcher).compress (job, {}, {}, result)) << result.errorMessage;
        EXPECT_TRUE (job.inputFile.isSymbolicLink());
        EXPECT_EQ (original.loadFileAsString(), "encoded video bytes");
        EXPECT_EQ (modeOf (original), 0640);
        // The size is that of the film itself, not of the link, whose own length would make any
        // result look larger.
        EXPECT_EQ (result.originalSize, originalSize);
        EXPECT_EQ (result.compressedSize, original.getSize());
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "data", "in.mp4" }));
        EXPECT_EQ (gwk::test::listFolder (data), juce::StringArray { "original.mp4" });
    }
}

TEST (CompressorEngine, TemporaryNamesStayWithinTheFileSystemLimit)
{
    // Output names up to the limit work, also when the temporary name must be cut
    // inside a run of two-byte characters.
    const juce::String names[] = {
        juce::String::repeatedString ("n", 251) + ".mp4",                                      // 255 bytes
        juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 125) + ".mp4",      // 254 bytes
    };
    // The first name has 251 + 4 = 255 bytes and the second 125 * 2 + 4 = 254. A temporary name
    // adds a dot, "part-" and a random part, so the base has to be shortened to fit.
    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        ScopedTempDir tmp;
        FakeTools tools;
        auto job = jobIn (tmp.get());
        job.outputFile = tmp / name;

        CompressionResult result;
        ASSERT_TRUE (CompressorEngine (tools.launcher).compress (job, {}, {}, result)) << result.errorMessage;
        const auto* ffmpeg = tools.encoderArgs();
        ASSERT_NE (ffmpeg, nullptr);
        const juce::File temporary ((*ffmpeg)[ffmpeg->size() - 1]);
        // The limit of the file system counts bytes and not characters. A cut through the middle
        // of a two-byte character would also leave a name that is not valid UTF-8.
        EXPECT_LE (temporary.getFileName().getNumBytesAsUTF8(), 255u);
        EXPECT_TRUE (temporary.getFileName().endsWith (".mp4"));
        EXPECT_EQ (job.outputFile.loadFileAsString(), "encoded video bytes");
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "in.mp4", name }));
    }
}

//==============================================================================
namespace
{
/** What must not change about an original that is kept, and what a replacement keeps of it. */
struct FileState
{
    juce::MemoryBlock bytes;
    struct stat info {};

    // Reads the bytes and the metadata in one go. The stat record starts out zeroed, so it holds
    // defined values even when the call fails.
    static FileState of (const juce::File& f)
    {
        FileState s;
        f.loadFileAsData (s.bytes);
        ::stat (f.getFullPathName().toRawUTF8(), &s.info);
        return s;
    }
};

// Returns nothing because the ASSERT macros can only be used in a void function. It sets the
// access time and the modification time to the same whole second.
void setModificationTime (const juce::File& f, time_t seconds)
{
    const timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
    ASSERT_EQ (::utimensat (AT_FDCWD, f.getFullPathName().toRawUTF8(), times, 0), 0);
}
} // namespace

// Goes through the ways a replacement can end and checks for each what became of the original, the
// result and the folder. The outcome of a row decides which checks apply after the run.
TEST (CompressorEngine, ReplaceCasesLoseNothing)
{
    // "$IN" and "$OUT" stand for the job's paths. An original that is kept keeps its bytes,
    // owner, group, permissions and time; a replacement is the whole result with the
    // original's owner, group, permissions and time.
    enum class Outcome { replaced, keptResultAtOutput, keptNothingLeft, refusedBeforeEncoding };
    struct Case
    {
        const char* name;
        // Gets the job as well as the tools, because several rows change files on disk or the
        // names in the job before the run.
        std::function<void (FakeTools&, CompressionConfig&)> setUp;
        Outcome outcome;
        juce::String message; // the whole error text; empty when the job succeeds
        // Set only by rows that alter the original during the encode. For them the state from
        // before the run is no longer the right thing to compare with.
        juce::String changedOriginal = {}; // what the case itself made of the original while it was encoded
    };
    const juce::String kept ("The original was kept: ");
    const juce::String keptTail (". The compressed file is at $OUT");
    const juce::String removed (", so it was removed.");
    // A result of 2.04 s against 2.00 s differs by one frame at 25 a second and is accepted; 1.5
    // s, or 41 of 50 frames, is not. The row with the larger result has no message, since keeping
    // the original is then the normal outcome. Rows refused before encoding cover what is known in
    // advance: write protection, hard links, streams the container cannot hold and names that do
    // not fit.
    const Case cases[] = {
        { "a smaller, complete copy", [] (FakeTools&, CompressionConfig&) {}, Outcome::replaced, {} },
        { "a frame's difference in duration", [] (FakeTools& t, CompressionConfig&) { t.resultDuration = "2.04"; },
          Outcome::replaced, {} },
        { "an encoder that exits 0 after a few bytes", [] (FakeTools& t, CompressionConfig&) { t.resultProbeFails = true; },
          Outcome::keptNothingLeft, kept + "the compressed file cannot be read back as a video" + removed },
        { "a stream dropped",
          [] (FakeTools& t, CompressionConfig&) { t.resultStreams = "[" + FakeTools::stream ("video", "hevc") + "]"; },
          Outcome::keptNothingLeft, kept + "the compressed file does not hold the original's streams (audio 0 of 1)" + removed },
        { "a cut result", [] (FakeTools& t, CompressionConfig&) { t.resultDuration = "1.5"; },
          Outcome::keptNothingLeft, kept + "the compressed file ends at 1.500 s, the original at 2.000 s" + removed },
        { "frames missing at the end", [] (FakeTools& t, CompressionConfig&) { t.resultFrames = 41; },
          Outcome::keptNothingLeft, kept + "the compressed file has 41 of the original's 50 frames" + removed },
        { "a recording still being written",
          [] (FakeTools& t, CompressionConfig& job)
          {
              // Growing the file after it was probed means that the result covers only the older
              // part, so putting it in the original's place would lose the rest.
              t.onEncode = [f = job.inputFile] { f.appendText (" and more of the recording"); };
          },
          Outcome::keptResultAtOutput, kept + "the original changed while it was being compressed" + keptTail,
          "an original video, much larger than what the encoder makes of it and more of the recording" },
        { "a fresh export moved onto the original",
          [] (FakeTools& t, CompressionConfig& job)
          {
              t.onEncode = [f = job.inputFile]
              {
                  // Here the name stays but a different file stands behind it, unlike the row
                  // above, where the same file grew. The new file is again much longer than the
                  // result, so its size alone would not stop the replacement.
                  const auto fresh = f.getSiblingFile ("fresh.tmp");
                  fresh.replaceWithText ("a fresh export of the same name, much longer than the result");
                  fresh.moveFileTo (f);
              };
          },
          Outcome::keptResultAtOutput, kept + "the original changed while it was being compressed" + keptTail,
          "a fresh export of the same name, much longer than the result" },
        { "an output the user named, already there",
          [] (FakeTools&, CompressionConfig& job) { job.outputFile.replaceWithText ("keep me"); }, Outcome::replaced, {} },
        { "a result that is not smaller",
          [] (FakeTools& t, CompressionConfig&) { t.encodedBytes = juce::String::repeatedString ("big", 100); },
          Outcome::keptNothingLeft, {} },
        { "a write-protected original",
          [] (FakeTools&, CompressionConfig& job) { ::chmod (job.inputFile.getFullPathName().toRawUTF8(), 0444); },
          Outcome::refusedBeforeEncoding, "The original is write-protected, so it is not replaced: $IN" },
        { "a write-protected output",
          [] (FakeTools&, CompressionConfig& job)
          {
              job.outputFile.replaceWithText ("keep me");
              ::chmod (job.outputFile.getFullPathName().toRawUTF8(), 0444);
          },
          Outcome::refusedBeforeEncoding, "The output file is write-protected, so it is not replaced: $OUT" },
        { "a hard-linked original",
          [] (FakeTools&, CompressionConfig& job)
          {
              ::link (job.inputFile.getFullPathName().toRawUTF8(), job.inputFile.getSiblingFile ("other.mp4").getFullPathName().toRawUTF8());
          },
          Outcome::refusedBeforeEncoding,
          "The original has 1 other hard link(s), which would keep the old video: replacing it would take more disk space, not less: $IN" },
        { "subtitles an MP4 cannot hold",
          [] (FakeTools& t, CompressionConfig&) { t.extraStreams = FakeTools::stream ("subtitle", "subrip") + "," + FakeTools::stream ("attachment", "ttf"); },
          Outcome::refusedBeforeEncoding,
          "--replace would lose 1 attachment (ttf), which a mp4 file cannot hold; nothing was written: $IN" },
        { "an output of another kind",
          [] (FakeTools&, CompressionConfig& job) { job.outputFile = job.outputFile.withFileExtension ("mkv"); },
          Outcome::refusedBeforeEncoding,
          "--replace keeps the original's name, so the output must be of the same kind (.mp4), not .mkv: $OUT" },
        { "a photo",
          [] (FakeTools&, CompressionConfig& job)
          {
              // The input is renamed and the job follows it, which is why tools.input is set only
              // after the setup has run.
              const auto photo = job.inputFile.getSiblingFile ("photo.jpg");
              job.inputFile.moveFileTo (photo);
              job.inputFile = photo;
          },
          Outcome::refusedBeforeEncoding, "--replace only replaces videos named .mp4, .m4v, .mov, .mkv, .webm or .avi: $IN" },
        { "no ffprobe", [] (FakeTools& t, CompressionConfig&) { t.probeCannotStart = true; }, Outcome::refusedBeforeEncoding,
          "Cannot check what the input holds (fake: No such file or directory), so a result could not be checked either: $IN" },
        // The frames are counted, not a header's duration read.
        { "an unknown duration", [] (FakeTools& t, CompressionConfig&) { t.duration = "N/A"; }, Outcome::replaced, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedTempDir tmp;
        FakeTools tools;
        auto job = jobIn (tmp.get(), "an original video, much larger than what the encoder makes of it");
        job.replaceIfSmaller = true;
        ::chmod (job.inputFile.getFullPathName().toRawUTF8(), 0640);
        // Only root may give files away, so ownership is put to the test only then. For other
        // users the later comparison of owner and group still runs with their own ids.
        if (::geteuid() == 0)
        {
            ASSERT_EQ (::chown (job.inputFile.getFullPathName().toRawUTF8(), 4321, 4322), 0); // another user's shared file
        }
        // A time far in the past cannot be mistaken for the time of the run, so it is visible
        // whether a replacement kept it.
        setModificationTime (job.inputFile, 978307200); // 2001-01-01
        c.setUp (tools, job);
        tools.input = job.inputFile;
        // Taken after the setup, so that changes made on purpose, such as mode 0444, belong to the
        // state that must be kept.
        const auto before = FileState::of (job.inputFile);
        const auto outputBefore = job.outputFile.loadFileAsString();
        auto folderBefore = gwk::test::listFolder (tmp.get());

        ProgressLog progress;
        CompressionResult result;
        const bool ok = CompressorEngine (tools.launcher).compress (job, progress.callback(), {}, result);
        const auto expectedMessage = c.message.replace ("$IN", job.inputFile.getFullPathName())
                                          .replace ("$OUT", job.outputFile.getFullPathName());
        EXPECT_EQ (result.errorMessage, expectedMessage);
        // Success goes with an empty message and not with a replacement: the result that was not
        // smaller also returns true.
        EXPECT_EQ (ok, expectedMessage.isEmpty());
        EXPECT_EQ (result.replacedOriginal, c.outcome == Outcome::replaced);
        // Whether the encoder was launched separates the refusals in advance from the problems
        // found afterwards.
        EXPECT_EQ (tools.encoderArgs() != nullptr, c.outcome != Outcome::refusedBeforeEncoding);

        const auto after = FileState::of (job.inputFile);
        if (c.changedOriginal.isNotEmpty())
        {
            // What the change left is what stays.
            EXPECT_EQ (job.inputFile.loadFileAsString(), c.changedOriginal);
            EXPECT_EQ (job.outputFile.loadFileAsString(), tools.encodedBytes);
            // Owner, permissions and time are skipped here, because the row itself has changed the
            // file and the earlier state no longer applies.
            continue;
        }
        // These hold both for a kept original and for a replacement, so they are checked before
        // the two are told apart.
        EXPECT_EQ (after.info.st_uid, before.info.st_uid);
        EXPECT_EQ (after.info.st_gid, before.info.st_gid);
        EXPECT_EQ (after.info.st_mode, before.info.st_mode);
        EXPECT_EQ (after.info.st_mtim.tv_sec, before.info.st_mtim.tv_sec);
        if (c.outcome == Outcome::replaced)
        {
            EXPECT_EQ (job.inputFile.loadFileAsString(), "encoded video bytes");
            EXPECT_EQ (result.resultFile, job.inputFile);
            EXPECT_EQ (result.compressedSize, job.inputFile.getSize());
            // In one row the user's file "keep me" stands at the output name. The replacement is
            // written beside the original, so that file must come through unread and unchanged.
            EXPECT_EQ (job.outputFile.loadFileAsString(), outputBefore); // never touched
            EXPECT_EQ (progress.calls.back().second, "Completed");
            // The original's name is still there, and nothing else was added.
            EXPECT_EQ (gwk::test::listFolder (tmp.get()), folderBefore);
            continue;
        }

        EXPECT_TRUE (after.bytes == before.bytes) << "the original's bytes changed";
        if (c.outcome == Outcome::keptResultAtOutput)
        {
            // The result is kept where the user can find it.
            EXPECT_EQ (job.outputFile.loadFileAsString(), tools.encodedBytes);
            folderBefore.addIfNotAlreadyThere (job.outputFile.getFileName());
            folderBefore.sort (false);
        }
        else
        {
            EXPECT_EQ (job.outputFile.loadFileAsString(), outputBefore);
        }
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), folderBefore);
    }
}

namespace
{
/** Runs ffmpeg to make a test file; fails the test when it cannot. */
bool makeWithFFmpeg (const juce::StringArray& options, const juce::File& target)
{
    // Overwrites an existing target without asking and prints errors only, so the output shown on
    // a failure is the reason for it.
    juce::StringArray args { "ffmpeg", "-y", "-hide_banner", "-loglevel", "error" };
    args.addArray (options);
    args.add (target.getFullPathName());
    const auto run = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(), args, gwk::ProcessOptions::captureOutputAndErrors(), 60000);
    EXPECT_TRUE (run.succeeded()) << args.joinIntoString (" ") << "\n" << run.getOutputText();
    return run.succeeded();
}

// Encoding without loss makes the sources large for their length, so a later encode at an ordinary
// quality is bound to come out smaller.
const juce::StringArray losslessVideo { "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p" };
// Makes an input that ffmpeg's own filters generate, so no media files have to be kept for these
// tests.
juce::StringArray source (const juce::String& lavfi) { return { "-f", "lavfi", "-i", lavfi }; }
} // namespace

// Builds real files with several streams and replaces them, then compares the stream lists from
// before and after. ffmpeg by itself picks one stream of a kind, so a missing map would show up as
// lost tracks.
TEST (CompressorEngine, ReplaceKeepsEveryStreamOfRealFiles)
{
    ScopedTempDir tmp;
    const auto srt = tmp / "lines.srt";
    srt.replaceWithText ("1\n00:00:00,000 --> 00:00:00,500\nhello\n\n");
    const auto font = tmp / "font.ttf";
    font.replaceWithText ("not really a font");
    const auto video = source ("testsrc=size=160x120:rate=15:duration=1");
    const auto tone = [] (int hz) { return source ("sine=frequency=" + juce::String (hz) + ":duration=1"); };

    struct Case { const char* name; juce::String file; juce::StringArray make; };
    auto mkv = video;
    mkv.addArray (tone (300)); mkv.addArray (tone (400)); mkv.addArray (tone (500));
    mkv.addArray ({ "-i", srt.getFullPathName(), "-i", srt.getFullPathName() });
    // The inputs are the picture, three tones and the subtitle file twice, which makes six,
    // numbered 0 to 5. Each has to be mapped by hand or only one of a kind would be written.
    for (int i = 0; i < 6; ++i)
        mkv.addArray ({ "-map", juce::String (i) });
    mkv.addArray (losslessVideo);
    // The Matroska writer wants a MIME type for an attachment, so it is given for the font; the
    // contents of the font file are not looked at.
    mkv.addArray ({ "-c:a", "flac", "-c:s", "srt", "-attach", font.getFullPathName(), "-metadata:s:t", "mimetype=application/x-truetype-font" });
    auto mov = video;
    mov.addArray (tone (300)); mov.addArray (tone (500));
    mov.addArray ({ "-map", "0", "-map", "1", "-map", "2" });
    mov.addArray (losslessVideo);
    mov.addArray ({ "-c:a", "aac" });
    auto mp4 = video;
    mp4.addArray (source ("testsrc2=size=160x120:rate=15:duration=1"));
    mp4.addArray ({ "-map", "0", "-map", "1" });
    mp4.addArray (losslessVideo);
    const Case cases[] = {
        { "MKV: video, three FLAC tracks, two SRT subtitles and a font", "film.mkv", mkv },
        { "MOV: two audio tracks", "take.mov", mov },
        { "MP4: two video streams", "angles.mp4", mp4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CompressionConfig job;
        job.inputFile = tmp / c.file;
        ASSERT_TRUE (makeWithFFmpeg (c.make, job.inputFile));
        job.outputFile = CompressorEngine::defaultOutputFor (job.inputFile);
        job.codec = "h264";
        job.preset = "ultrafast";
        job.crf = 35;
        job.replaceIfSmaller = true;
        // Has to be read before the run, since the job replaces this very file.
        const auto streams = gwk::test::streamsOf (job.inputFile);

        CompressionResult result;
        ASSERT_TRUE (CompressorEngine().compress (job, {}, {}, result)) << result.errorMessage;
        EXPECT_TRUE (result.replacedOriginal);
        EXPECT_LT (result.compressedSize, result.originalSize);

        // Every stream is still there: the video ones re-encoded, the rest as they were.
        auto expected = streams;
        // Only the video entries are changed, and their position is kept, so the comparison also
        // covers the order of the streams.
        for (auto& s : expected)
            if (s.startsWith ("video "))
                s = "video h264";
        EXPECT_EQ (gwk::test::streamsOf (job.inputFile), expected) << streams.joinIntoString (", ");
        EXPECT_FALSE (job.outputFile.exists());
    }
}

TEST (CompressorEngine, ReEncodedAudioIsWhatTheOutputsContainerHolds)
{
    // The window's "re-encode audio": AAC into a WebM (which holds no AAC) becomes Opus; PCM, which an
    // MP4 cannot hold as it is, becomes AAC there and is counted as kept.
    ScopedTempDir tmp;
    struct Case { const char* input; const char* audio; const char* output; const char* codec; const char* preset; const char* result; };
    // The AV1 row uses a number as its preset, which is passed on as the encoder's speed. Names
    // such as ultrafast belong to x264.
    const Case cases[] = {
        { "clip.mkv", "aac", "clip.webm", "av1", "12", "audio opus" },
        { "pcm.mkv", "pcm_s16le", "pcm.mp4", "h264", "ultrafast", "audio aac" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        auto make = source ("testsrc=size=160x120:rate=15:duration=1");
        make.addArray (source ("sine=duration=1"));
        make.addArray (losslessVideo);
        make.addArray ({ "-c:a", c.audio });
        CompressionConfig job;
        job.inputFile = tmp / c.input;
        ASSERT_TRUE (makeWithFFmpeg (make, job.inputFile));
        job.outputFile = tmp / c.output;
        job.codec = c.codec;
        job.preset = c.preset;
        // Turns on re-encoding. With audio copied, neither track could go into the container that
        // its row asks for.
        job.copyAudio = false;

        CompressionResult result;
        ASSERT_TRUE (CompressorEngine().compress (job, {}, {}, result)) << result.errorMessage;
        // The settings' codec names are also what the stream list calls the video here, so the
        // expected entry can be built from the row.
        EXPECT_EQ (gwk::test::streamsOf (job.outputFile), (juce::StringArray { juce::String ("video ") + c.codec, c.result }));
    }
}

TEST (CompressorEngine, OnlyRealMediaContainersAreOpened)
{
    // Text playlists, lists of other files and pictures are refused before any encoder runs,
    // whatever they are named; one that lists a FIFO does not hang the probe.
    ScopedTempDir tmp;
    const auto clip = copyOf (CompressorFixtures::get().withoutAudio, tmp / "clip.mp4");
    const auto fifo = tmp / "pipe.mp4";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (makeWithFFmpeg ({ "-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1" }, tmp / "photo.jpg"));
    // The same picture under a video's name shows that the contents decide and not the extension.
    copyOf (tmp / "photo.jpg", tmp / "photo_named.mp4");

    juce::String longList ("ffconcat version 1.0\n");
    // A text of a few lines' worth of names would stand for 3000 clips if it were opened, so a
    // small file could ask for a very long encode.
    for (int i = 0; i < 3000; ++i)
        longList << "file clip.mp4\n";
    struct Case { const char* name; juce::String file; juce::String text; };
    // The rows without a text use the pictures made above; the others are written to disk in the
    // loop.
    const Case cases[] = {
        { "a concatenation list of one file 3000 times", "long.mp4", longList },
        { "a concatenation list that names a FIFO", "fifo_list.mp4", "ffconcat version 1.0\nfile pipe.mp4\n" },
        { "a playlist", "playlist.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nclip.mp4\n#EXT-X-ENDLIST\n" },
        { "a picture named .mp4", "photo_named.mp4", {} },
        { "a picture", "photo.jpg", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CompressionConfig job;
        job.inputFile = tmp / c.file;
        if (c.text.isNotEmpty())
            job.inputFile.replaceWithText (c.text);
        job.outputFile = tmp / "out.mp4";
        for (const bool replace : { false, true })
        {
            // A photo named .jpg with replacement on is refused for its name, with another
            // message. Replacement is therefore tried only for the names ending in .mp4, so that
            // one expected text fits each run.
            job.replaceIfSmaller = replace && job.inputFile.hasFileExtension ("mp4");
            gwk::test::RecordingLauncher launcher;
            CompressionResult result;
            const auto start = Clock::now();
            const auto hangGuard = [&] { return Clock::now() - start > std::chrono::seconds (60); };
            EXPECT_FALSE (CompressorEngine (launcher).compress (job, {}, hangGuard, result));
            EXPECT_EQ (result.errorMessage,
                       "The input is not a video that can be compressed (only MP4, MOV, MKV, WebM, AVI and similar video files "
                       "are read; not pictures, playlists or lists of other files): " + job.inputFile.getFullPathName());
            // The refusal has to come from the probe: not a single ffmpeg command was launched.
            EXPECT_EQ (launcher.find ("ffmpeg"), nullptr);
            EXPECT_FALSE (job.outputFile.exists());
        }
    }
    // The probes of the window say nothing about such files either.
    EXPECT_EQ (CompressorEngine::getVideoDurationSeconds (tmp / "long.mp4"), 0.0);
    EXPECT_FALSE (CompressorEngine::hasAudioStream (tmp / "fifo_list.mp4"));
}

TEST (CompressorEngine, KeptAudioIsCopiedAndAnInputThatCannotBeProbedIsRefused)
{
    // FLAC in MKV and PCM in MOV stay what they are; when ffprobe is missing or hangs, a result
    // could not be checked, so nothing is encoded.
    ScopedTempDir tmp;
    struct Input { juce::String name, codec; };
    const Input inputs[] = { { "flac.mkv", "flac" }, { "pcm.mov", "pcm_s16le" } };
    for (const auto& in : inputs)
    {
        auto make = source ("testsrc=size=160x120:rate=15:duration=1");
        make.addArray (source ("sine=duration=1"));
        make.addArray (losslessVideo);
        make.addArray ({ "-c:a", in.codec });
        ASSERT_TRUE (makeWithFFmpeg (make, tmp / in.name));
    }

    struct Probe { const char* name; juce::StringArray standIn; };
    // The script replaces its shell with sleep, so ending the process ends the sleep too and
    // leaves nothing waiting. Thirty seconds is far beyond the 300 ms limit used below.
    const auto hanging = gwk::test::writeScript (tmp / "bin/hanging-ffprobe", "exec sleep 30\n");
    const Probe probes[] = { { "ffprobe answers", {} }, { "no ffprobe", { "/nonexistent/ffprobe" } },
                             { "a hanging ffprobe", { hanging.getFullPathName() } } };
    for (const auto& in : inputs)
    {
        for (const auto& probe : probes)
        {
            SCOPED_TRACE (in.name + " / " + probe.name);
            gwk::test::StandInLauncher launcher;
            // Swaps the command behind the name ffprobe for this launcher only; with no entry the
            // installed tool is used.
            if (! probe.standIn.isEmpty())
                launcher.standIns["ffprobe"] = probe.standIn;
            CompressionConfig job;
            job.inputFile = tmp / in.name;
            job.outputFile = tmp / ("out" + job.inputFile.getFileExtension());
            job.codec = "h264";
            job.preset = "ultrafast";
            CompressionResult result;
            const bool ok = CompressorEngine (launcher, probe.standIn.isEmpty() ? CompressorEngine::defaultProbeTimeoutMs : 300)
                                .compress (job, {}, {}, result);
            if (probe.standIn.isEmpty())
            {
                ASSERT_TRUE (ok) << result.errorMessage;
                EXPECT_EQ (gwk::test::streamsOf (job.outputFile), (juce::StringArray { "video h264", "audio " + in.codec }));
                job.outputFile.deleteFile();
            }
            else
            {
                EXPECT_FALSE (ok);
                EXPECT_TRUE (result.errorMessage.startsWith ("Cannot check what the input holds")) << result.errorMessage;
                // The probe comes before anything that uses ffmpeg, and its failure ends the job
                // there.
                EXPECT_TRUE (launcher.launchesOf ("ffmpeg").empty());
                EXPECT_FALSE (job.outputFile.exists());
            }
        }
    }
}

// Uses real shell scripts as encoders, because children left behind, floods of output and pauses
// cannot be shown with a fake process. Each job must leave no process and no extra file, and its
// message must stay short.
TEST (CompressorEngine, EncoderProcessesLeaveNoChildNoFileAndABoundedMessage)
{
    // Stand-in encoders (real processes) that misbehave. "$PIDS" is a file each writes the ids
    // of its processes to; the last argument is the file the encoder was told to write.
    const juce::String head ("for a; do out=$a; done\necho $$ >> \"$PIDS\"\n");
    // What a finished encoder writes: a whole film (the input's), as the check afterwards demands.
    const auto& film = CompressorFixtures::get().withoutAudio;
    // Copies the input itself as the encoded file, so the result has the right frames and length
    // and passes the check with the real ffprobe.
    const auto writeFilm = "cat '" + film.getFullPathName() + "' > \"$out\"\n";
    struct Case
    {
        const char* name;
        juce::String script;
        int stallMs;
        bool cancelOnceRunning;
        // The pause happens inside the engine's own progress callback, so the engine is held up
        // and not the encoder. Time lost that way must not count as the encoder stalling.
        int stopInFirstReportMs; // the program "stopped" this long within its first progress report
        juce::String messageStart, messageEnd; // empty: the job succeeds
    };
    const juce::String banner = [] {
        juce::String b;
        // The line break is written as a backslash and an n, because the shell's printf turns it
        // into a real one later.
        for (int i = 0; i < 19; ++i)
            b << "x265 [info]: banner line " << i << "\\n";
        return b;
    }();
    // The warning line has 63 bytes with its line end, so 500000 of them make 31.5 MB, and the
    // message has to keep the start and the end with a mark between. In the last row the encoder
    // is quiet for 3.5 s with a limit of 2.5 s, but the program was held for 3 s of it, so only
    // about 0.5 s may count.
    const Case cases[] = {
        { "a wrapper whose encoder runs on as its own child, cancelled",
          "sleep 600 &\necho $! >> \"$PIDS\"\nprintf 'frame=1\\nout_time_us=100000\\n'\nwait\n",
          60000, true, 0, "Compression cancelled by user.", "Compression cancelled by user." },
        { "a silent encoder",
          "sleep 600 &\necho $! >> \"$PIDS\"\nwait\n", 300, false, 0,
          "FFmpeg stopped making progress: nothing more was encoded for 0.3 s", "so the compression was stopped." },
        { "30 MB of warnings, then the cause",
          "yes '[mp4 @ 0x1] a warning that says the same thing again and again' | head -n 500000\necho 'the real cause'\nexit 1\n",
          60000, false, 0, "FFmpeg process failed with exit code: 1: the real cause\n[...]\n[mp4 @ 0x1] a warning", "\nthe real cause" },
        { "a line without end, then the cause",
          "head -c 20000000 /dev/zero | tr '\\0' x\necho\necho 'the real cause'\nexit 1\n",
          60000, false, 0, "FFmpeg process failed with exit code: 1: the real cause\nxxxxxxxx", " [...]\nthe real cause" },
        { "the encoder library's banner around the cause",
          "printf '" + banner + "x265 [error]: the real cause\\nencoded 0 frames in 0.01s\\n'\nexit 1\n",
          60000, false, 0, "FFmpeg process failed with exit code: 1: x265 [error]: the real cause\nx265 [error]: the real cause",
          "x265 [error]: the real cause" },
        { "stopped while the encoder finished",
          "printf 'frame=1\\nout_time_us=500000\\n'\nsleep 0.1\n" + writeFilm + "printf 'frame=2\\nout_time_us=1000000\\nprogress=end\\n'\n",
          1000, false, 3000, {}, {} },
        { "stopped, then the encoder goes on",
          "printf 'frame=1\\nout_time_us=500000\\n'\nsleep 3.5\nprintf 'frame=2\\nout_time_us=900000\\n'\nsleep 0.3\n" + writeFilm +
          "printf 'frame=3\\nout_time_us=1000000\\nprogress=end\\n'\n",
          2500, false, 3000, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedTempDir tmp;
        const auto pids = tmp / "pids.txt";
        // The script and the list of ids live in one temporary folder and the job's files in
        // another, so the listing of the job's folder is not disturbed by the test's own files.
        const auto encoder = gwk::test::writeScript (tmp / "bin/ffmpeg", "PIDS='" + pids.getFullPathName() + "'\n" + head + c.script);
        ScopedTempDir work;
        CompressionConfig job;
        job.inputFile = copyOf (CompressorFixtures::get().withoutAudio, work / "clip.mp4");
        job.outputFile = work / "clip_compressed.mp4";
        job.outputFile.replaceWithText ("an earlier output");

        gwk::test::StandInLauncher launcher;
        launcher.standIns["ffmpeg"] = { encoder.getFullPathName() };
        bool stoppedOnce = false;
        const auto progress = [&] (float, const juce::String&)
        {
            // std::exchange returns the old value and sets the flag in one step, so only the first
            // report is held up.
            if (c.stopInFirstReportMs > 0 && ! std::exchange (stoppedOnce, true))
                std::this_thread::sleep_for (std::chrono::milliseconds (c.stopInFirstReportMs));
        };
        const auto start = Clock::now();
        const auto cancel = [&]
        {
            // After trimming, a line break left in the list means that two ids are there, so the
            // wrapper and its child are both running when the cancel comes.
            return (c.cancelOnceRunning && pids.loadFileAsString().trim().containsChar ('\n'))
                   || Clock::now() - start > std::chrono::seconds (60); // a hang guard only
        };

        CompressionResult result;
        const bool ok = CompressorEngine (launcher, CompressorEngine::defaultProbeTimeoutMs, c.stallMs).compress (job, progress, cancel, result);
        EXPECT_EQ (ok, c.messageStart.isEmpty()) << result.errorMessage.substring (0, 500);
        EXPECT_TRUE (result.errorMessage.startsWith (c.messageStart)) << result.errorMessage.substring (0, 500);
        EXPECT_TRUE (result.errorMessage.endsWith (c.messageEnd)) << result.errorMessage.substring (0, 500);
        // The outputs run to millions of bytes while the message stays under 12000, so what is
        // kept is limited and not merely cut for display.
        EXPECT_LT (result.errorMessage.getNumBytesAsUTF8(), 12000u);
        EXPECT_FALSE (result.errorMessage.contains ("x265 [info]"));
        EXPECT_FALSE (result.errorMessage.contains ("encoded 0 frames"));

        // Nothing of the encoder runs on, and nothing but the input and the output is there.
        juce::StringArray ids;
        ids.addLines (pids.loadFileAsString().trim());
        // Without any id the loop below would pass without having checked a single process.
        ASSERT_FALSE (ids.isEmpty());
        for (const auto& id : ids)
        {
            const auto pid = (pid_t) id.getIntValue();
            const auto deadline = Clock::now() + std::chrono::seconds (10); // a hang guard only
            // A killed process may take a moment to disappear, so it is given up to 10 s before it
            // counts as left over.
            while (gwk::test::isProcessAlive (pid) && Clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            const bool alive = gwk::test::isProcessAlive (pid);
            // Ends a leftover process so that a failing test does not leave a sleep of ten minutes
            // behind.
            if (alive)
                ::kill (pid, SIGKILL);
            EXPECT_FALSE (alive) << "process " << id << " outlived the job";
        }
        EXPECT_EQ (gwk::test::listFolder (work.get()), (juce::StringArray { "clip.mp4", "clip_compressed.mp4" }));
        // On success the output must hold the film byte for byte, which shows that it was taken
        // only after the encoder had finished writing.
        if (ok)
            EXPECT_TRUE (contentsOf (job.outputFile) == contentsOf (film));
        else
            EXPECT_EQ (job.outputFile.loadFileAsString(), "an earlier output");
    }
}

// A run that was killed cannot clean up, so the next run for the same output does it. Only files
// that match the name pattern in full, belong to this user and are not locked may go.
TEST (CompressorEngine, WhatAKilledRunLeftIsRemovedByTheNextRun)
{
    ScopedTempDir tmp;
    FakeTools tools;
    auto job = jobIn (tmp.get());
    // One left by a killed run, one of a run that is still going (it holds its lock), and
    // files that only look alike.
    const auto abandoned = tmp / ".out.part-0123456789abcdef.mp4";
    const auto inUse = tmp / ".out.part-fedcba9876543210.mp4";
    // The third name lacks the sixteen hexadecimal digits, and the fourth belongs to an output
    // called other, so both must survive.
    for (const auto& f : { abandoned, inUse, tmp / ".out.part-notours.mp4", tmp / ".other.part-0123456789abcdef.mp4" })
        ASSERT_TRUE (f.replaceWithText ("partial"));
    // flock ties the lock to this opening of the file and not to the process. The engine's own
    // attempt in the same process therefore meets it just as another program's would.
    const int lock = ::open (inUse.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (lock, 0);
    ASSERT_EQ (::flock (lock, LOCK_EX), 0);
    // Another user's leftover is theirs to remove.
    const auto othersLeftover = tmp / ".out.part-00000000000000aa.mp4";
    // Giving a file to another user needs root, so for others this part is left out and the
    // expected list stays shorter.
    const bool canGiveAway = ::geteuid() == 0;
    if (canGiveAway)
    {
        ASSERT_TRUE (othersLeftover.replaceWithText ("partial"));
        ASSERT_EQ (::chown (othersLeftover.getFullPathName().toRawUTF8(), 4321, 4321), 0);
    }

    CompressionResult result;
    ASSERT_TRUE (CompressorEngine (tools.launcher).compress (job, {}, {}, result)) << result.errorMessage;
    ::close (lock);
    // The order is that of the sorted listing. The abandoned file is the one name missing from it,
    // next to the new out.mp4.
    juce::StringArray expected { ".other.part-0123456789abcdef.mp4", ".out.part-fedcba9876543210.mp4",
                                 ".out.part-notours.mp4", "in.mp4", "out.mp4" };
    // Position 1 keeps the list sorted: the name starts with .out.part-0 and belongs after .other
    // and before .out.part-f.
    if (canGiveAway)
        expected.insert (1, othersLeftover.getFileName());
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), expected);
}
