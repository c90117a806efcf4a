#include "ModelTestSupport.h"
#include "RecordingCoder.h"
#include "FWError.h"
#include "FWIPAddress.h"
#include "FWIPv4Address.h"
#include "FWIPv6Address.h"
#include "foundation/Exception.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

NS::Ref<FWIPAddress> parsed(const char* text)
{
    NS::Ref<FWIPAddress> a = FWIPAddress::addressFromDisplayString(QString::fromLatin1(text));
    EXPECT_TRUE(a) << text;
    return a;
}

TEST(FWIPAddress, ParsesValidTexts)
{
    const struct {
        const char* text;
        uint8_t family;
        const char* display;
    } cases[] = {
        {"192.168.1.1", 2, "192.168.1.1"},
        {"0.0.0.0", 2, "0.0.0.0"},
        {"255.255.255.255", 2, "255.255.255.255"},
        {"fe80::1", 30, "fe80::1"},
        {"FE80::ABCD", 30, "fe80::abcd"},
        {"::ffff:10.0.0.1", 30, "::ffff:10.0.0.1"},
        {"::", 30, "::"},
        {"2001:db8:0:0:1:0:0:1", 30, "2001:db8::1:0:0:1"},
        {"1:2:3:4:5:6:7:8", 30, "1:2:3:4:5:6:7:8"},
    };
    for (const auto& c : cases) {
        NS::Ref<FWIPAddress> a = parsed(c.text);
        ASSERT_TRUE(a) << c.text;
        EXPECT_EQ(a->family(), c.family) << c.text;
        EXPECT_EQ(a->displayString(), QString::fromLatin1(c.display)) << c.text;
        EXPECT_EQ(a->className(), c.family == 2 ? QStringLiteral("_FWIPv4Address") : QStringLiteral("_FWIPv6Address"));
    }
}

TEST(FWIPAddress, RefusesInvalidTexts)
{
    const char* cases[] = {" 192.168.1.1", "192.168.1.1 ", "fe80::1%en0", "10.0.0.0/8", "1.2.3", "", "1.2.3.4.5",
                           "256.0.0.1", "1.2.3.-4", "fe80:::1", "1::2::3", "g::1", "10.0.0.1\n", "１.2.3.4"};
    for (const char* text : cases) {
        NS::Ref<FWError> error;
        EXPECT_FALSE(FWIPAddress::addressFromDisplayString(QString::fromUtf8(text), &error)) << text;
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(error->code(), 2) << text;
        EXPECT_EQ(error->domain(), QStringLiteral("io.quorv.Ferrowall"));
    }
}

TEST(FWIPAddress, OrdersIPv4BeforeIPv6AndNilBelowAll)
{
    auto top4 = parsed("255.255.255.255");
    auto zero6 = parsed("::");
    EXPECT_EQ(top4->compare(zero6.get()), NS::OrderedAscending);
    EXPECT_EQ(zero6->compare(top4.get()), NS::OrderedDescending);
    EXPECT_EQ(top4->compare(nullptr), NS::OrderedDescending);
    EXPECT_EQ(zero6->compare(nullptr), NS::OrderedDescending);
    EXPECT_EQ(parsed("10.0.0.1")->compare(parsed("10.0.0.2").get()), NS::OrderedAscending);
    EXPECT_EQ(parsed("128.0.0.0")->compare(parsed("127.255.255.255").get()), NS::OrderedDescending); // unsigned
    EXPECT_EQ(parsed("8000::")->compare(parsed("7fff:ffff:ffff:ffff:ffff:ffff:ffff:ffff").get()), NS::OrderedDescending);
    EXPECT_EQ(parsed("::1:0:0:0:0")->compare(parsed("::ffff:ffff:ffff:ffff").get()), NS::OrderedDescending);
    EXPECT_EQ(parsed("fe80::1")->compare(parsed("fe80::1").get()), NS::OrderedSame);

    // Same numeric value, different families: never equal.
    auto v4 = parsed("0.0.0.1");
    auto v6 = parsed("::1");
    EXPECT_FALSE(v4->isEqualToAddress(v6.get()));
    EXPECT_FALSE(v4->isEqual(v6.get()));
    EXPECT_FALSE(v4->isEqual(nullptr));
    EXPECT_TRUE(v4->isEqual(parsed("0.0.0.1").get()));
}

TEST(FWIPAddress, HashesAndHostOrderData)
{
    auto a = parsed("10.0.0.1");
    EXPECT_EQ(a->hash(), 167772161u);
    uint32_t v4;
    std::memcpy(&v4, a->dataInHostByteOrder(), 4);
    EXPECT_EQ(v4, 167772161u);

    EXPECT_EQ(parsed("0:0:0:1:0:0:0:1")->hash(), 0u);
    auto b = parsed("1:2:3:4:5:6:7:8");
    uint64_t halves[2];
    std::memcpy(halves, b->dataInHostByteOrder(), 16);
    EXPECT_EQ(halves[0], 0x0005000600070008ull); // low half first
    EXPECT_EQ(halves[1], 0x0001000200030004ull);

    uint8_t network[16];
    b->getIPAddress(network);
    in6_addr reference;
    inet_pton(AF_INET6, "1:2:3:4:5:6:7:8", &reference);
    EXPECT_EQ(std::memcmp(network, &reference, 16), 0);
}

TEST(FWIPAddress, FactoriesByFamily)
{
    const uint8_t v4[4] = {10, 1, 2, 3};
    EXPECT_EQ(FWIPAddress::addressWithAddressFamily(2, v4)->displayString(), QStringLiteral("10.1.2.3"));
    uint8_t v6[16] = {0xfe, 0x80};
    v6[15] = 1;
    EXPECT_EQ(FWIPAddress::addressWithAddressFamily(30, v6)->displayString(), QStringLiteral("fe80::1"));
    EXPECT_FALSE(FWIPAddress::addressWithAddressFamily(10, v6)); // Linux's AF_INET6 is not the model's family
    EXPECT_FALSE(FWIPAddress::addressWithAddressFamily(0, v4));
}

TEST(FWIPAddress, NeighboursWrapAround)
{
    EXPECT_EQ(parsed("255.255.255.255")->nextAddress()->displayString(), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(parsed("0.0.0.0")->previousAddress()->displayString(), QStringLiteral("255.255.255.255"));
    EXPECT_EQ(parsed("10.0.0.255")->nextAddress()->displayString(), QStringLiteral("10.0.1.0"));
    EXPECT_EQ(parsed("::")->previousAddress()->displayString(), QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));
    EXPECT_EQ(parsed("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")->nextAddress()->displayString(), QStringLiteral("::"));
    // Carry and borrow between the 64-bit halves.
    EXPECT_EQ(parsed("::ffff:ffff:ffff:ffff")->nextAddress()->displayString(), QStringLiteral("0:0:0:1::"));
    EXPECT_EQ(parsed("0:0:0:1::")->previousAddress()->displayString(), QStringLiteral("::ffff:ffff:ffff:ffff"));
}

TEST(FWIPAddress, Distances)
{
    EXPECT_EQ(parsed("10.0.0.1")->distanceToAddress(parsed("10.0.0.0").get()), -1.0);
    EXPECT_EQ(parsed("0.0.0.0")->distanceToAddress(parsed("255.255.255.255").get()), 4294967295.0);
    EXPECT_EQ(parsed("::")->distanceToAddress(parsed("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff").get()),
              3.402823669209385e38);
    EXPECT_EQ(parsed("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")->distanceToAddress(parsed("::").get()),
              -3.402823669209385e38);
    // A difference of one across the halves stays exact.
    EXPECT_EQ(parsed("::ffff:ffff:ffff:ffff")->distanceToAddress(parsed("0:0:0:1::").get()), 1.0);

    QString name;
    EXPECT_EQ(raisedReason([] { parsed("10.0.0.1")->distanceToAddress(parsed("::1").get()); }, &name),
              QStringLiteral("Cannot compute difference between IPv4 and IPv6 addresses."));
    EXPECT_EQ(name, NS::InvalidArgumentException);
    EXPECT_EQ(raisedReason([] { parsed("::1")->distanceToAddress(parsed("10.0.0.1").get()); }),
              QStringLiteral("Can not compute difference between IPv4 and IPv6 addresses."));
}

TEST(FWIPAddress, PrefixAddresses)
{
    const struct {
        const char* address;
        uint64_t prefix;
        const char* first;
        const char* last;
    } cases[] = {
        {"10.1.2.3", 24, "10.1.2.0", "10.1.2.255"},
        {"10.1.2.3", 0, "0.0.0.0", "255.255.255.255"},
        {"10.1.2.3", 32, "10.1.2.3", "10.1.2.3"},
        {"10.1.2.3", 7, "10.0.0.0", "11.255.255.255"},
        {"fe80::1234", 10, "fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"fe80::1234", 128, "fe80::1234", "fe80::1234"},
        {"fe80::1234", 0, "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"2001:db8:aaaa:bbbb::1", 64, "2001:db8:aaaa:bbbb::", "2001:db8:aaaa:bbbb:ffff:ffff:ffff:ffff"},
        {"2001:db8:aaaa:bbbb::1", 63, "2001:db8:aaaa:bbba::", "2001:db8:aaaa:bbbb:ffff:ffff:ffff:ffff"},
    };
    for (const auto& c : cases) {
        auto a = parsed(c.address);
        const QString before = a->displayString();
        EXPECT_EQ(a->firstAddressForPrefixLength(c.prefix)->displayString(), QString::fromLatin1(c.first));
        EXPECT_EQ(a->lastAddressForPrefixLength(c.prefix)->displayString(), QString::fromLatin1(c.last));
        EXPECT_EQ(a->displayString(), before); // the receiver never changes
    }
    QString name;
    EXPECT_EQ(raisedReason([] { parsed("10.1.2.3")->firstAddressForPrefixLength(33); }, &name),
              QStringLiteral("Invalid prefix length."));
    EXPECT_EQ(name, NS::InvalidArgumentException);
    EXPECT_EQ(raisedReason([] { parsed("fe80::1234")->lastAddressForPrefixLength(129); }),
              QStringLiteral("Invalid prefix length."));
}

TEST(FWIPAddress, RawIPv6PrefixFunctions)
{
    uint8_t mask[16];
    FWIPv6PrefixMask(mask, 10);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(mask), 16).toHex(), QByteArray("ffc00000000000000000000000000000"));
    FWIPv6PrefixMask(mask, 128);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(mask), 16).toHex(), QByteArray(32, 'f'));

    uint8_t untouched[16];
    std::memset(untouched, 0xAB, 16);
    FWIPv6PrefixMask(untouched, 129);
    FWIPv6PrefixMask(untouched, -1);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(untouched), 16), QByteArray(16, char(0xAB)));

    in6_addr address;
    inet_pton(AF_INET6, "fe80:1234:5678::1", &address);
    uint8_t prefix[16];
    FWIPv6AddressPrefix(prefix, reinterpret_cast<uint8_t*>(&address), 20);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(prefix), 16).toHex(), QByteArray("fe801000000000000000000000000000"));

    uint8_t mapped[16];
    FWIPv4MappedIPv6Address(mapped, htonl(0x0a000001));
    EXPECT_EQ(FWIPAddress::addressWithAddressFamily(30, mapped)->displayString(), QStringLiteral("::ffff:10.0.0.1"));
}

TEST(FWIPAddress, CopiesAreTheSameObjectRealCopiesAreNot)
{
    auto a = parsed("fe80::1");
    EXPECT_EQ(a->copy().get(), a.get());
    auto real = a->_realCopy();
    EXPECT_NE(real.get(), a.get());
    EXPECT_TRUE(real->isEqual(a.get()));
}

TEST(FWIPAddress, AbstractMethodsRaise)
{
    FWIPAddress abstract;
    QString name;
    EXPECT_EQ(raisedReason([&] { abstract.displayString(); }, &name),
              QStringLiteral("Abstract superclass method called: displayString"));
    EXPECT_EQ(name, NS::GenericException);
    EXPECT_EQ(raisedReason([&] { abstract.compare(nullptr); }), QStringLiteral("Abstract superclass method called: compare:"));
}

TEST(FWIPAddress, CodesItsFieldsKeyedAndSequentially)
{
    fwtest::RecordingCoder keyed4(true);
    parsed("255.0.0.1")->encodeWithCoder(keyed4);
    EXPECT_EQ(keyed4.layout(), QStringList{"addressInHostByteOrder:i"});
    EXPECT_EQ(keyed4.entries[0].value.toInt(), -16777215); // the unsigned value's bits as a signed 32-bit integer

    fwtest::RecordingCoder sequential4(false);
    parsed("255.0.0.1")->encodeWithCoder(sequential4);
    EXPECT_EQ(sequential4.layout(), QStringList{"I"});
    EXPECT_EQ(sequential4.entries[0].value.toUInt(), 4278190081u);

    fwtest::RecordingCoder keyed6(true);
    parsed("8000::1:0:0:0:2")->encodeWithCoder(keyed6);
    EXPECT_EQ(keyed6.layout(), (QStringList{"v6AddressInHostByteOrderHigh:q", "v6AddressInHostByteOrderLow:q"}));
    EXPECT_LT(keyed6.entries[0].value.toLongLong(), 0);

    fwtest::RecordingCoder sequential6(false);
    parsed("8000::1:0:0:0:2")->encodeWithCoder(sequential6);
    EXPECT_EQ(sequential6.layout(), (QStringList{"Q", "Q"}));
    EXPECT_EQ(sequential6.entries[0].value.toULongLong(), 0x8000000000000001ull);
    EXPECT_EQ(sequential6.entries[1].value.toULongLong(), 2ull);

    for (fwtest::RecordingCoder* recorder : {&keyed4, &sequential4}) {
        detail::FWIPv4Address decoded;
        ASSERT_TRUE(decoded.initWithCoder(*recorder));
        EXPECT_EQ(decoded.displayString(), QStringLiteral("255.0.0.1"));
    }
    for (fwtest::RecordingCoder* recorder : {&keyed6, &sequential6}) {
        detail::FWIPv6Address decoded;
        ASSERT_TRUE(decoded.initWithCoder(*recorder));
        EXPECT_EQ(decoded.displayString(), QStringLiteral("8000:0:0:1::2"));
    }
}

TEST(FWIPAddress, KeyedArchiveRoundTripUnderTheArchivedClassNames)
{
    for (const char* text : {"255.0.0.1", "::ffff:10.0.0.1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}) {
        auto a = parsed(text);
        QString error;
        const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(a), &error);
        ASSERT_FALSE(data.isEmpty()) << error.toStdString();
        EXPECT_TRUE(data.contains(a->isIPv4Address() ? "_FWIPv4Address" : "_FWIPv6Address"));
        auto decoded = unarchived<FWIPAddress>(data, &error);
        ASSERT_TRUE(decoded) << error.toStdString();
        EXPECT_TRUE(decoded->isEqual(a.get())) << text;
    }
}

TEST(FWIPAddress, MalformedCodingIsRefused)
{
    fwtest::RecordingCoder missing(true);
    detail::FWIPv4Address v4;
    EXPECT_THROW(v4.initWithCoder(missing), NS::Exception);
    fwtest::RecordingCoder wrongType(true);
    wrongType.encodeObject(QVariant(QStringLiteral("10.0.0.1")), QStringLiteral("addressInHostByteOrder"));
    EXPECT_THROW(v4.initWithCoder(wrongType), NS::Exception);
    fwtest::RecordingCoder half(true);
    half.encodeInt64(1, QStringLiteral("v6AddressInHostByteOrderHigh"));
    detail::FWIPv6Address v6;
    EXPECT_THROW(v6.initWithCoder(half), NS::Exception);
    fwtest::RecordingCoder shortStream(false);
    shortStream.encodeUInt64(1);
    EXPECT_THROW(v6.initWithCoder(shortStream), NS::Exception);
    // The abstract class has no coding of its own.
    fwtest::RecordingCoder any(true);
    FWIPAddress abstract;
    EXPECT_THROW(abstract.initWithCoder(any), NS::Exception);
}

} // namespace
