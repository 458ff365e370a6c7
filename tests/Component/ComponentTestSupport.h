// Helpers shared by the component-model tests: log capture through the log
// printer and a counting test component.
#ifndef ZAROROVE_TESTS_COMPONENT_COMPONENTTESTSUPPORT_H
#define ZAROROVE_TESTS_COMPONENT_COMPONENTTESTSUPPORT_H

#include "Zarorove/Component/Unknown.h"
#include "Zarorove/Sorvo/Log.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace ComponentTest {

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
    LogCapture() {
        clear();
        Olvex::Sorvo::PrintOptions options = {};
        options.hideTime = 1;
        options.noColor = 1;
        Olvex::Sorvo::setPrintOptions(options);
        Olvex::Sorvo::setPrintLogLevel(6);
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
};

/// A component that counts its ends and can run a check inside destroy().
class Thing : public Olvex::Component::IUnknown {
public:
    explicit Thing(std::atomic<int>* destroyed = nullptr, int tag = 0) : m_destroyed(destroyed), m_tag(tag) {}

    bool destroy() override {
        if (onDestroy)
            onDestroy(this);
        if (m_destroyed)
            m_destroyed->fetch_add(1);
        delete this;
        return true;
    }
    void* queryInterface(const char*) override { return nullptr; }

    int tag() const { return m_tag; }

    std::function<void(Thing*)> onDestroy;

private:
    std::atomic<int>* m_destroyed;
    int m_tag;
};

} // namespace ComponentTest

#endif // ZAROROVE_TESTS_COMPONENT_COMPONENTTESTSUPPORT_H
