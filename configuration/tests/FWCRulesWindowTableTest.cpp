// The rules window's table as a person meets it, over a document served by an in-process daemon session and
// shown offscreen: the context menu a right click on the selection brings up (its items, their order, which
// of them the window enables through the responder chain, and what choosing one does), the window's
// validation of menu and toolbar items it answers, the cell each column draws with and what the cells are
// given, and rules dragged out of the table onto a profile row of the sidebar.

#include "FWCRulesWindowController.h"

#include "ConfigurationTestSupport.h"
#include "FWCCheckboxCell.h"
#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCPasteboardTypes.h"
#include "FWCProfileRowsController.h"
#include "FWCRuleCommands.h"
#include "FWCRuleDisplayContext.h"
#include "FWCRuleNameCell.h"
#include "FWCRuleSummaryCell.h"
#include "FWCRulesTableDelegate.h"
#include "FWCSuggestionsGroup.h"
#include "FWCTableView.h"
#include "FWCTopbarController.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"
#include "RulesWindowTestSupport.h"

#include "FWDaemonProxy.h"
#include "FWProfile.h"
#include "FWUserDefaults.h"
#include "QVModelObjectContext.h"

#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Pasteboard.h"
#include "appkit/Screen.h"
#include "appkit/TableColumn.h"
#include "appkit/ToolbarItem.h"
#include "foundation/Clock.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "testsupport/WindowUser.h"
#include "RunLoopPasses.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

namespace {

const quint64 kTableHomeProfile = 9001;
// Stored rules: 1 and 2 for one program, 3 for a program that does not exist, 4 temporary and unapproved,
// 5 disabled; 1000 and 1001 suggestions.
enum : quint64 { Ordinary = 1, SameProgram = 2, Invalid = 3, TemporaryUnapproved = 4, Disabled = 5 };

QList<NS::Ref<FWModelObject>> tableFixture()
{
    auto home = NS::make<FWProfile>();
    home->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(kTableHomeProfile, 1));
    home->setName(QStringLiteral("Home"));
    QList<NS::Ref<FWModelObject>> objects{home};
    const auto add = [&](quint64 base, const char* path) {
        auto rule = storedRule(base, 1, QString::fromLatin1(path));
        rule->setApproved(true);
        objects << rule;
        return rule;
    };
    add(Ordinary, "/bin/sh");
    add(SameProgram, "/bin/sh")->setPortRange(NS::Range{443, 1});
    add(Invalid, "/no/such/program");
    auto temporary = add(TemporaryUnapproved, "/bin/ls");
    temporary->setLifetime(FWRuleLifetimeUntilQuit);
    temporary->setApproved(false);
    add(Disabled, "/bin/cat")->setDisabled(true);
    for (quint64 i = 0; i < 2; ++i) {
        auto suggestion = add(1000 + i, "/bin/echo");
        suggestion->setOrigin(FWRuleOrigin(8));
        suggestion->setAction(FWRuleFilterActionNone);
        suggestion->setApproved(false);
    }
    return objects;
}

class RulesWindowTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = NS::Application::sharedApplication();
        (void)FWCRulesWindowController::classInfo();
        auto defaults = NS::UserDefaults::standardUserDefaults();
        defaults->removeObject(QStringLiteral("NSWindow Frame RulesWindow"));
        defaults->setBool(true, FWCShowDisabledRulesKey);
        defaults->setBool(true, FWCShowCoveringRulesKey);
        defaults->setBool(true, FWCShowRulesNotAssignedToProfilesKey);
        defaults->setObject(QByteArray(), FWCRuleTableSortDescriptorsKey);
        defaults->setInteger(FWCSuggestionsGroup::GroupingByProcess, FWCSuggestionsGroupingKey);
        session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        session->stored = tableFixture();
        FWSetDaemonProxyForTesting(session);
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
        FWCUserDefaults::sharedInstance()->setBool(false, FWAllowGlobalEditing);
        FWCUserDefaults::sharedInstance()->setBool(false, FWApproveRulesAutomatically);
        setEditingAllowed(true);
        auto opened = openRulesWindowDocument(session);
        adapter = opened.adapter;
        document = opened.document;
        controller = opened.controller;
        ASSERT_TRUE(controller);
        runLoopPasses();
        table = controller->rulesTableView();
        ASSERT_TRUE(table);
        // Actions without a target go to the key window's first responder and on along the chain.
        controller->window()->makeKeyAndOrderFront(nullptr);
        controller->window()->makeFirstResponder(controller->tableView());
        setScope(17);
    }
    void TearDown() override
    {
        closeRulesWindowDocument(controller, document, adapter);
        NS::Screen::setScreensForTesting({});
    }

    // The lock; disabled rules are listed only while it is open, so the rules are arranged again.
    void setEditingAllowed(bool allowed)
    {
        FWCUserDefaults::sharedInstance()->setBool(allowed, QStringLiteral("AllowRuleAndProfileEditing"));
        if (controller) {
            controller->rearrangeRules();
            runLoopPasses();
        }
    }
    void setScope(qint64 scope)
    {
        controller->setFilterScope(scope);
        runLoopPasses();
    }
    QVModelObjectContext& context() const { return *document->modelObjectContext(); }
    NS::Ref<FWCRule> registered(quint64 base) const
    {
        return std::dynamic_pointer_cast<FWCRule>(context().objectRegisteredForIdentifier(QVariant(base)));
    }
    QList<NS::Ref<FWCRule>> arranged() const { return arrangedRules(*controller); }
    void select(const QList<NS::Ref<FWCRule>>& rules)
    {
        QVariantList objects;
        for (const auto& rule : rules)
            objects << NS::wrap(rule);
        controller->rulesController()->setSelectedObjects(objects);
        runLoopPasses();
    }
    // A mouse event at the middle of a row's cell in a column (below the last row for row -1).
    NS::Ref<NS::Event> mouseAt(NS::EventType type, long row, const QString& column, double dx = -1)
    {
        const long c = table->columnWithIdentifier(column);
        NS::Point point;
        if (row < 0) {
            const NS::Rect last = table->rectOfRow(table->numberOfRows() - 1);
            point = NS::Point{NS::NSMidX(table->rectOfColumn(c)), NS::NSMaxY(last) + 30};
        } else {
            table->scrollRowToVisible(row);
            const NS::Rect cell = table->frameOfCellAtColumn(c, row);
            point = NS::Point{dx < 0 ? NS::NSMidX(cell) : cell.origin.x + dx, NS::NSMidY(cell)};
        }
        return NS::Event::mouseEventWithType(type, table->convertPointToView(point, nullptr), 0, NS::Clock::uptime(),
                                             controller->window(), 1);
    }
    // The menu a right click on the last selected row brings up, validated as it is before it shows.
    NS::Ref<NS::Menu> contextMenu()
    {
        const QList<int> rows = controller->selectionIndexes();
        const auto menu = table->menuForEvent(mouseAt(NS::EventType::RightMouseDown, rows.isEmpty() ? -1 : rows.last(),
                                                      QStringLiteral("summary")));
        if (menu)
            menu->update();
        return menu;
    }
    static QStringList titles(const NS::Menu& menu)
    {
        QStringList out;
        for (const auto& item : menu.itemArray())
            out << (item->isSeparatorItem() ? QStringLiteral("-") : item->title());
        return out;
    }

    NS::Ref<NS::Application> app;
    NS::Ref<ModelDaemonSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    NS::Ref<FWCRulesWindowController> controller;
    FWCTableView* table = nullptr;
};

// The same rules, in any order.
bool sameRules(QList<NS::Ref<FWCRule>> a, QList<NS::Ref<FWCRule>> b)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

QString newRuleFor(const NS::Ref<FWCRule>& rule) { return QStringLiteral("New Rule for “%1”").arg(rule->processName()); }
QString focusOn(const NS::Ref<FWCRule>& rule) { return QStringLiteral("Focus on Rules Affecting “%1”").arg(rule->processName()); }

} // namespace

// --- the context menu ----------------------------------------------------------------------------------------------

TEST_F(RulesWindowTable, TheContextMenuOffersWhatTheSelectionScopeAndLockAllowAndEnablesItThroughTheChain)
{
    const auto ordinary = registered(Ordinary), invalid = registered(Invalid), temporary = registered(TemporaryUnapproved),
               disabled = registered(Disabled);
    ASSERT_TRUE(ordinary && invalid && temporary && disabled);
    ASSERT_FALSE(invalid->isProcessPathValid());
    const struct {
        const char* name;
        QList<NS::Ref<FWCRule>> selection;
        qint64 scope;
        bool editing;
        QStringList expected;
    } cases[] = {
        {"one ordinary rule", {ordinary}, 17, true,
         {newRuleFor(ordinary), "Duplicate", "-", "Edit Rule…", "Disable", "-", "Copy Path", "Show in Finder", focusOn(ordinary),
          "-", "Delete"}},
        {"locked", {temporary}, 17, false, {"Approve", "-", "Copy Path", "Show in Finder", focusOn(temporary)}},
        {"temporary and unapproved", {temporary}, 17, true,
         {newRuleFor(temporary), "Duplicate", "-", "Edit Rule…", "Approve", "Turn into Permanent Rule", "Disable", "-",
          "Copy Path", "Show in Finder", focusOn(temporary), "-", "Delete"}},
        {"invalid", {invalid}, 17, true,
         {newRuleFor(invalid), "Duplicate", "-", "Edit Rule…", "Disable", "-", "Copy Path", "Repair Path", focusOn(invalid), "-",
          "Delete"}},
        // The problem scopes offer neither a new rule for the program nor a repair.
        {"invalid in the invalid rules scope", {invalid}, 65, true,
         {"Edit Rule…", "Disable", "-", "Copy Path", "Show in Finder", focusOn(invalid), "-", "Delete"}},
        {"invalid, locked", {invalid}, 17, false, {"Copy Path", "Show in Finder", focusOn(invalid)}},
        {"two programs, one disabled", {ordinary, disabled}, 17, true, {"Edit Rules…", "Enable", "Disable", "-", "Delete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setEditingAllowed(c.editing);
        setScope(c.scope);
        select(c.selection);
        ASSERT_TRUE(sameRules(controller->selectedRules(), c.selection));
        const auto menu = contextMenu();
        ASSERT_TRUE(menu);
        EXPECT_EQ(titles(*menu), c.expected);
        for (const auto& item : menu->itemArray()) {
            if (item->isSeparatorItem())
                continue;
            EXPECT_TRUE(item->keyEquivalent().isEmpty()) << item->title().toStdString();
            EXPECT_FALSE(item->target()) << "the responder chain: " << item->title().toStdString();
            // Every item offered is one the window answers and enables.
            EXPECT_TRUE(item->isEnabled()) << item->title().toStdString();
        }
        EXPECT_TRUE(sameRules(controller->selectedRules(), c.selection)) << "a right click on the selection keeps it";
    }
}

TEST_F(RulesWindowTable, InASuggestionsScopeTheMenuStartsWithAllowAndDenyForTheTopBar)
{
    qint64 scope = 33;
    while (scope <= 38 && (setScope(scope), arranged().isEmpty()))
        ++scope;
    ASSERT_LE(scope, 38) << "a suggestions scope lists the suggestions";
    const auto suggestion = arranged().first();
    select({suggestion});
    const auto menu = contextMenu();
    ASSERT_TRUE(menu);
    const QStringList items = titles(*menu);
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items.mid(0, 2), (QStringList{"Allow", "Deny"}));
    for (const char* absent : {"Enable", "Disable", "Turn into Global Rule"})
        EXPECT_FALSE(items.contains(QLatin1String(absent))) << absent;
    for (int i = 0; i < 2; ++i) {
        const auto item = menu->itemAtIndex(i);
        EXPECT_EQ(item->action(), QStringLiteral("convertSuggestionsToRules:"));
        EXPECT_EQ(item->tag(), i == 0 ? 1 : 0);
        EXPECT_EQ(item->target(), std::static_pointer_cast<NS::Object>(controller->topbarController()));
    }
}

TEST_F(RulesWindowTable, WithNothingSelectedTheTableKeepsItsOwnMenu)
{
    auto proposed = NS::make<NS::Menu>();
    proposed->addItemWithTitle(QStringLiteral("Own"), QString(), QString());
    table->setMenu(proposed);
    select({});
    EXPECT_EQ(table->menuForEvent(mouseAt(NS::EventType::RightMouseDown, -1, QStringLiteral("summary"))), proposed);
    select({registered(Ordinary)});
    const auto menu = contextMenu();
    ASSERT_TRUE(menu);
    EXPECT_NE(menu, proposed) << "a selection has the rules' menu";
}

TEST_F(RulesWindowTable, ChoosingAnItemActsOnTheSelection)
{
    const auto ordinary = registered(Ordinary);
    select({ordinary});
    const auto choose = [&](const QString& title) {
        const auto menu = contextMenu();
        ASSERT_TRUE(menu);
        const auto item = menu->itemWithTitle(title);
        ASSERT_TRUE(item) << title.toStdString();
        EXPECT_TRUE(app->sendAction(item->action(), item->target(), item));
        runLoopPasses();
    };
    const auto board = NS::Pasteboard::generalPasteboard();
    board->clearContents();
    choose(QStringLiteral("Copy Path"));
    EXPECT_EQ(board->stringForType(NS::PasteboardTypeString), QStringLiteral("/bin/sh"));

    choose(QStringLiteral("Disable"));
    EXPECT_FALSE(registered(Ordinary)->isEnabled());
    select({registered(Ordinary)});
    choose(QStringLiteral("Enable"));
    EXPECT_TRUE(registered(Ordinary)->isEnabled());

    select({registered(Ordinary)});
    choose(focusOn(ordinary));
    for (const auto& rule : arranged())
        EXPECT_EQ(rule->processPath(), QStringLiteral("/bin/sh")) << "only the program's rules are listed";
}

// The delete keys delete the clicked rule as the window's Delete command does: from the document, the table
// and the daemon. While the lock is closed they delete nothing anywhere.
TEST_F(RulesWindowTable, TheDeleteKeysDeleteTheRuleInTheDaemonUnlessTheLockIsClosed)
{
    session->deletionRemovesStored = true;
    fwtest::WindowUser person(controller->window());
    const auto stored = [&](quint64 base) {
        return std::any_of(session->stored.begin(), session->stored.end(),
                           [&](const NS::Ref<FWModelObject>& o) { return o->modelObjectID()->baseIdentifier() == base; });
    };
    const struct {
        const char* what;
        Qt::Key key;
        bool locked;
        quint64 rule;
        bool deleted;
    } cases[] = {
        {"Delete, the lock closed", Qt::Key_Delete, true, Ordinary, false},
        {"Backspace, the lock closed", Qt::Key_Backspace, true, Ordinary, false},
        {"Delete", Qt::Key_Delete, false, Ordinary, true},
        {"Backspace", Qt::Key_Backspace, false, Invalid, true},
    };
    int spot = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setEditingAllowed(!c.locked);
        const auto rule = registered(c.rule);
        ASSERT_TRUE(rule);
        const long row = arranged().indexOf(rule);
        ASSERT_GE(row, 0);
        // Each click a little apart from the last, so that two never count as a double click.
        NS::Point point = person.middleOfRow(controller->tableView(), row);
        point.x += 12 * (spot++);
        person.clickAt(point);
        runLoopPasses();
        ASSERT_EQ(controller->selectedRules(), QList<NS::Ref<FWCRule>>{rule});
        person.press(c.key);
        runLoopPasses();
        EXPECT_EQ(registered(c.rule) == nullptr, c.deleted) << "in the document";
        EXPECT_EQ(arranged().contains(rule), !c.deleted) << "in the table";
        EXPECT_EQ(stored(c.rule), !c.deleted) << "in the daemon";
    }
}

// --- validation of the window's items ---------------------------------------------------------------------------------

TEST_F(RulesWindowTable, MenuItemsAreValidatedAndRetitledByTheWindow)
{
    const auto ordinary = registered(Ordinary), same = registered(SameProgram);
    const struct {
        const char* action;
        long tag;
        qint64 scope;
        int selected; // how many of the program's two rules
        bool editing;
        bool enabled;
        const char* title; // null: the item keeps "Item"
        int state;         // -1: the item keeps its state (off)
    } cases[] = {
        {"copy:", 0, 17, 1, false, true, nullptr, -1},
        {"cut:", 0, 17, 1, false, false, nullptr, -1},
        {"delete:", 0, 17, 1, false, false, nullptr, -1},
        {"delete:", 0, 17, 0, true, false, nullptr, -1},
        {"newRule:", 0, 17, 0, true, true, nullptr, -1},
        {"newRule:", 0, 17, 0, false, false, nullptr, -1},
        {"edit:", 0, 17, 1, true, true, "Edit Rule…", -1},
        {"edit:", 0, 17, 2, true, true, "Edit Rules…", -1},
        {"edit:", 0, 17, 1, false, false, "Edit Rule…", -1},
        {"toggleDisabledRulesVisibility:", 0, 17, 0, true, true, "Hide Disabled Rules", -1},
        // Locked, disabled rules are not listed.
        {"toggleDisabledRulesVisibility:", 0, 17, 0, false, false, "Show Disabled Rules", -1},
        {"takeFilterScopeFrom:", 17, 17, 0, false, true, nullptr, 1},
        {"takeFilterScopeFrom:", 18, 17, 0, false, true, nullptr, 0},
        {"changeFilterStringScope:", 0, 17, 0, false, true, nullptr, 1},
        {"changeFilterStringScope:", 2, 17, 0, false, true, nullptr, 0},
        {"focusOnRulesAffectingSelection:", 0, 17, 2, false, true, nullptr, -1},
        {"focusOnRulesAffectingSelection:", 0, 17, 0, true, false, nullptr, -1},
        {"duplicate:", 0, 17, 2, true, true, nullptr, -1},
        {"restoreFactoryDefaults:", 0, 17, 0, false, false, nullptr, -1},
        {"approve:", 0, 17, 1, true, false, nullptr, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " tag " + std::to_string(c.tag) + " selected " + std::to_string(c.selected) +
                     (c.editing ? " open" : " locked"));
        setEditingAllowed(c.editing);
        setScope(c.scope);
        select(QList<NS::Ref<FWCRule>>{ordinary, same}.mid(0, c.selected));
        auto menu = NS::make<NS::Menu>();
        const auto item = menu->addItemWithTitle(QStringLiteral("Item"), QString::fromLatin1(c.action), QString());
        item->setTag(c.tag);
        menu->update();
        EXPECT_EQ(item->isEnabled(), c.enabled);
        EXPECT_EQ(item->title(), c.title ? QString::fromUtf8(c.title) : QStringLiteral("Item"));
        EXPECT_EQ(item->state(), c.state < 0 ? NS::ControlStateValueOff : NS::ControlStateValue(c.state));
    }

    // The sort items: the one of the table's sort order is on, the others off; other tags keep their state.
    const std::optional<int> order = controller->sortOrderTag();
    ASSERT_TRUE(order);
    for (long tag : {0L, 1L, 2L, 7L}) {
        SCOPED_TRACE(tag);
        auto menu = NS::make<NS::Menu>();
        const auto item = menu->addItemWithTitle(QStringLiteral("Item"), QStringLiteral("takeSortOrderFrom:"), QString());
        item->setTag(tag);
        item->setState(NS::ControlStateValueMixed);
        menu->update();
        EXPECT_EQ(item->state(), tag == 7 ? NS::ControlStateValueMixed
                                          : (tag == *order ? NS::ControlStateValueOn : NS::ControlStateValueOff));
    }

    // "Edit" in a suggestions scope creates rules from what is selected.
    setEditingAllowed(true);
    qint64 scope = 33;
    while (scope <= 38 && (setScope(scope), arranged().size() < 1))
        ++scope;
    ASSERT_LE(scope, 38);
    select(arranged().mid(0, 1));
    auto menu = NS::make<NS::Menu>();
    const auto edit = menu->addItemWithTitle(QStringLiteral("Item"), QStringLiteral("edit:"), QString());
    menu->update();
    EXPECT_EQ(edit->title(), QStringLiteral("Create Rule…"));
}

TEST_F(RulesWindowTable, TheLockToolbarItemIsAlwaysEnabledAndShowsTheLockState)
{
    // The artwork, registered under its names for the test's life.
    QList<NS::Ref<NS::Image>> artwork;
    for (const char* name : {"LockOpen", "LockClosed", "DisabledRulesVisibilityOn", "DisabledRulesVisibilityOff"})
        if (!NS::Image::imageNamed(QString::fromLatin1(name))) {
            artwork << NS::make<NS::Image>(NS::Size{16, 16});
            artwork.last()->setName(QString::fromLatin1(name));
        }
    auto lock = NS::make<NS::ToolbarItem>(QStringLiteral("lock"));
    lock->setAction(QStringLiteral("toggleRuleEditingEnabled:"));
    auto disabledRules = NS::make<NS::ToolbarItem>(QStringLiteral("disabled"));
    disabledRules->setAction(QStringLiteral("toggleDisabledRulesVisibility:"));
    // Disabled rules are listed only while the lock is open.
    const struct {
        bool editing;
        const char *image, *label, *toolTip, *disabledRulesLabel, *disabledRulesImage;
    } cases[] = {
        {true, "LockOpen", "Prevent Changes", "Click the lock to prevent further changes", "Hide Disabled",
         "DisabledRulesVisibilityOn"},
        {false, "LockClosed", "Allow Changes", "Click the lock to make changes", "Show Disabled", "DisabledRulesVisibilityOff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.editing ? "open" : "locked");
        setEditingAllowed(c.editing);
        lock->setEnabled(!lock->isEnabled());
        lock->validate();
        EXPECT_TRUE(lock->isEnabled());
        ASSERT_TRUE(lock->image());
        EXPECT_EQ(lock->image()->name(), QString::fromLatin1(c.image));
        EXPECT_EQ(lock->label(), QString::fromLatin1(c.label));
        EXPECT_EQ(lock->toolTip(), QString::fromLatin1(c.toolTip));
        disabledRules->validate();
        EXPECT_EQ(disabledRules->isEnabled(), c.editing);
        EXPECT_EQ(disabledRules->label(), QString::fromLatin1(c.disabledRulesLabel));
        ASSERT_TRUE(disabledRules->image());
        EXPECT_EQ(disabledRules->image()->name(), QString::fromLatin1(c.disabledRulesImage));
    }
}

// --- the columns' cells --------------------------------------------------------------------------------------------

TEST_F(RulesWindowTable, EachColumnDrawsWithItsOwnCellGivenTheRowsRule)
{
    const auto rows = arranged();
    ASSERT_FALSE(rows.isEmpty());
    const auto& contexts = controller->arranger()->arrangedRuleDisplayContexts();
    ASSERT_EQ(contexts.size(), rows.size());
    const long enabled = table->columnWithIdentifier(QStringLiteral("enabled"));
    const long name = table->columnWithIdentifier(QStringLiteral("name"));
    const long summary = table->columnWithIdentifier(QStringLiteral("summary"));
    ASSERT_GE(enabled, 0);
    ASSERT_GE(name, 0);
    ASSERT_GE(summary, 0);
    for (long row = 0; row < long(rows.size()); ++row) {
        SCOPED_TRACE(row);
        const auto rule = rows[row];
        const auto check = std::dynamic_pointer_cast<FWCCheckboxCell>(table->preparedCellAtColumn(enabled, row));
        ASSERT_TRUE(check);
        EXPECT_EQ(check->state(), rule->isEnabled() ? NS::ControlStateValueOn : NS::ControlStateValueOff);
        const auto nameCell = std::dynamic_pointer_cast<FWCRuleNameCell>(table->preparedCellAtColumn(name, row));
        ASSERT_TRUE(nameCell);
        EXPECT_EQ(nameCell->stringValue(), rule->ruleName());
        EXPECT_EQ(nameCell->displayContext(), contexts[row]);
        const auto summaryCell = std::dynamic_pointer_cast<FWCRuleSummaryCell>(table->preparedCellAtColumn(summary, row));
        ASSERT_TRUE(summaryCell);
        EXPECT_EQ(summaryCell->stringValue(), rule->summary());
        EXPECT_EQ(summaryCell->rule(), rule);
        EXPECT_TRUE(summaryCell->drawsProfileBadge()) << "the all rules scope shows profile badges";
    }
    // The rows of one program form a group: the name is drawn once, on the group's first row.
    const auto first = std::dynamic_pointer_cast<FWCRuleNameCell>(
        table->preparedCellAtColumn(name, rows.indexOf(registered(Ordinary))));
    const auto second = std::dynamic_pointer_cast<FWCRuleNameCell>(
        table->preparedCellAtColumn(name, rows.indexOf(registered(SameProgram))));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->displayContext()->isFirstInGroup(), second->displayContext()->isFirstInGroup());
}

TEST_F(RulesWindowTable, OnlyAClickOnTheBoxSwitchesTheRule)
{
    const long row = arranged().indexOf(registered(Disabled));
    ASSERT_GE(row, 0);
    const auto click = [&](double dx) {
        app->postEvent(mouseAt(NS::EventType::LeftMouseUp, row, QStringLiteral("enabled"), dx), false);
        table->mouseDown(mouseAt(NS::EventType::LeftMouseDown, row, QStringLiteral("enabled"), dx));
        runLoopPasses();
    };
    click(21); // beside the box, still in the column
    EXPECT_FALSE(registered(Disabled)->isEnabled());
    click(9); // on the box
    EXPECT_TRUE(registered(Disabled)->isEnabled());
}

// --- rules dragged onto a profile ------------------------------------------------------------------------------------

TEST_F(RulesWindowTable, RulesDraggedOutOfTheTableMoveToTheProfileTheyAreDroppedOn)
{
    const auto rows = controller->profileRowsController()->rows();
    NS::Ref<FWCProfileRow> home;
    for (const auto& row : rows)
        if (row->profile() && row->profile()->name() == QLatin1String("Home"))
            home = row;
    ASSERT_TRUE(home);
    const auto delegate = controller->rulesTableDelegate();
    const long a = arranged().indexOf(registered(Ordinary)), b = arranged().indexOf(registered(Disabled));
    auto board = NS::Pasteboard::pasteboardWithUniqueName();
    ASSERT_TRUE(delegate->writeRowsWithIndexes(table, NS::IndexSet{quint64(a), quint64(b)}, board.get()).value_or(false));
    EXPECT_EQ(FWCRuleIdentifiersFromPasteboardData(board->dataForType(FWCRuleIdentifierPasteboardType)).size(), 2);
    EXPECT_TRUE(controller->profileRowsController()->acceptDrop(home, *board, 0));
    runLoopPasses();
    EXPECT_EQ(registered(Ordinary)->profile(), home->profile());
    EXPECT_EQ(registered(Disabled)->profile(), home->profile());

    // Data of the type that holds anything but rule identifiers is refused whole, whoever put it there.
    const QVariant identifier = QVariant(quint64(SameProgram));
    const QList<QVariant> foreign{QVariantList{identifier, QStringLiteral("/bin/sh")}, QVariantList{identifier, QVariant(-4)},
                                  QVariant(QStringLiteral("not a list"))};
    for (const QVariant& root : foreign) {
        auto other = NS::Pasteboard::pasteboardWithUniqueName();
        other->declareTypes({FWCRuleIdentifierPasteboardType}, nullptr);
        other->setDataForType(NS::KeyedArchiver::archivedDataWithRootObject(root), FWCRuleIdentifierPasteboardType);
        EXPECT_FALSE(controller->profileRowsController()->acceptDrop(home, *other, 0));
        runLoopPasses();
        EXPECT_FALSE(registered(SameProgram)->profile());
    }
}
