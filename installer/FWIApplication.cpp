#include "FWIApplication.h"

#include "FWISystem.h"

FWInstallerAppDelegate::FWInstallerAppDelegate(FWIMainWindowController::Hooks hooks, std::function<void()> quit)
    : m_quit(std::move(quit))
{
    if (!hooks.showLogWindow)
        hooks.showLogWindow = [this] { showLogWindow(); };
    if (!hooks.terminate)
        hooks.terminate = [this] { terminate(); };
    m_mainWindowController = std::make_unique<FWIMainWindowController>(std::move(hooks));
    // The log window follows the log from the main window's reset on.
    m_logWindowController = std::make_unique<FWILogWindowController>();
}

void FWInstallerAppDelegate::loadMainWindow()
{
    if (!m_mainWindowViews)
        m_mainWindowViews = NS::make<FWIMainWindowViews>(m_mainWindowController.get());
    m_mainWindowViews->load();
}

bool FWInstallerAppDelegate::isUninstaller() const { return FWIIsUninstaller(); }

FWInstallerAppDelegate::MenuItemState FWInstallerAppDelegate::validateMenuItem(const QString& title, bool isTerminateItem,
                                                                              const QString& bundleName) const
{
    MenuItemState state;
    state.title = title;
    if (isUninstaller()) {
        const QString installerName = FWILocalizedString(QStringLiteral("Ferrowall Installer"), QStringLiteral("MainMenu"));
        if (!installerName.isEmpty() && title.contains(installerName))
            state.title.replace(installerName, bundleName);
    }
    if (isTerminateItem)
        state.enabled = mayTerminate();
    return state;
}

void FWInstallerAppDelegate::terminate()
{
    if (shouldShowShutdownSheet()) {
        showShutdownSheet();
        return;
    }
    if (mayTerminate() && m_quit)
        m_quit();
}
