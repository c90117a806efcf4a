#pragma once
// A notification center whose notifications travel between processes and users through the daemon.
//
// Posting sends the notification to the daemon (relayNotificationName:userInfo:toAllUsers:), which hands it
// to every session of the poster's user (or of all users) that observes the name, the poster's own
// included; nothing is posted locally. Observing tells the daemon to relay the name to this process (the
// daemon counts each request) and registers the observer in the process's default notification center
// with this center as the notification's object, so an observer gets only relayed notifications, never a
// local post of the same name by another object.
//
// Delivery: the daemon's one-way daemonDidPostNotificationName:userInfo: queues the notification on the
// thread's default notification queue (as soon as possible, never coalesced, in the default and
// modal-panel modes), so the incoming message returns at once and the observers run from the run loop,
// also while a modal panel runs; two equal notifications are both delivered.
//
// Without a daemon session every request to the daemon goes nowhere (local registrations still happen);
// exceptions of the remote calls reach the caller. Main thread only.

#include "FWDaemonProtocols.h"

#include "foundation/NotificationCenter.h"

#include <QHash>

class QVNotificationCenter : public NS::Object, public FWDaemonNotificationClient {
    NS_OBJECT(QVNotificationCenter, NS::Object)
public:
    // The process's center, made on first use and never released.
    static NS::Ref<QVNotificationCenter> defaultCenter();

    void postNotificationName(const QString& name, const QVariantMap& userInfo, bool toAllUsers);
    // `observer` is the owner's identity for removeObserver.
    void addObserver(const void* observer, NS::NotificationCenter::Callback callback, const QString& name);
    // Stops the relay of one count of `name`, then removes the observer's registrations for it.
    void removeObserver(const void* observer, const QString& name);
    // Stops the relay of every name to this process, then removes every registration of the observer
    // in the default center.
    void removeObserver(const void* observer);

    void daemonDidPostNotificationName(QString name, QVariantMap userInfo) override;

    // Asks a new session (after FWDaemonProxyReconnect) to relay every name this center asked for before,
    // as many times as it is still asked for.
    void registerRelayedNamesWithSession(const NS::Ref<FWDaemonProtocol>& session);

private:
    QHash<QString, int> m_relayedNames; // the daemon's counted set, as this process asked for it
};
