// Platform layer: counting semaphores.
//
// The count is a futex word: posting and taking a unit that is there are one
// atomic instruction each, and the kernel is entered only to sleep on an
// empty semaphore and to wake a sleeper. The maximum is checked in the same
// atomic step as the post, whatever it is. Timed waits sleep against one
// deadline on the monotonic clock, so setting the wall clock disturbs no
// wait, and a wait interrupted by a signal resumes with the time that
// remains. The object lives in storage of the caller's.
#ifndef ZAROROVE_PLATFORM_SEMAPHORE_H
#define ZAROROVE_PLATFORM_SEMAPHORE_H

#include <atomic>
#include <cstdint>

namespace Olvex {
namespace Platform {

/// The largest maximum count a semaphore can have.
const int kSemaphoreMaxCount = 0x7FFFFFFF;
/// A time-out that waits without limit.
const unsigned int kWaitForever = 0xFFFFFFFFu;

/// The count and the number of sleepers share one 64-bit word, so that a
/// post learns in its own atomic step whether anyone sleeps, and a sleeper
/// takes its unit and stops counting itself in one step. The kernel sleeps
/// on the count half (the low 32 bits).
/// The word has a cache line of its own: what is only read (the maximum, the
/// owner's record) stays apart from what every post and pend writes.
struct SemaphoreObject {
    uint32_t maximum;
    alignas(64) std::atomic<uint64_t> data; // low 32 bits: units available; high 32 bits: sleepers
    char pad[64 - sizeof(std::atomic<uint64_t>)];
};

const uint64_t kSemaphoreSleeper = uint64_t(1) << 32;

inline uint32_t semaphoreUnits(uint64_t data) { return static_cast<uint32_t>(data); }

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
    uint64_t data = semaphore->data.load(std::memory_order_relaxed);
    while (semaphoreUnits(data) > 0) {
        if (semaphore->data.compare_exchange_weak(data, data - 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed))
            return true;
    }
    return false;
}

/// Takes one unit, waiting at most `timeoutMs` milliseconds (kWaitForever:
/// without limit, 0: not at all). True when a unit was taken; false on
/// time-out.
inline bool waitSemaphore(SemaphoreObject* semaphore, unsigned int timeoutMs) {
    if (timeoutMs == 0)
        return tryTakeSemaphore(semaphore);
    // One attempt; under contention the waiter goes the slow way, where it
    // counts itself a sleeper and retries, sleeping while the count is 0.
    uint64_t data = semaphore->data.load(std::memory_order_relaxed);
    if (semaphoreUnits(data) > 0 &&
        semaphore->data.compare_exchange_weak(data, data - 1, std::memory_order_acquire, std::memory_order_relaxed))
        return true;
    return Detail::sleepOnSemaphore(semaphore, timeoutMs);
}

/// Adds one unit; false, changing nothing, when the count would exceed the
/// maximum.
inline bool postSemaphore(SemaphoreObject* semaphore) {
    uint64_t data;
    if (semaphore->maximum == static_cast<uint32_t>(kSemaphoreMaxCount)) {
        // One atomic add that cannot fail under contention; a post that finds
        // the count at the maximum takes its unit back. The count half never
        // carries into the sleepers half: it stays below 2^31 plus the number
        // of posters. (At the maximum, a post racing another failing post
        // and a pend may fail as well; 2^31 units are not a working count.)
        data = semaphore->data.fetch_add(1, std::memory_order_release);
        if (semaphoreUnits(data) >= semaphore->maximum) {
            semaphore->data.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
    } else {
        data = semaphore->data.load(std::memory_order_relaxed);
        do {
            if (semaphoreUnits(data) >= semaphore->maximum)
                return false;
        } while (!semaphore->data.compare_exchange_weak(data, data + 1, std::memory_order_release,
                                                        std::memory_order_relaxed));
    }
    if (data >= kSemaphoreSleeper) // someone sleeps, or is about to
        Detail::wakeSemaphoreWaiter(semaphore);
    return true;
}

/// The current count (for tests and diagnostics).
inline int semaphoreCount(SemaphoreObject* semaphore) {
    return static_cast<int>(semaphoreUnits(semaphore->data.load(std::memory_order_relaxed)));
}

} // namespace Platform
} // namespace Olvex

#endif
