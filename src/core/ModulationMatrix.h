// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioFeatureFrame.h"
#include <juce_audio_processors/juce_audio_processors.h>

namespace gwk
{
/** Modulation targets: the choice index of a slot's "modN_target" parameter and the entry of ModulationOffsets. */
enum ModulationTarget : int
{
    modTargetNone = 0,
    modTargetCameraDistance = 1,  // distance = cam_distance - 2 * o, clamped 1.1..14
    modTargetCameraYaw = 2,       // yaw = cam_yaw + 90 * o
    modTargetCameraPitch = 3,     // pitch = cam_pitch + 45 * o
    modTargetCameraRoll = 4,      // roll = cam_roll + 90 * o
    modTargetMeshDeformation = 5, // mesh_deform_amount + o, clamped 0..3
    modTargetBloom = 6,           // fx_bloom + o, clamped 0..1
    modTargetGlitch = 7,          // fx_glitch + o, clamped 0..1
    modTargetChromatic = 8,       // fx_chromatic + o, clamped 0..1
    modTargetKaleidoscope = 9,    // accumulated only
    modTargetHueShift = 10,       // added to the palette hue shift
    modTargetComplexity = 11,     // accumulated only
    modTargetAnimationSpeed = 12, // accumulated only
    numModulationTargets = 13
};

/** Modulation sources: the choice index of a slot's "modN_source" parameter. */
enum ModulationSource : int
{
    modSourceNone = 0,
    modSourceSub = 1,
    modSourceBass = 2,
    modSourceLowMid = 3,
    modSourceHighMid = 4,
    modSourceAir = 5,
    modSourceRms = 6,
    modSourceBeat = 7,
    modSourceStereoWidth = 8,
    modSourceCentroid = 9,
    modSourceLfoSine = 10,
    modSourceLfoSaw = 11,
    numModulationSources = 12
};

/** The summed modulation of one frame, one entry per target (entry 0, "None", stays 0). Not clamped. */
struct ModulationOffsets
{
    float values[numModulationTargets] {};

    float& operator[] (int target) noexcept { return values[target]; }
    float operator[] (int target) const noexcept { return values[target]; }
};

/** Routes audio features and two oscillators onto camera, effect and colour settings through
    the four "modN_source" / "modN_target" / "modN_depth" slots. Holds no state: safe to evaluate
    from several threads at once. */
class ModulationMatrix
{
public:
    static constexpr int numSlots = 4;

    /** Sums the four slots for this frame; time is the stage's animation clock (or an export frame's time). */
    ModulationOffsets evaluate (const juce::AudioProcessorValueTreeState& state, const AudioFeatureFrame& frame,
                                double time) const;

    /** The value of one source (0 for "None" and unknown sources). */
    float getSourceValue (int source, const AudioFeatureFrame& frame, double time) const;

    /** The oscillators: a 0..1 sine and a rising 0..1 saw, both with a period of 2 seconds. */
    static float lfoSine (double time) noexcept;
    static float lfoSaw (double time) noexcept;
};
} // namespace gwk
