#include "FWCCoreRuleProxy.h"

#include "FWCDestination.h"
#include "FWCVersionLog.h"

#include "QVModelObjectContext.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Null.h"

#include <algorithm>

NS_DEFINE_CLASS(FWCCoreRuleProxy, 0)

namespace {

FWCCoreRuleProxy::DestinationConversion& conversion()
{
    static FWCCoreRuleProxy::DestinationConversion value;
    return value;
}

NS::ObjectRef destinationForEndpoint(const NS::Ref<FWRemoteEndpoint>& endpoint)
{
    if (conversion().destinationWithRemoteEndpoint)
        return conversion().destinationWithRemoteEndpoint(endpoint);
    return endpoint;
}

NS::Ref<FWRemoteEndpoint> endpointForDestination(const NS::ObjectRef& destination)
{
    if (conversion().remoteEndpointOfDestination)
        return conversion().remoteEndpointOfDestination(destination);
    if (!destination)
        return nullptr;
    if (auto endpoint = std::dynamic_pointer_cast<FWRemoteEndpoint>(destination))
        return endpoint;
    try {
        return NS::unwrap<FWRemoteEndpoint>(destination->valueForKey(QStringLiteral("remoteEndpoint")));
    } catch (const NS::Exception&) {
        return nullptr;
    }
}

std::optional<NS::Date> dateOf(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<NS::Date>())
        return value.value<NS::Date>();
    return std::nullopt;
}

} // namespace

void FWCCoreRuleProxy::setDestinationConversion(DestinationConversion value) { conversion() = std::move(value); }
FWCCoreRuleProxy::DestinationConversion FWCCoreRuleProxy::destinationConversion() { return conversion(); }

namespace {

// Rules hand out the app's destination objects over the shared endpoints. Connected when the library's
// objects are initialised, so the app and every program that links the proxies read FWCDestination; a
// destination gives its endpoint back through its "remoteEndpoint" key.
[[maybe_unused]] const bool destinationsConnected = [] {
    FWCCoreRuleProxy::setDestinationConversion(
        {[](const NS::Ref<FWRemoteEndpoint>& endpoint) -> NS::ObjectRef {
             return FWCDestination::destinationWithRemoteEndpoint(endpoint);
         },
         {}});
    return true;
}();

} // namespace

// --- value mappings ------------------------------------------------------------------------------------------

qint64 FWCCoreRuleProxy::appActionForCoreAction(quint8 action)
{
    switch (action) {
    case FWRuleFilterActionNone:
        return FWCRuleActionNone;
    case FWRuleFilterActionAllow:
        return FWCRuleActionAllow;
    case FWRuleFilterActionDeny:
        return FWCRuleActionDeny;
    case FWRuleFilterActionAsk:
        return FWCRuleActionAsk;
    default:
        FWCLogWithVersion(NS::format("Internal error: undefined filter action %d", int(action)));
        return FWCRuleActionNone;
    }
}

FWRuleFilterAction FWCCoreRuleProxy::coreActionForAppAction(qint64 action)
{
    switch (action) {
    case FWCRuleActionAllow:
        return FWRuleFilterActionAllow;
    case FWCRuleActionDeny:
        return FWRuleFilterActionDeny;
    case FWCRuleActionAsk:
        return FWRuleFilterActionAsk;
    default:
        return FWRuleFilterActionNone;
    }
}

qint64 FWCCoreRuleProxy::appDirectionForCoreDirection(qint32 direction)
{
    return direction == FWRuleDirectionIncoming ? FWCRuleDirectionIncoming : FWCRuleDirectionOutgoing;
}

qint32 FWCCoreRuleProxy::coreDirectionForAppDirection(qint64 direction)
{
    return direction == FWCRuleDirectionIncoming ? FWRuleDirectionIncoming : FWRuleDirectionOutgoing;
}

qint64 FWCCoreRuleProxy::appLifetimeForCoreLifetime(quint8 lifetime) { return lifetime >= 1 && lifetime <= 5 ? lifetime : 0; }

FWRuleLifetime FWCCoreRuleProxy::coreLifetimeForAppLifetime(qint64 lifetime)
{
    return lifetime >= 1 && lifetime <= 5 ? FWRuleLifetime(lifetime) : FWRuleLifetimePermanent;
}

qint64 FWCCoreRuleProxy::appOriginForCoreOrigin(quint8 origin)
{
    if (origin >= 1 && origin <= 12)
        return origin;
    if (origin == 14 || origin == 15)
        return origin - 1;
    return 0;
}

FWRuleOrigin FWCCoreRuleProxy::coreOriginForAppOrigin(qint64 origin)
{
    if (origin >= 1 && origin <= 12)
        return FWRuleOrigin(origin);
    if (origin == 13 || origin == 14)
        return FWRuleOrigin(origin + 1);
    return FWRuleOriginUnknown;
}

quint32 FWCCoreRuleProxy::coreProtocolForAppProtocol(quint64 protocol) { return quint32(std::min<quint64>(protocol, 255)); }

NS::Range FWCCoreRuleProxy::corePortRangeForAppPortRange(NS::Range range)
{
    const quint64 start = std::min<quint64>(range.location, AllPortsLength);
    const quint64 end = range.length > AllPortsLength - start ? AllPortsLength : start + range.length;
    if (end <= start)
        return NS::Range{0, AllPortsLength};
    return NS::Range{start, end - start};
}

// --- life cycle ----------------------------------------------------------------------------------------------

void FWCCoreRuleProxy::initWithModelObjectIdentifier(const QVariant&)
{
    auto rule = NS::make<FWRule>();
    rule->setOrigin(FWRuleOriginFWC);
    initWithCoreModelObject(rule);
}

void FWCCoreRuleProxy::initWithCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject)
{
    FWCRule::initWithModelObjectIdentifier(QVariant());
    m_rule = std::dynamic_pointer_cast<FWRule>(coreModelObject);
}

void FWCCoreRuleProxy::setCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject)
{
    m_rule = std::dynamic_pointer_cast<FWRule>(coreModelObject);
    m_destination.reset();
    m_destinationCached = false;
}

void FWCCoreRuleProxy::replaceCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject)
{
    FWCReplaceCoreModelObject(*this, coreModelObject);
}

QVariant FWCCoreRuleProxy::modelObjectIdentifier() const { return FWCProxyModelObjectIdentifier(m_rule.get(), this); }

NS::ObjectRef FWCCoreRuleProxy::copy() const
{
    auto proxy = std::dynamic_pointer_cast<FWCCoreRuleProxy>(NS::ClassRegistry::instantiate(className()));
    if (!proxy)
        proxy = NS::make<FWCCoreRuleProxy>();
    proxy->initWithCoreModelObject(m_rule ? std::static_pointer_cast<FWModelObject>(m_rule->copy()) : nullptr);
    proxy->setProfile(m_profile);
    return proxy;
}

// --- properties ----------------------------------------------------------------------------------------------

QVariant FWCCoreRuleProxy::userID() const
{
    if (!m_rule || !m_rule->userID())
        return {};
    return QVariant(quint32(*m_rule->userID()));
}

void FWCCoreRuleProxy::setUserID(const QVariant& userID)
{
    const QVariant normalized = normalizedUserID(userID);
    change("userID", [&] {
        m_rule->setUserID(normalized.isValid() ? std::optional<quint32>(normalized.toUInt()) : std::nullopt);
    });
}

qint64 FWCCoreRuleProxy::factoryIdentifier() const { return m_rule ? qint64(m_rule->factoryID()) : 0; }
void FWCCoreRuleProxy::setFactoryIdentifier(qint64 value)
{
    change("factoryIdentifier", [&] { m_rule->setFactoryID(quint32(quint64(value) & 0xffffffffu)); });
}

qint64 FWCCoreRuleProxy::origin() const { return appOriginForCoreOrigin(m_rule ? quint8(m_rule->origin()) : 0); }
void FWCCoreRuleProxy::setOrigin(qint64 value) { change("origin", [&] { m_rule->setOrigin(coreOriginForAppOrigin(value)); }); }

quint64 FWCCoreRuleProxy::semanticIdentifier() const
{
    return m_rule && m_rule->modelObjectID() ? m_rule->modelObjectID()->version() : 0;
}

void FWCCoreRuleProxy::setSemanticIdentifier(quint64 value)
{
    change("semanticIdentifier", [&] {
        const quint64 base = m_rule->modelObjectID() ? m_rule->modelObjectID()->baseIdentifier() : 0;
        m_rule->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, value));
    });
}

QString FWCCoreRuleProxy::processPath() const { return m_rule ? m_rule->processPath() : QString(); }
void FWCCoreRuleProxy::setProcessPath(const QString& value) { change("processPath", [&] { m_rule->setProcessPath(value); }); }
QString FWCCoreRuleProxy::viaProcessPath() const { return m_rule ? m_rule->viaProcessPath() : QString(); }
void FWCCoreRuleProxy::setViaProcessPath(const QString& value)
{
    change("viaProcessPath", [&] { m_rule->setViaProcessPath(value); });
}

NS::ObjectRef FWCCoreRuleProxy::destination() const
{
    if (!m_rule)
        return nullptr;
    if (!m_destinationCached) {
        m_destination = destinationForEndpoint(m_rule->remoteEndpoint());
        m_destinationCached = true;
    }
    return m_destination;
}

void FWCCoreRuleProxy::setDestination(const NS::ObjectRef& value)
{
    change("destination", [&] {
        m_destination = value;
        m_destinationCached = true;
        m_rule->setRemoteEndpoint(endpointForDestination(value));
    });
}

void FWCCoreRuleProxy::setProfile(const NS::ObjectRef& value)
{
    NS::Ref<FWCProfile> profile = std::dynamic_pointer_cast<FWCProfile>(value);
    if (value && !profile)
        FWCLogWithVersion(NS::format("Profile in rule %@ not set because it is of class %@", NS::wrap(self()),
                                     value->className()));
    if (profile == m_profile)
        return;
    changeValue(QStringLiteral("profile"), [&] { m_profile = profile; });
    if (!m_rule)
        return;
    if (!profile)
        m_rule->setProfileModelObjectID(nullptr);
    else if (auto proxy = std::dynamic_pointer_cast<FWCCoreProfileProxy>(profile))
        m_rule->setProfileModelObjectID(proxy->coreProfile() ? proxy->coreProfile()->modelObjectID() : nullptr);
}

QString FWCCoreRuleProxy::helpText() const { return m_rule ? m_rule->factoryHelpText() : QString(); }
void FWCCoreRuleProxy::setHelpText(const QString& value) { change("helpText", [&] { m_rule->setFactoryHelpText(value); }); }
QString FWCCoreRuleProxy::customHelpText() const { return m_rule ? m_rule->customHelpText() : QString(); }
void FWCCoreRuleProxy::setCustomHelpText(const QString& value)
{
    change("customHelpText", [&] { m_rule->setCustomHelpText(value); });
}
QString FWCCoreRuleProxy::customRuleName() const { return m_rule ? m_rule->customName() : QString(); }
void FWCCoreRuleProxy::setCustomRuleName(const QString& value)
{
    change("customRuleName", [&] { m_rule->setCustomName(value); });
}
QString FWCCoreRuleProxy::moduleName() const { return m_rule ? m_rule->moduleName() : QString(); }
void FWCCoreRuleProxy::setModuleName(const QString& value) { change("moduleName", [&] { m_rule->setModuleName(value); }); }

QVariant FWCCoreRuleProxy::creationDate() const
{
    return m_rule && m_rule->creationDate().isValid() ? QVariant::fromValue(m_rule->creationDate()) : QVariant();
}

void FWCCoreRuleProxy::setCreationDate(const QVariant& value)
{
    // The shared rule keeps a date at all times: nil and invalid dates are not stored.
    const std::optional<NS::Date> date = dateOf(value);
    if (!date || !date->isValid())
        return;
    change("modificationDate", [&] { change("creationDate", [&] { m_rule->setCreationDate(*date); }); });
}

QVariant FWCCoreRuleProxy::modificationDate() const
{
    return m_rule && m_rule->modificationDate().isValid() ? QVariant::fromValue(m_rule->modificationDate()) : QVariant();
}

void FWCCoreRuleProxy::setModificationDate(const QVariant& value)
{
    const std::optional<NS::Date> date = dateOf(value);
    if (!date || !date->isValid())
        return;
    change("modificationDate", [&] { m_rule->setModificationDate(*date); });
}

QVariant FWCCoreRuleProxy::expiryDate() const
{
    return m_rule && m_rule->expiryDate() ? QVariant::fromValue(*m_rule->expiryDate()) : QVariant();
}

void FWCCoreRuleProxy::setExpiryDate(const QVariant& value)
{
    std::optional<NS::Date> date = dateOf(value);
    if (date && !date->isValid())
        date.reset();
    change("expiryDate", [&] { m_rule->setExpiryDate(date); });
}

bool FWCCoreRuleProxy::isApproved() const { return m_rule && m_rule->isApproved(); }
void FWCCoreRuleProxy::setApproved(bool value) { change("approved", [&] { m_rule->setApproved(value); }); }
bool FWCCoreRuleProxy::isEnabled() const { return !(m_rule && m_rule->isDisabled()); }
void FWCCoreRuleProxy::setEnabled(bool value) { change("enabled", [&] { m_rule->setDisabled(!value); }); }
bool FWCCoreRuleProxy::isProtected() const { return m_rule && m_rule->isProtected(); }
void FWCCoreRuleProxy::setProtected(bool value) { change("protected", [&] { m_rule->setProtected(value); }); }
bool FWCCoreRuleProxy::isHidden() const { return m_rule && m_rule->isHidden(); }
void FWCCoreRuleProxy::setHidden(bool value) { change("hidden", [&] { m_rule->setHidden(value); }); }
bool FWCCoreRuleProxy::isDeleted() const { return m_rule && m_rule->isDeleted(); }
void FWCCoreRuleProxy::setDeleted(bool value) { change("deleted", [&] { m_rule->setDeleted(value); }); }
bool FWCCoreRuleProxy::isInformational() const { return m_rule && m_rule->isInformational(); }
void FWCCoreRuleProxy::setInformational(bool value) { change("informational", [&] { m_rule->setInformational(value); }); }

NS::Range FWCCoreRuleProxy::portRange() const { return m_rule ? m_rule->portRange() : NS::Range{}; }
void FWCCoreRuleProxy::setPortRange(NS::Range value)
{
    change("portRange", [&] { m_rule->setPortRange(corePortRangeForAppPortRange(value)); });
}

quint64 FWCCoreRuleProxy::protocol() const { return m_rule ? m_rule->protocol() : 0; }
void FWCCoreRuleProxy::setProtocol(quint64 value)
{
    change("protocol", [&] { m_rule->setProtocol(coreProtocolForAppProtocol(value)); });
}

qint64 FWCCoreRuleProxy::action() const { return appActionForCoreAction(m_rule ? quint8(m_rule->action()) : 0); }
void FWCCoreRuleProxy::setAction(qint64 value) { change("action", [&] { m_rule->setAction(coreActionForAppAction(value)); }); }

qint64 FWCCoreRuleProxy::direction() const { return appDirectionForCoreDirection(m_rule ? m_rule->direction() : 0); }
void FWCCoreRuleProxy::setDirection(qint64 value)
{
    change("direction", [&] { m_rule->setDirection(coreDirectionForAppDirection(value)); });
}

qint64 FWCCoreRuleProxy::lifetime() const { return appLifetimeForCoreLifetime(m_rule ? quint8(m_rule->lifetime()) : 0); }
void FWCCoreRuleProxy::setLifetime(qint64 value)
{
    change("lifetime", [&] { m_rule->setLifetime(coreLifetimeForAppLifetime(value)); });
}

qint64 FWCCoreRuleProxy::suggestionType() const { return m_rule ? m_rule->suggestionType() : 0; }

int FWCCoreRuleProxy::comparePrecedence(const FWCRule* other) const
{
    auto proxy = dynamic_cast<const FWCCoreRuleProxy*>(other);
    if (!proxy || !m_rule || !proxy->m_rule)
        return FWCRule::comparePrecedence(other);
    return m_rule->comparePriority(proxy->m_rule.get());
}

void FWCCoreRuleProxy::renewSemanticIdentifier() { setSemanticIdentifier(0); }

// --- context hooks -------------------------------------------------------------------------------------------

bool FWCCoreRuleProxy::modelObjectContextWillWriteObjectsToStore(QVModelObjectContext*)
{
    if (!m_rule)
        return true;
    if (!m_profile) {
        m_rule->setProfileModelObjectID(nullptr);
        return true;
    }
    auto proxy = std::dynamic_pointer_cast<FWCCoreProfileProxy>(m_profile);
    FWModelObjectIdentifierRef identifier =
        proxy && proxy->coreProfile() ? proxy->coreProfile()->modelObjectID() : nullptr;
    if (!identifier || identifier->baseIdentifier() == 0)
        return false;
    m_rule->setProfileModelObjectID(identifier);
    return true;
}

void FWCCoreRuleProxy::modelObjectContextDidReadObjectsFromStore(QVModelObjectContext* context)
{
    FWModelObjectIdentifierRef identifier = m_rule ? m_rule->profileModelObjectID() : nullptr;
    if (!identifier || !context) {
        setProfile(nullptr);
        return;
    }
    setProfile(context->objectRegisteredForIdentifier(QVariant(quint64(identifier->baseIdentifier()))));
}
