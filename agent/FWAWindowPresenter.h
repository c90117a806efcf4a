#pragma once
// The presenter of the agent with windows: connection attempts go to the connection alert window (with the
// help popover), new networks to the new-network alert, notifications to the user-notification center.

#include "FWAAlertPresenter.h"
#include "FWAConnectionAlertWindowController.h"
#include "FWANetworkAlertPresenter.h"
#include "FWAUserNotificationCenter.h"

#include "appkit/Alert.h"
#include "appkit/Application.h"

class FWAWindowPresenter : public FWAAlertPresenter {
public:
    FWAWindowPresenter(NS::Ref<NS::Application> app, NS::Ref<FWAUserNotificationCenter> notifications,
                       FWAConnectionAlertEnvironment environment = {});

    bool isConnectionAlertVisible() const override;
    bool hasDetachedPopoverWindows() const override;
    FWConnectionAttemptRef shownConnectionAttempt() const override;
    void runForConnectionAttempt(const FWConnectionAttemptRef& attempt, const FWALifetimeChoices& choices,
                                 ReplyHandler replyHandler) override;
    void connectionAttemptDidBecomeObsolete() override;

    bool isNetworkAlertVisible() const override;
    void runForNetworkSignature(const NS::Ref<FWNetworkSignature>& signature) override;
    void cancelNewNetworkAlert() override;
    // The dispatcher's check for further requests, called when the new-network alert ends.
    void setCheckForPendingAlertRequests(std::function<void()> check);

    void deliverNotification(const FWAUserNotificationRequest& notification) override;
    bool hasVisibleNotifications() const override;
    void showNotice(const QString& messageText, const QString& informativeText, const QString& buttonTitle) override;
    // The notice on screen, or nil.
    NS::Ref<NS::Window> noticeWindow() const;
    void hideApplication() override;
    void unhideApplicationWithoutActivation() override;

    // The one alert controller, made on first use.
    NS::Ref<FWAConnectionAlertWindowController> connectionAlert();

private:
    NS::Ref<NS::Application> m_app;
    NS::Ref<FWAUserNotificationCenter> m_notifications;
    FWAConnectionAlertEnvironment m_environment;
    NS::Ref<FWAConnectionAlertWindowController> m_connectionAlert;
    std::shared_ptr<class FWScoutHelpPopover> m_help;
    std::function<void()> m_checkForPendingAlertRequests;
    std::unique_ptr<FWANetworkAlertPresenter> m_networkAlert;
    NS::Ref<NS::Alert> m_notice;
};
