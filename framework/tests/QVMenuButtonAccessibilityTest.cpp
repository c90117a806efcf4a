// The menu button as an accessibility client finds it: a menu button that opens its menu when pressed,
// after the client's call has returned, and offers nothing while disabled.

#include "QVMenuButton.h"

#include "appkit/AccessibilityGate.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/tests/AppKitTestSupport.h"

#include <QAccessible>
#include <QWidget>

namespace {

using NS::Ref;

class MenuButtonTarget : public NS::View {
public:
    using NS::View::View;
    NS::ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"chosen:")
            return [this](const NS::ObjectRef&) { ++chosen; };
        return NS::View::actionHandler(action);
    }
    int chosen = 0;
};

class QVMenuButtonAccessibility : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        window = NS::make<NS::Window>(NS::makeRect(100, 100, 300, 200), unsigned(NS::WindowStyleMaskTitled));
        content = NS::make<MenuButtonTarget>(NS::makeRect(0, 0, 300, 200));
        window->setContentView(content);
        button = NS::make<QVMenuButton>(NS::makeRect(10, 10, 40, 20));
        button->setTitle(QString());
        button->setToolTip(QStringLiteral("Actions"));
        auto menu = NS::make<NS::Menu>(QStringLiteral("Actions"));
        menu->addItemWithTitle(QStringLiteral("One"), QStringLiteral("chosen:"), QString())->setTarget(content);
        button->setMenu(menu);
        content->addSubview(button);
        window->makeKeyAndOrderFront(nullptr);
    }
    void TearDown() override
    {
        NS::setAccessibilityGate({});
        AppKitTest::TearDown();
    }
    // The window's one child named "Actions".
    QAccessibleInterface* element()
    {
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window->qtWidget());
        for (int i = 0; root && i < root->childCount(); ++i)
            if (root->child(i)->text(QAccessible::Name) == u"Actions")
                return root->child(i);
        return nullptr;
    }

    Ref<NS::Window> window;
    Ref<MenuButtonTarget> content;
    Ref<QVMenuButton> button;
};

TEST_F(QVMenuButtonAccessibility, PressingOpensTheMenuAfterTheCallAndAChoiceGoesOut)
{
    QAccessibleInterface* e = element();
    ASSERT_TRUE(e && e->actionInterface());
    EXPECT_EQ(e->role(), QAccessible::ButtonMenu);
    EXPECT_TRUE(e->state().hasPopup);
    NS::ScriptedResponder script;
    script.setHandler([](const NS::ScriptedResponder::Request& r) -> std::optional<NS::ScriptedResponder::Answer> {
        if (r.kind == NS::ScriptedResponder::Kind::Menu)
            return NS::ScriptedResponder::Answer::menuItem(QStringLiteral("One"));
        return std::nullopt;
    });
    e->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(script.requests().empty()) << "the client's call returns before the menu runs";
    runOnce();
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(content->chosen, 1);
}

TEST_F(QVMenuButtonAccessibility, DisabledOrBehindAClosedGateItOpensNothing)
{
    QAccessibleInterface* e = element();
    ASSERT_TRUE(e && e->actionInterface());
    QAccessibleActionInterface* actions = e->actionInterface();
    NS::ScriptedResponder script;
    script.setHandler([](const NS::ScriptedResponder::Request&) -> std::optional<NS::ScriptedResponder::Answer> {
        return NS::ScriptedResponder::Answer::menuItem(QStringLiteral("One"));
    });
    button->setEnabled(false);
    EXPECT_TRUE(e->state().disabled);
    EXPECT_TRUE(actions->actionNames().isEmpty());
    actions->doAction(QAccessibleActionInterface::pressAction());
    button->setEnabled(true);
    NS::setAccessibilityGate([] { return false; });
    actions->doAction(QAccessibleActionInterface::pressAction());
    runOnce();
    EXPECT_TRUE(script.requests().empty());
    EXPECT_EQ(content->chosen, 0);
}

} // namespace
