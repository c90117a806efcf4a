#pragma once
// A notification: a name, the object that sent it (compared by identity) and a user-info dictionary.

#include "foundation/Object.h"

#include <QString>
#include <QVariantMap>

namespace NS {

class Notification {
public:
    Notification() = default;
    Notification(QString name, ObjectRef object, QVariantMap userInfo = {})
        : m_name(std::move(name)), m_sender(object.get()), m_object(std::move(object)), m_userInfo(std::move(userInfo))
    {
    }
    // For a sender not held by a Ref: the notification carries its identity only (object() is nil).
    Notification(QString name, const Object* sender, QVariantMap userInfo = {});

    QString name() const { return m_name; }
    ObjectRef object() const { return m_object; }
    const Object* sender() const { return m_sender; } // the identity object filters compare
    QVariantMap userInfo() const { return m_userInfo; }

private:
    QString m_name;
    const Object* m_sender = nullptr;
    ObjectRef m_object;
    QVariantMap m_userInfo;
};

} // namespace NS
