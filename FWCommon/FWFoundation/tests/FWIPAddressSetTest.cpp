#include "ModelTestSupport.h"
#include "RecordingCoder.h"
#include "FWError.h"
#include "FWIPAddressSet.h"
#include "FWIPv4Address.h"
#include "FWIPv6Address.h"
#include "foundation/Exception.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

NS::Ref<FWIPAddress> ipOf(const char* text) { return FWIPAddress::addressFromDisplayString(QString::fromLatin1(text)); }

NS::Ref<FWIPAddressRange> range(const char* text)
{
    auto r = FWIPAddressRange::rangeFromDisplayString(QString::fromLatin1(text));
    EXPECT_TRUE(r) << text;
    return r;
}

NS::Ref<FWMutableIPAddressSet> mutableSet(std::initializer_list<const char*> ranges)
{
    auto set = FWMutableIPAddressSet::addressSet();
    for (const char* r : ranges)
        set->addAddressesInRange(range(r));
    return set;
}

TEST(FWIPAddressSet, AddingMergesAdjacentAndOverlappingRanges)
{
    auto set = mutableSet({"10.0.0.0-10.0.0.9"});
    EXPECT_TRUE(set->addAddressesInRange(range("10.0.0.10-10.0.0.20")));
    EXPECT_EQ(set->displayString(), QStringLiteral("10.0.0.0-10.0.0.20"));
    const double before = set->numberOfAddresses();
    EXPECT_FALSE(set->addAddress(ipOf("10.0.0.5")));
    EXPECT_FALSE(set->addAddressesInRange(range("10.0.0.5")));
    EXPECT_EQ(set->numberOfAddresses(), before);
    EXPECT_TRUE(set->addAddressesInRange(range("10.0.0.30-10.0.0.40")));
    EXPECT_FALSE(set->addAddressesInRange(range("10.0.0.5")));
    EXPECT_EQ(set->displayString(), QStringLiteral("10.0.0.0-10.0.0.20, 10.0.0.30-10.0.0.40"));

    auto bridged = mutableSet({"10.0.0.0-10.0.0.9", "10.0.0.20-10.0.0.29", "10.0.0.40-10.0.0.49"});
    EXPECT_TRUE(bridged->addAddressesInRange(range("10.0.0.5-10.0.0.45")));
    EXPECT_EQ(bridged->displayString(), QStringLiteral("10.0.0.0-10.0.0.49"));

    // Adding in front of, between and behind existing ranges keeps the order.
    auto ordered = mutableSet({"10.0.0.50", "10.0.0.10", "10.0.0.30", "10.0.0.31", "10.0.0.9"});
    EXPECT_EQ(ordered->displayString(), QStringLiteral("10.0.0.9-10.0.0.10, 10.0.0.30-10.0.0.31, 10.0.0.50"));
}

TEST(FWIPAddressSet, FamiliesStaySeparate)
{
    auto set = mutableSet({"::1", "10.0.0.1"});
    EXPECT_EQ(set->displayString(), QStringLiteral("10.0.0.1, ::1"));
    // 255.255.255.255 and :: are neighbours in the order, but never adjacent.
    set->addAddressesInRange(range("255.255.255.255"));
    set->addAddressesInRange(range("::"));
    EXPECT_EQ(set->displayString(), QStringLiteral("10.0.0.1, 255.255.255.255, ::-::1"));
    auto v4only = mutableSet({"10.0.0.0-10.0.0.9"});
    v4only->removeAddressesInRange(range("::/0").get());
    EXPECT_EQ(v4only->displayString(), QStringLiteral("10.0.0.0-10.0.0.9"));
}

TEST(FWIPAddressSet, Removing)
{
    auto set = mutableSet({"10.0.0.0-10.0.0.20"});
    set->removeAddress(ipOf("10.0.0.5"));
    EXPECT_EQ(set->displayString(), QStringLiteral("10.0.0.0-10.0.0.4, 10.0.0.6-10.0.0.20"));
    set->removeAddressesInRange(range("10.0.0.0-10.0.0.4").get());
    EXPECT_EQ(set->displayString(), QStringLiteral("10.0.0.6-10.0.0.20"));

    auto mixed = mutableSet({"10.0.0.0/8", "192.168.0.0/16", "fe80::/10", "::1"});
    mixed->removeAddressesInRange(FWIPAddressRange::fullIPv4AddressRange().get());
    EXPECT_EQ(mixed->displayString(), QStringLiteral("::1, fe80::-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));

    const struct {
        const char* remove;
        const char* result;
    } cases[] = {
        {"10.0.0.5-10.0.0.45", "10.0.0.0-10.0.0.4, 10.0.0.46-10.0.0.49"},
        {"10.0.0.20-10.0.0.29", "10.0.0.0-10.0.0.9, 10.0.0.40-10.0.0.49"},
        {"10.0.0.10-10.0.0.19", "10.0.0.0-10.0.0.9, 10.0.0.20-10.0.0.29, 10.0.0.40-10.0.0.49"},
        {"10.0.0.9-10.0.0.20", "10.0.0.0-10.0.0.8, 10.0.0.21-10.0.0.29, 10.0.0.40-10.0.0.49"},
        {"0.0.0.0-10.0.0.40", "10.0.0.41-10.0.0.49"},
        {"10.0.0.49-255.255.255.255", "10.0.0.0-10.0.0.9, 10.0.0.20-10.0.0.29, 10.0.0.40-10.0.0.48"},
        {"10.0.0.0-10.0.0.49", ""},
    };
    for (const auto& c : cases) {
        auto s = mutableSet({"10.0.0.0-10.0.0.9", "10.0.0.20-10.0.0.29", "10.0.0.40-10.0.0.49"});
        s->removeAddressesInRange(range(c.remove).get());
        EXPECT_EQ(s->displayString(), QString::fromLatin1(c.result)) << c.remove;
    }
    auto empty = FWMutableIPAddressSet::addressSet();
    empty->removeAddressesInRange(range("10.0.0.1").get());
    EXPECT_TRUE(empty->addressRanges().isEmpty());
}

TEST(FWIPAddressSet, ParsesAddressLists)
{
    NS::Ref<FWError> error;
    auto set = FWIPAddressSet::addressSetFromDisplayString(QStringLiteral("10.0.0.1, 10.0.0.2 ,10.0.0.3-10.0.0.9"), &error);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->displayString(), QStringLiteral("10.0.0.1-10.0.0.9"));
    EXPECT_EQ(set->className(), QStringLiteral("FWIPAddressSet"));
    auto mutableParsed = FWMutableIPAddressSet::addressSetFromDisplayString(QStringLiteral("::1,10.0.0.0/30"));
    ASSERT_TRUE(mutableParsed);
    EXPECT_EQ(mutableParsed->className(), QStringLiteral("FWMutableIPAddressSet"));
    EXPECT_EQ(mutableParsed->displayString(), QStringLiteral("10.0.0.0-10.0.0.3, ::1"));

    const struct {
        const char* text;
        int code;
    } failures[] = {{"", 4}, {"   ", 3}, {"10.0.0.1,,10.0.0.2", 3}, {"10.0.0.1,", 3},
                    {",10.0.0.1", 3}, {"10.0.0.1, bogus", 3}, {"10.0.0.1, 10.0.0.9-10.0.0.2", 3}};
    for (const auto& f : failures) {
        NS::Ref<FWError> e;
        EXPECT_FALSE(FWIPAddressSet::addressSetFromDisplayString(QString::fromLatin1(f.text), &e)) << f.text;
        ASSERT_TRUE(e) << f.text;
        EXPECT_EQ(e->code(), f.code) << f.text;
    }

    auto loop = FWIPAddressSet::addressSetFromDisplayString(QStringLiteral("127.0.0.1, ::1"));
    EXPECT_EQ(loop->displayString(), QStringLiteral("127.0.0.1, ::1"));
    EXPECT_TRUE(FWIPAddressSet::addressSetFromDisplayString(loop->displayString())->isEqualToSet(loop.get()));
}

TEST(FWIPAddressSet, WellKnownSets)
{
    EXPECT_EQ(FWIPAddressSet::multicastIPv4Addresses()->displayString(), QStringLiteral("224.0.0.0-239.255.255.255"));
    // The interface-local and the link-local scope are adjacent, so the set holds them as one range.
    EXPECT_EQ(FWIPAddressSet::multicastIPv6Addresses()->displayString(),
              QStringLiteral("ff01::-ff02:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));
    EXPECT_EQ(FWIPAddressSet::multicastAddresses()->displayString(),
              QStringLiteral("224.0.0.0-239.255.255.255, ff01::-ff02:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));
    EXPECT_EQ(FWIPAddressSet::bonjourAddresses()->displayString(),
              QStringLiteral("169.254.0.0-169.254.255.255, fe80::-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));
    EXPECT_EQ(FWIPAddressSet::loopbackAddresses()->displayString(), QStringLiteral("127.0.0.1, ::1"));
    EXPECT_EQ(FWIPAddressSet::zeroAddresses()->displayString(), QStringLiteral("0.0.0.0, ::"));
    EXPECT_EQ(FWIPAddressSet::loopbackAddressesAndZeroAddresses()->displayString(),
              QStringLiteral("0.0.0.0, 127.0.0.1, ::-::1"));
    auto any = FWIPAddressSet::anyAddressesWithoutLoopbackAndZeroAddresses();
    EXPECT_EQ(any->displayString(),
              QStringLiteral("0.0.0.1-127.0.0.0, 127.0.0.2-255.255.255.255, ::2-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));
    EXPECT_EQ(any->numberOfAddresses(), std::ldexp(1.0, 128) - 2 + 4294967296.0 - 2);
    for (auto set : {any, FWIPAddressSet::loopbackAddresses(), FWIPAddressSet::multicastAddresses()})
        EXPECT_EQ(set->className(), QStringLiteral("FWIPAddressSet"));
    EXPECT_EQ(FWIPAddressSet::bonjourAddresses().get(), FWIPAddressSet::bonjourAddresses().get());
}

TEST(FWIPAddressSet, WellKnownSetsAreMadeOnceUnderConcurrentFirstUse)
{
    // Whichever thread makes it, every thread gets the one instance.
    constexpr int threads = 8;
    std::vector<const FWIPAddressSet*> seen(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&seen, i] { seen[i] = FWIPAddressSet::multicastAddresses().get(); });
    for (auto& w : workers)
        w.join();
    for (int i = 1; i < threads; ++i)
        EXPECT_EQ(seen[i], seen[0]);
}

TEST(FWIPAddressSet, CountsContainmentEqualityAndHash)
{
    EXPECT_EQ(FWIPAddressSet::addressSet()->numberOfAddresses(), 0.0);
    EXPECT_EQ(FWIPAddressSet::addressSet()->displayString(), QString());
    // Small exact counts survive beside a huge IPv6 count.
    auto set = mutableSet({"::/1", "10.0.0.0-10.0.0.2"});
    EXPECT_EQ(set->numberOfAddresses(), std::ldexp(1.0, 127) + 3);
    set->addAddress(ipOf("10.0.0.9")); // the cache is reset by every change
    EXPECT_EQ(set->numberOfAddresses() - std::ldexp(1.0, 127), 0.0); // rounding of a 2^127 double
    auto small = mutableSet({"10.0.0.0-10.0.0.2"});
    small->addAddress(ipOf("10.0.0.9"));
    EXPECT_EQ(small->numberOfAddresses(), 4.0);

    EXPECT_TRUE(set->containsAddress(ipOf("10.0.0.9").get()));
    EXPECT_TRUE(set->containsAddress(ipOf("7fff::1").get()));
    EXPECT_FALSE(set->containsAddress(ipOf("8000::").get()));
    EXPECT_FALSE(set->containsAddress(nullptr));

    auto a = mutableSet({"10.0.0.1", "::1"});
    auto b = FWIPAddressSet::addressSetFromDisplayString(QStringLiteral("::1, 10.0.0.1"));
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_TRUE(b->isEqual(a.get()));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(mutableSet({"10.0.0.1"}).get()));
    EXPECT_FALSE(a->isEqual(range("10.0.0.1").get()));
    // h = h + range hash, then h ^= h << 8.
    uint64_t h = 167772161u;
    h ^= h << 8;
    h += 0 ^ 1;
    h ^= h << 8;
    EXPECT_EQ(a->hash(), size_t(h));
    EXPECT_TRUE(b->description().startsWith(QStringLiteral("<FWIPAddressSet:0x")));
    EXPECT_TRUE(b->description().endsWith(QStringLiteral(" ranges:10.0.0.1, ::1>")));
}

TEST(FWIPAddressSet, Copies)
{
    auto immutable = FWIPAddressSet::addressSetFromDisplayString(QStringLiteral("10.0.0.1"));
    EXPECT_EQ(immutable->copy().get(), immutable.get());
    auto m = std::dynamic_pointer_cast<FWMutableIPAddressSet>(immutable->mutableCopy());
    ASSERT_TRUE(m);
    m->addAddress(ipOf("10.0.0.2"));
    EXPECT_EQ(immutable->displayString(), QStringLiteral("10.0.0.1"));
    auto frozen = std::dynamic_pointer_cast<FWIPAddressSet>(m->copy());
    EXPECT_NE(frozen.get(), m.get());
    EXPECT_EQ(frozen->className(), QStringLiteral("FWIPAddressSet"));
    m->addAddress(ipOf("10.0.0.3"));
    m->addAddressesFromSet(m.get()); // adding a set to itself changes nothing
    EXPECT_EQ(frozen->displayString(), QStringLiteral("10.0.0.1-10.0.0.2"));
    EXPECT_EQ(m->displayString(), QStringLiteral("10.0.0.1-10.0.0.3"));
    m->removeAddressesInSet(m.get());
    EXPECT_TRUE(m->addressRanges().isEmpty());
}

// --- Random sequences against a reference model ---------------------------------------------------------

// The model covers four windows of 128 addresses: the bottom and the top of each family, so that the
// wrap-around ends of both families and the IPv4/IPv6 border are exercised.
constexpr int kWindow = 128;

NS::Ref<FWIPAddress> modelAddress(int index)
{
    const int window = index / kWindow, offset = index % kWindow;
    switch (window) {
    case 0: return NS::make<detail::FWIPv4Address>(uint32_t(offset));
    case 1: return NS::make<detail::FWIPv4Address>(uint32_t(0xFFFFFFFFu - (kWindow - 1) + offset));
    case 2: return NS::make<detail::FWIPv6Address>(FWUInt128(offset));
    default: return NS::make<detail::FWIPv6Address>(FWUInt128(~FWUInt128(0) - (kWindow - 1) + offset));
    }
}

QString expectedText(const std::bitset<4 * kWindow>& model)
{
    QStringList parts;
    for (int window = 0; window < 4; ++window) {
        int i = window * kWindow;
        const int end = i + kWindow;
        while (i < end) {
            if (!model[i]) {
                ++i;
                continue;
            }
            int j = i;
            while (j + 1 < end && model[j + 1])
                ++j;
            parts.append(FWIPAddressRange::rangeWithFirstAddress(modelAddress(i), modelAddress(j))->displayString());
            i = j + 1;
        }
    }
    return parts.join(QStringLiteral(", "));
}

TEST(FWIPAddressSet, RandomAddAndRemoveSequencesMatchAReferenceModel)
{
    std::mt19937 random(20261214);
    for (int round = 0; round < 40; ++round) {
        auto set = FWMutableIPAddressSet::addressSet();
        std::bitset<4 * kWindow> model;
        for (int step = 0; step < 150; ++step) {
            const int window = int(random() % 4);
            int a = int(random() % kWindow), b = int(random() % kWindow);
            if (random() % 3 == 0)
                b = a; // single addresses are frequent in practice
            if (a > b)
                std::swap(a, b);
            const int first = window * kWindow + a, last = window * kWindow + b;
            auto r = FWIPAddressRange::rangeWithFirstAddress(modelAddress(first), modelAddress(last));
            if (random() % 5 < 3) {
                bool wholly = true;
                for (int i = first; i <= last; ++i)
                    wholly = wholly && model[i];
                const bool added = set->addAddressesInRange(r);
                // NO only when one existing range already held all of it; the model has maximal runs, so a
                // wholly contained range is always inside one of them.
                ASSERT_EQ(added, !wholly) << round << "/" << step;
                for (int i = first; i <= last; ++i)
                    model[i] = true;
            } else {
                set->removeAddressesInRange(r.get());
                for (int i = first; i <= last; ++i)
                    model[i] = false;
            }
            ASSERT_EQ(set->displayString(), expectedText(model)) << round << "/" << step;
            ASSERT_EQ(set->numberOfAddresses(), double(model.count()));
            const int probe = int(random() % (4 * kWindow));
            ASSERT_EQ(set->containsAddress(modelAddress(probe).get()), bool(model[probe]));
        }
    }
}

// --- Coding -------------------------------------------------------------------------------------------------

TEST(FWIPAddressSet, CodesTheRangeListAsOneObject)
{
    auto set = FWIPAddressSet::addressSetFromDisplayString(QStringLiteral("10.0.0.0/24, 10.1.0.1, fe80::/64"));
    fwtest::RecordingCoder keyed(true);
    set->encodeWithCoder(keyed);
    EXPECT_EQ(keyed.layout(), QStringList{"ranges:@"});
    EXPECT_EQ(keyed.entries[0].value.toList().size(), 3);
    fwtest::RecordingCoder sequential(false);
    set->encodeWithCoder(sequential);
    EXPECT_EQ(sequential.layout(), QStringList{"@"});
    for (fwtest::RecordingCoder* recorder : {&keyed, &sequential}) {
        FWIPAddressSet decoded;
        ASSERT_TRUE(decoded.initWithCoder(*recorder));
        EXPECT_TRUE(decoded.isEqualToSet(set.get()));
    }

    QString error;
    const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(set), &error);
    ASSERT_FALSE(data.isEmpty()) << error.toStdString();
    auto decoded = unarchived<FWIPAddressSet>(data, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    EXPECT_TRUE(decoded->isEqualToSet(set.get()));
    EXPECT_EQ(decoded->numberOfAddresses(), set->numberOfAddresses());

    auto m = FWMutableIPAddressSet::addressSetFromDisplayString(QStringLiteral("::1"));
    auto decodedMutable = unarchived<FWIPAddressSet>(
        NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(m)), &error);
    ASSERT_TRUE(decodedMutable) << error.toStdString();
    EXPECT_EQ(decodedMutable->className(), QStringLiteral("FWMutableIPAddressSet"));
}

TEST(FWIPAddressSet, DecodingNormalizesStoredRangeListsAndRefusesOtherValues)
{
    auto list = [](std::initializer_list<const char*> ranges) {
        QVariantList out;
        for (const char* r : ranges)
            out.append(NS::wrap(range(r)));
        return QVariant(out);
    };
    // A stored list out of order or with touching ranges reads as the same addresses, sorted and merged, so
    // that the binary search of look-ups finds them.
    const struct {
        QVariant stored;
        const char* expected;
    } normalized[] = {
        {list({"10.0.0.5", "10.0.0.1"}), "10.0.0.1, 10.0.0.5"},                        // unsorted
        {list({"10.0.0.1-10.0.0.5", "10.0.0.3"}), "10.0.0.1-10.0.0.5"},                // overlapping
        {list({"10.0.0.1-10.0.0.5", "10.0.0.6"}), "10.0.0.1-10.0.0.6"},                // adjacent
        {list({"10.0.0.1", "10.0.0.1"}), "10.0.0.1"},                                  // duplicate
        {list({"::1", "10.0.0.1"}), "10.0.0.1, ::1"},                                  // IPv6 before IPv4
        {list({"10.0.0.9", "10.0.0.7", "10.0.0.8", "10.0.0.1"}), "10.0.0.1, 10.0.0.7-10.0.0.9"},
        {list({"255.255.255.255", "::"}), "255.255.255.255, ::"}, // other families never merge
    };
    for (const auto& c : normalized) {
        fwtest::RecordingCoder keyed(true);
        keyed.encodeObject(c.stored, QStringLiteral("ranges"));
        FWIPAddressSet decoded;
        ASSERT_TRUE(decoded.initWithCoder(keyed)) << c.expected;
        EXPECT_EQ(decoded.displayString(), QLatin1String(c.expected));
        EXPECT_TRUE(decoded.isEqualToSet(FWIPAddressSet::addressSetFromDisplayString(QLatin1String(c.expected)).get()));
        for (const NS::Ref<FWIPAddressRange>& r : decoded.addressRanges())
            EXPECT_TRUE(decoded.containsAddress(r->lastAddress().get())) << c.expected;
    }
    // A value that is no list of ranges is refused.
    const QVariant refused[] = {
        QVariant(QStringLiteral("10.0.0.1")),           // not an array
        QVariant(QVariantList{QVariant(42)}),           // not a range
        QVariant(QVariantList{NS::wrap(ipOf("10.0.0.1"))}),
    };
    for (const QVariant& value : refused) {
        fwtest::RecordingCoder keyed(true);
        keyed.encodeObject(value, QStringLiteral("ranges"));
        FWIPAddressSet decoded;
        EXPECT_THROW(decoded.initWithCoder(keyed), NS::Exception);
    }
}

} // namespace
