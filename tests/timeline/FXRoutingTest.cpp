// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimelineTestHelpers.h"

using namespace gwk;
using namespace gwk::test;
using TT = TimelineTrackType;

namespace
{
using Filters = std::vector<std::pair<FXFilterType, float>>;

Filters filtersFor (const TimelineModel& m, int target, double t)
{
    Filters out;
    for (const auto& f : m.getActiveFXFiltersForTrackAtTime (target, t))
        out.push_back ({ f.filterType, f.intensity });
    return out;
}

void addFX (TimelineModel& m, int track, double start, double duration, FXFilterType type, float intensity)
{
    const juce::ScopedLock sl (m.lock);
    m.fxClips.push_back ({ getFXFilterDisplayName (type), track, start, duration, type, intensity });
}

/** Targets [1, 2, 4]: A1, V1, T1, FX1, M1. */
void routingDocument (TimelineModel& m) { setTracks (m, { TT::Audio, TT::Scene, TT::Lyrics, TT::FX, TT::Media }); }
} // namespace

TEST (FXFilters, DisplayNames)
{
    const char* expected[] = { "Glitch", "Bloom Glow", "Chromatic Prism", "CRT Scanlines", "8-Bit Pixelate",
                               "Invert Colors", "Mirror Symmetry", "Feedback Trails", "Cinema Vignette",
                               "Hue Spectrum Shift", "Noir Monochrome", "Beat Strobe Flash" };
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (getFXFilterDisplayName ((FXFilterType) i), expected[i]);
    for (int v : { -1, 12, 1000 })
        EXPECT_EQ (getFXFilterDisplayName (v), "Video FX Filter");
}

TEST (FXRouting, TargetsAndLabels)
{
    TimelineModel m;
    routingDocument (m);
    EXPECT_EQ (m.getValidTargetTracksForFX(), (std::vector<int> { 1, 2, 4 }));
    EXPECT_EQ (m.getTargetTrackLabel (1), "V1 (V1)");
    m.renameTrack (4, "Footage");
    EXPECT_EQ (m.getTargetTrackLabel (4), "M1 (Footage)");
    EXPECT_EQ (m.getTargetTrackLabel (-1), "Master (All Visuals)");
    EXPECT_EQ (m.getTargetTrackLabel (99), "Master (All Visuals)");
}

TEST (FXRouting, RouteLaneSlicesTheTargets)
{
    struct Case
    {
        float value;
        int route;
    };
    const Case cases[] = { { 0.5f, 2 }, { 0.333f, 1 }, { 0.34f, 2 }, { 0.6667f, 4 }, { 1.0f, 4 }, { 0.0f, 1 } };
    for (const auto& c : cases)
    {
        TimelineModel m;
        routingDocument (m);
        m.setFXTrackTargetRoute (3, 4);
        m.addOrUpdateTrackKeyframeForParam (3, "fx_target_route", 0.0, c.value, 0.0f, false);
        EXPECT_EQ (m.getFXTrackTargetRouteAtTime (3, 5.0), c.route) << c.value;
    }

    // A lane loaded with a negative value gives the first target; a ramp walks through them.
    TimelineModel m;
    routingDocument (m);
    {
        const juce::ScopedLock sl (m.lock);
        m.tracks[3].lanes = { { "fx_target_route", { { 0.0, -0.5f, 0.0f } } } };
    }
    EXPECT_EQ (m.getFXTrackTargetRouteAtTime (3, 1.0), 1);
    {
        const juce::ScopedLock sl (m.lock);
        m.tracks[3].lanes = { { "fx_target_route", { { 0.0, 0.0f, 0.0f }, { 3.0, 1.0f, 0.0f } } } };
    }
    EXPECT_EQ (m.getFXTrackTargetRouteAtTime (3, 0.5), 1);
    EXPECT_EQ (m.getFXTrackTargetRouteAtTime (3, 1.5), 2);
    EXPECT_EQ (m.getFXTrackTargetRouteAtTime (3, 2.5), 4);
}

TEST (FXRouting, StoredRoutesMasterAndFallbacks)
{
    TimelineModel m;
    routingDocument (m);
    // A new FX track routes to the master pass.
    EXPECT_EQ (m.tracks[3].targetRouteTrack, -1);
    EXPECT_EQ (m.getFXTrackTargetRouteAtTime (3, 0.0), -1);

    struct Case
    {
        int stored;
        int route;
    };
    const Case cases[] = {
        { 2, 2 }, { 4, 4 }, { 1, 1 },
        { -1, -1 },            // "Master (All Visuals)": the whole composed frame
        { 0, 1 }, { 3, 1 },    // an Audio or FX track: the first visual track
        { 99, 1 }, { -7, 1 },  // no track: the first visual track
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE (m.setFXTrackTargetRoute (3, c.stored));
        EXPECT_EQ (m.tracks[3].targetRouteTrack, c.stored);
        EXPECT_EQ (m.getFXTrackTargetRouteAtTime (3, 0.0), c.route) << c.stored;
    }
    EXPECT_EQ (lastUndoName (m), "Change FX Track Target Route");
    const int steps = undoCount (m);

    // A route lane without keyframes is ignored: the stored route applies.
    m.setFXTrackTargetRoute (3, 2);
    {
        const juce::ScopedLock sl (m.lock);
        m.tracks[3].lanes = { { "fx_target_route", {} } };
    }
    EXPECT_EQ (m.getFXTrackTargetRouteAtTime (3, 0.0), 2);

    // Non-FX and invalid tracks.
    EXPECT_FALSE (m.setFXTrackTargetRoute (1, 2));
    EXPECT_FALSE (m.setFXTrackTargetRoute (17, 2));
    EXPECT_EQ (undoCount (m), steps + 1);
    EXPECT_EQ (m.getFXTrackTargetRouteAtTime (1, 0.0), -1);
    EXPECT_EQ (m.getFXTrackTargetRouteAtTime (-2, 0.0), -1);

    // A timeline without visual tracks sends every FX track to the master pass, lanes included.
    setTracks (m, { TT::Audio, TT::FX });
    m.setFXTrackTargetRoute (1, 0);
    EXPECT_EQ (m.getFXTrackTargetRouteAtTime (1, 0.0), -1);
    m.addOrUpdateTrackKeyframeForParam (1, "fx_target_route", 0.0, 0.5f, 0.0f, false);
    EXPECT_EQ (m.getFXTrackTargetRouteAtTime (1, 0.0), -1);
}

TEST (FXRouting, RemovingTheRoutedTrackRenumbersTheRoute)
{
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Scene, TT::Lyrics, TT::FX, TT::Media });
    m.setFXTrackTargetRoute (3, 4);
    m.removeTrack (1);
    EXPECT_EQ (m.tracks[2].targetRouteTrack, 3);
    EXPECT_EQ (m.getFXTrackTargetRouteAtTime (2, 0.0), 3);
}

TEST (FXRouting, FiltersPerLayerAndMasterPass)
{
    TimelineModel m;
    // A1, V1, T1, FX1 (route V1), FX2 (route V1), FX3 (master), FX4 (master, muted)
    setTracks (m, { TT::Audio, TT::Scene, TT::Lyrics, TT::FX, TT::FX, TT::FX, TT::FX });
    m.setFXTrackTargetRoute (3, 1);
    m.setFXTrackTargetRoute (4, 1);
    m.setFXTrackTargetRoute (6, -1);
    m.setTrackMuted (6, true);

    addFX (m, 4, 0.0, 10.0, FXFilterType::NoirMonochrome, 0.9f);   // lower FX track, earlier in the list
    addFX (m, 3, 0.0, 2.0, FXFilterType::Glitch, 0.5f);
    addFX (m, 3, 1.0, 5.0, FXFilterType::BloomGlow, 0.25f);
    addFX (m, 5, 0.0, 10.0, FXFilterType::CinemaVignette, 0.7f);
    addFX (m, 6, 0.0, 10.0, FXFilterType::InvertColors, 1.0f);

    EXPECT_EQ (filtersFor (m, 1, 1.5), (Filters { { FXFilterType::Glitch, 0.5f }, { FXFilterType::BloomGlow, 0.25f },
                                                  { FXFilterType::NoirMonochrome, 0.9f } }));
    // A clip stops applying at exactly start + duration.
    EXPECT_EQ (filtersFor (m, 1, 2.0), (Filters { { FXFilterType::BloomGlow, 0.25f }, { FXFilterType::NoirMonochrome, 0.9f } }));
    EXPECT_EQ (filtersFor (m, 1, 6.0), (Filters { { FXFilterType::NoirMonochrome, 0.9f } }));
    EXPECT_TRUE (filtersFor (m, 2, 1.5).empty());
    // The master route reaches only the pass over the whole frame, never the first visual track.
    EXPECT_EQ (filtersFor (m, -1, 1.5), (Filters { { FXFilterType::CinemaVignette, 0.7f } }));

    // Muting a routed FX track silences it.
    m.setTrackMuted (4, true);
    EXPECT_EQ (filtersFor (m, 1, 6.0), Filters {});

    // Active clip queries.
    EXPECT_EQ (m.getActiveFXClipsAtTime (1.5).size(), 3u); // tracks 4 and 6 are muted
    EXPECT_EQ (m.getActiveFXClipsOnTrackAtTime (3, 1.5).size(), 2u);
    EXPECT_EQ (m.getActiveFXClipsOnTrackAtTime (3, 2.0).size(), 1u);
    EXPECT_TRUE (m.getActiveFXClipsOnTrackAtTime (4, 1.5).empty());
    EXPECT_TRUE (m.getActiveFXClipsOnTrackAtTime (40, 1.5).empty());
}

// A whole frame's routing in one pass gives every layer exactly the filters that its own query
// gives, on a timeline of a thousand tracks with every kind of route.
TEST (FXRouting, OneFramesRoutingOfAThousandTracksMatchesEachLayersOwn)
{
    TimelineModel m;
    setTracks (m, { TT::Audio });
    {
        const juce::ScopedLock sl (m.lock);
        const TT kinds[] = { TT::Scene, TT::FX, TT::Lyrics, TT::FX, TT::Logo, TT::FX, TT::Media, TT::FX };
        for (int i = 1; i < 1000; ++i)
        {
            TimelineTrackInfo info;
            info.type = kinds[i % 8];
            info.name = "T" + juce::String (i);
            info.muted = i % 37 == 0;
            info.targetRouteTrack = (i * 7919) % 1100 - 50; // valid, audio, FX, out of range, -1 and below
            if (i % 5 == 0)
                info.targetRouteTrack = -1;
            if (info.type == TT::FX && i % 3 == 0)
                info.lanes.push_back ({ TimelineModel::fxTargetRouteLaneID,
                                        { { 0.0, (float) (i % 10) / 10.0f, 0.0f }, { 4.0, 1.0f, 0.0f } } });
            m.tracks.push_back (info);
        }
        for (int k = 0; k < 1500; ++k)
        {
            const int track = (k * 104729) % 1010; // mostly FX tracks, some others and some past the end
            m.fxClips.push_back ({ "f", track, (double) ((k / 7) % 4), 1.0 + (k % 3), (FXFilterType) (k % 12), (float) k / 1500.0f });
        }
    }

    for (double t : { 0.0, 1.5, 3.25 })
    {
        SCOPED_TRACE (t);
        // The definition, track by track: each unmuted FX track's clips go to its route at t.
        const auto numTracks = (int) m.tracks.size();
        std::vector<Filters> expected ((size_t) numTracks + 1);
        for (int i = 0; i < numTracks; ++i)
        {
            if (m.tracks[(size_t) i].type != TT::FX || m.tracks[(size_t) i].muted)
                continue;
            const int route = m.getFXTrackTargetRouteAtTime (i, t);
            for (const auto& c : m.fxClips)
                if (c.track == i && c.start <= t && t < c.start + c.duration)
                    expected[(size_t) (route + 1)].push_back ({ c.filterType, c.intensity });
        }

        const auto all = m.getActiveFXFiltersOfAllTracksAtTime (t);
        ASSERT_EQ (all.size(), (size_t) numTracks + 1);
        size_t routed = 0;
        for (int target = -1; target < numTracks; ++target)
        {
            Filters got;
            for (const auto& f : all[(size_t) (target + 1)])
                got.push_back ({ f.filterType, f.intensity });
            EXPECT_EQ (got, expected[(size_t) (target + 1)]) << "target " << target;
            routed += got.size();
        }
        EXPECT_GT (routed, 100u);
        EXPECT_EQ (filtersFor (m, 2, t), expected[3]);
        EXPECT_EQ (filtersFor (m, -1, t), expected[0]);
        EXPECT_TRUE (filtersFor (m, 5000, t).empty());
    }
}
