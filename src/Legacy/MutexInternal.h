// The private record of the previous generation's mutex, and the mutex that
// the library makes when it loads.
#ifndef ZAROROVE_LEGACY_MUTEXINTERNAL_H
#define ZAROROVE_LEGACY_MUTEXINTERNAL_H

#include "Zarorove/Legacy/Mutex.h"

#include "Platform/Mutex.h"

// The mutex object has a cache line of its own, apart from m_handle, which
// every operation reads.
struct MutexInternal {
    Olvex::Platform::MutexObject* m_handle;             // the mutex object; null when it could not be made
    alignas(64) Olvex::Platform::MutexObject m_object;  // its storage
};

namespace LegacyDetail {
/// Made with CMutex::typeStatic while the library loads, destroyed when it
/// unloads; nothing uses it.
extern CMutex staticMutex;
} // namespace LegacyDetail

#endif
