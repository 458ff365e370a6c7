#include "Platform/Semaphore.h"
#include "Platform/Deadline_POSIX.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace Olvex {
namespace Platform {

static_assert(std::atomic<uint64_t>::is_always_lock_free && sizeof(std::atomic<uint64_t>) == sizeof(uint64_t),
              "the semaphore's word is one 64-bit word");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the kernel sleeps on the low half of the word, its first four bytes");

namespace {

using Detail::kSemaphoreOneWaiter;
using Detail::semaphoreUnits;
using Detail::semaphoreWaiters;

std::atomic<SemaphoreWakeHook> g_wakeHook{nullptr};

uint32_t* unitsHalf(SemaphoreObject* semaphore) { return reinterpret_cast<uint32_t*>(&semaphore->word); }

// Sleeps while `units`, the low half of a semaphore's word, is 0: until
// woken, interrupted by a signal or (deadline not null) until the absolute
// deadline on the monotonic clock. 0 when woken (or for no reason), else the
// error number (EAGAIN: a unit came before the sleep, EINTR, ETIMEDOUT).
//
// A raw system call is no cancellation point, so the sleep runs with
// asynchronous cancellation: a thread cancelled while asleep ends here, and
// one whose cancellation was asked for before ends when it is switched on.
// Nothing in the asynchronous stretch may be left half done: it holds only
// the switch, the system call, the read of errno and the switch back
// (pthread_setcanceltype is safe under asynchronous cancellation). This
// function has no cleanup of its own, so a cancellation that strikes
// anywhere inside it unwinds through it to its caller's call, whose cleanup
// runs; it is kept out of line so that it stays so, and out of the
// sanitizers' instrumentation, which would add calls of their run-time to
// that stretch (and, under ThreadSanitizer, a cleanup).
__attribute__((noinline, no_sanitize("address", "thread", "undefined"))) int
sleepCancellable(uint32_t* units, const timespec* deadline) {
    int type = PTHREAD_CANCEL_DEFERRED;
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &type);
    long result =
        ::syscall(SYS_futex, units, FUTEX_WAIT_BITSET_PRIVATE, 0u, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    int error = result == 0 ? 0 : errno;
    pthread_setcanceltype(type, &type);
    return error;
}

// One waiter counted in for the time of its wait. A waiter that a
// cancellation unwinds out of its sleep counts itself out here, and passes a
// wake-up on that may have come to it: when a unit is there and other
// waiters remain, one of them is woken (at worst for nothing).
class WaiterScope {
public:
    explicit WaiterScope(SemaphoreObject* semaphore) : m_semaphore(semaphore) {}
    ~WaiterScope() {
        if (!m_counted)
            return;
        uint64_t word = m_semaphore->word.fetch_sub(kSemaphoreOneWaiter, std::memory_order_relaxed) -
                        kSemaphoreOneWaiter;
        if (semaphoreUnits(word) != 0 && semaphoreWaiters(word) != 0)
            Detail::wakeSemaphoreWaiter(m_semaphore);
    }
    // The waiter has counted itself out in the step that ended its wait.
    void countedOut() { m_counted = false; }
    WaiterScope(const WaiterScope&) = delete;
    WaiterScope& operator=(const WaiterScope&) = delete;

private:
    SemaphoreObject* m_semaphore;
    bool m_counted = true;
};

// Takes a unit when `word` (the semaphore's word as last seen) shows one,
// counting the caller out of the waiters in the same step; `word` is kept
// up to date.
bool takeAsWaiter(SemaphoreObject* semaphore, uint64_t& word) {
    while (semaphoreUnits(word) != 0) {
        if (semaphore->word.compare_exchange_weak(word, word - 1 - kSemaphoreOneWaiter, std::memory_order_acquire,
                                                  std::memory_order_relaxed))
            return true;
    }
    return false;
}

// The wait ends without sleeping again (its time ran out, or the system
// refused the sleep): a unit that is there now is taken, else the caller is
// counted out. True when a unit was taken.
bool lastTake(SemaphoreObject* semaphore, uint64_t word) {
    for (;;) {
        if (takeAsWaiter(semaphore, word))
            return true;
        if (semaphore->word.compare_exchange_weak(word, word - kSemaphoreOneWaiter, std::memory_order_relaxed,
                                                  std::memory_order_relaxed))
            return false;
    }
}

} // namespace

bool initSemaphore(SemaphoreObject* semaphore, int initialCount, int maximumCount) {
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount)
        return false;
    semaphore->maximum = static_cast<uint32_t>(maximumCount);
    semaphore->word.store(static_cast<uint64_t>(initialCount), std::memory_order_relaxed);
    return true;
}

void finishSemaphore(SemaphoreObject*) {
    // Plain memory: nothing to give back.
}

void setSemaphoreWakeHook(SemaphoreWakeHook hook) { g_wakeHook.store(hook, std::memory_order_release); }

namespace Detail {

bool waitSemaphoreSlow(SemaphoreObject* semaphore, unsigned int timeoutMs) {
    // One absolute deadline: a wait that a signal interrupts goes on with
    // the time that remains.
    timespec deadline = {};
    const timespec* until = nullptr;
    if (timeoutMs != kWaitForever) {
        deadline = deadlineAfter(CLOCK_MONOTONIC, timeoutMs);
        until = &deadline;
    }
    uint64_t word = semaphore->word.fetch_add(kSemaphoreOneWaiter, std::memory_order_relaxed) + kSemaphoreOneWaiter;
    WaiterScope scope(semaphore);
    for (;;) {
        if (takeAsWaiter(semaphore, word)) {
            scope.countedOut();
            return true;
        }
        // Sleeps only while the count is still 0; a post after the look
        // above changes it, and the kernel then returns at once.
        const int error = sleepCancellable(unitsHalf(semaphore), until);
        if (SemaphoreWakeHook hook = g_wakeHook.load(std::memory_order_acquire))
            hook(semaphore);
        word = semaphore->word.load(std::memory_order_relaxed);
        if (error == 0 || error == EAGAIN || error == EINTR)
            continue; // woken or interrupted: try again (with the same deadline)
        // ETIMEDOUT, or a sleep that the system refuses.
        scope.countedOut();
        return lastTake(semaphore, word);
    }
}

void wakeSemaphoreWaiter(SemaphoreObject* semaphore) {
    ::syscall(SYS_futex, unitsHalf(semaphore), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace Detail

} // namespace Platform
} // namespace Olvex
