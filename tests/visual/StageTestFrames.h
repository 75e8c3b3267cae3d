// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AudioFeatureFrame.h"
#include "core/PresetManager.h"
#include <juce_graphics/juce_graphics.h>
#include <cmath>
#include <cstring>

namespace gwk::test
{
/** A feature frame filled by hand: a lively spectrum, a stereo sine pair and moderate bands.
    Different seeds give audibly different frames. */
inline AudioFeatureFrame makeSyntheticFrame (float seed = 1.0f)
{
    AudioFeatureFrame f;
    std::memset (&f, 0, sizeof (f));
    f.bandSub = 0.6f * seed;
    f.bandBass = 0.8f * seed;
    f.bandLowMid = 0.5f * seed;
    f.bandHighMid = 0.35f * seed;
    f.bandAir = 0.2f * seed;
    f.rms = 0.3f * seed;
    f.peakDb = -6.0f;
    f.loudnessDb = -14.0f + seed;
    f.stereoWidth = 0.4f;
    f.correlation = 0.55f - 0.3f * seed;
    f.spectralCentroid = 0.3f;
    f.beatEnvelope = 0.2f * seed;
    f.beatCount = 3;
    f.avSyncOffsetMs = 0.0f;
    for (int i = 0; i < AudioFeatureFrame::numBars; ++i)
    {
        const float v = 0.5f + 0.45f * std::sin ((float) i * 0.21f * seed + seed);
        f.spectrum[i] = juce::jlimit (0.0f, 1.0f, v * (1.0f - (float) i / 200.0f));
        f.spectrumPeaks[i] = juce::jmin (1.0f, f.spectrum[i] + 0.08f);
    }
    for (int i = 0; i < AudioFeatureFrame::waveformSize; ++i)
    {
        const float ph = (float) i / 512.0f * 6.2831853f;
        f.waveformLeft[i] = 0.6f * std::sin (ph * 3.0f * seed + 0.4f) + 0.15f * std::sin (ph * 17.0f);
        f.waveformRight[i] = 0.5f * std::sin (ph * 3.0f * seed + 1.1f);
    }
    return f;
}

/** A frame of silence as the analyser leaves it before any audio. */
inline AudioFeatureFrame makeSilentFrame()
{
    AudioFeatureFrame f;
    std::memset (&f, 0, sizeof (f));
    f.peakDb = -100.0f;
    f.loudnessDb = -70.0f;
    f.correlation = 0.0f;
    return f;
}

inline ColorPalette testPalette() { return PresetManager::getPalette (0, 0.0f, 1.0f, 1.0f); }
} // namespace gwk::test
