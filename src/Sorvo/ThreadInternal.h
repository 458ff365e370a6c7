// The private record of a CThread and the thread registry that lists the
// records of running threads. Internal: not exported.
#ifndef ZAROROVE_SRC_SORVO_THREADINTERNAL_H
#define ZAROROVE_SRC_SORVO_THREADINTERNAL_H

#include "Zarorove/Sorvo/FlexString.h"
#include "Zarorove/Sorvo/Mutex.h"
#include "Zarorove/Sorvo/Thread.h"

#include <atomic>
#include <cstdint>

namespace Olvex {
namespace Platform {
struct ThreadHandle;
}
namespace Sorvo {

struct ThreadManagerInternal;

struct ThreadInternal {
    Platform::ThreadHandle* handle = nullptr; // most recent start; under lock
    std::atomic<uint32_t> alive{0};
    int policy = 0;
    int priority = 64;
    int stackSize = 0;
    std::atomic<int> threadId{-1};
    char name[32] = {};                       // under lock
    ThreadInternal* previous = nullptr;       // registry links, under the registry lock
    ThreadInternal* next = nullptr;
    std::atomic<uint64_t> deadline{0};
    std::atomic<bool> looping{false};
    bool destroyed = false;                   // under lock
    bool orphaned = false;                    // the object was destroyed on its own thread
    ThreadManagerInternal* registry = nullptr;
    CThread* owner = nullptr;
    CMutex lock;

    /// Copies the name under the lock.
    void copyName(char out[32]);
    /// Replaces the name (null: "Nonamed"), cut to 31 characters, under the lock.
    void storeName(const char* name);

    /// The thread body that the platform thread runs.
    static void body(void* record);
    /// Called on the object's own thread: gives up its platform handle, so the
    /// thread is reaped when it ends although no one will join it (a worker
    /// that retires while the library unloads).
    static void detachCurrent(CThread* object);
    /// Calls the owner's threadProc (CThread::threadProc is protected).
    static void runOwner(CThread* owner) { owner->threadProc(); }
};

/// The platform's priority step for a priority and a policy: 15, 2, 1, 0, -1,
/// -2 or -15.
int threadPriorityStep(int priority, int policy);

struct ThreadManagerInternal {
    static ThreadManagerInternal* instance();

    bool registerThread(ThreadInternal* record);
    bool unregisterThread(ThreadInternal* record);
    ThreadInternal* findThread(int id);

    void registerMainThread();
    void dumpThreads();
    bool getThreadNameByID(int id, String& out);
    bool getTimeOutThreads(String& out);
    bool hasThread(int id);

    ThreadInternal* m_head = nullptr;
    CMutex m_lock;
    std::atomic<int> m_mainThreadId{-1};
};

} // namespace Sorvo
} // namespace Olvex

#endif
