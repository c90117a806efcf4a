#pragma once
// The remote side of a rule: any address, a set of addresses, a set of host or domain names
// (FWRemoteEndpointDNS), or a symbolic destination whose addresses only the daemon knows at run time. An
// endpoint knows how specific it is (compare): a fixed priority per type and, within a type, the size of its
// address or name set. Endpoints are values: copied, compared, archived and passed by copy.

#include "FWIPAddressSet.h"

#include <QSet>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <optional>

enum FWRemoteEndpointType : uint8_t {
    FWRemoteEndpointTypeAny = 0,
    FWRemoteEndpointTypeIPRange = 1,
    FWRemoteEndpointTypeHostname = 2,
    FWRemoteEndpointTypeDomain = 3,
    FWRemoteEndpointTypeLocalNetwork = 4,
    FWRemoteEndpointTypeLocalNetIPv4 = 5,
    FWRemoteEndpointTypeLocalNetIPv6 = 6,
    FWRemoteEndpointTypeMulticast = 7,
    FWRemoteEndpointTypeMulticastIPv4 = 8,
    FWRemoteEndpointTypeMulticastIPv6 = 9,
    FWRemoteEndpointTypeBroadcast = 10,
    FWRemoteEndpointTypeBonjour = 11,
    FWRemoteEndpointTypeDNSServers = 12,
};
inline constexpr uint8_t FWRemoteEndpointTypeLast = FWRemoteEndpointTypeDNSServers;

// The names of the exceptions that the initializers raise for invalid combinations of type, set and names.
inline const QString FWRemoteEndpointParameterMismatchException =
    QStringLiteral("FWRemoteEndpointParameterMismatchException");
inline const QString FWRemoteEndpointUnhandledTypeException = QStringLiteral("FWRemoteEndpointUnhandledTypeException");

// The configuration app's destination kinds 1 (domain names) and 2 (host names); not endpoint types.
bool FWDestinationTypeIsNameBased(quint64 kind);

class FWRemoteEndpoint : public FWDistributedObject {
    NS_OBJECT(FWRemoteEndpoint, FWDistributedObject)
public:
    using NameSet = QSet<QString>;

    // The plain object (type Any, no set); endpoints are made by the class methods or initWithType.
    FWRemoteEndpoint() = default;

    static NS::Ref<FWRemoteEndpoint> remoteEndpointAny();
    static NS::Ref<FWRemoteEndpoint> remoteEndpointLocalNetwork();
    static NS::Ref<FWRemoteEndpoint> remoteEndpointMulticast();
    static NS::Ref<FWRemoteEndpoint> remoteEndpointBroadcast();
    static NS::Ref<FWRemoteEndpoint> remoteEndpointBonjour();
    static NS::Ref<FWRemoteEndpoint> remoteEndpointDNSServers();
    // Type 1 with a copy of the set.
    static NS::Ref<FWRemoteEndpoint> remoteEndpointWithIPAddressSet(const NS::Ref<FWIPAddressSet>& set);
    // Type 1 from an address list; nil and the parser's error (code 4 empty, 3 bad item).
    static NS::Ref<FWRemoteEndpoint> remoteEndpointWithIPAddressSetFromString(const QString& text,
                                                                              NS::Ref<FWError>* error = nullptr);
    // An FWRemoteEndpointDNS of type 2, resp. 3; raises when no name is left after normalization.
    static NS::Ref<FWRemoteEndpoint> remoteEndpointWithHostNames(const QStringList& names);
    static NS::Ref<FWRemoteEndpoint> remoteEndpointWithDomainNames(const QStringList& names);

    // The designated initializer, on a freshly made object. Raises for a type above 12, for the types this
    // class does not make (5, 6, 8, 9), and for a set where none belongs or none where one must be.
    void initWithType(uint8_t type, const NS::Ref<FWIPAddressSet>& addressSet);

    // The priority of a type (lower is more specific); -1 for a value outside the table.
    static int32_t typePriorityForType(uint8_t type);
    // "FWRemoteEndpointTypeAny" ... or "<unknown type %d>".
    static QString nameForType(uint8_t type);

    uint8_t type() const { return m_type; }
    int32_t typePriority() const { return m_typePriority; }
    // Atomic: readers on other threads always see a whole set while the daemon replaces it.
    NS::Ref<FWIPAddressSet> ipAddressSet() const;
    void setIpAddressSet(const NS::Ref<FWIPAddressSet>& set); // keeps a copy
    // nil here; the host or domain names of an FWRemoteEndpointDNS.
    virtual std::optional<NameSet> dnsNames() const { return std::nullopt; }

    // Specificity: 1 when the receiver is more specific than the other, -1 when less, 0 when as specific.
    NS::ComparisonResult compare(const FWRemoteEndpoint* other) const;
    // What specificity compares, read at once, so that sorts compare without touching the endpoints again.
    struct SpecificityKey {
        uint8_t type;
        int32_t typePriority;
        double addressCount;
        qsizetype nameCount;
        int labelCount;
    };
    SpecificityKey specificityKey() const;
    // compare() of the endpoints the keys were read from.
    static NS::ComparisonResult compareSpecificity(const SpecificityKey& mine, const SpecificityKey& theirs);
    bool isEqualToRemoteEndpoint(const FWRemoteEndpoint* other) const;
    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override;
    NS::ObjectRef copy() const override;
    QString description() const override;

    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

protected:
    void setType(uint8_t type);
    virtual bool isDNSEndpoint() const { return false; }
    // Raise after a log line.
    [[noreturn]] static void raise(const QString& name, const QString& reason);

private:
    uint8_t m_type = FWRemoteEndpointTypeAny;
    int32_t m_typePriority = 13;
    mutable std::mutex m_setLock;
    NS::Ref<FWIPAddressSet> m_ipAddressSet;
    // The set's number of addresses, kept with it: sorting rules compares it often, without the lock.
    std::atomic<double> m_addressCount{0};
};
