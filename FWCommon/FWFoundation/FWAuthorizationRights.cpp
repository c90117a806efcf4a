#include "FWAuthorizationRights.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "posix/ProcessStart.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <mutex>
#include <unistd.h>

namespace {

const QString kPolicyPath = QStringLiteral("/Library/Ferrowall/AuthorizationRights.plist");
const QString kDefaultPolkitCheck = QStringLiteral("/usr/bin/pkcheck");
// The polkit action that stands for the administrator right.
const QString kPolkitAdminAction = QStringLiteral("org.freedesktop.policykit.exec");
// pkcheck's answers: authorized, not authorized, authentication needed (interaction not allowed, or nobody to
// ask it of), the authentication dialog dismissed; anything else is an error (polkit's daemon unreachable).
constexpr int kPolkitAuthorized = 0;
constexpr int kPolkitNotAuthorized = 1;
constexpr int kPolkitDismissed = 3;

std::mutex gPolkitMutex;
QString gPolkitCheck;

QString polkitCheckProgram()
{
    std::lock_guard lock(gPolkitMutex);
    return gPolkitCheck.isEmpty() ? kDefaultPolkitCheck : gPolkitCheck;
}

// A process as polkit names a subject: "pid,start-time,uid" (the start time keeps a reused process id
// from standing for it).
QString polkitSubject(qint64 pid, qint64 startTicks, qint64 uid)
{
    return QStringLiteral("%1,%2,%3").arg(pid).arg(startTicks).arg(uid);
}

QString ownPolkitSubject()
{
    const long long started = Posix::processStartTicks(::getpid());
    return started < 0 ? QString::number(::getpid()) : polkitSubject(::getpid(), started, ::getuid());
}

int runTool(const QString& program, const QStringList& arguments, int timeoutMs = -1)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, arguments);
    if (!p.waitForStarted(timeoutMs) || !p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished(timeoutMs);
        return -1;
    }
    return p.exitCode();
}

class LinuxAuthorizationBackend : public FWAuthorizationBackend {
public:
    FWAuthorizationStatus rightGet(const QString& name, QVariantMap* definition) override
    {
        const QVariantMap rights = NS::PropertyList::readFile(NS::Paths::resolve(kPolicyPath)).toMap();
        if (!rights.contains(name))
            return FWAuthorizationDenied;
        if (definition)
            *definition = rights.value(name).toMap();
        return FWAuthorizationSuccess;
    }

    FWAuthorizationStatus rightSet(const QString& name, const QVariantMap& definition) override
    {
        const QString path = NS::Paths::resolve(kPolicyPath);
        QVariantMap rights = NS::PropertyList::readFile(path).toMap();
        rights.insert(name, definition);
        QDir().mkpath(QFileInfo(path).path());
        return NS::PropertyList::writeFile(path, rights, NS::PropertyList::Format::XML) ? FWAuthorizationSuccess
                                                                                       : FWAuthorizationInternal;
    }

    // Every right is polkit's to grant: the installed actions ask for an administrator's password each time.
    // Without polkit, or for an action it does not know, nothing is granted, not even to an administrator.
    FWAuthorizationStatus copyRights(const QList<FWAuthorizationItem>& rights,
                                     const QList<FWAuthorizationItem>& environment, uint32_t flags) override
    {
        const QString check = polkitCheckProgram();
        if (!rights.isEmpty() && !QFileInfo(check).isExecutable()) {
            NS::Log(QStringLiteral("Authorization refused: polkit is not installed (%@ is missing)"), check);
            return FWAuthorizationInteractionNotAllowed;
        }
        QStringList details;
        for (const FWAuthorizationItem& item : environment) {
            if (item.name == QLatin1String("prompt"))
                details << QStringLiteral("--detail") << QStringLiteral("polkit.message") << QString::fromUtf8(item.value);
            else if (item.name == QLatin1String("icon"))
                details << QStringLiteral("--detail") << QStringLiteral("polkit.icon_name") << QFile::decodeName(item.value);
        }
        for (const FWAuthorizationItem& right : rights) {
            const QString action = right.name == QLatin1String(FWAuthorizationAdminRight) ? kPolkitAdminAction
                                                                                          : right.name;
            QStringList arguments{QStringLiteral("--action-id"), action, QStringLiteral("--process"), ownPolkitSubject()};
            if (flags & FWAuthorizationFlagInteractionAllowed)
                arguments << QStringLiteral("--allow-user-interaction");
            arguments << details;
            const int status = runTool(check, arguments);
            if (status == kPolkitDismissed)
                return FWAuthorizationCanceled;
            if (status == kPolkitNotAuthorized)
                return FWAuthorizationDenied;
            if (status != kPolkitAuthorized) {
                // Authentication was needed and nobody could be asked, or polkit could not be reached.
                if (status != 2)
                    NS::Log(QStringLiteral("Authorization refused: polkit could not decide %@ (status %d)"), action, status);
                return (flags & FWAuthorizationFlagInteractionAllowed) || status != 2 ? FWAuthorizationInteractionNotAllowed
                                                                                     : FWAuthorizationDenied;
            }
        }
        return FWAuthorizationSuccess;
    }
};

std::mutex gBackendMutex;
std::shared_ptr<FWAuthorizationBackend> gBackend;

FWAuthorizationRef createAuthorization() { return std::make_shared<FWAuthorization>(); }

} // namespace

bool FWPolkitAuthorizesProcess(const QString& action, qint64 pid, qint64 startTicks, qint64 uid)
{
    const QString check = polkitCheckProgram();
    // Without the start time taken when the caller connected, a reused process id could stand for it.
    if (pid <= 0 || startTicks < 0 || !QFileInfo(check).isExecutable())
        return false;
    return runTool(check, {QStringLiteral("--action-id"), action, QStringLiteral("--process"),
                           polkitSubject(pid, startTicks, uid)}, 5000) == kPolkitAuthorized;
}

std::shared_ptr<FWAuthorizationBackend> FWCurrentAuthorizationBackend()
{
    std::lock_guard lock(gBackendMutex);
    if (!gBackend)
        gBackend = std::make_shared<LinuxAuthorizationBackend>();
    return gBackend;
}

void FWSetAuthorizationBackend(std::shared_ptr<FWAuthorizationBackend> backend)
{
    std::lock_guard lock(gBackendMutex);
    gBackend = std::move(backend);
}

void FWSetPolkitCheckProgram(const QString& path)
{
    std::lock_guard lock(gPolkitMutex);
    gPolkitCheck = path;
}

void FWInstallAuthorizationRight(const char* rightName)
{
    FWAuthorizationRef authorization = createAuthorization();
    if (!authorization)
        return;
    FWEnsureAuthorizationRight(authorization, rightName);
}

void FWEnsureAuthorizationRight(const FWAuthorizationRef& authorization, const char* rightName)
{
    if (!authorization || !rightName)
        return;
    const std::shared_ptr<FWAuthorizationBackend> backend = FWCurrentAuthorizationBackend();
    const QString name = QString::fromUtf8(rightName);
    if (backend->rightGet(name, nullptr) != FWAuthorizationDenied)
        return;
    const QVariantMap rule{{QStringLiteral("class"), QStringLiteral("user")},
                           {QStringLiteral("group"), QStringLiteral("admin")},
                           {QStringLiteral("shared"), false},
                           {QStringLiteral("timeout"), 0}};
    const FWAuthorizationStatus status = backend->rightSet(name, rule);
    if (status != FWAuthorizationSuccess)
        NS::Log(QStringLiteral("Internal error: couldn't add the right \"%s\" (error %ld)"), rightName, long(status));
}

FWAuthorizationRef FWAcquireAuthorizationRights(const QStringList& rightNames, const QStringList& paths,
                                                const QString& prompt, const QString& iconPath, FWAuthorizationStatus* status)
{
    if (status)
        *status = FWAuthorizationDenied;
    FWAuthorizationRef authorization = createAuthorization();
    if (!authorization)
        return nullptr;
    for (const QString& name : rightNames)
        FWEnsureAuthorizationRight(authorization, name.toUtf8().constData());
    if (rightNames.isEmpty() && paths.isEmpty())
        return nullptr;
    QList<FWAuthorizationItem> rights;
    for (const QString& name : rightNames)
        rights.append({name, {}, 0});
    for (const QString& path : paths)
        rights.append({QString::fromLatin1(FWAuthorizationAdminRight), QFile::encodeName(path), 0});
    QList<FWAuthorizationItem> environment;
    if (!prompt.isEmpty())
        environment.append({QStringLiteral("prompt"), prompt.toUtf8(), 0});
    if (!iconPath.isEmpty())
        environment.append({QStringLiteral("icon"), QFile::encodeName(iconPath), 0});
    const FWAuthorizationStatus copied = FWCurrentAuthorizationBackend()->copyRights(
        rights, environment, FWAuthorizationFlagInteractionAllowed | FWAuthorizationFlagExtendRights);
    if (status)
        *status = copied;
    if (copied != FWAuthorizationSuccess)
        return nullptr; // the authorization and whatever it held go with it
    authorization->setRights(rights);
    return authorization;
}

bool FWAcquireAuthorizationRightWithPrompt(const QString& rightName, const QString& prompt, const QString& iconPath,
                                           FWAuthorizationStatus* status)
{
    return FWAcquireAuthorizationRights({rightName}, {}, prompt, iconPath, status) != nullptr;
}

bool FWAcquireAuthorizationRight(const QString& rightName, FWAuthorizationStatus* status)
{
    return FWAcquireAuthorizationRightWithPrompt(rightName, {}, {}, status);
}

FWAuthorizationStatus FWScriptedAuthorizationBackend::rightGet(const QString& name, QVariantMap* definition)
{
    if (!definitions.contains(name))
        return FWAuthorizationDenied;
    if (definition)
        *definition = definitions.value(name);
    return FWAuthorizationSuccess;
}

FWAuthorizationStatus FWScriptedAuthorizationBackend::rightSet(const QString& name, const QVariantMap& definition)
{
    ++setCalls;
    if (setAnswer == FWAuthorizationSuccess)
        definitions.insert(name, definition);
    return setAnswer;
}

FWAuthorizationStatus FWScriptedAuthorizationBackend::copyRights(const QList<FWAuthorizationItem>& rights,
                                                                 const QList<FWAuthorizationItem>& environment,
                                                                 uint32_t flags)
{
    requests.append({rights, environment, flags});
    return copyAnswer;
}
