// Sorting rules by their order of precedence, as the daemon does before it numbers the kernel-table entries.

#include "FWRule.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// A mixed rule set: both directions, global and profile rules, three kinds of owner, several endpoint kinds,
// port ranges, protocols, process fields and actions, in a reproducible random order.
std::vector<FWRuleRef> makeRules(size_t count)
{
    std::mt19937 random(12345);
    const FWRemoteEndpointRef endpoints[] = {
        FWRemoteEndpoint::remoteEndpointAny(),
        FWRemoteEndpoint::remoteEndpointLocalNetwork(),
        FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(QStringLiteral("10.0.0.0/8")),
        FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(QStringLiteral("192.0.2.1")),
        FWRemoteEndpoint::remoteEndpointWithHostNames({QStringLiteral("example.com")}),
        FWRemoteEndpoint::remoteEndpointWithDomainNames({QStringLiteral("example.org"), QStringLiteral("example.net")}),
    };
    const auto profile = FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(99, 1);
    std::vector<FWRuleRef> rules;
    rules.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto rule = FWRule::initWithRemoteEndpoint(endpoints[random() % 6], qint32(random() % 2));
        const unsigned owner = random() % 3;
        rule->setUserID(owner == 0 ? std::nullopt : std::optional<quint32>(owner == 1 ? 0 : 501));
        if (random() % 4 == 0)
            rule->setProfileModelObjectID(profile);
        if (random() % 3 == 0)
            rule->setPortRange({quint64(random() % 60000), 1 + random() % 100});
        if (random() % 2 == 0)
            rule->setProtocol(random() % 2 ? 6 : 17);
        if (random() % 2 == 0)
            rule->setProcessPath(QStringLiteral("/usr/bin/app%1").arg(random() % 50));
        if (random() % 5 == 0)
            rule->setViaProcessPath(QStringLiteral("/usr/bin/parent"));
        rule->setOrigin(FWRuleOrigin(random() % 16));
        rule->setAction(FWRuleFilterAction(random() % 4));
        rules.push_back(rule);
    }
    return rules;
}

void BM_SortRulesByPrecedence(benchmark::State& state)
{
    const std::vector<FWRuleRef> rules = makeRules(size_t(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<FWRuleRef> work = rules;
        state.ResumeTiming();
        FWRule::sortRulesByPriority(work);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortRulesByPrecedence)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ComparePriority(benchmark::State& state)
{
    const std::vector<FWRuleRef> rules = makeRules(1024);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rules[i & 1023]->comparePriority(rules[(i * 7 + 1) & 1023].get()));
        ++i;
    }
}
BENCHMARK(BM_ComparePriority);

} // namespace

BENCHMARK_MAIN();
