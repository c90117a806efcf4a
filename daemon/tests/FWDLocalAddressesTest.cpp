// Local address sets from a scripted network: the remembered IPv4 networks per interface, loopback left out,
// the IPv6 fall-back, DNS servers kept when the list empties, and which watched changes post a notification.

#include "FWDLocalAddresses.h"
#include "FWDKernelRuleTables.h"
#include "NetworkScript.h"

#include "foundation/Log.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"

#include <gtest/gtest.h>

using namespace NetworkScript;

namespace {

bool contains(const NS::Ref<FWIPAddressSet>& set, const char* address)
{
    return set && set->containsAddress(FWIPAddress::addressFromDisplayString(QString::fromLatin1(address)).get());
}

class FWDLocalAddressesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = std::make_shared<FWDScriptedNetworkSource>();
        FWDNetworkSource::setShared(source);
        FWDLocalAddresses::reset();
        observation = NS::NotificationCenter::defaultCenter().addObserver(
            FWLocalAddressesDidChangeNotification, FWDLocalAddresses::notificationSender(),
            [this](const NS::Notification& n) { posts.append(n.userInfo()); });
    }
    void TearDown() override
    {
        NS::NotificationCenter::defaultCenter().removeObserver(observation);
        FWDLocalAddresses::reset();
        FWDNetworkSource::setShared(nullptr);
        FWDKernelTableSources::shared() = {};
    }

    // The interface's only IPv4 address becomes `text`/`prefix`.
    void setIPv4(const QString& name, const char* text, quint8 prefix, quint32 index = 2)
    {
        QList<FWDNetworkAddress>& addresses = source->script().addresses;
        addresses.removeIf([&](const FWDNetworkAddress& a) { return a.interfaceName == name && a.family == AF_INET; });
        addresses.append(address(index, name, text, prefix));
    }

    std::shared_ptr<FWDScriptedNetworkSource> source;
    NS::NotificationCenter::Token observation;
    QList<QVariantMap> posts;
};

TEST_F(FWDLocalAddressesTest, EachInterfaceRemembersItsLastThreeNetworks)
{
    struct Step {
        const char* address;
        quint8 prefix;
        bool changed;
        QList<const char*> local;    // inside the IPv4 local networks afterwards
        QList<const char*> notLocal;
    };
    const QList<Step> steps{
        {"192.168.1.5", 24, true, {"192.168.1.77"}, {"10.1.2.3"}},
        {"10.0.0.5", 8, true, {"192.168.1.77", "10.1.2.3"}, {"172.16.9.9"}},
        {"10.0.0.5", 8, false, {"192.168.1.77", "10.1.2.3"}, {}},
        {"172.16.0.5", 16, true, {"192.168.1.77", "10.1.2.3", "172.16.9.9"}, {}},
        // The oldest network comes back: it becomes the newest, so the next new one pushes out 10/8.
        {"192.168.1.5", 24, false, {"192.168.1.77", "10.1.2.3", "172.16.9.9"}, {}},
        {"192.168.50.5", 24, true, {"192.168.1.77", "172.16.9.9", "192.168.50.1"}, {"10.1.2.3"}},
        // The same address with another netmask is another network.
        {"192.168.50.5", 16, true, {"192.168.1.77", "192.168.7.7", "192.168.50.1"}, {"172.16.9.9"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.address);
        setIPv4(QStringLiteral("en0"), step.address, step.prefix);
        EXPECT_EQ(FWDLocalAddresses::updateIPv4Networks(), step.changed);
        for (const char* a : step.local)
            EXPECT_TRUE(contains(FWDLocalIPv4Networks(), a)) << a;
        for (const char* a : step.notLocal)
            EXPECT_FALSE(contains(FWDLocalIPv4Networks(), a)) << a;
    }
    // Every remembered network keeps its broadcast address.
    EXPECT_TRUE(contains(FWDBroadcastAddresses(), "192.168.1.255"));
    EXPECT_TRUE(contains(FWDBroadcastAddresses(), "192.168.255.255"));
    EXPECT_FALSE(contains(FWDBroadcastAddresses(), "10.255.255.255"));
}

TEST_F(FWDLocalAddressesTest, LoopbackAddsNoNetworkAndTheFixedBroadcastsStay)
{
    source->script().addresses = {address(1, "lo", "127.0.0.1", 8)};
    FWDLocalAddresses::updateIPv4Networks();
    EXPECT_FALSE(contains(FWDLocalIPv4Networks(), "127.0.0.1"));
    EXPECT_FALSE(contains(FWDLocalNetworkAddresses(), "127.0.0.1"));
    EXPECT_TRUE(contains(FWDBroadcastAddresses(), "127.255.255.255"));
    EXPECT_TRUE(contains(FWDBroadcastAddresses(), "255.255.255.255"));

    // An empty address list changes nothing.
    setIPv4(QStringLiteral("en0"), "192.168.1.5", 24);
    ASSERT_TRUE(FWDLocalAddresses::updateIPv4Networks());
    source->script().addresses.clear();
    EXPECT_FALSE(FWDLocalAddresses::updateIPv4Networks());
    EXPECT_TRUE(contains(FWDLocalIPv4Networks(), "192.168.1.9"));
}

TEST_F(FWDLocalAddressesTest, ATwentyFirstInterfaceIsNeverRemembered)
{
    for (int i = 0; i < 20; ++i)
        source->script().addresses.append(
            address(quint32(i + 2), QStringLiteral("eth%1").arg(i), qPrintable(QStringLiteral("10.%1.0.1").arg(i)), 16));
    ASSERT_TRUE(FWDLocalAddresses::updateIPv4Networks());
    EXPECT_TRUE(contains(FWDLocalIPv4Networks(), "10.19.3.3"));

    // The address list holds at most 20 entries; a new interface only gets in place of one of them, and even
    // then it finds no slot.
    source->script().addresses = {address(30, "eth20", "10.99.0.1", 16)};
    EXPECT_FALSE(FWDLocalAddresses::updateIPv4Networks());
    EXPECT_FALSE(contains(FWDLocalIPv4Networks(), "10.99.3.3"));
    // The interfaces that own a slot still get new networks remembered.
    source->script().addresses = {address(2, "eth0", "10.200.0.1", 16)};
    EXPECT_TRUE(FWDLocalAddresses::updateIPv4Networks());
    EXPECT_TRUE(contains(FWDLocalIPv4Networks(), "10.200.3.3"));
}

TEST_F(FWDLocalAddressesTest, IPv6NetworksFallBackToLinkLocalAndTheUnionFollowsChanges)
{
    EXPECT_FALSE(FWDLocalAddresses::updateIPv6Networks()); // nothing before, nothing now
    EXPECT_TRUE(contains(FWDLocalIPv6Networks(), "fe80::1234"));
    EXPECT_FALSE(contains(FWDLocalIPv6Networks(), "fe80:0:0:1::1"));

    FWDInstallLocalAddressSources();
    const NS::Ref<FWIPAddressSet> before = FWDKernelTableSources::shared().localNetworkAddresses();
    EXPECT_TRUE(contains(before, "224.0.0.251"));      // multicast
    EXPECT_TRUE(contains(before, "ff02::fb"));
    EXPECT_TRUE(contains(before, "169.254.10.10"));    // link-local
    EXPECT_TRUE(contains(before, "255.255.255.255"));
    EXPECT_FALSE(contains(before, "2001:db8::1"));

    source->script().addresses = {address(2, "en0", "2001:db8::5", 64), address(1, "lo", "::1", 128)};
    EXPECT_TRUE(FWDLocalAddresses::updateIPv6Networks());
    EXPECT_FALSE(FWDLocalAddresses::updateIPv6Networks());
    EXPECT_TRUE(contains(FWDLocalIPv6Networks(), "2001:db8::ffff"));
    EXPECT_TRUE(contains(FWDLocalIPv6Networks(), "::1"));
    EXPECT_FALSE(contains(FWDLocalIPv6Networks(), "fe80::1234"));
    const NS::Ref<FWIPAddressSet> after = FWDLocalNetworkAddresses();
    EXPECT_TRUE(contains(after, "2001:db8::ffff"));
    // A set handed out earlier is never changed.
    EXPECT_FALSE(contains(before, "2001:db8::1"));

    setIPv4(QStringLiteral("en0"), "192.168.1.5", 24);
    ASSERT_TRUE(FWDLocalAddresses::updateIPv4Networks());
    EXPECT_TRUE(contains(FWDLocalNetworkAddresses(), "192.168.1.77"));
    EXPECT_FALSE(contains(after, "192.168.1.77"));
}

TEST_F(FWDLocalAddressesTest, DNSServersKeepTheLastListAndSkipWhatDoesNotParse)
{
    NS::LogCapture log;
    source->script().dnsServers = {"192.0.2.53", "2001:db8::53", "fe80::1%eth0"};
    EXPECT_TRUE(FWDLocalAddresses::updateDNSServersFromStore(source.get()));
    EXPECT_TRUE(contains(FWDDNSServerAddresses(), "192.0.2.53"));
    EXPECT_TRUE(contains(FWDDNSServerAddresses(), "2001:db8::53"));
    EXPECT_FALSE(contains(FWDDNSServerAddresses(), "fe80::1"));
    EXPECT_TRUE(log.contains("->fe80::1%eth0<-"));

    EXPECT_FALSE(FWDLocalAddresses::updateDNSServersFromStore(source.get()));
    source->script().dnsServers.clear();
    EXPECT_FALSE(FWDLocalAddresses::updateDNSServersFromStore(source.get()));
    EXPECT_TRUE(contains(FWDDNSServerAddresses(), "192.0.2.53"));
}

TEST_F(FWDLocalAddressesTest, WatchedChangesPostOnlyWhenASetChanged)
{
    setIPv4(QStringLiteral("en0"), "192.168.1.5", 24);
    source->script().dnsServers = {"192.0.2.53"};
    FWDLocalAddresses::startMonitoring();
    EXPECT_EQ(source->watchStarts(), 1);
    EXPECT_TRUE(contains(FWDLocalIPv4Networks(), "192.168.1.7"));
    EXPECT_TRUE(contains(FWDDNSServerAddresses(), "192.0.2.53"));
    EXPECT_TRUE(posts.isEmpty()); // the first computation posts nothing
    FWDLocalAddresses::startMonitoring();
    EXPECT_EQ(source->watchStarts(), 1);

    struct Case {
        const char* name;
        std::function<void()> edit;
        unsigned changes;
        QVariantMap expected; // empty: no notification
    };
    const QList<Case> cases{
        {"unchanged DNS", [] {}, FWDNetworkChangeDNS, {}},
        {"DNS servers emptied", [this] { source->script().dnsServers.clear(); }, FWDNetworkChangeDNS, {}},
        {"new DNS server", [this] { source->script().dnsServers = {"192.0.2.54"}; }, FWDNetworkChangeDNS, {{"DNS", true}}},
        {"same IPv4 address", [] {}, FWDNetworkChangeIPv4Addresses, {}},
        {"new IPv4 network", [this] { setIPv4(QStringLiteral("en0"), "10.0.0.5", 8); },
         FWDNetworkChangeIPv4Addresses, {{"IPv4", true}}},
        {"IPv6 and DNS touched, only IPv6 changed", [this] { source->script().addresses.append(address(2, "en0", "2001:db8::5", 64)); },
         FWDNetworkChangeIPv6Addresses | FWDNetworkChangeDNS, {{"IPv6", true}, {"DNS", true}}},
        {"routes only", [this] { source->script().addresses.append(address(2, "en0", "172.16.0.1", 16)); },
         FWDNetworkChangeRoutes, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        posts.clear();
        c.edit();
        source->post(c.changes);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(posts.isEmpty());
        } else {
            ASSERT_EQ(posts.size(), 1);
            EXPECT_EQ(posts[0], c.expected);
        }
    }
    EXPECT_TRUE(contains(FWDDNSServerAddresses(), "192.0.2.54"));
    EXPECT_FALSE(contains(FWDDNSServerAddresses(), "192.0.2.53"));
}

TEST_F(FWDLocalAddressesTest, AFailedWatchStillComputesOnceAndPostsNothing)
{
    NS::LogCapture log;
    source->setWatchWorks(false);
    setIPv4(QStringLiteral("en0"), "192.168.1.5", 24);
    FWDLocalAddresses::startMonitoring();
    EXPECT_TRUE(contains(FWDLocalIPv4Networks(), "192.168.1.7"));
    EXPECT_FALSE(log.messages().isEmpty());

    setIPv4(QStringLiteral("en0"), "10.0.0.5", 8);
    source->post(FWDNetworkChangeIPv4Addresses);
    EXPECT_TRUE(posts.isEmpty());
    // The explicit recomputation still picks the change up.
    FWDLocalAddresses::updateAllAddresses();
    EXPECT_TRUE(contains(FWDLocalIPv4Networks(), "10.9.9.9"));
    EXPECT_TRUE(posts.isEmpty());
}

} // namespace
