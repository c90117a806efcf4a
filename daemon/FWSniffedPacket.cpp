#include "FWSniffedPacket.h"

#include "FWDSettings.h"

#include "foundation/Format.h"

#include <arpa/inet.h>
#include <cstring>

NS_DEFINE_CLASS(FWSniffedPacket, 0)

uint32_t FWSniffedPacket::type() const
{
    if (m_header.mode & kFWSniffModeConnectEvent)
        return 1;
    if (m_header.mode & kFWSniffModeCloseEvent)
        return 2;
    return 0;
}

uint32_t FWSniffedPacket::in4Addr() const
{
    uint32_t a;
    std::memcpy(&a, m_header.addr + 4, 4);
    return a;
}

const uint8_t* FWSniffedPacket::in6Addr() const { return m_header.addr + 8; }

const uint8_t* FWSniffedPacket::ipAddress() const
{
    return family() == kFWKFamilyIPv4 ? m_header.addr + 4 : m_header.addr + 8;
}

uint16_t FWSniffedPacket::port() const { return uint16_t(m_header.addr[2] << 8 | m_header.addr[3]); }

bool FWSniffedPacket::hasLocalAddress() const
{
    // A socket that has no port yet has no name of its own.
    return m_header.localAddr[1] == family() && (family() == kFWKFamilyIPv4 || family() == kFWKFamilyIPv6) &&
           (m_header.localAddr[2] != 0 || m_header.localAddr[3] != 0);
}

const uint8_t* FWSniffedPacket::localIPAddress() const
{
    return family() == kFWKFamilyIPv4 ? m_header.localAddr + 4 : m_header.localAddr + 8;
}

uint16_t FWSniffedPacket::localPort() const { return uint16_t(m_header.localAddr[2] << 8 | m_header.localAddr[3]); }

QString FWSniffedPacket::formatedAddress() const
{
    char text[INET6_ADDRSTRLEN] = {};
    const int family = this->family() == kFWKFamilyIPv4 ? AF_INET
                       : this->family() == kFWKFamilyIPv6 ? AF_INET6
                                                                     : -1;
    if (family < 0 || !inet_ntop(family, ipAddress(), text, sizeof text)) {
        FWDLogLine(NS::format("FWSniffedPacket: cannot format an address of family %d (error %d)",
                              int(this->family()), family < 0 ? EAFNOSUPPORT : errno));
        return QString();
    }
    return QString::fromLatin1(text);
}

uint8_t* FWSniffedPacket::bufferWithLength(uint32_t length)
{
    const qsizetype old = m_data.size();
    m_data.resize(old + qsizetype(length));
    return reinterpret_cast<uint8_t*>(m_data.data()) + old;
}

void FWSniffedPacket::addBytes(const void* bytes, uint32_t length)
{
    m_data.append(static_cast<const char*>(bytes), qsizetype(length));
}
