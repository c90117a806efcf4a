#include "kernel/linux/QueuedPacket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>
#include <netinet/in.h>

namespace KPI {

namespace {

uint16_t queuedBe16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
uint32_t queuedBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// IPv6 next-header values that the stack walks past before the transport (RFC 8200 section 4).
constexpr uint8_t kHopByHop = 0;
constexpr uint8_t kRouting = 43;
constexpr uint8_t kFragment = 44;
constexpr uint8_t kAuthentication = 51;
constexpr uint8_t kDestinationOptions = 60;

// Walks the IPv6 extension headers from `*at` (the fixed header's next-header value in `*protocol`) to the
// transport, however many there are: every header is at least 8 bytes long, so the walk ends with the packet.
// False when a header lies outside the bytes, hop-by-hop options come anywhere but first (the stack refuses
// those), or a fragment other than the first is reached (it carries no transport header). ESP, "no next
// header" and anything else end the walk as the transport.
bool walkExtensionHeaders(const uint8_t* bytes, size_t length, size_t* at, uint8_t* protocol)
{
    for (bool first = true;; first = false) {
        const uint8_t kind = *protocol;
        if (kind != kHopByHop && kind != kRouting && kind != kFragment && kind != kAuthentication &&
            kind != kDestinationOptions)
            return true;
        if (kind == kHopByHop && !first)
            return false;
        if (length - *at < 8)
            return false;
        const uint8_t* header = bytes + *at;
        size_t size = 8;
        if (kind == kFragment) {
            if (queuedBe16(header + 2) & 0xfff8)
                return false; // a later fragment: no ports in it
        } else if (kind == kAuthentication) {
            size = (size_t(header[1]) + 2) * 4; // counted in 4-byte words, less two
        } else {
            size = (size_t(header[1]) + 1) * 8; // counted in 8-byte units, less one
        }
        if (size < 8 || size > length - *at)
            return false;
        *protocol = header[0];
        *at += size;
    }
}

} // namespace

bool QueuedPacket::outgoing() const
{
    return hook == NF_INET_LOCAL_OUT;
}

bool decodeIpPacket(const uint8_t* bytes, size_t length, QueuedPacket* out)
{
    if (!bytes || length < 1)
        return false;
    size_t at = 0;
    uint8_t protocol = 0;
    const uint8_t version = bytes[0] >> 4;
    if (version == 4) {
        if (length < 20)
            return false;
        const size_t headerLength = size_t(bytes[0] & 0x0f) * 4;
        if (headerLength < 20 || headerLength > length)
            return false;
        if (queuedBe16(bytes + 6) & 0x1fff)
            return false; // a later fragment carries no ports
        protocol = bytes[9];
        out->family = AF_INET;
        std::memset(out->source, 0, 16);
        std::memset(out->destination, 0, 16);
        std::memcpy(out->source, bytes + 12, 4);
        std::memcpy(out->destination, bytes + 16, 4);
        at = headerLength;
    } else if (version == 6) {
        if (length < 40)
            return false;
        protocol = bytes[6];
        out->family = AF_INET6;
        std::memcpy(out->source, bytes + 8, 16);
        std::memcpy(out->destination, bytes + 24, 16);
        at = 40;
        if (!walkExtensionHeaders(bytes, length, &at, &protocol))
            return false;
    } else {
        return false;
    }
    if (protocol == IPPROTO_TCP) {
        if (length - at < 20)
            return false;
        const size_t offset = size_t(bytes[at + 12] >> 4) * 4;
        if (offset < 20 || offset > length - at)
            return false;
        out->tcpSyn = (bytes[at + 13] & 0x02) != 0;
        out->payload = bytes + at + offset;
        out->payloadLength = length - at - offset;
    } else if (protocol == IPPROTO_UDP || protocol == IPPROTO_UDPLITE) {
        if (length - at < 8)
            return false;
        out->tcpSyn = false;
        out->payload = bytes + at + 8;
        out->payloadLength = length - at - 8;
    } else {
        return false;
    }
    out->protocol = protocol;
    out->sourcePort = queuedBe16(bytes + at);
    out->destinationPort = queuedBe16(bytes + at + 2);
    return true;
}

bool decodeQueuedPacket(const uint8_t* message, size_t length, QueuedPacket* out)
{
    *out = QueuedPacket{};
    if (!message || length < NLMSG_HDRLEN + sizeof(nfgenmsg))
        return false;
    nlmsghdr header;
    std::memcpy(&header, message, sizeof header);
    if (header.nlmsg_len < NLMSG_HDRLEN + sizeof(nfgenmsg) || header.nlmsg_len > length)
        return false;
    if (header.nlmsg_type != ((NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_PACKET))
        return false;
    const size_t end = header.nlmsg_len;
    size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg));
    bool haveHeader = false;
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;
    while (at + sizeof(nlattr) <= end) {
        nlattr a;
        std::memcpy(&a, message + at, sizeof a);
        if (a.nla_len < sizeof(nlattr) || a.nla_len > end - at)
            return false;
        const uint8_t* value = message + at + NLA_HDRLEN;
        const size_t size = a.nla_len - NLA_HDRLEN;
        switch (a.nla_type & NLA_TYPE_MASK) {
        case NFQA_PACKET_HDR:
            if (size < 7)
                return false;
            out->id = queuedBe32(value);
            out->hook = value[6];
            haveHeader = true;
            break;
        case NFQA_MARK:
            if (size < 4)
                return false;
            out->mark = queuedBe32(value);
            break;
        case NFQA_UID:
            if (size < 4)
                return false;
            out->uid = queuedBe32(value);
            out->haveUid = true;
            break;
        case NFQA_PAYLOAD:
            payload = value;
            payloadLength = size;
            break;
        default:
            break;
        }
        at += NLA_ALIGN(a.nla_len);
    }
    if (!haveHeader)
        return false;
    const uint32_t id = out->id;
    const uint8_t hook = out->hook;
    const uint32_t mark = out->mark;
    const bool haveUid = out->haveUid;
    const uint32_t uid = out->uid;
    out->ip = payload;
    out->ipLength = payloadLength;
    if (!decodeIpPacket(payload, payloadLength, out))
        return false;
    out->id = id;
    out->hook = hook;
    out->mark = mark;
    out->haveUid = haveUid;
    out->uid = uid;
    return true;
}

namespace {

bool linkLocal(const uint8_t* a)
{
    return a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
}
bool multicast6(const uint8_t* a)
{
    return a[0] == 0xff;
}
bool linkScopeMulticast(const uint8_t* a)
{
    return a[0] == 0xff && (a[1] & 0x0f) == 0x02;
}
bool unspecified(const uint8_t* a)
{
    return std::all_of(a, a + 16, [](uint8_t b) { return b == 0; });
}

} // namespace

bool passesAsLinkControl(const QueuedPacket& packet)
{
    const uint8_t* b = packet.ip;
    const size_t length = packet.ipLength;
    if (!b || length < 1)
        return false;
    const uint8_t version = b[0] >> 4;
    if (version == 4) {
        if (length < 20)
            return false;
        const size_t headerLength = size_t(b[0] & 0x0f) * 4;
        if (headerLength < 20 || headerLength > length || length - headerLength < 8)
            return false;
        const bool fragment = (queuedBe16(b + 6) & 0x3fff) != 0; // more fragments, or an offset
        return b[9] == IPPROTO_IGMP && !fragment && b[8] == 1 && (b[16] & 0xf0) == 0xe0;
    }
    if (version != 6 || length < 40)
        return false;
    size_t at = 40;
    uint8_t protocol = b[6];
    if (!walkExtensionHeaders(b, length, &at, &protocol) || protocol != IPPROTO_ICMPV6 || length - at < 4)
        return false;
    const uint8_t type = b[at], code = b[at + 1], hopLimit = b[7];
    const uint8_t* source = b + 8;
    const uint8_t* destination = b + 24;
    if (code != 0)
        return false;
    if (type >= 133 && type <= 137) { // router and neighbour discovery, redirects
        if (hopLimit != 255)
            return false;
        if (linkLocal(destination) || linkScopeMulticast(destination))
            return true;
        const bool kernelMade = packet.outgoing() && !packet.haveUid;
        return (type == 135 || type == 136) && !multicast6(destination) && (!packet.outgoing() || kernelMade);
    }
    if (type == 130 || type == 131 || type == 132 || type == 143) // multicast listener discovery
        return hopLimit == 1 && (linkLocal(source) || unspecified(source)) &&
               (multicast6(destination) || linkLocal(destination));
    return false;
}

void packetEnds(const QueuedPacket& packet, ::sockaddr_storage* local, socklen_t* localLength,
                ::sockaddr_storage* remote, socklen_t* remoteLength)
{
    const bool out = packet.outgoing();
    const uint8_t* localAddress = out ? packet.source : packet.destination;
    const uint8_t* remoteAddress = out ? packet.destination : packet.source;
    const uint16_t localPort = out ? packet.sourcePort : packet.destinationPort;
    const uint16_t remotePort = out ? packet.destinationPort : packet.sourcePort;
    std::memset(local, 0, sizeof *local);
    std::memset(remote, 0, sizeof *remote);
    auto fill = [&](::sockaddr_storage* s, socklen_t* length, const uint8_t* address, uint16_t port) {
        if (packet.family == AF_INET) {
            auto* in = reinterpret_cast<::sockaddr_in*>(s);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            std::memcpy(&in->sin_addr, address, 4);
            *length = sizeof(::sockaddr_in);
        } else {
            auto* in6 = reinterpret_cast<::sockaddr_in6*>(s);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            std::memcpy(&in6->sin6_addr, address, 16);
            *length = sizeof(::sockaddr_in6);
        }
    };
    fill(local, localLength, localAddress, localPort);
    fill(remote, remoteLength, remoteAddress, remotePort);
}

} // namespace KPI
