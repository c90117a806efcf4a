#include "FWAAgentMain.h"

#include "FWAAppDelegate.h"
#include "FWALaunchers.h"
#include "FWAArtwork.h"
#include "FWALogFile.h"
#include "FWAStatusItemController.h"
#include "FWAWindowPresenter.h"
#include "FWHUninstallationObserver.h"

#include "FWApplication.h"
#include "FWDaemonProxy.h"
#include "FWKextClient.h"
#include "FWLoginSessionFeed.h"
#include "FWLogindConsoleUserSource.h"
#include "FWMiscFoundationFunctions.h"
#include "QVLocalizedString.h"

#include "appkit/Workspace.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

#include <QUrl>

#include <unistd.h>

namespace {

QString infoString(const QString& key)
{
    const auto bundle = NS::Bundle::mainBundle();
    const QVariant value = bundle ? bundle->objectForInfoDictionaryKey(key) : QVariant();
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

int FWAAgentMain(const FWAAgentMainOptions& options)
{
    // The kernel extension and the daemon know the agent by its client type.
    FWSetClientType(37004);
    if (options.logToFile)
        FWRedirectStandardErrorToLogFile(FWUserDomainMask);
    NS::UserDefaults::setDefaultDomainName(QStringLiteral("io.quorv.FerrowallUIAgent"));
    QVSetProgramLocalizationTable(QStringLiteral("Agent"));
    // Our application class first: it keeps synthesised keys away from the alert while GUI scripting is off.
    NS::Application::setSharedApplication(NS::make<FWApplication>());
    auto app = NS::Application::sharedApplication();
    app->setActivationPolicy(NS::ApplicationActivationPolicy::Accessory);
    FWARegisterArtwork();
    // "3.7.1 (4722)": the release a reader can look up and its build; an unreadable version says why.
    const auto mainBundle = NS::Bundle::mainBundle();
    NS::Log("%@ version %@ started.", infoString(QStringLiteral("CFBundleName")),
            FWBundleVersionDescription(mainBundle ? mainBundle->infoDictionary() : QVariantMap()));

    FWAAppDelegate::Environment e;
    e.terminate = [app] { app->terminate(nullptr); };
    e.openURL = [](const QString& url) { NS::Workspace::sharedWorkspace()->openURL(QUrl(url)); };
    e.downloadPageURL = infoString(QStringLiteral("FWADownloadPageURL"));
    e.supportPageURL = infoString(QStringLiteral("FWASupportPageURL"));
    e.preferredLocalization = QVPreferredLocalization();
    const auto notifications = NS::make<FWAUserNotificationCenter>(FWADesktopNotificationSink());
    FWAConnectionAlertEnvironment alertWindowEnvironment;
    alertWindowEnvironment.speech = FWAEspeakSpeechSystem();
    e.presenter = options.makePresenter ? options.makePresenter(app, notifications)
                                        : std::make_shared<FWAWindowPresenter>(app, notifications, alertWindowEnvironment);
    e.alertEnvironment.softwareUpdateApplicationPath = FWAInstalledSoftwareUpdatePath();
    // Fast user switching: logind tells who holds the console; the session status reports it to the daemon.
    const auto consoleUsers = FWLogindConsoleUserSource::connectToSystemBus();
    if (!consoleUsers)
        NS::Log("%s: %@", "3.7.1 (4722)",
                QStringLiteral("No login manager (logind) on the system bus: the session counts as active"));
    FWLoginSessionFeed loginSession(consoleUsers, quint32(::getuid()));
    e.sessionEnvironment.consoleUserID = [&loginSession] { return loginSession.consoleUserID(); };
    e.makeStatusItemController = [] { return FWAStatusItemController::makeForAgent(); };
    auto delegate = NS::make<FWAAppDelegate>(e);
    delegate->applicationWillFinishLaunching();
    loginSession.start(
        [delegate] {
            if (const auto status = delegate->userSessionStatus())
                status->_sessionDidBecomeActiveNotification();
        },
        [delegate] {
            if (const auto status = delegate->userSessionStatus())
                status->_sessionDidResignActiveNotification();
        });
    app->finishLaunching();
    delegate->applicationDidFinishLaunching();
    if (const auto windows = std::dynamic_pointer_cast<FWAWindowPresenter>(e.presenter))
        windows->setCheckForPendingAlertRequests([delegate] {
            if (const auto dispatch = delegate->alertRequestController())
                dispatch->checkForPendingAlertRequests();
        });
    // Moving the configuration app to the Trash offers to remove the whole product.
    const auto trashWatch = std::make_shared<FWHUninstallationObserver>();
    trashWatch->startObserving();
    // Scripts that start the agent wait for this line before they run a program whose connections it must ask
    // about: until then the daemon has nobody to ask.
    const bool connected = !FWDaemonConnectionError() && FWDaemonProxy();
    NS::Log("%s", connected ? "Launched with a session of the daemon." : "Launched without a session of the daemon.");
    if (options.didFinishLaunching)
        options.didFinishLaunching(connected);
    if (options.didLaunchDelegate)
        options.didLaunchDelegate(delegate);
    app->run();
    trashWatch->stopObserving();
    loginSession.stop();
    return 0;
}
