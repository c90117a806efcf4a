// The daemon's protocols on a real link within one process: the wire contract of every method, model
// objects that arrive as independent copies, the notification client that arrives as a proxy.

#include "FakeDaemonSession.h"
#include "FWDaemonProtocols.h"
#include "FWSharedNotificationNames.h"
#include "QVNotificationCenter.h"

#include "distributedobjects/DistantObject.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace {

TEST(DaemonProtocols, DeclareTheSelectorsAndOneWayMethods)
{
    struct Case {
        const NS::ProtocolDescription& protocol;
        QStringList selectors;
        QStringList oneway;
    };
    const std::vector<Case> cases = {
        {FWDaemonConnectionProtocol::protocolDescription(), {QStringLiteral("sessionForUserID:clientType:processID:")}, {}},
        {FWDaemonNotificationClient::protocolDescription(),
         {QStringLiteral("daemonDidPostNotificationName:userInfo:")},
         {QStringLiteral("daemonDidPostNotificationName:userInfo:")}},
        {FWDaemonProtocol::protocolDescription(),
         {QStringLiteral("daemonIsAlive"), QStringLiteral("isFilterActive"), QStringLiteral("setFilterEnabled:"),
          QStringLiteral("activateProfile:"), QStringLiteral("activeProfile"), QStringLiteral("currentNetworkAlertSignature"),
          QStringLiteral("__currentNetworkAlertProposedProfile"), QStringLiteral("dismissNetworkAlert"),
          QStringLiteral("currentNetworkSignature"), QStringLiteral("currentNetworkTrigger"),
          QStringLiteral("modelObjectMatching:options:flag:"), QStringLiteral("modelObjectsOfClassNamed:options:"),
          QStringLiteral("modelObjectsForIdentifiers:"), QStringLiteral("insertModelObjects:"),
          QStringLiteral("updateModelObjects:"), QStringLiteral("deleteModelObjects:"), QStringLiteral("resetWithOptions:"),
          QStringLiteral("restoreFromFile:"), QStringLiteral("writeConfigurationTo:"), QStringLiteral("pendingConnectionAttempts"),
          QStringLiteral("__currentAquaSessionUIDSet"),
          QStringLiteral("replyToConnectionAttemptWithIdentifier:verdict:rule:processID:viaProcessID:"),
          QStringLiteral("pendingAlertParameters"), QStringLiteral("replyToAlertWithIdentifier:result:"),
          QStringLiteral("userSessionDidBecomeActive"), QStringLiteral("userSessionDidResignActive"),
          QStringLiteral("configurationVersion"), QStringLiteral("DNSNamesForAddress:"), QStringLiteral("daemonUserDefaults"),
          QStringLiteral("updateDaemonUserDefaults:"), QStringLiteral("registerNotificationClient:"),
          QStringLiteral("__addObserverForNotificationName:"), QStringLiteral("__removeObserverForNotificationName:"),
          QStringLiteral("relayNotificationName:userInfo:toAllUsers:"), QStringLiteral("clientIsAlive")},
         {QStringLiteral("clientIsAlive")}},
    };
    for (const Case& c : cases) {
        QStringList selectors, oneway;
        for (const auto& m : c.protocol.methods) {
            selectors.append(m.selector);
            if (m.oneway)
                oneway.append(m.selector);
        }
        EXPECT_EQ(selectors, c.selectors) << c.protocol.name.toStdString() << ": the methods in declaration order";
        EXPECT_EQ(oneway, c.oneway) << c.protocol.name.toStdString();
    }
}

// A session that keeps what it receives.
class KeepingSession : public FakeDaemonSession {
public:
    QVariantList stored;
    NS::Ref<FWDaemonNotificationClient> client;
    QVariantList insertModelObjects(QVariantList objects) override
    {
        stored = objects;
        QVariantList copies;
        for (const QVariant& v : objects)
            copies.append(NS::wrap(NS::unwrapObject(v)->copy()));
        return copies;
    }
    void registerNotificationClient(NS::Ref<FWDaemonNotificationClient> c) override { client = c; }
};

class ProtocolLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime();
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        served = NS::Connection::connectionWithSocket(fds[0]);
        calling = NS::Connection::connectionWithSocket(fds[1]);
        // The served end's root object stands for the daemon's session.
        served->setRootObject(daemonSession);
        proxy = FWDaemonProtocol::proxyWithTarget(calling->rootProxy());
    }
    void TearDown() override
    {
        proxy.reset();
        daemonSession->client.reset();
        calling->invalidate();
        served->invalidate();
        NS::Clock::useRealTime();
    }
    NS::Ref<KeepingSession> daemonSession = NS::make<KeepingSession>();
    NS::Ref<NS::Connection> served;
    NS::Ref<NS::Connection> calling;
    NS::Ref<FWDaemonProtocol> proxy;
};

TEST_F(ProtocolLinkTest, InsertedModelObjectsArriveAsIndependentCopies)
{
    auto rule = NS::make<FWRule>();
    rule->setProcessPath(QStringLiteral("/usr/bin/curl"));
    const QVariantList result = proxy->insertModelObjects({NS::wrap(rule)});
    ASSERT_EQ(daemonSession->stored.size(), 1);
    auto stored = NS::unwrap<FWRule>(daemonSession->stored.front());
    ASSERT_TRUE(stored);
    EXPECT_NE(stored.get(), rule.get());
    EXPECT_EQ(stored->processPath(), QStringLiteral("/usr/bin/curl"));
    rule->setProcessPath(QStringLiteral("/usr/bin/wget"));
    EXPECT_EQ(stored->processPath(), QStringLiteral("/usr/bin/curl")) << "changing ours does not change theirs";
    ASSERT_EQ(result.size(), 1);
    auto returned = NS::unwrap<FWRule>(result.front());
    ASSERT_TRUE(returned);
    EXPECT_NE(returned.get(), rule.get());
    EXPECT_NE(returned.get(), stored.get());
    EXPECT_EQ(returned->processPath(), QStringLiteral("/usr/bin/curl"));
}

TEST_F(ProtocolLinkTest, TheNotificationClientTravelsByReference)
{
    auto center = QVNotificationCenter::defaultCenter();
    proxy->registerNotificationClient(center);
    ASSERT_TRUE(daemonSession->client);
    EXPECT_TRUE(NS::distantObjectFor(daemonSession->client)) << "the daemon holds a proxy";

    QStringList received;
    int owner = 0;
    NS::NotificationCenter::defaultCenter().addObserver(&owner, QStringLiteral("Ping"), center.get(),
                                                        [&](const NS::Notification& n) { received.append(n.name()); });
    daemonSession->client->daemonDidPostNotificationName(QStringLiteral("Ping"), {});
    for (int i = 0; i < 100 && received.isEmpty(); ++i)
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    NS::NotificationCenter::defaultCenter().removeObserver(&owner);
    EXPECT_EQ(received, QStringList{QStringLiteral("Ping")}) << "the daemon's call ran in the client's center";
}

TEST_F(ProtocolLinkTest, ValuesOfEveryKindCrossTheLink)
{
    EXPECT_TRUE(proxy->daemonIsAlive());
    EXPECT_FALSE(proxy->activeProfile()) << "nil by copy";
    EXPECT_EQ(proxy->currentAquaSessionUIDSet()->count(), 0);
    daemonSession->defaults = {{FWRuleDetailLevel, qint64(3)}, {QStringLiteral("Name"), QStringLiteral("x")}};
    EXPECT_EQ(proxy->daemonUserDefaults(), daemonSession->defaults);
    proxy->updateDaemonUserDefaults({{QStringLiteral("Gone"), NS::null()}});
    ASSERT_EQ(daemonSession->updates.size(), 1u);
    EXPECT_TRUE(NS::isNull(daemonSession->updates.front().value(QStringLiteral("Gone")))) << "NSNull crosses as itself";
    proxy->removeObserverForNotificationName(QString());
    EXPECT_EQ(daemonSession->observerCalls, QStringList{QStringLiteral("-(nil)")}) << "a nil name arrives as nil";
    proxy->relayNotificationName(QStringLiteral("Ping"), {}, true);
    EXPECT_EQ(daemonSession->relayed, QStringList{QStringLiteral("Ping/all")});
}

} // namespace
