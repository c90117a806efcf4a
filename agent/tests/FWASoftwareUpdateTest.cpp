#include "FWALaunchers.h"
#include "FWASoftwareUpdate.h"

#include "AgentTestSupport.h"

#include "appkit/Alert.h"
#include "appkit/Panel.h"
#include "appkit/ScriptedResponder.h"

#include <gtest/gtest.h>

namespace {

class RecordingLauncher : public FWALauncher {
public:
    std::vector<std::pair<QStringList, bool>> launches;
    bool present = true;
    void launchApplication(const QString&, const QStringList& arguments, bool activate) override
    {
        launches.emplace_back(arguments, activate);
    }
    QString applicationPathForBundleIdentifier(const QString&) override { return QString(); }
    bool fileExists(const QString&) override { return present; }
};

class SoftwareUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(700000000.0);
        defaults = NS::make<NS::UserDefaults>(QStringLiteral("io.quorv.FerrowallUIAgent.tests"), false);
        defaults->removePersistentDomainForName(FWSoftwareUpdateDefaultsDomain);
        launcher = std::make_shared<RecordingLauncher>();
        FWALauncher::setShared(launcher);
    }
    void TearDown() override
    {
        FWALauncher::setShared(nullptr);
        defaults->removePersistentDomainForName(FWSoftwareUpdateDefaultsDomain);
        NS::Clock::useRealTime();
    }
    void setAutomatic(const QVariant& on)
    {
        QVariantMap domain = defaults->persistentDomainForName(FWSoftwareUpdateDefaultsDomain);
        domain.insert(FWSoftwareUpdateCheckAutomaticallyKey, on);
        defaults->setPersistentDomain(domain, FWSoftwareUpdateDefaultsDomain);
    }
    QVariant storedDate() const
    {
        return defaults->persistentDomainForName(FWSoftwareUpdateDefaultsDomain).value(FWSURemindSoftwareUpdateDateKey);
    }
    NS::Ref<QVSUReminder> makeReminder()
    {
        QVSUReminder::Delegate delegate;
        delegate.localizedApplicationName = [] { return QStringLiteral("Ferrowall"); };
        delegate.openSoftwareUpdatePreferences = [this] { ++preferencesOpened; };
        return NS::make<QVSUReminder>(delegate, FWSoftwareUpdateDefaultsDomain, defaults,
                                      [this](const QString& message, const QString& info, const QStringList& buttons,
                                             std::function<void(int)> done) {
                                          reminders.append(message + QLatin1Char('|') + info);
                                          EXPECT_EQ(buttons.size(), 2);
                                          pendingAnswer = std::move(done);
                                      });
    }
    NS::Ref<NS::UserDefaults> defaults;
    std::shared_ptr<RecordingLauncher> launcher;
    QStringList reminders;
    std::function<void(int)> pendingAnswer;
    int preferencesOpened = 0;
};

TEST_F(SoftwareUpdate, BackgroundChecksEveryFiveMinutesWhileAutomaticChecksAreOn)
{
    auto update = NS::make<FWASoftwareUpdate>(defaults);
    NS::Clock::advance(301);
    EXPECT_TRUE(launcher->launches.empty()) << "off by default";
    setAutomatic(true);
    NS::Clock::advance(300);
    ASSERT_EQ(launcher->launches.size(), 1u);
    EXPECT_EQ(launcher->launches[0].first, QStringList{QStringLiteral("x-ferrowall-software-update:check-automatically")});
    EXPECT_FALSE(launcher->launches[0].second) << "stays in the background";
    launcher->present = false;
    NS::Clock::advance(300);
    EXPECT_EQ(launcher->launches.size(), 1u) << "a missing app is only logged";
}

TEST_F(SoftwareUpdate, TheInteractiveCheckComesToTheFrontOrSaysTheAppIsMissing)
{
    FWASoftwareUpdate::checkForUpdate();
    ASSERT_EQ(launcher->launches.size(), 1u);
    EXPECT_EQ(launcher->launches[0].first, QStringList{QStringLiteral("x-ferrowall-software-update:check-manually")});
    EXPECT_TRUE(launcher->launches[0].second);
    launcher->present = false;
    NS::ScriptedResponder script; // a modal run would be recorded here
    const auto alert = FWASoftwareUpdate::checkForUpdate();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(script.requests().empty()) << "no modal session";
    EXPECT_TRUE(alert->messageText().startsWith(QStringLiteral("Software Update application not found at ")));
    EXPECT_TRUE(alert->window()->isVisible());
    EXPECT_EQ(alert->window()->level(), NS::WindowLevel::PopUpMenu);
    alert->buttons().front()->performClick(nullptr);
    EXPECT_FALSE(alert->window()->isVisible());
}

TEST_F(SoftwareUpdate, OneReminderSevenDaysAfterTheAgentFirstNoticed)
{
    auto reminder = makeReminder();
    NS::Clock::advance(300.5);
    ASSERT_TRUE(storedDate().isValid()) << "the date is set on the first poll";
    EXPECT_EQ(storedDate().value<NS::Date>().timeIntervalSinceReferenceDate(),
              700000000.0 + 300 + 604800);
    EXPECT_TRUE(reminders.isEmpty());
    NS::Clock::advance(604800 - 600);
    EXPECT_TRUE(reminders.isEmpty());
    NS::Clock::advance(600);
    ASSERT_EQ(reminders.size(), 1);
    EXPECT_TRUE(reminders[0].contains(QStringLiteral("Ferrowall")));
    EXPECT_EQ(storedDate().value<NS::Date>(), NS::Date::distantFuture());
    EXPECT_FALSE(reminder->isPolling());
    pendingAnswer(0);
    EXPECT_EQ(preferencesOpened, 1);

    auto later = makeReminder(); // a later start of the agent
    NS::Clock::advance(3000);
    EXPECT_EQ(reminders.size(), 1) << "never again";
    EXPECT_FALSE(later->isPolling());
}

TEST_F(SoftwareUpdate, AutomaticChecksOnStopTheReminder)
{
    setAutomatic(true);
    auto reminder = makeReminder();
    NS::Clock::advance(300.5);
    EXPECT_EQ(storedDate().value<NS::Date>(), NS::Date::distantFuture());
    EXPECT_FALSE(reminder->isPolling());
    EXPECT_TRUE(reminders.isEmpty());
}

TEST_F(SoftwareUpdate, AStoredValueThatIsNoDateStartsTheWaitAgain)
{
    QVariantMap domain{{FWSURemindSoftwareUpdateDateKey, QStringLiteral("tomorrow")},
                       {FWSoftwareUpdateCheckAutomaticallyKey, QStringLiteral("YES")}};
    defaults->setPersistentDomain(domain, FWSoftwareUpdateDefaultsDomain);
    auto reminder = makeReminder();
    NS::Clock::advance(300.5);
    EXPECT_EQ(storedDate().metaType(), QMetaType::fromType<NS::Date>()) << "a text is no boolean and no date";
    EXPECT_TRUE(reminder->isPolling());
    EXPECT_TRUE(reminders.isEmpty());
}

} // namespace
