// SPDX-License-Identifier: GPL-3.0-or-later
// Interposes glibc's blocking thread calls for this test program so that a test can prove a code path
// never waits for another thread. Every call goes on to glibc's own function; only a per-thread
// counter is added.
#include "BlockingCallCounter.h"
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <atomic>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define AURALITH_COUNT_BLOCKING_CALLS 0
#else
#define AURALITH_COUNT_BLOCKING_CALLS 1
#endif

namespace
{
thread_local long blockingCallsOnThisThread = 0;
thread_local int countingDepth = 0;

inline void noteBlockingCall() noexcept
{
    if (countingDepth > 0)
        ++blockingCallsOnThisThread;
}

/** glibc's own function of that name (looked up once; the lookup takes none of the calls counted). */
template <typename Fn>
Fn real (std::atomic<void*>& cache, const char* name) noexcept
{
    auto* fn = cache.load (std::memory_order_acquire);
    if (fn == nullptr)
    {
        fn = dlsym (RTLD_NEXT, name);
        cache.store (fn, std::memory_order_release);
    }
    return reinterpret_cast<Fn> (fn);
}
} // namespace

#if AURALITH_COUNT_BLOCKING_CALLS
// The exception specification follows glibc's declaration (cancellation points may throw).
#define AURALITH_FORWARD(ret, name, params, args, spec)                                                    \
    extern "C" ret name params spec                                                                         \
    {                                                                                                       \
        static std::atomic<void*> cache { nullptr };                                                        \
        noteBlockingCall();                                                                                 \
        return real<ret (*) params> (cache, #name) args;                                                    \
    }

AURALITH_FORWARD (int, pthread_mutex_lock, (pthread_mutex_t * m), (m), noexcept)
AURALITH_FORWARD (int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l), noexcept)
AURALITH_FORWARD (int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l), noexcept)
AURALITH_FORWARD (int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m), )
AURALITH_FORWARD (int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t), )
AURALITH_FORWARD (int, sem_wait, (sem_t * s), (s), )
AURALITH_FORWARD (int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t), )
AURALITH_FORWARD (int, sched_yield, (), (), noexcept)
#undef AURALITH_FORWARD
#endif

namespace gwk::test
{
bool blockingCallCountingAvailable() { return AURALITH_COUNT_BLOCKING_CALLS != 0; }

ScopedBlockingCallCounter::ScopedBlockingCallCounter() : startCount (blockingCallsOnThisThread) { ++countingDepth; }
ScopedBlockingCallCounter::~ScopedBlockingCallCounter() { --countingDepth; }
long ScopedBlockingCallCounter::count() const { return blockingCallsOnThisThread - startCount; }
} // namespace gwk::test
