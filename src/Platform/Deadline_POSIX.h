// Platform layer, POSIX sources only: absolute deadlines for the timed waits.
#ifndef ZAROROVE_PLATFORM_DEADLINE_POSIX_H
#define ZAROROVE_PLATFORM_DEADLINE_POSIX_H

#include <time.h>

namespace Olvex {
namespace Platform {

/// The time `ms` milliseconds from now on `clock`, as an absolute deadline.
inline timespec deadlineAfter(clockid_t clock, unsigned int ms) {
    timespec deadline;
    clock_gettime(clock, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    return deadline;
}

} // namespace Platform
} // namespace Olvex

#endif
