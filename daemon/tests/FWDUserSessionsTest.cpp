// Users, sessions and agents: per-user contexts and active-agent counting, the console watch over a
// scripted source, what a console change loads and starts, agent job starts with their waits and retries,
// a user's first agent activation (until-login rules, permissive mode, the configuration-app offer) and the
// end of until-logout rules one second after the last client went.

#include "UserSessionTestSupport.h"

#include "FWDUserDefaults.h"
#include "FWSharedNotificationNames.h"

#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"

#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

using fwtest::UserSessionFixture;

namespace {

// A user id no passwd database holds, so the agent command names it by number.
constexpr quint32 kAlice = 3999501;
constexpr quint32 kBob = 3999502;

const QStringList kAgentCommand{"/usr/bin/systemctl", "--user", "--machine=3999501@", "start",
                                "io.quorv.FerrowallUIAgent.service"};

class FWDUserSessionsTest : public UserSessionFixture {
protected:
    void SetUp() override
    {
        UserSessionFixture::SetUp();
        FWDUserSessionHooks& hooks = FWDUserSessionHooks::shared();
        hooks.loadUserSettings = [this](quint32 uid) {
            calls << QStringLiteral("load %1").arg(uid);
            return loadSucceeds;
        };
        hooks.restoreFactoryRulesForUser = [this](quint32 uid) {
            calls << QStringLiteral("factory %1").arg(uid);
            return true;
        };
        hooks.ensureProtectedFactoryRulesForUser = [this](quint32 uid) {
            calls << QStringLiteral("repair %1").arg(uid);
            return repairAdds;
        };
        hooks.setStallingAllConnections = [this](bool stall) { stalls << stall; };
        FWDUserSessionSettings::shared().configurationAppFlagFilePath = tempDir.filePath("flag.plist");
    }

    FWDUserSessions& sessions() { return FWDUserSessions::shared(); }
    FWRuleRef storedRule(const FWRuleRef& rule) const
    {
        return std::static_pointer_cast<FWRule>(store->modelObjectForBaseIdentifier(rule->modelObjectID()->baseIdentifier()));
    }
    QList<qint32> queuedAlertCodes(quint32 user) const
    {
        QList<qint32> codes;
        for (const auto& alert : FWDNotificationCenter::defaultCenter().alerts())
            if (alert->userID() == user)
                codes.append(alert->contextID());
        return codes;
    }
    void writeFlagFile(const QVariant& plist)
    {
        ASSERT_TRUE(NS::PropertyList::writeFile(tempDir.filePath("flag.plist"), plist, NS::PropertyList::Format::XML));
    }

    QTemporaryDir tempDir;
    QStringList calls;
    QList<bool> stalls;
    bool loadSucceeds = true;
    bool repairAdds = false;
};

TEST_F(FWDUserSessionsTest, AUserHasAnActiveAgentUntilTheLastActiveAgentResigns)
{
    QStringList posted;
    const auto record = [&](const NS::Notification& n) { posted << n.name(); };
    const auto active = NS::NotificationCenter::defaultCenter().addObserver(FWDUserAgentDidBecomeActiveNotification,
                                                                            nullptr, record);
    const auto resign = NS::NotificationCenter::defaultCenter().addObserver(FWDUserAgentDidResignActiveNotification,
                                                                            nullptr, record);
    const FWDUserContextRef alice = FWDUserContextForUserID(kAlice);
    EXPECT_EQ(FWDUserContextForUserID(kAlice), alice);
    EXPECT_EQ(FWDAllUserContexts().size(), 1);

    alice->agentDidBecomeActive();
    alice->agentDidBecomeActive();
    EXPECT_EQ(FWDActiveAgentUserCount(), 1);
    drain();
    EXPECT_EQ(posted, QStringList{FWDUserAgentDidBecomeActiveNotification});

    alice->agentDidResignActive();
    drain();
    EXPECT_TRUE(alice->hasActiveAgent());
    EXPECT_EQ(FWDActiveAgentUserCount(), 1);
    EXPECT_EQ(posted.size(), 1);

    alice->agentDidResignActive();
    // A resign the count cannot match changes nothing.
    NS::LogCapture log;
    alice->agentDidResignActive();
    EXPECT_TRUE(log.contains("not active"));
    drain();
    EXPECT_FALSE(alice->hasActiveAgent());
    EXPECT_EQ(alice->activeAgentCount(), 0);
    EXPECT_EQ(FWDActiveAgentUserCount(), 0);
    EXPECT_EQ(posted, (QStringList{FWDUserAgentDidBecomeActiveNotification, FWDUserAgentDidResignActiveNotification}));

    EXPECT_FALSE(FWDUserContextForUserID(std::nullopt));
    NS::NotificationCenter::defaultCenter().removeObserver(active);
    NS::NotificationCenter::defaultCenter().removeObserver(resign);
}

TEST_F(FWDUserSessionsTest, TheConsoleWatchPostsLoginsSwitchesAndLogouts)
{
    auto source = std::make_shared<FWScriptedConsoleUserSource>();
    FWDSetConsoleUserSource(source);
    auto daemon = NS::make<NS::Object>();
    QList<NS::Notification> posted;
    const auto change = NS::NotificationCenter::defaultCenter().addObserver(
        FWDConsoleUserDidChangeNotification, daemon.get(), [&](const NS::Notification& n) { posted << n; });
    const auto logout = NS::NotificationCenter::defaultCenter().addObserver(
        FWDConsoleUserDidLogOutNotification, daemon.get(), [&](const NS::Notification& n) { posted << n; });
    ASSERT_TRUE(FWDStartConsoleUserWatch(daemon));

    source->setConsoleUser(FWConsoleUser{kAlice, 100, "alice"});
    source->setConsoleUser(FWConsoleUser{kBob, 101, "bob"});
    quint32 uid = 0, gid = 0;
    EXPECT_EQ(FWDCopyConsoleUser(&uid, &gid), "bob");
    EXPECT_EQ(uid, kBob);
    EXPECT_EQ(gid, 101u);
    source->setConsoleUser(std::nullopt);
    EXPECT_TRUE(FWDCopyConsoleUser(&uid, &gid).isNull());

    ASSERT_EQ(posted.size(), 3);
    EXPECT_EQ(posted[0].name(), FWDConsoleUserDidChangeNotification);
    EXPECT_EQ(posted[0].userInfo().value("uid").toUInt(), kAlice);
    EXPECT_EQ(posted[0].userInfo().value("gid").toUInt(), 100u);
    EXPECT_EQ(posted[0].userInfo().value("name").toString(), "alice");
    EXPECT_EQ(posted[1].userInfo().value("name").toString(), "bob");
    EXPECT_EQ(posted[2].name(), FWDConsoleUserDidLogOutNotification);
    EXPECT_EQ(posted[2].object().get(), daemon.get());
    NS::NotificationCenter::defaultCenter().removeObserver(change);
    NS::NotificationCenter::defaultCenter().removeObserver(logout);
}

TEST_F(FWDUserSessionsTest, TheConsoleWatchReportsWhyItCannotStart)
{
    NS::LogCapture log;
    EXPECT_FALSE(FWDStartConsoleUserWatch(nullptr));
    EXPECT_TRUE(log.contains("FWDStartConsoleUserWatch failed: -1"));

    auto failing = std::make_shared<FWScriptedConsoleUserSource>();
    failing->failsToStart = true;
    FWDSetConsoleUserSource(failing);
    EXPECT_FALSE(FWDStartConsoleUserWatch(NS::make<NS::Object>()));
    EXPECT_TRUE(log.contains("FWDStartConsoleUserWatch failed: -2"));

    // Without any source the daemon carries on, and nobody is at the console.
    FWDSetConsoleUserSource(nullptr);
    EXPECT_TRUE(FWDStartConsoleUserWatch(NS::make<NS::Object>()));
    EXPECT_TRUE(log.contains("logind"));
    EXPECT_TRUE(FWDCopyConsoleUser(nullptr, nullptr).isNull());
}

TEST_F(FWDUserSessionsTest, AConsoleChangeLoadsWhatTheUserLacksAndStartsTheAgent)
{
    struct Case {
        const char* what;
        QString name;
        bool hasDefaults;
        bool hasSession;
        bool loads;
        bool repairAdds;
        QStringList calls;
        int uploads;
        int saves;
        bool startsAgent;
        bool logsRepair;
    };
    const Case cases[] = {
        {"login window", "loginwindow", false, false, true, false, {}, 0, 0, false, false},
        {"new user", "alice", false, false, true, false, {"load 3999501"}, 1, 1, true, false},
        {"new user without a file", "alice", false, false, false, false, {"load 3999501", "factory 3999501"}, 1, 1, true, false},
        {"known user without session", "alice", true, false, true, false, {"load 3999501"}, 1, 0, true, false},
        {"known user, file fails, repair", "alice", true, false, false, true, {"load 3999501", "repair 3999501"}, 1, 0, true, true},
        {"known user, file fails, nothing to repair", "alice", true, false, false, false, {"load 3999501", "repair 3999501"}, 0, 0, true, false},
        {"known user with a session", "alice", true, true, true, false, {}, 0, 0, true, false},
    };
    processes[kAlice] = {{4242, "systemd"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        runs.clear();
        uploads = saves = 0;
        loadSucceeds = c.loads;
        repairAdds = c.repairAdds;
        store->multiUserDefaults().remove(kAlice);
        if (c.hasDefaults)
            store->multiUserDefaults().insert(kAlice, QVariantMap{});
        sessionUsers.clear();
        if (c.hasSession)
            sessionUsers.insert(kAlice);
        NS::LogCapture log;

        sessions().consoleUserDidChange({{"uid", kAlice}, {"gid", 100u}, {"name", c.name}});
        drain();
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(uploads, c.uploads);
        EXPECT_EQ(saves, c.saves);
        EXPECT_EQ(log.contains("lockedRulesRepair DONE id:3999501"), c.logsRepair);
        if (c.startsAgent) {
            ASSERT_EQ(runs.size(), 1);
            EXPECT_EQ(runs[0].argv, kAgentCommand);
            EXPECT_EQ(runs[0].environment, QStringList{"_RETRY_COUNT=0"});
        } else {
            EXPECT_TRUE(runs.isEmpty());
        }
    }

    NS::LogCapture log;
    sessions().consoleUserDidChange({{"name", "alice"}});
    EXPECT_TRUE(log.contains("no user id"));
    sessions().startAgentJobs({FWDAgentJobLabel}, 0);
    drain();
    EXPECT_TRUE(runs.size() == 1); // only the last case's
}

TEST_F(FWDUserSessionsTest, TheAgentStartsOnceTheUsersSessionManagerRuns)
{
    processes[kAlice] = {{77, "bash"}};
    processes[kBob] = {{78, "systemd"}}; // another user's manager does not count
    sessions().startAgentJobs({FWDAgentJobLabel}, kAlice);
    advance(0.5);
    EXPECT_TRUE(runs.isEmpty());

    processes[kAlice].append({4242, "systemd"});
    const double appeared = NS::Clock::uptime();
    advance(1.0);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].argv, kAgentCommand);
    // Seen at the next look (pauses grow by half from 20 ms), plus 25 ms to settle.
    EXPECT_GT(runs[0].uptime, appeared + 0.025);
    EXPECT_LT(runs[0].uptime, appeared + 0.5);
}

TEST_F(FWDUserSessionsTest, NoAgentStartsWhenTheUsersSessionNeverComes)
{
    NS::LogCapture log;
    const double start = NS::Clock::uptime();
    sessions().startAgentJobs({FWDAgentJobLabel}, kAlice);
    // Pauses of 20 ms growing by half until their running total passes 7 s: about 5.1 s of waiting.
    advance(5.0);
    EXPECT_FALSE(log.contains("did not start"));
    advance(0.2);
    EXPECT_TRUE(log.contains("The login session of user 3999501 did not start"));
    EXPECT_TRUE(runs.isEmpty());
    EXPECT_LT(NS::Clock::uptime() - start, 5.3);
}

TEST_F(FWDUserSessionsTest, AFailingAgentStartIsTriedTenTimesWithGrowingPauses)
{
    processes[kAlice] = {{4242, "systemd"}};
    for (int i = 0; i < 20; ++i)
        exitStatuses << 1;
    NS::LogCapture log;
    sessions().startAgentJobs({FWDAgentJobLabel}, kAlice);
    drain();
    for (int i = 0; i < 60; ++i)
        advance(0.25);
    ASSERT_EQ(runs.size(), 10);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(runs[k].argv, kAgentCommand);
        EXPECT_EQ(runs[k].environment, QStringList{QStringLiteral("_RETRY_COUNT=%1").arg(k)});
        if (k > 0) {
            EXPECT_NEAR(runs[k].uptime - runs[k - 1].uptime, k * 0.25, 1e-6) << k;
        }
    }
    EXPECT_TRUE(log.contains("failed 10 times"));

    // A start that succeeds on the third try stops there.
    runs.clear();
    exitStatuses = {1, 1};
    sessions().startAgentJobs({FWDAgentJobLabel}, kAlice);
    drain();
    for (int i = 0; i < 20; ++i)
        advance(0.25);
    EXPECT_EQ(runs.size(), 3);
}

TEST_F(FWDUserSessionsTest, TheFirstAgentTurnsUntilLoginRulesIntoSuggestions)
{
    const FWRuleRef own = insert(fwtest::makeRule("10.0.0.1", kAlice, FWRuleLifetimeUntilLogin));
    const FWRuleRef everyone = insert(fwtest::makeRule("10.0.0.2", std::nullopt, FWRuleLifetimeUntilLogin));
    const FWRuleRef system = insert(fwtest::makeRule("10.0.0.3", 0u, FWRuleLifetimeUntilLogin));
    const FWRuleRef bobs = insert(fwtest::makeRule("10.0.0.4", kBob, FWRuleLifetimeUntilLogin));
    const FWRuleRef permanent = insert(fwtest::makeRule("10.0.0.5", kAlice, FWRuleLifetimePermanent));
    uploads = saves = 0;
    loadSucceeds = false;

    FWDUserContextForUserID(kAlice)->agentDidBecomeActive();
    drain();
    for (const FWRuleRef& rule : {own, everyone, system}) {
        EXPECT_EQ(storedRule(rule)->lifetime(), FWRuleLifetimePermanent);
        EXPECT_EQ(storedRule(rule)->action(), FWRuleFilterActionNone);
    }
    EXPECT_EQ(storedRule(bobs)->lifetime(), FWRuleLifetimeUntilLogin);
    EXPECT_EQ(storedRule(bobs)->action(), FWRuleFilterActionDeny);
    EXPECT_EQ(storedRule(permanent)->action(), FWRuleFilterActionDeny);
    EXPECT_EQ(queuedAlertCodes(kAlice), QList<qint32>{FWDAlertUntilLoginRulesConverted});
    EXPECT_GE(uploads, 1);
    EXPECT_GE(saves, 1);

    // A second agent of the user, or one after nothing is left to convert, raises nothing more.
    FWDUserContextForUserID(kAlice)->agentDidBecomeActive();
    drain();
    EXPECT_EQ(queuedAlertCodes(kAlice).size(), 1);
}

TEST_F(FWDUserSessionsTest, TheFirstAgentEndsPermissiveMode)
{
    for (bool untilLoginRules : {true, false}) {
        SCOPED_TRACE(untilLoginRules);
        FWDNotificationCenter::defaultCenter().removeAllAlerts();
        FWDResetUserContextsForTesting();
        saves = 0;
        if (untilLoginRules)
            insert(fwtest::makeRule("10.0.0.1", kAlice, FWRuleLifetimeUntilLogin));
        store->globalDefaults().insert(FWDMonitorShowSlider, true);
        NS::LogCapture log;

        FWDUserContextForUserID(kAlice)->agentDidBecomeActive();
        drain();
        EXPECT_FALSE(store->globalDefaults().value(FWDMonitorShowSlider).toBool());
        EXPECT_EQ(queuedAlertCodes(kAlice), QList<qint32>{FWDAlertPermissiveModeEnded});
        EXPECT_TRUE(log.contains("Permissive Mode OFF"));
        EXPECT_GE(saves, 1);
    }
}

TEST_F(FWDUserSessionsTest, ConnectionsStallWhileANewNetworkAlertWaitsForAnActiveAgent)
{
    FWDUserSessionHooks& hooks = FWDUserSessionHooks::shared();
    bool assistantRunning = true;
    hooks.isNewNetworkAlertPending = [] { return true; };
    hooks.isSetupAssistantRunning = [&] { return assistantRunning; };
    const FWDUserContextRef alice = FWDUserContextForUserID(kAlice);
    alice->agentDidBecomeActive();
    drain();
    EXPECT_TRUE(stalls.isEmpty());
    alice->agentDidResignActive();
    drain();
    EXPECT_EQ(stalls, QList<bool>{false});

    stalls.clear();
    assistantRunning = false;
    alice->agentDidBecomeActive();
    FWDUserContextForUserID(kBob)->agentDidBecomeActive();
    drain();
    EXPECT_EQ(stalls, (QList<bool>{true, true}));
    alice->agentDidResignActive();
    drain();
    EXPECT_EQ(stalls.size(), 2); // Bob's agent is still active
    FWDUserContextForUserID(kBob)->agentDidResignActive();
    drain();
    EXPECT_EQ(stalls.last(), false);
}

TEST_F(FWDUserSessionsTest, TheInstallersFlagFileOffersTheConfigurationAppOnceAndIsDeleted)
{
    const QString app = tempDir.filePath("Ferrowall Configuration.app");
    ASSERT_TRUE(QDir().mkpath(app));
    struct Case {
        const char* what;
        std::optional<QVariant> flags; // nullopt: no file; an invalid QVariant: bytes that are no property list
        bool offers;
        bool storesPath;
    };
    const Case cases[] = {
        {"offer", QVariantMap{{"FWCPath", app}, {"showFWCOnNextBoot", true}}, true, true},
        {"no offer wanted", QVariantMap{{"FWCPath", app}, {"showFWCOnNextBoot", false}}, false, true},
        {"app missing", QVariantMap{{"FWCPath", app + "x"}, {"showFWCOnNextBoot", true}}, false, false},
        {"path not a string", QVariantMap{{"FWCPath", 12}, {"showFWCOnNextBoot", true}}, false, false},
        {"unreadable", QVariant(), false, false},
        {"no file", std::nullopt, false, false},
    };
    const QString flagPath = tempDir.filePath("flag.plist");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FWDUserSessions::shared().resetForTesting();
        FWDResetUserContextsForTesting();
        relays.clear();
        store->globalDefaults().remove(FWDConfigurationAppBundlePath);
        if (c.flags && c.flags->isValid())
            writeFlagFile(*c.flags);
        else if (c.flags) {
            QFile garbage(flagPath);
            ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
            garbage.write("\x00\x01not a plist", 14);
        }

        FWDUserContextForUserID(kAlice)->agentDidBecomeActive();
        drain();
        EXPECT_FALSE(QFile::exists(flagPath));
        EXPECT_EQ(store->globalDefaults().value(FWDConfigurationAppBundlePath).toString(), c.storesPath ? app : QString());
        advance(29.9);
        EXPECT_TRUE(relaysNamed(FWOpenConfigurationOnBehalfOfDaemonNotification).isEmpty());
        advance(0.2);
        const auto opens = relaysNamed(FWOpenConfigurationOnBehalfOfDaemonNotification);
        ASSERT_EQ(opens.size(), c.offers ? 1 : 0);
        if (c.offers) {
            EXPECT_EQ(opens[0].userID.value_or(0), kAlice);
            EXPECT_EQ(opens[0].userInfo.value("url").toString(), FWDShowRulesURL);
        }
    }

    // Only the first activation of a run looks at the file.
    FWDUserSessions::shared().resetForTesting();
    FWDResetUserContextsForTesting();
    FWDUserContextForUserID(kAlice)->agentDidBecomeActive();
    drain();
    writeFlagFile(QVariantMap{{"FWCPath", app}, {"showFWCOnNextBoot", true}});
    FWDUserContextForUserID(kBob)->agentDidBecomeActive();
    drain();
    EXPECT_TRUE(QFile::exists(flagPath));
}

TEST_F(FWDUserSessionsTest, UntilLogoutRulesEndOneSecondAfterTheLastClientUnlessTheUserReconnects)
{
    const FWRuleRef rule = insert(fwtest::makeRule("10.0.0.1", kAlice, FWRuleLifetimeUntilLogout));
    const FWRuleRef bobs = insert(fwtest::makeRule("10.0.0.2", kBob, FWRuleLifetimeUntilLogout));

    // Gone and back within the second: nothing changes.
    sessions().userDidLogOut(kAlice);
    advance(0.5);
    sessionUsers.insert(kAlice);
    advance(0.6);
    EXPECT_EQ(storedRule(rule)->lifetime(), FWRuleLifetimeUntilLogout);

    // Gone for good.
    sessionUsers.remove(kAlice);
    sessions().userDidLogOut(kAlice);
    advance(0.9);
    EXPECT_EQ(storedRule(rule)->lifetime(), FWRuleLifetimeUntilLogout);
    advance(0.2);
    EXPECT_EQ(storedRule(rule)->lifetime(), FWRuleLifetimePermanent);
    EXPECT_EQ(storedRule(rule)->action(), FWRuleFilterActionNone);
    EXPECT_EQ(storedRule(bobs)->lifetime(), FWRuleLifetimeUntilLogout);
}

} // namespace

namespace {

// The system's program starter and process table, as the daemon uses them outside tests.
TEST(FWDUserSessionSystemHooks, ProgramsRunWithExactlyTheGivenEnvironmentAndReportTheirStatus)
{
    const FWDUserSessionHooks hooks = FWDUserSessionHooks::makeDefault();
    struct Case {
        QStringList argv;
        QStringList environment;
        int status;
    };
    const Case cases[] = {
        {{"/bin/sh", "-c", "test -z \"$HOME\" && exit $_RETRY_COUNT"}, {"_RETRY_COUNT=7"}, 7},
        {{"/bin/sh", "-c", "exit 0"}, {}, 0},
        {{"sh", "-c", "exit 0"}, {}, 127},            // no search path: only absolute programs
        {{"/nonexistent/program"}, {}, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.join(' ').toStdString());
        std::optional<int> status;
        hooks.runProgram(c.argv, c.environment, [&](int s) { status = s; });
        const NS::Date deadline = NS::Date::now().dateByAddingTimeInterval(20.0);
        while (!status && NS::Date::now().timeIntervalSinceDate(deadline) < 0)
            NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::now().dateByAddingTimeInterval(0.05));
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, c.status);
    }
}

TEST(FWDUserSessionSystemHooks, TheProcessTableListsTheUsersProcessesWithTheirNames)
{
    const auto processes = FWDUserSessionHooks::makeDefault().processesOfUser(getuid());
    QFile comm(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    const QString ownName = QString::fromLocal8Bit(comm.readAll()).trimmed();
    EXPECT_TRUE(processes.contains(QPair<qint32, QString>(getpid(), ownName)));
    for (const auto& [pid, name] : FWDUserSessionHooks::makeDefault().processesOfUser(3999777))
        ADD_FAILURE() << "no process runs as an unknown user, found " << pid;
}

} // namespace
