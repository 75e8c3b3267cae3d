// SPDX-License-Identifier: GPL-3.0-or-later
// Media reader costs: a cached frame lookup (the stage's per-frame path), one 45-frame burst at
// preview size, and one synchronous export frame at 1280 x 720.
#include "MediaReaderBenchSupport.h"

#include <benchmark/benchmark.h>

namespace
{
struct Fixture : media_reader_bench::ClipFixture
{
    Fixture() : ClipFixture ("auralith_media_bench_") {}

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
