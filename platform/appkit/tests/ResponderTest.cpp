// Events through hit testing and the responder chain, the key-view loop, target/action with a nil target,
// validation hooks, tracking areas, cursor rects and the Qt input translation.

#include "AppKitTestSupport.h"
#include "appkit/Cursor.h"
#include "appkit/KeyCodes.h"
#include "appkit/TrackingArea.h"
#include "appkit/View.h"
#include "appkit/ViewController.h"
#include "appkit/WindowController.h"
#include "foundation/Exception.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QImage>
#include <QPixmap>
#include <QWidget>

using namespace NS;

namespace {

// Records what reaches it; takes keys when asked.
class Recorder : public View {
public:
    Recorder(const Rect& frame, QString name, bool focusable = false, std::vector<QString>* log = nullptr)
        : View(frame), m_name(std::move(name)), m_focusable(focusable), m_log(log)
    {
    }
    bool acceptsFirstResponder() override { return m_focusable; }
    void mouseDown(const Ref<Event>& e) override { note(QStringLiteral("mouseDown"), e); }
    void mouseUp(const Ref<Event>& e) override { note(QStringLiteral("mouseUp"), e); }
    void mouseDragged(const Ref<Event>& e) override { note(QStringLiteral("mouseDragged"), e); }
    void keyDown(const Ref<Event>& e) override
    {
        if (e->characters() == u"x")
            note(QStringLiteral("keyDown"), e);
        else
            View::keyDown(e); // up the chain
    }
    void mouseEntered(const Ref<Event>& e) override { note(QStringLiteral("entered"), e); }
    void mouseExited(const Ref<Event>& e) override { note(QStringLiteral("exited"), e); }
    void mouseMoved(const Ref<Event>& e) override { note(QStringLiteral("moved"), e); }
    bool becomeFirstResponder() override
    {
        if (m_log)
            m_log->push_back(m_name + QStringLiteral(":become"));
        return true;
    }
    bool resignFirstResponder() override
    {
        if (m_log)
            m_log->push_back(m_name + QStringLiteral(":resign"));
        return !refuseResign;
    }
    ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"copy:" && answersCopy)
            return [this](const ObjectRef&) { note(QStringLiteral("copy"), nullptr); };
        return View::actionHandler(action);
    }
    void note(const QString& what, const Ref<Event>& e)
    {
        events.push_back(what);
        lastEvent = e;
        if (m_log)
            m_log->push_back(m_name + u':' + what);
    }
    std::vector<QString> events;
    Ref<Event> lastEvent;
    bool answersCopy = false;
    bool refuseResign = false;

private:
    QString m_name;
    bool m_focusable;
    std::vector<QString>* m_log;
};

class Controller : public WindowController {
public:
    using WindowController::WindowController;
    ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"paste:")
            return [this](const ObjectRef& sender) { pasted = sender; };
        return WindowController::actionHandler(action);
    }
    std::optional<bool> validateUserInterfaceItem(ValidatedUserInterfaceItem* item) override
    {
        return item->tag() == 1;
    }
    ObjectRef pasted;
};

class AppDelegate : public Object, public ApplicationDelegate, public ActionTarget {
public:
    ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"orderFrontPreferences:")
            return [this](const ObjectRef&) { ++preferences; };
        return {};
    }
    int preferences = 0;
};

class Item : public Object, public ValidatedUserInterfaceItem {
public:
    explicit Item(long tag) : m_tag(tag) {}
    QString action() const override { return QStringLiteral("paste:"); }
    long tag() const override { return m_tag; }
    long m_tag;
};

class ResponderTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        window = make<Window>(makeRect(50, 50, 300, 200), WindowStyleMaskTitled | WindowStyleMaskClosable);
        // Reading order: top row a, b; bottom row c. d is hidden.
        a = make<Recorder>(makeRect(10, 150, 100, 30), QStringLiteral("a"), true, &log);
        b = make<Recorder>(makeRect(150, 150, 100, 30), QStringLiteral("b"), true, &log);
        c = make<Recorder>(makeRect(10, 10, 100, 30), QStringLiteral("c"), true, &log);
        d = make<Recorder>(makeRect(150, 10, 100, 30), QStringLiteral("d"), true, &log);
        plain = make<Recorder>(makeRect(150, 60, 100, 60), QStringLiteral("plain"), false, &log);
        for (auto& v : {a, b, c, d, plain})
            window->contentView()->addSubview(v);
        d->setHidden(true);
        window->makeKeyAndOrderFront(nullptr);
        log.clear();
    }
    std::vector<QString> log;
    Ref<Window> window;
    Ref<Recorder> a, b, c, d, plain;
};

TEST_F(ResponderTest, ClicksReachTheHitViewAndFocusIt)
{
    click(window, 160, 70); // plain: no focus
    EXPECT_EQ(plain->events, (std::vector<QString>{QStringLiteral("mouseDown"), QStringLiteral("mouseUp")}));
    EXPECT_EQ(window->firstResponder(), window);
    app->sendEvent(mouse(EventType::LeftMouseDown, window, 20, 160));
    app->sendEvent(mouse(EventType::LeftMouseDragged, window, 200, 20)); // dragging goes to the view clicked
    app->sendEvent(mouse(EventType::LeftMouseUp, window, 200, 20));
    EXPECT_EQ(a->events, (std::vector<QString>{QStringLiteral("mouseDown"), QStringLiteral("mouseDragged"), QStringLiteral("mouseUp")}));
    EXPECT_TRUE(c->events.empty());
    EXPECT_EQ(window->firstResponder(), a);
    EXPECT_EQ(app->currentEvent(), nullptr); // only set while an event is dispatched
    EXPECT_EQ(a->lastEvent->locationInWindow(), makePoint(200, 20));
}

TEST_F(ResponderTest, KeysGoToTheFirstResponderAndUpTheChain)
{
    ASSERT_TRUE(window->makeFirstResponder(b));
    app->sendEvent(key(window, QStringLiteral("x"), KeyCode::ANSI_X));
    EXPECT_EQ(b->events, std::vector<QString>{QStringLiteral("keyDown")});
    // A key nobody takes walks up to the window and beeps.
    app->sendEvent(key(window, QStringLiteral("q"), KeyCode::ANSI_Q));
    EXPECT_EQ(app->beepCount(), 1);
    // A responder that refuses to resign keeps the focus.
    b->refuseResign = true;
    EXPECT_FALSE(window->makeFirstResponder(a));
    EXPECT_EQ(window->firstResponder(), b);
    b->refuseResign = false;
    // A view that does not accept first responder is refused.
    EXPECT_FALSE(window->makeFirstResponder(plain));
    EXPECT_EQ(window->firstResponder(), b);
}

// A container that adds its parts while it is being made (in its constructor) still passes keys and actions
// from a view inside them up to the window.
TEST_F(ResponderTest, PartsAddedWhileTheirContainerIsMadeStayInTheChain)
{
    class Container : public View {
    public:
        explicit Container(const Rect& frame) : View(frame)
        {
            auto part = make<View>(bounds());
            addSubview(part);
            m_part = part.get();
        }
        View* part() const { return m_part; }

    private:
        View* m_part = nullptr;
    };
    auto container = make<Container>(makeRect(0, 0, 100, 100));
    window->contentView()->addSubview(container);
    auto inner = make<Recorder>(makeRect(0, 0, 10, 10), QStringLiteral("inner"), true);
    container->part()->addSubview(inner);
    EXPECT_EQ(container->part()->nextResponder().get(), container.get());
    bool reachesWindow = false;
    for (auto r = inner->nextResponder(); r; r = r->nextResponder())
        reachesWindow = reachesWindow || r.get() == window.get();
    EXPECT_TRUE(reachesWindow);
    // Tab from inside is the window's (its key-view loop), not a key that ends nowhere with a beep.
    ASSERT_TRUE(window->makeFirstResponder(inner));
    app->sendEvent(key(window, QStringLiteral("\t"), KeyCode::Tab));
    EXPECT_EQ(app->beepCount(), 0);
}

TEST_F(ResponderTest, TabWalksTheKeyViewLoop)
{
    auto tab = [&] { app->sendEvent(key(window, QString(QChar(TabCharacter)), KeyCode::Tab)); };
    auto backtab = [&] {
        app->sendEvent(key(window, QString(QChar(BackTabCharacter)), KeyCode::Tab, EventModifierFlagShift));
    };
    // Without explicit links: reading order, skipping the hidden view and the one that takes no focus.
    tab();
    EXPECT_EQ(window->firstResponder(), a);
    tab();
    EXPECT_EQ(window->firstResponder(), b);
    tab();
    EXPECT_EQ(window->firstResponder(), c);
    tab();
    EXPECT_EQ(window->firstResponder(), a);
    backtab();
    EXPECT_EQ(window->firstResponder(), c);
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("a:become"), QStringLiteral("a:resign"), QStringLiteral("b:become"),
                                         QStringLiteral("b:resign"), QStringLiteral("c:become"), QStringLiteral("c:resign"),
                                         QStringLiteral("a:become"), QStringLiteral("a:resign"), QStringLiteral("c:become")}));
    // Explicit links win: c -> d (hidden, skipped) -> b -> c.
    c->setNextKeyView(d.get());
    d->setNextKeyView(b.get());
    b->setNextKeyView(c.get());
    tab();
    EXPECT_EQ(window->firstResponder(), b);
    EXPECT_EQ(b->previousValidKeyView(), c.get());
    tab();
    EXPECT_EQ(window->firstResponder(), c);
}

TEST_F(ResponderTest, NilTargetActionsWalkTheChain)
{
    auto controller = make<Controller>(window);
    auto delegate = make<AppDelegate>();
    app->setDelegate(delegate);
    ASSERT_TRUE(window->makeFirstResponder(c));
    // Nobody answers.
    EXPECT_FALSE(app->sendAction(QStringLiteral("noSuchAction:"), nullptr, nullptr));
    // The first responder answers first...
    c->answersCopy = true;
    EXPECT_TRUE(app->sendAction(QStringLiteral("copy:"), nullptr, nullptr));
    EXPECT_EQ(c->events.back(), QStringLiteral("copy"));
    // ...else views up to the window, then the window controller after the window.
    c->answersCopy = false;
    EXPECT_FALSE(app->sendAction(QStringLiteral("copy:"), nullptr, nullptr));
    auto sender = make<Object>();
    EXPECT_TRUE(app->sendAction(QStringLiteral("paste:"), nullptr, sender));
    EXPECT_EQ(controller->pasted, sender);
    EXPECT_EQ(app->targetForAction(QStringLiteral("paste:")), controller);
    // The window's own actions, then the application's delegate.
    EXPECT_EQ(app->targetForAction(QStringLiteral("performClose:")), window);
    EXPECT_TRUE(app->sendAction(QStringLiteral("orderFrontPreferences:"), nullptr, nullptr));
    EXPECT_EQ(delegate->preferences, 1);
    // An explicit target that does not answer is not replaced by the chain.
    EXPECT_FALSE(app->sendAction(QStringLiteral("paste:"), c, nullptr));
    // Validation is optional: answered by the controller, not by views.
    Item enabled(1), disabled(2);
    EXPECT_EQ(controller->validateUserInterfaceItem(&enabled), std::optional<bool>(true));
    EXPECT_EQ(controller->validateUserInterfaceItem(&disabled), std::optional<bool>(false));
    EXPECT_EQ(c->validateUserInterfaceItem(&enabled), std::nullopt);
    // doCommandBySelector finds the controller too; tryToPerform answers whether someone did.
    EXPECT_TRUE(c->tryToPerform(QStringLiteral("paste:"), sender));
    EXPECT_FALSE(c->tryToPerform(QStringLiteral("copy:"), sender));
    app->setDelegate(nullptr);
}

TEST_F(ResponderTest, ViewControllersSitBetweenTheirViewAndItsSuperview)
{
    class Pane : public ViewController {
    public:
        using ViewController::ViewController;
        void loadView() override { setView(make<Recorder>(makeRect(0, 0, 50, 50), QStringLiteral("pane"))); }
        ActionHandler actionHandler(const QString& action) override
        {
            if (action == u"refresh:")
                return [this](const ObjectRef&) { ++refreshed; };
            return ViewController::actionHandler(action);
        }
        void viewDidLoad() override { ++loads; }
        int refreshed = 0, loads = 0;
    };
    auto pane = make<Pane>();
    auto view = pane->view();
    EXPECT_EQ(pane->view(), view);
    EXPECT_EQ(pane->loads, 1);
    window->contentView()->addSubview(view);
    EXPECT_EQ(view->nextResponder(), pane);
    EXPECT_EQ(pane->nextResponder(), window->contentView());
    auto child = make<Recorder>(makeRect(0, 0, 10, 10), QStringLiteral("child"), true);
    view->addSubview(child);
    ASSERT_TRUE(window->makeFirstResponder(child));
    EXPECT_TRUE(app->sendAction(QStringLiteral("refresh:"), nullptr, nullptr));
    EXPECT_EQ(pane->refreshed, 1);
    // A nib name without a loader cannot be loaded.
    auto fromNib = make<ViewController>(QStringLiteral("Missing"));
    EXPECT_THROW(fromNib->view(), Exception);
}

TEST_F(ResponderTest, TrackingAreasAndCursorRects)
{
    auto area = make<TrackingArea>(makeRect(0, 0, 50, 30), TrackingMouseEnteredAndExited | TrackingMouseMoved | TrackingActiveAlways,
                                   a, QVariantMap{{QStringLiteral("row"), 3}});
    a->addTrackingArea(area);
    app->sendEvent(mouse(EventType::MouseMoved, window, 5, 5));
    EXPECT_TRUE(a->events.empty());
    app->sendEvent(mouse(EventType::MouseMoved, window, 20, 160));
    ASSERT_EQ(a->events, std::vector<QString>{QStringLiteral("entered")});
    EXPECT_EQ(a->lastEvent->type(), EventType::MouseEntered);
    EXPECT_EQ(a->lastEvent->userData().toMap().value(QStringLiteral("row")).toInt(), 3);
    app->sendEvent(mouse(EventType::MouseMoved, window, 25, 165));
    EXPECT_EQ(a->events.back(), QStringLiteral("moved"));
    app->sendEvent(mouse(EventType::MouseMoved, window, 100, 160)); // outside the area's 50 points
    EXPECT_EQ(a->events.back(), QStringLiteral("exited"));
    // Areas active in the key window only stay quiet in a window that is not key.
    auto keyOnly = make<TrackingArea>(makeRect(0, 0, 100, 30), TrackingMouseEnteredAndExited | TrackingActiveInKeyWindow, b);
    b->addTrackingArea(keyOnly);
    app->setKeyWindow(nullptr);
    app->sendEvent(mouse(EventType::MouseMoved, window, 160, 160));
    EXPECT_TRUE(b->events.empty());

    class Pointing : public View {
    public:
        using View::View;
        void resetCursorRects() override { addCursorRect(bounds(), Cursor::pointingHandCursor()); }
    };
    auto link = make<Pointing>(makeRect(200, 60, 50, 20));
    window->contentView()->addSubview(link);
    app->sendEvent(mouse(EventType::MouseMoved, window, 210, 65));
    EXPECT_EQ(Cursor::currentCursor(), Cursor::pointingHandCursor());
    app->sendEvent(mouse(EventType::MouseMoved, window, 10, 65));
    EXPECT_EQ(Cursor::currentCursor(), Cursor::arrowCursor());
}

TEST_F(ResponderTest, TrackingAreasAreExitedWhenTheirViewLeavesTheWindow)
{
    // An owner apart from the view, a nested view owning its own area, and an area the pointer is not in.
    auto owner = make<Recorder>(makeRect(0, 0, 1, 1), QStringLiteral("owner"));
    auto outer = make<Recorder>(makeRect(10, 60, 120, 80), QStringLiteral("outer"));
    auto inner = make<Recorder>(makeRect(10, 10, 50, 50), QStringLiteral("inner"));
    outer->addSubview(inner);
    window->contentView()->addSubview(outer);
    const unsigned options = TrackingMouseEnteredAndExited | TrackingActiveAlways;
    outer->addTrackingArea(make<TrackingArea>(outer->bounds(), options, owner));
    outer->addTrackingArea(make<TrackingArea>(makeRect(100, 0, 20, 20), options, outer));
    inner->addTrackingArea(make<TrackingArea>(inner->bounds(), options, inner));
    const std::vector<QString> entered{QStringLiteral("entered")};
    const std::vector<QString> enteredExited{QStringLiteral("entered"), QStringLiteral("exited")};

    app->sendEvent(mouse(EventType::MouseMoved, window, 30, 80));
    EXPECT_EQ(owner->events, entered);
    EXPECT_EQ(inner->events, entered);
    EXPECT_TRUE(outer->events.empty());

    outer->removeFromSuperview();
    EXPECT_EQ(owner->events, enteredExited);
    EXPECT_EQ(inner->events, enteredExited);
    EXPECT_TRUE(outer->events.empty()); // its own area never had the pointer
    EXPECT_EQ(owner->lastEvent->type(), EventType::MouseExited);
    EXPECT_EQ(owner->lastEvent->window(), window);

    // Back in the window the areas start outside; closing the window exits them once more, and only once.
    window->contentView()->addSubview(outer);
    app->sendEvent(mouse(EventType::MouseMoved, window, 30, 80));
    EXPECT_EQ(owner->events.back(), QStringLiteral("entered"));
    window->close();
    EXPECT_EQ(owner->events, (std::vector<QString>{QStringLiteral("entered"), QStringLiteral("exited"),
                                                   QStringLiteral("entered"), QStringLiteral("exited")}));
    EXPECT_EQ(inner->events.back(), QStringLiteral("exited"));
    outer->removeFromSuperview();
    EXPECT_EQ(owner->events.size(), 4u);
    EXPECT_EQ(inner->events.size(), 4u);
}

TEST(QtKeys, TranslationTable)
{
    struct Case {
        int qtKey;
        bool keypad;
        std::uint16_t code;
        char16_t special; // 0: a text key
    } cases[] = {
        {Qt::Key_A, false, KeyCode::ANSI_A, 0},
        {Qt::Key_Space, false, KeyCode::Space, 0},
        {Qt::Key_Return, false, KeyCode::Return, 13},
        {Qt::Key_Enter, true, KeyCode::ANSI_KeypadEnter, 3},
        {Qt::Key_Escape, false, KeyCode::Escape, 27},
        {Qt::Key_Backspace, false, KeyCode::Delete, 0x7F},
        {Qt::Key_Delete, false, KeyCode::ForwardDelete, 0xF728},
        {Qt::Key_Up, false, KeyCode::UpArrow, 0xF700},
        {Qt::Key_Down, false, KeyCode::DownArrow, 0xF701},
        {Qt::Key_Left, false, KeyCode::LeftArrow, 0xF702},
        {Qt::Key_Right, false, KeyCode::RightArrow, 0xF703},
        {Qt::Key_F1, false, KeyCode::F1, 0xF704},
        {Qt::Key_F12, false, KeyCode::F12, 0xF70F},
        {Qt::Key_5, true, KeyCode::ANSI_Keypad5, 0},
        {Qt::Key_Slash, false, KeyCode::ANSI_Slash, 0},
        {Qt::Key_Question, false, KeyCode::ANSI_Slash, 0}, // the shifted character of the same key
    };
    for (const auto& c : cases) {
        const auto t = translateQtKey(c.qtKey, c.keypad);
        EXPECT_EQ(t.keyCode, c.code) << c.qtKey;
        EXPECT_EQ(t.specialCharacters, c.special ? QString(QChar(c.special)) : QString()) << c.qtKey;
    }
    EXPECT_EQ(translateQtKey(0x01000FFF, false).keyCode, KeyCode::Unknown);
    EXPECT_EQ(qtKeyForKeyCode(KeyCode::ANSI_Z), int(Qt::Key_Z));
    EXPECT_EQ(usLayoutCharacterForKeyCode(KeyCode::ANSI_1, true), QStringLiteral("!"));
}

TEST_F(ResponderTest, QtInputBecomesEventsWithThePlatformsNumbers)
{
    QWidget* widget = window->qtWidget();
    ASSERT_TRUE(widget);
    std::vector<Ref<Event>> fetched;
    const auto id = app->addEventFetchObserver([&](const Ref<Event>& e, bool) { fetched.push_back(e); });
    ASSERT_TRUE(window->makeFirstResponder(c));
    // Ctrl+Shift+Z on Linux is command-shift-Z here.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x1a"));
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent arrow(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &arrow);
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(20, 22 + 30), QPointF(70, 70), Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
    QCoreApplication::sendEvent(widget, &down);
    EXPECT_EQ(app->pendingEventCount(), 3u);
    runOnce(); // the queued events are dispatched at the next pass of the loop
    app->removeEventFetchObserver(id);
    ASSERT_EQ(fetched.size(), 3u);
    EXPECT_EQ(fetched[0]->type(), EventType::KeyDown);
    EXPECT_EQ(fetched[0]->modifierFlags(), EventModifierFlagCommand | EventModifierFlagShift);
    EXPECT_EQ(fetched[0]->keyCode(), KeyCode::ANSI_Z);
    EXPECT_EQ(fetched[0]->characters(), QStringLiteral("Z"));
    EXPECT_EQ(fetched[0]->charactersIgnoringModifiers(), QStringLiteral("Z"));
    EXPECT_EQ(fetched[1]->characters(), QString(QChar(LeftArrowFunctionKey)));
    EXPECT_EQ(fetched[1]->keyCode(), KeyCode::LeftArrow);
    EXPECT_EQ(fetched[2]->type(), EventType::LeftMouseDown);
    EXPECT_EQ(fetched[2]->modifierFlags(), std::uint64_t(EventModifierFlagOption));
    EXPECT_EQ(fetched[2]->clickCount(), 1);
    // The widget's y runs down from the top of the frame (22-point title bar included); ours runs up.
    EXPECT_EQ(fetched[2]->locationInWindow(), makePoint(20, 222 - 52));
    EXPECT_EQ(a->events, std::vector<QString>{QStringLiteral("mouseDown")});
    // The widget paints the window's backing store.
    const QImage shown = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage drawn = window->renderImage();
    ASSERT_EQ(shown.size(), drawn.size());
    EXPECT_EQ(shown.pixelColor(150, 5), drawn.pixelColor(150, 5));
    EXPECT_EQ(shown.pixelColor(150, 100), drawn.pixelColor(150, 100));
}

} // namespace
