#pragma once
// The interactive map of the networks window: all located network triggers as markers on the map page
// (FWCNetworkMapPage.h), shown on the app's web page engine (FWCWebPage.h).
//
// The page is built lazily: changing the triggers, the controls or the border only drops it, and the next
// updateMap builds it (for high resolution when the window's backing scale is above 1) and loads it with the
// app's web address as base. The engine's page itself is made by the first updateMap, so a networks window
// that never shows its map starts no web engine; it is released when the window the map was shown in closes
// (the engine's renderer ends with it) and made again, with the same map, when the map is next shown in an
// open window (the window becomes key again, or the map goes back into it). The page never navigates away: a clicked link opens in the desktop's browser.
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
    ~FWCNetworkMapView() override;

    QList<NS::Ref<FWCNetworkTrigger>> networkTriggers() const { return m_triggers; }
    void setNetworkTriggers(const QList<NS::Ref<FWCNetworkTrigger>>& triggers);
    bool controlsEnabled() const { return m_controlsEnabled; }
    void setControlsEnabled(bool on);
    bool drawsBorder() const { return m_drawsBorder; }
    void setDrawsBorder(bool on);

    // Builds the page when there is none and loads it (again).
    void updateMap();
    void updateMapForWindow(NS::Window* window);

    // The page built last (empty: to be built) and the engine showing it (null before the first updateMap).
    QString htmlString() const { return m_htmlString; }
    std::shared_ptr<FWCWebPage> webPage() const { return m_page; }

    void viewDidChangeBackingProperties() override;
    void viewDidMoveToWindow() override;

private:
    void commonInit();
    void makePage();
    void releasePage();
    void showAgainIfReleased();
    void dropPage() { m_htmlString.clear(); }

    std::shared_ptr<FWCWebPage> m_page;
    QList<NS::Ref<FWCNetworkTrigger>> m_triggers;
    bool m_controlsEnabled = false;
    bool m_drawsBorder = false;
    QString m_htmlString;
    bool m_onRetinaDisplay = false;
    bool m_pageReleased = false;        // its window closed while it showed a page
    const NS::Window* m_observedWindow = nullptr; // the window the map was last shown in (identity only)
};
