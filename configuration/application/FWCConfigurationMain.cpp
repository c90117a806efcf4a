#include "FWCConfigurationMain.h"

#include "FWCApplication.h"
#include "FWCCoreModelSupport.h"
#include "FWCDiagnosticsReport.h"
#include "FWCUserDefaults.h"

#include "FWMiscFoundationFunctions.h"
#include "QVLocalizedString.h"

#include "appkit/Application.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/URLCommandChannel.h"
#include "foundation/UserDefaults.h"

int FWCConfigurationMain(const FWCConfigurationMainOptions& options)
{
    // A second start only hands its commands to the app that runs already.
    if (!options.urls.isEmpty() &&
        NS::URLCommandChannel::sendToRunningInstance(FWCConfigurationBundleIdentifier, options.urls))
        return 0;
    NS::UserDefaults::setDefaultDomainName(FWCConfigurationBundleIdentifier);
    QVSetProgramLocalizationTable(QStringLiteral("Configuration"));
    if (options.redirectErrorOutput)
        options.redirectErrorOutput();
    NS::Application::setSharedApplication(NS::make<FWCApplication>());
    auto app = NS::Application::sharedApplication();
    const auto mainBundle = NS::Bundle::mainBundle();
    NS::Log("%@ version %@ started.",
            mainBundle ? mainBundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString()
                       : QStringLiteral("Ferrowall Configuration"),
            FWBundleVersionDescription(mainBundle ? mainBundle->infoDictionary() : QVariantMap()));
    // The process's shared preferences are the app's before anything asks for them.
    FWCUserDefaults::sharedInstance();

    FWCAppDelegate::Hooks hooks = FWCAppDelegate::defaultHooks();
    if (options.completeHooks)
        options.completeHooks(hooks);
    // The bridge's failure alerts offer the download page, the diagnostics report and the restart.
    FWCCoreModelSupport::Environment bridge = FWCCoreModelSupport::defaultEnvironment();
    bridge.openDownloadPage = [hooks] {
        if (hooks.openURL)
            hooks.openURL(FWCLocalizedWebPageAddress(FWCDownloadPageURL(), hooks.preferredLocalization));
    };
    bridge.createDiagnosticsReport = hooks.createDiagnosticsReport;
    bridge.restartComputer = hooks.restartComputer;
    hooks.openSession = [bridge] {
        const auto support = FWCCoreModelSupport::makeSharedInstance(bridge);
        return !support || support->isRunning();
    };

    auto delegate = NS::make<FWCAppDelegate>(hooks);
    // Without a session the bridge has told the application to quit; a program that keeps the application
    // running after that (a termination handler) ends here.
    if (!delegate->init())
        return 1;
    // The application holds its delegate weakly: `delegate` keeps it until run() has returned.
    app->setDelegate(delegate);
    app->setMainMenu(delegate->makeMainMenu());
    delegate->applicationWillFinishLaunching();
    NS::URLCommandChannel urlCommands;
    if (!urlCommands.listen(FWCConfigurationBundleIdentifier, [delegate](const QString& url) { delegate->getURL(url); }))
        NS::Log("configuration: URL commands cannot be received (another copy runs, or the run directory is unusable)");
    for (const QString& url : options.urls)
        delegate->getURL(url);
    for (const QString& file : options.files)
        delegate->openFile(file);
    app->finishLaunching();
    delegate->applicationDidFinishLaunching();
    // Scripts that start the app wait for this line.
    NS::Log("%s", "Configuration launched with a session of the daemon.");
    app->run();
    return 0;
}
