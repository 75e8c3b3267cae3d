// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/ProcessRunner.h"
#include "shared/TemporaryBeside.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace gwk
{
class GlowdeckProcessor;
class VisualizerCanvas;

/** Encoder choices of an export. Any other value behaves as CpuH264Fast. */
enum ExportEncoderPreset : int
{
    Auto = 0,
    CpuH264Fast = 1,
    CpuH264Archival = 2,
    CpuHevc = 3,
    GpuH264 = 4,
    GpuHevc = 5
};

/** What to export. */
struct VideoExportSettings
{
    juce::File outputFile;     // MP4 file to write; an existing file is replaced once the export succeeded
    int width = 1280;
    int height = 720;
    int fps = 60;
    double startSeconds = 0.0;
    double endSeconds = 8.0;
    bool includeAudio = true;
    int encoderPreset = Auto;  // ExportEncoderPreset

    /** A CRF for the CPU H.264 encoder in place of the preset's own (the headless renderer's
        "--crf"); below 0 keeps the preset's value. */
    int cpuH264Crf = -1;
};

/** Which encoders the installed ffmpeg can really use, found once per process. */
struct HardwareCodecRecommendation
{
    juce::String osName;
    juce::String gpuName;
    juce::String description;
    int recommendedPreset = CpuH264Fast;
    bool hasNvenc = false;
    bool hasAmf = false;
    bool hasVaapi = false;
    bool hasQuickSync = false;
    bool hasVideoToolbox = false;
};

/** One row of the encoder table as chosen for an export. */
struct EncoderChoice
{
    juce::String inputPrefix;        // arguments before the raw-video input ("-vaapi_device ...")
    juce::StringArray encoderArguments;
    juce::String label;
};

/** Renders a stretch of the timeline through the main stage into an MP4 file, one frame per
    call: raw BGRA frames on ffmpeg's standard input, the timeline's WAV mixdown as the second
    input. The file is MP4 whatever the output's name.

    The mixdown is written first, on a thread of its own, into a temporary file beside the output;
    the encoder starts once it is complete. The encoder writes into another temporary file beside
    the output (both TemporaryBeside files: hidden, locked while the session holds them, removed
    by the next export to that output when a killed run left them); the output itself is replaced,
    synced, only when every frame was written and the encoder ended with status 0, so a cancelled,
    failed or abandoned export leaves an existing file at the output path as it was. Only a
    regular file is ever replaced (keeping its permissions), never the project or a media file
    the render reads. Every failure leaves its reason in getErrorText().

    While it runs, the session moves the timeline's playhead and writes the scene clips and
    automation of its frames into the processor's parameters; when it ends (finish, a new begin or
    destruction) the playhead, the playing state and every parameter it changed are back to what
    they were at its begin. Message thread only. */
class VideoExportSession
{
public:
    /** A session that starts its programs through `launcher` and picks encoders from `probe`
        (null: the process-wide probe of VideoExporter). */
    explicit VideoExportSession (ProcessLauncher& launcher = ProcessLauncher::getSystem(),
                                 const HardwareCodecRecommendation* probe = nullptr);
    ~VideoExportSession();

    /** Prepares the export and starts writing its mixdown (on its own thread) and returns: true
        while the export runs. The encoder starts in renderNextFrame once the mixdown is written.
        Without audio the encoder starts here. */
    bool start (GlowdeckProcessor& processor, VisualizerCanvas& stage, const VideoExportSettings& settings);

    /** start(), then waits for the whole mixdown and starts the encoder; true when frames can now
        be written. For a caller that has nothing else to attend to meanwhile. */
    bool begin (GlowdeckProcessor& processor, VisualizerCanvas& stage, const VideoExportSettings& settings);

    /** Renders and writes the frame at frameIndex; true when it was written and more remain.
        While the mixdown is still being written it waits for it at most frameWaitMs and returns
        true with no frame written (frameIndex unchanged); once it is written the encoder starts.
        While the encoder has not yet taken the previous frame it waits at most frameWaitMs
        and then returns true with the frame drawn but not yet written (frameIndex unchanged); the
        next call hands it over without drawing it again. A stop asked for meanwhile ends the
        mixdown or the encoder at once and returns false. */
    bool renderNextFrame();

    /** Ends the export; true only for a complete output file in place. Waits for the encoder to
        end (without a limit unless shouldStop asks for the end); a caller that must stay responsive
        calls waitForEncoderToEnd until it returns true first. */
    bool finish (bool cancelled);

    /** Once renderNextFrame returned false: hands the encoder the last frame and the end of its
        input, then waits at most `limitMs` for it to end, reading what it prints and asking
        shouldStop every writerWaitSliceMs. True once finish() has nothing left to wait for (the
        encoder ended, or the export failed or was stopped); false while the encoder still works,
        so a window can return to its message loop (and its Cancel) and ask again later. */
    bool waitForEncoderToEnd (int limitMs = frameWaitLimitMs);

    /** Asked while the mixdown is written (before each block, on the mixdown's own thread: it must
        be safe to call from any thread), while frames wait for the encoder to take them and while
        finish() waits for the encoder; true ends the export there as a cancel (the encoder is
        ended at once). Set before start(). Empty: never. */
    std::function<bool()> shouldStop;

    /** Why begin() refuses while the timeline still reads the media of a restored session. */
    static constexpr const char* mediaStillLoadingText =
        "The project's audio and pictures are still being read from their files. Start the export again in a moment";

    /** Why an export ends when a host replaced the project while it ran (a restore of its
        session): a film never holds two projects. */
    static constexpr const char* projectReplacedText = "The export stopped: the project was replaced by the host";

    /** Why the last begin(), renderNextFrame() or finish() failed; empty when nothing failed. */
    const juce::String& getErrorText() const noexcept { return errorText; }

    /** The largest frames an export takes: H.264 level 6.2's limit (139,264 macroblocks, here
        8192 x 4320) and at most 8192 pixels a side, for either orientation. */
    static constexpr int maxFrameSide = 8192;
    static constexpr juce::int64 maxFramePixels = (juce::int64) 8192 * 4320;
    static bool isFrameSizeSupported (int width, int height) noexcept
    {
        return width >= 2 && height >= 2 && width <= maxFrameSide && height <= maxFrameSide
               && (juce::int64) width * height <= maxFramePixels;
    }

    bool isRunning() const noexcept { return encoder != nullptr || mixdownWriter != nullptr; }

    /** True while the mixdown is being written (the encoder has not started yet). */
    bool isMixingDown() const noexcept { return mixdownWriter != nullptr; }

    /** The share of the mixdown written so far, 0 to 1 (1 once it is complete). */
    double getMixdownProgress() const noexcept;

    /** Waits until every frame handed over so far has gone into the encoder's pipe; false when
        one could not be written or shouldStop asked for the end while waiting. */
    bool waitForPendingFrames();

    /** The longest renderNextFrame() waits for the encoder before it returns to its caller (long
        enough that a working encoder, even a slow one on a busy machine, takes every frame within
        one call; short enough that a window driving the export stays usable), and how often a
        wait for the encoder reads what it prints and asks shouldStop, in ms. */
    static constexpr int frameWaitLimitMs = 1000;
    static constexpr int writerWaitSliceMs = 10;

    /** The longest one renderNextFrame() call waits for the encoder; a window that must answer its
        user sooner (a tick of a large frame already takes long) sets less. */
    int frameWaitMs = frameWaitLimitMs;
    bool hasFailed() const noexcept { return failed; }

    /** How long the export waits for an encoder that makes no progress (takes no byte of a frame,
        writes nothing into its file) before it ends the encoder and fails, in ms. Only the time
        spent waiting for the encoder counts, not the time the frames take to draw. */
    int stallLimitMs = defaultStallLimitMs;
    static constexpr int defaultStallLimitMs = 60000;

    /** How long the check of the finished file (ffprobe) may take, in ms. */
    static constexpr int resultProbeTimeoutMs = 30000;

    /** The frame most recently drawn (ARGB, export size). */
    const juce::Image& getFrameImage() const noexcept
    {
        static const juce::Image none;
        return frameImages.empty() ? none : frameImages[currentFrameImage];
    }

    /** How many drawn frames may wait for the encoder at once, for frames of this many bytes. */
    static int framesInFlightFor (size_t frameBytes) noexcept;
    static constexpr int maxFramesInFlight = 4;

    /** Where the encoder writes until the export succeeded; empty while idle. */
    const juce::File& getPartialOutputFile() const noexcept { return partialOutputFile; }
    const juce::File& getTemporaryMixdownFile() const noexcept { return tempMixdownFile; }

    /** The encoder row for a preset, given the probe's family flags. HEVC GPU rows are taken only
        when `testEncode` (prefix, encoder arguments) passes. */
    static EncoderChoice chooseEncoder (int preset, const HardwareCodecRecommendation& probe,
                                        const std::function<bool (const juce::String&, const juce::StringArray&)>& testEncode);

    /** The whole ffmpeg argument list of an export. */
    static juce::StringArray buildEncoderCommand (const juce::String& inputPrefix, const juce::StringArray& encoderArguments,
                                                  int width, int height, int fps, const juce::File& mixdown,
                                                  double sampleRate, const juce::File& output);

    /** What the film holds less of than its project names (sources shorter than their clips),
        one line each, for the export's result; set by start(). */
    juce::StringArray shortSources;

    // Read by progress displays.
    VideoExportSettings settings;
    juce::String encoderLabel;
    int totalFrames = 0;
    int frameIndex = 0;
    int samplesPerFrame = 800;
    double sampleRate = 48000.0;

    /** Time spent on the calling thread, in seconds: drawing (with the parameter updates), the
        audio slice and analyser, and handing frames to the pipe (waiting for the previous frame's
        write and copying the pixels). */
    struct Timings { double rendering = 0.0, audio = 0.0, writing = 0.0; };
    const Timings& getTimings() const noexcept { return timings; }

private:
    bool tryOpenFFmpegPipe (const juce::String& inputPrefix, const juce::StringArray& encoderArguments);
    bool fail (const juce::String& reason);
    bool checkOutputTarget();
    /** Waits at most `limitMs` (below 0: without a limit, not asking shouldStop here) for the
        mixdown; true once it is written and the encoder started, false when the export failed or
        stopped, or (not failed) when the time ran out first. */
    bool waitForMixdown (int limitMs);
    bool finishMixdown();
    bool startEncoder();
    enum class EncoderWait { ended, stopped, stalled };
    EncoderWait waitForEncoder();
    bool checkEncodedVideo();
    bool moveOutputIntoPlace();
    void drawFrame();
    enum class WriterWait { idle, busy, stopped, stalled };
    /** Waits (at most limitMs; below 0 without a limit) until the writer takes another frame, or
        with `drained` until every frame handed to it is through; idle once it does. */
    WriterWait waitForWriter (int limitMs, bool drained);
    bool stopNow();
    /** Whether the timeline's document is no longer the one the export began with. */
    bool projectWasReplaced() const noexcept;
    void closeEncoderInput();
    /** Counts `waitedMs` of waiting against the stall limit unless the encoder moved on since the
        last look; true once the limit is reached. */
    bool encoderMadeNoProgress (double waitedMs);
    void restartStallWatch();
    /** Ends the encoder and fails the export because it made no progress. */
    bool failStalled (bool whileFinishing);
    /** True, with the export failed, when a frame could not go into the encoder's pipe (the
        encoder ended or stopped reading). */
    bool failedToWriteAFrame();
    void readEncoderOutput();
    juce::String withEncoderError (const juce::String& text) const;
    void abort();
    void stopWriter();
    void releaseStage();
    void restoreStudio();
    /** Removes the temporary files; `withoutWaiting` leaves the removal of a large mixdown to a
        process of its own, so a stop does not wait for the file system to free it. */
    void deleteTemporaryFiles (bool withoutWaiting = false);
    void closeOutputFolder();
    bool outputFolderWasMoved() const;

    ProcessLauncher& launcher;
    const HardwareCodecRecommendation* probeOverride = nullptr;

    GlowdeckProcessor* processor = nullptr;
    VisualizerCanvas* stage = nullptr;
    bool holdsStage = false;           // inside the stage's export bracket and owning the analyser
    double analyserRateBefore = 0.0;

    // What the export changes on the studio, as it was at begin; put back by releaseStage.
    struct StudioState
    {
        double playheadSeconds = 0.0;
        bool playing = false;
        std::vector<float> parameterValues; // normalised, in the processor's parameter order
    };
    StudioState studioBefore;
    juce::int64 lastAppliedSceneClip = 0; // the scene clip the frames applied last (its id)
    juce::uint32 documentAtStart = 0;     // the timeline's documentGeneration at begin

    class FrameWriter;
    class MixdownWriter;
    std::unique_ptr<TemporaryBeside> partialTemporary, mixdownTemporary;
    std::unique_ptr<MixdownWriter> mixdownWriter; // while the mixdown is written
    std::unique_ptr<Subprocess> encoder;
    std::unique_ptr<FrameWriter> writer;   // feeds the pipe while the next frame is drawn
    size_t frameBytesSize = 0;
    bool framePending = false; // the current image holds the frame at frameIndex, not yet handed to the writer
    juce::File tempMixdownFile;
    juce::File partialOutputFile;
    int outputFolderFd = -1; // the output's folder as it was at begin, where the temporaries live
    bool encoderInputClosed = false;
    double stalledMs = 0.0;                           // waited so far without the encoder moving on
    juce::int64 lastBytesTaken = -1;
    std::pair<juce::int64, juce::int64> lastOutputStamp { -1, -1 }; // size and change time of its file
    bool mixdownReady = false;
    juce::int64 mixdownDevice = 0, mixdownInode = 0; // the file the mixdown was written into
    bool failed = false;
    juce::String errorText;
    juce::String lastLaunchError;
    juce::String encoderFailure;                      // what went wrong in the encoder, before its own words
    juce::MemoryBlock encoderOutput;                  // the end of what the encoder printed
    std::vector<juce::Image> frameImages; // drawn into in turn; the writer may still hold all but the current one
    size_t currentFrameImage = 0;         // the frame drawn last
    std::vector<juce::HeapBlock<juce::uint8>> packedFrames; // per image, for images whose rows are not packed
    juce::AudioBuffer<float> audioSlice;
    Timings timings;

    JUCE_DECLARE_NON_COPYABLE (VideoExportSession)
};

/** Paces an export's timer. A tick can take far longer than the timer's period (a large frame, a
    slow poll), and an overdue JUCE timer is called again and again before the window's own events
    (Cancel, the window's close) are read: after a long tick the message loop gets a short turn
    before the next one. */
class ExportTickPacer
{
public:
    /** Calls tick, unless the last tick ran long and ended only a moment ago. */
    template <typename Tick>
    void run (Tick&& tick)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        if (lastTickTookLong && start - lastTickEndMs < eventTurnMs)
            return;
        tick();
        lastTickEndMs = juce::Time::getMillisecondCounterHiRes();
        lastTickTookLong = lastTickEndMs - start > longTickMs;
    }

private:
    static constexpr double longTickMs = 100.0, eventTurnMs = 20.0;
    double lastTickEndMs = 0.0;
    bool lastTickTookLong = false;
};

/** The encoder probe, the ffmpeg availability test and the one-call export. */
class VideoExporter
{
public:
    /** The process-wide probe, run on the first call (safe against concurrent first calls). */
    static const HardwareCodecRecommendation& getHardwareCodecRecommendation();

    /** Runs the probe now through `launcher` (the process-wide record uses the system launcher). */
    static HardwareCodecRecommendation runEncoderProbe (ProcessLauncher& launcher);

    /** `shouldStop`, when set, is asked while waiting and ends the test early (as unavailable). */
    static bool isFFmpegAvailable (ProcessLauncher& launcher = ProcessLauncher::getSystem(),
                                   const std::function<bool()>& shouldStop = {});

    /** The same test for another of ffmpeg's tools (ffprobe): `tool -version` runs and ends with 0. */
    static bool isToolAvailable (const juce::String& tool, ProcessLauncher& launcher = ProcessLauncher::getSystem(),
                                 const std::function<bool()>& shouldStop = {});

    /** One black frame through the encoder arguments; passes when ffmpeg ends with 0 within 2.5 s. */
    static bool testFFmpegEncoderSnippet (const juce::String& inputPrefix, const juce::StringArray& encoderArguments,
                                          ProcessLauncher& launcher = ProcessLauncher::getSystem());

    static constexpr int availabilityTimeoutMs = 2000;
    static constexpr int testEncodeTimeoutMs = 2500;

    /** Drives an export session to its end with progress, cancel and status callbacks (each may be empty). */
    static bool exportTimelineToVideo (GlowdeckProcessor& processor, VisualizerCanvas& stage,
                                       const VideoExportSettings& settings,
                                       const std::function<void (float)>& onProgress,
                                       const std::function<bool()>& shouldCancel,
                                       const std::function<void (const juce::String&)>& onStatus,
                                       ProcessLauncher& launcher = ProcessLauncher::getSystem());
};

/** Splits an argument string at blanks. */
juce::StringArray splitArguments (const juce::String& text);
} // namespace gwk
