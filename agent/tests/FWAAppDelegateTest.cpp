#include "FWAAppDelegate.h"

#include "AgentTestSupport.h"

#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "QVNotificationCenter.h"

#include "appkit/ScriptedResponder.h"
#include "appkit/StatusBar.h"
#include "foundation/NotificationCenter.h"

#include "testsupport/ChildProcess.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

constexpr double Start = 1000.0; // the virtual clock's first uptime

class AgentStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(700000000.0);
        defaults = NS::make<NS::UserDefaults>(QStringLiteral("io.quorv.FerrowallUIAgent.tests"), false);
        defaults->removeObject(FWAAppDelegate::DaemonConnectErrorCountKey);
        defaults->removeObject(FWAAppDelegate::BootTimeKey);
        session = NS::make<ScriptedAgentSession>();
        FWSetDaemonProxyForTesting(session);
    }
    void TearDown() override
    {
        delegate.reset();
        if (runningMonitor) {
            ::kill(runningMonitor->pid, SIGTERM);
            fwtest::finish(*runningMonitor, nullptr);
        }
        FWResetDaemonProxyForTesting();
        NS::Clock::useRealTime();
    }

    // One start of the agent process; answers nothing, the test looks at the recorded effects.
    void launch()
    {
        delegate.reset();
        terminations.clear();
        FWAAppDelegate::Environment e;
        e.session = [this]() -> NS::Ref<FWDaemonProtocol> {
            return error ? nullptr : std::static_pointer_cast<FWDaemonProtocol>(session);
        };
        e.connectionError = [this] { return error; };
        e.reconnect = [this]() -> NS::Ref<FWDaemonProtocol> {
            reconnectAttempts.push_back(NS::Clock::uptime());
            if (!daemonBack)
                return nullptr;
            error.reset();
            return std::static_pointer_cast<FWDaemonProtocol>(session);
        };
        e.daemonDidReturn = [this] { ++preferenceReloads; };
        e.bootTime = [this] { return bootTime; };
        e.osCompatibility = [this] { return compatibility; };
        e.terminate = [this] { terminations.push_back(NS::Clock::uptime()); };
        e.openURL = [this](const QString& url) { openedURLs.append(url); };
        if (withStatusItem) {
            e.makeStatusItemController = [this] {
                ++statusItemControllersMade;
                FWAStatusItemController::Environment s;
                s.session = [this] { return std::static_pointer_cast<FWDaemonProtocol>(session); };
                s.statusBar = NS::make<NS::StatusBar>();
                s.postNotification = [](const QString&, const QVariantMap&) {};
                auto controller = NS::make<FWAStatusItemController>(s);
                controller->init();
                return controller;
            };
        } else {
            e.showStatusItemError = [this](bool on) { (on ? statusItemErrors : statusItemErrorsCleared) += 1; };
        }
        e.openConfigurationURL = [this](const QString& command) { configurationCommands.append(command); };
        e.defaults = defaults;
        e.userID = 502;
        e.downloadPageURL = QStringLiteral("https://downloads.example.test/agent.html");
        e.supportPageURL = QStringLiteral("https://support.example.test/help.html");
        e.preferredLocalization = localization;
        presenter = std::make_shared<ScriptedPresenter>();
        e.presenter = presenter;
        e.monitorEnabled = [this] { return monitorEnabled; };
        e.runningMonitorPID = [this]() -> std::optional<qint32> {
            return runningMonitor ? std::optional<qint32>(runningMonitor->pid) : std::nullopt;
        };
        e.launchMonitor = [this]() -> std::optional<qint32> {
            ++monitorLaunches;
            if (!monitorStarts)
                return std::nullopt;
            runningMonitor = fwtest::spawn({"/bin/cat"});
            return runningMonitor->pid;
        };
        e.processExists = [](qint32 pid) { return ::kill(pid, 0) == 0; };
        e.startLocationUpdater = [this] { ++locationUpdaterStarts; };
        launchedAt = NS::Clock::uptime();
        delegate = NS::make<FWAAppDelegate>(e);
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
    }
    // Runs the virtual clock forward; the terminations recorded meanwhile stay in `terminations`.
    void wait(double seconds) { NS::Clock::advance(seconds); }
    // The delay after launch at which the agent asked to quit, or -1.
    double quitDelay() const { return terminations.empty() ? -1 : terminations.front() - launchedAt; }

    NS::Ref<NS::UserDefaults> defaults;
    int locationUpdaterStarts = 0;
    NS::Ref<ScriptedAgentSession> session;
    NS::Ref<FWAAppDelegate> delegate;
    NS::Ref<FWError> error;
    double bootTime = 5000;
    int compatibility = 0;
    QString localization = QStringLiteral("en");
    std::vector<double> terminations;
    QStringList openedURLs;
    QStringList configurationCommands;
    int statusItemErrors = 0;
    int statusItemErrorsCleared = 0;
    std::shared_ptr<ScriptedPresenter> presenter;
    std::vector<double> reconnectAttempts;
    bool daemonBack = false;
    int preferenceReloads = 0;
    bool withStatusItem = false;
    int statusItemControllersMade = 0;
    double launchedAt = 0;
    bool monitorEnabled = false;
    bool monitorStarts = true;
    int monitorLaunches = 0;
    std::optional<fwtest::Child> runningMonitor;

    // Ends the monitor and lets the agent see its exit.
    void quitMonitor()
    {
        ::kill(runningMonitor->pid, SIGTERM);
        fwtest::finish(*runningMonitor, nullptr);
        runningMonitor.reset();
        runLoopPass();
    }
};

TEST_F(AgentStart, FailedStartsAfterABootWaitAlertAndBackOff)
{
    error = FWError::errorWithCode(9);
    struct Step {
        double boot;
        bool alert;
        double quitAfter;
        qint64 count;
    };
    const std::vector<Step> steps = {
        {5000, false, 5, 1}, {5000, false, 5, 2}, {5000, true, 0, 3}, {5000, false, 600, 4},
        {5000, false, 600, 4}, {6000, true, 0, 4}, {6000, false, 600, 4},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i + 1);
        NS::ScriptedResponder script;
        bootTime = steps[i].boot;
        launch();
        EXPECT_EQ(defaults->integerForKey(FWAAppDelegate::DaemonConnectErrorCountKey), steps[i].count)
            << "saved before the quit is scheduled";
        EXPECT_EQ(script.requests().size(), steps[i].alert ? 1u : 0u);
        if (steps[i].alert) {
            EXPECT_EQ(script.requests()[0].messageText, QStringLiteral("_daemonConnectAlertMessageText"));
            EXPECT_EQ(quitDelay(), 0.0) << "after the alert the agent quits at once";
            continue;
        }
        wait(steps[i].quitAfter - 0.5);
        EXPECT_TRUE(terminations.empty());
        wait(1.0);
        EXPECT_EQ(quitDelay(), steps[i].quitAfter);
        EXPECT_EQ(terminations.size(), 1u);
        EXPECT_EQ(statusItemErrors, int(i + 1));
    }
}

TEST_F(AgentStart, ASuccessfulStartResetsTheCount)
{
    error = FWError::errorWithCode(9);
    launch();
    launch();
    EXPECT_EQ(locationUpdaterStarts, 0) << "no location updates without the daemon";
    error = nullptr;
    launch();
    EXPECT_EQ(locationUpdaterStarts, 1);
    EXPECT_FALSE(defaults->objectForKey(FWAAppDelegate::DaemonConnectErrorCountKey).isValid());
    EXPECT_FALSE(defaults->objectForKey(FWAAppDelegate::BootTimeKey).isValid());
    wait(700);
    EXPECT_TRUE(terminations.empty()) << "a connected agent stays";

    error = FWError::errorWithCode(9);
    for (int i = 1; i <= 3; ++i) {
        NS::ScriptedResponder script;
        launch();
        EXPECT_EQ(script.requests().size(), i == 3 ? 1u : 0u) << i;
    }
}

TEST_F(AgentStart, TheAlertFollowsTheErrorCode)
{
    struct Case {
        qint64 code;
        const char* message;
        int buttons;
        int pressed;
        const char* url; // opened by the pressed button, empty for none
    };
    const std::vector<Case> table = {
        {9, "_daemonConnectAlertMessageText", 2, 1, "https://downloads.example.test/agent-de.html"},
        {8, "_kextVersionMismatchAlertMessageText", 2, 1, "https://support.example.test/help-de.html"},
        {7, "_kextConnectionFailedAlertMessageText", 3, 1, "https://downloads.example.test/agent-de.html"},
        {7, "_kextConnectionFailedAlertMessageText", 3, 2, "https://support.example.test/help-de.html"},
        {7, "_kextConnectionFailedAlertMessageText", 3, 0, ""},
        {42, "_daemonConnectAlertMessageText", 2, 0, ""},
    };
    localization = QStringLiteral("de");
    for (const auto& c : table) {
        SCOPED_TRACE(c.code);
        defaults->setInteger(2, FWAAppDelegate::DaemonConnectErrorCountKey);
        error = FWError::errorWithCode(c.code);
        openedURLs.clear();
        NS::ScriptedResponder script;
        script.enqueue(NS::ScriptedResponder::Answer::button(c.pressed));
        launch();
        ASSERT_EQ(script.requests().size(), 1u);
        EXPECT_EQ(script.requests()[0].messageText, QString::fromUtf8(c.message));
        EXPECT_EQ(script.requests()[0].buttons.size(), c.buttons);
        EXPECT_EQ(openedURLs, *c.url ? QStringList{QString::fromUtf8(c.url)} : QStringList{});
    }
}

TEST_F(AgentStart, AnUnsupportedSystemAlertsOnceAndStays)
{
    error = FWError::errorWithCode(8);
    for (auto [compat, text] : {std::pair{1, "_osVersionTooNewAlertInformativeText"},
                                std::pair{-1, "_osVersionTooOldAlertInformativeText"}}) {
        compatibility = compat;
        openedURLs.clear();
        NS::ScriptedResponder script;
        script.enqueue(NS::ScriptedResponder::Answer::button(1));
        launch();
        ASSERT_EQ(script.requests().size(), 1u);
        EXPECT_EQ(script.requests()[0].messageText, QStringLiteral("_osVersionNotSupportedAlertMessageText"));
        EXPECT_EQ(script.requests()[0].informativeText, QString::fromUtf8(text));
        EXPECT_EQ(openedURLs, QStringList{QStringLiteral("https://downloads.example.test/agent.html")});
        wait(700);
        EXPECT_TRUE(terminations.empty());
        EXPECT_FALSE(defaults->objectForKey(FWAAppDelegate::DaemonConnectErrorCountKey).isValid());
        EXPECT_GE(statusItemErrors, 1);
    }
}

// The heartbeat runs every 2 s. When the daemon dies the agent stays: the alert on screen is dropped, the
// status item shows the error, and it tries to link again 1 s later, then 2, 4 and 8 s after each failure
// (8 s at most). Once linked it tells the new daemon its session is the active one, reloads the shared
// preferences, clears the error and asks for what waits, and the heartbeat goes on.
TEST_F(AgentStart, HeartbeatEveryTwoSecondsAndAfterTheDaemonDiesTheAgentWaitsAndLinksAgain)
{
    launch();
    wait(4.5);
    const QStringList beats = session->calls.filter(QStringLiteral("alive@"));
    EXPECT_EQ(beats, (QStringList{QStringLiteral("alive@0"), QStringLiteral("alive@2"), QStringLiteral("alive@4")}));
    EXPECT_TRUE(session->calls.contains(QStringLiteral("active")));
    presenter->runForConnectionAttempt(makeAttempt({}), {}, {});

    error = FWError::errorWithCode(9); // what the link says once its connection died
    NS::NotificationCenter::defaultCenter().post(
        NS::Notification(FWDaemonConnectionDidDieNotification, static_cast<const NS::Object*>(nullptr)));
    EXPECT_EQ(statusItemErrors, 1);
    EXPECT_EQ(presenter->obsoletes, 1) << "the alert on screen is dropped";
    EXPECT_FALSE(presenter->isConnectionAlertVisible());
    const double diedAt = NS::Clock::uptime();
    session->calls.clear();
    wait(20.0);
    EXPECT_TRUE(terminations.empty()) << "the agent waits for its daemon";
    std::vector<double> after;
    for (double at : reconnectAttempts)
        after.push_back(at - diedAt);
    EXPECT_EQ(after, (std::vector<double>{1, 3, 7, 15}));
    EXPECT_TRUE(session->calls.filter(QStringLiteral("alive@")).isEmpty()) << "no heartbeat without a daemon";

    daemonBack = true;
    const int fetchesBefore = session->attemptFetches;
    wait(8.0);
    EXPECT_EQ(reconnectAttempts.size(), 5u);
    EXPECT_EQ(statusItemErrorsCleared, 1);
    EXPECT_EQ(preferenceReloads, 1);
    EXPECT_TRUE(session->calls.contains(QStringLiteral("active")));
    EXPECT_GT(session->attemptFetches, fetchesBefore) << "what waits is asked for";
    EXPECT_FALSE(delegate->isWaitingForDaemon());
    session->calls.clear();
    wait(4.0);
    EXPECT_EQ(session->calls.filter(QStringLiteral("alive@")).size(), 2) << session->calls.join(u' ').toStdString();
    EXPECT_EQ(reconnectAttempts.size(), 5u);
    EXPECT_TRUE(terminations.empty());
}

TEST_F(AgentStart, TheStatusItemIsMadeOnceAndShowsTheLostDaemon)
{
    withStatusItem = true;
    launch();
    ASSERT_EQ(statusItemControllersMade, 1);
    const auto controller = delegate->_statusItemController();
    ASSERT_TRUE(controller);
    EXPECT_FALSE(controller->haveNoDaemonConnection());
    NS::NotificationCenter::defaultCenter().post(
        NS::Notification(FWDaemonConnectionDidDieNotification, static_cast<const NS::Object*>(nullptr)));
    EXPECT_TRUE(controller->haveNoDaemonConnection());
    EXPECT_TRUE(controller->statusItemView()->showFilterIsOffIndication());
    // Linked again: the item shows the filter's state once more.
    daemonBack = true;
    wait(1.0);
    EXPECT_FALSE(controller->haveNoDaemonConnection());
    EXPECT_EQ(statusItemControllersMade, 1);
    delegate.reset();
}

TEST_F(AgentStart, TheMonitorIsKeptRunningWhileEnabled)
{
    launch();
    EXPECT_EQ(monitorLaunches, 0) << "off: not started";
    monitorEnabled = true;
    delegate->observeValueForKeyPath(FWMonitorEnabled, nullptr, {}, nullptr);
    EXPECT_EQ(monitorLaunches, 1);
    EXPECT_TRUE(delegate->isWatchingMonitor());
    delegate->observeValueForKeyPath(FWMonitorEnabled, nullptr, {}, nullptr);
    EXPECT_EQ(monitorLaunches, 1) << "a running monitor is watched, not started again";

    quitMonitor();
    EXPECT_FALSE(delegate->isWatchingMonitor());
    wait(4.9);
    EXPECT_EQ(monitorLaunches, 1);
    wait(0.2);
    EXPECT_EQ(monitorLaunches, 2) << "started again 5 s after it quit";
    EXPECT_TRUE(delegate->isWatchingMonitor());

    monitorEnabled = false;
    delegate->observeValueForKeyPath(FWMonitorEnabled, nullptr, {}, nullptr);
    EXPECT_FALSE(delegate->isWatchingMonitor());
    quitMonitor();
    wait(30);
    EXPECT_EQ(monitorLaunches, 2) << "turned off: no restart";
}

TEST_F(AgentStart, AMonitorThatWillNotStartIsTriedEveryFiveSeconds)
{
    monitorEnabled = true;
    monitorStarts = false;
    launch();
    EXPECT_EQ(monitorLaunches, 1);
    wait(5.1);
    EXPECT_EQ(monitorLaunches, 2);
    monitorStarts = true;
    wait(5);
    EXPECT_EQ(monitorLaunches, 3);
    EXPECT_TRUE(delegate->isWatchingMonitor());
    wait(30);
    EXPECT_EQ(monitorLaunches, 3);
}

TEST(AgentUsers, OnlyLoginUsersGetTheSoftwareUpdateReminder)
{
    const std::vector<std::pair<quint32, bool>> table = {
        {0, false}, {201, false}, {999, false}, {1000, true}, {1001, true}, {65533, true}, {65534, false},
        {0xFFFFFFFDu, true}, {0xFFFFFFFEu, false}, {0xFFFFFFFFu, false},
    };
    for (const auto& [uid, wanted] : table)
        EXPECT_EQ(FWAAppDelegate::wantsSoftwareUpdateReminder(uid), wanted) << uid;
}

TEST_F(AgentStart, TheDaemonCanOpenTheConfigurationAppWithItsOwnSchemeOnly)
{
    launch();
    for (const char* url : {"x-ferrowall-configuration:show-rules?filter=unapproved", "file:///etc/passwd",
                            "x-ferrowall-monitor:show", ""})
        QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(
            FWOpenConfigurationOnBehalfOfDaemonNotification, {{QStringLiteral("url"), QString::fromUtf8(url)}});
    runLoopPass();
    EXPECT_EQ(configurationCommands, QStringList{QStringLiteral("show-rules?filter=unapproved")});
}

} // namespace
