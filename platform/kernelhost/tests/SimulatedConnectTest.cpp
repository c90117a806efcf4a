// Simulated connects through the kernel host's control socket: root only, a checked argument, and the
// outcome in the kernel log.

#include "iokit/user/WireProtocol.h"
#include "kernelhost/ControlProtocol.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/SharedScratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace fwtest;

namespace {

const std::string kSimulatedConnectBin = std::string(FW_BINARY_DIR) + "/bin/";

// In the shared scratch folder: another user must reach the control socket, wherever the checkout lies.
std::string simulatedConnectRoot()
{
    static const std::string shared = useSharedRoot();
    return shared;
}

std::string kernelLog()
{
    std::ifstream in(simulatedConnectRoot() + "/var/log/kernel.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SimulatedConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        run({"/bin/mkdir", "-p", simulatedConnectRoot()});
        Child host = spawn({kSimulatedConnectBin + "kernelhost"});
        close(host.out);
        m_host = host.pid;
        ASSERT_TRUE(eventually([] { return connectable(IOKitWire::controlSocketPath()); }));
    }
    void TearDown() override
    {
        if (m_host > 0) {
            kill(m_host, SIGTERM);
            waitpid(m_host, nullptr, 0);
        }
    }
    static int request(const std::string& argument, std::string* text)
    {
        int status = -1;
        EXPECT_TRUE(KernelHost::controlRequest(KernelHost::kControlSimulateConnect, argument, &status, text)) << *text;
        return status;
    }
    pid_t m_host = -1;
};

TEST_F(SimulatedConnect, OnlyWellFormedRequestsForRunningProcessesConnect)
{
    const std::string self = std::to_string(getpid());
    const struct {
        std::string argument;
        int status;
    } cases[] = {
        {"", EINVAL},
        {"abc 10.0.0.1 80", EINVAL},
        {self + " 999.0.0.1 80", EINVAL},
        {self + " 10.0.0.1 0", EINVAL},
        {self + " 10.0.0.1 65536", EINVAL},
        {self + " 10.0.0.1 80 extra", EINVAL},
        {"-5 10.0.0.1 80", EINVAL},
        {"1073741823 10.0.0.1 80", ESRCH},
        {self + " 10.0.0.1 80", 0},
        {self + " fe80::1 443", 0},
    };
    int started = 0;
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(request(c.argument, &text), c.status) << c.argument << ": " << text;
        if (c.status == 0) {
            ++started;
            EXPECT_EQ(text, "connect " + std::to_string(started));
            // No extension filters the host's sockets: the connect passes.
            const std::string line = "kernelhost: simulated connect " + std::to_string(started) + ": 0";
            EXPECT_TRUE(eventually([&] { return kernelLog().find(line) != std::string::npos; })) << kernelLog();
        }
    }
}

TEST_F(SimulatedConnect, OtherUsersAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const pid_t child = fork();
    if (child == 0) {
        if (setuid(65534) != 0)
            _exit(100);
        int status = -1;
        std::string text;
        const bool answered = KernelHost::controlRequest(KernelHost::kControlSimulateConnect,
                                                         std::to_string(getpid()) + " 10.0.0.1 80", &status, &text);
        _exit(answered ? status : 101);
    }
    const int status = waitForExit(child);
    ASSERT_TRUE(WIFEXITED(status)) << "the other user's request never ended";
    EXPECT_EQ(WEXITSTATUS(status), EPERM);
    EXPECT_NE(kernelLog().find("kernelhost: refused a request of uid 65534"), std::string::npos) << kernelLog();
}

} // namespace
