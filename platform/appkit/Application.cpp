#include "appkit/Application.h"

#include "appkit/AppKitHooks.h"
#include "appkit/GlobalEvents.h"
#include "appkit/HelpManager.h"

#include "appkit/Menu.h"
#include "appkit/MenuBar.h"
#include "appkit/Panel.h"
#include "appkit/ProgramIdentity.h"
#include "appkit/QtApplication.h"
#include "appkit/Screen.h"
#include "appkit/Toolbar.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

#include <QApplication>
#include <QCursor>
#include <QHash>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QScreen>
#include <algorithm>
#include <cstdlib>

namespace NS {

NS_DEFINE_CLASS_NAMED(Application, "NSApplication", 0)

namespace {
// Where the window system has the pointer, in screen coordinates.
Point pointerLocation()
{
    const QPoint pos = QCursor::pos();
    return makePoint(pos.x(), Screen::primaryHeight() - pos.y());
}

// Never destroyed: windows and controllers held by statics made before the application are destroyed after
// any static of ours at exit, and still ask for the application then.
Ref<Application>& sharedSlot()
{
    static auto* app = new Ref<Application>();
    return *app;
}

// An application-defined event that only wakes a waiting fetch (stopModal, stop).
constexpr short kWakeSubtype = -32000;

void ensureQtApplication()
{
    if (QCoreApplication::instance())
        return;
    // Each program names itself after its bundle (ProgramIdentity.h): the command-line name is the instance
    // part of its windows' class, read when the first window is made, like the two names set below.
    const ProgramIdentity identity = programIdentity(*Bundle::mainBundle());
    static QByteArray name = identity.executableName.toLocal8Bit();
    static int argc = 1;
    static char* argv[] = {name.data(), nullptr};
    // A web engine view (the configuration app's pages) needs contexts shared from the start.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    new detail::QtApplication(argc, argv);
    QCoreApplication::setApplicationName(identity.applicationName);
    QGuiApplication::setDesktopFileName(identity.desktopFileName);
}

bool isWake(const Ref<Event>& e) { return e->type() == EventType::ApplicationDefined && e->subtype() == kWakeSubtype; }
} // namespace

Ref<Application> NSApp() { return Application::sharedApplication(); }
void NSBeep() { Application::sharedApplication()->beep(); }

Application::Application()
{
    // Controls, menus, nibs and layers reach the view/window core through hooks; a program that links only
    // views and windows must get them too, not only one whose controls' object files install them.
    AppKitHooks::install();
}

Application::~Application()
{
    if (m_pointerPoller)
        m_pointerPoller->invalidate();
    if (m_source)
        m_source->invalidate();
    if (m_displayObserver)
        RunLoop::main()->removeObserver(m_displayObserver);
}

Ref<Application> Application::sharedApplication()
{
    if (!sharedSlot()) {
        ensureQtApplication();
        setSharedApplication(make<Application>());
    }
    return sharedSlot();
}

Ref<Application> Application::sharedApplicationIfExists() { return sharedSlot(); }

bool Application::setSharedApplication(const Ref<Application>& app)
{
    if (sharedSlot() || !app)
        return false;
    ensureQtApplication();
    sharedSlot() = app;
    Application* raw = app.get();
    app->m_source = std::make_shared<RunLoopSource>([raw] { raw->dispatchQueued(); });
    RunLoop::main()->addSource(app->m_source, {RunLoopCommonModes});
    app->m_displayObserver = RunLoop::main()->addObserver(RunLoopActivity::BeforeWaiting, {RunLoopCommonModes},
                                                          [raw](RunLoopActivity) { raw->updateWindows(); });
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        Weak<Application> weak = app;
        auto changed = [weak] {
            if (auto a = weak.lock())
                a->postNotification(ApplicationDidChangeScreenParametersNotification);
        };
        QObject::connect(gui, &QGuiApplication::screenAdded, gui, changed);
        QObject::connect(gui, &QGuiApplication::screenRemoved, gui, changed);
        QObject::connect(gui, &QGuiApplication::primaryScreenChanged, gui, changed);
        app->followWindowSystemFocus();
    }
    return true;
}

bool Application::windowsReachAPerson()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != u"offscreen" && platform != u"minimal";
}

void Application::followWindowSystemFocus()
{
    // The offscreen platform has no other programs: its focus only follows the windows the program shows and
    // hides, so there the application's state stays what the program makes it.
    if (!windowsReachAPerson())
        return;
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    Weak<Application> weak = std::static_pointer_cast<Application>(self());
    QObject::connect(gui, &QGuiApplication::applicationStateChanged, gui, [weak](Qt::ApplicationState state) {
        auto a = weak.lock();
        if (!a)
            return;
        if (state != Qt::ApplicationActive) {
            a->deactivate();
            return;
        }
        // Qt has already moved its focus window: that window becomes key.
        Window* focused = nullptr;
        if (QWindow* focus = QGuiApplication::focusWindow())
            for (Window* w : a->m_windows)
                if (QWidget* host = w->qtWidget(); host && host->windowHandle() == focus)
                    focused = w;
        a->activate(focused, true);
    });
}

void Application::resetSharedApplicationForTesting() { sharedSlot().reset(); }

void Application::setDelegate(Ref<ApplicationDelegate> d)
{
    // `d` is this call's own reference: when it is the only one, nothing keeps the delegate.
    if (d && d.use_count() == 1)
        Exception::raise(InvalidArgumentException,
                         QStringLiteral("setDelegate: nothing keeps the application's delegate; the program must hold it"));
    m_delegate = d;
}

ObjectRef Application::delegateObject() const
{
    auto d = m_delegate.lock();
    return d ? std::dynamic_pointer_cast<Object>(d) : nullptr;
}

void Application::postNotification(const QString& name)
{
    const Notification n(name, static_cast<const Object*>(this));
    NotificationCenter::defaultCenter().post(n);
    auto d = delegate();
    if (!d)
        return;
    if (name == ApplicationWillFinishLaunchingNotification) d->applicationWillFinishLaunching(n);
    else if (name == ApplicationDidFinishLaunchingNotification) d->applicationDidFinishLaunching(n);
    else if (name == ApplicationWillTerminateNotification) d->applicationWillTerminate(n);
    else if (name == ApplicationDidBecomeActiveNotification) d->applicationDidBecomeActive(n);
    else if (name == ApplicationDidResignActiveNotification) d->applicationDidResignActive(n);
    else if (name == ApplicationDidHideNotification) d->applicationDidHide(n);
    else if (name == ApplicationDidUnhideNotification) d->applicationDidUnhide(n);
}

// --- running -------------------------------------------------------------------------------------------------------------

void Application::finishLaunching()
{
    if (m_launched)
        return;
    m_launched = true;
    postNotification(ApplicationWillFinishLaunchingNotification);
    if (m_policy == ApplicationActivationPolicy::Regular)
        activateIgnoringOtherApps(false);
    postNotification(ApplicationDidFinishLaunchingNotification);
}

void Application::run()
{
    auto keep = std::static_pointer_cast<Application>(self());
    finishLaunching();
    m_running = true;
    while (m_running) {
        auto e = nextEventMatchingMask(EventMaskBits::Any, Date::distantFuture(), DefaultRunLoopMode, true);
        if (e)
            sendEvent(e);
    }
}

void Application::stop(const ObjectRef&)
{
    if (!m_modal.empty()) {
        stopModal();
        return;
    }
    m_running = false;
    postEvent(Event::otherEventWithType(EventType::ApplicationDefined, ZeroPoint, 0, Clock::uptime(), nullptr, kWakeSubtype, 0, 0), false);
}

Ref<Event> Application::nextEventMatchingMask(EventMask mask, const Date& until, const QString& mode, bool dequeue)
{
    ++m_fetchDepth;
    struct Depth {
        int& d;
        ~Depth() { --d; }
    } depth{m_fetchDepth};
    if (mode != DefaultRunLoopMode && !RunLoop::commonModes().contains(mode))
        RunLoop::main()->addSource(m_source, {mode});
    for (;;) {
        auto it = std::find_if(m_queue.begin(), m_queue.end(), [&](const Ref<Event>& e) { return (mask & e->mask()) != 0; });
        if (it != m_queue.end()) {
            Ref<Event> e = *it;
            if (dequeue)
                m_queue.erase(it);
            for (auto& [id, observer] : std::vector(m_fetchObservers))
                observer(e, dequeue);
            return e;
        }
        if (Date::now().timeIntervalSinceReferenceDate() >= until.timeIntervalSinceReferenceDate())
            return nullptr;
        if (!RunLoop::current()->runMode(mode, until))
            return nullptr;
    }
}

void Application::discardEventsMatchingMask(EventMask mask, const Ref<Event>&)
{
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(), [&](const Ref<Event>& e) { return (mask & e->mask()) != 0; }),
                  m_queue.end());
}

void Application::postEvent(const Ref<Event>& event, bool atStart)
{
    if (!event)
        return;
    if (atStart)
        m_queue.push_front(event);
    else
        m_queue.push_back(event);
    if (m_source)
        m_source->signal();
}

void Application::enqueueEvent(const Ref<Event>& event) { postEvent(event, false); }

void Application::dispatchQueued()
{
    if (m_fetchDepth > 0)
        return; // a fetch is waiting for these
    auto keep = std::static_pointer_cast<Application>(self());
    while (!m_queue.empty() && m_fetchDepth == 0) {
        Ref<Event> e = m_queue.front();
        m_queue.pop_front();
        for (auto& [id, observer] : std::vector(m_fetchObservers))
            observer(e, true);
        sendEvent(e);
    }
}

Application::ObserverId Application::addEventFetchObserver(std::function<void(const Ref<Event>&, bool)> observer)
{
    m_fetchObservers.emplace_back(m_nextId, std::move(observer));
    return m_nextId++;
}

void Application::removeEventFetchObserver(ObserverId id)
{
    std::erase_if(m_fetchObservers, [&](const auto& p) { return p.first == id; });
}

Application::ObserverId Application::addEventFilter(std::function<bool(const Ref<Event>&)> filter)
{
    m_filters.emplace_back(m_nextId, std::move(filter));
    return m_nextId++;
}

void Application::removeEventFilter(ObserverId id)
{
    std::erase_if(m_filters, [&](const auto& p) { return p.first == id; });
}

Application::ObserverId Application::addLocalMonitorForEventsMatchingMask(EventMask mask, std::function<Ref<Event>(const Ref<Event>&)> handler)
{
    m_monitors.push_back({m_nextId, mask, std::move(handler)});
    return m_nextId++;
}

void Application::removeMonitor(ObserverId id)
{
    std::erase_if(m_monitors, [&](const Monitor& m) { return m.id == id; });
    std::erase_if(m_globalMonitors, [&](const GlobalMonitor& m) { return m.id == id; });
    const bool wantsPointer = std::any_of(m_globalMonitors.begin(), m_globalMonitors.end(),
                                          [](const GlobalMonitor& m) { return m.mask & EventMaskBits::MouseMoved; });
    if (!wantsPointer && m_pointerPoller) {
        m_pointerPoller->invalidate();
        m_pointerPoller.reset();
    }
}

Application::ObserverId Application::addGlobalMonitorForEventsMatchingMask(EventMask mask, std::function<void(const Ref<Event>&)> handler)
{
    m_globalMonitors.push_back({m_nextId, mask, std::move(handler)});
    constexpr EventMask keysAndClicks = EventMaskBits::KeyDown | EventMaskBits::KeyUp | EventMaskBits::LeftMouseDown |
                                        EventMaskBits::LeftMouseUp | EventMaskBits::RightMouseDown |
                                        EventMaskBits::RightMouseUp | eventMaskFromType(EventType::OtherMouseDown) |
                                        eventMaskFromType(EventType::OtherMouseUp);
    if (mask & keysAndClicks)
        detail::startGlobalEventSource([this](const Ref<Event>& e) { deliverGlobalEvent(e); },
                                       [this](Point screen) {
                                           for (auto& w : m_visible)
                                               if (NSMouseInRect(screen, w->frame(), false))
                                                   return true;
                                           return false;
                                       });
    if ((mask & EventMaskBits::MouseMoved) && !m_pointerPoller && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Where the pointer is now is where watching starts: only a move from here on is reported. (Where it
        // was when the application last saw it says nothing about a move now, and a window appearing must not
        // read as the user's activity.)
        m_polledPointer = pointerLocation();
        Weak<Application> weak = std::static_pointer_cast<Application>(self());
        m_pointerPoller = Timer::timer(1.0 / 30, true, [weak](Timer&) {
            if (auto app = weak.lock())
                app->pollPointer();
        });
        RunLoop::main()->addTimer(m_pointerPoller, RunLoopCommonModes);
    }
    return m_nextId++;
}

void Application::deliverGlobalEvent(const Ref<Event>& event)
{
    if (!event)
        return;
    for (const GlobalMonitor& m : std::vector(m_globalMonitors))
        if (m.mask & event->mask())
            m.handler(event);
}

void Application::pollPointer()
{
    const Point screen = pointerLocation();
    if (screen == m_polledPointer)
        return;
    m_polledPointer = screen;
    Event::setCurrentInputState(Event::modifierFlagsNow(), Event::pressedMouseButtons(), screen);
    for (auto& w : m_visible)
        if (NSMouseInRect(screen, w->frame(), false))
            return; // over one of ours: the window reports it
    deliverGlobalEvent(Event::mouseEventWithType(EventType::MouseMoved, screen, Event::modifierFlagsNow(), Clock::uptime(), nullptr, 0, 0));
}

bool Application::isModalEventAllowed(const Ref<Event>& event) const
{
    if (m_modal.empty())
        return true;
    const bool input = event->isMouseEvent() || event->isKeyEvent();
    if (!input)
        return true;
    Window* modal = m_modal.back().window;
    auto w = event->window();
    Window* target = w ? w.get() : m_keyWindow;
    if (!target || target == modal)
        return true;
    for (Window* p = target; p; p = p->sheetParent() ? p->sheetParent() : p->parentWindow())
        if (p == modal)
            return true;
    if (auto* panel = dynamic_cast<Panel*>(target); panel && panel->worksWhenModal())
        return true;
    return false;
}

void Application::sendEvent(const Ref<Event>& incoming)
{
    if (!incoming || isWake(incoming))
        return;
    auto keep = std::static_pointer_cast<Application>(self());
    for (auto& [id, filter] : std::vector(m_filters))
        if (!filter(incoming))
            return;
    Ref<Event> event = incoming;
    for (const Monitor& m : std::vector(m_monitors))
        if (m.mask & event->mask()) {
            event = m.handler(event);
            if (!event)
                return;
        }
    if (!isModalEventAllowed(event)) {
        if (event->type() == EventType::LeftMouseDown || event->type() == EventType::RightMouseDown)
            beep();
        return;
    }
    // Toolbar items show the state the event left behind: they are validated once it has been handled.
    struct ValidateToolbars {
        Application* app;
        ~ValidateToolbars()
        {
            for (const auto& w : std::vector<Ref<Window>>(app->m_visible))
                if (const auto toolbar = w->toolbar())
                    toolbar->validateVisibleItems();
        }
    } validateToolbars{this};
    Ref<Event> previous = m_currentEvent;
    m_currentEvent = event;
    struct Restore {
        Application* app;
        Ref<Event> previous;
        ~Restore() { app->m_currentEvent = previous; }
    } restore{this, previous};

    if (event->isKeyEvent() || event->type() == EventType::FlagsChanged)
        Event::setCurrentInputState(event->modifierFlags(), Event::pressedMouseButtons(), Event::mouseLocation());

    Ref<Window> target;
    if (event->isKeyEvent() || event->type() == EventType::FlagsChanged)
        target = m_keyWindow ? std::dynamic_pointer_cast<Window>(m_keyWindow->weak_from_this().lock()) : nullptr;
    if (!target)
        target = event->window();
    if (event->type() == EventType::KeyDown && (event->modifierFlags() & (EventModifierFlagCommand | EventModifierFlagControl))) {
        if (target && target->performKeyEquivalent(event))
            return;
        if (Ref<Menu> menu = m_mainMenu; menu && menu->performKeyEquivalent(event))
            return;
        if (performStandardKeyEquivalent(event, target))
            return;
    }
    // F10 and Alt with a menu's mnemonic open the key window's menu bar.
    if (event->type() == EventType::KeyDown && target)
        if (auto* bar = dynamic_cast<detail::MenuBar*>(target->menuBarWidget()); bar && bar->openMenuForKey(*event))
            return;
    if (target)
        target->sendEvent(event);
}

bool Application::admitsWindowSystemEvent(const Ref<Event>&) { return true; }

namespace {
// Sends an action along the key window's responder chain, from its first responder; a first responder that
// has left the window's view tree (its chain ends short of the window) hands over to the window.
bool sendToKeyWindowChain(const Ref<Window>& keyWindow, const QString& action)
{
    Ref<Responder> first = keyWindow->firstResponder();
    bool reachesWindow = false;
    int guard = 0;
    for (Ref<Responder> r = first; r && !reachesWindow && guard < 10000; r = r->nextResponder(), ++guard)
        reachesWindow = r == keyWindow;
    if (!reachesWindow)
        first = keyWindow;
    return first->tryToPerform(action, nullptr);
}
} // namespace

bool Application::performStandardKeyEquivalent(const Ref<Event>& event, const Ref<Window>& keyWindow)
{
    // Ctrl is the Command modifier here; the other modifiers make other keys.
    constexpr std::uint64_t others = EventModifierFlagOption | EventModifierFlagControl;
    const std::uint64_t flags = event->modifierFlags();
    if (!keyWindow || !(flags & EventModifierFlagCommand) || (flags & others))
        return false;
    const bool shift = flags & EventModifierFlagShift;
    const QString key = event->charactersIgnoringModifiers().toLower();
    static const QHash<QString, QString> plain = {
        {QStringLiteral("w"), QStringLiteral("performClose:")}, {QStringLiteral("a"), QStringLiteral("selectAll:")},
        {QStringLiteral("c"), QStringLiteral("copy:")},         {QStringLiteral("x"), QStringLiteral("cut:")},
        {QStringLiteral("v"), QStringLiteral("paste:")},        {QStringLiteral("z"), QStringLiteral("undo:")},
    };
    const QString action = shift ? (key == u"z" ? QStringLiteral("redo:") : QString()) : plain.value(key);
    if (action.isEmpty())
        return false;
    if (!sendToKeyWindowChain(keyWindow, action))
        beep();
    return true;
}

// --- actions ----------------------------------------------------------------------------------------------------------------

namespace {
bool answers(const ObjectRef& o, const QString& action)
{
    auto* t = asActionTarget(o);
    return t && t->actionHandler(action);
}
} // namespace

ObjectRef Application::targetForAction(const QString& action) const
{
    auto walk = [&](Window* w) -> ObjectRef {
        if (!w)
            return nullptr;
        int guard = 0;
        for (Ref<Responder> r = w->firstResponder(); r && guard < 10000; r = r->nextResponder(), ++guard)
            if (answers(r, action))
                return r;
        if (auto d = w->delegateObject(); answers(d, action))
            return d;
        return nullptr;
    };
    if (auto t = walk(m_keyWindow))
        return t;
    if (m_mainWindow != m_keyWindow)
        if (auto t = walk(m_mainWindow))
            return t;
    auto me = std::const_pointer_cast<Object>(self());
    if (answers(me, action))
        return me;
    if (auto d = delegateObject(); answers(d, action))
        return d;
    return nullptr;
}

ObjectRef Application::targetForAction(const QString& action, const ObjectRef& target, const ObjectRef&) const
{
    if (target)
        return answers(target, action) ? target : nullptr;
    return targetForAction(action);
}

bool Application::sendAction(const QString& action, const ObjectRef& target, const ObjectRef& sender)
{
    if (action.isEmpty())
        return false;
    ObjectRef t = targetForAction(action, target, sender);
    if (!t)
        return false;
    if (auto handler = asActionTarget(t)->actionHandler(action)) {
        handler(sender);
        return true;
    }
    return false;
}

bool Application::tryToPerform(const QString& action, const ObjectRef& sender)
{
    if (Responder::tryToPerform(action, sender))
        return true;
    if (auto d = delegateObject(); answers(d, action)) {
        asActionTarget(d)->actionHandler(action)(sender);
        return true;
    }
    return false;
}

ActionHandler Application::actionHandler(const QString& action)
{
    if (action == u"terminate:")
        return [this](const ObjectRef& sender) { terminate(sender); };
    if (action == u"hide:")
        return bindAction(this, &Application::hide);
    if (action == u"unhide:")
        return bindAction(this, &Application::unhide);
    if (action == u"stop:")
        return bindAction(this, &Application::stop);
    if (action == u"showHelp:")
        return bindAction(this, &Application::showHelp);
    if (action == u"hideOtherApplications:" || action == u"unhideAllApplications:")
        return [](const ObjectRef&) {};
    return Responder::actionHandler(action);
}

void Application::showHelp(const ObjectRef&)
{
    const Ref<Bundle> bundle = Bundle::mainBundle();
    const QString book = bundle ? bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleHelpBookName")).toString() : QString();
    const QUrl start = HelpManager::sharedHelpManager().urlForBook(book);
    if (start.isValid() && Workspace::sharedWorkspace()->openURL(start))
        return;
    NS::Log("Help is not available for %@", bundle ? bundle->bundlePath() : QStringLiteral("this program"));
    beep();
}

// --- windows --------------------------------------------------------------------------------------------------------------------

void Application::setMainMenu(const Ref<Menu>& menu)
{
    m_mainMenu = menu;
    for (const auto& window : windows())
        if (window->isVisible())
            window->updateMenuBar();
}

std::vector<Ref<Window>> Application::windows() const
{
    std::vector<Ref<Window>> out;
    for (Window* w : m_windows)
        if (auto r = std::dynamic_pointer_cast<Window>(w->weak_from_this().lock()))
            out.push_back(r);
    return out;
}

std::vector<Ref<Window>> Application::orderedWindows() const { return m_visible; }

Ref<Window> Application::windowWithWindowNumber(int number) const
{
    for (auto& w : windows())
        if (w->windowNumber() == number)
            return w;
    return nullptr;
}

Window* Application::modalWindow() const { return m_modal.empty() ? nullptr : m_modal.back().window; }

void Application::registerWindow(Window* window)
{
    if (std::find(m_windows.begin(), m_windows.end(), window) == m_windows.end())
        m_windows.push_back(window);
}

void Application::unregisterWindow(Window* window)
{
    std::erase(m_windows, window);
    if (m_keyWindow == window)
        m_keyWindow = nullptr;
    if (m_mainWindow == window)
        m_mainWindow = nullptr;
    std::erase(m_hiddenWindows, window);
}

void Application::windowOrderedIn(Window* window)
{
    auto ref = std::dynamic_pointer_cast<Window>(window->weak_from_this().lock());
    if (!ref)
        return;
    std::erase(m_visible, ref);
    auto pos = std::find_if(m_visible.begin(), m_visible.end(), [&](const Ref<Window>& w) { return w->level() <= window->level(); });
    m_visible.insert(pos, ref);
}

void Application::windowOrderedOut(Window* window)
{
    auto ref = std::dynamic_pointer_cast<Window>(window->weak_from_this().lock());
    std::erase_if(m_visible, [&](const Ref<Window>& w) { return w.get() == window; });
    if (m_keyWindow == window) {
        Window* next = nullptr;
        if (m_mainWindow && m_mainWindow != window && m_mainWindow->isVisible())
            next = m_mainWindow;
        for (auto it = m_visible.begin(); !next && it != m_visible.end(); ++it)
            if ((*it)->canBecomeKeyWindow())
                next = it->get();
        setKeyWindow(next);
    }
    if (m_mainWindow == window) {
        Window* next = nullptr;
        for (auto it = m_visible.begin(); !next && it != m_visible.end(); ++it)
            if ((*it)->canBecomeMainWindow())
                next = it->get();
        setMainWindow(next);
    }
}

void Application::setKeyWindow(Window* window)
{
    if (window == m_keyWindow)
        return;
    Window* old = m_keyWindow;
    m_keyWindow = window;
    if (old)
        old->resignKeyWindow();
    if (window)
        window->becomeKeyWindow();
}

void Application::setMainWindow(Window* window)
{
    if (window == m_mainWindow)
        return;
    Window* old = m_mainWindow;
    m_mainWindow = window;
    if (old)
        old->resignMainWindow();
    if (window)
        window->becomeMainWindow();
}

void Application::updateWindows()
{
    for (auto& w : std::vector<Ref<Window>>(m_visible))
        if (w->viewsNeedDisplay())
            w->displayIfNeeded();
}

// --- modal sessions ----------------------------------------------------------------------------------------------------------------

ModalResponse Application::runModalForWindow(const Ref<Window>& window)
{
    if (!window)
        return ModalResponseCode::Abort;
    auto keep = std::static_pointer_cast<Application>(self());
    window->makeKeyAndOrderFront(nullptr);
    if (m_modalResponder.runModal)
        if (auto code = m_modalResponder.runModal(*window))
            return *code;
    m_modal.push_back({window.get()});
    const size_t index = m_modal.size() - 1;
    while (!m_modal[index].stopped) {
        auto e = nextEventMatchingMask(EventMaskBits::Any, Date::distantFuture(), ModalPanelRunLoopMode, true);
        if (m_modal[index].stopped)
            break;
        if (!e) {
            m_modal[index].code = ModalResponseCode::Abort; // the loop has nothing left to run
            break;
        }
        sendEvent(e);
    }
    const ModalResponse code = m_modal[index].code;
    m_modal.erase(m_modal.begin() + long(index), m_modal.end());
    return code;
}

void Application::stopModalWithCode(ModalResponse code)
{
    if (m_modal.empty())
        return;
    m_modal.back().stopped = true;
    m_modal.back().code = code;
    postEvent(Event::otherEventWithType(EventType::ApplicationDefined, ZeroPoint, 0, Clock::uptime(), nullptr, kWakeSubtype, 0, 0), false);
}

void Application::stopModal() { stopModalWithCode(ModalResponseCode::Stop); }
void Application::abortModal() { stopModalWithCode(ModalResponseCode::Abort); }

// --- activation, hiding, termination ---------------------------------------------------------------------------------------------------

void Application::activateIgnoringOtherApps(bool) { activate(nullptr, false); }

void Application::activate(Window* focused, bool fromWindowSystem)
{
    if (m_active)
        return;
    auto keep = std::static_pointer_cast<Application>(self());
    postNotification(ApplicationWillBecomeActiveNotification);
    m_active = true;
    Window* const mainBefore = m_mainWindow; // one the program made main meanwhile stays so
    for (Window* w : std::vector(m_hiddenWindows))
        if (!m_hidden)
            w->orderFront(nullptr);
    if (!m_hidden)
        m_hiddenWindows.clear();
    const auto usable = [](const Ref<Window>& w) { return w && w->isVisible() && w->canBecomeKeyWindow(); };
    Ref<Window> key = focused ? std::dynamic_pointer_cast<Window>(focused->weak_from_this().lock()) : nullptr;
    Ref<Window> main = m_mainBeforeResigning.lock();
    if (usable(key)) {
        setKeyWindow(key.get()); // the window system gave it the focus
    } else {
        key = m_keyBeforeResigning.lock();
        // Activated by the program, the window that was key asks the window system for the focus, so that
        // Qt's state and ours stay the same.
        if (!m_keyWindow && usable(key)) {
            if (fromWindowSystem)
                setKeyWindow(key.get());
            else
                key->makeKeyWindow();
        }
    }
    m_keyBeforeResigning.reset();
    m_mainBeforeResigning.reset();
    // The new key window is main when it can be (focus on another window of ours makes it both), else the
    // window that was main, over any that the windows shown again have made main.
    if (usable(key) && key.get() == m_keyWindow && key->canBecomeMainWindow())
        setMainWindow(key.get());
    else if (!mainBefore && main && main->isVisible() && main->canBecomeMainWindow())
        setMainWindow(main.get());
    postNotification(ApplicationDidBecomeActiveNotification);
}

void Application::deactivate()
{
    if (!m_active)
        return;
    auto keep = std::static_pointer_cast<Application>(self());
    postNotification(ApplicationWillResignActiveNotification);
    m_active = false;
    // While another program is active no window of ours is key or main; they are again once we are.
    const auto ref = [](Window* w) { return w ? std::dynamic_pointer_cast<Window>(w->weak_from_this().lock()) : nullptr; };
    m_keyBeforeResigning = ref(m_keyWindow);
    m_mainBeforeResigning = ref(m_mainWindow);
    setKeyWindow(nullptr);
    setMainWindow(nullptr);
    for (auto& w : std::vector<Ref<Window>>(m_visible))
        if (w->hidesOnDeactivate()) {
            m_hiddenWindows.push_back(w.get());
            w->orderOut(nullptr);
        }
    postNotification(ApplicationDidResignActiveNotification);
}

void Application::hide(const ObjectRef&)
{
    if (m_hidden)
        return;
    m_hidden = true;
    for (auto& w : std::vector<Ref<Window>>(m_visible))
        if (w->canHide()) {
            m_hiddenWindows.push_back(w.get());
            w->orderOut(nullptr);
        }
    postNotification(ApplicationDidHideNotification);
    deactivate();
}

void Application::unhideWithoutActivation()
{
    if (!m_hidden)
        return;
    m_hidden = false;
    for (Window* w : std::vector(m_hiddenWindows))
        w->orderFront(nullptr);
    m_hiddenWindows.clear();
    postNotification(ApplicationDidUnhideNotification);
}

void Application::unhide(const ObjectRef&)
{
    unhideWithoutActivation();
    activateIgnoringOtherApps(false);
}

bool Application::setActivationPolicy(ApplicationActivationPolicy policy)
{
    m_policy = policy;
    return true;
}

long Application::requestUserAttention(RequestUserAttentionType)
{
    static long next = 1;
    return m_active ? 0 : next++;
}

void Application::cancelUserAttentionRequest(long) {}

void Application::terminate(const ObjectRef&)
{
    if (m_terminationPending)
        return;
    std::optional<ApplicationTerminateReply> reply;
    if (auto d = delegate())
        reply = d->applicationShouldTerminate(this);
    if (reply == ApplicationTerminateReply::Cancel)
        return;
    if (reply == ApplicationTerminateReply::Later) {
        m_terminationPending = true;
        return;
    }
    m_terminationPending = true;
    replyToApplicationShouldTerminate(true);
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate)
{
    if (!m_terminationPending)
        return;
    m_terminationPending = false;
    if (!shouldTerminate)
        return;
    postNotification(ApplicationWillTerminateNotification);
    m_running = false;
    if (m_terminationHandler) {
        m_terminationHandler();
        return;
    }
    std::exit(0);
}

void Application::lastWindowClosed()
{
    for (auto& w : m_visible)
        if (!w->isSheet())
            return;
    auto d = delegate();
    if (!d)
        return;
    if (d->applicationShouldTerminateAfterLastWindowClosed(this).value_or(false)) {
        Weak<Application> weak = std::static_pointer_cast<Application>(self());
        RunLoop::main()->perform({RunLoopCommonModes}, [weak] {
            if (auto app = weak.lock())
                app->terminate(nullptr);
        });
    }
}

void Application::beep()
{
    ++m_beeps;
    if (QGuiApplication::platformName() != u"offscreen" && qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::beep();
}

} // namespace NS
