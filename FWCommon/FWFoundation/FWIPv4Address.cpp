#include "FWIPv4Address.h"

#include "FWCodingSupport.h"
#include "foundation/Exception.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace detail {

NS_DEFINE_CLASS_NAMED(FWIPv4Address, "_FWIPv4Address", 0)

FWIPv4Address::FWIPv4Address(const in_addr* address) : m_address(ntohl(address->s_addr)) {}

QString FWIPv4Address::displayString() const
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(m_address >> 24)
        .arg((m_address >> 16) & 0xFF)
        .arg((m_address >> 8) & 0xFF)
        .arg(m_address & 0xFF);
}

void FWIPv4Address::getIPAddress(void* buffer) const
{
    const uint32_t network = htonl(m_address);
    std::memcpy(buffer, &network, 4);
}

NS::ComparisonResult FWIPv4Address::compare(const FWIPAddress* other) const
{
    if (!other)
        return NS::OrderedDescending;
    if (!other->isIPv4Address())
        return NS::OrderedAscending;
    const uint32_t value = static_cast<const FWIPv4Address*>(other)->m_address;
    return m_address < value ? NS::OrderedAscending : m_address > value ? NS::OrderedDescending : NS::OrderedSame;
}

double FWIPv4Address::distanceToAddress(const FWIPAddress* other) const
{
    if (!other || !other->isIPv4Address())
        throw NS::Exception(NS::InvalidArgumentException,
                            QStringLiteral("Cannot compute difference between IPv4 and IPv6 addresses."));
    return double(int64_t(static_cast<const FWIPv4Address*>(other)->m_address) - int64_t(m_address));
}

NS::Ref<FWIPAddress> FWIPv4Address::nextAddress() const { return NS::make<FWIPv4Address>(uint32_t(m_address + 1)); }

NS::Ref<FWIPAddress> FWIPv4Address::previousAddress() const
{
    return NS::make<FWIPv4Address>(uint32_t(m_address - 1));
}

void FWIPv4Address::_maskWithPrefixLength(uint64_t prefixLength, bool invertMask)
{
    if (prefixLength > 32)
        throw NS::Exception(NS::InvalidArgumentException, QStringLiteral("Invalid prefix length."));
    const uint32_t mask = prefixLength == 0 ? 0 : ~uint32_t(0) << (32 - prefixLength);
    m_address = invertMask ? (m_address | ~mask) : (m_address & mask);
}

void FWIPv4Address::encodeWithCoder(NS::Coder& coder) const
{
    if (coder.allowsKeyedCoding())
        coder.encodeInt32(qint32(m_address), QStringLiteral("addressInHostByteOrder"));
    else
        coder.encodeUInt32(m_address);
}

bool FWIPv4Address::initWithCoder(NS::Coder& coder)
{
    if (coder.allowsKeyedCoding()) {
        const QString key = QStringLiteral("addressInHostByteOrder");
        if (!coder.containsValueForKey(key))
            FWCoding::raiseBadArchive(QStringLiteral("_FWIPv4Address without addressInHostByteOrder"));
        m_address = uint32_t(coder.decodeInt32(key));
    } else {
        m_address = coder.decodeUInt32();
    }
    return true;
}

} // namespace detail
