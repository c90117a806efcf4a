// Programs that run unaware of Ferrowall (no ferrowall-run) in a network namespace of the test's own, with
// kernelhost's system-wide driver queueing their first packets to Ferrowall.kext and a signed stand-in for the
// daemon answering: a connect waits for the answer and follows it, a refusal is seen as "connection refused",
// rules decide without asking, a held connection holds nobody else's (nor do one user's many held ones), and
// the netfilter rules go with the host. What the filters cannot decide is refused: other protocols, a remote
// host's SYN behind a long IPv6 extension chain (sent through a tun device of the namespace) is decided like a
// plain one, control messages carry no data to a remote host, and nothing passes before the extension is
// loaded or after kernelhost was killed.

#include "Listener.h"
#include "SupervisedHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <linux/if_tun.h>
#include <linux/ipv6.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace fwtest;
using Program = PipedProgram;

// A UDP (or UDP-Lite) socket on 127.0.0.1 that tells whether a datagram arrived.
class Receiver {
public:
    explicit Receiver(int protocol = IPPROTO_UDP)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        m_port = ntohs(a.sin_port);
    }
    ~Receiver() { close(m_fd); }
    std::string port() const { return std::to_string(m_port); }
    bool received(int timeoutMS)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMS) <= 0)
            return false;
        char buffer[64];
        return recv(m_fd, buffer, sizeof buffer, 0) >= 0;
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// A process that sends one datagram from 127.0.0.1 to 127.0.0.1 PORT (or, `again`, one every 10 ms, as a
// resolver or a time client tries again) and stays until it is ended: a datagram's owner has to exist when the
// driver looks for it (a sender that has already ended is an unknown owner).
class DatagramSender {
public:
    explicit DatagramSender(uint16_t port, int protocol = IPPROTO_UDP, bool again = false)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        m_pid = fork();
        if (m_pid == 0) {
            // Nothing of the test's own sockets: the receiver's socket would be this process's too. The
            // sender makes its own socket: one made before the fork is the test's as well until the test
            // closes it, and its owner is then either process.
            dup2(fds[0], 0);
            close_range(3, ~0u, 0);
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
            a.sin_port = htons(port);
            pollfd end{0, POLLIN, 0}; // until the test ends it
            do
                sendto(fd, "datagram", 8, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            while (poll(&end, 1, again ? 10 : -1) == 0);
            _exit(0);
        }
        close(fds[0]);
        m_end = fds[1];
    }
    ~DatagramSender()
    {
        close(m_end);
        waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_end = -1;
};

// --- packets made by the test --------------------------------------------------------------------------------------
using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

uint16_t checksum(const uint8_t* bytes, size_t length, uint32_t sum = 0)
{
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += uint32_t(bytes[i] << 8 | bytes[i + 1]);
    if (length & 1)
        sum += uint32_t(bytes[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

// A TCP SYN from SOURCE:sourcePort to DESTINATION:destinationPort over IPv6, behind `extensions` headers of
// 8 bytes each (kinds as given; their zero bytes are padding options), with its checksum.
Bytes ipv6Syn(const char* source, const char* destination, uint16_t sourcePort, uint16_t destinationPort,
              const std::vector<uint8_t>& extensions)
{
    const size_t chain = 8 * extensions.size();
    Bytes b(40 + chain + 20, 0);
    b[0] = 0x60;
    put16(b, 4, uint16_t(chain + 20));
    b[7] = 64;
    inet_pton(AF_INET6, source, &b[8]);
    inet_pton(AF_INET6, destination, &b[24]);
    size_t next = 6;
    for (size_t i = 0; i < extensions.size(); ++i) {
        b[next] = extensions[i];
        next = 40 + 8 * i;
    }
    b[next] = IPPROTO_TCP;
    const size_t tcp = 40 + chain;
    put16(b, tcp, sourcePort);
    put16(b, tcp + 2, destinationPort);
    b[tcp + 7] = 1; // sequence number
    b[tcp + 12] = 5 << 4;
    b[tcp + 13] = 0x02; // SYN
    put16(b, tcp + 14, 65535);
    Bytes pseudo(40, 0);
    std::copy(b.begin() + 8, b.begin() + 40, pseudo.begin());
    pseudo[35] = 20;
    pseudo[39] = IPPROTO_TCP;
    uint32_t sum = 0;
    for (size_t i = 0; i < pseudo.size(); i += 2)
        sum += uint32_t(pseudo[i] << 8 | pseudo[i + 1]);
    put16(b, tcp + 16, checksum(&b[tcp], 20, sum));
    return b;
}

void put32(Bytes& b, size_t at, uint32_t v)
{
    put16(b, at, uint16_t(v >> 16));
    put16(b, at + 2, uint16_t(v));
}

// An IPv4 TCP segment from SOURCE:sourcePort to DESTINATION:destinationPort with `flags` (0x02 SYN, 0x10 ACK,
// 0x18 ACK and PSH) and `data`, with its checksums.
Bytes ipv4Segment(const char* source, const char* destination, uint16_t sourcePort, uint16_t destinationPort,
                  uint8_t flags, const std::string& data = {}, uint32_t sequence = 1000, uint32_t acknowledgement = 1)
{
    const size_t tcpLength = 20 + data.size();
    Bytes b(20 + tcpLength, 0);
    b[0] = 0x45;
    put16(b, 2, uint16_t(b.size()));
    b[8] = 64;
    b[9] = IPPROTO_TCP;
    inet_pton(AF_INET, source, &b[12]);
    inet_pton(AF_INET, destination, &b[16]);
    put16(b, 10, checksum(b.data(), 20));
    put16(b, 20, sourcePort);
    put16(b, 22, destinationPort);
    put32(b, 24, sequence);
    put32(b, 28, flags & 0x10 ? acknowledgement : 0);
    b[32] = 5 << 4;
    b[33] = flags;
    put16(b, 34, 65535);
    std::copy(data.begin(), data.end(), b.begin() + 40);
    uint32_t sum = IPPROTO_TCP + uint32_t(tcpLength);
    for (size_t i = 12; i < 20; i += 2)
        sum += uint32_t(b[i] << 8 | b[i + 1]);
    put16(b, 36, checksum(&b[20], tcpLength, sum));
    return b;
}

// The TCP flags of an IPv4 packet from `fromPort` to `toPort`, -1 for any other packet.
int ipv4TcpFlags(const Bytes& packet, uint16_t fromPort, uint16_t toPort)
{
    if (packet.size() < 40 || (packet[0] >> 4) != 4 || packet[9] != IPPROTO_TCP)
        return -1;
    const size_t tcp = size_t(packet[0] & 0x0f) * 4;
    if (packet.size() < tcp + 14 || (packet[tcp] << 8 | packet[tcp + 1]) != fromPort ||
        (packet[tcp + 2] << 8 | packet[tcp + 3]) != toPort)
        return -1;
    return packet[tcp + 13];
}

bool carries(const Bytes& packet, const std::string& marker)
{
    return std::search(packet.begin(), packet.end(), marker.begin(), marker.end()) != packet.end();
}

// A tun device of the test's namespace with fd00:f::1/64 and 10.251.0.1/24 on it: what the test writes to it
// arrives as from a host at fd00:f::2 (10.251.0.2) on another machine, and what the namespace sends to that
// host can be read from it.
class RemoteLink {
public:
    RemoteLink()
    {
        m_fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (m_fd < 0) {
            m_why = std::string("no tun device: ") + std::strerror(errno);
            return;
        }
        ifreq request{};
        std::strncpy(request.ifr_name, "fwremote%d", IFNAMSIZ - 1);
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        if (ioctl(m_fd, TUNSETIFF, &request) != 0) {
            m_why = std::string("cannot make a tun device: ") + std::strerror(errno);
            return;
        }
        const std::string name = request.ifr_name;
        // The address is usable at once (no duplicate address detection on a link of the test's own).
        std::ofstream("/proc/sys/net/ipv6/conf/" + name + "/accept_dad") << "0\n";
        const int s = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq flags{};
        std::strncpy(flags.ifr_name, name.c_str(), IFNAMSIZ - 1);
        ioctl(s, SIOCGIFFLAGS, &flags);
        flags.ifr_flags = short(flags.ifr_flags | IFF_UP);
        in6_ifreq address{};
        inet_pton(AF_INET6, "fd00:f::1", &address.ifr6_addr);
        address.ifr6_prefixlen = 64;
        address.ifr6_ifindex = int(if_nametoindex(name.c_str()));
        if (ioctl(s, SIOCSIFFLAGS, &flags) != 0 || ioctl(s, SIOCSIFADDR, &address) != 0)
            m_why = std::string("cannot set the tun device up: ") + std::strerror(errno);
        close(s);
        const int s4 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq v4{};
        std::strncpy(v4.ifr_name, name.c_str(), IFNAMSIZ - 1);
        auto* in = reinterpret_cast<sockaddr_in*>(&v4.ifr_addr);
        in->sin_family = AF_INET;
        inet_pton(AF_INET, "10.251.0.1", &in->sin_addr);
        const bool addressed = ioctl(s4, SIOCSIFADDR, &v4) == 0;
        inet_pton(AF_INET, "255.255.255.0", &in->sin_addr);
        if (m_why.empty() && (!addressed || ioctl(s4, SIOCSIFNETMASK, &v4) != 0))
            m_why = std::string("cannot give the tun device an IPv4 address: ") + std::strerror(errno);
        close(s4);
        m_index = if_nametoindex(name.c_str());
        // The IPv6 address is usable (no longer tentative, so that what comes in for it is delivered) once a
        // socket can be bound to it.
        if (m_why.empty() && !eventually([] {
                const int probe = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in6 at{};
                at.sin6_family = AF_INET6;
                inet_pton(AF_INET6, "fd00:f::1", &at.sin6_addr);
                const bool bound = bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
                close(probe);
                return bound;
            }))
            m_why = "the tun device's IPv6 address did not become usable";
    }
    ~RemoteLink()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    const std::string& why() const { return m_why; }
    unsigned index() const { return m_index; }
    // Waits up to `ms` for a packet the namespace sends to the link, and drops it.
    void awaitTraffic(int ms)
    {
        pollfd p{m_fd, POLLIN, 0};
        uint8_t b[2048];
        if (poll(&p, 1, ms) > 0)
            [[maybe_unused]] ssize_t n = read(m_fd, b, sizeof b);
    }
    // The markers of the packets the namespace sends towards the remote host, in order, until one carrying
    // `last` comes (or none has come for 20 s): each packet that carries one of `markers` counts.
    std::vector<std::string> markersUntil(const std::string& last, const std::vector<std::string>& markers)
    {
        std::vector<std::string> seen;
        for (int idle = 0; idle < 20000;) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                idle += 100;
                continue;
            }
            uint8_t b[2048];
            const ssize_t n = read(m_fd, b, sizeof b);
            const std::string packet(reinterpret_cast<const char*>(b), size_t(std::max<ssize_t>(n, 0)));
            for (const std::string& m : markers)
                if (packet.find(m) != std::string::npos)
                    seen.push_back(m);
            if (packet.find(last) != std::string::npos)
                return seen;
        }
        return seen;
    }
    void send(const Bytes& packet) { EXPECT_EQ(write(m_fd, packet.data(), packet.size()), ssize_t(packet.size())); }
    // The packets the namespace sends to the link, in order, until one for which `last` is true (or none has
    // come for `idleMs`), that one included.
    template <class F> std::vector<Bytes> packetsUntil(F last, int idleMs = 10000)
    {
        std::vector<Bytes> seen;
        for (int idle = 0; idle < idleMs;) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                idle += 100;
                continue;
            }
            Bytes b(65536);
            const ssize_t n = read(m_fd, b.data(), b.size());
            b.resize(size_t(std::max<ssize_t>(n, 0)));
            seen.push_back(b);
            if (last(b))
                break;
        }
        return seen;
    }
    // Routes the IPv4 network `network`/`prefix` to the link, so that hosts there are reached through it (and
    // packets from them are not martians).
    bool routeIPv4(const char* network, int prefix)
    {
        rtentry route{};
        auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
        destination->sin_family = AF_INET;
        inet_pton(AF_INET, network, &destination->sin_addr);
        auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
        mask->sin_family = AF_INET;
        mask->sin_addr.s_addr = htonl(~((1u << (32 - prefix)) - 1));
        route.rt_flags = RTF_UP;
        char name[IFNAMSIZ] = {};
        if_indextoname(m_index, name);
        route.rt_dev = name;
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool routed = ioctl(s, SIOCADDRT, &route) == 0 || errno == EEXIST;
        close(s);
        return routed;
    }
    // The flags of the next TCP segment the namespace sends from `fromPort` to `toPort` (the remote host's);
    // -1 when none comes before `stop` (run between reads: it answers the daemon's requests) says so.
    template <class F> int tcpReply(uint16_t fromPort, uint16_t toPort, F stop)
    {
        while (!stop()) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            uint8_t b[2048];
            const ssize_t n = read(m_fd, b, sizeof b);
            // The namespace answers with plain IPv6 (no extension headers of its own).
            if (n < 60 || (b[0] >> 4) != 6 || b[6] != IPPROTO_TCP)
                continue;
            if ((b[40] << 8 | b[41]) == fromPort && (b[42] << 8 | b[43]) == toPort)
                return b[53];
        }
        return -1;
    }

private:
    int m_fd = -1;
    unsigned m_index = 0;
    std::string m_why;
};

std::string rulesOf(const std::string& table)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        execl("/usr/sbin/iptables", "iptables", "-w", "-t", table.c_str(), "-S", nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

// A TCP listener on every IPv6 address of the namespace (the remote link's too), with its port; -1 on failure.
int listenOnAnyIPv6Address(uint16_t* port)
{
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 256) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin6_port);
    return fd;
}

// A TCP listener on 127.0.0.1 and any free port, with its address in `at`; -1 on failure.
int listenOnLoopback(sockaddr_in* at)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    *at = sockaddr_in{};
    at->sin_family = AF_INET;
    at->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof *at;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(at), sizeof *at) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(at), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// How many packets netfilter queue `queue` has taken so far (its last packet id).
uint32_t queuedSoFar(int queue)
{
    std::ifstream in("/proc/net/netfilter/nfnetlink_queue");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        uint64_t number = 0, peer = 0, total = 0, mode = 0, range = 0, dropped = 0, userDropped = 0, sequence = 0;
        if ((fields >> number >> peer >> total >> mode >> range >> dropped >> userDropped >> sequence) &&
            number == uint64_t(queue))
            return uint32_t(sequence);
    }
    return 0;
}

// The test process moves once into a network namespace of its own (every program it starts follows), with
// its loopback up; "" or why it cannot.
std::string privateNetwork()
{
    static const std::string outcome = [] () -> std::string {
        if (geteuid() != 0)
            return "the system-wide driver needs root";
        if (access("/usr/sbin/iptables", X_OK) != 0)
            return "the iptables tool is not installed (scripts/setup installs it)";
        if (unshare(CLONE_NEWNET) != 0)
            return std::string("no network namespace here: ") + std::strerror(errno);
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0)
            return "no loopback in the namespace";
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        const bool up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        close(fd);
        return up ? std::string() : "cannot bring the loopback up";
    }();
    return outcome;
}

class SystemWide : public SupervisedHostTest {
protected:
    void SetUp() override { startHost(true); }

    // kernelhost with its system-wide driver on queue 3 (started with `rights`), then (when asked) the
    // extension and the daemon's stand-in. Skips the test where the driver cannot run.
    void startHost(bool withExtension, HostRights rights = HostRights::All)
    {
        signal(SIGPIPE, SIG_IGN);
        if (const std::string why = privateNetwork(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_NO_FATAL_FAILURE(startKernelHost("systemwide", {"--system-wide", "--queue", "3"}, rights));
        if (!eventually([&] { return host->log().find("system-wide driver on netfilter queue 3") != std::string::npos; })) {
            const std::string log = host->log();
            host.reset();
            GTEST_SKIP() << "no netfilter queue here: " << log;
        }
        if (withExtension)
            loadExtension();
    }

    std::unique_ptr<Program> probe(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{kProbe};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<Program>(argv);
    }

    // A copy of the probe under another name whose rule allows it to connect to `port`; the rules refuse every
    // other program (and let the test's listener take the connection). Answers its path.
    std::string allowedProbe(const std::string& port)
    {
        const std::string allowed = host->root() + "/Applications/allowed_probe";
        uctest::writeFileBytes(allowed, uctest::fileBytes(kProbe), 0755);
        EXPECT_EQ(daemon->ask("rules allow out " + port + " for " + allowed + "; deny out " + port + "; allow in " + port),
                  "rules 0x0");
        return allowed;
    }

    // Answers the requests that come while `done` is false (the incoming side of a loopback connection asks
    // too, for the listener's process): the first with `verdict`, later ones with allow. A request stays
    // listed for a moment after its answer: it is not answered twice.
    template <class F> void answerUntil(const std::string& firstId, const std::string& verdict, F done)
    {
        std::set<std::string> answered{firstId};
        EXPECT_EQ(daemon->ask("reply " + firstId + " " + verdict), "reply 0x0");
        allowOthersUntil(answered, done);
    }
    template <class F> void allowOthersUntil(std::set<std::string>& answered, F done)
    {
        for (int i = 0; i < 200 && !done(); ++i) {
            if (daemon->ask("pending") != "pending 1")
                continue;
            const Request r = nextRequest();
            if (!answered.insert(r.id).second)
                continue;
            EXPECT_EQ(r.pid, getpid()) << "only the listener's side may ask again";
            EXPECT_EQ(daemon->ask("reply " + r.id + " 1"), "reply 0x0");
        }
    }
};

TEST_F(SystemWide, AConnectIsHeldUntilTheAnswerAndFollowsIt)
{
    Listener listener;
    struct Case {
        const char* verdict;
        const char* seen;
    };
    for (const Case& c : {Case{"1", "connect OK"}, Case{"2", "connect ERR Connection refused"}}) {
        SCOPED_TRACE(c.verdict);
        auto p = probe({"connect", "127.0.0.1", listener.port()});
        const Request r = nextRequest();
        ASSERT_FALSE(r.id.empty()) << host->log();
        EXPECT_EQ(r.pid, p->pid()) << "the request names the program that connects";
        EXPECT_EQ(std::to_string(r.port), listener.port());
        EXPECT_EQ(p->line(1500), "") << "the connect went through before the answer";
        std::string seen;
        answerUntil(r.id, c.verdict, [&] {
            seen = p->line(100);
            return !seen.empty();
        });
        EXPECT_EQ(seen, c.seen) << host->log();
    }
    EXPECT_EQ(listener.accepted(), 1);
}

TEST_F(SystemWide, AnUploadedRuleDecidesWithoutAsking)
{
    Listener listener;
    ASSERT_EQ(daemon->ask("upload allow out " + listener.port()), "upload 0x0");
    auto allowed = probe({"connect", "127.0.0.1", listener.port()});
    std::string seen;
    std::set<std::string> answered;
    allowOthersUntil(answered, [&] { return !(seen = allowed->line(100)).empty(); });
    EXPECT_EQ(seen, "connect OK");
    ASSERT_EQ(daemon->ask("upload deny out " + listener.port()), "upload 0x0");
    EXPECT_EQ(probe({"connect", "127.0.0.1", listener.port()})->line(), "connect ERR Connection refused");
    EXPECT_EQ(daemon->ask("pending"), "pending 0");
}

// The sender's side asks and waits; the receiver's side is let in by its rule (a first incoming datagram
// that no rule allows is refused and its request only shown: nothing waits for that answer).
// UDP-Lite (open to every user) is decided as UDP.
TEST_F(SystemWide, AFirstDatagramIsHeldUntilTheAnswerAndFollowsIt)
{
    struct Case {
        const char* name;
        int protocol;
        const char* verdict;
    };
    for (const Case& c : {Case{"UDP allowed", IPPROTO_UDP, "1"}, Case{"UDP denied", IPPROTO_UDP, "2"},
                          Case{"UDP-Lite allowed", IPPROTO_UDPLITE, "1"}, Case{"UDP-Lite denied", IPPROTO_UDPLITE, "2"}}) {
        SCOPED_TRACE(c.name);
        const char* verdict = c.verdict;
        Receiver receiver(c.protocol);
        auto p = std::make_unique<DatagramSender>(uint16_t(std::stoi(receiver.port())), c.protocol);
        const Request r = nextRequest();
        ASSERT_FALSE(r.id.empty()) << host->log();
        EXPECT_EQ(r.pid, p->pid());
        EXPECT_EQ(std::to_string(r.port), receiver.port());
        ASSERT_EQ(daemon->ask("upload allow in " + receiver.port()), "upload 0x0");
        EXPECT_FALSE(receiver.received(500)) << "the datagram went through before the answer";
        EXPECT_EQ(daemon->ask("reply " + r.id + " " + verdict), "reply 0x0");
        EXPECT_EQ(receiver.received(5000), std::string(verdict) == "1") << host->log();
        EXPECT_EQ(daemon->ask("pending"), "pending 0");
    }
}

// A connection is decided for the program that made its call, whatever holds the socket by the time its first
// packet is seen. A child connects and at once executes a program that has an allow rule, keeping the socket,
// a copy of which its parent holds: the rule of the child's own program refuses it, round after round.
TEST_F(SystemWide, AConnectJustBeforeAnExecIsDecidedForTheProgramThatMadeIt)
{
    Listener listener;
    const std::string port = listener.port();
    const std::string allowed = allowedProbe(port);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(Program({allowed, "connect", "127.0.0.1", port}).line(), "connect OK") << "the allowed program's own";
    EXPECT_EQ(probe({"race", "200", "127.0.0.1", port, allowed, "wait"})->line(), "race 0 of 200") << host->log();
    EXPECT_EQ(listener.accepted(), 1);
    EXPECT_EQ(daemon->ask("pending"), "pending 0");
}

// A socket that an allowed program lends to another (keeping its own copy) is decided, when the other connects
// it, for the other.
TEST_F(SystemWide, ALentSocketIsDecidedForTheProgramThatConnectsIt)
{
    Listener listener;
    const std::string port = listener.port();
    const std::string allowed = allowedProbe(port);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(Program({allowed, "lend", allowed, "connect-received", "127.0.0.1", port}).line(), "connect OK")
        << "lent to a program that is allowed itself";
    EXPECT_EQ(Program({allowed, "lend", kProbe, "connect-received", "127.0.0.1", port}).line(),
              "connect ERR Connection refused")
        << host->log();
    EXPECT_EQ(listener.accepted(), 1);
}

TEST_F(SystemWide, AHeldConnectionHoldsNoOther)
{
    Listener held, free;
    ASSERT_EQ(daemon->ask("upload allow out " + free.port()), "upload 0x0");
    auto first = probe({"connect", "127.0.0.1", held.port()});
    const Request r = nextRequest();
    ASSERT_FALSE(r.id.empty()) << host->log();
    std::string seen;
    auto second = probe({"connect", "127.0.0.1", free.port()});
    std::set<std::string> answered{r.id};
    allowOthersUntil(answered, [&] { return !(seen = second->line(100)).empty(); });
    EXPECT_EQ(seen, "connect OK") << "a connection waited for another one's answer";
    EXPECT_EQ(first->line(100), "") << "the held connect did not wait";
    answerUntil(r.id, "2", [&] {
        seen = first->line(100);
        return !seen.empty();
    });
    EXPECT_EQ(seen, "connect ERR Connection refused");
}

// While a program's datagram flow waits for an answer (it sends again and again, as a resolver does), a new
// program's connect is asked about, is let through by the answer, and the next new program is asked about too:
// the flow's datagrams join its first one's decision (one question, one of the user's decisions under way)
// rather than each taking one until the user's further packets go unasked and undecided.
TEST_F(SystemWide, WhileAFlowWaitsANewProgramIsAskedAndAllowedAndSoIsTheNext)
{
    Receiver receiver;
    Listener listener;
    const uint32_t before = queuedSoFar(3);
    DatagramSender flow(uint16_t(std::stoi(receiver.port())), IPPROTO_UDP, true);
    ASSERT_EQ(nextRequest().pid, flow.pid()) << host->log();
    // More datagrams than the user's share of decisions under way.
    ASSERT_TRUE(eventually([&] { return queuedSoFar(3) - before > 100; })) << "the flow's datagrams were not queued";
    EXPECT_EQ(daemon->ask("count"), "count 1") << "the flow's datagrams were asked about one by one";
    for (const char* program : {"first", "second"}) {
        SCOPED_TRACE(program);
        auto p = probe({"connect", "127.0.0.1", listener.port()});
        Request r;
        for (int i = 0; i < 200 && r.pid != p->pid(); ++i)
            r = nextRequest();
        ASSERT_EQ(r.pid, p->pid()) << "the program was not asked about: " << host->log();
        EXPECT_EQ(daemon->ask("reply " + r.id + " 1"), "reply 0x0");
        // The listener's side asks too (the flow's question stays unanswered).
        std::set<std::string> answered;
        std::string seen;
        for (int i = 0; i < 200 && (seen = p->line(100)).empty();) {
            const Request other = nextRequest();
            if (other.pid == getpid() && answered.insert(other.id).second)
                EXPECT_EQ(daemon->ask("reply " + other.id + " 1"), "reply 0x0");
            else
                ++i;
        }
        EXPECT_EQ(seen, "connect OK") << host->log();
    }
    EXPECT_EQ(listener.accepted(), 2);
    EXPECT_FALSE(receiver.received(0)) << "a datagram of the flow passed unanswered";
}

// A host that stops while a connection is held ends without waiting for the answer; with its rules gone, the
// connection's next attempt goes through.
TEST_F(SystemWide, AHostThatStopsLeavesNoConnectionHeld)
{
    Listener listener;
    auto p = probe({"connect", "127.0.0.1", listener.port()});
    const Request r = nextRequest();
    ASSERT_FALSE(r.id.empty()) << host->log();
    host.reset(); // SIGTERM, and waits for the host's end (the daemon stays: nobody answers)
    EXPECT_EQ(p->line(), "connect OK");
    EXPECT_EQ(rulesOf("mangle").find("FERROWALL"), std::string::npos);
}

// Raw sockets of root stand in for the programs of other protocols (a ping socket sends the same echo): what
// the filters cannot decide is refused (here seen as the port unreachable message of the refusal), not let
// through.
TEST_F(SystemWide, PingAndOtherProtocolsAreRefused)
{
    struct Case {
        const char* name;
        int family;
        int protocol;
    };
    const Case cases[] = {
        {"ICMP echo", AF_INET, IPPROTO_ICMP},
        {"ICMPv6 echo", AF_INET6, IPPROTO_ICMPV6},
        {"SCTP", AF_INET, IPPROTO_SCTP},
        {"IPv6 protocol 253", AF_INET6, 253},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool v6 = c.family == AF_INET6;
        const int icmp = v6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
        const int sender = socket(c.family, SOCK_RAW | SOCK_CLOEXEC, c.protocol);
        const int errors = c.protocol == icmp ? sender : socket(c.family, SOCK_RAW | SOCK_CLOEXEC, icmp);
        ASSERT_GE(sender, 0) << std::strerror(errno);
        ASSERT_GE(errors, 0) << std::strerror(errno);
        Bytes payload{0, 0, 0, 0, 0x12, 0x34, 0, 1, 'f', 'i', 'r', 's', 't'};
        if (c.protocol == IPPROTO_SCTP) {
            // An association's first packet (an INIT chunk), which the machine's connection tracking follows, so
            // that the refusal's error message belongs to it (errors of nothing tracked do not pass).
            payload = Bytes(32, 0);
            put16(payload, 0, 40000);
            put16(payload, 2, 9);
            payload[12] = 1; // INIT
            put16(payload, 14, 20);
            payload[16] = 0x12; // initiate tag
            payload[20] = 0x01; // window
            put16(payload, 24, 1); // outbound streams
            put16(payload, 26, 1); // inbound streams
            payload[28] = 0x05; // initial sequence number
        } else if (c.protocol == IPPROTO_ICMP) {
            payload[0] = ICMP_ECHO;
            put16(payload, 2, checksum(payload.data(), payload.size()));
        } else if (c.protocol == IPPROTO_ICMPV6) {
            payload[0] = ICMP6_ECHO_REQUEST; // the kernel fills in the checksum
        } else if (c.family == AF_INET6) {
            // A checksum over the pseudo header, as the refusal checks before it answers an unknown protocol.
            uint32_t sum = 1 + 1 + uint32_t(payload.size()) + uint32_t(c.protocol); // ::1, ::1, length, protocol
            put16(payload, 2, checksum(payload.data(), payload.size(), sum));
        }
        sockaddr_storage to{};
        socklen_t toLength;
        if (v6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            toLength = sizeof *in6;
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&to);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            toLength = sizeof *in;
        }
        ASSERT_EQ(sendto(sender, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), toLength),
                  ssize_t(payload.size()))
            << std::strerror(errno);
        // IPv4 raw sockets read the IP header too, IPv6 ones only what follows it.
        std::string seen;
        for (int waited = 0; seen.empty() && waited < 10000; waited += 100) {
            pollfd p[2] = {{errors, POLLIN, 0}, {sender, POLLIN, 0}};
            if (poll(p, errors == sender ? 1 : 2, 100) <= 0)
                continue;
            uint8_t b[2048];
            if (p[0].revents & POLLIN) {
                const ssize_t n = recv(errors, b, sizeof b, 0);
                const size_t at = v6 ? 0 : size_t(b[0] & 0x0f) * 4;
                if (n <= ssize_t(at))
                    continue;
                const uint8_t type = b[at];
                if (type == (v6 ? ICMP6_DST_UNREACH : ICMP_DEST_UNREACH))
                    seen = "refused";
                else if (type == (v6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY))
                    seen = "answered";
                else if (type == (v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO))
                    seen = "delivered";
            } else if (errors != sender && (p[1].revents & POLLIN) && recv(sender, b, sizeof b, 0) > 0) {
                seen = "delivered";
            }
        }
        EXPECT_EQ(seen, "refused");
        if (errors != sender)
            close(errors);
        close(sender);
    }
}

// A remote host's SYN behind a chain of IPv6 extension headers, however long, reaches the listener only as the
// filters decide it, as a plain SYN does: the daemon is asked, and after its "deny" the listener never answers
// the remote host with a SYN-ACK (the extension drops a denied incoming connection without a word).
TEST_F(SystemWide, ARemoteSynBehindALongIPv6ExtensionChainIsDecided)
{
    RemoteLink link;
    if (!link.why().empty())
        GTEST_SKIP() << link.why();
    uint16_t port = 0;
    const int listener = listenOnAnyIPv6Address(&port);
    ASSERT_GE(listener, 0) << std::strerror(errno);
    struct Case {
        const char* name;
        std::vector<uint8_t> chain;
        uint16_t sourcePort;
    };
    std::vector<uint8_t> long_(1, IPPROTO_HOPOPTS);
    long_.insert(long_.end(), 20, IPPROTO_DSTOPTS);
    const Case cases[] = {
        {"no extension header", {}, 41000},
        {"nine destination options", std::vector<uint8_t>(9, IPPROTO_DSTOPTS), 41001},
        {"hop-by-hop and twenty destination options", long_, 41002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes syn = ipv6Syn("fd00:f::2", "fd00:f::1", c.sourcePort, port, c.chain);
        bool asked = false;
        int afterAnswer = 0;
        int waited = 0;
        // Until a reply comes, or for a second after the answer (a SYN-ACK would follow the verdict at once).
        // The SYN is sent again every second until then, as the remote host's TCP would.
        const int flags = link.tcpReply(port, c.sourcePort, [&] {
            if (asked)
                return (afterAnswer += 100) > 1000;
            if (waited % 1000 == 0)
                link.send(syn);
            if ((waited += 100) > 20000)
                return true;
            if (daemon->ask("pending") == "pending 1") {
                const Request r = nextRequest();
                EXPECT_EQ(daemon->ask("reply " + r.id + " 2"), "reply 0x0");
                asked = true;
            }
            return false;
        });
        EXPECT_TRUE(asked) << "the connection was not decided";
        EXPECT_FALSE(flags != -1 && (flags & 0x02)) << "the listener took the connection";
    }
    close(listener);
}

// A remote host's connections held for an answer (nobody answers) count against that host's own share, not
// against the share of the listener's owner: while a hundred of them wait, root's connection that a rule
// allows, out of root's socket and into root's listener, is decided at once.
TEST_F(SystemWide, ARemoteHostsHeldConnectionsLeaveLocalUsersDecided)
{
    RemoteLink link;
    if (!link.why().empty())
        GTEST_SKIP() << link.why();
    uint16_t port = 0;
    const int listener = listenOnAnyIPv6Address(&port);
    ASSERT_GE(listener, 0) << std::strerror(errno);
    Listener allowed;
    ASSERT_EQ(daemon->ask("upload allow both " + allowed.port()), "upload 0x0");
    // Root's connection comes after the remote host's in the queue (which is read in order): its packets are
    // counted in before root connects.
    const uint32_t before = queuedSoFar(3);
    for (int i = 0; i < 100; ++i)
        link.send(ipv6Syn("fd00:f::2", "fd00:f::1", uint16_t(42000 + i), port, {}));
    ASSERT_TRUE(eventually([&] { return queuedSoFar(3) - before >= 100; })) << "the remote host's SYNs were not queued";
    ASSERT_TRUE(eventually([&] { return daemon->ask("pending") == "pending 1"; }))
        << "the remote host's connections do not wait for answers: " << host->log();
    auto root = probe({"connect", "127.0.0.1", allowed.port()});
    EXPECT_EQ(root->line(15000), "connect OK") << "root's connection waited behind a remote host's";
    EXPECT_TRUE(eventually([&] { return allowed.accepted() == 1; }));
    close(listener);
}

// 64 forged IPv4 sources, one in each of 64 networks, each with more connections held for an answer than its
// share, take the share of all remote hosts. Nobody else is dropped for it: a peer whose connections a rule
// allows is answered during the flood and after it, and a host beyond the whole share that no rule decides is
// refused unasked (no request besides the held ones).
TEST_F(SystemWide, ForgedSourcesThatTakeTheRemoteShareLeaveAnAllowedPeerAnswered)
{
    RemoteLink link;
    if (!link.why().empty())
        GTEST_SKIP() << link.why();
    ASSERT_TRUE(link.routeIPv4("10.0.0.0", 8)) << std::strerror(errno);
    const std::string local = "10.251.0.1";
    Listener held(local), allowed(local);
    const uint16_t heldPort = uint16_t(std::stoi(held.port())), allowedPort = uint16_t(std::stoi(allowed.port()));
    ASSERT_EQ(daemon->ask("upload allow in " + allowed.port() + " 10.251.0.2"), "upload 0x0");
    constexpr int kSources = 64, kPerSource = 17; // one beyond each host's share
    const uint32_t before = queuedSoFar(3);
    for (int source = 0; source < kSources; ++source) {
        const std::string from = "10." + std::to_string(100 + source) + ".0.2";
        for (int i = 0; i < kPerSource; ++i)
            link.send(ipv4Segment(from.c_str(), "10.251.0.1", uint16_t(20000 + i), heldPort, 0x02));
    }
    ASSERT_TRUE(eventually([&] { return queuedSoFar(3) - before >= uint32_t(kSources * kPerSource); }))
        << "the forged SYNs were not queued";
    ASSERT_TRUE(eventually([&] { return daemon->ask("count") == "count 1024"; }))
        << daemon->ask("count") << host->log();

    // A host beyond the whole share, to a port no rule decides, then the allowed peer: the queue is read in
    // order, so the first is decided by the time the second is answered.
    link.send(ipv4Segment("10.200.0.2", "10.251.0.1", 30000, heldPort, 0x02));
    for (const uint16_t port : {50000, 50001}) {
        SCOPED_TRACE(port);
        link.send(ipv4Segment("10.251.0.2", "10.251.0.1", port, allowedPort, 0x02));
        const auto seen =
            link.packetsUntil([&](const Bytes& b) { return ipv4TcpFlags(b, allowedPort, port) != -1; }, 5000);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(ipv4TcpFlags(seen.back(), allowedPort, port), 0x12) << "no SYN-ACK for the allowed peer";
        EXPECT_EQ(daemon->ask("count"), "count 1024") << "a host beyond the share was asked about";
    }
}

// Root's raw sockets stand in for a program with CAP_NET_RAW that would carry data in TCP segments without a
// SYN, which open no connection: none reaches the far end, out or in, neither alone nor after an empty segment
// has gone out (which passes, and which conntrack would take for the start of a connection). A connection
// that was decided carries data both ways as ever.
TEST_F(SystemWide, TcpSegmentsWithoutASynCarryNoDataOfAnUndecidedConnection)
{
    RemoteLink link;
    if (!link.why().empty())
        GTEST_SKIP() << link.why();
    const int out = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    const int in = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_TCP); // sees every TCP segment delivered here
    ASSERT_GE(out, 0) << std::strerror(errno);
    ASSERT_GE(in, 0) << std::strerror(errno);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    inet_pton(AF_INET, "10.251.0.2", &remote.sin_addr);
    auto sendOut = [&](uint16_t from, uint16_t to, uint8_t flags, const std::string& data) {
        const Bytes b = ipv4Segment("10.251.0.1", "10.251.0.2", from, to, flags, data);
        return sendto(out, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    };
    // The first segment of a connection made by an empty ACK may only pass once the tun device's address is
    // usable; it is what the namespace sends first.
    ssize_t sent = -1;
    for (int i = 0; i < 100 && (sent = sendOut(40005, 40006, 0x10, "")) < 0 && errno == EADDRNOTAVAIL; ++i)
        link.awaitTraffic(100);
    ASSERT_GT(sent, 0) << std::strerror(errno);
    std::vector<Bytes> toRemote =
        link.packetsUntil([](const Bytes& b) { return ipv4TcpFlags(b, 40005, 40006) != -1; });
    ASSERT_FALSE(toRemote.empty());
    ASSERT_EQ(ipv4TcpFlags(toRemote.back(), 40005, 40006), 0x10) << "an empty ACK did not pass";

    // Coming in: alone, and as the reply on the empty ACK's connection; an empty ACK ends the watch.
    link.send(ipv4Segment("10.251.0.2", "10.251.0.1", 40003, 40004, 0x18, "leak-in"));
    link.send(ipv4Segment("10.251.0.2", "10.251.0.1", 40006, 40005, 0x18, "leak-reply-in"));
    link.send(ipv4Segment("10.251.0.2", "10.251.0.1", 40098, 40097, 0x10));
    std::vector<std::string> arrived;
    for (int waited = 0; waited < 10000;) {
        pollfd p{in, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            waited += 100;
            continue;
        }
        Bytes b(65536);
        b.resize(size_t(std::max<ssize_t>(recv(in, b.data(), b.size(), 0), 0)));
        if (ipv4TcpFlags(b, 40098, 40097) != -1) {
            arrived.push_back("end");
            break;
        }
        for (const char* marker : {"leak-in", "leak-reply-in"})
            if (carries(b, marker))
                arrived.push_back(marker);
    }
    EXPECT_EQ(arrived, std::vector<std::string>{"end"});

    // Going out: alone, and on the connection that has now seen a reply (a refused segment may fail at once, or
    // later: either way it must not arrive); an empty ACK ends the watch.
    sendOut(40001, 40002, 0x18, "leak-out");
    sendOut(40005, 40006, 0x18, "leak-reply-out");
    EXPECT_GT(sendOut(40099, 40100, 0x10, ""), 0) << std::strerror(errno);
    toRemote = link.packetsUntil([](const Bytes& b) { return ipv4TcpFlags(b, 40099, 40100) != -1; });
    ASSERT_FALSE(toRemote.empty());
    EXPECT_NE(ipv4TcpFlags(toRemote.back(), 40099, 40100), -1) << "the end of the watch did not pass";
    for (const Bytes& b : toRemote)
        for (const char* marker : {"leak-out", "leak-reply-out"})
            EXPECT_FALSE(carries(b, marker)) << marker;
    close(out);
    close(in);

    // A decided connection (a rule allows it both ways on loopback) carries data both ways.
    sockaddr_in a;
    const int listener = listenOnLoopback(&a);
    ASSERT_GE(listener, 0) << std::strerror(errno);
    ASSERT_EQ(daemon->ask("upload allow both " + std::to_string(ntohs(a.sin_port))), "upload 0x0");
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0) << std::strerror(errno);
    const std::string block(256 * 1024, 'x');
    for (const auto& [from, to] : {std::pair{client, server}, std::pair{server, client}}) {
        std::thread writer([&, from] { EXPECT_EQ(write(from, block.data(), block.size()), ssize_t(block.size())); });
        size_t received = 0;
        char buffer[65536];
        for (ssize_t n; received < block.size() && (n = read(to, buffer, sizeof buffer)) > 0;)
            received += size_t(n);
        writer.join();
        EXPECT_EQ(received, block.size());
    }
    close(client);
    close(server);
    close(listener);
}

// Root's raw sockets stand in for a program with CAP_NET_RAW that would carry data to a remote host in the
// link's control messages or in protocols the filters do not decide: none of them reaches the remote host. A
// neighbour solicitation as IPv6 sends it (hop limit 255, to a solicited-node group) still goes, and ends the
// watch: whatever was let through before it has arrived by then.
TEST_F(SystemWide, ControlMessagesAndOtherProtocolsCarryNoDataOut)
{
    RemoteLink link;
    if (!link.why().empty())
        GTEST_SKIP() << link.why();
    struct Case {
        const char* marker;
        int family;
        int protocol;
        uint8_t type;   // the first byte of the message (ICMP, IGMP, ICMPv6 type), 0 for others
        const char* to;
        int hops;       // TTL or hop limit
    };
    const Case cases[] = {
        {"leak-esp4", AF_INET, IPPROTO_ESP, 0, "10.251.0.2", 64},
        {"leak-ah4", AF_INET, IPPROTO_AH, 0, "10.251.0.2", 64},
        {"leak-igmp-host", AF_INET, IPPROTO_IGMP, 0x16, "10.251.0.2", 1},
        {"leak-igmp-travel", AF_INET, IPPROTO_IGMP, 0x16, "239.1.2.3", 8},
        {"leak-unreachable4", AF_INET, IPPROTO_ICMP, 3, "10.251.0.2", 64},
        {"leak-time-exceeded", AF_INET, IPPROTO_ICMP, 11, "10.251.0.2", 64},
        {"leak-parameter", AF_INET, IPPROTO_ICMP, 12, "10.251.0.2", 64},
        {"leak-esp6", AF_INET6, IPPROTO_ESP, 0, "fd00:f::2", 64},
        {"leak-unreachable6", AF_INET6, IPPROTO_ICMPV6, 1, "fd00:f::2", 64},
        {"leak-too-big6", AF_INET6, IPPROTO_ICMPV6, 2, "fd00:f::2", 64},
        {"leak-exceeded6", AF_INET6, IPPROTO_ICMPV6, 3, "fd00:f::2", 64},
        {"leak-solicit-travel", AF_INET6, IPPROTO_ICMPV6, 135, "fd00:f::2", 64},
        {"leak-advert-unicast", AF_INET6, IPPROTO_ICMPV6, 136, "fd00:f::2", 255},
        {"leak-router-advert", AF_INET6, IPPROTO_ICMPV6, 134, "fd00:f::2", 255},
        {"leak-listener-unicast", AF_INET6, IPPROTO_ICMPV6, 143, "fd00:f::2", 1},
        {"leak-listener-travel", AF_INET6, IPPROTO_ICMPV6, 131, "ff0e::1234", 8},
        {"end-solicit", AF_INET6, IPPROTO_ICMPV6, 135, "ff02::1:ff00:2", 255},
    };
    std::vector<std::string> markers;
    // Sends the case's message from a raw socket of its own; sendto's result.
    auto send = [&](const Case& c) -> ssize_t {
        const int fd = socket(c.family, SOCK_RAW | SOCK_CLOEXEC, c.protocol);
        if (fd < 0)
            return -1;
        const unsigned index = link.index();
        if (c.family == AF_INET) {
            const int ttl = c.hops;
            setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
            ip_mreqn via{};
            via.imr_ifindex = int(index);
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
        } else {
            const int hops = c.hops;
            setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops);
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
        }
        // The message's header (type, code 0, a checksum the kernel fills in for ICMPv6), then the data.
        Bytes message(8, 0);
        message[0] = c.type;
        message.insert(message.end(), c.marker, c.marker + std::strlen(c.marker));
        if (c.protocol == IPPROTO_ICMP || c.protocol == IPPROTO_IGMP)
            put16(message, 2, checksum(message.data(), message.size()));
        sockaddr_storage to{};
        socklen_t toLength;
        if (c.family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&to);
            in->sin_family = AF_INET;
            inet_pton(AF_INET, c.to, &in->sin_addr);
            toLength = sizeof *in;
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
            in6->sin6_family = AF_INET6;
            inet_pton(AF_INET6, c.to, &in6->sin6_addr);
            in6->sin6_scope_id = index;
            toLength = sizeof *in6;
        }
        const ssize_t sent = sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), toLength);
        const int error = errno;
        close(fd);
        errno = error;
        return sent;
    };
    // The namespace can send to the link once the tun device's address is usable: the last case's solicitation
    // gets through first (each try waits for traffic on the link a moment).
    const Case ready{"ready-solicit", AF_INET6, IPPROTO_ICMPV6, 135, "ff02::1:ff00:2", 255};
    ssize_t sent = -1;
    for (int i = 0; i < 100 && (sent = send(ready)) < 0 && errno == EADDRNOTAVAIL; ++i)
        link.awaitTraffic(100);
    ASSERT_GT(sent, 0) << std::strerror(errno);
    ASSERT_EQ(link.markersUntil("ready-solicit", {"ready-solicit"}), std::vector<std::string>{"ready-solicit"})
        << host->log();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        markers.push_back(c.marker);
        // A refused message may fail here (the refusal answers at once) or later: either way it must not arrive.
        sent = send(c);
        if (sent < 0)
            EXPECT_NE(errno, EADDRNOTAVAIL) << "not sent at all";
        if (std::string(c.marker) == "end-solicit")
            EXPECT_GT(sent, 0) << std::strerror(errno);
    }
    EXPECT_EQ(link.markersUntil("end-solicit", markers), std::vector<std::string>{"end-solicit"}) << host->log();
}

// Before the extension is loaded nothing decides: a connection is refused, not let through; once it is loaded,
// connections are decided as usual.
class SystemWideWithoutExtension : public SystemWide {
protected:
    void SetUp() override { startHost(false); }
};

TEST_F(SystemWideWithoutExtension, NothingPassesBeforeTheExtensionIsLoaded)
{
    Listener listener;
    EXPECT_EQ(probe({"connect", "127.0.0.1", listener.port()})->line(), "connect ERR Connection refused");
    loadExtension();
    ASSERT_FALSE(HasFatalFailure());
    auto p = probe({"connect", "127.0.0.1", listener.port()});
    const Request r = nextRequest();
    ASSERT_FALSE(r.id.empty()) << host->log();
    std::string seen;
    answerUntil(r.id, "1", [&] { return !(seen = p->line(100)).empty(); });
    EXPECT_EQ(seen, "connect OK") << host->log();
    EXPECT_TRUE(eventually([&] { return listener.accepted() == 1; }));
}

// A host that is killed (not stopped) leaves its rules: with nobody reading the queue the kernel drops what it
// would queue, so nothing passes undecided. The next start replaces the rules and decides again.
TEST_F(SystemWide, AKilledHostLeavesTrafficRefusedUntilTheNextStart)
{
    Listener listener;
    const pid_t pid = hostPid();
    ASSERT_GT(pid, 0) << host->log();
    daemon.reset();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return !host->alive(); }));
    EXPECT_NE(probe({"connect", "127.0.0.1", listener.port()})->line(1500), "connect OK")
        << "a connection went through while nobody decided";
    EXPECT_EQ(listener.accepted(), 0);
    EXPECT_NE(rulesOf("mangle").find("-A OUTPUT -j FERROWALL-QUEUE"), std::string::npos);

    host.reset();
    startHost(true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(IsSkipped());
    const std::string mangle = rulesOf("mangle");
    EXPECT_EQ(mangle.find("-A OUTPUT -j FERROWALL-QUEUE"), mangle.rfind("-A OUTPUT -j FERROWALL-QUEUE")) << mangle;
    auto p = probe({"connect", "127.0.0.1", listener.port()});
    const Request r = nextRequest();
    ASSERT_FALSE(r.id.empty()) << host->log();
    EXPECT_EQ(r.pid, p->pid());
    std::string seen;
    answerUntil(r.id, "1", [&] { return !(seen = p->line(100)).empty(); });
    EXPECT_EQ(seen, "connect OK") << host->log();
}

// One user's connections that wait for answers take no more than that user's share of the queue and of the
// receivers: while "nobody" has more connections held than the queue and the receivers could hold, root's
// connection to a listener that a rule allows is decided at once.
TEST_F(SystemWide, OneUsersHeldConnectionsLeaveOthersDecided)
{
    Listener held, allowed;
    ASSERT_EQ(daemon->ask("upload allow both " + allowed.port()), "upload 0x0");
    constexpr int kConnections = 4200;
    int ready[2], end[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(end, O_CLOEXEC), 0);
    const uint16_t heldPort = uint16_t(std::stoi(held.port()));
    const pid_t child = fork();
    if (child == 0) {
        close(end[1]);
        const rlimit files{kConnections + 64, kConnections + 64};
        if (setrlimit(RLIMIT_NOFILE, &files) != 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
            setuid(65534) != 0)
            _exit(1);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(heldPort);
        for (int i = 0; i < kConnections; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0 || (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS))
                _exit(2);
        }
        [[maybe_unused]] ssize_t n = write(ready[1], "r", 1);
        char c;
        n = read(end[0], &c, 1); // until the test ends it
        _exit(0);
    }
    close(ready[1]);
    close(end[0]);
    pollfd p{ready[0], POLLIN, 0};
    char c = 0;
    ASSERT_TRUE(poll(&p, 1, 60000) == 1 && read(ready[0], &c, 1) == 1) << "the other user could not connect";
    EXPECT_EQ(daemon->ask("pending"), "pending 1") << "the other user's connections wait for answers";
    auto root = probe({"connect", "127.0.0.1", allowed.port()});
    EXPECT_EQ(root->line(20000), "connect OK") << "root's connection waited behind another user's";
    close(end[1]);
    close(ready[0]);
    waitpid(child, nullptr, 0);
}

// A host started after a connection was made: conntrack does not know the connection (here it was not tracked
// when it was made; on a machine where conntrack ran already it would be, and would keep working), so its
// next segment with data is of no decided connection and refused with a reset: the program sees the
// connection reset, the far end gets nothing.
class SystemWideStartedLater : public SystemWide {
protected:
    void SetUp() override
    {
        if (const std::string why = privateNetwork(); !why.empty())
            GTEST_SKIP() << why;
    }
};

TEST_F(SystemWideStartedLater, AConnectionOlderThanTheRulesCarriesNoMoreData)
{
    sockaddr_in a;
    const int listener = listenOnLoopback(&a);
    ASSERT_GE(listener, 0) << std::strerror(errno);
    const std::string port = std::to_string(ntohs(a.sin_port));
    const std::vector<std::vector<std::string>> untracked = {{"--dport", port}, {"--sport", port}};
    for (const auto& match : untracked)
        ASSERT_EQ(run({"/usr/sbin/iptables", "-w", "-t", "raw", "-A", "OUTPUT", "-p", "tcp", match[0], match[1], "-j",
                       "CT", "--notrack"}),
                  0);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0) << std::strerror(errno);
    for (const auto& match : untracked)
        EXPECT_EQ(run({"/usr/sbin/iptables", "-w", "-t", "raw", "-D", "OUTPUT", "-p", "tcp", match[0], match[1], "-j",
                       "CT", "--notrack"}),
                  0);

    startHost(true);
    ASSERT_FALSE(HasFatalFailure());
    if (IsSkipped())
        return;
    ASSERT_EQ(write(client, "old", 3), 3);
    pollfd p{client, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "the connection was neither reset nor answered";
    char buffer[16];
    EXPECT_EQ(recv(client, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_EQ(recv(server, buffer, sizeof buffer, MSG_DONTWAIT), -1) << "the far end got the data";
    close(client);
    close(server);
    close(listener);
}

// The rules go with the host, and a host that starts removes what a crashed one left behind.
// Who makes an outgoing call is recorded by the kernel (BPF programs attached to the cgroup v2 hierarchy): a
// host that finds no cgroup v2 hierarchy mounted (a fresh /sys, as under `ip netns exec`) mounts one of its
// own and records all the same; one that cannot record (here switched off) cannot know who makes a call,
// refuses every outgoing connection and says so as a warning.
class SystemWideStartedAs : public SystemWide {
protected:
    void SetUp() override {}
    void TearDown() override
    {
        SystemWide::TearDown();
        unsetenv("FERROWALL_SOCKET_RECORDER");
    }
};

TEST_F(SystemWideStartedAs, RecordsCallsWithoutAVisibleCgroupHierarchyAndRefusesWithoutRecords)
{
    struct Case {
        const char* name;
        HostRights rights;
        const char* recorder; // FERROWALL_SOCKET_RECORDER, or null
        const char* logged;
        const char* seen;
    };
    const Case cases[] = {
        {"no cgroup v2 hierarchy mounted", HostRights::WithoutCgroupHierarchy, nullptr,
         "from the BPF socket recorder, through a cgroup v2 mount of its own", "connect OK"},
        {"no recorder", HostRights::All, "off", "WARNING: no BPF socket recorder (switched off)",
         "connect ERR Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.recorder)
            setenv("FERROWALL_SOCKET_RECORDER", c.recorder, 1);
        startHost(true, c.rights);
        if (IsSkipped() || HasFatalFailure())
            return;
        Listener listener;
        ASSERT_EQ(daemon->ask("rules allow out " + listener.port() + "; allow in " + listener.port()), "rules 0x0");
        EXPECT_NE(host->log().find(c.logged), std::string::npos) << host->log();
        EXPECT_EQ(probe({"connect", "127.0.0.1", listener.port()})->line(), c.seen) << host->log();
        SystemWide::TearDown();
        unsetenv("FERROWALL_SOCKET_RECORDER");
    }
}

TEST(SystemWideRules, GoWithTheHostAndAreTidiedAtTheNextStart)
{
    if (const std::string why = privateNetwork(); !why.empty())
        GTEST_SKIP() << why;
    // What a crashed host would have left: the chain and a jump to it.
    ASSERT_EQ(run({"/usr/sbin/iptables", "-w", "-t", "mangle", "-N", "FERROWALL-QUEUE"}), 0);
    ASSERT_EQ(run({"/usr/sbin/iptables", "-w", "-t", "mangle", "-A", "OUTPUT", "-j", "FERROWALL-QUEUE"}), 0);
    {
        Host host("systemwide-rules", {"--system-wide"});
        ASSERT_TRUE(host.running());
        ASSERT_TRUE(eventually([&] { return host.log().find("system-wide driver on netfilter queue 0") != std::string::npos; }))
            << host.log();
        const std::string mangle = rulesOf("mangle");
        // Policies, chain, jumps; the chain's rules: what passes unqueued or is refused unqueued, the refusal
        // mark, the queue.
        EXPECT_EQ(std::count(mangle.begin(), mangle.end(), '\n'), 5 + 1 + 2 + 4 + 1 + 1) << mangle;
        EXPECT_NE(mangle.find("-A FERROWALL-QUEUE -j NFQUEUE --queue-num 0\n"), std::string::npos) << mangle;
        EXPECT_EQ(mangle.find("bypass"), std::string::npos) << "traffic would pass while nobody reads the queue";
        EXPECT_NE(rulesOf("filter").find("-A OUTPUT -m mark --mark 0x40000000/0x40000000 -j FERROWALL-REFUSE"),
                  std::string::npos);
    }
    EXPECT_EQ(rulesOf("mangle").find("FERROWALL"), std::string::npos) << rulesOf("mangle");
    EXPECT_EQ(rulesOf("filter").find("FERROWALL"), std::string::npos) << rulesOf("filter");
}

} // namespace
