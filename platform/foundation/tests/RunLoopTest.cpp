#include "foundation/Clock.h"
#include "foundation/Perform.h"
#include "foundation/RunLoop.h"
#include "foundation/Thread.h"
#include "foundation/Timer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace NS;

namespace {

class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::useVirtualTime(1000.0); }
    void TearDown() override
    {
        for (auto& t : timers)
            t->invalidate();
    }
    Ref<Timer> schedule(double interval, bool repeats, std::function<void()> fn, QStringList modes = {DefaultRunLoopMode})
    {
        auto t = Timer::timer(interval, repeats, [fn](Timer&) { fn(); });
        RunLoop::current()->addTimer(t, modes);
        timers.push_back(t);
        return t;
    }
    std::vector<Ref<Timer>> timers;
};

class Target : public Object {
    NS_OBJECT(Target, Object)
public:
    std::vector<QString> calls;
    void ping() { calls.push_back("ping"); }
    void take(const QVariant& v) { calls.push_back("take:" + v.toString()); }
    void other(const QVariant& v) { calls.push_back("other:" + v.toString()); }
};
NS_DEFINE_CLASS(Target, 0)

TEST_F(RunLoopTest, DelayedPerformWaitsForItsMode)
{
    auto target = make<Target>();
    performSelector(target.get(), &Target::ping, QVariant(), 0.0);
    RunLoop* loop = RunLoop::current();

    // Running in the modal-panel mode: the mode has nothing, and the default-mode perform must not run.
    bool ran = loop->runMode(ModalPanelRunLoopMode, Date::distantPast());
    EXPECT_FALSE(ran);
    // Also not when the modal-panel mode has work of its own, nested inside a default-mode callback.
    auto source = std::make_shared<RunLoopSource>([&] {});
    loop->addSource(source, {ModalPanelRunLoopMode});
    EXPECT_TRUE(loop->runMode(ModalPanelRunLoopMode, Date::distantPast()));
    Clock::advance(1.0); // the loop is not running: the stepper uses the default mode
    EXPECT_EQ(target->calls, std::vector<QString>{"ping"});

    // A modal run nested inside a default-mode callback: time advanced from a modal-mode handler steps in
    // the modal-panel mode, so the default-mode perform waits for the outer default-mode pass.
    performSelector(target.get(), &Target::take, QVariant("nested"), 0.5);
    bool ranInModal = true;
    QString modeInside;
    auto modalWork = std::make_shared<RunLoopSource>([&] {
        Clock::advance(1.0);
        ranInModal = target->calls.size() > 1;
        modeInside = loop->currentMode();
    });
    loop->addSource(modalWork, {ModalPanelRunLoopMode});
    modalWork->signal();
    loop->perform({DefaultRunLoopMode}, [&] { loop->runMode(ModalPanelRunLoopMode, Date::distantPast()); });
    loop->runMode(DefaultRunLoopMode, Date::distantPast());
    EXPECT_EQ(modeInside, ModalPanelRunLoopMode);
    EXPECT_FALSE(ranInModal);
    EXPECT_EQ(target->calls.back(), "take:nested") << "ran by the outer default-mode pass";
    modalWork->invalidate();
    source->invalidate();
}

TEST_F(RunLoopTest, CommonModesCoverTheStandardModes)
{
    int fired = 0;
    schedule(0.0, false, [&] { ++fired; }, {RunLoopCommonModes});
    RunLoop::current()->runMode(EventTrackingRunLoopMode, Date::distantPast());
    EXPECT_EQ(fired, 1);
    schedule(0.0, false, [&] { ++fired; }, {RunLoopCommonModes});
    EXPECT_FALSE(RunLoop::current()->runMode("SomeNamedMode", Date::distantPast()));
    EXPECT_EQ(fired, 1);
    RunLoop::current()->addTimer(timers.back(), "SomeNamedMode");
    RunLoop::current()->runMode("SomeNamedMode", Date::distantPast());
    EXPECT_EQ(fired, 2);
}

TEST_F(RunLoopTest, TimersAtTheSameTimeRunInSchedulingOrder)
{
    std::vector<int> order;
    // Scheduled out of fire-date order; three share the 2 s deadline.
    schedule(2.0, false, [&] { order.push_back(1); });
    schedule(1.0, false, [&] { order.push_back(0); });
    schedule(2.0, false, [&] { order.push_back(2); });
    schedule(2.0, false, [&] { order.push_back(3); });
    schedule(3.0, false, [&] { order.push_back(4); });
    Clock::advance(2.5);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    Clock::advance(0.5);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(RunLoopTest, AdvancingFiresARepeatingTimerAtEachInterval)
{
    std::vector<double> times;
    double start = Clock::uptime();
    schedule(1.0, true, [&] { times.push_back(Clock::uptime() - start); });
    Clock::advance(10.0);
    ASSERT_EQ(times.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_DOUBLE_EQ(times[i], i + 1.0);
    EXPECT_DOUBLE_EQ(Clock::uptime() - start, 10.0);
}

TEST_F(RunLoopTest, ARepeatingTimerThatFellBehindFiresOnceAndStaysOnItsGrid)
{
    int fired = 0;
    auto t = schedule(1.0, true, [&] { ++fired; });
    double start = Clock::uptime();
    Clock::setVirtualUptime(start + 3.5); // time jumps without the stepper
    RunLoop::current()->runMode(DefaultRunLoopMode, Date::distantPast());
    EXPECT_EQ(fired, 1);
    EXPECT_DOUBLE_EQ(t->fireUptime(), start + 4.0);
}

TEST_F(RunLoopTest, TimerInvalidationAndFireDate)
{
    int fired = 0;
    auto t = schedule(5.0, false, [&] { ++fired; });
    EXPECT_NEAR(t->fireDate().timeIntervalSinceNow(), 5.0, 1e-9);
    t->setFireDate(Date::dateWithTimeIntervalSinceNow(1.0));
    Clock::advance(1.0);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(t->isValid()); // a one-shot timer is done

    auto r = schedule(1.0, true, [&] { ++fired; });
    Timer* raw = r.get();
    auto self = Timer::timer(1.0, true, [&](Timer& me) {
        ++fired;
        me.invalidate(); // from inside its own block
    });
    RunLoop::current()->addTimer(self, DefaultRunLoopMode);
    raw->invalidate();
    Clock::advance(3.0);
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(self->isValid());
}

TEST_F(RunLoopTest, CancelMatchesTargetActionAndArgument)
{
    auto a = make<Target>();
    auto b = make<Target>();
    struct Case {
        const char* name;
        std::function<void()> cancel;
        std::vector<QString> expectA;
    };
    std::vector<Case> cases = {
        {"nothing", [] {}, {"ping", "take:1", "take:2", "other:1"}},
        {"action and equal argument", [&] { cancelPreviousPerformRequests(a.get(), &Target::take, QVariant(QString("1"))); },
         {"ping", "take:2", "other:1"}},
        {"number equals numerically", [&] { cancelPreviousPerformRequests(a.get(), &Target::take, QVariant(2)); },
         {"ping", "take:1", "take:2", "other:1"}},
        {"nil argument matches only nil", [&] { cancelPreviousPerformRequests(a.get(), &Target::ping, QVariant()); },
         {"take:1", "take:2", "other:1"}},
        {"all of the target", [&] { cancelPreviousPerformRequests(a.get()); }, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        a->calls.clear();
        b->calls.clear();
        performSelector(a.get(), &Target::ping, QVariant(), 0.5);
        performSelector(a.get(), &Target::take, QVariant(QString("1")), 0.5);
        performSelector(a.get(), &Target::take, QVariant(QString("2")), 0.5);
        performSelector(a.get(), &Target::other, QVariant(QString("1")), 0.5);
        performSelector(b.get(), &Target::take, QVariant(QString("1")), 0.5);
        c.cancel();
        Clock::advance(1.0);
        EXPECT_EQ(a->calls, c.expectA);
        EXPECT_EQ(b->calls, std::vector<QString>{"take:1"}) << "another target is never cancelled";
    }
}

TEST_F(RunLoopTest, APendingPerformKeepsItsTargetAlive)
{
    auto target = make<Target>();
    std::weak_ptr<Target> weak = target;
    performSelector(target.get(), &Target::ping, QVariant(), 1.0);
    target.reset();
    EXPECT_FALSE(weak.expired());
    Clock::advance(1.0);
    EXPECT_TRUE(weak.expired());
}

TEST_F(RunLoopTest, OrderedPerformsRunOnceAtTheNextPassByOrder)
{
    auto target = make<Target>();
    RunLoop* loop = RunLoop::current();
    loop->performSelector(&Target::take, target.get(), QVariant("late"), 10, {DefaultRunLoopMode});
    loop->performSelector(&Target::take, target.get(), QVariant("early"), 1, {DefaultRunLoopMode});
    loop->performSelector(&Target::take, target.get(), QVariant("gone"), 5, {DefaultRunLoopMode});
    loop->performSelector(&Target::ping, target.get(), QVariant(), 5, {ModalPanelRunLoopMode});
    loop->cancelPerformSelector(&Target::take, target.get(), QVariant("gone"));
    loop->runMode(DefaultRunLoopMode, Date::distantPast());
    EXPECT_EQ(target->calls, (std::vector<QString>{"take:early", "take:late"}));
    loop->runMode(DefaultRunLoopMode, Date::distantPast());
    EXPECT_EQ(target->calls.size(), 2u);
    loop->cancelPerformSelectorsWithTarget(target.get());
    EXPECT_FALSE(loop->runMode(ModalPanelRunLoopMode, Date::distantPast()));
}

TEST_F(RunLoopTest, ObserversSeeEachPassInTheirModes)
{
    RunLoop* loop = RunLoop::current();
    std::vector<std::pair<RunLoopActivity, QString>> seen;
    auto id = loop->addObserver(RunLoopActivity::AllActivities, {DefaultRunLoopMode},
                                [&](RunLoopActivity a) { seen.push_back({a, loop->currentMode()}); });
    std::vector<int> orderSeen;
    auto second = loop->addObserver(RunLoopActivity::Entry, {RunLoopCommonModes}, [&](RunLoopActivity) { orderSeen.push_back(2); }, true, 2);
    auto first = loop->addObserver(RunLoopActivity::Entry, {RunLoopCommonModes}, [&](RunLoopActivity) { orderSeen.push_back(1); }, false, 1);
    loop->perform({DefaultRunLoopMode}, [] {});
    loop->runMode(DefaultRunLoopMode, Date::distantPast());
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].first, RunLoopActivity::Entry);
    EXPECT_EQ(seen[1].first, RunLoopActivity::BeforeTimers);
    EXPECT_EQ(seen[2].first, RunLoopActivity::BeforeSources);
    EXPECT_EQ(seen[3].first, RunLoopActivity::Exit);
    EXPECT_EQ(seen[0].second, DefaultRunLoopMode);
    loop->perform({ModalPanelRunLoopMode}, [] {});
    loop->runMode(ModalPanelRunLoopMode, Date::distantPast());
    EXPECT_EQ(seen.size(), 4u) << "not in the observer's modes";
    EXPECT_EQ(orderSeen, (std::vector<int>{1, 2, 2})) << "by order; the one-shot observer once";
    loop->removeObserver(id);
    loop->removeObserver(second);
    loop->removeObserver(first);
}

TEST_F(RunLoopTest, WaitingLoopSeesBeforeAndAfterWaitingAndStops)
{
    RunLoop* loop = RunLoop::current();
    std::vector<RunLoopActivity> seen;
    std::latch waiting(1);
    auto id = loop->addObserver(RunLoopActivity::BeforeWaiting | RunLoopActivity::AfterWaiting, {DefaultRunLoopMode},
                                [&](RunLoopActivity a) {
                                    if (seen.empty())
                                        waiting.count_down();
                                    seen.push_back(a);
                                });
    auto source = std::make_shared<RunLoopSource>([&] { loop->stop(); });
    loop->addSource(source, {DefaultRunLoopMode});
    std::thread worker([&] {
        waiting.wait(); // signal only once the loop is about to wait
        source->signal();
    });
    loop->run(); // on the virtual clock it waits for real events only, until the source stops it
    worker.join();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], RunLoopActivity::BeforeWaiting);
    EXPECT_EQ(seen[1], RunLoopActivity::AfterWaiting);
    source->invalidate();
    loop->removeObserver(id);
    EXPECT_FALSE(loop->runMode(DefaultRunLoopMode, Date::distantPast()));
}

TEST_F(RunLoopTest, FileDescriptorSourcesRunWhileReadyInTheirModes)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    RunLoop* loop = RunLoop::current();
    QByteArray got;
    int eofs = 0;
    auto source = loop->addFileDescriptor(fds[0], FileDescriptorEvent::Readable, {DefaultRunLoopMode},
                                          [&](int fd, FileDescriptorEvents ready) {
                                              EXPECT_TRUE(ready.testFlag(FileDescriptorEvent::Readable));
                                              char buf[16];
                                              ssize_t n = ::read(fd, buf, sizeof buf);
                                              if (n > 0)
                                                  got.append(buf, int(n));
                                              else if (n == 0)
                                                  ++eofs;
                                          });
    EXPECT_TRUE(loop->runMode(DefaultRunLoopMode, Date::distantPast()));
    EXPECT_TRUE(got.isEmpty());
    ASSERT_EQ(::write(fds[1], "abc", 3), 3);
    loop->runMode(ModalPanelRunLoopMode, Date::distantPast());
    EXPECT_TRUE(got.isEmpty()) << "not in its mode";

    // A writer on another thread wakes a loop waiting with no time limit.
    std::thread writer([&] { ASSERT_EQ(::write(fds[1], "de", 2), 2); });
    while (got.size() < 5)
        loop->runMode(DefaultRunLoopMode, Date::distantFuture());
    writer.join();
    EXPECT_EQ(got, "abcde");
    ::close(fds[1]);
    loop->runMode(DefaultRunLoopMode, Date::distantFuture());
    EXPECT_EQ(eofs, 1) << "end of file is reported as readable";
    source->invalidate();
    ::close(fds[0]);
    EXPECT_FALSE(loop->runMode(DefaultRunLoopMode, Date::distantPast()));

    int writable = 0;
    int p2[2];
    ASSERT_EQ(pipe2(p2, O_NONBLOCK | O_CLOEXEC), 0);
    Ref<FileDescriptorSource> w;
    w = loop->addFileDescriptor(p2[1], FileDescriptorEvent::Writable, {DefaultRunLoopMode},
                                     [&](int, FileDescriptorEvents ready) {
                                         writable += ready.testFlag(FileDescriptorEvent::Writable);
                                         w->invalidate();
                                     });
    loop->runMode(DefaultRunLoopMode, Date::distantPast());
    EXPECT_EQ(writable, 1);
    ::close(p2[0]);
    ::close(p2[1]);
}

TEST_F(RunLoopTest, PortSourcesSignalledFromOtherThreadsRunOnTheLoopsThread)
{
    RunLoop* loop = RunLoop::current();
    std::thread::id handlerThread;
    int calls = 0;
    auto source = std::make_shared<RunLoopSource>([&] {
        handlerThread = std::this_thread::get_id();
        ++calls;
    });
    loop->addSource(source, {RunLoopCommonModes});
    EXPECT_TRUE(loop->containsSource(source, ModalPanelRunLoopMode));
    constexpr int Signals = 50;
    std::latch started(1);
    std::thread worker([&] {
        started.count_down();
        for (int i = 0; i < Signals; ++i)
            source->signal();
    });
    started.wait();
    worker.join();
    // Every signal had arrived before this run: they fold into one call.
    EXPECT_TRUE(loop->runMode(EventTrackingRunLoopMode, Date::distantFuture()));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(handlerThread, std::this_thread::get_id());

    // A loop waiting without limit is woken by a later signal.
    std::thread later([&] { source->signal(); });
    EXPECT_TRUE(loop->runMode(DefaultRunLoopMode, Date::distantFuture()));
    later.join();
    EXPECT_EQ(calls, 2);
    source->invalidate();
    source->signal();
    EXPECT_FALSE(loop->runMode(DefaultRunLoopMode, Date::distantPast()));
}

TEST_F(RunLoopTest, LoopsOfOtherThreadsAreTheirOwn)
{
    RunLoop* mine = RunLoop::current();
    EXPECT_EQ(mine, RunLoop::main());
    EXPECT_TRUE(Thread::isMainThread());
    RunLoop* theirs = nullptr;
    bool theirsIsMain = true;
    int fired = 0;
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    std::thread worker([&] {
        theirs = RunLoop::current();
        theirsIsMain = Thread::isMainThread();
        auto t = Timer::scheduledTimer(2.0, false, [&](Timer&) { ++fired; });
        {
            std::lock_guard g(m);
            ready = true;
        }
        cv.notify_all();
        theirs->run(); // ends when its only timer has fired
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return ready; });
    }
    Clock::advance(2.0); // wakes the worker's loop, which fires its timer on its own thread
    worker.join();
    EXPECT_NE(theirs, mine);
    EXPECT_FALSE(theirsIsMain);
    EXPECT_EQ(fired, 1);
}

TEST_F(RunLoopTest, PerformOnMainThreadFromAWorkerWaitsUntilDone)
{
    RunLoop* loop = RunLoop::main();
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        performOnMainThread([&] {
            ranOn = std::this_thread::get_id();
            done = true;
        }, true, {DefaultRunLoopMode});
        EXPECT_TRUE(done.load()) << "it has run before the call returns";
        returned = true;
        loop->wakeUp();
    });
    while (!returned.load())
        loop->runMode(DefaultRunLoopMode, Date::distantFuture());
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    bool inline_ = false;
    performOnMainThread([&] { inline_ = true; }, true);
    EXPECT_TRUE(inline_) << "on the main thread a waiting perform runs at once";
    bool later = false;
    performOnMainThread([&] { later = true; }, false);
    EXPECT_FALSE(later);
    loop->runMode(EventTrackingRunLoopMode, Date::distantPast());
    EXPECT_TRUE(later);
}

TEST_F(RunLoopTest, RunUntilDateOnTheVirtualClockRunsWhatIsDue)
{
    int fired = 0;
    schedule(0.0, false, [&] { ++fired; });
    RunLoop::current()->runUntilDate(Date::now());
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(RunLoop::current()->limitDateForMode(DefaultRunLoopMode), Date::distantFuture());
    schedule(4.0, false, [&] { ++fired; });
    EXPECT_NEAR(RunLoop::current()->limitDateForMode(DefaultRunLoopMode).timeIntervalSinceNow(), 4.0, 1e-9);
}

TEST_F(RunLoopTest, SleepOnTheVirtualClockEndsWhenTimeIsAdvanced)
{
    std::atomic<bool> woke{false};
    std::latch sleeping(1);
    Date wake = Date::dateWithTimeIntervalSinceNow(5.0);
    std::thread sleeper([&] {
        sleeping.count_down();
        Thread::sleepUntilDate(wake);
        woke = true;
    });
    sleeping.wait();
    Clock::advance(5.0);
    sleeper.join();
    EXPECT_TRUE(woke.load());
}

} // namespace
