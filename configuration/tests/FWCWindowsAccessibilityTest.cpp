// The configuration app's windows as assistive software reads them while the person allows it: the rules
// window's table (each row reads as the rule's program and summary, a press selects the rule), its sidebar as a
// tree, the rule sheet's fields named by their labels and its process menu opened, and the preferences' panes and controls (a pane reached
// and a setting switched through the accessibility actions alone). Without the person's leave every walk
// finds nothing and the actions do nothing.

#include "FWCPreferencesController.h"
#include "FWCPreferencesLogic.h"
#include "FWCRuleInspector.h"
#include "FWCRulesWindowController.h"
#include "FWCUserDefaults.h"

#include "AssistiveAccessPreference.h"
#include "ConfigurationTestSupport.h"
#include "ModelDaemonSession.h"
#include "RulesWindowTestSupport.h"
#include "RunLoopPasses.h"

#include "FWSharedNotificationNames.h"

#include "appkit/Application.h"
#include "appkit/PopUpButton.h"
#include "appkit/ScriptedResponder.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "testsupport/AccessibilityClient.h"
#include "testsupport/WindowUser.h"

#include <QScopeGuard>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using fwtest::AccessibilityClient;

// Three rules of three programs, approved.
QList<NS::Ref<FWModelObject>> assistiveAccessRules()
{
    QList<NS::Ref<FWModelObject>> objects;
    const QStringList programs{"/bin/sh", "/bin/ls", "/usr/bin/curl"};
    for (quint64 i = 1; i <= 3; ++i) {
        auto rule = storedRule(i, 1, programs[int(i - 1)]);
        rule->setApproved(true);
        objects << rule;
    }
    return objects;
}

class ConfigurationAssistiveAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        NS::Application::sharedApplication();
        (void)FWCRulesWindowController::classInfo();
        forgetRulesWindowPlacement();
        session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        session->stored = assistiveAccessRules();
        FWSetDaemonProxyForTesting(session);
        FWCUserDefaults::sharedInstance()->setBool(true, QStringLiteral("AllowRuleAndProfileEditing"));
        FWCUserDefaults::sharedInstance()->setBool(true, FWAllowPreferencesEditing);
    }
    void TearDown() override
    {
        FWCPreferencesController::resetSharedInstanceForTesting();
        if (controller)
            closeRulesWindowDocument(controller, document, adapter);
        FWResetDaemonProxyForTesting();
        NS::Clock::useRealTime();
    }
    // The rules window as the app opens it, showing all rules.
    NS::Ref<NS::Window> openRulesWindow()
    {
        auto opened = openRulesWindowDocument(session);
        adapter = opened.adapter;
        document = opened.document;
        controller = opened.controller;
        if (!controller)
            return nullptr;
        controller->setFilterScope(qint64(17)); // all rules
        runLoopPasses();
        controller->window()->makeKeyAndOrderFront(nullptr);
        runLoopPasses();
        return controller->window();
    }

    NS::Ref<ModelDaemonSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    NS::Ref<FWCRulesWindowController> controller;
};

TEST_F(ConfigurationAssistiveAccessTest, TheRulesTableReadsEachRuleAndAPressSelectsIt)
{
    AssistiveAccessPreference preference(true);
    const auto window = openRulesWindow();
    ASSERT_TRUE(window);
    AccessibilityClient client(window);
    EXPECT_FALSE(client.window()->text(QAccessible::Name).isEmpty()) << "the window reads by its title";

    QAccessibleInterface* table = client.find(QAccessible::Table, QString());
    ASSERT_TRUE(table);
    QAccessibleTableInterface* rows = table->tableInterface();
    ASSERT_TRUE(rows);
    const auto rules = arrangedRules(*controller);
    ASSERT_EQ(rows->rowCount(), rules.size());
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule->processPath().toStdString());
        const int row = AccessibilityClient::rowContaining(table, rule->summary());
        ASSERT_GE(row, 0) << "no row reads the rule's summary:\n" << client.describe(table).toStdString();
        EXPECT_TRUE(rows->rowDescription(row).contains(rule->summary())) << rows->rowDescription(row).toStdString();
    }
    // Every column has its header's name, and every cell tells its row and column.
    const QStringList headers = AccessibilityClient::columnHeaders(table);
    EXPECT_EQ(headers.size(), rows->columnCount());
    for (const QString& header : headers)
        EXPECT_FALSE(header.isEmpty()) << headers.join(u'|').toStdString();
    QAccessibleInterface* cell = rows->cellAt(2, 0);
    ASSERT_TRUE(cell && cell->tableCellInterface());
    EXPECT_EQ(cell->tableCellInterface()->rowIndex(), 2);
    EXPECT_EQ(cell->tableCellInterface()->columnIndex(), 0);
    EXPECT_EQ(cell->tableCellInterface()->table(), table);

    // A press on a cell selects its rule, as a click on the row does.
    ASSERT_TRUE(AccessibilityClient::press(cell));
    EXPECT_TRUE(cell->state().selected);
    EXPECT_EQ(rows->selectedRows(), QList<int>{2});
    EXPECT_EQ(controller->tableView()->selectedRow(), 2);
    EXPECT_EQ(controller->rulesController()->selectionIndexes(), NS::IndexSet(2));

    // The sidebar is a tree of the filter scopes.
    QAccessibleInterface* sidebar = client.find(QAccessible::Tree, QString());
    ASSERT_TRUE(sidebar);
    const auto items = client.findAll(QAccessible::TreeItem, QString(), sidebar);
    ASSERT_FALSE(items.empty()) << client.describe(sidebar).toStdString();
    for (QAccessibleInterface* item : items) {
        EXPECT_FALSE(item->text(QAccessible::Name).isEmpty()) << client.describe(sidebar).toStdString();
        EXPECT_TRUE(item->text(QAccessible::Description).startsWith(QStringLiteral("Level "))) << item->text(QAccessible::Name).toStdString();
    }

    // Without the person's leave: nothing to read, and a press does nothing.
    preference.set(false);
    EXPECT_TRUE(client.elements().empty()) << client.describe().toStdString();
    EXPECT_EQ(rows->rowCount(), 0);
    EXPECT_FALSE(AccessibilityClient::press(rows->cellAt(0, 0)));
    EXPECT_EQ(controller->tableView()->selectedRow(), 2);
}

TEST_F(ConfigurationAssistiveAccessTest, TheRuleSheetsFieldsAreNamedByTheirLabels)
{
    AssistiveAccessPreference preference(true);
    const auto window = openRulesWindow();
    ASSERT_TRUE(window);
    fwtest::WindowUser person(window);
    person.click(person.toolbarItem(QStringLiteral("New Rule")));
    runLoopPasses();
    ASSERT_TRUE(controller->ruleInspector() && controller->ruleInspector()->isRunning());
    const auto sheet = controller->ruleInspector()->window();
    const auto cancelSheet = qScopeGuard([&] {
        fwtest::WindowUser(sheet).press(Qt::Key_Escape);
        runLoopPasses();
    });
    // A new rule goes to any destination, which has no text field: the person chooses a type that has one.
    ASSERT_TRUE(fwtest::WindowUser(sheet).chooseFromMenuOf(controller->ruleInspector()->destinationTypePopUp(),
                                                           QStringLiteral("IP Addresses")));
    runLoopPasses();
    AccessibilityClient client(sheet);
    EXPECT_EQ(client.window()->role(), QAccessible::Dialog);
    const auto fields = client.findAll(QAccessible::EditableText);
    ASSERT_FALSE(fields.empty()) << client.describe().toStdString();
    QStringList names;
    for (QAccessibleInterface* field : fields) {
        const QString name = field->text(QAccessible::Name);
        EXPECT_FALSE(name.isEmpty()) << "a field without a name:\n" << client.describe().toStdString();
        names << name;
    }
    for (const char* label : {"Connections to:", "Port:", "Protocol:"})
        EXPECT_TRUE(names.contains(QString::fromUtf8(label))) << label << " among " << names.join(u'|').toStdString();
    EXPECT_TRUE(client.find(QAccessible::PushButton, QStringLiteral("OK")));
    EXPECT_TRUE(client.find(QAccessible::PushButton, QStringLiteral("Cancel")));
    {
        // The process is chosen from the icon's menu, which the client opens as a click on the icon does.
        NS::ScriptedResponder script;
        script.enqueue(NS::ScriptedResponder::Answer::noMenuItem());
        QAccessibleInterface* process = client.find(QAccessible::ButtonMenu, QStringLiteral("Process"));
        ASSERT_TRUE(process);
        ASSERT_TRUE(AccessibilityClient::act(process, QAccessibleActionInterface::showMenuAction()));
        runLoopPasses();
        ASSERT_FALSE(script.requests().empty());
        EXPECT_EQ(script.requests().back().kind, NS::ScriptedResponder::Kind::Menu);
        EXPECT_TRUE(script.requests().back().buttons.contains(QStringLiteral("Any Process")))
            << script.requests().back().buttons.join(u',').toStdString();
    }

    preference.set(false);
    EXPECT_TRUE(client.elements().empty()) << client.describe().toStdString();
}

TEST_F(ConfigurationAssistiveAccessTest, ThePreferencesPanesAndSettingsAreReachedThroughTheActions)
{
    AssistiveAccessPreference preference(true);
    auto preferences = FWCPreferencesController::sharedInstance();
    preferences->showWindow(nullptr);
    runLoopPasses();
    const auto window = preferences->window();
    AccessibilityClient client(window);
    EXPECT_EQ(client.window()->text(QAccessible::Name), QStringLiteral("General"));

    // The panes are the toolbar's buttons, the shown one checked.
    QAccessibleInterface* toolbar = client.find(QAccessible::ToolBar, QString());
    ASSERT_TRUE(toolbar);
    QStringList panes;
    for (QAccessibleInterface* button : client.findAll(QAccessible::PushButton, QString(), toolbar))
        panes << button->text(QAccessible::Name);
    EXPECT_EQ(panes, (QStringList{"General", "Monitor", "Update", "Security", "Profile Switching"}));
    QAccessibleInterface* generalPane = client.find(QAccessible::PushButton, QStringLiteral("General"), toolbar);
    ASSERT_TRUE(generalPane);
    EXPECT_TRUE(generalPane->state().checked);
    const auto showPane = [&](const QString& title) {
        QAccessibleInterface* button = client.find(QAccessible::PushButton, title, toolbar);
        return button && AccessibilityClient::press(button) && window->title() == title;
    };

    // A setting switched through its action.
    ASSERT_TRUE(showPane(QStringLiteral("Monitor")));
    EXPECT_EQ(preferences->selectedPane(), FWCPreferencesMonitorPane);
    QAccessibleInterface* monitor = client.find(QAccessible::CheckBox, QStringLiteral("Enable Network Monitor"));
    ASSERT_TRUE(monitor);
    const bool enabled = FWCUserDefaults::sharedInstance()->boolForKey(FWMonitorEnabled);
    EXPECT_EQ(monitor->state().checked, enabled);
    ASSERT_TRUE(AccessibilityClient::act(monitor, QAccessibleActionInterface::toggleAction()));
    EXPECT_EQ(FWCUserDefaults::sharedInstance()->boolForKey(FWMonitorEnabled), !enabled);
    EXPECT_EQ(monitor->state().checked, !enabled);
    EXPECT_TRUE(client.find(QAccessible::Slider, QStringLiteral("Connections kept in the monitor:"))) << "the slider is named by its label";

    // The security pane's switch of assistive access, checked; switched off through its own action, the window
    // closes to the client at once.
    ASSERT_TRUE(showPane(QStringLiteral("Security")));
    QAccessibleInterface* assistive =
        client.find(QAccessible::CheckBox, QStringLiteral("Allow assistive software to read and control Ferrowall"));
    ASSERT_TRUE(assistive);
    EXPECT_TRUE(assistive->state().checked);
    EXPECT_FALSE(assistive->text(QAccessible::Description).isEmpty()) << "it says what it lets other programs do";
    ASSERT_TRUE(AccessibilityClient::act(assistive, QAccessibleActionInterface::toggleAction()));
    EXPECT_FALSE(FWCUserDefaults::sharedInstance()->boolForKey(FWAllowGUIScripting));
    EXPECT_TRUE(client.elements().empty()) << client.describe().toStdString();
    EXPECT_FALSE(AccessibilityClient::act(assistive, QAccessibleActionInterface::toggleAction()));
    EXPECT_FALSE(AccessibilityClient::act(monitor, QAccessibleActionInterface::toggleAction()));
    EXPECT_EQ(FWCUserDefaults::sharedInstance()->boolForKey(FWMonitorEnabled), !enabled);
}

} // namespace
