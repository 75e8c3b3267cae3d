// SPDX-License-Identifier: GPL-3.0-or-later
// Wall time of CompressorEngine::compress against the very same ffmpeg command
// run directly, on the same generated input: the engine's own cost (three ffprobe
// queries, progress parsing, the temporary file and its rename).
#include "CompressorBenchSupport.h"

#include <benchmark/benchmark.h>

namespace
{
struct Workload
{
    const char* codec;
    const char* preset;
    int crf;
};

// 0: a quick H.264 encode (the engine's fixed cost shows most), 1: the default H.265 job.
const Workload workloads[] = { { "h264", "veryfast", 28 }, { "h265", "medium", 24 } };

const juce::File& benchFolder() { return compressor_bench::benchFolder ("auralith-compressor-bench-"); }
const juce::File& benchInput() { return compressor_bench::benchInput (benchFolder()); }

gwk::CompressionConfig configFor (const Workload& w, const juce::String& outputName)
{
    gwk::CompressionConfig c;
    c.inputFile = benchInput();
    c.outputFile = benchFolder().getChildFile (outputName);
    c.codec = w.codec;
    c.preset = w.preset;
    c.crf = w.crf;
    return c;
}

void BM_Engine (benchmark::State& state)
{
    const auto config = configFor (workloads[state.range (0)], "engine.mp4");
    gwk::CompressorEngine engine;
    for (auto _ : state)
    {
        gwk::CompressionResult result;
        if (! engine.compress (config, [] (float, const juce::String&) {}, [] { return false; }, result))
            state.SkipWithError (result.errorMessage.toRawUTF8());
    }
    state.SetLabel (juce::String (workloads[state.range (0)].codec).toStdString());
}

void BM_DirectFFmpeg (benchmark::State& state)
{
    const auto config = configFor (workloads[state.range (0)], "direct.mp4");
    // The same argument vector the engine builds for this job, for the input's two streams as
    // ffprobe describes them (the clip benchInput() makes).
    gwk::CompressorStream video, audio;
    video.index = 0;
    video.type = "video";
    video.codec = "h264";
    video.pixelFormat = "yuv420p";
    video.width = 640;
    video.height = 360;
    audio.index = 1;
    audio.type = "audio";
    audio.codec = "aac";
    const auto args = gwk::CompressorEngine::buildFFmpegArguments (config, config.outputFile, { video, audio });
    for (auto _ : state)
    {
        const auto run = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(), args,
                                             gwk::ProcessOptions::captureOutputAndErrors(), -1);
        if (! run.succeeded())
            state.SkipWithError ("ffmpeg failed");
    }
    state.SetLabel (juce::String (workloads[state.range (0)].codec).toStdString());
}
} // namespace

BENCHMARK (BM_DirectFFmpeg)->Arg (0)->Arg (1)->Iterations (5)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Engine)->Arg (0)->Arg (1)->Iterations (5)->UseRealTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchInput();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchFolder().deleteRecursively();
    return 0;
}
