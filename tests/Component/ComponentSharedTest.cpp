// The component model through the shared library's exported interface only.
// test-link: shared
#include "Zarorove/Component.h"
#include "Zarorove/Sorvo/Error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace Component = Olvex::Component;
namespace Sorvo = Olvex::Sorvo;
using Component::Detail::CComponentHelper;

namespace {

int s_destroyed = 0;

class Gadget : public Component::IUnknown {
public:
    bool destroy() override {
        ++s_destroyed;
        delete this;
        return true;
    }
    void* queryInterface(const char*) override { return this; }
};

Component::Detail::CObjectTable s_gadgets;

class AnyGadget : public Component::Detail::key_base {
public:
    bool match(Component::IUnknown* object) const override { return dynamic_cast<Gadget*>(object) != nullptr; }
};

// A creator in the singleton-factory shape: one object, kept in a table.
Component::IUnknown* makeGadget(const Component::ServerInfo*) {
    s_gadgets.lock();
    Component::IUnknown* object = s_gadgets.find(AnyGadget());
    if (!object) {
        object = new Gadget;
        s_gadgets.insert(object);
    }
    s_gadgets.unlock();
    return CComponentHelper::makeComponentObject(object);
}

class GadgetFactory : public Component::IFactoryUnknown {
public:
    const char* classId() const override { return "Gadget.Factory"; }
};

TEST(ComponentShared, RegistryTablesAndFactories) {
    ASSERT_TRUE(Component::registerComponent("SharedGadget", &makeGadget));
    Component::IUnknown* a = Component::createComponentObject("SharedGadget", &Component::ServerInfo::none);
    Component::IUnknown* b = Component::getComponentInstance("SharedGadget", nullptr);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b) << "the table hands out its one object";
    EXPECT_EQ(1u, s_gadgets.count());
    {
        // Both references, one as the held object, one as the second.
        Component::TComPtr<Component::IUnknown> held(a, b, 0);
        Component::TComPtr<Component::IUnknown> copy(held);
        EXPECT_EQ(a, copy.get());
        EXPECT_EQ(b, copy.second());
    }
    EXPECT_EQ(1, s_destroyed) << "every holder released it";
    EXPECT_EQ(0u, s_gadgets.count());

    GadgetFactory factory;
    EXPECT_TRUE(factory.registerFactory("Gadgets"));
    Component::ClassIDList list("Gadgets");
    ASSERT_EQ(1u, list.count());
    EXPECT_STREQ("Gadget.Factory", list[0].c_str());
    EXPECT_STREQ("Component error: interface not found!", Sorvo::getErrMsg(Component::errorInterfaceNotFound));
    EXPECT_TRUE(factory.unregisterFactory("Gadgets"));

    EXPECT_EQ(nullptr, CComponentHelper::makeComponentInstance(nullptr));
    EXPECT_EQ(Component::errorGettingInstanceFailed, Sorvo::getLastError());
}

TEST(ComponentShared, ValueTypes) {
    EXPECT_STREQ("Local", Component::ClassID::local.name);
    Component::ServerInfo copy = {};
    copy.text1 = "t";
    copy = Component::ServerInfo::none;
    EXPECT_EQ(nullptr, copy.text1);
    Component::ServerChallenge challenge;
    challenge.string4 = "four";
    challenge.values[26] = 26;
    Component::ServerChallenge other(challenge);
    Component::ServerChallenge assigned;
    assigned = other;
    EXPECT_STREQ("four", assigned.string4.c_str());
    EXPECT_EQ(26, assigned.values[26]);
}

} // namespace
