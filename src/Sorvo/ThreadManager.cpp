#include "Zarorove/Sorvo/ThreadManager.h"

#include "Sorvo/LogInternal.h"
#include "Sorvo/Singleton.h"
#include "Sorvo/ThreadInternal.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Time.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Olvex {
namespace Sorvo {

// The registry is kept at exit (not deleted): threads that still run while
// the exit handlers run unregister from it when they end.
ThreadManagerInternal* ThreadManagerInternal::instance() {
    return LazySingleton<ThreadManagerInternal, SingletonExit::keepObject>::instance(
        "Src/Sorvo3/Thread", "Olvex::Sorvo::ThreadManagerInternal::instance", 855);
}

namespace {

const unsigned kFirstShift = 6; // 64 chains to begin with

} // namespace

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
    return true;
}

bool ThreadManagerInternal::unregisterThread(ThreadInternal* record) {
    CGuard guard(m_lock);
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
    return true;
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
