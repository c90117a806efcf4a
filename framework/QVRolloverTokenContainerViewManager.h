#pragma once
// The process-wide watcher of pointer moves for the rollover token container views. While at least one
// container view is visible it keeps a local and a global mouse-moved monitor (moves over other applications'
// windows count too) and hands every move to all container views: the first visible one under the pointer is
// told the pointer is inside, every other visible one that it has exited. When a dispatch finds no visible
// container view, or the last one goes, the monitors are removed; a visible container view that draws to the
// screen or receives new segments installs them again.

#include "QVSingleton.h"

#include "appkit/Application.h"

#include <optional>
#include <vector>

class QVRolloverTokenContainerView;

class QVRolloverTokenContainerViewManager : public QVSingleton {
    QV_SINGLETON(QVRolloverTokenContainerViewManager, QVSingleton)
public:
    QVRolloverTokenContainerViewManager() = default;

    void addContainerView(QVRolloverTokenContainerView* view);
    void removeContainerView(QVRolloverTokenContainerView* view);
    void enableMonitoringDueToDrawingOfContainerView();
    void dispatchMouseMovedEventToAllContainerViews();

    const std::vector<QVRolloverTokenContainerView*>& containerViews() const { return m_containerViews; }
    bool hasLocalMonitor() const { return m_localMonitor.has_value(); }
    bool hasGlobalMonitor() const { return m_globalMonitor.has_value(); }

    // A view counts as visible when neither it nor an ancestor is hidden and its window is on screen.
    static bool isContainerViewVisible(const QVRolloverTokenContainerView* view);

private:
    // Answers whether a new local monitor was installed.
    bool installEventMonitors();
    void removeEventMonitors();

    std::vector<QVRolloverTokenContainerView*> m_containerViews; // registered from creation to destruction
    std::optional<NS::Application::ObserverId> m_globalMonitor;
    std::optional<NS::Application::ObserverId> m_localMonitor;
};
