// SPDX-License-Identifier: GPL-3.0-or-later
// What each codec and speed preset makes of two kinds of film at the default quality: the
// change in size against the input and the SSIM of the result against it (1 = the same
// picture). A noisy 1080p clip (a camera's grain) and a screen recording (flat areas, sharp
// edges, text). Each case is one whole run of CompressorEngine::compress.
#include "CompressorBenchSupport.h"

#include <benchmark/benchmark.h>

namespace
{
const juce::File& benchFolder() { return compressor_bench::benchFolder ("auralith-compressor-quality-"); }

struct Source
{
    const char* name;
    const char* lavfi;
};

// 2 s at 30 fps, 1920x1080, stored as a camera or a screen recorder would (H.264 at high quality).
const Source sources[] = {
    { "noisy1080p", "testsrc2=size=1920x1080:rate=30:duration=2,noise=alls=24:allf=t+u" },
    { "screen1080p", "testsrc=size=1920x1080:rate=30:duration=2,drawtext=text='%{n} Lorem ipsum dolor sit amet':x=40+n*8:y=900:fontsize=48:fontcolor=white" },
};

const juce::File& inputFor (int source)
{
    static juce::File made[2];
    if (made[source] == juce::File())
    {
        const auto f = benchFolder().getChildFile (juce::String (sources[source].name) + ".mp4");
        const auto run = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(),
            { "ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", sources[source].lavfi,
              "-c:v", "libx264", "-preset", "veryfast", "-crf", "12", "-pix_fmt", "yuv420p", f.getFullPathName() },
            gwk::ProcessOptions::captureOutputAndErrors(), 600000);
        if (! run.succeeded())
            std::fprintf (stderr, "could not make the bench input: %s\n", run.getOutputText().toRawUTF8());
        made[source] = f;
    }
    return made[source];
}

/** The SSIM of `result` against `reference` ("All:" of ffmpeg's ssim filter); 0 when unknown. */
double ssimOf (const juce::File& result, const juce::File& reference)
{
    const auto run = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(),
        { "ffmpeg", "-hide_banner", "-nostdin", "-i", result.getFullPathName(), "-i", reference.getFullPathName(),
          "-lavfi", "[0:v][1:v]ssim", "-f", "null", "-" },
        gwk::ProcessOptions::captureOutputAndErrors(), 600000);
    const auto text = run.getOutputText();
    return text.fromLastOccurrenceOf ("All:", false, false).trim().getDoubleValue();
}

const char* const codecs[] = { "h265", "av1", "h264" };
const char* const presets[] = { "fast", "medium", "slow" };

void CompressQuality (benchmark::State& state)
{
    const int source = (int) state.range (0);
    const auto* codec = codecs[state.range (1)];
    const auto* preset = presets[state.range (2)];
    const auto& input = inputFor (source);

    gwk::CompressionConfig c;
    c.inputFile = input;
    c.outputFile = benchFolder().getChildFile (juce::String (sources[source].name) + "-" + codec + "-" + preset + ".mkv");
    c.codec = codec;
    c.preset = preset;
    c.crf = gwk::CompressorEngine::defaultCrfFor (codec);

    gwk::CompressionResult result;
    for (auto _ : state)
    {
        c.outputFile.deleteFile();
        gwk::CompressorEngine engine;
        if (! engine.compress (c, {}, {}, result))
            state.SkipWithError (result.errorMessage.toRawUTF8());
    }
    state.SetLabel ((juce::String (sources[source].name) + " " + codec + " " + preset + " crf " + juce::String (c.crf)).toStdString());
    state.counters["size_change_pct"] = (double) (result.compressedSize - result.originalSize) / (double) result.originalSize * 100.0;
    state.counters["ssim"] = ssimOf (c.outputFile, input);
    c.outputFile.deleteFile();
}

BENCHMARK (CompressQuality)
    ->ArgsProduct ({ { 0, 1 }, { 0, 1, 2 }, { 0, 1, 2 } })
    ->Iterations (1)
    ->Unit (benchmark::kSecond)
    ->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchFolder().deleteRecursively();
    return 0;
}
