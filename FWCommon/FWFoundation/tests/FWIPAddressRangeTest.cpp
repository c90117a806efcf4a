#include "ModelTestSupport.h"
#include "RecordingCoder.h"
#include "FWError.h"
#include "FWIPAddressRange.h"
#include "foundation/Exception.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

NS::Ref<FWIPAddress> addr(const char* text) { return FWIPAddress::addressFromDisplayString(QString::fromLatin1(text)); }

NS::Ref<FWIPAddressRange> addressRange(const char* first, const char* last)
{
    return FWIPAddressRange::rangeWithFirstAddress(addr(first), addr(last));
}

QString text(const NS::Ref<FWIPAddressRange>& r) { return r ? r->displayString() : QStringLiteral("nil"); }

template <class F> QString raisedNameAndReason(F&& f)
{
    try {
        f();
    } catch (const NS::Exception& e) {
        return e.name() + QStringLiteral(": ") + e.reason();
    }
    return QStringLiteral("<nothing raised>");
}

TEST(FWIPAddressRange, ParsesTheThreeNotations)
{
    const struct {
        const char* input;
        const char* display;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"10.0.0.1-10.0.0.5", "10.0.0.1-10.0.0.5"},
        {"10.0.0.1 - 10.0.0.5", "10.0.0.1-10.0.0.5"},
        {"\t10.0.0.1\u00a0-\u200210.0.0.5 ", "10.0.0.1-10.0.0.5"}, // tab, no-break and en spaces
        {"10.1.2.3/24", "10.1.2.0-10.1.2.255"},
        {"10.1.2.3/ 24", "10.1.2.0-10.1.2.255"},
        {"10.1.2.3/+24", "10.1.2.0-10.1.2.255"},
        {"10.1.2.3/24x", "10.1.2.0-10.1.2.255"}, // leading digits only
        {"::/0", "::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"0.0.0.0/0", "0.0.0.0-255.255.255.255"},
        {"10.0.0.0/abc", "0.0.0.0-255.255.255.255"}, // a prefix without digits reads as 0
        {"fe80::-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "fe80::-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"10.0.0.7-10.0.0.7", "10.0.0.7"},
        {"2001:db8::1/128", "2001:db8::1"},
    };
    for (const auto& c : cases) {
        NS::Ref<FWError> error;
        auto r = FWIPAddressRange::rangeFromDisplayString(QString::fromUtf8(c.input), &error);
        ASSERT_TRUE(r) << c.input;
        EXPECT_FALSE(error);
        EXPECT_EQ(r->displayString(), QString::fromLatin1(c.display)) << c.input;
        // The text form parses back to an equal range.
        EXPECT_TRUE(FWIPAddressRange::rangeFromDisplayString(r->displayString())->isEqualToRange(r.get()));
    }
}

TEST(FWIPAddressRange, RefusesBadTextsWithCode3)
{
    const char* cases[] = {"10.0.0.5-10.0.0.1", "10.0.0.1-::1", "10.0.0.0/33", "::/129", "10.0.0.0/-1",
                           "10.0.0.0/8/8", "10.0.0.1-10.0.0.2-10.0.0.3", "10.0.0.0/8-9", "", "-", "/", "10.0.0.1-",
                           "-10.0.0.1", "/8", "10.0.0.1\n-10.0.0.2", "bogus", "10.0.0.0/4294967304"};
    for (const char* input : cases) {
        NS::Ref<FWError> error = FWError::errorWithCode(2); // replaced, not kept
        EXPECT_FALSE(FWIPAddressRange::rangeFromDisplayString(QString::fromLatin1(input), &error)) << input;
        ASSERT_TRUE(error) << input;
        EXPECT_EQ(error->code(), 3) << input;
    }
}

TEST(FWIPAddressRange, InitializerRefusesMixedOrReversedEnds)
{
    const QString expected =
        QStringLiteral("NSInvalidArgumentException: Combination of firstAddress / lastAddress is not valid.");
    EXPECT_EQ(raisedNameAndReason([] { addressRange("10.0.0.5", "10.0.0.1"); }), expected);
    EXPECT_EQ(raisedNameAndReason([] { addressRange("10.0.0.1", "::1"); }), expected);
    EXPECT_EQ(raisedNameAndReason([] { addressRange("::1", "10.0.0.1"); }), expected);
    EXPECT_EQ(raisedNameAndReason([] { FWIPAddressRange::rangeWithFirstAddress(addr("::1"), nullptr); }), expected);
}

TEST(FWIPAddressRange, Counting)
{
    EXPECT_EQ(FWIPAddressRange::fullIPv4AddressRange()->numberOfAddresses(), 4294967296.0);
    EXPECT_EQ(FWIPAddressRange::fullIPv6AddressRange()->numberOfAddresses(), std::ldexp(1.0, 128));
    EXPECT_EQ(addressRange("10.0.0.1", "10.0.0.1")->numberOfAddresses(), 1.0);
    EXPECT_EQ(addressRange("::", "::1:0:0:0:0")->numberOfAddresses(), std::ldexp(1.0, 64) + 1);
}

TEST(FWIPAddressRange, ComparisonAndEqualityUseDifferentParts)
{
    auto a = addressRange("10.0.0.0", "10.0.0.9");
    auto b = addressRange("10.0.0.0", "10.0.0.20");
    EXPECT_EQ(a->compare(b.get()), NS::OrderedSame);
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqualToRange(b.get()));
    EXPECT_FALSE(a->isEqual(b.get()));
    EXPECT_TRUE(a->isEqual(addressRange("10.0.0.0", "10.0.0.9").get()));
    EXPECT_FALSE(a->isEqual(addr("10.0.0.0").get()));
    EXPECT_EQ(a->compare(addressRange("::", "::1").get()), NS::OrderedAscending);
    EXPECT_EQ(a->copy().get(), a.get());
}

TEST(FWIPAddressRange, ContainmentAndIntersection)
{
    auto r = addressRange("10.0.0.10", "10.0.0.20");
    EXPECT_TRUE(r->containsAddress(addr("10.0.0.10").get()));
    EXPECT_TRUE(r->containsAddress(addr("10.0.0.20").get()));
    EXPECT_FALSE(r->containsAddress(addr("10.0.0.21").get()));
    EXPECT_FALSE(r->containsAddress(addr("::ffff:10.0.0.15").get()));
    EXPECT_FALSE(r->containsAddress(nullptr));

    const struct {
        const char *first, *last;
        bool intersects, subrange, excluding;
        const char* intersection;
    } cases[] = {
        {"10.0.0.0", "10.0.0.9", false, false, false, "nil"},
        {"10.0.0.0", "10.0.0.10", true, false, false, "10.0.0.10"},
        {"10.0.0.12", "10.0.0.15", true, true, true, "10.0.0.12-10.0.0.15"},
        {"10.0.0.10", "10.0.0.15", true, true, false, "10.0.0.10-10.0.0.15"},
        {"10.0.0.0", "10.0.0.30", true, false, false, "10.0.0.10-10.0.0.20"}, // covers the receiver
        {"10.0.0.20", "10.0.0.30", true, false, false, "10.0.0.20"},
        {"10.0.0.21", "10.0.0.30", false, false, false, "nil"},
    };
    for (const auto& c : cases) {
        auto other = addressRange(c.first, c.last);
        EXPECT_EQ(r->intersectsRange(other.get()), c.intersects) << c.first;
        EXPECT_EQ(other->intersectsRange(r.get()), c.intersects) << c.first;
        EXPECT_EQ(other->isSubrangeOfRange(r.get()), c.subrange) << c.first;
        EXPECT_EQ(other->isExcludingSubrangeOfRange(r.get()), c.excluding) << c.first;
        EXPECT_EQ(text(r->intersectionRange(other.get())), QString::fromLatin1(c.intersection)) << c.first;
    }
    EXPECT_FALSE(r->intersectsRange(addressRange("::", "ffff::").get()));
    EXPECT_FALSE(r->intersectionRange(addressRange("::", "ffff::").get()));
}

TEST(FWIPAddressRange, AdjacencyAndUnion)
{
    auto low = addressRange("10.0.0.0", "10.0.0.9");
    auto next = addressRange("10.0.0.10", "10.0.0.20");
    auto gap = addressRange("10.0.0.11", "10.0.0.20");
    EXPECT_TRUE(low->isAdjacentToRange(next.get()));
    EXPECT_TRUE(next->isAdjacentToRange(low.get()));
    EXPECT_EQ(text(low->unionRange(next.get())), QStringLiteral("10.0.0.0-10.0.0.20"));
    EXPECT_FALSE(low->isAdjacentToRange(gap.get()));
    EXPECT_FALSE(low->unionRange(gap.get()));
    EXPECT_EQ(text(low->unionRange(addressRange("10.0.0.5", "10.0.0.7").get())), QStringLiteral("10.0.0.0-10.0.0.9"));
    // Adjacent across the 64-bit halves of IPv6.
    EXPECT_TRUE(addressRange("::", "::ffff:ffff:ffff:ffff")->isAdjacentToRange(addressRange("0:0:0:1::", "0:0:0:2::").get()));
    // Across families adjacency is a programming error.
    EXPECT_EQ(raisedNameAndReason([&] { low->isAdjacentToRange(addressRange("::", "::1").get()); }),
              QStringLiteral("NSInvalidArgumentException: Cannot compute difference between IPv4 and IPv6 addresses."));
    EXPECT_EQ(raisedNameAndReason([&] { addressRange("::", "::1")->isAdjacentToRange(low.get()); }),
              QStringLiteral("NSInvalidArgumentException: Can not compute difference between IPv4 and IPv6 addresses."));
}

TEST(FWIPAddressRange, Subtraction)
{
    auto s = addressRange("10.0.0.0", "10.0.0.20");
    const struct {
        const char *first, *last, *result;
    } cases[] = {
        {"10.0.0.5", "10.0.0.30", "10.0.0.0-10.0.0.4"},
        {"10.0.0.0", "10.0.0.5", "10.0.0.6-10.0.0.20"},
        {"10.0.0.0", "10.0.0.20", "nil"},
        {"0.0.0.0", "255.255.255.255", "nil"},
        {"9.0.0.0", "10.0.0.3", "10.0.0.4-10.0.0.20"},
        {"10.0.0.20", "10.0.0.20", "10.0.0.0-10.0.0.19"},
        {"10.0.0.0", "10.0.0.0", "10.0.0.1-10.0.0.20"},
        {"10.0.0.5", "10.0.0.20", "10.0.0.0-10.0.0.4"},
        // Not intersecting: the receiver stays whole.
        {"10.0.0.30", "10.0.0.40", "10.0.0.0-10.0.0.20"},
        {"9.0.0.0", "9.0.0.1", "10.0.0.0-10.0.0.20"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(s->rangeBySubtractingRange(addressRange(c.first, c.last).get())), QString::fromLatin1(c.result))
            << c.first << "-" << c.last;
    EXPECT_EQ(text(addressRange("::", "::")->rangeBySubtractingRange(FWIPAddressRange::fullIPv6AddressRange().get())),
              QStringLiteral("nil"));
    EXPECT_EQ(raisedNameAndReason([&] { s->rangeBySubtractingRange(addressRange("10.0.0.5", "10.0.0.6").get()); }),
              QStringLiteral("NSInvalidArgumentException: Resulting range would be split by subtraction."));
    EXPECT_EQ(raisedNameAndReason([&] { s->rangeBySubtractingRange(addressRange("::", "::1").get()); }),
              QStringLiteral("NSInvalidArgumentException: Cannot subtract arguments of different address family."));
}

TEST(FWIPAddressRange, FromNetmaskAndPrefix)
{
    in_addr address, netmask;
    inet_pton(AF_INET, "192.168.1.77", &address);
    inet_pton(AF_INET, "255.255.255.0", &netmask);
    EXPECT_EQ(text(FWIPAddressRange::rangeWithWithIPv4Address(&address, &netmask)),
              QStringLiteral("192.168.1.0-192.168.1.255"));
    inet_pton(AF_INET, "0.0.0.0", &netmask);
    EXPECT_EQ(text(FWIPAddressRange::rangeWithWithIPv4Address(&address, &netmask)),
              QStringLiteral("0.0.0.0-255.255.255.255"));

    in6_addr address6;
    inet_pton(AF_INET6, "fe80::1234", &address6);
    EXPECT_EQ(text(FWIPAddressRange::rangeWithWithIPv6Address(&address6, 10)),
              QStringLiteral("fe80::-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));
    EXPECT_EQ(raisedNameAndReason([&] { FWIPAddressRange::rangeWithWithIPv6Address(&address6, 129); }),
              QStringLiteral("NSInvalidArgumentException: Invalid prefix length."));
    EXPECT_EQ(raisedNameAndReason([&] { FWIPAddressRange::rangeWithWithIPv6Address(&address6, -1); }),
              QStringLiteral("NSInvalidArgumentException: Invalid prefix length."));
}

TEST(FWIPAddressRange, CodesTwoAddressObjects)
{
    auto r = addressRange("10.0.0.1", "10.0.0.5");
    fwtest::RecordingCoder keyed(true);
    r->encodeWithCoder(keyed);
    EXPECT_EQ(keyed.layout(), (QStringList{"firstAddress:@", "lastAddress:@"}));
    fwtest::RecordingCoder sequential(false);
    r->encodeWithCoder(sequential);
    EXPECT_EQ(sequential.layout(), (QStringList{"@", "@"}));
    for (fwtest::RecordingCoder* recorder : {&keyed, &sequential}) {
        FWIPAddressRange decoded;
        ASSERT_TRUE(decoded.initWithCoder(*recorder));
        EXPECT_TRUE(decoded.isEqualToRange(r.get()));
    }

    QString error;
    const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(r), &error);
    auto decoded = unarchived<FWIPAddressRange>(data, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    EXPECT_TRUE(decoded->isEqualToRange(r.get()));
}

TEST(FWIPAddressRange, DecodingRefusesBrokenRanges)
{
    // Addresses stored in the wrong order are put in order.
    fwtest::RecordingCoder reversed(true);
    reversed.encodeObject(NS::wrap(addr("10.0.0.5")), QStringLiteral("firstAddress"));
    reversed.encodeObject(NS::wrap(addr("10.0.0.1")), QStringLiteral("lastAddress"));
    FWIPAddressRange ordered;
    ASSERT_TRUE(ordered.initWithCoder(reversed));
    EXPECT_TRUE(ordered.isEqualToRange(addressRange("10.0.0.1", "10.0.0.5").get()));
    EXPECT_EQ(ordered.numberOfAddresses(), 5.0);

    const struct {
        QVariant first, last;
    } cases[] = {
        {NS::wrap(addr("10.0.0.1")), NS::wrap(addr("::1"))},        // mixed families
        {NS::wrap(addr("10.0.0.1")), QVariant()},                   // missing end
        {QVariant(QStringLiteral("10.0.0.1")), NS::wrap(addr("10.0.0.2"))}, // wrong type
        {NS::wrap(addressRange("10.0.0.1", "10.0.0.2")), NS::wrap(addr("10.0.0.2"))},
    };
    for (const auto& c : cases) {
        fwtest::RecordingCoder keyed(true);
        keyed.encodeObject(c.first, QStringLiteral("firstAddress"));
        keyed.encodeObject(c.last, QStringLiteral("lastAddress"));
        FWIPAddressRange decoded;
        EXPECT_THROW(decoded.initWithCoder(keyed), NS::Exception);
    }
}

} // namespace
