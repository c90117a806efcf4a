// The Linux network source against this machine's kernel (skipped where rtnetlink is unavailable): the
// loopback link and its address are read, and the local address sets leave loopback out. The resolver
// configuration reader over sample texts.

#include "FWDLinuxNetworkSource.h"
#include "FWDLocalAddresses.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/socket.h>

TEST(FWDLinuxNetworkSource, SeesLoopbackAndTheLocalSetsExcludeIt)
{
    auto source = std::make_shared<FWDLinuxNetworkSource>();
    const FWDNetworkState state = source->state();
    if (state.links.isEmpty())
        GTEST_SKIP() << "rtnetlink is not available here";

    const FWDNetworkLink* loopback = nullptr;
    for (const FWDNetworkLink& link : state.links)
        if (link.flags & IFF_LOOPBACK)
            loopback = &link;
    ASSERT_TRUE(loopback);
    bool loopbackAddress = false;
    for (const FWDNetworkAddress& address : state.addresses)
        if (address.interfaceIndex == loopback->index && address.family == AF_INET)
            loopbackAddress |= address.address == QByteArray::fromHex("7f000001")
                               && address.interfaceName == loopback->name;
    if (!loopbackAddress)
        GTEST_SKIP() << "the loopback link has no 127.0.0.1 here";

    FWDNetworkSource::setShared(source);
    FWDLocalAddresses::reset();
    FWDLocalAddresses::updateAllAddresses();
    const auto loopbackIP = FWIPAddress::addressFromDisplayString(QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(FWDLocalIPv4Networks()->containsAddress(loopbackIP.get()));
    EXPECT_FALSE(FWDLocalNetworkAddresses()->containsAddress(loopbackIP.get()));
    FWDLocalAddresses::reset();
    FWDNetworkSource::setShared(nullptr);
}

TEST(FWDLinuxNetworkSource, ReadsResolverConfiguration)
{
    struct Case {
        const char* text;
        QStringList servers;
        QString domain;
    };
    const QList<Case> cases{
        {"", {}, {}},
        {"nameserver 192.0.2.53\nnameserver  2001:db8::53 \n", {"192.0.2.53", "2001:db8::53"}, {}},
        {"# comment\n; nameserver 10.0.0.1\nsearch a.example b.example\nnameserver 10.0.0.2", {"10.0.0.2"}, "a.example"},
        {"domain corp.example\nsearch other.example\n", {}, "other.example"},
        {"nameserver\noptions edns0\n\tnameserver\t10.0.0.3\n", {"10.0.0.3"}, {}},
    };
    for (const Case& c : cases) {
        QStringList servers;
        QString domain;
        FWDLinuxNetworkSource::parseResolverConfiguration(QByteArray(c.text), &servers, &domain);
        EXPECT_EQ(servers, c.servers) << c.text;
        EXPECT_EQ(domain, c.domain) << c.text;
    }
}
