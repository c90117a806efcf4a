// Window behaviours: toolbars (items from the delegate, clicks, hiding, saved configurations), sheets that
// wait their turn, child windows that follow their parent, and panels (non-activating, key only if needed,
// movable by their background, see-through popover-style windows).

#include "AppKitTestSupport.h"
#include "appkit/Color.h"
#include "appkit/Image.h"
#include "appkit/Panel.h"
#include "appkit/Popover.h"
#include "appkit/ViewController.h"
#include "foundation/Notification.h"
#include "appkit/TextField.h"
#include "appkit/Toolbar.h"
#include "appkit/ToolbarItem.h"
#include "foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>

using namespace NS;

namespace {

class Recorder : public Object, public ActionTarget {
public:
    ActionHandler actionHandler(const QString& action) override
    {
        return [this, action](const ObjectRef& sender) {
            actions << action;
            senders.push_back(sender);
        };
    }
    QStringList actions;
    std::vector<ObjectRef> senders;
};

class ItemsDelegate : public Object, public ToolbarDelegate {
public:
    std::optional<Ref<ToolbarItem>> itemForItemIdentifier(Toolbar*, const QString& id, bool) override
    {
        made << id;
        if (id == u"unknown")
            return Ref<ToolbarItem>();
        auto item = make<ToolbarItem>(id);
        item->setLabel(id);
        if (id == u"Search") {
            item->setView(make<TextField>(makeRect(0, 0, 120, 22)));
        } else {
            item->setAction(QStringLiteral("itemClicked:"));
            item->setTarget(target);
        }
        return item;
    }
    std::optional<QStringList> defaultItemIdentifiers(Toolbar*) override
    {
        return QStringList{"Add", "Remove", ToolbarFlexibleSpaceItemIdentifier, "Search"};
    }
    std::optional<QStringList> selectableItemIdentifiers(Toolbar*) override { return QStringList{"Add", "Remove"}; }
    QStringList made;
    ObjectRef target;
};

QStringList identifiersOf(Toolbar& t)
{
    QStringList ids;
    for (const auto& item : t.items())
        ids << item->itemIdentifier();
    return ids;
}

class WindowBehaviourTest : public fwtest::AppKitTest {
protected:
    void TearDown() override
    {
        UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("NSToolbar Configuration TestBar"));
        AppKitTest::TearDown();
    }
};

TEST_F(WindowBehaviourTest, ToolbarItemsComeFromTheDelegateAndSendTheirActions)
{
    auto window = make<Window>(makeRect(100, 100, 400, 200), WindowStyleMaskTitled | WindowStyleMaskResizable);
    auto delegate = make<ItemsDelegate>();
    auto recorder = make<Recorder>();
    delegate->target = recorder;
    auto toolbar = make<Toolbar>(QStringLiteral("TestBar"));
    toolbar->setDelegate(delegate);
    const Rect before = window->frame();
    window->setToolbar(toolbar);
    EXPECT_EQ(identifiersOf(*toolbar), (QStringList{"Add", "Remove", ToolbarFlexibleSpaceItemIdentifier, "Search"}));
    EXPECT_EQ(delegate->made, (QStringList{"Add", "Remove", "Search"})); // standard items are not asked for
    // The window grew by the toolbar; content size and top edge stayed.
    const double barHeight = toolbar->height();
    EXPECT_GT(barHeight, 30);
    EXPECT_DOUBLE_EQ(window->frame().size.height, before.size.height + barHeight);
    EXPECT_DOUBLE_EQ(NSMaxY(window->frame()), NSMaxY(before));
    EXPECT_EQ(window->contentView()->frame().size, makeSize(400, 200));
    View* bar = toolbar->toolbarView();
    EXPECT_DOUBLE_EQ(NSMinY(bar->frame()), 200);
    // The view item sits at the right end (the flexible space took the rest).
    auto search = toolbar->itemWithIdentifier(QStringLiteral("Search"));
    ASSERT_TRUE(search && search->view());
    EXPECT_EQ(search->view()->superview(), bar);
    EXPECT_NEAR(NSMaxX(search->view()->frame()), 400 - 8, 0.5);
    // Widening the window gives the flexible space the difference.
    window->setFrame(makeRect(100, 100, 500, window->frame().size.height), false);
    EXPECT_NEAR(NSMaxX(search->view()->frame()), 500 - 8, 0.5);

    // A click on the first item sends its action with the item as sender and selects it.
    window->makeKeyAndOrderFront(nullptr);
    const Point inFirst = bar->convertPointToView(makePoint(14, 20), nullptr);
    click(window, inFirst.x, inFirst.y);
    EXPECT_EQ(recorder->actions, (QStringList{"itemClicked:"}));
    ASSERT_EQ(recorder->senders.size(), 1u);
    EXPECT_EQ(recorder->senders[0], toolbar->itemWithIdentifier(QStringLiteral("Add")));
    EXPECT_EQ(toolbar->selectedItemIdentifier(), QStringLiteral("Add"));
    toolbar->setSelectedItemIdentifier(QStringLiteral("Search")); // not selectable: ignored
    EXPECT_EQ(toolbar->selectedItemIdentifier(), QStringLiteral("Add"));

    // Hiding the toolbar gives the height back; showing it again takes it.
    const Rect shown = window->frame();
    window->tryToPerform(QStringLiteral("toggleToolbarShown:"), nullptr);
    EXPECT_FALSE(toolbar->isVisible());
    EXPECT_DOUBLE_EQ(window->frame().size.height, shown.size.height - barHeight);
    EXPECT_DOUBLE_EQ(NSMaxY(window->frame()), NSMaxY(shown));
    EXPECT_EQ(bar->superview(), nullptr);
    EXPECT_DOUBLE_EQ(window->contentView()->frame().size.height, 200);
    window->toggleToolbarShown(nullptr);
    EXPECT_EQ(window->frame(), shown);
    // Display modes change the height.
    toolbar->setDisplayMode(ToolbarDisplayMode::LabelOnly);
    EXPECT_LT(toolbar->height(), barHeight);
    EXPECT_DOUBLE_EQ(window->frame().size.height, 200 + Window::titleBarHeight + toolbar->height());
}

TEST_F(WindowBehaviourTest, ToolbarConfigurationIsSavedAndRestored)
{
    auto delegate = make<ItemsDelegate>();
    {
        auto toolbar = make<Toolbar>(QStringLiteral("TestBar"));
        toolbar->setDelegate(delegate);
        toolbar->setAutosavesConfiguration(true);
        toolbar->removeItemAtIndex(1);
        toolbar->insertItemWithItemIdentifier(ToolbarSeparatorItemIdentifier, 0);
        toolbar->insertItemWithItemIdentifier(QStringLiteral("unknown"), 0); // the delegate makes none: nothing added
        toolbar->setDisplayMode(ToolbarDisplayMode::IconOnly);
        EXPECT_EQ(identifiersOf(*toolbar), (QStringList{ToolbarSeparatorItemIdentifier, "Add", ToolbarFlexibleSpaceItemIdentifier, "Search"}));
    }
    // A toolbar with the same identifier starts from the saved configuration.
    auto again = make<Toolbar>(QStringLiteral("TestBar"));
    again->setDelegate(delegate);
    again->setAutosavesConfiguration(true);
    EXPECT_EQ(identifiersOf(*again), (QStringList{ToolbarSeparatorItemIdentifier, "Add", ToolbarFlexibleSpaceItemIdentifier, "Search"}));
    EXPECT_EQ(again->displayMode(), ToolbarDisplayMode::IconOnly);
    // One that does not autosave uses the defaults.
    auto plain = make<Toolbar>(QStringLiteral("TestBar"));
    plain->setDelegate(delegate);
    EXPECT_EQ(identifiersOf(*plain), (QStringList{"Add", "Remove", ToolbarFlexibleSpaceItemIdentifier, "Search"}));
}

TEST_F(WindowBehaviourTest, SheetsWaitTheirTurnAndFollowTheirParent)
{
    auto window = make<Window>(makeRect(100, 100, 400, 300), WindowStyleMaskTitled);
    window->makeKeyAndOrderFront(nullptr);
    auto first = make<Panel>(makeRect(0, 0, 200, 100), WindowStyleMaskTitled);
    auto second = make<Panel>(makeRect(0, 0, 150, 80), WindowStyleMaskTitled);
    auto onSheet = make<Panel>(makeRect(0, 0, 100, 50), WindowStyleMaskTitled);
    std::vector<std::pair<Window*, ModalResponse>> ended;
    window->beginSheet(first, [&](ModalResponse r) { ended.push_back({first.get(), r}); });
    window->beginSheet(second, [&](ModalResponse r) { ended.push_back({second.get(), r}); });
    EXPECT_EQ(window->attachedSheet(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(second->isVisible()); // waits for the first
    // A sheet on the sheet stacks on it.
    first->beginSheet(onSheet, [&](ModalResponse r) { ended.push_back({onSheet.get(), r}); });
    EXPECT_EQ(first->attachedSheet(), onSheet);
    EXPECT_EQ(onSheet->sheetParent(), first.get());
    // The attached sheet hangs from the parent's title bar, centred, and moves with it.
    EXPECT_DOUBLE_EQ(NSMaxY(first->frame()), NSMaxY(window->frame()) - Window::titleBarHeight);
    EXPECT_DOUBLE_EQ(NSMidX(first->frame()), NSMidX(window->frame()));
    const Rect sheetFrame = first->frame();
    window->setFrameOrigin(makePoint(150, 80));
    EXPECT_EQ(first->frame().origin, makePoint(sheetFrame.origin.x + 50, sheetFrame.origin.y - 20));
    // Ending the first shows the second.
    first->endSheet(onSheet, ModalResponseCode::OK);
    window->endSheet(first, ModalResponseCode::Cancel);
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(window->attachedSheet(), second);
    EXPECT_TRUE(second->isVisible());
    EXPECT_DOUBLE_EQ(NSMaxY(second->frame()), NSMaxY(window->frame()) - Window::titleBarHeight);
    window->endSheet(second, 7);
    ASSERT_EQ(ended.size(), 3u);
    EXPECT_EQ(ended[0], (std::pair<Window*, ModalResponse>{onSheet.get(), ModalResponseCode::OK}));
    EXPECT_EQ(ended[1], (std::pair<Window*, ModalResponse>{first.get(), ModalResponseCode::Cancel}));
    EXPECT_EQ(ended[2], (std::pair<Window*, ModalResponse>{second.get(), 7}));
    EXPECT_EQ(window->attachedSheet(), nullptr);
}

TEST_F(WindowBehaviourTest, ChildWindowsFollowTheirParent)
{
    auto parent = make<Window>(makeRect(100, 100, 300, 200), WindowStyleMaskTitled);
    auto child = make<Panel>(makeRect(420, 150, 80, 60), WindowStyleMaskBorderless);
    auto other = make<Panel>(makeRect(0, 0, 80, 60), WindowStyleMaskBorderless);
    parent->makeKeyAndOrderFront(nullptr);
    parent->addChildWindow(child, 1);
    EXPECT_TRUE(child->isVisible());
    EXPECT_EQ(child->parentWindow(), parent.get());
    struct Move {
        Point to;
        Point childAt;
    };
    const Move moves[] = {{{130, 90}, {450, 140}}, {{0, 0}, {320, 50}}, {{-50, 400}, {270, 450}}};
    for (const auto& m : moves) {
        parent->setFrameOrigin(m.to);
        EXPECT_EQ(child->frame().origin, m.childAt);
        EXPECT_EQ(other->frame().origin, ZeroPoint);
    }
    // A resize alone does not move it; ordering the parent out takes the child along.
    parent->setFrame(makeRect(-50, 400, 500, 150), false);
    EXPECT_EQ(child->frame().origin, moves[2].childAt);
    parent->orderOut(nullptr);
    EXPECT_FALSE(child->isVisible());
    // Once removed it stays where it is.
    parent->removeChildWindow(child);
    parent->setFrameOrigin(makePoint(0, 0));
    EXPECT_EQ(child->frame().origin, moves[2].childAt);
    EXPECT_EQ(child->parentWindow(), nullptr);
}

TEST_F(WindowBehaviourTest, PanelsActivateAndTakeKeyAsTheirStyleSays)
{
    struct Case {
        const char* name;
        unsigned style;
        bool keyOnlyIfNeeded;
        bool clickOnField; // else on the empty background
        bool activates;
        bool becomesKey;
    };
    const Case cases[] = {
        {"titled window", WindowStyleMaskTitled, false, false, true, true},
        {"non-activating panel", WindowStyleMaskTitled | WindowStyleMaskNonactivatingPanel, false, false, false, true},
        {"borderless panel", WindowStyleMaskBorderless | WindowStyleMaskNonactivatingPanel, false, false, false, false},
        {"key only if needed, background", WindowStyleMaskTitled, true, false, true, false},
        {"key only if needed, text field", WindowStyleMaskTitled, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->deactivate();
        auto main = make<Window>(makeRect(0, 0, 100, 100), WindowStyleMaskTitled);
        main->orderFront(nullptr);
        auto panel = make<Panel>(makeRect(200, 200, 200, 100), c.style);
        panel->setBecomesKeyOnlyIfNeeded(c.keyOnlyIfNeeded);
        panel->setHidesOnDeactivate(false);
        auto field = make<TextField>(makeRect(10, 10, 100, 22));
        panel->contentView()->addSubview(field);
        panel->orderFront(nullptr);
        app->setKeyWindow(nullptr);
        if (c.clickOnField)
            click(panel, 20, 20);
        else
            click(panel, 180, 80);
        EXPECT_EQ(app->isActive(), c.activates);
        EXPECT_EQ(panel->isKeyWindow(), c.becomesKey);
        EXPECT_FALSE(panel->canBecomeMainWindow());
        main->orderOut(nullptr);
        panel->orderOut(nullptr);
    }
}

TEST_F(WindowBehaviourTest, BorderlessPanelsMoveByTheirBackgroundAndShowThrough)
{
    // A popover-style window: borderless, not opaque, clear background, no shadow, faded.
    auto panel = make<Panel>(makeRect(300, 300, 120, 80), WindowStyleMaskBorderless | WindowStyleMaskNonactivatingPanel);
    panel->setOpaque(false);
    panel->setBackgroundColor(Color::clearColor());
    panel->setHasShadow(false);
    panel->setLevel(windowLevelForKey(5));
    panel->setAlphaValue(1.5);
    EXPECT_DOUBLE_EQ(panel->alphaValue(), 1.0);
    panel->setAlphaValue(0.4);
    EXPECT_DOUBLE_EQ(panel->alphaValue(), 0.4);
    EXPECT_EQ(panel->level(), WindowLevel::Floating);
    EXPECT_FALSE(panel->hasShadow());
    const QImage image = panel->renderImage();
    EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 0); // nothing drawn shows through
    panel->orderFront(nullptr);
    // Dragging the background moves it only when it is movable by its background.
    for (bool movable : {false, true}) {
        SCOPED_TRACE(movable);
        panel->setMovableByWindowBackground(movable);
        panel->setFrameOrigin(makePoint(300, 300));
        app->sendEvent(mouse(EventType::LeftMouseDown, panel, 50, 40));
        app->sendEvent(mouse(EventType::LeftMouseDragged, panel, 70, 30));
        app->sendEvent(mouse(EventType::LeftMouseUp, panel, 70, 30));
        EXPECT_EQ(panel->frame().origin, movable ? makePoint(320, 290) : makePoint(300, 300));
    }
}

} // namespace

namespace {

class PopoverEvents : public Object, public PopoverDelegate {
public:
    std::optional<bool> popoverShouldClose(Popover*) override { return mayClose; }
    void popoverWillShow(const Notification&) override { events << "willShow"; }
    void popoverDidShow(const Notification&) override { events << "didShow"; }
    void popoverWillClose(const Notification& n) override
    {
        events << "willClose:" + n.userInfo().value(PopoverCloseReasonKey).toString();
    }
    void popoverDidClose(const Notification&) override { events << "didClose"; }
    QStringList events;
    bool mayClose = true;
};

class BehaviourFlippedView : public View {
public:
    using View::View;
    bool isFlipped() const override { return true; }
};

TEST_F(WindowBehaviourTest, PopoversPointAtTheirRectAndCloseByTheirBehaviour)
{
    auto window = make<Window>(makeRect(200, 200, 400, 300), WindowStyleMaskTitled);
    auto anchor = make<View>(makeRect(100, 100, 40, 20));
    auto flipped = make<BehaviourFlippedView>(makeRect(0, 0, 400, 300));
    window->contentView()->addSubview(anchor);
    window->contentView()->addSubview(flipped, WindowOrderingMode::Below, nullptr);
    window->makeKeyAndOrderFront(nullptr);
    auto controller = make<ViewController>();
    controller->setView(make<View>(makeRect(0, 0, 120, 60)));
    auto popover = make<Popover>();
    popover->setContentViewController(controller);
    auto events = make<PopoverEvents>();
    popover->setDelegate(events);
    // The anchor is at (300, 300)–(340, 320) on the screen.
    struct Case {
        const char* name;
        View* view;
        Rect rect;
        RectEdge edge;
        Rect frame; // of the panel, on the screen
    };
    const Case cases[] = {
        {"above (MaxY, y up)", anchor.get(), ZeroRect, RectEdge::MaxY, makeRect(320 - 60, 320, 120, 60 + 13)},
        {"below (MinY, y up)", anchor.get(), ZeroRect, RectEdge::MinY, makeRect(260, 300 - 73, 120, 73)},
        {"right", anchor.get(), ZeroRect, RectEdge::MaxX, makeRect(340, 310 - 30, 133, 60)},
        {"left", anchor.get(), ZeroRect, RectEdge::MinX, makeRect(300 - 133, 280, 133, 60)},
        // In a flipped view MaxY is the bottom: (100, 180)–(140, 200) flipped is y 300..320 on the screen.
        {"below (MaxY, flipped)", flipped.get(), makeRect(100, 180, 40, 20), RectEdge::MaxY, makeRect(260, 227, 120, 73)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        popover->showRelativeToRect(c.rect, c.view, c.edge);
        ASSERT_TRUE(popover->isShown());
        EXPECT_EQ(popover->panel()->frame(), c.frame);
    }
    EXPECT_EQ(events->events, (QStringList{"willShow", "didShow"})); // moving a shown popover shows nothing again
    auto panel = popover->panel();
    EXPECT_EQ(panel->parentWindow(), window.get());
    EXPECT_TRUE(panel->isNonactivating());
    EXPECT_FALSE(panel->isOpaque());
    // It follows its window.
    window->setFrameOrigin(makePoint(210, 190));
    EXPECT_EQ(panel->frame().origin, makePoint(270, 217));
    popover->close();
    EXPECT_EQ(events->events.mid(2), (QStringList{"willClose:NSPopoverCloseReasonStandard", "didClose"}));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->parentWindow(), nullptr);

    // Closing by behaviour: clicks outside, in the anchor's window, and deactivation.
    auto other = make<Window>(makeRect(700, 200, 100, 100), WindowStyleMaskTitled);
    other->orderFront(nullptr);
    struct Behaviour {
        const char* name;
        PopoverBehavior behavior;
        bool closesOnClickInAnchorWindow, closesOnClickElsewhere, closesOnDeactivate;
    };
    const Behaviour behaviours[] = {
        {"application defined", PopoverBehavior::ApplicationDefined, false, false, false},
        {"transient", PopoverBehavior::Transient, true, true, true},
        {"semitransient", PopoverBehavior::Semitransient, true, false, false},
    };
    for (const auto& b : behaviours) {
        SCOPED_TRACE(b.name);
        popover->setBehavior(b.behavior);
        auto showAndCheck = [&](const std::function<void()>& act, bool closes) {
            app->activateIgnoringOtherApps(true);
            popover->showRelativeToRect(ZeroRect, anchor.get(), RectEdge::MaxY);
            click(popover->panel(), 20, 30); // inside never closes
            EXPECT_TRUE(popover->isShown());
            act();
            EXPECT_EQ(!popover->isShown(), closes);
            popover->close();
        };
        showAndCheck([&] { click(window, 10, 10); }, b.closesOnClickInAnchorWindow);
        showAndCheck([&] { click(other, 10, 10); }, b.closesOnClickElsewhere);
        showAndCheck([&] { app->deactivate(); }, b.closesOnDeactivate);
    }
    // The delegate may keep it open.
    popover->setBehavior(PopoverBehavior::Transient);
    popover->showRelativeToRect(ZeroRect, anchor.get(), RectEdge::MaxY);
    events->mayClose = false;
    click(window, 10, 10);
    EXPECT_TRUE(popover->isShown());
    EXPECT_FALSE(popover->performClose(nullptr));
    events->mayClose = true;
    EXPECT_TRUE(popover->performClose(nullptr));
}

// Takes the keyboard (a click gives it the keyboard) and keeps the x keys typed to it; other keys go on up
// the chain.
class TypedKeysView : public View {
public:
    using View::View;
    bool acceptsFirstResponder() override { return true; }
    void keyDown(const Ref<Event>& event) override
    {
        if (event->characters() == u"x")
            typed << event->characters();
        else
            View::keyDown(event);
    }
    QStringList typed;
};

// A click on a view of a popover that takes keys gives the popover's panel the keyboard while its window
// stays main: keys then reach the popover's content, not the window; a click on a part that takes no keys
// leaves the keyboard where it was. Esc in the popover asks it to close (its delegate may keep it), and the
// window has the keyboard again once it has closed.
TEST_F(WindowBehaviourTest, AClickGivesAPopoverTheKeyboardAndEscInItClosesIt)
{
    auto window = make<Window>(makeRect(200, 200, 400, 300), WindowStyleMaskTitled);
    auto windowKeys = make<TypedKeysView>(makeRect(0, 0, 400, 300));
    window->contentView()->addSubview(windowKeys);
    window->makeKeyAndOrderFront(nullptr);
    window->makeFirstResponder(windowKeys);
    ASSERT_EQ(app->mainWindow(), window.get());
    auto controller = make<ViewController>();
    auto content = make<TypedKeysView>(makeRect(0, 0, 60, 60));
    controller->setView(make<View>(makeRect(0, 0, 120, 60)));
    controller->view()->addSubview(content);
    auto popover = make<Popover>();
    popover->setBehavior(PopoverBehavior::Semitransient);
    popover->setContentViewController(controller);
    auto events = make<PopoverEvents>();
    popover->setDelegate(events);
    popover->showRelativeToRect(makeRect(100, 100, 40, 20), window->contentView().get(), RectEdge::MaxX);
    ASSERT_TRUE(popover->isShown());
    EXPECT_EQ(app->keyWindow(), window.get()) << "showing it leaves the keyboard where it was";

    // The content lies right of the arrow: the keys' view from x 13 to 73 of the panel, a plain view beyond.
    click(popover->panel(), 13 + 90, 30);
    EXPECT_EQ(app->keyWindow(), window.get()) << "a click where nothing takes keys";
    click(popover->panel(), 13 + 30, 30);
    EXPECT_EQ(app->keyWindow(), popover->panel().get());
    EXPECT_EQ(app->mainWindow(), window.get());
    EXPECT_EQ(popover->panel()->firstResponder().get(), content.get()) << "that first click acted too";
    app->sendEvent(key(window, QStringLiteral("x"), 7));
    EXPECT_EQ(content->typed, QStringList{"x"});
    EXPECT_TRUE(windowKeys->typed.isEmpty());

    const QString esc(QChar(0x1B));
    events->mayClose = false;
    app->sendEvent(key(popover->panel(), esc, 53));
    EXPECT_TRUE(popover->isShown()) << "the delegate keeps it";
    events->mayClose = true;
    app->sendEvent(key(popover->panel(), esc, 53));
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(app->keyWindow(), window.get());
    app->sendEvent(key(window, QStringLiteral("x"), 7));
    EXPECT_EQ(windowKeys->typed, QStringList{"x"});
}

} // namespace

namespace {

// Draws itself red; the first time, it waits the way a view does that asks another process for a value while
// it draws: the run loop turns, and Qt delivers the window's pending paint event meanwhile.
class WaitingView : public View {
public:
    using View::View;
    void drawRect(const Rect& dirty) override
    {
        maxDepth = std::max(maxDepth, ++depth);
        if (!waited) {
            waited = true;
            setNeedsDisplay(true);
            window()->qtWidget()->update();
            QCoreApplication::processEvents();
        }
        Color::redColor()->setFill();
        NSRectFill(dirty);
        --depth;
    }
    int depth = 0, maxDepth = 0;
    bool waited = false;
};

} // namespace

TEST_F(WindowBehaviourTest, APaintEventWhileViewsDrawDoesNotDrawThemAgainIntoTheSameImage)
{
    auto window = make<Window>(makeRect(100, 100, 120, 80), WindowStyleMaskBorderless);
    auto view = make<WaitingView>(makeRect(0, 0, 120, 80));
    window->setContentView(view);
    window->orderFront(nullptr);
    ASSERT_TRUE(window->qtWidget() && window->qtWidget()->isVisible());
    QCoreApplication::processEvents(); // shown on the screen: Qt paints it from now on
    view->waited = false;
    window->display();
    EXPECT_TRUE(view->waited);
    EXPECT_EQ(view->maxDepth, 1) << "the views were drawn again inside their own drawing";
    const QImage image = window->renderImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::red));
    window->orderOut(nullptr);
}

// Two windows that each take the key back when they lose it: on the offscreen platform, which activates
// whatever window asks at once, the window system's activation would pass between them for ever if it made
// a window key. There the program decides its key window; the window system's activation changes nothing.
TEST_F(WindowBehaviourTest, OnTheOffscreenPlatformTheWindowSystemsActivationLeavesTheKeyWindowToTheProgram)
{
    if (QGuiApplication::platformName() != u"offscreen")
        GTEST_SKIP() << "only the offscreen platform activates at once";
    auto a = make<Window>(makeRect(100, 100, 300, 200), WindowStyleMaskTitled);
    auto b = make<Window>(makeRect(200, 150, 300, 200), WindowStyleMaskTitled);
    b->orderFront(nullptr);
    a->makeKeyAndOrderFront(nullptr);
    QCoreApplication::processEvents();
    ASSERT_TRUE(a->isKeyWindow());
    ASSERT_TRUE(b->qtWidget());
    b->qtWidget()->activateWindow(); // as the window system activating b
    QCoreApplication::processEvents();
    EXPECT_TRUE(a->isKeyWindow());
    EXPECT_FALSE(b->isKeyWindow());
    b->orderOut(nullptr);
    a->orderOut(nullptr);
}

namespace {

// A view that has a click act without its window coming forward, and leaves the rest of the click to others.
class DelayingView : public View {
public:
    using View::View;
    bool shouldDelayWindowOrderingForEvent(const Ref<Event>&) override { return true; }
    void mouseDown(const Ref<Event>&) override { ++presses; }
    int presses = 0;
};

} // namespace

// A click on such a view in a window behind another: the window comes forward when the click's release is
// taken from the queue, also by a loop other than the window's own (a drag of the window that follows the
// view's handler), and not before.
TEST_F(WindowBehaviourTest, AWindowWhoseViewDelayedItsOrderingComesForwardAtTheReleaseWhoeverTakesIt)
{
    auto back = make<Window>(makeRect(100, 100, 300, 200), WindowStyleMaskTitled);
    auto view = make<DelayingView>(makeRect(0, 0, 300, 200));
    back->contentView()->addSubview(view);
    auto front = make<Window>(makeRect(500, 100, 300, 200), WindowStyleMaskTitled);
    back->orderFront(nullptr);
    front->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(front->isKeyWindow());

    Event::setCurrentInputState(0, 1, makePoint(150, 150)); // the button is down
    app->sendEvent(mouse(EventType::LeftMouseDown, back, 50, 50));
    EXPECT_EQ(view->presses, 1);
    EXPECT_TRUE(front->isKeyWindow()) << "the click goes on";
    app->postEvent(mouse(EventType::LeftMouseUp, back, 60, 50), false);
    Event::setCurrentInputState(0, 0, makePoint(160, 150));
    EXPECT_TRUE(app->nextEventMatchingMask(EventMaskBits::LeftMouseUp, Date::distantPast(), EventTrackingRunLoopMode, true));
    EXPECT_TRUE(back->isKeyWindow()) << "the click is over";
    back->orderOut(nullptr);
    front->orderOut(nullptr);
}
