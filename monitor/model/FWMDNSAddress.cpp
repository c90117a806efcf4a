#include "FWMDNSAddress.h"

#include "FWMDNSCache.h"
#include "FWMDNSGroup.h"
#include "FWMDNSName.h"
#include "FWMModelObject.h"

#include "foundation/Coder.h"

#include <algorithm>

NS_DEFINE_CLASS(FWMDNSAddress, 0)

FWMDNSAddress::~FWMDNSAddress()
{
    if (m_indexed && m_group)
        if (FWMDNSCache* cache = m_group->DNSCache())
            cache->removeObjectFromCache(this);
}

bool FWMDNSAddress::hasDNSName(const FWMDNSName* name) const
{
    return std::any_of(m_names.begin(), m_names.end(), [&](const auto& n) { return n.get() == name; });
}

void FWMDNSAddress::addDNSName(const NS::Ref<FWMDNSName>& name)
{
    if (!name)
        return;
    name->setDNSGroup(m_group);
    if (!hasDNSName(name.get())) {
        if (m_names.empty())
            m_names.reserve(1);
        m_names.push_back(name);
    }
}

void FWMDNSAddress::setDNSGroup(FWMDNSGroup* group)
{
    for (const auto& name : m_names)
        name->setDNSGroup(group);
    m_group = group;
}

NS::Ref<FWMDNSGroup> FWMDNSAddress::DNSGroupRef() const
{
    return m_group ? std::static_pointer_cast<FWMDNSGroup>(m_group->self()) : nullptr;
}

QVariant FWMDNSAddress::indexValueForKey(const QString& key) const
{
    if (key == QLatin1String("IPAddress"))
        return m_address ? QVariant(indexKeyForAddress(*m_address)) : QVariant();
    return {};
}

QByteArray FWMDNSAddress::indexKeyForAddress(const FWIPAddress& address)
{
    char bytes[17] = {};
    bytes[0] = char(address.family());
    address.getIPAddress(bytes + 1);
    return QByteArray(bytes, address.isIPv6Address() ? 17 : 5);
}

size_t FWMDNSAddress::hash() const
{
    return FWMModelObject::addressHash(this);
}

QString FWMDNSAddress::description() const
{
    return m_address ? m_address->displayString() : QStringLiteral("(no address)");
}

void FWMDNSAddress::initWithPrototype(const NS::Object& object, FWMDuplicationContext& context)
{
    const auto& prototype = static_cast<const FWMDNSAddress&>(object);
    m_address = prototype.m_address; // addresses are immutable values; the index key is set before indexing
    m_group = context.duplicateOf(prototype.m_group).get();
    m_names = context.duplicateOfArray(prototype.m_names);
    if (prototype.m_indexed && m_group)
        if (FWMDNSCache* cache = m_group->DNSCache())
            cache->addObjectToCache(this);
}

void FWMDNSAddress::encodeWithCoder(NS::Coder& coder) const
{
    coder.encodeConditionalObject(m_group ? NS::wrap(m_group->self()) : QVariant(), QStringLiteral("DNSGroup"));
    coder.encodeObject(NS::wrap(m_address), QStringLiteral("IPAddress"));
    QVariantList names;
    for (const auto& n : m_names)
        names.append(NS::wrap(n));
    coder.encodeObject(names, QStringLiteral("DNSNames"));
}

bool FWMDNSAddress::initWithCoder(NS::Coder& coder)
{
    m_address = coder.decodeObjectOfClass<FWIPAddress>(QStringLiteral("IPAddress"));
    if (!m_address)
        return false;
    const QVariant names = coder.decodeObject(QStringLiteral("DNSNames"));
    for (const QVariant& v : names.toList())
        if (auto n = NS::unwrap<FWMDNSName>(v))
            m_names.push_back(n);
    return true;
}
