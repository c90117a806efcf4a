#pragma once
// The networks a person's computer was on before, as the daemon keeps them (network triggers): the network it
// is on now (the private network's, recognised as the daemon recognises it) and one elsewhere, each with the
// place where it was found. Their maps come from a map service of the suite's own on loopback, which the
// programs' settings name: the other network's map loads, the current one's fails (the service answers with
// an error page), so that a map, a map's error and its status popover can all be reached.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace fwshipped {

class KnownNetworks {
public:
    KnownNetworks() = default;
    ~KnownNetworks();
    KnownNetworks(const KnownNetworks&) = delete;
    KnownNetworks& operator=(const KnownNetworks&) = delete;

    // Stores the networks in the daemon's configuration and names the map service in the programs' settings
    // file under `root` (before the services start); answers "" or what failed.
    std::string store(const std::string& root);

    static constexpr const char* kHere = "Office";
    static constexpr const char* kElsewhere = "Home";
    // How many map images the service sent.
    int mapsSent() const { return m_mapsSent.load(); }
    // The location status of the known network of that name as the daemon stored it (1: a place is stored;
    // 3: an update was asked for; 4: it is being updated; ...), -1 when there is none.
    static int storedLocationStatus(const std::string& name);

private:
    void serve();

    int m_fd = -1;
    int m_wake = -1;
    std::atomic<int> m_mapsSent{0};
    std::thread m_thread;
};

} // namespace fwshipped
