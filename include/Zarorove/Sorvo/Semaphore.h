// A counting semaphore with the maximum count 0x7FFFFFFF.
#ifndef ZAROROVE_SORVO_SEMAPHORE_H
#define ZAROROVE_SORVO_SEMAPHORE_H

#include "Zarorove/Export.h"

namespace Olvex {
namespace Sorvo {

struct SemaphoreInternal;

/// A counting semaphore; any number of threads may pend and post at once.
/// Results are 0 for success and -1 for every failure (a time-out included).
/// Timed waits run on the monotonic clock: setting the wall clock disturbs
/// no wait. The waits of pend are cancellation points (see
/// CThread::terminateThread): a thread cancelled in one takes no unit, and a
/// unit posted to wake it goes to another waiter. A cancellation asked for
/// before a pend acts there even when a unit is there; tryPend and pend(0)
/// are no cancellation points.
class ZAROROVE_API CSemaphore {
public:
    /// A semaphore holding `initialCount` units, at most 0x7FFFFFFF.
    CSemaphore(int initialCount = 0);
    ~CSemaphore();

    /// Waits without limit for one unit.
    int pend();
    /// Waits at most `timeout` milliseconds; 0xFFFFFFFF waits without limit.
    int pend(unsigned int timeout);
    /// Takes a unit only when one is there at once.
    int tryPend();
    /// Adds one unit; -1 when the count would exceed the maximum.
    int post();

private:
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    SemaphoreInternal* m_internal;
};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_SEMAPHORE_H
