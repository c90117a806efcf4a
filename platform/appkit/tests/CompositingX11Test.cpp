// Whether the window system composites: never offscreen; on a real X server (Xvfb, in a child process) only
// while some client owns the compositing manager's selection of the screen, and no longer once it lets go.

#include "AppKitTestSupport.h"

#include "appkit/Compositing.h"
#include "testsupport/XServer.h"

#include <QGuiApplication>

// X11 last: its macros clash with Qt's names.
#include <X11/Xlib.h>

namespace {

constexpr const char* kChildFlag = "FW_COMPOSITING_X11_CHILD";

class CompositingTest : public fwtest::AppKitTest {};

TEST_F(CompositingTest, OffscreenWindowsAreNeverComposited)
{
    if (QGuiApplication::platformName() != u"offscreen")
        GTEST_SKIP() << "runs on the offscreen platform";
    EXPECT_FALSE(NS::windowSystemComposites());
    NS::setWindowSystemCompositesForTesting(true);
    EXPECT_TRUE(NS::windowSystemComposites());
    NS::setWindowSystemCompositesForTesting(std::nullopt);
    EXPECT_FALSE(NS::windowSystemComposites());
}

TEST_F(CompositingTest, ChildPart)
{
    if (qEnvironmentVariableIsEmpty(kChildFlag))
        GTEST_SKIP() << "runs inside AnX11ScreenCompositesWhileItsSelectionIsOwned";
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb");
    EXPECT_FALSE(NS::windowSystemComposites()) << "a bare Xvfb has no compositing manager";

    // Another client takes the selection, as a compositing manager does when it starts.
    Display* manager = XOpenDisplay(nullptr);
    ASSERT_NE(manager, nullptr);
    const ::Window owner = XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(manager));
    const Atom selection = XInternAtom(manager, name.constData(), False);
    XSetSelectionOwner(manager, selection, owner, CurrentTime);
    XSync(manager, False);
    EXPECT_TRUE(NS::windowSystemComposites());

    // The selection of another screen number does not count.
    XSetSelectionOwner(manager, selection, None, CurrentTime);
    XSetSelectionOwner(manager, XInternAtom(manager, "_NET_WM_CM_S7", False), owner, CurrentTime);
    XSync(manager, False);
    EXPECT_FALSE(NS::windowSystemComposites());

    // The manager ends: its selection goes with its connection.
    XSetSelectionOwner(manager, selection, owner, CurrentTime);
    XSync(manager, False);
    ASSERT_TRUE(NS::windowSystemComposites());
    XCloseDisplay(manager);
    EXPECT_FALSE(NS::windowSystemComposites());
}

TEST_F(CompositingTest, AnX11ScreenCompositesWhileItsSelectionIsOwned)
{
    FW_RUN_X11_PART("CompositingTest.ChildPart", kChildFlag, "640x480x24");
}

} // namespace
