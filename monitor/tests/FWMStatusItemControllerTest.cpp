// The status-item feed against a stand-in agent serving the status-item protocol under its registered
// name, on the virtual clock: meters once per run-loop pass, numerical rates only when they change, the
// blocked date at once, the capture list with its one-second refresh and stop requests, the preferences
// that silence the feed, and a new agent reached after the old one went away.

#include "FWMStatusItemController.h"

#include "FWMSummaryConnection.h"
#include "FWMTrafficDump.h"

#include "MonitorTestSupport.h"
#include "NullDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "FWStatusItemControlling.h"
#include "FWUserDefaults.h"
#include "QVNotificationCenter.h"
#include "QVSmallPlatformExtensions.h"

#include "appkit/Screen.h"
#include "distributedobjects/Connection.h"
#include "foundation/Null.h"
#include "testsupport/SharedScratch.h"

#include <QTemporaryDir>
#include <unistd.h>

using namespace montest;

namespace {

constexpr quint32 kSeed = 0x5eed1234;

struct Message {
    QString selector;
    QVariantList arguments;
};

class FakeAgent : public NS::Object, public FWStatusItemControlling {
    NS_OBJECT(FakeAgent, NS::Object)
public:
    void setTrafficDumpInfo(QVariant info) override { received.push_back({"setTrafficDumpInfo:", {info}}); }
    void setTrafficRates(QVariant rates, QVariant dates) override
    {
        received.push_back({"setTrafficRates:forDates:", {rates, dates}});
    }
    void setTrafficRatesForNumericalDisplay(QVariant rates) override
    {
        received.push_back({"setTrafficRatesForNumericalDisplay:", {rates}});
    }
    void setLastBlockedDate(QVariant date) override { received.push_back({"setLastBlockedDate:", {date}}); }

    std::vector<Message> of(const QString& selector) const
    {
        std::vector<Message> found;
        for (const Message& m : received)
            if (m.selector == selector)
                found.push_back(m);
        return found;
    }
    std::vector<Message> received;
};

class StatusItemFeed : public MonitorFixture {
protected:
    void SetUp() override
    {
        fwtest::useSharedRoot(); // registered names become socket files: a short path
        FWSetDaemonProxyForTesting(NS::make<QuietDaemon>());
        MonitorFixture::SetUp();
        addProcess(600, QStringLiteral("/usr/bin/curl"));
        setPreferences(true, true, true);
    }
    void TearDown() override
    {
        for (const auto& dump : FWMTrafficDump::activeTrafficDumps())
            dump->setDumpIsRunning(false);
        controller.reset();
        quitAgent();
        MonitorFixture::TearDown();
        FWResetDaemonProxyForTesting();
    }
    void setPreferences(bool statusItem, bool activity, bool numerical)
    {
        auto d = FWUserDefaults::sharedInstance();
        d->setBool(statusItem, FWShowStatusItem);
        d->setBool(activity, FWShowNetworkActivityInMenubar);
        d->setBool(numerical, FWShowNumericalDataRatesInStatusItem);
    }
    void startAgent()
    {
        agent = NS::make<FakeAgent>();
        service = NS::Connection::serviceConnection(agent);
        QString error;
        ASSERT_TRUE(service->registerName(FWStatusItemControlServiceName(kSeed, quint32(::getuid())), &error))
            << qPrintable(error);
    }
    void quitAgent()
    {
        if (!service)
            return;
        for (const auto& client : service->clientConnections())
            client->invalidate();
        service->invalidate();
        service.reset();
    }
    void startController()
    {
        FWMStatusItemController::Environment environment;
        environment.connectionNameSeed = [] { return std::optional<quint32>(kSeed); };
        environment.userID = quint32(::getuid());
        environment.showLiveViewDocument = [this] { requests.push_back(QStringLiteral("show")); };
        environment.beginLiveViewDocumentHoverOnScreen = [this](const NS::Ref<NS::Screen>& screen) {
            requests.push_back(screen ? QStringLiteral("hover on a screen") : QStringLiteral("hover without screen"));
        };
        environment.endLiveViewDocumentHover = [this] { requests.push_back(QStringLiteral("end hover")); };
        environment.revealFile = [this](const QString& path) { requests.push_back(QStringLiteral("reveal ") + path); };
        controller = NS::make<FWMStatusItemController>(environment);
        controller->init();
    }
    // Runs passes of the loop (no time passes) until the agent holds `count` messages, or no more arrive.
    void deliver(size_t count)
    {
        for (int pass = 0; pass < 200 && agent && agent->received.size() < count; ++pass)
            NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
        ASSERT_EQ(agent->received.size(), count);
    }
    // Runs passes until the controller saw its connection die.
    bool runUntilDisconnected()
    {
        for (int pass = 0; pass < 200 && controller->isConnected(); ++pass)
            NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
        return !controller->isConnected();
    }
    void traffic(int socket, uint64_t received, uint64_t sent)
    {
        Report::tcp(socket, 600).connected(true).traffic(FWMTrafficRunningTotals, received, sent).send(*source);
    }

    NS::Ref<FakeAgent> agent;
    NS::Ref<NS::Connection> service;
    NS::Ref<FWMStatusItemController> controller;
    QStringList requests;
};

TEST_F(StatusItemFeed, ManyTrafficChangesInOnePassSendOneMeterMessageAtItsEnd)
{
    startAgent();
    startController();
    deliver(1); // the capture list of the start
    for (int i = 1; i <= 50; ++i)
        traffic(10 + i % 5, 1000 * i, 10 * i);
    EXPECT_TRUE(agent->of("setTrafficRates:forDates:").empty()); // not before the end of the pass
    runPass();
    deliver(2);
    for (int i = 1; i <= 20; ++i)
        traffic(20, 2000 * i, 0);
    runPass();
    runPass();
    deliver(3);
    const auto meters = agent->of("setTrafficRates:forDates:");
    ASSERT_EQ(meters.size(), 2u);
    // Levels of the summary's rates and the dates of its last packets, received first.
    const auto summary = controller->summaryConnection();
    const QVariantList levels = meters[1].arguments[0].toList();
    ASSERT_EQ(levels.size(), 2);
    EXPECT_FLOAT_EQ(levels[0].toFloat(), FWMNormalizedDataRate(summary->lastDataRates().rate[0]));
    EXPECT_FLOAT_EQ(levels[1].toFloat(), FWMNormalizedDataRate(summary->lastDataRates().rate[1]));
    const QVariantList dates = meters[1].arguments[1].toList();
    ASSERT_EQ(dates.size(), 2);
    ASSERT_TRUE(summary->lastPacketDates().date[0]);
    EXPECT_EQ(dates[0].value<NS::Date>(), *summary->lastPacketDates().date[0]);
}

// Blocked connections are sent at once; with the network activity off, neither meters nor blocked dates go
// out, while the numerical rates follow their own preference.
TEST_F(StatusItemFeed, TheActivityPreferenceSilencesMetersAndBlockedDates)
{
    startAgent();
    startController();
    deliver(1);
    Report::tcp(30, 600).blocked().send(*source);
    deliver(2);
    EXPECT_EQ(agent->received[1].selector, "setLastBlockedDate:"); // before the pass ends
    ASSERT_EQ(agent->of("setLastBlockedDate:").size(), 1u);
    EXPECT_EQ(agent->of("setLastBlockedDate:")[0].arguments[0].value<NS::Date>(), NS::Date::now());

    runPass(); // the meters of that pass
    deliver(3);
    ASSERT_EQ(agent->received[2].selector, "setTrafficRates:forDates:");

    setPreferences(true, false, true);
    advance(0.5);
    traffic(31, 500, 500);
    Report::tcp(32, 600).blocked().send(*source);
    runPass();
    advance(1.0); // the history takes the second: the numerical rates still go
    deliver(4);
    EXPECT_EQ(agent->received.back().selector, "setTrafficRatesForNumericalDisplay:");
    EXPECT_EQ(agent->of("setTrafficRates:forDates:").size(), 1u);
    EXPECT_EQ(agent->of("setLastBlockedDate:").size(), 1u);
}

// The first rates always go (the remembered ones start at -1), later ones only when they changed, and none
// while the numerical display or the status item is off.
TEST_F(StatusItemFeed, NumericalRatesAreSentWhenTheyChange)
{
    setPreferences(true, false, true);
    startAgent();
    startController();
    deliver(1);
    traffic(40, 0, 0); // a connection without bytes: its history reports zero rates
    traffic(40, 300, 0);
    advance(1.0);
    deliver(2);
    auto numerical = agent->of("setTrafficRatesForNumericalDisplay:");
    ASSERT_EQ(numerical.size(), 1u);
    const QVariantList first = numerical[0].arguments[0].toList();
    ASSERT_EQ(first.size(), 2);
    const FWMDataRates rates = controller->summaryConnection()->trafficHistory()->lastDataRates();
    EXPECT_DOUBLE_EQ(first[0].toDouble(), rates.rate[0]);
    EXPECT_DOUBLE_EQ(first[1].toDouble(), rates.rate[1]);

    advance(1.0); // nothing new in this second: the rates change once
    advance(1.0); // and stay
    deliver(3);
    EXPECT_EQ(agent->of("setTrafficRatesForNumericalDisplay:").size(), 2u);
    EXPECT_EQ(agent->received.size(), 3u);

    setPreferences(true, false, false);
    traffic(40, 900, 0);
    advance(1.0);
    setPreferences(false, false, true);
    traffic(40, 2000, 0);
    advance(1.0);
    for (int pass = 0; pass < 20; ++pass)
        runPass();
    EXPECT_EQ(agent->received.size(), 3u);
}

TEST_F(StatusItemFeed, TheFirstNumericalRatesAfterStartAreSentEvenWhenZero)
{
    setPreferences(true, false, false);
    startAgent();
    startController();
    deliver(1);
    traffic(41, 10, 0);
    advance(1.0);
    advance(1.0); // the history's newest second is empty now; the display is off, so nothing went
    setPreferences(true, false, true);
    advance(1.0);
    deliver(2);
    const auto numerical = agent->of("setTrafficRatesForNumericalDisplay:");
    ASSERT_EQ(numerical.size(), 1u);
    EXPECT_EQ(numerical[0].arguments[0].toList(), (QVariantList{0.0, 0.0}));
}

// The capture list: sent at start, on every start and stop, once a second while captures run (their totals
// grow), without a file path until the file is chosen; a stop request stops the named capture and shows its
// file, a stale one only sends the list again.
TEST_F(StatusItemFeed, TheCaptureListFollowsTheRunningCaptures)
{
    setPreferences(true, false, false);
    startAgent();
    startController();
    deliver(1);
    EXPECT_EQ(agent->received[0].selector, "setTrafficDumpInfo:");
    EXPECT_EQ(agent->received[0].arguments[0].toList(), QVariantList{});
    EXPECT_FALSE(controller->hasTrafficDumpsTimer());

    traffic(50, 10, 10);
    runPass();
    auto summary = std::static_pointer_cast<FWMSummaryConnection>(
        FWMDataModel::liveDataModel()->appSummaryConnections()->connections().at(0));
    auto dump = NS::make<FWMTrafficDump>(summary);
    dump->setDumpIsRunning(true);
    const size_t afterStart = agent->received.size() + 1;
    deliver(afterStart);
    EXPECT_TRUE(controller->hasTrafficDumpsTimer());
    QVariantMap entry = agent->received.back().arguments[0].toList().value(0).toMap();
    EXPECT_EQ(entry.value(FWStatusItemTrafficDumpIdentifierKey).toString(), dump->identifier());
    EXPECT_EQ(entry.value(FWStatusItemTrafficDumpProcessName).toString(), summary->displayedProcessName());
    EXPECT_FALSE(entry.contains(FWStatusItemTrafficDumpFilePathKey)); // the panel is still open

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("capture.pcap"));
    dump->setLogFilePath(file);
    dump->handlePacket(*[] {
        auto p = NS::make<FWSniffedPacket>();
        p->header().magic = kFWSniffedPacketMagic;
        p->header().addr[1] = 2;
        p->header().protocol = 17;
        p->header().pid = 600;
        p->header().mode = kFWSniffModeOutgoing;
        p->setHeaderComplete(true);
        p->addBytes("1234567", 7);
        return p;
    }());
    advance(1.0);
    deliver(afterStart + 1);
    entry = agent->received.back().arguments[0].toList().value(0).toMap();
    EXPECT_EQ(entry.value(FWStatusItemTrafficDumpFilePathKey).toString(), file);
    EXPECT_EQ(entry.value(FWStatusItemTrafficDumpTotalAmountsKey).toList(), (QVariantList{qint64(0), qint64(7)}));

    // The agent's stop request, relayed by the daemon, names the capture by its dictionary.
    QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWStatusItemStopTrafficDumpNetworkMonitorNotification,
                                                                        entry);
    runPass();
    EXPECT_FALSE(dump->dumpIsRunning());
    EXPECT_EQ(requests, QStringList{QStringLiteral("reveal ") + file});
    deliver(afterStart + 2);
    EXPECT_EQ(agent->received.back().arguments[0].toList(), QVariantList{});
    EXPECT_FALSE(controller->hasTrafficDumpsTimer());
    advance(5.0);
    EXPECT_EQ(agent->received.size(), afterStart + 2); // no refresh without captures

    // The connection list's own stop command for a capture that has ended: the list goes again.
    NS::NotificationCenter::defaultCenter().post(FWMInternalStopTrafficNotification, nullptr,
                                                 {{FWStatusItemTrafficDumpIdentifierKey, dump->identifier()}});
    deliver(afterStart + 3);
    EXPECT_EQ(requests.size(), 1);
}

// No agent: nothing is sent and nothing fails; the next send finds the agent. When the agent goes, the
// proxy goes with its connection, and the next send reaches the agent that started after it.
TEST_F(StatusItemFeed, TheFeedReachesAnAgentThatStartsLaterOrAgain)
{
    startController();
    EXPECT_FALSE(controller->isConnected());
    Report::tcp(60, 600).blocked().send(*source); // nobody to tell
    runPass();
    EXPECT_FALSE(controller->isConnected());

    startAgent();
    advance(0.5); // a later blocked connection
    Report::tcp(61, 600).blocked().send(*source);
    EXPECT_TRUE(controller->isConnected());
    runPass();
    deliver(2); // the blocked date, then the meters of the pass
    ASSERT_EQ(agent->of("setLastBlockedDate:").size(), 1u);
    EXPECT_EQ(agent->received[0].selector, "setLastBlockedDate:");

    quitAgent();
    ASSERT_TRUE(runUntilDisconnected());
    advance(0.5);
    Report::tcp(62, 600).blocked().send(*source); // the agent is away
    runPass();
    startAgent();
    advance(0.5);
    Report::tcp(63, 600).blocked().send(*source);
    runPass();
    deliver(2);
    ASSERT_EQ(agent->of("setLastBlockedDate:").size(), 1u);
    EXPECT_EQ(agent->of("setLastBlockedDate:")[0].arguments[0].value<NS::Date>(), NS::Date::now());
}

// The agent's window requests reach the application delegate; a hover on a display that is gone names no
// screen. A flushed model gives the feed the new model's status-item total.
TEST_F(StatusItemFeed, WindowRequestsAndANewModel)
{
    startController();
    auto relay = QVNotificationCenter::defaultCenter();
    relay->daemonDidPostNotificationName(FWStatusItemOrderFrontNetworkMonitorNotification, {});
    relay->daemonDidPostNotificationName(FWStatusItemBeginNetworkMonitorHoverNotification,
                                         {{FWStatusItemBeginNetworkMonitorHoverDisplayID, 0x7fff0001u}});
    relay->daemonDidPostNotificationName(FWStatusItemEndNetworkMonitorHoverNotification, {});
    runPass();
    EXPECT_EQ(requests, (QStringList{"show", "hover without screen", "end hover"}));
    requests.clear();
    if (NS::Ref<NS::Screen> screen = NS::Screen::mainScreen()) {
        relay->daemonDidPostNotificationName(FWStatusItemBeginNetworkMonitorHoverNotification,
                                             {{FWStatusItemBeginNetworkMonitorHoverDisplayID, QVScreenDisplayID(*screen)}});
        runPass();
        EXPECT_EQ(requests, QStringList{"hover on a screen"});
    }

    const auto before = controller->summaryConnection();
    ASSERT_TRUE(before);
    FWMDataModel::flushLiveDataModel();
    ASSERT_TRUE(controller->summaryConnection());
    EXPECT_NE(controller->summaryConnection(), before);
    EXPECT_EQ(controller->summaryConnection(),
              FWMDataModel::liveDataModel()->statusItemConnections()->connections().at(0));
    EXPECT_FALSE(before->fwmHasObserver(controller.get()));
}

} // namespace

NS_DEFINE_CLASS(FakeAgent, 0)
