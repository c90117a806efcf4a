// Rule look-ups of the kernel extension, as the connection decision makes them: retain the active table
// (global: under the rule-table lock; per executable: its table and the global table it goes with, under the
// process-table lock), look the address up, release the tables. 1,000 to 100,000 rules, IPv4 and IPv6, global
// and per-executable tables.
//
// Targets, as ratios within one run: a look-up at 100,000 rules costs at most 2x one at 1,000 rules, for
// either family and either kind of table (BM_RuleLookupScales measures the four pairs in alternating rounds
// and prints each ratio: "ratio_<ipv4|ipv6>_<global|executable>", "meets_goal"); upload and commit of 100,000
// rules cost at most 12x those of 10,000 (the tables are built in O(n log n)).
//
// That look-ups allocate nothing is a test (FWKernelExtension/tests/HotPathAllocationTest.cpp); the counter
// "allocations" (OSMalloc allocations of the extension's tag and operator new calls on the measuring thread
// during the timed loop) shows it here too. The upload benchmark allocates by design.

#include "FWKExecutable.h"
#include "FWKRuleTables.h"
#include "FWKernelInterface.h"
#include "qvkern.h"

#include "../FWKernelExtension/tests/RuleBufferBuilder.h"

#include "kernel/Malloc.h"
#include "kernel/Socket.h"
#include "kernel/ThreadContext.h"
#include "kernel/sim/SimProcessWorld.h"

#include <arpa/inet.h>
#include <algorithm>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {
thread_local long t_newCalls = 0;
}

// Counts operator new on the measuring thread; the frees pair with the malloc inside.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    ++t_newCalls;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using FWKTest::AddressRange;
using FWKTest::RuleBlock;
using FWKTest::RuleBufferBuilder;

constexpr pid_t kDaemon = 100;
constexpr KPI::user_addr_t kGlobalAddress = 0x10000000;
constexpr KPI::user_addr_t kExecutableAddress = 0x40000000;
const std::string kExecutable = "/Applications/App0.app/Contents/MacOS/App0";

std::string ipv4Text(uint32_t address)
{
    in_addr a{htonl(address)};
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string ipv6Text(uint64_t high, uint64_t low)
{
    uint8_t bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = uint8_t(high >> (56 - 8 * i));
        bytes[8 + i] = uint8_t(low >> (56 - 8 * i));
    }
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, bytes, text, sizeof text);
    return text;
}

struct Config {
    long rules = -1;
    bool ipv6 = false;
    bool perExecutable = false;
    bool operator==(const Config&) const = default;
};

// The kernel side with one upload in place. Made once; reloaded when a benchmark asks for other tables.
class Kernel {
public:
    Kernel()
    {
        KPI::SimProcessSpec spec;
        spec.pid = kDaemon;
        spec.uid = 0;
        spec.name = "fwd";
        m_daemon = m_world.spawn(spec);
        m_tag = KPI::OSMalloc_Tagalloc("io.quorv.nke.Ferrowall", KPI::OSMT_DEFAULT);
        qvkernSetMallocTag(m_tag);
        FWKExecutablesInit();
        FWKRuleTablesInit();
    }

    KPI::OSMallocTag tag() const { return m_tag; }
    const std::vector<KPI::sockaddr_storage>& probes() const { return m_probes; }

    // Rules over ascending, partly overlapping ranges (every eighth rule spans the next ones), with mixed
    // priorities, ports, protocols, actions and users, so that ranges split and hold several rules.
    void load(const Config& config)
    {
        if (config == m_config)
            return;
        std::mt19937_64 random(42);
        RuleBufferBuilder rules;
        std::vector<std::pair<uint64_t, uint64_t>> hits; // first addresses to probe
        uint64_t cursor = 0;
        for (long i = 0; i < config.rules; ++i) {
            RuleBlock r;
            r.baseIdentifier = uint64_t(i + 1);
            r.priority = 1 + uint32_t(random() % uint64_t(config.rules));
            r.action = random() % 2 ? kFWKRuleActionAllow : kFWKRuleActionDeny;
            r.protocol = uint16_t((i % 3) == 0 ? 0 : (i % 3) == 1 ? 6 : 17);
            if (i % 4 == 0)
                r.firstPort = r.lastPort = 443;
            if (i % 5 == 0) {
                r.flags = kFWKRuleOutgoing;
                r.userID = 501;
            }
            uint64_t size = 1 + random() % 64;
            uint64_t span = (i % 8 == 0) ? size * 4 : size;
            if (config.ipv6) {
                uint64_t high = 0x20010db800000000ull + cursor;
                r.ranges.push_back({ipv6Text(high, 0), ipv6Text(high + span - 1, ~0ull)});
                hits.push_back({high, random()});
                cursor += size + random() % 4;
            } else {
                uint32_t first = 0x0A000000u + uint32_t(cursor);
                r.ranges.push_back({ipv4Text(first), ipv4Text(first + uint32_t(span) - 1)});
                hits.push_back({first + random() % span, 0});
                cursor += size + random() % 32;
            }
            if (config.perExecutable)
                r.path = kExecutable;
            rules.add(r);
        }
        RuleBufferBuilder global;
        if (config.perExecutable) {
            // A few rules for every process, which the executable's table holds too.
            for (int i = 0; i < 10; ++i) {
                RuleBlock any;
                any.baseIdentifier = uint64_t(1000000 + i);
                any.priority = uint32_t(config.rules + 1 + i);
                any.firstPort = any.lastPort = uint16_t(8000 + i);
                any.ranges = {{"0.0.0.0", "255.255.255.255"}, {"::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}};
                global.add(any);
            }
        }
        upload(config.perExecutable ? global.bytes() : rules.bytes(),
               config.perExecutable ? rules.bytes() : std::vector<uint8_t>{});

        m_probes.clear();
        for (int i = 0; i < 4096; ++i) {
            auto [a, b] = hits[random() % hits.size()];
            bool miss = i % 8 == 7;
            KPI::sockaddr_storage s{};
            if (config.ipv6) {
                std::string text = miss ? ipv6Text(0x20010db900000000ull + a, b) : ipv6Text(a, b);
                KPI::sockaddr_in6 sin6 = KPI::makeSockaddrIn6(text.c_str(), i % 2 ? 443 : 8080);
                std::memcpy(&s, &sin6, sizeof sin6);
            } else {
                std::string text = miss ? ipv4Text(0x0B000000u + uint32_t(a & 0xffffff)) : ipv4Text(uint32_t(a));
                KPI::sockaddr_in sin = KPI::makeSockaddrIn(text.c_str(), i % 2 ? 443 : 8080);
                std::memcpy(&s, &sin, sizeof sin);
            }
            m_probes.push_back(s);
        }
        m_config = config;
    }

    void upload(const std::vector<uint8_t>& global, const std::vector<uint8_t>& perExecutable)
    {
        FWKRuleTableUpload record =
            FWKTest::mapRuleBuffers(m_daemon, kGlobalAddress, global, kExecutableAddress, perExecutable);
        KPI::ThreadContext::ProcessScope scope(kDaemon);
        FWKUploadAndCommitRuleTables(&record, nullptr);
        m_config = Config{};
    }

private:
    KPI::SimProcessWorld m_world;
    KPI::SimProcess* m_daemon = nullptr;
    KPI::OSMallocTag m_tag = nullptr;
    Config m_config;
    std::vector<KPI::sockaddr_storage> m_probes;
};

Kernel& kernel()
{
    static Kernel* k = new Kernel;
    return *k;
}

// Retains the active tables as the decision path does: per executable its own and the global table it goes
// with, under the process-table lock; else the global table (in `table`).
void copyActiveTables(FWKExecutable* executable, uint8_t family, FWKRuleTable** table, FWKRuleTable** global)
{
    *global = nullptr;
    if (!executable) {
        *table = FWKCopyActiveGlobalRuleTable(family);
        return;
    }
    KPI::IOLockLock(FWKProcessTableLock());
    *table = FWKExecutableCopyActiveRuleTable(executable, family);
    *global = FWKCopyGlobalRuleTableForExecutables(family);
    KPI::IOLockUnlock(FWKProcessTableLock());
}

// One decision's look-up of the probe, the tables retained and released as the decision does.
int lookUpOnce(FWKExecutable* executable, uint8_t family, const KPI::sockaddr* remote, uint16_t protocol)
{
    FWKRuleTable* table = nullptr;
    FWKRuleTable* global = nullptr;
    copyActiveTables(executable, family, &table, &global);
    uint8_t action = 0;
    uint32_t priority = 0;
    FWKRuleIdentifier rule;
    const int matched = executable ? FWKRuleTableLookupWithGlobal(table, global, 501, remote, protocol,
                                                                  kFWKDirectionConnectOut, &action, &priority, &rule)
                                   : FWKRuleTableLookup(table, 501, remote, protocol, kFWKDirectionConnectOut, &action,
                                                        &priority, &rule);
    benchmark::DoNotOptimize(action);
    FWKRuleTableRelease(table);
    FWKRuleTableRelease(global);
    return matched;
}

FWKExecutable* benchmarkExecutable()
{
    KPI::IOLockLock(FWKProcessTableLock());
    FWKExecutable* executable = FWKExecutableFind(kExecutable.data(), uint32_t(kExecutable.size()));
    KPI::IOLockUnlock(FWKProcessTableLock());
    return executable;
}

void BM_RuleLookup(benchmark::State& state)
{
    Config config{state.range(0), state.range(1) != 0, state.range(2) != 0};
    Kernel& k = kernel();
    k.load(config);
    const auto& probes = k.probes();
    const uint8_t family = config.ipv6 ? kFWKFamilyIPv6 : kFWKFamilyIPv4;

    FWKExecutable* executable = nullptr;
    if (config.perExecutable) {
        executable = benchmarkExecutable();
        if (!executable) {
            state.SkipWithError("the executable has no record");
            return;
        }
    }

    {
        FWKRuleTable* table = nullptr;
        FWKRuleTable* global = nullptr;
        copyActiveTables(executable, family, &table, &global);
        state.counters["ranges"] = table ? double(qvarrayCount(&table->ranges)) : 0;
        // Everything the extension holds with these tables (zone, ranges, rule lists, look-up indexes), to
        // compare memory between index layouts.
        state.counters["kernelMB"] = double(KPI::OSMallocAccounting::stats(k.tag()).bytesInUse) / 1e6;
        FWKRuleTableRelease(table);
        FWKRuleTableRelease(global);
    }

    long matches = 0;
    size_t next = 0;
    const uint64_t mallocsBefore = KPI::OSMallocAccounting::stats(k.tag()).allocations;
    const long newsBefore = t_newCalls;
    for (auto _ : state) {
        const auto* remote = reinterpret_cast<const KPI::sockaddr*>(&probes[next]);
        next = (next + 1) & 4095;
        matches += lookUpOnce(executable, family, remote, next & 1 ? 6 : 17);
    }
    const long allocations = long(KPI::OSMallocAccounting::stats(k.tag()).allocations - mallocsBefore) +
                             (t_newCalls - newsBefore);
    state.counters["allocations"] = double(allocations);
    state.counters["matched%"] = state.iterations() ? 100.0 * double(matches) / double(state.iterations()) : 0;
    if (allocations != 0)
        state.SkipWithError("rule look-ups allocated");
}
BENCHMARK(BM_RuleLookup)
    ->ArgNames({"rules", "ipv6", "perExecutable"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}, {0, 1}});

// Nanoseconds per look-up over the probes (a few passes over all 4,096), the tables of `config` loaded.
double nanosecondsPerLookup(const Config& config)
{
    Kernel& k = kernel();
    k.load(config);
    FWKExecutable* executable = config.perExecutable ? benchmarkExecutable() : nullptr;
    if (config.perExecutable && !executable)
        return -1;
    const uint8_t family = config.ipv6 ? kFWKFamilyIPv6 : kFWKFamilyIPv4;
    const auto& probes = k.probes();
    constexpr int kLookups = 8 * 4096;
    long matches = 0;
    for (int i = 0; i < 4096; ++i) // the tables' memory as the look-ups left it
        matches += lookUpOnce(executable, family, reinterpret_cast<const KPI::sockaddr*>(&probes[size_t(i)]), 6);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLookups; ++i)
        matches += lookUpOnce(executable, family, reinterpret_cast<const KPI::sockaddr*>(&probes[size_t(i & 4095)]),
                              i & 1 ? 6 : 17);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(matches);
    return ns / kLookups;
}

// The four ratios in one run: per family and kind of table, 1,000 and 100,000 rules in alternating rounds,
// the best of each (a round slowed by something else on the machine says nothing of the look-up).
void BM_RuleLookupScales(benchmark::State& state)
{
    const int kRounds = std::getenv("FW_BENCH_SMOKE") ? 1 : 5;
    bool met = true;
    std::string above;
    for (auto _ : state) {
        for (bool ipv6 : {false, true}) {
            for (bool perExecutable : {false, true}) {
                double best[2] = {1e18, 1e18};
                for (int round = 0; round < kRounds; ++round) {
                    best[0] = std::min(best[0], nanosecondsPerLookup({1000, ipv6, perExecutable}));
                    best[1] = std::min(best[1], nanosecondsPerLookup({100000, ipv6, perExecutable}));
                }
                if (best[0] <= 0 || best[1] <= 0) {
                    state.SkipWithError("the executable has no record");
                    return;
                }
                const std::string name = std::string(ipv6 ? "ipv6" : "ipv4") + (perExecutable ? "_executable" : "_global");
                const double ratio = best[1] / best[0];
                state.counters["ns_" + name + "_1000"] = best[0];
                state.counters["ns_" + name + "_100000"] = best[1];
                state.counters["ratio_" + name] = ratio;
                if (ratio > 2.0) {
                    met = false;
                    above += " " + name + " " + std::to_string(ratio);
                }
            }
        }
    }
    state.counters["meets_goal"] = met ? 1 : 0;
    if (!met)
        state.SetLabel("above target (100,000 / 1,000 at most 2):" + above);
}
BENCHMARK(BM_RuleLookupScales)->Iterations(1)->Unit(benchmark::kMillisecond);

// Parsing and committing a global IPv4 upload of N rules (what the daemon's main thread waits for). The
// daemon writes its rules in priority order, so their addresses arrive in no particular order.
void BM_UploadAndCommit(benchmark::State& state)
{
    Kernel& k = kernel();
    std::mt19937_64 random(7);
    std::vector<RuleBlock> blocks;
    uint32_t cursor = 0x0A000000u;
    for (long i = 0; i < state.range(0); ++i) {
        RuleBlock r;
        r.baseIdentifier = uint64_t(i + 1);
        r.priority = uint32_t(state.range(0) - i);
        uint32_t size = 1 + uint32_t(random() % 64);
        r.ranges.push_back({ipv4Text(cursor), ipv4Text(cursor + size * (i % 8 == 0 ? 4 : 1) - 1)});
        cursor += size + uint32_t(random() % 32);
        blocks.push_back(r);
    }
    std::shuffle(blocks.begin(), blocks.end(), random);
    RuleBufferBuilder rules;
    for (const RuleBlock& r : blocks)
        rules.add(r);
    for (auto _ : state)
        k.upload(rules.bytes(), {});
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UploadAndCommit)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
