// SPDX-License-Identifier: GPL-3.0-or-later
// The export of the demo project against the encoder alone, side by side in one run: 1920 x 1080,
// 30 fps, the CPU H.264 preset with the exporter's own ffmpeg arguments (the timeline's WAV
// mixdown as second input, as in the export). Measured over the whole demo, and over each of its
// scenes (the stretch of each scene clip), since the scenes differ a lot in what they cost the
// drawing and the encoder.
//
// For each stretch:
// 1. Capture (not timed): the export runs once into an encoder stand-in that keeps every frame in
//    memory (8 MB a frame: the whole 16 s demo holds about 4 GB).
// 2. Encoder alone: the real ffmpeg, started with the export's command, is fed the captured frames
//    from memory; timed from its start until it has finished the file.
// 3. Export: the real export of the same stretch, from begin until finish returned.
// Steps 2 and 3 alternate for the number of rounds; the figures are the best round of each.
//
// Counters: export_fps, encoder_fps and export_vs_encoder (export throughput / encoder throughput)
// for the whole stretch, and scene<N>_export_vs_encoder (with scene<N>_export_fps and
// scene<N>_encoder_fps) for each scene.
// Environment: AURALITH_COMPARE_START (s, default 0) and AURALITH_COMPARE_SECONDS (default: to the
// end of the demo) pick one stretch instead, with no scenes (AURALITH_COMPARE_SECONDS=4 is the
// demo's first, densest 4 s); AURALITH_COMPARE_ROUNDS (default 2). For the two-core figure run it
// under `taskset -c 0,1`.
#include "core/PluginProcessor.h"
#include "delivery/VideoExporter.h"
#include "visual/SoftwarePixels.h"
#include "visual/VisualizerCanvas.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
double envValue (const char* name, double fallback)
{
    if (const char* text = std::getenv (name))
        return std::atof (text);
    return fallback;
}

/** An encoder stand-in that keeps each frame written to it. */
class FrameCapture final : public gwk::Subprocess
{
public:
    FrameCapture (std::vector<juce::MemoryBlock>& store, size_t frameBytes) : frames (store), frameSize (frameBytes) {}

    pid_t getProcessId() const override { return 0; }
    int readOutput (void*, int) override { return 0; }
    bool hasOutputEnded() const override { return true; }
    bool waitForOutput (int) override { return true; }

    bool writeInput (const void* data, size_t numBytes, int) override
    {
        auto* bytes = static_cast<const char*> (data);
        while (numBytes > 0)
        {
            if (frames.empty() || frames.back().getSize() == frameSize)
            {
                frames.emplace_back();
                frames.back().ensureSize (frameSize);
                frames.back().setSize (0);
            }
            auto& frame = frames.back();
            const size_t n = std::min (numBytes, frameSize - frame.getSize());
            frame.append (bytes, n);
            bytes += n;
            numBytes -= n;
        }
        return true;
    }

    void closeInput() override { ended = true; }
    bool isRunning() override { return ! ended; }
    bool waitForExit (int) override { ended = true; return true; }
    void kill() override { ended = true; }

    gwk::ProcessExitStatus getExitStatus() override
    {
        gwk::ProcessExitStatus status;
        status.kind = ended ? gwk::ProcessExitStatus::Kind::exited : gwk::ProcessExitStatus::Kind::running;
        status.exitCode = 0;
        return status;
    }

private:
    std::vector<juce::MemoryBlock>& frames;
    const size_t frameSize;
    bool ended = false;
};

class CaptureLauncher final : public gwk::ProcessLauncher
{
public:
    CaptureLauncher (std::vector<juce::MemoryBlock>& store, size_t frameBytes) : frames (store), frameSize (frameBytes) {}

    std::unique_ptr<gwk::Subprocess> launch (const juce::StringArray& arguments, const gwk::ProcessOptions&,
                                             juce::String&) override
    {
        command = arguments;
        return std::make_unique<FrameCapture> (frames, frameSize);
    }

    juce::StringArray command;

private:
    std::vector<juce::MemoryBlock>& frames;
    const size_t frameSize;
};

struct Throughput
{
    double exportFps = 0.0, encoderFps = 0.0;
    int frames = 0;
    juce::String error;
};

/** The export of [start, end) of the demo against the encoder alone, best of the rounds. */
Throughput compareStretch (gwk::GlowdeckProcessor& processor, gwk::VisualizerCanvas& stage, gwk::VideoExportSettings settings,
                           const juce::File& folder, int rounds)
{
    gwk::HardwareCodecRecommendation cpuOnly;
    const size_t frameBytes = (size_t) settings.width * (size_t) settings.height * 4;
    Throughput result;

    // 1. The frames and the encoder command of the export.
    std::vector<juce::MemoryBlock> frames;
    CaptureLauncher capture (frames, frameBytes);
    {
        gwk::VideoExportSession session (capture, &cpuOnly);
        if (! session.begin (processor, stage, settings))
            return { 0, 0, 0, "the capture could not start" };
        while (session.renderNextFrame()) {}
        session.finish (false);
    }
    settings.outputFile.deleteFile();

    // The encoder alone gets the same command, with a mixdown of the same stretch.
    const auto mixdown = folder.getChildFile ("compare_mixdown.wav");
    const auto encoderOutput = folder.getChildFile ("encoder.mp4");
    const double sampleRate = processor.timelineModel.getDominantAudioSampleRate (48000.0);
    if (! processor.timelineModel.exportAudioMixdownToWavFile (mixdown, settings.startSeconds, settings.endSeconds, sampleRate))
        return { 0, 0, 0, "the mixdown could not be written" };
    auto command = capture.command;
    const int mixdownIndex = command.indexOf ("-i", false, command.indexOf ("-") + 1);
    if (mixdownIndex < 0 || mixdownIndex + 1 >= command.size())
        return { 0, 0, 0, "the export's command has no mixdown input" };
    command.set (mixdownIndex + 1, mixdown.getFullPathName());
    command.set (command.size() - 1, encoderOutput.getFullPathName());

    double bestEncoder = 1.0e9, bestExport = 1.0e9;
    for (int round = 0; round < rounds; ++round)
    {
        // 2. The encoder alone, fed from memory.
        {
            gwk::ProcessOptions options;
            options.standardOutput = gwk::ProcessOptions::Stream::discard;
            options.standardError = gwk::ProcessOptions::Stream::discard;
            options.writableInput = true;
            options.inputPipeBytes = 1 << 20;
            juce::String error;
            const auto start = juce::Time::getMillisecondCounterHiRes();
            auto encoder = gwk::ProcessLauncher::getSystem().launch (command, options, error);
            if (encoder == nullptr)
                return { 0, 0, 0, "ffmpeg could not start" };
            for (const auto& frame : frames)
                if (! encoder->writeInput (frame.getData(), frame.getSize(), -1))
                    break;
            encoder->closeInput();
            encoder->waitForExit (-1);
            const auto end = juce::Time::getMillisecondCounterHiRes();
            if (! encoder->getExitStatus().succeeded())
                return { 0, 0, 0, "the encoder alone failed" };
            bestEncoder = std::min (bestEncoder, (end - start) / 1000.0);
        }

        // 3. The export.
        {
            gwk::VideoExportSession session (gwk::ProcessLauncher::getSystem(), &cpuOnly);
            const auto start = juce::Time::getMillisecondCounterHiRes();
            if (! session.begin (processor, stage, settings))
                return { 0, 0, 0, "the export could not start" };
            while (session.renderNextFrame()) {}
            if (! session.finish (false))
                return { 0, 0, 0, "the export failed" };
            const auto end = juce::Time::getMillisecondCounterHiRes();
            result.frames = session.frameIndex;
            bestExport = std::min (bestExport, (end - start) / 1000.0);
        }
    }

    result.encoderFps = (double) frames.size() / bestEncoder;
    result.exportFps = (double) result.frames / bestExport;
    mixdown.deleteFile();
    encoderOutput.deleteFile();
    settings.outputFile.deleteFile();
    return result;
}

void BM_ExportVsEncoder1080p30 (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI runtime; // shut down at the end of this run, before the program's statics go
    gwk::GlowdeckProcessor processor; // holds the demo project
    gwk::VisualizerCanvas stage (processor);
    stage.stopTimer();

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("auralith-compare-bench");
    folder.createDirectory();

    gwk::VideoExportSettings settings;
    settings.outputFile = folder.getChildFile ("export.mp4");
    settings.width = 1920;
    settings.height = 1080;
    settings.fps = 30;
    settings.encoderPreset = gwk::CpuH264Fast;
    const bool oneStretch = std::getenv ("AURALITH_COMPARE_START") != nullptr || std::getenv ("AURALITH_COMPARE_SECONDS") != nullptr;
    const double demoEnd = processor.timelineModel.getTotalDurationSeconds();
    settings.startSeconds = envValue ("AURALITH_COMPARE_START", 0.0);
    settings.endSeconds = settings.startSeconds + envValue ("AURALITH_COMPARE_SECONDS", demoEnd - settings.startSeconds);
    const int rounds = juce::jmax (1, (int) envValue ("AURALITH_COMPARE_ROUNDS", 2.0));

    // The scenes: each scene clip's stretch, in time order.
    std::vector<std::pair<double, double>> scenes;
    if (! oneStretch)
    {
        for (const auto& clip : processor.timelineModel.sceneClips)
            scenes.emplace_back (clip.start, juce::jmin (demoEnd, clip.start + clip.duration));
        std::sort (scenes.begin(), scenes.end());
    }

    for (auto _ : state)
    {
        const auto whole = compareStretch (processor, stage, settings, folder, rounds);
        if (whole.error.isNotEmpty())
        {
            state.SkipWithError (whole.error.toRawUTF8());
            return;
        }
        state.counters["frames"] = (double) whole.frames;
        state.counters["encoder_fps"] = whole.encoderFps;
        state.counters["export_fps"] = whole.exportFps;
        state.counters["export_vs_encoder"] = whole.exportFps / whole.encoderFps;
        state.counters["wideRowThreads"] = gwk::softpixels::getNumWideRowThreads();

        for (size_t i = 0; i < scenes.size(); ++i)
        {
            auto sceneSettings = settings;
            sceneSettings.startSeconds = scenes[i].first;
            sceneSettings.endSeconds = scenes[i].second;
            const auto scene = compareStretch (processor, stage, sceneSettings, folder, rounds);
            if (scene.error.isNotEmpty())
            {
                state.SkipWithError (scene.error.toRawUTF8());
                return;
            }
            const auto name = "scene" + std::to_string (i + 1) + "_";
            state.counters[name + "export_fps"] = scene.exportFps;
            state.counters[name + "encoder_fps"] = scene.encoderFps;
            state.counters[name + "export_vs_encoder"] = scene.exportFps / scene.encoderFps;
        }
    }
}
} // namespace

BENCHMARK (BM_ExportVsEncoder1080p30)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

BENCHMARK_MAIN();
