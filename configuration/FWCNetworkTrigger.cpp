#include "FWCNetworkTrigger.h"

#include "FWCProfile.h"

#include "foundation/Date.h"
#include "foundation/KeyValueCoding.h"

NS_DEFINE_CLASS(FWCNetworkTrigger, 0)
NS_DEFINE_CLASS(FWCCoreNetworkTriggerProxy, 0)
NS_PROPERTIES(FWCNetworkTrigger, NS::attribute("customName", &FWCNetworkTrigger::customName, &FWCNetworkTrigger::setCustomName))

QStringList FWCNetworkTrigger::propertyKeys() const
{
    static const QStringList keys = FWCModelObject::propertyKeys() + QStringList{"customName"};
    return keys;
}

void FWCCoreNetworkTriggerProxy::initWithModelObjectIdentifier(const QVariant&)
{
    initWithCoreModelObject(NS::make<FWNetworkTrigger>());
}

void FWCCoreNetworkTriggerProxy::initWithCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject)
{
    FWCNetworkTrigger::initWithModelObjectIdentifier(QVariant());
    m_trigger = std::dynamic_pointer_cast<FWNetworkTrigger>(coreModelObject);
}

void FWCCoreNetworkTriggerProxy::setCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject)
{
    m_trigger = std::dynamic_pointer_cast<FWNetworkTrigger>(coreModelObject);
}

void FWCCoreNetworkTriggerProxy::replaceCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject)
{
    FWCReplaceCoreModelObject(*this, coreModelObject);
}

QVariant FWCCoreNetworkTriggerProxy::modelObjectIdentifier() const
{
    return FWCProxyModelObjectIdentifier(m_trigger.get(), this);
}

QString FWCCoreNetworkTriggerProxy::customName() const { return m_trigger ? m_trigger->customName() : QString(); }

void FWCCoreNetworkTriggerProxy::setCustomName(const QString& name)
{
    if (m_trigger)
        changeValue(QStringLiteral("customName"), [&] { m_trigger->setCustomName(name); });
}

NS::Ref<FWNetworkSignature> FWCCoreNetworkTriggerProxy::networkSignature() const
{
    return m_trigger ? m_trigger->networkSignature() : nullptr;
}

void FWCCoreNetworkTriggerProxy::setNetworkSignature(const NS::Ref<FWNetworkSignature>& signature)
{
    if (m_trigger)
        m_trigger->setNetworkSignature(signature);
}

void FWCCoreNetworkTriggerProxy::setLastTriggered(const QVariant& date)
{
    if (!m_trigger)
        return;
    std::optional<NS::Date> value;
    if (date.metaType() == QMetaType::fromType<NS::Date>() && date.value<NS::Date>().isValid())
        value = date.value<NS::Date>();
    m_trigger->setLastTriggered(value);
}

QVariant FWCCoreNetworkTriggerProxy::lastTriggered() const
{
    if (!m_trigger || !m_trigger->lastTriggered())
        return {};
    return QVariant::fromValue(*m_trigger->lastTriggered());
}

QString FWCCoreNetworkTriggerProxy::displayName() const { return m_trigger ? m_trigger->displayName() : QString(); }

NS::Ref<FWGeographicLocation> FWCCoreNetworkTriggerProxy::geographicLocation() const
{
    return m_trigger ? m_trigger->geographicLocation() : nullptr;
}

NS::Ref<FWGeographicLocationStatus> FWCCoreNetworkTriggerProxy::geographicLocationStatus() const
{
    return m_trigger ? m_trigger->geographicLocationStatus() : nullptr;
}

void FWCCoreNetworkTriggerProxy::setGeographicLocation(const NS::Ref<FWGeographicLocation>& location)
{
    if (!m_trigger)
        return;
    willChangeValueForKey(QStringLiteral("geographicLocationOrStatus"));
    m_trigger->setGeographicLocation(location);
    didChangeValueForKey(QStringLiteral("geographicLocationOrStatus"));
}

void FWCCoreNetworkTriggerProxy::setGeographicLocationStatus(const NS::Ref<FWGeographicLocationStatus>& status)
{
    if (!m_trigger || (status && status->statusCode() == 1))
        return;
    willChangeValueForKey(QStringLiteral("geographicLocationOrStatus"));
    m_trigger->setGeographicLocationStatus(status);
    didChangeValueForKey(QStringLiteral("geographicLocationOrStatus"));
}

void FWCCoreNetworkTriggerProxy::setSwitchingProfile(const NS::ObjectRef& profile, bool updatesProfile)
{
    if (!m_trigger)
        return;
    auto proxy = std::dynamic_pointer_cast<FWCCoreProfileProxy>(profile);
    m_trigger->setProfileID(proxy && proxy->coreProfile() ? proxy->coreProfile()->modelObjectID() : nullptr);
    m_trigger->setUpdatesProfile(updatesProfile);
}

NS::ObjectRef FWCCoreNetworkTriggerProxy::copy() const
{
    auto proxy = NS::make<FWCCoreNetworkTriggerProxy>();
    proxy->initWithCoreModelObject(m_trigger ? std::static_pointer_cast<FWModelObject>(m_trigger->copy()) : nullptr);
    return proxy;
}
