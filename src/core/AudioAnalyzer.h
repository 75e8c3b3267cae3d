// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioFeatureFrame.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <atomic>
#include <vector>

namespace gwk
{
/** Single-producer / single-consumer stereo sample FIFO between the audio threads and the stage. */
class LockFreeAudioFifo
{
public:
    static constexpr int capacity = 32768;

    LockFreeAudioFifo();

    /** Copies count samples (right may be null: left is used twice). Samples beyond the free space are dropped. */
    void pushStereoSamples (const float* left, const float* right, int count) noexcept;

    juce::AbstractFifo abstractFifo { capacity };
    std::vector<float> leftBuffer, rightBuffer;
};

/** Turns the audio handed over by the audio threads into one AudioFeatureFrame per visual frame. */
class AudioAnalyzer
{
public:
    AudioAnalyzer();

    void prepare (double newSampleRate);
    void pushAudioBlock (const juce::AudioBuffer<float>& buffer, float gain) noexcept;
    void triggerMidiNote (int noteNumber, float velocity) noexcept;

    const AudioFeatureFrame& processNextVisualFrame (float reactivity, float smoothing, float beatSensitivity,
                                                     float subGain, float bassGain, float lowMidGain,
                                                     float highMidGain, float airGain, float avSyncOffsetMs);

    double getSampleRate() const noexcept { return sampleRate; }
    const AudioFeatureFrame& getCurrentFrame() const noexcept { return currentFrame; }

    LockFreeAudioFifo& getFifo() noexcept { return fifo; }

private:
    void drainFifo() noexcept;

    double sampleRate = 48000.0;
    LockFreeAudioFifo fifo;

public:
    AudioFeatureFrame currentFrame {};

private:
    std::atomic<float> pendingMidiVelocity { 0.0f };
};
} // namespace gwk
