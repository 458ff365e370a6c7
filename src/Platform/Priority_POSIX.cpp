/*
 * Maps a priority step to a nice value and applies it to one kernel thread. The check for a new
 * thread and the setter both derive the target from the same cached base, then compare it with a
 * thread's current nice value, where a smaller number is a raise. The test seams are process-wide
 * atomics, consulted before the kernel is asked to change anything.
 */
#include "Platform/Priority.h"

#include <atomic>
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

namespace Olvex {
namespace Platform {
namespace {

std::atomic<bool> s_allowRaise{true};
std::atomic<int> s_failCount{0};
std::atomic<int> s_failError{0};
std::atomic<int> s_baseNice{100}; // 100: not read yet

int clampNice(int n) { return n < -20 ? -20 : (n > 19 ? 19 : n); }

int baseNice() {
    int base = s_baseNice.load(std::memory_order_relaxed);
    if (base == 100) {
        // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure; the
        // base then falls back to 0.
        errno = 0;
        int n = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
        base = (n == -1 && errno != 0) ? 0 : n;
        s_baseNice.store(base, std::memory_order_relaxed);
    }
    return base;
}

} // namespace

int niceForStep(int step, int base) {
    // With base -15, step 15 gives -25, kept at -20; a step not listed here becomes 19.
    switch (step) {
    case 15: return clampNice(base - 10);
    case 2: return clampNice(base - 2);
    case 1: return clampNice(base - 1);
    case 0: return clampNice(base);
    case -1: return clampNice(base + 1);
    case -2: return clampNice(base + 2);
    default: return 19; // -15, idle
    }
}

PriorityChange priorityChangeFor(int step) {
    if (s_failCount.load(std::memory_order_relaxed) > 0)
        return priorityRaise;
    errno = 0;
    int current = getpriority(PRIO_PROCESS, 0); // the calling thread
    if (current == -1 && errno != 0)
        return priorityRaise;
    int target = niceForStep(step, baseNice());
    return target == current ? priorityNoChange : (target > current ? priorityLower : priorityRaise);
}

PriorityResult setThreadPriorityStep(unsigned long tid, int step, int* error) {
    int dummy;
    if (!error)
        error = &dummy;
    *error = 0;
    int fail = s_failCount.load(std::memory_order_relaxed);
    // Each call uses up one armed failure: a lost exchange reloads fail, and the loop stops at 0,
    // so the count never drops below it.
    while (fail > 0 && !s_failCount.compare_exchange_weak(fail, fail - 1))
        ;
    if (fail > 0) {
        *error = s_failError.load(std::memory_order_relaxed);
        return priorityFailed;
    }
    int target = niceForStep(step, baseNice());
    errno = 0;
    int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (current == -1 && errno != 0) {
        *error = errno;
        return priorityFailed;
    }
    // An unchanged value needs no privilege, so it succeeds even while raises are disallowed.
    if (target == current)
        return priorityDone;
    if (target < current && !s_allowRaise.load(std::memory_order_relaxed)) {
        *error = EPERM;
        return priorityRefused;
    }
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), target) == 0)
        return priorityDone;
    *error = errno;
    // The same errors on a lowering count as a failure.
    if (target < current && (errno == EPERM || errno == EACCES))
        return priorityRefused;
    return priorityFailed;
}

void allowPriorityRaise(bool allow) { s_allowRaise.store(allow, std::memory_order_relaxed); }

void failNextPrioritySettings(int n, int error) {
    s_failError.store(error, std::memory_order_relaxed);
    s_failCount.store(n, std::memory_order_relaxed);
}

} // namespace Platform
} // namespace Olvex
