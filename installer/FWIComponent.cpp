#include "FWIComponent.h"

#include "FWILog.h"
#include "FWISystem.h"
#include "FWIExtensions.h"
#include "FWMiscFoundationFunctions.h"
#include "QVShell.h"
#include "foundation/Bundle.h"
#include "foundation/Format.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

bool g_showFWCOnNextBoot = false;

const QString kSystemUnitFolder = QStringLiteral("/etc/systemd/system/");
const QString kUserUnitFolder = QStringLiteral("/etc/systemd/user/");

QString resolvedPath(const QString& logicalPath)
{
    if (logicalPath.startsWith(QLatin1Char('~')))
        return NS::Paths::expandTilde(logicalPath);
    return NS::Paths::resolve(logicalPath);
}

bool existsNoFollow(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QVariantMap infoDictionaryOfBundle(const QString& path)
{
    return FWIReadPropertyList(path + QStringLiteral("/Contents/Info.plist"));
}

// The build number of the bundle at `path`; nullopt with the reason when it has no readable Info dictionary
// or its CFBundleVersion is not a build number.
std::optional<int> bundleBuildNumber(const QString& path, QString* error)
{
    const QString infoPath = path + QStringLiteral("/Contents/Info.plist");
    if (!QFileInfo::exists(infoPath)) {
        if (error)
            *error = QStringLiteral("no Info dictionary");
        return std::nullopt;
    }
    QString readError;
    const QVariant info = NS::PropertyList::readFile(infoPath, &readError);
    if (!readError.isEmpty() || info.typeId() != QMetaType::QVariantMap) {
        if (error)
            *error = QStringLiteral("Info dictionary unreadable");
        return std::nullopt;
    }
    return FWBundleBuildNumber(info.toMap(), error);
}

// The executable of a bundle from its Info dictionary; empty when it has none.
QString bundleExecutable(const QString& bundlePath)
{
    const QString name = infoDictionaryOfBundle(bundlePath).value(QStringLiteral("CFBundleExecutable")).toString();
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return QString();
    const QString path = bundlePath + QStringLiteral("/Contents/MacOS/") + name;
    return QFileInfo::exists(path) ? path : QString();
}

// systemd's quoting for one word of ExecStart; "%" and "$" are doubled so nothing is substituted.
QString unitQuoted(const QString& word)
{
    QString out;
    for (QChar c : word) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%') || c == QLatin1Char('$'))
            out += c;
        out += c;
    }
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString unitValue(const QString& value)
{
    QString out = value;
    out.replace(QLatin1Char('%'), QStringLiteral("%%"));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

// The tool of the kernel stand-in: beside the installed product, else on the search path.
QString kextTool(const QString& name)
{
    const QString installed = NS::Paths::resolve(QStringLiteral("/Library/Ferrowall/") + name);
    if (QFileInfo(installed).isExecutable())
        return installed;
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? name : found;
}

void logServiceStepSkipped(const QString& what, const QString& unit)
{
    FWILog(FWILogInfo, QStringLiteral("Service step skipped (systemd is not running): %@ %@"), what, unit);
}

} // namespace

QVariantMap FWILaunchdConfiguration(const QString& label, bool keepAlive, const QString& logfile)
{
    QVariantMap config;
    config.insert(QStringLiteral("Label"), label);
    if (keepAlive)
        config.insert(QStringLiteral("KeepAlive"), true);
    config.insert(QStringLiteral("RunAtLoad"), true);
    if (!logfile.isEmpty()) {
        config.insert(QStringLiteral("StandardErrorPath"), logfile);
        config.insert(QStringLiteral("StandardOutPath"), logfile);
    }
    return config;
}

QByteArray FWIUnitFileText(const QVariantMap& config, bool systemUnit)
{
    QString text;
    text += QStringLiteral("[Unit]\nDescription=%1\n").arg(unitValue(config.value(QStringLiteral("Label")).toString()));
    const QString after = config.value(QStringLiteral("FWIAfter")).toString();
    if (!after.isEmpty())
        text += QStringLiteral("After=%1\nWants=%1\n").arg(unitValue(after));
    // A user's agent kept alive is started again however often it ended, a little later each time rather
    // than given up after a few quick ends (systemd's start limit), as the job it stands for would be.
    const bool keepAlive = config.value(QStringLiteral("KeepAlive")).toBool();
    if (keepAlive && !systemUnit)
        text += QStringLiteral("StartLimitIntervalSec=0\n");
    text += QStringLiteral("\n[Service]\n");
    QStringList words;
    for (const QVariant& arg : config.value(QStringLiteral("ProgramArguments")).toList())
        words << unitQuoted(arg.toString());
    text += QStringLiteral("ExecStart=") + words.join(QLatin1Char(' ')) + QLatin1Char('\n');
    QStringList post;
    for (const QVariant& arg : config.value(QStringLiteral("FWIExecStartPost")).toList())
        post << unitQuoted(arg.toString());
    if (!post.isEmpty())
        text += QStringLiteral("ExecStartPost=") + post.join(QLatin1Char(' ')) + QLatin1Char('\n');
    if (keepAlive)
        text += QStringLiteral("Restart=always\n");
    if (keepAlive && !systemUnit)
        text += QStringLiteral("RestartSec=2\n");
    const QString out = config.value(QStringLiteral("StandardOutPath")).toString();
    const QString err = config.value(QStringLiteral("StandardErrorPath")).toString();
    if (!out.isEmpty())
        text += QStringLiteral("StandardOutput=append:") + unitValue(out) + QLatin1Char('\n');
    if (!err.isEmpty())
        text += QStringLiteral("StandardError=append:") + unitValue(err) + QLatin1Char('\n');
    if (config.value(QStringLiteral("RunAtLoad")).toBool())
        text += QStringLiteral("\n[Install]\nWantedBy=%1\n").arg(systemUnit ? QStringLiteral("multi-user.target") : QStringLiteral("default.target"));
    return text.toUtf8();
}

int FWIComponentDependencyRank(const QString& logicalPath, bool userCanMove)
{
    const QString ext = QFileInfo(logicalPath).suffix();
    if (ext == QLatin1String("kext"))
        return 1;
    if (ext == QLatin1String("bundle"))
        return 3;
    if (ext == QLatin1String("app"))
        return userCanMove ? 7 : 4;
    if (ext == QLatin1String("plist") || ext == QLatin1String("service")) {
        if (logicalPath.startsWith(QLatin1String("/Library/LaunchDaemons/")) || logicalPath.startsWith(kSystemUnitFolder))
            return 5;
        if (logicalPath.startsWith(QLatin1String("/Library/LaunchAgents/")) || logicalPath.startsWith(kUserUnitFolder))
            return 6;
    }
    return 2;
}

QVariantMap FWIReadPropertyList(const QString& path)
{
    if (!QFileInfo::exists(path))
        return {};
    QString error;
    const QVariant value = NS::PropertyList::readFile(path, &error);
    if (!error.isEmpty() && QFileInfo(path).size() > 0) {
        FWILog(FWILogError, QStringLiteral("PLIST file corrupted: %@"), path);
        return {};
    }
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

// --- Construction ----------------------------------------------------------------------------------------------

FWIComponent::FWIComponent(int type, const QString& owner, const QString& mode, const QString& path)
    : m_type(type), m_logicalPath(path), m_path(resolvedPath(path)), m_owner(owner), m_mode(mode)
{
    m_resourceName = QFileInfo(m_path).fileName();
}

FWIComponent::Ref FWIComponent::installFile(const QString& path, const QString& owner, const QString& mode)
{
    return std::make_shared<FWIComponent>(File, owner, mode, path);
}

FWIComponent::Ref FWIComponent::installBundle(const QString& path, const QString& owner, const QString& mode)
{
    return std::make_shared<FWIComponent>(Bundle, owner, mode, path);
}

FWIComponent::Ref FWIComponent::installBundleWithBundleIdentifier(const QString& path, const QString& owner,
                                                                  const QString& mode, const QString& bundleIdentifier)
{
    auto c = installBundle(path, owner, mode);
    c->m_bundleIdentifier = bundleIdentifier;
    return c;
}

FWIComponent::Ref FWIComponent::installBundleWithResourceName(const QString& path, const QString& owner,
                                                              const QString& mode, const QString& resourceName)
{
    auto c = installBundle(path, owner, mode);
    c->m_resourceName = resourceName;
    return c;
}

FWIComponent::Ref FWIComponent::createDirectory(const QString& path, const QString& owner, const QString& mode)
{
    return std::make_shared<FWIComponent>(Directory, owner, mode, path);
}

FWIComponent::Ref FWIComponent::prerequisiteDirectory(const QString& path, const QString& owner, const QString& mode)
{
    return std::make_shared<FWIComponent>(PrerequisiteDirectory, owner, mode, path);
}

FWIComponent::Ref FWIComponent::launchDaemon(const QString& label, const QString& target, bool keepAlive, const QString& logfile)
{
    auto c = std::make_shared<FWIComponent>(LaunchDaemon, QStringLiteral("root:wheel"), QStringLiteral("0644"),
                                            kSystemUnitFolder + label + QStringLiteral(".service"));
    c->m_launchdTarget = resolvedPath(target);
    c->m_launchdConfig = FWILaunchdConfiguration(label, keepAlive, logfile.isEmpty() ? QString() : resolvedPath(logfile));
    return c;
}

FWIComponent::Ref FWIComponent::launchAgent(const QString& label, const QString& target, bool keepAlive, const QString& logfile)
{
    auto c = std::make_shared<FWIComponent>(LaunchAgent, QStringLiteral("root:wheel"), QStringLiteral("0644"),
                                            kUserUnitFolder + label + QStringLiteral(".service"));
    c->m_launchdTarget = resolvedPath(target);
    c->m_launchdConfig = FWILaunchdConfiguration(label, keepAlive, logfile.isEmpty() ? QString() : resolvedPath(logfile));
    return c;
}

FWIComponent::Ref FWIComponent::removeOnly(const QString& path, bool isSetting)
{
    auto c = std::make_shared<FWIComponent>(RemoveOnly, QString(), QString(), path);
    c->m_isSetting = isSetting;
    return c;
}

// --- Properties ------------------------------------------------------------------------------------------------

QString FWIComponent::name() const { return QFileInfo(m_path).fileName(); }
QString FWIComponent::pathExtension() const { return QFileInfo(m_path).suffix(); }
bool FWIComponent::isKEXT() const { return m_type == Bundle && pathExtension() == QLatin1String("kext"); }
bool FWIComponent::userCanMove() const { return m_type == Bundle && m_logicalPath.startsWith(QLatin1String("/Applications/")); }
QString FWIComponent::unitName() const { return name(); }

QString FWIComponent::resourcePath() const
{
    return FWISystem::shared().resourcesPath() + QLatin1Char('/') + m_resourceName;
}

QString FWIComponent::installedPath()
{
    if (!userCanMove() || m_bundleIdentifier.isEmpty())
        return m_path;
    if (!m_lookedUpBundleID) {
        m_lookedUpBundleID = true;
        const QString found = FWISystem::shared().pathForBundleIdentifier(m_bundleIdentifier);
        if (!found.isEmpty() && existsNoFollow(found) && found.size() >= 3 && !QFileInfo(found).suffix().isEmpty()) {
            static const char* const refused[] = {".app/Contents/Resources/", "/Xcode/DerivedData/", "/Xcode/Archives/",
                                                  "/Incompatible Software/", "/.Trash/", "/.Trashes/", "/.local/share/Trash/"};
            bool ok = !found.startsWith(QLatin1String("/Volumes/")) && !found.startsWith(NS::Paths::resolve(QStringLiteral("/Volumes")) + QLatin1Char('/'))
                && !found.startsWith(NS::Paths::resolve(QStringLiteral("/media")) + QLatin1Char('/'));
            for (const char* part : refused)
                ok = ok && !found.contains(QLatin1String(part));
            struct statvfs fs {};
            if (::statvfs(QFile::encodeName(found).constData(), &fs) != 0) {
                FWILog(FWILogError, QStringLiteral("Error obtaining file system info for path %@"), found);
            } else if (fs.f_flag & ST_RDONLY) {
                ok = false;
            }
            if (ok)
                m_cachedPathForBundleID = found;
            else
                FWILog(FWILogInfo, QStringLiteral("Ignoring path for bundle %@: %@"), m_bundleIdentifier, found);
        }
    }
    return m_cachedPathForBundleID.isEmpty() ? m_path : m_cachedPathForBundleID;
}

bool FWIComponent::isInstalled()
{
    const QString path = installedPath();
    return !path.isEmpty() && existsNoFollow(path);
}

std::optional<int> FWIComponent::installedBundleVersion(QString* error) { return bundleBuildNumber(installedPath(), error); }

QString FWIComponent::installedBundleShortVersionString()
{
    const QVariant v = infoDictionaryOfBundle(installedPath()).value(QStringLiteral("CFBundleShortVersionString"));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QString FWIComponent::description() const
{
    static const char letters[] = "fBdPDAR";
    const QString letter = m_type >= 0 && m_type <= 6 ? QString(QLatin1Char(letters[m_type])) : QStringLiteral("?");
    return NS::format(QStringLiteral("FWIComponent %p: %@ %@"), static_cast<const void*>(this), letter, m_path);
}

bool FWIComponent::isEqual(const FWIComponent& other) const
{
    return m_path == other.m_path && (m_type == RemoveOnly) == (other.m_type == RemoveOnly);
}

bool FWIComponent::dependsOnComponent(const FWIComponent& other) const
{
    if (this == &other)
        return false;
    const QString& a = m_path;
    const QString& b = other.m_path;
    if (a.size() + 1 < b.size() && b.startsWith(a + QLatin1Char('/')))
        return false;
    if (b.size() + 1 < a.size() && a.startsWith(b + QLatin1Char('/')))
        return true;
    if (isDirectory())
        return false;
    if (other.isDirectory())
        return true;
    return FWIComponentDependencyRank(other.m_logicalPath, other.userCanMove()) < FWIComponentDependencyRank(m_logicalPath, userCanMove());
}

void FWIComponent::setShowFWCOnNextBoot(bool on) { g_showFWCOnNextBoot = on; }
bool FWIComponent::showFWCOnNextBoot() { return g_showFWCOnNextBoot; }

// --- Install ---------------------------------------------------------------------------------------------------

bool FWIComponent::installUsingShell(QVShell& shell, bool failureIsError)
{
    const int level = failureIsError ? FWILogError : FWILogInfo;
    switch (m_type) {
    case RemoveOnly:
        return true;
    case File:
    case Bundle:
        return installCopy(shell, level);
    case Directory:
    case PrerequisiteDirectory:
        return installFolder(shell, level);
    case LaunchDaemon:
    case LaunchAgent:
        return installJob(shell, level);
    default:
        return false;
    }
}

bool FWIComponent::installCopy(QVShell& shell, int level)
{
    const QString destination = userCanMove() ? installedPath() : m_path;
    // A bundle names its build; a plain file or folder has none. A bundle whose version cannot be read is
    // not what this installer was built with, and is not installed.
    QString versionError;
    const std::optional<int> version = bundleBuildNumber(resourcePath(), &versionError);
    const bool versioned = QFileInfo::exists(resourcePath() + QStringLiteral("/Contents/Info.plist"));
    const QString where = QFileInfo(destination).path() + QLatin1Char('/');
    const bool renamed = !m_resourceName.isEmpty() && m_resourceName != name();
    if (version && !renamed)
        FWILog(FWILogInfo, QStringLiteral("Installing %@ (%d) in %@"), name(), *version, where);
    else if (version)
        FWILog(FWILogInfo, QStringLiteral("Installing %@ (%d) as %@"), m_resourceName, *version, destination);
    else if (!renamed)
        FWILog(FWILogInfo, QStringLiteral("Installing %@ in %@"), name(), where);
    else
        FWILog(FWILogInfo, QStringLiteral("Installing %@ as %@"), m_resourceName, destination);
    bool result = true;
    if (!existsNoFollow(resourcePath())) {
        FWILog(level, QStringLiteral("Resource not found: %@"), m_resourceName);
        return false;
    }
    if (versioned && !version) {
        FWILog(level, QStringLiteral("Error installing %@: version of %@ unreadable: %@"), QFileInfo(destination).fileName(),
               m_resourceName, versionError);
        return false;
    }
    shell.setVariable(QStringLiteral("SOURCE"), resourcePath());
    shell.setVariable(QStringLiteral("DESTINATION"), destination);
    const int status = shell.executeCommandWithFormat(
        QStringLiteral("{ /bin/rm -Rf \"$DESTINATION\" && /bin/cp -Rp \"$SOURCE\" \"$DESTINATION\" && /bin/chown -R %@ \"$DESTINATION\" && /bin/chmod -R %@ \"$DESTINATION\"; } 2>&1"),
        FWISystemOwner(m_owner), m_mode);
    if (status != 0) {
        FWILog(level, QStringLiteral("Error installing %@: %@"), QFileInfo(destination).fileName(), shell.lastCommandOutputString());
        result = false;
    }
    // Linux keeps no quarantine mark on copied files, so there is nothing to clear here.
    if (!m_flagFilePath.isEmpty())
        writeFlagFileUsingShell(shell);
    if (result && !m_desktopEntry.path.isEmpty())
        result = writeDesktopEntryUsingShell(shell, destination, level);
    return result;
}

bool FWIComponent::writeDesktopEntryUsingShell(QVShell& shell, const QString& bundlePath, int level)
{
    const auto bundle = NS::Bundle::bundleWithPath(bundlePath);
    const QString executable = bundle ? bundle->executablePath() : QString();
    if (executable.isEmpty()) {
        // A bundle without its program starts nothing either way; like a missing launch target, that is logged
        // and the rest of the installation goes on.
        FWILog(FWILogError, QStringLiteral("Not installing %@: %@ has no executable"), QFileInfo(m_desktopEntry.path).fileName(),
               bundlePath);
        return true;
    }
    const QByteArray text = FWIDesktopEntryText(m_desktopEntry.name, executable, m_desktopEntry.urlScheme);
    if (text.isEmpty()) {
        FWILog(level, QStringLiteral("Error installing %@: no desktop entry can start %@"),
               QFileInfo(m_desktopEntry.path).fileName(), executable.isEmpty() ? bundlePath : executable);
        return false;
    }
    FWILog(FWILogInfo, QStringLiteral("Installing desktop entry %@"), m_desktopEntry.path);
    return FWIWriteFile(shell, text, QStringLiteral("root:wheel"), QStringLiteral("0644"), m_desktopEntry.path);
}

bool FWIComponent::installFolder(QVShell& shell, int level)
{
    FWILog(FWILogInfo, QStringLiteral("Checking directory exists: %@"), m_path);
    const QByteArray name = QFile::encodeName(m_path);
    struct stat st {};
    shell.setVariable(QStringLiteral("FILE"), m_path);
    if (::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // A folder marked immutable is left as it is.
        const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            FWILog(level, QStringLiteral("Error reading attributes of %@: [%d] %s"), m_path, error, QString::fromLocal8Bit(std::strerror(error)));
            return false;
        }
        int flags = 0;
        const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
        ::close(fd);
        if (immutable) {
            FWILog(FWILogInfo, QStringLiteral("Directory has SF_NOUNLINK flag set, leaving alone: %@"), m_path);
            return true;
        }
        FWILog(FWILogInfo, QStringLiteral("Fixing permissions for directory %@"), m_path);
        if (shell.executeCommandWithFormat(QStringLiteral("{ /bin/chown %@ \"$FILE\" && /bin/chmod %@ \"$FILE\"; } 2>&1"),
                                           FWISystemOwner(m_owner), m_mode) != 0) {
            FWILog(level, QStringLiteral("Warning: fixing permissions for %@ failed: %@"), m_path, shell.lastCommandOutputString());
            return false;
        }
        return true;
    }
    FWILog(FWILogInfo, QStringLiteral("Creating directory %@"), m_path);
    // "-p": under a private root the system's outer folders may be missing too.
    if (shell.executeCommandWithFormat(QStringLiteral("{ /bin/rm -f \"$FILE\"; /bin/mkdir -p \"$FILE\" && /bin/chown %@ \"$FILE\" && /bin/chmod %@ \"$FILE\"; } 2>&1"),
                                       FWISystemOwner(m_owner), m_mode) != 0) {
        FWILog(level, QStringLiteral("Error creating directory %@: %@"), m_path, shell.lastCommandOutputString());
        return false;
    }
    return true;
}

QString FWIComponent::jobProgram() const
{
    const QString ext = QFileInfo(m_launchdTarget).suffix();
    if (ext != QLatin1String("app") && ext != QLatin1String("bundle"))
        return m_launchdTarget;
    const QString executable = bundleExecutable(m_launchdTarget);
    if (executable.isEmpty()) {
        FWILog(FWILogError, QStringLiteral("Executable for bundle %@ not found"), m_launchdTarget);
        return m_launchdTarget;
    }
    return executable;
}

bool FWIComponent::installJob(QVShell& shell, int level)
{
    FWILog(FWILogInfo, QStringLiteral("Installing launchd configuration %@"), m_path);
    m_launchdConfig.insert(QStringLiteral("ProgramArguments"), QVariantList{jobProgram()});
    if (!FWIWriteFile(shell, FWIUnitFileText(m_launchdConfig, m_type == LaunchDaemon), m_owner, m_mode, m_path))
        return false;
    if (!FWISystem::shared().serviceManagerAvailable()) {
        logServiceStepSkipped(QStringLiteral("enable"), unitName());
        return true;
    }
    // Enabling stands for loading the job with its disabled mark cleared: the service starts at the next boot.
    const bool wasRoot = shell.isRootShell();
    shell.setIsRootShell(true);
    shell.setVariable(QStringLiteral("UNIT"), unitName());
    const int status = m_type == LaunchDaemon
        ? shell.executeCommand(QStringLiteral("{ systemctl daemon-reload && systemctl enable \"$UNIT\"; } 2>&1 "))
        : shell.executeCommand(QStringLiteral("{ systemctl --global enable \"$UNIT\"; } 2>&1 "));
    if (status != 0 && !m_launchdConfig.contains(QStringLiteral("LimitLoadToSessionType")))
        FWILog(level, QStringLiteral("Error fixing launchctl for %@: %@"), m_path, shell.lastCommandOutputString());
    shell.setIsRootShell(wasRoot);
    return true;
}

bool FWIComponent::writeFlagFileUsingShell(QVShell& shell)
{
    const QVariantMap flags{{QStringLiteral("FWCPath"), installedPath()},
                            {QStringLiteral("showFWCOnNextBoot"), g_showFWCOnNextBoot}};
    return FWIWritePlist(shell, flags, QStringLiteral("root:wheel"), QStringLiteral("0644"), m_flagFilePath);
}

// --- Start -----------------------------------------------------------------------------------------------------

bool FWIComponent::startUsingShell(QVShell& shell, bool failureIsError)
{
    const int level = failureIsError ? FWILogError : FWILogInfo;
    if (isLaunchConfig()) {
        FWILog(FWILogInfo, QStringLiteral("loading launchd config: %@"), m_path);
        if (!FWISystem::shared().serviceManagerAvailable()) {
            logServiceStepSkipped(QStringLiteral("start"), unitName());
            return true;
        }
        const bool wasRoot = shell.isRootShell();
        shell.setIsRootShell(m_type == LaunchDaemon);
        shell.setVariable(QStringLiteral("UNIT"), unitName());
        const int status = m_type == LaunchDaemon ? shell.executeCommand(QStringLiteral("systemctl start \"$UNIT\" 2>&1"))
                                                  : shell.executeCommand(QStringLiteral("systemctl --user start \"$UNIT\" 2>&1"));
        bool ok = true;
        if (status != 0) {
            FWILog(level, QStringLiteral("Error in launchctl load: %@: %@"), m_path, shell.lastCommandOutputString());
            ok = false;
        }
        shell.setIsRootShell(wasRoot);
        return ok;
    }
    if (isKEXT()) {
        shell.setVariable(QStringLiteral("FILE"), m_path);
        shell.setVariable(QStringLiteral("KEXTLOAD"), kextTool(QStringLiteral("kextload")));
        if (shell.executeCommand(QStringLiteral("\"$KEXTLOAD\" \"$FILE\" 2>&1")) != 0) {
            FWILog(level, QStringLiteral("%@ not loaded: %@"), name(), shell.lastCommandOutputString());
            return false;
        }
    }
    return true;
}

// --- Shut down -------------------------------------------------------------------------------------------------

bool FWIComponent::shutDownUsingShell(QVShell& shell, bool failureIsError)
{
    const int level = failureIsError ? FWILogError : FWILogInfo;
    FWISystem& system = FWISystem::shared();
    if (!isInstalled())
        return true;
    if (m_isUninstaller && FWIIsUninstaller())
        return true;
    if (isLaunchConfig()) {
        FWILog(FWILogInfo, QStringLiteral("unloading launchd config: %@"), m_path);
        // The program the installed unit runs: the first word of its ExecStart.
        QString program;
        QFile file(m_path);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.startsWith("ExecStart=\"")) {
                    const int end = line.indexOf('"', 11);
                    if (end > 11)
                        program = QString::fromUtf8(line.mid(11, end - 11)).replace(QStringLiteral("$$"), QStringLiteral("$")).replace(QStringLiteral("%%"), QStringLiteral("%"));
                    break;
                }
            }
        }
        if (!system.serviceManagerAvailable()) {
            logServiceStepSkipped(QStringLiteral("stop"), unitName());
            return true;
        }
        const bool wasRoot = shell.isRootShell();
        shell.setIsRootShell(m_type == LaunchDaemon);
        shell.setVariable(QStringLiteral("UNIT"), unitName());
        const int status = m_type == LaunchDaemon ? shell.executeCommand(QStringLiteral("systemctl stop \"$UNIT\" 2>&1"))
                                                  : shell.executeCommand(QStringLiteral("systemctl --user stop \"$UNIT\" 2>&1"));
        if (status != 0) {
            if (!m_launchdConfig.contains(QStringLiteral("LimitLoadToSessionType")))
                FWILog(level, QStringLiteral("Error in launchctl unload %@: %@"), m_path, shell.lastCommandOutputString());
        } else if (!program.isEmpty()) {
            const QString processName = QFileInfo(program).fileName();
            for (int check = 0; check < 15 && !system.processIDsForName(processName).isEmpty(); ++check)
                system.pause(0.1);
        }
        shell.setIsRootShell(wasRoot);
        return true;
    }
    if (m_type == Bundle && (pathExtension() == QLatin1String("app") || pathExtension() == QLatin1String("bundle"))) {
        if (!m_bundleIdentifier.isEmpty()) {
            const QList<qint64> running = system.runningApplications(m_bundleIdentifier);
            for (qint64 pid : running) {
                FWILog(FWILogInfo, QStringLiteral("Requesting QUIT for %@ PID=%@"), name(), pid);
                system.sendQuit(pid);
            }
            if (!running.isEmpty())
                system.pause(2.0);
        }
        // Linux names a process after its executable; a bundle without one is looked for by its own name.
        QString processName = QFileInfo(bundleExecutable(installedPath())).fileName();
        if (processName.isEmpty())
            processName = QFileInfo(m_path).completeBaseName();
        bool first = true;
        for (const char* signal : {"TERM", "KILL"}) {
            if (!first)
                system.pause(1.0);
            first = false;
            const QList<qint64> pids = system.processIDsForName(processName);
            if (pids.isEmpty())
                break;
            for (qint64 pid : pids) {
                FWILog(FWILogInfo, QStringLiteral("Sending SIG%s to %@ PID=%@"), signal, name(), pid);
                shell.executeCommandWithFormat(QStringLiteral("/bin/kill -%s %lld 2>/dev/null"), signal, pid);
            }
        }
        return true;
    }
    if (isKEXT()) {
        shell.setVariable(QStringLiteral("FILE"), m_path);
        shell.setVariable(QStringLiteral("KEXTUNLOAD"), kextTool(QStringLiteral("kextunload")));
        if (shell.executeCommand(QStringLiteral("\"$KEXTUNLOAD\" \"$FILE\" 2>&1")) != 0) {
            FWILog(level, QStringLiteral("%@ not unloaded: %@"), name(), shell.lastCommandOutputString());
            return false;
        }
    }
    return true;
}

// --- Uninstall -------------------------------------------------------------------------------------------------

bool FWIComponent::uninstallUsingShell(QVShell& shell, bool failureIsError)
{
    const int level = failureIsError ? FWILogError : FWILogInfo;
    if (m_isUninstaller && FWIIsUninstaller())
        return true;
    if (isDirectory())
        return true;
    const bool recursive = m_type == RemoveOnly || m_type == Bundle;
    bool result = true;
    if (m_type == Bundle && pathExtension() == QLatin1String("app"))
        result = removeFromSystemLoginItemsUsingShell(shell);
    const QString path = installedPath();
    if (path.size() <= 2) {
        FWILog(FWILogError, QStringLiteral("Skipping removal of %@"), name());
        return false;
    }
    if (isLaunchConfig() && FWISystem::shared().serviceManagerAvailable()) {
        // A unit that is removed must not stay enabled: its links would outlive it.
        const bool wasRoot = shell.isRootShell();
        shell.setIsRootShell(true);
        shell.setVariable(QStringLiteral("UNIT"), unitName());
        shell.executeCommand(m_type == LaunchDaemon ? QStringLiteral("systemctl disable \"$UNIT\" 2>&1")
                                                    : QStringLiteral("systemctl --global disable \"$UNIT\" 2>&1"));
        shell.setIsRootShell(wasRoot);
    } else if (isLaunchConfig()) {
        logServiceStepSkipped(QStringLiteral("disable"), unitName());
    }
    FWILog(FWILogInfo, QStringLiteral("Removing %@"), path);
    shell.setVariable(QStringLiteral("COMPONENT"), path);
    // A user's files are removed with that user's rights, never as root on a path the user controls: the
    // installing user's own through the user shell, another user's as root changed into that user.
    const bool wasRoot = shell.isRootShell();
    const FWISystem& system = FWISystem::shared();
    const bool asInstallingUser = m_logicalPath.startsWith(QLatin1Char('~'))
        || (m_removalUser && m_removalUser->userID == system.userID);
    const QString flag = recursive ? QStringLiteral("R") : QString();
    int status;
    if (asInstallingUser) {
        shell.setIsRootShell(false);
        status = shell.executeCommandWithFormat(QStringLiteral("/bin/rm -%@f \"$COMPONENT\" 2>&1"), flag);
        shell.setIsRootShell(wasRoot);
    } else if (m_removalUser) {
        status = shell.executeCommandWithFormat(
            QStringLiteral("/usr/bin/setpriv --reuid=%lld --regid=%lld --clear-groups -- /bin/rm -%@f \"$COMPONENT\" 2>&1"),
            qint64(m_removalUser->userID), qint64(m_removalUser->groupID), flag);
    } else {
        status = shell.executeCommandWithFormat(QStringLiteral("/bin/rm -%@f \"$COMPONENT\" 2>&1"), flag);
    }
    if (status != 0 && existsNoFollow(path)) {
        FWILog(level, QStringLiteral("Error removing %@: %@"), path, shell.lastCommandOutputString());
        return false;
    }
    return result;
}

bool FWIComponent::removeFromSystemLoginItemsUsingShell(QVShell& shell)
{
    if (pathExtension() != QLatin1String("app"))
        return true;
    const QString file = NS::Paths::resolve(QString::fromLatin1(kFWISystemLoginItemsFile));
    QVariantMap items = FWIReadPropertyList(file);
    const QString key = QStringLiteral("AutoLaunchedApplicationDictionary");
    const QVariant value = items.value(key);
    if (value.typeId() != QMetaType::QVariantList)
        return true;
    QVariantList remaining;
    const QString suffix = QLatin1Char('/') + name();
    for (const QVariant& entry : value.toList()) {
        if (!entry.toMap().value(QStringLiteral("Path")).toString().endsWith(suffix))
            remaining.append(entry);
    }
    if (remaining.size() == value.toList().size())
        return true;
    if (remaining.isEmpty())
        items.remove(key);
    else
        items.insert(key, remaining);
    return FWIWritePlist(shell, items, QStringLiteral("root:admin"), QStringLiteral("0664"), file);
}
