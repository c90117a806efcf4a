#include "kernelhost/SystemWideDriver.h"

#include "kernel/KernelLog.h"
#include "kernel/Mbuf.h"
#include "kernel/ProcessBackend.h"
#include "kernel/SocketFilterRegistry.h"
#include "kernel/ThreadContext.h"
#include "kernel/linux/PacketSocket.h"
#include "kernel/linux/QueuedPacket.h"
#include "kernel/linux/SocketCaller.h"
#include "kernel/linux/SocketOwner.h"
#include "kernel/linux/SocketRecorder.h"
#include "kernel/linux/SupervisedSocket.h"
#include "kernelhost/DecisionShares.h"
#include "kernelhost/ReceiverTurn.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KernelHost {

namespace {

constexpr int kMaxReceivers = 4096;
constexpr int kSystemWideMaxIdleReceivers = 4;
constexpr size_t kMaxTakenPerSocket = 256;
// Per user (the socket's, as sock_diag tells it): datagrams waiting in the queue for a filter's injection.
// (Decisions under way are bounded by their shares: DecisionShares.h.)
constexpr size_t kMaxTakenPerUser = 128;
// The user of packets whose socket is not found.
constexpr uint32_t kUnknownUser = UINT32_MAX;
constexpr uint32_t kCopyRange = 65535;      // whole packets: a datagram's data reaches the filters
constexpr uint32_t kQueueLength = 4096;     // packets the kernel keeps waiting for a verdict
// A process id above the kernel's limit (PID_MAX_LIMIT): an incoming packet whose socket's owner is not found
// is decided for a process that does not exist, as one whose owner has ended.
constexpr pid_t kNoProcess = (4 * 1024 * 1024) + 1;

// decidePacket's result for a first packet sent again while the first is being decided, or a datagram of a
// flow whose datagram is being decided: the first's verdict answers, and this one is dropped (a held
// connection or flow keeps one packet in the queue, and counts once against its share).
constexpr int kJoined = INT32_MIN;
// decidePacket's result when the packet's party has as many decisions under way as it may and the decision
// would have waited (or a local user's earlier one would have), or a remote host's decision waited as long as
// it may: dropped undecided (a TCP connection tries again with its next SYN; a datagram is lost).
constexpr int kReceiverBusy = INT32_MIN + 2;
// decidePacket's result for a datagram a filter took: its verdict comes with the filter's injection.
constexpr int kTaken = INT32_MIN + 1;

// Whether the calling receiver holds a turn at the queue.
thread_local bool t_holdsTurn = false;
// Whether the decision of the calling receiver is beyond its share (it may not wait: the kernel declines its
// wait, KPI::waitDeclined), and whether a wait of it was cut short for that.
thread_local bool t_mayNotWait = false;
thread_local bool t_cutShort = false;

const char* const kQueueChain = "FERROWALL-QUEUE";
const char* const kRefuseChain = "FERROWALL-REFUSE";

KPI::SocketFilterRegistry& registry()
{
    return KPI::SocketFilterRegistry::shared();
}

// Runs a tool with its output and errors collected; answers its exit status (127 when it could not run).
int runTool(const std::vector<std::string>& argv, std::string* output)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return 127;
    const pid_t pid = fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 127;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        char* const environment[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
        execve(args[0], args.data(), environment);
        _exit(127);
    }
    ::close(fds[1]);
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        if (output && output->size() < 4096)
            output->append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// --- nfnetlink messages --------------------------------------------------------------------------------------------
struct MessageBuilder {
    alignas(nlmsghdr) uint8_t bytes[256] = {};
    size_t length = 0;

    MessageBuilder(uint16_t type, uint16_t flags, uint16_t queue)
    {
        auto* h = reinterpret_cast<nlmsghdr*>(bytes);
        h->nlmsg_type = type;
        h->nlmsg_flags = flags;
        auto* g = reinterpret_cast<nfgenmsg*>(bytes + NLMSG_HDRLEN);
        g->nfgen_family = AF_UNSPEC;
        g->version = NFNETLINK_V0;
        g->res_id = htons(queue);
        length = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg));
        h->nlmsg_len = uint32_t(length);
    }
    void add(uint16_t type, const void* value, size_t size)
    {
        auto* a = reinterpret_cast<nlattr*>(bytes + length);
        a->nla_type = type;
        a->nla_len = uint16_t(NLA_HDRLEN + size);
        std::memcpy(bytes + length + NLA_HDRLEN, value, size);
        length += NLA_ALIGN(a->nla_len);
        reinterpret_cast<nlmsghdr*>(bytes)->nlmsg_len = uint32_t(length);
    }
};

// Sends a configuration message and waits for its acknowledgement: 0 or the kernel's errno.
int configure(int fd, MessageBuilder& m)
{
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, m.bytes, m.length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return errno;
    alignas(nlmsghdr) uint8_t reply[1024];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return ETIMEDOUT;
        const ssize_t n = recv(fd, reply, sizeof reply, 0);
        if (n < 0)
            return errno;
        int left = int(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)))
                return -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
        }
    }
}

// Logs why an outgoing first packet was refused for its caller: at most a few lines a second, then how many
// more were refused so, with the next line.
void logRefusedCall(const KPI::QueuedPacket& packet, const std::string& why)
{
    static std::mutex lock;
    static int64_t second = 0;
    static int lines = 0;
    static uint64_t unlogged = 0;
    constexpr int kLinesPerSecond = 8;
    const int64_t now = steadyNs() / 1'000'000'000;
    std::lock_guard g(lock);
    if (now != second) {
        second = now;
        lines = 0;
    }
    if (++lines > kLinesPerSecond) {
        ++unlogged;
        return;
    }
    char to[INET6_ADDRSTRLEN] = {};
    inet_ntop(packet.family, packet.destination, to, sizeof to);
    const char* protocol = packet.protocol == IPPROTO_TCP ? "TCP" : packet.protocol == IPPROTO_UDP ? "UDP" : "UDP-Lite";
    KPI::IOLog("kernelhost: refused an outgoing %s %s to %s port %u: %s%s\n", protocol,
               packet.protocol == IPPROTO_TCP ? "connection" : "datagram", to, unsigned(packet.destinationPort),
               why.c_str(), unlogged ? (" (" + std::to_string(unlogged) + " more refused so, not logged)").c_str() : "");
    unlogged = 0;
}

} // namespace

// --- rules ---------------------------------------------------------------------------------------------------------
namespace {

// A classic BPF program as the bpf match takes it ("count,code jt jf k,..."); it sees the packet from its IP
// header on.
std::string bytecode(std::initializer_list<sock_filter> program)
{
    std::string text = std::to_string(program.size());
    for (const sock_filter& f : program)
        text += "," + std::to_string(f.code) + " " + std::to_string(f.jt) + " " + std::to_string(f.jf) + " " +
                std::to_string(f.k);
    return text;
}

// Whether a TCP segment carries no data: its IP packet is no longer than its IP and TCP headers. For IPv6
// only a TCP header right after the fixed header is read (a segment behind extension headers does not match).
// A length field of 0 (a GSO packet over 64 KiB) never matches.
std::string emptySegmentProgram(bool ipv6)
{
    if (ipv6)
        return bytecode({
            BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 6),             // 0: next header
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_TCP, 0, 7),
            BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 40 + 12),       // 2: TCP data offset
            BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, 2),
            BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x3c),         // TCP header length
            BPF_STMT(BPF_MISC | BPF_TAX, 0),
            BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4),             // 6: payload length
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, 1),                      // 8: empty
            BPF_STMT(BPF_RET | BPF_K, 0),                      // 9
        });
    return bytecode({
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                // 0: IP header length
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1fff, 8, 0),    // 2: a later fragment has no TCP header
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 12),                // 3: TCP data offset
        BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, 2),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x3c),             // TCP header length
        BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),                // both headers
        BPF_STMT(BPF_MISC | BPF_TAX, 0),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 2),                 // 8: total length
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 1),                          // 10: empty
        BPF_STMT(BPF_RET | BPF_K, 0),                          // 11
    });
}

} // namespace

// The queue chain's rules before the queue itself (iptables arguments after the chain's name). What passes
// unqueued opens no connection and carries no program's data:
//   - packets of connections already decided (ESTABLISHED, RELATED: the ICMP and ICMPv6 errors about them,
//     which pass no other way), but not of those conntrack picked up without a SYN: such a connection is
//     marked undecided (kUndecidedConnectionMark on the connection) by its first segment, so that an empty
//     segment cannot make it ESTABLISHED for the data that follows;
//   - TCP segments without a SYN and without data (ACKs, RSTs) of no decided connection (NEW, UNTRACKED, or
//     marked undecided, RELATED among them: the refusal's resets): they open nothing, and dropping them would
//     hold up the stack's own answers.
// Such segments that carry data are refused (marked, then rejected with a reset by the refusal chain): they
// belong to no connection that was decided (one older than the rules, one whose conntrack entry expired, one
// of the machine's NOTRACK rules) or are forged by a raw socket. Everything else of a new, invalid or untracked
// connection is queued: decided (TCP, UDP, UDP-Lite), let pass when it is the link's own control that cannot
// leave the link (IGMP, neighbour and multicast listener discovery: KPI::passesAsLinkControl, checked on the
// packet's bytes), or refused (errors not related to a connection, ESP, AH, GRE, echo, every other protocol;
// invalid TCP without a SYN is dropped).
std::vector<std::vector<std::string>> SystemWideRules::passingRules(bool ipv6)
{
    const std::string refused = hex(kRefusedMark) + "/" + hex(kRefusedMark);
    const std::string undecided = hex(kUndecidedConnectionMark) + "/" + hex(kUndecidedConnectionMark);
    const std::vector<std::string> notDecided{"-p", "tcp", "!", "--syn", "-m", "conntrack", "--ctstate",
                                              "NEW,RELATED,ESTABLISHED,UNTRACKED"};
    auto with = [](std::vector<std::string> rule, std::initializer_list<std::string> more) {
        rule.insert(rule.end(), more);
        return rule;
    };
    return {
        {"-m", "conntrack", "--ctstate", "ESTABLISHED,RELATED", "-m", "connmark", "!", "--mark", undecided, "-j",
         "RETURN"},
        {"-p", "tcp", "!", "--syn", "-m", "conntrack", "--ctstate", "NEW", "-j", "CONNMARK", "--set-xmark", undecided},
        with(notDecided, {"-m", "bpf", "--bytecode", emptySegmentProgram(ipv6), "-j", "RETURN"}),
        with(notDecided, {"-j", "MARK", "--set-xmark", refused}),
        // Refused packets return: those just marked, and those the driver refused (NF_REPEAT), which come round
        // again.
        {"-m", "mark", "--mark", refused, "-j", "RETURN"},
    };
}

std::string SystemWideRules::tool(bool ipv6)
{
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        const std::string path = std::string(folder) + (ipv6 ? "ip6tables" : "iptables");
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

void SystemWideRules::remove()
{
    const std::string mark = hex(kRefusedMark) + "/" + hex(kRefusedMark);
    for (bool ipv6 : {false, true}) {
        const std::string t = tool(ipv6);
        if (t.empty())
            continue;
        for (const char* chain : {"OUTPUT", "INPUT"}) {
            // Every jump, however many a series of crashed hosts left.
            for (int i = 0; i < 64 && runTool({t, "-w", "-t", "mangle", "-D", chain, "-j", kQueueChain}, nullptr) == 0; ++i) {
            }
            for (int i = 0; i < 64 && runTool({t, "-w", "-t", "filter", "-D", chain, "-m", "mark", "--mark", mark, "-j",
                                               kRefuseChain},
                                              nullptr) == 0;
                 ++i) {
            }
        }
        runTool({t, "-w", "-t", "mangle", "-F", kQueueChain}, nullptr);
        runTool({t, "-w", "-t", "mangle", "-X", kQueueChain}, nullptr);
        runTool({t, "-w", "-t", "filter", "-F", kRefuseChain}, nullptr);
        runTool({t, "-w", "-t", "filter", "-X", kRefuseChain}, nullptr);
    }
}

bool SystemWideRules::install(uint16_t queue, std::string* error)
{
    const std::string mark = hex(kRefusedMark) + "/" + hex(kRefusedMark);
    const std::string number = std::to_string(queue);
    for (bool ipv6 : {false, true}) {
        const std::string t = tool(ipv6);
        if (t.empty()) {
            *error = std::string("the ") + (ipv6 ? "ip6tables" : "iptables") + " tool is not installed";
            remove();
            return false;
        }
        std::vector<std::vector<std::string>> commands = {
            // The refusal first, so that nothing is queued before a refusal can be carried out.
            {t, "-w", "-t", "filter", "-N", kRefuseChain},
            {t, "-w", "-t", "filter", "-A", kRefuseChain, "-p", "tcp", "-j", "REJECT", "--reject-with", "tcp-reset"},
            {t, "-w", "-t", "filter", "-A", kRefuseChain, "-j", "REJECT"},
            {t, "-w", "-t", "filter", "-I", "OUTPUT", "1", "-m", "mark", "--mark", mark, "-j", kRefuseChain},
            {t, "-w", "-t", "filter", "-I", "INPUT", "1", "-m", "mark", "--mark", mark, "-j", kRefuseChain},
            {t, "-w", "-t", "mangle", "-N", kQueueChain},
        };
        for (const auto& pass : passingRules(ipv6)) {
            std::vector<std::string> c{t, "-w", "-t", "mangle", "-A", kQueueChain};
            c.insert(c.end(), pass.begin(), pass.end());
            commands.push_back(std::move(c));
        }
        // Everything else: no --queue-bypass, so that while nobody reads the queue (kernelhost killed, or not
        // started again yet) the kernel drops what it would queue.
        commands.push_back({t, "-w", "-t", "mangle", "-A", kQueueChain, "-j", "NFQUEUE", "--queue-num", number});
        commands.push_back({t, "-w", "-t", "mangle", "-I", "OUTPUT", "1", "-j", kQueueChain});
        commands.push_back({t, "-w", "-t", "mangle", "-I", "INPUT", "1", "-j", kQueueChain});
        for (const auto& c : commands) {
            std::string out;
            if (const int status = runTool(c, &out)) {
                while (!out.empty() && out.back() == '\n')
                    out.pop_back();
                *error = c[0] + " failed (" + std::to_string(status) + "): " + out;
                remove();
                return false;
            }
        }
    }
    return true;
}

// --- the driver ----------------------------------------------------------------------------------------------------
size_t SystemWideDriver::PendingKeyHash::operator()(const PendingKey& k) const
{
    uint64_t a, b;
    std::memcpy(&a, k.address.data(), 8);
    std::memcpy(&b, k.address.data() + 8, 8);
    uint64_t h = k.inode * 0x9e3779b97f4a7c15ull;
    for (uint64_t v : {a, b, (uint64_t(k.port) << 16) | (uint64_t(k.family) << 8) | uint64_t(k.outgoing)})
        h = (h ^ v) * 0x100000001b3ull + (h >> 29);
    return size_t(h);
}

struct SystemWideDriver::Pending {
    bool done = false;
    uint32_t verdict = NF_ACCEPT;
    uint32_t markBits = 0;
};

SystemWideDriver::SystemWideDriver()
    : m_owners(std::make_unique<KPI::SocketOwners>())
{
}

SystemWideDriver::~SystemWideDriver()
{
    stop();
}

bool SystemWideDriver::start(uint16_t queue, std::string* error)
{
    m_queue = queue;
    m_lastSweep = std::chrono::steady_clock::now();
    if (geteuid() != 0) {
        *error = "the system-wide driver needs root";
        return false;
    }
    m_netlink = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
    if (m_netlink < 0) {
        *error = std::string("no netfilter netlink: ") + std::strerror(errno);
        return false;
    }
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    const int buffer = 8 << 20;
    setsockopt(m_netlink, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    const int one = 1;
    setsockopt(m_netlink, SOL_NETLINK, NETLINK_NO_ENOBUFS, &one, sizeof one);
    if (bind(m_netlink, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
        *error = std::string("cannot bind the netfilter socket: ") + std::strerror(errno);
        return false;
    }
    const uint16_t configType = (NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_CONFIG;
    MessageBuilder bindQueue(configType, NLM_F_REQUEST | NLM_F_ACK, queue);
    nfqnl_msg_config_cmd command{NFQNL_CFG_CMD_BIND, 0, 0};
    bindQueue.add(NFQA_CFG_CMD, &command, sizeof command);
    if (const int e = configure(m_netlink, bindQueue)) {
        *error = "cannot bind netfilter queue " + std::to_string(queue) + ": " + std::strerror(e);
        return false;
    }
    MessageBuilder params(configType, NLM_F_REQUEST | NLM_F_ACK, queue);
    nfqnl_msg_config_params p{};
    p.copy_range = htonl(kCopyRange);
    p.copy_mode = NFQNL_COPY_PACKET;
    params.add(NFQA_CFG_PARAMS, &p, sizeof p);
    const uint32_t length = htonl(kQueueLength);
    params.add(NFQA_CFG_QUEUE_MAXLEN, &length, sizeof length);
    const uint32_t flags = htonl(NFQA_CFG_F_UID_GID);
    params.add(NFQA_CFG_FLAGS, &flags, sizeof flags);
    params.add(NFQA_CFG_MASK, &flags, sizeof flags);
    if (const int e = configure(m_netlink, params)) {
        *error = std::string("cannot configure the netfilter queue: ") + std::strerror(e);
        return false;
    }
    // The callers of outgoing connections and datagrams, and the owners of new sockets, from the kernel's
    // records; without them no caller can be known (every new outgoing connection is refused), and owners are
    // found by a search of /proc (whose cost grows with the user's processes). FERROWALL_SOCKET_RECORDER=off
    // asks for that.
    const char* recorderSwitch = std::getenv("FERROWALL_SOCKET_RECORDER");
    std::string why = "switched off", how;
    auto recorder = recorderSwitch && std::strcmp(recorderSwitch, "off") == 0 ? nullptr
                                                                              : KPI::SocketRecorder::start(&why, &how);
    if (recorder) {
        KPI::IOLog("kernelhost: callers and socket owners from the BPF socket recorder%s%s\n", how.empty() ? "" : ", ",
                   how.c_str());
    } else {
        // Said where a person looks: the kernel log (which the diagnostics report gathers) and the host's own
        // output.
        const std::string warning = "kernelhost: WARNING: no BPF socket recorder (" + why +
                                    "): the process that makes an outgoing connection cannot be known, so every new "
                                    "outgoing connection and first datagram is refused; the owners of listening "
                                    "and receiving sockets are found by a search of /proc";
        KPI::IOLog("%s\n", warning.c_str());
        std::fprintf(stderr, "%s\n", warning.c_str());
    }
    m_owners->useRecorder(std::move(recorder));
    SystemWideRules::remove(); // what a host that crashed left behind
    if (!SystemWideRules::install(queue, error))
        return false;
    const timeval step{0, 200000}; // receivers look whether the driver stops this often
    setsockopt(m_netlink, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
    {
        std::lock_guard g(m_workLock);
        spawnReceiver();
    }
    m_monitor = std::thread([this] { monitorLoop(); });
    KPI::IOLog("kernelhost: system-wide driver on netfilter queue %u\n", unsigned(queue));
    return true;
}

void SystemWideDriver::stop()
{
    if (m_stopping.exchange(true))
        return;
    if (m_netlink < 0)
        return;
    const bool started = m_monitor.joinable();
    if (started)
        SystemWideRules::remove();
    // Held decisions end now (their packets get the verdicts of interrupted calls); a receiver that took a
    // packet meanwhile leaves it undecided (closing the queue drops it, and it is sent again past no rules).
    // Before the monitor is joined: a sweep may be waiting for a held decision on a socket that has gone.
    std::unique_lock lk(m_workLock);
    while (m_receivers > 0) {
        {
            std::lock_guard g(m_callLock);
            for (auto& [thread, unused] : m_calls)
                KPI::interruptThread(static_cast<KPI::thread_t>(thread), KPI::kEINTR);
        }
        m_turns.notify_all();
        m_workersDone.wait_for(lk, std::chrono::milliseconds(50));
    }
    m_workersDone.notify_all();
    m_turns.notify_all();
    lk.unlock();
    if (started)
        m_monitor.join();
    std::unordered_map<uint64_t, std::shared_ptr<KPI::PacketSocket>> sockets;
    {
        std::lock_guard g(m_socketLock);
        sockets.swap(m_sockets);
    }
    for (auto& [inode, so] : sockets)
        registry().detachSocket(so.get());
    {
        std::lock_guard g(m_takenLock);
        m_taken.clear(); // closing the queue drops them
        m_takenOf.clear();
    }
    ::close(m_netlink);
    m_netlink = -1;
}

// Sweeps the socket table now and then (every 5 s, or when it has doubled).
void SystemWideDriver::monitorLoop()
{
    std::unique_lock lk(m_workLock);
    auto lastLook = std::chrono::steady_clock::now();
    while (!m_stopping.load()) {
        // Often while packets come (a reader held elsewhere is joined soon), once a second when none has come
        // for a second (an idle host is not woken for nothing).
        const int64_t last = m_lastPacket.load(std::memory_order_relaxed);
        const bool busy = last != 0 && steadyNs() - last < 1'000'000'000;
        m_workersDone.wait_for(lk, busy ? std::chrono::nanoseconds(kTurnTimeoutNs) : std::chrono::nanoseconds(1'000'000'000));
        if (m_stopping.load())
            break;
        // A reader held by something other than a sleep: another receiver reads beside it.
        const int64_t since = m_decidingSince.load(std::memory_order_relaxed);
        if (since != 0 && steadyNs() - since > kTurnTimeoutNs) {
            m_decidingSince.store(0, std::memory_order_relaxed);
            m_readerHeld = true; // the one deciding keeps its turn; another reads beside it
            if (m_idle > 0)
                m_turns.notify_one();
            else
                spawnReceiver();
        }
        if (std::chrono::steady_clock::now() - lastLook < std::chrono::seconds(1))
            continue;
        lastLook = std::chrono::steady_clock::now();
        lk.unlock();
        // A remote host's decision waits no longer than its bound: its question is withdrawn and its packet
        // dropped undecided (the host's TCP sends its SYN again, decided afresh).
        m_shares.endOverdue([](const void* holder) {
            KPI::interruptThread(static_cast<KPI::thread_t>(const_cast<void*>(holder)), KPI::kEWOULDBLOCK);
        });
        size_t size;
        {
            std::lock_guard g(m_socketLock);
            size = m_sockets.size();
        }
        bool decisions;
        {
            std::lock_guard g(m_pendingLock);
            decisions = !m_pending.empty();
        }
        if ((size > 0 || decisions) && (std::chrono::steady_clock::now() - m_lastSweep > std::chrono::seconds(5) ||
                                        size > std::max<size_t>(1024, 2 * m_sweptSize)))
            sweep();
        lk.lock();
    }
}

// Called under m_workLock.
void SystemWideDriver::spawnReceiver()
{
    if (m_receivers >= kMaxReceivers || m_stopping.load())
        return; // packets wait in the kernel's queue until a receiver is free
    ++m_receivers;
    std::thread([this] { receiverLoop(); }).detach();
}


// Receivers take turns at the queue: one reads it (one packet per receive call) and decides what it read
// itself, then reads again. So the packet its own verdict has set on its way (the far end of a loopback
// connection) is taken without waking another thread. The turn passes to an idle receiver (one more is
// started when none is idle) when a decision is about to sleep (a filter holds it: passTurn, called by the
// sleep), or, from the monitor, when a reader has been deciding longer than kTurnTimeoutNs.
void SystemWideDriver::receiverLoop()
{
    std::vector<uint8_t> buffer(kCopyRange + 4096);
    KPI::ThreadContext* self = KPI::ThreadContext::current();
    std::unique_lock lk(m_workLock);
    for (;;) {
        if (!t_holdsTurn) {
            if (m_stopping.load() || m_idle >= kSystemWideMaxIdleReceivers)
                break;
            ++m_idle;
            m_turns.wait(lk, [&] { return m_stopping.load() || m_readers == 0 || m_readerHeld; });
            --m_idle;
            if (m_stopping.load())
                break;
            ++m_readers;
            m_readerHeld = false;
            t_holdsTurn = true;
        }
        if (m_stopping.load())
            break;
        lk.unlock();
        const ssize_t n = recv(m_netlink, buffer.data(), buffer.size(), 0); // times out now and then (SO_RCVTIMEO)
        if (n > 0 && !m_stopping.load()) {
            const int64_t now = steadyNs();
            m_decidingSince.store(now, std::memory_order_relaxed);
            const int64_t before = m_lastPacket.exchange(now, std::memory_order_relaxed);
            if (before == 0 || now - before >= 1'000'000'000)
                m_workersDone.notify_all(); // the monitor, waiting a second while idle, looks often again
            self->setBeforeSleep(&SystemWideDriver::passTurn, this);
            int left = int(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == ((NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_PACKET))
                    decide(reinterpret_cast<const uint8_t*>(h), h->nlmsg_len);
            }
            self->setBeforeSleep(nullptr, nullptr);
            if (t_holdsTurn)
                m_decidingSince.store(0, std::memory_order_relaxed);
        }
        lk.lock();
        if (t_holdsTurn && m_readers > 1) { // another took over while this one was held: one reader again
            t_holdsTurn = false;
            --m_readers;
        }
    }
    if (t_holdsTurn) {
        t_holdsTurn = false;
        --m_readers;
        m_turns.notify_one();
    }
    --m_receivers;
    m_workersDone.notify_all();
}

// Hands the calling receiver's turn at the queue to another receiver: its decision is about to wait.
void SystemWideDriver::passTurn(void* driver)
{
    auto* d = static_cast<SystemWideDriver*>(driver);
    if (t_mayNotWait) {
        // A decision beyond its share whose declined wait an earlier sleep took: this one ends at once too, and
        // its packet is dropped undecided (a connection sends it again).
        t_cutShort = true;
        KPI::interruptThread(KPI::current_thread(), KPI::kEWOULDBLOCK);
    }
    if (!t_holdsTurn)
        return;
    std::lock_guard g(d->m_workLock);
    t_holdsTurn = false;
    --d->m_readers;
    d->m_decidingSince.store(0, std::memory_order_relaxed);
    if (d->m_idle > 0)
        d->m_turns.notify_one();
    else
        d->spawnReceiver();
}

void SystemWideDriver::verdict(uint32_t id, uint32_t value, uint32_t mark)
{
    MessageBuilder m((NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_VERDICT, NLM_F_REQUEST, m_queue);
    nfqnl_msg_verdict_hdr header{htonl(value), htonl(id)};
    m.add(NFQA_VERDICT_HDR, &header, sizeof header);
    if (value == NF_REPEAT) {
        const uint32_t be = htonl(mark);
        m.add(NFQA_MARK, &be, sizeof be);
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // The packet has gone when this fails (the queue was flushed): nothing else to do.
    sendto(m_netlink, m.bytes, m.length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
}

void SystemWideDriver::decide(const uint8_t* message, size_t length)
{
    KPI::QueuedPacket packet;
    if (!KPI::decodeQueuedPacket(message, length, &packet)) {
        // Nothing the filters can decide: the link's own control passes (it cannot leave the link); another
        // protocol (ICMP echo or errors, ESP, SCTP, raw IP, ...), a later fragment, or headers that do not
        // decode are refused (the id, when the message had one, so that it does not stay queued).
        if (packet.id && KPI::passesAsLinkControl(packet))
            verdict(packet.id, NF_ACCEPT, 0);
        else if (packet.id)
            verdict(packet.id, NF_REPEAT, packet.mark | SystemWideRules::kRefusedMark);
        return;
    }
    if (packet.protocol == IPPROTO_TCP && !packet.tcpSyn) {
        // A segment that conntrack finds invalid or that it does not track: it opens no connection, and a
        // reset in its name could end one that exists. Dropped.
        verdict(packet.id, NF_DROP, 0);
        return;
    }
    decidePacket(packet);
}

// The record of socket `inode`, attached to the filters (acting for the caller) on first sight with the
// given names; a record another thread is attaching is answered once it is attached, so that no packet is
// decided on a record the filters do not know yet.
std::shared_ptr<KPI::PacketSocket> SystemWideDriver::socketFor(uint64_t inode, int domain, int protocol,
                                                               const KPI::sockaddr* local, const KPI::sockaddr* peer,
                                                               int tcpState)
{
    std::lock_guard attaching(m_attachLock);
    std::shared_ptr<KPI::PacketSocket> unfiltered;
    {
        std::lock_guard g(m_socketLock);
        auto it = m_sockets.find(inode);
        if (it != m_sockets.end()) {
            // A record attached while no extension was loaded (or whose extension has gone) is attached
            // afresh once filters are registered: else it would stay unfiltered, and refused, for good.
            if (registry().attachedFilterCount(it->second.get()) > 0 || registry().registeredCount() == 0) {
                it->second->setNames(local, peer);
                return it->second;
            }
            unfiltered = it->second;
            m_sockets.erase(it);
        }
    }
    if (unfiltered)
        registry().detachSocket(unfiltered.get());
    auto so = std::make_shared<KPI::PacketSocket>(inode, domain, protocol == IPPROTO_TCP ? KPI::kSOCK_STREAM : KPI::kSOCK_DGRAM,
                                                  protocol);
    so->setInjectHandler([this, inode](bool incoming) { return release(inode, incoming); });
    so->setNames(local, peer);
    so->setTcpState(tcpState);
    registry().attachSocket(so.get());
    std::lock_guard g(m_socketLock);
    m_sockets.emplace(inode, so);
    return so;
}

// Sends the verdict of decidePacket's `result` for `packet`.
void SystemWideDriver::answer(const KPI::QueuedPacket& packet, int result)
{
    if (result == kTaken)
        return;
    if (result == kJoined || result == kReceiverBusy) {
        verdict(packet.id, NF_DROP, 0);
        return;
    }
    ++m_decided;
    if (result == 0)
        verdict(packet.id, NF_ACCEPT, 0);
    else if (result == KPI::kEJUSTRETURN)
        verdict(packet.id, NF_DROP, 0); // a filter took the datagram
    else
        verdict(packet.id, NF_REPEAT, packet.mark | SystemWideRules::kRefusedMark);
}

// Decides `packet` and answers it (answer) as soon as the filters have: what is left to do for the decision
// (the filters told of the connection, records detached, what showed the owner let go) follows the
// verdict, so that the packet, and on loopback the far end's packet it sets on its way, need not wait for it.
// The filters' result: 0 to let the packet pass, kEJUSTRETURN when a filter took it, else the refusal.
void SystemWideDriver::decidePacket(const KPI::QueuedPacket& packet)
{
    ::sockaddr_storage local, remote;
    socklen_t localLength = 0, remoteLength = 0;
    KPI::packetEnds(packet, &local, &localLength, &remote, &remoteLength);
    KPI::sockaddr_storage kLocal{}, kRemote{};
    KPI::toKernelAddress(reinterpret_cast<::sockaddr*>(&local), localLength, &kLocal);
    KPI::toKernelAddress(reinterpret_cast<::sockaddr*>(&remote), remoteLength, &kRemote);
    auto* localName = reinterpret_cast<KPI::sockaddr*>(&kLocal);
    auto* remoteName = reinterpret_cast<KPI::sockaddr*>(&kRemote);
    const bool tcp = packet.protocol == IPPROTO_TCP;
    // UDP-Lite is decided as UDP: the filters know datagrams of UDP only.
    const int filterProtocol = tcp ? IPPROTO_TCP : IPPROTO_UDP;
    const bool outgoing = packet.outgoing();
    const int domain = KPI::kernelDomain(packet.family);

    KPI::SocketIdentity identity;
    // sock_diag looks a UDP-Lite socket up with its ends the other way round, as it does a UDP one.
    const bool swapped = packet.protocol == IPPROTO_UDPLITE;
    const bool found = KPI::findSocket(packet.protocol, reinterpret_cast<::sockaddr*>(swapped ? &remote : &local),
                                       reinterpret_cast<::sockaddr*>(swapped ? &local : &remote), &identity);
    const uint32_t user = found ? identity.uid : packet.haveUid ? packet.uid : kUnknownUser;
    // The share the decision counts against (DecisionShares.h); beyond it, the decision may not wait.
    const DecisionShares::Share share =
        DecisionShares::shareOf(outgoing, user, packet.family, outgoing ? packet.source : packet.destination,
                                outgoing ? packet.destination : packet.source);
    DecisionShares::Admission admission = DecisionShares::Dropped;

    // A TCP first packet sent again while (or after) its socket was decided gets the same answer; a datagram
    // sent while one of its socket to the same peer is decided is dropped (as the supervised driver holds the
    // program in its send until the decision, so that one flow is one decision and one question).
    PendingKey key;
    std::shared_ptr<Pending> pending;
    if (found) {
        key.inode = identity.inode;
        key.outgoing = outgoing;
        key.family = uint8_t(remote.ss_family);
        if (remote.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const ::sockaddr_in*>(&remote);
            std::memcpy(key.address.data(), &in->sin_addr, 4);
            key.port = ntohs(in->sin_port);
        } else {
            const auto* in6 = reinterpret_cast<const ::sockaddr_in6*>(&remote);
            std::memcpy(key.address.data(), &in6->sin6_addr, 16);
            key.port = ntohs(in6->sin6_port);
        }
        int known = 1; // none
        {
            std::lock_guard g(m_pendingLock);
            auto it = m_pending.find(key);
            if (it != m_pending.end()) {
                const auto& p = *it->second;
                known = !p.done                   ? kJoined // the first packet, still queued, gets the answer
                        : p.verdict == NF_ACCEPT ? 0
                        : p.verdict == NF_DROP   ? KPI::kEJUSTRETURN
                                                 : KPI::kECONNREFUSED;
            } else if ((admission = m_shares.admit(share, KPI::current_thread())) == DecisionShares::Dropped) {
                known = kReceiverBusy;
            } else {
                pending = std::make_shared<Pending>();
                m_pending.emplace(key, pending);
            }
        }
        if (!pending)
            return answer(packet, known);
    } else if ((admission = m_shares.admit(share, KPI::current_thread())) == DecisionShares::Dropped) {
        return answer(packet, kReceiverBusy);
    }
    const bool slotted = admission == DecisionShares::Counted;
    t_mayNotWait = !slotted;
    t_cutShort = false;

    // The process decided for only now: a user's packets beyond its bound cost no search through its processes.
    // An outgoing first packet is decided for the process that made its call (connect, or sendmsg of a datagram
    // without a connection), as recorded at the call, whoever holds the socket by now; one that comes in, for
    // the process that holds the listening or receiving socket. What showed either (its process record, its
    // pidfd, or a copy of its descriptor) is let go after the verdict.
    pid_t owner = -1;
    KPI::OwnerProof proof;
    KPI::SocketCaller caller;
    std::string unknownCaller = "its socket is not found";
    if (outgoing && found) {
        owner = m_owners->callerOf(identity.cookie, filterProtocol, reinterpret_cast<const ::sockaddr*>(&remote), &caller,
                                   &unknownCaller);
    } else if (found) {
        owner = m_owners->ownerOf(identity.inode, identity.uid, &proof, identity.cookie);
        if (owner < 0)
            owner = m_owners->ownerOf(identity.inode, -1, &proof); // the process changed its user since
    }
    const pid_t actingFor = owner > 0 ? owner : kNoProcess;
    // A program that has just been started is known as that program: the owner's queued exec (and exit)
    // events are applied now, found through its pidfd first, which needs none of them; others' are left to
    // the queue's thread. An owner found through its process record (its process directory or pidfd, which
    // only that process answers, alive) is alive now: the decision's look-ups of it need not ask again.
    KPI::synchronizeProcessEvents(owner > 0 ? owner : -1);
    if (KPI::proc* shown = proof.record() ? proof.record() : caller.record(); owner > 0 && shown)
        KPI::processFoundAliveInCall(shown);

    // The decision is settled for packets of the socket sent again, and the packet answered. A decision whose
    // wait the kernel declined (beyond its share, or a remote host's that waited as long as it may) ends with
    // kEWOULDBLOCK, which the filters give for nothing else: its packet is dropped undecided.
    auto settle = [&](int result) {
        if (t_cutShort || result == KPI::kEWOULDBLOCK) {
            t_cutShort = true;
            result = kReceiverBusy;
        }
        // The decision read who its caller is: it stands only if that was the program of the call.
        if (std::string changed; outgoing && result == 0 && !caller.stands(&changed)) {
            logRefusedCall(packet, changed);
            result = KPI::kECONNREFUSED;
        }
        if (pending && result == kReceiverBusy) {
            std::lock_guard g(m_pendingLock);
            m_pending.erase(key); // undecided: the packet sent again is decided afresh
        } else if (pending) {
            std::lock_guard g(m_pendingLock);
            pending->done = true;
            pending->verdict = result == 0 ? NF_ACCEPT : result == KPI::kEJUSTRETURN ? NF_DROP : NF_REPEAT;
            // An outgoing connection's decision stays with its socket (swept with it); a listener's serves many
            // peers, and a peer's port is used again later for another connection; each datagram after the
            // decision is decided again (its rule, or the filters' allowed peers, answer it at once).
            if (!outgoing || !tcp)
                m_pending.erase(key);
        }
        answer(packet, result);
    };
    {
        KPI::ThreadContext::ProcessScope scope(actingFor);
        {
            std::lock_guard g(m_callLock);
            m_calls[KPI::current_thread()] = 0;
        }
        // Beyond its share a decision may not wait: a filter that would ask asks nobody, and its wait (should one
        // begin) ends at once.
        if (t_mayNotWait)
            KPI::interruptThread(KPI::current_thread(), KPI::kEWOULDBLOCK);
        std::shared_ptr<KPI::PacketSocket> so;
        // A socket not found is a record of its own for this decision only.
        auto record = [&](const KPI::sockaddr* peer, int tcpState) {
            if (found)
                return socketFor(identity.inode, domain, filterProtocol, localName, peer, tcpState);
            auto temporary = std::make_shared<KPI::PacketSocket>(0, domain, tcp ? KPI::kSOCK_STREAM : KPI::kSOCK_DGRAM,
                                                                 filterProtocol);
            temporary->setNames(localName, peer);
            temporary->setTcpState(tcpState);
            registry().attachSocket(temporary.get());
            return temporary;
        };
        // No filter on the socket (no extension loaded yet, or it has gone): nothing decides, so it is refused.
        auto filtered = [](const std::shared_ptr<KPI::PacketSocket>& s) {
            return registry().attachedFilterCount(s.get()) > 0;
        };
        if (outgoing && owner < 0) {
            // A call whose caller cannot be known is decided for nobody: refused.
            logRefusedCall(packet, unknownCaller);
            settle(KPI::kECONNREFUSED);
        } else if (tcp && outgoing) {
            so = record(remoteName, KPI::TCPS_SYN_SENT);
            const int result = filtered(so) ? registry().connectOut(so.get(), remoteName) : KPI::kECONNREFUSED;
            settle(result);
            if (result == 0) {
                so->setConnected(true);
                registry().notify(so.get(), KPI::sock_evt_connected, nullptr);
            }
        } else if (tcp) {
            // An incoming connection: decided as its acceptance by the listener's owner.
            std::shared_ptr<KPI::PacketSocket> listener = record(nullptr, KPI::TCPS_LISTEN);
            so = std::make_shared<KPI::PacketSocket>(0, domain, KPI::kSOCK_STREAM, filterProtocol);
            so->setNames(localName, remoteName);
            so->setTcpState(KPI::TCPS_SYN_RECEIVED);
            so->setConnected(true);
            registry().attachSocket(so.get());
            settle(filtered(so) ? registry().accept(listener.get(), so.get(), localName, remoteName)
                                : KPI::kECONNREFUSED);
            registry().detachSocket(so.get()); // the connection's own socket does not exist yet
            if (!found)
                registry().detachSocket(listener.get());
            so.reset();
        } else {
            so = record(outgoing ? remoteName : nullptr, KPI::TCPS_CLOSED);
            KPI::mbuf_t data = filtered(so) ? KPI::packetWithBytes(packet.payload, packet.payloadLength) : nullptr;
            KPI::mbuf_t control = nullptr;
            int result = 0;
            if (!filtered(so)) {
                result = KPI::kECONNREFUSED;
            } else if (!data) {
                result = KPI::kENOBUFS;
            } else {
                bool filed = false;
                if (found) {
                    // Filed before the filters run: a filter may inject the datagram before it returns. Not
                    // filed when its user has as many waiting as it may: a filter that takes it loses it.
                    std::lock_guard g(m_takenLock);
                    if (m_takenOf[user] < kMaxTakenPerUser) {
                        auto& list = m_taken[identity.inode];
                        if (list.size() >= kMaxTakenPerSocket) {
                            verdict(list.front().id, NF_DROP, 0);
                            forget(list.front());
                            list.pop_front();
                        }
                        list.push_back(Taken{!outgoing, packet.id, user});
                        ++m_takenOf[user];
                        filed = true;
                    }
                }
                result = outgoing ? registry().dataOut(so.get(), remoteName, &data, &control, 0)
                                  : registry().dataIn(so.get(), remoteName, &data, &control, 0);
                KPI::mbuf_freem(data);
                KPI::mbuf_freem(control);
                if (filed) {
                    std::lock_guard g(m_takenLock);
                    auto& list = m_taken[identity.inode];
                    auto it = std::find_if(list.begin(), list.end(), [&](const Taken& t) { return t.id == packet.id; });
                    if (it == list.end()) {
                        result = kTaken; // injected already: the packet has passed
                    } else if (result == KPI::kEJUSTRETURN) {
                        result = kTaken; // waits for its injection
                    } else {
                        forget(*it);
                        list.erase(it);
                    }
                    if (list.empty())
                        m_taken.erase(identity.inode);
                }
            }
            settle(result);
        }
        if (so && !found)
            registry().detachSocket(so.get());
        std::lock_guard g(m_callLock);
        m_calls.erase(KPI::current_thread());
    }
    // Left before the interruption is cleared: until then, endOverdue may still end this decision's wait.
    if (slotted)
        m_shares.leave(share, KPI::current_thread());
    // An interruption that no wait took leaves none for the next decision.
    KPI::clearInterrupt();
    if (t_cutShort)
        m_shares.cutShort(share); // a local user's further packets are dropped at once until one of its decisions ends
    t_mayNotWait = t_cutShort = false;
}

// Called under m_takenLock: `t` leaves the queue's waiting datagrams.
void SystemWideDriver::forget(const Taken& t)
{
    auto it = m_takenOf.find(t.user);
    if (it != m_takenOf.end() && --it->second == 0)
        m_takenOf.erase(it);
}

bool SystemWideDriver::release(uint64_t inode, bool incoming)
{
    std::lock_guard g(m_takenLock);
    auto it = m_taken.find(inode);
    if (it == m_taken.end())
        return false;
    auto& list = it->second;
    auto first = std::find_if(list.begin(), list.end(), [&](const Taken& t) { return t.incoming == incoming; });
    if (first == list.end())
        return false;
    verdict(first->id, NF_ACCEPT, 0);
    forget(*first);
    list.erase(first);
    if (list.empty())
        m_taken.erase(it);
    return true;
}

void SystemWideDriver::dropTaken(uint64_t inode)
{
    std::lock_guard g(m_takenLock);
    auto it = m_taken.find(inode);
    if (it == m_taken.end())
        return;
    for (const Taken& t : it->second) {
        verdict(t.id, NF_DROP, 0);
        forget(t);
    }
    m_taken.erase(it);
}

// Forgets the sockets that no longer exist, and the decisions made for them.
void SystemWideDriver::sweep()
{
    m_lastSweep = std::chrono::steady_clock::now();
    std::vector<uint64_t> live;
    if (!KPI::liveSocketInodes(IPPROTO_TCP, &live) || !KPI::liveSocketInodes(IPPROTO_UDP, &live))
        return;
    KPI::liveSocketInodes(IPPROTO_UDPLITE, &live); // where sock_diag knows none, their records are made again
    std::sort(live.begin(), live.end());
    auto alive = [&live](uint64_t inode) { return std::binary_search(live.begin(), live.end(), inode); };
    std::vector<std::shared_ptr<KPI::PacketSocket>> gone;
    {
        std::lock_guard g(m_socketLock);
        for (auto it = m_sockets.begin(); it != m_sockets.end();) {
            if (!alive(it->first)) {
                gone.push_back(it->second);
                it = m_sockets.erase(it);
            } else {
                ++it;
            }
        }
        m_sweptSize = m_sockets.size();
    }
    {
        std::lock_guard g(m_pendingLock);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->second->done && !alive(it->first.inode))
                it = m_pending.erase(it);
            else
                ++it;
        }
    }
    for (auto& so : gone) {
        registry().detachSocket(so.get());
        dropTaken(so->inode());
    }
}

} // namespace KernelHost
