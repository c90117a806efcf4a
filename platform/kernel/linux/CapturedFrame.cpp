#include "kernel/linux/CapturedFrame.h"

#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace KPI {

namespace {

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

constexpr uint16_t kEtherTypeIPv4 = 0x0800;
constexpr uint16_t kEtherTypeIPv6 = 0x86dd;

void mapIPv4(const uint8_t* address, uint8_t out[16])
{
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xff;
    std::memcpy(out + 12, address, 4);
}

bool decodeTransport(int protocol, const uint8_t* p, size_t length, CapturedFrame* out)
{
    out->protocol = protocol;
    if (protocol == IPPROTO_UDP) {
        if (length < 8)
            return false;
        const size_t udpLength = be16(p + 4);
        // A datagram's own length must fit what is there; padding after it (short Ethernet frames) is not data.
        if (udpLength < 8 || udpLength > length)
            return false;
        out->sourcePort = be16(p);
        out->destinationPort = be16(p + 2);
        out->payload = p + 8;
        out->payloadLength = udpLength - 8;
        return true;
    }
    if (protocol == IPPROTO_TCP) {
        if (length < 20)
            return false;
        const size_t header = size_t(p[12] >> 4) * 4;
        if (header < 20 || header > length)
            return false;
        out->sourcePort = be16(p);
        out->destinationPort = be16(p + 2);
        out->tcpSequence = be32(p + 4);
        out->tcpFlags = p[13];
        out->payload = p + header;
        out->payloadLength = length - header;
        return true;
    }
    return false;
}

bool decodeIPv4(const uint8_t* p, size_t length, CapturedFrame* out)
{
    if (length < 20 || (p[0] >> 4) != 4)
        return false;
    const size_t header = size_t(p[0] & 0x0f) * 4;
    const size_t total = be16(p + 2);
    // The whole packet must be there: a frame cut short by the capture length is not data of the socket.
    if (header < 20 || total < header || total > length)
        return false;
    const uint16_t fragment = be16(p + 6);
    if (fragment & 0x3fff)
        return false; // a fragment: the transport header is only in the first, and the payload never whole
    out->family = AF_INET;
    mapIPv4(p + 12, out->source);
    mapIPv4(p + 16, out->destination);
    return decodeTransport(p[9], p + header, total - header, out);
}

bool decodeIPv6(const uint8_t* p, size_t length, CapturedFrame* out)
{
    if (length < 40 || (p[0] >> 4) != 6)
        return false;
    const size_t payload = be16(p + 4);
    if (payload > length - 40)
        return false;
    out->family = AF_INET6;
    std::memcpy(out->source, p + 8, 16);
    std::memcpy(out->destination, p + 24, 16);
    int next = p[6];
    size_t at = 40;
    const size_t end = 40 + payload;
    // Hop-by-hop, routing and destination options precede the transport; a fragment header ends the decoding.
    for (int headers = 0; next == 0 || next == 43 || next == 60; ++headers) {
        if (headers >= 8 || end - at < 8)
            return false;
        const size_t size = (size_t(p[at + 1]) + 1) * 8;
        if (size > end - at)
            return false;
        next = p[at];
        at += size;
    }
    return decodeTransport(next, p + at, end - at, out);
}

bool decodeIP(uint16_t etherType, const uint8_t* p, size_t length, CapturedFrame* out)
{
    if (etherType == kEtherTypeIPv4)
        return decodeIPv4(p, length, out);
    if (etherType == kEtherTypeIPv6)
        return decodeIPv6(p, length, out);
    return false;
}

} // namespace

bool decodeCapturedFrame(int linkType, const uint8_t* bytes, size_t length, CapturedFrame* out)
{
    *out = CapturedFrame{};
    if (!bytes)
        return false;
    switch (linkType) {
    case kLinkTypeLinuxCooked:
        if (length < 16)
            return false;
        out->packetType = be16(bytes);
        return decodeIP(be16(bytes + 14), bytes + 16, length - 16, out);
    case kLinkTypeLinuxCooked2:
        if (length < 20)
            return false;
        out->interfaceIndex = be32(bytes + 4);
        out->packetType = bytes[10];
        return decodeIP(be16(bytes), bytes + 20, length - 20, out);
    case kLinkTypeRawIPv4:
        return decodeIPv4(bytes, length, out);
    case kLinkTypeRawIPv6:
        return decodeIPv6(bytes, length, out);
    case 12:
    case 14:
        if (length < 1)
            return false;
        return (bytes[0] >> 4) == 4 ? decodeIPv4(bytes, length, out) : decodeIPv6(bytes, length, out);
    default:
        return false;
    }
}

} // namespace KPI
