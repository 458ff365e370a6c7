#include "Platform/ThreadId.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Olvex {
namespace Platform {
namespace {

thread_local unsigned long t_cachedId = 0;

void forgetIdInChild() { t_cachedId = 0; }

// The cache of the thread that calls fork() survives into the child, whose
// only thread has a new id: forget it there.
struct ForkHandler {
    ForkHandler() { pthread_atfork(nullptr, nullptr, &forgetIdInChild); }
} const s_forkHandler;

} // namespace

unsigned long currentThreadId() {
    unsigned long id = t_cachedId;
    if (id == 0) {
        id = static_cast<unsigned long>(::syscall(SYS_gettid));
        t_cachedId = id;
    }
    return id;
}

namespace Detail {
void setCurrentThreadIdForTest(unsigned long id) { t_cachedId = id; }
} // namespace Detail

unsigned long currentProcessId() { return static_cast<unsigned long>(::getpid()); }

} // namespace Platform
} // namespace Olvex
