// The application: modal sessions, sheets, event fetching, key and main windows, closing, termination,
// screens and frame constraints.

#include "AppKitTestSupport.h"
#include "appkit/KeyCodes.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Panel.h"
#include "appkit/Screen.h"
#include "appkit/View.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"

#include <QCoreApplication>
#include <QCursor>

using namespace NS;

namespace {

class Clicks : public View {
public:
    using View::View;
    void mouseDown(const Ref<Event>&) override { ++downs; }
    int downs = 0;
};

class ApplicationTest : public fwtest::AppKitTest {
protected:
    Ref<Window> makeWindow(double x, unsigned style = WindowStyleMaskTitled | WindowStyleMaskClosable)
    {
        auto w = make<Window>(makeRect(x, 100, 200, 100), style);
        auto v = make<Clicks>(makeRect(0, 0, 200, 100));
        w->contentView()->addSubview(v);
        return w;
    }
    static Clicks* clicksOf(const Ref<Window>& w) { return static_cast<Clicks*>(w->contentView()->subviews().front().get()); }
    // Runs `block` at the next pass of the loop in the modal-panel mode.
    static void inModal(std::function<void()> block) { RunLoop::main()->perform({ModalPanelRunLoopMode}, std::move(block)); }
};

TEST_F(ApplicationTest, ModalSessionRunsUntilStoppedWithACode)
{
    auto modal = makeWindow(0);
    auto other = makeWindow(300);
    other->orderFront(nullptr);
    inModal([&] {
        EXPECT_EQ(RunLoop::main()->currentMode(), ModalPanelRunLoopMode);
        EXPECT_EQ(app->modalWindow(), modal.get());
        EXPECT_TRUE(modal->isKeyWindow());
        // Clicks in another window are dropped (with a beep); the modal window gets its own.
        app->postEvent(mouse(EventType::LeftMouseDown, other, 10, 10), false);
        app->postEvent(mouse(EventType::LeftMouseDown, modal, 10, 10), false);
        RunLoop::main()->perform({ModalPanelRunLoopMode}, [&] { app->stopModalWithCode(42); });
    });
    EXPECT_EQ(app->runModalForWindow(modal), 42);
    EXPECT_EQ(app->modalWindow(), nullptr);
    EXPECT_EQ(clicksOf(other)->downs, 0);
    EXPECT_EQ(clicksOf(modal)->downs, 1);
    EXPECT_EQ(app->beepCount(), 1);

    inModal([&] { app->stopModal(); });
    EXPECT_EQ(app->runModalForWindow(modal), ModalResponseCode::Stop);
    inModal([&] { app->abortModal(); });
    EXPECT_EQ(app->runModalForWindow(modal), ModalResponseCode::Abort);
}

TEST_F(ApplicationTest, NestedModalSessionsStopInnermostFirst)
{
    auto outer = makeWindow(0);
    auto inner = makeWindow(300);
    ModalResponse innerCode = 0;
    inModal([&] {
        inModal([&] { app->stopModalWithCode(2); });
        innerCode = app->runModalForWindow(inner);
        app->stopModalWithCode(1);
    });
    EXPECT_EQ(app->runModalForWindow(outer), 1);
    EXPECT_EQ(innerCode, 2);
}

TEST_F(ApplicationTest, ModalResponderAnswersInsteadOfAPerson)
{
    auto modal = makeWindow(0);
    std::vector<Window*> shown;
    app->setModalResponder({[&](Window& w) -> std::optional<ModalResponse> {
                                shown.push_back(&w);
                                return ModalResponseCode::AlertSecondButton;
                            },
                            {}});
    EXPECT_EQ(app->runModalForWindow(modal), 1001);
    EXPECT_EQ(shown, std::vector<Window*>{modal.get()});
    EXPECT_TRUE(modal->isVisible()); // shown as it would be; ordering out is the caller's
}

TEST_F(ApplicationTest, SheetsCallTheirHandlersWithTheReturnCodeInOrder)
{
    auto parent = makeWindow(0);
    parent->makeKeyAndOrderFront(nullptr);
    auto first = make<Window>(makeRect(0, 0, 120, 40), WindowStyleMaskTitled);
    auto second = make<Window>(makeRect(0, 0, 120, 40), WindowStyleMaskTitled);
    std::vector<std::pair<int, ModalResponse>> ended;
    int began = 0, didEnd = 0;
    auto t1 = NotificationCenter::defaultCenter().addObserver(WindowWillBeginSheetNotification, parent.get(), [&](const Notification&) { ++began; });
    auto t2 = NotificationCenter::defaultCenter().addObserver(WindowDidEndSheetNotification, parent.get(), [&](const Notification&) { ++didEnd; });
    parent->beginSheet(first, [&](ModalResponse r) { ended.emplace_back(1, r); });
    parent->beginSheet(second, [&](ModalResponse r) { ended.emplace_back(2, r); });
    EXPECT_EQ(parent->attachedSheet(), first);
    EXPECT_EQ(first->sheetParent(), parent.get());
    EXPECT_FALSE(second->isVisible()); // waits for the first
    EXPECT_TRUE(first->isKeyWindow());
    // Attached under the title bar, centred.
    EXPECT_EQ(NSMaxY(first->frame()), NSMaxY(parent->contentRectForFrameRect(parent->frame())));
    EXPECT_EQ(NSMidX(first->frame()), NSMidX(parent->frame()));
    parent->endSheet(first, ModalResponseCode::OK);
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(parent->attachedSheet(), second);
    parent->endSheet(second); // default code: stop
    EXPECT_EQ(ended, (std::vector<std::pair<int, ModalResponse>>{{1, ModalResponseCode::OK}, {2, ModalResponseCode::Stop}}));
    EXPECT_EQ(began, 2);
    EXPECT_EQ(didEnd, 2);
    EXPECT_TRUE(parent->isKeyWindow());
    EXPECT_EQ(parent->attachedSheet(), nullptr);
    NotificationCenter::defaultCenter().removeObserver(t1);
    NotificationCenter::defaultCenter().removeObserver(t2);
}

TEST_F(ApplicationTest, ScriptedSheetsAnswerAfterBeginSheetReturns)
{
    auto parent = makeWindow(0);
    parent->makeKeyAndOrderFront(nullptr);
    auto sheet = make<Window>(makeRect(0, 0, 120, 40), WindowStyleMaskTitled);
    app->setModalResponder({{}, [](Window&, Window&) -> std::optional<ModalResponse> { return 1000; }});
    std::optional<ModalResponse> result;
    parent->beginSheet(sheet, [&](ModalResponse r) { result = r; });
    EXPECT_FALSE(result); // never from inside beginSheet
    runOnce();
    EXPECT_EQ(result, std::optional<ModalResponse>(1000));
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(ApplicationTest, FetchingSeesPeekedEventsAndHonoursTheMask)
{
    auto w = makeWindow(0);
    std::vector<std::pair<EventType, bool>> seen;
    const auto id = app->addEventFetchObserver([&](const Ref<Event>& e, bool dequeued) { seen.emplace_back(e->type(), dequeued); });
    const auto past = Date::distantPast();
    EXPECT_EQ(app->nextEventMatchingMask(EventMaskBits::Any, past, DefaultRunLoopMode, true), nullptr);
    app->postEvent(mouse(EventType::LeftMouseDown, w, 1, 1), false);
    app->postEvent(key(w, QStringLiteral("k"), KeyCode::ANSI_K), false);
    auto peeked = app->nextEventMatchingMask(EventMaskBits::KeyDown, past, EventTrackingRunLoopMode, false);
    ASSERT_TRUE(peeked);
    EXPECT_EQ(app->pendingEventCount(), 2u);
    auto drag = app->nextEventMatchingMask(EventMaskBits::LeftMouseDragged | EventMaskBits::LeftMouseUp, past, EventTrackingRunLoopMode, true);
    EXPECT_EQ(drag, nullptr);
    auto first = app->nextEventMatchingMask(EventMaskBits::Any, past, DefaultRunLoopMode, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type(), EventType::LeftMouseDown);
    app->removeEventFetchObserver(id);
    EXPECT_EQ(seen, (std::vector<std::pair<EventType, bool>>{{EventType::KeyDown, false}, {EventType::LeftMouseDown, true}}));
    app->discardEventsMatchingMask(EventMaskBits::Any, nullptr);
    EXPECT_EQ(app->pendingEventCount(), 0u);
}

TEST_F(ApplicationTest, FiltersAndLocalMonitors)
{
    auto w = makeWindow(0);
    w->makeKeyAndOrderFront(nullptr);
    const auto filter = app->addEventFilter([](const Ref<Event>& e) { return e->isFromHardware() || !e->isKeyEvent(); });
    int monitored = 0;
    const auto monitor = app->addLocalMonitorForEventsMatchingMask(EventMaskBits::LeftMouseDown, [&](const Ref<Event>& e) {
        ++monitored;
        return monitored == 1 ? Ref<Event>() : e; // swallow the first click
    });
    app->sendEvent(key(w, QStringLiteral("q"), KeyCode::ANSI_Q)); // synthetic: dropped, so no beep
    EXPECT_EQ(app->beepCount(), 0);
    app->sendEvent(mouse(EventType::LeftMouseDown, w, 5, 5));
    app->sendEvent(mouse(EventType::LeftMouseDown, w, 5, 5));
    EXPECT_EQ(monitored, 2);
    EXPECT_EQ(clicksOf(w)->downs, 1);
    app->removeEventFilter(filter);
    app->removeMonitor(monitor);
    // Global monitors see events from outside; a mask filters them.
    std::vector<Point> moves;
    const auto global = app->addGlobalMonitorForEventsMatchingMask(EventMaskBits::MouseMoved, [&](const Ref<Event>& e) {
        moves.push_back(e->locationInWindow());
    });
    app->deliverGlobalEvent(Event::mouseEventWithType(EventType::MouseMoved, makePoint(900, 5), 0, 0, nullptr, 0));
    app->deliverGlobalEvent(Event::mouseEventWithType(EventType::LeftMouseDown, makePoint(900, 5), 0, 0, nullptr, 1));
    app->removeMonitor(global);
    app->deliverGlobalEvent(Event::mouseEventWithType(EventType::MouseMoved, makePoint(901, 5), 0, 0, nullptr, 0));
    EXPECT_EQ(moves, std::vector<Point>{makePoint(900, 5)});
}

// While a global monitor watches for pointer moves, the pointer is polled on the run loop. Where it is when
// watching starts is no move, however long ago one of the windows last saw it; a move afterwards is reported
// once, at its new place, unless it ends over one of the application's windows (which reports it itself).
TEST_F(ApplicationTest, GlobalPointerMovesCountFromWhereWatchingStarted)
{
    const double height = Screen::primaryHeight();
    const Point before = Event::mouseLocation();
    QCursor::setPos(QPoint(700, 20));
    Event::setCurrentInputState(0, 0, makePoint(3, 3)); // where a window last saw it
    std::vector<Point> moves;
    const auto global = app->addGlobalMonitorForEventsMatchingMask(EventMaskBits::MouseMoved, [&](const Ref<Event>& e) {
        moves.push_back(e->locationInWindow());
    });
    Clock::advance(1);
    EXPECT_TRUE(moves.empty()) << "showing the watch reported a move of a pointer that stood still";

    QCursor::setPos(QPoint(720, 30));
    Clock::advance(0.1);
    EXPECT_EQ(moves, std::vector<Point>{makePoint(720, height - 30)});
    EXPECT_EQ(Event::mouseLocation(), makePoint(720, height - 30));

    // Over a window of ours: the window's own events report it.
    auto w = makeWindow(0);
    w->orderFront(nullptr);
    const Rect frame = w->frame();
    QCursor::setPos(QPoint(int(NSMidX(frame)), int(height - NSMidY(frame))));
    Clock::advance(0.1);
    EXPECT_EQ(moves.size(), 1u);

    app->removeMonitor(global);
    QCursor::setPos(QPoint(700, 20));
    Clock::advance(0.1);
    EXPECT_EQ(moves.size(), 1u);
    Event::setCurrentInputState(0, 0, before);
}

TEST_F(ApplicationTest, KeyAndMainWindowsFollowOrdering)
{
    auto w1 = makeWindow(0);
    auto w2 = makeWindow(300);
    w1->makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(w1->isKeyWindow());
    EXPECT_TRUE(w1->isMainWindow());
    int resigned = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(WindowDidResignKeyNotification, w1.get(), [&](const Notification&) { ++resigned; });
    w2->makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(w2->isKeyWindow());
    EXPECT_EQ(resigned, 1);
    w2->orderOut(nullptr);
    EXPECT_TRUE(w1->isKeyWindow()); // the next window takes over
    EXPECT_TRUE(w1->isMainWindow());
    NotificationCenter::defaultCenter().removeObserver(token);

    auto borderless = make<Window>(makeRect(0, 0, 50, 50), WindowStyleMaskBorderless);
    borderless->makeKeyAndOrderFront(nullptr);
    EXPECT_FALSE(borderless->isKeyWindow());
    EXPECT_TRUE(w1->isKeyWindow());
    auto panel = make<Panel>(makeRect(0, 0, 50, 50), WindowStyleMaskTitled | WindowStyleMaskNonactivatingPanel);
    EXPECT_TRUE(panel->isNonactivating());
    EXPECT_EQ(WindowStyleMaskNonactivatingPanel, 0x80u);
    panel->makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(panel->isKeyWindow());
    EXPECT_TRUE(w1->isMainWindow()); // panels do not become main
    EXPECT_EQ(windowLevelForKey(5), WindowLevel::Floating);
    EXPECT_EQ(windowLevelForKey(20) - 10, 1490);
}

class ClosingDelegate : public Object, public WindowDelegate {
public:
    std::optional<bool> windowShouldClose(Window*) override { return allow; }
    void windowWillClose(const Notification&) override { ++willClose; }
    bool allow = false;
    int willClose = 0;
};

TEST_F(ApplicationTest, PerformCloseAsksTheDelegate)
{
    auto w = makeWindow(0);
    auto d = make<ClosingDelegate>();
    w->setDelegate(d);
    w->makeKeyAndOrderFront(nullptr);
    w->performClose(nullptr);
    EXPECT_TRUE(w->isVisible());
    d->allow = true;
    EXPECT_TRUE(app->sendAction(QStringLiteral("performClose:"), nullptr, nullptr)); // through the chain
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(d->willClose, 1);
    auto fixed = makeWindow(0, WindowStyleMaskTitled); // no close button
    fixed->performClose(nullptr);
    EXPECT_EQ(app->beepCount(), 1);
}

class TerminatingDelegate : public Object, public ApplicationDelegate {
public:
    std::optional<ApplicationTerminateReply> applicationShouldTerminate(Application*) override { return reply; }
    void applicationWillTerminate(const Notification&) override { ++will; }
    std::optional<ApplicationTerminateReply> reply;
    int will = 0;
};

TEST_F(ApplicationTest, TerminationAsksTheDelegate)
{
    auto d = make<TerminatingDelegate>();
    app->setDelegate(d);
    int terminated = 0;
    app->setTerminationHandler([&] { ++terminated; });
    d->reply = ApplicationTerminateReply::Cancel;
    app->terminate(nullptr);
    EXPECT_EQ(terminated, 0);
    d->reply = ApplicationTerminateReply::Later;
    app->terminate(nullptr);
    EXPECT_EQ(terminated, 0);
    app->replyToApplicationShouldTerminate(true);
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(d->will, 1);
    d->reply.reset(); // not implemented: terminate now
    app->terminate(nullptr);
    EXPECT_EQ(terminated, 2);
    app->setDelegate(nullptr);
    app->setTerminationHandler({});
}

// The application holds its delegate weakly: a delegate that only the call itself holds (a wrapper made in
// the argument) would be gone at once and closing the last window would do nothing, so it is refused; one
// the program keeps is asked when the last window closes.
TEST_F(ApplicationTest, ADelegateNothingKeepsIsRefusedAndAKeptOneIsAskedWhenTheLastWindowCloses)
{
    class LastWindow : public ApplicationDelegate {
    public:
        std::optional<bool> applicationShouldTerminateAfterLastWindowClosed(Application*) override
        {
            ++asked;
            return false;
        }
        int asked = 0;
    };
    EXPECT_THROW(app->setDelegate(std::make_shared<LastWindow>()), Exception);
    EXPECT_FALSE(app->delegate());
    auto kept = std::make_shared<LastWindow>();
    app->setDelegate(kept);
    ASSERT_EQ(app->delegate(), kept);
    auto w = makeWindow(0);
    w->makeKeyAndOrderFront(nullptr);
    w->performClose(nullptr);
    EXPECT_EQ(kept->asked, 1);
    app->setDelegate(nullptr);
    EXPECT_FALSE(app->delegate());
}

TEST_F(ApplicationTest, RunDispatchesQueuedEventsUntilStopped)
{
    auto w = makeWindow(0);
    w->makeKeyAndOrderFront(nullptr);
    int launched = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(ApplicationDidFinishLaunchingNotification, nullptr,
                                                                 [&](const Notification&) { ++launched; });
    RunLoop::main()->perform({DefaultRunLoopMode}, [&] {
        app->postEvent(mouse(EventType::LeftMouseDown, w, 10, 10), false);
        RunLoop::main()->perform({DefaultRunLoopMode}, [&] { app->stop(nullptr); });
    });
    app->run();
    EXPECT_FALSE(app->isRunning());
    EXPECT_EQ(clicksOf(w)->downs, 1);
    EXPECT_TRUE(app->isActive());
    EXPECT_EQ(launched, app->isFinishedLaunching() ? launched : -1);
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ApplicationTest, CommandKeysGoToTheWindowFirstThenToTheMainMenu)
{
    class Shortcut : public View {
    public:
        using View::View;
        bool performKeyEquivalent(const Ref<Event>& e) override
        {
            if (e->charactersIgnoringModifiers() == u"s" && (e->modifierFlags() & EventModifierFlagCommand)) {
                ++taken;
                return true;
            }
            return View::performKeyEquivalent(e);
        }
        int taken = 0;
    };
    // The menu items' target; "closeAll:" is validated off until allowed.
    class Target : public Responder {
    public:
        ActionHandler actionHandler(const QString& action) override
        {
            if (action == u"quitNow:" || action == u"saveDocument:" || action == u"closeAll:")
                return [this, action](const ObjectRef&) { performed.append(action); };
            return Responder::actionHandler(action);
        }
        std::optional<bool> validateMenuItem(MenuItem* item) override
        {
            if (item->action() == u"closeAll:")
                return allowCloseAll;
            return std::nullopt;
        }
        QStringList performed;
        bool allowCloseAll = false;
    };
    auto w = makeWindow(0);
    auto shortcut = make<Shortcut>(makeRect(0, 0, 10, 10));
    w->contentView()->addSubview(shortcut);
    w->makeKeyAndOrderFront(nullptr);
    auto target = make<Target>();
    auto fileMenu = make<Menu>(QStringLiteral("File"));
    const std::uint64_t cmd = EventModifierFlagCommand, opt = EventModifierFlagOption;
    const struct {
        const char *title, *action, *keyEquivalent;
        std::uint64_t mask;
    } items[] = {{"Quit", "quitNow:", "q", cmd}, {"Save", "saveDocument:", "s", cmd}, {"Close All", "closeAll:", "w", cmd | opt}};
    for (const auto& i : items) {
        auto item = fileMenu->addItemWithTitle(QString::fromLatin1(i.title), QString::fromLatin1(i.action),
                                               QString::fromLatin1(i.keyEquivalent));
        item->setKeyEquivalentModifierMask(i.mask);
        item->setTarget(target);
    }
    auto mainMenu = make<Menu>(QStringLiteral("Main"));
    mainMenu->addItemWithTitle(QStringLiteral("File"), QString(), QString())->setSubmenu(fileMenu);
    app->setMainMenu(mainMenu); // made after its menus: nothing depends on the order

    struct Case {
        const char* chars;
        std::uint16_t code;
        std::uint64_t flags;
        const char* performed; // by the menu
        int shortcutTaken;
        int beeps;
    } cases[] = {
        {"q", KeyCode::ANSI_Q, cmd, "quitNow:", 0, 0},
        {"s", KeyCode::ANSI_S, cmd, "", 1, 0},     // the window's views come before the menu
        {"w", KeyCode::ANSI_W, cmd | opt, "", 0, 0}, // disabled: the menu takes the key but does nothing
        {"q", KeyCode::ANSI_Q, cmd | opt, "", 0, 1}, // modifiers must match: nobody takes it, a beep
        {"j", KeyCode::ANSI_J, cmd, "", 0, 1},
    };
    for (const Case& c : cases) {
        target->performed.clear();
        shortcut->taken = 0;
        app->resetBeepCount();
        app->sendEvent(key(w, QString::fromLatin1(c.chars), c.code, c.flags));
        EXPECT_EQ(target->performed.join(u','), QString::fromLatin1(c.performed)) << c.chars << " " << c.flags;
        EXPECT_EQ(shortcut->taken, c.shortcutTaken) << c.chars << " " << c.flags;
        EXPECT_EQ(app->beepCount(), c.beeps) << c.chars << " " << c.flags;
    }
    target->allowCloseAll = true;
    target->performed.clear();
    app->sendEvent(key(w, QStringLiteral("w"), KeyCode::ANSI_W, cmd | opt));
    EXPECT_EQ(target->performed, QStringList{QStringLiteral("closeAll:")});
    // Without the Command or Control key a letter is typing, not a shortcut.
    target->performed.clear();
    app->sendEvent(key(w, QStringLiteral("q"), KeyCode::ANSI_Q));
    EXPECT_TRUE(target->performed.isEmpty());
    app->setMainMenu(nullptr);
}

TEST_F(ApplicationTest, FrameAutosaveRestoresAndRefusesTakenNames)
{
    if (qEnvironmentVariableIsEmpty("FERROWALL_ROOT"))
        GTEST_SKIP() << "needs the private root that ctest sets";
    Screen::setScreensForTesting({make<Screen>(makeRect(0, 0, 1280, 800), makeRect(0, 0, 1280, 778), 1.0, 1)});
    const QString name = QStringLiteral("AutosaveTest%1").arg(QCoreApplication::applicationPid());
    {
        auto w = makeWindow(0);
        ASSERT_TRUE(w->setFrameAutosaveName(name));
        w->setFrame(makeRect(120, 140, 260, 160), true);
        auto other = makeWindow(0);
        EXPECT_FALSE(other->setFrameAutosaveName(name));
        EXPECT_EQ(w->stringWithSavedFrame(), QStringLiteral("120 140 260 160 0 0 1280 778 "));
    }
    auto again = makeWindow(0);
    ASSERT_TRUE(again->setFrameAutosaveName(name)); // free again after the first window went away
    EXPECT_EQ(again->frame(), makeRect(120, 140, 260, 160));
    // Malformed saved frames are ignored.
    EXPECT_FALSE(again->setFrameFromString(QStringLiteral("1 2 three 4")));
    EXPECT_FALSE(again->setFrameFromString(QStringLiteral("1 2 -5 4")));
    EXPECT_FALSE(again->setFrameFromString(QStringLiteral("1 2")));
    EXPECT_EQ(again->frame(), makeRect(120, 140, 260, 160));
    Screen::setScreensForTesting({});
}

TEST_F(ApplicationTest, TitleBarButtonsMovingAndResizing)
{
    auto w = makeWindow(100, WindowStyleMaskTitled | WindowStyleMaskClosable | WindowStyleMaskResizable);
    w->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(w->standardWindowButton(WindowButton::Close));
    EXPECT_EQ(make<Window>(makeRect(0, 0, 10, 10), WindowStyleMaskBorderless)->standardWindowButton(WindowButton::Close), nullptr);
    const Rect start = w->frame(); // 200 × 122 at (100, 100)
    // Drag the title bar by (30, -20).
    app->sendEvent(mouse(EventType::LeftMouseDown, w, 100, 110));
    app->sendEvent(mouse(EventType::LeftMouseDragged, w, 130, 90));
    app->sendEvent(mouse(EventType::LeftMouseUp, w, 130, 90));
    EXPECT_EQ(w->frame(), NSOffsetRect(start, 30, -20));
    // Drag the bottom-right corner by (40, -10): wider and taller, the top edge stays.
    const Rect moved = w->frame();
    app->sendEvent(mouse(EventType::LeftMouseDown, w, 195, 5));
    app->sendEvent(mouse(EventType::LeftMouseDragged, w, 235, -5));
    app->sendEvent(mouse(EventType::LeftMouseUp, w, 235, -5));
    EXPECT_EQ(w->frame().size, makeSize(240, 132));
    EXPECT_EQ(NSMaxY(w->frame()), NSMaxY(moved));
    EXPECT_EQ(w->contentView()->frame().size, makeSize(240, 110)); // the content follows
    // Hidden buttons do not react; the close button closes.
    auto close = w->standardWindowButton(WindowButton::Close);
    const Point c = close->convertPointToView(makePoint(6, 6), nullptr);
    close->setHidden(true);
    click(w, c.x, c.y);
    EXPECT_TRUE(w->isVisible());
    close->setHidden(false);
    click(w, c.x, c.y);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(ApplicationTest, ScreensAndFrameConstraints)
{
    Screen::setScreensForTesting({make<Screen>(makeRect(0, 0, 1280, 800), makeRect(0, 0, 1280, 778), 2.0, 7)});
    auto w = makeWindow(0);
    w->setFrame(makeRect(100, 750, 200, 122), false);
    EXPECT_EQ(w->constrainFrameRect(w->frame(), w->screen()), makeRect(100, 656, 200, 122));
    EXPECT_EQ(w->backingScaleFactor(), 2.0);
    EXPECT_EQ(Screen::mainScreen()->deviceDescription().value(QStringLiteral("NSScreenNumber")).toInt(), 7);
    auto borderless = make<Window>(makeRect(100, 790, 50, 50), WindowStyleMaskBorderless);
    EXPECT_EQ(borderless->constrainFrameRect(borderless->frame(), borderless->screen()), borderless->frame());
    w->center();
    EXPECT_EQ(NSMidX(w->frame()), 640);
    EXPECT_EQ(Window::contentRectForFrameRect(makeRect(0, 0, 100, 122), WindowStyleMaskTitled), makeRect(0, 0, 100, 100));
    EXPECT_EQ(Window::frameRectForContentRect(makeRect(0, 0, 100, 100), WindowStyleMaskBorderless), makeRect(0, 0, 100, 100));
    Screen::setScreensForTesting({});
}

} // namespace

// Something that the program made before its application (a static holding a window, say) is destroyed
// after the application's own slot at exit, and a window's destructor still asks for the application: the
// application must still be there then, not destroyed with the slot and reached through it anyway.
TEST(ApplicationExitTest, TheApplicationOutlivesWhatWasMadeBeforeItAtExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: the slot is made inside the statement
    EXPECT_EXIT(
        {
            struct MadeBeforeTheApplication {
                std::weak_ptr<Application> app;
                Ref<Window> window;
                ~MadeBeforeTheApplication()
                {
                    if (app.expired())
                        std::_Exit(3);
                    window.reset(); // unregisters from the application
                }
            };
            static MadeBeforeTheApplication early;
            early.window = make<Window>(makeRect(0, 0, 200, 100), WindowStyleMaskTitled);
            early.app = Application::sharedApplication();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
