#pragma once
// The map tab of the networks window: every listed network trigger that has a location, on the interactive
// map. When none of them has one (a search matched none, or no network was located yet) a "No Matches"
// view shows in the map's place.

#include "FWCNetworkMapView.h"

#include "appkit/ArrayController.h"
#include "appkit/TextField.h"
#include "appkit/ViewController.h"
#include "foundation/AttributedString.h"

class FWCNetworksMapViewController : public NS::ViewController {
    NS_OBJECT(FWCNetworksMapViewController, NS::ViewController)
public:
    FWCNetworksMapViewController();
    ~FWCNetworksMapViewController() override;

    // The window's shared controller; set before the view loads.
    void setNetworkTriggerArrayController(const NS::Ref<NS::ArrayController>& controller) { m_arrayController = controller; }

    void updateView();
    NS::AttributedString noSearchResultsViewText() const { return m_noSearchResultsViewText; }
    void setNoSearchResultsViewText(const NS::AttributedString& text);

    NS::Ref<FWCNetworkMapView> mapView() { view(); return m_mapView; }
    NS::Ref<NS::View> noSearchResultsView() { view(); return m_noSearchResultsView; }

    void loadView() override;
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change, void* context) override;

private:
    NS::Ref<NS::ArrayController> m_arrayController;
    NS::Ref<FWCNetworkMapView> m_mapView;
    NS::Ref<NS::View> m_noSearchResultsView;
    NS::Ref<NS::TextField> m_noSearchResultsLabel;
    NS::AttributedString m_noSearchResultsViewText;
    bool m_observing = false;
};
