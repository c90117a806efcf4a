#include "FWRuleDaemonExtensions.h"

#include "FWDUserDefaults.h"

#include "FWDSettings.h"
#include "FWGeneratedHelpText.h"
#include "FWProfile.h"
#include "FWRemoteEndpoint.h"

#include "foundation/Format.h"
#include "foundation/NotificationCenter.h"

#include <mutex>

namespace {

const FWRule* asRule(const FWModelObject* object)
{
    return object && object->isKindOfClass(FWRule::classInfo()) ? static_cast<const FWRule*>(object) : nullptr;
}

// A null string matches only a null string; QString alone would take null and empty as equal.
bool sameString(const QString& a, const QString& b) { return a.isNull() == b.isNull() && a == b; }

// The silent-mode action, read once from the global preferences.
struct SilentModeCache {
    std::mutex lock;
    bool cached = false;
    quint8 action = 0;
    bool suspended = false;
};
SilentModeCache& silentMode()
{
    static SilentModeCache cache;
    return cache;
}

FWRuleRef builtInRule(qint32 direction, const NS::Ref<FWIPAddressSet>& addresses, quint32 protocol)
{
    FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithIPAddressSet(addresses),
                                                    direction);
    rule->setUserID(0u);
    rule->setHidden(true);
    rule->setApproved(true);
    rule->setProtected(true);
    rule->setFactoryID(1);
    rule->setAction(FWRuleFilterActionAllow);
    rule->setProtocol(protocol);
    return rule;
}

} // namespace

bool FWDIsDeleted(const FWModelObject* object)
{
    const FWRule* rule = asRule(object);
    return rule && rule->isDeleted();
}

bool FWDIsHidden(const FWModelObject* object)
{
    const FWRule* rule = asRule(object);
    return rule && rule->isHidden();
}

FWRuleLifetime FWDLifetime(const FWModelObject* object)
{
    const FWRule* rule = asRule(object);
    return rule ? rule->lifetime() : FWRuleLifetimePermanent;
}

bool FWDIsTransient(const FWModelObject* object)
{
    if (const FWRule* rule = asRule(object)) {
        switch (rule->lifetime()) {
        case FWRuleLifetimeUntilQuit:
        case FWRuleLifetimeUntilLogout:
        case FWRuleLifetimeUntilRestart:
            return true;
        default:
            break;
        }
        if (rule->origin() == FWRuleOriginAutomaticIncoming || quint8(rule->origin()) == 11)
            return true;
        return rule->isProtected() && rule->factoryID() == 0;
    }
    if (object && object->isKindOfClass(FWProfile::classInfo()))
        return static_cast<const FWProfile*>(object)->isHidden();
    return false;
}

bool FWDHasSameProcess(const FWRule* a, const FWRule* b)
{
    return sameString(a->processPath(), b->processPath()) && sameString(a->viaProcessPath(), b->viaProcessPath()) &&
           sameString(a->moduleName(), b->moduleName());
}

bool FWDIsEquivalentRule(const FWRule* a, const FWRule* b, qint32 flagMask, bool ignoringOwner,
                         bool looseActionAndLifetime)
{
    if (!a || !b)
        return false;
    // The unlocked scalar fields first: most candidates differ there. The result does not depend on the order.
    if ((a->flags() ^ b->flags()) & ~flagMask)
        return false;
    if (a->direction() != b->direction() || a->protocol() != b->protocol() || a->monitor() != b->monitor())
        return false;
    if (a->action() != b->action() &&
        !(looseActionAndLifetime && (a->action() == FWRuleFilterActionNone || b->action() == FWRuleFilterActionNone)))
        return false;
    if (!looseActionAndLifetime && a->lifetime() != b->lifetime())
        return false;
    if (!ignoringOwner && a->userID() != b->userID())
        return false;
    if (!(a->portRange() == b->portRange()))
        return false;
    const FWModelObjectIdentifierRef pa = a->profileModelObjectID(), pb = b->profileModelObjectID();
    if (pa != pb && !(pa && pb && pa->isEqual(pb.get())))
        return false;
    if (!FWDHasSameProcess(a, b))
        return false;
    const FWRemoteEndpointRef ea = a->remoteEndpoint(), eb = b->remoteEndpoint();
    return ea == eb || (ea && eb && ea->isEqual(eb.get()));
}

bool FWDIsEquivalentRule(const FWRule* a, const FWRule* b)
{
    return FWDIsEquivalentRule(a, b, FWDEquivalenceDefaultFlagMask, false, false);
}

bool FWDIsInActiveProfile(const FWRule* rule)
{
    const FWModelObjectIdentifierRef profile = rule->profileModelObjectID();
    if (!profile)
        return true;
    const FWModelObjectIdentifierRef active = FWDActiveProfileIdentifier();
    return active && active.get() == profile.get();
}

quint8 FWDEffectiveAction(const FWRule* rule)
{
    if (rule->isInformational() || rule->isDisabled() || !FWDIsInActiveProfile(rule))
        return 0;
    if (rule->action() != FWRuleFilterActionNone || rule->suggestionType() != 3)
        return rule->action();
    static std::once_flag observing;
    std::call_once(observing, [] {
        NS::NotificationCenter::defaultCenter().addObserver(
            FWDUserDefaultsDidChangeNotification, nullptr,
            [](const NS::Notification& notification) { FWDRuleUserDefaultsDidChange(notification.userInfo()); });
    });
    SilentModeCache& cache = silentMode();
    std::lock_guard guard(cache.lock);
    if (!cache.cached) {
        const QVariantMap& defaults = FWDSharedSettings()->globalDefaults();
        cache.action = defaults.value(QStringLiteral("SilentModeEnabled")).toBool()
                           ? quint8(defaults.value(QStringLiteral("SilentModeAction")).toLongLong())
                           : 0;
        cache.cached = true;
    }
    return cache.suspended ? 0 : cache.action;
}

void FWDRuleUserDefaultsDidChange(const QVariantMap& changedKeys)
{
    if (!changedKeys.contains(QStringLiteral("SilentModeEnabled")) &&
        !changedKeys.contains(QStringLiteral("SilentModeAction")))
        return;
    SilentModeCache& cache = silentMode();
    std::lock_guard guard(cache.lock);
    cache.cached = false;
}

void FWDRuleSetSilentModeActionSuspended(bool suspended)
{
    SilentModeCache& cache = silentMode();
    std::lock_guard guard(cache.lock);
    cache.suspended = suspended;
}

bool FWDRuleSilentModeActionSuspended()
{
    SilentModeCache& cache = silentMode();
    std::lock_guard guard(cache.lock);
    return cache.suspended;
}

FWRuleRef FWDBuiltInLoopbackRule(qint32 direction)
{
    return builtInRule(direction, FWIPAddressSet::loopbackAddresses(), 0);
}

FWRuleRef FWDBuiltInUDPZeroAddressRule(qint32 direction)
{
    return builtInRule(direction, FWIPAddressSet::zeroAddresses(), 17);
}

FWRuleRef FWDBuiltInTCPZeroAddressRule(qint32 direction)
{
    return builtInRule(direction, FWIPAddressSet::zeroAddresses(), 6);
}

QString FWDGeneratedHelpTextForAutomaticRule(const std::optional<NS::Date>& date, const FWRule& rule,
                                             const QString& peer, int action)
{
    return FWCGeneratedHelpTextForRuleWithoutNotes(date, rule, peer, action);
}

void FWDCleanUpDecodedEndpoint(FWRemoteEndpoint* endpoint)
{
    if (!endpoint)
        return;
    switch (endpoint->type()) {
    case FWRemoteEndpointTypeAny:
    case FWRemoteEndpointTypeLocalNetIPv4:
    case FWRemoteEndpointTypeLocalNetIPv6:
    case FWRemoteEndpointTypeMulticastIPv4:
    case FWRemoteEndpointTypeMulticastIPv6:
    case FWRemoteEndpointTypeBroadcast:
    case FWRemoteEndpointTypeBonjour:
    case FWRemoteEndpointTypeDNSServers:
        endpoint->setIpAddressSet(nullptr);
        break;
    case FWRemoteEndpointTypeIPRange:
        if (!endpoint->ipAddressSet())
            FWDLogLine(NS::format("Address-range endpoint without addresses: %@", endpoint));
        break;
    default:
        break;
    }
}

QString FWDInvalidFieldsOfModelObject(const FWModelObject* object)
{
    if (!object)
        return QStringLiteral("no object");
    const FWRule* rule = asRule(object);
    if (!rule)
        return {};
    const FWModelObjectIdentifierRef identifier = rule->modelObjectID();
    const QString name = identifier ? NS::format("rule %llu (version %llu)", identifier->baseIdentifier(),
                                                 identifier->version())
                                    : QStringLiteral("new rule");
    auto bad = [&](const char* field, qint64 value) {
        return NS::format("%@: %s %lld is out of range", name, field, value);
    };
    if (rule->direction() != FWRuleDirectionIncoming && rule->direction() != FWRuleDirectionOutgoing)
        return bad("direction", rule->direction());
    const NS::Range ports = rule->portRange();
    if (ports.location > 65535)
        return bad("first port", qint64(ports.location));
    if (ports.length < 1 || ports.length > FWRule::AllPortsLength - ports.location)
        return bad("port count", qint64(ports.length));
    if (rule->protocol() > 255)
        return bad("protocol", rule->protocol());
    if (rule->lifetime() > FWRuleLifetimeUntilRestart)
        return bad("lifetime", rule->lifetime());
    if (rule->action() > FWRuleFilterActionAsk)
        return bad("action", rule->action());
    if (rule->monitor() > FWRuleMonitorActionNotify)
        return bad("monitor action", rule->monitor());
    if (rule->logging() > FWRuleLoggingOff)
        return bad("logging", rule->logging());
    if (quint8(rule->origin()) > FWRuleOrigin_OSUpdate)
        return bad("origin", quint8(rule->origin()));
    if (const FWRemoteEndpointRef endpoint = rule->remoteEndpoint(); endpoint && endpoint->type() > FWRemoteEndpointTypeLast)
        return bad("endpoint type", endpoint->type());
    return {};
}
