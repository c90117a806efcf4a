#pragma once
// The concrete IPv4 address (archived as "_FWIPv4Address"). Made through the factories of FWIPAddress.

#include "FWIPAddress.h"

namespace detail {

class FWIPv4Address final : public FWIPAddress {
    NS_OBJECT(FWIPv4Address, FWIPAddress)
public:
    FWIPv4Address() = default;
    explicit FWIPv4Address(const in_addr* address); // network byte order
    explicit FWIPv4Address(uint32_t addressInHostByteOrder) : m_address(addressInHostByteOrder) {}

    uint32_t addressInHostByteOrder() const { return m_address; }

    uint8_t family() const override { return FWAddressFamilyIPv4; }
    QString displayString() const override;
    const void* dataInHostByteOrder() const override { return &m_address; }
    void getIPAddress(void* buffer) const override;
    NS::ComparisonResult compare(const FWIPAddress* other) const override;
    size_t hash() const override { return m_address; }
    double distanceToAddress(const FWIPAddress* other) const override;
    NS::Ref<FWIPAddress> nextAddress() const override;
    NS::Ref<FWIPAddress> previousAddress() const override;

    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

protected:
    void _maskWithPrefixLength(uint64_t prefixLength, bool invertMask) override;

private:
    uint32_t m_address = 0;
};

} // namespace detail
