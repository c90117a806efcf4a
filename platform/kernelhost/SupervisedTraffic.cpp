#include "kernelhost/SupervisedTraffic.h"

#include "kernel/KernelLog.h"
#include "kernel/Mbuf.h"
#include "kernel/SocketFilterRegistry.h"
#include "kernel/linux/SocketOwner.h"
#include "kernel/linux/SupervisedSocket.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <set>
#include <linux/inet_diag.h>
#include <linux/rtnetlink.h>
#include <linux/tcp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace KernelHost {

namespace {

constexpr uint16_t kPacketOutgoing = 4;       // the cooked header's PACKET_OUTGOING
constexpr int64_t kRefreshAtMostEveryMs = 10; // a burst of unknown packets costs one dump per this time
constexpr int64_t kRecheckAfterMs = 1000;     // packets of sockets not supervised: a dump per second at most
constexpr int64_t kKeepNotedMs = 10000;       // a noted socket outlives its program's close by this much
constexpr size_t kMaxNoted = 4096;
constexpr size_t kMaxStreams = 4096;
constexpr uint64_t kLargestGap = 64u << 20; // more than any TCP window: a jump that far is not a missed packet
constexpr int kSnapLength = 65535 + 128;
constexpr uint8_t kLinuxEstablished = 1; // TCP_ESTABLISHED in Linux's numbering (sock_diag's)
constexpr uint8_t kLinuxListening = 10;   // TCP_LISTEN

// Linux's TCP states (sock_diag's numbering) that come only after the peer's FIN: CLOSE_WAIT, LAST_ACK,
// CLOSING and TIME_WAIT.
bool finReceived(uint8_t state)
{
    return state == 8 || state == 9 || state == 11 || state == 6;
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isAny(const uint8_t a[16])
{
    static const uint8_t zero[16] = {};
    static const uint8_t mappedZero[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
    return std::memcmp(a, zero, 16) == 0 || std::memcmp(a, mappedZero, 16) == 0;
}

bool same(const uint8_t a[16], const uint8_t b[16])
{
    return std::memcmp(a, b, 16) == 0;
}

void fromDiag(int family, const __be32 words[4], uint8_t out[16])
{
    if (family == AF_INET) {
        std::memset(out, 0, 10);
        out[10] = out[11] = 0xff;
        std::memcpy(out + 12, &words[0], 4);
    } else {
        std::memcpy(out, words, 16);
    }
}

// The address in the family of the socket it is given to, in the kernel records' layout.
bool kernelAddress(int domain, const uint8_t address[16], uint16_t port, KPI::sockaddr_storage* out)
{
    std::memset(out, 0, sizeof *out);
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (domain == KPI::kAF_INET) {
        if (std::memcmp(address, mapped, 12) != 0)
            return false;
        auto* in = reinterpret_cast<KPI::sockaddr_in*>(out);
        in->sin_len = sizeof(KPI::sockaddr_in);
        in->sin_family = KPI::kAF_INET;
        in->sin_port = htons(port);
        std::memcpy(&in->sin_addr.s_addr, address + 12, 4);
        return true;
    }
    auto* in6 = reinterpret_cast<KPI::sockaddr_in6*>(out);
    in6->sin6_len = sizeof(KPI::sockaddr_in6);
    in6->sin6_family = KPI::kAF_INET6;
    in6->sin6_port = htons(port);
    std::memcpy(&in6->sin6_addr, address, 16);
    return true;
}

// An address of the socket table as the capture filter's language writes it.
std::string filterAddress(const uint8_t a[16])
{
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    char text[INET6_ADDRSTRLEN] = {};
    if (std::memcmp(a, mapped, 12) == 0)
        inet_ntop(AF_INET, a + 12, text, sizeof text);
    else
        inet_ntop(AF_INET6, a, text, sizeof text);
    return text;
}

bool sameSocket(const DiagSocket& a, const DiagSocket& b)
{
    return a.inode == b.inode && a.protocol == b.protocol && a.localPort == b.localPort && a.remotePort == b.remotePort &&
           same(a.local, b.local) && same(a.remote, b.remote);
}

// Data of `length` bytes that carries none: the filters count it, capture clients get no bytes of it. An
// empty second mbuf keeps it from being taken for nothing at all.
KPI::mbuf_t countOnly(uint64_t length)
{
    KPI::mbuf_t m = nullptr;
    KPI::mbuf_t next = nullptr;
    if (KPI::mbuf_gethdr(KPI::MBUF_WAITOK, KPI::MBUF_TYPE_DATA, &m) != 0)
        return nullptr;
    if (KPI::mbuf_get(KPI::MBUF_WAITOK, KPI::MBUF_TYPE_DATA, &next) != 0) {
        KPI::mbuf_freem(m);
        return nullptr;
    }
    KPI::mbuf_setnext(m, next);
    KPI::mbuf_pkthdr_setlen(m, size_t(length));
    return m;
}

// Hands data to the filters of the socket; what they leave is freed (the stack has carried the real bytes).
void handOver(KPI::SupervisedSocket* so, bool outbound, const KPI::sockaddr* address, KPI::mbuf_t data)
{
    KPI::mbuf_t control = nullptr;
    auto& registry = KPI::SocketFilterRegistry::shared();
    if (outbound)
        registry.dataOut(so, address, &data, &control, 0);
    else
        registry.dataIn(so, address, &data, &control, 0);
    KPI::mbuf_freem(data); // null when a filter took it or the registry freed it
    KPI::mbuf_freem(control);
}

} // namespace

bool dumpSockets(int protocol, bool withCounts, std::vector<DiagSocket>* out)
{
    const uint8_t extensions = withCounts ? uint8_t(1 << (INET_DIAG_INFO - 1)) : 0;
    return KPI::forEachSocket(protocol, extensions, [&](const inet_diag_msg& m, const void* attributes, int length) {
        DiagSocket s;
        s.protocol = protocol;
        s.inode = m.idiag_inode;
        s.state = m.idiag_state;
        s.localPort = ntohs(m.id.idiag_sport);
        s.remotePort = ntohs(m.id.idiag_dport);
        fromDiag(m.idiag_family, m.id.idiag_src, s.local);
        fromDiag(m.idiag_family, m.id.idiag_dst, s.remote);
        if (withCounts) {
            auto* a = const_cast<rtattr*>(static_cast<const rtattr*>(attributes));
            for (; RTA_OK(a, length); a = RTA_NEXT(a, length)) {
                // Older kernels send a shorter tcp_info: the counts are there only if it reaches them.
                if (a->rta_type != INET_DIAG_INFO ||
                    RTA_PAYLOAD(a) < offsetof(tcp_info, tcpi_bytes_received) + sizeof(uint64_t))
                    continue;
                tcp_info info{};
                std::memcpy(&info, RTA_DATA(a), std::min<size_t>(RTA_PAYLOAD(a), sizeof info));
                s.haveCounts = true;
                s.bytesAcked = info.tcpi_bytes_acked;
                s.bytesReceived = info.tcpi_bytes_received;
                // The acknowledged count includes the sequence numbers of a SYN this end sent (an active
                // open) and of its FIN, which are no data; the bytes sent (retransmissions included) are data
                // only: the smaller is exact unless something was retransmitted.
                if (RTA_PAYLOAD(a) >= offsetof(tcp_info, tcpi_bytes_sent) + sizeof(uint64_t))
                    s.bytesAcked = std::min<uint64_t>(s.bytesAcked, info.tcpi_bytes_sent);
                // The received count takes in the sequence number of the peer's FIN, which is no data either:
                // it is counted once the socket is in a state after that FIN.
                if (finReceived(s.state) && s.bytesReceived > 0)
                    --s.bytesReceived;
            }
        }
        if (s.inode)
            out->push_back(s);
    });
}

SupervisedTraffic::SupervisedTraffic(SocketLookup lookup, SocketDump dump, Activity active)
    : m_lookup(std::move(lookup))
    , m_dump(dump ? std::move(dump) : SocketDump(dumpSockets))
    , m_active(std::move(active))
    , m_loopbackIndex(if_nametoindex("lo"))
{
}

SupervisedTraffic::~SupervisedTraffic()
{
    stop();
}

bool SupervisedTraffic::start()
{
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_pollThread = std::thread([this] { pollLoop(); });
    std::string why;
    if (!openCapture(&why)) {
        // The filters then see the length of supervised programs' data only: capture clients say so.
        KPI::sock_set_data_bytes_seen(false);
        KPI::IOLog("kernelhost: no packet capture (%s): supervised programs' DNS answers and data bytes are not "
                   "seen\n",
                   why.c_str());
        return false;
    }
    KPI::sock_set_data_bytes_seen(true);
    m_capturing = true;
    KPI::SupervisedSocket::setCaptureRunning(true);
    m_captureThread = std::thread([this] { captureLoop(); });
    KPI::sock_set_data_wanted_changed_handler([this] { pollNow(); });
    KPI::IOLog("kernelhost: capturing \"%s\" for supervised programs\n", kCaptureFilter);
    return true;
}

void SupervisedTraffic::stop()
{
    if (m_stopping.exchange(true))
        return;
    if (m_wake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
    }
    {
        std::lock_guard g(m_waitLock);
        m_wakePoll.notify_all();
        m_polled.notify_all();
    }
    if (m_capturing.load())
        KPI::sock_set_data_wanted_changed_handler(nullptr); // waits for a call in progress, which ends now
    if (m_captureThread.joinable())
        m_captureThread.join();
    if (m_pollThread.joinable())
        m_pollThread.join();
    if (m_pcap) {
        pcap_close(static_cast<pcap_t*>(m_pcap));
        m_pcap = nullptr;
    }
    if (m_capturing.exchange(false)) {
        KPI::SupervisedSocket::setCaptureRunning(false);
        KPI::sock_set_data_bytes_seen(false);
    }
    if (m_wake >= 0)
        ::close(m_wake);
    m_wake = -1;
}

bool SupervisedTraffic::openCapture(std::string* why)
{
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_create("any", error);
    if (!p) {
        *why = error;
        return false;
    }
    pcap_set_snaplen(p, kSnapLength);
    pcap_set_immediate_mode(p, 1);
    // The ring keeps a whole 64 KiB frame in each slot (loopback's segments are that large): 16 MiB hold 128 of
    // them, a burst of a program's writes on loopback before the capture thread runs.
    pcap_set_buffer_size(p, 16 << 20);
    const int activated = pcap_activate(p);
    if (activated < 0) {
        *why = activated == PCAP_ERROR_PERM_DENIED ? std::string("not permitted: it needs CAP_NET_RAW")
                                                   : std::string(pcap_geterr(p));
        pcap_close(p);
        return false;
    }
    // The cooked header of version 2 names the interface, so that loopback's second copy can be told.
    pcap_set_datalink(p, DLT_LINUX_SLL2);
    bpf_program program{};
    if (pcap_compile(p, &program, inKernel(kCaptureFilter).c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0 ||
        pcap_setfilter(p, &program) != 0) {
        *why = std::string("filter: ") + pcap_geterr(p);
        pcap_freecode(&program);
        pcap_close(p);
        return false;
    }
    pcap_freecode(&program);
    if (pcap_setnonblock(p, 1, error) != 0 || pcap_get_selectable_fd(p) < 0) {
        *why = std::string("no selectable descriptor: ") + error;
        pcap_close(p);
        return false;
    }
    m_linkType = pcap_datalink(p);
    m_pcap = p;
    return true;
}

void SupervisedTraffic::captureLoop()
{
    auto* p = static_cast<pcap_t*>(m_pcap);
    const int fd = pcap_get_selectable_fd(p);
    while (!m_stopping.load()) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (poll(fds, 2, 1000) < 0 && errno != EINTR)
            break;
        if (m_stopping.load())
            break;
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t r = ::read(m_wake, &count, sizeof count);
        }
        uint64_t drainTicket = 0;
        {
            std::lock_guard g(m_drainLock);
            if (m_drainAsked > m_drainDone)
                drainTicket = m_drainAsked;
        }
        applyPendingFilter();
        // A drain takes everything the buffer holds; otherwise a batch at a time, between looks at the wake.
        int n = 0;
        do {
            n = pcap_dispatch(
                p, 256,
                [](u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
                    auto* self = reinterpret_cast<SupervisedTraffic*>(user);
                    KPI::CapturedFrame frame;
                    if (KPI::decodeCapturedFrame(self->m_linkType, bytes, header->caplen, &frame))
                        self->handleFrame(frame);
                },
                reinterpret_cast<u_char*>(this));
        } while (drainTicket && n > 0 && !m_stopping.load());
        if (n == PCAP_ERROR) {
            KPI::IOLog("kernelhost: packet capture ended: %s\n", pcap_geterr(p));
            break;
        }
        tellDrops();
        if (drainTicket) {
            std::lock_guard g(m_drainLock);
            m_drainDone = std::max(m_drainDone, drainTicket);
            m_drained.notify_all();
        }
    }
    std::lock_guard g(m_drainLock);
    m_captureEnded = true;
    m_drained.notify_all();
}

void SupervisedTraffic::tellDrops()
{
    pcap_stat stats{};
    if (pcap_stats(static_cast<pcap_t*>(m_pcap), &stats) != 0 || stats.ps_drop <= m_drops)
        return;
    const uint64_t lost = stats.ps_drop - m_drops;
    m_drops = stats.ps_drop;
    // Which sockets the dropped packets were of is not known: every socket captured whole may miss some.
    std::vector<uint64_t> inodes;
    {
        std::lock_guard g(m_lock);
        for (const auto& entry : m_wanted)
            inodes.push_back(entry.first);
    }
    if (inodes.empty())
        return;
    KPI::IOLog("kernelhost: the packet capture lost %llu packets while copying the data of %zu sockets\n",
               static_cast<unsigned long long>(lost), inodes.size());
    for (uint64_t inode : inodes)
        if (auto so = m_lookup(inode)) {
            uint64_t count = lost;
            KPI::SocketFilterRegistry::shared().notify(so.get(), KPI::sock_evt_data_missed, &count);
        }
}

void SupervisedTraffic::drain(std::chrono::milliseconds limit)
{
    if (!m_capturing.load() || m_stopping.load())
        return;
    std::unique_lock lk(m_drainLock);
    if (m_captureEnded)
        return;
    const uint64_t ticket = ++m_drainAsked;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
    m_drained.wait_for(lk, limit, [&] { return m_drainDone >= ticket || m_captureEnded || m_stopping.load(); });
}

std::string SupervisedTraffic::captureFilter(const std::vector<DiagSocket>& wanted)
{
    std::string filter = std::string("(") + kCaptureFilter + ")";
    for (const DiagSocket& s : wanted) {
        std::string clause = s.protocol == IPPROTO_TCP ? "tcp" : "udp";
        if (!isAny(s.local))
            clause += " and host " + filterAddress(s.local);
        clause += " and port " + std::to_string(s.localPort);
        if (s.remotePort != 0 && !isAny(s.remote))
            clause += " and host " + filterAddress(s.remote) + " and port " + std::to_string(s.remotePort);
        filter += " or (" + clause + ")";
    }
    return filter;
}

std::string SupervisedTraffic::inKernel(const std::string& filter) const
{
    // Loopback's outgoing copy of a packet comes again as received (handleFrame drops it): left out in the
    // kernel, it takes no slot of the ring.
    if (!m_loopbackIndex)
        return filter;
    return "not (outbound and ifindex " + std::to_string(m_loopbackIndex) + ") and (" + filter + ")";
}

size_t SupervisedTraffic::wantedCount()
{
    std::lock_guard g(m_lock);
    return m_wanted.size();
}

bool SupervisedTraffic::bytesWanted(KPI::SupervisedSocket* so, const KPI::sockaddr* peer)
{
    KPI::sflt_data_wanted question{peer, false};
    KPI::SocketFilterRegistry::shared().notify(so, KPI::sock_evt_data_wanted, &question);
    return question.wanted;
}

void SupervisedTraffic::changeWanted(const std::function<bool(std::map<uint64_t, DiagSocket>&)>& update)
{
    if (!m_capturing.load())
        return;
    // The set is changed and its filter asked for under the filter's lock, so that filters are asked for in
    // the order of the changes: the last one asked for holds every change.
    std::unique_lock lk(m_filterLock);
    {
        std::lock_guard g(m_lock);
        if (!update(m_wanted))
            return;
        std::vector<DiagSocket> list;
        list.reserve(m_wanted.size());
        for (const auto& entry : m_wanted)
            list.push_back(entry.second);
        m_pendingFilter = captureFilter(list);
    }
    const uint64_t ticket = ++m_filterAsked;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
    // The capture thread sets it between two batches of frames; a filter that holds a data callback long may
    // keep it from that (the program's call then goes on without waiting longer).
    m_filterSet.wait_for(lk, std::chrono::seconds(1), [&] { return m_filterDone >= ticket || m_stopping.load(); });
}

void SupervisedTraffic::applyPendingFilter()
{
    std::string filter;
    uint64_t ticket = 0;
    {
        std::lock_guard g(m_filterLock);
        if (m_filterDone >= m_filterAsked)
            return;
        filter = m_pendingFilter;
        ticket = m_filterAsked;
    }
    auto* p = static_cast<pcap_t*>(m_pcap);
    bpf_program program{};
    if (pcap_compile(p, &program, inKernel(filter).c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0 || pcap_setfilter(p, &program) != 0)
        KPI::IOLog("kernelhost: the capture filter \"%s\" was refused: %s\n", filter.c_str(), pcap_geterr(p));
    pcap_freecode(&program);
    std::lock_guard g(m_filterLock);
    m_filterDone = std::max(m_filterDone, ticket);
    m_filterSet.notify_all();
}

void SupervisedTraffic::pollLoop()
{
    std::unique_lock lk(m_waitLock);
    while (!m_stopping.load()) {
        m_wakePoll.wait_for(lk, std::chrono::seconds(1), [&] { return m_pollAsked > m_pollDone || m_stopping.load(); });
        if (m_stopping.load())
            break;
        const uint64_t asked = m_pollAsked;
        lk.unlock();
        pollCounts();
        lk.lock();
        m_pollDone = asked;
        m_polled.notify_all();
    }
    m_polled.notify_all();
}

void SupervisedTraffic::pollNow()
{
    std::unique_lock lk(m_waitLock);
    if (m_stopping.load())
        return;
    const uint64_t ticket = ++m_pollAsked;
    m_wakePoll.notify_all();
    m_polled.wait_for(lk, std::chrono::seconds(1), [&] { return m_pollDone >= ticket || m_stopping.load(); });
}

bool SupervisedTraffic::refreshTable(int64_t minimumAgeMs)
{
    const int64_t now = nowMs();
    {
        std::lock_guard g(m_lock);
        if (now - m_tableTime < minimumAgeMs)
            return false;
        m_tableTime = now;
    }
    std::vector<DiagSocket> table;
    if (!m_dump(IPPROTO_UDP, false, &table) || !m_dump(IPPROTO_TCP, false, &table))
        return false;
    std::lock_guard g(m_lock);
    m_table.swap(table);
    // Streams of sockets that are gone go with them.
    if (m_streams.size() > kMaxStreams / 2) {
        std::map<uint64_t, bool> live;
        for (const DiagSocket& s : m_table)
            live[s.inode] = true;
        for (auto it = m_streams.begin(); it != m_streams.end();)
            it = live.count(it->first.first) ? std::next(it) : m_streams.erase(it);
    }
    return true;
}

void SupervisedTraffic::noteSocket(int fd, uint64_t inode, int protocol, bool always, const ::sockaddr_storage* knownPeer,
                                   int localPortBefore)
{
    if (!always && !m_capturing.load(std::memory_order_relaxed))
        return;
    if (protocol != IPPROTO_UDP && protocol != IPPROTO_TCP)
        return;
    // Whether a filter wants the socket's bytes (a capture client matches it). Asked before anything else of
    // a connect, whose peer is known, since most connects need nothing more.
    const std::shared_ptr<KPI::SupervisedSocket> so = always ? nullptr : m_lookup(inode);
    bool wanted = false;
    if (so && knownPeer) {
        KPI::sockaddr_storage peer{};
        const socklen_t peerLength = knownPeer->ss_family == AF_INET6 ? sizeof(::sockaddr_in6) : sizeof(::sockaddr_in);
        if (KPI::toKernelAddress(reinterpret_cast<const ::sockaddr*>(knownPeer), peerLength, &peer))
            wanted = bytesWanted(so.get(), reinterpret_cast<const KPI::sockaddr*>(&peer));
    }
    // A connect to a port the capture does not see, from a port it does not see either (the one the socket
    // was bound to, or an ephemeral one the connect chose, which carries no DNS): nothing to note, nothing
    // to ask the socket.
    if (!always && !wanted && knownPeer && localPortBefore >= 0 &&
        (localPortBefore == 0 || !isCapturedPort(uint16_t(localPortBefore)))) {
        uint16_t peerPort = 0;
        if (knownPeer->ss_family == AF_INET)
            peerPort = ntohs(reinterpret_cast<const ::sockaddr_in*>(knownPeer)->sin_port);
        else if (knownPeer->ss_family == AF_INET6)
            peerPort = ntohs(reinterpret_cast<const ::sockaddr_in6*>(knownPeer)->sin6_port);
        if (!isCapturedPort(peerPort))
            return;
    }
    DiagSocket s;
    s.protocol = protocol;
    s.inode = inode;
    ::sockaddr_storage name{};
    socklen_t length = sizeof name;
    if (getsockname(fd, reinterpret_cast<::sockaddr*>(&name), &length) != 0)
        return;
    const auto take = [](const ::sockaddr_storage& a, uint8_t out[16], uint16_t* port) {
        if (a.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const ::sockaddr_in*>(&a);
            const __be32 words[4] = {in->sin_addr.s_addr, 0, 0, 0};
            fromDiag(AF_INET, words, out);
            *port = ntohs(in->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const ::sockaddr_in6*>(&a);
            std::memcpy(out, &in6->sin6_addr, 16);
            *port = ntohs(in6->sin6_port);
        }
    };
    take(name, s.local, &s.localPort);
    if (s.localPort == 0)
        return; // not bound yet: nothing can reach it
    ::sockaddr_storage peer{};
    length = sizeof peer;
    if (knownPeer)
        take(*knownPeer, s.remote, &s.remotePort);
    else if (getpeername(fd, reinterpret_cast<::sockaddr*>(&peer), &length) == 0)
        take(peer, s.remote, &s.remotePort);
    if (so && !knownPeer) {
        KPI::sockaddr_storage peer{};
        const bool hasPeer = s.remotePort != 0 && kernelAddress(so->domain(), s.remote, s.remotePort, &peer);
        wanted = bytesWanted(so.get(), hasPeer ? reinterpret_cast<const KPI::sockaddr*>(&peer) : nullptr);
    }
    // Beyond the sockets captured whole, the capture sees only the DNS ports (kCaptureFilter): a socket with
    // neither end on one is never matched, and most sockets are such, so they cost no entry.
    if (!always && !wanted && !isCapturedPort(s.localPort) && !isCapturedPort(s.remotePort))
        return;
    int listening = 0;
    length = sizeof listening;
    if (protocol == IPPROTO_TCP && !knownPeer &&
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening)
        s.state = 10; // (a socket that has just connected somewhere is not listening)
    note(s, inode, protocol);
    // Its packets are in the capture before the program goes on (this runs before its call is answered).
    if (wanted && s.state != 10)
        changeWanted([&](std::map<uint64_t, DiagSocket>& set) {
            const auto it = set.find(inode);
            if (it != set.end() && sameSocket(it->second, s))
                return false;
            if (it == set.end() && set.size() >= kMaxWanted) {
                if (!std::exchange(m_toldTooMany, true))
                    KPI::IOLog("kernelhost: %zu sockets are captured whole already; the data of more is counted only\n",
                               kMaxWanted);
                return false;
            }
            set[inode] = s;
            return true;
        });
}

void SupervisedTraffic::note(const DiagSocket& s, uint64_t inode, int protocol)
{
    const int64_t now = nowMs();
    std::lock_guard g(m_lock);
    while (!m_notedOrder.empty() && now - m_notedOrder.front().first > kKeepNotedMs) {
        const auto [time, old] = m_notedOrder.front();
        m_notedOrder.pop_front();
        const auto it = m_noted.find(old);
        if (it != m_noted.end() && it->second.time == time) // not noted again since
            forgetNoted(old);
    }
    // A socket closed since, whose port the new one has: its entry would only hide the new one.
    std::vector<uint64_t> replaced;
    const auto [first, last] = m_notedByPort.equal_range({protocol, s.localPort});
    for (auto it = first; it != last; ++it)
        if (it->second != inode)
            replaced.push_back(it->second);
    for (uint64_t old : replaced)
        forgetNoted(old);
    if (m_noted.size() >= kMaxNoted) {
        m_noted.clear();
        m_notedByPort.clear();
        m_notedOrder.clear();
    }
    forgetNoted(inode); // noted again: its ports may have changed
    m_noted[inode] = {s, now};
    m_notedByPort.emplace(std::make_pair(protocol, s.localPort), inode);
    m_notedOrder.emplace_back(now, inode);
}

void SupervisedTraffic::forgetNoted(uint64_t inode)
{
    const auto it = m_noted.find(inode);
    if (it == m_noted.end())
        return;
    const auto [first, last] = m_notedByPort.equal_range({it->second.socket.protocol, it->second.socket.localPort});
    for (auto at = first; at != last; ++at) {
        if (at->second == inode) {
            m_notedByPort.erase(at);
            break;
        }
    }
    m_noted.erase(it);
}

bool SupervisedTraffic::findIn(const KPI::CapturedFrame& frame, bool outbound, Match* match)
{
    const uint8_t* local = outbound ? frame.source : frame.destination;
    const uint8_t* remote = outbound ? frame.destination : frame.source;
    const uint16_t localPort = outbound ? frame.sourcePort : frame.destinationPort;
    const uint16_t remotePort = outbound ? frame.destinationPort : frame.sourcePort;
    const DiagSocket* best = nullptr;
    int bestScore = -1;
    const auto consider = [&](const DiagSocket& s) {
        if (s.protocol != frame.protocol || s.localPort != localPort || s.state == 10 /* listening */)
            return;
        const bool specificLocal = !isAny(s.local);
        if (specificLocal && !same(s.local, local))
            return;
        int score;
        if (s.remotePort == remotePort && same(s.remote, remote))
            score = 2;
        else if (frame.protocol == IPPROTO_UDP && s.remotePort == 0 && isAny(s.remote))
            score = 0;
        else
            return;
        score += specificLocal ? 1 : 0;
        if (score > bestScore) {
            best = &s;
            bestScore = score;
        }
    };
    for (const DiagSocket& s : m_table)
        consider(s);
    const auto [first, last] = m_notedByPort.equal_range({int(frame.protocol), localPort});
    for (auto it = first; it != last; ++it)
        consider(m_noted.at(it->second).socket);
    if (!best)
        return false;
    match->connected = bestScore >= 2;
    match->so = m_lookup(best->inode);
    return true;
}

void SupervisedTraffic::handleFrame(const KPI::CapturedFrame& frame)
{
    if (frame.protocol != IPPROTO_UDP && frame.protocol != IPPROTO_TCP)
        return;
    // Loopback's outgoing copy: the same packet comes again as received.
    if (frame.packetType == kPacketOutgoing && m_loopbackIndex && frame.interfaceIndex == m_loopbackIndex)
        return;
    Match out, in;
    bool haveOut = false, haveIn = false;
    bool anySocket = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            std::lock_guard g(m_lock);
            out = in = Match{};
            const bool o = findIn(frame, true, &out);
            const bool i = findIn(frame, false, &in);
            anySocket = o || i;
        }
        haveOut = out.so != nullptr;
        haveIn = in.so != nullptr;
        if (haveOut || haveIn || attempt == 1)
            break;
        // A socket the table does not know yet (made since the last dump): once more with a fresh dump. A
        // socket that is not a supervised one may have been replaced by one on the same ports since: that
        // is looked at again after a while.
        if (!refreshTable(anySocket ? kRecheckAfterMs : kRefreshAtMostEveryMs))
            break;
    }
    if (haveOut)
        deliver(frame, true, out);
    if (haveIn)
        deliver(frame, false, in);
}

bool SupervisedTraffic::inSequence(uint64_t inode, bool outbound, const KPI::CapturedFrame& frame, size_t* skip,
                                   uint64_t* gap)
{
    *skip = 0;
    *gap = 0;
    std::lock_guard g(m_lock);
    if (m_streams.size() >= kMaxStreams && !m_streams.count({inode, outbound}))
        m_streams.clear();
    Stream& s = m_streams[{inode, outbound}];
    uint32_t start = frame.tcpSequence;
    if (frame.tcpFlags & 0x02) // SYN: the data starts one after it
        ++start;
    if (s.known) {
        const int32_t behind = int32_t(s.next - start);
        if (behind > 0) {
            if (size_t(behind) >= frame.payloadLength)
                return false; // a retransmission of what was handed over
            *skip = size_t(behind);
        } else if (behind < 0 && uint64_t(-int64_t(behind)) <= kLargestGap) {
            // Ahead: the capture missed a packet; the stream goes on from here, and the filters hear of the
            // bytes in between (further than a window could be is another stream on the same socket).
            *gap = uint64_t(-int64_t(behind));
        }
    }
    // A FIN takes a sequence number after the data: the peer's next segment starts one later, no gap.
    const uint32_t end = start + uint32_t(frame.payloadLength) + ((frame.tcpFlags & 0x01) ? 1 : 0);
    if (!s.known || int32_t(end - s.next) > 0)
        s.next = end;
    s.known = true;
    return frame.payloadLength > *skip || *gap > 0;
}

void SupervisedTraffic::deliver(const KPI::CapturedFrame& frame, bool outbound, const Match& match)
{
    KPI::SupervisedSocket* so = match.so.get();
    const uint8_t* payload = frame.payload;
    size_t length = frame.payloadLength;
    const bool tcp = frame.protocol == IPPROTO_TCP;
    uint64_t gap = 0;
    if (tcp) {
        size_t skip = 0;
        if (!inSequence(so->inode(), outbound, frame, &skip, &gap))
            return;
        payload += skip;
        length -= skip;
        std::lock_guard g(m_lock);
        Tally& t = m_tallies[so->inode()];
        (outbound ? t.capturedOut : t.capturedIn) += length + gap;
    } else if (outbound && so->takeFilteredDatagram(payload, length)) {
        return; // the driver has had it through the filters when the program sent it
    }
    if (length == 0 && tcp && !gap)
        return;
    // The frame names the socket's own end: the filters (a capture's packets) see it as the socket's name.
    KPI::sockaddr_storage own{};
    if (kernelAddress(so->domain(), outbound ? frame.source : frame.destination,
                      outbound ? frame.sourcePort : frame.destinationPort, &own))
        so->noteLocalName(own);
    // Stream data of a socket whose connect completed after its call: it is established (see pollCounts).
    if (tcp && so->becameConnectedInLinuxState(kLinuxEstablished))
        KPI::SocketFilterRegistry::shared().notify(so, KPI::sock_evt_connected, nullptr);
    // The bytes the capture missed come first, in their place, as data of that length that carries none:
    // a capture of the program shows where they are missing.
    if (gap)
        if (KPI::mbuf_t missed = countOnly(gap))
            handOver(so, outbound, nullptr, missed);
    if (tcp && length == 0)
        return; // a segment without data after a gap (its FIN)
    KPI::sockaddr_storage address{};
    const KPI::sockaddr* a = nullptr;
    // As the socket layer calls the filters: stream data and a connected socket's datagrams come without an
    // address, a datagram of an unconnected socket with its peer's.
    if (!tcp && !match.connected) {
        if (!kernelAddress(so->domain(), outbound ? frame.destination : frame.source,
                           outbound ? frame.destinationPort : frame.sourcePort, &address))
            return;
        a = reinterpret_cast<const KPI::sockaddr*>(&address);
    } else if (!tcp && !outbound) {
        if (!kernelAddress(so->domain(), frame.source, frame.sourcePort, &address))
            return;
        a = reinterpret_cast<const KPI::sockaddr*>(&address); // incoming datagrams always name their sender
    }
    KPI::mbuf_t data = KPI::packetWithBytes(payload, length);
    if (!data)
        return;
    handOver(so, outbound, a, data);
}

void SupervisedTraffic::pollCounts()
{
    if (m_active && !m_active())
        return; // no supervised socket to count
    std::vector<DiagSocket> table;
    if (!m_dump(IPPROTO_TCP, true, &table))
        return;
    // The frames of the counted bytes are in the capture's buffer by now, but the capture thread may not have
    // handed them over yet: it does so first, or the lag would be handed over as bytes the capture missed.
    if (m_capturing.load() && wantedCount() > 0)
        drain(std::chrono::milliseconds(250));
    struct Feed {
        std::shared_ptr<KPI::SupervisedSocket> so;
        uint64_t in, out;
        bool connected; // its connect completed since the last poll
        KPI::sockaddr_storage local;
        bool hasLocal;
    };
    std::vector<Feed> feeds;
    std::set<uint64_t> counted; // the sockets of this dump whose tallies are kept
    // The sockets whose bytes a filter wants, asked again: a capture started since a socket's last call, or
    // stopped. `seen`: the supervised TCP sockets of this dump.
    const bool capturing = m_capturing.load();
    std::map<uint64_t, DiagSocket> wanted;
    std::set<uint64_t> seen;
    for (const DiagSocket& s : table) {
        if (!s.haveCounts)
            continue;
        auto so = m_lookup(s.inode);
        if (!so)
            continue;
        // A connect that did not complete within its call (a non-blocking one, as browsers make them): the
        // program waits for it in poll and then sends and receives without calling through the driver, so
        // the table is where its socket is first seen established. The filters hear of it before its data.
        const bool connected = so->becameConnectedInLinuxState(s.state);
        if (capturing && s.state != kLinuxListening) {
            seen.insert(s.inode);
            KPI::sockaddr_storage peer{};
            const bool hasPeer = s.remotePort != 0 && kernelAddress(so->domain(), s.remote, s.remotePort, &peer);
            if (bytesWanted(so.get(), hasPeer ? reinterpret_cast<const KPI::sockaddr*>(&peer) : nullptr))
                wanted[s.inode] = s;
        }
        std::lock_guard g(m_lock);
        Tally t = m_tallies.count(s.inode) ? m_tallies[s.inode] : Tally{};
        // Counts only grow; a smaller one is another socket of the same inode number: counted from zero.
        const uint64_t ackedBase = s.bytesAcked >= t.ackedSeen ? t.ackedSeen : 0;
        const uint64_t receivedBase = s.bytesReceived >= t.receivedSeen ? t.receivedSeen : 0;
        uint64_t out = s.bytesAcked - ackedBase;
        uint64_t in = s.bytesReceived - receivedBase;
        const uint64_t capturedOut = std::min(out, t.capturedOut);
        const uint64_t capturedIn = std::min(in, t.capturedIn);
        out -= capturedOut;
        in -= capturedIn;
        t.capturedOut -= capturedOut;
        t.capturedIn -= capturedIn;
        t.ackedSeen = s.bytesAcked;
        t.receivedSeen = s.bytesReceived;
        // Written back under the same lock as it was read: the capture thread credits frames meanwhile.
        m_tallies[s.inode] = t;
        counted.insert(s.inode);
        if (in || out || connected) {
            Feed f{so, in, out, connected, {}, false};
            f.hasLocal = s.localPort != 0 && kernelAddress(so->domain(), s.local, s.localPort, &f.local);
            feeds.push_back(f);
        }
    }
    {
        // Sockets that are gone (or no longer supervised) are forgotten.
        std::lock_guard g(m_lock);
        std::erase_if(m_tallies, [&](const auto& entry) { return !counted.count(entry.first); });
    }
    if (capturing) {
        // Sockets captured whole that this dump does not show (UDP ones, or made since the dump) stay while
        // their record does and a filter still wants them.
        std::vector<DiagSocket> others;
        {
            std::lock_guard g(m_lock);
            for (const auto& [inode, s] : m_wanted)
                if (!seen.count(inode) && !wanted.count(inode))
                    others.push_back(s);
        }
        for (const DiagSocket& s : others) {
            auto so = m_lookup(s.inode);
            KPI::sockaddr_storage peer{};
            const bool hasPeer = so && s.remotePort != 0 && kernelAddress(so->domain(), s.remote, s.remotePort, &peer);
            if (so && bytesWanted(so.get(), hasPeer ? reinterpret_cast<const KPI::sockaddr*>(&peer) : nullptr))
                wanted[s.inode] = s;
        }
        while (wanted.size() > kMaxWanted)
            wanted.erase(std::prev(wanted.end()));
        changeWanted([&](std::map<uint64_t, DiagSocket>& set) {
            if (set.size() == wanted.size() &&
                std::equal(set.begin(), set.end(), wanted.begin(),
                           [](const auto& a, const auto& b) { return sameSocket(a.second, b.second); }))
                return false;
            set = wanted;
            return true;
        });
    }
    for (const Feed& f : feeds) {
        if (f.hasLocal)
            f.so->noteLocalName(f.local); // what the connect chose, for the filters that ask at its event
        if (f.connected)
            KPI::SocketFilterRegistry::shared().notify(f.so.get(), KPI::sock_evt_connected, nullptr);
        if (f.out)
            if (KPI::mbuf_t data = countOnly(f.out))
                handOver(f.so.get(), true, nullptr, data);
        if (f.in)
            if (KPI::mbuf_t data = countOnly(f.in))
                handOver(f.so.get(), false, nullptr, data);
    }
}

} // namespace KernelHost
