// The popover: it opens beside its anchor with its arrow tip on it, tells its delegate and observers each
// step once, follows the anchor, and closes by its behaviour's rules with a fade on the virtual clock.

#include "QVAnimations.h"
#include "QVPopover.h"
#include "testsupport/ReferenceImage.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/ViewLayerHosting.h"

#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/Exception.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "quartzcore/Layer.h"
#include "quartzcore/Transaction.h"

#include <QImage>
#include <QWidget>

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
    void popoverWillDetach(const NS::Notification& note) override
    {
        log << QStringLiteral("will detach");
        detachInfo << note.userInfo();
    }
    void popoverDidDetach(const NS::Notification& note) override
    {
        log << QStringLiteral("did detach");
        detachInfo << note.userInfo();
    }
    QStringList log;
    QList<QVariantMap> detachInfo;
    bool allowClose = true;
};

// Content that shows where it is: a solid blue-grey box.
class Swatch : public NS::View {
public:
    using NS::View::View;
    void drawRect(const NS::Rect&) override
    {
        NS::Color::colorWithCalibratedRed(0.2, 0.4, 0.7, 1)->set();
        NS::NSRectFill(bounds());
    }
};

class Popover : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        NS::ViewLayerHosting::install();
        CA::Transaction::flush();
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

TEST_F(Popover, PoofDuringThePopUpKeepsItsFrame)
{
    popover->showRelativeToRect(NS::ZeroRect, anchor, QVMinYEdge);
    NS::Clock::advance(0.25);
    auto panel = popover->popoverWindow();
    ASSERT_TRUE(panel && panel->isAnimating());
    const NS::Rect poofFrame = QVPoofFrame(panel->frame(), {120, 80});
    popover->hidePopoverWithPoofAnimationUsingContentImage(NS::make<NS::Image>(NS::Size{120, 80}));
    // The pop-up ends meanwhile: it leaves the puff where it is.
    NS::Clock::advance(0.3);
    runOnce();
    EXPECT_EQ(panel->frame(), poofFrame);
    settle(0.3);
    EXPECT_FALSE(popover->isShown());
}

TEST_F(Popover, PoofShrinksThePanelAndCloses)
{
    popover->showRelativeToRect(NS::ZeroRect, anchor, QVMinYEdge);
    settle();
    auto panel = popover->popoverWindow();
    ASSERT_TRUE(panel);
    const NS::Rect before = panel->frame();
    delegate->log.clear();
    // The smoke: a sheet of five 120 x 80 frames in shades of grey (frame i at 40 + 40 i), frame 0 at the
    // bottom; the picture of the popover is solid blue.
    QImage sheet(120, 400, QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < 5; ++i)
        for (int y = (4 - i) * 80; y < (5 - i) * 80; ++y)
            for (int x = 0; x < 120; ++x)
                sheet.setPixelColor(x, y, QColor(40 + 40 * i, 40 + 40 * i, 40 + 40 * i));
    auto smoke = NS::make<NS::Image>(NS::Size{120, 400});
    smoke->addRepresentation(NS::make<NS::BitmapImageRep>(sheet));
    ASSERT_TRUE(smoke->setName(QStringLiteral("poof")));
    QImage blue(120, 80, QImage::Format_ARGB32_Premultiplied);
    blue.fill(Qt::blue);
    auto picture = NS::make<NS::Image>(NS::Size{120, 80});
    picture->addRepresentation(NS::make<NS::BitmapImageRep>(blue));
    popover->hidePopoverWithPoofAnimationUsingContentImage(picture);
    EXPECT_EQ(panel->frame(), QVPoofFrame(before, {120, 80}));
    EXPECT_FALSE(panel->parentWindow());
    EXPECT_TRUE(popover->isShown());
    const auto centre = [&] {
        const QImage out = panel->renderImage();
        return out.pixelColor(out.width() / 2, out.height() / 2);
    };
    EXPECT_EQ(centre(), QColor(Qt::blue)); // the picture first, no smoke yet
    // Half-way the smoke shows its last frame at full opacity over the picture.
    NS::Clock::advance(0.175);
    const QColor mid = centre();
    EXPECT_NEAR(mid.red(), 200, 2);
    EXPECT_NEAR(mid.blue(), 200, 2);
    EXPECT_GT(mid.alpha(), 250);
    settle(0.025);
    EXPECT_TRUE(popover->isShown());
    smoke->setName(QString());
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

// The columns of a render whose pixels are nearly opaque: where the frame (or its picture) is.
std::pair<int, int> opaqueColumns(const QImage& image)
{
    int first = image.width(), last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 200)
                first = std::min(first, x), last = std::max(last, x);
    return {first, last};
}

TEST_F(Popover, PopsUpScalingAboutItsArrowAndDrawsItsShadow)
{
    controller->setView(NS::make<Swatch>(NS::makeRect(0, 0, 200, 100)));
    popover->setContentViewController(controller);
    popover->showRelativeToRect(NS::ZeroRect, anchor, QVMinYEdge);
    auto panel = popover->popoverWindow();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->animationLayer());
    // The panel grows by 43 x 28 on each side meanwhile; the render covers the same area at every step.
    ASSERT_EQ(panel->frame().size, (NS::Size{370, 240}));

    // Rendered at points of the pop-up: growing from 0.01 past full size (1.15 at 0.2 s), settling at 1.
    struct Step {
        double at; // seconds since the show
        const char* name;
    } steps[] = {{0.1, "popover-popup-0.10"}, {0.2, "popover-popup-0.20"}, {0.3, "popover-popup-0.30"}};
    double now = 0;
    std::vector<int> widths;
    for (const auto& step : steps) {
        NS::Clock::advance(step.at - now);
        now = step.at;
        ASSERT_TRUE(panel->isAnimating()) << step.name;
        const QImage frame = panel->renderImage();
        const auto [first, last] = opaqueColumns(frame);
        widths.push_back(last - first + 1);
        EXPECT_TRUE(fwtest::matchesReferenceImage(frame, QString::fromLatin1(step.name)));
    }
    // Half-way through growing it is well below full size; at the overshoot wider than the frame (200 + arrow
    // margin), settled again at 200.
    EXPECT_LT(widths[0], 160);
    EXPECT_GT(widths[1], 220);
    EXPECT_NEAR(widths[2], 200, 2);

    // 0.25 s after settling the real views are back, at the real frame.
    NS::Clock::advance(0.3);
    runOnce();
    EXPECT_FALSE(panel->isAnimating());
    EXPECT_FALSE(panel->animationLayer());
    EXPECT_EQ(panel->frame().size, (NS::Size{284, 184}));
    const QImage settled = panel->renderImage();
    EXPECT_TRUE(fwtest::matchesReferenceImage(settled, QStringLiteral("popover-settled")));
    // The frame's shadow darkens the transparent margin below it (offset down, blur 30) and fades out
    // toward the panel's edge.
    const double s = panel->backingScaleFactor();
    const auto alphaAt = [&](double x, double y) { return qAlpha(settled.pixel(int(x * s), int((184 - y) * s))); };
    EXPECT_GT(alphaAt(142, 36), 10);
    EXPECT_GT(alphaAt(142, 36), alphaAt(142, 20));
    EXPECT_LT(alphaAt(142, 2), 8);
    EXPECT_GT(alphaAt(142, 92), 200); // the content
}

TEST_F(Popover, AnInterruptedPopUpRestoresAtOnce)
{
    popover->showRelativeToRect(NS::ZeroRect, anchor, QVMinYEdge);
    auto panel = popover->popoverWindow();
    ASSERT_TRUE(panel && panel->animationLayer());
    NS::Clock::advance(0.05);
    panel->animationLayer()->removeAllAnimations();
    NS::Clock::advance(0.001);
    runOnce();
    EXPECT_FALSE(panel->isAnimating());
    EXPECT_EQ(panel->frame().size, (NS::Size{284, 184}));
    EXPECT_EQ(delegate->log, (QStringList{"will show", "did show"}));
}

TEST_F(Popover, ScaleKeepsTheArrowTipInPlace)
{
    const NS::Size size{284, 184};
    struct Case {
        QVPopoverArrowDirection direction;
        NS::Point tip; // relative to the layer's centre
    } cases[] = {
        {QVPopoverArrowDirection::Up, {0, 92 - 30}},
        {QVPopoverArrowDirection::Down, {0, 30 - 92}},
        {QVPopoverArrowDirection::Left, {30 - 142, 0}},
        {QVPopoverArrowDirection::Right, {142 - 30, 0}},
    };
    for (const auto& c : cases)
        for (double scale : {0.01, 0.5, 1.15}) {
            const QTransform t = QVPopoverWindow::transformForScale(scale, size, c.direction).affine();
            const QPointF moved = t.map(QPointF(c.tip.x, c.tip.y));
            EXPECT_NEAR(moved.x(), c.tip.x, 1) << int(c.direction) << " " << scale;
            EXPECT_NEAR(moved.y(), c.tip.y, 1) << int(c.direction) << " " << scale;
        }
    EXPECT_TRUE(QVPopoverWindow::transformForScale(1, size, QVPopoverArrowDirection::Up).isIdentity());
}

TEST_F(Popover, DetachesIntoAFreeWindowKeptByItsController)
{
    struct Case {
        unsigned long edge;
        double offset;
        bool relative;
    } cases[] = {{QVMaxYEdge, 0, false}, {QVMaxYEdge, 50, true}, {QVMinYEdge, 20, false}, {QVMaxXEdge, 30, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edge * 1000 + c.offset);
        delegate->log.clear();
        delegate->detachInfo.clear();
        controller->setView(NS::make<NS::View>(NS::makeRect(0, 0, 200, 100)));
        popover->setContentViewController(controller);
        popover->showRelativeToRect(NS::ZeroRect, anchor, c.edge);
        settle();
        delegate->log.clear();
        NS::Weak<QVPopoverWindow> weakPanel = popover->popoverWindow();
        const NS::Rect before = weakPanel.lock()->frame();
        Ref<QVPopoverWindowController> keeper = popover->detachWithOffset(c.offset, c.relative);
        ASSERT_TRUE(keeper);
        auto panel = weakPanel.lock();
        ASSERT_TRUE(panel);
        EXPECT_EQ(keeper->window(), panel);
        EXPECT_EQ(keeper->contentViewController(), controller);
        EXPECT_EQ(panel->arrowDirection(), QVPopoverArrowDirection::None);
        EXPECT_TRUE(panel->isMovableByWindowBackground());
        EXPECT_FALSE(panel->parentWindow());
        EXPECT_FALSE(popover->isShown());
        EXPECT_FALSE(popover->popoverWindow());
        EXPECT_EQ(delegate->log, (QStringList{"will detach", "did detach"}));
        ASSERT_EQ(delegate->detachInfo.size(), 2);
        EXPECT_EQ(delegate->detachInfo[0].value(QVPopoverDetachedUsingMouseKey).toBool(), false);
        EXPECT_EQ(NS::unwrap<QVPopoverWindow>(delegate->detachInfo[0].value(QVPopoverWindowToDetachKey)), panel);
        EXPECT_EQ(NS::unwrap<QVPopoverWindowController>(delegate->detachInfo[1].value(QVPopoverDetachedWindowControllerKey)),
                  keeper);
        settle();
        NS::Rect expected = before;
        if (c.edge == QVMaxYEdge && c.relative)
            expected.origin.y = NSMaxY(window->frame()) + c.offset; // arrow was down: above the parent
        else if (c.edge == QVMinYEdge)
            expected.origin.y -= c.offset; // arrow was up: further down
        else if (c.edge == QVMaxXEdge)
            expected.origin.x = NSMaxX(window->frame()) + c.offset; // arrow was left: right of the parent
        EXPECT_EQ(panel->frame(), expected);
        // The free window stays while its controller does, and no more did-close arrives.
        panel = nullptr;
        EXPECT_TRUE(weakPanel.lock());
        EXPECT_FALSE(delegate->log.contains("did close"));
        keeper->close();
        keeper = nullptr;
    }
    EXPECT_FALSE(popover->detach()); // not shown: nothing to detach
}

TEST_F(Popover, DraggingThePanelByItsBackgroundDetachesIt)
{
    for (bool canDetach : {false, true}) {
        SCOPED_TRACE(canDetach);
        delegate->log.clear();
        delegate->detachInfo.clear();
        controller->setView(NS::make<NS::View>(NS::makeRect(0, 0, 200, 100)));
        popover->setContentViewController(controller);
        popover->setCanDetachUsingMouseDrag(canDetach);
        popover->showRelativeToRect(NS::ZeroRect, anchor, QVMinYEdge);
        settle();
        delegate->log.clear();
        Ref<QVPopoverWindow> panel = popover->popoverWindow();
        const NS::Rect start = panel->frame();
        // The parent window has the keys again: the press that makes the panel key starts the drag too.
        app->setKeyWindow(nullptr);
        ASSERT_FALSE(panel->isKeyWindow());
        // Down in the panel's margin, dragged 40 right and 30 down in screen terms, up: through the
        // application as the window system delivers them (window coordinates follow the moving window).
        const NS::Point grab{20, 20};
        const NS::Point onScreen{start.origin.x + grab.x, start.origin.y + grab.y};
        app->sendEvent(mouse(NS::EventType::LeftMouseDown, panel, grab.x, grab.y));
        for (int step = 1; step <= 4; ++step) {
            const NS::Point to{onScreen.x + 10 * step, onScreen.y - 7.5 * step};
            app->sendEvent(mouse(NS::EventType::LeftMouseDragged, panel, to.x - panel->frame().origin.x,
                                 to.y - panel->frame().origin.y));
        }
        app->sendEvent(mouse(NS::EventType::LeftMouseUp, panel, grab.x, grab.y));
        settle();
        if (!canDetach) {
            EXPECT_EQ(panel->frame(), start);
            EXPECT_TRUE(popover->isShown());
            EXPECT_TRUE(delegate->log.isEmpty());
            popover->close();
            settle();
            continue;
        }
        EXPECT_EQ(panel->frame().origin, (NS::Point{start.origin.x + 40, start.origin.y - 30}));
        EXPECT_FALSE(popover->isShown());
        EXPECT_FALSE(panel->parentWindow());
        EXPECT_EQ(delegate->log, (QStringList{"will detach", "did detach"}));
        ASSERT_EQ(delegate->detachInfo.size(), 2);
        EXPECT_TRUE(delegate->detachInfo[0].value(QVPopoverDetachedUsingMouseKey).toBool());
        auto keeper = NS::unwrap<QVPopoverWindowController>(delegate->detachInfo[1].value(QVPopoverDetachedWindowControllerKey));
        ASSERT_TRUE(keeper);
        EXPECT_EQ(keeper->window(), panel);
        keeper->close();
    }
}

TEST_F(Popover, NonactivatingPanelOnRequest)
{
    for (bool nonactivating : {false, true}) {
        SCOPED_TRACE(nonactivating);
        controller->setView(NS::make<NS::View>(NS::makeRect(0, 0, 200, 100)));
        popover->setContentViewController(controller);
        popover->setPopoverWindowNonactivating(nonactivating);
        popover->showRelativeToRect(NS::ZeroRect, anchor, QVMinYEdge);
        settle();
        auto panel = popover->popoverWindow();
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->isNonactivating(), nonactivating);
        EXPECT_EQ(bool(panel->styleMask() & NS::WindowStyleMaskNonactivatingPanel), nonactivating);
        QWidget* host = panel->qtWidget();
        ASSERT_TRUE(host);
        EXPECT_EQ(bool(host->windowFlags() & Qt::WindowDoesNotAcceptFocus), nonactivating);
        EXPECT_EQ(host->testAttribute(Qt::WA_ShowWithoutActivating), nonactivating);
        popover->close();
        settle();
    }
}

} // namespace
