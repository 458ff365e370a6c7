// A component module for the module-loading test. Built once per component
// name; TEST_COMPONENT_CREATOR is the name of the creator it exports and
// TEST_COMPONENT_MAKER a text that tells the modules apart. The module
// resolves the library's symbols from the program that loads it.
#include "Zarorove/Component/ComponentRegistry.h"
#include "Zarorove/Component/ServerInfo.h"
#include "Zarorove/Component/Unknown.h"

#include "TestWidget.h"

namespace {

class Widget : public ITestWidget {
public:
    explicit Widget(int number) : m_number(number) {}
    bool destroy() override {
        if (m_counter)
            ++*m_counter;
        delete this;
        return true;
    }
    void* queryInterface(const char*) override { return this; }
    int number() const override { return m_number; }
    void watchDestroy(int* counter) override { m_counter = counter; }
    const char* maker() const override { return TEST_COMPONENT_MAKER; }

private:
    int m_number;
    int* m_counter = nullptr;
};

} // namespace

#ifdef TEST_COMPONENT_CREATOR
extern "C" __attribute__((visibility("default"))) Olvex::Component::IUnknown* TEST_COMPONENT_CREATOR(
    const Olvex::Component::ServerInfo* info) {
    return Olvex::Component::Detail::CComponentHelper::makeComponentObject(new Widget(info ? info->number1 : -1));
}
#endif
