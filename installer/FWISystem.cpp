#include "FWISystem.h"

#include "FWMiscFoundationFunctions.h"
#include "foundation/Bundle.h"
#include "foundation/Paths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

QString mainResources()
{
    auto bundle = NS::Bundle::mainBundle();
    return bundle ? bundle->resourcePath() : QString();
}

int linuxVersionNumber()
{
    struct utsname name {};
    if (uname(&name) != 0)
        return 0;
    const QStringList parts = QString::fromLatin1(name.release).split(QLatin1Char('.'));
    if (parts.size() < 2)
        return 0;
    bool ok1 = false, ok2 = false, ok3 = true;
    const int major = parts[0].toInt(&ok1);
    const int minor = parts[1].toInt(&ok2);
    int bugfix = 0;
    if (parts.size() > 2) {
        QString digits;
        for (QChar c : parts[2]) {
            if (!c.isDigit())
                break;
            digits += c;
        }
        bugfix = digits.toInt(&ok3);
    }
    if (!ok1 || !ok2 || !ok3)
        return 0;
    return major * 1000000 + (minor % 1000) * 1000 + (bugfix % 1000);
}

} // namespace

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
        // One session process per graphical login, of the guest account or of a login user.
        int count = 0;
        auto info = FWSystemInformation::shared();
        if (auto table = info->processTable()) {
            for (const auto& p : *table) {
                if (p.command == "SystemUIServer" && (p.effectiveUID == 201 || p.effectiveUID > 499))
                    ++count;
            }
        }
        return count;
    };
    s.systemVersionNumber = linuxVersionNumber;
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
