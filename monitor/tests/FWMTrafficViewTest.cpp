// The traffic graph view on the virtual clock: the scaling animation, the shift of the displayed range and
// the focus as proper time advances, the view parameters of the model, and the diagram as drawn offscreen.

#include "FWMDataModel.h"
#include "FWMTrafficHistory.h"
#include "FWMTrafficView.h"
#include "TrafficBuffers.h"

#include "appkit/Application.h"
#include "appkit/Image.h"
#include "appkit/Slider.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>

namespace {

QByteArray viewBuffer(std::initializer_list<std::pair<int, double>> values) { return trafficBuffer(values); }

class FWMTrafficViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        NS::Application::sharedApplication();
        FWMTrafficHistory::resetClassState();
        model = FWMDataModel::create();
        // 300 points of diagram, 126 high (linear usable height 120).
        view = NS::make<FWMTrafficView>(NS::makeRect(0, 0, 302, 126 + FWMTrafficView::kControlStripHeight + 3));
    }
    void TearDown() override
    {
        view.reset();
        model.reset();
        FWMTrafficHistory::resetClassState();
        NS::Clock::useRealTime();
    }
    static void advance(double seconds)
    {
        NS::Clock::advance(seconds);
        NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::now());
    }
    // One tick of the model's clock, then the data as the controller hands it over.
    void tick(const FWMTrafficView::DataBuffers& data)
    {
        model->poll(NS::Date::now());
        view->setData(data);
    }
    void showRange(FWMProperAgeRange range)
    {
        view->_setDisplayedProperAgeRange(range, false, false);
        ASSERT_EQ(view->scaling().properAgeRange, range);
    }

    NS::Ref<FWMDataModel> model;
    NS::Ref<FWMTrafficView> view;
    const FWMTrafficView::DataBuffers silence{viewBuffer({}), viewBuffer({})};
};

TEST_F(FWMTrafficViewTest, StartsShowingTheWholeHourWithNothingToDraw)
{
    EXPECT_EQ(view->diagramBounds(), NS::makeRect(1, 30, 300, 126));
    EXPECT_EQ(view->scaling().properAgeRange, (FWMProperAgeRange{0, 3601}));
    EXPECT_EQ(view->storedDisplayProperAgeRange(), (FWMProperAgeRange{0, 3601}));
    EXPECT_EQ(view->scaling().pixelsPerByte, 0);
    EXPECT_EQ(view->scaling().zeroLineOffset, 63.5);
    EXPECT_EQ(view->focusRange(), (FWMProperAgeRange{-1, -1}));
    EXPECT_TRUE(view->dataIsLogarithmic());
    EXPECT_FALSE(view->scalingAnimation());
    EXPECT_EQ(view->baseProperTime(), 0);
}

TEST_F(FWMTrafficViewTest, NewDataMovesTheVerticalScaleInHalfASecond)
{
    view->setDataIsLogarithmic(false);
    view->setDataModel(model);
    tick({viewBuffer({{5, 10000}}), viewBuffer({})});
    ASSERT_TRUE(view->scalingAnimation());
    EXPECT_EQ(view->scaling().pixelsPerByte, 0);
    EXPECT_EQ(view->_scalingTargetValue().pixelsPerByte, 0.01);
    EXPECT_EQ(view->_scalingTargetValue().zeroLineOffset, 103.5);

    advance(0.25);
    EXPECT_GT(view->scaling().pixelsPerByte, 0.002);
    EXPECT_LT(view->scaling().pixelsPerByte, 0.008);
    EXPECT_GT(view->scaling().zeroLineOffset, 63.5);
    EXPECT_LT(view->scaling().zeroLineOffset, 103.5);
    ASSERT_TRUE(view->scalingAnimation());

    advance(0.26);
    EXPECT_FALSE(view->scalingAnimation());
    EXPECT_EQ(view->scaling().pixelsPerByte, 0.01);
    EXPECT_EQ(view->scaling().zeroLineOffset, 103.5);
    EXPECT_EQ(view->scaling().properAgeRange, (FWMProperAgeRange{0, 3601}));
}

TEST_F(FWMTrafficViewTest, AChangeNotToBeAnimatedJoinsTheRunningAnimation)
{
    view->setDataIsLogarithmic(false);
    view->setData({viewBuffer({{5, 1000}}), viewBuffer({{5, 1000}})});
    advance(1);
    const FWMTrafficViewScaling start = view->scaling();
    ASSERT_EQ(start.pixelsPerByte, 0.06);

    // Zoom to a minute, the time animated.
    FWMTrafficViewScaling zoomed = start;
    zoomed.properAgeRange = {0, 60};
    view->_setScaling(zoomed, true, false);
    const FWMTrafficViewScaleAnimation* animation = view->scalingAnimation();
    ASSERT_TRUE(animation);
    advance(0.3);
    const double lengthAt03 = view->scaling().properAgeRange.length;
    EXPECT_LT(lengthAt03, 3601);
    EXPECT_GT(lengthAt03, 60);

    // Only the vertical scale differs, and it is not to be animated: the animation carries on to the new
    // values and ends when it would have ended.
    FWMTrafficViewScaling steeper = zoomed;
    steeper.pixelsPerByte = 0.12;
    view->_setScaling(steeper, false, false);
    EXPECT_EQ(view->scalingAnimation(), animation);
    EXPECT_EQ(view->scalingAnimation()->toScaling(), steeper);
    EXPECT_DOUBLE_EQ(view->scalingAnimation()->fromScaling().pixelsPerByte, 0.12);
    advance(0.21);
    EXPECT_FALSE(view->scalingAnimation());
    EXPECT_EQ(view->scaling(), steeper);

    // A change that is to be animated starts a new animation from where the view is.
    FWMTrafficViewScaling wide = steeper;
    wide.properAgeRange = {0, 600};
    view->_setScaling(wide, true, true);
    advance(0.3);
    FWMTrafficViewScaling narrow = wide;
    narrow.properAgeRange = {0, 120};
    view->_setScaling(narrow, true, true);
    const double restartedFrom = view->scalingAnimation()->fromScaling().properAgeRange.length;
    EXPECT_EQ(restartedFrom, view->scaling().properAgeRange.length);
    advance(0.21);
    ASSERT_TRUE(view->scalingAnimation()); // 0.21 s into a new half second
    advance(0.3);
    EXPECT_FALSE(view->scalingAnimation());
    EXPECT_EQ(view->scaling(), narrow);
}

TEST_F(FWMTrafficViewTest, TheDisplayedRangeFollowsItsDataOnlyWhileLockedToTheFocus)
{
    struct Case {
        bool locked;
        FWMProperAgeRange range, focus;
    } cases[] = {
        {true, {601, 300}, {651, 100}},
        {false, {600, 300}, {651, 100}},
    };
    for (const Case& c : cases) {
        view = NS::make<FWMTrafficView>(NS::makeRect(0, 0, 302, 157));
        view->setAutoZoomOnFocus(false);
        model = FWMDataModel::create();
        view->setDataModel(model);
        tick(silence);
        showRange({600, 300});
        view->_setFocusRange({650, 100}, true);
        view->setDisplayIsLockedToFocus(c.locked);
        tick(silence);
        EXPECT_EQ(view->scaling().properAgeRange, c.range) << c.locked;
        EXPECT_EQ(view->focusRange(), c.focus) << c.locked;
        // The published focus is the one the user made; it changes only when the user changes it.
        EXPECT_EQ(view->stableFocusRange(), (NS::Range{650, 100})) << c.locked;
        EXPECT_EQ(view->baseProperTime(), 2);
    }
}

TEST_F(FWMTrafficViewTest, AFocusThatReachesNowGrowsWithTime)
{
    view->setAutoZoomOnFocus(false);
    view->setDataModel(model);
    tick(silence);
    showRange({0, 600});
    view->_setFocusRange({0, 20}, true);
    tick(silence);
    EXPECT_EQ(view->focusRange(), (FWMProperAgeRange{0, 21}));
    EXPECT_EQ(view->stableFocusRange(), (NS::Range{0, 21}));
    EXPECT_EQ(view->scaling().properAgeRange, (FWMProperAgeRange{0, 601}));
    // Three ticks missed at once count as three seconds; the range never passes 3,601.
    showRange({0, 3600});
    for (int i = 0; i < 3; ++i)
        model->poll(NS::Date::now());
    view->setData(silence);
    EXPECT_EQ(view->focusRange(), (FWMProperAgeRange{0, 24}));
    EXPECT_EQ(view->scaling().properAgeRange, (FWMProperAgeRange{0, 3601}));
}

TEST_F(FWMTrafficViewTest, AFocusPushedPastTheHourIsRemoved)
{
    view->setDataModel(model);
    tick(silence);
    view->setAutoZoomOnFocus(false);
    showRange({3000, 601});
    view->_setFocusRange({3599, 2}, true);
    view->setDisplayIsLockedToFocus(true);
    tick(silence);
    tick(silence);
    tick(silence);
    EXPECT_LT(view->focusRange().length, 0);
    EXPECT_EQ(view->stableFocusRange(), (NS::Range{0, 0}));
    EXPECT_FALSE(view->displayIsLockedToFocus());
}

TEST_F(FWMTrafficViewTest, NoShiftBeforeTheFirstData)
{
    view->setAutoZoomOnFocus(false);
    view->setDataModel(model);
    for (int i = 0; i < 5; ++i)
        model->poll(NS::Date::now());
    showRange({600, 300});
    view->_setFocusRange({650, 100}, true);
    view->setDisplayIsLockedToFocus(true);
    view->setData(silence);
    EXPECT_EQ(view->scaling().properAgeRange, (FWMProperAgeRange{600, 300}));
    EXPECT_EQ(view->focusRange(), (FWMProperAgeRange{650, 100}));
    EXPECT_EQ(view->baseProperTime(), 5);
}

TEST_F(FWMTrafficViewTest, ViewParametersComeFromTheModelAndGoBackToIt)
{
    model->setParameter(true, QStringLiteral("TrafficViewDataIsLinear"));
    model->setParameter(300.0, QStringLiteral("TrafficViewTimeRange"));
    model->setParameter(true, QStringLiteral("TrafficViewDisableAutozoom"));
    model->setParameter(QStringLiteral("many"), QStringLiteral("Unrelated"));
    view->setDataModel(model);
    EXPECT_FALSE(view->dataIsLogarithmic());
    EXPECT_FALSE(view->autoZoomOnFocus());
    EXPECT_EQ(view->scaling().properAgeRange, (FWMProperAgeRange{0, 300}));

    view->setDataIsLogarithmic(true);
    EXPECT_FALSE(model->parameterForKey(QStringLiteral("TrafficViewDataIsLinear")).toBool());
    view->setAutoZoomOnFocus(true);
    EXPECT_FALSE(model->parameterForKey(QStringLiteral("TrafficViewDisableAutozoom")).toBool());

    // A parameter that is no number is ignored; a length the axis cannot show is brought onto it.
    struct Case {
        QVariant stored;
        FWMProperAgeRange shown;
    } cases[] = {
        {QStringLiteral("long"), {0, 3601}},
        {QStringLiteral("120"), {0, 3601}},
        {1e12, {0, 3601}},
        {0.0, {0, 1}},
        {-60.0, {0, 1}},
    };
    for (const Case& c : cases) {
        auto other = FWMDataModel::create();
        other->setParameter(c.stored, QStringLiteral("TrafficViewTimeRange"));
        auto fresh = NS::make<FWMTrafficView>(NS::makeRect(0, 0, 302, 157));
        fresh->setDataModel(other);
        EXPECT_EQ(fresh->scaling().properAgeRange, c.shown) << c.stored.toString().toStdString();
    }
}

TEST_F(FWMTrafficViewTest, TheZoomSliderFollowsTheRangeLength)
{
    struct Case {
        double length, value;
    } cases[] = {{3601, 0}, {61, 1}, {30, 1}, {601, 2 - std::log(600) / std::log(60)}};
    for (const Case& c : cases) {
        showRange({0, c.length});
        EXPECT_NEAR(view->zoomSlider()->doubleValue(), c.value, 1e-9) << c.length;
    }
    // Laid out at the right of the control strip: 0.8 x ((302 - 122) / 2 - 7) = 66.4 points wide.
    EXPECT_EQ(view->zoomSlider()->frame(), NS::makeRect(228, 8, 67, 12));
}

TEST_F(FWMTrafficViewTest, ResizingRescalesAtOnce)
{
    view->setDataIsLogarithmic(false);
    view->setData({viewBuffer({{5, 1000}}), viewBuffer({{5, 1000}})});
    advance(1);
    view->setFrameSize(NS::makeSize(402, 66 + FWMTrafficView::kControlStripHeight + 3));
    EXPECT_EQ(view->diagramBounds(), NS::makeRect(1, 30, 400, 66));
    EXPECT_FALSE(view->scalingAnimation());
    EXPECT_EQ(view->scaling().pixelsPerByte, 60.0 / 2000);
    EXPECT_EQ(view->scaling().zeroLineOffset, 33.5);
}

// The drawn diagram, offscreen: the bands, the curves with their gradients and the fading edges.
TEST_F(FWMTrafficViewTest, DrawsBandsCurvesAndZeroLine)
{
    view->setDataIsLogarithmic(false);
    showRange({0, 60});
    // Received 1,000 B/s at ages 10..19, sent 1,000 B/s at ages 30..39: 60 points each way.
    std::initializer_list<std::pair<int, double>> r{{10, 1000}, {11, 1000}, {12, 1000}, {13, 1000}, {14, 1000},
                                                   {15, 1000}, {16, 1000}, {17, 1000}, {18, 1000}, {19, 1000}};
    std::initializer_list<std::pair<int, double>> s{{30, 1000}, {31, 1000}, {32, 1000}, {33, 1000}, {34, 1000},
                                                   {35, 1000}, {36, 1000}, {37, 1000}, {38, 1000}, {39, 1000}};
    view->setData({viewBuffer(r), viewBuffer(s)});
    advance(1);
    ASSERT_EQ(view->scaling().zeroLineOffset, 63.5);

    auto rep = view->bitmapImageRepForCachingDisplayInRect(view->bounds());
    view->cacheDisplayInRect(view->bounds(), rep);
    const QImage image = rep->qimage().convertToFormat(QImage::Format_ARGB32);
    const double H = image.height();
    // View point (x, y) with y up, sampled at the pixel's centre.
    auto at = [&](double x, double y) { return image.pixelColor(int(x), int(std::floor(H - y))); };
    auto near = [](QColor c, double r, double g, double b) {
        return std::abs(c.redF() - r) < 0.03 && std::abs(c.greenF() - g) < 0.03 && std::abs(c.blueF() - b) < 0.03;
    };
    const double D_y = 30, Z = 63.5, Y0 = D_y + Z;
    // x(a) = 300 - 5a: received steps over x 200..250, sent over x 100..150.
    // Plain bands where there is no traffic: dark green below the line, dark red above.
    EXPECT_TRUE(near(at(280, D_y + 10), 0, 0.14, 0)) << at(280, D_y + 10).name().toStdString();
    EXPECT_TRUE(near(at(280, D_y + 110), 0.14, 0, 0)) << at(280, D_y + 110).name().toStdString();
    // Inside the received step, near the line the gradient starts at (0, 0.5, 0); 60 points down it has
    // reached (0.4, 1, 0.4) at the step's floor.
    EXPECT_TRUE(near(at(225, Y0 - 2), 0, 0.5, 0)) << at(225, Y0 - 2).name().toStdString();
    const QColor deep = at(225, Y0 - 58);
    EXPECT_GT(deep.greenF(), 0.85);
    EXPECT_GT(deep.redF(), 0.3);
    // Below the step, the band again.
    EXPECT_TRUE(near(at(225, Y0 - 62), 0, 0.14, 0)) << at(225, Y0 - 62).name().toStdString();
    // The sent step goes up, in red.
    EXPECT_TRUE(near(at(125, Y0 + 3), 0.5, 0, 0)) << at(125, Y0 + 3).name().toStdString();
    EXPECT_GT(at(125, Y0 + 58).redF(), 0.85);
    // No sent traffic over the received step.
    EXPECT_TRUE(near(at(225, Y0 + 20), 0.14, 0, 0)) << at(225, Y0 + 20).name().toStdString();
    // The zero line lightens the bands it divides (white at 0.2).
    const QColor line = at(280, Y0), below = at(280, Y0 - 5), above = at(280, Y0 + 5);
    EXPECT_GT(line.blueF(), 0.15);
    EXPECT_GT(line.redF(), above.redF() + 0.05);
    EXPECT_GT(line.greenF(), below.greenF() + 0.05);
    // The curves fade out at the diagram's left edge: the first point keeps almost nothing of the
    // gradient's green.
    std::initializer_list<std::pair<int, double>> old{{55, 1000}, {56, 1000}, {57, 1000}, {58, 1000}, {59, 1000},
                                                     {60, 1000}};
    view->setData({viewBuffer(old), viewBuffer(old)});
    showRange({0, 61});
    advance(1);
    ASSERT_EQ(view->scaling().zeroLineOffset, 63.5);
    view->cacheDisplayInRect(view->bounds(), rep);
    const QImage faded = rep->qimage().convertToFormat(QImage::Format_ARGB32);
    const QColor edge = faded.pixelColor(1, int(std::floor(H - (Y0 - 10))));
    const QColor inner = faded.pixelColor(20, int(std::floor(H - (Y0 - 10))));
    EXPECT_LT(edge.greenF(), 0.3) << edge.name().toStdString();
    EXPECT_GT(inner.greenF(), 0.45) << inner.name().toStdString();
}

// Regression guard for the animation that ends inside its own frame: the view drops it while the timer
// block still runs, which must neither crash nor leave a timer behind.
TEST_F(FWMTrafficViewTest, AnimationsEndCleanlyWhenTheirViewGoes)
{
    view->setData({viewBuffer({{5, 1000}}), viewBuffer({{5, 1000}})});
    ASSERT_TRUE(view->scalingAnimation());
    advance(0.1);
    view.reset();
    advance(1); // the stopped timer does not fire into the released view
    SUCCEED();
}

} // namespace
