// The private records of CMutex and CRecursiveMutex.
#ifndef ZAROROVE_SORVO_MUTEXINTERNAL_H
#define ZAROROVE_SORVO_MUTEXINTERNAL_H

#include "Zarorove/Sorvo/Mutex.h"

#include "Platform/Mutex.h"

#include <atomic>
#include <cstdint>

namespace Olvex {
namespace Sorvo {

// The platform mutex lives inside the record; m_handle points at it once it
// is made (null when it could not be). The lock has a cache line of its own,
// apart from m_handle, which every operation reads.
struct MutexInternal {
    Platform::MutexObject* m_handle;
    alignas(64) Platform::MutexObject m_object;
};

// The critical section is entered once per ownership; nested enters of the
// owner only count. `owner` is read without the lock: only the owning thread
// can find its own lock id there, so a plain (relaxed atomic) store is enough
// to write it and no interlocked exchange is needed on the hot path. Lock ids
// are never reused (Platform/Mutex.h), and the count is 64 bits wide, so that
// no depth of nesting makes it wrap.
struct RecursiveMutexInternal {
    Platform::CriticalSection m_section;
    uint64_t count;              // 0 while nobody holds the lock
    std::atomic<uint64_t> owner; // the owner's lock id, 0 while nobody holds it
};

namespace Detail {
// The record behind a lock (each class holds only its record's pointer); for
// tests that set up states of the record directly.
inline MutexInternal* internalOf(CMutex& mutex) { return *reinterpret_cast<MutexInternal**>(&mutex); }
inline RecursiveMutexInternal* internalOf(CRecursiveMutex& mutex) {
    return *reinterpret_cast<RecursiveMutexInternal**>(&mutex);
}
} // namespace Detail

} // namespace Sorvo
} // namespace Olvex

#endif
