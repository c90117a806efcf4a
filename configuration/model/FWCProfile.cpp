#include "FWCProfile.h"

#include "QVModelObjectIdentifier.h"

#include "foundation/Date.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Values.h"

NS_DEFINE_CLASS(FWCProfile, 0)
NS_DEFINE_CLASS(FWCCoreProfileProxy, 0)
NS_DEFINE_CLASS(FWCConcreteProfile, 0)
NS_PROPERTIES(FWCProfile, NS::attribute("name", &FWCProfile::name, &FWCProfile::setName),
              NS::attribute("creationDate", &FWCProfile::creationDate, &FWCProfile::setCreationDate))

QStringList FWCProfile::propertyKeys() const
{
    static const QStringList keys = FWCModelObject::propertyKeys() + QStringList{"creationDate", "name"};
    return keys;
}

QVariant FWCProxyModelObjectIdentifier(const FWModelObject* core, const void* proxy)
{
    if (core) {
        if (FWModelObjectIdentifierRef identifier = core->modelObjectID(); identifier && identifier->baseIdentifier())
            return QVariant(quint64(identifier->baseIdentifier()));
    }
    const void* anchor = core ? static_cast<const void*>(core) : proxy;
    return QVModelObjectIdentifiers::temporaryModelObjectIdentifierWithUnsignedInteger(
        quint64(reinterpret_cast<std::uintptr_t>(anchor)));
}

// --- FWCCoreProfileProxy ------------------------------------------------------------------------------------

void FWCCoreProfileProxy::initWithModelObjectIdentifier(const QVariant&)
{
    initWithCoreModelObject(NS::make<FWProfile>());
}

void FWCCoreProfileProxy::initWithCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject)
{
    FWCProfile::initWithModelObjectIdentifier(QVariant());
    m_profile = std::dynamic_pointer_cast<FWProfile>(coreModelObject);
}

void FWCCoreProfileProxy::setCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject)
{
    m_profile = std::dynamic_pointer_cast<FWProfile>(coreModelObject);
}

void FWCCoreProfileProxy::replaceCoreModelObject(const NS::Ref<FWModelObject>& coreModelObject)
{
    FWCReplaceCoreModelObject(*this, coreModelObject);
}

QVariant FWCCoreProfileProxy::modelObjectIdentifier() const { return FWCProxyModelObjectIdentifier(m_profile.get(), this); }

QString FWCCoreProfileProxy::name() const { return m_profile ? m_profile->name() : QString(); }

void FWCCoreProfileProxy::setName(const QString& name)
{
    if (m_profile)
        changeValue(QStringLiteral("name"), [&] { m_profile->setName(name); });
}

QVariant FWCCoreProfileProxy::creationDate() const
{
    if (!m_profile || !m_profile->creationDate())
        return {};
    return QVariant::fromValue(*m_profile->creationDate());
}

void FWCCoreProfileProxy::setCreationDate(const QVariant& date)
{
    if (!m_profile)
        return;
    std::optional<NS::Date> value;
    if (date.canConvert<NS::Date>() && date.metaType() == QMetaType::fromType<NS::Date>())
        value = date.value<NS::Date>();
    changeValue(QStringLiteral("creationDate"), [&] { m_profile->setCreationDate(value); });
}

NS::ObjectRef FWCCoreProfileProxy::copy() const
{
    auto proxy = NS::make<FWCCoreProfileProxy>();
    proxy->initWithCoreModelObject(m_profile ? std::static_pointer_cast<FWModelObject>(m_profile->copy()) : nullptr);
    return proxy;
}

// --- FWCConcreteProfile -------------------------------------------------------------------------------------

void FWCConcreteProfile::initWithModelObjectIdentifier(const QVariant& identifier)
{
    m_identifier = identifier.isValid() ? NS::copyValue(identifier) : QVModelObjectIdentifiers::temporaryModelObjectIdentifier();
}

QString FWCConcreteProfile::name() const
{
    std::lock_guard guard(m_lock);
    return m_name;
}

void FWCConcreteProfile::setName(const QString& name)
{
    changeValue(QStringLiteral("name"), [&] {
        std::lock_guard guard(m_lock);
        m_name = name;
    });
}

QVariant FWCConcreteProfile::creationDate() const
{
    std::lock_guard guard(m_lock);
    return m_creationDate;
}

void FWCConcreteProfile::setCreationDate(const QVariant& date)
{
    changeValue(QStringLiteral("creationDate"), [&] {
        std::lock_guard guard(m_lock);
        m_creationDate = date;
    });
}
