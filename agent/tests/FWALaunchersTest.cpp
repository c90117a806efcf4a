#include "FWALaunchers.h"

#include "FWCommandArgumentCodec.h"
#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "AgentTestSupport.h"
#include "SystemFilesFixture.h"

#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

struct Launch {
    QString path;
    QStringList arguments;
    bool activate;
};

class RecordingLauncher : public FWALauncher {
public:
    std::vector<Launch> launches;
    QHash<QString, QString> installed; // bundle identifier -> path
    QSet<QString> files;
    void launchApplication(const QString& path, const QStringList& arguments, bool activate) override
    {
        launches.push_back({path, arguments, activate});
    }
    QString applicationPathForBundleIdentifier(const QString& id) override { return installed.value(id); }
    bool fileExists(const QString& path) override { return files.contains(path); }
};

class Launchers : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        static const QByteArray secret("0123456789abcdef0123456789abcdef");
        FWSetCommandArgumentSecret(secret.constData(), size_t(secret.size()));
        launcher = std::make_shared<RecordingLauncher>();
        launcher->installed.insert(FWConfigurationBundleIdentifier, QStringLiteral("/Applications/Registered.app"));
        FWALauncher::setShared(launcher);
        FWSetDaemonProxyForTesting(session);
        FWUserDefaults::sharedInstance()->resetForTesting();
    }
    void TearDown() override
    {
        FWALauncher::setShared(nullptr);
        FWResetDaemonProxyForTesting();
        FWSetCommandArgumentSecret(nullptr, 0);
        NS::Clock::useRealTime();
    }
    static QVariantMap decodeRPC(const QString& url, const QString& scheme)
    {
        EXPECT_TRUE(url.startsWith(scheme + QStringLiteral("rpc?arg="))) << url.toStdString();
        const QString query = url.mid(scheme.size() + 4);
        const QString argument = QUrlQuery(query).queryItemValue(QStringLiteral("arg"), QUrl::FullyDecoded);
        return FWDecodeCommandArgument(argument, 10).toMap();
    }
    std::shared_ptr<RecordingLauncher> launcher;
    NS::Ref<ScriptedAgentSession> session = NS::make<ScriptedAgentSession>();
};

TEST_F(Launchers, CreateRuleCarriesTextsOnlyWhenTheyAreNotEmpty)
{
    const QVariantMap sparse = FWCreateRuleCommandDictionary(1, QStringLiteral("/usr/bin/tool"), QString(), QString(),
                                                             QString(), QString(), 1, 501);
    EXPECT_EQ(sparse.keys(), (QStringList{QStringLiteral("processOwner"), QStringLiteral("processPath"),
                                          QStringLiteral("ruleAction"), QStringLiteral("ruleDirection")}));
    const QVariantMap full = FWCreateRuleCommandDictionary(2, QStringLiteral("/a"), QStringLiteral("/b"),
                                                           QStringLiteral("m"), QStringLiteral("c"),
                                                           QStringLiteral("example.test"), 0, 0);
    EXPECT_EQ(full.size(), 8);
    EXPECT_EQ(full.value(QStringLiteral("destination")).toString(), QStringLiteral("example.test"));
}

TEST_F(Launchers, AnRpcCommandIsSealedAndLeavesTheCallersDictionaryAlone)
{
    const QVariantMap dictionary{{QStringLiteral("RulesArray"), QVariantList{}}};
    const QString command = FWSendConfigurationCommand(QStringLiteral("ShowRules"), dictionary);
    EXPECT_FALSE(dictionary.contains(QStringLiteral("Command")));
    const QVariantMap decoded = decodeRPC(FWConfigurationURLScheme + command, FWConfigurationURLScheme);
    EXPECT_EQ(decoded.value(QStringLiteral("Command")).toString(), QStringLiteral("ShowRules"));
    EXPECT_TRUE(decoded.contains(QStringLiteral("RulesArray")));
    NS::Clock::advance(11);
    const QString argument = QUrlQuery(command.mid(4)).queryItemValue(QStringLiteral("arg"), QUrl::FullyDecoded);
    EXPECT_FALSE(FWDecodeCommandArgument(argument, 10).isValid()) << "too old for the receiver";
}

TEST_F(Launchers, TheConfiguredAppIsUsedOnlyWhenItIsOfTheSameBuild)
{
    fwtest::PrivateRoot root;
    const QString app = NS::Paths::resolve(QStringLiteral("/opt/Config.app"));
    QDir().mkpath(app + QStringLiteral("/Contents"));
    QFile plist(app + QStringLiteral("/Contents/Info.plist"));
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleIdentifier</key><string>io.quorv.FerrowallConfiguration</string>"
                "<key>CFBundleVersion</key><string>4722</string></dict></plist>\n");
    plist.close();
    EXPECT_EQ(FWConfigurationApplicationPath(app, QStringLiteral("4722")), app);
    EXPECT_EQ(FWConfigurationApplicationPath(app, QStringLiteral("4723")), QStringLiteral("/Applications/Registered.app"));
    EXPECT_EQ(FWConfigurationApplicationPath(QString(), QStringLiteral("4722")),
              QStringLiteral("/Applications/Registered.app"));
    EXPECT_EQ(FWConfigurationApplicationPath(NS::Paths::resolve(QStringLiteral("/missing.app")), QStringLiteral("4722")),
              QStringLiteral("/Applications/Registered.app"));
}

TEST_F(Launchers, CommandsReachTheirPrograms)
{
    struct Case {
        std::function<void()> send;
        QString target;
        QString url; // empty: an rpc command, checked by its name
        QString rpc;
    };
    const QString monitor = FWAInstalledMonitorPath();
    launcher->files.insert(monitor);
    const std::vector<Case> table = {
        {FWOpenConfigurationPreferences, QStringLiteral("/Applications/Registered.app"),
         QStringLiteral("x-ferrowall-configuration:open-preferences"), {}},
        {FWOpenGeneralPreferences, QStringLiteral("/Applications/Registered.app"),
         QStringLiteral("x-ferrowall-configuration:open-preferences?id=general"), {}},
        {FWOpenMonitorPreferences, QStringLiteral("/Applications/Registered.app"),
         QStringLiteral("x-ferrowall-configuration:open-preferences?id=monitor"), {}},
        {FWOpenRulesInConfiguration, QStringLiteral("/Applications/Registered.app"),
         QStringLiteral("x-ferrowall-configuration:show-rules"), {}},
        {FWShowMonitorOpenDialog, monitor, {}, QStringLiteral("ShowOpenDialog")},
        {[] { FWShowRulesInConfiguration({FWModelObjectIdentifier::initWithBaseIdentifier(7, 2)}); },
         QStringLiteral("/Applications/Registered.app"), {}, QStringLiteral("ShowRules")},
    };
    for (const auto& c : table) {
        launcher->launches.clear();
        c.send();
        ASSERT_EQ(launcher->launches.size(), 1u) << c.url.toStdString() << c.rpc.toStdString();
        EXPECT_EQ(launcher->launches[0].path, c.target);
        ASSERT_EQ(launcher->launches[0].arguments.size(), 1);
        if (!c.url.isEmpty()) {
            EXPECT_EQ(launcher->launches[0].arguments[0], c.url);
        } else {
            const QString scheme = c.target == monitor ? FWMonitorURLScheme : FWConfigurationURLScheme;
            EXPECT_EQ(decodeRPC(launcher->launches[0].arguments[0], scheme).value(QStringLiteral("Command")).toString(),
                      c.rpc);
        }
    }
    launcher->files.clear();
    launcher->launches.clear();
    FWShowMonitorOpenDialog();
    EXPECT_TRUE(launcher->launches.empty()) << "no monitor installed: nothing is opened";
    launcher->installed.clear();
    FWOpenConfigurationPreferences();
    EXPECT_TRUE(launcher->launches.empty()) << "no configuration app: nothing is opened";
}

} // namespace
