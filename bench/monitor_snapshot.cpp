// Taking a snapshot of the network monitor's model: the duplication that blocks the main thread when a save
// starts (one walk of the object graph, then the summary levels rebuilt), for models of 5,000 and 50,000
// logical connections (200 programs, each connection with a peer of its own, a name and a history with
// traffic). One benchmark times both sizes in the same run and reports the main-thread pause of each and
// their ratio (pause_50k / pause_5k), each the best of its rounds: the first round of a size also pays for the
// heap growing into fresh pages, which later rounds (and a program that has run for a while) reuse; another reports what the background archive takes for 5,000
// connections and the size of the file. A third does a whole save (duplicate, then archive) of both sizes in
// one run and states the ratio; a fourth splits the archive into encoding and writing; a fifth reads the
// 50,000 file back.
//
// ctest runs each benchmark once as a smoke test (FW_BENCH_SMOKE set): then the two sizes are 500 and 5,000,
// the same ratio at a tenth of the time; the counters keep their names.

#include "FWMConnectionSet.h"
#include "FWMConnectionsDocumentSaveContext.h"
#include "FWMDNSAddress.h"
#include "FWMDNSCache.h"
#include "FWMDataModel.h"
#include "FWMDuplicationContext.h"
#include "FWMExecutable.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"
#include "FWMTrafficHistory.h"

#include "FWIPAddress.h"

#include "foundation/Clock.h"
#include "foundation/Error.h"
#include "foundation/KeyedArchiver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

namespace {

NS::Ref<FWMDataModel> buildModel(int connections)
{
    auto model = FWMDataModel::create();
    for (int i = 0; i < connections; ++i) {
        const int program = i % 200;
        auto exe = model->executableLookupPath(QStringLiteral("/usr/bin/program%1").arg(program), {}, 1, true);
        auto group = model->processGroupLookupUID(program % 10 == 0 ? 1002 : 501, exe, nullptr, true);
        const uint8_t bytes[4] = {17, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
        bool created = false;
        auto address = model->DNSCache()->lookupDNSAddressFromIPAddress(FWIPAddress::addressWithAddressFamily(2, bytes), &created);
        model->DNSCache()->addNames({QStringLiteral("host%1.example.com").arg(i)}, 0x1, address);
        auto summary = NS::make<FWMSummaryConnection>();
        summary->setProcessGroup(group);
        summary->setAddressGroup(address->DNSGroupRef());
        address->releaseCreationHold();
        summary->setProtocol(6);
        summary->setPort(443 + i % 3);
        summary->addTotalConnectCount(1);
        summary->addTotalTraffic(FWMDataAmounts{{1000 + i, 100 + i}});
        summary->addToTrafficHistory(FWMDataAmounts{{1000 + i, 100 + i}});
        model->logicalConnections()->addConnection(summary);
    }
    FWMTrafficHistory::poll(NS::Date::now());
    return model;
}

bool smokeRun() { return qEnvironmentVariableIsSet("FW_BENCH_SMOKE"); }
int smallSize() { return smokeRun() ? 500 : 5000; }
int largeSize() { return smokeRun() ? 5000 : 50000; }

struct Scene {
    Scene()
    {
        NS::Clock::useVirtualTime(800000000.0);
        FWMDataModel::setSharedPreferenceSource([](const QString&) { return QVariant(); });
        FWMDataModel::setMonitorUserID(501);
        if (smokeRun())
            benchmark::AddCustomContext("sizes", "smoke run: 500 and 5,000 connections");
        small = buildModel(smallSize());
        large = buildModel(largeSize());
    }
    NS::Ref<FWMDataModel> small, large;
};

// Kept to the end of the program: the models are not torn down while the program exits.
Scene& scene()
{
    static Scene& s = *new Scene;
    return s;
}

double secondsToDuplicate(const FWMDataModel& model)
{
    const auto t0 = std::chrono::steady_clock::now();
    NS::Ref<FWMDataModel> copy = model.snapshotDuplicate();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(copy.get());
    copy->invalidate();
    return seconds;
}

void BM_SnapshotDuplication5kAnd50k(benchmark::State& state)
{
    Scene& s = scene();
    double small = 1e9, large = 1e9;
    for (auto _ : state) {
        small = std::min(small, secondsToDuplicate(*s.small));
        large = std::min(large, secondsToDuplicate(*s.large));
        state.SetIterationTime(0); // the counters below carry the figures
    }
    if (small > 0 && small < 1e9) {
        state.counters["pause_5k_ms"] = small * 1000;
        state.counters["pause_50k_ms"] = large * 1000;
        state.counters["ratio_50k_over_5k"] = large / small;
    }
}
BENCHMARK(BM_SnapshotDuplication5kAnd50k)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Where the pause of 50,000 goes: the walk itself, releasing the identity map, rebuilding the summary levels.
void BM_SnapshotDuplicationParts50k(benchmark::State& state)
{
    Scene& s = scene();
    double walk = 0, release = 0, summaries = 0;
    for (auto _ : state) {
        NS::Ref<FWMDataModel> copy;
        auto t0 = std::chrono::steady_clock::now();
        {
            auto context = std::make_unique<FWMDuplicationContext>();
            context->reserve(64 + 6 * s.large->logicalConnections()->count());
            copy = context->duplicateOf(s.large);
            auto t1 = std::chrono::steady_clock::now();
            walk += std::chrono::duration<double>(t1 - t0).count();
            t0 = t1;
        }
        auto t1 = std::chrono::steady_clock::now();
        release += std::chrono::duration<double>(t1 - t0).count();
        copy->initSummaries();
        summaries += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        copy->invalidate();
        state.SetIterationTime(0);
    }
    const double n = double(state.iterations());
    state.counters["walk_ms"] = walk / n * 1000;
    state.counters["release_map_ms"] = release / n * 1000;
    state.counters["summaries_ms"] = summaries / n * 1000;
}
BENCHMARK(BM_SnapshotDuplicationParts50k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

double secondsToArchive(const FWMDataModel& model, qsizetype* bytes)
{
    const auto t0 = std::chrono::steady_clock::now();
    const QByteArray data = FWMConnectionsDocumentSaveContext::archiveDataModel(model);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    *bytes = data.size();
    benchmark::DoNotOptimize(data.constData());
    return seconds;
}

// A whole save of both sizes in one run: the duplication (the main-thread pause) and the archive written in
// the background from the duplicate, with the ratio of the two sizes' totals; each figure is the best of its
// rounds.
void BM_SnapshotDuplicateAndArchive5kAnd50k(benchmark::State& state)
{
    Scene& s = scene();
    double pause[2] = {1e9, 1e9}, archive[2] = {1e9, 1e9}, total[2] = {1e9, 1e9};
    qsizetype bytes[2] = {0, 0};
    for (auto _ : state) {
        int i = 0;
        for (FWMDataModel* model : {s.small.get(), s.large.get()}) {
            const auto t0 = std::chrono::steady_clock::now();
            NS::Ref<FWMDataModel> copy = model->snapshotDuplicate();
            const double duplicated = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const double archived = secondsToArchive(*copy, &bytes[i]);
            copy->invalidate();
            pause[i] = std::min(pause[i], duplicated);
            archive[i] = std::min(archive[i], archived);
            total[i] = std::min(total[i], duplicated + archived);
            ++i;
        }
        state.SetIterationTime(0); // the counters below carry the figures
    }
    state.counters["pause_5k_ms"] = pause[0] * 1000;
    state.counters["pause_50k_ms"] = pause[1] * 1000;
    state.counters["archive_5k_ms"] = archive[0] * 1000;
    state.counters["archive_50k_ms"] = archive[1] * 1000;
    state.counters["file_5k_MB"] = double(bytes[0]) / (1024.0 * 1024.0);
    state.counters["file_50k_MB"] = double(bytes[1]) / (1024.0 * 1024.0);
    state.counters["ratio_50k_over_5k"] = total[1] / total[0];
}
BENCHMARK(BM_SnapshotDuplicateAndArchive5kAnd50k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SnapshotArchive(benchmark::State& state)
{
    Scene& s = scene();
    NS::Ref<FWMDataModel> copy = (state.range(0) == 5000 ? s.small : s.large)->snapshotDuplicate();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray data = FWMConnectionsDocumentSaveContext::archiveDataModel(*copy);
        bytes = data.size();
        benchmark::DoNotOptimize(data.constData());
    }
    state.counters["file_MB"] = double(bytes) / (1024.0 * 1024.0);
    copy->invalidate();
}
BENCHMARK(BM_SnapshotArchive)->Arg(5000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Opening the saved file again: the largest snapshot the default model limit allows reads back whole.
void BM_SnapshotRead50k(benchmark::State& state)
{
    Scene& s = scene();
    NS::Ref<FWMDataModel> copy = s.large->snapshotDuplicate();
    const QByteArray data = FWMConnectionsDocumentSaveContext::archiveDataModel(*copy);
    copy->invalidate();
    int64_t connections = 0;
    for (auto _ : state) {
        NS::Ref<NS::Error> error;
        NS::Ref<FWMDataModel> back = FWMDataModel::modelWithSnapshotData(data, QUrl::fromLocalFile("/tmp/b.nms"), &error);
        if (!back) {
            state.SkipWithError("the snapshot did not read back");
            return;
        }
        connections = back->logicalConnections()->count();
        back->invalidate();
    }
    state.counters["connections"] = double(connections);
}
BENCHMARK(BM_SnapshotRead50k)->Iterations(1)->Unit(benchmark::kMillisecond);

// Where the archive's time goes: encoding the object graph into the archive's values, and writing them as a
// binary property list; each should grow with the model's size alone.
void BM_SnapshotArchivePhases(benchmark::State& state)
{
    Scene& s = scene();
    NS::Ref<FWMDataModel> copy = (state.range(0) == 5000 ? s.small : s.large)->snapshotDuplicate();
    double enc = 0, fin = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        NS::KeyedArchiver archiver;
        archiver.encodeObject(NS::wrap(std::const_pointer_cast<NS::Object>(copy->self())), QStringLiteral("root"));
        auto t1 = std::chrono::steady_clock::now();
        const QByteArray data = archiver.finishEncoding();
        benchmark::DoNotOptimize(data.constData());
        auto t2 = std::chrono::steady_clock::now();
        enc += std::chrono::duration<double>(t1 - t0).count();
        fin += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["encode_ms"] = enc * 1000;
    state.counters["write_ms"] = fin * 1000;
    copy->invalidate();
}
BENCHMARK(BM_SnapshotArchivePhases)->Arg(5000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
