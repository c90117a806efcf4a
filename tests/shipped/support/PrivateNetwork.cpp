#include "PrivateNetwork.h"

#include "testsupport/ChildProcess.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace fwshipped {

namespace {

// The name servers the resolver configuration names.
std::vector<std::string> nameServers()
{
    std::vector<std::string> servers;
    std::ifstream in("/etc/resolv.conf");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, value;
        if (words >> key >> value && key == "nameserver")
            servers.push_back(value);
    }
    return servers;
}

} // namespace

std::string PrivateNetwork::enter()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("no network namespace of its own: ") + std::strerror(errno);
    const std::string peer = std::string(kInterface) + "-peer";
    std::vector<std::vector<std::string>> steps{
        {"link", "set", "lo", "up"},
        {"link", "add", kInterface, "type", "veth", "peer", "name", peer},
        {"address", "add", std::string(kAddress) + "/24", "dev", kInterface},
        {"link", "set", kInterface, "up"},
        {"link", "set", peer, "up"},
        {"neighbour", "replace", kRouter, "lladdr", kRouterHardwareAddress, "dev", kInterface, "nud", "permanent"},
        {"route", "add", "default", "via", kRouter, "dev", kInterface},
    };
    for (const std::string& server : nameServers())
        steps.push_back({server.find(':') == std::string::npos ? "-4" : "-6", "route", "add", "unreachable",
                         server + (server.find(':') == std::string::npos ? "/32" : "/128")});
    for (std::vector<std::string>& step : steps) {
        step.insert(step.begin(), "/usr/sbin/ip");
        if (::access(step.front().c_str(), X_OK) != 0)
            step.front() = "/sbin/ip";
        std::string output;
        if (fwtest::run(step, &output) != 0) {
            std::string command;
            for (const std::string& word : step)
                command += word + " ";
            return "the private network could not be made: " + command + ": " + output;
        }
    }
    return {};
}

} // namespace fwshipped
