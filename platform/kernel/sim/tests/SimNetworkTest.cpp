// Socket life cycles played by the simulator through a small filter registered like a kernel extension's:
// callback order, held connects released or interrupted, tagged and re-injected data, socket queries.

#include "kernel/Locks.h"
#include "kernel/Mbuf.h"
#include "kernel/Process.h"
#include "kernel/SocketFilter.h"
#include "kernel/TimeSource.h"
#include "kernel/Wait.h"
#include "kernel/sim/SimMbuf.h"
#include "kernel/sim/SimNetwork.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace KPI;

namespace {

constexpr pid_t kPid = 501;
constexpr sflt_handle kHandle = 0x27E3D7;
const char* const kTagName = "io.example.filter";

// The filter under test: records each callback as "name:pid" (pid of the thread it ran on), and can hold a
// connect-out, refuse, or take data, tag it and put it back later.
struct TestFilter {
    std::mutex lock;
    std::vector<std::string> events;
    errno_t attachResult = 0;
    errno_t connectOutResult = 0;
    errno_t acceptResult = 0;
    bool holdConnectOut = false;
    timespec holdTimeout{0, 0};
    bool holdData = false; // take untagged data (EJUSTRETURN); re-injected data carries the tag and passes
    std::vector<mbuf_t> heldOut;
    std::vector<mbuf_t> heldIn;
    int unregisteredCalls = 0;
    sflt_handle unregisteredHandle = 0;

    lck_mtx_t* mutex = lck_mtx_alloc_init(nullptr, nullptr);
    int channel = 0; // the address held connects sleep on
    mbuf_tag_id_t tagId = 0;

    ~TestFilter() { lck_mtx_free(mutex, nullptr); }

    void add(const std::string& name)
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(name + ":" + std::to_string(proc_selfpid()));
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(lock);
        return std::exchange(events, {});
    }
};

TestFilter* g_filter = nullptr;

struct Cookie {
    socket_t so;
};

void fUnregistered(sflt_handle handle)
{
    std::lock_guard<std::mutex> g(g_filter->lock);
    ++g_filter->unregisteredCalls;
    g_filter->unregisteredHandle = handle;
}

errno_t fAttach(void** cookie, socket_t so)
{
    g_filter->add("attach");
    if (g_filter->attachResult)
        return g_filter->attachResult;
    *cookie = new Cookie{so};
    return 0;
}

void fDetach(void* cookie, socket_t)
{
    g_filter->add("detach");
    delete static_cast<Cookie*>(cookie);
}

void fNotify(void*, socket_t, sflt_event_t event, void*)
{
    g_filter->add("notify" + std::to_string(event));
}

errno_t fBind(void*, socket_t, const sockaddr*)
{
    g_filter->add("bind");
    return 0;
}

errno_t fListen(void*, socket_t)
{
    g_filter->add("listen");
    return 0;
}

errno_t fConnectIn(void*, socket_t, const sockaddr*)
{
    g_filter->add("connect_in");
    return 0;
}

errno_t fConnectOut(void*, socket_t, const sockaddr* to)
{
    g_filter->add(to ? "connect_out" : "connect_out(null)");
    if (g_filter->holdConnectOut) {
        lck_mtx_lock(g_filter->mutex);
        timespec ts = g_filter->holdTimeout;
        int r = msleep(&g_filter->channel, g_filter->mutex, PSOCK | PCATCH, "held connect", &ts);
        lck_mtx_unlock(g_filter->mutex);
        if (r == kEWOULDBLOCK)
            return kEHOSTDOWN; // nobody answered in time: refuse
        return r;
    }
    return g_filter->connectOutResult;
}

errno_t g_optionResult = 0;

errno_t fSetoption(void*, socket_t, sockopt_t opt)
{
    g_filter->add("setoption" + std::to_string(sockopt_name(opt)));
    return g_optionResult;
}

errno_t fGetoption(void*, socket_t, sockopt_t opt)
{
    g_filter->add("getoption" + std::to_string(sockopt_name(opt)));
    return g_optionResult;
}

errno_t fIoctl(void*, socket_t, unsigned long request, const char*)
{
    g_filter->add("ioctl" + std::to_string(request));
    return g_optionResult;
}

// Replaces the name the program gets with the filter's own.
sockaddr_in g_rewrittenName = makeSockaddrIn("10.10.10.10", 1010);

errno_t fGetpeername(void*, socket_t, sockaddr** sa)
{
    g_filter->add("getpeername");
    *sa = reinterpret_cast<sockaddr*>(&g_rewrittenName);
    return g_optionResult;
}

errno_t fGetsockname(void*, socket_t, sockaddr**)
{
    g_filter->add("getsockname");
    return g_optionResult;
}

errno_t fAccept(void*, socket_t, socket_t, const sockaddr* local, const sockaddr*)
{
    g_filter->add(local ? "accept" : "accept(no local)");
    return g_filter->acceptResult;
}

bool carriesOurTag(mbuf_t data)
{
    size_t len = 0;
    void* tag = nullptr;
    return mbuf_tag_find(data, g_filter->tagId, 1, &len, &tag) == 0 && len == 8;
}

// Tags a chain, prepending a header mbuf when it has none.
void tag(mbuf_t* data)
{
    void* tag = nullptr;
    if (mbuf_tag_allocate(*data, g_filter->tagId, 1, 8, MBUF_WAITOK, &tag) == kEINVAL) {
        mbuf_t hdr = nullptr;
        ASSERT_EQ(mbuf_gethdr(MBUF_WAITOK, MBUF_TYPE_DATA, &hdr), 0);
        mbuf_pkthdr_setlen(hdr, SimMbuf::length(*data));
        mbuf_setnextpkt(hdr, mbuf_nextpkt(*data));
        mbuf_setnextpkt(*data, nullptr);
        mbuf_setnext(hdr, *data);
        *data = hdr;
        ASSERT_EQ(mbuf_tag_allocate(*data, g_filter->tagId, 1, 8, MBUF_WAITOK, &tag), 0);
    }
    const uint64_t value = 1;
    std::memcpy(tag, &value, sizeof value);
}

errno_t dataCallback(const char* name, mbuf_t* data, mbuf_t* control, std::vector<mbuf_t>& held)
{
    bool tagged = carriesOurTag(*data);
    g_filter->add(std::string(name) + (tagged ? "(tagged)" : ""));
    if (!g_filter->holdData || tagged)
        return 0;
    tag(data);
    mbuf_freem(*control);
    *control = nullptr;
    std::lock_guard<std::mutex> g(g_filter->lock);
    held.push_back(*data);
    return kEJUSTRETURN;
}

errno_t fDataIn(void*, socket_t, const sockaddr*, mbuf_t* data, mbuf_t* control, sflt_data_flag_t)
{
    return dataCallback("data_in", data, control, g_filter->heldIn);
}

errno_t fDataOut(void*, socket_t, const sockaddr*, mbuf_t* data, mbuf_t* control, sflt_data_flag_t)
{
    return dataCallback("data_out", data, control, g_filter->heldOut);
}

sflt_filter makeFilter(sflt_handle handle)
{
    static char name[] = "io_example_fw";
    sflt_filter f{};
    f.sf_handle = handle;
    f.sf_flags = SFLT_GLOBAL | SFLT_EXTENDED;
    f.sf_name = name;
    f.sf_unregistered = fUnregistered;
    f.sf_attach = fAttach;
    f.sf_detach = fDetach;
    f.sf_notify = fNotify;
    f.sf_bind = fBind;
    f.sf_listen = fListen;
    f.sf_connect_in = fConnectIn;
    f.sf_connect_out = fConnectOut;
    f.sf_data_in = fDataIn;
    f.sf_data_out = fDataOut;
    f.sf_setoption = fSetoption;
    f.sf_getoption = fGetoption;
    f.sf_ioctl = fIoctl;
    f.sf_getpeername = fGetpeername;
    f.sf_getsockname = fGetsockname;
    f.sf_ext.sf_ext_len = sizeof(f.sf_ext);
    f.sf_ext.sf_ext_accept = fAccept;
    return f;
}

class SimNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TimeSource::useVirtualTime();
        m_mbufsBefore = mbufStats();
        g_filter = &m_filter;
        ASSERT_EQ(mbuf_tag_id_find(kTagName, &m_filter.tagId), 0);
        m_net = std::make_unique<SimNetwork>();
        sflt_filter f = makeFilter(kHandle);
        ASSERT_EQ(sflt_register(&f, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP), 0);
        ASSERT_EQ(sflt_register(&f, kAF_INET6, kSOCK_STREAM, kIPPROTO_TCP), kEEXIST); // one handle, one filter
        f.sf_handle = kHandle + 1;
        ASSERT_EQ(sflt_register(&f, kAF_INET6, kSOCK_STREAM, kIPPROTO_TCP), 0);
        sflt_filter udp = makeFilter(kHandle + 2);
        ASSERT_EQ(sflt_register(&udp, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP), 0);
    }
    void TearDown() override
    {
        for (mbuf_t m : m_filter.heldIn)
            mbuf_freem(m);
        for (mbuf_t m : m_filter.heldOut)
            mbuf_freem(m);
        m_net.reset(); // joins the calls, detaches, unregisters
        g_filter = nullptr;
        EXPECT_EQ(mbufStats().live(), m_mbufsBefore.live()) << "mbufs leaked";
        EXPECT_EQ(mbufStats().doubleFrees, m_mbufsBefore.doubleFrees);
        TimeSource::useRealTime();
    }

    std::shared_ptr<SimSocket> tcp(int domain = kAF_INET)
    {
        auto so = m_net->openSocket(kPid, domain, kSOCK_STREAM, kIPPROTO_TCP);
        EXPECT_NE(so, nullptr);
        return so;
    }

    TestFilter m_filter;
    std::unique_ptr<SimNetwork> m_net;
    MbufStats m_mbufsBefore;
};

TEST_F(SimNetworkTest, OutgoingTcpLifeCycleCallsTheFilterInOrder)
{
    auto so = tcp();
    ASSERT_EQ(so->bind(kPid, SimAddress::ipv4("192.168.1.5", 50000)).wait(), 0);
    ASSERT_EQ(so->connect(kPid, SimAddress::ipv4("17.1.2.3", 443)).wait(), 0);
    EXPECT_TRUE(sock_getstate(so.get()) & SS_ISCONNECTING);
    EXPECT_EQ(sock_isconnected(so.get()), 0);
    ASSERT_EQ(so->establish().wait(), 0);
    EXPECT_EQ(sock_isconnected(so.get()), 1);
    EXPECT_EQ(sock_gettcpstate(so.get()), TCPS_ESTABLISHED);
    ASSERT_EQ(so->send(kPid, SimData::of("GET /")).wait(), 0);
    ASSERT_EQ(so->receive(SimData::of("200 OK")).wait(), 0);
    ASSERT_EQ(so->notify(sock_evt_cantrecvmore).wait(), 0);
    ASSERT_EQ(so->notify(sock_evt_disconnected).wait(), 0);
    ASSERT_EQ(so->close(kPid).wait(), 0);

    EXPECT_EQ(m_filter.take(), (std::vector<std::string>{
                                   "attach:501", "bind:501", "notify10:501", "connect_out:501", "notify1:501",
                                   "notify2:0", "data_out:501", "data_in:0", "notify7:0", "notify4:0",
                                   "notify9:501", "detach:501"}));
    EXPECT_TRUE(sock_getstate(so.get()) & SS_CANTRCVMORE);
    EXPECT_FALSE(sock_haspcb(so.get()));
    auto d = so->deliveries();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].direction, SimDelivery::Out);
    EXPECT_EQ(std::string(d[0].bytes.begin(), d[0].bytes.end()), "GET /");
    EXPECT_EQ(d[1].direction, SimDelivery::In);
    EXPECT_FALSE(d[1].injected);
}

// A program that closes a socket with its connection still up ends the connection there: the filters hear
// of the close and then of the disconnect before they detach; a socket that never connected only closes.
TEST_F(SimNetworkTest, ClosingASocketEndsItsConnectionAsTheStackDoes)
{
    auto connected = tcp();
    ASSERT_EQ(connected->connect(kPid, SimAddress::ipv4("17.1.2.3", 443)).wait(), 0);
    ASSERT_EQ(connected->establish().wait(), 0);
    m_filter.take();
    ASSERT_EQ(connected->close(kPid).wait(), 0);
    EXPECT_EQ(m_filter.take(), (std::vector<std::string>{"notify9:501", "notify4:501", "detach:501"}));
    EXPECT_EQ(sock_isconnected(connected.get()), 0);
    EXPECT_EQ(sock_gettcpstate(connected.get()), TCPS_CLOSED);

    auto unconnected = tcp();
    m_filter.take();
    ASSERT_EQ(unconnected->close(kPid).wait(), 0);
    EXPECT_EQ(m_filter.take(), (std::vector<std::string>{"notify9:501", "detach:501"}));
}

TEST_F(SimNetworkTest, IncomingConnectionIsAcceptedOnTheListenersThread)
{
    auto listener = tcp(kAF_INET6);
    ASSERT_EQ(listener->bind(kPid, SimAddress::ipv6("::", 8080)).wait(), 0);
    ASSERT_EQ(listener->listen(kPid).wait(), 0);
    SimCallResult in = listener->incoming(SimAddress::ipv6("2001:db8::7", 40000)).result();
    ASSERT_EQ(in.error, 0);
    ASSERT_NE(in.socket, nullptr);
    EXPECT_EQ(listener->pendingConnections(), 1u);
    SimCallResult acc = listener->accept(kPid).result();
    ASSERT_EQ(acc.error, 0);
    EXPECT_EQ(acc.socket, in.socket);
    EXPECT_EQ(listener->accept(kPid).wait(), kEWOULDBLOCK); // nothing else pending
    ASSERT_EQ(listener->incoming(SimAddress::ipv6("2001:db8::8", 40001)).wait(), 0);
    ASSERT_EQ(listener->accept(kPid, false).wait(), 0);

    EXPECT_EQ(m_filter.take(), (std::vector<std::string>{"attach:501", "bind:501", "notify10:501", "listen:501",
                                                         "connect_in:0", "attach:0", "notify2:0", "accept:501",
                                                         "connect_in:0", "attach:0", "notify2:0",
                                                         "accept(no local):501"}));
    // A refused accept drops the connection: the program sees it aborted, the filter detaches from it.
    m_filter.acceptResult = kEJUSTRETURN;
    SimCallResult dropped = listener->incoming(SimAddress::ipv6("2001:db8::9", 40002)).result();
    m_filter.take();
    SimCallResult refused = listener->accept(kPid).result();
    EXPECT_EQ(refused.error, kECONNABORTED);
    EXPECT_EQ(refused.outcome, SimOutcome::Swallowed);
    EXPECT_EQ(refused.socket, nullptr);
    EXPECT_TRUE(dropped.socket->isClosed());
    EXPECT_EQ(m_filter.take(), (std::vector<std::string>{"accept:501", "detach:501"}));

    sockaddr_in6 peer{};
    ASSERT_EQ(sock_getpeername(acc.socket.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
    EXPECT_EQ(peer.sin6_family, kAF_INET6);
    EXPECT_EQ(peer.sin6_len, sizeof(sockaddr_in6));
    EXPECT_EQ(SimAddress::of(reinterpret_cast<sockaddr*>(&peer)).port(), 40000);
    sockaddr_in6 local{};
    ASSERT_EQ(sock_getsockname(acc.socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    EXPECT_EQ(SimAddress::of(reinterpret_cast<sockaddr*>(&local)).port(), 8080);
}

// A filter holds an outgoing connect by sleeping on its thread; another thread decides.
TEST_F(SimNetworkTest, HeldConnectIsReleasedInterruptedOrTimesOut)
{
    m_filter.holdConnectOut = true;
    auto so = tcp();
    const SimAddress to = SimAddress::ipv4("17.1.2.3", 443);

    SimCall released = so->connect(kPid, to);
    WaitChannels::waitForSleepers(&m_filter.channel, 1);
    EXPECT_FALSE(released.isDone());
    wakeup(&m_filter.channel);
    EXPECT_EQ(released.wait(), 0);
    EXPECT_EQ(released.result().outcome, SimOutcome::Passed);

    auto second = tcp();
    SimCall interrupted = second->connect(kPid, to);
    interrupted.waitUntilAsleep();
    ASSERT_TRUE(interrupted.interrupt(kEINTR));
    EXPECT_EQ(interrupted.wait(), kEINTR);
    EXPECT_EQ(interrupted.result().outcome, SimOutcome::Refused);
    EXPECT_EQ(sock_getstate(second.get()) & SS_ISCONNECTING, 0u);

    m_filter.holdTimeout = {4, 0};
    auto third = tcp();
    SimCall timed = third->connect(kPid, to);
    timed.waitUntilAsleep();
    TimeSource::advance(3'999'000'000ull);
    EXPECT_FALSE(timed.isDone());
    TimeSource::advance(1'000'000ull);
    EXPECT_EQ(timed.wait(), kEHOSTDOWN);
}

TEST_F(SimNetworkTest, RefusedAndSwallowedCallsAsTheProgramSeesThem)
{
    auto so = tcp();
    struct Case {
        errno_t filter;
        errno_t seen;
        SimOutcome outcome;
    } cases[] = {
        {0, 0, SimOutcome::Passed},
        {kEHOSTDOWN, kEHOSTDOWN, SimOutcome::Refused},
        {kEJUSTRETURN, 0, SimOutcome::Swallowed},
    };
    for (const Case& c : cases) {
        m_filter.connectOutResult = c.filter;
        auto s = tcp();
        SimCallResult r = s->connect(kPid, SimAddress::ipv4("10.0.0.1", 80)).result();
        EXPECT_EQ(r.error, c.seen) << c.filter;
        EXPECT_EQ(r.filterResult, c.filter);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ((sock_getstate(s.get()) & SS_ISCONNECTING) != 0, c.filter == 0);
    }
    // A closed socket fails before any filter.
    ASSERT_EQ(so->close(kPid).wait(), 0);
    SimCallResult closed = so->send(kPid, SimData::of("x")).result();
    EXPECT_EQ(closed.error, kEBADF);
    EXPECT_EQ(closed.outcome, SimOutcome::Failed);
}

TEST_F(SimNetworkTest, OptionIoctlAndNameCallsReachTheFilterOnTheCallersThread)
{
    auto so = tcp();
    so->setPeerName(SimAddress::ipv4("17.1.2.3", 443));
    m_filter.take();
    for (errno_t answer : {0, kEPERM}) {
        g_optionResult = answer;
        EXPECT_EQ(so->setoption(kPid, 0xffff, 0x1006).wait(), answer);
        EXPECT_EQ(so->getoption(kPid, 0xffff, 0x1007).wait(), answer);
        EXPECT_EQ(so->ioctl(kPid, 0x4004667e).wait(), answer);
        SimCallResult peer = so->getpeername(kPid).result();
        EXPECT_EQ(peer.error, answer);
        EXPECT_EQ(so->getsockname(kPid).wait(), answer);
        if (answer == 0) {
            EXPECT_EQ(peer.address.port(), 1010); // the filter's name replaced the socket's
        }
        EXPECT_EQ(m_filter.take(),
                  (std::vector<std::string>{"setoption4102:501", "getoption4103:501", "ioctl1074030206:501",
                                            "getpeername:501", "getsockname:501"}));
    }
    g_optionResult = 0;
    // Without a peer the call fails before the filters.
    so->setPeerName(SimAddress::none());
    EXPECT_EQ(so->getpeername(kPid).wait(), kENOTCONN);
    EXPECT_TRUE(m_filter.take().empty());
}

TEST_F(SimNetworkTest, AttachRefusalLeavesTheSocketUnfiltered)
{
    m_filter.attachResult = kENOMEM;
    auto so = tcp();
    EXPECT_EQ(so->attachedFilterCount(), 0u);
    ASSERT_EQ(so->connect(kPid, SimAddress::ipv4("10.0.0.1", 80)).wait(), 0);
    ASSERT_EQ(so->close(kPid).wait(), 0);
    EXPECT_EQ(m_filter.take(), std::vector<std::string>{"attach:501"}); // no callbacks, no detach
}

// The filter takes data, tags it and injects it back later; on the second pass it sees its tag and lets
// the data through. Chains with and without packet header both come back whole.
TEST_F(SimNetworkTest, TaggedDataIsReinjectedAndPassesTheSecondTime)
{
    m_filter.holdData = true;
    auto so = tcp();
    ASSERT_EQ(so->connect(kPid, SimAddress::ipv4("17.1.2.3", 443)).wait(), 0);
    ASSERT_EQ(so->establish().wait(), 0);
    m_filter.take();

    SimData out = SimData::of(std::string(300, 'o'));
    out.packetHeader = false; // the filter must prepend a header mbuf to tag it
    out.chunk = 100;
    out.control = {1, 2, 3};
    SimCallResult sent = so->send(kPid, out).result();
    EXPECT_EQ(sent.error, 0);
    EXPECT_EQ(sent.outcome, SimOutcome::Swallowed);
    SimCallResult received = so->receive(SimData::of("answer", SimAddress::ipv4("17.1.2.3", 443))).result();
    EXPECT_EQ(received.outcome, SimOutcome::Swallowed);
    EXPECT_TRUE(so->deliveries().empty());
    ASSERT_EQ(m_filter.heldOut.size(), 1u);
    ASSERT_EQ(m_filter.heldIn.size(), 1u);

    const sockaddr_in from = makeSockaddrIn("17.1.2.3", 443);
    EXPECT_EQ(sock_inject_data_out(so.get(), nullptr, m_filter.heldOut[0], nullptr, 0), 0);
    EXPECT_EQ(sock_inject_data_in(so.get(), reinterpret_cast<const sockaddr*>(&from), m_filter.heldIn[0], nullptr,
                                  0),
              0);
    m_filter.heldOut.clear();
    m_filter.heldIn.clear();

    EXPECT_EQ(m_filter.take(), (std::vector<std::string>{"data_out:501", "data_in:0", "data_out(tagged):0",
                                                         "data_in(tagged):0"}));
    auto d = so->deliveries();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_TRUE(d[0].injected);
    EXPECT_EQ(d[0].bytes, std::vector<uint8_t>(300, 'o'));
    EXPECT_TRUE(d[0].control.empty()); // the filter dropped the control mbuf
    EXPECT_EQ(std::string(d[1].bytes.begin(), d[1].bytes.end()), "answer");
    EXPECT_EQ(d[1].address.port(), 443);
}

// Data can arrive already tagged (the filter's own tag on foreign data, another filter's tag).
TEST_F(SimNetworkTest, ScriptedTagsReachTheFilters)
{
    m_filter.holdData = true;
    auto so = m_net->openSocket(kPid, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP);
    m_filter.take();
    SimData own = SimData::of("dns answer", SimAddress::ipv4("8.8.8.8", 53));
    own.tags = {{kTagName, 1, {7, 0, 0, 0, 1, 0, 0, 0}}};
    EXPECT_EQ(so->receive(own).result().outcome, SimOutcome::Passed);
    SimData foreign = SimData::of("other", SimAddress::ipv4("8.8.8.8", 53));
    foreign.tags = {{"io.example.someone-else", 1, {1}}};
    EXPECT_EQ(so->receive(foreign).result().outcome, SimOutcome::Swallowed);
    EXPECT_EQ(m_filter.take(), (std::vector<std::string>{"data_in(tagged):0", "data_in:0"}));

    SimData headerless = own;
    headerless.packetHeader = false;
    SimCallResult r = so->receive(headerless).result();
    EXPECT_EQ(r.error, kEINVAL);
    EXPECT_EQ(r.outcome, SimOutcome::Failed);
}

TEST_F(SimNetworkTest, InjectionErrorsAndOwnership)
{
    auto so = tcp();
    // Incoming data is refused by a socket that cannot receive more; the caller keeps the chain.
    so->addState(SS_CANTRCVMORE);
    mbuf_t in = SimMbuf::chain("late");
    EXPECT_EQ(sock_inject_data_in(so.get(), nullptr, in, nullptr, 0), kENOTCONN);
    mbuf_freem(in);
    so->clearState(SS_CANTRCVMORE);

    // A scripted error (the cancelled case) for one injection each way.
    so->failInjections(kECANCELED, 2);
    mbuf_t in2 = SimMbuf::chain("x");
    EXPECT_EQ(sock_inject_data_in(so.get(), nullptr, in2, nullptr, 0), kECANCELED);
    mbuf_freem(in2);
    EXPECT_EQ(sock_inject_data_out(so.get(), nullptr, SimMbuf::chain("y"), SimMbuf::chain("c", false), 0),
              kECANCELED); // outgoing data belongs to the socket even when refused

    // Without a protocol control block nothing goes out; the chain is still consumed.
    so->setHasPcb(false);
    EXPECT_EQ(sock_inject_data_out(so.get(), nullptr, SimMbuf::chain("z"), nullptr, 0), kENOTCONN);
    auto inj = so->injections();
    ASSERT_EQ(inj.size(), 4u);
    EXPECT_EQ(inj[3].result, kENOTCONN);
    EXPECT_TRUE(so->deliveries().empty());
}

TEST_F(SimNetworkTest, SocketQueriesFollowTheScript)
{
    auto so = tcp(kAF_INET6);
    int domain = 0, type = 0, protocol = 0;
    ASSERT_EQ(sock_gettype(so.get(), &domain, &type, &protocol), 0);
    EXPECT_EQ(domain, kAF_INET6);
    EXPECT_EQ(type, kSOCK_STREAM);
    EXPECT_EQ(protocol, kIPPROTO_TCP);
    so->failGetType(kEINVAL);
    EXPECT_EQ(sock_gettype(so.get(), &domain, nullptr, nullptr), kEINVAL);

    sockaddr_storage name{};
    EXPECT_EQ(sock_getpeername(so.get(), reinterpret_cast<sockaddr*>(&name), sizeof name), kENOTCONN);
    ASSERT_EQ(sock_getsockname(so.get(), reinterpret_cast<sockaddr*>(&name), sizeof name), 0);
    EXPECT_EQ(name.ss_family, kAF_INET6); // unbound: the zero address of its family
    EXPECT_EQ(name.ss_len, sizeof(sockaddr_in6));

    struct Case {
        SimAddress address;
        uint8_t family;
        uint8_t length;
    } cases[] = {
        {SimAddress::ipv4("10.1.2.3", 53), kAF_INET, 16},
        {SimAddress::ipv6("fe80::1", 53, 4), kAF_INET6, 28},
        {SimAddress::family(kAF_UNSPEC, 16), kAF_UNSPEC, 16},
        {SimAddress::family(18, 20), 18, 20},
    };
    for (const Case& c : cases) {
        so->setPeerName(c.address);
        std::memset(&name, 0xff, sizeof name);
        ASSERT_EQ(sock_getpeername(so.get(), reinterpret_cast<sockaddr*>(&name), sizeof name), 0);
        EXPECT_EQ(name.ss_family, c.family);
        EXPECT_EQ(name.ss_len, c.length);
    }
    // A short buffer gets the first bytes only.
    so->setPeerName(SimAddress::ipv6("2001:db8::1", 80));
    sockaddr_in small{};
    ASSERT_EQ(sock_getpeername(so.get(), reinterpret_cast<sockaddr*>(&small), sizeof small), 0);
    EXPECT_EQ(small.sin_family, kAF_INET6);
    so->failPeerName(kEINVAL);
    EXPECT_EQ(sock_getpeername(so.get(), reinterpret_cast<sockaddr*>(&name), sizeof name), kEINVAL);

    so->setState(SS_DEFUNCT | SS_CANTRCVMORE);
    EXPECT_EQ(sock_getstate(so.get()), SS_DEFUNCT | SS_CANTRCVMORE);
    EXPECT_TRUE(sock_haspcb(so.get()));
    so->setHasPcb(false);
    EXPECT_FALSE(sock_haspcb(so.get()));
}

TEST_F(SimNetworkTest, CombinationsTheLayerDoesNotOfferCannotBeCreatedOrFiltered)
{
    EXPECT_EQ(m_net->socket(kPid, kAF_INET, kSOCK_STREAM, kIPPROTO_UDP).wait(), kEPROTONOSUPPORT);
    sflt_filter f = makeFilter(kHandle + 10);
    EXPECT_EQ(sflt_register(&f, kAF_INET, kSOCK_SEQPACKET, 132), kENOENT);
    m_net->registry().addCombination({kAF_INET, kSOCK_SEQPACKET, 132});
    EXPECT_EQ(sflt_register(&f, kAF_INET, kSOCK_SEQPACKET, 132), 0);
    auto so = m_net->openSocket(kPid, kAF_INET, kSOCK_SEQPACKET, 132);
    ASSERT_NE(so, nullptr);
    EXPECT_EQ(so->attachedFilterCount(), 1u);
}

// The unregistered callback comes later, on another thread, after a callback in progress has returned.
TEST_F(SimNetworkTest, UnregistrationWaitsForCallbacksInProgress)
{
    m_filter.holdConnectOut = true;
    auto so = tcp();
    SimCall held = so->connect(kPid, SimAddress::ipv4("17.1.2.3", 443));
    held.waitUntilAsleep();
    m_filter.take();

    ASSERT_EQ(sflt_unregister(kHandle), 0);
    EXPECT_EQ(sflt_unregister(kHandle), kENOENT); // already on its way out
    EXPECT_TRUE(m_net->registry().isRegistered(kHandle));
    sflt_filter again = makeFilter(kHandle);
    EXPECT_EQ(sflt_register(&again, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP), kEEXIST);
    // New sockets no longer get the filter.
    auto later = tcp();
    EXPECT_EQ(later->attachedFilterCount(), 0u);

    wakeup(&m_filter.channel);
    EXPECT_EQ(held.wait(), 0);
    m_net->registry().waitForUnregistrations();
    EXPECT_FALSE(m_net->registry().isRegistered(kHandle));
    EXPECT_EQ(so->attachedFilterCount(), 0u);
    EXPECT_EQ(m_filter.take(), std::vector<std::string>{"detach:0"});
    std::lock_guard<std::mutex> g(m_filter.lock);
    EXPECT_EQ(m_filter.unregisteredCalls, 1);
    EXPECT_EQ(m_filter.unregisteredHandle, kHandle);
}

} // namespace
