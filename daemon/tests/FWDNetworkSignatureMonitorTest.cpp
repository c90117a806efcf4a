// The network signature monitor over a scripted network on the virtual clock: the delayed first signature,
// which reports replace the signature (and which wait), VPN and tunnel signatures, tunnel polling and the
// choice of the default route.

#include "FWDNetworkSignatureMonitor.h"
#include "NetworkScript.h"

#include "foundation/Clock.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

using namespace NetworkScript;

namespace {

constexpr quint32 kEthernet = 2;
constexpr quint32 kTunnel = 7;
constexpr quint32 kPPP = 8;

class FWDNetworkSignatureMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        NS::RunLoop::current();
        source = std::make_shared<FWDScriptedNetworkSource>();
        FWDNetworkSource::setShared(source);
        FWDNetworkSignatureMonitor::resetSharedMonitor();
        observation = NS::NotificationCenter::defaultCenter().addObserver(
            FWDCurrentNetworkSignatureDidChangeNotification, nullptr, [this](const NS::Notification& n) {
                ++changes;
                EXPECT_EQ(n.sender(), FWDNetworkSignatureMonitor::sharedMonitor().get());
            });
    }
    void TearDown() override
    {
        NS::NotificationCenter::defaultCenter().removeObserver(observation);
        FWDNetworkSignatureMonitor::resetSharedMonitor();
        FWDNetworkSource::setShared(nullptr);
        NS::Clock::useRealTime();
    }

    // An Ethernet network: en0 with 192.168.1.5/24, router 192.168.1.1 (0a:1b:2c:3d:4e:5f), domain.
    void joinEthernet()
    {
        FWDNetworkState& s = source->script();
        s.links = {link(1, "lo", {}, ARPHRD_LOOPBACK), link(kEthernet, "en0")};
        s.addresses = {address(kEthernet, "en0", "192.168.1.5", 24)};
        s.routes = {route(kEthernet, "192.168.1.1")};
        s.neighbours = {neighbour(kEthernet, "192.168.1.1", "0a1b2c3d4e5f")};
        s.dnsDomain = QStringLiteral("example.net");
    }

    FWNetworkSignatureRef started()
    {
        auto monitor = FWDNetworkSignatureMonitor::sharedMonitor();
        NS::Clock::advance(FWDNetworkSignatureMonitor::FirstSignatureDelay + 0.01);
        return monitor->currentSignature();
    }
    FWNetworkSignatureRef current() { return FWDNetworkSignatureMonitor::sharedMonitor()->currentSignature(); }

    std::shared_ptr<FWDScriptedNetworkSource> source;
    NS::NotificationCenter::Token observation;
    int changes = 0;
};

TEST_F(FWDNetworkSignatureMonitorTest, TheFirstSignatureComesAfterTheDelay)
{
    joinEthernet();
    auto monitor = FWDNetworkSignatureMonitor::sharedMonitor();
    EXPECT_EQ(source->watchStarts(), 1);
    NS::Clock::advance(0.05);
    EXPECT_FALSE(monitor->currentSignature());
    NS::Clock::advance(0.06);
    const FWNetworkSignatureRef signature = monitor->currentSignature();
    ASSERT_TRUE(signature);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(signature->routerMAC(), "0a:1b:2c:3d:4e:5f");
    ASSERT_TRUE(signature->routerIP4());
    EXPECT_EQ(signature->routerIP4()->displayString(), "192.168.1.1");
    EXPECT_FALSE(signature->routerIP6());
    EXPECT_EQ(signature->domainName(), "example.net");
    EXPECT_EQ(signature->networkInterface(), "en0");
    EXPECT_EQ(signature->wifiSSID(), "");
    EXPECT_EQ(signature->wifiBSSID(), "");
    EXPECT_EQ(signature->interfaceName(), "Ethernet");
}

TEST_F(FWDNetworkSignatureMonitorTest, OnlyIPConfigurationChangesOfAnotherNetworkReplaceTheSignature)
{
    joinEthernet();
    ASSERT_TRUE(started());
    struct Case {
        const char* name;
        std::function<void(FWDNetworkState&)> edit;
        unsigned report;
        int expectedChanges;
    };
    const QList<Case> cases{
        {"DHCP renewal with another router address",
         [](FWDNetworkState& s) {
             s.routes = {route(kEthernet, "192.168.1.254")};
             s.neighbours = {neighbour(kEthernet, "192.168.1.254", "0a1b2c3d4e5f")};
         },
         FWDNetworkChangeRoutes, 0},
        {"another domain", [](FWDNetworkState& s) { s.dnsDomain = QStringLiteral("other.net"); }, FWDNetworkChangeDNS, 0},
        {"another router, reported only as DNS", [](FWDNetworkState& s) {
             s.neighbours = {neighbour(kEthernet, "192.168.1.254", "665544332211")};
         }, FWDNetworkChangeDNS, 0},
        {"the same change reported as the IP configuration", [](FWDNetworkState&) {}, FWDNetworkChangeNeighbours, 1},
        {"router hardware address not resolved yet", [](FWDNetworkState& s) {
             s.routes = {route(kEthernet, "192.168.1.1")};
             s.neighbours.clear();
         }, FWDNetworkChangeRoutes, 0},
        {"resolved", [](FWDNetworkState& s) { s.neighbours = {neighbour(kEthernet, "192.168.1.1", "0a1b2c3d4e5f")}; },
         FWDNetworkChangeNeighbours, 1},
        {"all IP configuration lost", [](FWDNetworkState& s) { s.routes.clear(); }, FWDNetworkChangeRoutes, 1},
        {"lost again", [](FWDNetworkState&) {}, FWDNetworkChangeRoutes, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        changes = 0;
        c.edit(source->script());
        source->post(c.report);
        EXPECT_EQ(changes, c.expectedChanges);
    }
    EXPECT_FALSE(current());
}

TEST_F(FWDNetworkSignatureMonitorTest, AWiFiAssociationIsAppliedOnceComplete)
{
    started();
    EXPECT_FALSE(current());
    changes = 0;

    FWDNetworkState& s = source->script();
    FWDNetworkLink wifi = link(3, "wlan0");
    wifi.wireless = true;
    s.links = {wifi};
    s.routes = {route(3, "10.0.0.1")};
    s.neighbours = {neighbour(3, "10.0.0.1", "a0b1c2d3e4f5")};
    source->post(FWDNetworkChangeRoutes);
    s.links[0].wifiSSID = QStringLiteral("Cafe");
    source->post(FWDNetworkChangeWireless);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(current());

    s.links[0].wifiBSSID = QStringLiteral("<a0b1 c2d3 e4f6>");
    source->post(FWDNetworkChangeWireless);
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(current());
    EXPECT_EQ(current()->interfaceName(), "Wi-Fi");
    EXPECT_EQ(current()->wifiSSID(), "Cafe");
    EXPECT_EQ(current()->wifiBSSID(), "a0b1c2d3e4f6");

    // Another base station of the same network is the same network.
    s.links[0].wifiBSSID = QStringLiteral("a0b1c2d3e4f7");
    source->post(FWDNetworkChangeRoutes);
    EXPECT_EQ(changes, 1);
}

TEST_F(FWDNetworkSignatureMonitorTest, APointToPointPrimaryLinkGivesAVPNSignature)
{
    joinEthernet();
    started();
    changes = 0;
    FWDNetworkState& s = source->script();
    s.links.append(link(kPPP, "ppp0", {}, ARPHRD_PPP));
    s.addresses.append(address(kPPP, "ppp0", "10.64.0.2", 32, "10.64.0.1"));
    s.routes = {route(kEthernet, "192.168.1.1", 100), route(kPPP, nullptr, 50)};
    source->post(FWDNetworkChangeRoutes);
    EXPECT_EQ(changes, 1);
    const FWNetworkSignatureRef vpn = current();
    ASSERT_TRUE(vpn);
    EXPECT_EQ(vpn->interfaceName(), "VPN");
    EXPECT_EQ(vpn->domainName(), "10.64.0.1");
    EXPECT_EQ(vpn->networkInterface(), "ppp0");
    EXPECT_EQ(vpn->routerMAC(), "");
    EXPECT_FALSE(vpn->routerIP4());
    EXPECT_FALSE(vpn->routerIP6());
    EXPECT_EQ(vpn->wifiSSID(), "");
}

TEST_F(FWDNetworkSignatureMonitorTest, TunnelPollingPicksUpALateTunnelRoute)
{
    joinEthernet();
    started();
    changes = 0;
    FWDNetworkState& s = source->script();
    s.links.append(link(kTunnel, "tun0", {}, ARPHRD_NONE));
    source->post(FWDNetworkChangeLinks);
    EXPECT_TRUE(FWDNetworkSignatureMonitor::sharedMonitor()->isPollingTunnels());
    NS::Clock::advance(3.0);
    EXPECT_EQ(changes, 0);

    // The half-default routes appear without a report of their own.
    s.routes.append(route(kTunnel, "10.8.0.1", 0, 1, "0.0.0.0"));
    s.routes.append(route(kTunnel, "10.8.0.1", 0, 1, "128.0.0.0"));
    NS::Clock::advance(FWDNetworkSignatureMonitor::TunnelPollInterval + 0.01);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(FWDNetworkSignatureMonitor::sharedMonitor()->isPollingTunnels());
    ASSERT_TRUE(current());
    EXPECT_EQ(current()->domainName(), "OpenVPN");
    EXPECT_EQ(current()->networkInterface(), "tun0");
    EXPECT_EQ(current()->interfaceName(), "VPN");
    EXPECT_EQ(current()->routerMAC(), "");
    EXPECT_TRUE(current()->wifiSSID().isNull());

    // The tunnel goes away: polling stays off, the Ethernet network is back.
    s.links.removeLast();
    s.routes = {route(kEthernet, "192.168.1.1")};
    source->post(FWDNetworkChangeLinks | FWDNetworkChangeRoutes);
    EXPECT_FALSE(FWDNetworkSignatureMonitor::sharedMonitor()->isPollingTunnels());
    EXPECT_EQ(current()->networkInterface(), "en0");
}

TEST(FWDDefaultRouteInterfaceName, ChoosesTheKernelsDefaultRouteAndHalfDefaultsFirst)
{
    FWDNetworkState s;
    s.links = {link(2, "en0"), link(3, "wlan0"), link(4, "tun0"), link(5, "down0")};
    s.links[3].flags = 0;
    FWDNetworkRoute other = route(3, "10.0.0.1", 1);
    other.table = 100;
    struct Case {
        const char* name;
        QList<FWDNetworkRoute> routes;
        const char* expected;
    };
    const QList<Case> cases{
        {"no route", {}, ""},
        {"lowest metric", {route(2, "192.168.1.1", 600), route(3, "10.0.0.1", 100)}, "wlan0"},
        {"first of equal metrics", {route(2, "192.168.1.1", 100), route(3, "10.0.0.1", 100)}, "en0"},
        {"half default wins", {route(2, "192.168.1.1", 0), route(4, "10.8.0.1", 900, 1, "128.0.0.0")}, "tun0"},
        {"link down is ignored", {route(5, "172.16.0.1", 0), route(2, "192.168.1.1", 600)}, "en0"},
        {"other tables are ignored", {other, route(2, "192.168.1.1", 600)}, "en0"},
        {"more specific routes are no default", {route(3, "10.0.0.1", 0, 8, "10.0.0.0")}, ""},
        {"IPv6 only", {route(3, "fe80::1", 100)}, "wlan0"},
    };
    for (const Case& c : cases) {
        s.routes = c.routes;
        EXPECT_EQ(FWDDefaultRouteInterfaceName(s), QString::fromLatin1(c.expected)) << c.name;
    }
}

TEST(FWDNetworkSignatureFromState, IPv6RoutersAndMissingRouterInformation)
{
    FWDNetworkState s;
    s.links = {link(2, "en0")};
    s.routes = {route(2, "fe80::1")};
    s.neighbours = {neighbour(2, "fe80::1", "00aabbccddee")};
    FWNetworkSignatureRef v6 = FWDNetworkSignatureFromDynamicStore(s, false);
    ASSERT_TRUE(v6);
    EXPECT_FALSE(v6->routerIP4());
    ASSERT_TRUE(v6->routerIP6());
    EXPECT_EQ(v6->routerMAC(), "00:aa:bb:cc:dd:ee");
    EXPECT_FALSE(FWDNetworkSignatureFromDynamicStore(s, true)); // tunnel-only

    // IPv4 wins when both families have a default route.
    s.routes.append(route(2, "192.168.1.1"));
    ASSERT_TRUE(FWDNetworkSignatureFromDynamicStore(s, false)->routerIP4());

    // A default route without a gateway and no remote-access peer: no router, no signature.
    s.routes = {route(2, nullptr)};
    EXPECT_FALSE(FWDNetworkSignatureFromDynamicStore(s, false));
}

} // namespace
