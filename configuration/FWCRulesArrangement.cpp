#include "FWCRulesArrangement.h"

#include "FWCProcessNaming.h"
#include "FWCUserDefaults.h"

#include "QVEnumerator.h"
#include "QVLocalizedString.h"
#include "QVModelObjectContext.h"
#include "QVTokenEnumerator.h"

#include "foundation/Date.h"
#include "foundation/Perform.h"
#include "foundation/Predicate.h"
#include "foundation/UserDefaults.h"

#include <QCollator>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <unistd.h>
#include <unordered_set>

NS_DEFINE_CLASS(FWCRulesArranger, 0)

namespace {

const QString kCompareNameAndPrecedence = QStringLiteral("compareNameAndPrecedence:");
const QString kCompareNameAndDestination = QStringLiteral("compareNameAndDestination:");
const QString kComparePrecedence = QStringLiteral("comparePrecedence:");
const QString kCompareDestination = QStringLiteral("compareDestination:");
const QString kCompareProminence = QStringLiteral("compareProminence:");
const QString kCompareCreationDate = QStringLiteral("compareCreationDate:");

NS::Ref<NS::UserDefaults> appDefaults() { return NS::UserDefaults::standardUserDefaults(); }

bool sharedPreference(const QString& key) { return FWCUserDefaults::sharedInstance()->valueForKey(key).toBool(); }

bool hasProcessPath(const FWCRule& rule) { return !rule.processPath().isEmpty(); }

bool isCurrentUser(const QVariant& userID)
{
    return userID.isValid() && !userID.isNull() && userID.toLongLong() == qint64(getuid());
}

bool sameProfile(const NS::Ref<FWCProfile>& a, const NS::Ref<FWCProfile>& b)
{
    return a == b || (a && b && a->isEqual(b.get()));
}

FWCRulePredicate conjunction(std::vector<FWCRulePredicate> conditions)
{
    if (conditions.empty())
        return [](const FWCRule&) { return true; };
    if (conditions.size() == 1)
        return conditions.front();
    return [conditions = std::move(conditions)](const FWCRule& rule) {
        for (const auto& condition : conditions)
            if (!condition(rule))
                return false;
        return true;
    };
}

constexpr unsigned kFoldOptions = NS::CaseInsensitivePredicateOption | NS::DiacriticInsensitivePredicateOption;

// "field contains[cd] token", the token folded once.
bool containsFolded(const QString& field, const QString& foldedToken)
{
    if (field.isEmpty())
        return false;
    return NS::foldedForComparison(field, kFoldOptions).contains(foldedToken);
}

QStringList tokensOf(const QString& text)
{
    QStringList tokens;
    QVTokenEnumerator enumerator(text);
    for (QVariant token = enumerator.nextObject(); token.isValid(); token = enumerator.nextObject())
        if (const QString s = token.toString(); !s.isEmpty())
            tokens << s;
    return tokens;
}

// White space without the line breaks, from both ends.
QString trimmedOfBlanks(const QString& text)
{
    auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

int localizedCaseInsensitiveCompare(const QString& a, const QString& b)
{
    thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(a, b);
}

NS::ComparisonResult asResult(int value)
{
    return value < 0 ? NS::OrderedAscending : (value > 0 ? NS::OrderedDescending : NS::OrderedSame);
}

template <class T> const T* objectOf(const QVariant& value) { return NS::unwrap<T>(value).get(); }

using ContextComparator = int (FWCRuleDisplayContext::*)(const FWCRuleDisplayContext*) const;

NS::SortDescriptor::Comparator contextComparator(ContextComparator compare)
{
    return [compare](const QVariant& a, const QVariant& b) {
        const auto* x = objectOf<FWCRuleDisplayContext>(a);
        const auto* y = objectOf<FWCRuleDisplayContext>(b);
        if (!x || !y)
            return x == y ? NS::OrderedSame : (x ? NS::OrderedAscending : NS::OrderedDescending);
        return asResult((x->*compare)(y));
    };
}

using RuleComparator = int (FWCRule::*)(const FWCRule*) const;

NS::SortDescriptor::Comparator ruleComparator(RuleComparator compare)
{
    return [compare](const QVariant& a, const QVariant& b) {
        const auto* x = objectOf<FWCRule>(a);
        const auto* y = objectOf<FWCRule>(b);
        if (!x || !y)
            return x == y ? NS::OrderedSame : (x ? NS::OrderedAscending : NS::OrderedDescending);
        return asResult((x->*compare)(y));
    };
}

// The rows in the descriptors' order (stable). The comparators of the display contexts and of their rules
// are called directly on the rows; other descriptors compare the values read once per row.
QList<NS::Ref<FWCRuleDisplayContext>> sortedRows(const QList<NS::Ref<FWCRuleDisplayContext>>& rows,
                                                 const NS::SortDescriptorList& descriptors)
{
    struct Order {
        NS::Ref<NS::SortDescriptor> descriptor;
        ContextComparator onContexts = nullptr;
        RuleComparator onRules = nullptr;
        std::vector<QVariant> values;
        std::vector<double> created; // compareCreationDate: each row's date (NaN: ask the rules)
    };
    std::vector<Order> orders;
    for (const auto& descriptor : descriptors) {
        if (!descriptor)
            continue;
        Order order{descriptor};
        const QString key = descriptor->key(), selector = descriptor->selector();
        const bool wholeRow = key == QLatin1String("sortByNameDisplayContext") || key == QLatin1String("sortByPrecedenceDisplayContext");
        if (wholeRow && selector == kCompareNameAndPrecedence)
            order.onContexts = &FWCRuleDisplayContext::compareNameAndPrecedence;
        else if (wholeRow && selector == kCompareNameAndDestination)
            order.onContexts = &FWCRuleDisplayContext::compareNameAndDestination;
        else if (wholeRow && selector == kComparePrecedence)
            order.onContexts = &FWCRuleDisplayContext::comparePrecedence;
        else if (wholeRow && selector == kCompareDestination)
            order.onContexts = &FWCRuleDisplayContext::compareDestination;
        else if (key == QLatin1String("rule") && selector == kCompareProminence)
            order.onRules = &FWCRule::compareProminence;
        else if (key == QLatin1String("rule") && selector == kCompareCreationDate) {
            order.onRules = &FWCRule::compareCreationDate;
            order.created.reserve(size_t(rows.size()));
            for (const auto& row : rows) {
                const QVariant date = row->rule() ? row->rule()->creationDate() : QVariant();
                order.created.push_back(date.metaType() == QMetaType::fromType<NS::Date>() ? date.value<NS::Date>().timeIntervalSinceReferenceDate()
                                                                    : std::nan(""));
            }
        }
        else {
            order.values.reserve(size_t(rows.size()));
            for (const auto& row : rows)
                order.values.push_back(row->valueForKeyPath(key));
        }
        orders.push_back(std::move(order));
    }
    auto compare = [&](qsizetype a, qsizetype b) {
        const FWCRuleDisplayContext* x = rows[a].get();
        const FWCRuleDisplayContext* y = rows[b].get();
        for (const auto& order : orders) {
            int result;
            if (order.onContexts) {
                result = (x->*order.onContexts)(y);
            } else if (!order.created.empty() && !std::isnan(order.created[size_t(a)]) &&
                       !std::isnan(order.created[size_t(b)]) && order.created[size_t(a)] != order.created[size_t(b)]) {
                // Distinct dates decide as the rules would; equal ones go to the rules (their identity).
                result = order.created[size_t(a)] < order.created[size_t(b)] ? -1 : 1;
            } else if (order.onRules) {
                const FWCRule* p = x->rule().get();
                const FWCRule* q = y->rule().get();
                result = p && q ? (p->*order.onRules)(q) : (p == q ? 0 : (p ? -1 : 1));
            } else {
                result = int(order.descriptor->compareValues(order.values[size_t(a)], order.values[size_t(b)]));
                if (result != 0)
                    return result < 0; // already in the descriptor's direction
                continue;
            }
            if (result != 0)
                return order.descriptor->ascending() ? result < 0 : result > 0;
        }
        return false;
    };
    std::vector<qsizetype> indexes(size_t(rows.size()));
    for (size_t i = 0; i < indexes.size(); ++i)
        indexes[i] = qsizetype(i);
    std::stable_sort(indexes.begin(), indexes.end(), compare);
    QList<NS::Ref<FWCRuleDisplayContext>> sorted;
    sorted.reserve(rows.size());
    for (qsizetype i : indexes)
        sorted << rows[i];
    return sorted;
}

} // namespace

void FWCRegisterRuleTableComparators()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NS::SortDescriptor::registerComparator(kCompareNameAndPrecedence, contextComparator(&FWCRuleDisplayContext::compareNameAndPrecedence));
        NS::SortDescriptor::registerComparator(kCompareNameAndDestination, contextComparator(&FWCRuleDisplayContext::compareNameAndDestination));
        NS::SortDescriptor::registerComparator(kComparePrecedence, contextComparator(&FWCRuleDisplayContext::comparePrecedence));
        NS::SortDescriptor::registerComparator(kCompareDestination, contextComparator(&FWCRuleDisplayContext::compareDestination));
        NS::SortDescriptor::registerComparator(kCompareProminence, ruleComparator(&FWCRule::compareProminence));
        NS::SortDescriptor::registerComparator(kCompareCreationDate, ruleComparator(&FWCRule::compareCreationDate));
    });
}

FWCRulePredicate FWCPredicateForFilterScope(qint64 tag, const NS::Ref<FWCProfile>& profile,
                                            bool showRulesNotAssignedToProfiles, bool showCoveringRules)
{
    auto notSuggestion = [](const FWCRule& rule) { return rule.action() != FWCRuleActionNone; };
    auto scoped = [notSuggestion](auto condition) -> FWCRulePredicate {
        return [notSuggestion, condition](const FWCRule& rule) { return notSuggestion(rule) && condition(rule); };
    };
    switch (tag) {
    case 17:
        return notSuggestion;
    case 18: {
        const double since = NS::Date::now().timeIntervalSinceReferenceDate() - 86400.0;
        return scoped([since](const FWCRule& rule) {
            const QVariant date = rule.creationDate();
            return date.canConvert<NS::Date>() && date.value<NS::Date>().timeIntervalSinceReferenceDate() >= since;
        });
    }
    case 19:
        return scoped([](const FWCRule& rule) { return rule.isTemporaryRule(); });
    case 20:
        return scoped([](const FWCRule& rule) { return !rule.isApproved(); });
    case 21:
    case 22: {
        const bool gui = tag == 21;
        return scoped([gui](const FWCRule& rule) { return hasProcessPath(rule) && rule.isGUIApplication() == gui; });
    }
    case 23:
        return scoped([](const FWCRule& rule) { return rule.isProtected(); });
    case 24:
        return scoped([](const FWCRule& rule) { return rule.processOwnerScope() == FWCProcessOwnerScopeAnyone; });
    case 25:
        return scoped([](const FWCRule& rule) { return rule.processOwnerScope() == FWCProcessOwnerScopeSystem; });
    case 26:
        return scoped([](const FWCRule& rule) { return rule.direction() == FWCRuleDirectionIncoming; });
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38: {
        const qint64 type = tag - 32;
        return [type](const FWCRule& rule) { return rule.suggestionType() == type; };
    }
    case FWCFilterScopeInvalidRules:
        return scoped([](const FWCRule& rule) { return !rule.isValid(); });
    case FWCFilterScopeRedundantRules:
        if (showCoveringRules)
            return scoped([](const FWCRule& rule) { return rule.isRedundant() || rule.isCovering(); });
        return scoped([](const FWCRule& rule) { return rule.isRedundant(); });
    case FWCFilterScopeProfile:
        return scoped([profile, showRulesNotAssignedToProfiles](const FWCRule& rule) {
            const auto own = rule.profile();
            return sameProfile(own, profile) || (showRulesNotAssignedToProfiles && !own);
        });
    default:
        return [](const FWCRule&) { return true; };
    }
}

// --- The arranger ------------------------------------------------------------------------------------------

NS::Ref<FWCRulesArranger> FWCRulesArranger::arranger()
{
    FWCRegisterRuleTableComparators();
    appDefaults()->registerDefaults({{FWCShowDisabledRulesKey, true},
                                     {FWCShowCoveringRulesKey, true},
                                     {FWCShowRulesNotAssignedToProfilesKey, true},
                                     {FWCSuggestionsGroupingKey, qint64(FWCSuggestionsGroup::GroupingByProcessAndDomain)}});
    auto arranger = NS::make<FWCRulesArranger>();
    arranger->m_suggestionsGrouping = appDefaults()->integerForKey(FWCSuggestionsGroupingKey);
    arranger->m_rulesController = NS::make<QVArrayController>();
    arranger->m_rulesController->setDelegate(arranger);
    return arranger;
}

FWCRulesArranger::~FWCRulesArranger() { NS::cancelPreviousPerformRequests(this); }

void FWCRulesArranger::setRules(const QList<NS::Ref<FWCRule>>& rules)
{
    QVariantList content;
    content.reserve(rules.size());
    for (const auto& rule : rules)
        content << NS::wrap(rule);
    m_rulesController->setContent(content);
}

void FWCRulesArranger::updateRulesControllerContent(QVModelObjectContext& context)
{
    m_rulesController->setContent(context.enumeratorOfRegisteredObjectsOfClass(&FWCRule::classInfo())->allObjects());
}

void FWCRulesArranger::rearrangeRules() { m_rulesController->rearrangeObjects(); }

void FWCRulesArranger::setFilterScope(qint64 tag)
{
    if (tag == m_filterScope)
        return;
    m_filterScope = tag;
    m_additionalRulesToShow.clear();
    clearSuggestionsGroup();
    setFilterString(QString());
    setFilterStringScope(0);
    // Setting the descriptors again adjusts their comparators to the scope, and rearranges.
    m_rulesController->setSortDescriptors(m_rulesController->sortDescriptors());
    if (tag == FWCFilterScopeRedundantRules)
        updateAdditionalRulesToShowForRedundantScope();
}

void FWCRulesArranger::setFilterString(const QString& text)
{
    if (text == m_filterString && text.isNull() == m_filterString.isNull())
        return;
    m_filterString = text;
    rearrangeRules();
}

void FWCRulesArranger::setFilterStringScope(qint64 scope)
{
    if (scope == m_filterStringScope)
        return;
    m_filterStringScope = scope;
    NS::cancelPreviousPerformRequests(this, &FWCRulesArranger::refreshAfterSearchScopeChange, QVariant());
    NS::performSelector(this, &FWCRulesArranger::refreshAfterSearchScopeChange, QVariant(), 0.0);
}

void FWCRulesArranger::refreshAfterSearchScopeChange()
{
    m_additionalRulesToShow.clear();
    rearrangeRules();
}

QString FWCRulesArranger::searchPlaceholderForScope(qint64 scope)
{
    QString key;
    switch (scope) {
    case 1: key = QStringLiteral("Search Process"); break;
    case 2: key = QStringLiteral("Search Process (exact)"); break;
    case 3: key = QStringLiteral("Search Rule"); break;
    case 4: key = QStringLiteral("Search Folder"); break;
    case 5: key = QStringLiteral("Search Bundle ID"); break;
    case 6: key = QStringLiteral("Search Notes"); break;
    default: key = QStringLiteral("Search"); break;
    }
    return QVLocalizedStringFromTable(key, QStringLiteral("RulesWindow"));
}

NS::Ref<FWCProfile> FWCRulesArranger::filterProfile() const
{
    return (m_filterScope & FWCFilterScopeProfileBit) ? m_filterProfile : nullptr;
}

void FWCRulesArranger::setFilterProfile(const NS::Ref<FWCProfile>& profile)
{
    if (profile == m_filterProfile)
        return;
    m_filterProfile = profile;
    if (m_filterScope & FWCFilterScopeProfileBit)
        rearrangeRules();
}

void FWCRulesArranger::setSuggestionsGrouping(qint64 grouping)
{
    clearSuggestionsGroup();
    m_suggestionsGrouping = grouping;
    rearrangeRules();
}

bool FWCRulesArranger::disabledRulesVisibility() const
{
    return appDefaults()->boolForKey(FWCShowDisabledRulesKey) && sharedPreference(QStringLiteral("AllowRuleAndProfileEditing"));
}

void FWCRulesArranger::setDisabledRulesVisibility(bool visible)
{
    appDefaults()->setBool(visible, FWCShowDisabledRulesKey);
    m_additionalRulesToShow.clear();
    rearrangeRules();
}

void FWCRulesArranger::addAdditionalRuleToShow(const NS::Ref<FWCRule>& rule)
{
    if (rule)
        m_additionalRulesToShow.emplace(rule.get(), rule);
}

void FWCRulesArranger::updateAdditionalRulesToShowForRedundantScope()
{
    const bool covering = showCoveringRules();
    for (const auto& context : m_arranged) {
        const auto rule = context->rule();
        if (!rule)
            continue;
        if (covering)
            addAdditionalRuleToShow(rule);
        else if (rule->isCovering())
            m_additionalRulesToShow.erase(rule.get());
    }
}

bool FWCRulesArranger::showCoveringRules() { return appDefaults()->boolForKey(FWCShowCoveringRulesKey); }

bool FWCRulesArranger::showRulesNotAssignedToProfiles()
{
    return appDefaults()->boolForKey(FWCShowRulesNotAssignedToProfilesKey);
}

// --- Predicates ----------------------------------------------------------------------------------------

FWCRulePredicate FWCRulesArranger::generalVisibilityPredicate() const
{
    std::vector<FWCRulePredicate> conditions;
    auto ownOrNotPerUser = [](const FWCRule& rule) {
        return rule.processOwnerScope() != FWCProcessOwnerScopeMe || isCurrentUser(rule.userID());
    };
    if (sharedPreference(FWCAdministratorModeKey)) {
        if (sharedPreference(FWCAdministratorModeFilterFactoryRulesKey))
            conditions.push_back([](const FWCRule& rule) { return rule.isFactoryRule(); });
        if (sharedPreference(FWCAdministratorModeFilterHiddenRulesKey))
            conditions.push_back([](const FWCRule& rule) { return rule.isHidden(); });
        if (sharedPreference(FWCAdministratorModeFilterRulesForCurrentUserKey))
            conditions.push_back(ownOrNotPerUser);
    } else {
        conditions.push_back([](const FWCRule& rule) { return !rule.isFactoryRule() || rule.isValid(); });
        conditions.push_back(ownOrNotPerUser);
    }
    if (!disabledRulesVisibility())
        conditions.push_back([](const FWCRule& rule) { return rule.isEnabled(); });
    return conjunction(std::move(conditions));
}

FWCRulePredicate FWCRulesArranger::filterStringPredicate() const
{
    if (m_filterString.isEmpty())
        return {};
    if (m_filterStringScope == 2) {
        const QString name = trimmedOfBlanks(m_filterString);
        if (name.isEmpty())
            return {};
        return [name](const FWCRule& rule) { return rule.processName() == name; };
    }
    const QStringList tokens = tokensOf(m_filterString);
    if (tokens.isEmpty())
        return {};
    std::vector<FWCRulePredicate> conditions;
    for (const QString& token : tokens) {
        const QString folded = NS::foldedForComparison(token, kFoldOptions);
        switch (m_filterStringScope) {
        case 1:
            conditions.push_back([folded](const FWCRule& rule) { return containsFolded(rule.ruleName(), folded); });
            break;
        case 3:
            conditions.push_back([folded](const FWCRule& rule) { return containsFolded(rule.filterSummary(), folded); });
            break;
        case 4:
            conditions.push_back([folded](const FWCRule& rule) { return containsFolded(rule.enclosingFolder(), folded); });
            break;
        case 5:
            conditions.push_back(
                [folded](const FWCRule& rule) { return containsFolded(rule.processBundleIdentifier(), folded); });
            break;
        case 6:
            conditions.push_back([folded](const FWCRule& rule) { return containsFolded(rule.localizedHelpText(), folded); });
            break;
        default:
            conditions.push_back([folded](const FWCRule& rule) {
                return containsFolded(rule.ruleName(), folded) || containsFolded(rule.filterSummary(), folded) ||
                       containsFolded(rule.enclosingFolder(), folded) ||
                       containsFolded(rule.processBundleIdentifier(), folded) ||
                       containsFolded(rule.localizedHelpText(), folded);
            });
            break;
        }
    }
    return conjunction(std::move(conditions));
}

FWCRulePredicate FWCRulesArranger::includeAnyProcessRulesCondition() const
{
    if (m_filterStringScope < 0 || m_filterStringScope > 3 || m_filterString.isEmpty())
        return {};
    QStringList folded;
    for (const QString& token : tokensOf(m_filterString))
        folded << NS::foldedForComparison(token, kFoldOptions);
    if (folded.isEmpty())
        return {};
    return [folded](const FWCRule& rule) {
        const QString name = NS::foldedForComparison(rule.ruleName(), kFoldOptions);
        return std::any_of(folded.begin(), folded.end(), [&](const QString& token) { return name.contains(token); });
    };
}

FWCRulePredicate FWCRulesArranger::filterScopePredicate(bool onlyAnyProcessRules) const
{
    std::vector<FWCRulePredicate> conditions{generalVisibilityPredicate()};
    if (onlyAnyProcessRules)
        conditions.push_back([](const FWCRule& rule) { return !hasProcessPath(rule); });
    conditions.push_back(FWCPredicateForFilterScope(m_filterScope, filterProfile(), showRulesNotAssignedToProfiles(),
                                                    showCoveringRules()));
    return conjunction(std::move(conditions));
}

// --- Arranging -----------------------------------------------------------------------------------------

QList<NS::Ref<FWCRule>> FWCRulesArranger::filteredRules(const QList<NS::Ref<FWCRule>>& objects) const
{
    const auto scope = filterScopePredicate(false);
    const auto search = filterStringPredicate();
    const auto anyProcessCondition = includeAnyProcessRulesCondition();
    const auto anyProcessScope = anyProcessCondition ? filterScopePredicate(true) : FWCRulePredicate();
    const bool profileScope = (m_filterScope & FWCFilterScopeProfileBit) != 0;

    QList<NS::Ref<FWCRule>> result, anyProcessRules;
    bool nameMatched = false;
    for (const auto& rule : objects) {
        if (!rule)
            continue;
        const bool matchesSearch = !search || search(*rule);
        if (matchesSearch && (scope(*rule) || (!profileScope && isAdditionalRuleToShow(rule.get())))) {
            result << rule;
            if (anyProcessCondition && !nameMatched && anyProcessCondition(*rule))
                nameMatched = true;
        } else if (anyProcessScope && anyProcessScope(*rule)) {
            anyProcessRules << rule;
        }
    }
    if (nameMatched)
        result << anyProcessRules;
    return result;
}

std::optional<QVariant> FWCRulesArranger::arrangeObjects(QVArrayController* controller, const QVariantList& objects)
{
    if (controller != m_rulesController.get())
        return QVariant();
    QList<NS::Ref<FWCRule>> rules;
    rules.reserve(objects.size());
    for (const QVariant& object : objects)
        if (auto rule = NS::unwrap<FWCRule>(object))
            rules << rule;
    m_arranged = arrangeRules(filteredRules(rules));
    QVariantList arranged;
    arranged.reserve(m_arranged.size());
    for (const auto& context : m_arranged)
        arranged << NS::wrap(context->rule());
    return QVariant(arranged);
}

QList<NS::Ref<FWCRuleDisplayContext>> FWCRulesArranger::arrangeRules(const QList<NS::Ref<FWCRule>>& filtered)
{
    QList<NS::Ref<FWCRule>> rules = filtered;
    if (m_filterScope & FWCFilterScopeSuggestionBit) {
        std::unordered_set<const FWCRule*> wanted;
        for (const auto& rule : rules)
            wanted.insert(rule.get());
        bool same = false;
        if (m_suggestionsGroup) {
            std::unordered_set<const FWCRule*> grouped;
            for (const auto& rule : m_suggestionsGroup->rules())
                grouped.insert(rule.get());
            same = grouped == wanted;
        }
        if (!same)
            m_suggestionsGroup = FWCSuggestionsGroup::groupWithRules(rules, m_suggestionsGrouping, m_ruleDetailLevel);
        QList<NS::Ref<FWCRule>> candidates;
        std::unordered_set<const FWCRule*> seen;
        for (const auto& rule : m_suggestionsGroup->groupedSuggestions())
            if (seen.insert(rule.get()).second)
                candidates << rule;
        for (const auto& [pointer, rule] : m_additionalRulesToShow)
            if (seen.insert(pointer).second)
                candidates << rule;
        rules = filteredRules(candidates);
    }

    // Collection: by custom name, else by process name and path (the order of first appearance).
    struct Paths {
        QStringList order;
        QHash<QString, QList<NS::Ref<FWCRule>>> rules;
    };
    QStringList customNames, processNames;
    QHash<QString, QList<NS::Ref<FWCRule>>> byCustomName;
    QHash<QString, Paths> byProcessName;
    for (const auto& rule : rules) {
        const QString custom = rule->customRuleName();
        if (!custom.isEmpty()) {
            auto it = byCustomName.find(custom);
            if (it == byCustomName.end()) {
                customNames << custom;
                it = byCustomName.insert(custom, {});
            }
            it->append(rule);
            continue;
        }
        const QString name = rule->processName();
        auto it = byProcessName.find(name);
        if (it == byProcessName.end()) {
            processNames << name;
            it = byProcessName.insert(name, {});
        }
        const QString path = rule->processPath(); // empty: any process
        auto pathIt = it->rules.find(path);
        if (pathIt == it->rules.end()) {
            it->order << path;
            pathIt = it->rules.insert(path, {});
        }
        pathIt->append(rule);
    }

    std::unordered_map<const FWCRule*, NS::Ref<FWCRuleDisplayContext>> contexts;
    contexts.reserve(size_t(rules.size()));
    QList<NS::Ref<FWCRuleDisplayContext>> ordered;
    ordered.reserve(rules.size());
    for (const auto& rule : rules) {
        auto [it, added] = contexts.emplace(rule.get(), nullptr);
        if (added) {
            it->second = FWCRuleDisplayContext::contextForRule(rule);
            ordered << it->second;
        }
    }
    auto join = [&](const QList<NS::Ref<FWCRule>>& members, const NS::Ref<FWCRuleGroup>& group) {
        for (const auto& rule : members)
            contexts.at(rule.get())->joinRuleGroup(group);
    };

    for (const QString& custom : customNames) {
        const auto group = FWCRuleGroup::ruleGroup();
        join(byCustomName.value(custom), group);
        auto process = byProcessName.find(custom);
        if (process == byProcessName.end())
            continue;
        if (process->order.size() == 1) {
            join(process->rules.value(process->order.front()), group);
        } else {
            for (const QString& path : process->order)
                join(process->rules.value(path), FWCRuleGroup::ruleGroup());
        }
        byProcessName.erase(process);
    }
    for (const QString& name : processNames) {
        const auto process = byProcessName.constFind(name);
        if (process == byProcessName.cend())
            continue;
        for (const QString& path : process->order)
            join(process->rules.value(path), FWCRuleGroup::ruleGroup());
    }

    const auto& descriptors = m_rulesController->sortDescriptors();
    if (!descriptors.empty())
        ordered = sortedRows(ordered, descriptors);

    if (!descriptors.empty() && descriptors.front() && descriptors.front()->selector() == kComparePrecedence) {
        // In the order of precedence, the runs between two rules for any process are shown per process,
        // the processes by name; the rules for any process keep their place.
        QList<NS::Ref<FWCRuleDisplayContext>> output;
        output.reserve(ordered.size());
        QStringList bucketOrder;
        QHash<QString, QList<NS::Ref<FWCRuleDisplayContext>>> buckets;
        QHash<QString, QString> displayNames;
        auto flush = [&] {
            std::stable_sort(bucketOrder.begin(), bucketOrder.end(), [&](const QString& a, const QString& b) {
                const int byName = localizedCaseInsensitiveCompare(displayNames.value(a), displayNames.value(b));
                return byName != 0 ? byName < 0 : a < b;
            });
            for (const QString& path : bucketOrder)
                output << buckets.value(path);
            bucketOrder.clear();
            buckets.clear();
        };
        for (const auto& context : ordered) {
            const QString path = context->rule() ? context->rule()->processPath() : QString();
            if (path.isEmpty()) {
                flush();
                output << context;
                continue;
            }
            auto it = buckets.find(path);
            if (it == buckets.end()) {
                bucketOrder << path;
                if (!displayNames.contains(path))
                    displayNames.insert(path, FWCProcessDisplayNameForPath(path));
                it = buckets.insert(path, {});
            }
            it->append(context);
        }
        flush();
        ordered = std::move(output);
    }

    quint64 colorIndex = 0;
    const FWCRuleGroup* previous = nullptr;
    bool first = true;
    for (const auto& context : ordered) {
        const FWCRuleGroup* group = context->ruleGroup().get();
        if (first || group != previous)
            ++colorIndex;
        first = false;
        previous = group;
        context->setTableRowBackgroundColorIndex(colorIndex);
    }
    return ordered;
}

// --- Sort descriptors ----------------------------------------------------------------------------------

NS::SortDescriptorList FWCRulesArranger::adjustSortDescriptorsForFilterScope(const NS::SortDescriptorList& descriptors,
                                                                            qint64 tag)
{
    const bool suggestions = (tag & FWCFilterScopeSuggestionBit) != 0;
    NS::SortDescriptorList adjusted;
    adjusted.reserve(descriptors.size());
    for (const auto& descriptor : descriptors) {
        if (!descriptor)
            continue;
        QString selector = descriptor->selector();
        if (suggestions) {
            if (selector == kCompareNameAndPrecedence)
                selector = kCompareNameAndDestination;
            else if (selector == kComparePrecedence)
                selector = kCompareDestination;
        } else {
            if (selector == kCompareNameAndDestination)
                selector = kCompareNameAndPrecedence;
            else if (selector == kCompareDestination)
                selector = kComparePrecedence;
        }
        adjusted.push_back(NS::SortDescriptor::sortDescriptorWithKey(descriptor->key(), descriptor->ascending(), selector));
    }
    return adjusted;
}

std::optional<NS::SortDescriptorList> FWCRulesArranger::willSetSortDescriptors(QVArrayController* controller,
                                                                               const NS::SortDescriptorList& descriptors)
{
    if (controller != m_rulesController.get())
        return descriptors;
    NS::SortDescriptorList wanted = descriptors;
    if (!wanted.empty() && wanted.front()) {
        const auto& first = wanted.front();
        const QString selector = first->selector();
        if (selector == kCompareNameAndPrecedence || selector == kCompareNameAndDestination ||
            selector == kComparePrecedence || selector == kCompareProminence) {
            // Newest rule first among rows the first order ranks alike.
            wanted = {NS::SortDescriptor::sortDescriptorWithKey(first->key(), true, selector),
                      NS::SortDescriptor::sortDescriptorWithKey(QStringLiteral("rule"), false, kCompareCreationDate)};
        }
    }
    return adjustSortDescriptorsForFilterScope(wanted, m_filterScope);
}

void FWCRulesArranger::resetFilterAndSortDescriptors(const NS::Ref<NS::SortDescriptor>& nameColumnPrototype)
{
    setFilterString(QString());
    setFilterScope(FWCFilterScopeAllRules);
    m_rulesController->setSelectionIndex(NS::NotFound);
    NS::SortDescriptorList descriptors;
    if (nameColumnPrototype)
        descriptors.push_back(nameColumnPrototype);
    m_rulesController->setSortDescriptors(descriptors);
}

void FWCRulesArranger::storeSortDescriptorsInUserDefaults(const NS::SortDescriptorList& descriptors)
{
    appDefaults()->setObject(NS::archivedSortDescriptors(descriptors), FWCRuleTableSortDescriptorsKey);
}

void FWCRulesArranger::restoreSortDescriptorsFromUserDefaults()
{
    const QByteArray data = appDefaults()->dataForKey(FWCRuleTableSortDescriptorsKey);
    if (data.isEmpty())
        return;
    const auto descriptors = NS::unarchivedSortDescriptors(data);
    if (!descriptors.empty())
        m_rulesController->setSortDescriptors(descriptors);
}
