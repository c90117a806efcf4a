// The bar above the rules table: which bar a scope shows and the room made for it, the buttons' state, the
// suggestion menu (any connection, the port, the parent domains, for allow and deny), and suggestions turned
// into rules from the menu and from the bar's buttons.

#include "FWCTopbarController.h"

#include "FWCDestination.h"
#include "FWCRulesArrangement.h"
#include "RulesTableTestSupport.h"

#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVGradientBackgroundView.h"

#include "appkit/Button.h"
#include "appkit/MenuItem.h"
#include "appkit/PopUpButton.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/Exception.h"
#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>

namespace {

using NS::Ref;

class RecordingRulesWindow : public FWCTopbarRulesWindow {
public:
    qint64 scope = FWCFilterScopeAllRules;
    NS::Ref<FWCProfile> profile;
    QList<NS::Ref<FWCRule>> selection;
    qint64 detailLevel = 2;
    bool editing = true;
    bool invalid = false;
    NS::Ref<FWCProfile> newRulesProfile;
    QList<NS::Ref<FWCRule>> inserted, deleted, approved, handledSuggestions, handledNewRules;
    QStringList actions;

    qint64 filterScope() const override { return scope; }
    NS::Ref<FWCProfile> filterProfile() const override { return profile; }
    QList<NS::Ref<FWCRule>> selectedRules() const override { return selection; }
    qint64 ruleDetailLevel() const override { return detailLevel; }
    bool ruleAndProfileEditingAllowed() const override { return editing; }
    bool selectionContainsInvalidRules() const override { return invalid; }
    NS::Ref<FWCProfile> profileForNewRules() const override { return newRulesProfile; }
    void insertRules(const QList<NS::Ref<FWCRule>>& rules) override { inserted << rules; }
    void deleteRules(const QList<NS::Ref<FWCRule>>& rules) override { deleted << rules; }
    void approveRulesAndUnderlyingRules(const QList<NS::Ref<FWCRule>>& rules) override { approved << rules; }
    void handleSuggestionsConvertedToNewRules(const QList<NS::Ref<FWCRule>>& suggestions, const QList<NS::Ref<FWCRule>>& newRules) override
    {
        handledSuggestions = suggestions;
        handledNewRules = newRules;
    }
    void performRulesWindowAction(const QString& action, const NS::ObjectRef&) override { actions << action; }
};

NS::Ref<FWCRule> suggestion(const QStringList& hosts, NS::Range ports, const QString& path = QStringLiteral("/usr/bin/curl"))
{
    auto rule = tableTestRule(QStringLiteral("suggestion"), path);
    rule->setDestination(FWCDestination::destinationWithHostnames(hosts));
    rule->setPortRange(ports);
    rule->setProtocol(6);
    rule->setApproved(false);
    rule->setAction(FWCRuleActionNone);
    return rule;
}

class Topbar : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        FWUserDefaults::sharedInstance()->setBool(false, FWApproveRulesAutomatically);
        container = NS::make<NS::View>(NS::makeRect(0, 0, 400, 300));
        scrollView = NS::make<NS::View>(NS::makeRect(0, 0, 400, 300));
        container->addSubview(scrollView);
        controller = FWCTopbarController::controllerWithToAttachView(scrollView, window);
    }
    void TearDown() override
    {
        FWUserDefaults::sharedInstance()->setBool(false, FWApproveRulesAutomatically);
        NS::UserDefaults::standardUserDefaults()->removeObject(FWCSuggestionsGroupingKey);
        fwtest::AppKitTest::TearDown();
    }
    void switchTo(qint64 scope)
    {
        window.scope = scope;
        controller->selectedFilterScopeDidChange();
    }
    // The menu's items as "title [tag]" (separators "-"), after the hidden title item.
    QStringList menuTitles() const
    {
        QStringList titles;
        const auto menu = controller->suggestionTopbarMorePopUp()->menu();
        for (long i = 1; i < menu->numberOfItems(); ++i) {
            const auto item = menu->itemAtIndex(i);
            titles << (item->isSeparatorItem() ? QStringLiteral("-") : QStringLiteral("%1 [%2]").arg(item->title()).arg(item->tag()));
        }
        return titles;
    }
    NS::Ref<FWCRule> ruleOfItem(long index) const
    {
        const auto item = controller->suggestionTopbarMorePopUp()->menu()->itemAtIndex(index);
        return std::dynamic_pointer_cast<FWCRule>(item->representedObject().value<NS::ObjectRef>());
    }

    NullDaemonScope daemon;
    RecordingRulesWindow window;
    Ref<NS::View> container, scrollView;
    Ref<FWCTopbarController> controller;
};

TEST(TopbarModes, EachScopeShowsItsBar)
{
    const struct {
        qint64 scope;
        bool profile, automaticApproval;
        int mode;
    } cases[] = {
        {17, false, false, 0}, {18, false, false, 0}, {19, false, false, 5}, {20, false, false, 6}, {20, false, true, 0},
        {21, false, false, 0}, {26, false, false, 0}, {33, false, false, 4}, {38, false, false, 4}, {65, false, false, 1},
        {66, false, false, 3}, {129, true, false, 2}, {129, false, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWCTopbarController::modeForFilterScope(c.scope, c.profile, c.automaticApproval), c.mode)
            << "scope " << c.scope << (c.profile ? " with a profile" : "") << (c.automaticApproval ? " approving automatically" : "");
}

TEST(TopbarModes, TheDefaultMakerIsRefused)
{
    try {
        NS::make<FWCTopbarController>();
        ADD_FAILURE() << "no exception";
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::InternalInconsistencyException);
        EXPECT_EQ(e.reason(), QStringLiteral("FWCTopbarController doesn't allow creation with default init message"));
    }
}

TEST_F(Topbar, BarsTakeRoomAboveTheTableAndGiveItBack)
{
    switchTo(19);
    const auto temporary = controller->topbarViewFromMode(FWCTopbarController::ModeTemporaryRules);
    const double h = temporary->bounds().size.height;
    EXPECT_EQ(controller->currentMode(), 5);
    EXPECT_EQ(scrollView->frame(), NS::makeRect(0, 0, 400, 300 - h - 1));
    EXPECT_EQ(temporary->superview(), container.get());
    EXPECT_EQ(temporary->frame(), NS::makeRect(0, 300 - h, 400, h));

    // From one bar to another: the room stays, the bars swap.
    switchTo(20);
    const auto unapproved = controller->topbarViewFromMode(FWCTopbarController::ModeUnapprovedRules);
    EXPECT_EQ(scrollView->frame(), NS::makeRect(0, 0, 400, 300 - h - 1));
    EXPECT_EQ(temporary->superview(), nullptr);
    EXPECT_EQ(unapproved->superview(), container.get());

    // All rules: no bar, the table's height back.
    switchTo(17);
    EXPECT_EQ(controller->currentMode(), 0);
    EXPECT_EQ(unapproved->superview(), nullptr);
    EXPECT_EQ(scrollView->frame(), NS::makeRect(0, 0, 400, 300));
    EXPECT_TRUE(controller->selection().isEmpty());

    // Unapproved rules while approval is automatic: no bar.
    FWUserDefaults::sharedInstance()->setBool(true, FWApproveRulesAutomatically);
    switchTo(20);
    EXPECT_EQ(controller->currentMode(), 0);
    EXPECT_EQ(scrollView->frame(), NS::makeRect(0, 0, 400, 300));
}

TEST_F(Topbar, ButtonsFollowTheSelectionTheModeAndTheLock)
{
    const auto approvedRule = tableTestRule(QStringLiteral("a")), unapprovedRule = tableTestRule(QStringLiteral("b"));
    unapprovedRule->setApproved(false);
    const auto temporaryRule = tableTestRule(QStringLiteral("t"));
    temporaryRule->setLifetime(1);
    const struct {
        const char* name;
        qint64 scope;
        QList<NS::Ref<FWCRule>> selection;
        bool editing, invalid;
        bool enabled, repair;
    } cases[] = {
        {"nothing selected", 66, {}, true, false, false, false},
        {"editing locked", 66, {approvedRule}, false, false, false, false},
        {"a redundant rule", 66, {approvedRule}, true, false, true, false},
        {"unapproved: only approved ones", 20, {approvedRule}, true, false, false, false},
        {"unapproved: one is not approved", 20, {approvedRule, unapprovedRule}, true, false, true, false},
        {"temporary: only permanent ones", 19, {approvedRule}, true, false, false, false},
        {"temporary: one is temporary", 19, {temporaryRule}, true, false, true, false},
        {"invalid with an invalid one", 65, {approvedRule}, true, true, true, true},
        {"invalid, all valid", 65, {approvedRule}, true, false, true, false},
    };
    for (const auto& c : cases) {
        window.selection = c.selection;
        window.editing = c.editing;
        window.invalid = c.invalid;
        switchTo(c.scope);
        EXPECT_EQ(controller->buttonsEnabled(), c.enabled) << c.name;
        if (c.scope == 65)
            EXPECT_EQ(controller->repairButtonEnabled(), c.repair) << c.name;
    }
    // The selection is taken once for several changes in one turn.
    window.selection = {unapprovedRule};
    controller->updateTopbarStateAfterDelay();
    controller->updateTopbarStateAfterDelay();
    EXPECT_EQ(controller->selection(), QList<NS::Ref<FWCRule>>{approvedRule});
    runOnce();
    EXPECT_EQ(controller->selection(), QList<NS::Ref<FWCRule>>{unapprovedRule});
}

TEST(TopbarDomains, ParentDomainsAndTheirOrder)
{
    const struct {
        const char* name;
        QStringList domains;
    } cases[] = {
        {"www.mail.example.com", {"example.com", "mail.example.com"}},
        {"a.b.example.com", {"example.com", "b.example.com", "a.b.example.com"}},
        {"example.com", {"example.com"}},
        {"localhost", {}},
        {"www.example.com", {"example.com"}},
        {"example.com.", {"example.com"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWCTopbarController::subDomainsFromDomainName(QString::fromLatin1(c.name)), c.domains) << c.name;
    EXPECT_EQ(FWCTopbarController::sortedDomainNamesArray({"b.example.com", "x.org", "a.example.com", "example.com", "a.b.c.de"}),
              (QStringList{"example.com", "x.org", "a.example.com", "b.example.com", "a.b.c.de"}));
    EXPECT_EQ(FWCTopbarController::portText({443, 1}), QStringLiteral("443"));
    EXPECT_EQ(FWCTopbarController::portText({5000, 11}), QStringLiteral("5000 - 5010"));
}

TEST_F(Topbar, OneSuggestionOffersAnyConnectionItsPortAndItsParentDomains)
{
    const auto s = suggestion({QStringLiteral("www.mail.example.com")}, {443, 1});
    window.selection = {s};
    switchTo(33);
    const QStringList expected = {
        "_suggestionAllowAnyConnection [1]", "_suggestionAllowSpecificPort 443 [1]",
        "_suggestionAllowSpecificDomain example.com [1]", "_suggestionAllowSpecificDomain mail.example.com [1]", "-",
        "_suggestionDenyAnyConnection [0]", "_suggestionDenySpecificPort 443 [0]",
        "_suggestionDenySpecificDomain example.com [0]", "_suggestionDenySpecificDomain mail.example.com [0]", "-",
        "_suggestionCustomizeRule [0]",
    };
    EXPECT_EQ(menuTitles(), expected);
    const auto menu = controller->suggestionTopbarMorePopUp()->menu();
    EXPECT_TRUE(menu->itemAtIndex(0)->isHidden());
    EXPECT_EQ(menu->itemAtIndex(0)->title(), QStringLiteral("_suggestionMoreButtonName"));
    EXPECT_EQ(menu->itemAtIndex(1)->action(), QStringLiteral("convertSuggestionsToRules:"));
    EXPECT_EQ(menu->itemAtIndex(11)->action(), QStringLiteral("edit:"));

    const auto any = ruleOfItem(1);
    EXPECT_EQ(std::dynamic_pointer_cast<FWCDestination>(any->destination())->type(), FWCDestinationTypeAny);
    EXPECT_EQ(any->portRange().length, FWCRule::AllPortsLength);
    EXPECT_EQ(any->protocol(), 0u);
    const auto port = ruleOfItem(2);
    EXPECT_EQ(port->portRange().location, 443u);
    EXPECT_EQ(std::dynamic_pointer_cast<FWCDestination>(port->destination())->type(), FWCDestinationTypeAny);
    const auto domain = ruleOfItem(4);
    EXPECT_EQ(std::dynamic_pointer_cast<FWCDestination>(domain->destination())->names(), QStringList{"mail.example.com"});
    EXPECT_EQ(domain->portRange().location, 443u) << "a domain item keeps the suggestion's port";
    EXPECT_NE(domain, s);

    // Outside the suggestion scopes the menu is not built.
    window.selection = {};
    switchTo(19);
    EXPECT_EQ(menuTitles().size(), 11);
}

TEST_F(Topbar, SeveralSuggestionsOfferWhatTheyShare)
{
    window.selection = {suggestion({QStringLiteral("a.example.com")}, {80, 1}), suggestion({QStringLiteral("b.example.com")}, {443, 1})};
    switchTo(33);
    EXPECT_EQ(menuTitles(), (QStringList{"_suggestionAllowAnyConnection [1]", "_suggestionAllowSpecificDomain example.com [1]", "-",
                                         "_suggestionDenyAnyConnection [0]", "_suggestionDenySpecificDomain example.com [0]", "-",
                                         "_suggestionCustomizeRule [0]"}));
    // Sharing the port as well.
    window.selection = {suggestion({QStringLiteral("a.example.com")}, {5000, 11}), suggestion({QStringLiteral("b.example.org")}, {5000, 11})};
    controller->updateTopbarState();
    EXPECT_EQ(menuTitles(), (QStringList{"_suggestionAllowAnyConnection [1]", "_suggestionAllowSpecificPort 5000 - 5010 [1]", "-",
                                         "_suggestionDenyAnyConnection [0]", "_suggestionDenySpecificPort 5000 - 5010 [0]", "-",
                                         "_suggestionCustomizeRule [0]"}));
    // Suggestions of different programs: only the title and the customize item.
    window.selection = {suggestion({QStringLiteral("a.example.com")}, {80, 1}),
                        suggestion({QStringLiteral("a.example.com")}, {80, 1}, QStringLiteral("/usr/bin/wget"))};
    controller->updateTopbarState();
    EXPECT_EQ(menuTitles(), QStringList{"_suggestionCustomizeRule [0]"});
}

TEST_F(Topbar, AMenuItemMakesOneRuleTheBarsButtonTurnsEverySuggestionIntoARule)
{
    window.newRulesProfile = NS::make<FWCProfile>();
    const auto s = suggestion({QStringLiteral("www.mail.example.com")}, {443, 1});
    window.selection = {s};
    switchTo(33);
    const auto item = controller->suggestionTopbarMorePopUp()->menu()->itemAtIndex(9); // deny mail.example.com
    ASSERT_EQ(item->title(), QStringLiteral("_suggestionDenySpecificDomain mail.example.com"));
    app->sendAction(item->action(), item->target(), item);
    ASSERT_EQ(window.inserted.size(), 1);
    const auto made = window.inserted[0];
    EXPECT_EQ(made->action(), FWCRuleActionDeny);
    EXPECT_TRUE(made->isApproved());
    EXPECT_TRUE(made->isEnabled());
    EXPECT_EQ(made->lifetime(), 0);
    EXPECT_EQ(made->profile(), window.newRulesProfile);
    EXPECT_EQ(std::dynamic_pointer_cast<FWCDestination>(made->destination())->names(), QStringList{"mail.example.com"});
    EXPECT_TRUE(window.deleted.isEmpty()) << "the suggestion stays for the rules window to handle";
    EXPECT_EQ(window.approved, QList<NS::Ref<FWCRule>>{s});
    EXPECT_EQ(window.handledNewRules, QList<NS::Ref<FWCRule>>{made});

    // The allow button: a rule for every selected suggestion, the suggestions deleted.
    window.inserted.clear();
    const auto second = suggestion({QStringLiteral("other.org")}, {80, 1});
    window.selection = {s, second};
    controller->updateTopbarState();
    ASSERT_TRUE(controller->allowButton()->isEnabled());
    app->sendAction(controller->allowButton()->action(), controller->allowButton()->target(), controller->allowButton());
    ASSERT_EQ(window.inserted.size(), 2);
    for (const auto& rule : window.inserted) {
        EXPECT_EQ(rule->action(), FWCRuleActionAllow);
        EXPECT_TRUE(rule->isApproved());
    }
    EXPECT_EQ(std::dynamic_pointer_cast<FWCDestination>(window.inserted[1]->destination())->names(), QStringList{"other.org"});
    EXPECT_EQ(window.deleted, (QList<NS::Ref<FWCRule>>{s, second}));
    EXPECT_EQ(window.handledSuggestions, (QList<NS::Ref<FWCRule>>{s, second}));

    // The other buttons' actions go to the rules window.
    for (const char* action : {"delete:", "repairProcessPath:", "approve:", "turnIntoPermanentRule:", "edit:"})
        controller->actionHandler(QString::fromLatin1(action))(nullptr);
    EXPECT_EQ(window.actions, (QStringList{"delete:", "repairProcessPath:", "approve:", "turnIntoPermanentRule:", "edit:"}));
}

TEST_F(Topbar, GroupingByPortDisappearsAtTheCoarsestDetailLevel)
{
    auto defaults = NS::UserDefaults::standardUserDefaults();
    controller->suggestionTopbarGroupingPopUp()->selectItem(controller->groupByPortMenuItem());
    defaults->setInteger(2, FWCSuggestionsGroupingKey);
    window.detailLevel = 3;
    controller->updateGroupingPopUpMenuItems();
    EXPECT_TRUE(controller->groupByPortMenuItem()->isHidden());
    EXPECT_EQ(defaults->integerForKey(FWCSuggestionsGroupingKey), 0);
    window.detailLevel = 2;
    controller->updateGroupingPopUpMenuItems();
    EXPECT_FALSE(controller->groupByPortMenuItem()->isHidden());
}

} // namespace
