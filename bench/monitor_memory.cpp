// The monitor's memory under the traffic of a whole machine, as the system-wide driver reports it: every
// second 30 new short programs (40 different executables, a new process each time) each make one TCP
// connection to one of 200 peers, which closes two seconds later. Half of the processes are first seen after
// they ended (a program that connected and left between two polls: nobody reports its exit), the other half
// end while seen. The model's clock ticks every second, as in the program.
//
// The heap in use (mallinfo2) after one hour of the clock, when the traffic histories hold all the hour they
// keep, after 75 and after 90 minutes, and the live process objects at the end. Target, within one run: the
// heap after 90 minutes at most 1.05 times the heap after one hour (`growth`), and fewer processes alive than
// the programs of the last minute (a process nobody reports the exit of was kept for ever: 2,000 an hour).

#include "MonitorBenchmarkSource.h"

#include "FWMConnectionSet.h"
#include "FWMProcess.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <set>

namespace {

constexpr int kPerSecond = 30;
constexpr int kExecutables = 40;
constexpr int kPeers = 200;

void BM_MachineTrafficForAnHourAndAHalf(benchmark::State& state)
{
    // The smoke run of the test suite lets six minutes pass (the processes' count tells there already).
    const bool smoke = qEnvironmentVariableIsSet("FW_BENCH_SMOKE");
    const int seconds = smoke ? 6 * 60 : 90 * 60;
    const int checks[3] = {seconds * 2 / 3, seconds * 5 / 6, seconds};
    double heap[3] = {};
    long processes = 0;
    for (auto _ : state) {
        auto source = makeBenchmarkLiveSource();
        std::set<int32_t> ended; // the processes that had ended when the monitor asks
        source->setProcessInfoProvider([&ended](int32_t pid, FWMProcessInfo* info) {
            info->uid = 501;
            info->path = QStringLiteral("/usr/bin/program%1").arg(pid % kExecutables);
            info->executableType = 1;
            info->ended = ended.count(pid) > 0;
            return true;
        });
        source->setIsEnabled(true);
        FWMDataSource::setSharedInstance(source);
        auto model = FWMDataModel::liveDataModel();
        model->setFilter(nullptr);
        int32_t nextPID = 1000;
        int32_t nextSocket = 1;
        struct Open {
            int32_t pid, socket;
            uint8_t peer;
            int closesAt;
        };
        std::vector<Open> open;
        for (int second = 0; second < seconds; ++second) {
            for (int i = 0; i < kPerSecond; ++i) {
                const int32_t pid = nextPID++;
                const bool seenAfterItEnded = i % 2 == 0;
                if (seenAfterItEnded)
                    ended.insert(pid);
                const uint8_t peer = uint8_t((pid * 7) % kPeers);
                uint8_t address[4] = {17, 9, uint8_t(peer / 100), uint8_t(peer % 100 + 1)};
                FWMConnectionID id{2, 6, nextSocket, address, 443};
                FWMConnectionUpdate u;
                u.hasConnectedState = u.connected = true;
                u.hasPID = true;
                u.pid = pid;
                u.hasTraffic = true;
                u.trafficKind = FWMTrafficFinalTotals;
                u.received = 5000;
                u.sent = 300;
                source->connection(id, u, NS::Date::now());
                open.push_back({pid, nextSocket++, peer, second + 2});
            }
            for (auto it = open.begin(); it != open.end();) {
                if (it->closesAt > second) {
                    ++it;
                    continue;
                }
                uint8_t address[4] = {17, 9, uint8_t(it->peer / 100), uint8_t(it->peer % 100 + 1)};
                FWMConnectionID id{2, 6, it->socket, address, 443};
                FWMConnectionUpdate u;
                u.hasConnectedState = true;
                u.connected = false;
                u.hasPID = true;
                u.pid = it->pid;
                source->connection(id, u, NS::Date::now());
                if (!ended.count(it->pid)) {
                    ended.insert(it->pid);
                    source->processDidTerminate(it->pid, NS::Date::now());
                }
                it = open.erase(it);
            }
            // Only the latest processes can still be asked about.
            while (!ended.empty() && *ended.begin() < nextPID - 10 * kPerSecond)
                ended.erase(ended.begin());
            NS::Clock::advance(1.0);
            for (int i = 0; i < 3; ++i)
                if (second + 1 == checks[i])
                    heap[i] = double(mallinfo2().uordblks);
        }
        processes = FWMInstanceCounter<FWMProcess>::liveInstances();
        FWMDataModel::flushLiveDataModel();
        FWMDataSource::setSharedInstance(nullptr);
    }
    state.counters["heap_mb_hour"] = heap[0] / 1e6;
    state.counters["heap_mb_75min"] = heap[1] / 1e6;
    state.counters["heap_mb_90min"] = heap[2] / 1e6;
    const double growth = heap[0] > 0 ? heap[2] / heap[0] : 0;
    state.counters["growth"] = growth;
    state.counters["processes"] = double(processes);
    if ((!smoke && growth > 1.05) || processes >= 60 * kPerSecond)
        state.SetLabel("above target: the heap grows after the first hour (at most 1.05) or processes stay");
}
BENCHMARK(BM_MachineTrafficForAnHourAndAHalf)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
