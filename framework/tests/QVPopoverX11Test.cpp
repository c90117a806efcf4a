// Dragging a popover away by its background on a real X server: the pointer, driven by XTEST, presses in the
// panel's margin and moves; the window system's events reach the panel, which moves and leaves its popover as
// a free window.

#include "QVPopover.h"

#include "appkit/tests/AppKitTestSupport.h"
#include "appkit/View.h"
#include "appkit/ViewController.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

#include "testsupport/XServer.h"

// X11 last: its macros clash with Qt's names.
#include "testsupport/X11Clients.h"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using NS::Ref;

constexpr const char* kChildFlag = "FW_POPOVER_X11_CHILD";

class PopoverX11 : public fwtest::AppKitTest {};

TEST_F(PopoverX11, ChildPart)
{
    if (qEnvironmentVariableIsEmpty(kChildFlag))
        GTEST_SKIP() << "runs inside ADragByTheBackgroundDetachesThePanel";
    NS::Clock::useRealTime();
    auto window = NS::make<NS::Window>(NS::makeRect(100, 250, 400, 300), NS::WindowStyleMaskBorderless);
    auto anchor = NS::make<NS::View>(NS::makeRect(150, 200, 80, 24));
    window->contentView()->addSubview(anchor);
    window->makeKeyAndOrderFront(nullptr);
    auto controller = NS::make<NS::ViewController>();
    controller->setView(NS::make<NS::View>(NS::makeRect(0, 0, 200, 100)));
    auto popover = NS::make<QVPopover>();
    popover->setContentViewController(controller);
    popover->setCanDetachUsingMouseDrag(true);
    QVariantMap detached;
    auto token = NS::NotificationCenter::defaultCenter().addObserver(
        QVPopoverDidDetachNotification, popover.get(), [&](const NS::Notification& note) { detached = note.userInfo(); });
    popover->showRelativeToRect(NS::ZeroRect, anchor, QVMinYEdge);
    Ref<QVPopoverWindow> panel = popover->popoverWindow();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(fwtest::runMainLoopUntil([&] {
        QWidget* w = panel->qtWidget();
        return !panel->isAnimating() && w && w->windowHandle() && w->windowHandle()->isExposed();
    })) << "the panel did not pop up";
    const NS::Rect start = panel->frame();

    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    // 20 points in from the panel's bottom-left corner: its transparent margin.
    const QRect geometry = panel->qtWidget()->geometry();
    const QPoint grab = geometry.bottomLeft() + QPoint(20, -20);
    bool pressed = false, dragged = false;
    const auto filter = app->addEventFilter([&](const Ref<NS::Event>& e) {
        pressed = pressed || (e->type() == NS::EventType::LeftMouseDown && e->window() == panel);
        dragged = dragged || (e->type() == NS::EventType::LeftMouseDragged && e->window() == panel);
        return true; // only watching
    });
    XTestFakeMotionEvent(x, -1, grab.x(), grab.y(), 0);
    XTestFakeButtonEvent(x, 1, True, 0);
    XSync(x, False);
    ASSERT_TRUE(fwtest::runMainLoopUntil([&] { return pressed; })) << "the press did not reach the panel";
    for (int step = 1; step <= 8; ++step) {
        XTestFakeMotionEvent(x, -1, grab.x() + 6 * step, grab.y() + 4 * step, 0);
        XSync(x, False);
        fwtest::runMainLoopUntil([&] { return dragged; });
    }
    XTestFakeButtonEvent(x, 1, False, 0);
    XSync(x, False);
    ASSERT_TRUE(fwtest::runMainLoopUntil([&] { return !detached.isEmpty(); })) << "the drag did not detach the popover";
    app->removeEventFilter(filter);
    NS::NotificationCenter::defaultCenter().removeObserver(token);
    XCloseDisplay(x);

    EXPECT_TRUE(detached.value(QVPopoverDetachedUsingMouseKey).toBool());
    EXPECT_FALSE(popover->isShown());
    EXPECT_FALSE(panel->parentWindow());
    EXPECT_EQ(int(panel->arrowDirection()), 0) << "no arrow"; // (X11 defines None)
    // It went right and down (y runs up on screen) with the pointer.
    fwtest::runMainLoopUntil([&] { return panel->frame().origin.x > start.origin.x + 20; });
    EXPECT_GT(panel->frame().origin.x, start.origin.x + 20);
    EXPECT_LT(panel->frame().origin.y, start.origin.y - 10);
    auto keeper = NS::unwrap<QVPopoverWindowController>(detached.value(QVPopoverDetachedWindowControllerKey));
    ASSERT_TRUE(keeper);
    keeper->close();
}

TEST(PopoverOnX11, ADragByTheBackgroundDetachesThePanel)
{
    FW_RUN_X11_PART("PopoverX11.ChildPart", kChildFlag, "800x600x24");
}

} // namespace
