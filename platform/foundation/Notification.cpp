#include "foundation/Notification.h"

namespace NS {

Notification::Notification(QString name, const Object* sender, QVariantMap userInfo)
    : m_name(std::move(name)), m_sender(sender), m_userInfo(std::move(userInfo))
{
    if (sender)
        m_object = std::const_pointer_cast<Object>(sender->weak_from_this().lock());
}

} // namespace NS
