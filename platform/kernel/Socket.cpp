#include "kernel/Socket.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

namespace KPI {

Socket::Socket(int domain, int type, int protocol)
    : m_domain(domain)
    , m_type(type)
    , m_protocol(protocol)
{
}

Socket::~Socket() = default;

errno_t Socket::getType(int* domain, int* type, int* protocol) const
{
    if (domain)
        *domain = m_domain;
    if (type)
        *type = m_type;
    if (protocol)
        *protocol = m_protocol;
    return 0;
}

sockaddr_in makeSockaddrIn(const char* ipv4, uint16_t port)
{
    sockaddr_in a{};
    a.sin_len = sizeof(sockaddr_in);
    a.sin_family = kAF_INET;
    a.sin_port = htons(port);
    struct ::in_addr raw {};
    if (ipv4 && inet_pton(AF_INET, ipv4, &raw) == 1)
        a.sin_addr.s_addr = raw.s_addr;
    return a;
}

sockaddr_in6 makeSockaddrIn6(const char* ipv6, uint16_t port, uint32_t scope)
{
    sockaddr_in6 a{};
    a.sin6_len = sizeof(sockaddr_in6);
    a.sin6_family = kAF_INET6;
    a.sin6_port = htons(port);
    a.sin6_scope_id = scope;
    unsigned char raw[16] = {};
    if (ipv6 && inet_pton(AF_INET6, ipv6, raw) == 1)
        std::memcpy(&a.sin6_addr, raw, sizeof raw);
    return a;
}

int sockopt_level(sockopt_t opt)
{
    return opt ? opt->sopt_level : 0;
}

int sockopt_name(sockopt_t opt)
{
    return opt ? opt->sopt_name : 0;
}

size_t sockopt_valsize(sockopt_t opt)
{
    return opt ? opt->sopt_valsize : 0;
}

errno_t sock_gettype(socket_t so, int* domain, int* type, int* protocol)
{
    if (!so)
        return kEINVAL;
    return so->getType(domain, type, protocol);
}

namespace {

errno_t copyName(errno_t err, const sockaddr_storage& name, sockaddr* out, int len)
{
    if (err)
        return err;
    size_t n = name.ss_len;
    if (n > sizeof(sockaddr_storage))
        n = sizeof(sockaddr_storage);
    if (n > static_cast<size_t>(len))
        n = static_cast<size_t>(len);
    std::memcpy(out, &name, n);
    return 0;
}

} // namespace

errno_t sock_getsockname(socket_t so, sockaddr* out, int len)
{
    if (!so || !out || len <= 0)
        return kEINVAL;
    sockaddr_storage name{};
    errno_t err = so->localName(&name);
    return copyName(err, name, out, len);
}

errno_t sock_getpeername(socket_t so, sockaddr* out, int len)
{
    if (!so || !out || len <= 0)
        return kEINVAL;
    sockaddr_storage name{};
    errno_t err = so->peerName(&name);
    return copyName(err, name, out, len);
}

int sock_isconnected(socket_t so)
{
    return so && (so->state() & SS_ISCONNECTED) ? 1 : 0;
}

uint32_t sock_getstate(socket_t so)
{
    return so ? so->state() : 0;
}

bool sock_haspcb(socket_t so)
{
    return so && so->hasPcb();
}

int sock_gettcpstate(socket_t so)
{
    return so ? so->tcpState() : TCPS_CLOSED;
}

namespace {
std::atomic<bool> g_dataBytesSeen{true};
} // namespace

bool sock_data_bytes_seen()
{
    return g_dataBytesSeen.load();
}

void sock_set_data_bytes_seen(bool seen)
{
    g_dataBytesSeen = seen;
}

namespace {
std::mutex g_dataWantedLock;
std::function<void()> g_dataWantedChanged;
} // namespace

// The handler runs under the lock, so that a driver that takes its handler away waits for a call in progress.
void sock_data_wanted_changed()
{
    std::lock_guard g(g_dataWantedLock);
    if (g_dataWantedChanged)
        g_dataWantedChanged();
}

void sock_set_data_wanted_changed_handler(std::function<void()> handler)
{
    std::lock_guard g(g_dataWantedLock);
    g_dataWantedChanged = std::move(handler);
}

errno_t sock_inject_data_in(socket_t so, const sockaddr* from, mbuf_t data, mbuf_t control, sflt_data_flag_t flags)
{
    if (!so || !data)
        return kEINVAL;
    return so->injectIn(from, data, control, flags);
}

errno_t sock_inject_data_out(socket_t so, const sockaddr* to, mbuf_t data, mbuf_t control, sflt_data_flag_t flags)
{
    if (!so || !data) {
        // The socket owns outgoing data in every case, so even a refused injection does not leak it.
        mbuf_freem(data);
        mbuf_freem(control);
        return kEINVAL;
    }
    return so->injectOut(to, data, control, flags);
}

} // namespace KPI
