#pragma once
// One queued general alert request: an alert code (what the agent shows), an identifier unique for this run
// of the daemon (a process-wide counter from 0, taken when the request is made), the information its
// follow-up needs (may be nil) and the user it is for (nil: any user). Two requests are equal when code,
// information and user are equal (both nil counts as equal); the identifier is not compared, so a request
// raised twice for the same reason can be recognised before it is queued again.

#include "FWAlertParameters.h"

#include "foundation/Object.h"

#include <QVariantMap>
#include <optional>

class FWDClientNotification : public NS::Object {
    NS_OBJECT(FWDClientNotification, NS::Object)
public:
    FWDClientNotification(qint32 contextID, std::optional<QVariantMap> info, std::optional<quint32> userID);
    static NS::Ref<FWDClientNotification> notificationWithContextID(qint32 contextID,
                                                                    std::optional<QVariantMap> info,
                                                                    std::optional<quint32> userID);

    quint32 identifier() const { return m_identifier; }
    qint32 contextID() const { return m_contextID; }
    const std::optional<QVariantMap>& info() const { return m_alertInfo; }
    std::optional<quint32> userID() const { return m_userID; }
    void setUserID(std::optional<quint32> userID) { m_userID = userID; }

    // What the agent receives: this request's code and identifier.
    NS::Ref<FWAlertParameters> alertParameters() const;

    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override;
    QString description() const override;

private:
    qint32 m_contextID;
    quint32 m_identifier;
    std::optional<QVariantMap> m_alertInfo;
    std::optional<quint32> m_userID;
};

using FWDClientNotificationRef = NS::Ref<FWDClientNotification>;
