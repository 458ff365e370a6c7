// Clients through the shared library: client classes and factories of the
// program's own, recognised by the library across the module boundary.
// test-link: shared
// test-label: threaded
#include "Zarorove/Component.h"
#include "Zarorove/Sorvo/Error.h"

#include "Component/ClientTestSupport.h"

#include <gtest/gtest.h>

using namespace Olvex::Component;
using namespace ClientTest;
using Olvex::Component::Detail::CComponentHelper;

namespace {

struct Sensors : IFactoryUnknown {
    const char* classId() const override { return "Shared.Sensor"; }
};

TEST(ClientShared, WrapRequestAndRelease) {
    Behaviour* b = keep();
    FakeFactory* clients = forever(new FakeFactory("Shared", b));
    Sensors* sensors = forever(new Sensors);
    ASSERT_TRUE(clients->registerFactory(IClient::IFactory::iid()));
    ASSERT_TRUE(sensors->registerFactory("ISensor"));

    IClient* none = nullptr;
    IClient::IFactory* wrap = dynamic_cast<IClient::IFactory*>(
        CComponentHelper::getComponentFactory("Client", ClassID("Shared"), ServerInfo::none, none));
    ASSERT_NE(nullptr, wrap);
    EXPECT_NE(static_cast<IClient::IFactory*>(clients), wrap);
    EXPECT_STREQ("Shared", wrap->classId());

    IClient* mine = wrap->create(server("shared-a"));
    ASSERT_NE(nullptr, mine);
    const int id = static_cast<FakeClient*>(mine)->userId();
    EXPECT_EQ(id, IClient::getCurrentUserID());
    EXPECT_EQ(mine, wrap->instance(id));

    IClient* client = nullptr;
    EXPECT_EQ(sensors, CComponentHelper::getComponentFactory("ISensor", ClassID("Shared.Sensor"), server("shared-a"), client));
    EXPECT_EQ(mine, client); // the program's client serves the request too
    EXPECT_EQ(1, b->logins.load());
    {
        TComPtr<IClient> held(client);
    } // released through the client list
    EXPECT_EQ(0, CComponentHelper::release(mine));
    EXPECT_EQ(1, b->destroyed.load());
    EXPECT_EQ(0, b->ownReleases.load());

    Olvex::Sorvo::setLastError(0);
    EXPECT_EQ(nullptr, CComponentHelper::getComponentFactory("ISensor", ClassID("Nobody.Sensor"), server("x"), client));
    EXPECT_EQ(errorClientNotFound, Olvex::Sorvo::getLastError());
    EXPECT_STREQ("Component error: client not found!", Olvex::Sorvo::getErrMsg(errorClientNotFound));
}

} // namespace
