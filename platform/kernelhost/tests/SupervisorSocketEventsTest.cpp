// What the socket filters learn of a supervised program's connection, as a network stack tells them:
// - it ends as the stack ends one: when the program closes its socket, or ends with it open, the filters are
//   told the socket closes and the connection has ended before they detach, so that a filter keeping a list of
//   open connections never keeps a closed one;
// - a connect the filters hold for a while (as for a person's answer) keeps its socket's record through the
//   host's sweeps of sockets the program no longer has: a fresh stream is in no socket listing until it
//   connects, yet it is the program's. Once let through, the filters learn that it connected, on the record
//   they decided;
// - the records of sockets a program has closed go with the next sweeps, MPTCP ones as TCP ones: a program
//   that opens and closes many leaves the host's records flat.
// The program is ferrowall-run with this test program as the supervised program (see the probe below).

#include "kernel/Process.h"
#include "kernel/SocketFilterRegistry.h"
#include "kernel/linux/LinuxProcessBackend.h"
#include "kernelhost/SupervisionFilter.h"
#include "kernelhost/SupervisorDriver.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/LoopbackListener.h"
#include "testsupport/SharedScratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kProbeVariable = "FW_SUPERVISED_SOCKET_EVENTS_PROBE"; // "<port>"
constexpr const char* kChurnVariable = "FW_SUPERVISED_SOCKET_CHURN_PROBE";   // "<count>"

// Run as the supervised program (this test program again, under ferrowall-run): connects a fresh stream to
// 127.0.0.1:<port>, prints "connected", then reads a line on its standard input: "close" closes the connection, prints "closed"
// and waits for the end of its input; "end" ends the program with the connection open.
const bool g_probe = [] {
    const char* value = std::getenv(kProbeVariable);
    if (!value)
        return false;
    const int port = std::atoi(value);
    const int fd = fwtest::connectToLoopback(uint16_t(port));
    if (fd < 0)
        _exit(65);
    std::printf("connected\n");
    std::fflush(stdout);
    char line[16] = {};
    if (!std::fgets(line, sizeof line, stdin) || std::string(line) == "end\n")
        _exit(0);
    close(fd);
    std::printf("closed\n");
    std::fflush(stdout);
    while (std::fgets(line, sizeof line, stdin)) {
    }
    _exit(0);
}();

// Run as the supervised program with kChurnVariable set: opens <count> MPTCP sockets one after the other, binds
// each to 127.0.0.1 (a call the host serves, so it keeps a record of the socket) and closes it, prints "done"
// (or "no mptcp" where the stack has none) and waits for the end of its input.
const bool g_churnProbe = [] {
    const char* value = std::getenv(kChurnVariable);
    if (!value)
        return false;
    const int count = std::atoi(value);
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_MPTCP);
        if (fd < 0) {
            std::printf("no mptcp\n");
            std::fflush(stdout);
            _exit(0);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            _exit(66);
        close(fd);
    }
    std::printf("done\n");
    std::fflush(stdout);
    char line[16];
    while (std::fgets(line, sizeof line, stdin)) {
    }
    _exit(0);
}();

using namespace fwtest;

// What the test filter saw of each socket, in order ("connect-out", "connected", "closing", "disconnected",
// "detach"), and how many sweeps the host has finished.
struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::map<uintptr_t, std::vector<std::string>> events;
    std::atomic<uintptr_t> next{0}; // also how many records were attached
    int sweeps = 0;
};
Seen g_seen;

void note(void* cookie, const char* event)
{
    std::lock_guard g(g_seen.lock);
    g_seen.events[reinterpret_cast<uintptr_t>(cookie)].push_back(event);
    g_seen.changed.notify_all();
}

KPI::errno_t attach(void** cookie, KPI::socket_t)
{
    *cookie = reinterpret_cast<void*>(++g_seen.next);
    return 0;
}
void detach(void* cookie, KPI::socket_t) { note(cookie, "detach"); }
void notify(void* cookie, KPI::socket_t, KPI::sflt_event_t event, void*)
{
    switch (event) {
    case KPI::sock_evt_connected: note(cookie, "connected"); break;
    case KPI::sock_evt_closing: note(cookie, "closing"); break;
    case KPI::sock_evt_disconnected: note(cookie, "disconnected"); break;
    default: break;
    }
}

// Holds the connect until two sweeps have finished since it began (so one ran all through the hold), or the
// socket was told it closes meanwhile; a generous bound keeps a broken host from holding the test for good.
KPI::errno_t holdConnect(void* cookie, KPI::socket_t, const KPI::sockaddr*)
{
    note(cookie, "connect-out");
    std::unique_lock g(g_seen.lock);
    const int sweepsBefore = g_seen.sweeps;
    const auto& events = g_seen.events[reinterpret_cast<uintptr_t>(cookie)];
    g_seen.changed.wait_for(g, std::chrono::seconds(60), [&] {
        return g_seen.sweeps >= sweepsBefore + 2 || events.back() != "connect-out";
    });
    return 0;
}

class SupervisorSocketEvents : public ::testing::Test {
protected:
    // The driver with the test filter; holdConnects: it holds every connect across two sweeps. With
    // holdConnects or sweepOften, sweeps run at every look of the host (a few times a second).
    void start(bool holdConnects, bool sweepOften = false)
    {
        signal(SIGPIPE, SIG_IGN);
        m_root = useSharedRoot(); // keeps the hand-over socket's path short wherever the checkout lies
        run({"/bin/mkdir", "-p", m_root + "/var/run/ferrowall"});
        m_previous = KPI::setProcessBackend(&m_backend);
        m_installed = true;
        if (holdConnects || sweepOften)
            KernelHost::SupervisorDriver::setSweepForTests(std::chrono::milliseconds(1), [] {
                std::lock_guard g(g_seen.lock);
                ++g_seen.sweeps;
                g_seen.changed.notify_all();
            });
        static char name[] = "test_socket_events";
        KPI::sflt_filter f{};
        f.sf_handle = 0x7e61;
        f.sf_flags = KPI::SFLT_GLOBAL;
        f.sf_name = name;
        f.sf_attach = attach;
        f.sf_detach = detach;
        f.sf_notify = notify;
        if (holdConnects)
            f.sf_connect_out = holdConnect;
        ASSERT_EQ(KPI::sflt_register(&f, KPI::kAF_INET, KPI::kSOCK_STREAM, KPI::kIPPROTO_TCP), 0);
        m_registered = true;
        std::string error;
        ASSERT_TRUE(m_driver.start(KernelHost::supervisorSocketPath(), &error)) << error;
        std::string out;
        if (run({std::string(FW_BINARY_DIR) + "/bin/ferrowall-run", "/bin/true"}, &out) == 70)
            GTEST_SKIP() << "no seccomp user notification here: " << out;

        m_listener = fwtest::listenOnLoopback(4, &m_port);
        ASSERT_GE(m_listener, 0);
    }

    void TearDown() override
    {
        if (m_input >= 0)
            close(m_input);
        if (m_program.pid > 0) {
            kill(m_program.pid, SIGKILL);
            finish(m_program, nullptr);
        }
        m_driver.stop();
        KernelHost::SupervisorDriver::setSweepForTests(std::chrono::milliseconds(0), nullptr);
        if (m_registered) {
            KPI::sflt_unregister(0x7e61);
            KPI::SocketFilterRegistry::shared().waitForUnregistrations();
        }
        if (m_installed)
            KPI::setProcessBackend(m_previous);
        for (int fd : {m_accepted, m_listener})
            if (fd >= 0)
                close(fd);
        std::lock_guard g(g_seen.lock);
        g_seen.events.clear();
        g_seen.sweeps = 0;
        g_seen.next = 0;
    }

    // The probe under ferrowall-run, its standard input on a pipe of the test; with churn, the churning probe
    // that opens and closes that many MPTCP sockets.
    void startProgram(int churn = 0)
    {
        int input[2];
        ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
        const char* variable = churn ? kChurnVariable : kProbeVariable;
        setenv(variable, std::to_string(churn ? churn : m_port).c_str(), 1);
        int output[2];
        ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(input[0], 0);
            dup2(output[1], 1);
            execProgram({std::string(FW_BINARY_DIR) + "/bin/ferrowall-run", "--", selfPath()});
        }
        unsetenv(variable);
        close(input[0]);
        close(output[1]);
        m_input = input[1];
        m_program = Child{pid, output[0]};
    }

    void say(const std::string& line)
    {
        ASSERT_EQ(write(m_input, line.data(), line.size()), ssize_t(line.size()));
    }

    static std::string selfPath()
    {
        char buffer[4096];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }

    // The events of the socket that connected, once it has detached (a generous bound: the host looks for
    // sockets the program no longer has every few seconds); empty when it never detached.
    static std::vector<std::string> eventsOfTheConnectionOnceDetached()
    {
        std::unique_lock g(g_seen.lock);
        std::vector<std::string> found;
        g_seen.changed.wait_for(g, std::chrono::seconds(60), [&] {
            for (const auto& [cookie, events] : g_seen.events)
                if (!events.empty() && events.front() == "connected" && events.back() == "detach") {
                    found = events;
                    return true;
                }
            return false;
        });
        return found;
    }

    KPI::LinuxProcessBackend m_backend;
    KPI::ProcessBackend* m_previous = nullptr;
    bool m_installed = false;
    bool m_registered = false;
    KernelHost::SupervisorDriver m_driver;
    std::string m_root;
    int m_listener = -1, m_accepted = -1, m_input = -1;
    uint16_t m_port = 0;
    Child m_program;
};

TEST_F(SupervisorSocketEvents, TheFiltersSeeTheConnectionEndBeforeTheSocketDetaches)
{
    ASSERT_NO_FATAL_FAILURE(start(false));
    const struct {
        const char* say;     // to the program
        const char* answer;  // its last line
        const char* how;
    } cases[] = {
        {"close\n", "closed", "the program closes its socket"},
        {"end\n", "", "the program ends with its socket open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_EQ(readLine(m_program), "connected");
        m_accepted = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(m_accepted, 0);
        ASSERT_NO_FATAL_FAILURE(say(c.say));
        EXPECT_EQ(readLine(m_program), c.answer);

        EXPECT_EQ(eventsOfTheConnectionOnceDetached(),
                  (std::vector<std::string>{"connected", "closing", "disconnected", "detach"}));

        close(m_input);
        m_input = -1;
        EXPECT_EQ(finish(m_program, nullptr), 0);
        m_program.pid = -1;
        close(m_accepted);
        m_accepted = -1;
        std::lock_guard g(g_seen.lock);
        g_seen.events.clear();
    }
}

TEST_F(SupervisorSocketEvents, AConnectHeldAcrossSweepsKeepsItsRecordAndConnectsOnIt)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_EQ(readLine(m_program), "connected");

    // The connect's socket, as the filter saw it until the program went on: held, then connected, never closed
    // or detached under the hold.
    std::lock_guard g(g_seen.lock);
    std::vector<std::string> held;
    for (const auto& [cookie, events] : g_seen.events)
        if (!events.empty() && events.front() == "connect-out")
            held = events;
    EXPECT_EQ(held, (std::vector<std::string>{"connect-out", "connected"}));
    EXPECT_GE(g_seen.sweeps, 2);
}

// Records of sockets a program has closed go with the sweeps whatever the socket's protocol: after a program
// opened and closed thousands of MPTCP sockets (more than a sweep's trigger, so sweeps ran meanwhile too), two
// sweeps after the last close leave no more records than the program has sockets (none).
TEST_F(SupervisorSocketEvents, ClosedMptcpSocketsLeaveNoRecords)
{
    ASSERT_NO_FATAL_FAILURE(start(false, true));
    constexpr int kSockets = 3000;
    ASSERT_NO_FATAL_FAILURE(startProgram(kSockets));
    const std::string first = readLine(m_program);
    if (first == "no mptcp")
        GTEST_SKIP() << "no MPTCP in this kernel";
    ASSERT_EQ(first, "done");
    std::unique_lock g(g_seen.lock);
    const int sweepsBefore = g_seen.sweeps;
    g_seen.changed.wait_for(g, std::chrono::seconds(60), [&] { return g_seen.sweeps >= sweepsBefore + 2; });
    ASSERT_GE(g_seen.sweeps, sweepsBefore + 2) << "the host did not sweep";
    size_t detached = 0;
    for (const auto& [cookie, events] : g_seen.events)
        detached += std::count(events.begin(), events.end(), std::string("detach"));
    EXPECT_GE(g_seen.next.load(), uintptr_t(kSockets)) << "the host kept no record of the program's sockets";
    EXPECT_EQ(g_seen.next.load() - detached, 0u) << "records of closed sockets stayed";
}

} // namespace
