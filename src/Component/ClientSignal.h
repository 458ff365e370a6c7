// The list of status procedures that every client keeps: a fixed number of
// slots, each free or holding one attached procedure, called in slot order by
// an emission. Internal.
//
// - attach refuses empty procedures, the reuse wildcard and duplicates (the
//   test for a duplicate and the store are one locked step, so two threads
//   attaching equal procedures at once cannot both succeed);
// - detach frees every slot equal to the procedure (a wildcard detaches all
//   reuse values of its target), optionally waiting until the slot's running
//   calls end; a thread never waits for a call that it runs itself, whichever
//   emissions other threads have begun meanwhile;
// - an emission calls each attached procedure without holding the lock, so a
//   procedure may attach and detach procedures of the same signal.
//
// Each attachment carries a serial number, and a running call is counted on
// the attachment it called (found by its serial), not on a slot index: a
// shifting attach (positions 1 and 2) moves the counts with their
// procedures, and a procedure attached into a freed slot starts with no
// running call.
#ifndef ZAROROVE_SRC_COMPONENT_CLIENTSIGNAL_H
#define ZAROROVE_SRC_COMPONENT_CLIENTSIGNAL_H

#include "Zarorove/Sorvo/Function.h"
#include "Zarorove/Sorvo/Mutex.h"
#include "Zarorove/Sorvo/Thread.h"

#include <cstdint>

namespace Olvex {
namespace Component {

/// One call of a procedure in progress on this thread.
struct SignalCallFrame {
    const void* signal;
    uint64_t serial;
    SignalCallFrame* next;
};

/// The calling thread's calls in progress, innermost first.
inline SignalCallFrame*& signalCallFrames() {
    static thread_local SignalCallFrame* frames = nullptr;
    return frames;
}

template <class T1, class T2, class T3, class T4, class T5>
class TSignal5 {
public:
    typedef Sorvo::TFunction5<void, T1, T2, T3, T4, T5> Proc;

    /// Result codes: attach gives the new count (1 or more), detach the new
    /// count (0 or more), or one of these.
    enum {
        notAttached = -1,     ///< detach: no attached slot holds an equal procedure
        alreadyAttached = -2, ///< attach: an equal procedure is attached
        noRoom = -3,          ///< attach: no free slot, or a position other than 0, 1, 2
        emptyProc = -4,       ///< attach, detach: the procedure is empty
        wildcardProc = -5     ///< attach: the procedure is the reuse wildcard
    };

    /// `capacity` free slots (a negative capacity gives none).
    explicit TSignal5(int capacity)
        : m_capacity(capacity > 0 ? capacity : 0), m_count(0), m_slots(new Slot[m_capacity > 0 ? m_capacity : 1]),
          m_emittingThread(-1), m_nextSerial(0) {}

    /// Frees the slots; does not wait for calls in progress.
    ~TSignal5() { delete[] m_slots; }

    /// Position 0: the first free slot; 1: the last slot (the slots after
    /// the last free one move one place to the front); 2: the first slot
    /// (the slots before the first free one move one place to the back).
    int attach(const Proc& proc, int position) {
        if (proc.empty())
            return emptyProc;
        if (proc.isReuseWildcard())
            return wildcardProc;
        Sorvo::CGuard guard(m_mutex);
        if (findEqual(proc, 0) >= 0)
            return alreadyAttached;
        int target = -1;
        if (position == 0) {
            target = firstFree();
            if (target < 0)
                return noRoom;
        } else if (position == 1) {
            int free = -1;
            for (int i = m_capacity - 1; i >= 0; --i) {
                if (m_slots[i].state == 0) {
                    free = i;
                    break;
                }
            }
            if (free < 0)
                return noRoom;
            for (int j = free; j <= m_capacity - 2; ++j)
                m_slots[j] = m_slots[j + 1];
            target = m_capacity - 1;
        } else if (position == 2) {
            const int free = firstFree();
            if (free < 0)
                return noRoom;
            for (int j = free; j >= 1; --j)
                m_slots[j] = m_slots[j - 1];
            target = 0;
        } else {
            return noRoom;
        }
        Slot& slot = m_slots[target];
        slot.proc = proc;
        slot.state = 1;
        slot.running = 0;
        slot.serial = ++m_nextSerial;
        return ++m_count;
    }

    /// Frees the slot holding `proc` (every slot equal to a wildcard). With
    /// `wait`, first waits in 10 ms steps until no other thread runs that
    /// slot's procedure.
    int detach(const Proc& proc, bool wait) {
        if (proc.empty())
            return emptyProc;
        const bool wildcard = proc.isReuseWildcard();
        bool found = false;
        Sorvo::CGuard guard(m_mutex);
        for (int i = findEqual(proc, 0); i >= 0; i = findEqual(proc, i)) {
            if (wait) {
                const uint64_t serial = m_slots[i].serial;
                while ((i = findSerial(serial)) >= 0 && m_slots[i].running > ownCalls(serial)) {
                    m_mutex.leave();
                    Sorvo::CThread::sleep(10);
                    m_mutex.enter();
                }
                if (i < 0) { // detached by another thread meanwhile: look again
                    i = 0;
                    continue;
                }
            }
            m_slots[i].state = 0;
            --m_count;
            if (!wildcard)
                return m_count;
            found = true;
            i = 0; // a wait may have let slots move: look again from the front
        }
        return found ? m_count : notAttached;
    }

    /// True when an attached slot holds a procedure equal to `proc`; false
    /// for an empty procedure.
    bool isAttached(const Proc& proc) {
        Sorvo::CGuard guard(m_mutex);
        return findEqual(proc, 0) >= 0;
    }

    /// Calls every attached procedure, in slot order, on the calling thread.
    /// Each slot is looked at under the lock at its turn: a procedure detached
    /// before its turn is not called; one attached into a later slot is.
    void operator()(T1 a1, T2 a2, T3 a3, T4 a4, T5 a5) {
        Sorvo::CGuard guard(m_mutex);
        m_emittingThread = Sorvo::CThread::getCurrentThreadID();
        for (int i = 0; i < m_capacity; ++i) {
            Slot& slot = m_slots[i];
            if (slot.state != 1)
                continue;
            const Proc local = slot.proc;
            ++slot.running;
            Call call(this, slot.serial);
            local(a1, a2, a3, a4, a5);
        }
    }

    /// The number of attached slots.
    int count() {
        Sorvo::CGuard guard(m_mutex);
        return m_count;
    }

    /// The index of the slot holding `proc`, or -1 (for tests).
    int slotOf(const Proc& proc) {
        Sorvo::CGuard guard(m_mutex);
        return findEqual(proc, 0);
    }

    /// The running calls counted on the attachment equal to `proc` (for
    /// tests); -1 when none is attached.
    int runningOf(const Proc& proc) {
        Sorvo::CGuard guard(m_mutex);
        const int i = findEqual(proc, 0);
        return i < 0 ? -1 : static_cast<int>(m_slots[i].running);
    }

private:
    TSignal5(const TSignal5&) = delete;
    TSignal5& operator=(const TSignal5&) = delete;

    struct Slot {
        Proc proc;
        int32_t state = 0;    // 0 free, 1 attached
        uint32_t running = 0; // calls of this attachment in progress
        uint64_t serial = 0;  // identifies the attachment
    };

    // One call in progress: entered with the lock held; leaves it for the
    // call and takes it again after, then uncounts the call.
    struct Call {
        Call(TSignal5* signal, uint64_t serial) : m_signal(signal), m_frame{signal, serial, signalCallFrames()} {
            signalCallFrames() = &m_frame;
            m_signal->m_mutex.leave();
        }
        ~Call() {
            signalCallFrames() = m_frame.next;
            m_signal->m_mutex.enter();
            const int i = m_signal->findSerial(m_frame.serial);
            if (i >= 0)
                --m_signal->m_slots[i].running;
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        TSignal5* m_signal;
        SignalCallFrame m_frame;
    };

    // Under the lock.
    int firstFree() const {
        for (int i = 0; i < m_capacity; ++i)
            if (m_slots[i].state == 0)
                return i;
        return -1;
    }
    int findEqual(const Proc& proc, int from) const {
        if (proc.empty())
            return -1;
        for (int i = from; i < m_capacity; ++i)
            if (m_slots[i].state == 1 && m_slots[i].proc == proc)
                return i;
        return -1;
    }
    int findSerial(uint64_t serial) const {
        for (int i = 0; i < m_capacity; ++i)
            if (m_slots[i].state == 1 && m_slots[i].serial == serial)
                return i;
        return -1;
    }
    uint32_t ownCalls(uint64_t serial) const {
        uint32_t n = 0;
        for (const SignalCallFrame* f = signalCallFrames(); f; f = f->next)
            if (f->signal == this && f->serial == serial)
                ++n;
        return n;
    }

    int32_t m_capacity;
    int32_t m_count;
    Slot* m_slots;
    Sorvo::CMutex m_mutex;
    int32_t m_emittingThread; // the thread that most recently began an emission
    uint64_t m_nextSerial;
};

} // namespace Component
} // namespace Olvex

#endif // ZAROROVE_SRC_COMPONENT_CLIENTSIGNAL_H
