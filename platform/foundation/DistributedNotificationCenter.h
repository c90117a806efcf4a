#pragma once
// Notifications between the processes of one machine: a name, an object string and a property-list user-info
// dictionary. The processes meet at a local socket in the run directory (<root>/var/run/ferrowall): the first
// process binds it and relays every posted notification to every connected process, the poster included; a
// stale socket file left by a dead relay is replaced, and when the relaying process goes the others elect a
// new one (notifications posted during that change may be lost). Observers are called on the run loop of the
// thread that added them, in the default mode, some time after the post (never inside post()).
// Frames are length-prefixed binary property lists of at most 1 MiB; a peer sending anything else is dropped.

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace NS {

class DistributedNotificationCenter {
public:
    using Callback = std::function<void(const QString& name, const QString& object, const QVariantMap& userInfo)>;

    static DistributedNotificationCenter& defaultCenter();

    // Observes `name` (empty: any) from `object` (empty: any) on the calling thread's run loop.
    void addObserver(const void* observer, const QString& name, const QString& object, Callback callback);
    void removeObserver(const void* observer, const QString& name = {}, const QString& object = {});
    // False (with a reason in `error`) when the user info is not a property list, the frame is too large, or no
    // relay could be reached.
    bool post(const QString& name, const QString& object = {}, const QVariantMap& userInfo = {}, QString* error = nullptr);

    // The socket's path.
    static QString socketPath();

    DistributedNotificationCenter();
    ~DistributedNotificationCenter();
    struct Private;

private:
    std::shared_ptr<Private> d;
};

} // namespace NS
