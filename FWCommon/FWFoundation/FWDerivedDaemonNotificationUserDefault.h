#pragma once
// A derived preference whose value only the daemon knows: read once from the daemon (the getter) and
// cached, and refreshed when a relayed daemon notification says it changed. On such a notification the
// getter runs afresh; an unchanged value ends there, a changed one is kept as the updated value and
// FWDerivedDaemonNotificationUserDefaultDidChange is posted locally (object: this), upon which FWUserDefaults
// sends will-change for the key, calls updateValue (the updated value becomes the cached one) and sends
// did-change. Observers thus read the old value before and the new one after, and the daemon is asked once
// per notification. Before the first read there is no cached value, so any notification counts as a change.

#include "FWDerivedUserDefault.h"

class FWDerivedDaemonNotificationUserDefault : public FWDerivedUserDefault {
    NS_OBJECT(FWDerivedDaemonNotificationUserDefault, FWDerivedUserDefault)
public:
    ~FWDerivedDaemonNotificationUserDefault() override;

    // Observes relayed notifications of `name` through QVNotificationCenter.
    void observeNotificationsWithName(const QString& name);
    QVariant callGetterWithUserDefaults(FWUserDefaults& defaults) override; // the cached value once there is one
    void updateValue();
    // The value last read from the daemon, without asking it; nil before the first read.
    std::optional<QVariant> cachedValue() const
    {
        return m_hasCachedValue ? std::optional<QVariant>(m_cachedValue) : std::nullopt;
    }
    void _handleNotification(const NS::Notification& notification);

    // Forgets the cached and updated values (tests).
    void resetValue();

private:
    QVariant m_cachedValue;
    QVariant m_updatedValue;
    bool m_hasCachedValue = false;
    bool m_hasUpdatedValue = false;
};
