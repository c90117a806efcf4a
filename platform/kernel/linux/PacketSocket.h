#pragma once
// A socket as the system-wide driver sees it: known only from its packets and from sock_diag, never through
// a descriptor. Its names are the ends of the packet that brought it up (a datagram socket's peer is the
// latest one it was decided for), its state is what the driver sets. A packet that a filter took (to decide
// later) stays queued in the kernel; the filter's injection of it is the driver's cue to let it pass
// (setInjectHandler). Other injections are refused: the driver decides first packets, it does not carry data.

#include "kernel/Socket.h"
#include "kernel/linux/IpName.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace KPI {

class PacketSocket : public Socket {
public:
    // `domain`, `type` and `protocol` with the kernel records' numbers (kAF_INET6 for IPv6).
    PacketSocket(uint64_t inode, int domain, int type, int protocol);
    ~PacketSocket() override;

    uint64_t inode() const { return m_inode; }

    // Names in the kernel records' layout; null leaves that name unknown.
    void setNames(const sockaddr* local, const sockaddr* peer);
    void setConnected(bool connected);
    void setTcpState(int state);
    // Called for each injection (true for incoming data): answers whether a packet the filters took was
    // waiting, and is now let pass. Set before the socket is attached.
    void setInjectHandler(std::function<bool(bool incoming)> handler) { m_inject = std::move(handler); }

    // Socket
    errno_t localName(sockaddr_storage* out) const override;
    errno_t peerName(sockaddr_storage* out) const override;
    uint32_t state() const override;
    bool hasPcb() const override { return true; }
    int tcpState() const override;
    errno_t injectIn(const sockaddr* from, mbuf_t data, mbuf_t control, sflt_data_flag_t flags) override;
    errno_t injectOut(const sockaddr* to, mbuf_t data, mbuf_t control, sflt_data_flag_t flags) override;

private:
    const uint64_t m_inode;
    mutable std::mutex m_lock;
    IpName m_local;
    IpName m_peer;
    bool m_haveLocal = false;
    bool m_havePeer = false;
    uint32_t m_state = 0;
    int m_tcpState = TCPS_CLOSED;
    std::function<bool(bool)> m_inject;
};

} // namespace KPI
