#include "Zarorove/Sorvo/Thread.h"

#include "Sorvo/LogInternal.h"
#include "Sorvo/ThreadInternal.h"
#include "Sorvo/ThreadProc.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Time.h"

#include "Platform/Mutex.h"
#include "Platform/Priority.h"
#include "Platform/Sleep.h"
#include "Platform/Thread.h"
#include "Platform/ThreadId.h"

#include <cstddef>
#include <cstring>
#include <cxxabi.h>

namespace Olvex {
namespace Sorvo {

namespace {

const char* const kFile = "Src/Sorvo3/Thread";

thread_local const CThread* t_currentObject = nullptr;

uint64_t deadlineAfter(uint64_t now, int ms) {
    if (ms == 0)
        return 0;
    // The milliseconds are added as a signed value: a negative time gives a
    // deadline in the past, also shortly after load when it would reach back
    // before the clock's start (1: set, and earlier than any later reading).
    if (ms < 0 && static_cast<uint64_t>(-static_cast<int64_t>(ms)) >= now)
        return 1;
    return now + static_cast<uint64_t>(static_cast<int64_t>(ms));
}

// Ends the body: unregisters the record, abandons the mutexes the thread
// still holds and marks the record ended (once it is over, nothing of the
// thread touches library objects). Runs on a normal return and when a
// cancellation unwinds the thread's stack.
struct BodyEnd {
    ThreadInternal* record;
    ~BodyEnd() {
        t_currentObject = nullptr;
        record->registry->unregisterThread(record);
        Platform::abandonHeldMutexes();
        record->looping.store(false, std::memory_order_relaxed);
        if (record->orphaned) {
            // The object was deleted on this thread: the record is ours to free.
            record->registry->forgetObject(record);
            Platform::releaseThread(record->handle, false);
            delete record;
            return;
        }
        // The last touch of the record: afterwards the object may free it.
        record->alive.store(0, std::memory_order_release);
    }
};

// A reference of our own to a thread's handle (taken under the record lock,
// as a restart releases the record's), given back however the scope is left
// (a cancellation of the waiting caller included).
struct HandleRef {
    Platform::ThreadHandle* handle = nullptr;
    HandleRef() {}
    ~HandleRef() { Platform::dropThread(handle); }
    HandleRef(const HandleRef&) = delete;
    HandleRef& operator=(const HandleRef&) = delete;
};

// Waits until the thread of the handle has ended, unless the caller is that
// thread (asked by its own code, it ends when threadProc returns). A
// cancellation point between its steps (and while it waits for another
// caller's join): a caller cancelled here leaves the handle as it was.
void waitForEnd(Platform::ThreadHandle* handle, int threadId) {
    if (!handle || threadId == CThread::getCurrentThreadID() || Platform::isCurrentThread(handle))
        return;
    // In steps of 500 ms until the thread has ended.
    while (!Platform::waitThread(handle, 500)) {
    }
}

} // namespace

int threadPriorityStep(int priority, int policy) {
    if (policy == 1)
        return 15;
    // In 64 bits: (priority - 1) * 30 fits for every int, and the division
    // truncates toward zero as it does in 32 bits where those do not overflow.
    int64_t v = 15 - ((static_cast<int64_t>(priority) - 1) * 30) / 126;
    if (v <= -15)
        return -15;
    if (v <= -2)
        return -2;
    if (v <= -1)
        return -1;
    if (v <= 0)
        return 0;
    if (v >= 15)
        return 15;
    if (v >= 2)
        return 2;
    return 1;
}

namespace Detail {

namespace {

// Whether some path from `type` down to `base` passes through a virtual base.
bool virtualPath(const std::type_info* type, const std::type_info& base, bool throughVirtual) {
    if (*type == base)
        return throughVirtual;
    if (const auto* single = dynamic_cast<const abi::__si_class_type_info*>(type))
        return virtualPath(single->__base_type, base, throughVirtual);
    if (const auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(type)) {
        for (unsigned i = 0; i < multiple->__base_count; ++i) {
            const abi::__base_class_type_info& b = multiple->__base_info[i];
            if (virtualPath(b.__base_type, base, throughVirtual || b.__is_virtual_p()))
                return true;
        }
    }
    return false;
}

} // namespace

bool boundEntryIsSound(const void* subobject, const std::type_info& base, void (*entry)()) {
    if (reinterpret_cast<void*>(entry) == reinterpret_cast<void*>(&abi::__cxa_pure_virtual))
        return false;
    // Itanium C++ ABI: before the entries of a virtual table come the offset
    // from the part to the whole object ([-2]) and the whole object's type
    // information ([-1], null in code built without it).
    const std::ptrdiff_t* table = *static_cast<const std::ptrdiff_t* const*>(subobject);
    if (table[-2] == 0)
        return true; // the part starts the whole object: no adjustment, no thunk
    const std::type_info* type = reinterpret_cast<const std::type_info*>(table[-1]);
    return type && !virtualPath(type, base, false);
}

} // namespace Detail

void ThreadInternal::copyName(char out[32]) {
    CGuard guard(lock);
    std::memcpy(out, name, sizeof name);
}

void ThreadInternal::storeName(const char* text) {
    if (!text)
        text = "Nonamed";
    CGuard guard(lock);
    std::strncpy(name, text, 31);
    name[31] = '\0';
}

const CThread* ThreadInternal::currentObject() { return t_currentObject; }

void ThreadInternal::body(void* p) {
    ThreadInternal* record = static_cast<ThreadInternal*>(p);
    t_currentObject = record->owner;
    int id = CThread::getCurrentThreadID();
    // The first step takes no lock: createThread holds the record lock while
    // the thread starts and has set alive and everything the body reads
    // before the start, so the body neither waits for it nor undoes it.
    record->alive.store(1, std::memory_order_relaxed);
    record->threadId.store(id, std::memory_order_relaxed);
    Platform::setCurrentThreadName(record->startName);
    record->registry->registerThread(record);
    BodyEnd end{record};
    int local = 0;
    logDebug("ThreadBody Enter name = %s, id = %d, prior = %s%d, stack = %p \n", record->startName, id,
             record->policy == 1 ? "R" : "N", record->priority, static_cast<void*>(&local));
    record->runOwner();
    if (Detail::printsLevel(6)) {
        char name[32];
        record->copyName(name);
        logDebug("ThreadBody leave name = %s, id = %d \n", name, id);
    }
}

void ThreadInternal::detachCurrent(CThread* object) {
    ThreadInternal* r = object->m_internal;
    Platform::ThreadHandle* handle;
    {
        CGuard guard(r->lock);
        handle = r->handle;
        r->handle = nullptr;
    }
    Platform::releaseThread(handle, false);
}

CThread::CThread(const char* name, int priority, int policy, int stackSize) : m_internal(new ThreadInternal) {
    m_internal->storeName(name);
    m_internal->priority = priority;
    m_internal->policy = policy;
    m_internal->stackSize = stackSize;
    m_internal->owner = this;
    m_internal->registry = ThreadManagerInternal::instance();
    if (m_internal->registry)
        m_internal->registry->adoptObject(m_internal);
}

bool ThreadInternal::stopAndWaitForEnd(CThread* object) {
    // Called by destructors, which must not be left by a cancellation: its
    // waits are no cancellation points, and a cancellation asked for
    // meanwhile acts at the caller's next one.
    Platform::DeferCancellation deferred;
    ThreadInternal* r = object->m_internal;
    if (r->alive.load(std::memory_order_acquire) &&
        r->threadId.load(std::memory_order_relaxed) == CThread::getCurrentThreadID())
        return false; // waiting here would wait for ourselves
    bool looping;
    {
        CGuard guard(r->lock);
        looping = r->looping.load(std::memory_order_relaxed);
    }
    if (looping)
        object->destroyThread();
    Platform::ThreadHandle* handle;
    {
        CGuard guard(r->lock);
        handle = r->handle;
        r->handle = nullptr;
    }
    uint64_t passes = 0;
    while (r->alive.load(std::memory_order_acquire) && Platform::threadActive(handle)) {
        Platform::sleepMilliseconds(1);
        ++passes;
        if (passes % 100 == 0) {
            char name[32];
            r->copyName(name);
            logDebug("[%s:%d] this:%p tid:%d, CThread::~CThread %s wait for thread over, times : %llu\n", kFile,
                     194, static_cast<void*>(object), CThread::getCurrentThreadID(), name,
                     static_cast<unsigned long long>(passes));
        }
    }
    // The body has ended: join its thread so nothing of it is left.
    Platform::releaseThread(handle, true);
    return true;
}

CThread::~CThread() {
    // Nothing here is a cancellation point (its log lines included): a
    // cancellation must not leave a destructor.
    Platform::DeferCancellation deferred;
    ThreadInternal* r = m_internal;
    if (!ThreadInternal::stopAndWaitForEnd(this)) {
        // Deleted by its own thread: stop the loop and let the body's end
        // free the record.
        char name[32];
        r->copyName(name);
        logError("[%s:%d] this:%p tid:%d, CThread::~CThread() thread '%s' destroyed on its own thread, not waiting!\n",
                 kFile, 185, static_cast<void*>(this), getCurrentThreadID(), name);
        {
            CGuard guard(r->lock);
            r->looping.store(false, std::memory_order_relaxed);
            r->destroyed = true;
            r->orphaned = true;
        }
        m_internal = nullptr;
        return;
    }
    if (r->registry)
        r->registry->forgetObject(r);
    delete r;
    m_internal = nullptr;
}

void CThread::setThreadName(const char* name) { m_internal->storeName(name); }

namespace {

// The handle of the run before, joined once createThread has left the record
// lock: that thread has left its body, but its exit may still use the library
// (a thread-local destructor that asks the thread registry), and a fork
// handler takes the registry lock before the record locks.
struct PreviousRun {
    Platform::ThreadHandle* handle = nullptr;
    ~PreviousRun() { Platform::releaseThread(handle, true); }
};

} // namespace

bool CThread::createThread() {
    ThreadInternal* r = m_internal;
    char name[32];
    PreviousRun previous;
    r->lock.enter();
    if (r->looping.load(std::memory_order_relaxed)) {
        std::memcpy(name, r->name, sizeof name);
        r->lock.leave();
        logWarn("[%s:%d] this:%p tid:%d, CThread::CreateThread() thread '%s' is still running!\n", kFile, 219,
                static_cast<void*>(this), getCurrentThreadID(), name);
        return false;
    }
    // Waits for the end of the run that is ending now, and only for that one:
    // when another caller starts the object meanwhile, this one gives way.
    // The sleep is a cancellation point, taken without the lock.
    const uint64_t endingRun = r->runs;
    while (r->alive.load(std::memory_order_acquire) && r->runs == endingRun) {
        if (r->threadId.load(std::memory_order_relaxed) == getCurrentThreadID())
            break; // called by the thread itself: it cannot wait for its own end
        r->lock.leave();
        Platform::sleepMilliseconds(1);
        r->lock.enter();
    }
    if (r->runs != endingRun || r->looping.load(std::memory_order_relaxed) ||
        r->alive.load(std::memory_order_acquire)) {
        std::memcpy(name, r->name, sizeof name);
        r->lock.leave();
        logWarn("[%s:%d] this:%p tid:%d, CThread::CreateThread() thread '%s' is still running!\n", kFile, 237,
                static_cast<void*>(this), getCurrentThreadID(), name);
        return false;
    }
    // From here the lock is held until the start is complete: no cancellation
    // may leave the record half started (the waits below, for the previous
    // thread's join and for the new thread's priority, are short).
    Platform::DeferCancellation deferred;
    r->looping.store(true, std::memory_order_relaxed);
    r->threadId.store(-1, std::memory_order_relaxed);
    r->destroyed = false;
    r->deadline.store(0, std::memory_order_relaxed);
    // Alive before the start: the body's end, which may come before this
    // call returns, is then the last to write it.
    r->alive.store(1, std::memory_order_relaxed);
    // Bound here, while the object is whole: the thread calls this overrider
    // even if the subclass part is gone by the time it gets to it.
    r->proc = Detail::finalThreadProc(this);
    std::memcpy(r->startName, r->name, sizeof r->startName);
    // The previous thread has left its body; it is joined on the way out.
    previous.handle = r->handle;
    r->handle = nullptr;
    int error = 0;
    int step = threadPriorityStep(r->priority, r->policy);
    // A new thread inherits the caller's nice value and sets its own step
    // first thing; a raise (which may be refused) is waited for here.
    Platform::PriorityChange change = Platform::priorityChangeFor(step);
    Platform::ThreadHandle* handle = Platform::startThread(
        &ThreadInternal::body, r, r->stackSize, &error,
        change == Platform::priorityNoChange ? Platform::noPriorityStep : step);
    if (!handle) {
        r->looping.store(false, std::memory_order_relaxed);
        r->alive.store(0, std::memory_order_relaxed);
        r->lock.leave();
        logError("[%s:%d] this:%p tid:%d, create thread failed,errno=%d\n", kFile, 263, static_cast<void*>(this),
                 getCurrentThreadID(), error);
        return false;
    }
    r->handle = handle;
    ++r->runs;
    Platform::PriorityResult set = Platform::priorityDone;
    if (change == Platform::priorityRaise)
        set = static_cast<Platform::PriorityResult>(Platform::threadPriorityResult(handle, &error));
    // Alive stays set whatever the priority did: the thread runs, and the
    // destructor must wait for it.
    if (set == Platform::priorityFailed) {
        r->lock.leave();
        logError("[%s:%d] this:%p tid:%d, create thread failed,errno=%d\n", kFile, 333, static_cast<void*>(this),
                 getCurrentThreadID(), error);
        return false;
    }
    if (set == Platform::priorityRefused) {
        std::memcpy(name, r->name, sizeof name);
        r->lock.leave();
        logDebug("[%s:%d] this:%p tid:%d, CThread::CreateThread() thread '%s' priority step %d refused, errno=%d\n",
                 kFile, 333, static_cast<void*>(this), getCurrentThreadID(), name, step, error);
        return true;
    }
    r->lock.leave();
    return true;
}

bool CThread::destroyThread() { return stopAndWait(false); }

bool CThread::stopAndWait(bool terminating) {
    ThreadInternal* r = m_internal;
    char name[32];
    bool already;
    // The thread asked to stop now is the one waited for, even if the object
    // is started again meanwhile.
    HandleRef handle;
    {
        CGuard guard(r->lock);
        already = r->destroyed;
        if (already) {
            std::memcpy(name, r->name, sizeof name);
        } else {
            r->looping.store(false, std::memory_order_relaxed);
            r->destroyed = true;
        }
        handle.handle = Platform::retainThread(r->handle);
    }
    if (already) {
        logWarn("[%s:%d] this:%p tid:%d, CThread::DestroyThread() thread '%s' has been destroyed!\n", kFile, 498,
                static_cast<void*>(this), getCurrentThreadID(), name);
        // Still wait for a thread that is ending (it may have stopped itself):
        // a subclass destructor relies on the thread being gone afterwards.
        if (!terminating)
            waitForEnd(handle.handle, r->threadId.load(std::memory_order_relaxed));
        return false;
    }
    waitForEnd(handle.handle, r->threadId.load(std::memory_order_relaxed));
    return true;
}

bool CThread::terminateThread() {
    ThreadInternal* r = m_internal;
    if (r->threadId.load(std::memory_order_relaxed) == getCurrentThreadID() &&
        r->alive.load(std::memory_order_acquire)) {
        char name[32];
        r->copyName(name);
        logError("[%s:%d] this:%p tid:%d, CThread::terminateThread() thread '%s' can't terminate itself\n", kFile,
                 530, static_cast<void*>(this), getCurrentThreadID(), name);
        return false;
    }
    // A thread that stopped itself and is blocked is not waited for again.
    stopAndWait(true);
    HandleRef handle;
    {
        CGuard guard(r->lock);
        handle.handle = Platform::retainThread(r->handle);
    }
    if (!handle.handle) {
        logError("[%s:%d] this:%p tid:%d, handle is null, can't be terminated\n", kFile, 535,
                 static_cast<void*>(this), getCurrentThreadID());
        return false;
    }
    return Platform::cancelThread(handle.handle);
}

bool CThread::cancelThread() {
    ThreadInternal* r = m_internal;
    char name[32];
    {
        CGuard guard(r->lock);
        if (r->looping.load(std::memory_order_relaxed)) {
            r->looping.store(false, std::memory_order_relaxed);
            return true;
        }
        std::memcpy(name, r->name, sizeof name);
    }
    logWarn("[%s:%d] this:%p tid:%d, CThread::cancelThread() thread '%s' not exist!\n", kFile, 564,
            static_cast<void*>(this), getCurrentThreadID(), name);
    return false;
}

bool CThread::isThreadOver() {
    return !m_internal->alive.load(std::memory_order_acquire) &&
           !m_internal->looping.load(std::memory_order_relaxed);
}

int CThread::getThreadID() { return m_internal->threadId.load(std::memory_order_relaxed); }

int CThread::shareSocket(int socket) { return socket; }

void CThread::setTimeout(int ms) {
    m_internal->deadline.store(deadlineAfter(CTime::getCurrentMilliSecond(), ms), std::memory_order_relaxed);
}

void CThread::setTimeout(int ms, uint64_t now) {
    m_internal->deadline.store(deadlineAfter(now, ms), std::memory_order_relaxed);
}

bool CThread::isTimeout() {
    CGuard guard(m_internal->lock);
    uint64_t deadline = m_internal->deadline.load(std::memory_order_relaxed);
    return deadline != 0 && deadline < CTime::getCurrentMilliSecond();
}

bool CThread::looping() const { return m_internal->looping.load(std::memory_order_relaxed); }

int CThread::getCurrentThreadID() { return static_cast<int>(Platform::currentThreadId()); }

bool CThread::setCurrentTimeout(int ms) {
    ThreadInternal* record = ThreadManagerInternal::instance()->findThread(getCurrentThreadID());
    if (!record)
        return false;
    CGuard guard(record->lock);
    record->deadline.store(deadlineAfter(CTime::getCurrentMilliSecond(), ms), std::memory_order_relaxed);
    return true;
}

void CThread::sleep(int ms) { Platform::sleepMilliseconds(ms < 0 ? 0u : static_cast<unsigned int>(ms)); }

void CThread::load(int percent) { ZAROROVE_ASSERT(percent >= 1 && percent <= 100, kFile, 790); }

} // namespace Sorvo
} // namespace Olvex
