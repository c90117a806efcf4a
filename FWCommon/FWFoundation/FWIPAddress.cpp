#include "FWIPAddress.h"

#include "FWError.h"
#include "FWParsingSupport.h"
#include "FWIPv4Address.h"
#include "FWIPv6Address.h"
#include "foundation/Exception.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

NS_DEFINE_CLASS(FWIPAddress, 0)

namespace {

using FWParsing::setParseError;

constexpr uint8_t kPartialByteMask[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};

bool checkPrefixLength(const char* function, int32_t prefixLength)
{
    if (uint32_t(prefixLength) <= 128)
        return true;
    const QByteArray version = QCoreApplication::applicationVersion().toUtf8();
    std::printf("%s: %s: invalid prefix length %u\n", version.isEmpty() ? "Ferrowall" : version.constData(),
                function, uint32_t(prefixLength));
    std::fflush(stdout);
    return false;
}

} // namespace

// --- Factories ------------------------------------------------------------------------------------------------

NS::Ref<FWIPAddress> FWIPAddress::addressWithIPv4Address(const in_addr* address)
{
    if (!address)
        return {};
    return NS::make<detail::FWIPv4Address>(address);
}

NS::Ref<FWIPAddress> FWIPAddress::addressWithIPv6Address(const in6_addr* address)
{
    if (!address)
        return {};
    return NS::make<detail::FWIPv6Address>(address);
}

NS::Ref<FWIPAddress> FWIPAddress::addressWithAddressFamily(int32_t family, const void* address)
{
    if (!address)
        return {};
    // The bytes may sit anywhere in a buffer (a DNS answer, a kernel record): copied out, never read in place.
    if (family == FWAddressFamilyIPv4) {
        in_addr v4;
        std::memcpy(&v4, address, sizeof v4);
        return addressWithIPv4Address(&v4);
    }
    if (family == FWAddressFamilyIPv6) {
        in6_addr v6;
        std::memcpy(&v6, address, sizeof v6);
        return addressWithIPv6Address(&v6);
    }
    return {};
}

NS::Ref<FWIPAddress> FWIPAddress::addressFromDisplayString(const QString& text, NS::Ref<FWError>* error)
{
    static const QString allowed = QStringLiteral("0123456789ABCDEFabcdef.:");
    bool valid = !text.isEmpty();
    for (QChar c : text) {
        if (!allowed.contains(c)) {
            valid = false;
            break;
        }
    }
    if (valid) {
        const QByteArray ascii = text.toLatin1();
        if (text.contains(QLatin1Char(':'))) {
            in6_addr address;
            if (inet_pton(AF_INET6, ascii.constData(), &address) == 1)
                return addressWithIPv6Address(&address);
        } else {
            in_addr address;
            if (inet_pton(AF_INET, ascii.constData(), &address) == 1)
                return addressWithIPv4Address(&address);
        }
    }
    setParseError(error, 2);
    return {};
}

// --- The abstract interface -----------------------------------------------------------------------------------

void FWIPAddress::raiseAbstract(const char* selector)
{
    throw NS::Exception(NS::GenericException,
                        QStringLiteral("Abstract superclass method called: %1").arg(QLatin1String(selector)));
}

uint8_t FWIPAddress::family() const { raiseAbstract("family"); }
QString FWIPAddress::displayString() const { raiseAbstract("displayString"); }
const void* FWIPAddress::dataInHostByteOrder() const { raiseAbstract("dataInHostByteOrder"); }
void FWIPAddress::getIPAddress(void*) const { raiseAbstract("getIPAddress:"); }
NS::ComparisonResult FWIPAddress::compare(const FWIPAddress*) const { raiseAbstract("compare:"); }
double FWIPAddress::distanceToAddress(const FWIPAddress*) const { raiseAbstract("distanceToAddress:"); }
NS::Ref<FWIPAddress> FWIPAddress::nextAddress() const { raiseAbstract("nextAddress"); }
NS::Ref<FWIPAddress> FWIPAddress::previousAddress() const { raiseAbstract("previousAddress"); }
void FWIPAddress::_maskWithPrefixLength(uint64_t, bool) { raiseAbstract("_maskWithPrefixLength:invertMask:"); }
void FWIPAddress::encodeWithCoder(NS::Coder&) const { raiseAbstract("encodeWithCoder:"); }
bool FWIPAddress::initWithCoder(NS::Coder&) { raiseAbstract("initWithCoder:"); }

size_t FWIPAddress::hash() const { return 0; }

bool FWIPAddress::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    if (!other || !other->isKindOfClass(objectClassInfo()))
        return false;
    return isEqualToAddress(static_cast<const FWIPAddress*>(other));
}

NS::ObjectRef FWIPAddress::copy() const
{
    return std::const_pointer_cast<NS::Object>(self());
}

QString FWIPAddress::description() const
{
    return QStringLiteral("<%1: %2>").arg(className(), displayString());
}

NS::Ref<FWIPAddress> FWIPAddress::_realCopy() const
{
    uint8_t bytes[16];
    getIPAddress(bytes);
    return addressWithAddressFamily(family(), bytes);
}

NS::Ref<FWIPAddress> FWIPAddress::firstAddressForPrefixLength(uint64_t prefixLength) const
{
    NS::Ref<FWIPAddress> copy = _realCopy();
    copy->_maskWithPrefixLength(prefixLength, false);
    return copy;
}

NS::Ref<FWIPAddress> FWIPAddress::lastAddressForPrefixLength(uint64_t prefixLength) const
{
    NS::Ref<FWIPAddress> copy = _realCopy();
    copy->_maskWithPrefixLength(prefixLength, true);
    return copy;
}

// --- Raw IPv6 helpers -----------------------------------------------------------------------------------------

void FWIPv6PrefixMask(uint8_t output[16], int32_t prefixLength)
{
    if (!checkPrefixLength("FWIPv6PrefixMask", prefixLength))
        return;
    const uint32_t n = uint32_t(prefixLength);
    std::memset(output, 0, 16);
    std::memset(output, 0xFF, n / 8);
    if (n % 8)
        output[n / 8] = kPartialByteMask[n % 8];
}

void FWIPv6AddressPrefix(uint8_t output[16], const uint8_t address[16], int32_t prefixLength)
{
    if (!checkPrefixLength("FWIPv6AddressPrefix", prefixLength))
        return;
    const uint32_t n = uint32_t(prefixLength);
    uint8_t result[16] = {};
    std::memcpy(result, address, n / 8);
    if (n % 8)
        result[n / 8] = address[n / 8] & kPartialByteMask[n % 8];
    std::memcpy(output, result, 16); // output and address may be the same buffer
}

void FWIPv4MappedIPv6Address(uint8_t output[16], uint32_t ipv4AddressInNetworkByteOrder)
{
    std::memset(output, 0, 10);
    output[10] = 0xFF;
    output[11] = 0xFF;
    std::memcpy(output + 12, &ipv4AddressInNetworkByteOrder, 4);
}
