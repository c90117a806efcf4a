#include "FWRemoteEndpoint.h"

#include "FWCodingSupport.h"
#include "FWError.h"
#include "FWRemoteEndpointDNS.h"
#include "foundation/Exception.h"
#include "foundation/Values.h"

NS_DEFINE_CLASS(FWRemoteEndpoint, 1)

namespace {

// Priority per type: the lower, the more specific.
constexpr int32_t kTypePriority[FWRemoteEndpointTypeLast + 1] = {13, 1, 2, 3, 12, 10, 11, 8, 6, 7, 5, 9, 4};

const char* const kTypeName[FWRemoteEndpointTypeLast + 1] = {
    "FWRemoteEndpointTypeAny",           "FWRemoteEndpointTypeIPRange",       "FWRemoteEndpointTypeHostname",
    "FWRemoteEndpointTypeDomain",        "FWRemoteEndpointTypeLocalNetwork",  "FWRemoteEndpointTypeLocalNetIPv4",
    "FWRemoteEndpointTypeLocalNetIPv6",  "FWRemoteEndpointTypeMulticast",     "FWRemoteEndpointTypeMulticastIPv4",
    "FWRemoteEndpointTypeMulticastIPv6", "FWRemoteEndpointTypeBroadcast",     "FWRemoteEndpointTypeBonjour",
    "FWRemoteEndpointTypeDNSServers",
};

const QString kVersionKey = QStringLiteral("FWRemoteEndpointVersion");
const QString kTypeKey = QStringLiteral("type");
const QString kSetKey = QStringLiteral("ipAddressSet");

QString describeSet(const NS::Ref<FWIPAddressSet>& set) { return set ? set->description() : QStringLiteral("(null)"); }

NS::Ref<FWRemoteEndpoint> symbolic(uint8_t type)
{
    auto endpoint = NS::make<FWRemoteEndpoint>();
    endpoint->initWithType(type, nullptr);
    return endpoint;
}

int labelCount(const FWRemoteEndpoint::NameSet& names)
{
    int labels = 0;
    for (const QString& name : names)
        labels += int(name.count(QLatin1Char('.'))) + 1;
    return labels;
}

template <class T> NS::ComparisonResult fewerIsMoreSpecific(T a, T b)
{
    return a < b ? NS::OrderedDescending : a > b ? NS::OrderedAscending : NS::OrderedSame;
}

} // namespace

bool FWDestinationTypeIsNameBased(quint64 kind) { return kind == 1 || kind == 2; }

// --- Making endpoints ---------------------------------------------------------------------------------------

NS::Ref<FWRemoteEndpoint> FWRemoteEndpoint::remoteEndpointAny() { return symbolic(FWRemoteEndpointTypeAny); }
NS::Ref<FWRemoteEndpoint> FWRemoteEndpoint::remoteEndpointLocalNetwork()
{
    return symbolic(FWRemoteEndpointTypeLocalNetwork);
}
NS::Ref<FWRemoteEndpoint> FWRemoteEndpoint::remoteEndpointMulticast() { return symbolic(FWRemoteEndpointTypeMulticast); }
NS::Ref<FWRemoteEndpoint> FWRemoteEndpoint::remoteEndpointBroadcast() { return symbolic(FWRemoteEndpointTypeBroadcast); }
NS::Ref<FWRemoteEndpoint> FWRemoteEndpoint::remoteEndpointBonjour() { return symbolic(FWRemoteEndpointTypeBonjour); }
NS::Ref<FWRemoteEndpoint> FWRemoteEndpoint::remoteEndpointDNSServers()
{
    return symbolic(FWRemoteEndpointTypeDNSServers);
}

NS::Ref<FWRemoteEndpoint> FWRemoteEndpoint::remoteEndpointWithIPAddressSet(const NS::Ref<FWIPAddressSet>& set)
{
    auto endpoint = NS::make<FWRemoteEndpoint>();
    endpoint->initWithType(FWRemoteEndpointTypeIPRange, set);
    return endpoint;
}

NS::Ref<FWRemoteEndpoint> FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(const QString& text,
                                                                                     NS::Ref<FWError>* error)
{
    NS::Ref<FWIPAddressSet> set = FWIPAddressSet::addressSetFromDisplayString(text, error);
    return set ? remoteEndpointWithIPAddressSet(set) : nullptr;
}

NS::Ref<FWRemoteEndpoint> FWRemoteEndpoint::remoteEndpointWithHostNames(const QStringList& names)
{
    auto endpoint = NS::make<FWRemoteEndpointDNS>();
    endpoint->initWithType(FWRemoteEndpointTypeHostname, names);
    return endpoint;
}

NS::Ref<FWRemoteEndpoint> FWRemoteEndpoint::remoteEndpointWithDomainNames(const QStringList& names)
{
    auto endpoint = NS::make<FWRemoteEndpointDNS>();
    endpoint->initWithType(FWRemoteEndpointTypeDomain, names);
    return endpoint;
}

void FWRemoteEndpoint::raise(const QString& name, const QString& reason)
{
    FWCoding::logLine(QStringLiteral("FWRemoteEndpoint: ") + reason);
    throw NS::Exception(name, reason);
}

void FWRemoteEndpoint::initWithType(uint8_t type, const NS::Ref<FWIPAddressSet>& addressSet)
{
    const auto mismatch = [&] {
        raise(FWRemoteEndpointParameterMismatchException,
              QStringLiteral("parameter mismatch. type=%1 / %2").arg(type).arg(describeSet(addressSet)));
    };
    if (type > FWRemoteEndpointTypeLast)
        mismatch();
    setType(type);
    switch (type) {
    case FWRemoteEndpointTypeAny:
    case FWRemoteEndpointTypeLocalNetwork:
    case FWRemoteEndpointTypeMulticast:
    case FWRemoteEndpointTypeBroadcast:
    case FWRemoteEndpointTypeBonjour:
    case FWRemoteEndpointTypeDNSServers:
        if (addressSet)
            mismatch();
        break;
    case FWRemoteEndpointTypeHostname:
    case FWRemoteEndpointTypeDomain:
        if (!isDNSEndpoint()) {
            FWCoding::logLine(QStringLiteral("FWRemoteEndpoint: type %1 needs an FWRemoteEndpointDNS, not %2")
                                  .arg(type)
                                  .arg(className()));
            mismatch();
        }
        if (addressSet)
            mismatch();
        break;
    case FWRemoteEndpointTypeIPRange:
        if (!addressSet)
            mismatch();
        setIpAddressSet(addressSet);
        break;
    default: // 5, 6, 8, 9: only the daemon derives these
        raise(FWRemoteEndpointUnhandledTypeException, QStringLiteral("unhandled type %1").arg(type));
    }
}

int32_t FWRemoteEndpoint::typePriorityForType(uint8_t type)
{
    return type <= FWRemoteEndpointTypeLast ? kTypePriority[type] : -1;
}

QString FWRemoteEndpoint::nameForType(uint8_t type)
{
    return type <= FWRemoteEndpointTypeLast ? QString::fromLatin1(kTypeName[type])
                                            : QStringLiteral("<unknown type %1>").arg(type);
}

void FWRemoteEndpoint::setType(uint8_t type)
{
    m_type = type;
    m_typePriority = typePriorityForType(type);
}

NS::Ref<FWIPAddressSet> FWRemoteEndpoint::ipAddressSet() const
{
    std::lock_guard guard(m_setLock);
    return m_ipAddressSet;
}

void FWRemoteEndpoint::setIpAddressSet(const NS::Ref<FWIPAddressSet>& set)
{
    NS::Ref<FWIPAddressSet> copied = set ? std::static_pointer_cast<FWIPAddressSet>(set->copy()) : nullptr;
    std::lock_guard guard(m_setLock);
    m_addressCount.store(copied ? copied->numberOfAddresses() : 0.0, std::memory_order_relaxed);
    m_ipAddressSet = std::move(copied);
}

// --- Order, equality, copies --------------------------------------------------------------------------------

NS::ComparisonResult FWRemoteEndpoint::compare(const FWRemoteEndpoint* other) const
{
    if (!other)
        return NS::OrderedDescending;
    return compareSpecificity(specificityKey(), other->specificityKey());
}

FWRemoteEndpoint::SpecificityKey FWRemoteEndpoint::specificityKey() const
{
    SpecificityKey key{m_type, m_typePriority, m_addressCount.load(std::memory_order_relaxed), 0, 0};
    if (const auto names = dnsNames()) {
        key.nameCount = names->size();
        key.labelCount = labelCount(*names);
    }
    return key;
}

NS::ComparisonResult FWRemoteEndpoint::compareSpecificity(const SpecificityKey& mine, const SpecificityKey& theirs)
{
    if (mine.typePriority != theirs.typePriority)
        return mine.typePriority < theirs.typePriority ? NS::OrderedDescending : NS::OrderedAscending;
    switch (mine.type) {
    case FWRemoteEndpointTypeIPRange:
        return fewerIsMoreSpecific(mine.addressCount, theirs.addressCount);
    case FWRemoteEndpointTypeHostname:
        return fewerIsMoreSpecific(mine.nameCount, theirs.nameCount);
    case FWRemoteEndpointTypeDomain: {
        const NS::ComparisonResult byCount = fewerIsMoreSpecific(mine.nameCount, theirs.nameCount);
        if (byCount != NS::OrderedSame)
            return byCount;
        // More labels in total: more specific.
        return fewerIsMoreSpecific(theirs.labelCount, mine.labelCount);
    }
    default:
        return NS::OrderedSame;
    }
}

bool FWRemoteEndpoint::isEqualToRemoteEndpoint(const FWRemoteEndpoint* other) const
{
    if (other == this)
        return true;
    if (!other || other->m_type != m_type)
        return false;
    switch (m_type) {
    case FWRemoteEndpointTypeHostname:
    case FWRemoteEndpointTypeDomain: {
        const auto mine = dnsNames(), theirs = other->dnsNames();
        if (!mine && !theirs)
            return true;
        return mine && theirs && *mine == *theirs;
    }
    case FWRemoteEndpointTypeIPRange: {
        const NS::Ref<FWIPAddressSet> mine = ipAddressSet(), theirs = other->ipAddressSet();
        if (mine == theirs)
            return true;
        return mine && theirs && mine->isEqualToSet(theirs.get());
    }
    default:
        return true;
    }
}

bool FWRemoteEndpoint::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    if (!other || !other->isKindOfClass(objectClassInfo()))
        return false;
    return isEqualToRemoteEndpoint(static_cast<const FWRemoteEndpoint*>(other));
}

size_t FWRemoteEndpoint::hash() const
{
    if (m_type == FWRemoteEndpointTypeIPRange) {
        const NS::Ref<FWIPAddressSet> set = ipAddressSet();
        return set ? set->hash() + 2 : 1;
    }
    return m_type;
}

NS::ObjectRef FWRemoteEndpoint::copy() const
{
    auto endpoint = std::static_pointer_cast<FWRemoteEndpoint>(objectClassInfo().factory());
    endpoint->m_type = m_type;
    endpoint->m_typePriority = m_typePriority;
    endpoint->setIpAddressSet(ipAddressSet());
    return endpoint;
}

QString FWRemoteEndpoint::description() const
{
    return QStringLiteral("%1, type=%2, addresses=%3")
        .arg(FWDistributedObject::description(), nameForType(m_type), describeSet(ipAddressSet()));
}

// --- Coding -------------------------------------------------------------------------------------------------

void FWRemoteEndpoint::encodeWithCoder(NS::Coder& coder) const
{
    try {
        const QVariant set = NS::wrap(ipAddressSet());
        if (coder.allowsKeyedCoding()) {
            coder.encodeInt32(FWRemoteEndpoint::classInfo().version, kVersionKey);
            coder.encodeInt32(m_type, kTypeKey);
            coder.encodeObject(set, kSetKey);
        } else {
            coder.encodeInt32(qint32(m_type));
            coder.encodeObject(set);
        }
    } catch (const std::exception& e) {
        FWCoding::logException("FWRemoteEndpoint encodeWithCoder", e);
        throw;
    }
}

bool FWRemoteEndpoint::initWithCoder(NS::Coder& coder)
{
    try {
        qint64 version;
        qint32 type;
        NS::Ref<FWIPAddressSet> set;
        if (coder.allowsKeyedCoding()) {
            version = coder.decodeInt32(kVersionKey);
            type = coder.decodeInt32(kTypeKey);
            set = FWCoding::toObject<FWIPAddressSet>(coder.decodeObject(kSetKey), "ipAddressSet");
        } else {
            version = coder.versionForClassName(QStringLiteral("FWRemoteEndpoint"));
            type = coder.decodeInt32();
            set = FWCoding::toObject<FWIPAddressSet>(coder.decodeObject(), "ipAddressSet");
        }
        // The type is an 8-bit field: the stored integer is cut to its low 8 bits. Only the types of the table
        // exist; any other value would index past it and is refused.
        type = qint32(quint32(type) & 0xFF);
        if (type > FWRemoteEndpointTypeLast)
            FWCoding::raiseBadArchive(QStringLiteral("FWRemoteEndpoint: unknown type %1").arg(type));
        if (version < 1) {
            if (type == FWRemoteEndpointTypeMulticastIPv4 || type == FWRemoteEndpointTypeMulticastIPv6)
                type = FWRemoteEndpointTypeMulticast;
            else if (type == FWRemoteEndpointTypeLocalNetIPv4 || type == FWRemoteEndpointTypeLocalNetIPv6)
                type = FWRemoteEndpointTypeLocalNetwork;
        }
        // The invariants of the initializer: an address-set endpoint has a set, name endpoints are
        // FWRemoteEndpointDNS objects and those hold names of their types (a type that does not fit the
        // class is refused: the endpoint would lack the names its type compares by).
        if (type == FWRemoteEndpointTypeIPRange && !set) {
            // Comparisons count the set's addresses; without one the endpoint matches no address.
            FWCoding::logLine(QStringLiteral("FWRemoteEndpoint initWithCoder: address-set endpoint without a set "
                                             "read with an empty set"));
            set = NS::make<FWIPAddressSet>();
        }
        const bool nameType = type == FWRemoteEndpointTypeHostname || type == FWRemoteEndpointTypeDomain;
        if (nameType != isDNSEndpoint())
            FWCoding::raiseBadArchive(
                QStringLiteral("FWRemoteEndpoint: type %1 does not fit class %2").arg(type).arg(className()));
        setType(uint8_t(type));
        std::lock_guard guard(m_setLock);
        m_addressCount.store(set ? set->numberOfAddresses() : 0.0, std::memory_order_relaxed);
        m_ipAddressSet = set;
        return true;
    } catch (const std::exception& e) {
        FWCoding::logException("FWRemoteEndpoint initWithCoder", e);
        return false;
    }
}
