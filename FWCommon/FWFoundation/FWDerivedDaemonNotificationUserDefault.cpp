#include "FWDerivedDaemonNotificationUserDefault.h"

#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVNotificationCenter.h"

#include "foundation/Values.h"

NS_DEFINE_CLASS(FWDerivedDaemonNotificationUserDefault, 0)

FWDerivedDaemonNotificationUserDefault::~FWDerivedDaemonNotificationUserDefault()
{
    NS::NotificationCenter::defaultCenter().removeObserver(this);
}

void FWDerivedDaemonNotificationUserDefault::observeNotificationsWithName(const QString& name)
{
    QVNotificationCenter::defaultCenter()->addObserver(
        this, [this](const NS::Notification& n) { _handleNotification(n); }, name);
}

QVariant FWDerivedDaemonNotificationUserDefault::callGetterWithUserDefaults(FWUserDefaults& defaults)
{
    if (!m_hasCachedValue) {
        m_cachedValue = FWDerivedUserDefault::callGetterWithUserDefaults(defaults);
        m_hasCachedValue = true;
    }
    return m_cachedValue;
}

void FWDerivedDaemonNotificationUserDefault::updateValue()
{
    if (!m_hasUpdatedValue)
        return;
    m_cachedValue = m_updatedValue;
    m_hasCachedValue = true;
    m_updatedValue = QVariant();
    m_hasUpdatedValue = false;
}

void FWDerivedDaemonNotificationUserDefault::_handleNotification(const NS::Notification&)
{
    const QVariant fresh = FWDerivedUserDefault::callGetterWithUserDefaults(*FWUserDefaults::sharedInstance());
    if (m_hasCachedValue && NS::isEqualValue(m_cachedValue, fresh))
        return;
    m_updatedValue = fresh;
    m_hasUpdatedValue = true;
    NS::NotificationCenter::defaultCenter().post(FWDerivedDaemonNotificationUserDefaultDidChange, this);
}

void FWDerivedDaemonNotificationUserDefault::resetValue()
{
    m_cachedValue = m_updatedValue = QVariant();
    m_hasCachedValue = m_hasUpdatedValue = false;
}
