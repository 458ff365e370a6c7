// The thread loading controller: a process-wide thread that keeps, for each
// registered key, a pair of quotas (busy and idle milliseconds) and advances
// a pair of counters through that ratio once per millisecond. Internal: not
// exported, and nothing else in the library creates or consults it.
//
// The controller's thread, "ThreadLoadingControl", runs at priority 1 with
// policy 1, which only selects the highest priority step (Thread.h); no
// real-time scheduling class is used, and a refused raise leaves the thread
// at the nice value it inherited. The thread starts with the first control
// and stops when the last one is removed; making the controller starts none.
#ifndef ZAROROVE_SRC_SORVO_THREADLOADINGCONTROLLER_H
#define ZAROROVE_SRC_SORVO_THREADLOADINGCONTROLLER_H

#include "Zarorove/Sorvo/Mutex.h"
#include "Zarorove/Sorvo/Thread.h"

#include "Sorvo/Singleton.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>

namespace Olvex {
namespace Sorvo {

/// The quotas and counters of one key.
struct ThreadLoadingControl {
    int32_t busyQuota;
    int32_t idleQuota;
    int32_t busyCount;
    int32_t idleCount;
};
static_assert(sizeof(ThreadLoadingControl) == 16, "ThreadLoadingControl is four 32-bit fields");

class CThreadLoadingController : public CThread {
public:
    /// The controller, created on first use (null only during or after the
    /// library's exit handlers). Creating it starts no thread.
    static CThreadLoadingController* instance();

    /// The key's entry becomes {busyQuota, idleQuota, 0, 0}, replacing one
    /// that was there (its counts start again); then the thread is started
    /// when it is not running. The key is compared as an address and never
    /// dereferenced.
    void addControl(const void* key, int busyQuota, int idleQuota);
    /// Erases the key's entry (nothing when there is none); when no entry is
    /// left, stops the thread and waits for it to finish its current pass.
    void removeControl(const void* key);

    /// One pass of the thread's loop, without the thread: every entry, in key
    /// order, advanced by one step under the lock.
    void runPass();
    /// One step of one entry: the idle count rises while busy quota x idle
    /// count <= idle quota x busy count, else the busy count; when both counts
    /// reach their quotas, both start again at 0. Over a cycle of busy + idle
    /// steps the counts rise in step with the quotas, interleaved as evenly as
    /// the ratio allows (quotas 1 and 3: idle, busy, idle, idle, reset).
    /// Products are taken in 64 bits, so long cycles keep the ratio; counts
    /// that never reset (quotas 0 and 0 for one) wrap around at 32 bits.
    static void advance(ThreadLoadingControl& control);

    /// For tests and diagnostics: a copy of the key's entry (false when there
    /// is none), and the number of entries.
    bool getControl(const void* key, ThreadLoadingControl* out);
    size_t controlCount();
    /// The lock over the entries. A holder keeps the thread's passes off (an
    /// owner may enter it again, so it may still add controls and read them);
    /// it must not remove the last control while the thread runs, since that
    /// waits for the thread, which waits for the lock.
    CMutex& controlLock() { return m_lock; }

protected:
    /// While looping(): one pass, then a 1 ms sleep.
    void threadProc() override;

private:
    friend class LazySingleton<CThreadLoadingController>;
    CThreadLoadingController();
    /// Stops the thread first (a program may have left controls), then lets
    /// the entries and the locks go.
    ~CThreadLoadingController() override;

    CThreadLoadingController(const CThreadLoadingController&) = delete;
    CThreadLoadingController& operator=(const CThreadLoadingController&) = delete;

    CMutex m_lock;                                       ///< guards m_controls and every entry
    std::map<const void*, ThreadLoadingControl> m_controls;
    /// The number of entries, written under m_lock, read under m_threadLock.
    std::atomic<size_t> m_size{0};
    /// Serialises starting and stopping the thread, so that a control added
    /// while the last one is removed never ends up with the thread stopped.
    /// m_lock is never taken while it is held.
    CMutex m_threadLock;
};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SRC_SORVO_THREADLOADINGCONTROLLER_H
