// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/VideoExporter.h"

#include "core/ActiveSceneClip.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "core/SafeXmlAttributes.h"
#include "visual/VisualizerCanvas.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <limits>
#include <thread>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

/** Claims a new, empty file beside `target` (its name, a random suffix, its extension) with
    O_EXCL, so an existing file is never reused. A null file (errno set) when none could be made. */
juce::File claimPartialOutputFile (const juce::File& target)
{
    const auto extension = target.getFileExtension().isNotEmpty() ? target.getFileExtension() : juce::String (".mp4");
    juce::File claimed;
    const int fd = claimUniqueEmptyFile (target.getParentDirectory(), target.getFileNameWithoutExtension() + "_partial_",
                                         extension, 0644, claimed);
    if (fd < 0)
        return {};
    ::close (fd);
    return claimed;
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

juce::String megabytes (juce::int64 bytes)
{
    return juce::String ((double) bytes / (1024.0 * 1024.0), 1) + " MB";
}

/** Writes straight into a file descriptor it owns, unbuffered, so each write reports a full
    disk at once; the error number of the first failure goes to `error`. */
class DescriptorOutputStream final : public juce::OutputStream
{
public:
    DescriptorOutputStream (int descriptor, int& errorNumber) : fd (descriptor), error (errorNumber) {}
    ~DescriptorOutputStream() override { ::close (fd); }

    void flush() override {}

    bool setPosition (juce::int64 newPosition) override
    {
        if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return fault (errno);
        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t numBytes) override
    {
        auto* bytes = static_cast<const char*> (data);
        while (numBytes > 0)
        {
            const auto n = ::write (fd, bytes, numBytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fault (n < 0 ? errno : ENOSPC);
            bytes += n;
            numBytes -= (size_t) n;
            position += n;
        }
        return true;
    }

private:
    bool fault (int e)
    {
        if (error == 0)
            error = e;
        return false;
    }

    const int fd;
    int& error;
    juce::int64 position = 0;
};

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

    if (mixdown != juce::File() && mixdown.existsAsFile())
    {
        args.addArray ({ "-i", mixdown.getFullPathName() });
        args.addArray (encoderArguments);
        args.addArray ({ "-c:a", "aac", "-b:a", "320k", "-ar", juce::String ((juce::int64) rate), "-shortest" });
    }
    else
    {
        args.addArray (encoderArguments);
    }

    // MP4 whatever the file's name: the name never picks a container (or a set of segment files).
    args.addArray ({ "-movflags", "+faststart", "-f", "mp4", output.getFullPathName() });
    return args;
}

//==============================================================================
/** A thread that writes one frame at a time into the encoder's standard input, so the next
    frame is drawn while the encoder takes this one. The session hands it a frame only when it
    is idle, keeps that frame's pixels untouched until it is idle again, and while it is busy
    touches the encoder only to read its output (the other end of a separate pipe, which the
    writer never uses) or to end it by its process id; the thread is always joined. */
class VideoExportSession::FrameWriter
{
public:
    FrameWriter (Subprocess& child, size_t frameSize)
        : encoder (child), size (frameSize)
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

    /** Waits at most `timeoutMs` for the frame in flight; true once the writer is idle. */
    bool waitUntilIdle (int timeoutMs)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return idle.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return ! busy; });
    }

    /** True once any write failed. */
    bool hasWriteFailed()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return writeFailed;
    }

    bool isBusy()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return busy;
    }

    /** Hands over one packed frame of the writer's size; the caller keeps it unchanged until the
        writer is idle again. */
    void post (const juce::uint8* pixels)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            frame = pixels;
            busy = true;
        }
        wake.notify_all();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            wake.wait (lock, [this] { return busy || quit; });
            if (busy)
            {
                lock.unlock();
                const bool ok = encoder.writeInput (frame, size, -1);
                lock.lock();
                writeFailed = writeFailed || ! ok;
                busy = false;
                idle.notify_all();
                continue;
            }
            if (quit)
                return;
        }
    }

    Subprocess& encoder;
    const size_t size;
    const juce::uint8* frame = nullptr; // the frame in flight (guarded by mutex)
    std::mutex mutex;
    std::condition_variable wake, idle;
    bool busy = false, quit = false, writeFailed = false;
    std::thread thread;
};

//==============================================================================
VideoExportSession::VideoExportSession (ProcessLauncher& l, const HardwareCodecRecommendation* probe)
    : launcher (l), probeOverride (probe)
{
}

VideoExportSession::~VideoExportSession()
{
    abort();
}

void VideoExportSession::deleteTemporaryFiles()
{
    // Only the files this session created itself: the claimed mixdown (while its name still
    // leads to the file it created) and partial output.
    struct stat info {};
    if (tempMixdownFile != juce::File() && identify (tempMixdownFile, false, info)
        && (juce::int64) info.st_dev == mixdownDevice && (juce::int64) info.st_ino == mixdownInode)
        tempMixdownFile.deleteFile();
    if (partialOutputFile != juce::File())
        partialOutputFile.deleteFile();
    tempMixdownFile = juce::File();
    partialOutputFile = juce::File();
    mixdownReady = false;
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

void VideoExportSession::restoreStudio()
{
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
    if (waitForWriter (-1) == WriterWait::stopped)
        return false;
    return ! writer->hasWriteFailed();
}

VideoExportSession::WriterWait VideoExportSession::waitForWriter (int limitMs)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (;;)
    {
        const bool idle = writer->waitUntilIdle (writerWaitSliceMs);
        // What the encoder prints is read while the frame goes in: an encoder that prints more
        // than its output pipe holds before it reads on would otherwise never take the frame.
        readEncoderOutput();
        if (idle)
            return WriterWait::idle;
        if (shouldStop && shouldStop())
            return WriterWait::stopped;
        if (limitMs >= 0 && juce::Time::getMillisecondCounterHiRes() - start >= limitMs)
            return WriterWait::busy;
    }
}

void VideoExportSession::stopWriter()
{
    if (writer == nullptr)
        return;
    // A write blocked on an encoder that stopped reading ends when the encoder goes. The child
    // is not reaped while the writer runs, so its id still names it.
    if (writer->isBusy())
        if (auto* real = dynamic_cast<ProcessRunner*> (encoder.get()))
            ::kill (real->getProcessId(), SIGKILL);
    writer.reset();
}

bool VideoExportSession::failedToWriteAFrame()
{
    if (writer == nullptr || ! writer->hasWriteFailed())
        return false;
    encoderFailure = "The encoder stopped before every frame was written";
    fail (withEncoderError (encoderFailure));
    return true;
}

bool VideoExportSession::stopNow()
{
    // The encoder is ended at once (a write blocked on it returns); finish() removes the files.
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
    deleteTemporaryFiles();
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

    // ... and never a file this render reads.
    juce::Array<juce::File> inputs;
    if (processor->currentProjectFile.isNotEmpty())
        inputs.add (fileFromStoredPath (processor->currentProjectFile));
    for (const auto& f : { processor->logoFile, processor->objFile, processor->fragFile })
        inputs.add (f);
    {
        auto& timeline = processor->timelineModel;
        const juce::ScopedLock sl (timeline.lock);
        for (const auto& c : timeline.audioClips)
            inputs.add (fileFromStoredPath (c.sourceFile));
        for (const auto& c : timeline.mediaClips)
            inputs.add (fileFromStoredPath (c.sourceFile));
        for (const auto& c : timeline.logoClips)
            inputs.add (fileFromStoredPath (c.sourceFile));
    }
    for (const auto& input : inputs)
    {
        struct stat info {};
        if (input != juce::File() && identify (input, true, info) && info.st_dev == target.st_dev && info.st_ino == target.st_ino)
            return fail ("The output " + output.getFullPathName() + " is " + input.getFullPathName()
                         + ", a file the render reads (the project or one of its media files)");
    }
    return true;
}

bool VideoExportSession::writeMixdown()
{
    // Written through the descriptor that created the file: nothing planted at its name in the
    // meantime (a link to another file, say) is ever opened or written.
    juce::File claimed;
    const int fd = TimelineModel::createTemporaryMixdownFile (settings.outputFile, claimed);
    if (fd < 0)
    {
        const int claimError = errno;
        return fail ("Could not create the audio mixdown in " + settings.outputFile.getParentDirectory().getFullPathName()
                     + ": " + describeErrno (claimError));
    }
    tempMixdownFile = claimed;
    struct stat info {};
    ::fstat (fd, &info);
    mixdownDevice = (juce::int64) info.st_dev;
    mixdownInode = (juce::int64) info.st_ino;

    int writeError = 0;
    bool stopped = false;
    const auto stop = [this, &stopped] { return stopped = stopped || (shouldStop && shouldStop()); };
    const bool written = processor->timelineModel.writeAudioMixdownAsWav (std::make_unique<DescriptorOutputStream> (fd, writeError),
                                                                          settings.startSeconds, settings.endSeconds,
                                                                          sampleRate, stop);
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

bool VideoExportSession::begin (GlowdeckProcessor& proc, VisualizerCanvas& canvas, const VideoExportSettings& newSettings)
{
    abort();
    failed = false;
    framePending = false;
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

    settings = newSettings;
    processor = &proc;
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
    sampleRate = timeline.getDominantAudioSampleRate (48000.0);
    samplesPerFrame = std::max (1, (int) (sampleRate / settings.fps));
    // A range whose frames do not fit the frame counter is refused rather than cut short.
    const double frames = (settings.endSeconds - settings.startSeconds) * settings.fps;
    if (! (frames < (double) std::numeric_limits<int>::max()))
        return fail ("The export range is too long");
    totalFrames = std::max (1, (int) frames);
    frameIndex = 0;

    if (! checkOutputTarget())
        return false;

    // The encoder writes beside the output under a name of its own; the output is replaced only
    // by a finished file.
    partialOutputFile = claimPartialOutputFile (settings.outputFile);
    const int claimError = errno;
    const auto folder = settings.outputFile.getParentDirectory();
    if (partialOutputFile == juce::File())
        return fail ("Could not create a file in the output folder " + folder.getFullPathName() + ": "
                     + describeErrno (claimError));

    // Refused before anything is written (but the empty claimed file) when the mixdown could not fit.
    if (settings.includeAudio)
    {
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
    }

    // A mixdown that cannot be written fails the export: no video without its soundtrack.
    if (settings.includeAudio && ! writeMixdown())
    {
        deleteTemporaryFiles();
        return false;
    }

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
        {
            deleteTemporaryFiles();
            return fail ("Could not start the encoder: " + lastLaunchError);
        }
    }

    frameImage = juce::Image (juce::Image::ARGB, settings.width, settings.height, true);
    spareFrameImage = juce::Image (juce::Image::ARGB, settings.width, settings.height, true);
    frameBytesSize = (size_t) settings.width * (size_t) settings.height * 4;
    writer = std::make_unique<FrameWriter> (*encoder, frameBytesSize);
    audioSlice.setSize (2, samplesPerFrame);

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

    stage->beginExportRendering();
    holdsStage = true;
    return true;
}

bool VideoExportSession::renderNextFrame()
{
    if (encoder == nullptr || failed || processor == nullptr || stage == nullptr || frameIndex >= totalFrames)
        return false;

    // A frame drawn by an earlier call still waits for the encoder to take the one before it.
    if (! framePending)
    {
        drawFrame();
        framePending = true;
    }

    auto ticks = juce::Time::getHighResolutionTicks();

    // The previous frame must be in the pipe before its buffer takes this one. The wait returns to
    // the caller now and then (its window stays responsive and it may cancel); the frame drawn is
    // handed over on the next call. A failed write (the encoder ended or stopped reading) ends the
    // export here.
    const auto waited = waitForWriter (frameWaitLimitMs);
    timings.writing += secondsSince (ticks);
    if (waited == WriterWait::stopped)
        return stopNow();
    if (waited == WriterWait::busy)
        return true;

    ticks = juce::Time::getHighResolutionTicks();
    framePending = false;
    if (failedToWriteAFrame())
        return false;
    {
        // Packed rows go to the pipe straight from the image, without a copy.
        const juce::Image::BitmapData pixels (frameImage, juce::Image::BitmapData::readOnly);
        const size_t rowBytes = (size_t) settings.width * 4;
        if (pixels.lineStride == (int) rowBytes && pixels.pixelStride == 4)
        {
            writer->post (pixels.getLinePointer (0));
        }
        else
        {
            packedFrame.allocate (frameBytesSize, false);
            for (int y = 0; y < settings.height; ++y)
                std::memcpy (packedFrame.get() + (size_t) y * rowBytes, pixels.getLinePointer (y), rowBytes);
            writer->post (packedFrame.get());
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
    processor->analyzer.pushAudioBlock (audioSlice, 1.0f);
    const auto plainValue = [&state] (const char* id, float fallback)
    { return getPlainParameterValue (state, id, fallback); };
    processor->analyzer.processNextVisualFrame (plainValue ("master_reactivity", 1.0f), plainValue ("smoothing", 0.75f),
                                                plainValue ("beat_sensitivity", 1.0f), plainValue ("band_sub_gain", 1.0f),
                                                plainValue ("band_bass_gain", 1.0f), plainValue ("band_lowmid_gain", 1.0f),
                                                plainValue ("band_highmid_gain", 1.0f), plainValue ("band_air_gain", 1.0f),
                                                0.0f);

    timings.audio += secondsSince (ticks);
    ticks = juce::Time::getHighResolutionTicks();

    {
        // Frames are drawn into two images in turn: the writer may still be piping the previous
        // one, and the frame before that is through (it was waited for before the previous post).
        std::swap (frameImage, spareFrameImage);
        const auto lyric = timeline.getActiveLyricAtTime (t);
        juce::Graphics g (frameImage);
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

bool VideoExportSession::waitForEncoder()
{
    // In slices, reading what it prints (a full pipe would hold it up) and asking whether to stop.
    while (! encoder->waitForExit (50))
    {
        readEncoderOutput();
        if (shouldStop && shouldStop())
            return false;
    }
    return true;
}

bool VideoExportSession::waitForEncoderToEnd (int limitMs)
{
    if (encoder == nullptr || failed)
        return true;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto msLeft = [&] { return limitMs - (int) (juce::Time::getMillisecondCounterHiRes() - start); };

    // The last frame goes in first; the encoder sees the end of its input only after it.
    if (writer != nullptr)
    {
        const auto waited = waitForWriter (limitMs);
        if (waited == WriterWait::stopped)
        {
            stopNow();
            return true;
        }
        if (waited == WriterWait::busy)
            return false;
        if (failedToWriteAFrame())
            return true;
    }

    // The writer is idle and gets no more frames: the input is ours to close.
    encoder->closeInput();
    for (;;)
    {
        if (encoder->waitForExit (std::max (0, std::min (writerWaitSliceMs, msLeft()))))
            return true;
        readEncoderOutput();
        if (shouldStop && shouldStop())
        {
            stopNow();
            return true;
        }
        if (msLeft() <= 0)
            return false;
    }
}

bool VideoExportSession::moveOutputIntoPlace()
{
    const auto& output = settings.outputFile;
    struct stat existing {};
    if (identify (output, false, existing))
    {
        if (! S_ISREG (existing.st_mode))
            return fail ("The output " + output.getFullPathName() + " is no longer a regular file; it was not replaced");
        // A replaced file keeps its permissions.
        if (::chmod (partialOutputFile.getFullPathName().toRawUTF8(), existing.st_mode & 07777) != 0)
            return fail ("Could not give the new video the permissions of " + output.getFullPathName() + ": "
                         + describeErrno (errno));
    }
    else if (errno != ENOENT)
    {
        return fail ("Cannot use the output " + output.getFullPathName() + ": " + describeErrno (errno));
    }
    if (std::rename (partialOutputFile.getFullPathName().toRawUTF8(), output.getFullPathName().toRawUTF8()) != 0)
        return fail ("Could not move the finished video to " + output.getFullPathName() + ": " + describeErrno (errno));
    return true;
}

bool VideoExportSession::finish (bool cancelled)
{
    bool encoderSucceeded = false;
    bool stopped = cancelled;
    if (writer != nullptr && ! cancelled && ! failed)
    {
        if (waitForWriter (-1) == WriterWait::stopped)
            stopped = true;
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
            encoder->closeInput();
            if (waitForEncoder())
            {
                const auto status = encoder->getExitStatus();
                encoderSucceeded = status.succeeded();
                if (! encoderSucceeded)
                {
                    encoderFailure = "The encoder failed (" + status.describe() + ")";
                    fail (encoderFailure);
                }
            }
            else
            {
                stopped = true;
                encoder->kill();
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

    bool ok = false;
    if (stopped)
    {
        if (! failed)
            errorText = "Stopped";
    }
    else if (! failed && encoderSucceeded && frameIndex >= totalFrames && partialOutputFile.getSize() > 0)
        ok = moveOutputIntoPlace();
    else if (! failed)
        // The file the encoder writes into was created empty at begin: an encoder that ended well
        // but left it empty wrote no video, and that empty file never takes the output's place.
        fail (frameIndex < totalFrames         ? "The export ended before every frame was written"
              : partialOutputFile.existsAsFile() ? "The encoder ended without writing the video (its file is empty)"
                                                 : "The encoder wrote no file");

    deleteTemporaryFiles(); // the partial output is still there only when the export did not succeed
    releaseStage();
    return ok && settings.outputFile.existsAsFile();
}

//==============================================================================
bool VideoExporter::isFFmpegAvailable (ProcessLauncher& launcher, const std::function<bool()>& shouldStop)
{
    juce::String error;
    auto child = launcher.launch ({ "ffmpeg", "-version" }, ProcessOptions::captureOutput(), error);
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
