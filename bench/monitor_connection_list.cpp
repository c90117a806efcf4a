// The connection list of the network monitor (list controller, group controllers and the layer-backed
// view) over the live model.
//
// BM_ListPass500Applications: one run-loop pass of list maintenance after 20 applications saw new traffic
// (their peers' totals grow, groups re-sort and renumber, lines move in one animation pass), with 500
// applications listed. The counter vs_50 is its time over the same pass with 50 applications listed,
// measured in this run: the work of a pass follows the changes, not the length of the list.
//
// BM_ExpandGroupOf5000Details: a group of 5,000 peers fully expanded and collapsed again (one line slot per
// detail, layers only near the visible lines). The counter vs_500 is its time over the same with a group of
// 500 peers, measured in this run.

#include "FWMConnectionSet.h"
#include "FWMConnectionsViewController.h"
#include "FWMDataModel.h"
#include "FWMExecutable.h"
#include "FWMLiveDataSource.h"
#include "MonitorBenchmarkSource.h"
#include "FWMProcessGroup.h"
#include "FWMRunLoopPerformer.h"
#include "FWMSummaryConnection.h"
#include "FWMSummaryConnectionController.h"

#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace {

constexpr int kPeersPerApplication = 4;
constexpr int kChangedApplications = 20;

void runPasses()
{
    for (int i = 0; i < 10 && FWMRunLoopPerformer::pendingCallCount() > 0; ++i)
        NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::now());
    // The lines' moves end before the next pass.
    NS::Clock::advance(0.6);
    NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::now());
}

struct Scene {
    Scene()
    {
        source = makeBenchmarkLiveSource();
        source->setIsEnabled(true);
        FWMDataSource::setSharedInstance(source);
        model = FWMDataModel::liveDataModel();
        model->setFilter(nullptr);
        view = NS::make<FWMConnectionsView>(NS::makeRect(0, 0, 400, 600));
        list = NS::make<FWMConnectionsViewController>();
        list->setView(view);
        list->setSortOption(1); // by total traffic: every change of traffic can move a group
    }
    // A socket of `pid` to peer `peer`, with its running totals grown by `bytes`.
    void report(int pid, int peer, uint64_t bytes)
    {
        const int socket = pid * 10000 + peer + 1;
        uint64_t& total = totals[socket];
        total += bytes;
        uint8_t address[16] = {17, uint8_t(pid >> 8), uint8_t(pid), uint8_t(peer + 1)};
        if (peer >= 250) {
            address[1] = uint8_t(100 + peer / 250);
            address[3] = uint8_t(peer % 250 + 1);
        }
        FWMConnectionID id;
        id.family = 2;
        id.protocol = 6;
        id.socketID = socket;
        id.address = address;
        id.port = 443;
        FWMConnectionUpdate update;
        update.hasPID = true;
        update.pid = pid;
        update.hasDirection = true;
        update.hasRuleID = true;
        update.hasConnectedState = true;
        update.connected = true;
        update.hasTraffic = true;
        update.trafficKind = FWMTrafficRunningTotals;
        update.received = total;
        update.sent = total / 10;
        source->connection(id, update, NS::Date::now());
    }
    void addApplications(int from, int to)
    {
        for (int pid = from; pid < to; ++pid)
            for (int peer = 0; peer < kPeersPerApplication; ++peer)
                report(pid, peer, uint64_t(1000 + 7 * pid + peer));
        runPasses();
    }
    // New traffic for the first few applications, then the list's pass.
    void pass()
    {
        ++round;
        for (int a = 0; a < kChangedApplications; ++a)
            report(1000 + a, round % kPeersPerApplication, uint64_t(500 * ((round * 7 + a * 13) % 50)));
        runPasses();
    }
    NS::Ref<FWMLiveDataSource> source;
    NS::Ref<FWMDataModel> model;
    NS::Ref<FWMConnectionsView> view;
    NS::Ref<FWMConnectionsViewController> list;
    std::map<int, uint64_t> totals;
    int round = 0;
};

Scene& scene()
{
    static Scene& s = *new Scene;
    return s;
}

double secondsPerPass(Scene& s, int passes)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i)
        s.pass();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / passes;
}

void BM_ListPass500Applications(benchmark::State& state)
{
    Scene& s = scene();
    static double with50 = 0;
    if (with50 == 0) {
        s.list->setDataModel(s.model);
        s.addApplications(1000, 1050);
        secondsPerPass(s, 20); // warm
        with50 = secondsPerPass(s, 100);
        s.addApplications(1050, 1500);
    }
    double total = 0;
    int64_t passes = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        s.pass();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++passes;
    }
    if (passes > 0 && with50 > 0)
        state.counters["vs_50"] = (total / double(passes)) / with50;
    state.counters["groups"] = double(s.list->summaryControllers().size());
    state.counters["layers"] = double(s.view->listLayer()->sublayers().size());
}
BENCHMARK(BM_ListPass500Applications)->Unit(benchmark::kMicrosecond);

// One application with `peers` peers in a list of its own.
struct Group {
    explicit Group(int pid, int peers)
    {
        Scene& s = scene();
        for (int peer = 0; peer < peers; ++peer)
            s.report(pid, peer, uint64_t(100 + peer));
        runPasses();
        for (const auto& g : s.list->summaryControllers())
            if (g->modelObject() && g->modelObject()->processGroup()->executable()->path() ==
                                        QStringLiteral("/usr/bin/program%1").arg(pid))
                group = g.get();
    }
    double expandAndCollapse() const
    {
        const auto t0 = std::chrono::steady_clock::now();
        group->setExpansionLevel(2);
        runPasses();
        group->setExpansionLevel(0);
        runPasses();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    FWMSummaryConnectionController* group = nullptr;
};

void BM_ExpandGroupOf5000Details(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.model->appSummaryConnections()->count())
        s.list->setDataModel(s.model);
    static Group* small = nullptr;
    static Group* large = nullptr;
    static double with500 = 0;
    if (!small) {
        small = new Group(3000, 500);
        large = new Group(3001, 5000);
        small->expandAndCollapse();
        double t = 0;
        for (int i = 0; i < 5; ++i)
            t += small->expandAndCollapse();
        with500 = t / 5;
    }
    if (!large->group) {
        state.SkipWithError("no group of 5000");
        return;
    }
    double total = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        total += large->expandAndCollapse();
        ++rounds;
    }
    if (rounds > 0 && with500 > 0)
        state.counters["vs_500"] = (total / double(rounds)) / with500;
    state.counters["details"] = double(large->group->detailCount());
}
BENCHMARK(BM_ExpandGroupOf5000Details)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
