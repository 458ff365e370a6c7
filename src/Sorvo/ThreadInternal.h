// The private record of a CThread and the thread registry that lists the
// records of running threads. Internal: not exported.
#ifndef ZAROROVE_SRC_SORVO_THREADINTERNAL_H
#define ZAROROVE_SRC_SORVO_THREADINTERNAL_H

#include "Zarorove/Sorvo/FlexString.h"
#include "Zarorove/Sorvo/Mutex.h"
#include "Zarorove/Sorvo/Thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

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
    /// The final overrider of the owner's threadProc, bound by createThread
    /// (ThreadProc.h); null: the body dispatches virtually.
    void (*proc)(CThread*) = nullptr;
    /// The name as createThread found it, for the body's first steps, which
    /// take no lock (createThread holds it while the thread starts).
    char startName[32] = {};
    int registeredId = -1;                    // the registry's key, under the registry lock
    ThreadInternal* sameBucket = nullptr;     // the registry index's chain, under the registry lock
    /// Runs started so far (successful starts), under lock: a caller of
    /// createThread waits for the end of the run it found, not of a later one.
    uint64_t runs = 0;
    /// Links of the registry's list of every thread object's record, listed
    /// or not (what a fork must find), under the registry lock.
    ThreadInternal* olderObject = nullptr;
    ThreadInternal* newerObject = nullptr;

    /// Copies the name under the lock.
    void copyName(char out[32]);
    /// Replaces the name (null: "Nonamed"), cut to 31 characters, under the lock.
    void storeName(const char* name);

    /// The thread body that the platform thread runs.
    static void body(void* record);
    /// What the CThread destructor does before it frees the record: stops the
    /// thread if it loops and waits until it has ended (polling, with a debug
    /// line every 100 ms). A subclass whose threadProc reads its own members
    /// may call it from its destructor; a later call finds nothing to do.
    /// False, doing nothing, on the object's own thread.
    static bool stopAndWaitForEnd(CThread* object);
    /// Called on the object's own thread: gives up its platform handle, so the
    /// thread is reaped when it ends although no one will join it (a worker
    /// that retires while the library unloads).
    static void detachCurrent(CThread* object);
    /// The record of a thread object (for the tests).
    static ThreadInternal* of(CThread* object) { return object->m_internal; }
    /// The thread object whose body the calling thread runs (from its first
    /// step to its last), else null. Only compared, never followed.
    static const CThread* currentObject();
    /// Calls the owner's threadProc: the bound overrider, else virtually.
    void runOwner() {
        if (proc)
            proc(owner);
        else
            owner->threadProc();
    }
};

/// The platform's priority step for a priority and a policy: 15, 2, 1, 0, -1,
/// -2 or -15.
int threadPriorityStep(int priority, int policy);

struct ThreadManagerInternal {
    ThreadManagerInternal();
    static ThreadManagerInternal* instance();

    bool registerThread(ThreadInternal* record);
    bool unregisterThread(ThreadInternal* record);
    ThreadInternal* findThread(int id);

    /// The records of all thread objects, from construction to destruction
    /// (the records that an orphaned thread frees itself go when it ends).
    void adoptObject(ThreadInternal* record);
    void forgetObject(ThreadInternal* record);

    void registerMainThread();
    void dumpThreads();
    bool getThreadNameByID(int id, String& out);
    bool getTimeOutThreads(String& out);
    bool hasThread(int id);

    ThreadInternal* m_head = nullptr;         // the list, newest first: the dump order
    CMutex m_lock;
    std::atomic<int> m_mainThreadId{-1};

private:
    // fork(): the forking thread takes the registry lock and every record's
    // lock first, so that no thread that the child will lack holds one of
    // them; in the child every record whose thread is gone is marked ended
    // and unlisted, and the forking thread's own record is listed under its
    // new id.
    static void prepareFork();
    static void parentAfterFork();
    static void childAfterFork();
    void lockForFork();
    void unlockAfterFork();
    void keepOnlyForkingThread(int forkingId, int newId);

    void linkLocked(ThreadInternal* record, int id);
    void unlinkLocked(ThreadInternal* record);

    ThreadInternal* m_newestObject = nullptr; // the list of every record, under m_lock
    int m_forkingId = -1;                     // the parent's id of the forking thread, under m_lock

    // The index by thread id: a hash table whose chains run through the
    // records themselves (ThreadInternal::sameBucket), newest first, so a
    // start allocates nothing (the table grows with the listing, rarely).
    // Under m_lock.
    std::vector<ThreadInternal*> m_buckets;
    unsigned m_shift;                         // m_buckets has 2^m_shift chains
    size_t m_listed = 0;

    ThreadInternal*& bucketOf(int id);
    void growIndex();
    ThreadInternal* findLocked(int id);
};

} // namespace Sorvo
} // namespace Olvex

#endif
