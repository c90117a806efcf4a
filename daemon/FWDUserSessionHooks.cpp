#include "FWDUserSessionHooks.h"

#include "FWDConfigurationArchive.h"
#include "FWDConfigurationEnvironment.h"
#include "FWDConfigurationStore.h"
#include "FWDFactoryRules.h"
#include "FWDSettings.h"

#include "foundation/Format.h"
#include "foundation/Paths.h"
#include "foundation/Perform.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

// Starts the program without a shell; a thread waits for it and hands the status to the main thread.
void spawnProgram(const QStringList& argv, const QStringList& environment, std::function<void(int)> finished)
{
    if (argv.isEmpty() || !argv.first().startsWith(QLatin1Char('/'))) {
        FWDLogLine(QStringLiteral("Refused to start a program without an absolute path"));
        if (finished)
            NS::performOnMainThread([finished] { finished(127); }, false);
        return;
    }
    std::vector<QByteArray> argBytes;
    std::vector<QByteArray> envBytes;
    for (const QString& a : argv)
        argBytes.push_back(QFile::encodeName(a));
    for (const QString& e : environment)
        envBytes.push_back(e.toLocal8Bit());
    std::vector<char*> args;
    std::vector<char*> envs;
    for (QByteArray& a : argBytes)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (QByteArray& e : envBytes)
        envs.push_back(e.data());
    envs.push_back(nullptr);

    pid_t pid = -1;
    const int error = posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envs.data());
    if (error != 0) {
        FWDLogLine(NS::format("Could not start %@: %s", argv.first(), std::strerror(error)));
        if (finished)
            NS::performOnMainThread([finished] { finished(127); }, false);
        return;
    }
    std::thread([pid, finished = std::move(finished)] {
        int status = 0;
        pid_t waited;
        do {
            waited = waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        int result = 127;
        if (waited == pid)
            result = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : 127;
        if (finished)
            NS::performOnMainThread([finished, result] { finished(result); }, false);
    }).detach();
}

// The processes of a user from /proc: the real user id from "status", the command name from "comm".
QList<QPair<qint32, QString>> listProcessesOfUser(quint32 userID)
{
    QList<QPair<qint32, QString>> result;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint32 pid = entry.toInt(&numeric);
        if (!numeric || pid <= 0)
            continue;
        QFile status(proc.filePath(entry + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        // Files under /proc report no size, so they are read to their end rather than tested for it.
        std::optional<quint32> uid;
        for (const QByteArray& line : status.read(8192).split('\n')) {
            if (line.startsWith("Uid:")) {
                const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
                bool ok = false;
                const quint32 real = fields.value(0).toUInt(&ok);
                if (ok)
                    uid = real;
                break;
            }
        }
        if (uid != userID)
            continue;
        QFile comm(proc.filePath(entry + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        result.append({pid, QString::fromLocal8Bit(comm.readLine(64)).trimmed()});
    }
    return result;
}

FWDConfigurationStore* liveStore()
{
    const FWDConfigurationEnvironment& env = FWDConfigurationEnvironment::shared();
    return env.sharedStore ? env.sharedStore() : nullptr;
}

} // namespace

FWDUserSessionHooks FWDUserSessionHooks::makeDefault()
{
    FWDUserSessionHooks hooks;
    hooks.runProgram = spawnProgram;
    hooks.processesOfUser = listProcessesOfUser;
    return hooks;
}

FWDUserSessionHooks& FWDUserSessionHooks::shared()
{
    static FWDUserSessionHooks hooks = makeDefault();
    return hooks;
}

void FWDUserSessionHooks::useConfigurationFiles(FWDUserSessionHooks& hooks)
{
    hooks.loadUserSettings = [](quint32 userID) {
        FWDConfigurationStore* store = liveStore();
        return store && FWDLoadUserSettings(*store, userID);
    };
    hooks.restoreFactoryRulesForUser = [](quint32 userID) {
        FWDConfigurationStore* store = liveStore();
        return store && FWDRestoreFactoryRulesForUser(*store, userID, false);
    };
    hooks.ensureProtectedFactoryRulesForUser = [](quint32 userID) {
        FWDConfigurationStore* store = liveStore();
        return store && FWDEnsureProtectedFactoryRulesForUser(*store, userID);
    };
    hooks.replaceSharedSettingsFromFile = [](const QString& path) { return FWDReplaceSharedSettingsFromFile(path, false); };
    hooks.reloadUserSettingsOrRestoreFactoryRules = [](const QString& path, quint32 userID) {
        if (FWDConfigurationStore* store = liveStore())
            FWDReloadUserSettingsOrRestoreFactoryRules(*store, path, userID);
    };
}

FWDUserSessionSettings& FWDUserSessionSettings::shared()
{
    static FWDUserSessionSettings settings = [] {
        FWDUserSessionSettings s;
        s.configurationAppFlagFilePath = NS::Paths::resolve(QString::fromLatin1(kFWDConfigurationAppFlagFile));
        return s;
    }();
    return settings;
}
