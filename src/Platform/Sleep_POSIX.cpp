/*
 * Sleeps or yields the calling thread; the sleeps aim at an absolute monotonic deadline, so one
 * that a signal interrupts is repeated without growing longer.
 */
#include "Platform/Sleep.h"
#include "Platform/Deadline_POSIX.h"

#include <cerrno>
#include <ctime>

#include <pthread.h>
#include <sched.h>

namespace Olvex {
namespace Platform {

void sleepMilliseconds(unsigned int ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    const timespec until = deadlineAfter(CLOCK_MONOTONIC, ms);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
        ;
}

void yieldCancellable() {
    // sched_yield is no cancellation point, so this test provides it.
    pthread_testcancel();
    sched_yield();
}

namespace {
long long monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
} // namespace

PeriodicWake::PeriodicWake(unsigned int periodMs)
    : m_periodNs(static_cast<long long>(periodMs) * 1000000LL), m_nextNs(monotonicNs()) {}

void PeriodicWake::wait() {
    long long now = monotonicNs();
    m_nextNs += m_periodNs;
    // With a 10 ms period and a wake-up due at 110, a call at 125 restarts at 135.
    if (m_nextNs <= now - m_periodNs)
        m_nextNs = now + m_periodNs; // a stall: start afresh rather than catch up
    // Called at 115 instead, it yields and keeps 110, so the next wake-up is due at 120.
    if (m_nextNs <= now) {
        sched_yield();
        return;
    }
    timespec until;
    until.tv_sec = static_cast<time_t>(m_nextNs / 1000000000LL);
    until.tv_nsec = static_cast<long>(m_nextNs % 1000000000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
        ;
}

} // namespace Platform
} // namespace Olvex
