#include "FWISystem.h"

#include "FWMiscFoundationFunctions.h"
#include "foundation/Bundle.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {

QString mainResources()
{
    auto bundle = NS::Bundle::mainBundle();
    return bundle ? bundle->resourcePath() : QString();
}

// The bundle identifier in a bundle's Info.plist; empty when it has none or the file does not read. Info
// dictionaries of other programs are outside input: only a small file is read.
QString bundleIdentifierOfBundle(const QString& bundlePath)
{
    const QString infoPath = bundlePath + QStringLiteral("/Contents/Info.plist");
    const QFileInfo info(infoPath);
    if (!info.isFile() || info.size() > 1024 * 1024)
        return QString();
    QString error;
    const QVariant value = NS::PropertyList::readFile(infoPath, &error);
    if (!error.isEmpty() || value.typeId() != QMetaType::QVariantMap)
        return QString();
    const QVariant identifier = value.toMap().value(QStringLiteral("CFBundleIdentifier"));
    return identifier.typeId() == QMetaType::QString ? identifier.toString() : QString();
}

// Breadth first through the Applications folder: bundles of this level first, then the folders inside
// (to three levels; bundles are not entered, links not followed).
QString findInApplicationsFolder(const QString& folder, const QString& identifier, int depth)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() == QLatin1String("app") && bundleIdentifierOfBundle(entry.filePath()) == identifier)
            return entry.filePath();
    }
    if (depth <= 1)
        return QString();
    for (const QFileInfo& entry : entries) {
        if (entry.suffix() == QLatin1String("app"))
            continue;
        const QString found = findInApplicationsFolder(entry.filePath(), identifier, depth - 1);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

} // namespace

QByteArray FWIDesktopEntryText(const QString& name, const QString& executable, const QString& urlScheme)
{
    const auto hasControl = [](const QString& s) {
        return std::any_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    };
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    if (name.trimmed().isEmpty() || hasControl(name) || !executable.startsWith(QLatin1Char('/')) || hasControl(executable)
        || (!urlScheme.isEmpty() && !scheme.match(urlScheme).hasMatch()))
        return QByteArray();
    // One quoted argument: '"', '`', '$' and '\' take a backslash inside the quotes; the value's own escapes
    // then double every backslash; a literal '%' is "%%" (a field code otherwise).
    QString quoted;
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QStringLiteral("\\") + c;
        else if (c == QLatin1Char('\\'))
            quoted += QStringLiteral("\\\\\\\\");
        else if (c == QLatin1Char('%'))
            quoted += QStringLiteral("%%");
        else
            quoted += c;
    }
    const QString escapedName = QString(name).replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=\"%2\"%3\nTerminal=false\n")
                       .arg(escapedName, quoted,
                            urlScheme.isEmpty() ? QString() : QStringLiteral(" %u"));
    if (!urlScheme.isEmpty())
        text += QStringLiteral("MimeType=x-scheme-handler/%1;\n").arg(urlScheme);
    // The program's windows carry its product name as their class (ProgramIdentity.h), which is how a desktop
    // on X11 tells that they belong to this entry.
    text += QStringLiteral("StartupWMClass=%1\n").arg(escapedName);
    return text.toUtf8();
}

QString FWIDesktopEntryProgram(const QByteArray& text)
{
    bool inEntry = false;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry || !line.startsWith("Exec"))
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0 || line.left(equals).trimmed() != "Exec")
            continue;
        const QString value = QString::fromUtf8(line.mid(equals + 1)).trimmed();
        QString program;
        if (value.startsWith(QLatin1Char('"'))) {
            // A quoted word: backslash escapes the next character; an unterminated quote gives nothing.
            bool closed = false;
            for (qsizetype i = 1; i < value.size(); ++i) {
                const QChar c = value.at(i);
                if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                    program += value.at(++i);
                } else if (c == QLatin1Char('"')) {
                    closed = true;
                    break;
                } else {
                    program += c;
                }
            }
            if (!closed)
                return QString();
        } else {
            program = value.section(QLatin1Char(' '), 0, 0);
        }
        return program;
    }
    return QString();
}

QStringList FWIDesktopEntryFolders()
{
    QStringList folders;
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    folders << (dataHome.startsWith(QLatin1Char('/')) ? NS::Paths::resolve(dataHome)
                                                      : NS::Paths::homeDirectory() + QStringLiteral("/.local/share"))
                   + QStringLiteral("/applications");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (dir.startsWith(QLatin1Char('/')))
            folders << NS::Paths::resolve(dir) + QStringLiteral("/applications");
    }
    folders.removeDuplicates();
    return folders;
}

QString FWIApplicationPathForBundleIdentifier(const QString& bundleIdentifier, const QStringList& desktopFolders)
{
    if (bundleIdentifier.isEmpty())
        return QString();
    const QString inApplications = findInApplicationsFolder(NS::Paths::resolve(QStringLiteral("/Applications")), bundleIdentifier, 3);
    if (!inApplications.isEmpty())
        return inApplications;
    for (const QString& folder : desktopFolders) {
        const QFileInfoList entries = QDir(folder).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
        for (const QFileInfo& entry : entries) {
            QFile file(entry.filePath());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString program = FWIDesktopEntryProgram(file.read(64 * 1024));
            if (!program.startsWith(QLatin1Char('/')) || !program.contains(QLatin1String(".app/Contents/MacOS/")))
                continue;
            const QString bundle = QVApplicationPathForExecutablePath(NS::Paths::resolve(program));
            if (bundle.endsWith(QLatin1String(".app")) && bundleIdentifierOfBundle(bundle) == bundleIdentifier)
                return bundle;
        }
    }
    return QString();
}

QList<qint64> FWIRunningApplications(const QString& bundleIdentifier)
{
    QList<qint64> pids;
    if (bundleIdentifier.isEmpty())
        return pids;
    const auto source = FWSystemInformation::shared();
    const auto table = source->processTable();
    if (!table)
        return pids;
    QHash<QString, QString> identifiers; // bundle path -> identifier, read once per walk
    // An installation into a private root answers for that root's programs only: the same product started from
    // another tree (the computer's own, another test's) is none of its business and must not be asked to quit.
    const QString within = FWIIsPrivateRoot() ? QDir::cleanPath(NS::Paths::root()) + QLatin1Char('/') : QString();
    for (const auto& process : *table) {
        QString executable = QFile::decodeName(source->executablePathForPID(process.pid));
        if (!executable.contains(QLatin1String("/Contents/MacOS/")) || !executable.startsWith(within))
            continue;
        const QString bundle = QVApplicationPathForExecutablePath(executable);
        if (!bundle.endsWith(QLatin1String(".app")))
            continue;
        auto known = identifiers.find(bundle);
        if (known == identifiers.end())
            known = identifiers.insert(bundle, bundleIdentifierOfBundle(bundle));
        if (*known == bundleIdentifier)
            pids.append(process.pid);
    }
    return pids;
}

std::optional<FWIUser> FWIHomeFolderOwner(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    std::optional<FWIUser> owner;
    qsizetype bestLength = 0;
    ::setpwent();
    while (const struct passwd* entry = ::getpwent()) {
        const QString home = FWIIsPrivateRoot() ? NS::Paths::homeDirectoryForUser(QString::fromLocal8Bit(entry->pw_name))
                                                : QDir::cleanPath(QString::fromLocal8Bit(entry->pw_dir));
        if (home.isEmpty() || home == QLatin1String("/") || !home.startsWith(QLatin1Char('/')))
            continue;
        if ((clean == home || clean.startsWith(home + QLatin1Char('/'))) && home.size() > bestLength) {
            bestLength = home.size();
            owner = FWIUser{uint(entry->pw_uid), uint(entry->pw_gid)};
        }
    }
    ::endpwent();
    return owner;
}

int FWICountGraphicalSessions(const QString& folder)
{
    int count = 0;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Small "KEY=value" files; nothing beyond 64 KiB is read.
        const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
        bool graphical = false, closing = false;
        for (const QByteArray& line : lines) {
            if (line == "TYPE=x11" || line == "TYPE=wayland")
                graphical = true;
            else if (line == "STATE=closing")
                closing = true;
        }
        if (graphical && !closing)
            ++count;
    }
    return count;
}

int FWISystemVersionFromDarwinRelease(const QString& release)
{
    // The platform's system 10.N.x runs Darwin N+4, its minor release counting the updates.
    const QStringList parts = release.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return 0;
    bool okMajor = false, okMinor = false;
    const int major = parts[0].toInt(&okMajor);
    const int minor = parts[1].toInt(&okMinor);
    if (!okMajor || !okMinor || major < 5 || major > 999 || minor < 0)
        return 0;
    return 10 * 1000000 + ((major - 4) % 1000) * 1000 + (minor % 1000);
}

FWISystem FWISystem::makeDefault()
{
    FWISystem s;
    // A private tree has no service manager of its own.
    s.serviceManagerAvailable = [] {
        return !FWIIsPrivateRoot() && QFileInfo(QStringLiteral("/run/systemd/system")).isDir()
            && !QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty();
    };
    s.processIDsForName = [](const QString& name) {
        QList<qint64> ids;
        for (qint32 pid : FWPIDsForProcessNameOfAllUsers(name))
            ids.append(pid);
        return ids;
    };
    s.runningApplications = FWIRunningApplications;
    s.sendQuit = [](qint64 pid) { return ::kill(pid_t(pid), SIGTERM) == 0 ? 0 : errno; };
    s.pathForBundleIdentifier = [](const QString& identifier) {
        return FWIApplicationPathForBundleIdentifier(identifier, FWIDesktopEntryFolders());
    };
    s.homeFolderOwner = FWIHomeFolderOwner;
    s.restartComputer = [] { QProcess::startDetached(QStringLiteral("systemctl"), {QStringLiteral("reboot")}); };
    s.shutDownComputer = [] { QProcess::startDetached(QStringLiteral("systemctl"), {QStringLiteral("poweroff")}); };
    s.pause = [](double seconds) { QThread::msleep(ulong(seconds * 1000)); };
    s.numberOfConcurrentLogins = [] {
        // One graphical login per logind session of type x11 or wayland that is still there.
        return FWICountGraphicalSessions(NS::Paths::resolve(QStringLiteral("/run/systemd/sessions")));
    };
    // The system version follows the configured Darwin release (the product's target), not Linux's own.
    s.systemVersionNumber = [] {
        const auto release = FWSystemInformation::shared()->kernelRelease();
        return release ? FWISystemVersionFromDarwinRelease(*release) : 0;
    };
    s.kernelMajorVersion = [] { return FWKernelMajorVersion(); };
    s.isOutdated = [] { return false; };
    s.kernelFileIsPresent = [] {
        // The kernel stand-in's program is "the kernel file": installed, or in the installer's resources (the
        // installer brings it along).
        const QString resources = mainResources();
        return QFileInfo(NS::Paths::resolve(QStringLiteral("/Library/Ferrowall/kernelhost"))).size() > 1024
            || (!resources.isEmpty() && QFileInfo(resources + QStringLiteral("/kernelhost")).size() > 1024);
    };
    // The kernel stand-in is one of the components this installer puts in place, so it need not run before.
    s.kernelHostIsRunning = [] { return true; };
    s.bootDate = [] { return FWBootDate().timeIntervalSinceReferenceDate(); };
    s.resourcesPath = mainResources;
    s.installerInfoDictionary = [] {
        auto bundle = NS::Bundle::mainBundle();
        return bundle ? bundle->infoDictionary() : QVariantMap();
    };
    s.bundleIdentifier = [] {
        auto bundle = NS::Bundle::mainBundle();
        return bundle ? bundle->bundleIdentifier() : QString();
    };
    s.arguments = [] { return QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList(); };
    s.userID = ::getuid();
    s.groupID = ::getgid();
    return s;
}

FWISystem& FWISystem::shared()
{
    static FWISystem system = makeDefault();
    return system;
}

bool FWIIsPrivateRoot() { return NS::Paths::root() != QLatin1String("/"); }

QString FWISystemOwner(const QString& owner)
{
    const FWISystem& s = FWISystem::shared();
    if (FWIIsPrivateRoot()) {
        if (owner.contains(QLatin1Char(':')))
            return QStringLiteral("%1:%2").arg(s.userID).arg(s.groupID);
        return QString::number(s.userID);
    }
    QString user = owner.section(QLatin1Char(':'), 0, 0);
    if (!owner.contains(QLatin1Char(':')))
        return user;
    QString group = owner.section(QLatin1Char(':'), 1);
    if (group == QLatin1String("wheel") || group == QLatin1String("admin"))
        group = QStringLiteral("root");
    return user + QLatin1Char(':') + group;
}

bool FWIIsUninstaller()
{
    return FWISystem::shared().bundleIdentifier() == QLatin1String("io.quorv.FerrowallUninstaller");
}

void FWIRestartComputer() { FWISystem::shared().restartComputer(); }
void FWIShutDownComputer() { FWISystem::shared().shutDownComputer(); }

QString FWILocalizedString(const QString& key, const QString& table)
{
    auto bundle = NS::Bundle::mainBundle();
    return bundle ? bundle->localizedStringForKey(key, key, table.isEmpty() ? QStringLiteral("Installer") : table) : key;
}
