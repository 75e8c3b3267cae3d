// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimelineModel.h"
#include <cmath>

namespace gwk
{
void TimelineModel::renderTransportAudioBlock (juce::AudioBuffer<float>& buffer, double sampleRate)
{
    if (sampleRate <= 0.0 || ! isPlaying.load())
        return;

    buffer.clear();
    const double total = getTotalDurationSeconds();
    double p = playheadSeconds.load() + buffer.getNumSamples() / sampleRate;
    if (p >= total)
    {
        if (loopPlayback.load())
            p = std::fmod (p, std::max (total, 1.0));
        else
        {
            isPlaying.store (false);
            p = total;
        }
    }
    playheadSeconds.store (p);
}
} // namespace gwk
