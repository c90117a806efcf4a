// The filter registry on its own: registration answers, the filter chain's return conventions with more
// than one filter, the accept extension, and the asynchronous end of a filter.

#include "kernel/Mbuf.h"
#include "kernel/SocketFilterRegistry.h"
#include "kernel/sim/SimMbuf.h"
#include "kernel/sim/SimNetwork.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace KPI;

namespace {

constexpr pid_t kPid = 700;

// Two filters, A (handle 1) and B (handle 2), whose data answers the test sets; both log into one list.
struct Behaviour {
    errno_t dataResult = 0;
    bool replaceData = false; // hand back a new chain "replaced" in place of the one received
    bool takeData = false;    // keep the chain (EJUSTRETURN)
    mbuf_t taken = nullptr;
};

std::mutex g_lock;
std::vector<std::string> g_log;
std::map<sflt_handle, Behaviour> g_behaviour;
std::map<sflt_handle, std::thread::id> g_unregisteredOn;
int g_detaches = 0;

void note(sflt_handle h, const std::string& what)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_log.push_back(std::string(h == 1 ? "A." : "B.") + what);
}

sflt_handle handleOf(void* cookie)
{
    return static_cast<sflt_handle>(reinterpret_cast<uintptr_t>(cookie));
}

template <sflt_handle H> errno_t attach(void** cookie, socket_t)
{
    *cookie = reinterpret_cast<void*>(uintptr_t{H});
    return 0;
}

void registryDetach(void* cookie, socket_t)
{
    note(handleOf(cookie), "detach");
    std::lock_guard<std::mutex> g(g_lock);
    ++g_detaches;
}

void registryNotify(void* cookie, socket_t, sflt_event_t e, void*)
{
    note(handleOf(cookie), "notify" + std::to_string(e));
}

void unregistered(sflt_handle h)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_unregisteredOn[h] = std::this_thread::get_id();
}

errno_t dataIn(void* cookie, socket_t, const sockaddr*, mbuf_t* data, mbuf_t* control, sflt_data_flag_t)
{
    sflt_handle h = handleOf(cookie);
    note(h, "data_in " + std::string(reinterpret_cast<const char*>(SimMbuf::bytes(*data).data()),
                                     SimMbuf::length(*data)));
    Behaviour& b = g_behaviour[h];
    if (b.replaceData) {
        mbuf_freem(*data);
        *data = SimMbuf::chain("replaced");
    }
    if (b.takeData) {
        b.taken = *data;
        mbuf_freem(*control);
        return kEJUSTRETURN;
    }
    return b.dataResult;
}

errno_t acceptCb(void* cookie, socket_t, socket_t, const sockaddr*, const sockaddr*)
{
    note(handleOf(cookie), "accept");
    return 0;
}

sflt_filter filter(sflt_handle h)
{
    static char name[] = "io_example_chain";
    sflt_filter f{};
    f.sf_handle = h;
    f.sf_flags = SFLT_GLOBAL | SFLT_EXTENDED;
    f.sf_name = name;
    f.sf_unregistered = unregistered;
    f.sf_attach = h == 1 ? attach<1> : attach<2>;
    f.sf_detach = registryDetach;
    f.sf_notify = registryNotify;
    f.sf_data_in = dataIn;
    f.sf_ext.sf_ext_len = sizeof(f.sf_ext);
    f.sf_ext.sf_ext_accept = acceptCb;
    return f;
}

class SocketFilterRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log.clear();
        g_behaviour.clear();
        g_unregisteredOn.clear();
        g_detaches = 0;
        m_before = mbufStats();
        m_net = std::make_unique<SimNetwork>();
    }
    void TearDown() override
    {
        m_net.reset();
        EXPECT_EQ(mbufStats().live(), m_before.live());
        EXPECT_EQ(mbufStats().doubleFrees, m_before.doubleFrees);
    }
    SocketFilterRegistry& reg() { return m_net->registry(); }
    std::vector<std::string> log()
    {
        std::lock_guard<std::mutex> g(g_lock);
        return std::exchange(g_log, {});
    }
    void registerBoth()
    {
        sflt_filter a = filter(1), b = filter(2);
        ASSERT_EQ(sflt_register(&a, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP), 0);
        ASSERT_EQ(sflt_register(&b, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP), 0);
    }

    std::unique_ptr<SimNetwork> m_net;
    MbufStats m_before;
};

TEST_F(SocketFilterRegistryTest, RegistrationAnswers)
{
    sflt_filter good = filter(1);
    struct Case {
        const char* what;
        sflt_filter f;
        bool null;
        int domain, type, protocol;
        errno_t expected;
    } cases[] = {
        {"no description", good, true, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP, kEINVAL},
        {"handle 0", filter(0), false, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP, kEINVAL},
        {"no combination", good, false, kAF_INET, kSOCK_STREAM, kIPPROTO_UDP, kENOENT},
        {"unknown domain", good, false, 1, kSOCK_STREAM, 0, kENOENT},
        {"registered", good, false, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP, 0},
        {"same handle again", good, false, kAF_INET6, kSOCK_STREAM, kIPPROTO_TCP, kEEXIST},
    };
    cases[1].f.sf_handle = 0;
    for (const Case& c : cases)
        EXPECT_EQ(sflt_register(c.null ? nullptr : &c.f, c.domain, c.type, c.protocol), c.expected) << c.what;

    sflt_filter noAttach = filter(5);
    noAttach.sf_attach = nullptr;
    sflt_filter noName = filter(6);
    noName.sf_name = nullptr;
    EXPECT_EQ(sflt_register(&noAttach, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP), kEINVAL);
    EXPECT_EQ(sflt_register(&noName, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP), kEINVAL);
    EXPECT_EQ(sflt_unregister(99), kENOENT);
    EXPECT_EQ(reg().registeredCount(), 1u);
}

TEST_F(SocketFilterRegistryTest, DataRunsThroughTheFiltersInOrderUntilOneAnswers)
{
    registerBoth();
    auto so = m_net->openSocket(kPid, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP);
    ASSERT_EQ(so->attachedFilterCount(), 2u);

    // A replaces the data: B sees the new chain, the socket gets it.
    g_behaviour[1].replaceData = true;
    EXPECT_EQ(so->receive(SimData::of("one")).wait(), 0);
    EXPECT_EQ(log(), (std::vector<std::string>{"A.data_in one", "B.data_in replaced"}));
    ASSERT_EQ(so->deliveries().size(), 1u);
    EXPECT_EQ(so->deliveries()[0].bytes, (std::vector<uint8_t>{'r', 'e', 'p', 'l', 'a', 'c', 'e', 'd'}));
    g_behaviour[1].replaceData = false;

    // A drops (ERESTART): B is not asked, the registry frees data and control.
    g_behaviour[1].dataResult = kERESTART;
    SimData withControl = SimData::of("two");
    withControl.control = {9, 9};
    SimCallResult dropped = so->receive(withControl).result();
    EXPECT_EQ(dropped.error, kERESTART);
    EXPECT_EQ(dropped.outcome, SimOutcome::Refused);
    EXPECT_EQ(log(), std::vector<std::string>{"A.data_in two"});
    g_behaviour[1].dataResult = 0;

    // B takes the data: it owns the chain afterwards, nothing is delivered.
    g_behaviour[2].takeData = true;
    EXPECT_EQ(so->receive(SimData::of("three")).result().outcome, SimOutcome::Swallowed);
    EXPECT_EQ(SimMbuf::bytes(g_behaviour[2].taken), (std::vector<uint8_t>{'t', 'h', 'r', 'e', 'e'}));
    mbuf_freem(g_behaviour[2].taken);
    EXPECT_EQ(so->deliveries().size(), 1u);

    // Direct use by a driver: the pointers say who owns the data afterwards.
    g_behaviour[2].takeData = false;
    g_behaviour[2].dataResult = kEINVAL;
    mbuf_t data = SimMbuf::chain("four");
    mbuf_t control = nullptr;
    EXPECT_EQ(reg().dataIn(so.get(), nullptr, &data, &control, 0), kEINVAL);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(reg().dataIn(so.get(), nullptr, nullptr, &control, 0), kEINVAL);
}

TEST_F(SocketFilterRegistryTest, AcceptNeedsTheExtendedDescription)
{
    sflt_filter a = filter(1);
    a.sf_ext.sf_ext_len = 8; // too short to carry the accept callback
    sflt_filter b = filter(2);
    ASSERT_EQ(sflt_register(&a, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP), 0);
    ASSERT_EQ(sflt_register(&b, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP), 0);
    auto listener = m_net->openSocket(kPid, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP);
    ASSERT_EQ(listener->listen(kPid).wait(), 0);
    ASSERT_EQ(listener->incoming(SimAddress::ipv4("10.9.9.9", 5000)).wait(), 0);
    log();
    ASSERT_EQ(listener->accept(kPid).wait(), 0);
    EXPECT_EQ(log(), std::vector<std::string>{"B.accept"});
}

// While the registry's thread is held, an unregistered filter gets no callbacks but is still attached and
// its handle still taken; released, it is detached and told on the registry's thread, once.
TEST_F(SocketFilterRegistryTest, UnregisteredArrivesLaterOnAnotherThreadOnce)
{
    registerBoth();
    auto first = m_net->openSocket(kPid, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP);
    auto second = m_net->openSocket(kPid, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP);
    reg().holdUnregistrations();
    ASSERT_EQ(sflt_unregister(1), 0);
    EXPECT_EQ(reg().pendingUnregistrations(), 1u);
    EXPECT_TRUE(reg().isRegistered(1));

    ASSERT_EQ(first->notify(sock_evt_flush_read).wait(), 0);
    EXPECT_EQ(log(), std::vector<std::string>{"B.notify5"}); // A no longer hears anything
    // The socket closes before the registry gets to it: it detaches once, from the close.
    ASSERT_EQ(second->close(kPid).wait(), 0);
    EXPECT_EQ(log(), (std::vector<std::string>{"B.notify9", "A.detach", "B.detach"}));
    {
        std::lock_guard<std::mutex> g(g_lock);
        EXPECT_TRUE(g_unregisteredOn.empty());
    }

    reg().releaseUnregistrations();
    reg().waitForUnregistrations();
    EXPECT_EQ(log(), std::vector<std::string>{"A.detach"}); // the first socket's
    EXPECT_FALSE(reg().isRegistered(1));
    EXPECT_EQ(first->attachedFilterCount(), 1u);
    std::lock_guard<std::mutex> g(g_lock);
    ASSERT_EQ(g_unregisteredOn.size(), 1u);
    EXPECT_NE(g_unregisteredOn[1], std::this_thread::get_id());
    EXPECT_EQ(g_detaches, 3);
}

TEST_F(SocketFilterRegistryTest, AFreedHandleCanBeRegisteredAgain)
{
    sflt_filter a = filter(1);
    ASSERT_EQ(sflt_register(&a, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP), 0);
    ASSERT_EQ(sflt_unregister(1), 0);
    reg().waitForUnregistrations();
    EXPECT_EQ(sflt_register(&a, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP), 0);
}

} // namespace
