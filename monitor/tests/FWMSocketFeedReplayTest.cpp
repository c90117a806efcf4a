// Socket lists recorded through the real kernel extension on the simulator (programs connect, send, receive,
// close and exit; the monitor's copy is taken after each step) and replayed through the model: byte counts
// and histories per connection, per process, per application and in total, a socket closing in the middle of
// a burst, a process that exits and its pid coming back for another program.

#include "FWMExecutable.h"
#include "FWMProcess.h"
#include "FWMProcessGroup.h"
#include "FWMSocketListReader.h"
#include "FWMSummaryConnection.h"

#include "KextScenario.h"
#include "MonitorTestSupport.h"

#include "FWKSocketConnection.h"

#include "kernel/Atomic.h"
#include "kernel/Locks.h"

using namespace KPI;
using namespace kexttest;
using namespace montest;

namespace {

class SocketFeedReplay : public KextFixture, public MonitorEnvironment {
protected:
    void SetUp() override
    {
        KextFixture::SetUp();
        OSWriteAtomic(&gFWKState->ruleTableGeneration, uint16_t(1)); // past the start-up grace period
        __atomic_store_n(&gFWKMonitorAllocationMask, 0x1u, __ATOMIC_SEQ_CST);
        OSWriteAtomic(&gFWKState->interestedMonitorCount, 1u);
        setUpModel();
        addProcess(kSafariPID, kSafariPath);
        addProcess(kToolPID, kToolPath);
    }
    void TearDown() override
    {
        tearDownModel();
        if (gFWKState)
            OSWriteAtomic(&gFWKState->interestedMonitorCount, 0u);
        __atomic_store_n(&gFWKMonitorAllocationMask, 0u, __ATOMIC_SEQ_CST);
        KextFixture::TearDown();
    }

    // The monitor's copy of the socket list now, as method 23 gives it; empty when nothing changed.
    QByteArray record()
    {
        QByteArray buffer(64 * 1024, '\0');
        IOLockLock(FWKMonitorLock());
        const IOReturn r = FWKSocketListCopyOut(0x1, reinterpret_cast<uint8_t*>(buffer.data()), uint32_t(buffer.size()), kFWKSocketListEveryUser);
        IOLockUnlock(FWKMonitorLock());
        return r == KPI::kIOReturnSuccess ? buffer : QByteArray();
    }
    // Hands a recorded list to the live source as one poll.
    void replay(const QByteArray& list)
    {
        if (getenv("DUMP_LISTS")) {
            struct Dump : FWMSocketListSink {
                void socketListEntry(const FWMConnectionID& id, const FWMConnectionUpdate& u) override
                {
                    fprintf(stderr, "socket %d port %d pid %d conn %d/%d dir %d/%d traffic %d kind %d %llu/%llu blocked %d\n", id.socketID,
                            id.port, u.pid, u.hasConnectedState, u.connected, u.hasDirection, u.incoming, u.hasTraffic,
                            u.trafficKind, (unsigned long long)u.received, (unsigned long long)u.sent, u.blocked);
                }
            } dump;
            FWMReadSocketList(reinterpret_cast<const uint8_t*>(list.constData()), size_t(list.size()), dump);
            fprintf(stderr, "--\n");
        }
        // An empty recording is the kernel's answer that nothing changed.
        source->setSocketListCopier([list](QByteArray& buffer) {
            buffer.replace(0, list.size(), list);
            return !list.isEmpty();
        });
        source->pollSocketData();
        EXPECT_EQ(source->lastReadResult().refused, 0u);
    }

    NS::Ref<FWMSummaryConnection> member(const NS::Ref<FWMConnectionSet>& set, const QString& path, int port = -2)
    {
        for (const auto& c : set->connections())
            if (c->processGroup() && c->processGroup()->executable()->path() == path && (port == -2 || c->port() == port))
                return std::static_pointer_cast<FWMSummaryConnection>(c);
        return nullptr;
    }
    static FWMDataAmounts a(int64_t rx, int64_t tx) { return FWMDataAmounts{{rx, tx}}; }
};

TEST_F(SocketFeedReplay, RecordedListsGiveExactCountsAndHistoriesAtEveryLevel)
{
    // --- record ------------------------------------------------------------------------------------------
    auto web = tcp(kSafariPID);
    web->setLocalName(SimAddress::ipv4("10.0.0.2", 50000));
    ASSERT_EQ(web->connect(kSafariPID, SimAddress::ipv4("17.1.2.3", 443)).wait(), 0);
    ASSERT_EQ(web->establish().wait(), 0);
    ASSERT_EQ(web->send(kSafariPID, SimData::of("hello")).wait(), 0);
    const QByteArray first = record();

    auto dns = udp(kToolPID);
    dns->setLocalName(SimAddress::ipv4("0.0.0.0", 5353));
    ASSERT_EQ(dns->send(kToolPID, SimData::of("query", SimAddress::ipv4("192.0.2.7", 53))).wait(), 0);
    ASSERT_EQ(dns->receive(SimData::of("answer!", SimAddress::ipv4("192.0.2.7", 53))).wait(), 0);
    ASSERT_EQ(web->send(kSafariPID, SimData::of("again!!")).wait(), 0);
    const QByteArray second = record();

    ASSERT_EQ(web->receive(SimData::of("response")).wait(), 0);
    const QByteArray third = record();
    // The burst's next poll: the web socket sends its last bytes, disconnects and closes before the copy.
    ASSERT_EQ(web->send(kSafariPID, SimData::of("bye")).wait(), 0);
    ASSERT_EQ(web->notify(sock_evt_disconnected).wait(), 0);
    ASSERT_EQ(web->close(kSafariPID).wait(), 0);
    ASSERT_EQ(dns->send(kToolPID, SimData::of("again", SimAddress::ipv4("192.0.2.7", 53))).wait(), 0);
    const QByteArray fourth = record();

    // curl exits (its datagram socket closes without a report: nothing changed for the monitor); its pid
    // comes back running ssh.
    ASSERT_EQ(dns->close(kToolPID).wait(), 0);
    const QByteArray fifth = record();
    EXPECT_TRUE(fifth.isEmpty());
    world->exit(kToolPID);
    spawn(kToolPID, "/usr/bin/ssh", 1, 501);
    auto shell = tcp(kToolPID);
    ASSERT_EQ(shell->connect(kToolPID, SimAddress::ipv4("17.1.2.3", 22)).wait(), 0);
    ASSERT_EQ(shell->establish().wait(), 0);
    ASSERT_EQ(shell->send(kToolPID, SimData::of("0123456789")).wait(), 0);
    const QByteArray sixth = record();

    // --- replay ------------------------------------------------------------------------------------------
    auto model = FWMDataModel::liveDataModel();
    replay(first);
    advance(0.1);
    replay(second);
    advance(0.9); // a tick: the first second's bytes enter the histories
    replay(third);
    advance(0.1);
    replay(fourth); // the web socket closed in the middle of the burst
    advance(0.9);
    replay(fifth);
    source->taskDidExit(kToolPID);
    advance(1.0);
    advance(5.0); // the ended process goes after five seconds
    addProcess(kToolPID, "/usr/bin/ssh");
    replay(sixth);
    advance(1.0);

    // Per connection (logical), per peer, per application and in total.
    const QString safari = kSafariPath, curl = kToolPath, ssh = "/usr/bin/ssh";
    auto safariWeb = member(model->logicalConnections(), safari, 443);
    auto curlDNS = member(model->logicalConnections(), curl, 53);
    auto sshLogin = member(model->logicalConnections(), ssh, 22);
    ASSERT_TRUE(safariWeb && curlDNS && sshLogin);
    EXPECT_EQ(safariWeb->totalTraffic(), a(8, 15));
    EXPECT_EQ(curlDNS->totalTraffic(), a(7, 10));
    EXPECT_EQ(sshLogin->totalTraffic(), a(0, 10));
    EXPECT_EQ(member(model->peerSummaryConnections(), safari)->totalTraffic(), a(8, 15));
    EXPECT_EQ(member(model->appSummaryConnections(), safari)->totalTraffic(), a(8, 15));
    EXPECT_EQ(member(model->appSummaryConnections(), curl)->totalTraffic(), a(7, 10));
    EXPECT_EQ(member(model->appSummaryConnections(), ssh)->totalTraffic(), a(0, 10));
    auto total = std::static_pointer_cast<FWMSummaryConnection>(model->totalSummaryConnections()->connections()[0]);
    EXPECT_EQ(total->totalTraffic(), a(15, 35));
    // Connect counts: the web socket and the shell connected once each; only the shell still is.
    EXPECT_EQ(total->totalConnectCount(), 2);
    EXPECT_EQ(total->currentConnectCount(), 1);
    EXPECT_EQ(safariWeb->currentConnectCount(), 0);
    EXPECT_TRUE(safariWeb->details().empty()) << "the closed socket was reaped";

    // Histories, one value per second, newest first (age 0 is the last completed second).
    struct Expect {
        const char* what;
        NS::Ref<FWMSummaryConnection> summary;
        std::vector<uint64_t> received, sent; // ages 0, 1, ...
    } histories[] = {
        {"safari", safariWeb, {0, 0, 0, 0, 0, 0, 0, 8, 0}, {0, 0, 0, 0, 0, 0, 0, 3, 12}},
        {"curl", curlDNS, {0, 0, 0, 0, 0, 0, 0, 0, 7}, {0, 0, 0, 0, 0, 0, 0, 5, 5}},
        {"ssh", sshLogin, {0}, {10, 0}},
        {"total", total, {0, 0, 0, 0, 0, 0, 0, 8, 7}, {10, 0, 0, 0, 0, 0, 0, 8, 17}},
    };
    for (const auto& h : histories) {
        FWMTrafficHistory* history = h.summary->trafficHistory();
        ASSERT_TRUE(history) << h.what;
        for (size_t age = 0; age < h.received.size(); ++age)
            EXPECT_EQ(history->valueAtAge(0, int(age)), h.received[age]) << h.what << " received, age " << age;
        for (size_t age = 0; age < h.sent.size(); ++age)
            EXPECT_EQ(history->valueAtAge(1, int(age)), h.sent[age]) << h.what << " sent, age " << age;
    }

    // The reused pid belongs to a new process in another group; the old group no longer runs.
    auto shellProcess = model->processLookupPID(kToolPID, false);
    ASSERT_TRUE(shellProcess);
    EXPECT_EQ(shellProcess->processGroup()->executable()->path(), ssh);
    EXPECT_FALSE(curlDNS->processGroup()->isRunning());
    EXPECT_TRUE(sshLogin->processGroup()->isRunning());
}

} // namespace
