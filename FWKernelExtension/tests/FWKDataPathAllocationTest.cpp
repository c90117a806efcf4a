// Data to and from an allowed peer must not allocate, also while a monitor follows the socket list: every
// packet is a cache test or an accounting step on an existing peer. Counted on the calling thread with
// replaced global allocation functions (all forms), and through the tagged kernel allocations and mbufs.

#include "KextScenario.h"
#include "testsupport/CountingAllocator.h"

#include "kernel/Atomic.h"
#include "kernel/Mbuf.h"
#include "kernel/SocketFilterRegistry.h"
#include "kernel/sim/SimMbuf.h"

#include <cstdlib>
#include <new>


using namespace KPI;
using namespace kexttest;

namespace {

class DataPathAllocation : public KextFixture {};

TEST_F(DataPathAllocation, TrafficOfAnAllowedPeerAllocatesNothingWhileAMonitorWatches)
{
    __atomic_store_n(&gFWKMonitorAllocationMask, 1u, __ATOMIC_SEQ_CST);
    OSWriteAtomic(&gFWKState->interestedMonitorCount, 1u);
    daemonAttached();
    Rule allow;
    allow.action = kFWKRuleActionAllow;
    allow.ranges = {{"192.0.2.0", "192.0.2.255"}};
    upload({allow});
    auto so = tcp(kSafariPID);
    ASSERT_EQ(so->connect(kSafariPID, SimAddress::ipv4("192.0.2.10", 443)).wait(), 0);
    ASSERT_EQ(so->establish().wait(), 0);

    // Data carrying the extension's tag of another socket is examined, and its tag is rewritten in place.
    mbuf_t packet = SimMbuf::chain(std::string(1200, 'd'));
    void* tag = nullptr;
    ASSERT_EQ(mbuf_tag_allocate(packet, FWKMbufTagID(), 1, 8, MBUF_WAITOK, &tag), 0);
    const uint64_t foreign = uint64_t(2) << 32 | 0xfffffff0u;
    SocketFilterRegistry& registry = net->registry();
    ThreadContext::ProcessScope scope(kSafariPID);
    auto pass = [&](bool out) {
        std::memcpy(tag, &foreign, 8);
        mbuf_t data = packet, control = nullptr;
        return out ? registry.dataOut(so.get(), nullptr, &data, &control, 0)
                   : registry.dataIn(so.get(), nullptr, &data, &control, 0);
    };
    // The first packets decide by the rule and make the peers.
    ASSERT_EQ(pass(true), 0);
    ASSERT_EQ(pass(false), 0);

    const uint64_t kernelBefore = OSMallocAccounting::statsForName(kFWKBundleIdentifier).allocations;
    const uint64_t mbufsBefore = mbufStats().allocated;
    const long heapBefore = fwtest::t_allocations;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(pass(true), 0);
        ASSERT_EQ(pass(false), 0);
    }
    const long heap = fwtest::t_allocations - heapBefore;
    EXPECT_EQ(heap, 0);
    EXPECT_EQ(OSMallocAccounting::statsForName(kFWKBundleIdentifier).allocations - kernelBefore, 0u);
    EXPECT_EQ(mbufStats().allocated - mbufsBefore, 0u);
    mbuf_freem(packet);

    // The packets were accounted for the monitor all the same.
    IOLockLock(FWKMonitorLock());
    std::vector<uint8_t> buffer(4096);
    EXPECT_EQ(FWKSocketListCopyOut(1, buffer.data(), uint32_t(buffer.size()), kFWKSocketListEveryUser), kIOReturnSuccess);
    IOLockUnlock(FWKMonitorLock());
    FWKSocketConnectionEntry traffic{};
    // Group, then the connection event, then the traffic (least recently used first).
    std::memcpy(&traffic, buffer.data() + 20 + 68, sizeof traffic);
    EXPECT_EQ(traffic.sentBytes, 1001u * 1200u);
    EXPECT_EQ(traffic.receivedBytes, 1001u * 1200u);
    OSWriteAtomic(&gFWKState->interestedMonitorCount, 0u);
    __atomic_store_n(&gFWKMonitorAllocationMask, 0u, __ATOMIC_SEQ_CST);
}

} // namespace
