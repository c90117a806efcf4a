// The threads that serve supervised programs are bounded per user: however many program trees one user
// runs, its calls held by a filter take at most its share of the threads, and another user's program still
// gets one. The figures are made small for the test; the programs are ferrowall-run with this test program
// as the supervised program (see the probe below).

#include "kernel/Process.h"
#include "kernel/SocketFilterRegistry.h"
#include "kernel/ThreadContext.h"
#include "kernel/linux/LinuxProcessBackend.h"
#include "kernelhost/SupervisionFilter.h"
#include "kernelhost/SupervisorDriver.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/LoopbackListener.h"
#include "testsupport/SharedScratch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kProbeVariable = "FW_SUPERVISED_THREADS_PROBE"; // "<connects> <port> [one-by-one]"

// Run as the supervised program (this test program again, under ferrowall-run): connects to 127.0.0.1 from
// as many threads at once as asked (or from one thread, one after another), prints "done <succeeded>
// <failed>" and exits before the tests start.
const bool g_probe = [] {
    const char* value = std::getenv(kProbeVariable);
    if (!value)
        return false;
    int count = 0, port = 0;
    char mode[16] = {};
    if (std::sscanf(value, "%d %d %15s", &count, &port, mode) < 2)
        _exit(64);
    std::atomic<int> ok{0}, failed{0};
    auto connectOnce = [&] {
        const int fd = fwtest::connectToLoopback(uint16_t(port));
        (fd >= 0 ? ok : failed)++;
        if (fd >= 0)
            close(fd);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(mode, "one-by-one") == 0)
            connectOnce();
        else
            threads.emplace_back(connectOnce);
    }
    for (auto& t : threads)
        t.join();
    std::printf("done %d %d\n", ok.load(), failed.load());
    std::fflush(stdout);
    _exit(0);
}();

using namespace fwtest;

constexpr uid_t kBusyUser = 65534;
constexpr uid_t kOtherUser = 65533;

// Holds every TCP connect until the gate opens, counting the held ones by the caller's user.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    std::map<uid_t, int> held;
    std::map<uid_t, int> most; // the most held at once
    std::vector<pthread_t> servedBy; // the threads that decided the connects, in order
};
Gate g_gate;

KPI::errno_t attach(void** cookie, KPI::socket_t)
{
    *cookie = nullptr;
    return 0;
}
void detach(void*, KPI::socket_t) {}
KPI::errno_t connectOut(void*, KPI::socket_t, const KPI::sockaddr*)
{
    const uid_t user = KPI::kauth_cred_getuid(KPI::proc_ucred(KPI::current_proc()));
    std::unique_lock g(g_gate.lock);
    g_gate.servedBy.push_back(pthread_self());
    g_gate.most[user] = std::max(g_gate.most[user], ++g_gate.held[user]);
    g_gate.changed.notify_all();
    g_gate.changed.wait(g, [] { return g_gate.open; });
    --g_gate.held[user];
    return 0;
}

class SupervisorThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run programs as other users";
        // The other users' programs reach the hand-over socket only in the shared scratch folder.
        m_root = useSharedRoot();
        run({"/bin/mkdir", "-p", m_root + "/var/run/ferrowall"});
        m_previous = KPI::setProcessBackend(&m_backend);
        m_installed = true;
        static char name[] = "test_threads";
        KPI::sflt_filter f{};
        f.sf_handle = 0x7e60;
        f.sf_flags = KPI::SFLT_GLOBAL;
        f.sf_name = name;
        f.sf_attach = attach;
        f.sf_detach = detach;
        f.sf_connect_out = connectOut;
        ASSERT_EQ(KPI::sflt_register(&f, KPI::kAF_INET, KPI::kSOCK_STREAM, KPI::kIPPROTO_TCP), 0);
        // Three threads for one user, two kept for root: six for all other users together.
        KernelHost::SupervisorDriver::setThreadLimits(
            {.total = 8, .perUser = 3, .reserved = 2, .boundByDescriptors = false});
        std::string error;
        ASSERT_TRUE(m_driver.start(KernelHost::supervisorSocketPath(), &error)) << error;

        m_listener = fwtest::listenOnLoopback(64, &m_port);
        ASSERT_GE(m_listener, 0);
    }

    void TearDown() override
    {
        {
            std::lock_guard g(g_gate.lock);
            g_gate.open = true;
            g_gate.changed.notify_all();
        }
        for (Child& c : m_programs)
            if (c.pid > 0) {
                kill(c.pid, SIGKILL);
                finish(c, nullptr);
            }
        m_driver.stop();
        KPI::sflt_unregister(0x7e60);
        KPI::SocketFilterRegistry::shared().waitForUnregistrations();
        KernelHost::SupervisorDriver::setThreadLimits(
            {.total = 16384, .perUser = 2048, .reserved = 2048, .boundByDescriptors = false});
        if (m_installed)
            KPI::setProcessBackend(m_previous);
        if (m_listener >= 0)
            close(m_listener);
        if (!m_root.empty())
            run({"/bin/rm", "-rf", m_root});
        std::lock_guard g(g_gate.lock);
        g_gate.open = false;
        g_gate.held.clear();
        g_gate.most.clear();
        g_gate.servedBy.clear();
    }

    // A program of `user` under ferrowall-run that connects `connects` times at once (or one after another).
    Child& startProgram(uid_t user, int connects, bool oneByOne = false)
    {
        setenv(kProbeVariable,
               (std::to_string(connects) + " " + std::to_string(m_port) + (oneByOne ? " one-by-one" : "")).c_str(), 1);
        // Copies that the other users may run, wherever the checkout lies.
        m_programs.push_back(spawn({programForOtherUsers(std::string(FW_BINARY_DIR) + "/bin/ferrowall-run"), "--",
                                    programForOtherUsers(selfPath())},
                                   false, user));
        unsetenv(kProbeVariable);
        return m_programs.back();
    }

    static std::string selfPath()
    {
        char buffer[4096];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }

    // Waits until `condition` holds of the gate (a generous bound: the programs must start first).
    template <class F> bool heldUntil(F condition)
    {
        std::unique_lock g(g_gate.lock);
        return g_gate.changed.wait_for(g, std::chrono::seconds(60), [&] { return condition(); });
    }

    KPI::LinuxProcessBackend m_backend;
    KPI::ProcessBackend* m_previous = nullptr;
    bool m_installed = false;
    KernelHost::SupervisorDriver m_driver;
    std::string m_root;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::deque<Child> m_programs; // references to them stay valid
};

TEST_F(SupervisorThreads, OneUsersProgramTreesShareItsThreadsAndAnotherUserStillGetsOne)
{
    Child& first = startProgram(kBusyUser, 4);
    Child& second = startProgram(kBusyUser, 4);
    ASSERT_TRUE(heldUntil([] { return g_gate.held[kBusyUser] == 3; })) << "the busy user's calls were not held";
    Child& other = startProgram(kOtherUser, 1);
    ASSERT_TRUE(heldUntil([] { return g_gate.held[kOtherUser] == 1; }))
        << "another user's program got no thread while the busy user held all of its own";
    {
        std::lock_guard g(g_gate.lock);
        EXPECT_EQ(g_gate.most[kBusyUser], 3) << "two program trees of one user took more than the user's threads";
        g_gate.open = true;
        g_gate.changed.notify_all();
    }
    // The calls beyond the bound waited in their listener's queue and are served now, whichever tree they are of.
    EXPECT_EQ(readLine(first), "done 4 0");
    EXPECT_EQ(readLine(second), "done 4 0");
    EXPECT_EQ(readLine(other), "done 1 0");
    for (Child* c : {&first, &second, &other}) {
        EXPECT_EQ(finish(*c, nullptr), 0);
        c->pid = -1;
    }
}

// The receiver that took a call keeps its turn at the listener while the call does not wait, so a program's
// connects one after another are served by one thread, not handed from thread to thread (each hand-over
// wakes another thread, which costs more than the rest of a loopback connect's service).
TEST_F(SupervisorThreads, ConnectsOneAfterAnotherAreServedByTheReceiverHoldingTheTurn)
{
    {
        std::lock_guard g(g_gate.lock);
        g_gate.open = true;
    }
    constexpr int kConnects = 40;
    Child& program = startProgram(kBusyUser, kConnects, true);
    EXPECT_EQ(readLine(program), "done 40 0");
    EXPECT_EQ(finish(program, nullptr), 0);
    program.pid = -1;
    std::lock_guard g(g_gate.lock);
    ASSERT_EQ(g_gate.servedBy.size(), size_t(kConnects));
    int handOvers = 0;
    for (size_t i = 1; i < g_gate.servedBy.size(); ++i)
        handOvers += !pthread_equal(g_gate.servedBy[i], g_gate.servedBy[i - 1]);
    // A call that took long on a busy machine (the first, which reads the program) may pass the turn on once.
    EXPECT_LE(handOvers, 2) << "the connects were handed from receiver to receiver";
}

} // namespace
