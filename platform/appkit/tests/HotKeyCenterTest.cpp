// System-wide hot keys: registrations, refusals and event delivery through the run loop with the in-process
// grab backend; under a real X server (Xvfb), the grabs of two connections conflict, lock-key variants
// included.

#include "AppKitTestSupport.h"

#include "appkit/HotKeyCenter.h"
#include "appkit/KeyCodes.h"
#include "testsupport/XServer.h"

#include <csignal>
#include <dlfcn.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using NS::HotKeyCenter;
using NS::HotKeyEventKind;
using NS::HotKeyID;

constexpr std::uint32_t kSignature = 0x5156484B;
constexpr std::uint32_t kCmd = NS::HotKeyModifier::Command, kShift = NS::HotKeyModifier::Shift;

class HotKeyCenterTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        auto fresh = std::make_unique<NS::InProcessHotKeyBackend>();
        backend = fresh.get();
        center().setBackend(std::move(fresh));
    }
    void TearDown() override
    {
        for (auto id : handlers)
            center().removeHandler(id);
        center().setBackend(std::make_unique<NS::InProcessHotKeyBackend>());
        AppKitTest::TearDown();
    }
    static HotKeyCenter& center() { return HotKeyCenter::shared(); }
    void record(std::vector<std::pair<HotKeyEventKind, std::uint32_t>>& log, int answer = 0)
    {
        handlers.push_back(center().installHandler([&log, answer](HotKeyEventKind kind, HotKeyID id) {
            EXPECT_EQ(id.signature, kSignature);
            log.emplace_back(kind, id.id);
            return answer;
        }));
    }
    NS::InProcessHotKeyBackend* backend = nullptr;
    std::vector<std::uint64_t> handlers;
};

TEST_F(HotKeyCenterTest, RegistrationsAndTheirStatusCodes)
{
    NS::HotKeyRef a = 0, b = 0, c = 0;
    EXPECT_EQ(center().registerHotKey(NS::KeyCode::Space, kCmd, {kSignature, 1}, &a), NS::HotKeyNoError);
    EXPECT_NE(a, 0u);
    EXPECT_TRUE(backend->isGrabbed(NS::KeyCode::Space, kCmd));
    EXPECT_EQ(center().registerHotKey(NS::KeyCode::Space, kCmd, {kSignature, 2}, &b), NS::HotKeyExistsError);
    EXPECT_EQ(b, 0u);
    backend->claimForOtherClient(NS::KeyCode::ANSI_A, kCmd);
    EXPECT_EQ(center().registerHotKey(NS::KeyCode::ANSI_A, kCmd, {kSignature, 3}, &b), NS::HotKeyExistsError);
    EXPECT_EQ(center().registerHotKey(NS::KeyCode::ANSI_A, kCmd | kShift, {kSignature, 3}, &b), NS::HotKeyNoError);
    for (auto bad : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{0x10000, 0}})
        EXPECT_EQ(center().registerHotKey(bad.first, bad.second, {kSignature, 4}, &c), NS::HotKeyParameterError);
    EXPECT_EQ(center().registrationCount(), 2u);
    EXPECT_EQ(center().unregisterHotKey(a), NS::HotKeyNoError);
    EXPECT_EQ(center().unregisterHotKey(a), NS::HotKeyInvalidError);
    EXPECT_FALSE(backend->isGrabbed(NS::KeyCode::Space, kCmd));
    EXPECT_EQ(center().registerHotKey(NS::KeyCode::Space, kCmd, {kSignature, 2}, &c), NS::HotKeyNoError)
        << "a released combination can be registered again";
}

TEST_F(HotKeyCenterTest, EventsArriveThroughTheRunLoopWithTheirIds)
{
    std::vector<std::pair<HotKeyEventKind, std::uint32_t>> log;
    record(log);
    NS::HotKeyRef ref = 0;
    ASSERT_EQ(center().registerHotKey(NS::KeyCode::F5, 0, {kSignature, 7}, &ref), 0);
    EXPECT_TRUE(backend->pressKey(NS::KeyCode::F5, 0));
    EXPECT_TRUE(log.empty());
    runOnce();
    EXPECT_TRUE(backend->releaseKey(NS::KeyCode::F5, 0));
    runOnce();
    using Log = std::vector<std::pair<HotKeyEventKind, std::uint32_t>>;
    EXPECT_EQ(log, (Log{{HotKeyEventKind::Pressed, 7}, {HotKeyEventKind::Released, 7}}));
    // An event still on its way when the registration goes is dropped.
    EXPECT_TRUE(backend->pressKey(NS::KeyCode::F5, 0));
    center().unregisterHotKey(ref);
    runOnce();
    EXPECT_EQ(log.size(), 2u);
    EXPECT_FALSE(backend->pressKey(NS::KeyCode::F5, 0)) << "nothing grabs it any more";
    // Nor when the backend itself is replaced meanwhile.
    ASSERT_EQ(center().registerHotKey(NS::KeyCode::F5, 0, {kSignature, 8}, &ref), 0);
    EXPECT_TRUE(backend->pressKey(NS::KeyCode::F5, 0));
    center().setBackend(std::make_unique<NS::InProcessHotKeyBackend>());
    backend = nullptr;
    runOnce();
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(HotKeyCenterTest, HandlersAreAskedInOrderUntilOneHandlesTheEvent)
{
    std::vector<std::pair<HotKeyEventKind, std::uint32_t>> declining, taking, late;
    record(declining, -9874); // eventNotHandledErr
    record(taking);
    record(late);
    NS::HotKeyRef ref = 0;
    ASSERT_EQ(center().registerHotKey(NS::KeyCode::F6, 0, {kSignature, 1}, &ref), 0);
    backend->pressKey(NS::KeyCode::F6, 0);
    runOnce();
    EXPECT_EQ(declining.size(), 1u);
    EXPECT_EQ(taking.size(), 1u);
    EXPECT_TRUE(late.empty());
    center().removeHandler(handlers[1]);
    backend->releaseKey(NS::KeyCode::F6, 0);
    runOnce();
    EXPECT_EQ(late.size(), 1u);
    EXPECT_FALSE(HotKeyCenter::hasSystemHotKeyOperatingMode());
    HotKeyCenter::setSystemHotKeysEnabled(false); // absent here: nothing happens
}

int g_rawErrors = 0;
int countError(Display*, XErrorEvent*)
{
    ++g_rawErrors;
    return 0;
}

TEST_F(HotKeyCenterTest, TwoConnectionsToOneXServerConflict)
{
    const std::string xvfb = fwtest::xvfbPath();
    if (xvfb.empty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs the xvfb package); the X11 hot-key test needs it";
    fwtest::XServer server;
    ASSERT_TRUE(server.start(xvfb)) << "Xvfb did not start";
    const QString display = QString::fromStdString(server.display);
    QString error;
    auto first = NS::makeX11HotKeyBackend(display, &error);
    ASSERT_TRUE(first) << error.toStdString();
    auto second = NS::makeX11HotKeyBackend(display, &error);
    ASSERT_TRUE(second) << error.toStdString();
    EXPECT_EQ(NS::makeX11HotKeyBackend(QStringLiteral(":4711"), &error), nullptr);
    EXPECT_TRUE(error.contains(":4711"));

    EXPECT_EQ(first->grab(NS::KeyCode::ANSI_A, kCmd, 1), NS::HotKeyNoError);
    EXPECT_EQ(second->grab(NS::KeyCode::ANSI_A, kCmd, 1), NS::HotKeyExistsError);
    EXPECT_EQ(second->grab(NS::KeyCode::ANSI_A, kCmd | kShift, 2), NS::HotKeyNoError);
    EXPECT_EQ(second->grab(NS::KeyCode::F5, 0, 3), NS::HotKeyNoError);
    EXPECT_EQ(first->grab(NS::KeyCode::F5, 0, 4), NS::HotKeyExistsError);
    EXPECT_EQ(first->grab(NS::KeyCode::Function, 0, 5), NS::HotKeyParameterError) << "no X key for it";

    // The lock-key variants are held as well: another client cannot take Control-a with NumLock or CapsLock.
    Display* raw = XOpenDisplay(server.display.c_str());
    ASSERT_NE(raw, nullptr);
    const ::KeyCode a = XKeysymToKeycode(raw, 'a');
    auto* previous = XSetErrorHandler(countError);
    for (unsigned variant : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
        g_rawErrors = 0;
        XGrabKey(raw, a, ControlMask | variant, DefaultRootWindow(raw), True, GrabModeAsync, GrabModeAsync);
        XSync(raw, False);
        EXPECT_EQ(g_rawErrors, 1) << "variant " << variant;
    }
    // Released combinations are free again.
    first->ungrab(1);
    g_rawErrors = 0;
    XGrabKey(raw, a, ControlMask, DefaultRootWindow(raw), True, GrabModeAsync, GrabModeAsync);
    XSync(raw, False);
    EXPECT_EQ(g_rawErrors, 0);
    XSetErrorHandler(previous);
    XCloseDisplay(raw);

    const auto [initial, repeat] = second->keyRepeatThresholds();
    EXPECT_GT(initial, 0);
    EXPECT_GT(repeat, 0);
}

// Key presses on the server reach the handlers: the grabbed combination, with CapsLock on as well, a held key
// counting as one press, and a release after the modifier went up first. The presses are made with the
// server's XTEST extension (its client library is loaded at run time; without it the test skips).
TEST_F(HotKeyCenterTest, KeyPressesOnTheXServerReachTheHandlers)
{
    const std::string xvfb = fwtest::xvfbPath();
    if (xvfb.empty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs the xvfb package); the X11 hot-key test needs it";
    void* xtest = dlopen("libXtst.so.6", RTLD_NOW);
    if (!xtest)
        GTEST_SKIP() << "libXtst.so.6 is not installed: no way to press keys on the test server";
    using FakeKeyEvent = int (*)(Display*, unsigned, Bool, unsigned long);
    auto fakeKey = reinterpret_cast<FakeKeyEvent>(dlsym(xtest, "XTestFakeKeyEvent"));
    ASSERT_NE(fakeKey, nullptr);
    fwtest::XServer server;
    ASSERT_TRUE(server.start(xvfb)) << "Xvfb did not start";
    QString error;
    auto x11 = NS::makeX11HotKeyBackend(QString::fromStdString(server.display), &error);
    ASSERT_TRUE(x11) << error.toStdString();
    center().setBackend(std::move(x11));
    struct DropBackend { // before the server goes, whatever happens
        ~DropBackend() { HotKeyCenter::shared().setBackend(std::make_unique<NS::InProcessHotKeyBackend>()); }
    } dropBackend;
    std::vector<std::pair<HotKeyEventKind, std::uint32_t>> log;
    record(log);
    NS::HotKeyRef ref = 0;
    ASSERT_EQ(center().registerHotKey(NS::KeyCode::ANSI_A, kCmd, {kSignature, 9}, &ref), 0);

    Display* keyboard = XOpenDisplay(server.display.c_str());
    ASSERT_NE(keyboard, nullptr);
    const unsigned control = XKeysymToKeycode(keyboard, XK_Control_L), a = XKeysymToKeycode(keyboard, XK_a),
                   capsLock = XKeysymToKeycode(keyboard, XK_Caps_Lock), b = XKeysymToKeycode(keyboard, XK_b);
    // Presses the keys (positive: down, negative: up) and waits, on the real clock, until `expected` events
    // arrived (the loop returns as soon as the connection has something to read).
    auto type = [&](std::initializer_list<int> keys, size_t expected) {
        for (int k : keys)
            fakeKey(keyboard, unsigned(std::abs(k)), k > 0, 0);
        XSync(keyboard, False);
        NS::Clock::useRealTime();
        const NS::Date limit = NS::Date::dateWithTimeIntervalSinceNow(5);
        while (log.size() < expected && NS::Date::now().timeIntervalSinceReferenceDate() < limit.timeIntervalSinceReferenceDate())
            NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, limit);
        NS::Clock::useVirtualTime(0);
    };
    using Log = std::vector<std::pair<HotKeyEventKind, std::uint32_t>>;
    const int ctrl = int(control), keyA = int(a), caps = int(capsLock), keyB = int(b);
    type({ctrl, keyA, -keyA, -ctrl}, 2);
    EXPECT_EQ(log, (Log{{HotKeyEventKind::Pressed, 9}, {HotKeyEventKind::Released, 9}}));
    log.clear();
    type({caps, -caps, ctrl, keyA, -keyA, -ctrl, caps, -caps}, 2);
    EXPECT_EQ(log, (Log{{HotKeyEventKind::Pressed, 9}, {HotKeyEventKind::Released, 9}})) << "with CapsLock on";
    log.clear();
    type({ctrl, keyA, keyA, keyA, -ctrl, -keyA}, 2);
    EXPECT_EQ(log, (Log{{HotKeyEventKind::Pressed, 9}, {HotKeyEventKind::Released, 9}}))
        << "a held key is one press, and its release ends it after Control went up";
    log.clear();
    type({ctrl, keyB, -keyB, -ctrl, keyA, -keyA, ctrl, keyA, -keyA, -ctrl}, 2);
    EXPECT_EQ(log, (Log{{HotKeyEventKind::Pressed, 9}, {HotKeyEventKind::Released, 9}}))
        << "other keys and the key without Control are not ours";
    center().unregisterHotKey(ref);
    XCloseDisplay(keyboard);
    dlclose(xtest);
}

} // namespace
