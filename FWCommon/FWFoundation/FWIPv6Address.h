#pragma once
// The concrete IPv6 address (archived as "_FWIPv6Address"). Made through the factories of FWIPAddress.

#include "FWIPAddress.h"

__extension__ typedef unsigned __int128 FWUInt128;

namespace detail {

class FWIPv6Address final : public FWIPAddress {
    NS_OBJECT(FWIPv6Address, FWIPAddress)
public:
    FWIPv6Address() = default;
    explicit FWIPv6Address(const in6_addr* address); // network byte order
    explicit FWIPv6Address(FWUInt128 v6AddressInHostByteOrder);

    FWUInt128 v6AddressInHostByteOrder() const { return (FWUInt128(m_value.high) << 64) | m_value.low; }
    uint64_t high() const { return m_value.high; }
    uint64_t low() const { return m_value.low; }

    uint8_t family() const override { return FWAddressFamilyIPv6; }
    QString displayString() const override;
    const void* dataInHostByteOrder() const override { return &m_value; }
    void getIPAddress(void* buffer) const override;
    NS::ComparisonResult compare(const FWIPAddress* other) const override;
    size_t hash() const override { return size_t(m_value.high ^ m_value.low); }
    double distanceToAddress(const FWIPAddress* other) const override;
    NS::Ref<FWIPAddress> nextAddress() const override;
    NS::Ref<FWIPAddress> previousAddress() const override;

    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

protected:
    void _maskWithPrefixLength(uint64_t prefixLength, bool invertMask) override;

private:
    void setValue(FWUInt128 value);
    // Low half first: the layout of a native 128-bit integer on a little-endian processor, which
    // dataInHostByteOrder exposes.
    struct {
        uint64_t low = 0;
        uint64_t high = 0;
    } m_value;
};

} // namespace detail
