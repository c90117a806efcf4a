#include "FWMMonitorMain.h"

#include "FWMApplication.h"
#include "FWMLiveDataSource.h"
#include "FWMConnectionsDocument.h"
#include "FWMConnectionsViewList.h"
#include "FWMDocumentController.h"
#include "FWNetworkMonitorAppDelegate.h"

#include "FWDaemonProxy.h"
#include "QVLocalizedString.h"

#include "foundation/Log.h"
#include "foundation/URLCommandChannel.h"
#include "foundation/UserDefaults.h"

int FWMMonitorMain(const FWMMonitorMainOptions& options)
{
    // A second start only hands its command to the monitor that runs already.
    if (!options.urls.isEmpty() && NS::URLCommandChannel::sendToRunningInstance(FWMMonitorBundleIdentifier, options.urls))
        return 0;
    // The kernel connection and the daemon session come first: without them the monitor has nothing to show.
    FWMLiveDataSource::sharedInstance();
    if (options.redirectErrorOutput)
        options.redirectErrorOutput();
    NS::UserDefaults::setDefaultDomainName(FWMMonitorBundleIdentifier);
    QVSetProgramLocalizationTable(QStringLiteral("Monitor"));
    NS::Application::setSharedApplication(NS::make<FWMApplication>());
    auto app = NS::Application::sharedApplication();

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
    if (!urlCommands.listen(FWMMonitorBundleIdentifier, [delegate](const QString& url) { delegate->getURL(url); }))
        NS::Log("monitor: URL commands cannot be received (another monitor runs, or the run directory is unusable)");
    app->finishLaunching();
    delegate->applicationDidFinishLaunching();
    for (const QString& url : options.urls)
        delegate->getURL(url);
    if (delegate->applicationShouldOpenUntitledFile())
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
