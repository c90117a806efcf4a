// The daemon's controller without a kernel: the order of start-up and its failures, the network filter
// switch and its stored off-state, permissive mode from the installer's marker, the housekeeping timer on
// the virtual clock, saving once for termination signals, the end with the kernel connection, and the
// daemon's directories (made without following symbolic links).

#include "FWDClientContact.h"
#include "FWDConfigurationArchive.h"
#include "FWDConfigurationEnvironment.h"
#include "FWDDaemon.h"
#include "FWDLiveStore.h"
#include "FWDRelay.h"
#include "FWDSettings.h"
#include "FWDUserDefaults.h"

#include "FWRemoteEndpoint.h"
#include "QVComponentData.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/Paths.h"
#include "foundation/RunLoop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Terminated {
    int status;
};

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

class DaemonController : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousRoot = qEnvironmentVariable("FERROWALL_ROOT");
        m_hadRoot = std::getenv("FERROWALL_ROOT") != nullptr;
        m_root = m_dir.path() + QStringLiteral("/root");
        QDir().mkpath(m_root);
        ::setenv("FERROWALL_ROOT", QFile::encodeName(m_root).constData(), 1);
        NS::Clock::useVirtualTime(800000000.0);

        m_savedEnv = FWDConfigurationEnvironment::shared();
        FWDConfigurationEnvironment& env = FWDConfigurationEnvironment::shared();
        env = FWDConfigurationEnvironment::makeDefault();
        env.factoryResourcePath = m_root + QStringLiteral("/no-factory-resource");

        FWDDaemon::kernel() = {};
        FWDDaemon::kernel().createSessionSecret = [] { return QByteArrayLiteral("0123456789abcdef"); };
        FWDDaemon::kernel().setFilterActive = [this](bool active) { filterCalls.push_back(active); };
        FWDDaemon::kernel().uploadRuleTables = [this](const QByteArray&, const QByteArray&) { ++uploads; };
        FWDDaemon::kernel().isOpen = [] { return true; };
        FWDDaemon::hooks() = {};
        FWDDaemon::setTerminator([](int status) { throw Terminated{status}; });
        daemon = NS::make<FWDDaemon>();
        daemon->wireStore();
        FWDSettings::hooks().scheduleSave = [this] { ++saves; };
        FWDSetRelayDelivery([this](const QString& name, const QVariantMap&, std::optional<quint32>,
                                   const FWDClientContact*) { relays.append(name); });
        FWDSettings::setShared(nullptr);
    }
    void TearDown() override
    {
        if (daemon && daemon->serviceConnection())
            daemon->serviceConnection()->invalidate();
        daemon.reset();
        FWDSetRelayDelivery({});
        FWDSettings::setShared(nullptr);
        FWDSettings::hooks() = {};
        FWDDaemon::setTerminator({});
        FWDDaemon::kernel() = FWDKernelCalls::kextClient();
        FWDDaemon::hooks() = {};
        FWDConfigurationSaver::shared().setSnapshotProvider({});
        FWDConfigurationEnvironment::shared() = m_savedEnv;
        FWSetAuthenticationSecret({});
        NS::Clock::useRealTime();
        if (m_hadRoot)
            ::setenv("FERROWALL_ROOT", QFile::encodeName(m_previousRoot).constData(), 1);
        else
            ::unsetenv("FERROWALL_ROOT");
    }

    void spin()
    {
        for (int i = 0; i < 20; ++i)
            NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    }

    QVariant global(const QString& key) { return FWDSharedSettings()->globalDefaults().value(key); }

    QTemporaryDir m_dir;
    QString m_root;
    QString m_previousRoot;
    bool m_hadRoot = false;
    FWDConfigurationEnvironment m_savedEnv;
    NS::Ref<FWDDaemon> daemon;
    std::vector<bool> filterCalls;
    QStringList relays;
    int uploads = 0;
    int saves = 0;
};

// --- Start-up -------------------------------------------------------------------------------------------------

TEST_F(DaemonController, StartUpTakesItsStepsInOrder)
{
    QStringList steps;
    FWDDaemonHooks& h = FWDDaemon::hooks();
    h.observeDNSCache = [&] { steps << "dns cache"; };
    h.startDNSSniffers = [&] { steps << "sniffers"; };
    h.startLocalAddressMonitoring = [&] { steps << "local addresses"; };
    h.startConsoleUserWatch = [&] {
        steps << "console watch";
        return true;
    };
    h.observeAgentsAndProcesses = [&] { steps << "agents"; };
    FWDDaemon::kernel().startNotificationThread = [&] {
        steps << "kernel thread";
        return true;
    };
    h.copyConsoleUser = [&]() -> std::optional<std::pair<quint32, QString>> {
        steps << "console user";
        return std::make_pair(501u, QStringLiteral("alice"));
    };
    h.consoleUserDidChange = [&](quint32 uid, const QString& name) {
        steps << QStringLiteral("console user %1 %2").arg(uid).arg(name);
    };
    h.updateAllLocalAddresses = [&] { steps << "update addresses"; };
    FWDDaemon::kernel().setFilterActive = [&](bool active) { steps << (active ? "filter 1" : "filter 0"); };
    h.observeLocalAddresses = [&] { steps << "observe addresses"; };
    h.observeNetworkSignature = [&] { steps << "network signature"; };
    h.observeUserDefaults = [&] { steps << "user defaults"; };

    ASSERT_TRUE(daemon->startUp());
    const QStringList expected{"dns cache",         "sniffers",        "local addresses", "console watch",
                               "agents",            "kernel thread",   "console user",    "console user 501 alice",
                               "update addresses",  "filter 1",        "observe addresses",
                               "network signature", "user defaults"};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(FWAuthenticationSecret(), QByteArrayLiteral("0123456789abcdef"));
    EXPECT_TRUE(daemon->serviceConnection());
    EXPECT_GE(uploads, 1) << "the kernel tables were uploaded";
    const FWDConfigurationEnvironment& env = FWDConfigurationEnvironment::shared();
    EXPECT_TRUE(QFileInfo(env.configurationFolderPath).isDir());
    EXPECT_TRUE(QFileInfo(env.secondFolderPath).isDir());
}

TEST_F(DaemonController, AFailedStepEndsStartUp)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    NS::Ref<FWDDaemon> first;
    const Case cases[] = {
        {"no session secret", [] { FWDDaemon::kernel().createSessionSecret = [] { return QByteArray(); }; }},
        {"the kernel client closed", [] { FWDDaemon::kernel().isOpen = [] { return false; }; }},
        {"no console-user watch", [] { FWDDaemon::hooks().startConsoleUserWatch = [] { return false; }; }},
        {"another daemon holds the service name",
         [&] {
             first = NS::make<FWDDaemon>();
             ASSERT_TRUE(first->registerService());
         }},
    };
    for (const Case& c : cases) {
        FWDDaemon::kernel().createSessionSecret = [] { return QByteArrayLiteral("0123456789abcdef"); };
        FWDDaemon::kernel().isOpen = [] { return true; };
        FWDDaemon::hooks().startConsoleUserWatch = {};
        c.arrange();
        auto candidate = NS::make<FWDDaemon>();
        EXPECT_FALSE(candidate->startUp()) << c.what;
        EXPECT_FALSE(candidate->serviceConnection() && first) << c.what << ": the second daemon has no service";
        if (candidate->serviceConnection())
            candidate->serviceConnection()->invalidate();
    }
    if (first)
        first->serviceConnection()->invalidate();
}

TEST_F(DaemonController, ConnectingToTheKernelStopsAtTheFirstFailure)
{
    QStringList calls;
    FWDKernelCalls& k = FWDDaemon::kernel();
    auto step = [&](const char* name, bool* ok) {
        return [&calls, name, ok] {
            calls << name;
            return *ok;
        };
    };
    bool loaded = true, pinged = true, version = true, seeded = true;
    k.checkLoadedVersion = step("loaded", &loaded);
    k.open = [&](qint32 type) {
        calls << QStringLiteral("open %1").arg(type);
        return true;
    };
    k.ping = step("ping", &pinged);
    k.checkVersion = step("version", &version);
    k.authenticate = [&] { calls << "authenticate"; };
    k.fetchConnectionNameSeed = [&](quint32* seed) {
        calls << "seed";
        *seed = 5;
        return seeded;
    };
    EXPECT_TRUE(daemon->connectToKernelExtension());
    EXPECT_EQ(calls, (QStringList{"loaded", "open 37002", "ping", "version", "authenticate", "seed"}));
    for (bool* failing : {&version, &pinged, &loaded}) {
        *failing = false;
        calls.clear();
        EXPECT_FALSE(NS::make<FWDDaemon>()->connectToKernelExtension());
        EXPECT_FALSE(calls.contains("authenticate"));
    }
}

// --- The network filter -----------------------------------------------------------------------------------------

TEST_F(DaemonController, TheFilterSwitchIsStoredAndSurvivesARestart)
{
    spin(); // relays queued before this test
    relays.clear();
    daemon->setNetworkFilterEnabled(false);
    EXPECT_EQ(global(FWDMonitorShowRollover), QVariant(true));
    EXPECT_EQ(filterCalls, std::vector<bool>{false});
    EXPECT_EQ(saves, 1);
    spin();
    EXPECT_EQ(relays, QStringList{FWNetworkFilterStatusDidChangeNotification});

    // At the next start the filter is left as the kernel has it.
    filterCalls.clear();
    const int uploadsBefore = uploads;
    daemon->enableNetworkFilter();
    EXPECT_TRUE(filterCalls.empty());
    EXPECT_EQ(uploads, uploadsBefore);

    relays.clear();
    daemon->setNetworkFilterEnabled(true);
    EXPECT_EQ(global(FWDMonitorShowRollover), QVariant(false));
    EXPECT_EQ(filterCalls, std::vector<bool>{true});
    EXPECT_EQ(uploads, uploadsBefore + 1);
    spin();
    EXPECT_TRUE(relays.contains(FWNetworkFilterStatusDidChangeNotification));
    EXPECT_TRUE(relays.contains(FWDaemonTransactionDidFinishNotification));
}

TEST_F(DaemonController, AValidNewInstallationMarkerSwitchesPermissiveModeOn)
{
    const QString marker = FWDNewInstallMarkerPath();
    QDir().mkpath(QFileInfo(marker).path());
    struct Case {
        const char* what;
        std::function<void()> make;
        bool permissive;
    };
    const Case cases[] = {
        {"no marker", [] {}, false},
        {"a marker of another origin",
         [&] {
             QFile f(marker);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(16, 'x'));
         },
         false},
        {"a valid marker", [&] { ASSERT_TRUE(FWNewInstallMarkerWrite(marker)); }, true},
    };
    for (const Case& c : cases) {
        FWDSettings::setShared(nullptr);
        c.make();
        daemon->prepareInitialState();
        EXPECT_EQ(global(FWDMonitorShowSlider).toBool(), c.permissive) << c.what;
        if (c.permissive) {
            EXPECT_FALSE(QFile::exists(marker)) << "the marker is destroyed";
        }
        QFile::remove(marker);
    }
}

// --- Timers, signals, kernel --------------------------------------------------------------------------------------

TEST_F(DaemonController, HousekeepingEndsDueRulesEveryMinute)
{
    ASSERT_TRUE(daemon->startUp());
    FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(
        FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(QStringLiteral("10.1.2.3")), FWRuleDirectionOutgoing);
    rule->setUserID(501u);
    rule->setAction(FWRuleFilterActionAllow);
    rule->setProcessPath(QStringLiteral("/usr/bin/curl"));
    rule->setLifetime(FWRuleLifetimeUntilExpiryDate);
    rule->setExpiryDate(NS::Date::dateWithTimeIntervalSinceNow(90));
    FWDSharedSettings()->insertModelObjects({rule}, nullptr);
    const quint64 base = rule->modelObjectID()->baseIdentifier();
    auto stored = [&] { return std::dynamic_pointer_cast<FWRule>(FWDSharedSettings()->modelObjectForBaseIdentifier(base)); };
    NS::Clock::advance(61);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->lifetime(), FWRuleLifetimeUntilExpiryDate) << "not due at the first round";
    NS::Clock::advance(60);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->lifetime(), FWRuleLifetimePermanent) << "ended at the second round";
    EXPECT_EQ(stored()->action(), FWRuleFilterActionNone);
}

TEST_F(DaemonController, OnlyTheFirstTerminationSignalSaves)
{
    const QString file = FWDConfigurationEnvironment::shared().configurationFilePath;
    FWDPrepareDaemonDirectories();
    EXPECT_TRUE(daemon->shutDownForSignal(SIGTERM));
    EXPECT_TRUE(QFile::exists(file)) << "the configuration was written";
    QFile::remove(file);
    EXPECT_FALSE(daemon->shutDownForSignal(SIGINT));
    EXPECT_FALSE(QFile::exists(file)) << "not written again";
}

TEST_F(DaemonController, TheDaemonEndsWithStatusZeroWhenTheKernelConnectionDies)
{
    try {
        daemon->kernelConnectionDidBecomeInvalid();
        ADD_FAILURE() << "the daemon went on";
    } catch (const Terminated& t) {
        EXPECT_EQ(t.status, 0);
    }
}

// --- Directories ----------------------------------------------------------------------------------------------------

TEST_F(DaemonController, DaemonDirectoriesAreMadeAndAncestorsBecomeSearchable)
{
    const FWDConfigurationEnvironment& env = FWDConfigurationEnvironment::shared();
    ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/Library")));
    ::chmod(QFile::encodeName(m_root + QStringLiteral("/Library")).constData(), 0700);
    FWDPrepareDaemonDirectories();
    EXPECT_EQ(modeOf(m_root + QStringLiteral("/Library")), mode_t(0711)) << "execute bits added to what was there";
    EXPECT_EQ(modeOf(env.configurationFolderPath), mode_t(0755));
    EXPECT_EQ(modeOf(env.secondFolderPath), mode_t(0755));
    if (::geteuid() == 0) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(env.configurationFolderPath).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
    }
}

TEST_F(DaemonController, DirectoriesAreNeverMadeThroughASymbolicLink)
{
    const QString elsewhere = m_dir.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/Library")));
    ASSERT_TRUE(QFile::link(elsewhere, m_root + QStringLiteral("/Library/Ferrowall")));
    FWDDirectoryAttributes attributes;
    attributes.permissions = 0755;
    EXPECT_FALSE(FWDEnsureDirectory(m_root + QStringLiteral("/Library/Ferrowall/Daemon"), attributes));
    EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/Daemon")));
}

TEST_F(DaemonController, AUsersFolderIsMadeInsideAnExistingHomeOnly)
{
    FWDConfigurationEnvironment& env = FWDConfigurationEnvironment::shared();
    const QString home = m_root + QStringLiteral("/home/alice");
    env.homeDirectoryOfUser = [&](quint32 uid) { return uid == 501 ? home : QString(); };
    EXPECT_FALSE(FWDEnsureUserDirectory(501)) << "the home does not exist yet";
    EXPECT_FALSE(FWDEnsureUserDirectory(777)) << "no home at all";
    ASSERT_TRUE(QDir().mkpath(home));
    EXPECT_TRUE(FWDEnsureUserDirectory(501));
    const QString folder = home + QLatin1Char('/') + env.userConfigurationFolderPath;
    EXPECT_TRUE(QFileInfo(folder).isDir());
    if (::geteuid() == 0) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 501u);
    }
    EXPECT_TRUE(FWDEnsureUserDirectory(501)) << "an existing folder is fine";
}

TEST_F(DaemonController, TheDaemonsOwnValuesComeFromTheRootOwnedSettingsFile)
{
    const QString path = m_root + QStringLiteral("/Daemon.settings");
    struct Case {
        const char* what;
        QByteArray text;
        mode_t mode;
        std::optional<qsizetype> sessions;
        std::optional<int> alerts;
        std::optional<QStringList> domains;
        std::optional<qsizetype> fileLimit = {};
    };
    const bool root = ::geteuid() == 0;
    auto ifRoot = [root](auto value) { return root ? std::optional(value) : std::nullopt; };
    const Case cases[] = {
        {"no file", {}, 0, {}, {}, {}},
        {"values", "# bounds\nUnregisteredSessionLimit 8\nGeneralAlertQueueLimit 3\nSetupAssistantDomains Example.org,cdn.example.net\n",
         0644, ifRoot(qsizetype(8)), ifRoot(3), ifRoot(QStringList{"example.org", "cdn.example.net"})},
        {"not numbers", "UnregisteredSessionLimit many\nGeneralAlertQueueLimit -1\n", 0644, {}, {}, {}},
        {"zero", "UnregisteredSessionLimit 0\nGeneralAlertQueueLimit 0\n", 0644, {}, {}, {}},
        {"a domain that is no plain name", "SetupAssistantDomains example.org,a..b\nGeneralAlertQueueLimit 5\n", 0644, {}, ifRoot(5), {}},
        {"an empty domain", "SetupAssistantDomains example.org,\n", 0644, {}, {}, {}},
        {"writable by others", "UnregisteredSessionLimit 8\nGeneralAlertQueueLimit 3\n", 0666, {}, {}, {}},
        {"a lower file limit", "ConfigurationFileLimit 262144\n", 0644, {}, {}, {}, ifRoot(qsizetype(262144))},
        {"file limits out of range", "ConfigurationFileLimit 1000\nConfigurationFileLimit 134217728\n", 0644, {}, {}, {}},
    };
    for (const Case& c : cases) {
        QFile::remove(path);
        if (!c.text.isEmpty()) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.text);
            f.close();
            ::chmod(QFile::encodeName(path).constData(), c.mode);
        }
        const FWDDaemonSettingValues values = FWDDaemonSettingValues::read(path);
        EXPECT_EQ(values.unregisteredSessionLimit, c.sessions) << c.what;
        EXPECT_EQ(values.generalAlertQueueLimit, c.alerts) << c.what;
        EXPECT_EQ(values.setupAssistantDomainSuffixes, c.domains) << c.what;
        EXPECT_EQ(values.configurationFileLimit, c.fileLimit) << c.what;
    }
    // The keys of the same file do not count the daemon's own settings as bad lines.
    FWDConfigurationKeys keys = FWDConfigurationKeys::defaults();
    EXPECT_TRUE(keys.parse("UnregisteredSessionLimit 8\nGeneralAlertQueueLimit 3\nSetupAssistantDomains a.org\n"
                           "ConfigurationFileLimit 65536\n")
                    .empty());
}

} // namespace
