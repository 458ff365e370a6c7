// Helpers shared by the component-model tests: log capture through the log
// printer and a counting test component.
#ifndef ZAROROVE_TESTS_COMPONENT_COMPONENTTESTSUPPORT_H
#define ZAROROVE_TESTS_COMPONENT_COMPONENTTESTSUPPORT_H

#include "Zarorove/Component/Unknown.h"
#include "Zarorove/Sorvo/Log.h"
#include "common/LogCapture.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace ComponentTest {

/// Captures every log line at every level, without time stamps or colour.
using LogCapture = TestCommon::LogCapture;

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
