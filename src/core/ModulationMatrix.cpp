// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModulationMatrix.h"
#include <array>
#include <cmath>

namespace gwk
{
namespace
{
// Adds up what the modulation slots contribute to each target in one frame. Each slot names a
// source, a target and a depth through three parameters, whose ids are built once and shared. The
// source value comes from the analysed frame or from an oscillator driven by the given time, is
// multiplied by the depth and lands in the target's entry. Nothing is kept between calls except
// the ids.
struct SlotIds
{
    juce::String source, target, depth;
};

const std::array<SlotIds, ModulationMatrix::numSlots>& slotIds()
{
    // The static is initialised once, even with several threads calling, so no strings are put
    // together per frame. Index 0 yields "mod1_source".
    static const std::array<SlotIds, ModulationMatrix::numSlots> ids = [] {
        std::array<SlotIds, ModulationMatrix::numSlots> a;
        for (int i = 0; i < ModulationMatrix::numSlots; ++i)
        {
            const auto prefix = "mod" + juce::String (i + 1) + "_";
            a[(size_t) i] = { prefix + "source", prefix + "target", prefix + "depth" };
        }
        return a;
    }();
    return ids;
}

float featureValue (int source, const AudioFeatureFrame& frame) noexcept
{
    switch (source)
    {
        case modSourceSub: return frame.bandSub;
        case modSourceBass: return frame.bandBass;
        case modSourceLowMid: return frame.bandLowMid;
        case modSourceHighMid: return frame.bandHighMid;
        case modSourceAir: return frame.bandAir;
        case modSourceRms: return frame.rms;
        case modSourceBeat: return frame.beatEnvelope;
        case modSourceStereoWidth: return frame.stereoWidth;
        case modSourceCentroid: return frame.spectralCentroid;
        // The oscillators end up here too, so callers must handle them before asking for a
        // feature.
        default: return 0.0f;
    }
}
} // namespace

float ModulationMatrix::lfoSine (double time) noexcept
{
    // Starts at 0.5 for time 0, reaches 1 at 0.5 s and 0 at 1.5 s.
    return (float) (0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.5 * time));
}

float ModulationMatrix::lfoSaw (double time) noexcept { return (float) std::fmod (0.5 * time, 1.0); }

float ModulationMatrix::getSourceValue (int source, const AudioFeatureFrame& frame, double time) const
{
    if (source == modSourceLfoSine)
        return lfoSine (time);
    if (source == modSourceLfoSaw)
        return lfoSaw (time);
    return featureValue (source, frame);
}

ModulationOffsets ModulationMatrix::evaluate (const juce::AudioProcessorValueTreeState& state,
                                              const AudioFeatureFrame& frame, double time) const
{
    ModulationOffsets offsets;
    const float sine = lfoSine (time);
    const float saw = lfoSaw (time);

    for (const auto& ids : slotIds())
    {
        const auto* sourceParam = state.getRawParameterValue (ids.source);
        const auto* targetParam = state.getRawParameterValue (ids.target);
        const auto* depthParam = state.getRawParameterValue (ids.depth);
        // An id the state does not know gives a null pointer, and the slot is then skipped as a
        // whole.
        if (sourceParam == nullptr || targetParam == nullptr || depthParam == nullptr)
            continue;

        const int source = (int) sourceParam->load();
        const int target = (int) targetParam->load();
        // The upper bound also protects the array access below, since the offsets have just
        // numModulationTargets entries.
        if (source <= 0 || target < 1 || target >= numModulationTargets)
            continue;

        const float value = source == modSourceLfoSine  ? sine
                            : source == modSourceLfoSaw ? saw
                                                        : featureValue (source, frame);
        // Slots on the same target add up: 0.8 at depth 0.5 and 0.4 at depth 0.25 give 0.5.
        offsets[target] += value * depthParam->load();
    }
    return offsets;
}
} // namespace gwk
