// Socket-filter callbacks on the simulator: data the extension re-injected, owner-less sockets, sockets that
// can no longer carry data, filtering switched off, odd addresses, and the programs that are never held.

#include "KextScenario.h"

#include "kernel/Atomic.h"
#include "kernel/Mbuf.h"
#include "kernel/sim/SimMbuf.h"

using namespace KPI;
using namespace kexttest;

namespace {

class SocketFilter : public KextFixture {};

SimTag ownTag(uint32_t socketIdentifier, uint32_t direction)
{
    uint64_t value = uint64_t(direction) << 32 | socketIdentifier;
    SimTag tag;
    tag.name = kFWKBundleIdentifier;
    tag.type = 1;
    tag.bytes.resize(8);
    std::memcpy(tag.bytes.data(), &value, 8);
    return tag;
}

Rule deny(std::vector<Range> ranges, uint8_t flags = kFWKRuleOutgoing | kFWKRuleAnyUser)
{
    Rule r;
    r.action = kFWKRuleActionDeny;
    r.flags = flags;
    r.ranges = std::move(ranges);
    return r;
}

TEST_F(SocketFilter, DataTheExtensionReinjectedPassesUnexamined)
{
    daemonAttached();
    upload({deny({{"0.0.0.0", "255.255.255.255"}}),
            deny({{"0.0.0.0", "255.255.255.255"}}, kFWKRuleIncoming | kFWKRuleAnyUser)});
    auto so = udp(kSafariPID); // the first socket of this load: identifier 1
    struct Case {
        const char* name;
        bool out;
        SimTag tag;
        errno_t expected;
    } cases[] = {
        {"own tag, outgoing", true, ownTag(1, 2), 0},
        {"own tag, incoming", false, ownTag(1, 1), 0},
        {"other socket's tag", true, ownTag(2, 2), kEHOSTDOWN},
        {"wrong direction", true, ownTag(1, 1), kEHOSTDOWN},
        {"incoming with outgoing tag", false, ownTag(1, 2), kERESTART},
    };
    for (const Case& c : cases) {
        SimData data = SimData::of("payload", SimAddress::ipv4("192.0.2.80", 9));
        data.tags = {c.tag};
        SimCallResult r = c.out ? so->send(kSafariPID, data).result() : so->receive(data).result();
        EXPECT_EQ(r.filterResult, c.expected) << c.name;
    }
}

TEST_F(SocketFilter, TaggingPutsAPacketHeaderInFrontOfAChainWithoutOne)
{
    mbuf_t chain = SimMbuf::chain(std::string(300, 'x'), false, 100);
    mbuf_t data = chain;
    ASSERT_EQ(FWKTagData(&data, 7, 2), 0);
    EXPECT_NE(data, chain);
    EXPECT_EQ(mbuf_len(data), 0u);
    EXPECT_EQ(mbuf_pkthdr_len(data), 300u);
    EXPECT_EQ(mbuf_next(data), chain);
    EXPECT_TRUE(FWKDataIsOwnTagged(data, 7, 2));
    EXPECT_FALSE(FWKDataIsOwnTagged(data, 7, 1));
    // An existing tag is overwritten in place.
    mbuf_t same = data;
    ASSERT_EQ(FWKTagData(&data, 8, 1), 0);
    EXPECT_EQ(data, same);
    EXPECT_TRUE(FWKDataIsOwnTagged(data, 8, 1));
    mbuf_freem(data);
    EXPECT_EQ(FWKTagData(nullptr, 1, 1), kEINVAL);
}

TEST_F(SocketFilter, ConnectToPort548LeavesTheSocketWithoutOwner)
{
    daemonAttached();
    Rule allowAfp;
    allowAfp.action = kFWKRuleActionAllow;
    allowAfp.firstPort = allowAfp.lastPort = 548;
    allowAfp.ranges = {{"10.0.0.5", "10.0.0.5"}};
    upload({allowAfp});
    auto mount = tcp(kToolPID);
    ASSERT_EQ(mount->connect(kToolPID, SimAddress::ipv4("10.0.0.5", 548)).wait(), 0);
    ASSERT_EQ(mount->establish().wait(), 0);
    // Undecided data of an owner-less socket has nobody to hold: it is not filed and passes.
    EXPECT_EQ(mount->send(kSafariPID, SimData::of("x", SimAddress::ipv4("10.9.9.9", 548))).wait(), 0);
    EXPECT_EQ(FWKPendingRequestCount(), 0u);

    auto owned = tcp(kToolPID);
    SimCall held = owned->send(kToolPID, SimData::of("x", SimAddress::ipv4("10.9.9.9", 80)));
    held.waitUntilAsleep();
    EXPECT_EQ(FWKPendingRequestCount(), 1u);
    answer(nextRequest().requestIdentifier, kFWKVerdictDeny);
    EXPECT_EQ(held.wait(), kEHOSTDOWN);
}

TEST_F(SocketFilter, SocketsThatCanNoLongerCarryDataAnswerEBADFWhileFiltering)
{
    for (bool filtering : {false, true}) { // the filter starts off
        if (filtering)
            FWKSetFilterActive(1);
        OSWriteAtomic(&gFWKState->ruleTableGeneration, uint16_t(1)); // past the start-up grace period
        auto so = udp(kSafariPID);
        so->setHasPcb(false);
        EXPECT_EQ(so->send(kSafariPID, SimData::of("x", SimAddress::ipv4("192.0.2.1", 9))).result().filterResult,
                  filtering ? kEBADF : 0)
            << filtering;
        EXPECT_EQ(so->listen(kSafariPID).result().filterResult, filtering ? kEBADF : 0) << filtering;
    }
}

TEST_F(SocketFilter, WithFilteringOffEverythingPasses)
{
    upload({deny({{"0.0.0.0", "255.255.255.255"}}),
            deny({{"0.0.0.0", "255.255.255.255"}}, kFWKRuleIncoming | kFWKRuleAnyUser)});
    // The filter was never switched on.
    auto so = tcp(kSafariPID);
    EXPECT_EQ(so->connect(kSafariPID, SimAddress::ipv4("17.1.2.3", 443)).wait(), 0);
    ASSERT_EQ(so->establish().wait(), 0);
    EXPECT_EQ(so->send(kSafariPID, SimData::of("request")).wait(), 0);
    EXPECT_EQ(so->receive(SimData::of("reply", SimAddress::ipv4("17.1.2.3", 443))).wait(), 0);
    EXPECT_EQ(FWKPendingRequestCount(), 0u);
}

TEST_F(SocketFilter, AddressesOfOtherFamiliesAreLoggedAndDecidedAsIPv4)
{
    FWKSetFilterActive(1);
    OSWriteAtomic(&gFWKState->askingActive, 0u); // no daemon to ask: undecided connections are refused
    auto so = tcp(kSafariPID);
    EXPECT_EQ(so->connect(kSafariPID, SimAddress::family(7, 16)).wait(), kEHOSTDOWN);
    EXPECT_TRUE(KernelLog::contains("FW(4722) unsupported sa_family:7 len:16"));
    EXPECT_EQ(tcp(kSafariPID)->connect(kSafariPID, SimAddress::none()).wait(), kEHOSTDOWN);
    // An address of length 0 needs no decision.
    EXPECT_EQ(tcp(kSafariPID)->connect(kSafariPID, SimAddress::family(0, 0)).wait(), 0);
}

TEST_F(SocketFilter, PppdIsNeverHeld)
{
    daemonAttached();
    SimProcessSpec spec;
    spec.pid = 800;
    spec.name = "pppd";
    spec.executable = world->addExecutable("/usr/sbin/pppd");
    world->spawn(spec);
    auto so = udp(800);
    SimCallResult r = so->send(800, SimData::of("lcp", SimAddress::ipv4("192.0.2.99", 1701))).result();
    EXPECT_EQ(r.outcome, SimOutcome::Swallowed);
    EPi13 request = nextRequest();
    ASSERT_EQ(request.valid, 1);
    EXPECT_EQ(request.pid, 800);
    EXPECT_EQ(request.flags & kFWKRequestAbandoned, kFWKRequestAbandoned);
}

TEST_F(SocketFilter, NoFilterCallbacksAfterShutdownBegins)
{
    daemonAttached();
    auto so = udp(kSafariPID);
    OSWriteAtomic(&gFWKState->shuttingDown, 1u);
    SimCallResult r = so->send(kSafariPID, SimData::of("x", SimAddress::ipv4("192.0.2.1", 9))).result();
    EXPECT_EQ(r.outcome, SimOutcome::Swallowed);
    EXPECT_EQ(net->socket(kSafariPID, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP).result().socket->attachedFilterCount(), 0u);
    OSWriteAtomic(&gFWKState->shuttingDown, 0u);
}

TEST_F(SocketFilter, ClosingAndCannotReceiveEventsMakeTheSocketUnusable)
{
    daemonAttached();
    Rule allowAll;
    allowAll.action = kFWKRuleActionAllow;
    allowAll.flags = kFWKRuleIncoming | kFWKRuleOutgoing | kFWKRuleAnyUser;
    allowAll.ranges = {{"0.0.0.0", "255.255.255.255"}};
    upload({allowAll});
    SimData datagram = SimData::of("x", SimAddress::ipv4("192.0.2.1", 9));

    auto closing = udp(kSafariPID);
    EXPECT_EQ(closing->send(kSafariPID, datagram).wait(), 0);
    ASSERT_EQ(closing->notify(sock_evt_closing).wait(), 0);
    EXPECT_EQ(closing->send(kSafariPID, datagram).result().filterResult, kEBADF);
    EXPECT_EQ(closing->receive(datagram).wait(), 0) << "closing concerns sending only";

    auto deaf = udp(kSafariPID);
    ASSERT_EQ(deaf->notify(sock_evt_cantrecvmore).wait(), 0);
    EXPECT_EQ(deaf->receive(datagram).result().filterResult, kEBADF);
    EXPECT_EQ(deaf->send(kSafariPID, datagram).wait(), 0);
}

} // namespace

// Outgoing data that the allowed cache lets through is counted and the monitor is told, as for data decided by
// a rule and for incoming data: otherwise a program's later bytes reach the monitor only when something else
// happens.
TEST_F(SocketFilter, DataPassedByTheAllowedCacheWakesTheMonitor)
{
    daemonAttached();
    Rule allow;
    allow.action = kFWKRuleActionAllow;
    allow.flags = kFWKRuleOutgoing | kFWKRuleIncoming | kFWKRuleAnyUser;
    allow.ranges = {{"192.0.2.0", "192.0.2.255"}};
    upload({allow});
    __atomic_store_n(&gFWKMonitorAllocationMask, 1u, __ATOMIC_SEQ_CST);
    OSWriteAtomic(&gFWKState->interestedMonitorCount, 1u);
    const SimAddress server = SimAddress::ipv4("192.0.2.80", 443);
    struct Case {
        const char* name;
        bool stream;
    } cases[] = {{"datagram", false}, {"stream", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto so = c.stream ? tcp(kSafariPID) : udp(kSafariPID);
        if (c.stream) {
            ASSERT_EQ(so->connect(kSafariPID, server).wait(), 0);
            ASSERT_EQ(so->establish().wait(), 0);
        }
        const auto data = [&] { return c.stream ? SimData::of("bytes") : SimData::of("bytes", server); };
        const auto pass = [&] { return so->send(kSafariPID, data()).wait(); };
        // The first data is decided by the rule and fills the cache; the second passes through the cache.
        ASSERT_EQ(pass(), 0);
        FWKClearPostedMonitorEvents(0xffffffffu);
        ASSERT_EQ(pass(), 0);
        EXPECT_EQ(FWKPostedMonitorEvents() & 1u, 1u) << "the monitor was not told of the data";
    }
    OSWriteAtomic(&gFWKState->interestedMonitorCount, 0u);
    __atomic_store_n(&gFWKMonitorAllocationMask, 0u, __ATOMIC_SEQ_CST);
}
