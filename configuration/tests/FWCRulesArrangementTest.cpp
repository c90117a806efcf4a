// What the rules table lists and in which order: the scopes, the general visibility and the search (with
// the rules for any process that a name match brings along), pinned rules, the groups and their row colours,
// the order of precedence shown per process, the comparators a scope sorts with, and the sort order kept in
// the defaults.

#include "FWCRulesArrangement.h"

#include "FWCConcreteRule.h"
#include "FWCCoreRuleProxy.h"
#include "FWCDestination.h"
#include "FWCUserDefaults.h"
#include "FakeDaemonSession.h"
#include "QVModelObjectContext.h"

#include "FWDaemonProxy.h"

#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"
#include "foundation/Set.h"
#include "foundation/UserDefaults.h"
#include "RunLoopPasses.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const QString kName = QStringLiteral("sortByNameDisplayContext");
const QString kPrecedence = QStringLiteral("sortByPrecedenceDisplayContext");
const double kNow = 800000000.0;

NS::Ref<FWCRule> rule(const QString& name, const char* path = "/bin/sh")
{
    auto rule = NS::make<FWCConcreteRule>();
    rule->initWithModelObjectIdentifier(QVariant());
    rule->setCustomRuleName(name);
    rule->setProcessPath(path ? QString::fromLatin1(path) : QString());
    return rule;
}

// A rule over a shared rule (it also stores the factory identifier and the hidden flag).
NS::Ref<FWCRule> proxyRule(const QString& name, const char* path = "/bin/sh")
{
    auto rule = NS::make<FWCCoreRuleProxy>();
    rule->initWithModelObjectIdentifier(QVariant());
    rule->setApproved(true);
    rule->setAction(FWCRuleActionAllow);
    rule->setCustomRuleName(name);
    rule->setProcessPath(path ? QString::fromLatin1(path) : QString());
    return rule;
}

NS::Ref<FWCProfile> profileNamed(const char* name)
{
    auto profile = NS::make<FWCConcreteProfile>();
    profile->initWithModelObjectIdentifier(QVariant());
    profile->setName(QString::fromLatin1(name));
    return profile;
}

QStringList namesOf(const FWCRulesArranger& arranger)
{
    QStringList names;
    for (const auto& context : arranger.arrangedRuleDisplayContexts())
        names << context->rule()->customRuleName();
    return names;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

class FWCRulesArrangementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(kNow);
        auto app = NS::UserDefaults::standardUserDefaults();
        app->setBool(false, QStringLiteral("UseNSUserDefaults"));
        app->setBool(true, FWCShowDisabledRulesKey);
        app->setBool(true, FWCShowCoveringRulesKey);
        app->setBool(true, FWCShowRulesNotAssignedToProfilesKey);
        app->setObject(QByteArray(), FWCRuleTableSortDescriptorsKey);
        session = NS::make<FakeDaemonSession>();
        session->defaults = {{QStringLiteral("AllowRuleAndProfileEditing"), true}};
        FWSetDaemonProxyForTesting(session);
        shared = FWCUserDefaults::sharedInstance();
        shared->resetForTesting();
        for (const QString& key : {FWCAdministratorModeKey, FWCAdministratorModeFilterFactoryRulesKey,
                                   FWCAdministratorModeFilterHiddenRulesKey, FWCAdministratorModeFilterRulesForCurrentUserKey})
            shared->setValueForKey(QVariant(), key);
        arranger = FWCRulesArranger::arranger();
    }
    void TearDown() override
    {
        arranger.reset();
        FWResetDaemonProxyForTesting();
        NS::Clock::useRealTime();
    }
    QStringList arrange(const QList<NS::Ref<FWCRule>>& rules)
    {
        arranger->setRules(rules);
        return namesOf(*arranger);
    }
    // The rules arranged in precedence order, by their help texts.
    QStringList helpTextsInPrecedenceOrder(const QList<NS::Ref<FWCRule>>& rules)
    {
        arranger->rulesController()->setSortDescriptors(
            {NS::SortDescriptor::sortDescriptorWithKey(kPrecedence, true, QStringLiteral("comparePrecedence:"))});
        arranger->setRules(rules);
        QStringList order;
        for (const auto& row : arranger->arrangedRuleDisplayContexts())
            order << row->rule()->helpText();
        return order;
    }

    NS::Ref<FakeDaemonSession> session;
    NS::Ref<FWCUserDefaults> shared;
    NS::Ref<FWCRulesArranger> arranger;
};

// --- Filtering -------------------------------------------------------------------------------------------

TEST_F(FWCRulesArrangementTest, EachScopeListsItsRulesAndOnlySuggestionScopesOrUnknownTagsListSuggestions)
{
    const auto profile = profileNamed("Home"), otherProfile = profileNamed("Work");
    auto make = [&](const char* name, auto&& adjust) {
        auto r = rule(QString::fromLatin1(name));
        adjust(*r);
        return r;
    };
    const auto covered = NS::Set::setWithArray({NS::wrap(rule("x"))});
    const QList<NS::Ref<FWCRule>> rules = {
        make("plain", [](FWCRule&) {}),
        make("suggestion", [](FWCRule& r) { r.setAction(FWCRuleActionNone); }),
        make("recent", [](FWCRule& r) { r.setCreationDate(QVariant::fromValue(NS::Date(kNow - 86399))); }),
        make("old", [](FWCRule& r) { r.setCreationDate(QVariant::fromValue(NS::Date(kNow - 86401))); }),
        make("temporary", [](FWCRule& r) { r.setLifetime(5); }),
        make("unapproved", [](FWCRule& r) { r.setApproved(false); }),
        make("protected", [](FWCRule& r) { r.setProtected(true); }),
        make("system", [](FWCRule& r) { r.setUserID(qint64(0)); }),
        make("incoming", [](FWCRule& r) { r.setDirection(FWCRuleDirectionIncoming); }),
        make("invalid", [](FWCRule& r) { r.setProcessPath(QStringLiteral("/no/such/program")); }),
        make("redundant", [&](FWCRule& r) { r.setCoveredByRules(covered); }),
        make("covering", [&](FWCRule& r) { r.setCoveringRules(covered); }),
        make("profiled", [&](FWCRule& r) { r.setProfile(profile); }),
        make("elsewhere", [&](FWCRule& r) { r.setProfile(otherProfile); }),
        make("any", [](FWCRule& r) { r.setProcessPath(QString()); }),
    };
    const QStringList everyRule = {"any",      "covering", "elsewhere", "incoming", "invalid",
                                   "old",      "plain",    "profiled",  "protected", "recent", "redundant",
                                   "system",   "temporary", "unapproved"};
    const struct {
        qint64 tag;
        bool profileNode;
        QStringList expected;
    } cases[] = {
        {17, false, everyRule},
        {18, false, {"recent"}},
        {19, false, {"temporary"}},
        {20, false, {"unapproved"}},
        {22, false, sorted(QStringList(everyRule).filter(QRegularExpression("^(?!any$)")))},
        {23, false, {"protected"}},
        {24, false, sorted(QStringList(everyRule).filter(QRegularExpression("^(?!system$)")))},
        {25, false, {"system"}},
        {26, false, {"incoming"}},
        {34, false, {}}, // concrete rules are never suggestions
        {65, false, {"invalid"}},
        {66, false, {"covering", "redundant"}},
        {129, true, sorted(QStringList(everyRule).filter(QRegularExpression("^(?!elsewhere$)")))},
        {129, false, sorted(QStringList(everyRule).filter(QRegularExpression("^(?!elsewhere$|profiled$)")))},
        {70, false, sorted(QStringList(everyRule) << "suggestion")}, // no row: every visible rule
    };
    arranger->setRules(rules);
    for (const auto& c : cases) {
        arranger->setFilterScope(17);
        arranger->setFilterProfile(c.profileNode ? profile : nullptr);
        arranger->setFilterScope(c.tag);
        EXPECT_EQ(sorted(namesOf(*arranger)), c.expected) << "scope " << c.tag << (c.profileNode ? " (profile)" : "");
    }

    // Without the rules not assigned to a profile, the profile scope lists that profile's rules only; without
    // the covering rules, the redundant scope lists the redundant ones.
    NS::UserDefaults::standardUserDefaults()->setBool(false, FWCShowRulesNotAssignedToProfilesKey);
    NS::UserDefaults::standardUserDefaults()->setBool(false, FWCShowCoveringRulesKey);
    arranger->setFilterScope(129);
    arranger->setFilterProfile(profile);
    EXPECT_EQ(namesOf(*arranger), QStringList{"profiled"});
    arranger->setFilterScope(66);
    EXPECT_EQ(namesOf(*arranger), QStringList{"redundant"});
}

TEST_F(FWCRulesArrangementTest, GeneralVisibilityFollowsEditingAndAdministratorMode)
{
    auto disabled = rule("disabled");
    disabled->setEnabled(false);
    auto other = rule("otherUser");
    other->setUserID(qint64(getuid()) + 1);
    auto factory = proxyRule("factory");
    factory->setFactoryIdentifier(7);
    auto brokenFactory = proxyRule("brokenFactory", "/no/such/program");
    brokenFactory->setFactoryIdentifier(8);
    ASSERT_TRUE(brokenFactory->isFactoryRule());
    auto hidden = proxyRule("hidden");
    hidden->setHidden(true);
    const QList<NS::Ref<FWCRule>> rules = {rule("plain"), disabled, other, factory, brokenFactory, hidden};

    const struct {
        const char* name;
        bool editing, showDisabled, admin, onlyFactory, onlyHidden, onlyMine;
        QStringList expected;
    } cases[] = {
        {"ordinary", true, true, false, false, false, false, {"disabled", "factory", "hidden", "plain"}},
        {"disabled hidden by the setting", true, false, false, false, false, false, {"factory", "hidden", "plain"}},
        {"disabled hidden while editing is not allowed", false, true, false, false, false, false, {"factory", "hidden", "plain"}},
        {"administrator sees everything", true, true, true, false, false, false,
         {"brokenFactory", "disabled", "factory", "hidden", "otherUser", "plain"}},
        {"administrator: factory rules", true, true, true, true, false, false, {"brokenFactory", "factory"}},
        {"administrator: hidden rules", true, true, true, false, true, false, {"hidden"}},
        {"administrator: this user's", true, true, true, false, false, true,
         {"brokenFactory", "disabled", "factory", "hidden", "plain"}},
    };
    for (const auto& c : cases) {
        shared->setBool(c.editing, QStringLiteral("AllowRuleAndProfileEditing"));
        NS::UserDefaults::standardUserDefaults()->setBool(c.showDisabled, FWCShowDisabledRulesKey);
        shared->setValueForKey(c.admin, FWCAdministratorModeKey);
        shared->setValueForKey(c.onlyFactory, FWCAdministratorModeFilterFactoryRulesKey);
        shared->setValueForKey(c.onlyHidden, FWCAdministratorModeFilterHiddenRulesKey);
        shared->setValueForKey(c.onlyMine, FWCAdministratorModeFilterRulesForCurrentUserKey);
        EXPECT_EQ(sorted(arrange(rules)), c.expected) << c.name;
    }
}

TEST_F(FWCRulesArrangementTest, SearchMatchesEveryTokenInTheScopesFields)
{
    auto mail = rule("Mail");
    auto accented = rule("Mäil Client");
    auto notes = rule("Notes");
    notes->setCustomHelpText(QStringLiteral("reads MAIL and web kit pages"));
    auto kit = rule("Kit");
    kit->setCustomHelpText(QStringLiteral("web kit only"));
    auto both = rule("Mailer");
    both->setCustomHelpText(QStringLiteral("uses Web Kit"));
    auto env = rule("Env", "/usr/bin/env");
    auto safari = rule("", "/usr/bin/env");
    const QList<NS::Ref<FWCRule>> rules = {mail, accented, notes, kit, both, env, safari};

    const struct {
        qint64 scope;
        const char* text;
        QStringList expected;
    } cases[] = {
        {0, "mail", {"Mail", "Mailer", "Mäil Client", "Notes"}},
        {0, "mail \"web kit\"", {"Mailer", "Notes"}},
        {1, "mail", {"Mail", "Mailer", "Mäil Client"}},
        {6, "MAIL", {"Notes"}},
        {4, "/usr/bin", {"", "Env"}},
        {2, "  env\t", {"", "Env"}}, // the exact process name, whatever the custom name
        {2, "Env", {}},             // case-sensitive
        {2, "   ", sorted({"Mail", "Mäil Client", "Notes", "Kit", "Mailer", "Env", ""})}, // no search
        {0, " \n ", sorted({"Mail", "Mäil Client", "Notes", "Kit", "Mailer", "Env", ""})},
        {9, "kit", {"Kit", "Mailer", "Notes"}}, // an unknown scope searches every field
    };
    arranger->setRules(rules);
    for (const auto& c : cases) {
        arranger->setFilterString(QString());
        arranger->setFilterStringScope(c.scope);
        runLoopPass();
        arranger->setFilterString(QString::fromUtf8(c.text));
        EXPECT_EQ(sorted(namesOf(*arranger)), c.expected) << "scope " << c.scope << " '" << c.text << "'";
    }
}

TEST_F(FWCRulesArrangementTest, ANameMatchBringsTheRulesForAnyProcessInTheScope)
{
    auto mail = rule("Mail");
    auto notes = rule("Notes");
    notes->setCustomHelpText(QStringLiteral("about mail"));
    auto anyProcess = rule("dns", nullptr);
    auto anyDisabled = rule("ntp", nullptr);
    anyDisabled->setEnabled(false);
    auto anySuggestion = rule("other", nullptr);
    anySuggestion->setAction(FWCRuleActionNone);
    NS::UserDefaults::standardUserDefaults()->setBool(false, FWCShowDisabledRulesKey);
    const QList<NS::Ref<FWCRule>> rules = {mail, notes, anyProcess, anyDisabled, anySuggestion};

    const struct {
        qint64 scope;
        const char* text;
        QStringList expected;
    } cases[] = {
        {0, "mail", {"Mail", "Notes", "dns"}}, // a name matched: any-process rules that pass the scope come along
        {1, "mail", {"Mail", "dns"}},
        {0, "about", {"Notes"}},               // the match came through the notes only
        {6, "mail", {"Notes"}},                // scopes 4 to 6 never bring them
        {2, "sh", {"Mail", "Notes"}},          // process sh, but no listed rule's name holds "sh"
        {2, "dns", {}},                        // the name test does not list rules by itself
    };
    arranger->setRules(rules);
    for (const auto& c : cases) {
        arranger->setFilterString(QString());
        arranger->setFilterStringScope(c.scope);
        runLoopPass();
        arranger->setFilterString(QString::fromUtf8(c.text));
        EXPECT_EQ(sorted(namesOf(*arranger)), c.expected) << "scope " << c.scope << " '" << c.text << "'";
    }
}

TEST_F(FWCRulesArrangementTest, PinnedRulesStayUntilTheScopeChangesAndNeverReachAProfileScope)
{
    auto pinned = rule("pinned");
    pinned->setApproved(false);
    auto other = rule("other");
    other->setApproved(false);
    arranger->setRules({pinned, other, rule("approved")});
    arranger->setFilterScope(20);
    arranger->addAdditionalRuleToShow(pinned);
    pinned->setApproved(true);
    arranger->rearrangeRules();
    EXPECT_EQ(sorted(namesOf(*arranger)), (QStringList{"other", "pinned"}));

    arranger->setFilterString(QStringLiteral("other")); // pinned rules must still match the search
    EXPECT_EQ(namesOf(*arranger), QStringList{"other"});
    arranger->setFilterString(QString());

    arranger->setFilterStringScope(3); // a new search scope drops them on the next turn
    EXPECT_EQ(sorted(namesOf(*arranger)), (QStringList{"other", "pinned"}));
    runLoopPass();
    EXPECT_EQ(namesOf(*arranger), QStringList{"other"});

    arranger->addAdditionalRuleToShow(pinned);
    arranger->setFilterScope(19);
    arranger->rearrangeRules();
    EXPECT_TRUE(namesOf(*arranger).isEmpty());

    const auto profile = profileNamed("Home");
    NS::UserDefaults::standardUserDefaults()->setBool(false, FWCShowRulesNotAssignedToProfilesKey);
    arranger->setFilterProfile(profile);
    arranger->setFilterScope(129);
    arranger->addAdditionalRuleToShow(pinned);
    arranger->rearrangeRules();
    EXPECT_TRUE(namesOf(*arranger).isEmpty());
}

TEST_F(FWCRulesArrangementTest, TheRedundantScopePinsWhatItLists)
{
    const auto covered = NS::Set::setWithArray({NS::wrap(rule("x"))});
    auto redundant = rule("redundant");
    redundant->setCoveredByRules(covered);
    auto covering = rule("covering");
    covering->setCoveringRules(covered);
    arranger->setRules({redundant, covering, rule("plain")});
    arranger->setFilterScope(66);
    redundant->setCoveredByRules(nullptr); // an edit made it stop being redundant
    arranger->rearrangeRules();
    EXPECT_EQ(sorted(namesOf(*arranger)), (QStringList{"covering", "redundant"}));
    arranger->setFilterScope(17);
    arranger->setFilterScope(66);
    EXPECT_EQ(namesOf(*arranger), QStringList{"covering"});
}

TEST_F(FWCRulesArrangementTest, SuggestionScopesShowGroupedSuggestionsAndKeepTheGroupWhileItsRulesStay)
{
    auto suggestion = [](const char* host) {
        auto proxy = NS::make<FWCCoreRuleProxy>();
        proxy->initWithModelObjectIdentifier(QVariant());
        proxy->setProcessPath(QStringLiteral("/bin/sh"));
        proxy->setOrigin(10); // an incoming connection
        proxy->setAction(FWCRuleActionNone);
        proxy->setDestination(FWCDestination::destinationWithHostnames({QString::fromLatin1(host)}));
        return NS::Ref<FWCRule>(proxy);
    };
    const auto first = suggestion("a.example.org"), second = suggestion("b.example.org");
    ASSERT_EQ(first->suggestionType(), 2);
    arranger->setSuggestionsGrouping(FWCSuggestionsGroup::GroupingByProcess);
    arranger->setRules({first, second, rule("plain")});
    arranger->setFilterScope(34);
    const auto group = arranger->suggestionsGroup();
    ASSERT_TRUE(group);
    ASSERT_EQ(arranger->arrangedRuleDisplayContexts().size(), 1);
    const auto grouped = arranger->arrangedRuleDisplayContexts().front()->rule();
    EXPECT_NE(grouped, first);
    EXPECT_NE(grouped, second);
    arranger->rearrangeRules();
    EXPECT_EQ(arranger->suggestionsGroup(), group) << "the same suggestions keep their group";
    arranger->setRules({first});
    EXPECT_NE(arranger->suggestionsGroup(), group) << "other suggestions are grouped anew";
}

TEST_F(FWCRulesArrangementTest, TheContentIsEveryRuleRegisteredInTheContext)
{
    auto context = NS::make<QVModelObjectContext>();
    auto identified = [](const char* name, qint64 identifier) {
        auto r = NS::make<FWCConcreteRule>();
        r->initWithModelObjectIdentifier(QVariant(identifier));
        r->setCustomRuleName(QString::fromLatin1(name));
        r->setProcessPath(QStringLiteral("/bin/sh"));
        return r;
    };
    auto profile = NS::make<FWCConcreteProfile>();
    profile->initWithModelObjectIdentifier(QVariant(qint64(3)));
    context->addRegisteredObjects({identified("first", 1), identified("second", 2), profile});
    arranger->updateRulesControllerContent(*context);
    EXPECT_EQ(sorted(namesOf(*arranger)), (QStringList{"first", "second"}));
    EXPECT_EQ(arranger->rulesController()->arrangedObjects().size(), 2);
}

// --- Groups and order ------------------------------------------------------------------------------------

TEST_F(FWCRulesArrangementTest, GroupsGatherCustomNamesWithTheirProcessAndSplitPaths)
{
    // "env" is the process name of /usr/bin/env and of /tmp/elsewhere/env.
    const struct {
        const char* name;
        QList<NS::Ref<FWCRule>> rules;
        int groups;
    } cases[] = {
        {"custom name beside one path", {rule("env", "/bin/sh"), rule("env", "/bin/ls"), rule("", "/usr/bin/env")}, 1},
        {"custom name beside two paths",
         {rule("env", "/bin/sh"), rule("env", "/bin/ls"), rule("", "/usr/bin/env"), rule("", "/tmp/elsewhere/env")}, 3},
        {"one process name at two paths", {rule("", "/usr/bin/env"), rule("", "/usr/bin/env"), rule("", "/tmp/elsewhere/env")}, 2},
    };
    for (const auto& c : cases) {
        arranger->rulesController()->setSortDescriptors({NS::SortDescriptor::sortDescriptorWithKey(kName, true, QStringLiteral("compareNameAndPrecedence:"))});
        arranger->setRules(c.rules);
        const auto& rows = arranger->arrangedRuleDisplayContexts();
        ASSERT_EQ(rows.size(), c.rules.size()) << c.name;
        QSet<const FWCRuleGroup*> groups;
        for (const auto& row : rows)
            groups.insert(row->ruleGroup().get());
        EXPECT_EQ(groups.size(), c.groups) << c.name;
        // Row colours: the first row 1, the next group's rows the next index.
        EXPECT_EQ(rows.front()->backgroundColorIndex(), 1u) << c.name;
        for (qsizetype i = 1; i < rows.size(); ++i) {
            const bool sameGroup = rows[i]->ruleGroup() == rows[i - 1]->ruleGroup();
            EXPECT_EQ(rows[i]->backgroundColorIndex(), rows[i - 1]->backgroundColorIndex() + (sameGroup ? 0 : 1))
                << c.name << ": row " << i;
        }
        EXPECT_EQ(rows.back()->backgroundColorIndex(), quint64(c.groups)) << c.name << ": groups are contiguous";
    }
    // The custom-named rules and the rules of the process they are named after share one group.
    const auto custom = rule("env", "/bin/sh"), process = rule("", "/usr/bin/env");
    arranger->setRules({custom, process});
    const auto& rows = arranger->arrangedRuleDisplayContexts();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->ruleGroup(), rows[1]->ruleGroup());
    EXPECT_EQ(rows[0]->ruleGroup()->rules().size(), 2);
}

TEST_F(FWCRulesArrangementTest, ThePrecedenceOrderIsShownPerProcessBetweenRulesForAnyProcess)
{
    // The rules rank alike in precedence, so the newest-first tie-break gives the order
    // beta1, alpha1, any, beta2, alpha2; the runs between the rule for any process are shown by process name.
    auto dated = [](const char* name, const char* path, double created) {
        auto r = rule(QString::fromLatin1(name), path);
        r->setCustomRuleName(QString()); // grouped by process
        r->setHelpText(QString::fromLatin1(name));
        r->setCreationDate(QVariant::fromValue(NS::Date(created)));
        return r;
    };
    const QList<NS::Ref<FWCRule>> rules = {
        dated("alpha2", "/tmp/fwc-precedence/alpha", 10), dated("beta2", "/tmp/fwc-precedence/Beta", 20),
        dated("any", nullptr, 30),                         dated("alpha1", "/tmp/fwc-precedence/alpha", 40),
        dated("beta1", "/tmp/fwc-precedence/Beta", 50),
    };
    EXPECT_EQ(helpTextsInPrecedenceOrder(rules), (QStringList{"alpha1", "beta1", "any", "alpha2", "beta2"}));
    // The controller's arranged objects are the rules in the same order.
    const auto arranged = arranger->rulesController()->arrangedObjects();
    ASSERT_EQ(arranged.size(), 5);
    EXPECT_EQ(NS::unwrap<FWCRule>(arranged[2])->helpText(), QStringLiteral("any"));
}

TEST_F(FWCRulesArrangementTest, ThePrecedenceOrderRanksProcessesByNameIgnoringCaseThenByPath)
{
    // Newest first: custom, upper1, lower, plain, upper2 (all rank alike in precedence). The run holds the
    // processes "beta" (the custom-named rule's too, by its path), "Alpha" and "alpha": the two names alike
    // but for case go by path, and every process keeps its rows in their order.
    auto dated = [](const char* label, const char* custom, const char* path, double created) {
        auto r = rule(QString::fromLatin1(custom), path);
        r->setHelpText(QString::fromLatin1(label));
        r->setCreationDate(QVariant::fromValue(NS::Date(created)));
        return r;
    };
    const QList<NS::Ref<FWCRule>> rules = {
        dated("upper2", "", "/tmp/fwc-ties/x/Alpha", 10), dated("plain", "", "/tmp/fwc-ties/beta", 20),
        dated("lower", "", "/tmp/fwc-ties/alpha", 30),     dated("upper1", "", "/tmp/fwc-ties/x/Alpha", 40),
        dated("custom", "Zed", "/tmp/fwc-ties/beta", 50),
    };
    EXPECT_EQ(helpTextsInPrecedenceOrder(rules), (QStringList{"lower", "upper1", "upper2", "custom", "plain"}));
}

TEST_F(FWCRulesArrangementTest, RowsPreparedForSortingCompareAsTheyDidBefore)
{
    auto ported = [](NS::Ref<FWCRule> r, quint64 port, qint64 direction = 1) {
        r->setPortRange(NS::Range{port, 1});
        r->setDirection(direction);
        return r;
    };
    const auto shared = proxyRule("Mail", "/bin/mail");
    const QList<NS::Ref<FWCRule>> rules = {
        ported(proxyRule("Mail", "/bin/mail"), 25),
        ported(proxyRule("mail", "/bin/mail"), 25), // the same name but for case
        ported(proxyRule("Mail", "/usr/bin/mail"), 0, 0), // the same name at another path
        proxyRule("", "/usr/bin/env"),
        proxyRule("", "/tmp/elsewhere/Env"),
        proxyRule("", nullptr),
        proxyRule("", ""),
        rule("", "/usr/bin/env"), // no shared rule behind it
        rule("Mail", nullptr),
        shared,
        shared, // two rows of one rule
        nullptr,
        proxyRule("env", "/bin/sh"), // left unprepared below
        rule("zzz", "/bin/sh"),
    };
    QList<NS::Ref<FWCRuleDisplayContext>> rows;
    for (const auto& r : rules)
        rows << FWCRuleDisplayContext::contextForRule(r);
    const auto group = FWCRuleGroup::ruleGroup(), otherGroup = FWCRuleGroup::ruleGroup();
    for (int i : {0, 1, 9})
        rows[i]->joinRuleGroup(group);
    for (int i : {2, 10})
        rows[i]->joinRuleGroup(otherGroup);

    using Comparator = int (FWCRuleDisplayContext::*)(const FWCRuleDisplayContext*) const;
    const Comparator comparators[] = {&FWCRuleDisplayContext::compareNameAndPrecedence, &FWCRuleDisplayContext::compareNameAndDestination,
                                      &FWCRuleDisplayContext::comparePrecedence, &FWCRuleDisplayContext::compareDestination};
    auto answers = [&] {
        std::vector<int> out;
        for (const Comparator compare : comparators)
            for (const auto& a : rows)
                for (const auto& b : rows)
                    out.push_back((a.get()->*compare)(b.get()));
        return out;
    };
    const std::vector<int> before = answers();
    // The name ranks must order as the names do; a sign that does not flip would make the check vacuous.
    EXPECT_NE(std::count(before.begin(), before.end(), -1), 0);
    EXPECT_NE(std::count(before.begin(), before.end(), 1), 0);

    const QList<NS::Ref<FWCRuleDisplayContext>> prepared = rows.mid(0, rows.size() - 2);
    FWCRuleDisplayContext::prepareRowsForSorting(prepared, true, true);
    EXPECT_EQ(answers(), before) << "read from the rules";
    // The names and paths given by the caller, as the arrangement gives them.
    FWCRuleDisplayContext::SortPreparation preparation(true, true);
    for (const auto& row : prepared) {
        if (row->rule())
            preparation.addRow(row, FWCRuleDisplayContext::displayNameOfRule(*row->rule()), row->rule()->processPath());
        else
            preparation.addRow(row);
    }
    preparation.finish();
    EXPECT_EQ(answers(), before) << "given names";
    // The preparation's own answers, which a sort asks for.
    const qsizetype n = rows.size();
    for (size_t c = 0; c < std::size(comparators); ++c)
        for (qsizetype i = 0; i < prepared.size(); ++i)
            for (qsizetype j = 0; j < prepared.size(); ++j)
                EXPECT_EQ(preparation.compare(comparators[c], i, j), before[c * size_t(n * n) + size_t(i * n + j)])
                    << "comparator " << c << ", rows " << i << " and " << j;
    FWCRuleDisplayContext::prepareRowsForSorting(prepared, false, true);
    EXPECT_EQ(answers(), before) << "precedence only";
}

TEST_F(FWCRulesArrangementTest, TheScopeChoosesTheComparatorsAndTiesGoToTheNewestRule)
{
    const auto prototype = NS::SortDescriptor::sortDescriptorWithKey(kName, false, QStringLiteral("compareNameAndPrecedence:"));
    auto selectors = [&] {
        QStringList out;
        for (const auto& d : arranger->rulesController()->sortDescriptors())
            out << QStringLiteral("%1 %2 %3").arg(d->key(), d->ascending() ? "up" : "down", d->selector());
        return out;
    };
    arranger->setFilterScope(34);
    arranger->rulesController()->setSortDescriptors({prototype});
    EXPECT_EQ(selectors(), (QStringList{"sortByNameDisplayContext up compareNameAndDestination:",
                                        "rule down compareCreationDate:"}));
    arranger->setFilterScope(17);
    EXPECT_EQ(selectors(), (QStringList{"sortByNameDisplayContext up compareNameAndPrecedence:",
                                        "rule down compareCreationDate:"}));
    // Other comparators keep their descriptors, only exchanged for the scope.
    arranger->rulesController()->setSortDescriptors({NS::SortDescriptor::sortDescriptorWithKey(kPrecedence, false, QStringLiteral("compareDestination:"))});
    EXPECT_EQ(selectors(), QStringList{"sortByPrecedenceDisplayContext down comparePrecedence:"});

    // Equal names: the newest rule first.
    auto older = rule("same"), newer = rule("same");
    older->setCreationDate(QVariant::fromValue(NS::Date(100)));
    newer->setCreationDate(QVariant::fromValue(NS::Date(200)));
    older->setHelpText(QStringLiteral("older"));
    newer->setHelpText(QStringLiteral("newer"));
    arranger->rulesController()->setSortDescriptors({prototype});
    arranger->setRules({older, newer});
    ASSERT_EQ(arranger->arrangedRuleDisplayContexts().size(), 2);
    EXPECT_EQ(arranger->arrangedRuleDisplayContexts().front()->rule(), newer);
}

TEST_F(FWCRulesArrangementTest, SortDescriptorsSurviveTheDefaults)
{
    const NS::SortDescriptorList stored = {
        NS::SortDescriptor::sortDescriptorWithKey(kPrecedence, true, QStringLiteral("comparePrecedence:")),
        NS::SortDescriptor::sortDescriptorWithKey(QStringLiteral("rule"), false, QStringLiteral("compareCreationDate:")),
    };
    FWCRulesArranger::storeSortDescriptorsInUserDefaults(stored);
    NS::UserDefaults::resetStandardUserDefaults(); // read back as a new process would
    auto next = FWCRulesArranger::arranger();
    next->resetFilterAndSortDescriptors(NS::SortDescriptor::sortDescriptorWithKey(kName, true, QStringLiteral("compareNameAndPrecedence:")));
    next->restoreSortDescriptorsFromUserDefaults();
    const auto& restored = next->rulesController()->sortDescriptors();
    ASSERT_EQ(restored.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i)
        EXPECT_TRUE(restored[i]->isEqual(stored[i].get())) << restored[i]->description().toStdString();

    // An empty archive, or data that is none, leaves the order of the reset.
    for (const QByteArray& data : {NS::archivedSortDescriptors({}), QByteArray("not an archive")}) {
        NS::UserDefaults::standardUserDefaults()->setObject(data, FWCRuleTableSortDescriptorsKey);
        auto fresh = FWCRulesArranger::arranger();
        fresh->resetFilterAndSortDescriptors(NS::SortDescriptor::sortDescriptorWithKey(kName, true, QStringLiteral("compareNameAndPrecedence:")));
        fresh->restoreSortDescriptorsFromUserDefaults();
        ASSERT_EQ(fresh->rulesController()->sortDescriptors().size(), 2u);
        EXPECT_EQ(fresh->rulesController()->sortDescriptors().front()->selector(), QStringLiteral("compareNameAndPrecedence:"));
    }
}

} // namespace
