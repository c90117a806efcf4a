#pragma once
// The monitor program's application delegate. The monitor runs while the shared preference MonitorEnabled is
// on; switched off, it closes the live window, empties the live model and quits as soon as no snapshot
// document is open and no capture runs (checked 5 seconds after launch, after each URL command, when a
// capture starts or stops and when the switch turns off). It also owns the feed of the agent's status item,
// the global hot key that shows and hides the live window, the "x-ferrowall-monitor:" URL command and the
// hover display that the agent's status item asks for.
//
// Started by a person while the switch is off (no URL command, never switched on in this run), the monitor
// does not quit silently: an alert says why and offers the preferences pane where the switch is; chosen, the
// monitor waits for the switch (turned on, it shows the live window) and quits later when it stays off.
//
// The windows are not part of this class: the documents (the live connections window and snapshot
// documents) are reached through FWMDocumentsInterface, which the program fills once the document
// controller exists; until then there is no live window, no document is open and the open panel is not
// offered. Everything runs on the main thread.

#include "appkit/Responder.h"
#include "foundation/Object.h"

#include "QVHotKey.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class FWMStatusItemController;
namespace NS {
class Menu;
class MenuItem;
class Screen;
class Timer;
} // namespace NS

inline const QString FWMActivationHotKeyIdentifier = QStringLiteral("FWMActivationHotKey");

// What the delegate asks of the monitor's documents. Unset operations mean: no such window.
struct FWMDocumentsInterface {
    std::function<bool()> liveViewDocumentExists;
    // Opens the live document when needed; `display`: and shows its window.
    std::function<void(bool display)> openLiveViewDocument;
    std::function<void()> closeLiveViewDocument;
    std::function<bool()> liveViewWindowIsVisible;
    // Whether the key window's controller's document is the live document.
    std::function<bool()> liveViewDocumentIsKey;
    std::function<void()> showInspectorIfAlreadyVisible;
    std::function<void(const NS::Ref<NS::Screen>& screen, bool closeWindowAtEnd)> beginHoverMode;
    std::function<void()> endHoverMode;
    // Whether any document (live or snapshot) is open.
    std::function<bool()> hasOpenDocuments;
    // The open panel for snapshot files.
    std::function<void()> openDocument;
};

class FWNetworkMonitorAppDelegate : public NS::Object, public NS::ActionTarget, public QVHotKeyResponder {
    NS_OBJECT(FWNetworkMonitorAppDelegate, NS::Object)
public:
    struct Environment {
        FWMDocumentsInterface documents;
        // The shared preferences held by the daemon (FWUserDefaults by default).
        std::function<bool(const QString& key)> sharedBool;
        // Whether the desktop restores the session's windows at the next login; nullopt when it does not say.
        std::function<std::optional<bool>()> logoutSavesState;
        // The application's side: quit, hide, unhide and activate.
        std::function<void()> terminate;
        std::function<void()> hide;
        std::function<void()> unhideAndActivate;
        std::function<bool()> isActive;
        // Makes the status-item feed (FWMStatusItemController::defaultEnvironment() with this delegate's
        // window requests by default); nil makes none.
        std::function<NS::Ref<FWMStatusItemController>(FWNetworkMonitorAppDelegate* delegate)> makeStatusItemController;
        // Says why a monitor started by a person does not run (an alert offering the preferences pane by
        // default); true when the user went to the preferences, so the monitor waits for the switch. Unset:
        // the monitor quits without a word.
        std::function<bool()> tellWhyTheMonitorIsOff;
        // Registers the hot key (QVHotKeyCenter by default).
        std::function<void(FWNetworkMonitorAppDelegate* delegate)> registerHotKey;
    };
    // The program's environment: the shared preferences, the application object, the hot-key center.
    static Environment defaultEnvironment();
    // The alert of a monitor started while it is switched off; true when the user chose the preferences.
    static bool tellWhyTheMonitorIsOff();

    explicit FWNetworkMonitorAppDelegate(Environment environment = defaultEnvironment());
    ~FWNetworkMonitorAppDelegate() override;

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    bool applicationShouldOpenUntitledFile();
    bool applicationShouldHandleReopen();
    void applicationWillTerminate();

    void hotKeyDown(QVHotKey* hotKey) override;
    // The "x-ferrowall-monitor:" URL command.
    void getURL(const QString& url);
    // Launched by a person, with no command (nothing on this desktop launches the monitor at login): its live
    // window shows, or, while the monitor is switched off, the reason at once (the check otherwise comes 5
    // seconds after launch, for a start that brings its command later).
    void launchedWithoutCommand();
    void beginLiveViewDocumentHoverOnScreen(const NS::Ref<NS::Screen>& screen);
    void endLiveViewDocumentHover();
    void terminateIfPossible();
    // The memory-statistics command: logs the model's object allocation statistics.
    void printMemoryStatistics(const NS::ObjectRef& sender);
    // The program's main menu: under the application's name Preferences, the memory-statistics command and
    // Quit; File (show the live window, open, make and save snapshots, close), Edit (copy, delete, select and
    // deselect all the list's lines, find) and View (the inspector, the traffic graph). The window's commands
    // go along the key window's responder chain; those that need no window come here.
    NS::Ref<NS::Menu> makeMainMenu();
    // Opens the configuration app at its monitor preferences pane.
    void preferencesAction(const NS::ObjectRef& sender);
    const NS::Ref<NS::MenuItem>& printMemoryStatisticsMenuItem() const { return m_printMemoryStatisticsMenuItem; }
    NS::ActionHandler actionHandler(const QString& action) override;
    // The document controller's live document appeared or went (the live-window-open preference follows).
    void liveViewDocumentDidChange();
    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;

    bool monitorIsEnabled() const { return m_monitorIsEnabled; }
    const NS::Ref<FWMStatusItemController>& statusItemController() const { return m_statusItemController; }

    // The monitor's own preference: the live window was open at the end of the last run.
    static inline const QString kLiveConnectionsWindowIsOpen = QStringLiteral("LiveConnectionsWindowIsOpen");
    static constexpr double kTerminationCheckDelay = 5.0;
    // How long a monitor that sent the user to the preferences waits for the switch.
    static constexpr double kWaitForSwitchDelay = 600.0;
    static constexpr uint32_t kURLCommandWindowSeconds = 60;

private:
    void scheduleTerminationCheck(double delay = kTerminationCheckDelay);
    bool shared(const QString& key) const { return m_environment.sharedBool && m_environment.sharedBool(key); }

    Environment m_environment;
    NS::Ref<FWMStatusItemController> m_statusItemController;
    bool m_monitorIsEnabled = false;
    bool m_observing = false;
    bool m_wasEnabled = false;       // the switch was on at some time in this run
    bool m_receivedCommand = false;  // a URL command came (started for it alone, the monitor quits quietly)
    bool m_toldWhyOff = false;
    NS::Ref<NS::MenuItem> m_printMemoryStatisticsMenuItem;
};
