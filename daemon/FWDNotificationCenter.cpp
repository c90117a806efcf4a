#include "FWDNotificationCenter.h"

#include "FWDRelay.h"
#include "FWDSettings.h"
#include "FWDUserSessionHooks.h"
#include "FWSharedNotificationNames.h"

#include "foundation/Format.h"

#include <algorithm>

FWDNotificationCenter& FWDNotificationCenter::defaultCenter()
{
    static FWDNotificationCenter center;
    return center;
}

void FWDNotificationCenter::enqueueAlert(const FWDClientNotificationRef& alert)
{
    if (!alert)
        return;
    const qsizetype limit = std::max(1, FWDUserSessionSettings::shared().alertQueueLimit);
    while (m_alerts.size() >= limit) {
        const FWDClientNotificationRef oldest = m_alerts.takeFirst();
        FWDLogLine(NS::format("General alert queue full (%ld): dropped the oldest request %u (code %i)",
                              long(limit), oldest->identifier(), oldest->contextID()));
    }
    m_alerts.append(alert);
    FWDRelayNotificationToAllUsers(FWDaemonDidEnqueueGeneralAlertRequestNotification);
}

void FWDNotificationCenter::enqueueAlertWithContextID(qint32 contextID, const std::optional<QVariantMap>& alertInfo)
{
    enqueueAlert(FWDClientNotification::notificationWithContextID(contextID, alertInfo, std::nullopt));
}

bool FWDNotificationCenter::containsAlert(const FWDClientNotification* alert) const
{
    return alert && std::any_of(m_alerts.begin(), m_alerts.end(),
                                [alert](const FWDClientNotificationRef& queued) { return queued->isEqual(alert); });
}

FWDClientNotificationRef FWDNotificationCenter::nextAlertForUserID(std::optional<quint32> userID) const
{
    for (const FWDClientNotificationRef& alert : m_alerts)
        if (!alert->userID() || alert->userID() == userID)
            return alert;
    return {};
}

FWDClientNotificationRef FWDNotificationCenter::alertWithIdentifier(quint32 identifier) const
{
    for (const FWDClientNotificationRef& alert : m_alerts)
        if (alert->identifier() == identifier)
            return alert;
    return {};
}

FWDClientNotificationRef FWDNotificationCenter::alertWithContextID(qint32 contextID) const
{
    for (const FWDClientNotificationRef& alert : m_alerts)
        if (alert->contextID() == contextID)
            return alert;
    return {};
}

void FWDNotificationCenter::removeAlert(const FWDClientNotification* alert)
{
    m_alerts.removeIf([alert](const FWDClientNotificationRef& queued) { return queued.get() == alert; });
}
