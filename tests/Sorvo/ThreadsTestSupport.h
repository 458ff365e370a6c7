// Helpers shared by the thread, timer and process tests: log capture through
// the log printer, a waitable counter, and the priority seam that keeps tests
// from raising real priorities.
#ifndef ZAROROVE_TESTS_SORVO_THREADSTESTSUPPORT_H
#define ZAROROVE_TESTS_SORVO_THREADSTESTSUPPORT_H

#include "Platform/Priority.h"
#include "Zarorove/Sorvo/Log.h"
#include "common/Format.h"
#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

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

} // namespace ThreadsTest

#endif
