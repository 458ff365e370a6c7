#include "Legacy/Thread.h"

#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/ThreadManager.h"

#include "Sorvo/Singleton.h"
#include "Sorvo/StandardAssert.h"
#include "Sorvo/ThreadInternal.h"
#include "Sorvo/ThreadProc.h"

#include "Platform/Thread.h"

#include <cstddef>

// ---- the adapter -----------------------------------------------------------------------------

CThreadDrived::CThreadDrived(::CThread* owner, const char* name, int priority, int policy, int stackSize)
    : Olvex::Sorvo::CThread(name, priority, policy, stackSize), m_owner(owner) {
    ZAROROVE_STANDARD_ASSERT_TEXT(m_owner != NULL, "m_owner != NULL", "src/Thread", 25);
}

CThreadDrived::~CThreadDrived() { Olvex::Sorvo::ThreadInternal::stopAndWaitForEnd(this); }

void CThreadDrived::threadProc() {
    if (void (*proc)(::CThread*) = m_ownerProc.load(std::memory_order_relaxed))
        proc(m_owner);
    else
        m_owner->threadProc();
}

// ---- ::CThread -------------------------------------------------------------------------------

CThread::CThread(const char* name, int priority, int policy, int stackSize) : m_internal(new Cell) {
    m_internal->adapter = new CThreadDrived(this, name, priority, policy, stackSize);
}

CThread::~CThread() {
    // The wait is no cancellation point: a cancellation must not leave a destructor.
    Olvex::Platform::DeferCancellation deferred;
    delete m_internal->adapter; // stops the thread and waits for its end
    m_internal->adapter = NULL;
    delete m_internal;
    m_internal = NULL;
}

void CThread::setThreadName(const char* name) { m_internal->adapter->setThreadName(name); }

bool CThread::createThread() {
    // Bound here, on the starting thread, while this object is whole (the
    // adapter binds its own threadProc the same way).
    m_internal->adapter->m_ownerProc.store(Olvex::Sorvo::Detail::finalThreadProc(this), std::memory_order_relaxed);
    return m_internal->adapter->createThread();
}

bool CThread::destroyThread() { return m_internal->adapter->destroyThread(); }

bool CThread::cancelThread() { return m_internal->adapter->cancelThread(); }

bool CThread::terminateThread() { return m_internal->adapter->terminateThread(); }

bool CThread::isThreadOver() { return m_internal->adapter->isThreadOver(); }

int CThread::getThreadID() { return m_internal->adapter->getThreadID(); }

int CThread::shareSocket(int socket) { return m_internal->adapter->shareSocket(socket); }

void CThread::setTimeout(int ms) { m_internal->adapter->setTimeout(ms); }

void CThread::setTimeout(int ms, uint64_t now) { m_internal->adapter->setTimeout(ms, now); }

bool CThread::isTimeout() { return m_internal->adapter->isTimeout(); }

bool CThread::looping() const { return m_internal->adapter->looping(); }

int CThread::getCurrentThreadID() { return Olvex::Sorvo::CThread::getCurrentThreadID(); }

bool CThread::setCurrentTimeout(int ms) { return Olvex::Sorvo::CThread::setCurrentTimeout(ms); }

// ---- the thread manager ----------------------------------------------------------------------

IThreadManager* IThreadManager::instance() { return CThreadManager::instance(); }

CThreadManager* CThreadManager::instance() {
    // Stateless, so kept at exit for threads that still run then.
    return Olvex::Sorvo::LazySingleton<CThreadManager, Olvex::Sorvo::SingletonExit::keepObject>::instance(
        "Src/Thread", "CThreadManager::instance", 454);
}

CThreadManager::CThreadManager() {}

// Once the manager is published: a log printer that uses it finds it.
void CThreadManager::onPublished() { ::logTrace("CThreadManager::CThreadManager()>>>>>>>>>\n"); }

void CThreadManager::registerMainThread() {
    if (Olvex::Sorvo::CThreadManager* manager = Olvex::Sorvo::CThreadManager::instance())
        manager->registerMainThread();
}

void CThreadManager::dumpThreads() {
    if (Olvex::Sorvo::CThreadManager* manager = Olvex::Sorvo::CThreadManager::instance())
        manager->dumpThreads();
}

bool CThreadManager::attachThread(void*) { return true; }
