#include "kernelhost/SimulatedConnect.h"

#include "kernel/KernelLog.h"
#include "kernel/sim/SimNetwork.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sstream>

namespace KernelHost {

int simulateConnect(KPI::SimNetwork& network, const std::string& argument, std::string* message)
{
    std::istringstream fields(argument);
    long pid = 0;
    std::string address;
    long port = 0;
    std::string rest;
    if (!(fields >> pid >> address >> port) || (fields >> rest) || pid <= 0 || pid > 0x3fffffff || port <= 0 ||
        port > 65535) {
        *message = "expected PID ADDRESS PORT";
        return EINVAL;
    }
    in6_addr v6{};
    in_addr v4{};
    const bool isV4 = inet_pton(AF_INET, address.c_str(), &v4) == 1;
    if (!isV4 && inet_pton(AF_INET6, address.c_str(), &v6) != 1) {
        *message = "not an IPv4 or IPv6 address: " + address;
        return EINVAL;
    }
    if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
        *message = "no process " + std::to_string(pid);
        return ESRCH;
    }
    static std::atomic<unsigned> counter{0};
    const unsigned number = ++counter;
    const KPI::SimAddress to = isV4 ? KPI::SimAddress::ipv4(address.c_str(), uint16_t(port))
                                    : KPI::SimAddress::ipv6(address.c_str(), uint16_t(port));
    const pid_t owner = pid_t(pid);
    network.run(owner, [&network, owner, to, isV4, number] {
        KPI::SimCallResult result;
        auto socket = network.openSocket(owner, isV4 ? KPI::kAF_INET : KPI::kAF_INET6, KPI::kSOCK_STREAM,
                                         KPI::kIPPROTO_TCP);
        result.error = socket ? socket->connect(owner, to).wait() : KPI::kEPROTONOSUPPORT;
        KPI::IOLog("kernelhost: simulated connect %u: %d\n", number, result.error);
        return result;
    });
    *message = "connect " + std::to_string(number);
    return 0;
}

} // namespace KernelHost
