#pragma once
// What the rules table shows and in which order: the rules that pass the general visibility, the filter
// scope chosen in the sidebar and the search field, with suggestions replaced by grouped suggestions in the
// suggestion scopes, put into rule groups (one per custom name, or per process path), sorted, and numbered
// for the alternating row colours. The arranger is the delegate of the table's array controller, whose
// content is every rule of the document; the rules window owns one and forwards its filter controls to it.
//
// Filter-scope tags: 17 all rules, 18 created in the last 24 hours, 19 temporary, 20 unapproved, 21 GUI
// applications, 22 background processes, 23 protected, 24 any user, 25 system, 26 incoming; 33 to 38 the
// suggestions of types 1 to 6 (bit 0x20); 65 invalid, 66 redundant; 129 one profile (bit 0x80; with no
// profile, the rules effective in every profile). Any other tag lists every visible rule.
//
// Search scopes: 0 every field (name, filter summary, folder, bundle identifier, notes), 1 name, 2 the exact
// process name (case-sensitive, the whole trimmed text), 3 filter summary, 4 folder, 5 bundle identifier,
// 6 notes. Text is split into tokens (double quotes keep blanks inside one) that must all match; the field
// tests ignore case and diacritics. A search whose tokens occur in the name of a listed rule also lists the
// rules for any process in the scope (search scopes 0 to 3), since those apply to that process too.
//
// Application defaults read: ShowDisabledRules, ShowCoveringRules, ShowRulesNotAssignedToProfiles,
// SuggestionsGrouping, RuleTableSortDescriptors (a keyed archive of the table's sort descriptors); the
// shared preferences (FWCUserDefaults): the administrator-mode filters and AllowRuleAndProfileEditing.

#include "FWCProfile.h"
#include "FWCRule.h"
#include "FWCRuleDisplayContext.h"
#include "FWCSuggestionsGroup.h"

#include "QVArrayController.h"

#include <QList>
#include <QString>

class QVModelObjectContext;
#include <functional>
#include <unordered_map>

inline const QString FWCShowDisabledRulesKey = QStringLiteral("ShowDisabledRules");
inline const QString FWCShowCoveringRulesKey = QStringLiteral("ShowCoveringRules");
inline const QString FWCShowRulesNotAssignedToProfilesKey = QStringLiteral("ShowRulesNotAssignedToProfiles");
inline const QString FWCSuggestionsGroupingKey = QStringLiteral("SuggestionsGrouping");
inline const QString FWCRuleTableSortDescriptorsKey = QStringLiteral("RuleTableSortDescriptors");

// A condition on a rule. An empty function stands for "no condition" where the text says so.
using FWCRulePredicate = std::function<bool(const FWCRule&)>;

enum : qint64 {
    FWCFilterScopeAllRules = 17,
    FWCFilterScopeRecentRules = 18,
    FWCFilterScopeInvalidRules = 65,
    FWCFilterScopeRedundantRules = 66,
    FWCFilterScopeProfile = 129,
    FWCFilterScopeSuggestionBit = 0x20,
    FWCFilterScopeProfileBit = 0x80,
};

// The rules a scope lists (never a suggestion outside the suggestion scopes). Scope 18 compares with the
// time the predicate is made.
FWCRulePredicate FWCPredicateForFilterScope(qint64 tag, const NS::Ref<FWCProfile>& profile,
                                            bool showRulesNotAssignedToProfiles, bool showCoveringRules);

// The sort descriptors' comparators of the rules table ("compareNameAndPrecedence:",
// "compareNameAndDestination:", "comparePrecedence:", "compareDestination:" on display contexts;
// "compareProminence:" and "compareCreationDate:" on rules). Registered once per process.
void FWCRegisterRuleTableComparators();

class FWCRulesArranger : public NS::Object, public QVArrayControllerDelegate {
    NS_OBJECT(FWCRulesArranger, NS::Object)
public:
    // A new arranger with its array controller (delegate: the arranger); the grouping read from the defaults.
    static NS::Ref<FWCRulesArranger> arranger();
    FWCRulesArranger() = default;
    ~FWCRulesArranger() override;

    NS::Ref<QVArrayController> rulesController() const { return m_rulesController; }
    // One context per arranged row, in row order (valid until the next arrangement).
    const QList<NS::Ref<FWCRuleDisplayContext>>& arrangedRuleDisplayContexts() const { return m_arranged; }
    // Sets the controller's content (arranging it).
    void setRules(const QList<NS::Ref<FWCRule>>& rules);
    // The content: every rule registered in the context (the document's).
    void updateRulesControllerContent(QVModelObjectContext& context);
    void rearrangeRules();

    // --- Filter state ---------------------------------------------------------------------------------
    qint64 filterScope() const { return m_filterScope; }
    // Stores the tag, drops the pinned rules and the suggestions group, clears the search, sets the sort
    // descriptors again (adjusted to the scope) and, for the redundant rules, pins what it lists.
    void setFilterScope(qint64 tag);
    QString filterString() const { return m_filterString; }
    void setFilterString(const QString& text); // null or empty: no search
    qint64 filterStringScope() const { return m_filterStringScope; }
    // Rearranges on the next run-loop turn, dropping the pinned rules.
    void setFilterStringScope(qint64 scope);
    // The search field's placeholder for a search scope.
    static QString searchPlaceholderForScope(qint64 scope);
    NS::Ref<FWCProfile> filterProfile() const;
    void setFilterProfile(const NS::Ref<FWCProfile>& profile);
    qint64 suggestionsGrouping() const { return m_suggestionsGrouping; }
    void setSuggestionsGrouping(qint64 grouping);
    qint64 ruleDetailLevel() const { return m_ruleDetailLevel; }
    void setRuleDetailLevel(qint64 level) { m_ruleDetailLevel = level; }
    // ShowDisabledRules, and only while rules may be edited.
    bool disabledRulesVisibility() const;
    void setDisabledRulesVisibility(bool visible);

    // Rules that stay listed although they left the scope (never in a profile scope; they must still match
    // the search). Emptied by every change of scope, search scope or disabled-rule visibility.
    void addAdditionalRuleToShow(const NS::Ref<FWCRule>& rule);
    void removeAllAdditionalRulesToShow() { m_additionalRulesToShow.clear(); }
    void removeAdditionalRuleToShow(const FWCRule* rule) { m_additionalRulesToShow.erase(rule); }
    bool isAdditionalRuleToShow(const FWCRule* rule) const { return m_additionalRulesToShow.count(rule) != 0; }
    // In the redundant scope: with ShowCoveringRules every arranged rule is pinned, otherwise the covering
    // ones are unpinned.
    void updateAdditionalRulesToShowForRedundantScope();
    void clearSuggestionsGroup() { m_suggestionsGroup.reset(); }
    NS::Ref<FWCSuggestionsGroup> suggestionsGroup() const { return m_suggestionsGroup; }

    // --- Predicates (made afresh on each call) --------------------------------------------------------
    FWCRulePredicate generalVisibilityPredicate() const;
    FWCRulePredicate filterStringPredicate() const;          // empty: no search
    FWCRulePredicate includeAnyProcessRulesCondition() const; // empty: does not apply
    FWCRulePredicate filterScopePredicate(bool onlyAnyProcessRules) const;

    // --- Sort order ---------------------------------------------------------------------------------------
    // Empty search, scope 17, no selection, sorted by the name column's prototype (none: no descriptors).
    void resetFilterAndSortDescriptors(const NS::Ref<NS::SortDescriptor>& nameColumnPrototype);
    // A header click: the table's descriptors archived in RuleTableSortDescriptors.
    static void storeSortDescriptorsInUserDefaults(const NS::SortDescriptorList& descriptors);
    // At window load: the stored descriptors given to the controller when there is at least one.
    void restoreSortDescriptorsFromUserDefaults();
    // The descriptors as a scope sorts with them (comparators of precedence exchanged for those of
    // destination in the suggestion scopes, and back elsewhere).
    static NS::SortDescriptorList adjustSortDescriptorsForFilterScope(const NS::SortDescriptorList& descriptors, qint64 tag);

    // --- QVArrayControllerDelegate ----------------------------------------------------------------------
    std::optional<NS::SortDescriptorList> willSetSortDescriptors(QVArrayController* controller,
                                                                  const NS::SortDescriptorList& descriptors) override;
    std::optional<QVariant> arrangeObjects(QVArrayController* controller, const QVariantList& objects) override;

private:
    void refreshAfterSearchScopeChange();
    // The condition a rule is listed on (search and scope, or pinned).
    FWCRulePredicate listingCondition() const;
    QList<NS::Ref<FWCRule>> filteredRules(const QList<NS::Ref<FWCRule>>& objects) const;
    // listed: where not empty, only the rules that meet it are arranged (outside the suggestion scopes).
    QList<NS::Ref<FWCRuleDisplayContext>> arrangeRules(const QList<NS::Ref<FWCRule>>& rules, const FWCRulePredicate& listed);
    static bool showCoveringRules();
    static bool showRulesNotAssignedToProfiles();

    NS::Ref<QVArrayController> m_rulesController;
    QList<NS::Ref<FWCRuleDisplayContext>> m_arranged;
    QString m_filterString;
    qint64 m_filterStringScope = 0;
    qint64 m_filterScope = FWCFilterScopeAllRules;
    NS::Ref<FWCProfile> m_filterProfile;
    NS::Ref<FWCSuggestionsGroup> m_suggestionsGroup;
    qint64 m_suggestionsGrouping = FWCSuggestionsGroup::GroupingByProcessAndDomain;
    std::unordered_map<const FWCRule*, NS::Ref<FWCRule>> m_additionalRulesToShow;
    qint64 m_ruleDetailLevel = 2;
};
