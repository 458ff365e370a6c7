// Leaving a lock whole for a call out of a locked section.
//
// The library's locks admit their owner again, and log printers and print
// hooks run while the library holds its locks; a printer that uses the same
// facility holds the lock twice. A section that leaves its lock to call out
// (a creator, the module loader, a wait for another thread) must then leave
// every level, not one: with one left, the call would still run under the
// lock. UnlockedScope leaves every level the calling thread holds and takes
// them back, as deep as they were, when it goes (an exception included).
//
// The frames further out on the same thread must tolerate what other threads
// change while the lock is left: they hold no reference into the guarded
// state that a change could invalidate across the call that brought them
// here.
//
// It works for every lock whose leave() reports false to a thread that does
// not hold it and changes nothing then (CMutex, CRecursiveMutex).
#ifndef ZAROROVE_SRC_SORVO_UNLOCKEDSCOPE_H
#define ZAROROVE_SRC_SORVO_UNLOCKEDSCOPE_H

namespace Olvex {
namespace Sorvo {

template <class Lock>
class UnlockedScope {
public:
    /// Leaves every level of `lock` that the calling thread holds.
    explicit UnlockedScope(Lock& lock) : m_lock(lock), m_levels(0) {
        while (m_lock.leave())
            ++m_levels;
    }
    /// Takes the levels back.
    ~UnlockedScope() {
        for (unsigned i = 0; i < m_levels; ++i)
            m_lock.enter();
    }
    /// How many levels were left.
    unsigned levels() const { return m_levels; }

private:
    UnlockedScope(const UnlockedScope&) = delete;
    UnlockedScope& operator=(const UnlockedScope&) = delete;

    Lock& m_lock;
    unsigned m_levels;
};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SRC_SORVO_UNLOCKEDSCOPE_H
