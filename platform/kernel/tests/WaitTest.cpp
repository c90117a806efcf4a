// Sleeping and waking on wait channels: wakeup, deadlines on the virtual clock, interruption, and the mutex
// handed back on return.

#include "kernel/KernelErrors.h"
#include "kernel/Time.h"
#include "kernel/TimeSource.h"
#include "kernel/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>

using namespace KPI;

namespace {

// Runs one msleep on its own thread and reports how it ended.
struct Sleeper {
    struct Outcome {
        int result = -99;
        bool heldMutexOnReturn = false;
        uint64_t wokeAt = 0;
    };

    Sleeper(void* chan, lck_mtx_t* mutex, int pri, timespec* ts)
    {
        std::promise<thread_t> started;
        auto threadFuture = started.get_future();
        m_thread = std::thread([=, this, &started] {
            started.set_value(current_thread());
            if (mutex)
                lck_mtx_lock(mutex);
            m_outcome.result = msleep(chan, mutex, pri, "test", ts);
            m_outcome.wokeAt = mach_absolute_time();
            if (mutex) {
                m_outcome.heldMutexOnReturn = mutex->ownedByCurrentThread();
                if (m_outcome.heldMutexOnReturn)
                    lck_mtx_unlock(mutex);
            }
        });
        thread = threadFuture.get();
        WaitChannels::waitUntilAsleep(thread);
    }
    ~Sleeper()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    Outcome finish()
    {
        m_thread.join();
        return m_outcome;
    }

    thread_t thread = nullptr;

private:
    std::thread m_thread;
    Outcome m_outcome;
};

class WaitTest : public ::testing::Test {
protected:
    void SetUp() override { TimeSource::useVirtualTime(); }
    void TearDown() override { TimeSource::useRealTime(); }
    lck_mtx_t mutex;
    int channel = 0;
};

TEST_F(WaitTest, WakeupEndsTheSleepAndTheMutexIsHeldAgain)
{
    Sleeper sleeper(&channel, &mutex, PCATCH | PSOCK, nullptr);
    EXPECT_EQ(WaitChannels::waitMessage(sleeper.thread), "test");
    // The sleeper gave the mutex up while asleep.
    ASSERT_TRUE(mutex.tryLock());
    wakeup(&channel);
    mutex.unlock();
    const auto outcome = sleeper.finish();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.heldMutexOnReturn);
}

TEST_F(WaitTest, DeadlineOnTheVirtualClockEndsWithEwouldblock)
{
    const uint64_t start = mach_absolute_time();
    timespec ts{4, 0};
    Sleeper sleeper(&channel, &mutex, PCATCH, &ts);
    TimeSource::advanceMS(3999);
    EXPECT_EQ(WaitChannels::sleepers(&channel), 1u) << "woke before its deadline";
    TimeSource::advanceMS(1);
    const auto outcome = sleeper.finish();
    EXPECT_EQ(outcome.result, kEWOULDBLOCK);
    EXPECT_TRUE(outcome.heldMutexOnReturn);
    EXPECT_EQ(outcome.wokeAt - start, 4000000000ull);
}

TEST_F(WaitTest, ZeroTimespecMeansNoTimeLimit)
{
    timespec ts{0, 0};
    Sleeper sleeper(&channel, &mutex, 0, &ts);
    TimeSource::advanceMS(3600 * 1000);
    EXPECT_EQ(WaitChannels::sleepers(&channel), 1u);
    wakeup(&channel);
    EXPECT_EQ(sleeper.finish().result, 0);
}

TEST_F(WaitTest, InterruptionEndsOnlyInterruptibleSleeps)
{
    struct Case {
        int pri;
        int code;
        int expected; // result after the interruption; 0: not interrupted, woken later
    };
    const Case cases[] = {
        {PCATCH, kEINTR, kEINTR},
        {PCATCH | PSOCK, kERESTART, kERESTART},
        {PSOCK, kEINTR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pri);
        Sleeper sleeper(&channel, &mutex, c.pri, nullptr);
        EXPECT_TRUE(interruptThread(sleeper.thread, c.code));
        if (c.expected == 0) {
            EXPECT_EQ(WaitChannels::sleepers(&channel), 1u) << "a sleep without PCATCH was interrupted";
            wakeup(&channel);
        }
        const auto outcome = sleeper.finish();
        EXPECT_EQ(outcome.result, c.expected);
        EXPECT_TRUE(outcome.heldMutexOnReturn);
    }
}

TEST_F(WaitTest, SignalPendingBeforeTheSleepEndsItAtOnceAndIsTakenOnce)
{
    std::promise<thread_t> started;
    std::promise<void> go;
    int first = -99, second = -99;
    std::thread t([&] {
        started.set_value(current_thread());
        go.get_future().wait();
        lck_mtx_lock(&mutex);
        first = msleep(&channel, &mutex, PCATCH, "test", nullptr);
        timespec ts{1, 0};
        second = msleep(&channel, &mutex, PCATCH, "test", &ts);
        lck_mtx_unlock(&mutex);
    });
    thread_t thread = started.get_future().get();
    interruptThread(thread, kEINTR);
    go.set_value();
    WaitChannels::waitUntilAsleep(thread); // the second sleep: the signal was used up by the first
    TimeSource::advanceMS(1000);
    t.join();
    EXPECT_EQ(first, kEINTR);
    EXPECT_EQ(second, kEWOULDBLOCK);
}

TEST_F(WaitTest, WakeupWakesEveryWaiterOfItsChannelOnly)
{
    int other = 0;
    Sleeper a(&channel, &mutex, 0, nullptr);
    Sleeper b(&channel, &mutex, 0, nullptr);
    Sleeper c(&other, &mutex, 0, nullptr);
    wakeup(&channel);
    EXPECT_EQ(a.finish().result, 0);
    EXPECT_EQ(b.finish().result, 0);
    EXPECT_EQ(WaitChannels::sleepers(&other), 1u);
    wakeup(&other);
    EXPECT_EQ(c.finish().result, 0);
}

TEST_F(WaitTest, WakeupOneWakesTheLongestSleeper)
{
    Sleeper a(&channel, nullptr, 0, nullptr);
    Sleeper b(&channel, nullptr, 0, nullptr);
    wakeup_one(&channel);
    EXPECT_EQ(a.finish().result, 0);
    EXPECT_EQ(WaitChannels::sleepers(&channel), 1u);
    wakeup_one(&channel);
    EXPECT_EQ(b.finish().result, 0);
}

TEST_F(WaitTest, PdropLeavesTheMutexReleased)
{
    Sleeper sleeper(&channel, &mutex, PDROP, nullptr);
    wakeup(&channel);
    const auto outcome = sleeper.finish();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_FALSE(outcome.heldMutexOnReturn);
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
}

TEST_F(WaitTest, DeadlineAlreadyPassedAnswersAtOnceWithTheMutexHeld)
{
    lck_mtx_lock(&mutex);
    EXPECT_EQ(msleep1(&channel, &mutex, PCATCH, "test", mach_absolute_time()), kEWOULDBLOCK);
    EXPECT_TRUE(mutex.ownedByCurrentThread());
    lck_mtx_unlock(&mutex);
}

TEST_F(WaitTest, TsleepCountsTicksAndIOSleepMilliseconds)
{
    std::promise<thread_t> started;
    int tsleepResult = -99;
    uint64_t t0 = mach_absolute_time(), afterTsleep = 0, afterIOSleep = 0;
    std::thread t([&] {
        started.set_value(current_thread());
        tsleepResult = tsleep(&channel, PCATCH, "ticks", 50); // 50 ticks at 100 Hz
        afterTsleep = mach_absolute_time();
        IOSleep(150);
        afterIOSleep = mach_absolute_time();
    });
    thread_t thread = started.get_future().get();
    WaitChannels::waitUntilAsleep(thread);
    TimeSource::advanceMS(500);
    // The IOSleep ends 150 ms after the tsleep, whenever the thread got there.
    WaitChannels::waitUntilAsleep(thread);
    TimeSource::advanceMS(149);
    EXPECT_EQ(WaitChannels::waitMessage(thread), "IOSleep");
    TimeSource::advanceMS(1);
    t.join();
    EXPECT_EQ(tsleepResult, kEWOULDBLOCK);
    EXPECT_EQ(afterTsleep - t0, 500000000ull);
    EXPECT_EQ(afterIOSleep - t0, 650000000ull);
}

TEST(WaitRealTimeTest, DeadlineOnTheRealClock)
{
    TimeSource::useRealTime();
    lck_mtx_t mutex;
    int channel = 0;
    timespec ts{0, 5 * 1000 * 1000};
    lck_mtx_lock(&mutex);
    const uint64_t start = mach_absolute_time();
    EXPECT_EQ(msleep(&channel, &mutex, PCATCH, "real", &ts), kEWOULDBLOCK);
    EXPECT_GE(mach_absolute_time() - start, 5000000ull);
    EXPECT_TRUE(mutex.ownedByCurrentThread());
    lck_mtx_unlock(&mutex);
}

} // namespace

// Counts heap allocations made on threads that ask for it, to show the hot paths allocate nothing.
namespace {
thread_local bool t_countAllocations = false;
thread_local size_t t_allocations = 0;
} // namespace

void* operator new(size_t size)
{
    if (t_countAllocations)
        ++t_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

TEST(WaitAllocationTest, LockingWakingAndSleepingAllocateNothing)
{
    TimeSource::useVirtualTime();
    lck_mtx_t mutex;
    lck_spin_t spin;
    int channel = 0;
    (void)current_thread(); // the thread's context is made once, on first use
    t_allocations = 0;
    t_countAllocations = true;
    for (int i = 0; i < 100; ++i) {
        lck_mtx_lock(&mutex);
        lck_mtx_unlock(&mutex);
        lck_spin_lock(&spin);
        lck_spin_unlock(&spin);
        wakeup(&channel);
        lck_mtx_lock(&mutex);
        msleep1(&channel, &mutex, PCATCH, "alloc", mach_absolute_time()); // ends at once: deadline passed
        lck_mtx_unlock(&mutex);
    }
    t_countAllocations = false;
    EXPECT_EQ(t_allocations, 0u);

    // A sleep that is woken, and one that times out, on the sleeping thread's side.
    std::promise<thread_t> started;
    size_t sleeperAllocations = 99;
    std::thread sleeper([&] {
        started.set_value(current_thread());
        timespec ts{1, 0};
        t_countAllocations = true;
        lck_mtx_lock(&mutex);
        msleep(&channel, &mutex, PCATCH, "alloc", nullptr);
        msleep(&channel, &mutex, PCATCH, "alloc", &ts);
        lck_mtx_unlock(&mutex);
        t_countAllocations = false;
        sleeperAllocations = t_allocations;
    });
    thread_t thread = started.get_future().get();
    WaitChannels::waitUntilAsleep(thread);
    wakeup(&channel);
    WaitChannels::waitForSleepers(&channel, 1);
    TimeSource::advanceMS(1000);
    sleeper.join();
    EXPECT_EQ(sleeperAllocations, 0u);
    TimeSource::useRealTime();
}

} // namespace

// A thread that serves a queue alone is told once, on itself, before its next sleep, whichever sleep it is;
// the sleeps after that are not announced.
TEST_F(WaitTest, TheBeforeSleepHookRunsOnceOnTheSleeperBeforeItSleeps)
{
    struct Seen {
        int calls = 0;
        bool asleep = true;
        thread_t thread = nullptr;
    } seen;
    std::promise<thread_t> started;
    int results[2] = {-99, -99};
    std::thread t([&] {
        thread_t self = current_thread();
        seen.thread = self;
        ThreadContext::current()->setBeforeSleep(
            [](void* argument) {
                auto* s = static_cast<Seen*>(argument);
                ++s->calls;
                s->asleep = WaitChannels::isAsleep(s->thread);
            },
            &seen);
        started.set_value(self);
        results[0] = tsleep(&channel, PCATCH, "first", 0);
        results[1] = tsleep(&channel, PCATCH, "second", 0);
    });
    thread_t thread = started.get_future().get();
    WaitChannels::waitUntilAsleep(thread);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_FALSE(seen.asleep) << "told before it slept";
    wakeup(&channel);
    while (WaitChannels::waitMessage(thread) != "second")
        WaitChannels::waitUntilAsleep(thread);
    EXPECT_EQ(seen.calls, 1) << "told once";
    wakeup(&channel);
    t.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
}
