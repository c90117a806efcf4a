#include "foundation/Clock.h"
#include "foundation/NotificationCenter.h"
#include "foundation/NotificationQueue.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

#include <gtest/gtest.h>

using namespace NS;

namespace {

class Sender : public Object {
    NS_OBJECT(Sender, Object)
};
NS_DEFINE_CLASS(Sender, 0)

class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::useVirtualTime(); }
    NotificationCenter center;
};

TEST_F(NotificationTest, ObserversFilterByNameAndSenderIdentity)
{
    auto a = make<Sender>();
    auto b = make<Sender>();
    std::vector<QString> got;
    int owner = 0;
    center.addObserver(&owner, "Changed", a.get(), [&](const Notification& n) { got.push_back("a:" + n.name()); });
    center.addObserver(&owner, "Changed", nullptr, [&](const Notification& n) {
        got.push_back(QString("any:") + (n.object() == b ? "b" : n.object() == a ? "a" : "nil"));
    });
    center.addObserver(&owner, QString(), b.get(), [&](const Notification& n) { got.push_back("b:" + n.name()); });
    center.post("Changed", a);
    center.post("Changed", b.get(), {{"k", 1}});
    center.post("Other", a);
    center.post("Other", b);
    center.post("Changed");
    EXPECT_EQ(got, (std::vector<QString>{"a:Changed", "any:a", "any:b", "b:Changed", "b:Other", "any:nil"}));

    got.clear();
    center.removeObserver(&owner, "Changed"); // the first two
    center.post("Changed", b);
    EXPECT_EQ(got, std::vector<QString>{"b:Changed"});
    center.removeObserver(&owner);
    center.post("Changed", b);
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(NotificationTest, ObserversRemovedDuringDeliveryAreNotCalled)
{
    int first = 0;
    int second = 0;
    int ownerA = 0;
    int ownerB = 0;
    NotificationCenter::Token token;
    center.addObserver(&ownerA, "N", nullptr, [&](const Notification&) {
        ++first;
        center.removeObserver(&ownerB);
        center.removeObserver(token);
        center.removeObserver(&ownerA); // itself, during its own call
        center.addObserver(&ownerA, "N", nullptr, [&](const Notification&) { first += 10; });
    });
    center.addObserver(&ownerB, "N", nullptr, [&](const Notification&) { ++second; });
    token = center.addObserver("N", nullptr, [&](const Notification&) { ++second; });
    center.post("N");
    EXPECT_EQ(first, 1) << "an observer added during delivery waits for the next post";
    EXPECT_EQ(second, 0);
    center.post("N");
    EXPECT_EQ(first, 11);
}

TEST_F(NotificationTest, AsapNotificationForDefaultAndModalPanelIsPostedInEither)
{
    RunLoop* loop = RunLoop::current();
    auto queue = NotificationQueue::make(center);
    std::vector<QString> modes;
    int owner = 0;
    center.addObserver(&owner, "Relay", nullptr, [&](const Notification&) { modes.push_back(loop->currentMode()); });
    const QStringList both{DefaultRunLoopMode, ModalPanelRunLoopMode};

    queue->enqueue(Notification("Relay", nullptr), NotificationQueue::PostingStyle::ASAP, NotificationQueue::NoCoalescing, both);
    EXPECT_TRUE(modes.empty()) << "not posted by enqueueing";
    EXPECT_FALSE(loop->runMode(EventTrackingRunLoopMode, Date::distantPast()));
    EXPECT_TRUE(modes.empty());
    loop->runMode(ModalPanelRunLoopMode, Date::distantPast());
    EXPECT_EQ(modes, std::vector<QString>{ModalPanelRunLoopMode});

    queue->enqueue(Notification("Relay", nullptr), NotificationQueue::PostingStyle::ASAP, NotificationQueue::NoCoalescing, both);
    queue->enqueue(Notification("Relay", nullptr), NotificationQueue::PostingStyle::ASAP, NotificationQueue::NoCoalescing, both);
    loop->runMode(DefaultRunLoopMode, Date::distantPast());
    EXPECT_EQ(modes.size(), 3u) << "without coalescing both identical relays arrive";
    EXPECT_EQ(modes.back(), DefaultRunLoopMode);
    loop->runMode(ModalPanelRunLoopMode, Date::distantPast());
    EXPECT_EQ(modes.size(), 3u) << "posted once";
}

TEST_F(NotificationTest, CoalescingByNameAndSender)
{
    auto a = make<Sender>();
    auto b = make<Sender>();
    auto queue = NotificationQueue::make(center);
    using Q = NotificationQueue;
    struct Case {
        const char* name;
        unsigned mask;
        int expected; // of the four enqueued: (X,a) (X,a) (X,b) (Y,a)
    };
    const Case cases[] = {
        {"none", Q::NoCoalescing, 4},
        {"on name", Q::CoalescingOnName, 2},
        {"on sender", Q::CoalescingOnSender, 2},
        {"on name and sender", Q::CoalescingOnName | Q::CoalescingOnSender, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int posted = 0;
        int owner = 0;
        center.addObserver(&owner, QString(), nullptr, [&](const Notification&) { ++posted; });
        queue->enqueue(Notification("X", a), Q::PostingStyle::ASAP, c.mask);
        queue->enqueue(Notification("X", a), Q::PostingStyle::ASAP, c.mask);
        queue->enqueue(Notification("X", b), Q::PostingStyle::ASAP, c.mask);
        queue->enqueue(Notification("Y", a), Q::PostingStyle::ASAP, c.mask);
        RunLoop::current()->runMode(DefaultRunLoopMode, Date::distantPast());
        EXPECT_EQ(posted, c.expected);
        center.removeObserver(&owner);
    }
}

TEST_F(NotificationTest, NowPostsAtOnceAndDropsWhatItCoalescesWith)
{
    auto queue = NotificationQueue::make(center);
    std::vector<QString> got;
    int owner = 0;
    center.addObserver(&owner, QString(), nullptr, [&](const Notification& n) { got.push_back(n.userInfo().value("v").toString()); });
    using Q = NotificationQueue;
    queue->enqueue(Notification("X", nullptr, {{"v", "queued"}}), Q::PostingStyle::ASAP);
    queue->enqueue(Notification("Z", nullptr, {{"v", "other"}}), Q::PostingStyle::ASAP);
    queue->enqueue(Notification("X", nullptr, {{"v", "now"}}), Q::PostingStyle::Now);
    EXPECT_EQ(got, std::vector<QString>{"now"});
    queue->dequeueNotificationsMatching(Notification("Z", nullptr), Q::CoalescingOnName);
    RunLoop::current()->runMode(DefaultRunLoopMode, Date::distantPast());
    EXPECT_EQ(got, std::vector<QString>{"now"});
}

TEST_F(NotificationTest, WhenIdlePostsWhenTheLoopIsAboutToWait)
{
    RunLoop* loop = RunLoop::current();
    auto queue = NotificationQueue::make(center);
    int posted = 0;
    int owner = 0;
    center.addObserver(&owner, "Idle", nullptr, [&](const Notification&) {
        ++posted;
        loop->stop();
    });
    queue->enqueue(Notification("Idle", nullptr), NotificationQueue::PostingStyle::WhenIdle);
    auto keepBusy = Timer::scheduledTimer(3600, false, [](Timer&) {});
    loop->runMode(DefaultRunLoopMode, Date::distantPast()); // a pass that does not wait is not idle
    EXPECT_EQ(posted, 0);
    loop->run(); // goes idle, posts, and the observer stops the loop
    EXPECT_EQ(posted, 1);
    keepBusy->invalidate();
}

} // namespace
