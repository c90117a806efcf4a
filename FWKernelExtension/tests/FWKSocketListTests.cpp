// The socket list: what a monitor's copy of it holds byte for byte, how reports restart counters and retire
// events, the per-socket peer cap, the allowed-peer cache and the idle sweep.

#include "KextScenario.h"

#include "kernel/Atomic.h"
#include "kernel/Locks.h"

#include <array>
#include <vector>

using namespace KPI;
using namespace kexttest;

namespace {

class SocketList : public KextFixture {
protected:
    void SetUp() override
    {
        KextFixture::SetUp();
        // Past the start-up grace period; filtering stays off, so everything passes and is only accounted.
        OSWriteAtomic(&gFWKState->ruleTableGeneration, uint16_t(1));
    }
    void TearDown() override
    {
        if (gFWKState)
            OSWriteAtomic(&gFWKState->interestedMonitorCount, 0u);
        __atomic_store_n(&gFWKMonitorAllocationMask, 0u, __ATOMIC_SEQ_CST);
        KextFixture::TearDown();
    }
    // Monitors as their clients declare them: open (allocation mask) and interested.
    void monitors(uint32_t mask, uint32_t interested)
    {
        __atomic_store_n(&gFWKMonitorAllocationMask, mask, __ATOMIC_SEQ_CST);
        OSWriteAtomic(&gFWKState->interestedMonitorCount, interested);
    }
    // Method 23's fill for one monitor; the written bytes, or empty with the answer in *result.
    std::vector<uint8_t> copy(uint32_t monitorBit, IOReturn* result = nullptr, uint32_t size = 4096,
                              FWKSocketListViewer viewer = kFWKSocketListEveryUser)
    {
        std::vector<uint8_t> buffer(size, 0xEE);
        IOLockLock(FWKMonitorLock());
        const IOReturn r = FWKSocketListCopyOut(monitorBit, buffer.data(), size, viewer);
        IOLockUnlock(FWKMonitorLock());
        if (result)
            *result = r;
        if (r != kIOReturnSuccess)
            return {};
        buffer.resize(FWKSocketListLength(buffer.data(), size));
        return buffer;
    }
    static FWKSocketConnectionGroup groupAt(const std::vector<uint8_t>& list, size_t offset)
    {
        FWKSocketConnectionGroup g{};
        std::memcpy(&g, list.data() + offset, sizeof g);
        return g;
    }
    static FWKSocketConnectionEntry entryAt(const std::vector<uint8_t>& list, size_t offset)
    {
        FWKSocketConnectionEntry e{};
        std::memcpy(&e, list.data() + offset, sizeof e);
        return e;
    }
};

// A TCP connection of Safari (local 10.0.0.2:50000 to 17.1.2.3:443, 5 bytes sent) and a UDP exchange of the
// tool (local port 5353, 5 bytes to 192.0.2.7:53, 7 bytes back).
TEST_F(SocketList, CopyOfTwoSocketsHasTheExactBytes)
{
    monitors(0x1, 1);
    auto web = tcp(kSafariPID);
    web->setLocalName(SimAddress::ipv4("10.0.0.2", 50000));
    ASSERT_EQ(web->connect(kSafariPID, SimAddress::ipv4("17.1.2.3", 443)).wait(), 0);
    ASSERT_EQ(web->establish().wait(), 0);
    ASSERT_EQ(web->send(kSafariPID, SimData::of("hello")).wait(), 0);
    auto dns = udp(kToolPID);
    dns->setLocalName(SimAddress::ipv4("0.0.0.0", 5353));
    ASSERT_EQ(dns->send(kToolPID, SimData::of("query", SimAddress::ipv4("192.0.2.7", 53))).wait(), 0);
    ASSERT_EQ(dns->receive(SimData::of("answer!", SimAddress::ipv4("192.0.2.7", 53))).wait(), 0);

    const std::vector<uint8_t> golden = {
        // group: tool's UDP socket (identifier 2, newest first), one entry
        0x58, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11, 0x00, 0x14, 0xe9, 0x02, 0x00,
        0x00, 0x00,
        // 7 received, 5 sent, no rule, 192.0.2.7:53, pid 600, traffic + counters restarted, no TCP state/direction
        0x07, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x10, 0x02, 0x00, 0x35, 0xc0, 0x00, 0x02, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x58, 0x02, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00,
        // group: Safari's TCP socket (identifier 1), two entries
        0xf5, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 0x00, 0xc3, 0x50, 0x01, 0x00,
        0x00, 0x00,
        // the connection event (least recently used first): state 6, outgoing
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x10, 0x02, 0x01, 0xbb, 0x11, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0xf5, 0x01, 0x00, 0x00, 0x14, 0x06, 0x02, 0x00,
        // the traffic: 5 bytes sent
        0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x10, 0x02, 0x01, 0xbb, 0x11, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0xf5, 0x01, 0x00, 0x00, 0x11, 0x06, 0x02, 0x00,
        // end of the list
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    IOReturn result = -1;
    EXPECT_EQ(copy(0x1, &result), golden);
    EXPECT_EQ(result, kIOReturnSuccess);

    // The connection event was seen by the only monitor and is gone; the traffic restarted from 0, so nothing
    // is new until the next packet, which reports only the bytes since this copy.
    copy(0x1, &result);
    EXPECT_EQ(result, kFWKSocketListNothingToReport);
    ASSERT_EQ(web->send(kSafariPID, SimData::of("again")).wait(), 0);
    const std::vector<uint8_t> next = copy(0x1, &result);
    ASSERT_EQ(result, kIOReturnSuccess);
    ASSERT_EQ(next.size(), 3 * sizeof(FWKSocketConnectionGroup) + sizeof(FWKSocketConnectionEntry));
    EXPECT_EQ(groupAt(next, 0).count, 0u); // the UDP socket: a group without entries
    EXPECT_EQ(groupAt(next, 20).socketIdentifier, 1u);
    EXPECT_EQ(groupAt(next, 20).count, 1u);
    EXPECT_EQ(entryAt(next, 40).sentBytes, 5u);
    EXPECT_EQ(entryAt(next, 40).kindFlags, kFWKPeerTraffic | kFWKPeerCountersRestarted);
}

TEST_F(SocketList, CopyClearsOnlyTheCallersEventBitUntilTheNextChange)
{
    monitors(0x3, 2);
    auto so = udp(kToolPID);
    ASSERT_EQ(so->send(kToolPID, SimData::of("x", SimAddress::ipv4("192.0.2.7", 53))).wait(), 0);
    EXPECT_EQ(FWKPostedMonitorEvents(), 0xffffffffu); // every bit at once
    copy(0x2);
    EXPECT_EQ(FWKPostedMonitorEvents(), 0xfffffffdu);
    copy(0x1);
    EXPECT_EQ(FWKPostedMonitorEvents(), 0xfffffffcu);
    // Nothing new: the bit stays clear after a copy that reports nothing.
    IOReturn result = 0;
    copy(0x1, &result);
    EXPECT_EQ(result, kFWKSocketListNothingToReport);
    EXPECT_EQ(FWKPostedMonitorEvents() & 0x3u, 0u);
    ASSERT_EQ(so->send(kToolPID, SimData::of("y", SimAddress::ipv4("192.0.2.7", 53))).wait(), 0);
    EXPECT_EQ(FWKPostedMonitorEvents(), 0xffffffffu);
}

TEST_F(SocketList, WithTwoMonitorsCountersGrowAndEventsGoOnceBothSawThem)
{
    monitors(0x3, 2);
    FWKSocketConnection* so = FWKSocketConnectionCreate(kToolPID, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP);
    ASSERT_NE(so, nullptr);
    FWKSocketListAdd(so);
    const KPI::sockaddr_in peer = makeSockaddrIn("192.0.2.9", 53);
    const KPI::sockaddr_in refused = makeSockaddrIn("198.51.100.1", 25);
    const auto* a = reinterpret_cast<const KPI::sockaddr*>(&peer);
    FWKSocketRecordData(so, a, 10, 0, nullptr, kFWKModeOutgoing, 0);
    FWKSocketRecordConnect(so, reinterpret_cast<const KPI::sockaddr*>(&refused), 0, nullptr, kFWKTCPStateOutRefused);

    for (uint32_t bit : {0x1u, 0x2u}) {
        const std::vector<uint8_t> list = copy(bit);
        ASSERT_EQ(groupAt(list, 0).count, 2u) << bit;
        EXPECT_EQ(entryAt(list, 20).sentBytes, 10u) << bit; // oldest first: the traffic
        EXPECT_EQ(entryAt(list, 20).kindFlags, kFWKPeerTraffic) << bit; // no restart with two monitors
        EXPECT_EQ(entryAt(list, 88).kindFlags, kFWKPeerBlocked) << bit;
    }
    FWKSocketRecordData(so, a, 5, 0, nullptr, kFWKModeOutgoing, 0);
    const std::vector<uint8_t> list = copy(0x1);
    ASSERT_EQ(groupAt(list, 0).count, 1u); // the refusal was seen by both monitors and is gone
    EXPECT_EQ(entryAt(list, 20).sentBytes, 15u);
    FWKSocketConnectionRelease(so);
}

// The daemon (root) looks a name up; Safari (user 501) talks to a web server and is refused a mail server.
// A standard user's monitor gets only its own user's sockets; another user's sockets are passed over, as seen,
// so their events still retire; an administrator's monitor gets every user's.
struct ViewerCase {
    const char* name;
    FWKSocketListViewer viewer;
    std::vector<uint32_t> owners; // the groups' owners, newest socket first
};
class SocketListViewers : public SocketList, public ::testing::WithParamInterface<ViewerCase> {};

TEST_P(SocketListViewers, AStandardUsersCopyHoldsOnlyThatUsersSockets)
{
    const ViewerCase& c = GetParam();
    monitors(0x1, 1);
    auto lookup = udp(kDaemonPID);
    ASSERT_EQ(lookup->send(kDaemonPID, SimData::of("query", SimAddress::ipv4("192.0.2.53", 53))).wait(), 0);
    auto web = tcp(kSafariPID);
    ASSERT_EQ(web->connect(kSafariPID, SimAddress::ipv4("17.1.2.3", 443)).wait(), 0);
    ASSERT_EQ(web->establish().wait(), 0);
    FWKSocketConnection* mail = FWKSocketConnectionCreate(kSafariPID, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP);
    ASSERT_NE(mail, nullptr);
    FWKSocketListAdd(mail);
    const KPI::sockaddr_in refused = makeSockaddrIn("198.51.100.1", 25);
    FWKSocketRecordConnect(mail, reinterpret_cast<const KPI::sockaddr*>(&refused), kSafariPID, nullptr,
                           kFWKTCPStateOutRefused);

    IOReturn result = -1;
    const std::vector<uint8_t> list = copy(0x1, &result, 4096, c.viewer);
    std::vector<uint32_t> owners;
    for (size_t at = 0; at + sizeof(FWKSocketConnectionGroup) < list.size();) {
        const FWKSocketConnectionGroup g = groupAt(list, at);
        owners.push_back(g.ownerPID);
        for (uint32_t e = 0; e < g.count; ++e)
            EXPECT_EQ(entryAt(list, at + sizeof g + e * sizeof(FWKSocketConnectionEntry)).pid, g.ownerPID);
        at += sizeof g + g.count * sizeof(FWKSocketConnectionEntry);
    }
    EXPECT_EQ(owners, c.owners);
    EXPECT_EQ(result, c.owners.empty() ? kFWKSocketListNothingToReport : kIOReturnSuccess);
    // The only monitor has had its turn at every socket: the refusal is gone, shown to it or not.
    IOLockLock(mail->lock);
    EXPECT_EQ(mail->peerCount, 0);
    IOLockUnlock(mail->lock);
    FWKSocketListRemove(mail);
    FWKSocketConnectionRelease(mail);
}

INSTANTIATE_TEST_SUITE_P(
    Viewers, SocketListViewers,
    ::testing::Values(ViewerCase{"SafarisUser", {501, false}, {uint32_t(kSafariPID), uint32_t(kSafariPID)}},
                      ViewerCase{"AnotherStandardUser", {502, false}, {}},
                      ViewerCase{"RootAlone", {0, false}, {uint32_t(kDaemonPID)}},
                      ViewerCase{"Administrator", kFWKSocketListEveryUser,
                                 {uint32_t(kSafariPID), uint32_t(kSafariPID), uint32_t(kDaemonPID)}}),
    [](const ::testing::TestParamInfo<ViewerCase>& info) { return std::string(info.param.name); });

TEST_F(SocketList, ASocketWithoutOwnerIsReportedFromTheSecondCopyOn)
{
    monitors(0x1, 1);
    auto mount = net->openSocket(0, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP); // opened by the kernel
    ASSERT_TRUE(mount);
    ASSERT_EQ(mount->receive(SimData::of("nfs", SimAddress::ipv4("10.0.0.5", 2049))).wait(), 0);
    IOReturn result = 0;
    copy(0x1, &result);
    EXPECT_EQ(result, kFWKSocketListNothingToReport);
    const std::vector<uint8_t> list = copy(0x1, &result);
    ASSERT_EQ(result, kIOReturnSuccess);
    EXPECT_EQ(groupAt(list, 0).ownerPID, 0u);
    EXPECT_EQ(entryAt(list, 20).receivedBytes, 3u);
}

TEST_F(SocketList, BuffersThatCannotHoldTheListAreAnsweredWithoutCopying)
{
    monitors(0x1, 1);
    IOReturn result = 0;
    copy(0x1, &result);
    EXPECT_EQ(result, kFWKSocketListNothingToReport); // no socket at all
    auto so = udp(kToolPID);
    ASSERT_EQ(so->send(kToolPID, SimData::of("x", SimAddress::ipv4("192.0.2.7", 53))).wait(), 0);
    // One group with one entry takes 88 bytes; the walk keeps the buffer's last 20 bytes free, and the end of
    // the list must leave more than 40 bytes behind the last group.
    struct Case {
        uint32_t size;
        IOReturn expected;
    } cases[] = {
        {19, kIOReturnBadArgument},
        {20, kFWKSocketListNothingToReport},      // the group does not fit: nothing written
        {88 + 19, kFWKSocketListNothingToReport}, // it would reach into the last 20 bytes
        {88 + 20, kFWKSocketListBufferTooSmall},
        {88 + 40, kFWKSocketListBufferTooSmall},
        {88 + 41, kIOReturnSuccess},
    };
    for (const Case& c : cases) {
        // Every case starts from an unseen peer.
        ASSERT_EQ(so->send(kToolPID, SimData::of("x", SimAddress::ipv4("192.0.2.7", 53))).wait(), 0);
        copy(0x1, &result, c.size);
        EXPECT_EQ(result, c.expected) << c.size;
    }
}

TEST_F(SocketList, ASocketKeepsItsMostRecentlyUsedPeersUpToTheCap)
{
    FWKSocketConnection* so = FWKSocketConnectionCreate(kToolPID, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP);
    ASSERT_NE(so, nullptr);
    const FWKRuleIdentifier rule{7, 1};
    auto address = [](uint32_t i) {
        KPI::sockaddr_in a = makeSockaddrIn("10.0.0.0", 53);
        a.sin_addr.s_addr = __builtin_bswap32(0x0a000000u + i);
        return a;
    };
    for (uint32_t i = 0; i <= uint32_t(kFWKMaximumPeers); ++i) { // 2002 peers, allowed without a monitor
        const KPI::sockaddr_in a = address(i);
        FWKSocketRecordData(so, reinterpret_cast<const KPI::sockaddr*>(&a), 1, 0, &rule, kFWKModeOutgoing, kFWKVerdictAllow);
    }
    EXPECT_EQ(so->peerCount, kFWKMaximumPeers);
    for (uint32_t i : {0u, 1u, 2001u}) {
        const KPI::sockaddr_in a = address(i);
        EXPECT_EQ(FWKSocketPeerIsAllowed(so, reinterpret_cast<const KPI::sockaddr*>(&a), 1, 0, kFWKModeOutgoing), i == 0 ? 0 : 1)
            << i;
    }
    FWKSocketConnectionRelease(so);
    EXPECT_EQ(FWKSocketPeerPoolCount(), uint32_t(kFWKMaximumPeers)); // recycled, not freed
}

TEST_F(SocketList, TheAllowedCacheHoldsUntilTheRuleTablesChange)
{
    FWKSocketConnection* so = FWKSocketConnectionCreate(kToolPID, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP);
    ASSERT_NE(so, nullptr);
    const KPI::sockaddr_in peer = makeSockaddrIn("192.0.2.9", 53);
    const auto* a = reinterpret_cast<const KPI::sockaddr*>(&peer);
    const FWKRuleIdentifier rule{7, 1}, none{0, 0};
    struct Step {
        const char* name;
        const FWKRuleIdentifier* rule;
        uint32_t mode;
        uint32_t verdict;
        bool bumpGeneration;
        int allowedOut;
        int allowedIn;
    } steps[] = {
        {"refused data fills nothing", &rule, kFWKModeOutgoing | kFWKModeRefused, kFWKVerdictDeny, false, 0, 0},
        {"allowed without a rule fills nothing", &none, kFWKModeOutgoing, kFWKVerdictAllow, false, 0, 0},
        {"allowed outgoing", &rule, kFWKModeOutgoing, kFWKVerdictAllow, false, 1, 0},
        {"allowed incoming too", &rule, kFWKModeIncoming, kFWKVerdictAllow, false, 1, 1},
        {"an upload empties the cache", nullptr, 0, 0, true, 0, 0},
        {"allowed incoming after the upload", &rule, kFWKModeIncoming, kFWKVerdictAllow, false, 0, 1},
    };
    for (const Step& s : steps) {
        if (s.bumpGeneration)
            OSIncrementAtomic16(&gFWKState->ruleTableGeneration);
        else
            FWKSocketRecordData(so, a, 1, 0, s.rule, s.mode, s.verdict);
        EXPECT_EQ(FWKSocketPeerIsAllowed(so, a, 1, 0, kFWKModeOutgoing), s.allowedOut) << s.name;
        EXPECT_EQ(FWKSocketPeerIsAllowed(so, a, 1, 0, kFWKModeIncoming), s.allowedIn) << s.name;
    }
    FWKSocketConnectionRelease(so);
}

TEST_F(SocketList, IdlePeersGoAfterThirtySecondsAndWithTwoMonitorsAreReportedOnceMore)
{
    for (uint32_t interested : {1u, 2u}) {
        monitors(interested == 1 ? 0x1 : 0x3, interested);
        FWKSocketConnection* so = FWKSocketConnectionCreate(kToolPID, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP);
        ASSERT_NE(so, nullptr);
        FWKSocketListAdd(so);
        const KPI::sockaddr_in peer = makeSockaddrIn("192.0.2.9", 53);
        FWKSocketRecordData(so, reinterpret_cast<const KPI::sockaddr*>(&peer), 10, 0, nullptr, kFWKModeOutgoing, 0);
        TimeSource::advanceMS(30000);
        FWKSocketListSweep();
        EXPECT_EQ(so->peerCount, 1) << "idle for exactly 30 s";
        TimeSource::advanceMS(1);
        FWKSocketListSweep();
        if (interested == 2) {
            ASSERT_EQ(so->peerCount, 1);
            EXPECT_EQ(so->peerHead->kind, kFWKPeerCountersRestarted);
            EXPECT_EQ(so->peerHead->sentBytes, 0u);
            FWKSocketListSweep(); // marked already: now it goes
        }
        EXPECT_EQ(so->peerCount, 0) << interested;
        // A detached socket without peers leaves the list at the sweep.
        FWKSocketSetFlags(so, kFWKSocketDetaching | kFWKSocketDetached);
        FWKSocketConnectionRelease(so); // the attach reference
        FWKSocketListSweep();
        EXPECT_EQ(FWKSocketListCount(), 0u);
    }
}

} // namespace
