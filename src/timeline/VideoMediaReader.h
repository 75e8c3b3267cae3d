// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/AnimatedPicture.h"
#include "shared/ProcessRunner.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace gwk
{
/** What a probe found out about a media file. */
struct VideoMetadata
{
    bool valid = false;            // readable as a picture or a video with a size
    juce::String path;             // the probed file's full path
    int width = 0;
    int height = 0;
    double fps = 30.0;             // 0.0 for still images
    double duration = 0.0;         // seconds
    juce::String videoCodec;       // "image" for still images
    juce::String audioCodec;       // codec of the last audio stream
    bool hasAudio = false;
    juce::Image thumbnail;         // 160 x 90 preview
};

/**
    Turns media files into images: probes files with ffprobe, grabs single frames, thumbnails and
    bursts of frames from ffmpeg, extracts soundtracks, and keeps recently decoded frames in a
    bounded cache that one background thread fills ahead of the playhead.

    The file-level operations are static and keep no state. The cache operations work on one reader;
    the stage's per-frame lookups never start an external program outside an export.
*/
class VideoMediaReader
{
public:
    /** One cache entry. */
    struct CachedFrame
    {
        juce::String path;
        int frameIndex = 0;
        juce::Image image;
        juce::int64 lastAccessMs = 0;
    };

    static constexpr double cacheFramesPerSecond = 15.0;
    static constexpr size_t cacheCapacity = 180;
    static constexpr int burstFrameCount = 45;
    static constexpr int burstWidth = 640;
    static constexpr int burstHeight = 360;
    static constexpr int lookAheadFrames = 10;
    static constexpr double prefetchLeadSeconds = 0.5;
    static constexpr int defaultFrameWidth = 640;
    static constexpr int defaultFrameHeight = 360;
    static constexpr int maxFrameWidth = 1280;
    static constexpr int maxFrameHeight = 720;
    static constexpr int thumbnailWidth = 160;
    static constexpr int thumbnailHeight = 90;
    static constexpr int pipeReadChunk = 65536;
    static constexpr int singleFrameTimeoutMs = 1200;
    static constexpr int burstFrameTimeoutMs = 1500;
    static constexpr int probeTimeoutMs = 2000;
    static constexpr int soundtrackTimeoutMs = 15000;

    using ThreadStarter = std::function<std::thread (std::function<void()>)>;

    /** Starts the decode thread; its children go through the system's process launcher. */
    VideoMediaReader();

    /** Starts the decode thread with the given launcher (which must outlive the reader) for its
        ffmpeg runs. The starter, when given, starts the decode thread in place of std::thread; it
        may throw (std::system_error) or hand back no thread, and the reader stays usable. */
    explicit VideoMediaReader (ProcessLauncher& launcher, ThreadStarter threadStarter = {});

    /** Stops the decode thread (killing a running burst) and joins it. */
    ~VideoMediaReader();

    VideoMediaReader (const VideoMediaReader&) = delete;
    VideoMediaReader& operator= (const VideoMediaReader&) = delete;

    //==============================================================================
    // File-level operations. Each one that runs a program takes an optional launcher (the
    // system's process runner when none is given) and blocks for at most its time limit.

    static bool isSupportedImageFile (const juce::File& file);
    static bool isSupportedVideoFile (const juce::File& file);
    /** The one test of which files count as media; the file need not exist. */
    static bool isSupportedMediaFile (const juce::File& file);

    static juce::String makeCacheKey (const juce::String& path, int frameIndex);

    /** The frame-grid index of a time: 15 x t rounded half away from zero, at least 0. */
    static int frameIndexForTime (double seconds) noexcept;

    // shouldStop, when given, is asked while a program's output is awaited: a run it stops is
    // ended at once and gives no image.
    static juce::Image loadStaticImageFile (const juce::File& file, ProcessLauncher& launcher = ProcessLauncher::getSystem(),
                                            const std::function<bool()>& shouldStop = {});
    /** A still picture through the in-process decoders only (the checked picture reader: PNG, JPEG,
        GIF and WebP): never starts a program. Invalid for anything those cannot read. */
    static juce::Image loadStaticImageFileInProcess (const juce::File& file);
    /** The frame an animated picture (a GIF or WebP file with several frames) shows at a time from
        its start, as the file times and repeats its frames. Each file is decoded in this process
        once (again when it changes) and kept while it is among the last few asked for; invalid for
        a still picture and anything else. */
    juce::Image getAnimatedPictureFrame (const juce::File& file, double seconds);

    static juce::Image decodeFrameAtTime (const juce::File& file, double seconds, int width, int height,
                                          ProcessLauncher& launcher = ProcessLauncher::getSystem(),
                                          const std::function<bool()>& shouldStop = {});
    static VideoMetadata probeVideoFile (const juce::File& file, ProcessLauncher& launcher = ProcessLauncher::getSystem());
    static juce::Image extractThumbnail (const juce::File& file, double seconds, int width, int height,
                                         ProcessLauncher& launcher = ProcessLauncher::getSystem(),
                                         const std::function<bool()>& shouldStop = {});
    static bool extractAudioTrackToWav (const juce::File& source, const juce::File& destination,
                                        ProcessLauncher& launcher = ProcessLauncher::getSystem());

    /** The argument lists of the reader's runs (program name first). */
    static juce::StringArray makeSingleFrameArguments (const juce::File& file, double seconds, int width, int height);
    static juce::StringArray makeBurstArguments (const juce::File& file, int startFrameIndex, int frameCount);
    static juce::StringArray makeProbeArguments (const juce::File& file);
    static juce::StringArray makeSoundtrackArguments (const juce::File& source, const juce::File& destination);
    /** An export's decoder: the file's frames from `seconds` on, `framesPerSecond` of them per
        second of source, at width x height. */
    static juce::StringArray makeExportStreamArguments (const juce::File& file, double seconds, int width, int height,
                                                        double framesPerSecond);

    /** Fills metadata from ffprobe's JSON output (streams and format); exposed for tests. */
    static void parseProbeOutput (const juce::String& json, VideoMetadata& metadata);

    //==============================================================================
    // Cache operations.

    /** Asks the decode thread for a burst from the given time; replaces an unserved request. */
    void requestPrefetch (const juce::File& file, double seconds);

    /** The frame at a time. Outside an export this answers from the cache (the exact frame, else the
        nearest cached frame of the file) and leaves decoding to the decode thread; an export reads
        the frame at its own size from its decoder for that file (see beginExportDecoding). */
    juce::Image getCachedFrame (const juce::File& file, double seconds, int width, int height, bool exporting);

    /** Starts an export at `framesPerSecond`. An export reads every video in order through one
        decoder per file and frame size, waiting for each frame as long as the decoder gets on with
        it: a decoder that delivers nothing for the stall limit is ended and the frame fails (see
        takeExportDecodeError). `shouldStop`, when given, ends a wait. */
    void beginExportDecoding (double framesPerSecond = 30.0, std::function<bool()> shouldStop = {});

    /** How long an export waits for a decoder that delivers no byte and uses no processor time
        before it gives up, in ms (<= 0: the default): a decoder working through a long group of
        pictures on a busy machine is waited for, a hung one is not (see StallLimit). */
    void setExportStallLimit (int stallLimitMs);
    static constexpr int defaultExportStallLimitMs = 60000;

    /** Reads ahead, for an export, the frame that getCachedFrame (file, seconds, width, height, true)
        will ask for, waiting at most `limitMs` for the decoder. True when that call will not wait:
        the frame is in, the decoder ended, failed (see takeExportDecodeError) or the export's stop
        was asked for; false while the decoder still works, so that the caller can come back. */
    bool prepareExportFrame (const juce::File& file, double seconds, int width, int height, int limitMs);

    /** Ends the export's decoders. */
    void endExportDecoding();

    /** Why a frame that an export asked for could not be decoded (the file and the time), and
        clears it; empty while every frame came. */
    juce::String takeExportDecodeError();

    void clearCache();

    /** Introspection for tests and diagnostics. */
    size_t getNumCachedFrames() const;
    bool isFrameCached (const juce::String& path, int frameIndex) const;
    bool isDecodeThreadRunning() const noexcept { return threadRunning.load(); }
    /** The request slot: true and its contents when a request waits to be served. */
    bool getPendingRequest (juce::String& path, int& frameIndex) const;

    /** Decodes a burst of frames into the cache (the decode thread's step; public for tests and
        benchmarks, which call it on their own thread). */
    void decodeBurstIntoCache (const juce::File& file, int startFrameIndex, int frameCount);

private:
    /** One export decoder: a single ffmpeg run that delivers a file's frames in order from a
        start time, one per export frame. */
    struct ExportStream
    {
        std::unique_ptr<Subprocess> child;
        double startSeconds = 0.0; // source time of the first frame it delivers
        int nextIndex = 0;         // index of the next frame it delivers
        int lastIndex = -1;        // index of `last`
        juce::Image last;
        bool ended = false;
        bool endedWell = false;           // the decoder exited successfully at the source's end
        bool lastFrameRead = false;       // the source's last frame was asked for, past its end
        std::vector<juce::uint8> pending; // the frame being read, `got` bytes of it so far
        size_t got = 0;
        std::unique_ptr<StallLimit> stall; // no byte delivered and no processor time used
    };

    enum class ExportRead { ready, waiting, stopped, failed };
    /** Starts (or restarts) the stream for a frame and reads up to it, waiting at most `limitMs`
        (< 0: until the frame is in, the decoder ended or stalled, or a stop). */
    ExportRead advanceExportStream (ExportStream& stream, const juce::File& file, double seconds, int width,
                                    int height, int limitMs);
    ExportStream& exportStreamFor (const juce::File& file, int width, int height);

    juce::Image getExportFrame (const juce::File& file, double seconds, int width, int height);
    bool startExportStream (ExportStream& stream, const juce::File& file, double seconds, int width, int height);
    void noteExportDecodeError (const juce::File& file, double seconds, const juce::String& why);

    void workerThreadLoop();
    void startWorker();
    void insertFrame (const juce::String& key, const juce::String& path, int frameIndex,
                      const juce::Image& image, bool evictOnlyWhenNew);
    void evictOneLocked();
    void postRequest (const juce::String& path, int frameIndex);
    bool burstShouldYield (const juce::String& path, int frameIndex, int frameCount);

    ProcessLauncher& launcher;
    ThreadStarter threadStarter;

    /** A picture file looked at for animation: its frames, or none for a still one. */
    struct AnimationEntry
    {
        juce::int64 size = 0;
        juce::Time modified;
        std::shared_ptr<const AnimatedPicture> picture;
        juce::int64 lastUse = 0;
    };
    static constexpr size_t maxAnimationsKept = 4;
    std::mutex animationMutex;
    std::map<juce::String, AnimationEntry> animations;
    juce::int64 animationUses = 0;

    mutable std::mutex cacheMutex;
    std::map<juce::String, CachedFrame> frameCache;
    /** Where a video ends, found by a burst that started past its end: every frame from `firstIndex` on
        shows `last`, the video's last frame. Guarded by cacheMutex. */
    struct VideoEnd
    {
        int firstIndex = 0;
        juce::Image last;
    };
    std::map<juce::String, VideoEnd> videoEnds;
    std::mutex exportMutex; // guards the export's decoders and its settings
    std::map<juce::String, ExportStream> exportStreams;
    double exportFramesPerSecond = 30.0;
    std::function<bool()> exportShouldStop;
    int exportStallLimitMs = defaultExportStallLimitMs;
    juce::String exportDecodeError;
    mutable std::mutex requestMutex;
    std::condition_variable requestCondition;
    std::thread workerThread;
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> threadRunning { false };
    juce::String pendingPath;
    int pendingFrameIndex = -1;
    bool hasPendingRequest = false;
    juce::int64 lastThreadStartAttemptMs = 0;
};
} // namespace gwk
