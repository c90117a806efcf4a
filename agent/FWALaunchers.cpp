#include "FWALaunchers.h"

#include "FWCommandArgumentCodec.h"
#include "FWInstalledPaths.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {

class DefaultLauncher : public FWALauncher {
public:
    void launchApplication(const QString& applicationPath, const QStringList& arguments, bool) override
    {
        const auto bundle = NS::Bundle::bundleWithPath(applicationPath);
        const QString executable = bundle ? bundle->executablePath() : QString();
        if (executable.isEmpty()) {
            NS::Log("%s: %@", "3.7.1 (4722)", NS::format("no application at %@", applicationPath));
            return;
        }
        // Off the main thread: starting a program may take a moment.
        NS::DispatchQueue::global()->async([executable, arguments] { QProcess::startDetached(executable, arguments); });
    }
    QString applicationPathForBundleIdentifier(const QString& bundleIdentifier) override
    {
        const QString folder = NS::Paths::resolve(QStringLiteral("/Applications"));
        for (const QFileInfo& info : QDir(folder).entryInfoList({QStringLiteral("*.app")}, QDir::Dirs)) {
            const auto bundle = NS::Bundle::bundleWithPath(info.filePath());
            if (bundle && bundle->bundleIdentifier() == bundleIdentifier)
                return info.filePath();
        }
        return QString();
    }
    bool fileExists(const QString& path) override { return QFileInfo::exists(path); }
};

std::shared_ptr<FWALauncher>& current()
{
    static std::shared_ptr<FWALauncher> launcher = std::make_shared<DefaultLauncher>();
    return launcher;
}

QString ownVersion()
{
    const auto bundle = NS::Bundle::mainBundle();
    return bundle ? bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString() : QString();
}

} // namespace

FWALauncher& FWALauncher::shared() { return *current(); }

void FWALauncher::setShared(std::shared_ptr<FWALauncher> launcher)
{
    current() = launcher ? std::move(launcher) : std::make_shared<DefaultLauncher>();
}

QString FWAInstalledMonitorPath() { return NS::Paths::resolve(FWInstalledNetworkMonitorPath()); }
QString FWAInstalledSoftwareUpdatePath() { return NS::Paths::resolve(FWInstalledSoftwareUpdatePath()); }
QString FWAInstalledUninstallerPath() { return NS::Paths::resolve(FWInstalledUninstallerPath()); }

QString FWConfigurationApplicationPath(const QString& configuredPath, const QString& version)
{
    if (!configuredPath.isEmpty()) {
        const auto bundle = NS::Bundle::bundleWithPath(configuredPath);
        const QVariant configured = bundle ? bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")) : QVariant();
        bool ok1 = false, ok2 = false;
        const qint64 a = configured.toString().toLongLong(&ok1);
        const qint64 b = version.toLongLong(&ok2);
        if (ok1 && ok2 && a == b)
            return configuredPath;
    }
    return FWALauncher::shared().applicationPathForBundleIdentifier(FWConfigurationBundleIdentifier);
}

void FWOpenURLsWithApplication(const QStringList& urls, const QString& applicationPath,
                               const QString& bundleIdentifier, bool activate)
{
    QString path = applicationPath;
    if (path.isEmpty() && !bundleIdentifier.isEmpty())
        path = FWALauncher::shared().applicationPathForBundleIdentifier(bundleIdentifier);
    if (path.isEmpty())
        return;
    FWALauncher::shared().launchApplication(path, urls, activate);
}

void FWOpenConfigurationURL(const QString& command)
{
    const QString url = FWConfigurationURLScheme + command;
    const QString configured = FWUserDefaults::sharedInstance()->valueForKey(FWConfigurationAppBundlePath).toString();
    FWOpenURLsWithApplication({url}, FWConfigurationApplicationPath(configured, ownVersion()),
                              FWConfigurationBundleIdentifier);
}

void FWOpenMonitorURL(const QString& command)
{
    const QString path = FWAInstalledMonitorPath();
    if (!FWALauncher::shared().fileExists(path))
        return;
    FWOpenURLsWithApplication({FWMonitorURLScheme + command}, path, QString());
}

QString FWSendConfigurationCommand(const QString& name, const QVariantMap& dictionary)
{
    QVariantMap command = dictionary;
    command.insert(QStringLiteral("Command"), name);
    const QString argument = FWEncodeCommandArgument(command);
    if (argument.isEmpty())
        return QString();
    return QStringLiteral("rpc?arg=") + QString::fromLatin1(QUrl::toPercentEncoding(argument));
}

QVariantMap FWCreateRuleCommandDictionary(qint64 ruleAction, const QString& processPath, const QString& viaProcessPath,
                                          const QString& moduleName, const QString& customName,
                                          const QString& destination, qint64 ruleDirection, qint64 processOwner)
{
    QVariantMap dictionary{{QStringLiteral("ruleAction"), ruleAction},
                           {QStringLiteral("ruleDirection"), ruleDirection},
                           {QStringLiteral("processOwner"), processOwner}};
    const auto add = [&](const char* key, const QString& value) {
        if (!value.isEmpty())
            dictionary.insert(QString::fromLatin1(key), value);
    };
    add("processPath", processPath);
    add("viaProcessPath", viaProcessPath);
    add("moduleName", moduleName);
    add("customName", customName);
    add("destination", destination);
    return dictionary;
}

void FWCreateRuleInConfiguration(qint64 ruleAction, const QString& processPath, const QString& viaProcessPath,
                                 const QString& moduleName, const QString& customName, const QString& destination,
                                 qint64 ruleDirection, qint64 processOwner)
{
    const QString command = FWSendConfigurationCommand(
        QStringLiteral("CreateRule"), FWCreateRuleCommandDictionary(ruleAction, processPath, viaProcessPath, moduleName,
                                                                    customName, destination, ruleDirection, processOwner));
    if (!command.isEmpty())
        FWOpenConfigurationURL(command);
}

void FWShowRulesInConfiguration(const QList<FWModelObjectIdentifierRef>& identifiers)
{
    QVariantList rules;
    for (const auto& identifier : identifiers)
        if (identifier)
            rules.append(identifier->dictionaryRepresentation());
    const QString command = FWSendConfigurationCommand(QStringLiteral("ShowRules"), {{QStringLiteral("RulesArray"), rules}});
    if (!command.isEmpty())
        FWOpenConfigurationURL(command);
}

void FWShowMonitorOpenDialog()
{
    const QString command = FWSendConfigurationCommand(QStringLiteral("ShowOpenDialog"), {});
    if (!command.isEmpty())
        FWOpenMonitorURL(command);
}

void FWOpenConfigurationPreferences() { FWOpenConfigurationURL(QStringLiteral("open-preferences")); }
void FWOpenGeneralPreferences() { FWOpenConfigurationURL(QStringLiteral("open-preferences?id=general")); }
void FWOpenMonitorPreferences() { FWOpenConfigurationURL(QStringLiteral("open-preferences?id=monitor")); }
void FWOpenRulesInConfiguration() { FWOpenConfigurationURL(QStringLiteral("show-rules")); }
