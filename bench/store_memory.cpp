// The memory a store of rules takes in the daemon and in the configuration app, and how loading it scales.
// The same rules (many programs, a third with an address set, ports varied) at 10,000 and 100,000:
//   - the daemon: its configuration file read and made the live store, as a start does; the heap the store
//     holds afterwards, and the processor time of the load;
//   - the app: its document opened over an in-memory daemon session that holds the rules; the heap the open
//     document holds (the session's own rules are not counted).
// Both against the size of the rules' own fields (their numbers, and their texts at two bytes a character).
//   BM_StoreMemory  "fwd_bytes_per_rule_10000|100000", "app_bytes_per_rule_10000|100000",
//                   "field_bytes_per_rule",
//                   "fwd_to_fields_10000|100000", "app_to_fields_10000|100000": memory per rule over the fields;
//                   "memory_meets_goal" 1 or 0: each program at most a few KB a rule (4 KB) at both sizes, and
//                   growing linearly (per rule at 100,000 within 1.25 times that at 10,000);
//                   "load_ratio_100000_to_10000" and "load_meets_goal" 1 or 0: the ratio at most 12;
//                   "meets_goal": both goals met.

#include "ProcessMemory.h"

#include "FWDConfiguration.h"
#include "FWDConfigurationArchive.h"
#include "FWDConfigurationEnvironment.h"
#include "FWDLiveStore.h"
#include "FWDSettings.h"

#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCDocument.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWIPAddressSet.h"
#include "FWRemoteEndpoint.h"
#include "FWRule.h"
#include "QVModelObjectContext.h"

#include "foundation/UserDefaults.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {


double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

QList<FWRuleRef> makeRules(int count)
{
    QList<FWRuleRef> rules;
    for (int i = 0; i < count; ++i) {
        FWRuleRef rule = FWRule::initWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointAny(), FWRuleDirectionOutgoing);
        rule->setProcessPath(QStringLiteral("/usr/local/bin/program-%1").arg(i));
        rule->setUserID(quint32(::getuid()));
        rule->setAction(i % 3 ? FWRuleFilterActionAllow : FWRuleFilterActionDeny);
        rule->setOrigin(FWRuleOriginAlert);
        if (i % 3 == 0)
            rule->setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(
                QStringLiteral("192.0.2.%1, 10.0.0.0/8").arg(i % 250)));
        if (i % 4 == 0)
            rule->setPortRange({quint64(1000 + i % 5000), 1});
        rule->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(quint64(i + 1), 1));
        rules.append(rule);
    }
    return rules;
}

// The rule's own fields: its numbers (about 64 bytes of them) and its texts, two bytes a character.
double fieldBytes(const FWRule& rule)
{
    qsizetype text = rule.processPath().size() + rule.viaProcessPath().size() + rule.moduleName().size() +
                     rule.customName().size() + rule.customHelpText().size() + rule.factoryHelpText().size();
    if (const FWRemoteEndpointRef endpoint = rule.remoteEndpoint())
        text += endpoint->description().size(); // its addresses or names as written
    return 64.0 + 2.0 * double(text);
}

struct Measure {
    double fwdBytes = 0;
    double appBytes = 0;
    double loadSeconds = 0;
    double fields = 0;
    bool ok = false;
};

// The daemon's configuration files in a folder of their own while it exists, with `count` of the rules
// written to the main file (`fields` gets their fields' bytes).
class ConfigurationFolder {
public:
    ConfigurationFolder() : m_saved(env())
    {
        env().configurationFolderPath = m_dir.path() + QStringLiteral("/config");
        env().configurationFilePath = env().configurationFolderPath + QStringLiteral("/Configuration.fwconfig");
        env().secondFolderPath = m_dir.path() + QStringLiteral("/daemon");
        env().factoryResourcePath.clear();
    }
    ~ConfigurationFolder() { env() = m_saved; }
    static FWDConfigurationEnvironment& env() { return FWDConfigurationEnvironment::shared(); }
    bool writeRules(int count, double* fields = nullptr)
    {
        const QList<FWRuleRef> rules = makeRules(count);
        auto settings = NS::make<FWDConfiguration>();
        for (const FWRuleRef& rule : rules) {
            if (fields)
                *fields += fieldBytes(*rule);
            settings->addModelObject(rule);
        }
        return FWDWriteSettingsArchive(*settings, env().configurationFilePath);
    }

private:
    QTemporaryDir m_dir;
    FWDConfigurationEnvironment m_saved;
};

Measure measure(int count)
{
    Measure m;
    ConfigurationFolder folder;
    FWDConfigurationEnvironment& env = ConfigurationFolder::env();
    if (!folder.writeRules(count, &m.fields))
        return m;
    // The daemon: the file read and made the live store.
    {
        malloc_trim(0);
        const size_t before = fwbench::heapInUse();
        const double start = threadSeconds();
        NS::Ref<FWDSettings> store;
        if (NS::Ref<FWDConfiguration> loaded = FWDReadSettingsArchive(env.configurationFilePath, false, nullptr))
            store = FWDSettingsFromConfiguration(*loaded);
        m.loadSeconds = threadSeconds() - start;
        const size_t after = fwbench::heapInUse();
        m.fwdBytes = after > before ? double(after - before) : 0;
        m.ok = store && store->modelObjects().size() >= count;
    }
    // The app: its document over a session that holds the rules.
    {
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("AutosaveChanges"));
        auto session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        for (const FWRuleRef& rule : makeRules(count))
            session->stored.append(rule);
        FWSetDaemonProxyForTesting(session);
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
        FWCCoreModelSupport::Environment e;
        e.session = [session]() -> NS::Ref<FWDaemonProtocol> { return session; };
        malloc_trim(0);
        const size_t before = fwbench::heapInUse();
        auto bridge = FWCCoreModelSupport::makeSharedInstance(e);
        auto adapter = NS::make<FWCCoreAdapter>();
        adapter->initWithBridge(bridge);
        auto document = NS::make<FWCDocument>(adapter);
        const size_t after = fwbench::heapInUse();
        m.appBytes = after > before ? double(after - before) : 0;
        m.ok = m.ok && document->modelObjectContext()->countOfRegisteredObjects() >= count;
        document.reset();
        adapter.reset();
        FWCCoreModelSupport::resetSharedInstanceForTesting();
        FWResetDaemonProxyForTesting();
    }
    return m;
}

void BM_StoreMemory(benchmark::State& state)
{
    Measure small, large;
    for (auto _ : state) {
        small = measure(10000);
        large = measure(100000);
    }
    if (!small.ok || !large.ok) {
        state.SkipWithError("a store did not load whole in the daemon or in the app");
        return;
    }
    const double fields = large.fields / 100000.0;
    const double perRule[2][2] = {{small.fwdBytes / 1e4, large.fwdBytes / 1e5},
                                  {small.appBytes / 1e4, large.appBytes / 1e5}};
    bool memoryGoal = true;
    for (int program = 0; program < 2; ++program) {
        const std::string name = program == 0 ? "fwd" : "app";
        state.counters[name + "_bytes_per_rule_10000"] = perRule[program][0];
        state.counters[name + "_bytes_per_rule_100000"] = perRule[program][1];
        state.counters[name + "_to_fields_10000"] = perRule[program][0] / fields;
        state.counters[name + "_to_fields_100000"] = perRule[program][1] / fields;
        memoryGoal = memoryGoal && perRule[program][0] <= 4096.0 && perRule[program][1] <= 4096.0 &&
                     perRule[program][1] <= 1.25 * perRule[program][0];
    }
    state.counters["field_bytes_per_rule"] = fields;
    state.counters["memory_meets_goal"] = memoryGoal ? 1 : 0;
    const double ratio = large.loadSeconds / small.loadSeconds;
    state.counters["load_ratio_100000_to_10000"] = ratio;
    state.counters["load_meets_goal"] = ratio <= 12.0 ? 1 : 0;
    state.counters["meets_goal"] = ratio <= 12.0 && memoryGoal ? 1 : 0;
}
BENCHMARK(BM_StoreMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the daemon's save of a large store costs beyond the store: the store loaded from its file as a start
// makes it (the same rules as above, 100,000 of them; the smoke run: 10,000), then saved as the daemon saves:
// a snapshot (a copy of every object, made on the main thread) written to the file (archived and written on a
// background thread).
//   BM_SaveMemory  "store_bytes_per_rule": the live store's heap; "snapshot_bytes_per_rule": the snapshot's;
//                  "save_peak_bytes_per_rule": the process's resident peak during snapshot and write over
//                  its size before; "save_peak_to_store" (goal: at most 1, so that the daemon's peak while it
//                  saves stays within twice its steady size).
void BM_SaveMemory(benchmark::State& state)
{
    const int count = std::getenv("FW_BENCH_SMOKE") ? 10000 : 100000;
    ConfigurationFolder folder;
    FWDConfigurationEnvironment& env = ConfigurationFolder::env();
    double storeBytes = 0, snapshotBytes = 0, peakBytes = 0;
    bool written = false;
    for (auto _ : state) {
        if (!folder.writeRules(count))
            break;
        malloc_trim(0);
        const size_t base = fwbench::heapInUse();
        if (NS::Ref<FWDConfiguration> loaded = FWDReadSettingsArchive(env.configurationFilePath, false, nullptr))
            FWDSettings::setShared(FWDSettingsFromConfiguration(*loaded));
        malloc_trim(0);
        storeBytes = double(fwbench::heapInUse() - base);
        const double residentBefore = fwbench::statusBytes(0, "VmRSS");
        fwbench::resetPeak(0);
        const size_t beforeSnapshot = fwbench::heapInUse();
        NS::Ref<FWDConfiguration> snapshot = FWDLiveStore::shared().snapshot();
        snapshotBytes = double(fwbench::heapInUse() - beforeSnapshot);
        written = snapshot->modelObjects().size() >= count &&
                  FWDWriteSettingsArchive(*snapshot, env.configurationFilePath);
        peakBytes = fwbench::statusBytes(0, "VmHWM") - residentBefore;
        FWDSettings::setShared(NS::make<FWDSettings>());
    }
    if (!written) {
        state.SkipWithError("the store could not be loaded and saved");
        return;
    }
    state.counters["rules"] = count;
    state.counters["store_bytes_per_rule"] = storeBytes / count;
    state.counters["snapshot_bytes_per_rule"] = snapshotBytes / count;
    state.counters["save_peak_bytes_per_rule"] = peakBytes / count;
    const double ratio = peakBytes / storeBytes;
    state.counters["save_peak_to_store"] = ratio;
    if (ratio > 1.0)
        state.SetLabel("above target: the save's peak is " + std::to_string(ratio) + " times the store");
}
BENCHMARK(BM_SaveMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
