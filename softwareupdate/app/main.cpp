// The software-update application: one check per launch, started by a URL command on the command line
// ("x-ferrowall-software-update:check-manually" / "...:check-automatically"); opened by a person with no
// arguments, an interactive check at once; otherwise a background check 3 seconds after launch. It quits when
// the check has ended. A start while it runs hands its URL to the running instance.

#include "FWSUAppDelegate.h"
#include "QVSUDriver.h"
#include "QVSUUpdateManager.h"
#include "QVSUWindowController.h"
#include "QVShell.h"

#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/Log.h"
#include "foundation/URLCommandChannel.h"
#include "foundation/UserDefaults.h"

#include <QProcess>
#include <QStringList>
#include <unistd.h>

namespace {

QUrl infoURL(const QString& key)
{
    auto bundle = NS::Bundle::mainBundle();
    QVariant value = bundle ? bundle->objectForInfoDictionaryKey(key) : QVariant();
    return value.typeId() == QMetaType::QString ? QUrl(value.toString()) : QUrl();
}

void runAlert(const QVSUAlert& alert, std::function<void(int)> done)
{
    auto panel = NS::make<NS::Alert>();
    panel->setMessageText(alert.messageText);
    panel->setInformativeText(alert.informativeText);
    for (const QString& title : alert.buttons)
        panel->addButtonWithTitle(title);
    NS::ModalResponse response = panel->runModal();
    if (done)
        done(int(response));
}

// Reopens the application once this process has ended; values go in the environment only.
void relaunch(const QString& path)
{
    auto bundle = NS::Bundle::bundleWithPath(path);
    QString executable = bundle ? bundle->executablePath() : QString();
    if (executable.isEmpty())
        return;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_RELAUNCH_APP_PATH"), executable);
    env.insert(QStringLiteral("QV_RELAUNCH_PARENT_PID"), QString::number(getpid()));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments({QStringLiteral("-c"),
                          QStringLiteral("while kill -0 \"$QV_RELAUNCH_PARENT_PID\" 2>/dev/null; do /bin/sleep 1; done; "
                                         "exec \"$QV_RELAUNCH_APP_PATH\" -QVApplicationDidRelaunch YES")});
    process.startDetached();
}

} // namespace

int main(int argc, char** argv)
{
    // Started as root by the privileged shell (QVShell.h): nothing else happens in that process.
    if (argc == 2 && QByteArray(argv[1]) == "--root-helper")
        return QVShellRootHelperMain();
    // One instance per user: a later start hands its URL commands to the running one and ends.
    const QString identifier = QStringLiteral("io.quorv.FerrowallSoftwareUpdate");
    QStringList urls;
    for (int i = 1; i < argc; ++i)
        urls << QString::fromLocal8Bit(argv[i]);
    if (NS::URLCommandChannel::sendToRunningInstance(identifier, urls))
        return 0;
    NS::UserDefaults::setDefaultDomainName(QStringLiteral("io.quorv.FerrowallSoftwareUpdate"));
    auto app = NS::Application::sharedApplication();
    app->setActivationPolicy(NS::ApplicationActivationPolicy::Accessory);
    NS::UserDefaults::standardUserDefaults()->registerDefaults({{QStringLiteral("NSDisabledCharacterPaletteMenuItem"), true}});

    QVSUDriverEnvironment env;
    env.runAlert = runAlert;
    env.openURL = [](const QUrl& url) { NS::Workspace::sharedWorkspace()->openURL(url); };
    env.terminateApplication = [app] { app->terminate(nullptr); };
    env.relaunch = relaunch;
    env.makeWindow = [](const NS::Ref<QVSUUpdate>& update, QVSUDriver* driver) {
        auto window = std::make_shared<QVSUWindowController>(update, driver);
        window->loadWindow([](QVSUURLSessionDelegate* delegate) { return QVSUMakeQtURLSession(delegate); });
        return std::shared_ptr<QVSUDriverWindow>(window);
    };
    env.runInstaller = [](const QString& executable, const QStringList& arguments) {
        QProcess process;
        process.start(executable, arguments);
        if (!process.waitForStarted())
            return false;
        process.waitForFinished(-1);
        return true;
    };
    auto manager = NS::make<QVSUUpdateManager>(env);
    QVSUUpdateManager::setShared(manager);

    FWSUAppHooks hooks;
    hooks.terminate = [app] { app->terminate(nullptr); };
    hooks.activate = [app] { app->activateIgnoringOtherApps(true); };
    hooks.becomeRegularApplication = [app] { app->setActivationPolicy(NS::ApplicationActivationPolicy::Regular); };
    hooks.postDistributedNotification = [](const QString& name, const QVariantMap& info) {
        NS::DistributedNotificationCenter::defaultCenter().post(name, QString(), info);
    };
    FWSUAppDelegate delegate(manager, hooks, infoURL(QStringLiteral("SoftwareUpdateFeedURL")),
                             infoURL(QStringLiteral("SoftwareUpdateWebsiteURL")));
    app->finishLaunching();
    NS::URLCommandChannel commands;
    if (!commands.listen(identifier, [&delegate](const QString& url) { delegate.handleURL(url); }))
        NS::Log(QStringLiteral("URL commands of later starts cannot be received"));
    delegate.applicationDidFinishLaunching(argc == 1);
    for (const QString& url : urls)
        delegate.handleURL(url);
    app->run();
    return 0;
}
