// SPDX-License-Identifier: GPL-3.0-or-later
// Media reader costs: a cached frame lookup (the stage's per-frame path), one 45-frame burst at
// preview size, and one synchronous export frame at 1280 x 720.
#include "timeline/VideoMediaReader.h"

#include <benchmark/benchmark.h>

namespace
{
struct Fixture
{
    juce::ScopedJuceInitialiser_GUI init;
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("auralith_media_bench_" + juce::String (juce::Time::currentTimeMillis()));
    juce::File video = folder.getChildFile ("bench.mp4");
    bool ok = false;

    Fixture()
    {
        folder.createDirectory();
        // A 1280 x 720, 30 fps, 6 s moving test pattern (the size of a typical imported clip's export).
        const auto run = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(),
            { "ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
              "-i", "testsrc2=size=1280x720:rate=30:duration=6", "-c:v", "libx264", "-preset", "veryfast",
              "-pix_fmt", "yuv420p", "-g", "30", video.getFullPathName() },
            gwk::ProcessOptions::captureOutputAndErrors(), 60000);
        ok = run.succeeded() && video.existsAsFile();
    }

    ~Fixture() { folder.deleteRecursively(); }

    static Fixture& get()
    {
        static Fixture f;
        return f;
    }
};

gwk::VideoMediaReader::ThreadStarter noThread()
{
    return [] (std::function<void()>) { return std::thread(); };
}

void BM_CachedFrameLookup (benchmark::State& state)
{
    auto& f = Fixture::get();
    if (! f.ok)
        return state.SkipWithError ("ffmpeg could not make the fixture");
    gwk::VideoMediaReader reader (gwk::ProcessLauncher::getSystem(), noThread());
    reader.decodeBurstIntoCache (f.video, 0, 45);
    if (reader.getNumCachedFrames() != 45)
        return state.SkipWithError ("burst failed");

    int i = 0;
    for (auto _ : state)
    {
        // Frames 0..34 have their look-ahead frame cached: pure hits, as during playback.
        auto image = reader.getCachedFrame (f.video, (i++ % 35) / 15.0, 1280, 720, false);
        benchmark::DoNotOptimize (image);
    }
}

void BM_BurstOf45PreviewFrames (benchmark::State& state)
{
    auto& f = Fixture::get();
    if (! f.ok)
        return state.SkipWithError ("ffmpeg could not make the fixture");
    gwk::VideoMediaReader reader (gwk::ProcessLauncher::getSystem(), noThread());
    int start = 0;
    for (auto _ : state)
    {
        reader.clearCache();
        reader.decodeBurstIntoCache (f.video, start, 45);
        start = (start + 15) % 45; // vary the seek point within the clip
    }
    state.counters["frames"] = (double) reader.getNumCachedFrames();
}

void BM_ExportFrame1280x720 (benchmark::State& state)
{
    auto& f = Fixture::get();
    if (! f.ok)
        return state.SkipWithError ("ffmpeg could not make the fixture");
    int i = 0;
    for (auto _ : state)
    {
        auto image = gwk::VideoMediaReader::decodeFrameAtTime (f.video, (i++ % 80) / 15.0, 1280, 720);
        if (! image.isValid())
            return state.SkipWithError ("decode failed");
        benchmark::DoNotOptimize (image);
    }
}
} // namespace

BENCHMARK (BM_CachedFrameLookup);
BENCHMARK (BM_BurstOf45PreviewFrames)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (BM_ExportFrame1280x720)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK_MAIN();
