// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace gwk
{
/** The twelve snap filters that FX clips put on a layer or on the whole frame. */
enum class FXFilterType : int
{
    Glitch = 0,
    BloomGlow = 1,
    ChromaticAberration = 2,
    CrtScanlines = 3,
    Pixelate8Bit = 4,
    InvertColors = 5,
    MirrorSymmetry = 6,
    FeedbackTrails = 7,
    CinemaVignette = 8,
    HueSpectrumShift = 9,
    NoirMonochrome = 10,
    BeatStrobeFlash = 11
};

constexpr int kNumFXFilterTypes = 12;

/** The display names, indexed by the filter's value (the timeline editor shows the same texts). */
inline constexpr const char* kFXFilterDisplayNames[kNumFXFilterTypes] = {
    "Glitch",        "Bloom Glow",      "Chromatic Prism", "CRT Scanlines",
    "8-Bit Pixelate", "Invert Colors",  "Mirror Symmetry", "Feedback Trails",
    "Cinema Vignette", "Hue Spectrum Shift", "Noir Monochrome", "Beat Strobe Flash"
};

/** The display name of a filter value; any value outside 0..11 is a "Video FX Filter". */
inline juce::String getFXFilterDisplayName (int value)
{
    if (value >= 0 && value < kNumFXFilterTypes)
        return kFXFilterDisplayNames[value];
    return "Video FX Filter";
}

inline juce::String getFXFilterDisplayName (FXFilterType type)
{
    return getFXFilterDisplayName (static_cast<int> (type));
}
} // namespace gwk
