// Input protection of the programs' windows: keyboard events that were not typed are dropped and reported
// while GUI scripting is not allowed, the accessibility gate follows the preference, a later change of
// AllowScriptingAdditions makes the program quit, and text views lose their dictionary look-up. Under a
// real X server (Xvfb, in a child process) a key faked through XTEST and one sent with XSendEvent are
// dropped and reported, and pass once GUI scripting is allowed; so are the repeats of a faked key held down,
// the repeats of a key whose source cannot be found out, and faked keys typed into an open menu.

#include "FakeDaemonSession.h"
#include "FWAccessibilityGuard.h"
#include "FWApplication.h"
#include "FWDaemonProxy.h"
#include "FWDisableDictionaryLookUp.h"
#include "FWScriptingAdditionUserDefaultsObserver.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "appkit/AccessibilityGate.h"
#include "appkit/Button.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Responder.h"
#include "appkit/TextView.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Perform.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "testsupport/PopupGuard.h"
#include "testsupport/AccessibilityBus.h"
#include "testsupport/XServer.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

// Qt's name, before X11's macro of the same name hides it.
constexpr QEvent::Type kQtKeyPress = QEvent::KeyPress;

#include "testsupport/X11Clients.h"
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr const char* kChildFlag = "FW_INPUT_PROTECTION_X11_CHILD";
int g_terminations = 0;

// A button whose clicks are counted: an alert's decision.
class Decision : public NS::Responder {
public:
    NS::ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"decide:")
            return [this](const NS::ObjectRef&) { ++decisions; };
        return NS::Responder::actionHandler(action);
    }
    int decisions = 0;
};

// An alert's decision: a window with an Allow button (Return is its key) whose clicks are counted.
struct DecisionWindow {
    NS::Ref<NS::Window> window = NS::make<NS::Window>(NS::makeRect(40, 40, 300, 200), NS::WindowStyleMaskTitled);
    NS::Ref<Decision> decision = NS::make<Decision>();
    NS::Ref<NS::Button> allow = NS::Button::buttonWithTitle(QStringLiteral("Allow"), decision, QStringLiteral("decide:"));
    DecisionWindow()
    {
        allow->setFrame(NS::makeRect(100, 80, 100, 32));
        allow->setKeyEquivalent(QStringLiteral("\r"));
        window->contentView()->addSubview(allow);
    }
};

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
    // The start of a part on the X server that launches the application: real time (the window system's
    // events run on it), and a connection of the part's own to the server (nil: none).
    Display* startLaunchedX11Part()
    {
        NS::Clock::useRealTime();
        app->finishLaunching();
        return XOpenDisplay(nullptr);
    }
    // The start of a part that shows an alert's decision on the X server: the application launched, the
    // events that pass going on to the window, the window shown with the input focus. Nil: it failed.
    Display* showDecisionOnX11(const DecisionWindow& alert)
    {
        Display* x = startLaunchedX11Part();
        letPassedEventsThrough();
        alert.window->makeKeyAndOrderFront(nullptr);
        if (x && !fwtest::focusOwnWindow(x, alert.window->qtWidget())) {
            ADD_FAILURE() << "the window never got the focus";
            XCloseDisplay(x);
            return nullptr;
        }
        return x;
    }
    // From here on the events that pass go on to the windows (and are still recorded in `passed`).
    void letPassedEventsThrough()
    {
        app->removeEventFilter(passFilter);
        passFilter = app->addEventFilter([this](const NS::Ref<NS::Event>& e) {
            passed.push_back(e);
            return true;
        });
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
        {"a faked mouse-down", event(T::LeftMouseDown, true, S::Private), true},
        {"a faked mouse-up", event(T::LeftMouseUp, true, S::Private), true},
        {"a faked right click", event(T::RightMouseDown, true, S::Private), true},
        {"a faked drag", event(T::LeftMouseDragged, true, S::Private), true},
        {"a click of a pointing device", event(T::LeftMouseDown, true, S::HIDSystem), false},
        {"a click made inside the program", event(T::LeftMouseDown, false, S::Private), false},
        {"a faked pointer move", event(T::MouseMoved, true, S::Private), false},
        {"faked scrolling", event(T::ScrollWheel, true, S::Private), false},
        {"a faked modifier change", event(T::FlagsChanged, true, S::Private), false},
    };
    for (const Case& c : cases) {
        passed.clear();
        ignored.clear();
        app->sendEvent(c.event);
        EXPECT_EQ(passed.size(), c.dropped ? 0u : 1u) << c.what;
        EXPECT_EQ(app->admitsWindowSystemEvent(c.event), !c.dropped) << c.what;
        // Only keys are reported (the notification names keyboard events).
        EXPECT_EQ(ignored.size(), c.dropped && c.event->isKeyEvent() ? 2u : 0u) << c.what;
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
    FW_RUN_X11_PART("InputProtectionTest.X11ChildPart", kChildFlag, "640x480x24");
}

// The menu items' target.
class Chooser : public NS::Responder {
public:
    NS::ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"first:" || action == u"second:")
            return [this, action](const NS::ObjectRef&) { performed.append(action); };
        return NS::Responder::actionHandler(action);
    }
    QStringList performed;
};

// Once the server has our requests, runs Qt's loop until `done` holds or 5 s went by; answers done().
bool waitOnServer(Display* x, const std::function<bool()>& done)
{
    XSync(x, False);
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Shows the window and gives it the input focus; answers whether it has it.
bool showFocused(Display* x, const NS::Ref<NS::Window>& window)
{
    window->makeKeyAndOrderFront(nullptr);
    return fwtest::focusOwnWindow(x, window->qtWidget());
}

void tap(Display* x, KeySym symbol)
{
    const unsigned code = XKeysymToKeycode(x, symbol);
    XTestFakeKeyEvent(x, code, True, 0);
    XTestFakeKeyEvent(x, code, False, 0);
}

// Held keys on the X server, in a child process.
TEST_F(InputProtectionTest, X11HeldKeysChildPart)
{
    if (qEnvironmentVariableIsEmpty(kChildFlag))
        GTEST_SKIP() << "runs inside FakedKeysHeldDownAreDroppedWithTheirRepeats";
    NS::Clock::useRealTime(); // the window system's events run on real time here
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    // A held key repeats after 30 ms here; the server's own rate is put back at the end.
    unsigned int repeatDelay = 0, repeatInterval = 0;
    XkbGetAutoRepeatRate(x, XkbUseCoreKbd, &repeatDelay, &repeatInterval);
    XkbSetAutoRepeatRate(x, XkbUseCoreKbd, 30, 30);
    const unsigned keyA = XKeysymToKeycode(x, XK_a), keyC = XKeysymToKeycode(x, XK_c);
    const auto eventAt = [&](size_t i) { return NS::unwrap<NS::Event>(ignored.at(i).value(QStringLiteral("event"))); };
    const auto released = [&] { // the release that ends the holding: the only key-up that is no repeat
        for (size_t i = 0; i < ignored.size(); ++i)
            if (eventAt(i)->type() == NS::EventType::KeyUp && !eventAt(i)->isARepeat())
                return true;
        return false;
    };

    // A key already held before the program watches where keys come from: its repeats name no device, or,
    // where the server reports the press late enough for the watch to see it, the faking device. Either way
    // none of them counts as typed.
    XTestFakeKeyEvent(x, keyC, True, 0);
    XSync(x, False);
    auto window = NS::make<NS::Window>(NS::makeRect(40, 40, 300, 200), NS::WindowStyleMaskTitled);
    ASSERT_TRUE(showFocused(x, window)) << "the window never got the focus";
    ASSERT_TRUE(waitOnServer(x, [&] { return ignored.size() + passed.size() >= 3; })) << "the held key repeats";
    XTestFakeKeyEvent(x, keyC, False, 0);
    ASSERT_TRUE(waitOnServer(x, released));
    EXPECT_TRUE(passed.empty()) << "repeats whose source cannot be found out count as not typed";
    for (size_t i = 0; i < ignored.size(); ++i) {
        EXPECT_EQ(eventAt(i)->sourceState(), NS::EventSourceState::Private);
        if (eventAt(i)->isARepeat()) {
            const QString device = eventAt(i)->sourceDeviceName();
            EXPECT_TRUE(device.isEmpty() || device.contains(QStringLiteral("XTEST"))) << device.toStdString();
        }
    }

    // A faked key held down: its repeats come from the faking device as well.
    ignored.clear();
    passed.clear();
    XTestFakeKeyEvent(x, keyA, True, 0);
    ASSERT_TRUE(waitOnServer(x, [&] { return ignored.size() + passed.size() >= 4; })) << "the faked key repeats";
    XTestFakeKeyEvent(x, keyA, False, 0);
    ASSERT_TRUE(waitOnServer(x, released));
    EXPECT_TRUE(passed.empty()) << "no repeat of a faked key counts as typed";
    for (size_t i = 0; i < ignored.size(); ++i)
        EXPECT_TRUE(eventAt(i)->sourceDeviceName().contains(QStringLiteral("XTEST"))) << i;
    XkbSetAutoRepeatRate(x, XkbUseCoreKbd, repeatDelay, repeatInterval);
    XCloseDisplay(x);
}

// An open menu on the X server, in a child process.
TEST_F(InputProtectionTest, X11MenuChildPart)
{
    if (qEnvironmentVariableIsEmpty(kChildFlag))
        GTEST_SKIP() << "runs inside FakedKeysInAnOpenMenuAreDropped";
    Display* x = startLaunchedX11Part();
    ASSERT_NE(x, nullptr);
    auto window = NS::make<NS::Window>(NS::makeRect(40, 40, 300, 200), NS::WindowStyleMaskTitled);
    ASSERT_TRUE(showFocused(x, window)) << "the window never got the focus";
    auto chooser = NS::make<Chooser>();
    auto menu = NS::make<NS::Menu>(QStringLiteral("Actions"));
    for (const char* action : {"first:", "second:"})
        menu->addItemWithTitle(QString::fromLatin1(action).chopped(1), QString::fromLatin1(action), QString())
            ->setTarget(chooser);
    bool openWhileRefused = false, activeWhileOpen = false;
    size_t refused = 0;
    // Keys faked into the open menu: Down, Down, Return would choose "second".
    QTimer::singleShot(0, [&] {
        const fwtest::ClosePopupOnExit closeOnFailure;
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_TRUE(popup) << "the menu is open";
        ASSERT_TRUE(waitOnServer(x, [&] { return popup->windowHandle() && popup->windowHandle()->isExposed(); }));
        for (KeySym key : {XK_Down, XK_Down, XK_Return})
            tap(x, key);
        waitOnServer(x, [&] { return ignored.size() >= 6 || QApplication::activePopupWidget() != popup; });
        refused = ignored.size();
        openWhileRefused = QApplication::activePopupWidget() == popup;
        activeWhileOpen = app->isActive();
        if (!openWhileRefused)
            return;
        defaults->setBool(true, FWAllowGUIScripting);
        for (KeySym key : {XK_Down, XK_Down, XK_Return})
            tap(x, key);
        waitOnServer(x, [&] { return QApplication::activePopupWidget() != popup; });
    });
    EXPECT_TRUE(menu->popUpMenuPositioningItem(nullptr, NS::makePoint(20, 150), window->contentView().get()));
    EXPECT_EQ(refused, 6u) << "three faked keys, each pressed and released, are dropped and reported";
    EXPECT_TRUE(openWhileRefused) << "and choose nothing";
    EXPECT_TRUE(activeWhileOpen) << "an open menu does not take the activation from the application";
    EXPECT_EQ(chooser->performed, QStringList{QStringLiteral("second:")}) << "allowed, the same keys choose";
    XCloseDisplay(x);
}

// Runs a child part on an X server of its own.
void runOnXServer(const char* childPart)
{
    const std::string filter = std::string("InputProtectionTest.") + childPart;
    FW_RUN_X11_PART(filter.c_str(), kChildFlag, "640x480x24");
}

TEST(InputProtectionX11, FakedKeysHeldDownAreDroppedWithTheirRepeats) { runOnXServer("X11HeldKeysChildPart"); }
TEST(InputProtectionX11, FakedKeysInAnOpenMenuAreDropped) { runOnXServer("X11MenuChildPart"); }



// Moves the pointer (a move passes whatever its source) to a point of the widget, in Qt's coordinates.
void fakeMoveTo(Display* x, QWidget* widget, QPoint local)
{
    const QPoint global = widget->mapToGlobal(local);
    XTestFakeMotionEvent(x, -1, global.x(), global.y(), 0);
}

void fakeClick(Display* x)
{
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 0);
}

// Clicks faked on the X server, in a child process.
TEST_F(InputProtectionTest, X11ClicksChildPart)
{
    if (qEnvironmentVariableIsEmpty(kChildFlag))
        GTEST_SKIP() << "runs inside FakedClicksAreDropped";
    const DecisionWindow alert;
    const auto& window = alert.window;
    const auto& decision = alert.decision;
    const auto& allow = alert.allow;
    Display* x = showDecisionOnX11(alert);
    ASSERT_NE(x, nullptr);
    QWidget* widget = window->qtWidget();
    const NS::Rect inBase = allow->convertRectToView(allow->bounds(), nullptr);
    const QPoint onAllow(int(NS::NSMidX(inBase)), int(window->frame().size.height - NS::NSMidY(inBase)));
    // A move passes: once the window has handled one to `spot`, everything faked before it was handled too.
    int moves = 0;
    const auto handledUpTo = [&](QPoint spot) {
        fakeMoveTo(x, widget, spot);
        ++moves;
        return waitOnServer(x, [&] {
            for (const auto& e : passed)
                if (e->type() == NS::EventType::MouseMoved &&
                    std::abs(e->locationInWindow().x - spot.x()) < 1 &&
                    std::abs(e->locationInWindow().y - (window->frame().size.height - spot.y())) < 1)
                    return true;
            return false;
        });
    };

    fakeMoveTo(x, widget, onAllow);
    fakeClick(x);
    ASSERT_TRUE(handledUpTo(QPoint(20, 150 + moves)));
    EXPECT_EQ(decision->decisions, 0) << "a click faked through XTEST decides nothing";
    for (const auto& e : passed)
        EXPECT_FALSE(e->type() == NS::EventType::LeftMouseDown || e->type() == NS::EventType::LeftMouseUp);

    // Sent by another client to the window.
    for (int type : {ButtonPress, ButtonRelease}) {
        XButtonEvent sent{};
        sent.type = type;
        sent.display = x;
        sent.window = Window(widget->winId());
        sent.root = DefaultRootWindow(x);
        sent.time = CurrentTime;
        sent.x = onAllow.x();
        sent.y = onAllow.y();
        sent.button = Button1;
        sent.same_screen = True;
        XSendEvent(x, sent.window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
                   reinterpret_cast<XEvent*>(&sent));
    }
    ASSERT_TRUE(handledUpTo(QPoint(20, 150 + moves)));
    EXPECT_EQ(decision->decisions, 0) << "a click sent by another client decides nothing";

    // The same in an open menu (an alert's lifetime pop-up): a faked click on an item chooses nothing.
    auto chooser = NS::make<Chooser>();
    auto menu = NS::make<NS::Menu>(QStringLiteral("Lifetime"));
    for (const char* action : {"first:", "second:"})
        menu->addItemWithTitle(QString::fromLatin1(action).chopped(1), QString::fromLatin1(action), QString())
            ->setTarget(chooser);
    bool openAfterFakedClick = false;
    QTimer::singleShot(0, [&] {
        const fwtest::ClosePopupOnExit closeOnFailure;
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(popup) << "the menu is open";
        ASSERT_TRUE(waitOnServer(x, [&] { return popup->windowHandle() && popup->windowHandle()->isExposed(); }));
        QAction* first = popup->actions().at(0);
        QAction* second = popup->actions().at(1);
        fakeMoveTo(x, popup, popup->actionGeometry(first).center());
        fakeClick(x);
        // Hovering the other item (a move passes) shows the click before it was handled.
        fakeMoveTo(x, popup, popup->actionGeometry(second).center());
        waitOnServer(x, [&] { return popup->activeAction() == second || QApplication::activePopupWidget() != popup; });
        openAfterFakedClick = QApplication::activePopupWidget() == popup;
        popup->close();
    });
    EXPECT_FALSE(menu->popUpMenuPositioningItem(nullptr, NS::makePoint(20, 150), window->contentView().get()));
    EXPECT_TRUE(openAfterFakedClick) << "a faked click in an open menu chooses nothing";
    EXPECT_TRUE(chooser->performed.isEmpty());

    // Allowed, the same click decides (in the key window again: a first click in another would only
    // activate it).
    defaults->setBool(true, FWAllowGUIScripting);
    ASSERT_TRUE(showFocused(x, window));
    fakeMoveTo(x, widget, onAllow);
    fakeClick(x);
    EXPECT_TRUE(waitOnServer(x, [&] { return decision->decisions == 1; })) << "with GUI scripting allowed the click decides";
    XCloseDisplay(x);
}

TEST(InputProtectionX11, FakedClicksAreDropped) { runOnXServer("X11ClicksChildPart"); }


// Sees every key Qt delivers to `window`'s widget, before the application's own handling, and notes
// whether the window system delivered it or Qt's accessibility bridge did (its copy is not spontaneous).
class KeyDeliveries : public QObject {
public:
    explicit KeyDeliveries(QWidget* widget) : m_widget(widget) { qApp->installEventFilter(this); }
    ~KeyDeliveries() override { qApp->removeEventFilter(this); }
    int copies = 0;
    int spontaneous = 0;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (receiver == m_widget && event->type() == kQtKeyPress)
            ++(event->spontaneous() ? spontaneous : copies);
        return false;
    }

private:
    QWidget* m_widget;
};

// With Qt's accessibility bridge active and a client listening for events, on the X server, in a child
// process.
TEST_F(InputProtectionTest, X11AccessibilityBridgeChildPart)
{
    if (qEnvironmentVariableIsEmpty(kChildFlag))
        GTEST_SKIP() << "runs inside FakedKeysStayDroppedWhileAnAccessibilityClientListens";
    const DecisionWindow alert;
    const auto& window = alert.window;
    const auto& decision = alert.decision;
    Display* x = showDecisionOnX11(alert);
    ASSERT_NE(x, nullptr);
    const KeyDeliveries deliveries(window->qtWidget());

    // A client registers for events, as a screen reader does at its start.
    fwtest::AccessibilityBusClient client(QStringLiteral("fw-client"));
    ASSERT_TRUE(client.isConnected());
    ASSERT_TRUE(client.registerForEvent(QStringLiteral("object:state-changed:focused")));

    // With GUI scripting allowed, faked keys are handled; once the bridge has seen the client, it delivers
    // them as copies of its own (the state this test is about).
    defaults->setBool(true, FWAllowGUIScripting);
    const unsigned keyA = XKeysymToKeycode(x, XK_a);
    const auto aHandled = [&] {
        return std::count_if(passed.begin(), passed.end(), [](const auto& e) {
            return e->type() == NS::EventType::KeyDown && e->characters() == u"a";
        });
    };
    for (long typed = 1; deliveries.copies == 0 && typed <= 20; ++typed) {
        XTestFakeKeyEvent(x, keyA, True, 0);
        XTestFakeKeyEvent(x, keyA, False, 0);
        ASSERT_TRUE(waitOnServer(x, [&] { return aHandled() == typed; })) << "the faked key was not handled";
    }
    ASSERT_GT(deliveries.copies, 0) << "the accessibility bridge never delivered a key of its own";

    // Not allowed: a faked Return does not answer the alert, although the bridge would hand on a copy.
    defaults->setBool(false, FWAllowGUIScripting);
    const int copiesBefore = deliveries.copies;
    tap(x, XK_Return);
    ASSERT_TRUE(waitOnServer(x, [&] { return ignored.size() >= 2 || decision->decisions > 0; }));
    EXPECT_EQ(decision->decisions, 0) << "a faked Return answered the alert while a client listened";
    EXPECT_EQ(ignored.size(), 2u) << "its press and release are dropped and reported";
    EXPECT_EQ(deliveries.copies, copiesBefore) << "the bridge never saw the refused key";

    // Allowed again, the bridge's copies of admitted keys still reach the window.
    defaults->setBool(true, FWAllowGUIScripting);
    tap(x, XK_Return);
    EXPECT_TRUE(waitOnServer(x, [&] { return decision->decisions == 1; })) << "an admitted Return answers the alert";
    XCloseDisplay(x);
}

TEST(InputProtectionX11, FakedKeysStayDroppedWhileAnAccessibilityClientListens)
{
    if (!fwtest::AccessibilityBus::available())
        GTEST_SKIP() << "at-spi2-core is not installed (scripts/setup installs it)";
    const fwtest::AccessibilityBus bus;
    runOnXServer("X11AccessibilityBridgeChildPart");
}
} // namespace
