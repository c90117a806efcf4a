// A capture through the kernel extension on the simulator, over the IOKit socket transport as the monitor
// reaches it: the capture client registers the captured program's path, the program's connection, data
// and close reach the file as a TCP exchange, another program's traffic does not, and libpcap reads it.

#include "FWMTrafficDump.h"

#include "FWMProcess.h"
#include "FWMProcessGroup.h"
#include "FWMSummaryConnection.h"

#include "MonitorTestSupport.h"
#include "PcapReading.h"
#include "UserClientFixture.h"

#include "FWKExecutable.h"
#include "FWKPacketCapture.h"
#include "procStuff.h"

#include "iokit/UserClientServer.h"
#include "iokit/user/SocketTransport.h"
#include "kernel/Atomic.h"
#include "testsupport/SharedScratch.h"

#include <QTemporaryDir>
#include <unistd.h>

using namespace KPI;
using namespace uctest;
using namespace montest;

namespace {

class TrafficDumpKext : public UserClientFixture, public MonitorEnvironment {
protected:
    void SetUp() override
    {
        UserClientFixture::SetUp();
        setUpModel();
        // The loop waits for the capture client's notification port, on the real clock.
        NS::Clock::useRealTime();
        OSWriteAtomic(&gFWKState->ruleTableGeneration, uint16_t(1)); // past the start-up grace period
        // This test process stands in for the monitor: a product program, verified by an open of its own type.
        self = getpid();
        start(self, kFWMonitorPath, getuid());
        verifyByOpening(self, kFWKClientTypeMonitor);
        path = fwtest::sharedScratch() + "/kext.sock";
        server = std::make_unique<IO::UserClientServer>(path);
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        IOKitUser::setTransport(std::make_shared<IOKitUser::SocketTransport>(path));
        addProcess(kToolPID, QString::fromLatin1(kToolPath));
        addProcess(kSafariPID, QString::fromLatin1(kSafariPath));
        ASSERT_TRUE(folder.isValid());
    }
    void TearDown() override
    {
        for (const auto& dump : FWMTrafficDump::activeTrafficDumps())
            dump->setDumpIsRunning(false);
        if (server)
            server->stop();
        IOKitUser::setTransport(nullptr);
        tearDownModel();
        UserClientFixture::TearDown();
    }
    NS::Ref<FWMTrafficDump> startCapture(pid_t pid)
    {
        // The extension's record of the program (made at its exec on a real system) holds the path it matches.
        IOLockLock(FWKProcessTableLock());
        EXPECT_NE(FWKProcessLookupOrCreateByPID(pid), nullptr);
        IOLockUnlock(FWKProcessTableLock());
        auto summary = NS::make<FWMSummaryConnection>();
        summary->setProcessGroup(FWMDataModel::liveDataModel()->processLookupPID(pid, true)->processGroup());
        auto dump = NS::make<FWMTrafficDump>(summary);
        dump->setDumpIsRunning(true);
        return dump;
    }
    template <class F> bool runUntil(F done)
    {
        const NS::Date limit = NS::Date::dateWithTimeIntervalSinceNow(30);
        while (!done() && NS::Date::now() < limit)
            NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::dateWithTimeIntervalSinceNow(0.1));
        return done();
    }

    pid_t self = 0;
    std::string path;
    std::unique_ptr<IO::UserClientServer> server;
    QTemporaryDir folder;
};

TEST_F(TrafficDumpKext, AProgramsConnectionIsCapturedIntoAFileThatLibpcapReads)
{
    auto dump = startCapture(kToolPID);
    ASSERT_TRUE(dump->sniffController()->isConnected());
    ASSERT_EQ(FWKCaptureClientCount(), 1u);
    const QString file = folder.filePath(QStringLiteral("curl.pcap"));
    dump->setLogFilePath(file);

    auto other = tcp(kSafariPID); // not the captured program
    ASSERT_EQ(other->connect(kSafariPID, SimAddress::ipv4("198.51.100.1", 80)).wait(), 0);
    ASSERT_EQ(other->send(kSafariPID, SimData::of("not for the file")).wait(), 0);

    auto so = tcp(kToolPID);
    ASSERT_EQ(so->connect(kToolPID, SimAddress::ipv4("192.0.2.7", 443)).wait(), 0);
    ASSERT_EQ(so->establish().wait(), 0);
    ASSERT_EQ(so->send(kToolPID, SimData::of("hello")).wait(), 0);
    so->receive(SimData::of("reply", SimAddress::ipv4("192.0.2.7", 443))).wait(); // delivered before the close
    ASSERT_EQ(so->notify(sock_evt_disconnected).wait(), 0);

    // The header, ten records of 16 + 54 bytes and the ten payload bytes: the whole exchange is in the file.
    ASSERT_TRUE(runUntil([&] { return dump->writtenLength() >= 24 + 10 * (16 + 54) + 10; }));
    EXPECT_EQ(dump->dumpedTotalForDirection(1), 5);
    EXPECT_EQ(dump->dumpedTotalForDirection(0), 5);
    dump->setLogFilePath(QString()); // the file is put in place

    const PcapFile read = readWithLibpcap(file);
    ASSERT_TRUE(read.opened) << read.error;
    EXPECT_EQ(read.linkType, DLT_EN10MB);
    ASSERT_EQ(read.records.size(), 10u);
    // Flags and senders (true: the program) of the exchange; payloads where there are any.
    const struct {
        uint8_t flags;
        bool fromProgram;
        const char* payload;
    } expected[] = {{0x02, true, ""},  {0x12, false, ""},       {0x10, true, ""},  {0x10, true, "hello"},
                    {0x10, false, ""}, {0x10, false, "reply"}, {0x10, true, ""},  {0x11, true, ""},
                    {0x11, false, ""}, {0x10, true, ""}};
    const uint16_t localPort = be16(read.records[0].bytes, 34); // the socket's identifier: one flow throughout
    for (size_t i = 0; i < read.records.size(); ++i) {
        SCOPED_TRACE(i);
        const QByteArray& r = read.records[i].bytes;
        const QByteArray program = QByteArray::fromHex("00000258"); // pid 600
        const QByteArray peer = QByteArray::fromHex("c0000207");
        EXPECT_EQ(r.mid(14 + 12, 4), expected[i].fromProgram ? program : peer);
        EXPECT_EQ(r.mid(14 + 16, 4), expected[i].fromProgram ? peer : program);
        EXPECT_EQ(be16(r, 34 + (expected[i].fromProgram ? 2 : 0)), 443);
        EXPECT_EQ(be16(r, 34 + (expected[i].fromProgram ? 0 : 2)), localPort);
        EXPECT_EQ(uint8_t(r[34 + 13]), expected[i].flags);
        EXPECT_EQ(r.mid(54), QByteArray(expected[i].payload));
    }
    // Each side's next sequence number is what the other side acknowledges.
    EXPECT_EQ(be32(read.records[1].bytes, 34 + 8), be32(read.records[0].bytes, 34 + 4) + 1);
    EXPECT_EQ(be32(read.records[4].bytes, 34 + 8), be32(read.records[3].bytes, 34 + 4) + 5);
    EXPECT_EQ(be32(read.records[6].bytes, 34 + 8), be32(read.records[5].bytes, 34 + 4) + 5);

    dump->setDumpIsRunning(false);
    EXPECT_EQ(FWKCaptureClientCount(), 0u);
}

// A program whose path the pattern cannot hold is not captured at all: an empty path would match every
// program on the computer.
TEST_F(TrafficDumpKext, AProgramPathTooLongForThePatternCapturesNothing)
{
    const pid_t pid = 650;
    const QString longPath = QStringLiteral("/opt/") + QString(1100, QLatin1Char('p'));
    spawn(pid, longPath.toStdString(), 1, 501);
    addProcess(pid, longPath);
    auto dump = startCapture(pid);
    EXPECT_TRUE(dump->dumpIsRunning());
    EXPECT_EQ(FWKCaptureClientCount(), 0u);
}

// The monitor asks the extension, once its capture client runs, whether the program's packets will carry
// their data: a host that may not capture packets hands the filter only the data's length, and that capture
// is no capture of the traffic.
TEST_F(TrafficDumpKext, ACaptureLearnsWhetherTheHostSeesTheDataOfPackets)
{
    struct Restore {
        ~Restore() { sock_set_data_bytes_seen(true); }
    } restore;
    for (const bool bytes : {false, true}) {
        SCOPED_TRACE(bytes ? "bytes seen" : "only lengths seen");
        sock_set_data_bytes_seen(bytes);
        auto dump = startCapture(kToolPID);
        ASSERT_TRUE(dump->sniffController()->isConnected());
        EXPECT_FALSE(dump->captureRefused());
        EXPECT_EQ(dump->captureWithoutData(), !bytes);
        EXPECT_EQ(dump->sniffController()->dataBytesSeen(), bytes);
        dump->setDumpIsRunning(false);
    }
}

} // namespace
