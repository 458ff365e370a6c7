// A component module that links the shared library, loaded by a program that
// links it too: the way programs deploy modules. The test's environment puts
// the module's directory on the dynamic loader's search path.
// test-link: shared
#include "Zarorove/Component/ComponentRegistry.h"
#include "Zarorove/Component/Unknown.h"

#include "TestWidget.h"

#include <gtest/gtest.h>

namespace Component = Olvex::Component;

namespace {

TEST(ModuleShared, CreatorAndInstancesAcrossTheModule) {
    Component::ServerInfo info = {};
    info.number1 = 12;
    Component::IUnknown* object = Component::createComponentObject("SharedWidget", &info);
    ASSERT_NE(nullptr, object);
    ITestWidget* widget = dynamic_cast<ITestWidget*>(object);
    ASSERT_NE(nullptr, widget) << "one type identity for the interface in program and module";
    EXPECT_STREQ("SharedWidget", widget->maker());
    EXPECT_EQ(12, widget->number());
    int destroyed = 0;
    widget->watchDestroy(&destroyed);
    EXPECT_EQ(0, object->release());
    EXPECT_EQ(1, destroyed);

    Component::IUnknown* shared = Component::getComponentInstance("SharedWidget", nullptr);
    ASSERT_NE(nullptr, shared);
    EXPECT_EQ(shared, Component::getComponentInstance("SharedWidget", nullptr));
    dynamic_cast<ITestWidget*>(shared)->watchDestroy(&destroyed);
    EXPECT_EQ(1, shared->release());
    EXPECT_EQ(0, shared->release());
    EXPECT_EQ(2, destroyed);
    Component::IUnknown* renewed = Component::getComponentInstance("SharedWidget", nullptr);
    ASSERT_NE(nullptr, renewed);
    EXPECT_NE(nullptr, dynamic_cast<ITestWidget*>(renewed));
    renewed->release();
}

} // namespace
