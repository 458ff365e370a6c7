// The buddy pool's lock: the wait when it is taken.
#include "Memory/PoolLock.h"

#include "Platform/Thread.h"

#include <chrono>
#include <thread>

namespace Olvex {
namespace Memory {

namespace {

/// Rounds of pauses (1, 2, then 4 of them), then rounds of yields; later
/// rounds nap. Short: the pool's lock is held for a few list operations, and
/// on a loaded machine a waiter that gives way soon lets the holder (or the
/// next one ready) run.
const unsigned int kSpinRounds = 3;
const unsigned int kYieldRounds = 16;
const std::chrono::microseconds kNap(20);

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

} // namespace

void CPoolLock::lockContended()
{
    unsigned int round = 0;
    for (;;) {
        // Only reads while the word is taken, so that waiters do not pull
        // its cache line away from the holder.
        while (m_word.load(std::memory_order_relaxed) != 0) {
            if (round < kSpinRounds) {
                for (unsigned int i = 0; i < (1u << round); ++i)
                    cpuRelax();
            } else if (round < kSpinRounds + kYieldRounds) {
                std::this_thread::yield();
            } else {
                // A wait for a lock is no cancellation point, as a mutex's is
                // not: it runs in destructors (a packet's last release), which
                // a cancellation must not leave half done.
                Platform::DeferCancellation deferred;
                std::this_thread::sleep_for(kNap);
            }
            if (round < kSpinRounds + kYieldRounds)
                ++round;
        }
        if (m_word.exchange(1, std::memory_order_acquire) == 0)
            return;
    }
}

} // namespace Memory
} // namespace Olvex
