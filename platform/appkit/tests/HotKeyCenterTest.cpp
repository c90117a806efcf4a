// System-wide hot keys: registrations, refusals and event delivery through the run loop with the in-process
// grab backend; under a real X server (Xvfb), the grabs of two connections conflict, lock-key variants
// included.

#include "AppKitTestSupport.h"

#include "appkit/HotKeyCenter.h"
#include "appkit/KeyCodes.h"
#include "testsupport/ChildProcess.h"

#include <QStandardPaths>
#include <csignal>

#include <X11/Xlib.h>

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

// Starts Xvfb on a free display; empty when it cannot.
struct XServer {
    pid_t pid = -1;
    std::string display;
    ~XServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    bool start(const QString& xvfb)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(ready[1], 3);
            fwtest::execProgram({xvfb.toStdString(), "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
        }
        close(ready[1]);
        char ch;
        while (read(ready[0], &ch, 1) == 1 && ch != '\n')
            display += ch;
        close(ready[0]);
        if (!display.empty())
            display = ":" + display;
        return !display.empty();
    }
};

int g_rawErrors = 0;
int countError(Display*, XErrorEvent*)
{
    ++g_rawErrors;
    return 0;
}

TEST_F(HotKeyCenterTest, TwoConnectionsToOneXServerConflict)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs the xvfb package); the X11 hot-key test needs it";
    XServer server;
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

} // namespace
