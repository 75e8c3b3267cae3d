// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in 128 BPM synthwave loop (kick, pulsed saturated bass, alternating two-note lead with a
// detuned right channel) and the demo project built around it.
#include "TimelineModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace gwk
{
namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kPi = 3.1415926535897932384626433832795;
constexpr double kBeatSeconds = 0.46875; // one beat at 128 BPM

/** Number of samples of a loop of `seconds` at `rate`; 0 when that is not a positive 32-bit count. */
int demoLoopLength (double seconds, double rate) noexcept
{
    const double n = seconds * rate;
    if (! (n >= 1.0) || n >= (double) std::numeric_limits<int>::max() + 1.0)
        return 0;
    return (int) n;
}

AudioClip makeDemoClip (double seconds, double rate)
{
    AudioClip clip;
    clip.name = TimelineModel::kDemoLoopName;
    clip.duration = seconds;
    clip.sampleRate = rate;
    clip.buffer = TimelineModel::synthesiseDemoLoop (seconds, rate);
    TimelineModel::computeWaveformPeaks (clip);
    return clip;
}
} // namespace

std::pair<float, float> TimelineModel::demoLoopSample (int index, double rate) noexcept
{
    const double t = (double) index / rate;
    const double p = std::fmod (t, kBeatSeconds) / kBeatSeconds;

    const double kick = 0.75 * std::exp (-9.5 * p) * std::sin (kTwoPi * p * (48.0 + 110.0 * std::exp (-28.0 * p)));
    const double bass = 0.35 * std::max (0.0, std::sin (kPi * p)) * std::tanh (2.5 * std::sin (kTwoPi * 55.0 * t));
    const double f = (((long long) (4.0 * t)) % 2 == 0) ? 440.0 : 659.25;
    const double leadL = 0.15 * std::sin (kTwoPi * f * t);
    const double leadR = 0.15 * std::cos (kTwoPi * 1.005 * f * t);

    const float body = (float) kick + (float) bass;
    const float left = body + (float) leadL;
    const float right = body + (float) leadR;
    return { juce::jlimit (-0.98f, 0.98f, left), juce::jlimit (-0.98f, 0.98f, right) };
}

SharedAudioBuffer TimelineModel::synthesiseDemoLoop (double seconds, double rate)
{
    const int n = demoLoopLength (seconds, rate);

    // The samples never change once made, so models that ask for the same loop (every plug-in
    // instance, every new demo project) share one buffer while any of them holds it; the last loop
    // made is also kept, so the next model does not compute it again.
    static std::mutex cacheMutex;
    static std::map<std::pair<int, double>, std::weak_ptr<const juce::AudioBuffer<float>>> shared;
    static SharedAudioBuffer lastMade;
    const std::lock_guard<std::mutex> guard (cacheMutex);
    const auto key = std::make_pair (n, rate);
    if (n > 0)
        if (auto existing = shared[key].lock())
            return existing;

    auto buffer = std::make_shared<juce::AudioBuffer<float>> (2, n);
    if (n > 0)
    {
        float* left = buffer->getWritePointer (0);
        float* right = buffer->getWritePointer (1);
        const auto synthesise = [left, right, rate] (int begin, int end)
        {
            for (int i = begin; i < end; ++i)
            {
                const auto [l, r] = demoLoopSample (i, rate);
                left[i] = l;
                right[i] = r;
            }
        };

        // Each sample depends on its index alone, so the loop is shared out in stretches to a few
        // threads (the same samples whatever the split): every model, the headless renderer's too,
        // makes this loop when it starts, before anything else can run.
        constexpr int samplesPerThread = 1 << 16;
        const int hardware = (int) std::thread::hardware_concurrency();
        const int numThreads = std::clamp (n / samplesPerThread, 1, std::clamp (hardware, 1, 8));
        std::vector<std::thread> helpers;
        for (int t = 1; t < numThreads; ++t)
        {
            const int begin = (int) ((juce::int64) n * t / numThreads);
            const int end = (int) ((juce::int64) n * (t + 1) / numThreads);
            try
            {
                helpers.emplace_back (synthesise, begin, end);
            }
            catch (const std::system_error&)
            {
                synthesise (begin, end); // no thread to be had: this one does the stretch
            }
        }
        synthesise (0, (int) ((juce::int64) n / numThreads));
        for (auto& helper : helpers)
            helper.join();
    }
    if (n > 0)
    {
        std::erase_if (shared, [] (const auto& entry) { return entry.second.expired(); });
        shared[key] = buffer;
        lastMade = buffer;
    }
    return buffer;
}

void TimelineModel::addGeneratedDemoClip (double durationSeconds, double sampleRate, int track)
{
    // Synthesis runs before the lock is taken; only the finished clip is placed under it.
    auto clip = makeDemoClip (durationSeconds, sampleRate);
    auto before = captureSnapshot();
    placeAudioClip (std::move (clip), track);
    commitUndoableEdit ("Add Synthwave Demo Loop", std::move (before));
}

void TimelineModel::resetToDefaultDemoProject()
{
    // Stop first, then synthesise outside the lock: the audio thread never waits for the loop.
    isPlaying = false;
    auto loop = makeDemoClip (16.0, 48000.0);

    resetToBlankProject();
    const juce::ScopedLock sl (lock);

    const int audioTrack = getFirstTrackOfType (TimelineTrackType::Audio);
    const int sceneTrack = getFirstTrackOfType (TimelineTrackType::Scene);
    const int lyricsTrack = getFirstTrackOfType (TimelineTrackType::Lyrics);

    placeAudioClip (std::move (loop), audioTrack);

    double d = 16.0;
    if (! audioClips.empty())
        d = std::max (1.0, audioClips.front().timelineStart + audioClips.front().duration);

    addSceneClip ("Intro: 3D Geodesic Core", 0.0, d / 4.0, 0, -1, sceneTrack, 1, 1);
    addSceneClip ("Drop: Outrun 3D Terrain", d / 4.0, d / 2.0 - d / 4.0, 1, -1, sceneTrack, 1, 1);
    addSceneClip ("Bridge: 3D Fractal Tunnel", d / 2.0, 3.0 * d / 4.0 - d / 2.0, 2, -1, sceneTrack, 1, 1);
    addSceneClip ("Outro: 3x3 Modular Wall", 3.0 * d / 4.0, d - 3.0 * d / 4.0, 6, -1, sceneTrack, 3, 3);

    addLyricClip (0.5, std::min (4.5, d), "AURALITH STUDIO // DOUBLE-CLICK LYRIC TO EDIT", lyricsTrack);
    if (d > 5.0)
        addLyricClip (5.0, std::min (9.5, d), "DRAG EDGES TO RESIZE CLIPS OR ADD INFINITE TRACKS", lyricsTrack);

    // The demo's text stands in front of its visuals: the lowest track (T1) is the front layer.
    visualLayeringMode = 0;

    undoManager.clearUndoHistory();
}
} // namespace gwk
