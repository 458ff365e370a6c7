// A component module for the module-loading tests. Built once per component
// name; TEST_COMPONENT_CREATOR is the name of the creator it exports and
// TEST_COMPONENT_MAKER a text that tells the modules apart. The module
// resolves the library's symbols from the program that loads it.
//
// Two further forms, for the tests that load modules from several threads:
// - TEST_COMPONENT_ROUNDS: the creators of the components Round0 to Round7,
//   so that a test can copy the module under each of those names and load
//   a fresh module in every round;
// - TEST_COMPONENT_SELF_REGISTER: a plug-in that exports no creator and
//   registers one from its static constructor, under the name that the
//   loading program's testPluginLoading() gives (which may also hold the
//   constructor there for a while).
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

[[maybe_unused]] Olvex::Component::IUnknown* newWidget(const Olvex::Component::ServerInfo* info) {
    return Olvex::Component::Detail::CComponentHelper::makeComponentObject(new Widget(info ? info->number1 : -1));
}

} // namespace

#ifdef TEST_COMPONENT_CREATOR
extern "C" __attribute__((visibility("default"))) Olvex::Component::IUnknown* TEST_COMPONENT_CREATOR(
    const Olvex::Component::ServerInfo* info) {
    return newWidget(info);
}
#endif

#ifdef TEST_COMPONENT_ROUNDS
#define TEST_ROUND_CREATOR(n)                                                                              \
    extern "C" __attribute__((visibility("default"))) Olvex::Component::IUnknown* createRound##n##Object( \
        const Olvex::Component::ServerInfo* info) {                                                        \
        return newWidget(info);                                                                            \
    }
TEST_ROUND_CREATOR(0)
TEST_ROUND_CREATOR(1)
TEST_ROUND_CREATOR(2)
TEST_ROUND_CREATOR(3)
TEST_ROUND_CREATOR(4)
TEST_ROUND_CREATOR(5)
TEST_ROUND_CREATOR(6)
TEST_ROUND_CREATOR(7)
#endif

#ifdef TEST_COMPONENT_SELF_REGISTER
extern "C" const char* testPluginLoading();

namespace {

[[maybe_unused]] const bool s_registered = Olvex::Component::registerComponent(testPluginLoading(), &newWidget);

} // namespace
#endif
