#include "FWMDNSGroup.h"

#include "FWMConnectionRecords.h"
#include "FWMDNSAddress.h"
#include "FWMDNSCache.h"
#include "FWMDNSName.h"

#include "foundation/Coder.h"
#include "foundation/Exception.h"

#include <algorithm>

NS_DEFINE_CLASS(FWMDNSGroup, 0)

FWMDNSGroup::~FWMDNSGroup()
{
    FWMDNSCache* cache = DNSCache();
    for (const auto& address : m_addresses) {
        if (address->DNSGroup() != this)
            continue;
        for (const auto& name : address->allDNSNames()) {
            if (name->DNSGroup() != this)
                continue;
            if (cache && name->isIndexed())
                cache->removeObjectFromCache(name.get());
            name->setDNSGroup(nullptr);
        }
        if (cache && address->isIndexed())
            cache->removeObjectFromCache(address.get());
        address->clearDNSGroup();
    }
    if (m_primaryName && m_primaryName->DNSGroup() == this)
        m_primaryName->setDNSGroup(nullptr);
}

void FWMDNSGroup::setDNSCache(const NS::Ref<FWMDNSCache>& cache)
{
    NS::Ref<FWMDNSCache> current = m_cache.lock();
    if (current == cache)
        return;
    if (current)
        NS::Exception::raise(NS::InternalInconsistencyException,
                             QStringLiteral("moving FWMDNSGroup from one FWMDNSCache to another"));
    m_cache = cache;
}

void FWMDNSGroup::addDNSAddress(const NS::Ref<FWMDNSAddress>& address)
{
    if (!address)
        return;
    address->setDNSGroup(this);
    if (std::find(m_addresses.begin(), m_addresses.end(), address) == m_addresses.end())
        m_addresses.push_back(address);
}

std::vector<NS::Ref<FWMDNSName>> FWMDNSGroup::allDNSNames() const
{
    std::vector<NS::Ref<FWMDNSName>> names;
    for (const auto& address : m_addresses)
        for (const auto& name : address->allDNSNames())
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
    return names;
}

void FWMDNSGroup::setPrimaryDNSName(const NS::Ref<FWMDNSName>& name)
{
    if (m_primaryName == name)
        return;
    m_primaryName = name;
    FWMChangeRecord record;
    record.type = 0;
    fwmNotifyObservers(&record);
}

void FWMDNSGroup::inheritContentTo(const NS::Ref<FWMDNSGroup>& target)
{
    if (!target || target.get() == this)
        return;
    NS::ObjectRef keep = self();
    std::vector<NS::Ref<FWMDNSAddress>> addresses;
    addresses.swap(m_addresses);
    for (const auto& address : addresses)
        target->addDNSAddress(address);
    m_primaryAddress.reset();
    m_primaryName.reset();
    FWMChangeRecord record;
    record.type = 1;
    record.object = target.get();
    fwmNotifyObservers(&record);
}

QString FWMDNSGroup::description() const
{
    if (m_primaryName)
        return m_primaryName->stringValue();
    if (m_primaryAddress)
        return m_primaryAddress->description();
    return QStringLiteral("FWMDNSGroup");
}

void FWMDNSGroup::initWithPrototype(const NS::Object& object, FWMDuplicationContext& context)
{
    FWMModelObject::initWithPrototype(object, context);
    const auto& prototype = static_cast<const FWMDNSGroup&>(object);
    m_placeholderType = prototype.m_placeholderType;
    // The cache first: the address and name duplicates made below enter its indexes.
    m_cache = context.duplicateOf(prototype.m_cache.lock());
    m_addresses = context.duplicateOfArray(prototype.m_addresses);
    m_primaryAddress = context.duplicateOf(prototype.m_primaryAddress);
    m_primaryName = context.duplicateOf(prototype.m_primaryName);
}

void FWMDNSGroup::encodeWithCoder(NS::Coder& coder) const
{
    coder.encodeObject(NS::wrap(m_cache.lock()), QStringLiteral("DNSCache"));
    QVariantList addresses;
    for (const auto& a : m_addresses)
        addresses.append(NS::wrap(a));
    coder.encodeObject(addresses, QStringLiteral("DNSAddresses"));
    coder.encodeObject(NS::wrap(m_primaryAddress), QStringLiteral("primaryDNSAddress"));
    coder.encodeObject(NS::wrap(m_primaryName), QStringLiteral("primaryDNSName"));
    coder.encodeObject(m_placeholderType.isEmpty() ? QVariant() : QVariant(m_placeholderType),
                       QStringLiteral("placeholderType"));
}

bool FWMDNSGroup::initWithCoder(NS::Coder& coder)
{
    const QVariant type = coder.decodeObject(QStringLiteral("placeholderType"));
    if (type.typeId() == QMetaType::QString)
        m_placeholderType = type.toString();
    for (const QVariant& v : coder.decodeObject(QStringLiteral("DNSAddresses")).toList())
        if (auto a = NS::unwrap<FWMDNSAddress>(v))
            addDNSAddress(a);
    m_primaryAddress = coder.decodeObjectOfClass<FWMDNSAddress>(QStringLiteral("primaryDNSAddress"));
    m_primaryName = coder.decodeObjectOfClass<FWMDNSName>(QStringLiteral("primaryDNSName"));
    if (m_primaryName && !m_primaryName->DNSGroup())
        m_primaryName->setDNSGroup(this);
    if (auto cache = coder.decodeObjectOfClass<FWMDNSCache>(QStringLiteral("DNSCache"))) {
        m_cache = cache;
        for (const auto& a : m_addresses) {
            cache->addObjectToCache(a.get());
            for (const auto& n : a->allDNSNames())
                if (!n->isIndexed())
                    cache->addObjectToCache(n.get());
        }
    }
    return true;
}
