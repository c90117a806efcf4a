#include "QVRolloverTokenContainerViewManager.h"

#include "QVRolloverTokenContainerView.h"

#include "appkit/Event.h"
#include "appkit/Window.h"

#include <algorithm>

QV_DEFINE_SINGLETON(QVRolloverTokenContainerViewManager, 0)

bool QVRolloverTokenContainerViewManager::isContainerViewVisible(const QVRolloverTokenContainerView* view)
{
    return view && !view->isHiddenOrHasHiddenAncestor() && view->window() && view->window()->isVisible();
}

void QVRolloverTokenContainerViewManager::addContainerView(QVRolloverTokenContainerView* view)
{
    if (!view || std::find(m_containerViews.begin(), m_containerViews.end(), view) != m_containerViews.end())
        return;
    m_containerViews.push_back(view);
    if (isContainerViewVisible(view))
        installEventMonitors();
}

void QVRolloverTokenContainerViewManager::removeContainerView(QVRolloverTokenContainerView* view)
{
    m_containerViews.erase(std::remove(m_containerViews.begin(), m_containerViews.end(), view), m_containerViews.end());
    if (m_containerViews.empty())
        removeEventMonitors();
}

void QVRolloverTokenContainerViewManager::enableMonitoringDueToDrawingOfContainerView()
{
    if (installEventMonitors())
        dispatchMouseMovedEventToAllContainerViews();
}

void QVRolloverTokenContainerViewManager::dispatchMouseMovedEventToAllContainerViews()
{
    const NS::Point screenLocation = NS::Event::mouseLocation();
    const auto views = m_containerViews; // a view may go away while it is told
    size_t invisible = 0;
    bool accepted = false;
    for (auto* view : views) {
        if (std::find(m_containerViews.begin(), m_containerViews.end(), view) == m_containerViews.end())
            continue;
        if (!isContainerViewVisible(view)) {
            ++invisible;
            continue;
        }
        if (accepted) {
            view->mouseHasExitedView();
            continue;
        }
        NS::Window* window = view->window();
        const NS::Point inWindow = window->convertRectFromScreen(NS::Rect{screenLocation, {0, 0}}).origin;
        const NS::Point inSuperview =
            view->superview() ? view->superview()->convertPointFromView(inWindow, nullptr) : inWindow;
        if (view->hitTest(inSuperview) == view) {
            view->mouseMovedInisdeView();
            accepted = true;
        } else {
            view->mouseHasExitedView();
        }
    }
    if (invisible == m_containerViews.size())
        removeEventMonitors();
}

bool QVRolloverTokenContainerViewManager::installEventMonitors()
{
    auto app = NS::Application::sharedApplication();
    bool installedLocal = false;
    if (!m_localMonitor) {
        m_localMonitor = app->addLocalMonitorForEventsMatchingMask(NS::EventMaskBits::MouseMoved,
                                                                   [](const NS::Ref<NS::Event>& event) {
                                                                       sharedInstance()->dispatchMouseMovedEventToAllContainerViews();
                                                                       return event;
                                                                   });
        installedLocal = true;
    }
    if (!m_globalMonitor)
        m_globalMonitor = app->addGlobalMonitorForEventsMatchingMask(
            NS::EventMaskBits::MouseMoved,
            [](const NS::Ref<NS::Event>&) { sharedInstance()->dispatchMouseMovedEventToAllContainerViews(); });
    return installedLocal;
}

void QVRolloverTokenContainerViewManager::removeEventMonitors()
{
    auto app = NS::Application::sharedApplicationIfExists();
    if (m_localMonitor && app)
        app->removeMonitor(*m_localMonitor);
    if (m_globalMonitor && app)
        app->removeMonitor(*m_globalMonitor);
    m_localMonitor.reset();
    m_globalMonitor.reset();
}
