#include "FWDRelay.h"

#include "foundation/DispatchQueue.h"

#include <utility>

namespace {
FWDRelayDelivery& delivery()
{
    static FWDRelayDelivery d;
    return d;
}
} // namespace

void FWDSetRelayDelivery(FWDRelayDelivery d) { delivery() = std::move(d); }

void FWDRelayNotification(const QString& name, const QVariantMap& userInfo, std::optional<quint32> userID,
                          const FWDClientContact* skip)
{
    // The skipped session is compared by address only, at delivery time; it is never dereferenced here.
    NS::DispatchQueue::main()->async([name, userInfo, userID, skip] {
        if (const FWDRelayDelivery& d = delivery())
            d(name, userInfo, userID, skip);
    });
}

void FWDRelayNotificationToUser(const QString& name, const QVariantMap& userInfo, std::optional<quint32> userID)
{
    FWDRelayNotification(name, userInfo, userID, nullptr);
}

void FWDRelayNotificationToAllUsers(const QString& name, const QVariantMap& userInfo)
{
    FWDRelayNotification(name, userInfo, std::nullopt, nullptr);
}
