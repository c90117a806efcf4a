#pragma once
// A first packet of a connection as the system-wide driver reads it from the kernel's netfilter queue: the
// nfnetlink message (packet id, hook, mark, the sending user) and the IPv4 / IPv6 header with the TCP or UDP
// ports behind it (IPv6 extension headers walked to their end, however many). The bytes come from the kernel,
// but the packet itself may come from anywhere on the network: every length is checked against the bytes at
// hand, and anything that is not a TCP, UDP or UDP-Lite packet of IPv4 or IPv6 with its ports is answered as
// not decodable.

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

namespace KPI {

struct QueuedPacket {
    uint32_t id = 0;       // the queue's packet id, for the verdict
    uint8_t hook = 0;      // NF_INET_LOCAL_IN or NF_INET_LOCAL_OUT
    uint32_t mark = 0;     // the packet's mark when it was queued
    bool haveUid = false;  // the sending socket's user (locally made packets)
    uint32_t uid = 0;
    int family = 0;        // AF_INET or AF_INET6 (Linux numbers)
    int protocol = 0;      // IPPROTO_TCP, IPPROTO_UDP or IPPROTO_UDPLITE
    uint8_t source[16] = {};
    uint8_t destination[16] = {};
    uint16_t sourcePort = 0;      // host order
    uint16_t destinationPort = 0; // host order
    bool tcpSyn = false;
    const uint8_t* payload = nullptr; // the transport's data (within the copied bytes)
    size_t payloadLength = 0;
    const uint8_t* ip = nullptr; // the whole IP packet (within the message), also when it did not decode
    size_t ipLength = 0;

    bool outgoing() const;
};

// The IP packet of `bytes` (as copied by the queue, perhaps cut short): false when it is not a TCP / UDP /
// UDP-Lite packet of IPv4 / IPv6 whose headers lie whole inside the bytes, or when it is a fragment other
// than the first.
bool decodeIpPacket(const uint8_t* bytes, size_t length, QueuedPacket* out);

// One NFQNL_MSG_PACKET message (the netlink header included): its attributes, then the packet. False when a
// header or attribute is malformed, the packet header is missing, or the packet itself does not decode;
// `out->id` then still holds the packet id when the message carried one (so that it can be given a verdict).
bool decodeQueuedPacket(const uint8_t* message, size_t length, QueuedPacket* out);

// Whether `packet` (decoded by decodeQueuedPacket, or not: a protocol the filters do not decide) is one of the
// link's own control messages that pass undecided because they cannot leave the link:
//   IGMP to a multicast group (224.0.0.0/4) with a TTL of 1;
//   neighbour discovery (ICMPv6 133-137, code 0) with a hop limit of 255 to a link-local or link-scope
//   multicast address, or a solicitation or advertisement to a unicast address that comes in (its hop limit
//   shows it was not routed) or that the kernel makes itself (no program's socket: no user in the message);
//   multicast listener discovery (ICMPv6 130-132, 143, code 0) with a hop limit of 1 from a link-local or the
//   unspecified address to a multicast or link-local one.
// Everything else (ICMP and ICMPv6 errors, which pass only as related to a tracked connection, echo, ESP, AH,
// GRE, other protocols) is not.
bool passesAsLinkControl(const QueuedPacket& packet);

// The local and remote ends of the packet in Linux's address layout (local = source for an outgoing packet).
void packetEnds(const QueuedPacket& packet, ::sockaddr_storage* local, socklen_t* localLength,
                ::sockaddr_storage* remote, socklen_t* remoteLength);

} // namespace KPI
