// Memory of one hour of traffic history for 1,000 connections (10 programs with 100 peers each; each
// connection active for ten minutes somewhere in the hour, busy one second in five then, with a large second
// now and then): the bytes all histories of the model hold after 3,600 ticks, per logical connection, and as
// a ratio to storing every second of both directions in 8 bytes (vs_dense), measured in one run.

#include "FWMConnectionSet.h"
#include "FWMDataModel.h"
#include "FWMLiveDataSource.h"
#include "FWMPhysicalConnection.h"
#include "FWMSummaryConnection.h"
#include "FWMTrafficHistory.h"

#include "foundation/Clock.h"

#include <benchmark/benchmark.h>

namespace {

void BM_HourOfHistoryFor1000Connections(benchmark::State& state)
{
    NS::Clock::useVirtualTime(800000000.0);
    FWMDataModel::setSharedPreferenceSource([](const QString&) { return QVariant(); });
    FWMDataModel::setMonitorUserID(501);
    auto source = NS::make<FWMLiveDataSource>();
    source->setSocketListCopier(nullptr);
    source->setProcessInfoProvider([](int32_t pid, FWMProcessInfo* info) {
        info->uid = 501;
        info->path = QStringLiteral("/usr/bin/program%1").arg(pid);
        return true;
    });
    source->setIsEnabled(true);
    FWMDataSource::setSharedInstance(source);
    auto model = FWMDataModel::liveDataModel();
    model->setFilter(nullptr);
    size_t bytes = 0;
    size_t histories = 0;
    for (auto _ : state) {
        uint64_t totals[1000] = {};
        for (int second = 0; second < 3600; ++second) {
            for (int c = 0; c < 1000; ++c) {
                const int start = (c * 37) % 3000;
                if (second < start || second >= start + 600 || (c + second) % 5 != 0)
                    continue;
                totals[c] += (second % 700 == 0) ? 5000000000ULL : uint64_t(200 + c % 50);
                uint8_t address[4] = {17, uint8_t(c / 100), uint8_t(c % 100), 1};
                FWMConnectionID id{2, 6, c + 1, address, 443};
                FWMConnectionUpdate u;
                u.hasConnectedState = u.connected = true;
                u.hasPID = true;
                u.pid = 100 + c / 100;
                u.hasTraffic = true;
                u.trafficKind = FWMTrafficRunningTotals;
                u.received = totals[c];
                u.sent = totals[c] / 10;
                source->connection(id, u, NS::Date::now());
            }
            NS::Clock::advance(1.0); // the model's clock ticks (histories, reaping) as time passes
        }
        bytes = 0;
        histories = 0;
        for (const auto* set : {model->logicalConnections().get(), model->peerSummaryConnections().get(),
                                model->appSummaryConnections().get(), model->totalSummaryConnections().get()}) {
            for (const auto& c : set->connections())
                if (FWMTrafficHistory* h = c->trafficHistory()) {
                    bytes += h->allocatedBytes();
                    ++histories;
                }
        }
    }
    const double dense = double(histories) * 2 * 3600 * 8;
    state.counters["bytes_per_connection"] = double(bytes) / 1000.0;
    state.counters["histories"] = double(histories);
    state.counters["vs_dense"] = dense > 0 ? double(bytes) / dense : 0;
    FWMDataModel::flushLiveDataModel();
}
BENCHMARK(BM_HourOfHistoryFor1000Connections)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
