#pragma once
// The installer program's shell: whether it runs as the installer or the uninstaller, quitting in step with
// the main window (no quitting while it works; after a run, the restart/shut-down question instead), the
// menu titles of the uninstaller build, and the log window. One program built twice; the uninstaller build
// has the bundle identifier "io.quorv.FerrowallUninstaller" and its own bundle name.
//
// The platform's Apple-event filter has no counterpart here: the program takes no scripting requests at all
// on Linux, so there is nothing to let through or refuse.

#include "FWILogWindowController.h"
#include "FWIMainWindowController.h"
#include "FWIMainWindowViews.h"

#include "appkit/Application.h"

#include <QString>
#include <memory>

class FWInstallerAppDelegate final : public NS::ApplicationDelegate {
public:
    struct MenuItemState {
        bool enabled = true;
        QString title;
    };

    FWInstallerAppDelegate(FWIMainWindowController::Hooks hooks, std::function<void()> quit);

    bool isUninstaller() const;
    FWIMainWindowController& mainWindowController() { return *m_mainWindowController; }
    FWILogWindowController& logWindowController() { return *m_logWindowController; }
    // Makes the main window's views and shows the window (once the application has finished launching).
    void loadMainWindow();
    NS::Ref<FWIMainWindowViews> mainWindowViews() const { return m_mainWindowViews; }

    // A menu item's title and whether it is enabled: in the uninstaller a title holding the localized
    // "Ferrowall Installer" shows the bundle's own name there; Quit is enabled only when the window allows it.
    MenuItemState validateMenuItem(const QString& title, bool isTerminateItem, const QString& bundleName) const;
    // The Quit command: the restart/shut-down question after a run, else quitting when the window allows it.
    void terminate();
    bool applicationShouldTerminate() const { return mayTerminate(); }
    std::optional<NS::ApplicationTerminateReply> applicationShouldTerminate(NS::Application*) override
    {
        return mayTerminate() ? NS::ApplicationTerminateReply::Now : NS::ApplicationTerminateReply::Cancel;
    }
    // The installer is its window: closing it (which the window allows only when quitting is allowed) quits.
    std::optional<bool> applicationShouldTerminateAfterLastWindowClosed(NS::Application*) override { return true; }

    bool mayTerminate() const { return m_mainWindowController->mayTerminate(); }
    bool shouldShowShutdownSheet() const { return m_mainWindowController->shouldShowShutdownSheet(); }
    void showShutdownSheet() { m_mainWindowController->showShutdownSheet(); }
    void showLogWindow() { m_logWindowController->showWindow(); }

private:
    std::unique_ptr<FWILogWindowController> m_logWindowController;
    std::unique_ptr<FWIMainWindowController> m_mainWindowController;
    NS::Ref<FWIMainWindowViews> m_mainWindowViews;
    std::function<void()> m_quit;
};
