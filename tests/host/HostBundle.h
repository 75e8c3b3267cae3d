// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace gwk::test
{
/** The .vst3 bundle the host tests load: this build's, or the one AURALITH_TEST_VST3_BUNDLE names
    (to run the same host models against another build of the plug-in). */
inline juce::File pluginBundle()
{
    const auto* other = std::getenv ("AURALITH_TEST_VST3_BUNDLE");
    return juce::File (other != nullptr && *other != 0 ? juce::String::fromUTF8 (other) : juce::String (AURALITH_VST3_BUNDLE));
}

/** Runs `body` on a thread of its own, as a host's thread, and waits for it to end. A body that has
    not ended after `seconds` (a hang: a plug-in waiting for a host that waits for it) ends the test
    program with a message, since the threads involved can never be joined. */
inline void runWithHangGuard (const char* what, int seconds, std::function<void()> body)
{
    struct Done
    {
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    std::thread thread ([done, body = std::move (body)] {
        body();
        const std::lock_guard<std::mutex> lock (done->mutex);
        done->done = true;
        done->condition.notify_all();
    });
    std::unique_lock<std::mutex> lock (done->mutex);
    if (! done->condition.wait_for (lock, std::chrono::seconds (seconds), [&] { return done->done; }))
    {
        std::fprintf (stderr, "HANG: %s did not end within %d s\n", what, seconds);
        std::fflush (stderr);
        std::abort();
    }
    lock.unlock();
    thread.join();
}
} // namespace gwk::test
