#include "FWCRuleDisplayContext.h"
#include "FWCSortRanks.h"

#include "FWCCoreRuleProxy.h"
#include "FWCDestination.h"
#include "FWCProcessNaming.h"

#include "appkit/Color.h"
#include "appkit/Image.h"

#include <QCollator>
#include <QHash>
#include <algorithm>
#include <functional>

NS_DEFINE_CLASS(FWCRuleDisplayContext, 0)

namespace {

int sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// A fixed order of distinct objects for the life of both.
int compareIdentities(const void* a, const void* b)
{
    if (a == b)
        return 0;
    return std::less<const void*>()(a, b) ? -1 : 1;
}

QCollator& nameCollator()
{
    thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

// Both absent, or one present: decided (the present one first); both present: nullopt.
std::optional<int> presentFirst(bool mine, bool theirs)
{
    if (mine && theirs)
        return std::nullopt;
    if (mine == theirs)
        return 0;
    return mine ? -1 : 1;
}

NS::Ref<FWCDestination> destinationOf(const FWCRule& rule)
{
    return std::dynamic_pointer_cast<FWCDestination>(rule.destination());
}

} // namespace

int FWCLocalizedCaseInsensitiveCompare(const QString& a, const QString& b)
{
    return sign(nameCollator().compare(a, b));
}

NS::Ref<FWCRuleDisplayContext> FWCRuleDisplayContext::contextForRule(const NS::Ref<FWCRule>& rule)
{
    return NS::make<FWCRuleDisplayContext>(rule);
}

void FWCRuleDisplayContext::joinRuleGroup(const NS::Ref<FWCRuleGroup>& group)
{
    if (!m_group)
        m_group = group;
    if (m_group)
        m_group->appendRuleToGroup(m_rule);
}

NS::Ref<NS::Image> FWCRuleDisplayContext::smallApplicationIcon() const { return m_group ? m_group->icon() : nullptr; }

NS::Ref<NS::Color> FWCRuleDisplayContext::tableRowBackgroundColor() const
{
    const QList<NS::Ref<NS::Color>> colors = NS::Color::controlAlternatingRowBackgroundColors();
    if (colors.isEmpty())
        return nullptr;
    return colors.at(qsizetype(m_backgroundColorIndex % quint64(colors.size())));
}

QVariant FWCRuleDisplayContext::valueForKey(const QString& key) const
{
    if (key == QLatin1String("sortByPrecedenceDisplayContext") || key == QLatin1String("sortByNameDisplayContext"))
        return NS::wrap(std::const_pointer_cast<NS::Object>(self()));
    if (key == QLatin1String("rule"))
        return NS::wrap(m_rule);
    return m_rule ? m_rule->valueForKey(key) : QVariant();
}

QString FWCRuleDisplayContext::displayNameOfRule(const FWCRule& rule)
{
    const QString custom = rule.customRuleName();
    if (!custom.isEmpty())
        return custom;
    if (!rule.processPath().isEmpty())
        return rule.processName();
    return QStringLiteral("");
}

int FWCRuleDisplayContext::compareNames(const FWCRule& a, const FWCRule& b)
{
    if (const int byName = FWCLocalizedCaseInsensitiveCompare(displayNameOfRule(a), displayNameOfRule(b)))
        return byName;
    // Compared both ways alike: a rule without a process path reads as the empty path.
    return sign(a.processPath().compare(b.processPath()));
}

struct FWCRuleDisplayContext::NameKey {
    QCollatorSortKey name;
    QString path;
};

struct FWCRuleDisplayContext::SortTable {
    struct Row {
        // Orders as compareRowNames: the rank of the case-folded name's sort key among the rows' names, then
        // the rank of the process path among their paths.
        quint64 nameRank = 0;
        std::optional<FWRule::PriorityView> view; // none: not a core rule's proxy
        // The row as it was when the preparation finished (read only by the preparation's own comparisons,
        // while the rows it was given live).
        const FWCRuleDisplayContext* context = nullptr;
        const FWCRuleGroup* group = nullptr;
        bool hasRule = false;
    };
    bool names = false;
    bool precedence = false;
    std::vector<Row> rows;
};

const FWCRuleDisplayContext::SortTable* FWCRuleDisplayContext::sharedSortTable(const FWCRuleDisplayContext& other) const
{
    return m_sortTable && m_sortTable == other.m_sortTable ? m_sortTable.get() : nullptr;
}

struct FWCRuleDisplayContext::SortPreparation::State {
    // Each distinct name and path is ranked once (a process name is looked up once per path), rather than
    // compared again at every comparison of two rows.
    struct PathSlot {
        quint32 path;
        qint64 processName = -1; // the name slot of the path's process name, once looked up
    };
    std::shared_ptr<SortTable> table = std::make_shared<SortTable>();
    std::vector<FWCRuleDisplayContext*> rows;
    QHash<QString, quint32> nameSlots;
    QHash<QString, PathSlot> pathSlots;
    std::vector<QCollatorSortKey> nameKeys;
    std::vector<QString> paths;
    std::vector<std::pair<quint32, quint32>> rowSlots; // each row's name and path slot

    quint32 nameSlot(const QString& name)
    {
        auto slot = nameSlots.constFind(name);
        if (slot == nameSlots.cend()) {
            slot = nameSlots.insert(name, quint32(nameKeys.size()));
            nameKeys.push_back(nameCollator().sortKey(name.toCaseFolded()));
        }
        return *slot;
    }
    // name and path: nullptr to read them from the rule.
    void addRow(FWCRuleDisplayContext* row, const QString* name, const QString* path)
    {
        rows.push_back(row);
        SortTable::Row& entry = table->rows.emplace_back();
        auto& rowSlot = rowSlots.emplace_back(0, 0);
        const FWCRule* rule = row ? row->m_rule.get() : nullptr;
        if (!rule)
            return;
        if (table->names) {
            const QString rulePath = path ? QString() : rule->processPath();
            const QString& processPath = path ? *path : rulePath;
            auto pathSlot = pathSlots.find(processPath);
            if (pathSlot == pathSlots.end()) {
                pathSlot = pathSlots.insert(processPath, {quint32(paths.size())});
                paths.push_back(processPath);
            }
            if (name) {
                rowSlot.first = nameSlot(*name);
            } else if (const QString custom = rule->customRuleName(); !custom.isEmpty()) {
                rowSlot.first = nameSlot(custom);
            } else if (processPath.isEmpty()) {
                rowSlot.first = nameSlot(QStringLiteral(""));
            } else {
                if (pathSlot->processName < 0)
                    pathSlot->processName = nameSlot(FWCProcessDisplayNameForPath(processPath)); // the process name
                rowSlot.first = quint32(pathSlot->processName);
            }
            rowSlot.second = pathSlot->path;
        }
        if (table->precedence)
            if (const auto* proxy = dynamic_cast<const FWCCoreRuleProxy*>(rule))
                if (const FWRuleRef core = proxy->coreRule())
                    entry.view = core->priorityView();
    }
    void finish()
    {
        if (table->names) {
            const auto nameRanks = FWCRanksOf(nameKeys, [](const QCollatorSortKey& a, const QCollatorSortKey& b) { return a.compare(b) < 0; });
            const auto pathRanks = FWCRanksOf(paths, [](const QString& a, const QString& b) { return a.compare(b) < 0; });
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i] && rows[i]->m_rule)
                    table->rows[i].nameRank = quint64(nameRanks[rowSlots[i].first]) << 32 | pathRanks[rowSlots[i].second];
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i])
                continue;
            rows[i]->m_sortTable = table;
            rows[i]->m_sortIndex = quint32(i);
            table->rows[i].context = rows[i];
            table->rows[i].group = rows[i]->m_group.get();
            table->rows[i].hasRule = bool(rows[i]->m_rule);
        }
    }
    // comparePrecedence of two distinct rows with rules, from their views; nullopt where a view is missing.
    std::optional<int> comparePrecedence(const SortTable::Row& a, const SortTable::Row& b) const
    {
        if (!table->precedence || !a.view || !b.view)
            return std::nullopt;
        return -sign(FWRule::comparePriorityViews(*a.view, *b.view));
    }
    int compare(Comparator compare, qsizetype i, qsizetype j) const
    {
        const SortTable::Row &a = table->rows[size_t(i)], &b = table->rows[size_t(j)];
        // Rows without a rule, or a row compared with itself, as the rows tell it.
        if (a.context && b.context && a.context != b.context && a.hasRule && b.hasRule) {
            if (compare == &FWCRuleDisplayContext::comparePrecedence) {
                if (const auto byPrecedence = comparePrecedence(a, b))
                    return *byPrecedence;
            } else if (compare == &FWCRuleDisplayContext::compareNameAndPrecedence && table->names) {
                if (a.nameRank != b.nameRank)
                    return a.nameRank < b.nameRank ? -1 : 1;
                if (a.group != b.group)
                    return compareIdentities(a.group, b.group);
                if (const auto byPrecedence = comparePrecedence(a, b))
                    return *byPrecedence;
            }
        }
        return (rows[size_t(i)]->*compare)(rows[size_t(j)]);
    }
};

FWCRuleDisplayContext::SortPreparation::SortPreparation(bool names, bool precedence, qsizetype expectedRows)
    : d(std::make_unique<State>())
{
    d->table->names = names;
    d->table->precedence = precedence;
    d->rows.reserve(size_t(expectedRows));
    d->table->rows.reserve(size_t(expectedRows));
    d->rowSlots.reserve(size_t(expectedRows));
}

FWCRuleDisplayContext::SortPreparation::~SortPreparation() = default;

void FWCRuleDisplayContext::SortPreparation::addRow(const NS::Ref<FWCRuleDisplayContext>& row)
{
    d->addRow(row.get(), nullptr, nullptr);
}

void FWCRuleDisplayContext::SortPreparation::addRow(const NS::Ref<FWCRuleDisplayContext>& row, const QString& name,
                                                    const QString& path)
{
    d->addRow(row.get(), &name, &path);
}

void FWCRuleDisplayContext::SortPreparation::finish() { d->finish(); }

int FWCRuleDisplayContext::SortPreparation::compare(Comparator compare, qsizetype i, qsizetype j) const
{
    return d->compare(compare, i, j);
}

void FWCRuleDisplayContext::prepareRowsForSorting(const QList<NS::Ref<FWCRuleDisplayContext>>& rows, bool names,
                                                  bool precedence)
{
    SortPreparation preparation(names, precedence, rows.size());
    for (const auto& row : rows)
        preparation.addRow(row);
    preparation.finish();
}

const FWCRuleDisplayContext::NameKey& FWCRuleDisplayContext::nameKey() const
{
    // Sort keys ignore the collator's case setting in some locales (the C locale among them): the name is
    // case-folded first, so the order is the same as the collator's own case-insensitive comparison.
    if (!m_nameKey)
        m_nameKey = std::make_shared<const NameKey>(
            NameKey{nameCollator().sortKey(displayNameOfRule(*m_rule).toCaseFolded()), m_rule->processPath()});
    return *m_nameKey;
}

int FWCRuleDisplayContext::compareRowNames(const FWCRuleDisplayContext& other) const
{
    if (const SortTable* table = sharedSortTable(other); table && table->names) {
        const quint64 mine = table->rows[m_sortIndex].nameRank, theirs = table->rows[other.m_sortIndex].nameRank;
        return mine == theirs ? 0 : (mine < theirs ? -1 : 1);
    }
    const NameKey &mine = nameKey(), &theirs = other.nameKey();
    if (const int byName = sign(mine.name.compare(theirs.name)))
        return byName;
    return sign(mine.path.compare(theirs.path));
}

std::optional<int> FWCRuleDisplayContext::orderWithoutRules(const FWCRuleDisplayContext* other) const
{
    if (other == this)
        return 0;
    if (!other)
        return -1;
    if (const auto decided = presentFirst(bool(m_rule), bool(other->m_rule)))
        return *decided ? *decided : compareIdentities(this, other);
    return std::nullopt;
}

int FWCRuleDisplayContext::compareNameAndPrecedence(const FWCRuleDisplayContext* other) const
{
    if (const auto decided = orderWithoutRules(other))
        return *decided;
    if (const int byName = compareRowNames(*other))
        return byName;
    if (m_group == other->m_group)
        return comparePrecedence(other);
    // Rows of different groups under one name stay together, group by group.
    return compareIdentities(m_group.get(), other->m_group.get());
}

int FWCRuleDisplayContext::compareNameAndDestination(const FWCRuleDisplayContext* other) const
{
    if (const auto decided = orderWithoutRules(other))
        return *decided;
    if (const int byName = compareRowNames(*other))
        return byName;
    return compareDestination(other);
}

struct FWCRuleDisplayContext::PrecedenceKey {
    std::optional<FWRule::PriorityView> view; // none: not a core rule's proxy
};

const FWCRuleDisplayContext::PrecedenceKey* FWCRuleDisplayContext::precedenceKey() const
{
    if (!m_precedenceKey) {
        PrecedenceKey key;
        if (const auto* proxy = dynamic_cast<const FWCCoreRuleProxy*>(m_rule.get()))
            if (const FWRuleRef core = proxy->coreRule())
                key.view = core->priorityView();
        m_precedenceKey = std::make_shared<const PrecedenceKey>(std::move(key));
    }
    return m_precedenceKey->view ? m_precedenceKey.get() : nullptr;
}

int FWCRuleDisplayContext::comparePrecedence(const FWCRuleDisplayContext* other) const
{
    if (const auto decided = orderWithoutRules(other))
        return *decided;
    // The rule that takes precedence first. Two core rules compare the views each row read once, as their
    // own comparison would read them at every call.
    const FWRule::PriorityView *mine = nullptr, *theirs = nullptr;
    if (const SortTable* table = sharedSortTable(*other); table && table->precedence) {
        const auto& view = table->rows[m_sortIndex].view;
        const auto& otherView = table->rows[other->m_sortIndex].view;
        mine = view ? &*view : nullptr;
        theirs = mine && otherView ? &*otherView : nullptr;
    } else if (const PrecedenceKey* key = precedenceKey()) {
        mine = &*key->view;
        const PrecedenceKey* otherKey = other->precedenceKey();
        theirs = otherKey ? &*otherKey->view : nullptr;
    }
    if (mine && theirs)
        return -sign(FWRule::comparePriorityViews(*mine, *theirs));
    return -sign(m_rule->comparePrecedence(other->m_rule.get()));
}

int FWCRuleDisplayContext::compareDestination(const FWCRuleDisplayContext* other) const
{
    if (const auto decided = orderWithoutRules(other))
        return *decided;
    const NS::Ref<FWCDestination> mine = destinationOf(*m_rule), theirs = destinationOf(*other->m_rule);
    const auto byPresence = presentFirst(bool(mine), bool(theirs));
    if (byPresence && *byPresence)
        return *byPresence;
    if (mine && theirs) {
        if (mine->type() != theirs->type())
            return mine->type() < theirs->type() ? -1 : 1;
        const QString a = mine->argument(), b = theirs->argument();
        const auto byArgument = presentFirst(!a.isNull(), !b.isNull());
        if (byArgument && *byArgument)
            return *byArgument;
        if (!byArgument)
            if (const int literal = sign(a.compare(b)))
                return literal;
    }
    const NS::Range p = m_rule->portRange(), q = other->m_rule->portRange();
    if (p.location != q.location)
        return p.location < q.location ? -1 : 1;
    if (p.length != q.length)
        return p.length < q.length ? -1 : 1;
    if (const int byRule = compareIdentities(m_rule.get(), other->m_rule.get()))
        return byRule;
    // Two rows of one rule.
    return compareIdentities(this, other);
}
