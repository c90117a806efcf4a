#pragma once
// The address sets of the rule endpoints that depend on where the computer is: the local networks (IPv4 and
// IPv6), the broadcast addresses and the DNS servers, computed from the network source (FWDNetworkSource) and
// kept current while the network changes. The kernel rule-table encoding asks for them through the
// accessor functions below; the sets handed out are never changed afterwards (a change makes new ones).
//
// IPv4 networks are remembered, not only the current ones: up to 20 interfaces, each with its last 3 distinct
// address/netmask pairs, so that connections of a network the computer just left still count as local. The
// loopback network adds nothing; 255.255.255.255 and 127.255.255.255 are always broadcast addresses. Without
// any IPv6 interface address the IPv6 local networks are fe80::/64. An empty DNS server list keeps the last
// servers.
//
// When a watched change alters a set, FWLocalAddressesDidChangeNotification is posted synchronously on the
// default notification center (sender FWDLocalAddresses::notificationSender()) with YES under "IPv4", "IPv6"
// and "DNS" for each kind the change touched. The explicit recomputations post nothing: their callers upload
// the kernel tables themselves. Everything runs on the daemon's main thread.

#include "FWIPAddressSet.h"

#include <QString>

class FWDNetworkSource;
struct FWDNetworkState;

inline const QString FWLocalAddressesDidChangeNotification = QStringLiteral("FWLocalAddressesDidChangeNotification");

// One remembered IPv4 interface address; all values in network byte order.
struct FWDInterfaceAddressEntry {
    char name[16] = {}; // at most 15 characters and a terminating zero
    quint32 address = 0;
    quint32 netmask = 0;
    quint32 broadcast = 0;
};

// The last distinct address/netmask pairs of one interface, in a ring (oldest at `start`).
struct FWDInterfaceAddressSlot {
    FWDInterfaceAddressEntry entries[3];
    quint32 start = 0;
    quint32 next = 0;
    quint32 count = 0;
};

struct FWDInterfaceAddressHistory {
    FWDInterfaceAddressSlot interfaceSlots[20];
};

class FWDLocalAddresses {
public:
    static constexpr int MaxIPv4Addresses = 20;

    // Once: starts watching the network source (a failure is logged and nothing is posted later), then
    // computes every set.
    static void startMonitoring();
    // Recomputes every set; posts nothing.
    static void updateAllAddresses();
    static bool updateIPv4Networks();
    static bool updateIPv6Networks();
    static bool updateDNSServersFromStore(FWDNetworkSource* store);

    // The sender of FWLocalAddressesDidChangeNotification.
    static const NS::Object* notificationSender();
    static const FWDInterfaceAddressHistory& history();

    // Forgets every set, the history and the watch (a fresh start, for tests).
    static void reset();
};

// The sets by endpoint type; never nil.
NS::Ref<FWIPAddressSet> FWDLocalNetworkAddresses(); // static local set, IPv4 networks, broadcast, IPv6 networks
NS::Ref<FWIPAddressSet> FWDLocalIPv4Networks();
NS::Ref<FWIPAddressSet> FWDLocalIPv6Networks();      // fe80::/64 when no IPv6 network is known
NS::Ref<FWIPAddressSet> FWDBroadcastAddresses();
NS::Ref<FWIPAddressSet> FWDDNSServerAddresses();

// Points the kernel rule-table encoding's endpoint sources (FWDKernelTableSources) at the functions above.
void FWDInstallLocalAddressSources();
