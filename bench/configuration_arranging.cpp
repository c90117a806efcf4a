// Arranging the configuration app's rules table: filtering by scope, visibility and search, grouping by
// custom name and process, sorting with the display contexts' comparators, numbering the row colours.
// Rules are the app's proxies over shared rules, spread as a real configuration spreads them: four rules per
// program, every tenth program's rules under a custom name, a fixed number of rules for any process.
//   BM_Arrange/N              one arrangement of N rules in the rules scope, sorted by name (the default)
//   BM_ArrangePrecedence/N    the same in the order of precedence, shown per process
//   BM_ArrangeSearch/N        with a search over every field ("tool-1", which also brings the rules for any
//                             process)
//   BM_ScalesLinearly         all three at 1,000 and 10,000 rules in one run: "*_ratio_10000_to_1000" (goal:
//                             at most 15 each, i.e. no step that compares every rule with every other);
//                             "meets_goal" 1 or 0
// Figures are elapsed time, best of a few rounds where ratios are taken.

#include "FWCCoreRuleProxy.h"
#include "FWCDestination.h"
#include "FWCRulesArrangement.h"
#include "NullDaemonSession.h"

#include "FWDaemonProxy.h"

#include "foundation/Date.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

NS::Ref<FWCRule> proxy(double created)
{
    auto rule = NS::make<FWCCoreRuleProxy>();
    rule->initWithModelObjectIdentifier(QVariant());
    rule->setApproved(true);
    rule->setCreationDate(QVariant::fromValue(NS::Date(created)));
    return rule;
}

QList<NS::Ref<FWCRule>> configuration(int count)
{
    QList<NS::Ref<FWCRule>> rules;
    for (int i = 0; i < 16 && rules.size() < count; ++i) {
        auto rule = proxy(i);
        rule->setAction(i % 2 ? FWCRuleActionDeny : FWCRuleActionAllow);
        rule->setPortRange(NS::Range{quint64(1000 + i * 10), quint64(1 + i)});
        rules.append(rule);
    }
    for (int program = 0; rules.size() < count; ++program) {
        const QString path = QStringLiteral("/usr/bin/tool-%1").arg(program);
        const auto host = FWCDestination::destinationWithHostnames({QStringLiteral("www.site%1.example.org").arg(program % 97)});
        for (int k = 0; k < 4 && rules.size() < count; ++k) {
            auto rule = proxy(double(rules.size()));
            rule->setProcessPath(path);
            rule->setAction(k == 2 ? FWCRuleActionDeny : FWCRuleActionAllow);
            if (program % 10 == 0)
                rule->setCustomRuleName(QStringLiteral("Suite %1").arg(program / 100));
            if (k == 1 || k == 3) {
                rule->setPortRange(NS::Range{443, 1});
                rule->setDestination(host);
            } else if (k == 2) {
                rule->setPortRange(NS::Range{80, 10});
            }
            rules.append(rule);
        }
    }
    return rules;
}

struct Session {
    Session() { FWSetDaemonProxyForTesting(std::make_shared<NullDaemonSession>()); }
    ~Session() { FWResetDaemonProxyForTesting(); }
};

enum Mode { ByName, ByPrecedence, Search };

NS::Ref<FWCRulesArranger> arrangerFor(const QList<NS::Ref<FWCRule>>& rules, Mode mode)
{
    auto arranger = FWCRulesArranger::arranger();
    const bool precedence = mode == ByPrecedence;
    arranger->rulesController()->setSortDescriptors({NS::SortDescriptor::sortDescriptorWithKey(
        precedence ? QStringLiteral("sortByPrecedenceDisplayContext") : QStringLiteral("sortByNameDisplayContext"), true,
        precedence ? QStringLiteral("comparePrecedence:") : QStringLiteral("compareNameAndPrecedence:"))});
    arranger->setRules(rules);
    if (mode == Search)
        arranger->setFilterString(QStringLiteral("tool-1"));
    return arranger;
}

double timedArrangement(FWCRulesArranger& arranger, qsizetype* rows = nullptr)
{
    const double start = seconds();
    arranger.rearrangeRules();
    const double elapsed = seconds() - start;
    if (rows)
        *rows = arranger.arrangedRuleDisplayContexts().size();
    return elapsed;
}

void runMode(benchmark::State& state, Mode mode)
{
    Session session;
    const auto rules = configuration(int(state.range(0)));
    auto arranger = arrangerFor(rules, mode);
    qsizetype rows = 0;
    for (auto _ : state)
        state.SetIterationTime(timedArrangement(*arranger, &rows));
    state.counters["rows"] = double(rows);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Arrange(benchmark::State& state) { runMode(state, ByName); }
void BM_ArrangePrecedence(benchmark::State& state) { runMode(state, ByPrecedence); }
void BM_ArrangeSearch(benchmark::State& state) { runMode(state, Search); }
BENCHMARK(BM_Arrange)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrangePrecedence)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrangeSearch)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ScalesLinearly(benchmark::State& state)
{
    Session session;
    const auto small = configuration(1000), large = configuration(10000);
    const char* names[] = {"arrange_ratio_10000_to_1000", "precedence_ratio_10000_to_1000", "search_ratio_10000_to_1000"};
    double ratios[3] = {0, 0, 0};
    for (auto _ : state) {
        double total = 0;
        for (int mode = 0; mode < 3; ++mode) {
            auto smallArranger = arrangerFor(small, Mode(mode)), largeArranger = arrangerFor(large, Mode(mode));
            double bestSmall = 1e9, bestLarge = 1e9;
            for (int round = 0; round < 3; ++round) {
                bestSmall = std::min(bestSmall, timedArrangement(*smallArranger));
                bestLarge = std::min(bestLarge, timedArrangement(*largeArranger));
            }
            ratios[mode] = bestLarge / bestSmall;
            total += bestLarge;
        }
        state.SetIterationTime(total);
    }
    bool meets = true;
    for (int mode = 0; mode < 3; ++mode) {
        state.counters[names[mode]] = ratios[mode];
        meets = meets && ratios[mode] <= 15;
    }
    state.counters["meets_goal"] = meets ? 1 : 0;
}
BENCHMARK(BM_ScalesLinearly)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
