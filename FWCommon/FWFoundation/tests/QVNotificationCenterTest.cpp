// Relayed notifications: what the center asks the daemon, and how a relayed notification is delivered.

#include "FakeDaemonSession.h"
#include "FWDaemonProxy.h"
#include "QVNotificationCenter.h"

#include "foundation/Clock.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

namespace {

void runPass(const QString& mode = NS::DefaultRunLoopMode) { NS::RunLoop::current()->runMode(mode, NS::Date::distantPast()); }

class NotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime();
        session = NS::make<FakeDaemonSession>();
        FWSetDaemonProxyForTesting(session);
    }
    void TearDown() override
    {
        center->removeObserver(&first);
        center->removeObserver(&second);
        runPass();
        FWResetDaemonProxyForTesting();
        NS::Clock::useRealTime();
    }
    NS::Ref<QVNotificationCenter> center = QVNotificationCenter::defaultCenter();
    NS::Ref<FakeDaemonSession> session;
    int first = 0;
    int second = 0;
    QStringList received;
};

TEST_F(NotificationCenterTest, PostingOnlyAsksTheDaemon)
{
    center->addObserver(&first, [&](const NS::Notification& n) { received.append(n.name()); }, QStringLiteral("Ping"));
    center->postNotificationName(QStringLiteral("Ping"), {}, true);
    center->postNotificationName(QStringLiteral("Ping"), {}, false);
    runPass();
    EXPECT_EQ(session->relayed, (QStringList{QStringLiteral("Ping/all"), QStringLiteral("Ping/user")}));
    EXPECT_TRUE(received.isEmpty()) << "nothing is posted locally";
}

TEST_F(NotificationCenterTest, ObserversGetOnlyRelayedNotifications)
{
    center->addObserver(&first, [&](const NS::Notification& n) { received.append(n.userInfo().value(QStringLiteral("v")).toString()); },
                        QStringLiteral("Ping"));
    EXPECT_EQ(session->observerCalls, QStringList{QStringLiteral("+Ping")});

    NS::NotificationCenter::defaultCenter().post(QStringLiteral("Ping"), nullptr, {{QStringLiteral("v"), QStringLiteral("local")}});
    center->daemonDidPostNotificationName(QStringLiteral("Ping"), {{QStringLiteral("v"), QStringLiteral("relayed")}});
    center->daemonDidPostNotificationName(QStringLiteral("Ping"), {{QStringLiteral("v"), QStringLiteral("relayed")}});
    EXPECT_TRUE(received.isEmpty()) << "the incoming message returns before the observers run";
    runPass();
    EXPECT_EQ(received, (QStringList{QStringLiteral("relayed"), QStringLiteral("relayed")}))
        << "two equal notifications are both delivered; the local post is not";
}

TEST_F(NotificationCenterTest, DeliveryRunsDuringAModalPanel)
{
    center->addObserver(&first, [&](const NS::Notification& n) { received.append(n.name()); }, QStringLiteral("Ping"));
    center->daemonDidPostNotificationName(QStringLiteral("Ping"), {});
    runPass(NS::EventTrackingRunLoopMode);
    EXPECT_TRUE(received.isEmpty()) << "not while the mouse is tracked";
    runPass(NS::ModalPanelRunLoopMode);
    EXPECT_EQ(received, QStringList{QStringLiteral("Ping")});
}

TEST_F(NotificationCenterTest, RemovingAnObserverEndsTheRelayOfItsNames)
{
    center->addObserver(&first, [&](const NS::Notification& n) { received.append(n.name()); }, QStringLiteral("Ping"));
    center->addObserver(&first, [&](const NS::Notification& n) { received.append(n.name()); }, QStringLiteral("Pong"));
    center->addObserver(&second, [&](const NS::Notification& n) { received.append(QLatin1Char('2') + n.name()); }, QStringLiteral("Ping"));
    center->removeObserver(&second, QStringLiteral("Ping"));
    EXPECT_EQ(session->observerCalls.last(), QStringLiteral("-Ping")) << "one count of the name";
    center->removeObserver(&first);
    EXPECT_EQ(session->observerCalls.last(), QStringLiteral("-(nil)")) << "every name of this process";

    center->daemonDidPostNotificationName(QStringLiteral("Ping"), {});
    center->daemonDidPostNotificationName(QStringLiteral("Pong"), {});
    runPass();
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(NotificationCenterTest, WithoutASessionRequestsGoNowhere)
{
    FWSetDaemonProxyForTesting(nullptr);
    center->addObserver(&first, [&](const NS::Notification& n) { received.append(n.name()); }, QStringLiteral("Ping"));
    center->postNotificationName(QStringLiteral("Ping"), {}, true);
    EXPECT_TRUE(session->observerCalls.isEmpty());
    EXPECT_TRUE(session->relayed.isEmpty());
    center->daemonDidPostNotificationName(QStringLiteral("Ping"), {});
    runPass();
    EXPECT_EQ(received, QStringList{QStringLiteral("Ping")}) << "the local registration happened";
}

TEST_F(NotificationCenterTest, ANewSessionIsAskedForTheNamesObservedBefore)
{
    center->addObserver(&first, [](const NS::Notification&) {}, QStringLiteral("Ping"));
    center->addObserver(&second, [](const NS::Notification&) {}, QStringLiteral("Ping"));
    center->addObserver(&first, [](const NS::Notification&) {}, QStringLiteral("Pong"));
    center->removeObserver(&first, QStringLiteral("Pong"));
    auto fresh = NS::make<FakeDaemonSession>();
    center->registerRelayedNamesWithSession(fresh);
    EXPECT_EQ(fresh->observerCalls, (QStringList{QStringLiteral("+Ping"), QStringLiteral("+Ping")}));
}

} // namespace
