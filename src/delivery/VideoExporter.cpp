// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/VideoExporter.h"
#include "delivery/ExportMixdownWriter.h"

#include "core/ActiveSceneClip.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "core/SafeXmlAttributes.h"
#include "visual/ProjectInputs.h"
#include "shared/JsonParsing.h"
#include "shared/TemporaryBeside.h"
#include "visual/VisualizerCanvas.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <limits>
#include <thread>
#include <cstdio>
#include <mutex>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gwk
{
namespace
{
constexpr const char* cpuH264FastLabel = "Ultra-Fast CPU H.264 (superfast / CRF 18)";
constexpr const char* cpuH264FastArgs = "-c:v libx264 -pix_fmt yuv420p -preset superfast -crf 18 -threads 0";
constexpr const char* vaapiPrefix = "-vaapi_device /dev/dri/renderD128";
constexpr const char* fixedGpuName = "Apple Silicon / macOS Metal VideoToolbox GPU";

EncoderChoice makeChoice (const juce::String& prefix, const juce::StringArray& args, const juce::String& label)
{
    return { prefix, args, label };
}

EncoderChoice cpuH264Fast() { return makeChoice ({}, splitArguments (cpuH264FastArgs), cpuH264FastLabel); }

juce::StringArray vaapiArgs (const juce::String& encoderPart)
{
    juce::StringArray args { "-vf", "format=nv12,hwupload" };
    args.addArray (splitArguments (encoderPart));
    return args;
}

juce::StringArray withoutHvc1Tag (juce::StringArray args)
{
    const int n = args.size();
    if (n >= 2 && args[n - 2] == "-tag:v" && args[n - 1] == "hvc1")
        args.removeRange (n - 2, 2);
    return args;
}

juce::String partialOutputExtension (const juce::File& target)
{
    return target.getFileExtension().isNotEmpty() ? target.getFileExtension() : juce::String (".mp4");
}

/** The stem of the soundtrack's temporary file beside `target` (the output's own stem is the
    partial output's). */
juce::String mixdownStem (const juce::File& target)
{
    return target.getFileNameWithoutExtension() + "_mixdown";
}

/** The size and the last change of a file (-1, -1 when it cannot be read): every write moves one. */
std::pair<juce::int64, juce::int64> fileStamp (const juce::File& file)
{
    struct stat info {};
    if (file == juce::File() || ::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return { -1, -1 };
    return { (juce::int64) info.st_size, (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec };
}

juce::String secondsText (int ms)
{
    return juce::String ((double) ms / 1000.0, ms % 1000 == 0 ? 0 : 1) + " s";
}

juce::String describeErrno (int error)
{
    return juce::String (std::strerror (error != 0 ? error : EIO));
}

/** Device and inode of the file a path names (lstat: a link is itself), or false. */
bool identify (const juce::File& file, bool followLinks, struct stat& info)
{
    const auto path = file.getFullPathName().toRawUTF8();
    return (followLinks ? ::stat (path, &info) : ::lstat (path, &info)) == 0;
}

/** Why an export does not start while clips name files that could not be read, each named. */
juce::String describeUnreadInputsForExport (const std::vector<UnreadInput>& unread)
{
    juce::String text ("The project names files that could not be read, and the film would show or play "
                       "stand-ins for them. Put them back (or remove their clips) and open the project again:");
    for (const auto& input : unread)
        text << "\n" << input.describe();
    return text;
}

juce::String megabytes (juce::int64 bytes)
{
    return juce::String ((double) bytes / (1024.0 * 1024.0), 1) + " MB";
}

double secondsSince (juce::int64 startTicks)
{
    return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
}
} // namespace

juce::StringArray splitArguments (const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens (text, " ", {});
    parts.removeEmptyStrings();
    return parts;
}

//==============================================================================
EncoderChoice VideoExportSession::chooseEncoder (
    int preset, const HardwareCodecRecommendation& probe,
    const std::function<bool (const juce::String&, const juce::StringArray&)>& testEncode)
{
    if (preset == Auto)
        preset = probe.recommendedPreset;

    const auto hevcPasses = [&] (const juce::String& prefix, const juce::StringArray& args)
    { return testEncode != nullptr && testEncode (prefix, withoutHvc1Tag (args)); };

    switch (preset)
    {
        case CpuH264Archival:
            return makeChoice ({}, splitArguments ("-c:v libx264 -pix_fmt yuv420p -preset veryfast -crf 16 -threads 0"),
                               "Studio Archival CPU H.264 (CRF 16)");
        case CpuHevc:
            return makeChoice ({}, splitArguments ("-c:v libx265 -pix_fmt yuv420p -preset superfast -crf 20 -tag:v hvc1"),
                               "High-Efficiency CPU H.265/HEVC (CRF 20)");
        case GpuH264:
            if (probe.hasNvenc)
                return makeChoice ({}, splitArguments ("-c:v h264_nvenc -preset p4 -cq 18 -pix_fmt yuv420p"),
                                   "NVIDIA NVENC GPU H.264 (CQ 18)");
            if (probe.hasVideoToolbox)
                return makeChoice ({}, splitArguments ("-c:v h264_videotoolbox -q:v 68 -pix_fmt yuv420p"),
                                   "Apple VideoToolbox GPU H.264");
            if (probe.hasVaapi)
                return makeChoice (vaapiPrefix, vaapiArgs ("-c:v h264_vaapi -qp 18"), "AMD/Mesa VAAPI GPU H.264 (QP 18)");
            if (probe.hasAmf)
                return makeChoice ({}, splitArguments ("-c:v h264_amf -rc cqp -qp_i 18 -qp_p 18 -pix_fmt yuv420p"),
                                   "AMD AMF GPU H.264 (CQP 18)");
            if (probe.hasQuickSync)
                return makeChoice ({}, splitArguments ("-c:v h264_qsv -global_quality 18 -pix_fmt nv12"),
                                   "Intel QuickSync GPU H.264 (ICQ 18)");
            return cpuH264Fast();
        case GpuHevc:
        {
            if (probe.hasNvenc)
            {
                auto args = splitArguments ("-c:v hevc_nvenc -preset p4 -cq 19 -pix_fmt yuv420p -tag:v hvc1");
                if (hevcPasses ({}, args))
                    return makeChoice ({}, args, "NVIDIA NVENC GPU HEVC/H.265 (CQ 19)");
            }
            if (probe.hasVideoToolbox)
            {
                auto args = splitArguments ("-c:v hevc_videotoolbox -q:v 68 -pix_fmt yuv420p -tag:v hvc1");
                if (hevcPasses ({}, args))
                    return makeChoice ({}, args, "Apple VideoToolbox GPU HEVC/H.265");
            }
            if (probe.hasVaapi)
            {
                auto args = vaapiArgs ("-c:v hevc_vaapi -qp 19 -tag:v hvc1");
                if (hevcPasses (vaapiPrefix, args))
                    return makeChoice (vaapiPrefix, args, "AMD/Mesa VAAPI GPU HEVC/H.265 (QP 19)");
            }
            if (probe.hasAmf)
            {
                auto args = splitArguments ("-c:v hevc_amf -rc cqp -qp_i 19 -qp_p 19 -pix_fmt yuv420p -tag:v hvc1");
                if (hevcPasses ({}, args))
                    return makeChoice ({}, args, "AMD AMF GPU HEVC/H.265 (CQP 19)");
            }
            return cpuH264Fast();
        }
        case CpuH264Fast:
        default:
            return cpuH264Fast();
    }
}

juce::StringArray VideoExportSession::buildEncoderCommand (const juce::String& inputPrefix,
                                                           const juce::StringArray& encoderArguments,
                                                           int width, int height, int fps, const juce::File& mixdown,
                                                           double rate, const juce::File& output)
{
    // Only errors are printed (no banner or statistics): the last line tells why an export failed.
    juce::StringArray args { "ffmpeg", "-y", "-nostats", "-loglevel", "error" };
    args.addArray (splitArguments (inputPrefix));
    args.addArray ({ "-f", "rawvideo", "-pixel_format", "bgra",
                     "-video_size", juce::String (width) + "x" + juce::String (height),
                     "-framerate", juce::String (fps), "-i", "-" });

    // The frames become Y'CbCr with the BT.709 matrix in the limited range, and the file says so:
    // players read HD video as BT.709, and an untagged BT.601 film shows shifted colours. An encoder
    // with a filter chain of its own (the GPU upload) gets the conversion in front of it.
    auto encoder = encoderArguments;
    const juce::String toBt709 = "scale=out_color_matrix=bt709:out_range=tv";
    const int filter = encoder.indexOf ("-vf");
    if (filter >= 0 && filter + 1 < encoder.size())
    {
        encoder.set (filter + 1, toBt709 + "," + encoder[filter + 1]);
    }
    else
    {
        encoder.insert (0, toBt709);
        encoder.insert (0, "-vf");
    }
    encoder.addArray ({ "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv" });

    if (mixdown != juce::File() && mixdown.existsAsFile())
    {
        args.addArray ({ "-i", mixdown.getFullPathName() });
        args.addArray (encoder);
        // The whole soundtrack: the film is never cut at the end of its last frame.
        args.addArray ({ "-c:a", "aac", "-b:a", "320k", "-ar", juce::String ((juce::int64) rate) });
    }
    else
    {
        args.addArray (encoder);
    }

    // MP4 whatever the file's name: the name never picks a container (or a set of segment files).
    args.addArray ({ "-movflags", "+faststart", "-f", "mp4", output.getFullPathName() });
    return args;
}

//==============================================================================
/** A thread that writes the frames handed to it into the encoder's standard input, in order, so
    the next frames are drawn while the encoder takes these: a few may wait their turn, which
    keeps the encoder fed through a frame that takes long to draw. Where the pipe takes them the
    frames are lent to it rather than copied into it, and the encoder reads them from the
    session's images: a lent frame is read once the whole next one is in (the pipe holds less
    than a frame), or once the encoder has ended. The session keeps each frame's pixels untouched
    until the writer is through with it, and while it writes touches the encoder only to read its
    output (the other end of a separate pipe, which the writer never uses). A frame goes in in
    parts, so an encoder that stops reading never holds the thread: destroying the writer gives up
    the frames in flight within one part's wait. */
class VideoExportSession::FrameWriter
{
public:
    FrameWriter (Subprocess& child, size_t frameSize, int maxFramesInFlight)
        : encoder (child), size (frameSize), capacity ((size_t) std::max (1, maxFramesInFlight)),
          lending (capacity >= 2 && child.getInputLendingLimit() > 0 && child.getInputLendingLimit() <= frameSize)
    {
        thread = std::thread ([this] { run(); });
    }

    ~FrameWriter()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    /** Waits at most `timeoutMs` until another frame may be handed over (or, with `drained`,
        until every frame is in the pipe); true once it may. */
    bool waitUntilReady (int timeoutMs, bool drained)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return ready.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this, drained]
                               { return drained ? frames.size() == framesIn : frames.size() < capacity; });
    }

    /** True once any write failed, or the encoder was found to have ended before its input did. */
    bool hasWriteFailed()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return writeFailed;
    }

    /** The encoder has ended: the frames still to go in never will. */
    void noteEncoderEnded()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        writeFailed = true;
    }

    /** Every byte the encoder has taken so far. */
    juce::int64 getBytesTaken() const noexcept { return bytesTaken.load(); }

    /** Hands over one packed frame of the writer's size, once waitUntilReady said it may. The
        caller keeps it unchanged until the writer is through with it: until as many more frames
        as the writer keeps in flight have been handed over, or the encoder has ended. */
    void post (const juce::uint8* pixels)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            jassert (frames.size() < capacity);
            frames.push_back (pixels);
        }
        wake.notify_all();
    }

private:
    static constexpr int partWaitMs = 10;

    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            wake.wait (lock, [this] { return frames.size() > framesIn || quit; });
            if (quit)
                return;

            const auto* bytes = frames[framesIn];
            lock.unlock();
            bool ok = true;
            for (size_t done = 0; done < size;)
            {
                if (quit.load())
                {
                    ok = false; // given up: the export is being ended
                    break;
                }
                const long n = lending ? encoder.lendSomeInput (bytes + done, size - done, partWaitMs)
                                       : encoder.writeSomeInput (bytes + done, size - done, partWaitMs);
                if (n < 0)
                {
                    ok = false;
                    break;
                }
                done += (size_t) n;
                bytesTaken += n;
            }
            lock.lock();
            writeFailed = writeFailed || ! ok;
            // A frame lent before this one has now been read; this one may still be in the pipe.
            if (lending && ok)
            {
                if (framesIn == 1)
                    frames.pop_front();
                framesIn = 1;
            }
            else
            {
                frames.erase (frames.begin(), frames.begin() + (std::ptrdiff_t) framesIn + 1);
                framesIn = 0;
            }
            ready.notify_all();
        }
    }

    Subprocess& encoder;
    const size_t size;
    const size_t capacity;
    const bool lending;
    std::deque<const juce::uint8*> frames; // handed over and not yet through, in order (guarded by mutex)
    size_t framesIn = 0;                   // of those, the ones wholly in the pipe (a lent one, at most)
    std::mutex mutex;
    std::condition_variable wake, ready;
    bool writeFailed = false;
    std::atomic<bool> quit { false };
    std::atomic<juce::int64> bytesTaken { 0 };
    std::thread thread;
};

int VideoExportSession::framesInFlightFor (size_t frameBytes) noexcept
{
    // A few frames, within about 96 MB: one at the largest sizes, as many as the encoder holds back
    // at HD.
    constexpr size_t budget = (size_t) 96 << 20;
    return (int) std::clamp (budget / std::max<size_t> (frameBytes, 1), (size_t) 1, (size_t) maxFramesInFlight);
}

double VideoExportSession::getMixdownProgress() const noexcept
{
    if (mixdownWriter != nullptr)
        return mixdownWriter->getProgress();
    return mixdownReady ? 1.0 : 0.0;
}

//==============================================================================
VideoExportSession::VideoExportSession (ProcessLauncher& l, const HardwareCodecRecommendation* probe)
    : launcher (l), probeOverride (probe)
{
}

VideoExportSession::~VideoExportSession()
{
    abort();
}

void VideoExportSession::deleteTemporaryFiles (bool withoutWaiting)
{
    // Only the files this session created itself, removed from the output folder as it was at
    // begin (so they go even when the folder was moved meanwhile). The mixdown's writer is stopped
    // first: it writes into its file until then.
    mixdownWriter.reset();
    for (auto* temporary : { &mixdownTemporary, &partialTemporary })
    {
        if (*temporary != nullptr)
            (*temporary)->remove (withoutWaiting);
        temporary->reset();
    }
    tempMixdownFile = juce::File();
    partialOutputFile = juce::File();
    mixdownReady = false;
    closeOutputFolder();
}

void VideoExportSession::closeOutputFolder()
{
    if (outputFolderFd >= 0)
        ::close (outputFolderFd);
    outputFolderFd = -1;
}

bool VideoExportSession::outputFolderWasMoved() const
{
    struct stat now {}, then {};
    if (outputFolderFd < 0 || ::fstat (outputFolderFd, &then) != 0)
        return false;
    return ! identify (settings.outputFile.getParentDirectory(), true, now) || now.st_dev != then.st_dev
           || now.st_ino != then.st_ino;
}

void VideoExportSession::releaseStage()
{
    if (! holdsStage)
        return;
    holdsStage = false;
    restoreStudio();
    stage->endExportRendering();
    processor->analyzer.prepare (analyserRateBefore);
    processor->endExclusiveAnalyzerFeed();
}

bool VideoExportSession::projectWasReplaced() const noexcept
{
    return processor != nullptr && processor->timelineModel.documentGeneration.load() != documentAtStart;
}

void VideoExportSession::restoreStudio()
{
    // A project the host put in place meanwhile keeps its values and its playhead.
    if (projectWasReplaced())
    {
        studioBefore.parameterValues.clear();
        return;
    }
    const ScopedTimelineParameterWrites timelineWrites; // putting values back is no edit of the project
    const auto& parameters = processor->getParameters();
    for (int i = 0; i < parameters.size() && i < (int) studioBefore.parameterValues.size(); ++i)
        if (const float before = studioBefore.parameterValues[(size_t) i]; parameters[i]->getValue() != before)
            parameters[i]->setValueNotifyingHost (before);
    studioBefore.parameterValues.clear();

    auto& timeline = processor->timelineModel;
    timeline.playheadSeconds = studioBefore.playheadSeconds;
    timeline.isPlaying = studioBefore.playing;
}

bool VideoExportSession::waitForPendingFrames()
{
    if (writer == nullptr)
        return true;
    const auto waited = waitForWriter (-1, true);
    if (waited == WriterWait::stalled)
        return failStalled (false);
    if (waited == WriterWait::stopped)
        return false;
    return ! writer->hasWriteFailed();
}

VideoExportSession::WriterWait VideoExportSession::waitForWriter (int limitMs, bool drained)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (;;)
    {
        const auto sliceStart = juce::Time::getMillisecondCounterHiRes();
        const bool idle = writer->waitUntilReady (writerWaitSliceMs, drained);
        // What the encoder prints is read while the frame goes in: an encoder that prints more
        // than its output pipe holds before it reads on would otherwise never take the frame.
        readEncoderOutput();
        if (idle)
        {
            stalledMs = 0.0;
            return WriterWait::idle;
        }
        if (shouldStop && shouldStop())
            return WriterWait::stopped;
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (encoderMadeNoProgress (now - sliceStart))
            return WriterWait::stalled;
        if (limitMs >= 0 && now - start >= limitMs)
            return WriterWait::busy;
    }
}

void VideoExportSession::restartStallWatch()
{
    stalledMs = 0.0;
    lastBytesTaken = writer != nullptr ? writer->getBytesTaken() : 0;
    lastOutputStamp = fileStamp (partialOutputFile);
}

bool VideoExportSession::encoderMadeNoProgress (double waitedMs)
{
    const auto taken = writer != nullptr ? writer->getBytesTaken() : lastBytesTaken;
    const auto stamp = fileStamp (partialOutputFile);
    if (taken != lastBytesTaken || stamp != lastOutputStamp)
    {
        lastBytesTaken = taken;
        lastOutputStamp = stamp;
        stalledMs = 0.0;
        return false;
    }
    stalledMs += waitedMs;
    return stalledMs >= (double) stallLimitMs;
}

bool VideoExportSession::failStalled (bool whileFinishing)
{
    stopWriter();
    if (encoder != nullptr)
        encoder->kill();
    readEncoderOutput();
    framePending = false;
    return fail ("The encoder made no progress for " + secondsText (stallLimitMs)
                 + (whileFinishing ? " while finishing the video" : " (it stopped taking frames)")
                 + "; the export was stopped");
}

void VideoExportSession::closeEncoderInput()
{
    // The end of its input starts the encoder's last stretch; the stall watch counts from here.
    if (! encoderInputClosed)
    {
        encoderInputClosed = true;
        encoder->closeInput();
        restartStallWatch();
    }
}

void VideoExportSession::stopWriter()
{
    if (writer == nullptr)
        return;
    // A frame still going in is given up (the writer never waits long on the pipe).
    writer.reset();
}

bool VideoExportSession::failedToWriteAFrame()
{
    if (writer == nullptr || ! writer->hasWriteFailed())
        return false;
    encoderFailure = "The encoder stopped before every frame was written";
    // An encoder that stopped reading has usually ended: a signal that ended it is said (its
    // own words, read below, tell why it ended otherwise).
    if (encoder != nullptr && encoder->waitForExit (writerWaitSliceMs * 10))
        if (const auto status = encoder->getExitStatus(); status.kind == ProcessExitStatus::Kind::signalled)
            encoderFailure << " (" << status.describe() << ")";
    fail (withEncoderError (encoderFailure));
    return true;
}

bool VideoExportSession::stopNow()
{
    // The encoder is ended at once (a write blocked on it returns), the mixdown within one block;
    // finish() removes the files.
    mixdownWriter.reset();
    stopWriter();
    if (encoder != nullptr)
        encoder->kill();
    readEncoderOutput();
    framePending = false;
    return fail ("Stopped");
}

void VideoExportSession::abort()
{
    stopWriter();
    if (encoder != nullptr)
    {
        // An abandoned export: end the encoder without letting it finish the partial file.
        encoder->kill();
        encoder.reset();
    }
    deleteTemporaryFiles (true);
    releaseStage();
}

bool VideoExportSession::tryOpenFFmpegPipe (const juce::String& inputPrefix, const juce::StringArray& encoderArguments)
{
    ProcessOptions options;
    options.standardOutput = ProcessOptions::Stream::capture;
    options.standardError = ProcessOptions::Stream::mergeIntoOutput;
    options.writableInput = true;
    // The encoder is started, waited for and ended on the thread that drives the session, which so
    // outlives it: tied to that thread, it goes with the program even when that is killed outright
    // (no encoder left working on a partial file nobody will use).
    options.parentDeathSignal = SIGKILL;
    // Ending it ends whatever it started too, so nothing else holds its input open once it is gone.
    options.ownProcessGroup = true;
    // A larger pipe takes a frame in fewer, larger writes; it stays below half a frame, so a
    // frame never fits wholly into the pipe and a write into an encoder that has ended still fails.
    const size_t frameSize = (size_t) settings.width * (size_t) settings.height * 4;
    for (int bytes = 1 << 20; bytes >= (1 << 17); bytes >>= 1)
    {
        if ((size_t) bytes <= frameSize / 2)
        {
            options.inputPipeBytes = bytes;
            break;
        }
    }

    const auto command = buildEncoderCommand (inputPrefix, encoderArguments, settings.width, settings.height,
                                              settings.fps, mixdownReady ? tempMixdownFile : juce::File(),
                                              sampleRate, partialOutputFile);
    encoder = launcher.launch (command, options, lastLaunchError);
    return encoder != nullptr;
}

bool VideoExportSession::fail (const juce::String& reason)
{
    if (errorText.isEmpty())
        errorText = reason;
    failed = true;
    return false;
}

bool VideoExportSession::checkOutputTarget()
{
    const auto& output = settings.outputFile;

    // Only a regular file is replaced: never a device, a pipe, a socket, a folder or a link.
    struct stat target {};
    if (! identify (output, false, target))
        return errno == ENOENT || fail ("Cannot use the output " + output.getFullPathName() + ": " + describeErrno (errno));
    if (! S_ISREG (target.st_mode))
        return fail ("The output " + output.getFullPathName()
                     + " exists and is not a regular file (a device, pipe, folder or link is never replaced)");

    // ... and never a file this render reads (a model's buffer files among them).
    const auto inputs = listProjectInputFiles (*processor);
    for (const auto& input : inputs)
    {
        struct stat info {};
        if (input != juce::File() && identify (input, true, info) && info.st_dev == target.st_dev && info.st_ino == target.st_ino)
            return fail ("The output " + output.getFullPathName() + " is " + input.getFullPathName()
                         + ", a file the render reads (the project or one of its media files)");
    }
    return true;
}

bool VideoExportSession::begin (GlowdeckProcessor& proc, VisualizerCanvas& canvas, const VideoExportSettings& newSettings)
{
    if (! start (proc, canvas, newSettings))
        return false;
    // The mixdown's thread asks shouldStop before each block; here it is only waited for.
    if (mixdownWriter != nullptr && ! waitForMixdown (-1))
    {
        abort();
        return false;
    }
    return true;
}

bool VideoExportSession::start (GlowdeckProcessor& proc, VisualizerCanvas& canvas, const VideoExportSettings& newSettings)
{
    abort();
    failed = false;
    shortSources.clear();
    framePending = false;
    encoderInputClosed = false;
    errorText.clear();
    encoderFailure.clear();
    encoderOutput.reset();
    timings = {};

    if (newSettings.width <= 0 || newSettings.height <= 0 || newSettings.fps <= 0
        || ! (newSettings.startSeconds < newSettings.endSeconds) || newSettings.outputFile == juce::File()
        || newSettings.outputFile.isDirectory())
        return fail ("Invalid export settings");

    // One export at a time per stage: another session already owns its frames and the analyser.
    if (canvas.isExportRenderingActive())
        return fail ("Another export is running");

    // A session the host has just restored may still be reading its clips' audio: an export now
    // would render silence where they play.
    if (proc.timelineModel.isLoadingMedia())
        return fail (mediaStillLoadingText);

    // A film never holds a stand-in for the user's media: files the project names and the studio
    // could not read are named instead.
    if (const auto unread = proc.timelineModel.findUnreadInputsInUse(); ! unread.empty())
        return fail (describeUnreadInputsForExport (unread));
    shortSources = proc.timelineModel.describeShortSources (newSettings.startSeconds, newSettings.endSeconds);

    settings = newSettings;
    processor = &proc;
    documentAtStart = proc.timelineModel.documentGeneration.load(); // the film is of this document alone
    stage = &canvas;
    settings.width &= ~1;
    settings.height &= ~1;
    if (settings.width < 2 || settings.height < 2)
        return fail ("Invalid export settings");
    if (! isFrameSizeSupported (settings.width, settings.height))
        return fail ("The frame size " + juce::String (settings.width) + " x " + juce::String (settings.height)
                     + " is larger than the encoder takes (at most " + juce::String (maxFrameSide)
                     + " pixels a side and 8192 x 4320 pixels in all)");

    auto& timeline = proc.timelineModel;
    sampleRate = TimelineModel::getEncodableAudioSampleRate (timeline.getDominantAudioSampleRate (48000.0));
    samplesPerFrame = std::max (1, (int) (sampleRate / settings.fps));
    // A range whose frames do not fit the frame counter is refused rather than cut short.
    const double frames = (settings.endSeconds - settings.startSeconds) * settings.fps;
    if (! (frames < (double) std::numeric_limits<int>::max()))
        return fail ("The export range is too long");
    // The product rounded: 16.4 s at 30 fps is 491.99999999999994 in floating point, and 492 frames.
    totalFrames = std::max (1, (int) std::llround (frames));
    frameIndex = 0;

    if (! checkOutputTarget())
        return false;

    // The encoder writes beside the output under a name of its own; the output is replaced only
    // by a finished file. Making it removes what killed runs left for this output; the soundtrack's
    // leftovers go too, even when this export has none.
    const auto& output = settings.outputFile;
    const auto folder = output.getParentDirectory();
    closeOutputFolder();
    outputFolderFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    TemporaryBeside::removeAbandoned (folder, mixdownStem (output), ".wav");
    partialTemporary = std::make_unique<TemporaryBeside> (folder, output.getFileNameWithoutExtension(),
                                                          partialOutputExtension (output), 0644);
    if (! partialTemporary->isValid())
    {
        const auto why = partialTemporary->getError();
        deleteTemporaryFiles();
        return fail ("Could not create a file in the output folder " + folder.getFullPathName() + ": " + why);
    }
    partialOutputFile = partialTemporary->getFile();

    int mixdownDescriptor = -1;
    if (settings.includeAudio)
    {
        // Refused before anything is written (but the empty partial output) when the mixdown could not fit.
        const auto needed = TimelineModel::getMixdownFileSize (settings.startSeconds, settings.endSeconds, sampleRate);
        struct statvfs volume {};
        if (needed >= 0 && ::statvfs (folder.getFullPathName().toRawUTF8(), &volume) == 0)
        {
            const auto available = (juce::int64) volume.f_bavail * (juce::int64) volume.f_frsize;
            if (needed > available)
            {
                deleteTemporaryFiles();
                return fail ("The audio mixdown needs " + megabytes (needed) + " but the output folder "
                             + folder.getFullPathName() + " has only " + megabytes (available) + " free");
            }
        }

        // Written through the descriptor that created the file (only the soundtrack's reader may
        // read it): nothing planted at its name in the meantime is ever opened or written.
        mixdownTemporary = std::make_unique<TemporaryBeside> (folder, mixdownStem (output), ".wav", 0600);
        struct stat info {};
        if (mixdownTemporary->isValid())
            mixdownDescriptor = ::fcntl (mixdownTemporary->getDescriptor(), F_DUPFD_CLOEXEC, 3);
        if (mixdownDescriptor < 0 || ::fstat (mixdownDescriptor, &info) != 0)
        {
            const auto why = mixdownTemporary->isValid() ? describeErrno (errno) : mixdownTemporary->getError();
            if (mixdownDescriptor >= 0)
                ::close (mixdownDescriptor);
            deleteTemporaryFiles();
            return fail ("Could not create the audio mixdown in " + folder.getFullPathName() + ": " + why);
        }
        tempMixdownFile = mixdownTemporary->getFile();
        mixdownDevice = (juce::int64) info.st_dev;
        mixdownInode = (juce::int64) info.st_ino;
    }

    // From here the export is the analyser's only producer and consumer, starting from a clean
    // state so the same project always gives the same frames.
    processor->beginExclusiveAnalyzerFeed();
    analyserRateBefore = processor->analyzer.getSampleRate();
    processor->analyzer.getFifo().abstractFifo.reset();
    processor->analyzer.prepare (sampleRate);
    processor->analyzer.currentFrame = AudioFeatureFrame {};

    // The frames move the playhead and write scene clips and automation into the parameters; the
    // studio gets all of it back when the export ends, however it ends.
    studioBefore.playheadSeconds = timeline.playheadSeconds.load();
    studioBefore.playing = timeline.isPlaying.load();
    studioBefore.parameterValues.clear();
    for (auto* parameter : processor->getParameters())
        studioBefore.parameterValues.push_back (parameter->getValue());
    // The frames start from the studio's record: the clip it applied last keeps the values the user
    // gave it, and any other clip active at the start gets its preset as it would on the stage.
    lastAppliedSceneClip = processor->appliedSceneClipId;

    // A decoder of the frames' videos gets as long without progress as the encoder.
    timeline.videoReader.setExportStallLimit (stallLimitMs);
    // The stage is the export's from here, the mixdown included: the studio behind it is held.
    stage->beginExportRendering (settings.fps, shouldStop);
    holdsStage = true;

    if (mixdownDescriptor >= 0)
    {
        mixdownWriter = std::make_unique<MixdownWriter> (timeline, mixdownDescriptor, settings.startSeconds,
                                                         settings.endSeconds, sampleRate,
                                                         [this, stop = shouldStop] { return projectWasReplaced() || (stop && stop()); });
        return true;
    }
    if (! startEncoder())
    {
        abort();
        return false;
    }
    return true;
}

bool VideoExportSession::waitForMixdown (int limitMs)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    for (;;)
    {
        const int elapsed = (int) (juce::Time::getMillisecondCounterHiRes() - startMs);
        const int slice = limitMs < 0 ? 1000 : std::min (writerWaitSliceMs, std::max (0, limitMs - elapsed));
        if (mixdownWriter->waitUntilDone (slice))
            return finishMixdown() && startEncoder();
        if (limitMs < 0)
            continue;
        if (shouldStop && shouldStop())
            return stopNow();
        if (juce::Time::getMillisecondCounterHiRes() - startMs >= limitMs)
            return false;
    }
}

bool VideoExportSession::finishMixdown()
{
    const bool stopped = mixdownWriter->stopped, written = mixdownWriter->written;
    const int writeError = mixdownWriter->writeError;
    mixdownWriter.reset();
    if (projectWasReplaced())
        return fail (projectReplacedText);
    if (stopped)
        return fail ("Stopped while the audio was mixed down");
    if (! written)
        return fail ("Could not write the audio mixdown " + tempMixdownFile.getFullPathName() + ": " + describeErrno (writeError));

    // The encoder reads it by name: the name must still lead to the file written.
    struct stat now {};
    if (! identify (tempMixdownFile, false, now) || ! S_ISREG (now.st_mode)
        || (juce::int64) now.st_dev != mixdownDevice || (juce::int64) now.st_ino != mixdownInode)
        return fail ("The audio mixdown " + tempMixdownFile.getFullPathName() + " was replaced while it was written");
    mixdownReady = true;
    return true;
}

bool VideoExportSession::startEncoder()
{
    // Only the presets that may take a hardware encoder need the probe's test encodes.
    const bool needsProbe = settings.encoderPreset == Auto || settings.encoderPreset == GpuH264
                            || settings.encoderPreset == GpuHevc;
    const HardwareCodecRecommendation noProbe;
    const auto& probe = probeOverride != nullptr ? *probeOverride
                        : needsProbe             ? VideoExporter::getHardwareCodecRecommendation()
                                                 : noProbe;
    auto choice = chooseEncoder (settings.encoderPreset, probe,
                                 [this] (const juce::String& prefix, const juce::StringArray& args)
                                 { return VideoExporter::testFFmpegEncoderSnippet (prefix, args, launcher); });

    auto fallback = cpuH264Fast();
    if (settings.cpuH264Crf >= 0)
    {
        for (auto* c : { &choice, &fallback })
            if (c->encoderArguments.contains ("libx264"))
                if (const int i = c->encoderArguments.indexOf ("-crf"); i >= 0 && i + 1 < c->encoderArguments.size())
                    c->encoderArguments.set (i + 1, juce::String (settings.cpuH264Crf));
    }

    encoderLabel = choice.label;
    if (! tryOpenFFmpegPipe (choice.inputPrefix, choice.encoderArguments))
    {
        encoderLabel = cpuH264FastLabel;
        if (! tryOpenFFmpegPipe ({}, fallback.encoderArguments))
            return fail ("Could not start the encoder: " + lastLaunchError);
    }

    frameBytesSize = (size_t) settings.width * (size_t) settings.height * 4;
    const int inFlight = framesInFlightFor (frameBytesSize);
    // One image more than the writer keeps: the frame being drawn is never one still going in.
    frameImages.clear();
    for (int i = 0; i <= inFlight; ++i)
        frameImages.push_back ({ juce::Image::ARGB, settings.width, settings.height, true });
    currentFrameImage = 0;
    packedFrames.clear();
    packedFrames.resize (frameImages.size());
    writer = std::make_unique<FrameWriter> (*encoder, frameBytesSize, inFlight);
    restartStallWatch();
    audioSlice.setSize (2, samplesPerFrame);
    return true;
}

bool VideoExportSession::renderNextFrame()
{
    if (failed || processor == nullptr || stage == nullptr || frameIndex >= totalFrames)
        return false;
    if (projectWasReplaced())
    {
        fail (projectReplacedText);
        return stopNow();
    }

    // The encoder starts once the soundtrack is written; until then a call waits for it at most
    // frameWaitMs and comes back (the caller's window stays responsive, and it may cancel).
    if (encoder == nullptr)
    {
        if (mixdownWriter == nullptr)
            return false;
        if (! waitForMixdown (frameWaitMs))
            return ! failed;
    }

    // A frame drawn by an earlier call still waits for the encoder to take the one before it.
    if (! framePending)
    {
        // The videos this frame shows are read before it is drawn, in waits that come back to the
        // caller (its window stays responsive, and it may cancel) and end a decoder that stalls.
        const double t = settings.startSeconds + (double) frameIndex / (double) settings.fps;
        const auto ticks = juce::Time::getHighResolutionTicks();
        const bool videosIn = processor->timelineModel.prepareExportMediaFrames (t, settings.width, settings.height,
                                                                                 frameWaitMs);
        timings.rendering += secondsSince (ticks);
        if (const auto decodeError = processor->timelineModel.videoReader.takeExportDecodeError(); decodeError.isNotEmpty())
            return fail (decodeError);
        if (shouldStop && shouldStop())
            return stopNow();
        if (! videosIn)
            return true;

        drawFrame();
        // A video frame that could not be decoded fails the export: no frame shows a stand-in.
        if (const auto decodeError = processor->timelineModel.videoReader.takeExportDecodeError(); decodeError.isNotEmpty())
            return fail (decodeError);
        // So does a custom shader that cannot be drawn.
        if (const auto drawError = stage->takeExportDrawError(); drawError.isNotEmpty())
            return fail (drawError);
        if (shouldStop && shouldStop())
            return stopNow();
        framePending = true;
    }

    auto ticks = juce::Time::getHighResolutionTicks();

    // The previous frame must be in the pipe before its buffer takes this one. The wait returns to
    // the caller now and then (its window stays responsive and it may cancel); the frame drawn is
    // handed over on the next call. A failed write (the encoder ended or stopped reading) ends the
    // export here.
    const auto waited = waitForWriter (frameWaitMs, false);
    timings.writing += secondsSince (ticks);
    if (waited == WriterWait::stopped)
        return stopNow();
    if (waited == WriterWait::stalled)
        return failStalled (false);
    if (waited == WriterWait::busy)
        return true;

    ticks = juce::Time::getHighResolutionTicks();
    framePending = false;
    // An encoder that has ended takes no more frames, whether or not the writer has found out yet
    // (frames wait their turn for it).
    if (encoder != nullptr && ! encoder->isRunning())
        writer->noteEncoderEnded();
    if (failedToWriteAFrame())
        return false;
    {
        // Packed rows go to the pipe straight from the image, without a copy.
        const juce::Image::BitmapData pixels (frameImages[currentFrameImage], juce::Image::BitmapData::readOnly);
        const size_t rowBytes = (size_t) settings.width * 4;
        if (pixels.lineStride == (int) rowBytes && pixels.pixelStride == 4)
        {
            writer->post (pixels.getLinePointer (0));
        }
        else
        {
            auto& packed = packedFrames[currentFrameImage];
            packed.allocate (frameBytesSize, false);
            for (int y = 0; y < settings.height; ++y)
                std::memcpy (packed.get() + (size_t) y * rowBytes, pixels.getLinePointer (y), rowBytes);
            writer->post (packed.get());
        }
    }

    timings.writing += secondsSince (ticks);
    ++frameIndex;
    return frameIndex < totalFrames;
}

void VideoExportSession::drawFrame()
{
    auto& timeline = processor->timelineModel;
    auto& state = processor->parameters;
    const double t = settings.startSeconds + (double) frameIndex / (double) settings.fps;
    timeline.playheadSeconds = std::max (t, 0.0);

    auto ticks = juce::Time::getHighResolutionTicks();

    // The scene clip of this frame, pushed when it changed, exactly as the live transport does.
    applyActiveSceneClip (*processor, t, lastAppliedSceneClip, false);
    timeline.applyTimelineAutomationToAPVTS (state, t);

    timings.rendering += secondsSince (ticks);
    ticks = juce::Time::getHighResolutionTicks();

    timeline.renderOfflineAudioSlice (audioSlice, t, sampleRate);
    // Through the input gain (after this frame's automation), as the stage hears the soundtrack;
    // every sample of the frame's stretch is heard, whatever the frame rate.
    const auto plainValue = [&state] (const char* id, float fallback)
    { return getPlainParameterValue (state, id, fallback); };
    processor->analyzer.processFilmFrame (audioSlice, processor->getMasterGainLinear(),
                                          plainValue ("master_reactivity", 1.0f), plainValue ("smoothing", 0.75f),
                                          plainValue ("beat_sensitivity", 1.0f), plainValue ("band_sub_gain", 1.0f),
                                          plainValue ("band_bass_gain", 1.0f), plainValue ("band_lowmid_gain", 1.0f),
                                          plainValue ("band_highmid_gain", 1.0f), plainValue ("band_air_gain", 1.0f));

    timings.audio += secondsSince (ticks);
    ticks = juce::Time::getHighResolutionTicks();

    {
        // Frames are drawn into the images in turn: the writer may still be piping the ones drawn
        // before, but never the one drawn longest ago (it was through before the last post).
        currentFrameImage = (currentFrameImage + 1) % frameImages.size();
        const auto lyric = timeline.getActiveLyricAtTime (t);
        juce::Graphics g (frameImages[currentFrameImage]);
        stage->renderFrameToGraphics (g, { 0.0f, 0.0f, (float) settings.width, (float) settings.height }, t, lyric, true);
    }

    timings.rendering += secondsSince (ticks);
}

void VideoExportSession::readEncoderOutput()
{
    if (encoder == nullptr)
        return;
    char buffer[4096];
    for (int n; (n = encoder->readOutput (buffer, (int) sizeof (buffer))) > 0;)
    {
        encoderOutput.append (buffer, (size_t) n);
        constexpr size_t keep = 8192; // the end is what tells why
        if (encoderOutput.getSize() > keep)
            encoderOutput.removeSection (0, encoderOutput.getSize() - keep);
    }
}

juce::String VideoExportSession::withEncoderError (const juce::String& text) const
{
    juce::StringArray lines;
    lines.addLines (encoderOutput.toString());
    for (int i = lines.size(); --i >= 0;)
        if (const auto line = lines[i].trim(); line.isNotEmpty())
            return text + ": " + line;
    return text;
}

VideoExportSession::EncoderWait VideoExportSession::waitForEncoder()
{
    // In slices, reading what it prints (a full pipe would hold it up), asking whether to stop and
    // watching that it still gets on with the file.
    for (;;)
    {
        const auto sliceStart = juce::Time::getMillisecondCounterHiRes();
        if (encoder->waitForExit (50))
            return EncoderWait::ended;
        readEncoderOutput();
        if (shouldStop && shouldStop())
            return EncoderWait::stopped;
        if (encoderMadeNoProgress (juce::Time::getMillisecondCounterHiRes() - sliceStart))
            return EncoderWait::stalled;
    }
}

bool VideoExportSession::waitForEncoderToEnd (int limitMs)
{
    if (encoder == nullptr || failed)
        return true;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto msLeft = [&] { return limitMs - (int) (juce::Time::getMillisecondCounterHiRes() - start); };

    // The last frame goes in first; the encoder sees the end of its input only after it.
    if (writer != nullptr && ! encoderInputClosed)
    {
        const auto waited = waitForWriter (limitMs, true);
        if (waited == WriterWait::stopped)
        {
            stopNow();
            return true;
        }
        if (waited == WriterWait::stalled)
        {
            failStalled (false);
            return true;
        }
        if (waited == WriterWait::busy)
            return false;
        if (failedToWriteAFrame())
            return true;
    }

    // The writer is idle and gets no more frames: the input is ours to close.
    closeEncoderInput();
    for (;;)
    {
        const auto sliceStart = juce::Time::getMillisecondCounterHiRes();
        if (encoder->waitForExit (std::max (0, std::min (writerWaitSliceMs, msLeft()))))
            return true;
        readEncoderOutput();
        if (shouldStop && shouldStop())
        {
            stopNow();
            return true;
        }
        if (encoderMadeNoProgress (juce::Time::getMillisecondCounterHiRes() - sliceStart))
        {
            failStalled (true);
            return true;
        }
        if (msLeft() <= 0)
            return false;
    }
}

bool VideoExportSession::checkEncodedVideo()
{
    // The encoder's word (status 0) is not enough: its file must be the video asked for before it
    // takes the place of anything.
    auto options = ProcessOptions::captureOutput();
    options.maxCapturedBytes = 1 << 20;
    const auto run = runAndCapture (launcher,
                                    { "ffprobe", "-v", "error", "-show_entries",
                                      "format=format_name,duration:stream=codec_type,width,height,duration",
                                      "-of", "json", partialOutputFile.getFullPathName() },
                                    options, resultProbeTimeoutMs, shouldStop);
    if (run.stopped)
        return false; // finish() sees the stop

    const auto notTheVideo = [this] (const juce::String& why)
    { return fail ("The encoder's file is not the video asked for (" + why + "); nothing was replaced"); };
    if (! run.started)
        return notTheVideo ("it could not be checked: " + run.errorText);
    if (run.timedOut)
        return notTheVideo ("ffprobe did not answer within " + secondsText (resultProbeTimeoutMs));

    const auto answer = parseJson (run.getOutputText());
    const auto* format = answer.getProperty ("format", {}).getDynamicObject();
    if (! run.status.succeeded() || format == nullptr)
        return notTheVideo ("ffprobe cannot read it");
    juce::StringArray formats;
    formats.addTokens (format->getProperty ("format_name").toString(), ",", {});
    if (! formats.contains ("mp4"))
        return notTheVideo ("it is not an MP4 file");

    const juce::var* video = nullptr;
    bool hasAudio = false;
    if (const auto* streams = answer.getProperty ("streams", {}).getArray())
        for (const auto& stream : *streams)
        {
            const auto type = stream.getProperty ("codec_type", {}).toString();
            if (type == "video" && video == nullptr)
                video = &stream;
            hasAudio = hasAudio || type == "audio";
        }
    if (video == nullptr)
        return notTheVideo ("it holds no video");

    const int width = (int) video->getProperty ("width", 0), height = (int) video->getProperty ("height", 0);
    if (width != settings.width || height != settings.height)
        return notTheVideo ("its picture is " + juce::String (width) + " x " + juce::String (height) + ", not "
                            + juce::String (settings.width) + " x " + juce::String (settings.height));

    auto durationText = video->getProperty ("duration", {}).toString();
    if (durationText.isEmpty())
        durationText = format->getProperty ("duration").toString();
    const double duration = durationText.getDoubleValue();
    const double expected = (double) totalFrames / (double) settings.fps;
    // Two frames, 2 % and a tenth of a second either way: the sound's own length and padding.
    const double tolerance = 2.0 / settings.fps + expected * 0.02 + 0.1;
    if (durationText.isEmpty() || std::abs (duration - expected) > tolerance)
        return notTheVideo ("it lasts " + (durationText.isEmpty() ? juce::String ("an unknown time") : juce::String (duration, 2) + " s")
                            + ", not " + juce::String (expected, 2) + " s");
    // The soundtrack was handed to the encoder: a film without it is not the one asked for.
    if (mixdownReady && ! hasAudio)
        return notTheVideo ("it holds no soundtrack");
    return true;
}

bool VideoExportSession::moveOutputIntoPlace()
{
    const auto& output = settings.outputFile;
    // Only a regular file (or nothing) at the output is replaced, asked once more right before the rename.
    const auto whyNotReplaceable = [&output]() -> juce::String
    {
        struct stat existing {};
        if (identify (output, false, existing))
            return S_ISREG (existing.st_mode) ? juce::String()
                                              : "The output " + output.getFullPathName() + " is no longer a regular file; it was not replaced";
        return errno == ENOENT ? juce::String() : "Cannot use the output " + output.getFullPathName() + ": " + describeErrno (errno);
    };
    if (const auto why = whyNotReplaceable(); why.isNotEmpty())
        return fail (why);
    // A replaced file keeps its permissions.
    struct stat existing {};
    if (identify (output, false, existing)
        && ::chmod (partialOutputFile.getFullPathName().toRawUTF8(), existing.st_mode & 07777) != 0)
        return fail ("Could not give the new video the permissions of " + output.getFullPathName() + ": "
                     + describeErrno (errno));

    // On the disk before its name is, and the name after: a crash leaves the old file or the whole new one.
    bool refused = false;
    juce::String whyNot;
    const bool moved = partialTemporary->moveOnto (output, [&]
    {
        const auto why = whyNotReplaceable();
        refused = why.isNotEmpty();
        return why;
    }, whyNot);
    if (! moved)
        return fail (refused ? whyNot : "Could not move the finished video to " + output.getFullPathName() + ": " + whyNot);
    partialTemporary.reset();
    partialOutputFile = juce::File();
    return true;
}

bool VideoExportSession::finish (bool cancelled)
{
    mixdownWriter.reset(); // a mixdown still being written is stopped: its export ends here
    bool encoderSucceeded = false;
    bool stopped = cancelled;
    if (writer != nullptr && ! cancelled && ! failed && ! encoderInputClosed)
    {
        const auto waited = waitForWriter (-1, true);
        if (waited == WriterWait::stopped)
            stopped = true;
        else if (waited == WriterWait::stalled)
            failStalled (false);
        else
            failedToWriteAFrame(); // the last frame did not go through
    }
    stopWriter();
    framePending = false;

    if (encoder != nullptr)
    {
        if (stopped || failed)
        {
            encoder->kill();
        }
        else
        {
            closeEncoderInput();
            switch (waitForEncoder())
            {
                case EncoderWait::ended:
                {
                    const auto status = encoder->getExitStatus();
                    encoderSucceeded = status.succeeded();
                    if (! encoderSucceeded)
                    {
                        encoderFailure = "The encoder failed (" + status.describe() + ")";
                        fail (encoderFailure);
                    }
                    break;
                }
                case EncoderWait::stopped:
                    stopped = true;
                    encoder->kill();
                    break;
                case EncoderWait::stalled:
                    failStalled (true);
                    break;
            }
        }
        readEncoderOutput(); // the rest of what it printed before it ended
        if (encoderFailure.isNotEmpty())
            errorText = withEncoderError (encoderFailure);
        encoder.reset();
    }

    // Asked once more: a stop that came while the encoder ended still keeps the output as it was.
    if (! stopped && shouldStop && shouldStop())
        stopped = true;
    if (! failed && processor != nullptr && projectWasReplaced())
    {
        stopped = true;
        fail (projectReplacedText);
    }

    bool ok = false;
    if (! stopped && ! failed && encoderSucceeded && frameIndex >= totalFrames && partialOutputFile.getSize() > 0)
    {
        ok = checkEncodedVideo() && moveOutputIntoPlace();
        if (! ok && ! failed)
            stopped = true; // the check was stopped
    }
    else if (! stopped && ! failed)
    {
        // The file the encoder writes into was created empty at begin: an encoder that ended well
        // but left it empty wrote no video, and that empty file never takes the output's place.
        fail (frameIndex < totalFrames         ? juce::String ("The export ended before every frame was written")
              : outputFolderWasMoved()           ? "The output folder " + settings.outputFile.getParentDirectory().getFullPathName()
                                                       + " was moved or removed while the video was written"
              : partialOutputFile.existsAsFile() ? juce::String ("The encoder ended without writing the video (its file is empty)")
                                                 : juce::String ("The encoder wrote no file"));
    }
    if (stopped && ! failed)
        errorText = "Stopped";

    // The partial output is still there only when the export did not succeed.
    deleteTemporaryFiles (stopped);
    releaseStage();
    return ok && settings.outputFile.existsAsFile();
}

//==============================================================================
bool VideoExporter::isFFmpegAvailable (ProcessLauncher& launcher, const std::function<bool()>& shouldStop)
{
    return isToolAvailable ("ffmpeg", launcher, shouldStop);
}

bool VideoExporter::isToolAvailable (const juce::String& tool, ProcessLauncher& launcher,
                                     const std::function<bool()>& shouldStop)
{
    juce::String error;
    auto child = launcher.launch ({ tool, "-version" }, ProcessOptions::captureOutput(), error);
    if (child == nullptr)
        return false;

    // Waits in slices of at most 50 ms, so a stop is noticed at once.
    const auto end = juce::Time::getMillisecondCounterHiRes() + availabilityTimeoutMs;
    const auto slice = [&end]
    { return (int) std::min (50.0, std::max (0.0, end - juce::Time::getMillisecondCounterHiRes())); };
    const auto stop = [&]
    {
        if (! (shouldStop && shouldStop()))
            return false;
        child->kill();
        return true;
    };

    // Drain the version text while waiting so a full pipe cannot hold the child up.
    char sink[4096];
    while (! child->hasOutputEnded() && juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (stop())
            return false;
        if (child->waitForOutput (slice()))
            while (child->readOutput (sink, (int) sizeof (sink)) > 0) {}
    }
    for (;;)
    {
        if (stop())
            return false;
        if (child->waitForExit (slice()))
            return child->getExitStatus().succeeded();
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return true; // still running after the wait: counted as available
    }
}

bool VideoExporter::testFFmpegEncoderSnippet (const juce::String& inputPrefix, const juce::StringArray& encoderArguments,
                                              ProcessLauncher& launcher)
{
    juce::StringArray args { "ffmpeg", "-hide_banner", "-loglevel", "error", "-y" };
    args.addArray (splitArguments (inputPrefix));
    args.addArray ({ "-f", "lavfi", "-i", "color=c=black:s=256x144:r=30", "-frames:v", "1" });
    args.addArray (encoderArguments);
    args.addArray ({ "-f", "null", "-" });

    const auto run = runAndCapture (launcher, args, ProcessOptions::captureOutputAndErrors(), testEncodeTimeoutMs);
    return run.succeeded();
}

HardwareCodecRecommendation VideoExporter::runEncoderProbe (ProcessLauncher& launcher)
{
    HardwareCodecRecommendation r;
    r.osName = juce::SystemStats::getOperatingSystemName();
    r.gpuName = fixedGpuName;
    r.recommendedPreset = CpuH264Fast;

    if (! isFFmpegAvailable (launcher))
    {
        r.description = "Recommended for " + r.osName + ": Ultra-Fast CPU H.264 (libx264 superfast / CRF 18)";
        return r;
    }

    r.hasVideoToolbox = testFFmpegEncoderSnippet ({}, splitArguments ("-c:v h264_videotoolbox -q:v 68 -pix_fmt yuv420p"), launcher);
    r.hasNvenc = testFFmpegEncoderSnippet ({}, splitArguments ("-c:v h264_nvenc -preset p4 -cq 18 -pix_fmt yuv420p"), launcher);
    if (! r.hasNvenc && ! r.hasAmf && ! r.hasVaapi)
        r.hasQuickSync = testFFmpegEncoderSnippet ({}, splitArguments ("-c:v h264_qsv -global_quality 18 -pix_fmt nv12"), launcher);

    const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
    r.recommendedPreset = GpuH264;
    if (r.hasNvenc)
        r.description = "Detected NVIDIA GPU (" + r.gpuName + ")" + dash + "Recommended: GPU Hardware H.264 (NVENC CQ 18)";
    else if (r.hasVideoToolbox)
        r.description = "Detected macOS (" + r.gpuName + ")" + dash + "Recommended: Apple VideoToolbox Hardware H.264";
    else if (r.hasVaapi)
        r.description = "Detected AMD/Mesa GPU (" + r.gpuName + ")" + dash + "Recommended: GPU Hardware VAAPI H.264 (QP 18)";
    else if (r.hasAmf)
        r.description = "Detected AMD GPU (" + r.gpuName + ")" + dash + "Recommended: AMD AMF Hardware H.264 (CQP 18)";
    else if (r.hasQuickSync)
        r.description = "Detected Intel GPU (" + r.gpuName + ")" + dash + "Recommended: Intel QuickSync Hardware H.264";
    else
    {
        r.description = "Detected " + r.gpuName + dash + "Recommended: Ultra-Fast Multi-Core CPU H.264 (superfast / CRF 18)";
        r.recommendedPreset = CpuH264Fast;
    }
    return r;
}

const HardwareCodecRecommendation& VideoExporter::getHardwareCodecRecommendation()
{
    static std::once_flag once;
    static std::optional<HardwareCodecRecommendation> record;
    std::call_once (once, [] { record = runEncoderProbe (ProcessLauncher::getSystem()); });
    return *record;
}

bool VideoExporter::exportTimelineToVideo (GlowdeckProcessor& processor, VisualizerCanvas& stage,
                                           const VideoExportSettings& settings,
                                           const std::function<void (float)>& onProgress,
                                           const std::function<bool()>& shouldCancel,
                                           const std::function<void (const juce::String&)>& onStatus,
                                           ProcessLauncher& launcher)
{
    VideoExportSession session (launcher);
    if (onStatus)
        onStatus ("Mixing down timeline master audio...");
    if (! session.begin (processor, stage, settings))
        return false;

    bool cancelled = false;
    while (session.isRunning())
    {
        if (shouldCancel && shouldCancel())
        {
            cancelled = true;
            break;
        }
        const int framesBefore = session.frameIndex;
        const bool more = session.renderNextFrame();
        if (more && session.frameIndex == framesBefore)
            continue; // the encoder has not taken the previous frame yet
        const float progress = session.totalFrames < 1 ? 0.0f : (float) session.frameIndex / (float) session.totalFrames;
        if (onProgress)
            onProgress (progress);
        if (onStatus && (session.frameIndex % 4 == 0 || ! more))
            onStatus ("Rendering frame " + juce::String (session.frameIndex) + " / " + juce::String (session.totalFrames)
                      + " (" + juce::String (juce::roundToInt (progress * 100.0f)) + "%)");
        if (! more)
            break;
    }

    if (! cancelled && onStatus)
        onStatus ("Finalizing H.264 / AAC MP4 container...");
    return session.finish (cancelled);
}
} // namespace gwk
