#include "Zarorove/Sorvo/ReadWriteMutex.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"

#include "Sorvo/LockEntry.h"
#include "Sorvo/ReadWriteMutexInternal.h"

#include "Platform/Event.h"
#include "Platform/Mutex.h"
#include "Platform/Semaphore.h"
#include "Platform/Sleep.h"
#include "Platform/Thread.h"
#include "Sorvo/StandardAssert.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace Olvex {
namespace Sorvo {

namespace {

const char kFile[] = "Src/Sorvo3/ReadWriteMutex";

// activeWriterReaders_: the high half is 1 while a writer holds the lock, the
// low half counts the readers inside.
const uint32_t kWriterHolding = 0x10000u;

inline uint32_t highHalf(uint32_t value) { return value >> 16; }
inline uint32_t lowHalf(uint32_t value) { return value & 0xFFFFu; }

// The tests' pause between leaving the guard and waiting (null: none).
std::atomic<ReadWriteMutexAccess::WaitHook> g_waitHook{nullptr};

inline void waitHook(bool writer) {
    ReadWriteMutexAccess::WaitHook hook = g_waitHook.load(std::memory_order_acquire);
    if (hook)
        hook(writer);
}

// Runs its action when the scope is left by unwinding: a thread cancelled at
// a cancellation point inside the scope unwinds through it (the C library's
// cancellation is a forced unwind that runs destructors). A scope that ends
// normally is dismissed first and does nothing.
template <class Action>
class OnCancel {
public:
    explicit OnCancel(Action action) : m_action(action) {}
    ~OnCancel() {
        if (m_armed)
            m_action();
    }
    void dismiss() { m_armed = false; }
    OnCancel(const OnCancel&) = delete;
    OnCancel& operator=(const OnCancel&) = delete;

private:
    Action m_action;
    bool m_armed = true;
};

template <class Action>
OnCancel<Action> onCancel(Action action) {
    return OnCancel<Action>(action);
}

} // namespace

struct ReadWriteMutexInternal {
    // The mode as given to the constructor, also when it is not a valid one.
    CReadWriteMutex::RWPriority priority;

    // priorityDefault: the readers inside, and whether a writer holds the
    // lock; a writer keeps `section` for as long as it holds the lock.
    std::atomic<int32_t> readerCount;
    std::atomic<uint32_t> writerHeld;
    Platform::CriticalSection section;

    // priorityWriteFirst: counters guarded by `guard`, held only briefly.
    int32_t numWritersWaiting_;
    int32_t numReadersWaiting_;
    uint32_t activeWriterReaders_;
    Platform::EventObject* hReadyToRead_;      // readers wait here (manual reset)
    Platform::SemaphoreObject* hReadyToWrite_; // hands the lock to one writer
    Platform::SemaphoreObject writeSemaphore;  // the storage of hReadyToWrite_
    Platform::CriticalSection guard;

    bool writeFirst() const { return priority == CReadWriteMutex::priorityWriteFirst; }
};

namespace {

void setUp(ReadWriteMutexInternal* internal, CReadWriteMutex::RWPriority priority) {
    internal->priority = priority;
    internal->readerCount.store(0, std::memory_order_relaxed);
    internal->writerHeld.store(0, std::memory_order_relaxed);
    internal->numWritersWaiting_ = 0;
    internal->numReadersWaiting_ = 0;
    internal->activeWriterReaders_ = 0;
    internal->hReadyToRead_ = nullptr;
    internal->hReadyToWrite_ = nullptr;
    if (!internal->writeFirst()) {
        Platform::initCriticalSection(&internal->section);
        return;
    }
    Platform::initCriticalSection(&internal->guard);
    ReadWriteMutexInternal* m_internal = internal;
    m_internal->hReadyToRead_ = Platform::createEvent(false);
    ZAROROVE_STANDARD_ASSERT_TEXT(m_internal->hReadyToRead_ != NULL, "hReadyToRead_ != NULL", kFile, 64);
    if (Platform::initSemaphore(&m_internal->writeSemaphore, 0, 1))
        m_internal->hReadyToWrite_ = &m_internal->writeSemaphore;
    ZAROROVE_STANDARD_ASSERT_TEXT(m_internal->hReadyToWrite_ != NULL, "hReadyToWrite_ != NULL", kFile, 67);
}

// ---- priorityDefault --------------------------------------------------------

bool enterReadingDefault(ReadWriteMutexInternal* internal) {
    Platform::enterCriticalSection(&internal->section);
    internal->readerCount.fetch_add(1, std::memory_order_acq_rel);
    Platform::leaveCriticalSection(&internal->section);
    return true;
}

bool enterWritingDefault(ReadWriteMutexInternal* internal) {
    Platform::enterCriticalSection(&internal->section);
    if (internal->readerCount.load(std::memory_order_acquire) > 0) {
        // The wait for the readers is a cancellation point: a writer
        // cancelled here gives the section back and holds nothing, rather
        // than getting the lock later and ending at its next cancellation
        // point with the section still held.
        auto cancelled = onCancel([internal] { Platform::leaveCriticalSection(&internal->section); });
        do
            Platform::yieldCancellable();
        while (internal->readerCount.load(std::memory_order_acquire) > 0);
        cancelled.dismiss();
    }
    internal->writerHeld.store(1, std::memory_order_relaxed);
    return true;
}

bool leaveDefault(ReadWriteMutexInternal* internal) {
    // A reader leaves: the count goes down only from a positive value, in one
    // step, so a stray leave racing a reader's leave cannot drive it below 0.
    int32_t readers = internal->readerCount.load(std::memory_order_relaxed);
    while (readers > 0) {
        if (internal->readerCount.compare_exchange_weak(readers, readers - 1, std::memory_order_acq_rel,
                                                        std::memory_order_relaxed))
            return true;
    }
    if (internal->writerHeld.load(std::memory_order_relaxed) == 1) {
        internal->writerHeld.store(0, std::memory_order_relaxed);
        Platform::leaveCriticalSection(&internal->section);
        return true;
    }
    logError("No lock, maybe err\n");
    return false;
}

// ---- priorityWriteFirst -----------------------------------------------------
//
// Hand-offs to writers: every post of hReadyToWrite_ is made under the guard,
// right where the holder takes the next writer off numWritersWaiting_. So,
// under the guard, the writers inside the semaphore wait are exactly
// numWritersWaiting_ plus the unit that waits there to be taken (0 or 1),
// and a writer cancelled in its wait can tell, under the guard, whether the
// lock was handed to it: a unit there is its own to take.
//
// Readers note the event's generation under the guard before they leave it
// to wait, and wait for a set since then: a set that comes between leaving
// the guard and waiting is not lost, even when the last reader out resets
// the event before the wait begins.

// Under the guard, when the writer holding the lock gives it up (its leave,
// or a cancelled writer that the lock was handed to): to the next waiting
// writer if there is one, else the lock is freed. True when the waiting
// readers are then to be woken (after the guard is left).
bool passOnFromWriter(ReadWriteMutexInternal* m_internal) {
    if (m_internal->numWritersWaiting_ != 0) {
        // The lock passes straight on; activeWriterReaders_ stays at
        // kWriterHolding.
        --m_internal->numWritersWaiting_;
        Platform::postSemaphore(m_internal->hReadyToWrite_);
        return false;
    }
    m_internal->activeWriterReaders_ = 0;
    return m_internal->numReadersWaiting_ != 0;
}

// A reader cancelled while it waits: it is no longer waiting.
void readerGivesUp(ReadWriteMutexInternal* m_internal) {
    Platform::enterCriticalSection(&m_internal->guard);
    --m_internal->numReadersWaiting_;
    ZAROROVE_STANDARD_CHECK(m_internal->numReadersWaiting_ >= 0, kFile, 126);
    Platform::leaveCriticalSection(&m_internal->guard);
}

// A writer cancelled while it waits: when the lock was handed to it already,
// it passes the lock on as its leave would; otherwise it is no longer
// waiting, and readers that waited only for it may go in.
void writerGivesUp(ReadWriteMutexInternal* m_internal) {
    bool wakeReaders;
    Platform::enterCriticalSection(&m_internal->guard);
    if (Platform::tryTakeSemaphore(m_internal->hReadyToWrite_)) {
        wakeReaders = passOnFromWriter(m_internal);
    } else {
        --m_internal->numWritersWaiting_;
        ZAROROVE_STANDARD_CHECK(m_internal->numWritersWaiting_ >= 0, kFile, 144);
        wakeReaders = m_internal->numWritersWaiting_ == 0 && highHalf(m_internal->activeWriterReaders_) == 0 &&
                      m_internal->numReadersWaiting_ != 0;
    }
    Platform::leaveCriticalSection(&m_internal->guard);
    if (wakeReaders)
        Platform::setEvent(m_internal->hReadyToRead_);
}

bool enterReadingWriteFirst(ReadWriteMutexInternal* m_internal) {
    bool wakeReaders = false;
    Platform::enterCriticalSection(&m_internal->guard);
    if (m_internal->numWritersWaiting_ <= 0 && highHalf(m_internal->activeWriterReaders_) == 0) {
        ++m_internal->activeWriterReaders_;
        // The first reader in lets in the readers still waiting from the
        // last writer's time.
        if (m_internal->activeWriterReaders_ == 1 && m_internal->numReadersWaiting_ != 0)
            wakeReaders = true;
    } else {
        ++m_internal->numReadersWaiting_;
        ZAROROVE_STANDARD_CHECK(m_internal->numReadersWaiting_ > 0, kFile, 118);
        // The cancellation points (the wait, the tests' pause) lie outside
        // the guard.
        auto cancelled = onCancel([m_internal] { readerGivesUp(m_internal); });
        do {
            Platform::resetEvent(m_internal->hReadyToRead_);
            const uint64_t since = Platform::eventGeneration(m_internal->hReadyToRead_);
            Platform::leaveCriticalSection(&m_internal->guard);
            waitHook(false);
            Platform::waitEventSince(m_internal->hReadyToRead_, since, Platform::kEventWaitForever);
            Platform::enterCriticalSection(&m_internal->guard);
        } while (m_internal->numWritersWaiting_ != 0 || highHalf(m_internal->activeWriterReaders_) != 0);
        cancelled.dismiss();
        --m_internal->numReadersWaiting_;
        ZAROROVE_STANDARD_CHECK(m_internal->numReadersWaiting_ >= 0, kFile, 126);
        ++m_internal->activeWriterReaders_;
    }
    ZAROROVE_STANDARD_ASSERT_TEXT(highHalf(m_internal->activeWriterReaders_) == 0,
                                  "HIWORD(m_internal->activeWriterReaders_) == 0", kFile, 130);
    Platform::leaveCriticalSection(&m_internal->guard);
    if (wakeReaders)
        Platform::setEvent(m_internal->hReadyToRead_);
    return true;
}

bool enterWritingWriteFirst(ReadWriteMutexInternal* m_internal) {
    Platform::enterCriticalSection(&m_internal->guard);
    if (m_internal->activeWriterReaders_ != 0) {
        ++m_internal->numWritersWaiting_;
        ZAROROVE_STANDARD_CHECK(m_internal->numWritersWaiting_ > 0, kFile, 144);
        Platform::leaveCriticalSection(&m_internal->guard);
        auto cancelled = onCancel([m_internal] { writerGivesUp(m_internal); });
        waitHook(true);
        // The holder that hands the lock over has already marked it held by
        // a writer and taken this writer off the waiting count.
        Platform::waitSemaphore(m_internal->hReadyToWrite_, Platform::kWaitForever);
        cancelled.dismiss();
    } else {
        ZAROROVE_STANDARD_CHECK(m_internal->activeWriterReaders_ == 0, kFile, 151);
        m_internal->activeWriterReaders_ = kWriterHolding;
        Platform::leaveCriticalSection(&m_internal->guard);
    }
    return true;
}

bool leaveWriteFirst(ReadWriteMutexInternal* m_internal) {
    Platform::enterCriticalSection(&m_internal->guard);
    const uint32_t active = m_internal->activeWriterReaders_;
    if (highHalf(active) == 0 && lowHalf(active) != 0) {
        // A reader leaves; the last one out hands over to a waiting writer.
        --m_internal->activeWriterReaders_;
        if (m_internal->activeWriterReaders_ == 0) {
            Platform::resetEvent(m_internal->hReadyToRead_);
            if (m_internal->numWritersWaiting_ != 0) {
                --m_internal->numWritersWaiting_;
                m_internal->activeWriterReaders_ = kWriterHolding;
                Platform::postSemaphore(m_internal->hReadyToWrite_);
            }
        }
        Platform::leaveCriticalSection(&m_internal->guard);
        return true;
    }
    if (highHalf(active) == 1 && lowHalf(active) == 0) {
        // The writer leaves: the next waiting writer first, else the readers.
        bool toReaders = passOnFromWriter(m_internal);
        Platform::leaveCriticalSection(&m_internal->guard);
        if (toReaders)
            Platform::setEvent(m_internal->hReadyToRead_);
        return true;
    }
    Platform::leaveCriticalSection(&m_internal->guard);
    return false;
}

} // namespace

CReadWriteMutex::CReadWriteMutex() : m_internal(new (std::nothrow) ReadWriteMutexInternal) {
    ZAROROVE_ASSERT(m_internal, kFile, 27);
    setUp(m_internal, priorityDefault);
}

CReadWriteMutex::CReadWriteMutex(RWPriority priority) : m_internal(new (std::nothrow) ReadWriteMutexInternal) {
    ZAROROVE_ASSERT(m_internal, kFile, 33);
    if (priority != priorityDefault && priority != priorityWriteFirst)
        logWarn("[%s:%d] this:%p tid:%d, Input rwpriority level error, priorityDefault used!\n", kFile, 36,
                static_cast<void*>(m_internal), CThread::getCurrentThreadID());
    setUp(m_internal, priority);
}

CReadWriteMutex::~CReadWriteMutex() {
    // Its error lines are cancellation points (standard output, a printer):
    // a cancellation must not act in a destructor.
    Platform::DeferCancellation deferred;
    ReadWriteMutexInternal* internal = m_internal;
    if (internal->writeFirst()) {
        if (internal->hReadyToRead_)
            Platform::closeEvent(internal->hReadyToRead_);
        if (internal->hReadyToWrite_)
            Platform::finishSemaphore(internal->hReadyToWrite_);
        Platform::finishCriticalSection(&internal->guard);
    } else {
        int32_t readers = internal->readerCount.load(std::memory_order_relaxed);
        if (readers > 0)
            logError("has lock Read count(%d), maybe err\n", static_cast<int>(readers));
        if (internal->writerHeld.load(std::memory_order_relaxed) == 1) {
            logError("has lock write, maybe err\n");
            Platform::leaveCriticalSection(&internal->section);
        }
        Platform::finishCriticalSection(&internal->section);
    }
    delete internal;
    m_internal = nullptr;
}

ZAROROVE_LOCK_ENTRY bool CReadWriteMutex::enterReading() {
    return m_internal->writeFirst() ? enterReadingWriteFirst(m_internal) : enterReadingDefault(m_internal);
}

ZAROROVE_LOCK_ENTRY bool CReadWriteMutex::enterWriting() {
    return m_internal->writeFirst() ? enterWritingWriteFirst(m_internal) : enterWritingDefault(m_internal);
}

ZAROROVE_LOCK_ENTRY bool CReadWriteMutex::leave() {
    return m_internal->writeFirst() ? leaveWriteFirst(m_internal) : leaveDefault(m_internal);
}

ReadWriteMutexState ReadWriteMutexAccess::state(CReadWriteMutex& mutex) {
    ReadWriteMutexInternal* internal = mutex.m_internal;
    ReadWriteMutexState state = {};
    state.priority = static_cast<int>(internal->priority);
    state.writeFirst = internal->writeFirst();
    state.readerCount = internal->readerCount.load(std::memory_order_acquire);
    state.writerHeld = internal->writerHeld.load(std::memory_order_relaxed);
    if (state.writeFirst) {
        Platform::enterCriticalSection(&internal->guard);
        state.numWritersWaiting = internal->numWritersWaiting_;
        state.numReadersWaiting = internal->numReadersWaiting_;
        state.activeWriterReaders = internal->activeWriterReaders_;
        state.readersInEventWait = internal->hReadyToRead_ ? Platform::eventWaiterCount(internal->hReadyToRead_) : 0;
        state.writerUnits = internal->hReadyToWrite_ ? Platform::semaphoreCount(internal->hReadyToWrite_) : 0;
        Platform::leaveCriticalSection(&internal->guard);
    }
    return state;
}

void ReadWriteMutexAccess::setWaitHook(WaitHook hook) { g_waitHook.store(hook, std::memory_order_release); }

} // namespace Sorvo
} // namespace Olvex
