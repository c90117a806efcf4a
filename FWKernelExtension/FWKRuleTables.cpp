#include "FWKRuleTables.h"

#include "FWKExecutable.h"
#include "FWKLog.h"

#include "qvkern.h"

#include "kernel/Atomic.h"
#include "kernel/UserMemory.h"

#include <cstring>

namespace {

// --- the two families ----------------------------------------------------------------------------------------

template <class R> void retainRange(void* range)
{
    KPI::OSIncrementAtomic64(&static_cast<R*>(range)->referenceCount);
}

template <class R> void releaseRange(void* range)
{
    auto* r = static_cast<R*>(range);
    int64_t before = KPI::OSDecrementAtomic64(&r->referenceCount);
    if (before == 1)
        qvarrayDestroy(&r->rules);
    else if (before <= 0)
        QVKERN_INTERNAL_ERROR("release of a rule range with reference count %lld", static_cast<long long>(before));
}

struct IPv4 {
    using Range = FWKRuleRangeIPv4;
    using Address = uint32_t;
    static constexpr uint8_t kFamily = kFWKFamilyIPv4;
    static Address first(const Range* r) { return r->first; }
    static Address last(const Range* r) { return r->last; }
    static void setFirst(Range* r, Address a) { r->first = a; }
    static void setLast(Range* r, Address a) { r->last = a; }
    static bool addressOf(const KPI::sockaddr* remote, Address* address)
    {
        KPI::sockaddr_in sin;
        std::memcpy(&sin, remote, sizeof sin);
        *address = __builtin_bswap32(sin.sin_addr.s_addr);
        return true;
    }
};

struct IPv6 {
    using Range = FWKRuleRangeIPv6;
    using Address = unsigned __int128;
    static constexpr uint8_t kFamily = kFWKFamilyIPv6;
    static Address get(FWKAddress128 a) { return (Address(a.high) << 64) | a.low; }
    static FWKAddress128 put(Address a) { return {uint64_t(a), uint64_t(a >> 64)}; }
    static Address first(const Range* r) { return get(r->first); }
    static Address last(const Range* r) { return get(r->last); }
    static void setFirst(Range* r, Address a) { r->first = put(a); }
    static void setLast(Range* r, Address a) { r->last = put(a); }
    static bool addressOf(const KPI::sockaddr* remote, Address* address)
    {
        KPI::sockaddr_in6 sin6;
        std::memcpy(&sin6, remote, sizeof sin6);
        uint64_t high;
        uint64_t low;
        std::memcpy(&high, sin6.sin6_addr.s6_addr, 8);
        std::memcpy(&low, sin6.sin6_addr.s6_addr + 8, 8);
        *address = (Address(__builtin_bswap64(high)) << 64) | __builtin_bswap64(low);
        return true;
    }
};

const qvarrayCallbacks kIPv4RangeCallbacks = {retainRange<FWKRuleRangeIPv4>, releaseRange<FWKRuleRangeIPv4>};
const qvarrayCallbacks kIPv6RangeCallbacks = {retainRange<FWKRuleRangeIPv6>, releaseRange<FWKRuleRangeIPv6>};

int comparePriority(const void* a, const void* b)
{
    return FWKRuleComparePriority(static_cast<const FWKRule*>(a), static_cast<const FWKRule*>(b));
}

FWKRuleTable* createTable(qvzone* zone, uint8_t family, uint32_t capacity)
{
    if (!zone || (family != kFWKFamilyIPv4 && family != kFWKFamilyIPv6))
        return nullptr;
    auto* table = static_cast<FWKRuleTable*>(qvzoneAlloc(zone, sizeof(FWKRuleTable)));
    if (!table)
        return nullptr;
    const qvarrayCallbacks* callbacks = family == kFWKFamilyIPv4 ? &kIPv4RangeCallbacks : &kIPv6RangeCallbacks;
    if (!qvarrayInit(&table->ranges, callbacks, capacity))
        return nullptr;
    if (!qvarrayInit(&table->newRanges, callbacks, 4)) {
        qvarrayDestroy(&table->ranges);
        return nullptr;
    }
    table->zone = qvzoneRetain(zone);
    table->referenceCount = 1;
    table->family = family;
    return table;
}

// A new range from the table's zone with a copy of `rules`, or with `rule` alone. Reference count 1.
template <class F>
typename F::Range* newRange(FWKRuleTable* table, typename F::Address first, typename F::Address last,
                            const qvarray* rules, FWKRule* rule)
{
    auto* range = static_cast<typename F::Range*>(qvzoneAlloc(table->zone, sizeof(typename F::Range)));
    if (!range)
        return nullptr;
    F::setFirst(range, first);
    F::setLast(range, last);
    range->referenceCount = 1;
    if (rules) {
        if (!qvarrayInitCopy(&range->rules, rules))
            return nullptr;
    } else {
        if (!qvarrayInit(&range->rules, nullptr, 1))
            return nullptr;
        if (rule)
            qvarrayAppend(&range->rules, rule);
    }
    return range;
}

// Hands a new range to the table's scratch list (which keeps it alive) and drops the creation reference.
template <class F> bool collect(FWKRuleTable* table, typename F::Range* range)
{
    bool kept = qvarrayAppend(&table->newRanges, range);
    releaseRange<typename F::Range>(range);
    return kept;
}

// Moves the collected ranges into `ranges` by first address.
template <class F> void mergeNewRanges(FWKRuleTable* table)
{
    for (uint32_t i = 0; i < qvarrayCount(&table->newRanges); ++i) {
        auto* range = static_cast<typename F::Range*>(qvarrayAt(&table->newRanges, i));
        typename F::Address first = F::first(range);
        uint32_t lo = 0;
        uint32_t hi = qvarrayCount(&table->ranges);
        bool clash = false;
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            typename F::Address existing = F::first(static_cast<typename F::Range*>(qvarrayAt(&table->ranges, mid)));
            if (first < existing) {
                hi = mid;
            } else if (first > existing) {
                lo = mid + 1;
            } else {
                clash = true;
                break;
            }
        }
        if (clash) {
            QVKERN_INTERNAL_ERROR("two rule ranges start at the same address");
            continue;
        }
        bool stored = lo < qvarrayCount(&table->ranges) ? qvarrayInsertAt(&table->ranges, range, lo)
                                                        : qvarrayAppend(&table->ranges, range);
        if (!stored)
            FWKLog("out of memory while building a rule table\n");
    }
    qvarrayRemoveAll(&table->newRanges);
}

template <class F>
bool insert(FWKRuleTable* table, typename F::Address first, typename F::Address last, FWKRule* rule)
{
    using Range = typename F::Range;
    using Address = typename F::Address;
    if (!table || !rule || table->family != F::kFamily)
        return false;
    if (first > last) {
        FWKLog("rule %llu: inverted address range skipped\n", static_cast<unsigned long long>(rule->baseIdentifier));
        return false;
    }
    qvarray* ranges = &table->ranges;
    const uint32_t count = qvarrayCount(ranges);
    // The first range that ends at or after `first`.
    uint32_t lo = 0;
    uint32_t hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (F::last(static_cast<Range*>(qvarrayAt(ranges, mid))) < first)
            lo = mid + 1;
        else
            hi = mid;
    }
    bool ok = true;
    bool done = false;
    Address cursor = first; // the lowest address of [first, last] not yet covered
    for (uint32_t j = lo; j < count && !done && ok; ++j) {
        Range* range = static_cast<Range*>(qvarrayAt(ranges, j));
        if (F::first(range) > last)
            break;
        Range* current = range;
        if (F::first(range) < first) {
            // Straddles `first`: the part from `first` on becomes a range of its own.
            Range* part = newRange<F>(table, first, F::last(range), &range->rules, nullptr);
            if (!part || !collect<F>(table, part)) {
                ok = false;
                break;
            }
            F::setLast(range, first - 1);
            current = part;
        }
        if (cursor < F::first(current)) {
            Range* gap = newRange<F>(table, cursor, F::first(current) - 1, nullptr, rule);
            if (!gap || !collect<F>(table, gap)) {
                ok = false;
                break;
            }
        }
        if (F::last(current) > last) {
            // Straddles `last`: the part behind it keeps the old rules only.
            Range* tail = newRange<F>(table, last + 1, F::last(current), &current->rules, nullptr);
            if (!tail || !collect<F>(table, tail)) {
                ok = false;
                break;
            }
            F::setLast(current, last);
        }
        if (qvarrayInsertSorted(&current->rules, rule, comparePriority) == UINT32_MAX)
            ok = false;
        if (F::last(current) == last)
            done = true;
        else
            cursor = F::last(current) + 1;
    }
    if (ok && !done) {
        Range* gap = newRange<F>(table, cursor, last, nullptr, rule);
        if (!gap || !collect<F>(table, gap))
            ok = false;
    }
    mergeNewRanges<F>(table);
    if (!ok)
        FWKLog("rule %llu: out of memory while building a rule table\n",
               static_cast<unsigned long long>(rule->baseIdentifier));
    return ok;
}

template <class F> FWKRuleTable* cloneTable(const FWKRuleTable* source)
{
    FWKRuleTable* table = createTable(source->zone, source->family, qvarrayCount(&source->ranges));
    if (!table)
        return nullptr;
    for (uint32_t i = 0; i < qvarrayCount(&source->ranges); ++i) {
        auto* range = static_cast<typename F::Range*>(qvarrayAt(&source->ranges, i));
        auto* copy = newRange<F>(table, F::first(range), F::last(range), &range->rules, nullptr);
        if (!copy) {
            FWKRuleTableRelease(table);
            return nullptr;
        }
        bool kept = qvarrayAppend(&table->ranges, copy);
        releaseRange<typename F::Range>(copy);
        if (!kept) {
            FWKRuleTableRelease(table);
            return nullptr;
        }
    }
    return table;
}

template <class F>
int lookup(const FWKRuleTable* table, uint32_t userID, const KPI::sockaddr* remote, uint16_t protocol,
           uint32_t direction, uint8_t* action, uint32_t* priority, FWKRuleIdentifier* ruleIdentifier)
{
    using Range = typename F::Range;
    typename F::Address address;
    F::addressOf(remote, &address);
    uint16_t port;
    std::memcpy(&port, reinterpret_cast<const uint8_t*>(remote) + 2, sizeof port);
    port = __builtin_bswap16(port);

    const Range* found = nullptr;
    uint32_t lo = 0;
    uint32_t hi = qvarrayCount(&table->ranges);
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        const Range* range = static_cast<const Range*>(qvarrayAt(&table->ranges, mid));
        if (address < F::first(range)) {
            hi = mid;
        } else if (address > F::last(range)) {
            lo = mid + 1;
        } else {
            found = range;
            break;
        }
    }
    if (!found)
        return 0;

    const uint8_t wanted = FWKDirectionIsOutgoing(direction) ? kFWKRuleOutgoing : kFWKRuleIncoming;
    const uint32_t user = FWKRuleUserID(userID);
    for (uint32_t i = 0; i < qvarrayCount(&found->rules); ++i) {
        const FWKRule* rule = static_cast<const FWKRule*>(qvarrayAt(&found->rules, i));
        if (!(rule->flags & wanted))
            continue;
        if (port < rule->firstPort || port > rule->lastPort)
            continue;
        if (rule->protocol != 0 && rule->protocol != protocol)
            continue;
        if (rule->action < kFWKRuleActionAllow || rule->action > kFWKRuleActionAsk) {
            FWKLog("rule %llu has the unknown action %u\n", static_cast<unsigned long long>(rule->baseIdentifier),
                   rule->action);
            continue;
        }
        if (!(rule->flags & kFWKRuleAnyUser) && rule->userID != user)
            continue;
        if (action)
            *action = rule->action;
        if (priority)
            *priority = rule->priority;
        if (ruleIdentifier)
            *ruleIdentifier = {rule->baseIdentifier, rule->version};
        return 1;
    }
    return 0;
}

// --- global state ----------------------------------------------------------------------------------------------

struct State {
    KPI::IOLock* lock = nullptr; // the rule-table lock
    FWKRuleTable* activeIPv4 = nullptr;
    FWKRuleTable* activeIPv6 = nullptr;
    FWKRuleTable* stagingIPv4 = nullptr; // staging tables: only under the rule-upload lock
    FWKRuleTable* stagingIPv6 = nullptr;
    bool initialised = false;
    FWKRuleTablesCommitHook hook = nullptr;
    void* hookContext = nullptr;
};
State g;

constexpr uint32_t kInitialZonePages = 10;
constexpr uint32_t kMaximumZonePages = 128;

bool createStagingTables(uint32_t zonePages)
{
    qvzone* zone = qvzoneCreate(0, zonePages);
    if (!zone) {
        FWKLog("cannot create a rule-table zone of %u pages\n", zonePages);
        return false;
    }
    g.stagingIPv4 = FWKRuleTableCreate(zone, kFWKFamilyIPv4);
    g.stagingIPv6 = FWKRuleTableCreate(zone, kFWKFamilyIPv6);
    qvzoneRelease(zone);
    if (!g.stagingIPv4 || !g.stagingIPv6) {
        FWKLog("cannot create the staging rule tables\n");
        return false;
    }
    return true;
}

// Inserts one 36-byte address range into the table of its family. For per-executable tables (`clone` true)
// a missing table is first cloned from the staging global table of the family.
void insertRange(const uint8_t* bytes, FWKRule* rule, FWKRuleTable** tableIPv4, FWKRuleTable** tableIPv6, bool clone)
{
    FWKAddressRange range;
    std::memcpy(&range, bytes, sizeof range);
    if (range.family != kFWKFamilyIPv4 && range.family != kFWKFamilyIPv6) {
        FWKLog("rule %llu: address range of the unknown family %u skipped\n",
               static_cast<unsigned long long>(rule->baseIdentifier), range.family);
        return;
    }
    bool v4 = range.family == kFWKFamilyIPv4;
    FWKRuleTable** table = v4 ? tableIPv4 : tableIPv6;
    if (!*table && clone) {
        FWKRuleTable* global = v4 ? g.stagingIPv4 : g.stagingIPv6;
        *table = global ? FWKRuleTableClone(global) : nullptr;
    }
    if (!*table) {
        FWKLog("rule %llu: no table for its address range\n", static_cast<unsigned long long>(rule->baseIdentifier));
        return;
    }
    if (v4) {
        uint32_t first;
        uint32_t last;
        std::memcpy(&first, range.first, 4);
        std::memcpy(&last, range.last, 4);
        FWKRuleTableInsertIPv4(*table, first, last, rule);
    } else {
        FWKAddress128 first;
        FWKAddress128 last;
        std::memcpy(&first.low, range.first, 8);
        std::memcpy(&first.high, range.first + 8, 8);
        std::memcpy(&last.low, range.last, 8);
        std::memcpy(&last.high, range.last + 8, 8);
        FWKRuleTableInsertIPv6(*table, first, last, rule);
    }
}

// False ends the parse of the buffer.
bool parseGlobalBlock(const FWKRuleBlockHeader& header, const uint8_t* ranges)
{
    if (!g.stagingIPv4 || !g.stagingIPv6) {
        FWKLog("no staging rule tables\n");
        return false;
    }
    FWKRule* rule = FWKRuleCreate(g.stagingIPv4->zone, &header);
    if (!rule) {
        FWKLog("rule %llu: out of memory\n", static_cast<unsigned long long>(header.baseIdentifier));
        return false;
    }
    for (uint32_t i = 0; i < header.count; ++i)
        insertRange(ranges + i * sizeof(FWKAddressRange), rule, &g.stagingIPv4, &g.stagingIPv6, false);
    return true;
}

bool parseExecutableBlock(const FWKRuleBlockHeader& header, const uint8_t* key, const uint8_t* ranges)
{
    if (header.pathLength == 0 && header.viaLength == 0) {
        FWKLog("rule %llu: per-executable block without a key skipped\n",
               static_cast<unsigned long long>(header.baseIdentifier));
        return true;
    }
    uint32_t keyLength = header.viaLength == 0 ? header.pathLength : header.viaLength + 1u + header.pathLength;
    if (keyLength > kFWKExecutableKeyMaximum) {
        FWKLog("rule %llu: executable key of %u bytes is too long, block skipped\n",
               static_cast<unsigned long long>(header.baseIdentifier), keyLength);
        return true;
    }
    if (!g.stagingIPv4 || !g.stagingIPv6) {
        FWKLog("no staging rule tables\n");
        return false;
    }
    KPI::IOLock* lock = FWKProcessTableLock();
    if (!lock) {
        FWKLog("rule %llu: no executable table (0x%x)\n", static_cast<unsigned long long>(header.baseIdentifier),
               static_cast<unsigned>(KPI::kIOReturnNoMemory));
        return false;
    }
    KPI::IOLockLock(lock);
    FWKExecutable* executable = FWKExecutableGetOrCreate(reinterpret_cast<const char*>(key), keyLength);
    if (!executable) {
        KPI::IOLockUnlock(lock);
        FWKLog("rule %llu: cannot find or create its executable record (0x%x)\n",
               static_cast<unsigned long long>(header.baseIdentifier), static_cast<unsigned>(KPI::kIOReturnNoMemory));
        return false;
    }
    if (!(executable->flags & kFWKExecutableKindSet))
        executable->flags |= uint8_t(header.blockFlags & 0xff);
    FWKRuleTable* tableIPv4 = executable->stagingIPv4;
    FWKRuleTable* tableIPv6 = executable->stagingIPv6;
    executable->stagingIPv4 = nullptr;
    executable->stagingIPv6 = nullptr;
    bool hadNoTable = !executable->activeIPv4 && !executable->activeIPv6 && !tableIPv4 && !tableIPv6;
    if (hadNoTable)
        FWKExecutableRetain(executable); // for the tables it is about to hold
    KPI::IOLockUnlock(lock);

    qvzone* zone = qvzoneRetain(g.stagingIPv4->zone);
    FWKRule* rule = FWKRuleCreate(zone, &header);
    if (rule) {
        for (uint32_t i = 0; i < header.count; ++i)
            insertRange(ranges + i * sizeof(FWKAddressRange), rule, &tableIPv4, &tableIPv6, true);
    } else {
        FWKLog("rule %llu: out of memory\n", static_cast<unsigned long long>(header.baseIdentifier));
    }

    KPI::IOLockLock(lock);
    executable->stagingIPv4 = tableIPv4;
    executable->stagingIPv6 = tableIPv6;
    if (hadNoTable && !tableIPv4 && !tableIPv6)
        FWKExecutableRelease(executable); // no table came of it after all
    qvzoneRelease(zone);
    FWKExecutableRelease(executable); // the look-up's reference
    KPI::IOLockUnlock(lock);
    return rule != nullptr;
}

void parseBuffer(KPI::user_addr_t address, uint32_t length, bool perExecutable)
{
    const char* kind = perExecutable ? "per-executable" : "global";
    if (length == 0 || address == 0) {
        FWKLog("no %s rule buffer (length %u)\n", kind, length);
        return;
    }
    if (length > uint32_t(INT32_MAX)) {
        FWKLog("%s rule buffer of %u bytes is too large\n", kind, length);
        return;
    }
    auto* buffer = static_cast<uint8_t*>(qvkernAlloc(length));
    if (!buffer) {
        FWKLog("cannot allocate %u bytes for the %s rule buffer\n", length, kind);
        return;
    }
    if (int error = KPI::copyin(address, buffer, length)) {
        FWKLog("copyin of the %s rule buffer failed: %d\n", kind, error);
        qvkernFree(buffer, length);
        return;
    }
    uint64_t offset = 0;
    while (offset < length) {
        uint64_t remaining = length - offset;
        if (remaining < kFWKRuleBlockMinimumSize) {
            FWKLog("%s rule buffer: %llu bytes left, too few for a rule block\n", kind,
                   static_cast<unsigned long long>(remaining));
            break;
        }
        FWKRuleBlockHeader header;
        std::memcpy(&header, buffer + offset, sizeof header);
        uint64_t headerSize = FWKRuleBlockHeaderSize(header.pathLength, header.viaLength);
        uint64_t needed = headerSize + uint64_t(header.count) * sizeof(FWKAddressRange);
        if (needed > remaining) {
            FWKLog("%s rule buffer: rule %llu with %u ranges needs %llu bytes, %llu left\n", kind,
                   static_cast<unsigned long long>(header.baseIdentifier), header.count,
                   static_cast<unsigned long long>(needed), static_cast<unsigned long long>(remaining));
            break;
        }
        if (header.count == 0) {
            FWKLog("%s rule buffer: rule %llu has no address range\n", kind,
                   static_cast<unsigned long long>(header.baseIdentifier));
            offset += headerSize;
            continue;
        }
        const uint8_t* ranges = buffer + offset + headerSize;
        bool goOn = perExecutable ? parseExecutableBlock(header, buffer + offset + kFWKRuleBlockKeyOffset, ranges)
                                  : parseGlobalBlock(header, ranges);
        if (!goOn)
            break;
        offset += needed;
    }
    qvkernFree(buffer, length);
}

void retainTableCallback(void* table)
{
    FWKRuleTableRetain(static_cast<FWKRuleTable*>(table));
}
void releaseTableCallback(void* table)
{
    FWKRuleTableRelease(static_cast<FWKRuleTable*>(table));
}
void retainExecutableCallback(void* executable)
{
    FWKExecutableRetain(static_cast<FWKExecutable*>(executable));
}
void releaseExecutableCallback(void* executable)
{
    FWKExecutableRelease(static_cast<FWKExecutable*>(executable));
}
const qvarrayCallbacks kTableListCallbacks = {retainTableCallback, releaseTableCallback};
const qvarrayCallbacks kExecutableListCallbacks = {retainExecutableCallback, releaseExecutableCallback};

// Moves a table into a release list (which keeps it for later) and clears the pointer that held it. Without a
// list (no memory for one) the table is released at once.
void moveToReleaseList(qvarray* list, bool haveList, FWKRuleTable** table)
{
    if (!*table)
        return;
    if (haveList)
        qvarrayAppend(list, *table);
    FWKRuleTableRelease(*table);
    *table = nullptr;
}

} // namespace

// --- table operations --------------------------------------------------------------------------------------------

FWKRuleTable* FWKRuleTableCreate(qvzone* zone, uint8_t family)
{
    return createTable(zone, family, 16);
}

FWKRuleTable* FWKRuleTableClone(const FWKRuleTable* table)
{
    if (!table)
        return nullptr;
    return table->family == kFWKFamilyIPv4 ? cloneTable<IPv4>(table) : cloneTable<IPv6>(table);
}

bool FWKRuleTableInsertIPv4(FWKRuleTable* table, uint32_t first, uint32_t last, FWKRule* rule)
{
    return insert<IPv4>(table, first, last, rule);
}

bool FWKRuleTableInsertIPv6(FWKRuleTable* table, FWKAddress128 first, FWKAddress128 last, FWKRule* rule)
{
    return insert<IPv6>(table, IPv6::get(first), IPv6::get(last), rule);
}

int FWKRuleTableLookup(const FWKRuleTable* table, uint32_t userID, const KPI::sockaddr* remote, uint16_t protocol,
                       uint32_t direction, uint8_t* action, uint32_t* priority, FWKRuleIdentifier* ruleIdentifier)
{
    if (!table || !remote || remote->sa_family != table->family)
        return 0;
    return table->family == kFWKFamilyIPv4
               ? lookup<IPv4>(table, userID, remote, protocol, direction, action, priority, ruleIdentifier)
               : lookup<IPv6>(table, userID, remote, protocol, direction, action, priority, ruleIdentifier);
}

FWKRuleTable* FWKRuleTableRetain(FWKRuleTable* table)
{
    int32_t before = KPI::OSIncrementAtomic(&table->referenceCount);
    if (before <= 0) {
        KPI::OSDecrementAtomic(&table->referenceCount);
        QVKERN_INTERNAL_ERROR("retain of a rule table with reference count %d", before);
    }
    return table;
}

void FWKRuleTableRelease(FWKRuleTable* table)
{
    if (!table)
        return;
    int32_t before = KPI::OSDecrementAtomic(&table->referenceCount);
    if (before <= 0) {
        KPI::OSIncrementAtomic(&table->referenceCount);
        QVKERN_INTERNAL_ERROR("release of a rule table with reference count %d", before);
        return;
    }
    if (before != 1)
        return;
    qvarrayDestroy(&table->ranges);
    qvarrayDestroy(&table->newRanges);
    qvzoneRelease(table->zone); // the table's own memory is part of the zone
}

FWKRule* FWKRuleCreate(qvzone* zone, const FWKRuleBlockHeader* header)
{
    auto* rule = static_cast<FWKRule*>(qvzoneAlloc(zone, sizeof(FWKRule)));
    if (!rule)
        return nullptr;
    rule->baseIdentifier = header->baseIdentifier;
    rule->version = header->version;
    rule->priority = header->priority;
    rule->firstPort = header->firstPort;
    rule->lastPort = header->lastPort > header->firstPort ? header->lastPort : header->firstPort;
    rule->userID = header->userID;
    rule->protocol = header->protocol;
    rule->flags = header->flags;
    rule->action = header->action;
    return rule;
}

int FWKRuleComparePriority(const FWKRule* a, const FWKRule* b)
{
    return a->priority < b->priority ? -1 : a->priority > b->priority ? 1 : 0;
}

uint32_t FWKRuleUserID(uint32_t uid)
{
    if (uid == 0xFFFFFFFEu || uid == 0xFFFFFFFFu || (uid < 500 && uid != 201))
        return 0;
    return uid;
}

// --- global tables ---------------------------------------------------------------------------------------------

bool FWKRuleTablesInit()
{
    if (g.initialised) {
        FWKLog("rule tables are already set up\n");
        return true;
    }
    g.lock = KPI::IOLockAlloc();
    if (!g.lock) {
        FWKLog("cannot allocate the rule-table lock\n");
        return false;
    }
    qvzone* zone = qvzoneCreate(0, kInitialZonePages);
    if (!zone) {
        FWKLog("cannot create the rule-table zone\n");
        KPI::IOLockFree(g.lock);
        g.lock = nullptr;
        return false;
    }
    g.activeIPv4 = FWKRuleTableCreate(zone, kFWKFamilyIPv4);
    g.activeIPv6 = FWKRuleTableCreate(zone, kFWKFamilyIPv6);
    g.stagingIPv4 = FWKRuleTableCreate(zone, kFWKFamilyIPv4);
    g.stagingIPv6 = FWKRuleTableCreate(zone, kFWKFamilyIPv6);
    qvzoneRelease(zone);
    if (!g.activeIPv4 || !g.activeIPv6 || !g.stagingIPv4 || !g.stagingIPv6)
        FWKLog("cannot create the global rule tables\n");
    g.initialised = true;
    return true;
}

void FWKRuleTablesFree()
{
    if (!g.initialised)
        return;
    KPI::IOLockLock(g.lock);
    FWKRuleTableRelease(g.activeIPv4);
    FWKRuleTableRelease(g.activeIPv6);
    FWKRuleTableRelease(g.stagingIPv4);
    FWKRuleTableRelease(g.stagingIPv6);
    g.activeIPv4 = g.activeIPv6 = g.stagingIPv4 = g.stagingIPv6 = nullptr;
    KPI::IOLockUnlock(g.lock);
    KPI::IOLockFree(g.lock);
    g.lock = nullptr;
    g.initialised = false;
}

KPI::IOReturn FWKUploadRuleTables(const FWKRuleTableUpload* upload)
{
    if (!upload)
        return KPI::kIOReturnBadArgument;
    if (!g.initialised) {
        FWKLog("rule upload before the rule tables were set up\n");
        return KPI::kIOReturnSuccess;
    }
    parseBuffer(upload->globalAddress, upload->globalLength, false);
    parseBuffer(upload->executableAddress, upload->executableLength, true);
    return KPI::kIOReturnSuccess;
}

void FWKCommitRuleTables()
{
    if (!g.initialised) {
        FWKLog("rule commit before the rule tables were set up\n");
        return;
    }
    qvarray releaseIPv4;
    qvarray releaseIPv6;
    qvarray releaseExecutables;
    bool haveIPv4 = qvarrayInit(&releaseIPv4, &kTableListCallbacks, 16);
    bool haveIPv6 = qvarrayInit(&releaseIPv6, &kTableListCallbacks, 16);
    bool haveExecutables = qvarrayInit(&releaseExecutables, &kExecutableListCallbacks, 16);

    KPI::IOLockLock(g.lock);
    moveToReleaseList(&releaseIPv4, haveIPv4, &g.activeIPv4);
    moveToReleaseList(&releaseIPv6, haveIPv6, &g.activeIPv6);
    g.activeIPv4 = g.stagingIPv4;
    g.activeIPv6 = g.stagingIPv6;
    g.stagingIPv4 = nullptr;
    g.stagingIPv6 = nullptr;
    uint32_t total = g.activeIPv4 ? qvzoneTotal(g.activeIPv4->zone) : 0;
    KPI::IOLockUnlock(g.lock);

    if (KPI::IOLock* lock = FWKProcessTableLock()) {
        KPI::IOLockLock(lock);
        uint32_t cursor = 0;
        while (FWKExecutable* executable = FWKExecutableNext(&cursor)) {
            bool hadActive = FWKExecutableHasActiveRuleTable(executable);
            moveToReleaseList(&releaseIPv4, haveIPv4, &executable->activeIPv4);
            moveToReleaseList(&releaseIPv6, haveIPv6, &executable->activeIPv6);
            executable->activeIPv4 = executable->stagingIPv4;
            executable->activeIPv6 = executable->stagingIPv6;
            executable->stagingIPv4 = nullptr;
            executable->stagingIPv6 = nullptr;
            if (hadActive && !FWKExecutableHasActiveRuleTable(executable)) {
                // The record may go now; release it only after the walk, which must not lose its place.
                if (haveExecutables) {
                    qvarrayAppend(&releaseExecutables, executable);
                    FWKExecutableRelease(executable);
                } else {
                    FWKLog("executable record \"%s\" kept: no memory to release it\n", FWKExecutableKey(executable));
                }
            }
        }
        if (haveExecutables)
            qvarrayDestroy(&releaseExecutables);
        KPI::IOLockUnlock(lock);
    } else if (haveExecutables) {
        qvarrayDestroy(&releaseExecutables);
    }

    if (g.hook)
        g.hook(g.hookContext);

    if (haveIPv4)
        qvarrayDestroy(&releaseIPv4);
    if (haveIPv6)
        qvarrayDestroy(&releaseIPv6);

    uint32_t pages = total / 4096;
    if (pages > kMaximumZonePages)
        pages = kMaximumZonePages;
    createStagingTables(pages);
}

KPI::IOReturn FWKUploadAndCommitRuleTables(const FWKRuleTableUpload* upload, KPI::IOLock* ruleUploadLock)
{
    if (!upload)
        return KPI::kIOReturnBadArgument;
    if (ruleUploadLock)
        KPI::IOLockLock(ruleUploadLock);
    KPI::IOReturn result = FWKUploadRuleTables(upload);
    FWKCommitRuleTables();
    if (ruleUploadLock)
        KPI::IOLockUnlock(ruleUploadLock);
    return result;
}

void FWKRuleTablesSetCommitHook(FWKRuleTablesCommitHook hook, void* context)
{
    g.hook = hook;
    g.hookContext = context;
}

FWKRuleTable* FWKCopyActiveGlobalRuleTable(uint8_t family)
{
    KPI::IOLock* lock = g.lock;
    if (!lock)
        return nullptr;
    KPI::IOLockLock(lock);
    FWKRuleTable* table = family == kFWKFamilyIPv4 ? g.activeIPv4 : family == kFWKFamilyIPv6 ? g.activeIPv6 : nullptr;
    if (table)
        FWKRuleTableRetain(table);
    KPI::IOLockUnlock(lock);
    return table;
}

uint32_t FWKRuleTablesStagingChunkPayload()
{
    return g.stagingIPv4 ? g.stagingIPv4->zone->chunkPayload : 0;
}
