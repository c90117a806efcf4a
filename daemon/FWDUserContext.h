#pragma once
// One object per user id, shared by all client sessions of that user and never freed. It counts the sessions
// of the user whose agent reported an active graphical session. When a user's first agent becomes active, or
// the last one resigns, the process-wide number of users with an active agent changes and
// FWDUserAgentDidBecomeActiveNotification / FWDUserAgentDidResignActiveNotification (object: the context) is
// queued on the default notification queue (as soon as possible, no coalescing). Only users with an active
// agent are asked in connection alerts, and only their files are written on save. Main thread only.

#include "foundation/Object.h"

#include <QList>
#include <QString>
#include <optional>

inline const QString FWDUserAgentDidBecomeActiveNotification = QStringLiteral("FWDUserAgentDidBecomeActiveNotification");
inline const QString FWDUserAgentDidResignActiveNotification = QStringLiteral("FWDUserAgentDidResignActiveNotification");

class FWDUserContext : public NS::Object {
    NS_OBJECT(FWDUserContext, NS::Object)
public:
    explicit FWDUserContext(quint32 userID = 0) : m_userID(userID) {}

    quint32 userID() const { return m_userID; }
    bool hasActiveAgent() const { return m_activeAgentCount > 0; }
    int activeAgentCount() const { return m_activeAgentCount; }

    void agentDidBecomeActive();
    // A resign without a matching activation is logged and ignored: the count never goes below zero.
    void agentDidResignActive();

    QString description() const override;

private:
    quint32 m_userID;
    int m_activeAgentCount = 0;
};

using FWDUserContextRef = NS::Ref<FWDUserContext>;

// The registered context of the user, made on first use; nil (with a log line) for no user.
FWDUserContextRef FWDUserContextForUserID(std::optional<quint32> userID);
QList<FWDUserContextRef> FWDAllUserContexts();
int FWDActiveAgentUserCount();
// Forgets every context and the count (a test's fresh start).
void FWDResetUserContextsForTesting();
