#include "FWCRulesArrangement.h"
#include "FWCSortRanks.h"

#include "FWCProcessNaming.h"
#include "FWCRuleDisplayContext.h"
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

// The comparator of the display contexts a descriptor names; nullptr for any other descriptor.
ContextComparator contextComparatorOf(const NS::SortDescriptor& descriptor)
{
    const QString key = descriptor.key(), selector = descriptor.selector();
    if (key != QLatin1String("sortByNameDisplayContext") && key != QLatin1String("sortByPrecedenceDisplayContext"))
        return nullptr;
    if (selector == kCompareNameAndPrecedence)
        return &FWCRuleDisplayContext::compareNameAndPrecedence;
    if (selector == kCompareNameAndDestination)
        return &FWCRuleDisplayContext::compareNameAndDestination;
    if (selector == kComparePrecedence)
        return &FWCRuleDisplayContext::comparePrecedence;
    if (selector == kCompareDestination)
        return &FWCRuleDisplayContext::compareDestination;
    return nullptr;
}

bool isCreationDateOrder(const NS::SortDescriptor& descriptor)
{
    return descriptor.key() == QLatin1String("rule") && descriptor.selector() == kCompareCreationDate;
}

// What sorting with the descriptors reads of every row.
struct SortNeeds {
    bool names = false;      // the names (and paths) of the rows
    bool precedence = false; // the order-of-precedence views
    bool created = false;    // the creation dates
};

SortNeeds sortNeedsOf(const NS::SortDescriptorList& descriptors)
{
    SortNeeds needs;
    for (const auto& descriptor : descriptors) {
        if (!descriptor)
            continue;
        const ContextComparator compare = contextComparatorOf(*descriptor);
        needs.names = needs.names || compare == &FWCRuleDisplayContext::compareNameAndPrecedence ||
                      compare == &FWCRuleDisplayContext::compareNameAndDestination;
        needs.precedence = needs.precedence || compare == &FWCRuleDisplayContext::compareNameAndPrecedence ||
                           compare == &FWCRuleDisplayContext::comparePrecedence;
        needs.created = needs.created || isCreationDateOrder(*descriptor);
    }
    return needs;
}

// The creation date compareCreationDate: reads, as a number (NaN: none).
double creationDateOf(const FWCRule* rule)
{
    const QVariant date = rule ? rule->creationDate() : QVariant();
    return date.metaType() == QMetaType::fromType<NS::Date>() ? date.value<NS::Date>().timeIntervalSinceReferenceDate()
                                                              : std::nan("");
}

// The order of the rows in the descriptors' order (stable): the indexes of the rows. The comparators of the
// display contexts and of their rules are called directly on the rows; other descriptors compare the values
// read once per row. prepared: the rows, in their order, prepared for sorting with sortNeedsOf(descriptors)
// (nullptr: not yet); created: each row's creationDateOf where the caller read it (else empty).
std::vector<qsizetype> sortedRows(const QList<NS::Ref<FWCRuleDisplayContext>>& rows, const NS::SortDescriptorList& descriptors,
                                  const FWCRuleDisplayContext::SortPreparation* prepared, const std::vector<double>& created)
{
    // The rows and their rules as plain pointers: the sort compares them many times over.
    std::vector<const FWCRuleDisplayContext*> contexts(size_t(rows.size()));
    std::vector<const FWCRule*> rules(size_t(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        contexts[size_t(i)] = rows[i].get();
        rules[size_t(i)] = rows[i] ? rows[i]->rule().get() : nullptr;
    }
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
        Order order{descriptor, contextComparatorOf(*descriptor)};
        const QString key = descriptor->key(), selector = descriptor->selector();
        if (order.onContexts) {
            // Called on the rows themselves.
        } else if (key == QLatin1String("rule") && selector == kCompareProminence) {
            order.onRules = &FWCRule::compareProminence;
        } else if (isCreationDateOrder(*descriptor)) {
            order.onRules = &FWCRule::compareCreationDate;
            if (created.size() == rules.size()) {
                order.created = created;
            } else {
                order.created.reserve(rules.size());
                for (const FWCRule* rule : rules)
                    order.created.push_back(creationDateOf(rule));
            }
        } else {
            order.values.reserve(size_t(rows.size()));
            for (const auto& row : rows)
                order.values.push_back(row->valueForKeyPath(key));
        }
        orders.push_back(std::move(order));
    }
    std::optional<FWCRuleDisplayContext::SortPreparation> preparation;
    if (const SortNeeds needs = sortNeedsOf(descriptors); !prepared && (needs.names || needs.precedence)) {
        preparation.emplace(needs.names, needs.precedence, rows.size());
        for (const auto& row : rows)
            preparation->addRow(row);
        preparation->finish();
        prepared = &*preparation;
    }
    auto compare = [&](qsizetype a, qsizetype b) {
        const FWCRuleDisplayContext* x = contexts[size_t(a)];
        const FWCRuleDisplayContext* y = contexts[size_t(b)];
        for (const auto& order : orders) {
            int result;
            if (order.onContexts) {
                result = prepared ? prepared->compare(order.onContexts, a, b) : (x->*order.onContexts)(y);
            } else if (!order.created.empty() && !std::isnan(order.created[size_t(a)]) &&
                       !std::isnan(order.created[size_t(b)]) && order.created[size_t(a)] != order.created[size_t(b)]) {
                // Distinct dates decide as the rules would; equal ones go to the rules (their identity).
                result = order.created[size_t(a)] < order.created[size_t(b)] ? -1 : 1;
            } else if (order.onRules) {
                const FWCRule* p = rules[size_t(a)];
                const FWCRule* q = rules[size_t(b)];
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
    return indexes;
}


// A process path met while arranging, and the name of its process once looked up.
struct PathSlot {
    QString path;
    QString processName;
    bool named = false;
    qsizetype process = -1, place = -1; // where its rules without a custom name are collected
    const QString& nameOfProcess()
    {
        if (!named) {
            processName = FWCProcessDisplayNameForPath(path);
            named = true;
        }
        return processName;
    }
};

// Rows in the order of precedence as the table shows them: the runs between two rules for any process per
// process, the processes by name (the same name: by path), the rules for any process in their place. Each
// row comes with its path's slot; each process name is ranked once, and the rows of a run are chained per
// process, not copied.
QList<NS::Ref<FWCRuleDisplayContext>> shownPerProcess(QList<NS::Ref<FWCRuleDisplayContext>> ordered,
                                                      const std::vector<qsizetype>& slotOfRow, std::vector<PathSlot>& paths)
{
    const size_t count = size_t(ordered.size());
    std::vector<qsizetype> shown; // the slots of the rows' paths, by first appearance
    std::vector<qsizetype> rankOfSlot(paths.size(), -1);
    for (size_t i = 0; i < count; ++i) {
        const qsizetype slot = slotOfRow[i];
        if (!paths[size_t(slot)].path.isEmpty() && rankOfSlot[size_t(slot)] < 0) {
            rankOfSlot[size_t(slot)] = 0;
            shown.push_back(slot);
        }
    }
    std::vector<QString> names;
    names.reserve(shown.size());
    for (qsizetype slot : shown)
        names.push_back(paths[size_t(slot)].nameOfProcess());
    const auto ranks = FWCRanksOf(names, [](const QString& a, const QString& b) { return FWCLocalizedCaseInsensitiveCompare(a, b) < 0; });
    for (size_t i = 0; i < shown.size(); ++i)
        rankOfSlot[size_t(shown[i])] = qsizetype(ranks[i]);

    struct Bucket {
        qsizetype slot, first, last; // the process's first and last row in the run
    };
    std::vector<Bucket> run;
    std::vector<qsizetype> runOfSlot(paths.size(), -1), bucketOfSlot(paths.size(), 0), next(count, -1);
    qsizetype runNumber = 0;
    QList<NS::Ref<FWCRuleDisplayContext>> output;
    output.reserve(ordered.size());
    auto flush = [&] {
        std::stable_sort(run.begin(), run.end(), [&](const Bucket& a, const Bucket& b) {
            const qsizetype p = rankOfSlot[size_t(a.slot)], q = rankOfSlot[size_t(b.slot)];
            return p != q ? p < q : paths[size_t(a.slot)].path < paths[size_t(b.slot)].path;
        });
        for (const Bucket& bucket : run)
            for (qsizetype row = bucket.first; row >= 0; row = next[size_t(row)])
                output << std::move(ordered[row]);
        run.clear();
        ++runNumber;
    };
    for (size_t i = 0; i < count; ++i) {
        const qsizetype slot = slotOfRow[i];
        if (rankOfSlot[size_t(slot)] < 0) { // a rule for any process
            flush();
            output << std::move(ordered[qsizetype(i)]);
            continue;
        }
        if (runOfSlot[size_t(slot)] != runNumber) {
            runOfSlot[size_t(slot)] = runNumber;
            bucketOfSlot[size_t(slot)] = qsizetype(run.size());
            run.push_back({slot, qsizetype(i), qsizetype(i)});
        } else {
            Bucket& bucket = run[size_t(bucketOfSlot[size_t(slot)])];
            next[size_t(bucket.last)] = qsizetype(i);
            bucket.last = qsizetype(i);
        }
    }
    flush();
    return output;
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

FWCRulePredicate FWCRulesArranger::listingCondition() const
{
    const auto scope = filterScopePredicate(false);
    const auto search = filterStringPredicate();
    const bool profileScope = (m_filterScope & FWCFilterScopeProfileBit) != 0;
    return [this, scope, search, profileScope](const FWCRule& rule) {
        return (!search || search(rule)) && (scope(rule) || (!profileScope && isAdditionalRuleToShow(&rule)));
    };
}

QList<NS::Ref<FWCRule>> FWCRulesArranger::filteredRules(const QList<NS::Ref<FWCRule>>& objects) const
{
    const auto listed = listingCondition();
    const auto anyProcessCondition = includeAnyProcessRulesCondition();
    const auto anyProcessScope = anyProcessCondition ? filterScopePredicate(true) : FWCRulePredicate();

    QList<NS::Ref<FWCRule>> result, anyProcessRules;
    bool nameMatched = false;
    for (const auto& rule : objects) {
        if (!rule)
            continue;
        if (listed(*rule)) {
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
    // The previous rows go first: the new ones take their place in memory.
    m_arranged.clear();
    QList<NS::Ref<FWCRule>> rules;
    rules.reserve(objects.size());
    for (const QVariant& object : objects) {
        // The rule shares the ownership of the object the value holds (as NS::unwrap would, without copies).
        if (!NS::holdsObject(object))
            continue;
        const auto& held = *static_cast<const NS::ObjectRef*>(object.constData());
        if (auto* rule = dynamic_cast<FWCRule*>(held.get()))
            rules << NS::Ref<FWCRule>(held, rule);
    }
    // Without rules for any process to bring along, the filter is applied as the rules are collected, while
    // each rule is at hand (rather than in a pass of its own); suggestion scopes arrange their own list.
    if (!(m_filterScope & FWCFilterScopeSuggestionBit) && !includeAnyProcessRulesCondition())
        m_arranged = arrangeRules(rules, listingCondition());
    else
        m_arranged = arrangeRules(filteredRules(rules), {});
    // The row colours: the first row 1, each row of another group than the row before it the next index
    // (numbered as the rows are listed for the controller, in one visit of each row).
    QVariantList arranged;
    arranged.reserve(m_arranged.size());
    quint64 colorIndex = 0;
    const FWCRuleGroup* previous = nullptr;
    for (qsizetype i = 0; i < m_arranged.size(); ++i) {
        FWCRuleDisplayContext& context = *m_arranged[i];
        const FWCRuleGroup* group = context.ruleGroup().get();
        if (i == 0 || group != previous)
            ++colorIndex;
        previous = group;
        context.setTableRowBackgroundColorIndex(colorIndex);
        arranged << NS::wrap(context.rule());
    }
    return QVariant(arranged);
}

QList<NS::Ref<FWCRuleDisplayContext>> FWCRulesArranger::arrangeRules(const QList<NS::Ref<FWCRule>>& filtered,
                                                                      const FWCRulePredicate& listed)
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

    // Collection: by custom name, else by process name and path (the order of first appearance). A rule is
    // named by index; a process name is looked up once per path. One context per rule (a rule listed twice
    // has one row, in the first place), with the name and path it sorts by, read here once.
    struct PathRules {
        QString path;
        std::vector<qsizetype> rules;
    };
    struct Process {
        QString name;
        std::vector<PathRules> paths;
        bool grouped = false; // joined a custom name's group
    };
    QStringList customNames; // by first appearance
    std::vector<std::vector<qsizetype>> byCustomName;
    QHash<QString, qsizetype> customSlots, processSlots;
    std::vector<Process> processes;
    // Every path met; a rule without a process path has the null path, which differs from an empty one.
    std::vector<PathSlot> paths;
    QHash<QString, qsizetype> pathSlots;
    qsizetype nullPathSlot = -1;
    customSlots.reserve(rules.size() / 8 + 1);
    pathSlots.reserve(rules.size() / 2 + 1);

    QList<NS::Ref<FWCRuleDisplayContext>> rows;
    rows.reserve(rules.size());
    // What the sort reads of each row is read here, while the row's rule is at hand.
    const auto& descriptors = m_rulesController->sortDescriptors();
    const SortNeeds needs = sortNeedsOf(descriptors);
    FWCRuleDisplayContext::SortPreparation preparation(needs.names, needs.precedence, rules.size());
    std::vector<double> created;
    if (needs.created)
        created.reserve(size_t(rules.size()));
    std::vector<qsizetype> slotOfRow;
    slotOfRow.reserve(size_t(rules.size()));
    std::vector<FWCRuleDisplayContext*> contextOfRule(size_t(rules.size()), nullptr);
    QHash<const FWCRule*, FWCRuleDisplayContext*> contextSlots;
    contextSlots.reserve(rules.size());

    for (qsizetype i = 0; i < rules.size(); ++i) {
        const FWCRule& rule = *rules[i];
        if (listed && !listed(rule))
            continue;
        const QString custom = rule.customRuleName();
        const QString path = rule.processPath(); // empty: any process
        qsizetype slot = path.isNull() ? nullPathSlot : pathSlots.value(path, -1);
        if (slot < 0) {
            slot = qsizetype(paths.size());
            paths.push_back({path});
            if (path.isNull())
                nullPathSlot = slot;
            else
                pathSlots.insert(path, slot);
        }
        FWCRuleDisplayContext*& context = contextSlots[&rule];
        const bool newRow = !context;
        if (newRow) {
            rows << FWCRuleDisplayContext::contextForRule(rules[i]);
            context = rows.back().get();
            slotOfRow.push_back(slot);
            if (needs.created)
                created.push_back(creationDateOf(&rule));
        }
        contextOfRule[size_t(i)] = context;
        if (!custom.isEmpty()) {
            auto customSlot = customSlots.constFind(custom);
            if (customSlot == customSlots.cend()) {
                customSlot = customSlots.insert(custom, qsizetype(byCustomName.size()));
                customNames << custom;
                byCustomName.emplace_back();
            }
            byCustomName[size_t(*customSlot)].push_back(i);
            if (newRow)
                preparation.addRow(rows.back(), custom, path);
            continue;
        }
        PathSlot& place = paths[size_t(slot)];
        if (place.process < 0) {
            const QString name = place.nameOfProcess(); // the rule's process name
            auto process = processSlots.constFind(name);
            if (process == processSlots.cend()) {
                process = processSlots.insert(name, qsizetype(processes.size()));
                processes.push_back({name, {}});
            }
            auto& processPaths = processes[size_t(*process)].paths;
            // Paths that are equal strings share their rules (a null and an empty path among them).
            qsizetype at = qsizetype(processPaths.size());
            if (path.isEmpty())
                for (qsizetype p = 0; p < qsizetype(processPaths.size()); ++p)
                    if (processPaths[size_t(p)].path == path)
                        at = p;
            if (at == qsizetype(processPaths.size()))
                processPaths.push_back({path, {}});
            place.process = *process;
            place.place = at;
        }
        Process& process = processes[size_t(place.process)];
        process.paths[size_t(place.place)].rules.push_back(i);
        if (newRow)
            preparation.addRow(rows.back(), path.isEmpty() ? QStringLiteral("") : process.name, path);
    }
    auto join = [&](const std::vector<qsizetype>& members, const NS::Ref<FWCRuleGroup>& group) {
        for (qsizetype i : members)
            contextOfRule[size_t(i)]->joinRuleGroup(group);
    };
    auto joinEachPath = [&](const Process& process) {
        for (const PathRules& path : process.paths)
            join(path.rules, FWCRuleGroup::ruleGroup());
    };

    for (qsizetype slot = 0; slot < customNames.size(); ++slot) {
        const QString& custom = customNames[slot];
        const auto group = FWCRuleGroup::ruleGroup();
        join(byCustomName[size_t(slot)], group);
        const auto process = processSlots.constFind(custom);
        if (process == processSlots.cend())
            continue;
        Process& named = processes[size_t(*process)];
        if (named.paths.size() == 1)
            join(named.paths.front().rules, group);
        else
            joinEachPath(named);
        named.grouped = true;
    }
    for (const Process& process : processes)
        if (!process.grouped)
            joinEachPath(process);

    if (descriptors.empty())
        return rows;
    preparation.finish();
    // The rows are moved into their order, not copied: a copy would visit every row once more.
    const std::vector<qsizetype> order = sortedRows(rows, descriptors, &preparation, created);
    QList<NS::Ref<FWCRuleDisplayContext>> ordered;
    ordered.reserve(rows.size());
    std::vector<qsizetype> orderedSlots;
    orderedSlots.reserve(order.size());
    for (qsizetype i : order) {
        ordered << std::move(rows[i]);
        orderedSlots.push_back(slotOfRow[size_t(i)]);
    }
    if (descriptors.front() && descriptors.front()->selector() == kComparePrecedence)
        return shownPerProcess(std::move(ordered), orderedSlots, paths);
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
