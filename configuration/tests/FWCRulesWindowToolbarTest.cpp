// The rules window's toolbar as a person uses it: each item found by its title and clicked, its label, tool
// tip and enabled state following the window's state, and the search field reached with the Find command,
// filtering the rules as it is typed into and dropped when the toolbar is hidden.

#include "FWCRulesWindowController.h"

#include "ConfigurationTestSupport.h"
#include "FWCRuleInspector.h"
#include "FWCRulesArrangement.h"
#include "FWCSuggestionsGroup.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"
#include "RulesWindowTestSupport.h"
#include "RunLoopPasses.h"

#include "FWUserDefaults.h"

#include "appkit/Application.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/SearchField.h"
#include "appkit/Toolbar.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "testsupport/WindowUser.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using fwtest::Role;
using fwtest::WindowUser;

// Twelve rules over three programs, every third one disabled.
QList<NS::Ref<FWModelObject>> toolbarTestRules()
{
    const QStringList programs{"/bin/sh", "/bin/ls", "/bin/cat"};
    QList<NS::Ref<FWModelObject>> objects;
    for (quint64 i = 1; i <= 12; ++i) {
        auto rule = storedRule(i, 1, programs[int(i % 3)]);
        rule->setApproved(true);
        rule->setDisabled(i % 3 == 0);
        objects << rule;
    }
    return objects;
}

class RulesWindowToolbarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        NS::Application::sharedApplication();
        (void)FWCRulesWindowController::classInfo();
        auto defaults = NS::UserDefaults::standardUserDefaults();
        defaults->removeObject(QStringLiteral("NSWindow Frame RulesWindow"));
        for (const char* key : {"leftSidebarCollapsed", "rightSidebarCollapsed", "leftSidebarWidth", "rightSidebarWidth"})
            defaults->removeObject(QStringLiteral("RulesWindow.") + QString::fromLatin1(key));
        defaults->setBool(true, FWCShowDisabledRulesKey);
        defaults->setInteger(FWCSuggestionsGroup::GroupingByProcess, FWCSuggestionsGroupingKey);
        session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        session->stored = toolbarTestRules();
        FWSetDaemonProxyForTesting(session);
        FWCUserDefaults::sharedInstance()->setBool(false, QStringLiteral("AdministratorMode"));
        FWCUserDefaults::sharedInstance()->setBool(true, QStringLiteral("AllowRuleAndProfileEditing"));
        NS::Application::sharedApplication()->setMainMenu(mainMenu());
        auto opened = openRulesWindowDocument(session);
        adapter = opened.adapter;
        document = opened.document;
        controller = opened.controller;
        ASSERT_TRUE(controller);
        controller->setFilterScope(qint64(17)); // all rules
        runLoopPasses();
        window = controller->window();
        window->makeKeyAndOrderFront(nullptr);
        window->makeFirstResponder(controller->tableView());
        runLoopPasses();
    }
    void TearDown() override
    {
        NS::Application::sharedApplication()->setMainMenu(nullptr);
        window.reset();
        closeRulesWindowDocument(controller, document, adapter);
        FWCUserDefaults::sharedInstance()->setBool(true, QStringLiteral("AllowRuleAndProfileEditing"));
        NS::Screen::setScreensForTesting({});
        NS::Clock::useRealTime();
    }

    // The commands a menu bar offers for the toolbar: Find and showing or hiding the toolbar.
    static NS::Ref<NS::Menu> mainMenu()
    {
        auto main = NS::make<NS::Menu>(QStringLiteral("Main Menu"));
        const auto add = [&](const QString& title) {
            auto menu = NS::make<NS::Menu>(title);
            auto item = NS::make<NS::MenuItem>(title, QString(), QString());
            item->setSubmenu(menu);
            main->addItem(item);
            return menu;
        };
        add(QStringLiteral("Edit"))->addItemWithTitle(QStringLiteral("Find…"), QStringLiteral("searchRules:"), QStringLiteral("f"));
        add(QStringLiteral("View"))->addItemWithTitle(QStringLiteral("Toggle Toolbar"), QStringLiteral("toggleToolbarShown:"), QString());
        return main;
    }

    QStringList arrangedPaths() const { return ::arrangedPaths(*controller); }

    NS::Ref<ModelDaemonSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    NS::Ref<FWCRulesWindowController> controller;
    NS::Ref<NS::Window> window;
};

} // namespace

TEST_F(RulesWindowToolbarTest, EachItemIsReachableAndDoesItsCommand)
{
    WindowUser person(window);
    EXPECT_EQ(person.toolbarItemTitles(), (QStringList{"New Rule", "Prevent Changes", "Hide Disabled", "Search", "Info"}));

    const struct {
        const char* title;
        std::function<bool()> done; // the command's effect, seen in the window
        const char* titleAfter;     // the item as validation shows it afterwards (its label, else its tool tip)
    } items[] = {
        {"Hide Disabled", [&] { return !controller->disabledRulesVisibility() && arrangedRules(*controller).size() == 8; },
         "Show Disabled"},
        {"Info", [&] { return controller->isRightSidebarCollapsed(); }, "Info"},
        {"New Rule", [&] { return controller->ruleInspector() && controller->ruleInspector()->isRunning(); }, "New Rule"},
    };
    for (const auto& entry : items) {
        SCOPED_TRACE(entry.title);
        const auto item = person.toolbarItem(QString::fromUtf8(entry.title));
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->isEnabled());
        NS::Clock::advance(5); // a click of its own
        person.click(item);
        for (int step = 0; step < 12; ++step) { // a sidebar's slide runs its course
            NS::Clock::advance(0.05);
            runLoopPasses();
        }
        EXPECT_TRUE(entry.done());
        EXPECT_EQ(item->label(), QString::fromUtf8(entry.titleAfter));
    }
    EXPECT_EQ(person.toolbarItem(QStringLiteral("Info"))->toolTip(), QStringLiteral("Show info sidebar"));
    // The new rule's sheet is there to be cancelled.
    WindowUser(controller->ruleInspector()->window()).press(Qt::Key_Escape);
    runLoopPasses();
    EXPECT_FALSE(controller->ruleInspector()->isRunning());
}

TEST_F(RulesWindowToolbarTest, ItemsFollowTheEditingLock)
{
    WindowUser person(window);
    const auto lock = person.toolbarItem(QStringLiteral("Prevent Changes"));
    const auto newRule = person.toolbarItem(QStringLiteral("New Rule"));
    const auto disabledRules = person.toolbarItem(QStringLiteral("Hide Disabled"));
    ASSERT_TRUE(lock && newRule && disabledRules);
    EXPECT_EQ(lock->toolTip(), QStringLiteral("Click the lock to prevent further changes"));

    // The lock closes elsewhere (another window, another program): with the next event the items show it.
    FWCUserDefaults::sharedInstance()->setBool(false, QStringLiteral("AllowRuleAndProfileEditing"));
    person.press(Qt::Key_Shift);
    EXPECT_EQ(lock->label(), QStringLiteral("Allow Changes"));
    EXPECT_EQ(lock->toolTip(), QStringLiteral("Click the lock to make changes"));
    EXPECT_TRUE(lock->isEnabled()) << "the lock can always be clicked";
    EXPECT_FALSE(newRule->isEnabled());
    EXPECT_FALSE(disabledRules->isEnabled());
    EXPECT_EQ(disabledRules->label(), QStringLiteral("Show Disabled")) << "locked, disabled rules are not shown";

    // A click on a disabled item does nothing.
    person.click(newRule);
    runLoopPasses();
    EXPECT_FALSE(controller->ruleInspector() && controller->ruleInspector()->isRunning());
}

TEST_F(RulesWindowToolbarTest, FindFocusesTheSearchFieldWhichFiltersAsItIsTypedInto)
{
    WindowUser person(window);
    const auto search = person.toolbarItem(QStringLiteral("Search"));
    ASSERT_TRUE(search);
    auto field = std::dynamic_pointer_cast<NS::SearchField>(search->view());
    ASSERT_TRUE(field);
    EXPECT_EQ(person.find(Role::SearchField, QStringLiteral("Search")), field);

    person.press(QKeySequence(QStringLiteral("Ctrl+F")));
    EXPECT_TRUE(field->currentEditor()) << "Find puts the keyboard in the search field";
    person.type(QStringLiteral("cat"));
    EXPECT_EQ(controller->filterString(), QStringLiteral("cat"));
    runLoopPasses();
    EXPECT_EQ(arrangedPaths(), QStringList(4, QStringLiteral("/bin/cat")));

    // What the search looks at shows in the field and the item's label.
    controller->setFilterStringScope(2);
    EXPECT_EQ(field->placeholderString(), QStringLiteral("Search Process (exact)"));
    EXPECT_EQ(search->label(), QStringLiteral("Search Process (exact)"));
    controller->setFilterStringScope(0);
    EXPECT_EQ(field->placeholderString(), QStringLiteral("Search"));

    // Hiding the toolbar drops the search; Find brings the toolbar back with an empty field.
    EXPECT_TRUE(person.chooseMenuItem(QStringLiteral("View"), QStringLiteral("Toggle Toolbar")));
    EXPECT_FALSE(window->toolbar()->isVisible());
    EXPECT_TRUE(controller->filterString().isEmpty());
    runLoopPasses();
    EXPECT_EQ(arrangedRules(*controller).size(), 12);
    person.press(QKeySequence(QStringLiteral("Ctrl+F")));
    EXPECT_TRUE(window->toolbar()->isVisible());
    EXPECT_TRUE(field->currentEditor());
    EXPECT_TRUE(field->stringValue().isEmpty());

    // A search string set by a command shows in the field.
    controller->setFilterString(QStringLiteral("ls"));
    EXPECT_EQ(field->stringValue(), QStringLiteral("ls"));

    // Without a search field Find has nowhere to go.
    window->setToolbar(nullptr);
    EXPECT_FALSE(controller->focusSearchField());
}

