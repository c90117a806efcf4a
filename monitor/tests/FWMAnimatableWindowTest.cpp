// The monitor's self-drawn window frame: the resize zones and their cursors as tables, resize and move
// drags driven through the application's event dispatch, keeping the window on screen, floating, fades,
// the shrinking frame animated through the shadow's bottom edge, and the event delegate.

#include "FWMAnimatableWindow.h"

#include "appkit/Compositing.h"
#include "FWMDrawnControls.h"

#include "appkit/AnimationContext.h"
#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Cursor.h"
#include "appkit/Event.h"
#include "appkit/Screen.h"
#include "appkit/SearchField.h"
#include "foundation/Clock.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "quartzcore/Layer.h"
#include "quartzcore/Transaction.h"

#include <gtest/gtest.h>

namespace {

using NS::makeRect;

void animationPass() { NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::now()); }
void advanceAnimation(double seconds)
{
    const int steps = int(seconds * 60);
    for (int i = 0; i < steps; ++i) {
        NS::Clock::advance(seconds / steps);
        animationPass();
    }
}

// A title bar with one button, as the window drives it.
class FakeTitlebar : public NS::View, public FWMWindowTitlebar {
    NS_OBJECT(FakeTitlebar, NS::View)
public:
    explicit FakeTitlebar(const NS::Rect& frame) : NS::View(frame)
    {
        button = NS::make<NS::Button>(makeRect(2, 2, 16, 16));
        addSubview(button);
    }
    void setTitle(const QString& t) override { title = t; }
    void setDocumentURL(const QString&) override {}
    void setShortTitle(const QString&) override {}
    void setFloatingButtonActive(bool on) override { floatingActive = on; }
    void setFloatingButtonVisible(bool on) override { floatingVisible = on; }
    void setDrawsAsKeyWindow(bool on) override { drawsAsKey = on; }
    NS::Ref<NS::Button> button;
    QString title;
    bool floatingActive = false, floatingVisible = true, drawsAsKey = false;
};

class Delegate : public NS::Object, public NS::WindowDelegate, public FWMEventDelegationWindowDelegate {
    NS_OBJECT(Delegate, NS::Object)
public:
    bool processMouseDown(const NS::Ref<NS::Event>&) override { ++mouseDowns; return consumeMouse; }
    bool processKeyDown(const NS::Ref<NS::Event>&) override { ++keyDowns; return consumeKeys; }
    void modifiedFlagChanged(const NS::Ref<NS::Event>& e) override { flags.push_back(e->modifierFlags()); }
    void windowDidResignKey(const NS::Notification&) override { ++resigned; }
    int mouseDowns = 0, keyDowns = 0, resigned = 0;
    bool consumeMouse = false, consumeKeys = false;
    std::vector<uint64_t> flags;
};

} // namespace
NS_DEFINE_CLASS(FakeTitlebar, 0)
NS_DEFINE_CLASS(Delegate, 0)

namespace {

const NS::Rect kScreen = makeRect(0, 0, 1440, 900);
const NS::Rect kVisible = makeRect(0, 40, 1440, 838); // top at 878 (menu bar above)

class WindowFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        NS::Application::sharedApplication();
        NS::Screen::setScreensForTesting({NS::make<NS::Screen>(kScreen, kVisible, 1.0, 1)});
        FWMAnimatableWindow::setTitlebarFactory([](const NS::Rect& f) { return NS::make<FakeTitlebar>(f); });
        // A compositing window manager shows the drawn shadow (the window system is asked when it is built).
        NS::setWindowSystemCompositesForTesting(true);
        window = NS::make<FWMAnimatableWindow>(makeRect(100, 100, 400, 300), NS::WindowStyleMaskTitled);
        content = NS::make<NS::View>(makeRect(0, 0, 400, 300));
        window->setContentView(content);
        window->setTitle(QStringLiteral("Network Monitor"));
        window->awakeFromNib();
        window->orderFront(nullptr);
    }
    void TearDown() override
    {
        window->orderOut(nullptr);
        window.reset();
        FWMAnimatableWindow::setTitlebarFactory(nullptr);
        NS::setWindowSystemCompositesForTesting(std::nullopt);
        NS::Screen::setScreensForTesting({});
        NS::Clock::useRealTime();
    }
    FakeTitlebar* titlebar() const { return static_cast<FakeTitlebar*>(window->titlebarView()); }
    NS::Rect body() const { return FWMShadowView::contentRectForFrameRect(window->frame()); }

    // A press at a point of the window, drags to screen points, and the release, through the application.
    void drag(NS::Point windowPoint, const std::vector<NS::Point>& screenPoints)
    {
        auto app = NS::Application::sharedApplication();
        for (const NS::Point& p : screenPoints)
            app->postEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDragged, p, 0, 0, nullptr), false);
        const NS::Point last = screenPoints.empty() ? window->convertPointToScreen(windowPoint) : screenPoints.back();
        app->postEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseUp, last, 0, 0, nullptr), false);
        app->sendEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, windowPoint, 0, 0, window));
        // What no drag took goes on as ordinary events; none of it may reach the next press.
        app->discardEventsMatchingMask(NS::EventMaskBits::LeftMouseDragged | NS::EventMaskBits::LeftMouseUp, nullptr);
    }

    NS::Ref<FWMAnimatableWindow> window;
    NS::Ref<NS::View> content;
};

TEST(WindowFrameZones, TwelveZonesAroundTheBody)
{
    // Frame 410 x 310: the body is 400 x 300 at (5, 7).
    const auto zones = FWMAnimatableWindow::cursorZones(NS::makeSize(410, 310));
    struct Case {
        int column, row;
        NS::Rect rect;
    } cases[] = {
        {0, 0, makeRect(2, 4, 19, 19)},     {1, 0, makeRect(21, 4, 368, 7)},    {2, 0, makeRect(389, 4, 19, 19)},
        {0, 1, makeRect(2, 23, 7, 268)},    {2, 1, makeRect(401, 23, 7, 268)},
        {0, 2, makeRect(2, 303, 7, 7)},     {1, 2, makeRect(21, 303, 368, 7)},  {2, 2, makeRect(401, 303, 7, 7)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zones[size_t(c.row)][size_t(c.column)], c.rect) << "column " << c.column << " row " << c.row;
    EXPECT_EQ(zones[1][1].size.width, 0) << "the centre has no zone";
}

TEST(WindowFrameZones, CursorOfEachZoneAtMinimumMaximumAndBetween)
{
    const NS::Size frame = NS::makeSize(500, 400);
    const NS::Size small = NS::makeSize(100, 100), big = NS::makeSize(2000, 2000);
    const NS::Size minBoth = frame, maxBoth = frame;
    struct Case {
        int column, row;
        const char *atMin, *atMax, *between;
    } cases[] = {
        {0, 0, "SouthWest", "NorthEast", "NorthEastSouthWest"},
        {1, 0, "South", "North", "NorthSouth"},
        {2, 0, "SouthEast", "NorthWest", "NorthWestSouthEast"},
        {0, 1, "West", "East", "EastWest"},
        {2, 1, "East", "West", "EastWest"},
        {0, 2, "NorthWest", "SouthEast", "NorthWestSouthEast"},
        {1, 2, "North", "South", "NorthSouth"},
        {2, 2, "NorthEast", "SouthWest", "NorthEastSouthWest"},
    };
    auto full = [](const char* part) { return QStringLiteral("windowResize%1Cursor").arg(QLatin1String(part)); };
    for (const Case& c : cases) {
        EXPECT_EQ(FWMAnimatableWindow::cursorImageName(c.column, c.row, frame, minBoth, big), full(c.atMin)) << c.column << c.row;
        EXPECT_EQ(FWMAnimatableWindow::cursorImageName(c.column, c.row, frame, small, maxBoth), full(c.atMax)) << c.column << c.row;
        EXPECT_EQ(FWMAnimatableWindow::cursorImageName(c.column, c.row, frame, small, big), full(c.between)) << c.column << c.row;
    }
    // Minimum and maximum both reached: the minimum is tested first.
    EXPECT_EQ(FWMAnimatableWindow::cursorImageName(1, 0, frame, frame, frame), full("South"));
    // A corner at its minimum in one dimension only is between.
    EXPECT_EQ(FWMAnimatableWindow::cursorImageName(0, 0, frame, NS::makeSize(500, 100), big), full("NorthEastSouthWest"));
    // Any other zone: the system's left-right cursor.
    EXPECT_EQ(FWMAnimatableWindow::cursorImageName(1, 1, frame, small, big), QString());
    EXPECT_EQ(FWMAnimatableWindow::cursorNamed(QString()), NS::Cursor::resizeLeftRightCursor());
}

TEST(WindowFrameZones, TwelveCursorsWithTheirHotSpots)
{
    NS::Application::sharedApplication();
    struct Case {
        const char* name;
        double x, y;
    } cases[] = {
        {"windowResizeEastCursor", 9, 9},        {"windowResizeEastWestCursor", 9, 9},
        {"windowResizeNorthCursor", 9, 9},       {"windowResizeNorthEastCursor", 10, 8},
        {"windowResizeNorthEastSouthWestCursor", 9, 9}, {"windowResizeNorthSouthCursor", 9, 9},
        {"windowResizeNorthWestCursor", 8, 8},   {"windowResizeNorthWestSouthEastCursor", 9, 9},
        {"windowResizeSouthCursor", 9, 9},       {"windowResizeSouthEastCursor", 10, 10},
        {"windowResizeSouthWestCursor", 8, 10},  {"windowResizeWestCursor", 9, 9},
    };
    EXPECT_EQ(FWMAnimatableWindow::cursorImageNames().size(), 12);
    for (const Case& c : cases) {
        const auto cursor = FWMAnimatableWindow::cursorNamed(QString::fromLatin1(c.name));
        ASSERT_TRUE(cursor && cursor->image()) << c.name;
        EXPECT_EQ(cursor->hotSpot(), NS::makePoint(c.x, c.y)) << c.name;
        EXPECT_EQ(FWMAnimatableWindow::nameOfCursor(cursor.get()), QString::fromLatin1(c.name));
        EXPECT_EQ(FWMAnimatableWindow::cursorNamed(QString::fromLatin1(c.name)), cursor) << "made once";
    }
}

TEST(WindowFrameZones, KeepingTheBodyOnTheVisibleFrame)
{
    const NS::Rect v = makeRect(0, 40, 1000, 800); // top 840
    struct Case {
        const char* what;
        NS::Rect in;
        std::optional<NS::Rect> out;
    } cases[] = {
        {"inside", makeRect(100, 100, 400, 300), std::nullopt},
        {"top above the visible top", makeRect(100, 600, 400, 300), makeRect(100, 540, 400, 300)},
        {"almost gone to the left", makeRect(-390, 100, 400, 300), makeRect(-380, 100, 400, 300)},
        {"almost gone to the right", makeRect(990, 100, 400, 300), makeRect(980, 100, 400, 300)},
        {"top below the bottom + 8", makeRect(100, -300, 400, 300), makeRect(100, -252, 400, 300)},
        {"exactly 20 points left", makeRect(-380, 100, 400, 300), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FWMAnimatableWindow::constrainedContentRect(c.in, v), c.out) << c.what;
}

TEST_F(WindowFrame, TheContentIsWrappedInTheShadowAndTitleBar)
{
    EXPECT_EQ(window->styleMask(), 0u) << "always borderless";
    EXPECT_FALSE(window->isOpaque());
    EXPECT_FALSE(window->hasShadow());
    EXPECT_EQ(window->frame(), makeRect(95, 93, 410, 310));
    EXPECT_EQ(window->effectiveContentView(), content);
    EXPECT_EQ(content->frame(), makeRect(5, 7, 400, 300));
    ASSERT_TRUE(window->shadowView());
    EXPECT_EQ(window->shadowView()->frame(), makeRect(0, 0, 410, 310));
    EXPECT_EQ(window->shadowView()->layer()->name(), "shadowViewRootLayer");
    ASSERT_TRUE(titlebar());
    EXPECT_EQ(titlebar()->frame(), makeRect(2, 287, 406, 20));
    EXPECT_EQ(titlebar()->title, "Network Monitor");
    EXPECT_EQ(window->titlebarRect(), makeRect(7, 294, 406, 20));
    // The content rectangle leaves out the shadow margins and the title bar.
    EXPECT_EQ(window->contentRectForFrameRect(window->frame()), makeRect(100, 100, 400, 280));
    EXPECT_EQ(window->frameRectForContentRect(makeRect(100, 100, 400, 280)), window->frame());
    window->setContentMinSize(NS::makeSize(200, 100));
    EXPECT_EQ(window->contentMinSize(), NS::makeSize(200, 100));
    EXPECT_EQ(window->minSize(), NS::makeSize(210, 130));
}

TEST_F(WindowFrame, TheShadowIsDrawnOnlyWhereTheWindowSystemComposites)
{
    ASSERT_TRUE(window->drawsShadow());
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            if (row != 1 || column != 1)
                EXPECT_FALSE(window->shadowView()->imageLayer(row, column)->isHidden()) << row << column;

    // Without a compositing manager nothing shows through: no slices, an opaque window in the body's colour,
    // with the same frame, zones and title bar.
    for (const std::optional<bool>& asked : {std::optional<bool>(false), std::optional<bool>()}) {
        NS::setWindowSystemCompositesForTesting(asked); // unset: the offscreen platform, which never composites
        auto plain = NS::make<FWMAnimatableWindow>(makeRect(100, 100, 400, 300));
        plain->setContentView(NS::make<NS::View>(makeRect(0, 0, 400, 300)));
        plain->awakeFromNib();
        EXPECT_FALSE(plain->drawsShadow());
        EXPECT_TRUE(plain->isOpaque());
        EXPECT_FALSE(plain->hasShadow());
        EXPECT_EQ(plain->backgroundColor()->toQt(), window->shadowView()->bodyColor());
        EXPECT_EQ(plain->frame(), window->frame());
        EXPECT_EQ(plain->borderCursorRects(), window->borderCursorRects());
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                if (row != 1 || column != 1)
                    EXPECT_TRUE(plain->shadowView()->imageLayer(row, column)->isHidden()) << row << column;
        EXPECT_TRUE(plain->shadowView()->frameLayer()->backgroundColor().isValid()) << "the body is still filled";
    }
}

TEST_F(WindowFrame, MovingOntoAnotherScreenIsAnnounced)
{
    NS::Screen::setScreensForTesting({NS::make<NS::Screen>(kScreen, kVisible, 1.0, 1),
                                      NS::make<NS::Screen>(makeRect(1440, 0, 1280, 800), makeRect(1440, 0, 1280, 800), 1.0, 2)});
    window->setFrameOrigin(NS::makePoint(200, 200)); // the first screen again: the screens were replaced
    int changes = 0;
    NS::NotificationCenter::defaultCenter().addObserver(this, FWMWindowDidChangeScreenNotification, window.get(),
                                                        [&](const NS::Notification&) { ++changes; });
    window->setFrameOrigin(NS::makePoint(300, 250));
    EXPECT_EQ(changes, 0) << "the same screen";
    window->setFrameOrigin(NS::makePoint(1600, 250));
    EXPECT_EQ(changes, 1);
    window->setFrame(NS::makeRect(1600, 250, 500, 310), true);
    EXPECT_EQ(changes, 1) << "resized on the same screen";
    window->setFrameOrigin(NS::makePoint(100, 250));
    EXPECT_EQ(changes, 2);
    NS::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(WindowFrame, ResizeZonesGetTheirCursorsOnTheShadowView)
{
    window->setContentMinSize(NS::makeSize(400, 280)); // at its minimum: outward cursors
    window->resetCursorRects();
    const auto& rects = window->shadowView()->cursorRects();
    ASSERT_EQ(rects.size(), 8u);
    QStringList names;
    for (const auto& r : rects)
        names << FWMAnimatableWindow::nameOfCursor(r.cursor.get());
    EXPECT_TRUE(names.contains("windowResizeSouthWestCursor")) << names.join(',').toStdString();
    EXPECT_TRUE(names.contains("windowResizeWestCursor"));
    EXPECT_FALSE(names.contains("windowResizeEastWestCursor"));
}

TEST_F(WindowFrame, DraggingTheLeftEdgeStopsAtTheMinimumWidthWithTheRightEdgeFixed)
{
    window->setContentMinSize(NS::makeSize(200, 100));
    int willStart = 0, didEnd = 0;
    auto& center = NS::NotificationCenter::defaultCenter();
    center.addObserver(this, FWMWindowWillStartLiveResizeNotification, window.get(), [&](const NS::Notification&) { ++willStart; });
    center.addObserver(this, FWMWindowDidEndLiveResizeNotification, window.get(), [&](const NS::Notification&) { ++didEnd; });
    std::vector<bool> gate;
    window->setLiveResizeAnimationGate([&](bool on) { gate.push_back(on); });

    const double right = body().origin.x + body().size.width;
    const NS::Point press = NS::makePoint(4, 150); // the left edge zone
    const NS::Point start = window->convertPointToScreen(press);
    drag(press, {NS::makePoint(start.x + 50, start.y), NS::makePoint(start.x + 500, start.y)});
    center.removeObserver(this);

    EXPECT_EQ(body().size.width, 200);
    EXPECT_EQ(body().origin.x + body().size.width, right) << "the right edge stays";
    EXPECT_EQ(body().size.height, 300);
    EXPECT_FALSE(window->inLiveResize());
    EXPECT_EQ(willStart, 1);
    EXPECT_EQ(didEnd, 1);
    EXPECT_EQ(gate, (std::vector<bool>{false, true, false, true})) << "animations off around each frame change";
    EXPECT_EQ(window->borderCursorRects()[1][2], makeRect(201, 23, 7, 268)) << "zones follow the new size";
}

TEST_F(WindowFrame, TheTopEdgeStopsBelowTheMenuBar)
{
    const NS::Point press = NS::makePoint(200, 309); // the top edge zone
    const NS::Point start = window->convertPointToScreen(press);
    drag(press, {NS::makePoint(start.x, start.y + 2000)});
    EXPECT_EQ(body().origin.y + body().size.height, 878);
    EXPECT_EQ(body().origin.y, 100);
}

TEST_F(WindowFrame, MovingUpStopsAtTheVisibleTopUnlessAScreenLiesAbove)
{
    const NS::Point press = NS::makePoint(200, 295); // on the title bar, not on its button
    const NS::Point start = window->convertPointToScreen(press);
    drag(press, {NS::makePoint(start.x + 10, start.y + 300), NS::makePoint(start.x + 10, start.y + 1000)});
    EXPECT_EQ(body().origin.x, 110);
    EXPECT_EQ(body().origin.y + body().size.height, 878);

    NS::Screen::setScreensForTesting({NS::make<NS::Screen>(kScreen, kVisible, 1.0, 1),
                                      NS::make<NS::Screen>(makeRect(0, 900, 1440, 900), makeRect(0, 900, 1440, 878), 1.0, 2)});
    const NS::Rect before = body();
    const NS::Point press2 = NS::makePoint(200, 295);
    const NS::Point start2 = window->convertPointToScreen(press2);
    drag(press2, {NS::makePoint(start2.x, start2.y + 400)});
    EXPECT_EQ(body().origin.y, before.origin.y + 400) << "onto the screen above";
}

TEST_F(WindowFrame, AMoveThatLeavesTooLittleOnScreenSnapsBack)
{
    const NS::Point press = NS::makePoint(200, 295);
    const NS::Point start = window->convertPointToScreen(press);
    drag(press, {NS::makePoint(start.x + 1330, start.y)}); // 10 points of the body left on screen
    EXPECT_EQ(body().origin.x, 1420) << "20 points remain visible";
}

TEST_F(WindowFrame, ButtonsAndTheSearchFieldDoNotMoveTheWindow)
{
    const NS::Rect before = window->frame();
    // The title bar's button.
    const NS::Point onButton = NS::makePoint(7 + 5, 294 + 5);
    drag(onButton, {NS::makePoint(window->convertPointToScreen(onButton).x + 100, 500)});
    EXPECT_EQ(window->frame(), before);

    auto toolbar = NS::make<NS::View>(makeRect(0, 200, 400, 60));
    auto search = NS::make<NS::SearchField>(makeRect(250, 20, 140, 22));
    toolbar->addSubview(search);
    content->addSubview(toolbar);
    window->setToolbarView(toolbar);
    const NS::Point onSearch = NS::makePoint(5 + 300, 7 + 230);
    drag(onSearch, {NS::makePoint(window->convertPointToScreen(onSearch).x + 100, 500)});
    EXPECT_EQ(window->frame(), before);
    const NS::Point onBackground = NS::makePoint(5 + 100, 7 + 230);
    const NS::Point s = window->convertPointToScreen(onBackground);
    drag(onBackground, {NS::makePoint(s.x + 30, s.y - 40)});
    EXPECT_EQ(window->frame().origin, NS::makePoint(before.origin.x + 30, before.origin.y - 40));
}

TEST_F(WindowFrame, TheFloatingButtonRaisesTheWindowOnAllSpacesAndBack)
{
    NS::NotificationCenter::defaultCenter().post(FWMTitlebarViewTopWindowNotification, window->titlebarView(),
                                                 {{FWMTitlebarViewTopWindowNotificationKeyFloating, true}});
    EXPECT_TRUE(window->isFloatingWindow());
    EXPECT_EQ(window->level(), NS::windowLevelForKey(5));
    EXPECT_EQ(window->collectionBehavior(), 17u);
    EXPECT_TRUE(titlebar()->floatingActive);
    // Another window's title bar changes nothing here.
    auto other = NS::make<FakeTitlebar>(makeRect(0, 0, 10, 10));
    NS::NotificationCenter::defaultCenter().post(FWMTitlebarViewTopWindowNotification, other.get(),
                                                 {{FWMTitlebarViewTopWindowNotificationKeyFloating, false}});
    EXPECT_TRUE(window->isFloatingWindow());
    NS::NotificationCenter::defaultCenter().post(FWMTitlebarViewTopWindowNotification, window->titlebarView(),
                                                 {{FWMTitlebarViewTopWindowNotificationKeyFloating, false}});
    EXPECT_FALSE(window->isFloatingWindow());
    EXPECT_EQ(window->level(), NS::windowLevelForKey(4));
    EXPECT_EQ(window->collectionBehavior(), 4u);
    window->removeFloatingButton();
    EXPECT_FALSE(titlebar()->floatingVisible);
}

TEST_F(WindowFrame, CloseWithFadeOutClosesOnlyAfterTheFade)
{
    window->setUsesFadeAnimations(true);
    window->closeWithFadeOut();
    EXPECT_TRUE(window->isVisible());
    advanceAnimation(0.1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_LT(window->alphaValue(), 1.0);
    advanceAnimation(0.3);
    EXPECT_FALSE(window->isVisible());

    window->setUsesFadeAnimations(false);
    window->orderFront(nullptr);
    window->closeWithFadeOut();
    EXPECT_FALSE(window->isVisible()) << "without fading: at once";
}

TEST_F(WindowFrame, AShrinkingFrameMovesTheShadowFirstThenLosesTheOffset)
{
    CA::Transaction::flush();
    animationPass();
    const NS::Rect f0 = window->frame();
    const NS::Rect target = makeRect(f0.origin.x, f0.origin.y + 100, f0.size.width, f0.size.height - 100);
    window->animateToFrame(target);
    EXPECT_EQ(window->frame(), makeRect(target.origin.x, target.origin.y - 100, target.size.width, target.size.height + 100))
        << "the old height with the target's top edge";
    EXPECT_DOUBLE_EQ(window->shadowView()->shadowBottomOffset(), 100);
    advanceAnimation(0.25);
    EXPECT_EQ(window->frame().size.height, f0.size.height) << "still animating";
    advanceAnimation(0.35);
    EXPECT_EQ(window->frame(), target);
    EXPECT_DOUBLE_EQ(window->shadowView()->shadowBottomOffset(), 0);
    EXPECT_TRUE(window->shadowView()->shadowFollowsFrame());

    const NS::Rect bigger = makeRect(target.origin.x, target.origin.y - 50, target.size.width, target.size.height + 50);
    window->animateToFrame(bigger);
    EXPECT_EQ(window->frame(), bigger) << "a growing frame at once";
}

TEST_F(WindowFrame, ATinyOffsetLeavesTheFrameAlone)
{
    CA::Transaction::flush();
    animationPass();
    const NS::Rect f0 = window->frame();
    window->shadowView()->setShadowBottomOffset(0.05, true);
    advanceAnimation(0.6);
    EXPECT_EQ(window->frame(), f0);
}

TEST_F(WindowFrame, TheEventDelegateSeesPressesKeysAndModifiersFirst)
{
    auto delegate = NS::make<Delegate>();
    window->setEventDelegate(delegate);
    window->setDelegate(delegate);
    auto app = NS::Application::sharedApplication();
    window->makeKeyAndOrderFront(nullptr);
    auto key = NS::Event::keyEventWithType(NS::EventType::KeyDown, NS::makePoint(0, 0), 0x100000, 0, window,
                                           QStringLiteral("1"), QStringLiteral("1"), false, 18);
    delegate->consumeKeys = true;
    window->sendEvent(key);
    EXPECT_EQ(delegate->keyDowns, 1);
    auto flags = NS::Event::keyEventWithType(NS::EventType::FlagsChanged, NS::makePoint(0, 0), 0x80000, 0, window,
                                             QString(), QString(), false, 58);
    window->sendEvent(flags);
    EXPECT_EQ(delegate->flags, (std::vector<uint64_t>{0x80000}));

    // A consumed press starts no drag.
    delegate->consumeMouse = true;
    const NS::Rect before = window->frame();
    const NS::Point s = window->convertPointToScreen(NS::makePoint(200, 295));
    drag(NS::makePoint(200, 295), {NS::makePoint(s.x + 100, s.y - 100)});
    EXPECT_EQ(delegate->mouseDowns, 1);
    EXPECT_EQ(window->frame(), before);

    EXPECT_TRUE(titlebar()->drawsAsKey);
    window->resignKeyWindow();
    EXPECT_FALSE(titlebar()->drawsAsKey);
    EXPECT_EQ(delegate->resigned, 1);
}

TEST(DrawnControls, DisclosureTriangleForOpenAndClosed)
{
    const NS::Rect f = makeRect(10, 20, 20, 20);
    EXPECT_EQ(FWMDisclosureButton::triangle(f, 1),
              (std::array<NS::Point, 3>{NS::makePoint(18, 29), NS::makePoint(25, 29), NS::makePoint(21.5, 35)}));
    EXPECT_EQ(FWMDisclosureButton::triangle(f, 0),
              (std::array<NS::Point, 3>{NS::makePoint(18, 28), NS::makePoint(18, 35), NS::makePoint(25, 31.5)}));
    EXPECT_EQ(FWMDisclosureButton::triangle(f, 2), FWMDisclosureButton::triangle(f, 0));
}

TEST(DrawnControls, OpaqueViewDescribesItsColour)
{
    NS::Application::sharedApplication();
    auto view = NS::make<FWMOpaqueView>(makeRect(0, 0, 10, 10));
    EXPECT_TRUE(view->isOpaque());
    EXPECT_TRUE(view->description().startsWith("<FWMOpaqueView: 0x"));
    EXPECT_TRUE(view->description().endsWith(view->backgroundColor()->description()));
}

} // namespace
