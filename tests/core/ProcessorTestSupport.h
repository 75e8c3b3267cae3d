// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/PluginProcessor.h"
#include <algorithm>
#include <vector>

namespace gwk::test
{
/** Reads back (and consumes) the left channel of what the processor pushed into the analyser's FIFO. */
inline std::vector<float> drainLeft (GlowdeckProcessor& p)
{
    auto& fifo = p.analyzer.getFifo();
    const int n = fifo.abstractFifo.getNumReady();
    std::vector<float> out ((size_t) n);
    int s1, z1, s2, z2;
    fifo.abstractFifo.prepareToRead (n, s1, z1, s2, z2);
    std::copy_n (fifo.leftBuffer.begin() + s1, z1, out.begin());
    std::copy_n (fifo.leftBuffer.begin() + s2, z2, out.begin() + z1);
    fifo.abstractFifo.finishedRead (z1 + z2);
    return out;
}
} // namespace gwk::test
