// The popover: it opens beside its anchor with its arrow tip on it, tells its delegate and observers each
// step once, follows the anchor, and closes by its behaviour's rules with a fade on the virtual clock.

#include "QVAnimations.h"
#include "QVPopover.h"

#include "appkit/BezierPath.h"
#include "appkit/Image.h"

#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/Exception.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"

using NS::Ref;

namespace {

class PopoverDelegate : public NS::Object, public QVPopoverDelegate {
public:
    std::optional<bool> popoverShouldClose(QVPopover*) override
    {
        log << QStringLiteral("should close");
        return allowClose;
    }
    void popoverWillShow(const NS::Notification&) override { log << QStringLiteral("will show"); }
    void popoverDidShow(const NS::Notification&) override { log << QStringLiteral("did show"); }
    void popoverDidClose(const NS::Notification&) override { log << QStringLiteral("did close"); }
    QStringList log;
    bool allowClose = true;
};

class Popover : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        window = NS::make<NS::Window>(NS::makeRect(100, 100, 400, 300), 0u);
        anchor = NS::make<NS::View>(NS::makeRect(50, 200, 80, 24));
        window->contentView()->addSubview(anchor);
        window->makeKeyAndOrderFront(nullptr);
        controller = NS::make<NS::ViewController>();
        controller->setView(NS::make<NS::View>(NS::makeRect(0, 0, 200, 100)));
        popover = NS::make<QVPopover>();
        delegate = NS::make<PopoverDelegate>();
        popover->setDelegate(delegate);
        popover->setContentViewController(controller);
    }
    void TearDown() override
    {
        popover->close();
        settle();
        fwtest::AppKitTest::TearDown();
    }
    void settle(double seconds = 1)
    {
        NS::Clock::advance(seconds);
        runOnce();
    }
    NS::Rect anchorOnScreen() const { return window->convertRectToScreen(anchor->convertRectToView(anchor->bounds(), nullptr)); }
    Ref<NS::Event> click(NS::EventType type, const Ref<NS::Window>& w, double x, double y)
    {
        return mouse(type, w, x, y);
    }
    Ref<NS::Window> window;
    Ref<NS::View> anchor;
    Ref<NS::ViewController> controller;
    Ref<QVPopover> popover;
    Ref<PopoverDelegate> delegate;
};

TEST_F(Popover, PanelFrameTouchesTheAnchorWithItsArrowTip)
{
    const NS::Rect a = NS::makeRect(300, 500, 40, 20);
    struct Case {
        QVPopoverArrowDirection direction;
        NS::Point origin;
    } cases[] = {
        {QVPopoverArrowDirection::Up, {320 - 142, 500 - 184 + 30}},
        {QVPopoverArrowDirection::Down, {320 - 142, 520 - 30}},
        {QVPopoverArrowDirection::Left, {340 - 30, 510 - 92}},
        {QVPopoverArrowDirection::Right, {300 - 284 + 30, 510 - 92}},
        {QVPopoverArrowDirection::None, {320 - 142, 510 - 92}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVPopoverWindow::windowFrameForSize({284, 184}, a, c.direction), (NS::Rect{c.origin, {284, 184}}))
            << int(c.direction);
    // Anchor bottom at 500, panel below: its top edge is at 530, 30 points above the tip.
    EXPECT_EQ(NSMaxY(QVPopoverWindow::windowFrameForSize({284, 184}, a, QVPopoverArrowDirection::Up)), 530);
    const unsigned long edges[] = {QVMinXEdge, QVMinYEdge, QVMaxXEdge, QVMaxYEdge, 4};
    const QVPopoverArrowDirection arrows[] = {QVPopoverArrowDirection::Right, QVPopoverArrowDirection::Up,
                                              QVPopoverArrowDirection::Left, QVPopoverArrowDirection::Down,
                                              QVPopoverArrowDirection::None};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(QVPopover::arrowDirectionForEdge(edges[i]), arrows[i]);
}

TEST_F(Popover, OpensFollowsAndClosesOnTheClock)
{
    int shownChanges = 0;
    auto token = NS::NotificationCenter::defaultCenter().addObserver(QVPopoverDidShowNotification, popover.get(),
                                                                    [&](const NS::Notification&) { ++shownChanges; });
    popover->showRelativeToRect(NS::ZeroRect, anchor, QVMinYEdge);
    ASSERT_TRUE(popover->isShown());
    auto panel = popover->popoverWindow();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->parentWindow(), window.get());
    // While it pops up the panel is enlarged by 15 % (rounded up) on every side for the overshoot.
    EXPECT_EQ(panel->frame().size, (NS::Size{284 + 2 * 43, 184 + 2 * 28}));
    EXPECT_EQ(NSMaxY(panel->frame()), anchorOnScreen().origin.y + 30 + 28);
    EXPECT_EQ(popover->contentSize(), (NS::Size{284, 184}));
    EXPECT_EQ(delegate->log, QStringList{"will show"});

    // A size asked for during the pop-up waits for its end; the last one wins, after did-show.
    popover->setContentSize({300, 100});
    popover->setContentSize({250, 120});
    EXPECT_EQ(panel->frame().size, (NS::Size{284 + 2 * 43, 184 + 2 * 28}));
    NS::Clock::advance(0.2);
    runOnce();
    EXPECT_TRUE(panel->isAnimating());
    NS::Clock::advance(0.4);
    runOnce();
    EXPECT_FALSE(panel->isAnimating());
    EXPECT_EQ(NSMaxY(panel->frame()), anchorOnScreen().origin.y + 30);
    EXPECT_EQ(delegate->log, (QStringList{"will show", "did show"}));
    EXPECT_EQ(shownChanges, 1);
    settle();
    EXPECT_EQ(panel->frame().size, (NS::Size{250 + 84, 120 + 84}));

    // Showing again moves it: another arrow, no second will-show.
    popover->showRelativeToRect(NS::ZeroRect, anchor, QVMaxYEdge);
    settle();
    EXPECT_EQ(panel->arrowDirection(), QVPopoverArrowDirection::Down);
    EXPECT_EQ(panel->frame().origin.y, NSMaxY(anchorOnScreen()) - 30);
    // The anchor moves: the panel follows.
    anchor->setFrameOrigin({150, 180});
    EXPECT_EQ(panel->frame().origin.y, NSMaxY(anchorOnScreen()) - 30);
    EXPECT_EQ(NSMidX(panel->frame()), NSMidX(anchorOnScreen()));

    // Closing fades over 0.25 s and then sends did-close once.
    delegate->log.clear();
    popover->performClose(nullptr);
    EXPECT_TRUE(popover->isCurrentlyAnimating());
    NS::Clock::advance(0.1);
    runOnce();
    EXPECT_TRUE(popover->isShown());
    EXPECT_GT(panel->alphaValue(), 0);
    EXPECT_LT(panel->alphaValue(), 1);
    popover->performClose(nullptr); // already closing: ignored
    settle(0.3);
    EXPECT_FALSE(popover->isShown());
    EXPECT_FALSE(popover->popoverWindow());
    EXPECT_EQ(delegate->log, (QStringList{"should close", "should close", "did close"}));
    EXPECT_TRUE(window->childWindows().empty());

    // The content view controller was let go: showing again needs a new one.
    EXPECT_THROW(popover->showRelativeToRect(NS::ZeroRect, anchor, QVMinYEdge), NS::Exception);
    NS::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(Popover, ClicksCloseByTheBehaviour)
{
    auto other = NS::make<NS::Window>(NS::makeRect(600, 100, 200, 200), 0u);
    struct Case {
        QVPopoverBehavior behavior;
        const char* click;
        bool closes;
    } cases[] = {
        {QVPopoverBehavior::ApplicationDefined, "parent", false},
        {QVPopoverBehavior::ApplicationDefined, "right", false},
        {QVPopoverBehavior::Transient, "parent", true},
        {QVPopoverBehavior::Transient, "other window", true},
        {QVPopoverBehavior::Transient, "panel margin", false},
        {QVPopoverBehavior::Transient, "right in panel", false},
        {QVPopoverBehavior::Semitransient, "parent", true},
        {QVPopoverBehavior::Semitransient, "anchor", false},
        {QVPopoverBehavior::Semitransient, "other window", false},
        {QVPopoverBehavior::Semitransient, "right in panel", true},
        {QVPopoverBehavior::Semitransient, "panel margin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.click);
        controller->setView(NS::make<NS::View>(NS::makeRect(0, 0, 200, 100)));
        popover->setContentViewController(controller);
        popover->setBehavior(c.behavior);
        popover->showRelativeToRect(NS::ZeroRect, anchor, QVMinYEdge);
        settle();
        auto panel = popover->popoverWindow();
        ASSERT_TRUE(panel);
        const QString what = QString::fromLatin1(c.click);
        Ref<NS::Window> w = window;
        NS::Point at{300, 50};
        if (what == u"anchor")
            at = NS::Point{60, 210};
        else if (what == u"other window")
            w = other;
        else if (what.contains(u"panel"))
            w = panel, at = NS::Point{5, 5}; // in the transparent margin
        const bool right = what.startsWith(u"right");
        if (right) {
            popover->willProcessMouseClick(click(NS::EventType::RightMouseDown, w, at.x, at.y));
        } else {
            popover->willProcessMouseClick(click(NS::EventType::LeftMouseDown, w, at.x, at.y));
            popover->willProcessMouseClick(click(NS::EventType::LeftMouseUp, w, at.x, at.y));
        }
        settle();
        EXPECT_EQ(!popover->isShown(), c.closes) << int(c.behavior);
        popover->close();
        settle();
    }
}

TEST_F(Popover, DelegateMayRefuseAllButClose)
{
    delegate->allowClose = false;
    popover->setBehavior(QVPopoverBehavior::Transient);
    popover->showRelativeToRect(NS::ZeroRect, anchor, QVMinYEdge);
    settle();
    popover->performClose(nullptr);
    popover->cancelOperation(nullptr);
    popover->willProcessMouseClick(click(NS::EventType::LeftMouseDown, window, 300, 50));
    settle();
    EXPECT_TRUE(popover->isShown());
    popover->close();
    settle();
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(delegate->log.last(), "did close");
}

TEST_F(Popover, PoofShrinksThePanelAndCloses)
{
    popover->showRelativeToRect(NS::ZeroRect, anchor, QVMinYEdge);
    settle();
    auto panel = popover->popoverWindow();
    ASSERT_TRUE(panel);
    const NS::Rect before = panel->frame();
    delegate->log.clear();
    popover->hidePopoverWithPoofAnimationUsingContentImage(NS::make<NS::Image>(NS::Size{120, 80}));
    EXPECT_EQ(panel->frame(), QVPoofFrame(before, {120, 80}));
    EXPECT_FALSE(panel->parentWindow());
    EXPECT_TRUE(popover->isShown());
    settle(0.2);
    EXPECT_TRUE(popover->isShown());
    settle(0.3);
    EXPECT_FALSE(popover->isShown());
    EXPECT_FALSE(popover->animates());
    EXPECT_EQ(delegate->log, QStringList{"did close"});
}

TEST_F(Popover, FrameOutlineCarriesTheArrowOnItsEdge)
{
    auto view = NS::make<QVPopoverView>(NS::makeRect(0, 0, 284, 184));
    // Without arrow: the rounded rect 42 inside the bounds.
    EXPECT_EQ(view->outlineWithInset(0)->bounds(), NS::makeRect(42, 42, 200, 100));
    struct Case {
        QVPopoverArrowDirection direction;
        NS::Rect bounds;
        NS::Point tip; // just inside the tip
    } cases[] = {
        {QVPopoverArrowDirection::Up, NS::makeRect(42, 42, 200, 112), {142, 153}},
        {QVPopoverArrowDirection::Down, NS::makeRect(42, 30, 200, 112), {142, 31}},
        {QVPopoverArrowDirection::Left, NS::makeRect(30, 42, 212, 100), {31, 92}},
        {QVPopoverArrowDirection::Right, NS::makeRect(42, 42, 212, 100), {253, 92}},
    };
    for (const auto& c : cases) {
        view->setArrowDirection(c.direction);
        auto path = view->outlineWithInset(0);
        EXPECT_EQ(path->bounds(), c.bounds) << int(c.direction);
        EXPECT_TRUE(path->containsPoint(c.tip)) << int(c.direction);
        // Beside the arrow the margin stays empty.
        EXPECT_FALSE(path->containsPoint({c.tip.x == 142 ? 60 : c.tip.x, c.tip.y == 92 ? 50 : c.tip.y})) << int(c.direction);
    }
    // A click in the margin reaches no view of the frame.
    EXPECT_EQ(view->hitTest({10, 10}), nullptr);
    EXPECT_EQ(view->hitTest({100, 100}), view.get());
}

TEST_F(Popover, ShowingNeedsAContentView)
{
    auto bare = NS::make<QVPopover>();
    struct Case {
        Ref<NS::ViewController> controller;
        const char* reason;
    } cases[] = {
        {nullptr, "-[QVPopover showRelativeToRect:ofView:preferredEdge:] called with no contentViewController set"},
        {NS::make<NS::ViewController>(),
         "-[QVPopover showRelativeToRect:ofView:preferredEdge:] called with [contentViewController view] == nil"},
    };
    for (const auto& c : cases) {
        bare->setContentViewController(c.controller);
        try {
            bare->showRelativeToRect(NS::ZeroRect, anchor, QVMinYEdge);
            ADD_FAILURE() << c.reason;
        } catch (const NS::Exception& e) {
            EXPECT_EQ(e.name(), NS::InternalInconsistencyException);
            EXPECT_EQ(e.reason(), QString::fromLatin1(c.reason));
        }
        EXPECT_FALSE(bare->isShown());
    }
}

} // namespace
