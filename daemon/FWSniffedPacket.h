#pragma once
// One packet read from the capture client's queue: the kernel's 88-byte header and the payload entries
// that followed it, appended in order. The header is trusted only when it was read whole and carries the
// magic (hasValidHeader); the payload may be shorter than what was sent when the queue was full.

#include "FWKernelInterface.h"

#include "foundation/Object.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class FWSniffedPacket : public NS::Object {
    NS_OBJECT(FWSniffedPacket, NS::Object)
public:
    FWSniffedPacket() = default;

    // 1 connect event, 2 close event, 0 data.
    uint32_t type() const;
    uint64_t uniqueID() const { return m_header.id; }
    uint32_t socketIdent() const { return m_header.socketIdent; }
    int32_t pid() const { return m_header.pid; }
    uint8_t family() const { return m_header.addr[1]; }
    uint16_t protocol() const { return m_header.protocol; }
    uint32_t in4Addr() const;       // network order
    const uint8_t* in6Addr() const; // 16 bytes
    const uint8_t* ipAddress() const;
    uint16_t port() const; // host order
    // The socket's own address and port (same family as the peer's): false when the kernel did not know it
    // (or the socket had no port yet).
    bool hasLocalAddress() const;
    const uint8_t* localIPAddress() const; // 4 or 16 bytes, as ipAddress()
    uint16_t localPort() const;            // host order
    // The data's length as the socket layer had it; the bytes carried (data()) may be fewer when the host or
    // the queue missed some of them.
    uint32_t dataLength() const { return m_header.length; }
    uint32_t missingBytes() const { return m_header.length > uint32_t(m_data.size()) ? m_header.length - uint32_t(m_data.size()) : 0; }
    bool isOutPacket() const { return m_header.mode & kFWSniffModeOutgoing; }
    bool isBlocked() const { return m_header.mode & kFWSniffModeRefused; }
    // The address in its family's text form; null (logged) for an unknown family.
    QString formatedAddress() const;

    static constexpr uint32_t headerLength() { return sizeof(FWSniffedPacketHeader); }
    bool hasValidHeader() const { return m_headerComplete && m_header.magic == kFWSniffedPacketMagic; }

    // `length` new bytes at the end of the payload, for the reader to fill.
    uint8_t* bufferWithLength(uint32_t length);
    void addBytes(const void* bytes, uint32_t length);
    const QByteArray& data() const { return m_data; }

    FWSniffedPacketHeader& header() { return m_header; }
    const FWSniffedPacketHeader& header() const { return m_header; }
    void setHeaderComplete(bool complete) { m_headerComplete = complete; }

private:
    QByteArray m_data;
    FWSniffedPacketHeader m_header{};
    bool m_headerComplete = false;
};
