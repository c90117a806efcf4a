#include "FWAUserNotificationCenter.h"

#include "AgentTestSupport.h"

#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"

#include <gtest/gtest.h>

namespace {

class ScriptedSink : public FWANotificationSink {
public:
    struct Shown {
        quint32 id;
        QString title, body;
        double seconds;
        double at;
    };
    std::vector<Shown> shown;
    Events events;
    quint32 next = 1;
    quint32 show(const QString& title, const QString& body, double seconds) override
    {
        shown.push_back({next, title, body, seconds, NS::Clock::uptime()});
        return next++;
    }
    void setEvents(Events e) override { events = std::move(e); }
};

class Notifications : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(700000000.0);
        sink = std::make_shared<ScriptedSink>();
        center = NS::make<FWAUserNotificationCenter>(
            sink, [this](const QString& command) { opened.append(command); }, [this] { return option; });
        NS::NotificationCenter::defaultCenter().addObserver(
            this, FWAUserNotificationCenter::DidRemoveAllNotifications, nullptr,
            [this](const NS::Notification&) { ++removedAll; });
        NS::NotificationCenter::defaultCenter().addObserver(
            this, FWAUserNotificationCenter::WillDeliverNotification, nullptr,
            [this](const NS::Notification&) { ++willDeliver; });
    }
    void TearDown() override
    {
        NS::NotificationCenter::defaultCenter().removeObserver(this);
        center.reset();
        NS::Clock::useRealTime();
    }
    std::shared_ptr<ScriptedSink> sink;
    NS::Ref<FWAUserNotificationCenter> center;
    QStringList opened;
    bool option = false;
    int removedAll = 0;
    int willDeliver = 0;
};

TEST(NotificationClicks, TheFilterWinsThenTheProfile)
{
    struct Case {
        QVariantMap info;
        bool option;
        const char* command;
    };
    const std::vector<Case> table = {
        {{{QStringLiteral("filter"), QStringLiteral("unapproved")}, {QStringLiteral("profileID"), 4}}, false,
         "show-rules?filter=unapproved"},
        {{{QStringLiteral("profileID"), 4}, {QStringLiteral("networkID"), 9}}, false, "show-profile?profileID=4"},
        {{{QStringLiteral("profileID"), 4}, {QStringLiteral("networkID"), 9}}, true,
         "show-profile?profileID=4&networkID=9"},
        {{{QStringLiteral("networkID"), 9}}, true, ""},
        {{}, false, ""},
    };
    for (const auto& c : table)
        EXPECT_EQ(FWAUserNotificationCommandForUserInfo(c.info, c.option), QString::fromUtf8(c.command));
}

TEST_F(Notifications, DelayedDeliveryAndClickAction)
{
    center->presentNotificationWithTitle(QStringLiteral("T"), QStringLiteral("S"), QStringLiteral("I"),
                                         {{QStringLiteral("filter"), QStringLiteral("suggestedLogin")}}, 20);
    NS::Clock::advance(19.9);
    EXPECT_TRUE(sink->shown.empty());
    NS::Clock::advance(0.2);
    ASSERT_EQ(sink->shown.size(), 1u);
    EXPECT_EQ(sink->shown[0].body, QStringLiteral("S\nI"));
    EXPECT_EQ(sink->shown[0].seconds, 6.0);
    EXPECT_EQ(willDeliver, 1);
    EXPECT_TRUE(center->hasVisibleNotifications());
    sink->events.activated(sink->shown[0].id);
    EXPECT_EQ(opened, QStringList{QStringLiteral("show-rules?filter=suggestedLogin")});
    EXPECT_FALSE(center->hasVisibleNotifications());
    EXPECT_EQ(removedAll, 1);
    sink->events.closed(sink->shown[0].id);
    EXPECT_EQ(removedAll, 1) << "posted once";
}

TEST_F(Notifications, TheLastOneGoneIsAnnouncedOnce)
{
    center->presentNotificationWithTitle(QStringLiteral("A"), QString(), QStringLiteral("one"), {});
    center->presentNotificationWithTitle(QStringLiteral("B"), QStringLiteral("two"), QString(), {});
    ASSERT_EQ(sink->shown.size(), 2u);
    EXPECT_EQ(sink->shown[1].body, QStringLiteral("two"));
    sink->events.closed(sink->shown[0].id);
    EXPECT_EQ(removedAll, 0);
    sink->events.closed(sink->shown[1].id);
    EXPECT_EQ(removedAll, 1);
    sink->events.closed(77);
    EXPECT_EQ(removedAll, 1) << "another program's notification is none of ours";
}

} // namespace

namespace {

// Without a session bus the desktop sink cannot be had: the center says so once, with the first notification
// it drops, and drops the others quietly.
TEST(NotificationsWithoutSessionBus, TheFirstDroppedNotificationIsLoggedOnce)
{
    NS::Clock::useVirtualTime(700000000.0);
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ferrowall-no-bus");
    const auto sink = FWADesktopNotificationSink();
    if (saved.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    EXPECT_FALSE(sink);

    NS::LogCapture log;
    auto center = NS::make<FWAUserNotificationCenter>(sink, [](const QString&) {});
    center->presentNotificationWithTitle(QStringLiteral("Rules made at login"), QString(), QStringLiteral("3 rules"), {});
    center->presentNotificationWithTitle(QStringLiteral("Profile switched"), QString(), QString(), {}, 2);
    NS::Clock::advance(3);
    center->presentNotificationWithTitle(QStringLiteral("Incoming connection blocked"), QString(), QString(), {});
    const QStringList lines = log.messages().filter(QStringLiteral("Notifications are not shown"));
    ASSERT_EQ(lines.size(), 1) << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\"Rules made at login\""))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("session bus")));
    EXPECT_FALSE(center->hasVisibleNotifications());
    center.reset();
    NS::Clock::useRealTime();
}

} // namespace
