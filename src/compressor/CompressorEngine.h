// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/ProcessRunner.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <vector>

namespace gwk
{
/** One compression job, filled by the command line or the window. */
struct CompressionConfig
{
    juce::File inputFile;
    juce::File outputFile;
    juce::String codec { "h265" };   // "h265"/"hevc"/"x265", "av1"/"svtav1", anything else = H.264
    int crf = 24;
    juce::String preset { "medium" };
    bool copyAudio = true;
    bool replaceIfSmaller = false;
};

/** One stream of an input, as ffprobe describes it. */
struct CompressorStream
{
    int index = 0;
    /** "video" (not a cover picture), "picture" (a cover), "audio", "subtitle", "attachment",
        "data"; "chapters" and "timecode" for the tracks an MP4/MOV writer makes itself from
        the chapters and the video's timecode. */
    juce::String type;
    juce::String codec, tag, pixelFormat, timecode;
    juce::String fileName, mimeType; // of an attachment or a cover that is one (MKV)
    juce::String handlerName;        // what an MP4/MOV track says it is ("GoPro MET" ...)
    int width = 0, height = 0;

    /** A video whose pictures have an alpha channel (transparency). */
    bool alpha = false;
    /** A video stored as fields (the container says so), and their order as the container states
        it ("tt", "bb", "tb", "bt": the field coded first, then the one shown first). */
    bool interlaced = false;
    juce::String fieldOrder;
    juce::String colourTransfer;     // "smpte2084" (HDR10/PQ), "arib-std-b67" (HLG) ...
    /** What an MKV writer counted of the stream ("BPS", "NUMBER_OF_BYTES" ...): wrong once it is re-encoded. */
    juce::StringArray statisticsTags;

    /** The first picture of a video, as its decoder gives it: read only where it matters
        (interlaced or HDR video). */
    struct Picture
    {
        bool known = false;
        bool interlaced = false, topFieldFirst = false;
        /** Mastering display: green, blue, red and white point x/y (0..1), luminance in cd/m². */
        bool masteringDisplay = false;
        double primaries[8] {};
        double maxLuminance = 0.0, minLuminance = 0.0;
        bool contentLight = false;
        int maxContentLight = 0, maxAverageLight = 0;
    };
    Picture firstPicture;
};

/** What one call of CompressorEngine::compress did. */
struct CompressionResult
{
    bool success = false;
    juce::int64 originalSize = 0;
    juce::int64 compressedSize = 0;
    double elapsedSeconds = 0.0;
    juce::String errorMessage;

    /** The run was cancelled (nothing was changed). */
    bool cancelled = false;

    /** The compressed video took the original's place (the output path was not written). With
        a replacement that did not happen because the result was not smaller, nothing was written. */
    bool replacedOriginal = false;

    /** Where the compressed video is after a successful run: the output, or the original
        it replaced. */
    juce::File resultFile;
};

/** Re-encodes a video with ffmpeg (H.265, AV1 or H.264) with progress, cancel and
    an optional replacement of the original by the smaller result.

    The encoder runs in a process group of its own, which is ended with it, and writes
    into a temporary file (beside the output, or beside the original it is to replace)
    that is renamed onto its place only when the encode succeeded, so a failed or cancelled run never
    touches a file that was there before; an output that names the input itself is
    refused before anything runs; and the original is only ever replaced by an
    atomic rename of the finished result.

    Only regular files are read and replaced: a FIFO, device or folder at either end
    is refused before anything runs, and an output or original that is a symbolic
    link stays one (the file it leads to is replaced, keeping its permissions).

    Every stream of the input is kept (or the job is refused before it runs, naming what the
    output could not hold). A result is kept, or replaces the original, only when ffmpeg
    ended without an error and the result decodes to as many video frames as the input has,
    ending when the input ends, with the input's streams, chapters, timecode and recording
    date; anything else is removed. A replacement happens only when the result is smaller
    (a result that is not leaves nothing behind) and the original is, right before the
    rename, still the file that was read; it keeps the original's owner, group, permissions,
    ACL, extended attributes and modification time (where any of them cannot be kept, as
    when the user is not the original's owner, the original stays and the result is left at
    the output, saying why). Cancel is honoured until the rename. The
    encoder keeps the input's frame timing (it never fills a gap in the timestamps with
    copies of frames, nor drops frames to fit a guessed rate), and a run that stops making
    progress is ended. */
class CompressorEngine
{
public:
    using ProgressCallback = std::function<void (float fraction, const juce::String& status)>;
    using CancelCallback = std::function<bool()>;

    /** Time limit of each ffprobe / "ffmpeg -version" probe: of the time in which it makes
        no progress (no output, no processor time), so a long film's listing is not cut off. */
    static constexpr int defaultProbeTimeoutMs = 15000;

    /** How long the encoder may go without encoding another frame before the run is
        stopped. Far beyond what even the slowest encoder settings need per frame. Time
        while this program was stopped (Ctrl-Z, SIGSTOP) does not count. */
    static constexpr int defaultStallTimeoutMs = 5 * 60 * 1000;

    CompressorEngine() = default;

    /** An engine that starts its programs through `launcher` (tests pass a fake). */
    explicit CompressorEngine (ProcessLauncher& launcher, int probeTimeoutMs = defaultProbeTimeoutMs,
                               int stallTimeoutMs = defaultStallTimeoutMs)
        : processLauncher (&launcher), probeTimeout (probeTimeoutMs), stallTimeout (stallTimeoutMs) {}

    static bool isFFmpegAvailable (ProcessLauncher& launcher = ProcessLauncher::getSystem(),
                                   int timeoutMs = defaultProbeTimeoutMs);

    static bool hasAudioStream (const juce::File& file,
                                ProcessLauncher& launcher = ProcessLauncher::getSystem(),
                                int timeoutMs = defaultProbeTimeoutMs);

    /** The container's duration in seconds; 0 when it cannot be determined. */
    static double getVideoDurationSeconds (const juce::File& file,
                                           ProcessLauncher& launcher = ProcessLauncher::getSystem(),
                                           int timeoutMs = defaultProbeTimeoutMs);

    /** "0.00 B", "1.50 KB", "1.00 MB" ... (base 1024, up to TB). */
    static juce::String formatBytes (juce::int64 bytes);

    /** "1.50 KB (25.0% saved)", or for a result that is not smaller "none: larger by 3.00 KB (12.5% more)". */
    static juce::String describeSaving (juce::int64 originalSize, juce::int64 compressedSize);

    /** The input formats ffmpeg and ffprobe are allowed to open: real media containers only
        (no playlists, concatenation lists, image sequences or single pictures). */
    static const char* const inputFormatWhitelist;

    /** The container written for an output name (".mp4" -> "mp4", ".mkv" -> "matroska" ...);
        empty when the name is not that of a single-file video container. */
    static juce::String containerForName (const juce::File& file);

    /** The quality (CRF) a codec is encoded with unless another is chosen: the same in the
        window and on the command line. */
    static int defaultCrfFor (const juce::String& codec);

    /** The ffmpeg argument vector for a job whose encoder writes to `encoderOutput`, for an
        input with these `streams`. Every stream is kept: the videos re-encoded (4:2:0, even
        dimensions, each frame with its own time), cover pictures and everything else copied
        (text subtitles turned into the output container's kind), the metadata kept. Into an
        MKV, each cover is attached again from the picture file `coverFiles` holds for its
        stream index (ffmpeg would otherwise write it as a one-frame video track). With
        `keyedMetadata` (the input has QuickTime "mdta" keys such as a phone's location), an
        MP4/MOV output keeps them as such. */
    static juce::StringArray buildFFmpegArguments (const CompressionConfig& config,
                                                   const juce::File& encoderOutput,
                                                   const std::vector<CompressorStream>& streams,
                                                   const std::map<int, juce::File>& coverFiles = {},
                                                   bool keyedMetadata = false);

    /** What of these streams the output's container cannot hold ("1 attachment (ttf)" ...),
        or why the codec cannot go into it; empty when the job keeps everything. */
    static juce::String whatTheOutputCannotHold (const CompressionConfig& config,
                                                 const std::vector<CompressorStream>& streams);

    /** A path typed on the command line or in the window, taken from `base` when relative,
        as the kernel reads it: a ".." after a symbolic link leads up from where the link
        goes. A leading "~" alone or "~/" stands for the home folder; "~name" is a name. */
    static juce::File resolvePath (const juce::String& text, const juce::File& base);

    /** The default output: beside the input, its name + "_compressed" + its extension. */
    static juce::File defaultOutputFor (const juce::File& input);

    /** True when `file` is a regular file (following symbolic links): not a folder,
        FIFO, device or socket. */
    static bool isRegularFile (const juce::File& file);

    /** Why the job's files cannot be used, checked without running anything: an input
        that is not a regular file, an output that names the input, that is a folder,
        FIFO or device, that is not a single-file video container, that WebM cannot hold,
        whose name is too long, or that its mode does not let us write; with a replacement
        also an original of another kind than the output, with other hard links, or that
        its mode does not let us write. Empty when the job can run. */
    static juce::String checkFiles (const CompressionConfig& config);

    /** True when both paths name the same file (same path, another spelling, a
        symbolic or hard link). */
    static bool isSameFile (const juce::File& a, const juce::File& b);

    /** Runs one job on the calling thread; returns result.success. Either callback may be empty. */
    bool compress (const CompressionConfig& config,
                   ProgressCallback onProgress,
                   CancelCallback shouldCancel,
                   CompressionResult& result);

private:
    ProcessLauncher& launcher() const { return processLauncher != nullptr ? *processLauncher : ProcessLauncher::getSystem(); }

    ProcessLauncher* processLauncher = nullptr;
    int probeTimeout = defaultProbeTimeoutMs;
    int stallTimeout = defaultStallTimeoutMs;
};
} // namespace gwk
