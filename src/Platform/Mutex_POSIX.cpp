#include "Platform/Mutex.h"
#include "Platform/ThreadId.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace Olvex {
namespace Platform {

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the lock word is a plain futex word");

namespace Detail {

__thread uint32_t t_lockOwnerId __attribute__((tls_model("initial-exec"))) = 0;

uint32_t loadLockOwnerId() {
    uint32_t id = static_cast<uint32_t>(currentThreadId());
    t_lockOwnerId = id;
    return id;
}

namespace {

// The only thread of a fork() child has a new id.
void forgetLockOwnerIdInChild() { t_lockOwnerId = 0; }
struct ForkHandler {
    ForkHandler() { pthread_atfork(nullptr, nullptr, &forgetLockOwnerIdInChild); }
} const s_forkHandler;

int* word(CriticalSection* section) { return reinterpret_cast<int*>(&section->state); }

} // namespace

void waitForLock(CriticalSection* section) {
    // Mark the lock contended (2) and sleep while someone else holds it; the
    // holder's leave sees the 2 and wakes one sleeper.
    while (section->state.exchange(2, std::memory_order_acquire) != 0)
        syscall(SYS_futex, word(section), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
}

void wakeLockWaiter(CriticalSection* section) {
    syscall(SYS_futex, word(section), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace Detail

} // namespace Platform
} // namespace Olvex
