#pragma once
// Sockets of the kernel interfaces: the socket object behind socket_t, the platform's socket-address layouts
// (sa_len in the first byte, family in the second; IPv4 2 and IPv6 30 as in the kernel records), and the
// sock_* queries and injections that socket filters use.
//
// KPI::Socket is the interface a network driver implements (the simulator's SimSocket, the kernel host's
// supervised sockets); filter code only sees socket_t and the sock_* functions. The socket also carries the
// list of filters attached to it, which only SocketFilterRegistry touches. A driver keeps a socket alive
// until SocketFilterRegistry::detachSocket has returned for it (filters may hold socket_t until detach).

#include "kernel/KernelErrors.h"
#include "kernel/Mbuf.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The C library defines s6_addr as a macro; keep it away from our own in6_addr.
#pragma push_macro("s6_addr")
#undef s6_addr

namespace KPI {

// --- addresses ---------------------------------------------------------------------------------------------
using sa_family_t = uint8_t;
using in_port_t = uint16_t; // network byte order in the structures

// Families, types and protocols with the platform's numbers. `k` prefix: the C library's AF_INET6 is a
// macro with another value.
inline constexpr sa_family_t kAF_UNSPEC = 0;
inline constexpr sa_family_t kAF_INET = 2;
inline constexpr sa_family_t kAF_INET6 = 30;
inline constexpr int kSOCK_STREAM = 1;
inline constexpr int kSOCK_DGRAM = 2;
inline constexpr int kSOCK_RAW = 3;
inline constexpr int kSOCK_RDM = 4;
inline constexpr int kSOCK_SEQPACKET = 5;
inline constexpr int kIPPROTO_IP = 0;
inline constexpr int kIPPROTO_ICMP = 1;
inline constexpr int kIPPROTO_IGMP = 2;
inline constexpr int kIPPROTO_TCP = 6;
inline constexpr int kIPPROTO_UDP = 17;
inline constexpr int kIPPROTO_ICMPV6 = 58;
inline constexpr int kIPPROTO_DIVERT = 254;
inline constexpr int kIPPROTO_RAW = 255;

struct sockaddr {
    uint8_t sa_len;
    sa_family_t sa_family;
    char sa_data[14];
};
struct in_addr {
    uint32_t s_addr; // network byte order
};
struct sockaddr_in {
    uint8_t sin_len;
    sa_family_t sin_family;
    in_port_t sin_port;
    in_addr sin_addr;
    char sin_zero[8];
};
struct in6_addr {
    uint8_t s6_addr[16];
};
struct sockaddr_in6 {
    uint8_t sin6_len;
    sa_family_t sin6_family;
    in_port_t sin6_port;
    uint32_t sin6_flowinfo;
    in6_addr sin6_addr;
    uint32_t sin6_scope_id;
};
struct sockaddr_storage {
    uint8_t ss_len;
    sa_family_t ss_family;
    char ss_pad1[6];
    int64_t ss_align;
    char ss_pad2[112];
};
static_assert(sizeof(sockaddr) == 16);
static_assert(sizeof(sockaddr_in) == 16);
static_assert(sizeof(sockaddr_in6) == 28);
static_assert(offsetof(sockaddr_in6, sin6_addr) == 8);
static_assert(sizeof(sockaddr_storage) == 128);

// Convenience builders (host-order port; the address in its usual text form). An unparsable text answers a
// zero address of the family.
sockaddr_in makeSockaddrIn(const char* ipv4, uint16_t port);
sockaddr_in6 makeSockaddrIn6(const char* ipv6, uint16_t port, uint32_t scope = 0);

// --- socket state ------------------------------------------------------------------------------------------
enum : uint32_t {
    SS_NOFDREF = 0x0001,
    SS_ISCONNECTED = 0x0002,
    SS_ISCONNECTING = 0x0004,
    SS_ISDISCONNECTING = 0x0008,
    SS_CANTSENDMORE = 0x0010,
    SS_CANTRCVMORE = 0x0020,
    SS_ISDISCONNECTED = 0x2000,
    SS_DRAINING = 0x4000,
    SS_DEFUNCT = 0x8000,
};

// TCP connection states of the protocol control block.
enum : int {
    TCPS_CLOSED = 0,
    TCPS_LISTEN = 1,
    TCPS_SYN_SENT = 2,
    TCPS_SYN_RECEIVED = 3,
    TCPS_ESTABLISHED = 4,
    TCPS_CLOSE_WAIT = 5,
    TCPS_FIN_WAIT_1 = 6,
    TCPS_CLOSING = 7,
    TCPS_LAST_ACK = 8,
    TCPS_FIN_WAIT_2 = 9,
    TCPS_TIME_WAIT = 10,
};

// Flags of data handed to filters and of injections.
using sflt_data_flag_t = uint32_t;
inline constexpr sflt_data_flag_t sock_data_filt_flag_oob = 1;
inline constexpr sflt_data_flag_t sock_data_filt_flag_record = 2;

// Socket options as filters see them.
struct sockopt {
    int sopt_level = 0;
    int sopt_name = 0;
    size_t sopt_valsize = 0;
    bool sopt_set = true; // set (setsockopt) or get (getsockopt)
};
using sockopt_t = sockopt*;
int sockopt_level(sockopt_t opt);
int sockopt_name(sockopt_t opt);
size_t sockopt_valsize(sockopt_t opt);

class SocketFilterRegistry;
struct SocketFilterAttachment;

// --- the socket object ---------------------------------------------------------------------------------------
class Socket {
public:
    Socket(int domain, int type, int protocol);
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int domain() const { return m_domain; }
    int type() const { return m_type; }
    int protocol() const { return m_protocol; }

    // What the driver answers. Names are copied into `out` (sa_len says how much is valid).
    virtual errno_t getType(int* domain, int* type, int* protocol) const;
    virtual errno_t localName(sockaddr_storage* out) const = 0;
    virtual errno_t peerName(sockaddr_storage* out) const = 0;
    virtual uint32_t state() const = 0;  // SS_* bits
    virtual bool hasPcb() const = 0;     // the protocol control block still exists
    virtual int tcpState() const = 0;    // TCPS_*; TCPS_CLOSED for other protocols
    // Injections. In: on success the socket owns data and control; on failure the caller keeps them.
    // Out: the socket owns data and control in every case.
    virtual errno_t injectIn(const sockaddr* from, mbuf_t data, mbuf_t control, sflt_data_flag_t flags) = 0;
    virtual errno_t injectOut(const sockaddr* to, mbuf_t data, mbuf_t control, sflt_data_flag_t flags) = 0;

private:
    friend class SocketFilterRegistry;
    const int m_domain;
    const int m_type;
    const int m_protocol;
    // Filters attached to this socket, in attach order; guarded by m_filterLock (SocketFilterRegistry).
    std::mutex m_filterLock;
    std::vector<std::shared_ptr<SocketFilterAttachment>> m_filters;
};

using socket_t = Socket*;

// --- the functions filters call --------------------------------------------------------------------------
errno_t sock_gettype(socket_t so, int* domain, int* type, int* protocol); // any out pointer may be null
// Copies the name (at most `len` bytes). ENOTCONN when there is none (peer), EINVAL for bad arguments.
errno_t sock_getsockname(socket_t so, sockaddr* out, int len);
errno_t sock_getpeername(socket_t so, sockaddr* out, int len);
int sock_isconnected(socket_t so);  // 1 when SS_ISCONNECTED is set
uint32_t sock_getstate(socket_t so); // SS_* bits; 0 for a null socket
bool sock_haspcb(socket_t so);
int sock_gettcpstate(socket_t so);
errno_t sock_inject_data_in(socket_t so, const sockaddr* from, mbuf_t data, mbuf_t control,
                            sflt_data_flag_t flags);
errno_t sock_inject_data_out(socket_t so, const sockaddr* to, mbuf_t data, mbuf_t control,
                             sflt_data_flag_t flags);

// Not one of the platform's: whether the filters see the bytes of the data of the host's supervised sockets
// (true), or only its length. The kernel host hands them the bytes only while it may capture packets; the
// simulator always does. A capture client tells its program with it, so that a capture of a program whose
// packets carry nothing is not mistaken for an empty one.
bool sock_data_bytes_seen();
void sock_set_data_bytes_seen(bool seen); // the host's network driver

// Not one of the platform's either: a filter says that which sockets' bytes it wants may have changed (a
// capture started or changed what it matches). The host's network driver asks its connected sockets again
// before this returns, so that data they send afterwards is seen whole; without a driver it does nothing.
// Called without the filter's locks held.
void sock_data_wanted_changed();
void sock_set_data_wanted_changed_handler(std::function<void()> handler); // the host's network driver

} // namespace KPI

#pragma pop_macro("s6_addr")
