#pragma once
// A kernel host started as a process of its own for a test, under a private root below the test's
// FERROWALL_ROOT (the host, the tools and the test's own IOKit calls use it), ended with the test.

#include "iokit/user/WireProtocol.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/MountNamespace.h"

#include <gtest/gtest.h>

#include <csignal>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fwtest {

inline const std::string kBin = std::string(FW_BINARY_DIR) + "/bin/";
inline const std::string kBundle = std::string(FW_BINARY_DIR) + "/bundles/Ferrowall.kext";

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How a test's kernel host is started: as root is (every capability), without the right to capture packets
// (CAP_NET_RAW taken from its bounding set, so that not even root's exec gives it back), or in a mount
// namespace of its own where no cgroup v2 hierarchy is mounted (as under `ip netns exec`, which mounts a
// fresh /sys).
enum class HostRights { All, WithoutPacketCapture, WithoutCgroupHierarchy };

// A kernel host of its own, with a private root below the test's, started with `arguments`.
class Host {
public:
    Host(const std::string& name, const std::vector<std::string>& arguments, HostRights rights = HostRights::All)
    {
        const char* base = std::getenv("FERROWALL_ROOT");
        if (base)
            m_previousRoot = base;
        m_base = m_previousRoot.empty() ? "/tmp/fwkext-kextload-" + std::to_string(getpid()) : m_previousRoot;
        m_root = m_base + "/" + name;
        setenv("FERROWALL_ROOT", m_root.c_str(), 1); // the host, the tools and this client use the same root
        run({"/bin/rm", "-rf", m_root});
        run({"/bin/mkdir", "-p", m_root});
        std::vector<std::string> argv{kBin + "kernelhost"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        m_pid = fork();
        if (m_pid == 0) {
            if (rights == HostRights::WithoutPacketCapture && prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0)
                _exit(126);
            if (rights == HostRights::WithoutCgroupHierarchy && !unmountCgroupHierarchy())
                _exit(126);
            execProgram(argv);
        }
        const bool ready = eventually([&] {
            return exited() || (connectable(IOKitWire::controlSocketPath()) && connectable(IOKitWire::ioKitSocketPath()));
        });
        if (!ready || exited())
            m_pid = -1;
    }

    ~Host()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_previousRoot.empty())
            unsetenv("FERROWALL_ROOT");
        else
            setenv("FERROWALL_ROOT", m_previousRoot.c_str(), 1);
        // The private root goes, and so does the folder made for it when the test was run by hand.
        run({"/bin/rm", "-rf", m_previousRoot.empty() ? m_base : m_root});
    }

    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    const std::string& root() const { return m_root; }
    // Asks the host to end (it unloads what is loaded first); answers its exit status.
    int terminate()
    {
        int status = 0;
        if (m_pid <= 0 || kill(m_pid, SIGTERM) != 0 || waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool alive() { return m_pid > 0 && !exited() && connectable(IOKitWire::controlSocketPath()); }
    // How the host ended when it ended on its own (for a failure message): "" while it runs.
    std::string ending() const
    {
        if (m_exitStatus < 0)
            return "";
        if (WIFSIGNALED(m_exitStatus))
            return "kernelhost ended by signal " + std::to_string(WTERMSIG(m_exitStatus));
        return "kernelhost exited with status " + std::to_string(WEXITSTATUS(m_exitStatus));
    }
    std::string log() const { return readFile(m_root + "/var/log/kernel.log"); }
    bool logEventuallyHas(const std::string& text) const
    {
        return eventually([&] { return log().find(text) != std::string::npos; });
    }

private:
    bool exited()
    {
        int status = 0;
        if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_exitStatus = status;
            return true;
        }
        return m_pid <= 0;
    }

    std::string m_previousRoot;
    std::string m_base; // the folder the private roots of the test are made in
    std::string m_root;
    pid_t m_pid = -1;
    int m_exitStatus = -1;
};

} // namespace fwtest
