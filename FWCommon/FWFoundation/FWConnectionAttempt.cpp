#include "FWConnectionAttempt.h"

#include "FWCodingSupport.h"
#include "FWKernelInterface.h"
#include "FWMiscFoundationFunctions.h"

#include "foundation/Format.h"

#include <QtEndian>
#include <cstring>

NS_DEFINE_CLASS(FWConnectionAttempt, 0)

namespace {

constexpr size_t kAddressOffset = 24; // inside the record
constexpr size_t kFamilyByte = 1;     // inside the socket address
constexpr size_t kPortOffset = 2;
constexpr size_t kIPv4Offset = 4;
constexpr size_t kIPv6Offset = 8;

// The NUL-terminated text starting at `offset` of the path area; nullopt when no terminator lies inside it.
std::optional<QString> pathText(const EPi13& request, size_t offset)
{
    const size_t size = sizeof(request.path);
    if (offset >= size)
        return std::nullopt;
    const char* start = request.path + offset;
    const void* end = std::memchr(start, 0, size - offset);
    if (!end)
        return std::nullopt;
    return QString::fromUtf8(start, static_cast<const char*>(end) - start);
}

size_t pathLength(const EPi13& request)
{
    const void* end = std::memchr(request.path, 0, sizeof(request.path));
    return end ? size_t(static_cast<const char*>(end) - request.path) : sizeof(request.path);
}

QVariant namesValue(const std::optional<QStringList>& names)
{
    if (!names)
        return {};
    QVariantList list;
    for (const QString& name : *names)
        list.append(name);
    return list;
}

std::optional<QStringList> namesFromValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    QStringList names;
    for (const QVariant& item : FWCoding::toPropertyListArray(value, "DNSNames")) {
        if (item.metaType().id() != QMetaType::QString)
            FWCoding::raiseBadArchive(QStringLiteral("DNSNames: an entry is not a string"));
        names.append(item.toString());
    }
    return names;
}

void logLine(const QString& line) { FWCoding::logLine(line); }

FWConnectionAttempt::PresentationKeys& presentationKeys()
{
    static FWConnectionAttempt::PresentationKeys keys;
    return keys;
}

} // namespace

void FWConnectionAttempt::setPresentationKeys(PresentationKeys keys) { presentationKeys() = std::move(keys); }

QVariant FWConnectionAttempt::valueForKey(const QString& key) const
{
    if (const auto& value = presentationKeys().value) {
        // The presentation caches what it finds in the auxiliary properties, which are not the attempt's value.
        if (auto found = value(const_cast<FWConnectionAttempt&>(*this), key))
            return *found;
    }
    return FWDistributedObject::valueForKey(key);
}

QStringList FWConnectionAttempt::keyPathsForValuesAffectingValueForKey(const QString& key) const
{
    QStringList paths = FWDistributedObject::keyPathsForValuesAffectingValueForKey(key);
    if (const auto& affecting = presentationKeys().keyPathsAffecting)
        paths += affecting(key);
    return paths;
}

NS::Ref<FWIPAddress> FWPendingRequestAddress(const EPi13& request, quint16* port, quint8* family)
{
    const uint8_t* address = reinterpret_cast<const uint8_t*>(&request) + kAddressOffset;
    const quint8 f = address[kFamilyByte];
    if (family)
        *family = f;
    if (f != FWAddressFamilyIPv4 && f != FWAddressFamilyIPv6) {
        if (port)
            *port = 0;
        return {};
    }
    if (port)
        *port = qFromBigEndian<quint16>(address + kPortOffset);
    return FWIPAddress::addressWithAddressFamily(f, address + (f == FWAddressFamilyIPv6 ? kIPv6Offset : kIPv4Offset));
}

FWConnectionAttempt::FWConnectionAttempt(quint64 identifier, const QString& processPath,
                                         const QString& viaProcessPath, qint32 processID, qint32 viaProcessID,
                                         quint32 processOwnerUserID, quint32 parentProcessOwnerUserID,
                                         const NS::Ref<FWIPAddress>& address,
                                         const std::optional<QStringList>& dnsNames, qint16 protocol, qint32 port,
                                         quint16 flags, const NS::Date& lastUsedDate)
    : m_identifier(identifier), m_processPath(processPath), m_viaProcessPath(viaProcessPath),
      m_processID(processID), m_viaProcessID(viaProcessID), m_processOwnerUserID(processOwnerUserID),
      m_parentProcessOwnerUserID(parentProcessOwnerUserID), m_address(address), m_protocol(protocol),
      m_port(port), m_dnsNames(dnsNames), m_flags(flags), m_lastUsedDate(lastUsedDate)
{
}

FWConnectionAttemptRef FWConnectionAttempt::initWithConnectionAttempt(const EPi13& request,
                                                                      const std::optional<QStringList>& dnsNames)
{
    quint16 port = 0;
    quint8 family = 0;
    NS::Ref<FWIPAddress> address = FWPendingRequestAddress(request, &port, &family);
    if (!address)
        logLine(NS::format("connection attempt %llu: unsupported address family %d",
                           (unsigned long long)request.requestIdentifier, int(family)));

    qint32 processID = request.pid;
    qint32 viaProcessID = 0;
    if (request.responsiblePID != 0) {
        processID = request.responsiblePID;
        viaProcessID = request.pid;
    }

    QString processPath;
    QString viaProcessPath;
    if (request.path[0] == 0) {
        logLine(NS::format("connection attempt %llu: no process path", (unsigned long long)request.requestIdentifier));
    } else {
        const QString first = pathText(request, 0).value_or(
            QString::fromUtf8(request.path, qsizetype(sizeof(request.path))));
        std::optional<QString> second;
        if (request.pid != 0 && request.responsiblePID != 0)
            second = pathText(request, pathLength(request) + 1);
        if (second) {
            processPath = *second;
            viaProcessPath = first;
        } else {
            processPath = first;
        }
    }

    // The age is measured on the kernel's clock; a time stamp from the future counts as now.
    const quint64 nowAbsolute = FWSystemInformation::shared()->absoluteTime();
    const double age = nowAbsolute > request.time ? FWTimeIntervalFromAbsoluteTime(nowAbsolute - request.time) : 0.0;
    const NS::Date lastUsed = NS::Date::now().dateByAddingTimeInterval(-age);

    return NS::make<FWConnectionAttempt>(request.requestIdentifier, processPath, viaProcessPath, processID,
                                         viaProcessID, request.uid, request.responsibleUID, address, dnsNames,
                                         qint16(request.protocol), qint32(port), request.flags, lastUsed);
}

bool FWConnectionAttempt::isSameConnectionAttempt(const FWConnectionAttempt* other) const
{
    if (!other)
        return false;
    const bool sameAddress = (!m_address && !other->m_address) ||
                             (m_address && other->m_address && m_address->isEqualToAddress(other->m_address.get()));
    return FWCoding::sameString(m_processPath, other->m_processPath) &&
           FWCoding::sameString(m_viaProcessPath, other->m_viaProcessPath) && m_dnsNames == other->m_dnsNames &&
           m_processID == other->m_processID && m_viaProcessID == other->m_viaProcessID &&
           m_processOwnerUserID == other->m_processOwnerUserID &&
           m_parentProcessOwnerUserID == other->m_parentProcessOwnerUserID && m_protocol == other->m_protocol &&
           m_port == other->m_port && m_flags == other->m_flags && sameAddress;
}

void FWConnectionAttempt::setAuxiliaryProperty(const QVariant& value, const QString& key)
{
    if (!value.isValid())
        m_auxiliaryProperties.remove(key);
    else
        m_auxiliaryProperties.insert(key, value);
}

QVariant FWConnectionAttempt::auxiliaryPropertyForKey(const QString& key) const
{
    return m_auxiliaryProperties.value(key);
}

bool FWConnectionAttempt::isEqual(const NS::Object* other) const { return other == this; }

NS::ObjectRef FWConnectionAttempt::copy() const
{
    return NS::make<FWConnectionAttempt>(m_identifier, m_processPath, m_viaProcessPath, m_processID,
                                         m_viaProcessID, m_processOwnerUserID, m_parentProcessOwnerUserID,
                                         m_address, m_dnsNames, m_protocol, m_port, m_flags, m_lastUsedDate);
}

QString FWConnectionAttempt::description() const
{
    return NS::format("<FWConnectionAttempt %llu: %@ via %@ pid %d/%d -> %@ port %d protocol %d flags 0x%x>",
                      (unsigned long long)m_identifier, m_processPath, m_viaProcessPath, m_processID,
                      m_viaProcessID, m_address ? m_address->displayString() : QStringLiteral("(none)"),
                      m_port, int(m_protocol), unsigned(m_flags));
}

void FWConnectionAttempt::encodeWithCoder(NS::Coder& coder) const
{
    const QVariant processPath = FWCoding::fromString(m_processPath);
    const QVariant viaProcessPath = FWCoding::fromString(m_viaProcessPath);
    const QVariant names = namesValue(m_dnsNames);
    const QVariant address = NS::wrap(m_address);
    const QVariant date = FWCoding::fromDate(m_lastUsedDate);
    if (coder.allowsKeyedCoding()) {
        coder.encodeObject(processPath, QStringLiteral("processPath"));
        coder.encodeObject(viaProcessPath, QStringLiteral("viaProcessPath"));
        coder.encodeObject(names, QStringLiteral("DNSNames"));
        coder.encodeInt64(qint64(m_identifier), QStringLiteral("identifier"));
        coder.encodeInt32(m_processID, QStringLiteral("processID"));
        coder.encodeInt32(m_viaProcessID, QStringLiteral("viaProcessID"));
        coder.encodeInt32(qint32(m_processOwnerUserID), QStringLiteral("processOwnerUserID"));
        coder.encodeInt32(qint32(m_parentProcessOwnerUserID), QStringLiteral("parentProcessOwnerUserID"));
        coder.encodeInt32(qint32(m_flags), QStringLiteral("flags"));
        coder.encodeInt32(qint32(m_protocol), QStringLiteral("protocol"));
        coder.encodeInt32(m_port, QStringLiteral("port"));
        coder.encodeObject(address, QStringLiteral("IPAddress"));
        coder.encodeObject(date, QStringLiteral("lastUsedDate"));
    } else {
        coder.encodeObject(processPath);
        coder.encodeObject(viaProcessPath);
        coder.encodeObject(names);
        coder.encodeUInt64(m_identifier);
        coder.encodeInt32(m_processID);
        coder.encodeInt32(m_viaProcessID);
        coder.encodeUInt32(m_processOwnerUserID);
        coder.encodeUInt32(m_parentProcessOwnerUserID);
        coder.encodeUInt32(quint32(m_flags));
        coder.encodeInt32(qint32(m_protocol));
        coder.encodeInt32(m_port);
        coder.encodeObject(address);
        coder.encodeObject(date);
    }
}

bool FWConnectionAttempt::initWithCoder(NS::Coder& coder)
{
    try {
        const bool keyed = coder.allowsKeyedCoding();
        auto object = [&](const char* key) {
            return keyed ? coder.decodeObject(QString::fromLatin1(key)) : coder.decodeObject();
        };
        m_processPath = FWCoding::toString(object("processPath"), "processPath");
        m_viaProcessPath = FWCoding::toString(object("viaProcessPath"), "viaProcessPath");
        m_dnsNames = namesFromValue(object("DNSNames"));
        quint32 flags = 0;
        qint32 protocol = 0;
        if (keyed) {
            m_identifier = quint64(coder.decodeInt64(QStringLiteral("identifier")));
            m_processID = coder.decodeInt32(QStringLiteral("processID"));
            m_viaProcessID = coder.decodeInt32(QStringLiteral("viaProcessID"));
            m_processOwnerUserID = quint32(coder.decodeInt32(QStringLiteral("processOwnerUserID")));
            m_parentProcessOwnerUserID = quint32(coder.decodeInt32(QStringLiteral("parentProcessOwnerUserID")));
            flags = quint32(coder.decodeInt32(QStringLiteral("flags")));
            protocol = coder.decodeInt32(QStringLiteral("protocol"));
            m_port = coder.decodeInt32(QStringLiteral("port"));
        } else {
            m_identifier = coder.decodeUInt64();
            m_processID = coder.decodeInt32();
            m_viaProcessID = coder.decodeInt32();
            m_processOwnerUserID = coder.decodeUInt32();
            m_parentProcessOwnerUserID = coder.decodeUInt32();
            flags = coder.decodeUInt32();
            protocol = coder.decodeInt32();
            m_port = coder.decodeInt32();
        }
        // The sender widens 16-bit values; anything wider is not an attempt we made.
        if (flags > 0xFFFF)
            FWCoding::raiseBadArchive(QStringLiteral("flags 0x%1 exceed 16 bits").arg(flags, 0, 16));
        if (protocol < -32768 || protocol > 32767)
            FWCoding::raiseBadArchive(QStringLiteral("protocol %1 exceeds 16 bits").arg(protocol));
        m_flags = quint16(flags);
        m_protocol = qint16(protocol);
        m_address = FWCoding::toObject<FWIPAddress>(object("IPAddress"), "IPAddress");
        const std::optional<NS::Date> date = FWCoding::toDate(object("lastUsedDate"), "lastUsedDate");
        if (!date)
            FWCoding::raiseBadArchive(QStringLiteral("lastUsedDate is missing"));
        m_lastUsedDate = *date;
    } catch (const std::exception& e) {
        FWCoding::logException("-[FWConnectionAttempt initWithCoder:]", e);
        return false;
    }
    return true;
}
