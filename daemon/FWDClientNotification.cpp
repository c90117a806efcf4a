#include "FWDClientNotification.h"

#include "foundation/Format.h"
#include "foundation/Values.h"

#include <atomic>

NS_DEFINE_CLASS(FWDClientNotification, 0)

namespace {
std::atomic<quint32> nextIdentifier{0};
}

FWDClientNotification::FWDClientNotification(qint32 contextID, std::optional<QVariantMap> info,
                                             std::optional<quint32> userID)
    : m_contextID(contextID), m_identifier(nextIdentifier.fetch_add(1)), m_alertInfo(std::move(info)),
      m_userID(userID)
{
}

FWDClientNotificationRef FWDClientNotification::notificationWithContextID(qint32 contextID,
                                                                          std::optional<QVariantMap> info,
                                                                          std::optional<quint32> userID)
{
    return NS::make<FWDClientNotification>(contextID, std::move(info), userID);
}

NS::Ref<FWAlertParameters> FWDClientNotification::alertParameters() const
{
    // The agent's reply names the identifier as a 32-bit signed number; the daemon compares it as unsigned.
    return FWAlertParameters::initWithContextID(m_contextID, qint32(m_identifier));
}

bool FWDClientNotification::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    if (!other || other->objectClassInfo().name != objectClassInfo().name)
        return false;
    const auto* o = static_cast<const FWDClientNotification*>(other);
    if (o->m_contextID != m_contextID || o->m_userID != m_userID)
        return false;
    if (o->m_alertInfo.has_value() != m_alertInfo.has_value())
        return false;
    return !m_alertInfo || NS::isEqualValue(QVariant(*o->m_alertInfo), QVariant(*m_alertInfo));
}

size_t FWDClientNotification::hash() const
{
    return size_t(quint32(m_contextID)) ^ (m_userID ? size_t(*m_userID) << 8 : 0);
}

QString FWDClientNotification::description() const
{
    return NS::format("<%@ %p identifier: %u, contextID: %i, userID: %@>", className(), this, m_identifier,
                      m_contextID, m_userID ? QVariant(*m_userID) : QVariant());
}
