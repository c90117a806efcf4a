#include "FWDKernelRuleTables.h"

#include "FWDSettings.h"
#include "FWRemoteEndpoint.h"
#include "FWRuleDaemonExtensions.h"

#include "foundation/Format.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace {

// Offsets of the block header and of one address range.
constexpr qsizetype kIdentifierOffset = 0;
constexpr qsizetype kCountOffset = 16;
constexpr qsizetype kPriorityOffset = 20;
constexpr qsizetype kUserOffset = 24;
constexpr qsizetype kFirstPortOffset = 28;
constexpr qsizetype kLastPortOffset = 30;
constexpr qsizetype kProtocolOffset = 32;
constexpr qsizetype kDirectionOffset = 34;
constexpr qsizetype kActionOffset = 36;
constexpr qsizetype kBlockFlagsOffset = 38;
constexpr qsizetype kPathLengthOffset = 40;
constexpr qsizetype kViaLengthOffset = 42;
constexpr qsizetype kKeyOffset = 44;
constexpr qsizetype kRangeSize = 36;
constexpr qsizetype kRangeLastOffset = 16;
constexpr qsizetype kRangeFamilyOffset = 32;
constexpr qsizetype kMaximumKeyLength = 1024;

constexpr quint8 kIncoming = 0x01;
constexpr quint8 kOutgoing = 0x02;
constexpr quint8 kAnyUser = 0x04;
constexpr quint8 kAnyProcess = 0x08;
constexpr quint16 kViaProcessBlock = 0x0008;
constexpr quint32 kLoopbackCopyProtocol = 254;

template <class T> void put(QByteArray& buffer, qsizetype position, T value)
{
    value = qToLittleEndian(value);
    std::memcpy(buffer.data() + position, &value, sizeof value);
}

void grow(QByteArray& buffer, qsizetype bytes) { buffer.append(bytes, '\0'); }

NS::Ref<FWIPAddressSet> fromSource(const std::function<NS::Ref<FWIPAddressSet>()>& source)
{
    return source ? source() : nullptr;
}

bool isLoopbackCopyCandidate(const FWRule* rule)
{
    const FWRemoteEndpointRef endpoint = rule->remoteEndpoint();
    return endpoint && endpoint->type() == FWRemoteEndpointTypeAny && rule->protocol() == 0 &&
           rule->portRange() == NS::Range{0, FWRule::AllPortsLength} && rule->direction() == FWRuleDirectionOutgoing;
}

QList<FWRuleRef> collectRulesInForce(const QList<FWRuleRef>& rules)
{
    QList<FWRuleRef> collected;
    collected.reserve(rules.size());
    for (const FWRuleRef& rule : rules) {
        if (!rule || FWDEffectiveAction(rule.get()) == 0)
            continue;
        collected.append(rule);
        if (isLoopbackCopyCandidate(rule.get())) {
            FWRuleRef copy = std::static_pointer_cast<FWRule>(rule->copy());
            copy->setRemoteEndpoint(
                FWRemoteEndpoint::remoteEndpointWithIPAddressSet(FWIPAddressSet::loopbackAddressesAndZeroAddresses()));
            copy->setProtocol(kLoopbackCopyProtocol);
            collected.append(std::move(copy));
        }
    }
    return collected;
}

} // namespace

FWDKernelTableSources& FWDKernelTableSources::shared()
{
    static FWDKernelTableSources sources;
    return sources;
}

QList<FWDNumberedRule> FWDNumberRulesInForce(const QList<FWRuleRef>& rules)
{
    QList<FWRuleRef> collected = collectRulesInForce(rules);
    std::vector<bool> ranksAbovePrevious;
    FWRule::sortRulesByPriority(collected, &ranksAbovePrevious);
    QList<FWDNumberedRule> numbered;
    numbered.reserve(collected.size());
    quint32 priority = quint32(collected.size());
    for (qsizetype i = 0; i < collected.size(); ++i) {
        if (ranksAbovePrevious[size_t(i)])
            --priority;
        numbered.append({collected[i], priority});
    }
    return numbered;
}

FWDKernelRuleTableBuffers FWDBuildKernelRuleTables(const QList<FWRuleRef>& rules)
{
    const QList<FWDNumberedRule> numbered = FWDNumberRulesInForce(rules);
    FWDKernelRuleTableBuffers buffers;
    buffers.rulesInForce = numbered.size();
    buffers.perExecutable.reserve(1648 * numbered.size());
    buffers.global.reserve(624 * (numbered.size() / 10) + 6240);
    for (const FWDNumberedRule& entry : numbered)
        FWDAppendRuleKernelEntries(entry.rule.get(), entry.rule->matchesAllApps() ? buffers.global
                                                                                   : buffers.perExecutable,
                                   entry.priority);
    return buffers;
}

bool FWDAppendRuleKernelEntries(const FWRule* rule, QByteArray& buffer, quint32 priority)
{
    const qsizetype start = buffer.size();
    FWDWriteRuleKernelHeader(rule, buffer, start);
    const FWRemoteEndpointRef endpoint = rule->remoteEndpoint();
    quint32 count = 0;
    if (!endpoint) {
        FWDLogLine(NS::format("Rule without remote endpoint left out of the kernel tables: %@", rule));
    } else if (!FWDAppendEndpointKernelEntries(endpoint.get(), buffer, &count)) {
        FWDLogLine(NS::format("Rule with an unknown endpoint type left out of the kernel tables: %@", rule));
        count = 0;
    }
    if (count == 0) {
        buffer.truncate(start);
        return false;
    }
    put<quint32>(buffer, start + kCountOffset, count);
    put<quint32>(buffer, start + kPriorityOffset, priority);
    return true;
}

void FWDWriteRuleKernelHeader(const FWRule* rule, QByteArray& buffer, qsizetype position)
{
    const QString module = rule->moduleName();
    QByteArray path = (module.isNull() ? rule->processPath() : module).toUtf8();
    QByteArray via = rule->viaProcessPath().toUtf8();
    if (path.size() > kMaximumKeyLength || via.size() > kMaximumKeyLength) {
        FWDLogLine(NS::format("Rule paths too long for the kernel (path %lld bytes, via path %lld bytes): %@",
                              qint64(path.size()), qint64(via.size()), rule));
        path.clear();
        via.clear();
    }
    const qsizetype headerSize = (path.size() + via.size() + 55) & ~qsizetype(7);
    if (buffer.size() < position + headerSize)
        grow(buffer, position + headerSize - buffer.size());

    FWModelObjectIdentifierRecord identifier;
    if (const FWModelObjectIdentifierRef id = rule->modelObjectID())
        id->getIdentifier(&identifier);
    put<quint64>(buffer, position + kIdentifierOffset, identifier.baseIdentifier);
    put<quint64>(buffer, position + kIdentifierOffset + 8, identifier.version);
    put<quint32>(buffer, position + kCountOffset, 0);

    quint8 direction = 0;
    switch (rule->direction()) {
    case FWRuleDirectionOutgoing:
        direction = kOutgoing;
        break;
    case FWRuleDirectionIncoming:
        direction = kIncoming;
        break;
    default:
        FWDLogLine(NS::format("Rule with unknown direction %d written for both directions: %@", rule->direction(),
                              rule));
        direction = kIncoming | kOutgoing;
        break;
    }
    quint32 user = 0;
    if (rule->userScope() == 2 || (rule->action() == FWRuleFilterActionNone && rule->suggestionType() == 3))
        direction |= kAnyUser;
    else
        user = rule->userID().value_or(0);
    put<quint32>(buffer, position + kUserOffset, user);

    quint16 blockFlags = 0;
    char* key = buffer.data() + position + kKeyOffset;
    if (!via.isEmpty()) {
        std::memcpy(key, via.constData(), size_t(via.size()));
        key[via.size()] = '\0';
        key += via.size() + 1;
        blockFlags |= kViaProcessBlock;
    }
    if (!path.isEmpty())
        std::memcpy(key, path.constData(), size_t(path.size()));
    if (path.isEmpty() && via.isEmpty())
        direction |= kAnyProcess;
    buffer[position + kDirectionOffset] = char(direction);
    put<quint16>(buffer, position + kBlockFlagsOffset, blockFlags);
    put<quint16>(buffer, position + kPathLengthOffset, quint16(path.size()));
    put<quint16>(buffer, position + kViaLengthOffset, quint16(via.size()));

    const NS::Range ports = rule->portRange();
    put<quint16>(buffer, position + kFirstPortOffset, quint16(ports.location));
    // A range reaching past the last port ends there: cut to 16 bits, its end would fall below its start and
    // the kernel would match only the first port.
    const quint64 lastPort = ports.length ? ports.location + ports.length - 1 : ports.location;
    put<quint16>(buffer, position + kLastPortOffset, quint16(std::min<quint64>(lastPort, 0xFFFF)));
    put<quint16>(buffer, position + kProtocolOffset, quint16(rule->protocol()));
    buffer[position + kActionOffset] = char(FWDEffectiveAction(rule));
}

NS::Ref<FWIPAddressSet> FWDEndpointKernelAddresses(FWRemoteEndpoint* endpoint)
{
    const FWDKernelTableSources& sources = FWDKernelTableSources::shared();
    switch (endpoint->type()) {
    case FWRemoteEndpointTypeAny:
        return FWIPAddressSet::anyAddressesWithoutLoopbackAndZeroAddresses();
    case FWRemoteEndpointTypeIPRange:
    case FWRemoteEndpointTypeHostname:
    case FWRemoteEndpointTypeDomain:
        return endpoint->ipAddressSet();
    case FWRemoteEndpointTypeLocalNetwork:
        return fromSource(sources.localNetworkAddresses);
    case FWRemoteEndpointTypeLocalNetIPv4:
        return fromSource(sources.localIPv4Networks);
    case FWRemoteEndpointTypeLocalNetIPv6:
        return fromSource(sources.localIPv6Networks);
    case FWRemoteEndpointTypeMulticast:
        return FWIPAddressSet::multicastAddresses();
    case FWRemoteEndpointTypeMulticastIPv4:
        return FWIPAddressSet::multicastIPv4Addresses();
    case FWRemoteEndpointTypeMulticastIPv6:
        return FWIPAddressSet::multicastIPv6Addresses();
    case FWRemoteEndpointTypeBroadcast:
        return fromSource(sources.broadcastAddresses);
    case FWRemoteEndpointTypeBonjour:
        return FWIPAddressSet::bonjourAddresses();
    case FWRemoteEndpointTypeDNSServers: {
        NS::Ref<FWIPAddressSet> servers = fromSource(sources.dnsServerAddresses);
        endpoint->setIpAddressSet(servers);
        return servers;
    }
    default:
        return nullptr;
    }
}

bool FWDAppendEndpointKernelEntries(FWRemoteEndpoint* endpoint, QByteArray& buffer, quint32* count)
{
    *count = 0;
    if (endpoint->type() > FWRemoteEndpointTypeLast) {
        FWDLogLine(NS::format("unhandled type %d", int(endpoint->type())));
        return false;
    }
    const NS::Ref<FWIPAddressSet> addresses = FWDEndpointKernelAddresses(endpoint);
    if (!addresses)
        return true;
    for (const NS::Ref<FWIPAddressRange>& range : addresses->addressRanges()) {
        const qsizetype at = buffer.size();
        grow(buffer, kRangeSize);
        const uint8_t family = range->firstAddress()->family();
        buffer[at + kRangeFamilyOffset] = char(family);
        if (family == FWAddressFamilyIPv6) {
            std::memcpy(buffer.data() + at, range->firstAddress()->dataInHostByteOrder(), 16);
            std::memcpy(buffer.data() + at + kRangeLastOffset, range->lastAddress()->dataInHostByteOrder(), 16);
        } else if (family == FWAddressFamilyIPv4) {
            quint32 first = 0, last = 0;
            std::memcpy(&first, range->firstAddress()->dataInHostByteOrder(), 4);
            std::memcpy(&last, range->lastAddress()->dataInHostByteOrder(), 4);
            put<quint32>(buffer, at, first);
            put<quint32>(buffer, at + kRangeLastOffset, last);
        } else {
            buffer.truncate(at);
            FWDLogLine(NS::format("Address family %d of endpoint %@ left out of the kernel tables", int(family),
                                  endpoint));
            continue;
        }
        ++*count;
    }
    return true;
}

bool FWDRefreshEndpointAddresses(const FWRuleRef& rule)
{
    const FWRemoteEndpointRef endpoint = rule->remoteEndpoint();
    if (!endpoint)
        return false;
    const uint8_t type = endpoint->type();
    if (type != FWRemoteEndpointTypeHostname && type != FWRemoteEndpointTypeDomain)
        return false;
    const FWDKernelTableSources& sources = FWDKernelTableSources::shared();
    const auto& ask = type == FWRemoteEndpointTypeHostname ? sources.addressesForName : sources.addressesForDomain;
    NS::Ref<FWMutableIPAddressSet> united;
    for (const QString& name : endpoint->dnsNames().value_or(FWRemoteEndpoint::NameSet{})) {
        const NS::Ref<FWIPAddressSet> answer = ask ? ask(name) : nullptr;
        if (!answer)
            continue;
        if (!united)
            united = FWMutableIPAddressSet::addressSet();
        united->addAddressesFromSet(answer.get());
    }
    const NS::Ref<FWIPAddressSet> current = endpoint->ipAddressSet();
    if (united) {
        if (current && current->isEqual(united.get()))
            return false;
        endpoint->setIpAddressSet(united);
    } else {
        if (!current || current->addressRanges().isEmpty())
            return false;
        endpoint->setIpAddressSet(FWIPAddressSet::addressSet());
    }
    FWDSharedSettings()->logUpdateOfObject(rule);
    return true;
}

// --- The mirror of the kernel's tables ---------------------------------------------------------------------------

namespace {

constexpr quint64 kNumberSpace = 0xFFFFFFFFull; // numbers lie strictly between 0 and this

// The executable key the kernel files a per-executable block under (as FWDWriteRuleKernelHeader writes it);
// empty when the block has none.
QByteArray kernelKey(const FWRule* rule)
{
    const QString module = rule->moduleName();
    const QByteArray path = (module.isNull() ? rule->processPath() : module).toUtf8();
    const QByteArray via = rule->viaProcessPath().toUtf8();
    if (path.size() > kMaximumKeyLength || via.size() > kMaximumKeyLength)
        return {};
    if (via.isEmpty())
        return path;
    return via + '\0' + path;
}

bool isDNSDerived(const FWRule* rule)
{
    const FWRemoteEndpointRef endpoint = rule->remoteEndpoint();
    return endpoint &&
           (endpoint->type() == FWRemoteEndpointTypeHostname || endpoint->type() == FWRemoteEndpointTypeDomain);
}

FWRuleRef loopbackCopy(const FWRule* rule)
{
    FWRuleRef copy = std::static_pointer_cast<FWRule>(rule->copy());
    copy->setRemoteEndpoint(
        FWRemoteEndpoint::remoteEndpointWithIPAddressSet(FWIPAddressSet::loopbackAddressesAndZeroAddresses()));
    copy->setProtocol(kLoopbackCopyProtocol);
    return copy;
}

} // namespace

struct FWDKernelRuleTableMirror::Entry {
    FWRuleRef rule; // the stored rule, or its loopback copy
    quint64 base = 0;
    bool isCopy = false;
    quint32 number = 0;
    enum Kind { Global, Executable, Keyless } kind = Global;
    QByteArray key;    // the executable key as the kernel gets it
    QByteArray folded; // the key with ASCII letters in lower case: the kernel's record for it
    // A global rule's block, once encoded (empty when it yields no range).
    mutable QByteArray block;
    mutable bool encoded = false;

    // The order of the held sequence and of each table: descending number, then the store's order.
    using Position = std::tuple<quint32, quint64, bool>;
    Position position() const { return {quint32(kNumberSpace) - number, base, isCopy}; }
    bool storeOrderBefore(const Entry& other) const
    {
        return std::pair(base, isCopy) < std::pair(other.base, other.isCopy);
    }

    static std::unique_ptr<Entry> make(FWRuleRef rule, bool isCopy)
    {
        auto entry = std::make_unique<Entry>();
        const FWModelObjectIdentifierRef identifier = rule->modelObjectID();
        entry->base = identifier ? identifier->baseIdentifier() : 0;
        entry->isCopy = isCopy;
        if (!rule->matchesAllApps()) {
            entry->key = kernelKey(rule.get());
            entry->kind = entry->key.isEmpty() ? Keyless : Executable;
            entry->folded = entry->key.toLower(); // ASCII only, as the kernel compares keys
        }
        entry->rule = std::move(rule);
        return entry;
    }
};

struct FWDKernelRuleTableMirror::Table {
    std::map<Entry::Position, Entry*> entries;
};

FWDKernelRuleTableMirror::FWDKernelRuleTableMirror() { invalidate(); }

FWDKernelRuleTableMirror::~FWDKernelRuleTableMirror() = default;

void FWDKernelRuleTableMirror::invalidate()
{
    m_valid = false;
    m_order.clear();
    m_byBase.clear();
    m_global = std::make_unique<Table>();
    m_keyless = std::make_unique<Table>();
    m_tables.clear();
    m_dnsDerived.clear();
    clearTouched();
}

void FWDKernelRuleTableMirror::clearTouched()
{
    m_globalTouched = false;
    m_touched.clear();
}

qsizetype FWDKernelRuleTableMirror::count() const { return qsizetype(m_order.size()); }

QList<FWRuleRef> FWDKernelRuleTableMirror::dnsDerivedRules() const { return m_dnsDerived.values(); }

void FWDKernelRuleTableMirror::rebuild(const QList<FWRuleRef>& rules)
{
    invalidate();
    QSet<const FWRule*> stored;
    stored.reserve(rules.size());
    for (const FWRuleRef& rule : rules)
        stored.insert(rule.get());
    QList<FWRuleRef> collected = collectRulesInForce(rules);
    std::vector<bool> ranksAbovePrevious;
    FWRule::sortRulesByPriority(collected, &ranksAbovePrevious);
    quint64 ranks = 0;
    for (qsizetype i = 0; i < collected.size(); ++i)
        if (i == 0 || ranksAbovePrevious[size_t(i)])
            ++ranks;
    // The full numbering gives the weakest rank the number of rules and every stronger rank one less; here
    // the ranks are spread over the whole space, with the same room above the first and below the last.
    const quint64 gap = kNumberSpace / (ranks + 1);
    quint64 rank = 0;
    m_order.reserve(size_t(collected.size()));
    for (qsizetype i = 0; i < collected.size(); ++i) {
        if (i == 0 || ranksAbovePrevious[size_t(i)])
            ++rank;
        const bool isCopy = !stored.contains(collected[i].get());
        std::unique_ptr<Entry> entry = Entry::make(collected[i], isCopy);
        entry->number = quint32((ranks + 1 - rank) * gap);
        m_order.push_back(std::move(entry));
    }
    // Within a rank the store's order (that of the stable sort wherever the precedence is consistent).
    std::stable_sort(m_order.begin(), m_order.end(),
                     [](const auto& a, const auto& b) { return a->position() < b->position(); });
    for (const std::unique_ptr<Entry>& entry : m_order) {
        m_byBase[entry->base].append(entry.get());
        addToTable(entry.get());
    }
    m_valid = true;
}

void FWDKernelRuleTableMirror::addToTable(Entry* entry)
{
    Table* table = nullptr;
    switch (entry->kind) {
    case Entry::Global:
        table = m_global.get();
        break;
    case Entry::Keyless:
        table = m_keyless.get();
        break;
    case Entry::Executable: {
        std::shared_ptr<Table>& slot = m_tables[entry->folded];
        if (!slot)
            slot = std::make_shared<Table>();
        table = slot.get();
        break;
    }
    }
    table->entries.emplace(entry->position(), entry);
    if (!entry->isCopy && isDNSDerived(entry->rule.get()))
        m_dnsDerived.insert(entry->base, entry->rule);
}

void FWDKernelRuleTableMirror::removeFromTable(Entry* entry)
{
    switch (entry->kind) {
    case Entry::Global:
        m_global->entries.erase(entry->position());
        break;
    case Entry::Keyless:
        m_keyless->entries.erase(entry->position());
        break;
    case Entry::Executable: {
        const auto found = m_tables.find(entry->folded);
        if (found != m_tables.end()) {
            found.value()->entries.erase(entry->position());
            if (found.value()->entries.empty())
                m_tables.erase(found);
        }
        break;
    }
    }
    if (!entry->isCopy)
        m_dnsDerived.remove(entry->base);
}

void FWDKernelRuleTableMirror::touch(const Entry* entry)
{
    if (entry->kind == Entry::Global)
        m_globalTouched = true;
    else if (entry->kind == Entry::Executable)
        m_touched.insert(entry->folded, entry->key);
}

bool FWDKernelRuleTableMirror::removeRule(quint64 baseIdentifier)
{
    if (!m_valid)
        return false;
    const QList<Entry*> entries = m_byBase.take(baseIdentifier);
    for (Entry* entry : entries)
        if (!removeEntry(entry))
            return false;
    return true;
}

bool FWDKernelRuleTableMirror::removeEntry(Entry* entry)
{
    const auto at = std::lower_bound(m_order.begin(), m_order.end(), entry->position(),
                                     [](const std::unique_ptr<Entry>& e, const Entry::Position& p) {
                                         return e->position() < p;
                                     });
    if (at == m_order.end() || at->get() != entry) {
        m_valid = false;
        return false;
    }
    // The neighbours meet: they must keep their numbers, so they must rank as their numbers say.
    if (at != m_order.begin() && at + 1 != m_order.end()) {
        const Entry& before = **(at - 1);
        const Entry& after = **(at + 1);
        if ((before.rule->comparePriority(after.rule.get()) == 0) != (before.number == after.number)) {
            m_valid = false;
            return false;
        }
    }
    touch(entry);
    removeFromTable(entry);
    m_order.erase(at);
    return true;
}

bool FWDKernelRuleTableMirror::insertRule(const FWRuleRef& rule)
{
    if (!m_valid || !rule)
        return false;
    if (!insertEntry(Entry::make(rule, false)))
        return false;
    if (isLoopbackCopyCandidate(rule.get()))
        return insertEntry(Entry::make(loopbackCopy(rule.get()), true));
    return true;
}

bool FWDKernelRuleTableMirror::insertEntry(std::unique_ptr<Entry> entry)
{
    const FWRule* rule = entry->rule.get();
    const auto at = std::upper_bound(m_order.begin(), m_order.end(), entry.get(),
                                     [](const Entry* e, const std::unique_ptr<Entry>& held) {
                                         const int c = e->rule->comparePriority(held->rule.get());
                                         return c < 0 || (c == 0 && e->storeOrderBefore(*held));
                                     });
    const Entry* before = at != m_order.begin() ? (at - 1)->get() : nullptr;
    const Entry* after = at != m_order.end() ? at->get() : nullptr;
    const int withBefore = before ? before->rule->comparePriority(rule) : -1;
    const int withAfter = after ? rule->comparePriority(after->rule.get()) : -1;
    const quint64 above = before ? before->number : kNumberSpace;
    const quint64 below = after ? after->number : 0;
    bool fits = withBefore <= 0 && withAfter <= 0;
    quint64 number = 0;
    if (fits && withBefore == 0) {
        // Joins the rank before it; the rank after must be the same one exactly when it ranks the same.
        number = above;
        fits = (withAfter == 0) == (below == above) && before->storeOrderBefore(*entry) &&
               (below != above || entry->storeOrderBefore(*after));
    } else if (fits && withAfter == 0) {
        number = below;
        fits = above != below && entry->storeOrderBefore(*after);
    } else if (fits) {
        // A rank of its own, between the two (which must not be one rank already).
        fits = above - below >= 2;
        number = below + (above - below) / 2;
    }
    if (!fits) {
        m_valid = false;
        return false;
    }
    entry->number = quint32(number);
    Entry* held = entry.get();
    m_order.insert(at, std::move(entry));
    m_byBase[held->base].append(held);
    addToTable(held);
    touch(held);
    return true;
}

void FWDKernelRuleTableMirror::appendGlobalBlock(const Entry& entry, QByteArray& buffer)
{
    if (!entry.encoded) {
        entry.encoded = true;
        FWDAppendRuleKernelEntries(entry.rule.get(), entry.block, entry.number);
        entry.block.squeeze();
    }
    buffer.append(entry.block);
}

QByteArray FWDKernelRuleTableMirror::encodeGlobal() const
{
    qsizetype bytes = 0;
    for (const auto& [position, entry] : m_global->entries)
        bytes += entry->encoded ? entry->block.size() : 256;
    QByteArray buffer;
    buffer.reserve(bytes);
    for (const auto& [position, entry] : m_global->entries)
        appendGlobalBlock(*entry, buffer);
    return buffer;
}

FWDKernelRuleTableBuffers FWDKernelRuleTableMirror::encodeAll() const
{
    FWDKernelRuleTableBuffers buffers;
    buffers.rulesInForce = count();
    buffers.perExecutable.reserve(1648 * (count() - qsizetype(m_global->entries.size())));
    buffers.global.reserve(624 * (qsizetype(m_global->entries.size()) / 10) + 6240);
    for (const auto& [position, entry] : m_global->entries)
        appendGlobalBlock(*entry, buffers.global);
    for (const std::shared_ptr<Table>& table : m_tables)
        for (const auto& [position, entry] : table->entries)
            FWDAppendRuleKernelEntries(entry->rule.get(), buffers.perExecutable, entry->number);
    for (const auto& [position, entry] : m_keyless->entries)
        FWDAppendRuleKernelEntries(entry->rule.get(), buffers.perExecutable, entry->number);
    return buffers;
}

void FWDKernelRuleTableMirror::encodeTouchedExecutables(QByteArray* keys, QByteArray* blocks) const
{
    for (auto it = m_touched.cbegin(); it != m_touched.cend(); ++it) {
        const quint16 length = qToLittleEndian(quint16(it.value().size()));
        keys->append(reinterpret_cast<const char*>(&length), sizeof length);
        keys->append(it.value());
        if (const std::shared_ptr<Table> table = m_tables.value(it.key()))
            for (const auto& [position, entry] : table->entries)
                FWDAppendRuleKernelEntries(entry->rule.get(), *blocks, entry->number);
    }
}
