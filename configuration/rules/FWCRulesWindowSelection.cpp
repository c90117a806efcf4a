#include "FWCRulesWindowSelection.h"

#include "FWCRuleSuggestions.h"
#include "FWCRulesArrangement.h"

#include "foundation/HashTable.h"

#include <unordered_set>

NS::Range FWCGroupRangeForRowRange(const QList<const FWCRuleGroup*>& groups, NS::Range rows)
{
    if (rows.length == 0)
        return rows;
    const quint64 count = quint64(groups.size());
    if (rows.location >= count)
        return NS::Range{rows.location, 0};
    quint64 start = rows.location;
    quint64 end = std::min(rows.location + rows.length, count); // one past the last row
    const FWCRuleGroup* first = groups.at(qsizetype(start));
    while (start > 0 && groups.at(qsizetype(start - 1)) == first)
        --start;
    const FWCRuleGroup* last = groups.at(qsizetype(end - 1));
    while (end < count && groups.at(qsizetype(end)) == last)
        ++end;
    return NS::Range{start, end - start};
}

NS::IndexSet FWCExpandSelectionToGroups(const QList<const FWCRuleGroup*>& groups, const NS::IndexSet& selection)
{
    if (selection.isEmpty())
        return selection;
    NS::IndexSet expanded;
    qint64 index = selection.firstIndex();
    while (index != qint64(NS::NotFound) && index >= 0) {
        quint64 end = quint64(index) + 1;
        while (selection.containsIndex(end))
            ++end;
        const NS::Range widened = FWCGroupRangeForRowRange(groups, NS::Range{quint64(index), end - quint64(index)});
        if (widened.length == 0)
            break; // rows past the table's end
        expanded.addIndexesInRange(widened);
        index = selection.indexGreaterThanOrEqualToIndex(widened.location + widened.length);
    }
    return expanded;
}

qint64 FWCFilterScopeForRule(const FWCRule& rule)
{
    const qint64 type = rule.suggestionType();
    return type >= 1 && type <= 6 ? FWCFilterScopeSuggestionBit + type : FWCFilterScopeAllRules;
}

qint64 FWCFilterScopeForRules(const QList<NS::Ref<FWCRule>>& rules)
{
    qint64 current = FWCFilterScopeAllRules;
    for (const auto& rule : rules) {
        if (!rule)
            continue;
        const qint64 scope = FWCFilterScopeForRule(*rule);
        if (current != FWCFilterScopeAllRules && scope != current)
            return FWCFilterScopeAllRules;
        current = scope;
    }
    return current;
}

std::optional<QList<NS::Ref<FWCRule>>> FWCProposedSelectionForRules(const QList<NS::Ref<FWCRule>>& rules,
                                                                    const QList<NS::Ref<FWCRule>>& arranged,
                                                                    qint64 filterScope)
{
    QList<NS::Ref<FWCRule>> result;
    if (filterScope >= 0 && (filterScope & FWCFilterScopeSuggestionBit)) {
        for (const auto& rule : rules) {
            NS::Ref<FWCRule> found;
            for (const auto& object : arranged) {
                if (object == rule) {
                    found = object;
                    break;
                }
                const auto underlying = FWCRuleUnderlyingRules(*object);
                if (underlying && underlying->containsObject(rule.get())) {
                    found = object;
                    break;
                }
            }
            if (!found)
                return std::nullopt;
            result << found;
        }
        return result;
    }
    std::unordered_set<const FWCRule*> listed;
    for (const auto& object : arranged)
        listed.insert(object.get());
    for (const auto& rule : rules)
        if (!listed.count(rule.get()))
            return std::nullopt;
    return rules;
}
