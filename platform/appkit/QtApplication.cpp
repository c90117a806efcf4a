#include "appkit/QtApplication.h"

#include "appkit/Application.h"
#include "appkit/InputSource.h"
#include "appkit/Window.h"
#include "appkit/WindowHost.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace NS::detail {

QtApplication::QtApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // From the start: the source of a press is found only when its raw event was read.
    startInputSourceTracking();
}

namespace {

// The NS window an event goes to, when it goes to one of ours (its widget, or a widget inside it).
Ref<Window> windowOf(QObject* receiver)
{
    auto* widget = qobject_cast<QWidget*>(receiver);
    auto* host = widget ? dynamic_cast<WindowHost*>(widget->window()) : nullptr;
    return host ? std::dynamic_pointer_cast<Window>(host->nsWindow()->weak_from_this().lock()) : nullptr;
}

} // namespace

bool QtApplication::admits(QObject* receiver, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool key = type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
    const bool button = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                        type == QEvent::MouseButtonDblClick;
    if (!key && !button)
        return true;
    if (type == QEvent::ShortcutOverride) {
        // Asked by Qt before the window system's key press it precedes (which carries the server's key
        // code); the question Qt asks for a key made inside the program carries none and is not judged.
        if (static_cast<QKeyEvent*>(event)->nativeScanCode() == 0)
            return true;
    } else if (!event->spontaneous()) {
        return true; // made inside the program (or a copy the accessibility bridge made of an admitted key)
    }
    auto app = Application::sharedApplicationIfExists();
    if (!app)
        return true;
    Judged judged;
    Ref<Event> nsEvent;
    if (key) {
        const auto* k = static_cast<QKeyEvent*>(event);
        const bool press = type != QEvent::KeyRelease;
        judged = {press ? int(QEvent::KeyPress) : int(QEvent::KeyRelease), k->key(), k->nativeScanCode(), k->timestamp()};
        if (m_last && m_last->first == judged)
            return m_last->second;
        nsEvent = keyEventFromQt(*k, press, windowOf(receiver), true);
    } else {
        const auto* m = static_cast<QMouseEvent*>(event);
        judged = {int(type == QEvent::MouseButtonRelease ? QEvent::MouseButtonRelease : QEvent::MouseButtonPress),
                  int(m->button()), 0, m->timestamp()};
        if (m_last && m_last->first == judged)
            return m_last->second;
        nsEvent = buttonEventFromQt(*m, windowOf(receiver));
    }
    const bool admitted = app->admitsWindowSystemEvent(nsEvent);
    m_last = std::pair{judged, admitted};
    return admitted;
}

bool QtApplication::notify(QObject* receiver, QEvent* event)
{
    if (receiver && event && !admits(receiver, event)) {
        // A refused shortcut question is answered "taken", so no shortcut fires either.
        event->accept();
        return true;
    }
    return QApplication::notify(receiver, event);
}

} // namespace NS::detail
