// The per-second traffic of the last hour: the shared ring, sparse sections that widen and are freed, ages,
// floating averages, adding and subtracting whole histories, frozen copies, and the stored "data" form with
// every way it can be malformed.

#include "FWMTrafficHistory.h"

#include "MonitorTestSupport.h"

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"

#include <QtEndian>

#include <vector>

using namespace montest;

namespace {

struct Owner : NS::Object, FWMTrafficHistoryOwner {
    int told = 0;
    void trafficHistoryIsEmpty() override { ++told; }
    NS::ObjectRef trafficHistoryOwnerObject() override { return self(); }
};

class TrafficHistory : public MonitorFixture {
protected:
    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            NS::Clock::advance(1.0);
            FWMTrafficHistory::poll(NS::Date::now());
        }
    }
    static FWMDataAmounts amounts(int64_t rx, int64_t tx) { return FWMDataAmounts{{rx, tx}}; }
};

TEST_F(TrafficHistory, ASecondsBytesShowUntilTheyLeaveTheRingAnHourLater)
{
    auto owner = NS::make<Owner>();
    auto h = NS::make<FWMTrafficHistory>();
    h->setOwner(owner.get());
    h->addTraffic(amounts(10, 0));
    EXPECT_TRUE(h->isLiveRecording());
    EXPECT_FALSE(h->isEmpty());
    tick();
    EXPECT_FLOAT_EQ(h->lastDataRates().rate[0], 10);
    EXPECT_FLOAT_EQ(h->lastDataRates().rate[1], 0);
    EXPECT_EQ(h->valueAtAge(0, 0), 10u);
    EXPECT_EQ(h->nullSectionsCount(), 119);
    EXPECT_EQ(h->sectionWidth(0, 0), 4);

    tick(3599);
    EXPECT_EQ(h->valueAtAge(0, 3599), 10u); // the oldest second of the ring
    EXPECT_EQ(owner->told, 0);
    tick();
    EXPECT_TRUE(h->isEmpty());
    EXPECT_EQ(h->sectionWidth(0, 0), 0);
    runPass();
    EXPECT_EQ(owner->told, 1);
}

TEST_F(TrafficHistory, FiveGigabytesInOneSecondWidenTheMinuteAndKeepTheOthers)
{
    auto h = NS::make<FWMTrafficHistory>();
    for (int i = 0; i < 5; ++i) {
        h->addTraffic(amounts(1000 + i, 7));
        tick();
    }
    const long wideBefore = FWMTrafficHistory::sections64Count();
    h->addTraffic(amounts(5000000000LL, 0));
    tick();
    EXPECT_EQ(h->sectionWidth(0, 0), 8);
    EXPECT_EQ(h->sectionWidth(1, 0), 4); // the other direction stays narrow
    EXPECT_EQ(FWMTrafficHistory::sections64Count(), wideBefore + 1);
    EXPECT_EQ(h->valueAtAge(0, 0), 5000000000ULL);
    for (int age = 1; age <= 5; ++age)
        EXPECT_EQ(h->valueAtAge(0, age), uint64_t(1000 + 5 - age)) << age;
    h->addTraffic(amounts(3, 0));
    tick();
    EXPECT_EQ(h->sectionWidth(0, 0), 8); // never narrows
    EXPECT_EQ(h->valueAtAge(0, 0), 3u);
}

TEST_F(TrafficHistory, ManyHistoriesMadeAndReleasedInTurnKeepTheirOwnSeconds)
{
    // Enough histories for several blocks of section tables; every other one goes, new ones take the room.
    std::vector<NS::Ref<FWMTrafficHistory>> histories;
    for (int i = 0; i < 300; ++i) {
        histories.push_back(NS::make<FWMTrafficHistory>());
        histories.back()->addTraffic(amounts(1000 + i, 5000 + i));
    }
    for (int i = 0; i < 300; i += 2)
        histories[size_t(i)] = NS::make<FWMTrafficHistory>();
    for (int i = 0; i < 300; i += 2)
        histories[size_t(i)]->addTraffic(amounts(7000 + i, 9000 + i));
    tick();
    for (int i = 0; i < 300; ++i) {
        const bool remade = i % 2 == 0;
        ASSERT_EQ(histories[size_t(i)]->valueAtAge(0, 0), uint64_t(remade ? 7000 + i : 1000 + i)) << i;
        ASSERT_EQ(histories[size_t(i)]->valueAtAge(1, 0), uint64_t(remade ? 9000 + i : 5000 + i)) << i;
        ASSERT_EQ(histories[size_t(i)]->nullSectionsCount(), 118) << i;
    }
    histories.clear();
    auto fresh = NS::make<FWMTrafficHistory>();
    EXPECT_TRUE(fresh->isEmpty());
    EXPECT_EQ(fresh->nullSectionsCount(), 120);
    for (int d = 0; d < 2; ++d)
        for (int s = 0; s < FWMTrafficHistory::kSectionCount; ++s)
            ASSERT_EQ(fresh->sectionWidth(d, s), 0) << d << " " << s;
}

TEST_F(TrafficHistory, DataInAgeRanges)
{
    auto h = NS::make<FWMTrafficHistory>();
    h->addTraffic(amounts(0, 9)); // becomes age 100 after the ticks below
    tick(101);
    const struct {
        uint64_t location, length;
        bool expected;
    } cases[] = {
        {0, 100, false},   {0, 101, true},     {100, 1, true},   {101, 10, false},
        {50, 51, true},    {3590, 100, false}, {3600, 1, false}, {3601, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(h->hasDataInProperAgeRange(c.location, c.length), c.expected) << c.location << "+" << c.length;

    auto old = NS::make<FWMTrafficHistory>();
    old->addTraffic(amounts(5, 0));
    tick(3595); // age 3594
    // Location 3590, length 100 examines ages 3590..3599 only.
    EXPECT_TRUE(old->hasDataInProperAgeRange(3590, 100));
    EXPECT_FALSE(old->hasDataInProperAgeRange(3595, 100));
}

TEST_F(TrafficHistory, FloatingAverageWeighsThePartialSecond)
{
    auto h = NS::make<FWMTrafficHistory>();
    h->addTraffic(amounts(100, 0));
    tick();
    h->addTraffic(amounts(200, 0));
    tick();
    h->addTraffic(amounts(30, 0)); // 0.3 s into the next second
    NS::Clock::advance(0.3);
    const float expected = float((200.0 + 100.0 + 30.0 / 0.3) / 2.3);
    EXPECT_NEAR(h->floatingAverageForDirection(0, NS::Date::now()), expected, 1e-3);
    NS::Clock::advance(0.4); // 0.7 s: only the newest completed second and the partial one
    EXPECT_NEAR(h->floatingAverageForDirection(0, NS::Date::now()), (200.0 + 30.0 / 0.7) / 1.7, 1e-3);
    EXPECT_NEAR(h->floatingAverageForDirection(1, NS::Date::now()), 0.0, 1e-6);
}

TEST_F(TrafficHistory, AddingAndSubtractingTheSameHistoryRestoresTheValues)
{
    auto a = NS::make<FWMTrafficHistory>();
    auto b = NS::make<FWMTrafficHistory>();
    a->addTraffic(amounts(10, 1));
    b->addTraffic(amounts(5, 2));
    tick();
    a->addTraffic(amounts(0, 4));
    b->addTraffic(amounts(7, 0));
    tick();
    b->addTraffic(amounts(1, 1)); // an unfinished second
    a->addDataFrom(*b, false);
    EXPECT_EQ(a->valueAtAge(0, 1), 15u);
    EXPECT_EQ(a->valueAtAge(1, 1), 3u);
    EXPECT_EQ(a->valueAtAge(0, 0), 7u);
    EXPECT_EQ(a->accumulator(0), 1);
    a->addDataFrom(*b, true);
    EXPECT_EQ(a->valueAtAge(0, 1), 10u);
    EXPECT_EQ(a->valueAtAge(0, 0), 0u);
    EXPECT_EQ(a->valueAtAge(1, 0), 4u);
    EXPECT_EQ(a->accumulator(0), 0);
    a->addDataFrom(*b, true); // more than there is: values stop at 0
    EXPECT_EQ(a->valueAtAge(0, 1), 5u);
    EXPECT_EQ(a->valueAtAge(0, 0), 0u);
    EXPECT_EQ(a->valueAtAge(1, 1), 0u);
}

TEST_F(TrafficHistory, AFrozenDuplicateKeepsItsAgesWhileTheRingMoves)
{
    auto live = NS::make<FWMTrafficHistory>();
    live->addTraffic(amounts(42, 0));
    tick();
    NS::Ref<FWMTrafficHistory> frozen = live->duplicate();
    EXPECT_FALSE(frozen->isLiveRecording());
    EXPECT_EQ(frozen->staticBaseIndex(), FWMTrafficHistory::ringPosition());
    tick(10);
    EXPECT_EQ(live->valueAtAge(0, 10), 42u);
    EXPECT_EQ(frozen->valueAtAge(0, 0), 42u);
    auto copy = std::static_pointer_cast<FWMTrafficHistory>(live->copy());
    EXPECT_TRUE(copy->isLiveRecording()); // a copy of a live history records on
    EXPECT_EQ(copy->valueAtAge(0, 10), 42u);
}

TEST_F(TrafficHistory, StoredFormRoundTripsExactly)
{
    auto empty = NS::make<FWMTrafficHistory>();
    EXPECT_EQ(empty->encodedData().size(), 484);

    auto h = NS::make<FWMTrafficHistory>();
    h->addTraffic(amounts(7, 0x1'0000'0000LL));
    tick();
    h->addTraffic(amounts(0, 3));
    tick(61);
    h->addTraffic(amounts(11, 0)); // stays in the accumulator
    const QByteArray data = h->encodedData();
    // received: one 4-byte section; sent: one 8-byte section (both seconds lie in the first minute).
    EXPECT_EQ(data.size(), 4 + 120 * 4 + 240 + 480);
    EXPECT_EQ(qFromBigEndian<uint16_t>(data.constData()), 60);

    QString error;
    const QByteArray archive = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(h), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    auto back = NS::unwrap<FWMTrafficHistory>(
        NS::KeyedUnarchiver::unarchivedObjectOfClasses({&FWMTrafficHistory::classInfo()}, archive, &error));
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_FALSE(back->isLiveRecording());
    EXPECT_EQ(back->staticBaseIndex(), FWMTrafficHistory::ringPosition());
    EXPECT_EQ(back->accumulator(0), 11);
    EXPECT_EQ(back->encodedData(), data);
    for (int age = 0; age < 70; ++age)
        for (int d = 0; d < 2; ++d)
            ASSERT_EQ(back->valueAtAge(d, age), h->valueAtAge(d, age)) << d << " " << age;
}

TEST_F(TrafficHistory, MalformedStoredFormsAreRefusedWithALogLine)
{
    auto h = NS::make<FWMTrafficHistory>();
    h->addTraffic(amounts(7, 0));
    tick();
    const QByteArray good = h->encodedData();
    auto at = [](QByteArray d, int offset, uint16_t value) {
        qToBigEndian(value, reinterpret_cast<uchar*>(d.data()) + offset);
        return d;
    };
    // The first received section is the one with data: its header at 4, its values from 8.
    const int lastSection = 4 + 4 + 240 + 118 * 4; // the last sent section's header
    const struct {
        const char* what;
        QByteArray data;
        const char* log; // prefix of the line, empty: refused silently
    } cases[] = {
        {"under four bytes", good.left(3), ""},
        {"section count", at(good, 0, 59), "FWMTrafficHistory: restoring section: sectionsCount=59 sectionSize=60, expected 60/60"},
        {"section size", at(good, 2, 61), "FWMTrafficHistory: restoring section: sectionsCount=60 sectionSize=61, expected 60/60"},
        {"a section header cut short", good.left(lastSection + 2), "FWMTrafficHistory: restoring section: only 2 bytes in section"},
        {"values cut short", good.left(8 + 100), "FWMTrafficHistory: restoring section: only 100 bytes data, expected 240"},
        {"a width of 5", at(good, 4, 5), "FWMTrafficHistory: restoring section: value width 5"},
        {"a zero count that disagrees", at(good, 6, 60), "FWMTrafficHistory: restoring section: 59 zero values stored as 60"},
        {"an empty section claiming values", at(good, lastSection + 2, 3), "FWMTrafficHistory: restoring section: 3 zero values in an empty section"},
    };
    for (const auto& c : cases) {
        NS::LogCapture log;
        auto target = NS::make<FWMTrafficHistory>();
        EXPECT_FALSE(target->decodeData(c.data)) << c.what;
        if (*c.log) {
            ASSERT_EQ(log.messages().size(), 1) << c.what;
            EXPECT_TRUE(log.messages()[0].startsWith(c.log)) << c.what << ": " << log.messages()[0].toStdString();
        } else {
            EXPECT_TRUE(log.messages().isEmpty()) << c.what;
        }
    }
    auto target = NS::make<FWMTrafficHistory>();
    EXPECT_TRUE(target->decodeData(good));
    EXPECT_EQ(target->encodedData(), good);
}

} // namespace

namespace {

TEST_F(TrafficHistory, SparseSecondsStayUntilTheyLeaveTheRing)
{
    auto owner = NS::make<Owner>();
    auto h = NS::make<FWMTrafficHistory>();
    h->setOwner(owner.get());
    for (int second = 0; second < 600; ++second) {
        if (second % 5 == 0)
            h->addTraffic(amounts(200 + second, 0));
        tick();
        runPass();
    }
    tick(600);
    runPass();
    EXPECT_EQ(owner->told, 0);
    EXPECT_FALSE(h->isEmpty());
    EXPECT_EQ(h->valueAtAge(0, 600 + 599), 200u);
    EXPECT_EQ(h->valueAtAge(0, 600 + 4), 795u);
    EXPECT_EQ(h->valueAtAge(0, 600 + 3), 0u);
}

} // namespace
