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

} // namespace Platform
} // namespace Olvex
