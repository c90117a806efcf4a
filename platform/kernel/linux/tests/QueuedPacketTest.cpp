// The queued first packets as the system-wide driver decodes them: the queue's message around the packet,
// IPv4 / IPv6 with TCP / UDP / UDP-Lite, IPv6 extension chains of every kind and any length, and every
// cut-short, foreign or later-fragment packet refused with its id kept for the verdict; of those, only the
// link's own control messages pass undecided.
// Also the owner lookup of a socket of this process by its two ends.

#include "kernel/Process.h"
#include "kernel/ProcessBackend.h"
#include "kernel/linux/LinuxProcessBackend.h"
#include "kernel/linux/QueuedPacket.h"
#include "kernel/linux/SocketOwner.h"

#include "QueuedPacketFixtures.h"
#include "testsupport/ChildProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace KPI;
using namespace QueuedPacketFixtures;

TEST(QueuedPacket, DecodesTheMessageAndThePacket)
{
    QueuedPacket p;
    ASSERT_TRUE(decodeQueuedPacket(message(ipv4(IPPROTO_TCP)).data(), message(ipv4(IPPROTO_TCP)).size(), &p));
    EXPECT_EQ(p.id, 7u);
    EXPECT_TRUE(p.outgoing());
    EXPECT_EQ(p.mark, 0x10u);
    EXPECT_TRUE(p.haveUid);
    EXPECT_EQ(p.uid, 1000u);
    EXPECT_EQ(p.family, AF_INET);
    EXPECT_EQ(p.protocol, IPPROTO_TCP);
    EXPECT_TRUE(p.tcpSyn);
    EXPECT_EQ(p.sourcePort, 40000);
    EXPECT_EQ(p.destinationPort, 443);

    // The ends as the socket sees them: local is the source going out, the destination coming in.
    ::sockaddr_storage local, remote;
    socklen_t localLength = 0, remoteLength = 0;
    packetEnds(p, &local, &localLength, &remote, &remoteLength);
    EXPECT_EQ(ntohs(reinterpret_cast<::sockaddr_in*>(&local)->sin_port), 40000);
    EXPECT_EQ(ntohs(reinterpret_cast<::sockaddr_in*>(&remote)->sin_port), 443);
    const Bytes in = message(ipv4(IPPROTO_TCP), NF_INET_LOCAL_IN);
    ASSERT_TRUE(decodeQueuedPacket(in.data(), in.size(), &p));
    EXPECT_FALSE(p.outgoing());
    packetEnds(p, &local, &localLength, &remote, &remoteLength);
    EXPECT_EQ(ntohs(reinterpret_cast<::sockaddr_in*>(&local)->sin_port), 443);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<::sockaddr_in*>(&remote)->sin_addr, text, sizeof text);
    EXPECT_STREQ(text, "192.0.2.1");
}

TEST(QueuedPacket, FindsTransportBehindOptionsAndExtensionHeaders)
{
    const Bytes data{'h', 'i'};
    struct Case {
        const char* name;
        Bytes packet;
        int family;
        int protocol;
        uint16_t destinationPort;
    };
    const Case cases[] = {
        {"IPv4 UDP", ipv4(IPPROTO_UDP, data), AF_INET, IPPROTO_UDP, 443},
        {"IPv4 with options", ipv4(IPPROTO_UDP, data, 8), AF_INET, IPPROTO_UDP, 443},
        {"IPv6 UDP", ipv6Udp(false, data), AF_INET6, IPPROTO_UDP, 53},
        {"IPv6 hop-by-hop", ipv6Udp(true, data), AF_INET6, IPPROTO_UDP, 53},
        {"IPv4 UDP-Lite", ipv4(IPPROTO_UDPLITE, data), AF_INET, IPPROTO_UDPLITE, 443},
        {"IPv6 UDP-Lite", ipv6(IPPROTO_UDPLITE, {}, data), AF_INET6, IPPROTO_UDPLITE, 443},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueuedPacket p;
        ASSERT_TRUE(decodeIpPacket(c.packet.data(), c.packet.size(), &p));
        EXPECT_EQ(p.family, c.family);
        EXPECT_EQ(p.protocol, c.protocol);
        EXPECT_EQ(p.destinationPort, c.destinationPort);
        ASSERT_EQ(p.payloadLength, 2u);
        EXPECT_EQ(std::memcmp(p.payload, "hi", 2), 0);
    }
}

// The stack walks past any number of extension headers to the transport (nothing limits their count but the
// packet's length), so the decoder does too: a chain it gave up on would leave a connection undecided.
TEST(QueuedPacket, WalksEveryKindOfIPv6ExtensionHeaderToTheTransport)
{
    const Bytes data{'h', 'i'};
    const Extension hopByHop{0, 16}, routing{43, 24}, fragment{44}, authentication{51, 12}, destination{60, 8};
    struct Case {
        const char* name;
        std::vector<Extension> chain;
        uint8_t protocol;
    };
    const Case cases[] = {
        {"hop-by-hop", {hopByHop}, IPPROTO_TCP},
        {"routing", {routing}, IPPROTO_TCP},
        {"first fragment", {fragment}, IPPROTO_UDP},
        {"authentication (4-byte units)", {authentication}, IPPROTO_TCP},
        {"long authentication", {Extension{51, 24}}, IPPROTO_UDP},
        {"one of each", {hopByHop, destination, routing, fragment, authentication, destination}, IPPROTO_TCP},
        {"nine destination options", destinationOptions(9), IPPROTO_TCP},
        {"two hundred destination options", destinationOptions(200), IPPROTO_UDP},
        {"nine after hop-by-hop", [&] {
             std::vector<Extension> c{hopByHop};
             for (const Extension& e : destinationOptions(9))
                 c.push_back(e);
             return c;
         }(),
         IPPROTO_UDPLITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes m = message(ipv6(c.protocol, c.chain, data), NF_INET_LOCAL_IN);
        QueuedPacket p;
        ASSERT_TRUE(decodeQueuedPacket(m.data(), m.size(), &p));
        EXPECT_EQ(p.family, AF_INET6);
        EXPECT_EQ(p.protocol, c.protocol);
        EXPECT_EQ(p.tcpSyn, c.protocol == IPPROTO_TCP);
        EXPECT_EQ(p.sourcePort, 40000);
        EXPECT_EQ(p.destinationPort, 443);
        ASSERT_EQ(p.payloadLength, 2u);
        EXPECT_EQ(std::memcmp(p.payload, "hi", 2), 0);
    }
}

TEST(QueuedPacket, RefusesWhatIsCutShortOrForeignAndKeepsTheId)
{
    auto withIhl = [](uint8_t ihl) {
        Bytes b = ipv4(IPPROTO_TCP);
        b[0] = uint8_t(0x40 | ihl);
        return b;
    };
    auto withTcpOffset = [](uint8_t words) {
        Bytes b = ipv4(IPPROTO_TCP);
        b[20 + 12] = uint8_t(words << 4);
        return b;
    };
    auto laterFragment = [] {
        Bytes b = ipv4(IPPROTO_UDP);
        put16(b, 6, 0x0010);
        return b;
    };
    auto extensionTooLong = [] {
        Bytes b = ipv6Udp(true);
        b[41] = 200; // claims 1608 bytes
        return b;
    };
    const Bytes tcp = ipv4(IPPROTO_TCP);
    struct Case {
        const char* name;
        Bytes packet;
    };
    const Case cases[] = {
        {"empty", {}},
        {"version 5", Bytes(40, 0x50)},
        {"IPv4 header cut", Bytes(tcp.begin(), tcp.begin() + 19)},
        {"TCP header cut", Bytes(tcp.begin(), tcp.begin() + 30)},
        {"header length below 20", withIhl(4)},
        {"header length beyond the bytes", withIhl(15)},
        {"TCP offset below 20", withTcpOffset(4)},
        {"TCP offset beyond the bytes", withTcpOffset(15)},
        {"ICMP", ipv4(IPPROTO_ICMP)},
        {"later fragment", laterFragment()},
        {"IPv6 extension beyond the bytes", extensionTooLong()},
        {"IPv6 cut", Bytes(39, 0x60)},
        {"IPv6 later fragment", ipv6(IPPROTO_TCP, {Extension{44, 8, 1}})},
        {"IPv6 later fragment deep in a chain", ipv6(IPPROTO_UDP, {Extension{0}, Extension{60}, Extension{44, 8, 185}})},
        {"IPv6 hop-by-hop after another header", ipv6(IPPROTO_TCP, {Extension{60}, Extension{0}})},
        {"IPv6 encrypted payload", ipv6(50)},
        {"IPv6 no next header", ipv6(59, {Extension{60}})},
        {"IPv6 ICMPv6", ipv6(IPPROTO_ICMPV6)},
        {"IPv6 SCTP behind options", ipv6(132, destinationOptions(3))},
        {"IPv6 chain cut in a header", [] {
             Bytes b = ipv6(IPPROTO_TCP, destinationOptions(12));
             b.resize(40 + 8 * 11 + 4);
             return b;
         }()},
        {"IPv6 chain cut before the transport", [] {
             Bytes b = ipv6(IPPROTO_TCP, destinationOptions(12));
             b.resize(40 + 8 * 12 + 10);
             return b;
         }()},
        {"IPv6 authentication beyond the bytes", [] {
             Bytes b = ipv6(IPPROTO_TCP, {Extension{51, 12}});
             b[41] = 255;
             return b;
         }()},
        {"SCTP", ipv4(132)},
        {"DCCP", ipv4(33)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueuedPacket p;
        const Bytes m = message(c.packet);
        EXPECT_FALSE(decodeQueuedPacket(m.data(), m.size(), &p));
        EXPECT_EQ(p.id, 7u) << "the packet still gets its verdict";
    }
}

TEST(QueuedPacket, RefusesMalformedMessages)
{
    const Bytes good = message(ipv4(IPPROTO_UDP));
    Bytes longer = good;
    reinterpret_cast<nlmsghdr*>(longer.data())->nlmsg_len = uint32_t(good.size() + 4);
    Bytes badAttribute = good;
    // The first attribute claims more than the message holds.
    reinterpret_cast<nlattr*>(badAttribute.data() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg)))->nla_len = 0xfff0;
    Bytes otherType = good;
    reinterpret_cast<nlmsghdr*>(otherType.data())->nlmsg_type = (NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_VERDICT;
    const Bytes noHeader = message(ipv4(IPPROTO_UDP), NF_INET_LOCAL_OUT, false);
    for (const Bytes* m : std::initializer_list<const Bytes*>{&longer, &badAttribute, &otherType, &noHeader}) {
        QueuedPacket p;
        EXPECT_FALSE(decodeQueuedPacket(m->data(), m->size(), &p));
    }
    QueuedPacket p;
    EXPECT_FALSE(decodeQueuedPacket(good.data(), 10, &p));
    EXPECT_TRUE(decodeQueuedPacket(good.data(), good.size(), &p));
}

// An IPv4 packet of `protocol` to `destination` with `ttl`, whose first transport byte is `type`, with a payload.
Bytes ipv4To(uint8_t protocol, const char* destination, uint8_t ttl, uint8_t type = 0)
{
    Bytes b = ipv4(protocol, {'s', 'e', 'c', 'r', 'e', 't'});
    b[8] = ttl;
    inet_pton(AF_INET, destination, &b[16]);
    b[20] = type;
    return b;
}

// An ICMPv6 message `type` / `code` from `source` to `destination` with `hopLimit` (behind a hop-by-hop header
// when asked, as multicast listener discovery sends it), with a payload.
Bytes icmp6(uint8_t type, uint8_t hopLimit, const char* source, const char* destination, bool hopByHop = false,
            uint8_t code = 0)
{
    std::vector<Extension> chain;
    if (hopByHop)
        chain.push_back(Extension{0});
    Bytes b = ipv6(IPPROTO_ICMPV6, chain, {'s', 'e', 'c', 'r', 'e', 't'});
    b[7] = hopLimit;
    inet_pton(AF_INET6, source, &b[8]);
    inet_pton(AF_INET6, destination, &b[24]);
    const size_t at = 40 + chain.size() * 8;
    b[at] = type;
    b[at + 1] = code;
    return b;
}

// What passes undecided is the link's own control that cannot leave the link, as the protocols require it to
// be sent; anything else a program with a raw socket could carry data in (errors not related to a connection,
// IPsec, GRE, discovery messages that a router would forward) is refused.
TEST(QueuedPacket, OnlyTheLinksOwnControlPassesUndecided)
{
    enum From { Program, Kernel, Remote };
    struct Case {
        const char* name;
        Bytes packet;
        From from;
        bool passes;
    };
    const char* global = "2001:db8::2";
    const Case cases[] = {
        {"IGMP report to a group, TTL 1", ipv4To(IPPROTO_IGMP, "224.0.0.22", 1, 0x22), Kernel, true},
        {"IGMP query from the link", ipv4To(IPPROTO_IGMP, "224.0.0.1", 1, 0x11), Remote, true},
        {"IGMP to a host", ipv4To(IPPROTO_IGMP, "198.51.100.2", 1, 0x22), Program, false},
        {"IGMP to a group with a TTL to travel", ipv4To(IPPROTO_IGMP, "239.1.2.3", 64, 0x22), Program, false},
        {"ICMP destination unreachable of no connection", ipv4To(IPPROTO_ICMP, "198.51.100.2", 64, 3), Program, false},
        {"ICMP time exceeded of no connection", ipv4To(IPPROTO_ICMP, "198.51.100.2", 64, 11), Kernel, false},
        {"ICMP parameter problem coming in", ipv4To(IPPROTO_ICMP, "198.51.100.2", 64, 12), Remote, false},
        {"ESP", ipv4To(IPPROTO_ESP, "198.51.100.2", 64), Program, false},
        {"AH", ipv4To(IPPROTO_AH, "198.51.100.2", 64), Program, false},
        {"GRE", ipv4To(IPPROTO_GRE, "198.51.100.2", 64), Program, false},
        {"neighbour solicitation to a solicited-node group", icmp6(135, 255, "2001:db8::1", "ff02::1:ff00:2"), Kernel, true},
        {"neighbour solicitation from a program to a link-local host", icmp6(135, 255, "fe80::1", "fe80::2"), Program, true},
        {"neighbour solicitation with a hop limit to travel", icmp6(135, 64, "fe80::1", "ff02::1:ff00:2"), Program, false},
        {"neighbour advertisement of the kernel to a unicast address", icmp6(136, 255, "2001:db8::1", global), Kernel, true},
        {"neighbour advertisement from the link to a unicast address", icmp6(136, 255, global, "2001:db8::1"), Remote, true},
        {"neighbour advertisement of a program to a unicast address", icmp6(136, 255, "2001:db8::1", global), Program, false},
        {"neighbour solicitation to a group beyond the link", icmp6(135, 255, "fe80::1", "ff0e::1"), Kernel, false},
        {"neighbour discovery with another code", icmp6(135, 255, "fe80::1", "ff02::1:ff00:2", false, 1), Kernel, false},
        {"router advertisement to all nodes", icmp6(134, 255, "fe80::1", "ff02::1"), Program, true},
        {"router advertisement to a unicast address", icmp6(134, 255, "fe80::1", global), Program, false},
        {"redirect with a hop limit to travel", icmp6(137, 64, "fe80::1", "fe80::2"), Remote, false},
        {"listener report behind hop-by-hop options", icmp6(143, 1, "fe80::1", "ff02::16", true), Kernel, true},
        {"listener report before an address is had", icmp6(143, 1, "::", "ff02::16", true), Kernel, true},
        {"listener query from the link", icmp6(130, 1, "fe80::9", "ff02::1", true), Remote, true},
        {"listener report with a hop limit to travel", icmp6(131, 64, "fe80::1", "ff02::16", true), Program, false},
        {"listener report from a routed address", icmp6(131, 1, "2001:db8::1", "ff02::16", true), Program, false},
        {"listener report to a unicast address", icmp6(131, 1, "fe80::1", global, true), Program, false},
        {"ICMPv6 destination unreachable of no connection", icmp6(1, 64, "2001:db8::1", global), Program, false},
        {"ICMPv6 packet too big of no connection", icmp6(2, 255, "fe80::1", "fe80::2"), Kernel, false},
        {"ICMPv6 echo request", icmp6(128, 255, "fe80::1", "ff02::1"), Program, false},
        {"ESP over IPv6", ipv6(IPPROTO_ESP), Program, false},
        {"ICMPv6 cut short", [] {
             Bytes b = icmp6(135, 255, "fe80::1", "fe80::2");
             b.resize(42);
             return b;
         }(), Kernel, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes m = message(c.packet, c.from == Remote ? NF_INET_LOCAL_IN : NF_INET_LOCAL_OUT, true, c.from == Program);
        QueuedPacket p;
        EXPECT_FALSE(decodeQueuedPacket(m.data(), m.size(), &p)) << "not the filters' to decide";
        EXPECT_EQ(passesAsLinkControl(p), c.passes);
    }
    // A packet the filters decide is none of these.
    const Bytes udp = message(ipv4(IPPROTO_UDP));
    QueuedPacket p;
    ASSERT_TRUE(decodeQueuedPacket(udp.data(), udp.size(), &p));
    EXPECT_FALSE(passesAsLinkControl(p));
}

TEST(SocketOwner, FindsThisProcessBehindAConnectedSocket)
{
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(server, reinterpret_cast<::sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(server, 4), 0);
    getsockname(server, reinterpret_cast<::sockaddr*>(&a), &length);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<::sockaddr*>(&a), sizeof a), 0);
    ::sockaddr_in local{};
    length = sizeof local;
    getsockname(client, reinterpret_cast<::sockaddr*>(&local), &length);
    SocketIdentity identity;
    if (!findSocket(IPPROTO_TCP, reinterpret_cast<::sockaddr*>(&local), reinterpret_cast<::sockaddr*>(&a), &identity)) {
        close(client);
        close(server);
        GTEST_SKIP() << "sock_diag does not answer here";
    }
    struct stat st{};
    fstat(client, &st);
    EXPECT_EQ(identity.inode, st.st_ino);
    EXPECT_EQ(identity.uid, getuid());
    SocketOwners owners;
    EXPECT_EQ(owners.ownerOf(identity.inode, getuid()), getpid());
    EXPECT_EQ(owners.ownerOf(identity.inode, getuid()), getpid()) << "found again among the latest owners";
    EXPECT_EQ(owners.ownerOf(1, -1), -1) << "no process holds inode 1";
    close(client);
    close(server);
}

// Owners are checked through the process backend's records where it knows the processes (their process
// directories), else through pidfds of the search's own: the same answers either way.
class SocketOwnerChecks : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam())
            previous = setProcessBackend(&backend);
    }
    void TearDown() override
    {
        if (GetParam())
            setProcessBackend(previous);
    }
    // With records: the backend reads `pid` now, as a decision's look-up of it would.
    void know(pid_t pid)
    {
        if (GetParam())
            proc_rele(proc_find(pid));
    }
    // The backend's record of `pid`, as known now (null without one).
    proc_t recordOf(pid_t pid)
    {
        proc_t p = proc_find_known(pid);
        proc_rele(p);
        return p;
    }

    LinuxProcessBackend backend;
    ProcessBackend* previous = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Through, SocketOwnerChecks, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "BackendRecords" : "OwnPidfds"; });

TEST_P(SocketOwnerChecks, FollowsASocketThatMovedToAnotherProcessAndIgnoresADescriptorNumberUsedAgain)
{
    const int moving = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(moving, 0);
    struct stat st{};
    ASSERT_EQ(fstat(moving, &st), 0);
    const uint64_t inode = st.st_ino;
    know(getpid());
    SocketOwners owners;
    OwnerProof proof;
    ASSERT_EQ(owners.ownerOf(inode, -1, &proof), getpid());
    ASSERT_EQ(owners.ownerOf(inode, -1, &proof), getpid()) << "found again where it was found";
    // What showed the owner: the backend's record of it, through which it was found alive, where there is one.
    EXPECT_EQ(proof.record(), recordOf(getpid()));
    EXPECT_EQ(proof.record() != nullptr, GetParam());

    // A child keeps the socket; this process lets its descriptor go and puts another socket at that number.
    int release = -1;
    const pid_t child = fwtest::forkWaitingChild(&release);
    ASSERT_GT(child, 0);
    know(child);
    close(moving);
    const int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(other, moving) << "the lowest free number is used again";
    ASSERT_EQ(fstat(other, &st), 0);
    const uint64_t otherInode = st.st_ino;

    EXPECT_EQ(owners.ownerOf(inode, -1, &proof), child) << "where it was found before, another socket is now";
    EXPECT_EQ(proof.record(), nullptr) << "found by a search of /proc";
    EXPECT_EQ(owners.ownerOf(otherInode, -1), getpid());
    EXPECT_EQ(owners.ownerOf(inode, -1, &proof), child) << "found again at the child's descriptor";
    EXPECT_EQ(proof.record(), recordOf(child));
    EXPECT_EQ(proof.record() != nullptr, GetParam());
    close(release);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(owners.ownerOf(inode, -1, &proof), -1) << "nobody holds it after the child ended";
    EXPECT_EQ(proof.record(), nullptr);
    close(other);
}

} // namespace
