// Where windows open: centred in the work area of the screen (panels left free) unless something placed
// them, and wherever they were placed all of them on a work area when first shown; saved frames brought back
// onto a screen that still exists, documents cascading from the previous document window, popovers at the
// rect they point at, and a status item's menu at the tray icon.

#include "AppKitTestSupport.h"
#include "appkit/Document.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Panel.h"
#include "appkit/Popover.h"
#include "appkit/Screen.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/StatusBar.h"
#include "appkit/StatusItem.h"
#include "appkit/View.h"
#include "appkit/ViewController.h"
#include "appkit/WindowController.h"
#include "foundation/UserDefaults.h"

#include <QCursor>
#include <QWidget>

using namespace NS;

namespace {

// A 1440 × 900 screen with a 30-point panel at the bottom, and a second screen right of it with a
// 40-point panel on its left edge.
Rect kLeftScreen = makeRect(0, 0, 1440, 900), kLeftWork = makeRect(0, 30, 1440, 870);
Rect kRightScreen = makeRect(1440, 0, 1280, 1024), kRightWork = makeRect(1480, 0, 1240, 1024);

class WindowPlacementTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        Screen::setScreensForTesting({make<Screen>(kLeftScreen, kLeftWork, 1.0, 1), make<Screen>(kRightScreen, kRightWork, 1.0, 2)});
    }
    void TearDown() override
    {
        for (const QString& name : autosaved)
            UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("NSWindow Frame ") + name);
        auto bar = StatusBar::systemStatusBar();
        for (const auto& item : std::vector<Ref<StatusItem>>(bar->statusItems()))
            bar->removeStatusItem(item);
        AppKitTest::TearDown();
        Screen::setScreensForTesting({});
    }
    Ref<Window> titled(Size content)
    {
        return make<Window>(Rect{ZeroPoint, content}, WindowStyleMaskTitled | WindowStyleMaskClosable);
    }
    QStringList autosaved;
};

TEST_F(WindowPlacementTest, ANewWindowOpensCentredInTheWorkAreaUnlessSomethingPlacedIt)
{
    struct Case {
        const char* what;
        Size content;
        std::function<void(Window&)> before; // what the program does before showing it
        Rect expected;                       // the frame once shown
    } cases[] = {
        {"nothing placed it: centred, the panel left free", {600, 378}, nullptr, makeRect(420, 265, 600, 400)},
        {"taller than the work area: its title bar at the top", {400, 1000}, nullptr, makeRect(520, -122, 400, 1022)},
        {"its program put it somewhere: it stays", {600, 378}, [](Window& w) { w.setFrameOrigin({100, 200}); }, makeRect(100, 200, 600, 400)},
        // A window grown from the zero origin with its top kept (a reopened document's): mostly under the panel.
        {"its program put it mostly under the panel: all of it on the work area", {400, 271},
         [](Window& w) { w.setFrameOrigin({-5, -168}); }, makeRect(0, 30, 400, 293)},
        {"its program centred it", {600, 378}, [](Window& w) { w.center(); }, makeRect(420, 343, 600, 400)},
        {"a size from an interface file is no placement", {600, 378},
         [](Window& w) { w.setFrameFromInterface(makeRect(0, 0, 500, 300)); }, makeRect(470, 315, 500, 300)},
        {"a new content size keeps it unplaced", {600, 378}, [](Window& w) { w.setContentSize({300, 178}); }, makeRect(570, 365, 300, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = titled(c.content);
        if (c.before)
            c.before(*w);
        w->makeKeyAndOrderFront(nullptr);
        EXPECT_EQ(w->frame(), c.expected);
        // The window system is told the same place (y down from the top of the first screen).
        ASSERT_TRUE(w->qtWidget());
        EXPECT_EQ(w->qtWidget()->geometry().topLeft(), QPoint(int(c.expected.origin.x), int(900 - NSMaxY(c.expected))));
        // Shown again after closing, it stays where it was, also partly off the screen where the person
        // moved it.
        w->orderOut(nullptr);
        w->setFrameTopLeftPoint({-100, 800});
        w->orderFront(nullptr);
        EXPECT_EQ(w->frame().origin.x, -100);
        EXPECT_EQ(NSMaxY(w->frame()), 800);
        w->orderOut(nullptr);
    }
    // Made at an origin of its program's choosing: it opens there.
    auto made = make<Window>(makeRect(100, 200, 600, 378), WindowStyleMaskTitled);
    made->makeKeyAndOrderFront(nullptr);
    EXPECT_EQ(made->frame(), makeRect(100, 200, 600, 400));
}

TEST_F(WindowPlacementTest, ASavedFrameOffEveryScreenComesBackOntoTheNearestOne)
{
    struct Case {
        const char* what;
        Rect saved;
        Rect expected;
    } cases[] = {
        {"on a screen: as saved", makeRect(200, 300, 500, 400), makeRect(200, 300, 500, 400)},
        {"partly off the second screen: all of it onto it", makeRect(2600, 600, 500, 400), makeRect(2220, 600, 500, 400)},
        {"on a third screen that is gone: onto the second", makeRect(3000, 300, 500, 400), makeRect(2220, 300, 500, 400)},
        {"under the first screen's panel: into its work area", makeRect(200, -380, 500, 400), makeRect(200, 30, 500, 400)},
        {"left of the first screen", makeRect(-900, 500, 500, 400), makeRect(0, 500, 500, 400)},
        {"larger than the work area it lands on", makeRect(-3000, 100, 2000, 1200), makeRect(0, 30, 1440, 870)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("Placement test %1").arg(++n);
        autosaved << name;
        const Rect v = c.saved;
        UserDefaults::standardUserDefaults()->setObject(
            QStringLiteral("%1 %2 %3 %4 0 30 1440 870 ").arg(v.origin.x).arg(v.origin.y).arg(v.size.width).arg(v.size.height),
            QStringLiteral("NSWindow Frame ") + name);
        auto w = make<Window>(Rect{ZeroPoint, {300, 200}}, WindowStyleMaskTitled | WindowStyleMaskClosable | WindowStyleMaskResizable);
        ASSERT_TRUE(w->setFrameAutosaveName(name));
        w->makeKeyAndOrderFront(nullptr);
        EXPECT_EQ(w->frame(), c.expected);
        w->orderOut(nullptr);
        w->setFrameAutosaveName(QString());
    }
}

// A document window controller that builds its window as a nib would, at the origin.
class PlainDocumentWindowController : public WindowController {
public:
    void loadWindow() override
    {
        setWindow(make<Window>(makeRect(0, 0, 500, 300), WindowStyleMaskTitled | WindowStyleMaskClosable));
    }
};

TEST_F(WindowPlacementTest, DocumentWindowsCascadeFromThePreviousDocumentWindow)
{
    std::vector<Ref<Document>> documents;
    std::vector<Ref<Window>> windows;
    for (int i = 0; i < 3; ++i) {
        auto document = make<Document>();
        auto controller = make<PlainDocumentWindowController>();
        document->addWindowController(controller);
        controller->showWindow(nullptr);
        documents.push_back(document);
        windows.push_back(controller->window());
    }
    // The first one has nothing to cascade from: centred in the work area.
    EXPECT_EQ(windows[0]->frame(), makeRect(470, 304, 500, 322));
    EXPECT_EQ(windows[1]->frame(), makeRect(492, 282, 500, 322));
    EXPECT_EQ(windows[2]->frame(), makeRect(514, 260, 500, 322));

    // A cascade that would leave the work area starts again at its top-left corner.
    auto low = titled({500, 300});
    low->setFrameOrigin({900, 40});
    low->makeKeyAndOrderFront(nullptr);
    auto controller = make<PlainDocumentWindowController>();
    documents.push_back(make<Document>());
    documents.back()->addWindowController(controller);
    auto lowController = make<WindowController>(low);
    documents.push_back(make<Document>());
    documents.back()->addWindowController(lowController);
    controller->showWindow(nullptr);
    EXPECT_EQ(controller->window()->frame(), makeRect(0, 578, 500, 322));

    // A controller that does not cascade leaves its window to the centring.
    auto plain = make<PlainDocumentWindowController>();
    plain->setShouldCascadeWindows(false);
    documents.push_back(make<Document>());
    documents.back()->addWindowController(plain);
    plain->showWindow(nullptr);
    EXPECT_EQ(plain->window()->frame(), makeRect(470, 304, 500, 322));
}

TEST_F(WindowPlacementTest, APopoverOpensAtTheRectItPointsAt)
{
    auto w = titled({400, 300});
    w->setFrameOrigin({300, 200});
    auto anchor = make<View>(makeRect(100, 50, 24, 24));
    w->contentView()->addSubview(anchor);
    w->makeKeyAndOrderFront(nullptr);
    auto content = make<ViewController>();
    content->setView(make<View>(makeRect(0, 0, 200, 100)));
    const Rect button = w->convertRectToScreen(anchor->convertRectToView(anchor->bounds(), nullptr));
    const double a = Popover::arrowHeight;
    struct Case {
        const char* what;
        Rect rect; // in the button's coordinates (zero: its bounds)
        RectEdge edge;
        Rect expected;
    } cases[] = {
        {"above the button", ZeroRect, RectEdge::MaxY, makeRect(NSMidX(button) - 100, NSMaxY(button), 200, 100 + a)},
        {"below the button", ZeroRect, RectEdge::MinY, makeRect(NSMidX(button) - 100, NSMinY(button) - 100 - a, 200, 100 + a)},
        {"right of the button", ZeroRect, RectEdge::MaxX, makeRect(NSMaxX(button), NSMidY(button) - 50, 200 + a, 100)},
        {"below a rect inside the button", makeRect(0, 0, 4, 4), RectEdge::MinY,
         makeRect(NSMinX(button) + 2 - 100, NSMinY(button) - 100 - a, 200, 100 + a)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto popover = make<Popover>();
        popover->setContentViewController(content);
        popover->showRelativeToRect(c.rect, anchor.get(), c.edge);
        ASSERT_TRUE(popover->isShown());
        EXPECT_EQ(popover->panel()->frame(), c.expected);
        ASSERT_TRUE(popover->panel()->qtWidget());
        EXPECT_EQ(popover->panel()->qtWidget()->geometry().topLeft(),
                  QPoint(int(c.expected.origin.x), int(900 - NSMaxY(c.expected))));
        popover->close();
    }
}

TEST_F(WindowPlacementTest, AStatusItemsMenuOpensAtTheTrayIcon)
{
    auto item = StatusBar::systemStatusBar()->statusItemWithLength(22);
    auto menu = make<Menu>(QStringLiteral("Status"));
    menu->addItemWithTitle(QStringLiteral("Preferences…"), QString(), QString());
    item->setMenu(menu);
    struct Case {
        const char* what;
        Rect tray;       // what the tray tells of the icon (zero: nothing)
        QPoint pointer;  // where the pointer is (y down)
        Point expected;  // where the menu opens (y up)
    } cases[] = {
        {"a tray in a bottom panel: upwards from the icon's top edge", makeRect(1300, 4, 22, 22), {5, 5}, makePoint(1300, 26)},
        {"a tray in a top panel: down from the icon's bottom edge", makeRect(1300, 874, 22, 22), {5, 5}, makePoint(1300, 874)},
        {"a tray on the second screen's left panel, low", makeRect(1450, 100, 22, 22), {5, 5}, makePoint(1450, 122)},
        {"no geometry from the tray: at the pointer that clicked", ZeroRect, {700, 590}, makePoint(700, 310)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        item->setScreenFrameForTesting(c.tray);
        QCursor::setPos(c.pointer);
        ScriptedResponder script;
        script.enqueue(ScriptedResponder::Answer::noMenuItem());
        item->performClick(nullptr);
        ASSERT_EQ(script.requests().size(), 1u);
        EXPECT_EQ(script.requests()[0].location, c.expected);
    }
}

} // namespace
