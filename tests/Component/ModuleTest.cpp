// Component modules: creators looked up in shared objects that the registry
// loads by component name, from the directory the test points it at.
#include "Zarorove/Component/ComponentRegistry.h"
#include "Zarorove/Component/Unknown.h"

#include "Component/ComponentRegistryInternal.h"
#include "Component/UnknownInternal.h"
#include "ComponentTestSupport.h"
#include "TestWidget.h"

#include <gtest/gtest.h>

#include <string>

namespace Component = Olvex::Component;
using ComponentTest::LogCapture;

namespace {

class Modules : public ::testing::Test {
protected:
    void SetUp() override { Component::setModuleDirectory(ZAROROVE_TEST_MODULE_DIR); }
    void TearDown() override { Component::setModuleDirectory(nullptr); }
};

TEST_F(Modules, CreatorFromAModule) {
    LogCapture capture;
    Component::ServerInfo info = {};
    info.number1 = 31;
    Component::IUnknown* object = Component::createComponentObject("Widget", &info);
    ASSERT_NE(nullptr, object);
    // Type information of the interfaces is one across the module boundary.
    ITestWidget* widget = dynamic_cast<ITestWidget*>(object);
    ASSERT_NE(nullptr, widget);
    EXPECT_NE(nullptr, dynamic_cast<Component::IUnknown*>(widget));
    EXPECT_STREQ("Widget", widget->maker());
    EXPECT_EQ(31, widget->number());
    EXPECT_EQ(1, Component::getRefCount(object)) << "the creator handed its object out once";
    EXPECT_EQ("Widget", Component::UnknownAccess::record(object)->name);
    int destroyed = 0;
    widget->watchDestroy(&destroyed);
    EXPECT_EQ(0, object->release());
    EXPECT_EQ(1, destroyed);

    // Shared instances work the same through a module's creator.
    Component::IUnknown* shared = Component::getComponentInstance("Widget", &info);
    EXPECT_EQ(shared, Component::getComponentInstance("Widget", &info));
    dynamic_cast<ITestWidget*>(shared)->watchDestroy(&destroyed);
    EXPECT_EQ(1, shared->release());
    EXPECT_EQ(0, shared->release());
    EXPECT_EQ(2, destroyed);
    EXPECT_EQ("", LogCapture::text());
}

TEST_F(Modules, CreatorGetsANullDescription) {
    Component::IUnknown* object = Component::createComponentObject("Widget", nullptr);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(-1, dynamic_cast<ITestWidget*>(object)->number());
    object->release();
}

TEST_F(Modules, ModuleWithoutTheCreator) {
    LogCapture capture;
    EXPECT_EQ(nullptr, Component::createComponentObject("NoCreator", nullptr));
    EXPECT_EQ("error getDynamicCreator get proc 'createNoCreatorObject' failed!\n", LogCapture::text());
    LogCapture::clear();
    EXPECT_EQ(nullptr, Component::getComponentInstance("NoCreator", nullptr));
    EXPECT_EQ("error getDynamicCreator get proc 'createNoCreatorObject' failed!\n", LogCapture::text())
        << "the loaded module is asked again";
}

TEST_F(Modules, LongNamesAndTheCutCreatorName) {
    LogCapture capture;
    // 27 characters: the module's file name is whole; the creator's name is
    // cut to 31 characters and the module exports the cut name.
    const char* name27 = "Abcdefghijklmnopqrstuvwxyz1";
    ASSERT_EQ(27u, std::string(name27).size());
    Component::IUnknown* object = Component::createComponentObject(name27, nullptr);
    ASSERT_NE(nullptr, object);
    EXPECT_STREQ("Long27", dynamic_cast<ITestWidget*>(object)->maker());
    object->release();

    // From 28 characters on no module file is formed: a cut name would load
    // the module of another component.
    EXPECT_EQ(nullptr, Component::createComponentObject("Abcdefghijklmnopqrstuvwxyz12", nullptr));
    EXPECT_EQ("", LogCapture::text());
}

TEST_F(Modules, NamesThatCouldLeaveTheDirectoryLoadNothing) {
    LogCapture capture;
    for (const char* name : {"../component-modules/Widget", "sub/Widget", "/Widget", "..Widget", "Wid..get"})
        EXPECT_EQ(nullptr, Component::createComponentObject(name, nullptr)) << name;
    EXPECT_EQ("", LogCapture::text());
}

TEST_F(Modules, NotFoundIsTriedAgain) {
    LogCapture capture;
    Component::setModuleDirectory("/nonexistent-zarorove-test-directory");
    EXPECT_EQ(nullptr, Component::createComponentObject("Absent", nullptr));
    Component::setModuleDirectory(ZAROROVE_TEST_MODULE_DIR);
    EXPECT_EQ(nullptr, Component::createComponentObject("Absent", nullptr));
    EXPECT_EQ("", LogCapture::text()) << "a missing module is not reported";
}

// A registered creator is used in place of the module. Declared last: the
// tests above need the module's creator of "Widget".
class LocalWidget : public ITestWidget {
public:
    bool destroy() override {
        delete this;
        return true;
    }
    void* queryInterface(const char*) override { return this; }
    int number() const override { return -2; }
    void watchDestroy(int*) override {}
    const char* maker() const override { return "local"; }
};

Component::IUnknown* localWidget(const Component::ServerInfo*) { return new LocalWidget; }

TEST_F(Modules, RegisteringOverAModuleName) {
    LogCapture capture;
    Component::registerComponent("Widget", &localWidget);
    EXPECT_EQ("warn  registerComponentCreator creator for 'Widget' already exist!\n", LogCapture::text());
    Component::IUnknown* object = Component::createComponentObject("Widget", nullptr);
    ASSERT_NE(nullptr, object);
    EXPECT_STREQ("local", dynamic_cast<ITestWidget*>(object)->maker());
    object->release();
}

} // namespace
