#include "FWMViewSettingsMenuModel.h"

#include "FWMConnectionsListControlling.h"
#include "FWMDataModel.h"
#include "FWMPredicate.h"

#include "QVLocalizedString.h"
#include "foundation/Format.h"

#include <QHash>

#include <cmath>

namespace {

const QString kSortOption = QStringLiteral("ConnectionsViewSortOption");
const QString kGroupByApp = QStringLiteral("ConnectionsViewGroupByApp");
const QString kDisplayTotals = QStringLiteral("ConnectionsViewDisplayTotals");
const QString kShowLocalnet = QStringLiteral("ConnectionsViewShowLocalnet");
const QString kShowLoopback = QStringLiteral("ConnectionsViewShowLoopback");
const QString kShowLastMinutes = QStringLiteral("ConnectionsviewShowLastMinutes");

int32_t intParameter(FWMDataModel& model, const QString& key, int32_t missing)
{
    const QVariant v = model.parameterForKey(key);
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    return ok ? int32_t(std::clamp<qlonglong>(n, INT32_MIN, INT32_MAX)) : missing;
}

bool boolParameter(FWMDataModel& model, const QString& key, bool missing)
{
    const QVariant v = model.parameterForKey(key);
    return v.isValid() ? v.toBool() : missing;
}

} // namespace

FWMViewSettingsMenuModel FWMViewSettingsMenuModel::fromParameters(FWMDataModel& model)
{
    FWMViewSettingsMenuModel m;
    m.sortOption = intParameter(model, kSortOption, 0);
    m.groupByApp = boolParameter(model, kGroupByApp, true);
    m.displayTotals = boolParameter(model, kDisplayTotals, false);
    m.showLocalnet = boolParameter(model, kShowLocalnet, false);
    m.showLoopback = boolParameter(model, kShowLoopback, false);
    m.ageLimitMinutes = std::max(0, intParameter(model, kShowLastMinutes, 0));
    return m;
}

void FWMViewSettingsMenuModel::storeInParameters(FWMDataModel& model) const
{
    model.setParameter(qint64(sortOption), kSortOption);
    model.setParameter(groupByApp, kGroupByApp);
    model.setParameter(displayTotals, kDisplayTotals);
    model.setParameter(showLocalnet, kShowLocalnet);
    model.setParameter(showLoopback, kShowLoopback);
    model.setParameter(qint64(ageLimitMinutes), kShowLastMinutes);
}

void FWMViewSettingsMenuModel::chooseItemWithTag(int tag)
{
    const int base = tag - tag % 10000;
    const int n = tag % 10000;
    switch (base) {
    case 10000:
        sortOption = n;
        break;
    case 20000:
        groupByApp = !groupByApp;
        break;
    case 30000:
        displayTotals = !displayTotals;
        break;
    case 40000:
        showLocalnet = !showLocalnet;
        break;
    case 50000:
        showLoopback = !showLoopback;
        break;
    case 60000:
        ageLimitMinutes = n;
        break;
    default:
        return;
    }
    // Totals always follow the sort order.
    displayTotals = sortOption == 1;
}

std::optional<bool> FWMViewSettingsMenuModel::isItemChecked(int tag) const
{
    if (tag < 10000 || tag >= 70000)
        return std::nullopt;
    const int n = tag % 10000;
    switch (tag - n) {
    case 10000:
        return sortOption == n;
    case 20000:
        return (n != 0) == groupByApp;
    case 30000:
        return (n != 0) == displayTotals;
    case 40000:
        return (n != 0) == showLocalnet;
    case 50000:
        return (n != 0) == showLoopback;
    case 60000:
        return ageLimitMinutes == n;
    default:
        return std::nullopt;
    }
}

namespace {

void addSearchStrings(FWMPredicate& predicate, const FWMParsedSearch& search)
{
    for (const auto& [token, value] : search)
        predicate.addSearchString(value, FWMSearchTokens::scopeForToken(token));
}

} // namespace

FWMViewSettingsMenuModel FWMViewSettingsMenuModel::obtain(const FWMConnectionsListControlling& list,
                                                          const FWMDataModel& model)
{
    FWMViewSettingsMenuModel m;
    m.sortOption = list.sortOption();
    m.groupByApp = !list.useFlatList();
    m.displayTotals = list.displayMode() == 1;
    const NS::Ref<FWMPredicate> filter = model.filter();
    m.showLocalnet = !(filter && filter->excludeLocalnet());
    m.showLoopback = !(filter && filter->excludeLoopback());
    const NS::Ref<FWMPredicate> listFilter = list.filter();
    m.ageLimitMinutes = listFilter ? int32_t(std::lround(listFilter->maxAge() / 60)) : 0;
    return m;
}

void FWMViewSettingsMenuModel::apply(FWMConnectionsListControlling& list, FWMDataModel& model,
                                     const FWMParsedSearch& search) const
{
    const FWMViewSettingsMenuModel present = obtain(list, model);
    list.setSortOption(sortOption);
    list.setUseFlatList(!groupByApp);
    list.setDisplayMode(displayTotals ? 1 : 0);
    bool changed = false;
    if (showLocalnet != present.showLocalnet || showLoopback != present.showLoopback) {
        auto filter = NS::make<FWMPredicate>();
        filter->setExcludeLocalnet(!showLocalnet);
        filter->setExcludeLoopback(!showLoopback);
        addSearchStrings(*filter, search);
        model.setFilter(filter);
        changed = true;
    }
    if (ageLimitMinutes != present.ageLimitMinutes) {
        if (ageLimitMinutes > 0) {
            auto filter = NS::make<FWMPredicate>();
            filter->setMaxAge(double(ageLimitMinutes) * 60);
            list.setFilter(filter);
        } else {
            list.setFilter(nullptr);
        }
        changed = true;
    }
    if (changed)
        list.updateSort();
    storeInParameters(model);
}

QString FWMViewSettingsMenuModel::emptyListText(bool searching, bool snapshot) const
{
    const auto localized = [](const QString& key) { return QVLocalizedStringFromTable(key, QStringLiteral("ConnectionsWindow")); };
    // The filters below hide lines from a search too: a search for a host of the local network finds nothing
    // while its connections are hidden.
    QStringList text{searching  ? localized(QStringLiteral("No connection matches the search."))
                     : snapshot ? localized(QStringLiteral("The snapshot holds no connection to show."))
                                : localized(QStringLiteral("No connections to show."))};
    if (!showLocalnet)
        text << localized(QStringLiteral("Connections within the local network are hidden: “Show Local Network Connections” in the view settings shows them."));
    if (ageLimitMinutes > 0)
        text << NS::format(localized(QStringLiteral("Only connections of the last %@ minutes are shown.")), QString::number(ageLimitMinutes));
    return text.join(QLatin1Char(' '));
}

namespace FWMSearch {

void apply(FWMConnectionsListControlling& list, FWMDataModel& model, const QString& text, const FWMParsedSearch& search)
{
    const NS::Ref<FWMPredicate> present = model.filter();
    NS::Ref<FWMPredicate> filter = present ? std::static_pointer_cast<FWMPredicate>(present->mutableCopy())
                                           : NS::make<FWMPredicate>();
    filter->resetSearchStrings();
    addSearchStrings(*filter, search);
    model.setFilter(filter);
    list.updateSort();
    model.setParameter(text, QStringLiteral("ConnectionsWindowSearchString"));
}

} // namespace FWMSearch

namespace FWMSearchTokens {

namespace {
const QList<QPair<QString, int32_t>>& table()
{
    static const QList<QPair<QString, int32_t>> t{{QStringLiteral("process"), 1}, {QStringLiteral("host"), 2},
                                                  {QStringLiteral("ip"), 3},      {QStringLiteral("protocol"), 4},
                                                  {QStringLiteral("port"), 5},    {QStringLiteral("status"), 6}};
    return t;
}
} // namespace

int32_t scopeForToken(const QString& token)
{
    const QString lower = token.toLower();
    for (const auto& [word, scope] : table())
        if (word == lower)
            return scope;
    return 0;
}

QStringList tokenWords()
{
    QStringList words;
    for (const auto& entry : table())
        words << entry.first;
    return words;
}

QString textAfterChoosingMenuString(const QString& present, const QString& chosen)
{
    if (!chosen.endsWith(QLatin1Char(':')))
        return chosen;
    const qsizetype colon = present.indexOf(QLatin1Char(':'));
    return chosen + (colon < 0 ? present : present.mid(colon + 1));
}

std::optional<QString> textAfterAppending(const QString& present, const QString& token)
{
    if (present.contains(token))
        return std::nullopt;
    if (present.isEmpty())
        return token;
    return QStringLiteral("%1 %2").arg(present, token);
}

} // namespace FWMSearchTokens
