#pragma once
// One client session of the daemon: the object a connected program (configuration app, agent, network
// monitor) talks to through FWDaemonProtocol. The daemon's root object makes one per request; the caller's
// user and process are the connection's peer credentials, never the numbers the caller sends.
//
// What a session does:
// - serves the configuration to its user: reads of the shared rule store, changes of the user's own objects
//   and preferences. Changing objects of other users, of the system or of all users, global preference keys,
//   the network filter switch, resets beyond the user's own rules need an administrator; a refused request
//   changes nothing and raises FWDNotAuthorizedException back to the client (and is logged). Profiles and
//   network triggers belong to the machine: the user at the console may activate a profile, store new
//   triggers and profiles, give triggers their locations and choose what the current network's trigger
//   activates; everything else about them, and all of it for users away from the console, needs an
//   administrator. A user's restrictions (FWDRestriction: preferences, rule and profile editing, profile
//   switching) are kept here too: a restricted user's request of that kind is refused, and changing a
//   restriction key needs an administrator or polkit's grant of the lock's right to the calling process;
// - relays daemon notifications to the client's registered notification object, for the names the client
//   asked for (counted: every add needs its remove);
// - watches a client that sends heartbeats: when they stop, a diagnostic step, then SIGTRAP, SIGQUIT,
//   SIGABRT and SIGKILL at fixed intervals (agents are never signalled), always to the verified peer
//   process, on the process clock;
// - ends when its connection dies: it leaves the daemon's list, and with the user's last session the user
//   counts as logged out. Sessions that never register a notification object leave the list when their
//   connection closes, and their number is bounded (oldest first out).
//
// The work that belongs to other parts of the daemon (pending connection attempts, alerts, the user's
// agent state, profiles and networks, DNS names) goes through FWDSessionHooks; an unset hook answers nothing.
// Everything runs on the daemon's main thread.

#include "FWDaemonProtocols.h"
#include "FWDUserDefaults.h"

#include "foundation/Timer.h"

#include <QHash>
#include <QMap>
#include <functional>
#include <optional>

class FWDDaemon;

inline const QString FWDNotAuthorizedException = QStringLiteral("FWDNotAuthorizedException");
// An export the daemon could not write; the reason says why.
inline const QString FWDExportFailedException = QStringLiteral("FWDExportFailedException");
// A restore the daemon refused (a damaged backup, one too large to save, no right); the reason says why and
// the store is as it was.
inline const QString FWDRestoreRefusedException = QStringLiteral("FWDRestoreRefusedException");
inline const QString FWDSessionIdentityException = QStringLiteral("FWDSessionIdentityException");

// Client types.
enum FWDClientType : qint32 {
    FWDClientTypeDaemon = 37002,
    FWDClientTypeConfiguration = 37003,
    FWDClientTypeAgent = 37004,
    FWDClientTypeMonitor = 37009,
};

class FWDClientContact;

struct FWDSessionHooks {
    // Pending connection attempts and the agent's reply.
    std::function<QVariantList(FWDClientContact&)> pendingConnectionAttempts;
    std::function<void(FWDClientContact&, quint64 identifier, quint32 verdict, const NS::Ref<FWRule>& rule,
                       qint32 processID, qint32 viaProcessID)>
        replyToConnectionAttempt;
    // General alerts.
    std::function<NS::Ref<FWDistributedObject>(FWDClientContact&)> pendingAlertParameters;
    std::function<void(FWDClientContact&, qint32 identifier, qint32 result)> replyToAlert;
    // The user's agent became active (first call of a session) / resigned (5 s after the session resigned).
    std::function<void(quint32 userID)> agentDidBecomeActive;
    std::function<void(quint32 userID)> agentDidResignActive;
    // The user's last session ended.
    std::function<void(quint32 userID)> userDidLogOut;
    // Profiles and networks.
    std::function<void(FWDClientContact&, const NS::Ref<FWProfile>& profile)> activateProfile;
    std::function<NS::Ref<FWProfile>()> activeProfile;
    std::function<NS::Ref<FWNetworkSignature>()> currentNetworkAlertSignature;
    std::function<NS::Ref<FWProfile>()> currentNetworkAlertProposedProfile;
    std::function<void()> dismissNetworkAlert;
    std::function<NS::Ref<FWNetworkSignature>()> currentNetworkSignature;
    std::function<NS::Ref<FWNetworkTrigger>()> currentNetworkTrigger;
    // Names the daemon learnt for an address.
    std::function<QVariantList(const NS::Ref<FWIPAddress>& address)> DNSNamesForAddress;
    // The kernel: whether the filter is on, whether a process still exists (defaults: the kernel client).
    std::function<bool()> isFilterActive;
    std::function<bool(qint32 pid)> processExists;
    // The watchdog's steps: the diagnostic step (default: a log line, nothing is run) and signals
    // (default: kill(2); answers 0 or an errno value).
    std::function<void(qint32 pid)> makeDiagnosticReport;
    std::function<int(qint32 pid, int signal)> sendSignal;
    // Whether polkit grants the action to the session's process without asking (default: pkcheck).
    std::function<bool(const FWDClientContact&, const QString& action)> polkitAuthorizes;
};

// State shared by every session's watchdog.
struct FWDWatchdogState {
    int diagnosticReports = 0; // diagnostic steps taken
    int exponent = 0;          // E: a watch waits 2^E + 120 s (3600 s above 11); off from 50 on
};

class FWDClientContact : public NS::Object, public FWDaemonProtocol {
    NS_OBJECT(FWDClientContact, NS::Object)
public:
    static constexpr int WatchdogOffExponent = 50;
    static constexpr double ResignActiveDelay = 5.0;
    static constexpr int DiagnosticReportsBeforeSkipping = 10;

    FWDClientContact() = default;
    ~FWDClientContact() override;

    // nil (logged) without a user id. Counts the user in FWDAquaSessionUserIDs.
    static NS::Ref<FWDClientContact> contactWithUserID(std::optional<quint32> userID, qint32 type, qint32 pid,
                                                       const std::weak_ptr<FWDDaemon>& daemon = {});

    static FWDSessionHooks& hooks();
    static FWDWatchdogState& watchdog();

    quint32 userID() const { return m_userID; }
    qint32 type() const { return m_type; }
    qint32 pid() const { return m_pid; }
    // The client's start time as its connection read it (polkit names the caller by both); -1 unknown.
    qint64 processStartTicks() const { return m_startTicks; }
    bool isActiveAgent() const { return m_isActiveAgent; }
    bool hasHeartbeatTimer() const { return m_heartbeatTimer && m_heartbeatTimer->isValid(); }
    int missedHeartbeats() const { return m_missedHeartbeats; }
    // The notification object while its connection is valid, else nil.
    NS::Ref<FWDaemonNotificationClient> notificationClient() const;
    bool hasRegisteredNotificationClient() const { return bool(m_notificationClient); }
    int relayCountForName(const QString& name) const { return m_relayedNotificationNames.value(name); }

    // Sends the notification to the client when it asked for the name; failures are swallowed.
    void deliverNotificationName(const QString& name, const QVariantMap& userInfo);
    // The connection that made this session (watched for death; may be nil in tests).
    void watchConnection(const NS::Ref<NS::Connection>& connection);
    // Leaves the daemon: stops observing and its watchdog (the daemon then drops it from its list).
    void invalidate();
    void heartbeatTimerFired();

    // --- FWDaemonProtocol ------------------------------------------------------------------------------
    bool daemonIsAlive() override { return true; }
    bool isFilterActive() override;
    void setFilterEnabled(bool enabled) override;
    void activateProfile(NS::Ref<FWProfile> profile) override;
    NS::Ref<FWProfile> activeProfile() override;
    NS::Ref<FWNetworkSignature> currentNetworkAlertSignature() override;
    NS::Ref<FWProfile> currentNetworkAlertProposedProfile() override;
    void dismissNetworkAlert() override;
    NS::Ref<FWNetworkSignature> currentNetworkSignature() override;
    NS::Ref<FWNetworkTrigger> currentNetworkTrigger() override;
    NS::Ref<FWModelObject> modelObjectMatching(NS::Ref<FWRule> rule, qint32 options, bool flag) override;
    QVariantList modelObjectsOfClassNamed(QString className, quint32 options) override;
    QVariantList modelObjectsForIdentifiers(NS::Ref<NS::Set> identifiers) override;
    QVariantList insertModelObjects(QVariantList objects) override;
    QVariantList updateModelObjects(QVariantList objects) override;
    void deleteModelObjects(NS::Ref<NS::Set> identifiers) override;
    void resetWithOptions(quint32 options) override;
    bool restoreFromFile(QString path) override;
    void writeConfigurationTo(QString path) override;
    QVariantList pendingConnectionAttempts() override;
    NS::Ref<NS::Set> currentAquaSessionUIDSet() override;
    void replyToConnectionAttemptWithIdentifier(quint64 identifier, quint32 verdict, NS::Ref<FWRule> rule,
                                                qint32 processID, qint32 viaProcessID) override;
    NS::Ref<FWDistributedObject> pendingAlertParameters() override;
    void replyToAlertWithIdentifier(qint32 identifier, qint32 result) override;
    void userSessionDidBecomeActive() override;
    void userSessionDidResignActive() override;
    quint32 configurationVersion() override;
    QVariantList DNSNamesForAddress(NS::Ref<FWIPAddress> address) override;
    QVariantMap daemonUserDefaults() override;
    void updateDaemonUserDefaults(QVariantMap changes) override;
    void registerNotificationClient(NS::Ref<FWDaemonNotificationClient> client) override;
    void addObserverForNotificationName(QString name) override;
    void removeObserverForNotificationName(QString name) override;
    void relayNotificationName(QString name, QVariantMap userInfo, bool toAllUsers) override;
    void clientIsAlive() override;

private:
    void scheduleHeartbeatTimer(std::optional<double> interval);
    void connectionDidDie();
    bool callerIsAdministrator() const;
    void requireAdministrator(bool needed, const QString& what) const;
    // Refuses the request when the user's restriction forbids it (an administrator is never restricted).
    void requireUnrestricted(FWDRestriction restriction, const QString& what) const;
    // The restrictions that storing (or deleting) the objects touches.
    void requireRestrictionsAllowStoring(const QList<NS::Ref<FWModelObject>>& objects, bool inserting) const;
    // Whether polkit grants the action to the caller's process.
    bool polkitAuthorizesCaller(const QString& action) const;
    // Whether changing an object of that owner needs an administrator.
    bool ownerNeedsAdministrator(std::optional<quint32> owner) const;
    bool changeNeedsAdministrator(const QList<NS::Ref<FWModelObject>>& objects, bool inserting) const;
    // Whether the caller is the user of the active console session.
    bool callerHoldsConsole() const;
    // Whether that user may store the profile or network trigger without an administrator.
    bool consoleUserMayStore(const NS::Ref<FWModelObject>& object, bool inserting) const;

    std::weak_ptr<FWDDaemon> m_daemon;
    quint32 m_userID = 0;
    qint32 m_type = 0;
    qint32 m_pid = 0;
    qint64 m_startTicks = -1;
    bool m_isActiveAgent = false;
    bool m_invalidated = false;
    bool m_counted = false;
    NS::Ref<FWDaemonNotificationClient> m_notificationClient;
    std::vector<NS::Weak<NS::Connection>> m_watchedConnections;
    QHash<QString, int> m_relayedNotificationNames;
    NS::Ref<NS::Timer> m_heartbeatTimer;
    int m_missedHeartbeats = 0;
};

// The user ids with a live session, one count per session.
const QMap<quint32, int>& FWDAquaSessionUserIDs();
// Relays FWAquaSessionUserIDsDidChangeNotification with the set of user ids to all users.
void FWDPostAquaSessionUserIDSet();
