// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The export session's soundtrack writer; included by the session's own sources only.
#include "delivery/VideoExporter.h"
#include "timeline/TimelineModel.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace gwk
{
/** A thread that writes the soundtrack's WAV mixdown through a descriptor it owns, block by
    block, asking before each block whether to stop: an hour is about 1 GB, which the thread that
    drives the session (a window's message thread) must not wait for. It reads the timeline only
    through its locked offline render, as the frames do. */
class VideoExportSession::MixdownWriter
{
public:
    MixdownWriter (const TimelineModel& timeline, int descriptor, double startSeconds, double endSeconds, double rate,
                   std::function<bool()> shouldStopAsked);

    /** Stops the writing (within one block) and waits for the thread. */
    ~MixdownWriter();

    /** Waits at most `timeoutMs` for the end; true once the mixdown is written, stopped or failed. */
    bool waitUntilDone (int timeoutMs);

    /** The share written so far, 0 to 1. */
    double getProgress() const noexcept
    {
        return expectedBytes > 0 ? std::min (1.0, (double) bytesWritten.load() / (double) expectedBytes) : 0.0;
    }

    // Read once waitUntilDone returned true.
    bool written = false, stopped = false;
    int writeError = 0;

private:
    void run (const TimelineModel& timeline, int descriptor, double startSeconds, double endSeconds, double rate);

    const juce::int64 expectedBytes;
    const std::function<bool()> askStop;
    std::atomic<juce::int64> bytesWritten { 0 };
    std::atomic<bool> abandoned { false };
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread thread;
};
} // namespace gwk
