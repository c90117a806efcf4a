#include "FWCProcessNaming.h"

#include "FWCFileIconTransformer.h"

#include "FWGeneratedHelpText.h"
#include "FWMiscFoundationFunctions.h"
#include "FWSimulatorAppNames.h"
#include "QVLocalizedString.h"

#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QTextStream>

namespace {

QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

// The Name of a desktop entry's [Desktop Entry] group; null when the file is none.
QString desktopEntryName(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    bool inEntry = false;
    for (int lines = 0; !in.atEnd() && lines < 500; ++lines) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(u'['))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(QLatin1String("Name=")))
            return line.mid(5).trimmed();
    }
    return QString();
}

QString applicationNamed(const QString& name)
{
    if (name.isEmpty() || name.contains(u'/'))
        return QString();
    const QStringList bundleFolders{NS::Paths::resolve(QStringLiteral("/Applications")),
                                    NS::Paths::homeDirectory() + QStringLiteral("/Applications")};
    for (const QString& folder : bundleFolders) {
        const QString candidate = folder + u'/' + name + QStringLiteral(".app");
        if (QFileInfo(candidate).isDir())
            return candidate;
    }
    const QStringList entryFolders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString& folder : entryFolders) {
        const QString candidate = folder + u'/' + name + QStringLiteral(".desktop");
        if (QFileInfo(candidate).isFile() && !desktopEntryName(candidate).isNull())
            return candidate;
    }
    for (const QString& folder : entryFolders) {
        const QFileInfoList entries =
            QDir(folder).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo& entry : entries)
            if (desktopEntryName(entry.filePath()).compare(name, Qt::CaseInsensitive) == 0)
                return entry.filePath();
    }
    return QString();
}

QStringList systemSearchPath()
{
    QStringList directories = qEnvironmentVariable("PATH").split(u':', Qt::SkipEmptyParts);
    for (const char* standard : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const QString directory = QString::fromLatin1(standard);
        if (!directories.contains(directory))
            directories << directory;
    }
    return directories;
}

FWCProcessLookup& lookup()
{
    static FWCProcessLookup current = FWCDefaultProcessLookup();
    return current;
}

QHash<QString, QString>& displayNameCache()
{
    static QHash<QString, QString> cache;
    return cache;
}

QString withoutSuffix(QString name)
{
    if (name.endsWith(QLatin1String(".app")))
        name.chop(4);
    else if (name.endsWith(QLatin1String(".wdgt")))
        name.chop(5);
    return name;
}

} // namespace

FWCProcessLookup FWCDefaultProcessLookup()
{
    FWCProcessLookup machine;
    machine.fullPathForApplication = applicationNamed;
    machine.displayNameAtPath = [](const QString& path) {
        // A desktop entry is shown by its Name, any other file by its file name.
        if (path.endsWith(QLatin1String(".desktop"))) {
            const QString name = desktopEntryName(path);
            if (!name.isEmpty())
                return name;
        }
        return lastPathComponent(path);
    };
    machine.isApplication = [](const QString& path) -> std::optional<bool> {
        if (!QFileInfo::exists(path))
            return std::nullopt;
        return FWCFileIconTransformer::typeOfProcessAtPath(path) == FWCProcessTypeApplication;
    };
    machine.commandSearchPath = systemSearchPath;
    return machine;
}

void FWCSetProcessLookup(const FWCProcessLookup& replacement)
{
    const FWCProcessLookup machine = FWCDefaultProcessLookup();
    FWCProcessLookup& current = lookup();
    current.fullPathForApplication = replacement.fullPathForApplication ? replacement.fullPathForApplication
                                                                        : machine.fullPathForApplication;
    current.displayNameAtPath = replacement.displayNameAtPath ? replacement.displayNameAtPath : machine.displayNameAtPath;
    current.isApplication = replacement.isApplication ? replacement.isApplication : machine.isApplication;
    current.commandSearchPath = replacement.commandSearchPath ? replacement.commandSearchPath : machine.commandSearchPath;
    displayNameCache().clear();
}

const FWCProcessLookup& FWCCurrentProcessLookup() { return lookup(); }

QString FWCProcessDisplayNameForPath(const QString& path)
{
    if (path.isNull())
        return QVLocalizedStringFromTable(QStringLiteral("Any Process"), QStringLiteral("RulesWindow"));
    const bool simulator = FWIsSimulatorAppName(path);
    const QString key = simulator ? path : QVApplicationPathForExecutablePath(path);
    auto& cache = displayNameCache();
    const auto cached = cache.constFind(key);
    if (cached != cache.constEnd())
        return *cached;
    QString name;
    if (simulator) {
        QString application = FWPathForSimulatorAppName(path);
        if (application.isEmpty())
            application = path;
        name = FWCIOSAppDisplayName(FWCLocalizedBundleNameForPath(application));
    } else if (path == FWCKernelPath) {
        name = FWCKernelDisplayName;
    } else {
        name = withoutSuffix(lookup().displayNameAtPath(key));
    }
    cache.insert(key, name);
    return name;
}

QString FWCResolveProcessPathForName(const QString& text)
{
    const QString name = text.trimmed();
    if (name.isEmpty())
        return QString();
    if (name.startsWith(u'/'))
        return name;
    if (name == FWCKernelDisplayName)
        return FWCKernelPath;
    const QString decorated = FWSimulatorAppNameForDecoratedName(name);
    if (!decorated.isEmpty())
        return decorated;
    const QString application = lookup().fullPathForApplication(name);
    if (!application.isEmpty()) {
        const QString simulatorName = FWSimulatorAppNameForPath(application);
        return simulatorName.isEmpty() ? application : simulatorName;
    }
    if (name.contains(u'/'))
        return QString();
    for (const QString& directory : lookup().commandSearchPath()) {
        if (!directory.startsWith(u'/'))
            continue; // a relative entry would depend on where the app was started
        const QFileInfo candidate(directory + u'/' + name);
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    return QString();
}

QString FWCFileDisplayNameForPath(const QString& path)
{
    if (path.isNull())
        return QString();
    if (QFileInfo::exists(path))
        return lookup().displayNameAtPath(path);
    return lastPathComponent(path);
}
