#pragma once
// One peer: a set of addresses with all their names, the address and name shown for it, and, for the
// placeholder groups that stand for whole classes of peers, their type ("1 AnonymousLocalhost" ...
// "6 SummaryInternet"). Groups merge (inheritContentTo) and never split. Observers get {0, none} when the
// primary name changed and {1, target} when the group handed its content to another group.

#include "FWMAllocationStatistics.h"
#include "FWMModelObject.h"

#include <QString>
#include <memory>
#include <vector>

class FWMDNSAddress;
class FWMDNSCache;
class FWMDNSName;

class FWMDNSGroup : public FWMModelObject {
    NS_OBJECT(FWMDNSGroup, FWMModelObject)
public:
    FWMDNSGroup() = default;
    ~FWMDNSGroup() override;

    const QString& placeholderType() const { return m_placeholderType; }
    void setPlaceholderType(const QString& type) { m_placeholderType = type; }
    bool isPlaceholder() const { return !m_placeholderType.isEmpty(); }

    FWMDNSCache* DNSCache() const { return m_cache.lock().get(); }
    NS::Ref<FWMDNSCache> DNSCacheRef() const { return m_cache.lock(); }
    // Raises NSInternalInconsistencyException when the group already has another cache.
    void setDNSCache(const NS::Ref<FWMDNSCache>& cache);

    void addDNSAddress(const NS::Ref<FWMDNSAddress>& address);
    const std::vector<NS::Ref<FWMDNSAddress>>& allDNSAddresses() const { return m_addresses; }
    std::vector<NS::Ref<FWMDNSName>> allDNSNames() const;
    const NS::Ref<FWMDNSAddress>& primaryDNSAddress() const { return m_primaryAddress; }
    void setPrimaryDNSAddress(const NS::Ref<FWMDNSAddress>& address) { m_primaryAddress = address; }
    const NS::Ref<FWMDNSName>& primaryDNSName() const { return m_primaryName; }
    void setPrimaryDNSName(const NS::Ref<FWMDNSName>& name);

    // Hands every address (and its names) to `target`, clears the own primaries and notifies {1, target}.
    void inheritContentTo(const NS::Ref<FWMDNSGroup>& target);

    QString description() const override;
    // Duplicates of its cache, primary name and address and of its addresses; the same placeholder type.
    void initWithPrototype(const NS::Object& prototype, FWMDuplicationContext& context) override;
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    friend class FWMDNSAddress;
    QString m_placeholderType;
    std::vector<NS::Ref<FWMDNSAddress>> m_addresses;
    NS::Ref<FWMDNSAddress> m_primaryAddress;
    NS::Ref<FWMDNSName> m_primaryName;
    NS::Weak<FWMDNSCache> m_cache;
    FWMInstanceCounter<FWMDNSGroup> m_instanceCounter; // the allocation statistics
};
