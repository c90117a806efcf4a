#pragma once
// Decides what the agent shows next and sends every answer back to the daemon.
//
// A check asks the daemon session, in this order, for a general alert request, then (while automatic
// profile switching is on) for a new network to name, then for pending connection attempts, and shows at most
// one alert at a time: nothing new while the connection alert or the new-network alert is on screen or a
// general alert runs. Of the pending attempts it answers at once (verdict 3, no rule) those whose requesting
// process has ended and that are older than an hour or come from the path just answered; then it shows the
// first attempt that belongs to this user, to a system or non-login account, or to a login user without a
// graphical session (Forever disabled: that user cannot confirm a permanent rule of theirs here). Attempts
// of login users with a graphical session of their own are left to their agent.
//
// Replies: the once options give verdicts without a rule (allow 1, deny 2, cancel 3); every other answer
// gives a rule and verdict 0 (3 for a non-blocking attempt, where no thread waits for it) — see
// ruleAndVerdictForReply. A session that answers nothing counts as nothing pending.
//
// Main thread only; relayed notifications arrive through QVNotificationCenter.

#include "FWAAlertPresenter.h"
#include "FWAGeneralAlertController.h"

#include "FWAlertParameters.h"
#include "FWDaemonProtocols.h"

#include "foundation/Date.h"
#include "foundation/Notification.h"

#include <optional>

// Reply verdicts (the u32 of a reply to the daemon).
enum FWConnectionVerdict : quint32 {
    FWConnectionVerdictNone = 0,
    FWConnectionVerdictAllow = 1,
    FWConnectionVerdictDeny = 2,
    FWConnectionVerdictReevaluate = 3,
};

class FWAAlertRequestController : public NS::Object {
    NS_OBJECT(FWAAlertRequestController, NS::Object)
public:
    struct Environment {
        std::function<NS::Ref<FWDaemonProtocol>()> session;       // default: FWDaemonProxy()
        std::function<QVariant(const QString& key)> preference;   // default: the shared preferences
        std::optional<quint32> userID;                           // default: the process's real user id
        QString ownExecutablePath;                               // default: this program's executable
        QString softwareUpdateApplicationPath;                   // the installed software-update app
        // Starts a location update of a network trigger (the location updater); may be empty.
        std::function<void(const NS::Ref<FWNetworkTrigger>&)> startUpdatingGeographicLocation;
    };

    FWAAlertRequestController() = default;
    FWAAlertRequestController(std::shared_ptr<FWAAlertPresenter> presenter, Environment environment);
    ~FWAAlertRequestController() override;

    // Observes the relayed and local notifications and schedules the first check for the next run-loop pass.
    void start();
    void stop();

    void checkForPendingAlertRequests();
    // The daemon went away: the alert on screen is dropped (its connection is the kernel's to decide, as for
    // any connection without a daemon) and so is the new-network alert.
    void daemonConnectionDidDie();
    void _checkForPendingAlertRequestsIgnoringConnectionAttemptsOfTerminatedProcessesWithPath(const QString& path,
                                                                                              bool hide);
    void _updateWindowWhenFinished(bool hide);
    // The connection alert's reply handler; a nil reply only re-checks.
    void _insertUserInfo(const FWAConnectionAlertReplyRef& reply, const FWConnectionAttemptRef& attempt);
    qint32 _userInteractionOnRequestOfTheDeamon(const FWAlertParameters& parameters);

    void _daemonDidEnqueueGeneralAlertRequest(const NS::Notification& notification);
    void _transactionDidFinishSuccessfully(const NS::Notification& notification);
    void _networkDidChangeAlertRequest(const NS::Notification& notification);
    void _performedAutomaticProfileChange(const NS::Notification& notification);
    void _incomingConnectionBlocked(const NS::Notification& notification);
    void _userNotificationCenterWillDeliverNotification(const NS::Notification& notification);
    void _userNotificationCenterDidRemoveAllNotifications(const NS::Notification& notification);
    void _presentUserNotificationForProfile(const NS::Ref<FWProfile>& profile,
                                            const NS::Ref<FWNetworkTrigger>& networkTrigger,
                                            const NS::Ref<FWNetworkSignature>& networkSignature);

    std::optional<NS::Date> recentCancelDate() const { return m_recentCancelDate; }
    void setRecentCancelDate(const std::optional<NS::Date>& date) { m_recentCancelDate = date; }
    NS::Ref<FWAGeneralAlertController> generalAlertController() const { return m_generalAlertController; }

    // What a reply turns into: the rule (nil for the once options) and the verdict.
    struct ReplyContext {
        quint32 userID = 0;
        qint64 detailLevel = 1;          // the attempt's detail level
        bool createUnapprovedRules = false;
        NS::Date now;
        NS::Ref<FWProfile> activeProfile;
    };
    struct Answer {
        NS::Ref<FWRule> rule;
        quint32 verdict = FWConnectionVerdictReevaluate;
    };
    static Answer ruleAndVerdictForReply(const FWAConnectionAlertReply& reply, FWConnectionAttempt& attempt,
                                         const ReplyContext& context);

    // The local notifications of the user notification center.
    static const QString WillDeliverNotification;
    static const QString DidRemoveAllNotifications;

private:
    NS::Ref<FWDaemonProtocol> session() const;
    QVariant preference(const QString& key) const;
    bool isBusy() const;
    QList<FWConnectionAttemptRef> fetchPendingConnectionAttempts() const;
    void answerWithoutRule(const FWConnectionAttempt& attempt, quint32 verdict);

    std::shared_ptr<FWAAlertPresenter> m_presenter;
    Environment m_environment;
    NS::Ref<FWAGeneralAlertController> m_generalAlertController = NS::make<FWAGeneralAlertController>();
    std::optional<NS::Date> m_recentCancelDate;
    bool m_observing = false;
};
