#pragma once
// Selecting rules in the rules window: rows are selected in whole rule groups, and rules that other parts of
// the app want shown are found in the current scope, or the window changes its search and scope until they
// are listed.

#include "FWCRule.h"
#include "FWCRuleGroup.h"

#include "foundation/IndexSet.h"
#include "foundation/Range.h"

#include <QList>
#include <optional>

// The smallest range of whole rule groups holding the rows (row i's group: groups[i], compared by identity).
// An empty range comes back unchanged; a range reaching beyond the rows is cut to them.
NS::Range FWCGroupRangeForRowRange(const QList<const FWCRuleGroup*>& groups, NS::Range rows);
// Every contiguous run of the indexes widened to whole groups.
NS::IndexSet FWCExpandSelectionToGroups(const QList<const FWCRuleGroup*>& groups, const NS::IndexSet& selection);

// The scope that lists a rule (a suggestion's scope, else all rules), and one for several rules: the scope
// they share; all rules for none, or for rules of two different suggestion scopes. Rules of all rules mixed
// with rules of one suggestion scope: the scope is decided walking them in order (a differing scope after a
// suggestion scope gives all rules, otherwise the rule's scope is taken).
qint64 FWCFilterScopeForRule(const FWCRule& rule);
qint64 FWCFilterScopeForRules(const QList<NS::Ref<FWCRule>>& rules);

// The arranged objects to select for the rules in the current scope: in a suggestion scope, per rule the
// first arranged object that is the rule or stands for it (nullopt when one has none); elsewhere the rules
// themselves when all are arranged (nullopt otherwise).
std::optional<QList<NS::Ref<FWCRule>>> FWCProposedSelectionForRules(const QList<NS::Ref<FWCRule>>& rules,
                                                                    const QList<NS::Ref<FWCRule>>& arranged,
                                                                    qint64 filterScope);
