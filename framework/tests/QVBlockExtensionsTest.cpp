#include "QVBlockExtensions.h"
#include "appkit/AnimationContext.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace QVBlockExtensions;

class QVBlockExtensionsTest : public ::testing::Test {
protected:
    void SetUp() override { NS::Clock::useVirtualTime(1000.0); }
    void TearDown() override { NS::Clock::useRealTime(); }
    static void pass() { NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()); }
};

TEST_F(QVBlockExtensionsTest, ZeroDelayRunsOnALaterTurn)
{
    auto owner = NS::make<NS::Object>();
    int runs = 0;
    performOnMainQueueAfterDelay(owner.get(), 0, [&] { ++runs; });
    performAsyncOnMainQueue(owner.get(), [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    pass();
    EXPECT_EQ(runs, 2);
}

TEST_F(QVBlockExtensionsTest, ReceiverLivesUntilTheDelayedBlockHasRun)
{
    auto owner = NS::make<NS::Object>();
    std::weak_ptr<NS::Object> watch = owner;
    bool ran = false;
    performOnMainQueueAfterDelay(owner.get(), 2.5, [&] {
        ran = true;
        EXPECT_FALSE(watch.expired());
    });
    owner.reset();
    EXPECT_FALSE(watch.expired());
    NS::Clock::advance(2.0);
    pass();
    EXPECT_FALSE(ran);
    NS::Clock::advance(0.6);
    pass();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(watch.expired());
}

TEST_F(QVBlockExtensionsTest, SyncOnMainRunsInline)
{
    bool ran = false;
    performSyncOnMainQueue([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(QVBlockExtensionsTest, GlobalAndSerialQueues)
{
    auto owner = NS::make<NS::Object>();
    std::weak_ptr<NS::Object> watch = owner;
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;
    auto queue = NS::DispatchQueue::serial("test");
    performAsyncOnQueue(owner.get(), queue, [&] {
        std::lock_guard lock(mutex);
        ++count;
        done.notify_all();
    });
    performOnGlobalQueue(owner.get(), [&] {
        std::lock_guard lock(mutex);
        ++count;
        done.notify_all();
    });
    owner.reset();
    {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return count == 2; });
    }
    int value = 0;
    performSyncOnQueue(queue, [&] { value = 42; });
    EXPECT_EQ(value, 42);
    // From another thread, the main-queue sync waits for the main loop to run it.
    std::thread worker([&] { performSyncOnMainQueue([&] { value = 7; }); });
    while (value != 7)
        NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantFuture());
    worker.join();
}

TEST_F(QVBlockExtensionsTest, GroupedAnimationsCompleteAfterTheHandlerSetBefore)
{
    auto owner = NS::make<NS::Object>();
    double value = 0;
    NS::AnimationContext* seen = nullptr;
    std::vector<std::string> order;
    runAnimations(
        [&](NS::AnimationContext& context) {
            seen = NS::AnimationContext::currentContext();
            EXPECT_EQ(seen, &context);
            context.setDuration(1.0);
            context.setCompletionHandler([&] { order.push_back("earlier"); });
            NS::AnimationContext::animateValue(owner.get(), QStringLiteral("value"), 0, 10, [&](double v) { value = v; });
        },
        [&] { order.push_back("completion"); });
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(NS::AnimationContext::currentContext(), nullptr); // the group is closed
    NS::Clock::advance(0.5);
    EXPECT_NEAR(value, 5, 0.5);
    EXPECT_TRUE(order.empty());
    NS::Clock::advance(0.5);
    EXPECT_EQ(value, 10);
    EXPECT_EQ(order, (std::vector<std::string>{"earlier", "completion"}));
    NS::Clock::advance(1.0);
    EXPECT_EQ(order.size(), 2u); // each runs once

    // Nothing animated: the completion runs as the group closes; no completion is fine too.
    runAnimations([](NS::AnimationContext&) {}, [&] { order.push_back("empty"); });
    EXPECT_EQ(order.back(), "empty");
    runAnimations([&](NS::AnimationContext& context) {
        NS::AnimationContext::animateValue(owner.get(), QStringLiteral("value"), 10, 0, [&](double v) { value = v; });
        EXPECT_DOUBLE_EQ(context.duration(), 0.25);
    });
    NS::Clock::advance(0.25);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(order.size(), 3u);
}
