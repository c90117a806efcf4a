#pragma once
// Relaying the daemon's notifications to its clients. Any code of the daemon's main thread calls one of the
// three functions; each queues the delivery as one block on the main queue and returns, so a notification
// raised while a client's message is being served reaches the clients after that message has returned.
//
// Recipients: every session of the user (nullopt: of every user), except the session `skip` (may be null).
// The client sessions install the delivery (FWDSetRelayDelivery); tests install a recorder. Without one a
// relay is dropped.

#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

class FWDClientContact;

void FWDRelayNotification(const QString& name, const QVariantMap& userInfo, std::optional<quint32> userID,
                          const FWDClientContact* skip);
void FWDRelayNotificationToUser(const QString& name, const QVariantMap& userInfo, std::optional<quint32> userID);
void FWDRelayNotificationToAllUsers(const QString& name, const QVariantMap& userInfo = {});

// What runs on the main queue for each relay.
using FWDRelayDelivery = std::function<void(const QString& name, const QVariantMap& userInfo,
                                            std::optional<quint32> userID, const FWDClientContact* skip)>;
void FWDSetRelayDelivery(FWDRelayDelivery delivery);
