// The monitor's packet capture and its status-item feed.
//
//   BM_PcapWritingVersusRaw: batches of 40 captured TCP data packets of 1,400 bytes handled by a capture
//     that writes to a file (records synthesized, sequence numbers kept in the model's connection, one write
//     per batch), against writing the same payload bytes raw to a file, one write per batch, in one run.
//     Counter "pcap_per_raw": time per batch of the capture over the raw write. Target: at most 2.
//   BM_MeterMessagesUnderHeavyTraffic: 2,000 traffic reports per run-loop pass reach the status-item total;
//     the feed sends to a stand-in agent served in this process. Counter "meter_messages_per_pass": meter
//     messages the agent received per pass. Target: at most 1.

#include "FWMConnectionSet.h"
#include "FWMDataModel.h"
#include "FWMLiveDataSource.h"
#include "MonitorBenchmarkSource.h"
#include "FWMRunLoopPerformer.h"
#include "FWMStatusItemController.h"
#include "FWMTrafficDump.h"
#include "FWMTrafficHistory.h"

#include "NullDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "FWStatusItemControlling.h"
#include "FWUserDefaults.h"

#include "distributedobjects/Connection.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr int kBatch = 40;
constexpr int kPayload = 1400;
constexpr int32_t kPID = 4242;

class Session : public NS::Object, public NullDaemonSession {
    NS_OBJECT(Session, NS::Object)
};

class CountingAgent : public NS::Object, public FWStatusItemControlling {
    NS_OBJECT(CountingAgent, NS::Object)
public:
    void setTrafficDumpInfo(QVariant) override {}
    void setTrafficRates(QVariant, QVariant) override { ++meters; }
    void setTrafficRatesForNumericalDisplay(QVariant) override {}
    void setLastBlockedDate(QVariant) override {}
    long meters = 0;
};

// A private root for the registered name's socket and the files, short enough for a socket path.
const std::string& scratch()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/fwbench-XXXXXX";
        const std::string made = mkdtemp(pattern) ? pattern : "/tmp";
        setenv("FERROWALL_ROOT", made.c_str(), 1);
        return made;
    }();
    return path;
}

struct Model {
    Model()
    {
        source = makeBenchmarkLiveSource();
        source->setDaemonNames([](const NS::Ref<FWIPAddress>&) { return QStringList(); });
        source->setIsEnabled(true);
        FWMDataSource::setSharedInstance(source);
    }
    ~Model()
    {
        FWMDataModel::flushLiveDataModel();
        FWMDataSource::setSharedInstance(nullptr);
        FWMDataModel::setSharedPreferenceSource(nullptr);
        FWMDataModel::setMonitorUserID(std::nullopt);
        FWMRunLoopPerformer::reset();
        FWMTrafficHistory::resetClassState();
        NS::Clock::useRealTime();
    }
    NS::Ref<FWMLiveDataSource> source;
};

NS::Ref<FWSniffedPacket> dataPacket(uint32_t socket, bool out, const QByteArray& payload)
{
    auto p = NS::make<FWSniffedPacket>();
    FWSniffedPacketHeader& h = p->header();
    h.magic = kFWSniffedPacketMagic;
    h.socketIdent = socket;
    h.addr[0] = 16;
    h.addr[1] = 2;
    h.addr[2] = 0x01;
    h.addr[3] = 0xbb;
    h.addr[4] = 192, h.addr[5] = 0, h.addr[6] = 2, h.addr[7] = 7;
    h.pid = kPID;
    h.protocol = 6;
    h.mode = out ? kFWSniffModeOutgoing : kFWSniffModeIncoming;
    p->setHeaderComplete(true);
    p->addBytes(payload.constData(), uint32_t(payload.size()));
    return p;
}

void BM_PcapWritingVersusRaw(benchmark::State& state)
{
    Model model;
    const QString pcapPath = QString::fromStdString(scratch() + "/bench.pcap");
    const std::string rawPath = scratch() + "/bench.raw";
    auto dump = NS::make<FWMTrafficDump>();
    FWSniffedPacketList batch;
    QByteArray raw;
    for (int i = 0; i < kBatch; ++i) {
        const QByteArray payload(kPayload, char('a' + i % 26));
        batch.append(dataPacket(0x1000 + i % 8, i % 3 != 0, payload));
        raw += payload;
    }
    int rawFile = -1;
    auto reopen = [&] {
        dump->setLogFilePath(pcapPath);
        if (rawFile >= 0)
            ::close(rawFile);
        rawFile = ::open(rawPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    };
    reopen();
    constexpr int kRounds = 500; // batches per measurement; the files start again before each
    double pcapSeconds = 0, rawSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reopen();
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < kRounds; ++r)
            dump->handlePackets(batch);
        pcapSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < kRounds; ++r)
            if (::write(rawFile, raw.constData(), size_t(raw.size())) != raw.size())
                state.SkipWithError("the raw write failed");
        rawSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    if (!dump->hasOpenFile())
        state.SkipWithError("the capture file is not open");
    state.counters["pcap_per_raw"] = pcapSeconds / rawSeconds;
    state.SetBytesProcessed(int64_t(state.iterations()) * kRounds * raw.size());
    dump->setLogFilePath(QString());
    ::close(rawFile);
    std::filesystem::remove(pcapPath.toStdString());
    std::filesystem::remove(rawPath);
}
BENCHMARK(BM_PcapWritingVersusRaw)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_MeterMessagesUnderHeavyTraffic(benchmark::State& state)
{
    scratch();
    FWSetDaemonProxyForTesting(NS::make<Session>());
    {
        Model model;
        auto defaults = FWUserDefaults::sharedInstance();
        defaults->setBool(true, FWShowStatusItem);
        defaults->setBool(true, FWShowNetworkActivityInMenubar);
        defaults->setBool(false, FWShowNumericalDataRatesInStatusItem);
        static constexpr quint32 kSeed = 0x0badcafe;
        auto agent = NS::make<CountingAgent>();
        auto service = NS::Connection::serviceConnection(agent);
        if (!service->registerName(FWStatusItemControlServiceName(kSeed, quint32(::getuid())))) {
            state.SkipWithError("cannot register the stand-in agent");
            return;
        }
        FWMStatusItemController::Environment environment;
        environment.connectionNameSeed = [] { return std::optional<quint32>(kSeed); };
        environment.userID = quint32(::getuid());
        auto controller = NS::make<FWMStatusItemController>(environment);
        controller->init();

        constexpr int kReports = 2000;
        long passes = 0;
        uint64_t total = 0;
        for (auto _ : state) {
            for (int i = 0; i < kReports; ++i) {
                const uint8_t peer[16] = {17, 1, uint8_t(i >> 8), uint8_t(i)};
                FWMConnectionID id{2, 6, 100 + i % 200, peer, 443};
                FWMConnectionUpdate update;
                update.hasPID = true;
                update.pid = 3000 + i % 50;
                update.hasConnectedState = true;
                update.connected = true;
                update.hasTraffic = true;
                update.trafficKind = FWMTrafficRunningTotals;
                update.received = total + uint64_t(i) * 100;
                update.sent = total + uint64_t(i) * 10;
                model.source->connection(id, update, NS::Date::now());
            }
            total += 1000000;
            NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()); // the pass ends
            ++passes;
        }
        for (int pass = 0; pass < 200 && agent->meters < passes; ++pass)
            NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
        state.counters["meter_messages_per_pass"] = double(agent->meters) / double(passes);
        state.SetItemsProcessed(int64_t(passes) * kReports);
        controller.reset();
        for (const auto& client : service->clientConnections())
            client->invalidate();
        service->invalidate();
    }
    FWResetDaemonProxyForTesting();
}
BENCHMARK(BM_MeterMessagesUnderHeavyTraffic)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

NS_DEFINE_CLASS(Session, 0)
NS_DEFINE_CLASS(CountingAgent, 0)
BENCHMARK_MAIN();
