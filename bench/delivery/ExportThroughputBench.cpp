// SPDX-License-Identifier: GPL-3.0-or-later
// Export throughput of the demo project at 1920 x 1080, 30 fps, through the real ffmpeg with
// the CPU H.264 preset: frames per second, speed against real time, and where the time goes
// (drawing, audio slice and analyser, writing frames into the encoder's pipe, and the encoder
// finishing its file after the last frame).
#include "core/PluginProcessor.h"
#include "delivery/VideoExporter.h"
#include "visual/VisualizerCanvas.h"
#include <benchmark/benchmark.h>

namespace
{
void BM_ExportDemo1080p30 (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI runtime;
    gwk::GlowdeckProcessor processor; // holds the demo project
    gwk::VisualizerCanvas stage (processor);
    stage.stopTimer();
    gwk::HardwareCodecRecommendation cpuOnly;

    const double seconds = (double) state.range (0);
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("auralith-export-bench");
    folder.createDirectory();

    gwk::VideoExportSettings settings;
    settings.outputFile = folder.getChildFile ("demo_1080p30.mp4");
    settings.width = 1920;
    settings.height = 1080;
    settings.fps = 30;
    settings.startSeconds = 0.0;
    settings.endSeconds = seconds;
    settings.encoderPreset = gwk::CpuH264Fast;

    double frames = 0.0, wall = 0.0, rendering = 0.0, audio = 0.0, writing = 0.0, finishing = 0.0;
    for (auto _ : state)
    {
        gwk::VideoExportSession session (gwk::ProcessLauncher::getSystem(), &cpuOnly);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        if (! session.begin (processor, stage, settings))
        {
            state.SkipWithError ("the export could not start (is ffmpeg installed?)");
            break;
        }
        while (session.renderNextFrame()) {}
        const auto lastFrame = juce::Time::getMillisecondCounterHiRes();
        if (! session.finish (false))
        {
            state.SkipWithError ("the export failed");
            break;
        }
        const auto end = juce::Time::getMillisecondCounterHiRes();

        frames += session.frameIndex;
        wall += (end - start) / 1000.0;
        rendering += session.getTimings().rendering;
        audio += session.getTimings().audio;
        writing += session.getTimings().writing;
        finishing += (end - lastFrame) / 1000.0;
    }

    if (wall > 0.0)
    {
        state.counters["fps"] = frames / wall;
        state.counters["x_realtime"] = (frames / settings.fps) / wall;
        state.counters["share_render"] = rendering / wall;
        state.counters["share_audio"] = audio / wall;
        state.counters["share_pipe"] = writing / wall;
        state.counters["share_finish"] = finishing / wall;
    }
    settings.outputFile.deleteFile();
}
} // namespace

BENCHMARK (BM_ExportDemo1080p30)->Arg (8)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

BENCHMARK_MAIN();
