// Decoding the frames of the host's packet capture: what is a whole TCP or UDP packet and what is not.

#include "kernel/linux/CapturedFrame.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace KPI;
using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

Bytes udp(uint16_t from, uint16_t to, const std::string& payload, int lengthDelta = 0)
{
    Bytes b;
    put16(b, from);
    put16(b, to);
    put16(b, size_t(int(8 + payload.size()) + lengthDelta));
    put16(b, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes tcp(uint16_t from, uint16_t to, uint32_t sequence, uint8_t flags, const std::string& payload, int words = 5)
{
    Bytes b;
    put16(b, from);
    put16(b, to);
    put16(b, sequence >> 16);
    put16(b, sequence & 0xffff);
    put16(b, 0);
    put16(b, 0);
    b.push_back(uint8_t(words << 4));
    b.push_back(flags);
    put16(b, 1024);
    put16(b, 0);
    put16(b, 0);
    b.resize(b.size() + size_t(words > 5 ? (words - 5) * 4 : 0));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes ipv4(uint8_t protocol, const Bytes& transport, uint16_t fragment = 0x4000, int totalDelta = 0, uint8_t ihl = 5)
{
    Bytes b{uint8_t(0x40 | ihl), 0};
    put16(b, size_t(int(ihl * 4 + transport.size()) + totalDelta));
    put16(b, 1);
    put16(b, fragment);
    b.push_back(64);
    b.push_back(protocol);
    put16(b, 0);
    const uint8_t source[4] = {192, 0, 2, 1}, destination[4] = {127, 77, 1, 2};
    b.insert(b.end(), source, source + 4);
    b.insert(b.end(), destination, destination + 4);
    b.resize(size_t(ihl) * 4);
    b.insert(b.end(), transport.begin(), transport.end());
    return b;
}

Bytes ipv6(uint8_t next, const Bytes& rest)
{
    Bytes b{0x60, 0, 0, 0};
    put16(b, rest.size());
    b.push_back(next);
    b.push_back(64);
    Bytes source(16, 0), destination(16, 0);
    source[0] = 0x20, source[1] = 0x01, source[15] = 5;
    destination[15] = 1;
    b.insert(b.end(), source.begin(), source.end());
    b.insert(b.end(), destination.begin(), destination.end());
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

Bytes cooked2(uint16_t etherType, uint32_t interfaceIndex, uint8_t packetType, const Bytes& ip)
{
    Bytes b;
    put16(b, etherType);
    put16(b, 0);
    put16(b, interfaceIndex >> 16);
    put16(b, interfaceIndex & 0xffff);
    put16(b, 772);
    b.push_back(packetType);
    b.push_back(6);
    b.resize(20);
    b.insert(b.end(), ip.begin(), ip.end());
    return b;
}

Bytes cooked1(uint16_t packetType, uint16_t etherType, const Bytes& ip)
{
    Bytes b;
    put16(b, packetType);
    put16(b, 772);
    put16(b, 6);
    b.resize(14);
    put16(b, etherType);
    b.insert(b.end(), ip.begin(), ip.end());
    return b;
}

std::string payloadOf(const CapturedFrame& f)
{
    return std::string(reinterpret_cast<const char*>(f.payload), f.payloadLength);
}

TEST(CapturedFrame, DecodesUdpOverIPv4InACookedFrameWithItsInterfaceAndDirection)
{
    const Bytes frame = cooked2(0x0800, 3, 4, ipv4(17, udp(40000, 53, "query")));
    CapturedFrame f;
    ASSERT_TRUE(decodeCapturedFrame(kLinkTypeLinuxCooked2, frame.data(), frame.size(), &f));
    EXPECT_EQ(f.family, AF_INET);
    EXPECT_EQ(f.protocol, IPPROTO_UDP);
    EXPECT_EQ(f.interfaceIndex, 3u);
    EXPECT_EQ(f.packetType, 4);
    EXPECT_EQ(f.sourcePort, 40000);
    EXPECT_EQ(f.destinationPort, 53);
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};
    EXPECT_EQ(std::memcmp(f.source, mapped, 16), 0);
    EXPECT_EQ(f.destination[12], 127);
    EXPECT_EQ(payloadOf(f), "query");
}

TEST(CapturedFrame, DecodesTcpOverIPv6PastItsOptionHeaders)
{
    Bytes options{17 /* placeholder */, 0, 0, 0, 0, 0, 0, 0}; // 8 bytes of destination options
    const Bytes segment = tcp(53, 40001, 0x01020304, 0x18, std::string("\x00\x05" "hello", 7), 6);
    options[0] = 6; // then TCP
    Bytes rest = options;
    rest.insert(rest.end(), segment.begin(), segment.end());
    const Bytes frame = cooked1(0, 0x86dd, ipv6(60, rest));
    CapturedFrame f;
    ASSERT_TRUE(decodeCapturedFrame(kLinkTypeLinuxCooked, frame.data(), frame.size(), &f));
    EXPECT_EQ(f.family, AF_INET6);
    EXPECT_EQ(f.protocol, IPPROTO_TCP);
    EXPECT_EQ(f.sourcePort, 53);
    EXPECT_EQ(f.tcpSequence, 0x01020304u);
    EXPECT_EQ(f.tcpFlags, 0x18);
    EXPECT_EQ(f.source[0], 0x20);
    EXPECT_EQ(f.destination[15], 1);
    EXPECT_EQ(payloadOf(f), std::string("\x00\x05" "hello", 7));
}

TEST(CapturedFrame, PaddingAfterTheDatagramIsNotPayload)
{
    Bytes ip = ipv4(17, udp(1, 53, "ab"));
    ip.push_back(0); // Ethernet padding past the IP packet
    ip.push_back(0);
    CapturedFrame f;
    ASSERT_TRUE(decodeCapturedFrame(kLinkTypeRawIPv4, ip.data(), ip.size(), &f));
    EXPECT_EQ(payloadOf(f), "ab");
}

TEST(CapturedFrame, RefusesWhatIsNotAWholeTcpOrUdpPacket)
{
    const Bytes good = ipv4(17, udp(1, 53, "answer"));
    const Bytes cut(good.begin(), good.end() - 1); // cut short by the capture length
    Bytes badVersion = good;
    badVersion[0] = 0x55;
    Bytes deepIPv6 = ipv6(0, Bytes(8 * 9, 0)); // nine hop-by-hop headers in a row
    for (size_t i = 0; i < 9; ++i)
        deepIPv6[40 + i * 8] = 0;
    const Bytes ipv6Fragment = ipv6(44, Bytes(16, 0));
    const struct Case {
        const char* what;
        int linkType;
        Bytes bytes;
    } cases[] = {
        {"nothing", kLinkTypeRawIPv4, {}},
        {"a frame cut short", kLinkTypeRawIPv4, cut},
        {"another IP version", kLinkTypeRawIPv4, badVersion},
        {"a later fragment", kLinkTypeRawIPv4, ipv4(17, udp(1, 53, "x"), 0x0010)},
        {"a first fragment with more to come", kLinkTypeRawIPv4, ipv4(17, udp(1, 53, "x"), 0x2000)},
        {"a header length below the minimum", kLinkTypeRawIPv4, ipv4(17, udp(1, 53, "x"), 0x4000, 0, 4)},
        {"a total length beyond the frame", kLinkTypeRawIPv4, ipv4(17, udp(1, 53, "x"), 0x4000, 1)},
        {"a datagram length beyond the packet", kLinkTypeRawIPv4, ipv4(17, udp(1, 53, "x", 1))},
        {"a datagram length below its header", kLinkTypeRawIPv4, ipv4(17, udp(1, 53, "x", -2))},
        {"a segment header beyond the packet", kLinkTypeRawIPv4, ipv4(6, [] {
             Bytes b = tcp(1, 53, 0, 0, "abc");
             b[12] = 0xf0; // 60 bytes of header in 23
             return b;
         }())},
        {"a segment header below the minimum", kLinkTypeRawIPv4, ipv4(6, tcp(1, 53, 0, 0, "abc", 4))},
        {"ICMP", kLinkTypeRawIPv4, ipv4(1, Bytes(8, 0))},
        {"an IPv6 fragment", kLinkTypeRawIPv6, ipv6Fragment},
        {"too many IPv6 option headers", kLinkTypeRawIPv6, deepIPv6},
        {"an IPv6 payload length beyond the frame", kLinkTypeRawIPv6, [] {
             Bytes b = ipv6(17, udp(1, 53, "x"));
             b.pop_back();
             return b;
         }()},
        {"ARP in a cooked frame", kLinkTypeLinuxCooked2, cooked2(0x0806, 1, 0, Bytes(28, 0))},
        {"a cooked header cut short", kLinkTypeLinuxCooked, Bytes(15, 0)},
        {"an unknown link type", 1, good},
    };
    for (const Case& c : cases) {
        CapturedFrame f;
        EXPECT_FALSE(decodeCapturedFrame(c.linkType, c.bytes.data(), c.bytes.size(), &f)) << c.what;
    }
}

} // namespace
