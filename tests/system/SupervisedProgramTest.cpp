// Programs run under ferrowall-run against loopback listeners, with Ferrowall.kext in a kernel host of its
// own and a signed stand-in for the daemon that answers the held connections: the calls really wait for the
// answer and follow it, rules decide without asking, and the ways around the filter stay closed.

#include "Listener.h"
#include "SupervisedHost.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace fwtest;
using Program = PipedProgram;

pid_t parentOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("PPid:", 0) == 0)
            return std::atoi(line.c_str() + 5);
    return -1;
}

// A count the load scripts raise (scripts/supervised-load); the tests' own figure otherwise.
int scaled(const char* variable, int fallback)
{
    const char* value = std::getenv(variable);
    return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// The host's descriptors that the supervision could leave behind: sockets, listeners and event descriptors.
// (Pidfds and executables follow the processes that run on the machine, which the host tracks anyway.)
int supervisionDescriptors(pid_t pid)
{
    int count = 0;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[256] = {};
            if (readlink((folder + "/" + e->d_name).c_str(), target, sizeof target - 1) <= 0)
                continue;
            const std::string t = target;
            count += t.rfind("socket:", 0) == 0 || t == "anon_inode:seccomp notify" || t == "anon_inode:[eventfd]";
        }
        closedir(d);
    }
    return count;
}

class SupervisedPrograms : public SupervisedHostTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the daemon's client type needs root";
        ASSERT_NO_FATAL_FAILURE(startKernelHost("supervised"));
        if (const std::string why = whyUnsupervised(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_NO_FATAL_FAILURE(loadExtension());
    }

    std::unique_ptr<Program> probe(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {kRun, "--", kProbe});
        return std::make_unique<Program>(arguments);
    }
    // Runs a probe to its end and answers its output's first line.
    std::string probeOutput(std::vector<std::string> arguments)
    {
        auto p = probe(std::move(arguments));
        const std::string line = p->line();
        p->finish();
        return line;
    }
    bool allSessionsEnded() const
    {
        const std::string log = host->log();
        auto count = [&](const std::string& text) {
            size_t n = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                ++n;
            return n;
        };
        return count("kernelhost: supervising pid") == count(" ended\n");
    }
};

TEST_F(SupervisedPrograms, AConnectWaitsForTheAnswerAndFollowsIt)
{
    struct Case {
        const char* mode;
        const char* verdict;
        const char* seen;
    };
    const Case cases[] = {
        {"connect", "1", "connect OK"},
        {"connect", "2", "connect ERR Host is down"},
        {"udp", "1", "udp OK"},
        {"udp", "2", "udp ERR Host is down"},
    };
    Listener listener;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " answered " + c.verdict);
        auto p = probe({c.mode, "127.0.0.1", listener.port()});
        const Request r = nextRequest();
        ASSERT_FALSE(r.id.empty()) << host->log();
        EXPECT_EQ(parentOf(r.pid), p->pid()) << "the request names the program, ferrowall-run's child";
        EXPECT_EQ(std::to_string(r.port), listener.port());
        EXPECT_TRUE(p->running()) << "the call did not wait for the answer";
        EXPECT_EQ(p->line(300), "") << "the call returned before the answer";
        EXPECT_EQ(daemon->ask("reply " + r.id + " " + c.verdict), "reply 0x0");
        EXPECT_EQ(p->line(), c.seen);
        EXPECT_EQ(p->finish(), 0);
    }
}

TEST_F(SupervisedPrograms, EvaluatingAgainAfterAnUploadFollowsTheNewRules)
{
    Listener listener;
    for (const char* action : {"allow", "deny"}) {
        SCOPED_TRACE(action);
        ASSERT_EQ(daemon->ask("upload allow out 1"), "upload 0x0"); // nothing decides the listener's port
        auto p = probe({"connect", "127.0.0.1", listener.port()});
        const Request r = nextRequest();
        ASSERT_FALSE(r.id.empty());
        // The extension sleeps only after filing the request; tables committed in between would wake nobody.
        EXPECT_EQ(p->line(300), "") << "the call returned before the answer";
        EXPECT_EQ(daemon->ask(std::string("upload ") + action + " out " + listener.port()), "upload 0x0");
        EXPECT_EQ(daemon->ask("reply " + r.id + " 3"), "reply 0x0");
        EXPECT_EQ(p->line(), std::string(action) == "allow" ? "connect OK" : "connect ERR Host is down");
    }
}

TEST_F(SupervisedPrograms, AnUploadedRuleDecidesWithoutAsking)
{
    Listener listener;
    ASSERT_EQ(daemon->ask("upload allow out " + listener.port()), "upload 0x0");
    EXPECT_EQ(probeOutput({"connect", "127.0.0.1", listener.port()}), "connect OK");
    EXPECT_EQ(probeOutput({"udp", "127.0.0.1", listener.port()}), "udp OK");
    ASSERT_EQ(daemon->ask("upload deny out " + listener.port()), "upload 0x0");
    EXPECT_EQ(probeOutput({"connect", "127.0.0.1", listener.port()}), "connect ERR Host is down");
    EXPECT_EQ(daemon->ask("pending"), "pending 0");
    EXPECT_EQ(listener.accepted(), 1);
}

TEST_F(SupervisedPrograms, AnIncomingConnectionIsDecidedAtAccept)
{
    for (const char* verdict : {"2", "1"}) {
        SCOPED_TRACE(verdict);
        auto p = probe({"serve"});
        const std::string listening = p->line();
        ASSERT_EQ(listening.rfind("listening ", 0), 0u) << listening;
        const int port = std::atoi(listening.c_str() + 10);
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const Request r = nextRequest();
        ASSERT_FALSE(r.id.empty());
        EXPECT_EQ(parentOf(r.pid), p->pid());
        EXPECT_EQ(r.port, port) << "incoming connections are decided on the listening port";
        EXPECT_EQ(daemon->ask("reply " + r.id + " " + verdict), "reply 0x0");
        char buffer[8] = {};
        const ssize_t n = read(c, buffer, sizeof buffer);
        if (std::string(verdict) == "1") {
            EXPECT_EQ(std::string(buffer, size_t(std::max<ssize_t>(n, 0))), "hi");
            EXPECT_EQ(p->line(), "accepted with address");
        } else {
            EXPECT_LE(n, 0) << "a refused connection is dropped";
            EXPECT_TRUE(p->running()) << "the program still waits for a connection it may have";
        }
        close(c);
    }
}

TEST_F(SupervisedPrograms, IoUringIsRefused)
{
    EXPECT_EQ(probeOutput({"io_uring"}), "io_uring ERR Function not implemented");
}

TEST_F(SupervisedPrograms, TheHostsPrivilegeBindsNoLowPortForAnUnprivilegedProgram)
{
    struct Case {
        const char* port;
        const char* form;
        const char* seen;
    };
    const Case cases[] = {
        {"80", "inet", "bind ERR Permission denied"},
        {"80", "unspec", "bind ERR Permission denied"},
        {"0", "inet", "bind OK"},
    };
    for (const Case& c : cases) {
        std::string out;
        run({kRun, kProbe, "bind", c.port, c.form}, &out, 65534);
        EXPECT_EQ(out, std::string(c.seen) + "\n") << c.port << " " << c.form;
    }
}

TEST_F(SupervisedPrograms, CapabilitiesOfTheProgramsOwnUserNamespaceBindNoLowPort)
{
    std::string out;
    run({kRun, kProbe, "bind-userns", "80"}, &out, 65534);
    if (out.rfind("userns ERR", 0) == 0)
        GTEST_SKIP() << "no user namespaces for unprivileged users here: " << out;
    EXPECT_EQ(out, "bind ERR Permission denied\n");
}

TEST_F(SupervisedPrograms, EveryAddressFormTheStackTakesIsDecided)
{
    // IPv6 without the scope id (24 bytes) and IPv4 datagrams sent to AF_UNSPEC reach the listener as surely
    // as the plain forms: each is asked about, and a refusal holds.
    Listener listener;
    struct Case {
        std::vector<std::string> arguments;
        const char* seen;
    };
    const Case cases[] = {
        {{"connect6", "127.0.0.1", listener.port(), "24"}, "connect ERR Host is down"},
        {{"connect6", "127.0.0.1", listener.port(), "28"}, "connect ERR Host is down"},
        {{"udp6", "127.0.0.1", listener.port(), "24"}, "udp ERR Host is down"},
        {{"udp-unspec", "127.0.0.1", listener.port()}, "udp ERR Host is down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 3 ? c.arguments[3] : ""));
        auto p = probe(c.arguments);
        const Request r = nextRequest();
        ASSERT_FALSE(r.id.empty()) << "performed without a decision: " << p->line() << "\n" << host->log();
        EXPECT_EQ(std::to_string(r.port), listener.port());
        EXPECT_EQ(daemon->ask("reply " + r.id + " 2"), "reply 0x0");
        EXPECT_EQ(p->line(), c.seen);
        EXPECT_EQ(p->finish(), 0);
    }
    EXPECT_EQ(listener.accepted(), 0);
}

TEST_F(SupervisedPrograms, CallsOfAnotherAbiEndTheProcess)
{
    for (const char* abi : {"i386", "x32"}) {
        std::string out;
        if (run({kProbe, "abi", abi}, &out) != 0 || out.find("abi returned") == std::string::npos)
            continue; // this kernel offers no such ABI (the 32-bit one may be switched off): nothing to escape by
        out.clear();
        EXPECT_EQ(run({kRun, kProbe, "abi", abi}, &out), 128 + SIGSYS) << abi << ": " << out;
        EXPECT_EQ(out.find("abi returned"), std::string::npos) << abi;
    }
}

TEST_F(SupervisedPrograms, ChangingTheAddressAfterTheCheckHasNoEffect)
{
    Listener allowed, other;
    ASSERT_EQ(daemon->ask("upload allow out " + allowed.port()), "upload 0x0"); // the other port is asked for
    auto p = probe({"swap", "400", "127.0.0.1", allowed.port(), other.port()});
    // Connects that were checked with the other port wait for an answer: refuse them all.
    std::string result;
    for (;;) {
        daemon->say("pending");
        const std::string pending = daemon->line();
        if (pending == "pending 1") {
            const Request r = nextRequest();
            EXPECT_EQ(std::to_string(r.port), other.port());
            daemon->ask("reply " + r.id + " 2");
            continue;
        }
        result = p->line(50);
        if (!result.empty() || !p->running())
            break;
    }
    int toAllowed = 0, toOther = -1, failed = 0;
    ASSERT_EQ(std::sscanf(result.c_str(), "swap %d %d %d", &toAllowed, &toOther, &failed), 3) << result;
    EXPECT_EQ(toOther, 0) << result;
    EXPECT_EQ(other.accepted(), 0);
    EXPECT_EQ(toAllowed + failed, 400);
    EXPECT_GT(toAllowed, 0);
}

TEST_F(SupervisedPrograms, AForkedChildStaysFiltered)
{
    Listener listener;
    auto p = probe({"fork", "127.0.0.1", listener.port()});
    const Request r = nextRequest();
    ASSERT_FALSE(r.id.empty());
    EXPECT_EQ(parentOf(parentOf(r.pid)), p->pid()) << "the program's child asks as itself";
    EXPECT_EQ(daemon->ask("reply " + r.id + " 2"), "reply 0x0");
    EXPECT_EQ(p->line(), "child " + std::to_string(r.pid) + " connect ERR Host is down");
}

// A program the process executes is decided as that program, also after calls of the process's own (its
// record known and checked) and after an exec that failed first (a search of PATH): every exec is reported to
// the host as it starts, and the calls after it read the process events until the exec has been seen.
TEST_F(SupervisedPrograms, AConnectAfterAnExecIsDecidedAsTheNewProgram)
{
    ASSERT_EQ(host->log().find("no exec events"), std::string::npos) << "the host gets exec events here";
    // Another file than the probe (an exec of the same file runs the same program).
    const std::string second = host->root() + "/Applications/second_probe";
    uctest::writeFileBytes(second, uctest::fileBytes(kProbe), 0755);
    for (const auto& [mode, connectsBefore] : {std::pair{"connect-exec", 1}, std::pair{"connect-execvp", 2}}) {
        SCOPED_TRACE(mode);
        Listener listener;
        auto p = probe({mode, "127.0.0.1", listener.port(), second, "connect", "127.0.0.1", listener.port()});
        Request first;
        for (int i = 0; i < connectsBefore; ++i) {
            first = nextRequest();
            ASSERT_FALSE(first.id.empty()) << host->log();
            EXPECT_EQ(first.path, kProbe);
            EXPECT_EQ(daemon->ask("reply " + first.id + " 1"), "reply 0x0");
            EXPECT_EQ(p->line(), "connect OK");
        }
        const Request after = nextRequest();
        ASSERT_FALSE(after.id.empty()) << host->log();
        EXPECT_EQ(after.pid, first.pid) << "the same process, after its exec";
        EXPECT_EQ(after.path, second) << "the request names the program the process runs now";
        EXPECT_EQ(daemon->ask("reply " + after.id + " 2"), "reply 0x0");
        EXPECT_EQ(p->line(), "connect ERR Host is down");
        EXPECT_EQ(p->finish(), 0);
    }
}

TEST_F(SupervisedPrograms, ManyHeldConnectsAreAnsweredInOneBurst)
{
    const std::string held = std::to_string(scaled("FW_SUPERVISED_HELD", 200));
    Listener listener;
    auto p = probe({"threads", held, "127.0.0.1", listener.port()});
    EXPECT_EQ(daemon->ask("burst 1 " + held), "burst " + held);
    EXPECT_EQ(p->line(), "threads " + held + " 0");
    EXPECT_EQ(p->finish(), 0);
}

TEST_F(SupervisedPrograms, DecidedConnectsLeaveTheHostsDescriptorsFlat)
{
    Listener listener;
    ASSERT_EQ(daemon->ask("upload allow out " + listener.port()), "upload 0x0");
    const pid_t hostProcess = hostPid();
    ASSERT_GT(hostProcess, 0);
    EXPECT_EQ(probeOutput({"loop", "200", "127.0.0.1", listener.port()}), "loop 200"); // warm up
    // Once a program has ended, its session goes: the count of an idle host.
    ASSERT_TRUE(eventually([&] { return allSessionsEnded(); })) << host->log();
    const int idle = supervisionDescriptors(hostProcess);
    const std::string connects = std::to_string(scaled("FW_SUPERVISED_CONNECTS", 3000));
    auto loop = probe({"loop", connects, "127.0.0.1", listener.port()});
    EXPECT_EQ(loop->line(24 * 3600 * 1000), "loop " + connects);
    loop->finish();
    EXPECT_TRUE(eventually([&] { return supervisionDescriptors(hostProcess) <= idle; }))
        << supervisionDescriptors(hostProcess) << " descriptors, " << idle << " before";
}

TEST_F(SupervisedPrograms, WithoutTheSupervisorFilteredCallsFail)
{
    Listener listener;
    ASSERT_EQ(daemon->ask("upload allow out " + listener.port()), "upload 0x0");
    auto p = probe({"connect-on-input", "127.0.0.1", listener.port()});
    ASSERT_EQ(p->line(), "ready");
    daemon.reset();
    EXPECT_EQ(host->terminate(), 0);
    p->say("go");
    EXPECT_EQ(p->line(), "connect ERR Function not implemented");
    EXPECT_EQ(listener.accepted(), 0);
}

TEST_F(SupervisedPrograms, CurlFollowsTheRules)
{
    if (access("/usr/bin/curl", X_OK) != 0)
        GTEST_SKIP() << "curl is not installed";
    Listener server(true);
    const std::string url = "http://127.0.0.1:" + server.port() + "/";
    std::string out;
    ASSERT_EQ(daemon->ask("upload allow out " + server.port()), "upload 0x0");
    EXPECT_EQ(run({kRun, "/usr/bin/curl", "-sS", url}, &out), 0) << out;
    EXPECT_EQ(out, "hello");
    ASSERT_EQ(daemon->ask("upload deny out " + server.port()), "upload 0x0");
    out.clear();
    EXPECT_EQ(run({kRun, "/usr/bin/curl", "-sS", url}, &out), 7) << out; // could not connect
    EXPECT_EQ(server.accepted(), 1);
}

} // namespace
