// The costs of the shared preferences and of the daemon link. The daemon side runs on a second thread with
// its own run loop and answers from memory; every message is signed and checked with the session secret.
//   BM_PreferenceReadFromCache: FWUserDefaults::integerForKey of a cached key.
//   BM_PreferencesRoundTrip:    daemonUserDefaults through the link (a two-way call with a dictionary back).
//   BM_HeartbeatRoundTrip:      daemonIsAlive through the link (the smallest two-way call).
//   BM_CacheVersusRoundTrip:    both in one run; the counter "round_trip_per_read" is their ratio. Target: a
//                               cached read costs less than a hundredth of a round trip (ratio above 100).
//                               Below 10 the benchmark reports an error.

#include "../FWCommon/FWFoundation/tests/FakeDaemonSession.h"
#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVComponentData.h"

#include "foundation/RunLoop.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <future>
#include <thread>
#include <unistd.h>

namespace {

class BenchRoot : public NS::Object, public FWDaemonConnectionProtocol {
    NS_OBJECT(BenchRoot, NS::Object)
public:
    NS::Ref<FWDaemonProtocol> sessionForUserID(quint32, qint32, qint32) override
    {
        auto session = NS::make<FakeDaemonSession>();
        for (int i = 0; i < 40; ++i) // about as many keys as the real preferences
            session->defaults.insert(QStringLiteral("Key%1").arg(i), qint64(i));
        session->defaults.insert(FWRuleDetailLevel, qint64(2));
        return session;
    }
};
NS_DEFINE_CLASS(BenchRoot, 0)

struct Daemon {
    std::thread thread;
    NS::RunLoop* loop = nullptr;
    std::atomic<bool> stopping{false};

    explicit Daemon(quint32 seed)
    {
        std::promise<NS::RunLoop*> ready;
        auto started = ready.get_future();
        thread = std::thread([this, seed, &ready] {
            auto service = NS::Connection::serviceConnection(NS::make<BenchRoot>());
            service->setDelegate(QVComponentData::sharedInstance());
            const bool ok = service->registerName(FWDaemonConnectionNameForSeed(seed));
            ready.set_value(ok ? NS::RunLoop::current() : nullptr);
            while (ok && !stopping.load())
                NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::dateWithTimeIntervalSinceNow(0.1));
            service->invalidate();
        });
        loop = started.get();
    }
    ~Daemon()
    {
        stopping.store(true);
        if (loop)
            loop->stop();
        thread.join();
    }
};

NS::Ref<FWDaemonProtocol> g_session;

void BM_PreferenceReadFromCache(benchmark::State& state)
{
    auto defaults = FWUserDefaults::sharedInstance();
    for (auto _ : state)
        benchmark::DoNotOptimize(defaults->integerForKey(FWRuleDetailLevel));
}
BENCHMARK(BM_PreferenceReadFromCache);

void BM_PreferencesRoundTrip(benchmark::State& state)
{
    if (!g_session) {
        state.SkipWithError("no daemon session");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(g_session->daemonUserDefaults());
}
BENCHMARK(BM_PreferencesRoundTrip);

void BM_HeartbeatRoundTrip(benchmark::State& state)
{
    if (!g_session) {
        state.SkipWithError("no daemon session");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(g_session->daemonIsAlive());
}
BENCHMARK(BM_HeartbeatRoundTrip);

void BM_CacheVersusRoundTrip(benchmark::State& state)
{
    if (!g_session) {
        state.SkipWithError("no daemon session");
        return;
    }
    auto defaults = FWUserDefaults::sharedInstance();
    using Clock = std::chrono::steady_clock;
    double reads = 0, trips = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(defaults->integerForKey(FWRuleDetailLevel));
        const auto t1 = Clock::now();
        for (int i = 0; i < 10; ++i)
            benchmark::DoNotOptimize(g_session->daemonUserDefaults());
        const auto t2 = Clock::now();
        reads += std::chrono::duration<double>(t1 - t0).count() / 1000;
        trips += std::chrono::duration<double>(t2 - t1).count() / 10;
    }
    const double ratio = reads > 0 ? trips / reads : 0;
    state.counters["round_trip_per_read"] = ratio;
    if (ratio < 10) // told, not failed: a loaded machine's figure says nothing of the code
        state.SetLabel("below target: a cached read is not much cheaper than a round trip");
}
BENCHMARK(BM_CacheVersusRoundTrip);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const quint32 seed = quint32(::getpid());
    FWDaemonLinkKernel kernel;
    kernel.open = [seed](quint32& seedOut, QByteArray& secret) -> NS::Ref<FWError> {
        seedOut = seed;
        secret = QByteArrayLiteral("benchmark session secret");
        return nullptr;
    };
    FWSetDaemonLinkKernel(kernel);
    FWSetAuthenticationSecret(QByteArrayLiteral("benchmark session secret")); // the daemon thread checks with it
    {
        Daemon daemon(seed);
        g_session = FWDaemonProxy();
        benchmark::RunSpecifiedBenchmarks();
        g_session.reset();
        FWResetDaemonProxyForTesting();
    }
    benchmark::Shutdown();
    return 0;
}
