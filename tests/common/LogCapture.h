// Log capture for tests: installs a log printer that collects every text the
// library prints, without time stamps or colour, and puts the default print
// settings back at the end. Uses the exported log interface only, so it works
// for tests linked with the shared library as well as for the static ones.
#ifndef ZAROROVE_TESTS_COMMON_LOGCAPTURE_H
#define ZAROROVE_TESTS_COMMON_LOGCAPTURE_H

#include "Zarorove/Sorvo/Log.h"

#include <cstddef>
#include <mutex>
#include <string>

namespace TestCommon {

/// Captures the log texts printed while it lives. `level` is the print level
/// set during the capture (6: every level). A bare capture also hides the
/// library name and the level word, leaving the message alone.
class LogCapture {
public:
    enum Style { WithLevel, Bare };

    explicit LogCapture(int level = 6, Style style = WithLevel) { start(level, style); }
    ~LogCapture() {
        Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>());
        Olvex::Sorvo::setPrintLogLevel(3);
        Olvex::Sorvo::setPrintOptions(Olvex::Sorvo::PrintOptions());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static void clear() {
        std::lock_guard<std::mutex> g(lock());
        storage().clear();
    }
    /// Everything captured so far.
    static std::string text() {
        std::lock_guard<std::mutex> g(lock());
        return storage();
    }
    static bool contains(const std::string& part) { return text().find(part) != std::string::npos; }
    /// How many times `part` occurs (overlapping occurrences counted).
    static size_t count(const std::string& part) {
        std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(part); at != std::string::npos; at = t.find(part, at + 1))
            ++n;
        return n;
    }

private:
    void start(int level, Style style) {
        clear();
        Olvex::Sorvo::PrintOptions options = {};
        options.hideTime = 1;
        options.noColor = 1;
        if (style == Bare) {
            options.hideLibName = 1;
            options.hideLevel = 1;
        }
        Olvex::Sorvo::setPrintOptions(options);
        Olvex::Sorvo::setPrintLogLevel(level);
        Olvex::Sorvo::setLogPrinter(Olvex::Sorvo::TFunction1<void, char const*>(&printer));
    }
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::string& storage() {
        static std::string s;
        return s;
    }
    static void printer(const char* text) {
        std::lock_guard<std::mutex> g(lock());
        storage() += text;
    }
};

/// A bare capture: only the messages, with no library name or level word.
class BareLogCapture : public LogCapture {
public:
    explicit BareLogCapture(int level = 6) : LogCapture(level, Bare) {}
};

} // namespace TestCommon

#endif // ZAROROVE_TESTS_COMMON_LOGCAPTURE_H
