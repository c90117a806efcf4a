#pragma once
// The two relations a grouped suggestion carries beside its stored values (operations of the rule, kept
// outside its stored state, so that copying and saving never see them):
//   suggestions group  the group that made it; not owned; nil for every other rule
//   underlying rules   the suggestions it stands for; owned; nil until the first rule is added
// Sets of rules compare their members by the rules' equality.

#include "FWCRule.h"

#include "foundation/HashTable.h"

class FWCSuggestionsGroup;

bool FWCRuleIsInSuggestionsGroup(const FWCRule& rule);
NS::Ref<FWCSuggestionsGroup> FWCRuleSuggestionsGroup(const FWCRule& rule);
// nil removes the relation.
void FWCRuleSetSuggestionsGroup(const FWCRule& rule, const NS::Ref<FWCSuggestionsGroup>& group);

// The set, made empty when missing.
NS::Ref<NS::HashTable> FWCRuleUnderlyingRulesCreateIfNecessary(const FWCRule& rule);
NS::Ref<NS::HashTable> FWCRuleUnderlyingRules(const FWCRule& rule); // nil when none was ever added
// Stores a copy of the given rules.
void FWCRuleSetUnderlyingRules(const FWCRule& rule, const QList<NS::Ref<FWCRule>>& rules);
void FWCRuleAddUnderlyingRules(const FWCRule& rule, const QList<NS::Ref<FWCRule>>& rules);
void FWCRuleAddUnderlyingRule(const FWCRule& rule, const NS::Ref<FWCRule>& underlying);
// Drops the set: FWCRuleUnderlyingRules answers nil afterwards.
void FWCRuleRemoveAllUnderlyingRules(const FWCRule& rule);
// The underlying rules as a list (empty when none), in the order they were added.
QList<NS::Ref<FWCRule>> FWCRuleUnderlyingRuleList(const FWCRule& rule);
