#pragma once
// A preference of FWUserDefaults whose value is not read as it is stored: reads and writes of its key go to
// the getter and the setter of this object (FWUserDefaults keeps one per derived key in a class-wide
// table). The subclasses say where the value comes from: FWDerivedKVOUserDefault computes it from other
// preferences, FWDerivedDaemonNotificationUserDefault asks the daemon.

#include "foundation/Notification.h"
#include "foundation/Object.h"

#include <QString>
#include <QVariant>
#include <functional>

class FWUserDefaults;

class FWDerivedUserDefault : public NS::Object {
    NS_OBJECT(FWDerivedUserDefault, NS::Object)
public:
    using Setter = std::function<void(FWUserDefaults& defaults, const QVariant& value)>;
    using Getter = std::function<QVariant(FWUserDefaults& defaults)>;

    QString key() const { return m_key; }
    void setKey(const QString& key) { m_key = key; }
    Setter setter() const { return m_setter; }
    void setSetter(Setter setter) { m_setter = std::move(setter); }
    Getter getter() const { return m_getter; }
    void setGetter(Getter getter) { m_getter = std::move(getter); }

    // Calls the setter (nothing without one).
    virtual void callSetterWithUserDefaults(FWUserDefaults& defaults, const QVariant& value);
    // The getter's answer (nil without one).
    virtual QVariant callGetterWithUserDefaults(FWUserDefaults& defaults);

private:
    QString m_key;
    Setter m_setter;
    Getter m_getter;
};
