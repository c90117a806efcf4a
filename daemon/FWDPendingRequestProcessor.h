#pragma once
// The daemon's handling of the connections the kernel extension holds undecided. The kernel's queue is the
// only state: each run copies the queue once around (a repeated request identifier ends it).
//
// In silent mode, in permissive mode or while no user has an active agent every request is decided by an
// automatic rule (silent: the silent-mode rule without action, forever, widened to the whole program after
// 40 similar rules; permissive: allow forever; no agent: deny until login) and answered "evaluate again";
// runs repeat every 5 ms while requests remain. Otherwise only special cases are decided by rule (connections
// while the first-boot Setup Assistant runs, incoming connections no thread waits for, incoming connections
// of launchd, screen savers) and the rest stays queued for the agents, who hear of it through
// "FWDaemonTransactionDidFinishNotification", fetch the requests as FWConnectionAttempt values and reply.
//
// An agent is handed only the requests it may show: those of its own user, of system accounts and of users
// without a client session (whose own agent cannot show them); another user's requests go to that user's
// agent alone, and a reply to a request the caller could not be handed is refused.
//
// Replies are checked: without a rule only the verdicts allow, deny and evaluate-again pass; a rule from a
// user who is no administrator is owned by that user; the process ids are the kernel's, found by the
// request's identifier in the queue, never the ones the reply claims.
//
// Everything outside this class goes through FWDPendingRequestHooks. The kernel hooks start as the kernel
// client's functions; every other unset hook does nothing (no DNS names, no active agent, no administrator).
// All of it runs on the daemon's main thread.

#include "FWConnectionAttempt.h"
#include "FWRule.h"

#include "foundation/Object.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

struct EPi13;
class FWDClientContact;
class FWIPAddress;

struct FWDPendingRequestHooks {
    // --- the kernel (defaults: the kernel client) ---
    std::function<bool(EPi13* request)> copyNextPendingRequest;
    std::function<int(quint64 requestIdentifier, quint32 verdict)> answerPendingRequest; // the call's code
    std::function<bool(qint32 pid)> processExists;
    std::function<void(quint32 milliseconds)> setMaximumNotificationInterval;
    // --- the rest of the daemon ---
    // The names the DNS cache holds for an address, oldest first.
    std::function<QStringList(const FWIPAddress& address)> dnsNamesForAddress;
    // How many users have an active agent, and which.
    std::function<int()> activeAgentUserCount;
    std::function<QList<quint32>()> usersWithActiveAgent;
    // Has the user's agent open a configuration URL after the delay.
    std::function<void(const QString& url, quint32 userID, double delay)> openConfigurationURL;
    // Queues general alert 5 (a Setup Assistant rule ended) for the owner, unless an equal one is queued.
    std::function<void(const FWRuleRef& rule, std::optional<quint32> ownerUserID)> queueSetupAssistantRuleAlert;
    // Leaves (NO) or enters the profile that stalls every connection.
    std::function<void(bool stalling)> setStallingAllConnections;
    // Administrators may reply with rules for other owners.
    std::function<bool(quint32 userID)> isAdministrator;
    // The user of a client session (from its peer credentials); nullopt: unknown, the reply is refused.
    std::function<std::optional<quint32>(const FWDClientContact* contact)> userIDOfContact;
    // Whether the user has a client session of the daemon (unset: nobody has).
    std::function<bool(quint32 userID)> userHasClientSession;
};

// Whether a request of a process of `ownerUserID` may be handed to the agent of `userID`: the agent's own
// user, a system account (FWUserIDIsSystemAccount), or a user without a client session of their own.
bool FWDConnectionAttemptIsVisibleToUser(quint32 ownerUserID, quint32 userID, bool ownerHasClientSession);

// The URL offered to every user with an active agent after a screen-saver rule was made.
inline const QString FWDScreenSaverReviewURL =
    QStringLiteral("x-ferrowall-configuration:show-rules?filter=suggestedFullScreenApp&showDisabled=YES");
// The two domains of the system vendor's update and content servers (settings; these defaults: the
// distribution's archive and mirror network). A name matches on a label boundary: the domain itself or a
// name ending in "." and the domain.
inline const QStringList FWDDefaultSetupAssistantDomainSuffixes = {QStringLiteral("debian.org"),
                                                                   QStringLiteral("debian.net")};

// Rule thresholds: similar automatic rules of one program before a new one is widened to all addresses.
inline constexpr qint64 FWDSilentModeWideningThreshold = 40;
inline constexpr qint64 FWDAutomaticRuleWideningThreshold = 30;
inline constexpr double FWDPendingRequestRerunDelay = 0.005;

FWDPendingRequestHooks& FWDPendingRequestHooksShared();

// The rule for a pending request: process and via process from the record's paths (the responsible
// process, when named, is the rule's process), owner from the user ids, the remote endpoint (a host name the
// DNS cache learned for an outgoing connection, carrying the address; else the address itself), direction,
// protocol and the single port (none for port 0 and ICMP). Nil when the rule cannot be made. Raises
// NSGenericException "attempt is NULL!" for no request.
FWRuleRef FWRuleInitWithPendingRequest(const EPi13* request);

// The most recent DNS name of the request's address, else the address's display string; nil when the
// family is neither IPv4 nor IPv6.
QString FWDRemoteDisplayNameForRequest(const EPi13* request);

// Adds an automatic rule, re-enables an equivalent disabled one instead, or, once 30 similar rules of the
// program exist, widens it to any address and the given port range first.
void FWDAddOrWidenAutomaticRule(const FWRuleRef& rule, quint64 portRangeLocation, quint64 portRangeLength);

class FWDPendingRequestProcessor : public NS::Object {
    NS_OBJECT(FWDPendingRequestProcessor, NS::Object)
public:
    FWDPendingRequestProcessor() = default;
    ~FWDPendingRequestProcessor() override;

    // The run (argument: the kernel notification's value, or invalid for a scheduled run).
    void processPendingRequests(const QVariant& argument);

    // Setup Assistant.
    bool isSetupAssistantRunning();
    bool decideSetupAssistantRequest(const EPi13* request);
    bool reportSetupAssistantRule(const FWRuleRef& rule);
    // The kernel message's value (the process id); 0 is ignored.
    void kernelMessageDidArrive(const QVariantMap& userInfo);
    // Observes the kernel's messages and notifications and the preference changes on the default center.
    void observeKernelMessages();
    void stopObserving();
    qint32 setupAssistantProcessID() const { return m_setupAssistantPID; }
    QStringList setupAssistantDomainSuffixes() const { return m_domainSuffixes; }
    void setSetupAssistantDomainSuffixes(const QStringList& suffixes) { m_domainSuffixes = suffixes; }

    // The changed preference keys (userInfo of FWDUserDefaultsDidChangeNotification).
    void userDefaultsDidChange(const QVariantMap& changedKeys);

    // --- session methods ---
    // The requests for the agent of `userID` (nullopt: every request).
    QList<FWConnectionAttemptRef> pendingConnectionAttempts(std::optional<quint32> userID = std::nullopt);
    void replyToConnectionAttemptWithIdentifier(quint64 identifier, quint32 verdict, const FWRuleRef& rule,
                                                qint32 processID, qint32 viaProcessID,
                                                const FWDClientContact* caller);

private:
    void automaticHandling(bool silent, bool permissive);
    void normalHandling(bool fromNotification);
    void scheduleRerunIfRequestsRemain();
    void notifyUsersOfBlockedIncomingConnection(const EPi13& request);
    bool requestsRemain();
    void answer(quint64 identifier, quint32 verdict);
    FWRuleRef ruleOrEvaluateAgain(const EPi13& request);

    // What a reply needs of a request: its processes and the user of the socket's process.
    struct Offered {
        qint32 pid = 0;
        qint32 responsiblePID = 0;
        quint32 ownerUserID = 0;
    };
    std::optional<Offered> findPendingRequest(quint64 identifier);
    bool isVisibleToUser(quint32 ownerUserID, quint32 userID);

    // The requests the last offer to the agents copied from the kernel, by identifier, so that a reply needs
    // no walk through the queue.
    QHash<quint64, Offered> m_offeredRequests;
    qint32 m_setupAssistantPID = 0;
    QStringList m_domainSuffixes = FWDDefaultSetupAssistantDomainSuffixes;
    bool m_observing = false;
};
