#pragma once
// An inclusive, non-empty run of consecutive addresses of one family, from a first to a last address: the
// element of every address set. Immutable, with the interval operations the set algorithms need and a parser
// for the three notations users type: "a", "a-b" and "a/prefix".

#include "FWIPAddress.h"

class FWIPAddressRange : public FWDistributedObject {
    NS_OBJECT(FWIPAddressRange, FWDistributedObject)
public:
    FWIPAddressRange() = default; // for decoding only
    // Raises NSInvalidArgumentException "Combination of firstAddress / lastAddress is not valid." when the
    // families differ, either address is nil or first is greater than last.
    FWIPAddressRange(const NS::Ref<FWIPAddress>& firstAddress, const NS::Ref<FWIPAddress>& lastAddress);

    static NS::Ref<FWIPAddressRange> rangeWithFirstAddress(const NS::Ref<FWIPAddress>& firstAddress,
                                                           const NS::Ref<FWIPAddress>& lastAddress);
    static NS::Ref<FWIPAddressRange> rangeWithAddress(const NS::Ref<FWIPAddress>& address);
    static NS::Ref<FWIPAddressRange> fullIPv4AddressRange();
    static NS::Ref<FWIPAddressRange> fullIPv6AddressRange();
    // Address AND netmask up to that plus NOT netmask; both 4-byte values in network byte order.
    static NS::Ref<FWIPAddressRange> rangeWithWithIPv4Address(const in_addr* address, const in_addr* netmask);
    // The network of the prefix length around a 16-byte address (network order); above 128 raises.
    static NS::Ref<FWIPAddressRange> rangeWithWithIPv6Address(const in6_addr* address, int32_t prefixLength);
    // Parses "a", "a-b" or "a/n" (white space anywhere is ignored); nil and an error of code 3 on failure.
    static NS::Ref<FWIPAddressRange> rangeFromDisplayString(const QString& text, NS::Ref<FWError>* error = nullptr);

    const NS::Ref<FWIPAddress>& firstAddress() const { return m_firstAddress; }
    const NS::Ref<FWIPAddress>& lastAddress() const { return m_lastAddress; }
    uint8_t family() const { return m_firstAddress ? m_firstAddress->family() : 0; }

    double numberOfAddresses() const;
    QString displayString() const;
    QString description() const override;

    // By the first addresses only.
    NS::ComparisonResult compare(const FWIPAddressRange* other) const;
    bool containsAddress(const FWIPAddress* address) const;
    bool isEqualToRange(const FWIPAddressRange* other) const;
    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override;

    bool intersectsRange(const FWIPAddressRange* other) const;
    bool isSubrangeOfRange(const FWIPAddressRange* other) const;
    // A subrange that shares neither end of the other range (subtracting it would split the other in two).
    bool isExcludingSubrangeOfRange(const FWIPAddressRange* other) const;
    // Raises NSInvalidArgumentException across families.
    bool isAdjacentToRange(const FWIPAddressRange* other) const;
    NS::Ref<FWIPAddressRange> unionRange(const FWIPAddressRange* other) const;
    NS::Ref<FWIPAddressRange> intersectionRange(const FWIPAddressRange* other) const;
    // The part of the receiver outside the argument, nil when nothing is left. The argument must intersect
    // the receiver; across families or for a split it raises NSInvalidArgumentException. A non-intersecting
    // argument leaves the receiver whole.
    NS::Ref<FWIPAddressRange> rangeBySubtractingRange(const FWIPAddressRange* other) const;

    NS::ObjectRef copy() const override;
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    NS::Ref<FWIPAddress> m_firstAddress;
    NS::Ref<FWIPAddress> m_lastAddress;
};
