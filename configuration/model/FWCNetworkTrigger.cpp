#include "FWCNetworkTrigger.h"

#include "FWCProfile.h"

#include "QVModelObjectContext.h"
#include "QVObjectAssociation.h"

#include "foundation/Date.h"
#include "foundation/KeyValueCoding.h"

NS_DEFINE_CLASS(FWCNetworkTrigger, 0)
NS_DEFINE_CLASS(FWCCoreNetworkTriggerProxy, 0)
NS_PROPERTIES(FWCNetworkTrigger,
              NS::attribute("lastTriggered", &FWCNetworkTrigger::lastTriggered, &FWCNetworkTrigger::setLastTriggered),
              NS::attribute("customName", &FWCNetworkTrigger::customName, &FWCNetworkTrigger::setCustomName),
              NS::toOne("networkSignature", &FWCNetworkTrigger::networkSignature, &FWCNetworkTrigger::setNetworkSignature),
              NS::attribute("geographicLocationOrStatus", &FWCNetworkTrigger::geographicLocationOrStatus,
                            &FWCNetworkTrigger::setGeographicLocationOrStatus),
              NS::toOne("profileSwitchingBehavior", &FWCNetworkTrigger::profileSwitchingBehavior,
                        &FWCNetworkTrigger::setProfileSwitchingBehavior),
              // Derived, for sorting and showing lists of triggers.
              NS::attribute("displayName", &FWCNetworkTrigger::displayName, &FWCNetworkTrigger::setDisplayName)
                  .affectedBy({"customName", "networkSignature"}),
              NS::attribute("interfaceName", &FWCNetworkTrigger::interfaceName).affectedBy({"networkSignature"}),
              NS::toOne("interfaceImage", &FWCNetworkTrigger::interfaceImage).affectedBy({"networkSignature"}),
              NS::toOne("currentNetworkIndicatorImage", &FWCNetworkTrigger::currentNetworkIndicatorImage)
                  .affectedBy({"isNetworkTriggerForCurrentNetworkSignature"}))

QStringList FWCNetworkTrigger::propertyKeys() const
{
    // Every stored value of the trigger: a change of any of them (a new profile-switching behaviour
    // included) is tracked and saved. The current-network mark is none of them.
    static const QStringList keys = FWCModelObject::propertyKeys() +
                                    QStringList{"lastTriggered", "customName", "networkSignature",
                                                "geographicLocationOrStatus", "profileSwitchingBehavior"};
    return keys;
}

QString FWCNetworkTrigger::interfaceName() const
{
    const NS::Ref<FWNetworkSignature> signature = networkSignature();
    return signature ? signature->interfaceName() : QString();
}

NS::Ref<NS::Image> FWCNetworkTrigger::interfaceImage() const
{
    const NS::Ref<FWNetworkSignature> signature = networkSignature();
    const QString name = signature ? signature->interfaceImageName() : QString();
    return name.isEmpty() ? nullptr : NS::Image::imageNamed(name);
}

QVariant FWCNetworkTrigger::geographicLocationOrStatus() const
{
    if (NS::Ref<FWGeographicLocation> location = geographicLocation())
        return NS::wrap(location);
    if (NS::Ref<FWGeographicLocationStatus> status = geographicLocationStatus())
        return NS::wrap(status);
    return {};
}

void FWCNetworkTrigger::setGeographicLocationOrStatus(const QVariant& value)
{
    if (auto location = NS::unwrap<FWGeographicLocation>(value))
        setGeographicLocation(location);
    else if (auto status = NS::unwrap<FWGeographicLocationStatus>(value))
        setGeographicLocationStatus(status);
    else
        setGeographicLocation(nullptr);
}

void FWCNetworkTrigger::setSwitchingProfile(const NS::ObjectRef& profile, bool updatesProfile)
{
    setProfileSwitchingBehavior(FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(
        std::dynamic_pointer_cast<FWCProfile>(profile), updatesProfile));
}

namespace {
const char CurrentNetworkMarkKey = 0;
}

bool FWCNetworkTrigger::isNetworkTriggerForCurrentNetworkSignature() const
{
    return QVObjectAssociation::associatedObjectForStaticKey(this, &CurrentNetworkMarkKey).toBool();
}

NS::Ref<NS::Image> FWCNetworkTrigger::currentNetworkIndicatorImage() const
{
    return isNetworkTriggerForCurrentNetworkSignature() ? isCurrentNetworkIndicatorImageWithHighlight(false) : nullptr;
}

NS::Ref<NS::Image> FWCNetworkTrigger::isCurrentNetworkIndicatorImageWithHighlight(bool highlight)
{
    // The shared named image, so that a highlighted cell finds its white variant by the name; every user
    // draws it at this size.
    const NS::Ref<NS::Image> image = NS::Image::imageNamed(highlight ? QStringLiteral("CompassH") : QStringLiteral("Compass"));
    if (image)
        image->setSize(NS::Size{10, 10});
    return image;
}

void FWCNetworkTrigger::setIsNetworkTriggerForCurrentNetworkSignature(bool flag)
{
    changeValue(QStringLiteral("isNetworkTriggerForCurrentNetworkSignature"),
                [&] { QVObjectAssociation::setAssociatedCopyOfObject(this, &CurrentNetworkMarkKey, QVariant(flag)); });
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

void FWCCoreNetworkTriggerProxy::setDisplayName(const QString& name)
{
    if (m_trigger)
        setCustomName(name == m_trigger->defaultName() ? QString() : name);
}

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

void FWCCoreNetworkTriggerProxy::setProfileSwitchingBehavior(const NS::Ref<FWCProfileSwitchingBehavior>& behavior)
{
    changeValue(QStringLiteral("profileSwitchingBehavior"), [&] {
        m_behavior = behavior;
        if (!m_trigger)
            return;
        m_trigger->setUpdatesProfile(behavior && behavior->updatesProfile());
        const NS::Ref<FWCProfile> profile = behavior ? behavior->profile() : nullptr;
        if (!profile)
            m_trigger->setProfileID(nullptr);
        else if (auto proxy = std::dynamic_pointer_cast<FWCCoreProfileProxy>(profile))
            m_trigger->setProfileID(proxy->coreProfile() ? proxy->coreProfile()->modelObjectID() : nullptr);
    });
}

void FWCCoreNetworkTriggerProxy::startUpdatingGeographicLocation()
{
    setGeographicLocationStatus(FWGeographicLocationStatus::updateRequestedStatus());
}

bool FWCCoreNetworkTriggerProxy::modelObjectContextWillWriteObjectsToStore(QVModelObjectContext*)
{
    if (!m_trigger)
        return true;
    const NS::Ref<FWCProfile> profile = m_behavior ? m_behavior->profile() : nullptr;
    if (!profile) {
        m_trigger->setProfileID(nullptr);
        return true;
    }
    auto proxy = std::dynamic_pointer_cast<FWCCoreProfileProxy>(profile);
    FWModelObjectIdentifierRef identifier = proxy && proxy->coreProfile() ? proxy->coreProfile()->modelObjectID() : nullptr;
    if (!identifier || identifier->baseIdentifier() == 0)
        return false;
    m_trigger->setProfileID(identifier);
    return true;
}

void FWCCoreNetworkTriggerProxy::modelObjectContextDidReadObjectsFromStore(QVModelObjectContext* context)
{
    if (!m_trigger)
        return;
    const FWModelObjectIdentifierRef identifier = m_trigger->profileID();
    NS::Ref<FWCProfile> profile;
    if (identifier && context)
        profile = std::dynamic_pointer_cast<FWCProfile>(
            context->objectRegisteredForIdentifier(QVariant(quint64(identifier->baseIdentifier()))));
    setProfileSwitchingBehavior(FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(profile, m_trigger->updatesProfile()));
}

NS::ObjectRef FWCCoreNetworkTriggerProxy::copy() const
{
    auto proxy = NS::make<FWCCoreNetworkTriggerProxy>();
    proxy->initWithCoreModelObject(m_trigger ? std::static_pointer_cast<FWModelObject>(m_trigger->copy()) : nullptr);
    proxy->setProfileSwitchingBehavior(m_behavior);
    return proxy;
}
