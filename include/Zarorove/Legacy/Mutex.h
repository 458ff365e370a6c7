// The previous generation's mutex and its scoped guard, kept for programs
// written against the older library.
#ifndef ZAROROVE_LEGACY_MUTEX_H
#define ZAROROVE_LEGACY_MUTEX_H

#include "Zarorove/Export.h"

struct MutexInternal;

/// A mutual-exclusion lock that its owner may enter again; it must leave once
/// for every successful Enter or TryEnter. It may be entered and left from
/// any thread. Not copyable.
class ZAROROVE_API CMutex {
public:
    /// Kept for the older interface; the value has no effect.
    enum Type {
        typeDefault = 0,
        typeStatic = 1,
    };

    explicit CMutex(Type type = typeDefault);
    ~CMutex();

    /// Waits without limit; true when the mutex was acquired.
    bool Enter();
    /// True when the mutex was taken at once; false when another thread owns it.
    bool TryEnter();
    /// Releases one level of ownership; false when the caller does not own it.
    bool Leave();

private:
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    MutexInternal* m_internal;
};

/// Holds a CMutex for the lifetime of a scope, on the thread that made it.
class CGuard {
public:
    explicit CGuard(CMutex& mutex) : m_mutex(mutex) { m_mutex.Enter(); }
    ~CGuard() { m_mutex.Leave(); }

private:
    CGuard(const CGuard&) = delete;
    CGuard& operator=(const CGuard&) = delete;

    CMutex& m_mutex;
};

#endif // ZAROROVE_LEGACY_MUTEX_H
