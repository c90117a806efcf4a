#pragma once
// A rule of the previous major version, as its configuration files store it (class name "Rule"). It exists
// only while such a file is decoded: awakeAfterUsingCoder() puts the converted FWRule in its place, or the
// null marker (dropped by the configuration's decoding) when the rule cannot be converted (contradicting destination bits, an address range without addresses, an
// address entry of an unknown family, an address list that does not match its count), so the rest of the
// file is still imported.
//
// Address entries are 24 bytes: family (0 none, 2 IPv4, 30 IPv6), 3 bytes padding, 4 bytes netmask (IPv4,
// network order) or prefix length (IPv6, first byte), 16 bytes address (IPv4 in the first 4, network order).

#include "FWDistributedObject.h"
#include "FWRemoteEndpoint.h"
#include "FWRule.h"
#include "foundation/Date.h"

#include <QByteArray>
#include <QString>
#include <optional>

class Rule : public FWDistributedObject {
    NS_OBJECT(Rule, FWDistributedObject)
public:
    static constexpr int AddressEntrySize = 24;
    static constexpr quint32 AllUsersUID = 4294280914u;

    enum TypeBits : quint16 {
        TypeCleared0 = 0x0001,
        TypeHidden = 0x0002,
        TypeLocalNetwork = 0x0004,
        TypeBroadcast = 0x0008,
        TypeCleared4 = 0x0010,
        TypeHideFromMonitor = 0x0020,
        TypeTemporary = 0x0080,
        TypeAnyAddress = 0x0400,
        TypeProtected = 0x0800,
        TypeApproved = 0x1000,
        TypeDomain = 0x2000,
    };

    Rule() = default;

    // Fields.
    QString path, viaPath, dnsName, note, factoryNote;
    quint16 addrCount = 0;
    QByteArray addrList; // addrCount × 24 bytes when usable
    bool addrListUsable = true;
    qint32 version = 0;
    std::optional<NS::Date> creationDate;
    quint32 handle = 0;
    quint16 taskFlags = 0;
    quint32 uid = 0;
    quint16 port = 0, port_max = 0;
    qint16 protocol = 0;
    quint16 type = 0;
    bool allow = false;
    bool isDisabled = false;

    // Values the conversion reads.
    NS::Range portRange() const;
    qint32 protocolValue() const { return protocol; }
    std::optional<quint32> userID() const;
    bool isPermanent() const;
    bool hideFromMonitor() const { return type & TypeHideFromMonitor; }
    qint32 flags() const;
    // The destination type, or nullopt with *failure set.
    std::optional<quint8> remoteEndpointType(QString* failure) const;
    // The address set (nil for a single entry of family 0); nullopt with *failure set for a bad entry.
    std::optional<NS::Ref<FWIPAddressSet>> IPAddresses(QString* failure) const;
    // Clears bits 0 and 4, recomputes bit 10, and turns a deny hidden from the monitor into allow.
    void normalizeLegacyFlags();

    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;
    NS::ObjectRef awakeAfterUsingCoder(NS::Coder& coder) override;
};

// The destination of a legacy rule, or nil with *failure set.
NS::Ref<FWRemoteEndpoint> FWRemoteEndpointFromFW2LegacyRule(const Rule& rule, QString* failure);
// The converted rule (the legacy rule is normalised on the way), or nil with *failure set. Deny rules stay
// deny rules and host-name rules stay permanent although the older files store no addresses for them.
FWRuleRef FWRuleInitWithFW2LegacyRule(Rule& rule, QString* failure);
