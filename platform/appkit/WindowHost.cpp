#include "appkit/WindowHost.h"

#include "appkit/AccessibilityGate.h"
#include "appkit/Application.h"
#include "appkit/Dragging.h"
#include "appkit/Screen.h"
#include "appkit/TableView.h"
#include "appkit/Toolbar.h"
#include "appkit/ToolbarItem.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>

namespace NS::detail {

WindowHost::WindowHost(Window* window) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_window(window)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setAcceptDrops(true);
    startInputSourceTracking();
    installAccessibilityGate();
}

WindowHost::~WindowHost() = default;

void WindowHost::setGeometryFromWindow(const QRect& rect)
{
    m_updatingGeometry = true;
    setGeometry(rect);
    m_updatingGeometry = false;
}

std::uint64_t WindowHost::modifierFlags(Qt::KeyboardModifiers m)
{
    std::uint64_t flags = 0;
    if (m & Qt::ShiftModifier)
        flags |= EventModifierFlagShift;
    if (m & Qt::ControlModifier)
        flags |= EventModifierFlagCommand;
    if (m & Qt::MetaModifier)
        flags |= EventModifierFlagControl;
    if (m & Qt::AltModifier)
        flags |= EventModifierFlagOption;
    if (m & Qt::KeypadModifier)
        flags |= EventModifierFlagNumericPad;
    return flags;
}

Point WindowHost::basePoint(const QPointF& local) const
{
    return makePoint(local.x(), m_window->frame().size.height - local.y());
}

namespace {

// The tool tip at a point of the window (base space): the toolbar item's there, else the one of the innermost
// view under the point that has one.
QString toolTipAt(Window& window, const Point& base)
{
    View* root = window.frameView();
    const auto toolbar = window.toolbar();
    for (View* view = root ? root->hitTest(base) : nullptr; view; view = view->superview()) {
        if (toolbar && view == toolbar->toolbarView())
            if (const auto item = toolbar->itemAtPoint(view->convertPointFromView(base, nullptr)))
                return item->toolTip();
        // A table's cells have tool tips of their own, which its delegate gives.
        if (auto* table = dynamic_cast<TableView*>(view))
            if (const QString tip = table->toolTipAtPoint(table->convertPointFromView(base, nullptr), nullptr); !tip.isEmpty())
                return tip;
        if (!view->toolTip().isEmpty())
            return view->toolTip();
    }
    return {};
}

} // namespace

void WindowHost::post(const Ref<Event>& event)
{
    if (auto app = Application::sharedApplicationIfExists())
        app->enqueueEvent(event);
}

bool WindowHost::event(QEvent* e)
{
    // Tab and Backtab are keys for the window's key-view loop, not for Qt's focus chain.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    if (e->type() == QEvent::NativeGesture) {
        nativeGestureEvent(static_cast<QNativeGestureEvent*>(e));
        return true;
    }
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QString tip = toolTipAt(*m_window, basePoint(help->pos()));
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, this);
        return true;
    }
    // The window system's activation (the window manager's, or a focus request of assistive software) makes
    // the window key and main, as a click on it does. The window has the window system's focus already: it is
    // not asked for again, or each activation would send a request of its own, and two requests in flight
    // (one window opened as the person clicked another) would go on activating the two windows in turn for
    // ever, the program and the window manager spinning. A window with a sheet keeps the sheet key (it holds
    // the keyboard until it ends): its activation gives the sheet the focus back (a window manager that hands
    // a modal transient's parent's focus to the transient sends the activation back to the sheet, where it
    // ends). Not on the offscreen platform, which activates at once whatever window asks.
    if (e->type() == QEvent::WindowActivate && Application::windowsReachAPerson()) {
        Window* key = m_window;
        while (Ref<Window> sheet = key->attachedSheet())
            key = sheet.get();
        if (key != m_window) {
            key->makeKeyWindow();
            m_window->makeMainWindow();
        } else if (!key->isKeyWindow() && key->canBecomeKeyWindow()) {
            Application::sharedApplication()->setKeyWindow(key);
            key->makeMainWindow();
        }
    }
    return QWidget::event(e);
}

void WindowHost::paintEvent(QPaintEvent*)
{
    QImage image = m_window->renderImage();
    image.setDevicePixelRatio(m_window->backingScaleFactor());
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPointF(0, 0), image);
}

void WindowHost::mouseEvent(QMouseEvent* e, bool down, bool up)
{
    const double now = Clock::uptime();
    const Point location = basePoint(e->position());
    EventType type;
    const Qt::MouseButton button = e->button();
    if (down) {
        const bool sameSpot = std::hypot(e->position().x() - m_lastClickPos.x(), e->position().y() - m_lastClickPos.y()) < 4;
        if (button == m_lastButton && sameSpot && now - m_lastClickTime <= Event::doubleClickInterval())
            ++m_clickCount;
        else
            m_clickCount = 1;
        m_lastClickTime = now;
        m_lastClickPos = e->position();
        m_lastButton = button;
        type = button == Qt::LeftButton ? EventType::LeftMouseDown : button == Qt::RightButton ? EventType::RightMouseDown : EventType::OtherMouseDown;
    } else if (up) {
        type = button == Qt::LeftButton ? EventType::LeftMouseUp : button == Qt::RightButton ? EventType::RightMouseUp : EventType::OtherMouseUp;
    } else if (e->buttons() & Qt::LeftButton) {
        type = EventType::LeftMouseDragged;
    } else if (e->buttons() & Qt::RightButton) {
        type = EventType::RightMouseDragged;
    } else if (e->buttons()) {
        type = EventType::OtherMouseDragged;
    } else {
        type = EventType::MouseMoved;
    }
    Event::Fields f;
    f.type = type;
    f.location = location;
    f.modifierFlags = modifierFlags(e->modifiers());
    f.timestamp = now;
    f.window = std::dynamic_pointer_cast<Window>(m_window->weak_from_this().lock());
    f.clickCount = (down || up) ? m_clickCount : 0;
    f.buttonNumber = button == Qt::RightButton ? 1 : button == Qt::LeftButton || button == Qt::NoButton ? 0 : 2;
    f.pressure = (down || (e->buttons() && !up)) ? 1.0f : 0.0f;
    f.fromHardware = e->spontaneous();
    if (e->spontaneous() && (down || up))
        setWindowSystemOrigin(f, buttonSourceFor(down, button, e->timestamp()));
    const Point screen = m_window->convertPointToScreen(location);
    unsigned buttons = 0;
    if (e->buttons() & Qt::LeftButton)
        buttons |= 1;
    if (e->buttons() & Qt::RightButton)
        buttons |= 2;
    Event::setCurrentInputState(f.modifierFlags, buttons, screen);
    post(Event::make(f));
}

void WindowHost::mousePressEvent(QMouseEvent* e) { mouseEvent(e, true, false); }
void WindowHost::mouseDoubleClickEvent(QMouseEvent* e) { mouseEvent(e, true, false); }
void WindowHost::mouseReleaseEvent(QMouseEvent* e) { mouseEvent(e, false, true); }
void WindowHost::mouseMoveEvent(QMouseEvent* e) { mouseEvent(e, false, false); }

void WindowHost::nativeGestureEvent(QNativeGestureEvent* e)
{
    // The window system's touchpad gestures (X11 delivers pinches through XInput 2.4): a pinch's begin, its
    // steps of scale and its end become magnify events with their phases; a smart zoom, where the window
    // system has one, a smart magnify event.
    auto window = std::dynamic_pointer_cast<Window>(m_window->weak_from_this().lock());
    const Point location = basePoint(e->position());
    const std::uint64_t flags = modifierFlags(e->modifiers());
    switch (e->gestureType()) {
    case Qt::BeginNativeGesture:
        post(Event::gestureEvent(EventType::Magnify, location, flags, Clock::uptime(), window, 0, EventPhase::Began));
        break;
    case Qt::ZoomNativeGesture:
        post(Event::gestureEvent(EventType::Magnify, location, flags, Clock::uptime(), window, e->value(), EventPhase::Changed));
        break;
    case Qt::EndNativeGesture:
        post(Event::gestureEvent(EventType::Magnify, location, flags, Clock::uptime(), window, 0, EventPhase::Ended));
        break;
    case Qt::SmartZoomNativeGesture:
        post(Event::gestureEvent(EventType::SmartMagnify, location, flags, Clock::uptime(), window, 0, EventPhase::None));
        break;
    default:
        break; // rotation, swipes and pans: nothing here answers them
    }
}

void WindowHost::wheelEvent(QWheelEvent* e)
{
    const bool precise = !e->pixelDelta().isNull();
    const QPointF delta = precise ? QPointF(e->pixelDelta()) : QPointF(e->angleDelta()) / 120.0;
    post(Event::scrollWheelEvent(basePoint(e->position()), modifierFlags(e->modifiers()), Clock::uptime(),
                                 std::dynamic_pointer_cast<Window>(m_window->weak_from_this().lock()), delta.x(),
                                 delta.y(), precise));
}

// From the window system: from a person's device only when the source is known to be an input device. An
// event whose source cannot be found out (no tracking on this platform, or no raw event to match) counts as
// made by software.
void setWindowSystemOrigin(Event::Fields& f, const std::optional<InputSource>& source)
{
    f.hasWindowSystemOrigin = true;
    f.sourceState = EventSourceState::Private;
    if (!source)
        return;
    f.sentByClient = source->sentByClient;
    f.sourceDeviceName = source->deviceName;
    f.sourceProcessID = source->processID;
    if (!source->synthesized)
        f.sourceState = EventSourceState::HIDSystem;
}

Ref<Event> buttonEventFromQt(const QMouseEvent& e, const Ref<Window>& window)
{
    const bool down = e.type() != QEvent::MouseButtonRelease;
    const Qt::MouseButton button = e.button();
    Event::Fields f;
    if (button == Qt::LeftButton)
        f.type = down ? EventType::LeftMouseDown : EventType::LeftMouseUp;
    else if (button == Qt::RightButton)
        f.type = down ? EventType::RightMouseDown : EventType::RightMouseUp;
    else
        f.type = down ? EventType::OtherMouseDown : EventType::OtherMouseUp;
    f.modifierFlags = WindowHost::modifierFlags(e.modifiers());
    f.timestamp = Clock::uptime();
    f.window = window;
    f.buttonNumber = button == Qt::RightButton ? 1 : button == Qt::LeftButton ? 0 : 2;
    setWindowSystemOrigin(f, buttonSourceFor(down, button, e.timestamp()));
    return Event::make(f);
}

Ref<Event> keyEventFromQt(const QKeyEvent& e, bool down, const Ref<Window>& window, bool fromWindowSystem)
{
    const bool keypad = e.modifiers() & Qt::KeypadModifier;
    const QtKeyTranslation t = translateQtKey(e.key(), keypad);
    const std::uint64_t flags = WindowHost::modifierFlags(e.modifiers());
    Event::Fields f;
    f.modifierFlags = flags;
    f.timestamp = Clock::uptime();
    f.window = window;
    f.keyCode = t.keyCode;
    f.isARepeat = e.isAutoRepeat();
    if (fromWindowSystem) {
        setWindowSystemOrigin(f, keySourceFor(down, e.nativeScanCode(), e.timestamp()));
        f.fromHardware = f.sourceState == EventSourceState::HIDSystem;
    }
    const bool isModifierKey = e.key() == Qt::Key_Shift || e.key() == Qt::Key_Control || e.key() == Qt::Key_Meta ||
                               e.key() == Qt::Key_Alt || e.key() == Qt::Key_AltGr || e.key() == Qt::Key_CapsLock;
    if (isModifierKey) {
        f.type = EventType::FlagsChanged;
    } else {
        f.type = down ? EventType::KeyDown : EventType::KeyUp;
        if (!t.specialCharacters.isEmpty()) {
            f.characters = f.charactersIgnoringModifiers = t.specialCharacters;
            if (e.key() == Qt::Key_Backtab)
                f.charactersIgnoringModifiers = QString(QChar(TabCharacter));
        } else {
            const QString us = usLayoutCharacterForKeyCode(t.keyCode, flags & EventModifierFlagShift);
            f.charactersIgnoringModifiers = us.isEmpty() ? e.text() : us;
            // With the command key the characters are the plain ones; otherwise what the layout typed.
            f.characters = (flags & EventModifierFlagCommand) || e.text().isEmpty() ? f.charactersIgnoringModifiers : e.text();
        }
    }
    return Event::make(f);
}

void WindowHost::keyEvent(QKeyEvent* e, bool down)
{
    auto window = std::dynamic_pointer_cast<Window>(m_window->weak_from_this().lock());
    auto event = keyEventFromQt(*e, down, window, e->spontaneous());
    Event::setCurrentInputState(event->modifierFlags(), Event::pressedMouseButtons(), Event::mouseLocation());
    post(event);
}

void WindowHost::keyPressEvent(QKeyEvent* e) { keyEvent(e, true); }
void WindowHost::keyReleaseEvent(QKeyEvent* e) { keyEvent(e, false); }

void WindowHost::dragOver(QDropEvent* e)
{
    const unsigned op = windowSystemDragUpdate(m_window, *e->mimeData(), basePoint(e->position()),
                                               operationsFromQt(int(e->possibleActions())), modifierFlags(e->modifiers()));
    if (op == DragOperationNone) {
        e->ignore();
        return;
    }
    const int actions = qtDropActionsFromOperations(op);
    e->setDropAction((actions & e->proposedAction()) ? e->proposedAction()
                     : (actions & Qt::CopyAction)     ? Qt::CopyAction
                     : (actions & Qt::MoveAction)     ? Qt::MoveAction
                                                      : Qt::LinkAction);
    e->accept();
}

void WindowHost::dragEnterEvent(QDragEnterEvent* e)
{
    windowSystemDragExited(m_window); // a new drag, whatever was left of another
    dragOver(e);
    e->accept(); // moves must keep coming, also while no view under the pointer takes the drag
}

void WindowHost::dragMoveEvent(QDragMoveEvent* e) { dragOver(e); }

void WindowHost::dragLeaveEvent(QDragLeaveEvent*) { windowSystemDragExited(m_window); }

void WindowHost::dropEvent(QDropEvent* e)
{
    const unsigned op = windowSystemDragDrop(m_window, *e->mimeData(), basePoint(e->position()),
                                             operationsFromQt(int(e->possibleActions())), modifierFlags(e->modifiers()));
    if (op == DragOperationNone) {
        e->ignore();
        return;
    }
    const int action = qtDropActionsFromOperations(op);
    e->setDropAction(action & Qt::MoveAction ? Qt::MoveAction : action & Qt::LinkAction ? Qt::LinkAction : Qt::CopyAction);
    e->accept();
}

void WindowHost::leaveEvent(QEvent*)
{
    Event::Fields f;
    f.type = EventType::MouseExited;
    f.location = makePoint(-1e6, -1e6);
    f.timestamp = Clock::uptime();
    f.window = std::dynamic_pointer_cast<Window>(m_window->weak_from_this().lock());
    post(Event::make(f));
}

void WindowHost::moveEvent(QMoveEvent*)
{
    if (!m_updatingGeometry && isVisible())
        m_window->frameChangedByWindowSystem(Screen::fromQtGlobal(fromQt(QRectF(geometry()))));
}

void WindowHost::resizeEvent(QResizeEvent*)
{
    if (!m_updatingGeometry && isVisible())
        m_window->frameChangedByWindowSystem(Screen::fromQtGlobal(fromQt(QRectF(geometry()))));
}

void WindowHost::closeEvent(QCloseEvent* e)
{
    // The window system's close button: the window decides.
    e->ignore();
    m_window->performClose(nullptr);
}

} // namespace NS::detail
