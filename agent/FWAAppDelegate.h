#pragma once
// The agent's shell: the daemon session and its 2-second heartbeat, what happens when the session cannot be
// opened or dies, and the start of the alert dispatch.
//
// The agent quits whenever it cannot serve and relies on the session manager to start it again. Its own
// preferences remember failed starts across these restarts ("daemonConnectErrorCount", kept between 1 and 4,
// and "bootTime", the boot at which the last failure alert was shown; both removed after every successful
// start). After a boot the first and second failure quit after 5 s without an alert, the third shows the
// alert of the error and quits at once, later failures quit after 600 s without an alert until the next
// boot, whose first failure shows the alert again. On an unsupported system the agent shows that alert once
// and stays, with its status item in the error state.
//
// When the session dies (the daemon ended) the agent does not quit: the alert on screen is dropped (the
// kernel decides its connection as it does any without a daemon), the status item shows the error state,
// and the agent tries to link again, 1 s later, then at doubling intervals up to 8 s. Once linked it tells
// the new daemon its session state, shows the item's usual state and asks for what waits: the next
// undecided connection is asked about again. (The installed user unit also restarts an agent that ended.)
//
// Everything the shell needs of the system comes through Environment, so tests run it on the virtual clock
// with a scripted session and a scripted alert responder.

#include "FWAAlertRequestController.h"
#include "FWAProcessExitWatch.h"
#include "FWAStatusItemController.h"
#include "FWASoftwareUpdate.h"
#include "FWUserSessionStatus.h"

#include "FWError.h"

#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"

class FWAAppDelegate : public NS::Object {
    NS_OBJECT(FWAAppDelegate, NS::Object)
public:
    struct Environment {
        std::function<NS::Ref<FWDaemonProtocol>()> session;   // opens the session at the first call; FWDaemonProxy
        std::function<NS::Ref<FWError>()> connectionError;   // FWDaemonConnectionError
        std::function<NS::Ref<FWDaemonProtocol>()> reconnect; // a new attempt after the session died;
                                                              // FWDaemonProxyReconnect
        std::function<void()> daemonDidReturn;                // after a new link; reloads the shared preferences
        std::function<double()> bootTime;                     // FWBootTime
        std::function<int()> osCompatibility;                 // FWOSCompatibility
        std::function<void()> terminate;                      // the application's terminate
        std::function<void(const QString& url)> openURL;      // the workspace
        std::function<void(bool error)> showStatusItemError;  // the status item's error state; default the
                                                              // status item controller's
        // Makes the status item controller (FWAStatusItemController::makeForAgent); none: no status item.
        std::function<NS::Ref<FWAStatusItemController>()> makeStatusItemController;
        std::function<void(const QString& command)> openConfigurationURL; // FWOpenConfigurationURL
        NS::Ref<NS::UserDefaults> defaults;                   // the agent's own preferences
        std::optional<quint32> userID;                        // the process's real user id
        QString downloadPageURL;                              // settings; see FWAAppDelegateSettings
        QString supportPageURL;
        QString preferredLocalization;                        // "de" opens the German pages
        std::shared_ptr<FWAAlertPresenter> presenter;         // the windows
        // The network monitor: whether it should run (the MonitorEnabled preference), the pid of its
        // earliest running instance, and its start without activation (the new pid, or nil).
        std::function<bool()> monitorEnabled;
        std::function<std::optional<qint32>()> runningMonitorPID;
        std::function<std::optional<qint32>()> launchMonitor;
        std::function<bool(qint32 pid)> processExists;           // FWKextProcessExists
        // Starts the location updater once the session is up (default: the shared updater, following the
        // model's changes); the alert dispatch's location requests go to the shared updater by default.
        std::function<void()> startLocationUpdater;
        FWAAlertRequestController::Environment alertEnvironment;
        FWUserSessionStatus::Environment sessionEnvironment;
    };

    static inline const QString DaemonConnectErrorCountKey = QStringLiteral("daemonConnectErrorCount");
    static inline const QString BootTimeKey = QStringLiteral("bootTime");
    static constexpr double HeartbeatInterval = 2.0;
    static constexpr double ShortQuitDelay = 5.0;
    static constexpr double LongQuitDelay = 600.0;
    static constexpr double ReconnectDelay = 1.0;
    static constexpr double MaximumReconnectDelay = 8.0;
    static constexpr double MonitorRetryDelay = 5.0;

    FWAAppDelegate() = default;
    explicit FWAAppDelegate(Environment environment);
    ~FWAAppDelegate() override;

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void _watchdogTimerEvent();
    void _daemonConnectionDidDie();
    // One attempt to link to the daemon again; the next follows later when it fails.
    void _reconnectToDaemon();
    bool isWaitingForDaemon() const { return m_reconnectTimer != nullptr; }
    // The daemon asks to open the configuration app with a command URL of its scheme ("url").
    void _openFWCOnBehalfOfDaemon(const NS::Notification& notification);

    NS::Ref<FWAAlertRequestController> alertRequestController() const { return m_alertRequestController; }
    // The status item's controller, made on first use (nil without a factory).
    NS::Ref<FWAStatusItemController> _statusItemController();
    NS::Ref<FWUserSessionStatus> userSessionStatus() const { return m_userSessionStatus; }
    NS::Ref<FWASoftwareUpdate> softwareUpdate() const { return m_softwareUpdate; }
    // Made for login users only (201, and 500 and above, without the two special accounts at the top).
    NS::Ref<QVSUReminder> softwareUpdateReminder() const { return m_reminder; }
    static bool wantsSoftwareUpdateReminder(quint32 userID);
    void openSoftwareUpdatePreferences();

    // Keeps the network monitor running while MonitorEnabled is on: starts it when it does not run, watches
    // its exit and starts it again 5 s later; without a process to watch it tries again after 5 s.
    void _handleLaunchOfNetworkMonitor();
    void _launchFWMIfEnabled();
    void _registerKqueueEventSourceForPID(qint32 pid);
    void _removeEventSource();
    bool isWatchingMonitor() const { return m_monitorWatch.isWatching(); }
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;
    // The page a Download or Request Support button opens, in the user's language where there is one.
    QString localizedPageURL(const QString& url) const;

private:
    void showStatusItemError();
    void handleDaemonConnectionFailure(const NS::Ref<FWError>& error);
    void runOSVersionAlert(int compatibility);
    void runFailureAlert(const NS::Ref<FWError>& error);
    void scheduleTermination(double delay);
    void scheduleReconnect(double delay);

    Environment m_environment;
    NS::Ref<NS::Timer> m_heartbeat;
    NS::Ref<NS::Timer> m_terminationTimer;
    NS::Ref<NS::Timer> m_reconnectTimer;
    double m_reconnectDelay = ReconnectDelay;
    NS::Ref<FWAAlertRequestController> m_alertRequestController;
    NS::Ref<FWAStatusItemController> m_statusItemController;
    NS::Ref<FWUserSessionStatus> m_userSessionStatus;
    NS::Ref<FWASoftwareUpdate> m_softwareUpdate;
    NS::Ref<QVSUReminder> m_reminder;
    FWAProcessExitWatch m_monitorWatch;
    NS::Ref<NS::Timer> m_monitorRetry;
    bool m_observingMonitorEnabled = false;
    bool m_observing = false;
};
