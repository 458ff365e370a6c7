#include "Platform/Semaphore.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace Olvex {
namespace Platform {

static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t) && std::atomic<uint64_t>::is_always_lock_free,
              "the semaphore word is a plain 64-bit word");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the count is the first half of the word");

namespace {
// The futex word: the count half of the semaphore word.
int* word(SemaphoreObject* semaphore) { return reinterpret_cast<int*>(&semaphore->data); }
} // namespace

bool initSemaphore(SemaphoreObject* semaphore, int initialCount, int maximumCount) {
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount)
        return false;
    semaphore->data.store(static_cast<uint64_t>(initialCount), std::memory_order_relaxed);
    semaphore->maximum = static_cast<uint32_t>(maximumCount);
    return true;
}

namespace Detail {

bool sleepOnSemaphore(SemaphoreObject* semaphore, unsigned int timeoutMs) {
    struct timespec deadline;
    bool forever = timeoutMs == kWaitForever;
    if (!forever) {
        // One absolute deadline on the monotonic clock (FUTEX_WAIT_BITSET
        // measures against CLOCK_MONOTONIC unless told otherwise).
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            deadline.tv_sec += 1;
        }
    }
    // Count this thread among the sleepers; from then on every post sees it
    // and wakes one sleeper. The unit is taken and the sleeper uncounted in
    // one step.
    uint64_t data = semaphore->data.fetch_add(kSemaphoreSleeper, std::memory_order_relaxed) + kSemaphoreSleeper;
    for (;;) {
        if (semaphoreUnits(data) > 0) {
            if (semaphore->data.compare_exchange_weak(data, data - 1 - kSemaphoreSleeper, std::memory_order_acquire,
                                                      std::memory_order_relaxed))
                return true;
            continue;
        }
        // Sleeps only while the count is still 0; a signal, a spurious wake
        // or a unit taken by another thread leads back to the test above.
        long rc = syscall(SYS_futex, word(semaphore), FUTEX_WAIT_BITSET_PRIVATE, 0, forever ? nullptr : &deadline,
                          nullptr, FUTEX_BITSET_MATCH_ANY);
        bool timedOut = rc != 0 && errno == ETIMEDOUT;
        data = semaphore->data.load(std::memory_order_relaxed);
        if (timedOut) {
            // Last look: take a unit that came meanwhile, else stop counting
            // this thread as a sleeper.
            for (;;) {
                uint64_t next = semaphoreUnits(data) > 0 ? data - 1 - kSemaphoreSleeper : data - kSemaphoreSleeper;
                if (semaphore->data.compare_exchange_weak(data, next, std::memory_order_acquire,
                                                          std::memory_order_relaxed))
                    return semaphoreUnits(data) > 0;
            }
        }
    }
}

void wakeSemaphoreWaiter(SemaphoreObject* semaphore) {
    syscall(SYS_futex, word(semaphore), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace Detail

} // namespace Platform
} // namespace Olvex
