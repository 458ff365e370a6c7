// Mutual-exclusion locks and their scoped guards.
//
//   CMutex / CGuard                    a lock that its owner may enter again
//   CRecursiveMutex / CRecursiveGuard  a lock over a critical section with its
//                                      own owner and recursion count
#ifndef ZAROROVE_SORVO_MUTEX_H
#define ZAROROVE_SORVO_MUTEX_H

#include "Zarorove/Export.h"

namespace Olvex {
namespace Sorvo {

struct MutexInternal;
struct RecursiveMutexInternal;

/// A mutual-exclusion lock that its owning thread may enter again; it must
/// leave as often as it entered before another thread can enter. Not copyable.
class ZAROROVE_API CMutex {
public:
    CMutex();
    ~CMutex();

    /// Waits without limit for ownership; true when granted normally.
    bool enter();
    /// Takes ownership only when that is possible at once.
    bool tryEnter();
    /// Releases one level of ownership; false when the calling thread does not
    /// own the mutex (nothing changes then).
    bool leave();

private:
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    MutexInternal* m_internal;
};

/// Enters a CMutex when made and leaves it when destroyed.
class CGuard {
public:
    explicit CGuard(CMutex& mutex) : m_mutex(mutex) { m_mutex.enter(); }
    ~CGuard() { m_mutex.leave(); }

private:
    CGuard(const CGuard&) = delete;
    CGuard& operator=(const CGuard&) = delete;

    CMutex& m_mutex;
};

/// A lock that its owner may enter again; nested enters only count, the
/// underlying critical section is entered once per ownership. Not copyable.
class ZAROROVE_API CRecursiveMutex {
public:
    CRecursiveMutex();
    ~CRecursiveMutex();

    /// Waits until the lock is free (or already the caller's); always true.
    bool enter();
    /// Leaves one level; true. A thread that does not hold the lock changes
    /// nothing and gets false.
    bool leave();

private:
    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;

    RecursiveMutexInternal* m_internal;
};

/// Enters a CRecursiveMutex when made and leaves it when destroyed.
class CRecursiveGuard {
public:
    explicit CRecursiveGuard(CRecursiveMutex& mutex) : m_mutex(mutex) { m_mutex.enter(); }
    ~CRecursiveGuard() { m_mutex.leave(); }

private:
    CRecursiveGuard(const CRecursiveGuard&) = delete;
    CRecursiveGuard& operator=(const CRecursiveGuard&) = delete;

    CRecursiveMutex& m_mutex;
};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_MUTEX_H
