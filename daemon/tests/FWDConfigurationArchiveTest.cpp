// The configuration files: saving (coalesced, on the virtual clock), loading with the digest test and its
// fall-backs, users' files written as the user without following links, restore and export, the factory
// resource and the new-install marker.

#include "ConfigurationTestSupport.h"
#include "testsupport/ChildProcess.h"

#include "FWDConfigurationArchive.h"
#include "FWDUserDefaults.h"

#include "FWProfile.h"
#include "foundation/Archiver.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/RunLoop.h"

#include <QFileInfo>
#include <iostream>
#include "testsupport/SmallFileSystem.h"

#include <condition_variable>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <random>
#include <csignal>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAllBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

bool sameRules(const FWDConfiguration& a, const FWDConfiguration& b)
{
    if (a.modelObjects().keys() != b.modelObjects().keys())
        return false;
    for (quint64 key : a.modelObjects().keys())
        if (!a.modelObjects().value(key)->isEqual(b.modelObjects().value(key).get()))
            return false;
    return true;
}

class ConfigurationArchiveTest : public ConfigurationFixture {
protected:
    // A configuration of two users, the system and a profile with one rule.
    NS::Ref<FWDConfiguration> sampleConfiguration()
    {
        auto settings = NS::make<FWDConfiguration>();
        settings->setConfigVersion(7);
        settings->addObjectWithNewIdentifier(makeRule(QStringLiteral("/usr/bin/curl"), 501u));
        settings->addObjectWithNewIdentifier(makeRule(QStringLiteral("/usr/bin/ssh"), 502u, 0, FWRuleFilterActionDeny));
        settings->addObjectWithNewIdentifier(makeRule(QStringLiteral("/usr/sbin/ntpd"), 0u));
        auto profile = NS::make<FWProfile>();
        profile->setName(QStringLiteral("Office"));
        settings->addObjectWithNewIdentifier(profile);
        FWRuleRef inProfile = makeRule(QStringLiteral("/usr/bin/git"), 501u);
        inProfile->setProfileModelObjectID(profile->modelObjectID());
        settings->addObjectWithNewIdentifier(inProfile);
        settings->setActiveProfileID(profile->modelObjectID());
        settings->userDefaultsForUserID(501).insert(QStringLiteral("RuleDetailLevel"), 3);
        settings->globalDefaults().insert(FWDSilentModeEnabled, true);
        return settings;
    }

    void installMainFile(const FWDConfiguration& settings) { ASSERT_TRUE(FWDWriteSettingsArchive(settings, mainPath())); }

    // A client's rules of the shapes the store holds: plain ones, ones with a long host name, ones with a few
    // addresses. `n` numbers them.
    static FWRuleRef streamRule(int n)
    {
        FWRuleRef rule = makeRule(QStringLiteral("/opt/stream/program-%1").arg(n), 501u);
        if (n % 3 == 1)
            rule->setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithHostNames(
                {QStringLiteral("host-%1.a-rather-long-domain-name.example.com").arg(n)}));
        else if (n % 3 == 2)
            rule->setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(
                QStringLiteral("192.0.2.%1, 10.%2.0.0/16").arg(n % 250).arg(n % 200)));
        return rule;
    }
};

TEST_F(ConfigurationArchiveTest, ASaveAppearsOnlyAfterTheDelayAndLoadsBackTheSameConfiguration)
{
    NS::Ref<FWDConfiguration> live = sampleConfiguration();
    FWDConfigurationSaver& saver = FWDConfigurationSaver::shared();
    saver.setSnapshotProvider([&] { return live->copyForArchiving(); });
    const int before = saver.completedWrites();

    saver.scheduleSave();
    NS::Clock::advance(0.6);
    saver.scheduleSave(); // joins the pending save
    NS::Clock::advance(0.5);
    EXPECT_FALSE(QFileInfo::exists(mainPath()));
    EXPECT_TRUE(saver.isSavePending());
    NS::Clock::advance(0.2);
    ASSERT_TRUE(saver.waitForBackgroundWrites());
    EXPECT_EQ(saver.completedWrites(), before + 1);
    EXPECT_FALSE(saver.isSavePending());

    NS::Ref<FWDConfiguration> loaded = FWDLoadMainSettings(QString(), false);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(sameRules(*live, *loaded));
    EXPECT_EQ(loaded->configVersion(), 7);
    ASSERT_TRUE(loaded->activeProfileID());
    EXPECT_TRUE(loaded->activeProfileID()->isEqual(live->activeProfileID().get()));
    EXPECT_EQ(loaded->multiUserDefaults().value(501).value(QStringLiteral("RuleDetailLevel")).toInt(), 3);
    EXPECT_EQ(loaded->globalDefaultsValue().value(FWDSilentModeEnabled).toBool(), true);

    QFileInfo info(mainPath());
    EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    saver.setSnapshotProvider({});
}

TEST_F(ConfigurationArchiveTest, SavingAtShutdownWritesAtOnceAndDropsThePendingSave)
{
    NS::Ref<FWDConfiguration> live = sampleConfiguration();
    FWDConfigurationSaver& saver = FWDConfigurationSaver::shared();
    saver.setSnapshotProvider([&] { return live->copyForArchiving(); });
    saver.scheduleSave();
    ASSERT_TRUE(saver.isSavePending());
    const int before = saver.completedWrites();
    EXPECT_TRUE(saver.saveNow());
    EXPECT_FALSE(saver.isSavePending());
    EXPECT_TRUE(QFileInfo::exists(mainPath()));
    NS::Clock::advance(5.0);
    ASSERT_TRUE(saver.waitForBackgroundWrites());
    EXPECT_EQ(saver.completedWrites(), before); // the dropped timer wrote nothing more
    saver.setSnapshotProvider({});
}

TEST_F(ConfigurationArchiveTest, ConfigurationsCodeOnlyWithKeyedCoders)
{
    QString error;
    EXPECT_TRUE(NS::Archiver::archivedDataWithRootObject(NS::wrap(sampleConfiguration()), &error).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("Only supports NSKeyedArchiver coders")));
}

TEST_F(ConfigurationArchiveTest, TransientObjectsAndHiddenActiveProfilesAreNeverWritten)
{
    NS::Ref<FWDConfiguration> live = sampleConfiguration();
    FWRuleRef untilQuit = makeRule(QStringLiteral("/usr/bin/nc"), 501u);
    untilQuit->setLifetime(FWRuleLifetimeUntilQuit);
    live->addObjectWithNewIdentifier(untilQuit);
    FWRuleRef protectedWithoutFactory = makeRule(QStringLiteral("/usr/bin/nc"), 0u);
    protectedWithoutFactory->setProtected(true);
    live->addObjectWithNewIdentifier(protectedWithoutFactory);
    auto hidden = NS::make<FWProfile>();
    hidden->setHidden(true);
    live->addObjectWithNewIdentifier(hidden);
    live->setActiveProfileID(hidden->modelObjectID());

    NS::Ref<FWDConfiguration> snapshot = live->copyForArchiving();
    EXPECT_FALSE(snapshot->objectForBaseIdentifier(untilQuit->modelObjectID()->baseIdentifier()));
    EXPECT_FALSE(snapshot->objectForBaseIdentifier(protectedWithoutFactory->modelObjectID()->baseIdentifier()));
    EXPECT_FALSE(snapshot->objectForBaseIdentifier(hidden->modelObjectID()->baseIdentifier()));
    EXPECT_FALSE(snapshot->activeProfileID());
    EXPECT_EQ(snapshot->modelObjects().size(), live->modelObjects().size() - 3);
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Runs what background work queued for the main thread (the save-failure alert).
void runMainQueue() { NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()); }

QStringList rulesOf(const FWDConfiguration& settings)
{
    QStringList processes;
    for (const FWRuleRef& rule : settings.storedRules())
        processes << rule->processPath();
    processes.sort();
    return processes;
}

// A disk that fails after some bytes, as a full disk does.
struct FailingDisk {
    int error;
    qsizetype acceptedBytes;
    ssize_t write(int fd, const char* data, size_t size)
    {
        if (acceptedBytes <= 0) {
            errno = error;
            return -1;
        }
        const ssize_t n = ::write(fd, data, std::min(size, size_t(acceptedBytes)));
        if (n > 0)
            acceptedBytes -= n;
        return n;
    }
};

TEST_F(ConfigurationArchiveTest, ASaveThatFailsKeepsTheLastSavedFileAndTellsTheAdministrator)
{
    NS::Ref<FWDConfiguration> live = sampleConfiguration();
    installMainFile(*live);
    const QByteArray saved = readAll(mainPath());
    live->addObjectWithNewIdentifier(makeRule(QStringLiteral("/usr/bin/unsaved"), 0u));
    FWDConfigurationSaver& saver = FWDConfigurationSaver::shared();
    saver.setSnapshotProvider([&] { return live->copyForArchiving(); });
    for (const auto& [error, accepted] : {std::pair{ENOSPC, qsizetype(100)}, std::pair{EIO, qsizetype(0)}}) {
        SCOPED_TRACE(error);
        clearAlerts();
        FailingDisk disk{error, accepted};
        env().writeFileData = [&disk](int fd, const char* data, size_t size) { return disk.write(fd, data, size); };
        NS::LogCapture log;
        saver.scheduleSave();
        NS::Clock::advance(1.3);
        ASSERT_TRUE(saver.waitForBackgroundWrites());
        runMainQueue();
        env().writeFileData = {};

        EXPECT_EQ(readAll(mainPath()), saved); // untouched
        EXPECT_FALSE(QFileInfo::exists(mainPath() + QStringLiteral(".saving"))); // nothing torn left behind
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].code, FWDAlertConfigurationSaveFailed);
        EXPECT_FALSE(alerts[0].userID);
        EXPECT_TRUE(alerts[0].information.value(FWDConfigurationErrorReasonKey).toString().contains(errnoText(error)));
        EXPECT_TRUE(log.contains(QStringLiteral("could not save the configuration file")));
        clearAlerts();
        NS::Ref<FWDConfiguration> loaded = FWDLoadMainSettings(QString(), false);
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(alerts.empty());
        EXPECT_EQ(loaded->modelObjects().size(), 5);
    }
    // The disk is back: the next save writes everything.
    saver.scheduleSave();
    NS::Clock::advance(1.3);
    ASSERT_TRUE(saver.waitForBackgroundWrites());
    runMainQueue();
    EXPECT_TRUE(alerts.empty());
    NS::Ref<FWDConfiguration> loaded = FWDLoadMainSettings(QString(), false);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(rulesOf(*loaded).contains(QStringLiteral("/usr/bin/unsaved")));
    saver.setSnapshotProvider({});
}

// A failed save is tried again without another change: after 5 s, then twice as long after each further
// failure, each attempt in the log; a change meanwhile saves at the usual delay, and a success ends the
// back-off.
TEST_F(ConfigurationArchiveTest, AFailedSaveIsTriedAgainWithABackOffUntilItSucceeds)
{
    NS::Ref<FWDConfiguration> live = sampleConfiguration();
    installMainFile(*live);
    const QByteArray saved = readAll(mainPath());
    live->addObjectWithNewIdentifier(makeRule(QStringLiteral("/usr/bin/unsaved"), 0u));
    FWDConfigurationSaver& saver = FWDConfigurationSaver::shared();
    saver.setSnapshotProvider([&] { return live->copyForArchiving(); });
    FailingDisk disk{ENOSPC, 0};
    env().writeFileData = [&disk](int fd, const char* data, size_t size) { return disk.write(fd, data, size); };
    auto settle = [&](double seconds) {
        NS::Clock::advance(seconds);
        ASSERT_TRUE(saver.waitForBackgroundWrites());
        runMainQueue();
    };
    NS::LogCapture log;
    saver.scheduleSave();
    const int writesBefore = saver.completedWrites();
    settle(1.3);
    // Each failure doubles the wait; nothing is tried before it is due.
    for (const double delay : {5.0, 10.0, 20.0}) {
        SCOPED_TRACE(delay);
        EXPECT_EQ(saver.retryDelay(), delay);
        EXPECT_TRUE(log.contains(QStringLiteral("trying to save the configuration again in %1 seconds").arg(delay)));
        const int writes = saver.completedWrites();
        settle(delay - 0.5);
        EXPECT_EQ(saver.completedWrites(), writes);
        settle(0.5);
        EXPECT_EQ(saver.completedWrites(), writes + 1);
        EXPECT_EQ(readAll(mainPath()), saved);
    }
    EXPECT_EQ(saver.completedWrites(), writesBefore + 4);
    // A change during the back-off does not wait for it.
    EXPECT_EQ(saver.retryDelay(), 40.0);
    disk.acceptedBytes = std::numeric_limits<qsizetype>::max();
    live->addObjectWithNewIdentifier(makeRule(QStringLiteral("/usr/bin/changed"), 0u));
    saver.scheduleSave();
    EXPECT_EQ(saver.retryDelay(), 0.0);
    settle(1.3);
    NS::Ref<FWDConfiguration> loaded = FWDLoadMainSettings(QString(), false);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(rulesOf(*loaded).contains(QStringLiteral("/usr/bin/unsaved")));
    EXPECT_TRUE(rulesOf(*loaded).contains(QStringLiteral("/usr/bin/changed")));
    // Saved: no further attempt, and the next failure starts the back-off from its beginning.
    const int writes = saver.completedWrites();
    settle(600);
    EXPECT_EQ(saver.completedWrites(), writes);
    disk.acceptedBytes = 0;
    saver.scheduleSave();
    settle(1.3);
    EXPECT_EQ(saver.retryDelay(), 5.0);
    disk.acceptedBytes = std::numeric_limits<qsizetype>::max();
    settle(5);
    EXPECT_EQ(saver.retryDelay(), 0.0);
    env().writeFileData = {};
    saver.setSnapshotProvider({});
}

// Whatever a save writes, a start loads. Under each file limit a store grows until its save is refused, and
// every file saved on the way loads back whole, rules with many small values and rules with long names alike.
// The refused save replaces nothing (neither the main file nor the previous copy), tells the administrator
// and the log why, is not tried again, and makes the store refuse new rules until a save succeeds.
TEST_F(ConfigurationArchiveTest, EverySavedFileLoadsAndASaveBeyondTheLimitReplacesNothing)
{
    FWDConfigurationSaver& saver = FWDConfigurationSaver::shared();
    const QString previous = mainPath() + QStringLiteral(".previous");
    auto settle = [&] {
        NS::Clock::advance(1.3);
        ASSERT_TRUE(saver.waitForBackgroundWrites());
        runMainQueue();
    };
    for (const qsizetype limit : {qsizetype(48 * 1024), qsizetype(300 * 1024)}) {
        SCOPED_TRACE(limit);
        env().maximumFileSize = limit;
        QFile::remove(mainPath());
        QFile::remove(previous);
        auto live = NS::make<FWDConfiguration>();
        saver.setSnapshotProvider([&] { return live->copyForArchiving(); });
        std::mt19937 random(limit);
        int savedRules = 0;
        bool refused = false;
        for (int round = 0; round < 500 && !refused && !HasFailure(); ++round) {
            for (int i = 0; i < 20; ++i) {
                FWRuleRef rule = makeRule(QStringLiteral("/p/%1").arg(round * 20 + i), 501u);
                if (random() % 3 == 0)
                    rule->setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithHostNames(
                        {QStringLiteral("host-%1.a-rather-long-domain-name.example.com").arg(random())}));
                live->addObjectWithNewIdentifier(rule);
            }
            const QByteArray mainBefore = readAll(mainPath());
            const QByteArray previousBefore = readAll(previous);
            alerts.clear();
            NS::LogCapture log;
            saver.scheduleSave();
            settle();
            if (alerts.empty()) {
                savedRules = int(live->storedRules().size());
                NS::Ref<FWDConfiguration> loaded = FWDLoadMainSettings(QString(), false);
                ASSERT_TRUE(loaded);
                EXPECT_EQ(loaded->storedRules().size(), savedRules);
                EXPECT_TRUE(alerts.empty());
                continue;
            }
            refused = true;
            EXPECT_EQ(readAll(mainPath()), mainBefore);
            EXPECT_EQ(readAll(previous), previousBefore);
            EXPECT_FALSE(QFileInfo::exists(mainPath() + QStringLiteral(".saving")));
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].code, FWDAlertConfigurationSaveFailed);
            const QString reason = alerts[0].information.value(FWDConfigurationErrorReasonKey).toString();
            EXPECT_TRUE(reason.contains(QStringLiteral("no start could load it"))) << reason.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("could not save the configuration file")));
            EXPECT_TRUE(log.contains(QStringLiteral("not saved again until it changes")));
            EXPECT_EQ(saver.retryDelay(), 0.0);
            EXPECT_EQ(saver.overLimitReason(), reason);
            alerts.clear(); // it names the main file, which stays
            for (const QString& file : {mainPath(), previous}) {
                QVariantMap information;
                NS::Ref<FWDConfiguration> loaded = FWDReadSettingsArchive(file, false, &information);
                ASSERT_TRUE(loaded) << file.toStdString();
                EXPECT_TRUE(information.isEmpty());
            }
            NS::Ref<FWDConfiguration> loaded = FWDLoadMainSettings(QString(), false);
            ASSERT_TRUE(loaded);
            EXPECT_EQ(loaded->storedRules().size(), savedRules);
        }
        ASSERT_TRUE(refused);
        EXPECT_GT(savedRules, 20);
        // Rules removed: the store fits again and the next save goes through.
        const QList<FWRuleRef> rules = live->storedRules();
        for (qsizetype i = 0; i < rules.size() / 2; ++i)
            live->removeStoredObject(rules[i]);
        saver.scheduleSave();
        settle();
        EXPECT_TRUE(alerts.empty());
        EXPECT_TRUE(saver.overLimitReason().isEmpty());
    }
    saver.setSnapshotProvider({});
}

// A steady stream of inserts across the file limit while saves are slow (the first write is held for the
// whole stream, so saves only queue up and none finishes) and, one at a time, while saves keep up (one after
// every few inserts): each insert is asked about before it is acknowledged and refused before the store
// passes the limit, and after the restart every acknowledged rule is back and no refused one is. The store
// takes most of what fits: the figure is no wild over-estimate.
TEST_F(ConfigurationArchiveTest, InsertsAcrossTheFileLimitAreRefusedBeforeTheyAreAcknowledged)
{
    FWDConfigurationSaver& saver = FWDConfigurationSaver::shared();
    FWDConfigurationSizeLedger& ledger = saver.sizeLedger();
    const struct {
        qsizetype limit;
        int batch;
        bool slowDisk;
    } cases[] = {{64 * 1024, 20, true}, {200 * 1024, 20, true}, {32 * 1024, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        SCOPED_TRACE(c.batch);
        env().maximumFileSize = c.limit;
        QFile::remove(mainPath());
        auto live = NS::make<FWDConfiguration>();
        saver.setSnapshotProvider([&] { return live->copyForArchiving(); });
        ledger.storeWasReplaced(std::nullopt); // measured at the first question

        std::mutex m;
        std::condition_variable changed;
        bool held = false, released = false;
        auto release = [&] {
            std::lock_guard lock(m);
            released = true;
            changed.notify_all();
        };
        // Whatever ends the case, the held write goes on and ends before what it uses is gone.
        const std::unique_ptr<void, std::function<void(void*)>> releaseOnExit(&m, [&](void*) {
            release();
            saver.waitForBackgroundWrites();
            env().writeFileData = {};
        });
        env().writeFileData = [&](int fd, const char* data, size_t size) {
            std::unique_lock lock(m);
            if (!held && c.slowDisk) {
                held = true;
                changed.notify_all();
                changed.wait(lock, [&] { return released; });
            }
            return ::write(fd, data, size);
        };
        QSet<QString> acknowledged;
        int refusedInARow = 0, n = 0;
        QString reason;
        while (refusedInARow < 5 && n < 20000) {
            QList<NS::Ref<FWModelObject>> batch;
            for (int i = 0; i < c.batch; ++i)
                batch.append(streamRule(n++));
            reason = ledger.refusalForNewObjects(batch);
            if (!reason.isEmpty()) {
                ++refusedInARow;
                continue;
            }
            refusedInARow = 0; // a smaller one may still fit
            for (const NS::Ref<FWModelObject>& object : batch) {
                live->addObjectWithNewIdentifier(object);
                acknowledged.insert(std::static_pointer_cast<FWRule>(object)->processPath());
            }
            // Saves come due and queue up behind the held write, or are written after every few inserts.
            if (c.slowDisk || n % 8 == 0) {
                saver.scheduleSave();
                NS::Clock::advance(1.3);
            }
            if (!c.slowDisk) {
                ASSERT_TRUE(saver.waitForBackgroundWrites());
            } else if (!held) {
                std::unique_lock lock(m);
                ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
            }
        }
        EXPECT_EQ(refusedInARow, 5);
        EXPECT_TRUE(reason.contains(QStringLiteral("a configuration file holds at most"))) << reason.toStdString();
        const QByteArray archive = FWDEncodeSettingsArchive(*live->copyForArchiving());
        EXPECT_TRUE(FWDConfigurationArchiveFits(archive));
        EXPECT_GT(double(archive.size()), 0.8 * double(c.limit)) << acknowledged.size() << " rules acknowledged";
        release();
        ASSERT_TRUE(saver.waitForBackgroundWrites());
        runMainQueue();
        env().writeFileData = {};

        // A restart: the last save at shutdown, then the start loads the file.
        EXPECT_TRUE(saver.saveNow());
        NS::Ref<FWDConfiguration> loaded = FWDLoadMainSettings(QString(), false);
        ASSERT_TRUE(loaded);
        const QStringList back = rulesOf(*loaded);
        EXPECT_EQ(QSet<QString>(back.begin(), back.end()), acknowledged);
        EXPECT_TRUE(alerts.empty());
        clearAlerts();
    }
    saver.setSnapshotProvider({});
}

// A save refused as beyond the limits counts at once, whatever is queued behind it: rules that entered the
// store where nothing asked about them (here straight into it) make its save fail, and the next insert is
// refused with that save's reason before the saving thread has told the main thread anything.
TEST_F(ConfigurationArchiveTest, TheFirstRefusedSaveRefusesInsertsAtOnce)
{
    FWDConfigurationSaver& saver = FWDConfigurationSaver::shared();
    FWDConfigurationSizeLedger& ledger = saver.sizeLedger();
    env().maximumFileSize = 48 * 1024;
    auto live = NS::make<FWDConfiguration>();
    saver.setSnapshotProvider([&] { return live->copyForArchiving(); });
    ledger.storeWasReplaced(std::nullopt);
    EXPECT_TRUE(ledger.refusalForNewObjects({streamRule(0)}).isEmpty());
    for (int i = 1; i < 400; ++i)
        live->addObjectWithNewIdentifier(streamRule(i)); // unseen by the ledger
    saver.scheduleSave();
    NS::Clock::advance(1.3);
    ASSERT_TRUE(saver.waitForBackgroundWrites()); // the main thread has not run the outcome
    const QString reason = ledger.refusalForNewObjects({streamRule(400)});
    EXPECT_TRUE(reason.contains(QStringLiteral("no start could load it"))) << reason.toStdString();
    EXPECT_EQ(saver.overLimitReason(), reason);
    // Rules deleted: once a save has measured the smaller store, inserts go through again.
    for (const FWRuleRef& rule : live->storedRules().mid(0, 300))
        live->removeStoredObject(rule);
    saver.scheduleSave();
    NS::Clock::advance(1.3);
    ASSERT_TRUE(saver.waitForBackgroundWrites());
    runMainQueue();
    EXPECT_TRUE(ledger.refusalForNewObjects({streamRule(401)}).isEmpty());
    clearAlerts();
    saver.setSnapshotProvider({});
}

// The default limit holds a store of 100,000 rules: saved and loaded whole.
TEST_F(ConfigurationArchiveTest, AStoreOfAHundredThousandRulesSavesAndLoadsWhole)
{
    auto settings = NS::make<FWDConfiguration>();
    for (int i = 0; i < 100000; ++i) {
        FWRuleRef rule = makeRule(QStringLiteral("/usr/local/bin/program-%1").arg(i), i % 2 ? 501u : 0u);
        if (i % 4 == 0)
            rule->setRemoteEndpoint(FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(
                QStringLiteral("192.0.2.%1, 10.0.0.0/8").arg(i % 250)));
        // Identifiers of its own: fresh ones come from the clock, which stands still here.
        rule->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(1000 + i, 1));
        settings->addModelObject(rule);
    }
    ASSERT_TRUE(FWDWriteSettingsArchive(*settings, mainPath()));
    NS::Ref<FWDConfiguration> loaded = FWDLoadMainSettings(QString(), false);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(loaded->storedRules().size(), 100000);
}

// Saves that come due while a slow disk holds a write are not dropped: one more write follows, with every
// change acknowledged meanwhile.
TEST_F(ConfigurationArchiveTest, SavesThatComeDueDuringASlowWriteRunOnceRightAfterIt)
{
    NS::Ref<FWDConfiguration> live = sampleConfiguration();
    FWDConfigurationSaver& saver = FWDConfigurationSaver::shared();
    saver.setSnapshotProvider([&] { return live->copyForArchiving(); });
    std::mutex m;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    env().writeFileData = [&](int fd, const char* data, size_t size) {
        std::unique_lock lock(m);
        if (!held) { // the first write waits until the test lets it go
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        return ::write(fd, data, size);
    };
    const int before = saver.completedWrites();
    saver.scheduleSave();
    NS::Clock::advance(1.3);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
    }
    QStringList late;
    for (int i = 0; i < 3; ++i) {
        late << QStringLiteral("/usr/bin/late%1").arg(i);
        live->addObjectWithNewIdentifier(makeRule(late.last(), 0u));
        saver.scheduleSave();
        NS::Clock::advance(1.3);
    }
    {
        std::lock_guard lock(m);
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(saver.waitForBackgroundWrites());
    env().writeFileData = {};
    EXPECT_EQ(saver.completedWrites(), before + 2); // the held write and one for the three changes
    NS::Ref<FWDConfiguration> loaded = FWDLoadMainSettings(QString(), false);
    ASSERT_TRUE(loaded);
    for (const QString& process : late)
        EXPECT_TRUE(rulesOf(*loaded).contains(process)) << process.toStdString();
    saver.setSnapshotProvider({});
}

// A program that saves a stream of changes is killed at arbitrary moments of its saves, a few hundred times,
// and at the end its disk is full (a file size limit): after every kill the main file decodes with its digest, and it holds every
// change whose save had completed; the next start goes on from there.
TEST_F(ConfigurationArchiveTest, KillsDuringSavesAndAFullDiskLoseNothingThatWasSaved)
{
    const std::string program = std::string(FW_BINARY_DIR) + "/bin/fwdaemon_save_stream";
    const QString folder = QFileInfo(mainPath()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    std::mt19937 random(37);
    int lastSaved = 0;
    // Reads the stream's lines after the kill too: what it printed before dying counts.
    auto runOnce = [&](int killAfterLines, const std::vector<std::string>& extra) {
        std::vector<std::string> argv{program, folder.toStdString()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        fwtest::Child child = fwtest::spawn(argv);
        const std::string first = fwtest::readLine(child);
        ASSERT_EQ(first.rfind("loaded ", 0), 0u) << first;
        EXPECT_GE(std::stoi(first.substr(7)), lastSaved) << "a completed save was lost";
        bool failed = false;
        for (int lines = 0; lines < killAfterLines || (!extra.empty() && !failed);) {
            const std::string line = fwtest::readLine(child);
            ASSERT_FALSE(line.empty()) << "the stream ended";
            ++lines;
            failed = line.rfind("failed ", 0) == 0;
            if (line.rfind("saved ", 0) == 0)
                lastSaved = std::max(lastSaved, std::stoi(line.substr(6)));
        }
        ::kill(child.pid, SIGKILL);
        std::string rest;
        fwtest::finish(child, &rest);
        size_t at = 0;
        for (size_t next = rest.find("saved ", at); next != std::string::npos; next = rest.find("saved ", at)) {
            lastSaved = std::max(lastSaved, std::atoi(rest.c_str() + next + 6));
            at = next + 6;
        }
        QVariantMap information;
        NS::Ref<FWDConfiguration> stored = FWDReadSettingsArchive(mainPath(), false, &information);
        ASSERT_TRUE(stored) << "the main file does not load after a kill";
        EXPECT_TRUE(information.isEmpty());
        QSet<QString> processes;
        for (const FWRuleRef& rule : stored->storedRules())
            processes.insert(rule->processPath());
        for (int i = 0; i < lastSaved; ++i)
            ASSERT_TRUE(processes.contains(QStringLiteral("/opt/stream/%1").arg(i))) << i << " of " << lastSaved;
    };
    // The first save of all, then kills at arbitrary points of later saves.
    runOnce(1, {});
    for (int round = 0; round < 200 && !HasFatalFailure(); ++round) {
        std::uniform_int_distribution<int> lines(0, 3);
        runOnce(lines(random), {});
    }
    // A full disk: the saves that no longer fit fail; the last saved file stays.
    for (int round = 0; round < 5 && !HasFatalFailure(); ++round) {
        const qint64 size = QFileInfo(mainPath()).size();
        runOnce(0, {std::to_string(size + 1000)});
    }
    EXPECT_GT(lastSaved, 200);
}

// A save replaces the main file by a new one; the one it replaced is kept, and the daemon starts from it when
// the main file is damaged or missing; a new file left by a write that never finished is never read.
TEST_F(ConfigurationArchiveTest, TheDaemonStartsFromThePreviousGoodFileBeforeTheFactoryRules)
{
    NS::Ref<FWDConfiguration> older = sampleConfiguration();
    NS::Ref<FWDConfiguration> newer = sampleConfiguration();
    newer->addObjectWithNewIdentifier(makeRule(QStringLiteral("/usr/bin/newer"), 0u));
    const QString previous = mainPath() + QStringLiteral(".previous");
    const QString torn = mainPath() + QStringLiteral(".saving");
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool alert;
    };
    const Case cases[] = {
        {"main file intact, torn new file beside it", [&] { writeAllBytes(torn, readAll(mainPath()).left(40)); }, false},
        {"bit flipped in the main file", [&] {
             QByteArray d = readAll(mainPath());
             d[d.size() - 9] = char(d[d.size() - 9] ^ 0x10);
             ASSERT_TRUE(FWDWriteDataToFile(d, mainPath()));
         }, true},
        {"main file cut to nothing", [&] { ASSERT_TRUE(FWDWriteDataToFile(QByteArray(), mainPath())); }, true},
        {"main file missing", [&] { ASSERT_TRUE(QFile::remove(mainPath())); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearAlerts();
        QFile::remove(mainPath());
        QFile::remove(previous);
        QFile::remove(torn);
        installMainFile(*older);
        ASSERT_EQ(FWDLoadMainSettings(QString(), false)->modelObjects().size(), 5); // the daemon's own file
        installMainFile(*newer);
        ASSERT_TRUE(QFileInfo::exists(previous));
        EXPECT_EQ(QFileInfo(previous).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
                  QFileDevice::Permissions());
        const bool intact = QString(c.name).startsWith(QLatin1String("main file intact"));
        c.damage();

        NS::Ref<FWDConfiguration> loaded = FWDLoadSharedSettings();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(rulesOf(*loaded), rulesOf(intact ? *newer : *older));
        EXPECT_EQ(alerts.size(), c.alert ? 1u : 0u);
        if (intact) { // the next save replaces what the interrupted one left
            installMainFile(*older);
            EXPECT_FALSE(QFileInfo::exists(torn));
        }
    }
}

// Damaged main files: what the daemon starts with, which alert it raises, and where the file went.
TEST_F(ConfigurationArchiveTest, DamagedMainFilesFallBackAsSpecifiedAndLoseNothingElse)
{
    enum Expect { Unreadable, Checksum, ReadError };
    struct Case {
        const char* name;
        std::function<QByteArray(const QByteArray&)> damage;
        Expect expect;
    };
    const QByteArray wrongRoot = [] {
        QByteArray archive = NS::KeyedArchiver::archivedDataWithRootObject(
            NS::wrap(FWRule::initWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointAny(), 1)));
        return archive;
    }();
    const Case cases[] = {
        {"empty", [](const QByteArray&) { return QByteArray(); }, Unreadable},
        {"shorter than a digest", [](const QByteArray& d) { return d.left(15); }, Unreadable},
        {"truncated archive", [](const QByteArray& d) { return d.left(d.size() / 2); }, Checksum},
        {"bit flipped in the archive", [](const QByteArray& d) { QByteArray c = d; c[c.size() - 9] = char(c[c.size() - 9] ^ 0x10); return c; }, Checksum},
        {"bit flipped in the digest", [](const QByteArray& d) { QByteArray c = d; c[3] = char(c[3] ^ 0x01); return c; }, Checksum},
        {"foreign archive with a digest that fits", [&](const QByteArray&) { return QByteArray("PLACEHOLDER"); }, ReadError},
        {"no archive at all with a digest that fits", [&](const QByteArray&) { return QByteArray("PLACEHOLDER-GARBAGE"); }, ReadError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearAlerts();
        QFile::remove(mainPath());
        installMainFile(*sampleConfiguration());
        // A user's file that must survive whatever happens to the main file.
        const quint32 user = testUser();
        makeHome(user);
        ASSERT_TRUE(FWDWriteUserSettings(*sampleConfiguration(), user));
        const QString userFile = FWDUserFilePath(user, env().userConfigurationFilePath);
        const QByteArray userBytes = readAll(userFile);
        ASSERT_FALSE(userBytes.isEmpty());

        QByteArray damaged = c.damage(readAll(mainPath()));
        if (damaged.startsWith("PLACEHOLDER")) {
            // A file whose digest is right for its inode but whose archive is not ours.
            const QByteArray archive = damaged == "PLACEHOLDER" ? wrongRoot : QByteArray("not an archive at all");
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(mainPath()).constData(), &st), 0);
            damaged = FWDConfigurationDigest(archive, st.st_ino, true) + archive;
        }
        ASSERT_TRUE(FWDWriteDataToFile(damaged, mainPath()));

        NS::LogCapture log;
        NS::Ref<FWDConfiguration> loaded = FWDLoadSharedSettings();
        ASSERT_TRUE(loaded); // never nil: factory or built-in rules
        EXPECT_EQ(loaded->configVersion(), 1); // no resource here: the built-in rules
        EXPECT_EQ(loaded->storedRules().size(), 6);
        switch (c.expect) {
        case Unreadable: // kept beside, with the reason, and the administrator told
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].code, FWDAlertMainConfigurationReadError);
            EXPECT_FALSE(alerts[0].information.value(FWDConfigurationErrorReasonKey).toString().isEmpty());
            EXPECT_FALSE(QFileInfo::exists(mainPath()));
            EXPECT_EQ(readAll(alerts[0].information.value(FWDAlertFilePathKey).toString()), damaged);
            break;
        case Checksum:
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].code, FWDAlertMainConfigurationChecksumError);
            EXPECT_EQ(alerts[0].information.value(FWDConfigurationLoadErrorKindKey).toString(), FWDConfigurationChecksumError);
            EXPECT_FALSE(alerts[0].userID);
            EXPECT_FALSE(QFileInfo::exists(mainPath()));
            EXPECT_EQ(readAll(alerts[0].information.value(FWDAlertFilePathKey).toString()), damaged); // moved, not lost
            break;
        case ReadError:
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].code, FWDAlertMainConfigurationReadError);
            EXPECT_EQ(alerts[0].information.value(FWDConfigurationLoadErrorKindKey).toString(), FWDConfigurationReadError);
            EXPECT_EQ(readAll(mainPath() + QStringLiteral(".invalid")), damaged);
            break;
        }
        if (damaged.contains("FWRule") && c.expect == ReadError) {
            EXPECT_TRUE(log.contains(QStringLiteral("The Ferrowall configuration file is in wrong maybe older format! path:")));
        }
        // The user's file is untouched and still loads.
        EXPECT_EQ(readAll(userFile), userBytes);
        auto fresh = std::make_shared<CountingStore>();
        EXPECT_TRUE(FWDLoadUserSettingsFromPath(*fresh, QString(), user) || user != 501);
        QFile::remove(mainPath() + QStringLiteral(".invalid"));
        QFile::remove(userFile);
    }
}

// Whatever stands at the main file's path at start: the daemon starts from the previous good file, says why
// and alerts the administrators; what it refuses is kept beside the configuration (a folder stays where it is),
// never in the shared temporary folder and never deleted, and only a foreign folder stops later saves.
TEST_F(ConfigurationArchiveTest, BadThingsAtTheMainPathAreRefusedKeptAndReported)
{
    NS::Ref<FWDConfiguration> older = sampleConfiguration();
    NS::Ref<FWDConfiguration> newer = sampleConfiguration();
    newer->addObjectWithNewIdentifier(makeRule(QStringLiteral("/usr/bin/newer"), 0u));
    const QString elsewhere = path("elsewhere.fwconfig");
    enum Kept { Beside, InPlace };
    struct Case {
        const char* name;
        std::function<void()> plant;
        int code;
        const char* reason;
        Kept kept;
        bool rootOnly;
    };
    const QByteArray name = QFile::encodeName(mainPath());
    const Case cases[] = {
        {"zero length", [&] { writeAllBytes(mainPath(), QByteArray()); }, 2, "empty", Beside, false},
        {"too short", [&] { writeAllBytes(mainPath(), QByteArray(15, 'x')); }, 2, "too short", Beside, false},
        {"over-large", [&] {
             writeAllBytes(mainPath(), QByteArray());
             ASSERT_EQ(::truncate(name.constData(), 65 * 1024 * 1024), 0); // sparse
         }, 2, "larger than", Beside, false},
        {"bad digest", [&] { writeAllBytes(mainPath(), QByteArray(16, '\0') + QByteArray(200, 'x')); }, 1, "digest", Beside, false},
        {"folder", [&] { ASSERT_TRUE(QDir().mkpath(mainPath() + QStringLiteral("/keep"))); }, 2, "folder", InPlace, false},
        {"symbolic link to a good file", [&] {
             // A good main file, reached through a link: a link is never followed.
             ASSERT_TRUE(FWDWriteSettingsArchive(*newer, elsewhere));
             ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), name.constData()), 0);
         }, 2, "symbolic link", Beside, false},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(name.constData(), 0600), 0); }, 2, "FIFO", Beside, false},
        {"mode 0666", [&] {
             installMainFile(*newer);
             ASSERT_EQ(::chmod(name.constData(), 0666), 0);
         }, 2, "mode 0666", Beside, true},
        {"another user's file", [&] {
             installMainFile(*newer);
             ASSERT_EQ(::chown(name.constData(), 501, 20), 0);
         }, 2, "uid 501", Beside, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (QString(c.name) == QLatin1String("another user's file") && !isRoot()) {
            std::cout << "[ SKIPPED  ] another user's file: giving a file to another user needs root\n";
            continue;
        }
        clearAlerts();
        QDir(QFileInfo(mainPath()).absolutePath()).removeRecursively();
        QFile::remove(elsewhere);
        installMainFile(*older);
        ASSERT_TRUE(FWDLoadMainSettings(QString(), false)); // the daemon's own file: kept at the next save
        installMainFile(*newer);
        ASSERT_TRUE(QFile::remove(mainPath()));
        c.plant();
        const QByteArray elsewhereBytes = readAll(elsewhere);

        NS::LogCapture log;
        NS::Ref<FWDConfiguration> loaded = FWDLoadSharedSettings();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(rulesOf(*loaded), rulesOf(*older)); // the previous good file
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].code, c.code);
        EXPECT_FALSE(alerts[0].userID);
        const QString reason = alerts[0].information.value(FWDConfigurationErrorReasonKey).toString();
        EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << reason.toStdString();
        EXPECT_TRUE(log.contains(reason));
        const QString kept = alerts[0].information.value(FWDAlertFilePathKey).toString();
        EXPECT_FALSE(kept.startsWith(NS::Paths::temporaryDirectory() + QLatin1Char('/')));
        struct stat st {};
        if (c.kept == InPlace) {
            EXPECT_EQ(kept, mainPath());
            EXPECT_TRUE(QFileInfo(mainPath() + QStringLiteral("/keep")).isDir()); // never removed
        } else {
            EXPECT_EQ(QFileInfo(kept).absolutePath(), QFileInfo(mainPath()).absolutePath());
            ASSERT_EQ(::lstat(QFile::encodeName(kept).constData(), &st), 0);
            EXPECT_FALSE(::lstat(name.constData(), &st) == 0);
            ASSERT_EQ(::lstat(QFile::encodeName(kept).constData(), &st), 0);
            if (S_ISREG(st.st_mode))
                EXPECT_EQ(st.st_mode & 0077, 0u); // root only
            if (c.rootOnly)
                EXPECT_TRUE(S_ISREG(st.st_mode));
        }
        EXPECT_EQ(readAll(elsewhere), elsewhereBytes); // a link's target is never touched

        // The next save: in place of anything kept aside; a folder stops it, with the save-failure alert.
        clearAlerts();
        ASSERT_EQ(FWDWriteToDiskWithUserContexts(*newer, {}), true);
        if (c.kept == InPlace) {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].code, FWDAlertConfigurationSaveFailed);
            EXPECT_TRUE(QFileInfo(mainPath() + QStringLiteral("/keep")).isDir());
        } else {
            EXPECT_TRUE(alerts.empty());
            NS::Ref<FWDConfiguration> saved = FWDLoadMainSettings(QString(), true);
            ASSERT_TRUE(saved);
            EXPECT_EQ(rulesOf(*saved), rulesOf(*newer));
        }
    }
}

TEST_F(ConfigurationArchiveTest, ACopyFailsTheDigestButRestoresAndAnExportFailsAsMainFile)
{
    installMainFile(*sampleConfiguration());
    const QString copy = path("copy.fwconfig");
    ASSERT_TRUE(QFile::copy(mainPath(), copy));
    // In place of the main file a copy (another inode: made while the original still exists) fails the
    // digest test.
    ASSERT_TRUE(QFile::copy(copy, path("copy2")));
    QFile::remove(mainPath());
    ASSERT_TRUE(QFile::rename(path("copy2"), mainPath()));
    FWDLoadMainSettings(QString(), false);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].code, FWDAlertMainConfigurationChecksumError);
    // Restored from anywhere, the digest is not tested.
    clearAlerts();
    NS::Ref<FWDConfiguration> restored = FWDLoadMainSettings(copy, true);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->modelObjects().size(), 5);
    EXPECT_TRUE(alerts.empty());

    // An export has no main-file suffix in its digest: installed as the main file by hand it is rejected.
    const QString exported = path("export.fwconfig");
    ASSERT_TRUE(FWDWriteSettingsArchive(*sampleConfiguration(), exported));
    QFile::remove(mainPath());
    ASSERT_TRUE(QFile::rename(exported, mainPath())); // same inode, but no suffix in the digest
    FWDLoadMainSettings(QString(), false);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].code, FWDAlertMainConfigurationChecksumError);
}

TEST_F(ConfigurationArchiveTest, StoredRulesWithFieldsOutOfRangeAreSkippedAndTheRestIsKept)
{
    struct Case {
        const char* name;
        std::function<void(FWRule&)> spoil;
    };
    const Case cases[] = {
        {"direction 7", [](FWRule& r) { r.setDirection(7); }},
        {"port range beyond 65535", [](FWRule& r) { r.setPortRange(NS::Range{65000, 1000}); }},
        {"empty port range", [](FWRule& r) { r.setPortRange(NS::Range{80, 0}); }},
        {"protocol 300", [](FWRule& r) { r.setProtocol(300); }},
        {"action 9", [](FWRule& r) { r.setAction(FWRuleFilterAction(9)); }},
        {"lifetime 42", [](FWRule& r) { r.setLifetime(FWRuleLifetime(42)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearAlerts();
        NS::Ref<FWDConfiguration> settings = sampleConfiguration();
        FWRuleRef bad = makeRule(QStringLiteral("/usr/bin/bad"), 501u);
        c.spoil(*bad);
        settings->addObjectWithNewIdentifier(bad);
        installMainFile(*settings);
        NS::LogCapture log;
        NS::Ref<FWDConfiguration> loaded = FWDLoadMainSettings(QString(), false);
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(alerts.empty());
        EXPECT_FALSE(loaded->objectForBaseIdentifier(bad->modelObjectID()->baseIdentifier()));
        EXPECT_EQ(loaded->modelObjects().size(), settings->modelObjects().size() - 1);
        EXPECT_TRUE(log.contains(QStringLiteral("out of range")));
    }
}

TEST_F(ConfigurationArchiveTest, AUsersFileHoldsTheirRulesWithoutProfileAndIsWrittenAsTheUser)
{
    if (!isRoot())
        GTEST_SKIP() << "writing as another user needs root";
    makeHome(501);
    NS::Ref<FWDConfiguration> settings = sampleConfiguration();
    contexts = {{501, true}, {502, false}, {0, true}};
    ASSERT_TRUE(FWDWriteToDiskWithUserContexts(*settings, contexts));
    const QString userFile = FWDUserFilePath(501, env().userConfigurationFilePath);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(userFile).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 501u);
    EXPECT_FALSE(QFileInfo::exists(path("home/502")));

    // Loaded into a store that lacks them: the user's rule without profile arrives, with new identifiers.
    auto target = std::make_shared<CountingStore>();
    FWRuleRef old = makeRule(QStringLiteral("/usr/bin/old"), 501u);
    target->addObjectWithNewIdentifier(old);
    ASSERT_TRUE(FWDLoadUserSettingsFromPath(*target, QString(), 501));
    QStringList processes;
    for (const FWRuleRef& r : target->storedRules())
        processes << r->processPath();
    EXPECT_EQ(processes, QStringList{QStringLiteral("/usr/bin/curl")}); // the old rule went, the profile rule never came
    EXPECT_EQ(target->userDefaultsForUserID(501).value(QStringLiteral("RuleDetailLevel")).toInt(), 3);
    EXPECT_EQ(target->saves, 1);
    EXPECT_EQ(target->discards, 1);
    // Loaded again: every object is stored already, so nothing is applied.
    auto again = std::make_shared<CountingStore>();
    for (const auto& o : target->storedObjects())
        again->addModelObject(o);
    NS::Ref<FWDConfiguration> file = FWDReadSettingsArchive(userFile, true, nullptr);
    ASSERT_TRUE(file);
    for (const auto& o : file->storedObjects())
        again->addModelObject(o);
    EXPECT_FALSE(FWDLoadUserSettingsFromPath(*again, QString(), 501));
}

TEST_F(ConfigurationArchiveTest, LinksPlantedAtAUsersPathsAreNeverFollowed)
{
    if (!isRoot())
        GTEST_SKIP() << "writing as another user needs root";
    const QString home = makeHome(501);
    const QString victim = path("victim");
    writeAllBytes(victim, "precious");
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const QString folder = home + QLatin1Char('/') + env().userConfigurationFolderPath;
    const QString file = home + QLatin1Char('/') + env().userConfigurationFilePath;
    const Case cases[] = {
        {"link at the file", [&] {
             QDir().mkpath(folder);
             ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(file).constData()), 0);
         }},
        {"link at the folder", [&] {
             QDir().mkpath(QFileInfo(folder).absolutePath());
             QDir().mkpath(path("elsewhere"));
             ASSERT_EQ(::symlink(QFile::encodeName(path("elsewhere")).constData(), QFile::encodeName(folder).constData()), 0);
         }},
        {"folder at the file", [&] { QDir().mkpath(file + QStringLiteral("/keep")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home + QStringLiteral("/Library")).removeRecursively();
        QDir(path("elsewhere")).removeRecursively();
        c.plant();
        NS::LogCapture log;
        EXPECT_TRUE(FWDWriteToDiskWithUserContexts(*sampleConfiguration(), {{501, true}}));
        EXPECT_EQ(readAll(victim), QByteArray("precious"));
        EXPECT_FALSE(QFileInfo::exists(path("elsewhere/Configuration.fwconfig")));
        EXPECT_TRUE(log.contains(QStringLiteral("uid 501")));
        // The main file is written all the same.
        auto fresh = std::make_shared<CountingStore>();
        EXPECT_FALSE(FWDLoadUserSettingsFromPath(*fresh, QString(), 501));
        EXPECT_TRUE(fresh->modelObjects().isEmpty());
        NS::Ref<FWDConfiguration> main = FWDLoadMainSettings(QString(), true);
        ASSERT_TRUE(main);
        EXPECT_EQ(main->modelObjects().size(), 5);
        if (QString(c.name) == QLatin1String("folder at the file")) {
            EXPECT_TRUE(QFileInfo(file + QStringLiteral("/keep")).isDir()); // never removed for a user
        }
    }
    EXPECT_TRUE(alerts.empty());
}

TEST_F(ConfigurationArchiveTest, AUserFileWithAWrongDigestIsMovedAsideAndRaisesTheUsersAlert)
{
    if (!isRoot())
        GTEST_SKIP() << "writing as another user needs root";
    makeHome(501);
    ASSERT_TRUE(FWDWriteUserSettings(*sampleConfiguration(), 501));
    const QString userFile = FWDUserFilePath(501, env().userConfigurationFilePath);
    // A copy put in its place (another inode) decodes but fails the digest test.
    const QByteArray bytes = readAll(userFile);
    writeAllBytes(userFile + QStringLiteral(".new"), bytes);
    ASSERT_TRUE(QFile::remove(userFile));
    ASSERT_TRUE(QFile::rename(userFile + QStringLiteral(".new"), userFile));
    auto target = std::make_shared<CountingStore>();
    EXPECT_FALSE(FWDLoadUserSettingsFromPath(*target, QString(), 501));
    EXPECT_TRUE(target->modelObjects().isEmpty());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].code, FWDAlertUserConfigurationChecksumError);
    EXPECT_EQ(alerts[0].userID, std::optional<quint32>(501));
    EXPECT_FALSE(QFileInfo::exists(userFile));
    const QString moved = alerts[0].information.value(FWDAlertFilePathKey).toString();
    EXPECT_EQ(moved, userFile + QStringLiteral(".rejected")); // beside it, not in the shared temporary folder
    EXPECT_EQ(readAll(moved), bytes);
    // The alert's reply loads the moved file after all (its digest is no longer tested).
    FWDReloadUserSettingsOrRestoreFactoryRules(*target, moved, 501);
    ASSERT_EQ(target->storedRules().size(), 1);
    EXPECT_EQ(target->storedRules()[0]->processPath(), QStringLiteral("/usr/bin/curl"));
    EXPECT_EQ(target->uploads, 1);
    // A file that cannot be loaded restores the factory rules instead (here the built-in ones).
    auto other = std::make_shared<CountingStore>();
    FWDReloadUserSettingsOrRestoreFactoryRules(*other, path("missing"), 501);
    EXPECT_EQ(other->storedRules().size(), 6);
    EXPECT_EQ(other->uploads, 1);
    target = std::make_shared<CountingStore>();

    // A damaged archive is moved aside as well; it cannot be decoded, so it is not applied and raises nothing.
    clearAlerts();
    ASSERT_TRUE(FWDWriteUserSettings(*sampleConfiguration(), 501));
    QByteArray damaged = readAll(userFile);
    damaged[20] = char(damaged[20] ^ 0x40);
    ASSERT_TRUE(FWDWriteDataToFile(damaged, userFile));
    EXPECT_FALSE(FWDLoadUserSettingsFromPath(*target, QString(), 501));
    EXPECT_TRUE(target->modelObjects().isEmpty());
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(QFileInfo::exists(userFile));
    // It was kept beside the user's file, not deleted (the first one, accepted above, was loaded from there).
    EXPECT_EQ(readAll(userFile + QStringLiteral(".rejected-2")), damaged);
}

TEST_F(ConfigurationArchiveTest, ExportAndRestoreKeepADatedSafetyCopy)
{
    if (!isRoot())
        GTEST_SKIP() << "the administrator's identity is root's";
    installMainFile(*sampleConfiguration());
    const QByteArray before = readAll(mainPath());
    NS::Ref<FWDConfiguration> other = NS::make<FWDConfiguration>();
    other->addObjectWithNewIdentifier(makeRule(QStringLiteral("/opt/restored"), 0u));
    const QString exported = path("exports/backup.fwconfig");
    QDir().mkpath(path("exports"));
    std::mutex m;
    std::condition_variable cv;
    std::optional<bool> result;
    FWDWriteConfigurationTo(other, exported, 0, [&](bool ok) {
        std::lock_guard g(m);
        result = ok;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return result.has_value(); }));
    }
    ASSERT_TRUE(*result);

    // 2026-12-14 10:11:12 local time on the virtual clock.
    const QDateTime when(QDate(2026, 12, 14), QTime(10, 11, 12));
    NS::Clock::useVirtualTime(double(when.toSecsSinceEpoch() - 978307200));
    ASSERT_TRUE(FWDRestoreFromFile(exported, 0));
    const QString safety = path("Library/Application Support/Ferrowall/Configuration_2026-12-14_101112.fwconfig");
    EXPECT_EQ(readAll(safety), before);
    EXPECT_EQ(replacements, 1);
    ASSERT_EQ(store->storedRules().size(), 1);
    EXPECT_EQ(store->storedRules()[0]->processPath(), QStringLiteral("/opt/restored"));
    EXPECT_EQ(store->saves, 1);
    EXPECT_EQ(store->uploads, 1);
    ASSERT_EQ(relays.size(), 2u);
    EXPECT_EQ(relays[0].first, FWDaemonUserDefaultsDidChangeNotification);
    EXPECT_EQ(relays[1].first, FWModelObjectsDidChangeNotification);

    // Garbage restores nothing; a user may not restore everyone's configuration.
    writeAllBytes(path("exports/garbage"), QByteArray(64, 'x'));
    EXPECT_FALSE(FWDRestoreFromFile(path("exports/garbage"), 0));
    EXPECT_FALSE(FWDRestoreFromFile(exported, 501));
    EXPECT_EQ(replacements, 1);
}

// A backup damaged on the way (one byte set to 0, at places all over it) is never restored with an object
// missing: wherever the daemon's own start would skip an object that does not decode, the restore refuses
// the whole file, says why, and leaves the store and the main file as they were; otherwise every rule comes
// back.
TEST_F(ConfigurationArchiveTest, ARestoreRefusesABackupInWhichAnyObjectFailsToDecode)
{
    if (!isRoot())
        GTEST_SKIP() << "the administrator's identity is root's";
    installMainFile(*sampleConfiguration());
    QByteArray mainBefore = readAll(mainPath());
    auto backup = NS::make<FWDConfiguration>();
    for (int i = 0; i < 150; ++i)
        backup->addObjectWithNewIdentifier(streamRule(i));
    const QString exported = path("exports/backup.fwconfig");
    QDir().mkpath(path("exports"));
    QString why;
    ASSERT_TRUE(FWDExportConfigurationTo(backup, exported, 0, &why)) << why.toStdString();
    const QByteArray whole = readAll(exported);
    const QString damaged = path("exports/damaged.fwconfig");

    int refused = 0, dropping = 0;
    for (int k = 1; k < 48; ++k) {
        const qsizetype at = 16 + k * (whole.size() - 56) / 48;
        SCOPED_TRACE(at);
        QByteArray bytes = whole;
        if (bytes[at] == 0)
            continue;
        bytes[at] = 0;
        writeAllBytes(damaged, bytes);
        // What the daemon's own start would make of it: objects that do not decode are skipped there.
        const NS::Ref<FWDConfiguration> lenient = FWDDecodeSettingsArchive(bytes.mid(16));
        const bool drops = lenient && lenient->modelObjects().size() < 150;
        dropping += drops ? 1 : 0;
        const int replacementsBefore = replacements;
        why.clear();
        if (!FWDRestoreFromFile(damaged, 0, &why)) {
            ++refused;
            EXPECT_FALSE(why.isEmpty());
            EXPECT_EQ(replacements, replacementsBefore);
            EXPECT_EQ(readAll(mainPath()), mainBefore);
            EXPECT_EQ(QDir(QFileInfo(mainPath()).absolutePath()).entryList(QDir::Files).filter(QStringLiteral("_")),
                      QStringList()) << "a safety copy was left behind";
            continue;
        }
        EXPECT_FALSE(drops) << "restored with an object missing";
        EXPECT_EQ(store->storedRules().size(), 150);
        // The next case starts from a main file without safety copies beside it.
        QDir(QFileInfo(mainPath()).absolutePath()).removeRecursively();
        installMainFile(*sampleConfiguration());
        mainBefore = readAll(mainPath());
    }
    EXPECT_GT(dropping, 0) << "no damage of the kind that loses an object was tried";
    EXPECT_GE(refused, dropping);

    // The reason names the object that does not decode.
    QByteArray bytes;
    for (qsizetype at = whole.size() / 2;; ++at) {
        ASSERT_LT(at, whole.size() - 40);
        bytes = whole;
        bytes[at] = 0;
        const NS::Ref<FWDConfiguration> lenient = FWDDecodeSettingsArchive(bytes.mid(16));
        if (lenient && lenient->modelObjects().size() == 149)
            break;
    }
    writeAllBytes(damaged, bytes);
    EXPECT_FALSE(FWDRestoreFromFile(damaged, 0, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("stored object"))) << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("of 150"))) << why.toStdString();
}

// An export that cannot be written (a full disk) answers why, for the user's alert, and an earlier backup
// of that name stays whole.
TEST_F(ConfigurationArchiveTest, AnExportThatCannotBeWrittenSaysWhyAndKeepsTheEarlierFile)
{
    if (!isRoot())
        GTEST_SKIP() << "the administrator's identity is root's";
    fwtest::SmallFileSystem disk(path("exports"), 64);
    if (!disk.permitted())
        GTEST_SKIP() << disk.whyNot();
    ASSERT_TRUE(disk.mounted());
    const QString exported = path("exports/backup.fwconfig");
    writeAllBytes(exported, QByteArray(2000, 'b'));
    disk.fill();
    NS::Ref<FWDConfiguration> big = NS::make<FWDConfiguration>();
    for (int i = 0; i < 200; ++i)
        big->addObjectWithNewIdentifier(makeRule(QStringLiteral("/opt/tool%1").arg(i), 0u));
    QString why;
    EXPECT_FALSE(FWDExportConfigurationTo(big, exported, 0, &why));
    EXPECT_TRUE(why.contains(QLatin1String("No space left"))) << why.toStdString();
    EXPECT_EQ(readAll(exported), QByteArray(2000, 'b'));
    EXPECT_EQ(QDir(path("exports")).entryList(QDir::Files | QDir::Hidden), (QStringList{".filler", "backup.fwconfig"}));
}

TEST_F(ConfigurationArchiveTest, AUsersExportHoldsOnlyTheirOwnPartAndRestoresIntoTheirRules)
{
    if (!isRoot())
        GTEST_SKIP() << "writing as another user needs root";
    makeHome(501);
    const QString exported = path("home/501/mine.fwconfig");
    std::mutex m;
    std::condition_variable cv;
    std::optional<bool> result;
    FWDWriteConfigurationTo(sampleConfiguration(), exported, 501, [&](bool ok) {
        std::lock_guard g(m);
        result = ok;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return result.has_value(); }));
    }
    ASSERT_TRUE(*result);
    NS::Ref<FWDConfiguration> file = FWDReadSettingsArchive(exported, true, nullptr);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->isMemberOfClass(FWDUserConfiguration::classInfo()));
    ASSERT_EQ(file->storedRules().size(), 1);
    EXPECT_EQ(file->storedRules()[0]->processPath(), QStringLiteral("/usr/bin/curl"));

    EXPECT_TRUE(FWDRestoreFromFile(exported, 501));
    ASSERT_EQ(store->storedRules().size(), 1);
    EXPECT_EQ(store->storedRules()[0]->userID(), std::optional<quint32>(501));
}

TEST_F(ConfigurationArchiveTest, TheFactoryResourceIsRefusedUnlessItsKeysAndDigestFit)
{
    FWRuleRef rule = makeRule(QStringLiteral("/usr/sbin/mDNSResponder"), 0u);
    rule->setFactoryID(5);
    rule->setOrigin(FWRuleOriginFactory);
    const QVariantMap dictionary{{QStringLiteral("factoryRuleSetVersion"), 12},
                                 {QStringLiteral("factoryRuleSet"), QVariantList{NS::wrap(rule)}}};
    const FWDConfigurationKeys keys = FWDConfigurationKeys::defaults();
    const QByteArray good = FWDMakeFactoryFileData(dictionary, keys.factoryCipherKey, keys.factoryDigestKey);
    ASSERT_FALSE(good.isEmpty());
    writeAllBytes(env().factoryResourcePath, good);
    std::optional<QVariantMap> read = FWDReadFactoryFile(env().factoryResourcePath, keys.factoryCipherKey, keys.factoryDigestKey);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value(QStringLiteral("factoryRuleSetVersion")).toInt(), 12);
    NS::Ref<FWDConfiguration> factory = FWDReadFactorySettings();
    EXPECT_EQ(factory->configVersion(), 12);
    ASSERT_EQ(factory->storedRules().size(), 1);
    EXPECT_TRUE(factory->storedRules()[0]->isApproved());

    QByteArray otherDigestKey = keys.factoryDigestKey;
    otherDigestKey[0] = char(otherDigestKey[0] ^ 1);
    QByteArray flipped = good;
    flipped[good.size() - 5] = char(flipped[good.size() - 5] ^ 0x04);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"wrong digest key", FWDMakeFactoryFileData(dictionary, keys.factoryCipherKey, otherDigestKey)},
        {"wrong cipher key", FWDMakeFactoryFileData(dictionary, QByteArray(16, 'k'), keys.factoryDigestKey)},
        {"one bit changed", flipped},
        {"truncated", good.left(10)},
        {"empty", QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAllBytes(env().factoryResourcePath, c.bytes);
        EXPECT_FALSE(FWDReadFactoryFile(env().factoryResourcePath, keys.factoryCipherKey, keys.factoryDigestKey));
        NS::Ref<FWDConfiguration> fallback = FWDReadFactorySettings();
        EXPECT_EQ(fallback->configVersion(), 1); // the built-in rules
        EXPECT_EQ(fallback->storedRules().size(), 6);
    }
}

TEST_F(ConfigurationArchiveTest, TheNewInstallMarkerBindsPathAndInode)
{
    const QString marker = path("marker");
    EXPECT_FALSE(FWNewInstallMarkerCheck(marker));
    ASSERT_TRUE(FWNewInstallMarkerWrite(marker));
    EXPECT_TRUE(FWNewInstallMarkerCheck(marker));
    EXPECT_EQ(QFileInfo(marker).size(), 16);

    const QString copy = path("copy");
    ASSERT_TRUE(QFile::copy(marker, copy));
    EXPECT_FALSE(FWNewInstallMarkerCheck(copy)); // another path and inode
    QFile::remove(marker);
    ASSERT_TRUE(QFile::rename(copy, marker));
    EXPECT_FALSE(FWNewInstallMarkerCheck(marker)); // right path, other inode

    ASSERT_TRUE(FWNewInstallMarkerWrite(marker));
    FWDConfigurationEnvironment::shared().keys.newInstallMarkerSeed = QByteArray(8, '\x01');
    EXPECT_FALSE(FWNewInstallMarkerCheck(marker)); // another seed
    FWDConfigurationEnvironment::shared().keys = FWDConfigurationKeys::defaults();
    EXPECT_TRUE(FWNewInstallMarkerCheck(marker));

    const QString link = path("link");
    ASSERT_EQ(::symlink(QFile::encodeName(marker).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_FALSE(FWNewInstallMarkerCheck(link));
    EXPECT_TRUE(FWNewInstallMarkerRemove(marker));
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_FALSE(FWNewInstallMarkerRemove(marker));
}

TEST_F(ConfigurationArchiveTest, TheSettingsFileReplacesKeysOnlyWhenRootOwnsIt)
{
    const QString file = path("Daemon.settings");
    writeAllBytes(file, "# keys\nNewInstallMarkerSeed 0102030405060708\nFactoryCipherKey 00\nUnknown 11\n");
    ::chmod(QFile::encodeName(file).constData(), 0644);
    FWDConfigurationKeys keys = FWDConfigurationKeys::defaults();
    const FWDConfigurationKeys defaults = FWDConfigurationKeys::defaults();
    if (isRoot()) {
        EXPECT_TRUE(FWDConfigurationEnvironment::loadKeysFromSettingsFile(file, &keys));
        EXPECT_EQ(keys.newInstallMarkerSeed, QByteArray::fromHex("0102030405060708"));
        EXPECT_EQ(keys.factoryCipherKey, defaults.factoryCipherKey); // wrong length: not taken
        ::chmod(QFile::encodeName(file).constData(), 0666);
        keys = defaults;
        EXPECT_FALSE(FWDConfigurationEnvironment::loadKeysFromSettingsFile(file, &keys));
        EXPECT_EQ(keys.newInstallMarkerSeed, defaults.newInstallMarkerSeed);
    } else {
        EXPECT_FALSE(FWDConfigurationEnvironment::loadKeysFromSettingsFile(file, &keys));
    }
    EXPECT_EQ(keys.parse("FactoryCipherKey 00\n\nMainDigestSuffix zz\n"), (std::vector<int>{1, 3}));
}

TEST_F(ConfigurationArchiveTest, ManySilentModeRulesWithoutActionArePrunedToAnyAddressOnes)
{
    for (int count : {1000, 1001}) {
        SCOPED_TRACE(count);
        auto settings = NS::make<FWDConfiguration>();
        for (int i = 0; i < count; ++i) {
            FWRuleRef rule = FWRule::initWithRemoteEndpoint(
                i == 0 ? FWRemoteEndpoint::remoteEndpointAny() : FWRemoteEndpoint::remoteEndpointLocalNetwork(), 1);
            rule->setProcessPath(QStringLiteral("/opt/app%1").arg(i));
            rule->setOrigin(FWRuleOriginAutomaticSilentMode);
            rule->setUserID(0u);
            settings->addObjectWithNewIdentifier(rule);
        }
        installMainFile(*settings);
        NS::Ref<FWDConfiguration> loaded = FWDLoadMainSettings(QString(), false);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->storedRules().size(), count == 1000 ? 1000 : 1);
    }
}

TEST_F(ConfigurationArchiveTest, LoadingTidiesProtectedDuplicatesViaPathsAndSshd)
{
    auto settings = NS::make<FWDConfiguration>();
    FWRuleRef keep = makeRule(QStringLiteral("/usr/bin/a"), 0u);
    keep->setProtected(true);
    keep->setFactoryID(3);
    settings->addObjectWithNewIdentifier(keep);
    FWRuleRef duplicate = makeRule(QStringLiteral("/usr/bin/a"), 0u); // a later protected equivalent
    duplicate->setProtected(true);
    duplicate->setFactoryID(3);
    settings->addObjectWithNewIdentifier(duplicate);
    FWRuleRef unprotected = makeRule(QStringLiteral("/usr/bin/a"), 0u); // differs in the protected bit: kept
    settings->addObjectWithNewIdentifier(unprotected);
    FWRuleRef noFactory = makeRule(QStringLiteral("/usr/bin/b"), 0u);
    noFactory->setProtected(true);
    settings->addObjectWithNewIdentifier(noFactory);
    FWRuleRef incomingAuto = makeRule(QStringLiteral("/usr/bin/c"), 0u);
    incomingAuto->setOrigin(FWRuleOriginAutomaticIncoming);
    settings->addObjectWithNewIdentifier(incomingAuto);
    FWRuleRef ghostProfile = makeRule(QStringLiteral("/usr/bin/d"), 0u);
    ghostProfile->setProfileModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(77, 1));
    settings->addObjectWithNewIdentifier(ghostProfile);
    FWRuleRef dashboard = makeRule(QStringLiteral("/usr/bin/e"), 0u);
    dashboard->setViaProcessPath(QStringLiteral("/x/DashboardClient.app/Contents/MacOS/DashboardClient"));
    settings->addObjectWithNewIdentifier(dashboard);
    FWRuleRef sshd = makeRule(QStringLiteral("/usr/sbin/sshd"), 0u, FWRuleDirectionIncoming);
    sshd->setViaProcessPath(QString(""));
    settings->addObjectWithNewIdentifier(sshd);

    installMainFile(*settings);
    NS::Ref<FWDConfiguration> loaded = FWDLoadMainSettings(QString(), false);
    ASSERT_TRUE(loaded);
    auto has = [&](const FWRuleRef& r) { return bool(loaded->objectForBaseIdentifier(r->modelObjectID()->baseIdentifier())); };
    EXPECT_TRUE(has(keep));
    EXPECT_FALSE(has(duplicate));
    EXPECT_TRUE(has(unprotected));
    EXPECT_FALSE(has(noFactory));
    EXPECT_FALSE(has(incomingAuto));
    EXPECT_FALSE(has(ghostProfile));
    auto loadedRule = [&](const FWRuleRef& r) {
        return std::static_pointer_cast<FWRule>(loaded->objectForBaseIdentifier(r->modelObjectID()->baseIdentifier()));
    };
    EXPECT_EQ(loadedRule(dashboard)->processPath(), QStringLiteral("/x/DashboardClient.app/Contents/MacOS/DashboardClient"));
    EXPECT_TRUE(loadedRule(dashboard)->viaProcessPath().isNull());
    EXPECT_EQ(loadedRule(sshd)->processPath(), QStringLiteral("/sbin/launchd"));
    EXPECT_TRUE(loadedRule(sshd)->viaProcessPath().isNull());
}

} // namespace
