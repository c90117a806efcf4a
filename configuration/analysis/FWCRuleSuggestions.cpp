#include "FWCRuleSuggestions.h"

#include "FWCSuggestionsGroup.h"

namespace {
const char SuggestionsGroupKey = 0;
const char UnderlyingRulesKey = 1;
} // namespace

bool FWCRuleIsInSuggestionsGroup(const FWCRule& rule) { return FWCRuleSuggestionsGroup(rule) != nullptr; }

NS::Ref<FWCSuggestionsGroup> FWCRuleSuggestionsGroup(const FWCRule& rule)
{
    return NS::unwrap<FWCSuggestionsGroup>(NS::associatedObject(&rule, &SuggestionsGroupKey));
}

void FWCRuleSetSuggestionsGroup(const FWCRule& rule, const NS::Ref<FWCSuggestionsGroup>& group)
{
    NS::setAssociatedObject(&rule, &SuggestionsGroupKey, group ? NS::wrap(group) : QVariant(),
                            NS::AssociationPolicy::Assign);
}

NS::Ref<NS::HashTable> FWCRuleUnderlyingRules(const FWCRule& rule)
{
    return NS::unwrap<NS::HashTable>(NS::associatedObject(&rule, &UnderlyingRulesKey));
}

NS::Ref<NS::HashTable> FWCRuleUnderlyingRulesCreateIfNecessary(const FWCRule& rule)
{
    NS::Ref<NS::HashTable> rules = FWCRuleUnderlyingRules(rule);
    if (!rules) {
        rules = NS::HashTable::hashTableWithOptions(NS::HashTable::StrongMemory | NS::HashTable::ObjectPersonality);
        NS::setAssociatedObject(&rule, &UnderlyingRulesKey, NS::wrap(rules), NS::AssociationPolicy::RetainNonatomic);
    }
    return rules;
}

void FWCRuleSetUnderlyingRules(const FWCRule& rule, const QList<NS::Ref<FWCRule>>& rules)
{
    FWCRuleRemoveAllUnderlyingRules(rule);
    FWCRuleAddUnderlyingRules(rule, rules);
}

void FWCRuleAddUnderlyingRules(const FWCRule& rule, const QList<NS::Ref<FWCRule>>& rules)
{
    const NS::Ref<NS::HashTable> set = FWCRuleUnderlyingRulesCreateIfNecessary(rule);
    for (const NS::Ref<FWCRule>& underlying : rules)
        set->addObject(underlying);
}

void FWCRuleAddUnderlyingRule(const FWCRule& rule, const NS::Ref<FWCRule>& underlying)
{
    FWCRuleUnderlyingRulesCreateIfNecessary(rule)->addObject(underlying);
}

void FWCRuleRemoveAllUnderlyingRules(const FWCRule& rule)
{
    NS::setAssociatedObject(&rule, &UnderlyingRulesKey, QVariant(), NS::AssociationPolicy::RetainNonatomic);
}

QList<NS::Ref<FWCRule>> FWCRuleUnderlyingRuleList(const FWCRule& rule)
{
    QList<NS::Ref<FWCRule>> list;
    if (const NS::Ref<NS::HashTable> set = FWCRuleUnderlyingRules(rule))
        for (const NS::ObjectRef& member : *set)
            if (auto underlying = std::dynamic_pointer_cast<FWCRule>(member))
                list.append(underlying);
    return list;
}
