#include "foundation/NotificationCenter.h"

#include <atomic>

namespace NS {

struct NotificationCenter::Entry {
    const void* observer;
    QString name;
    const Object* sender;
    Callback callback;
    std::atomic<bool> alive{true};
};

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter()
{
    static auto* center = new NotificationCenter;
    return *center;
}

void NotificationCenter::addObserver(const void* observer, const QString& name, const Object* sender, Callback callback)
{
    auto entry = std::make_shared<Entry>();
    entry->observer = observer;
    entry->name = name;
    entry->sender = sender;
    entry->callback = std::move(callback);
    std::lock_guard guard(m_mutex);
    m_entries.push_back(std::move(entry));
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const Object* sender, Callback callback)
{
    auto token = std::make_shared<char>(0);
    addObserver(token.get(), name, sender, std::move(callback));
    return token;
}

void NotificationCenter::removeObserver(const void* observer, const QString& name, const Object* sender)
{
    std::vector<std::shared_ptr<Entry>> removed; // callbacks are released outside the lock
    std::lock_guard guard(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        Entry& e = **it;
        if (e.observer == observer && (name.isEmpty() || e.name == name) && (!sender || e.sender == sender)) {
            e.alive.store(false);
            removed.push_back(std::move(*it));
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

void NotificationCenter::removeObserver(const Token& token)
{
    if (token)
        removeObserver(token.get());
}

void NotificationCenter::post(const Notification& notification)
{
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard guard(m_mutex);
        for (auto& entry : m_entries)
            if ((entry->name.isEmpty() || entry->name == notification.name())
                && (!entry->sender || entry->sender == notification.sender()))
                matching.push_back(entry);
    }
    for (auto& entry : matching)
        if (entry->alive.load())
            entry->callback(notification);
}

void NotificationCenter::post(const QString& name, const ObjectRef& object, const QVariantMap& userInfo)
{
    post(Notification(name, object, userInfo));
}

void NotificationCenter::post(const QString& name, const Object* sender, const QVariantMap& userInfo)
{
    post(Notification(name, sender, userInfo));
}

} // namespace NS
