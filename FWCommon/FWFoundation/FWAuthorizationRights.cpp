#include "FWAuthorizationRights.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

const QString kPolicyPath = QStringLiteral("/Library/Ferrowall/AuthorizationRights.plist");
const char* const kAdministratorGroups[] = {"sudo", "wheel", "admin"};
const QString kPolkitCheck = QStringLiteral("/usr/bin/pkcheck");
const QString kPolkitActions = QStringLiteral("/usr/bin/pkaction");
// The polkit action that stands for the administrator right.
const QString kPolkitAdminAction = QStringLiteral("org.freedesktop.policykit.exec");

bool isAdministrator(uid_t uid)
{
    if (uid == 0)
        return true;
    const passwd* pw = getpwuid(uid);
    if (!pw)
        return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(size_t(count));
    for (const char* name : kAdministratorGroups)
        if (const group* g = getgrnam(name))
            for (gid_t member : groups)
                if (member == g->gr_gid)
                    return true;
    return false;
}

int runTool(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, arguments);
    if (!p.waitForStarted(-1) || !p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return -1;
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

    FWAuthorizationStatus copyRights(const QList<FWAuthorizationItem>& rights, const QList<FWAuthorizationItem>&,
                                     uint32_t flags) override
    {
        for (const FWAuthorizationItem& right : rights) {
            const QString action = right.name == QLatin1String(FWAuthorizationAdminRight) ? kPolkitAdminAction
                                                                                          : right.name;
            if (QFileInfo(kPolkitCheck).isExecutable() && runTool(kPolkitActions, {"--action-id", action}) == 0) {
                QStringList arguments{"--action-id", action, "--process", QString::number(getpid())};
                if (flags & FWAuthorizationFlagInteractionAllowed)
                    arguments << "--allow-user-interaction";
                const int status = runTool(kPolkitCheck, arguments);
                if (status == 3)
                    return FWAuthorizationCanceled; // the authentication dialog was dismissed
                if (status != 0)
                    return FWAuthorizationDenied;
            } else if (!isAdministrator(geteuid()) && !isAdministrator(getuid())) {
                return FWAuthorizationDenied;
            }
        }
        return FWAuthorizationSuccess;
    }
};

std::mutex gBackendMutex;
std::shared_ptr<FWAuthorizationBackend> gBackend;

FWAuthorizationRef createAuthorization() { return std::make_shared<FWAuthorization>(); }

} // namespace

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
                                                const QString& prompt, const QString& iconPath)
{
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
    const FWAuthorizationStatus status = FWCurrentAuthorizationBackend()->copyRights(
        rights, environment, FWAuthorizationFlagInteractionAllowed | FWAuthorizationFlagExtendRights);
    if (status != FWAuthorizationSuccess)
        return nullptr; // the authorization and whatever it held go with it
    authorization->setRights(rights);
    return authorization;
}

bool FWAcquireAuthorizationRightWithPrompt(const QString& rightName, const QString& prompt, const QString& iconPath)
{
    return FWAcquireAuthorizationRights({rightName}, {}, prompt, iconPath) != nullptr;
}

bool FWAcquireAuthorizationRight(const QString& rightName)
{
    return FWAcquireAuthorizationRightWithPrompt(rightName, {}, {});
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
