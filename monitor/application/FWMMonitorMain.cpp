#include "FWMMonitorMain.h"

#include "FWMApplication.h"
#include "FWMLiveDataSource.h"
#include "FWMConnectionsDocument.h"
#include "FWMConnectionsViewList.h"
#include "FWMDocumentController.h"
#include "FWNetworkMonitorAppDelegate.h"

#include "FWDaemonProxy.h"
#include "QVLocalizedString.h"

#include "appkit/Alert.h"
#include "foundation/Log.h"
#include "foundation/URLCommandChannel.h"
#include "foundation/UserDefaults.h"

void FWMTellTheDaemonCannotBeReached()
{
    // Headless (a service's start, tests) the log line says it: an alert there would hold the program.
    if (!NS::Application::windowsReachAPerson())
        return;
    auto alert = NS::make<NS::Alert>();
    alert->setAlertStyle(NS::AlertStyle::Critical);
    alert->setMessageText(QVLocalizedString(QStringLiteral("Ferrowall Network Monitor cannot reach the Ferrowall daemon")));
    // clang-format off
    alert->setInformativeText(QVLocalizedString(QStringLiteral("The monitor shows what the daemon and the network filter report. The daemon (fwd) does not run or does not answer; start Ferrowall's services and open the monitor again.")));
    // clang-format on
    alert->addButtonWithTitle(QVLocalizedString(QStringLiteral("Quit")));
    alert->runModal();
}

int FWMMonitorMain(const FWMMonitorMainOptions& options)
{
    // A second start only hands its command to the monitor that runs already.
    if (!options.urls.isEmpty() && NS::URLCommandChannel::sendToRunningInstance(FWMMonitorBundleIdentifier, options.urls))
        return 0;
    // A second start without a command shows the running monitor's live window, as opening it again does.
    if (options.urls.isEmpty() && NS::URLCommandChannel::sendToRunningInstance(FWMMonitorBundleIdentifier, {FWMReopenURL}))
        return 0;
    // The kernel connection and the daemon session come first: without them the monitor has nothing to show.
    const bool linked = FWMLiveDataSource::openSharedInstance();
    if (options.redirectErrorOutput)
        options.redirectErrorOutput();
    NS::UserDefaults::setDefaultDomainName(FWMMonitorBundleIdentifier);
    QVSetProgramLocalizationTable(QStringLiteral("Monitor"));
    NS::Application::setSharedApplication(NS::make<FWMApplication>());
    auto app = NS::Application::sharedApplication();
    if (!linked) {
        FWMTellTheDaemonCannotBeReached();
        return 1;
    }

    // The documents: the live connections window and snapshot documents, each window listing its
    // connections in a connections view.
    FWMConnectionsViewList::installAsDefault();
    auto documents = FWMDocumentController::create();
    auto environment = FWNetworkMonitorAppDelegate::defaultEnvironment();
    environment.documents = FWMDocumentsInterfaceOf(documents);
    auto delegate = NS::make<FWNetworkMonitorAppDelegate>(std::move(environment));
    documents->setLiveViewDocumentObserver([weak = NS::Weak<FWNetworkMonitorAppDelegate>(delegate)] {
        if (auto d = weak.lock())
            d->liveViewDocumentDidChange();
    });
    FWMConnectionsDocument::setDocumentDidEndHandler([weak = NS::Weak<FWNetworkMonitorAppDelegate>(delegate)] {
        if (auto d = weak.lock())
            d->terminateIfPossible();
    });
    app->setMainMenu(delegate->makeMainMenu());
    delegate->applicationWillFinishLaunching();
    NS::URLCommandChannel urlCommands;
    const auto handleURL = [delegate](const QString& url) {
        if (url == FWMReopenURL)
            delegate->applicationShouldHandleReopen();
        else
            delegate->getURL(url);
    };
    if (!urlCommands.listen(FWMMonitorBundleIdentifier, handleURL))
        NS::Log("monitor: URL commands cannot be received (another monitor runs, or the run directory is unusable)");
    app->finishLaunching();
    delegate->applicationDidFinishLaunching();
    for (const QString& url : options.urls)
        delegate->getURL(url);
    if (options.urls.isEmpty())
        delegate->launchedWithoutCommand();
    else if (delegate->applicationShouldOpenUntitledFile())
        delegate->applicationShouldHandleReopen();
    // Scripts that start the monitor wait for this line.
    NS::Log("%s", "Monitor launched with a session of the daemon.");
    if (options.didFinishLaunching)
        options.didFinishLaunching(*documents);
    app->run();
    delegate->applicationWillTerminate();
    FWMConnectionsDocument::setDocumentDidEndHandler(nullptr);
    if (options.willEnd)
        options.willEnd();
    return 0;
}
