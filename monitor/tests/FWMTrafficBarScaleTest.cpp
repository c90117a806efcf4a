// The traffic bars' amounts and the details' shared scale, on the virtual clock's run loop.

#include "FWMRunLoopPerformer.h"
#include "FWMTrafficBarScale.h"

#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

namespace {

TEST(FWMTrafficBarScaleTest, BarAmountsTable)
{
    struct Case {
        int64_t received, sent;
        float fullScale;
        float a0, a1;
    } cases[] = {
        {50, 0, 10000, 0.01f, 0},       // 0.005 of the bar is raised to a hundredth
        {0, 0, 10000, 0, 0},            // no traffic, no bar
        {100, 2500, 10000, 0.01f, 0.25f},
        {5000, 5000, 10000, 0.5f, 0.5f}, // exactly full
        {6000, 5000, 10000, 0, 0},      // over the scale until the next rescale: drawn empty
        {50, 50, 0, 0, 0},              // no scale yet
        {50, 50, -1, 0, 0},
    };
    for (const Case& c : cases) {
        FWMDataAmounts total;
        total.bytes[0] = c.received;
        total.bytes[1] = c.sent;
        const auto amounts = FWMNormalizedTotalAmounts(total, c.fullScale);
        EXPECT_FLOAT_EQ(amounts[0], c.a0) << c.received << "/" << c.sent << " of " << c.fullScale;
        EXPECT_FLOAT_EQ(amounts[1], c.a1) << c.received << "/" << c.sent << " of " << c.fullScale;
    }
}

class FWMDetailBarScaleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        FWMRunLoopPerformer::reset();
        scale = NS::make<FWMDetailBarScale>([this] { ++rescales; });
    }
    void TearDown() override
    {
        scale.reset();
        FWMRunLoopPerformer::reset();
        NS::Clock::useRealTime();
    }
    static void endOfPass() { NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::now()); }

    NS::Ref<FWMDetailBarScale> scale;
    int rescales = 0;
};

TEST_F(FWMDetailBarScaleTest, TheScaleMovesAtTheEndOfThePassOnlyBeyondItsSlack)
{
    struct Step {
        int64_t maximum;
        float scaleAfterPass;
        int rescales;
    } steps[] = {
        {1000, 1200, 1}, // the first traffic sets the scale to 1.2 x the maximum
        {1100, 1200, 1}, // within the slack: 1,100 is not above 0.95 x 1,200
        {1140, 1200, 1}, // exactly 0.95 x 1,200 stays
        {1150, 1380, 2}, // above it: rescaled
        {1104, 1380, 2}, // 1,380 is not above 1.25 x 1,104
        {1100, 1320, 3}, // 1,380 is above 1.25 x 1,100: rescaled down
        {0, 0, 4},       // no traffic left
    };
    for (const Step& s : steps) {
        scale->setMaxDetailTotalAmount(s.maximum);
        endOfPass();
        EXPECT_FLOAT_EQ(scale->fullScaleAmount(), s.scaleAfterPass) << s.maximum;
        EXPECT_EQ(rescales, s.rescales) << s.maximum;
    }
}

TEST_F(FWMDetailBarScaleTest, ManyChangesInOnePassRescaleOnceAndOnlyIfStillDue)
{
    scale->setMaxDetailTotalAmount(1000);
    scale->setMaxDetailTotalAmount(5000);
    scale->setMaxDetailTotalAmount(10000);
    EXPECT_EQ(scale->fullScaleAmount(), 0); // not before the end of the pass
    endOfPass();
    EXPECT_FLOAT_EQ(scale->fullScaleAmount(), 12000);
    EXPECT_EQ(rescales, 1);

    // A peak that is gone again by the end of the pass moves nothing.
    scale->setMaxDetailTotalAmount(20000);
    scale->setMaxDetailTotalAmount(10500);
    endOfPass();
    EXPECT_FLOAT_EQ(scale->fullScaleAmount(), 12000);
    EXPECT_EQ(rescales, 1);

    // The same maximum again schedules nothing.
    scale->setMaxDetailTotalAmount(10500);
    EXPECT_EQ(FWMRunLoopPerformer::pendingCallCount(), 0u);
}

} // namespace
