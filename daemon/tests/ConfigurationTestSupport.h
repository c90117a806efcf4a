#pragma once
// What the configuration tests share: a private folder for the daemon's files and the users' homes, the
// environment hooks pointed at it (alerts and relays recorded), a store that counts its side effects, and
// makers of typical rules.

#include "FWDConfiguration.h"
#include "FWDConfigurationEnvironment.h"
#include "FWDFactoryRules.h"

#include "FWIPAddressSet.h"
#include "FWRemoteEndpoint.h"
#include "FWRule.h"
#include "foundation/Clock.h"
#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// A store with the side effects counted.
class CountingStore : public FWDConfiguration {
public:
    int saves = 0;
    int uploads = 0;
    int discards = 0;
    void scheduleSave() override { ++saves; }
    void updateKernelTables() override { ++uploads; }
    void discardChanges() override { ++discards; }
};

struct RecordedAlert {
    int code;
    QVariantMap information;
    std::optional<quint32> userID;
};

class ConfigurationFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Users must be able to pass through to their homes.
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        m_saved = FWDConfigurationEnvironment::shared();
        FWDConfigurationEnvironment& e = FWDConfigurationEnvironment::shared();
        e.keys = FWDConfigurationKeys::defaults();
        e.configurationFolderPath = path("Library/Application Support/Ferrowall");
        e.configurationFilePath = e.configurationFolderPath + QStringLiteral("/Configuration.fwconfig");
        e.previousConfigurationFilePath = e.configurationFolderPath + QStringLiteral("/Ferrowall2.settings");
        e.secondFolderPath = path("Library/Ferrowall/Daemon");
        e.factoryResourcePath = path("factory.xpl");
        e.saveDelay = 1.2;
        e.homeDirectoryOfUser = [this](quint32 uid) { return path(QStringLiteral("home/%1").arg(uid)); };
        e.sharedStore = [this] { return static_cast<FWDConfigurationStore*>(store.get()); };
        e.replaceSharedStore = [this](const std::shared_ptr<FWDConfiguration>& s) {
            auto counting = std::make_shared<CountingStore>();
            counting->setConfigVersion(s->configVersion());
            counting->globalDefaults() = s->globalDefaultsValue();
            counting->multiUserDefaults() = s->multiUserDefaults();
            counting->setActiveProfileID(s->activeProfileID());
            for (const auto& object : s->storedObjects())
                counting->addModelObject(object);
            store = counting;
            ++replacements;
        };
        e.raiseAlert = [this](int code, const QVariantMap& info, std::optional<quint32> uid) {
            alerts.push_back({code, info, uid});
        };
        e.relay = [this](const QString& name, std::optional<quint32> uid) { relays.push_back({name, uid}); };
        e.allUserContexts = [this] { return contexts; };
        e.isAdministrator = [](quint32 uid) { return uid == 0; };
        store = std::make_shared<CountingStore>();
        FWDResetFactorySettingsForTesting();
        NS::Clock::useVirtualTime(800000000.0);
    }
    // Rejected files are moved into the shared temporary folder: leave nothing behind there.
    void clearAlerts()
    {
        for (const RecordedAlert& alert : alerts) {
            const QString moved = alert.information.value(FWDAlertFilePathKey).toString();
            if (moved.startsWith(NS::Paths::temporaryDirectory()))
                QFile::remove(moved);
        }
        alerts.clear();
    }
    void TearDown() override
    {
        clearAlerts();
        NS::Clock::useRealTime();
        FWDConfigurationEnvironment::shared() = m_saved;
        FWDResetFactorySettingsForTesting();
    }

    QString path(const QString& relative) const { return m_dir.path() + QLatin1Char('/') + relative; }
    FWDConfigurationEnvironment& env() { return FWDConfigurationEnvironment::shared(); }
    QString mainPath() { return env().configurationFilePath; }
    QString makeHome(quint32 uid)
    {
        const QString home = path(QStringLiteral("home/%1").arg(uid));
        QDir().mkpath(home);
        if (::chown(QFile::encodeName(home).constData(), uid, gid_t(-1)) != 0)
            ADD_FAILURE() << "chown of the home folder failed";
        return home;
    }
    static bool isRoot() { return ::geteuid() == 0; }
    // A user the test may write as: a login user under root, else the test's own user.
    static quint32 testUser() { return isRoot() ? 501u : quint32(::geteuid()); }

    static FWRuleRef makeRule(const QString& process, std::optional<quint32> owner, qint32 direction = 1,
                              FWRuleFilterAction action = FWRuleFilterActionAllow)
    {
        FWRuleRef rule = FWRule::initWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointAny(), direction);
        rule->setProcessPath(process);
        rule->setUserID(owner);
        rule->setAction(action);
        rule->setOrigin(FWRuleOriginAlert);
        return rule;
    }

    std::shared_ptr<CountingStore> store;
    std::vector<RecordedAlert> alerts;
    std::vector<std::pair<QString, std::optional<quint32>>> relays;
    std::vector<FWDKnownUser> contexts;
    int replacements = 0;

private:
    QTemporaryDir m_dir;
    FWDConfigurationEnvironment m_saved;
};
