#include "FWMConnectionSet.h"

#include "FWMConnection.h"
#include "FWMConnectionRecords.h"
#include "FWMDNSCache.h"
#include "FWMDataModel.h"
#include "FWMPredicate.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"

#include "foundation/Coder.h"

#include <algorithm>
#include <climits>

NS_DEFINE_CLASS(FWMConnectionSet, 0)

FWMConnectionSet::FWMConnectionSet() : m_index(std::make_unique<QVCollectionIndex>(QStringList{})) {}

FWMConnectionSet::FWMConnectionSet(const QStringList& properties) : m_properties(properties), m_index(std::make_unique<QVCollectionIndex>(properties))
{
}

FWMConnectionSet::~FWMConnectionSet()
{
    if (m_filter)
        m_filter->setDelegate(nullptr);
    if (m_detailSet)
        m_detailSet->fwmRemoveObserver(this);
    for (const auto& member : m_members)
        member->setConnectionSet(nullptr);
}

bool FWMConnectionSet::containsConnection(const FWMConnection* connection) const
{
    return m_places.count(const_cast<FWMConnection*>(connection)) != 0;
}

void FWMConnectionSet::addConnection(const NS::Ref<FWMConnection>& connection)
{
    if (!connection || containsConnection(connection.get()))
        return;
    m_places.emplace(connection.get(), m_members.size());
    m_members.push_back(connection);
    m_index->addObject(connection.get());
    connection->setConnectionSet(this);
    FWMChangeRecord record;
    record.type = 1;
    record.object = connection.get();
    fwmNotifyObservers(&record);
}

void FWMConnectionSet::reserve(size_t connections)
{
    m_members.reserve(connections);
    m_places.reserve(connections);
    m_index->reserve(int32_t(std::min<size_t>(connections, INT32_MAX / 4)));
}

void FWMConnectionSet::removeConnection(FWMConnection* connection)
{
    auto it = m_places.find(connection);
    if (it == m_places.end())
        return;
    NS::Ref<FWMConnection> keep = m_members[it->second];
    m_index->removeObject(connection);
    const size_t place = it->second;
    m_places.erase(it);
    if (place + 1 != m_members.size()) {
        m_members[place] = std::move(m_members.back());
        m_places[m_members[place].get()] = place;
    }
    m_members.pop_back();
    connection->setConnectionSet(nullptr);
    FWMChangeRecord record;
    record.type = 0;
    record.object = connection;
    fwmNotifyObservers(&record);
}

NS::Ref<FWMConnection> FWMConnectionSet::connectionMatchingPrototype(const FWMConnection* prototype) const
{
    if (!prototype)
        return nullptr;
    auto* found = static_cast<FWMConnection*>(m_index->objectWithPropertiesFromPrototype(prototype));
    return found ? std::static_pointer_cast<FWMConnection>(found->self()) : nullptr;
}

NS::Ref<FWMConnection> FWMConnectionSet::connectionWithValues(const QVariantList& values) const
{
    auto* found = static_cast<FWMConnection*>(m_index->objectWithPropertyValues(values));
    return found ? std::static_pointer_cast<FWMConnection>(found->self()) : nullptr;
}

bool FWMConnectionSet::accepts(FWMConnection* connection) const
{
    return !m_filter || m_filter->evaluateWithObject(connection);
}

void FWMConnectionSet::observeDetailSet(const NS::Ref<FWMConnectionSet>& set)
{
    if (set == m_detailSet)
        return;
    if (m_detailSet)
        m_detailSet->fwmRemoveObserver(this);
    m_detailSet = set;
    if (!set)
        return;
    set->fwmAddObserver(this);
    const std::vector<NS::Ref<FWMConnection>> details = set->connections();
    for (const auto& detail : details)
        if (accepts(detail.get()))
            addNewDetail(detail);
}

void FWMConnectionSet::addNewDetail(const NS::Ref<FWMConnection>& connection)
{
    NS::Ref<FWMConnection> member = connectionMatchingPrototype(connection.get());
    if (auto* summary = dynamic_cast<FWMSummaryConnection*>(member.get())) {
        summary->addDetail(connection);
        return;
    }
    auto summary = NS::make<FWMSummaryConnection>();
    summary->addDetail(connection);
    summary->takeDiscriminatingValues(*connection, m_properties);
    addConnection(summary);
}

void FWMConnectionSet::detailRemoved(FWMConnection* connection)
{
    NS::Ref<FWMConnection> member = connectionMatchingPrototype(connection);
    auto* summary = dynamic_cast<FWMSummaryConnection*>(member.get());
    if (!summary)
        return;
    if (m_filter && !summary->hasDetail(connection))
        return;
    summary->removeDetail(connection);
    if (connection->isSummary() && summary->details().empty())
        removeConnection(summary);
}

void FWMConnectionSet::fwmObservedObject(FWMModelObject* sender, const void* change)
{
    if (sender != m_detailSet.get() || !change)
        return;
    const auto* record = static_cast<const FWMChangeRecord*>(change);
    auto* connection = static_cast<FWMConnection*>(record->object);
    if (!connection)
        return;
    if (record->type == 0) {
        detailRemoved(connection);
    } else if (accepts(connection)) {
        addNewDetail(std::static_pointer_cast<FWMConnection>(connection->self()));
    }
}

void FWMConnectionSet::updateFromDetailSet()
{
    if (!m_detailSet)
        return;
    const std::vector<NS::Ref<FWMConnection>> details = m_detailSet->connections();
    for (const auto& detail : details) {
        NS::Ref<FWMConnection> member = connectionMatchingPrototype(detail.get());
        auto* summary = dynamic_cast<FWMSummaryConnection*>(member.get());
        if (m_filter && !m_filter->evaluateWithObject(detail.get())) {
            if (summary && summary->hasDetail(detail.get())) {
                summary->removeDetail(detail.get());
                if (detail->isSummary() && summary->details().empty())
                    removeConnection(summary);
            }
        } else if (!summary || !summary->hasDetail(detail.get())) {
            addNewDetail(detail);
        }
    }
}

void FWMConnectionSet::setFilter(const NS::Ref<FWMPredicate>& predicate)
{
    if (predicate == m_filter)
        return;
    if (m_filter)
        m_filter->setDelegate(nullptr);
    m_filter = predicate ? std::static_pointer_cast<FWMPredicate>(predicate->copy()) : nullptr;
    if (m_filter)
        m_filter->setDelegate(this);
    updateFromDetailSet();
}

void FWMConnectionSet::predicateNeedsRecompute(FWMPredicate* predicate)
{
    if (predicate)
        predicate->setOldestObjectEvaluated(std::nullopt);
    updateFromDetailSet();
}

void FWMConnectionSet::performExpensiveUpdates()
{
    if (m_detailSet)
        m_detailSet->performExpensiveUpdates();
    const std::vector<NS::Ref<FWMConnection>> members = m_members;
    for (const auto& member : members)
        member->performExpensiveUpdates();
}

QString FWMConnectionSet::description() const
{
    return QStringLiteral("FWMConnectionSet \"%1\" (%2 connections)").arg(m_name).arg(m_members.size());
}

void FWMConnectionSet::initWithPrototype(const NS::Object& object, FWMDuplicationContext& context)
{
    FWMModelObject::initWithPrototype(object, context);
    const auto& prototype = static_cast<const FWMConnectionSet&>(object);
    m_name = prototype.m_name;
    m_properties = prototype.m_properties;
    m_index = std::make_unique<QVCollectionIndex>(m_properties);

    FWMDataModel* model = prototype.m_members.empty() ? nullptr : prototype.m_members.front()->dataModel();
    const bool respectPrivacy =
        model && model->parameterForKey(QStringLiteral("RespectOtherUsersPrivacy"), QMetaType::Double).toBool();
    std::vector<NS::Ref<FWMConnection>> members;
    reserve(prototype.m_members.size());
    if (!respectPrivacy) {
        members = context.duplicateOfArray(prototype.m_members);
    } else {
        auto withoutLoopback = NS::make<FWMPredicate>();
        withoutLoopback->setExcludeLoopback(true);
        auto withoutLocalnet = NS::make<FWMPredicate>();
        withoutLocalnet->setExcludeLocalnet(true);
        NS::Ref<FWMDNSCache> cache = context.duplicateOf(model->DNSCache());
        NS::Ref<FWMDNSGroup> localnet = cache ? cache->placeholderDNSGroupOfType(FWMPlaceholderAnonymousLocalnet) : nullptr;
        NS::Ref<FWMDNSGroup> internet = cache ? cache->placeholderDNSGroupOfType(FWMPlaceholderAnonymousInternet) : nullptr;
        FWMConnectionSet scratch(QStringList{QStringLiteral("processGroup"), QStringLiteral("addressGroup"),
                                             QStringLiteral("connectDirection")});
        for (const auto& member : prototype.m_members) {
            NS::Ref<FWMConnection> copy = context.duplicateOf(member);
            if (!copy)
                continue;
            const FWMProcessGroup* group = member->processGroup().get();
            if (!group || group->UIDGroup() == 0) {
                members.push_back(copy);
                continue;
            }
            if (!withoutLoopback->evaluateWithObject(member.get()))
                continue; // another user's loopback connection: left out
            auto* summary = dynamic_cast<FWMSummaryConnection*>(copy.get());
            if (!summary)
                continue;
            summary->setPeerName(nullptr);
            summary->setAddressGroup(withoutLocalnet->evaluateWithObject(member.get()) ? internet : localnet);
            scratch.addNewDetail(copy);
        }
        const std::vector<NS::Ref<FWMConnection>> anonymous = scratch.connections();
        for (const auto& connection : anonymous) {
            scratch.removeConnection(connection.get());
            connection->setProtocol(6);
            connection->setPort(0);
            connection->performExpensiveUpdates();
            connection->dropAllDetails();
            members.push_back(connection);
        }
    }
    for (const auto& member : members)
        addConnection(member);
}

void FWMConnectionSet::encodeWithCoder(NS::Coder& coder) const
{
    coder.encodeObject(m_name, QStringLiteral("name"));
    QVariantList members;
    for (const auto& m : m_members)
        members.append(NS::wrap(m));
    coder.encodeObject(members, QStringLiteral("connections"));
    coder.encodeObject(m_properties, QStringLiteral("discriminatingProperties"));
}

bool FWMConnectionSet::initWithCoder(NS::Coder& coder)
{
    const QVariant name = coder.decodeObject(QStringLiteral("name"));
    if (name.typeId() == QMetaType::QString)
        m_name = name.toString();
    QStringList properties;
    for (const QVariant& p : coder.decodeObject(QStringLiteral("discriminatingProperties")).toList()) {
        if (p.typeId() != QMetaType::QString)
            return false;
        properties.append(p.toString());
    }
    m_properties = properties;
    m_index = std::make_unique<QVCollectionIndex>(properties);
    for (const QVariant& v : coder.decodeObject(QStringLiteral("connections")).toList())
        if (auto c = NS::unwrap<FWMConnection>(v))
            addConnection(c);
    return true;
}
