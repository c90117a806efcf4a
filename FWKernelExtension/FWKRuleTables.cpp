#include "FWKRuleTables.h"

#include "FWKExecutable.h"
#include "FWKLog.h"

#include "qvkern.h"

#include "kernel/Atomic.h"
#include "kernel/UserMemory.h"

#include <algorithm>
#include <type_traits>
#include <cstring>
#include <new>
#include <utility>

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
    using Key = uint32_t; // an address as stored in arrays
    static constexpr uint8_t kFamily = kFWKFamilyIPv4;
    static constexpr Address kMaximum = UINT32_MAX;
    static Key key(Address a) { return a; }
    static Address value(Key k) { return k; }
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
    using Key = FWKAddress128; // 8-byte aligned, as the heap gives it
    static constexpr uint8_t kFamily = kFWKFamilyIPv6;
    static constexpr Address kMaximum = ~Address(0);
    static Address get(FWKAddress128 a) { return (Address(a.high) << 64) | a.low; }
    static FWKAddress128 put(Address a) { return {uint64_t(a), uint64_t(a >> 64)}; }
    static Key key(Address a) { return put(a); }
    static Address value(Key k) { return get(k); }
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

// Whether a table other than the one whose array is looking at the record holds it. Only the thread that
// builds staging tables adds holders, so a count read as 1 stays 1 while it builds; other threads only let go.
template <class R> bool sharedRange(const R* range)
{
    return __atomic_load_n(&range->referenceCount, __ATOMIC_ACQUIRE) > 1;
}

const qvarrayCallbacks kIPv4RangeCallbacks = {retainRange<FWKRuleRangeIPv4>, releaseRange<FWKRuleRangeIPv4>};
const qvarrayCallbacks kIPv6RangeCallbacks = {retainRange<FWKRuleRangeIPv6>, releaseRange<FWKRuleRangeIPv6>};

const qvarrayCallbacks* rangeCallbacks(uint8_t family)
{
    return family == kFWKFamilyIPv4 ? &kIPv4RangeCallbacks : &kIPv6RangeCallbacks;
}

int comparePriority(const void* a, const void* b)
{
    return FWKRuleComparePriority(static_cast<const FWKRule*>(a), static_cast<const FWKRule*>(b));
}

FWKRuleTable* createTable(qvzone* zone, uint8_t family, uint32_t capacity, bool keepsFew = false)
{
    if (!zone || (family != kFWKFamilyIPv4 && family != kFWKFamilyIPv6))
        return nullptr;
    auto* table = static_cast<FWKRuleTable*>(qvzoneAlloc(zone, sizeof(FWKRuleTable)));
    if (!table)
        return nullptr;
    const qvarrayCallbacks* callbacks = rangeCallbacks(family);
    // Capacity 0: no storage until a build makes ranges (a table of a few insertions never does).
    if (capacity == 0)
        table->ranges = {-1, 0, 0, callbacks->retain, callbacks->release, nullptr};
    else if (!qvarrayInit(&table->ranges, callbacks, capacity))
        return nullptr;
    // The scratch of a build gets its storage when a build starts and gives it back at its end: most tables
    // (an executable's) are built once and then only looked up.
    table->newRanges = {-1, 0, 0, callbacks->retain, callbacks->release, nullptr};
    table->zone = qvzoneRetain(zone);
    table->referenceCount = 1;
    table->family = family;
    table->keepsFew = keepsFew;
    table->lookupIndex = nullptr;
    table->insertions = nullptr;
    table->insertionCount = 0;
    table->insertionCapacity = 0;
    table->fewInsertions = nullptr;
    table->fewCount = 0;
    return table;
}

// A new range from the table's zone with a copy of `rules`, or with an empty list of room for `room` rules,
// also in the zone (a build fills it to exactly that; a later build that adds to it moves it to the heap), so
// that building and releasing a table of thousands of ranges is not a malloc and a free for each. Reference
// count 1.
template <class F>
typename F::Range* newRange(FWKRuleTable* table, typename F::Address first, typename F::Address last,
                            const qvarray* rules, uint32_t room)
{
    auto* range = static_cast<typename F::Range*>(qvzoneAlloc(table->zone, sizeof(typename F::Range)));
    if (!range)
        return nullptr;
    F::setFirst(range, first);
    F::setLast(range, last);
    range->referenceCount = 1;
    if (rules)
        return qvarrayInitCopy(&range->rules, rules) ? range : nullptr;
    if (room == 0)
        room = 1;
    void* storage = room < (1u << 26) ? qvzoneAlloc(table->zone, room * uint32_t(sizeof(void*))) : nullptr;
    if (!storage)
        return nullptr;
    qvarrayInitWithStorage(&range->rules, nullptr, static_cast<void**>(storage), room);
    return range;
}

// --- recorded insertions and the build ------------------------------------------------------------------------

template <class F> struct Insertion {
    typename F::Key first;
    typename F::Key last;
    FWKRule* rule;
};

template <class F> uint32_t insertionsBytes(uint32_t capacity)
{
    return capacity * uint32_t(sizeof(Insertion<F>));
}

template <class F> void freeInsertions(FWKRuleTable* table)
{
    if (table->insertions)
        qvkernFree(table->insertions, insertionsBytes<F>(table->insertionCapacity));
    table->insertions = nullptr;
    table->insertionCount = 0;
    table->insertionCapacity = 0;
}

// Tables of at most this many insertions, built from nothing, keep them instead of ranges and an index.
constexpr uint32_t kFewInsertions = 8;

template <class F> void freeFewInsertions(FWKRuleTable* table)
{
    if (table->fewInsertions)
        qvkernFree(table->fewInsertions, insertionsBytes<F>(table->fewCount));
    table->fewInsertions = nullptr;
    table->fewCount = 0;
}

// The kept few insertions, then the recorded ones, as one list of exactly their number; null when there are
// none or memory ran out (`*ok` false then).
template <class F> Insertion<F>* joinInsertions(const FWKRuleTable* table, bool* ok)
{
    const uint32_t total = table->fewCount + table->insertionCount;
    *ok = true;
    if (total == 0)
        return nullptr;
    auto* joined = static_cast<Insertion<F>*>(qvkernAlloc(insertionsBytes<F>(total)));
    if (!joined) {
        *ok = false;
        return nullptr;
    }
    if (table->fewCount)
        std::memcpy(joined, table->fewInsertions, insertionsBytes<F>(table->fewCount));
    if (table->insertionCount)
        std::memcpy(joined + table->fewCount, table->insertions, insertionsBytes<F>(table->insertionCount));
    return joined;
}

template <class F>
bool recordInsertion(FWKRuleTable* table, typename F::Address first, typename F::Address last, FWKRule* rule)
{
    if (!table || !rule || table->family != F::kFamily)
        return false;
    if (first > last) {
        FWKLog("rule %llu: inverted address range skipped\n", static_cast<unsigned long long>(rule->baseIdentifier));
        return false;
    }
    if (table->insertionCount == table->insertionCapacity) {
        const uint32_t limit = UINT32_MAX / uint32_t(sizeof(Insertion<F>));
        // Small at first: every executable's table records its insertions until the buffer is parsed.
        uint32_t capacity = table->insertionCapacity ? table->insertionCapacity * 2 : 4;
        void* grown = table->insertionCapacity < limit / 2 ? qvkernAlloc(insertionsBytes<F>(capacity)) : nullptr;
        if (!grown) {
            FWKLog("rule %llu: out of memory while building a rule table\n",
                   static_cast<unsigned long long>(rule->baseIdentifier));
            return false;
        }
        if (table->insertions) {
            std::memcpy(grown, table->insertions, insertionsBytes<F>(table->insertionCount));
            qvkernFree(table->insertions, insertionsBytes<F>(table->insertionCapacity));
        }
        table->insertions = grown;
        table->insertionCapacity = capacity;
    }
    static_cast<Insertion<F>*>(table->insertions)[table->insertionCount++] = {F::key(first), F::key(last), rule};
    return true;
}

// One bound of an insertion with the insertion's number and rule, ordered by bound, then number. IPv4 packs
// bound and number into one word, which a radix sort orders in linear time.
struct BoundIPv4 {
    uint64_t packed;
    FWKRule* rule;
    uint32_t address() const { return uint32_t(packed >> 32); }
    uint32_t number() const { return uint32_t(packed); }
    static BoundIPv4 make(uint32_t address, uint32_t number, FWKRule* rule)
    {
        return {uint64_t(address) << 32 | number, rule};
    }
};
struct BoundIPv6 {
    unsigned __int128 value;
    uint32_t index;
    FWKRule* rule;
    unsigned __int128 address() const { return value; }
    uint32_t number() const { return index; }
    static BoundIPv6 make(unsigned __int128 address, uint32_t number, FWKRule* rule)
    {
        return {address, number, rule};
    }
    bool operator<(const BoundIPv6& other) const
    {
        return value < other.value || (value == other.value && index < other.index);
    }
};
template <class F> using Bound = std::conditional_t<F::kFamily == kFWKFamilyIPv4, BoundIPv4, BoundIPv6>;

// Orders IPv4 bounds by address, keeping the order of equal ones (they come in by number): four stable
// counting passes over the address bytes. `spare` has room for `count` bounds.
void sortBounds(BoundIPv4* bounds, BoundIPv4* spare, uint32_t count)
{
    BoundIPv4* from = bounds;
    BoundIPv4* to = spare;
    for (unsigned shift = 32; shift < 64; shift += 8) {
        uint32_t starts[257] = {};
        for (uint32_t i = 0; i < count; ++i)
            ++starts[((from[i].packed >> shift) & 0xff) + 1];
        for (unsigned b = 1; b < 257; ++b)
            starts[b] += starts[b - 1];
        for (uint32_t i = 0; i < count; ++i)
            to[starts[(from[i].packed >> shift) & 0xff]++] = from[i];
        BoundIPv4* swap = from;
        from = to;
        to = swap;
    }
    // An even number of passes: the result is back in `bounds`.
}

void sortBounds(BoundIPv6* bounds, BoundIPv6*, uint32_t count)
{
    std::sort(bounds, bounds + count);
}

// The insertions' first (or last) bounds in ascending order.
template <class F>
void makeBounds(Bound<F>* bounds, Bound<F>* spare, uint32_t count, const Insertion<F>* insertions, bool firsts)
{
    for (uint32_t i = 0; i < count; ++i)
        bounds[i] = Bound<F>::make(F::value(firsts ? insertions[i].first : insertions[i].last), i, insertions[i].rule);
    sortBounds(bounds, spare, count);
}

// The insertions covering the address the sweep is at, by recording order, with their rules.
struct ActiveSet {
    uint32_t* numbers;
    FWKRule** rules;
    uint32_t count = 0;

    uint32_t position(uint32_t number) const
    {
        uint32_t lo = 0;
        uint32_t hi = count;
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            if (numbers[mid] < number)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    void add(uint32_t number, FWKRule* rule)
    {
        uint32_t at = position(number);
        std::memmove(numbers + at + 1, numbers + at, (count - at) * sizeof *numbers);
        std::memmove(rules + at + 1, rules + at, (count - at) * sizeof *rules);
        numbers[at] = number;
        rules[at] = rule;
        ++count;
    }
    void remove(uint32_t number)
    {
        uint32_t at = position(number);
        if (at == count || numbers[at] != number) {
            QVKERN_INTERNAL_ERROR("rule table build: insertion %u is not active", number);
            return;
        }
        std::memmove(numbers + at, numbers + at + 1, (count - at - 1) * sizeof *numbers);
        std::memmove(rules + at, rules + at + 1, (count - at - 1) * sizeof *rules);
        --count;
    }
};

// The look-up index of a table: everything a look-up reads, in compact arrays, so that it touches a few
// cache lines instead of following a pointer to a range record at every step of a bisection.
// - The first addresses of the ranges form a static search tree of fixed-size nodes. Level 0 holds every
//   range's first address in order, each higher level the first key of every node of the level below, up to
//   a level of one node (the root). A node holds 16 keys: IPv4 addresses (one cache line), or the high halves
//   of IPv6 addresses (two lines, read in parallel); its unused slots hold the largest key. A look-up counts
//   a node's keys at or below the address's, which needs no branch, and goes down to the node that count
//   names.
// - Per range, where its entry is: one line beside each node of level 0 (together a leaf), fetched with it.
//   An IPv6 leaf also holds the low halves of its addresses (two more lines): the tree finds the last range
//   whose first address's high half is at most the address's, and only when that half is the address's own
//   (a range starting in the address's /64) does the look-up read its low half, and in the rare case that
//   the range starts above the address, it takes the range before by a bisection. So an IPv6 look-up reads
//   half the key bytes a tree of whole addresses would, and no more lines than an IPv4 one at the top.
// - One entry per range, in range order: its last address, a copy of its first rule (which decides most
//   look-ups) and the numbers of its other rules in the table's rule copies, so that a look-up reads its
//   range's whole rule list from one place, right after the first rule.
// - A copy of every rule that is not first in some range, each once (rules shared by many ranges, such as the
//   rules for every process in an executable's table, stay cached).
// The levels above 0 are small and mostly cached, so that at scale a look-up pays about two cache misses in
// a row (level 0 with its line of entry places, then the entry) and one per further rule it reads that is
// not shared.
// One allocation holds a header, the nodes of the levels above 0 (root last), the leaves and the entries; the
// rule copies, whose number is known only once the entries are written, are a second one.
template <class F> struct LookupEntry {
    FWKRule firstRule;
    typename F::Key last;
    uint32_t count; // rules; the numbers of all but the first follow as uint32_t
    const uint32_t* more() const { return reinterpret_cast<const uint32_t*>(this + 1); }
    static uint32_t bytes(uint32_t rules)
    {
        return (uint32_t(sizeof(LookupEntry)) + 4 * (rules > 1 ? rules - 1 : 0) + 7) & ~7u;
    }
};
static_assert(alignof(LookupEntry<IPv4>) == 8 && alignof(LookupEntry<IPv6>) == 8);

// A node of the search tree and the count of its keys at or below an address.
template <class F> struct LookupNode;
template <> struct alignas(64) LookupNode<IPv4> {
    static constexpr uint32_t kKeys = 16;
    uint32_t keys[kKeys];

    void set(uint32_t slot, uint32_t address) { keys[slot] = address; }
    uint32_t key(uint32_t slot) const { return keys[slot]; }
    uint32_t countNotAbove(uint32_t address) const
    {
        uint32_t n = 0;
#pragma GCC unroll 16
        for (uint32_t i = 0; i < kKeys; ++i)
            n += keys[i] <= address;
        return n;
    }
};
template <> struct alignas(64) LookupNode<IPv6> {
    static constexpr uint32_t kKeys = 16;
    uint64_t keys[kKeys]; // high halves

    void set(uint32_t slot, uint64_t high) { keys[slot] = high; }
    uint64_t key(uint32_t slot) const { return keys[slot]; }
    uint32_t countNotAbove(uint64_t high) const
    {
        uint32_t n = 0;
#pragma GCC unroll 16
        for (uint32_t i = 0; i < kKeys; ++i)
            n += keys[i] <= high;
        return n;
    }
};
// What the tree of a family holds of an address.
uint32_t treeKey(IPv4, uint32_t address) { return address; }
uint64_t treeKey(IPv6, unsigned __int128 address) { return uint64_t(address >> 64); }
constexpr uint64_t kLargestTreeKey = ~uint64_t(0); // of either family, as its own type

constexpr uint32_t kLookupFanOut = 16;
static_assert(LookupNode<IPv4>::kKeys == kLookupFanOut && LookupNode<IPv6>::kKeys == kLookupFanOut);
constexpr uint32_t kLookupLine = 64;
static_assert(kLookupFanOut * sizeof(uint32_t) == kLookupLine); // one line of entry places per node of level 0

// A node of level 0 with the places of its ranges' entries (in bytes from the first entry); for IPv6 with the
// low halves of its addresses.
template <class F> struct LookupLeaf {
    LookupNode<F> node;
    uint32_t places[kLookupFanOut];
};
template <> struct LookupLeaf<IPv6> {
    LookupNode<IPv6> node;
    uint32_t places[kLookupFanOut];
    uint64_t low[kLookupFanOut];
};
static_assert(sizeof(LookupLeaf<IPv4>) == 2 * kLookupLine && sizeof(LookupLeaf<IPv6>) == 5 * kLookupLine);

struct LookupLevel {
    uint32_t firstNode; // level 0: 0 (its nodes are the leaves); above: in nodes from the first one above 0
    uint32_t size;      // keys
};

struct LookupHeader {
    static constexpr uint32_t kMaximumLevels = 9; // 16^8 keys already exceed 2^32 ranges
    uint32_t bytes;                               // of the allocation, for its release
    uint32_t levels;
    uint32_t leaves; // where the parts start, in bytes from the header
    uint32_t entries;
    uint32_t ruleBytes;                // of the rule copies, a second allocation (null when no rule is in it)
    FWKRule* rules;
    LookupLevel level[kMaximumLevels]; // level[levels - 1] is the root
};
constexpr uint32_t kLookupHeaderBytes = 128;
static_assert(sizeof(LookupHeader) <= kLookupHeaderBytes);

// Where the parts of an index are, from its allocation.
template <class F> struct LookupView {
    const LookupHeader* header;
    const LookupNode<F>* nodes; // the levels above 0
    const LookupLeaf<F>* leaves;
    const FWKRule* rules;
    const uint8_t* entries;

    static const LookupHeader* headerOf(const void* storage)
    {
        return reinterpret_cast<const LookupHeader*>((reinterpret_cast<uintptr_t>(storage) + kLookupLine - 1) &
                                                     ~uintptr_t(kLookupLine - 1));
    }
    explicit LookupView(const void* storage) : header(headerOf(storage))
    {
        const auto* start = reinterpret_cast<const uint8_t*>(header);
        nodes = reinterpret_cast<const LookupNode<F>*>(start + kLookupHeaderBytes);
        leaves = reinterpret_cast<const LookupLeaf<F>*>(start + header->leaves);
        rules = header->rules;
        entries = start + header->entries;
    }
    const LookupNode<F>& node(uint32_t level, uint32_t index) const
    {
        return level == 0 ? leaves[index].node : nodes[header->level[level].firstNode + index];
    }
    const LookupEntry<F>& entry(uint32_t range) const
    {
        return *reinterpret_cast<const LookupEntry<F>*>(entries +
                                                        leaves[range / kLookupFanOut].places[range % kLookupFanOut]);
    }
};

void freeLookupIndex(FWKRuleTable* table)
{
    if (table->lookupIndex) {
        const LookupHeader* header = LookupView<IPv4>::headerOf(table->lookupIndex);
        if (header->rules)
            qvkernFree(header->rules, header->ruleBytes);
        qvkernFree(table->lookupIndex, header->bytes);
    }
    table->lookupIndex = nullptr;
}

// Numbers the rules that are not first in some range, in the order they first appear: an open-addressing
// set of rule pointers that doubles when half full, with each rule's number beside it.
class RuleNumbers {
public:
    ~RuleNumbers()
    {
        if (m_slots)
            qvkernFree(m_slots, m_capacity * uint32_t(sizeof(Slot)));
        if (m_rules)
            qvkernFree(m_rules, m_ruleCapacity * uint32_t(sizeof(FWKRule*)));
    }
    // The rule's number; UINT32_MAX when memory ran out.
    uint32_t number(FWKRule* rule)
    {
        if ((m_count + 1) * 2 > m_capacity && !grow())
            return UINT32_MAX;
        for (uint32_t at = hash(rule) & (m_capacity - 1);; at = (at + 1) & (m_capacity - 1)) {
            if (m_slots[at].rule == rule)
                return m_slots[at].number;
            if (!m_slots[at].rule) {
                m_slots[at] = {rule, m_count};
                m_rules[m_count] = rule;
                return m_count++;
            }
        }
    }
    uint32_t count() const { return m_count; }
    const FWKRule* rule(uint32_t number) const { return m_rules[number]; }

private:
    struct Slot {
        FWKRule* rule;
        uint32_t number;
    };
    static uint32_t hash(const FWKRule* rule)
    {
        return uint32_t((reinterpret_cast<uintptr_t>(rule) >> 3) * 0x9E3779B97F4A7C15ull >> 32);
    }
    bool grow()
    {
        const uint32_t capacity = m_capacity ? m_capacity * 2 : 64;
        if (capacity > UINT32_MAX / 2 / uint32_t(sizeof(Slot)))
            return false;
        auto* slots = static_cast<Slot*>(qvkernAlloc(capacity * uint32_t(sizeof(Slot))));
        auto* rules = static_cast<FWKRule**>(qvkernAlloc(capacity / 2 * uint32_t(sizeof(FWKRule*))));
        if (!slots || !rules) {
            if (slots)
                qvkernFree(slots, capacity * uint32_t(sizeof(Slot)));
            if (rules)
                qvkernFree(rules, capacity / 2 * uint32_t(sizeof(FWKRule*)));
            return false;
        }
        std::memset(slots, 0, capacity * sizeof(Slot));
        for (uint32_t i = 0; i < m_capacity; ++i) {
            if (!m_slots[i].rule)
                continue;
            uint32_t at = hash(m_slots[i].rule) & (capacity - 1);
            while (slots[at].rule)
                at = (at + 1) & (capacity - 1);
            slots[at] = m_slots[i];
        }
        if (m_count)
            std::memcpy(rules, m_rules, m_count * sizeof(FWKRule*));
        this->~RuleNumbers();
        m_slots = slots;
        m_rules = rules;
        m_capacity = capacity;
        m_ruleCapacity = capacity / 2;
        return true;
    }

    Slot* m_slots = nullptr;
    FWKRule** m_rules = nullptr; // by number
    uint32_t m_capacity = 0;     // slots, a power of two
    uint32_t m_ruleCapacity = 0;
    uint32_t m_count = 0;
};

// Builds the look-up index from `ranges`.
template <class F> bool refreshLookupIndex(FWKRuleTable* table)
{
    using Node = LookupNode<F>;
    using Range = typename F::Range;
    freeLookupIndex(table);
    const qvarray* ranges = &table->ranges;
    const uint32_t count = qvarrayCount(ranges);
    if (count == 0)
        return true;

    bool ok = true;
    uint64_t entryBytes = 0;
    for (uint32_t i = 0; i < count; ++i)
        entryBytes += LookupEntry<F>::bytes(qvarrayCount(&static_cast<const Range*>(qvarrayAt(ranges, i))->rules));

    LookupHeader plan{};
    uint64_t nodes = 0; // above level 0
    const uint64_t leafCount = (uint64_t(count) + kLookupFanOut - 1) / kLookupFanOut;
    uint32_t size = count;
    for (;;) {
        if (plan.levels == LookupHeader::kMaximumLevels) {
            ok = false;
            break;
        }
        const uint64_t here = (uint64_t(size) + kLookupFanOut - 1) / kLookupFanOut;
        plan.level[plan.levels] = {plan.levels == 0 ? 0 : uint32_t(nodes), size};
        if (plan.levels++ != 0)
            nodes += here;
        if (size <= kLookupFanOut)
            break;
        size = uint32_t(here);
    }
    const uint64_t leaves = kLookupHeaderBytes + nodes * sizeof(Node);
    const uint64_t entries = leaves + leafCount * sizeof(LookupLeaf<F>);
    const uint64_t total = kLookupLine + entries + entryBytes;
    void* storage = ok && total <= UINT32_MAX ? qvkernAlloc(uint32_t(total)) : nullptr;
    if (!storage) {
        FWKLog("out of memory while building a rule table\n");
        return false;
    }
    plan.bytes = uint32_t(total);
    plan.leaves = uint32_t(leaves);
    plan.entries = uint32_t(entries);
    auto* header = const_cast<LookupHeader*>(LookupView<F>::headerOf(storage));
    std::memcpy(header, &plan, sizeof plan);
    const LookupView<F> view(storage);
    // Unused key slots hold the largest address, which is never above an address and so is counted only for
    // the largest one (the look-up then stops at the level's last key).
    auto node = [&view](uint32_t level, uint32_t index) -> Node& { return const_cast<Node&>(view.node(level, index)); };
    for (uint32_t level = 0; level < plan.levels; ++level) {
        const uint32_t keys = plan.level[level].size;
        for (uint32_t slot = keys % kLookupFanOut; slot != 0 && slot < kLookupFanOut; ++slot)
            node(level, keys / kLookupFanOut).set(slot, decltype(treeKey(F{}, 0))(kLargestTreeKey));
    }
    RuleNumbers numbers;
    auto* leafArray = const_cast<LookupLeaf<F>*>(view.leaves);
    uint32_t at = 0;
    for (uint32_t i = 0; i < count && ok; ++i) {
        const auto* range = static_cast<const Range*>(qvarrayAt(ranges, i));
        leafArray[i / kLookupFanOut].node.set(i % kLookupFanOut, treeKey(F{}, F::first(range)));
        if constexpr (F::kFamily == kFWKFamilyIPv6)
            leafArray[i / kLookupFanOut].low[i % kLookupFanOut] = uint64_t(F::first(range));
        const uint32_t ruleCount = qvarrayCount(&range->rules);
        leafArray[i / kLookupFanOut].places[i % kLookupFanOut] = at;
        auto* entry = reinterpret_cast<LookupEntry<F>*>(const_cast<uint8_t*>(view.entries) + at);
        entry->firstRule = ruleCount ? *static_cast<const FWKRule*>(qvarrayAt(&range->rules, 0)) : FWKRule{};
        entry->last = F::key(F::last(range));
        entry->count = ruleCount;
        auto* more = const_cast<uint32_t*>(entry->more());
        for (uint32_t r = 1; r < ruleCount && ok; ++r) {
            more[r - 1] = numbers.number(static_cast<FWKRule*>(qvarrayAt(&range->rules, r)));
            ok = more[r - 1] != UINT32_MAX;
        }
        at += LookupEntry<F>::bytes(ruleCount);
    }
    // The copies of the numbered rules.
    if (ok && numbers.count() != 0) {
        header->ruleBytes = numbers.count() * uint32_t(sizeof(FWKRule)); // fewer than 2^26 rules: fits
        header->rules = static_cast<FWKRule*>(qvkernAlloc(header->ruleBytes));
        ok = header->rules != nullptr;
        for (uint32_t r = 0; ok && r < numbers.count(); ++r)
            header->rules[r] = *numbers.rule(r);
    }
    if (!ok) {
        table->lookupIndex = storage;
        freeLookupIndex(table);
        FWKLog("out of memory while building a rule table\n");
        return false;
    }
    for (uint32_t level = 1; level < plan.levels; ++level)
        for (uint32_t i = 0; i < plan.level[level].size; ++i)
            node(level, i / kLookupFanOut).set(i % kLookupFanOut, view.node(level - 1, i).key(0));
    table->lookupIndex = storage;
    return true;
}

// Applies the recorded insertions in one sweep over the address space. The sweep stops at every bound of an
// existing range and of an insertion; between two stops the set of covering insertions is constant, so the
// piece is one range of the result, and its rule list is what inserting those rules one by one, in
// recording order, gives: the existing range's list (or none) with each rule inserted by bisection.
template <class F> bool build(FWKRuleTable* table)
{
    constexpr uint32_t kPrefetchDistance = 8;
    using Range = typename F::Range;
    using Address = typename F::Address;
    if (table->insertionCount == 0)
        return table->lookupIndex || qvarrayCount(&table->ranges) == 0 ? true : refreshLookupIndex<F>(table);
    if (table->fewCount != 0 ||
        (table->keepsFew && qvarrayCount(&table->ranges) == 0 && table->insertionCount <= kFewInsertions)) {
        // Nothing but insertions so far: a few are kept as they are; more are swept from nothing, the kept
        // ones first, as if they had been recorded with the others.
        bool ok = true;
        Insertion<F>* joined = joinInsertions<F>(table, &ok);
        if (!ok) {
            FWKLog("out of memory while building a rule table\n");
            freeInsertions<F>(table);
            return false;
        }
        const uint32_t total = table->fewCount + table->insertionCount;
        freeFewInsertions<F>(table);
        freeInsertions<F>(table);
        if (total <= kFewInsertions) {
            table->fewInsertions = joined;
            table->fewCount = total;
            return true;
        }
        table->insertions = joined;
        table->insertionCount = table->insertionCapacity = total;
    }
    const uint32_t count = table->insertionCount;
    const auto* insertions = static_cast<const Insertion<F>*>(table->insertions);
    // Scratch: the bounds sorted by first and by last address, room for sorting them, the active set.
    constexpr uint32_t kScratchPerInsertion = 3 * sizeof(Bound<F>) + sizeof(FWKRule*) + sizeof(uint32_t);
    const uint32_t scratchBytes = count * kScratchPerInsertion;
    void* scratch = count < UINT32_MAX / kScratchPerInsertion ? qvkernAlloc(scratchBytes) : nullptr;
    if (!scratch) {
        FWKLog("out of memory while building a rule table\n");
        freeInsertions<F>(table);
        return false;
    }
    auto* byFirst = static_cast<Bound<F>*>(scratch);
    auto* byLast = byFirst + count;
    auto* spare = byLast + count;
    ActiveSet active{reinterpret_cast<uint32_t*>(reinterpret_cast<FWKRule**>(spare + count) + count),
                     reinterpret_cast<FWKRule**>(spare + count)};
    makeBounds<F>(byFirst, spare, count, insertions, true);
    makeBounds<F>(byLast, spare, count, insertions, false);

    const qvarray* existing = &table->ranges;
    const uint32_t existingCount = qvarrayCount(existing);
    qvarray* built = &table->newRanges;
    // Room for the existing ranges and a piece per bound, the most a build can make (the array grows past
    // it only if that estimate overflows).
    const uint64_t room = uint64_t(existingCount) + 2 * uint64_t(count) + 1;
    if (built->capacity == 0 && !qvarrayInit(built, rangeCallbacks(table->family),
                                             room < (1u << 26) ? uint32_t(room) : (1u << 26))) {
        FWKLog("out of memory while building a rule table\n");
        qvkernFree(scratch, scratchBytes);
        freeInsertions<F>(table);
        return false;
    }
    qvarrayRemoveAll(built);
    bool ok = true;
    auto keep = [&](Range* range, bool created) {
        if (!qvarrayAppend(built, range))
            ok = false;
        if (created)
            releaseRange<Range>(range); // `built` holds it now (or it is gone when the append failed)
    };
    auto addRules = [&](Range* range) {
        for (uint32_t i = 0; i < active.count; ++i)
            if (qvarrayInsertSorted(&range->rules, active.rules[i], comparePriority) == UINT32_MAX)
                ok = false;
    };

    // The existing range the sweep is in or before: index, bounds and, once it has been split, a copy of its
    // rule list as it was before this build (its record keeps the lowest part and changes).
    uint32_t e = 0;
    Address eFirst = 0;
    Address eLast = 0;
    qvarray original;
    bool haveOriginal = false;
    auto loadExisting = [&] {
        if (e < existingCount) {
            auto* range = static_cast<const Range*>(qvarrayAt(existing, e));
            eFirst = F::first(range);
            eLast = F::last(range);
        }
    };
    loadExisting();

    uint32_t nextStart = 0;
    uint32_t nextEnd = 0;
    Address at = 0;
    for (;;) {
        while (nextStart < count && byFirst[nextStart].address() <= at) {
            // Rules come in address order, not in the order they were made: fetch ahead the ones whose
            // priorities the next pieces compare.
            if (nextStart + kPrefetchDistance < count)
                __builtin_prefetch(byFirst[nextStart + kPrefetchDistance].rule);
            active.add(byFirst[nextStart].number(), byFirst[nextStart].rule);
            ++nextStart;
        }
        while (nextEnd < count && byLast[nextEnd].address() < at)
            active.remove(byLast[nextEnd++].number());
        while (e < existingCount && eLast < at) {
            ++e;
            loadExisting();
        }
        const bool inExisting = e < existingCount && eFirst <= at;
        if (!inExisting && active.count == 0) {
            // Nothing covers `at`: go on at the next address something covers.
            bool more = false;
            Address next = 0;
            if (nextStart < count) {
                next = byFirst[nextStart].address();
                more = true;
            }
            if (e < existingCount && (!more || eFirst < next)) {
                next = eFirst;
                more = true;
            }
            if (!more)
                break;
            at = next;
            continue;
        }
        // The piece [at, last]: up to the next bound of an insertion or of an existing range.
        Address last = F::kMaximum;
        if (nextStart < count)
            last = byFirst[nextStart].address() - 1;
        if (nextEnd < count && byLast[nextEnd].address() < last)
            last = byLast[nextEnd].address();
        if (inExisting && eLast < last)
            last = eLast;
        else if (!inExisting && e < existingCount && eFirst - 1 < last)
            last = eFirst - 1;

        if (!inExisting) {
            // A gap: a new range with the covering rules.
            if (Range* gap = newRange<F>(table, at, last, nullptr, active.count)) {
                addRules(gap);
                keep(gap, true);
            } else {
                ok = false;
            }
        } else if (at == eFirst && (last != eLast || active.count != 0) &&
                   sharedRange(static_cast<const Range*>(qvarrayAt(existing, e)))) {
            // Another table holds this record too (a clone shares its source's ranges until they change):
            // the change goes to a copy, and the record stays as the other table knows it.
            auto* range = static_cast<const Range*>(qvarrayAt(existing, e));
            if (last != eLast) {
                if (!qvarrayInitCopy(&original, &range->rules))
                    ok = false;
                else
                    haveOriginal = true;
            }
            if (Range* copy = newRange<F>(table, at, last, &range->rules, 0)) {
                addRules(copy);
                keep(copy, true);
            } else {
                ok = false;
            }
        } else if (at == eFirst) {
            auto* range = static_cast<Range*>(qvarrayAt(existing, e));
            if (last != eLast) {
                if (!qvarrayInitCopy(&original, &range->rules))
                    ok = false;
                else
                    haveOriginal = true;
                F::setLast(range, last);
            }
            addRules(range);
            keep(range, false);
        } else {
            // A later part of a split range: its rules as they were, plus the covering ones.
            Range* part = haveOriginal ? newRange<F>(table, at, last, &original, 0) : nullptr;
            if (part) {
                addRules(part);
                keep(part, true);
            } else {
                ok = false;
            }
            if (last == eLast && haveOriginal) {
                qvarrayDestroy(&original);
                haveOriginal = false;
            }
        }
        if (last == F::kMaximum)
            break;
        at = last + 1;
    }
    if (haveOriginal)
        qvarrayDestroy(&original);

    qvkernFree(scratch, scratchBytes);
    freeInsertions<F>(table);
    // `built` becomes the table's ranges (the sweep kept every existing record, so emptying the old array
    // frees none).
    qvarray done = *built;
    *built = table->ranges;
    table->ranges = done;
    // Give the old array's storage back; the scratch has none until the next build.
    const qvarrayCallbacks* callbacks = rangeCallbacks(table->family);
    if (built->capacity != 0)
        qvarrayDestroy(built);
    *built = {-1, 0, 0, callbacks->retain, callbacks->release, nullptr};
    if (!refreshLookupIndex<F>(table))
        ok = false;
    if (!ok)
        FWKLog("out of memory while building a rule table\n");
    return ok;
}

// A table with the source's content, as last built, in the source's zone: its few insertions copied, or its
// range records shared, not copied (a build changes a record only when no other table holds it, and
// otherwise changes a copy).
template <class F> FWKRuleTable* cloneTable(const FWKRuleTable* source)
{
    FWKRuleTable* table = createTable(source->zone, source->family, qvarrayCount(&source->ranges), source->keepsFew);
    if (!table)
        return nullptr;
    if (source->fewCount) {
        table->fewInsertions = qvkernAlloc(insertionsBytes<F>(source->fewCount));
        if (!table->fewInsertions) {
            FWKRuleTableRelease(table);
            return nullptr;
        }
        std::memcpy(table->fewInsertions, source->fewInsertions, insertionsBytes<F>(source->fewCount));
        table->fewCount = source->fewCount;
    }
    for (uint32_t i = 0; i < qvarrayCount(&source->ranges); ++i) {
        if (!qvarrayAppend(&table->ranges, qvarrayAt(&source->ranges, i))) {
            FWKRuleTableRelease(table);
            return nullptr;
        }
    }
    if (!refreshLookupIndex<F>(table)) {
        FWKRuleTableRelease(table);
        return nullptr;
    }
    return table;
}

// The look-up entry of the range holding `address`, or null: down the tree, one node per level, to the last
// range that starts at or before the address; then one look at that range's end.
template <class F>
const LookupEntry<F>* findRange(const LookupView<F>& view, typename F::Address address)
{
    const LookupHeader& header = *view.header;
    const auto key = treeKey(F{}, address);
    uint32_t at = 0; // the key found on the level above: the node to read on this one
    for (uint32_t level = header.levels; level-- > 0;) {
        if (level == 0)
            __builtin_prefetch(view.leaves[at].places); // needed right after the node's keys
        const uint32_t notAbove = view.node(level, at).countNotAbove(key);
        if (notAbove == 0)
            return nullptr; // below the first range (only the root can tell)
        // Unused slots count only for the largest key, which is then the level's last.
        const uint32_t found = at * kLookupFanOut + notAbove - 1;
        at = found < header.level[level].size ? found : header.level[level].size - 1;
    }
    if constexpr (F::kFamily == kFWKFamilyIPv6) {
        // `at` is the last range whose first address's high half is at most the address's; it starts above
        // the address only when it starts in the address's /64, above it.
        auto first = [&view](uint32_t range) {
            const LookupLeaf<IPv6>& leaf = view.leaves[range / kLookupFanOut];
            return (static_cast<unsigned __int128>(leaf.node.keys[range % kLookupFanOut]) << 64) |
                   leaf.low[range % kLookupFanOut];
        };
        if (first(at) > address) {
            uint32_t lo = 0;
            uint32_t hi = at;
            while (lo < hi) {
                const uint32_t mid = lo + (hi - lo) / 2;
                if (first(mid) <= address)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo == 0)
                return nullptr;
            at = lo - 1;
        }
    }
    const LookupEntry<F>* entry = &view.entry(at);
    return address <= F::value(entry->last) ? entry : nullptr;
}

// The first rule of a range's list (in ascending priority, `ruleAt(i)` for i below `count`) that passes for
// the connection: its answers written, 1; else 0.
template <class RuleAt>
int firstPassingRule(uint32_t count, RuleAt ruleAt, uint32_t userID, uint16_t port, uint16_t protocol,
                     uint32_t direction, uint8_t* action, uint32_t* priority, FWKRuleIdentifier* ruleIdentifier)
{
    const uint8_t wanted = FWKDirectionIsOutgoing(direction) ? kFWKRuleOutgoing : kFWKRuleIncoming;
    const uint32_t user = FWKRuleUserID(userID);
    for (uint32_t i = 0; i < count; ++i) {
        const FWKRule* rule = ruleAt(i);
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

// A table of a few insertions: the rules of those covering the address, each put in by bisection in
// recording order, as a build lists the rules of the range the address lies in.
template <class F>
int lookupFew(const FWKRuleTable* table, typename F::Address address, uint32_t userID, uint16_t port,
              uint16_t protocol, uint32_t direction, uint8_t* action, uint32_t* priority,
              FWKRuleIdentifier* ruleIdentifier)
{
    const auto* insertions = static_cast<const Insertion<F>*>(table->fewInsertions);
    const FWKRule* rules[kFewInsertions];
    uint32_t count = 0;
    for (uint32_t i = 0; i < table->fewCount && i < kFewInsertions; ++i) {
        if (address < F::value(insertions[i].first) || address > F::value(insertions[i].last))
            continue;
        // Where qvarrayInsertSorted puts it: before the first equal element the bisection meets.
        const FWKRule* rule = insertions[i].rule;
        uint32_t lo = 0;
        uint32_t hi = count;
        uint32_t at = UINT32_MAX;
        while (lo != hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const int c = FWKRuleComparePriority(rule, rules[mid]);
            if (c < 0) {
                hi = mid;
            } else if (c > 0) {
                lo = mid + 1;
            } else {
                at = mid;
                break;
            }
        }
        if (at == UINT32_MAX)
            at = hi;
        for (uint32_t j = count; j > at; --j)
            rules[j] = rules[j - 1];
        rules[at] = rule;
        ++count;
    }
    return firstPassingRule(
        count, [&rules](uint32_t i) { return rules[i]; }, userID, port, protocol, direction, action, priority,
        ruleIdentifier);
}

template <class F>
int lookup(const FWKRuleTable* table, uint32_t userID, const KPI::sockaddr* remote, uint16_t protocol,
           uint32_t direction, uint8_t* action, uint32_t* priority, FWKRuleIdentifier* ruleIdentifier)
{
    typename F::Address address;
    F::addressOf(remote, &address);
    uint16_t port;
    std::memcpy(&port, reinterpret_cast<const uint8_t*>(remote) + 2, sizeof port);
    port = __builtin_bswap16(port);

    if (table->fewInsertions)
        return lookupFew<F>(table, address, userID, port, protocol, direction, action, priority, ruleIdentifier);
    if (!table->lookupIndex)
        return 0;
    const LookupView<F> view(table->lookupIndex);
    const LookupEntry<F>* found = findRange<F>(view, address);
    if (!found)
        return 0;
    return firstPassingRule(
        found->count,
        [&view, found](uint32_t i) { return i == 0 ? &found->firstRule : &view.rules[found->more()[i - 1]]; },
        userID, port, protocol, direction, action, priority, ruleIdentifier);
}

// --- global state ----------------------------------------------------------------------------------------------

struct State {
    KPI::IOLock* lock = nullptr; // the rule-table lock
    FWKRuleTable* activeIPv4 = nullptr;
    FWKRuleTable* activeIPv6 = nullptr;
    FWKRuleTable* stagingIPv4 = nullptr; // staging tables: only under the rule-upload lock
    FWKRuleTable* stagingIPv6 = nullptr;
    // The global tables the executables' active tables go with (under the process-table lock): the active
    // ones, swapped in the same hold of that lock as the executables' tables.
    FWKRuleTable* forExecutablesIPv4 = nullptr;
    FWKRuleTable* forExecutablesIPv6 = nullptr;
    bool initialised = false;
    FWKRuleTablesCommitHook hook = nullptr;
    void* hookContext = nullptr;
    // During the parse of a buffer: the staging tables with recorded insertions, each retained, to be built
    // once the buffer is parsed (building per range would cost a sweep over the whole table each time).
    qvarray unbuilt;
    bool haveUnbuilt = false;
};
State g;

// Notes a table that has just received its first recorded insertion since its last build.
void noteUnbuilt(FWKRuleTable* table)
{
    if (g.haveUnbuilt && qvarrayAppend(&g.unbuilt, table)) {
        FWKRuleTableRetain(table);
        return;
    }
    FWKRuleTableBuild(table); // no list to wait in: build now
}

// Builds every noted table and forgets them.
void buildUnbuilt()
{
    if (!g.haveUnbuilt)
        return;
    for (uint32_t i = 0; i < qvarrayCount(&g.unbuilt); ++i) {
        auto* table = static_cast<FWKRuleTable*>(qvarrayAt(&g.unbuilt, i));
        FWKRuleTableBuild(table);
        FWKRuleTableRelease(table);
    }
    qvarrayRemoveAll(&g.unbuilt);
}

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

// Inserts one 36-byte address range into the table of its family. For per-executable tables (`create`
// true) a missing table is first made, empty, in `zone` (the staging zone by default). With `noteForBuild` a
// table that gets its first insertion is noted for the build at the end of the buffer; without, the caller
// builds its tables itself. False only when memory ran out (the range is then missing from the table); a
// range of an unknown family or an inverted range is logged and skipped.
bool insertRange(const uint8_t* bytes, FWKRule* rule, FWKRuleTable** tableIPv4, FWKRuleTable** tableIPv6, bool create,
                 bool noteForBuild = true, qvzone* zone = nullptr)
{
    FWKAddressRange range;
    std::memcpy(&range, bytes, sizeof range);
    if (range.family != kFWKFamilyIPv4 && range.family != kFWKFamilyIPv6) {
        FWKLog("rule %llu: address range of the unknown family %u skipped\n",
               static_cast<unsigned long long>(rule->baseIdentifier), range.family);
        return true;
    }
    bool v4 = range.family == kFWKFamilyIPv4;
    FWKRuleTable** table = v4 ? tableIPv4 : tableIPv6;
    if (!*table && create) {
        qvzone* home = zone ? zone : g.stagingIPv4 ? g.stagingIPv4->zone : nullptr;
        *table = home ? createTable(home, range.family, 0, true) : nullptr;
    }
    if (!*table) {
        FWKLog("rule %llu: no table for its address range\n", static_cast<unsigned long long>(rule->baseIdentifier));
        return false;
    }
    bool inserted;
    bool inverted;
    if (v4) {
        uint32_t first;
        uint32_t last;
        std::memcpy(&first, range.first, 4);
        std::memcpy(&last, range.last, 4);
        inverted = first > last;
        inserted = FWKRuleTableInsertIPv4(*table, first, last, rule);
    } else {
        FWKAddress128 first;
        FWKAddress128 last;
        std::memcpy(&first.low, range.first, 8);
        std::memcpy(&first.high, range.first + 8, 8);
        std::memcpy(&last.low, range.last, 8);
        std::memcpy(&last.high, range.last + 8, 8);
        inverted = IPv6::get(first) > IPv6::get(last);
        inserted = FWKRuleTableInsertIPv6(*table, first, last, rule);
    }
    if (noteForBuild && inserted && (*table)->insertionCount == 1)
        noteUnbuilt(*table);
    return inserted || inverted;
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

// Under the process-table lock: the executables' tables go with these global tables (references handed
// over) from now on; the ones they went with move into the release lists.
void swapGlobalForExecutables(FWKRuleTable* ipv4, FWKRuleTable* ipv6, qvarray* releaseIPv4, bool haveIPv4,
                              qvarray* releaseIPv6, bool haveIPv6)
{
    moveToReleaseList(releaseIPv4, haveIPv4, &g.forExecutablesIPv4);
    moveToReleaseList(releaseIPv6, haveIPv6, &g.forExecutablesIPv6);
    g.forExecutablesIPv4 = ipv4;
    g.forExecutablesIPv6 = ipv6;
}

} // namespace

// --- table operations --------------------------------------------------------------------------------------------

FWKRuleTable* FWKRuleTableCreate(qvzone* zone, uint8_t family)
{
    return createTable(zone, family, 16);
}

FWKRuleTable* FWKRuleTableCreateForExecutable(qvzone* zone, uint8_t family)
{
    return createTable(zone, family, 0, true);
}

FWKRuleTable* FWKRuleTableClone(const FWKRuleTable* table)
{
    if (!table)
        return nullptr;
    return table->family == kFWKFamilyIPv4 ? cloneTable<IPv4>(table) : cloneTable<IPv6>(table);
}

bool FWKRuleTableInsertIPv4(FWKRuleTable* table, uint32_t first, uint32_t last, FWKRule* rule)
{
    return recordInsertion<IPv4>(table, first, last, rule);
}

bool FWKRuleTableInsertIPv6(FWKRuleTable* table, FWKAddress128 first, FWKAddress128 last, FWKRule* rule)
{
    return recordInsertion<IPv6>(table, IPv6::get(first), IPv6::get(last), rule);
}

bool FWKRuleTableBuild(FWKRuleTable* table)
{
    if (!table)
        return false;
    return table->family == kFWKFamilyIPv4 ? build<IPv4>(table) : build<IPv6>(table);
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

int FWKRuleTableLookupWithGlobal(const FWKRuleTable* own, const FWKRuleTable* global, uint32_t userID,
                                 const KPI::sockaddr* remote, uint16_t protocol, uint32_t direction, uint8_t* action,
                                 uint32_t* priority, FWKRuleIdentifier* ruleIdentifier)
{
    uint8_t ownAction = 0;
    uint32_t ownPriority = 0;
    FWKRuleIdentifier ownRule{};
    const int ownMatched =
        FWKRuleTableLookup(own, userID, remote, protocol, direction, &ownAction, &ownPriority, &ownRule);
    uint8_t globalAction = 0;
    uint32_t globalPriority = 0;
    FWKRuleIdentifier globalRule{};
    const int globalMatched =
        FWKRuleTableLookup(global, userID, remote, protocol, direction, &globalAction, &globalPriority, &globalRule);
    if (!ownMatched && !globalMatched)
        return 0;
    const bool globalDecides = globalMatched && (!ownMatched || globalPriority < ownPriority);
    if (action)
        *action = globalDecides ? globalAction : ownAction;
    if (priority)
        *priority = globalDecides ? globalPriority : ownPriority;
    if (ruleIdentifier)
        *ruleIdentifier = globalDecides ? globalRule : ownRule;
    return 1;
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
    if (table->family == kFWKFamilyIPv4) {
        freeInsertions<IPv4>(table);
        freeFewInsertions<IPv4>(table);
    } else {
        freeInsertions<IPv6>(table);
        freeFewInsertions<IPv6>(table);
    }
    freeLookupIndex(table);
    if (table->ranges.capacity != 0)
        qvarrayDestroy(&table->ranges);
    if (table->newRanges.capacity != 0)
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
    // No executable has tables yet, and no other thread looks: the lock is not needed for these two.
    g.forExecutablesIPv4 = g.activeIPv4 ? FWKRuleTableRetain(g.activeIPv4) : nullptr;
    g.forExecutablesIPv6 = g.activeIPv6 ? FWKRuleTableRetain(g.activeIPv6) : nullptr;
    if (!g.activeIPv4 || !g.activeIPv6 || !g.stagingIPv4 || !g.stagingIPv6)
        FWKLog("cannot create the global rule tables\n");
    g.initialised = true;
    return true;
}

void FWKRuleTablesFree()
{
    if (!g.initialised)
        return;
    if (KPI::IOLock* lock = FWKProcessTableLock()) {
        KPI::IOLockLock(lock);
        FWKRuleTableRelease(g.forExecutablesIPv4);
        FWKRuleTableRelease(g.forExecutablesIPv6);
        g.forExecutablesIPv4 = g.forExecutablesIPv6 = nullptr;
        KPI::IOLockUnlock(lock);
    } else {
        FWKRuleTableRelease(g.forExecutablesIPv4);
        FWKRuleTableRelease(g.forExecutablesIPv6);
        g.forExecutablesIPv4 = g.forExecutablesIPv6 = nullptr;
    }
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
    g.haveUnbuilt = qvarrayInit(&g.unbuilt, nullptr, 16);
    parseBuffer(upload->globalAddress, upload->globalLength, false);
    buildUnbuilt();
    parseBuffer(upload->executableAddress, upload->executableLength, true);
    buildUnbuilt();
    if (g.haveUnbuilt)
        qvarrayDestroy(&g.unbuilt);
    g.haveUnbuilt = false;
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
    FWKRuleTable* forExecutablesIPv4 = g.activeIPv4 ? FWKRuleTableRetain(g.activeIPv4) : nullptr;
    FWKRuleTable* forExecutablesIPv6 = g.activeIPv6 ? FWKRuleTableRetain(g.activeIPv6) : nullptr;
    KPI::IOLockUnlock(g.lock);

    if (KPI::IOLock* lock = FWKProcessTableLock()) {
        KPI::IOLockLock(lock);
        swapGlobalForExecutables(forExecutablesIPv4, forExecutablesIPv6, &releaseIPv4, haveIPv4, &releaseIPv6,
                                 haveIPv6);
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
    } else {
        // No executables to go with them.
        FWKRuleTableRelease(forExecutablesIPv4);
        FWKRuleTableRelease(forExecutablesIPv6);
        if (haveExecutables)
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

namespace {

constexpr uint32_t kMaximumReplacedExecutables = 4096;

// One executable of a replacement: its record (with the reference its look-up took), the tables being built
// for it and the block flags to merge into the record's flags at the commit.
struct Replacement {
    FWKExecutable* executable;
    FWKRuleTable* tables[2]; // IPv4, IPv6
    uint8_t flags;
};

// A buffer of the calling process copied in; null with length 0.
struct CopiedBuffer {
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    ~CopiedBuffer()
    {
        if (bytes)
            qvkernFree(bytes, length);
    }
};

KPI::IOReturn copyInBuffer(KPI::user_addr_t address, uint32_t length, const char* kind, CopiedBuffer* out)
{
    if (length == 0)
        return KPI::kIOReturnSuccess;
    if (address == 0 || length > uint32_t(INT32_MAX)) {
        FWKLog("%s of %u bytes refused\n", kind, length);
        return KPI::kIOReturnBadArgument;
    }
    out->bytes = static_cast<uint8_t*>(qvkernAlloc(length));
    if (!out->bytes) {
        FWKLog("cannot allocate %u bytes for the %s\n", length, kind);
        return KPI::kIOReturnNoMemory;
    }
    out->length = length;
    if (int error = KPI::copyin(address, out->bytes, length)) {
        FWKLog("copyin of the %s failed: %d\n", kind, error);
        return KPI::kIOReturnBadArgument;
    }
    return KPI::kIOReturnSuccess;
}

// Drops what a replacement built and the references it took (the process-table lock is taken here).
void discardReplacements(Replacement* replacements, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        FWKRuleTableRelease(replacements[i].tables[0]);
        FWKRuleTableRelease(replacements[i].tables[1]);
        replacements[i].tables[0] = replacements[i].tables[1] = nullptr;
    }
    if (KPI::IOLock* lock = FWKProcessTableLock()) {
        KPI::IOLockLock(lock);
        for (uint32_t i = 0; i < count; ++i)
            if (replacements[i].executable)
                FWKExecutableRelease(replacements[i].executable);
        KPI::IOLockUnlock(lock);
    }
}

// The blocks of a replacement's buffer, read strictly: a block cut short or bytes too few for one fail the
// whole replacement (kIOReturnBadArgument). Blocks without address ranges are skipped, as a whole upload
// skips them; `block` gets the others (header, key, key length, ranges) and answers success to go on.
template <class Block> KPI::IOReturn forEachBlock(const CopiedBuffer& blocks, const char* kind, Block&& block)
{
    uint64_t offset = 0;
    while (offset < blocks.length) {
        uint64_t remaining = blocks.length - offset;
        if (remaining < kFWKRuleBlockMinimumSize) {
            FWKLog("%s: %llu bytes left, too few for a rule block\n", kind, static_cast<unsigned long long>(remaining));
            return KPI::kIOReturnBadArgument;
        }
        FWKRuleBlockHeader header;
        std::memcpy(&header, blocks.bytes + offset, sizeof header);
        uint64_t headerSize = FWKRuleBlockHeaderSize(header.pathLength, header.viaLength);
        uint64_t needed = headerSize + uint64_t(header.count) * sizeof(FWKAddressRange);
        if (needed > remaining) {
            FWKLog("%s: rule %llu with %u ranges needs %llu bytes, %llu left\n", kind,
                   static_cast<unsigned long long>(header.baseIdentifier), header.count,
                   static_cast<unsigned long long>(needed), static_cast<unsigned long long>(remaining));
            return KPI::kIOReturnBadArgument;
        }
        const uint8_t* key = blocks.bytes + offset + kFWKRuleBlockKeyOffset;
        uint32_t keyLength = header.viaLength == 0 ? header.pathLength : header.viaLength + 1u + header.pathLength;
        offset += needed;
        if (header.count == 0)
            continue;
        if (KPI::IOReturn r = block(header, key, keyLength, key + (headerSize - kFWKRuleBlockKeyOffset)))
            return r;
    }
    return KPI::kIOReturnSuccess;
}

// Inserts every range of a block into the tables (made in `zone` where missing) with a rule made there.
KPI::IOReturn insertBlock(const FWKRuleBlockHeader& header, const uint8_t* ranges, FWKRuleTable** tables, qvzone* zone)
{
    FWKRule* rule = FWKRuleCreate(zone, &header);
    if (!rule) {
        FWKLog("rule %llu: out of memory\n", static_cast<unsigned long long>(header.baseIdentifier));
        return KPI::kIOReturnNoMemory;
    }
    for (uint32_t i = 0; i < header.count; ++i)
        if (!insertRange(ranges + i * sizeof(FWKAddressRange), rule, &tables[0], &tables[1], true, false, zone))
            return KPI::kIOReturnNoMemory;
    return KPI::kIOReturnSuccess;
}

KPI::IOReturn buildTables(FWKRuleTable* const* tables)
{
    for (int i = 0; i < 2; ++i)
        if (tables[i] && !FWKRuleTableBuild(tables[i]))
            return KPI::kIOReturnNoMemory;
    return KPI::kIOReturnSuccess;
}

// Builds the listed executables' new tables from the blocks, each executable's blocks inserted in buffer
// order, as a whole upload builds them. Anything malformed or any memory shortage fails the whole
// replacement.
KPI::IOReturn buildReplacements(const CopiedBuffer& blocks, Replacement* replacements, uint32_t count, qvzone* zone)
{
    uint32_t current = UINT32_MAX; // the replacement of the previous block: blocks come grouped by key
    KPI::IOReturn result = forEachBlock(blocks, "table replacement", [&](const FWKRuleBlockHeader& header,
                                                                        const uint8_t* key, uint32_t keyLength,
                                                                        const uint8_t* ranges) {
        // What a whole upload skips, a replacement skips too.
        if (keyLength == 0 || keyLength > kFWKExecutableKeyMaximum)
            return KPI::kIOReturnSuccess;
        KPI::IOLock* lock = FWKProcessTableLock();
        KPI::IOLockLock(lock);
        FWKExecutable* executable = FWKExecutableFind(reinterpret_cast<const char*>(key), keyLength);
        KPI::IOLockUnlock(lock);
        if (current >= count || replacements[current].executable != executable) {
            current = UINT32_MAX;
            for (uint32_t i = 0; executable && i < count; ++i)
                if (replacements[i].executable == executable)
                    current = i;
        }
        if (current == UINT32_MAX) {
            FWKLog("table replacement: rule %llu names an executable that is not listed\n",
                   static_cast<unsigned long long>(header.baseIdentifier));
            return KPI::kIOReturnBadArgument;
        }
        Replacement& replacement = replacements[current];
        replacement.flags |= uint8_t(header.blockFlags & 0xff);
        return insertBlock(header, ranges, replacement.tables, zone);
    });
    for (uint32_t i = 0; result == KPI::kIOReturnSuccess && i < count; ++i)
        result = buildTables(replacements[i].tables);
    return result;
}

// New global tables from the global buffer of a replacement, as a whole upload builds them (the blocks' keys
// are not looked at).
KPI::IOReturn buildGlobalTables(const CopiedBuffer& buffer, qvzone* zone, FWKRuleTable** tables)
{
    tables[0] = FWKRuleTableCreate(zone, kFWKFamilyIPv4);
    tables[1] = FWKRuleTableCreate(zone, kFWKFamilyIPv6);
    if (!tables[0] || !tables[1]) {
        FWKLog("cannot create the global rule tables of a replacement\n");
        return KPI::kIOReturnNoMemory;
    }
    KPI::IOReturn result = forEachBlock(
        buffer, "global table replacement",
        [&](const FWKRuleBlockHeader& header, const uint8_t*, uint32_t, const uint8_t* ranges) {
            return insertBlock(header, ranges, tables, zone);
        });
    return result == KPI::kIOReturnSuccess ? buildTables(tables) : result;
}

// The key list: every key well-formed, else nothing happens. The number of keys, or UINT32_MAX.
uint32_t countKeys(const CopiedBuffer& keys)
{
    uint32_t count = 0;
    for (uint64_t offset = 0; offset < keys.length; ++count) {
        uint16_t length = 0;
        if (keys.length - offset < sizeof length) {
            FWKLog("executable key list: a key length is cut short\n");
            return UINT32_MAX;
        }
        std::memcpy(&length, keys.bytes + offset, sizeof length);
        offset += sizeof length;
        if (length == 0 || length > kFWKExecutableKeyMaximum || length > keys.length - offset) {
            FWKLog("executable key list: a key of %u bytes is refused\n", length);
            return UINT32_MAX;
        }
        offset += length;
    }
    return count;
}

// The records of the listed executables (created where missing), each once, with a reference each; the
// number listed, or UINT32_MAX when memory ran out (the records found are then in `replacements`).
uint32_t listExecutables(const CopiedBuffer& keys, Replacement* replacements)
{
    KPI::IOLock* processLock = FWKProcessTableLock();
    KPI::IOLockLock(processLock);
    uint32_t listed = 0;
    bool ok = true;
    for (uint64_t offset = 0; offset < keys.length;) {
        uint16_t length = 0;
        std::memcpy(&length, keys.bytes + offset, sizeof length);
        offset += sizeof length;
        FWKExecutable* executable =
            FWKExecutableGetOrCreate(reinterpret_cast<const char*>(keys.bytes + offset), length);
        offset += length;
        if (!executable) {
            ok = false;
            break;
        }
        bool twice = false;
        for (uint32_t i = 0; i < listed && !twice; ++i)
            twice = replacements[i].executable == executable;
        if (twice) // the same record under two spellings of its key
            FWKExecutableRelease(executable);
        else
            replacements[listed++].executable = executable;
    }
    KPI::IOLockUnlock(processLock);
    return ok ? listed : UINT32_MAX;
}

// Makes a replacement's tables active: the global ones first (when there are new ones), then, in one hold
// of the process-table lock, the global tables the executables go with and the listed executables' tables.
void commitReplacement(FWKRuleTable** globalTables, Replacement* replacements, uint32_t listed)
{
    qvarray releaseIPv4;
    qvarray releaseIPv6;
    qvarray release;
    bool haveIPv4 = qvarrayInit(&releaseIPv4, &kTableListCallbacks, 4);
    bool haveIPv6 = qvarrayInit(&releaseIPv6, &kTableListCallbacks, 4);
    bool haveRelease = qvarrayInit(&release, &kTableListCallbacks, 2 * listed);
    const bool newGlobal = globalTables[0] != nullptr;
    if (newGlobal) {
        KPI::IOLockLock(g.lock);
        moveToReleaseList(&releaseIPv4, haveIPv4, &g.activeIPv4);
        moveToReleaseList(&releaseIPv6, haveIPv6, &g.activeIPv6);
        g.activeIPv4 = FWKRuleTableRetain(globalTables[0]);
        g.activeIPv6 = FWKRuleTableRetain(globalTables[1]);
        KPI::IOLockUnlock(g.lock);
    }
    KPI::IOLock* processLock = FWKProcessTableLock();
    KPI::IOLockLock(processLock);
    if (newGlobal) {
        swapGlobalForExecutables(globalTables[0], globalTables[1], &releaseIPv4, haveIPv4, &releaseIPv6, haveIPv6);
        globalTables[0] = globalTables[1] = nullptr;
    }
    for (uint32_t i = 0; i < listed; ++i) {
        Replacement& r = replacements[i];
        FWKExecutable* executable = r.executable;
        bool hadActive = FWKExecutableHasActiveRuleTable(executable);
        moveToReleaseList(&release, haveRelease, &executable->activeIPv4);
        moveToReleaseList(&release, haveRelease, &executable->activeIPv6);
        executable->activeIPv4 = r.tables[0];
        executable->activeIPv6 = r.tables[1];
        r.tables[0] = r.tables[1] = nullptr;
        if (!(executable->flags & kFWKExecutableKindSet))
            executable->flags |= r.flags;
        bool hasActive = FWKExecutableHasActiveRuleTable(executable);
        if (hasActive && !hadActive)
            FWKExecutableRetain(executable); // for the tables it holds now
        else if (hadActive && !hasActive)
            FWKExecutableRelease(executable); // the reference its tables held; the look-up's is still held
        FWKExecutableRelease(executable);     // the look-up's reference
        r.executable = nullptr;
    }
    KPI::IOLockUnlock(processLock);
    if (g.hook)
        g.hook(g.hookContext);
    for (auto [list, have] : {std::pair{&releaseIPv4, haveIPv4}, {&releaseIPv6, haveIPv6}, {&release, haveRelease}})
        if (have)
            qvarrayDestroy(list);
}

KPI::IOReturn replaceExecutableRuleTables(const FWKRuleTableReplacement* replacement)
{
    if (!g.initialised || !FWKProcessTableLock()) {
        FWKLog("table replacement before the rule tables were set up\n");
        return KPI::kIOReturnNotReady;
    }
    if (replacement->flags & ~kFWKReplaceGlobalTables) {
        FWKLog("table replacement with the unknown flags 0x%x refused\n", replacement->flags);
        return KPI::kIOReturnBadArgument;
    }
    const bool replaceGlobal = replacement->flags & kFWKReplaceGlobalTables;
    CopiedBuffer keys;
    CopiedBuffer blocks;
    CopiedBuffer global;
    if (KPI::IOReturn r = copyInBuffer(replacement->keysAddress, replacement->keysLength, "executable key list", &keys))
        return r;
    if (KPI::IOReturn r = copyInBuffer(replacement->executableAddress, replacement->executableLength,
                                       "replacement rule buffer", &blocks))
        return r;
    if (replaceGlobal) {
        if (KPI::IOReturn r = copyInBuffer(replacement->globalAddress, replacement->globalLength,
                                           "replacement global rule buffer", &global))
            return r;
    }

    const uint32_t count = countKeys(keys);
    if (count == UINT32_MAX)
        return KPI::kIOReturnBadArgument;
    if (count == 0 && !replaceGlobal)
        return KPI::kIOReturnSuccess;
    // Many executables at once are a whole upload's work (and the look-ups below go through the list).
    if (count > kMaximumReplacedExecutables) {
        FWKLog("table replacement of %u executables refused (at most %u)\n", count, kMaximumReplacedExecutables);
        return KPI::kIOReturnBadArgument;
    }

    const uint32_t bytes = (count ? count : 1) * uint32_t(sizeof(Replacement));
    auto* replacements = static_cast<Replacement*>(qvkernAlloc(bytes));
    if (!replacements) {
        FWKLog("cannot allocate a table replacement of %u executables\n", count);
        return KPI::kIOReturnNoMemory;
    }
    std::memset(replacements, 0, bytes);
    KPI::IOReturn result = KPI::kIOReturnSuccess;
    uint32_t listed = listExecutables(keys, replacements);
    if (listed == UINT32_MAX) {
        result = KPI::kIOReturnNoMemory;
        listed = 0;
        while (listed < count && replacements[listed].executable)
            ++listed;
    }

    FWKRuleTable* globalTables[2] = {nullptr, nullptr};
    qvzone* zone = nullptr;
    if (result == KPI::kIOReturnSuccess) {
        // The new tables' rules and ranges come from a zone of this replacement, which goes when they are
        // replaced in turn. It is sized from what it will hold, not a page at least: a replacement of one
        // executable's rule or two (an answered alert) keeps its zone as long as that executable's tables
        // live. Two tables an executable, and about half a block's bytes for its rule and the ranges a build
        // makes of it (an executable's table of a few rules makes none); more comes in further chunks.
        const uint64_t bytes = (uint64_t(blocks.length) + global.length) / 2 +
                               uint64_t(listed + 1) * 2 * sizeof(FWKRuleTable) + 64;
        const uint64_t cap = uint64_t(kMaximumZonePages) * 4096 - 16;
        const uint32_t payload = uint32_t(bytes < cap ? bytes : cap);
        if (!(zone = qvzoneCreate(payload, 1))) {
            FWKLog("cannot create a rule-table zone of %u bytes\n", payload);
            result = KPI::kIOReturnNoMemory;
        }
    }
    if (result == KPI::kIOReturnSuccess && replaceGlobal)
        result = buildGlobalTables(global, zone, globalTables);
    if (result == KPI::kIOReturnSuccess)
        result = buildReplacements(blocks, replacements, listed, zone);
    if (result != KPI::kIOReturnSuccess) {
        FWKLog("table replacement of %u executables%s failed (0x%x); the tables stay as they were\n", listed,
               replaceGlobal ? " and the global tables" : "", static_cast<unsigned>(result));
        discardReplacements(replacements, listed);
        FWKRuleTableRelease(globalTables[0]);
        FWKRuleTableRelease(globalTables[1]);
    } else {
        commitReplacement(globalTables, replacements, listed);
    }
    if (zone)
        qvzoneRelease(zone);
    qvkernFree(replacements, bytes);
    return result;
}

} // namespace

KPI::IOReturn FWKReplaceExecutableRuleTables(const FWKRuleTableReplacement* replacement, KPI::IOLock* ruleUploadLock)
{
    if (!replacement)
        return KPI::kIOReturnBadArgument;
    if (ruleUploadLock)
        KPI::IOLockLock(ruleUploadLock);
    KPI::IOReturn result = replaceExecutableRuleTables(replacement);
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

FWKRuleTable* FWKCopyGlobalRuleTableForExecutables(uint8_t family)
{
    KPI::IOLock* lock = FWKProcessTableLock();
    if (!lock || !lock->ownedByCurrentThread()) {
        QVKERN_INTERNAL_ERROR("FWKCopyGlobalRuleTableForExecutables without the process-table lock");
        return nullptr;
    }
    FWKRuleTable* table = family == kFWKFamilyIPv4   ? g.forExecutablesIPv4
                          : family == kFWKFamilyIPv6 ? g.forExecutablesIPv6
                                                     : nullptr;
    return table ? FWKRuleTableRetain(table) : nullptr;
}

uint32_t FWKRuleTablesStagingChunkPayload()
{
    return g.stagingIPv4 ? g.stagingIPv4->zone->chunkPayload : 0;
}
