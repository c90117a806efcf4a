#include "FWDDaemonParts.h"

#include "FWDClientContact.h"
#include "FWDConfigurationEnvironment.h"
#include "FWDConsoleUser.h"
#include "FWDDNSCache.h"
#include "FWDDNSSniffer.h"
#include "FWDDaemon.h"
#include "FWDGeneralAlerts.h"
#include "FWDLocalAddresses.h"
#include "FWDPendingRequestProcessor.h"
#include "FWDProcessInfo.h"
#include "FWDProfileSwitching.h"
#include "FWDSettings.h"
#include "FWDUserContext.h"
#include "FWDUserDefaults.h"
#include "FWDUserSessionHooks.h"
#include "FWDUserSessions.h"

#include "FWKCNotificationDispatcher.h"

#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "foundation/Values.h"

#include <memory>

namespace {

struct Parts {
    NS::Ref<FWDPendingRequestProcessor> pending;
    std::unique_ptr<FWDProfileSwitching> profiles;
    QList<NS::Ref<FWDDNSSniffer>> sniffers;
    std::vector<NS::NotificationCenter::Token> observations;
};

Parts& parts()
{
    static Parts p;
    return p;
}

void observe(const QString& name, const NS::Object* sender, NS::NotificationCenter::Callback callback)
{
    parts().observations.push_back(NS::NotificationCenter::defaultCenter().addObserver(name, sender, std::move(callback)));
}

QList<quint32> usersWithActiveAgent()
{
    QList<quint32> users;
    for (const FWDUserContextRef& context : FWDAllUserContexts())
        if (context->hasActiveAgent())
            users.append(context->userID());
    return users;
}

bool userHasClientSession(quint32 uid) { return FWDAquaSessionUserIDs().value(uid) > 0; }

QVariantMap consoleUserInfo(quint32 uid, const QString& name)
{
    return {{QStringLiteral("uid"), uid}, {QStringLiteral("name"), name}};
}

void wireStartUp(FWDDaemon& daemon)
{
    FWDDaemonHooks& h = FWDDaemon::hooks();
    h.startResponsibleProcessResolver = [] { FWDResponsibleProcessResolver::start(); };
    h.observeDNSCache = [] {
        NS::Ref<FWDDNSCache> cache = FWDDNSCache::defaultCache();
        FWDDNSCacheInstallKernelTableSources(cache);
        // New or removed names change the addresses of host-name and domain rules: the store re-encodes.
        auto namesChanged = [](const NS::Notification& n) {
            FWDSettings::shared()->dnsNamesDidChange(FWDDNSCache::namesOfNotification(n));
        };
        observe(FWDDNSCacheDidModifyNamesNotification, cache.get(), namesChanged);
        observe(FWDDNSCacheDidRemoveNamesNotification, cache.get(), namesChanged);
    };
    h.startDNSSniffers = [] { parts().sniffers = FWDDNSSniffer::startDefaultSniffers(); };
    h.startLocalAddressMonitoring = [] {
        FWDInstallLocalAddressSources();
        FWDLocalAddresses::startMonitoring();
    };
    h.startConsoleUserWatch = [&daemon] {
        if (!FWDStartConsoleUserWatch(daemon.self()))
            return false;
        FWDUserSessions::shared().observe(&daemon);
        return true;
    };
    h.observeAgentsAndProcesses = [] {
        observe(FWDProcessDidExitNotification, nullptr, FWDProcessInfo::processesDidExitNotification);
    };
    h.processPendingRequests = [](quint32 flags) { parts().pending->processPendingRequests(QVariant(flags)); };
    h.kernelMessageDidArrive = [](qint32 pid) {
        parts().pending->kernelMessageDidArrive(QVariantMap{{FWKextMessageValueKey, pid}});
    };
    h.copyConsoleUser = []() -> std::optional<std::pair<quint32, QString>> {
        quint32 uid = 0;
        quint32 gid = 0;
        const QString name = FWDCopyConsoleUser(&uid, &gid);
        if (name.isEmpty())
            return std::nullopt;
        return std::make_pair(uid, name);
    };
    h.consoleUserDidChange = [](quint32 uid, const QString& name) {
        FWDUserSessions::shared().consoleUserDidChange(consoleUserInfo(uid, name));
    };
    h.observeLocalAddresses = [&daemon] {
        observe(FWLocalAddressesDidChangeNotification, FWDLocalAddresses::notificationSender(),
                [&daemon](const NS::Notification& n) {
                    daemon.localAddressesDidChange(n.userInfo().contains(QStringLiteral("DNS")));
                });
    };
    h.observeNetworkSignature = [] { parts().profiles->startObserving(); };
    h.observeUserDefaults = [] {
        observe(FWDUserDefaultsDidChangeNotification, nullptr,
                [](const NS::Notification& n) { parts().pending->userDefaultsDidChange(n.userInfo()); });
    };
    h.updateAllLocalAddresses = [] { FWDLocalAddresses::updateAllAddresses(); };
}

void wireSessions()
{
    FWDSessionHooks& s = FWDClientContact::hooks();
    s.pendingConnectionAttempts = [](FWDClientContact& contact) {
        QVariantList attempts;
        for (const FWConnectionAttemptRef& attempt : parts().pending->pendingConnectionAttempts(contact.userID()))
            attempts.append(NS::wrap(attempt));
        return attempts;
    };
    s.replyToConnectionAttempt = [](FWDClientContact& contact, quint64 identifier, quint32 verdict,
                                    const NS::Ref<FWRule>& rule, qint32 pid, qint32 viaPid) {
        parts().pending->replyToConnectionAttemptWithIdentifier(identifier, verdict, rule, pid, viaPid, &contact);
    };
    s.pendingAlertParameters = [](FWDClientContact& contact) -> NS::Ref<FWDistributedObject> {
        return FWDPendingAlertParameters(contact.userID());
    };
    s.replyToAlert = [](FWDClientContact& contact, qint32 identifier, qint32 result) {
        FWDReplyToAlertWithIdentifier(contact.userID(), identifier, result);
    };
    s.agentDidBecomeActive = [](quint32 uid) {
        if (FWDUserContextRef context = FWDUserContextForUserID(uid))
            context->agentDidBecomeActive();
    };
    s.agentDidResignActive = [](quint32 uid) {
        if (FWDUserContextRef context = FWDUserContextForUserID(uid))
            context->agentDidResignActive();
    };
    s.userDidLogOut = [](quint32 uid) { FWDUserSessions::shared().userDidLogOut(uid); };
    s.activateProfile = [](FWDClientContact& contact, const NS::Ref<FWProfile>& profile) {
        parts().profiles->activateProfile(profile, &contact);
    };
    s.activeProfile = [] { return parts().profiles->activeProfile(); };
    s.currentNetworkAlertSignature = [] { return parts().profiles->networkAlertSignature(); };
    s.currentNetworkAlertProposedProfile = [] { return parts().profiles->networkAlertProposedProfile(); };
    s.dismissNetworkAlert = [] { parts().profiles->dismissNetworkAlert(); };
    s.currentNetworkSignature = [] { return parts().profiles->currentNetworkSignature(); };
    s.currentNetworkTrigger = [] { return parts().profiles->currentNetworkTrigger(); };
    s.DNSNamesForAddress = [](const NS::Ref<FWIPAddress>& address) {
        QVariantList names;
        if (address)
            for (const QString& name : FWDDNSCache::defaultCache()->namesForAddress(address.get()))
                names.append(name);
        return names;
    };
}

void wirePendingRequests()
{
    FWDPendingRequestHooks& h = FWDPendingRequestHooksShared();
    h.dnsNamesForAddress = [](const FWIPAddress& address) {
        return FWDDNSCache::defaultCache()->namesForAddress(&address);
    };
    h.activeAgentUserCount = FWDActiveAgentUserCount;
    h.usersWithActiveAgent = usersWithActiveAgent;
    h.openConfigurationURL = [](const QString& url, quint32 uid, double delay) {
        FWDUserSessions::shared().openConfigurationURL(url, uid, delay);
    };
    h.queueSetupAssistantRuleAlert = [](const FWRuleRef&, std::optional<quint32> owner) {
        FWDRaiseGeneralAlert(FWDAlertSetupAssistantRuleEnded, std::nullopt, owner);
    };
    h.setStallingAllConnections = [](bool stalling) { parts().profiles->setStallingAllConnections(stalling); };
    h.isAdministrator = FWDUserIsAdministrator;
    h.userIDOfContact = [](const FWDClientContact* contact) -> std::optional<quint32> {
        if (!contact)
            return std::nullopt;
        return contact->userID();
    };
    h.userHasClientSession = userHasClientSession;
}

void wireUsersAndProfiles()
{
    FWDUserSessionHooks& u = FWDUserSessionHooks::shared();
    FWDUserSessionHooks::useConfigurationFiles(u);
    u.userHasClientSession = userHasClientSession;
    u.isNewNetworkAlertPending = [] { return parts().profiles->networkAlertSignature() != nullptr; };
    u.isSetupAssistantRunning = [] { return parts().pending->isSetupAssistantRunning(); };
    u.setStallingAllConnections = [](bool stalling) { parts().profiles->setStallingAllConnections(stalling); };

    FWDProfileSwitchingHooks& ps = parts().profiles->hooks();
    ps.isSetupAssistantRunning = [] { return parts().pending->isSetupAssistantRunning(); };
    ps.hasActiveAgent = [] { return FWDActiveAgentUserCount() > 0; };
    parts().profiles->installSettingsHooks();

    FWDConfigurationEnvironment& env = FWDConfigurationEnvironment::shared();
    env.raiseAlert = [](int code, const QVariantMap& information, std::optional<quint32> userID) {
        FWDRaiseGeneralAlert(code, information, userID);
    };
    // Whose agents are active comes from the user contexts, which count every agent of a user.
    env.allUserContexts = [] {
        std::vector<FWDKnownUser> users;
        for (const FWDUserContextRef& context : FWDAllUserContexts())
            users.push_back(FWDKnownUser{context->userID(), context->hasActiveAgent()});
        return users;
    };

    FWDSettingsHooks& store = FWDSettings::hooks();
    store.watchRule = [](const FWRuleRef& rule, qint32 pid, qint32 viaPid) { FWDProcessInfo::watchRule(rule, pid, viaPid); };
    store.reportEndingRule = [](const FWRuleRef& rule) { parts().pending->reportSetupAssistantRule(rule); };
}

} // namespace

void FWDWireDaemonParts(FWDDaemon& daemon)
{
    Parts& p = parts();
    if (!p.pending)
        p.pending = NS::make<FWDPendingRequestProcessor>();
    if (!p.profiles)
        p.profiles = std::make_unique<FWDProfileSwitching>();
    // The daemon's own values from its settings file; what the file does not set keeps its default.
    const FWDDaemonSettingValues values =
        FWDDaemonSettingValues::read(NS::Paths::resolve(QString::fromLatin1(kFWDSettingsPath)));
    if (values.unregisteredSessionLimit)
        daemon.setUnregisteredSessionLimit(*values.unregisteredSessionLimit);
    if (values.generalAlertQueueLimit)
        FWDUserSessionSettings::shared().alertQueueLimit = *values.generalAlertQueueLimit;
    if (values.setupAssistantDomainSuffixes)
        p.pending->setSetupAssistantDomainSuffixes(*values.setupAssistantDomainSuffixes);
    if (values.configurationFileLimit)
        FWDConfigurationEnvironment::shared().maximumFileSize = *values.configurationFileLimit;
    wireStartUp(daemon);
    wireSessions();
    wirePendingRequests();
    wireUsersAndProfiles();
}

FWDPendingRequestProcessor* FWDSharedPendingRequestProcessor() { return parts().pending.get(); }
FWDProfileSwitching* FWDSharedProfileSwitching() { return parts().profiles.get(); }
