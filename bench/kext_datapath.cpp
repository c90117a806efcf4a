// The common path of the kernel extension's socket filter: outgoing data of a connected TCP socket to a peer
// that a rule already allowed. It costs one cache test under the socket record's lock. That it allocates
// nothing is a test (FWKernelExtension/tests/HotPathAllocationTest.cpp); the loop's counters of heap
// allocations (operator new), tagged kernel allocations and mbufs show it here too.

#include "FWKClientEvents.h"
#include "FWKRuleTables.h"
#include "FWKSocketFilter.h"
#include "FWKStateBlock.h"
#include "io_quorv_FWNKE.h"
#include "iokit/Registry.h"

#include "kernel/BootArgs.h"
#include "kernel/Malloc.h"
#include "kernel/Mbuf.h"
#include "kernel/ThreadContext.h"
#include "kernel/TimeSource.h"
#include "kernel/sim/SimMbuf.h"
#include "kernel/sim/SimNetwork.h"
#include "kernel/sim/SimProcessWorld.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {
std::atomic<uint64_t> g_heapAllocations{0};
}

// Counting replacements of the global allocation functions; they pair malloc with free by construction.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size)
{
    g_heapAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    g_heapAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

using namespace KPI;

namespace {

constexpr pid_t kDaemon = 100;
constexpr pid_t kApp = 501;

// One allow rule for 192.0.2.0/24, outgoing, any user, in the upload format.
std::vector<uint8_t> allowRule()
{
    std::vector<uint8_t> buffer(FWKRuleBlockHeaderSize(0, 0) + sizeof(FWKAddressRange), 0);
    FWKRuleBlockHeader h{};
    h.baseIdentifier = 77;
    h.version = 1;
    h.count = 1;
    h.priority = 10;
    h.lastPort = 65535;
    h.flags = kFWKRuleOutgoing | kFWKRuleAnyUser;
    h.action = kFWKRuleActionAllow;
    std::memcpy(buffer.data(), &h, sizeof h);
    FWKAddressRange r{};
    uint32_t first = 0xC0000200, last = 0xC00002FF;
    std::memcpy(r.first, &first, 4);
    std::memcpy(r.last, &last, 4);
    r.family = kFWKFamilyIPv4;
    std::memcpy(buffer.data() + FWKRuleBlockHeaderSize(0, 0), &r, sizeof r);
    return buffer;
}

void BM_DataOutToAllowedPeer(benchmark::State& state)
{
    BootArgs::set("");
    BootArgs::setDarwinRelease("14.5.0");
    SimProcessWorld world;
    SimNetwork net;
    SimProcessSpec daemon;
    daemon.pid = kDaemon;
    daemon.uid = 0;
    daemon.executable = world.addExecutable("/Library/PrivilegedHelperTools/fwd");
    world.spawn(daemon);
    SimProcessSpec app;
    app.pid = kApp;
    app.executable = world.addExecutable("/Applications/Safari.app/Contents/MacOS/Safari");
    world.spawn(app);

    auto* service = new io_quorv_FWNKE;
    int32_t score = 0;
    if (!service->init() || !service->probe(nullptr, &score) || !service->start(nullptr)) {
        state.SkipWithError("the extension did not start");
        return;
    }
    FWKDaemonClientStarted(kDaemon);
    FWKSetFilterActive(1);
    {
        std::vector<uint8_t> rules = allowRule();
        world.process(kDaemon)->mapMemory(0x100000, rules);
        FWKRuleTableUpload upload{0x100000, uint32_t(rules.size()), 0, 0};
        ThreadContext::ProcessScope scope(kDaemon);
        FWKUploadAndCommitRuleTables(&upload, FWKRuleUploadLock());
    }

    auto so = net.openSocket(kApp, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP);
    if (so->connect(kApp, SimAddress::ipv4("192.0.2.10", 443)).wait() != 0 || so->establish().wait() != 0) {
        state.SkipWithError("the connection was not allowed");
        return;
    }

    // A packet that carries the extension's tag for another socket, so the filter examines it and then only
    // rewrites the tag (as for every packet after the first of a chain the stack reuses).
    mbuf_t packet = SimMbuf::chain(std::string(1200, 'd'));
    void* tagBytes = nullptr;
    mbuf_tag_allocate(packet, FWKMbufTagID(), 1, 8, MBUF_WAITOK, &tagBytes);
    const uint64_t foreign = uint64_t(2) << 32 | 0xfffffff0u;
    SocketFilterRegistry& registry = net.registry();
    ThreadContext::ProcessScope scope(kApp);

    // First packet decides by the rule and fills the allowed cache.
    std::memcpy(tagBytes, &foreign, 8);
    mbuf_t data = packet, control = nullptr;
    registry.dataOut(so.get(), nullptr, &data, &control, 0);

    // Heap allocations are counted around the filter call only (the benchmark loop itself may allocate).
    uint64_t heap = 0;
    const uint64_t kernelBefore = OSMallocAccounting::statsForName(kFWKBundleIdentifier).allocations;
    const uint64_t mbufsBefore = mbufStats().allocated;
    errno_t result = 0;
    for (auto _ : state) {
        std::memcpy(tagBytes, &foreign, 8);
        data = packet;
        control = nullptr;
        const uint64_t before = g_heapAllocations.load(std::memory_order_relaxed);
        result |= registry.dataOut(so.get(), nullptr, &data, &control, 0);
        heap += g_heapAllocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(data);
    }
    const uint64_t kernel = OSMallocAccounting::statsForName(kFWKBundleIdentifier).allocations - kernelBefore;
    const uint64_t mbufs = mbufStats().allocated - mbufsBefore;
    state.counters["heap_allocations"] = double(heap);
    state.counters["kernel_allocations"] = double(kernel);
    state.counters["mbuf_allocations"] = double(mbufs);
    if (result != 0)
        state.SkipWithError("data to the allowed peer did not pass");
    else if (heap || kernel || mbufs)
        state.SkipWithError("the allowed-peer path allocated");
    mbuf_freem(packet);

    so->close(kApp).wait();
    FWKSetFilterActive(0);
    // Unload: finalize waits for the filters in real time here (no virtual clock in a benchmark).
    service->finalize(0);
    IO::Registry::tearDownService(service); // stop and unregister, as the loader does
    service->release();                     // the last reference frees it
    io_quorv_FWNKE::moduleStop();
}
BENCHMARK(BM_DataOutToAllowedPeer);

} // namespace

BENCHMARK_MAIN();
