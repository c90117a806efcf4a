#pragma once
// Recognises the network the computer is on. The monitor builds the current network's signature (router
// hardware and IP address, DNS domain, primary interface, Wi-Fi name and base station, kind of interface)
// from the network source and posts FWDCurrentNetworkSignatureDidChangeNotification (sender the monitor, no
// userInfo) whenever the network differs from the previous one: a signature that scores at least 0.999
// against the previous one (router MAC, interface and SSID agree) is the same network, so a DHCP renewal
// with a new router address changes nothing.
//
// The primary interface is the one of the default route (lowest metric of the main table); a route to half
// of the address space (prefix length 1, as tunnels install it) wins over every default route. A tunnel
// ("tun*", "utun*") carrying that route gives the tunnel signature (domain "OpenVPN", kind "VPN"); a
// point-to-point primary link ("ppp*", "ipsec*") gives a VPN signature whose domain is the far end's address.
//
// Timing: the first signature is applied 0.1 s after the monitor is made, whatever it is. Later, only
// changes of routes, links or neighbours (the IP configuration) apply a new signature; while a Wi-Fi
// association lacks its SSID or BSSID, or the router's hardware address is not yet resolved on a link that
// has hardware addresses, the change waits for a later report. While tunnel links exist, a 1.0 s timer looks
// for a tunnel route that appears after the link. Everything runs on the main run loop.

#include "FWNetworkSignature.h"

#include "foundation/Object.h"

namespace NS {
class Timer;
}
class FWDNetworkSource;
struct FWDNetworkState;

inline const QString FWDCurrentNetworkSignatureDidChangeNotification =
    QStringLiteral("FWDCurrentNetworkSignatureDidChangeNotification");

class FWDNetworkSignatureMonitor : public NS::Object {
    NS_OBJECT(FWDNetworkSignatureMonitor, NS::Object)
public:
    static constexpr double FirstSignatureDelay = 0.1;
    static constexpr double TunnelPollInterval = 1.0;

    FWDNetworkSignatureMonitor() = default;
    ~FWDNetworkSignatureMonitor() override;

    // The shared monitor, made and started on first call.
    static NS::Ref<FWDNetworkSignatureMonitor> sharedMonitor();
    // Stops and forgets the shared monitor (a fresh start, for tests).
    static void resetSharedMonitor();

    FWNetworkSignatureRef currentSignature() const { return m_currentSignature; }
    bool isPollingTunnels() const { return bool(m_timer); }

private:
    void start();
    void stop();
    void storeDidChange(unsigned changes);
    void _updateNetworkSignatureWithStore(FWDNetworkSource* store);
    void _setCurrentNetworkSignature(const FWNetworkSignatureRef& signature);
    void _startTunnelPolling();
    void _stopTunnelPolling();
    void _tunnelPollTimerDidFire();

    FWNetworkSignatureRef m_currentSignature;
    NS::Ref<NS::Timer> m_timer;
    bool m_IPConfigurationHasChanged = false;
    NS::Ref<NS::Timer> m_firstBuild;
    std::shared_ptr<FWDNetworkSource> m_store;
    int m_observerToken = 0;
};

// The signature of the network the state describes, or nil. tunnelOnly: only a tunnel signature, else nil.
FWNetworkSignatureRef FWDNetworkSignatureFromDynamicStore(const FWDNetworkState& state, bool tunnelOnly);
// The name of the default route's interface (see above), or an empty string.
QString FWDDefaultRouteInterfaceName(const FWDNetworkState& state);
