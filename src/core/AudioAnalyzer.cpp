// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioAnalyzer.h"

namespace gwk
{
LockFreeAudioFifo::LockFreeAudioFifo() : leftBuffer ((size_t) capacity, 0.0f), rightBuffer ((size_t) capacity, 0.0f) {}

void LockFreeAudioFifo::pushStereoSamples (const float* left, const float* right, int count) noexcept
{
    if (count <= 0 || left == nullptr)
        return;
    if (right == nullptr)
        right = left;

    int start1, size1, start2, size2;
    abstractFifo.prepareToWrite (count, start1, size1, start2, size2);
    if (size1 > 0)
    {
        std::copy (left, left + size1, leftBuffer.begin() + start1);
        std::copy (right, right + size1, rightBuffer.begin() + start1);
    }
    if (size2 > 0)
    {
        std::copy (left + size1, left + size1 + size2, leftBuffer.begin() + start2);
        std::copy (right + size1, right + size1 + size2, rightBuffer.begin() + start2);
    }
    abstractFifo.finishedWrite (size1 + size2);
}

AudioAnalyzer::AudioAnalyzer()
{
    currentFrame.peakDb = -100.0f;
    currentFrame.loudnessDb = -70.0f;
    currentFrame.correlation = 1.0f;
}

void AudioAnalyzer::prepare (double newSampleRate)
{
    if (newSampleRate > 8000.0)
        sampleRate = newSampleRate;
}

void AudioAnalyzer::pushAudioBlock (const juce::AudioBuffer<float>& buffer, float gain) noexcept
{
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() <= 0 || n <= 0)
        return;
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : left;

    if (std::abs (gain - 1.0f) < 0.0001f)
    {
        fifo.pushStereoSamples (left, right, n);
        return;
    }

    float l[256], r[256];
    for (int pos = 0; pos < n; pos += 256)
    {
        const int chunk = std::min (256, n - pos);
        for (int i = 0; i < chunk; ++i)
        {
            l[i] = left[pos + i] * gain;
            r[i] = right[pos + i] * gain;
        }
        fifo.pushStereoSamples (l, r, chunk);
    }
}

void AudioAnalyzer::triggerMidiNote (int, float velocity) noexcept
{
    pendingMidiVelocity.store (juce::jlimit (0.0f, 1.0f, velocity));
}

void AudioAnalyzer::drainFifo() noexcept
{
    auto& f = fifo.abstractFifo;
    f.finishedRead (f.getNumReady());
}

const AudioFeatureFrame& AudioAnalyzer::processNextVisualFrame (float, float, float, float, float, float, float, float,
                                                                float avSyncOffsetMs)
{
    drainFifo();
    const float p = pendingMidiVelocity.exchange (0.0f);
    currentFrame.midiTrigger = p > 0.0f ? std::max (p, currentFrame.midiTrigger) : currentFrame.midiTrigger * 0.88f;
    currentFrame.avSyncOffsetMs = avSyncOffsetMs;
    return currentFrame;
}
} // namespace gwk
