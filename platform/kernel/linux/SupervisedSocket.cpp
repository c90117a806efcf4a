#include "kernel/linux/SupervisedSocket.h"

#include "kernel/Mbuf.h"
#include "kernel/linux/SupervisedAddress.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>

namespace KPI {

namespace {

thread_local const SupervisedSocket* t_socket = nullptr;
thread_local int t_fd = -1;

// The innermost KnownLocalName scope of the thread.
thread_local const SupervisedSocket::KnownLocalName* t_knownLocal = nullptr;

// Linux's TCP states (include/net/tcp_states.h) as the protocol control block's.
int kernelTcpState(uint8_t linuxState)
{
    switch (linuxState) {
    case 1: return TCPS_ESTABLISHED;
    case 2: return TCPS_SYN_SENT;
    case 3: return TCPS_SYN_RECEIVED;
    case 4: return TCPS_FIN_WAIT_1;
    case 5: return TCPS_FIN_WAIT_2;
    case 6: return TCPS_TIME_WAIT;
    case 8: return TCPS_CLOSE_WAIT;
    case 9: return TCPS_LAST_ACK;
    case 10: return TCPS_LISTEN;
    case 11: return TCPS_CLOSING;
    default: return TCPS_CLOSED;
    }
}

bool linuxTcpState(int fd, int* state)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || length < 1)
        return false;
    *state = kernelTcpState(info.tcpi_state);
    return true;
}

} // namespace

SupervisedSocket::SupervisedSocket(uint64_t inode, int domain, int type, int protocol)
    : Socket(domain, type, protocol)
    , m_inode(inode)
{
}

SupervisedSocket::~SupervisedSocket() = default;

SupervisedSocket::CallScope::CallScope(SupervisedSocket& socket, int fd)
    : m_previousSocket(t_socket)
    , m_previousFd(t_fd)
{
    t_socket = &socket;
    t_fd = fd;
}

SupervisedSocket::CallScope::~CallScope()
{
    t_socket = m_previousSocket;
    t_fd = m_previousFd;
}

SupervisedSocket::KnownLocalName::KnownLocalName(const SupervisedSocket& socket, const ::sockaddr_storage& name,
                                                 socklen_t length)
    : m_socket(&socket)
    , m_name(&name)
    , m_length(length)
    , m_previous(t_knownLocal)
{
    t_knownLocal = this;
}

SupervisedSocket::KnownLocalName::~KnownLocalName()
{
    t_knownLocal = m_previous;
}

int SupervisedSocket::currentFd() const
{
    return t_socket == this ? t_fd : -1;
}

void SupervisedSocket::setConnected(bool connected)
{
    std::lock_guard g(m_lock);
    m_connecting = false;
    if (connected)
        m_state = (m_state | SS_ISCONNECTED) & ~uint32_t(SS_ISCONNECTING);
    else
        m_state &= ~uint32_t(SS_ISCONNECTED | SS_ISCONNECTING);
}

void SupervisedSocket::setDecidedPeer(const sockaddr_storage& peer)
{
    std::lock_guard g(m_lock);
    m_decidedPeer.set(peer);
    m_haveDecidedPeer = true;
}

bool SupervisedSocket::decidedPeer(sockaddr_storage* out) const
{
    std::lock_guard g(m_lock);
    if (m_haveDecidedPeer)
        m_decidedPeer.get(out);
    return m_haveDecidedPeer;
}

void SupervisedSocket::setConnecting()
{
    std::lock_guard g(m_lock);
    m_connecting = true;
    m_state |= SS_ISCONNECTING;
}

bool SupervisedSocket::becameConnected(int fd)
{
    {
        std::lock_guard g(m_lock);
        if (!m_connecting)
            return false;
    }
    int state = TCPS_CLOSED;
    if (!linuxTcpState(fd, &state))
        return false;
    return becameConnectedIn(state);
}

bool SupervisedSocket::becameConnectedInLinuxState(uint8_t linuxState)
{
    {
        std::lock_guard g(m_lock);
        if (!m_connecting)
            return false;
    }
    return becameConnectedIn(kernelTcpState(linuxState));
}

bool SupervisedSocket::becameConnectedIn(int state)
{
    // Listening and closed come below established in the block's numbering; a closed socket never connected.
    if (state < TCPS_ESTABLISHED)
        return false;
    std::lock_guard g(m_lock);
    if (!m_connecting)
        return false;
    m_connecting = false;
    m_tcpState = state;
    m_state = (m_state | SS_ISCONNECTED) & ~uint32_t(SS_ISCONNECTING);
    return true;
}

errno_t SupervisedSocket::name(bool peer, sockaddr_storage* out) const
{
    const int fd = currentFd();
    if (fd >= 0 && !peer && t_knownLocal && t_knownLocal->m_socket == this) {
        if (!toKernelAddress(reinterpret_cast<const ::sockaddr*>(t_knownLocal->m_name), t_knownLocal->m_length, out))
            return kEAFNOSUPPORT;
        std::lock_guard g(m_lock);
        m_local.set(*out);
        m_haveLocal = true;
        return 0;
    }
    if (fd >= 0) {
        ::sockaddr_storage linux{};
        socklen_t length = sizeof linux;
        const int r = peer ? getpeername(fd, reinterpret_cast<::sockaddr*>(&linux), &length)
                           : getsockname(fd, reinterpret_cast<::sockaddr*>(&linux), &length);
        if (r == 0 && toKernelAddress(reinterpret_cast<::sockaddr*>(&linux), length, out)) {
            std::lock_guard g(m_lock);
            (peer ? m_peer : m_local).set(*out);
            (peer ? m_havePeer : m_haveLocal) = true;
            return 0;
        }
        if (r != 0 && errno == ENOTCONN)
            return kENOTCONN;
        return r != 0 ? kEINVAL : kEAFNOSUPPORT;
    }
    std::lock_guard g(m_lock);
    if (!(peer ? m_havePeer : m_haveLocal))
        return peer ? kENOTCONN : kEINVAL;
    (peer ? m_peer : m_local).get(out);
    return 0;
}

void SupervisedSocket::noteLocalName(const sockaddr_storage& name)
{
    std::lock_guard g(m_lock);
    if (m_local.set(reinterpret_cast<const sockaddr*>(&name)))
        m_haveLocal = true;
}

errno_t SupervisedSocket::localName(sockaddr_storage* out) const
{
    return name(false, out);
}

errno_t SupervisedSocket::peerName(sockaddr_storage* out) const
{
    return name(true, out);
}

uint32_t SupervisedSocket::state() const
{
    std::lock_guard g(m_lock);
    return m_state;
}

int SupervisedSocket::tcpState() const
{
    if (protocol() != kIPPROTO_TCP)
        return TCPS_CLOSED;
    const int fd = currentFd();
    int state = TCPS_CLOSED;
    std::lock_guard g(m_lock);
    if (fd >= 0 && linuxTcpState(fd, &state))
        m_tcpState = state;
    return m_tcpState;
}

errno_t SupervisedSocket::injectIn(const sockaddr*, mbuf_t data, mbuf_t control, sflt_data_flag_t)
{
    if (!data)
        return kEINVAL;
    // The program has had these bytes from its own socket: putting the copy back delivers nothing twice.
    mbuf_freem(data);
    mbuf_freem(control);
    return 0;
}

namespace {
std::atomic<bool> g_captureRunning{false};

uint64_t fingerprint(const uint8_t* bytes, size_t length)
{
    uint64_t h = 1469598103934665603ull ^ length; // FNV-1a over the length and the bytes
    for (size_t i = 0; i < length; ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h ? h : 1;
}
} // namespace

void SupervisedSocket::setCaptureRunning(bool running)
{
    g_captureRunning = running;
}

void SupervisedSocket::noteFilteredDatagram(const uint8_t* bytes, size_t length)
{
    if (!g_captureRunning.load(std::memory_order_relaxed))
        return;
    const uint64_t f = fingerprint(bytes, length);
    std::lock_guard g(m_lock);
    if (!m_notes)
        m_notes = std::make_unique<uint64_t[]>(kNotes);
    m_notes[m_nextNote] = f;
    m_nextNote = (m_nextNote + 1) % kNotes;
}

bool SupervisedSocket::takeFilteredDatagram(const uint8_t* bytes, size_t length)
{
    const uint64_t f = fingerprint(bytes, length);
    std::lock_guard g(m_lock);
    for (size_t i = 0; m_notes && i < kNotes; ++i) {
        if (m_notes[i] == f) {
            m_notes[i] = 0;
            return true;
        }
    }
    return false;
}

errno_t SupervisedSocket::injectOut(const sockaddr*, mbuf_t data, mbuf_t control, sflt_data_flag_t)
{
    mbuf_freem(data);
    mbuf_freem(control);
    return kENOTSUP;
}

bool toKernelAddress(const ::sockaddr* address, socklen_t length, sockaddr_storage* out)
{
    std::memset(out, 0, sizeof *out);
    if (!address || length < socklen_t(sizeof(sa_family_t)))
        return false;
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(::sockaddr_in))) {
        ::sockaddr_in in;
        std::memcpy(&in, address, sizeof in);
        auto* k = reinterpret_cast<sockaddr_in*>(out);
        k->sin_len = sizeof(sockaddr_in);
        k->sin_family = kAF_INET;
        k->sin_port = in.sin_port;
        k->sin_addr.s_addr = in.sin_addr.s_addr;
        return true;
    }
    // The stack takes IPv6 addresses without the scope id too (RFC 2133's 24 bytes).
    if (address->sa_family == AF_INET6 && length >= socklen_t(kShortIPv6Length)) {
        ::sockaddr_in6 in{};
        std::memcpy(&in, address, std::min<size_t>(length, sizeof in));
        auto* k = reinterpret_cast<sockaddr_in6*>(out);
        k->sin6_len = sizeof(sockaddr_in6);
        k->sin6_family = kAF_INET6;
        k->sin6_port = in.sin6_port;
        k->sin6_flowinfo = in.sin6_flowinfo;
        std::memcpy(&k->sin6_addr, &in.sin6_addr, 16);
        k->sin6_scope_id = in.sin6_scope_id;
        return true;
    }
    return false;
}

socklen_t fromKernelAddress(const sockaddr* address, ::sockaddr_storage* out)
{
    std::memset(out, 0, sizeof *out);
    if (!address)
        return 0;
    if (address->sa_family == kAF_INET) {
        sockaddr_in k;
        std::memcpy(&k, address, sizeof k);
        auto* in = reinterpret_cast<::sockaddr_in*>(out);
        in->sin_family = AF_INET;
        in->sin_port = k.sin_port;
        in->sin_addr.s_addr = k.sin_addr.s_addr;
        return sizeof(::sockaddr_in);
    }
    if (address->sa_family == kAF_INET6) {
        sockaddr_in6 k;
        std::memcpy(&k, address, sizeof k);
        auto* in = reinterpret_cast<::sockaddr_in6*>(out);
        in->sin6_family = AF_INET6;
        in->sin6_port = k.sin6_port;
        in->sin6_flowinfo = k.sin6_flowinfo;
        std::memcpy(&in->sin6_addr, &k.sin6_addr, 16);
        in->sin6_scope_id = k.sin6_scope_id;
        return sizeof(::sockaddr_in6);
    }
    return 0;
}

int linuxErrno(errno_t e)
{
    switch (e) {
    case 0: return 0;
    case kEHOSTDOWN: return EHOSTDOWN;
    case kEAGAIN: return EAGAIN;
    case kEINPROGRESS: return EINPROGRESS;
    case kENOTSOCK: return ENOTSOCK;
    case kEDESTADDRREQ: return EDESTADDRREQ;
    case kEPROTOTYPE: return EPROTOTYPE;
    case kEPROTONOSUPPORT: return EPROTONOSUPPORT;
    case kENOTSUP: return EOPNOTSUPP;
    case kEAFNOSUPPORT: return EAFNOSUPPORT;
    case kEADDRINUSE: return EADDRINUSE;
    case kECONNABORTED: return ECONNABORTED;
    case kENOBUFS: return ENOBUFS;
    case kEISCONN: return EISCONN;
    case kENOTCONN: return ENOTCONN;
    case kETIMEDOUT: return ETIMEDOUT;
    case kECONNREFUSED: return ECONNREFUSED;
    case kECANCELED: return ECANCELED;
    case kERESTART: return EINTR; // an interrupted wait: the program sees the interruption
    case kEJUSTRETURN: return EHOSTDOWN;
    default:
        // 1 to 34 have the same numbers on both systems; anything else unknown is a refusal.
        return e > 0 && e <= 34 ? e : EHOSTDOWN;
    }
}

int kernelDomain(int linuxDomain)
{
    return linuxDomain == AF_INET ? kAF_INET : linuxDomain == AF_INET6 ? kAF_INET6 : 0;
}

mbuf_t packetWithBytes(const uint8_t* bytes, size_t length)
{
    mbuf_t m = nullptr;
    if (mbuf_gethdr(MBUF_WAITOK, MBUF_TYPE_DATA, &m) != 0)
        return nullptr;
    if (length == 0) {
        mbuf_t next = nullptr;
        if (mbuf_get(MBUF_WAITOK, MBUF_TYPE_DATA, &next) != 0) {
            mbuf_freem(m);
            return nullptr;
        }
        mbuf_setnext(m, next);
        return m;
    }
    if (mbuf_copyback(m, 0, length, bytes, MBUF_WAITOK) != 0) {
        mbuf_freem(m);
        return nullptr;
    }
    mbuf_pkthdr_setlen(m, length);
    return m;
}

} // namespace KPI
