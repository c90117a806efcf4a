// What accessibility clients see of a window while the accessibility gate is closed and open, the origin
// fields of events, and the process-wide pass over text views' context menus.

#include "AppKitTestSupport.h"

#include "appkit/AccessibilityGate.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/TextView.h"

#include <QAccessible>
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
