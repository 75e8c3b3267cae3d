// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace gwk::test
{
/** True when this test program counts heap allocations (not under ThreadSanitizer, which owns malloc). */
bool allocationCountingAvailable();

/** Counts the heap allocations (malloc, calloc, realloc, and so operator new) made by the calling
    thread while it exists. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();
    long count() const;

private:
    long startCount;
};
} // namespace gwk::test
