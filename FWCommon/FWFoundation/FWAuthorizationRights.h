#pragma once
// Named rights that guard actions of the configuration app (unlocking the preferences, switching rule editing
// on, importing from a backup, restoring the factory defaults), and the administrator right for file paths.
// A right missing from the policy database is defined there so that by default only an administrator obtains
// it ({"class": "user", "group": "admin", "shared": NO, "timeout": 0}: asked again every time); rights are
// obtained with interaction, a prompt and an icon.
//
// The policy database and the check sit behind FWAuthorizationBackend. On Linux the default backend keeps the
// definitions in <root>/Library/Ferrowall/AuthorizationRights.plist (written by root) and asks polkit for every
// right, through pkcheck for this process, with the prompt and the icon as details: the four rights below are
// polkit actions that the installer puts in polkit's actions folder (an administrator's password, asked again
// every time). Where polkit is missing or does not know the action, the right is refused, also to an
// administrator; where nobody could be asked (polkit missing or unreachable, no authentication agent in the
// session) the refusal says so (FWAuthorizationInteractionNotAllowed), so that the program can tell the person. A request is granted only when every right in it is. The daemon checks the same limits itself.
// Tests install a scripted backend, or name a stand-in for pkcheck.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <memory>

using FWAuthorizationStatus = int32_t;
inline constexpr FWAuthorizationStatus FWAuthorizationSuccess = 0;
inline constexpr FWAuthorizationStatus FWAuthorizationDenied = -60005;   // also: no such right
inline constexpr FWAuthorizationStatus FWAuthorizationCanceled = -60006;
// Nobody could be asked: no authentication agent in the session, or polkit missing or unreachable.
inline constexpr FWAuthorizationStatus FWAuthorizationInteractionNotAllowed = -60007;
inline constexpr FWAuthorizationStatus FWAuthorizationInternal = -60008;

inline constexpr char FWAuthorizationAdminRight[] = "system.privilege.admin";

// The configuration app's named rights.
inline constexpr const char* FWConfigurationRightNames[] = {
    "io.quorv.FerrowallConfiguration.openPreferencesLock",
    "io.quorv.FerrowallConfiguration.toggleRuleEditingEnabled",
    "io.quorv.FerrowallConfiguration.importFromBackup",
    "io.quorv.FerrowallConfiguration.restoreFactoryDefaults",
};

// One requested right, or one item of the environment ("prompt", "icon").
struct FWAuthorizationItem {
    QString name;
    QByteArray value; // empty: no value
    uint32_t flags = 0;
    friend bool operator==(const FWAuthorizationItem&, const FWAuthorizationItem&) = default;
};

enum : uint32_t {
    FWAuthorizationFlagInteractionAllowed = 1u << 0,
    FWAuthorizationFlagExtendRights = 1u << 1,
};

class FWAuthorizationBackend {
public:
    virtual ~FWAuthorizationBackend() = default;
    // The right's definition; FWAuthorizationDenied when the database has none.
    virtual FWAuthorizationStatus rightGet(const QString& name, QVariantMap* definition) = 0;
    virtual FWAuthorizationStatus rightSet(const QString& name, const QVariantMap& definition) = 0;
    // Obtains every right of `rights` (or none), asking the user as `flags` allow.
    virtual FWAuthorizationStatus copyRights(const QList<FWAuthorizationItem>& rights,
                                             const QList<FWAuthorizationItem>& environment, uint32_t flags) = 0;
};

// The backend of the process (the Linux one unless a test set another; null restores it).
std::shared_ptr<FWAuthorizationBackend> FWCurrentAuthorizationBackend();
void FWSetAuthorizationBackend(std::shared_ptr<FWAuthorizationBackend> backend);
// The polkit check program of the Linux backend (empty: /usr/bin/pkcheck).
void FWSetPolkitCheckProgram(const QString& path);
// Whether polkit grants the action to another process (of user `uid`) without asking anyone: what a
// privileged program checks for its caller (a grant an administrator's polkit rule gives, or one kept). The
// process is named by its id and its start time (clock ticks since boot) as they were when it connected, so
// a caller that has gone is never mistaken for a process that got its id later. False without polkit, with
// an unknown start time (negative), or when the check takes more than a few seconds.
bool FWPolkitAuthorizesProcess(const QString& action, qint64 pid, qint64 startTicks, qint64 uid);

// An authorization and the rights it holds; the rights are destroyed with it.
class FWAuthorization {
public:
    const QList<FWAuthorizationItem>& rights() const { return m_rights; }
    void setRights(QList<FWAuthorizationItem> rights) { m_rights = std::move(rights); }

private:
    QList<FWAuthorizationItem> m_rights;
};
using FWAuthorizationRef = std::shared_ptr<FWAuthorization>;

// Defines the right when it is missing (through an empty authorization).
void FWInstallAuthorizationRight(const char* rightName);
// Defines the right with the administrators' rule when the database has no definition; an existing one stays.
// A failure is logged ("Internal error: couldn't add the right ...").
void FWEnsureAuthorizationRight(const FWAuthorizationRef& authorization, const char* rightName);
// Ensures every right, then obtains the rights and the administrator right for each path, with the prompt and
// icon (each only when not empty). Nil when nothing is asked for, or the user cancels or is refused; `status`
// (when given) says which.
FWAuthorizationRef FWAcquireAuthorizationRights(const QStringList& rightNames, const QStringList& paths,
                                                const QString& prompt, const QString& iconPath,
                                                FWAuthorizationStatus* status = nullptr);
bool FWAcquireAuthorizationRightWithPrompt(const QString& rightName, const QString& prompt, const QString& iconPath,
                                           FWAuthorizationStatus* status = nullptr);
bool FWAcquireAuthorizationRight(const QString& rightName, FWAuthorizationStatus* status = nullptr);

// A backend for tests: definitions in memory, requests recorded, answers scripted.
class FWScriptedAuthorizationBackend : public FWAuthorizationBackend {
public:
    FWAuthorizationStatus rightGet(const QString& name, QVariantMap* definition) override;
    FWAuthorizationStatus rightSet(const QString& name, const QVariantMap& definition) override;
    FWAuthorizationStatus copyRights(const QList<FWAuthorizationItem>& rights,
                                     const QList<FWAuthorizationItem>& environment, uint32_t flags) override;

    QMap<QString, QVariantMap> definitions;
    FWAuthorizationStatus setAnswer = FWAuthorizationSuccess; // what rightSet answers (it stores on success)
    FWAuthorizationStatus copyAnswer = FWAuthorizationSuccess;
    int setCalls = 0;
    struct Request {
        QList<FWAuthorizationItem> rights;
        QList<FWAuthorizationItem> environment;
        uint32_t flags = 0;
    };
    QList<Request> requests;
};
