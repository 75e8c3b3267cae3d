// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace gwk::test
{
/** True when this test program counts blocking calls (not under the sanitizers, which own them). */
bool blockingCallCountingAvailable();

/** Counts the calls the calling thread makes, while it exists, that may wait for another thread:
    taking a mutex (the framework's critical sections, std::mutex, the message queue's lock), a
    read-write lock, waiting on a condition or semaphore, and yielding (how a spin lock waits).
    Trying a lock is not counted: it never waits. */
class ScopedBlockingCallCounter
{
public:
    ScopedBlockingCallCounter();
    ~ScopedBlockingCallCounter();
    long count() const;

private:
    long startCount;
};
} // namespace gwk::test
