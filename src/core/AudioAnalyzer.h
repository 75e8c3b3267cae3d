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

    /** A film's frame (the only producer and consumer, with no A/V offset): the frame's whole
        stretch of sound, scaled by gain, goes straight into the history (any length: it does not
        pass through the FIFO) and the next frame is computed from all of it. A stretch no longer
        than the analysis block is analysed as processNextVisualFrame does; a longer one in blocks
        overlapping by half that reach back to its first sample, each frequency taking its
        strongest block (the level and stereo image the loudest block's), so a sound anywhere in the
        stretch reaches the frame whatever the frame rate and sample rate. */
    const AudioFeatureFrame& processFilmFrame (const juce::AudioBuffer<float>& stretch, float gain, float reactivity,
                                               float smoothing, float beatSensitivity, float subGain, float bassGain,
                                               float lowMidGain, float highMidGain, float airGain);

    double getSampleRate() const noexcept { return sampleRate; }
    const AudioFeatureFrame& getCurrentFrame() const noexcept { return currentFrame; }

    LockFreeAudioFifo& getFifo() noexcept { return fifo; }

    /** Ring position of the next sample the drain writes (consumer thread). */
    int getHistoryWritePosition() const noexcept { return historyWritePos; }

private:
    /** Sums over one analysis block, for the level and the stereo image. */
    struct BlockSums
    {
        float peak = 0.0f, mono2 = 0.0f, mid2 = 0.0f, side2 = 0.0f, lr = 0.0f, l2 = 0.0f, r2 = 0.0f;
    };

    void drainFifo() noexcept;
    void writeToHistory (const float* left, const float* right, int count) noexcept;
    /** The block of fftSize samples that ends before ring position `end` (unmasked): its sums, and
        its magnitude spectrum in fftBuffer. */
    BlockSums analyseBlock (int end) noexcept;
    void performFFTAndComputeBands (float reactivity, float smoothing, float beatSensitivity, float subGain,
                                    float bassGain, float lowMidGain, float highMidGain, float airGain,
                                    float avSyncOffsetMs) noexcept;
    /** The frame from the sums and the spectrum in fftBuffer; `end` is one past the newest sample. */
    void computeFeatures (const BlockSums& sums, int end, float reactivity, float smoothing, float beatSensitivity,
                          float subGain, float bassGain, float lowMidGain, float highMidGain, float airGain,
                          float avSyncOffsetMs) noexcept;

    double sampleRate = 48000.0;
    LockFreeAudioFifo fifo;
    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, true, 0.0f };
    std::vector<float> monoHistory, leftHistory, rightHistory;
    int historyWritePos = 0;
    std::vector<float> fftBuffer;
    std::vector<float> strongestSpectrum; // a film frame's strongest magnitude of each bin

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
