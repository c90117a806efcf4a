// The application's activation on a real X server (Xvfb, in a child process): when a window of another X client
// takes the input focus, the application resigns active: its key and main windows resign, the resign
// notifications are posted in order, panels that hide on deactivation are hidden and transient popovers close.
// Giving the focus back to one of its windows makes it active again with that window key.

#include "AppKitTestSupport.h"

#include "appkit/Panel.h"
#include "appkit/Popover.h"
#include "appkit/View.h"
#include "appkit/ViewController.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "testsupport/XServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <csignal>
#include <functional>

// X11 last: its macros clash with Qt's names.
#include "testsupport/X11Clients.h"
#include <X11/Xlib.h>

namespace {

using namespace NS;

constexpr const char* kChildFlag = "FW_ACTIVATION_X11_CHILD";

class ActivationX11Test : public fwtest::AppKitTest {};

TEST_F(ActivationX11Test, ChildPart)
{
    if (qEnvironmentVariableIsEmpty(kChildFlag))
        GTEST_SKIP() << "runs inside FocusOnAnotherProgramsWindowDeactivatesTheApplication";
    Clock::useRealTime(); // the window system's events run on real time here
    app->finishLaunching();
    ASSERT_TRUE(app->isActive());
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);

    auto window = make<NS::Window>(makeRect(40, 200, 300, 200), WindowStyleMaskTitled);
    auto anchor = make<View>(makeRect(20, 20, 40, 20));
    window->contentView()->addSubview(anchor);
    window->makeKeyAndOrderFront(nullptr);
    auto hiding = make<Panel>(makeRect(360, 250, 150, 100), WindowStyleMaskTitled); // hides on deactivation
    hiding->orderFront(nullptr);
    auto staying = make<Panel>(makeRect(360, 100, 150, 100), WindowStyleMaskTitled);
    staying->setHidesOnDeactivate(false);
    staying->orderFront(nullptr);
    auto popover = [&](PopoverBehavior behavior) {
        auto controller = make<ViewController>();
        controller->setView(make<View>(makeRect(0, 0, 80, 40)));
        auto p = make<Popover>();
        p->setContentViewController(controller);
        p->setBehavior(behavior);
        p->showRelativeToRect(ZeroRect, anchor.get(), RectEdge::MaxY);
        return p;
    };
    auto transient = popover(PopoverBehavior::Transient);
    auto applicationDefined = popover(PopoverBehavior::ApplicationDefined);
    QWidget* widget = window->qtWidget();
    ASSERT_TRUE(widget);
    ASSERT_TRUE(fwtest::focusOwnWindow(x, widget))
        << "our window never got the focus";
    ASSERT_TRUE(app->isActive());
    ASSERT_TRUE(window->isKeyWindow());
    ASSERT_TRUE(window->isMainWindow());

    QStringList seen;
    std::vector<NotificationCenter::Token> tokens;
    for (const QString& name : {ApplicationWillResignActiveNotification, ApplicationDidResignActiveNotification,
                                ApplicationWillBecomeActiveNotification, ApplicationDidBecomeActiveNotification,
                                WindowDidResignKeyNotification, WindowDidBecomeKeyNotification,
                                WindowDidResignMainNotification, WindowDidBecomeMainNotification})
        tokens.push_back(NotificationCenter::defaultCenter().addObserver(name, nullptr, [&](const Notification& n) {
            if (n.object().get() == app.get() || n.object().get() == window.get())
                seen.append(n.name());
        }));

    // Another program's window takes the focus.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const ::Window foreign = fwtest::focusForeignWindow(other);
    ASSERT_TRUE(fwtest::runMainLoopUntil([&] { return !app->isActive(); })) << "the application never noticed it lost the focus";
    EXPECT_EQ(seen, (QStringList{ApplicationWillResignActiveNotification, WindowDidResignKeyNotification,
                                 WindowDidResignMainNotification, ApplicationDidResignActiveNotification}));
    EXPECT_EQ(app->keyWindow(), nullptr);
    EXPECT_EQ(app->mainWindow(), nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(hiding->isVisible()) << "a panel that hides on deactivation is hidden";
    EXPECT_TRUE(staying->isVisible()) << "one that does not stays";
    EXPECT_FALSE(transient->isShown()) << "a transient popover closes";
    EXPECT_TRUE(applicationDefined->isShown());
    ASSERT_TRUE(applicationDefined->panel());
    EXPECT_TRUE(applicationDefined->panel()->isVisible()) << "a popover's panel does not hide on deactivation";

    // Back to our window: active again, with it key and main and the hidden panel back.
    seen.clear();
    XSetInputFocus(x, ::Window(widget->winId()), RevertToParent, CurrentTime);
    XSync(x, False);
    ASSERT_TRUE(fwtest::runMainLoopUntil([&] { return app->isActive() && window->isKeyWindow(); }));
    EXPECT_TRUE(window->isMainWindow());
    EXPECT_TRUE(hiding->isVisible());
    EXPECT_EQ(seen.mid(0, 2), (QStringList{ApplicationWillBecomeActiveNotification, WindowDidBecomeKeyNotification}));
    EXPECT_TRUE(seen.contains(ApplicationDidBecomeActiveNotification));
    EXPECT_EQ(seen.count(WindowDidBecomeKeyNotification), 1) << seen.join(u',').toStdString();

    for (const auto& token : tokens)
        NotificationCenter::defaultCenter().removeObserver(token);
    applicationDefined->close();
    XDestroyWindow(other, foreign);
    XCloseDisplay(other);
    XCloseDisplay(x);
}

TEST_F(ActivationX11Test, FocusOnAnotherProgramsWindowDeactivatesTheApplication)
{
    FW_RUN_X11_PART("ActivationX11Test.ChildPart", kChildFlag, "640x480x24");
}

constexpr const char* kSheetChildFlag = "FW_ACTIVATION_X11_SHEET_CHILD";

// Turns the main run loop for `ms` milliseconds on the real clock: whatever the window system still sends arrives.
void runLoopFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        RunLoop::main()->runMode(DefaultRunLoopMode, Date::dateWithTimeIntervalSinceNow(0.02));
}

TEST_F(ActivationX11Test, SheetChildPart)
{
    if (qEnvironmentVariableIsEmpty(kSheetChildFlag))
        GTEST_SKIP() << "runs inside TheWindowSystemsActivationOfAWindowWithASheetMakesTheSheetKey";
    Clock::useRealTime();
    app->finishLaunching();
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    auto window = make<NS::Window>(makeRect(40, 100, 400, 300), WindowStyleMaskTitled);
    window->makeKeyAndOrderFront(nullptr);
    auto sheet = make<NS::Window>(makeRect(0, 0, 200, 120), WindowStyleMaskTitled);
    window->beginSheet(sheet, [](ModalResponse) {});
    ASSERT_TRUE(fwtest::runMainLoopUntil([&] { return sheet->isKeyWindow(); }));
    int keyChanges = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(WindowDidBecomeKeyNotification, nullptr,
                                                                     [&](const Notification&) { ++keyChanges; });
    // The window manager (or a click on the window's own part) activates the window under the sheet.
    XSetInputFocus(x, ::Window(window->qtWidget()->winId()), RevertToParent, CurrentTime);
    XSync(x, False);
    // The program hears of it (the sheet may ask for the focus back at once; without a window manager the
    // server may refuse that request, made with the program's older time, so the focus is not checked).
    ASSERT_TRUE(fwtest::runMainLoopUntil([&] {
        QWindow* focus = QGuiApplication::focusWindow();
        return focus && (focus == window->qtWidget()->windowHandle() || focus == sheet->qtWidget()->windowHandle());
    })) << "the activation never reached the program";
    runLoopFor(300);
    // Settled: more turns of the loop change nothing.
    const int settled = keyChanges;
    runLoopFor(300);
    EXPECT_TRUE(sheet->isKeyWindow()) << "the window under the sheet took the keyboard";
    EXPECT_TRUE(window->isMainWindow());
    EXPECT_EQ(keyChanges, settled) << "the key passes to and fro";
    NotificationCenter::defaultCenter().removeObserver(token);
    window->endSheet(sheet);
    XCloseDisplay(x);
}

TEST_F(ActivationX11Test, TheWindowSystemsActivationOfAWindowWithASheetMakesTheSheetKey)
{
    FW_RUN_X11_PART("ActivationX11Test.SheetChildPart", kSheetChildFlag, "640x480x24");
}

constexpr const char* kTwoChildFlag = "FW_ACTIVATION_X11_TWO_CHILD";

// Two of our windows given the focus in quick turn (the person clicks one while the program opens the other):
// each becomes key as the window system reports it, and then the focus stays where the last one put it.
TEST_F(ActivationX11Test, TwoWindowsChildPart)
{
    if (qEnvironmentVariableIsEmpty(kTwoChildFlag))
        GTEST_SKIP() << "runs inside TwoActivationsInFlightSettleOnTheLast";
    Clock::useRealTime();
    app->finishLaunching();
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    auto first = make<NS::Window>(makeRect(20, 100, 250, 200), WindowStyleMaskTitled);
    auto second = make<NS::Window>(makeRect(320, 100, 250, 200), WindowStyleMaskTitled);
    first->makeKeyAndOrderFront(nullptr);
    second->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(fwtest::focusOwnWindow(x, second->qtWidget()));
    int keyChanges = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(WindowDidBecomeKeyNotification, nullptr,
                                                                     [&](const Notification&) { ++keyChanges; });
    XSetInputFocus(x, ::Window(first->qtWidget()->winId()), RevertToParent, CurrentTime);
    XSetInputFocus(x, ::Window(second->qtWidget()->winId()), RevertToParent, CurrentTime);
    XSync(x, False);
    runLoopFor(500);
    const int settled = keyChanges;
    runLoopFor(300);
    EXPECT_EQ(keyChanges, settled) << "the two windows go on taking the focus in turn";
    EXPECT_LE(keyChanges, 4);
    EXPECT_TRUE(second->isKeyWindow());
    NotificationCenter::defaultCenter().removeObserver(token);
    XCloseDisplay(x);
}

TEST_F(ActivationX11Test, TwoActivationsInFlightSettleOnTheLast)
{
    FW_RUN_X11_PART("ActivationX11Test.TwoWindowsChildPart", kTwoChildFlag, "640x480x24");
}

} // namespace
