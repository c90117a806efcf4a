#include "FWRemoteEndpointDNS.h"

#include "FWCodingSupport.h"
#include "QVNameprepExtensions.h"
#include "foundation/Exception.h"
#include "foundation/Set.h"

#include <algorithm>

NS_DEFINE_CLASS(FWRemoteEndpointDNS, 0)

namespace {

const QString kNamesKey = QStringLiteral("dnsNames");

QStringList sortedNames(const FWRemoteEndpoint::NameSet& names)
{
    QStringList list(names.begin(), names.end());
    std::sort(list.begin(), list.end());
    return list;
}

QString describeNames(const std::optional<FWRemoteEndpoint::NameSet>& names)
{
    if (!names)
        return QStringLiteral("(null)");
    return QStringLiteral("{(%1)}").arg(sortedNames(*names).join(QStringLiteral(", ")));
}

} // namespace

void FWRemoteEndpointDNS::initWithType(uint8_t type, const QStringList& names)
{
    FWRemoteEndpoint::initWithType(type, nullptr);
    setIpAddressSet(FWIPAddressSet::addressSet());
    if (type != FWRemoteEndpointTypeHostname && type != FWRemoteEndpointTypeDomain)
        raise(FWRemoteEndpointParameterMismatchException, QStringLiteral("type %1").arg(type));
    NameSet normalized;
    for (const QString& name : names) {
        const QString prepared = looseNameprepString(name);
        if (prepared.isEmpty()) {
            FWCoding::logLine(QStringLiteral("FWRemoteEndpointDNS: dropping the name \"%1\"").arg(name));
            continue;
        }
        normalized.insert(prepared);
    }
    if (normalized.isEmpty())
        raise(FWRemoteEndpointParameterMismatchException, QStringLiteral("parameter mismatch: type=%1 / %2 count=%3")
                                                              .arg(type)
                                                              .arg(describeNames(normalized))
                                                              .arg(names.size()));
    m_dnsNames = std::move(normalized);
}

size_t FWRemoteEndpointDNS::hash() const
{
    if (type() == FWRemoteEndpointTypeHostname || type() == FWRemoteEndpointTypeDomain)
        return (m_dnsNames ? size_t(qHash(*m_dnsNames)) : 0) + 2 * size_t(type());
    return type();
}

NS::ObjectRef FWRemoteEndpointDNS::copy() const
{
    auto endpoint = std::static_pointer_cast<FWRemoteEndpointDNS>(FWRemoteEndpoint::copy());
    endpoint->m_dnsNames = m_dnsNames;
    return endpoint;
}

QString FWRemoteEndpointDNS::description() const
{
    QString text = FWRemoteEndpoint::description();
    if (m_dnsNames)
        for (const QString& name : sortedNames(*m_dnsNames))
            text += QLatin1Char(' ') + name;
    return text;
}

void FWRemoteEndpointDNS::encodeWithCoder(NS::Coder& coder) const
{
    FWRemoteEndpoint::encodeWithCoder(coder);
    // The names as a set, its elements in sorted order so that equal endpoints archive alike.
    QVariant value;
    if (m_dnsNames) {
        QVariantList names;
        for (const QString& name : sortedNames(*m_dnsNames))
            names.append(name);
        value = NS::wrap(NS::Set::setWithArray(names));
    }
    if (coder.allowsKeyedCoding())
        coder.encodeObject(value, kNamesKey);
    else
        coder.encodeObject(value);
}

bool FWRemoteEndpointDNS::initWithCoder(NS::Coder& coder)
{
    if (!FWRemoteEndpoint::initWithCoder(coder))
        return false;
    try {
        const QVariant value = coder.allowsKeyedCoding() ? coder.decodeObject(kNamesKey) : coder.decodeObject();
        // A set of names; an array of names is accepted too.
        QVariantList items;
        if (const NS::Ref<NS::Set> set = NS::unwrap<NS::Set>(value))
            items = set->allObjects();
        else if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
            items = value.toList();
        else
            FWCoding::raiseBadArchive(QStringLiteral("FWRemoteEndpointDNS: dnsNames is not a set of names"));
        NameSet names;
        for (const QVariant& item : items) {
            const QString name = FWCoding::toString(item, "dnsNames");
            if (name.isEmpty()) {
                FWCoding::logLine(QStringLiteral("FWRemoteEndpointDNS initWithCoder: empty name dropped"));
                continue;
            }
            names.insert(name);
        }
        if (names.isEmpty())
            FWCoding::raiseBadArchive(QStringLiteral("FWRemoteEndpointDNS: no names"));
        m_dnsNames = std::move(names);
        return true;
    } catch (const std::exception& e) {
        FWCoding::logException("FWRemoteEndpointDNS initWithCoder", e);
        return false;
    }
}
