#pragma once
// The interactive map of the networks window: all located network triggers as markers on the map page
// (FWCNetworkMapPage.h), shown on the app's web page engine (FWCWebPage.h).
//
// The page is built lazily: changing the triggers, the controls or the border only drops it, and the next
// updateMap builds it (for high resolution when the window's backing scale is above 1) and loads it with the
// app's web address as base. The page never navigates away: a clicked link opens in the desktop's browser.
// Every request of the page carries the app's Referer, as the map service asks.

#include "FWCNetworkTrigger.h"
#include "FWCWebPage.h"

#include "appkit/View.h"

#include <QList>
#include <memory>

namespace NS {
class Window;
}

class FWCNetworkMapView : public NS::View {
    NS_OBJECT(FWCNetworkMapView, NS::View)
public:
    FWCNetworkMapView();
    explicit FWCNetworkMapView(const NS::Rect& frame);

    QList<NS::Ref<FWCNetworkTrigger>> networkTriggers() const { return m_triggers; }
    void setNetworkTriggers(const QList<NS::Ref<FWCNetworkTrigger>>& triggers);
    bool controlsEnabled() const { return m_controlsEnabled; }
    void setControlsEnabled(bool on);
    bool drawsBorder() const { return m_drawsBorder; }
    void setDrawsBorder(bool on);

    // Builds the page when there is none and loads it (again).
    void updateMap();
    void updateMapForWindow(NS::Window* window);

    // The page built last (empty: to be built) and the engine showing it.
    QString htmlString() const { return m_htmlString; }
    std::shared_ptr<FWCWebPage> webPage() const { return m_page; }

    void viewDidChangeBackingProperties() override;

private:
    void commonInit();
    void dropPage() { m_htmlString.clear(); }

    std::shared_ptr<FWCWebPage> m_page;
    QList<NS::Ref<FWCNetworkTrigger>> m_triggers;
    bool m_controlsEnabled = false;
    bool m_drawsBorder = false;
    QString m_htmlString;
    bool m_onRetinaDisplay = false;
};
