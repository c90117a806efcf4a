#include "FWDUserContext.h"

#include "FWDSettings.h"

#include "foundation/Format.h"
#include "foundation/NotificationQueue.h"

#include <QMap>

NS_DEFINE_CLASS(FWDUserContext, 0)

namespace {

struct Registry {
    QMap<quint32, FWDUserContextRef> contexts;
    int activeAgentUsers = 0;
};

Registry& contextRegistry()
{
    static Registry r;
    return r;
}

void queueNotification(const QString& name, const NS::ObjectRef& context)
{
    NS::NotificationQueue::defaultQueue()->enqueue(NS::Notification(name, context),
                                                   NS::NotificationQueue::PostingStyle::ASAP,
                                                   NS::NotificationQueue::NoCoalescing);
}

} // namespace

void FWDUserContext::agentDidBecomeActive()
{
    if (m_activeAgentCount++ == 0) {
        ++contextRegistry().activeAgentUsers;
        queueNotification(FWDUserAgentDidBecomeActiveNotification, self());
    }
}

void FWDUserContext::agentDidResignActive()
{
    if (m_activeAgentCount <= 0) {
        FWDLogLine(NS::format("User %u: an agent resigned that was not active", m_userID));
        return;
    }
    if (--m_activeAgentCount == 0) {
        --contextRegistry().activeAgentUsers;
        queueNotification(FWDUserAgentDidResignActiveNotification, self());
    }
}

QString FWDUserContext::description() const
{
    return NS::format("<%@ %p userID: %u, activeAgentCount: %d>", className(), this, m_userID, m_activeAgentCount);
}

FWDUserContextRef FWDUserContextForUserID(std::optional<quint32> userID)
{
    if (!userID) {
        FWDLogLine(QStringLiteral("FWDUserContextForUserID: no user id"));
        return {};
    }
    FWDUserContextRef& context = contextRegistry().contexts[*userID];
    if (!context)
        context = NS::make<FWDUserContext>(*userID);
    return context;
}

QList<FWDUserContextRef> FWDAllUserContexts() { return contextRegistry().contexts.values(); }

int FWDActiveAgentUserCount() { return contextRegistry().activeAgentUsers; }

void FWDResetUserContextsForTesting() { contextRegistry() = Registry(); }
