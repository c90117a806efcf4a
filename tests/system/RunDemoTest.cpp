// scripts/run-demo --keep, stopped as a person stops it: Ctrl-C (SIGINT to the script's process group) while
// the demo's program waits for the agent's answer. Everything the demo started ends, its HTTPS server
// included. While it runs, the programs the others open (the tray's "Open Ferrowall Configuration…", the
// monitor's "Open Preferences…", Preferences > Update's "Check Now") are found through their installed
// bundles as the launchers find them. The demo's destination is the machine's first address that is not
// loopback: the test gives it one in a network namespace of its own (a pair of virtual interfaces), never a
// real network.

#include "foundation/Bundle.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The processes whose environment names the demo's private root.
std::vector<pid_t> processesUnder(const std::string& root)
{
    std::vector<pid_t> found;
    const std::string marker = "FERROWALL_ROOT=" + root;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::stringstream text;
        text << environ.rdbuf();
        const std::string all = text.str();
        for (size_t start = 0; start < all.size();) {
            const size_t end = all.find('\0', start);
            if (all.compare(start, (end == std::string::npos ? all.size() : end) - start, marker) == 0) {
                found.push_back(pid_t(std::stoi(name)));
                break;
            }
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    return found;
}

bool processNamed(const std::vector<pid_t>& pids, const std::string& command)
{
    for (pid_t pid : pids) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == command)
            return true;
    }
    return false;
}

class Demo {
public:
    explicit Demo(const std::string& scratch)
    {
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        m_pid = fork();
        if (m_pid == 0) {
            // Its own process group, as a terminal's foreground job; its own network with one address.
            setsid();
            dup2(out[1], 1);
            dup2(out[1], 2);
            if (unshare(CLONE_NEWNET) != 0)
                _exit(77);
            if (std::system("ip link add fwdemo0 type veth peer name fwdemo1 && ip addr add 10.77.0.1/24 dev fwdemo0 && "
                            "ip link set fwdemo0 up && ip link set fwdemo1 up && ip link set lo up") != 0)
                _exit(78);
            setenv("TMPDIR", scratch.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            unsetenv("DISPLAY");
            unsetenv("FERROWALL_ROOT");
            const std::string script = std::string(FW_SOURCE_DIR) + "/scripts/run-demo";
            execl("/bin/bash", "bash", script.c_str(), "--keep", "--build", FW_BINARY_DIR, nullptr);
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
    }
    ~Demo()
    {
        if (m_pid > 0 && !m_ended) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
    }
    pid_t pid() const { return m_pid; }
    const std::string& output() const { return m_output; }

    // Reads the demo's output until it holds the text (true) or the demo ends or the safety limit passes.
    bool waitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(180))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_output.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            m_output.append(buffer, size_t(n));
        }
        return true;
    }
    // The demo's end within the safety limit (its exit status), or nullopt.
    std::optional<int> ended(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_ended = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            waitForOutput("\x01", std::chrono::seconds(1)); // reads what it says meanwhile
        }
        return std::nullopt;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_ended = false;
    std::string m_output;
};

TEST(RunDemo, CtrlCEndsEverythingTheDemoStarted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the demo runs as root";
    char pattern[] = "/tmp/fwdemo-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern)) << std::strerror(errno);
    const std::string scratch = pattern;
    std::string root;
    {
        Demo demo(scratch);
        ASSERT_TRUE(demo.waitForOutput("waits for your answer")) << demo.output();
        const size_t at = demo.output().find("(FERROWALL_ROOT=");
        ASSERT_NE(at, std::string::npos) << demo.output();
        const size_t start = at + std::strlen("(FERROWALL_ROOT=");
        root = demo.output().substr(start, demo.output().find(')', start) - start);
        ASSERT_EQ(root.rfind(scratch, 0), 0u) << root;

        // Each program another one opens is where its bundle says: the launchers start the bundle's executable.
        for (const char* installed : {"/Applications/Ferrowall Configuration.app", "/Applications/Ferrowall Network Monitor.app",
                                      "/Applications/Ferrowall Agent.app", "/Library/Ferrowall/Ferrowall Software Update.app"}) {
            SCOPED_TRACE(installed);
            const auto bundle = NS::Bundle::bundleWithPath(QString::fromStdString(root + installed));
            ASSERT_TRUE(bundle) << "not installed";
            const QFileInfo program(bundle->executablePath());
            EXPECT_TRUE(program.isFile() && program.isExecutable()) << "the bundle names " << bundle->executablePath().toStdString();
        }

        // Ctrl-C once the program waits for the answer (curl under ferrowall-run, which passes the signal on).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!processNamed(processesUnder(root), "curl") && std::chrono::steady_clock::now() < deadline)
            demo.waitForOutput("\x01", std::chrono::seconds(1));
        const std::vector<pid_t> started = processesUnder(root);
        ASSERT_TRUE(processNamed(started, "curl")) << demo.output();
        EXPECT_TRUE(processNamed(started, "openssl")) << "the demo's HTTPS server runs";
        ASSERT_EQ(kill(-demo.pid(), SIGINT), 0);

        const std::optional<int> status = demo.ended(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value()) << "the demo goes on after Ctrl-C:\n" << demo.output();
        EXPECT_NE(*status, 0);
        EXPECT_TRUE(processesUnder(root).empty()) << "left running after the demo ended:\n" << demo.output();
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

} // namespace
