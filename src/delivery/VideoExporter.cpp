// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/VideoExporter.h"

#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "visual/VisualizerCanvas.h"

#include <condition_variable>
#include <csignal>
#include <thread>
#include <cstdio>
#include <mutex>
#include <optional>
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
    O_EXCL, so an existing file is never reused. A null file when none could be made. */
juce::File claimPartialOutputFile (const juce::File& target)
{
    const auto extension = target.getFileExtension().isNotEmpty() ? target.getFileExtension() : juce::String (".mp4");
    return claimUniqueEmptyFile (target.getParentDirectory(), target.getFileNameWithoutExtension() + "_partial_",
                                 extension, 0644);
}

void writePlain (juce::AudioProcessorValueTreeState& state, const char* id, float value)
{
    setPlainParameterValue (state, id, value); // a missing parameter is skipped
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
    juce::StringArray args { "ffmpeg", "-y" };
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

    args.addArray ({ "-movflags", "+faststart", output.getFullPathName() });
    return args;
}

//==============================================================================
/** A thread that writes one frame at a time into the encoder's standard input, so the next
    frame is drawn while the encoder takes this one. The session hands it a frame only when it
    is idle, keeps that frame's pixels untouched until it is idle again, and touches the encoder
    only while it is idle; the thread is always joined. */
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

    /** Waits for the frame in flight; false once any write failed. */
    bool waitUntilIdle()
    {
        std::unique_lock<std::mutex> lock (mutex);
        idle.wait (lock, [this] { return ! busy; });
        return ! writeFailed;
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
    // Only the files this session created itself: the claimed mixdown and partial output.
    if (tempMixdownFile != juce::File())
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
    stage->endExportRendering();
    processor->analyzer.prepare (analyserRateBefore);
    processor->endExclusiveAnalyzerFeed();
}

bool VideoExportSession::waitForPendingFrames()
{
    return writer == nullptr || writer->waitUntilIdle();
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
    options.standardOutput = ProcessOptions::Stream::discard;
    options.standardError = ProcessOptions::Stream::discard;
    options.writableInput = true;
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
    juce::String error;
    encoder = launcher.launch (command, options, error);
    return encoder != nullptr;
}

bool VideoExportSession::begin (GlowdeckProcessor& proc, VisualizerCanvas& canvas, const VideoExportSettings& newSettings)
{
    abort();
    failed = false;
    timings = {};

    if (newSettings.width <= 0 || newSettings.height <= 0 || newSettings.fps <= 0
        || ! (newSettings.startSeconds < newSettings.endSeconds) || newSettings.outputFile == juce::File()
        || newSettings.outputFile.isDirectory())
    {
        failed = true;
        return false;
    }

    // One export at a time per stage: another session already owns its frames and the analyser.
    if (canvas.isExportRenderingActive())
    {
        failed = true;
        return false;
    }

    settings = newSettings;
    processor = &proc;
    stage = &canvas;
    settings.width &= ~1;
    settings.height &= ~1;
    if (settings.width < 2 || settings.height < 2)
    {
        failed = true;
        return false;
    }

    auto& timeline = proc.timelineModel;
    sampleRate = timeline.getDominantAudioSampleRate (48000.0);
    samplesPerFrame = std::max (1, (int) (sampleRate / settings.fps));
    totalFrames = std::max (1, (int) ((settings.endSeconds - settings.startSeconds) * settings.fps));
    frameIndex = 0;

    // The encoder writes beside the output under a name of its own; the output is replaced only
    // by a finished file.
    partialOutputFile = claimPartialOutputFile (settings.outputFile);
    if (partialOutputFile == juce::File())
    {
        failed = true;
        return false;
    }

    if (settings.includeAudio)
    {
        tempMixdownFile = TimelineModel::createTemporaryMixdownFile (settings.outputFile);
        mixdownReady = tempMixdownFile != juce::File()
                       && timeline.exportAudioMixdownToWavFile (tempMixdownFile, settings.startSeconds,
                                                                settings.endSeconds, sampleRate);
        if (! mixdownReady && tempMixdownFile != juce::File())
        {
            tempMixdownFile.deleteFile();
            tempMixdownFile = juce::File();
        }
    }

    const auto& probe = probeOverride != nullptr ? *probeOverride : VideoExporter::getHardwareCodecRecommendation();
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
            failed = true;
            return false;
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
    stage->beginExportRendering();
    holdsStage = true;
    return true;
}

bool VideoExportSession::renderNextFrame()
{
    if (encoder == nullptr || failed || processor == nullptr || stage == nullptr || frameIndex >= totalFrames)
        return false;

    auto& timeline = processor->timelineModel;
    auto& state = processor->parameters;
    const double t = settings.startSeconds + (double) frameIndex / (double) settings.fps;
    timeline.playheadSeconds = std::max (t, 0.0);

    auto ticks = juce::Time::getHighResolutionTicks();

    const int clipIndex = timeline.getActiveSceneClipIndexAtTime (t, -1);
    if (clipIndex >= 0 && clipIndex < (int) timeline.sceneClips.size())
    {
        const auto clip = timeline.sceneClips[(size_t) clipIndex];
        int mode = clip.visualMode;
        const auto& presets = processor->presetManager.getFactoryPresets();
        if (mode < 0 && clip.factoryPreset >= 0 && clip.factoryPreset < (int) presets.size())
            mode = juce::jlimit (0, 79, presets[(size_t) clip.factoryPreset].visualMode);
        if (mode >= 0)
        {
            writePlain (state, "visual_mode", (float) mode);
            writePlain (state, "visual_category", (float) (mode / 8));
        }
        writePlain (state, "grid_rows", (float) clip.gridRows);
        writePlain (state, "grid_cols", (float) clip.gridCols);
    }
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
    ticks = juce::Time::getHighResolutionTicks();

    // The previous frame must be in the pipe before its buffer takes this one; a failed write
    // (the encoder ended or stopped reading) ends the export here.
    if (! writer->waitUntilIdle())
    {
        failed = true;
        return false;
    }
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

bool VideoExportSession::finish (bool cancelled)
{
    bool encoderSucceeded = false;
    if (writer != nullptr && ! cancelled && ! failed && ! writer->waitUntilIdle())
        failed = true; // the last frame did not go through
    stopWriter();

    if (encoder != nullptr)
    {
        if (cancelled || failed)
        {
            encoder->kill();
        }
        else
        {
            encoder->closeInput();
            encoder->waitForExit (-1);
            encoderSucceeded = encoder->getExitStatus().succeeded();
        }
        encoder.reset();
    }

    if (mixdownReady || tempMixdownFile != juce::File())
    {
        tempMixdownFile.deleteFile();
        tempMixdownFile = juce::File();
        mixdownReady = false;
    }

    bool ok = false;
    if (! cancelled && ! failed && encoderSucceeded && frameIndex >= totalFrames
        && partialOutputFile.existsAsFile())
    {
        ok = std::rename (partialOutputFile.getFullPathName().toRawUTF8(),
                          settings.outputFile.getFullPathName().toRawUTF8()) == 0;
    }
    if (partialOutputFile != juce::File())
        partialOutputFile.deleteFile(); // still there only when the export did not succeed
    partialOutputFile = juce::File();

    releaseStage();
    return ok && settings.outputFile.existsAsFile();
}

//==============================================================================
bool VideoExporter::isFFmpegAvailable (ProcessLauncher& launcher)
{
    juce::String error;
    auto child = launcher.launch ({ "ffmpeg", "-version" }, ProcessOptions::captureOutput(), error);
    if (child == nullptr)
        return false;

    // Drain the version text while waiting so a full pipe cannot hold the child up.
    const auto end = juce::Time::getMillisecondCounterHiRes() + availabilityTimeoutMs;
    char sink[4096];
    while (! child->hasOutputEnded())
    {
        const auto left = end - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0)
            break;
        if (child->waitForOutput ((int) left))
            while (child->readOutput (sink, (int) sizeof (sink)) > 0) {}
    }
    const auto left = std::max (0.0, end - juce::Time::getMillisecondCounterHiRes());
    if (! child->waitForExit ((int) left))
        return true; // still running after the wait: counted as available
    return child->getExitStatus().succeeded();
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
        const bool more = session.renderNextFrame();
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
