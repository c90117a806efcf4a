// The installer and the uninstaller (one program built twice). Standard error goes to
// ~/Library/Logs/<bundle name>.log, made anew at each start; the window leads through greeting, licence,
// progress and result, and "Open Log" shows the installer log.
//
// Options for trying it out: "--dry-run" puts the shell in debug mode (commands are logged, nothing runs).

#include "FWIApplication.h"
#include "FWILog.h"
#include "FWISystem.h"
#include "QVShell.h"

#include "appkit/Application.h"
#include "foundation/Bundle.h"
#include "foundation/Paths.h"
#include "foundation/Timer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Standard error into the program's own log file; when it cannot be opened, standard error stays.
void redirectStandardError()
{
    auto bundle = NS::Bundle::mainBundle();
    QString name = bundle ? bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString() : QString();
    if (name.isEmpty())
        name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString folder = NS::Paths::homeDirectory() + QStringLiteral("/Library/Logs");
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name + QStringLiteral(".log"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}


} // namespace

int main(int argc, char** argv)
{
    // Started as root by the shell (QVShell.h): nothing else happens in that process.
    if (argc == 2 && QByteArray(argv[1]) == "--root-helper")
        return QVShellRootHelperMain();
    auto app = NS::Application::sharedApplication();
    redirectStandardError();
    bool dryRun = false;
    for (int i = 1; i < argc; ++i)
        dryRun = dryRun || QByteArray(argv[i]) == "--dry-run";

    FWIMainWindowController::Hooks hooks;
    hooks.requestUserAttention = [app] { app->requestUserAttention(NS::RequestUserAttentionType::Critical); };
    hooks.after = [](double seconds, std::function<void()> block) {
        NS::Timer::scheduledTimer(seconds, false, [block](NS::Timer&) { block(); });
    };
    auto delegate = std::make_shared<FWInstallerAppDelegate>(hooks, [app] { app->terminate(nullptr); });
    app->setDelegate(delegate);
    delegate->mainWindowController().installer().shell().setDebugMode(dryRun);
    app->finishLaunching();
    delegate->loadMainWindow();
    app->run();
    return 0;
}
