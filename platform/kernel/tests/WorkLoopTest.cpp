// Work-loop timers and thread calls on the virtual clock: firing at the deadline, re-arming from the action,
// cancelling, removal from the loop, and the states of a thread call.

#include "kernel/IOTimerEventSource.h"
#include "kernel/IOWorkLoop.h"
#include "kernel/ThreadCall.h"
#include "kernel/Time.h"
#include "kernel/TimeSource.h"
#include "kernel/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <vector>

using namespace KPI;

namespace {

class WorkLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TimeSource::useVirtualTime();
        start = mach_absolute_time();
        loop = IOWorkLoop::workLoop();
    }
    void TearDown() override
    {
        if (timer) {
            timer->cancelTimeout();
            loop->removeEventSource(timer);
            timer->release();
        }
        loop->release();
        TimeSource::useRealTime();
    }

    // Milliseconds after the start at which the action ran.
    std::vector<uint64_t> firings()
    {
        std::lock_guard lock(mutex);
        return fired;
    }
    void record()
    {
        std::lock_guard lock(mutex);
        fired.push_back((mach_absolute_time() - start) / 1000000);
    }

    static void countAction(void* owner, IOTimerEventSource*) { static_cast<WorkLoopTest*>(owner)->record(); }
    static void rearmingAction(void* owner, IOTimerEventSource* sender)
    {
        sender->setTimeoutMS(5000); // first, as a housekeeping timer does
        static_cast<WorkLoopTest*>(owner)->record();
    }
    static void sleepingAction(void* owner, IOTimerEventSource*)
    {
        IOSleep(150);
        static_cast<WorkLoopTest*>(owner)->record();
    }

    void makeTimer(IOTimerEventSource::Action action)
    {
        timer = IOTimerEventSource::timerEventSource(this, action);
        ASSERT_NE(timer, nullptr);
    }

    uint64_t start = 0;
    IOWorkLoop* loop = nullptr;
    IOTimerEventSource* timer = nullptr;
    std::mutex mutex;
    std::vector<uint64_t> fired;
};

TEST_F(WorkLoopTest, TimerArmedBeforeItJoinsTheLoopFiresAtItsDeadline)
{
    makeTimer(&countAction);
    timer->setTimeoutMS(5000);
    ASSERT_EQ(loop->addEventSource(timer), kIOReturnSuccess);
    timer->enable();
    EXPECT_TRUE(timer->isArmed());
    TimeSource::advanceMS(4999);
    EXPECT_TRUE(firings().empty());
    TimeSource::advanceMS(1);
    EXPECT_EQ(firings(), std::vector<uint64_t>{5000});
    EXPECT_FALSE(timer->isArmed());
    TimeSource::advanceMS(20000);
    EXPECT_EQ(firings().size(), 1u) << "a one-shot timer fired again";
}

TEST_F(WorkLoopTest, ActionThatRearmsRunsEveryInterval)
{
    makeTimer(&rearmingAction);
    loop->addEventSource(timer);
    timer->setTimeoutMS(5000);
    TimeSource::advanceMS(20000);
    EXPECT_EQ(firings(), (std::vector<uint64_t>{5000, 10000, 15000, 20000}));
}

TEST_F(WorkLoopTest, CancelRearmAndRemovalStopTheAction)
{
    makeTimer(&countAction);
    loop->addEventSource(timer);

    timer->setTimeoutMS(1000);
    timer->cancelTimeout();
    EXPECT_FALSE(timer->isArmed());
    TimeSource::advanceMS(2000);
    EXPECT_TRUE(firings().empty()) << "cancelled timer fired";

    timer->setTimeoutMS(1000);
    timer->setTimeoutMS(3000); // replaces the earlier deadline
    TimeSource::advanceMS(2000);
    EXPECT_TRUE(firings().empty()) << "the replaced deadline fired";
    TimeSource::advanceMS(1000);
    EXPECT_EQ(firings(), std::vector<uint64_t>{5000});

    timer->setTimeoutMS(1000);
    EXPECT_EQ(loop->removeEventSource(timer), kIOReturnSuccess);
    EXPECT_EQ(loop->removeEventSource(timer), kIOReturnBadArgument);
    TimeSource::advanceMS(2000);
    EXPECT_EQ(firings().size(), 1u) << "a removed timer fired";
    loop->addEventSource(timer); // back for TearDown
}

TEST_F(WorkLoopTest, DisabledTimerDoesNotFire)
{
    makeTimer(&countAction);
    loop->addEventSource(timer);
    timer->setTimeoutMS(1000);
    timer->disable();
    TimeSource::advanceMS(2000);
    EXPECT_TRUE(firings().empty());
}

TEST_F(WorkLoopTest, ActionThatSleepsContinuesAtTheRightVirtualTime)
{
    makeTimer(&sleepingAction);
    loop->addEventSource(timer);
    timer->setTimeoutMS(5000);
    TimeSource::advanceMS(5100);
    EXPECT_TRUE(firings().empty());
    TimeSource::advanceMS(50);
    EXPECT_EQ(firings(), std::vector<uint64_t>{5150});
}

TEST_F(WorkLoopTest, RunActionRunsGatedOnTheCallingThread)
{
    int value = 0;
    int seven = 7;
    const IOReturn result = loop->runAction(
        [](void* target, void* arg0, void*, void*, void*) -> IOReturn {
            *static_cast<int*>(target) = *static_cast<int*>(arg0);
            return kIOReturnNotFound;
        },
        &value, &seven);
    EXPECT_EQ(result, kIOReturnNotFound);
    EXPECT_EQ(value, 7);
}

// --- thread calls ---------------------------------------------------------------------------------------------

struct CallRecord {
    std::mutex mutex;
    std::vector<std::pair<uint64_t, void*>> runs; // (ms since start, param1)
    uint64_t start = 0;
    std::atomic<bool> sleepInside{false};
    int channel = 0;
};

void recordCall(thread_call_param_t param0, thread_call_param_t param1)
{
    auto* record = static_cast<CallRecord*>(param0);
    if (record->sleepInside)
        tsleep(&record->channel, 0, "call", 0);
    std::lock_guard lock(record->mutex);
    record->runs.emplace_back((mach_absolute_time() - record->start) / 1000000, param1);
}

class ThreadCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TimeSource::useVirtualTime();
        record.start = mach_absolute_time();
        call = thread_call_allocate(&recordCall, &record);
    }
    void TearDown() override
    {
        EXPECT_TRUE(thread_call_free(call));
        TimeSource::useRealTime();
    }
    uint64_t deadlineIn(uint32_t ms)
    {
        uint64_t deadline;
        clock_interval_to_deadline(ms, kMillisecondScale, &deadline);
        return deadline;
    }
    size_t runs()
    {
        std::lock_guard lock(record.mutex);
        return record.runs.size();
    }

    CallRecord record;
    thread_call_t call = nullptr;
};

TEST_F(ThreadCallTest, DelayedCallGoesFromIdleToArmedAndRunsOnceAtItsDeadline)
{
    EXPECT_EQ(thread_call_state(call), ThreadCallState::idle);
    EXPECT_FALSE(thread_call_enter1_delayed(call, &record.channel, deadlineIn(100)));
    EXPECT_EQ(thread_call_state(call), ThreadCallState::armed);
    EXPECT_TRUE(thread_call_isactive(call));
    EXPECT_TRUE(thread_call_enter1_delayed(call, &record.channel, deadlineIn(300))) << "was pending";
    TimeSource::advanceMS(299);
    EXPECT_EQ(runs(), 0u);
    TimeSource::advanceMS(1);
    ASSERT_EQ(runs(), 1u);
    EXPECT_EQ(record.runs[0], std::make_pair(uint64_t(300), static_cast<void*>(&record.channel)));
    EXPECT_EQ(thread_call_state(call), ThreadCallState::idle);
    TimeSource::advanceMS(1000);
    EXPECT_EQ(runs(), 1u);
}

TEST_F(ThreadCallTest, CancelRemovesOnlyAPendingEntry)
{
    thread_call_enter_delayed(call, deadlineIn(100));
    EXPECT_TRUE(thread_call_cancel(call));
    EXPECT_EQ(thread_call_state(call), ThreadCallState::idle);
    EXPECT_FALSE(thread_call_cancel(call));
    TimeSource::advanceMS(200);
    EXPECT_EQ(runs(), 0u);
}

TEST_F(ThreadCallTest, RunningCallReportsRunningAndArmedWhenEnteredAgain)
{
    record.sleepInside = true;
    thread_call_enter_delayed(call, deadlineIn(100));
    TimeSource::advanceMS(100); // returns once the call sleeps inside its function
    EXPECT_EQ(thread_call_state(call), ThreadCallState::running);
    EXPECT_TRUE(thread_call_isactive(call));
    thread_call_enter_delayed(call, deadlineIn(100));
    EXPECT_EQ(thread_call_state(call), ThreadCallState::armed);
    record.sleepInside = false; // the second run does not sleep
    wakeup(&record.channel);
    TimeSource::advanceMS(100);
    EXPECT_EQ(runs(), 2u);
}

TEST_F(ThreadCallTest, ImmediateEnterRunsWithoutTimePassing)
{
    std::latch ran(1);
    thread_call_t quick = thread_call_allocate(
        [](thread_call_param_t p0, thread_call_param_t) { static_cast<std::latch*>(p0)->count_down(); }, &ran);
    EXPECT_FALSE(thread_call_enter(quick));
    ran.wait();
    EXPECT_TRUE(thread_call_free(quick));
}

} // namespace

namespace {

struct SelfFreeing {
    thread_call_t call = nullptr;
    std::latch rearmed{1};
    std::latch done{1};
    std::atomic<int> runs{0};
};

TEST(ThreadCallSelfTest, FunctionMayRearmAndFreeItsOwnCall)
{
    TimeSource::useVirtualTime();
    SelfFreeing state;
    state.call = thread_call_allocate(
        [](thread_call_param_t p0, thread_call_param_t) {
            auto* s = static_cast<SelfFreeing*>(p0);
            if (s->runs.fetch_add(1) == 0) {
                uint64_t deadline;
                clock_interval_to_deadline(10, kMillisecondScale, &deadline);
                thread_call_enter_delayed(s->call, deadline); // again, 10 ms later
                s->rearmed.count_down();
                return;
            }
            thread_call_free(s->call);
            s->done.count_down();
        },
        &state);
    thread_call_enter(state.call);
    state.rearmed.wait(); // the first run happens at once, without virtual time, and re-arms
    TimeSource::advanceMS(10);
    state.done.wait();
    EXPECT_EQ(state.runs.load(), 2);
    TimeSource::useRealTime();
}

} // namespace

namespace {

TEST(RealTimeTimerTest, TimerAndThreadCallFireOnTheRealClock)
{
    TimeSource::useRealTime();
    struct State {
        std::latch timerFired{1};
        std::latch callRan{1};
    } state;
    IOWorkLoop* loop = IOWorkLoop::workLoop();
    IOTimerEventSource* timer = IOTimerEventSource::timerEventSource(
        &state, [](void* owner, IOTimerEventSource*) { static_cast<State*>(owner)->timerFired.count_down(); });
    loop->addEventSource(timer);
    timer->setTimeoutMS(2);
    thread_call_t call = thread_call_allocate(
        [](thread_call_param_t p0, thread_call_param_t) { static_cast<State*>(p0)->callRan.count_down(); }, &state);
    uint64_t deadline;
    clock_interval_to_deadline(2, kMillisecondScale, &deadline);
    thread_call_enter_delayed(call, deadline);
    state.timerFired.wait();
    state.callRan.wait();
    EXPECT_TRUE(thread_call_free(call));
    loop->removeEventSource(timer);
    timer->release();
    loop->release();
}

} // namespace
