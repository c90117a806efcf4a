// The drawn parts on their own: a section's header strip (a click toggles, a drag does not), the
// inspector text view telling of a live resize of its window, the inspector token's plate geometry, the
// shadow's layers, the monitor window's top band following key state, and a render of the drawn frame.

#include "FWMAnimatableWindow.h"
#include "FWMConnectionInspectorViews.h"
#include "FWMDrawnControls.h"
#include "FWMEventDelegationWindow.h"

#include "QVRolloverTokenSegmentData.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Compositing.h"
#include "appkit/Event.h"
#include "appkit/Screen.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextContainer.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/NotificationCenter.h"
#include "quartzcore/Layer.h"
#include "testsupport/ReferenceImage.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

using NS::makeRect;

class RecordingDelegate : public FWMConnectionInspectorSectionDelegate {
public:
    void willCollapseSection(bool open, NS::View*) override { calls.push_back(open); }
    std::vector<bool> calls;
};

class Views : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        NS::Application::sharedApplication();
        NS::Screen::setScreensForTesting({NS::make<NS::Screen>(makeRect(0, 0, 1440, 900), makeRect(0, 40, 1440, 838), 1.0, 1)});
        // The drawn frame as a compositing window manager shows it: translucent, with its shadow.
        NS::setWindowSystemCompositesForTesting(true);
    }
    void TearDown() override
    {
        NS::setWindowSystemCompositesForTesting(std::nullopt);
        NS::Screen::setScreensForTesting({});
        NS::Clock::useRealTime();
    }
    static void send(const NS::Ref<NS::Window>& w, NS::EventType type, NS::Point p)
    {
        NS::Application::sharedApplication()->sendEvent(NS::Event::mouseEventWithType(type, p, 0, 0, w));
    }
};

TEST_F(Views, AClickOnTheHeaderStripTogglesTheSectionADragDoesNot)
{
    auto window = NS::make<NS::Window>(makeRect(100, 100, 320, 32), NS::WindowStyleMaskBorderless);
    auto section = NS::make<FWMConnectionInspectorSectionViewController>(160);
    RecordingDelegate delegate;
    section->setDelegate(&delegate);
    window->setContentView(NS::make<NS::View>(makeRect(0, 0, 320, 32)));
    section->view()->setFrame(makeRect(0, 0, 320, 32));
    window->contentView()->addSubview(section->view());
    window->orderFront(nullptr);
    EXPECT_FALSE(section->isCollapsed()) << "closed until told";

    const NS::Point strip = NS::makePoint(240, 16);
    send(window, NS::EventType::LeftMouseDown, strip);
    send(window, NS::EventType::LeftMouseUp, strip);
    EXPECT_TRUE(section->isCollapsed()) << "open after a click";
    EXPECT_FALSE(section->scrollView()->isHidden()) << "the text shows before the panel grows";
    EXPECT_EQ(delegate.calls, (std::vector<bool>{true}));

    send(window, NS::EventType::LeftMouseDown, strip);
    send(window, NS::EventType::LeftMouseDragged, NS::makePoint(250, 18));
    send(window, NS::EventType::LeftMouseUp, NS::makePoint(250, 18));
    EXPECT_TRUE(section->isCollapsed()) << "a drag does not toggle";
    EXPECT_EQ(delegate.calls.size(), 1u);

    send(window, NS::EventType::LeftMouseDown, strip);
    send(window, NS::EventType::LeftMouseUp, strip);
    EXPECT_FALSE(section->isCollapsed());
    EXPECT_TRUE(section->scrollView()->isHidden());
    EXPECT_EQ(delegate.calls, (std::vector<bool>{true, false}));

    section->setCollapsed(true);
    EXPECT_TRUE(section->isCollapsed());
    EXPECT_EQ(delegate.calls.size(), 2u) << "set without telling the delegate";
    window->orderOut(nullptr);
}

TEST_F(Views, TheInspectorTextTellsOfItsWindowsLiveResize)
{
    auto window = NS::make<FWMAnimatableWindow>(makeRect(100, 100, 400, 300));
    window->setContentView(NS::make<NS::View>(makeRect(0, 0, 400, 300)));
    auto container = NS::make<NS::TextContainer>(NS::makeSize(200, 100));
    auto text = NS::make<FWMInspectorTextView>(makeRect(20, 20, 200, 100), container);
    window->contentView()->addSubview(text);
    window->awakeFromNib();
    window->orderFront(nullptr);
    std::vector<QString> seen;
    auto& center = NS::NotificationCenter::defaultCenter();
    center.addObserver(this, FWMInspectorTextViewWillLiveResizeNotification, text.get(), [&](const NS::Notification& n) { seen.push_back(n.name()); });
    center.addObserver(this, FWMInspectorTextViewDidLiveResizeNotification, text.get(), [&](const NS::Notification& n) { seen.push_back(n.name()); });
    auto app = NS::Application::sharedApplication();
    const NS::Point press = NS::makePoint(405, 150); // the right edge
    const NS::Point s = window->convertPointToScreen(press);
    app->postEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDragged, NS::makePoint(s.x + 30, s.y), 0, 0, nullptr), false);
    app->postEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseUp, NS::makePoint(s.x + 30, s.y), 0, 0, nullptr), false);
    send(window, NS::EventType::LeftMouseDown, press);
    center.removeObserver(this);
    EXPECT_EQ(seen, (std::vector<QString>{FWMInspectorTextViewWillLiveResizeNotification, FWMInspectorTextViewDidLiveResizeNotification}));
    EXPECT_EQ(window->frame().size.width, 440);
    window->orderOut(nullptr);
}

TEST_F(Views, TheInspectorTokenPlate)
{
    FWMInspectorRolloverTokenCell cell;
    EXPECT_EQ(cell.viewRectForTextRect(makeRect(10.2, 20.5, 30.4, 12.3)), makeRect(3, 16, 46, 22));
    const auto attributes = cell.textAttributes();
    ASSERT_TRUE(attributes);
    const auto color = NS::unwrap<NS::Color>(attributes->value(NS::ForegroundColorAttributeName));
    ASSERT_TRUE(color);
    EXPECT_NEAR(color->whiteComponent(), 0.1, 0.01);
    EXPECT_TRUE(attributes->contains(NS::ShadowAttributeName));
}

TEST_F(Views, TheShadowIsABodyWithEightSlicesEndingAtTheEdges)
{
    auto view = NS::make<FWMShadowView>(makeRect(0, 0, 410, 310));
    view->awakeFromNib();
    CA::Layer* body = view->frameLayer();
    ASSERT_TRUE(body);
    EXPECT_EQ(body->name(), "shadowFrameLayer");
    EXPECT_EQ(body->frame(), QRectF(13, 13, 384, 284));
    EXPECT_TRUE(body->backgroundColor().isValid()) << "the colour of the right slice's inner edge";
    struct Case {
        int row, column;
        const char* name;
        QRectF frameInBody;
    } cases[] = {
        {0, 0, "shadow_bottom_left", QRectF(-13, -13, 14, 14)},
        {0, 1, "shadow_bottom", QRectF(-13 + 14, -13, 382, 14)},
        {0, 2, "shadow_bottom_right", QRectF(383, -13, 14, 14)},
        {1, 0, "shadow_left", QRectF(-13, 1, 14, 282)},
        {1, 2, "shadow_right", QRectF(383, 1, 14, 282)},
        {2, 0, "shadow_top_left", QRectF(-13, 283, 14, 14)},
        {2, 1, "shadow_top", QRectF(1, 283, 382, 14)},
        {2, 2, "shadow_top_right", QRectF(383, 283, 14, 14)},
    };
    for (const Case& c : cases) {
        CA::Layer* slice = view->imageLayer(c.row, c.column);
        ASSERT_TRUE(slice) << c.name;
        EXPECT_EQ(slice->name(), c.name);
        EXPECT_EQ(slice->frame(), c.frameInBody) << c.name;
        EXPECT_TRUE(slice->contents().isValid()) << c.name;
    }
    EXPECT_FALSE(view->imageLayer(1, 1));
    EXPECT_EQ(view->shadowBottomOffset(), 0);
    view->setShadowBottomOffset(30, false);
    EXPECT_DOUBLE_EQ(view->shadowBottomOffset(), 30);
    EXPECT_EQ(body->frame(), QRectF(13, 43, 384, 254)) << "the top stays";
    EXPECT_EQ(FWMShadowView::frameRectForContentRect(makeRect(100, 100, 400, 300)), makeRect(95, 93, 410, 310));
    EXPECT_EQ(FWMShadowView::contentRectForFrameRect(makeRect(95, 93, 410, 310)), makeRect(100, 100, 400, 300));
}

TEST_F(Views, TheTopBandIsLighterWhileKeyInTheActiveApplication)
{
    auto app = NS::Application::sharedApplication();
    auto window = NS::make<FWMEventDelegationWindow>(makeRect(100, 100, 200, 100), NS::WindowStyleMaskBorderless);
    window->setOpaque(false);
    window->setBackgroundColor(NS::Color::clearColor());
    window->setContentView(NS::make<FWMConnectionWindowContentView>(makeRect(0, 0, 200, 100)));
    window->makeKeyAndOrderFront(nullptr);
    app->activateIgnoringOtherApps(true);
    ASSERT_TRUE(FWMWindowIsActive(window->contentView().get()));
    const QColor keyBand = window->renderImage().pixelColor(100, 40); // 40 points from the top, below the gradient's change
    const QColor keyTop = window->renderImage().pixelColor(100, 3);
    app->deactivate();
    window->contentView()->setNeedsDisplay(true);
    const QImage inactive = window->renderImage();
    EXPECT_GT(keyTop.red(), inactive.pixelColor(100, 3).red() + 20) << "lighter near the top while active";
    EXPECT_EQ(inactive.pixelColor(100, 3).red(), inactive.pixelColor(100, 40).red()) << "flat dark otherwise";
    EXPECT_EQ(inactive.pixelColor(100, 80).alpha(), 0) << "nothing below the band";
    (void)keyBand;
    window->orderOut(nullptr);
}

TEST_F(Views, TheDrawnFrameRender)
{
    auto window = NS::make<FWMAnimatableWindow>(makeRect(100, 100, 200, 120));
    auto content = NS::make<FWMConnectionWindowContentView>(makeRect(0, 0, 200, 120));
    window->setContentView(content);
    window->awakeFromNib();
    window->orderFront(nullptr);
    const QImage image = window->renderImage();
    EXPECT_EQ(image.size(), QSize(210, 130));
    EXPECT_TRUE(fwtest::matchesReferenceImage(image, QStringLiteral("animatable-window-frame")));
    window->orderOut(nullptr);
}

} // namespace
