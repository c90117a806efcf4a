#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "foundation/Thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <set>
#include <thread>

using namespace NS;

namespace {

constexpr std::int64_t Ms = 1'000'000;

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::useVirtualTime(); }
};

TEST_F(DispatchTest, MainQueueRunsOnTheMainLoopInTheCommonModes)
{
    auto main = DispatchQueue::main();
    std::vector<int> ran;
    main->async([&] { ran.push_back(1); });
    main->async([&] { ran.push_back(2); });
    EXPECT_FALSE(RunLoop::main()->runMode("SomeNamedMode", Date::distantPast()));
    EXPECT_TRUE(ran.empty());
    RunLoop::main()->runMode(ModalPanelRunLoopMode, Date::distantPast());
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(DispatchTest, MainQueueAfterUsesTheVirtualClock)
{
    int ran = 0;
    DispatchQueue::main()->after(500 * Ms, [&] { ++ran; });
    Clock::advance(0.4);
    EXPECT_EQ(ran, 0);
    Clock::advance(0.1);
    EXPECT_EQ(ran, 1);
}

TEST_F(DispatchTest, MainQueueSyncFromAWorkerRunsOnTheMainThread)
{
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    std::thread worker([&] {
        DispatchQueue::main()->sync([&] { ranOn = std::this_thread::get_id(); });
        done = true;
        RunLoop::main()->wakeUp();
    });
    while (!done.load())
        RunLoop::main()->runMode(DefaultRunLoopMode, Date::distantFuture());
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    bool inline_ = false;
    DispatchQueue::main()->sync([&] { inline_ = true; });
    EXPECT_TRUE(inline_);
}

TEST_F(DispatchTest, GlobalQueueRunsConcurrentlyOffTheMainThread)
{
    constexpr int Tasks = 4;
    std::latch allStarted(Tasks); // only passes when the tasks run at the same time
    std::mutex m;
    std::set<std::thread::id> threads;
    std::latch done(Tasks);
    for (int i = 0; i < Tasks; ++i) {
        DispatchQueue::global()->async([&] {
            {
                std::lock_guard g(m);
                threads.insert(std::this_thread::get_id());
            }
            allStarted.arrive_and_wait();
            done.count_down();
        });
    }
    done.wait();
    EXPECT_EQ(threads.size(), size_t(Tasks));
    EXPECT_FALSE(threads.count(std::this_thread::get_id()));
}

TEST_F(DispatchTest, GlobalQueueRunsABurstOfJobsThatWaitForEachOther)
{
    // Each job waits until all have started, so the burst only finishes when the jobs run side by side. A
    // worker left idle by an earlier job must not make the rest of the burst queue behind it.
    const auto safety = std::chrono::seconds(30);
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        int started = 0;
        int finished = 0;
        int met = 0;
        int jobs = 0;
    };
    auto shared = std::make_shared<Shared>(); // outlives the test if a job is still blocked at its end
    for (int jobs : {1, 8, 16}) { // later rounds start with idle workers left by earlier ones
        {
            std::lock_guard g(shared->m);
            shared->started = shared->finished = shared->met = 0;
            shared->jobs = jobs;
        }
        for (int i = 0; i < jobs; ++i) {
            DispatchQueue::global()->async([shared, safety] {
                std::unique_lock lock(shared->m);
                ++shared->started;
                shared->cv.notify_all();
                if (shared->cv.wait_for(lock, safety, [&] { return shared->started == shared->jobs; }))
                    ++shared->met;
                ++shared->finished;
                shared->cv.notify_all();
            });
        }
        std::unique_lock lock(shared->m);
        ASSERT_TRUE(shared->cv.wait_for(lock, 2 * safety, [&] { return shared->finished == jobs; }))
            << jobs << " jobs";
        EXPECT_EQ(shared->met, jobs) << jobs << " jobs";
    }
}

TEST_F(DispatchTest, SerialQueueRunsOneAtATimeInOrder)
{
    auto queue = DispatchQueue::serial("io.test.serial");
    EXPECT_EQ(queue->label(), "io.test.serial");
    constexpr int Tasks = 200;
    std::vector<int> order;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    for (int i = 0; i < Tasks; ++i) {
        queue->async([&, i] {
            int now = ++inFlight;
            maxInFlight = std::max(maxInFlight.load(), now);
            order.push_back(i);
            --inFlight;
        });
    }
    bool reentered = false;
    queue->sync([&] { queue->sync([&] { reentered = true; }); }); // after every async block
    EXPECT_TRUE(reentered);
    ASSERT_EQ(order.size(), size_t(Tasks));
    for (int i = 0; i < Tasks; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(maxInFlight.load(), 1);
}

TEST_F(DispatchTest, AfterOnOtherQueuesFollowsTheVirtualClock)
{
    std::mutex m;
    std::condition_variable cv;
    int ran = 0;
    auto queue = DispatchQueue::serial("after");
    queue->after(2000 * Ms, [&] {
        std::lock_guard g(m);
        ++ran;
        cv.notify_all();
    });
    Clock::advance(1.0);
    {
        // Nothing can be due yet; give the timer thread a chance to show a fault by syncing through the queue.
        queue->sync([] {});
        std::lock_guard g(m);
        EXPECT_EQ(ran, 0);
    }
    Clock::advance(1.0);
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ran == 1; });
}

TEST_F(DispatchTest, OnceRunsOnceAcrossThreads)
{
    DispatchOnceFlag flag; // one per run of the test, so that a repeated run starts afresh
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { dispatchOnce(flag, [&] { ++runs; }); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(runs.load(), 1);
}

} // namespace
