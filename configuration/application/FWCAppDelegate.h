#pragma once
// The configuration app's application delegate: the launch road from the daemon session to the first window,
// the termination alert, reopening, its menu commands and the restart into permissive mode; and the shell's
// functions that open the maker's web pages in the user's language.
//
// Launch road: the delegate's init takes the bridge's session (without one the bridge has shown its alert
// and quit the app; nothing further happens) and registers ShowTerminationAlert YES. Before launching
// finishes it makes the one document (read from the daemon), hides Save and Revert while the document
// autosaves and follows AutosaveChanges, makes the document's window controllers, and checks where it was
// started from: a copy in a Trash folder asks whether to quit, any other copy records its bundle path in the
// shared preference ConfigurationAppBundlePath (the agent and the monitor send command URLs there). When
// launching has finished the rules window is shown unless a command URL decided what to show, the welcome
// window 0.1 s later when the bundle's WelcomeWindowVersion is newer than the one last shown, and a file
// handed to the app before then becomes a new rule 0.25 s later.
//
// The windows are built elsewhere: preferences, About and the welcome window reach them through the Hooks
// (unset hooks do nothing); the rules and networks windows and new rules for a process go to the document
// (FWCRulesWindowCommands) unless a hook takes them; command URLs go to the document (FWCCommandURLs). The
// system's services (opening web pages, restarting, the diagnostics report), so that the
// whole road runs without a display in tests. Delays run on the process's clock.

#include "FWCDocument.h"

#include "appkit/Application.h"
#include "appkit/Responder.h"
#include "foundation/Object.h"

#include <QString>
#include <QVariantMap>
#include <functional>

// The maker's web site and the three pages of the shell.
inline const QString FWCWebSiteAddress = QStringLiteral("https://www.quorv.io");
QString FWCFAQPageURL();
QString FWCDownloadPageURL();
QString FWCSupportQuestionURL();
// The address as opened for the localization: with German ("German" or "de") first, every ".html" becomes
// "-de.html".
QString FWCLocalizedWebPageAddress(const QString& address, const QString& preferredLocalization);
// The processor name the support form takes for a uname machine: "PowerPC", "Intel", else unchanged.
QString FWCSupportCPUName(const QString& machine);
// The support question's address with the system's details, percent-escaped as ASCII. A missing value
// (null) is written "(null)", as the platform's formatting renders a missing object; the request is still made.
QString FWCSupportQuestionURLWithDetails(const QString& osVersion, const QString& agentVersion, const QString& cpu);

inline const QString FWCShowTerminationAlertKey = QStringLiteral("ShowTerminationAlert");
inline const QString FWCLastShownWelcomeWindowVersionKey = QStringLiteral("LastShownWelcomeWindowVersion");

namespace NS {
class Menu;
class MenuItem;
} // namespace NS

// The program's start makes it the application's delegate and keeps it while the application runs (the
// application holds its delegate weakly); windows reach the one document through it.
class FWCAppDelegate : public NS::Object, public NS::ActionTarget, public NS::ApplicationDelegate {
    NS_OBJECT(FWCAppDelegate, NS::Object)
public:
    struct Hooks {
        // The session: answers whether the app has one (the bridge; without one it has already quit the app).
        std::function<bool()> openSession;
        // The document, read from the daemon; default: an FWCDocument on the default adapter.
        std::function<NS::Ref<FWCDocument>()> makeDocument;
        // Windows built by the window layer; each gets the one document where it needs it.
        std::function<void(const NS::Ref<FWCDocument>&)> showRulesWindow;
        std::function<void(const NS::Ref<FWCDocument>&)> showNetworksWindow;
        std::function<void()> showPreferencesWindow;
        std::function<void()> showAboutWindow;
        std::function<void()> showWelcomeWindow;
        std::function<void(const NS::Ref<FWCDocument>&, const QString& executablePath)> newRuleForProcessPath;
        // The preferences window on a pane ("general", "monitor", "update", "security", "profileswitching";
        // null: the one last shown); unset, the preferences window is shown.
        std::function<void(const QString& paneIdentifier)> showPreferencesPane;
        // The main menu's Save and Revert items hidden (true) or shown.
        std::function<void(bool hidden)> setSaveMenuItemsHidden;
        // The termination panel: runs modally with the message; answers whether "don't show again" was ticked.
        std::function<bool(const QString& message)> runTerminationPanel;
        // Runs an alert modally: message, informative text, button titles, critical style; answers the index
        // of the button chosen.
        std::function<int(const QString& message, const QString& informative, const QStringList& buttons)> runAlert;
        // The system.
        std::function<void(const QString& url)> openURL;
        std::function<void()> restartComputer;
        std::function<void()> createDiagnosticsReport;
        std::function<void()> terminate;
        // Runs the block after the delay on the main run loop (default: a timer on the process's clock).
        std::function<void(double seconds, std::function<void()>)> after;
        // The bundle: its path, its Info dictionary, the first preferred localization.
        QString bundlePath;
        QVariantMap infoDictionary;
        QString preferredLocalization;
        // Details of the support question ("Unknown", the agent's version, the uname machine).
        std::function<QString()> systemVersion;
        std::function<QString()> agentVersion;
        std::function<QString()> machine;
    };
    // The hooks of the running program (bundle, workspace, alerts, timers, the preferences, About and welcome
    // windows); the rules and networks windows unset.
    static Hooks defaultHooks();

    explicit FWCAppDelegate(Hooks hooks);
    ~FWCAppDelegate() override;

    // Opens the session and registers the delegate's defaults; false: no session (the app is quitting).
    bool init();

    NS::Ref<FWCDocument> document() const { return m_document; }
    bool didFinishLaunching() const { return m_didFinishLaunching; }
    bool showsRulesWhenAppDidFinishLaunching() const { return m_showRulesWhenAppDidFinishLaunching; }

    // --- application delegate --------------------------------------------------------------------------------
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // A file dropped on the app or opened with it; always YES.
    bool openFile(const QString& path);
    // The app was activated again (its icon clicked): the rules window comes to the front; answers NO.
    bool applicationShouldHandleReopen();
    // Closing the last window quits the app, after the termination alert while it is on.
    bool applicationShouldTerminateAfterLastWindowClosed();
    // The application's questions, answered as above.
    std::optional<bool> applicationShouldTerminateAfterLastWindowClosed(NS::Application*) override
    {
        return applicationShouldTerminateAfterLastWindowClosed();
    }
    std::optional<bool> applicationShouldHandleReopen(NS::Application*, bool) override
    {
        return applicationShouldHandleReopen();
    }
    // A URL handed to the running app (the command channel) or given at its start: a command URL of the app's
    // scheme opens a preferences pane ("open-preferences?id=...") or goes to the document (FWCCommandURLs),
    // and then decides what is shown instead of the rules window at launch; anything else is ignored.
    void getURL(const QString& url);

    // --- menu commands ---------------------------------------------------------------------------------------
    void showRulesWindow();
    void showNetworksWindow();
    void showPreferencesWindow();
    void showAboutWindow();
    void showWelcomeWindow();
    void diagnosticsReport();
    void openFAQPage();
    void support();
    void reloadObjectsFromStore();
    void restartInPermissiveMode();

    // The follow-up of a change of AutosaveChanges.
    void autosaveChangesDidChange();

    // The menu commands as actions ("showAboutWindow:", "showPreferencesWindow:", ...), for menu items
    // whose target is the delegate.
    NS::ActionHandler actionHandler(const QString& action) override;
    // The main menu, shown as the menu bar of the app's windows: the application menu (About, Preferences,
    // Quit), File, Edit, Rule, View, Window and Help. The delegate's commands name it as their target; the
    // rules window's commands, the edit commands and the window's own go along the key window's responder
    // chain, which also validates them. Save and Revert are hidden while the document autosaves.
    NS::Ref<NS::Menu> makeMainMenu();

private:
    void updateSaveMenuItemsVisibility();
    void removeWindowItemOfApplicationMenu();
    void openWebPage(const QString& address);
    void after(double seconds, std::function<void()> block);

    Hooks m_hooks;
    NS::Ref<FWCDocument> m_document;
    QString m_filenameToOpen;
    bool m_showRulesWhenAppDidFinishLaunching = false;
    bool m_didFinishLaunching = false;
    bool m_observingAutosave = false;
    NS::Ref<NS::MenuItem> m_saveMenuItem, m_revertMenuItem;
};
