// The rtnetlink decoder over messages recorded from a kernel, and over damaged copies of them: every length
// is checked before it is read, a bad message stops the decoding with an error and keeps what came before.

#include "FWDNetlinkDecoder.h"
#include "NetlinkFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>

using namespace NetlinkFixtures;

namespace {

FWDNetlinkBatch decode(const QByteArray& bytes, bool* ok = nullptr, QString* error = nullptr)
{
    FWDNetlinkBatch batch;
    const bool result = FWDDecodeNetlinkMessages(bytes.constData(), std::size_t(bytes.size()), &batch, error);
    if (ok)
        *ok = result;
    return batch;
}

void putU16(QByteArray& bytes, qsizetype offset, quint16 value)
{
    bytes[offset] = char(value & 0xff);
    bytes[offset + 1] = char(value >> 8);
}

void putU32(QByteArray& bytes, qsizetype offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char((value >> (8 * i)) & 0xff);
}

} // namespace

TEST(FWDNetlinkDecoder, RecordedDumpDecodesLinksAddressesRoutesAndNeighbours)
{
    bool ok = false;
    const FWDNetlinkBatch batch = decode(kLoopbackLink + kLoopbackIPv4Address + kEthernetIPv4Address
                                             + kLoopbackIPv6Address + kDefaultRoute + kRouterNeighbour + kDumpDone,
                                         &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(batch.done);
    EXPECT_EQ(batch.errorCode, 0);
    EXPECT_EQ(batch.changes, unsigned(FWDNetworkChangeLinks | FWDNetworkChangeIPv4Addresses | FWDNetworkChangeIPv6Addresses
                                      | FWDNetworkChangeRoutes | FWDNetworkChangeNeighbours));

    ASSERT_EQ(batch.links.size(), 1);
    EXPECT_EQ(batch.links[0].index, 1u);
    EXPECT_EQ(batch.links[0].name, "lo");
    EXPECT_TRUE(batch.links[0].flags & IFF_LOOPBACK);
    EXPECT_EQ(batch.links[0].hardwareType, ARPHRD_LOOPBACK);

    ASSERT_EQ(batch.addresses.size(), 3);
    EXPECT_EQ(batch.addresses[0].family, AF_INET);
    EXPECT_EQ(batch.addresses[0].address, QByteArray::fromHex("7f000001"));
    EXPECT_EQ(batch.addresses[0].prefixLength, 8);
    EXPECT_EQ(batch.addresses[0].interfaceName, "lo");
    EXPECT_TRUE(batch.addresses[0].peer.isEmpty());
    EXPECT_EQ(batch.addresses[1].address, QByteArray::fromHex("c0000202"));
    EXPECT_EQ(batch.addresses[1].prefixLength, 24);
    EXPECT_EQ(batch.addresses[1].interfaceIndex, 4u);
    EXPECT_EQ(batch.addresses[2].family, AF_INET6);
    EXPECT_EQ(batch.addresses[2].address, QByteArray::fromHex("00000000000000000000000000000001"));
    EXPECT_EQ(batch.addresses[2].prefixLength, 128);

    ASSERT_EQ(batch.routes.size(), 1);
    EXPECT_EQ(batch.routes[0].prefixLength, 0);
    EXPECT_TRUE(batch.routes[0].destination.isEmpty());
    EXPECT_EQ(batch.routes[0].gateway, QByteArray::fromHex("c0000201"));
    EXPECT_EQ(batch.routes[0].outputInterface, 4u);
    EXPECT_EQ(batch.routes[0].table, quint32(RT_TABLE_MAIN));
    EXPECT_EQ(batch.routes[0].type, RTN_UNICAST);

    ASSERT_EQ(batch.neighbours.size(), 1);
    EXPECT_EQ(batch.neighbours[0].address, QByteArray::fromHex("c0000201"));
    EXPECT_EQ(batch.neighbours[0].hardwareAddress, QByteArray::fromHex("02fc00000005"));
    EXPECT_EQ(batch.neighbours[0].interfaceIndex, 4u);
}

TEST(FWDNetlinkDecoder, DeletionsAndErrorsMarkChangesWithoutObjects)
{
    QByteArray deletedAddress = kEthernetIPv4Address;
    putU16(deletedAddress, 4, RTM_DELADDR);
    QByteArray deletedRoute = kDefaultRoute;
    putU16(deletedRoute, 4, RTM_DELROUTE);
    const FWDNetlinkBatch batch = decode(deletedAddress + deletedRoute);
    EXPECT_EQ(batch.changes, unsigned(FWDNetworkChangeIPv4Addresses | FWDNetworkChangeRoutes));
    EXPECT_TRUE(batch.addresses.isEmpty());
    EXPECT_TRUE(batch.routes.isEmpty());

    // An error answer: header, then the negative error number and the request's header.
    QByteArray error(16 + 4 + 16, '\0');
    putU32(error, 0, quint32(error.size()));
    putU16(error, 4, NLMSG_ERROR);
    putU32(error, 16, quint32(-EPERM));
    EXPECT_EQ(decode(error).errorCode, EPERM);
}

TEST(FWDNetlinkDecoder, MalformedMessagesStopWithAnErrorAndKeepWhatCameBefore)
{
    struct Case {
        const char* name;
        QByteArray damaged;
    };
    auto withU16 = [](QByteArray bytes, qsizetype offset, quint16 value) {
        putU16(bytes, offset, value);
        return bytes;
    };
    auto withU32 = [](QByteArray bytes, qsizetype offset, quint32 value) {
        putU32(bytes, offset, value);
        return bytes;
    };
    auto withByte = [](QByteArray bytes, qsizetype offset, char value) {
        bytes[offset] = value;
        return bytes;
    };
    const QList<Case> cases{
        {"message longer than the buffer", withU32(kEthernetIPv4Address, 0, 0x1000)},
        {"message shorter than its header", withU32(kEthernetIPv4Address, 0, 8)},
        // The first attribute (IFA_ADDRESS) at offset 24: its length runs past the message.
        {"attribute longer than the message", withU16(kEthernetIPv4Address, 24, 0x200)},
        {"attribute shorter than its header", withU16(kEthernetIPv4Address, 24, 2)},
        {"IPv4 address of 5 bytes", withU16(kEthernetIPv4Address, 24, 9)},
        {"prefix longer than the family", withByte(kEthernetIPv4Address, 17, char(33))},
        // The route's gateway attribute (RTA_GATEWAY at offset 36) claims 6 bytes.
        {"gateway of the wrong size", withU16(kDefaultRoute, 36, 10)},
        {"route message without its header", withU32(kDefaultRoute.left(20), 0, 20)},
        {"neighbour attribute past the message", withU16(kRouterNeighbour, 36, 0x40)},
        {"error message without its number", withU32(withU16(kDumpDone.left(16), 4, NLMSG_ERROR), 0, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        QString error;
        const FWDNetlinkBatch batch = decode(kLoopbackIPv4Address + c.damaged + kDefaultRoute, &ok, &error);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(error.isEmpty());
        // The good message before the damaged one stays decoded; nothing after it is read.
        ASSERT_GE(batch.addresses.size(), 1);
        EXPECT_EQ(batch.addresses[0].address, QByteArray::fromHex("7f000001"));
        EXPECT_TRUE(batch.routes.isEmpty());
    }
}

TEST(FWDNetlinkDecoder, ShortOrForeignInputIsHarmless)
{
    for (int n = 0; n < kDefaultRoute.size(); ++n) {
        FWDNetlinkBatch batch;
        FWDDecodeNetlinkMessages(kDefaultRoute.constData(), std::size_t(n), &batch);
        EXPECT_TRUE(batch.routes.isEmpty()) << n;
    }
    // A family other than IPv4 and IPv6 is skipped, not misread.
    QByteArray bridgeAddress = kEthernetIPv4Address;
    bridgeAddress[16] = char(AF_BRIDGE);
    bool ok = false;
    EXPECT_TRUE(decode(bridgeAddress, &ok).addresses.isEmpty());
    EXPECT_TRUE(ok);
}
