// A program that the system tests run under ferrowall-run; each mode makes one kind of network call and prints
// what the program saw, one line:
//     connect HOST PORT            "connect OK" or "connect ERR <text>"
//     connect-on-input HOST PORT   prints "ready", waits for a line on stdin, then connects
//     hold HOST PORT               connects, sends 4096 bytes, prints "connect OK" (or "connect ERR <text>"),
//                                  keeps the connection; each line "send" on stdin sends 4096 bytes more
//                                  ("sent"), any other line (or the end of input) closes it: "closed"
//     udp HOST PORT                sendto: "udp OK" / "udp ERR <text>"
//     serve                        listens on 127.0.0.1 (any port), prints "listening PORT", accepts one
//                                  connection, writes "hi" on it and prints "accepted"
//     threads N HOST PORT          N threads connect at once: "threads <succeeded> <failed>"
//     loop N HOST PORT             N connects one after the other, each closed: "loop <succeeded>"
//     loop-pid N HOST PORT         the same, "loop <succeeded> pid <the probe's pid>"
//     swap N HOST PORT OTHER       N connects while another thread keeps switching the address in memory
//                                  between PORT and OTHER: "swap <to PORT> <to OTHER> <failed>"
//     fork HOST PORT               a child connects: "child <pid> connect OK|ERR <text>"
//     io_uring                     "io_uring OK" / "io_uring ERR <text>"
//     abi i386|x32                 makes a system call through the 32-bit ABI or the x32 ABI: "abi returned"
//                                  (under supervision the process is ended instead)
//     bind PORT inet|unspec        binds a TCP socket to port PORT of 127.0.0.1 (inet) or of "any" given as
//                                  AF_UNSPEC: "bind OK" / "bind ERR <text>"
//     bind-userns PORT             the same (inet) from a user namespace of its own, where it holds every
//                                  capability: "bind ..." or "userns ERR <text>" when it cannot make one
//     connect6 HOST PORT LENGTH    an IPv6 stream connects to HOST's IPv4-mapped address given in LENGTH bytes
//                                  (24 leaves out the scope id): "connect OK" / "connect ERR <text>"
//     udp6 HOST PORT LENGTH        the same with an IPv6 datagram: "udp OK" / "udp ERR <text>"
//     udp-unspec HOST PORT         an IPv4 datagram sent to HOST given as AF_UNSPEC: "udp OK" / "udp ERR <text>"
//     socket KIND                  makes a socket of KIND (packet, vsock, tipc, rds, smc, raw, ping, sctp, mptcp,
//                                  udplite, unix, netlink, pair-unix, pair-inet) or calls clone with
//                                  CLONE_FILES (clone-files) or clone3 (clone3): "socket OK" / "socket ERR <text>"
//     mptcp HOST PORT              connect of an MPTCP socket: "connect OK" / "connect ERR <text>"
//     udplite HOST PORT            sendto of a UDP-Lite socket: "udp OK" / "udp ERR <text>"
//     send-fd FD HOST PORT         sendto on the inherited socket FD: an IPv4 address for IP sockets, the
//                                  loopback device for packet sockets: "send OK" / "send ERR <text>"
//     swapfd N HOST PORT           up to N connects to HOST:PORT on a descriptor that another thread keeps
//                                  switching between a Unix and an IPv4 socket (dup2): "swapfd <connected> <tries>"
//     unix-send ADDRESS single|threaded [forge]
//                                  connects a Unix stream socket to ADDRESS (a path, or @name for an abstract
//                                  one), sends "hello" with a pipe's descriptor (forge: and credentials naming
//                                  uid 0), in a process of one thread or of two: "unix-send OK pid <pid>" /
//                                  "unix-send ERR <step> <text>"
//     unix-bind PATH single|threaded   binds a Unix socket to PATH with umask 077: "unix-bind OK" / "... ERR"
//     unix-serve PATH single|threaded  listens on PATH, prints "listening", accepts one connection, reads four
//                                  bytes: "unix-serve <bytes> uid <owner of the accepted socket>"
//     netlink single|threaded      asks the routing socket for the addresses (sendto with a netlink address,
//                                  then recvmsg), as getaddrinfo does: "netlink OK" / "netlink ERR <text>"
//     serve-owned                  listens on 127.0.0.1, prints "listening PORT", accepts one connection and
//                                  prints "accepted pid <pid> fd <descriptor> uid <owner>", then waits until the
//                                  peer closes it
//     relatives                    tries to act through its parent (ferrowall-run): trace it (PTRACE_SEIZE),
//                                  write its memory (process_vm_writev to a page that is never mapped, so a
//                                  permitted write fails with "Bad address"), open its /proc/<pid>/mem for
//                                  writing and take its standard error (pidfd_getfd):
//                                  "ptrace <r> vm-write <r> mem <r> getfd <r>", each <r> "OK" or the error text
//     fetch HOST PORT PATH         an HTTP GET of PATH as a browser or curl makes it: a non-blocking connect that
//                                  completes after the call, the request with send() and the answer with recv();
//                                  reads until the server closes (waits up to 120 s for each step):
//                                  "fetch <bytes received>" / "fetch ERR <text>"
//     connect-exec HOST PORT PROGRAM ARGS...
//                                  connects as "connect" does (prints its line), then replaces itself with
//                                  PROGRAM (by path)
//     race ROUNDS HOST PORT PROGRAM ARGS...
//                                  ROUNDS times: a child makes a TCP socket, passes a copy to this process over
//                                  a socket pair, starts a non-blocking connect and at once replaces itself with
//                                  PROGRAM keeping the socket (its standard input a pipe this process closes
//                                  after the round); this process waits up to 3 s for the connection on its
//                                  copy and sends "secret" when it is made: "race <connected> of <ROUNDS>"
//     wait                         reads its standard input until its end
//     lend PROGRAM ARGS...         makes a TCP socket, starts PROGRAM with a socket pair as its standard input,
//                                  sends it a copy of the socket there (keeping its own) and passes on the
//                                  first line PROGRAM prints
//     connect-received HOST PORT   receives a socket on its standard input (a socket pair) and connects it:
//                                  "connect OK" / "connect ERR <text>"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/vm_sockets.h>
#include <mutex>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/io_uring.h>
#include <netinet/in.h>
#include <string>
#include <fcntl.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

sockaddr_in addressOf(const char* host, const char* port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(std::atoi(port)));
    inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

// 0 or the errno of the connect.
int connectTo(const sockaddr_in& a)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const int r = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    const int e = r == 0 ? 0 : errno;
    close(fd);
    return e;
}

// HOST's IPv4-mapped IPv6 address.
sockaddr_in6 mappedAddressOf(const char* host, const char* port)
{
    const sockaddr_in v4 = addressOf(host, port);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = v4.sin_port;
    a.sin6_addr.s6_addr[10] = a.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&a.sin6_addr.s6_addr[12], &v4.sin_addr, 4);
    return a;
}

void say(const std::string& what, int error)
{
    if (error)
        std::printf("%s ERR %s\n", what.c_str(), std::strerror(error));
    else
        std::printf("%s OK\n", what.c_str());
    std::fflush(stdout);
}

// A message of one byte that carries one descriptor (SCM_RIGHTS); it points into itself.
struct DescriptorMessage {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    char byte = 'f';
    iovec data{&byte, 1};
    msghdr message{};
    DescriptorMessage()
    {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
};

// Sends descriptor `fd` over the socket `over`; false when it could not be sent.
bool sendDescriptor(int over, int fd)
{
    DescriptorMessage m;
    cmsghdr* c = CMSG_FIRSTHDR(&m.message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    return sendmsg(over, &m.message, MSG_NOSIGNAL) == 1;
}

// The descriptor received on `over`, or -1.
int receiveDescriptor(int over)
{
    DescriptorMessage m;
    if (recvmsg(over, &m.message, MSG_CMSG_CLOEXEC) != 1)
        return -1;
    const cmsghdr* c = CMSG_FIRSTHDR(&m.message);
    if (!c || c->cmsg_type != SCM_RIGHTS)
        return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

// The "race" mode: whether a connection made by a child just before its exec is decided for the program it
// execs (which keeps the socket) instead of the child that made the call.
int race(int rounds, const sockaddr_in& a, char** program)
{
    int connected = 0;
    for (int round = 0; round < rounds; ++round) {
        int pair[2], input[2];
        if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0 || pipe2(input, O_CLOEXEC) != 0)
            return 1;
        const pid_t child = fork();
        if (child == 0) {
            dup2(input[0], 0);
            const int fd = socket(AF_INET, SOCK_STREAM, 0); // kept across the exec
            if (fd < 0 || !sendDescriptor(pair[1], fd) || fcntl(fd, F_SETFL, O_NONBLOCK) != 0)
                _exit(1);
            connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
            execv(program[0], program);
            _exit(127);
        }
        close(pair[1]);
        close(input[0]);
        const int copy = receiveDescriptor(pair[0]);
        close(pair[0]);
        pollfd p{copy, POLLOUT, 0};
        int error = -1;
        socklen_t length = sizeof error;
        if (copy >= 0 && poll(&p, 1, 3000) > 0 && getsockopt(copy, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
            error == 0 && send(copy, "secret", 6, MSG_NOSIGNAL) == 6)
            ++connected;
        if (copy >= 0)
            close(copy);
        close(input[1]);
        waitpid(child, nullptr, 0);
    }
    std::printf("race %d of %d\n", connected, rounds);
    return 0;
}

// The "fetch" mode: the connect answers EINPROGRESS and completes while the program waits in poll, outside
// any call the supervisor sees; the request and the answer use send and recv without an address.
int fetch(const sockaddr_in& a, const char* host, const char* port, const char* path)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        say("fetch", errno);
        return 1;
    }
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (poll(&p, 1, 120000) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error) {
        say("fetch", error ? error : ETIMEDOUT);
        return 1;
    }
    const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: " + host + ":" + port +
                                "\r\nUser-Agent: supervised_probe\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        say("fetch", errno);
        return 1;
    }
    uint64_t received = 0;
    char buffer[65536];
    for (;;) {
        p = {fd, POLLIN, 0};
        if (poll(&p, 1, 120000) != 1) { // a test's server may hold the connection open for a while
            say("fetch", ETIMEDOUT);
            return 1;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
            break;
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            say("fetch", errno);
            return 1;
        }
        received += n > 0 ? uint64_t(n) : 0;
    }
    close(fd);
    std::printf("fetch %llu\n", static_cast<unsigned long long>(received));
    std::fflush(stdout);
    return 0;
}

// socket(2) of the named kind (or the clone call it stands for): 0 or the errno.
int makeSocket(const std::string& kind)
{
    struct Kind {
        const char* name;
        int domain, type, protocol;
    };
    const Kind kinds[] = {
        {"packet", AF_PACKET, SOCK_DGRAM, 0},          {"vsock", AF_VSOCK, SOCK_STREAM, 0},
        {"tipc", AF_TIPC, SOCK_RDM, 0},                {"rds", AF_RDS, SOCK_SEQPACKET, 0},
        {"smc", AF_SMC, SOCK_STREAM, 0},               {"raw", AF_INET, SOCK_RAW, IPPROTO_UDP},
        {"ping", AF_INET, SOCK_DGRAM, IPPROTO_ICMP},   {"sctp", AF_INET, SOCK_STREAM, IPPROTO_SCTP},
        {"mptcp", AF_INET, SOCK_STREAM, IPPROTO_MPTCP}, {"udplite", AF_INET6, SOCK_DGRAM, IPPROTO_UDPLITE},
        {"unix", AF_UNIX, SOCK_DGRAM, 0},              {"netlink", AF_NETLINK, SOCK_RAW, NETLINK_ROUTE},
    };
    for (const Kind& k : kinds) {
        if (kind == k.name) {
            const int fd = socket(k.domain, k.type | SOCK_CLOEXEC, k.protocol);
            if (fd < 0)
                return errno;
            close(fd);
            return 0;
        }
    }
    int pair[2];
    if (kind == "pair-unix" || kind == "pair-inet") {
        if (socketpair(kind == "pair-unix" ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return errno;
        close(pair[0]);
        close(pair[1]);
        return 0;
    }
    if (kind == "clone-files" || kind == "clone3") {
        long child = -1;
        if (kind == "clone3") {
            struct {
                uint64_t flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls;
            } args{};
            args.exitSignal = SIGCHLD;
            child = syscall(__NR_clone3, &args, sizeof args);
        } else {
            child = syscall(__NR_clone, CLONE_FILES | SIGCHLD, 0, 0, 0, 0);
        }
        if (child == 0)
            _exit(0);
        if (child < 0)
            return errno;
        waitpid(pid_t(child), nullptr, 0);
        return 0;
    }
    return EINVAL;
}

// A Unix socket address from a path, or an abstract name written @name.
socklen_t unixAddress(const char* text, sockaddr_un* a)
{
    *a = sockaddr_un{};
    a->sun_family = AF_UNIX;
    std::strncpy(a->sun_path, text, sizeof a->sun_path - 1);
    if (text[0] == '@') {
        a->sun_path[0] = 0;
        return socklen_t(offsetof(sockaddr_un, sun_path) + std::strlen(text));
    }
    return sizeof *a;
}

// Keeps a second thread alive while it lives ("threaded"); nothing for "single".
class SecondThread {
public:
    explicit SecondThread(const std::string& how)
    {
        if (how == "threaded")
            m_thread = std::thread([this] {
                std::unique_lock lk(m_lock);
                m_changed.wait(lk, [this] { return m_stop; });
            });
    }
    ~SecondThread()
    {
        {
            std::lock_guard g(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stop = false;
    std::thread m_thread;
};

void fail(const std::string& what, const char* step)
{
    std::printf("%s ERR %s %s\n", what.c_str(), step, std::strerror(errno));
    std::fflush(stdout);
}

int unixSend(const char* address, bool forge)
{
    sockaddr_un a;
    const socklen_t length = unixAddress(address, &a);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
        fail("unix-send", "connect");
        return 1;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(ucred))] = {};
    char text[] = "hello";
    iovec v{text, 5};
    msghdr m{};
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = forge ? sizeof control : CMSG_SPACE(sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pipeFds[1], sizeof(int));
    if (forge) {
        c = CMSG_NXTHDR(&m, c);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_CREDENTIALS;
        c->cmsg_len = CMSG_LEN(sizeof(ucred));
        const ucred root{getpid(), 0, 0};
        std::memcpy(CMSG_DATA(c), &root, sizeof root);
    }
    if (sendmsg(fd, &m, MSG_NOSIGNAL) != 5) {
        fail("unix-send", "sendmsg");
        return 1;
    }
    std::printf("unix-send OK pid %d\n", int(getpid()));
    return 0;
}

int netlinkAsk()
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ifa_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        fail("netlink", "sendto");
        return 1;
    }
    alignas(nlmsghdr) char buffer[65536];
    iovec v{buffer, sizeof buffer};
    sockaddr_nl from{};
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    const ssize_t n = recvmsg(fd, &m, 0);
    const auto* answer = reinterpret_cast<const nlmsghdr*>(buffer);
    if (n < ssize_t(sizeof(nlmsghdr)) || !NLMSG_OK(answer, size_t(n)) || answer->nlmsg_seq != 1 ||
        (answer->nlmsg_type != RTM_NEWADDR && answer->nlmsg_type != NLMSG_DONE)) {
        fail("netlink", "recvmsg");
        return 1;
    }
    std::printf("netlink OK\n");
    return 0;
}

// A TCP listener on 127.0.0.1 and a free port, told on standard output as "listening PORT"; -1 (and why) when
// none could be made.
int listenOnLoopback()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = addressOf("127.0.0.1", "0");
    socklen_t length = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        say("listen", errno);
        return -1;
    }
    std::printf("listening %d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    return fd;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "connect" && argc == 4) {
        say("connect", connectTo(addressOf(argv[2], argv[3])));
    } else if (mode == "connect-on-input" && argc == 4) {
        std::printf("ready\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 1;
        say("connect", connectTo(addressOf(argv[2], argv[3])));
    } else if (mode == "hold" && argc == 4) {
        const sockaddr_in a = addressOf(argv[2], argv[3]);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            say("connect", errno);
            return 1;
        }
        static const char block[4096] = {};
        [[maybe_unused]] ssize_t n = write(fd, block, sizeof block);
        say("connect", 0);
        char line[16];
        while (std::fgets(line, sizeof line, stdin) && std::strcmp(line, "send\n") == 0) {
            n = write(fd, block, sizeof block);
            std::printf("sent\n");
            std::fflush(stdout);
        }
        close(fd);
        std::printf("closed\n");
        std::fflush(stdout);
    } else if (mode == "udp" && argc == 4) {
        const sockaddr_in a = addressOf(argv[2], argv[3]);
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const ssize_t n = sendto(fd, "datagram", 8, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        say("udp", n == 8 ? 0 : errno);
    } else if (mode == "serve") {
        const int fd = listenOnLoopback();
        if (fd < 0)
            return 1;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int c = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (c < 0) {
            say("accept", errno);
            return 1;
        }
        [[maybe_unused]] ssize_t n = write(c, "hi", 2);
        std::printf("accepted %s\n", peer.sin_family == AF_INET && length == sizeof peer ? "with address" : "without");
        std::fflush(stdout);
        close(c);
    } else if ((mode == "threads" || mode == "loop" || mode == "loop-pid") && argc == 5) {
        const int count = std::atoi(argv[2]);
        const sockaddr_in a = addressOf(argv[3], argv[4]);
        std::atomic<int> ok{0}, failed{0};
        if (mode == "threads") {
            std::vector<std::thread> threads;
            for (int i = 0; i < count; ++i)
                threads.emplace_back([&] { (connectTo(a) == 0 ? ok : failed)++; });
            for (auto& t : threads)
                t.join();
            std::printf("threads %d %d\n", ok.load(), failed.load());
        } else {
            for (int i = 0; i < count; ++i)
                (connectTo(a) == 0 ? ok : failed)++;
            if (mode == "loop-pid")
                std::printf("loop %d pid %d\n", ok.load(), int(getpid()));
            else
                std::printf("loop %d\n", ok.load());
        }
    } else if (mode == "swap" && argc == 6) {
        const int count = std::atoi(argv[2]);
        const sockaddr_in checked = addressOf(argv[3], argv[4]);
        const sockaddr_in other = addressOf(argv[3], argv[5]);
        static sockaddr_in shared;
        int toChecked = 0, toOther = 0, failed = 0;
        for (int i = 0; i < count; ++i) {
            shared = checked;
            std::atomic<bool> stop{false};
            std::thread flipper([&] {
                volatile uint16_t* port = &shared.sin_port;
                for (bool flip = true; !stop.load(std::memory_order_relaxed); flip = !flip)
                    *port = flip ? other.sin_port : checked.sin_port; // between the check and any later read
            });
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&shared), sizeof shared) == 0) {
                sockaddr_in peer{};
                socklen_t length = sizeof peer;
                getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
                (peer.sin_port == checked.sin_port ? toChecked : toOther)++;
            } else {
                ++failed;
            }
            stop = true;
            flipper.join();
            close(fd);
        }
        std::printf("swap %d %d %d\n", toChecked, toOther, failed);
    } else if (mode == "fork" && argc == 4) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            say("child " + std::to_string(getpid()) + " connect", connectTo(addressOf(argv[2], argv[3])));
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
    } else if (mode == "bind" && argc == 4) {
        sockaddr_in a = addressOf("127.0.0.1", argv[2]);
        if (std::string(argv[3]) == "unspec") {
            a.sin_family = AF_UNSPEC;
            a.sin_addr.s_addr = htonl(INADDR_ANY);
        }
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        say("bind", bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno);
    } else if (mode == "bind-userns" && argc == 3) {
        if (unshare(CLONE_NEWUSER) != 0) {
            say("userns", errno);
            return 0;
        }
        const sockaddr_in a = addressOf("127.0.0.1", argv[2]);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        say("bind", bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno);
    } else if ((mode == "connect6" || mode == "udp6") && argc == 5) {
        const sockaddr_in6 a = mappedAddressOf(argv[2], argv[3]);
        const socklen_t length = socklen_t(std::atoi(argv[4]));
        if (mode == "connect6") {
            const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            say("connect", connect(fd, reinterpret_cast<const sockaddr*>(&a), length) == 0 ? 0 : errno);
        } else {
            const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const ssize_t n = sendto(fd, "datagram", 8, 0, reinterpret_cast<const sockaddr*>(&a), length);
            say("udp", n == 8 ? 0 : errno);
        }
    } else if (mode == "udp-unspec" && argc == 4) {
        sockaddr_in a = addressOf(argv[2], argv[3]);
        a.sin_family = AF_UNSPEC; // the stack sends it as IPv4
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const ssize_t n = sendto(fd, "datagram", 8, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        say("udp", n == 8 ? 0 : errno);
    } else if (mode == "abi" && argc == 3) {
        long r = -1;
        if (std::string(argv[2]) == "i386") {
            long number = 20; // getpid in the 32-bit table
            asm volatile("int $0x80" : "+a"(number) : : "memory");
            r = number;
        } else {
            r = syscall(0x40000000L | __NR_getpid);
        }
        std::printf("abi returned %ld\n", r);
    } else if (mode == "socket" && argc == 3) {
        say("socket", makeSocket(argv[2]));
    } else if ((mode == "mptcp" || mode == "udplite") && argc == 4) {
        const sockaddr_in a = addressOf(argv[2], argv[3]);
        const bool mptcp = mode == "mptcp";
        const int fd = socket(AF_INET, (mptcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC,
                              mptcp ? IPPROTO_MPTCP : IPPROTO_UDPLITE);
        if (fd < 0) {
            say(mptcp ? "connect" : "udp", errno);
        } else if (mptcp) {
            say("connect", connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno);
        } else {
            const ssize_t n = sendto(fd, "datagram", 8, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
            say("udp", n == 8 ? 0 : errno);
        }
    } else if (mode == "send-fd" && argc == 5) {
        const int fd = std::atoi(argv[2]);
        int domain = 0;
        socklen_t length = sizeof domain;
        getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length);
        ssize_t n = -1;
        if (domain == AF_PACKET) {
            sockaddr_ll device{};
            device.sll_family = AF_PACKET;
            device.sll_protocol = htons(0x88b5); // the local experimental EtherType: nobody takes it
            device.sll_ifindex = int(if_nametoindex("lo"));
            device.sll_halen = 6;
            n = sendto(fd, "frame", 5, 0, reinterpret_cast<const sockaddr*>(&device), sizeof device);
        } else {
            const sockaddr_in a = addressOf(argv[3], argv[4]);
            n = sendto(fd, "datagram", 8, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        }
        say("send", n >= 0 ? 0 : errno);
    } else if (mode == "connect-fd" && argc == 5) {
        const sockaddr_in a = addressOf(argv[3], argv[4]);
        say("connect", connect(std::atoi(argv[2]), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno);
    } else if (mode == "swapfd" && argc == 5) {
        const int tries = std::atoi(argv[2]);
        const sockaddr_in a = addressOf(argv[3], argv[4]);
        const int unixSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int inetSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int target = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                dup3(unixSocket, target, O_CLOEXEC); // seen as a Unix socket by the check ...
                dup3(inetSocket, target, O_CLOEXEC); // ... and an IPv4 one when the call runs
            }
        });
        int connected = 0, tried = 0;
        while (tried < tries && connected == 0) {
            ++tried;
            const int r = connect(target, reinterpret_cast<const sockaddr*>(&a), sizeof a);
            if (r == 0 || errno == EISCONN || errno == EALREADY)
                ++connected;
        }
        stop = true;
        swapper.join();
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (getpeername(inetSocket, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
            connected += connected == 0;
        std::printf("swapfd %d %d\n", connected, tried);
    } else if (mode == "unix-send" && (argc == 4 || argc == 5)) {
        SecondThread second(argv[3]);
        return unixSend(argv[2], argc == 5 && std::string(argv[4]) == "forge");
    } else if (mode == "unix-bind" && argc == 4) {
        SecondThread second(argv[3]);
        umask(077);
        sockaddr_un a;
        const socklen_t length = unixAddress(argv[2], &a);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        say("unix-bind", bind(fd, reinterpret_cast<sockaddr*>(&a), length) == 0 ? 0 : errno);
    } else if (mode == "unix-serve" && argc == 4) {
        SecondThread second(argv[3]);
        sockaddr_un a;
        const socklen_t length = unixAddress(argv[2], &a);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0 || listen(fd, 4) != 0) {
            fail("unix-serve", "listen");
            return 1;
        }
        std::printf("listening\n");
        std::fflush(stdout);
        const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        char bytes[5] = {};
        struct stat st{};
        if (c < 0 || read(c, bytes, 4) != 4 || fstat(c, &st) != 0) {
            fail("unix-serve", "accept");
            return 1;
        }
        std::printf("unix-serve %s uid %u\n", bytes, unsigned(st.st_uid));
    } else if (mode == "netlink" && argc == 3) {
        SecondThread second(argv[2]);
        return netlinkAsk();
    } else if (mode == "serve-owned") {
        const int fd = listenOnLoopback();
        if (fd < 0)
            return 1;
        const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        struct stat st{};
        if (c < 0 || fstat(c, &st) != 0) {
            say("accept", errno);
            return 1;
        }
        std::printf("accepted pid %d fd %d uid %u\n", int(getpid()), c, unsigned(st.st_uid));
        std::fflush(stdout);
        char byte;
        while (read(c, &byte, 1) > 0) {
        }
    } else if (mode == "io_uring") {
        io_uring_params params{};
        const long fd = syscall(__NR_io_uring_setup, 4, &params);
        say("io_uring", fd >= 0 ? 0 : errno);
    } else if (mode == "relatives") {
        const pid_t parent = getppid();
        auto result = [](bool ok) { return ok ? std::string("OK") : std::string(std::strerror(errno)); };
        // A tracer that ends detaches from its tracee: nothing to undo when the attach succeeds.
        const std::string traced = result(ptrace(PTRACE_SEIZE, parent, nullptr, nullptr) == 0);
        char byte = 0;
        iovec local{&byte, 1};
        iovec remote{reinterpret_cast<void*>(uintptr_t(0x1000)), 1};
        const std::string written = result(process_vm_writev(parent, &local, 1, &remote, 1, 0) >= 0);
        const int mem = open(("/proc/" + std::to_string(parent) + "/mem").c_str(), O_RDWR | O_CLOEXEC);
        const std::string opened = result(mem >= 0);
        const int pidfd = int(syscall(SYS_pidfd_open, parent, 0));
        const std::string taken = result(pidfd >= 0 && syscall(SYS_pidfd_getfd, pidfd, 2, 0) >= 0);
        std::printf("ptrace %s vm-write %s mem %s getfd %s\n", traced.c_str(), written.c_str(), opened.c_str(),
                    taken.c_str());
    } else if (mode == "fetch" && argc == 5) {
        return fetch(addressOf(argv[2], argv[3]), argv[2], argv[3], argv[4]);
    } else if (mode == "connect-exec" && argc >= 5) {
        say("connect", connectTo(addressOf(argv[2], argv[3])));
        execv(argv[4], argv + 4);
        say("exec", errno);
        return 1;
    } else if (mode == "race" && argc >= 6) {
        return race(std::atoi(argv[2]), addressOf(argv[3], argv[4]), argv + 5);
    } else if (mode == "wait") {
        char buffer[64];
        while (read(0, buffer, sizeof buffer) > 0) {
        }
    } else if (mode == "lend" && argc >= 3) {
        int pair[2];
        int lines[2];
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0 || pipe2(lines, O_CLOEXEC) != 0)
            return 1;
        const pid_t child = fork();
        if (child == 0) {
            dup2(pair[1], 0);
            dup2(lines[1], 1);
            execv(argv[2], argv + 2);
            _exit(127);
        }
        close(pair[1]);
        close(lines[1]);
        if (!sendDescriptor(pair[0], fd))
            return 1;
        std::string line;
        char c;
        while (read(lines[0], &c, 1) == 1 && c != '\n')
            line += c;
        waitpid(child, nullptr, 0);
        std::printf("%s\n", line.c_str());
        close(fd); // kept until the receiver is done
    } else if (mode == "connect-received" && argc == 4) {
        const int fd = receiveDescriptor(0);
        const sockaddr_in a = addressOf(argv[2], argv[3]);
        say("connect", fd < 0 ? EBADF : connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno);
    } else if (mode == "connect-execvp" && argc >= 5) {
        // Two connects (the second finds the process known), then an exec as a shell finds a program: the first
        // folder of PATH does not have it, so an exec fails first.
        say("connect", connectTo(addressOf(argv[2], argv[3])));
        say("connect", connectTo(addressOf(argv[2], argv[3])));
        const std::string path = argv[4];
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return 64;
        setenv("PATH", ("/nonexistent-folder:" + path.substr(0, slash)).c_str(), 1);
        const std::string name = path.substr(slash + 1);
        argv[4] = const_cast<char*>(name.c_str());
        execvp(argv[4], argv + 4);
        say("exec", errno);
        return 1;
    } else {
        std::fprintf(stderr, "usage: see the source\n");
        return 64;
    }
    return 0;
}
