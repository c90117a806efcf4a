#pragma once
// The application: one per process (NSApp), running on the main thread's NS::RunLoop (which runs inside
// Qt's event dispatcher). Input from the windows' Qt widgets is queued as NS::Events; nextEventMatchingMask
// takes them from the queue (running the loop in the given mode until one arrives), and sendEvent
// dispatches them to their window. Modal sessions run the loop in the modal-panel mode until stopped.
//
// Tests: make the application (sharedApplication makes a QApplication when none exists, under the
// offscreen platform set by ctest), post synthetic events with postEvent or send them with sendEvent, and
// answer modal sessions and sheets through setModalResponder.

#include "appkit/Event.h"
#include "appkit/Geometry.h"
#include "appkit/Responder.h"

#include <QVariantMap>
#include <deque>
#include <memory>
#include <functional>
#include <optional>
#include <vector>

namespace NS {

class Date;
class Image;
class Menu;
class Notification;
class Timer;
class Window;

enum class ApplicationTerminateReply { Cancel = 0, Now = 1, Later = 2 };
enum class ApplicationActivationPolicy { Regular = 0, Accessory = 1, Prohibited = 2 };
enum class RequestUserAttentionType { Critical = 0, Informational = 10 };

inline const QString ApplicationWillFinishLaunchingNotification = QStringLiteral("NSApplicationWillFinishLaunchingNotification");
inline const QString ApplicationDidFinishLaunchingNotification = QStringLiteral("NSApplicationDidFinishLaunchingNotification");
inline const QString ApplicationWillBecomeActiveNotification = QStringLiteral("NSApplicationWillBecomeActiveNotification");
inline const QString ApplicationDidBecomeActiveNotification = QStringLiteral("NSApplicationDidBecomeActiveNotification");
inline const QString ApplicationWillResignActiveNotification = QStringLiteral("NSApplicationWillResignActiveNotification");
inline const QString ApplicationDidResignActiveNotification = QStringLiteral("NSApplicationDidResignActiveNotification");
inline const QString ApplicationWillTerminateNotification = QStringLiteral("NSApplicationWillTerminateNotification");
inline const QString ApplicationDidHideNotification = QStringLiteral("NSApplicationDidHideNotification");
inline const QString ApplicationDidUnhideNotification = QStringLiteral("NSApplicationDidUnhideNotification");
inline const QString ApplicationDidChangeScreenParametersNotification = QStringLiteral("NSApplicationDidChangeScreenParametersNotification");

class Application;

// The application delegate; std::optional results are optional methods (nullopt: not implemented).
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationWillFinishLaunching(const Notification&) {}
    virtual void applicationDidFinishLaunching(const Notification&) {}
    virtual std::optional<ApplicationTerminateReply> applicationShouldTerminate(Application*) { return std::nullopt; }
    virtual void applicationWillTerminate(const Notification&) {}
    virtual std::optional<bool> applicationShouldTerminateAfterLastWindowClosed(Application*) { return std::nullopt; }
    virtual std::optional<bool> applicationShouldHandleReopen(Application*, bool hasVisibleWindows)
    {
        (void)hasVisibleWindows;
        return std::nullopt;
    }
    virtual void applicationDidBecomeActive(const Notification&) {}
    virtual void applicationDidResignActive(const Notification&) {}
    virtual void applicationDidHide(const Notification&) {}
    virtual void applicationDidUnhide(const Notification&) {}
};

// What a test (or a scripted run) answers instead of a person: for a modal window run, or a sheet begun on a
// window. Answering a code ends the session / sheet with it at once; nullopt lets it run normally.
struct ModalResponder {
    std::function<std::optional<ModalResponse>(Window& window)> runModal;
    std::function<std::optional<ModalResponse>(Window& parent, Window& sheet)> beginSheet;
};

class Application : public Responder {
    NS_OBJECT(Application, Responder)
public:
    Application();
    ~Application() override;

    // The shared application, made on first use (of this class unless one was installed).
    static Ref<Application> sharedApplication();
    static Ref<Application> sharedApplicationIfExists();
    // Whether windows reach a person: a widget application on a display (not the offscreen or minimal
    // platform of a headless start, where a modal alert would wait for ever).
    static bool windowsReachAPerson();
    // Installs the shared application (a subclass); only before one exists. Answers false otherwise.
    static bool setSharedApplication(const Ref<Application>& app);
    // Drops the shared application (tests).
    static void resetSharedApplicationForTesting();

    Ref<ApplicationDelegate> delegate() const { return m_delegate.lock(); }
    // The application holds its delegate weakly, as every delegate is held: the program keeps it for as long
    // as the application runs (its main, as a local that outlives run()). A delegate that nothing else holds
    // would be gone before this returns, leaving the application without answers (closing the last window,
    // reopening, termination): that is refused with NSInvalidArgumentException. Nil clears the delegate.
    void setDelegate(Ref<ApplicationDelegate> d);
    ObjectRef delegateObject() const;

    // --- running ---
    virtual void finishLaunching();
    bool isFinishedLaunching() const { return m_launched; }
    virtual void run(); // until stop()/terminate
    void stop(const ObjectRef& sender);
    bool isRunning() const { return m_running; }
    // The next event matching `mask`, waiting (running the loop in `mode`) until `until`; nil at the date.
    // Every fetched event, also one only peeked (dequeue false), is shown to the fetch observers.
    Ref<Event> nextEventMatchingMask(EventMask mask, const Date& until, const QString& mode, bool dequeue);
    void discardEventsMatchingMask(EventMask mask, const Ref<Event>& beforeEvent);
    void postEvent(const Ref<Event>& event, bool atStart);
    virtual void sendEvent(const Ref<Event>& event);
    // Every key and pointer-button press or release the window system delivers is handed here first, on its
    // way to any window, open menu or widget (and before Qt's accessibility bridge sees it), and dropped when
    // the answer is false (QtApplication.h). The base application takes every event; an application that
    // refuses events in sendEvent refuses the same ones here.
    virtual bool admitsWindowSystemEvent(const Ref<Event>& event);
    // The keys a Linux desktop gives every window, for a Control-key event that neither the key window nor
    // the main menu took: Ctrl+W closes the key window (performClose:), and the standard edit actions go
    // through the key window's responder chain as the Edit menu would send them: Ctrl+A selectAll:,
    // Ctrl+C copy:, Ctrl+X cut:, Ctrl+V paste:, Ctrl+Z undo:, Ctrl+Shift+Z redo:. Nobody to take the
    // action beeps. Answers whether the key was one of them.
    bool performStandardKeyEquivalent(const Ref<Event>& event, const Ref<Window>& keyWindow);
    Ref<Event> currentEvent() const { return m_currentEvent; }
    using ObserverId = std::uint64_t;
    ObserverId addEventFetchObserver(std::function<void(const Ref<Event>& event, bool dequeued)> observer);
    void removeEventFetchObserver(ObserverId id);
    // Filters see each event sendEvent gets before it is dispatched; one answering false drops it.
    ObserverId addEventFilter(std::function<bool(const Ref<Event>&)> filter);
    void removeEventFilter(ObserverId id);
    // Local monitors: the handler answers the event to dispatch (possibly another) or nil to drop it.
    ObserverId addLocalMonitorForEventsMatchingMask(EventMask mask, std::function<Ref<Event>(const Ref<Event>&)> handler);
    void removeMonitor(ObserverId id);
    // Global monitors see events that happen outside the application's windows (pointer moves: the pointer is
    // polled while a monitor for MouseMoved exists; keys and clicks: on X11, from the server's raw input, see
    // GlobalEvents.h); their handlers cannot change or drop them.
    ObserverId addGlobalMonitorForEventsMatchingMask(EventMask mask, std::function<void(const Ref<Event>&)> handler);
    // Hands an event from outside the application to the global monitors (the poller does; tests may).
    void deliverGlobalEvent(const Ref<Event>& event);
    // Events queued by the windows' widgets and not yet fetched.
    size_t pendingEventCount() const { return m_queue.size(); }

    // --- actions ---
    // With a target: sends to it if it answers the action. Without: to the first object that answers in
    // the key window's responder chain, the key window's delegate, the main window's chain and delegate,
    // the application and its delegate. Answers whether someone performed it.
    bool sendAction(const QString& action, const ObjectRef& target, const ObjectRef& sender);
    ObjectRef targetForAction(const QString& action) const;
    ObjectRef targetForAction(const QString& action, const ObjectRef& target, const ObjectRef& sender) const;
    bool tryToPerform(const QString& action, const ObjectRef& sender) override;
    ActionHandler actionHandler(const QString& action) override;

    // --- windows ---
    std::vector<Ref<Window>> windows() const;
    std::vector<Ref<Window>> orderedWindows() const; // visible ones, front to back
    Window* keyWindow() const { return m_keyWindow; }
    Window* mainWindow() const { return m_mainWindow; }
    Ref<Window> windowWithWindowNumber(int number) const;
    Window* modalWindow() const;
    Ref<Menu> mainMenu() const { return m_mainMenu; }
    // Key-downs with Command or Control that the key window's views do not take as key equivalents are
    // offered to the main menu (performKeyEquivalent) before they go to the key window as key events.
    // Windows that show the main menu as their menu bar show the new one.
    void setMainMenu(const Ref<Menu>& menu);
    Ref<Image> applicationIconImage() const { return m_icon; }
    void setApplicationIconImage(const Ref<Image>& image) { m_icon = image; }

    // --- modal sessions ---
    // Makes the window key and front and runs the loop in the modal-panel mode until stopModal /
    // stopModalWithCode / abortModal; answers the code (Stop -1000, Abort -1001 or the given one). Events for
    // other windows are not delivered meanwhile (key and mouse events are dropped).
    ModalResponse runModalForWindow(const Ref<Window>& window);
    void stopModal();
    void stopModalWithCode(ModalResponse code);
    void abortModal();
    void setModalResponder(ModalResponder responder) { m_modalResponder = std::move(responder); }
    const ModalResponder& modalResponder() const { return m_modalResponder; }

    // --- activation, hiding, termination ---
    // Where other programs share the screen (not on the offscreen platform) the window system's focus decides:
    // the application becomes active when one of its windows gets the input focus and resigns when the focus
    // goes to another program (Qt's application state, which follows the focus window under X).
    // Resigning takes the key and main status from their windows (they resign, posting their notifications)
    // and hides the windows that hide on deactivation; becoming active gives it back to the window that has
    // the focus, else to the windows that had it, and shows the hidden windows again.
    bool isActive() const { return m_active; }
    void activateIgnoringOtherApps(bool flag);
    // Called by a view's mouse-down handler in a window whose ordering that view delayed
    // (View::shouldDelayWindowOrderingForEvent): the click acts, and the window is neither made key nor
    // brought forward, nor the application activated.
    void preventWindowOrdering() { m_windowOrderingPrevented = true; }
    // For the window that handles the mouse-down: clears the request before the handler runs, and answers it.
    void beginDelayedWindowOrdering() { m_windowOrderingPrevented = false; }
    bool windowOrderingPrevented() const { return m_windowOrderingPrevented; }
    void deactivate();
    bool isHidden() const { return m_hidden; }
    void hide(const ObjectRef& sender);
    void unhide(const ObjectRef& sender);
    void unhideWithoutActivation();
    ApplicationActivationPolicy activationPolicy() const { return m_policy; }
    bool setActivationPolicy(ApplicationActivationPolicy policy);
    long requestUserAttention(RequestUserAttentionType type);
    void cancelUserAttentionRequest(long request);
    // Asks the delegate; Now (or no answer) posts the will-terminate notification and calls the termination
    // handler (default: quit the process with status 0); Later waits for replyToApplicationShouldTerminate.
    virtual void terminate(const ObjectRef& sender);
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    void setTerminationHandler(std::function<void()> handler) { m_terminationHandler = std::move(handler); }
    // Called when the last window closed: terminates if the delegate asks for it.
    void lastWindowClosed();

    // --- help ---
    // Opens the start page of the main bundle's help book (HelpManager); without a registered book it logs
    // that help is not available and beeps.
    void showHelp(const ObjectRef& sender);

    // --- beep ---
    void beep();
    int beepCount() const { return m_beeps; }
    void resetBeepCount() { m_beeps = 0; }

    // --- back end ---
    void registerWindow(Window* window);
    void unregisterWindow(Window* window);
    void windowOrderedIn(Window* window);
    void windowOrderedOut(Window* window);
    void setKeyWindow(Window* window);
    void setMainWindow(Window* window);
    // Queues an event from a window's widget and wakes the run loop.
    void enqueueEvent(const Ref<Event>& event);
    // Displays every window that needs it (done before the main run loop waits).
    void updateWindows();

private:
    void postNotification(const QString& name);
    // Becomes active; `focused` (may be nil) is the window the window system gave the focus to.
    void activate(Window* focused, bool fromWindowSystem);
    void followWindowSystemFocus();
    void dispatchQueued();
    bool isModalEventAllowed(const Ref<Event>& event) const;
    struct ModalSession {
        Window* window;
        bool stopped = false;
        ModalResponse code = ModalResponseCode::Stop;
    };

    Weak<ApplicationDelegate> m_delegate;
    bool m_launched = false, m_running = false, m_active = false, m_hidden = false;
    ApplicationActivationPolicy m_policy = ApplicationActivationPolicy::Regular;
    std::deque<Ref<Event>> m_queue;
    int m_fetchDepth = 0;
    Ref<Event> m_currentEvent;
    std::vector<std::pair<ObserverId, std::function<void(const Ref<Event>&, bool)>>> m_fetchObservers;
    std::vector<std::pair<ObserverId, std::function<bool(const Ref<Event>&)>>> m_filters;
    struct Monitor {
        ObserverId id;
        EventMask mask;
        std::function<Ref<Event>(const Ref<Event>&)> handler;
    };
    std::vector<Monitor> m_monitors;
    struct GlobalMonitor {
        ObserverId id;
        EventMask mask;
        std::function<void(const Ref<Event>&)> handler;
    };
    std::vector<GlobalMonitor> m_globalMonitors;
    // The pointer as last polled: a poll reports a move only when the pointer left this place.
    Ref<Timer> m_pointerPoller;
    Point m_polledPointer;
    void pollPointer();
    ObserverId m_nextId = 1;
    std::vector<Window*> m_windows;          // every live window, by creation
    std::vector<Ref<Window>> m_visible;      // ordered in, front first; retained while visible
    Window* m_keyWindow = nullptr;
    Window* m_mainWindow = nullptr;
    // The key and main windows when the application last resigned active, to make them so again.
    Weak<Window> m_keyBeforeResigning, m_mainBeforeResigning;
    Ref<Menu> m_mainMenu;
    Ref<Image> m_icon;
    std::vector<ModalSession> m_modal;
    ModalResponder m_modalResponder;
    std::function<void()> m_terminationHandler;
    bool m_terminationPending = false;
    std::vector<Window*> m_hiddenWindows;
    int m_beeps = 0;
    bool m_windowOrderingPrevented = false;
    std::shared_ptr<class RunLoopSource> m_source;
    std::uint64_t m_displayObserver = 0;
};

// The shared application (made on first use).
Ref<Application> NSApp();
// Sounds the system beep; recorded by the application (beepCount) so tests can check it.
void NSBeep();

} // namespace NS
