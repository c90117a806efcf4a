#include "FWDPendingRequestProcessor.h"

#include "FWDProcessInfo.h"
#include "FWDRelay.h"
#include "FWDSettings.h"
#include "FWDSystemPrograms.h"
#include "FWDUserDefaults.h"
#include "FWRuleDaemonExtensions.h"

#include "FWGeneratedHelpText.h"
#include "FWIPAddress.h"
#include "FWIPAddressSet.h"
#include "FWKCNotificationDispatcher.h"
#include "FWKernelInterface.h"
#include "FWKextClient.h"
#include "FWMiscFoundationFunctions.h"
#include "FWRemoteEndpoint.h"
#include "FWSharedNotificationNames.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Perform.h"

#include <QSet>
#include <QtEndian>
#include <cstring>
#include <limits>

NS_DEFINE_CLASS(FWDPendingRequestProcessor, 0)

namespace {

constexpr size_t kAddressOffset = 24;

FWDPendingRequestHooks makeDefaultHooks()
{
    FWDPendingRequestHooks h;
    h.copyNextPendingRequest = [](EPi13* request) { return FWKextCopyNextPendingRequest(request); };
    h.answerPendingRequest = [](quint64 identifier, quint32 verdict) {
        return int(FWKextAnswerPendingRequest(identifier, verdict));
    };
    h.processExists = [](qint32 pid) { return FWKextProcessExists(pid); };
    h.setMaximumNotificationInterval = [](quint32 ms) { FWKextSetMaximumNotificationInterval(ms); };
    return h;
}

FWDPendingRequestHooks& hooks() { return FWDPendingRequestHooksShared(); }

QVariant globalDefault(const QString& key)
{
    const NS::Ref<FWDSettings> store = FWDSharedSettings();
    return store ? store->globalDefaults().value(key) : QVariant();
}

// Copies the next request of the kernel's queue; false at the end of one turn around it (an identifier seen
// before in this turn).
bool copyNextUnseenRequest(QSet<quint64>& seen, EPi13* request)
{
    if (!hooks().copyNextPendingRequest || !hooks().copyNextPendingRequest(request))
        return false;
    if (seen.contains(request->requestIdentifier))
        return false;
    seen.insert(request->requestIdentifier);
    return true;
}

bool processExists(qint32 pid) { return !hooks().processExists || hooks().processExists(pid); }

QList<quint32> agentUsersFromHooks()
{
    return hooks().usersWithActiveAgent ? hooks().usersWithActiveAgent() : QList<quint32>();
}

QStringList dnsNames(const FWIPAddress* address)
{
    if (!address || !hooks().dnsNamesForAddress)
        return {};
    return hooks().dnsNamesForAddress(*address);
}

// The address of a request for a rule: IPv6 for family 30, otherwise the IPv4 bytes (an unknown family is
// logged and read as IPv4).
NS::Ref<FWIPAddress> ruleAddress(const EPi13& request, quint16* port)
{
    const uint8_t* address = reinterpret_cast<const uint8_t*>(&request) + kAddressOffset;
    const quint8 family = address[1];
    if (family != FWAddressFamilyIPv4 && family != FWAddressFamilyIPv6)
        FWDLogLine(NS::format("Pending request %llu has address family %d; read as IPv4",
                              (unsigned long long)request.requestIdentifier, int(family)));
    *port = qFromBigEndian<quint16>(address + 2);
    if (family == FWAddressFamilyIPv6)
        return FWIPAddress::addressWithAddressFamily(FWAddressFamilyIPv6, address + 8);
    return FWIPAddress::addressWithAddressFamily(FWAddressFamilyIPv4, address + 4);
}

// The NUL-terminated text at `offset` of the path area; nullopt when it does not end inside the area.
std::optional<QString> pathAt(const EPi13& request, size_t offset)
{
    if (offset >= sizeof(request.path))
        return std::nullopt;
    const char* start = request.path + offset;
    const void* end = std::memchr(start, 0, sizeof(request.path) - offset);
    if (!end)
        return std::nullopt;
    return QString::fromUtf8(start, static_cast<const char*>(end) - start);
}

bool isNonBlocking(const EPi13& r) { return r.flags & kFWKRequestNonBlocking; }
bool isIncoming(const EPi13& r) { return r.flags & kFWKRequestIncoming; }

void markUnapprovedEnabled(FWRule& rule)
{
    rule.setApproved(false);
    rule.setDisabled(false);
}

// A stored rule changed in place: the clients hear of it with the next post, and it is saved.
void noteUpdate(FWDSettings& store, const FWRuleRef& rule)
{
    store.logUpdateOfObject(rule);
    store.noteChangeOfObject(rule);
}

void insert(FWDSettings& store, const FWRuleRef& rule)
{
    store.insertNewObject(rule);
    store.noteChangeOfObject(rule);
}

QString helpText(const FWRule& rule, const EPi13& request, int action, int notes = 0)
{
    return FWCGeneratedHelpTextForRule(NS::Date::now(), rule, FWDRemoteDisplayNameForRequest(&request), action,
                                       notes);
}

// Gives a rule made from a request an automatic rule's values: origin, lifetime and action, unapproved and
// enabled, and the generated help text (with the action and notes it names).
void makeAutomatic(FWRule& rule, const EPi13& request, FWRuleOrigin origin, FWRuleLifetime lifetime,
                   FWRuleFilterAction action, int helpAction, int notes = 0)
{
    rule.setOrigin(origin);
    rule.setLifetime(lifetime);
    rule.setAction(action);
    markUnapprovedEnabled(rule);
    rule.setFactoryHelpText(helpText(rule, request, helpAction, notes));
}

// Whether a host name lies in one of the domains: the domain itself or below it on a label boundary.
bool nameInDomains(const QString& name, const QStringList& domains)
{
    for (QString domain : domains) {
        if (domain.startsWith(u'.'))
            domain.remove(0, 1);
        if (domain.isEmpty())
            continue;
        if (name.compare(domain, Qt::CaseInsensitive) == 0 ||
            name.endsWith(QLatin1Char('.') + domain, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString exceptionText(const std::exception& e)
{
    if (const auto* ns = dynamic_cast<const NS::Exception*>(&e))
        return ns->name();
    return QString::fromUtf8(e.what());
}

} // namespace

FWDPendingRequestHooks& FWDPendingRequestHooksShared()
{
    static FWDPendingRequestHooks shared = makeDefaultHooks();
    return shared;
}

// --- Rules from requests ------------------------------------------------------------------------------------------

FWRuleRef FWRuleInitWithPendingRequest(const EPi13* request)
{
    if (!request)
        NS::Exception::raise(QStringLiteral("NSGenericException"), QStringLiteral("attempt is NULL!"));
    const EPi13& r = *request;

    QString processPath;
    QString viaProcessPath;
    QString javaBundlePath;
    if (r.path[0] != 0) {
        const QString first = pathAt(r, 0).value_or(QString());
        if (r.responsiblePID != 0) {
            // The responsible process's path follows the socket's process's path behind its NUL.
            const void* end = std::memchr(r.path, 0, sizeof(r.path));
            const std::optional<QString> second =
                end ? pathAt(r, size_t(static_cast<const char*>(end) - r.path) + 1) : std::nullopt;
            processPath = second.value_or(QString());
            viaProcessPath = first;
        } else {
            processPath = first;
            if (first.startsWith(QLatin1String("java.")))
                javaBundlePath = first;
        }
    }
    const quint32 sessionUID = FWDIsLoginUser(r.uid) ? r.uid : 0;
    FWRuleRef rule = FWRule::initWithProcessPath(processPath, viaProcessPath, javaBundlePath, r.uid,
                                                 r.responsibleUID, sessionUID);
    if (!rule)
        return {};

    quint16 port = 0;
    const NS::Ref<FWIPAddress> address = ruleAddress(r, &port);
    FWRemoteEndpointRef endpoint;
    NS::Ref<FWIPAddressSet> set = address ? FWIPAddressSet::addressSetWithAddress(address) : FWIPAddressSet::addressSet();
    if (address && !isIncoming(r)) {
        const QStringList names = dnsNames(address.get());
        if (!names.isEmpty()) {
            try {
                endpoint = FWRemoteEndpoint::remoteEndpointWithHostNames({names.last()});
                endpoint->setIpAddressSet(set);
            } catch (const std::exception& e) {
                // A learned name that does not normalize: the address stands for the host.
                FWDLogLine(NS::format("No host-name rule for %@: %@", names.last(), exceptionText(e)));
                endpoint.reset();
            }
        }
    }
    if (!endpoint)
        endpoint = FWRemoteEndpoint::remoteEndpointWithIPAddressSet(set);
    rule->setRemoteEndpoint(endpoint);
    rule->setDirection(isIncoming(r) ? FWRuleDirectionIncoming : FWRuleDirectionOutgoing);
    rule->setProtocol(r.protocol);
    if (port != 0 && r.protocol != 1)
        rule->setPortRange(NS::Range{port, 1});
    return rule;
}

QString FWDRemoteDisplayNameForRequest(const EPi13* request)
{
    if (!request)
        return {};
    quint8 family = 0;
    const NS::Ref<FWIPAddress> address = FWPendingRequestAddress(*request, nullptr, &family);
    if (!address) {
        FWDLogLine(NS::format("Pending request %llu has address family %d",
                              (unsigned long long)request->requestIdentifier, int(family)));
        return {};
    }
    const QStringList names = dnsNames(address.get());
    return names.isEmpty() ? address->displayString() : names.last();
}

void FWDAddOrWidenAutomaticRule(const FWRuleRef& rule, quint64 location, quint64 length)
{
    const NS::Ref<FWDSettings> store = FWDSharedSettings();
    qint64 similar = 0;
    if (const FWRuleRef found = store->ruleEquivalentTo(rule.get(), rule->origin(), &similar)) {
        if (found->isDisabled()) {
            markUnapprovedEnabled(*found);
            noteUpdate(*store, found);
        } else {
            insert(*store, rule);
        }
        return;
    }
    if (similar < FWDAutomaticRuleWideningThreshold) {
        insert(*store, rule);
        return;
    }
    rule->setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointAny());
    rule->setPortRange(NS::Range{location, length});
    rule->setFactoryHelpText(FWCGeneratedHelpTextForRuleWithCount(NS::Date::now(), *rule, quint64(similar)));
    qint64 again = 0;
    if (const FWRuleRef found = store->ruleEquivalentTo(rule.get(), rule->origin(), &again)) {
        if (found->isDisabled()) {
            markUnapprovedEnabled(*found);
            noteUpdate(*store, found);
        }
        return;
    }
    insert(*store, rule);
}

// --- The processor --------------------------------------------------------------------------------------------------

FWDPendingRequestProcessor::~FWDPendingRequestProcessor()
{
    stopObserving();
    NS::cancelPreviousPerformRequests(this);
}

void FWDPendingRequestProcessor::answer(quint64 identifier, quint32 verdict)
{
    if (!hooks().answerPendingRequest)
        return;
    // Whatever the store acknowledged so far is in the kernel's tables before the kernel decides again.
    try {
        FWDSharedSettings()->uploadPendingKernelTables();
    } catch (const std::exception& e) {
        FWDLogLine(NS::format("Uploading the kernel rule tables failed: %@", QString::fromLocal8Bit(e.what())));
    }
    const int code = hooks().answerPendingRequest(identifier, verdict);
    if (code != 0)
        FWDLogLine(NS::format("Answering pending request %llu with verdict %u failed: 0x%x",
                              (unsigned long long)identifier, verdict, unsigned(code)));
}

bool FWDPendingRequestProcessor::requestsRemain()
{
    EPi13 request{};
    return hooks().copyNextPendingRequest && hooks().copyNextPendingRequest(&request);
}

void FWDPendingRequestProcessor::scheduleRerunIfRequestsRemain()
{
    if (!requestsRemain())
        return;
    NS::cancelPreviousPerformRequests(this, &FWDPendingRequestProcessor::processPendingRequests, QVariant());
    NS::performSelector(this, &FWDPendingRequestProcessor::processPendingRequests, QVariant(),
                        FWDPendingRequestRerunDelay);
}

void FWDPendingRequestProcessor::processPendingRequests(const QVariant& argument)
{
    const bool silent = globalDefault(FWDSilentModeEnabled).toBool();
    const bool permissive = globalDefault(FWDMonitorShowSlider).toBool();
    if (hooks().setMaximumNotificationInterval)
        hooks().setMaximumNotificationInterval(silent ? 0 : 200);
    const int agents = hooks().activeAgentUserCount ? hooks().activeAgentUserCount() : 0;
    try {
        if (silent || permissive || agents == 0)
            automaticHandling(silent, permissive);
        else
            normalHandling(argument.isValid());
    } catch (const std::exception& e) {
        FWDLogLine(NS::format("Processing pending requests stopped: %@", exceptionText(e)));
    }
}

// The rule for a request; when none can be made the request is logged and answered "evaluate again".
FWRuleRef FWDPendingRequestProcessor::ruleOrEvaluateAgain(const EPi13& request)
{
    FWRuleRef rule = FWRuleInitWithPendingRequest(&request);
    if (!rule) {
        FWDLogLine(NS::format("No rule could be made for pending request %llu",
                              (unsigned long long)request.requestIdentifier));
        answer(request.requestIdentifier, kFWKVerdictEvaluateAgain);
    }
    return rule;
}

void FWDPendingRequestProcessor::automaticHandling(bool silent, bool permissive)
{
    FWRuleOrigin origin = FWRuleOriginAutomaticSilentMode;
    FWRuleLifetime lifetime = FWRuleLifetimePermanent;
    FWRuleFilterAction action = FWRuleFilterActionNone;
    int helpAction = 0;
    if (permissive) {
        origin = FWRuleOrigin_PermissiveMode;
        action = FWRuleFilterActionAllow;
        helpAction = action;
    } else if (!silent) {
        origin = FWRuleOriginAutomaticLogin;
        lifetime = FWRuleLifetimeUntilLogin;
        action = FWRuleFilterActionDeny;
        helpAction = action;
    } else {
        helpAction = globalDefault(FWDSilentModeAction).toInt();
    }
    const bool silentRule = origin == FWRuleOriginAutomaticSilentMode;

    const NS::Ref<FWDSettings> store = FWDSharedSettings();
    bool changed = false;
    QSet<quint64> seen;
    EPi13 request{};
    while (copyNextUnseenRequest(seen, &request)) {
        if (!silent && !permissive && decideSetupAssistantRequest(&request)) {
            store->updateKernelTablesRefreshingAddresses(true, false, nullptr);
            store->postChangesSoon();
            store->saveIfNeeded();
            scheduleRerunIfRequestsRemain();
            return;
        }

        const FWRuleRef rule = ruleOrEvaluateAgain(request);
        if (!rule)
            continue;
        makeAutomatic(*rule, request, origin, lifetime, action, helpAction);

        if (!silentRule) {
            if (const FWRuleRef found = store->ruleEquivalentTo(rule.get(), FWDEquivalenceAlertFlagMask, false,
                                                                origin == FWRuleOriginAutomaticLogin))
                store->removeObject(found);
            insert(*store, rule);
            changed = true;
        } else {
            qint64 similar = 0;
            if (const FWRuleRef found = store->ruleEquivalentTo(rule.get(), FWRuleOriginAutomaticSilentMode, &similar)) {
                if (found->isDisabled()) {
                    found->setDisabled(false);
                    noteUpdate(*store, found);
                    changed = true;
                }
            } else if (similar < FWDSilentModeWideningThreshold) {
                insert(*store, rule);
                changed = true;
            } else {
                rule->setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointAny());
                rule->setPortRange(NS::Range{0, FWRule::AllPortsLength});
                rule->setProtocol(0);
                rule->setFactoryHelpText(
                    FWCGeneratedHelpTextForRuleWithCount(NS::Date::now(), *rule, quint64(similar)));
                qint64 again = 0;
                if (const FWRuleRef wide =
                        store->ruleEquivalentTo(rule.get(), FWRuleOriginAutomaticSilentMode, &again)) {
                    if (wide->isDisabled()) {
                        wide->setDisabled(false);
                        noteUpdate(*store, wide);
                        changed = true;
                    }
                } else {
                    insert(*store, rule);
                    changed = true;
                }
            }
        }
        answer(request.requestIdentifier, kFWKVerdictEvaluateAgain);
    }

    if (changed) {
        store->updateKernelTablesRefreshingAddresses(true, false, nullptr);
        store->postChangesSoon();
        store->saveIfNeeded();
    }
    scheduleRerunIfRequestsRemain();
}

void FWDPendingRequestProcessor::normalHandling(bool fromNotification)
{
    const NS::Ref<FWDSettings> store = FWDSharedSettings();
    bool changed = false;
    bool screenSaver = false;
    bool setup = false;
    QSet<quint64> seen;
    EPi13 request{};
    while (copyNextUnseenRequest(seen, &request)) {
        if (decideSetupAssistantRequest(&request)) {
            setup = true;
            break;
        }

        if (isNonBlocking(request)) {
            const FWRuleRef rule = ruleOrEvaluateAgain(request);
            if (!rule)
                continue;
            makeAutomatic(*rule, request, FWRuleOriginAutomaticIncoming, FWRuleLifetimePermanent,
                          FWRuleFilterActionDeny, FWRuleFilterActionDeny);
            FWDAddOrWidenAutomaticRule(rule, 0, FWRule::AllPortsLength);
            answer(request.requestIdentifier, kFWKVerdictEvaluateAgain);
            changed = true;
            notifyUsersOfBlockedIncomingConnection(request);
            continue;
        }

        const QString path = pathAt(request, 0).value_or(QString());
        if (isIncoming(request) || request.responsiblePID != 0 || request.path[0] == 0) {
            if (!FWDInitProgramPaths.contains(path))
                continue;
            const FWRuleRef rule = FWRuleInitWithPendingRequest(&request);
            if (!rule)
                continue;
            rule->setProfileModelObjectID(FWDActiveProfileIdentifier());
            const NS::Range ports = rule->portRange();
            const int notes = (ports.location == 22 && ports.length == 1) ? FWCHelpTextNoteLaunchdSSHPortOnly : 0;
            makeAutomatic(*rule, request, FWRuleOriginAutomaticIncoming, FWRuleLifetimePermanent,
                          FWRuleFilterActionDeny, FWRuleFilterActionDeny, notes);
            FWDAddOrWidenAutomaticRule(rule, ports.location, ports.length);
            store->updateKernelTablesRefreshingAddresses(false, false, nullptr);
            store->postChangesSoon();
            store->saveIfNeeded();
            notifyUsersOfBlockedIncomingConnection(request);
            continue;
        }

        if (!path.contains(QLatin1String("ScreenSaver"), Qt::CaseInsensitive))
            continue;
        const FWRuleRef rule = FWRuleInitWithPendingRequest(&request);
        if (!rule)
            continue;
        makeAutomatic(*rule, request, FWRuleOrigin(7), FWRuleLifetimeUntilQuit, FWRuleFilterActionDeny,
                      FWRuleFilterActionDeny);
        if (const FWRuleRef found = store->ruleEquivalentTo(rule.get())) {
            markUnapprovedEnabled(*found);
            noteUpdate(*store, found);
        } else {
            insert(*store, rule);
            changed = true;
        }
        screenSaver = true;
    }

    if (changed || screenSaver || setup) {
        store->updateKernelTablesRefreshingAddresses(screenSaver || setup, false, nullptr);
        store->postChangesSoon();
        store->saveIfNeeded();
    }
    if (screenSaver && hooks().openConfigurationURL)
        for (quint32 user : agentUsersFromHooks())
            hooks().openConfigurationURL(FWDScreenSaverReviewURL, user, 0.1);
    if (setup) {
        if (requestsRemain()) {
            NS::cancelPreviousPerformRequests(this, &FWDPendingRequestProcessor::processPendingRequests, QVariant());
            NS::performSelector(this, &FWDPendingRequestProcessor::processPendingRequests, QVariant(),
                                FWDPendingRequestRerunDelay);
            FWDRelayNotificationToAllUsers(FWDaemonTransactionDidFinishNotification);
        }
        return;
    }
    if (!fromNotification)
        return;
    if (requestsRemain())
        FWDRelayNotificationToAllUsers(FWDaemonTransactionDidFinishNotification);
}

void FWDPendingRequestProcessor::notifyUsersOfBlockedIncomingConnection(const EPi13& request)
{
    const FWConnectionAttemptRef attempt = FWConnectionAttempt::initWithConnectionAttempt(request, std::nullopt);
    const QVariantMap info{{FWConnectionAttemptKey, NS::wrap(attempt)}};
    for (quint32 user : agentUsersFromHooks())
        FWDRelayNotificationToUser(FWIncomingConnectionBlockedNotification, info, user);
}

// --- Setup Assistant ------------------------------------------------------------------------------------------------

bool FWDPendingRequestProcessor::isSetupAssistantRunning()
{
    if (m_setupAssistantPID == 0)
        return false;
    if (processExists(m_setupAssistantPID))
        return true;
    m_setupAssistantPID = 0;
    return false;
}

bool FWDPendingRequestProcessor::decideSetupAssistantRequest(const EPi13* request)
{
    if (!request || isIncoming(*request) || !isSetupAssistantRunning())
        return false;
    const FWRuleRef rule = FWRuleInitWithPendingRequest(request);
    if (!rule)
        return false;
    quint16 port = 0;
    const NS::Ref<FWIPAddress> address = ruleAddress(*request, &port);
    bool vendorServer = false;
    for (const QString& name : dnsNames(address.get()))
        if (nameInDomains(name, m_domainSuffixes))
            vendorServer = true;
    const FWRuleFilterAction action = vendorServer ? FWRuleFilterActionAllow : FWRuleFilterActionDeny;
    makeAutomatic(*rule, *request, FWRuleOrigin_OSUpdate, FWRuleLifetimeUntilQuit, action, action);

    const NS::Ref<FWDSettings> store = FWDSharedSettings();
    if (const FWRuleRef found = store->ruleEquivalentTo(rule.get())) {
        found->setOrigin(FWRuleOrigin_OSUpdate);
        markUnapprovedEnabled(*found);
        noteUpdate(*store, found);
    } else {
        insert(*store, rule);
        FWDProcessInfo::watchRule(rule, m_setupAssistantPID, 0);
    }
    return true;
}

bool FWDPendingRequestProcessor::reportSetupAssistantRule(const FWRuleRef& rule)
{
    if (!rule || rule->origin() != FWRuleOrigin_OSUpdate)
        return false;
    if (hooks().queueSetupAssistantRuleAlert)
        hooks().queueSetupAssistantRuleAlert(rule, rule->userID());
    return true;
}

void FWDPendingRequestProcessor::kernelMessageDidArrive(const QVariantMap& userInfo)
{
    bool ok = false;
    const qint64 pid = userInfo.value(FWKextMessageValueKey).toLongLong(&ok);
    if (!ok || pid <= 0 || pid > std::numeric_limits<qint32>::max())
        return;
    m_setupAssistantPID = qint32(pid);
    if (isSetupAssistantRunning() && hooks().setStallingAllConnections)
        hooks().setStallingAllConnections(false);
}

void FWDPendingRequestProcessor::observeKernelMessages()
{
    if (m_observing)
        return;
    m_observing = true;
    NS::NotificationCenter& center = NS::NotificationCenter::defaultCenter();
    center.addObserver(this, FWKextMessageNotification, nullptr,
                       [this](const NS::Notification& n) { kernelMessageDidArrive(n.userInfo()); });
    center.addObserver(this, FWKextNotification, nullptr, [this](const NS::Notification& n) {
        processPendingRequests(n.userInfo().value(FWKextNotificationFlagsKey, QVariant(0)));
    });
    center.addObserver(this, FWDUserDefaultsDidChangeNotification, nullptr,
                       [this](const NS::Notification& n) { userDefaultsDidChange(n.userInfo()); });
}

void FWDPendingRequestProcessor::stopObserving()
{
    if (!m_observing)
        return;
    m_observing = false;
    NS::NotificationCenter::defaultCenter().removeObserver(this);
}

void FWDPendingRequestProcessor::userDefaultsDidChange(const QVariantMap& changedKeys)
{
    if (!changedKeys.contains(FWDSilentModeEnabled))
        return;
    if (changedKeys.value(FWDSilentModeEnabled).toBool()) {
        processPendingRequests(QVariant());
    } else if (const NS::Ref<FWDSettings> store = FWDSharedSettings()) {
        store->disableSilentModeRules();
    }
    FWDRelayNotificationToAllUsers(FWDaemonTransactionDidFinishNotification);
}

// --- Session methods ------------------------------------------------------------------------------------------------

bool FWDConnectionAttemptIsVisibleToUser(quint32 ownerUserID, quint32 userID, bool ownerHasClientSession)
{
    return ownerUserID == userID || FWUserIDIsSystemAccount(ownerUserID) || !ownerHasClientSession;
}

bool FWDPendingRequestProcessor::isVisibleToUser(quint32 ownerUserID, quint32 userID)
{
    const bool hasSession = hooks().userHasClientSession && hooks().userHasClientSession(ownerUserID);
    return FWDConnectionAttemptIsVisibleToUser(ownerUserID, userID, hasSession);
}

QList<FWConnectionAttemptRef> FWDPendingRequestProcessor::pendingConnectionAttempts(std::optional<quint32> userID)
{
    QList<FWConnectionAttemptRef> attempts;
    if (globalDefault(FWDSilentModeEnabled).toBool() || isSetupAssistantRunning())
        return attempts;
    m_offeredRequests.clear();
    try {
        QSet<quint64> seen;
        EPi13 request{};
        while (copyNextUnseenRequest(seen, &request)) {
            if (isNonBlocking(request) || (userID && !isVisibleToUser(request.uid, *userID)))
                continue;
            m_offeredRequests.insert(request.requestIdentifier, {request.pid, request.responsiblePID, request.uid});
            const NS::Ref<FWIPAddress> address = FWPendingRequestAddress(request, nullptr, nullptr);
            std::optional<QStringList> names;
            if (address && !isIncoming(request)) {
                const QStringList known = dnsNames(address.get());
                if (!known.isEmpty())
                    names = known;
            }
            attempts.append(FWConnectionAttempt::initWithConnectionAttempt(request, names));
        }
    } catch (const std::exception& e) {
        FWDLogLine(NS::format("pendingConnectionAttempts: %@", exceptionText(e)));
    }
    return attempts;
}

std::optional<FWDPendingRequestProcessor::Offered> FWDPendingRequestProcessor::findPendingRequest(quint64 identifier)
{
    // Identifiers are never reused: the last offer's copy is as good as the queue's.
    if (const auto offered = m_offeredRequests.constFind(identifier); offered != m_offeredRequests.cend())
        return offered.value();
    QSet<quint64> seen;
    EPi13 request{};
    while (copyNextUnseenRequest(seen, &request)) {
        if (request.requestIdentifier == identifier)
            return Offered{request.pid, request.responsiblePID, request.uid};
    }
    return std::nullopt;
}

void FWDPendingRequestProcessor::replyToConnectionAttemptWithIdentifier(quint64 identifier, quint32 verdict,
                                                                        const FWRuleRef& rule, qint32 processID,
                                                                        qint32 viaProcessID,
                                                                        const FWDClientContact* caller)
{
    try {
        const std::optional<quint32> callerUID =
            hooks().userIDOfContact ? hooks().userIDOfContact(caller) : std::optional<quint32>();
        if (!callerUID) {
            FWDLogLine(NS::format("A reply to connection attempt %llu from an unknown session was refused",
                                  (unsigned long long)identifier));
            return;
        }
        const std::optional<Offered> found = findPendingRequest(identifier);
        if (found && !isVisibleToUser(found->ownerUserID, *callerUID)) {
            FWDLogLine(NS::format("A reply of user %u to connection attempt %llu of user %u was refused", *callerUID,
                                  (unsigned long long)identifier, found->ownerUserID));
            return;
        }
        if (!rule) {
            if (verdict != kFWKVerdictAllow && verdict != kFWKVerdictDeny && verdict != kFWKVerdictEvaluateAgain) {
                FWDLogLine(NS::format("A reply to connection attempt %llu with verdict %u was refused",
                                      (unsigned long long)identifier, verdict));
                return;
            }
            answer(identifier, verdict);
            m_offeredRequests.remove(identifier);
        } else {
            qint32 pid = 0;
            qint32 viaPid = 0;
            if (found) {
                pid = found->responsiblePID != 0 ? found->responsiblePID : found->pid;
                viaPid = found->responsiblePID != 0 ? found->pid : 0;
                if (pid != processID || viaPid != viaProcessID)
                    FWDLogLine(NS::format("A reply to connection attempt %llu claimed processes %d/%d; the "
                                          "request's %d/%d are used",
                                          (unsigned long long)identifier, processID, viaProcessID, pid, viaPid));
            } else {
                FWDLogLine(NS::format("Connection attempt %llu is no longer pending; its rule is kept as for "
                                      "an ended process",
                                      (unsigned long long)identifier));
            }

            if (!hooks().isAdministrator || !hooks().isAdministrator(*callerUID)) {
                const std::optional<quint32> owner = rule->userID();
                if (owner != callerUID) {
                    FWDLogLine(NS::format("A reply's rule for owner %@ is owned by user %u",
                                          owner ? QString::number(*owner) : QStringLiteral("(all users)"),
                                          *callerUID));
                    rule->setUserID(callerUID);
                }
            }

            // A rule until quit for a program that has already quit has ended: it is kept as a suggestion, and
            // the program's next run is asked again.
            const bool gone = !found || (pid != 0 && !processExists(pid) && (viaPid == 0 || !processExists(viaPid)));
            if (rule->lifetime() == FWRuleLifetimeUntilQuit && gone) {
                rule->setAction(FWRuleFilterActionNone);
                rule->setLifetime(FWRuleLifetimePermanent);
                rule->setApproved(false);
            }
            FWDSharedSettings()->addRule(rule, pid, viaPid, caller);
            m_offeredRequests.remove(identifier);
            if (found)
                answer(identifier, kFWKVerdictEvaluateAgain);
        }
        FWDRelayNotificationToAllUsers(FWDaemonTransactionDidFinishNotification);
    } catch (const std::exception& e) {
        FWDLogLine(NS::format("replyToConnectionAttemptWithIdentifier: %@", exceptionText(e)));
    }
}
