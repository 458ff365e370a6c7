// Platform layer: the monotonic high-resolution counter.
#ifndef ZAROROVE_PLATFORM_CLOCK_H
#define ZAROROVE_PLATFORM_CLOCK_H

#include <cstdint>

namespace Olvex {
namespace Platform {

/// The monotonic counter: nanoseconds of CLOCK_MONOTONIC. Setting the wall
/// clock does not move it.
uint64_t monotonicCounter();

/// Counts per second of monotonicCounter().
inline constexpr uint64_t monotonicCounterRate = 1000000000u;

} // namespace Platform
} // namespace Olvex

#endif
