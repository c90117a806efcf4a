// What a standard user may change of profiles and network triggers, which belong to the machine. The daemon's
// sessions and its profile switching over a scripted network run in this process; the user is a separate
// client program run as another user (nobody), over the real daemon link. At the console that user answers
// the new-network alert and stores a network's location, and both stay: the alert does not come back when
// the network is reported again. Renaming, deleting and other changes stay refused, and so does everything
// while another user holds the console.

#include "FWDClientContact.h"
#include "FWDConfigurationEnvironment.h"
#include "FWDConsoleUser.h"
#include "FWDDaemon.h"
#include "FWDLiveStore.h"
#include "FWDLocalAddresses.h"
#include "FWDNetworkSignatureMonitor.h"
#include "FWDProfileSwitching.h"
#include "FWDRelay.h"
#include "FWDSettings.h"
#include "FWRuleDaemonExtensions.h"
#include "NetworkScript.h"

#include "FWDaemonProxy.h"
#include "FWGeographicLocation.h"
#include "FWSharedNotificationNames.h"
#include "QVComponentData.h"

#include "distributedobjects/Connection.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

#include "testsupport/SharedScratch.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace NetworkScript;

namespace {

const std::string kClient = std::string(FW_BINARY_DIR) + "/bin/fwdaemon_console_client";
constexpr quint32 kSeed = 0x13572468u;
const char* const kSecretHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr uid_t kStandardUser = 65534;
constexpr uid_t kOtherConsoleUser = 4243;

void drainRights()
{
    for (int i = 0; i < 5; ++i)
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
}

class SharedObjectRights : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "acting as a standard user needs root";
        ::signal(SIGPIPE, SIG_IGN);
        // The standard user reaches the daemon's socket and the client program only in the shared scratch folder.
        fwtest::useSharedRoot();
        client = fwtest::programForOtherUsers(kClient);
        NS::Clock::useVirtualTime(800000000.0);

        FWDSettings::hooks() = {};
        FWDSettings::hooks().uploadRuleTables = [](const QByteArray&, const QByteArray&) {};
        FWDSettings::hooks().scheduleSave = [] {};
        FWDSettings::hooks().relayNotification = [](const QString& name, const QVariantMap& info, bool,
                                                    const FWDClientContact* except) {
            FWDRelayNotification(name, info, std::nullopt, except);
        };
        store = NS::make<FWDSettings>();
        FWDSettings::setShared(store);
        store->globalDefaults().insert(FWAutomaticProfileSwitchingEnabled, true);
        savedEnvironment = FWDConfigurationEnvironment::shared();
        FWDConfigurationEnvironment::shared().sharedStore = [] {
            return static_cast<FWDConfigurationStore*>(&FWDLiveStore::shared());
        };

        source = std::make_shared<FWDScriptedNetworkSource>();
        FWDNetworkSource::setShared(source);
        FWDLocalAddresses::reset();
        FWDNetworkSignatureMonitor::resetSharedMonitor();
        FWDRuleSetSilentModeActionSuspended(false);
        switching = std::make_unique<FWDProfileSwitching>();
        switching->hooks().hasActiveAgent = [] { return true; };
        switching->installSettingsHooks();

        // The sessions' profile and network calls, as the daemon wires them.
        FWDDaemon::kernel() = {};
        FWDDaemon::hooks() = {};
        FWDClientContact::hooks() = {};
        FWDSessionHooks& s = FWDClientContact::hooks();
        s.processExists = [](qint32) { return true; };
        s.activateProfile = [this](FWDClientContact& contact, const FWProfileRef& profile) {
            switching->activateProfile(profile, &contact);
        };
        s.activeProfile = [this] { return switching->activeProfile(); };
        s.currentNetworkAlertSignature = [this] { return switching->networkAlertSignature(); };
        s.currentNetworkAlertProposedProfile = [this] { return switching->networkAlertProposedProfile(); };
        s.dismissNetworkAlert = [this] { switching->dismissNetworkAlert(); };
        s.currentNetworkSignature = [this] { return switching->currentNetworkSignature(); };
        s.currentNetworkTrigger = [this] { return switching->currentNetworkTrigger(); };

        console = std::make_shared<FWScriptedConsoleUserSource>();
        FWDSetConsoleUserSource(console);
        holdConsole(kStandardUser);

        daemon = NS::make<FWDDaemon>();
        daemon->installRelayDelivery();
        FWSetAuthenticationSecret(QByteArray::fromHex(kSecretHex));
        service = NS::Connection::serviceConnection(daemon);
        service->setDelegate(QVComponentData::sharedInstance());
        QString error;
        ASSERT_TRUE(service->registerName(FWDaemonConnectionNameForSeed(kSeed), &error)) << error.toStdString();

        home = addProfile("Home");
        office = addProfile("Office");
    }
    void TearDown() override
    {
        if (service)
            service->invalidate();
        daemon.reset();
        drainRights();
        switching.reset();
        FWDSetRelayDelivery({});
        FWDSetConsoleUserSource(nullptr);
        FWDClientContact::hooks() = {};
        FWDDaemon::kernel() = FWDKernelCalls::kextClient();
        FWDNetworkSignatureMonitor::resetSharedMonitor();
        FWDLocalAddresses::reset();
        FWDNetworkSource::setShared(nullptr);
        if (::geteuid() == 0)
            FWDConfigurationEnvironment::shared() = savedEnvironment;
        FWDSettings::setShared(nullptr);
        FWDSettings::hooks() = {};
        FWDRuleSetSilentModeActionSuspended(false);
        FWSetAuthenticationSecret({});
        NS::Clock::useRealTime();
    }

    void holdConsole(uid_t uid) { console->setConsoleUser(FWConsoleUser{uid, uid, QStringLiteral("user%1").arg(uid)}); }

    FWProfileRef addProfile(const char* name)
    {
        auto profile = NS::make<FWProfile>();
        profile->setName(QString::fromLatin1(name));
        store->insertModelObjects({profile}, nullptr);
        return profile;
    }

    // Joins a network nobody has a trigger for and reports it: the new-network alert is pending.
    void joinUnknownNetwork()
    {
        FWDNetworkState& state = source->script();
        state.links = {link(2, "en0")};
        state.addresses = {address(2, "en0", "192.168.7.5", 24)};
        state.routes = {route(2, "192.168.7.1")};
        state.neighbours = {neighbour(2, "192.168.7.1", "0000000000a7")};
        state.dnsServers = {QStringLiteral("192.168.7.1")};
        switching->startObserving();
        NS::Clock::advance(FWDNetworkSignatureMonitor::FirstSignatureDelay + 0.01);
        drainRights();
    }
    // The network is reported again (its routes and neighbours were read anew).
    void reportAgain()
    {
        source->post(FWDNetworkChangeRoutes | FWDNetworkChangeNeighbours);
        drainRights();
    }

    // Runs the client as the standard user and serves it until it ends; answers its line.
    std::string asStandardUser(const std::vector<std::string>& command)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return "pipe failed";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            if (::setgid(kStandardUser) != 0 || ::setuid(kStandardUser) != 0)
                ::_exit(126);
            std::vector<std::string> argv{client, std::to_string(kSeed), kSecretHex};
            argv.insert(argv.end(), command.begin(), command.end());
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string text;
        // A guard only: the client ends as soon as its one request is answered.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool open = true;
        while (open && std::chrono::steady_clock::now() < deadline) {
            NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 2) > 0) {
                char buffer[512];
                const ssize_t n = ::read(out[0], buffer, sizeof buffer);
                if (n > 0)
                    text.append(buffer, size_t(n));
                else
                    open = false;
            }
        }
        ::close(out[0]);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        drainRights();
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text.empty() ? "no answer (status " + std::to_string(status) + ")" : text;
    }

    FWNetworkTriggerRef storedTrigger(const std::string& baseIdentifier)
    {
        return std::dynamic_pointer_cast<FWNetworkTrigger>(
            store->modelObjectForBaseIdentifier(std::stoull(baseIdentifier)));
    }

    std::string client;
    NS::Ref<FWDSettings> store;
    FWDConfigurationEnvironment savedEnvironment;
    std::shared_ptr<FWDScriptedNetworkSource> source;
    std::unique_ptr<FWDProfileSwitching> switching;
    std::shared_ptr<FWScriptedConsoleUserSource> console;
    NS::Ref<FWDDaemon> daemon;
    NS::Ref<NS::Connection> service;
    FWProfileRef home, office;
};

TEST_F(SharedObjectRights, TheConsoleUsersNetworkAnswerAndLocationAreKeptAndTheAlertStaysAnswered)
{
    joinUnknownNetwork();
    ASSERT_TRUE(switching->networkAlertSignature()) << "no new-network alert";

    // The agent's answer: Office for this network.
    const std::string answered = asStandardUser({"answer", "Office"});
    ASSERT_EQ(answered.rfind("ok ", 0), 0u) << answered;
    const std::string trigger = answered.substr(3);
    ASSERT_TRUE(storedTrigger(trigger)) << "the trigger was not stored";
    EXPECT_EQ(switching->activeProfile(), office);
    EXPECT_FALSE(switching->networkAlertSignature());
    reportAgain();
    EXPECT_FALSE(switching->networkAlertSignature()) << "the alert came back";
    EXPECT_EQ(switching->currentNetworkTrigger(), storedTrigger(trigger));

    // The location updater's result for the new trigger.
    EXPECT_EQ(asStandardUser({"locate", trigger}), "ok");
    ASSERT_TRUE(storedTrigger(trigger)->geographicLocation()) << "the location was not stored";
    EXPECT_DOUBLE_EQ(storedTrigger(trigger)->geographicLocation()->latitude(), 47.37);
    // Choosing what the current network activates is the alert's choice too.
    EXPECT_EQ(asStandardUser({"retarget", trigger, "Home"}), "ok");
    reportAgain();
    EXPECT_FALSE(switching->networkAlertSignature()) << "the alert came back";
    EXPECT_TRUE(storedTrigger(trigger)->geographicLocation());
}

TEST_F(SharedObjectRights, RenamingDeletingAndOtherNetworksStayWithAdministrators)
{
    // A trigger of another network, stored by an administrator.
    auto elsewhere = NS::make<FWNetworkTrigger>();
    elsewhere->setNetworkSignature(FWNetworkSignature::initWithRouterMAC(QStringLiteral("00:00:00:00:00:b1"), nullptr,
                                                                         nullptr, QString(), QStringLiteral("en0"),
                                                                         QString(), QString(), QString()));
    elsewhere->setUpdatesProfile(true);
    elsewhere->setProfileID(home->modelObjectID());
    store->insertModelObjects({elsewhere}, nullptr);
    const std::string other = std::to_string(elsewhere->modelObjectID()->baseIdentifier());

    joinUnknownNetwork();
    const std::string answered = asStandardUser({"answer", "Office"});
    ASSERT_EQ(answered.rfind("ok ", 0), 0u) << answered;
    const std::string current = answered.substr(3);

    struct Case {
        const char* what;
        std::vector<std::string> command;
    };
    // The daemon's own hidden profile, made while the alert waited.
    const FWProfileRef stallAll = switching->_stallAnyConnectionProfile();
    const std::string hidden = std::to_string(stallAll->modelObjectID()->baseIdentifier());
    const Case refused[] = {
        {"renaming a profile", {"rename-profile", "Home", "Mine"}},
        {"activating the daemon's hidden profile", {"activate-id", hidden}},
        {"the current network's trigger for the hidden profile", {"retarget-id", current, hidden}},
        {"renaming the current network's trigger", {"rename-trigger", current, "Cafe"}},
        {"inserting a renamed copy in its place", {"replace-trigger", current, "Cafe"}},
        {"deleting a trigger", {"delete-trigger", current}},
        {"choosing another network's profile", {"retarget", other, "Office"}},
    };
    for (const Case& c : refused)
        EXPECT_EQ(asStandardUser(c.command), "refused " + FWDNotAuthorizedException.toStdString()) << c.what;
    EXPECT_EQ(home->name(), QStringLiteral("Home"));
    ASSERT_TRUE(storedTrigger(current));
    EXPECT_TRUE(storedTrigger(current)->customName().isEmpty());
    EXPECT_TRUE(storedTrigger(other)->profileID()->isEqual(home->modelObjectID().get()));
    // Another network's location may be stored: it changes nothing that decides.
    EXPECT_EQ(asStandardUser({"locate", other}), "ok");
    EXPECT_TRUE(storedTrigger(other)->geographicLocation());
}

TEST_F(SharedObjectRights, AwayFromTheConsoleAStandardUserChangesNothingShared)
{
    auto known = NS::make<FWNetworkTrigger>();
    known->setNetworkSignature(FWNetworkSignature::initWithRouterMAC(QStringLiteral("00:00:00:00:00:c1"), nullptr,
                                                                     nullptr, QString(), QStringLiteral("en0"),
                                                                     QString(), QString(), QString()));
    store->insertModelObjects({known}, nullptr);
    joinUnknownNetwork();
    ASSERT_TRUE(switching->networkAlertSignature());
    holdConsole(kOtherConsoleUser);
    const qsizetype objects = store->modelObjectsOfClassNamed(QStringLiteral("FWNetworkTrigger"), 4, 0).size();

    const std::string refusal = "refused " + FWDNotAuthorizedException.toStdString();
    EXPECT_EQ(asStandardUser({"answer", "Office"}), refusal);
    EXPECT_EQ(asStandardUser({"locate", std::to_string(known->modelObjectID()->baseIdentifier())}), refusal);
    EXPECT_EQ(store->modelObjectsOfClassNamed(QStringLiteral("FWNetworkTrigger"), 4, 0).size(), objects);
    EXPECT_NE(switching->activeProfile(), office);
    EXPECT_FALSE(storedTrigger(std::to_string(known->modelObjectID()->baseIdentifier()))->geographicLocation());

    // Nobody at the console (the login screen) is no different.
    console->setConsoleUser(FWConsoleUser{kStandardUser, kStandardUser, FWLoginWindowUserName});
    EXPECT_EQ(asStandardUser({"answer", "Office"}), refusal);
}

} // namespace
