#include "FWMDNSName.h"

#include "FWMDNSCache.h"
#include "FWMDNSGroup.h"
#include "FWMModelObject.h"

#include "foundation/Coder.h"

NS_DEFINE_CLASS(FWMDNSName, 0)

FWMDNSName::~FWMDNSName()
{
    if (m_indexed && m_group)
        if (FWMDNSCache* cache = m_group->DNSCache())
            cache->removeObjectFromCache(this);
}

QString FWMDNSName::decoratedName() const
{
    return (m_lookupTypeMask & 0x1) ? m_stringValue : QStringLiteral("(%1)").arg(m_stringValue);
}

QVariant FWMDNSName::indexValueForKey(const QString& key) const
{
    if (key == QLatin1String("stringValue"))
        return m_stringValue;
    return {};
}

size_t FWMDNSName::hash() const
{
    return FWMModelObject::addressHash(this);
}

void FWMDNSName::initWithPrototype(const NS::Object& object, FWMDuplicationContext& context)
{
    const auto& prototype = static_cast<const FWMDNSName&>(object);
    m_stringValue = prototype.m_stringValue; // the index key, set before indexing
    m_lookupTypeMask = prototype.m_lookupTypeMask;
    m_group = context.duplicateOf(prototype.m_group).get();
    if (prototype.m_indexed && m_group)
        if (FWMDNSCache* cache = m_group->DNSCache())
            cache->addObjectToCache(this);
}

void FWMDNSName::encodeWithCoder(NS::Coder& coder) const
{
    // The group is written only when something else writes it (conditional).
    coder.encodeConditionalObject(m_group ? NS::wrap(m_group->self()) : QVariant(), QStringLiteral("DNSGroup"));
    coder.encodeObject(m_stringValue, QStringLiteral("stringValue"));
    coder.encodeInt32(int32_t(m_lookupTypeMask), QStringLiteral("lookupTypeMask"));
}

bool FWMDNSName::initWithCoder(NS::Coder& coder)
{
    const QVariant name = coder.decodeObject(QStringLiteral("stringValue"));
    if (name.typeId() != QMetaType::QString)
        return false;
    m_stringValue = name.toString();
    m_lookupTypeMask = uint32_t(coder.decodeInt32(QStringLiteral("lookupTypeMask")));
    return true;
}
