// Platform layer: counting semaphores.
//
// A semaphore is one 64-bit word in storage of the caller's: its low half
// holds the units, and waiters sleep on that half in the kernel (a futex);
// its high half counts the waiters that may be asleep. A post is one
// compare-and-swap that adds a unit unless the count is at the maximum (so
// the count never exceeds it, for any maximum, with no lock), and it enters
// the kernel only when the same word shows a waiter. A take is one
// compare-and-swap that removes a unit. A waiter that finds no unit counts
// itself in, sleeps while the count is 0, and takes its unit and counts
// itself out in one step; it enters the kernel only to sleep. A post wakes
// one sleeper. The uncontended post and take are inline: they are the hot
// path of every semaphore of the library, and a call layer here would cost
// as much as the operation.
//
// Timed waits sleep against one absolute deadline on the monotonic clock,
// read only when no unit is there, so setting the wall clock disturbs no
// wait, and a wait that a signal interrupts goes on with the time that
// remains. A wait whose time runs out takes a unit that is there by then.
//
// The waits (all but a wait of 0 ms) are cancellation points, as sem_wait
// is. A cancellation asked for before the wait acts at its start, also when
// a unit is there: a thread asked to end ends at its next wait even when the
// semaphore never runs dry (a worker that takes posted work in a loop),
// which costs one call of pthread_testcancel on the uncontended path. A
// thread cancelled while it sleeps ends there: the sleeping system call runs
// with asynchronous cancellation, switched on just around it (as the C
// library does for its own cancellation points), and the take is done only
// after it is switched off again, so a cancellation never strikes between a
// take and its return. A waiter that a cancellation ends takes no unit and
// counts itself out; when a unit is there and other waiters remain, it wakes
// one of them, so a post's wake-up that came to it just before the
// cancellation is passed on rather than lost. A wait of 0 ms (and
// tryTakeSemaphore) is no cancellation point.
//
// A post is a release and a successful take an acquire on the word, so what
// a poster wrote before its post is seen by the thread that takes its unit.
// ThreadSanitizer sees that edge in the atomic instructions themselves (they
// are instrumented where this header is compiled), so it checks the orders
// that the code really uses; an annotation of its own would only hide a
// wrong order from it. No call of the C library's semaphores
// is made, so no interceptor of the tool stands in a wait that a
// cancellation unwinds.
//
// fork(): the semaphore is plain memory. In the child it keeps its count,
// and the waiters of threads that stayed behind stay counted: each post
// there then makes one needless wake-up call, and nothing else changes.
#ifndef ZAROROVE_PLATFORM_SEMAPHORE_H
#define ZAROROVE_PLATFORM_SEMAPHORE_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace Olvex {
namespace Platform {

/// The largest maximum count a semaphore can have.
const int kSemaphoreMaxCount = 0x7FFFFFFF;
/// A time-out that waits without limit.
const unsigned int kWaitForever = 0xFFFFFFFFu;

/// The semaphore's word has a cache line of its own, apart from what
/// surrounds the object in its owner's record.
struct SemaphoreObject {
    // Low half: the units (the kernel sleeps waiters on it). High half: the
    // waiters that may sleep.
    alignas(64) std::atomic<uint64_t> word;
    uint32_t maximum; // 1 to kSemaphoreMaxCount
};

/// Makes `semaphore` (storage of the caller's) a counting semaphore with
/// `initialCount` units and at most `maximumCount` (1 to kSemaphoreMaxCount);
/// false when the counts are out of range.
bool initSemaphore(SemaphoreObject* semaphore, int initialCount, int maximumCount);
/// Ends a semaphore that nobody waits on (the storage stays the caller's);
/// null is ignored.
void finishSemaphore(SemaphoreObject* semaphore);

namespace Detail {

const uint64_t kSemaphoreOneWaiter = uint64_t(1) << 32;

inline uint32_t semaphoreUnits(uint64_t word) { return static_cast<uint32_t>(word); }
inline uint32_t semaphoreWaiters(uint64_t word) { return static_cast<uint32_t>(word >> 32); }

// The wait of waitSemaphore when no unit was there (timeoutMs not 0).
bool waitSemaphoreSlow(SemaphoreObject* semaphore, unsigned int timeoutMs);
// Wakes one thread sleeping on the semaphore.
void wakeSemaphoreWaiter(SemaphoreObject* semaphore);

} // namespace Detail

/// Takes a unit when one is there, without waiting.
inline bool tryTakeSemaphore(SemaphoreObject* semaphore) {
    uint64_t word = semaphore->word.load(std::memory_order_relaxed);
    while (Detail::semaphoreUnits(word) != 0) {
        if (__builtin_expect(semaphore->word.compare_exchange_weak(word, word - 1, std::memory_order_acquire,
                                                                   std::memory_order_relaxed),
                             1))
            return true;
    }
    return false;
}

/// Takes one unit, waiting at most `timeoutMs` milliseconds (kWaitForever:
/// without limit, 0: not at all). True when a unit was taken; false on
/// time-out (or when the system refuses the wait).
inline bool waitSemaphore(SemaphoreObject* semaphore, unsigned int timeoutMs) {
    if (timeoutMs == 0)
        return tryTakeSemaphore(semaphore);
    pthread_testcancel();
    return tryTakeSemaphore(semaphore) || Detail::waitSemaphoreSlow(semaphore, timeoutMs);
}

/// Adds one unit; false, changing nothing, when the count is at the maximum.
inline bool postSemaphore(SemaphoreObject* semaphore) {
    const uint32_t maximum = semaphore->maximum;
    uint64_t word = semaphore->word.load(std::memory_order_relaxed);
    do {
        if (__builtin_expect(Detail::semaphoreUnits(word) >= maximum, 0))
            return false;
    } while (__builtin_expect(!semaphore->word.compare_exchange_weak(word, word + 1, std::memory_order_release,
                                                                     std::memory_order_relaxed),
                              0));
    if (__builtin_expect(Detail::semaphoreWaiters(word) != 0, 0))
        Detail::wakeSemaphoreWaiter(semaphore);
    return true;
}

/// The current count (for tests and diagnostics).
inline int semaphoreCount(SemaphoreObject* semaphore) {
    return static_cast<int>(Detail::semaphoreUnits(semaphore->word.load(std::memory_order_relaxed)));
}

/// The threads inside a wait that found no unit, asleep or about to be (for
/// tests and diagnostics).
inline int semaphoreWaiterCount(SemaphoreObject* semaphore) {
    return static_cast<int>(Detail::semaphoreWaiters(semaphore->word.load(std::memory_order_relaxed)));
}

/// Test seam: called (when not null) by a waiter that a post has woken, or
/// whose sleep ended otherwise, before it tries to take a unit; it runs with
/// the thread's cancellation as the caller had it, so a hook that reaches a
/// cancellation point lets a test cancel a waiter right after its wake-up.
typedef void (*SemaphoreWakeHook)(SemaphoreObject* semaphore);
void setSemaphoreWakeHook(SemaphoreWakeHook hook);

} // namespace Platform
} // namespace Olvex

#endif
