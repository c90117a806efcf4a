// Costs on the network path of the kernel interfaces: finding a tag on a packet, an mbuf from the pool, and
// outgoing data passing one filter through the socket-filter registry.

#include "kernel/Mbuf.h"
#include "kernel/SocketFilter.h"
#include "kernel/SocketFilterRegistry.h"
#include "kernel/sim/SimMbuf.h"
#include "kernel/sim/SimNetwork.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace KPI;

namespace {

mbuf_tag_id_t g_tag = 0;

// A packet of three mbufs carrying two foreign tags before ours, as a tagged re-injected packet would.
mbuf_t taggedPacket()
{
    mbuf_tag_id_t other = 0, another = 0;
    mbuf_tag_id_find("io.example.bench", &g_tag);
    mbuf_tag_id_find("io.example.other", &other);
    mbuf_tag_id_find("io.example.another", &another);
    mbuf_t m = SimMbuf::chain(std::string(600, 'p'), true, 200);
    void* data = nullptr;
    mbuf_tag_allocate(m, g_tag, 1, 8, MBUF_WAITOK, &data);
    mbuf_tag_allocate(m, other, 1, 16, MBUF_WAITOK, &data);
    mbuf_tag_allocate(m, another, 3, 4, MBUF_WAITOK, &data);
    return m;
}

void BM_TagFind(benchmark::State& state)
{
    mbuf_t m = taggedPacket();
    for (auto _ : state) {
        size_t len = 0;
        void* data = nullptr;
        benchmark::DoNotOptimize(mbuf_tag_find(m, g_tag, 1, &len, &data));
        benchmark::DoNotOptimize(data);
    }
    mbuf_freem(m);
}
BENCHMARK(BM_TagFind);

void BM_MbufGetFree(benchmark::State& state)
{
    for (auto _ : state) {
        mbuf_t m = nullptr;
        mbuf_gethdr(MBUF_DONTWAIT, MBUF_TYPE_DATA, &m);
        benchmark::DoNotOptimize(m);
        mbuf_freem(m);
    }
}
BENCHMARK(BM_MbufGetFree);

errno_t benchAttach(void** cookie, socket_t)
{
    *cookie = &g_tag;
    return 0;
}

void benchDetach(void*, socket_t) {}

// The common case of a filter's data-out: the data is not its own re-injected data, and passes.
errno_t benchDataOut(void*, socket_t, const sockaddr*, mbuf_t* data, mbuf_t*, sflt_data_flag_t)
{
    size_t len = 0;
    void* tag = nullptr;
    benchmark::DoNotOptimize(mbuf_tag_find(*data, g_tag, 2, &len, &tag));
    return 0;
}

void BM_DataOutThroughRegistry(benchmark::State& state)
{
    SimNetwork net;
    static char name[] = "io_example_bench";
    sflt_filter f{};
    f.sf_handle = 4242;
    f.sf_flags = SFLT_GLOBAL;
    f.sf_name = name;
    f.sf_attach = benchAttach;
    f.sf_detach = benchDetach;
    f.sf_data_out = benchDataOut;
    sflt_register(&f, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP);
    auto so = net.openSocket(501, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP);
    SocketFilterRegistry& registry = net.registry();
    mbuf_t m = taggedPacket();
    const sockaddr_in to = makeSockaddrIn("17.1.2.3", 443);
    for (auto _ : state) {
        mbuf_t data = m;
        mbuf_t control = nullptr;
        benchmark::DoNotOptimize(
            registry.dataOut(so.get(), reinterpret_cast<const sockaddr*>(&to), &data, &control, 0));
    }
    mbuf_freem(m);
}
BENCHMARK(BM_DataOutThroughRegistry);

} // namespace

BENCHMARK_MAIN();
