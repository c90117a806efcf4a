// The paths every socket operation takes allocate nothing: rule look-ups (as the decision makes them:
// retain the active table, look up, release) and outgoing data to a peer a rule already allowed. Counted:
// operator new in all its forms on the calling thread, the extension's tagged kernel allocations and mbufs.

#include "KextScenario.h"
#include "testsupport/CountingAllocator.h"
#include "RuleTablesFixture.h"

#include "kernel/Mbuf.h"
#include "kernel/sim/SimMbuf.h"

#include <cstdlib>
#include <new>
#include <random>


namespace {

using namespace KPI;

// Allocations made on this thread while `body` runs: heap, tagged kernel memory of `tag`, mbufs.
struct Allocations {
    uint64_t heap = 0;
    uint64_t kernel = 0;
    uint64_t mbufs = 0;
};
template <class Body> Allocations allocationsDuring(OSMallocTag tag, Body body)
{
    const uint64_t heap = fwtest::t_allocations;
    const uint64_t kernel = OSMallocAccounting::stats(tag).allocations;
    const uint64_t mbufs = mbufStats().allocated;
    body();
    return {fwtest::t_allocations - heap, OSMallocAccounting::stats(tag).allocations - kernel,
            mbufStats().allocated - mbufs};
}

// --- rule look-ups --------------------------------------------------------------------------------------------
class RuleLookupAllocations : public FWKTest::RuleTablesFixture {};

const std::string kApp = "/Applications/App.app/Contents/MacOS/App";

TEST_F(RuleLookupAllocations, LookupsAllocateNothing)
{
    // Overlapping ranges of rules with mixed ports, protocols and users, globally and for one executable.
    std::mt19937 random(3);
    FWKTest::RuleBufferBuilder globalRules;
    FWKTest::RuleBufferBuilder executableRules;
    for (int i = 0; i < 600; ++i) {
        FWKTest::RuleBlock r;
        r.baseIdentifier = uint64_t(i + 1);
        r.priority = 1 + random() % 50;
        r.action = i % 2 ? kFWKRuleActionAllow : kFWKRuleActionDeny;
        r.protocol = uint16_t(i % 3 == 0 ? 0 : 6);
        if (i % 4 == 0)
            r.firstPort = r.lastPort = 443;
        const std::string host = "10." + std::to_string(i / 200) + "." + std::to_string(i % 200);
        r.ranges = {{host + ".0", host + "." + std::to_string(20 + random() % 200)},
                    {"2001:db8::" + std::to_string(i) + ":0", "2001:db8::" + std::to_string(i + 3) + ":ffff"}};
        if (i % 3 == 0) {
            r.path = kApp;
            executableRules.add(r);
        } else {
            globalRules.add(r);
        }
    }
    ASSERT_EQ(upload(globalRules.bytes(), executableRules.bytes()), KPI::kIOReturnSuccess);

    struct Case {
        const char* name;
        const char* address;
        bool perExecutable;
    };
    const Case cases[] = {
        {"global IPv4 hit", "10.1.8.9", false},       {"global IPv4 miss", "11.0.0.1", false},
        {"global IPv6 hit", "2001:db8::40:10", false}, {"global IPv6 miss", "2001:db9::1", false},
        {"executable IPv4 hit", "10.0.3.1", true},     {"executable IPv4 miss", "192.0.2.1", true},
        {"executable IPv6 hit", "2001:db8::30:1", true},
    };
    for (const Case& c : cases) {
        long matched = 0;
        Allocations a = allocationsDuring(m_tag, [&] {
            for (uint16_t port : {80, 443, 8080}) {
                FWKTest::Match m = c.perExecutable ? executable(kApp, c.address, port) : global(c.address, port);
                matched += m.matched;
            }
        });
        EXPECT_EQ(a.heap, 0u) << c.name;
        EXPECT_EQ(a.kernel, 0u) << c.name;
        EXPECT_EQ(std::string(c.name).find("hit") != std::string::npos, matched > 0) << c.name;
    }
}

// --- outgoing data to an allowed peer -------------------------------------------------------------------------
class DataPathAllocations : public kexttest::KextFixture {};

TEST_F(DataPathAllocations, DataToAnAllowedPeerAllocatesNothing)
{
    daemonAttached();
    kexttest::Rule allow;
    allow.action = kFWKRuleActionAllow;
    allow.ranges = {{"192.0.2.0", "192.0.2.255"}};
    upload({allow});
    auto so = tcp(kexttest::kSafariPID);
    ASSERT_EQ(so->connect(kexttest::kSafariPID, SimAddress::ipv4("192.0.2.10", 443)).wait(), 0);
    ASSERT_EQ(so->establish().wait(), 0);

    // A packet that carries the extension's tag for another socket, so that the filter examines it and then
    // only rewrites the tag (as for a chain the stack reuses).
    mbuf_t packet = SimMbuf::chain(std::string(1200, 'd'));
    void* tagBytes = nullptr;
    ASSERT_EQ(mbuf_tag_allocate(packet, FWKMbufTagID(), 1, 8, MBUF_WAITOK, &tagBytes), 0);
    const uint64_t foreign = uint64_t(2) << 32 | 0xfffffff0u;
    SocketFilterRegistry& registry = net->registry();
    ThreadContext::ProcessScope scope(kexttest::kSafariPID);
    auto sendOnce = [&] {
        std::memcpy(tagBytes, &foreign, 8);
        mbuf_t data = packet;
        mbuf_t control = nullptr;
        return registry.dataOut(so.get(), nullptr, &data, &control, 0);
    };
    ASSERT_EQ(sendOnce(), 0); // the first packet finds the peer allowed and warms the paths

    OSMallocTag tag = FWKMallocTag();
    errno_t results = 0;
    Allocations a = allocationsDuring(tag, [&] {
        for (int i = 0; i < 100; ++i)
            results |= sendOnce();
    });
    EXPECT_EQ(results, 0);
    EXPECT_EQ(a.heap, 0u);
    EXPECT_EQ(a.kernel, 0u);
    EXPECT_EQ(a.mbufs, 0u);
    mbuf_freem(packet);
}

} // namespace
