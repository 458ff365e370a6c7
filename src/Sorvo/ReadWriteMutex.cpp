#include "Zarorove/Sorvo/ReadWriteMutex.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"

#include "Sorvo/ReadWriteMutexInternal.h"

#include "Platform/Event.h"
#include "Platform/Mutex.h"
#include "Platform/Semaphore.h"
#include "Platform/Sleep.h"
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
    while (internal->readerCount.load(std::memory_order_acquire) > 0)
        Platform::sleepMilliseconds(0);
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
        do {
            Platform::resetEvent(m_internal->hReadyToRead_);
            Platform::leaveCriticalSection(&m_internal->guard);
            Platform::waitEvent(m_internal->hReadyToRead_, Platform::kEventWaitForever);
            Platform::enterCriticalSection(&m_internal->guard);
        } while (m_internal->numWritersWaiting_ != 0 || highHalf(m_internal->activeWriterReaders_) != 0);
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
        // The holder that hands the lock over has already marked it held by
        // a writer and taken this writer off the waiting count.
        Platform::waitSemaphore(m_internal->hReadyToWrite_, Platform::kWaitForever);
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
        bool toWriter = false;
        bool toReaders = false;
        if (m_internal->numWritersWaiting_ != 0) {
            --m_internal->numWritersWaiting_;
            toWriter = true;
        } else {
            m_internal->activeWriterReaders_ = 0;
            toReaders = m_internal->numReadersWaiting_ != 0;
        }
        Platform::leaveCriticalSection(&m_internal->guard);
        if (toWriter)
            Platform::postSemaphore(m_internal->hReadyToWrite_);
        else if (toReaders)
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

bool CReadWriteMutex::enterReading() {
    return m_internal->writeFirst() ? enterReadingWriteFirst(m_internal) : enterReadingDefault(m_internal);
}

bool CReadWriteMutex::enterWriting() {
    return m_internal->writeFirst() ? enterWritingWriteFirst(m_internal) : enterWritingDefault(m_internal);
}

bool CReadWriteMutex::leave() {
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
        Platform::leaveCriticalSection(&internal->guard);
    }
    return state;
}

} // namespace Sorvo
} // namespace Olvex
