// The address of a supervised call read as the Linux stack reads it: every form the stack takes is recognised,
// what it refuses answers its errno, and the address performed is rebuilt from the one checked.

#include "kernel/linux/SupervisedAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace KPI;

struct Address {
    ::sockaddr_storage bytes{};
    size_t length = 0;
};

Address v4(const char* host, uint16_t port, int family = AF_INET, size_t length = sizeof(::sockaddr_in))
{
    Address a;
    auto* in = reinterpret_cast<::sockaddr_in*>(&a.bytes);
    in->sin_family = ::sa_family_t(family);
    in->sin_port = htons(port);
    inet_pton(AF_INET, host, &in->sin_addr);
    a.length = length;
    return a;
}

Address v6(const char* host, uint16_t port, size_t length = sizeof(::sockaddr_in6), uint32_t scope = 0)
{
    Address a;
    auto* in = reinterpret_cast<::sockaddr_in6*>(&a.bytes);
    in->sin6_family = AF_INET6;
    in->sin6_port = htons(port);
    in->sin6_scope_id = scope;
    inet_pton(AF_INET6, host, &in->sin6_addr);
    a.length = length;
    return a;
}

Address family(int f, size_t length)
{
    Address a;
    a.bytes.ss_family = ::sa_family_t(f);
    a.length = length;
    return a;
}

// What a check answers, in words: "refused <errno>", "unspecified", "v4 <address> <port>", "v6 <address> <port>".
std::string outcome(const CheckedAddress& c)
{
    switch (c.kind) {
    case CheckedAddress::Refused: return "refused " + std::to_string(c.error);
    case CheckedAddress::Unspecified: return "unspecified";
    case CheckedAddress::Inet: break;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (c.address.ss_family == kAF_INET) {
        const auto* in = reinterpret_cast<const KPI::sockaddr_in*>(&c.address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return std::string("v4 ") + text + " " + std::to_string(ntohs(in->sin_port));
    }
    const auto* in = reinterpret_cast<const KPI::sockaddr_in6*>(&c.address);
    inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    return std::string("v6 ") + text + " " + std::to_string(ntohs(in->sin6_port));
}

const std::string kEINVAL = "refused " + std::to_string(EINVAL);
const std::string kEAFNOSUPPORT = "refused " + std::to_string(EAFNOSUPPORT);

TEST(SupervisedAddress, EveryFormTheStackTakesIsRecognisedAndWhatItRefusesKeepsItsError)
{
    struct Case {
        const char* what;
        int domain;
        bool stream;
        AddressUse use;
        Address address;
        std::string seen;
    };
    const Case cases[] = {
        // IPv6 without the scope id (24 bytes) is taken by connect, sends and bind; a v4-mapped one reaches IPv4.
        {"short IPv6 connect", AF_INET6, true, AddressUse::Connect, v6("::ffff:192.0.2.9", 80, 24), "v6 ::ffff:192.0.2.9 80"},
        {"short IPv6 send", AF_INET6, false, AddressUse::Send, v6("2001:db8::1", 53, 24), "v6 2001:db8::1 53"},
        {"short IPv6 bind", AF_INET6, true, AddressUse::Bind, v6("::", 8080, 24), "v6 :: 8080"},
        {"IPv6 one byte short", AF_INET6, true, AddressUse::Connect, v6("2001:db8::1", 80, 23), kEINVAL},
        {"full IPv6", AF_INET6, true, AddressUse::Connect, v6("2001:db8::1", 80), "v6 2001:db8::1 80"},
        // An IPv4 datagram sent to AF_UNSPEC goes to the IPv4 address it carries.
        {"IPv4 send to AF_UNSPEC", AF_INET, false, AddressUse::Send, v4("192.0.2.9", 53, AF_UNSPEC), "v4 192.0.2.9 53"},
        {"IPv4 send to IPv6", AF_INET, false, AddressUse::Send, v6("2001:db8::1", 53), kEAFNOSUPPORT},
        {"IPv4 send too short", AF_INET, false, AddressUse::Send, v4("192.0.2.9", 53, AF_INET, 15), kEINVAL},
        // An IPv6 datagram socket sends to and associates with IPv4 addresses; AF_UNSPEC there means no address.
        {"IPv6 send to IPv4", AF_INET6, false, AddressUse::Send, v4("192.0.2.9", 53), "v4 192.0.2.9 53"},
        {"IPv6 send to AF_UNSPEC", AF_INET6, false, AddressUse::Send, family(AF_UNSPEC, 2), "unspecified"},
        {"IPv6 send to another family", AF_INET6, false, AddressUse::Send, family(AF_UNIX, 110), kEINVAL},
        {"IPv6 datagram connect to IPv4", AF_INET6, false, AddressUse::Connect, v4("192.0.2.9", 53), "v4 192.0.2.9 53"},
        {"IPv6 stream connect to IPv4", AF_INET6, true, AddressUse::Connect, v4("192.0.2.9", 80, AF_INET, 28), kEAFNOSUPPORT},
        {"IPv6 stream connect to short IPv4", AF_INET6, true, AddressUse::Connect, v4("192.0.2.9", 80), kEINVAL},
        // AF_UNSPEC dissolves a connect's association, of any socket.
        {"IPv4 connect to AF_UNSPEC", AF_INET, true, AddressUse::Connect, family(AF_UNSPEC, 2), "unspecified"},
        {"IPv4 connect to IPv6", AF_INET, true, AddressUse::Connect, v6("2001:db8::1", 80), kEAFNOSUPPORT},
        {"IPv4 connect one byte", AF_INET, true, AddressUse::Connect, v4("192.0.2.9", 80, AF_INET, 1), kEINVAL},
        {"IPv4 connect to a path", AF_INET, true, AddressUse::Connect, family(AF_UNIX, 110), kEAFNOSUPPORT},
        // bind: AF_UNSPEC only for IPv4's any-address.
        {"IPv4 bind AF_UNSPEC any", AF_INET, true, AddressUse::Bind, v4("0.0.0.0", 80, AF_UNSPEC), "v4 0.0.0.0 80"},
        {"IPv4 bind AF_UNSPEC other", AF_INET, true, AddressUse::Bind, v4("127.0.0.1", 80, AF_UNSPEC), kEAFNOSUPPORT},
        {"IPv6 bind IPv4", AF_INET6, true, AddressUse::Bind, v4("127.0.0.1", 80, AF_INET, 28), kEAFNOSUPPORT},
        // Nothing longer than a sockaddr_storage, nothing of another socket family.
        {"too long", AF_INET, false, AddressUse::Send, v4("192.0.2.9", 53, AF_INET, sizeof(::sockaddr_storage) + 1), kEINVAL},
        {"empty", AF_INET, false, AddressUse::Send, v4("192.0.2.9", 53, AF_INET, 0), kEINVAL},
        {"not an IP socket", AF_UNIX, false, AddressUse::Send, v4("192.0.2.9", 53), kEAFNOSUPPORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(checkSupervisedAddress(c.domain, c.stream, c.use, &c.address.bytes, c.address.length)), c.seen);
    }
}

TEST(SupervisedAddress, TheAddressPerformedIsRebuiltFromTheOneChecked)
{
    // A short IPv6 address is performed at full length with no scope id; trailing bytes never travel.
    Address shortOne = v6("::ffff:192.0.2.9", 80, 24);
    std::memset(reinterpret_cast<uint8_t*>(&shortOne.bytes) + 24, 0xEE, 8); // beyond what the program gave
    CheckedAddress checked = checkSupervisedAddress(AF_INET6, true, AddressUse::Connect, &shortOne.bytes, 24);
    ASSERT_EQ(checked.kind, CheckedAddress::Inet);
    ::sockaddr_storage rebuilt{};
    ASSERT_EQ(rebuildSupervisedAddress(checked, &rebuilt), sizeof(::sockaddr_in6));
    const auto* in6 = reinterpret_cast<const ::sockaddr_in6*>(&rebuilt);
    EXPECT_EQ(in6->sin6_family, AF_INET6);
    EXPECT_EQ(in6->sin6_scope_id, 0u);
    EXPECT_EQ(ntohs(in6->sin6_port), 80);

    // AF_UNSPEC read as IPv4 is performed as AF_INET.
    const Address unspec = v4("192.0.2.9", 53, AF_UNSPEC);
    checked = checkSupervisedAddress(AF_INET, false, AddressUse::Send, &unspec.bytes, unspec.length);
    ASSERT_EQ(rebuildSupervisedAddress(checked, &rebuilt), sizeof(::sockaddr_in));
    EXPECT_EQ(rebuilt.ss_family, AF_INET);

    // A dissolved association is a bare family; a refusal performs nothing.
    const Address none = family(AF_UNSPEC, 16);
    checked = checkSupervisedAddress(AF_INET, false, AddressUse::Connect, &none.bytes, none.length);
    EXPECT_EQ(rebuildSupervisedAddress(checked, &rebuilt), sizeof(::sa_family_t));
    EXPECT_EQ(rebuilt.ss_family, AF_UNSPEC);
    checked = checkSupervisedAddress(AF_INET, false, AddressUse::Connect, &none.bytes, 1);
    EXPECT_EQ(rebuildSupervisedAddress(checked, &rebuilt), 0u);
}

TEST(SupervisedAddress, TheStackAgreesWithWhatIsRecognised)
{
    // The real stack, on a loopback datagram socket of each family: what we recognise it sends, what we refuse
    // it refuses with the same errno. (Port 9 on loopback: nothing needs to listen.)
    struct Case {
        int domain;
        Address address;
    };
    const Case cases[] = {
        {AF_INET6, v6("::1", 9, 24)},
        {AF_INET6, v6("::1", 9, 23)},
        {AF_INET6, v4("127.0.0.1", 9)},
        {AF_INET, v4("127.0.0.1", 9, AF_UNSPEC)},
        {AF_INET, v6("::1", 9)},
        {AF_INET, v4("127.0.0.1", 9, AF_INET, 15)},
        {AF_INET6, family(AF_UNIX, 20)},
    };
    for (const Case& c : cases) {
        const int fd = socket(c.domain, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue; // no IPv6 here
        SCOPED_TRACE("domain " + std::to_string(c.domain) + " length " + std::to_string(c.address.length));
        const ssize_t n = sendto(fd, "x", 1, MSG_DONTWAIT, reinterpret_cast<const ::sockaddr*>(&c.address.bytes),
                                 socklen_t(c.address.length));
        const int stackError = n == 1 ? 0 : errno;
        ::close(fd);
        if (stackError == ENETUNREACH || stackError == EADDRNOTAVAIL)
            continue; // loopback of that family not configured
        const CheckedAddress checked =
            checkSupervisedAddress(c.domain, false, AddressUse::Send, &c.address.bytes, c.address.length);
        EXPECT_EQ(checked.kind == CheckedAddress::Refused ? checked.error : 0, stackError);
    }
}

} // namespace
