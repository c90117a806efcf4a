#include "FWMSummaryConnectionController.h"

#include "FWMConnectionSet.h"
#include "FWMConnectionsViewController.h"
#include "FWMDNSAddress.h"
#include "FWMDNSGroup.h"
#include "FWMDNSName.h"
#include "FWMDataModel.h"
#include "FWMExecutable.h"
#include "FWMProcessGroup.h"
#include "FWMRunLoopPerformer.h"
#include "FWMStatusItemController.h"
#include "FWMSummaryConnection.h"
#include "FWMTrafficBarScale.h"
#include "FWMTrafficDump.h"

#include "FWALaunchers.h"
#include "FWIPAddress.h"
#include "FWSharedNotificationNames.h"
#include "FWStatusItemControlling.h"
#include "FWUserDefaults.h"
#include "QVLocalizedString.h"

#include "appkit/Application.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"

#include <algorithm>

NS_DEFINE_CLASS(FWMSummaryConnectionController, 0)

namespace {

NS::Ref<FWMSummaryConnection> groupAsSummary(NS::Object* object)
{
    auto* summary = dynamic_cast<FWMSummaryConnection*>(object);
    return summary ? std::static_pointer_cast<FWMSummaryConnection>(summary->self()) : nullptr;
}

QVariant groupAsVariant(const NS::ObjectRef& object) { return QVariant::fromValue(object); }

template <class T> NS::Ref<T> groupUnwrap(const QVariant& value)
{
    return std::dynamic_pointer_cast<T>(value.value<NS::ObjectRef>());
}

bool groupHasSeveralHostNames(const FWMConnection* connection)
{
    const FWMDNSGroup* group = connection ? connection->addressGroup() : nullptr;
    return group && group->allDNSNames().size() > 1;
}

} // namespace

void FWMSummaryConnectionController::UpdateContext::unite(int32_t loc, int32_t len)
{
    const int32_t start = std::min(location, loc);
    const int32_t end = std::max(location + length, loc + len);
    location = start;
    length = end - start;
}

FWMSummaryConnectionController::FWMSummaryConnectionController(const NS::Ref<FWMSummaryConnection>& summary,
                                                               FWMConnectionsViewController* list)
    : m_modelObject(summary)
    , m_viewController(list)
{
    if (summary) {
        m_hiddenItemsSummary = NS::make<FWMSummaryConnection>();
        m_hiddenItemsSummary->setProcessGroup(summary->processGroup());
        m_expansionLevel = 0;
    } else {
        m_expansionLevel = 2;
    }
    m_lineCount = s();
}

void FWMSummaryConnectionController::start()
{
    if (m_modelObject) {
        m_modelObject->fwmAddObserver(this);
        if (auto* group = m_modelObject->processGroup().get()) {
            group->fwmAddObserver(this);
            m_observedGroup = m_modelObject->processGroup();
        }
    } else if (FWMDataModel* model = m_viewController ? m_viewController->listDataModel() : nullptr) {
        model->peerSummaryConnections()->fwmAddObserver(this);
        m_observedSet = model->peerSummaryConnections();
    }
}

FWMSummaryConnectionController::~FWMSummaryConnectionController()
{
    // A controller let go without invalidate would leave its lines in the view; take them out now.
    invalidate();
}

void FWMSummaryConnectionController::stopObserving()
{
    for (const auto& [detail, ref] : m_suppressedDetails)
        detail->fwmRemoveObserver(this);
    m_suppressedDetails.clear();
    if (m_modelObject)
        m_modelObject->fwmRemoveObserver(this);
    if (m_observedGroup)
        m_observedGroup->fwmRemoveObserver(this);
    if (m_observedSet)
        m_observedSet->fwmRemoveObserver(this);
    m_observedGroup = nullptr;
    m_observedSet = nullptr;
}

FWMConnectionsView* FWMSummaryConnectionController::view() const
{
    return m_viewController ? m_viewController->view() : nullptr;
}

int FWMSummaryConnectionController::sortOption() const
{
    int option = m_viewController ? m_viewController->sortOption() : 0;
    if (option == FWMSortByProcessName && m_modelObject)
        option = FWMSortByPeerName;
    return option;
}

std::vector<const FWMConnectionSorting*> FWMSummaryConnectionController::sortingArray() const
{
    std::vector<const FWMConnectionSorting*> array;
    array.reserve(m_orderedDetails.size());
    for (const auto& e : m_orderedDetails)
        array.push_back(e.detail.get());
    return array;
}

NS::Ref<FWMConnectionLine> FWMSummaryConnectionController::makeLine(const NS::Ref<FWMSummaryConnection>& detail) const
{
    return NS::make<FWMConnectionLine>(detail);
}

void FWMSummaryConnectionController::setTarget(FWMConnectionLine* line, int32_t index) const
{
    if (line)
        line->setTargetLineIndex(index, view());
}

void FWMSummaryConnectionController::release(NS::Ref<FWMConnectionLine>& line) const
{
    if (!line)
        return;
    setTarget(line.get(), -1);
    line = nullptr;
}

bool FWMSummaryConnectionController::ownsLine(const FWMConnectionLine* line) const
{
    if (!line)
        return false;
    if (line == m_summaryLine.get() || line == m_moreItemsLine.get())
        return true;
    for (const auto& slot : m_smallExpansionLines)
        if (slot.get() == line)
            return true;
    for (const auto& e : m_orderedDetails)
        if (e.line.get() == line)
            return true;
    return false;
}

// --- sorting protocol ---------------------------------------------------------------------------------------

std::optional<NS::Date> FWMSummaryConnectionController::lastActivityDate() const
{
    return m_modelObject ? m_modelObject->lastActivityDate() : std::nullopt;
}
int64_t FWMSummaryConnectionController::totalTrafficSummary() const
{
    return m_modelObject ? m_modelObject->totalTrafficSummary() : 0;
}
QString FWMSummaryConnectionController::displayedProcessName() const
{
    return m_modelObject ? m_modelObject->displayedProcessName() : QString();
}
QString FWMSummaryConnectionController::displayedPeerName() const
{
    return m_orderedDetails.empty() ? QString(QLatin1String("")) : m_orderedDetails.front().detail->displayedPeerName();
}

// --- queuing changes ----------------------------------------------------------------------------------------

FWMSummaryConnectionController::Changes& FWMSummaryConnectionController::scheduleIfNeeded()
{
    if (!m_changes) {
        m_changes = std::make_unique<Changes>();
        if (auto* v = view())
            v->beginTransaction();
        NS::Weak<FWMSummaryConnectionController> weak =
            std::static_pointer_cast<FWMSummaryConnectionController>(self());
        FWMPerformAfterRunLoop(self(), "_performDelayedUpdates", nullptr, [weak] {
            if (auto controller = weak.lock())
                controller->performDelayedUpdates();
        }, false);
    }
    return *m_changes;
}

void FWMSummaryConnectionController::addDetail(const NS::Ref<FWMSummaryConnection>& detail, bool convertingSuppressed)
{
    if (!detail)
        return;
    if (!convertingSuppressed) {
        if (m_changes && m_changes->added.count(detail.get()))
            return;
        detail->fwmAddObserver(this);
        const NS::Ref<FWMPredicate> filter = m_viewController ? m_viewController->filter() : nullptr;
        if (filter && !filter->evaluateWithObject(detail.get())) {
            m_suppressedDetails.emplace(detail.get(), detail);
            return;
        }
    }
    Changes& changes = scheduleIfNeeded();
    if (changes.removed.erase(detail.get()))
        changes.updated.emplace(detail.get(), detail);
    else
        changes.added.emplace(detail.get(), detail);
}

void FWMSummaryConnectionController::removeDetail(const NS::Ref<FWMSummaryConnection>& detail)
{
    if (!detail || (m_changes && m_changes->removed.count(detail.get())))
        return;
    detail->fwmRemoveObserver(this);
    if (m_suppressedDetails.erase(detail.get()))
        return;
    Changes& changes = scheduleIfNeeded();
    changes.removed.emplace(detail.get(), detail);
    changes.added.erase(detail.get());
    changes.updated.erase(detail.get());
}

void FWMSummaryConnectionController::updateDetail(const NS::Ref<FWMSummaryConnection>& detail)
{
    const NS::Ref<FWMPredicate> filter = m_viewController ? m_viewController->filter() : nullptr;
    if (filter && !filter->evaluateWithObject(detail.get())) {
        if (m_changes) {
            m_changes->updated.erase(detail.get());
            m_changes->added.erase(detail.get());
        }
        // Failing details stay observed, so that a later change that lets them pass brings them back.
        const bool wasSuppressed = m_suppressedDetails.count(detail.get()) != 0;
        if (!wasSuppressed) {
            removeDetail(detail);
            detail->fwmAddObserver(this);
            m_suppressedDetails.emplace(detail.get(), detail);
        }
        return;
    }
    if (m_suppressedDetails.erase(detail.get())) {
        if (m_changes)
            m_changes->removed.erase(detail.get());
        addDetail(detail, true);
        return;
    }
    if (m_changes && (m_changes->removed.count(detail.get()) || m_changes->added.count(detail.get())))
        return;
    scheduleIfNeeded().updated.emplace(detail.get(), detail);
}

// --- observer callbacks -------------------------------------------------------------------------------------

void FWMSummaryConnectionController::fwmObservedObject(FWMModelObject* object, const void* change)
{
    if (m_invalidated)
        return;
    if (object == m_observedSet.get()) {
        const auto* record = static_cast<const FWMChangeRecord*>(change);
        if (auto detail = groupAsSummary(record->object)) {
            if (record->type != 0)
                addDetail(detail, false);
            else
                removeDetail(detail);
        }
        return;
    }
    if (object == m_observedGroup.get()) {
        const auto* record = static_cast<const FWMProcessGroupChange*>(change);
        if (record->kind == 0)
            queueSummaryLineUpdate();
        return;
    }
    const auto* record = static_cast<const FWMChangeRecord*>(change);
    if (m_modelObject && object == m_modelObject.get()) {
        switch (record->type) {
        case FWMChangeDetailAdded:
            addDetail(groupAsSummary(record->object), false);
            break;
        case FWMChangeDetailRemoved:
            removeDetail(groupAsSummary(record->object));
            break;
        case FWMChangeTotalTraffic:
            if (m_viewController)
                m_viewController->recomputeMaxSummaryTotalAmount();
            break;
        default:
            break;
        }
        if (record->type != FWMChangeTrafficHistoryObject)
            queueSummaryLineUpdate();
        return;
    }
    // A detail.
    if (record->type == FWMChangeTrafficHistoryObject)
        return;
    if (record->type == FWMChangeTotalTraffic && record->amounts &&
        (record->amounts->bytes[0] < 0 || record->amounts->bytes[1] < 0))
        queueRecomputeMaxDetailTotalAmount();
    if (auto detail = groupAsSummary(object))
        updateDetail(detail);
}

void FWMSummaryConnectionController::queueSummaryLineUpdate()
{
    if (m_updateOfSummaryLineIsPending)
        return;
    m_updateOfSummaryLineIsPending = true;
    NS::Weak<FWMSummaryConnectionController> weak = std::static_pointer_cast<FWMSummaryConnectionController>(self());
    FWMPerformAfterRunLoop(self(), "_updateSummaryLine", nullptr, [weak] {
        if (auto controller = weak.lock())
            controller->updateSummaryLine();
    }, false);
}

void FWMSummaryConnectionController::queueRecomputeMaxDetailTotalAmount()
{
    NS::Weak<FWMSummaryConnectionController> weak = std::static_pointer_cast<FWMSummaryConnectionController>(self());
    FWMPerformAfterRunLoop(self(), "_recomputeMaxDetailTotalAmount", nullptr, [weak] {
        if (auto controller = weak.lock())
            controller->recomputeMaxDetailTotalAmount();
    }, true);
}

// --- the deferred pass --------------------------------------------------------------------------------------

void FWMSummaryConnectionController::performDelayedUpdates()
{
    if (!m_changes)
        return;
    const std::unique_ptr<Changes> changes = std::move(m_changes);
    if (!m_invalidated) {
        UpdateContext context;
        FWMSummaryConnection* firstBefore = firstDetail();
        performDeletes(changes->removed, context);
        if (!changes->removed.empty())
            queueRecomputeMaxDetailTotalAmount();
        performUpdates(changes->updated, context);
        performInserts(changes->added, context);
        if (context.fullSort)
            sortOrderedDetails();
        updateHiddenItemsSummary();
        updateLineCount();
        updateHaveMoreItemsLine();
        if (m_expansionLevel == 2)
            updateLineIndexesInRange(context.location, context.length);
        else
            updateSmallExpansionLines(&changes->updated);
        if (m_viewController && (firstDetail() != firstBefore || changes->updated.count(firstBefore))) {
            NS::Weak<FWMSummaryConnectionController> weak =
                std::static_pointer_cast<FWMSummaryConnectionController>(self());
            NS::Weak<FWMConnectionsViewController> list =
                std::static_pointer_cast<FWMConnectionsViewController>(m_viewController->self());
            FWMPerformAfterRunLoop(m_viewController->self(), "updateSortForSummaryLine:", self(), [weak, list] {
                auto controller = weak.lock();
                auto owner = list.lock();
                if (controller && owner && !controller->isInvalidated())
                    owner->updateSortForSummaryLine(controller.get());
            }, true);
        }
        updateGroupProperties();
        if (!changes->added.empty() || !changes->removed.empty()) {
            updateSummaryLine();
            updateMoreItemsLine();
        }
    }
    if (auto* v = view())
        v->commitTransaction();
}

void FWMSummaryConnectionController::performDeletes(const DetailSet& removed, UpdateContext& context)
{
    if (removed.empty())
        return;
    std::vector<Entry> kept;
    kept.reserve(m_orderedDetails.size());
    int32_t first = -1;
    for (size_t i = 0; i < m_orderedDetails.size(); ++i) {
        Entry& e = m_orderedDetails[i];
        if (!removed.count(e.detail.get())) {
            kept.push_back(std::move(e));
            continue;
        }
        if (first < 0)
            first = int32_t(i);
        if (!m_connectionsNotInHiddenItemsSummary.erase(e.detail.get()) && m_hiddenItemsSummary &&
            m_hiddenItemsSummary->hasDetail(e.detail.get()))
            m_hiddenItemsSummary->removeDetail(e.detail.get());
        release(e.line);
    }
    m_orderedDetails = std::move(kept);
    if (first >= 0) {
        if (context.length == 0 || context.location > first)
            context.location = first;
        context.length = int32_t(m_orderedDetails.size()) - context.location;
    }
}

void FWMSummaryConnectionController::performUpdates(const DetailSet& updated, UpdateContext& context)
{
    if (updated.empty())
        return;
    int64_t largest = 0;
    for (const auto& [detail, ref] : updated)
        largest = std::max(largest, detail->totalTrafficSummary());
    if (largest > m_maxDetailTotalAmount)
        setMaxDetailTotalAmount(largest);
    if (updated.size() > 10 || context.fullSort) {
        context.fullSort = true;
        if (m_expansionLevel == 2)
            for (const auto& e : m_orderedDetails)
                if (e.line && updated.count(e.detail.get()))
                    updateDetailLine(e.line.get());
        context.unite(0, int32_t(m_orderedDetails.size()));
        return;
    }
    const int option = sortOption();
    int32_t low = INT32_MAX, high = -1;
    for (const auto& [detail, ref] : updated) {
        qsizetype current = 0;
        const qsizetype result = FWMInsertionIndexForConnection(sortingArray(), *detail, option, &current);
        // A changed detail that is not listed ends the placing of this pass's changes.
        if (current < 0)
            break;
        int32_t at = int32_t(current);
        if (result != current) {
            Entry e = std::move(m_orderedDetails[size_t(current)]);
            m_orderedDetails.erase(m_orderedDetails.begin() + current);
            at = int32_t(current < result ? result - 1 : result);
            m_orderedDetails.insert(m_orderedDetails.begin() + at, std::move(e));
            low = std::min({low, int32_t(current), at});
            high = std::max({high, int32_t(current), at});
        }
        if (m_expansionLevel == 2 && m_orderedDetails[size_t(at)].line)
            updateDetailLine(m_orderedDetails[size_t(at)].line.get());
    }
    if (high >= 0)
        context.unite(low, high - low + 1);
}

void FWMSummaryConnectionController::performInserts(const DetailSet& added, UpdateContext& context)
{
    if (added.empty())
        return;
    const int32_t oldCount = int32_t(m_orderedDetails.size());
    int64_t largest = 0;
    if (added.size() > 10 || context.fullSort) {
        for (const auto& [detail, ref] : added) {
            m_orderedDetails.push_back({ref, m_expansionLevel == 2 ? makeLine(ref) : nullptr});
            m_connectionsNotInHiddenItemsSummary.insert(detail);
            largest = std::max(largest, detail->totalTrafficSummary());
        }
        context.fullSort = true;
        context.location = 0;
        context.length = int32_t(m_orderedDetails.size());
    } else {
        const int option = sortOption();
        int32_t smallest = oldCount;
        for (const auto& [detail, ref] : added) {
            const qsizetype at = FWMInsertionIndexForConnection(sortingArray(), *detail, option);
            m_orderedDetails.insert(m_orderedDetails.begin() + at, {ref, m_expansionLevel == 2 ? makeLine(ref) : nullptr});
            smallest = std::min(smallest, int32_t(at));
            m_connectionsNotInHiddenItemsSummary.insert(detail);
            largest = std::max(largest, detail->totalTrafficSummary());
        }
        if (context.length == 0 || context.location > smallest)
            context.location = smallest;
        context.length = int32_t(m_orderedDetails.size()) - context.location;
    }
    if (largest > m_maxDetailTotalAmount)
        setMaxDetailTotalAmount(largest);
}

void FWMSummaryConnectionController::sortOrderedDetails()
{
    const int option = sortOption();
    // The orders have tolerances and are not strict weak orderings: a stable merge sort keeps them safe.
    std::stable_sort(m_orderedDetails.begin(), m_orderedDetails.end(), [option](const Entry& a, const Entry& b) {
        return FWMCompareConnections(*a.detail, *b.detail, option) < 0;
    });
}

void FWMSummaryConnectionController::updateLineCount()
{
    const int32_t n = int32_t(m_orderedDetails.size());
    int32_t count = s();
    if (m_expansionLevel == 1)
        count += std::min(n, 5);
    else if (m_expansionLevel == 2)
        count += n;
    if (count == m_lineCount)
        return;
    m_lineCount = count;
    if (m_viewController)
        m_viewController->scheduleExpensiveUpdates();
}

void FWMSummaryConnectionController::updateHiddenItemsSummary()
{
    if (!m_modelObject)
        return;
    const size_t n = m_orderedDetails.size();
    const size_t k = m_expansionLevel == 1 ? std::min<size_t>(n, 4) : std::min<size_t>(n, 1);
    std::unordered_set<FWMSummaryConnection*> fresh;
    for (size_t i = 0; i < k; ++i) {
        FWMSummaryConnection* d = m_orderedDetails[i].detail.get();
        fresh.insert(d);
        if (!m_connectionsNotInHiddenItemsSummary.erase(d) && m_hiddenItemsSummary->hasDetail(d))
            m_hiddenItemsSummary->removeDetail(d);
    }
    for (FWMSummaryConnection* left : m_connectionsNotInHiddenItemsSummary)
        if (!m_hiddenItemsSummary->hasDetail(left))
            m_hiddenItemsSummary->addDetail(std::static_pointer_cast<FWMConnection>(left->self()));
    m_connectionsNotInHiddenItemsSummary = std::move(fresh);
}

void FWMSummaryConnectionController::updateHaveMoreItemsLine()
{
    const int32_t n = int32_t(m_orderedDetails.size());
    if (m_expansionLevel == 1 && n > 5) {
        if (m_moreItemsLine)
            return;
        NS::Ref<FWMConnectionLine> line = std::move(m_smallExpansionLines[4]);
        if (line) {
            line->setModelObject(m_hiddenItemsSummary);
            m_moreItemsLine = line;
            updateMoreItemsLine();
        } else {
            m_moreItemsLine = makeLine(m_hiddenItemsSummary);
        }
        setTarget(m_moreItemsLine.get(), m_lineIndexBase + s() + 4);
        return;
    }
    if (!m_moreItemsLine)
        return;
    if (m_lineCount >= s() + 5 && !m_smallExpansionLines[4] && n > 4) {
        m_smallExpansionLines[4] = std::move(m_moreItemsLine);
        m_smallExpansionLines[4]->setModelObject(m_orderedDetails[4].detail);
        if (m_smallExpansionLines[4]->connectionLineLayer())
            updateDetailLine(m_smallExpansionLines[4].get());
    } else {
        release(m_moreItemsLine);
    }
}

void FWMSummaryConnectionController::updateSmallExpansionLines(const DetailSet* changed)
{
    const int32_t m = std::clamp(m_lineCount - (m_moreItemsLine ? 1 : 0) - s(), 0, 5);
    std::array<NS::Ref<FWMConnectionLine>, 5> old = m_smallExpansionLines;
    std::unordered_map<FWMSummaryConnection*, size_t> byModel;
    for (size_t i = 0; i < 5; ++i)
        if (old[i] && old[i]->modelObject())
            byModel.emplace(old[i]->modelObject().get(), i);
    std::array<NS::Ref<FWMConnectionLine>, 5> slotLines;
    for (int32_t i = 0; i < m && size_t(i) < m_orderedDetails.size(); ++i) {
        const auto& detail = m_orderedDetails[size_t(i)].detail;
        NS::Ref<FWMConnectionLine> line;
        if (old[size_t(i)] && old[size_t(i)]->modelObject() == detail) {
            line = std::move(old[size_t(i)]);
        } else {
            auto found = byModel.find(detail.get());
            if (found != byModel.end() && old[found->second])
                line = std::move(old[found->second]);
            else
                line = makeLine(detail);
            setTarget(line.get(), m_lineIndexBase + s() + i);
        }
        if (changed && changed->count(detail.get()) && line->connectionLineLayer())
            updateDetailLine(line.get());
        slotLines[size_t(i)] = std::move(line);
    }
    for (auto& line : old)
        release(line);
    m_smallExpansionLines = std::move(slotLines);
}

void FWMSummaryConnectionController::updateLineIndexesInRange(int32_t location, int32_t length)
{
    const int32_t end = std::min<int32_t>(location + length, int32_t(m_orderedDetails.size()));
    for (int32_t i = std::max(location, 0); i < end; ++i)
        setTarget(m_orderedDetails[size_t(i)].line.get(), m_lineIndexBase + s() + i);
}

void FWMSummaryConnectionController::setLineIndexBase(int32_t base)
{
    if (base == m_lineIndexBase)
        return;
    m_lineIndexBase = base;
    if (m_modelObject) {
        if (!m_summaryLine)
            m_summaryLine = makeLine(m_modelObject);
        setTarget(m_summaryLine.get(), base);
    }
    if (m_expansionLevel == 2) {
        updateLineIndexesInRange(0, int32_t(m_orderedDetails.size()));
    } else {
        const int32_t slotLines = std::min(m_lineCount - s() - (m_moreItemsLine ? 1 : 0), 5);
        for (int32_t i = 0; i < slotLines; ++i)
            setTarget(m_smallExpansionLines[size_t(i)].get(), base + s() + i);
    }
    setTarget(m_moreItemsLine.get(), base + s() + 4);
}

void FWMSummaryConnectionController::setExpansionLevel(uint8_t level)
{
    if (level == m_expansionLevel || level > 2 || !m_modelObject)
        return;
    const uint16_t previous = m_expansionLevel;
    m_expansionLevel = level;
    updateHiddenItemsSummary();
    updateLineCount();
    const int32_t n = int32_t(m_orderedDetails.size());
    if (level == 2) {
        updateHaveMoreItemsLine();
        for (int32_t i = 0; i < n; ++i) {
            NS::Ref<FWMConnectionLine> line;
            if (i <= 4 && m_smallExpansionLines[size_t(i)])
                line = std::move(m_smallExpansionLines[size_t(i)]);
            else
                line = makeLine(m_orderedDetails[size_t(i)].detail);
            line->setModelObject(m_orderedDetails[size_t(i)].detail);
            setTarget(line.get(), m_lineIndexBase + s() + i);
            m_orderedDetails[size_t(i)].line = std::move(line);
        }
    } else {
        const int32_t d = level == 1 ? std::min(n, 5) : 0;
        if (previous == 2) {
            for (int32_t i = 0; i < n; ++i) {
                NS::Ref<FWMConnectionLine> line = std::move(m_orderedDetails[size_t(i)].line);
                if (i < d)
                    m_smallExpansionLines[size_t(i)] = std::move(line);
                else
                    release(line);
            }
        }
        const int32_t shown = m_lineCount - s() - (m_moreItemsLine ? 1 : 0);
        for (int32_t i = 0; i < 5; ++i) {
            auto& slot = m_smallExpansionLines[size_t(i)];
            if (i < shown && i < n && !slot) {
                slot = makeLine(m_orderedDetails[size_t(i)].detail);
                setTarget(slot.get(), m_lineIndexBase + s() + i);
            } else if (i >= d && slot) {
                release(slot);
            }
        }
        updateHaveMoreItemsLine();
    }
    updateGroupProperties();
    updateSummaryLine();
}

void FWMSummaryConnectionController::updateSort()
{
    sortOrderedDetails();
    updateHiddenItemsSummary();
    if (m_expansionLevel == 2)
        updateLineIndexesInRange(0, int32_t(m_orderedDetails.size()));
    else
        updateSmallExpansionLines(nullptr);
    updateSummaryLine();
    updateGroupProperties();
    updateMoreItemsLine();
}

void FWMSummaryConnectionController::reloadFromModel()
{
    if (m_invalidated)
        return;
    std::vector<NS::Ref<FWMSummaryConnection>> current;
    if (m_modelObject) {
        for (const auto& d : m_modelObject->details())
            if (auto summary = groupAsSummary(d.get()))
                current.push_back(summary);
    } else if (FWMDataModel* model = m_viewController ? m_viewController->listDataModel() : nullptr) {
        for (const auto& c : model->peerSummaryConnections()->connections())
            if (auto summary = groupAsSummary(c.get()))
                current.push_back(summary);
    }
    for (const auto& [detail, ref] : m_suppressedDetails)
        detail->fwmRemoveObserver(this);
    m_suppressedDetails.clear();
    const std::vector<Entry> listed = m_orderedDetails;
    for (const auto& e : listed)
        removeDetail(e.detail);
    for (const auto& detail : current)
        addDetail(detail, false);
    performDelayedUpdates();
    updateSummaryLine();
    updateMoreItemsLine();
}

void FWMSummaryConnectionController::invalidate()
{
    if (m_invalidated)
        return;
    m_invalidated = true;
    for (auto& slot : m_smallExpansionLines)
        release(slot);
    for (auto& e : m_orderedDetails) {
        e.detail->fwmRemoveObserver(this);
        release(e.line);
    }
    m_orderedDetails.clear();
    release(m_summaryLine);
    release(m_moreItemsLine);
    if (m_changes) {
        m_changes.reset();
        if (auto* v = view())
            v->commitTransaction();
    }
    if (m_hiddenItemsSummary)
        m_hiddenItemsSummary->dropAllDetails();
    m_connectionsNotInHiddenItemsSummary.clear();
    stopObserving();
    // The list may go before calls queued for this controller have run.
    m_viewController = nullptr;
}

// --- bar scales ---------------------------------------------------------------------------------------------

bool FWMSummaryConnectionController::detailScaleIsDue() const
{
    const double a = double(m_maxDetailTotalAmount);
    return m_detailsFullScaleAmount > 1.25 * a || a > 0.95 * m_detailsFullScaleAmount;
}

void FWMSummaryConnectionController::setMaxDetailTotalAmount(int64_t amount)
{
    if (amount == m_maxDetailTotalAmount)
        return;
    m_maxDetailTotalAmount = amount;
    if (!detailScaleIsDue())
        return;
    NS::Weak<FWMSummaryConnectionController> weak = std::static_pointer_cast<FWMSummaryConnectionController>(self());
    FWMPerformAfterRunLoop(self(), "_updateDetailsFullScaleAmount", nullptr, [weak] {
        if (auto controller = weak.lock())
            controller->updateDetailsFullScaleAmount();
    }, true);
}

void FWMSummaryConnectionController::updateDetailsFullScaleAmount()
{
    if (!detailScaleIsDue())
        return;
    m_detailsFullScaleAmount = float(1.2 * double(m_maxDetailTotalAmount));
    const int32_t lines = m_lineCount - s() - (m_moreItemsLine ? 1 : 0);
    for (int32_t i = 0; i < lines; ++i) {
        FWMConnectionLine* line = m_expansionLevel == 2
                                      ? (size_t(i) < m_orderedDetails.size() ? m_orderedDetails[size_t(i)].line.get() : nullptr)
                                      : (i < 5 ? m_smallExpansionLines[size_t(i)].get() : nullptr);
        if (line && line->connectionLineLayer() && line->modelObject())
            line->connectionLineLayer()->setNormalizedTotalAmounts(
                FWMNormalizedTotalAmounts(line->modelObject()->totalTraffic(), m_detailsFullScaleAmount));
    }
}

void FWMSummaryConnectionController::recomputeMaxDetailTotalAmount()
{
    int64_t largest = 0;
    for (const auto& e : m_orderedDetails)
        largest = std::max(largest, e.detail->totalTrafficSummary());
    setMaxDetailTotalAmount(largest);
}

void FWMSummaryConnectionController::setSummaryFullScaleAmount(float amount)
{
    if (amount == m_summaryFullScaleAmount)
        return;
    m_summaryFullScaleAmount = amount;
    if (m_summaryLine && m_summaryLine->connectionLineLayer() && m_modelObject)
        m_summaryLine->connectionLineLayer()->setNormalizedTotalAmounts(
            FWMNormalizedTotalAmounts(m_modelObject->totalTraffic(), amount));
}

// --- line content -------------------------------------------------------------------------------------------

bool FWMSummaryConnectionController::respectsPrivacy() const
{
    FWMDataModel* model = m_viewController ? m_viewController->listDataModel() : nullptr;
    return model && model->parameterForKey(QStringLiteral("RespectOtherUsersPrivacy")).toBool();
}

void FWMSummaryConnectionController::fillPacketDatesAndBars(FWMConnectionLineLayer* layer, FWMSummaryConnection& c,
                                                            float fullScale) const
{
    FWMDataModel* model = m_viewController ? m_viewController->listDataModel() : nullptr;
    const std::optional<NS::Date> reference = model ? model->snapshotDate() : std::nullopt;
    const FWMConnectDates dates = c.lastPacketDates();
    const FWMDataRates rates = c.lastDataRates();
    for (int d = 0; d < 2; ++d)
        layer->setLastDataPacketDate(dates.date[d], reference, FWMNormalizedDataRate(rates.rate[d]), d);
    layer->setNormalizedTotalAmounts(FWMNormalizedTotalAmounts(c.totalTraffic(), fullScale));
}

void FWMSummaryConnectionController::updateSummaryLine()
{
    m_updateOfSummaryLineIsPending = false;
    if (!m_modelObject || !m_summaryLine || !m_summaryLine->connectionLineLayer())
        return;
    FWMConnectionLineLayer* layer = m_summaryLine->connectionLineLayer();
    FWMSummaryConnection& S = *m_modelObject;
    FWMDataModel* model = m_viewController ? m_viewController->listDataModel() : nullptr;
    const std::optional<NS::Date> reference = model ? model->snapshotDate() : std::nullopt;
    const NS::Date past = NS::Date::distantPast();
    FWMProcessGroup* group = S.processGroup().get();
    if (!m_orderedDetails.empty()) {
        layer->setGroupSize(m_lineCount, 0);
        layer->setAppName(S.displayedProcessName());
        layer->setAppIcon(group ? group->icon16x16() : nullptr);
        layer->setLastActivityDate(S.lastActivityDate(), reference);
        layer->setShowTrafficDumpIcon(bool(FWMTrafficDump::trafficDumpByProcessGroup(group)));
        if (m_expansionLevel != 0) {
            layer->setDirection(0);
            layer->setPeerConnected(false, past, reference);
            layer->setPeerName(QString());
            layer->setPeerCanHighlight(false);
            layer->setSummaryItemsCount(int32_t(m_orderedDetails.size()));
            layer->setSummaryConnected(S.isConnected(), S.lastConnectChangeDate(), reference);
            layer->setLastBlockedDate(past, reference);
            layer->setSummaryIsBlocked(S.shouldDisplayAsBlocked());
        } else {
            FWMSummaryConnection& D = *firstDetail();
            const bool otherUser = group && group->UIDGroup() != 0;
            layer->setDirection(D.connectDirection());
            layer->setShowUserIcon(otherUser);
            if (otherUser && respectsPrivacy()) {
                layer->setPeerName(model->userNameForUID(group->UIDGroup(), 0));
                layer->setSummaryItemsCount(0);
                layer->setPeerCanHighlight(false);
            } else {
                layer->setPeerName(D.displayedPeerName());
                layer->setSummaryItemsCount(int32_t(m_orderedDetails.size()) - 1);
                layer->setPeerCanHighlight(groupHasSeveralHostNames(&D));
                FWMSummaryConnection& H = *m_hiddenItemsSummary;
                if (H.currentConnectCount() != 0)
                    layer->setSummaryConnected(true, past, reference);
                else
                    layer->setSummaryConnected(false, H.lastConnectChangeDate(), reference);
                layer->setSummaryIsBlocked(H.shouldDisplayAsBlocked());
            }
            layer->setPeerIsBlocked(D.shouldDisplayAsBlocked());
            layer->setPeerConnected(D.isConnected(), D.lastConnectChangeDate(), reference);
            layer->setLastBlockedDate(S.lastBlockedDate(), reference);
        }
    } else {
        layer->setGroupSize(1, 0);
        layer->setPeerConnected(false, past, reference);
        layer->setPeerCanHighlight(false);
        layer->setPeerName(QString());
        layer->setSummaryItemsCount(0);
        layer->setSummaryConnected(false, past, reference);
        layer->setLastBlockedDate(past, reference);
        layer->setSummaryIsBlocked(false);
    }
    fillPacketDatesAndBars(layer, S, m_summaryFullScaleAmount);
}

void FWMSummaryConnectionController::updateDetailLine(FWMConnectionLine* line)
{
    if (!line || !line->connectionLineLayer() || !line->modelObject())
        return;
    FWMConnectionLineLayer* layer = line->connectionLineLayer();
    FWMSummaryConnection& T = *line->modelObject();
    FWMDataModel* model = m_viewController ? m_viewController->listDataModel() : nullptr;
    const std::optional<NS::Date> reference = model ? model->snapshotDate() : std::nullopt;
    FWMProcessGroup* group = T.processGroup().get();
    if (m_modelObject) {
        layer->setAppName(QString());
        layer->setAppIcon(nullptr);
        layer->setGroupSize(m_lineCount, line->targetLineIndex() - m_lineIndexBase);
        layer->setSummaryItemsCount(0);
        layer->setShowTrafficDumpIcon(false);
    } else {
        layer->setIsFlatView(true);
        layer->setAppName(T.displayedProcessName());
        layer->setAppIcon(group ? group->icon16x16() : nullptr);
        layer->setGroupSize(1, 0);
        layer->setShowTrafficDumpIcon(bool(FWMTrafficDump::trafficDumpByProcessGroup(group)));
    }
    layer->setPeerCanHighlight(groupHasSeveralHostNames(&T));
    layer->setPeerName(T.displayedPeerName());
    layer->setDirection(T.connectDirection());
    layer->setPeerIsBlocked(T.shouldDisplayAsBlocked());
    layer->setPeerConnected(T.isConnected(), T.lastConnectChangeDate(), reference);
    layer->setLastBlockedDate(T.lastBlockedDate(), reference);
    layer->setLastActivityDate(T.lastActivityDate(), reference);
    if (group && group->UIDGroup() != 0) {
        layer->setPeerCanHighlight(false);
        layer->setShowUserIcon(true);
        layer->setSummaryItemsCount(0);
        if (respectsPrivacy())
            layer->setPeerName(model->userNameForUID(group->UIDGroup(), 0));
    } else {
        layer->setShowUserIcon(false);
    }
    fillPacketDatesAndBars(layer, T, m_detailsFullScaleAmount);
}

void FWMSummaryConnectionController::updateMoreItemsLine()
{
    if (!m_moreItemsLine || !m_moreItemsLine->connectionLineLayer() || !m_hiddenItemsSummary)
        return;
    FWMConnectionLineLayer* layer = m_moreItemsLine->connectionLineLayer();
    FWMSummaryConnection& H = *m_hiddenItemsSummary;
    FWMDataModel* model = m_viewController ? m_viewController->listDataModel() : nullptr;
    const std::optional<NS::Date> reference = model ? model->snapshotDate() : std::nullopt;
    layer->setGroupSize(m_lineCount, m_lineCount - 1);
    layer->setSummaryItemsCount(int32_t(m_orderedDetails.size()) - m_lineCount + 2);
    layer->setAppName(QString());
    layer->setAppIcon(nullptr);
    layer->setPeerName(QString());
    layer->setPeerCanHighlight(false);
    layer->setDirection(0);
    layer->setSummaryIsBlocked(H.shouldDisplayAsBlocked());
    layer->setSummaryConnected(H.isConnected(), H.lastConnectChangeDate(), reference);
    layer->setLastActivityDate(H.lastActivityDate(), reference);
    layer->setLastBlockedDate(H.lastBlockedDate(), reference);
    fillPacketDatesAndBars(layer, H, m_detailsFullScaleAmount);
}

void FWMSummaryConnectionController::updateGroupProperties()
{
    if (!m_modelObject)
        return;
    const auto frame = [this](FWMConnectionLine* line, int32_t index) {
        if (line && line->connectionLineLayer())
            line->connectionLineLayer()->setGroupSize(m_lineCount, index);
    };
    frame(m_summaryLine.get(), 0);
    frame(m_moreItemsLine.get(), m_lineCount - 1);
    if (m_expansionLevel == 2) {
        for (size_t i = 0; i < m_orderedDetails.size(); ++i)
            frame(m_orderedDetails[i].line.get(), int32_t(i) + 1);
    } else {
        const int32_t slotLines = std::min(m_lineCount - 1 - (m_moreItemsLine ? 1 : 0), 5);
        for (int32_t i = 0; i < slotLines; ++i)
            frame(m_smallExpansionLines[size_t(i)].get(), i + 1);
    }
}

void FWMSummaryConnectionController::updateAllLines()
{
    updateSummaryLine();
    updateGroupProperties();
    updateMoreItemsLine();
}

void FWMSummaryConnectionController::updateLine(FWMConnectionLine* line)
{
    if (!line)
        return;
    if (line == m_summaryLine.get())
        updateSummaryLine();
    else if (line == m_moreItemsLine.get())
        updateMoreItemsLine();
    else
        updateDetailLine(line);
}

// --- events, menus and commands -----------------------------------------------------------------------------

NS::Ref<NS::Menu> FWMSummaryConnectionController::userEvent(const NS::Ref<NS::Event>& event, int type,
                                                            FWMConnectionLine* line)
{
    if (!line)
        return nullptr;
    if (type == FWMLineEventPeerNamesMenu)
        return peerNamesMenu(line);
    if (type == FWMLineEventContextMenu)
        return contextMenu(line);

    const bool option = event && (event->modifierFlags() & NS::EventModifierFlagOption);
    const int before = m_expansionLevel;
    const size_t n = m_orderedDetails.size();
    FWMConnectionsView* v = view();
    const bool moreSelectedBefore = m_moreItemsLine && v && v->isSelected(m_moreItemsLine.get());
    NS::Ref<FWMConnectionLine> moreLine = m_moreItemsLine;
    int level = before;
    if (line == m_summaryLine.get()) {
        if (type == FWMLineEventToggle) {
            if (before == 0)
                level = n < 2 ? 0 : (option ? 2 : 1);
            else if (before == 1)
                level = 0;
            else
                level = option ? 1 : 0;
        } else if (type == FWMLineEventExpand) {
            if (before == 0 && n >= 2)
                level = option ? 2 : 1;
        } else if (type == FWMLineEventCollapse) {
            if (before == 1)
                level = 0;
            else if (before == 2)
                level = option ? 1 : 0;
        }
    } else if (line == m_moreItemsLine.get() && (type == FWMLineEventToggle || type == FWMLineEventExpand)) {
        level = 2;
    }
    if (level != before)
        setExpansionLevel(uint8_t(level));
    const bool between = (before == 2 && level == 1) || (before == 1 && level == 2);
    const bool moreSelectedAfter = m_moreItemsLine && v && v->isSelected(m_moreItemsLine.get());
    if (between && (moreSelectedBefore || moreSelectedAfter) && m_viewController)
        m_viewController->updateSelection();
    return nullptr;
}

NS::Ref<NS::Menu> FWMSummaryConnectionController::peerNamesMenu(FWMConnectionLine* line)
{
    FWMSummaryConnection* object = line->modelObject().get();
    if (!object || object == m_hiddenItemsSummary.get())
        return nullptr;
    FWMProcessGroup* group = object->processGroup().get();
    if (respectsPrivacy() && group && group->UIDGroup() != 0)
        return nullptr;
    FWMSummaryConnection* connection = line == m_summaryLine.get() ? firstDetail() : object;
    // A group without details has no peer to name.
    if (!connection)
        return nullptr;
    FWMDNSGroup* addresses = connection->addressGroup();
    if (!addresses)
        return nullptr;
    const auto names = addresses->allDNSNames();
    if (names.size() < 2)
        return nullptr;
    auto menu = NS::make<NS::Menu>(QString());
    menu->addItem(NS::make<NS::MenuItem>(QVLocalizedStringForKey(QStringLiteral("Hostnames with same IP address:")),
                                         QString(), QString()));
    menu->addItem(NS::MenuItem::separatorItem());
    QStringList decorated;
    for (const auto& name : names)
        if (name->lookupTypeMask() & 1)
            decorated.append(name->decoratedName());
    std::stable_sort(decorated.begin(), decorated.end(),
                     [](const QString& a, const QString& b) { return FWMCompareDomainNames(a, b) < 0; });
    const QString current = connection->peerName() ? connection->peerName()->decoratedName() : QString();
    bool anyOn = false;
    NS::Ref<NS::MenuItem> firstName;
    for (const QString& name : decorated) {
        auto item = NS::make<NS::MenuItem>(name, QStringLiteral("_setSelectedHostName:"), QString());
        item->setTarget(self());
        item->setRepresentedObject(groupAsVariant(line->self()));
        if (name == current) {
            item->setState(NS::ControlStateValueOn);
            anyOn = true;
        }
        if (!firstName)
            firstName = item;
        menu->addItem(item);
    }
    if (!anyOn && menu->numberOfItems() >= 3 && firstName)
        firstName->setState(NS::ControlStateValueOn);
    return menu;
}

namespace {

void groupCollectRuleIDs(FWMConnection* c, QList<FWModelObjectIdentifierRef>& out)
{
    if (!c)
        return;
    if (c->ruleID()) {
        for (const auto& existing : out)
            if (existing.get() == c->ruleID().get())
                return;
        out.append(c->ruleID());
        return;
    }
    auto* summary = dynamic_cast<FWMSummaryConnection*>(c);
    if (!summary || summary->details().empty() || !summary->details().front()->isSummary())
        return;
    for (const auto& d : summary->details())
        groupCollectRuleIDs(d.get(), out);
}

} // namespace

NS::Ref<NS::Menu> FWMSummaryConnectionController::contextMenu(FWMConnectionLine* line)
{
    if (!line->modelObject())
        return nullptr;
    NS::Ref<FWMSummaryConnection> Q = line->modelObject();
    if (line == m_summaryLine.get() && m_expansionLevel == 0 && firstDetail())
        Q = m_orderedDetails.front().detail;
    FWMProcessGroup* group = Q->processGroup().get();
    const bool ownGroup = !group || group->UIDGroup() == 0;
    auto menu = NS::make<NS::Menu>(QString());
    QList<FWModelObjectIdentifierRef> rules;
    groupCollectRuleIDs(Q.get(), rules);
    if (!rules.isEmpty() && ownGroup) {
        auto item = NS::make<NS::MenuItem>(
            QVLocalizedStringForKey(rules.size() == 1 ? QStringLiteral("Show Corresponding Rule")
                                                      : QStringLiteral("Show Corresponding Rules")),
            QStringLiteral("_showMatchingRules:"), QString());
        item->setTarget(self());
        QVariantList identifiers;
        for (const auto& id : rules)
            identifiers.append(groupAsVariant(id));
        item->setRepresentedObject(identifiers);
        menu->addItem(item);
        menu->addItem(NS::MenuItem::separatorItem());
    }
    if (ownGroup && FWUserDefaults::sharedInstance()->valueForKey(FWAllowRuleAndProfileEditing).toBool()) {
        auto item = NS::make<NS::MenuItem>(QVLocalizedStringForKey(QStringLiteral("Create Rule…")),
                                           QStringLiteral("_createRule:"), QString());
        item->setTarget(self());
        item->setTag(0);
        item->setRepresentedObject(groupAsVariant(Q));
        menu->addItem(item);
    }
    if (!(respectsPrivacy() && !ownGroup)) {
        NS::Ref<NS::MenuItem> item;
        if (FWMTrafficDump::trafficDumpByProcessGroup(group)) {
            item = NS::make<NS::MenuItem>(QVLocalizedStringForKey(QStringLiteral("Stop Capture")),
                                          QStringLiteral("_stopCaptureTraffic:"), QString());
        } else {
            item = NS::make<NS::MenuItem>(
                NS::format(QVLocalizedStringForKey(QStringLiteral("Capture Traffic of “%@”…")), Q->displayedProcessName()),
                QStringLiteral("_captureTraffic:"), QString());
        }
        item->setTarget(self());
        item->setRepresentedObject(groupAsVariant(Q));
        menu->addItem(item);
        menu->addItem(NS::MenuItem::separatorItem());
    }
    auto remove = NS::make<NS::MenuItem>(QVLocalizedStringForKey(QStringLiteral("Delete from List")),
                                         QStringLiteral("delete:"), QString(QChar(8)));
    if (auto* v = view())
        remove->setTarget(v->self());
    menu->addItem(remove);
    return menu;
}

NS::ActionHandler FWMSummaryConnectionController::actionHandler(const QString& action)
{
    const auto bind = [this](void (FWMSummaryConnectionController::*method)(const NS::Ref<NS::MenuItem>&)) {
        return NS::ActionHandler([this, method](const NS::ObjectRef& sender) {
            // Only menu items carry what these commands act on.
            if (auto item = std::dynamic_pointer_cast<NS::MenuItem>(sender))
                (this->*method)(item);
        });
    };
    if (action == QLatin1String("_setSelectedHostName:"))
        return bind(&FWMSummaryConnectionController::setSelectedHostName);
    if (action == QLatin1String("_showMatchingRules:"))
        return bind(&FWMSummaryConnectionController::showMatchingRules);
    if (action == QLatin1String("_createRule:"))
        return bind(&FWMSummaryConnectionController::createRule);
    if (action == QLatin1String("_captureTraffic:"))
        return bind(&FWMSummaryConnectionController::captureTraffic);
    if (action == QLatin1String("_stopCaptureTraffic:"))
        return bind(&FWMSummaryConnectionController::stopCaptureTraffic);
    return nullptr;
}

void FWMSummaryConnectionController::setSelectedHostName(const NS::Ref<NS::MenuItem>& item)
{
    auto line = groupUnwrap<FWMConnectionLine>(item->representedObject());
    if (!line || !line->modelObject())
        return;
    FWMSummaryConnection* connection = line.get() == m_summaryLine.get() ? firstDetail() : line->modelObject().get();
    FWMDNSGroup* group = connection ? connection->addressGroup() : nullptr;
    if (!group)
        return;
    for (const auto& name : group->allDNSNames())
        if (name->decoratedName() == item->title()) {
            connection->setPeerName(name);
            if (m_viewController)
                m_viewController->updateLine(line.get());
            return;
        }
}

void FWMSummaryConnectionController::showMatchingRules(const NS::Ref<NS::MenuItem>& item)
{
    QList<FWModelObjectIdentifierRef> identifiers;
    for (const QVariant& v : item->representedObject().toList())
        if (auto id = groupUnwrap<FWModelObjectIdentifier>(v))
            identifiers.append(id);
    if (!identifiers.isEmpty())
        FWShowRulesInConfiguration(identifiers);
}

void FWMSummaryConnectionController::createRule(const NS::Ref<NS::MenuItem>& item)
{
    auto Q = groupUnwrap<FWMSummaryConnection>(item->representedObject());
    if (!Q)
        return;
    FWMProcessGroup* G = Q->processGroup().get();
    if (!G || G->UIDGroup() != 0)
        return;
    int64_t owner = 1;
    for (uint32_t uid : G->allUIDs())
        if (uid < 500 && uid != 201)
            owner = 0;
    QString destination = Q->peerName() ? Q->peerName()->stringValue() : QString();
    if (destination.isEmpty())
        if (FWMDNSGroup* addresses = Q->addressGroup())
            if (const auto& primary = addresses->primaryDNSAddress(); primary && primary->IPAddress())
                destination = primary->IPAddress()->displayString();
    const int64_t action = Q->shouldDisplayAsBlocked() ? 0 : 1;
    const QString via = G->viaExecutable() ? G->viaExecutable()->path() : QString();
    QString processPath, moduleName;
    if (const auto& primary = G->primaryExecutable()) {
        processPath = primary->path();
        if (primary->type() == 2) {
            processPath = primary->bundlePath().isEmpty() ? primary->path() : primary->bundlePath();
            moduleName = primary->path();
        }
    }
    FWCreateRuleInConfiguration(action, processPath, via, moduleName, QString(), destination, Q->connectDirection(),
                                owner);
}

void FWMSummaryConnectionController::captureTraffic(const NS::Ref<NS::MenuItem>& item)
{
    if (auto Q = groupUnwrap<FWMSummaryConnection>(item->representedObject()))
        FWMTrafficDump::beginTrafficDumpOfSummary(Q);
}

void FWMSummaryConnectionController::stopCaptureTraffic(const NS::Ref<NS::MenuItem>& item)
{
    auto Q = groupUnwrap<FWMSummaryConnection>(item->representedObject());
    if (!Q)
        return;
    if (auto dump = FWMTrafficDump::trafficDumpByProcessGroup(Q->processGroup().get()))
        NS::NotificationCenter::defaultCenter().post(
            FWMInternalStopTrafficNotification, self(),
            QVariantMap{{FWStatusItemTrafficDumpIdentifierKey, NS::format(QStringLiteral("%p"), dump.get())}});
}
