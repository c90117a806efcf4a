// The connection lines' fades: when they run, and the curves they run along.

#include "FWMConnectionLineFades.h"
#include "FWMExponentialDecayAnimation.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace FWMConnectionLineFades;

TEST(FWMConnectionLineFadesTest, DisconnectFades)
{
    // Disconnected 4 seconds ago: the fade starts at 0.4 of the curve and lasts the remaining 6 seconds.
    Decision d = disconnected(-4.0, false, std::nullopt);
    ASSERT_EQ(d.action, Action::Fade);
    EXPECT_DOUBLE_EQ(d.startFraction, 0.4);
    EXPECT_DOUBLE_EQ(d.duration, 6);
    EXPECT_EQ(d.exponent, 5);
    EXPECT_EQ(d.endLevel, 0.1);
    // Ten seconds ago, or never known: no connected layer.
    EXPECT_EQ(disconnected(-10.0, false, std::nullopt).action, Action::Remove);
    EXPECT_EQ(disconnected(std::nullopt, true, -1.0).action, Action::Remove);
    // The same disconnect again keeps the running fade; a later one restarts it.
    EXPECT_EQ(disconnected(-3.9, true, -4.0).action, Action::Keep);
    EXPECT_EQ(disconnected(-3.8, true, -4.0).action, Action::Fade);
}

TEST(FWMConnectionLineFadesTest, BlockedFlashesAndFades)
{
    struct Case {
        std::optional<double> date;
        bool selected, redExists;
        Action action;
        double start, duration;
    } cases[] = {
        {0.0, false, false, Action::Fade, 0, 3},
        {-1.5, false, false, Action::Fade, 0.5, 1.5},  // shown late: joins the fade half-way
        {-1.0, false, true, Action::Keep, 0, 0},       // the second attempt while the first still fades
        {-0.1, false, true, Action::Fade, 1.0 / 30, 2.9}, // a fresh attempt restarts it
        {-2.9, false, false, Action::Keep, 0, 0},      // too late to start
        {-3.0, false, true, Action::Remove, 0, 0},
        {std::nullopt, false, true, Action::Remove, 0, 0},
        {-0.1, true, true, Action::Fade, 0, 0.2},      // a selected line flashes briefly
        {-0.5, true, false, Action::Keep, 0, 0},
    };
    for (const Case& c : cases) {
        const Decision d = blocked(c.date, c.selected, c.redExists);
        EXPECT_EQ(d.action, c.action) << c.date.value_or(-99) << " selected " << c.selected;
        if (d.action == Action::Fade) {
            EXPECT_NEAR(d.startFraction, c.start, 1e-12);
            EXPECT_NEAR(d.duration, c.duration, 1e-12);
        }
    }
    EXPECT_EQ(blocked(-0.1, true, true).exponent, 1.5);
    EXPECT_EQ(blocked(-0.1, true, true).endLevel, 0.9);
}

TEST(FWMConnectionLineFadesTest, MetersFadeAfterTheLastPacket)
{
    EXPECT_EQ(packet(-2.9, 5000).action, Action::Remove); // too old to fade
    EXPECT_EQ(packet(std::nullopt, 5000).action, Action::Remove);
    EXPECT_EQ(packet(0.0, 0).action, Action::Keep);       // no rate: the meter stays as it is
    const Decision d = packet(-1.5, 5000);
    ASSERT_EQ(d.action, Action::Fade);
    EXPECT_DOUBLE_EQ(d.startFraction, 0.5);
    EXPECT_DOUBLE_EQ(d.duration, 1.5);
    EXPECT_EQ(d.endLevel, 0.03);
}

TEST(FWMConnectionLineFadesTest, TheCurveFallsFromOneTowardsItsEndLevelThenToNothing)
{
    FWMExponentialDecayAnimation::resetCache();
    auto curve = FWMExponentialDecayAnimation::animationWithExponent(5, 0.1, 0);
    const QList<double> times = curve->keyTimes();
    const QVariantList values = curve->values();
    ASSERT_EQ(times.size(), values.size());
    ASSERT_GE(times.size(), 4);
    EXPECT_EQ(curve->keyPath(), "opacity");
    EXPECT_EQ(times.front(), 0);
    EXPECT_DOUBLE_EQ(values.front().toDouble(), 1);
    // Strictly increasing times below 0.95, then 0.99 at the end level and 1.0 at nothing.
    for (int i = 1; i < times.size(); ++i)
        EXPECT_LT(times[i - 1], times[i]);
    EXPECT_LT(times[times.size() - 3], 0.95);
    EXPECT_EQ(times[times.size() - 2], 0.99);
    EXPECT_EQ(values[values.size() - 2].toDouble(), 0.1);
    EXPECT_EQ(times.back(), 1.0);
    EXPECT_EQ(values.back().toDouble(), 0);
    // Every point lies on the curve, falling.
    for (int i = 0; i + 2 < times.size(); ++i) {
        const double x = times[i];
        EXPECT_NEAR(values[i].toDouble(), (std::exp((1 - x) * 5) - 1) * 0.9 / (std::exp(5) - 1) + 0.1, 1e-12);
        if (i > 0)
            EXPECT_LT(values[i].toDouble(), values[i - 1].toDouble());
    }
    // The steps are short at the start, where the curve falls fast: x += (x^2/4 + 0.007) / (x^2 + 0.1).
    EXPECT_NEAR(times[1], 0.07, 1e-12);

    // A late start begins part-way; a start in the future begins at the start.
    auto late = FWMExponentialDecayAnimation::animationWithExponent(3, 0, 0.5);
    EXPECT_EQ(late->keyTimes().front(), 0.5);
    auto future = FWMExponentialDecayAnimation::animationWithExponent(3, 0, -0.3);
    EXPECT_EQ(future->keyTimes().front(), 0);
}

TEST(FWMConnectionLineFadesTest, CurvesAreSharedUpToThirty)
{
    FWMExponentialDecayAnimation::resetCache();
    auto a = FWMExponentialDecayAnimation::animationWithExponent(5, 0.03, 0.400);
    // The same start to a fiftieth is the same curve.
    EXPECT_EQ(FWMExponentialDecayAnimation::animationWithExponent(5, 0.03, 0.405), a);
    EXPECT_NE(FWMExponentialDecayAnimation::animationWithExponent(5, 0.03, 0.42), a);
    EXPECT_NE(FWMExponentialDecayAnimation::animationWithExponent(3, 0.03, 0.4), a);
    for (int i = 0; i < 40; ++i)
        FWMExponentialDecayAnimation::animationWithExponent(5, 0.1, i / 50.0);
    EXPECT_EQ(FWMExponentialDecayAnimation::cachedCurveCount(), 30u);
    // Beyond the cache a curve is made afresh each time.
    auto x = FWMExponentialDecayAnimation::animationWithExponent(1.5, 0.9, 0.9);
    EXPECT_NE(FWMExponentialDecayAnimation::animationWithExponent(1.5, 0.9, 0.9), x);
    FWMExponentialDecayAnimation::resetCache();
}
