// Sockets of every family and protocol under ferrowall-run, with Ferrowall.kext in a kernel host of its own and
// a signed stand-in for the daemon: what the filters decide is decided (MPTCP as TCP, UDP-Lite as UDP), what
// nothing decides is refused, Unix and netlink sockets keep working as the program itself would use them and
// cannot be swapped for an IP socket behind the check, and accepted connections belong to the program's user.

#include "Listener.h"
#include "SupervisedHost.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <linux/inet_diag.h>
#include <netdb.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

namespace {

using namespace fwtest;

constexpr uid_t kNobody = 65534;

// The owner sock_diag reports for the IPv4 TCP socket `inode`; -1 when it is not listed.
long diagOwner(uint64_t inode)
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    long owner = -1;
    if (send(fd, &request, sizeof request, 0) == ssize_t(sizeof request)) {
        alignas(nlmsghdr) char buffer[32768];
        for (bool done = false; !done;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            int left = int(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                if (m->idiag_inode == inode)
                    owner = long(m->idiag_uid);
            }
        }
    }
    close(fd);
    return owner;
}

// A folder for Unix sockets that every user may enter, with a short path wherever the checkout lies.
class SocketFolder {
public:
    SocketFolder()
    {
        char folder[] = "/tmp/fwsf.XXXXXX";
        EXPECT_NE(::mkdtemp(folder), nullptr);
        m_path = folder;
        ::chmod(folder, 0777);
    }
    ~SocketFolder() { run({"/bin/rm", "-rf", m_path}); }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A Unix stream listener outside supervision (root's) that takes one connection and its first message, with
// the credentials the kernel tells of its peer.
class UnixListener {
public:
    explicit UnixListener(const std::string& address)
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, address.c_str(), sizeof a.sun_path - 1);
        socklen_t length = sizeof a;
        if (address[0] == '@') {
            a.sun_path[0] = 0;
            length = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
        }
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&a), length), 0) << std::strerror(errno);
        EXPECT_EQ(listen(m_fd, 8), 0);
        if (address[0] != '@')
            ::chmod(address.c_str(), 0777);
        m_thread = std::thread([this] { serve(); });
    }
    ~UnixListener()
    {
        shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        close(m_fd);
    }
    struct Seen {
        std::string data;
        int descriptors = 0;
        ucred peer{-1, uid_t(-1), gid_t(-1)};  // SO_PEERCRED
        ucred passed{-1, uid_t(-1), gid_t(-1)}; // SCM_CREDENTIALS
    };
    // What the connection brought, once it has come (or nothing after the safety bound).
    Seen seen()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_seen;
    }

private:
    void serve()
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0)
            return;
        const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        socklen_t length = sizeof m_seen.peer;
        getsockopt(c, SOL_SOCKET, SO_PEERCRED, &m_seen.peer, &length);
        char data[64] = {};
        alignas(cmsghdr) char control[256] = {};
        iovec v{data, sizeof data};
        msghdr m{};
        m.msg_iov = &v;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        pollfd q{c, POLLIN, 0};
        const ssize_t n = poll(&q, 1, 60000) > 0 ? recvmsg(c, &m, MSG_CMSG_CLOEXEC) : -1;
        if (n > 0)
            m_seen.data.assign(data, size_t(n));
        for (cmsghdr* h = CMSG_FIRSTHDR(&m); n > 0 && h; h = CMSG_NXTHDR(&m, h)) {
            if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS) {
                const int count = int((h->cmsg_len - CMSG_LEN(0)) / sizeof(int));
                for (int i = 0; i < count; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
                    close(fd);
                }
                m_seen.descriptors += count;
            } else if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_CREDENTIALS) {
                std::memcpy(&m_seen.passed, CMSG_DATA(h), sizeof m_seen.passed);
            }
        }
        close(c);
    }

    int m_fd = -1;
    Seen m_seen;
    std::thread m_thread;
};

class SupervisedFamilies : public SupervisedHostTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon's client type needs root";
        ASSERT_NO_FATAL_FAILURE(startKernelHost("families"));
        if (const std::string why = whyUnsupervised(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_NO_FATAL_FAILURE(loadExtension());
    }

    // Runs the probe to its end (under supervision unless `bare`) as `user`; answers its output.
    static std::string probe(std::vector<std::string> arguments, uid_t user = 0, bool bare = false)
    {
        arguments.insert(arguments.begin(), kProbe);
        if (!bare)
            arguments.insert(arguments.begin(), {kRun, "--"});
        std::string out;
        run(arguments, &out, user);
        return out;
    }
};

bool moduleLoaded(const char* name)
{
    struct stat st{};
    return name == nullptr || ::stat(("/sys/module/" + std::string(name)).c_str(), &st) == 0;
}

TEST_F(SupervisedFamilies, SocketsNoFilterDecidesCannotBeMade)
{
    struct Case {
        const char* kind;
        const char* seen; // under supervision
        const char* module; // tried only where the machine has it already: a bare try would load it
    };
    const Case cases[] = {
        {"packet", "socket ERR Address family not supported by protocol", nullptr},
        {"vsock", "socket ERR Address family not supported by protocol", "vsock"},
        {"tipc", "socket ERR Address family not supported by protocol", "tipc"},
        {"rds", "socket ERR Address family not supported by protocol", "rds"},
        {"smc", "socket ERR Address family not supported by protocol", "smc"},
        {"pair-inet", "socket ERR Address family not supported by protocol", nullptr},
        {"raw", "socket ERR Protocol not supported", nullptr},
        {"ping", "socket ERR Protocol not supported", nullptr},
        {"sctp", "socket ERR Protocol not supported", "sctp"},
        {"clone-files", "socket ERR Operation not permitted", nullptr},
        {"clone3", "socket ERR Function not implemented", nullptr},
        {"mptcp", "socket OK", nullptr},
        {"udplite", "socket OK", nullptr},
        {"unix", "socket OK", nullptr},
        {"netlink", "socket OK", nullptr},
        {"pair-unix", "socket OK", nullptr},
    };
    int tried = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        if (!moduleLoaded(c.module))
            continue;
        const std::string seen = std::string(c.seen) + "\n";
        const std::string bare = probe({"socket", c.kind}, 0, true);
        // Nothing to tell apart where the machine itself refuses so, or lacks what should work.
        const bool works = seen == "socket OK\n";
        if (works ? bare != seen : bare == seen)
            continue;
        EXPECT_EQ(probe({"socket", c.kind}), seen);
        ++tried;
    }
    EXPECT_GE(tried, 8) << "packet, raw, ping, pair-inet, clone-files, clone3, unix and netlink are everywhere";
}

TEST_F(SupervisedFamilies, MptcpIsDecidedAsTcpAndUdpLiteAsUdp)
{
    Listener listener;
    std::string enabled;
    std::ifstream("/proc/sys/net/mptcp/enabled") >> enabled;
    const bool mptcp = enabled == "1" && probe({"socket", "mptcp"}, 0, true) == "socket OK\n";
    for (const char* action : {"deny", "allow"}) {
        SCOPED_TRACE(action);
        ASSERT_EQ(daemon->ask(std::string("upload ") + action + " out " + listener.port()), "upload 0x0");
        const bool allowed = std::string(action) == "allow";
        if (mptcp) {
            EXPECT_EQ(probe({"mptcp", "127.0.0.1", listener.port()}),
                      allowed ? "connect OK\n" : "connect ERR Host is down\n");
        }
        EXPECT_EQ(probe({"udplite", "127.0.0.1", listener.port()}), allowed ? "udp OK\n" : "udp ERR Host is down\n");
    }
    EXPECT_EQ(listener.accepted(), mptcp ? 1 : 0);
    EXPECT_EQ(daemon->ask("pending"), "pending 0");
}

TEST_F(SupervisedFamilies, SocketsThatCameInOtherwiseAreRefusedAtTheCall)
{
    struct Case {
        const char* what;
        int domain, type, protocol;
        const char* call; // the probe's mode and its answer when refused
        const char* refused;
    };
    // Raw sockets of TCP's and UDP's numbers are refused as any raw socket, though their protocol is one the
    // filters decide: a connect would otherwise give them a peer.
    const Case cases[] = {
        {"packet", AF_PACKET, SOCK_DGRAM, 0, "send-fd", "send ERR Operation not permitted"},
        {"raw IP", AF_INET, SOCK_RAW, IPPROTO_ICMP, "send-fd", "send ERR Operation not permitted"},
        {"raw IP of TCP", AF_INET, SOCK_RAW, IPPROTO_TCP, "connect-fd", "connect ERR Operation not permitted"},
        {"raw IP of UDP", AF_INET, SOCK_RAW, IPPROTO_UDP, "connect-fd", "connect ERR Operation not permitted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = socket(c.domain, c.type, c.protocol); // inherited: no close-on-exec
        ASSERT_GE(fd, 0) << std::strerror(errno);
        {
            PipedProgram p({kRun, "--", kProbe, c.call, std::to_string(fd), "127.0.0.1", "9"});
            close(fd);
            EXPECT_EQ(p.line(), c.refused);
        }
    }
}

TEST_F(SupervisedFamilies, ADescriptorSwappedBehindTheCheckNeverConnects)
{
    Listener listener;
    ASSERT_EQ(daemon->ask("upload deny out " + listener.port()), "upload 0x0");
    const std::string tries = "3000";
    PipedProgram p({kRun, "--", kProbe, "swapfd", tries, "127.0.0.1", listener.port()});
    EXPECT_EQ(p.line(), "swapfd 0 " + tries);
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(listener.accepted(), 0);
}

TEST_F(SupervisedFamilies, UnixAndNetlinkCallsAreThePrograms)
{
    SocketFolder folder;
    const std::string path = folder.file("l");
    const std::string abstractName = "@fwsf-" + std::to_string(getpid());
    for (const std::string& address : {path, abstractName}) {
        for (const char* threads : {"single", "threaded"}) {
            SCOPED_TRACE(address + " " + threads);
            ::unlink(path.c_str());
            UnixListener listener(address);
            const std::string out = probe({"unix-send", address, threads}, kNobody);
            int pid = -1;
            ASSERT_EQ(std::sscanf(out.c_str(), "unix-send OK pid %d", &pid), 1) << out << host->log();
            const UnixListener::Seen seen = listener.seen();
            EXPECT_EQ(seen.data, "hello");
            EXPECT_EQ(seen.descriptors, 1);
            EXPECT_EQ(seen.peer.uid, kNobody) << "the connection is the program's user's, never the host's";
            EXPECT_EQ(seen.passed.uid, kNobody);
            EXPECT_EQ(seen.passed.pid, pid) << "a receiver is told of the program's process";
            if (std::string(threads) == "single") {
                EXPECT_EQ(seen.peer.pid, pid);
            }
        }
    }
    for (const char* threads : {"single", "threaded"}) {
        SCOPED_TRACE(threads);
        ::unlink(path.c_str());
        UnixListener listener(path);
        EXPECT_EQ(probe({"unix-send", path, threads, "forge"}, kNobody),
                  "unix-send ERR sendmsg Operation not permitted\n");
        EXPECT_EQ(listener.seen().data, "");
        EXPECT_EQ(probe({"netlink", threads}, kNobody), "netlink OK\n");
    }
}

TEST_F(SupervisedFamilies, CurlLooksUpAHostNameFromItsResolverThread)
{
    if (access("/usr/bin/curl", X_OK) != 0)
        GTEST_SKIP() << "curl is not installed";
    // A name of this machine that the resolver finds on the loopback address ("localhost" curl knows itself).
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const bool loopback = getaddrinfo(name, nullptr, &hints, &found) == 0 &&
                          reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    if (found)
        freeaddrinfo(found);
    if (!loopback)
        GTEST_SKIP() << "this machine's name is not on the loopback address";
    Listener server(true);
    ASSERT_EQ(daemon->ask("upload allow out " + server.port()), "upload 0x0");
    std::string out;
    // The look-up (netlink, the name service's Unix sockets) runs beside curl's main thread.
    const std::string url = "http://" + std::string(name) + ":" + server.port() + "/";
    EXPECT_EQ(run({kRun, "/usr/bin/curl", "-4", "-sS", url}, &out, kNobody), 0) << out;
    EXPECT_EQ(out, "hello");
}

TEST_F(SupervisedFamilies, UnixSocketsBoundAndAcceptedAreTheProgramsUsers)
{
    SocketFolder folder;
    for (const char* threads : {"single", "threaded"}) {
        SCOPED_TRACE(threads);
        const std::string bound = folder.file(std::string("b-") + threads);
        EXPECT_EQ(probe({"unix-bind", bound, threads}, kNobody), "unix-bind OK\n");
        struct stat st{};
        ASSERT_EQ(::stat(bound.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "made with the program's umask";

        const std::string served = folder.file(std::string("s-") + threads);
        Child p = spawn({kRun, "--", kProbe, "unix-serve", served, threads}, false, kNobody);
        ASSERT_EQ(readLine(p), "listening");
        const int c = Posix::connectedUnixSocket(served, SOCK_STREAM);
        ASSERT_GE(c, 0) << std::strerror(errno);
        EXPECT_EQ(write(c, "ping", 4), 4);
        EXPECT_EQ(readLine(p), "unix-serve ping uid " + std::to_string(kNobody));
        close(c);
        EXPECT_EQ(finish(p, nullptr), 0);
    }
}

TEST_F(SupervisedFamilies, AnAcceptedConnectionBelongsToTheProgramsUser)
{
    Child p = spawn({kRun, "--", kProbe, "serve-owned"}, false, kNobody);
    const std::string listening = readLine(p);
    ASSERT_EQ(listening.rfind("listening ", 0), 0u) << listening;
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(std::atoi(listening.c_str() + 10)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const Request r = nextRequest();
    ASSERT_FALSE(r.id.empty()) << host->log();
    EXPECT_EQ(daemon->ask("reply " + r.id + " 1"), "reply 0x0");
    const std::string accepted = readLine(p);
    int pid = -1, fd = -1;
    unsigned owner = 0;
    ASSERT_EQ(std::sscanf(accepted.c_str(), "accepted pid %d fd %d uid %u", &pid, &fd, &owner), 3) << accepted;
    EXPECT_EQ(owner, kNobody) << "the accepted socket's owner, as the program sees it";
    struct stat st{};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(diagOwner(st.st_ino), long(kNobody)) << "sock_diag's owner of the connection";
    close(c);
    EXPECT_EQ(finish(p, nullptr), 0);
}

} // namespace
