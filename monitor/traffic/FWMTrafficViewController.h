#pragma once
// Binds the traffic graph to the connection list's selection: the graph gets the two per-second histories
// and the last activity of the selected summary connection, and the graph's rounded focus goes back to the
// list as its focus time range. Model changes are gathered until the end of the run-loop pass, so a burst
// of traffic changes gives the graph one new data set. The window controller makes one while the graph is
// shown and calls invalidate() before it lets it go. Main thread only; made with NS::make.

#include "FWMModelObject.h"

#include "foundation/Range.h"

class FWMConnectionsSelectionSource;
class FWMSummaryConnection;
class FWMTrafficHistory;
class FWMTrafficView;

class FWMTrafficViewController : public FWMModelObject {
    NS_OBJECT(FWMTrafficViewController, FWMModelObject)
public:
    FWMTrafficViewController();
    ~FWMTrafficViewController() override;

    const NS::Ref<FWMTrafficView>& trafficView() const { return m_trafficView; }

    // The list's controller: an object implementing FWMConnectionsSelectionSource whose key "selection" is
    // observable. Not retained. A different one is observed instead of the old one; the graph gets its data
    // model and the controller its selection.
    NS::ObjectRef connectionsViewController() const { return m_listObject.lock(); }
    void setConnectionsViewController(const NS::ObjectRef& listController);

    const NS::Ref<FWMSummaryConnection>& selection() const { return m_selection; }
    // Observes the new summary and its history instead of the old ones and updates the graph at once.
    void setSelection(const NS::Ref<FWMSummaryConnection>& selection);

    // Stops every observation, forgets the list and clears its focus time range.
    void invalidate();

    void fwmObservedObject(FWMModelObject* object, const void* change) override;
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;

    void updateTrafficView();
    void updateLastActivity();

private:
    FWMConnectionsSelectionSource* listSource() const;
    void updateTrafficViewFromRunloop();
    void updateLastActivityFromRunloop();
    void observeSelection(bool observe);

    NS::Weak<NS::Object> m_listObject;
    NS::Ref<FWMTrafficView> m_trafficView;
    NS::Ref<FWMSummaryConnection> m_selection;
    NS::Ref<FWMTrafficHistory> m_observedHistory;
    bool m_updateTrafficViewFromRunloopIsScheduled = false;
    bool m_updateLastActivityFromRunloopIsScheduled = false;
    bool m_observingView = false;
};
