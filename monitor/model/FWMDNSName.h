#pragma once
// One host name of a peer and how it was learned: bit 0x1 from the daemon (observed DNS traffic), bit 0x2
// from a reverse look-up. Names known only from reverse look-ups are shown in parentheses. Nodes compare
// by identity. Freeing a name takes it out of its cache's index.

#include "FWMAllocationStatistics.h"
#include "FWMDuplicationContext.h"
#include "QVIndexable.h"

#include "foundation/Object.h"

#include <QString>
#include <cstdint>

class FWMDNSGroup;

class FWMDNSName : public NS::Object, public QVIndexable, public FWMDuplicating {
    NS_OBJECT(FWMDNSName, NS::Object)
public:
    FWMDNSName() = default;
    explicit FWMDNSName(const QString& stringValue) : m_stringValue(stringValue) {}
    ~FWMDNSName() override;

    const QString& stringValue() const { return m_stringValue; }
    uint32_t lookupTypeMask() const { return m_lookupTypeMask; }
    void setLookupTypeMask(uint32_t mask) { m_lookupTypeMask = mask; }
    QString decoratedName() const;

    FWMDNSGroup* DNSGroup() const { return m_group; }
    void setDNSGroup(FWMDNSGroup* group) { m_group = group; }
    // Whether the cache's name index holds it (placeholder names are not indexed).
    bool isIndexed() const { return m_indexed; }
    void setIndexed(bool indexed) { m_indexed = indexed; }

    QVariant indexValueForKey(const QString& key) const override;
    size_t hash() const override;
    QString description() const override { return m_stringValue; }
    // The duplicate of its group, the same text and mask; indexed in its group's cache when the prototype is.
    void initWithPrototype(const NS::Object& prototype, FWMDuplicationContext& context) override;
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    QString m_stringValue;
    uint32_t m_lookupTypeMask = 0;
    FWMDNSGroup* m_group = nullptr;
    bool m_indexed = false;
    FWMInstanceCounter<FWMDNSName> m_instanceCounter; // the allocation statistics
};
