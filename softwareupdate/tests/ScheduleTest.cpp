// The next automatic check date: floors of the intervals, the retry after a failure and the jitter.
#include "QVSUSchedule.h"
#include "TestSupport.h"

#include "testsupport/QtPrinters.h"
#include "foundation/Clock.h"

#include <gtest/gtest.h>

namespace {

class ScheduleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        sutest::clearDefaults();
        QVSUSchedule::resetShared();
        QVSUSchedule::setRandomSource([this] { return random; });
        defaults = NS::UserDefaults::standardUserDefaults();
    }
    void TearDown() override
    {
        QVSUSchedule::resetShared();
        QVSUSchedule::setRandomSource(nullptr);
        NS::Clock::useRealTime();
    }
    long random = 512; // jitter 0
    NS::Ref<NS::UserDefaults> defaults;
};

TEST_F(ScheduleTest, NextDateFromDefaults)
{
    const NS::Date last(799990000.0);
    struct Case {
        const char* what;
        QVariantMap values;
        long random;
        std::optional<double> offset; // from `last`; nullopt: no date
    } cases[] = {
        {"default interval", {}, 512, 86400},
        {"interval below the floor", {{"SoftwareUpdateCheckInterval", 3600}}, 512, 43200},
        {"longer interval", {{"SoftwareUpdateCheckInterval", 200000}}, 512, 200000},
        {"failed, no retry interval", {{"SoftwareUpdateLastCheckFailed", true}}, 512, 3600},
        {"failed, short retry interval", {{"SoftwareUpdateLastCheckFailed", true}, {"SoftwareUpdateCheckRetryInterval", 60}}, 512, 3600},
        {"failed, long retry interval", {{"SoftwareUpdateLastCheckFailed", true}, {"SoftwareUpdateCheckRetryInterval", 7200}}, 512, 7200},
        {"lowest jitter", {}, 0, 86400 - 512},
        {"highest jitter", {}, 0x3ff, 86400 + 511},
        {"only the low ten bits count", {}, 0x7fff0400 | 0x200, 86400},
        {"automatic checks off", {{"SoftwareUpdateCheckAutomatically", false}}, 512, std::nullopt},
    };
    for (const Case& c : cases) {
        sutest::clearDefaults();
        defaults = NS::UserDefaults::standardUserDefaults();
        defaults->setObject(QVariant::fromValue(last), "SoftwareUpdateLastCheck");
        for (auto it = c.values.begin(); it != c.values.end(); ++it)
            defaults->setObject(it.value(), it.key());
        random = c.random;
        QVSUSchedule schedule(defaults);
        auto next = schedule.nextCheckDate();
        if (!c.offset) {
            EXPECT_FALSE(next) << c.what;
        } else {
            ASSERT_TRUE(next) << c.what;
            EXPECT_DOUBLE_EQ(next->timeIntervalSinceDate(last), *c.offset) << c.what;
        }
    }
}

TEST_F(ScheduleTest, NoLastCheckMeansDueAtOnce)
{
    QVSUSchedule schedule(defaults);
    ASSERT_TRUE(schedule.nextCheckDate());
    EXPECT_LT(*schedule.nextCheckDate(), NS::Date::now());
    EXPECT_LT(schedule.nextCheckDate()->timeIntervalSinceReferenceDate(), NS::Date::distantPast().timeIntervalSinceReferenceDate() + 86400 + 512);
}

TEST_F(ScheduleTest, RecomputesOnWatchedKeysOnly)
{
    QVSUSchedule schedule(defaults);
    int changes = 0;
    schedule.addNextCheckDateObserver([&] { ++changes; });

    schedule.noteUpdateCheckDidStart(); // last check = now (virtual)
    ASSERT_EQ(changes, 1);
    EXPECT_EQ(*schedule.nextCheckDate(), NS::Date::now().dateByAddingTimeInterval(86400));

    random = 0;
    defaults->setObject(7200, "SoftwareUpdateCheckRetryInterval"); // not watched: no new jitter either
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(*schedule.nextCheckDate(), NS::Date::now().dateByAddingTimeInterval(86400));

    schedule.noteUpdateCheckFailed();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(*schedule.nextCheckDate(), NS::Date::now().dateByAddingTimeInterval(7200 - 512));

    NS::Clock::advance(100);
    random = 512;
    schedule.noteUpdateCheckDidStart(); // success removes the failure mark
    EXPECT_EQ(*schedule.nextCheckDate(), NS::Date::now().dateByAddingTimeInterval(86400));
    EXPECT_FALSE(defaults->objectForKey("SoftwareUpdateLastCheckFailed").isValid());

    defaults->setBool(false, "SoftwareUpdateCheckAutomatically");
    EXPECT_FALSE(schedule.nextCheckDate());
}

TEST_F(ScheduleTest, JitterIsDrawnAtEachComputation)
{
    QVSUSchedule::setRandomSource(nullptr);
    defaults->setObject(QVariant::fromValue(NS::Date::now()), "SoftwareUpdateLastCheck");
    QVSUSchedule schedule(defaults);
    double low = 1e300, high = -1e300;
    for (int i = 0; i < 200; ++i) {
        double offset = schedule.computeNextCheckDate()->timeIntervalSinceDate(NS::Date::now()) - 86400;
        EXPECT_GE(offset, -512);
        EXPECT_LE(offset, 511);
        EXPECT_EQ(offset, std::floor(offset));
        low = std::min(low, offset);
        high = std::max(high, offset);
    }
    EXPECT_LT(low, high);
}

} // namespace
