#pragma once
// What the alert dispatcher needs of the agent's windows: the connection alert, the new-network alert, the
// user notifications and the application's hiding. The window layer implements it; tests answer it with a
// scripted presenter.
//
// The connection alert: runForConnectionAttempt shows one attempt with the offered lifetime choices and
// calls `replyHandler` once, with the user's reply, or with nil when the attempt became obsolete
// (connectionAttemptDidBecomeObsolete closes the alert and then calls the handler with nil).

#include "FWARuleLifetimeOption.h"
#include "FWAConnectionAlertReply.h"

#include "FWConnectionAttempt.h"
#include "FWNetworkSignature.h"

#include <QVariantMap>
#include <functional>
#include <vector>

// The lifetime choices the connection alert offers: the Forever option, the temporary options (an empty
// reference is a separator) and the option selected at first.
struct FWALifetimeChoices {
    FWARuleLifetimeOptionRef foreverOption;
    std::vector<FWARuleLifetimeOptionRef> temporary;
    FWARuleLifetimeOptionRef selected;
};

// A notification to deliver after `delay` seconds (0: at once).
struct FWAUserNotificationRequest {
    QString title;
    QString subtitle;
    QString informativeText;
    QVariantMap userInfo;
    double delay = 0;
};

class FWAAlertPresenter {
public:
    using ReplyHandler = std::function<void(const FWAConnectionAlertReplyRef& reply, const FWConnectionAttemptRef& attempt)>;
    virtual ~FWAAlertPresenter() = default;

    virtual bool isConnectionAlertVisible() const = 0;
    virtual bool hasDetachedPopoverWindows() const = 0;
    // The attempt on screen, or nil.
    virtual FWConnectionAttemptRef shownConnectionAttempt() const = 0;
    virtual void runForConnectionAttempt(const FWConnectionAttemptRef& attempt, const FWALifetimeChoices& choices,
                                         ReplyHandler replyHandler) = 0;
    virtual void connectionAttemptDidBecomeObsolete() = 0;

    virtual bool isNetworkAlertVisible() const = 0;
    virtual void runForNetworkSignature(const NS::Ref<FWNetworkSignature>& signature) = 0;
    virtual void cancelNewNetworkAlert() = 0;

    virtual void deliverNotification(const FWAUserNotificationRequest& notification) = 0;
    // Notifications on screen, a notice included.
    virtual bool hasVisibleNotifications() const = 0;
    // A notice that needs no answer but must reach the person (the configuration could not be saved): a
    // window of its own with an OK button that closes it, in front of other programs' windows but below the
    // connection alert, and no modal session, so connection alerts still come. One at a time: while one is
    // up, another is not shown.
    virtual void showNotice(const QString& messageText, const QString& informativeText, const QString& buttonTitle) = 0;

    virtual void hideApplication() = 0;
    virtual void unhideApplicationWithoutActivation() = 0;
};
