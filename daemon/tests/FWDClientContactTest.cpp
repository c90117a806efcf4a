// The daemon's client sessions: the root object over a real connection (identity from the socket, refusal
// of a claimed identity), relayed notifications to the sessions that asked for them, the users with a
// session, the end of a session with its connection, the bound on sessions that never register, the
// heartbeat watchdog on the virtual clock and what a session may change without being an administrator.

#include "FWDClientContact.h"
#include "FWDConfigurationEnvironment.h"
#include "FWDDaemon.h"
#include "FWDRelay.h"
#include "FWDSettings.h"
#include "FWDUserDefaults.h"
#include "FWDFactoryRules.h"
#include "FWDLiveStore.h"

#include "FWRemoteEndpoint.h"
#include "FWSharedNotificationNames.h"
#include "QVComponentData.h"

#include "distributedobjects/Connection.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/Null.h"
#include "foundation/RunLoop.h"
#include "foundation/Values.h"

#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint32 kUser = 501;
constexpr quint32 kOtherUser = 502;

FWRuleRef contactRule(const QString& address, std::optional<quint32> owner)
{
    FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(address),
                                                    FWRuleDirectionOutgoing);
    rule->setUserID(owner);
    rule->setAction(FWRuleFilterActionAllow);
    rule->setProcessPath(QStringLiteral("/usr/bin/curl"));
    return rule;
}

// The client's notification object: records what the daemon delivers.
class Recorder : public NS::Object, public FWDaemonNotificationClient {
    NS_OBJECT(Recorder, NS::Object)
public:
    QStringList received;
    QList<QVariantMap> infos;
    void daemonDidPostNotificationName(QString name, QVariantMap userInfo) override
    {
        received.append(name);
        infos.append(userInfo);
    }
};
NS_DEFINE_CLASS(Recorder, 0)

// A notification object in a "client" at the other end of a socket pair, and the daemon's proxy for it.
struct Listener {
    NS::Ref<Recorder> recorder = NS::make<Recorder>();
    NS::Ref<NS::Connection> clientEnd;
    NS::Ref<NS::Connection> daemonEnd;
    NS::Ref<FWDaemonNotificationClient> proxy;

    Listener()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        clientEnd = NS::Connection::connectionWithSocket(fds[0]);
        clientEnd->setRootObject(recorder);
        daemonEnd = NS::Connection::connectionWithSocket(fds[1]);
        proxy = FWDaemonNotificationClient::proxyWithTarget(daemonEnd->rootProxy());
    }
    ~Listener()
    {
        clientEnd->invalidate();
        daemonEnd->invalidate();
    }
};

bool spinUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 2000 && !done(); ++i)
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    return done();
}

void contactSpin(int passes = 50)
{
    for (int i = 0; i < passes; ++i)
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
}

class ClientSessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("FERROWALL_ROOT")) {
            ASSERT_TRUE(m_root.isValid());
            ::setenv("FERROWALL_ROOT", QFile::encodeName(m_root.path()).constData(), 1);
            m_setRoot = true;
        }
        NS::Clock::useVirtualTime(800000000.0);
        FWDSettings::hooks() = {};
        FWDSettings::hooks().uploadRuleTables = [this](const QByteArray&, const QByteArray&) { ++uploads; };
        FWDSettings::hooks().relayNotification = [](const QString& name, const QVariantMap& info, bool,
                                                    const FWDClientContact* except) {
            FWDRelayNotification(name, info, std::nullopt, except);
        };
        FWDSettings::setShared(NS::make<FWDSettings>());
        m_savedEnv = FWDConfigurationEnvironment::shared();
        FWDConfigurationEnvironment::shared().isAdministrator = [this](quint32 uid) { return admins.contains(uid); };
        FWDConfigurationEnvironment::shared().sharedStore = [] {
            return static_cast<FWDConfigurationStore*>(&FWDLiveStore::shared());
        };
        FWDDaemon::kernel() = {};
        FWDDaemon::hooks() = {};
        FWDClientContact::hooks() = {};
        FWDClientContact::hooks().processExists = [this](qint32) { return processAlive; };
        FWDClientContact::hooks().sendSignal = [this](qint32 pid, int signal) {
            steps.push_back({NS::Clock::uptime() - start, pid, signal});
            return 0;
        };
        FWDClientContact::hooks().makeDiagnosticReport = [this](qint32 pid) {
            steps.push_back({NS::Clock::uptime() - start, pid, 0});
        };
        FWDClientContact::hooks().userDidLogOut = [this](quint32 uid) { logouts.append(uid); };
        FWDClientContact::watchdog() = {};
        daemon = NS::make<FWDDaemon>();
        daemon->installRelayDelivery();
        start = NS::Clock::uptime();
    }
    void TearDown() override
    {
        for (auto& l : listeners)
            l.reset();
        if (service)
            service->invalidate();
        if (client)
            client->invalidate();
        daemon.reset();
        contactSpin();
        FWDSetRelayDelivery({});
        FWDClientContact::hooks() = {};
        FWDDaemon::kernel() = FWDKernelCalls::kextClient();
        FWDConfigurationEnvironment::shared() = m_savedEnv;
        FWDSettings::setShared(nullptr);
        FWDSettings::hooks() = {};
        FWSetAuthenticationSecret({});
        NS::Clock::useRealTime();
        if (m_setRoot)
            ::unsetenv("FERROWALL_ROOT");
    }

    // The daemon's service and this process as its client, both authenticated with one secret.
    NS::Ref<FWDaemonConnectionProtocol> connect()
    {
        FWSetAuthenticationSecret(QByteArrayLiteral("a per-boot secret"));
        service = NS::Connection::serviceConnection(daemon);
        service->setDelegate(QVComponentData::sharedInstance());
        QString error;
        const QString name = QStringLiteral("io.quorv.Ferrowall.test.%1").arg(::getpid());
        EXPECT_TRUE(service->registerName(name, &error)) << error.toStdString();
        client = NS::Connection::connectionWithRegisteredName(name);
        EXPECT_TRUE(client);
        client->setDelegate(QVComponentData::sharedInstance());
        return FWDaemonConnectionProtocol::proxyWithTarget(client->rootProxy());
    }

    // A session made directly for a user, with a registered notification object that asked for `names`.
    NS::Ref<FWDClientContact> session(quint32 uid, const QStringList& names, qint32 type = FWDClientTypeConfiguration,
                                      qint32 pid = 4000)
    {
        auto contact = FWDClientContact::contactWithUserID(uid, type, pid, daemon);
        daemon->addClientContact(contact);
        listeners.push_back(std::make_unique<Listener>());
        contact->registerNotificationClient(listeners.back()->proxy);
        for (const QString& name : names)
            contact->addObserverForNotificationName(name);
        return contact;
    }
    Recorder& recorderOf(size_t index) { return *listeners.at(index)->recorder; }

    struct Signal {
        double at;
        qint32 pid;
        int signal; // 0: the diagnostic step
    };

    QTemporaryDir m_root;
    bool m_setRoot = false;
    FWDConfigurationEnvironment m_savedEnv;
    NS::Ref<FWDDaemon> daemon;
    NS::Ref<NS::Connection> service;
    NS::Ref<NS::Connection> client;
    std::vector<std::unique_ptr<Listener>> listeners;
    QSet<quint32> admins;
    std::vector<Signal> steps;
    QList<quint32> logouts;
    bool processAlive = true;
    double start = 0;
    int uploads = 0;
};

// --- The root object -------------------------------------------------------------------------------------------

TEST_F(ClientSessions, ASessionTakesTheCallersIdentityFromTheSocketAndRefusesAnotherClaim)
{
    auto root = connect();
    ASSERT_TRUE(root);
    const quint32 uid = ::getuid();
    const qint32 pid = ::getpid();
    struct Case {
        const char* name;
        quint32 uid;
        qint32 pid;
        bool accepted;
    };
    const Case cases[] = {
        {"the caller's own identity", uid, pid, true},
        {"another user claimed", uid + 1, pid, false},
        {"another process claimed", uid, pid + 1, false},
        {"both claimed", uid + 7, 1, false},
    };
    for (const Case& c : cases) {
        const size_t before = daemon->clientContacts().size();
        if (c.accepted) {
            auto proxy = root->sessionForUserID(c.uid, FWDClientTypeMonitor, c.pid);
            ASSERT_TRUE(proxy) << c.name;
            EXPECT_TRUE(proxy->daemonIsAlive());
            ASSERT_EQ(daemon->clientContacts().size(), before + 1) << c.name;
            EXPECT_EQ(daemon->clientContacts().back()->userID(), uid);
            EXPECT_EQ(daemon->clientContacts().back()->pid(), pid);
            EXPECT_EQ(daemon->clientContacts().back()->type(), FWDClientTypeMonitor);
        } else {
            try {
                root->sessionForUserID(c.uid, FWDClientTypeMonitor, c.pid);
                ADD_FAILURE() << c.name << ": no refusal";
            } catch (const NS::Exception& e) {
                EXPECT_EQ(e.name(), FWDSessionIdentityException) << c.name;
            }
            EXPECT_EQ(daemon->clientContacts().size(), before) << c.name;
        }
    }
}

TEST_F(ClientSessions, SessionsLeaveWithTheirConnectionAndTheLastOneLogsTheUserOut)
{
    auto root = connect();
    auto first = root->sessionForUserID(::getuid(), FWDClientTypeConfiguration, ::getpid());
    auto second = root->sessionForUserID(::getuid(), FWDClientTypeAgent, ::getpid());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(daemon->clientContacts().size(), 2u);
    EXPECT_EQ(FWDAquaSessionUserIDs().value(::getuid()), 2);
    auto set = second->currentAquaSessionUIDSet();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->count(), 1) << "the user is listed once";
    EXPECT_TRUE(set->containsObject(qint64(::getuid())));

    // Neither client registered for notifications: the sessions still go when the connection closes.
    first.reset();
    second.reset();
    client->invalidate();
    EXPECT_TRUE(spinUntil([&] { return daemon->clientContacts().empty(); }));
    EXPECT_TRUE(spinUntil([&] { return logouts.size() == 1; }));
    EXPECT_EQ(logouts, QList<quint32>{quint32(::getuid())});
    EXPECT_FALSE(FWDAquaSessionUserIDs().contains(::getuid()));
}

TEST_F(ClientSessions, SessionsThatNeverRegisterAreBoundedOldestFirst)
{
    daemon->setUnregisteredSessionLimit(2);
    auto registered = session(kUser, {});
    std::vector<NS::Weak<FWDClientContact>> plain;
    for (qint32 pid : {11, 12, 13}) {
        auto contact = FWDClientContact::contactWithUserID(kUser, FWDClientTypeConfiguration, pid, daemon);
        plain.push_back(contact);
        daemon->addClientContact(contact);
    }
    QList<qint32> pids;
    for (const auto& c : daemon->clientContacts())
        pids.append(c->pid());
    EXPECT_EQ(pids, (QList<qint32>{4000, 12, 13})) << "the oldest unregistered session went; the registered one stays";
    EXPECT_TRUE(plain[0].expired());
}

// --- Relayed notifications ----------------------------------------------------------------------------------------

TEST_F(ClientSessions, AResetTellsEverySessionIncludingTheCallerThatTheObjectsChanged)
{
    // The reset's changes bypass the change log; without a word the caller would keep showing the old rules.
    auto caller = session(kUser, {FWModelObjectsDidChangeNotification});
    auto other = session(kOtherUser, {FWModelObjectsDidChangeNotification});
    contactSpin();
    recorderOf(0).received.clear();
    recorderOf(1).received.clear();
    caller->resetWithOptions(FWDResetOwnRules);
    EXPECT_TRUE(spinUntil([&] { return !recorderOf(0).received.isEmpty() && !recorderOf(1).received.isEmpty(); }));
}

TEST_F(ClientSessions, RelaysReachTheUsersSessionsThatAskedForTheName)
{
    const QString name = QStringLiteral("io.quorv.Ferrowall.Test");
    auto a = session(kUser, {name});
    auto b = session(kUser, {name});
    auto other = session(kOtherUser, {name});
    auto uninterested = session(kUser, {});
    contactSpin();
    for (size_t i = 0; i < 4; ++i)
        recorderOf(i).received.clear();

    struct Case {
        const char* what;
        std::function<void()> relay;
        std::vector<bool> reached; // a, b, other, uninterested
    };
    const Case cases[] = {
        {"to the caller's user", [&] { a->relayNotificationName(name, {{"k", 1}}, false); }, {true, true, false, false}},
        {"to all users", [&] { b->relayNotificationName(name, {}, true); }, {true, true, true, false}},
        {"skipping the session that made a change", [&] { FWDRelayNotification(name, {}, std::nullopt, a.get()); },
         {false, true, true, false}},
        {"to another user", [&] { FWDRelayNotificationToUser(name, {}, kOtherUser); }, {false, false, true, false}},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < 4; ++i)
            recorderOf(i).received.clear();
        c.relay();
        EXPECT_TRUE(recorderOf(0).received.isEmpty() && recorderOf(2).received.isEmpty())
            << c.what << ": delivered in a later turn of the run loop, not during the call";
        spinUntil([&] {
            for (size_t i = 0; i < 4; ++i)
                if (c.reached[i] && recorderOf(i).received.isEmpty())
                    return false;
            return true;
        });
        contactSpin();
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(recorderOf(i).received.size(), c.reached[i] ? 1 : 0) << c.what << " session " << i;
    }
}

TEST_F(ClientSessions, ObservedNamesAreCountedAndNilRemovesThemAll)
{
    const QString name = QStringLiteral("io.quorv.Ferrowall.Counted");
    const QString second = QStringLiteral("io.quorv.Ferrowall.Second");
    auto contact = session(kUser, {name, name, second});
    auto deliver = [&](const QString& n) {
        recorderOf(0).received.clear();
        contact->deliverNotificationName(n, {});
        contactSpin();
        return recorderOf(0).received.size();
    };
    EXPECT_EQ(deliver(name), 1);
    contact->removeObserverForNotificationName(name);
    EXPECT_EQ(deliver(name), 1) << "one count is left";
    contact->removeObserverForNotificationName(name);
    EXPECT_EQ(deliver(name), 0);
    EXPECT_EQ(deliver(second), 1);
    contact->removeObserverForNotificationName(QString());
    EXPECT_EQ(deliver(second), 0) << "nil removes every name";
}

TEST_F(ClientSessions, TheUsersWithASessionAreAnnouncedWhenTheFirstComesAndTheLastGoes)
{
    auto watcher = session(kOtherUser, {FWAquaSessionUserIDsDidChangeNotification});
    contactSpin();
    recorderOf(0).infos.clear();
    recorderOf(0).received.clear();

    auto first = FWDClientContact::contactWithUserID(kUser, FWDClientTypeAgent, 21, daemon);
    auto second = FWDClientContact::contactWithUserID(kUser, FWDClientTypeConfiguration, 22, daemon);
    contactSpin();
    ASSERT_EQ(recorderOf(0).infos.size(), 1) << "only the user's first session is announced";
    auto ids = NS::unwrap<NS::Set>(recorderOf(0).infos[0].value(FWUserIDSetKey));
    ASSERT_TRUE(ids);
    EXPECT_TRUE(ids->containsObject(qint64(kUser)));
    EXPECT_TRUE(ids->containsObject(qint64(kOtherUser)));

    first.reset();
    contactSpin();
    EXPECT_EQ(recorderOf(0).infos.size(), 1);
    EXPECT_TRUE(logouts.isEmpty());
    second.reset();
    contactSpin();
    ASSERT_EQ(recorderOf(0).infos.size(), 2);
    ids = NS::unwrap<NS::Set>(recorderOf(0).infos[1].value(FWUserIDSetKey));
    ASSERT_TRUE(ids);
    EXPECT_FALSE(ids->containsObject(qint64(kUser)));
    EXPECT_EQ(logouts, QList<quint32>{kUser});
}

TEST_F(ClientSessions, ASecondNotificationObjectReplacesTheFirstAndADeadOneIsSkipped)
{
    const QString name = QStringLiteral("io.quorv.Ferrowall.Replace");
    auto contact = session(kUser, {name});
    listeners.push_back(std::make_unique<Listener>());
    contact->registerNotificationClient(listeners.back()->proxy);
    contact->deliverNotificationName(name, {});
    contactSpin();
    EXPECT_TRUE(recorderOf(0).received.isEmpty());
    EXPECT_EQ(recorderOf(1).received, QStringList{name});

    // A dead client is skipped without an exception.
    listeners.back()->clientEnd->invalidate();
    contactSpin();
    EXPECT_FALSE(contact->notificationClient());
    EXPECT_NO_THROW(contact->deliverNotificationName(name, {}));
}

// --- Heartbeat watchdog -------------------------------------------------------------------------------------------

TEST_F(ClientSessions, AStoppedHeartbeatEscalatesOnAFixedSchedule)
{
    struct Case {
        const char* what;
        qint32 type;
        int reportsTaken;
        std::vector<std::pair<double, int>> expected; // seconds after the last heartbeat, signal (0: report)
        int exponentAfter;
    };
    const Case cases[] = {
        {"a monitor",
         FWDClientTypeMonitor,
         0,
         {{121, 0}, {133, SIGTRAP}, {136, SIGQUIT}, {139, SIGABRT}, {142, SIGKILL}},
         1},
        {"an agent gets the report only", FWDClientTypeAgent, 0, {{121, 0}}, 0},
        {"after ten reports the report is skipped",
         FWDClientTypeConfiguration,
         10,
         {{121, SIGTRAP}, {124, SIGQUIT}, {127, SIGABRT}, {130, SIGKILL}},
         1},
    };
    for (const Case& c : cases) {
        FWDClientContact::watchdog() = {};
        FWDClientContact::watchdog().diagnosticReports = c.reportsTaken;
        steps.clear();
        auto contact = FWDClientContact::contactWithUserID(kUser, c.type, 777, daemon);
        start = NS::Clock::uptime();
        contact->clientIsAlive();
        NS::Clock::advance(600);
        ASSERT_EQ(steps.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_DOUBLE_EQ(steps[i].at, c.expected[i].first) << c.what << " step " << i;
            EXPECT_EQ(steps[i].signal, c.expected[i].second) << c.what << " step " << i;
            EXPECT_EQ(steps[i].pid, 777);
        }
        EXPECT_EQ(FWDClientContact::watchdog().exponent, c.exponentAfter) << c.what;
        EXPECT_FALSE(contact->hasHeartbeatTimer()) << c.what;
    }
}

TEST_F(ClientSessions, HeartbeatsRestartTheWatchAndTheExponentLengthensIt)
{
    auto contact = FWDClientContact::contactWithUserID(kUser, FWDClientTypeMonitor, 778, daemon);
    contact->clientIsAlive();
    NS::Clock::advance(100);
    contact->clientIsAlive(); // in time
    NS::Clock::advance(100);
    EXPECT_TRUE(steps.empty());

    FWDClientContact::watchdog().exponent = 3;
    start = NS::Clock::uptime();
    contact->clientIsAlive();
    NS::Clock::advance(127);
    EXPECT_TRUE(steps.empty());
    NS::Clock::advance(1.5);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_DOUBLE_EQ(steps[0].at, 128.0) << "2^3 + 120";

    FWDClientContact::watchdog().exponent = FWDClientContact::WatchdogOffExponent;
    contact->clientIsAlive();
    EXPECT_FALSE(contact->hasHeartbeatTimer()) << "the watchdog is off";
}

TEST_F(ClientSessions, AWatchForAProcessThatEndedStopsQuietly)
{
    auto contact = FWDClientContact::contactWithUserID(kUser, FWDClientTypeMonitor, 779, daemon);
    contact->clientIsAlive();
    processAlive = false;
    NS::Clock::advance(600);
    EXPECT_TRUE(steps.empty());
    EXPECT_FALSE(contact->hasHeartbeatTimer());
}

TEST_F(ClientSessions, AFailedSignalIsLoggedAndTheWatchGoesOn)
{
    FWDClientContact::hooks().sendSignal = [this](qint32 pid, int signal) {
        steps.push_back({NS::Clock::uptime() - start, pid, signal});
        return EPERM;
    };
    auto contact = FWDClientContact::contactWithUserID(kUser, FWDClientTypeMonitor, 780, daemon);
    contact->clientIsAlive();
    NS::Clock::advance(600);
    EXPECT_EQ(steps.size(), 5u) << "every step was tried";
    EXPECT_EQ(FWDClientContact::watchdog().exponent, 0) << "a SIGTRAP that was not delivered does not count";
}

// --- Authorization ------------------------------------------------------------------------------------------------

TEST_F(ClientSessions, ChangesBeyondTheUsersOwnDataNeedAnAdministrator)
{
    auto store = FWDSharedSettings();
    const FWRuleRef othersRule = contactRule(QStringLiteral("10.9.9.9"), kOtherUser);
    const FWRuleRef ownRule = contactRule(QStringLiteral("10.8.8.8"), kUser);
    store->insertModelObjects({othersRule, ownRule}, nullptr);
    const QString globalKey = *FWDGlobalDefaultsKeys().begin();

    struct Case {
        const char* what;
        std::function<void(FWDClientContact&)> call;
        bool needsAdministrator;
    };
    const Case cases[] = {
        {"inserting an own rule",
         [](FWDClientContact& c) { c.insertModelObjects({NS::wrap(contactRule(QStringLiteral("10.0.0.1"), kUser))}); },
         false},
        {"inserting a rule of all users",
         [](FWDClientContact& c) {
             c.insertModelObjects({NS::wrap(contactRule(QStringLiteral("10.0.0.2"), std::nullopt))});
         },
         true},
        {"inserting a system rule",
         [](FWDClientContact& c) { c.insertModelObjects({NS::wrap(contactRule(QStringLiteral("10.0.0.3"), 0u))}); },
         true},
        {"inserting a rule of another user",
         [](FWDClientContact& c) {
             c.insertModelObjects({NS::wrap(contactRule(QStringLiteral("10.0.0.4"), kOtherUser))});
         },
         true},
        {"taking over another user's rule",
         [&](FWDClientContact& c) {
             auto copy = std::static_pointer_cast<FWRule>(
                 store->modelObjectForBaseIdentifier(othersRule->modelObjectID()->baseIdentifier())->copy());
             copy->setUserID(kUser);
             c.updateModelObjects({NS::wrap(copy)});
         },
         true},
        {"updating an own rule",
         [&](FWDClientContact& c) {
             auto copy = std::static_pointer_cast<FWRule>(
                 store->modelObjectForBaseIdentifier(ownRule->modelObjectID()->baseIdentifier())->copy());
             copy->setAction(FWRuleFilterActionDeny);
             c.updateModelObjects({NS::wrap(copy)});
         },
         false},
        {"deleting another user's rule",
         [&](FWDClientContact& c) {
             c.deleteModelObjects(NS::Set::setWithArray({NS::wrap(othersRule->modelObjectID())}));
         },
         true},
        {"a global preference", [&](FWDClientContact& c) { c.updateDaemonUserDefaults({{globalKey, true}}); }, true},
        {"an own preference",
         [](FWDClientContact& c) { c.updateDaemonUserDefaults({{FWDConfirmWithReturnKey, true}}); },
         false},
        {"resetting other users' rules", [](FWDClientContact& c) { c.resetWithOptions(FWDResetOtherUsersRules); }, true},
        {"switching the network filter", [](FWDClientContact& c) { c.setFilterEnabled(false); }, true},
        // Profiles and triggers belong to the machine; this user is not at the console.
        {"activating a profile", [](FWDClientContact& c) { c.activateProfile(nullptr); }, true},
        {"inserting a profile",
         [](FWDClientContact& c) {
             auto profile = NS::make<FWProfile>();
             profile->setName(QStringLiteral("Travel"));
             c.insertModelObjects({NS::wrap(profile)});
         },
         true},
    };
    FWDConfigurationEnvironment::shared().consoleUserID = [] { return std::optional<quint32>(kOtherUser); };
    for (bool administrator : {false, true}) {
        admins = administrator ? QSet<quint32>{kUser} : QSet<quint32>{};
        for (const Case& c : cases) {
            auto contact = FWDClientContact::contactWithUserID(kUser, FWDClientTypeConfiguration, 900, daemon);
            const bool refused = [&] {
                try {
                    c.call(*contact);
                    return false;
                } catch (const NS::Exception& e) {
                    EXPECT_EQ(e.name(), FWDNotAuthorizedException) << c.what;
                    return true;
                }
            }();
            EXPECT_EQ(refused, c.needsAdministrator && !administrator)
                << c.what << (administrator ? " (administrator)" : " (user)");
        }
        EXPECT_TRUE(store->modelObjectForBaseIdentifier(othersRule->modelObjectID()->baseIdentifier()) || administrator)
            << "a refused change changed nothing";
    }
}

// An administrator's restrictions are kept by the daemon: whatever a restricted user's client sends, the
// request of that kind is refused with a clear error and changes nothing; an administrator is never held.
TEST_F(ClientSessions, ARestrictedUsersRequestsAreRefusedByTheDaemon)
{
    auto store = FWDSharedSettings();
    const FWRuleRef ownRule = contactRule(QStringLiteral("10.8.8.8"), kUser);
    store->insertModelObjects({ownRule}, nullptr);
    auto ownCopy = [&] {
        return std::static_pointer_cast<FWRule>(
            store->modelObjectForBaseIdentifier(ownRule->modelObjectID()->baseIdentifier())->copy());
    };
    struct Case {
        const char* what;
        QVariantMap restriction; // what the administrator set for the user
        std::function<void(FWDClientContact&)> call;
        bool refused;
    };
    const Case cases[] = {
        {"inserting an own rule, editing locked",
         {{FWDAllowRuleAndProfileEditing, false}},
         [](FWDClientContact& c) { c.insertModelObjects({NS::wrap(contactRule(QStringLiteral("10.0.0.1"), kUser))}); },
         true},
        {"changing an own rule, editing locked",
         {{FWDAllowRuleAndProfileEditing, false}},
         [&](FWDClientContact& c) {
             auto copy = ownCopy();
             copy->setAction(FWRuleFilterActionDeny);
             c.updateModelObjects({NS::wrap(copy)});
         },
         true},
        {"changing an own rule, only preferences locked",
         {{FWDAllowPreferencesEditing, false}},
         [&](FWDClientContact& c) {
             auto copy = ownCopy();
             copy->setAction(FWRuleFilterActionDeny);
             c.updateModelObjects({NS::wrap(copy)});
         },
         false},
        {"activating a profile at the console, switching locked",
         {{FWDAllowRuleAndProfileEditing, false}, {FWDPrimitiveAllowProfileSwitching, false}},
         [](FWDClientContact& c) { c.activateProfile(nullptr); },
         true},
        {"activating a profile at the console, switching allowed while editing is locked",
         {{FWDAllowRuleAndProfileEditing, false}, {FWDPrimitiveAllowProfileSwitching, true}},
         [](FWDClientContact& c) { c.activateProfile(nullptr); },
         false},
        {"a preference, preferences locked",
         {{FWDAllowPreferencesEditing, false}},
         [](FWDClientContact& c) { c.updateDaemonUserDefaults({{FWDConfirmWithReturnKey, false}}); },
         true},
        {"a preference written as it is, preferences locked",
         {{FWDAllowPreferencesEditing, false}, {FWDConfirmWithReturnKey, true}},
         [](FWDClientContact& c) { c.updateDaemonUserDefaults({{FWDConfirmWithReturnKey, true}}); },
         false},
        {"what the location updater keeps, preferences locked",
         {{FWDAllowPreferencesEditing, false}},
         [](FWDClientContact& c) { c.updateDaemonUserDefaults({{FWLocationServicesAuthorizationStatus, 3}}); },
         false},
        // Last: an administrator's pass removes the rule.
        {"deleting an own rule, editing locked",
         {{FWDAllowRuleAndProfileEditing, false}},
         [&](FWDClientContact& c) { c.deleteModelObjects(NS::Set::setWithArray({NS::wrap(ownRule->modelObjectID())})); },
         true},
        {"resetting own rules, editing locked",
         {{FWDAllowRuleAndProfileEditing, false}},
         [](FWDClientContact& c) { c.resetWithOptions(0); },
         true},
    };
    FWDConfigurationEnvironment::shared().consoleUserID = [] { return std::optional<quint32>(kUser); };
    FWDClientContact::hooks().polkitAuthorizes = [](const FWDClientContact&, const QString&) { return false; };
    for (bool administrator : {false, true}) {
        admins = administrator ? QSet<quint32>{kUser} : QSet<quint32>{};
        for (const Case& c : cases) {
            FWDUserDefaults::forUserID(kUser)->updateDaemonUserDefaults(
                {{FWDAllowRuleAndProfileEditing, true}, {FWDAllowPreferencesEditing, true},
                 {FWDPrimitiveAllowProfileSwitching, NS::null()}});
            FWDUserDefaults::forUserID(kUser)->updateDaemonUserDefaults(c.restriction);
            const int rulesBefore = int(store->modelObjectsOfClassNamed(QStringLiteral("FWRule"), 0, kUser).size());
            auto contact = FWDClientContact::contactWithUserID(kUser, FWDClientTypeConfiguration, 900, daemon);
            QString reason;
            const bool refused = [&] {
                try {
                    c.call(*contact);
                    return false;
                } catch (const NS::Exception& e) {
                    EXPECT_EQ(e.name(), FWDNotAuthorizedException) << c.what;
                    reason = e.reason();
                    return true;
                }
            }();
            EXPECT_EQ(refused, c.refused && !administrator) << c.what << (administrator ? " (administrator)" : " (user)");
            if (refused) {
                EXPECT_TRUE(reason.contains(QStringLiteral("locked"))) << reason.toStdString();
                EXPECT_EQ(store->modelObjectsOfClassNamed(QStringLiteral("FWRule"), 0, kUser).size(), rulesBefore)
                    << c.what << ": a refused request changed nothing";
            }
        }
    }
}

// Setting or lifting a restriction needs an administrator, or polkit's grant of the right of the lock that
// guards it to the calling process; the user cannot do it for itself.
TEST_F(ClientSessions, RestrictionsAreSetAndLiftedOnlyByAnAdministrator)
{
    FWDUserDefaults::forUserID(kUser)->updateDaemonUserDefaults(
        {{FWDAllowRuleAndProfileEditing, false}, {FWDRespectOtherUsersPrivacy, true}});
    QStringList asked;
    bool polkitGrants = false;
    FWDClientContact::hooks().polkitAuthorizes = [&](const FWDClientContact& c, const QString& action) {
        EXPECT_EQ(c.pid(), 900);
        asked.append(action);
        return polkitGrants;
    };
    const struct {
        const char* what;
        QString key;
        QVariant value;
        QString right;
    } cases[] = {
        {"lifting the editing lock", FWDAllowRuleAndProfileEditing, true,
         QStringLiteral("io.quorv.FerrowallConfiguration.toggleRuleEditingEnabled")},
        {"allowing profile switching", FWDPrimitiveAllowProfileSwitching, true,
         QStringLiteral("io.quorv.FerrowallConfiguration.toggleRuleEditingEnabled")},
        {"locking the preferences", FWDAllowPreferencesEditing, false,
         QStringLiteral("io.quorv.FerrowallConfiguration.openPreferencesLock")},
        {"seeing other users' connections", FWDRespectOtherUsersPrivacy, false,
         QStringLiteral("io.quorv.FerrowallConfiguration.openPreferencesLock")},
    };
    for (const auto& c : cases) {
        for (const auto& [administrator, polkit] : {std::pair{false, false}, {false, true}, {true, false}}) {
            SCOPED_TRACE(std::string(c.what) + (administrator ? " (administrator)" : polkit ? " (polkit)" : " (user)"));
            admins = administrator ? QSet<quint32>{kUser} : QSet<quint32>{};
            polkitGrants = polkit;
            asked.clear();
            const QVariant before = FWDUserDefaults::forUserID(kUser)->mergedDefaults().value(c.key);
            auto contact = FWDClientContact::contactWithUserID(kUser, FWDClientTypeConfiguration, 900, daemon);
            bool refused = false;
            try {
                contact->updateDaemonUserDefaults({{c.key, c.value}, {FWDConfirmWithReturnKey, false}});
            } catch (const NS::Exception& e) {
                refused = e.name() == FWDNotAuthorizedException && e.reason().contains(c.key);
            }
            EXPECT_EQ(refused, !administrator && !polkit);
            if (!administrator)
                EXPECT_EQ(asked, QStringList{c.right});
            const QVariantMap after = FWDUserDefaults::forUserID(kUser)->mergedDefaults();
            EXPECT_TRUE(NS::isEqualValue(after.value(c.key), refused ? before : c.value));
            EXPECT_EQ(after.value(FWDConfirmWithReturnKey).toBool(), refused) << "a refusal changes nothing at all";
            // Put back for the next case.
            FWDUserDefaults::forUserID(kUser)->updateDaemonUserDefaults({{c.key, before}, {FWDConfirmWithReturnKey, true}});
        }
    }
}

} // namespace
