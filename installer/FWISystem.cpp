#include "FWISystem.h"

#include "FWMiscFoundationFunctions.h"
#include "foundation/Bundle.h"
#include "foundation/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <unistd.h>

namespace {

QString mainResources()
{
    auto bundle = NS::Bundle::mainBundle();
    return bundle ? bundle->resourcePath() : QString();
}

} // namespace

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
    // Applications are found by their executables' names on Linux (see shutDown).
    s.runningApplications = [](const QString&) { return QList<qint64>(); };
    s.sendQuit = [](qint64 pid) { return ::kill(pid_t(pid), SIGTERM) == 0 ? 0 : errno; };
    s.pathForBundleIdentifier = [](const QString&) { return QString(); };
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
