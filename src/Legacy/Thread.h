// The previous generation's threads and thread manager, over the current
// ones. Internal: compiled into the library, not exported.
//
// A ::CThread runs its threadProc() on a thread of the current class through
// an adapter (CThreadDrived), so its name, priority, watchdog deadline,
// listing and states are those of Olvex::Sorvo::CThread. As there, the
// threadProc() that the thread runs is bound when createThread() is called,
// so an object destroyed right after its start still runs its own
// threadProc(), and a subclass whose threadProc() uses the subclass's own
// members stops the thread in its own destructor:
//     ~CMyThread() { if (!isThreadOver()) destroyThread(); }
#ifndef ZAROROVE_SRC_LEGACY_THREAD_H
#define ZAROROVE_SRC_LEGACY_THREAD_H

#include "Zarorove/Sorvo/Thread.h"

#include <atomic>
#include <cstdint>

class CThreadDrived;

class CThread {
public:
    CThread(const char* name, int priority = 64, int policy = 0, int stackSize = 0);
    /// Stops the thread and waits for its end.
    virtual ~CThread();
    /// The thread's work: returns when looping() reads false.
    virtual void threadProc() = 0;

    void setThreadName(const char* name);
    bool createThread();
    bool destroyThread();
    bool cancelThread();
    bool terminateThread();
    bool isThreadOver();
    int getThreadID();
    int shareSocket(int socket);
    void setTimeout(int ms);
    void setTimeout(int ms, uint64_t now);
    bool isTimeout();
    bool looping() const;

    static int getCurrentThreadID();
    static bool setCurrentTimeout(int ms);

private:
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    /// The heap cell that holds the adapter.
    struct Cell {
        CThreadDrived* adapter;
    };
    Cell* m_internal;
};

/// The adapter: a current thread whose work is its owner's threadProc().
class CThreadDrived : public Olvex::Sorvo::CThread {
public:
    /// `owner` must not be null (reported by the standard assertion).
    CThreadDrived(::CThread* owner, const char* name, int priority, int policy, int stackSize);
    /// Stops the thread and waits for its end while the fields that
    /// threadProc() reads still exist.
    ~CThreadDrived() override;
    /// Calls the owner's threadProc(): the overrider that ::CThread::createThread
    /// bound, else a virtual call.
    void threadProc() override;

private:
    friend class ::CThread;
    ::CThread* m_owner;
    std::atomic<void (*)(::CThread*)> m_ownerProc{nullptr};
};

/// The previous generation's thread-manager interface.
class IThreadManager {
public:
    virtual ~IThreadManager() {}
    /// Records the calling thread as the main thread of the listing.
    virtual void registerMainThread() = 0;
    /// Writes the thread table (Olvex::Sorvo::CThreadManager::dumpThreads).
    virtual void dumpThreads() = 0;
    /// Kept for the older interface: does nothing and gives true.
    virtual bool attachThread(void* thread) = 0;

    static IThreadManager* instance();
};

/// The manager behind IThreadManager::instance(), forwarding to
/// Olvex::Sorvo::CThreadManager. Created on first use.
class CThreadManager : public IThreadManager {
public:
    static CThreadManager* instance();

    CThreadManager();
    ~CThreadManager() override {}
    /// Writes the constructor's trace line once the manager is published
    /// (called by the singleton).
    void onPublished();

    void registerMainThread() override;
    void dumpThreads() override;
    bool attachThread(void* thread) override;
};

#endif // ZAROROVE_SRC_LEGACY_THREAD_H
