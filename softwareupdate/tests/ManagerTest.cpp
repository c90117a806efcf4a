// The update manager (one driver at a time, background checks when due, outcome recorded in the defaults)
// and the application's commands and notifications.
#include "DriverSupport.h"
#include "FWSUAppDelegate.h"
#include "QVSUUpdateManager.h"

#include "testsupport/QtPrinters.h"
#include "foundation/Clock.h"
#include "foundation/NotificationCenter.h"

#include <gtest/gtest.h>

namespace {

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        ASSERT_TRUE(dir.isValid());
        sutest::clearDefaults();
        sutest::setSystemVersion("10.10.5");
        sutest::makeProduct(dir.path(), key);
        QVSUSchedule::setRandomSource([] { return 512L; });
        defaults = NS::UserDefaults::standardUserDefaults();
        schedule = std::make_unique<QVSUSchedule>(defaults);
        NS::NotificationCenter::defaultCenter().addObserver(this, QVSUUpdateManagerDidFinishNotification, nullptr,
                                                            [this](const NS::Notification&) { ++finished; });
    }
    void TearDown() override
    {
        NS::NotificationCenter::defaultCenter().removeObserver(this);
        app.reset();
        manager.reset();
        sutest::drain();
        schedule.reset();
        QVSUSchedule::setRandomSource(nullptr);
        NS::Bundle::setMainBundle(nullptr);
        NS::Clock::useRealTime();
    }
    void makeManager()
    {
        manager = NS::make<QVSUUpdateManager>(out.environment(), schedule.get());
        manager->setFeedURL(QUrl("https://updates.example.com/feed.plist"));
    }
    // Answers the current feed request.
    void answerFeed(const QByteArray& body, NS::Ref<NS::Error> error = nullptr)
    {
        QVSUTaskID task = out.session->last;
        if (!error)
            out.session->delegate->didReceiveData(task, body);
        out.session->delegate->didComplete(task, error);
        sutest::drain();
    }

    QTemporaryDir dir;
    sutest::Key key;
    sutest::Outside out;
    NS::Ref<NS::UserDefaults> defaults;
    std::unique_ptr<QVSUSchedule> schedule;
    NS::Ref<QVSUUpdateManager> manager;
    std::unique_ptr<FWSUAppDelegate> app;
    int finished = 0;
};

const QByteArray upToDate = NS::PropertyList::write(QVariantList{}, NS::PropertyList::Format::XML);
const auto connectionError = NS::Error::errorWithDomain(NS::URLErrorDomain, -1004, {{NS::LocalizedDescriptionKey, "refused"}});

TEST_F(ManagerTest, BackgroundRequestsRunOnlyWhenDue)
{
    makeManager();
    EXPECT_TRUE(manager->hasTimer());
    manager->checkForUpdateInBackgroundIfNecessary(); // never checked: due at once
    ASSERT_TRUE(manager->currentDriver());
    EXPECT_FALSE(manager->isCheckingForUpdateInteractively());
    manager->checkForUpdateInBackgroundIfNecessary(); // a check runs: nothing, not even a notification
    EXPECT_EQ(finished, 0);
    answerFeed(upToDate);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(manager->currentDriver());
    EXPECT_EQ(defaults->objectForKey("SoftwareUpdateLastCheck").value<NS::Date>(), NS::Date::now());

    manager->checkForUpdateInBackgroundIfNecessary(); // just checked: not due
    EXPECT_FALSE(manager->currentDriver());
    EXPECT_EQ(finished, 2);

    // The 300-second timer checks again once the interval has passed.
    NS::Clock::advance(86400 + 300);
    EXPECT_TRUE(manager->currentDriver());

    defaults->setBool(false, "SoftwareUpdateCheckAutomatically");
    EXPECT_FALSE(manager->hasTimer());
}

TEST_F(ManagerTest, OutcomesRecordedInTheDefaults)
{
    struct Case {
        const char* what;
        bool interactive;
        NS::Ref<NS::Error> error;
        bool failedMark;
    } cases[] = {
        {"background failure", false, connectionError, true},
        {"interactive failure", true, connectionError, false},
        {"background success", false, nullptr, false},
    };
    for (const Case& c : cases) {
        defaults->setBool(true, "SoftwareUpdateLastCheckFailed");
        defaults->removeObject("SoftwareUpdateLastCheck");
        makeManager();
        if (c.interactive)
            manager->checkForUpdate();
        else
            manager->checkForUpdateInBackgroundIfNecessary();
        answerFeed(upToDate, c.error);
        EXPECT_EQ(defaults->boolForKey("SoftwareUpdateLastCheckFailed"), c.failedMark) << c.what;
        EXPECT_TRUE(defaults->objectForKey("SoftwareUpdateLastCheck").isValid()) << c.what;
        double expected = c.failedMark ? 3600 : 86400;
        EXPECT_EQ(*schedule->nextCheckDate(), NS::Date::now().dateByAddingTimeInterval(expected)) << c.what;
        manager.reset();
        sutest::drain();
    }
}

TEST_F(ManagerTest, ApplicationCommands)
{
    struct Case {
        const char* url;
        bool command;
        bool interactive;
    } cases[] = {
        {"x-ferrowall-software-update:check-manually", true, true},
        {"x-ferrowall-software-update:check-automatically", true, false},
        {"x-ferrowall-software-update://check-manually", false, false},
        {"x-ferrowall-software-update:check-manually/", false, false},
        {"x-other:check-manually", false, false},
    };
    for (const Case& c : cases) {
        out = sutest::Outside{};
        makeManager();
        int terminations = 0;
        QStringList posted;
        FWSUAppHooks hooks;
        hooks.terminate = [&] { ++terminations; };
        hooks.postDistributedNotification = [&](const QString& name, const QVariantMap& info) {
            posted << name + (info.isEmpty() ? QString() : ":" + info.value("checkingForUpdate").toString());
        };
        app = std::make_unique<FWSUAppDelegate>(manager, hooks, QUrl("https://updates.example.com/feed.plist"),
                                                QUrl("https://www.example.com/"));
        app->applicationDidFinishLaunching();
        EXPECT_EQ(app->handleURL(c.url), c.command) << c.url;
        EXPECT_EQ(manager->currentDriver() != nullptr, c.command) << c.url;
        if (c.command) {
            EXPECT_EQ(manager->isCheckingForUpdateInteractively(), c.interactive) << c.url;
            // No further automatic check 3 seconds after launch.
            NS::Clock::advance(3.0);
            EXPECT_EQ(out.sessionsMade, 1) << c.url;
            answerFeed(upToDate);
            EXPECT_EQ(terminations, 1) << c.url;
            QStringList expected;
            if (c.interactive)
                expected << "FWSoftwareUpdateCheckingForUpdateDidChangeNotification:true"
                         << "FWSoftwareUpdateCheckingForUpdateDidChangeNotification:false";
            expected << "FWSoftwareUpdateLastCheckDateDidChangeNotification";
            EXPECT_EQ(posted, expected) << c.url;
        } else {
            // Without a command the automatic check starts 3 seconds after launch.
            NS::Clock::advance(3.0);
            EXPECT_TRUE(manager->currentDriver()) << c.url;
        }
        app.reset();
        manager.reset();
        sutest::drain();
        sutest::clearDefaults();
        defaults = NS::UserDefaults::standardUserDefaults();
        schedule = std::make_unique<QVSUSchedule>(defaults);
    }
}

// Opened by a person (no arguments), the app checks at once and interactively, even when no check is due:
// the person sees its answer (here the feed cannot be reached: the alert that says so), then it quits. A
// start with arguments that are no command (a relaunch) keeps the background check 3 seconds later.
TEST_F(ManagerTest, OpenedByAPersonTheAppChecksAtOnceAndShowsTheAnswer)
{
    for (const bool person : {true, false}) {
        SCOPED_TRACE(person ? "opened by a person" : "relaunched");
        out = sutest::Outside{};
        defaults->setObject(QVariant::fromValue(NS::Date::now()), "SoftwareUpdateLastCheck"); // just checked: a background check is not due
        makeManager();
        int terminations = 0;
        FWSUAppHooks hooks;
        hooks.terminate = [&] { ++terminations; };
        app = std::make_unique<FWSUAppDelegate>(manager, hooks, QUrl("https://updates.example.com/feed.plist"),
                                                QUrl("https://www.example.com/"));
        app->applicationDidFinishLaunching(person);
        if (person) {
            ASSERT_TRUE(manager->currentDriver()) << "nothing runs at launch";
            EXPECT_TRUE(manager->isCheckingForUpdateInteractively());
            answerFeed(QByteArray(), connectionError);
            ASSERT_EQ(out.alerts.size(), 1u) << "the person is told nothing";
            EXPECT_FALSE(out.alerts.front().messageText.isEmpty());
            if (out.alertHandlers.front())
                out.alertHandlers.front()(0);
            sutest::drain();
            EXPECT_EQ(terminations, 1);
            NS::Clock::advance(3.0);
            EXPECT_EQ(out.sessionsMade, 1) << "no second check after launch";
        } else {
            EXPECT_FALSE(manager->currentDriver());
            NS::Clock::advance(3.0);
            EXPECT_FALSE(manager->currentDriver()) << "the background check is not due";
            EXPECT_EQ(terminations, 1) << "the app quits without a window";
            EXPECT_TRUE(out.alerts.empty());
        }
        app.reset();
        manager.reset();
        sutest::drain();
    }
}

} // namespace
