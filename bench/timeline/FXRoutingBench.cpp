// SPDX-License-Identifier: GPL-3.0-or-later
// One frame's snap-filter routing (every layer's filters, as the compositor asks for them) on
// timelines of many tracks: half Lyrics tracks, half FX tracks routed one to each, one clip each.
// The cost grows linearly with the tracks.
#include "timeline/TimelineModel.h"

#include <benchmark/benchmark.h>

namespace
{
void fillTracks (gwk::TimelineModel& m, int numTracks)
{
    const juce::ScopedLock sl (m.lock);
    m.tracks.clear();
    m.fxClips.clear();
    const int half = numTracks / 2;
    for (int i = 0; i < numTracks; ++i)
    {
        gwk::TimelineTrackInfo info;
        info.type = i < half ? gwk::TimelineTrackType::Lyrics : gwk::TimelineTrackType::FX;
        info.targetRouteTrack = i < half ? -1 : i - half;
        m.tracks.push_back (info);
        if (i >= half)
            m.fxClips.push_back ({ "f", i, 0.0, 16.0, (gwk::FXFilterType) (i % 12), 0.5f });
    }
}

void BM_FrameRoutingOfAllLayers (benchmark::State& state)
{
    gwk::TimelineModel m;
    fillTracks (m, (int) state.range (0));
    double t = 0.0;
    for (auto _ : state)
    {
        auto filters = m.getActiveFXFiltersOfAllTracksAtTime (t);
        benchmark::DoNotOptimize (filters);
        t = t < 15.0 ? t + 1.0 / 30.0 : 0.0;
    }
    state.SetComplexityN (state.range (0));
}
} // namespace

BENCHMARK (BM_FrameRoutingOfAllLayers)->RangeMultiplier (10)->Range (100, 10000)->Unit (benchmark::kMicrosecond)->Complexity();
BENCHMARK_MAIN();
