#pragma once
// Queued first packets as the kernel's netfilter queue hands them over, for the decoder's tests and seeds.

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <vector>

namespace QueuedPacketFixtures {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

// An IPv4 packet 192.0.2.1:40000 -> 198.51.100.2:443 of `protocol` with `data` behind its header.
inline Bytes ipv4(uint8_t protocol, const Bytes& data = {}, uint8_t options = 0)
{
    const size_t ip = 20 + options;
    const size_t transport = protocol == IPPROTO_TCP ? 20 : 8;
    Bytes b(ip + transport + data.size(), 0);
    b[0] = uint8_t(0x40 | (ip / 4));
    put16(b, 2, uint16_t(b.size()));
    b[8] = 64;
    b[9] = protocol;
    const uint8_t source[4] = {192, 0, 2, 1}, destination[4] = {198, 51, 100, 2};
    std::memcpy(&b[12], source, 4);
    std::memcpy(&b[16], destination, 4);
    put16(b, ip, 40000);
    put16(b, ip + 2, 443);
    if (protocol == IPPROTO_TCP) {
        b[ip + 12] = 5 << 4;
        b[ip + 13] = 0x02; // SYN
    }
    if (!data.empty())
        std::copy(data.begin(), data.end(), b.begin() + std::ptrdiff_t(ip + transport));
    return b;
}

// An IPv6 UDP packet 2001:db8::1:5353 -> 2001:db8::2:53, with one hop-by-hop header when asked.
inline Bytes ipv6Udp(bool hopByHop, const Bytes& data = {})
{
    const size_t extension = hopByHop ? 8 : 0;
    Bytes b(40 + extension + 8 + data.size(), 0);
    b[0] = 0x60;
    b[6] = hopByHop ? 0 : IPPROTO_UDP;
    inet_pton(AF_INET6, "2001:db8::1", &b[8]);
    inet_pton(AF_INET6, "2001:db8::2", &b[24]);
    if (hopByHop)
        b[40] = IPPROTO_UDP;
    put16(b, 40 + extension, 5353);
    put16(b, 40 + extension + 2, 53);
    if (!data.empty())
        std::copy(data.begin(), data.end(), b.begin() + std::ptrdiff_t(48 + extension));
    return b;
}

// One IPv6 extension header of a chain: its kind (next-header value), its length in bytes (a multiple of 8;
// for the authentication header a multiple of 4, at least 8) and, for a fragment header, its offset in
// 8-byte units.
struct Extension {
    uint8_t kind;
    size_t size = 8;
    uint16_t fragmentOffset = 0;
};

// An IPv6 packet 2001:db8::1:40000 -> 2001:db8::2:443 of `protocol` (a TCP SYN, or a UDP-like header) behind
// the extension headers of `chain`, with `data` behind the transport header.
inline Bytes ipv6(uint8_t protocol, const std::vector<Extension>& chain = {}, const Bytes& data = {})
{
    size_t extensions = 0;
    for (const Extension& e : chain)
        extensions += e.size;
    const size_t transport = protocol == IPPROTO_TCP ? 20 : 8;
    Bytes b(40 + extensions + transport + data.size(), 0);
    b[0] = 0x60;
    put16(b, 4, uint16_t(b.size() - 40));
    b[7] = 64;
    inet_pton(AF_INET6, "2001:db8::1", &b[8]);
    inet_pton(AF_INET6, "2001:db8::2", &b[24]);
    size_t next = 6; // where the next header's kind goes
    size_t at = 40;
    for (const Extension& e : chain) {
        b[next] = e.kind;
        if (e.kind == 51)
            b[at + 1] = uint8_t(e.size / 4 - 2);
        else if (e.kind == 44)
            put16(b, at + 2, uint16_t(e.fragmentOffset << 3));
        else
            b[at + 1] = uint8_t(e.size / 8 - 1);
        next = at;
        at += e.size;
    }
    b[next] = protocol;
    put16(b, at, 40000);
    put16(b, at + 2, 443);
    if (protocol == IPPROTO_TCP) {
        b[at + 12] = 5 << 4;
        b[at + 13] = 0x02; // SYN
    }
    if (!data.empty())
        std::copy(data.begin(), data.end(), b.begin() + std::ptrdiff_t(at + transport));
    return b;
}

// `count` destination options headers of 8 bytes each.
inline std::vector<Extension> destinationOptions(size_t count)
{
    return std::vector<Extension>(count, Extension{60});
}

inline void attribute(Bytes& m, uint16_t type, const void* value, size_t size)
{
    const size_t at = m.size();
    m.resize(at + NLA_ALIGN(NLA_HDRLEN + size), 0);
    nlattr a{uint16_t(NLA_HDRLEN + size), type};
    std::memcpy(&m[at], &a, sizeof a);
    if (size)
        std::memcpy(&m[at + NLA_HDRLEN], value, size);
}

// The queue's message for `packet`: id 7, hook `hook`, mark 0x10, uid 1000 (none without `withUid`: a packet
// the kernel made, or one that came in).
inline Bytes message(const Bytes& packet, uint8_t hook = NF_INET_LOCAL_OUT, bool withHeader = true, bool withUid = true)
{
    Bytes m(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg)), 0);
    if (withHeader) {
        nfqnl_msg_packet_hdr h{htonl(7), htons(0x0800), hook};
        attribute(m, NFQA_PACKET_HDR, &h, sizeof h);
    }
    const uint32_t mark = htonl(0x10), uid = htonl(1000);
    attribute(m, NFQA_MARK, &mark, 4);
    if (withUid)
        attribute(m, NFQA_UID, &uid, 4);
    attribute(m, NFQA_PAYLOAD, packet.data(), packet.size());
    nlmsghdr h{};
    h.nlmsg_len = uint32_t(m.size());
    h.nlmsg_type = (NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_PACKET;
    std::memcpy(m.data(), &h, sizeof h);
    return m;
}

} // namespace QueuedPacketFixtures
