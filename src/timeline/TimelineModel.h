// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>

namespace gwk
{
/** The timeline document. For now only the transport fields and the audio render entry point. */
class TimelineModel
{
public:
    TimelineModel() = default;

    /** Fills the buffer with the timeline mix at the playhead and advances the playhead, while playing. */
    void renderTransportAudioBlock (juce::AudioBuffer<float>& buffer, double sampleRate);

    double getTotalDurationSeconds() const { return 16.0; }

    // Transport fields: read and written without the model's lock.
    std::atomic<bool> isPlaying { false };
    std::atomic<bool> loopPlayback { false };
    std::atomic<double> playheadSeconds { 0.0 };
    std::atomic<int> selectedTrackIndex { 0 };
    std::atomic<int> visualLayeringMode { 1 };
};
} // namespace gwk
