// Platform layer: thread priority steps as per-thread nice values.
//
// The library's seven priority steps (15 time-critical, 2 highest, 1 above
// normal, 0 normal, -1 below normal, -2 lowest, -15 idle) become nice values
// relative to the process's nice value (read once, from the process's main
// task): 15 -> base-10, 2 -> base-2, 1 -> base-1, 0 -> base, -1 -> base+1,
// -2 -> base+2, -15 -> 19; results are kept within -20..19. No real-time
// scheduling is used.
#ifndef ZAROROVE_PLATFORM_PRIORITY_H
#define ZAROROVE_PLATFORM_PRIORITY_H

namespace Olvex {
namespace Platform {

enum PriorityResult {
    priorityDone = 0,     // the nice value is set
    priorityRefused = 1,  // a raise was refused for want of privilege (not a failure)
    priorityFailed = 2    // the platform failed; *error holds its error number
};

/// The nice value that a step maps to, given the process's base nice value.
int niceForStep(int step, int baseNice);

enum PriorityChange {
    priorityNoChange = 0, // a new thread inherits the caller's nice value: already right
    priorityLower = 1,    // the new thread lowers itself; this cannot be refused
    priorityRaise = 2     // a raise, which may be refused (or a test seam is armed)
};

/// What a new thread started by the calling thread needs to reach the step.
PriorityChange priorityChangeFor(int step);

/// Sets the thread (kernel id tid) to the nice value of the step.
PriorityResult setThreadPriorityStep(unsigned long tid, int step, int* error);

/// Test seams: refuse every raise as if the privilege were missing (so tests
/// never raise a real priority), and fail the next n settings with the error.
void allowPriorityRaise(bool allow);
void failNextPrioritySettings(int n, int error);

} // namespace Platform
} // namespace Olvex

#endif
