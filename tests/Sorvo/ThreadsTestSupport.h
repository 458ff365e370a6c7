// Helpers shared by the thread, timer and process tests: log capture through
// the log printer, a waitable counter, the priority seam that keeps tests
// from raising real priorities, a thread to cancel inside a wait of the
// library, and checks run in a child process with a time limit.
#ifndef ZAROROVE_TESTS_SORVO_THREADSTESTSUPPORT_H
#define ZAROROVE_TESTS_SORVO_THREADSTESTSUPPORT_H

#include "Platform/Priority.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Thread.h"
#include "common/Format.h"
#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

/// Put once in a test program whose threads are cancelled while frames
/// with destructors are on their stacks. The cancellation unwinds those
/// frames without their epilogues, so their stack redzones stay poisoned,
/// and this AddressSanitizer runtime then reports its own write of a local
/// in the next destructor that runs (a false positive, inside
/// __asan_handle_no_return). With the locals on AddressSanitizer's side
/// stacks the thread's stack has no redzones, and such programs also check
/// for uses after return.
#if defined(__SANITIZE_ADDRESS__)
#define THREADS_TEST_PROGRAM_CANCELS_THREADS()                                                                         \
    extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {                    \
        return "detect_stack_use_after_return=1";                                                                      \
    }
#else
#define THREADS_TEST_PROGRAM_CANCELS_THREADS()
#endif

namespace ThreadsTest {

/// Captures every log line at every level, without time stamps or colour.
using LogCapture = TestCommon::LogCapture;

/// printf into a std::string (the expected texts are built with the same
/// formatter as the library's).
using TestCommon::format;

/// A counter that a test can wait on.
class Counter {
public:
    void add() {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_value;
        m_changed.notify_all();
    }
    int value() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_value;
    }
    /// Waits (generously) until the value reaches n; true when it did.
    bool waitFor(int n, int seconds = 30) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::seconds(seconds), [&] { return m_value >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_value = 0;
};

/// Builds a thread object, starts it and destroys it at once, `rounds` times.
template <class Thread>
void startAndDestroyAtOnce(int rounds) {
    for (int round = 0; round < rounds; ++round) {
        Thread t;
        ASSERT_TRUE(t.createThread()) << round;
    }
}

/// Every test program refuses priority raises: tests never raise real priorities.
struct NoRaiseEnvironment : ::testing::Environment {
    void SetUp() override { Olvex::Platform::allowPriorityRaise(false); }
};

/// In the checks of a child process: says on standard error which check
/// failed and returns false.
#define CHILD_CHECK(condition)                                                                                        \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: failed in the child: %s\n", __FILE__, __LINE__, #condition);                 \
            return false;                                                                                              \
        }                                                                                                              \
    } while (0)

/// Runs `checks` in a child process (a fresh run of this test up to here)
/// with a time limit: true from `checks` passes; false, a hang (the alarm
/// ends the child), a crash or std::terminate fails the test. The checks say
/// on standard error what went wrong.
inline void expectInChild(const std::function<bool()>& checks, unsigned seconds = 30) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(seconds);
            bool ok = checks();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

/// A thread that stops itself first (so that terminateThread() cancels it
/// without waiting for it), then runs one wait of the library, then sleeps
/// until it is cancelled.
class CancelledWaiter : public Olvex::Sorvo::CThread {
public:
    explicit CancelledWaiter(std::function<void()> wait, const char* name = "cancelled")
        : CThread(name), m_wait(std::move(wait)) {}
    ~CancelledWaiter() override {
        if (!isThreadOver())
            destroyThread();
    }

    std::atomic<bool> entered{false};  // about to wait
    std::atomic<bool> returned{false}; // the wait returned
    std::atomic<bool> unwound{false};  // its stack was unwound

protected:
    void threadProc() override {
        struct Mark {
            std::atomic<bool>& flag;
            ~Mark() { flag = true; }
        } mark{unwound};
        destroyThread();
        entered = true;
        m_wait();
        returned = true;
        for (;;)
            sleep(1);
    }

private:
    std::function<void()> m_wait;
};

/// Forks; the child runs `checks` under an alarm and leaves with _exit (the
/// parent's objects are not the child's to destroy), or, with
/// `runExitHandlers`, with exit(), as a program that goes on in the child
/// would. True when the child exited with 0.
inline bool childPasses(const std::function<bool()>& checks, unsigned seconds = 30, bool runExitHandlers = false) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == -1)
        return false;
    if (child == 0) {
        alarm(seconds);
        const int code = checks() ? 0 : 1;
        if (runExitHandlers)
            std::exit(code);
        _exit(code);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return false;
    if (!WIFEXITED(status))
        std::fprintf(stderr, "the child ended by signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace ThreadsTest

#endif
