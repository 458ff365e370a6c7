// Helpers shared by the thread, timer and process tests: log capture through
// the log printer, a waitable counter, and the priority seam that keeps tests
// from raising real priorities.
#ifndef ZAROROVE_TESTS_SORVO_THREADSTESTSUPPORT_H
#define ZAROROVE_TESTS_SORVO_THREADSTESTSUPPORT_H

#include "Platform/Priority.h"
#include "Zarorove/Sorvo/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace ThreadsTest {

inline std::mutex& logLock() {
    static std::mutex m;
    return m;
}
inline std::string& logText() {
    static std::string s;
    return s;
}
inline void printer(const char* text) {
    std::lock_guard<std::mutex> g(logLock());
    logText() += text;
}

/// Captures every log line at every level, without time stamps or colour.
struct LogCapture {
    explicit LogCapture(int level = 6) {
        clear();
        Olvex::Sorvo::PrintOptions options = {};
        options.hideTime = 1;
        options.noColor = 1;
        Olvex::Sorvo::setPrintOptions(options);
        Olvex::Sorvo::setPrintLogLevel(level);
        Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>(&printer));
    }
    ~LogCapture() {
        Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>());
        Olvex::Sorvo::setPrintLogLevel(3);
        Olvex::Sorvo::setPrintOptions(Olvex::Sorvo::PrintOptions());
    }
    static void clear() {
        std::lock_guard<std::mutex> g(logLock());
        logText().clear();
    }
    static std::string text() {
        std::lock_guard<std::mutex> g(logLock());
        return logText();
    }
    static bool contains(const std::string& part) { return text().find(part) != std::string::npos; }
    static size_t count(const std::string& part) {
        std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(part); at != std::string::npos; at = t.find(part, at + 1))
            ++n;
        return n;
    }
};

/// printf into a std::string (the expected texts are built with the same
/// formatter as the library's).
inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...) {
    char buffer[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    return buffer;
}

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

/// Every test program refuses priority raises: tests never raise real priorities.
struct NoRaiseEnvironment : ::testing::Environment {
    void SetUp() override { Olvex::Platform::allowPriorityRaise(false); }
};

} // namespace ThreadsTest

#endif
