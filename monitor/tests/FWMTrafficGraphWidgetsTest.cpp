// The traffic graph area's widgets: the tool tip's frame, the statistics cell's text placement, the dark
// slider's bar and knob geometry, the button that keeps its window where it is (two windows, clicked as a
// person does), and a render of the slider in its container compared with a reference image.

#include "FWMTrafficGraphWidgets.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Slider.h"
#include "appkit/Window.h"
#include "testsupport/ReferenceImage.h"
#include "testsupport/WindowUser.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

using NS::makeRect;

TEST(TrafficGraphWidgets, TheToolTipGrowsAroundTheFrameItIsGiven)
{
    NS::Application::sharedApplication();
    auto tip = NS::make<FWMTrafficViewToolTipView>();
    EXPECT_EQ(tip->toolTipText()->length(), 0u);
    tip->setFrame(makeRect(100, 50, 60, 14));
    EXPECT_EQ(tip->frame(), makeRect(96, 48, 68, 18));
    auto text = NS::make<NS::MutableAttributedString>(QStringLiteral("12:00"));
    tip->setToolTipText(*text);
    text->replaceCharactersInRange(NS::Range{0, 5}, QStringLiteral("other"));
    EXPECT_EQ(tip->toolTipText()->string(), "12:00") << "copied";
}

TEST(TrafficGraphWidgets, TheStatisticsTextIsShiftedByTheMarginAndCentred)
{
    NS::Application::sharedApplication();
    auto cell = NS::make<FWMTrafficDetailsTextFieldCell>(QStringLiteral("1 kB"));
    EXPECT_FALSE(cell->drawsBackground());
    EXPECT_FALSE(cell->isEditable());
    EXPECT_FALSE(cell->isBordered());
    EXPECT_EQ(cell->leftTextMargin(), 0.f);
    cell->setLeftTextMargin(12);
    EXPECT_EQ(cell->textRect(makeRect(10, 20, 100, 24), 14), makeRect(22, 25, 88, 14));
}

TEST(TrafficGraphWidgets, DarkSliderBarAndKnob)
{
    struct Case {
        NS::Rect rect;
        bool flipped;
        NS::Rect outline, fill;
    } cases[] = {
        {makeRect(0, 0, 100, 21), false, makeRect(1, 8.5, 98, 4), makeRect(1, 9, 98, 4)},
        {makeRect(0, 0, 100, 21), true, makeRect(1, 9.5, 98, 4), makeRect(1, 9, 98, 4)},
        {makeRect(10, 3, 50, 10), false, makeRect(11, 5.5, 48, 4), makeRect(11, 6, 48, 4)},
    };
    for (const Case& c : cases) {
        const auto bar = FWMDarkSliderCell::barRects(c.rect, c.flipped);
        EXPECT_EQ(bar.outline, c.outline);
        EXPECT_EQ(bar.fill, c.fill);
    }
    EXPECT_EQ(FWMDarkSliderCell::knobSquare(makeRect(10, 0, 20, 16)), makeRect(12, 0, 16, 16));
    EXPECT_TRUE(NS::make<FWMDarkSliderCell>()->usesCustomTrackImage());
}

// Two windows; the one behind has the button. A click on it acts at once, and that window stays behind and
// is not made key; a click on a plain button of the same window brings it forward as any click does.
TEST(TrafficGraphWidgets, TheTitleBarButtonActsWithoutBringingItsWindowForward)
{
    auto app = NS::Application::sharedApplication();
    const auto windowWith = [](NS::Rect frame, const NS::Ref<NS::Button>& button) {
        auto window = NS::make<NS::Window>(frame, NS::WindowStyleMaskTitled);
        window->setReleasedWhenClosed(false);
        window->contentView()->addSubview(button);
        return window;
    };
    auto button = NS::make<FWMPreventWindowOrderingButton>(makeRect(10, 10, 60, 20));
    button->setTitle(QStringLiteral("Pin"));
    auto plain = NS::make<NS::Button>(makeRect(10, 40, 60, 20));
    plain->setTitle(QStringLiteral("Plain"));
    int clicks = 0;
    button->addUserChangeHandler([&](NS::Control&) { ++clicks; });
    auto behind = windowWith(makeRect(100, 100, 200, 100), button);
    behind->contentView()->addSubview(plain);
    auto front = NS::make<NS::Window>(makeRect(400, 100, 200, 100), NS::WindowStyleMaskTitled);
    front->setReleasedWhenClosed(false);
    behind->makeKeyAndOrderFront(nullptr);
    front->makeKeyAndOrderFront(nullptr);
    ASSERT_EQ(app->orderedWindows().front(), front);
    ASSERT_TRUE(front->isKeyWindow());

    fwtest::WindowUser user(behind);
    user.click(user.find(fwtest::Role::Button, QStringLiteral("Pin")));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(app->orderedWindows().front(), front);
    EXPECT_TRUE(front->isKeyWindow());
    EXPECT_FALSE(behind->isKeyWindow());

    user.click(user.find(fwtest::Role::Button, QStringLiteral("Plain")));
    EXPECT_EQ(app->orderedWindows().front(), behind);
    EXPECT_TRUE(behind->isKeyWindow());
    behind->orderOut(nullptr);
    front->orderOut(nullptr);
}

TEST(TrafficGraphWidgets, SliderInItsContainerRender)
{
    NS::Application::sharedApplication();
    auto window = NS::make<NS::Window>(makeRect(0, 0, 160, 40), NS::WindowStyleMaskBorderless);
    window->setBackgroundColor(NS::Color::colorWithCalibratedWhite(0.16, 1));
    auto container = NS::make<FWMTrafficViewContainer>(makeRect(0, 0, 160, 40));
    window->setContentView(container);
    auto slider = NS::make<NS::Slider>(makeRect(10, 8, 140, 21));
    auto cell = NS::make<FWMDarkSliderCell>();
    cell->setMinValue(0);
    cell->setMaxValue(1);
    cell->setDoubleValue(0.25);
    slider->setCell(cell);
    container->addSubview(slider);
    const QImage image = window->renderImage();
    // The container's top line: white at 20 % over the dark background.
    const QColor top = image.pixelColor(80, 0);
    EXPECT_GT(top.red(), 50);
    EXPECT_TRUE(fwtest::matchesReferenceImage(image, QStringLiteral("dark-slider-in-container")));
}

} // namespace
