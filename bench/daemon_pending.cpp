// Pending connections from the kernel's queue to a verdict, against a queue in memory and a scripted agent
// that answers every attempt it is offered with an allow rule for the host.
//
//   BM_PendingToVerdict: one held connect: the run that leaves it for the agents, the offer, the reply that
//     stores the rule and answers the kernel.
//   BM_HeldConnectBurst/1000: 1000 held connects of 1000 programs answered in one burst (one offer, 1000
//     replies).
//
// Target, as a ratio measured in one run: a connect of the burst costs at most 32 times a single one
// (counter "burst_per_connect_vs_single"). The daemon's own part per reply is constant (the reply finds the
// kernel's processes by identifier, without walking the queue); what grows is the rule store's work, which
// checks and uploads every rule made so far with each reply (about 18-24 times on an idle 8-core machine).

#include "../daemon/tests/FakePendingQueue.h"

#include "FWDPendingRequestProcessor.h"
#include "FWDProcessInfo.h"
#include "FWDRelay.h"
#include "FWDSettings.h"

#include "FWRemoteEndpoint.h"

#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>

#include "FWIPAddressSet.h"

namespace {

const FWDClientContact* const kAgent = reinterpret_cast<const FWDClientContact*>(0x501);

struct Setup {
    fwtest::FakePendingQueue kernel;
    NS::Ref<FWDSettings> store = NS::make<FWDSettings>();
    NS::Ref<FWDPendingRequestProcessor> processor = NS::make<FWDPendingRequestProcessor>();

    Setup()
    {
        NS::Clock::useVirtualTime(800000000.0);
        FWDSettings::hooks() = {};
        FWDSettings::setShared(store);
        FWDSetRelayDelivery([](const QString&, const QVariantMap&, std::optional<quint32>, const FWDClientContact*) {});
        FWDPendingRequestHooks& h = FWDPendingRequestHooksShared();
        h = {};
        kernel.install(h);
        h.activeAgentUserCount = [] { return 1; };
        h.usersWithActiveAgent = [] { return QList<quint32>{501}; };
        h.userIDOfContact = [](const FWDClientContact*) -> std::optional<quint32> { return 501u; };
        FWDProcessInfo::hooks().watchProcess = [](qint32) {};
    }
    ~Setup()
    {
        processor.reset();
        drain();
        FWDSettings::setShared(nullptr);
        FWDSetRelayDelivery(nullptr);
        NS::Clock::useRealTime();
    }
    static void drain() { NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()); }

    // The agent: every attempt offered gets an allow rule for its program and address.
    void answerAll()
    {
        for (const FWConnectionAttemptRef& attempt : processor->pendingConnectionAttempts()) {
            FWRuleRef rule = FWRule::ruleWithRemoteEndpoint(
                FWRemoteEndpoint::remoteEndpointWithIPAddressSet(
                    FWIPAddressSet::addressSetWithAddress(attempt->IPAddress())),
                FWRuleDirectionOutgoing);
            rule->setProcessPath(attempt->processPath());
            rule->setUserID(501u);
            rule->setAction(FWRuleFilterActionAllow);
            rule->setOrigin(FWRuleOriginAlert);
            processor->replyToConnectionAttemptWithIdentifier(attempt->identifier(), 0, rule, attempt->processID(),
                                                              attempt->viaProcessID(), kAgent);
        }
    }
    void hold(quint64 first, int count)
    {
        for (int i = 0; i < count; ++i)
            kernel.add({.identifier = first + quint64(i),
                        .path = QStringLiteral("/opt/prog%1").arg(first + quint64(i)),
                        .address = QStringLiteral("10.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255),
                        .pid = 1000 + i});
    }
    void cycle(quint64 first, int count)
    {
        hold(first, count);
        processor->processPendingRequests(QVariant(1));
        answerAll();
        drain();
    }
};

double secondsOf(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PendingToVerdict(benchmark::State& state)
{
    Setup setup;
    quint64 next = 1;
    for (auto _ : state) {
        setup.cycle(next, 1);
        ++next;
        if (setup.kernel.answers.size() != 1) {
            state.SkipWithError("the connect was not answered");
            return;
        }
        setup.kernel.answers.clear();
        state.PauseTiming();
        // Each connect starts from an empty store, as the burst does.
        setup.store = NS::make<FWDSettings>();
        FWDSettings::setShared(setup.store);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PendingToVerdict);

void BM_HeldConnectBurst(benchmark::State& state)
{
    const int count = int(state.range(0));
    double single = 0;
    {
        Setup setup;
        const int samples = 50;
        for (int i = 0; i < samples; ++i) {
            setup.store = NS::make<FWDSettings>();
            FWDSettings::setShared(setup.store);
            single += secondsOf([&] { setup.cycle(quint64(i) * 10 + 1, 1); });
        }
        single /= samples;
    }
    double burstTotal = 0;
    int bursts = 0;
    for (auto _ : state) {
        Setup setup;
        const double seconds = secondsOf([&] { setup.cycle(1, count); });
        state.SetIterationTime(seconds);
        burstTotal += seconds;
        ++bursts;
        if (setup.kernel.answers.size() != size_t(count) || !setup.kernel.queue.empty()) {
            state.SkipWithError("not every connect was answered");
            return;
        }
    }
    const double perConnect = burstTotal / bursts / count;
    state.counters["burst_per_connect_vs_single"] = perConnect / single;
    state.SetItemsProcessed(int64_t(bursts) * count);
}
BENCHMARK(BM_HeldConnectBurst)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
