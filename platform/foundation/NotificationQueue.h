#pragma once
// A notification queue of one thread: notifications enqueued for later posting on that thread's notification
// center, in given run-loop modes.
//   Now:      posted at once (after dropping the queued notifications it coalesces with);
//   ASAP:     posted at the next pass of the thread's loop in one of the modes;
//   WhenIdle: posted when the loop, running in one of the modes, is about to wait.
// Coalescing: a notification that matches one already queued (by name and/or sender identity, per the mask)
// is not queued again; with NoCoalescing every notification is posted.

#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

namespace NS {

class NotificationQueue : public std::enable_shared_from_this<NotificationQueue> {
public:
    enum class PostingStyle { WhenIdle = 1, ASAP = 2, Now = 3 };
    enum Coalescing : unsigned { NoCoalescing = 0, CoalescingOnName = 1, CoalescingOnSender = 2 };

    // The calling thread's queue, posting to the default center.
    static Ref<NotificationQueue> defaultQueue();
    // A queue for the calling thread posting to `center` (which must outlive the queue).
    static Ref<NotificationQueue> make(NotificationCenter& center);

    void enqueue(const Notification& notification, PostingStyle style,
                 unsigned coalesceMask = CoalescingOnName | CoalescingOnSender,
                 const QStringList& modes = {DefaultRunLoopMode});
    void dequeueNotificationsMatching(const Notification& notification, unsigned coalesceMask);

    NotificationQueue(NotificationCenter& center, RunLoop* loop);
    ~NotificationQueue();

private:
    struct Entry {
        Notification notification;
        PostingStyle style;
        QStringList modes;
    };
    static bool matches(const Notification& a, const Notification& b, unsigned mask);
    void postPending(PostingStyle style, const QString& mode);

    NotificationCenter& m_center;
    RunLoop* m_loop;
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

} // namespace NS
