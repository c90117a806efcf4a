#pragma once
// One frame of the host's packet capture, decoded as far as the socket layer needs it: the transport
// (TCP or UDP over IPv4 or IPv6), both endpoints and the transport payload. Frames come from the network, so
// every length is checked against the bytes there are; anything else (fragments, other protocols, frames cut
// short by the capture length, malformed headers) is not decoded. Nothing is copied: the payload points into
// the frame.
//
// Link types: Linux cooked capture v1 (113) and v2 (276, with the interface index), raw IPv4 (228), raw IPv6
// (229) and raw IP (12 / 14, the version nibble decides).

#include <cstddef>
#include <cstdint>

namespace KPI {

struct CapturedFrame {
    int family = 0;   // AF_INET / AF_INET6 (Linux numbers) of the IP header
    int protocol = 0; // IPPROTO_TCP / IPPROTO_UDP
    // Addresses as IPv6 addresses (IPv4 ones mapped, ::ffff:a.b.c.d); ports in host order.
    uint8_t source[16] = {};
    uint8_t destination[16] = {};
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    // The cooked header's packet type (PACKET_HOST 0, PACKET_OUTGOING 4, ...), 0 for raw link types.
    uint16_t packetType = 0;
    uint32_t interfaceIndex = 0; // cooked v2 only, else 0
    uint32_t tcpSequence = 0;
    uint8_t tcpFlags = 0; // FIN 0x01, SYN 0x02, RST 0x04, ...
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;
};

inline constexpr int kLinkTypeLinuxCooked = 113;
inline constexpr int kLinkTypeLinuxCooked2 = 276;
inline constexpr int kLinkTypeRawIPv4 = 228;
inline constexpr int kLinkTypeRawIPv6 = 229;

// Decodes `length` bytes of a frame of `linkType`; false (and *out unspecified) when it is not a whole TCP or
// UDP packet.
bool decodeCapturedFrame(int linkType, const uint8_t* bytes, size_t length, CapturedFrame* out);

} // namespace KPI
