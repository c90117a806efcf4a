// The network monitor's copy of the socket list: 1,000 sockets with 20 peers each, every peer changed since
// the last copy, written into the monitor's kernel buffer (1.38 MB). Target: the copy stays within 25 times
// a plain memcpy of the same number of bytes (counter "vs_memcpy", measured in the same run), so that the
// monitor's one-second refresh costs a few milliseconds at most.

#include "FWKClientEvents.h"
#include "FWKSocketConnection.h"
#include "FWKStateBlock.h"

#include "kernel/Atomic.h"
#include "kernel/Locks.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace KPI;

namespace {

constexpr int kSockets = 1000;
constexpr int kPeers = 20;

void BM_SocketListCopyOut(benchmark::State& state)
{
    if (!FWKMallocTagCreate() || !FWKStateCreate() || !FWKSocketListInit()) {
        state.SkipWithError("no kernel state");
        return;
    }
    // Two monitors: counters keep growing and no report removes a peer.
    __atomic_store_n(&gFWKMonitorAllocationMask, 3u, __ATOMIC_SEQ_CST);
    OSWriteAtomic(&gFWKState->interestedMonitorCount, 2u);
    std::vector<FWKSocketConnection*> sockets;
    for (int s = 0; s < kSockets; ++s) {
        FWKSocketConnection* so = FWKSocketConnectionCreate(500 + s % 50, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP);
        FWKSocketListAdd(so);
        for (int p = 0; p < kPeers; ++p) {
            sockaddr_in a = makeSockaddrIn("10.0.0.0", uint16_t(1000 + p));
            a.sin_addr.s_addr = __builtin_bswap32(0x0a000000u + uint32_t(s * kPeers + p));
            FWKSocketRecordData(so, reinterpret_cast<const sockaddr*>(&a), 100, 0, nullptr, kFWKModeOutgoing, 0);
        }
        sockets.push_back(so);
    }
    const uint32_t size = kSockets * (20 + kPeers * 68) + 20 + 41;
    std::vector<uint8_t> buffer(size), source(size, 1);

    auto markAll = [&] {
        for (FWKSocketConnection* so : sockets)
            for (FWKSocketPeer* peer = so->peerHead; peer; peer = peer->next)
                peer->reportBits = 0xffffffffu;
    };
    double copySeconds = 0;
    uint64_t copies = 0;
    for (auto _ : state) {
        state.PauseTiming();
        markAll();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        IOLockLock(FWKMonitorLock());
        const IOReturn r = FWKSocketListCopyOut(1, buffer.data(), size, kFWKSocketListEveryUser);
        IOLockUnlock(FWKMonitorLock());
        copySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++copies;
        if (r != kIOReturnSuccess) {
            state.SkipWithError("the list was not copied");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    // The baseline: memcpy of the same bytes.
    const int rounds = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(buffer.data(), source.data(), size);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    const double memcpySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
    if (copies && memcpySeconds > 0)
        state.counters["vs_memcpy"] = (copySeconds / double(copies)) / memcpySeconds;
    state.SetItemsProcessed(int64_t(state.iterations()) * kSockets * kPeers);
    state.SetBytesProcessed(int64_t(state.iterations()) * size);

    for (FWKSocketConnection* so : sockets) {
        IOLockLock(FWKMonitorLock());
        FWKSocketListRemove(so);
        IOLockUnlock(FWKMonitorLock());
        FWKSocketConnectionRelease(so);
    }
    OSWriteAtomic(&gFWKState->interestedMonitorCount, 0u);
    __atomic_store_n(&gFWKMonitorAllocationMask, 0u, __ATOMIC_SEQ_CST);
    FWKSocketListFree();
    FWKStateFree();
    FWKMallocTagFree();
}
BENCHMARK(BM_SocketListCopyOut)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
