// Programs that run unaware of Ferrowall (no ferrowall-run) in a network namespace of the test's own, with
// kernelhost's system-wide driver queueing their first packets to Ferrowall.kext and a signed stand-in for the
// daemon answering: a connect waits for the answer and follows it, a refusal is seen as "connection refused",
// rules decide without asking, a held connection holds nobody else's, and the netfilter rules go with the host.

#include "KernelHostProcess.h"
#include "PipedProgram.h"
#include "Listener.h"
#include "SignedPrograms.h"
#include "TestSigningIdentity.h"

#include "FWKSettings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace {

using namespace fwtest;
using Program = PipedProgram;

const std::string kProbe = kBin + "supervised_probe";

constexpr auto& bytesOf = uctest::fileBytes;

// A UDP socket on 127.0.0.1 that tells whether a datagram arrived.
class Receiver {
public:
    Receiver()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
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

// A process that sends one datagram from 127.0.0.1 to 127.0.0.1 PORT and stays until it is ended: a
// datagram's owner has to exist when the driver looks for it (a sender that has already ended is an unknown
// owner).
class DatagramSender {
public:
    explicit DatagramSender(uint16_t port)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        m_pid = fork();
        if (m_pid == 0) {
            // Nothing of the test's own sockets: the receiver's socket would be this process's too.
            dup2(fds[0], 0);
            dup2(fd, 1);
            close_range(3, ~0u, 0);
            a.sin_port = htons(port);
            [[maybe_unused]] ssize_t n = sendto(1, "datagram", 8, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            char c;
            n = read(0, &c, 1); // until the test ends it
            _exit(0);
        }
        close(fd);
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

class SystemWide : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (const std::string why = privateNetwork(); !why.empty())
            GTEST_SKIP() << why;
        host = std::make_unique<Host>("systemwide", std::vector<std::string>{"--system-wide", "--queue", "3"});
        ASSERT_TRUE(host->running()) << "kernelhost did not start";
        if (!eventually([&] { return host->log().find("system-wide driver on netfilter queue 3") != std::string::npos; })) {
            const std::string log = host->log();
            host.reset();
            GTEST_SKIP() << "no netfilter queue here: " << log;
        }
        const std::string root = host->root();
        const std::string library = root + "/Library/Ferrowall";
        ASSERT_EQ(uctest::makeTestSigningIdentity(root), "");
        const std::string daemonPath = root + "/Applications/Ferrowall Daemon";
        uctest::writeFileBytes(daemonPath, bytesOf(kBin + "supervised_test_daemon"), 0755);
        ASSERT_EQ(uctest::signWithTestIdentity(root, daemonPath), "");
        const std::string settingsPath =
            library + "/" + std::string(kFWKSettingsPath).substr(std::string("/Library/Ferrowall/").size());
        std::ofstream(settingsPath) << "DaemonDigest " + uctest::digestOf(bytesOf(daemonPath)) + "\n";
        ::chmod(settingsPath.c_str(), 0644);
        std::string out;
        ASSERT_EQ(run({kBin + "kextload", kBundle}, &out), 0) << out;
        daemon = std::make_unique<Program>(std::vector<std::string>{daemonPath});
        ASSERT_EQ(daemon->line(), "ready") << host->log();
    }

    void TearDown() override
    {
        daemon.reset();
        if (host) {
            EXPECT_EQ(host->log().find("internal error"), std::string::npos) << host->log();
        }
        host.reset();
    }

    std::unique_ptr<Program> probe(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{kProbe};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<Program>(argv);
    }
    Request nextRequest() { return parseRequest(daemon->ask("next")); }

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

    std::unique_ptr<Host> host;
    std::unique_ptr<Program> daemon;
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
TEST_F(SystemWide, AFirstDatagramIsHeldUntilTheAnswerAndFollowsIt)
{
    for (const char* verdict : {"1", "2"}) {
        SCOPED_TRACE(verdict);
        Receiver receiver;
        auto p = std::make_unique<DatagramSender>(uint16_t(std::stoi(receiver.port())));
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

// The rules go with the host, and a host that starts removes what a crashed one left behind.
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
        EXPECT_EQ(std::count(mangle.begin(), mangle.end(), '\n'), 5 + 1 + 2 + 3) << mangle; // policies, chain, jumps, rules
        EXPECT_NE(rulesOf("filter").find("-A OUTPUT -m mark --mark 0x40000000/0x40000000 -j FERROWALL-REFUSE"),
                  std::string::npos);
    }
    EXPECT_EQ(rulesOf("mangle").find("FERROWALL"), std::string::npos) << rulesOf("mangle");
    EXPECT_EQ(rulesOf("filter").find("FERROWALL"), std::string::npos) << rulesOf("filter");
}

} // namespace
