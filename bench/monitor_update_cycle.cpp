// One update cycle of the network monitor's model with 2,000 sockets of 200 processes: a poll of the socket
// list (every socket reports grown running totals, which climb the whole cascade) followed by one tick of
// the one-second clock (histories, reaping, pruning check). The counter vs_walk is the cycle's time over the
// time of walking the same list without applying it, both measured in this run.

#include "FWMConnectionSet.h"
#include "FWMDataModel.h"
#include "FWMLiveDataSource.h"
#include "MonitorBenchmarkSource.h"
#include "FWMPhysicalConnection.h"
#include "FWMSocketListReader.h"
#include "FWMTrafficHistory.h"

#include "FWKernelInterface.h"

#include "foundation/Clock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr int kProcesses = 200;
constexpr int kSocketsPerProcess = 10;

struct Scene {
    Scene()
    {
        source = makeBenchmarkLiveSource();
        source->setIsEnabled(true);
        FWMDataSource::setSharedInstance(source);
        model = FWMDataModel::liveDataModel();
        model->setFilter(nullptr);
        for (int p = 0; p < kProcesses; ++p) {
            FWKSocketConnectionGroup g{};
            for (int s = 0; s < kSocketsPerProcess; ++s) {
                g.socketIdentifier = uint32_t(p * kSocketsPerProcess + s + 1);
                g.count = 1;
                g.protocol = 6;
                FWKSocketConnectionEntry e{};
                e.remoteAddress[0] = 16;
                e.remoteAddress[1] = 2;
                e.remoteAddress[3] = 0xbb;
                e.remoteAddress[4] = 17;
                e.remoteAddress[5] = uint8_t(p);
                e.remoteAddress[6] = uint8_t(s);
                e.remoteAddress[7] = 1;
                e.pid = uint32_t(1000 + p);
                e.kindFlags = 0x01;
                e.tcpState = 6;
                e.direction = 2;
                offsets.push_back(size_t(list.size()) + sizeof g);
                list.append(reinterpret_cast<const char*>(&g), sizeof g);
                list.append(reinterpret_cast<const char*>(&e), sizeof e);
            }
        }
        list.append(QByteArray(64, '\0'));
        cycle(); // every connection exists from here on
    }
    void grow()
    {
        char* data = list.data();
        for (size_t offset : offsets) {
            uint64_t rx;
            std::memcpy(&rx, data + offset, 8);
            rx += 1500;
            std::memcpy(data + offset, &rx, 8);
        }
    }
    void cycle()
    {
        grow();
        FWMReadSocketList(reinterpret_cast<const uint8_t*>(list.constData()), size_t(list.size()), *source);
        NS::Clock::advance(1.0); // the model's clock ticks (histories, reaping) as time passes
    }
    NS::Ref<FWMLiveDataSource> source;
    NS::Ref<FWMDataModel> model;
    QByteArray list;
    std::vector<size_t> offsets;
};

// Kept to the end of the program: the model is not torn down while the program exits.
Scene& scene()
{
    static Scene& s = *new Scene;
    return s;
}

struct NoSink : FWMSocketListSink {
    size_t seen = 0;
    void socketListEntry(const FWMConnectionID&, const FWMConnectionUpdate& u) override { seen += size_t(u.received); }
};

void BM_UpdateCycle2000Sockets200Processes(benchmark::State& state)
{
    Scene& s = scene();
    double cycleSeconds = 0;
    int64_t cycles = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        s.cycle();
        cycleSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++cycles;
    }
    NoSink sink;
    const int rounds = 50;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        FWMReadSocketList(reinterpret_cast<const uint8_t*>(s.list.constData()), size_t(s.list.size()), sink);
    const double walkSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
    benchmark::DoNotOptimize(sink.seen);
    if (cycles > 0 && walkSeconds > 0)
        state.counters["vs_walk"] = (cycleSeconds / double(cycles)) / walkSeconds;
    state.counters["logical"] = double(s.model->logicalConnections()->count());
    state.SetItemsProcessed(state.iterations() * kProcesses * kSocketsPerProcess);
}
BENCHMARK(BM_UpdateCycle2000Sockets200Processes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
