#pragma once
// The controller of the connection list. It sits between one data model (live or a snapshot) and one
// connections view and keeps an ordered array of group controllers: one per application summary that the
// filter accepts, or a single one for the whole list in flat-list mode. It keeps the array sorted, hides
// the application summaries that the filter rejects (only watched for the three activity-date changes that
// could make them pass), numbers the groups' lines into one gapless list, keeps the common full scale of the
// summary bars, and turns the selected lines into one summary connection (`selection`, key-value observable).
//
// Work that changes line numbers is deferred to one pass at the end of the run-loop turn and bracketed in
// one view transaction, so all line moves of one model update are animated together. The summary bars'
// full scale moves only when the largest total leaves the band 0.8 to 0.95 of it (it becomes 1.2 times
// the largest total), so small changes do not rescale every line.

#include "FWMConnectionsListControlling.h"
#include "FWMConnectionsSelectionSource.h"
#include "FWMConnectionsView.h"
#include "FWMModelObject.h"
#include "FWMPredicate.h"

#include <unordered_map>
#include <vector>

class FWMDataModel;
class FWMSummaryConnection;
class FWMSummaryConnectionController;

class FWMConnectionsViewController : public FWMModelObject,
                                     public FWMConnectionsListControlling,
                                     public FWMConnectionsViewControlling,
                                     public FWMConnectionsSelectionSource,
                                     public FWMPolling {
    NS_OBJECT(FWMConnectionsViewController, FWMModelObject)
public:
    FWMConnectionsViewController();
    ~FWMConnectionsViewController() override;

    // Connects the view (its controller becomes this one; the selection is observed).
    void setView(const NS::Ref<FWMConnectionsView>& view);
    FWMConnectionsView* view() const { return m_view.get(); }
    // Only once: a second model raises NSInternalInconsistencyException.
    void setDataModel(const NS::Ref<FWMDataModel>& model);
    NS::Ref<FWMDataModel> dataModel() const override { return m_dataModel; }
    FWMDataModel* listDataModel() const override { return m_dataModel.get(); }

    // FWMConnectionsListControlling
    int32_t sortOption() const override { return m_sortOption; }
    void setSortOption(int32_t option) override;
    bool useFlatList() const override { return m_useFlatList; }
    void setUseFlatList(bool flat) override;
    int32_t displayMode() const override;
    void setDisplayMode(int32_t mode) override;
    NS::Ref<FWMPredicate> filter() const override { return m_filter; }
    void setFilter(const NS::Ref<FWMPredicate>& filter) override;
    void updateSort() override;

    void setFocusTimeRange(FWMPredicate::Range range);
    // {location, length} of proper time from the traffic graph; {0, 0}: none.
    void setFocusTimeRange(NS::Range range) override;
    FWMPredicate::Range focusTimeRange() const { return m_focusTimeRange; }
    void predicateNeedsRecompute();
    // The model's clock: once the oldest connection the filter accepted has aged past its maximum age,
    // the list is filtered anew.
    void poll(const NS::Date& date) override;

    // The selected lines as one summary connection (the total with nothing selected).
    NS::Ref<FWMSummaryConnection> selection() const override { return m_selection; }
    void updateSelection();

    void reloadFromModel();
    void updateSortForSummaryLine(FWMSummaryConnectionController* group);
    void renumber();
    void scheduleExpensiveUpdates();
    void recomputeMaxSummaryTotalAmount();
    void setMaxSummaryTotalAmount(int64_t amount);
    int64_t maxSummaryTotalAmount() const { return m_maxSummaryTotalAmount; }
    float summaryFullScaleAmount() const { return m_summaryFullScaleAmount; }
    void forceUpdateOfAllLines();

    // FWMConnectionsViewControlling
    NS::Ref<NS::Menu> userEvent(const NS::Ref<NS::Event>& event, int type, FWMConnectionLine* line) override;
    void updateLine(FWMConnectionLine* line) override;

    const std::vector<NS::Ref<FWMSummaryConnectionController>>& summaryControllers() const { return m_summaryControllers; }
    size_t suppressedSummaryCount() const { return m_suppressedSummaries.size(); }
    FWMSummaryConnectionController* summaryControllerForLine(FWMConnectionLine* line) const;

    void fwmObservedObject(FWMModelObject* object, const void* change) override;
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;

private:
    void summaryAdded(const NS::Ref<FWMSummaryConnection>& summary);
    void summaryRemoved(FWMSummaryConnection* summary);
    void performExpensiveUpdates();
    void recomputeMaxSummaryTotalAmountNow();
    void updateFilterFromFocusTimeRange();
    bool flatModeNow() const;
    NS::Ref<FWMSummaryConnectionController> makeGroup(const NS::Ref<FWMSummaryConnection>& summary);
    void dropGroup(size_t index);
    void stopObservingAppSummaries();

    NS::Ref<FWMConnectionsView> m_view;
    std::vector<NS::Ref<FWMSummaryConnectionController>> m_summaryControllers;
    std::unordered_map<FWMSummaryConnection*, NS::Ref<FWMSummaryConnection>> m_suppressedSummaries;
    NS::Ref<FWMDataModel> m_dataModel;
    NS::Ref<FWMSummaryConnection> m_selection;
    std::vector<NS::Ref<FWMSummaryConnectionController>> m_controllersNeedingReload;
    bool m_needRecomputeMaxSummaryTotalAmount = false;
    bool m_expensiveUpdateIsScheduled = false;
    int64_t m_maxSummaryTotalAmount = 0;
    float m_summaryFullScaleAmount = 0;
    bool m_useFlatList = false;
    int32_t m_sortOption = 0;
    NS::Ref<FWMPredicate> m_filter;
    FWMPredicate::Range m_focusTimeRange;
    NS::Ref<FWMModelObject> m_observedAppSummaries;
    bool m_pollingForAge = false;
    NS::ObjectRef m_dumpsObserver;
};
