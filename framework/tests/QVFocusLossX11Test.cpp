// What the widgets do when the user switches to another program, on a real X server (Xvfb, in a child
// process; a window of another X client takes the input focus): a transient popover closes while an
// application-defined one stays on screen, a hot-key field stops recording without storing anything, and
// the wide header's title and band look inactive.

#include "QVHotKeyTextField.h"
#include "QVHotKeyTextView.h"
#include "QVPopover.h"
#include "QVWideWindowHeader.h"

#include "appkit/TextField.h"
#include "appkit/ViewController.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/Bundle.h"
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

constexpr const char* kChildFlag = "QV_FOCUS_LOSS_X11_CHILD";

class FocusLossX11 : public fwtest::AppKitTest {};

TEST_F(FocusLossX11, ChildPart)
{
    if (qEnvironmentVariableIsEmpty(kChildFlag))
        GTEST_SKIP() << "runs inside SwitchingToAnotherProgramChangesTheWidgetsState";
    NS::Clock::useRealTime(); // the window system's events run on real time here
    app->finishLaunching();
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(QStringLiteral(FW_TEST_DATA_DIR "/../../Resources"))); // key names
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);

    auto window = NS::make<NS::Window>(NS::makeRect(40, 150, 360, 240), NS::WindowStyleMaskTitled);
    auto header = NS::make<QVWideWindowHeader>(NS::makeRect(0, 200, 360, 40));
    auto title = NS::TextField::labelWithString(QStringLiteral("Connection Alert"));
    header->setTitleTextField(title);
    header->addSubview(title);
    auto field = NS::make<QVHotKeyTextField>(NS::makeRect(20, 20, 200, 22));
    field->setEditable(true);
    field->awakeFromNib();
    field->setObjectValue(QStringLiteral("256@49"));
    auto anchor = NS::make<NS::View>(NS::makeRect(260, 100, 40, 20));
    for (const auto& v : {NS::Ref<NS::View>(header), NS::Ref<NS::View>(field), anchor})
        window->contentView()->addSubview(v);
    window->makeKeyAndOrderFront(nullptr);
    auto popover = [&](QVPopoverBehavior behavior) {
        auto controller = NS::make<NS::ViewController>();
        controller->setView(NS::make<NS::View>(NS::makeRect(0, 0, 80, 40)));
        auto p = NS::make<QVPopover>();
        p->setContentViewController(controller);
        p->setBehavior(behavior);
        p->setMakePopoverWindowKeyWindow(false); // the field keeps recording in the window
        p->showRelativeToRect(NS::ZeroRect, anchor, 1);
        return p;
    };
    auto transient = popover(QVPopoverBehavior::Transient);
    auto applicationDefined = popover(QVPopoverBehavior::ApplicationDefined);

    QWidget* widget = window->qtWidget();
    ASSERT_TRUE(widget);
    ASSERT_TRUE(fwtest::focusOwnWindow(x, widget));
    ASSERT_TRUE(app->isActive() && window->isKeyWindow());
    window->makeFirstResponder(field);
    const auto recording = [&] {
        auto editor = std::dynamic_pointer_cast<QVHotKeyTextView>(window->firstResponder());
        return editor && editor->delegate() == field;
    };
    ASSERT_TRUE(recording());
    ASSERT_TRUE(header->titleLooksActive());
    ASSERT_TRUE(header->drawsActive());
    ASSERT_TRUE(transient->isShown() && applicationDefined->isShown());

    // Another program's window takes the focus.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const ::Window foreign = fwtest::focusForeignWindow(other);
    ASSERT_TRUE(fwtest::runMainLoopUntil([&] { return !app->isActive(); })) << "the application never noticed it lost the focus";

    EXPECT_FALSE(recording()) << "the hot-key field stops recording";
    EXPECT_EQ(field->objectValue().toString(), QStringLiteral("256@49"));
    EXPECT_FALSE(header->titleLooksActive());
    EXPECT_FALSE(header->drawsActive());
    EXPECT_TRUE(fwtest::runMainLoopUntil([&] { return !transient->isShown(); })) << "a transient popover closes";
    EXPECT_TRUE(applicationDefined->isShown());
    ASSERT_TRUE(applicationDefined->popoverWindow());
    EXPECT_TRUE(applicationDefined->popoverWindow()->isVisible()) << "a popover's panel does not hide on deactivation";

    applicationDefined->close();
    XDestroyWindow(other, foreign);
    XCloseDisplay(other);
    XCloseDisplay(x);
    NS::Bundle::setMainBundle(nullptr);
}

TEST(FocusLossX11Run, SwitchingToAnotherProgramChangesTheWidgetsState)
{
    FW_RUN_X11_PART("FocusLossX11.ChildPart", kChildFlag, "640x480x24");
}

} // namespace
