// The rules window's bottom bars and editing state: the count label's forms, the sidebar toggles, the
// enabled column taken out and put back before the summary, the editing permission that empties the undo
// history, the alert refusing changes of protected and global rules, and the info view's split limits.

#include "FWCRulesBottomBarController.h"

#include "RulesTableTestSupport.h"

#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVGradientBackgroundView.h"

#include "appkit/Alert.h"
#include "appkit/Button.h"
#include "appkit/PopUpButton.h"
#include "appkit/SplitView.h"
#include "appkit/TableColumn.h"
#include "appkit/TableView.h"
#include "appkit/TextField.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/UndoManager.h"

#include <gtest/gtest.h>

namespace {

using NS::Ref;

class RulesBottomBar : public ::testing::Test {
protected:
    void SetUp() override
    {
        fwtest::useOffscreenPlatform();
        NS::Application::sharedApplication();
    }
    NullDaemonScope daemon;
};

TEST_F(RulesBottomBar, TheCountLabelsForms)
{
    const struct {
        qint64 arranged, selected;
        bool suggestions;
        const char* expected;
    } cases[] = {
        {0, 0, false, ""},           {0, 0, true, ""},
        {1, 1, false, "1 rule"},     {1, 0, false, "1 rule"},
        {3, 1, false, "3 rules"},    {3, 2, false, "2 of 3 rules"},
        {1, 1, true, "1 suggestion"}, {5, 0, true, "5 suggestions"},
        {5, 3, true, "3 of 5 suggestions"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWCRulesBottomBarController::countLabelText(c.arranged, c.selected, c.suggestions), QString::fromUtf8(c.expected))
            << c.arranged << " arranged, " << c.selected << " selected" << (c.suggestions ? " suggestions" : "");
    EXPECT_EQ(FWCRulesBottomBarController::leftToggleImageName(true), QStringLiteral("ToggleRightSidebar"));
    EXPECT_EQ(FWCRulesBottomBarController::leftToggleImageName(false), QStringLiteral("ToggleLeftSidebar"));
    EXPECT_EQ(FWCRulesBottomBarController::rightToggleImageName(true), QStringLiteral("ToggleLeftSidebar"));
    EXPECT_EQ(FWCRulesBottomBarController::rightToggleImageName(false), QStringLiteral("ToggleRightSidebar"));
}

TEST_F(RulesBottomBar, BarsAreFittedUnderTheirViews)
{
    auto center = NS::make<NS::View>(NS::makeRect(0, 0, 400, 300));
    auto table = NS::make<NS::View>(NS::makeRect(0, 0, 400, 300));
    center->addSubview(table);
    auto left = NS::make<NS::View>(NS::makeRect(0, 0, 180, 300));
    auto sidebar = NS::make<NS::View>(NS::makeRect(0, 0, 180, 300));
    left->addSubview(sidebar);
    FWCRulesBottomBarViews views;
    views.tableScrollView = table;
    views.sidebarScrollView = sidebar;
    views.centerBar = NS::make<QVGradientBackgroundView>(NS::makeRect(0, 0, 10, 23));
    views.leftBar = NS::make<QVGradientBackgroundView>(NS::makeRect(0, 0, 10, 23));
    views.centerLabel = NS::make<NS::TextField>(NS::makeRect(0, 0, 100, 17));
    auto controller = NS::make<FWCRulesBottomBarController>();
    controller->initBottomBars(views, false, false);
    EXPECT_EQ(table->frame(), NS::makeRect(0, 23, 400, 277));
    EXPECT_EQ(views.centerBar->frame(), NS::makeRect(0, 0, 400, 23));
    EXPECT_EQ(views.centerBar->superview(), center.get());
    EXPECT_EQ(sidebar->frame(), NS::makeRect(0, 23, 180, 277));
    EXPECT_EQ(views.leftBar->frame(), NS::makeRect(0, 0, 180, 23));
    EXPECT_TRUE(views.centerBar->mouseCanMoveWindow());
    EXPECT_EQ(views.centerBar->topBorderWidth(), 1);
    controller->updateBottomBarLabel(3, 2, 17);
    EXPECT_EQ(views.centerLabel->stringValue(), QStringLiteral("2 of 3 rules"));
    controller->updateBottomBarLabel(3, 2, 35);
    EXPECT_EQ(views.centerLabel->stringValue(), QStringLiteral("2 of 3 suggestions"));
}

QStringList columnIds(const NS::TableView& table)
{
    QStringList ids;
    for (const auto& c : table.tableColumns())
        ids << c->identifier();
    return ids;
}

TEST_F(RulesBottomBar, TheEnabledColumnLeavesAndComesBackBeforeTheSummary)
{
    auto table = NS::make<NS::TableView>(NS::makeRect(0, 0, 400, 300));
    for (const char* id : {"prominenceIcon", "enabled", "name", "summary"})
        table->addTableColumn(NS::make<NS::TableColumn>(QString::fromLatin1(id)));
    const auto enabled = table->tableColumnWithIdentifier(QStringLiteral("enabled"));
    auto controller = NS::make<FWCRulesBottomBarController>();

    EXPECT_TRUE(FWCRulesBottomBarController::enabledColumnWanted(true, 17));
    EXPECT_FALSE(FWCRulesBottomBarController::enabledColumnWanted(false, 17));
    EXPECT_FALSE(FWCRulesBottomBarController::enabledColumnWanted(true, 33)) << "hidden in a suggestion scope";

    controller->updateEnabledColumnVisibility(*table, true, 35);
    EXPECT_EQ(columnIds(*table), (QStringList{"prominenceIcon", "name", "summary"}));
    EXPECT_EQ(controller->heldEnabledColumn(), enabled);
    controller->updateEnabledColumnVisibility(*table, false, 17); // still not wanted: nothing changes
    EXPECT_EQ(columnIds(*table), (QStringList{"prominenceIcon", "name", "summary"}));
    controller->updateEnabledColumnVisibility(*table, true, 17);
    EXPECT_EQ(columnIds(*table), (QStringList{"prominenceIcon", "name", "enabled", "summary"}));
    EXPECT_EQ(table->tableColumnWithIdentifier(QStringLiteral("enabled")), enabled) << "the same column, with its settings";
    EXPECT_FALSE(controller->heldEnabledColumn());
}

TEST_F(RulesBottomBar, ForbiddingEditingEmptiesTheUndoHistoryAndDropsTheLocksGrant)
{
    auto controller = NS::make<FWCRulesBottomBarController>();
    auto undo = NS::make<NS::UndoManager>();
    int forgotten = 0, changes = 0;
    controller->setUndoManager(undo);
    controller->setForgetAuthorization([&] { ++forgotten; });
    controller->setEditingAllowedDidChange([&] { ++changes; });
    auto target = NS::make<NS::Object>();
    undo->setGroupsByEvent(false);
    undo->beginUndoGrouping();
    undo->registerUndoWithTarget(target.get(), [](NS::Object*) {});
    undo->endUndoGrouping();
    ASSERT_TRUE(undo->canUndo());

    FWUserDefaults::sharedInstance()->setBool(true, FWAllowRuleAndProfileEditing);
    controller->updateRuleAndProfileEditingAllowedState();
    EXPECT_TRUE(controller->ruleAndProfileEditingAllowed());
    EXPECT_TRUE(undo->canUndo());
    EXPECT_EQ(forgotten, 0);

    controller->toggleRuleAndProfileEditingAllowedState();
    EXPECT_FALSE(FWUserDefaults::sharedInstance()->boolForKey(FWAllowRuleAndProfileEditing));
    controller->updateRuleAndProfileEditingAllowedState();
    EXPECT_FALSE(controller->ruleAndProfileEditingAllowed());
    EXPECT_FALSE(undo->canUndo());
    EXPECT_EQ(forgotten, 1);
    EXPECT_EQ(changes, 2);
    FWUserDefaults::sharedInstance()->setBool(true, FWAllowRuleAndProfileEditing);
}

TEST_F(RulesBottomBar, RefusalsNameTheOperationAndTheKindProtectedFirst)
{
    const auto protectedRule = tableTestRule(QStringLiteral("p")), otherProtected = tableTestRule(QStringLiteral("q"));
    protectedRule->setProtected(true);
    otherProtected->setProtected(true);
    const auto global = tableTestRule(QStringLiteral("g")), otherGlobal = tableTestRule(QStringLiteral("h"));
    global->setGlobal(true);
    otherGlobal->setGlobal(true);
    const auto plain = tableTestRule(QStringLiteral("r"));
    plain->setGlobal(false);
    const struct {
        const char* name;
        qint64 type;
        QList<NS::Ref<FWCRule>> rules;
        bool globalEditing;
        const char* message; // nullptr: no alert
    } cases[] = {
        {"one protected and one global", 2, {protectedRule, global}, false, "alertMessageCannotDeleteProtectedRule"},
        {"two protected", 0, {protectedRule, otherProtected}, true, "alertMessageCannotSetProfileProtectedRules"},
        {"global with global editing", 1, {global, otherGlobal}, true, nullptr},
        {"two global without it", 1, {global, otherGlobal}, false, "alertMessageCannotRemoveProfileGlobalRules"},
        {"one global", 2, {global, plain}, false, "alertMessageCannotDeleteGlobalRule"},
        {"an unknown operation", 7, {protectedRule}, true, "alertMessageCannotProtectedRule"},
        {"nothing special", 2, {plain}, false, nullptr},
    };
    for (const auto& c : cases) {
        FWUserDefaults::sharedInstance()->setBool(c.globalEditing, FWAllowGlobalEditing);
        const auto alert = FWCRulesBottomBarController::alertForModification(c.type, c.rules);
        if (!c.message) {
            EXPECT_FALSE(alert) << c.name;
            continue;
        }
        ASSERT_TRUE(alert) << c.name;
        EXPECT_EQ(alert->messageText(), QString::fromLatin1(c.message)) << c.name;
        EXPECT_EQ(alert->informativeText(), QString::fromLatin1(c.message).replace(QStringLiteral("alertMessage"), QStringLiteral("alertInfo")))
            << c.name;
        EXPECT_EQ(alert->buttons().size(), 1u) << c.name;
    }
    FWUserDefaults::sharedInstance()->setBool(true, FWAllowGlobalEditing);
}

TEST_F(RulesBottomBar, TheInfoSplitKeepsItsLimitsAndTheNotesHeaderIsTheHandle)
{
    auto split = NS::make<NS::SplitView>(NS::makeRect(0, 0, 200, 400));
    auto summary = NS::make<NS::View>(NS::makeRect(0, 0, 200, 250));
    auto notes = NS::make<NS::View>(NS::makeRect(0, 251, 200, 149));
    split->addSubview(summary);
    split->addSubview(notes);
    auto controller = NS::make<FWCRulesBottomBarController>();
    EXPECT_EQ(controller->constrainMinCoordinate(split.get(), 20, 0), 100);
    EXPECT_EQ(controller->constrainMaxCoordinate(split.get(), 390, 0), 290);
    EXPECT_EQ(controller->constrainMinCoordinate(split.get(), 20, 1), 20) << "other dividers are the split view's";

    // The notes take the change, unless they are at their minimum and the summary can give way.
    EXPECT_EQ(controller->shouldAdjustSizeOfSubview(split.get(), notes.get()), true);
    EXPECT_EQ(controller->shouldAdjustSizeOfSubview(split.get(), summary.get()), false);
    notes->setFrame(NS::makeRect(0, 301, 200, 99));
    summary->setFrame(NS::makeRect(0, 0, 200, 300));
    EXPECT_EQ(controller->shouldAdjustSizeOfSubview(split.get(), notes.get()), false);
    EXPECT_EQ(controller->shouldAdjustSizeOfSubview(split.get(), summary.get()), true);

    auto header = NS::make<NS::View>(NS::makeRect(0, 0, 200, 22));
    auto menu = NS::make<NS::PopUpButton>(NS::makeRect(160, 0, 40, 22), true);
    controller->setNotesHeader(header, menu);
    EXPECT_EQ(controller->effectiveRectForDrawnRect(split.get(), NS::makeRect(0, 250, 200, 1), NS::makeRect(0, 250, 200, 1), 0),
              NS::makeRect(0, 250, 160, 22));
}

} // namespace
