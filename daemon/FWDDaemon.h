#pragma once
// The daemon's controller: one shared FWDDaemon per process. It connects to the kernel extension as the
// daemon client, starts the daemon's parts in a fixed order, vends itself as the root object of the
// authenticated service (FWDaemonConnectionProtocol) and keeps the client sessions. Everything after
// start-up runs on the main run loop: client messages, relays, the 60 s housekeeping timer, kernel events
// and the termination signals (handed over through a self-pipe; the first one saves the configuration, then
// the signal's default action ends the process).
//
// The process ends only by exit: status 1 when start-up fails, 0 when the kernel connection dies (the
// service manager starts the daemon again), the signal's own action after a termination signal.
//
// The kernel client calls go through FWDKernelCalls (defaults: FWKextClient.h), the start-up steps that
// belong to other parts of the daemon through FWDDaemonHooks (an unset hook does nothing and, where it
// answers, succeeds), so tests drive the controller without a kernel.

#include "FWDaemonProtocols.h"

#include "foundation/Timer.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <sys/types.h>

class FWDClientContact;
namespace NS {
class Connection;
class FileDescriptorSource;
} // namespace NS

inline constexpr char FWDNeedsRootMessage[] = "Ferrowall Daemon needs to run as root.";
inline constexpr char FWDAlreadyRunningMessage[] = "an other copy (instance) of this daemon already running?";

struct FWDKernelCalls {
    std::function<bool()> checkLoadedVersion;
    std::function<bool(qint32 type)> open; // true when open
    std::function<bool()> ping;
    std::function<bool()> checkVersion;
    std::function<void()> authenticate;
    std::function<bool(quint32* seed)> fetchConnectionNameSeed;
    std::function<QByteArray()> createSessionSecret; // empty on failure
    std::function<bool()> isOpen;
    std::function<bool()> startNotificationThread;
    std::function<void(bool active)> setFilterActive; // raises on failure
    std::function<void(const QByteArray& global, const QByteArray& perExecutable)> uploadRuleTables;
    // Replaces the listed executables' tables, and the global ones when given, in one commit; raises when
    // refused (the tables then stay as they were).
    std::function<void(const std::optional<QByteArray>& global, const QByteArray& keys, const QByteArray& perExecutable)>
        replaceRuleTables;

    static FWDKernelCalls kextClient();
};

// The steps of the daemon's other parts, in the order start-up takes them.
struct FWDDaemonHooks {
    std::function<void()> startResponsibleProcessResolver;
    std::function<void()> observeDNSCache;
    std::function<void()> startDNSSniffers;
    std::function<void()> startLocalAddressMonitoring;
    // The console-user watch; false ends start-up.
    std::function<bool()> startConsoleUserWatch;
    std::function<void()> observeAgentsAndProcesses;
    // Kernel events on the main thread.
    std::function<void(quint32 flags)> processPendingRequests;
    std::function<void(qint32 pid)> kernelMessageDidArrive;
    // The user at the console now (uid, name), handed to the console-user handler at start.
    std::function<std::optional<std::pair<quint32, QString>>()> copyConsoleUser;
    std::function<void(quint32 uid, const QString& name)> consoleUserDidChange;
    std::function<void()> observeLocalAddresses;
    std::function<void()> observeNetworkSignature;
    std::function<void()> observeUserDefaults;
    // Refreshes the local address sets before the kernel tables are rebuilt.
    std::function<void()> updateAllLocalAddresses;
};

class FWDDaemon : public NS::Object, public FWDaemonConnectionProtocol {
    NS_OBJECT(FWDDaemon, NS::Object)
public:
    static constexpr double HousekeepingInterval = 60.0;
    static constexpr qsizetype DefaultUnregisteredSessionLimit = 64;

    FWDDaemon() = default;
    ~FWDDaemon() override;

    // The process's controller, made on first use and never replaced or destroyed.
    static NS::Ref<FWDDaemon> sharedDaemon();
    static FWDKernelCalls& kernel();
    static FWDDaemonHooks& hooks();

    // --- The program -------------------------------------------------------------------------------------
    // The main routine: root check, run; answers the exit status when the run loop ends.
    static int main();
    // Kernel connection, start-up, then the main run loop (returns only when the loop is stopped).
    void run();
    bool connectToKernelExtension();
    // False when a step failed (the program then ends with status 1).
    bool startUp();
    bool registerService();
    void prepareInitialState();
    void housekeepingTimerFired();
    void observeKernelNotifications();
    void kernelConnectionDidBecomeInvalid();
    [[noreturn]] void terminateWithStatus(int status);
    void shutDown();
    // Saves once per process, for the first termination signal; false when it had been done.
    bool shutDownForSignal(int signal);
    void setNetworkFilterEnabled(bool enabled);
    void enableNetworkFilter();
    void disableNetworkFilter();
    void activateKernelFilter();
    // The local address sets changed; with `dnsServersChanged` the rules to the DNS servers are reported.
    void localAddressesDidChange(bool dnsServersChanged);
    // Wires the shared rule store, the configuration files and the relay to the rest of the daemon.
    void wireStore();
    void installSignalHandling();

    // Termination for tests: replaces exit(2) (the daemon's own status is recorded).
    static void setTerminator(std::function<void(int)> terminator);

    // --- Sessions ----------------------------------------------------------------------------------------
    NS::Ref<FWDaemonProtocol> sessionForUserID(quint32 userID, qint32 clientType, qint32 processID) override;
    const std::vector<NS::Ref<FWDClientContact>>& clientContacts() const { return m_contacts; }
    void addClientContact(const NS::Ref<FWDClientContact>& contact);
    void removeClientContact(const FWDClientContact* contact);
    // Sends the notification to every session of the user (nullopt: of every user) but `skip`.
    void deliverToContacts(const QString& name, const QVariantMap& userInfo, std::optional<quint32> userID,
                           const FWDClientContact* skip);
    // Makes this daemon the receiver of the process's relays.
    void installRelayDelivery();
    // Sessions whose client has not registered a notification object: at most this many (oldest out).
    qsizetype unregisteredSessionLimit() const { return m_unregisteredLimit; }
    void setUnregisteredSessionLimit(qsizetype limit) { m_unregisteredLimit = std::max<qsizetype>(1, limit); }

    NS::Ref<NS::Connection> serviceConnection() const { return m_service; }

private:
    void signalPipeReadable();

    std::vector<NS::Ref<FWDClientContact>> m_contacts;
    qsizetype m_unregisteredLimit = DefaultUnregisteredSessionLimit;
    NS::Ref<NS::Connection> m_service;
    NS::Ref<NS::Timer> m_housekeepingTimer;
    std::shared_ptr<NS::FileDescriptorSource> m_signalSource;
    bool m_signalHandled = false;
    bool m_observingKernel = false;
};

// The daemon's directories (support and second folder, both root's, mode 0755), their ancestors searchable
// by everybody.
void FWDPrepareDaemonDirectories();
// Requested attributes of FWDEnsureDirectory.
struct FWDDirectoryAttributes {
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
    std::optional<mode_t> permissions;    // exact permission bits
    std::optional<mode_t> addPermissions; // bits added to those already there
};
// Creates the directory with its missing ancestors, without following symbolic links below the root prefix,
// then applies the attributes. False (logged) on failure.
bool FWDEnsureDirectory(const QString& path, const FWDDirectoryAttributes& attributes);
// The daemon's folder inside the user's home, created with the user as owner; true when it exists afterwards.
bool FWDEnsureUserDirectory(quint32 userID);
// The process-wide lock that lets one daemon run at a time (<run dir>/ferrowalld.lock); false when another
// process holds it.
bool FWDDaemonAcquireInstanceLock();
// The installer's new-installation marker (shared with the installer).
QString FWDNewInstallMarkerPath();

