#include "FWCNetworkTrigger.h"

#include "FWCProfile.h"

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

NS::ObjectRef FWCCoreNetworkTriggerProxy::copy() const
{
    auto proxy = NS::make<FWCCoreNetworkTriggerProxy>();
    proxy->initWithCoreModelObject(m_trigger ? std::static_pointer_cast<FWModelObject>(m_trigger->copy()) : nullptr);
    return proxy;
}
