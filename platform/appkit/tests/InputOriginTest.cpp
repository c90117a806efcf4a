// What accessibility clients see of a window and of an open menu while the accessibility gate is closed and
// open, the origin fields of events, and the process-wide pass over text views' context menus.

#include "AppKitTestSupport.h"

#include "appkit/AccessibilityGate.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/TextView.h"

#include "testsupport/PopupGuard.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QWidget>

namespace {

using namespace NS;

class InputOriginTest : public fwtest::AppKitTest {
protected:
    void TearDown() override
    {
        setAccessibilityGate({});
        TextView::setContextMenuFilter({});
        AppKitTest::TearDown();
    }
};

TEST_F(InputOriginTest, AClosedGateShowsTheWindowAsAnIgnoredElementAndOpensWithoutARestart)
{
    bool allowed = true;
    setAccessibilityGate([&] { return allowed; });
    auto window = make<Window>(makeRect(10, 10, 200, 120), WindowStyleMaskTitled);
    window->setTitle(QStringLiteral("Connection Alert"));
    window->orderFront(nullptr);
    ASSERT_NE(window->qtWidget(), nullptr);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(window->qtWidget());
    ASSERT_NE(element, nullptr);
    ASSERT_TRUE(element->actionInterface());
    const QStringList actions = element->actionInterface()->actionNames();
    ASSERT_FALSE(actions.isEmpty()) << "a window that takes the focus offers to take it";
    EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("Connection Alert"));
    EXPECT_FALSE(element->state().invisible);
    EXPECT_NE(element->parent(), nullptr) << "the application";

    allowed = false;
    EXPECT_TRUE(element->text(QAccessible::Name).isEmpty());
    EXPECT_TRUE(element->state().invisible);
    EXPECT_EQ(element->childCount(), 0);
    EXPECT_EQ(element->parent(), nullptr);
    EXPECT_EQ(element->focusChild(), nullptr);
    EXPECT_EQ(element->childAt(20, 20), nullptr);
    EXPECT_TRUE(element->relations().isEmpty());
    EXPECT_TRUE(element->actionInterface()->actionNames().isEmpty());
    EXPECT_TRUE(element->actionInterface()->localizedActionDescription(actions.front()).isEmpty());
    EXPECT_TRUE(element->actionInterface()->keyBindingsForAction(actions.front()).isEmpty());
    element->actionInterface()->doAction(actions.front()); // does nothing

    allowed = true;
    EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("Connection Alert")) << "no restart needed";
    EXPECT_EQ(element->actionInterface()->actionNames(), actions);
    EXPECT_TRUE(accessibilityAllowed());
    setAccessibilityGate({});
    EXPECT_TRUE(accessibilityAllowed()) << "no question: allowed";
}

// The menu items' target.
class Chooser : public Responder {
public:
    ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"first:" || action == u"second:")
            return [this, action](const ObjectRef&) { performed.append(action); };
        return Responder::actionHandler(action);
    }
    QStringList performed;
};

TEST_F(InputOriginTest, AnOpenMenuAndItsItemsAreBehindTheGate)
{
    bool allowed = true;
    setAccessibilityGate([&] { return allowed; });
    auto chooser = make<Chooser>();
    auto menu = make<Menu>(QStringLiteral("Actions"));
    for (const char* action : {"first:", "second:"}) {
        auto item = menu->addItemWithTitle(QString::fromLatin1(action).chopped(1), QString::fromLatin1(action), QString());
        item->setTarget(chooser);
    }
    menu->insertItem(MenuItem::separatorItem(), 1);
    QStringList openNames;
    bool stillOpenAfterClosedPress = false;
    // What a client does while the menu is open: read it and its items, and press "second".
    QTimer::singleShot(0, [&] {
        const fwtest::ClosePopupOnExit closeOnFailure;
        auto* qmenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(qmenu) << "the menu is open";
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(qmenu);
        ASSERT_TRUE(element);
        ASSERT_EQ(element->childCount(), 3);
        for (int i = 0; i < 3; ++i)
            openNames << element->child(i)->text(QAccessible::Name);
        EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("Actions"));
        QAccessibleInterface* second = element->child(2);
        ASSERT_TRUE(second && second->actionInterface());
        EXPECT_EQ(second->parent(), element);
        EXPECT_EQ(second->role(), QAccessible::MenuItem);
        EXPECT_EQ(element->child(1)->role(), QAccessible::Separator);
        EXPECT_EQ(second->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        EXPECT_EQ(QAccessible::queryAccessibleInterface(qmenu->actions().at(2)), second) << "one element per item";

        // The client keeps what it found; the gate closes.
        allowed = false;
        EXPECT_EQ(element->childCount(), 0);
        EXPECT_EQ(element->child(2), nullptr);
        EXPECT_TRUE(element->text(QAccessible::Name).isEmpty());
        EXPECT_TRUE(element->state().invisible);
        const QPoint centre = qmenu->geometry().center();
        EXPECT_EQ(element->childAt(centre.x(), centre.y()), nullptr);
        EXPECT_EQ(element->focusChild(), nullptr);
        EXPECT_TRUE(second->text(QAccessible::Name).isEmpty());
        EXPECT_TRUE(second->state().invisible);
        EXPECT_EQ(second->parent(), nullptr);
        EXPECT_TRUE(second->rect().isEmpty());
        EXPECT_TRUE(second->actionInterface()->actionNames().isEmpty());
        second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        stillOpenAfterClosedPress = QApplication::activePopupWidget() == qmenu;

        allowed = true; // without a restart
        second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    });
    EXPECT_TRUE(menu->popUpMenuPositioningItem(nullptr, makePoint(40, 300), nullptr)) << "an item was chosen";
    EXPECT_EQ(openNames, (QStringList{QStringLiteral("first"), QString(), QStringLiteral("second")}));
    EXPECT_TRUE(stillOpenAfterClosedPress) << "pressing an item with the gate closed does nothing";
    EXPECT_EQ(chooser->performed, QStringList{QStringLiteral("second:")}) << "pressed with the gate open";
}

TEST_F(InputOriginTest, EventsCarryTheirOrigin)
{
    const auto made = key(nullptr, QStringLiteral("a"), KeyCode::ANSI_A);
    EXPECT_FALSE(made->hasWindowSystemOrigin()) << "made in the program";
    EXPECT_FALSE(made->wasSentByClient());
    EXPECT_EQ(made->sourceProcessID(), 0);

    Event::Fields f;
    f.type = EventType::KeyDown;
    f.hasWindowSystemOrigin = true;
    f.sourceState = EventSourceState::Private;
    f.sourceDeviceName = QStringLiteral("Virtual core XTEST keyboard");
    f.sentByClient = true;
    f.sourceProcessID = 4242;
    const auto injected = Event::make(f);
    EXPECT_TRUE(injected->hasWindowSystemOrigin());
    EXPECT_EQ(injected->sourceState(), EventSourceState::Private);
    EXPECT_EQ(injected->sourceDeviceName(), f.sourceDeviceName);
    EXPECT_TRUE(injected->wasSentByClient());
    EXPECT_EQ(injected->sourceProcessID(), 4242);
}

class AddingDelegate : public Object, public TextViewDelegate {
    NS_OBJECT(AddingDelegate, Object)
public:
    std::optional<Ref<Menu>> menuForEvent(TextView*, const Ref<Menu>& menu, const Ref<Event>&, quint64) override
    {
        menu->addItemWithTitle(QStringLiteral("Speak"), QStringLiteral("startSpeaking:"), QString());
        return menu;
    }
};
NS_DEFINE_CLASS(AddingDelegate, 0)

TEST_F(InputOriginTest, TheContextMenuFilterSeesTheMenuAfterTheDelegate)
{
    auto text = make<TextView>(makeRect(0, 0, 100, 40));
    auto delegate = make<AddingDelegate>();
    text->setDelegate(delegate);
    QStringList seen;
    TextView::setContextMenuFilter([&](Menu& menu) {
        for (const auto& item : menu.itemArray())
            seen.append(item->action());
        menu.removeItemAtIndex(0);
    });
    const auto menu = text->menuForEvent(nullptr);
    EXPECT_TRUE(seen.contains(QStringLiteral("startSpeaking:")));
    ASSERT_FALSE(menu->itemArray().empty());
    EXPECT_EQ(menu->itemArray().front()->action(), QStringLiteral("copy:")) << "the filter's change is kept";
}

} // namespace
