// SPDX-License-Identifier: GPL-3.0-or-later
// Interposes glibc's malloc family for this test program so that tests can prove a code path allocates
// nothing. Every allocation goes on to glibc's own allocator; only a per-thread counter is added.
#include "AllocationCounter.h"
#include <cstddef>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define AURALITH_COUNT_ALLOCATIONS 0
#else
#define AURALITH_COUNT_ALLOCATIONS 1
#endif

namespace
{
thread_local long allocationsOnThisThread = 0;
thread_local int countingDepth = 0;

inline void noteAllocation() noexcept
{
    if (countingDepth > 0)
        ++allocationsOnThisThread;
}
} // namespace

#if AURALITH_COUNT_ALLOCATIONS
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);

void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* ptr, size_t size)
{
    noteAllocation();
    return __libc_realloc (ptr, size);
}
}
#endif

namespace gwk::test
{
bool allocationCountingAvailable() { return AURALITH_COUNT_ALLOCATIONS != 0; }

ScopedAllocationCounter::ScopedAllocationCounter() : startCount (allocationsOnThisThread) { ++countingDepth; }
ScopedAllocationCounter::~ScopedAllocationCounter() { --countingDepth; }
long ScopedAllocationCounter::count() const { return allocationsOnThisThread - startCount; }
} // namespace gwk::test
