#include "FWMMonitorMain.h"

#include "FWMApplication.h"
#include "FWMLiveDataSource.h"
#include "FWNetworkMonitorAppDelegate.h"

#include "FWDaemonProxy.h"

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
    NS::Application::setSharedApplication(NS::make<FWMApplication>());
    auto app = NS::Application::sharedApplication();

    // The windows of the monitor are not built yet: the documents interface stays empty (no live window,
    // no open documents, no open panel). The document controller fills it when it exists.
    auto delegate = NS::make<FWNetworkMonitorAppDelegate>();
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
    app->run();
    delegate->applicationWillTerminate();
    return 0;
}
