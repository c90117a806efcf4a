#pragma once
// The queue of general alert requests (FWDClientNotification), oldest first, shared by the whole daemon.
// Enqueuing tells every client that a request waits (FWDaemonDidEnqueueGeneralAlertRequestNotification, to
// all users, without user info); each agent then fetches the first request meant for its user and answers it
// (FWDGeneralAlerts.h). Requests are not saved and are gone when the daemon restarts.
//
// The queue is bounded (FWDUserSessionSettings::alertQueueLimit, at least 1): when a request would exceed
// the bound the oldest request is dropped with a log line, so agents that never answer cannot make the daemon
// grow. Main thread only.

#include "FWDClientNotification.h"

#include <QList>

class FWDNotificationCenter {
public:
    static FWDNotificationCenter& defaultCenter();

    const QList<FWDClientNotificationRef>& alerts() const { return m_alerts; }

    void enqueueAlert(const FWDClientNotificationRef& alert);
    // A new request for any user.
    void enqueueAlertWithContextID(qint32 contextID, const std::optional<QVariantMap>& alertInfo);
    bool containsAlert(const FWDClientNotification* alert) const;
    // The first request for that user or for any user.
    FWDClientNotificationRef nextAlertForUserID(std::optional<quint32> userID) const;
    FWDClientNotificationRef alertWithIdentifier(quint32 identifier) const;
    FWDClientNotificationRef alertWithContextID(qint32 contextID) const;
    void removeAlert(const FWDClientNotification* alert);

    // Empties the queue (a test's fresh start).
    void removeAllAlerts() { m_alerts.clear(); }

private:
    QList<FWDClientNotificationRef> m_alerts;
};
