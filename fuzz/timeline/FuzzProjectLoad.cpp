// Feeds arbitrary bytes to the project file reader as a project file, then checks that whatever
// was loaded is a sound document and that writing and reading it back is stable.
#include "core/PluginProcessor.h"
#include "core/VisualModes.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace
{
// Members are built in this order, so JUCE is running before the processor is created. The process
// id in the file name keeps fuzzers running side by side off each other's file.
struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    gwk::GlowdeckProcessor processor;
    juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("auralith_fuzz_" + juce::String ((int) getpid()) + ".alproj");
};

// Built on the first input and reused afterwards, so state left by one project is still there when
// the next one loads.
Fixture& fixture()
{
    static auto* f = new Fixture(); // lives for the whole process, like the plug-in's processor
    return *f;
}

// Aborting makes the fuzzer record the input as a crash, and unlike assert it also works in
// release builds.
void check (bool ok)
{
    if (! ok)
        std::abort();
}

// Also checks ranges: time finite and not negative, value 0 to 1, tension -1 to 1. The negated
// range tests reject NaN, since each comparison with NaN is false. Equal times pass, and so does
// an empty list.
bool sorted (const std::vector<gwk::KeyframePoint>& points)
{
    for (size_t i = 0; i < points.size(); ++i)
    {
        const auto& k = points[i];
        if (! std::isfinite (k.time) || k.time < 0.0 || ! (k.val >= 0.0f && k.val <= 1.0f)
            || ! (k.tension >= -1.0f && k.tension <= 1.0f))
            return false;
        if (i > 0 && points[i - 1].time > k.time)
            return false;
    }
    return true;
}

// Aborts unless the loaded project keeps the rules the rest of the program relies on. The model's
// lock is held throughout, so the lists cannot change under the loops.
void checkDocument (gwk::GlowdeckProcessor& p)
{
    using gwk::TimelineTrackType;
    auto& m = p.timelineModel;
    const juce::ScopedLock sl (m.lock);

    check (! m.tracks.empty());
    check (! m.isPlaying.load() && m.playheadSeconds.load() == 0.0);
    const int n = (int) m.tracks.size();
    // Set at the first track that is not audio and kept from then on: audio, audio, scene passes,
    // while scene, audio aborts.
    bool pastAudio = false;
    for (const auto& t : m.tracks)
    {
        const bool audio = t.type == TimelineTrackType::Audio;
        check (! (audio && pastAudio)); // the audio block is on top
        pastAudio = pastAudio || ! audio;
        check (t.height >= 18 && t.height <= 320);
        for (const auto& lane : t.lanes)
            check (lane.paramID.isNotEmpty() && sorted (lane.keyframes));
        check (sorted (t.points));
    }
    for (const auto& lane : m.automationLanes)
        check (lane.paramID.isNotEmpty() && sorted (lane.keyframes));

    // A clip refers to its track by index, so with three tracks only 0, 1 and 2 are valid.
    auto validTrack = [n] (int t) { return t >= 0 && t < n; };
    for (const auto& c : m.audioClips)
    {
        check (validTrack (c.track) && c.buffer != nullptr && c.waveformPeaks.size() == 256 && c.sampleRate > 0.0);
        check (c.timelineStart >= 0.0 && std::isfinite (c.duration));
        for (float peak : c.waveformPeaks)
            check (peak >= 0.0f && peak <= 1.0f);
    }
    for (const auto& c : m.sceneClips)
        check (validTrack (c.track) && c.visualMode >= -1 && c.visualMode < gwk::kNumVisualModes && c.gridRows >= 1
               && c.gridRows <= 6 && c.gridCols >= 1 && c.gridCols <= 6 && std::isfinite (c.start)
               && std::isfinite (c.posX));
    for (const auto& c : m.lyricClips)
        check (validTrack (c.track) && std::isfinite (c.end));
    for (const auto& c : m.logoClips)
        check (validTrack (c.track));
    for (const auto& c : m.mediaClips)
        check (validTrack (c.track) && std::isfinite (c.opacity));
    for (const auto& c : m.fxClips)
        check (validTrack (c.track) && std::isfinite (c.intensity));

    // Tile overrides and parameters are held by the processor, not the timeline model, so they are
    // checked separately.
    for (int i = 0; i < gwk::kNumTileOverrides; ++i)
    {
        const auto t = p.getTileOverride (i);
        check (t.mode >= 0 && t.mode <= 79 && t.palette >= -1 && t.palette <= 9);
    }
    for (auto* param : p.getParameters())
        check (std::isfinite (param->getValue()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& f = fixture();
    // A failed write means the input was not tested, so it stops the run instead of passing
    // unnoticed.
    if (! f.file.replaceWithData (data, size))
        std::abort();

    juce::String name;
    int width = 1280, height = 720, fps = 30;
    // Refusing the bytes is a valid outcome; only a load that reports success is checked.
    const bool loaded = f.processor.loadProjectFromFile (f.file, &name, &width, &height, &fps);
    f.file.deleteFile(); // read: nothing is left behind in the temporary folder
    if (loaded)
    {
        checkDocument (f.processor);

        // What was loaded writes and reads back to the same document.
        auto& m = f.processor.timelineModel;
        // The comparison starts from the saved form, not the fuzzed bytes, because loading may
        // already have corrected values. Saving, loading and saving again must then give identical
        // text.
        const auto first = m.saveToXml();
        m.loadFromXml (*first);
        checkDocument (f.processor);
        const auto second = m.saveToXml();
        check (first->toString() == second->toString());
    }
    return 0;
}
