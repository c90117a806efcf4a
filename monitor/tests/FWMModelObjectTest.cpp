// The observer list of model objects and the run-loop performer: registration order, duplicates, growth of
// the list, changes of the list during a delivery, the end-of-pass queue with and without merging, and the
// one-second poll.

#include "FWMModelObject.h"
#include "FWMRunLoopPerformer.h"

#include "MonitorTestSupport.h"

#include <vector>

using namespace montest;

namespace {

struct Recorder : FWMModelObject {
    std::vector<std::pair<Recorder*, const void*>>* log = nullptr;
    std::function<void()> onCall;
    void fwmObservedObject(FWMModelObject*, const void* change) override
    {
        if (log)
            log->push_back({this, change});
        if (onCall)
            onCall();
    }
};

class ModelObject : public MonitorFixture {};

TEST_F(ModelObject, ObserversAreToldInRegistrationOrderAndOnlyOnce)
{
    auto subject = NS::make<FWMModelObject>();
    std::vector<std::pair<Recorder*, const void*>> log;
    std::vector<NS::Ref<Recorder>> observers;
    for (int i = 0; i < 5; ++i) {
        observers.push_back(NS::make<Recorder>());
        observers.back()->log = &log;
        subject->fwmAddObserver(observers.back().get());
    }
    subject->fwmAddObserver(observers[2].get()); // a second registration is ignored
    EXPECT_EQ(subject->fwmObserverCount(), 5u);
    EXPECT_EQ(subject->fwmObserverRoom(), 7u); // 3 grew to 7 with the fourth

    int record = 42;
    subject->fwmNotifyObservers(&record);
    ASSERT_EQ(log.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(log[i].first, observers[i].get());
        EXPECT_EQ(log[i].second, &record);
    }

    subject->fwmRemoveObserver(observers[1].get());
    subject->fwmRemoveObserver(observers[1].get()); // not there any more: ignored
    log.clear();
    subject->fwmNotifyObservers(nullptr);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].first, observers[0].get());
    EXPECT_EQ(log[1].first, observers[2].get());
    EXPECT_EQ(log[3].first, observers[4].get());
}

TEST_F(ModelObject, RoomGrowsToTwoToTheKMinusOne)
{
    auto subject = NS::make<FWMModelObject>();
    std::vector<NS::Ref<Recorder>> observers;
    const std::pair<int, uint32_t> cases[] = {{1, 3}, {3, 3}, {4, 7}, {7, 7}, {8, 15}, {16, 31}, {40, 63}};
    for (const auto& [count, room] : cases) {
        while (int(observers.size()) < count) {
            observers.push_back(NS::make<Recorder>());
            subject->fwmAddObserver(observers.back().get());
        }
        EXPECT_EQ(subject->fwmObserverRoom(), room) << count;
    }
}

TEST_F(ModelObject, DuplicateRegistrationRaisesWithTheSwitchOn)
{
    auto subject = NS::make<FWMModelObject>();
    auto observer = NS::make<Recorder>();
    subject->fwmAddObserver(observer.get());
    FWMModelObject::setRaiseOnDuplicateObserverRegistration(true);
    QString name;
    EXPECT_EQ(raisedReason([&] { subject->fwmAddObserver(observer.get()); }, &name), "Duplicate fwmObserver registration");
    EXPECT_EQ(name, NS::InternalInconsistencyException);
    FWMModelObject::setRaiseOnDuplicateObserverRegistration(false);
    EXPECT_EQ(subject->fwmObserverCount(), 1u);
}

TEST_F(ModelObject, AnObserverLeavingDuringADeliveryDoesNotCostTheOthersTheirCall)
{
    // The first observer takes itself and the third off the list while it is told: the second is still
    // told, the third is not, and nobody is told twice.
    auto subject = NS::make<FWMModelObject>();
    std::vector<std::pair<Recorder*, const void*>> log;
    auto a = NS::make<Recorder>(), b = NS::make<Recorder>(), c = NS::make<Recorder>();
    for (auto* r : {a.get(), b.get(), c.get()}) {
        r->log = &log;
        subject->fwmAddObserver(r);
    }
    a->onCall = [&] {
        subject->fwmRemoveObserver(a.get());
        subject->fwmRemoveObserver(c.get());
    };
    subject->fwmNotifyObservers(nullptr);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].first, a.get());
    EXPECT_EQ(log[1].first, b.get());
}

TEST_F(ModelObject, HashComesFromTheAddress)
{
    auto subject = NS::make<FWMModelObject>();
    const auto a = reinterpret_cast<uintptr_t>(subject.get());
    EXPECT_EQ(subject->hash(), a ^ (a >> 4) ^ (a >> 12) ^ (a >> 8));
}

class Performer : public MonitorFixture {};

TEST_F(Performer, MergedCallsRunOnceAndOthersInOrder)
{
    auto target = NS::make<FWMModelObject>();
    auto argument = NS::make<FWMModelObject>();
    std::vector<int> calls;
    const struct {
        bool coalesce;
        int expectedRuns;
    } cases[] = {{true, 1}, {false, 2}};
    for (const auto& c : cases) {
        calls.clear();
        FWMPerformAfterRunLoop(target, "refresh", argument, [&] { calls.push_back(1); }, c.coalesce);
        FWMPerformAfterRunLoop(target, "refresh", argument, [&] { calls.push_back(1); }, c.coalesce);
        FWMPerformAfterRunLoop(target, "other", argument, [&] { calls.push_back(2); }, c.coalesce);
        EXPECT_TRUE(calls.empty()); // nothing runs before the end of the pass
        runPass();
        std::vector<int> expected(size_t(c.expectedRuns), 1);
        expected.push_back(2);
        EXPECT_EQ(calls, expected) << c.coalesce;
    }
}

TEST_F(Performer, ACallQueuedByAQueuedCallRunsInTheNextPass)
{
    auto target = NS::make<FWMModelObject>();
    int inner = 0;
    FWMPerformAfterRunLoop(target, "outer", nullptr, [&] {
        FWMPerformAfterRunLoop(target, "inner", nullptr, [&] { ++inner; }, true);
    }, true);
    runPass();
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(FWMRunLoopPerformer::pendingCallCount(), 1u);
    runPass();
    EXPECT_EQ(inner, 1);
}

TEST_F(Performer, TheClockPollsRegisteredObjectsOnceASecondWithOneDate)
{
    struct Poller : FWMPolling {
        std::vector<NS::Date> dates;
        void poll(const NS::Date& date) override { dates.push_back(date); }
    } first, second;
    FWMRegisterForPolling(&first);
    FWMRegisterForPolling(&second);
    FWMRegisterForPolling(&first); // once only
    advance(3.5);
    ASSERT_EQ(first.dates.size(), 3u);
    EXPECT_EQ(first.dates, second.dates);
    EXPECT_DOUBLE_EQ(first.dates[1].timeIntervalSinceDate(first.dates[0]), 1.0);
    FWMUnregisterForPolling(&second);
    advance(1.0);
    EXPECT_EQ(first.dates.size(), 4u);
    EXPECT_EQ(second.dates.size(), 3u);
    FWMUnregisterForPolling(&first);
}

TEST_F(Performer, NormalizedDataRate)
{
    const std::pair<float, float> cases[] = {{0, 0}, {50000, 0.5f}, {100000, 1.0f}, {250000, 1.0f}};
    for (const auto& [rate, level] : cases)
        EXPECT_FLOAT_EQ(FWMNormalizedDataRate(rate), level) << rate;
}

} // namespace
