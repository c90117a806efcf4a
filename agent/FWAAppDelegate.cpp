#include "FWAAppDelegate.h"

#include "FWAGeographicLocationUpdater.h"
#include "FWALaunchers.h"
#include "FWDaemonProxy.h"
#include "FWKextClient.h"
#include "FWMiscFoundationFunctions.h"
#include "FWSharedNotificationNames.h"
#include "QVLocalizedString.h"
#include "QVNotificationCenter.h"

#include "appkit/Alert.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

#include "FWUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <unistd.h>

NS_DEFINE_CLASS(FWAAppDelegate, 0)

namespace {

void agentLog(const QString& message) { NS::Log("%s: %@", "3.7.1 (4722)", message); }

QString monitorExecutablePath()
{
    const auto bundle = NS::Bundle::bundleWithPath(FWAInstalledMonitorPath());
    return bundle ? bundle->executablePath() : QString();
}

// The earliest started process running the monitor's executable.
std::optional<qint32> runningMonitorProcess()
{
    const QString executable = monitorExecutablePath();
    if (executable.isEmpty())
        return std::nullopt;
    std::optional<qint32> best;
    qint64 bestStart = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPID = false;
        const qint32 pid = entry.toInt(&isPID);
        if (!isPID || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != executable)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The start time is the 22nd field; the name before it is in parentheses and may hold blanks.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const qint64 start = fields.size() > 19 ? fields.at(19).toLongLong() : 0;
        if (!best || start < bestStart) {
            best = pid;
            bestStart = start;
        }
    }
    return best;
}

} // namespace

FWAAppDelegate::FWAAppDelegate(Environment environment) : m_environment(std::move(environment))
{
    auto& e = m_environment;
    if (!e.session)
        e.session = [] { return FWDaemonProxy(); };
    if (!e.connectionError)
        e.connectionError = [] { return FWDaemonConnectionError(); };
    if (!e.reconnect)
        e.reconnect = [] { return FWDaemonProxyReconnect(); };
    if (!e.daemonDidReturn)
        e.daemonDidReturn = [] { FWUserDefaults::sharedInstance()->_daemonUserDefaultsDidChange(nullptr); };
    if (!e.bootTime)
        e.bootTime = [] { return FWBootTime(); };
    if (!e.osCompatibility)
        e.osCompatibility = [] { return FWOSCompatibility(); };
    if (!e.defaults)
        e.defaults = NS::UserDefaults::standardUserDefaults();
    if (!e.userID)
        e.userID = quint32(getuid());
    if (!e.alertEnvironment.session)
        e.alertEnvironment.session = e.session;
    if (!e.alertEnvironment.userID)
        e.alertEnvironment.userID = e.userID;
    if (!e.processExists)
        e.processExists = [](qint32 pid) { return FWKextProcessExists(pid); };
    if (!e.runningMonitorPID)
        e.runningMonitorPID = [] { return runningMonitorProcess(); };
    if (!e.launchMonitor)
        e.launchMonitor = []() -> std::optional<qint32> {
            const QString executable = monitorExecutablePath();
            qint64 pid = 0;
            if (executable.isEmpty() || !QProcess::startDetached(executable, {}, QString(), &pid))
                return std::nullopt;
            return qint32(pid);
        };
    if (!e.startLocationUpdater)
        e.startLocationUpdater = [] { FWAGeographicLocationUpdater::sharedInstance()->setObservesNotifications(true); };
    if (!e.alertEnvironment.startUpdatingGeographicLocation)
        e.alertEnvironment.startUpdatingGeographicLocation = [](const NS::Ref<FWNetworkTrigger>& trigger) {
            FWAGeographicLocationUpdater::sharedInstance()->startUpdatingGeographicLocationOfNetworkTrigger(trigger);
        };
    if (!e.sessionEnvironment.session)
        e.sessionEnvironment.session = e.session;
    if (!e.sessionEnvironment.userID)
        e.sessionEnvironment.userID = e.userID;
    if (!e.sessionEnvironment.terminate)
        e.sessionEnvironment.terminate = e.terminate;
}

FWAAppDelegate::~FWAAppDelegate()
{
    if (m_heartbeat)
        m_heartbeat->invalidate();
    if (m_terminationTimer)
        m_terminationTimer->invalidate();
    if (m_reconnectTimer)
        m_reconnectTimer->invalidate();
    if (m_observing) {
        NS::NotificationCenter::defaultCenter().removeObserver(this);
        QVNotificationCenter::defaultCenter()->removeObserver(this);
    }
    if (m_alertRequestController)
        m_alertRequestController->stop();
    if (m_monitorRetry)
        m_monitorRetry->invalidate();
    if (m_observingMonitorEnabled)
        FWUserDefaults::sharedInstance()->removeObserver(this, FWMonitorEnabled);
}

void FWAAppDelegate::applicationWillFinishLaunching()
{
    m_userSessionStatus = NS::make<FWUserSessionStatus>(m_environment.sessionEnvironment);
    // Opening the session also keys the command-argument codec with the session secret.
    m_environment.session();
    _watchdogTimerEvent();
    m_heartbeat = NS::Timer::timer(HeartbeatInterval, true, [this](NS::Timer&) { _watchdogTimerEvent(); });
    // Common modes: the daemon's watchdog must keep hearing from us during modal alerts and menu tracking.
    NS::RunLoop::current()->addTimer(m_heartbeat, NS::RunLoopCommonModes);
}

void FWAAppDelegate::_watchdogTimerEvent()
{
    if (m_environment.connectionError())
        return;
    if (const auto daemon = m_environment.session())
        daemon->clientIsAlive();
}

bool FWAAppDelegate::wantsSoftwareUpdateReminder(quint32 userID)
{
    return !FWUserIDIsSystemAccount(userID);
}

void FWAAppDelegate::openSoftwareUpdatePreferences()
{
    if (m_environment.openConfigurationURL)
        m_environment.openConfigurationURL(QStringLiteral("open-preferences?id=update"));
    else
        FWOpenConfigurationURL(QStringLiteral("open-preferences?id=update"));
}

NS::Ref<FWAStatusItemController> FWAAppDelegate::_statusItemController()
{
    if (!m_statusItemController && m_environment.makeStatusItemController)
        m_statusItemController = m_environment.makeStatusItemController();
    return m_statusItemController;
}

void FWAAppDelegate::showStatusItemError()
{
    if (m_environment.showStatusItemError)
        m_environment.showStatusItemError(true);
    else if (const auto controller = _statusItemController())
        controller->showStatusItemDueToDaemonConnectionError();
}

void FWAAppDelegate::applicationDidFinishLaunching()
{
    m_softwareUpdate = NS::make<FWASoftwareUpdate>(m_environment.defaults);
    if (m_environment.presenter) {
        m_alertRequestController =
            NS::make<FWAAlertRequestController>(m_environment.presenter, m_environment.alertEnvironment);
    }
    if (!m_observing) {
        m_observing = true;
        NS::NotificationCenter::defaultCenter().addObserver(
            this, FWDaemonConnectionDidDieNotification, nullptr,
            [this](const NS::Notification&) { _daemonConnectionDidDie(); });
        QVNotificationCenter::defaultCenter()->addObserver(
            this, [this](const NS::Notification& n) { _openFWCOnBehalfOfDaemon(n); },
            FWOpenConfigurationOnBehalfOfDaemonNotification);
    }
    const auto error = m_environment.connectionError();
    if (error || !m_environment.session()) {
        showStatusItemError();
        handleDaemonConnectionFailure(error ? error : FWError::errorWithCode(9));
    } else {
        m_environment.defaults->removeObject(DaemonConnectErrorCountKey);
        m_environment.defaults->removeObject(BootTimeKey);
        m_environment.defaults->synchronize();
        _statusItemController();
        _handleLaunchOfNetworkMonitor();
        m_environment.startLocationUpdater();
        if (m_alertRequestController)
            m_alertRequestController->start();
    }
    if (wantsSoftwareUpdateReminder(*m_environment.userID)) {
        QVSUReminder::Delegate reminderDelegate;
        reminderDelegate.localizedApplicationName = [] { return QStringLiteral("Ferrowall"); };
        const std::weak_ptr<FWAAppDelegate> weakSelf = std::static_pointer_cast<FWAAppDelegate>(shared_from_this());
        reminderDelegate.openSoftwareUpdatePreferences = [weakSelf] {
            if (const auto self = weakSelf.lock())
                self->openSoftwareUpdatePreferences();
        };
        m_reminder = NS::make<QVSUReminder>(reminderDelegate, FWSoftwareUpdateDefaultsDomain, m_environment.defaults);
    }
    if (m_userSessionStatus)
        m_userSessionStatus->_appFinishedLaunching();
}

void FWAAppDelegate::handleDaemonConnectionFailure(const NS::Ref<FWError>& error)
{
    const int compatibility = m_environment.osCompatibility();
    if (compatibility != 0) {
        runOSVersionAlert(compatibility);
        return;
    }
    auto& defaults = *m_environment.defaults;
    const qint64 stored = defaults.integerForKey(DaemonConnectErrorCountKey);
    const qint64 count = stored <= 2 ? std::max<qint64>(stored, 0) + 1 : 4;
    defaults.setInteger(count, DaemonConnectErrorCountKey);
    const double boot = m_environment.bootTime();
    const double alertBoot = defaults.doubleForKey(BootTimeKey);
    if (count == 3 || (alertBoot > 0 && alertBoot != boot)) {
        defaults.setDouble(boot, BootTimeKey);
        defaults.synchronize();
        runFailureAlert(error);
        if (m_environment.terminate)
            m_environment.terminate();
        return;
    }
    defaults.synchronize();
    scheduleTermination(count < 3 ? ShortQuitDelay : LongQuitDelay);
}

void FWAAppDelegate::scheduleTermination(double delay)
{
    if (m_terminationTimer)
        m_terminationTimer->invalidate();
    m_terminationTimer = NS::Timer::timer(delay, false, [this](NS::Timer&) {
        if (m_environment.terminate)
            m_environment.terminate();
    });
    NS::RunLoop::current()->addTimer(m_terminationTimer, NS::RunLoopCommonModes);
}

QString FWAAppDelegate::localizedPageURL(const QString& url) const
{
    if (m_environment.preferredLocalization.startsWith(QStringLiteral("de")) && url.endsWith(QStringLiteral(".html")))
        return url.left(url.size() - 5) + QStringLiteral("-de.html");
    return url;
}

void FWAAppDelegate::runOSVersionAlert(int compatibility)
{
    auto alert = NS::make<NS::Alert>();
    alert->setAlertStyle(NS::AlertStyle::Critical);
    alert->setMessageText(QVLocalizedString(QStringLiteral("_osVersionNotSupportedAlertMessageText")));
    alert->setInformativeText(QVLocalizedString(compatibility < 0 ? QStringLiteral("_osVersionTooOldAlertInformativeText")
                                                                  : QStringLiteral("_osVersionTooNewAlertInformativeText")));
    alert->addButtonWithTitle(QVLocalizedString(QStringLiteral("_osVersionNotSupportedAlertQuitButtonTitle")));
    alert->addButtonWithTitle(QVLocalizedString(QStringLiteral("_osVersionNotSupportedAlertDownloadButtonTitle")));
    if (alert->runModal() == 1001 && m_environment.openURL)
        m_environment.openURL(localizedPageURL(m_environment.downloadPageURL));
}

void FWAAppDelegate::runFailureAlert(const NS::Ref<FWError>& error)
{
    qint64 code = error ? error->code() : 9;
    if (code != 7 && code != 8 && code != 9) {
        agentLog(NS::format("could not connect to the daemon (error %ld)", code));
        code = 9;
    }
    QString prefix;
    QStringList buttons;
    enum Button { Quit, Download, Support };
    std::vector<Button> kinds;
    switch (code) {
    case 8:
        prefix = QStringLiteral("_kextVersionMismatchAlert");
        buttons = {QStringLiteral("QuitButtonTitle"), QStringLiteral("RequestSupportButtonTitle")};
        kinds = {Quit, Support};
        break;
    case 7:
        prefix = QStringLiteral("_kextConnectionFailedAlert");
        buttons = {QStringLiteral("QuitButtonTitle"), QStringLiteral("DownloadButtonTitle"),
                   QStringLiteral("RequestSupportButtonTitle")};
        kinds = {Quit, Download, Support};
        break;
    default:
        prefix = QStringLiteral("_daemonConnectAlert");
        buttons = {QStringLiteral("QuitButtonTitle"), QStringLiteral("DownloadButtonTitle")};
        kinds = {Quit, Download};
        break;
    }
    auto alert = NS::make<NS::Alert>();
    alert->setAlertStyle(NS::AlertStyle::Critical);
    alert->setMessageText(QVLocalizedString(prefix + QStringLiteral("MessageText")));
    alert->setInformativeText(QVLocalizedString(prefix + QStringLiteral("InformativeText")));
    for (const QString& button : buttons)
        alert->addButtonWithTitle(QVLocalizedString(prefix + button));
    const qint64 index = alert->runModal() - 1000;
    if (index < 0 || index >= qint64(kinds.size()) || !m_environment.openURL)
        return;
    if (kinds[size_t(index)] == Download)
        m_environment.openURL(localizedPageURL(m_environment.downloadPageURL));
    else if (kinds[size_t(index)] == Support)
        m_environment.openURL(localizedPageURL(m_environment.supportPageURL));
}

void FWAAppDelegate::_daemonConnectionDidDie()
{
    showStatusItemError();
    if (m_alertRequestController)
        m_alertRequestController->daemonConnectionDidDie();
    agentLog(QStringLiteral("waiting for the daemon to come back"));
    m_reconnectDelay = ReconnectDelay;
    scheduleReconnect(m_reconnectDelay);
}

void FWAAppDelegate::scheduleReconnect(double delay)
{
    if (m_reconnectTimer)
        m_reconnectTimer->invalidate();
    m_reconnectTimer = NS::Timer::timer(delay, false, [this](NS::Timer&) { _reconnectToDaemon(); });
    NS::RunLoop::current()->addTimer(m_reconnectTimer, NS::RunLoopCommonModes);
}

void FWAAppDelegate::_reconnectToDaemon()
{
    m_reconnectTimer.reset();
    if (!m_environment.reconnect || !m_environment.reconnect()) {
        m_reconnectDelay = std::min(m_reconnectDelay * 2, MaximumReconnectDelay);
        scheduleReconnect(m_reconnectDelay);
        return;
    }
    agentLog(QStringLiteral("linked to the daemon again"));
    if (m_environment.showStatusItemError)
        m_environment.showStatusItemError(false);
    else if (m_statusItemController)
        m_statusItemController->daemonConnectionDidReturn();
    if (m_environment.daemonDidReturn)
        m_environment.daemonDidReturn();
    if (m_userSessionStatus)
        m_userSessionStatus->daemonDidReturn();
    _watchdogTimerEvent();
    if (m_alertRequestController) {
        m_alertRequestController->start();
        m_alertRequestController->checkForPendingAlertRequests();
    }
}

void FWAAppDelegate::_openFWCOnBehalfOfDaemon(const NS::Notification& notification)
{
    const QString url = notification.userInfo().value(QStringLiteral("url")).toString();
    // Only commands of the configuration app's own scheme are passed on.
    if (!url.startsWith(FWConfigurationURLScheme)) {
        agentLog(NS::format("ignored a request to open %@", url));
        return;
    }
    if (m_environment.openConfigurationURL)
        m_environment.openConfigurationURL(url.mid(FWConfigurationURLScheme.size()));
    else
        FWOpenConfigurationURL(url.mid(FWConfigurationURLScheme.size()));
}

void FWAAppDelegate::_handleLaunchOfNetworkMonitor()
{
    if (!m_environment.monitorEnabled) {
        m_environment.monitorEnabled = [] { return FWUserDefaults::sharedInstance()->boolForKey(FWMonitorEnabled); };
        FWUserDefaults::sharedInstance()->addObserver(this, FWMonitorEnabled);
        m_observingMonitorEnabled = true;
    }
    _launchFWMIfEnabled();
}

void FWAAppDelegate::observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap&, void*)
{
    if (keyPath == FWMonitorEnabled)
        _launchFWMIfEnabled();
}

void FWAAppDelegate::_launchFWMIfEnabled()
{
    if (m_monitorRetry)
        m_monitorRetry->invalidate();
    m_monitorRetry = nullptr;
    if (!m_environment.monitorEnabled || !m_environment.monitorEnabled()) {
        _removeEventSource();
        return;
    }
    std::optional<qint32> pid = m_environment.runningMonitorPID();
    if (!pid)
        pid = m_environment.launchMonitor();
    if (pid && m_environment.processExists(*pid)) {
        _registerKqueueEventSourceForPID(*pid);
        if (isWatchingMonitor())
            return;
    }
    _removeEventSource();
    m_monitorRetry = NS::Timer::timer(MonitorRetryDelay, false, [this](NS::Timer&) { _launchFWMIfEnabled(); });
    NS::RunLoop::current()->addTimer(m_monitorRetry, NS::DefaultRunLoopMode);
}

void FWAAppDelegate::_registerKqueueEventSourceForPID(qint32 pid)
{
    _removeEventSource();
    m_monitorWatch.start(pid, [this] {
        if (!m_environment.monitorEnabled || !m_environment.monitorEnabled())
            return;
        if (m_monitorRetry)
            m_monitorRetry->invalidate();
        m_monitorRetry = NS::Timer::timer(MonitorRetryDelay, false, [this](NS::Timer&) { _launchFWMIfEnabled(); });
        NS::RunLoop::current()->addTimer(m_monitorRetry, NS::DefaultRunLoopMode);
    });
}

void FWAAppDelegate::_removeEventSource() { m_monitorWatch.cancel(); }
