// The configuration app's analysis of its rules: the covered rules found over the whole configuration, and
// the grouping of suggestions for the rules window. Rules are the app's proxies over shared rules, spread as
// a real configuration spreads them: a few rules per program, a fixed number of rules for any process.
//   BM_Consolidate/N             one analysis of N rules on this thread (a run without a delegate), from the
//                                selection to the last pair
//   BM_GroupSuggestions/N/M      grouping N suggestions by mode M (4 by registrable domain, the default
//                                setting; 0 by summary)
//   BM_ScalesLinearly            both sizes in one run: "consolidate_ratio_10000_to_1000" and
//                                "group_ratio_10000_to_1000" (goal: at most 15 each, i.e. no step that
//                                compares every rule with every other); "meets_goal" 1 or 0
//   BM_MainThreadDuringAnalysis/N  the analysis with a delegate, as the document runs it: "main_thread_ms"
//                                is what the main thread spends before the initializer returns (selection and
//                                reading the compared values), "total_ms" the time until the report arrives
//                                through the main run loop, which turns all the while.
// Figures are elapsed time, best of a few rounds where ratios are taken.

#include "FWCCoreRuleProxy.h"
#include "FWCDestination.h"
#include "FWCRuleConsolidator.h"
#include "FWCSuggestionsGroup.h"
#include "NullDaemonSession.h"

#include "FWDaemonProxy.h"

#include "foundation/Date.h"
#include "foundation/RunLoop.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

NS::Ref<FWCRule> proxy()
{
    auto rule = NS::make<FWCCoreRuleProxy>();
    rule->initWithModelObjectIdentifier(QVariant());
    rule->setApproved(true);
    return rule;
}

// Four rules per program (any port; a port to a host; a denied port range; a twin of the second) and 16
// rules for any process.
QList<NS::Ref<FWCRule>> configuration(int count)
{
    QList<NS::Ref<FWCRule>> rules;
    for (int i = 0; i < 16 && rules.size() < count; ++i) {
        auto rule = proxy();
        rule->setAction(i % 2 ? FWCRuleActionDeny : FWCRuleActionAllow);
        rule->setPortRange(NS::Range{quint64(1000 + i * 10), quint64(1 + i)});
        rules.append(rule);
    }
    for (int program = 0; rules.size() < count; ++program) {
        const QString path = QStringLiteral("/usr/bin/tool-%1").arg(program);
        const auto host = FWCDestination::destinationWithHostnames({QStringLiteral("www.site%1.example.org").arg(program % 97)});
        for (int k = 0; k < 4 && rules.size() < count; ++k) {
            auto rule = proxy();
            rule->setProcessPath(path);
            rule->setAction(k == 2 ? FWCRuleActionDeny : FWCRuleActionAllow);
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

// Suggestions of programs for hosts of a few hundred domains, an address now and then.
QList<NS::Ref<FWCRule>> suggestions(int count)
{
    QList<NS::Ref<FWCRule>> rules;
    for (int i = 0; i < count; ++i) {
        auto rule = proxy();
        rule->setOrigin(6);
        rule->setAction(FWCRuleActionNone);
        rule->setApproved(false);
        rule->setProcessPath(QStringLiteral("/usr/bin/tool-%1").arg(i / 4));
        rule->setPortRange(NS::Range{quint64(i % 3 ? 443 : 80), 1});
        rule->setProtocol(6);
        if (i % 10 == 9)
            rule->setDestination(FWCDestination::destinationWithAddressDisplayString(QStringLiteral("10.%1.%2.1").arg(i / 256 % 256).arg(i % 256)));
        else
            rule->setDestination(FWCDestination::destinationWithHostnames({QStringLiteral("h%1.d%2.example.co.uk").arg(i % 5).arg(i % 300)}));
        rule->setCreationDate(QVariant::fromValue(NS::Date(1000.0 * i)));
        rules.append(rule);
    }
    return rules;
}

double timedConsolidation(const QList<NS::Ref<FWCRule>>& rules, size_t* relations = nullptr)
{
    const double start = seconds();
    auto run = FWCRuleConsolidator::consolidatorWithRules(rules, std::nullopt, 2, {});
    const double elapsed = seconds() - start;
    if (relations) {
        *relations = 0;
        for (const auto& rule : rules)
            if (auto covered = run->rulesCoveringRule(rule))
                *relations += size_t(covered->count());
    }
    return elapsed;
}

double timedGrouping(const QList<NS::Ref<FWCRule>>& rules, qint64 mode, qsizetype* groups = nullptr)
{
    const double start = seconds();
    auto group = FWCSuggestionsGroup::groupWithRules(rules, mode, 2);
    const double elapsed = seconds() - start;
    if (groups)
        *groups = group->groupedSuggestions().size();
    return elapsed;
}

// Summaries (mode 0) read the shared preferences: a daemon session that answers nothing stands in.
struct Session {
    Session() { FWSetDaemonProxyForTesting(std::make_shared<NullDaemonSession>()); }
    ~Session() { FWResetDaemonProxyForTesting(); }
};

void BM_Consolidate(benchmark::State& state)
{
    const auto rules = configuration(int(state.range(0)));
    size_t relations = 0;
    for (auto _ : state)
        state.SetIterationTime(timedConsolidation(rules, &relations));
    state.counters["covered_relations"] = double(relations);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Consolidate)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GroupSuggestions(benchmark::State& state)
{
    Session session;
    const auto rules = suggestions(int(state.range(0)));
    qsizetype groups = 0;
    for (auto _ : state)
        state.SetIterationTime(timedGrouping(rules, state.range(1), &groups));
    state.counters["grouped_suggestions"] = double(groups);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GroupSuggestions)
    ->Args({1000, 4})
    ->Args({10000, 4})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ScalesLinearly(benchmark::State& state)
{
    Session session;
    const auto smallRules = configuration(1000), largeRules = configuration(10000);
    const auto smallSuggestions = suggestions(1000), largeSuggestions = suggestions(10000);
    double consolidateRatio = 0, groupRatio = 0, groupBySummaryRatio = 0;
    for (auto _ : state) {
        double best[6] = {1e9, 1e9, 1e9, 1e9, 1e9, 1e9};
        for (int round = 0; round < 3; ++round) {
            best[0] = std::min(best[0], timedConsolidation(smallRules));
            best[1] = std::min(best[1], timedConsolidation(largeRules));
            best[2] = std::min(best[2], timedGrouping(smallSuggestions, 4));
            best[3] = std::min(best[3], timedGrouping(largeSuggestions, 4));
            best[4] = std::min(best[4], timedGrouping(smallSuggestions, 0));
            best[5] = std::min(best[5], timedGrouping(largeSuggestions, 0));
        }
        consolidateRatio = best[1] / best[0];
        groupRatio = best[3] / best[2];
        groupBySummaryRatio = best[5] / best[4];
        state.SetIterationTime(best[1] + best[3] + best[5]);
    }
    state.counters["consolidate_ratio_10000_to_1000"] = consolidateRatio;
    state.counters["group_ratio_10000_to_1000"] = groupRatio;
    state.counters["group_by_summary_ratio_10000_to_1000"] = groupBySummaryRatio;
    state.counters["meets_goal"] = consolidateRatio <= 15 && groupRatio <= 15 && groupBySummaryRatio <= 15 ? 1 : 0;
}
BENCHMARK(BM_ScalesLinearly)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

class Listener : public FWCRuleConsolidatorDelegate {
public:
    bool reported = false;
    void ruleConsolidatorDidFinishConsolidation(FWCRuleConsolidator*) override { reported = true; }
};

void BM_MainThreadDuringAnalysis(benchmark::State& state)
{
    const auto rules = configuration(int(state.range(0)));
    double mainThread = 0, total = 0;
    long passes = 0;
    for (auto _ : state) {
        auto listener = std::make_shared<Listener>();
        const double start = seconds();
        auto run = FWCRuleConsolidator::consolidatorWithRules(rules, std::nullopt, 2, listener);
        mainThread = seconds() - start;
        passes = 0;
        // The main run loop keeps turning; the report arrives through it.
        while (!listener->reported) {
            NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
            ++passes;
        }
        total = seconds() - start;
        state.SetIterationTime(total);
    }
    state.counters["main_thread_ms"] = mainThread * 1e3;
    state.counters["total_ms"] = total * 1e3;
    state.counters["main_loop_passes"] = double(passes);
}
BENCHMARK(BM_MainThreadDuringAnalysis)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
