// Working with the traffic graph: the focus made and edited with the mouse, auto-zoom and the lock of the
// display to the focus, the zoom slider, time-range commands, the scroll wheel and the focus's grab zones.

#include "FWMDataModel.h"
#include "FWMSystemEventsHistory.h"
#include "FWMTrafficHistory.h"
#include "FWMTrafficView.h"
#include "TrafficBuffers.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/Shadow.h"
#include "appkit/StringDrawing.h"
#include "appkit/Slider.h"
#include "appkit/TextField.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class FWMTrafficViewFocusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        NS::Application::sharedApplication();
        FWMTrafficHistory::resetClassState();
        model = FWMDataModel::create();
        window = NS::make<NS::Window>(NS::makeRect(0, 0, 302, 157), NS::WindowStyleMaskBorderless);
        view = NS::make<FWMTrafficView>(NS::makeRect(0, 0, 302, 157));
        window->contentView()->addSubview(view);
        view->setDataModel(model);
        // 300 seconds across the 300 points of the diagram: age a lies at x = 300 - a.
        show({0, 300});
    }
    void TearDown() override
    {
        view.reset();
        window.reset();
        model.reset();
        FWMTrafficHistory::resetClassState();
        NS::Clock::useRealTime();
    }
    static void advance(double seconds)
    {
        NS::Clock::advance(seconds);
        NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::now());
    }
    void show(FWMProperAgeRange range) { view->_setDisplayedProperAgeRange(range, false, false); }
    NS::Ref<NS::Event> mouse(NS::EventType type, double age, std::uint64_t flags = 0)
    {
        return NS::Event::mouseEventWithType(type, NS::makePoint(300 - age, 100), flags, NS::Clock::uptime(), window);
    }
    void press(double age) { view->mouseDown(mouse(NS::EventType::LeftMouseDown, age)); }
    void drag(double age) { view->mouseDragged(mouse(NS::EventType::LeftMouseDragged, age)); }
    void release(double age) { view->mouseUp(mouse(NS::EventType::LeftMouseUp, age)); }
    void dragFocus(double from, double to)
    {
        press(from);
        drag(from);
        drag(to);
        release(to);
    }

    NS::Ref<FWMDataModel> model;
    NS::Ref<NS::Window> window;
    NS::Ref<FWMTrafficView> view;
};

TEST_F(FWMTrafficViewFocusTest, DraggingAcrossTheStartMakesTheFocusFromTheOtherSide)
{
    view->setAutoZoomOnFocus(false);
    press(100);
    drag(100);
    drag(70);
    EXPECT_EQ(view->focusRange(), (FWMProperAgeRange{70, 30}));
    EXPECT_EQ(view->stableFocusRange(), (NS::Range{0, 0})); // published when the mouse goes up
    drag(40);
    release(40);
    EXPECT_EQ(view->focusRange(), (FWMProperAgeRange{40, 60}));
    EXPECT_EQ(view->stableFocusRange(), (NS::Range{40, 60}));
    EXPECT_FALSE(view->isZoomDraggingActive());
}

TEST_F(FWMTrafficViewFocusTest, AClickWithoutADragLeavesNoFocus)
{
    view->setAutoZoomOnFocus(false);
    press(100);
    release(100);
    EXPECT_LT(view->focusRange().length, 0);
    dragFocus(100, 40);
    ASSERT_EQ(view->focusRange(), (FWMProperAgeRange{40, 60}));
    // A click away from the focus's edges removes it.
    press(200);
    release(200);
    EXPECT_LT(view->focusRange().length, 0);
    EXPECT_EQ(view->stableFocusRange(), (NS::Range{0, 0}));
}

TEST_F(FWMTrafficViewFocusTest, EdgesAndBodyAreGrabbedInTheirZones)
{
    view->setAutoZoomOnFocus(false);
    dragFocus(100, 40); // x 200 .. 260
    EXPECT_EQ(view->focusStartCursorRect(), NS::makeRect(258, 30, 5, 126));
    EXPECT_EQ(view->focusEndCursorRect(), NS::makeRect(198, 30, 5, 126));
    EXPECT_EQ(view->focusBodyCursorRect(), NS::makeRect(203, 30, 55, 126));

    // The younger edge, from age 40 to age 30.
    dragFocus(40, 30);
    EXPECT_EQ(view->focusRange(), (FWMProperAgeRange{30, 70}));
    // The older edge, from 100 to 150.
    dragFocus(100, 150);
    EXPECT_EQ(view->focusRange(), (FWMProperAgeRange{30, 120}));
    // The body moves only with Command held; without it a press there starts a new focus.
    view->_setMouseCanMoveFocus(true);
    dragFocus(90, 80);
    EXPECT_EQ(view->focusRange(), (FWMProperAgeRange{20, 120}));
    view->_setMouseCanMoveFocus(false);
    dragFocus(90, 85);
    EXPECT_EQ(view->focusRange(), (FWMProperAgeRange{85, 5}));
    // A focus under 10 points wide has narrow zones.
    EXPECT_EQ(view->focusStartCursorRect(), NS::makeRect(215, 30, 3, 126));
    EXPECT_EQ(view->focusEndCursorRect(), NS::makeRect(208, 30, 3, 126));
    EXPECT_EQ(view->focusBodyCursorRect(), NS::makeRect(211, 30, 4, 126));
}

TEST_F(FWMTrafficViewFocusTest, AutoZoomCentresTheFocusAndLocksTheDisplay)
{
    struct Case {
        FWMProperAgeRange focus, shown;
    } cases[] = {
        {{100, 20}, {80, 61}},    // 79.5 rounded; at least 61 seconds
        {{100, 200}, {50, 300}},  // a quarter of the focus as margin each side
        {{3500, 100}, {3475, 126}}, // cut at the end of the hour
        {{10, 100}, {0, 150}},    // not before now
    };
    for (const Case& c : cases) {
        view->setAutoZoomOnFocus(false);
        show({0, 3601});
        view->_setFocusRange(c.focus, true);
        view->setAutoZoomOnFocus(true);
        advance(0.6);
        EXPECT_EQ(view->scaling().properAgeRange, c.shown) << c.focus.location << "+" << c.focus.length;
        EXPECT_TRUE(view->displayIsLockedToFocus());
        EXPECT_EQ(view->storedDisplayProperAgeRange(), (FWMProperAgeRange{0, 3601}));
    }
    // Removing the focus ends the lock and goes back to the stored range.
    view->deselectAll();
    advance(0.6);
    EXPECT_FALSE(view->displayIsLockedToFocus());
    EXPECT_EQ(view->scaling().properAgeRange, (FWMProperAgeRange{0, 3601}));
}

TEST_F(FWMTrafficViewFocusTest, FocusLimitsAndTheRoundedStableRange)
{
    view->setAutoZoomOnFocus(false);
    view->_setFocusRange({3600, 100}, true);
    EXPECT_EQ(view->focusRange(), (FWMProperAgeRange{3600, 1}));
    view->_setFocusRange({-20, 30}, true);
    EXPECT_EQ(view->focusRange(), (FWMProperAgeRange{0, 30}));
    view->_setFocusRange({12.4, 30.6}, true);
    EXPECT_EQ(view->stableFocusRange(), (NS::Range{12, 31}));
    // A focus outside the displayed range widens the display to show it whole.
    show({0, 60});
    view->_setFocusRange({50, 100}, true);
    advance(0.6);
    EXPECT_EQ(view->scaling().properAgeRange, (FWMProperAgeRange{0, 150}));
    view->keyDown(NS::Event::keyEventWithType(NS::EventType::KeyDown, {}, 0, NS::Clock::uptime(), window,
                                              QString(QChar(27)), QString(QChar(27)), false, 53));
    EXPECT_LT(view->focusRange().length, 0);
    EXPECT_EQ(view->stableFocusRange(), (NS::Range{0, 0}));
    view->selectAll();
    EXPECT_EQ(view->focusRange(), (FWMProperAgeRange{0, 150}));
}

TEST_F(FWMTrafficViewFocusTest, TheZoomSliderSetsTheRangeLength)
{
    view->setAutoZoomOnFocus(false);
    struct Case {
        double value, length;
    } cases[] = {{0, 3601}, {1, 61}, {0.5, 60 * std::sqrt(60.0) + 1}};
    for (const Case& c : cases) {
        view->zoomSlider()->setDoubleValue(c.value);
        view->_actionSliderValueDidChange();
        EXPECT_NEAR(view->scaling().properAgeRange.length, std::round(c.length), 1e-9) << c.value;
        EXPECT_NEAR(model->parameterForKey(QStringLiteral("TrafficViewTimeRange")).toDouble(), std::round(c.length),
                    1e-9);
    }
    // Without auto-zoom the range does not shrink below the focus's older end.
    view->_setFocusRange({100, 100}, true);
    view->zoomSlider()->setDoubleValue(1);
    view->_actionSliderValueDidChange();
    EXPECT_EQ(view->scaling().properAgeRange, (FWMProperAgeRange{0, 200}));
    EXPECT_NEAR(view->zoomSlider()->doubleValue(), 2 - std::log(199) / std::log(60), 1e-9);
    // With auto-zoom the range is centred on the focus, and the length is not stored.
    model->setParameter(999.0, QStringLiteral("TrafficViewTimeRange"));
    view->setAutoZoomOnFocus(true);
    advance(0.6);
    view->zoomSlider()->setDoubleValue(0.5);
    view->_actionSliderValueDidChange();
    const double S = std::round(60 * std::sqrt(60.0) + 1);
    EXPECT_EQ(view->_scalingTargetValue().properAgeRange.length, S);
    EXPECT_EQ(view->_scalingTargetValue().properAgeRange.location, std::round(std::max(0.0, 150 - S / 2)));
    EXPECT_EQ(model->parameterForKey(QStringLiteral("TrafficViewTimeRange")).toDouble(), 999.0);
}

TEST_F(FWMTrafficViewFocusTest, TimeRangeCommandsEndTheLockAndDropACutFocus)
{
    dragFocus(120, 100); // auto-zoom locks
    advance(0.6);
    ASSERT_TRUE(view->displayIsLockedToFocus());
    view->_actionSetTimeRange(5);
    advance(0.6);
    EXPECT_FALSE(view->displayIsLockedToFocus());
    EXPECT_EQ(view->scaling().properAgeRange, (FWMProperAgeRange{0, 301}));
    EXPECT_EQ(view->focusRange(), (FWMProperAgeRange{100, 20}));
    EXPECT_EQ(model->parameterForKey(QStringLiteral("TrafficViewTimeRange")).toDouble(), 301);
    view->_actionSetTimeRange(1);
    EXPECT_LT(view->focusRange().length, 0);
    EXPECT_EQ(view->stableFocusRange(), (NS::Range{0, 0}));
}

TEST_F(FWMTrafficViewFocusTest, ScrollingStaysWithinTheHour)
{
    struct Case {
        FWMProperAgeRange range;
        double delta;
        FWMProperAgeRange shown;
    } cases[] = {
        {{0, 3601}, 100, {0, 3601}},
        {{0, 3601}, -100, {0, 3601}},
        {{0, 600}, 3001, {0, 600}},
        {{0, 600}, 3000, {3000, 600}},
        {{100, 600}, -250, {0, 600}},
    };
    for (const Case& c : cases) {
        show(c.range);
        view->scrollWheel(NS::Event::scrollWheelEvent(NS::makePoint(150, 100), 0, NS::Clock::uptime(), window,
                                                      c.delta, 0, true));
        EXPECT_EQ(view->scaling().properAgeRange, c.shown) << c.range.location << " + " << c.delta;
    }
}

TEST_F(FWMTrafficViewFocusTest, IgnoredMouseEventsMakeNoFocus)
{
    view->setIgnoreMouseEvents(true);
    dragFocus(100, 40);
    EXPECT_LT(view->focusRange().length, 0);
    EXPECT_FALSE(view->mouseIsInDiagram());
}

} // namespace

namespace {

class FWMTrafficViewOverlayTest : public FWMTrafficViewFocusTest {
protected:
    QImage render()
    {
        auto rep = view->bitmapImageRepForCachingDisplayInRect(view->bounds());
        view->cacheDisplayInRect(view->bounds(), rep);
        return rep->qimage().convertToFormat(QImage::Format_ARGB32);
    }
    static QColor at(const QImage& image, double x, double y)
    {
        return image.pixelColor(int(x), int(std::floor(image.height() - y)));
    }
    void moveTo(double x, double y)
    {
        view->mouseMoved(NS::Event::mouseEventWithType(NS::EventType::MouseMoved, NS::makePoint(x, y), 0,
                                                       NS::Clock::uptime(), window));
    }
    static bool yellowish(const QColor& c) { return c.redF() > 0.6 && c.greenF() > 0.6 && c.blueF() < 0.45; }
};

TEST_F(FWMTrafficViewOverlayTest, TheCursorLineFollowsTheMouseUnlessMouseEventsAreIgnored)
{
    view->setData({QByteArray(), QByteArray()});
    moveTo(145, 60); // age 155, off the ticks (every 30 s)
    ASSERT_TRUE(view->mouseIsInDiagram());
    QImage image = render();
    EXPECT_TRUE(view->cursorLabelFrame());
    const QColor line = at(image, 145.5, 130);
    EXPECT_GT(line.redF(), 0.6);
    EXPECT_GT(line.greenF(), 0.6);
    EXPECT_LT(at(image, 138, 130).redF(), 0.3);

    view->setIgnoreMouseEvents(true);
    image = render();
    EXPECT_FALSE(view->cursorLabelFrame());
    EXPECT_LT(at(image, 145.5, 130).redF(), 0.3);
}

TEST_F(FWMTrafficViewOverlayTest, EventMarkersShowNearTheZeroLine)
{
    for (int i = 0; i < 50; ++i)
        model->poll(NS::Date::now());
    model->systemEventsHistory()->sessionDidResignActive();
    for (int i = 0; i < 50; ++i)
        model->poll(NS::Date::now());
    view->setData({QByteArray(), QByteArray()});
    ASSERT_EQ(view->eventsHistory().size(), 1u);
    const double Y0 = view->diagramBounds().y() + view->scaling().zeroLineOffset;
    // Age 50 lies at x 250; the mouse far from the zero line shows no marker.
    moveTo(251, Y0 + 40);
    EXPECT_FALSE(view->showEvents());
    EXPECT_FALSE(yellowish(at(render(), 250, Y0)));
    // Near the zero line the marker shows.
    moveTo(251, Y0 + 5);
    EXPECT_TRUE(view->showEvents());
    EXPECT_TRUE(yellowish(at(render(), 250, Y0))) << at(render(), 250, Y0).name().toStdString();
}

TEST_F(FWMTrafficViewOverlayTest, WithoutDataTheLastActivityIsShown)
{
    view->setData({QByteArray(), QByteArray()});
    render();
    EXPECT_TRUE(view->noDataText().isEmpty());
    view->setLastActivityDate(NS::Date::now().dateByAddingTimeInterval(-90));
    render();
    EXPECT_TRUE(view->noDataText().contains(QLatin1String("1m 30s"))) << view->noDataText().toStdString();
    // In a narrow graph only the interval remains.
    view->setFrameSize(NS::makeSize(100, 157));
    render();
    EXPECT_TRUE(view->noDataText().startsWith(QLatin1String("_humanReadableTimeInterval")))
        << view->noDataText().toStdString();
}

} // namespace

namespace {

QByteArray seconds(std::initializer_list<std::pair<int, double>> values) { return trafficBuffer(values); }

TEST_F(FWMTrafficViewFocusTest, StatisticsSumTheFocusOrShowItsDurationWhileItIsMade)
{
    view->setAutoZoomOnFocus(false);
    view->setData({seconds({{10, 4000}, {15, 6000}, {20, 99999}}), seconds({{15, 500}})});
    EXPECT_TRUE(view->detailInfoView()->isHidden());

    press(100);
    drag(100);
    drag(40);
    EXPECT_FALSE(view->detailInfoView()->isHidden());
    EXPECT_FALSE(view->durationTextField()->isHidden());
    EXPECT_TRUE(view->detailInfo(0)->isHidden());
    EXPECT_EQ(view->durationTextField()->stringValue(), "1m 00s");
    release(40);
    EXPECT_TRUE(view->durationTextField()->isHidden());

    // Ages 10 to 19: the second at age 20 lies outside.
    view->_setFocusRange({10, 10}, true);
    EXPECT_FALSE(view->detailInfo(0)->isHidden());
    // Totals in small capitals: upper case, the unit smaller (below); rates keep their case.
    EXPECT_EQ(view->detailInfo(0)->stringValue(), "10 KB");
    EXPECT_EQ(view->detailInfo(1)->stringValue(), "500 B");
    view->_setDisplayAlternativeInfo(true); // Option held: rates
    EXPECT_EQ(view->detailInfo(0)->stringValue(), "1 kB/s");
    EXPECT_EQ(view->detailInfo(1)->stringValue(), "50 B/s");

    view->deselectAll();
    EXPECT_TRUE(view->detailInfoView()->isHidden());
}

// The statistics glow in their direction's colour; with small capitals a number is large and its unit small.
TEST(TrafficStatisticsText, SmallCapitalsAlternateSizesAndTheGlowTakesItsColour)
{
    const auto green = NS::Color::colorWithCalibratedRed(0, 149 / 255.0, 30 / 255.0, 1);
    const auto white = NS::Color::colorWithCalibratedWhite(0.7, 1);
    auto sizeAt = [](const NS::AttributedString& s, quint64 i) {
        return NS::unwrap<NS::Font>(s.attributeAtIndex(NS::FontAttributeName, i))->pointSize();
    };
    const auto total = FWMTrafficView::_selectionStatisticsString("10 kB", green, white, true, true);
    EXPECT_EQ(total->string(), "10 KB");
    EXPECT_EQ(sizeAt(*total, 0), 11); // "10 " with its blank
    EXPECT_EQ(sizeAt(*total, 2), 11);
    EXPECT_EQ(sizeAt(*total, 3), 8); // "KB"
    EXPECT_TRUE(NS::unwrap<NS::Color>(total->attributeAtIndex(NS::ForegroundColorAttributeName, 0))->isEqual(green.get()));
    const auto glow = NS::unwrap<NS::Shadow>(total->attributeAtIndex(NS::ShadowAttributeName, 4));
    ASSERT_TRUE(glow);
    EXPECT_EQ(glow->shadowBlurRadius(), 3);
    EXPECT_EQ(glow->shadowOffset(), NS::makeSize(0, 0));
    EXPECT_TRUE(glow->shadowColor()->isEqual(white.get()));

    const auto rate = FWMTrafficView::_selectionStatisticsString("1 kB/s", green, green, true, false);
    EXPECT_EQ(rate->string(), "1 kB/s");
    EXPECT_EQ(sizeAt(*rate, 2), 8);
    const auto duration = FWMTrafficView::_selectionStatisticsString("1m 00s", white, white, false, false);
    EXPECT_EQ(sizeAt(*duration, 5), 11) << "without small capitals one size throughout";
}

} // namespace
