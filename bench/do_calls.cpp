// Distributed Objects call costs over a real Unix socket: the server runs its own run loop on a second
// thread, the benchmark thread is the client.
//   BM_TwoWayRoundTrip: one small two-way call (an int32 there and back).
//   BM_OneWayThroughput: batches of one-way calls, each batch closed by one two-way call so that the
//   server's handling of the whole batch is inside the measured time.

#include "distributedobjects/Connection.h"
#include "distributedobjects/Protocol.h"
#include "foundation/RunLoop.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <future>
#include <thread>
#include <unistd.h>

#define BENCH_SERVICE_METHODS(TWOWAY, ONEWAY)                                                                    \
    TWOWAY(qint32, echo, "echo:", qint32)                                                                        \
    ONEWAY(note, "note:", qint32)                                                                                \
    TWOWAY(qint64, total, "total")
NS_PROTOCOL(BenchService, BENCH_SERVICE_METHODS)

class BenchServiceImpl : public NS::Object, public BenchService {
    NS_OBJECT(BenchServiceImpl, NS::Object)
public:
    qint64 sum = 0;
    qint32 echo(qint32 v) override { return v; }
    void note(qint32 v) override { sum += v; }
    qint64 total() override { return sum; }
};
NS_DEFINE_CLASS(BenchServiceImpl, 0)

namespace {

struct Link {
    std::thread serverThread;
    NS::RunLoop* serverLoop = nullptr;
    std::atomic<bool> stopping{false};
    NS::Ref<NS::Connection> client;
    NS::Ref<BenchService> service;

    Link()
    {
        const QString name = QStringLiteral("io.bench.do_calls.%1").arg(::getpid());
        std::promise<NS::RunLoop*> ready;
        auto started = ready.get_future();
        serverThread = std::thread([this, name, &ready] {
            auto service = NS::Connection::serviceConnection(NS::make<BenchServiceImpl>());
            const bool ok = service->registerName(name);
            ready.set_value(ok ? NS::RunLoop::current() : nullptr);
            // A stop that arrives between two runs is not lost: each run ends within 0.1 s to look again.
            while (ok && !stopping.load())
                NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::dateWithTimeIntervalSinceNow(0.1));
            service->invalidate();
        });
        serverLoop = started.get();
        if (serverLoop) {
            client = NS::Connection::connectionWithRegisteredName(name);
            if (client)
                service = BenchService::proxyWithTarget(client->rootProxy());
        }
    }
    ~Link()
    {
        service.reset();
        if (client)
            client->invalidate();
        stopping.store(true);
        if (serverLoop)
            serverLoop->stop();
        serverThread.join();
    }
};

Link* g_link = nullptr;

void BM_TwoWayRoundTrip(benchmark::State& state)
{
    if (!g_link->service) {
        state.SkipWithError("no service");
        return;
    }
    qint32 i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(g_link->service->echo(++i));
}
BENCHMARK(BM_TwoWayRoundTrip);

void BM_OneWayThroughput(benchmark::State& state)
{
    if (!g_link->service) {
        state.SkipWithError("no service");
        return;
    }
    const int batch = int(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            g_link->service->note(1);
        benchmark::DoNotOptimize(g_link->service->total());
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_OneWayThroughput)->Arg(1000);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Link link;
    g_link = &link;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_link = nullptr;
    return 0;
}
