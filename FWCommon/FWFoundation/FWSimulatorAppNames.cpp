#include "FWSimulatorAppNames.h"

#include "FWGeneratedHelpText.h"
#include "FWMiscFoundationFunctions.h"

#include "QVBundleExtensions.h"

#include "foundation/Clock.h"
#include "foundation/Paths.h"

#include <QCollator>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <mutex>
#include <optional>

namespace {

const QString DevicesPattern = QStringLiteral("%1/Library/Developer/CoreSimulator/Devices/*/data/Containers/Bundle/Application/*/");
const QString LegacyPattern = QStringLiteral("%1/Library/Application Support/iPhone Simulator/*/Applications/*/");

QStringList simulatorFolders()
{
    const QString home = NS::Paths::homeDirectory();
    return {DevicesPattern.arg(home), LegacyPattern.arg(home)};
}

QString joinedPath(const QString& directory, const QString& component)
{
    if (component.isEmpty())
        return directory;
    if (directory.endsWith(QLatin1Char('/')))
        return directory + component;
    return directory + QLatin1Char('/') + component;
}

// Oldest modification first; equal dates keep their order.
void sortByModificationDate(QStringList& paths)
{
    std::stable_sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
        return QFileInfo(a).lastModified() < QFileInfo(b).lastModified();
    });
}

struct PathCacheEntry {
    QString path;
    double retrievaldTimestamp = 0; // seconds since 2001, when the entry was made
};

struct PathCache {
    std::mutex mutex;
    QHash<QString, PathCacheEntry> entries;
    double lastSweep = -1e300;
};

struct AppList {
    std::mutex mutex;
    std::optional<QVariantMap> list;
    double builtAt = 0;
};

PathCache& pathCache()
{
    static PathCache cache;
    return cache;
}

AppList& appList()
{
    static AppList list;
    return list;
}

} // namespace

QStringList FWExpandDirectoryPattern(const QString& pattern)
{
    qsizetype wildcard = pattern.indexOf(QLatin1String("/*/"));
    if (wildcard < 0 && pattern.endsWith(QLatin1String("/*")))
        wildcard = pattern.size() - 2;
    if (wildcard < 0) {
        const QFileInfo info(pattern);
        return info.exists() || info.isSymLink() ? QStringList{pattern} : QStringList{};
    }
    const QString folder = pattern.left(wildcard);
    const QString rest = pattern.mid(wildcard + 2); // "/..." or ""
    QStringList results;
    const QFileInfoList entries = QDir(folder.isEmpty() ? QStringLiteral("/") : folder)
                                      .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                     QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (!entry.isDir())
            continue; // files never match a wildcard
        const QString directory = joinedPath(folder, entry.fileName());
        const QString component = rest.startsWith(QLatin1Char('/')) ? rest.mid(1) : rest;
        results += FWExpandDirectoryPattern(joinedPath(directory, component));
    }
    return results;
}

bool FWIsSimulatorAppName(const QString& name)
{
    return name.startsWith(FWSimulatorAppNamePrefix);
}

QString FWSimulatorAppIdentifier(const QString& name)
{
    if (!FWIsSimulatorAppName(name))
        return QString();
    return name.mid(FWSimulatorAppNamePrefix.size());
}

QString FWPathForSimulatorAppName(const QString& name)
{
    const QString rest = FWSimulatorAppIdentifier(name);
    if (rest.isNull())
        return QString();
    if (rest.isEmpty() || rest.startsWith(QLatin1Char('/')))
        return rest; // a path name needs no search
    auto& cache = pathCache();
    std::lock_guard lock(cache.mutex);
    const double now = NS::Clock::now();
    if (now - cache.lastSweep >= 60) {
        cache.lastSweep = now;
        for (auto it = cache.entries.begin(); it != cache.entries.end();) {
            if (now - it->retrievaldTimestamp > 300)
                it = cache.entries.erase(it);
            else
                ++it;
        }
    }
    const auto found = cache.entries.constFind(rest);
    if (found == cache.entries.constEnd() || !QFileInfo::exists(found->path)) {
        QStringList candidates;
        for (const QString& folder : simulatorFolders())
            candidates += FWExpandDirectoryPattern(joinedPath(folder, rest));
        sortByModificationDate(candidates);
        if (!candidates.isEmpty())
            cache.entries.insert(rest, PathCacheEntry{candidates.last(), now});
    }
    const auto entry = cache.entries.constFind(rest);
    return entry == cache.entries.constEnd() ? QString() : entry->path;
}

QVariantMap FWSimulatorAppPathsByName()
{
    auto& list = appList();
    std::lock_guard lock(list.mutex);
    const double now = NS::Clock::now();
    if (list.list && now - list.builtAt < 60)
        return *list.list;
    list.builtAt = now;

    QStringList apps;
    for (const QString& folder : simulatorFolders()) {
        for (const QString& path : FWExpandDirectoryPattern(folder + QLatin1Char('*'))) {
            const QFileInfo info(path);
            if (info.suffix() == QLatin1String("app") && !info.isSymLink())
                apps.append(path);
        }
    }
    QVariantMap byName;
    for (const QString& app : std::as_const(apps)) {
        const auto bundle = QVBundleExtensions::bundleWithPath(app, true);
        if (!bundle)
            continue;
        const QString folderName = QFileInfo(app).fileName();
        QString executable = bundle->infoDictionary().value(QStringLiteral("CFBundleExecutable")).toString();
        if (executable.isEmpty() || !QFileInfo(joinedPath(app, executable)).isFile()) {
            executable = QFileInfo(joinedPath(app, folderName)).isFile() ? folderName : QString();
            if (executable.isEmpty())
                continue;
        }
        const QString name = QStringLiteral("%1%2/%3").arg(FWSimulatorAppNamePrefix, folderName, executable);
        if (byName.contains(name))
            continue;
        QStringList sameFolderName;
        for (const QString& other : std::as_const(apps))
            if (QFileInfo(other).fileName() == folderName)
                sameFolderName.append(other);
        sortByModificationDate(sameFolderName);
        byName.insert(name, sameFolderName);
    }
    list.list = byName;
    return byName;
}

QString FWSimulatorAppNameForPath(const QString& path)
{
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return QString();
    const auto bundle = NS::Bundle::bundleWithPath(QVApplicationPathForExecutablePath(path));
    if (!bundle)
        return QString();
    const QVariantMap list = FWSimulatorAppPathsByName();
    for (auto it = list.constBegin(); it != list.constEnd(); ++it)
        if (it.value().toStringList().contains(path))
            return it.key();
    if (QVBundleExtensions::requiresIPhoneOS(*bundle)
        || bundle->objectForInfoDictionaryKey(QStringLiteral("DTPlatformName")).toString() == QLatin1String("iphonesimulator"))
        return FWSimulatorAppNamePrefix + path;
    return QString();
}

QString FWSimulatorAppNameForDecoratedName(const QString& text)
{
    if (text.isEmpty())
        return QString();
    const QRegularExpression decoration(
        QStringLiteral("(ios)\\s*(simulator)*\\s*(/|→)\\s*|\\s*\\(ios\\)|(%1)")
            .arg(QRegularExpression::escape(FWSimulatorAppNamePrefix)),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    if (!decoration.match(text).hasMatch())
        return QString(); // an undecorated text is not a simulator name
    QString remainder = text;
    remainder.remove(decoration);
    if (remainder.startsWith(QLatin1Char('/'))) {
        const qsizetype slash = text.indexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : FWSimulatorAppNamePrefix + text.mid(slash);
    }
    remainder = remainder.toLower();
    const qsizetype app = remainder.lastIndexOf(QLatin1String(".app"));
    if (app >= 0)
        remainder.truncate(app);
    remainder = remainder.trimmed();
    if (remainder.isEmpty())
        return QString();

    const QVariantMap list = FWSimulatorAppPathsByName();
    QStringList names = list.keys();
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    for (const QString& name : std::as_const(names)) {
        if (name.section(QLatin1Char('/'), -1).toLower() == remainder)
            return name;
        const QStringList paths = list.value(name).toStringList();
        if (!paths.isEmpty() && FWCLocalizedBundleNameForPath(paths.last()).toLower() == remainder)
            return name;
    }
    return QString();
}

void FWResetSimulatorAppNameCachesForTesting()
{
    {
        auto& cache = pathCache();
        std::lock_guard lock(cache.mutex);
        cache.entries.clear();
        cache.lastSweep = -1e300;
    }
    auto& list = appList();
    std::lock_guard lock(list.mutex);
    list.list.reset();
}
