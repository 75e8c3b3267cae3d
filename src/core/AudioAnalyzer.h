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

/** Turns the audio handed over by the audio threads into one AudioFeatureFrame per visual frame.

    Producers (one at a time) call pushAudioBlock and triggerMidiNote; the consumer calls
    processNextVisualFrame. Nothing is allocated after construction. */
class AudioAnalyzer
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder; // 2048
    static constexpr int ringSize = 32768;
    static constexpr int ringMask = ringSize - 1;
    static constexpr int maxDelaySamples = 30719;

    AudioAnalyzer();

    /** Takes the rate when it is above 8000 Hz and clears the histories and the beat detector
        (not the frame, the FIFO's unread samples, the pending MIDI level or the beat count). */
    void prepare (double newSampleRate);

    /** Audio thread: hands a block (channel 0 left, channel 1 or 0 right) to the FIFO, scaled by gain. */
    void pushAudioBlock (const juce::AudioBuffer<float>& buffer, float gain) noexcept;

    /** Audio thread: a note-on; the velocity (clamped to 0..1) waits for the next step. */
    void triggerMidiNote (int noteNumber, float velocity) noexcept;

    /** Consumer: drains the FIFO and computes the next frame (valid until the next call). */
    const AudioFeatureFrame& processNextVisualFrame (float reactivity, float smoothing, float beatSensitivity,
                                                     float subGain, float bassGain, float lowMidGain,
                                                     float highMidGain, float airGain, float avSyncOffsetMs);

    double getSampleRate() const noexcept { return sampleRate; }
    const AudioFeatureFrame& getCurrentFrame() const noexcept { return currentFrame; }

    LockFreeAudioFifo& getFifo() noexcept { return fifo; }

    /** Ring position of the next sample the drain writes (consumer thread). */
    int getHistoryWritePosition() const noexcept { return historyWritePos; }

private:
    void drainFifo() noexcept;
    void performFFTAndComputeBands (float reactivity, float smoothing, float beatSensitivity, float subGain,
                                    float bassGain, float lowMidGain, float highMidGain, float airGain,
                                    float avSyncOffsetMs) noexcept;

    double sampleRate = 48000.0;
    LockFreeAudioFifo fifo;
    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, true, 0.0f };
    std::vector<float> monoHistory, leftHistory, rightHistory;
    int historyWritePos = 0;
    std::vector<float> fftBuffer;

public:
    AudioFeatureFrame currentFrame {};

private:
    float onsetMean = 0.01f;
    float onsetDeviation = 0.01f;
    float prevLowEnergy = 0.0f;
    float prevHighMidEnergy = 0.0f;
    int framesSinceBeat = 100;
    std::atomic<float> pendingMidiVelocity { 0.0f };
};
} // namespace gwk
