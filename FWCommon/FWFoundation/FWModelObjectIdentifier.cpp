#include "FWModelObjectIdentifier.h"

#include "FWCodingSupport.h"
#include "foundation/Clock.h"
#include "foundation/Number.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

NS_DEFINE_CLASS(FWModelObjectIdentifier, 0)

namespace {

// The uniquing table. It holds its identifiers weakly: an identifier nobody uses any more can go, and the
// next request for the same numbers makes the new single instance. Expired entries are swept whenever the
// table has doubled since the last sweep, so the sweep costs amortized constant time per insertion.
struct IdentifierKey {
    const NS::ClassInfo* cls; // equality asks for the exact class
    quint64 base;
    quint64 version;
    bool operator==(const IdentifierKey&) const = default;
};
struct IdentifierKeyHash {
    size_t operator()(const IdentifierKey& k) const { return size_t(k.base * 2 + k.version); }
};

struct UniquingTable {
    std::mutex mutex;
    std::unordered_map<IdentifierKey, NS::Weak<FWModelObjectIdentifier>, IdentifierKeyHash> entries;
    size_t sweepAt = 1024;
};

UniquingTable& uniquingTable()
{
    static UniquingTable* table = new UniquingTable; // lives as long as the process
    return *table;
}

std::atomic<quint16> identifierCounter{0};

} // namespace

FWModelObjectIdentifier::FWModelObjectIdentifier(quint64 baseIdentifier, quint64 version)
    : m_base(baseIdentifier), m_version(version)
{
}

FWModelObjectIdentifierRef FWModelObjectIdentifier::initWithBaseIdentifier(quint64 baseIdentifier, quint64 version)
{
    return NS::make<FWModelObjectIdentifier>(baseIdentifier, version);
}

FWModelObjectIdentifierRef FWModelObjectIdentifier::uniquedIdentifier(const FWModelObjectIdentifierRef& candidate)
{
    if (!candidate)
        return {};
    UniquingTable& table = uniquingTable();
    std::lock_guard guard(table.mutex);
    const IdentifierKey key{&candidate->objectClassInfo(), candidate->m_base, candidate->m_version};
    auto it = table.entries.find(key);
    if (it != table.entries.end()) {
        if (FWModelObjectIdentifierRef present = it->second.lock())
            return present;
        it->second = candidate;
        return candidate;
    }
    if (table.entries.size() >= table.sweepAt) {
        std::erase_if(table.entries, [](const auto& entry) { return entry.second.expired(); });
        table.sweepAt = std::max<size_t>(1024, table.entries.size() * 2);
    }
    table.entries.emplace(key, candidate);
    return candidate;
}

FWModelObjectIdentifierRef FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(quint64 baseIdentifier,
                                                                                           quint64 version)
{
    if (baseIdentifier == 0)
        return {};
    return uniquedIdentifier(NS::make<FWModelObjectIdentifier>(baseIdentifier, version));
}

FWModelObjectIdentifierRef FWModelObjectIdentifier::uniqueModelObjectIdentifier()
{
    // Units of 8 microseconds since the reference date, moved up 16 bits; the low 16 bits hold a wrapping
    // counter that keeps identifiers made within one tick apart. The daemon still checks each new base
    // against its stored objects.
    const double ticks = NS::Clock::now() * 125000.0;
    quint64 t = 0;
    if (ticks >= 18446744073709551616.0)
        t = ~quint64(0);
    else if (ticks >= 1.0)
        t = quint64(ticks); // truncation; a time before the reference date counts as 0
    const quint16 counter = identifierCounter.fetch_add(1, std::memory_order_relaxed);
    const quint64 base = (t << 16) | counter;
    return modelObjectIdentifierWithBaseIdentifier(base, 1);
}

FWModelObjectIdentifierRef FWModelObjectIdentifier::modelObjectIdentifierWithDictionary(const QVariantMap& dictionary)
{
    // longLongValue semantics: numbers convert as casts do (doubles saturate), texts read leniently.
    auto signed64 = [](const QVariant& v) { return NS::longLongValue(v); };
    const qint64 base = signed64(dictionary.value(QStringLiteral("baseIdentifier")));
    const qint64 version = signed64(dictionary.value(QStringLiteral("version")));
    return modelObjectIdentifierWithBaseIdentifier(quint64(base), quint64(version));
}

QVariantMap FWModelObjectIdentifier::dictionaryRepresentation() const
{
    return QVariantMap{
        {QStringLiteral("baseIdentifier"), QVariant::fromValue<quint64>(m_base)},
        {QStringLiteral("version"), QVariant::fromValue<qint64>(qint64(m_version))},
    };
}

void FWModelObjectIdentifier::getIdentifier(FWModelObjectIdentifierRecord* record) const
{
    if (!record)
        return;
    record->baseIdentifier = m_base;
    record->version = m_version;
}

bool FWModelObjectIdentifier::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    if (!other || &other->objectClassInfo() != &objectClassInfo())
        return false;
    const auto* o = static_cast<const FWModelObjectIdentifier*>(other);
    return o->m_base == m_base && o->m_version == m_version;
}

size_t FWModelObjectIdentifier::hash() const { return size_t(m_base * 2 + m_version); }

NS::ObjectRef FWModelObjectIdentifier::copy() const { return std::const_pointer_cast<NS::Object>(self()); }

QString FWModelObjectIdentifier::description() const
{
    return QStringLiteral("%1 baseIdentifier:%2 version:%3")
        .arg(FWDistributedObject::description())
        .arg(m_base)
        .arg(qint64(m_version));
}

void FWModelObjectIdentifier::encodeWithCoder(NS::Coder& coder) const
{
    FWDistributedObject::encodeWithCoder(coder);
    if (coder.allowsKeyedCoding()) {
        coder.encodeInt64(qint64(m_base), QStringLiteral("baseIdentifier"));
        coder.encodeInt64(qint64(m_version), QStringLiteral("version"));
    } else {
        coder.encodeUInt64(m_base);
        coder.encodeUInt64(m_version);
    }
}

bool FWModelObjectIdentifier::initWithCoder(NS::Coder& coder)
{
    try {
        if (!FWDistributedObject::initWithCoder(coder))
            return false;
        if (coder.allowsKeyedCoding()) {
            m_base = quint64(coder.decodeInt64(QStringLiteral("baseIdentifier")));
            m_version = quint64(coder.decodeInt64(QStringLiteral("version")));
        } else {
            m_base = coder.decodeUInt64();
            m_version = coder.decodeUInt64();
        }
        return true;
    } catch (const std::exception& e) {
        FWCoding::logException("-[FWModelObjectIdentifier initWithCoder:]", e);
        throw;
    }
}

NS::ObjectRef FWModelObjectIdentifier::awakeAfterUsingCoder(NS::Coder&)
{
    auto me = std::static_pointer_cast<FWModelObjectIdentifier>(std::const_pointer_cast<NS::Object>(self()));
    return uniquedIdentifier(me);
}
