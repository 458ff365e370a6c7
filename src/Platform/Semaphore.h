// Platform layer: counting semaphores.
//
// The count is one futex word: posting and taking a unit that is there are
// one atomic instruction each, and the kernel is entered only to sleep on an
// empty semaphore and to wake a sleeper. The maximum is checked in the same
// atomic step as the post, whatever it is. Timed waits sleep against one
// deadline on the monotonic clock, so setting the wall clock disturbs no
// wait, and a wait interrupted by a signal resumes with the time that
// remains. The object lives in storage of the caller's.
#ifndef ZAROROVE_PLATFORM_SEMAPHORE_H
#define ZAROROVE_PLATFORM_SEMAPHORE_H

#include <atomic>

namespace Olvex {
namespace Platform {

/// The largest maximum count a semaphore can have.
const int kSemaphoreMaxCount = 0x7FFFFFFF;
/// A time-out that waits without limit.
const unsigned int kWaitForever = 0xFFFFFFFFu;

struct SemaphoreObject {
    std::atomic<int> count;   // units available
    std::atomic<int> waiters; // threads asleep or about to sleep on `count`
    int maximum;
};

/// Makes `semaphore` (storage of the caller's) a counting semaphore with
/// `initialCount` units and at most `maximumCount` (1 to kSemaphoreMaxCount);
/// false when the counts are out of range.
bool initSemaphore(SemaphoreObject* semaphore, int initialCount, int maximumCount);
/// Ends a semaphore that nobody waits on (the storage stays the caller's).
inline void finishSemaphore(SemaphoreObject*) {}

namespace Detail {
bool sleepOnSemaphore(SemaphoreObject* semaphore, unsigned int timeoutMs); // empty: wait
void wakeSemaphoreWaiter(SemaphoreObject* semaphore);
} // namespace Detail

/// Takes a unit when one is there, without waiting.
inline bool tryTakeSemaphore(SemaphoreObject* semaphore) {
    int count = semaphore->count.load(std::memory_order_relaxed);
    while (count > 0) {
        if (semaphore->count.compare_exchange_weak(count, count - 1, std::memory_order_seq_cst,
                                                   std::memory_order_relaxed))
            return true;
    }
    return false;
}

/// Takes one unit, waiting at most `timeoutMs` milliseconds (kWaitForever:
/// without limit, 0: not at all). True when a unit was taken; false on
/// time-out.
inline bool waitSemaphore(SemaphoreObject* semaphore, unsigned int timeoutMs) {
    if (tryTakeSemaphore(semaphore))
        return true;
    return timeoutMs != 0 && Detail::sleepOnSemaphore(semaphore, timeoutMs);
}

/// Adds one unit; false, changing nothing, when the count would exceed the
/// maximum.
inline bool postSemaphore(SemaphoreObject* semaphore) {
    int count = semaphore->count.load(std::memory_order_relaxed);
    do {
        if (count >= semaphore->maximum)
            return false;
    } while (!semaphore->count.compare_exchange_weak(count, count + 1, std::memory_order_seq_cst,
                                                     std::memory_order_relaxed));
    // A sleeper counts itself in `waiters` before it looks at the count, so
    // either it sees this unit or this post sees it (both steps seq_cst).
    if (semaphore->waiters.load(std::memory_order_seq_cst) > 0)
        Detail::wakeSemaphoreWaiter(semaphore);
    return true;
}

/// The current count (for tests and diagnostics).
inline int semaphoreCount(SemaphoreObject* semaphore) { return semaphore->count.load(std::memory_order_relaxed); }

} // namespace Platform
} // namespace Olvex

#endif
