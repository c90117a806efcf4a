// Pending connections against a kernel queue in memory: automatic rules in silent mode, permissive mode and
// without agents (with the widening of many similar rules), the special cases the daemon decides while agents
// are active (init, requests no thread waits for, screen savers, Setup Assistant), what agents are offered,
// and how their replies are checked and turned into rules and verdicts.

#include "FakePendingQueue.h"

#include "FWDPendingRequestProcessor.h"
#include "FWDProcessInfo.h"
#include "FWDRelay.h"
#include "FWDSettings.h"
#include "FWDUserDefaults.h"
#include "FWRuleDaemonExtensions.h"

#include "FWGeneratedHelpText.h"
#include "FWIPAddress.h"
#include "FWKCNotificationDispatcher.h"
#include "FWRemoteEndpoint.h"
#include "FWSharedNotificationNames.h"

#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Perform.h"
#include "foundation/RunLoop.h"

#include <algorithm>
#include <gtest/gtest.h>

using fwtest::FakePendingQueue;
using fwtest::RequestSpec;

namespace {

struct Relay {
    QString name;
    QVariantMap userInfo;
    std::optional<quint32> userID;
};

struct OpenedURL {
    QString url;
    quint32 userID;
    double delay;
};

const FWDClientContact* const kAgentOf501 = reinterpret_cast<const FWDClientContact*>(0x501);
const FWDClientContact* const kAgentOfAdmin = reinterpret_cast<const FWDClientContact*>(0x1);
const FWDClientContact* const kAgentOf1001 = reinterpret_cast<const FWDClientContact*>(0x1001);

class PendingRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernel = FakePendingQueue();
        agents.clear();
        names.clear();
        relays.clear();
        opened.clear();
        alerts.clear();
        stallingCalls.clear();
        watched.clear();
        uploads = 0;
        NS::Clock::useVirtualTime(800000000.0);
        FWDSettings::hooks() = {};
        FWDSettings::hooks().uploadRuleTables = [this](const QByteArray&, const QByteArray&) {
            ++uploads;
            kernel.reevaluate();
        };
        FWDSettings::hooks().watchRule = [this](const FWRuleRef& rule, qint32 pid, qint32 via) {
            watched.append({rule, {pid, via}});
        };
        store = NS::make<FWDSettings>();
        FWDSettings::setShared(store);
        FWDSetRelayDelivery([this](const QString& name, const QVariantMap& info, std::optional<quint32> user,
                                   const FWDClientContact*) { relays.append({name, info, user}); });

        FWDPendingRequestHooks& h = FWDPendingRequestHooksShared();
        savedHooks = h;
        h = {};
        kernel.install(h);
        h.activeAgentUserCount = [this] { return int(agents.size()); };
        h.usersWithActiveAgent = [this] { return agents; };
        h.dnsNamesForAddress = [this](const FWIPAddress& a) { return names.value(a.displayString()); };
        h.openConfigurationURL = [this](const QString& url, quint32 user, double delay) {
            opened.append({url, user, delay});
        };
        h.queueSetupAssistantRuleAlert = [this](const FWRuleRef&, std::optional<quint32> owner) {
            alerts.append(owner);
        };
        h.setStallingAllConnections = [this](bool stalling) { stallingCalls.append(stalling); };
        h.isAdministrator = [](quint32 uid) { return uid == 0; };
        h.userIDOfContact = [](const FWDClientContact* c) -> std::optional<quint32> {
            if (c == kAgentOf501)
                return 501u;
            if (c == kAgentOfAdmin)
                return 0u;
            if (c == kAgentOf1001)
                return 1001u;
            return std::nullopt;
        };
        FWDProcessInfo::hooks().getProcessInfo = [](qint32, FWKTaskInfo*) { return false; };
        FWDProcessInfo::hooks().processExists = [this](qint32 pid) { return kernel.liveProcesses.contains(pid); };
        FWDProcessInfo::hooks().watchProcess = [](qint32) {};
        FWDProcessInfo::resetRegistry();
        processor = NS::make<FWDPendingRequestProcessor>();
    }
    void TearDown() override
    {
        NS::cancelPreviousPerformRequests(processor.get());
        processor.reset();
        drain();
        FWDPendingRequestHooksShared() = savedHooks;
        FWDSetRelayDelivery(nullptr);
        FWDProcessInfo::resetRegistry();
        FWDSettings::setShared(nullptr);
        FWDSettings::hooks() = {};
        NS::Clock::useRealTime();
    }

    void drain() { NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()); }

    void setDefault(const QString& key, const QVariant& value) { store->globalDefaults().insert(key, value); }

    QList<FWRuleRef> rules() const
    {
        QList<FWRuleRef> result;
        for (const auto& object : store->modelObjects())
            if (auto rule = std::dynamic_pointer_cast<FWRule>(object))
                result.append(rule);
        return result;
    }
    FWRuleRef onlyRule() const
    {
        const QList<FWRuleRef> all = rules();
        EXPECT_EQ(all.size(), 1);
        return all.isEmpty() ? nullptr : all.first();
    }
    int relaysNamed(const QString& name) const
    {
        int n = 0;
        for (const Relay& r : relays)
            n += r.name == name;
        return n;
    }
    // A stored rule as an earlier run would have made it.
    FWRuleRef storeRule(const QString& address, FWRuleOrigin origin, FWRuleFilterAction action,
                        FWRuleLifetime lifetime = FWRuleLifetimePermanent, quint16 port = 443)
    {
        FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(
            FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(address), FWRuleDirectionOutgoing);
        rule->setUserID(501u);
        rule->setProcessPath(QStringLiteral("/usr/bin/curl"));
        rule->setProtocol(6);
        rule->setPortRange(NS::Range{port, 1});
        rule->setOrigin(origin);
        rule->setAction(action);
        rule->setLifetime(lifetime);
        store->insertNewObject(rule);
        return rule;
    }

    FakePendingQueue kernel;
    FWDPendingRequestHooks savedHooks;
    NS::Ref<FWDSettings> store;
    NS::Ref<FWDPendingRequestProcessor> processor;
    QList<quint32> agents;
    QHash<QString, QStringList> names;
    QList<Relay> relays;
    QList<OpenedURL> opened;
    QList<std::optional<quint32>> alerts;
    QList<bool> stallingCalls;
    QList<QPair<FWRuleRef, QPair<qint32, qint32>>> watched;
    int uploads = 0;
};

// --- Automatic handling -----------------------------------------------------------------------------------------------

struct AutomaticCase {
    const char* name;
    bool silent;
    int silentAction;
    bool permissive;
    int agentCount;
    FWRuleOrigin origin;
    FWRuleLifetime lifetime;
    FWRuleFilterAction action;
    int helpAction;
    quint32 interval;
};

TEST_F(PendingRequestTest, AutomaticModesMakeOneRulePerRequestAndAnswerEvaluateAgain)
{
    const AutomaticCase cases[] = {
        {"silent deny", true, 2, false, 1, FWRuleOriginAutomaticSilentMode, FWRuleLifetimePermanent,
         FWRuleFilterActionNone, 2, 0},
        {"silent allow", true, 1, false, 1, FWRuleOriginAutomaticSilentMode, FWRuleLifetimePermanent,
         FWRuleFilterActionNone, 1, 0},
        {"permissive wins over silent", true, 2, true, 1, FWRuleOrigin_PermissiveMode, FWRuleLifetimePermanent,
         FWRuleFilterActionAllow, 1, 0},
        {"permissive", false, 0, true, 1, FWRuleOrigin_PermissiveMode, FWRuleLifetimePermanent,
         FWRuleFilterActionAllow, 1, 200},
        {"no agent", false, 0, false, 0, FWRuleOriginAutomaticLogin, FWRuleLifetimeUntilLogin,
         FWRuleFilterActionDeny, 2, 200},
    };
    for (const AutomaticCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        setDefault(FWDSilentModeEnabled, c.silent);
        setDefault(FWDSilentModeAction, c.silentAction);
        setDefault(FWDMonitorShowSlider, c.permissive);
        for (int i = 0; i < c.agentCount; ++i)
            agents.append(501u + quint32(i));
        kernel.add({.identifier = 11, .address = QStringLiteral("192.0.2.1")});
        kernel.add({.identifier = 12, .address = QStringLiteral("192.0.2.2")});

        processor->processPendingRequests(QVariant(1));
        drain();

        EXPECT_TRUE(kernel.queue.empty());
        ASSERT_EQ(kernel.answers.size(), 2u);
        for (const auto& [id, verdict] : kernel.answers)
            EXPECT_EQ(verdict, 3u) << id;
        ASSERT_EQ(rules().size(), 2);
        for (const FWRuleRef& rule : rules()) {
            EXPECT_EQ(rule->origin(), c.origin);
            EXPECT_EQ(rule->lifetime(), c.lifetime);
            EXPECT_EQ(rule->action(), c.action);
            EXPECT_FALSE(rule->isApproved());
            EXPECT_FALSE(rule->isDisabled());
            EXPECT_EQ(rule->portRange().location, 443u);
            EXPECT_EQ(FWCParseGeneratedHelpText(rule->factoryHelpText()).value(FWCHelpTextActionKey).toInt(),
                      c.helpAction);
        }
        EXPECT_EQ(uploads, 1);
        EXPECT_EQ(relaysNamed(FWDaemonTransactionDidFinishNotification), 0);
        ASSERT_FALSE(kernel.notificationIntervals.empty());
        EXPECT_EQ(kernel.notificationIntervals.back(), c.interval);
    }
}

TEST_F(PendingRequestTest, WithoutAgentsAnEquivalentStoredRuleIsReplaced)
{
    // The stored rule differs in lifetime only, which the no-agent rule ignores.
    const FWRuleRef old = storeRule("192.0.2.1", FWRuleOriginAutomaticLogin, FWRuleFilterActionDeny,
                                    FWRuleLifetimePermanent);
    kernel.add({.identifier = 5, .address = QStringLiteral("192.0.2.1")});

    processor->processPendingRequests(QVariant(1));

    const FWRuleRef rule = onlyRule();
    ASSERT_TRUE(rule);
    EXPECT_NE(rule, old);
    EXPECT_EQ(rule->lifetime(), FWRuleLifetimeUntilLogin);
    EXPECT_EQ(store->modelObjectForBaseIdentifier(old->modelObjectID()->baseIdentifier()), nullptr);
}

TEST_F(PendingRequestTest, SilentModeWidensAProgramsRuleFromFortySimilarRulesOn)
{
    for (const auto& [stored, widened] : {std::pair{39, false}, std::pair{40, true}}) {
        SCOPED_TRACE(stored);
        TearDown();
        SetUp();
        setDefault(FWDSilentModeEnabled, true);
        setDefault(FWDSilentModeAction, 2);
        agents = {501};
        for (int i = 0; i < stored; ++i)
            storeRule(QStringLiteral("198.51.100.%1").arg(i + 1), FWRuleOriginAutomaticSilentMode,
                      FWRuleFilterActionNone);
        kernel.add({.identifier = 77, .address = QStringLiteral("203.0.113.9"), .port = 8080, .protocol = 17});

        processor->processPendingRequests(QVariant(1));

        ASSERT_EQ(rules().size(), stored + 1);
        FWRuleRef made;
        for (const FWRuleRef& rule : rules())
            if (rule->factoryHelpText().contains(QLatin1String("#generated")))
                made = rule;
        ASSERT_TRUE(made);
        const QVariantMap help = FWCParseGeneratedHelpText(made->factoryHelpText());
        if (widened) {
            EXPECT_EQ(made->remoteEndpoint()->type(), FWRemoteEndpointTypeAny);
            EXPECT_EQ(made->portRange().location, 0u);
            EXPECT_EQ(made->portRange().length, FWRule::AllPortsLength);
            EXPECT_EQ(made->protocol(), 0u);
            EXPECT_EQ(help.value(FWCHelpTextConnectionAttemptCountKey).toLongLong(), stored);
        } else {
            EXPECT_EQ(made->remoteEndpoint()->type(), FWRemoteEndpointTypeIPRange);
            EXPECT_EQ(made->portRange().location, 8080u);
            EXPECT_EQ(made->protocol(), 17u);
            EXPECT_FALSE(help.contains(FWCHelpTextConnectionAttemptCountKey));
        }
        EXPECT_EQ(kernel.answers.size(), 1u);
    }
}

TEST_F(PendingRequestTest, SilentModeReenablesADisabledEquivalentRuleInsteadOfAddingOne)
{
    setDefault(FWDSilentModeEnabled, true);
    agents = {501};
    const FWRuleRef old = storeRule("192.0.2.1", FWRuleOriginAutomaticSilentMode, FWRuleFilterActionNone);
    old->setDisabled(true);
    kernel.add({.identifier = 5, .address = QStringLiteral("192.0.2.1")});

    processor->processPendingRequests(QVariant(1));

    EXPECT_EQ(onlyRule(), old);
    EXPECT_FALSE(old->isDisabled());
    EXPECT_EQ(uploads, 1);
    ASSERT_EQ(kernel.answers.size(), 1u);
}

TEST_F(PendingRequestTest, AutomaticRunsRepeatWhileRequestsRemain)
{
    agents = {};
    // A request the daemon cannot answer (the kernel refuses the answer) stays queued.
    kernel.add({.identifier = 5});
    FWDPendingRequestHooksShared().answerPendingRequest = [](quint64, quint32) { return int(0xe00002c2); };

    processor->processPendingRequests(QVariant(1));
    EXPECT_EQ(rules().size(), 1);

    // The re-run comes 5 ms later, once; it finds the rule already made.
    kernel.install(FWDPendingRequestHooksShared());
    NS::Clock::advance(0.004);
    EXPECT_EQ(kernel.answers.size(), 0u);
    NS::Clock::advance(0.002);
    EXPECT_EQ(kernel.answers.size(), 1u);
    EXPECT_TRUE(kernel.queue.empty());
}

// --- Normal handling --------------------------------------------------------------------------------------------------

TEST_F(PendingRequestTest, IncomingConnectionsOfInitGetDenyRulesInTheActiveProfileWithoutAnswers)
{
    agents = {501, 502};
    const auto profile = FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(4242, 1);
    store->setActiveProfileModelObjectIdentifier(profile);
    kernel.add({.identifier = 1, .path = QStringLiteral("/usr/lib/systemd/systemd"), .port = 22,
                .flags = kFWKRequestIncoming, .pid = 1, .uid = 0});
    kernel.add({.identifier = 2, .path = QStringLiteral("/sbin/init"), .address = QStringLiteral("192.0.2.9"),
                .port = 548, .flags = kFWKRequestIncoming, .pid = 1, .uid = 0});

    processor->processPendingRequests(QVariant(1));
    drain();

    EXPECT_TRUE(kernel.answers.empty());
    ASSERT_EQ(rules().size(), 2);
    for (const FWRuleRef& rule : rules()) {
        EXPECT_EQ(rule->origin(), FWRuleOriginAutomaticIncoming);
        EXPECT_EQ(rule->action(), FWRuleFilterActionDeny);
        EXPECT_EQ(rule->direction(), FWRuleDirectionIncoming);
        EXPECT_EQ(rule->profileModelObjectID(), profile);
        const int notes = FWCParseGeneratedHelpText(rule->factoryHelpText()).value(FWCHelpTextAdditionalNotesKey).toInt();
        EXPECT_EQ(notes, rule->portRange().location == 22 ? 1 : 0);
    }
    int blocked = 0;
    for (const Relay& r : relays)
        if (r.name == FWIncomingConnectionBlockedNotification) {
            ++blocked;
            EXPECT_TRUE(r.userID == 501u || r.userID == 502u);
            EXPECT_TRUE(NS::unwrap<FWConnectionAttempt>(r.userInfo.value(FWConnectionAttemptKey)));
        }
    EXPECT_EQ(blocked, 4);
    // The requests stay queued: the agents are told.
    EXPECT_EQ(relaysNamed(FWDaemonTransactionDidFinishNotification), 1);
}

TEST_F(PendingRequestTest, NonBlockingRequestsAreDeniedForAllPortsAndWidenedFromThirtySimilarRules)
{
    for (const auto& [stored, widened] : {std::pair{29, false}, std::pair{30, true}}) {
        SCOPED_TRACE(stored);
        TearDown();
        SetUp();
        agents = {501};
        for (int i = 0; i < stored; ++i)
            storeRule(QStringLiteral("198.51.100.%1").arg(i + 1), FWRuleOriginAutomaticIncoming,
                      FWRuleFilterActionDeny);
        kernel.add({.identifier = 9, .address = QStringLiteral("203.0.113.5"), .port = 5353, .protocol = 17,
                    .flags = kFWKRequestIncoming | kFWKRequestNonBlocking});

        processor->processPendingRequests(QVariant(1));
        drain();

        ASSERT_EQ(kernel.answers.size(), 1u);
        EXPECT_EQ(kernel.answers[0].second, 3u);
        ASSERT_EQ(rules().size(), stored + 1);
        FWRuleRef made;
        for (const FWRuleRef& rule : rules())
            if (rule->direction() == FWRuleDirectionIncoming)
                made = rule;
        ASSERT_TRUE(made);
        EXPECT_EQ(made->action(), FWRuleFilterActionDeny);
        EXPECT_EQ(made->remoteEndpoint()->type(), widened ? FWRemoteEndpointTypeAny : FWRemoteEndpointTypeIPRange);
        EXPECT_EQ(made->portRange().location, widened ? 0u : 5353u);
        EXPECT_EQ(made->portRange().length, widened ? FWRule::AllPortsLength : 1u);
        EXPECT_EQ(relaysNamed(FWIncomingConnectionBlockedNotification), 1);
    }
}

TEST_F(PendingRequestTest, AScreenSaverIsDeniedUntilQuitAndEveryAgentIsOfferedTheReview)
{
    agents = {501, 502};
    kernel.add({.identifier = 3, .path = QStringLiteral("/System/Library/Frameworks/screensaver.framework/x")});

    processor->processPendingRequests(QVariant(1));
    drain();

    const FWRuleRef rule = onlyRule();
    ASSERT_TRUE(rule);
    EXPECT_EQ(int(rule->origin()), 7);
    EXPECT_EQ(rule->lifetime(), FWRuleLifetimeUntilQuit);
    EXPECT_EQ(rule->action(), FWRuleFilterActionDeny);
    EXPECT_TRUE(kernel.answers.empty());
    ASSERT_EQ(opened.size(), 2);
    for (const OpenedURL& o : opened) {
        EXPECT_EQ(o.url, FWDScreenSaverReviewURL);
        EXPECT_DOUBLE_EQ(o.delay, 0.1);
    }
    EXPECT_EQ(opened[0].userID, 501u);
    EXPECT_EQ(opened[1].userID, 502u);
}

TEST_F(PendingRequestTest, OrdinaryRequestsAreLeftForTheAgents)
{
    agents = {501};
    struct Case {
        const char* name;
        bool queueEmpty;
        QVariant argument;
        int transactionPosts;
    } cases[] = {
        {"notification with requests", false, QVariant(1), 1},
        {"scheduled run with requests", false, QVariant(), 0},
        {"notification with an empty queue", true, QVariant(1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        relays.clear();
        kernel.queue.clear();
        if (!c.queueEmpty) {
            kernel.add({.identifier = 21});
            kernel.add({.identifier = 22, .flags = kFWKRequestIncoming, .pid = 300});
            kernel.add({.identifier = 23, .responsiblePID = 400, .responsiblePath = QStringLiteral("/opt/App")});
        }
        processor->processPendingRequests(c.argument);
        drain();
        EXPECT_TRUE(rules().isEmpty());
        EXPECT_TRUE(kernel.answers.empty());
        EXPECT_EQ(kernel.queue.size(), c.queueEmpty ? 0u : 3u);
        EXPECT_EQ(relaysNamed(FWDaemonTransactionDidFinishNotification), c.transactionPosts);
    }
}

// --- Setup Assistant ---------------------------------------------------------------------------------------------------

TEST_F(PendingRequestTest, SetupAssistantRequestsAreDecidedByTheVendorDomainsAndEndWithIt)
{
    agents = {501};
    kernel.liveProcesses = {4000};
    processor->kernelMessageDidArrive({{FWKextMessageValueKey, 4000}});
    EXPECT_TRUE(processor->isSetupAssistantRunning());
    EXPECT_EQ(stallingCalls, QList<bool>{false});

    // The kernel lets a held request go once the uploaded tables hold a rule for its host.
    kernel.decidedByTables = [this](const EPi13& request) {
        const NS::Ref<FWIPAddress> address = FWPendingRequestAddress(request, nullptr, nullptr);
        const QStringList known = names.value(address->displayString());
        for (const FWRuleRef& rule : rules())
            if (!known.isEmpty() && rule->remoteEndpoint()->dnsNames() &&
                rule->remoteEndpoint()->dnsNames()->contains(known.last()))
                return true;
        return false;
    };
    names.insert(QStringLiteral("192.0.2.10"), {QStringLiteral("a.example"), QStringLiteral("deb.debian.org")});
    names.insert(QStringLiteral("192.0.2.11"), {QStringLiteral("evildebian.org")});
    kernel.add({.identifier = 1, .address = QStringLiteral("192.0.2.10"), .pid = 4000, .uid = 0});
    kernel.add({.identifier = 2, .address = QStringLiteral("192.0.2.11"), .pid = 4000, .uid = 0});
    kernel.add({.identifier = 3, .address = QStringLiteral("192.0.2.12"), .flags = kFWKRequestIncoming});

    // Nothing is offered to the agents while it runs.
    EXPECT_TRUE(processor->pendingConnectionAttempts().isEmpty());

    // Each run decides one request and comes back 5 ms later for the next.
    processor->processPendingRequests(QVariant(1));
    NS::Clock::advance(0.01);
    NS::Clock::advance(0.01);
    drain();

    for (const FWRuleRef& rule : rules()) {
        EXPECT_EQ(rule->origin(), FWRuleOrigin_OSUpdate);
        EXPECT_EQ(rule->lifetime(), FWRuleLifetimeUntilQuit);
    }
    ASSERT_EQ(rules().size(), 2);
    int allowed = 0;
    for (const FWRuleRef& rule : rules())
        allowed += rule->action() == FWRuleFilterActionAllow;
    EXPECT_EQ(allowed, 1);
    EXPECT_TRUE(kernel.answers.empty());
    // The incoming request is left for the agents.
    EXPECT_TRUE(kernel.queued(3));
    // Both rules end with Setup Assistant.
    const QList<FWDProcessInfo::Ref> records = FWDProcessInfo::registeredRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0]->parentPid(), 4000);
    EXPECT_EQ(records[0]->baseIdentifiers().size(), 2);

    // When it is gone, it is forgotten.
    kernel.liveProcesses.clear();
    EXPECT_FALSE(processor->isSetupAssistantRunning());
    EXPECT_EQ(processor->setupAssistantProcessID(), 0);
}

TEST_F(PendingRequestTest, OnlySetupAssistantRulesThatEndRaiseTheAlert)
{
    FWRuleRef setup = FWRule::ruleWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointAny(), 1);
    setup->setOrigin(FWRuleOrigin_OSUpdate);
    setup->setUserID(0u);
    FWRuleRef other = FWRule::ruleWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointAny(), 1);
    other->setOrigin(FWRuleOriginAlert);
    EXPECT_TRUE(processor->reportSetupAssistantRule(setup));
    EXPECT_FALSE(processor->reportSetupAssistantRule(other));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0], 0u);
}

// --- Preferences --------------------------------------------------------------------------------------------------------

TEST_F(PendingRequestTest, SwitchingSilentModeRunsAtOnceOrDisablesItsRules)
{
    agents = {501};
    const FWRuleRef silentRule = storeRule("192.0.2.1", FWRuleOriginAutomaticSilentMode, FWRuleFilterActionNone);
    kernel.add({.identifier = 7, .address = QStringLiteral("192.0.2.2")});

    setDefault(FWDSilentModeEnabled, true);
    processor->userDefaultsDidChange({{FWDSilentModeEnabled, true}});
    drain();
    EXPECT_EQ(kernel.answers.size(), 1u);
    EXPECT_EQ(rules().size(), 2);
    EXPECT_EQ(relaysNamed(FWDaemonTransactionDidFinishNotification), 1);

    setDefault(FWDSilentModeEnabled, false);
    processor->userDefaultsDidChange({{FWDSilentModeEnabled, false}});
    drain();
    for (const FWRuleRef& rule : rules())
        EXPECT_TRUE(rule->isDisabled());
    EXPECT_EQ(relaysNamed(FWDaemonTransactionDidFinishNotification), 2);

    processor->userDefaultsDidChange({{FWDShowStatusItem, true}});
    drain();
    EXPECT_EQ(relaysNamed(FWDaemonTransactionDidFinishNotification), 2);
}

// --- What the agents are offered ---------------------------------------------------------------------------------------

TEST_F(PendingRequestTest, AgentsAreOfferedEveryWaitingRequestWithTheNamesOfOutgoingOnes)
{
    agents = {501};
    names.insert(QStringLiteral("192.0.2.1"), {QStringLiteral("old.example"), QStringLiteral("www.example")});
    kernel.add({.identifier = 1, .address = QStringLiteral("192.0.2.1")});
    kernel.add({.identifier = 2, .address = QStringLiteral("192.0.2.1"), .flags = kFWKRequestIncoming});
    kernel.add({.identifier = 3, .flags = kFWKRequestIncoming | kFWKRequestNonBlocking});
    kernel.add({.identifier = 4, .address = QStringLiteral("2001:db8::1")});

    const QList<FWConnectionAttemptRef> attempts = processor->pendingConnectionAttempts();
    ASSERT_EQ(attempts.size(), 3);
    EXPECT_EQ(attempts[0]->identifier(), 1u);
    EXPECT_EQ(attempts[0]->DNSNames(), (QStringList{"old.example", "www.example"}));
    EXPECT_EQ(attempts[1]->identifier(), 2u);
    EXPECT_FALSE(attempts[1]->DNSNames().has_value());
    EXPECT_EQ(attempts[2]->identifier(), 4u);
    EXPECT_FALSE(attempts[2]->DNSNames().has_value());
    EXPECT_TRUE(attempts[2]->IPAddress()->isIPv6Address());

    setDefault(FWDSilentModeEnabled, true);
    EXPECT_TRUE(processor->pendingConnectionAttempts().isEmpty());
}

TEST_F(PendingRequestTest, AnAgentIsHandedOnlyTheRequestsItsUserMayAnswer)
{
    // 1001 and 1002 have sessions of their own; 1003 has none; 0 and 65534 are system accounts.
    const QSet<quint32> withSession{1001, 1002};
    FWDPendingRequestHooksShared().userHasClientSession = [&](quint32 uid) { return withSession.contains(uid); };
    const std::pair<quint64, quint32> owners[] = {{1, 1001}, {2, 1002}, {3, 0}, {4, 65534}, {5, 1003}, {6, 0xFFFFFFFE}};
    for (const auto& [identifier, uid] : owners)
        kernel.add({.identifier = identifier, .pid = qint32(100 + identifier), .uid = uid});
    kernel.liveProcesses = {101, 102, 103, 104, 105, 106};

    auto offered = [&](std::optional<quint32> user) {
        QList<quint64> identifiers;
        for (const FWConnectionAttemptRef& attempt : processor->pendingConnectionAttempts(user))
            identifiers.append(attempt->identifier());
        // Each copy goes on where the last one stopped in the queue's ring.
        std::sort(identifiers.begin(), identifiers.end());
        return identifiers;
    };
    EXPECT_EQ(offered(1001), (QList<quint64>{1, 3, 4, 5, 6}));
    EXPECT_EQ(offered(1002), (QList<quint64>{2, 3, 4, 5, 6}));
    EXPECT_EQ(offered(std::nullopt), (QList<quint64>{1, 2, 3, 4, 5, 6}));

    // 1001 cannot answer 1002's request, with or without a rule, whichever offer came last.
    offered(1001);
    for (const FWRuleRef& rule : {FWRuleRef(), FWRule::ruleWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointAny(),
                                                                              FWRuleDirectionOutgoing)}) {
        NS::LogCapture log;
        processor->replyToConnectionAttemptWithIdentifier(2, kFWKVerdictAllow, rule, 102, 0, kAgentOf1001);
        EXPECT_TRUE(log.contains(QStringLiteral("was refused")));
    }
    EXPECT_TRUE(kernel.answers.empty());
    EXPECT_TRUE(rules().isEmpty());
    EXPECT_TRUE(kernel.queued(2));

    // Its own and a system account's it can.
    processor->replyToConnectionAttemptWithIdentifier(1, kFWKVerdictDeny, nullptr, 101, 0, kAgentOf1001);
    processor->replyToConnectionAttemptWithIdentifier(4, kFWKVerdictAllow, nullptr, 104, 0, kAgentOf1001);
    ASSERT_EQ(kernel.answers.size(), 2u);
    EXPECT_EQ(kernel.answers[0], (std::pair<quint64, quint32>{1, kFWKVerdictDeny}));
    EXPECT_EQ(kernel.answers[1], (std::pair<quint64, quint32>{4, kFWKVerdictAllow}));
}

// --- Replies -----------------------------------------------------------------------------------------------------------

TEST_F(PendingRequestTest, RepliesWithoutRuleAcceptOnlyAllowDenyAndEvaluateAgain)
{
    for (const auto& [verdict, accepted] :
         {std::pair{0u, false}, std::pair{1u, true}, std::pair{2u, true}, std::pair{3u, true}, std::pair{4u, false}}) {
        SCOPED_TRACE(verdict);
        kernel.queue.clear();
        kernel.answers.clear();
        kernel.add({.identifier = 50});
        NS::LogCapture log;
        processor->replyToConnectionAttemptWithIdentifier(50, verdict, nullptr, 100, 0, kAgentOf501);
        if (accepted) {
            ASSERT_EQ(kernel.answers.size(), 1u);
            EXPECT_EQ(kernel.answers[0].second, verdict);
        } else {
            EXPECT_TRUE(kernel.answers.empty());
            EXPECT_TRUE(log.contains(QStringLiteral("was refused")));
        }
    }
    // A session whose user is unknown is not heard.
    processor->replyToConnectionAttemptWithIdentifier(50, 1, nullptr, 100, 0, nullptr);
    EXPECT_TRUE(kernel.queued(50));
}

FWRuleRef replyRule(FWRuleLifetime lifetime, FWRuleOrigin origin, std::optional<quint32> owner)
{
    FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(
        FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(QStringLiteral("192.0.2.7")), 1);
    rule->setProcessPath(QStringLiteral("/opt/App"));
    rule->setUserID(owner);
    rule->setAction(FWRuleFilterActionAllow);
    rule->setLifetime(lifetime);
    rule->setOrigin(origin);
    rule->setApproved(true);
    return rule;
}

TEST_F(PendingRequestTest, AReplysRuleIsStoredWithTheKernelsProcessesAndItsOwnerChecked)
{
    struct Case {
        const char* name;
        const FWDClientContact* caller;
        std::optional<quint32> claimedOwner;
        std::optional<quint32> storedOwner;
        bool offeredFirst;
    } cases[] = {
        {"user's own rule", kAgentOf501, 501u, 501u, false},
        {"user's own rule after an offer", kAgentOf501, 501u, 501u, true},
        {"user claims another owner", kAgentOf501, 0u, 501u, false},
        {"user claims all users", kAgentOf501, std::nullopt, 501u, true},
        {"administrator for all users", kAgentOfAdmin, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        kernel.liveProcesses = {400, 100};
        kernel.add({.identifier = 60, .pid = 100, .responsiblePID = 400, .responsiblePath = QStringLiteral("/opt/App")});
        if (c.offeredFirst) {
            ASSERT_EQ(processor->pendingConnectionAttempts().size(), 1);
        }
        NS::LogCapture log;

        // The reply claims other processes than the kernel's request names.
        processor->replyToConnectionAttemptWithIdentifier(
            60, 0, replyRule(FWRuleLifetimeUntilQuit, FWRuleOriginAlert, c.claimedOwner), 999, 998, c.caller);
        drain();

        const FWRuleRef rule = onlyRule();
        ASSERT_TRUE(rule);
        EXPECT_EQ(rule->userID(), c.storedOwner);
        EXPECT_EQ(rule->lifetime(), FWRuleLifetimeUntilQuit);
        ASSERT_EQ(watched.size(), 1);
        EXPECT_EQ(watched[0].second, (QPair<qint32, qint32>(400, 100)));
        EXPECT_TRUE(log.contains(QStringLiteral("claimed processes 999/998")));
        ASSERT_EQ(kernel.answers.size(), 1u);
        EXPECT_EQ(kernel.answers[0].second, 3u);
        EXPECT_EQ(relaysNamed(FWDaemonTransactionDidFinishNotification), 1);
    }
}

// The program quit before the answer came: its rule until quit has ended already. It is kept as a suggestion
// (no action, unapproved), so the program's next run is asked again.
TEST_F(PendingRequestTest, AnUntilQuitReplyAfterTheProgramEndedBecomesASuggestion)
{
    struct Case {
        const char* name;
        FWRuleOrigin origin;
        bool stillQueued;
    } cases[] = {
        {"alert answer", FWRuleOriginAlert, true},
        {"automatic answer", FWRuleOriginAutomaticAlert, true},
        {"full-screen answer", FWRuleOrigin(7), true},
        {"request no longer queued", FWRuleOriginAlert, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The program (pid 100) has quit; the reply still claims it runs.
        if (c.stillQueued)
            kernel.add({.identifier = 70, .pid = 100});
        processor->replyToConnectionAttemptWithIdentifier(70, 0, replyRule(FWRuleLifetimeUntilQuit, c.origin, 501u),
                                                          100, 0, kAgentOf501);
        const FWRuleRef rule = onlyRule();
        ASSERT_TRUE(rule);
        EXPECT_EQ(rule->lifetime(), FWRuleLifetimePermanent);
        EXPECT_EQ(rule->action(), FWRuleFilterActionNone);
        EXPECT_FALSE(rule->isApproved());
        EXPECT_TRUE(watched.isEmpty());
        EXPECT_EQ(kernel.answers.size(), c.stillQueued ? 1u : 0u);
    }
}

// --- Rules from requests -------------------------------------------------------------------------------------------------

TEST_F(PendingRequestTest, RulesFromRequests)
{
    names.insert(QStringLiteral("192.0.2.1"), {QStringLiteral("old.example"), QStringLiteral("new.example")});
    struct Case {
        const char* name;
        RequestSpec spec;
        QString processPath;
        QString viaProcessPath;
        QString moduleName;
        quint8 endpointType;
        qint32 direction;
        quint64 portLocation;
        quint64 portLength;
    } cases[] = {
        {"outgoing with a learned name", {.address = "192.0.2.1"}, "/usr/bin/curl", QString(), QString(),
         FWRemoteEndpointTypeHostname, 1, 443, 1},
        {"incoming never by name", {.address = "192.0.2.1", .flags = kFWKRequestIncoming}, "/usr/bin/curl", QString(),
         QString(), FWRemoteEndpointTypeIPRange, 0, 443, 1},
        {"responsible process", {.path = "/usr/libexec/helper", .responsiblePID = 7, .responsiblePath = "/opt/App",
                                 .responsibleUID = 501},
         "/opt/App", "/usr/libexec/helper", QString(), FWRemoteEndpointTypeIPRange, 1, 443, 1},
        {"ICMP has no port", {.port = 8, .protocol = 1}, "/usr/bin/curl", QString(), QString(),
         FWRemoteEndpointTypeIPRange, 1, 0, FWRule::AllPortsLength},
        {"port 0", {.port = 0}, "/usr/bin/curl", QString(), QString(), FWRemoteEndpointTypeIPRange, 1, 0,
         FWRule::AllPortsLength},
        {"IPv6", {.address = "2001:db8::5", .port = 80}, "/usr/bin/curl", QString(), QString(),
         FWRemoteEndpointTypeIPRange, 1, 80, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EPi13 request = fwtest::makeRequest(c.spec);
        const FWRuleRef rule = FWRuleInitWithPendingRequest(&request);
        ASSERT_TRUE(rule);
        EXPECT_EQ(rule->processPath(), c.processPath);
        EXPECT_EQ(rule->viaProcessPath(), c.viaProcessPath);
        EXPECT_EQ(rule->remoteEndpoint()->type(), c.endpointType);
        EXPECT_EQ(rule->direction(), c.direction);
        EXPECT_EQ(rule->portRange().location, c.portLocation);
        EXPECT_EQ(rule->portRange().length, c.portLength);
        EXPECT_EQ(rule->protocol(), c.spec.protocol);
        EXPECT_TRUE(rule->remoteEndpoint()->ipAddressSet());
        if (c.endpointType == FWRemoteEndpointTypeHostname) {
            EXPECT_EQ(rule->remoteEndpoint()->dnsNames(), FWRemoteEndpoint::NameSet{QStringLiteral("new.example")});
        }
    }

    // The display name is the most recent name, else the address; an unknown family has none.
    const EPi13 named = fwtest::makeRequest({.address = "192.0.2.1"});
    EXPECT_EQ(FWDRemoteDisplayNameForRequest(&named), QStringLiteral("new.example"));
    const EPi13 plain = fwtest::makeRequest({.address = "192.0.2.2"});
    EXPECT_EQ(FWDRemoteDisplayNameForRequest(&plain), QStringLiteral("192.0.2.2"));
    const EPi13 odd = fwtest::makeRequest({.family = 17});
    EXPECT_TRUE(FWDRemoteDisplayNameForRequest(&odd).isNull());
    // An unknown family is read as IPv4 for the rule.
    const FWRuleRef oddRule = FWRuleInitWithPendingRequest(&odd);
    ASSERT_TRUE(oddRule);

    try {
        FWRuleInitWithPendingRequest(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), QStringLiteral("NSGenericException"));
        EXPECT_EQ(e.reason(), QStringLiteral("attempt is NULL!"));
    }
}

TEST_F(PendingRequestTest, APathAreaWithoutTerminatorsNeverReadsPastTheRecord)
{
    EPi13 request = fwtest::makeRequest({.responsiblePID = 9});
    std::memset(request.path, 'a', sizeof(request.path));
    const FWRuleRef rule = FWRuleInitWithPendingRequest(&request);
    if (rule) {
        EXPECT_TRUE(rule->processPath().isEmpty());
    }
    const FWConnectionAttemptRef attempt = FWConnectionAttempt::initWithConnectionAttempt(request, std::nullopt);
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->viaProcessPath(), QString());
    EXPECT_EQ(attempt->processPath().size(), qsizetype(sizeof(request.path)));
}

} // namespace
