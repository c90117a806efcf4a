#pragma once
// One peer IP address with the names learned for it; it belongs to one group (not owned). Setting its
// group moves its names to that group too. Nodes compare by identity. Freeing an address takes it out of
// its cache's index.

#include "FWMAllocationStatistics.h"
#include "FWMDuplicationContext.h"
#include "QVIndexable.h"

#include "FWIPAddress.h"

#include "foundation/Object.h"

#include <vector>

class FWMDNSGroup;
class FWMDNSName;

class FWMDNSAddress : public NS::Object, public QVIndexable, public FWMDuplicating {
    NS_OBJECT(FWMDNSAddress, NS::Object)
public:
    FWMDNSAddress() = default;
    explicit FWMDNSAddress(NS::Ref<FWIPAddress> address) : m_address(std::move(address)) {}
    ~FWMDNSAddress() override;

    const NS::Ref<FWIPAddress>& IPAddress() const { return m_address; }
    void addDNSName(const NS::Ref<FWMDNSName>& name);
    const std::vector<NS::Ref<FWMDNSName>>& allDNSNames() const { return m_names; }
    bool hasDNSName(const FWMDNSName* name) const;

    FWMDNSGroup* DNSGroup() const { return m_group; }
    void setDNSGroup(FWMDNSGroup* group);
    void clearDNSGroup() { m_group = nullptr; }
    // A group made together with a new address is held by the address until the first holder of the group
    // (the connection that asked for the address) has taken it; then the group owns the address alone.
    void holdNewGroup(const NS::Ref<FWMDNSGroup>& group) { m_creationHold = group; }
    void releaseCreationHold() { m_creationHold.reset(); }
    NS::Ref<FWMDNSGroup> DNSGroupRef() const;
    bool isIndexed() const { return m_indexed; }
    void setIndexed(bool indexed) { m_indexed = indexed; }

    // "IPAddress" answers the family and address bytes, so that addresses index by value.
    QVariant indexValueForKey(const QString& key) const override;
    static QByteArray indexKeyForAddress(const FWIPAddress& address);
    size_t hash() const override;
    QString description() const override;
    // The duplicate of its group, the same address, duplicates of its names; then it enters its group's
    // cache index.
    void initWithPrototype(const NS::Object& prototype, FWMDuplicationContext& context) override;
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    NS::Ref<FWIPAddress> m_address;
    std::vector<NS::Ref<FWMDNSName>> m_names;
    FWMDNSGroup* m_group = nullptr;
    NS::Ref<FWMDNSGroup> m_creationHold;
    bool m_indexed = false;
    FWMInstanceCounter<FWMDNSAddress> m_instanceCounter; // the allocation statistics
};
