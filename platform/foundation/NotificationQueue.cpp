#include "foundation/NotificationQueue.h"
#include "foundation/RunLoopPrivate.h"

namespace NS {

NotificationQueue::NotificationQueue(NotificationCenter& center, RunLoop* loop) : m_center(center), m_loop(loop) {}

NotificationQueue::~NotificationQueue() = default;

Ref<NotificationQueue> NotificationQueue::defaultQueue()
{
    thread_local Ref<NotificationQueue> queue = make(NotificationCenter::defaultCenter());
    return queue;
}

Ref<NotificationQueue> NotificationQueue::make(NotificationCenter& center)
{
    return std::make_shared<NotificationQueue>(center, RunLoop::current());
}

bool NotificationQueue::matches(const Notification& a, const Notification& b, unsigned mask)
{
    if (mask == NoCoalescing)
        return false;
    if ((mask & CoalescingOnName) && a.name() != b.name())
        return false;
    if ((mask & CoalescingOnSender) && a.sender() != b.sender())
        return false;
    return true;
}

void NotificationQueue::enqueue(const Notification& notification, PostingStyle style, unsigned coalesceMask,
                                const QStringList& modes)
{
    if (style == PostingStyle::Now) {
        dequeueNotificationsMatching(notification, coalesceMask);
        m_center.post(notification);
        return;
    }
    {
        std::lock_guard guard(m_mutex);
        for (auto& entry : m_entries)
            if (matches(entry.notification, notification, coalesceMask))
                return;
        m_entries.push_back({notification, style, modes});
    }
    std::weak_ptr<NotificationQueue> weak = weak_from_this();
    if (style == PostingStyle::ASAP) {
        m_loop->perform(modes, [weak, loop = m_loop] {
            if (auto queue = weak.lock())
                queue->postPending(PostingStyle::ASAP, loop->currentMode());
        });
    } else {
        m_loop->addObserver(
            RunLoopActivity::BeforeWaiting, modes,
            [weak, loop = m_loop](RunLoopActivity) {
                if (auto queue = weak.lock())
                    queue->postPending(PostingStyle::WhenIdle, loop->currentMode());
            },
            false);
    }
}

void NotificationQueue::dequeueNotificationsMatching(const Notification& notification, unsigned coalesceMask)
{
    std::lock_guard guard(m_mutex);
    std::erase_if(m_entries, [&](const Entry& e) { return matches(e.notification, notification, coalesceMask); });
}

void NotificationQueue::postPending(PostingStyle style, const QString& mode)
{
    std::vector<Notification> due;
    {
        std::lock_guard guard(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->style == style && RunLoop::Private::inModes(RunLoop::Private::modeSet(it->modes), mode)) {
                due.push_back(std::move(it->notification));
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& n : due)
        m_center.post(n);
}

} // namespace NS
