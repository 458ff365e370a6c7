// The lock of the buddy pool: one word, taken with an atomic exchange and
// given back with a plain release store.
//
// The pool holds it for a few list operations at a time, so a thread that
// finds it taken spins on a read of the word (with growing pauses), then
// yields its time slice, and after a long wait naps for a few microseconds
// between looks; a holder that was preempted, or one that logs the free-list
// dump, then costs its waiters little CPU. Like a mutex's wait, the wait is no
// cancellation point (the naps hold a cancellation off). The lock is not recursive and has
// no owner; the pool itself knows when a thread comes back to it from inside
// its own dump (see CBuddyPool::enter).
#ifndef ZAROROVE_MEMORY_POOLLOCK_H
#define ZAROROVE_MEMORY_POOLLOCK_H

#include <atomic>
#include <cstdint>

namespace Olvex {
namespace Memory {

class CPoolLock {
public:
    CPoolLock() : m_word(0) {}

    void lock()
    {
        if (__builtin_expect(!tryAcquire(), 0))
            lockContended();
    }

    /// One attempt, the whole uncontended path: true when the lock was free
    /// and is now the caller's.
    bool tryAcquire() { return m_word.exchange(1, std::memory_order_acquire) == 0; }

    /// Waits until the lock is free and takes it.
    __attribute__((noinline)) void lockContended();

    void unlock() { m_word.store(0, std::memory_order_release); }

private:
    CPoolLock(const CPoolLock&) = delete;
    CPoolLock& operator=(const CPoolLock&) = delete;

    std::atomic<uint32_t> m_word; ///< 1 while held
};

} // namespace Memory
} // namespace Olvex

#endif
