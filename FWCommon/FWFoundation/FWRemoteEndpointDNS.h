#pragma once
// A remote endpoint of host names (type 2) or domain names (type 3). The names are normalized with
// looseNameprepString and never empty; the daemon stores the addresses it resolved for them as the
// endpoint's address set.

#include "FWRemoteEndpoint.h"

class FWRemoteEndpointDNS : public FWRemoteEndpoint {
    NS_OBJECT(FWRemoteEndpointDNS, FWRemoteEndpoint)
public:
    FWRemoteEndpointDNS() = default;

    // Type 2 or 3 with the names (after normalization; names that become empty are dropped with a log
    // line). Any other type, or no name left, raises.
    void initWithType(uint8_t type, const QStringList& names);
    using FWRemoteEndpoint::initWithType;

    std::optional<NameSet> dnsNames() const override { return m_dnsNames; }

    size_t hash() const override;
    NS::ObjectRef copy() const override;
    QString description() const override;

    // The base endpoint's fields, then the names as a set (NS::Set, elements in sorted order): keyed under
    // "dnsNames", sequentially as one object. Decoding also accepts an array of names.
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

protected:
    bool isDNSEndpoint() const override { return true; }

private:
    std::optional<NameSet> m_dnsNames;
};
