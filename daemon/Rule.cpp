#include "Rule.h"

#include "FWCodingSupport.h"
#include "FWIPAddress.h"
#include "FWIPAddressRange.h"
#include "FWIPAddressSet.h"
#include "FWRemoteEndpointDNS.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Null.h"

#include <arpa/inet.h>
#include <cstring>

NS_DEFINE_CLASS(Rule, 0)

namespace {
struct Entry {
    quint8 family;
    const uchar* mask; // 4 bytes at offset 4
    const uchar* address; // 16 bytes at offset 8
};
Entry entryAt(const QByteArray& list, int index)
{
    const auto* p = reinterpret_cast<const uchar*>(list.constData()) + index * Rule::AddressEntrySize;
    return Entry{p[0], p + 4, p + 8};
}
} // namespace

NS::Range Rule::portRange() const
{
    if (port == 0 && port_max == 0)
        return NS::Range{0, FWRule::AllPortsLength};
    return NS::Range{port, port_max < port ? 1u : quint64(port_max - port + 1)};
}

std::optional<quint32> Rule::userID() const
{
    if (uid == AllUsersUID)
        return std::nullopt;
    if (uid == 201 || (uid >= 500 && uid <= 4294967293u))
        return uid;
    return 0u;
}

bool Rule::isPermanent() const
{
    if (type & TypeTemporary)
        return false;
    // Host and domain names get their addresses at run time; older files stored none for them.
    return addrCount != 0 || !dnsName.isNull();
}

qint32 Rule::flags() const
{
    qint32 f = 0;
    if (type & TypeProtected)
        f |= 0x1;
    if (type & TypeApproved)
        f |= 0x2;
    if (type & TypeHidden)
        f |= 0x4;
    if (isDisabled)
        f |= 0x8;
    return f;
}

std::optional<quint8> Rule::remoteEndpointType(QString* failure) const
{
    quint8 value;
    if (dnsName.isNull())
        value = FWRemoteEndpointTypeIPRange;
    else if (dnsName == QLatin1String("@dns-servers@"))
        value = FWRemoteEndpointTypeDNSServers;
    else if (type & TypeDomain)
        value = FWRemoteEndpointTypeDomain;
    else
        value = FWRemoteEndpointTypeHostname;
    auto fail = [&](quint8 oldValue, quint8 newValue) {
        *failure = QStringLiteral("old %1 / new %2").arg(oldValue).arg(newValue);
        return std::nullopt;
    };
    if (type & TypeLocalNetwork) {
        const quint8 old = value;
        value = FWRemoteEndpointTypeLocalNetwork;
        if (old != FWRemoteEndpointTypeIPRange)
            return fail(old, value);
    }
    if (type & TypeBroadcast) {
        const quint8 old = value;
        value = FWRemoteEndpointTypeBroadcast;
        if (old != FWRemoteEndpointTypeIPRange)
            return fail(old, value);
    }
    if (type & TypeAnyAddress) {
        if (value == FWRemoteEndpointTypeIPRange)
            return quint8(FWRemoteEndpointTypeAny);
        return fail(value, FWRemoteEndpointTypeAny);
    }
    if (value != FWRemoteEndpointTypeIPRange)
        return value;
    if (!addrListUsable) {
        *failure = QStringLiteral("address list does not match its count %1").arg(addrCount);
        return std::nullopt;
    }
    if (addrCount == 0) {
        *failure = QStringLiteral("address range without addresses");
        return std::nullopt;
    }
    if (addrCount > 1)
        return quint8(FWRemoteEndpointTypeIPRange);
    const Entry e = entryAt(addrList, 0);
    switch (e.family) {
    case 0:
        return quint8(FWRemoteEndpointTypeAny);
    case 30:
        return quint8(FWRemoteEndpointTypeIPRange);
    case 2: {
        quint32 address;
        std::memcpy(&address, e.address, 4);
        address = ntohl(address);
        if (address == 0xE0000000u)
            return quint8(FWRemoteEndpointTypeMulticast);
        if (address == 0xA9FE0000u)
            return quint8(FWRemoteEndpointTypeBonjour);
        return quint8(FWRemoteEndpointTypeIPRange);
    }
    default:
        *failure = QStringLiteral("address family %1").arg(e.family);
        return std::nullopt;
    }
}

std::optional<NS::Ref<FWIPAddressSet>> Rule::IPAddresses(QString* failure) const
{
    if (!addrListUsable) {
        *failure = QStringLiteral("address list does not match its count %1").arg(addrCount);
        return std::nullopt;
    }
    if (addrCount == 1 && entryAt(addrList, 0).family == 0)
        return NS::Ref<FWIPAddressSet>();
    auto set = FWMutableIPAddressSet::addressSet();
    for (int i = 0; i < addrCount; ++i) {
        const Entry e = entryAt(addrList, i);
        NS::Ref<FWIPAddressRange> range;
        if (e.family == 30) {
            in6_addr address;
            std::memcpy(&address, e.address, 16);
            range = FWIPAddressRange::rangeWithWithIPv6Address(&address, e.mask[0]);
        } else if (e.family == 2) {
            in_addr address, mask;
            std::memcpy(&address, e.address, 4);
            std::memcpy(&mask, e.mask, 4);
            range = FWIPAddressRange::rangeWithWithIPv4Address(&address, &mask);
        } else if (e.family == 0) {
            NS::Log(QStringLiteral("legacy rule %u: address entry %d has no family, skipped"), handle, i);
            continue;
        } else {
            *failure = QStringLiteral("address family %1").arg(e.family);
            return std::nullopt;
        }
        if (!range) {
            *failure = QStringLiteral("address entry %1 is no range").arg(i);
            return std::nullopt;
        }
        set->addAddressesInRange(range);
    }
    return NS::Ref<FWIPAddressSet>(set);
}

void Rule::normalizeLegacyFlags()
{
    const quint16 original = type;
    type &= ~(TypeCleared0 | TypeCleared4);
    bool any = dnsName.isNull() && port == 0 && port_max == 0 && protocol == 0 && addrCount == 1 && addrListUsable
               && !(original & (TypeLocalNetwork | TypeBroadcast | TypeHideFromMonitor));
    if (any) {
        const Entry e = entryAt(addrList, 0);
        any = e.family == 0 && std::memcmp(e.mask, "\0\0\0\0", 4) == 0;
    }
    if (any)
        type |= TypeAnyAddress;
    else
        type &= ~TypeAnyAddress;
    // A deny rule hidden from the monitor stays a deny rule.
}

NS::Ref<FWRemoteEndpoint> FWRemoteEndpointFromFW2LegacyRule(const Rule& rule, QString* failure)
{
    const std::optional<quint8> type = rule.remoteEndpointType(failure);
    if (!type)
        return {};
    try {
        switch (*type) {
        case FWRemoteEndpointTypeIPRange: {
            const auto set = rule.IPAddresses(failure);
            if (!set)
                return {};
            if (!*set) {
                *failure = QStringLiteral("address range without addresses");
                return {};
            }
            return FWRemoteEndpoint::remoteEndpointWithIPAddressSet(*set);
        }
        case FWRemoteEndpointTypeDomain:
            return FWRemoteEndpoint::remoteEndpointWithDomainNames({rule.dnsName});
        case FWRemoteEndpointTypeHostname:
            return FWRemoteEndpoint::remoteEndpointWithHostNames({rule.dnsName});
        case FWRemoteEndpointTypeAny:
            return FWRemoteEndpoint::remoteEndpointAny();
        case FWRemoteEndpointTypeLocalNetwork:
            return FWRemoteEndpoint::remoteEndpointLocalNetwork();
        case FWRemoteEndpointTypeMulticast:
            return FWRemoteEndpoint::remoteEndpointMulticast();
        case FWRemoteEndpointTypeBroadcast:
            return FWRemoteEndpoint::remoteEndpointBroadcast();
        case FWRemoteEndpointTypeBonjour:
            return FWRemoteEndpoint::remoteEndpointBonjour();
        case FWRemoteEndpointTypeDNSServers:
            return FWRemoteEndpoint::remoteEndpointDNSServers();
        default:
            *failure = QStringLiteral("destination type %1").arg(*type);
            return {};
        }
    } catch (const NS::Exception& e) {
        *failure = e.reason();
        return {};
    }
}

FWRuleRef FWRuleInitWithFW2LegacyRule(Rule& legacy, QString* failure)
{
    NS::Ref<FWRemoteEndpoint> endpoint = FWRemoteEndpointFromFW2LegacyRule(legacy, failure);
    if (!endpoint)
        return {};
    FWRuleRef rule = FWRule::initWithRemoteEndpoint(endpoint, FWRuleDirectionOutgoing);
    legacy.normalizeLegacyFlags();
    try {
        rule->setProcessPath(legacy.path);
        rule->setViaProcessPath(legacy.viaPath);
        rule->setPortRange(legacy.portRange());
        rule->setProtocol(quint32(legacy.protocolValue()));
        rule->setUserID(legacy.userID());
        rule->setLifetime(legacy.isPermanent() ? FWRuleLifetimePermanent : FWRuleLifetimeUntilQuit);
        rule->setOrigin(FWRuleOriginFW2Import);
        rule->setAction(legacy.allow ? FWRuleFilterActionAllow : FWRuleFilterActionDeny);
        rule->setMonitor(legacy.hideFromMonitor() ? FWRuleMonitorActionHide : FWRuleMonitorActionNone);
        rule->setLogging(FWRuleLoggingDefault);
        rule->setCustomHelpText(legacy.note);
        rule->setFactoryHelpText(legacy.factoryNote);
        if (legacy.creationDate)
            rule->setCreationDate(*legacy.creationDate);
        rule->setFlags(legacy.flags());
        rule->setFactoryID(quint32(legacy.version));
        FWModelObjectIdentifierRef id = FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(legacy.handle, 1);
        if (!id) {
            *failure = QStringLiteral("handle 0");
            return {};
        }
        rule->setModelObjectID(id);
    } catch (const NS::Exception& e) {
        *failure = e.reason();
        return {};
    }
    return rule;
}

void Rule::encodeWithCoder(NS::Coder& coder) const
{
    coder.encodeInt32(version, QStringLiteral("version"));
    coder.encodeInt64(handle, QStringLiteral("handle"));
    coder.encodeObject(FWCoding::fromString(path), QStringLiteral("path"));
    coder.encodeObject(FWCoding::fromString(viaPath), QStringLiteral("viaPath"));
    coder.encodeObject(FWCoding::fromString(dnsName), QStringLiteral("dnsName"));
    coder.encodeObject(FWCoding::fromString(note), QStringLiteral("note"));
    coder.encodeObject(FWCoding::fromString(factoryNote), QStringLiteral("factoryNote"));
    coder.encodeObject(FWCoding::fromDate(creationDate), QStringLiteral("creationDate"));
    coder.encodeInt32(type, QStringLiteral("type"));
    coder.encodeInt64(uid, QStringLiteral("uid"));
    coder.encodeInt32(taskFlags, QStringLiteral("taskFlags"));
    coder.encodeInt32(protocol, QStringLiteral("protocol"));
    coder.encodeInt32(port, QStringLiteral("port"));
    coder.encodeInt32(port_max, QStringLiteral("port_max"));
    coder.encodeBool(allow, QStringLiteral("allow"));
    coder.encodeBool(isDisabled, QStringLiteral("disabled"));
    coder.encodeInt32(addrCount, QStringLiteral("addrCount"));
    coder.encodeBytes(addrList, QStringLiteral("addrList"));
}

bool Rule::initWithCoder(NS::Coder& coder)
{
    if (!coder.allowsKeyedCoding())
        return false;
    version = qint32(coder.decodeInt64(QStringLiteral("version")));
    handle = quint32(coder.decodeInt64(QStringLiteral("handle")));
    path = FWCoding::toString(coder.decodeObject(QStringLiteral("path")), "path");
    viaPath = FWCoding::toString(coder.decodeObject(QStringLiteral("viaPath")), "viaPath");
    dnsName = FWCoding::toString(coder.decodeObject(QStringLiteral("dnsName")), "dnsName");
    if (dnsName.isEmpty())
        dnsName = QString();
    note = FWCoding::toString(coder.decodeObject(QStringLiteral("note")), "note");
    factoryNote = FWCoding::toString(coder.decodeObject(QStringLiteral("factoryNote")), "factoryNote");
    creationDate = FWCoding::toDate(coder.decodeObject(QStringLiteral("creationDate")), "creationDate");
    type = quint16(coder.decodeInt64(QStringLiteral("type")));
    uid = quint32(coder.decodeInt64(QStringLiteral("uid")));
    taskFlags = quint16(coder.decodeInt64(QStringLiteral("taskFlags")));
    protocol = qint16(coder.decodeInt64(QStringLiteral("protocol")));
    port = quint16(coder.decodeInt64(QStringLiteral("port")));
    port_max = quint16(coder.decodeInt64(QStringLiteral("port_max")));
    allow = coder.decodeBool(QStringLiteral("allow"));
    isDisabled = coder.decodeBool(QStringLiteral("disabled"));
    addrCount = quint16(coder.decodeInt64(QStringLiteral("addrCount")));
    QByteArray bytes = coder.decodeBytes(QStringLiteral("addrList"));
    const qsizetype expected = qsizetype(addrCount) * AddressEntrySize;
    if ((bytes.isEmpty() && addrCount != 0) || bytes.size() != expected) {
        NS::Log(QStringLiteral("legacy rule %u: address list of %d bytes for %d entries"), handle, int(bytes.size()), int(addrCount));
        addrListUsable = false;
        addrList.clear();
    } else {
        addrList = bytes;
    }
    return true;
}

NS::ObjectRef Rule::awakeAfterUsingCoder(NS::Coder&)
{
    QString failure;
    FWRuleRef rule = FWRuleInitWithFW2LegacyRule(*this, &failure);
    if (!rule) {
        NS::Log(QStringLiteral("FAILED with:%@\n"), failure);
        // Collections may not hold nil: the null marker keeps the place and is dropped with the rest.
        return NS::Null::null();
    }
    return rule;
}
