#pragma once
// The simulated network: creates simulated sockets (the filters of their combination attach), runs the
// calls of their life on threads, and cleans up behind a test. One SimNetwork at a time: it starts from a
// fresh filter registry and leaves one behind.
//
//     KPI::SimNetwork net;
//     KPI::sflt_register(&myFilter, KPI::kAF_INET, KPI::kSOCK_STREAM, KPI::kIPPROTO_TCP);
//     auto so = net.openSocket(501, KPI::kAF_INET, KPI::kSOCK_STREAM, KPI::kIPPROTO_TCP);
//     KPI::SimCall c = so->connect(501, KPI::SimAddress::ipv4("17.1.2.3", 443));
//     EXPECT_EQ(c.wait(), 0);
//
// The destructor waits for every call still running (a test must release calls it holds), detaches the
// filters of the sockets still open, and resets the registry (unregistering what the test left registered).
// Its sockets must not be used after it is gone.

#include "kernel/SocketFilterRegistry.h"
#include "kernel/sim/SimCall.h"
#include "kernel/sim/SimSocket.h"

#include <memory>
#include <mutex>
#include <vector>

namespace KPI {

class SimNetwork {
public:
    SimNetwork();
    ~SimNetwork();
    SimNetwork(const SimNetwork&) = delete;
    SimNetwork& operator=(const SimNetwork&) = delete;

    SocketFilterRegistry& registry() { return SocketFilterRegistry::shared(); }

    // Creates a socket on a thread acting for `pid` (0: the kernel); the filters attach there. Fails with
    // kEPROTONOSUPPORT for a combination the registry does not offer. The result's socket is the new one.
    SimCall socket(pid_t pid, int domain, int type, int protocol);
    // The same, waited for; null when creation failed.
    std::shared_ptr<SimSocket> openSocket(pid_t pid, int domain, int type, int protocol);

    // Runs any body on a thread acting for `pid`, tracked like the socket calls.
    SimCall run(pid_t pid, std::function<SimCallResult()> body);

    std::vector<std::shared_ptr<SimSocket>> sockets() const;

private:
    friend class SimSocket;
    std::shared_ptr<SimSocket> makeSocket(int domain, int type, int protocol); // attach on the calling thread

    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<SimSocket>> m_sockets;
    std::vector<std::shared_ptr<SimCall::State>> m_calls;
};

} // namespace KPI
