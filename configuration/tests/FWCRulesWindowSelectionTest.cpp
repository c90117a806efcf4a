// Selecting in the rules window by whole rule groups, and finding the scope and the rows that show given
// rules (grouped suggestions stand for the suggestions under them).

#include "FWCRulesWindowSelection.h"

#include "FWCConcreteRule.h"
#include "FWCCoreRuleProxy.h"
#include "FWCRuleSuggestions.h"

#include <gtest/gtest.h>

namespace {

// Rows 0..9 in groups: 0 | 1 2 3 | 4 5 6 7 | 8 9
QList<const FWCRuleGroup*> rowGroups(QList<NS::Ref<FWCRuleGroup>>& keep)
{
    keep = {FWCRuleGroup::ruleGroup(), FWCRuleGroup::ruleGroup(), FWCRuleGroup::ruleGroup(), FWCRuleGroup::ruleGroup()};
    const int groupOfRow[] = {0, 1, 1, 1, 2, 2, 2, 2, 3, 3};
    QList<const FWCRuleGroup*> groups;
    for (int g : groupOfRow)
        groups << keep[g].get();
    return groups;
}

NS::IndexSet indexes(std::initializer_list<quint64> list) { return NS::IndexSet(list); }

NS::Ref<FWCRule> plainRule()
{
    auto r = NS::make<FWCConcreteRule>();
    r->initWithModelObjectIdentifier(QVariant());
    return r;
}

NS::Ref<FWCRule> suggestionOfType(qint64 type)
{
    static const int originOfType[] = {0, 8, 10, 9, 7, 6, 11};
    auto proxy = NS::make<FWCCoreRuleProxy>();
    proxy->initWithModelObjectIdentifier(QVariant());
    proxy->setOrigin(originOfType[type]);
    proxy->setAction(FWCRuleActionNone);
    return proxy;
}

} // namespace

TEST(FWCRulesWindowSelection, RowRangesWidenToWholeGroups)
{
    QList<NS::Ref<FWCRuleGroup>> keep;
    const auto groups = rowGroups(keep);
    const struct {
        quint64 location, length, expectedLocation, expectedLength;
    } cases[] = {
        {5, 2, 4, 4},   // inside one group
        {3, 3, 1, 7},   // spanning two groups: both whole
        {0, 1, 0, 1},   // a group of one row
        {9, 1, 8, 2},   // the last row
        {4, 4, 4, 4},   // already whole
        {6, 0, 6, 0},   // empty: unchanged
        {8, 5, 8, 2},   // past the end: cut to the rows
    };
    for (const auto& c : cases) {
        const NS::Range r = FWCGroupRangeForRowRange(groups, NS::Range{c.location, c.length});
        EXPECT_EQ(r.location, c.expectedLocation) << c.location << "+" << c.length;
        EXPECT_EQ(r.length, c.expectedLength) << c.location << "+" << c.length;
    }
}

TEST(FWCRulesWindowSelection, SelectionsExpandEachRunToItsGroups)
{
    QList<NS::Ref<FWCRuleGroup>> keep;
    const auto groups = rowGroups(keep);
    const struct {
        NS::IndexSet selection, expected;
    } cases[] = {
        {indexes({1, 6}), indexes({1, 2, 3, 4, 5, 6, 7})},
        {indexes({5}), indexes({4, 5, 6, 7})},
        {indexes({5, 6}), indexes({4, 5, 6, 7})},
        {indexes({0, 9}), indexes({0, 8, 9})},
        {indexes({2, 3, 4}), indexes({1, 2, 3, 4, 5, 6, 7})},
        {NS::IndexSet(), NS::IndexSet()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWCExpandSelectionToGroups(groups, c.selection), c.expected) << c.selection.description().toStdString();
}

TEST(FWCRulesWindowSelection, TheScopeThatListsRules)
{
    const auto plain = plainRule(), login = suggestionOfType(1), fullScreen = suggestionOfType(4),
               otherFullScreen = suggestionOfType(4);
    EXPECT_EQ(FWCFilterScopeForRule(*plain), 17);
    EXPECT_EQ(FWCFilterScopeForRule(*fullScreen), 36);
    const struct {
        QList<NS::Ref<FWCRule>> rules;
        qint64 scope;
    } cases[] = {
        {{}, 17},
        {{plain}, 17},
        {{fullScreen, otherFullScreen}, 36},
        {{login, fullScreen}, 17},       // two suggestion scopes
        {{plain, fullScreen}, 36},       // mixed: decided by the order
        {{fullScreen, plain}, 17},
        {{login, fullScreen, suggestionOfType(5)}, 17},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWCFilterScopeForRules(c.rules), c.scope) << c.rules.size();
}

TEST(FWCRulesWindowSelection, ProposedSelectionFindsGroupedSuggestionsInSuggestionScopes)
{
    const auto a = suggestionOfType(4), b = suggestionOfType(4), c = suggestionOfType(4);
    const auto grouped = suggestionOfType(4);
    FWCRuleSetUnderlyingRules(*grouped, {a, b});
    const auto plain = plainRule(), other = plainRule();

    auto proposed = FWCProposedSelectionForRules({a, b}, {grouped, c}, 36);
    ASSERT_TRUE(proposed);
    EXPECT_EQ(*proposed, (QList<NS::Ref<FWCRule>>{grouped, grouped})) << "one grouped suggestion for each rule";
    proposed = FWCProposedSelectionForRules({c}, {grouped, c}, 36);
    ASSERT_TRUE(proposed);
    EXPECT_EQ(*proposed, QList<NS::Ref<FWCRule>>{c});
    EXPECT_FALSE(FWCProposedSelectionForRules({a, plain}, {grouped, c}, 36)) << "one rule not listed";
    EXPECT_EQ(FWCProposedSelectionForRules({}, {grouped}, 36), QList<NS::Ref<FWCRule>>{});

    EXPECT_EQ(FWCProposedSelectionForRules({plain}, {other, plain}, 17), QList<NS::Ref<FWCRule>>{plain});
    EXPECT_FALSE(FWCProposedSelectionForRules({plain, a}, {plain, grouped}, 17))
        << "outside the suggestion scopes only the rules themselves count";
    EXPECT_EQ(FWCProposedSelectionForRules({}, {}, 17), QList<NS::Ref<FWCRule>>{});
}
