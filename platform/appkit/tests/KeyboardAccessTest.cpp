// A window used without a mouse and read by assistive software: the menu bar as menus of items (read, pressed,
// opened with F10 and Alt with a menu's mnemonic), a focus request that makes a window key and main, Tab and
// Shift+Tab over every control a person can click in reading order with a focus ring on the focused one,
// Space and the arrows in radio groups and segmented controls, the title bar's buttons as elements, and what
// the closed gate still tells.

#include "AppKitTestSupport.h"

#include "appkit/AccessibilityGate.h"
#include "appkit/AccessibleView.h"
#include "appkit/Button.h"
#include "appkit/ButtonCell.h"
#include "appkit/Color.h"
#include "appkit/Matrix.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/SegmentedControl.h"
#include "appkit/TextField.h"
#include "appkit/TextView.h"
#include "testsupport/AccessibilityClient.h"
#include "testsupport/PopupGuard.h"
#include "testsupport/WindowUser.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>

using namespace NS;
using fwtest::AccessibilityClient;
using fwtest::WindowUser;

namespace {

// Answers the actions of the controls and the menu items; "Delete Rule" only while it may.
class Commands : public View {
public:
    using View::View;
    ActionHandler actionHandler(const QString& action) override
    {
        if (action.endsWith(QLatin1Char(':')) && !action.startsWith(u"select"))
            return [this, action](const ObjectRef&) { performed << action; };
        return View::actionHandler(action);
    }
    std::optional<bool> validateMenuItem(MenuItem* item) override
    {
        if (item->action() == u"deleteRule:")
            return canDelete;
        return true;
    }
    // The menus' tests make it the first responder, so their items reach it.
    bool acceptsFirstResponder() override { return takesFocus; }
    QStringList performed;
    bool canDelete = false;
    bool takesFocus = false;
};

class KeyboardAccessTest : public fwtest::AppKitTest {
protected:
    void TearDown() override
    {
        setAccessibilityGate({});
        app->setMainMenu(nullptr);
        AppKitTest::TearDown();
    }

    Ref<Window> makeWindow(const Rect& frame, const QString& title)
    {
        auto window = make<Window>(frame, WindowStyleMaskTitled | WindowStyleMaskClosable | WindowStyleMaskMiniaturizable);
        window->setTitle(title);
        commands = make<Commands>(makeRect(0, 0, frame.size.width, frame.size.height));
        window->setContentView(commands);
        return window;
    }

    Ref<Menu> makeMainMenu()
    {
        auto mainMenu = make<Menu>(QStringLiteral("Main Menu"));
        const auto addMenu = [&](const QString& title) { return fwtest::addMenuTo(mainMenu, title); };
        auto file = addMenu(QStringLiteral("File"));
        file->addItemWithTitle(QStringLiteral("New Rule…"), QStringLiteral("newRule:"), QStringLiteral("n"));
        file->addItem(MenuItem::separatorItem());
        file->addItemWithTitle(QStringLiteral("Delete Rule"), QStringLiteral("deleteRule:"), QString());
        addMenu(QStringLiteral("Edit"))->addItemWithTitle(QStringLiteral("Select All"), QStringLiteral("selectAll:"), QStringLiteral("a"));
        addMenu(QStringLiteral("View"))->addItemWithTitle(QStringLiteral("Show Sidebar"), QStringLiteral("toggleSidebar:"), QString());
        return mainMenu;
    }

    static QStringList names(QAccessibleInterface* element)
    {
        QStringList out;
        for (int i = 0; element && i < element->childCount(); ++i)
            out << (element->child(i)->role() == QAccessible::Separator ? QStringLiteral("-")
                                                                         : element->child(i)->text(QAccessible::Name));
        return out;
    }

    Ref<Commands> commands;
};

TEST_F(KeyboardAccessTest, TheMenuBarReadsAsMenusOfItemsThatAClientPresses)
{
    app->setMainMenu(makeMainMenu());
    auto window = makeWindow(makeRect(100, 100, 400, 200), QStringLiteral("Rules"));
    window->makeKeyAndOrderFront(nullptr);
    commands->takesFocus = true;
    window->makeFirstResponder(commands);
    const AccessibilityClient client(window);
    const auto bars = client.findAll(QAccessible::MenuBar);
    ASSERT_EQ(bars.size(), 1u) << client.describe().toStdString();
    QAccessibleInterface* bar = bars.front();
    EXPECT_EQ(names(bar), (QStringList{QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("View")}));

    // Each menu of the bar is an item that opens a menu; its items are read while it is closed.
    QAccessibleInterface* fileItem = bar->child(0);
    EXPECT_EQ(fileItem->role(), QAccessible::MenuItem);
    EXPECT_TRUE(fileItem->state().hasPopup);
    EXPECT_EQ(AccessibilityClient::actions(fileItem), QStringList{QAccessibleActionInterface::showMenuAction()});
    ASSERT_EQ(fileItem->childCount(), 1);
    QAccessibleInterface* fileMenu = fileItem->child(0);
    EXPECT_EQ(fileMenu->role(), QAccessible::PopupMenu);
    EXPECT_EQ(fileMenu->text(QAccessible::Name), QStringLiteral("File"));
    EXPECT_EQ(names(fileMenu), (QStringList{QStringLiteral("New Rule…"), QStringLiteral("-"), QStringLiteral("Delete Rule")}));
    QAccessibleInterface* newRule = fileMenu->child(0);
    QAccessibleInterface* deleteRule = fileMenu->child(2);
    EXPECT_EQ(newRule->text(QAccessible::Accelerator), QStringLiteral("Ctrl+N")) << "the key hint as the menu shows it";
    EXPECT_EQ(newRule->parent(), fileMenu);
    EXPECT_TRUE(deleteRule->state().disabled) << "validated as it is read";
    EXPECT_TRUE(AccessibilityClient::actions(deleteRule).isEmpty());
    commands->canDelete = true;
    fileMenu->childCount(); // read again

    EXPECT_FALSE(deleteRule->state().disabled) << "the same item, validated anew";

    // An item of a closed menu is chosen as a click on it would choose it, once the client's call returned.
    EXPECT_TRUE(AccessibilityClient::press(newRule));
    EXPECT_EQ(commands->performed, QStringList{QStringLiteral("newRule:")});

    // The bar's item opens its menu.
    QString opened;
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            opened = menu->title();
            menu->close();
        }
    });
    EXPECT_TRUE(AccessibilityClient::act(bar->child(1), QAccessibleActionInterface::showMenuAction()));
    QApplication::processEvents();
    EXPECT_EQ(opened, QStringLiteral("Edit"));

    setAccessibilityGate([] { return false; });
    EXPECT_EQ(bar->childCount(), 0);
    EXPECT_TRUE(newRule->text(QAccessible::Name).isEmpty());
    EXPECT_TRUE(AccessibilityClient::actions(newRule).isEmpty());
}

TEST_F(KeyboardAccessTest, F10AndAltWithAMenusMnemonicOpenTheMenuBar)
{
    app->setMainMenu(makeMainMenu());
    auto window = makeWindow(makeRect(100, 100, 400, 200), QStringLiteral("Rules"));
    window->makeKeyAndOrderFront(nullptr);
    commands->takesFocus = true;
    window->makeFirstResponder(commands);
    WindowUser person(window);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* opens; // empty: none
    } cases[] = {
        {Qt::Key_F10, Qt::NoModifier, "File"},
        {Qt::Key_V, Qt::AltModifier, "View"},
        {Qt::Key_E, Qt::AltModifier, "Edit"},
        {Qt::Key_Q, Qt::AltModifier, ""}, // no menu has that mnemonic
        {Qt::Key_F10, Qt::ShiftModifier, ""},
    };
    for (const auto& c : cases) {
        person.press(c.key, c.modifiers);
        auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        EXPECT_EQ(open ? open->title() : QString(), QString::fromUtf8(c.opens)) << QKeySequence(c.key | c.modifiers).toString().toStdString();
        person.closeMenus();
        // Qt's menu bar keeps the keyboard after its menu closed, until a second Esc.
        for (int i = 0; i < 3 && window->menuBarWidget()->activeAction(); ++i)
            person.press(Qt::Key_Escape);
        EXPECT_EQ(window->menuBarWidget()->activeAction(), nullptr);
    }
}

TEST_F(KeyboardAccessTest, AFocusRequestMakesTheWindowKeyAndMain)
{
    auto rules = makeWindow(makeRect(100, 100, 300, 200), QStringLiteral("Rules"));
    auto preferences = makeWindow(makeRect(450, 100, 300, 200), QStringLiteral("Preferences"));
    rules->makeKeyAndOrderFront(nullptr);
    preferences->makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(preferences->isKeyWindow());
    const AccessibilityClient client(rules);
    EXPECT_TRUE(AccessibilityClient::act(client.window(), QAccessibleActionInterface::setFocusAction()));
    EXPECT_TRUE(rules->isKeyWindow());
    EXPECT_TRUE(rules->isMainWindow());
    EXPECT_FALSE(preferences->isKeyWindow());
}

// A window with every kind of control a person clicks, some of them not shown.
class Form {
public:
    explicit Form(const Ref<View>& content)
    {
        field = make<TextField>(makeRect(20, 250, 200, 22));
        field->setPlaceholderString(QStringLiteral("Port"));
        auto prototype = make<ButtonCell>();
        prototype->setButtonType(ButtonType::Radio);
        matrix = make<Matrix>(makeRect(20, 150, 200, 60), MatrixMode::Radio, prototype, 3, 1);
        matrix->setCellSize({200, 20});
        const char* titles[] = {"Any connection", "Port 443", "This host"};
        for (long i = 0; i < 3; ++i)
            matrix->cellAtRow(i, 0)->setTitle(QString::fromUtf8(titles[i]));
        matrix->selectCellAtRow(0, 0);
        matrix->setAction(QStringLiteral("scope:"));
        lifetime = make<SegmentedControl>(makeRect(20, 110, 200, 24));
        lifetime->setSegmentCount(2);
        lifetime->setLabel(QStringLiteral("Forever"), 0);
        lifetime->setLabel(QStringLiteral("Until Quit"), 1);
        lifetime->setTrackingMode(SegmentSwitchTracking::SelectOne);
        lifetime->setSelectedSegment(0);
        lifetime->setAction(QStringLiteral("lifetime:"));
        remember = Button::checkboxWithTitle(QStringLiteral("Remember"), nullptr, QStringLiteral("remember:"));
        remember->setFrame(makeRect(20, 80, 150, 20));
        hidden = Button::buttonWithTitle(QStringLiteral("Hidden"), nullptr, QStringLiteral("hidden:"));
        hidden->setFrame(makeRect(250, 250, 80, 28));
        hidden->setHidden(true);
        transparent = Button::buttonWithTitle(QStringLiteral("Show Details"), nullptr, QStringLiteral("details:"));
        transparent->setFrame(makeRect(250, 150, 100, 28));
        transparent->setAlphaValue(0); // shown only under the pointer
        text = make<TextView>(makeRect(250, 225, 120, 40));
        text->setString(QStringLiteral("curl wants to connect"));
        text->setEditable(false);
        cancel = Button::buttonWithTitle(QStringLiteral("Cancel"), nullptr, QStringLiteral("cancel:"));
        cancel->setFrame(makeRect(200, 20, 90, 28));
        ok = Button::buttonWithTitle(QStringLiteral("OK"), nullptr, QStringLiteral("ok:"));
        ok->setFrame(makeRect(300, 20, 90, 28));
        for (const Ref<View>& v : std::initializer_list<Ref<View>>{ok, cancel, text, transparent, hidden, remember,
                                                                     lifetime, matrix, field,
                                                                     TextField::labelWithString(QStringLiteral("Port:"))})
            content->addSubview(v);
    }
    Ref<TextField> field;
    Ref<Matrix> matrix;
    Ref<SegmentedControl> lifetime;
    Ref<Button> remember, hidden, transparent, cancel, ok;
    Ref<TextView> text;
};

// What has the keys: the control whose field editor has them, for an edited field.
QString focusName(const Ref<Window>& window, const Form& form)
{
    auto* view = dynamic_cast<View*>(window->firstResponder().get());
    for (; view; view = view->superview()) {
        if (view == form.field.get())
            return QStringLiteral("field");
        if (view == form.matrix.get())
            return QStringLiteral("scope");
        if (view == form.lifetime.get())
            return QStringLiteral("lifetime");
        if (view == form.text.get())
            return QStringLiteral("text");
        if (auto* button = dynamic_cast<Button*>(view))
            return button->title();
    }
    return QStringLiteral("none");
}

TEST_F(KeyboardAccessTest, TabAndShiftTabReachEveryShownControlInReadingOrder)
{
    auto window = makeWindow(makeRect(100, 100, 400, 300), QStringLiteral("Alert"));
    Form form(commands);
    window->makeKeyAndOrderFront(nullptr);
    WindowUser person(window);
    const QStringList order{QStringLiteral("field"),    QStringLiteral("text"),   QStringLiteral("scope"),
                            QStringLiteral("lifetime"), QStringLiteral("Remember"), QStringLiteral("Cancel"),
                            QStringLiteral("OK")};
    QStringList forward;
    for (qsizetype i = 0; i < order.size() + 1; ++i) {
        person.press(Qt::Key_Tab);
        forward << focusName(window, form);
    }
    EXPECT_EQ(forward, order + QStringList{order.front()}) << "the hidden and the transparent button are never reached, and "
                                                              "the text that cannot be edited lets Tab go on";
    QStringList backward;
    for (qsizetype i = 0; i < order.size(); ++i) {
        person.press(Qt::Key_Tab, Qt::ShiftModifier);
        backward.prepend(focusName(window, form));
    }
    EXPECT_EQ(backward, order);
}

TEST_F(KeyboardAccessTest, TheFocusedControlShowsAFocusRing)
{
    auto window = makeWindow(makeRect(100, 100, 400, 300), QStringLiteral("Alert"));
    Form form(commands);
    window->makeKeyAndOrderFront(nullptr);
    const QColor ring = Color::keyboardFocusIndicatorColor()->toQt();
    const auto near = [&](const QColor& c) {
        return std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) + std::abs(c.blue() - ring.blue()) < 90;
    };
    // Whether the ring's colour shows on the left edge of the control (its focused part), halfway up.
    const auto ringPixel = [&](const Ref<View>& view) {
        const Rect base = view->convertRectToView(view->focusRingMaskBounds().size.width > 0 ? view->focusRingMaskBounds()
                                                                                          : view->bounds(),
                                                  nullptr);
        const QImage image = window->renderImage();
        const double scale = window->backingScaleFactor();
        QColor found = image.pixelColor(int(NSMinX(base) * scale), int((window->frame().size.height - NSMidY(base)) * scale));
        for (int dx = 0; dx < 4; ++dx) {
            const QColor c = image.pixelColor(int((NSMinX(base) + dx) * scale), int((window->frame().size.height - NSMidY(base)) * scale));
            if (near(c))
                found = c;
        }
        return found;
    };
    for (const Ref<View>& control : std::initializer_list<Ref<View>>{form.ok, form.remember, form.lifetime}) {
        EXPECT_FALSE(near(ringPixel(control))) << "no ring before it has the focus";
        ASSERT_TRUE(window->makeFirstResponder(control));
        EXPECT_TRUE(near(ringPixel(control))) << "a ring on the focused control";
    }
    EXPECT_FALSE(near(ringPixel(form.ok))) << "the ring left the control that lost the focus";
    auto other = makeWindow(makeRect(600, 100, 100, 100), QStringLiteral("Other"));
    other->makeKeyAndOrderFront(nullptr);
    EXPECT_FALSE(near(ringPixel(form.lifetime))) << "no ring in a window that is not key";
}

TEST_F(KeyboardAccessTest, SpaceAndTheArrowsActOnTheFocusedControl)
{
    auto window = makeWindow(makeRect(100, 100, 400, 300), QStringLiteral("Alert"));
    Form form(commands);
    auto menu = make<Menu>(QStringLiteral("Lifetime"));
    menu->addItemWithTitle(QStringLiteral("Until Quit"), QStringLiteral("untilQuit:"), QString());
    form.lifetime->setMenu(menu, 1);
    window->makeKeyAndOrderFront(nullptr);
    WindowUser person(window);

    window->makeFirstResponder(form.remember);
    person.press(Qt::Key_Space);
    EXPECT_EQ(form.remember->state(), ControlStateValueOn) << "Space presses the focused check box";

    // Radio group: the arrows choose the next one as a click does, round the end; disabled ones are passed over.
    form.matrix->cellAtRow(1, 0)->setEnabled(false);
    window->makeFirstResponder(form.matrix);
    commands->performed.clear();
    person.press(Qt::Key_Down);
    EXPECT_EQ(form.matrix->selectedRow(), 2);
    person.press(Qt::Key_Down);
    EXPECT_EQ(form.matrix->selectedRow(), 0);
    person.press(Qt::Key_Up);
    EXPECT_EQ(form.matrix->selectedRow(), 2);
    EXPECT_EQ(commands->performed, QStringList(3, QStringLiteral("scope:")));
    EXPECT_EQ(window->firstResponder(), form.matrix) << "the focus stays in the group";

    // Segmented control: the arrows move the focus over the segments, Space chooses (or opens a menu).
    window->makeFirstResponder(form.lifetime);
    EXPECT_EQ(form.lifetime->keySegment(), 0);
    person.press(Qt::Key_Right);
    EXPECT_EQ(form.lifetime->keySegment(), 1);
    EXPECT_EQ(form.lifetime->selectedSegment(), 0) << "moving is not choosing";
    QString opened;
    QTimer::singleShot(0, [&] {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            opened = popup->title();
            popup->close();
        }
    });
    person.press(Qt::Key_Space);
    EXPECT_EQ(opened, QStringLiteral("Lifetime")) << "Space on a segment with a menu opens it";
    form.lifetime->setMenu(nullptr, 1);
    person.press(Qt::Key_Space);
    EXPECT_EQ(form.lifetime->selectedSegment(), 1);
    person.press(Qt::Key_Left);
    person.press(Qt::Key_Space);
    EXPECT_EQ(form.lifetime->selectedSegment(), 0);
}

TEST_F(KeyboardAccessTest, GroupsReadTheirChosenOneAndAMenuSegmentStaysAChoice)
{
    auto window = makeWindow(makeRect(100, 100, 400, 300), QStringLiteral("Alert"));
    Form form(commands);
    form.matrix->setAccessibilityLabel(QStringLiteral("Rule applies to"));
    form.lifetime->setAccessibilityLabel(QStringLiteral("Rule lifetime"));
    form.lifetime->setMenu(make<Menu>(QStringLiteral("Lifetime")), 1);
    form.lifetime->setSelectedSegment(1);
    window->makeKeyAndOrderFront(nullptr);
    const AccessibilityClient client(window);
    QAccessibleInterface* scope = client.find(QAccessible::Grouping, QStringLiteral("Rule applies to"));
    QAccessibleInterface* lifetime = client.find(QAccessible::Grouping, QStringLiteral("Rule lifetime"));
    ASSERT_TRUE(scope && lifetime);
    ASSERT_EQ(scope->childCount(), 3);
    EXPECT_TRUE(scope->child(0)->state().checked);
    EXPECT_EQ(scope->child(0)->role(), QAccessible::RadioButton);
    QAccessibleInterface* untilQuit = lifetime->child(1);
    EXPECT_EQ(untilQuit->role(), QAccessible::RadioButton) << "the chosen lifetime reads as the chosen one";
    EXPECT_TRUE(untilQuit->state().checked);
    EXPECT_TRUE(untilQuit->state().hasPopup);
    EXPECT_EQ(AccessibilityClient::actions(untilQuit), QStringList{QAccessibleActionInterface::showMenuAction()});
    EXPECT_FALSE(lifetime->child(0)->state().checked);

    // The focus in a group is on one of its buttons, and clients are told which.
    std::vector<QAccessibleInterface*> focused;
    detail::setAccessibleEventObserver([&](QAccessibleEvent* event) {
        if (event->type() == QAccessible::Focus)
            focused.push_back(event->accessibleInterface());
    });
    window->makeFirstResponder(form.matrix);
    WindowUser person(window);
    person.press(Qt::Key_Down);
    window->makeFirstResponder(form.lifetime);
    person.press(Qt::Key_Left);
    detail::setAccessibleEventObserver({});
    EXPECT_EQ(focused, (std::vector<QAccessibleInterface*>{scope->child(0), scope->child(1), untilQuit, lifetime->child(0)}));
    EXPECT_TRUE(lifetime->child(0)->state().focused);
    EXPECT_FALSE(lifetime->state().focused) << "one element has the focus: the button, not its group as well";
    EXPECT_EQ(lifetime->focusChild(), lifetime->child(0));
}

TEST_F(KeyboardAccessTest, TheTitleBarsButtonsAreElementsNamedForWhatTheyDo)
{
    auto window = makeWindow(makeRect(100, 100, 300, 200), QStringLiteral("Rules"));
    window->makeKeyAndOrderFront(nullptr);
    const AccessibilityClient client(window);
    QAccessibleInterface* zoom = client.find(QAccessible::PushButton, QStringLiteral("Zoom"));
    ASSERT_TRUE(zoom);
    EXPECT_TRUE(zoom->state().disabled) << "the window cannot be resized";
    EXPECT_FALSE(AccessibilityClient::press(zoom));
    ASSERT_TRUE(client.find(QAccessible::PushButton, QStringLiteral("Minimize")));
    QAccessibleInterface* close = client.find(QAccessible::PushButton, QStringLiteral("Close"));
    ASSERT_TRUE(close);
    EXPECT_TRUE(AccessibilityClient::press(close));
    EXPECT_FALSE(window->isVisible()) << "pressed as a click on it: the window closed";
}

TEST_F(KeyboardAccessTest, WhileTheGateIsClosedNothingTellsWhatAWindowShows)
{
    bool allowed = true;
    setAccessibilityGate([&] { return allowed; });
    auto window = makeWindow(makeRect(100, 100, 300, 200), QStringLiteral("curl — Ferrowall"));
    window->setAccessibilityDialog(true);
    window->makeKeyAndOrderFront(nullptr);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(window->qtWidget());
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_TRUE(element && application);
    EXPECT_EQ(element->role(), QAccessible::Dialog);
    EXPECT_FALSE(application->text(QAccessible::Name).isEmpty());
    QWidget foreign; // a window Qt or a web engine makes for its own use
    foreign.setWindowTitle(QStringLiteral("Offscreen"));
    foreign.show();
    const auto windowNames = [&] {
        QStringList names;
        for (int i = 0; i < application->childCount(); ++i)
            names << application->child(i)->text(QAccessible::Name);
        return names;
    };
    EXPECT_TRUE(windowNames().contains(QStringLiteral("Offscreen")));
    allowed = false;
    EXPECT_EQ(element->role(), QAccessible::Window) << "an alert or a sheet is not told apart from any window";
    for (const auto t : {QAccessible::Name, QAccessible::Description})
        EXPECT_TRUE(application->text(t).isEmpty()) << "neither the program's name nor its executable's path";
    EXPECT_EQ(windowNames(), QStringList{QString()}) << "only its own window, nameless";
    EXPECT_EQ(application->indexOfChild(element), 0);
}

} // namespace

