#include "FWAWindowPresenter.h"

#include "appkit/Window.h"

FWAWindowPresenter::FWAWindowPresenter(NS::Ref<NS::Application> app, NS::Ref<FWAUserNotificationCenter> notifications,
                                       FWAConnectionAlertEnvironment environment)
    : m_app(std::move(app)), m_notifications(std::move(notifications)), m_environment(std::move(environment))
{
    if (!m_environment.presentNotification && m_notifications) {
        auto center = m_notifications;
        m_environment.presentNotification = [center](const FWAUserNotificationRequest& n) {
            center->presentNotificationWithTitle(n.title, n.subtitle, n.informativeText, n.userInfo, n.delay);
        };
    }
}

NS::Ref<FWAConnectionAlertWindowController> FWAWindowPresenter::connectionAlert()
{
    if (!m_connectionAlert) {
        m_connectionAlert = NS::make<FWAConnectionAlertWindowController>(m_environment);
        // Above ordinary windows and panels, below what assistive technology shows.
        m_connectionAlert->setWindowLevel(NS::windowLevelForKey(20) - 10);
    }
    return m_connectionAlert;
}

bool FWAWindowPresenter::isConnectionAlertVisible() const
{
    return m_connectionAlert && m_connectionAlert->panel() && m_connectionAlert->panel()->isVisible();
}

bool FWAWindowPresenter::hasDetachedPopoverWindows() const
{
    return m_connectionAlert && m_connectionAlert->hasDetachedPopoverWindows();
}

FWConnectionAttemptRef FWAWindowPresenter::shownConnectionAttempt() const
{
    return isConnectionAlertVisible() ? m_connectionAlert->connectionAttempt() : nullptr;
}

void FWAWindowPresenter::runForConnectionAttempt(const FWConnectionAttemptRef& attempt, const FWALifetimeChoices& choices,
                                                 ReplyHandler replyHandler)
{
    auto alert = connectionAlert();
    alert->setReplyHandler(std::move(replyHandler));
    std::vector<FWAConnectionAlertWindowController::LifetimeEntry> entries;
    if (choices.foreverOption)
        entries.emplace_back(choices.foreverOption);
    entries.emplace_back(choices.temporary);
    alert->setRuleLifetimeOptions(entries, choices.selected);
    alert->runForConnectionAttempt(attempt);
}

void FWAWindowPresenter::connectionAttemptDidBecomeObsolete()
{
    if (m_connectionAlert)
        m_connectionAlert->connectionAttemptDidBecomeObsolete();
}

void FWAWindowPresenter::deliverNotification(const FWAUserNotificationRequest& n)
{
    if (m_notifications)
        m_notifications->presentNotificationWithTitle(n.title, n.subtitle, n.informativeText, n.userInfo, n.delay);
}

bool FWAWindowPresenter::hasVisibleNotifications() const
{
    return m_notifications && m_notifications->hasVisibleNotifications();
}

void FWAWindowPresenter::hideApplication()
{
    if (m_app)
        m_app->hide(nullptr);
}

void FWAWindowPresenter::unhideApplicationWithoutActivation()
{
    if (m_app)
        m_app->unhideWithoutActivation();
}
