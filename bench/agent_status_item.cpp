// The status item's meter images and its feed.
//
//   BM_MeterImageCachedVersusBuilt: a cached meter image looked up for a level, against building the same
//     image from scratch (bitmap, drawing), in one run. Counter "cached_per_built": the cost of a look-up as
//     a fraction of a build. Target: at most 0.05 (the menu bar and every visible row of the monitor's list
//     take their meters from the cache ten times a second).
//   BM_UnchangedFeedVersusChanged: the monitor's setTrafficRates:forDates: with the dates already stored
//     (dropped after a few comparisons) against one with a new date (fade restarted, view updated). Counter
//     "unchanged_per_changed". Target: at most 0.5.

#include "FWAStatusItemController.h"
#include "FWTrafficMeter.h"

#include "NullDaemonSession.h"

#include "FWDaemonProxy.h"

#include "appkit/StatusBar.h"
#include "foundation/Clock.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace {

class Session : public NS::Object, public NullDaemonSession {
    NS_OBJECT(Session, NS::Object)
};

template <class F> double secondsPerCall(int rounds, F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        f(i);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_MeterImageCachedVersusBuilt(benchmark::State& state)
{
    double cached = 0, built = 0;
    for (auto _ : state) {
        cached = secondsPerCall(20000, [](int i) {
            benchmark::DoNotOptimize(FWTrafficMeterImage(i & 1, false, false, false, i & 1, (i % 100) / 100.0));
        });
        built = secondsPerCall(200, [](int i) {
            benchmark::DoNotOptimize(FWTrafficMeterCGImage(false, false, false, i & 1, 2.0, (i % 100) / 100.0));
        });
    }
    state.counters["cached_per_built"] = cached / built;
}
BENCHMARK(BM_MeterImageCachedVersusBuilt)->Iterations(3);

void BM_UnchangedFeedVersusChanged(benchmark::State& state)
{
    NS::Clock::useVirtualTime(700000000.0);
    FWSetDaemonProxyForTesting(NS::make<Session>());
    FWAStatusItemController::Environment e;
    e.statusBar = NS::make<NS::StatusBar>();
    e.postNotification = [](const QString&, const QVariantMap&) {};
    auto controller = NS::make<FWAStatusItemController>(e);
    controller->init();
    const QVariantList levels{0.5f, 0.25f};
    double unchanged = 0, changed = 0;
    for (auto _ : state) {
        const QVariantList same{QVariant::fromValue(NS::Date::now()), QVariant::fromValue(NS::Date::now())};
        controller->setTrafficRates(levels, same);
        unchanged = secondsPerCall(20000, [&](int) { controller->setTrafficRates(levels, same); });
        changed = secondsPerCall(20000, [&](int i) {
            const NS::Date now = NS::Date::now().dateByAddingTimeInterval(-(i % 100) * 0.001);
            controller->setTrafficRates(levels, QVariantList{QVariant::fromValue(now), QVariant::fromValue(now)});
        });
    }
    state.counters["unchanged_per_changed"] = unchanged / changed;
    controller.reset();
    FWResetDaemonProxyForTesting();
    NS::Clock::useRealTime();
}
BENCHMARK(BM_UnchangedFeedVersusChanged)->Iterations(3);

} // namespace

NS_DEFINE_CLASS(Session, 0)

BENCHMARK_MAIN();
