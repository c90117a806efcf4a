// Addresses and error numbers crossing between Linux and the kernel records, and what a supervised socket
// tells the filters from the program's descriptor during a call and from memory after it.

#include "kernel/linux/SupervisedSocket.h"
#include "kernel/linux/PacketSocket.h"
#include "kernel/Mbuf.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace KPI;

TEST(SupervisedSocket, AddressesKeepFamilyPortAndAddressBothWays)
{
    ::sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(443);
    inet_pton(AF_INET, "192.0.2.7", &v4.sin_addr);
    ::sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(8080);
    v6.sin6_scope_id = 3;
    inet_pton(AF_INET6, "2001:db8::5", &v6.sin6_addr);
    struct Case {
        const ::sockaddr* address;
        socklen_t length;
        KPI::sa_family_t family;
        uint8_t kernelLength;
    };
    const Case cases[] = {
        {reinterpret_cast<::sockaddr*>(&v4), sizeof v4, kAF_INET, sizeof(KPI::sockaddr_in)},
        {reinterpret_cast<::sockaddr*>(&v6), sizeof v6, kAF_INET6, sizeof(KPI::sockaddr_in6)},
    };
    for (const Case& c : cases) {
        KPI::sockaddr_storage k{};
        ASSERT_TRUE(toKernelAddress(c.address, c.length, &k));
        EXPECT_EQ(k.ss_family, c.family);
        EXPECT_EQ(k.ss_len, c.kernelLength);
        ::sockaddr_storage back{};
        ASSERT_EQ(fromKernelAddress(reinterpret_cast<KPI::sockaddr*>(&k), &back), c.length);
        EXPECT_EQ(std::memcmp(&back, c.address, c.length), 0);
    }
}

TEST(SupervisedSocket, OtherFamiliesAndShortAddressesAreNotTranslated)
{
    ::sockaddr_un unix{};
    unix.sun_family = AF_UNIX;
    ::sockaddr_in v4{};
    v4.sin_family = AF_INET;
    KPI::sockaddr_storage k{};
    EXPECT_FALSE(toKernelAddress(reinterpret_cast<::sockaddr*>(&unix), sizeof unix, &k));
    EXPECT_FALSE(toKernelAddress(reinterpret_cast<::sockaddr*>(&v4), sizeof v4 - 1, &k));
    EXPECT_FALSE(toKernelAddress(reinterpret_cast<::sockaddr*>(&v4), 1, &k));
    EXPECT_FALSE(toKernelAddress(nullptr, 16, &k));
    ::sockaddr_storage back{};
    KPI::sockaddr other{};
    other.sa_family = 7;
    EXPECT_EQ(fromKernelAddress(&other, &back), 0u);
}

TEST(SupervisedSocket, KernelErrorsBecomeWhatTheProgramExpects)
{
    const std::pair<errno_t, int> cases[] = {
        {0, 0},
        {kEHOSTDOWN, EHOSTDOWN},
        {kEJUSTRETURN, EHOSTDOWN}, // a silent refusal is still a refusal for the caller
        {kEINTR, EINTR},
        {kERESTART, EINTR},
        {kEBADF, EBADF},
        {kEINVAL, EINVAL},
        {kECONNREFUSED, ECONNREFUSED},
        {kEAFNOSUPPORT, EAFNOSUPPORT},
        {1000, EHOSTDOWN},
    };
    for (const auto& [kernel, linux] : cases)
        EXPECT_EQ(linuxErrno(kernel), linux) << kernel;
}

TEST(SupervisedSocket, NamesComeFromTheDescriptorDuringACallAndFromMemoryAfterIt)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<::sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<::sockaddr*>(&a), &length);

    SupervisedSocket so(1, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP);
    KPI::sockaddr_storage name{};
    EXPECT_EQ(so.localName(&name), kEINVAL) << "nothing is known before the first call";
    {
        SupervisedSocket::CallScope scope(so, fd);
        ASSERT_EQ(so.localName(&name), 0);
        EXPECT_EQ(so.peerName(&name), kENOTCONN);
    }
    close(fd);
    ASSERT_EQ(so.localName(&name), 0);
    EXPECT_EQ(reinterpret_cast<KPI::sockaddr_in*>(&name)->sin_port, a.sin_port);
    EXPECT_EQ(so.tcpState(), TCPS_CLOSED);
    EXPECT_EQ(so.injectIn(nullptr, nullptr, nullptr, 0), kEINVAL);
}

// Both drivers' records keep a socket's names in an IP name's room: what comes back is the whole name of
// either family (flow label and scope included, the rest of the storage zero), and a name longer than an
// IPv6 one is not taken for one.
TEST(SocketRecords, KeptNamesComeBackWholeForEitherFamily)
{
    KPI::sockaddr_storage v4{}, v6{};
    auto* in = reinterpret_cast<KPI::sockaddr_in*>(&v4);
    in->sin_len = sizeof *in;
    in->sin_family = kAF_INET;
    in->sin_port = htons(53);
    in->sin_addr.s_addr = htonl(0xC0000207);
    auto* in6 = reinterpret_cast<KPI::sockaddr_in6*>(&v6);
    in6->sin6_len = sizeof *in6;
    in6->sin6_family = kAF_INET6;
    in6->sin6_port = htons(8443);
    in6->sin6_flowinfo = htonl(0x12345);
    inet_pton(AF_INET6, "fe80::9", &in6->sin6_addr);
    in6->sin6_scope_id = 7;
    for (const KPI::sockaddr_storage* name : {&v4, &v6}) {
        SCOPED_TRACE(name->ss_family == kAF_INET ? "IPv4" : "IPv6");
        const auto* sa = reinterpret_cast<const KPI::sockaddr*>(name);
        KPI::sockaddr_storage out;
        SupervisedSocket supervised(1, name->ss_family, kSOCK_STREAM, kIPPROTO_TCP);
        supervised.setDecidedPeer(*name);
        std::memset(&out, 0xa5, sizeof out);
        ASSERT_TRUE(supervised.decidedPeer(&out));
        EXPECT_EQ(std::memcmp(&out, name, sizeof out), 0);

        PacketSocket queued(1, name->ss_family, kSOCK_STREAM, kIPPROTO_TCP);
        queued.setNames(sa, sa);
        std::memset(&out, 0xa5, sizeof out);
        ASSERT_EQ(queued.localName(&out), 0);
        EXPECT_EQ(std::memcmp(&out, name, sizeof out), 0);
        std::memset(&out, 0xa5, sizeof out);
        ASSERT_EQ(queued.peerName(&out), 0);
        EXPECT_EQ(std::memcmp(&out, name, sizeof out), 0);
    }
    KPI::sockaddr_storage longer{};
    longer.ss_len = sizeof(KPI::sockaddr_in6) + 1;
    longer.ss_family = kAF_INET6;
    PacketSocket queued(1, kAF_INET6, kSOCK_STREAM, kIPPROTO_TCP);
    queued.setNames(reinterpret_cast<const KPI::sockaddr*>(&longer), nullptr);
    KPI::sockaddr_storage out;
    EXPECT_EQ(queued.localName(&out), kEINVAL);
    EXPECT_EQ(queued.peerName(&out), kENOTCONN);
}

// A name the driver has just read answers the filters while its scope lives, for that socket only; once the
// scope has ended (the driver is about to act on the socket) the descriptor is asked again.
TEST(SupervisedSocket, AKnownLocalNameAnswersOnlyWithinItsScopeAndForItsSocket)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::sockaddr_storage before{};
    socklen_t length = sizeof before;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<::sockaddr*>(&before), &length), 0); // unbound: port 0
    SupervisedSocket so(1, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP);
    SupervisedSocket other(2, kAF_INET, kSOCK_STREAM, kIPPROTO_TCP);
    const int otherFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(otherFd, reinterpret_cast<::sockaddr*>(&a), sizeof a), 0);
    auto portOf = [](const KPI::sockaddr_storage& name) { return ntohs(reinterpret_cast<const KPI::sockaddr_in&>(name).sin_port); };

    SupervisedSocket::CallScope scope(so, fd);
    KPI::sockaddr_storage name{};
    {
        SupervisedSocket::KnownLocalName known(so, before, length);
        ASSERT_EQ(bind(fd, reinterpret_cast<::sockaddr*>(&a), sizeof a), 0); // behind the scope's back
        ASSERT_EQ(so.localName(&name), 0);
        EXPECT_EQ(portOf(name), 0) << "answered from the name read, not asked";
        SupervisedSocket::CallScope otherScope(other, otherFd);
        ASSERT_EQ(other.localName(&name), 0);
        EXPECT_NE(portOf(name), 0) << "another socket is still asked";
    }
    ASSERT_EQ(so.localName(&name), 0);
    EXPECT_NE(portOf(name), 0) << "the scope has ended: the descriptor is asked again";
    close(fd);
    close(otherFd);
}

TEST(SupervisedSocket, AHeldCopyOfIncomingDataIsFreedWhenPutBack)
{
    // What the filters see of incoming data is a copy of what the program has received already.
    SupervisedSocket so(1, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP);
    mbuf_t data = nullptr;
    ASSERT_EQ(mbuf_gethdr(MBUF_WAITOK, MBUF_TYPE_DATA, &data), 0);
    const char bytes[] = "answer";
    ASSERT_EQ(mbuf_copyback(data, 0, sizeof bytes, bytes, MBUF_WAITOK), 0);
    EXPECT_EQ(so.injectIn(nullptr, data, nullptr, 0), 0); // the socket's: freed, not leaked (sanitizer lane)
}

TEST(SupervisedSocket, ACapturedCopyOfAFilteredDatagramIsRecognisedOnce)
{
    SupervisedSocket so(1, kAF_INET, kSOCK_DGRAM, kIPPROTO_UDP);
    const uint8_t query[] = {0x12, 0x34, 1, 0, 0, 1};
    const uint8_t other[] = {0x12, 0x35, 1, 0, 0, 1};
    so.noteFilteredDatagram(query, sizeof query);
    EXPECT_FALSE(so.takeFilteredDatagram(query, sizeof query)) << "nothing is noted while no capture runs";

    SupervisedSocket::setCaptureRunning(true);
    so.noteFilteredDatagram(query, sizeof query);
    so.noteFilteredDatagram(query, sizeof query); // a resend of the same query: two copies on the wire
    EXPECT_FALSE(so.takeFilteredDatagram(other, sizeof other));
    EXPECT_FALSE(so.takeFilteredDatagram(query, sizeof query - 1));
    EXPECT_TRUE(so.takeFilteredDatagram(query, sizeof query));
    EXPECT_TRUE(so.takeFilteredDatagram(query, sizeof query));
    EXPECT_FALSE(so.takeFilteredDatagram(query, sizeof query)) << "each note covers one copy";

    // Notes are bounded: the oldest goes first.
    for (uint8_t i = 0; i < 40; ++i) {
        const uint8_t datagram[] = {i, 7};
        so.noteFilteredDatagram(datagram, sizeof datagram);
    }
    const uint8_t oldest[] = {0, 7};
    const uint8_t newest[] = {39, 7};
    EXPECT_FALSE(so.takeFilteredDatagram(oldest, sizeof oldest));
    EXPECT_TRUE(so.takeFilteredDatagram(newest, sizeof newest));
    SupervisedSocket::setCaptureRunning(false);
}

} // namespace

#include "kernel/linux/SupervisedMessage.h"

#include <netinet/udp.h>
#include <vector>

namespace {

std::vector<uint8_t> controlOf(std::vector<std::pair<int, int>> messages, size_t dataLength = sizeof(int))
{
    std::vector<uint8_t> bytes;
    for (auto [level, type] : messages) {
        std::vector<uint8_t> one(CMSG_SPACE(dataLength));
        cmsghdr header{};
        header.cmsg_len = CMSG_LEN(dataLength);
        header.cmsg_level = level;
        header.cmsg_type = type;
        std::memcpy(one.data(), &header, sizeof header);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

TEST(SupervisedMessage, OnlyControlMessagesThatNeedNoPrivilegePass)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool allowed;
    };
    std::vector<uint8_t> truncated = controlOf({{IPPROTO_IP, IP_TOS}});
    truncated.resize(sizeof(cmsghdr) - 1);
    std::vector<uint8_t> tooLong = controlOf({{IPPROTO_IP, IP_TOS}});
    reinterpret_cast<cmsghdr*>(tooLong.data())->cmsg_len = tooLong.size() + 1;
    std::vector<uint8_t> tooShort = controlOf({{IPPROTO_IP, IP_TOS}});
    reinterpret_cast<cmsghdr*>(tooShort.data())->cmsg_len = sizeof(cmsghdr) - 1;
    const Case cases[] = {
        {"none", {}, true},
        {"TOS and TTL", controlOf({{IPPROTO_IP, IP_TOS}, {IPPROTO_IP, IP_TTL}}), true},
        {"IPv6 hop limit, UDP segments", controlOf({{IPPROTO_IPV6, IPV6_HOPLIMIT}, {SOL_UDP, UDP_SEGMENT}}), true},
        {"a mark needs a capability", controlOf({{SOL_SOCKET, SO_MARK}}), false},
        {"descriptors", controlOf({{SOL_SOCKET, SCM_RIGHTS}}), false},
        {"allowed, then not", controlOf({{IPPROTO_IP, IP_TOS}, {IPPROTO_IPV6, IPV6_HOPOPTS}}), false},
        {"a part of a header", truncated, false},
        {"longer than the bytes", tooLong, false},
        {"shorter than its header", tooShort, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(supervisedControlAllowed(c.bytes.data(), c.bytes.size()), c.allowed) << c.what;
}

} // namespace
