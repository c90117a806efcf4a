// The system events of the last hour: a sleep recorded once whichever of the wake-up and the late tick comes
// first, trimming by proper time, applications without a bundle identifier, texts, and the source that the
// first tick starts.

#include "FWMSystemEventsHistory.h"

#include "FWProfile.h"
#include "FWSharedNotificationNames.h"
#include "MonitorTestSupport.h"
#include "QVNotificationCenter.h"

using namespace montest;

namespace {

struct ScriptedSource : FWMSystemEventSource {
    FWMSystemEventsHistory** started;
    explicit ScriptedSource(FWMSystemEventsHistory** s) : started(s) {}
    void start(FWMSystemEventsHistory* history) override { *started = history; }
    void stop(FWMSystemEventsHistory*) override { *started = nullptr; }
};

class SystemEvents : public MonitorFixture {
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        FWMSystemEventsHistory::setEventSourceFactory([this] { return std::make_unique<ScriptedSource>(&started); });
        model = FWMDataModel::liveDataModel();
        history = model->systemEventsHistory().get();
    }
    void TearDown() override
    {
        model.reset();
        MonitorFixture::TearDown();
        FWMSystemEventsHistory::setEventSourceFactory(nullptr);
    }
    // The computer sleeps: the clock's ticks stop and time moves on.
    void sleepFor(double seconds)
    {
        history->willSleep();
        FWMUnregisterForPolling(model.get());
        NS::Clock::advance(seconds);
        FWMRegisterForPolling(model.get());
    }
    NS::Ref<FWMDataModel> model;
    FWMSystemEventsHistory* history = nullptr;
    FWMSystemEventsHistory* started = nullptr;
};

TEST_F(SystemEvents, ASleepIsRecordedOnceWhicheverComesFirst)
{
    advance(5);
    EXPECT_EQ(started, history) << "the first tick starts the source";
    for (bool wakeFirst : {true, false}) {
        const size_t before = history->allEvents().size();
        sleepFor(600);
        if (wakeFirst)
            history->didWake();
        advance(1);
        history->didWake(); // too late: nothing more
        ASSERT_EQ(history->allEvents().size(), before + 1) << wakeFirst;
        const auto& e = history->allEvents().back();
        EXPECT_EQ(e->type(), FWMSystemEvent::Sleep);
        EXPECT_NEAR(e->duration(), 600, 1.01) << wakeFirst;
        EXPECT_EQ(e->properTime(), model->properTime() - (wakeFirst ? 1 : 0));
        // The late tick measures from the last tick before the sleep, one second more.
        EXPECT_EQ(e->description(), wakeFirst ? "10m sleep" : "10m1 sleep");
    }
    // A long gap without an announced sleep (a stall) is not a sleep.
    FWMUnregisterForPolling(model.get());
    NS::Clock::advance(100);
    FWMRegisterForPolling(model.get());
    advance(1);
    EXPECT_EQ(history->allEvents().size(), 2u);
}

TEST_F(SystemEvents, EventsOlderThanAnHourGoOnceAMinute)
{
    history->applicationDidLaunch("org.example.editor", "Editor");
    history->applicationDidLaunch("", "a tool"); // no bundle identifier: not recorded
    advance(60);
    history->applicationDidTerminate("org.example.editor", "Editor");
    history->activeProfileDidChange("");
    history->activeProfileDidChange("Work");
    ASSERT_EQ(history->allEvents().size(), 4u);
    EXPECT_EQ(history->allEvents()[0]->description(), "Editor launched");
    EXPECT_EQ(history->allEvents()[1]->description(), "Editor terminated");
    EXPECT_EQ(history->allEvents()[2]->description(), "Switch to no profile");
    EXPECT_EQ(history->allEvents()[3]->description(), "Switch to profile\nWork");
    advance(3659 - 60);
    EXPECT_EQ(history->allEvents().size(), 4u) << "3659: not a minute";
    advance(1);
    ASSERT_EQ(history->allEvents().size(), 3u) << "3660 drops what is older than proper time 60";
    EXPECT_EQ(history->allEvents()[0]->properTime(), 60);
}

TEST_F(SystemEvents, ProfileSwitchesRelayedByTheDaemonAreRecordedFromTheFirstTick)
{
    auto relay = [](const NS::Ref<FWProfile>& profile) {
        QVariantMap info;
        if (profile)
            info.insert(FWActiveProfileKey, NS::wrap(profile));
        QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWActiveProfileDidChangeNotification, info);
        advance(0); // relayed notifications are delivered from the run loop
    };
    auto work = NS::make<FWProfile>();
    work->setName("Work");
    relay(work);
    EXPECT_TRUE(history->allEvents().empty()) << "before the first tick nobody listens";
    advance(1);
    relay(work);
    relay(nullptr);
    ASSERT_EQ(history->allEvents().size(), 2u);
    EXPECT_EQ(history->allEvents()[0]->description(), "Switch to profile\nWork");
    EXPECT_EQ(history->allEvents()[1]->description(), "Switch to no profile");
    history->invalidate(); // a history that is gone hears nothing more
    relay(work);
    EXPECT_EQ(history->allEvents().size(), 2u);
}

} // namespace
