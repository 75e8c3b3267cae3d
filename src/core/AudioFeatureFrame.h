// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace gwk
{
/** One analysed visual frame. Plain record; every field is rewritten by each analysis step. */
struct AudioFeatureFrame
{
    static constexpr int numBars = 128;
    static constexpr int historyRows = 32;
    static constexpr int historyCols = 64;
    static constexpr int waveformSize = 512;

    float bandSub;       // 0..2, below 60 Hz
    float bandBass;      // 0..2, 60..250 Hz
    float bandLowMid;    // 0..2, 250..2000 Hz
    float bandHighMid;   // 0..2, 2000..6000 Hz
    float bandAir;       // 0..2, 6000..20000 Hz
    float rms;           // smoothed RMS x reactivity
    float peakDb;        // -100..
    float loudnessDb;    // -70..0
    float stereoWidth;   // 0..1
    float correlation;   // -1..1
    float spectralCentroid; // 0..1 (log scale, 40 Hz..12 kHz)
    float beatEnvelope;  // 0..1
    bool isBeat;
    int beatCount;
    float midiTrigger;   // 0..1
    float onsetFlux;
    float avSyncOffsetMs;
    float spectrum[numBars];
    float spectrumPeaks[numBars];
    float spectrumHistory[historyRows][historyCols]; // row 0 is the newest
    float waveformLeft[waveformSize];
    float waveformRight[waveformSize];
};
} // namespace gwk
