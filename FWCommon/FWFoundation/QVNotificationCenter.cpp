#include "QVNotificationCenter.h"

#include "FWDaemonProxy.h"

#include "foundation/NotificationQueue.h"
#include "foundation/RunLoop.h"

NS_DEFINE_CLASS(QVNotificationCenter, 0)

NS::Ref<QVNotificationCenter> QVNotificationCenter::defaultCenter()
{
    static auto* center = new NS::Ref<QVNotificationCenter>(NS::make<QVNotificationCenter>());
    return *center;
}

void QVNotificationCenter::postNotificationName(const QString& name, const QVariantMap& userInfo, bool toAllUsers)
{
    if (auto session = FWDaemonProxy())
        session->relayNotificationName(name, userInfo, toAllUsers);
}

void QVNotificationCenter::addObserver(const void* observer, NS::NotificationCenter::Callback callback, const QString& name)
{
    // Registered first: an observer whose request the daemon could not take still gets what is relayed.
    NS::NotificationCenter::defaultCenter().addObserver(observer, name, this, std::move(callback));
    if (auto session = FWDaemonProxy()) {
        session->addObserverForNotificationName(name);
        ++m_relayedNames[name];
    }
}

void QVNotificationCenter::removeObserver(const void* observer, const QString& name)
{
    if (auto session = FWDaemonProxy()) {
        session->removeObserverForNotificationName(name);
        if (--m_relayedNames[name] <= 0)
            m_relayedNames.remove(name);
    }
    NS::NotificationCenter::defaultCenter().removeObserver(observer, name, this);
}

void QVNotificationCenter::removeObserver(const void* observer)
{
    if (auto session = FWDaemonProxy()) {
        session->removeObserverForNotificationName(QString());
        m_relayedNames.clear();
    }
    NS::NotificationCenter::defaultCenter().removeObserver(observer);
}

void QVNotificationCenter::daemonDidPostNotificationName(QString name, QVariantMap userInfo)
{
    NS::NotificationQueue::defaultQueue()->enqueue(NS::Notification(name, self(), userInfo),
                                                   NS::NotificationQueue::PostingStyle::ASAP,
                                                   NS::NotificationQueue::NoCoalescing,
                                                   {NS::DefaultRunLoopMode, NS::ModalPanelRunLoopMode});
}

void QVNotificationCenter::registerRelayedNamesWithSession(const NS::Ref<FWDaemonProtocol>& session)
{
    if (!session)
        return;
    for (auto it = m_relayedNames.cbegin(); it != m_relayedNames.cend(); ++it)
        for (int i = 0; i < it.value(); ++i)
            session->addObserverForNotificationName(it.key());
}
