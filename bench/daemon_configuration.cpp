// Writing the daemon's configuration file: a snapshot of the store archived, digested and written with a
// file synchronisation, as each coalesced save does on its background queue. The goal is that a save grows
// linearly with the number of rules: a 10,000-rule save costs at most 15 times a 1,000-rule save, measured
// in one run. BM_SaveScalesLinearly reports the ratio and whether the goal is met (meets_goal 1 or 0).
// Known: the binary property-list writer underneath the archiver (libplist 2.2) is not linear in the
// number of archived objects, so the goal is not met yet; the counter shows it without failing the run.

#include "FWDConfiguration.h"
#include "FWDConfigurationArchive.h"
#include "FWDConfigurationEnvironment.h"

#include "FWRemoteEndpoint.h"
#include "FWRule.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace {

NS::Ref<FWDConfiguration> makeConfiguration(int count)
{
    std::mt19937 random(4242);
    const FWRemoteEndpointRef endpoints[] = {
        FWRemoteEndpoint::remoteEndpointAny(),
        FWRemoteEndpoint::remoteEndpointLocalNetwork(),
        FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(QStringLiteral("10.0.0.0/8, 192.0.2.1")),
        FWRemoteEndpoint::remoteEndpointWithHostNames({QStringLiteral("example.com")}),
    };
    auto settings = NS::make<FWDConfiguration>();
    for (int i = 0; i < count; ++i) {
        FWRuleRef rule = FWRule::initWithRemoteEndpoint(endpoints[random() % 4], qint32(random() % 2));
        rule->setProcessPath(QStringLiteral("/usr/bin/app%1").arg(random() % 500));
        rule->setUserID(random() % 2 ? std::optional<quint32>(501) : std::optional<quint32>(0));
        rule->setAction(random() % 2 ? FWRuleFilterActionAllow : FWRuleFilterActionDeny);
        rule->setOrigin(FWRuleOriginAlert);
        if (random() % 3 == 0)
            rule->setPortRange({quint64(random() % 60000), 1 + random() % 100});
        settings->addObjectWithNewIdentifier(rule);
    }
    return settings;
}

struct Files {
    QTemporaryDir dir;
    Files()
    {
        FWDConfigurationEnvironment& env = FWDConfigurationEnvironment::shared();
        env.configurationFolderPath = dir.path() + QStringLiteral("/config");
        env.configurationFilePath = env.configurationFolderPath + QStringLiteral("/Configuration.fwconfig");
        env.secondFolderPath = dir.path() + QStringLiteral("/daemon");
    }
};

double saveSeconds(const FWDConfiguration& settings, const QString& path)
{
    const auto start = std::chrono::steady_clock::now();
    const bool ok = FWDWriteSettingsArchive(*settings.copyForArchiving(), path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? seconds : -1.0;
}

void BM_SaveConfiguration(benchmark::State& state)
{
    Files files;
    NS::Ref<FWDConfiguration> settings = makeConfiguration(int(state.range(0)));
    const QString path = FWDConfigurationEnvironment::shared().configurationFilePath;
    for (auto _ : state) {
        if (saveSeconds(*settings, path) < 0) {
            state.SkipWithError("the save failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveConfiguration)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SaveScalesLinearly(benchmark::State& state)
{
    Files files;
    NS::Ref<FWDConfiguration> small = makeConfiguration(1000);
    NS::Ref<FWDConfiguration> large = makeConfiguration(10000);
    const QString path = FWDConfigurationEnvironment::shared().configurationFilePath;
    double ratio = 0;
    for (auto _ : state) {
        double best[2] = {1e9, 1e9};
        for (int round = 0; round < 2; ++round) {
            best[0] = std::min(best[0], saveSeconds(*small, path));
            best[1] = std::min(best[1], saveSeconds(*large, path));
        }
        if (best[0] <= 0 || best[1] <= 0) {
            state.SkipWithError("the save failed");
            return;
        }
        ratio = best[1] / best[0];
    }
    state.counters["ratio_10000_to_1000"] = ratio;
    state.counters["meets_goal"] = ratio <= 15.0 ? 1 : 0;
}
BENCHMARK(BM_SaveScalesLinearly)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
