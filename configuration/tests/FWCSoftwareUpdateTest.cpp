// The software-update settings as the configuration app sees them: read from the update app's own domain with
// their defaults, written back with every other key of that domain kept, the check's state following the
// update app's notifications, and the interactive check that starts the update app or says it is missing.

#include "FWCSoftwareUpdate.h"

#include "ConfigurationTestSupport.h"

#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class SoftwareUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One private root for the whole run: the update app's notifications meet at a socket under it.
        ASSERT_TRUE(root().isValid());
        qputenv("FERROWALL_ROOT", root().path().toUtf8());
        QDir(root().path() + QStringLiteral("/Library")).removeRecursively();
        standard()->removePersistentDomainForName(FWCSoftwareUpdateDomain);
        FWCSoftwareUpdate::Environment env;
        env.applicationPath = root().path() + QStringLiteral("/Library/Ferrowall/Ferrowall Software Update.app");
        env.openURLWithApplication = [this](const QString& app, const QString& url) { opened << app + QLatin1Char(' ') + url; };
        env.showAlert = [this](const QString& message, NS::Window* window) {
            alerts << message + (window ? QStringLiteral(" (sheet)") : QString());
        };
        FWCSoftwareUpdate::setEnvironment(env);
        update = FWCSoftwareUpdate::sharedInstance();
    }
    void TearDown() override
    {
        standard()->removePersistentDomainForName(FWCSoftwareUpdateDomain);
        FWCSoftwareUpdate::setEnvironment(FWCSoftwareUpdate::defaultEnvironment());
    }
    static QTemporaryDir& root()
    {
        static QTemporaryDir dir;
        return dir;
    }
    static NS::Ref<NS::UserDefaults> standard() { return NS::UserDefaults::standardUserDefaults(); }
    static void setDomain(const QVariantMap& domain) { standard()->setPersistentDomain(domain, FWCSoftwareUpdateDomain); }
    static QVariantMap domain() { return standard()->persistentDomainForName(FWCSoftwareUpdateDomain); }

    NS::Ref<FWCSoftwareUpdate> update;
    QStringList opened, alerts;
};

TEST_F(SoftwareUpdateTest, SettingsReadTheirDefaultsWhenTheDomainLacksThem)
{
    const struct {
        const char* name;
        QVariantMap domain;
        qint64 interval;
        bool automatically, preRelease;
    } cases[] = {
        {"no domain", {}, 86400, false, false},
        {"all set",
         {{"SoftwareUpdateCheckInterval", 604800}, {"SoftwareUpdateCheckAutomatically", true},
          {"SoftwareUpdateShowPreReleaseVersions", true}},
         604800, true, true},
        {"other keys only", {{"SoftwareUpdateLastCheckFailed", true}}, 86400, false, false},
        // Values of the wrong kind count as missing.
        {"wrong kinds",
         {{"SoftwareUpdateCheckInterval", "weekly"}, {"SoftwareUpdateCheckAutomatically", "yes"}},
         86400, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standard()->removePersistentDomainForName(FWCSoftwareUpdateDomain);
        if (!c.domain.isEmpty())
            setDomain(c.domain);
        EXPECT_EQ(update->checkInterval(), c.interval);
        EXPECT_EQ(update->checkAutomatically(), c.automatically);
        EXPECT_EQ(update->showPreReleaseVersions(), c.preRelease);
        EXPECT_TRUE(update->canDisableShowPreReleaseVersions());
    }
}

TEST_F(SoftwareUpdateTest, SettersWriteTheWholeDomainKeepingOtherKeys)
{
    const NS::Date lastCheck(700000000);
    const QVariantMap before = {{"SoftwareUpdateLastCheck", QVariant::fromValue(lastCheck)},
                                {"SoftwareUpdateSkippedVersionsArray", QVariantList{"3.8.0"}},
                                {"SoftwareUpdateCheckInterval", 3600}};
    setDomain(before);
    KeyRecorder recorder;
    recorder.observe(update.get(), {QStringLiteral("showPreReleaseVersions"), QStringLiteral("checkInterval")});

    update->setShowPreReleaseVersions(true);
    update->setCheckInterval(604800);
    update->setCheckAutomatically(true);

    QVariantMap expected = before;
    expected.insert("SoftwareUpdateShowPreReleaseVersions", true);
    expected.insert("SoftwareUpdateCheckInterval", 604800);
    expected.insert("SoftwareUpdateCheckAutomatically", true);
    EXPECT_EQ(domain(), expected);
    // The file holds it too, for the update app to read.
    const QString path = NS::UserDefaults::pathForPersistentDomain(FWCSoftwareUpdateDomain);
    EXPECT_TRUE(path.startsWith(root().path())) << path.toStdString();
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(recorder.did(), (QStringList{QStringLiteral("showPreReleaseVersions"), QStringLiteral("checkInterval")}));

    // Writing into a missing domain makes one with just that key.
    standard()->removePersistentDomainForName(FWCSoftwareUpdateDomain);
    update->setCheckAutomatically(false);
    EXPECT_EQ(domain(), (QVariantMap{{"SoftwareUpdateCheckAutomatically", false}}));
}

TEST_F(SoftwareUpdateTest, CheckStateAndLastCheckFollowTheUpdateApp)
{
    KeyRecorder recorder;
    recorder.observe(update.get(), {QStringLiteral("isCheckingForUpdate"), QStringLiteral("lastCheckDate")});
    update->checkingForUpdateDidChange({{"checkingForUpdate", true}});
    EXPECT_TRUE(update->isCheckingForUpdate());
    update->checkingForUpdateDidChange({{"checkingForUpdate", false}});
    EXPECT_FALSE(update->isCheckingForUpdate());
    update->checkingForUpdateDidChange({});
    EXPECT_FALSE(update->isCheckingForUpdate());

    const NS::Date lastCheck(700000000);
    setDomain({{"SoftwareUpdateLastCheck", QVariant::fromValue(lastCheck)}});
    update->lastCheckDateDidChange();
    EXPECT_EQ(update->lastCheckDate().value<NS::Date>(), lastCheck);
    setDomain({{"SoftwareUpdateLastCheck", "yesterday"}});
    update->lastCheckDateDidChange();
    EXPECT_FALSE(update->lastCheckDate().isValid()) << "a value that is no date is no last check";
    EXPECT_EQ(recorder.did(), (QStringList{QStringLiteral("isCheckingForUpdate"), QStringLiteral("isCheckingForUpdate"),
                                          QStringLiteral("isCheckingForUpdate"), QStringLiteral("lastCheckDate"),
                                          QStringLiteral("lastCheckDate")}));
}

TEST_F(SoftwareUpdateTest, CheckNowStartsTheInstalledUpdateAppOrSaysItIsMissing)
{
    const QString app = root().path() + QStringLiteral("/Library/Ferrowall/Ferrowall Software Update.app");
    update->checkForUpdate();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Software Update application not found at ") + app});

    ASSERT_TRUE(QDir().mkpath(app));
    update->checkForUpdate();
    EXPECT_EQ(opened, QStringList{app + QStringLiteral(" x-ferrowall-software-update:check-manually")});
    EXPECT_EQ(alerts.size(), 1);
}

// Runs the main loop until `done` or a generous real-time limit that only a fault reaches.
bool runUntil(const std::function<bool()>& done)
{
    const NS::Date limit = NS::Date::dateWithTimeIntervalSinceNow(30);
    while (!done() && NS::Date::now() < limit)
        NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, limit);
    return done();
}

TEST_F(SoftwareUpdateTest, UpdateAppsNotificationsReachTheSettings)
{
    NS::Clock::useRealTime();
    auto& center = NS::DistributedNotificationCenter::defaultCenter();
    ASSERT_TRUE(center.post(QStringLiteral("FWSoftwareUpdateCheckingForUpdateDidChangeNotification"), {},
                            {{"checkingForUpdate", true}}));
    EXPECT_TRUE(runUntil([this] { return update->isCheckingForUpdate(); }));
    ASSERT_TRUE(center.post(QStringLiteral("FWSoftwareUpdateCheckingForUpdateDidChangeNotification"), {},
                            {{"checkingForUpdate", false}}));
    EXPECT_TRUE(runUntil([this] { return !update->isCheckingForUpdate(); }));

    const NS::Date lastCheck(700000000);
    setDomain({{"SoftwareUpdateLastCheck", QVariant::fromValue(lastCheck)}});
    ASSERT_TRUE(center.post(QStringLiteral("FWSoftwareUpdateLastCheckDateDidChangeNotification")));
    EXPECT_TRUE(runUntil([this, lastCheck] { return update->lastCheckDate().value<NS::Date>() == lastCheck; }));
}

} // namespace
