#include "kernel/linux/PacketSocket.h"

namespace KPI {

PacketSocket::PacketSocket(uint64_t inode, int domain, int type, int protocol)
    : Socket(domain, type, protocol)
    , m_inode(inode)
{
}

PacketSocket::~PacketSocket() = default;

void PacketSocket::setNames(const sockaddr* local, const sockaddr* peer)
{
    std::lock_guard g(m_lock);
    if (local && m_local.set(local))
        m_haveLocal = true;
    if (peer && m_peer.set(peer))
        m_havePeer = true;
}

void PacketSocket::setConnected(bool connected)
{
    std::lock_guard g(m_lock);
    if (connected)
        m_state = (m_state | SS_ISCONNECTED) & ~uint32_t(SS_ISCONNECTING);
    else
        m_state &= ~uint32_t(SS_ISCONNECTED | SS_ISCONNECTING);
}

void PacketSocket::setTcpState(int state)
{
    std::lock_guard g(m_lock);
    m_tcpState = state;
    if (state == TCPS_SYN_SENT)
        m_state |= SS_ISCONNECTING;
}

errno_t PacketSocket::localName(sockaddr_storage* out) const
{
    std::lock_guard g(m_lock);
    if (!m_haveLocal)
        return kEINVAL;
    m_local.get(out);
    return 0;
}

errno_t PacketSocket::peerName(sockaddr_storage* out) const
{
    std::lock_guard g(m_lock);
    if (!m_havePeer)
        return kENOTCONN;
    m_peer.get(out);
    return 0;
}

uint32_t PacketSocket::state() const
{
    std::lock_guard g(m_lock);
    return m_state;
}

int PacketSocket::tcpState() const
{
    if (protocol() != kIPPROTO_TCP)
        return TCPS_CLOSED;
    std::lock_guard g(m_lock);
    return m_tcpState;
}

errno_t PacketSocket::injectIn(const sockaddr*, mbuf_t data, mbuf_t control, sflt_data_flag_t)
{
    if (!m_inject || !m_inject(true))
        return kENOTSUP;
    // The packet itself passes in the kernel: the copy is not needed.
    mbuf_freem(data);
    mbuf_freem(control);
    return 0;
}

errno_t PacketSocket::injectOut(const sockaddr*, mbuf_t data, mbuf_t control, sflt_data_flag_t)
{
    mbuf_freem(data);
    mbuf_freem(control);
    return m_inject && m_inject(false) ? 0 : kENOTSUP;
}

} // namespace KPI
