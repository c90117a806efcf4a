#include "FWIPv6Address.h"

#include "FWCodingSupport.h"
#include "foundation/Exception.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace detail {

NS_DEFINE_CLASS_NAMED(FWIPv6Address, "_FWIPv6Address", 0)

namespace {

uint64_t bigEndian64(const uint8_t* bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

void storeBigEndian64(uint8_t* bytes, uint64_t value)
{
    for (int i = 7; i >= 0; --i) {
        bytes[i] = uint8_t(value);
        value >>= 8;
    }
}

FWUInt128 fromNetworkBytes(const uint8_t bytes[16])
{
    return (FWUInt128(bigEndian64(bytes)) << 64) | bigEndian64(bytes + 8);
}

} // namespace

FWIPv6Address::FWIPv6Address(const in6_addr* address)
    : FWIPv6Address(fromNetworkBytes(reinterpret_cast<const uint8_t*>(address)))
{
}

FWIPv6Address::FWIPv6Address(FWUInt128 v6AddressInHostByteOrder) { setValue(v6AddressInHostByteOrder); }

void FWIPv6Address::setValue(FWUInt128 value)
{
    m_value.high = uint64_t(value >> 64);
    m_value.low = uint64_t(value);
}

QString FWIPv6Address::displayString() const
{
    uint8_t bytes[16];
    getIPAddress(bytes);
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, bytes, text, sizeof text))
        return QString();
    return QString::fromUtf8(text);
}

void FWIPv6Address::getIPAddress(void* buffer) const
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    storeBigEndian64(bytes, m_value.high);
    storeBigEndian64(bytes + 8, m_value.low);
}

NS::ComparisonResult FWIPv6Address::compare(const FWIPAddress* other) const
{
    if (!other)
        return NS::OrderedDescending;
    if (!other->isIPv6Address())
        return NS::OrderedDescending;
    const FWUInt128 a = v6AddressInHostByteOrder();
    const FWUInt128 b = static_cast<const FWIPv6Address*>(other)->v6AddressInHostByteOrder();
    return a < b ? NS::OrderedAscending : a > b ? NS::OrderedDescending : NS::OrderedSame;
}

double FWIPv6Address::distanceToAddress(const FWIPAddress* other) const
{
    if (!other || !other->isIPv6Address())
        throw NS::Exception(NS::InvalidArgumentException,
                            QStringLiteral("Can not compute difference between IPv4 and IPv6 addresses."));
    const FWUInt128 a = v6AddressInHostByteOrder();
    const FWUInt128 b = static_cast<const FWIPv6Address*>(other)->v6AddressInHostByteOrder();
    // Exact in 128 bits first, so that small differences stay exact as doubles.
    return b >= a ? double(b - a) : -double(a - b);
}

NS::Ref<FWIPAddress> FWIPv6Address::nextAddress() const
{
    return NS::make<FWIPv6Address>(FWUInt128(v6AddressInHostByteOrder() + 1));
}

NS::Ref<FWIPAddress> FWIPv6Address::previousAddress() const
{
    return NS::make<FWIPv6Address>(FWUInt128(v6AddressInHostByteOrder() - 1));
}

void FWIPv6Address::_maskWithPrefixLength(uint64_t prefixLength, bool invertMask)
{
    if (prefixLength > 128)
        throw NS::Exception(NS::InvalidArgumentException, QStringLiteral("Invalid prefix length."));
    uint8_t bytes[16];
    getIPAddress(bytes);
    if (invertMask) {
        uint8_t mask[16];
        FWIPv6PrefixMask(mask, int32_t(prefixLength));
        for (int i = 0; i < 16; ++i)
            bytes[i] |= uint8_t(~mask[i]);
    } else {
        FWIPv6AddressPrefix(bytes, bytes, int32_t(prefixLength));
    }
    setValue(fromNetworkBytes(bytes));
}

void FWIPv6Address::encodeWithCoder(NS::Coder& coder) const
{
    if (coder.allowsKeyedCoding()) {
        coder.encodeInt64(qint64(m_value.high), QStringLiteral("v6AddressInHostByteOrderHigh"));
        coder.encodeInt64(qint64(m_value.low), QStringLiteral("v6AddressInHostByteOrderLow"));
    } else {
        coder.encodeUInt64(m_value.high);
        coder.encodeUInt64(m_value.low);
    }
}

bool FWIPv6Address::initWithCoder(NS::Coder& coder)
{
    if (coder.allowsKeyedCoding()) {
        const QString highKey = QStringLiteral("v6AddressInHostByteOrderHigh");
        const QString lowKey = QStringLiteral("v6AddressInHostByteOrderLow");
        if (!coder.containsValueForKey(highKey) || !coder.containsValueForKey(lowKey))
            FWCoding::raiseBadArchive(QStringLiteral("_FWIPv6Address without its two halves"));
        m_value.high = uint64_t(coder.decodeInt64(highKey));
        m_value.low = uint64_t(coder.decodeInt64(lowKey));
    } else {
        m_value.high = coder.decodeUInt64();
        m_value.low = coder.decodeUInt64();
    }
    return true;
}

} // namespace detail
