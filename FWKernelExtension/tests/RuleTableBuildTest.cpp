// Building rule tables from recorded insertions in one sweep gives exactly the table that inserting each
// range on its own gives: the same ranges and the same rule lists in the same order, also among rules of equal
// priority. The reference below is the range-by-range insertion into a sorted array that tables were built
// with before (quadratic in the number of ranges); random workloads compare the two. Look-ups through the
// table's index must decide exactly as a walk over the ranges and their rule lists does.

#include "FWKRuleTables.h"
#include "qvkern.h"

#include "kernel/Malloc.h"
#include "kernel/Socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using u128 = unsigned __int128;

struct V4 {
    using Range = FWKRuleRangeIPv4;
    using Address = uint32_t;
    static constexpr uint8_t kFamily = kFWKFamilyIPv4;
    static Address first(const Range* r) { return r->first; }
    static Address last(const Range* r) { return r->last; }
    static void setFirst(Range* r, Address a) { r->first = a; }
    static void setLast(Range* r, Address a) { r->last = a; }
    static bool insert(FWKRuleTable* t, Address first, Address last, FWKRule* rule)
    {
        return FWKRuleTableInsertIPv4(t, first, last, rule);
    }
    static KPI::sockaddr_storage socketAddress(Address a)
    {
        KPI::sockaddr_storage s{};
        auto* in = reinterpret_cast<KPI::sockaddr_in*>(&s);
        in->sin_len = sizeof(KPI::sockaddr_in);
        in->sin_family = KPI::kAF_INET;
        in->sin_addr.s_addr = __builtin_bswap32(a);
        return s;
    }
};

struct V6 {
    using Range = FWKRuleRangeIPv6;
    using Address = u128;
    static constexpr uint8_t kFamily = kFWKFamilyIPv6;
    static Address get(FWKAddress128 a) { return (Address(a.high) << 64) | a.low; }
    static FWKAddress128 put(Address a) { return {uint64_t(a), uint64_t(u128(a) >> 64)}; }
    static Address first(const Range* r) { return get(r->first); }
    static Address last(const Range* r) { return get(r->last); }
    static void setFirst(Range* r, Address a) { r->first = put(a); }
    static void setLast(Range* r, Address a) { r->last = put(a); }
    static bool insert(FWKRuleTable* t, Address first, Address last, FWKRule* rule)
    {
        return FWKRuleTableInsertIPv6(t, put(first), put(last), rule);
    }
    static KPI::sockaddr_storage socketAddress(Address a)
    {
        KPI::sockaddr_storage s{};
        auto* in6 = reinterpret_cast<KPI::sockaddr_in6*>(&s);
        in6->sin6_len = sizeof(KPI::sockaddr_in6);
        in6->sin6_family = KPI::kAF_INET6;
        for (int i = 0; i < 16; ++i)
            in6->sin6_addr.s6_addr[i] = uint8_t(a >> (120 - 8 * i));
        return s;
    }
};

// --- the reference: one range at a time into the sorted array ----------------------------------------------------
namespace reference {

int comparePriority(const void* a, const void* b)
{
    return FWKRuleComparePriority(static_cast<const FWKRule*>(a), static_cast<const FWKRule*>(b));
}

template <class F>
typename F::Range* newRange(FWKRuleTable* table, typename F::Address first, typename F::Address last,
                            const qvarray* rules, FWKRule* rule)
{
    auto* range = static_cast<typename F::Range*>(qvzoneAlloc(table->zone, sizeof(typename F::Range)));
    F::setFirst(range, first);
    F::setLast(range, last);
    range->referenceCount = 1;
    if (rules) {
        qvarrayInitCopy(&range->rules, rules);
    } else {
        qvarrayInit(&range->rules, nullptr, 1);
        qvarrayAppend(&range->rules, rule);
    }
    return range;
}

template <class F> void collect(FWKRuleTable* table, typename F::Range* range)
{
    // The table's scratch has storage only during its own builds.
    if (table->newRanges.capacity == 0) {
        const qvarrayCallbacks callbacks{table->newRanges.retain, table->newRanges.release};
        qvarrayInit(&table->newRanges, &callbacks, 4);
    }
    qvarrayAppend(&table->newRanges, range);
    if (--range->referenceCount == 0)
        ADD_FAILURE() << "a collected range lost its last reference";
}

template <class F> void mergeNewRanges(FWKRuleTable* table)
{
    for (uint32_t i = 0; i < qvarrayCount(&table->newRanges); ++i) {
        auto* range = static_cast<typename F::Range*>(qvarrayAt(&table->newRanges, i));
        typename F::Address first = F::first(range);
        uint32_t lo = 0;
        uint32_t hi = qvarrayCount(&table->ranges);
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            typename F::Address existing = F::first(static_cast<typename F::Range*>(qvarrayAt(&table->ranges, mid)));
            if (first < existing)
                hi = mid;
            else
                lo = mid + 1;
        }
        if (lo < qvarrayCount(&table->ranges))
            qvarrayInsertAt(&table->ranges, range, lo);
        else
            qvarrayAppend(&table->ranges, range);
    }
    qvarrayRemoveAll(&table->newRanges);
}

template <class F> void insert(FWKRuleTable* table, typename F::Address first, typename F::Address last, FWKRule* rule)
{
    using Range = typename F::Range;
    using Address = typename F::Address;
    if (first > last)
        return;
    qvarray* ranges = &table->ranges;
    const uint32_t count = qvarrayCount(ranges);
    uint32_t lo = 0;
    uint32_t hi = count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (F::last(static_cast<Range*>(qvarrayAt(ranges, mid))) < first)
            lo = mid + 1;
        else
            hi = mid;
    }
    bool done = false;
    Address cursor = first;
    for (uint32_t j = lo; j < count && !done; ++j) {
        Range* range = static_cast<Range*>(qvarrayAt(ranges, j));
        if (F::first(range) > last)
            break;
        Range* current = range;
        if (F::first(range) < first) {
            Range* part = newRange<F>(table, first, F::last(range), &range->rules, nullptr);
            collect<F>(table, part);
            F::setLast(range, first - 1);
            current = part;
        }
        if (cursor < F::first(current))
            collect<F>(table, newRange<F>(table, cursor, F::first(current) - 1, nullptr, rule));
        if (F::last(current) > last) {
            collect<F>(table, newRange<F>(table, last + 1, F::last(current), &current->rules, nullptr));
            F::setLast(current, last);
        }
        qvarrayInsertSorted(&current->rules, rule, comparePriority);
        if (F::last(current) == last)
            done = true;
        else
            cursor = F::last(current) + 1;
    }
    if (!done)
        collect<F>(table, newRange<F>(table, cursor, last, nullptr, rule));
    mergeNewRanges<F>(table);
}

} // namespace reference

// --- comparing tables ----------------------------------------------------------------------------------------------

template <class F> using Shape = std::vector<std::tuple<typename F::Address, typename F::Address, std::vector<const FWKRule*>>>;

template <class F> Shape<F> shapeOf(const FWKRuleTable* table)
{
    Shape<F> shape;
    for (uint32_t i = 0; i < qvarrayCount(&table->ranges); ++i) {
        auto* r = static_cast<const typename F::Range*>(qvarrayAt(&table->ranges, i));
        std::vector<const FWKRule*> rules;
        for (uint32_t k = 0; k < qvarrayCount(&r->rules); ++k)
            rules.push_back(static_cast<const FWKRule*>(qvarrayAt(&r->rules, k)));
        shape.emplace_back(F::first(r), F::last(r), rules);
    }
    return shape;
}

// Look-ups find every range at both ends (its first rule decides: every test rule matches every connection)
// and nothing in the gaps between ranges.
template <class F> void expectLookupsFindTheRanges(const FWKRuleTable* table)
{
    auto decidingRule = [table](typename F::Address a) -> uint64_t {
        KPI::sockaddr_storage remote = F::socketAddress(a);
        FWKRuleIdentifier rule{};
        if (FWKRuleTableLookup(table, 0, reinterpret_cast<const KPI::sockaddr*>(&remote), 6,
                               kFWKDirectionConnectOut, nullptr, nullptr, &rule) != 1)
            return 0;
        return rule.baseIdentifier;
    };
    const Shape<F> shape = shapeOf<F>(table);
    for (size_t i = 0; i < shape.size(); ++i) {
        const auto& [first, last, rules] = shape[i];
        ASSERT_EQ(decidingRule(first), rules.front()->baseIdentifier) << "first address of range " << i;
        ASSERT_EQ(decidingRule(last), rules.front()->baseIdentifier) << "last address of range " << i;
        if (i == 0 && first > 0) {
            ASSERT_EQ(decidingRule(first - 1), 0u) << "below the first range";
        }
        const bool gapFollows = i + 1 < shape.size() ? std::get<0>(shape[i + 1]) > last + 1 : last != ~typename F::Address(0);
        if (gapFollows) {
            ASSERT_EQ(decidingRule(last + 1), 0u) << "behind range " << i;
        }
    }
}

// What a look-up answers, and the straightforward way to get it: the range holding the address, by a
// bisection of the ranges, then the first of its rules that matches the connection.
struct Decision {
    int matched = 0;
    uint8_t action = 0;
    uint32_t priority = 0;
    uint64_t baseIdentifier = 0;
    uint64_t version = 0;
    bool operator==(const Decision&) const = default;
};

struct Connection {
    uint16_t port;
    uint16_t protocol;
    uint32_t direction;
    uint32_t uid;
};

template <class F> Decision referenceDecision(const FWKRuleTable* table, typename F::Address a, const Connection& c)
{
    Decision d;
    // The last range starting at or before the address (the ranges are sorted and disjoint).
    uint32_t lo = 0;
    uint32_t hi = qvarrayCount(&table->ranges);
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (F::first(static_cast<const typename F::Range*>(qvarrayAt(&table->ranges, mid))) <= a)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo > 0) {
        auto* range = static_cast<const typename F::Range*>(qvarrayAt(&table->ranges, lo - 1));
        if (a > F::last(range))
            return d;
        const uint8_t wanted = FWKDirectionIsOutgoing(c.direction) ? kFWKRuleOutgoing : kFWKRuleIncoming;
        for (uint32_t k = 0; k < qvarrayCount(&range->rules); ++k) {
            auto* rule = static_cast<const FWKRule*>(qvarrayAt(&range->rules, k));
            if (!(rule->flags & wanted) || c.port < rule->firstPort || c.port > rule->lastPort)
                continue;
            if (rule->protocol != 0 && rule->protocol != c.protocol)
                continue;
            if (rule->action < kFWKRuleActionAllow || rule->action > kFWKRuleActionAsk)
                continue;
            if (!(rule->flags & kFWKRuleAnyUser) && rule->userID != FWKRuleUserID(c.uid))
                continue;
            return {1, rule->action, rule->priority, rule->baseIdentifier, rule->version};
        }
        return d;
    }
    return d;
}

template <class F> Decision indexDecision(const FWKRuleTable* table, typename F::Address a, const Connection& c)
{
    KPI::sockaddr_storage remote = F::socketAddress(a);
    reinterpret_cast<KPI::sockaddr_in*>(&remote)->sin_port = __builtin_bswap16(c.port);
    Decision d;
    FWKRuleIdentifier rule{};
    d.matched = FWKRuleTableLookup(table, c.uid, reinterpret_cast<const KPI::sockaddr*>(&remote), c.protocol,
                                   c.direction, &d.action, &d.priority, &rule);
    d.baseIdentifier = rule.baseIdentifier;
    d.version = rule.version;
    return d;
}

// Compares the two at every range's ends and their neighbours, at a random address inside, at both ends of
// the address space, for a set of connections that each rule's conditions split. The ranges and their rule
// lists are the reference's: the table itself by default.
template <class F>
void expectDecisionsAsReference(const FWKRuleTable* table, std::mt19937_64& random, const char* name,
                                const FWKRuleTable* reference = nullptr)
{
    using Address = typename F::Address;
    if (!reference)
        reference = table;
    const Address top = F::kFamily == kFWKFamilyIPv4 ? Address(0xFFFFFFFFu) : ~Address(0);
    std::vector<Address> probes = {0, 1, top - 1, top};
    for (uint32_t i = 0; i < qvarrayCount(&reference->ranges); ++i) {
        auto* range = static_cast<const typename F::Range*>(qvarrayAt(&reference->ranges, i));
        const Address first = F::first(range);
        const Address last = F::last(range);
        probes.push_back(first);
        probes.push_back(last);
        probes.push_back(first - 1); // wraps at 0: the top, which is probed anyway
        probes.push_back(last + 1);
        probes.push_back(first + Address(random()) % (last - first + 1));
    }
    const Connection connections[] = {
        {443, 6, kFWKDirectionConnectOut, 501},   {443, 17, kFWKDirectionConnectOut, 0},
        {80, 6, kFWKDirectionConnectIn, 502},     {0, 6, kFWKDirectionConnectOut, 501},
        {65535, 17, kFWKDirectionConnectIn, 0},   {8080, 1, kFWKDirectionConnectOut, 502},
        {1024, 6, kFWKDirectionConnectOut, 300},  {1023, 17, kFWKDirectionConnectIn, 501},
    };
    for (Address a : probes)
        for (const Connection& c : connections)
            ASSERT_TRUE(indexDecision<F>(table, a, c) == referenceDecision<F>(reference, a, c))
                << name << ": port " << c.port << ", protocol " << c.protocol << ", direction " << c.direction
                << ", uid " << c.uid << ", address " << uint64_t(u128(a) >> 64) << ":" << uint64_t(a);
}

struct Insertion {
    u128 first;
    u128 last;
    FWKRule* rule;
};

class RuleTableBuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_tag = KPI::OSMalloc_Tagalloc("io.quorv.nke.Ferrowall.build", KPI::OSMT_DEFAULT);
        qvkernSetMallocTag(m_tag);
        m_zone = qvzoneCreate(0, 4);
        ASSERT_TRUE(m_zone);
    }
    void TearDown() override
    {
        qvzoneRelease(m_zone);
        EXPECT_EQ(KPI::OSMallocAccounting::stats(m_tag).blocksInUse, 0u) << "kernel memory left allocated";
        qvkernSetMallocTag(nullptr);
        KPI::OSMalloc_Tagfree(m_tag);
    }

    // Rules with priorities from a small set, so that many share one.
    std::vector<FWKRule*> makeRules(std::mt19937_64& random, int count, uint32_t priorities)
    {
        std::vector<FWKRule*> rules;
        for (int i = 0; i < count; ++i) {
            FWKRuleBlockHeader h{};
            h.baseIdentifier = uint64_t(i + 1);
            h.priority = 1 + uint32_t(random() % priorities);
            h.action = kFWKRuleActionAllow;
            h.flags = kFWKRuleOutgoing | kFWKRuleAnyUser;
            h.lastPort = 65535;
            rules.push_back(FWKRuleCreate(m_zone, &h));
        }
        return rules;
    }

    // Applies `insertions` to a table built in `builds` batches (the batch ends are `cuts`) and to a reference
    // table range by range, and compares them after every batch.
    template <class F>
    void compare(const std::vector<Insertion>& insertions, const std::vector<size_t>& cuts, const char* name)
    {
        FWKRuleTable* built = FWKRuleTableCreate(m_zone, F::kFamily);
        FWKRuleTable* expected = FWKRuleTableCreate(m_zone, F::kFamily);
        size_t done = 0;
        for (size_t cut : cuts) {
            for (; done < cut; ++done) {
                const Insertion& i = insertions[done];
                EXPECT_EQ(F::insert(built, typename F::Address(i.first), typename F::Address(i.last), i.rule),
                          i.first <= i.last);
                reference::insert<F>(expected, typename F::Address(i.first), typename F::Address(i.last), i.rule);
            }
            ASSERT_TRUE(FWKRuleTableBuild(built));
            ASSERT_TRUE(shapeOf<F>(built) == shapeOf<F>(expected)) << name << ", after " << done << " insertions";
            expectLookupsFindTheRanges<F>(built);
        }
        EXPECT_GT(qvarrayCount(&built->ranges), 0u);
        FWKRuleTableRelease(built);
        FWKRuleTableRelease(expected);
    }

    KPI::OSMallocTag m_tag = nullptr;
    qvzone* m_zone = nullptr;
};

// Random ranges in a narrow window (heavy overlap), a few reaching the lowest or the highest address, some
// inverted, some rules with several ranges that overlap each other.
std::vector<Insertion> randomInsertions(std::mt19937_64& random, const std::vector<FWKRule*>& rules, int count,
                                        u128 base, u128 top)
{
    std::vector<Insertion> insertions;
    while (int(insertions.size()) < count) {
        FWKRule* rule = rules[random() % rules.size()];
        const int ranges = 1 + int(random() % 3);
        for (int k = 0; k < ranges; ++k) {
            u128 first = base + random() % 400;
            u128 last = first + random() % (random() % 4 == 0 ? 200 : 12);
            if (last > top || last < first)
                last = top;
            switch (random() % 16) {
            case 0: first = 0; break;
            case 1: last = top; break;
            case 2: std::swap(first, last); break; // inverted unless equal: skipped by both
            default: break;
            }
            insertions.push_back({first, last, rule});
        }
    }
    return insertions;
}

TEST_F(RuleTableBuild, OneBuildEqualsRangeByRangeInsertion)
{
    struct Case {
        const char* name;
        uint8_t family;
        u128 base; // where the window of addresses lies
    };
    const u128 halves = u128(1) << 64;
    const Case cases[] = {
        {"IPv4", kFWKFamilyIPv4, 0x0A000000u},
        {"IPv4 at the top", kFWKFamilyIPv4, 0xFFFFFE00u},
        {"IPv6 across the halves", kFWKFamilyIPv6, halves - 200},
        {"IPv6 at the top", kFWKFamilyIPv6, ~u128(0) - 600},
    };
    for (const Case& c : cases) {
        for (uint64_t seed = 1; seed <= 12; ++seed) {
            std::mt19937_64 random(seed);
            std::vector<FWKRule*> rules = makeRules(random, 60, seed % 2 ? 4 : 40);
            const bool v4 = c.family == kFWKFamilyIPv4;
            const u128 top = v4 ? 0xFFFFFFFFu : ~u128(0);
            std::vector<Insertion> insertions = randomInsertions(random, rules, 300, c.base, top);
            const std::vector<size_t> cuts = {insertions.size()};
            if (v4)
                compare<V4>(insertions, cuts, c.name);
            else
                compare<V6>(insertions, cuts, c.name);
            if (HasFatalFailure())
                return;
        }
    }
}

// Executables' tables are clones of a built global table that then receive their own insertions; a build
// over existing ranges must split, extend and fill them exactly as single insertions did.
TEST_F(RuleTableBuild, BuildsOnTopOfExistingRangesEqualRangeByRangeInsertion)
{
    for (uint64_t seed = 100; seed < 112; ++seed) {
        std::mt19937_64 random(seed);
        std::vector<FWKRule*> rules = makeRules(random, 50, 6);
        std::vector<Insertion> insertions = randomInsertions(random, rules, 400, 5000, 0xFFFFFFFFu);
        std::vector<size_t> cuts;
        for (size_t at = 1 + random() % 60; at < insertions.size(); at += 1 + random() % 90)
            cuts.push_back(at);
        cuts.push_back(insertions.size());
        compare<V4>(insertions, cuts, "IPv4 in batches");
        if (HasFatalFailure())
            return;
    }
}

// Tables large enough for several levels of the first-address index, with gaps between ranges.
TEST_F(RuleTableBuild, LookupsFindEveryRangeOfLargeTables)
{
    std::mt19937_64 random(9);
    std::vector<FWKRule*> rules = makeRules(random, 50, 50);
    for (uint8_t family : {kFWKFamilyIPv4, kFWKFamilyIPv6}) {
        for (int count : {1, 15, 16, 17, 257, 20000}) {
            FWKRuleTable* table = FWKRuleTableCreate(m_zone, family);
            u128 at = family == kFWKFamilyIPv4 ? 5 : (u128(1) << 64) - 40000;
            for (int i = 0; i < count; ++i) {
                const u128 first = at + random() % 2; // mostly a gap in front
                const u128 last = first + random() % 3;
                if (family == kFWKFamilyIPv4)
                    FWKRuleTableInsertIPv4(table, uint32_t(first), uint32_t(last), rules[random() % rules.size()]);
                else
                    FWKRuleTableInsertIPv6(table, V6::put(first), V6::put(last), rules[random() % rules.size()]);
                at = last + 1;
            }
            ASSERT_TRUE(FWKRuleTableBuild(table));
            EXPECT_EQ(qvarrayCount(&table->ranges), uint32_t(count));
            if (family == kFWKFamilyIPv4)
                expectLookupsFindTheRanges<V4>(table);
            else
                expectLookupsFindTheRanges<V6>(table);
            FWKRuleTableRelease(table);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(RuleTableBuild, ClonesCarryTheBuiltRanges)
{
    std::mt19937_64 random(5);
    std::vector<FWKRule*> rules = makeRules(random, 20, 5);
    FWKRuleTable* global = FWKRuleTableCreate(m_zone, kFWKFamilyIPv4);
    for (const Insertion& i : randomInsertions(random, rules, 100, 1000, 0xFFFFFFFFu))
        FWKRuleTableInsertIPv4(global, uint32_t(i.first), uint32_t(i.last), i.rule);
    // Recorded but not built: invisible to look-ups and clones.
    FWKRuleTable* early = FWKRuleTableClone(global);
    EXPECT_EQ(qvarrayCount(&early->ranges), 0u);
    FWKRuleTableRelease(early);
    ASSERT_TRUE(FWKRuleTableBuild(global));
    FWKRuleTable* clone = FWKRuleTableClone(global);
    EXPECT_TRUE(shapeOf<V4>(clone) == shapeOf<V4>(global));
    expectLookupsFindTheRanges<V4>(clone);
    // The clone's own insertions leave the original alone.
    const Shape<V4> before = shapeOf<V4>(global);
    FWKRuleTableInsertIPv4(clone, 0, 0xFFFFFFFFu, rules[0]);
    ASSERT_TRUE(FWKRuleTableBuild(clone));
    EXPECT_TRUE(shapeOf<V4>(global) == before);
    FWKRuleTableRelease(clone);
    FWKRuleTableRelease(global);
}

// Clones share their source's range records until a build changes them: builds of the clones and a later
// build of the source itself must each give what single insertions into separate tables give.
TEST_F(RuleTableBuild, ClonesAndTheirSourceBuildApartOverSharedRanges)
{
    for (uint64_t seed = 200; seed < 208; ++seed) {
        std::mt19937_64 random(seed);
        std::vector<FWKRule*> rules = makeRules(random, 30, 6);
        const std::vector<Insertion> common = randomInsertions(random, rules, 120, 3000, 0xFFFFFFFFu);
        FWKRuleTable* global = FWKRuleTableCreate(m_zone, kFWKFamilyIPv4);
        for (const Insertion& i : common)
            V4::insert(global, uint32_t(i.first), uint32_t(i.last), i.rule);
        ASSERT_TRUE(FWKRuleTableBuild(global));

        auto expectedTable = [&](const std::vector<Insertion>& own) {
            FWKRuleTable* t = FWKRuleTableCreate(m_zone, kFWKFamilyIPv4);
            for (const std::vector<Insertion>* list : {&common, &own})
                for (const Insertion& i : *list)
                    reference::insert<V4>(t, uint32_t(i.first), uint32_t(i.last), i.rule);
            return t;
        };
        std::vector<FWKRuleTable*> clones;
        std::vector<std::vector<Insertion>> owns;
        for (int k = 0; k < 3; ++k) {
            clones.push_back(FWKRuleTableClone(global));
            owns.push_back(k == 0 ? std::vector<Insertion>{} : randomInsertions(random, rules, 40, 3000, 0xFFFFFFFFu));
            for (const Insertion& i : owns.back())
                V4::insert(clones.back(), uint32_t(i.first), uint32_t(i.last), i.rule);
            ASSERT_TRUE(FWKRuleTableBuild(clones.back()));
        }
        // The source changes after its clones were built.
        const std::vector<Insertion> later = randomInsertions(random, rules, 40, 3000, 0xFFFFFFFFu);
        for (const Insertion& i : later)
            V4::insert(global, uint32_t(i.first), uint32_t(i.last), i.rule);
        ASSERT_TRUE(FWKRuleTableBuild(global));

        FWKRuleTable* expectedGlobal = expectedTable(later);
        EXPECT_TRUE(shapeOf<V4>(global) == shapeOf<V4>(expectedGlobal)) << "seed " << seed;
        expectLookupsFindTheRanges<V4>(global);
        FWKRuleTableRelease(expectedGlobal);
        FWKRuleTableRelease(global); // the clones keep the records they share
        for (size_t k = 0; k < clones.size(); ++k) {
            FWKRuleTable* expected = expectedTable(owns[k]);
            EXPECT_TRUE(shapeOf<V4>(clones[k]) == shapeOf<V4>(expected)) << "seed " << seed << ", clone " << k;
            expectLookupsFindTheRanges<V4>(clones[k]);
            FWKRuleTableRelease(expected);
            FWKRuleTableRelease(clones[k]);
        }
        if (HasFatalFailure())
            return;
    }
}

// Rules whose conditions differ (directions, users, ports, protocols, actions, one with an action no
// version knows), so that the rule deciding a connection is often not a range's first.
std::vector<FWKRule*> makeVariedRules(qvzone* zone, std::mt19937_64& random, int count)
{
    static const uint8_t kFlags[] = {kFWKRuleOutgoing | kFWKRuleAnyUser, kFWKRuleIncoming | kFWKRuleAnyUser,
                                     kFWKRuleOutgoing | kFWKRuleIncoming | kFWKRuleAnyUser, kFWKRuleOutgoing,
                                     kFWKRuleIncoming};
    static const uint16_t kProtocols[] = {0, 6, 17};
    static const uint8_t kActions[] = {kFWKRuleActionAllow, kFWKRuleActionDeny, kFWKRuleActionAsk, 9};
    static const uint32_t kUsers[] = {0, 501, 502};
    std::vector<FWKRule*> rules;
    for (int i = 0; i < count; ++i) {
        FWKRuleBlockHeader h{};
        h.baseIdentifier = uint64_t(i + 1);
        h.version = uint64_t(7 + i % 3);
        h.priority = 1 + uint32_t(random() % 30);
        h.flags = kFlags[random() % 5];
        h.protocol = kProtocols[random() % 3];
        h.action = kActions[random() % 10 == 0 ? 3 : random() % 3];
        h.userID = kUsers[random() % 3];
        switch (random() % 4) {
        case 0: h.firstPort = 0; h.lastPort = 65535; break;
        case 1: h.firstPort = h.lastPort = 443; break;
        case 2: h.firstPort = 1024; h.lastPort = 65535; break;
        default: h.firstPort = 80; h.lastPort = 0; break; // a last port below the first: the first alone
        }
        rules.push_back(FWKRuleCreate(zone, &h));
    }
    return rules;
}

TEST_F(RuleTableBuild, LookupsDecideAsTheRangesAndTheirRuleLists)
{
    struct Case {
        const char* name;
        uint8_t family;
        u128 base;
        int insertions;
        bool wholeSpace; // add rules over the whole address space and over its first and last address alone
    };
    const u128 halves = u128(1) << 64;
    const Case cases[] = {
        {"IPv4, overlapping", kFWKFamilyIPv4, 0x0A000000u, 600, false},
        {"IPv4, whole space", kFWKFamilyIPv4, 0x0A000000u, 600, true},
        {"IPv4 at the top", kFWKFamilyIPv4, 0xFFFFFE00u, 400, true},
        {"IPv4, one long list", kFWKFamilyIPv4, 0, 300, true},
        {"IPv6 across the halves", kFWKFamilyIPv6, halves - 200, 600, false},
        {"IPv6, whole space", kFWKFamilyIPv6, halves - 200, 600, true},
        {"IPv6 at the top", kFWKFamilyIPv6, ~u128(0) - 600, 400, true},
    };
    for (const Case& c : cases) {
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            std::mt19937_64 random(seed);
            std::vector<FWKRule*> rules = makeVariedRules(m_zone, random, 80);
            const bool v4 = c.family == kFWKFamilyIPv4;
            const u128 top = v4 ? 0xFFFFFFFFu : ~u128(0);
            std::vector<Insertion> insertions = randomInsertions(random, rules, c.insertions, c.base, top);
            if (c.wholeSpace) {
                for (int k = 0; k < 3; ++k)
                    insertions.push_back({0, top, rules[random() % rules.size()]});
                insertions.push_back({0, 0, rules[random() % rules.size()]});
                insertions.push_back({top, top, rules[random() % rules.size()]});
            }
            if (std::string(c.name).find("long list") != std::string::npos) {
                // Every rule over one small window: ranges there hold up to all of them.
                for (FWKRule* rule : rules)
                    insertions.push_back({c.base + 100 + random() % 5, c.base + 110 + random() % 5, rule});
            }
            FWKRuleTable* table = FWKRuleTableCreate(m_zone, c.family);
            // Two builds, the second over the ranges of the first, as executables' tables are made.
            const size_t half = insertions.size() / 2;
            for (size_t i = 0; i < insertions.size(); ++i) {
                if (v4)
                    V4::insert(table, uint32_t(insertions[i].first), uint32_t(insertions[i].last), insertions[i].rule);
                else
                    V6::insert(table, insertions[i].first, insertions[i].last, insertions[i].rule);
                if (i + 1 == half || i + 1 == insertions.size()) {
                    ASSERT_TRUE(FWKRuleTableBuild(table));
                    if (v4)
                        expectDecisionsAsReference<V4>(table, random, c.name);
                    else
                        expectDecisionsAsReference<V6>(table, random, c.name);
                }
            }
            FWKRuleTableRelease(table);
            if (HasFatalFailure())
                return;
        }
    }
}

// An executable's table of up to a few insertions into nothing (a rule or two) keeps just them, no ranges and
// no index, and decides as the ranges a build would make: overlapping ranges, rules of equal priority (the
// order a bisection gives them), the whole space, inverted ranges. More insertions later make it ranges.
TEST_F(RuleTableBuild, TablesOfAFewInsertionsDecideAsTheirRangesWould)
{
    for (uint8_t family : {kFWKFamilyIPv4, kFWKFamilyIPv6}) {
        const bool v4 = family == kFWKFamilyIPv4;
        const u128 top = v4 ? 0xFFFFFFFFu : ~u128(0);
        const u128 base = v4 ? 0x0A000000u : (u128(1) << 64) - 200;
        for (uint64_t seed = 1; seed <= 60; ++seed) {
            SCOPED_TRACE(seed);
            std::mt19937_64 random(seed);
            // Few priorities among few rules: equal ones meet in one range often.
            std::vector<FWKRule*> rules = makeVariedRules(m_zone, random, 5);
            for (FWKRule* rule : rules)
                rule->priority = 1 + rule->priority % 3;
            FWKRuleTable* table = FWKRuleTableCreateForExecutable(m_zone, family);
            FWKRuleTable* expected = FWKRuleTableCreate(m_zone, family);
            uint32_t kept = 0;
            auto insert = [&](int count) {
                std::vector<Insertion> more = randomInsertions(random, rules, count, base, top);
                more.resize(size_t(count));
                for (const Insertion& i : more) {
                    kept += i.first <= i.last ? 1 : 0;
                    if (v4) {
                        V4::insert(table, uint32_t(i.first), uint32_t(i.last), i.rule);
                        reference::insert<V4>(expected, uint32_t(i.first), uint32_t(i.last), i.rule);
                    } else {
                        V6::insert(table, i.first, i.last, i.rule);
                        reference::insert<V6>(expected, i.first, i.last, i.rule);
                    }
                }
            };
            insert(1 + int(random() % 8));
            ASSERT_TRUE(FWKRuleTableBuild(table));
            EXPECT_EQ(table->fewCount, kept);
            EXPECT_EQ(qvarrayCount(&table->ranges), 0u);
            EXPECT_EQ(table->lookupIndex, nullptr);
            if (v4)
                expectDecisionsAsReference<V4>(table, random, "a few", expected);
            else
                expectDecisionsAsReference<V6>(table, random, "a few", expected);
            // A clone keeps them too.
            FWKRuleTable* clone = FWKRuleTableClone(table);
            EXPECT_EQ(clone->fewCount, kept);
            if (v4)
                expectDecisionsAsReference<V4>(clone, random, "a clone of a few", expected);
            else
                expectDecisionsAsReference<V6>(clone, random, "a clone of a few", expected);
            FWKRuleTableRelease(clone);
            // A second build: past the few, ranges as if everything had been recorded for one build.
            insert(1 + int(random() % 8));
            ASSERT_TRUE(FWKRuleTableBuild(table));
            EXPECT_EQ(table->fewCount, kept <= 8 ? kept : 0u);
            if (kept > 8 && v4)
                EXPECT_TRUE(shapeOf<V4>(table) == shapeOf<V4>(expected));
            else if (kept > 8)
                EXPECT_TRUE(shapeOf<V6>(table) == shapeOf<V6>(expected));
            if (v4)
                expectDecisionsAsReference<V4>(table, random, "a few more", expected);
            else
                expectDecisionsAsReference<V6>(table, random, "a few more", expected);
            FWKRuleTableRelease(table);
            FWKRuleTableRelease(expected);
            if (HasFatalFailure())
                return;
        }
    }
}

// Counts of ranges around the sizes where the index gains a level, many ranges holding several rules.
TEST_F(RuleTableBuild, LookupsDecideAsTheRangesAtEveryIndexDepth)
{
    std::mt19937_64 random(21);
    std::vector<FWKRule*> rules = makeVariedRules(m_zone, random, 64);
    for (uint8_t family : {kFWKFamilyIPv4, kFWKFamilyIPv6}) {
        for (int count : {255, 256, 257, 4095, 4096, 4097, 65537}) {
            FWKRuleTable* table = FWKRuleTableCreate(m_zone, family);
            u128 at = family == kFWKFamilyIPv4 ? 1 : (u128(1) << 64) - 70000;
            for (int i = 0; i < count; ++i) {
                const u128 first = at + random() % 2;
                const u128 last = first + random() % 3;
                for (int k = 0; k < 1 + int(random() % 3); ++k) {
                    FWKRule* rule = rules[random() % rules.size()];
                    if (family == kFWKFamilyIPv4)
                        FWKRuleTableInsertIPv4(table, uint32_t(first), uint32_t(last), rule);
                    else
                        FWKRuleTableInsertIPv6(table, V6::put(first), V6::put(last), rule);
                }
                at = last + 1;
            }
            ASSERT_TRUE(FWKRuleTableBuild(table));
            ASSERT_EQ(qvarrayCount(&table->ranges), uint32_t(count));
            if (family == kFWKFamilyIPv4)
                expectDecisionsAsReference<V4>(table, random, "IPv4");
            else
                expectDecisionsAsReference<V6>(table, random, "IPv6");
            FWKRuleTableRelease(table);
            if (HasFatalFailure())
                return;
        }
    }
}

// Tables without ranges answer no match and leave the outputs alone.
TEST_F(RuleTableBuild, EmptyTablesMatchNothing)
{
    std::mt19937_64 random(3);
    std::vector<FWKRule*> rules = makeRules(random, 1, 1);
    for (uint8_t family : {kFWKFamilyIPv4, kFWKFamilyIPv6}) {
        FWKRuleTable* never = FWKRuleTableCreate(m_zone, family);
        FWKRuleTable* empty = FWKRuleTableCreate(m_zone, family);
        ASSERT_TRUE(FWKRuleTableBuild(empty));
        FWKRuleTable* inverted = FWKRuleTableCreate(m_zone, family);
        if (family == kFWKFamilyIPv4)
            EXPECT_FALSE(FWKRuleTableInsertIPv4(inverted, 9, 8, rules[0]));
        else
            EXPECT_FALSE(FWKRuleTableInsertIPv6(inverted, V6::put(9), V6::put(8), rules[0]));
        ASSERT_TRUE(FWKRuleTableBuild(inverted));
        FWKRuleTable* clone = FWKRuleTableClone(empty);
        for (FWKRuleTable* table : {never, empty, inverted, clone}) {
            EXPECT_EQ(qvarrayCount(&table->ranges), 0u);
            for (u128 a : {u128(0), u128(9), u128(0xFFFFFFFFu), ~u128(0)}) {
                if (family == kFWKFamilyIPv4 && a > 0xFFFFFFFFu)
                    continue;
                KPI::sockaddr_storage remote = family == kFWKFamilyIPv4 ? V4::socketAddress(uint32_t(a)) : V6::socketAddress(a);
                uint8_t action = 77;
                uint32_t priority = 77;
                FWKRuleIdentifier rule{77, 77};
                EXPECT_EQ(FWKRuleTableLookup(table, 0, reinterpret_cast<const KPI::sockaddr*>(&remote), 6,
                                             kFWKDirectionConnectOut, &action, &priority, &rule),
                          0);
                EXPECT_EQ(action, 77);
                EXPECT_EQ(priority, 77u);
                EXPECT_EQ(rule.baseIdentifier, 77u);
            }
            FWKRuleTableRelease(table);
        }
    }
}

} // namespace
