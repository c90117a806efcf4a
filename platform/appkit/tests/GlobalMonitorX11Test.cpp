// Global monitors on a real X server (Xvfb, in a child process): keys typed while none of the application's
// windows has the focus and clicks outside its windows reach them, with the platform's key code and the
// screen location; a click into one of its windows does not.

#include "AppKitTestSupport.h"

#include "appkit/KeyCodes.h"
#include "appkit/Screen.h"
#include "testsupport/XServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <csignal>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace NS;

constexpr const char* kChildFlag = "FW_GLOBAL_MONITOR_X11_CHILD";

class GlobalMonitorX11Test : public fwtest::AppKitTest {};

TEST_F(GlobalMonitorX11Test, ChildPart)
{
    if (qEnvironmentVariableIsEmpty(kChildFlag))
        GTEST_SKIP() << "runs inside KeysAndClicksOutsideOurWindowsReachGlobalMonitors";
    Clock::useRealTime();
    std::vector<Ref<Event>> seen;
    const auto id = app->addGlobalMonitorForEventsMatchingMask(
        EventMaskBits::KeyDown | EventMaskBits::LeftMouseDown | EventMaskBits::RightMouseUp,
        [&](const Ref<Event>& e) { seen.push_back(e); });
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    auto settle = [&](size_t count) {
        XSync(x, False);
        QElapsedTimer t;
        t.start();
        while (seen.size() < count && t.elapsed() < 3000)
            RunLoop::main()->runMode(DefaultRunLoopMode, Date::dateWithTimeIntervalSinceNow(0.05));
    };
    const unsigned keyA = XKeysymToKeycode(x, XK_a), shift = XKeysymToKeycode(x, XK_Shift_L);
    XTestFakeKeyEvent(x, shift, True, 0);
    XTestFakeKeyEvent(x, keyA, True, 0);
    XTestFakeKeyEvent(x, keyA, False, 0);
    XTestFakeKeyEvent(x, shift, False, 0);
    XTestFakeMotionEvent(x, -1, 30, 20, 0);
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 0);
    XTestFakeButtonEvent(x, 4, True, 0); // the wheel
    XTestFakeButtonEvent(x, 4, False, 0);
    XTestFakeButtonEvent(x, 3, True, 0);
    XTestFakeButtonEvent(x, 3, False, 0);
    settle(3);
    // A down (Shift is a flags change, the key-ups are not asked for), left down, right up; not the wheel.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0]->type(), EventType::KeyDown);
    EXPECT_EQ(seen[0]->keyCode(), KeyCode::ANSI_A);
    EXPECT_EQ(seen[0]->charactersIgnoringModifiers(), QStringLiteral("a"));
    EXPECT_EQ(seen[0]->characters(), QStringLiteral("A"));
    EXPECT_TRUE(seen[0]->modifierFlags() & EventModifierFlagShift) << "Shift was held when A went down";
    EXPECT_EQ(seen[0]->window(), nullptr);
    EXPECT_EQ(seen[1]->type(), EventType::LeftMouseDown);
    EXPECT_FALSE(seen[1]->modifierFlags() & EventModifierFlagShift) << "and released before the click";
    EXPECT_EQ(seen[1]->locationInWindow(), makePoint(30, NS::Screen::primaryHeight() - 20)) << "screen coordinates";
    EXPECT_EQ(seen[2]->type(), EventType::RightMouseUp);

    // A click into one of our windows is the window's own event.
    auto window = make<NS::Window>(makeRect(100, 100, 200, 120), WindowStyleMaskBorderless);
    window->orderFront(nullptr);
    QWidget* widget = window->qtWidget();
    QElapsedTimer timer;
    timer.start();
    while (!(widget->windowHandle() && widget->windowHandle()->isExposed()) && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    bool localUp = false;
    const auto filter = app->addEventFilter([&](const Ref<Event>& e) {
        localUp = localUp || e->type() == EventType::LeftMouseUp;
        return true;
    });
    seen.clear();
    const QRect g = widget->geometry();
    XTestFakeMotionEvent(x, -1, g.x() + 20, g.y() + 20, 0);
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 0);
    XSync(x, False);
    timer.restart();
    while (!localUp && timer.elapsed() < 3000)
        RunLoop::main()->runMode(DefaultRunLoopMode, Date::dateWithTimeIntervalSinceNow(0.05));
    ASSERT_TRUE(localUp) << "the window got its click";
    // The raw events were written to our connection before the window's: one more pass reads them.
    RunLoop::main()->runMode(DefaultRunLoopMode, Date::distantPast());
    XTestFakeMotionEvent(x, -1, 5, 5, 0);
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 0);
    settle(1);
    ASSERT_EQ(seen.size(), 1u) << "only the click outside";
    EXPECT_EQ(seen[0]->locationInWindow(), makePoint(5, NS::Screen::primaryHeight() - 5));
    app->removeEventFilter(filter);
    app->removeMonitor(id);
    XCloseDisplay(x);
}

TEST_F(GlobalMonitorX11Test, KeysAndClicksOutsideOurWindowsReachGlobalMonitors)
{
    FW_RUN_X11_PART("GlobalMonitorX11Test.ChildPart", kChildFlag, "640x480x24");
}

} // namespace
