#include "FWIInstaller.h"
#include "FWIExtensions.h"

#include "FWDConfigurationArchive.h"
#include "FWDDaemon.h"
#include "FWILog.h"
#include "FWISystem.h"
#include "FWIVerificationFiles.h"
#include "FWMiscFoundationFunctions.h"
#include "foundation/Clock.h"
#include "foundation/Paths.h"
#include "foundation/Perform.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <algorithm>

NS_DEFINE_CLASS(FWIInstallerContext, 1)

namespace {
const QString kInstalling = QStringLiteral("Installing");
const QString kUninstalling = QStringLiteral("Uninstalling");
const QString kUpdatingKextCache = QStringLiteral("UpdatingKextCache");
} // namespace

QString FWINewInstallMarkerFile() { return FWDNewInstallMarkerPath(); }

NS::Ref<FWIInstallerContext> FWIInstallerContext::contextWithParentContext(const NS::Ref<FWIInstallerContext>& parent, Callback callback)
{
    auto context = NS::make<FWIInstallerContext>();
    context->callbackContext = parent;
    context->callbackSelector = callback;
    return context;
}

void FWIInstallerContext::setShellCommandOutput(const std::optional<QString>& output)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_output = output;
}

std::optional<QString> FWIInstallerContext::shellCommandOutput() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_output;
}

FWIInstaller::FWIInstaller() { m_shell.setRootUIDIsZero(true); }

FWIInstaller::~FWIInstaller()
{
    NS::cancelPreviousPerformRequests(this);
    if (m_worker.joinable())
        m_worker.join();
}

bool FWIInstaller::authorize() { return m_shell.isRootShell() || m_shell.requestRootShell(); }

void FWIInstaller::startInstall()
{
    m_didSucceed = true;
    m_running = true;
    performInstallWithContext(FWIInstallerContext::contextWithParentContext(nullptr, nullptr));
}

void FWIInstaller::startUninstall()
{
    m_didSucceed = true;
    m_running = true;
    performRemoveWithContext(FWIInstallerContext::contextWithParentContext(nullptr, nullptr));
}

void FWIInstaller::progress(double value, const QString& operationKey)
{
    if (m_delegate)
        m_delegate->installerProgress(value, FWILocalizedString(operationKey));
}

void FWIInstaller::finish()
{
    m_running = false;
    if (m_delegate)
        m_delegate->installerDidFinish(this);
}

void FWIInstaller::finishStep(const NS::Ref<FWIInstallerContext>& context)
{
    if (context->callbackSelector)
        (this->*(context->callbackSelector))(context->callbackContext);
}

NS::Ref<FWIInstallerContext> FWIInstaller::childStep(const NS::Ref<FWIInstallerContext>& parent, FWIInstallerContext::Callback resume,
                                                     std::vector<FWIComponent::Ref> items, double start, double end)
{
    auto child = FWIInstallerContext::contextWithParentContext(parent, resume);
    child->objects = std::move(items);
    child->progressStart = start;
    child->progressEnd = end;
    return child;
}

// --- The install machine -----------------------------------------------------------------------------------------

void FWIInstaller::performInstallWithContext(const NS::Ref<FWIInstallerContext>& context)
{
    switch (context->status) {
    case 0: {
        context->status = 1;
        const auto items = FWIComponentSet::componentsOnlyInPreviousVersions().componentsSortedByDependency();
        removeFilesInContext(childStep(context, &FWIInstaller::performInstallWithContext, items, 0.0, 0.05));
        break;
    }
    case 1: {
        context->status = 2;
        FWIComponentSet current = FWIComponentSet::currentVersionComponents();
        FWIComponentSet work;
        for (const auto& c : current.members()) {
            if (c->type() == FWIComponent::Directory || c->type() == FWIComponent::RemoveOnly)
                continue;
            if (!c->flagFilePath().isEmpty()) {
                // The configuration app greets the user again when its welcome window is newer than the
                // installed one (a missing value counts as 0).
                const int installed = FWIReadPropertyList(c->installedPath() + QStringLiteral("/Contents/Info.plist"))
                                          .value(QStringLiteral("WelcomeWindowVersion")).toInt();
                const int offered = FWIReadPropertyList(c->resourcePath() + QStringLiteral("/Contents/Info.plist"))
                                        .value(QStringLiteral("WelcomeWindowVersion")).toInt();
                if (installed < offered)
                    FWIComponent::setShowFWCOnNextBoot(true);
            }
            work.add(c);
        }
        removeFilesInContext(childStep(context, &FWIInstaller::performInstallWithContext, work.componentsSortedByDependency(), 0.05, 0.15));
        break;
    }
    case 2: {
        context->status = 3;
        const auto items = FWIComponentSet::currentVersionComponents().componentsSortedByDependency();
        installFilesInContext(childStep(context, &FWIInstaller::performInstallWithContext, items, 0.15, 0.30));
        break;
    }
    case 3:
        context->status = 4;
        if (m_shouldActivatePermissiveMode)
            writeNewInstallMarker();
        writeInstallTimestamp();
        updateKextCacheWithContext(childStep(context, &FWIInstaller::performInstallWithContext, {}, 0.30, 1.0));
        break;
    default:
        finish();
        break;
    }
}

// --- The remove machine ------------------------------------------------------------------------------------------

void FWIInstaller::performRemoveWithContext(const NS::Ref<FWIInstallerContext>& context)
{
    if (context->status == 0) {
        context->status = 1;
        auto items = FWIComponentSet::allVersionsComponentsIncludingSettings(m_alsoRemoveSettings).componentsSortedByDependency();
        if (auto trashed = trashedFWC())
            items.push_back(trashed);
        removeFilesInContext(childStep(context, &FWIInstaller::performRemoveWithContext, items, 0.0, 0.6));
    } else if (context->status == 1 && FWISystem::shared().kernelFileIsPresent()) {
        context->status = 2;
        updateKextCacheWithContext(childStep(context, &FWIInstaller::performRemoveWithContext, {}, 0.6, 1.0));
    } else {
        finish();
    }
}

// --- Steps -------------------------------------------------------------------------------------------------------

void FWIInstaller::removeFilesInContext(const NS::Ref<FWIInstallerContext>& context)
{
    const double middle = (context->progressStart + context->progressEnd) / 2;
    if (context->status == 0) {
        context->status = 1;
        std::reverse(context->objects.begin(), context->objects.end());
        FWILog(FWILogInfo, QStringLiteral("*** Stopping Services"));
        startLoop(context, context->objects, 2, context->progressStart, middle);
    } else if (context->status == 1) {
        context->status = 2;
        FWILog(FWILogInfo, QStringLiteral("*** Removing Components"));
        startLoop(context, context->objects, 3, middle, context->progressEnd);
    } else {
        finishStep(context);
    }
}

void FWIInstaller::installFilesInContext(const NS::Ref<FWIInstallerContext>& context)
{
    const double middle = (context->progressStart + context->progressEnd) / 2;
    if (context->status == 0) {
        context->status = 1;
        FWILog(FWILogInfo, QStringLiteral("*** Copying Components"));
        startLoop(context, context->objects, 0, context->progressStart, middle);
    } else if (context->status == 1 && m_didSucceed) {
        context->status = 2;
        // The extension reads the programs' digests when its service starts: they are in place before
        // anything starts, and nothing starts without them.
        if (!FWIWriteKernelExtensionSettings(m_shell)) {
            m_didSucceed = false;
            finishStep(context);
            return;
        }
        FWILog(FWILogInfo, QStringLiteral("*** Starting Services"));
        startLoop(context, context->objects, 1, middle, context->progressEnd);
    } else {
        finishStep(context);
    }
}

void FWIInstaller::startLoop(const NS::Ref<FWIInstallerContext>& parent, const std::vector<FWIComponent::Ref>& items, int operation,
                             double start, double end)
{
    // The loop resumes the step that started it.
    auto loop = childStep(parent, operation <= 1 ? &FWIInstaller::installFilesInContext : &FWIInstaller::removeFilesInContext,
                          items, start, end);
    loop->callbackContext = parent;
    loop->operation = operation;
    loopOverItemsInContext(loop);
}

void FWIInstaller::loopOverItemsInContext(const NS::Ref<FWIInstallerContext>& context)
{
    const qint64 count = qint64(context->objects.size());
    const qint64 index = context->status;
    const double fraction = count == 0 ? 1.0 : double(index) / double(count);
    progress(context->progressStart + fraction * (context->progressEnd - context->progressStart),
             context->operation <= 1 ? kInstalling : kUninstalling);
    if (index >= count) {
        finishStep(context);
        return;
    }
    const FWIComponent::Ref item = context->objects[size_t(index)];
    context->status = index + 1;
    const bool kext = item->isKEXT();
    if (kext)
        m_rebootRequired = true;
    switch (context->operation) {
    case 0:
        if (kext)
            m_didModifyKEXT = true;
        if (!item->installUsingShell(m_shell, true))
            m_didSucceed = false;
        break;
    case 1:
        // Once a kernel extension was met, nothing starts before the restart.
        if (m_rebootRequired)
            break;
        if (!item->startUsingShell(m_shell, !kext)) {
            if (kext) {
                m_rebootRequired = true;
                context->status = count;
            } else {
                m_didSucceed = false;
            }
        }
        break;
    case 2:
        if (!kext && !item->shutDownUsingShell(m_shell, true))
            m_didSucceed = false;
        break;
    case 3:
        if (item->isInstalled()) {
            if (kext)
                m_didModifyKEXT = true;
            if (!item->uninstallUsingShell(m_shell, true))
                m_didSucceed = false;
        }
        break;
    default:
        break;
    }
    NS::performSelector(this, &FWIInstaller::loopOverItemsInContext, NS::wrap(context), 0.001);
}

// --- Files for the daemon ----------------------------------------------------------------------------------------

void FWIInstaller::writeNewInstallMarker()
{
    FWILog(FWILogInfo, QStringLiteral("This is a major new install. Configuring appropriately."));
    const QString marker = FWINewInstallMarkerFile();
    const bool wasRoot = m_shell.isRootShell();
    m_shell.setIsRootShell(true);
    m_shell.setVariable(QStringLiteral("FLAGFILE"), marker);
    if (m_shell.executeCommandWithFormat(QStringLiteral("touch \"$FLAGFILE\" && chown %@ \"$FLAGFILE\" 2>&1"),
                                         FWISystemOwner(QString::number(FWISystem::shared().userID))) != 0)
        FWILog(FWILogError, QStringLiteral("Error setting new install mode: %@"), m_shell.lastCommandOutputString());
    // The signature is written by this process, which owns the file now (a dry run writes nothing).
    if (!m_shell.debugMode() && !FWNewInstallMarkerWrite(marker))
        FWILog(FWILogError, QStringLiteral("Error setting new install mode."));
    if (m_shell.executeCommandWithFormat(QStringLiteral("chown %@ \"$FLAGFILE\" 2>&1"), FWISystemOwner(QStringLiteral("root"))) != 0)
        FWILog(FWILogError, QStringLiteral("Error finishing setup of new install mode: %@"), m_shell.lastCommandOutputString());
    m_shell.setIsRootShell(wasRoot);
}

void FWIInstaller::writeInstallTimestamp()
{
    const QVariantMap stamp{{QStringLiteral("startTimestamp"), FWISystem::shared().bootDate()}};
    FWIWritePlist(m_shell, stamp, QStringLiteral("root:admin"), QStringLiteral("0664"), FWInstallTimestampFile());
}

// --- The cache step ----------------------------------------------------------------------------------------------

double FWIInstaller::kextCacheProgressFraction(double minutes)
{
    if (minutes <= 0.7)
        return minutes;
    const double x = minutes - 0.7;
    return 0.7 + 0.3 * x / (x + 0.3);
}

void FWIInstaller::updateKextCacheWithContext(const NS::Ref<FWIInstallerContext>& context)
{
    bool kernelMissing = false;
    if (context->status == 0) {
        if (!m_didModifyKEXT) {
            context->status = 2;
        } else if (!FWISystem::shared().kernelFileIsPresent()) {
            context->status = 2;
            kernelMissing = true;
        } else {
            context->status = 1;
            context->startDate = NS::Clock::now();
            progress(context->progressStart, kUpdatingKextCache);
            FWILog(FWILogInfo, QStringLiteral("Updating boot caches..."));
            m_shell.setVariable(QStringLiteral("TOUCHDIR"), NS::Paths::resolve(QStringLiteral("/Library/Extensions")) + QLatin1Char('/'));
            if (m_shell.executeCommand(QStringLiteral("touch \"$TOUCHDIR\" 2>&1")) != 0)
                FWILog(FWILogError, QStringLiteral("Error touch failed: %@"), m_shell.lastCommandOutputString());
            context->setShellCommandOutput(std::nullopt);
            if (!FWISystem::shared().serviceManagerAvailable()) {
                FWILog(FWILogInfo, QStringLiteral("Service step skipped (systemd is not running): daemon-reload"));
                context->shellReturnValue = 0;
                context->setShellCommandOutput(QString());
            } else {
                if (m_worker.joinable())
                    m_worker.join();
                // The service manager reads the changed units again: the counterpart of rebuilding the caches.
                m_worker = std::thread([this, context] {
                    const int status = m_shell.executeCommand(QStringLiteral("systemctl daemon-reload 2>&1"));
                    context->shellReturnValue = status;
                    context->setShellCommandOutput(m_shell.lastCommandOutputString());
                });
            }
        }
    }
    if (context->status == 1) {
        if (context->shellCommandOutput()) {
            context->status = 2;
            if (m_worker.joinable())
                m_worker.join();
        } else {
            const double minutes = (NS::Clock::now() - context->startDate) / 60.0;
            progress(context->progressStart + (context->progressEnd - context->progressStart) * kextCacheProgressFraction(minutes),
                     kUpdatingKextCache);
            NS::performSelector(this, &FWIInstaller::updateKextCacheWithContext, NS::wrap(context), 0.1);
            return;
        }
    }
    if (context->status == 2) {
        judgeKextCacheResult(context, kernelMissing);
        finishStep(context);
    }
}

void FWIInstaller::judgeKextCacheResult(const NS::Ref<FWIInstallerContext>& context, bool kernelMissing)
{
    if (!kernelMissing)
        progress(context->progressEnd, kUpdatingKextCache);
    const int status = context->shellReturnValue;
    const QString output = context->shellCommandOutput().value_or(QString());
    auto error = [](const QString& line) { FWILog(FWILogError, line); };
    if (!kernelMissing && status != 0 && context->shellCommandOutput()) {
        m_didSucceed = false;
        m_haveMessageInLog = true;
        error(QStringLiteral("Pre-linking the kernel failed!"));
        if (status == 28 || status == 70) {
            for (const char* line : {"Recovery partition is full!", "This may happen after an attempt to boot from the network.",
                                     "Recovery instructions:", "    Open a Terminal window and enter the following command:",
                                     "        defaults write com.apple.DiskUtility DUDebugMenuEnabled 1",
                                     "    Then open Disk Utility.app from /Application/Utilities",
                                     "    From the menu choose Debug > Show every partition",
                                     "    Right-click on \"Recovery HD\" and choose \"Mount\"",
                                     "    In a Terminal window, enter the following command:",
                                     "        sudo rm -rf '/Volumes/Recovery HD/.com.apple.NetBootX/shadowfile'",
                                     "    If the file did not exist, please enter the following command and send",
                                     "    the whole output to Quorvane's support:",
                                     "        sudo find '/Volumes/Recovery HD/' -exec du -h {} \\;",
                                     "    Then unmount the Recovery HD in Disk Utility.app (right-click > \"Unmount\")"})
                error(QString::fromUtf8(line));
        } else if (status == 71) {
            QString broken;
            for (const QString& line : output.split(QLatin1Char('\n'))) {
                if (line.startsWith(QLatin1String("Prelink failed for"))) {
                    broken = line;
                    break;
                }
            }
            if (!broken.isEmpty()) {
                error(QStringLiteral("The following Kernel Extension is broken:"));
                FWILog(FWILogError, QStringLiteral("%@"), broken);
                error(QStringLiteral("Please check whether an update is available for the software package"));
                error(QStringLiteral("containing this kernel extension or uninstall it."));
            } else {
                error(QStringLiteral("A Kernel Extension is broken!"));
            }
        } else {
            FWILog(FWILogError, QStringLiteral("kextcache returned status %d."), status);
        }
        error(QStringLiteral("For more details, run the following command in a Terminal window:"));
        error(QStringLiteral("    sudo systemctl daemon-reload"));
    } else if (kernelMissing || output.contains(QLatin1String("/mach_kernel: No such file or directory"))) {
        m_didSucceed = false;
        m_haveMessageInLog = true;
        error(QStringLiteral("Pre-linking a new kernel failed!"));
        error(QStringLiteral("The kernel host program (kernelhost) does not exist."));
        error(QStringLiteral("Please install the product again."));
    } else {
        FWILog(FWILogInfo, QStringLiteral("done."));
    }
}

// --- Questions for the main window -------------------------------------------------------------------------------

QMap<int, QString> FWIInstaller::installedVersions(QStringList* unreadable)
{
    QMap<int, QString> versions;
    const FWIComponentSet all = FWIComponentSet::allVersionsComponentsIncludingSettings(true);
    for (const auto& c : all.members()) {
        if (c->type() != FWIComponent::Bundle || !c->isInstalled())
            continue;
        const QString shortVersion = c->installedBundleShortVersionString();
        // A folder without Info dictionary is no versioned bundle; one whose version cannot be read is an
        // installation of unknown version, never a build 0.
        if (!QFileInfo::exists(c->installedPath() + QStringLiteral("/Contents/Info.plist"))) {
            FWILog(FWILogInfo, QStringLiteral("Installed bundle shortVersionString is nil for %@"), c->installedPath());
            continue;
        }
        QString error;
        const std::optional<int> readBuild = c->installedBundleVersion(&error);
        if (!readBuild) {
            FWILog(FWILogError, QStringLiteral("Installed bundle version of %@ cannot be read: %@"), c->installedPath(), error);
            if (unreadable)
                unreadable->append(c->installedPath());
            continue;
        }
        const int build = *readBuild;
        if (build != 0 && !shortVersion.isNull()) {
            FWILog(FWILogInfo, QStringLiteral("Found already installed %@ in version %@ (%d)"), c->installedPath(), shortVersion, build);
            versions.insert(build, shortVersion);
        } else if (shortVersion.isNull()) {
            FWILog(FWILogInfo, QStringLiteral("Installed bundle shortVersionString is nil for %@"), c->installedPath());
        } else {
            FWILog(FWILogInfo, QStringLiteral("Installed bundle version is 0 for %@"), c->installedPath());
        }
    }
    return versions;
}

std::optional<int> FWIInstaller::installerBundleVersion(QString* error) const
{
    return FWBundleBuildNumber(FWISystem::shared().installerInfoDictionary(), error);
}

QString FWIInstaller::installedSubjectNameWithVersion() const
{
    const QString version = FWISystem::shared().installerInfoDictionary().value(QStringLiteral("CFBundleShortVersionString")).toString();
    if (version.contains(QLatin1String("Ferrowall")))
        return version;
    return QStringLiteral("Ferrowall %1").arg(version);
}

int FWIInstaller::numberOfConcurrentLogins() const { return FWISystem::shared().numberOfConcurrentLogins(); }

int FWIInstaller::systemVersionNumber() { return FWISystem::shared().systemVersionNumber(); }

FWIComponent::Ref FWIInstaller::trashedFWC() const
{
    const QStringList args = FWISystem::shared().arguments();
    const qsizetype at = args.indexOf(QStringLiteral("-removeTrashedFWC"));
    if (at < 0 || at + 1 >= args.size())
        return nullptr;
    const QString path = QFileInfo(args.at(at + 1)).absoluteFilePath();
    // The argument comes from outside: only a configuration app lying in a trash folder is removed.
    const bool inTrash = path.contains(QLatin1String("/.Trash/")) || path.contains(QLatin1String("/.Trashes/"))
        || path.contains(QLatin1String("/.local/share/Trash/"));
    const QString identifier = FWIReadPropertyList(path + QStringLiteral("/Contents/Info.plist")).value(QStringLiteral("CFBundleIdentifier")).toString();
    if (!path.endsWith(QLatin1String(".app")) || !inTrash || QFileInfo(path).isSymLink()
        || identifier != QLatin1String("io.quorv.FerrowallConfiguration")) {
        FWILog(FWILogInfo, QStringLiteral("Ignoring trashed path: %@"), path);
        return nullptr;
    }
    auto c = std::make_shared<FWIComponent>(FWIComponent::RemoveOnly, QString(), QString(), NS::Paths::resolve(path));
    // A trash belongs to a user, who may change it at any time: it is emptied with that user's rights. Outside
    // every home folder, the owner of the folder holding the bundle is that user (root only for root's own).
    std::optional<FWIUser> owner = FWISystem::shared().homeFolderOwner(c->path());
    if (!owner) {
        struct stat st {};
        if (::lstat(QFile::encodeName(QFileInfo(c->path()).path()).constData(), &st) == 0 && st.st_uid != 0)
            owner = FWIUser{uint(st.st_uid), uint(st.st_gid)};
    }
    c->setRemovalUser(owner);
    return c;
}
