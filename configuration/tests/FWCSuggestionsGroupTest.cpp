// Suggestion groups: the registrable domain of host names, each grouping mode over one fixture of
// suggestions, the dates and destinations of grouped suggestions, and the relations they carry while their
// group lives.

#include "FWCSuggestionsGroup.h"

#include "FWCConcreteRule.h"
#include "FWCDestination.h"
#include "FWCRuleSuggestions.h"
#include "FWCTestTexts.h"

#include "foundation/Date.h"

#include <gtest/gtest.h>

#include <map>

namespace {

const NS::Range AllPorts{0, 65536};

NS::Ref<FWCRule> groupSuggestion(const char* name, const char* path, const char* via, NS::Ref<FWCDestination> destination,
                            NS::Range ports, double created, quint64 protocol = 6)
{
    auto rule = NS::make<FWCConcreteRule>();
    rule->initWithModelObjectIdentifier(QVariant());
    rule->setCustomRuleName(QString::fromLatin1(name));
    rule->setHelpText(QStringLiteral("help of %1").arg(QString::fromLatin1(name)));
    rule->setProcessPath(path ? QString::fromLatin1(path) : QString());
    rule->setViaProcessPath(via ? QString::fromLatin1(via) : QString());
    rule->setDestination(destination);
    rule->setPortRange(ports);
    rule->setProtocol(protocol);
    rule->setAction(FWCRuleActionNone);
    rule->setApproved(false);
    rule->setCreationDate(QVariant::fromValue(NS::Date(created)));
    return rule;
}

double createdOf(const FWCRule& rule) { return rule.creationDate().value<NS::Date>().timeIntervalSinceReferenceDate(); }

// The fixture: suggestions of one program for two names of one domain and an address, of another program,
// of the first program through a via process, and two for any process to the local network.
QList<NS::Ref<FWCRule>> fixture()
{
    const auto host = [](const char* name) { return FWCDestination::destinationWithHostnames({QString::fromLatin1(name)}); };
    return {
        groupSuggestion("www", "/bin/a", nullptr, host("www.example.org"), {443, 1}, 100),
        groupSuggestion("mail", "/bin/a", nullptr, host("mail.example.org"), {993, 1}, 50),
        groupSuggestion("address", "/bin/a", nullptr, FWCDestination::destinationWithAddressDisplayString("10.0.0.1"), {443, 1}, 200),
        groupSuggestion("other", "/bin/b", nullptr, host("www.example.org"), {80, 1}, 300),
        groupSuggestion("via", "/bin/a", "/bin/v", host("www.example.org"), {443, 1}, 400),
        groupSuggestion("local", nullptr, nullptr, FWCDestination::destinationWithType(FWCDestinationTypeLocalNetwork), AllPorts, 500),
        groupSuggestion("localDNS", nullptr, nullptr, FWCDestination::destinationWithType(FWCDestinationTypeLocalNetwork), {53, 1}, 600),
    };
}

// Each grouped suggestion as the names of its underlying suggestions, "a+b".
QStringList groupsOf(const FWCSuggestionsGroup& group)
{
    QStringList out;
    for (const auto& grouped : group.groupedSuggestions()) {
        QStringList names;
        for (const auto& rule : FWCRuleUnderlyingRuleList(*grouped))
            names << rule->customRuleName();
        names.sort();
        out << names.join('+');
    }
    out.sort();
    return out;
}

NS::Ref<FWCRule> groupedFor(const FWCSuggestionsGroup& group, const NS::Ref<FWCRule>& rule)
{
    const auto found = group.groupedSuggestionsForUnderlyingRules({rule});
    return found.size() == 1 ? found.first() : nullptr;
}

TEST(FWCSuggestionsGroup, TheRegistrableDomainOfAHostName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"www.example.com", "example.com"},
        {"a.b.example.com", "example.com"},
        {"example.com", "example.com"},
        {"www.example.com.cn", "example.com.cn"}, // a listed suffix of two labels
        {"www.bbc.co.uk", "bbc.co.uk"},           // a listed top-level domain
        {"foo.uk", "foo.uk"},                     // fewer labels than the cut needs
        {"x.com.cn", "x.com.cn"},
        {"com.cn", "com.cn"}, // no label before the suffix
        {"localhost", "localhost"},
        {"www.example.COM.CN", "COM.CN"}, // suffixes match exactly
        {"a.b.za.com", "b.za.com"},       // the last entry of the list
        {"a.b.com.ac", "b.com.ac"},       // the first entry
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(FWCSuggestionsGroup::_topDomainFromString(QString::fromLatin1(name)), QString::fromLatin1(expected)) << name;
}

TEST(FWCSuggestionsGroup, EachModeGroupsTheFixtureByItsKey)
{
    const auto rules = fixture();
    const std::map<qint64, QStringList> expected = {
        {1, {"address+mail+www", "local+localDNS", "other", "via"}},
        {2, {"address+www", "local", "localDNS", "mail", "other", "via"}},
        {3, {"address", "local+localDNS", "mail", "other", "via", "www"}},
        {4, {"address", "local+localDNS", "mail+www", "other", "via"}},
        {5, {}},
        {-1, {}},
    };
    for (const auto& [mode, groups] : expected) {
        const auto group = FWCSuggestionsGroup::groupWithRules(rules, mode, 2);
        EXPECT_EQ(groupsOf(*group), groups) << "mode " << mode;
        for (const auto& grouped : group->groupedSuggestions()) {
            EXPECT_EQ(FWCRuleSuggestionsGroup(*grouped), group);
            EXPECT_EQ(grouped->protocol(), 0u) << "mode " << mode;
            EXPECT_TRUE(grouped->isApproved());
            const auto oldest = FWCSuggestionsGroup::_oldestRuleInCollection(FWCRuleUnderlyingRuleList(*grouped));
            EXPECT_EQ(createdOf(*grouped), createdOf(*oldest)) << "dated like its oldest suggestion, mode " << mode;
            EXPECT_EQ(grouped->helpText(), oldest->helpText());
            EXPECT_FALSE(rules.contains(grouped)) << "a new rule";
        }
    }
}

TEST(FWCSuggestionsGroup, GroupedSuggestionsStandForTheirKeysDestinationsAndPorts)
{
    const auto rules = fixture();
    const auto& www = rules[0];
    const auto& address = rules[2];

    auto byProcess = FWCSuggestionsGroup::groupWithRules(rules, 1, 2);
    auto grouped = groupedFor(*byProcess, www);
    ASSERT_TRUE(grouped);
    EXPECT_EQ(std::dynamic_pointer_cast<FWCDestination>(grouped->destination())->type(), FWCDestinationTypeAny);
    EXPECT_EQ(grouped->portRange().length, AllPorts.length);

    auto byPorts = FWCSuggestionsGroup::groupWithRules(rules, 2, 2);
    grouped = groupedFor(*byPorts, www);
    ASSERT_TRUE(grouped);
    EXPECT_EQ(grouped->portRange().location, 443u);
    EXPECT_EQ(std::dynamic_pointer_cast<FWCDestination>(grouped->destination())->type(), FWCDestinationTypeAny);

    auto byDestination = FWCSuggestionsGroup::groupWithRules(rules, 3, 2);
    grouped = groupedFor(*byDestination, www);
    ASSERT_TRUE(grouped);
    EXPECT_EQ(std::dynamic_pointer_cast<FWCDestination>(grouped->destination())->names(), QStringList({"www.example.org"}));
    EXPECT_EQ(grouped->portRange().length, AllPorts.length);

    auto byDomain = FWCSuggestionsGroup::groupWithRules(rules, 4, 2);
    grouped = groupedFor(*byDomain, www);
    ASSERT_TRUE(grouped);
    auto destination = std::dynamic_pointer_cast<FWCDestination>(grouped->destination());
    EXPECT_EQ(destination->type(), FWCDestinationTypeDomain) << "the domain with its subdomains";
    EXPECT_EQ(destination->names(), QStringList({"example.org"}));
    EXPECT_EQ(createdOf(*grouped), 50.0) << "the older suggestion's date, not the time of grouping";
    grouped = groupedFor(*byDomain, address);
    ASSERT_TRUE(grouped);
    destination = std::dynamic_pointer_cast<FWCDestination>(grouped->destination());
    EXPECT_EQ(destination->type(), FWCDestinationTypeAddresses) << "addresses keep their destination";
    EXPECT_EQ(destination->addressDisplayString(), QStringLiteral("10.0.0.1"));
}

// Summaries read the shared preferences and the protocol names.
class SuggestionSummaries : public fwctest::TextsFixture {};

TEST_F(SuggestionSummaries, BySummaryWithTheLowestDetailTheOlderSuggestionStandsForBoth)
{
    const auto host = FWCDestination::destinationWithHostnames({QStringLiteral("www.example.org")});
    const auto newer = groupSuggestion("newer", "/bin/a", nullptr, host, {443, 1}, 300, 6);
    const auto older = groupSuggestion("older", "/bin/a", nullptr, host, {80, 1}, 100, 17);
    const auto group = FWCSuggestionsGroup::groupWithRules({newer, older}, 0, 3);
    ASSERT_EQ(group->groupedSuggestions().size(), 1);
    const auto grouped = group->groupedSuggestions().first();
    EXPECT_EQ(grouped->customRuleName(), QStringLiteral("older"));
    EXPECT_EQ(createdOf(*grouped), 100.0);
    EXPECT_EQ(grouped->portRange().length, AllPorts.length);
    EXPECT_EQ(grouped->protocol(), 0u);
    EXPECT_EQ(groupsOf(*group), QStringList({"newer+older"}));
    EXPECT_NE(grouped->modelObjectIdentifier(), older->modelObjectIdentifier()) << "a duplicate";

    EXPECT_EQ(FWCSuggestionsGroup::groupWithRules({newer, older}, 0, 1)->groupedSuggestions().size(), 2)
        << "full detail keeps ports and protocols apart";
}

TEST(FWCSuggestionsGroup, RegroupingRemovingAndTheGroupsEndDetachGroupedSuggestions)
{
    const auto rules = fixture();
    auto group = FWCSuggestionsGroup::groupWithRules(rules, 4, 2);
    const auto before = group->groupedSuggestions();
    ASSERT_FALSE(before.isEmpty());
    group->regroup();
    for (const auto& old : before) {
        EXPECT_FALSE(FWCRuleIsInSuggestionsGroup(*old));
        EXPECT_FALSE(FWCRuleUnderlyingRules(*old));
    }
    const auto grouped = groupedFor(*group, rules[0]);
    ASSERT_TRUE(grouped);
    EXPECT_TRUE(FWCRuleIsInSuggestionsGroup(*grouped));
    group->removeSuggestion(grouped);
    EXPECT_FALSE(FWCRuleIsInSuggestionsGroup(*grouped));
    EXPECT_FALSE(FWCRuleUnderlyingRules(*grouped));
    EXPECT_FALSE(groupedFor(*group, rules[0]));

    const auto remaining = group->groupedSuggestions();
    group.reset();
    for (const auto& groupSuggestion : remaining) {
        EXPECT_FALSE(FWCRuleIsInSuggestionsGroup(*groupSuggestion));
        EXPECT_FALSE(FWCRuleUnderlyingRules(*groupSuggestion));
    }
    EXPECT_TRUE(FWCSuggestionsGroup::group()->groupedSuggestions().isEmpty());
}

} // namespace
