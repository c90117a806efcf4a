#include "FWMTrafficViewController.h"

#include "FWMConnectionRecords.h"
#include "FWMConnectionsSelectionSource.h"
#include "FWMDataModel.h"
#include "FWMRunLoopPerformer.h"
#include "FWMSummaryConnection.h"
#include "FWMTrafficHistory.h"
#include "FWMTrafficView.h"

NS_DEFINE_CLASS(FWMTrafficViewController, 0)

namespace {
const QString kSelectionKey = QStringLiteral("selection");
const QString kStableFocusRangeKey = QStringLiteral("stableFocusRange");
} // namespace

FWMTrafficViewController::FWMTrafficViewController()
    : m_trafficView(NS::make<FWMTrafficView>(NS::makeRect(0, 0, 300, 150)))
{
    m_trafficView->addObserver(this, kStableFocusRangeKey);
    m_observingView = true;
    // The graph starts as for nothing selected: two zero histories and no activity.
    updateTrafficView();
    updateLastActivity();
}

FWMTrafficViewController::~FWMTrafficViewController()
{
    invalidate();
    if (m_observingView)
        m_trafficView->removeObserver(this, kStableFocusRangeKey);
}

FWMConnectionsSelectionSource* FWMTrafficViewController::listSource() const
{
    return dynamic_cast<FWMConnectionsSelectionSource*>(m_listObject.lock().get());
}

void FWMTrafficViewController::setConnectionsViewController(const NS::ObjectRef& listController)
{
    const NS::ObjectRef old = m_listObject.lock();
    if (old == listController)
        return;
    if (old)
        old->removeObserver(this, kSelectionKey);
    // Only an object that answers for a selection can be followed.
    m_listObject = dynamic_cast<FWMConnectionsSelectionSource*>(listController.get()) ? listController : nullptr;
    FWMConnectionsSelectionSource* source = listSource();
    if (!source) {
        setSelection(nullptr);
        return;
    }
    listController->addObserver(this, kSelectionKey);
    m_trafficView->setDataModel(source->dataModel());
    setSelection(source->selection());
}

void FWMTrafficViewController::observeSelection(bool observe)
{
    if (!m_selection)
        return;
    if (observe) {
        m_selection->fwmAddObserver(this);
        if (FWMTrafficHistory* history = m_selection->trafficHistory()) {
            m_observedHistory = std::static_pointer_cast<FWMTrafficHistory>(history->self());
            m_observedHistory->fwmAddObserver(this);
        }
    } else {
        if (m_observedHistory)
            m_observedHistory->fwmRemoveObserver(this);
        m_observedHistory.reset();
        m_selection->fwmRemoveObserver(this);
    }
}

void FWMTrafficViewController::setSelection(const NS::Ref<FWMSummaryConnection>& selection)
{
    if (selection == m_selection)
        return;
    const NS::Ref<FWMSummaryConnection> keep = selection;
    observeSelection(false);
    m_selection = keep;
    observeSelection(true);
    updateTrafficView();
    updateLastActivity();
}

void FWMTrafficViewController::invalidate()
{
    observeSelection(false);
    m_selection.reset();
    if (const NS::ObjectRef list = m_listObject.lock()) {
        list->removeObserver(this, kSelectionKey);
        if (FWMConnectionsSelectionSource* source = listSource())
            source->setFocusTimeRange(NS::Range{0, 0});
    }
    m_listObject.reset();
}

void FWMTrafficViewController::fwmObservedObject(FWMModelObject* object, const void* change)
{
    const auto* record = static_cast<const FWMChangeRecord*>(change);
    if (m_selection && object == m_selection.get()) {
        if (!record)
            return;
        if (record->type == FWMChangeLastPacketDates) {
            updateLastActivityFromRunloop();
        } else if (record->type == FWMChangeTrafficHistoryObject) {
            // The history was dropped or made anew: follow whichever the selection has now, so that exactly
            // the current history stays observed.
            if (m_observedHistory)
                m_observedHistory->fwmRemoveObserver(this);
            m_observedHistory.reset();
            if (FWMTrafficHistory* history = m_selection->trafficHistory()) {
                m_observedHistory = std::static_pointer_cast<FWMTrafficHistory>(history->self());
                m_observedHistory->fwmAddObserver(this);
            }
            updateTrafficViewFromRunloop();
        }
        return;
    }
    if (m_observedHistory && object == m_observedHistory.get())
        updateTrafficViewFromRunloop();
}

void FWMTrafficViewController::observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap&,
                                                      void*)
{
    if (keyPath == kSelectionKey) {
        if (FWMConnectionsSelectionSource* source = listSource(); source && object == m_listObject.lock().get())
            setSelection(source->selection());
        return;
    }
    if (keyPath == kStableFocusRangeKey && object == m_trafficView.get()) {
        FWMConnectionsSelectionSource* source = listSource();
        if (!source)
            return;
        const NS::Range r = m_trafficView->stableFocusRange();
        const NS::Ref<FWMDataModel> model = source->dataModel();
        const qint64 properTime = model ? model->properTime() : 0;
        // The proper time of the focus's newest second; an age beyond the model's time clamps at 0.
        const qint64 newest = std::max<qint64>(0, properTime - qint64(r.location));
        source->setFocusTimeRange(NS::Range{quint64(newest), r.length});
    }
}

void FWMTrafficViewController::updateTrafficView()
{
    FWMTrafficHistory* h = m_selection ? m_selection->trafficHistory() : nullptr;
    FWMTrafficView::DataBuffers data;
    for (int direction = 0; direction < 2; ++direction)
        data[size_t(direction)] = h ? h->historyForDirection(direction) : FWMTrafficHistory::zeroHistory();
    m_trafficView->setData(data);
}

void FWMTrafficViewController::updateLastActivity()
{
    std::optional<NS::Date> last;
    if (m_selection) {
        const FWMConnectDates dates = m_selection->lastPacketDates();
        for (const auto& d : dates.date)
            if (d && (!last || *d > *last))
                last = d;
    }
    m_trafficView->setLastActivityDate(last);
}

void FWMTrafficViewController::updateTrafficViewFromRunloop()
{
    if (m_updateTrafficViewFromRunloopIsScheduled)
        return;
    m_updateTrafficViewFromRunloopIsScheduled = true;
    std::weak_ptr<NS::Object> weak = self();
    FWMPerformAfterRunLoop(self(), "_performUpdateTrafficViewFromRunloop", nullptr, [weak] {
        if (auto strong = std::static_pointer_cast<FWMTrafficViewController>(weak.lock())) {
            strong->m_updateTrafficViewFromRunloopIsScheduled = false;
            strong->updateTrafficView();
        }
    }, false);
}

void FWMTrafficViewController::updateLastActivityFromRunloop()
{
    if (m_updateLastActivityFromRunloopIsScheduled)
        return;
    m_updateLastActivityFromRunloopIsScheduled = true;
    std::weak_ptr<NS::Object> weak = self();
    FWMPerformAfterRunLoop(self(), "_performUpdateLastActivityFromRunloop", nullptr, [weak] {
        if (auto strong = std::static_pointer_cast<FWMTrafficViewController>(weak.lock())) {
            strong->m_updateLastActivityFromRunloopIsScheduled = false;
            strong->updateLastActivity();
        }
    }, false);
}
