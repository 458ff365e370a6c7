#include "Platform/Sleep.h"

#include <cerrno>
#include <ctime>

#include <sched.h>

namespace Olvex {
namespace Platform {

void sleepMilliseconds(unsigned int ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
        ;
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
    if (m_nextNs <= now - m_periodNs)
        m_nextNs = now + m_periodNs; // a stall: start afresh rather than catch up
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
