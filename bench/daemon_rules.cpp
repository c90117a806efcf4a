// The daemon's side of the rules: encoding the stored rules into the kernel's table buffers, with and without
// the kernel extension's parse and commit of those buffers (the daemon's main thread waits for both), and
// storing a rule in a store of 5,000 or 50,000 objects (the automatic-rule path: an equivalence search over
// every stored object, then the insert; and the client path, which also rebuilds the tables).
//
// Targets, as ratios within one run:
// - encode + upload-parse of 10,000 rules costs at most 12x that of 1,000 rules, and stays within 50 ms;
// - insertNewObject at 50,000 objects costs at most 2x that at 5,000 (a dictionary insert); the equivalence
//   search that precedes it is linear (at most 10x per object visited; memory locality makes it worse today);
// - the client path at 50,000 objects re-encodes every rule, so it scales with the encoding;
// - client inserts (BM_ClientInsertStream/<rules>/<inserts per pass>, the kernel's parse included): the
//   daemon's loop rebuilds and uploads once per pass, so under a stream that keeps it busy (a pass reads up
//   to 1 MiB of requests per client, about 3,000 one-rule inserts; …/4096) one insert at 10,000 rules costs
//   at most 3x one at 1,000 (2,048 a pass gave 3.9x, 64 about 20x). An insert alone in its pass (…/1)
//   still pays a whole rebuild and scales with it (about 30x).
// - a rule for every application inserted alone (BM_GlobalInsertScales) takes at most 2 ms at 100,000 rules:
//   the kernel rebuilds the global tables alone, from the global rules' blocks.

#include "FWDKernelRuleTables.h"
#include "FWDSettings.h"
#include "FWRuleDaemonExtensions.h"

#include "FWKExecutable.h"
#include "FWKRuleTables.h"
#include "FWKernelInterface.h"
#include "qvkern.h"

#include "../FWKernelExtension/tests/RuleBufferBuilder.h"

#include "FWRemoteEndpoint.h"

#include "kernel/Malloc.h"
#include "kernel/ThreadContext.h"
#include "kernel/sim/SimProcessWorld.h"

#include "foundation/Date.h"
#include "foundation/RunLoop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace {

constexpr pid_t kDaemon = 100;
constexpr KPI::user_addr_t kGlobalAddress = 0x10000000;
constexpr KPI::user_addr_t kExecutableAddress = 0x40000000;
constexpr KPI::user_addr_t kReplacementGlobalAddress = 0x70000000;

// A rule set like a long-used configuration: most rules name an application (one application per 20 rules),
// one in 50 applies to every application; address ranges of both families, ports, protocols, owners and
// actions mixed. (Every executable's kernel table holds a copy of the global rules, so the kernel's parse
// grows with global ranges times executables.)
QList<FWRuleRef> makeRules(long count, unsigned seed = 7)
{
    std::mt19937 random(seed);
    QList<FWRuleRef> rules;
    rules.reserve(count);
    for (long i = 0; i < count; ++i) {
        QString addresses;
        switch (random() % 4) {
        case 0:
            addresses = QStringLiteral("2001:db8:%1::/48").arg(random() % 0xFFFF, 0, 16);
            break;
        case 1:
            addresses = QStringLiteral("10.%1.%2.0/24, 192.0.2.%3").arg(random() % 256).arg(random() % 256).arg(random() % 256);
            break;
        default:
            addresses = QStringLiteral("10.%1.%2.%3").arg(random() % 256).arg(random() % 256).arg(random() % 256);
        }
        FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(
            FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(addresses),
            random() % 4 ? FWRuleDirectionOutgoing : FWRuleDirectionIncoming);
        rule->setUserID(random() % 3 ? std::optional<quint32>(501) : std::nullopt);
        rule->setAction(random() % 2 ? FWRuleFilterActionAllow : FWRuleFilterActionDeny);
        if (random() % 50)
            rule->setProcessPath(
                QStringLiteral("/Applications/App%1.app/Contents/MacOS/App%1").arg(random() % std::max(1L, count / 20)));
        if (random() % 3 == 0)
            rule->setPortRange({quint64(random() % 2 ? 443 : 80), 1});
        rule->setProtocol(random() % 2 ? 6 : 0);
        rule->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(quint64(i + 1), 1));
        rules.append(rule);
    }
    return rules;
}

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

    void upload(const QByteArray& global, const QByteArray& perExecutable)
    {
        FWKRuleTableUpload record = FWKTest::mapRuleBuffers(
            m_daemon, kGlobalAddress, std::vector<uint8_t>(global.begin(), global.end()), kExecutableAddress,
            std::vector<uint8_t>(perExecutable.begin(), perExecutable.end()));
        KPI::ThreadContext::ProcessScope scope(kDaemon);
        FWKUploadAndCommitRuleTables(&record, nullptr);
    }

    KPI::OSMallocTag tag() const { return m_tag; }

    void replace(const std::optional<QByteArray>& global, const QByteArray& keys, const QByteArray& perExecutable)
    {
        const FWKRuleTableUpload mapped = FWKTest::mapRuleBuffers(
            m_daemon, kGlobalAddress, std::vector<uint8_t>(keys.begin(), keys.end()), kExecutableAddress,
            std::vector<uint8_t>(perExecutable.begin(), perExecutable.end()));
        FWKRuleTableReplacement record{mapped.globalAddress, mapped.globalLength, mapped.executableAddress,
                                       mapped.executableLength, 0, 0, 0};
        if (global) {
            record.flags = kFWKReplaceGlobalTables;
            if (!global->isEmpty()) {
                m_daemon->mapMemory(kReplacementGlobalAddress, std::vector<uint8_t>(global->begin(), global->end()),
                                    false);
                record.globalAddress = kReplacementGlobalAddress;
                record.globalLength = uint32_t(global->size());
            }
        }
        KPI::ThreadContext::ProcessScope scope(kDaemon);
        if (FWKReplaceExecutableRuleTables(&record, nullptr) != KPI::kIOReturnSuccess)
            throw std::runtime_error("the kernel refused the replacement");
    }

private:
    KPI::SimProcessWorld m_world;
    KPI::SimProcess* m_daemon = nullptr;
    KPI::OSMallocTag m_tag = nullptr;
};

Kernel& kernel()
{
    static Kernel k;
    return k;
}

void setUpStore()
{
    FWDSettings::hooks() = {};
    FWDSettings::setShared(NS::make<FWDSettings>());
}

void BM_EncodeRuleTables(benchmark::State& state)
{
    setUpStore();
    const QList<FWRuleRef> rules = makeRules(state.range(0));
    qsizetype bytes = 0;
    for (auto _ : state) {
        FWDKernelRuleTableBuffers buffers = FWDBuildKernelRuleTables(rules);
        bytes = buffers.global.size() + buffers.perExecutable.size();
        benchmark::DoNotOptimize(buffers);
    }
    state.counters["bytes"] = double(bytes);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeRuleTables)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_EncodeAndUploadParse(benchmark::State& state)
{
    setUpStore();
    const QList<FWRuleRef> rules = makeRules(state.range(0));
    for (auto _ : state) {
        FWDKernelRuleTableBuffers buffers = FWDBuildKernelRuleTables(rules);
        kernel().upload(buffers.global, buffers.perExecutable);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeAndUploadParse)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The store as automatic rules use it: look for an equivalent rule (a linear search that stops at the first
// match; here none matches)...
void BM_StoreEquivalenceSearch(benchmark::State& state)
{
    setUpStore();
    NS::Ref<FWDSettings> store = FWDSettings::shared();
    for (const FWRuleRef& rule : makeRules(state.range(0)))
        store->addObjectWithNewIdentifier(rule);
    const QList<FWRuleRef> fresh = makeRules(1024, 99);
    qsizetype next = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(store->ruleEquivalentTo(fresh[next++ % fresh.size()].get()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StoreEquivalenceSearch)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// ... then store it under a new identifier and log the insertion.
void BM_StoreInsertNewObject(benchmark::State& state)
{
    setUpStore();
    NS::Ref<FWDSettings> store = FWDSettings::shared();
    for (const FWRuleRef& rule : makeRules(state.range(0)))
        store->addObjectWithNewIdentifier(rule);
    const QList<FWRuleRef> fresh = makeRules(1024, 99);
    qsizetype next = 0;
    for (auto _ : state) {
        FWRuleRef rule = std::static_pointer_cast<FWRule>(fresh[next++ % fresh.size()]->copy());
        rule->setModelObjectID(nullptr);
        store->insertNewObject(rule);
        state.PauseTiming();
        store->removeObject(rule);
        store->takeChangesInto(nullptr);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StoreInsertNewObject)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The kernel's memory for rules that each name a program of their own, for any address (as answered alerts
// make them, loopback copies included), encoded by the daemon: uploaded whole (…/0), or each program's table
// replaced on its own, as one answered alert after another does it (…/1). "kernel_bytes_per_rule" (the
// extension's allocations, their headers included, over the rules), "blocks_per_rule".
void BM_KernelMemoryOfProgramRules(benchmark::State& state)
{
    setUpStore();
    QList<FWRuleRef> rules;
    for (long i = 0; i < state.range(0); ++i) {
        FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointAny(), FWRuleDirectionOutgoing);
        rule->setUserID(501);
        rule->setAction(FWRuleFilterActionAllow);
        rule->setProcessPath(QStringLiteral("/opt/many/app%1").arg(i));
        rule->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(quint64(i + 1), 1));
        rules.append(rule);
    }
    const FWDKernelRuleTableBuffers buffers = FWDBuildKernelRuleTables(rules);
    kernel().upload({}, {});
    const KPI::OSMallocStats before = KPI::OSMallocAccounting::stats(kernel().tag());
    for (auto _ : state) {
        if (state.range(1) == 0) {
            kernel().upload(buffers.global, buffers.perExecutable);
            continue;
        }
        for (const FWRuleRef& rule : rules) {
            const QByteArray key = rule->processPath().toUtf8();
            QByteArray keys(2, '\0');
            keys[0] = char(key.size() & 0xff);
            keys[1] = char(key.size() >> 8);
            keys += key;
            kernel().replace(std::nullopt, keys, FWDBuildKernelRuleTables({rule}).perExecutable);
        }
    }
    const KPI::OSMallocStats after = KPI::OSMallocAccounting::stats(kernel().tag());
    // Each block also costs its header (16 bytes) and malloc's own (about 16).
    state.counters["kernel_bytes_per_rule"] =
        (double(after.bytesInUse - before.bytesInUse) + 32.0 * double(after.blocksInUse - before.blocksInUse)) /
        double(state.range(0));
    state.counters["blocks_per_rule"] = double(after.blocksInUse - before.blocksInUse) / double(state.range(0));
    kernel().upload({}, {});
}
BENCHMARK(BM_KernelMemoryOfProgramRules)->Args({10000, 0})->Args({10000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

// A client's insert: store, log, rebuild and encode every table (no kernel here), post.
void BM_StoreInsertModelObjects(benchmark::State& state)
{
    setUpStore();
    NS::Ref<FWDSettings> store = FWDSettings::shared();
    for (const FWRuleRef& rule : makeRules(state.range(0)))
        store->addObjectWithNewIdentifier(rule);
    const QList<FWRuleRef> fresh = makeRules(64, 99);
    qsizetype next = 0;
    for (auto _ : state) {
        FWRuleRef rule = std::static_pointer_cast<FWRule>(fresh[next++ % fresh.size()]->copy());
        rule->setModelObjectID(nullptr);
        store->insertModelObjects({rule}, nullptr);
        state.PauseTiming();
        store->removeObject(rule);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StoreInsertModelObjects)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Client inserts as the daemon serves them: each an insertModelObjects of one rule, `burst` of them read and
// served within one pass of the run loop, whose end rebuilds the tables once and has the kernel parse them.
// Time per insert.
void BM_ClientInsertStream(benchmark::State& state)
{
    setUpStore();
    FWDSettings::hooks().coalesceUploads = true;
    FWDSettings::hooks().uploadRuleTables = [](const QByteArray& global, const QByteArray& perExecutable) {
        kernel().upload(global, perExecutable);
    };
    NS::Ref<FWDSettings> store = FWDSettings::shared();
    for (const FWRuleRef& rule : makeRules(state.range(0)))
        store->addObjectWithNewIdentifier(rule);
    const long burst = state.range(1);
    const QList<FWRuleRef> fresh = makeRules(256, 99);
    NS::RunLoop* loop = NS::RunLoop::current();
    qsizetype next = 0;
    for (auto _ : state) {
        QList<FWRuleRef> inserted;
        loop->perform({NS::DefaultRunLoopMode}, [&] {
            for (long i = 0; i < burst; ++i) {
                FWRuleRef rule = std::static_pointer_cast<FWRule>(fresh[next++ % fresh.size()]->copy());
                rule->setModelObjectID(nullptr);
                store->insertModelObjects({rule}, nullptr);
                inserted.append(rule);
            }
        });
        loop->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
        state.PauseTiming();
        if (store->kernelUploadPending())
            state.SkipWithError("the pass ended without its upload");
        for (const FWRuleRef& rule : inserted)
            store->removeObject(rule);
        store->takeChangesInto(nullptr);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * burst);
    state.counters["per_insert"] = benchmark::Counter(double(state.iterations() * burst),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    FWDSettings::hooks() = {};
}
BENCHMARK(BM_ClientInsertStream)
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({1000, 64})
    ->Args({10000, 64})
    ->Args({1000, 4096})
    ->Args({10000, 4096})
    ->Unit(benchmark::kMillisecond);

// The daemon's store wired to the kernel as fwd wires it: uploads coalesced per pass, executables' tables
// replaced one by one where a change touches only them.
class LoneInserts {
public:
    explicit LoneInserts(long rules)
    {
        setUpStore();
        FWDSettings::hooks().coalesceUploads = true;
        FWDSettings::hooks().uploadRuleTables = [](const QByteArray& global, const QByteArray& perExecutable) {
            kernel().upload(global, perExecutable);
        };
        FWDSettings::hooks().replaceRuleTables = [](const std::optional<QByteArray>& global, const QByteArray& keys,
                                                    const QByteArray& blocks) { kernel().replace(global, keys, blocks); };
        m_store = FWDSettings::shared();
        for (const FWRuleRef& rule : makeRules(rules))
            m_store->addObjectWithNewIdentifier(rule);
        m_store->updateKernelTables();
        m_store->uploadPendingKernelTables();
        m_store->takeChangesInto(nullptr);
        // Rules of applications that have rules in both stores (one in 50 makeRules gives is for every
        // application instead).
        for (const FWRuleRef& rule : makeRules(4096, 99))
            (rule->matchesAllApps() ? m_global : m_perApplication).append(rule);
    }
    ~LoneInserts() { FWDSettings::hooks() = {}; }

    // One insert alone in its pass of the run loop, with the kernel's work; false when the pass left the
    // upload undone.
    bool insert(bool global)
    {
        const QList<FWRuleRef>& fresh = global ? m_global : m_perApplication;
        FWRuleRef rule = std::static_pointer_cast<FWRule>(fresh[m_next++ % fresh.size()]->copy());
        rule->setModelObjectID(nullptr);
        NS::RunLoop* loop = NS::RunLoop::current();
        loop->perform({NS::DefaultRunLoopMode}, [&] { m_store->insertModelObjects({rule}, nullptr); });
        loop->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
        m_inserted.append(rule);
        return !m_store->kernelUploadPending();
    }

    // Deletes what was inserted, in one pass (not measured).
    void undo()
    {
        FWDSettings::IdentifierSet identifiers;
        for (const FWRuleRef& rule : m_inserted)
            identifiers.append(rule->modelObjectID());
        m_inserted.clear();
        m_store->deleteModelObjects(identifiers, nullptr);
        m_store->uploadPendingKernelTables();
        m_store->takeChangesInto(nullptr);
    }

private:
    NS::Ref<FWDSettings> m_store;
    QList<FWRuleRef> m_perApplication;
    QList<FWRuleRef> m_global;
    QList<FWRuleRef> m_inserted;
    qsizetype m_next = 0;
};

// Time per insert: BM_LoneInsert/<rules>/<1: a rule for every application>.
void BM_LoneInsert(benchmark::State& state)
{
    LoneInserts inserts(state.range(0));
    for (auto _ : state) {
        if (!inserts.insert(state.range(1) != 0))
            state.SkipWithError("the pass ended without its upload");
        state.PauseTiming();
        inserts.undo();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoneInsert)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (long global : {0, 1})
            for (long rules : {1000L, 10000L, 100000L})
                if (rules < 100000 || !std::getenv("FW_BENCH_SMOKE"))
                    b->Args({rules, global});
    })
    ->Unit(benchmark::kMicrosecond);

// The kernel's part of a global rule's change at 100,000 rules of the mix (2,000 of them global): the global
// tables replaced from their buffer, parse, build and commit.
void BM_GlobalTablesReplacement(benchmark::State& state)
{
    setUpStore();
    QList<FWRuleRef> rules = makeRules(state.range(0));
    FWDKernelRuleTableMirror mirror;
    mirror.rebuild(rules);
    const FWDKernelRuleTableBuffers all = mirror.encodeAll();
    kernel().upload(all.global, all.perExecutable);
    const QByteArray global = mirror.encodeGlobal();
    for (auto _ : state)
        kernel().replace(global, {}, {});
    state.counters["global_bytes"] = double(global.size());
}
// 1,000 rules, and 100,000 but in the test suite's smoke run (a store of them takes seconds to set up).
void smallAndLarge(benchmark::internal::Benchmark* b)
{
    b->Arg(1000);
    if (!std::getenv("FW_BENCH_SMOKE"))
        b->Arg(100000);
}
BENCHMARK(BM_GlobalTablesReplacement)->Apply(smallAndLarge)->Unit(benchmark::kMicrosecond);

// The daemon's part: the global buffer from the held rules.
void BM_EncodeGlobal(benchmark::State& state)
{
    setUpStore();
    FWDKernelRuleTableMirror mirror;
    mirror.rebuild(makeRules(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(mirror.encodeGlobal());
}
BENCHMARK(BM_EncodeGlobal)->Apply(smallAndLarge)->Unit(benchmark::kMicrosecond);

// Mean time of `count` lone inserts of applications' rules, or of rules for every application (the store left
// as it was after each).
double loneInsertSeconds(LoneInserts& inserts, int count, bool global = false)
{
    double seconds = 0;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!inserts.insert(global))
            return -1.0;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        inserts.undo();
    }
    return seconds / count;
}

void BM_LoneInsertScales(benchmark::State& state)
{
    double ratio = 0;
    for (auto _ : state) {
        double best[2] = {1e9, 1e9};
        for (int round = 0; round < 2; ++round) {
            {
                LoneInserts small(1000);
                best[0] = std::min(best[0], loneInsertSeconds(small, 300));
            }
            {
                LoneInserts large(10000);
                best[1] = std::min(best[1], loneInsertSeconds(large, 300));
            }
        }
        if (best[0] <= 0 || best[1] <= 0) {
            state.SkipWithError("a pass ended without its upload");
            return;
        }
        ratio = best[1] / best[0];
        state.counters["insert_1000_us"] = best[0] * 1e6;
        state.counters["insert_10000_us"] = best[1] * 1e6;
    }
    state.counters["ratio_10000_to_1000"] = ratio;
    state.counters["meets_goal"] = ratio <= 3.0 ? 1 : 0;
}
BENCHMARK(BM_LoneInsertScales)->Iterations(1)->Unit(benchmark::kMillisecond);

// A rule for every application inserted alone, at 1,000 and 100,000 rules of the mix (20 and 2,000 of them
// global; the smoke run: 10,000): only the global tables are sent and rebuilt, from the global rules' blocks
// the daemon keeps encoded. "insert_<n>_us", "ratio" (100,000 / 1,000); goal: at most 2 ms at 100,000.
void BM_GlobalInsertScales(benchmark::State& state)
{
    const long large = std::getenv("FW_BENCH_SMOKE") ? 10000 : 100000;
    double best[2] = {1e9, 1e9};
    for (auto _ : state) {
        LoneInserts small(1000);
        LoneInserts big(large);
        for (int round = 0; round < 3; ++round) {
            best[0] = std::min(best[0], loneInsertSeconds(small, 100, true));
            best[1] = std::min(best[1], loneInsertSeconds(big, 100, true));
        }
    }
    if (best[0] <= 0 || best[1] <= 0) {
        state.SkipWithError("a pass ended without its upload");
        return;
    }
    state.counters["insert_1000_us"] = best[0] * 1e6;
    state.counters["insert_" + std::to_string(large) + "_us"] = best[1] * 1e6;
    state.counters["ratio"] = best[1] / best[0];
    state.counters["meets_goal"] = best[1] <= 0.002 ? 1 : 0;
    if (best[1] > 0.002)
        state.SetLabel("above target: " + std::to_string(best[1] * 1e3) + " ms at " + std::to_string(large));
}
BENCHMARK(BM_GlobalInsertScales)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
