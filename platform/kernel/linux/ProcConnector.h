#pragma once
// The kernel's process-event connector (netlink): reports every exec and exit of the host to a
// LinuxProcessBackend, from a thread of its own. Listening needs CAP_NET_ADMIN; start() then fails with the
// Linux errno (EPERM), and the backend still works without exec events.

#include <atomic>
#include <thread>

namespace KPI {

class LinuxProcessBackend;

class ProcConnector {
public:
    explicit ProcConnector(LinuxProcessBackend& backend);
    ~ProcConnector(); // stops

    int start(); // 0, or the Linux errno why the connector cannot be used
    void stop();
    bool running() const { return m_thread.joinable(); }

private:
    void run();

    LinuxProcessBackend& m_backend;
    int m_socket = -1;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace KPI
