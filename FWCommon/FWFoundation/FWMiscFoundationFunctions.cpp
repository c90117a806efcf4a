#include "FWMiscFoundationFunctions.h"

#include "foundation/Bundle.h"
#include "foundation/Number.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <limits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex g_sourceMutex;
std::shared_ptr<FWSystemInformation> g_source;
// Seconds per unit of absolute time, for the source it was computed from (0: not computed yet).
std::atomic<double> g_secondsPerUnit{0.0};

double clockSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

// The effective uid of a process from the "Uid:" line of its status (real, effective, saved, file system).
std::optional<quint32> effectiveUIDOf(const QByteArray& status)
{
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        if (fields.size() < 2)
            return std::nullopt;
        bool ok = false;
        const quint32 uid = fields[1].toUInt(&ok);
        return ok ? std::optional<quint32>(uid) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// --- The default source ---------------------------------------------------------------------------------------

std::optional<FWSystemInformation::Timebase> FWSystemInformation::timebase() const
{
    return Timebase{1, 1}; // the monotonic clock counts nanoseconds
}

quint64 FWSystemInformation::absoluteTime() const
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return quint64(ts.tv_sec) * 1'000'000'000ull + quint64(ts.tv_nsec);
}

double FWSystemInformation::uptime() const
{
    return clockSeconds(CLOCK_BOOTTIME);
}

std::optional<double> FWSystemInformation::bootTime() const
{
    for (const QByteArray& line : readSmallFile(QStringLiteral("/proc/stat")).split('\n')) {
        if (line.startsWith("btime ")) {
            bool ok = false;
            const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
            if (ok)
                return double(seconds);
        }
    }
    return std::nullopt;
}

std::optional<QString> FWSystemInformation::kernelRelease() const
{
    const QByteArray configured = qgetenv("FERROWALL_DARWIN_RELEASE");
    return configured.isEmpty() ? QStringLiteral("14.5.0") : QString::fromUtf8(configured);
}

std::optional<std::vector<FWSystemInformation::Process>> FWSystemInformation::processTable() const
{
    std::vector<Process> table;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint32 pid = entry.toInt(&ok);
        if (!ok || pid <= 0)
            continue;
        const auto uid = effectiveUIDOf(readSmallFile(QStringLiteral("/proc/%1/status").arg(pid)));
        if (!uid)
            continue; // gone meanwhile
        // Linux keeps 15 bytes of command name; the executable's file name gives the name the table expects.
        QByteArray command = executablePathForPID(pid);
        if (!command.isEmpty())
            command = command.mid(command.lastIndexOf('/') + 1);
        else
            command = readSmallFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed();
        table.push_back(Process{pid, *uid, command.left(16)});
    }
    return table;
}

QByteArray FWSystemInformation::executablePathForPID(qint32 pid) const
{
    char buffer[1024] = {};
    const QByteArray link = QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit();
    const ssize_t n = readlink(link.constData(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    QByteArray path(buffer, int(n));
    if (path.endsWith(" (deleted)"))
        path.chop(10);
    return path;
}

std::shared_ptr<FWSystemInformation> FWSystemInformation::shared()
{
    std::lock_guard lock(g_sourceMutex);
    if (!g_source)
        g_source = std::make_shared<FWSystemInformation>();
    return g_source;
}

void FWSystemInformation::setSystemInformation(std::shared_ptr<FWSystemInformation> source)
{
    std::lock_guard lock(g_sourceMutex);
    g_source = std::move(source);
    g_secondsPerUnit.store(0.0);
}

// --- Time ------------------------------------------------------------------------------------------------------

double FWTimeIntervalFromAbsoluteTime(quint64 absoluteTime)
{
    double factor = g_secondsPerUnit.load();
    if (factor == 0.0) {
        // Concurrent first callers compute and store the same value.
        const auto timebase = FWSystemInformation::shared()->timebase();
        if (!timebase || timebase->denominator == 0)
            qFatal("FWTimeIntervalFromAbsoluteTime: the system timebase is not available");
        factor = double(timebase->numerator) / double(timebase->denominator) / 1e9;
        g_secondsPerUnit.store(factor);
    }
    return double(absoluteTime) * factor;
}

double FWAbsoluteTimeNow()
{
    return FWTimeIntervalFromAbsoluteTime(FWSystemInformation::shared()->absoluteTime());
}

double FWSystemUptime()
{
    return FWSystemInformation::shared()->uptime();
}

NS::Date FWBootDate()
{
    return NS::Date::now().dateByAddingTimeInterval(-FWSystemUptime());
}

double FWBootTime()
{
    return FWSystemInformation::shared()->bootTime().value_or(0.0);
}

// --- Installation and system version ----------------------------------------------------------------------------

QString FWInstallTimestampFile()
{
    return NS::Paths::resolve(QStringLiteral("/Library/Ferrowall/InstallTimestamp.plist"));
}

bool FWInstalledSinceBoot()
{
    const QVariant plist = NS::PropertyList::readFile(FWInstallTimestampFile());
    if (plist.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariant stamp = plist.toMap().value(QStringLiteral("startTimestamp"));
    if (!NS::isNumber(stamp))
        return false;
    return std::floor(NS::doubleValue(stamp)) >= std::floor(FWBootDate().timeIntervalSinceReferenceDate());
}

int FWKernelMajorVersion()
{
    const auto release = FWSystemInformation::shared()->kernelRelease();
    if (!release)
        return 0;
    return NS::intValue(release->section(QLatin1Char('.'), 0, 0));
}

int FWOSCompatibility()
{
    const int major = FWKernelMajorVersion();
    if (major < 10)
        return -1;
    if (major > 16)
        return 1;
    return 0;
}

// --- Processes ---------------------------------------------------------------------------------------------------

QString FWPathForPID(qint32 pid)
{
    const QByteArray path = FWSystemInformation::shared()->executablePathForPID(pid);
    return path.isEmpty() ? QString() : QString::fromUtf8(path);
}

QList<qint32> FWPIDsForProcessName(const QString& name, bool allUsers)
{
    QList<qint32> pids;
    const auto table = FWSystemInformation::shared()->processTable();
    if (!table)
        return pids;
    const QByteArray wanted = name.toUtf8();
    const bool longName = wanted.size() > 15;
    for (const auto& process : *table) {
        if (process.pid <= 0)
            continue;
        if (!allUsers && !(process.effectiveUID == 201 || process.effectiveUID > 499))
            continue;
        const QByteArray command = process.command.left(16);
        const bool matches = longName ? command == wanted.left(16) : command == wanted;
        if (matches)
            pids.append(process.pid);
    }
    if (wanted.size() > 16) {
        QList<qint32> confirmed;
        for (qint32 pid : pids) {
            const QString path = FWPathForPID(pid);
            if (!path.isEmpty() && path.section(QLatin1Char('/'), -1) == name)
                confirmed.append(pid);
        }
        pids = confirmed;
    }
    return pids;
}

bool FWUserIDIsSystemAccount(quint32 userID)
{
    return userID < 1000 || userID == 65534 || userID >= 0xFFFFFFFEu;
}

QList<qint32> FWPIDsForProcessNameOfAllUsers(const QString& name)
{
    return FWPIDsForProcessName(name, true);
}

// --- Bundles and executables -------------------------------------------------------------------------------------

QString QVExecutablePathForBundlePath(const QString& path)
{
    const auto bundle = NS::Bundle::bundleWithPath(path);
    if (!bundle)
        return path;
    QString executable = bundle->executablePath();
    if (executable.isEmpty())
        return path;
    if (bundle->bundleIdentifier() == QLatin1String("com.omnigroup.OmniWeb5")
        && executable.endsWith(QLatin1String("/OmniWeb-Launcher")))
        executable.chop(9); // the launcher stub stands for the browser's executable beside it
    return executable;
}

QString QVApplicationPathForExecutablePath(const QString& path)
{
    if (path.isNull())
        return QString();
    QString result = path;
    QString candidate;
    const QLatin1String macOS("/Contents/MacOS/");
    const qsizetype macOSAt = path.lastIndexOf(macOS);
    if (macOSAt >= 0) {
        if (macOSAt + macOS.size() - 1 == path.lastIndexOf(QLatin1Char('/')))
            candidate = path.left(macOSAt);
    } else {
        qsizetype at = path.lastIndexOf(QLatin1String(".appex/"));
        qsizetype length = 6;
        if (at < 0) {
            at = path.lastIndexOf(QLatin1String(".app/"));
            length = 4;
        }
        if (at >= 0)
            candidate = path.left(at + length);
    }
    if (!candidate.isEmpty()) {
        if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink()) {
            if (QVExecutablePathForBundlePath(candidate) == path)
                result = candidate;
        } else {
            result = candidate; // a deleted application still maps to its bundle
        }
    }
    if (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

std::optional<int> FWBundleBuildNumber(const QVariantMap& infoDictionary, QString* error)
{
    const QString key = QStringLiteral("CFBundleVersion");
    const auto fail = [error](const QString& reason) -> std::optional<int> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    const auto found = infoDictionary.constFind(key);
    if (found == infoDictionary.constEnd())
        return fail(QStringLiteral("CFBundleVersion is missing"));
    if (found->typeId() != QMetaType::QString)
        return fail(QStringLiteral("CFBundleVersion is not a string"));
    const QString text = found->toString();
    // Digits only: toInt would also take a sign and blanks around the number.
    const bool digits = !text.isEmpty() && text.size() <= 10
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    bool ok = false;
    const qlonglong value = digits ? text.toLongLong(&ok) : 0;
    if (!digits || !ok || value > std::numeric_limits<int>::max())
        return fail(QStringLiteral("CFBundleVersion \"%1\" is not a build number").arg(text.left(64)));
    return int(value);
}

QString FWBundleVersionDescription(const QVariantMap& infoDictionary)
{
    QString error;
    const std::optional<int> build = FWBundleBuildNumber(infoDictionary, &error);
    if (!build)
        return QStringLiteral("unknown (%1)").arg(error);
    const QVariant shortVersion = infoDictionary.value(QStringLiteral("CFBundleShortVersionString"));
    if (shortVersion.typeId() != QMetaType::QString || shortVersion.toString().isEmpty())
        return QString::number(*build);
    return QStringLiteral("%1 (%2)").arg(shortVersion.toString().left(64)).arg(*build);
}
