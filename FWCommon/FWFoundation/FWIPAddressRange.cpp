#include "FWIPAddressRange.h"

#include "FWCodingSupport.h"
#include "FWError.h"
#include "FWParsingSupport.h"
#include "FWIPv4Address.h"
#include "FWIPv6Address.h"
#include "foundation/Exception.h"

#include <arpa/inet.h>
#include <netinet/in.h>

NS_DEFINE_CLASS(FWIPAddressRange, 0)

namespace {

using FWParsing::setParseError;
using FWParsing::withoutWhiteSpace;

bool validCombination(const FWIPAddress* first, const FWIPAddress* last)
{
    return first && last && first->family() == last->family() && first->compare(last) != NS::OrderedDescending;
}

const NS::Ref<FWIPAddress>& smaller(const NS::Ref<FWIPAddress>& p, const NS::Ref<FWIPAddress>& q)
{
    return p->compare(q.get()) == NS::OrderedAscending ? p : q;
}

const NS::Ref<FWIPAddress>& larger(const NS::Ref<FWIPAddress>& p, const NS::Ref<FWIPAddress>& q)
{
    return p->compare(q.get()) == NS::OrderedDescending ? p : q;
}

NS::Ref<FWIPAddressRange> parseRange(const QString& text)
{
    const QStringList dashParts = text.split(QLatin1Char('-'));
    const QStringList slashParts = text.split(QLatin1Char('/'));
    if (slashParts.size() == 2) {
        if (dashParts.size() != 1)
            return {};
        NS::Ref<FWIPAddress> address = FWIPAddress::addressFromDisplayString(slashParts[0]);
        if (!address)
            return {};
        const uint32_t prefixLength = uint32_t(NS::intValue(slashParts[1]));
        const uint32_t width = address->isIPv4Address() ? 32 : 128;
        if (prefixLength > width)
            return {};
        return FWIPAddressRange::rangeWithFirstAddress(address->firstAddressForPrefixLength(prefixLength),
                                                       address->lastAddressForPrefixLength(prefixLength));
    }
    if (slashParts.size() != 1)
        return {};
    if (dashParts.size() == 1) {
        NS::Ref<FWIPAddress> address = FWIPAddress::addressFromDisplayString(text);
        return address ? FWIPAddressRange::rangeWithAddress(address) : nullptr;
    }
    if (dashParts.size() == 2) {
        NS::Ref<FWIPAddress> first = FWIPAddress::addressFromDisplayString(dashParts[0]);
        NS::Ref<FWIPAddress> last = FWIPAddress::addressFromDisplayString(dashParts[1]);
        if (!validCombination(first.get(), last.get()))
            return {};
        return FWIPAddressRange::rangeWithFirstAddress(first, last);
    }
    return {};
}

} // namespace

FWIPAddressRange::FWIPAddressRange(const NS::Ref<FWIPAddress>& firstAddress, const NS::Ref<FWIPAddress>& lastAddress)
{
    if (!validCombination(firstAddress.get(), lastAddress.get()))
        throw NS::Exception(NS::InvalidArgumentException,
                            QStringLiteral("Combination of firstAddress / lastAddress is not valid."));
    m_firstAddress = firstAddress;
    m_lastAddress = lastAddress;
}

NS::Ref<FWIPAddressRange> FWIPAddressRange::rangeWithFirstAddress(const NS::Ref<FWIPAddress>& firstAddress,
                                                                  const NS::Ref<FWIPAddress>& lastAddress)
{
    return NS::make<FWIPAddressRange>(firstAddress, lastAddress);
}

NS::Ref<FWIPAddressRange> FWIPAddressRange::rangeWithAddress(const NS::Ref<FWIPAddress>& address)
{
    return NS::make<FWIPAddressRange>(address, address);
}

NS::Ref<FWIPAddressRange> FWIPAddressRange::fullIPv4AddressRange()
{
    return rangeWithFirstAddress(NS::make<detail::FWIPv4Address>(uint32_t(0)),
                                 NS::make<detail::FWIPv4Address>(~uint32_t(0)));
}

NS::Ref<FWIPAddressRange> FWIPAddressRange::fullIPv6AddressRange()
{
    return rangeWithFirstAddress(NS::make<detail::FWIPv6Address>(FWUInt128(0)),
                                 NS::make<detail::FWIPv6Address>(~FWUInt128(0)));
}

NS::Ref<FWIPAddressRange> FWIPAddressRange::rangeWithWithIPv4Address(const in_addr* address, const in_addr* netmask)
{
    if (!address || !netmask)
        return {};
    const uint32_t mask = ntohl(netmask->s_addr);
    const uint32_t first = ntohl(address->s_addr) & mask;
    const uint32_t last = first + ~mask;
    return rangeWithFirstAddress(NS::make<detail::FWIPv4Address>(first), NS::make<detail::FWIPv4Address>(last));
}

NS::Ref<FWIPAddressRange> FWIPAddressRange::rangeWithWithIPv6Address(const in6_addr* address, int32_t prefixLength)
{
    NS::Ref<FWIPAddress> base = FWIPAddress::addressWithIPv6Address(address);
    if (!base)
        return {};
    const uint64_t n = uint32_t(prefixLength); // a negative length is out of range, as any above 128
    return rangeWithFirstAddress(base->firstAddressForPrefixLength(n), base->lastAddressForPrefixLength(n));
}

NS::Ref<FWIPAddressRange> FWIPAddressRange::rangeFromDisplayString(const QString& text, NS::Ref<FWError>* error)
{
    NS::Ref<FWIPAddressRange> range = parseRange(withoutWhiteSpace(text));
    if (!range)
        setParseError(error, 3);
    return range;
}

double FWIPAddressRange::numberOfAddresses() const
{
    return m_firstAddress->distanceToAddress(m_lastAddress.get()) + 1;
}

QString FWIPAddressRange::displayString() const
{
    if (!m_firstAddress)
        return QString();
    QString text = m_firstAddress->displayString();
    if (!m_firstAddress->isEqualToAddress(m_lastAddress.get()))
        text += QLatin1Char('-') + m_lastAddress->displayString();
    return text;
}

QString FWIPAddressRange::description() const
{
    return QStringLiteral("<%1: %2>").arg(className(), displayString());
}

NS::ComparisonResult FWIPAddressRange::compare(const FWIPAddressRange* other) const
{
    return m_firstAddress->compare(other ? other->m_firstAddress.get() : nullptr);
}

bool FWIPAddressRange::containsAddress(const FWIPAddress* address) const
{
    if (!address || address->family() != family())
        return false;
    return m_firstAddress->compare(address) != NS::OrderedDescending
           && m_lastAddress->compare(address) != NS::OrderedAscending;
}

bool FWIPAddressRange::isEqualToRange(const FWIPAddressRange* other) const
{
    if (other == this)
        return true;
    return other && m_firstAddress->isEqualToAddress(other->m_firstAddress.get())
           && m_lastAddress->isEqualToAddress(other->m_lastAddress.get());
}

bool FWIPAddressRange::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    if (!other || !other->isKindOfClass(objectClassInfo()))
        return false;
    return isEqualToRange(static_cast<const FWIPAddressRange*>(other));
}

size_t FWIPAddressRange::hash() const { return m_firstAddress ? m_firstAddress->hash() : 0; }

bool FWIPAddressRange::intersectsRange(const FWIPAddressRange* other) const
{
    if (!other)
        return false;
    return containsAddress(other->m_firstAddress.get()) || containsAddress(other->m_lastAddress.get())
           || other->containsAddress(m_firstAddress.get()) || other->containsAddress(m_lastAddress.get());
}

bool FWIPAddressRange::isSubrangeOfRange(const FWIPAddressRange* other) const
{
    return other && other->containsAddress(m_firstAddress.get()) && other->containsAddress(m_lastAddress.get());
}

bool FWIPAddressRange::isExcludingSubrangeOfRange(const FWIPAddressRange* other) const
{
    return isSubrangeOfRange(other) && !m_firstAddress->isEqualToAddress(other->m_firstAddress.get())
           && !m_lastAddress->isEqualToAddress(other->m_lastAddress.get());
}

bool FWIPAddressRange::isAdjacentToRange(const FWIPAddressRange* other) const
{
    if (!other)
        return false;
    return m_lastAddress->distanceToAddress(other->m_firstAddress.get()) == 1.0
           || other->m_lastAddress->distanceToAddress(m_firstAddress.get()) == 1.0;
}

NS::Ref<FWIPAddressRange> FWIPAddressRange::unionRange(const FWIPAddressRange* other) const
{
    if (!other || other->family() != family())
        return {};
    if (!intersectsRange(other) && !isAdjacentToRange(other))
        return {};
    return rangeWithFirstAddress(smaller(m_firstAddress, other->m_firstAddress),
                                 larger(m_lastAddress, other->m_lastAddress));
}

NS::Ref<FWIPAddressRange> FWIPAddressRange::intersectionRange(const FWIPAddressRange* other) const
{
    if (!other || other->family() != family())
        return {};
    const NS::Ref<FWIPAddress>& first = larger(m_firstAddress, other->m_firstAddress);
    const NS::Ref<FWIPAddress>& last = smaller(m_lastAddress, other->m_lastAddress);
    if (first->compare(last.get()) == NS::OrderedDescending)
        return {};
    return rangeWithFirstAddress(first, last);
}

NS::Ref<FWIPAddressRange> FWIPAddressRange::rangeBySubtractingRange(const FWIPAddressRange* other) const
{
    if (!other || other->family() != family())
        throw NS::Exception(NS::InvalidArgumentException,
                            QStringLiteral("Cannot subtract arguments of different address family."));
    if (other->isExcludingSubrangeOfRange(this))
        throw NS::Exception(NS::InvalidArgumentException,
                            QStringLiteral("Resulting range would be split by subtraction."));
    // Nothing to take away; the steps below would otherwise reach outside the receiver.
    if (!intersectsRange(other))
        return std::static_pointer_cast<FWIPAddressRange>(copy());
    if (compare(other) == NS::OrderedAscending)
        return rangeWithFirstAddress(m_firstAddress, other->m_firstAddress->previousAddress());
    if (other->m_lastAddress->compare(m_lastAddress.get()) != NS::OrderedAscending)
        return {};
    return rangeWithFirstAddress(other->m_lastAddress->nextAddress(), m_lastAddress);
}

NS::ObjectRef FWIPAddressRange::copy() const
{
    return std::const_pointer_cast<NS::Object>(self());
}

void FWIPAddressRange::encodeWithCoder(NS::Coder& coder) const
{
    if (coder.allowsKeyedCoding()) {
        coder.encodeObject(NS::wrap(m_firstAddress), QStringLiteral("firstAddress"));
        coder.encodeObject(NS::wrap(m_lastAddress), QStringLiteral("lastAddress"));
    } else {
        coder.encodeObject(NS::wrap(m_firstAddress));
        coder.encodeObject(NS::wrap(m_lastAddress));
    }
}

bool FWIPAddressRange::initWithCoder(NS::Coder& coder)
{
    NS::Ref<FWIPAddress> first, last;
    if (coder.allowsKeyedCoding()) {
        first = FWCoding::toObject<FWIPAddress>(coder.decodeObject(QStringLiteral("firstAddress")), "firstAddress");
        last = FWCoding::toObject<FWIPAddress>(coder.decodeObject(QStringLiteral("lastAddress")), "lastAddress");
    } else {
        first = FWCoding::toObject<FWIPAddress>(coder.decodeObject(), "firstAddress");
        last = FWCoding::toObject<FWIPAddress>(coder.decodeObject(), "lastAddress");
    }
    // A stored range must be a range of one family (a nil address or two families cannot be made into one);
    // addresses stored in the wrong order are put in order, since every interval operation relies on it.
    if (!first || !last || first->family() != last->family())
        FWCoding::raiseBadArchive(QStringLiteral("FWIPAddressRange: invalid first / last address"));
    if (first->compare(last.get()) == NS::OrderedDescending) {
        FWCoding::logLine(QStringLiteral("FWIPAddressRange initWithCoder: first and last address swapped"));
        std::swap(first, last);
    }
    m_firstAddress = first;
    m_lastAddress = last;
    return true;
}
