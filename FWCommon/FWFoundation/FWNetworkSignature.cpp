#include "FWNetworkSignature.h"

#include "FWCodingSupport.h"
#include "foundation/Format.h"

NS_DEFINE_CLASS(FWNetworkSignature, 0)

FWNetworkSignature::FWNetworkSignature(const QString& routerMAC, NS::Ref<FWIPAddress> routerIP4,
                                       NS::Ref<FWIPAddress> routerIP6, QString domainName, QString networkInterface,
                                       QString wifiSSID, QString wifiBSSID, QString interfaceName)
    : m_routerMAC(normalizedMACAddress(routerMAC)), m_routerIP4(std::move(routerIP4)),
      m_routerIP6(std::move(routerIP6)), m_domainName(std::move(domainName)),
      m_networkInterface(std::move(networkInterface)), m_wifiSSID(std::move(wifiSSID)),
      m_wifiBSSID(std::move(wifiBSSID)), m_interfaceName(std::move(interfaceName))
{
    // Addresses are immutable values: their copies are themselves.
}

FWNetworkSignatureRef FWNetworkSignature::initWithRouterMAC(const QString& routerMAC,
                                                            const NS::Ref<FWIPAddress>& routerIP4,
                                                            const NS::Ref<FWIPAddress>& routerIP6,
                                                            const QString& domainName, const QString& networkInterface,
                                                            const QString& wifiSSID, const QString& wifiBSSID,
                                                            const QString& interfaceName)
{
    auto copyAddress = [](const NS::Ref<FWIPAddress>& a) {
        return a ? std::static_pointer_cast<FWIPAddress>(a->copy()) : nullptr;
    };
    return NS::make<FWNetworkSignature>(routerMAC, copyAddress(routerIP4), copyAddress(routerIP6), domainName,
                                        networkInterface, wifiSSID, wifiBSSID, interfaceName);
}

namespace {
int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}
} // namespace

QString FWNetworkSignature::normalizedMACAddress(const QString& address)
{
    if (address.isNull())
        return QString(QLatin1String(""));
    QStringList pieces;
    for (QStringView piece : QStringView(address).split(QLatin1Char(':'))) {
        quint64 value = 0;
        for (QChar c : piece) {
            const int digit = hexDigitValue(c);
            if (digit < 0)
                break;
            // A scanned 32-bit number saturates on overflow.
            value = std::min<quint64>(value * 16 + quint64(digit), 0xFFFFFFFFu);
        }
        pieces << QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0'));
    }
    return pieces.join(QLatin1Char(':'));
}

QString FWNetworkSignature::interfaceImageName() const
{
    static const char* const names[] = {"Ethernet", "Wi-Fi", "Bluetooth", "iPhone", "FireWire", "VPN"};
    for (const char* name : names)
        if (m_interfaceName == QLatin1String(name))
            return m_interfaceName;
    return QString();
}

namespace {
// Two values agree when they are both nil or equal strings.
bool agree(const QString& a, const QString& b) { return FWCoding::sameString(a, b); }
} // namespace

float FWNetworkSignature::accuracyOfMatchWithNetworkSignature(const FWNetworkSignature* other, bool considerDomain) const
{
    if (other == this)
        return 1.0f;
    // A missing signature has nil in every field.
    const FWNetworkSignature empty;
    const FWNetworkSignature& t = other ? *other : empty;
    const QString tMAC = other ? t.m_routerMAC : QString();

    float divisor;
    float sum;
    if (considerDomain) {
        divisor = 4.0f;
        sum = agree(m_domainName, t.m_domainName) ? 1.0f : 0.0f;
    } else {
        divisor = 3.0f;
        sum = 0.0f;
    }
    // 1.1 and 0.9 are added in double precision and rounded back, so that full agreement is exactly 1.
    if (agree(m_routerMAC, tMAC))
        sum = float(double(sum) + 1.1);
    if (agree(m_networkInterface, t.m_networkInterface))
        sum += 1.0f;
    if (agree(m_wifiSSID, t.m_wifiSSID))
        sum = float(double(sum) + 0.9);
    return sum / divisor;
}

float FWNetworkSignature::accuracyOfMatchWithNetworkSignature(const FWNetworkSignature* other) const
{
    return accuracyOfMatchWithNetworkSignature(other, false);
}

bool FWNetworkSignature::isEqualToNetworkSignature(const FWNetworkSignature* other) const
{
    if (other == this)
        return true;
    if (!other)
        return false;
    return agree(m_routerMAC, other->m_routerMAC) && agree(m_wifiBSSID, other->m_wifiBSSID) &&
           agree(m_wifiSSID, other->m_wifiSSID) && NS::isEqual(m_routerIP4, other->m_routerIP4) &&
           NS::isEqual(m_routerIP6, other->m_routerIP6) && agree(m_domainName, other->m_domainName) &&
           agree(m_networkInterface, other->m_networkInterface);
}

bool FWNetworkSignature::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    if (!other || !other->isKindOfClass(objectClassInfo()))
        return false;
    return isEqualToNetworkSignature(static_cast<const FWNetworkSignature*>(other));
}

size_t FWNetworkSignature::hash() const
{
    auto stringHash = [](const QString& s) -> quint64 { return s.isNull() ? 0 : quint64(qHash(s)); };
    auto objectHash = [](const NS::Ref<FWIPAddress>& a) -> quint64 { return a ? quint64(a->hash()) : 0; };
    quint64 h = stringHash(m_wifiBSSID);
    const quint64 fields[] = {stringHash(m_wifiSSID), stringHash(m_networkInterface), stringHash(m_domainName),
                              objectHash(m_routerIP6), objectHash(m_routerIP4), stringHash(m_routerMAC)};
    for (quint64 x : fields)
        h = (h + 2 * x) ^ ((x >> 63) ? 0xc156c54f44df9cd5ull : 0);
    return size_t(h);
}

NS::ObjectRef FWNetworkSignature::copy() const { return std::const_pointer_cast<NS::Object>(self()); }

QString FWNetworkSignature::description() const
{
    using FWCoding::fromString;
    return NS::format("%@, %@, %@, %@, %@, %@, %@, %@", fromString(m_routerMAC), NS::wrap(m_routerIP4),
                      NS::wrap(m_routerIP6), fromString(m_domainName), fromString(m_networkInterface),
                      fromString(m_wifiSSID), fromString(m_wifiBSSID), fromString(m_interfaceName));
}

void FWNetworkSignature::encodeWithCoder(NS::Coder& coder) const
{
    FWDistributedObject::encodeWithCoder(coder);
    using FWCoding::fromString;
    const std::pair<const char*, QVariant> fields[] = {
        {"routerMAC", fromString(m_routerMAC)},         {"routerIP4", NS::wrap(m_routerIP4)},
        {"routerIP6", NS::wrap(m_routerIP6)},           {"domainName", fromString(m_domainName)},
        {"networkInterface", fromString(m_networkInterface)}, {"wifiSSID", fromString(m_wifiSSID)},
        {"wifiBSSID", fromString(m_wifiBSSID)},         {"interfaceName", fromString(m_interfaceName)},
    };
    for (const auto& [key, value] : fields) {
        if (coder.allowsKeyedCoding())
            coder.encodeObject(value, QLatin1String(key));
        else
            coder.encodeObject(value);
    }
}

bool FWNetworkSignature::initWithCoder(NS::Coder& coder)
{
    try {
        if (!FWDistributedObject::initWithCoder(coder))
            return false;
        const bool keyed = coder.allowsKeyedCoding();
        auto next = [&](const char* key) { return keyed ? coder.decodeObject(QLatin1String(key)) : coder.decodeObject(); };
        // Decoded values are taken as they are; only a missing MAC address becomes the empty string, which
        // is what a signature made without one holds.
        m_routerMAC = FWCoding::toString(next("routerMAC"), "routerMAC");
        if (m_routerMAC.isNull())
            m_routerMAC = QLatin1String("");
        m_routerIP4 = FWCoding::toObject<FWIPAddress>(next("routerIP4"), "routerIP4");
        m_routerIP6 = FWCoding::toObject<FWIPAddress>(next("routerIP6"), "routerIP6");
        m_domainName = FWCoding::toString(next("domainName"), "domainName");
        m_networkInterface = FWCoding::toString(next("networkInterface"), "networkInterface");
        m_wifiSSID = FWCoding::toString(next("wifiSSID"), "wifiSSID");
        m_wifiBSSID = FWCoding::toString(next("wifiBSSID"), "wifiBSSID");
        m_interfaceName = FWCoding::toString(next("interfaceName"), "interfaceName");
        return true;
    } catch (const std::exception& e) {
        FWCoding::logException("-[FWNetworkSignature initWithCoder:]", e);
        return false;
    }
}
