#include "FWCNetworkMapView.h"

#include "FWCMapService.h"
#include "FWCNetworkMapPage.h"

#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "foundation/NotificationCenter.h"

NS_DEFINE_CLASS(FWCNetworkMapView, 0)

FWCNetworkMapView::FWCNetworkMapView() { commonInit(); }

FWCNetworkMapView::FWCNetworkMapView(const NS::Rect& frame) : NS::View(frame) { commonInit(); }

void FWCNetworkMapView::commonInit() {}

FWCNetworkMapView::~FWCNetworkMapView() { NS::NotificationCenter::defaultCenter().removeObserver(this); }

void FWCNetworkMapView::viewDidMoveToWindow()
{
    NS::View::viewDidMoveToWindow();
    NS::Window* w = window();
    if (!w)
        return; // out of its window (another tab shows): the window it left is still the one watched
    if (w != m_observedWindow) {
        auto& center = NS::NotificationCenter::defaultCenter();
        center.removeObserver(this);
        m_observedWindow = w;
        center.addObserver(this, NS::WindowWillCloseNotification, w, [this](const NS::Notification&) { releasePage(); });
        center.addObserver(this, NS::WindowDidBecomeKeyNotification, w,
                           [this](const NS::Notification&) { showAgainIfReleased(); });
    }
    showAgainIfReleased();
}

void FWCNetworkMapView::releasePage()
{
    if (!m_page)
        return;
    m_page->view()->removeFromSuperview();
    m_page.reset();
    m_pageReleased = true;
}

void FWCNetworkMapView::showAgainIfReleased()
{
    if (m_pageReleased && window())
        updateMap();
}

void FWCNetworkMapView::makePage()
{
    m_page = FWCMakeWebPage();
    m_page->setScrollingEnabled(false);
    m_page->setContextMenuEnabled(false);
    m_page->setDragSourceEnabled(false);
    // The map only shows; a link in a marker or the attribution goes to the desktop's browser.
    m_page->setLinkActivationHandler([](const QUrl& url) { FWCOpenWebAddress(url, "network map"); });
    m_page->setRequestHeader(QByteArrayLiteral("Referer"), FWCMapService().referer());
    // The page loads the service's library, and its tiles from the service's sibling hosts; nothing else.
    m_page->allowLoadsFrom(QUrl(FWCMapService().serviceURL), true);
    auto pageView = m_page->view();
    pageView->setFrame(bounds());
    pageView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    addSubview(pageView);
}

void FWCNetworkMapView::setNetworkTriggers(const QList<NS::Ref<FWCNetworkTrigger>>& triggers)
{
    if (triggers == m_triggers)
        return;
    m_triggers = triggers;
    dropPage();
}

void FWCNetworkMapView::setControlsEnabled(bool on)
{
    if (on == m_controlsEnabled)
        return;
    m_controlsEnabled = on;
    dropPage();
}

void FWCNetworkMapView::setDrawsBorder(bool on)
{
    if (on == m_drawsBorder)
        return;
    m_drawsBorder = on;
    dropPage();
}

void FWCNetworkMapView::updateMap() { updateMapForWindow(window()); }

void FWCNetworkMapView::updateMapForWindow(NS::Window* window)
{
    if (!m_page)
        makePage();
    m_pageReleased = false;
    if (m_htmlString.isEmpty()) {
        m_onRetinaDisplay = window && window->backingScaleFactor() > 1.0;
        m_htmlString = FWCNetworkMapPage::htmlString(m_triggers, m_controlsEnabled, m_onRetinaDisplay);
    }
    m_page->loadHTMLString(m_htmlString, QUrl(FWCMapService().webAddress));
}

void FWCNetworkMapView::viewDidChangeBackingProperties()
{
    NS::View::viewDidChangeBackingProperties();
    const bool retina = window() && window()->backingScaleFactor() > 1.0;
    if (retina == m_onRetinaDisplay)
        return;
    m_onRetinaDisplay = retina;
    dropPage();
    updateMap();
}
