// Input protection of the programs' windows: keyboard events that were not typed are dropped and reported
// while GUI scripting is not allowed, the accessibility gate follows the preference, a later change of
// AllowScriptingAdditions makes the program quit, and text views lose their dictionary look-up. Under a
// real X server (Xvfb, in a child process) a key faked through XTEST and one sent with XSendEvent are
// dropped and reported, and pass once GUI scripting is allowed.

#include "FakeDaemonSession.h"
#include "FWAccessibilityGuard.h"
#include "FWApplication.h"
#include "FWDaemonProxy.h"
#include "FWDisableDictionaryLookUp.h"
#include "FWScriptingAdditionUserDefaultsObserver.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "appkit/AccessibilityGate.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/TextView.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Perform.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "testsupport/XServer.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr const char* kChildFlag = "FW_INPUT_PROTECTION_X11_CHILD";
int g_terminations = 0;

class InputProtectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!NS::Application::sharedApplicationIfExists())
            NS::Application::setSharedApplication(NS::make<FWApplication>());
        app = NS::Application::sharedApplication();
        ASSERT_TRUE(std::dynamic_pointer_cast<FWApplication>(app)) << "the test's application is ours";
        // Quitting is counted, never done.
        app->setTerminationHandler([] { ++g_terminations; });
        NS::Clock::useVirtualTime();
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("UseNSUserDefaults"));
        session = NS::make<FakeDaemonSession>();
        session->defaults = {{FWAllowGUIScripting, false}, {FWAllowScriptingAdditions, false}};
        FWSetDaemonProxyForTesting(session);
        defaults = FWUserDefaults::sharedInstance();
        defaults->resetForTesting();
        defaults->setBool(false, FWAllowGUIScripting);
        passFilter = app->addEventFilter([this](const NS::Ref<NS::Event>& e) {
            passed.push_back(e);
            return false; // seen is enough; nothing needs to handle it
        });
        ignoredToken = NS::NotificationCenter::defaultCenter().addObserver(
            FWApplicationDidIgnoreSimulatedKeyboardEventNotification, nullptr,
            [this](const NS::Notification& n) {
                EXPECT_EQ(n.object().get(), app.get());
                ignored.push_back(n.userInfo());
            });
    }
    void TearDown() override
    {
        NS::NotificationCenter::defaultCenter().removeObserver(ignoredToken);
        app->removeEventFilter(passFilter);
        for (auto& w : app->windows())
            w->orderOut(nullptr);
        NS::cancelPreviousPerformRequests(defaults.get());
        FWResetDaemonProxyForTesting();
        NS::Clock::useRealTime();
    }
    static NS::Ref<NS::Event> event(NS::EventType type, bool windowSystem, NS::EventSourceState state, qint64 pid = 0)
    {
        NS::Event::Fields f;
        f.type = type;
        f.characters = f.charactersIgnoringModifiers = QStringLiteral("y");
        f.keyCode = 16;
        f.hasWindowSystemOrigin = windowSystem;
        f.sourceState = state;
        f.sourceProcessID = pid;
        return NS::Event::make(f);
    }

    NS::Ref<NS::Application> app;
    NS::Ref<FakeDaemonSession> session;
    NS::Ref<FWUserDefaults> defaults;
    NS::Application::ObserverId passFilter = 0;
    NS::NotificationCenter::Token ignoredToken;
    std::vector<NS::Ref<NS::Event>> passed;
    std::vector<QVariantMap> ignored;
};

TEST_F(InputProtectionTest, KeysThatWereNotTypedAreDroppedAndReported)
{
    using T = NS::EventType;
    using S = NS::EventSourceState;
    const qint64 self = getpid();
    struct Case {
        const char* what;
        NS::Ref<NS::Event> event;
        bool dropped;
    };
    const Case cases[] = {
        {"a faked key-down from a known process", event(T::KeyDown, true, S::Private, self), true},
        {"a faked key-up from an unknown process", event(T::KeyUp, true, S::Private), true},
        {"a key of the combined session state", event(T::KeyDown, true, S::CombinedSession), true},
        {"a key typed on the keyboard", event(T::KeyDown, true, S::HIDSystem), false},
        {"a key made inside the program", event(T::KeyDown, false, S::Private), false},
        {"a faked mouse click", event(T::LeftMouseDown, true, S::Private), false},
        {"a faked modifier change", event(T::FlagsChanged, true, S::Private), false},
    };
    for (const Case& c : cases) {
        passed.clear();
        ignored.clear();
        app->sendEvent(c.event);
        EXPECT_EQ(ignored.size(), c.dropped ? 1u : 0u) << c.what;
        EXPECT_EQ(passed.size(), c.dropped ? 0u : 1u) << c.what;
    }

    ignored.clear();
    app->sendEvent(cases[0].event);
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(NS::unwrap<NS::Event>(ignored[0].value(QStringLiteral("event"))), cases[0].event);
    EXPECT_EQ(ignored[0].value(QStringLiteral("sourcePID")).toLongLong(), self);
    EXPECT_EQ(ignored[0].value(QStringLiteral("sourceProcessPath")).toString(),
              QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    ignored.clear();
    app->sendEvent(cases[1].event);
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_FALSE(ignored[0].contains(QStringLiteral("sourcePID"))) << "no sender named: none reported";
    EXPECT_FALSE(ignored[0].contains(QStringLiteral("sourceProcessPath")));
}

TEST_F(InputProtectionTest, AllowingGUIScriptingLetsFakedKeysThroughWithoutARestart)
{
    const auto faked = event(NS::EventType::KeyDown, true, NS::EventSourceState::Private);
    EXPECT_FALSE(FWGUIScriptingAllowed());
    defaults->setBool(true, FWAllowGUIScripting);
    EXPECT_TRUE(FWGUIScriptingAllowed());
    app->sendEvent(faked);
    EXPECT_EQ(passed.size(), 1u);
    EXPECT_TRUE(ignored.empty());
    defaults->setBool(false, FWAllowGUIScripting);
    app->sendEvent(faked);
    EXPECT_EQ(passed.size(), 1u);
    EXPECT_EQ(ignored.size(), 1u);
}

TEST_F(InputProtectionTest, AccessibilityFollowsThePreference)
{
    auto window = NS::make<NS::Window>(NS::makeRect(0, 0, 160, 90), NS::WindowStyleMaskTitled);
    window->setTitle(QStringLiteral("Alert"));
    window->orderFront(nullptr);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(window->qtWidget());
    ASSERT_NE(element, nullptr);
    EXPECT_FALSE(NS::accessibilityAllowed());
    EXPECT_TRUE(element->text(QAccessible::Name).isEmpty());
    EXPECT_TRUE(element->state().invisible);
    EXPECT_TRUE(element->actionInterface()->actionNames().isEmpty());
    defaults->setBool(true, FWAllowGUIScripting);
    EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("Alert"));
    EXPECT_FALSE(element->actionInterface()->actionNames().isEmpty());
}

TEST_F(InputProtectionTest, ALaterChangeOfScriptingAdditionsQuitsTheProgram)
{
    app->finishLaunching();
    ASSERT_TRUE(detail::FWScriptingAdditionUserDefaultsObserver::exists());
    auto& observer = detail::FWScriptingAdditionUserDefaultsObserver::shared();
    const int before = g_terminations;
    defaults->setBool(true, FWAllowScriptingAdditions);
    EXPECT_TRUE(observer.allowed());
    EXPECT_EQ(g_terminations, before + 1) << "this test program is not the configuration app";
    defaults->setBool(false, FWAllowScriptingAdditions);
    EXPECT_FALSE(observer.allowed());
    EXPECT_EQ(g_terminations, before + 2);
}

class LookUpDelegate : public NS::Object, public NS::TextViewDelegate {
    NS_OBJECT(LookUpDelegate, NS::Object)
public:
    std::optional<NS::Ref<NS::Menu>> menuForEvent(NS::TextView*, const NS::Ref<NS::Menu>& menu,
                                                  const NS::Ref<NS::Event>&, quint64) override
    {
        menu->insertItemWithTitle(QStringLiteral("Look Up"), QLatin1String(FWLookUpDefiniteRangeAction), QString(), 0);
        menu->addItemWithTitle(QStringLiteral("Look Up Word"), QLatin1String(FWLookUpIndefiniteRangeAction), QString());
        menu->addItemWithTitle(QStringLiteral("Speak"), QStringLiteral("startSpeaking:"), QString());
        return menu;
    }
};
NS_DEFINE_CLASS(LookUpDelegate, 0)

TEST_F(InputProtectionTest, TextViewsOfferNoDictionaryLookUp)
{
    auto text = NS::make<NS::TextView>(NS::makeRect(0, 0, 100, 40));
    auto delegate = NS::make<LookUpDelegate>();
    text->setDelegate(delegate);
    QStringList actions;
    const auto menu = text->menuForEvent(nullptr);
    for (const auto& item : menu->itemArray())
        actions.append(item->isSeparatorItem() ? QStringLiteral("-") : item->action());
    EXPECT_EQ(actions, (QStringList{QStringLiteral("cut:"), QStringLiteral("copy:"), QStringLiteral("paste:"),
                                    QStringLiteral("-"), QStringLiteral("selectAll:"), QStringLiteral("startSpeaking:")}));
}

TEST(InputProtectionPaths, ProcessPathsAreReadOrEmpty)
{
    EXPECT_EQ(FWProcessExecutablePath(getpid()), QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    EXPECT_TRUE(FWProcessExecutablePath(0).isEmpty());
    EXPECT_TRUE(FWProcessExecutablePath(-5).isEmpty());
    EXPECT_TRUE(FWProcessExecutablePath(0x7FFFFFF0).isEmpty()) << "no such process";
}

// --- Under a real X server -----------------------------------------------------------------------------------

// The part that runs on the X server, in a child process.
TEST_F(InputProtectionTest, X11ChildPart)
{
    if (qEnvironmentVariableIsEmpty(kChildFlag))
        GTEST_SKIP() << "runs inside FakedKeysOnAnXServerAreDroppedAndReported";
    NS::Clock::useRealTime(); // the window system's events run on real time here
    auto window = NS::make<NS::Window>(NS::makeRect(40, 40, 200, 120), NS::WindowStyleMaskTitled);
    window->orderFront(nullptr);
    window->makeKeyWindow();
    QWidget* widget = window->qtWidget();
    ASSERT_TRUE(widget);
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    QElapsedTimer timer;
    timer.start();
    while (!(widget->windowHandle() && widget->windowHandle()->isExposed()) && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(widget->windowHandle()->isExposed());
    XSetInputFocus(x, Window(widget->winId()), RevertToParent, CurrentTime);
    XSync(x, False);
    while (QGuiApplication::focusWindow() != widget->windowHandle() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(QGuiApplication::focusWindow(), widget->windowHandle()) << "the window never got the focus";

    // Runs the loop until `count` key events were dropped or passed, or 5 s went by.
    auto waitFor = [&](size_t count) {
        QElapsedTimer t;
        t.start();
        while (ignored.size() + passed.size() < count && t.elapsed() < 5000)
            NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::dateWithTimeIntervalSinceNow(0.05));
    };
    const unsigned keyA = XKeysymToKeycode(x, XK_a), keyB = XKeysymToKeycode(x, XK_b);
    XTestFakeKeyEvent(x, keyA, True, 0);
    XTestFakeKeyEvent(x, keyA, False, 0);
    XSync(x, False);
    waitFor(2);
    EXPECT_TRUE(passed.empty());
    ASSERT_EQ(ignored.size(), 2u) << "the faked press and release are dropped and reported";
    for (const QVariantMap& info : ignored) {
        const auto e = NS::unwrap<NS::Event>(info.value(QStringLiteral("event")));
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->isKeyEvent());
        EXPECT_EQ(e->sourceState(), NS::EventSourceState::Private);
        EXPECT_TRUE(e->sourceDeviceName().contains(QStringLiteral("XTEST"))) << e->sourceDeviceName().toStdString();
        EXPECT_FALSE(e->wasSentByClient());
        EXPECT_FALSE(info.contains(QStringLiteral("sourcePID"))) << "the X server does not name the sender";
    }

    ignored.clear();
    XKeyEvent sent{};
    sent.type = KeyPress;
    sent.display = x;
    sent.window = Window(widget->winId());
    sent.root = DefaultRootWindow(x);
    sent.time = CurrentTime;
    sent.keycode = keyB;
    sent.same_screen = True;
    XSendEvent(x, sent.window, True, KeyPressMask, reinterpret_cast<XEvent*>(&sent));
    XSync(x, False);
    waitFor(1);
    ASSERT_EQ(ignored.size(), 1u) << "a key sent by another client is dropped";
    EXPECT_TRUE(NS::unwrap<NS::Event>(ignored[0].value(QStringLiteral("event")))->wasSentByClient());
    EXPECT_TRUE(passed.empty());

    ignored.clear();
    defaults->setBool(true, FWAllowGUIScripting);
    XTestFakeKeyEvent(x, keyA, True, 0);
    XTestFakeKeyEvent(x, keyA, False, 0);
    XSync(x, False);
    waitFor(2);
    EXPECT_TRUE(ignored.empty());
    ASSERT_EQ(passed.size(), 2u) << "with GUI scripting allowed the faked keys are handled";
    EXPECT_EQ(passed[0]->type(), NS::EventType::KeyDown);
    EXPECT_EQ(passed[0]->characters(), QStringLiteral("a"));
    XCloseDisplay(x);
}

TEST(InputProtectionX11, FakedKeysOnAnXServerAreDroppedAndReported)
{
    if (!qEnvironmentVariableIsEmpty(kChildFlag))
        GTEST_SKIP() << "the child only runs its part";
    const std::string xvfb = fwtest::xvfbPath();
    if (xvfb.empty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs the xvfb package); the X11 input test needs it";
    fwtest::XServer server;
    ASSERT_TRUE(server.start(xvfb, "640x480x24")) << "Xvfb did not start";
    const int status = fwtest::runTestPartOnDisplay(server, "InputProtectionTest.X11ChildPart", kChildFlag);
    ASSERT_TRUE(WIFEXITED(status)) << "the X11 part crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the X11 part failed (its output is above)";
}

} // namespace
