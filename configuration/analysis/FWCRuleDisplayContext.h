#pragma once
// One row of the rules table: the rule, and what only the row's place in the arranged table decides (its
// group, its background colour, whether it is the first or last row of its group, whether the neighbouring
// row of the same group is selected). The rules window makes new contexts each time it arranges the table
// and sorts them with the comparators below.
//
// The comparators are total: they give 0 only for the same context, or for two rows the order of
// precedence ranks alike; otherwise the same answer with the operands swapped is the opposite one, also
// for contexts without a rule, rules without a name, a process path or a destination. Where the visible
// order has nothing left to tell two rows apart, the identities of their groups (resp. rules) decide, in
// an order fixed for the life of the objects.

#include "FWCRule.h"
#include "FWCRuleGroup.h"

#include "foundation/Object.h"

#include <memory>
#include <optional>

namespace NS {
class Color;
class Image;
} // namespace NS

// Names compared as the rules table orders them: the locale's order, ignoring case (-1, 0 or 1).
int FWCLocalizedCaseInsensitiveCompare(const QString& a, const QString& b);

class FWCRuleDisplayContext : public NS::Object {
    NS_OBJECT(FWCRuleDisplayContext, NS::Object)
public:
    static NS::Ref<FWCRuleDisplayContext> contextForRule(const NS::Ref<FWCRule>& rule);
    FWCRuleDisplayContext() = default;
    explicit FWCRuleDisplayContext(NS::Ref<FWCRule> rule) : m_rule(std::move(rule)) {}

    const NS::Ref<FWCRule>& rule() const { return m_rule; }
    const NS::Ref<FWCRuleGroup>& ruleGroup() const { return m_group; }
    // The first group joined stays the context's group; the rule is appended to it each time.
    void joinRuleGroup(const NS::Ref<FWCRuleGroup>& group);
    NS::Ref<NS::Image> smallApplicationIcon() const; // the group's icon; nil without a group

    quint64 backgroundColorIndex() const { return m_backgroundColorIndex; }
    void setTableRowBackgroundColorIndex(quint64 index) { m_backgroundColorIndex = index; }
    // The index's element of the system's alternating row colours (modulo their number).
    NS::Ref<NS::Color> tableRowBackgroundColor() const;

    bool isFirstInGroup() const { return m_firstInGroup; }
    void setIsFirstInGroup(bool value) { m_firstInGroup = value; }
    bool isLastInGroup() const { return m_lastInGroup; }
    void setIsLastInGroup(bool value) { m_lastInGroup = value; }
    bool previousIsSelected() const { return m_previousIsSelected; }
    void setPreviousIsSelected(bool value) { m_previousIsSelected = value; }
    bool nextIsSelected() const { return m_nextIsSelected; }
    void setNextIsSelected(bool value) { m_nextIsSelected = value; }

    // -1, 0, 1. A nil context orders after every context.
    int compareNameAndPrecedence(const FWCRuleDisplayContext* other) const;
    int compareNameAndDestination(const FWCRuleDisplayContext* other) const;
    int comparePrecedence(const FWCRuleDisplayContext* other) const;
    int compareDestination(const FWCRuleDisplayContext* other) const;

    // "sortByPrecedenceDisplayContext" and "sortByNameDisplayContext": the context itself (the sorts hand
    // whole contexts to the comparators); "rule": the rule; any other key: the rule's value.
    QVariant valueForKey(const QString& key) const override;

    // The name a row sorts by: the custom name, else the process name of a rule with a process path, else "".
    static QString displayNameOfRule(const FWCRule& rule);
    // The display names ignoring case in the user's collation, then the process paths (none sorts first).
    static int compareNames(const FWCRule& a, const FWCRule& b);

    // Readies rows for one sort of them all: what the comparators read of each rule (the names, ranked among
    // the rows, and the order-of-precedence view) is read once into one table the rows share, so that a
    // comparison of two rows prepared together reads the table, not the rules, and gives the same answer.
    // names: for the comparators by name; precedence: for those by precedence.
    static void prepareRowsForSorting(const QList<NS::Ref<FWCRuleDisplayContext>>& rows, bool names, bool precedence);
    // The same, row by row, for a caller that reads the rules anyway: each row is read as it is added (while
    // its rule is at hand), the rows share the table once finished.
    class SortPreparation {
    public:
        SortPreparation(bool names, bool precedence, qsizetype expectedRows = 0);
        ~SortPreparation();
        SortPreparation(const SortPreparation&) = delete;
        SortPreparation& operator=(const SortPreparation&) = delete;
        void addRow(const NS::Ref<FWCRuleDisplayContext>& row);
        // name and path: the row's displayNameOfRule and process path, as the caller read them.
        void addRow(const NS::Ref<FWCRuleDisplayContext>& row, const QString& name, const QString& path);
        // Once the rows have joined their groups.
        void finish();
        // After finish: (row i)->*compare(row j) of the i-th and j-th rows added, for any of the four
        // comparators; answered from the table alone where it holds what the comparator reads, which spares
        // a sort a visit of both rows at every comparison.
        using Comparator = int (FWCRuleDisplayContext::*)(const FWCRuleDisplayContext*) const;
        int compare(Comparator compare, qsizetype i, qsizetype j) const;

    private:
        struct State;
        std::unique_ptr<State> d;
    };

private:
    struct NameKey;
    // compareNames of the two rows' rules, from the name and path each row reads once: a row lives for one
    // arrangement of the table, which sorts it many times over.
    int compareRowNames(const FWCRuleDisplayContext& other) const;
    // The order every comparator starts with: a row equals itself, nil sorts last, rows with a rule before
    // rows without one; nullopt when both rows have a rule to compare.
    std::optional<int> orderWithoutRules(const FWCRuleDisplayContext* other) const;
    const NameKey& nameKey() const;
    struct PrecedenceKey;
    // The core rule's order-of-precedence view, read once per row like the name; nullptr for a rule that is
    // no core rule's proxy (its own comparison decides then).
    const PrecedenceKey* precedenceKey() const;
    struct SortTable;
    // The table this row and other were both prepared in; nullptr if none.
    const SortTable* sharedSortTable(const FWCRuleDisplayContext& other) const;

    NS::Ref<FWCRule> m_rule;
    NS::Ref<FWCRuleGroup> m_group;
    mutable std::shared_ptr<const NameKey> m_nameKey;
    mutable std::shared_ptr<const PrecedenceKey> m_precedenceKey;
    std::shared_ptr<const SortTable> m_sortTable;
    quint32 m_sortIndex = 0; // this row's entry in m_sortTable
    quint64 m_backgroundColorIndex = 0;
    bool m_firstInGroup : 1 = false;
    bool m_lastInGroup : 1 = false;
    bool m_previousIsSelected : 1 = false;
    bool m_nextIsSelected : 1 = false;
};
