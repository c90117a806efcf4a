#pragma once
// One IPv4 or IPv6 address as an immutable value. The address is held as an unsigned integer in host byte
// order (32 bits for IPv4, 128 for IPv6), so ordering, distances, neighbours and prefix masks are integer
// operations; every IPv4 address orders before every IPv6 address. The concrete classes are private
// (detail::FWIPv4Address, detail::FWIPv6Address) and are archived under the names "_FWIPv4Address" and
// "_FWIPv6Address", which are part of the stored format.
//
// Address families are the model's numbers: 2 for IPv4 and 30 for IPv6, whatever the host's socket layer
// uses.

#include "FWDistributedObject.h"
#include "foundation/Number.h"

#include <QString>
#include <cstdint>

struct in_addr;
struct in6_addr;
class FWError;

inline constexpr uint8_t FWAddressFamilyIPv4 = 2;
inline constexpr uint8_t FWAddressFamilyIPv6 = 30;

class FWIPAddress : public FWDistributedObject {
    NS_OBJECT(FWIPAddress, FWDistributedObject)
public:
    FWIPAddress() = default;

    // From a 4-byte (in_addr) or 16-byte (in6_addr) address in network byte order.
    static NS::Ref<FWIPAddress> addressWithIPv4Address(const in_addr* address);
    static NS::Ref<FWIPAddress> addressWithIPv6Address(const in6_addr* address);
    // Family 2 or 30 with the raw address bytes in network order; nil for any other family.
    static NS::Ref<FWIPAddress> addressWithAddressFamily(int32_t family, const void* address);
    // Parses dotted-decimal IPv4 or any RFC 4291 IPv6 text; nil and an error of code 2 on failure.
    static NS::Ref<FWIPAddress> addressFromDisplayString(const QString& text, NS::Ref<FWError>* error = nullptr);

    virtual uint8_t family() const;
    bool isIPv4Address() const { return family() == FWAddressFamilyIPv4; }
    bool isIPv6Address() const { return family() == FWAddressFamilyIPv6; }

    virtual QString displayString() const;
    // The stored host-order value: 4 bytes, or 16 bytes with the low half first.
    virtual const void* dataInHostByteOrder() const;
    // Writes the address in network byte order into a buffer of 4 or 16 bytes.
    virtual void getIPAddress(void* buffer) const;

    // Total order over both families; nil orders below every address.
    virtual NS::ComparisonResult compare(const FWIPAddress* other) const;
    bool isEqualToAddress(const FWIPAddress* other) const { return compare(other) == NS::OrderedSame; }
    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override;

    // The argument's value minus the receiver's, as a double (exact up to 53 bits). Raises
    // NSInvalidArgumentException across families.
    virtual double distanceToAddress(const FWIPAddress* other) const;
    // One above, resp. one below, with wrap-around.
    virtual NS::Ref<FWIPAddress> nextAddress() const;
    virtual NS::Ref<FWIPAddress> previousAddress() const;
    // First, resp. last, address of the network of the prefix length that holds the receiver. A prefix length
    // beyond the family's width raises NSInvalidArgumentException "Invalid prefix length.".
    NS::Ref<FWIPAddress> firstAddressForPrefixLength(uint64_t prefixLength) const;
    NS::Ref<FWIPAddress> lastAddressForPrefixLength(uint64_t prefixLength) const;

    // Immutable: a copy is the receiver itself.
    NS::ObjectRef copy() const override;
    QString description() const override;

    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

    // A new, distinct instance with the same family and value.
    NS::Ref<FWIPAddress> _realCopy() const;

protected:
    // Masks the receiver in place; only ever applied to a fresh copy that nobody else holds.
    virtual void _maskWithPrefixLength(uint64_t prefixLength, bool invertMask);
    [[noreturn]] static void raiseAbstract(const char* selector);
};

// --- Raw 16-byte IPv6 values in network byte order -------------------------------------------------------
// The mask with `prefixLength` leading one bits. A length above 128 (read as unsigned) prints a diagnostic
// line and leaves the output untouched.
void FWIPv6PrefixMask(uint8_t output[16], int32_t prefixLength);
// The first `prefixLength` bits of the address, the rest zero; the same check as FWIPv6PrefixMask.
void FWIPv6AddressPrefix(uint8_t output[16], const uint8_t address[16], int32_t prefixLength);
// ::ffff:a.b.c.d from an IPv4 address given as a 32-bit value in network byte order.
void FWIPv4MappedIPv6Address(uint8_t output[16], uint32_t ipv4AddressInNetworkByteOrder);
