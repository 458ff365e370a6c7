#include "Zarorove/Sorvo/ThreadManager.h"

#include "Sorvo/LogInternal.h"
#include "Sorvo/Singleton.h"
#include "Sorvo/ThreadInternal.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Time.h"

#include "Platform/Thread.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Olvex {
namespace Sorvo {

namespace {

const unsigned kFirstShift = 6; // 64 chains to begin with

// The process's registry, for the fork handlers.
std::atomic<ThreadManagerInternal*> s_forkRegistry{nullptr};

} // namespace

// The registry is kept at exit (not deleted): threads that still run while
// the exit handlers run unregister from it when they end.
ThreadManagerInternal* ThreadManagerInternal::instance() {
    ThreadManagerInternal* registry = LazySingleton<ThreadManagerInternal, SingletonExit::keepObject>::instance(
        "Src/Sorvo3/Thread", "Olvex::Sorvo::ThreadManagerInternal::instance", 855);
    // Registered once the registry exists, so after the handlers that the
    // platform layer registers when the library loads: in a child, thread ids
    // and lock owners are the child's by the time these run.
    static const bool s_forkHandlers = registry && (s_forkRegistry.store(registry, std::memory_order_release),
                                                    Platform::atFork(&prepareFork, &parentAfterFork, &childAfterFork),
                                                    true);
    (void)s_forkHandlers;
    return registry;
}

void ThreadManagerInternal::prepareFork() {
    if (ThreadManagerInternal* registry = s_forkRegistry.load(std::memory_order_acquire))
        registry->lockForFork();
}

void ThreadManagerInternal::parentAfterFork() {
    if (ThreadManagerInternal* registry = s_forkRegistry.load(std::memory_order_acquire))
        registry->unlockAfterFork();
}

void ThreadManagerInternal::childAfterFork() {
    if (ThreadManagerInternal* registry = s_forkRegistry.load(std::memory_order_acquire)) {
        registry->keepOnlyForkingThread(registry->m_forkingId, CThread::getCurrentThreadID());
        registry->unlockAfterFork();
    }
}

// The registry lock before the records' locks, as everywhere. A record lock
// is held only briefly (createThread: while its thread starts), so this waits
// for those sections to finish. Cheap enough for programs that fork often:
// one uncontended lock per thread object.
void ThreadManagerInternal::lockForFork() {
    m_lock.enter();
    m_forkingId = CThread::getCurrentThreadID();
    for (ThreadInternal* r = m_newestObject; r; r = r->olderObject)
        r->lock.enter();
}

// In the reverse order of lockForFork: each release finds its lock at the
// head of the thread's held locks.
void ThreadManagerInternal::unlockAfterFork() {
    ThreadInternal* oldest = m_newestObject;
    while (oldest && oldest->olderObject)
        oldest = oldest->olderObject;
    for (ThreadInternal* r = oldest; r; r = r->newerObject)
        r->lock.leave();
    m_lock.leave();
}

// In the child, with every lock held: only the forking thread runs. Its
// record (when it is a thread object's thread) stays listed, under the id
// the thread has now; every other record is over and unlisted. A record
// that its thread was to free (its object deleted on that thread) stays
// with the process.
void ThreadManagerInternal::keepOnlyForkingThread(int forkingId, int newId) {
    ThreadInternal* own = findLocked(forkingId);
    while (ThreadInternal* r = m_head)
        unlinkLocked(r);
    for (ThreadInternal* r = m_newestObject; r; r = r->olderObject) {
        if (r == own)
            continue;
        r->looping.store(false, std::memory_order_relaxed);
        r->alive.store(0, std::memory_order_release);
    }
    if (own) {
        own->threadId.store(newId, std::memory_order_relaxed);
        linkLocked(own, newId);
    }
    if (m_mainThreadId.load(std::memory_order_relaxed) == forkingId)
        m_mainThreadId.store(newId, std::memory_order_relaxed);
}

void ThreadManagerInternal::adoptObject(ThreadInternal* record) {
    CGuard guard(m_lock);
    record->olderObject = m_newestObject;
    record->newerObject = nullptr;
    if (m_newestObject)
        m_newestObject->newerObject = record;
    m_newestObject = record;
}

void ThreadManagerInternal::forgetObject(ThreadInternal* record) {
    CGuard guard(m_lock);
    if (record->newerObject)
        record->newerObject->olderObject = record->olderObject;
    else if (m_newestObject == record)
        m_newestObject = record->olderObject;
    if (record->olderObject)
        record->olderObject->newerObject = record->newerObject;
    record->olderObject = record->newerObject = nullptr;
}

ThreadManagerInternal::ThreadManagerInternal() : m_buckets(size_t(1) << kFirstShift, nullptr), m_shift(kFirstShift) {}

ThreadInternal*& ThreadManagerInternal::bucketOf(int id) {
    // Fibonacci hashing: the high bits of the product spread ids that differ
    // in any of their bits.
    uint32_t hash = static_cast<uint32_t>(id) * 0x9E3779B1u;
    return m_buckets[hash >> (32 - m_shift)];
}

void ThreadManagerInternal::growIndex() {
    m_buckets.assign(m_buckets.size() * 2, nullptr);
    ++m_shift;
    // Re-chained from the oldest record to the newest, each at its chain's
    // head: every chain stays newest first.
    ThreadInternal* tail = m_head;
    while (tail && tail->next)
        tail = tail->next;
    for (ThreadInternal* r = tail; r; r = r->previous) {
        ThreadInternal*& chain = bucketOf(r->registeredId);
        r->sameBucket = chain;
        chain = r;
    }
}

// The list keeps the order of the dump (newest first); the index by thread id
// keeps the lookups flat however many threads are listed.
bool ThreadManagerInternal::registerThread(ThreadInternal* record) {
    int id = record->threadId.load(std::memory_order_relaxed);
    CGuard guard(m_lock);
    linkLocked(record, id);
    return true;
}

void ThreadManagerInternal::linkLocked(ThreadInternal* record, int id) {
    record->previous = nullptr;
    record->next = m_head;
    if (m_head)
        m_head->previous = record;
    m_head = record;
    record->registeredId = id;
    ThreadInternal*& chain = bucketOf(id);
    record->sameBucket = chain;
    chain = record;
    if (++m_listed > m_buckets.size())
        growIndex();
}

bool ThreadManagerInternal::unregisterThread(ThreadInternal* record) {
    CGuard guard(m_lock);
    unlinkLocked(record);
    return true;
}

void ThreadManagerInternal::unlinkLocked(ThreadInternal* record) {
    // Either neighbour may be missing: the head, the tail, the only entry.
    if (record->previous)
        record->previous->next = record->next;
    else if (m_head == record)
        m_head = record->next;
    if (record->next)
        record->next->previous = record->previous;
    for (ThreadInternal** link = &bucketOf(record->registeredId); *link; link = &(*link)->sameBucket) {
        if (*link == record) {
            *link = record->sameBucket;
            record->sameBucket = nullptr;
            --m_listed;
            break;
        }
    }
}

ThreadInternal* ThreadManagerInternal::findLocked(int id) {
    // The first in its chain: the newest with that id, as the list from its head would give.
    for (ThreadInternal* r = bucketOf(id); r; r = r->sameBucket)
        if (r->registeredId == id)
            return r;
    return nullptr;
}

ThreadInternal* ThreadManagerInternal::findThread(int id) {
    CGuard guard(m_lock);
    return findLocked(id);
}

void ThreadManagerInternal::registerMainThread() {
    m_mainThreadId.store(CThread::getCurrentThreadID(), std::memory_order_relaxed);
}

void ThreadManagerInternal::dumpThreads() {
    // Every line goes out at level info: below it, nothing is formatted.
    if (!Detail::printsLevel(4))
        return;
    std::vector<std::string> rows;
    {
        CGuard guard(m_lock);
        for (ThreadInternal* r = m_head; r; r = r->next) {
            uint64_t deadline = r->deadline.load(std::memory_order_relaxed);
            bool late = deadline != 0 && deadline < CTime::getCurrentMilliSecond();
            char name[32];
            r->copyName(name);
            char row[128];
            std::snprintf(row, sizeof row, "%24s   %8d  %3d  %s\n", name, r->threadId.load(std::memory_order_relaxed),
                          r->priority, late ? "Timeout" : "Normal");
            rows.push_back(row);
        }
    }
    logInfo("Threads:\n");
    logInfo("               Name            TID  Prior State\n");
    logInfo("_______________________________________________________\n");
    logInfo("%24s   %8d  %3d  %s\n", "Main", m_mainThreadId.load(std::memory_order_relaxed), 64, "Normal");
    for (const std::string& row : rows)
        logInfo("%s", row.c_str());
    logInfo("\n");
}

bool ThreadManagerInternal::getThreadNameByID(int id, String& out) {
    char name[32];
    {
        CGuard guard(m_lock);
        ThreadInternal* r = findLocked(id);
        if (!r)
            return false;
        r->copyName(name);
    }
    String result(name);
    out.swap(result);
    return true;
}

bool ThreadManagerInternal::getTimeOutThreads(String& out) {
    bool found = false;
    std::string text;
    CGuard guard(m_lock);
    uint64_t now = CTime::getCurrentMilliSecond();
    for (ThreadInternal* r = m_head; r; r = r->next) {
        CGuard recordGuard(r->lock);
        uint64_t deadline = r->deadline.load(std::memory_order_relaxed);
        if (deadline != 0 && deadline < now) {
            // Ids are formatted whole: kernel thread ids can have 7 digits or more.
            char id[16];
            std::snprintf(id, sizeof id, "(%d)", r->threadId.load(std::memory_order_relaxed));
            text += r->name;
            text += id;
            found = true;
        }
    }
    String result(text.c_str());
    out.swap(result);
    return found;
}

bool ThreadManagerInternal::hasThread(int id) { return findThread(id) != nullptr; }

CThreadManager* CThreadManager::instance() {
    return LazySingleton<CThreadManager, SingletonExit::keepObject>::instance(
        "Src/Sorvo3/Thread", "Olvex::Sorvo::CThreadManager::instance", 810);
}

CThreadManager::CThreadManager() : m_internal(ThreadManagerInternal::instance()) {}
CThreadManager::~CThreadManager() {}

void CThreadManager::registerMainThread() { m_internal->registerMainThread(); }
void CThreadManager::dumpThreads() { m_internal->dumpThreads(); }
bool CThreadManager::getThreadNameByID(int id, String& out) { return m_internal->getThreadNameByID(id, out); }
bool CThreadManager::getTimeOutThreads(String& out) { return m_internal->getTimeOutThreads(out); }
bool CThreadManager::hasThread(int id) { return m_internal->hasThread(id); }

} // namespace Sorvo
} // namespace Olvex
