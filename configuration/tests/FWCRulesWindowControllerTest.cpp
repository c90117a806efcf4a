// The rules window over a document served by an in-process daemon session: the real window shown offscreen,
// each sidebar scope arranged from a fixture of hundreds of rules, the daemon's relayed changes merged in
// place without losing the selection, the reactions to model changes (what rearranges, what stays pinned,
// what an undo selects), the sidebar driving the scope, selecting and showing rules, and the window
// brought back on screen.

#include "FWCRulesWindowController.h"

#include "ConfigurationTestSupport.h"
#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCCoreRuleProxy.h"
#include "FWCOutlineView.h"
#include "FWCProfilePopoverViewController.h"
#include "FWCProfileSheets.h"
#include "FWCRuleBackupCommands.h"
#include "FWCRuleCommands.h"
#include "FWCRuleInspector.h"
#include "FWCRulesBottomBarController.h"
#include "FWCTopbarController.h"
#include "FWCRuleSuggestions.h"
#include "FWCRulesTableDelegate.h"
#include "FWCRulesWindowSelection.h"
#include "FWCTableView.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"
#include "RulesWindowTestSupport.h"

#include "FWDaemonProxy.h"
#include "FWUserDefaults.h"
#include "FWProfile.h"
#include "FWSharedNotificationNames.h"
#include "QVModelObjectContext.h"
#include "QVNotificationCenter.h"
#include "QVSourceListCell.h"

#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/KeyCodes.h"
#include "appkit/Pasteboard.h"
#include "appkit/Popover.h"
#include "appkit/TableColumn.h"
#include "appkit/TextField.h"
#include "appkit/Screen.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/TreeController.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "foundation/Set.h"
#include "foundation/UserDefaults.h"
#include "RunLoopPasses.h"
#include "testsupport/IdleDrawing.h"
#include "testsupport/WindowUser.h"
#include "FWCInspectorSegmentedControl.h"
#include "appkit/Dragging.h"
#include <tuple>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

#include <unordered_set>

namespace {

const QStringList kPrograms{"/bin/sh", "/bin/ls", "/bin/cat", "/usr/bin/env", "/bin/echo", "/bin/true"};
const quint64 kHomeProfile = 9001, kWorkProfile = 9002;

NS::Ref<FWProfile> storedProfile(quint64 base, const char* name)
{
    auto profile = NS::make<FWProfile>();
    profile->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, 1));
    profile->setName(QString::fromLatin1(name));
    return profile;
}

// 300 rules over six programs: every seventh temporary, every eleventh unapproved, some in a profile, some
// incoming; one for a program that does not exist; 24 suggestions of the login, incoming and full-screen kinds.
QList<NS::Ref<FWModelObject>> fixture()
{
    QList<NS::Ref<FWModelObject>> objects{storedProfile(kHomeProfile, "Home"), storedProfile(kWorkProfile, "Work")};
    for (quint64 i = 1; i <= 300; ++i) {
        auto rule = storedRule(i, 1, kPrograms[int(i % 6)]);
        rule->setApproved(i % 11 != 0);
        if (i % 7 == 0)
            rule->setLifetime(FWRuleLifetimeUntilQuit);
        if (i % 13 == 0)
            rule->setDirection(1);
        if (i % 5 == 0)
            rule->setProfileModelObjectID(
                FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(i % 10 == 0 ? kHomeProfile : kWorkProfile, 1));
        rule->setCustomName(i % 9 == 0 ? QStringLiteral("Named %1").arg(i % 4) : QString());
        objects << rule;
    }
    auto invalid = storedRule(301, 1, QStringLiteral("/no/such/program"));
    invalid->setApproved(true);
    objects << invalid;
    const FWRuleOrigin origins[] = {FWRuleOrigin(8), FWRuleOrigin(10), FWRuleOrigin(7)}; // types 1, 2, 4
    for (quint64 i = 0; i < 24; ++i) {
        auto rule = storedRule(1000 + i, 1, kPrograms[int(i % 3)]);
        rule->setOrigin(origins[i % 3]);
        rule->setAction(FWRuleFilterActionNone);
        rule->setApproved(i % 2 == 0);
        objects << rule;
    }
    return objects;
}

class RulesWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Application::sharedApplication();
        (void)FWCRulesWindowController::classInfo(); // the window's class, registered under its name
        auto app = NS::UserDefaults::standardUserDefaults();
        app->removeObject(QStringLiteral("AutosaveChanges"));
        app->removeObject(QStringLiteral("NSWindow Frame RulesWindow")); // each test starts with the default frame
        app->setBool(true, FWCShowDisabledRulesKey);
        app->setBool(true, FWCShowCoveringRulesKey);
        app->setBool(true, FWCShowRulesNotAssignedToProfilesKey);
        app->setObject(QByteArray(), FWCRuleTableSortDescriptorsKey);
        app->setInteger(FWCSuggestionsGroup::GroupingByProcess, FWCSuggestionsGroupingKey);
        session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        session->stored = fixture();
        FWSetDaemonProxyForTesting(session);
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
        FWCUserDefaults::sharedInstance()->setBool(true, QStringLiteral("AllowRuleAndProfileEditing"));
        auto opened = openRulesWindowDocument(session);
        adapter = opened.adapter;
        document = opened.document;
        controller = opened.controller;
        ASSERT_TRUE(controller) << "the document makes the rules window's controller by name";
        runLoopPasses();
    }
    void TearDown() override
    {
        closeRulesWindowDocument(controller, document, adapter);
        NS::Screen::setScreensForTesting({});
    }

    QVModelObjectContext& context() const { return *document->modelObjectContext(); }
    NS::Ref<FWCRule> registered(quint64 base) const
    {
        return std::dynamic_pointer_cast<FWCRule>(context().objectRegisteredForIdentifier(QVariant(base)));
    }
    QList<NS::Ref<FWCRule>> arranged() const { return arrangedRules(*controller); }
    // Shows the window with all rules and rule <base> selected and scrolled into view; its row (-1: none).
    long showWindowWithRuleSelected(quint64 base)
    {
        controller->setFilterScope(qint64(17));
        controller->window()->makeKeyAndOrderFront(nullptr);
        controller->rulesController()->setSelectedObjects({NS::wrap(registered(base))});
        runLoopPasses();
        const long row = controller->tableView()->selectedRow();
        if (row >= 0)
            controller->tableView()->scrollRowToVisible(row);
        return row;
    }
    QList<NS::Ref<FWCRule>> registeredRules() const
    {
        QList<NS::Ref<FWCRule>> rules;
        for (const QVariant& v : context().enumeratorOfRegisteredObjectsOfClass(&FWCRule::classInfo())->allObjects())
            rules << NS::unwrap<FWCRule>(v);
        return rules;
    }
    const FWCRuleDisplayContext* firstRow() const
    {
        const auto& rows = controller->arranger()->arrangedRuleDisplayContexts();
        return rows.isEmpty() ? nullptr : rows.first().get();
    }
    // Daemon side: the stored rule of a base identifier replaced by an edited next version, then relayed.
    void relayEdit(quint64 base, const std::function<void(FWRule&)>& edit)
    {
        for (auto& object : session->stored)
            if (object->modelObjectID()->baseIdentifier() == base) {
                auto old = std::static_pointer_cast<FWRule>(object);
                auto next = std::static_pointer_cast<FWRule>(old->copy());
                next->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(
                    base, old->modelObjectID()->version() + 1));
                edit(*next);
                object = next;
                QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(
                    FWModelObjectsDidChangeNotification, {{QStringLiteral("updated"), QVariantList{NS::wrap(next)}}});
            }
        runLoopPasses();
    }

    NS::Ref<ModelDaemonSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    NS::Ref<FWCRulesWindowController> controller;
};

} // namespace

TEST_F(RulesWindowTest, TheWindowShowsEveryScopeArrangedAndFollowsARelayedChangeInPlace)
{
    ASSERT_TRUE(controller->isWindowSetUp());
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->window()->title(), controller->windowTitleForDocumentDisplayName(QString()));
    EXPECT_EQ(registeredRules().size(), 325);
    EXPECT_EQ(FWCRulesWindowOfDocument(*document), controller.get()) << "command URLs reach the window";

    // The sidebar: three groups; only the suggestion rows that list something.
    const auto suggestions = controller->filterListSuggestionsNode();
    EXPECT_FALSE(suggestions->isHidden());
    QList<qint64> suggestionRows;
    for (const auto& row : suggestions->children())
        suggestionRows << row->semanticTag();
    EXPECT_EQ(suggestionRows, (QList<qint64>{33, 34, 36, 65}));
    EXPECT_EQ(controller->filterListItemForFilterScope(20)->badgeValue(), 27) << "unapproved rules";
    EXPECT_EQ(controller->filterListItemForFilterScope(19)->badgeValue(), 42) << "temporary rules";
    EXPECT_EQ(controller->filterListItemForFilterScope(33)->badgeValue(), 4) << "unapproved login suggestions";
    // Three groups, ten scopes, four suggestion scopes, and the profile rows (no profile, Home, Work).
    EXPECT_EQ(controller->sidebarOutlineView()->numberOfRows(), 3 + 10 + 4 + 3) << "hidden rows are not shown";

    // Each scope row chosen in the sidebar: its rules, whole groups together, and the table showing them.
    const bool showUnassigned = true;
    for (const auto& group : {controller->filterListRulesNode(), suggestions}) {
        for (const auto& row : group->children()) {
            const qint64 tag = row->semanticTag();
            SCOPED_TRACE(tag);
            ASSERT_TRUE(controller->selectSidebarNode(row));
            EXPECT_EQ(controller->filterScope(), tag);
            EXPECT_FALSE(controller->filterScopeTitle().isEmpty());
            const auto rules = arranged();
            EXPECT_EQ(controller->tableView()->numberOfRows(), rules.size());
            const FWCRulePredicate scope = FWCPredicateForFilterScope(tag, nullptr, showUnassigned, true);
            const FWCRulePredicate general = controller->arranger()->generalVisibilityPredicate();
            if (tag & FWCFilterScopeSuggestionBit) {
                // Grouped by process: one grouped suggestion per program, standing for its suggestions.
                qsizetype underlying = 0;
                for (const auto& rule : rules) {
                    EXPECT_EQ(rule->suggestionType(), tag - 32);
                    underlying += FWCRuleUnderlyingRuleList(*rule).size();
                }
                EXPECT_EQ(rules.size(), 1);
                EXPECT_EQ(underlying, 8);
            } else {
                qsizetype expected = 0;
                for (const auto& rule : registeredRules())
                    expected += scope(*rule) && general(*rule);
                EXPECT_EQ(rules.size(), expected);
                for (const auto& rule : rules)
                    EXPECT_TRUE(scope(*rule));
            }
            // Rows of one group are adjacent.
            std::unordered_set<const FWCRuleGroup*> closed;
            const FWCRuleGroup* current = nullptr;
            for (const auto& context : controller->arranger()->arrangedRuleDisplayContexts()) {
                if (context->ruleGroup().get() != current) {
                    EXPECT_FALSE(closed.count(context->ruleGroup().get())) << "a group split in two";
                    if (current)
                        closed.insert(current);
                    current = context->ruleGroup().get();
                }
            }
        }
    }

    // Back to all rules, three rules selected; the daemon relays an edit that moves a rule to another
    // program: the table is arranged again in place and the same rules stay selected.
    ASSERT_TRUE(controller->selectSidebarNode(controller->filterListItemForFilterScope(17)));
    const auto before = arranged();
    const QList<NS::Ref<FWCRule>> chosen{before[10], before[11], before[40]};
    controller->rulesController()->setSelectedObjects({NS::wrap(chosen[0]), NS::wrap(chosen[1]), NS::wrap(chosen[2])});
    const FWCRuleDisplayContext* oldFirst = firstRow();
    const auto moved = registered(6);
    relayEdit(6, [](FWRule& r) { r.setProcessPath(QStringLiteral("/usr/bin/zsh")); });
    EXPECT_EQ(registered(6), moved) << "the same view-model, updated in place";
    EXPECT_EQ(moved->processPath(), QStringLiteral("/usr/bin/zsh"));
    EXPECT_NE(firstRow(), oldFirst) << "arranged again";
    EXPECT_EQ(arranged().size(), before.size());
    QList<NS::Ref<FWCRule>> selected = controller->selectedRules();
    std::sort(selected.begin(), selected.end());
    QList<NS::Ref<FWCRule>> expected = chosen;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(selected, expected);
    EXPECT_EQ(controller->tableView()->numberOfSelectedRows(), 3);
    EXPECT_TRUE(arranged().contains(moved));
}

TEST_F(RulesWindowTest, OnlyChangesBeyondSwitchingApprovingAndDatingRearrange)
{
    const struct {
        const char* name;
        std::function<void(FWCRule&)> edit;
        bool rearranges;
    } cases[] = {
        {"switching off", [](FWCRule& r) { r.setEnabled(false); }, false},
        {"approving", [](FWCRule& r) { r.setApproved(true); }, false},
        {"dating", [](FWCRule& r) { r.setModificationDate(QVariant::fromValue(NS::Date(900000000.0))); }, false},
        {"renaming", [](FWCRule& r) { r.setCustomRuleName(QStringLiteral("Renamed")); }, true},
        {"another program", [](FWCRule& r) { r.setProcessPath(QStringLiteral("/usr/bin/rsync")); }, true},
    };
    quint64 base = 11; // unapproved
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FWCRuleDisplayContext* oldFirst = firstRow();
        c.edit(*registered(base));
        runLoopPasses();
        EXPECT_EQ(firstRow() != oldFirst, c.rearranges);
        base += 11;
    }
}

TEST_F(RulesWindowTest, AnEditedRuleStaysListedUntilTheScopeChanges)
{
    controller->setFilterScope(qint64(19)); // temporary rules
    const auto rule = registered(14);
    ASSERT_TRUE(arranged().contains(rule));
    rule->setLifetime(0);
    runLoopPasses();
    EXPECT_TRUE(arranged().contains(rule)) << "pinned after its edit";
    EXPECT_FALSE(FWCPredicateForFilterScope(19, nullptr, true, true)(*rule));
    controller->setFilterScope(qint64(17));
    controller->setFilterScope(qint64(19));
    EXPECT_FALSE(arranged().contains(rule));
}

TEST_F(RulesWindowTest, TheSidebarChoosesTheScopeAndAnotherProfileDropsTheSearch)
{
    auto home = NS::make<FWCSourceListNode>(), work = NS::make<FWCSourceListNode>();
    home->setSemanticTag(129);
    home->setProfile(std::dynamic_pointer_cast<FWCProfile>(context().objectRegisteredForIdentifier(QVariant(kHomeProfile))));
    work->setSemanticTag(129);
    work->setProfile(std::dynamic_pointer_cast<FWCProfile>(context().objectRegisteredForIdentifier(QVariant(kWorkProfile))));
    ASSERT_TRUE(home->profile() && work->profile());
    controller->filterListProfilesNode()->setAllChildren({home, work});
    runLoopPasses();

    ASSERT_TRUE(controller->selectSidebarNode(home));
    EXPECT_EQ(controller->filterScope(), 129);
    EXPECT_EQ(controller->filterProfile(), home->profile());
    for (const auto& rule : arranged())
        EXPECT_TRUE(!rule->profile() || rule->profile() == home->profile());
    // Profile rows are rebuilt with the same profiles: choosing the same profile keeps the search.
    auto homeAgain = NS::make<FWCSourceListNode>();
    homeAgain->setSemanticTag(129);
    homeAgain->setProfile(home->profile());
    controller->filterListProfilesNode()->setAllChildren({home, homeAgain, work});
    controller->setFilterString(QStringLiteral("curl"));
    ASSERT_TRUE(controller->selectSidebarNode(homeAgain));
    EXPECT_EQ(controller->arranger()->filterString(), QStringLiteral("curl")) << "the same profile keeps the search";
    ASSERT_TRUE(controller->selectSidebarNode(work));
    EXPECT_TRUE(controller->arranger()->filterString().isEmpty()) << "another profile drops it";
    EXPECT_EQ(controller->filterProfile(), work->profile());

    // A scope set from elsewhere (a command) shows as the selected row.
    static_cast<FWCRulesWindowCommands&>(*controller).setFilterScope(23);
    const auto selected = controller->filterTreeController()->selectedNodes();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(NS::unwrap<FWCSourceListNode>(selected.front()->representedObject()),
              controller->filterListItemForFilterScope(23));
}

TEST_F(RulesWindowTest, SelectAndShowDropsTheSearchThenChangesTheScope)
{
    const auto curl = registered(1); // /bin/ls
    // Hidden only by the search: the search goes, the scope stays.
    controller->setFilterScope(qint64(17));
    controller->setFilterString(QStringLiteral("echo"));
    controller->rearrangeRules();
    ASSERT_FALSE(arranged().contains(curl));
    EXPECT_TRUE(controller->selectAndShowRules({curl}));
    EXPECT_TRUE(controller->arranger()->filterString().isEmpty());
    EXPECT_EQ(controller->filterScope(), 17);
    EXPECT_EQ(controller->selectedRules(), QList<NS::Ref<FWCRule>>{curl});

    // A full-screen suggestion from all rules: its scope, and the grouped suggestion standing for it.
    const auto fullScreen = registered(1002);
    ASSERT_EQ(fullScreen->suggestionType(), 4);
    EXPECT_TRUE(controller->selectAndShowRules({fullScreen}));
    EXPECT_EQ(controller->filterScope(), 36);
    ASSERT_EQ(controller->selectedRules().size(), 1);
    EXPECT_TRUE(FWCRuleUnderlyingRuleList(*controller->selectedRules().first()).contains(fullScreen));

    // A rule not listed in scope 20 while the search hides it: search cleared, then all rules.
    controller->setFilterScope(qint64(20));
    controller->setFilterString(QStringLiteral("nothing matches this"));
    EXPECT_TRUE(controller->selectAndShowRules({registered(2)}));
    EXPECT_EQ(controller->filterScope(), 17);

    // A rule that no scope lists: nothing selected.
    NS::UserDefaults::standardUserDefaults()->setBool(false, FWCShowDisabledRulesKey);
    registered(3)->setEnabled(false);
    runLoopPasses();
    EXPECT_TRUE(arranged().contains(registered(3))) << "pinned after its edit";
    controller->setFilterScope(qint64(20)); // drops the pinned rules
    EXPECT_FALSE(controller->selectAndShowRules({registered(3)}));
    EXPECT_TRUE(controller->selectedRules().isEmpty());

    // Nothing to select: the selection is cleared, search and scope stay.
    controller->setFilterString(QStringLiteral("sh"));
    controller->rulesController()->setSelectionIndex(0);
    EXPECT_TRUE(controller->selectAndShowRules({}));
    EXPECT_TRUE(controller->selectedRules().isEmpty());
    EXPECT_EQ(controller->arranger()->filterString(), QStringLiteral("sh"));
}

TEST_F(RulesWindowTest, UndoingTheDeletionOfSuggestionsSelectsTheirGroupedSuggestion)
{
    controller->setFilterScope(qint64(33)); // login suggestions, grouped by program
    const auto a = registered(1000), b = registered(1003);
    ASSERT_EQ(a->suggestionType(), 1);
    context().deleteObjects({a, b});
    runLoopPasses();
    EXPECT_FALSE(registeredRules().contains(a));
    document->undoManager()->undo();
    runLoopPasses();
    const auto selected = controller->selectedRules();
    ASSERT_FALSE(selected.isEmpty());
    for (const auto& rule : selected) {
        EXPECT_TRUE(FWCRuleIsInSuggestionsGroup(*rule)) << "the grouped suggestion, not the bare rule";
        const auto under = FWCRuleUnderlyingRuleList(*rule);
        EXPECT_TRUE(under.contains(a) || under.contains(b));
    }
}

TEST_F(RulesWindowTest, AWindowMostlyOffItsScreenComesBackWhenShownAgain)
{
    const NS::Rect screen{{0, 0}, {1000, 800}};
    const struct {
        NS::Rect frame, expected;
    } cases[] = {
        {{{-560, 100}, {1000, 400}}, {{0, 100}, {1000, 400}}},   // 44 % on screen: comes back
        {{{-400, 100}, {1000, 400}}, {{-400, 100}, {1000, 400}}}, // 60 % on screen: stays
        {{{700, -300}, {500, 400}}, {{500, 0}, {500, 400}}},      // off to the right and below
        {{{100, 700}, {500, 400}}, {{100, 700}, {500, 400}}},     // partly above the top: no bound there
    };
    for (const auto& c : cases) {
        const NS::Rect r = FWCRulesWindowController::correctedFrame(c.frame, screen);
        EXPECT_EQ(r.origin.x, c.expected.origin.x);
        EXPECT_EQ(r.origin.y, c.expected.origin.y);
        EXPECT_EQ(r.size.width, c.expected.size.width);
    }

    NS::Screen::setScreensForTesting({NS::make<NS::Screen>(screen, screen, 1.0, 1)});
    const auto window = controller->window();
    window->setFrame(NS::Rect{{-700, 100}, {900, 500}}, false);
    document->showRulesWindow();
    EXPECT_EQ(window->frame().origin.x, 0);
    EXPECT_EQ(window->frame().size.width, 900);
}

TEST_F(RulesWindowTest, BadgesShowOnRowsAndOnCollapsedGroupsOnly)
{
    const auto outline = controller->sidebarOutlineView();
    const auto badgeOfRow = [&](const NS::Ref<FWCSourceListNode>& node) {
        for (long row = 0; row < outline->numberOfRows(); ++row) {
            const auto item = NS::unwrap<NS::TreeNode>(outline->itemAtRow(row));
            if (item && NS::unwrap<FWCSourceListNode>(item->representedObject()) == node) {
                const auto cell = std::dynamic_pointer_cast<QVSourceListCell>(outline->preparedCellAtColumn(0, row));
                return cell ? cell->badgeText() : QStringLiteral("no cell");
            }
        }
        return QStringLiteral("no row");
    };
    const auto suggestions = controller->filterListSuggestionsNode();
    EXPECT_EQ(badgeOfRow(controller->filterListItemForFilterScope(20)), QStringLiteral("27"));
    EXPECT_EQ(badgeOfRow(controller->filterListItemForFilterScope(17)), QString()) << "no badge kind";
    EXPECT_EQ(badgeOfRow(suggestions), QString()) << "an open group shows no sum";
    EXPECT_EQ(badgeOfRow(controller->filterListRulesNode()), QString()) << "the Rules group never does";
    for (long row = 0; row < outline->numberOfRows(); ++row)
        if (const auto item = NS::unwrap<NS::TreeNode>(outline->itemAtRow(row));
            item && NS::unwrap<FWCSourceListNode>(item->representedObject()) == suggestions)
            outline->collapseItem(outline->itemAtRow(row));
    EXPECT_EQ(badgeOfRow(suggestions), QString::number(suggestions->badgeValue()));
    EXPECT_GT(suggestions->badgeValue(), 0);
}

TEST_F(RulesWindowTest, AConsolidationReportRecountsTheBadges)
{
    EXPECT_EQ(controller->filterListItemForFilterScope(66)->isHidden(), true);
    const auto covering = registered(2);
    registered(8)->setCoveredByRules(NS::Set::setWithArray({NS::wrap(covering)}));
    covering->setCoveringRules(NS::Set::setWithArray({NS::wrap(registered(8))}));
    NS::NotificationCenter::defaultCenter().post(FWCRuleConsolidationStatusDidChangeNotification, document);
    EXPECT_FALSE(controller->filterListItemForFilterScope(66)->isHidden());
    EXPECT_EQ(controller->filterListItemForFilterScope(66)->badgeValue(), 1) << "the redundant rule, not its cover";

    // Disabling a rule in the redundant scope keeps the rules it covers listed.
    controller->setFilterScope(qint64(66));
    NS::UserDefaults::standardUserDefaults()->setBool(false, FWCShowCoveringRulesKey);
    controller->rearrangeRules();
    EXPECT_FALSE(arranged().contains(covering));
    ASSERT_TRUE(arranged().contains(registered(8)));
    registered(8)->setCoveredByRules(nullptr); // the next report will no longer list it
    covering->setEnabled(false);
    runLoopPasses();
    controller->rearrangeRules();
    EXPECT_TRUE(arranged().contains(registered(8))) << "kept: covered by the rule just disabled";
    controller->setFilterScope(qint64(17));
    controller->setFilterScope(qint64(66));
    EXPECT_FALSE(arranged().contains(registered(8)));
}

TEST_F(RulesWindowTest, TurningGlobalEditingOffEmptiesTheUndoHistory)
{
    registered(4)->setCustomRuleName(QStringLiteral("Edited"));
    runLoopPasses();
    ASSERT_TRUE(document->undoManager()->canUndo());
    FWCUserDefaults::sharedInstance()->setBool(false, QStringLiteral("AllowGlobalEditing"));
    EXPECT_FALSE(document->undoManager()->canUndo());
    FWCUserDefaults::sharedInstance()->setBool(true, QStringLiteral("AllowGlobalEditing"));
}

TEST_F(RulesWindowTest, RulesTheCommandsMakeAreSelectedWhenTheirChangeArrives)
{
    controller->setFilterScope(qint64(17));
    const auto original = registered(25);
    controller->rulesController()->setSelectedObjects({NS::wrap(original)});
    const auto before = registeredRules();
    FWCRuleCommands commands(*document, *controller);
    commands.duplicate();
    // The copy opens in the inspector sheet; confirming it inserts the copy.
    const auto inspector = controller->ruleInspector();
    ASSERT_TRUE(inspector && inspector->isRunning());
    EXPECT_TRUE(controller->hasAttachedSheet());
    EXPECT_EQ(registeredRules().size(), before.size()) << "nothing inserted before the sheet is confirmed";
    inspector->commit(nullptr);
    runLoopPasses();
    EXPECT_FALSE(inspector->isRunning());
    QList<NS::Ref<FWCRule>> made;
    for (const auto& rule : registeredRules())
        if (!before.contains(rule))
            made << rule;
    ASSERT_EQ(made.size(), 1);
    const auto selected = controller->selectedRules();
    ASSERT_EQ(selected, made);
    EXPECT_NE(selected.first(), original) << "the new copy";
    EXPECT_EQ(selected.first()->processPath(), original->processPath());

    // Rows by groups for the commands: the group of a row, and rows widened to their groups.
    const auto rows = controller->groupRowsForRow(controller->selectionIndex().value_or(-1));
    ASSERT_FALSE(rows.isEmpty());
    const auto& contexts = controller->arranger()->arrangedRuleDisplayContexts();
    for (int row : rows)
        EXPECT_EQ(contexts[row]->ruleGroup(), contexts[rows.first()]->ruleGroup());
    if (rows.first() > 0)
        EXPECT_NE(contexts[rows.first() - 1]->ruleGroup(), contexts[rows.first()]->ruleGroup());
    EXPECT_EQ(controller->rowsExtendedToWholeGroups({rows.last()}), rows);
}

TEST_F(RulesWindowTest, TheWindowFrameIsKeptForTheNextWindow)
{
    NS::Screen::setScreensForTesting({NS::make<NS::Screen>(NS::Rect{{0, 0}, {1600, 1000}}, NS::Rect{{0, 0}, {1600, 1000}}, 1.0, 1)});
    const NS::Rect frame{{120, 140}, {1000, 640}};
    controller->window()->setFrame(frame, false);
    EXPECT_EQ(controller->windowFrameAutosaveName(), QStringLiteral("RulesWindow"));
    controller->window()->orderOut(nullptr);
    controller.reset();
    document.reset(); // the window goes with its document

    auto next = NS::make<FWCDocument>(adapter);
    next->makeWindowControllers();
    const auto nextController = std::dynamic_pointer_cast<FWCRulesWindowController>(next->rulesWindowController());
    ASSERT_TRUE(nextController);
    const NS::Rect restored = nextController->window()->frame();
    EXPECT_EQ(restored.origin.x, frame.origin.x);
    EXPECT_EQ(restored.origin.y, frame.origin.y);
    EXPECT_EQ(restored.size.width, frame.size.width);
    EXPECT_EQ(restored.size.height, frame.size.height);
}

TEST_F(RulesWindowTest, AGroupedSuggestionDeletedOrEditedStandsForTheSuggestionsUnderIt)
{
    controller->setFilterScope(qint64(34)); // incoming suggestions, one grouped suggestion per program
    ASSERT_EQ(arranged().size(), 1);
    const auto grouped = arranged().first();
    const auto under = FWCRuleUnderlyingRuleList(*grouped);
    ASSERT_EQ(under.size(), 8);
    context().deleteObjects({grouped});
    runLoopPasses();
    for (const auto& rule : under)
        EXPECT_FALSE(registeredRules().contains(rule)) << "deleting the grouped suggestion deletes what it stands for";
    EXPECT_TRUE(controller->filterListItemForFilterScope(34)->isHidden()) << "no incoming suggestion left";

    // An edited grouped suggestion becomes a rule of its own, made here now, in place of its suggestions.
    controller->setFilterScope(qint64(36));
    ASSERT_EQ(arranged().size(), 1);
    const auto edited = arranged().first();
    const auto fullScreen = FWCRuleUnderlyingRuleList(*edited);
    edited->setAction(FWCRuleActionAllow);
    controller->inspectorDidUpdateObjects({edited});
    runLoopPasses();
    EXPECT_TRUE(registeredRules().contains(edited));
    EXPECT_EQ(edited->origin(), 4);
    EXPECT_FALSE(FWCRuleIsInSuggestionsGroup(*edited));
    for (const auto& rule : fullScreen)
        EXPECT_FALSE(registeredRules().contains(rule));
}

// The rules table is the window's own class with the rules table delegate: a click in the name column selects
// the clicked rule's whole group, and Control-Down moves the selection to the next group through the rule
// commands.
TEST_F(RulesWindowTest, TheTableSelectsWholeGroupsAndMovesByGroups)
{
    ASSERT_TRUE(controller->selectSidebarNode(controller->filterListItemForFilterScope(17)));
    FWCTableView* table = controller->rulesTableView();
    ASSERT_TRUE(table) << "the window's own table class";
    ASSERT_TRUE(controller->rulesTableDelegate());
    EXPECT_EQ(std::dynamic_pointer_cast<FWCRulesTableDelegate>(table->delegate()), controller->rulesTableDelegate());
    EXPECT_EQ(std::dynamic_pointer_cast<FWCRulesTableDelegate>(table->dataSource()), controller->rulesTableDelegate());

    // The rows of each group, in table order.
    QList<QList<int>> groups;
    const FWCRuleGroup* current = nullptr;
    const auto& rows = controller->arranger()->arrangedRuleDisplayContexts();
    for (int row = 0; row < rows.size(); ++row) {
        if (rows[row]->ruleGroup().get() != current || groups.isEmpty()) {
            groups << QList<int>{};
            current = rows[row]->ruleGroup().get();
        }
        groups.last() << row;
    }
    qsizetype g = 0;
    while (g < groups.size() - 1 && groups[g].size() < 3)
        ++g;
    ASSERT_LT(g, groups.size() - 1) << "a group of three rows with another after it";

    const auto window = controller->window();
    window->makeKeyAndOrderFront(nullptr);
    window->makeFirstResponder(controller->tableView());
    auto app = NS::Application::sharedApplication();
    const long clicked = groups[g][1];
    table->scrollRowToVisible(clicked);
    const NS::Rect cell = table->frameOfCellAtColumn(table->columnWithIdentifier(QStringLiteral("name")), clicked);
    const NS::Point p = table->convertPointToView(NS::Point{NSMidX(cell), NSMidY(cell)}, nullptr);
    app->postEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseUp, p, 0, NS::Clock::uptime(), window, 1), false);
    table->mouseDown(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, p, 0, NS::Clock::uptime(), window, 1));
    runLoopPasses();
    EXPECT_EQ(controller->selectionIndexes(), groups[g]) << "the clicked rule's whole group";

    const std::uint64_t control = NS::EventModifierFlagControl | NS::EventModifierFlagFunction;
    table->keyDown(NS::Event::keyEventWithType(NS::EventType::KeyDown, NS::ZeroPoint, control, NS::Clock::uptime(), window,
                                               QString(QChar{0xF701}), QString(QChar{0xF701}), false, NS::KeyCode::DownArrow));
    runLoopPasses();
    EXPECT_EQ(controller->selectionIndexes(), groups[g + 1]) << "moved to the next group";
}

// Editing opens the inspector sheet on the window for the selected rule (a copy of it is edited); asking again
// while it is open beeps. The factory-defaults command asks with the sheet that offers what to preserve.
TEST_F(RulesWindowTest, TheInspectorOpensForTheSelectedRuleAndTheRestoreSheetOffersToPreserve)
{
    controller->setFilterScope(qint64(17));
    const auto original = registered(25);
    controller->rulesController()->setSelectedObjects({NS::wrap(original)});
    ASSERT_TRUE(controller->ruleCommands());
    controller->ruleCommands()->edit();
    const auto inspector = controller->ruleInspector();
    ASSERT_TRUE(inspector && inspector->isRunning());
    EXPECT_TRUE(controller->hasAttachedSheet());
    const auto edited = inspector->editedRules();
    ASSERT_EQ(edited.size(), 1);
    EXPECT_NE(edited.first(), original) << "an update session edits a copy";
    EXPECT_EQ(edited.first()->processPath(), original->processPath());

    const int beeps = NS::Application::sharedApplication()->beepCount();
    controller->ruleCommands()->edit();
    EXPECT_EQ(NS::Application::sharedApplication()->beepCount(), beeps + 1) << "the sheet is already open";
    inspector->cancel(nullptr);
    runLoopPasses();
    EXPECT_FALSE(inspector->isRunning());
    EXPECT_FALSE(controller->hasAttachedSheet());

    ASSERT_TRUE(controller->backupCommands());
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::cancel());
    const auto before = registeredRules().size();
    controller->backupCommands()->restoreFactoryDefaults();
    runLoopPasses();
    const auto requests = script.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, NS::ScriptedResponder::Kind::AlertSheet);
    EXPECT_EQ(requests[0].parentWindow, controller->window().get());
    EXPECT_TRUE(std::dynamic_pointer_cast<FWCRestoreFactoryDefaultsAlert>(requests[0].object))
        << "the sheet with the preserve options";
    EXPECT_EQ(registeredRules().size(), before) << "cancelled: nothing reset";
}

// As a person edits a rule: the context menu's Edit opens the sheet with its labels and buttons; Esc cancels
// it and changes nothing; a port typed and OK change the rule.
TEST_F(RulesWindowTest, TheRuleSheetFromTheContextMenuHasItsButtonsEscCancelsItAndOKCommits)
{
    const long row = showWindowWithRuleSelected(25);
    ASSERT_GE(row, 0);
    auto window = controller->window();
    const auto original = registered(25);
    auto table = controller->tableView();
    fwtest::WindowUser person(window);
    const auto openSheet = [&] {
        EXPECT_TRUE(person.chooseFromContextMenu(person.middleOfRow(table, row), QStringLiteral("Edit Rule…")));
        runLoopPasses();
        auto inspector = controller->ruleInspector();
        return inspector && inspector->isRunning() ? inspector->window() : nullptr;
    };
    auto sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->isKeyWindow());
    fwtest::WindowUser editor(sheet);
    if (const QByteArray dir = qgetenv("FW_WINDOW_PICTURES"); !dir.isEmpty())
        editor.writePNG(QString::fromLocal8Bit(dir) + QStringLiteral("/rule-sheet.png"));
    EXPECT_TRUE(editor.find(fwtest::Role::Button, QStringLiteral("OK")));
    EXPECT_TRUE(editor.find(fwtest::Role::Button, QStringLiteral("Cancel")));
    for (const char* label : {"Action:", "Direction:", "Connections to:", "Port:", "Protocol:"})
        EXPECT_TRUE(editor.titles(fwtest::Role::Label).contains(QString::fromUtf8(label))) << label;
    // A taller sheet keeps its buttons at the bottom and its fields at the top.
    const auto ok = editor.find(fwtest::Role::Button, QStringLiteral("OK"));
    const auto port = controller->ruleInspector()->portRangeField();
    const double portFromTop = sheet->contentView()->frame().size.height - port->frame().origin.y;
    sheet->setContentSize(NS::Size{sheet->contentView()->frame().size.width, sheet->contentView()->frame().size.height + 130});
    EXPECT_LT(ok->frame().origin.y, 20);
    EXPECT_EQ(sheet->contentView()->frame().size.height - port->frame().origin.y, portFromTop);

    const QString portBefore = original->portRangeDescription();
    editor.press(Qt::Key_Escape);
    runLoopPasses();
    EXPECT_FALSE(controller->ruleInspector()->isRunning());
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(controller->hasAttachedSheet());
    EXPECT_EQ(original->portRangeDescription(), portBefore);

    NS::Clock::advance(5); // a separate right-click, not a second click of the first
    sheet = openSheet();
    ASSERT_TRUE(sheet);
    fwtest::WindowUser editor2(sheet);
    for (int i = 0; i < 6 && sheet->firstResponder() != controller->ruleInspector()->portRangeField()->currentEditor(); ++i)
        editor2.press(Qt::Key_Tab, Qt::ShiftModifier); // from the buttons up to the port field
    ASSERT_TRUE(controller->ruleInspector()->portRangeField()->currentEditor()) << "the port field is reached with Shift+Tab";
    editor2.type(QStringLiteral("8080"));
    editor2.click(fwtest::Role::Button, QStringLiteral("OK"));
    runLoopPasses();
    EXPECT_FALSE(controller->ruleInspector()->isRunning());
    EXPECT_TRUE(registered(25)->portRangeDescription().startsWith(QStringLiteral("8080"))) << registered(25)->portRangeDescription().toStdString();
}

// A program dropped from the file manager onto the table opens the rule sheet for it (Deny and Return make
// the rule); a text file is refused; a vertical drag over the rows extends the selection.
TEST_F(RulesWindowTest, AProgramDroppedOnTheTableOpensTheSheetAndAVerticalDragSelects)
{
    const long row = showWindowWithRuleSelected(25);
    ASSERT_GE(row, 0);
    auto window = controller->window();
    auto table = controller->tableView();
    fwtest::WindowUser person(window);
    QTemporaryDir tree;
    const QString program = tree.path() + QStringLiteral("/dropped-tool");
    const QString text = tree.path() + QStringLiteral("/notes.txt");
    for (const auto& [path, bytes, executable] : {std::tuple{program, QByteArray("\x7f" "ELF"), true}, std::tuple{text, QByteArray("text"), false}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        if (executable)
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    const auto drop = [&](const QString& path) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        const unsigned done = NS::detail::windowSystemDragDrop(window.get(), mime, person.middleOfRow(table, row),
                                                               NS::DragOperationCopy | NS::DragOperationMove, 0);
        runLoopPasses();
        return done;
    };
    EXPECT_EQ(drop(text), NS::DragOperationNone);
    EXPECT_FALSE(controller->ruleInspector() && controller->ruleInspector()->isRunning());
    EXPECT_EQ(drop(program), NS::DragOperationCopy);
    const auto inspector = controller->ruleInspector();
    ASSERT_TRUE(inspector && inspector->isRunning());
    ASSERT_EQ(inspector->editedRules().size(), 1);
    EXPECT_EQ(inspector->editedRules().at(0)->processPath(), program);
    fwtest::WindowUser editor(inspector->window());
    const auto deny = inspector->actionControl();
    const NS::Rect segment = deny->segmentedCell()->rectForSegment(1, deny->bounds());
    editor.clickAt(deny->convertPointToView(NS::Point{NS::NSMidX(segment), NS::NSMidY(segment)}, nullptr));
    editor.press(Qt::Key_Return);
    runLoopPasses();
    EXPECT_FALSE(inspector->isRunning());
    bool made = false;
    for (const auto& rule : registeredRules())
        made = made || (rule->processPath() == program && rule->action() == FWCRuleActionDeny);
    EXPECT_TRUE(made) << "a deny rule for the dropped program";

    // Down over three rows from the first one shown: the rows in between are selected, nothing is dragged.
    NS::Clock::advance(5);
    const long first = long(table->rowsInRect(table->visibleRect()).location) + 1;
    ASSERT_LT(first + 3, table->numberOfRows());
    person.drag(person.middleOfRow(table, first), person.middleOfRow(table, first + 3));
    runLoopPasses();
    EXPECT_GE(table->numberOfSelectedRows(), 4) << table->numberOfSelectedRows();
}

// The edit keys of the desktop in the rules table: Ctrl+C copies the selected rule's text, Ctrl+A selects
// every rule.
TEST_F(RulesWindowTest, CtrlCCopiesTheSelectedRulesAndCtrlASelectsThemAll)
{
    const long row = showWindowWithRuleSelected(25);
    ASSERT_GE(row, 0);
    auto window = controller->window();
    const auto original = registered(25);
    auto table = controller->tableView();
    fwtest::WindowUser person(window);
    person.clickAt(person.middleOfRow(table, row));
    ASSERT_EQ(table->selectedRow(), row);
    auto pasteboard = NS::Pasteboard::generalPasteboard();
    pasteboard->clearContents();
    person.press(QKeySequence(QStringLiteral("Ctrl+C")));
    EXPECT_EQ(pasteboard->stringForType(NS::PasteboardTypeString), original->stringRepresentation());
    person.press(QKeySequence(QStringLiteral("Ctrl+A")));
    EXPECT_EQ(table->numberOfSelectedRows(), table->numberOfRows());
    EXPECT_GT(table->numberOfSelectedRows(), 1);
}

// The top bar follows the scope and the selection; the label under the table counts the arranged rules and
// the selected ones.
TEST_F(RulesWindowTest, TheBarsFollowTheScopeAndTheSelection)
{
    FWUserDefaults::sharedInstance()->setBool(false, FWApproveRulesAutomatically);
    const auto topbar = controller->topbarController();
    ASSERT_TRUE(topbar);
    const struct {
        qint64 scope;
        int mode;
    } cases[] = {{17, FWCTopbarController::ModeNone},
                 {19, FWCTopbarController::ModeTemporaryRules},
                 {20, FWCTopbarController::ModeUnapprovedRules},
                 {65, FWCTopbarController::ModeInvalidRules},
                 {34, FWCTopbarController::ModeSuggestions}};
    for (const auto& c : cases) {
        controller->setFilterScope(c.scope);
        runLoopPasses();
        EXPECT_EQ(topbar->currentMode(), c.mode) << c.scope;
    }

    const auto label = controller->bottomBarLabel();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->window(), controller->window().get()) << "the bar is in the window";
    EXPECT_EQ(label->stringValue(), FWCRulesBottomBarController::countLabelText(arranged().size(), 0, true))
        << "a suggestion scope counts suggestions";

    controller->setFilterScope(qint64(19));
    runLoopPasses();
    const auto rules = arranged();
    ASSERT_GE(rules.size(), 3);
    EXPECT_EQ(label->stringValue(), FWCRulesBottomBarController::countLabelText(rules.size(), 0, false));
    EXPECT_TRUE(label->stringValue().contains(QString::number(rules.size())));
    controller->rulesController()->setSelectedObjects({NS::wrap(rules[0]), NS::wrap(rules[2])});
    runLoopPasses();
    EXPECT_EQ(label->stringValue(), FWCRulesBottomBarController::countLabelText(rules.size(), 2, false));
    EXPECT_EQ(topbar->selection(), (QList<NS::Ref<FWCRule>>{rules[0], rules[2]})) << "the bar follows the selection";
}

// The profile rows: one for the rules of no profile, then one per profile by title; choosing a row shows its
// profile's rules, and the profile's popover opens beside its row.
TEST_F(RulesWindowTest, AProfileRowStandsForEachProfileAndItsPopoverOpensBesideIt)
{
    ASSERT_TRUE(controller->profileRowsController());
    const auto home = std::dynamic_pointer_cast<FWCProfile>(context().objectRegisteredForIdentifier(QVariant(kHomeProfile)));
    const auto work = std::dynamic_pointer_cast<FWCProfile>(context().objectRegisteredForIdentifier(QVariant(kWorkProfile)));
    ASSERT_TRUE(home && work);
    const auto nodes = controller->filterListProfilesNode()->children();
    QList<NS::Ref<FWCProfile>> profiles;
    for (const auto& node : nodes) {
        EXPECT_EQ(node->semanticTag(), 129);
        profiles << node->profile();
    }
    EXPECT_EQ(profiles, (QList<NS::Ref<FWCProfile>>{nullptr, home, work}));

    ASSERT_TRUE(controller->selectSidebarNode(nodes[2]));
    EXPECT_EQ(controller->filterScope(), 129);
    EXPECT_EQ(controller->filterProfile(), work);

    controller->showPopoverForProfile(home, nullptr);
    const auto popover = controller->profilePopover();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isShown());
    const auto content = std::dynamic_pointer_cast<FWCProfilePopoverViewController>(popover->contentViewController());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->profile(), home);
    EXPECT_EQ(controller->filterProfile(), home) << "the profile's row is chosen";
}

TEST_F(RulesWindowTest, TheShownRulesWindowDrawsNothingWhileIdle)
{
    document->showRulesWindow();
    const auto window = controller->window();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(fwtest::drawsWhileIdle({window.get()}), 0u);
}
