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
#include "appkit/Button.h"
#include "appkit/ButtonCell.h"
#include "appkit/ProgressIndicator.h"
#include "appkit/Responder.h"
#include "appkit/TextField.h"
#include "appkit/View.h"
#include "appkit/Window.h"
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

// The window's views, kept in step with the controller.
class InstallerWindow : public NS::Responder {
    NS_OBJECT(InstallerWindow, NS::Responder)
public:
    void build(FWInstallerAppDelegate* app)
    {
        m_app = app;
        m_window = NS::make<NS::Window>(NS::Rect{0, 0, 560, 380}, NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable);
        auto content = NS::make<NS::View>(NS::Rect{0, 0, 560, 380});
        m_info = NS::make<NS::TextField>(NS::Rect{30, 150, 500, 180});
        m_info->setEditable(false);
        m_progress = NS::make<NS::ProgressIndicator>(NS::Rect{30, 200, 500, 20});
        m_progress->setIndeterminate(false);
        m_progress->setMaxValue(1.0);
        m_progressText = NS::make<NS::TextField>(NS::Rect{30, 170, 500, 20});
        m_progressText->setEditable(false);
        m_checkbox = NS::make<NS::Button>(NS::Rect{30, 90, 500, 20});
        m_checkbox->setButtonType(NS::ButtonType::Switch);
        m_checkbox->setTitle(FWILocalizedString(QStringLiteral("Also remove the settings")));
        m_continue = NS::make<NS::Button>(NS::Rect{220, 30, 120, 30});
        m_retry = NS::make<NS::Button>(NS::Rect{100, 30, 120, 30});
        m_retry->setTitle(FWILocalizedString(QStringLiteral("Retry")));
        m_decline = NS::make<NS::Button>(NS::Rect{100, 30, 120, 30});
        m_decline->setTitle(FWILocalizedString(QStringLiteral("Decline")));
        for (const auto& button : {m_continue, m_retry, m_decline, m_checkbox})
            button->setTarget(self());
        m_continue->setAction(QStringLiteral("continue:"));
        m_retry->setAction(QStringLiteral("retry:"));
        m_decline->setAction(QStringLiteral("decline:"));
        m_checkbox->setAction(QStringLiteral("checkbox:"));
        for (const auto& view : std::initializer_list<NS::Ref<NS::View>>{m_info, m_progress, m_progressText, m_checkbox, m_continue, m_retry, m_decline})
            content->addSubview(view);
        m_window->setContentView(content);
        m_window->setTitle(app->mainWindowController().windowTitle());
        m_window->center();
        m_window->makeKeyAndOrderFront(nullptr);
        m_timer = NS::Timer::scheduledTimer(0.05, true, [this](NS::Timer&) { refresh(); });
        refresh();
    }

    NS::ActionHandler actionHandler(const QString& action) override
    {
        auto& c = m_app->mainWindowController();
        if (action == QLatin1String("continue:"))
            return [this, &c](const NS::ObjectRef&) { c.continueButtonAction(); refresh(); };
        if (action == QLatin1String("retry:"))
            return [this, &c](const NS::ObjectRef&) { c.retryButtonAction(); refresh(); };
        if (action == QLatin1String("decline:"))
            return [this, &c](const NS::ObjectRef&) { c.declineLicenseAction(); refresh(); };
        if (action == QLatin1String("checkbox:"))
            return [this, &c](const NS::ObjectRef&) { c.setCheckboxState(m_checkbox->state() != NS::ControlStateValueOff); };
        return NS::Responder::actionHandler(action);
    }

    void refresh()
    {
        auto& c = m_app->mainWindowController();
        const bool licence = c.topPage() == FWIMainWindowController::TopPage::License;
        const bool working = c.lowerPage() == FWIMainWindowController::LowerPage::Progress;
        QString info = c.infoString().text;
        if (licence) {
            QFile file(c.licenseFilePath());
            info = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        }
        if (m_app->logWindowController().isVisible())
            info = m_app->logWindowController().text();
        m_info->setStringValue(info);
        m_info->setHidden(working && !licence);
        m_progress->setHidden(!working || licence);
        m_progress->setDoubleValue(c.progress());
        m_progressText->setHidden(!working || licence);
        m_progressText->setStringValue(c.progressString());
        m_checkbox->setHidden(!c.isCheckboxVisible());
        m_continue->setTitle(c.continueButtonTitle());
        m_continue->setEnabled(c.isContinueButtonEnabled());
        m_retry->setHidden(!c.isRetryButtonVisible());
        const FWIButtonRow row = FWIRetryButtonLayout(560, 120, 120, c.isRetryButtonVisible());
        m_continue->setFrame(NS::Rect{{row.continueX, 30}, {row.continueWidth, 30}});
        m_retry->setFrame(NS::Rect{{row.retryX, 30}, {row.retryWidth, 30}});
        m_decline->setHidden(!licence);
    }

private:
    FWInstallerAppDelegate* m_app = nullptr;
    NS::Ref<NS::Window> m_window;
    NS::Ref<NS::TextField> m_info, m_progressText;
    NS::Ref<NS::ProgressIndicator> m_progress;
    NS::Ref<NS::Button> m_checkbox, m_continue, m_retry, m_decline;
    NS::Ref<NS::Timer> m_timer;
};

NS_DEFINE_CLASS(InstallerWindow, 1)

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
    FWInstallerAppDelegate delegate(hooks, [app] { app->terminate(nullptr); });
    delegate.mainWindowController().installer().shell().setDebugMode(dryRun);
    app->finishLaunching();
    auto window = NS::make<InstallerWindow>();
    window->build(&delegate);
    app->run();
    return 0;
}
