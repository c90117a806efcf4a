#include "FWAAlertRequestController.h"
#include "FWConnectionAttemptPresentation.h"

#include "AgentTestSupport.h"

#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "QVNotificationCenter.h"

#include "appkit/ScriptedResponder.h"
#include "foundation/NotificationCenter.h"

#include <gtest/gtest.h>

namespace P = FWConnectionAttemptPresentation;

namespace {

constexpr quint32 OwnUser = 1002;
const QString OwnExecutable = QStringLiteral("/opt/ferrowall/agent");

class AlertDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(700000000.0);
        processes = std::make_shared<ScriptedProcesses>();
        FWAProcessInformation::setShared(processes);
        session = NS::make<ScriptedAgentSession>();
        presenter = std::make_shared<ScriptedPresenter>();
        FWAAlertRequestController::Environment environment;
        environment.session = [this] { return std::static_pointer_cast<FWDaemonProtocol>(session); };
        environment.preference = [this](const QString& key) { return preferences.value(key); };
        environment.userID = OwnUser;
        environment.ownExecutablePath = OwnExecutable;
        environment.softwareUpdateApplicationPath = QStringLiteral("/Applications/Update.app");
        environment.startUpdatingGeographicLocation = [this](const NS::Ref<FWNetworkTrigger>& t) {
            locationUpdates.push_back(t);
        };
        controller = NS::make<FWAAlertRequestController>(presenter, environment);
        // The relayed notifications register with the process's session.
        FWSetDaemonProxyForTesting(session);
    }
    void TearDown() override
    {
        controller->stop();
        FWResetDaemonProxyForTesting();
        FWAProcessInformation::setShared(nullptr);
        NS::Clock::useRealTime();
    }
    FWConnectionAttemptRef pending(AttemptSpec spec)
    {
        processes->running.insert(spec.pid);
        auto attempt = makeAttempt(spec);
        session->attempts.append(attempt);
        return attempt;
    }
    NS::Ref<FWAConnectionAlertReply> reply(qint64 action, const FWARuleLifetimeOptionRef& option,
                                           qint64 restriction = FWAConnectionAlertRestrictionAny,
                                           qint64 type = FWAConnectionAlertReplyTypeUser)
    {
        return FWAConnectionAlertReply::initWithAction(action, option, restriction, type);
    }
    FWARuleLifetimeOptionRef temporary(size_t index) const { return presenter->shown.back().choices.temporary.at(index); }

    std::shared_ptr<ScriptedProcesses> processes;
    NS::Ref<ScriptedAgentSession> session;
    std::shared_ptr<ScriptedPresenter> presenter;
    NS::Ref<FWAAlertRequestController> controller;
    QVariantMap preferences;
    std::vector<NS::Ref<FWNetworkTrigger>> locationUpdates;
};

// --- The reply ------------------------------------------------------------------------------------------------

struct ReplyCase {
    const char* name;
    qint64 action;
    int option;           // -1 Forever, -2 Global, else index into the temporary options
    qint64 restriction;
    qint64 replyType;
    quint16 flags;
    bool createUnapproved;
    bool expectRule;
    quint32 verdict;
    FWRuleLifetime lifetime = FWRuleLifetimePermanent; // the rest matter only where a rule is expected
    double expirySeconds = -1;                          // < 0: none
    bool approved = false;
    quint8 origin = 0;
};

TEST(ReplyMapping, EachAnswerGivesItsRuleAndVerdict)
{
    NS::Clock::useVirtualTime(700000000.0);
    const std::vector<ReplyCase> table = {
        {"allow once", 1, 9, 0, 0, 0, false, false, 1},
        {"deny once", 0, 9, 0, 0, 0, false, false, 2},
        {"cancel once", 2, 9, 0, 0, 0, false, false, 3},
        {"allow once non-blocking", 1, 9, 0, 0, 0x8, false, false, 1},
        {"allow forever", 1, -1, 0, 0, 0, false, true, 0, FWRuleLifetimePermanent, -1, true, 3},
        {"allow forever non-blocking", 1, -1, 0, 0, 0x8, false, true, 3, FWRuleLifetimePermanent, -1, true, 3},
        {"deny forever unapproved", 0, -1, 0, 0, 0, true, true, 0, FWRuleLifetimePermanent, -1, false, 3},
        {"deny forever by countdown", 0, -1, 0, 1, 0, false, true, 0, FWRuleLifetimePermanent, -1, false, 6},
        {"allow forever full screen", 1, -1, 0, 2, 0, false, true, 0, FWRuleLifetimePermanent, -1, false, 7},
        {"global", 1, -2, 0, 0, 0, false, true, 0, FWRuleLifetimePermanent, -1, true, 3},
        {"until quit", 1, 0, 0, 0, 0, false, true, 0, FWRuleLifetimeUntilQuit, -1, true, 3},
        {"until logout temporary stays approved", 1, 1, 0, 0, 0, true, true, 0, FWRuleLifetimeUntilLogout, -1, true, 3},
        {"until restart", 0, 2, 0, 0, 0, false, true, 0, FWRuleLifetimeUntilRestart, -1, true, 3},
        {"15 minutes", 1, 4, 0, 0, 0, false, true, 0, FWRuleLifetimeUntilExpiryDate, 900, true, 3},
        {"2 hours", 1, 7, 0, 0, 0, false, true, 0, FWRuleLifetimeUntilExpiryDate, 7200, true, 3},
        {"until quit by countdown", 1, 0, 0, 1, 0, false, true, 0, FWRuleLifetimeUntilQuit, -1, false, 6},
    };
    const auto temporary = FWARuleLifetimeOption::temporaryOptions();
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        AttemptSpec spec;
        spec.flags = c.flags;
        auto attempt = makeAttempt(spec);
        const auto option = c.option == -1 ? FWARuleLifetimeOption::foreverOption(true)
                            : c.option == -2 ? FWARuleLifetimeOption::globalOption(true)
                                             : temporary.at(size_t(c.option));
        const auto r = FWAConnectionAlertReply::initWithAction(c.action, option, c.restriction, c.replyType);
        FWAAlertRequestController::ReplyContext context;
        context.userID = 501;
        context.createUnapprovedRules = c.createUnapproved;
        context.now = NS::Date(NS::Clock::now());
        const auto answer = FWAAlertRequestController::ruleAndVerdictForReply(*r, *attempt, context);
        EXPECT_EQ(answer.verdict, c.verdict);
        ASSERT_EQ(bool(answer.rule), c.expectRule);
        if (!answer.rule)
            continue;
        EXPECT_EQ(answer.rule->action(), c.action == 1 ? FWRuleFilterActionAllow : FWRuleFilterActionDeny);
        EXPECT_EQ(answer.rule->lifetime(), c.lifetime);
        if (c.expirySeconds < 0)
            EXPECT_FALSE(answer.rule->expiryDate());
        else
            EXPECT_EQ(answer.rule->expiryDate(), context.now.dateByAddingTimeInterval(c.expirySeconds));
        EXPECT_EQ(answer.rule->isApproved(), c.approved);
        EXPECT_EQ(answer.rule->origin(), c.origin);
        EXPECT_EQ(answer.rule->direction(), FWRuleDirectionOutgoing);
        EXPECT_FALSE(answer.rule->factoryHelpText().isEmpty());
        if (c.option == -2) {
            EXPECT_EQ(answer.rule->userID(), std::optional<quint32>(0));
        }
    }
    NS::Clock::useRealTime();
}

struct ScopeCase {
    const char* name;
    qint64 restriction;
    std::optional<QStringList> names;
    int domainIndex;      // -1: none chosen
    qint32 port;
    qint64 detailLevel;
    uint8_t endpointType;
    QString endpointName; // for name endpoints
    NS::Range ports;
    quint32 protocol;
};

TEST(ReplyMapping, TheScopeChoosesEndpointPortsAndProtocol)
{
    const NS::Range all{0, 65536};
    const QStringList names{QStringLiteral("www.example.test")};
    const std::vector<ScopeCase> table = {
        {"any", 0, names, -1, 443, 1, FWRemoteEndpointTypeAny, {}, all, 0},
        {"port", 1, names, -1, 443, 1, FWRemoteEndpointTypeAny, {}, {443, 1}, 17},
        {"port zero means all ports", 1, names, -1, 0, 1, FWRemoteEndpointTypeAny, {}, all, 17},
        {"port at level 2 has any protocol", 1, names, -1, 443, 2, FWRemoteEndpointTypeAny, {}, {443, 1}, 0},
        {"host name", 2, names, -1, 443, 1, FWRemoteEndpointTypeHostname, QStringLiteral("www.example.test"), all, 0},
        {"chosen domain", 2, names, 0, 443, 1, FWRemoteEndpointTypeDomain, QStringLiteral("example.test"), all, 0},
        {"address without a name", 2, std::nullopt, -1, 443, 1, FWRemoteEndpointTypeIPRange, {}, all, 0},
        {"host and port", 3, names, -1, 53, 1, FWRemoteEndpointTypeHostname, QStringLiteral("www.example.test"),
         {53, 1}, 17},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        AttemptSpec spec;
        spec.names = c.names;
        spec.port = c.port;
        spec.protocol = 17;
        auto attempt = makeAttempt(spec);
        if (c.domainIndex >= 0)
            P::setSelectedDomainNameIndex(*attempt, c.domainIndex);
        FWAAlertRequestController::ReplyContext context;
        context.detailLevel = c.detailLevel;
        const auto r = FWAConnectionAlertReply::initWithAction(1, FWARuleLifetimeOption::temporaryOptions()[1],
                                                               c.restriction, 0);
        const auto answer = FWAAlertRequestController::ruleAndVerdictForReply(*r, *attempt, context);
        ASSERT_TRUE(answer.rule);
        const auto endpoint = answer.rule->remoteEndpoint();
        ASSERT_TRUE(endpoint);
        EXPECT_EQ(endpoint->type(), c.endpointType);
        if (!c.endpointName.isEmpty()) {
            ASSERT_TRUE(endpoint->dnsNames());
            EXPECT_EQ(*endpoint->dnsNames(), FWRemoteEndpoint::NameSet{c.endpointName});
        }
        EXPECT_EQ(answer.rule->portRange(), c.ports);
        EXPECT_EQ(answer.rule->protocol(), c.protocol);
    }
}

TEST(ReplyMapping, IncomingAttemptsMakeIncomingRulesInTheActiveProfile)
{
    AttemptSpec spec;
    spec.flags = FWConnectionAttemptFlagIsIncomingConnection;
    auto attempt = makeAttempt(spec);
    FWAAlertRequestController::ReplyContext context;
    context.activeProfile = NS::make<FWProfile>();
    context.activeProfile->setModelObjectID(FWModelObjectIdentifier::initWithBaseIdentifier(77, 1));
    const auto answer = FWAAlertRequestController::ruleAndVerdictForReply(
        *FWAConnectionAlertReply::initWithAction(0, FWARuleLifetimeOption::foreverOption(true), 0, 0), *attempt,
        context);
    ASSERT_TRUE(answer.rule);
    EXPECT_EQ(answer.rule->direction(), FWRuleDirectionIncoming);
    ASSERT_TRUE(answer.rule->profileModelObjectID());
    EXPECT_EQ(answer.rule->profileModelObjectID()->baseIdentifier(), 77u);
}

// --- Dispatch -------------------------------------------------------------------------------------------------

TEST_F(AlertDispatch, GeneralAlertComesFirstThenTheAttempt)
{
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::button(1));
    session->alerts.push_back(FWAlertParameters::initWithContextID(1, 41));
    AttemptSpec spec;
    spec.identifier = 9;
    pending(spec);
    controller->checkForPendingAlertRequests();
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests()[0].messageText, QStringLiteral("_configurationChecksumErrorAlertMessageText"));
    EXPECT_EQ(script.requests()[0].buttons.size(), 2);
    ASSERT_EQ(session->alertReplies.size(), 1u);
    EXPECT_EQ(session->alertReplies[0], std::make_pair(41, 1));
    ASSERT_EQ(presenter->shown.size(), 1u) << "the attempt follows the general alert's answer";
    EXPECT_EQ(presenter->shown[0].attempt->identifier(), 9u);
    EXPECT_FALSE(controller->generalAlertController()->isAlertRunning());
}

TEST_F(AlertDispatch, GeneralAlertResultsByContext)
{
    struct Case {
        qint32 context;
        int button;
        qint32 result;
        const char* message;      // empty: no modal alert
        const char* notification; // empty: no notification
        const char* filter;
        const char* informative;
        const char* notice = "";  // a window without a modal session: "message|informative|button"
    };
    const std::vector<Case> table = {
        {1, 0, 0, "_configurationChecksumErrorAlertMessageText", "", "", ""},
        {2, 0, 0, "_configurationReadErrorAlertMessageText", "", "", ""},
        {3, 1, 1, "_configurationChecksumErrorAlertMessageText", "", "", ""},
        {4, 0, -1, "", "_newLoginConnectionsAlertMessageText", "suggestedLogin", "_newLoginConnectionsAlertInformativeText"},
        {5, 0, -1, "", "_newOSUpdateConnectionsAlertMessageText", "suggestedLogin",
         "_newLoginConnectionsAlertInformativeText"},
        {6, 0, -1, "", "_newPermissiveModeConnectionsAlertMessageText", "unapproved",
         "_newPermissiveModeConnectionsAlertInformativeText"},
        // A save that failed: a window the person sees, with no modal session (connection alerts still come).
        {7, 0, -1, "", "", "", "",
         "_configurationNotSavedAlertMessageText|_configurationNotSavedAlertInformativeText|"
         "_configurationNotSavedAlertFirstButtonTitle"},
        {99, 0, -1, "", "", "", ""},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.context);
        NS::ScriptedResponder script;
        script.enqueue(NS::ScriptedResponder::Answer::button(c.button));
        presenter->notifications.clear();
        presenter->notices.clear();
        EXPECT_EQ(controller->_userInteractionOnRequestOfTheDeamon(*FWAlertParameters::initWithContextID(c.context, 1)),
                  c.result);
        EXPECT_EQ(script.requests().size(), *c.message ? 1u : 0u);
        if (*c.message) {
            EXPECT_EQ(script.requests()[0].messageText, QString::fromUtf8(c.message));
        }
        ASSERT_EQ(presenter->notifications.size(), *c.notification ? 1u : 0u);
        if (*c.notification) {
            const auto& n = presenter->notifications[0];
            EXPECT_EQ(n.title, QString::fromUtf8(c.notification));
            EXPECT_EQ(n.informativeText, QString::fromUtf8(c.informative));
            EXPECT_EQ(n.userInfo.value(QStringLiteral("filter")).toString(), QString::fromUtf8(c.filter));
            EXPECT_EQ(n.delay, 20.0);
        }
        EXPECT_EQ(presenter->notices, *c.notice ? QStringList{QString::fromUtf8(c.notice)} : QStringList{});
    }
}

TEST_F(AlertDispatch, NewNetworkOnlyWhileAutomaticSwitchingIsOn)
{
    session->networkSignature = NS::make<FWNetworkSignature>();
    pending({});
    controller->checkForPendingAlertRequests();
    EXPECT_TRUE(presenter->networkAlerts.empty());
    EXPECT_EQ(presenter->shown.size(), 1u) << "switching off: the attempt is shown";

    preferences[FWAutomaticProfileSwitchingEnabled] = true;
    presenter->answer(nullptr); // obsolete: no answer, only the re-check, which now finds the new network first
    EXPECT_TRUE(session->replies.empty());
    EXPECT_EQ(presenter->networkAlerts.size(), 1u);
    EXPECT_EQ(presenter->shown.size(), 1u) << "the new-network alert comes before attempts";
    controller->checkForPendingAlertRequests();
    EXPECT_EQ(presenter->networkAlerts.size(), 1u) << "busy while the new-network alert is up";
}

TEST_F(AlertDispatch, WhoseAttemptsThisAgentShows)
{
    struct Case {
        quint32 uid;
        bool graphicalSession;
        bool shown;
        bool foreverEnabled;
    };
    const std::vector<Case> table = {
        {OwnUser, true, true, true},
        {0, false, true, true},
        {200, false, true, true},
        {0xFFFFFFFEu, false, true, true},
        {0xFFFFFFFFu, false, true, true},
        {201, true, true, true},     // a system account, even with a session
        {65534, false, true, true},
        {1001, true, false, false},  // a login user with a session of their own
        {1001, false, true, false},  // a login user without a graphical session
        {1000, false, true, false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.uid);
        session->attempts.clear();
        presenter->shown.clear();
        presenter->connectionAlertVisible = false;
        session->graphicalSessionUsers = c.graphicalSession ? QList<qint64>{qint64(c.uid)} : QList<qint64>{};
        AttemptSpec spec;
        spec.uid = c.uid;
        pending(spec);
        controller->checkForPendingAlertRequests();
        ASSERT_EQ(presenter->shown.size(), c.shown ? 1u : 0u);
        if (!c.shown)
            continue;
        const auto& choices = presenter->shown[0].choices;
        EXPECT_EQ(choices.foreverOption->enabled(), c.foreverEnabled);
        ASSERT_EQ(choices.temporary.size(), 10u);
        EXPECT_EQ(choices.selected.get(), choices.temporary[0].get()) << "until quit preselected from the same array";
    }
}

TEST_F(AlertDispatch, SkippedAttemptsOfOtherUsersLetALaterOneThrough)
{
    session->graphicalSessionUsers = {1001};
    AttemptSpec other;
    other.uid = 1001;
    other.identifier = 1;
    pending(other);
    AttemptSpec mine;
    mine.uid = OwnUser;
    mine.identifier = 2;
    pending(mine);
    controller->checkForPendingAlertRequests();
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_EQ(presenter->shown[0].attempt->identifier(), 2u);
}

TEST_F(AlertDispatch, EndedProcessesAreAnsweredWhenStaleOrFromTheAnsweredPath)
{
    AttemptSpec stale;
    stale.identifier = 1;
    stale.pid = 201;
    stale.age = 3601;
    pending(stale);
    AttemptSpec recent;
    recent.identifier = 2;
    recent.pid = 202;
    recent.age = 100;
    pending(recent);
    processes->running.clear();
    controller->checkForPendingAlertRequests();
    ASSERT_EQ(session->replies.size(), 1u);
    EXPECT_EQ(session->replies[0].identifier, 1u);
    EXPECT_EQ(session->replies[0].verdict, FWConnectionVerdictReevaluate);
    EXPECT_FALSE(session->replies[0].rule);
    ASSERT_EQ(presenter->shown.size(), 1u) << "an attempt of a recently ended process is still shown";
    EXPECT_EQ(presenter->shown[0].attempt->identifier(), 2u);

    // Cancel on it: the next check answers the remaining attempts of the same path at once.
    AttemptSpec samePath = recent;
    samePath.identifier = 3;
    samePath.pid = 203;
    pending(samePath);
    processes->running.clear();
    presenter->answer(reply(FWAConnectionAlertActionCancel, temporary(9)));
    ASSERT_EQ(session->replies.size(), 3u);
    EXPECT_EQ(session->replies[1].identifier, 2u);
    EXPECT_EQ(session->replies[1].verdict, FWConnectionVerdictReevaluate);
    EXPECT_EQ(session->replies[2].identifier, 3u);
    EXPECT_EQ(session->replies[2].verdict, FWConnectionVerdictReevaluate);
    EXPECT_TRUE(controller->recentCancelDate());
    EXPECT_EQ(presenter->shown.size(), 1u);
    EXPECT_EQ(presenter->hides, 1) << "nothing left: the agent hides";
}

TEST_F(AlertDispatch, ReplyReachesTheDaemonWithThePidsAndThenTheNextAttemptShows)
{
    AttemptSpec first;
    first.identifier = 5;
    first.pid = 300;
    first.viaPid = 500;
    first.viaProcessPath = QStringLiteral("/usr/libexec/helper");
    processes->running.insert(500);
    pending(first);
    AttemptSpec second;
    second.identifier = 6;
    second.pid = 301;
    pending(second);
    session->profile = NS::make<FWProfile>();
    session->profile->setModelObjectID(FWModelObjectIdentifier::initWithBaseIdentifier(12, 1));
    controller->checkForPendingAlertRequests();
    ASSERT_EQ(presenter->shown.size(), 1u);
    presenter->answer(reply(FWAConnectionAlertActionAllow, temporary(1), FWAConnectionAlertRestrictionPort));
    ASSERT_EQ(session->replies.size(), 1u);
    const auto& sent = session->replies[0];
    EXPECT_EQ(sent.identifier, 5u);
    EXPECT_EQ(sent.verdict, FWConnectionVerdictNone);
    EXPECT_EQ(sent.processID, 300);
    EXPECT_EQ(sent.viaProcessID, 500);
    ASSERT_TRUE(sent.rule);
    EXPECT_EQ(sent.rule->lifetime(), FWRuleLifetimeUntilLogout);
    ASSERT_TRUE(sent.rule->profileModelObjectID());
    EXPECT_EQ(sent.rule->profileModelObjectID()->baseIdentifier(), 12u);
    EXPECT_FALSE(controller->recentCancelDate());
    ASSERT_EQ(presenter->shown.size(), 2u);
    EXPECT_EQ(presenter->shown[1].attempt->identifier(), 6u);
    EXPECT_EQ(presenter->hides, 0);
}

TEST_F(AlertDispatch, AnAttemptHandedOutAgainKeepsShowingAndItsAnswerCarriesTheNewIdentifier)
{
    AttemptSpec spec;
    spec.identifier = 10;
    pending(spec);
    controller->start();
    runLoopPass();
    ASSERT_EQ(presenter->shown.size(), 1u);
    // The kernel now holds the same connection under id 11, plus a connection of the agent itself.
    session->attempts.clear();
    spec.identifier = 11;
    spec.age = 5;
    pending(spec);
    AttemptSpec own;
    own.identifier = 12;
    own.processPath = OwnExecutable;
    own.pid = 42;
    pending(own);
    controller->_transactionDidFinishSuccessfully(NS::Notification(FWDaemonTransactionDidFinishNotification, static_cast<const NS::Object*>(nullptr)));
    ASSERT_EQ(session->replies.size(), 1u);
    EXPECT_EQ(session->replies[0].identifier, 12u);
    EXPECT_EQ(session->replies[0].verdict, FWConnectionVerdictDeny);
    EXPECT_EQ(presenter->obsoletes, 0);
    EXPECT_EQ(presenter->shown.size(), 1u);
    presenter->answer(reply(FWAConnectionAlertActionDeny, temporary(9)));
    ASSERT_EQ(session->replies.size(), 2u);
    EXPECT_EQ(session->replies[1].identifier, 11u);
    EXPECT_EQ(session->replies[1].verdict, FWConnectionVerdictDeny);
}

TEST_F(AlertDispatch, AnAttemptTheDaemonNoLongerHoldsBecomesObsolete)
{
    AttemptSpec spec;
    pending(spec);
    controller->checkForPendingAlertRequests();
    ASSERT_EQ(presenter->shown.size(), 1u);
    session->attempts.clear();
    controller->_transactionDidFinishSuccessfully(NS::Notification(FWDaemonTransactionDidFinishNotification, static_cast<const NS::Object*>(nullptr)));
    EXPECT_EQ(presenter->obsoletes, 1);
    EXPECT_TRUE(session->replies.empty()) << "an obsolete alert sends no answer";
    EXPECT_EQ(presenter->hides, 1);
}

TEST_F(AlertDispatch, HidingWaitsForNotificationsAndPopovers)
{
    for (auto [notifications, popovers, hides] : {std::tuple{false, false, 1}, {true, false, 0}, {false, true, 0}}) {
        presenter->hides = 0;
        presenter->visibleNotifications = notifications;
        presenter->detachedPopovers = popovers;
        controller->_updateWindowWhenFinished(true);
        EXPECT_EQ(presenter->hides, hides);
    }
    presenter->hides = 0;
    presenter->visibleNotifications = false;
    presenter->detachedPopovers = false;
    controller->checkForPendingAlertRequests();
    EXPECT_EQ(presenter->hides, 0) << "a plain check never hides";
}

TEST_F(AlertDispatch, TheSoftwareUpdateAppsAnswerDoesNotHideTheAgent)
{
    AttemptSpec spec;
    processes->bundlePaths.insert(spec.pid, QStringLiteral("/Applications/Update.app"));
    pending(spec);
    controller->checkForPendingAlertRequests();
    presenter->answer(reply(FWAConnectionAlertActionAllow, temporary(9)));
    EXPECT_EQ(presenter->hides, 0);
}

TEST_F(AlertDispatch, RelayedNotificationsStartChecks)
{
    controller->start();
    runLoopPass();
    pending({});
    QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWDaemonDidEnqueueGeneralAlertRequestNotification, {});
    runLoopPass();
    EXPECT_EQ(presenter->shown.size(), 1u);
}

TEST_F(AlertDispatch, AutomaticProfileChangesNotifyOnlyWhileSwitchingIsOn)
{
    auto profile = NS::make<FWProfile>();
    profile->setModelObjectID(FWModelObjectIdentifier::initWithBaseIdentifier(3, 1));
    QVariantMap info{{FWProfileKey, NS::wrap(profile)}};
    controller->_performedAutomaticProfileChange(NS::Notification(FWPerformedAutomaticProfileChangeNotification, static_cast<const NS::Object*>(nullptr), info));
    EXPECT_TRUE(presenter->notifications.empty());
    EXPECT_EQ(presenter->networkCancels, 0);

    preferences[FWAutomaticProfileSwitchingEnabled] = true;
    controller->_performedAutomaticProfileChange(NS::Notification(FWPerformedAutomaticProfileChangeNotification, static_cast<const NS::Object*>(nullptr), info));
    ASSERT_EQ(presenter->notifications.size(), 1u);
    const auto& n = presenter->notifications[0];
    EXPECT_EQ(n.title, QStringLiteral("Profile Activated"));
    EXPECT_EQ(n.informativeText, QStringLiteral("Connected to unknown network"));
    EXPECT_EQ(n.userInfo.value(QStringLiteral("profileID")).toLongLong(), 3);
    EXPECT_EQ(n.userInfo.value(QStringLiteral("networkID")).toLongLong(), 0);
    EXPECT_EQ(presenter->networkCancels, 1);
}

TEST_F(AlertDispatch, BlockedIncomingConnectionNotifies)
{
    AttemptSpec spec;
    spec.processPath = QStringLiteral("/sbin/launchd");
    spec.port = 22;
    spec.flags = FWConnectionAttemptFlagIsIncomingConnection;
    QVariantMap info{{FWConnectionAttemptKey, NS::wrap(makeAttempt(spec))}};
    controller->_incomingConnectionBlocked(NS::Notification(FWIncomingConnectionBlockedNotification, static_cast<const NS::Object*>(nullptr), info));
    ASSERT_EQ(presenter->notifications.size(), 1u);
    EXPECT_EQ(presenter->notifications[0].title, QStringLiteral("_incomingConnectionBlockedTitle"));
    EXPECT_TRUE(presenter->notifications[0].informativeText.endsWith(QStringLiteral(" (SSH Daemon)")));
    EXPECT_EQ(presenter->notifications[0].userInfo.value(QStringLiteral("filter")).toString(),
              QStringLiteral("suggestedIncoming"));
    EXPECT_EQ(presenter->notifications[0].delay, 0.0);
}

} // namespace
