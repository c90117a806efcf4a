#include "FWDUserSessions.h"

#include "FWDConsoleUser.h"
#include "FWDGeneralAlerts.h"
#include "FWDRelay.h"
#include "FWDSettings.h"
#include "FWDUserDefaults.h"
#include "FWDUserSessionHooks.h"
#include "FWSharedNotificationNames.h"

#include "foundation/DispatchQueue.h"
#include "foundation/Format.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int MaxAgentStartRetries = 9; // ten tries in all
constexpr qint64 MaxFlagFileSize = 64 * 1024;

void scheduleSessionsSave()
{
    if (FWDSettings::hooks().scheduleSave)
        FWDSettings::hooks().scheduleSave();
}

void updateKernelTables()
{
    if (const NS::Ref<FWDSettings> store = FWDSettings::shared())
        store->updateKernelTables();
}

QString userNameOf(quint32 uid)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// Reads the installer's flag file without following a link at its place; a file that cannot be read, is
// not a regular file or is too large reads as empty.
QVariantMap readFlagFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    QVariantMap result;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= MaxFlagFileSize) {
        QFile file;
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            const QVariant plist = NS::PropertyList::read(file.read(MaxFlagFileSize + 1));
            if (plist.metaType().id() == QMetaType::QVariantMap)
                result = plist.toMap();
        }
    }
    ::close(fd);
    return result;
}

} // namespace

FWDUserSessions& FWDUserSessions::shared()
{
    static FWDUserSessions sessions;
    return sessions;
}

void FWDUserSessions::after(double seconds, std::function<void()> block)
{
    const quint64 generation = m_generation;
    NS::DispatchQueue::main()->after(std::int64_t(seconds * double(NS::DispatchQueue::NanosecondsPerSecond)),
                                     [this, generation, block = std::move(block)] {
                                         if (generation == m_generation)
                                             block();
                                     });
}

void FWDUserSessions::resetForTesting()
{
    m_consultedConfigurationAppFlag = false;
    ++m_generation;
}

void FWDUserSessions::observe(const NS::Object* daemon)
{
    stopObserving();
    m_observer = this;
    NS::NotificationCenter& center = NS::NotificationCenter::defaultCenter();
    center.addObserver(m_observer, FWDConsoleUserDidChangeNotification, daemon,
                       [this](const NS::Notification& n) { consoleUserDidChange(n.userInfo()); });
    center.addObserver(m_observer, FWDUserAgentDidBecomeActiveNotification, nullptr, [this](const NS::Notification& n) {
        if (const auto context = std::dynamic_pointer_cast<FWDUserContext>(n.object()))
            userAgentDidBecomeActive(*context);
    });
    center.addObserver(m_observer, FWDUserAgentDidResignActiveNotification, nullptr, [this](const NS::Notification& n) {
        if (const auto context = std::dynamic_pointer_cast<FWDUserContext>(n.object()))
            userAgentDidResignActive(*context);
    });
}

void FWDUserSessions::stopObserving()
{
    if (m_observer)
        NS::NotificationCenter::defaultCenter().removeObserver(m_observer);
    m_observer = nullptr;
}

// --- Console user -------------------------------------------------------------------------------------------

void FWDUserSessions::consoleUserDidChange(const QVariantMap& userInfo)
{
    const QVariant uidValue = userInfo.value(QStringLiteral("uid"));
    bool ok = false;
    const quint32 uid = uidValue.toUInt(&ok);
    if (!uidValue.isValid() || !ok) {
        FWDLogLine(QStringLiteral("consoleUserDidChange: no user id"));
        return;
    }
    if (userInfo.value(QStringLiteral("name")).toString() == FWLoginWindowUserName)
        return;

    FWDUserSessionHooks& hooks = FWDUserSessionHooks::shared();
    const NS::Ref<FWDSettings> store = FWDSettings::shared();
    const bool lacksUserDefaults = store && !store->multiUserDefaults().contains(uid);
    const bool hasSession = hooks.userHasClientSession && hooks.userHasClientSession(uid);
    if (lacksUserDefaults && ((hooks.loadUserSettings && hooks.loadUserSettings(uid)) ||
                              (hooks.restoreFactoryRulesForUser && hooks.restoreFactoryRulesForUser(uid)))) {
        updateKernelTables();
        scheduleSessionsSave();
    } else if (!hasSession) {
        if (hooks.loadUserSettings && hooks.loadUserSettings(uid)) {
            updateKernelTables();
        } else if (hooks.ensureProtectedFactoryRulesForUser && hooks.ensureProtectedFactoryRulesForUser(uid)) {
            updateKernelTables();
            FWDLogLine(NS::format("lockedRulesRepair DONE id:%@", QVariant(uid)));
        }
    }
    startAgentJobs({FWDAgentJobLabel}, uid);
}

// --- Agent jobs ----------------------------------------------------------------------------------------------

void FWDUserSessions::startAgentJobs(const QStringList& labels, quint32 userID)
{
    if (userID == 0)
        return;
    const FWDUserSessionSettings& settings = FWDUserSessionSettings::shared();
    const quint64 generation = m_generation;
    auto launchAll = [this, labels, userID, generation] {
        if (generation != m_generation)
            return;
        const FWDUserSessionSettings& current = FWDUserSessionSettings::shared();
        if (current.agentStartCommand.isEmpty()) {
            FWDLogLine(QStringLiteral("No command to start agent jobs is set"));
            return;
        }
        for (const QString& label : labels) {
            QStringList argv = current.agentStartCommand;
            argv << QStringLiteral("--machine=%1@").arg(userNameOf(userID)) << QStringLiteral("start")
                 << label + QStringLiteral(".service");
            launchAgentJob(argv, 0, generation);
        }
    };
    auto afterSession = [this, settings, launchAll, userID, generation](std::optional<qint32> pid) {
        if (generation != m_generation)
            return;
        if (!pid) {
            FWDLogLine(NS::format("The login session of user %@ did not start; its agent is not started", QVariant(userID)));
            return;
        }
        if (settings.userEventProcessName.isEmpty())
            launchAll();
        else
            FWDWaitForProcessOfUser(settings.userEventProcessName, userID, [launchAll](std::optional<qint32>) { launchAll(); });
    };
    if (settings.userSessionProcessName.isEmpty())
        afterSession(0);
    else
        FWDWaitForProcessOfUser(settings.userSessionProcessName, userID, afterSession);
}

void FWDUserSessions::launchAgentJob(const QStringList& argv, int retryCount, quint64 generation)
{
    FWDUserSessionHooks& hooks = FWDUserSessionHooks::shared();
    if (generation != m_generation || !hooks.runProgram)
        return;
    hooks.runProgram(argv, {QStringLiteral("_RETRY_COUNT=%1").arg(retryCount)},
                     [this, argv, retryCount, generation](int status) {
                         if (status == 0 || generation != m_generation)
                             return;
                         after((retryCount + 1) * 0.25, [this, argv, retryCount, generation] {
                             if (retryCount + 1 > MaxAgentStartRetries) {
                                 FWDLogLine(NS::format("Starting %@ failed %d times; giving up", argv.last(),
                                                       retryCount + 1));
                                 return;
                             }
                             launchAgentJob(argv, retryCount + 1, generation);
                         });
                     });
}

void FWDWaitForProcessOfUser(const QString& commandName, quint32 userID, std::function<void(std::optional<qint32>)> done)
{
    struct Wait {
        QString name;
        quint32 user;
        std::function<void(std::optional<qint32>)> done;
        int delayMs = 20;
        int totalMs = 20;
        bool waited = false;
    };
    auto wait = std::make_shared<Wait>(Wait{commandName, userID, std::move(done)});
    auto look = std::make_shared<std::function<void()>>();
    *look = [wait, weakLook = std::weak_ptr<std::function<void()>>(look)] {
        auto self = weakLook.lock();
        std::optional<qint32> found;
        FWDUserSessionHooks& hooks = FWDUserSessionHooks::shared();
        if (hooks.processesOfUser)
            for (const auto& [pid, name] : hooks.processesOfUser(wait->user))
                if (pid > 0 && name == wait->name)
                    found = pid; // the last one listed
        if (found) {
            if (!wait->waited) {
                wait->done(found);
                return;
            }
            NS::DispatchQueue::main()->after(25 * 1'000'000, [wait, found] { wait->done(found); });
            return;
        }
        if (wait->totalMs >= 7000 || !self) {
            wait->done(std::nullopt);
            return;
        }
        const std::int64_t pause = std::int64_t(wait->delayMs) * 1'000'000;
        wait->waited = true;
        wait->delayMs += wait->delayMs / 2;
        wait->totalMs += wait->delayMs;
        NS::DispatchQueue::main()->after(pause, [self] { (*self)(); });
    };
    (*look)();
}

// --- Agents becoming active ----------------------------------------------------------------------------------

bool FWDUserSessions::convertUntilLoginRulesForUserID(quint32 userID)
{
    const NS::Ref<FWDSettings> store = FWDSettings::shared();
    if (!store)
        return false;
    bool changed = false;
    for (const FWDSettings::ObjectRef& object : store->objectsOfClass(FWRule::classInfo())) {
        const FWRuleRef rule = std::static_pointer_cast<FWRule>(object);
        if (rule->lifetime() != FWRuleLifetimeUntilLogin)
            continue;
        const std::optional<quint32> owner = rule->userID();
        if (owner && *owner != 0 && *owner != userID)
            continue;
        rule->setLifetime(FWRuleLifetimePermanent);
        rule->setAction(FWRuleFilterActionNone);
        store->noteChangeOfObject(rule);
        store->logUpdateOfObject(rule);
        changed = true;
    }
    return changed;
}

void FWDUserSessions::endPermissiveMode(quint32 userID)
{
    FWDRaiseGeneralAlert(FWDAlertPermissiveModeEnded, std::nullopt, userID);
    if (const NS::Ref<FWDSettings> store = FWDSettings::shared())
        store->globalDefaults().insert(FWDMonitorShowSlider, false);
    FWDLogLine(QStringLiteral("Permissive Mode OFF"));
}

void FWDUserSessions::userAgentDidBecomeActive(const FWDUserContext& context)
{
    const quint32 userID = context.userID();
    FWDUserSessionHooks& hooks = FWDUserSessionHooks::shared();
    const bool loaded = hooks.loadUserSettings && hooks.loadUserSettings(userID);
    if (loaded)
        updateKernelTables();
    const NS::Ref<FWDSettings> store = FWDSettings::shared();
    const bool permissive = store && store->globalDefaults().value(FWDMonitorShowSlider).toBool();
    if (convertUntilLoginRulesForUserID(userID)) {
        updateKernelTables();
        if (permissive)
            endPermissiveMode(userID);
        else
            FWDRaiseGeneralAlert(FWDAlertUntilLoginRulesConverted, std::nullopt, userID);
        scheduleSessionsSave();
    } else if (permissive) {
        endPermissiveMode(userID);
        scheduleSessionsSave();
    } else if (loaded) {
        scheduleSessionsSave();
    }
    if (hooks.isNewNetworkAlertPending && hooks.isNewNetworkAlertPending() &&
        !(hooks.isSetupAssistantRunning && hooks.isSetupAssistantRunning()) && hooks.setStallingAllConnections)
        hooks.setStallingAllConnections(true);
    if (!m_consultedConfigurationAppFlag) {
        m_consultedConfigurationAppFlag = true;
        if (shouldLaunchFWC())
            openConfigurationURL(FWDShowRulesURL, userID, 30.0);
    }
}

void FWDUserSessions::userAgentDidResignActive(const FWDUserContext&)
{
    FWDUserSessionHooks& hooks = FWDUserSessionHooks::shared();
    if (FWDActiveAgentUserCount() == 0 && hooks.setStallingAllConnections)
        hooks.setStallingAllConnections(false);
}

bool FWDUserSessions::shouldLaunchFWC()
{
    const QString path = FWDUserSessionSettings::shared().configurationAppFlagFilePath;
    struct stat info {};
    if (path.isEmpty() || lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    const QVariantMap flags = readFlagFile(path);
    bool answer = false;
    const QVariant appPath = flags.value(QStringLiteral("FWCPath"));
    if (appPath.metaType().id() == QMetaType::QString && !appPath.toString().isEmpty() &&
        QFileInfo::exists(appPath.toString())) {
        if (const NS::Ref<FWDSettings> store = FWDSettings::shared())
            store->globalDefaults().insert(FWDConfigurationAppBundlePath, appPath.toString());
        answer = flags.value(QStringLiteral("showFWCOnNextBoot")).toBool();
    }
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        FWDLogLine(NS::format("Could not delete %@", path));
    return answer;
}

// --- Opening the configuration app ----------------------------------------------------------------------------

void FWDUserSessions::openConfigurationURL(const QString& url, quint32 userID, double delay)
{
    const QVariantMap request{{QStringLiteral("userID"), userID}, {QStringLiteral("url"), url}};
    after(delay, [this, request] { postOpenConfigurationRequest(request); });
}

void FWDUserSessions::postOpenConfigurationRequest(const QVariantMap& request)
{
    bool ok = false;
    const quint32 userID = request.value(QStringLiteral("userID")).toUInt(&ok);
    if (!ok)
        return;
    FWDRelayNotificationToUser(FWOpenConfigurationOnBehalfOfDaemonNotification, request, userID);
}

// --- Logging out ---------------------------------------------------------------------------------------------

void FWDUserSessions::userDidLogOut(quint32 userID)
{
    after(1.0, [this, userID] { removeUntilLogoutRulesForUserID(userID); });
}

void FWDUserSessions::removeUntilLogoutRulesForUserID(quint32 userID)
{
    FWDUserSessionHooks& hooks = FWDUserSessionHooks::shared();
    if (hooks.userHasClientSession && hooks.userHasClientSession(userID))
        return;
    const NS::Ref<FWDSettings> store = FWDSettings::shared();
    if (!store)
        return;
    QList<quint64> baseIdentifiers;
    for (const FWDSettings::ObjectRef& object : store->objectsOfClass(FWRule::classInfo(), userID)) {
        const auto rule = std::static_pointer_cast<FWRule>(object);
        if (rule->lifetime() == FWRuleLifetimeUntilLogout && rule->modelObjectID())
            baseIdentifiers.append(rule->modelObjectID()->baseIdentifier());
    }
    if (!baseIdentifiers.isEmpty())
        store->expireRulesWithBaseIdentifiers(baseIdentifiers);
}
