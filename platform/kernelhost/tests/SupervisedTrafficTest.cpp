// What the socket filters see of supervised programs' traffic: captured frames handed over as the data of
// the socket they belong to (in the socket layer's form, in TCP sequence, never twice), and TCP byte counts
// from sock_diag, with real loopback sockets of the test standing in for a program's.

#include "kernelhost/SupervisedTraffic.h"

#include "kernel/Mbuf.h"
#include "kernel/SocketFilterRegistry.h"
#include "kernel/linux/SupervisedSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace KPI;
using KernelHost::SupervisedTraffic;

// What the test filter saw: one line per data callback, "<socket inode> in|out <address port or -> <length>
// <bytes>", the bytes shown as "..." when there are 4096 or more, and left out for data that carries none.
std::mutex g_lock;
std::vector<std::string> g_seen;

std::string describe(void* cookie, const char* direction, const KPI::sockaddr* address, mbuf_t data)
{
    std::string line = std::to_string(reinterpret_cast<uintptr_t>(cookie)) + " " + direction + " ";
    if (address && address->sa_family == kAF_INET)
        line += std::to_string(ntohs(reinterpret_cast<const KPI::sockaddr_in*>(address)->sin_port));
    else
        line += address ? "?" : "-";
    const size_t length = mbuf_pkthdr_len(data);
    line += " " + std::to_string(length);
    std::string bytes(length, '\0');
    if (length && mbuf_copydata(data, 0, length, bytes.data()) == 0)
        line += " " + (length < 4096 ? bytes : std::string("..."));
    return line;
}

errno_t attach(void** cookie, socket_t so)
{
    *cookie = reinterpret_cast<void*>(uintptr_t(static_cast<SupervisedSocket*>(so)->inode()));
    return 0;
}
void detach(void*, socket_t) {}
errno_t dataIn(void* cookie, socket_t, const KPI::sockaddr* from, mbuf_t* data, mbuf_t*, sflt_data_flag_t)
{
    std::lock_guard g(g_lock);
    g_seen.push_back(describe(cookie, "in", from, *data));
    return 0;
}
errno_t dataOut(void* cookie, socket_t, const KPI::sockaddr* to, mbuf_t* data, mbuf_t*, sflt_data_flag_t)
{
    std::lock_guard g(g_lock);
    g_seen.push_back(describe(cookie, "out", to, *data));
    return 0;
}

// Whether the test filter asks for the bytes of every socket (as a capture client that matches it would).
std::atomic<bool> g_wantBytes{false};
void notify(void*, socket_t, sflt_event_t event, void* param)
{
    if (event == sock_evt_data_wanted && g_wantBytes.load())
        static_cast<sflt_data_wanted*>(param)->wanted = true;
}

uint64_t inodeOf(int fd)
{
    struct stat st{};
    fstat(fd, &st);
    return st.st_ino;
}

uint16_t portOf(int fd)
{
    ::sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<::sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

int boundSocket(int type)
{
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<::sockaddr*>(&a), sizeof a), 0);
    return fd;
}

void connectTo(int fd, int other)
{
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(portOf(other));
    ASSERT_EQ(connect(fd, reinterpret_cast<::sockaddr*>(&a), sizeof a), 0);
}

class SupervisedTrafficTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static char name[] = "test_traffic";
        sflt_filter f{};
        f.sf_handle = 0x7e57;
        f.sf_flags = SFLT_GLOBAL;
        f.sf_name = name;
        f.sf_attach = attach;
        f.sf_detach = detach;
        f.sf_data_in = dataIn;
        f.sf_data_out = dataOut;
        f.sf_notify = notify;
        ASSERT_EQ(sflt_register(&f, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP), 0);
        f.sf_handle = 0x7e58;
        ASSERT_EQ(sflt_register(&f, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP), 0);
        g_seen.clear();
        m_before = mbufStats();
    }
    void TearDown() override
    {
        g_wantBytes = false;
        m_traffic.reset();
        for (auto& [inode, so] : m_supervised)
            SocketFilterRegistry::shared().detachSocket(so.get());
        m_supervised.clear();
        sflt_unregister(0x7e57);
        sflt_unregister(0x7e58);
        SocketFilterRegistry::shared().waitForUnregistrations();
        for (int fd : m_fds)
            close(fd);
        EXPECT_EQ(mbufStats().live(), m_before.live()) << "every copy handed over is freed";
    }

    // The socket as a supervised program's, with the filter attached.
    std::shared_ptr<SupervisedSocket> supervise(int fd, int type)
    {
        auto so = std::make_shared<SupervisedSocket>(inodeOf(fd), kAF_INET, type == SOCK_STREAM ? kSOCK_STREAM : kSOCK_DGRAM,
                                                     type == SOCK_STREAM ? kIPPROTO_TCP : kIPPROTO_UDP);
        SocketFilterRegistry::shared().attachSocket(so.get());
        m_supervised[so->inode()] = so;
        return so;
    }
    int keep(int fd)
    {
        m_fds.push_back(fd);
        return fd;
    }
    SupervisedTraffic& traffic()
    {
        if (!m_traffic)
            m_traffic = std::make_unique<SupervisedTraffic>([this](uint64_t inode) -> std::shared_ptr<SupervisedSocket> {
                auto it = m_supervised.find(inode);
                return it == m_supervised.end() ? nullptr : it->second;
            });
        return *m_traffic;
    }
    static std::vector<std::string> seen()
    {
        std::lock_guard g(g_lock);
        return std::exchange(g_seen, {});
    }
    // The bytes the filters saw going out of `client` since the last look: handed over with their data (the
    // capture had them) and as counts only (missed).
    static std::pair<size_t, size_t> outgoingBytes(int client)
    {
        size_t captured = 0, counted = 0;
        const std::string out = line(client, "out - ");
        for (const std::string& l : seen()) {
            if (l.rfind(out, 0) != 0)
                continue;
            const size_t length = std::stoul(l.substr(out.size()));
            (l.size() > out.size() + std::to_string(length).size() + 1 ? captured : counted) += length;
        }
        return {captured, counted};
    }
    // The same, in order of the sockets' lines (sockets are polled in the kernel's order).
    static std::vector<std::string> seenSorted()
    {
        std::vector<std::string> lines = seen();
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // Without the lines that start with `prefix`.
    static std::vector<std::string> without(std::vector<std::string> lines, const std::string& prefix)
    {
        std::erase_if(lines, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        return lines;
    }
    static std::vector<std::string> sorted(std::vector<std::string> lines)
    {
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // A loopback frame from the socket `from` to the socket `to` (as the capture decodes it); it points into
    // `payload`, which must outlive it.
    static CapturedFrame frame(int from, int to, const std::string& payload, int protocol = IPPROTO_UDP)
    {
        CapturedFrame f;
        f.family = AF_INET;
        f.protocol = protocol;
        const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
        std::memcpy(f.source, loopback, 16);
        std::memcpy(f.destination, loopback, 16);
        f.sourcePort = portOf(from);
        f.destinationPort = portOf(to);
        f.packetType = 0; // received
        f.interfaceIndex = if_nametoindex("lo");
        f.payload = reinterpret_cast<const uint8_t*>(payload.data());
        f.payloadLength = payload.size();
        return f;
    }
    static std::string line(int fd, const std::string& rest) { return std::to_string(inodeOf(fd)) + " " + rest; }

    std::map<uint64_t, std::shared_ptr<SupervisedSocket>> m_supervised;
    std::vector<int> m_fds;
    std::unique_ptr<SupervisedTraffic> m_traffic;
    MbufStats m_before;
};

TEST_F(SupervisedTrafficTest, DatagramsReachTheSocketTheyBelongToInTheSocketLayersForm)
{
    const int server = keep(boundSocket(SOCK_DGRAM));
    const int client = keep(boundSocket(SOCK_DGRAM));
    connectTo(client, server);
    const int unconnected = keep(boundSocket(SOCK_DGRAM));
    supervise(client, SOCK_DGRAM);
    supervise(unconnected, SOCK_DGRAM);
    const std::string serverPort = std::to_string(portOf(server));

    // The query leaves the connected client (no address, as a send on a connected socket); the server is not
    // supervised and sees nothing. Its answer arrives with its sender's address.
    traffic().handleFrame(frame(client, server, "query"));
    traffic().handleFrame(frame(server, client, "answer"));
    // A datagram to the unconnected socket, and one it sends with an address.
    traffic().handleFrame(frame(server, unconnected, "hello"));
    traffic().handleFrame(frame(unconnected, server, "reply"));
    EXPECT_EQ(seen(), (std::vector<std::string>{line(client, "out - 5 query"), line(client, "in " + serverPort + " 6 answer"),
                                                line(unconnected, "in " + serverPort + " 5 hello"),
                                                line(unconnected, "out " + serverPort + " 5 reply")}));

    // Loopback's outgoing copy of a packet is the same packet again: only the received copy counts.
    const std::string answer = "answer", strayBytes = "stray"; // frames point into their payload
    CapturedFrame copy = frame(server, client, answer);
    copy.packetType = 4;
    traffic().handleFrame(copy);
    // A frame of no socket here at all, and one of another protocol.
    CapturedFrame stray = frame(server, client, strayBytes);
    stray.destinationPort = 9;
    traffic().handleFrame(stray);
    traffic().handleFrame(frame(server, client, "tcp", IPPROTO_TCP));
    EXPECT_EQ(seen(), std::vector<std::string>{});
}

TEST_F(SupervisedTrafficTest, ADatagramTheDriverFilteredWhenItWasSentIsNotHandedOverAgain)
{
    const int server = keep(boundSocket(SOCK_DGRAM));
    const int client = keep(boundSocket(SOCK_DGRAM));
    auto so = supervise(client, SOCK_DGRAM);
    SupervisedSocket::setCaptureRunning(true);
    const std::string query = "query";
    so->noteFilteredDatagram(reinterpret_cast<const uint8_t*>(query.data()), query.size());
    SupervisedSocket::setCaptureRunning(false);
    traffic().handleFrame(frame(client, server, query));
    EXPECT_EQ(seen(), std::vector<std::string>{});
    traffic().handleFrame(frame(client, server, query)); // a second copy was not filtered: it is new
    EXPECT_EQ(seen(), std::vector<std::string>{line(client, "out " + std::to_string(portOf(server)) + " 5 query")});
}

TEST_F(SupervisedTrafficTest, ASocketNotedByTheDriverIsFoundAfterItsProgramClosedIt)
{
    // A look-up is over in a millisecond: the program may have closed its socket before the capture has
    // looked at its packets, and then no dump has it any more.
    const int server = keep(boundSocket(SOCK_DGRAM));
    const int client = boundSocket(SOCK_DGRAM);
    connectTo(client, server);
    supervise(client, SOCK_DGRAM);
    traffic().noteSocket(client, inodeOf(client), IPPROTO_UDP, true);
    const std::string queryBytes = "query", answerBytes = "answer"; // the frames point into them
    const CapturedFrame query = frame(client, server, queryBytes);
    const CapturedFrame answer = frame(server, client, answerBytes);
    const std::string line1 = line(client, "out - 5 query");
    const std::string line2 = line(client, "in " + std::to_string(portOf(server)) + " 6 answer");
    close(client);
    traffic().handleFrame(query);
    traffic().handleFrame(answer);
    EXPECT_EQ(seen(), (std::vector<std::string>{line1, line2}));
}

TEST_F(SupervisedTrafficTest, StreamDataIsHandedOverInSequenceWithoutRetransmissions)
{
    const int listener = keep(boundSocket(SOCK_STREAM));
    ASSERT_EQ(listen(listener, 1), 0);
    const int client = keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    connectTo(client, listener);
    const int server = keep(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(server, 0);
    supervise(client, SOCK_STREAM);

    const struct Segment {
        uint32_t sequence;
        uint8_t flags;
        std::string payload;
    } segments[] = {
        {999, 0x02, ""},           // SYN: the stream starts at 1000
        {1000, 0x18, std::string("\x00\x03" "abc", 5)},
        {1000, 0x18, std::string("\x00\x03" "abc", 5)}, // retransmitted: nothing new
        {1003, 0x18, "bcdef"},     // partly retransmitted: "def" is new
        {1020, 0x18, "xy"},        // after 12 bytes the capture missed: their length, then the stream goes on
        {1010, 0x18, "old"},       // before the end already handed over
        {1040, 0x11, ""},          // a FIN after another gap: its length alone
        {1041, 0x10, ""},          // an acknowledgement after the FIN, which took a sequence number: no gap
    };
    for (const Segment& s : segments) {
        CapturedFrame f = frame(server, client, s.payload, IPPROTO_TCP);
        f.tcpSequence = s.sequence;
        f.tcpFlags = s.flags;
        traffic().handleFrame(f);
    }
    EXPECT_EQ(seen(), (std::vector<std::string>{line(client, std::string("in - 5 \x00\x03" "abc", 12)),
                                                line(client, "in - 3 def"), line(client, "in - 12"),
                                                line(client, "in - 2 xy"), line(client, "in - 18")}));
}

// The byte-count poll walks the kernel's table of TCP sockets only while supervised programs run: an idle
// host does nothing each second.
TEST_F(SupervisedTrafficTest, TheCountPollDumpsNothingWhileNoProgramIsSupervised)
{
    int dumps = 0;
    bool active = false;
    SupervisedTraffic idle([](uint64_t) { return nullptr; },
                           [&](int, bool, std::vector<KernelHost::DiagSocket>*) {
                               ++dumps;
                               return true;
                           },
                           [&] { return active; });
    idle.pollCounts();
    EXPECT_EQ(dumps, 0);
    active = true;
    idle.pollCounts();
    EXPECT_EQ(dumps, 1);
}

TEST_F(SupervisedTrafficTest, TcpByteCountsReachTheFiltersOnceLessWhatWasCaptured)
{
    const int listener = keep(boundSocket(SOCK_STREAM));
    ASSERT_EQ(listen(listener, 1), 0);
    const int client = keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    connectTo(client, listener);
    const int server = keep(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(server, 0);
    supervise(client, SOCK_STREAM);
    supervise(server, SOCK_STREAM);

    // The client sends a known amount; the server's reply carries the acknowledgement of all of it, so once
    // the client has read the reply its counts are final.
    const auto exchange = [&](size_t sent, size_t replied) {
        const std::string out(sent, 'o');
        ASSERT_EQ(write(client, out.data(), out.size()), ssize_t(sent));
        std::string in(sent, '\0');
        size_t got = 0;
        while (got < sent) {
            const ssize_t n = read(server, in.data() + got, sent - got);
            ASSERT_GT(n, 0);
            got += size_t(n);
        }
        const std::string reply(replied, 'r');
        ASSERT_EQ(write(server, reply.data(), reply.size()), ssize_t(replied));
        std::string back(replied, '\0');
        got = 0;
        while (got < replied) {
            const ssize_t n = read(client, back.data() + got, replied - got);
            ASSERT_GT(n, 0);
            got += size_t(n);
        }
    };
    // (The server's reply is acknowledged whenever the client's stack chooses: its count is not asserted.)
    exchange(50000, 7);
    traffic().pollCounts();
    // Counted as data of that length that carries no bytes.
    const std::string serverOut = line(server, "out");
    EXPECT_EQ(without(seenSorted(), serverOut),
              sorted({line(client, "out - 50000"), line(client, "in - 7"), line(server, "in - 50000")}));
    traffic().pollCounts();
    EXPECT_EQ(without(seen(), serverOut), std::vector<std::string>{}) << "nothing new: nothing counted again";

    // What the capture handed over of the socket is not counted a second time.
    exchange(100, 10);
    const std::string captured(60, 'o');
    CapturedFrame f = frame(client, server, captured, IPPROTO_TCP);
    f.tcpSequence = 5000;
    traffic().handleFrame(f);
    EXPECT_EQ(seen().size(), 2u) << "the client's outgoing data and the server's incoming";
    traffic().pollCounts();
    EXPECT_EQ(without(seenSorted(), serverOut),
              sorted({line(client, "out - 40"), line(client, "in - 10"), line(server, "in - 40")}));
}

TEST_F(SupervisedTrafficTest, WhatWasCapturedBeforeADrainHasReachedTheFiltersWhenItReturns)
{
    // The driver drains the capture before a ended program's sockets leave the filters: its last packets
    // are in the capture's buffer, but the capture thread may not have looked at them yet.
    if (!traffic().start())
        GTEST_SKIP() << "packet capture is not permitted here (it needs CAP_NET_RAW)";
    const int server = keep(boundSocket(SOCK_DGRAM));
    const int client = keep(boundSocket(SOCK_DGRAM));
    supervise(client, SOCK_DGRAM);
    g_wantBytes = true;
    ::sockaddr_storage peer{};
    auto* in = reinterpret_cast<::sockaddr_in*>(&peer);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in->sin_port = htons(portOf(server));
    ASSERT_EQ(connect(client, reinterpret_cast<::sockaddr*>(in), sizeof *in), 0);
    // As after the program's connect: its packets are in the capture's filter from here on.
    traffic().noteSocket(client, inodeOf(client), IPPROTO_UDP, false, &peer, portOf(client));
    ASSERT_EQ(traffic().wantedCount(), 1u);

    const std::string serverPort = std::to_string(portOf(server));
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        const std::string query = "query " + std::to_string(i);
        ASSERT_EQ(send(client, query.data(), query.size(), 0), ssize_t(query.size()));
        expected.push_back(line(client, "out - " + std::to_string(query.size()) + " " + query));
    }
    traffic().drain(std::chrono::seconds(10));
    EXPECT_EQ(seen(), expected);
}

// The byte-count poll of a socket captured whole comes after the capture has handed over what it holds: the
// bytes its thread has not got to yet are not handed over a second time as bytes it missed.
TEST_F(SupervisedTrafficTest, TheCountsOfASocketCapturedWholeWaitForTheCapture)
{
    if (!traffic().start())
        GTEST_SKIP() << "packet capture is not permitted here (it needs CAP_NET_RAW)";
    const int listener = keep(boundSocket(SOCK_STREAM));
    ASSERT_EQ(listen(listener, 1), 0);
    const int client = keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    supervise(client, SOCK_STREAM);
    g_wantBytes = true;
    ::sockaddr_storage peer{};
    auto* in = reinterpret_cast<::sockaddr_in*>(&peer);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in->sin_port = htons(portOf(listener));
    ASSERT_EQ(connect(client, reinterpret_cast<::sockaddr*>(in), sizeof *in), 0);
    const int server = keep(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(server, 0);
    traffic().noteSocket(client, inodeOf(client), IPPROTO_TCP, false, &peer, 0);
    ASSERT_EQ(traffic().wantedCount(), 1u);

    const std::string chunk(1000, 'c');
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(write(client, chunk.data(), chunk.size()), ssize_t(chunk.size()));
    std::string got(50 * chunk.size(), '\0');
    for (size_t n = 0; n < got.size();) {
        const ssize_t r = read(server, got.data() + n, got.size() - n);
        ASSERT_GT(r, 0);
        n += size_t(r);
    }
    traffic().pollCounts(); // at once, while the capture thread may still be at the frames
    const auto [captured, counted] = outgoingBytes(client);
    EXPECT_EQ(captured, got.size());
    EXPECT_EQ(counted, 0u) << "bytes the capture had were handed over as missing";
}

// The filters learn whether they see the bytes of supervised programs' data: only while the capture runs
// (with CAP_NET_RAW), whether or not it may run here.
TEST_F(SupervisedTrafficTest, TheFiltersLearnWhetherTheySeeTheBytesOfData)
{
    struct Restore {
        ~Restore() { sock_set_data_bytes_seen(true); }
    } restore;
    sock_set_data_bytes_seen(true);
    const bool capturing = traffic().start();
    EXPECT_EQ(sock_data_bytes_seen(), capturing);
    traffic().stop();
    EXPECT_FALSE(sock_data_bytes_seen());
}

} // namespace

// A capture that starts while a connection is open: the filter says so, and the bytes the program sends at
// once afterwards are captured whole, not handed over as missed by the next count.
TEST_F(SupervisedTrafficTest, AConnectionOpenBeforeACaptureHasItsNextBytesCapturedWhole)
{
    if (!traffic().start())
        GTEST_SKIP() << "packet capture is not permitted here (it needs CAP_NET_RAW)";
    const int listener = keep(boundSocket(SOCK_STREAM));
    ASSERT_EQ(listen(listener, 1), 0);
    const int client = keep(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    supervise(client, SOCK_STREAM);
    connectTo(client, listener);
    const int server = keep(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(server, 0);
    traffic().pollCounts();
    ASSERT_EQ(traffic().wantedCount(), 0u);

    g_wantBytes = true;
    KPI::sock_data_wanted_changed();
    EXPECT_EQ(traffic().wantedCount(), 1u);
    const std::string chunk(1000, 'c');
    ASSERT_EQ(write(client, chunk.data(), chunk.size()), ssize_t(chunk.size()));
    std::string got(chunk.size(), '\0');
    for (size_t n = 0; n < got.size();) {
        const ssize_t r = read(server, got.data() + n, got.size() - n);
        ASSERT_GT(r, 0);
        n += size_t(r);
    }
    traffic().pollCounts();
    const auto [captured, counted] = outgoingBytes(client);
    EXPECT_EQ(captured, chunk.size());
    EXPECT_EQ(counted, 0u) << "the bytes were handed over as missed";
}
