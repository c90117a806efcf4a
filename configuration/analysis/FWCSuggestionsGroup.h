#pragma once
// Collapses a set of suggestions into fewer grouped suggestions: each is a new rule, made from one of them,
// that stands for one or more underlying suggestions (FWCRuleSuggestions.h) by a grouping mode:
//   0 by summary: suggestions whose summaries are equal after simplification by the detail level (2: any
//     protocol; 3: any protocol and all ports); the grouped suggestion is a duplicate of the oldest one
//   1 by process key: one for any destination, port and protocol
//   2 by process key and port range: one per range, for any destination and protocol
//   3 by process key and destination: one per destination, for any port and protocol
//   4 as 3, with host names cut to their registrable domain; the grouped suggestion is for that domain and
//     its subdomains
// Other modes make none. In modes 1 to 4 a grouped suggestion is created, approved and dated like its oldest
// underlying suggestion and carries its help text.
//
// The process key of a rule is its process path, or "<path> via <via path>" when it has a via process;
// every rule without a process path shares one key.
//
// Regrouping, and the group's end, detach every grouped suggestion it made (group and underlying rules).

#include "FWCRule.h"

#include "foundation/HashTable.h"
#include "foundation/Object.h"

#include <optional>

class FWCSuggestionsGroup : public NS::Object {
    NS_OBJECT(FWCSuggestionsGroup, NS::Object)
public:
    enum Grouping : qint64 {
        GroupingBySummary = 0,
        GroupingByProcess = 1,
        GroupingByProcessAndPortRange = 2,
        GroupingByProcessAndDestination = 3,
        GroupingByProcessAndDomain = 4,
    };

    // A group over the rules (each kept once), grouped at once. With no arguments: no rules, mode 0, level 2.
    static NS::Ref<FWCSuggestionsGroup> groupWithRules(const QList<NS::Ref<FWCRule>>& rules, qint64 grouping,
                                                       qint64 ruleDetailLevel);
    static NS::Ref<FWCSuggestionsGroup> group() { return groupWithRules({}, GroupingBySummary, 2); }
    ~FWCSuggestionsGroup() override;

    QList<NS::Ref<FWCRule>> rules() const;
    qint64 grouping() const { return m_grouping; }
    qint64 ruleDetailLevel() const { return m_ruleDetailLevel; }
    // A copy of the grouped suggestions, in the order they were made.
    QList<NS::Ref<FWCRule>> groupedSuggestions() const;
    // The grouped suggestions that stand for at least one of the rules.
    QList<NS::Ref<FWCRule>> groupedSuggestionsForUnderlyingRules(const QList<NS::Ref<FWCRule>>& rules) const;
    // Detaches the grouped suggestion and forgets it, when it is one of this group's.
    void removeSuggestion(const NS::Ref<FWCRule>& suggestion);
    void regroup();

    // The registrable domain of a host name: its last three labels when it ends in a suffix of the registry
    // list (a label must stand before the suffix), else its last two; a name with fewer labels stays whole.
    static QString _topDomainFromString(const QString& hostName);
    // A duplicate of the rule (new identifier), approved, for any protocol, created now.
    static NS::Ref<FWCRule> _suggestionTemplateFromRule(const NS::Ref<FWCRule>& rule);
    // The rule with the earliest creation date (the first of equal ones; rules without a date count last).
    static NS::Ref<FWCRule> _oldestRuleInCollection(const QList<NS::Ref<FWCRule>>& rules);
    // Domains, host names and IP addresses are grouped by their text.
    static bool _useDestinationAsKeyForRule(const FWCRule& rule);
    // The first domain, the first host name (cut to its registrable domain when asked), or the displayed
    // addresses; null for other kinds or no names.
    static QString _destinationForRule(const FWCRule& rule, bool truncateHostnameToDomain);
    // The process key (nullopt for the rules without a process path).
    static std::optional<QString> processKeyForRule(const FWCRule& rule);

    FWCSuggestionsGroup() = default;

private:
    void _removeAllGroupedSuggestions();
    void _addGroupedSuggestion(const NS::Ref<FWCRule>& suggestion);
    void _removeGroupedSuggestion(const NS::Ref<FWCRule>& suggestion);
    void groupBySummary();
    void groupByProcess(const QList<QList<NS::Ref<FWCRule>>>& lists);
    void groupByPortRange(const QList<QList<NS::Ref<FWCRule>>>& lists);
    void _addSuggestionsForRulesByProcessPaths(const QList<QList<NS::Ref<FWCRule>>>& lists, qint64 destinationType);

    NS::Ref<NS::HashTable> m_rules;
    qint64 m_grouping = GroupingBySummary;
    qint64 m_ruleDetailLevel = 2;
    NS::Ref<NS::HashTable> m_groupedSuggestions;
};
