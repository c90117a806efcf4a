#include "FWAWindowPresenter.h"

#include "FWAGeographicLocationUpdater.h"
#include "FWScoutPopoverViewController.h"

#include "appkit/Button.h"
#include "appkit/Window.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Log.h"

namespace {

// Above ordinary windows and panels, below what assistive technology shows.
qint64 alertWindowLevel() { return NS::windowLevelForKey(20) - 10; }

} // namespace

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
    // The help popover keeps a popover of its own; the alert's popover then shows the countdown only. A help
    // text being typed when the alert goes away lives on in a window of its own.
    if (!m_environment.help.show) {
        m_help = std::make_shared<FWScoutHelpPopover>();
        std::weak_ptr<FWScoutHelpPopover> help = m_help;
        m_environment.help.show = [help](const FWConnectionAttemptRef& attempt, const NS::Ref<QVPopover>&,
                                         const NS::Ref<NS::View>& anchor) {
            if (const auto h = help.lock(); h && attempt)
                h->toggleForConnectionAttempt(*attempt, anchor.get());
        };
        m_environment.help.isShown = [help] {
            const auto h = help.lock();
            return h && h->isShown();
        };
        m_environment.help.wantsKeyboardFocus = [help] {
            const auto h = help.lock();
            return h && h->wantsKeyboardFocus();
        };
        m_environment.help.close = [help] {
            if (const auto h = help.lock())
                h->close();
        };
        m_environment.help.detach = [this, help](const NS::Ref<QVPopover>&, double offset) {
            const auto h = help.lock();
            if (!h)
                return false;
            NS::Window* parent = m_connectionAlert && m_connectionAlert->panel() ? m_connectionAlert->panel().get() : nullptr;
            return bool(h->detach(offset, parent, [this] {
                if (m_connectionAlert)
                    m_connectionAlert->detachedPopoverWindowWillClose();
            }));
        };
    }
}

void FWAWindowPresenter::setCheckForPendingAlertRequests(std::function<void()> check)
{
    m_checkForPendingAlertRequests = std::move(check);
}

bool FWAWindowPresenter::isNetworkAlertVisible() const { return m_networkAlert && m_networkAlert->isNetworkAlertVisible(); }

void FWAWindowPresenter::runForNetworkSignature(const NS::Ref<FWNetworkSignature>& signature)
{
    if (!m_networkAlert) {
        FWANetworkTriggerAlertWindowController::Environment environment;
        environment.checkForPendingAlertRequests = [this] {
            if (m_checkForPendingAlertRequests)
                m_checkForPendingAlertRequests();
        };
        environment.startUpdatingLocation = [](const NS::Ref<FWNetworkTrigger>& trigger) {
            FWAGeographicLocationUpdater::sharedInstance()->startUpdatingGeographicLocationOfNetworkTrigger(trigger);
        };
        m_networkAlert = std::make_unique<FWANetworkAlertPresenter>(environment);
        m_networkAlert->setWindowLevel(alertWindowLevel());
    }
    m_networkAlert->runForNetworkSignature(signature);
}

void FWAWindowPresenter::cancelNewNetworkAlert()
{
    if (m_networkAlert)
        m_networkAlert->cancelNewNetworkAlert();
}

NS::Ref<FWAConnectionAlertWindowController> FWAWindowPresenter::connectionAlert()
{
    if (!m_connectionAlert) {
        // The help service's opt-in rule exists (disabled) before any alert can offer help.
        try {
            FWScoutPopoverViewController::createHelpRuleIfNotAvailble();
        } catch (const NS::Exception& e) {
            NS::Log(QStringLiteral("the help rule cannot be checked: %@ %@"), e.name(), e.reason());
        }
        m_connectionAlert = NS::make<FWAConnectionAlertWindowController>(m_environment);
        m_connectionAlert->setWindowLevel(alertWindowLevel());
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
    return (m_notifications && m_notifications->hasVisibleNotifications()) || noticeWindow();
}

void FWAWindowPresenter::showNotice(const QString& messageText, const QString& informativeText,
                                    const QString& buttonTitle)
{
    if (noticeWindow())
        return; // the one up says it already
    NS::Log("%s: %@", "3.7.1 (4722)", NS::format("Showing the notice \"%@\"", messageText));
    auto alert = NS::make<NS::Alert>();
    alert->setAlertStyle(NS::AlertStyle::Warning);
    alert->setMessageText(messageText);
    alert->setInformativeText(informativeText);
    const auto ok = alert->addButtonWithTitle(buttonTitle);
    const auto panel = alert->window();
    // The button closes the window itself: the alert's own answer would end a modal session.
    ok->setTarget(nullptr);
    ok->setAction(QString());
    ok->addUserChangeHandler([this](NS::Control&) {
        if (const auto notice = std::exchange(m_notice, nullptr))
            notice->window()->orderOut(nullptr);
    });
    panel->setCollectionBehavior(NS::WindowCollectionBehaviorCanJoinAllSpaces);
    // It takes no keys: showing it takes the keyboard from nobody (no Return typed elsewhere closes it
    // unseen), and the first click on OK is OK's.
    ok->setKeyEquivalent(QString());
    ok->setRefusesFirstResponder(true);
    panel->setBecomesKeyOnlyIfNeeded(true);
    panel->center();
    panel->setLevel(NS::windowLevelForKey(11)); // in front of other programs' windows, as pop-up menus are
    m_notice = alert;
    if (m_app)
        m_app->unhideWithoutActivation();
    panel->orderFront(nullptr);
}

NS::Ref<NS::Window> FWAWindowPresenter::noticeWindow() const
{
    return m_notice && m_notice->window()->isVisible() ? m_notice->window() : nullptr;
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
