#pragma once
// The kernel host: the process that stands in for the kernel. It installs the Linux process backend (with the
// kernel's exec and exit events from the proc connector when it is permitted, logged when not), runs the
// socket layer's drivers (the simulator, and the supervisor of programs started with ferrowall-run on
// <root>/var/run/ferrowall/kernelhost.supervisor, SupervisorDriver.h, whose traffic the filters see through
// SupervisedTraffic.h), writes the kernel log to <root>/var/log/kernel.log, serves user clients on <root>/var/run/ferrowall/kernelhost.iokit and
// kextload / kextunload / kextstat on <root>/var/run/ferrowall/kernelhost.control (root = $FERROWALL_ROOT, default "/").
// With enableSystemWide (root only) it also runs the system-wide driver (SystemWideDriver.h), which decides
// every new connection of the network namespace it runs in.

#include "kernelhost/KextManager.h"
#include "posix/PeerLimits.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace IO {
class UserClientServer;
}
namespace KPI {
class LinuxProcessBackend;
class ProcConnector;
class ProcessBackend;
class SimNetwork;
}

namespace KernelHost {

class SupervisorDriver;
class SystemWideDriver;
class SupervisedTraffic;

class KernelHost {
public:
    KernelHost();
    ~KernelHost(); // stop()

    // Before start: run the system-wide driver on netfilter queue `queue` (start fails when it cannot).
    void enableSystemWide(uint16_t queue);
    bool start(std::string* error);
    // Unloads the extensions (those that refuse stay until the process ends), ends every user client and
    // closes the sockets.
    void stop();

    KextManager& kexts() { return m_kexts; }
    static std::string logPath(); // <root>/var/log/kernel.log

private:
    void controlLoop();
    void serveControl(int fd);
    void endControlClients();

    struct ControlClient {
        int fd = -1; // -1 once closed (guarded by m_controlMutex)
        bool done = false;
    };

    std::unique_ptr<KPI::LinuxProcessBackend> m_processes;
    std::unique_ptr<KPI::ProcConnector> m_execEvents; // running when permitted
    KPI::ProcessBackend* m_previousProcesses = nullptr;
    std::unique_ptr<KPI::SimNetwork> m_network;
    std::unique_ptr<SupervisorDriver> m_supervisor;
    std::unique_ptr<SystemWideDriver> m_systemWide;
    bool m_systemWideEnabled = false;
    uint16_t m_systemWideQueue = 0;
    std::unique_ptr<SupervisedTraffic> m_traffic; // the supervised programs' traffic, captured and counted
    std::unique_ptr<IO::UserClientServer> m_server;
    KextManager m_kexts;
    int m_control = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_controlThread;
    Posix::PeerLimits m_controlPeers{{.total = 64, .perUser = 8, .reserved = 16}};
    std::mutex m_controlMutex;
    std::list<std::pair<std::thread, std::shared_ptr<ControlClient>>> m_controlClients;
    int m_logFd = -1;
};

} // namespace KernelHost
