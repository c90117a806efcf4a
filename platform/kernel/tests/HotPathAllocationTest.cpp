// The network path must not allocate: finding a tag, reusing a pooled mbuf, and a filter callback
// dispatched through the registry. Counted with a replaced operator new for the calling thread.

#include "kernel/Mbuf.h"
#include "kernel/SocketFilterRegistry.h"
#include "kernel/sim/SimMbuf.h"
#include "kernel/sim/SimNetwork.h"

#include "testsupport/CountingAllocator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>


using namespace KPI;

namespace {

mbuf_tag_id_t g_tag = 0;

errno_t attach(void** cookie, socket_t)
{
    *cookie = &g_tag;
    return 0;
}
void detach(void*, socket_t) {}
errno_t dataOut(void*, socket_t, const sockaddr*, mbuf_t* data, mbuf_t*, sflt_data_flag_t)
{
    size_t len = 0;
    void* tag = nullptr;
    return mbuf_tag_find(*data, g_tag, 1, &len, &tag) == 0 ? 0 : kEHOSTDOWN;
}
void notify(void*, socket_t, sflt_event_t, void*) {}

TEST(HotPathAllocationTest, EveryFormOfNewIsCounted)
{
    struct alignas(64) Wide {
        char bytes[64];
    };
    [[maybe_unused]] static void* volatile escaped; // keeps the compiler from leaving allocations out
    const long before = fwtest::t_allocations;
    auto* a = new int(1);
    escaped = a;
    delete a;
    auto* b = new int[3];
    escaped = b;
    delete[] b;
    auto* c = new (std::nothrow) int(2);
    escaped = c;
    delete c;
    auto* d = new (std::nothrow) int[2];
    escaped = d;
    delete[] d;
    auto* e = new Wide;
    escaped = e;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e) % 64, 0u);
    delete e;
    auto* f = new Wide[2];
    escaped = f;
    delete[] f;
    auto* g = new (std::nothrow) Wide;
    escaped = g;
    delete g;
    auto* h = new (std::nothrow) Wide[2];
    escaped = h;
    delete[] h;
    EXPECT_EQ(fwtest::t_allocations - before, 8);
}

TEST(HotPathAllocationTest, TagFindPoolAndDispatchDoNotAllocate)
{
    SimNetwork net;
    ASSERT_EQ(mbuf_tag_id_find("io.example.hot", &g_tag), 0);
    static char name[] = "io_example_hot";
    sflt_filter f{};
    f.sf_handle = 77;
    f.sf_flags = SFLT_GLOBAL;
    f.sf_name = name;
    f.sf_attach = attach;
    f.sf_detach = detach;
    f.sf_data_out = dataOut;
    f.sf_notify = notify;
    ASSERT_EQ(sflt_register(&f, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP), 0);
    auto so = net.openSocket(501, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP);
    ASSERT_NE(so, nullptr);
    mbuf_t m = SimMbuf::chain("payload");
    void* tag = nullptr;
    ASSERT_EQ(mbuf_tag_allocate(m, g_tag, 1, 8, MBUF_WAITOK, &tag), 0);
    // Warm the pool so that a get is served from it.
    for (int i = 0; i < 600; ++i) {
        mbuf_t x = nullptr;
        ASSERT_EQ(mbuf_get(MBUF_WAITOK, MBUF_TYPE_DATA, &x), 0);
        mbuf_freem(x);
    }

    long before = fwtest::t_allocations;
    for (int i = 0; i < 100; ++i) {
        size_t len = 0;
        void* data = nullptr;
        ASSERT_EQ(mbuf_tag_find(m, g_tag, 1, &len, &data), 0);
        mbuf_t data2 = m;
        mbuf_t control = nullptr;
        ASSERT_EQ(net.registry().dataOut(so.get(), nullptr, &data2, &control, 0), 0);
        net.registry().notify(so.get(), sock_evt_flush_write, nullptr);
        mbuf_t x = nullptr;
        ASSERT_EQ(mbuf_gethdr(MBUF_WAITOK, MBUF_TYPE_DATA, &x), 0);
        mbuf_freem(x);
    }
    EXPECT_EQ(fwtest::t_allocations, before);
    mbuf_freem(m);
}

} // namespace
