// The rules window as a person uses its editing lock, the bars above its table and the table's columns: the
// lock opened and closed from the toolbar and from the menu bar (the right asked of the authority, the
// lock's sound; the person told when nobody can be asked for the password), each bar's controls clicked in
// a window showing that bar's scope, the prominence column's tool tip read under the pointer, and the
// columns' order kept when the window is made again.

#include "FWCRulesWindowController.h"

#include "ConfigurationTestSupport.h"
#include "FWCRuleCommands.h"
#include "FWCRulesArrangement.h"
#include "FWCRulesWindowPanes.h"
#include "FWCSounds.h"
#include "FWCSourceListNode.h"
#include "FWCSuggestionsGroup.h"
#include "FWCTableView.h"
#include "FWCTopbarController.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"
#include "RulesWindowTestSupport.h"
#include "RunLoopPasses.h"
#include "SystemFilesFixture.h"

#include "FWAuthorizationRights.h"
#include "FWProfile.h"
#include "FWRemoteEndpoint.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVGradientBackgroundView.h"

#include "appkit/Application.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/PopUpButton.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/ScrollView.h"
#include "appkit/TableColumn.h"
#include "appkit/TextStorage.h"
#include "appkit/TextView.h"
#include "appkit/Toolbar.h"
#include "appkit/TreeController.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "testsupport/WindowUser.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using fwtest::Role;
using fwtest::WindowUser;

const quint64 kLockHomeProfile = 9101;

// One rule of each kind a bar is about, all the test user's own; three login suggestions.
QList<NS::Ref<FWModelObject>> lockAndBarsRules()
{
    auto home = NS::make<FWProfile>();
    home->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(kLockHomeProfile, 1));
    home->setName(QStringLiteral("Home"));
    QList<NS::Ref<FWModelObject>> objects{home};
    const auto add = [&](quint64 base, const char* path, const std::function<void(FWRule&)>& shape) {
        auto rule = storedRule(base, 1, QString::fromLatin1(path));
        rule->setUserID(quint32(::getuid()));
        rule->setApproved(true);
        shape(*rule);
        objects << rule;
    };
    add(1, "/bin/sh", [](FWRule&) {});
    add(2, "/bin/ls", [](FWRule& r) { r.setLifetime(FWRuleLifetimeUntilQuit); });
    add(3, "/bin/cat", [](FWRule& r) { r.setApproved(false); });
    add(4, "/no/such/program", [](FWRule&) {});
    add(5, "/bin/echo", [](FWRule& r) {
        r.setProfileModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(kLockHomeProfile, 1));
    });
    for (quint64 i = 0; i < 3; ++i)
        add(10 + i, i == 0 ? "/bin/sh" : i == 1 ? "/bin/ls" : "/bin/cat", [](FWRule& r) {
            r.setOrigin(FWRuleOrigin(8)); // a login suggestion
            r.setAction(FWRuleFilterActionNone);
            r.setApproved(false);
        });
    return objects;
}

class RulesWindowLockAndBarsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(810000000.0);
        NS::Application::sharedApplication();
        (void)FWCRulesWindowController::classInfo();
        forgetRulesWindowPlacement();
        auto defaults = NS::UserDefaults::standardUserDefaults();
        defaults->setBool(true, FWCShowDisabledRulesKey);
        defaults->setBool(true, FWCShowCoveringRulesKey);
        defaults->setBool(true, FWCShowRulesNotAssignedToProfilesKey);
        defaults->setInteger(FWCSuggestionsGroup::GroupingByProcess, FWCSuggestionsGroupingKey);
        FWCUserDefaults::sharedInstance()->setBool(false, FWApproveRulesAutomatically);
        FWCUserDefaults::sharedInstance()->setBool(false, QStringLiteral("AdministratorMode"));
        FWCUserDefaults::sharedInstance()->setBool(true, QStringLiteral("AllowRuleAndProfileEditing"));
        authority = std::make_shared<FWScriptedAuthorizationBackend>();
        FWSetAuthorizationBackend(authority);
        FWCSetSoundPlayerForTesting([this](const QString& name) { sounds << name; });
        session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        session->stored = lockAndBarsRules();
        FWSetDaemonProxyForTesting(session);
        NS::Application::sharedApplication()->setMainMenu(mainMenu());
        open();
    }
    void TearDown() override
    {
        NS::Application::sharedApplication()->setMainMenu(nullptr);
        close();
        FWCSetSoundPlayerForTesting(nullptr);
        FWSetAuthorizationBackend(nullptr);
        forgetRulesWindowPlacement();
        FWCUserDefaults::sharedInstance()->setBool(true, QStringLiteral("AllowRuleAndProfileEditing"));
        NS::Screen::setScreensForTesting({});
        NS::Clock::useRealTime();
    }

    // Opens the window as a launch does; the table's columns as the window before it left them.
    void open()
    {
        auto opened = openRulesWindowDocument(session, true);
        adapter = opened.adapter;
        document = opened.document;
        controller = opened.controller;
        ASSERT_TRUE(controller);
        runLoopPasses();
        window = controller->window();
        window->makeKeyAndOrderFront(nullptr);
        window->makeFirstResponder(controller->tableView());
        runLoopPasses();
    }
    void close()
    {
        window.reset();
        closeRulesWindowDocument(controller, document, adapter);
    }

    // The lock's item in a menu of the menu bar, as the application's menu offers it.
    static NS::Ref<NS::Menu> mainMenu()
    {
        auto main = NS::make<NS::Menu>(QStringLiteral("Main Menu"));
        auto rules = NS::make<NS::Menu>(QStringLiteral("Rules"));
        rules->addItemWithTitle(QStringLiteral("Allow Changes"), QStringLiteral("toggleRuleEditingEnabled:"), QString());
        auto item = NS::make<NS::MenuItem>(QStringLiteral("Rules"), QString(), QString());
        item->setSubmenu(rules);
        main->addItem(item);
        return main;
    }

    static bool editingAllowed() { return FWCUserDefaults::sharedInstance()->boolForKey(QStringLiteral("AllowRuleAndProfileEditing")); }

    NS::Ref<FWCRule> registered(quint64 base) const
    {
        return std::dynamic_pointer_cast<FWCRule>(document->modelObjectContext()->objectRegisteredForIdentifier(QVariant(base)));
    }

    // Clicks the sidebar row of a scope (or of the profile named), as a person picks it.
    void clickSidebarRow(WindowUser& person, qint64 scope, const QString& profileName = {})
    {
        const auto outline = controller->sidebarOutlineView();
        for (long row = 0; row < outline->numberOfRows(); ++row) {
            const auto node = NS::unwrap<FWCSourceListNode>(NS::unwrap<NS::TreeNode>(outline->itemAtRow(row))->representedObject());
            const bool match = profileName.isEmpty() ? node->semanticTag() == scope
                                                     : node->profile() && node->profile()->name() == profileName;
            if (!match)
                continue;
            NS::Clock::advance(5);
            person.clickAt(person.middleOfRow(outline, row));
            runLoopPasses();
            return;
        }
        ADD_FAILURE() << "no sidebar row for scope " << scope;
    }

    // Clicks the table's row of a rule.
    void clickRuleRow(WindowUser& person, quint64 base)
    {
        const auto rule = registered(base);
        const auto rules = arrangedRules(*controller);
        const long row = long(rules.indexOf(rule));
        ASSERT_GE(row, 0) << "rule " << base << " is not listed";
        NS::Clock::advance(5);
        controller->tableView()->scrollRowToVisible(row);
        // In the summary column: one rule, not its whole group.
        const auto table = controller->tableView();
        const NS::Rect cell = table->frameOfCellAtColumn(table->columnWithIdentifier(QStringLiteral("summary")), row);
        person.clickAt(table->convertPointToView(NS::Point{NS::NSMidX(cell), NS::NSMidY(cell)}, nullptr));
        runLoopPasses();
    }

    // The bar shown and the scope's description stay clear of each other, and the bar of the table.
    void expectBarBetweenDescriptionAndTable()
    {
        const auto bar = controller->topbarController()->topbarViewFromMode(controller->topbarController()->currentMode());
        ASSERT_TRUE(bar && bar->superview());
        const auto inWindow = [](const NS::View& v) { return v.convertRectToView(v.bounds(), nullptr); };
        const NS::Rect barRect = inWindow(*bar);
        const NS::Rect description = inWindow(*controller->filterScopeDescriptionTextView());
        const NS::Rect table = inWindow(*NS::ScrollView::enclosingScrollView(controller->tableView().get()));
        EXPECT_LE(NS::NSMaxY(barRect), description.origin.y + 0.5) << "the bar leaves the description visible";
        EXPECT_GE(barRect.origin.y, NS::NSMaxY(table) - 0.5) << "the bar leaves the table's rows visible";
    }

    std::shared_ptr<FWScriptedAuthorizationBackend> authority;
    QStringList sounds;
    NS::Ref<ModelDaemonSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    NS::Ref<FWCRulesWindowController> controller;
    NS::Ref<NS::Window> window;
};

} // namespace

// The lock opens only with the right, which is asked once while the lock is open, and plays its sound; the
// toolbar item and the menu item do the same and say what choosing them does.
TEST_F(RulesWindowLockAndBarsTest, TheLockOpensWithTheRightAndClosesFromTheToolbarAndTheMenu)
{
    const auto lockItemTitle = [] {
        return editingAllowed() ? QStringLiteral("Prevent Changes") : QStringLiteral("Allow Changes");
    };
    for (const bool fromMenu : {false, true}) {
        SCOPED_TRACE(fromMenu ? "menu" : "toolbar");
        FWCUserDefaults::sharedInstance()->setBool(false, QStringLiteral("AllowRuleAndProfileEditing"));
        runLoopPasses();
        authority->requests.clear();
        sounds.clear();
        WindowUser person(window);
        const auto toggle = [&] {
            NS::Clock::advance(5);
            person.press(Qt::Key_Shift); // the items follow the lock with the next event
            const QString title = lockItemTitle();
            if (fromMenu) {
                EXPECT_TRUE(person.chooseMenuItem(QStringLiteral("Rules"), title)) << title.toStdString();
            } else {
                const auto item = person.toolbarItem(title);
                EXPECT_TRUE(item) << title.toStdString();
                if (item)
                    person.click(item);
            }
            runLoopPasses();
        };

        authority->copyAnswer = FWAuthorizationDenied;
        toggle();
        EXPECT_FALSE(editingAllowed()) << "refused: the lock stays closed";
        EXPECT_TRUE(sounds.isEmpty());
        ASSERT_EQ(authority->requests.size(), 1);
        ASSERT_EQ(authority->requests[0].rights.size(), 1);
        EXPECT_EQ(authority->requests[0].rights[0].name, QString::fromLatin1(FWCToggleRuleEditingEnabledRight));
        EXPECT_TRUE(authority->requests[0].flags & FWAuthorizationFlagInteractionAllowed) << "the person may be asked";
        EXPECT_TRUE(authority->definitions.contains(QString::fromLatin1(FWCToggleRuleEditingEnabledRight)))
            << "the right is defined before it is asked for";

        authority->copyAnswer = FWAuthorizationSuccess;
        toggle();
        EXPECT_TRUE(editingAllowed());
        person.press(Qt::Key_Shift);
        EXPECT_EQ(person.toolbarItemTitles().value(1), QStringLiteral("Prevent Changes")) << "the item says it closes now";
        toggle();
        EXPECT_FALSE(editingAllowed());
        EXPECT_EQ(authority->requests.size(), 2) << "closing the lock it opened needs no second question";
        EXPECT_EQ(sounds, (QStringList{"LockOpening", "LockClosing"}));
    }
}

// Where polkit cannot ask anyone (no authentication agent in the session, its daemon unreachable, polkit not
// installed), Prevent Changes and Allow Changes say so on the window and leave the lock as it was; where the
// person was asked (refused, or the dialog dismissed), nothing more is said.
TEST_F(RulesWindowLockAndBarsTest, TheLockSaysSoWhenNobodyCanBeAskedForThePassword)
{
    fwtest::PrivateRoot root; // the policy file of the system's rights
    QTemporaryDir scratch;
    const QString pkcheck = scratch.filePath(QStringLiteral("pkcheck"));
    FWSetAuthorizationBackend(nullptr); // polkit's, through a stand-in for pkcheck
    const auto restore = qScopeGuard([] { FWSetPolkitCheckProgram(QString()); });
    const struct {
        const char* what;
        int status; // of the stand-in; -1: no pkcheck at all
        bool told;
    } cases[] = {
        {"no authentication agent", 2, true}, {"polkit's daemon unreachable", 126, true}, {"polkit not installed", -1, true},
        {"refused", 1, false},                {"dialog dismissed", 3, false},
    };
    for (const bool allowed : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (allowed ? ", closing the lock" : ", opening the lock"));
            FWCUserDefaults::sharedInstance()->setBool(allowed, QStringLiteral("AllowRuleAndProfileEditing"));
            QFile::remove(pkcheck);
            if (c.status >= 0) {
                QFile file(pkcheck);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(QByteArray("#!/bin/sh\nexit ") + QByteArray::number(c.status) + "\n");
                file.close();
                file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            }
            FWSetPolkitCheckProgram(pkcheck);
            runLoopPasses();
            NS::ScriptedResponder script;
            WindowUser person(window);
            NS::Clock::advance(5);
            person.press(Qt::Key_Shift); // the items follow the lock with the next event
            const auto item = person.toolbarItem(allowed ? QStringLiteral("Prevent Changes") : QStringLiteral("Allow Changes"));
            ASSERT_TRUE(item);
            person.click(item);
            runLoopPasses();
            EXPECT_EQ(editingAllowed(), allowed) << "the lock stays as it was";
            const auto requests = script.requests();
            if (c.told) {
                ASSERT_EQ(requests.size(), 1u) << "the person is told nothing";
                EXPECT_EQ(requests[0].kind, NS::ScriptedResponder::Kind::AlertSheet);
                EXPECT_EQ(requests[0].parentWindow, window.get());
                EXPECT_FALSE(requests[0].messageText.isEmpty());
            } else {
                EXPECT_TRUE(requests.empty()) << requests.front().messageText.toStdString();
            }
        }
    }
}

// Each bar's controls, clicked in a window that shows the bar's scope, change the rules or the setting the
// window follows; every bar leaves the scope's description and the rows visible.
TEST_F(RulesWindowLockAndBarsTest, EachBarsControlsChangeTheRulesOrTheSetting)
{
    WindowUser person(window);
    const auto topbar = controller->topbarController();

    // Temporary rules: the selected rule is made permanent.
    clickSidebarRow(person, 19);
    ASSERT_EQ(topbar->currentMode(), FWCTopbarController::ModeTemporaryRules);
    expectBarBetweenDescriptionAndTable();
    clickRuleRow(person, 2);
    const auto makePermanent = std::dynamic_pointer_cast<NS::Control>(person.find(Role::Button, QStringLiteral("_temporaryRulesMakePermanentButton")));
    ASSERT_TRUE(makePermanent);
    EXPECT_TRUE(makePermanent->isEnabled());
    FWCUserDefaults::sharedInstance()->setBool(false, QStringLiteral("AllowRuleAndProfileEditing"));
    runLoopPasses();
    EXPECT_FALSE(makePermanent->isEnabled()) << "the lock is closed";
    FWCUserDefaults::sharedInstance()->setBool(true, QStringLiteral("AllowRuleAndProfileEditing"));
    runLoopPasses();
    person.click(makePermanent);
    runLoopPasses();
    EXPECT_EQ(registered(2)->lifetime(), 0);

    // Unapproved rules: the selected rule is approved.
    clickSidebarRow(person, 20);
    ASSERT_EQ(topbar->currentMode(), FWCTopbarController::ModeUnapprovedRules);
    expectBarBetweenDescriptionAndTable();
    clickRuleRow(person, 3);
    const auto approve = person.find(Role::Button, QStringLiteral("_unapprovedRulesApproveButton"));
    ASSERT_TRUE(approve);
    EXPECT_TRUE(std::dynamic_pointer_cast<NS::Control>(approve)->isEnabled());
    person.click(approve);
    runLoopPasses();
    EXPECT_TRUE(registered(3)->isApproved());

    // Invalid rules: repair is offered for the selected rule, delete deletes it.
    clickSidebarRow(person, 65);
    ASSERT_EQ(topbar->currentMode(), FWCTopbarController::ModeInvalidRules);
    expectBarBetweenDescriptionAndTable();
    clickRuleRow(person, 4);
    const auto repair = std::dynamic_pointer_cast<NS::Control>(person.find(Role::Button, QStringLiteral("_invalidRulesRepairButton")));
    ASSERT_TRUE(repair);
    EXPECT_TRUE(repair->isEnabled());
    person.click(Role::Button, QStringLiteral("_invalidRulesDeleteButton"));
    runLoopPasses();
    EXPECT_FALSE(registered(4)) << "the invalid rule is deleted";

    // A profile: its check box shows and hides the rules of no profile.
    clickSidebarRow(person, 0, QStringLiteral("Home"));
    ASSERT_EQ(topbar->currentMode(), FWCTopbarController::ModeProfile);
    expectBarBetweenDescriptionAndTable();
    const auto listed = [&](quint64 base) { return arrangedRules(*controller).contains(registered(base)); };
    ASSERT_TRUE(listed(5));
    ASSERT_TRUE(listed(1)) << "rules of no profile are shown";
    person.click(Role::CheckBox, QStringLiteral("_showRulesNotAssignedToProfilesCheckbox"));
    runLoopPasses();
    EXPECT_FALSE(NS::UserDefaults::standardUserDefaults()->boolForKey(FWCShowRulesNotAssignedToProfilesKey));
    EXPECT_FALSE(listed(1));
    EXPECT_TRUE(listed(5));

    // Redundant rules: the check box writes the setting. The sidebar lists this scope only once the rules'
    // consolidation found redundant rules (none runs in this test), so the scope is chosen as a command
    // link chooses it.
    controller->setFilterScope(qint64(66));
    runLoopPasses();
    ASSERT_EQ(topbar->currentMode(), FWCTopbarController::ModeRedundantRules);
    expectBarBetweenDescriptionAndTable();
    person.click(Role::CheckBox, QStringLiteral("_showOverridingRulesCheckbox"));
    runLoopPasses();
    EXPECT_FALSE(NS::UserDefaults::standardUserDefaults()->boolForKey(FWCShowCoveringRulesKey));
    person.click(Role::CheckBox, QStringLiteral("_showOverridingRulesCheckbox"));
    runLoopPasses();
    EXPECT_TRUE(NS::UserDefaults::standardUserDefaults()->boolForKey(FWCShowCoveringRulesKey));
}

// The suggestion bar's grouping pop-up stores the grouping, and the suggestions are grouped again by it.
TEST_F(RulesWindowLockAndBarsTest, TheGroupingPopUpStoresTheGroupingAndRegroups)
{
    WindowUser person(window);
    clickSidebarRow(person, 33);
    ASSERT_EQ(controller->topbarController()->currentMode(), FWCTopbarController::ModeSuggestions);
    expectBarBetweenDescriptionAndTable();
    EXPECT_EQ(controller->arranger()->suggestionsGrouping(), FWCSuggestionsGroup::GroupingByProcess);
    const auto popUp = controller->topbarController()->suggestionTopbarGroupingPopUp();
    NS::Clock::advance(5);
    ASSERT_TRUE(person.chooseFromMenuOf(popUp, QStringLiteral("_suggestionGroupBySummary")));
    runLoopPasses();
    EXPECT_EQ(NS::UserDefaults::standardUserDefaults()->integerForKey(FWCSuggestionsGroupingKey), FWCSuggestionsGroup::GroupingBySummary);
    EXPECT_EQ(controller->arranger()->suggestionsGrouping(), FWCSuggestionsGroup::GroupingBySummary);
    EXPECT_EQ(person.find(Role::PopUpButton, QStringLiteral("_suggestionGroupBySummary")), popUp);
}

// The prominence column marks unapproved, temporary and all users' rules; its tool tip, read under the
// pointer, says what the mark means. (The pictures themselves are shipped with the app; this test runs
// without its bundle.)
TEST_F(RulesWindowLockAndBarsTest, TheProminenceColumnsToolTipSaysWhatTheMarkMeans)
{
    WindowUser person(window);
    clickSidebarRow(person, 17);
    const auto table = controller->tableView();
    const long column = table->columnWithIdentifier(QStringLiteral("prominenceIcon"));
    ASSERT_GE(column, 0);
    // The texts are their keys here: the unapproved rule's, the temporary one's with its lifetime, none.
    const struct {
        quint64 base;
        const char* toolTipStart;
    } cases[] = {{3, "unapprovedRuleToolTip"}, {2, "temporaryRuleToolTipFormat"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        const long row = long(arrangedRules(*controller).indexOf(registered(c.base)));
        ASSERT_GE(row, 0);
        table->scrollRowToVisible(row);
        const NS::Rect cell = table->frameOfCellAtColumn(column, row);
        const QString tip = person.toolTipAt(table->convertPointToView(NS::Point{NS::NSMidX(cell), NS::NSMidY(cell)}, nullptr));
        EXPECT_EQ(tip, registered(c.base)->prominenceToolTip());
        EXPECT_TRUE(tip.startsWith(QString::fromLatin1(c.toolTipStart))) << tip.toStdString();
    }
    const auto header = std::dynamic_pointer_cast<FWCImageHeaderCell>(table->tableColumns()[size_t(column)]->headerCell());
    EXPECT_TRUE(header) << "the column's header is a picture";
}

// The columns fill the table's width; a column dragged to another place and one made wider stay so when
// the window is made again (the next launch).
TEST_F(RulesWindowLockAndBarsTest, TheColumnsFillTheWidthAndKeepTheirOrderAndWidths)
{
    const auto ids = [&] {
        QStringList out;
        for (const auto& c : controller->tableView()->tableColumns())
            out << c->identifier();
        return out;
    };
    const auto fits = [&] {
        const auto table = controller->tableView();
        double used = 0;
        for (const auto& c : table->tableColumns())
            used += c->width() + table->intercellSpacing().width;
        return std::abs(used - NS::ScrollView::enclosingScrollView(table.get())->contentView()->bounds().size.width) < 1;
    };
    EXPECT_EQ(ids(), (QStringList{"prominenceIcon", "name", "enabled", "summary"}));
    EXPECT_TRUE(fits()) << "no column runs past the visible width";
    window->setContentSize(NS::Size{window->contentView()->frame().size.width + 200, window->contentView()->frame().size.height});
    EXPECT_TRUE(fits()) << "a wider window gives the summary the room";

    // The name column made 40 points wider and moved to the front, as its header's edge and the header
    // itself dragged do it.
    const auto table = controller->tableView();
    const double nameWidth = table->tableColumnWithIdentifier(QStringLiteral("name"))->width();
    table->tableColumnWithIdentifier(QStringLiteral("name"))->setWidth(nameWidth + 40);
    table->moveColumn(table->columnWithIdentifier(QStringLiteral("name")), 0);
    runLoopPasses();
    EXPECT_EQ(ids(), (QStringList{"name", "prominenceIcon", "enabled", "summary"}));

    close();
    open();
    EXPECT_EQ(ids(), (QStringList{"name", "prominenceIcon", "enabled", "summary"}));
    EXPECT_NEAR(controller->tableView()->tableColumnWithIdentifier(QStringLiteral("name"))->width(), nameWidth + 40, 1);
    EXPECT_TRUE(fits());

    // The check box column, hidden while disabled rules are hidden, comes back where it was, and the stored
    // order kept its place meanwhile.
    NS::Clock::advance(5);
    WindowUser(window).click(WindowUser(window).toolbarItem(QStringLiteral("Hide Disabled")));
    runLoopPasses();
    EXPECT_EQ(ids(), (QStringList{"name", "prominenceIcon", "summary"}));
    close();
    open();
    EXPECT_EQ(ids(), (QStringList{"name", "prominenceIcon", "summary"})) << "disabled rules are still hidden";
    NS::Clock::advance(5);
    WindowUser(window).click(WindowUser(window).toolbarItem(QStringLiteral("Show Disabled")));
    runLoopPasses();
    EXPECT_EQ(ids(), (QStringList{"name", "prominenceIcon", "enabled", "summary"}));
}

// A selected row reads in the selection's light text only while the table has the focus; when another view
// or window has it, the row is light grey and its cells draw dark text.
TEST_F(RulesWindowLockAndBarsTest, ASelectedRowStaysReadableWithoutTheFocus)
{
    WindowUser person(window);
    clickRuleRow(person, 1);
    const auto table = controller->tableView();
    const long row = table->selectedRow();
    ASSERT_GE(row, 0);
    const long summary = table->columnWithIdentifier(QStringLiteral("summary"));
    EXPECT_EQ(table->preparedCellAtColumn(summary, row)->backgroundStyle(), NS::BackgroundStyle::Dark);
    window->makeFirstResponder(controller->sidebarOutlineView());
    EXPECT_EQ(table->preparedCellAtColumn(summary, row)->backgroundStyle(), NS::BackgroundStyle::Light);
    window->makeFirstResponder(table);
    EXPECT_EQ(table->preparedCellAtColumn(summary, row)->backgroundStyle(), NS::BackgroundStyle::Dark);
}

// The selected rule's summary in the info pane wraps within what the pane shows, its scroller's room left
// out, also after the pane was made wider.
TEST_F(RulesWindowLockAndBarsTest, TheSummaryWrapsWithinWhatItsPaneShows)
{
    WindowUser person(window);
    clickRuleRow(person, 1);
    const auto* panes = controller->panes();
    ASSERT_TRUE(panes && panes->ruleSummaryTextView);
    const auto fitsPane = [&] {
        return panes->ruleSummaryTextView->frame().size.width <= panes->ruleSummaryScrollView->contentView()->bounds().size.width + 0.5;
    };
    EXPECT_GT(panes->ruleSummaryTextView->textStorage()->length(), 0u);
    EXPECT_FALSE(panes->ruleSummaryTextView->shouldDrawInsertionPoint()) << "the summary is read, not edited";
    EXPECT_TRUE(fitsPane());
    window->setContentSize(NS::Size{window->contentView()->frame().size.width + 150, window->contentView()->frame().size.height});
    runLoopPasses();
    EXPECT_TRUE(fitsPane());
}

// The selected rule's summary takes the room its text needs: a short one leaves nothing to scroll and its
// scroller out of sight; a summary longer than the pane shows its scroller for a moment, which then fades.
TEST_F(RulesWindowLockAndBarsTest, OnlyASummaryLongerThanItsPaneScrollsAndShowsItsScrollerBriefly)
{
    close();
    QStringList names;
    for (int i = 0; i < 60; ++i)
        names << QStringLiteral("host%1.example.org").arg(i);
    auto longRule = storedRule(20, 1, QStringLiteral("/bin/date"));
    longRule->setUserID(quint32(::getuid()));
    longRule->setApproved(true);
    longRule->setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithDomainNames(names));
    session->stored << longRule;
    open();

    WindowUser person(window);
    const auto* panes = controller->panes();
    ASSERT_TRUE(panes && panes->ruleSummaryScrollView);
    const auto scroll = panes->ruleSummaryScrollView;
    const auto scroller = scroll->verticalScroller();
    const double shown = scroll->contentView()->bounds().size.height;
    const double whileFor = NS::ScrollView::OverlayScrollerShowTime + NS::ScrollView::OverlayScrollerFadeTime;

    clickRuleRow(person, 1);
    EXPECT_GT(panes->ruleSummaryTextView->textStorage()->length(), 0u);
    EXPECT_NEAR(panes->ruleSummaryTextView->frame().size.height, shown, 0.5) << "a short summary has nothing to scroll";
    EXPECT_EQ(scroller->alphaValue(), 0.0);

    clickRuleRow(person, 20);
    ASSERT_GT(panes->ruleSummaryTextView->frame().size.height, shown + 20) << "the long summary runs past the pane";
    EXPECT_EQ(scroller->alphaValue(), 1.0) << "its scroller shows that there is more";
    NS::Clock::advance(whileFor);
    EXPECT_EQ(scroller->alphaValue(), 0.0);
    EXPECT_EQ(scroll->documentVisibleRect().origin.y, 0.0) << "a new summary starts at its top";

    // Back on the short one: the long summary's height is not kept.
    clickRuleRow(person, 1);
    EXPECT_NEAR(panes->ruleSummaryTextView->frame().size.height, shown, 0.5);
    EXPECT_EQ(scroller->alphaValue(), 0.0);
}

// The sidebar lists the Suggestions group exactly while one of its rows has rules: the login suggestions and
// the rule of a program that is gone deleted take it away; a rule of a gone program arriving while the window
// shows brings it back with only its Invalid Rules row, which is selected when its scope is chosen (and a
// profile's row when that profile is); the last invalid rule deleted from its bar takes the group away again.
TEST_F(RulesWindowLockAndBarsTest, TheSuggestionsGroupComesAndGoesWithItsRules)
{
    WindowUser person(window);
    const auto outline = controller->sidebarOutlineView();
    const auto shownRows = [&] {
        QStringList titles;
        for (long row = 0; row < outline->numberOfRows(); ++row)
            titles << NS::unwrap<FWCSourceListNode>(NS::unwrap<NS::TreeNode>(outline->itemAtRow(row))->representedObject())->title();
        return titles;
    };
    const auto selectedTitle = [&] {
        const long row = outline->selectedRow();
        return row < 0 ? QString() : shownRows().value(int(row));
    };
    ASSERT_TRUE(shownRows().contains(QStringLiteral("Suggestions")));
    QVModelObjectContext::Objects suggestionsAndInvalid;
    for (const quint64 base : {4, 10, 11, 12})
        suggestionsAndInvalid << registered(base);
    document->modelObjectContext()->deleteObjects(suggestionsAndInvalid);
    runLoopPasses();
    EXPECT_FALSE(shownRows().contains(QStringLiteral("Suggestions")));
    EXPECT_FALSE(shownRows().contains(QStringLiteral("Invalid Rules")));

    auto gone = document->createNewRuleWithProfile(nullptr);
    gone->setProcessPath(QStringLiteral("/opt/gone/tool"));
    gone->setAction(FWCRuleActionAllow);
    document->modelObjectContext()->insertObjects({gone});
    runLoopPasses();
    NS::Clock::advance(0.2); // the group shown opens a moment later
    runLoopPasses();
    const QStringList rows = shownRows();
    const qsizetype group = rows.indexOf(QStringLiteral("Suggestions"));
    ASSERT_GE(group, 0) << rows.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(rows.value(group + 1), QStringLiteral("Invalid Rules")) << "the group's only row";
    EXPECT_EQ(rows.value(group + 2), QStringLiteral("Profiles"));

    // Chosen as a command chooses a scope or a profile: the row that stands for it is the one selected.
    controller->setFilterScope(65);
    runLoopPasses();
    EXPECT_EQ(selectedTitle(), QStringLiteral("Invalid Rules"));
    EXPECT_EQ(arrangedRules(*controller), QList<NS::Ref<FWCRule>>{gone});
    controller->setSelectedProfile(std::dynamic_pointer_cast<FWCProfile>(document->modelObjectContext()->objectRegisteredForIdentifier(QVariant(kLockHomeProfile))));
    runLoopPasses();
    EXPECT_EQ(controller->topbarController()->currentMode(), FWCTopbarController::ModeProfile);
    EXPECT_EQ(selectedTitle(), QStringLiteral("Home"));
    controller->setFilterScope(65);
    runLoopPasses();
    EXPECT_EQ(selectedTitle(), QStringLiteral("Invalid Rules"));

    // The invalid rule deleted from its bar: the scope goes back to all rules and the group leaves.
    NS::Clock::advance(5);
    person.clickAt(person.middleOfRow(controller->tableView(), 0));
    runLoopPasses();
    person.click(Role::Button, QStringLiteral("_invalidRulesDeleteButton"));
    runLoopPasses();
    EXPECT_EQ(controller->filterScope(), FWCFilterScopeAllRules);
    EXPECT_EQ(selectedTitle(), QStringLiteral("All Rules"));
    EXPECT_FALSE(shownRows().contains(QStringLiteral("Suggestions")));
    EXPECT_FALSE(shownRows().contains(QStringLiteral("Invalid Rules")));
}
