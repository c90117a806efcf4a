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

} // namespace
