#include "FWDProfileSwitching.h"

#include "FWDLocalAddresses.h"
#include "FWDNetworkSignatureMonitor.h"
#include "FWDRelay.h"
#include "FWDSettings.h"
#include "FWDSystemPrograms.h"
#include "FWRuleDaemonExtensions.h"

#include "FWRemoteEndpoint.h"
#include "FWRule.h"
#include "FWSharedNotificationNames.h"

#include "foundation/Notification.h"

#include <QDateTime>
#include <QTimeZone>

namespace {

constexpr float kFiringScore = 1.0f;
constexpr float kProposalScore = 0.5f;
constexpr quint8 kStallAllRuleOrigin = 13;

NS::Date stallAllCreationDate()
{
    // 2012-09-25 00:00:00 +0200
    return NS::Date::fromQDateTime(QDateTime(QDate(2012, 9, 25), QTime(0, 0), QTimeZone(7200)));
}

struct StallAllRule {
    QString process;     // empty: any process
    FWRuleDirection direction;
    quint32 protocol;    // 0: any
    bool localNetwork;   // else any endpoint
    quint64 firstPort;
    quint64 portCount;   // 0: all ports
    FWRuleFilterAction action;
};

// What stays possible while every other connection waits: the system services that keep the network
// configured and names resolving.
QList<StallAllRule> stallAllRules()
{
    QList<StallAllRule> rules{
        {{}, FWRuleDirectionOutgoing, 0, false, 0, 0, FWRuleFilterActionAsk},
        {{}, FWRuleDirectionIncoming, 0, false, 0, 0, FWRuleFilterActionDeny},
        {{}, FWRuleDirectionIncoming, 6, false, 0, 0, FWRuleFilterActionAsk},
    };
    for (const QString& init : FWDInitProgramPaths)
        rules.append({init, FWRuleDirectionIncoming, 6, false, 0, 0, FWRuleFilterActionDeny});
    for (const QString& configuration : FWDNetworkConfigurationProgramPaths) {
        rules.append({configuration, FWRuleDirectionOutgoing, 0, true, 0, 0, FWRuleFilterActionAllow});
        rules.append({configuration, FWRuleDirectionIncoming, 0, true, 0, 0, FWRuleFilterActionAllow});
        rules.append({configuration, FWRuleDirectionIncoming, 17, false, 68, 1, FWRuleFilterActionAllow});
    }
    for (const QString& resolver : FWDNameResolverProgramPaths) {
        rules.append({resolver, FWRuleDirectionOutgoing, 0, false, 0, 0, FWRuleFilterActionDeny});
        rules.append({resolver, FWRuleDirectionOutgoing, 0, false, 5350, 2, FWRuleFilterActionAllow});
        rules.append({resolver, FWRuleDirectionOutgoing, 0, false, 53, 1, FWRuleFilterActionAllow});
        rules.append({resolver, FWRuleDirectionIncoming, 17, false, 1, 65535, FWRuleFilterActionAllow});
    }
    return rules;
}

FWRuleRef makeStallAllRule(const StallAllRule& row, const FWProfile* profile, const NS::Date& created)
{
    FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(
        row.localNetwork ? FWRemoteEndpoint::remoteEndpointLocalNetwork() : FWRemoteEndpoint::remoteEndpointAny(),
        row.direction);
    if (!row.process.isEmpty())
        rule->setProcessPath(row.process);
    rule->setProtocol(row.protocol);
    if (row.portCount)
        rule->setPortRange(NS::makeRange(row.firstPort, row.portCount));
    rule->setAction(row.action);
    rule->setUserID(std::nullopt);
    rule->setProfileModelObjectID(profile->modelObjectID());
    rule->setApproved(true);
    rule->setProtected(true);
    rule->setHidden(true);
    rule->setOrigin(FWRuleOrigin(kStallAllRuleOrigin));
    rule->setLifetime(FWRuleLifetimePermanent);
    rule->setFactoryID(0);
    rule->setCreationDate(created);
    return rule;
}

void scheduleProfilesSave()
{
    if (const auto& save = FWDSettings::hooks().scheduleSave)
        save();
}

bool ask(const std::function<bool()>& hook) { return hook && hook(); }

bool isBoolYes(const QVariant& value) { return value.typeId() == QMetaType::Bool && value.toBool(); }

// A stored number, as the preferences keep base identifiers; nullopt for anything else.
std::optional<quint64> numberValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toULongLong();
    default:
        return std::nullopt;
    }
}

bool isStallAllProfile(const NS::Ref<FWModelObject>& object)
{
    const auto profile = std::dynamic_pointer_cast<FWProfile>(object);
    return profile && profile->isHidden() && profile->name() == FWDProfileSwitching::StallAllProfileName;
}

FWProfileRef profileForIdentifier(const FWModelObjectIdentifierRef& identifier)
{
    if (!identifier)
        return nullptr;
    for (const auto& object : FWDSharedSettings()->modelObjectsForIdentifiers({identifier}))
        if (auto profile = std::dynamic_pointer_cast<FWProfile>(object))
            return profile;
    return nullptr;
}

} // namespace

FWNetworkTriggerRef FWDBestMatchingNetworkTrigger(const FWNetworkSignature* signature, bool considerDomain,
                                                  float* score)
{
    FWNetworkTriggerRef best;
    float bestScore = 0;
    if (signature) {
        for (const auto& object : FWDSharedSettings()->objectsOfClass(FWNetworkTrigger::classInfo())) {
            const auto trigger = std::dynamic_pointer_cast<FWNetworkTrigger>(object);
            if (!trigger || !trigger->networkSignature())
                continue;
            const float s = trigger->networkSignature()->accuracyOfMatchWithNetworkSignature(signature, considerDomain);
            if (s > bestScore) {
                bestScore = s;
                best = trigger;
            }
        }
    }
    if (score)
        *score = bestScore;
    return best;
}

FWDProfileSwitching::FWDProfileSwitching() = default;

FWDProfileSwitching::~FWDProfileSwitching() { stopObserving(); }

void FWDProfileSwitching::installSettingsHooks()
{
    FWDSettings::hooks().currentNetworkSignature = [this] { return currentNetworkSignature(); };
    FWDSettings::hooks().setLastFiredNetworkTrigger = [this](const FWModelObjectIdentifierRef& identifier) {
        setLastFiredNetworkTriggerIdentifier(identifier);
    };
}

void FWDProfileSwitching::startObserving()
{
    if (m_observing)
        return;
    m_observing = true;
    const auto monitor = FWDNetworkSignatureMonitor::sharedMonitor();
    m_observation = NS::NotificationCenter::defaultCenter().addObserver(
        FWDCurrentNetworkSignatureDidChangeNotification, monitor.get(),
        [this](const NS::Notification&) { _networkSignatureDidChange(); });
}

void FWDProfileSwitching::stopObserving()
{
    if (!m_observing)
        return;
    m_observing = false;
    NS::NotificationCenter::defaultCenter().removeObserver(m_observation);
    m_observation.reset();
}

FWProfileRef FWDProfileSwitching::activeProfile() const
{
    const FWModelObjectIdentifierRef identifier = FWDActiveProfileIdentifier();
    if (!identifier)
        return nullptr;
    return std::dynamic_pointer_cast<FWProfile>(FWDModelObjectForBaseIdentifier(identifier->baseIdentifier()));
}

void FWDProfileSwitching::activateProfile(const FWProfileRef& profile, const FWDClientContact* client)
{
    const NS::Ref<FWDSettings> store = FWDSharedSettings();
    store->setActiveProfileModelObjectIdentifier(profile ? profile->modelObjectID() : nullptr);
    store->disableSilentModeRulesIfSilentModeEnabled();
    FWDLocalAddresses::updateAllAddresses();
    store->updateKernelTables();
    scheduleProfilesSave();
    QVariantMap userInfo;
    if (profile)
        userInfo.insert(FWActiveProfileKey, NS::wrap(profile));
    FWDRelayNotification(FWActiveProfileDidChangeNotification, userInfo, std::nullopt, client);
}

FWProfileRef FWDProfileSwitching::_stallAnyConnectionProfile()
{
    const NS::Ref<FWDSettings> store = FWDSharedSettings();
    FWProfileRef profile;
    for (const auto& object : store->modelObjects())
        if (isStallAllProfile(object)) {
            profile = std::static_pointer_cast<FWProfile>(object);
            break;
        }
    const NS::Date created = stallAllCreationDate();
    if (!profile) {
        profile = NS::make<FWProfile>();
        profile->setName(StallAllProfileName);
        profile->setHidden(true);
        profile->setCreationDate(created);
        store->insertNewObject(profile);
    }
    for (const StallAllRule& row : stallAllRules()) {
        FWRuleRef rule = makeStallAllRule(row, profile.get(), created);
        if (!store->ruleEquivalentTo(rule.get(), 0, false, false))
            store->insertNewObject(rule);
    }
    return profile;
}

bool FWDProfileSwitching::isStallingAllConnections() const
{
    const FWProfileRef active = activeProfile();
    return active && isStallAllProfile(active);
}

void FWDProfileSwitching::setStallingAllConnections(bool stalling)
{
    const NS::Ref<FWDSettings> store = FWDSharedSettings();
    if (stalling) {
        const FWProfileRef stallAll = _stallAnyConnectionProfile();
        const FWModelObjectIdentifierRef active = FWDActiveProfileIdentifier();
        if (active && stallAll->modelObjectID() && active->baseIdentifier() == stallAll->modelObjectID()->baseIdentifier())
            return;
        m_profileBeforeStalling = active;
        FWDRuleSetSilentModeActionSuspended(true);
        store->setActiveProfileModelObjectIdentifier(stallAll->modelObjectID());
        store->updateKernelTables();
        return;
    }
    if (isStallingAllConnections()) {
        store->setActiveProfileModelObjectIdentifier(m_profileBeforeStalling);
        m_profileBeforeStalling.reset();
    }
    FWDRuleSetSilentModeActionSuspended(false);
    FWDLocalAddresses::updateAllAddresses();
    store->updateKernelTables();
}

void FWDProfileSwitching::showNetworkAlertForSignature(const FWNetworkSignatureRef& signature,
                                                       const FWProfileRef& proposedProfile)
{
    const FWProfileRef proposed = signature ? proposedProfile : nullptr;
    auto same = [](const NS::ObjectRef& a, const NS::ObjectRef& b) {
        return (!a && !b) || (a && b && a->isEqual(b.get()));
    };
    const bool changed = !same(signature, m_networkAlertSignature)
                         || !same(proposed, m_networkAlertProposedProfile);
    m_networkAlertSignature = signature;
    m_networkAlertProposedProfile = proposed;
    if (ask(m_hooks.isSetupAssistantRunning))
        return;
    if (ask(m_hooks.hasActiveAgent))
        setStallingAllConnections(bool(signature));
    if (changed)
        FWDRelayNotificationToAllUsers(FWNetworkDidChangeAlertRequestNotification);
}

void FWDProfileSwitching::setLastFiredNetworkTriggerIdentifier(const FWModelObjectIdentifierRef& identifier)
{
    if (identifier)
        m_lastFiredNetworkTriggerBaseID = identifier->baseIdentifier();
}

FWNetworkSignatureRef FWDProfileSwitching::currentNetworkSignature() const
{
    return FWDNetworkSignatureMonitor::sharedMonitor()->currentSignature();
}

FWNetworkTriggerRef FWDProfileSwitching::currentNetworkTrigger() const
{
    const FWNetworkSignatureRef signature = currentNetworkSignature();
    float score = 0;
    FWNetworkTriggerRef trigger = FWDBestMatchingNetworkTrigger(signature.get(), false, &score);
    return score >= kFiringScore ? trigger : nullptr;
}

void FWDProfileSwitching::_networkSignatureDidChange()
{
    const NS::Ref<FWDSettings> store = FWDSharedSettings();
    if (!isBoolYes(store->globalDefaults().value(FWAutomaticProfileSwitchingEnabled))) {
        showNetworkAlertForSignature(nullptr, nullptr);
        return;
    }
    const FWNetworkSignatureRef signature = currentNetworkSignature();
    if (!signature) {
        FWDRelayNotificationToAllUsers(FWNetworkSignatureDidChangeNotification);
        return;
    }
    FWDRelayNotificationToAllUsers(FWNetworkSignatureDidChangeNotification,
                                   {{FWCurrentNetworkSignatureKey, NS::wrap(signature)}});

    float score = 0;
    const FWNetworkTriggerRef best = FWDBestMatchingNetworkTrigger(signature.get(), false, &score);
    const bool fires = best && score >= kFiringScore;
    const quint64 firedID = fires && best->modelObjectID() ? best->modelObjectID()->baseIdentifier() : 0;
    if (m_lastValidNetworkSignature
        && m_lastValidNetworkSignature->accuracyOfMatchWithNetworkSignature(signature.get(), false) >= kFiringScore
        && firedID == m_lastFiredNetworkTriggerBaseID)
        return; // this network was handled already
    m_lastValidNetworkSignature = signature;

    if (fires) {
        m_lastFiredNetworkTriggerBaseID = firedID;
        FWProfileRef profile;
        if (best->updatesProfile()) {
            profile = profileForIdentifier(best->profileID());
            activateProfile(profile, nullptr);
        }
        best->setLastTriggered(NS::Date::now());
        scheduleProfilesSave();
        showNetworkAlertForSignature(nullptr, nullptr);
        QVariantMap userInfo{{FWNetworkSignatureKey, NS::wrap(signature)}, {FWNetworkTriggerKey, NS::wrap(best)}};
        if (profile)
            userInfo.insert(FWProfileKey, NS::wrap(profile));
        FWDRelayNotificationToAllUsers(FWPerformedAutomaticProfileChangeNotification, userInfo);
        return;
    }

    const std::optional<quint64> defaultBase =
        numberValue(store->globalDefaults().value(FWAutomaticProfileSwitchingDefaultProfile));
    if (const auto defaultProfile = defaultBase && *defaultBase
                                        ? std::dynamic_pointer_cast<FWProfile>(FWDModelObjectForBaseIdentifier(*defaultBase))
                                        : nullptr) {
        activateProfile(defaultProfile, nullptr);
        FWDRelayNotificationToAllUsers(FWPerformedAutomaticProfileChangeNotification,
                                       {{FWNetworkSignatureKey, NS::wrap(signature)}, {FWProfileKey, NS::wrap(defaultProfile)}});
        return;
    }

    float proposalScore = 0;
    const FWNetworkTriggerRef near = FWDBestMatchingNetworkTrigger(signature.get(), true, &proposalScore);
    FWProfileRef proposed;
    if (near && proposalScore >= kProposalScore)
        proposed = profileForIdentifier(near->profileID());
    showNetworkAlertForSignature(signature, proposed);
}
