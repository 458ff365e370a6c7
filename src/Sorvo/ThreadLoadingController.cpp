#include "Sorvo/ThreadLoadingController.h"

#include "Platform/Thread.h"

namespace Olvex {
namespace Sorvo {

namespace {

// Counts that never reset (quotas 0 and 0, or a quota of 0 beside another)
// rise for as long as the thread runs: wrap them around at 32 bits rather
// than overflow a signed value.
int32_t increment(int32_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u); }

} // namespace

CThreadLoadingController* CThreadLoadingController::instance() {
    return LazySingleton<CThreadLoadingController>::instance(
        "Src/Sorvo3/Thread", "Olvex::Sorvo::CThreadLoadingController::instance", 1032);
}

CThreadLoadingController::CThreadLoadingController() : CThread("ThreadLoadingControl", 1, 1, 0) {}

CThreadLoadingController::~CThreadLoadingController() {
    // Stop the thread while the entries and the lock it uses still exist. The
    // wait is no cancellation point: a cancellation must not leave a destructor.
    Platform::DeferCancellation deferred;
    CGuard guard(m_threadLock);
    if (!isThreadOver())
        destroyThread();
}

void CThreadLoadingController::addControl(const void* key, int busyQuota, int idleQuota) {
    {
        CGuard guard(m_lock);
        m_controls[key] = ThreadLoadingControl{busyQuota, idleQuota, 0, 0};
        m_size.store(m_controls.size(), std::memory_order_release);
    }
    // Outside m_lock: the thread takes it in every pass. Under m_threadLock a
    // removal of the last control either stops the thread before this start
    // or sees this control and leaves the thread running.
    CGuard guard(m_threadLock);
    if (m_size.load(std::memory_order_acquire) != 0 && isThreadOver())
        createThread();
}

void CThreadLoadingController::removeControl(const void* key) {
    {
        CGuard guard(m_lock);
        m_controls.erase(key);
        m_size.store(m_controls.size(), std::memory_order_release);
    }
    // Emptiness is read again here, after any start that an addControl made
    // meanwhile: a control added since then keeps the thread.
    CGuard guard(m_threadLock);
    if (m_size.load(std::memory_order_acquire) == 0 && !isThreadOver())
        destroyThread();
}

void CThreadLoadingController::advance(ThreadLoadingControl& c) {
    // In 64 bits: quota x count outgrows 32 bits in cycles of some tens of
    // seconds, and a wrapped product would tip the balance the wrong way.
    if (static_cast<int64_t>(c.busyQuota) * c.idleCount <= static_cast<int64_t>(c.idleQuota) * c.busyCount)
        c.idleCount = increment(c.idleCount);
    else
        c.busyCount = increment(c.busyCount);
    if (c.busyCount == c.busyQuota && c.idleCount == c.idleQuota) {
        c.busyCount = 0;
        c.idleCount = 0;
    }
}

void CThreadLoadingController::runPass() {
    CGuard guard(m_lock);
    for (auto& entry : m_controls)
        advance(entry.second);
}

bool CThreadLoadingController::getControl(const void* key, ThreadLoadingControl* out) {
    CGuard guard(m_lock);
    auto found = m_controls.find(key);
    if (found == m_controls.end())
        return false;
    if (out)
        *out = found->second;
    return true;
}

size_t CThreadLoadingController::controlCount() {
    CGuard guard(m_lock);
    return m_controls.size();
}

void CThreadLoadingController::threadProc() {
    while (looping()) {
        runPass();
        sleep(1);
    }
}

} // namespace Sorvo
} // namespace Olvex
