#pragma once
// The notification center of the process. Posting is synchronous: observers run on the posting thread, in
// the order they were added. Observers may be added and removed during a delivery; one removed during a
// delivery is not called afterwards. An observer filters by name (empty: any name) and by sender identity
// (nullptr: any sender).

#include "foundation/Notification.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace NS {

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;
    // The handle of an observer added without an owner. Dropping it does not remove the observer: the caller
    // removes it with removeObserver(token), as with the platform's observer tokens.
    using Token = std::shared_ptr<const void>;

    static NotificationCenter& defaultCenter();

    // `observer` is the owner's identity, used by removeObserver.
    void addObserver(const void* observer, const QString& name, const Object* sender, Callback callback);
    Token addObserver(const QString& name, const Object* sender, Callback callback);
    // Removes the owner's observers: all of them, or those with that name and/or sender (empty/nullptr: any).
    void removeObserver(const void* observer, const QString& name = {}, const Object* sender = nullptr);
    void removeObserver(const Token& token);

    void post(const Notification& notification);
    void post(const QString& name, const ObjectRef& object, const QVariantMap& userInfo = {});
    void post(const QString& name, const Object* sender = nullptr, const QVariantMap& userInfo = {});
    void post(const QString& name, std::nullptr_t, const QVariantMap& userInfo = {})
    {
        post(name, static_cast<const Object*>(nullptr), userInfo);
    }

    NotificationCenter();
    ~NotificationCenter();

private:
    struct Entry;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace NS
