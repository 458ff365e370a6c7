/*
 * Reads the system's monotonic clock as a single nanosecond count.
 */
#include "Platform/Clock.h"

#include <time.h>

namespace Olvex {
namespace Platform {

uint64_t monotonicCounter() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds widen to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

} // namespace Platform
} // namespace Olvex
