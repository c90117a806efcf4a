#include "FWMDNSCache.h"

#include "FWContentDeliveryDomains.h"
#include "FWMDNSAddress.h"
#include "FWMDNSGroup.h"
#include "FWMDNSName.h"
#include "FWMDataModel.h"

#include "QVLocalizedString.h"

#include "foundation/Coder.h"
#include "foundation/Exception.h"

NS_DEFINE_CLASS(FWMDNSCache, 0)

namespace {
template <class T> NS::Ref<T> cacheRefOf(QVIndexable* node)
{
    T* object = dynamic_cast<T*>(node);
    return object ? std::static_pointer_cast<T>(object->self()) : nullptr;
}
} // namespace

FWMDNSCache::FWMDNSCache()
    : m_addresses(QStringList{QStringLiteral("IPAddress")}), m_names(QStringList{QStringLiteral("stringValue")})
{
}

FWMDNSCache::~FWMDNSCache()
{
    // Nodes that outlive the cache must not reach back into it.
    for (QVIndexable* node : m_addresses.allObjects())
        static_cast<FWMDNSAddress*>(node)->setIndexed(false);
    for (QVIndexable* node : m_names.allObjects())
        static_cast<FWMDNSName*>(node)->setIndexed(false);
}

NS::Ref<FWMDNSAddress> FWMDNSCache::lookupDNSAddressFromIPAddress(const NS::Ref<FWIPAddress>& address, bool* didCreate)
{
    if (!address)
        return nullptr;
    NS::Ref<FWMDNSAddress> node = cacheRefOf<FWMDNSAddress>(m_addresses.objectWithPropertyValues({FWMDNSAddress::indexKeyForAddress(*address)}));
    if (!didCreate)
        return node;
    *didCreate = !node;
    if (node)
        return node;
    node = NS::make<FWMDNSAddress>(address);
    auto group = NS::make<FWMDNSGroup>();
    group->setDNSCache(std::static_pointer_cast<FWMDNSCache>(self()));
    group->addDNSAddress(node);
    group->setPrimaryDNSAddress(node);
    node->holdNewGroup(group);
    addObjectToCache(node.get());
    return node;
}

NS::Ref<FWMDNSName> FWMDNSCache::lookupDNSNameFromString(const QString& name) const
{
    return cacheRefOf<FWMDNSName>(m_names.objectWithPropertyValues({name}));
}

void FWMDNSCache::addNames(const QStringList& names, uint32_t mask, const NS::Ref<FWMDNSAddress>& address)
{
    if (!address)
        return;
    NS::Ref<FWMDNSGroup> current = address->DNSGroupRef();
    if (!current)
        return;
    if (names.isEmpty()) {
        current->setPrimaryDNSAddress(address);
        return;
    }
    NS::Ref<FWMDNSName> candidate;
    bool candidateIsCDN = false;
    for (const QString& text : names) {
        NS::Ref<FWMDNSName> node = lookupDNSNameFromString(text);
        if (node) {
            FWMDNSGroup* nameGroup = node->DNSGroup();
            if (nameGroup && nameGroup != current.get()) {
                NS::Ref<FWMDNSGroup> target = std::static_pointer_cast<FWMDNSGroup>(nameGroup->self());
                current->inheritContentTo(target);
                current = target;
            }
            address->addDNSName(node);
        } else {
            node = NS::make<FWMDNSName>(text);
            address->addDNSName(node);
            addObjectToCache(node.get());
        }
        node->setLookupTypeMask(node->lookupTypeMask() | mask);
        if ((!candidate || candidateIsCDN) && (node->lookupTypeMask() & 0x1)) {
            candidate = node;
            candidateIsCDN = FWIsContentDeliveryDomain(text);
        }
    }
    current->setPrimaryDNSAddress(address);
    if (candidate)
        current->setPrimaryDNSName(candidate);
}

NS::Ref<FWMDNSGroup> FWMDNSCache::placeholderDNSGroupOfType(const QString& type)
{
    auto it = m_placeholders.constFind(type);
    if (it != m_placeholders.constEnd())
        return it.value();
    static const QMap<QString, QString> keys = {
        {FWMPlaceholderAnonymousLocalhost, QStringLiteral("Localhost Connections")},
        {FWMPlaceholderAnonymousLocalnet, QStringLiteral("Local Network Connections")},
        {FWMPlaceholderAnonymousInternet, QStringLiteral("Internet Connections")},
        {FWMPlaceholderSummaryLocalhost, QStringLiteral("Further Localhost Connections")},
        {FWMPlaceholderSummaryLocalnet, QStringLiteral("Further Local Network Connections")},
        {FWMPlaceholderSummaryInternet, QStringLiteral("Further Internet Connections")},
    };
    auto group = NS::make<FWMDNSGroup>();
    group->setPlaceholderType(type);
    group->setDNSCache(std::static_pointer_cast<FWMDNSCache>(self()));
    const auto key = keys.constFind(type);
    auto name = NS::make<FWMDNSName>(key != keys.constEnd() ? QVLocalizedStringForKey(key.value()) : QStringLiteral("summary"));
    name->setLookupTypeMask(0x1);
    name->setDNSGroup(group.get());
    group->setPrimaryDNSName(name);
    m_placeholders.insert(type, group);
    return group;
}

void FWMDNSCache::addObjectToCache(NS::Object* object)
{
    if (auto* address = dynamic_cast<FWMDNSAddress*>(object)) {
        if (!address->isIndexed()) {
            m_addresses.addObject(address);
            address->setIndexed(true);
        }
        return;
    }
    if (auto* name = dynamic_cast<FWMDNSName*>(object)) {
        if (!name->isIndexed()) {
            m_names.addObject(name);
            name->setIndexed(true);
        }
        return;
    }
    NS::Exception::raise(NS::InternalInconsistencyException,
                         QStringLiteral("trying to add object of class %1 to DNS cache")
                             .arg(object ? object->className() : QStringLiteral("(nil)")));
}

void FWMDNSCache::removeObjectFromCache(NS::Object* object)
{
    if (auto* address = dynamic_cast<FWMDNSAddress*>(object)) {
        if (address->isIndexed()) {
            m_addresses.removeObject(address);
            address->setIndexed(false);
        }
        return;
    }
    if (auto* name = dynamic_cast<FWMDNSName*>(object)) {
        if (name->isIndexed()) {
            m_names.removeObject(name);
            name->setIndexed(false);
        }
        return;
    }
    NS::Exception::raise(NS::InternalInconsistencyException,
                         QStringLiteral("trying to remove object of class %1 from DNS cache")
                             .arg(object ? object->className() : QStringLiteral("(nil)")));
}

void FWMDNSCache::initWithPrototype(const NS::Object& object, FWMDuplicationContext& context)
{
    const auto& prototype = static_cast<const FWMDNSCache&>(object);
    m_dataModel = context.duplicateOf(prototype.m_dataModel).get();
    // The walk files every indexed address and name here; room for them all up front.
    m_addresses.reserve(prototype.m_addresses.count());
    m_names.reserve(prototype.m_names.count());
    for (auto it = prototype.m_placeholders.constBegin(); it != prototype.m_placeholders.constEnd(); ++it)
        if (NS::Ref<FWMDNSGroup> group = context.duplicateOf(it.value()))
            m_placeholders.insert(it.key(), group);
}

void FWMDNSCache::encodeWithCoder(NS::Coder& coder) const
{
    coder.encodeConditionalObject(m_dataModel ? NS::wrap(m_dataModel->self()) : QVariant(), QStringLiteral("_dataModel"));
    QVariantMap placeholders;
    for (auto it = m_placeholders.constBegin(); it != m_placeholders.constEnd(); ++it)
        placeholders.insert(it.key(), NS::wrap(it.value()));
    coder.encodeObject(placeholders, QStringLiteral("placeholderDNSGroups"));
}

bool FWMDNSCache::initWithCoder(NS::Coder& coder)
{
    auto me = std::static_pointer_cast<FWMDNSCache>(self());
    auto adopt = [&](const QString& type, const NS::Ref<FWMDNSGroup>& group) {
        if (!group)
            return;
        if (!group->DNSCache())
            group->setDNSCache(me);
        m_placeholders.insert(type, group);
    };
    if (coder.containsValueForKey(QStringLiteral("placeholderDNSGroups"))) {
        const QVariantMap placeholders = coder.decodeObject(QStringLiteral("placeholderDNSGroups")).toMap();
        for (auto it = placeholders.constBegin(); it != placeholders.constEnd(); ++it)
            adopt(it.key(), NS::unwrap<FWMDNSGroup>(it.value()));
    } else {
        adopt(FWMPlaceholderAnonymousLocalnet, coder.decodeObjectOfClass<FWMDNSGroup>(QStringLiteral("_anonymousLocalnetDNSGroup")));
        adopt(FWMPlaceholderAnonymousInternet, coder.decodeObjectOfClass<FWMDNSGroup>(QStringLiteral("_anonymousInternetDNSGroup")));
    }
    return true;
}
