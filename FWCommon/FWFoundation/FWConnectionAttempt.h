#pragma once
// One connection that the kernel extension holds undecided, as the daemon hands it to the agents: made from
// the kernel's pending-request record, sent by copy over the daemon link (the answer to a request for the
// pending attempts, and inside the incoming-blocked notification), and answered by the agent with its
// identifier. This is the part the daemon and the agent share: the record, its construction from the kernel
// record, comparison and both codings. The agent keeps its own derived values in the auxiliary properties,
// which are never coded.
//
// Paths and pids: when the record names a responsible process, processPath / processID are that process and
// viaProcessPath / viaProcessID the socket's own process; otherwise processPath / processID are the socket's
// process and there is no via process.

#include "FWDistributedObject.h"
#include "FWIPAddress.h"

#include "foundation/Date.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

struct EPi13;

// Bits of `flags` (the kernel record's request flags; other bits are carried unchanged).
enum : quint16 {
    FWConnectionAttemptFlagIsApplication = 0x1,
    FWConnectionAttemptFlagIsIOSSimulatorApplication = 0x2,
    FWConnectionAttemptFlagIsIncomingConnection = 0x4,
    FWConnectionAttemptFlagIsNonBlocking = 0x8,
};

class FWConnectionAttempt : public FWDistributedObject {
    NS_OBJECT(FWConnectionAttempt, FWDistributedObject)
public:
    FWConnectionAttempt() = default;
    // Designated: keeps copies of the values (the address is immutable and shared).
    FWConnectionAttempt(quint64 identifier, const QString& processPath, const QString& viaProcessPath,
                        qint32 processID, qint32 viaProcessID, quint32 processOwnerUserID,
                        quint32 parentProcessOwnerUserID, const NS::Ref<FWIPAddress>& address,
                        const std::optional<QStringList>& dnsNames, qint16 protocol, qint32 port, quint16 flags,
                        const NS::Date& lastUsedDate);
    // From a pending-request record. An address family other than 2 and 30 is logged and gives no address
    // and port 0; an empty path area is logged and gives no paths; a second path is read only when both pids
    // are set and a NUL-terminated second text lies inside the record. Never reads past the record.
    static NS::Ref<FWConnectionAttempt> initWithConnectionAttempt(const EPi13& request,
                                                                  const std::optional<QStringList>& dnsNames);

    quint64 identifier() const { return m_identifier; }
    void setIdentifier(quint64 identifier) { m_identifier = identifier; }
    QString processPath() const { return m_processPath; }
    QString viaProcessPath() const { return m_viaProcessPath; }
    qint32 processID() const { return m_processID; }
    qint32 viaProcessID() const { return m_viaProcessID; }
    quint32 processOwnerUserID() const { return m_processOwnerUserID; }
    quint32 parentProcessOwnerUserID() const { return m_parentProcessOwnerUserID; }
    NS::Ref<FWIPAddress> IPAddress() const { return m_address; }
    qint16 protocol() const { return m_protocol; }
    qint32 port() const { return m_port; }
    std::optional<QStringList> DNSNames() const { return m_dnsNames; } // nil: none known, or incoming
    quint16 flags() const { return m_flags; }
    NS::Date lastUsedDate() const { return m_lastUsedDate; }

    bool isApplication() const { return m_flags & FWConnectionAttemptFlagIsApplication; }
    bool isIOSSimulatorApplication() const { return m_flags & FWConnectionAttemptFlagIsIOSSimulatorApplication; }
    bool isIncomingConnection() const { return m_flags & FWConnectionAttemptFlagIsIncomingConnection; }
    bool isNonBlocking() const { return m_flags & FWConnectionAttemptFlagIsNonBlocking; }

    // Every field but the identifier and the date agrees (nil equals only nil).
    bool isSameConnectionAttempt(const FWConnectionAttempt* other) const;

    // The agent's cache and choices; an invalid value removes the key. Never coded, never copied.
    void setAuxiliaryProperty(const QVariant& value, const QString& key);
    QVariant auxiliaryPropertyForKey(const QString& key) const;

    // The agent's presentation of an attempt ("host", "user", the header texts, the titles...) is reached by
    // key-value coding and observed with its dependencies; the agent installs the layer that answers those
    // keys (the daemon has none, and its attempts answer only the base object's keys).
    struct PresentationKeys {
        // The value of a presentation key; nullopt for a key the layer does not know.
        std::function<std::optional<QVariant>(FWConnectionAttempt& attempt, const QString& key)> value;
        // The key paths whose changes change the key's value.
        std::function<QStringList(const QString& key)> keyPathsAffecting;
    };
    static void setPresentationKeys(PresentationKeys keys);
    QVariant valueForKey(const QString& key) const override;
    QStringList keyPathsForValuesAffectingValueForKey(const QString& key) const override;

    bool isEqual(const NS::Object* other) const override; // identity, as for any object
    NS::ObjectRef copy() const override;
    QString description() const override;

    // Sequential (the daemon link): processPath, viaProcessPath, DNSNames as objects; identifier (u64);
    // processID, viaProcessID (i32); both owners (u32); flags widened to u32; protocol sign-extended to i32;
    // port (i32); IPAddress and lastUsedDate as objects. Keyed: the same under the field names, identifier
    // 64-bit, the others 32-bit. Decoding refuses values of the wrong type, a DNS-name entry that is not a
    // string, flags or protocol beyond 16 bits, and a date that is no date.
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    quint64 m_identifier = 0;
    QString m_processPath;
    QString m_viaProcessPath;
    qint32 m_processID = 0;
    qint32 m_viaProcessID = 0;
    quint32 m_processOwnerUserID = 0;
    quint32 m_parentProcessOwnerUserID = 0;
    NS::Ref<FWIPAddress> m_address;
    qint16 m_protocol = 0;
    qint32 m_port = 0;
    std::optional<QStringList> m_dnsNames;
    quint16 m_flags = 0;
    NS::Date m_lastUsedDate;
    QVariantMap m_auxiliaryProperties;
};

using FWConnectionAttemptRef = NS::Ref<FWConnectionAttempt>;

// The remote address and host-order port of a pending-request record: family 30 gives IPv6, 2 IPv4; any
// other family answers nil (the caller logs it) and port 0.
NS::Ref<FWIPAddress> FWPendingRequestAddress(const EPi13& request, quint16* port, quint8* family);
