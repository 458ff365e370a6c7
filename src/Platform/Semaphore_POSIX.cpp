#include "Platform/Semaphore.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace Olvex {
namespace Platform {

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the count is a plain futex word");

namespace {
int* word(SemaphoreObject* semaphore) { return reinterpret_cast<int*>(&semaphore->count); }
} // namespace

bool initSemaphore(SemaphoreObject* semaphore, int initialCount, int maximumCount) {
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount)
        return false;
    semaphore->count.store(initialCount, std::memory_order_relaxed);
    semaphore->waiters.store(0, std::memory_order_relaxed);
    semaphore->maximum = maximumCount;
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
    semaphore->waiters.fetch_add(1, std::memory_order_seq_cst);
    bool taken = false;
    for (;;) {
        if (tryTakeSemaphore(semaphore)) {
            taken = true;
            break;
        }
        // Sleeps only while the count is still 0; a signal, a spurious wake
        // or a unit taken by another thread leads back to the test above.
        long rc = syscall(SYS_futex, word(semaphore), FUTEX_WAIT_BITSET_PRIVATE, 0, forever ? nullptr : &deadline,
                          nullptr, FUTEX_BITSET_MATCH_ANY);
        if (rc != 0 && errno == ETIMEDOUT) {
            taken = tryTakeSemaphore(semaphore);
            break;
        }
    }
    semaphore->waiters.fetch_sub(1, std::memory_order_seq_cst);
    return taken;
}

void wakeSemaphoreWaiter(SemaphoreObject* semaphore) {
    syscall(SYS_futex, word(semaphore), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace Detail

} // namespace Platform
} // namespace Olvex
