#include "FWMConnectionsViewController.h"

#include "FWMConnectionSet.h"
#include "FWMDataModel.h"
#include "FWMProcessGroup.h"
#include "FWMRunLoopPerformer.h"
#include "FWMSummaryConnection.h"
#include "FWMSummaryConnectionController.h"
#include "FWMTrafficDump.h"

#include "appkit/Menu.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/NotificationCenter.h"

#include <algorithm>
#include <unordered_set>

NS_DEFINE_CLASS(FWMConnectionsViewController, 0)
NS_PROPERTIES(FWMConnectionsViewController, NS::toOne("selection", &FWMConnectionsViewController::selection))

namespace {

NS::Ref<FWMSummaryConnection> listAsSummary(NS::Object* object)
{
    auto* summary = dynamic_cast<FWMSummaryConnection*>(object);
    return summary ? std::static_pointer_cast<FWMSummaryConnection>(summary->self()) : nullptr;
}

std::vector<const FWMConnectionSorting*> listSortingArray(const std::vector<NS::Ref<FWMSummaryConnectionController>>& groups)
{
    std::vector<const FWMConnectionSorting*> array;
    array.reserve(groups.size());
    for (const auto& g : groups)
        array.push_back(g.get());
    return array;
}

} // namespace

FWMConnectionsViewController::FWMConnectionsViewController()
{
    NS::NotificationCenter::defaultCenter().addObserver(this, FWMTrafficDumpActiveDumpsArrayChangedNotification, nullptr,
                                                        [this](const NS::Notification&) { forceUpdateOfAllLines(); });
}

FWMConnectionsViewController::~FWMConnectionsViewController()
{
    if (m_pollingForAge)
        FWMUnregisterForPolling(this);
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_view) {
        m_view->removeObserver(this, QStringLiteral("selection"));
        m_view->setController(nullptr);
    }
    for (const auto& [summary, ref] : m_suppressedSummaries)
        summary->fwmRemoveObserver(this);
    stopObservingAppSummaries();
    for (const auto& group : m_summaryControllers)
        group->invalidate();
    if (m_expensiveUpdateIsScheduled && m_view)
        m_view->commitTransaction();
}

void FWMConnectionsViewController::setView(const NS::Ref<FWMConnectionsView>& view)
{
    if (m_view) {
        m_view->removeObserver(this, QStringLiteral("selection"));
        m_view->setController(nullptr);
    }
    m_view = view;
    if (m_view) {
        m_view->setController(this);
        m_view->addObserver(this, QStringLiteral("selection"));
    }
}

void FWMConnectionsViewController::observeValueForKeyPath(const QString& keyPath, NS::Object* object,
                                                          const QVariantMap&, void*)
{
    if (object == m_view.get() && keyPath == QLatin1String("selection"))
        updateSelection();
}

void FWMConnectionsViewController::setDataModel(const NS::Ref<FWMDataModel>& model)
{
    if (m_dataModel)
        NS::Exception::raise(NS::InternalInconsistencyException,
                             QStringLiteral("FWMConnectionsViewController: data model already set"));
    m_dataModel = model;
    reloadFromModel();
}

void FWMConnectionsViewController::setSortOption(int32_t option)
{
    if (option == m_sortOption)
        return;
    m_sortOption = option;
    for (const auto& group : m_summaryControllers)
        group->updateSort();
    updateSort();
}

void FWMConnectionsViewController::setUseFlatList(bool flat)
{
    if (flat == m_useFlatList)
        return;
    m_useFlatList = flat;
    reloadFromModel();
}

int32_t FWMConnectionsViewController::displayMode() const { return m_view ? m_view->displayMode() : 0; }

void FWMConnectionsViewController::setDisplayMode(int32_t mode)
{
    if (m_view)
        m_view->setDisplayMode(int8_t(mode));
}

void FWMConnectionsViewController::setFilter(const NS::Ref<FWMPredicate>& filter)
{
    NS::Ref<FWMPredicate> copy;
    if (filter)
        copy = std::static_pointer_cast<FWMPredicate>(filter->mutableCopy());
    else if (m_focusTimeRange.length != 0)
        copy = NS::make<FWMPredicate>();
    if (copy) {
        copy->setFocusTimeRange(m_focusTimeRange);
        copy->makeImmutable();
    }
    m_filter = copy;
    const bool aging = copy && copy->maxAge() != 0;
    if (aging != m_pollingForAge) {
        if (aging)
            FWMRegisterForPolling(this);
        else
            FWMUnregisterForPolling(this);
        m_pollingForAge = aging;
    }
    reloadFromModel();
}

void FWMConnectionsViewController::poll(const NS::Date& date)
{
    if (!m_filter || m_filter->maxAge() == 0 || !m_filter->oldestObjectEvaluated())
        return;
    if (date.timeIntervalSinceDate(*m_filter->oldestObjectEvaluated()) >= m_filter->maxAge())
        predicateNeedsRecompute();
}

void FWMConnectionsViewController::setFocusTimeRange(FWMPredicate::Range range)
{
    if (range.location == m_focusTimeRange.location && range.length == m_focusTimeRange.length)
        return;
    m_focusTimeRange = range;
    NS::Weak<FWMConnectionsViewController> weak = std::static_pointer_cast<FWMConnectionsViewController>(self());
    FWMPerformAfterRunLoop(self(), "_updateFilterFromFocusTimeRange", nullptr, [weak] {
        if (auto controller = weak.lock())
            controller->updateFilterFromFocusTimeRange();
    }, true);
}

void FWMConnectionsViewController::setFocusTimeRange(NS::Range range)
{
    setFocusTimeRange(FWMPredicate::Range{range.location, range.length});
}

void FWMConnectionsViewController::updateFilterFromFocusTimeRange() { setFilter(m_filter); }

void FWMConnectionsViewController::predicateNeedsRecompute()
{
    if (m_filter)
        m_filter->setOldestObjectEvaluated(std::nullopt);
    reloadFromModel();
}

bool FWMConnectionsViewController::flatModeNow() const
{
    return m_summaryControllers.size() == 1 && !m_summaryControllers.front()->modelObject();
}

NS::Ref<FWMSummaryConnectionController> FWMConnectionsViewController::makeGroup(const NS::Ref<FWMSummaryConnection>& summary)
{
    auto group = NS::make<FWMSummaryConnectionController>(summary, this);
    group->start();
    return group;
}

void FWMConnectionsViewController::dropGroup(size_t index)
{
    auto group = m_summaryControllers[index];
    group->invalidate();
    m_summaryControllers.erase(m_summaryControllers.begin() + qsizetype(index));
    m_controllersNeedingReload.erase(std::remove(m_controllersNeedingReload.begin(), m_controllersNeedingReload.end(), group),
                                     m_controllersNeedingReload.end());
}

void FWMConnectionsViewController::stopObservingAppSummaries()
{
    if (m_observedAppSummaries) {
        m_observedAppSummaries->fwmRemoveObserver(this);
        m_observedAppSummaries = nullptr;
    }
}

void FWMConnectionsViewController::reloadFromModel()
{
    if (!m_dataModel)
        return;
    if (m_view)
        m_view->beginTransaction();
    const bool flatNow = flatModeNow();
    const bool modeChanges = flatNow != m_useFlatList || m_summaryControllers.empty();
    // The first fill and a change of mode are not animated.
    if (modeChanges && m_view)
        m_view->disableAnimations();
    if (flatNow != m_useFlatList || m_summaryControllers.empty()) {
        for (const auto& group : m_summaryControllers)
            group->invalidate();
        m_summaryControllers.clear();
        m_controllersNeedingReload.clear();
        if (m_useFlatList) {
            auto group = makeGroup(nullptr);
            m_summaryControllers.push_back(group);
            group->setLineIndexBase(0);
        }
    }
    for (const auto& [summary, ref] : m_suppressedSummaries)
        summary->fwmRemoveObserver(this);
    m_suppressedSummaries.clear();
    m_dataModel->appSummaryConnections()->performExpensiveUpdates();
    stopObservingAppSummaries();
    if (m_useFlatList) {
        m_summaryControllers.front()->reloadFromModel();
    } else {
        m_dataModel->appSummaryConnections()->fwmAddObserver(this);
        m_observedAppSummaries = m_dataModel->appSummaryConnections();
        std::unordered_map<FWMSummaryConnection*, NS::Ref<FWMSummaryConnection>> remaining;
        std::vector<FWMSummaryConnection*> order;
        for (const auto& c : m_dataModel->appSummaryConnections()->connections())
            if (auto summary = listAsSummary(c.get())) {
                remaining.emplace(summary.get(), summary);
                order.push_back(summary.get());
            }
        for (size_t i = 0; i < m_summaryControllers.size();) {
            FWMSummaryConnection* summary = m_summaryControllers[i]->modelObject().get();
            if (!remaining.count(summary) || (m_filter && !m_filter->evaluateWithObject(summary))) {
                dropGroup(i);
                continue;
            }
            remaining.erase(summary);
            ++i;
        }
        for (FWMSummaryConnection* summary : order)
            if (auto found = remaining.find(summary); found != remaining.end())
                summaryAdded(found->second);
        const auto groups = m_summaryControllers;
        for (const auto& group : groups)
            group->reloadFromModel();
    }
    updateSelection();
    recomputeMaxSummaryTotalAmountNow();
    renumber();
    if (modeChanges && m_view)
        m_view->enableAnimations();
    performExpensiveUpdates();
    if (m_view)
        m_view->commitTransaction();
}

void FWMConnectionsViewController::summaryAdded(const NS::Ref<FWMSummaryConnection>& summary)
{
    if (m_filter && !m_filter->evaluateWithObject(summary.get())) {
        if (m_suppressedSummaries.emplace(summary.get(), summary).second)
            summary->fwmAddObserver(this);
        return;
    }
    if (summary->totalTrafficSummary() > m_maxSummaryTotalAmount)
        setMaxSummaryTotalAmount(summary->totalTrafficSummary());
    const qsizetype at = FWMInsertionIndexForConnection(listSortingArray(m_summaryControllers), *summary, m_sortOption);
    auto group = makeGroup(summary);
    m_summaryControllers.insert(m_summaryControllers.begin() + at, group);
    group->setSummaryFullScaleAmount(m_summaryFullScaleAmount);
    m_controllersNeedingReload.push_back(group);
    scheduleExpensiveUpdates();
}

void FWMConnectionsViewController::summaryRemoved(FWMSummaryConnection* summary)
{
    if (auto found = m_suppressedSummaries.find(summary); found != m_suppressedSummaries.end()) {
        summary->fwmRemoveObserver(this);
        m_suppressedSummaries.erase(found);
        return;
    }
    for (size_t i = 0; i < m_summaryControllers.size(); ++i)
        if (m_summaryControllers[i]->modelObject().get() == summary) {
            m_needRecomputeMaxSummaryTotalAmount = true;
            scheduleExpensiveUpdates();
            dropGroup(i);
            return;
        }
}

void FWMConnectionsViewController::fwmObservedObject(FWMModelObject* object, const void* change)
{
    const auto* record = static_cast<const FWMChangeRecord*>(change);
    if (m_dataModel && object == m_dataModel->appSummaryConnections().get()) {
        if (m_useFlatList)
            return;
        auto summary = listAsSummary(record->object);
        if (!summary)
            return;
        if (record->type != 0) {
            summaryAdded(summary);
            if (!m_selection)
                updateSelection();
        } else {
            summaryRemoved(summary.get());
            updateSelection();
        }
        return;
    }
    auto* summary = dynamic_cast<FWMSummaryConnection*>(object);
    if (!summary || !m_suppressedSummaries.count(summary))
        return;
    // A rejected application is watched only for the activity that could make it pass.
    if (record->type == FWMChangeLastConnectChangeDate || record->type == FWMChangeLastBlockedDate ||
        record->type == FWMChangeLastPacketDates) {
        NS::Ref<FWMSummaryConnection> ref = m_suppressedSummaries[summary];
        m_suppressedSummaries.erase(summary);
        summary->fwmRemoveObserver(this);
        summaryAdded(ref);
    }
}

void FWMConnectionsViewController::updateSort()
{
    std::stable_sort(m_summaryControllers.begin(), m_summaryControllers.end(), [this](const auto& a, const auto& b) {
        return FWMCompareConnections(*a, *b, m_sortOption) < 0;
    });
    renumber();
}

void FWMConnectionsViewController::updateSortForSummaryLine(FWMSummaryConnectionController* group)
{
    if (!group)
        return;
    if (group->totalTrafficSummary() > m_maxSummaryTotalAmount)
        setMaxSummaryTotalAmount(group->totalTrafficSummary());
    qsizetype current = 0;
    const qsizetype result = FWMInsertionIndexForConnection(listSortingArray(m_summaryControllers), *group, m_sortOption, &current);
    if (current < 0 || result == current)
        return;
    auto ref = m_summaryControllers[size_t(current)];
    m_summaryControllers.erase(m_summaryControllers.begin() + current);
    m_summaryControllers.insert(m_summaryControllers.begin() + (current < result ? result - 1 : result), ref);
    renumber();
}

void FWMConnectionsViewController::renumber()
{
    int32_t base = 0;
    for (const auto& group : m_summaryControllers) {
        group->setLineIndexBase(base);
        base += group->lineCount();
    }
}

void FWMConnectionsViewController::scheduleExpensiveUpdates()
{
    if (m_expensiveUpdateIsScheduled)
        return;
    m_expensiveUpdateIsScheduled = true;
    if (m_view)
        m_view->beginTransaction();
    NS::Weak<FWMConnectionsViewController> weak = std::static_pointer_cast<FWMConnectionsViewController>(self());
    FWMPerformAfterRunLoop(self(), "_performExpensiveUpdates", nullptr, [weak] {
        if (auto controller = weak.lock())
            controller->performExpensiveUpdates();
    }, false);
}

void FWMConnectionsViewController::performExpensiveUpdates()
{
    if (!m_expensiveUpdateIsScheduled)
        return;
    m_expensiveUpdateIsScheduled = false;
    renumber();
    const auto pending = std::move(m_controllersNeedingReload);
    m_controllersNeedingReload.clear();
    for (const auto& group : pending)
        if (!group->isInvalidated())
            group->reloadFromModel();
    if (m_needRecomputeMaxSummaryTotalAmount) {
        m_needRecomputeMaxSummaryTotalAmount = false;
        recomputeMaxSummaryTotalAmountNow();
    }
    if (m_view)
        m_view->commitTransaction();
}

void FWMConnectionsViewController::recomputeMaxSummaryTotalAmount()
{
    NS::Weak<FWMConnectionsViewController> weak = std::static_pointer_cast<FWMConnectionsViewController>(self());
    FWMPerformAfterRunLoop(self(), "_recomputeMaxSummaryTotalAmount", nullptr, [weak] {
        if (auto controller = weak.lock())
            controller->recomputeMaxSummaryTotalAmountNow();
    }, true);
}

void FWMConnectionsViewController::recomputeMaxSummaryTotalAmountNow()
{
    int64_t largest = 0;
    for (const auto& group : m_summaryControllers)
        largest = std::max(largest, group->totalTrafficSummary());
    setMaxSummaryTotalAmount(largest);
}

void FWMConnectionsViewController::setMaxSummaryTotalAmount(int64_t amount)
{
    if (amount == m_maxSummaryTotalAmount)
        return;
    m_maxSummaryTotalAmount = amount;
    const double a = double(amount), F = m_summaryFullScaleAmount;
    if (!(F > 1.25 * a || a > 0.95 * F))
        return;
    m_summaryFullScaleAmount = float(1.2 * a);
    for (const auto& group : m_summaryControllers)
        group->setSummaryFullScaleAmount(m_summaryFullScaleAmount);
}

void FWMConnectionsViewController::forceUpdateOfAllLines()
{
    for (const auto& group : m_summaryControllers)
        group->updateAllLines();
    if (m_view)
        m_view->setNeedsDisplay(true);
}

FWMSummaryConnectionController* FWMConnectionsViewController::summaryControllerForLine(FWMConnectionLine* line) const
{
    if (!line)
        return nullptr;
    if (m_summaryControllers.size() == 1)
        return m_summaryControllers.front().get();
    FWMSummaryConnection* object = line->modelObject().get();
    if (!object || !m_dataModel)
        return nullptr;
    FWMConnectionSet* apps = m_dataModel->appSummaryConnections().get();
    if (FWMConnectionSet* set = object->connectionSet()) {
        NS::Ref<FWMConnection> app;
        if (set != apps)
            app = apps->connectionMatchingPrototype(object);
        FWMConnection* wanted = set != apps ? app.get() : object;
        for (const auto& group : m_summaryControllers)
            if (group->modelObject().get() == wanted)
                return group.get();
        return nullptr;
    }
    for (const auto& group : m_summaryControllers)
        if (group->hiddenItemsSummary().get() == object)
            return group.get();
    return nullptr;
}

NS::Ref<NS::Menu> FWMConnectionsViewController::userEvent(const NS::Ref<NS::Event>& event, int type,
                                                          FWMConnectionLine* line)
{
    FWMSummaryConnectionController* group = summaryControllerForLine(line);
    return group ? group->userEvent(event, type, line) : nullptr;
}

void FWMConnectionsViewController::updateLine(FWMConnectionLine* line)
{
    if (FWMSummaryConnectionController* group = summaryControllerForLine(line))
        group->updateLine(line);
}

void FWMConnectionsViewController::updateSelection()
{
    if (!m_dataModel)
        return;
    const auto lines = m_view ? m_view->selection() : std::vector<NS::Ref<FWMConnectionLine>>{};
    NS::Ref<FWMSummaryConnection> selection;
    if (lines.empty()) {
        const auto& totals = m_dataModel->totalSummaryConnections()->connections();
        selection = totals.empty() ? nullptr : listAsSummary(totals.front().get());
    } else {
        std::vector<NS::Ref<FWMSummaryConnection>> members;
        std::unordered_set<FWMSummaryConnection*> seen;
        const auto add = [&](const NS::Ref<FWMSummaryConnection>& s) {
            if (s && seen.insert(s.get()).second)
                members.push_back(s);
        };
        bool allApps = true;
        for (const auto& line : lines) {
            const auto& object = line->modelObject();
            if (!object || object->addressGroup() || !object->connectionSet())
                allApps = false;
        }
        for (const auto& line : lines) {
            const auto& object = line->modelObject();
            if (!object)
                continue;
            if (lines.size() == 1 || allApps || object->addressGroup()) {
                add(object);
            } else {
                for (const auto& d : object->details())
                    add(listAsSummary(d.get()));
            }
        }
        if (members.size() == 1) {
            selection = members.front();
        } else {
            selection = NS::make<FWMSummaryConnection>();
            NS::Ref<FWMProcessGroup> shared;
            bool same = true;
            for (const auto& m : members) {
                selection->addDetail(m);
                if (!same)
                    continue;
                if (!shared)
                    shared = m->processGroup();
                else if (m->processGroup() != shared)
                    same = false;
            }
            if (same && shared)
                selection->setProcessGroup(shared);
        }
    }
    if (selection == m_selection)
        return;
    willChangeValueForKey(QStringLiteral("selection"));
    m_selection = selection;
    didChangeValueForKey(QStringLiteral("selection"));
}
