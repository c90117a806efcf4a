#pragma once
// The network a person's computer is on, made for one group of workflows: the test process moves into a
// network namespace of its own before it starts anything, so the desktop, the product and every program
// they start see only this network, and nothing the suite does reaches the machine's own. It holds the
// loopback and one Ethernet link (one end of a veth pair) with an address, a default route through a router
// whose hardware address is known (a permanent neighbour entry), as on a home or office network: the daemon
// recognises it as a network. The resolver's name servers are unreachable from it, so a name look-up fails at
// once instead of waiting for a server nobody can reach.

#include <string>

namespace fwshipped {

class PrivateNetwork {
public:
    // Moves the calling thread (the test process's main thread, before it starts threads or processes) into a
    // new network namespace and sets the network up; answers "" or what failed.
    static std::string enter();

    static constexpr const char* kInterface = "fwlan0";
    static constexpr const char* kAddress = "10.77.0.2";
    static constexpr const char* kRouter = "10.77.0.1";
    static constexpr const char* kRouterHardwareAddress = "02:46:57:00:00:01";
};

} // namespace fwshipped
